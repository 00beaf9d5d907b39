// Settings mapping shared by the four programs: QSettings in native format under the
// organisation "Kestrum Group"; one application per program ("OV", "OVAR", "OVMeta", "OVT") and
// "Kestrum" for the connection list. Also the recent-names list and window placement.
// GUI thread only.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

namespace ovc {

extern const QString kOrganisation;        // "Kestrum Group"
extern const QString kConnectionsApplication;  // "Kestrum"

// The application under which this program keeps its options, placements and recent names.
// Each program sets it once at start; "OV" until then.
void setProgramApplication(const QString& application);
QString programApplication();

// A settings object of organisation "Kestrum Group" and the given application.
std::unique_ptr<QSettings> openSettings(const QString& application);
std::unique_ptr<QSettings> programSettings();

// Names chosen by the user become settings groups: '%', '/', '\' and control characters are
// written as %XX so that any non-empty name is one group of its own; decode reverses it.
QString encodeGroupName(const QString& name);
QString decodeGroupName(const QString& group);

// Writes pending changes and reports whether they reached the store.
bool syncSettings(QSettings& settings);

// A most-recent-first list of names, each once whatever its case, at most maxCount long:
// the name history of the list dialogs and the Reopen menus.
class RecentNames {
public:
    explicit RecentNames(int maxCount) : m_maxCount(maxCount) {}
    // Moves "name" to the top (removing an entry equal ignoring case), dropping the oldest
    // entry when the list is full. Blank names are ignored.
    void add(const QString& name);
    bool remove(const QString& name);
    const QStringList& names() const { return m_names; }
    void setNames(const QStringList& names);
    int maxCount() const { return m_maxCount; }
    // Value "Names" in "group" of the settings of "application" (empty: the program's own).
    void load(const QString& group, const QString& application = QString());
    bool save(const QString& group, const QString& application = QString()) const;

private:
    int m_maxCount;
    QStringList m_names;
};

// Window geometry (and a main window's tool-bar state) kept in "group" of the settings of
// "application" (empty: the program's own; ovt keeps its result window under "OV").
// restore returns false when nothing was stored.
bool saveWindowPlacement(const QWidget& window, const QString& group, const QString& application = QString());
bool restoreWindowPlacement(QWidget& window, const QString& group, const QString& application = QString());

}  // namespace ovc
