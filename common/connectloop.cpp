// The connect and reconnect loops (see connectloop.h for the pass diagram).
#include "common/connectloop.h"

#include "common/connectform.h"
#include "common/login.h"
#include "common/storerefusals.h"
#include "common/uiservices.h"
#include "common/util.h"

#include <QWidget>

#include <cstdlib>
#include <optional>
#include <cstdio>

namespace ovc {

namespace {

ConnectLoopParams withStoreCheck(const char* prefix, Session& connect)
{
    ConnectLoopParams p;
    p.captionPrefix = QString::fromLatin1(prefix);
    p.storeStep = [&connect] { return CheckServerStorage(connect); };
    return p;
}

void exitNow(const ConnectLoopParams& params)
{
    if (params.exitProcess)
        params.exitProcess();
    else
        exitProcessNow();
}

QString failedToConnect(const TConnection& entry)
{
    return QStringLiteral("Failed to connect to %1\nPlease check that the server is running.").arg(entry.Name);
}

QString missingStore(Session& connect)
{
    return QStringLiteral("Database \"%1\" does not contains initialized Orvanta storage.")
        .arg(QString::fromStdString(connect.NameSpace()));
}

// $h, zn "<database>", $h: proves the session works and enters the database.
void enterDatabase(Session& connect, const TConnection& entry)
{
    connect.Read("$h");
    connect.Execute("zn " + mString(entry.Database.toStdString()));
    connect.Read("$h");
}

void setCaption(QWidget* mainWindow, Session& connect, const ConnectLoopParams& params, const TConnection& entry)
{
    // The host and the database are shown as they stand, "[*]" included.
    const QString caption = captionText(connectedCaption(params.captionPrefix, connect, entry.Database));
    if (mainWindow)
        mainWindow->setWindowTitle(caption);
    setApplicationTitle(caption);
}

QString currentCaption(QWidget* mainWindow)
{
    return mainWindow ? mainWindow->windowTitle() : applicationTitle();
}

enum class Steps { Passed, Failed, Exit };

// Login and store step. An error raised by either counts as a failed connection: the session
// passed neither, so the user is shown why and picks again.
Steps loginAndStore(QWidget* mainWindow, Session& connect, const ConnectLoopParams& params)
{
    try {
        if (!ServerLogin(connect, QString::fromStdString(connect.NameSpace())))
            return Steps::Exit;
        if (params.storeStep && params.storeStep())
            return Steps::Passed;
    } catch (const std::exception& e) {
        errorBox(mainWindow, currentCaption(mainWindow), ErrorText(e));
        return Steps::Failed;
    }
    if (params.reportMissingStore)
        errorBox(mainWindow, currentCaption(mainWindow), missingStore(connect));
    return Steps::Failed;
}

// The end of a pass after the database was entered: the loop's outcome when the login and
// store steps passed or the user gave up (the process then ends), none to ask again.
std::optional<ConnectOutcome> finishPass(QWidget* mainWindow, Session& connect, const ConnectLoopParams& params)
{
    switch (loginAndStore(mainWindow, connect, params)) {
    case Steps::Passed:
        return ConnectOutcome::Connected;
    case Steps::Exit:
        exitNow(params);
        return ConnectOutcome::Exit;
    case Steps::Failed:
        break;
    }
    return std::nullopt;
}

}  // namespace

ConnectLoopParams ovConnectParams(Session& connect) { return withStoreCheck("Orvanta @ ", connect); }
ConnectLoopParams ovarConnectParams(Session& connect)
{
    return withStoreCheck("Orvanta Association Rules @ ", connect);
}
ConnectLoopParams ovtConnectParams(Session& connect) { return withStoreCheck("Orvanta Table @ ", connect); }
ConnectLoopParams ovmetaConnectParams(std::function<bool()> installer)
{
    ConnectLoopParams p;
    p.captionPrefix = QStringLiteral("Orvanta Meta @ ");
    p.storeStep = std::move(installer);
    p.reportMissingStore = false;
    return p;
}

void exitProcessNow()
{
    std::fflush(nullptr);
    std::_Exit(0);
}

QString connectedCaption(const QString& prefix, Session& connect, const QString& database)
{
    const std::string host = connect.Host();
    const std::string server = host.empty() ? connect.ServerAddress() : host;
    return prefix + QString::fromStdString(server) + QStringLiteral(" : ") + database;
}

bool activateConnection(Session& connect, const TConnection& entry)
{
    try {
        connect.SetActive(false);
    } catch (const std::exception&) {
        // a session that fails to close is closed all the same
    }
    connect.SetHost(entry.Host.toStdString());
    connect.SetNameSpace(entry.Database.toStdString());
    connect.SetServerAddress(entry.Address.toStdString());
    connect.SetServerPort(atoiText(entry.Port.toStdString()));
    try {
        connect.SetActive(true);
    } catch (const std::exception&) {
        // judged by Active below
    }
    return connect.Active();
}

ConnectOutcome runFirstConnect(QWidget* mainWindow, Session& connect, const ConnectLoopParams& params)
{
    TConnectForm dialog(mainWindow);
    for (;;) {
        if (dialog.run() != QDialog::Accepted) {
            exitNow(params);
            return ConnectOutcome::Exit;
        }
        TConnection entry;
        if (!dialog.GetConnection(entry))
            return ConnectOutcome::NoEntry;
        if (!activateConnection(connect, entry)) {
            errorBox(mainWindow, currentCaption(mainWindow), failedToConnect(entry));
            continue;
        }
        try {
            enterDatabase(connect, entry);
            setCaption(mainWindow, connect, params, entry);
        } catch (const std::exception& e) {
            errorBox(mainWindow, currentCaption(mainWindow), ErrorText(e));
            continue;
        }
        if (const std::optional<ConnectOutcome> outcome = finishPass(mainWindow, connect, params))
            return *outcome;
    }
}

ConnectOutcome runReconnect(QWidget* mainWindow, Session& connect, const ConnectLoopParams& params)
{
    TConnectForm dialog(mainWindow);
    bool first = true;
    for (;;) {
        if (dialog.run() != QDialog::Accepted) {
            if (first)
                return ConnectOutcome::Kept;
            break;
        }
        first = false;
        if (params.resetEditor)
            params.resetEditor();
        try {
            connect.SetActive(false);
        } catch (const std::exception&) {
        }
        TConnection entry;
        if (!dialog.GetConnection(entry))
            break;
        if (!activateConnection(connect, entry)) {
            errorBox(nullptr, currentCaption(mainWindow), failedToConnect(entry));
            continue;
        }
        try {
            try {
                enterDatabase(connect, entry);
            } catch (...) {
                enterDatabase(connect, entry);  // once more: a fresh session may need it
            }
        } catch (const std::exception& e) {
            errorBox(mainWindow, currentCaption(mainWindow), ErrorText(e));
            continue;
        }
        setCaption(mainWindow, connect, params, entry);
        if (const std::optional<ConnectOutcome> outcome = finishPass(mainWindow, connect, params))
            return *outcome;
    }
    if (connect.Active())
        return ConnectOutcome::StoreMissing;
    if (mainWindow)
        mainWindow->close();
    return ConnectOutcome::Disconnected;
}

}  // namespace ovc
