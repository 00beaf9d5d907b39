// The life of the one stored definition a main window edits (a query, rules or a table): New
// with its name checks, Open from the list dialog by the chosen id, Open by name with the
// missing-cube question, Delete, Close, and the recent names (10, newest first) with the
// File > Reopen menu and the reopen pop-up. One flow serves ov, ovar and ovt through its
// texts, store routines, settings application and the hooks to its window.
//
// Window and id never disagree:
//   1. Open reads everything first (the hook "load" reads, its "show" step only fills the
//      window) and then sets the members, the lists and the controls together.
//   2. A failure before anything changed (a read of Open, a New whose create the store
//      refuses) leaves the window exactly as it was: the open definition stays open.
//   3. A failure after the store changed (New created the item but binding it, its first saves
//      or the reads that fill the window failed; the removal of a definition whose cube is
//      gone) ends with nothing open and every definition control disabled.
//   4. An edit's save (Save) that another window got in before (DefinitionChanged) shows the
//      stored definition, not the window's copy, and tells the user; one refused because
//      another user deleted the definition (U-OVNOITEM) closes it, as an Open that finds it
//      gone would, and drops it from the recent names.
// In every case the error then goes on to the caller (the slot's guard shows it).
//
//   state        entered by                                   left by
//   nothing open construction, Close, Delete, a missing cube  New, Open
//   open         New, Open                                    Delete, a missing cube, Close;
//                                                             another New or Open replaces it
// GUI thread only.
#pragma once

#include "common/definitionstore.h"
#include "common/itemlistform.h"
#include "common/settings.h"

#include <QString>

#include <functional>
#include <string>

class QMenu;
class QWidget;

namespace ovc {

class Session;
class TPopupButton97;

// The texts of one program's flow. "%1" in notFound and cubeMissing is the name.
struct DefinitionTexts {
    NewItemTexts newItem; // the new-item dialog
    ItemListTexts list;   // the open dialog
    QString noCube;       // error box of New when the store has no cube
    QString emptyName;    // warning of New
    QString nameTaken;    // warning of New (equal ignoring case to a listed name)
    QString nameTooLong;  // warning of New: "%1" the name's length in bytes
    QString nameControl;  // warning of New: a control character inside the name
    QString notFound;     // error box of Open by name
    QString cubeMissing;  // error box with Yes and No: remove the definition whose cube is gone?
    QString confirmDelete; // question box of Delete
    QString changedElsewhere; // warning of a save that another window got in before
};

DefinitionTexts queryDefinitionTexts();
DefinitionTexts rulesDefinitionTexts();
DefinitionTexts tableDefinitionTexts();

// The window's members of the open definition; all "" while nothing is open.
struct DefinitionMembers {
    std::string& Id;
    std::string& Name;
    std::string& CubeId;
    std::string& CubeName;
};

// What a definition's reads produced: the cube's name and the step that shows the rest.
struct LoadedDefinition {
    std::string cubeName;
    // Fills the window's lists and controls from what was read; sends nothing to the server.
    std::function<void()> show;
};

// The window's side of the flow.
struct DefinitionHooks {
    // Reads what the window shows of definition "id" on cube "cubeId" (the cube's metadata and,
    // unless "created", the stored parts) without touching the window. A new definition
    // ("created") has empty parts: only the cube is read.
    std::function<LoadedDefinition(const std::string& id, const std::string& cubeId, bool created)> load;
    // The first saves of a new definition (the rules' default bounds, a table's limits); may be
    // unset. Runs after "load", before the window shows the definition.
    std::function<void(const std::string& id)> saveNew;
    // Empties the name fields and every list of the window; sends nothing.
    std::function<void()> clearView;
    // Shows the open definition's name and its cube's name in the name fields.
    std::function<void(const QString& name, const QString& cubeName)> showNames;
    // Enables or disables every control that needs an open definition.
    std::function<void(bool)> enableControls;
};

struct DefinitionFlowParams {
    StoreRoutines routines;
    DefinitionTexts texts;
    QString settingsApplication; // where the recent names are kept; empty: the program's own
    QString recentGroup = QStringLiteral("Reopen");
    int recentCount = 10;
};

// Routines and texts of the three programs; the recent names in the program's own settings.
DefinitionFlowParams queryFlowParams();
DefinitionFlowParams rulesFlowParams();
DefinitionFlowParams tableFlowParams();

class DefinitionFlow {
public:
    // "window" owns the dialogs and titles the boxes with its caption; "session", "members" and
    // the hooks' targets must outlive the flow. Loads the recent names.
    DefinitionFlow(QWidget* window, Session& session, DefinitionFlowParams params, DefinitionMembers members,
                   DefinitionHooks hooks);

    DefinitionStore& Store() { return m_store; }
    const RecentNames& Recent() const { return m_recent; }
    bool IsOpen() const { return !m_members.Id.empty(); }

    // Binds the recent names to File > Reopen ("reopenMenu"), the split button's right part and
    // its pop-up menu; the button's left part runs OpenFromList. Any may be null.
    void attachMenus(QMenu* reopenMenu, TPopupButton97* reopenButton, QMenu* reopenPopup);

    // New: the no-cube check, the new-item dialog until a valid name or Cancel, create, bind,
    // read, first saves, show.
    void New();
    // Open through the list dialog, by the id chosen there.
    void OpenFromList();
    // Open by name (recent list, pop-up): an unknown name is reported and leaves the recent list.
    void OpenByName(const std::string& name);
    // Delete after the question; then nothing is open.
    void Delete();
    // Nothing open: members "", view cleared, controls disabled. Sends nothing.
    void Close();

    // Runs "save", an edit's save of parts of the open definition (DefinitionStore::SavePart).
    // When another window changed a part first (DefinitionChanged), the stored definition is
    // read and shown in place of the window's copy, the user is told why in a warning, and
    // ErrorShown ends the edit. When the store refuses it because the definition is gone, the
    // definition is closed and dropped from the recent names, and the refusal goes on (its
    // sentence says another user deleted it). Other errors go on unchanged.
    void Save(const std::function<void()>& save);

private:
    QString title() const;
    // Opens stored definition "id" called "name": asks about a missing cube, else reads and shows.
    void openResolved(const std::string& id, const std::string& name);
    // Sets the members and shows "loaded"; a failure in between closes.
    void show(const std::string& id, const std::string& name, const std::string& cubeId, LoadedDefinition loaded);
    void addRecent(const std::string& name);
    void removeRecent(const std::string& name);
    void fillReopenMenus();

    QWidget* m_window;
    Session& m_session;
    DefinitionFlowParams m_params;
    DefinitionMembers m_members;
    DefinitionHooks m_hooks;
    DefinitionStore m_store;
    RecentNames m_recent;
    QMenu* m_reopenMenu = nullptr;
    QMenu* m_reopenPopup = nullptr;
};

} // namespace ovc
