// Settings mapping, recent names and window placement for the four programs (see settings.h).
#include "common/settings.h"

#include <QMainWindow>
#include <QWidget>

namespace ovc {

const QString kOrganisation = QStringLiteral("Kestrum Group");
const QString kConnectionsApplication = QStringLiteral("Kestrum");

namespace {
QString& currentApplication()
{
    static QString application = QStringLiteral("OV");
    return application;
}
}  // namespace

void setProgramApplication(const QString& application) { currentApplication() = application; }
QString programApplication() { return currentApplication(); }

std::unique_ptr<QSettings> openSettings(const QString& application)
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kOrganisation,
                                       application);
}

std::unique_ptr<QSettings> programSettings() { return openSettings(programApplication()); }

QString encodeGroupName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (u == '%' || u == '/' || u == '\\' || u < 0x20 || u == 0x7f)
            out += QLatin1Char('%') + QStringLiteral("%1").arg(unsigned(u), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

QString decodeGroupName(const QString& group)
{
    QString out;
    out.reserve(group.size());
    for (qsizetype i = 0; i < group.size(); ++i) {
        if (group[i] == QLatin1Char('%') && i + 2 < group.size()) {
            bool ok = false;
            const unsigned v = group.mid(i + 1, 2).toUInt(&ok, 16);
            if (ok) {
                out += QChar(char16_t(v));
                i += 2;
                continue;
            }
        }
        out += group[i];
    }
    return out;
}

bool syncSettings(QSettings& settings)
{
    settings.sync();
    return settings.status() == QSettings::NoError && settings.isWritable();
}

// ====== RecentNames

void RecentNames::add(const QString& name)
{
    if (name.trimmed().isEmpty())
        return;
    remove(name);
    while (m_names.size() >= m_maxCount && !m_names.isEmpty())
        m_names.removeLast();
    m_names.prepend(name);
}

bool RecentNames::remove(const QString& name)
{
    for (qsizetype i = 0; i < m_names.size(); ++i) {
        if (m_names[i].compare(name, Qt::CaseInsensitive) == 0) {
            m_names.removeAt(i);
            return true;
        }
    }
    return false;
}

void RecentNames::setNames(const QStringList& names)
{
    m_names.clear();
    for (auto it = names.crbegin(); it != names.crend(); ++it)
        add(*it);
}

void RecentNames::load(const QString& group, const QString& application)
{
    auto s = application.isEmpty() ? programSettings() : openSettings(application);
    s->beginGroup(group);
    setNames(s->value(QStringLiteral("Names")).toStringList());
}

bool RecentNames::save(const QString& group, const QString& application) const
{
    auto s = application.isEmpty() ? programSettings() : openSettings(application);
    s->beginGroup(group);
    s->setValue(QStringLiteral("Names"), m_names);
    s->endGroup();
    return syncSettings(*s);
}

// ====== Window placement

bool saveWindowPlacement(const QWidget& window, const QString& group, const QString& application)
{
    auto s = application.isEmpty() ? programSettings() : openSettings(application);
    s->beginGroup(group);
    s->setValue(QStringLiteral("Geometry"), window.saveGeometry());
    if (auto* main = dynamic_cast<const QMainWindow*>(&window))
        s->setValue(QStringLiteral("State"), main->saveState());
    s->endGroup();
    return syncSettings(*s);
}

bool restoreWindowPlacement(QWidget& window, const QString& group, const QString& application)
{
    auto s = application.isEmpty() ? programSettings() : openSettings(application);
    s->beginGroup(group);
    const QByteArray geometry = s->value(QStringLiteral("Geometry")).toByteArray();
    if (geometry.isEmpty())
        return false;
    const bool ok = window.restoreGeometry(geometry);
    if (auto* main = dynamic_cast<QMainWindow*>(&window))
        main->restoreState(s->value(QStringLiteral("State")).toByteArray());
    return ok;
}

}  // namespace ovc
