// Program start-up and the Reopen menu (see program.h).
#include "common/program.h"

#include "common/storerefusals.h"
#include "common/uiservices.h"
#include "common/util.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QTimer>
#include <QWidget>

namespace ovc {

ProgramInfo ovProgram() { return {QStringLiteral("Orvanta"), QStringLiteral("OV"), QStringLiteral("query")}; }
ProgramInfo ovarProgram()
{
    return {QStringLiteral("Orvanta Association Rules"), QStringLiteral("OVAR"), QStringLiteral("rule set")};
}
ProgramInfo ovmetaProgram() { return {QStringLiteral("Orvanta Meta"), QStringLiteral("OVMeta"), QStringLiteral("cube")}; }
ProgramInfo ovtProgram() { return {QStringLiteral("Orvanta Table"), QStringLiteral("OVT"), QStringLiteral("table")}; }

int runProgram(int& argc, char** argv, const ProgramInfo& info,
               const std::function<std::unique_ptr<QWidget>()>& createMainWindow)
{
    OvApplication app(argc, argv);
    // These are set before createMainWindow runs, so the window and everything it builds already
    // see them.
    QCoreApplication::setOrganizationName(kOrganisation);
    QCoreApplication::setApplicationName(info.settingsApplication);
    setProgramApplication(info.settingsApplication);
    setApplicationTitle(info.title);
    setStoredItemNoun(info.storedItem);
    GridFont();
    // Any exception from creating the window or from the event loop ends in the exception box; the
    // function returns 0 in every case, and exec's result is not used.
    try {
        std::unique_ptr<QWidget> mainWindow = createMainWindow();
        mainWindow->setWindowTitle(info.title);
        mainWindow->show();
        app.exec();
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(QStringLiteral("Unknown error."));
    }
    return 0;
}

namespace {

class FirstShowFilter : public QObject {
public:
    // Parented to the window, the filter is deleted with it even if the window is never shown.
    FirstShowFilter(QWidget* window, std::function<void()> f) : QObject(window), m_f(std::move(f)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == parent()) {
            // The filter removes itself and is deleted after the first Show, so "f" runs once
            // only.
            watched->removeEventFilter(this);
            // A zero timer runs "f" from the event loop after the Show has been handled; with the
            // window as context it never runs if the window is destroyed first.
            QTimer::singleShot(0, parent(), guarded(std::move(m_f)));
            deleteLater();
        }
        // Returning false lets the Show event go on to the window.
        return false;
    }

private:
    std::function<void()> m_f;
};

}  // namespace

void runAfterFirstShow(QWidget* window, std::function<void()> f)
{
    window->installEventFilter(new FirstShowFilter(window, std::move(f)));
}

QString menuItemName(const QMenu* menu, const QString& name)
{
    const QFontMetrics metrics(menu->font());
    // The width is the average character width times 60: at 7 pixels that is 420 pixels.
    return metrics.elidedText(name, Qt::ElideMiddle, metrics.averageCharWidth() * kMenuNameChars);
}

void populateRecentMenu(QMenu* menu, const RecentNames& recent, std::function<void(const QString&)> open)
{
    menu->clear();
    int n = 0;
    for (const QString& name : recent.names()) {
        ++n;
        QString label = menuItemName(menu, name);
        // A single '&' would become a mnemonic, so it is doubled to show literally.
        label.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // Only the first nine items get a mnemonic, "&1" to "&9"; from the tenth on the label is
        // bare.
        QAction* action = menu->addAction(n < 10 ? QStringLiteral("&%1 %2").arg(n).arg(label) : label);
        action->setObjectName(QStringLiteral("miRecent%1").arg(n));
        action->setToolTip(name);
        // The full name, not the shortened label, is captured by value for "open".
        QObject::connect(action, &QAction::triggered, menu, guarded([open, name] { open(name); }));
    }
    menu->setEnabled(n > 0);
}

}  // namespace ovc
