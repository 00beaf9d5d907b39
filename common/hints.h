// Hints of the four programs' controls. A hint is "short| long": the short part is the
// control's tooltip, the long part its status tip, which the window's status bar shows. The
// program-wide "Show Hints" switch swallows tooltips while it is off; status texts stay.
// GUI thread only.
#pragma once

#include <QString>

class QAction;
class QToolButton;
class QWidget;

namespace ovc {

// Sets the tooltip and status tip of "w" from "hint" (a hint without "|" is both).
void setHint(QWidget* w, const QString& hint);
void setHint(QAction* a, const QString& hint);

// Sets the hint of tool button "b" that shows its default action. The button takes the
// action's texts again whenever the action changes (enabled or disabled with the controls
// of an open definition), so its own hint is put back each time.
void setButtonHint(QToolButton* b, const QString& hint);

// The "Show Hints" switch (on until a program turns it off).
void setHintsShown(bool shown);
bool hintsShown();

// The program's "ShowHints" option: read into the switch and the check mark of "menuItem"
// ("defaultShown" when it was never written); written at once after the user toggled the item.
void loadHintsOption(QAction* menuItem, bool defaultShown);
void saveHintsOption(QAction* menuItem);

} // namespace ovc
