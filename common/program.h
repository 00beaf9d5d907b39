// Start-up shared by the four programs: the application object, the application title, the
// settings application, the grid font, the one main window and the message loop, inside one
// catch that shows an escaping exception in the exception box and still returns 0.
// Also the Reopen menu filled from a recent-names list.
#pragma once

#include "common/settings.h"

#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QWidget;

namespace ovc {

struct ProgramInfo {
    QString title;                // application title at start: "Orvanta", "Orvanta Table", ...
    QString settingsApplication;  // "OV", "OVAR", "OVMeta", "OVT"
    QString storedItem;           // what the program stores: "query", "rule set", "cube", "table"
};

ProgramInfo ovProgram();
ProgramInfo ovarProgram();
ProgramInfo ovmetaProgram();
ProgramInfo ovtProgram();

// Runs a program: creates the application (OvApplication), sets the title and settings
// application, creates the main window with "createMainWindow", shows it and runs the loop.
// The main window runs its first connect loop when first shown (see connectloop.h).
int runProgram(int& argc, char** argv, const ProgramInfo& info,
               const std::function<std::unique_ptr<QWidget>()>& createMainWindow);

// Calls "f" once, from the event loop, right after "window" is first shown: where a main window
// runs its first connect loop (the window is on screen behind the modal dialogs).
void runAfterFirstShow(QWidget* window, std::function<void()> f);

// Replaces the actions of "menu" by one per recent name (most recent first, "&1 name" ...);
// "open" is called with the name chosen. An empty list leaves the menu disabled.
// A long name is shortened in its middle ("Umsatz…2026") to "kMenuNameChars" average characters of
// the menu's font, its full text the item's tool tip.
void populateRecentMenu(QMenu* menu, const RecentNames& recent, std::function<void(const QString&)> open);
constexpr int kMenuNameChars = 60;
// "name" as a menu item of "menu" shows it: elided in the middle to kMenuNameChars characters.
QString menuItemName(const QMenu* menu, const QString& name);

}  // namespace ovc
