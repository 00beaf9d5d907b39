// Store operations of the connection list over QSettings (see connections.h). Each name is one
// group under "Connections", encoded so that '/', '\' and '%' stay inside the name; lookups
// prefer the exact name and fall back to one equal ignoring case.
#include "common/connections.h"

#include "common/settings.h"

#include <memory>
#include <optional>

namespace ovc {

namespace {

const QString kConnectionsGroup = QStringLiteral("Connections");

std::unique_ptr<QSettings> connectionSettings()
{
    return openSettings(kConnectionsApplication);
}

// The stored group of "name", if any.
std::optional<QString> findGroup(QSettings& s, const QString& name)
{
    s.beginGroup(kConnectionsGroup);
    const QStringList groups = s.childGroups();
    s.endGroup();
    std::optional<QString> caseless;
    for (const QString& g : groups) {
        const QString decoded = decodeGroupName(g);
        if (decoded == name)
            return g;
        if (!caseless && decoded.compare(name, Qt::CaseInsensitive) == 0)
            caseless = g;
    }
    return caseless;
}

}  // namespace

QString connectionNameError(const QString& name)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("The connection name must not be empty.");
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("The connection name must not contain control characters.");
    return {};
}

void ListStoredConnections(QStringList& names)
{
    auto s = connectionSettings();
    s->beginGroup(kConnectionsGroup);
    for (const QString& g : s->childGroups())
        names.append(decodeGroupName(g));
}

bool SaveStoredConnection(const TConnection& connection)
{
    if (!connectionNameError(connection.Name).isEmpty())
        return false;
    auto s = connectionSettings();
    if (!s->isWritable())
        return false;
    const QString group =
        findGroup(*s, connection.Name).value_or(encodeGroupName(connection.Name));
    s->beginGroup(kConnectionsGroup + QLatin1Char('/') + group);
    s->setValue(QStringLiteral("Host"), connection.Host);
    s->setValue(QStringLiteral("Address"), connection.Address);
    s->setValue(QStringLiteral("Port"), connection.Port);
    s->setValue(QStringLiteral("Database"), connection.Database);
    s->endGroup();
    return syncSettings(*s);
}

bool LoadStoredConnection(const QString& name, TConnection& connection)
{
    auto s = connectionSettings();
    const auto group = findGroup(*s, name);
    if (!group)
        return false;
    s->beginGroup(kConnectionsGroup + QLatin1Char('/') + *group);
    const auto load = [&](const char* key, QString& field) {
        const QString k = QString::fromLatin1(key);
        if (s->contains(k))
            field = s->value(k).toString();
    };
    load("Host", connection.Host);
    load("Address", connection.Address);
    load("Port", connection.Port);
    load("Database", connection.Database);
    return true;
}

bool DeleteStoredConnection(const QString& name)
{
    auto s = connectionSettings();
    const auto group = findGroup(*s, name);
    if (!group)
        return true;  // nothing stored under that name: already gone
    s->remove(kConnectionsGroup + QLatin1Char('/') + *group);
    return syncSettings(*s);
}

}  // namespace ovc
