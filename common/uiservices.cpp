// The real user-interface services (Qt's message boxes, file dialogs, QDialog::exec) and the
// exception box. Tests replace the services with setUi.
#include "common/uiservices.h"

#include "common/storerefusals.h"

#include <QDialog>
#include <QFileDialog>

namespace ovc {

namespace {

class QtUiServices final : public UiServices {
public:
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override
    {
        QMessageBox box(icon, title, text, buttons, parent);
        box.setDefaultButton(defaultButton);
        return QMessageBox::StandardButton(box.exec());
    }
    QString openFileName(QWidget* parent, const QString& caption, const QString& dir,
                         const QString& filter) override
    {
        return QFileDialog::getOpenFileName(parent, caption, dir, filter);
    }
    QString saveFileName(QWidget* parent, const QString& caption, const QString& dir,
                         const QString& filter) override
    {
        return QFileDialog::getSaveFileName(parent, caption, dir, filter);
    }
    int execDialog(QDialog& dialog) override { return dialog.exec(); }
};

QtUiServices g_qtServices;
UiServices* g_services = nullptr;

}  // namespace

UiServices& ui() { return g_services ? *g_services : g_qtServices; }
void setUi(UiServices* services) { g_services = services; }

void errorBox(QWidget* parent, const QString& title, const QString& text)
{
    ui().message(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void warningBox(QWidget* parent, const QString& title, const QString& text)
{
    ui().message(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void infoBox(QWidget* parent, const QString& title, const QString& text)
{
    ui().message(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool askYesNo(QWidget* parent, const QString& title, const QString& text)
{
    return ui().message(parent, QMessageBox::Question, title, text,
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

// The application title is kept here rather than in QGuiApplication::applicationDisplayName:
// once a display name is set, Qt's X11 and Wayland platforms append " — <display name>" to
// every window's title, and the captions must read exactly as the programs set them.
namespace {
QString& titleStore()
{
    static QString title;
    return title;
}
}  // namespace

QString applicationTitle()
{
    return titleStore();
}

void setApplicationTitle(const QString& title)
{
    titleStore() = title;
}

void ShowException(const std::exception& error)
{
    errorBox(nullptr, applicationTitle(), ErrorText(error));
}

void ShowException(const QString& message)
{
    errorBox(nullptr, applicationTitle(), ErrorText(message.toStdString()));
}

bool OvApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(QStringLiteral("Unknown error."));
    }
    return false;
}

}  // namespace ovc
