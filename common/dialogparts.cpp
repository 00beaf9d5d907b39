// Building blocks of the shared dialogs (see dialogparts.h).
#include "common/dialogparts.h"

#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>

namespace ovc {

QFrame* makePicturePanel(QWidget* parent)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QStringLiteral("pnlPicture"));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFixedWidth(72);
    panel->setStyleSheet(QStringLiteral(
        "#pnlPicture { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
        " stop:0 #1f3f7a, stop:0.6 #4f7fc0, stop:1 #c8d8f0); }"));
    return panel;
}

OkCancelRow makeOkCancelRow(QDialog* dialog, const QString& okText, const QString& cancelText, bool okAccepts)
{
    OkCancelRow r;
    r.ok = makeButton(dialog, QStringLiteral("btnOk"), okText, true);
    r.cancel = makeButton(dialog, QStringLiteral("btnCancel"), cancelText);
    if (okAccepts)
        QObject::connect(r.ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(r.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    r.row = new QHBoxLayout;
    r.row->addStretch();
    r.row->addWidget(r.ok);
    r.row->addWidget(r.cancel);
    return r;
}

void setPictureLayout(QDialog* dialog, QLayout* column)
{
    auto* main = new QHBoxLayout(dialog);
    main->addWidget(makePicturePanel(dialog));
    main->addLayout(column, 1);
}

QPushButton* makeButton(QWidget* parent, const QString& objectName, const QString& text, bool isDefault)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setDefault(isDefault);
    button->setAutoDefault(isDefault);
    return button;
}

namespace {

// Applies a dialog's size rule and placement when it is shown, before it reaches the screen.
class DialogFrameFilter : public QObject {
public:
    DialogFrameFilter(QDialog* dialog, DialogFrame frame, DialogPlacement placement)
        : QObject(dialog), m_frame(frame), m_placement(placement)
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !event->spontaneous() && watched == parent()) {
            auto* dialog = static_cast<QDialog*>(watched);
            if (m_frame == DialogFrame::Fixed) {
                if (dialog->layout())
                    dialog->layout()->activate();
                dialog->setFixedSize(dialog->size().expandedTo(dialog->minimumSizeHint()));
            }
            if (m_placement == DialogPlacement::ScreenCentre)
                centreOnScreen(dialog);
        }
        return false;
    }

private:
    DialogFrame m_frame;
    DialogPlacement m_placement;
};

} // namespace

void setDialogFrame(QDialog* dialog, DialogFrame frame, DialogPlacement placement)
{
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    if (frame == DialogFrame::Fixed)
        flags |= Qt::MSWindowsFixedSizeDialogHint;
    dialog->setWindowFlags(flags);
    dialog->installEventFilter(new DialogFrameFilter(dialog, frame, placement));
}

void centreOnScreen(QWidget* window)
{
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize size = window->frameGeometry().size().expandedTo(window->size());
    window->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

void setReadOnlyText(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
    edit->setCursorPosition(0);
}

void setFaceColour(QWidget* widget)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    widget->setPalette(p);
}

}  // namespace ovc
