// Building blocks of the shared dialogs (see dialogparts.h).
#include "common/dialogparts.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QPalette>
#include <QPushButton>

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

void setFaceColour(QWidget* widget)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    widget->setPalette(p);
}

}  // namespace ovc
