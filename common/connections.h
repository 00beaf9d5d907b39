// The list of named server connections common to the four programs: the TConnection record
// and the store operations on the settings (application "Kestrum", group
// "Connections/<name>", string values Host, Address, Port, Database). Names compare without
// regard to case. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

namespace ovc {

// One entry of the connection list. Port is the text as typed; the connect loop converts it.
struct TConnection {
    QString Name;
    QString Host;
    QString Address;
    QString Port;
    QString Database;
    bool operator==(const TConnection&) const = default;
    // The Server column of the list: the Host, or the Address when the Host is empty.
    QString serverText() const { return Host.isEmpty() ? Address : Host; }
};

// Why "name" cannot name a connection (empty or blank, control characters), or the empty text
// when it can.
QString connectionNameError(const QString& name);

// Appends the stored connection names to "names" (settings order); leaves it alone when no list
// is stored.
void ListStoredConnections(QStringList& names);
// Writes the entry's four values under its name (creating the group). False when the name is
// refused or the settings could not be written.
bool SaveStoredConnection(const TConnection& connection);
// Fills Host, Address, Port and Database of "connection" from the entry "name" (each only when
// stored; Name untouched). False when no such entry exists.
bool LoadStoredConnection(const QString& name, TConnection& connection);
// Removes the entry "name" (nothing to do when it is not stored). False when the removal could
// not be written.
bool DeleteStoredConnection(const QString& name);

}  // namespace ovc
