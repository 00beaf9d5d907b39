// The connect loop every program runs when its main window is first shown, and the reconnect
// loop of File > Reconnect: pick a stored connection, activate the session, enter the
// database, pass the server login and the program's store step. Written once; each program
// gives its caption prefix, store step and editor reset. GUI thread only.
//
// A pass of the loop:
//   dialog --Cancel--> (first: end process, exit code 0; reconnect: stop, keep or close)
//     |OK
//   [reconnect: reset editor, deactivate] -> no row selected --> stop
//   activate --fails--> "Failed to connect to <name>" --> dialog
//   $h, zn "<database>", $h --error--> error box --> dialog   (reconnect retries once)
//   caption and application title
//   login --cancelled--> end process, exit code 0
//   store step --fails or raises--> error box --> dialog
//   connected --> stop
#pragma once

#include "common/connections.h"
#include "common/session.h"

#include <QString>

#include <functional>

class QWidget;

namespace ovc {

struct ConnectLoopParams {
    QString captionPrefix;            // "Orvanta @ "
    std::function<bool()> storeStep;  // store check or installer; true when the store is ready
    bool reportMissingStore = true;   // false for the installer, which says why itself
    std::function<void()> resetEditor;  // reconnect: forget the open item (every OK)
    // Ends the process with exit code 0 (Cancel at first connect, cancelled login). When it
    // returns (tests), the loop returns Outcome::Exit.
    std::function<void()> exitProcess;
};

// Parameters of the four programs, with the store check (or nothing, for the metadata program,
// whose installer the caller supplies) bound to "connect".
ConnectLoopParams ovConnectParams(Session& connect);
ConnectLoopParams ovarConnectParams(Session& connect);
ConnectLoopParams ovtConnectParams(Session& connect);
ConnectLoopParams ovmetaConnectParams(std::function<bool()> installer);

enum class ConnectOutcome {
    Connected,    // a session on a database with the store
    NoEntry,      // OK with no entry selected (first connect: the window stays, unconnected)
    Kept,         // reconnect cancelled on the first showing: nothing changed
    Disconnected, // reconnect ended without an active session: the main window was closed
    StoreMissing, // reconnect cancelled after a pass that connected but failed the store step
    Exit,         // the process was asked to end (exitProcess returned)
};

// The caption after a successful connection: prefix, host (or address when the host is empty),
// " : ", database.
QString connectedCaption(const QString& prefix, Session& connect, const QString& database);

// Sets Host, NameSpace, ServerAddress and ServerPort (the port text read as atoi does) with the
// session inactive, then activates it, swallowing activation errors. True when Active.
bool activateConnection(Session& connect, const TConnection& entry);

ConnectOutcome runFirstConnect(QWidget* mainWindow, Session& connect, const ConnectLoopParams& params);
ConnectOutcome runReconnect(QWidget* mainWindow, Session& connect, const ConnectLoopParams& params);

// The default exitProcess: ends the process at once with exit code 0, saving nothing.
[[noreturn]] void exitProcessNow();

}  // namespace ovc
