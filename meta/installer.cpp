// The server installer: store tests, questions, the routine file and the store's creation.
#include "meta/installer.h"

#include "common/login.h"
#include "common/session.h"
#include "common/uiservices.h"
#include "common/util.h"
#include "server/routinefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <stdexcept>

namespace meta {

namespace {

constexpr double kRequiredVersion = 5.1;

QString caption(QWidget* form) { return form ? form->windowTitle() : ovc::applicationTitle(); }

}  // namespace

QString routineFilePath(const QString& programFile)
{
    const QString programDir = QFileInfo(programFile).absolutePath();
    QString parent = QFileInfo(programDir).absolutePath();
    if (programDir == QLatin1String("/"))
        parent = programDir;
    return QDir::cleanPath(parent + QStringLiteral("/routines/OV.ALL.mmo"));
}

void LoadRoutineFile(ovc::Session& session, const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot open the routine file \"" + fileName.toStdString() + "\": " +
                                 file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error("Cannot read the routine file \"" + fileName.toStdString() + "\": " +
                                 file.errorString().toStdString());
    // The whole file is checked before the first write: a file cut short or holding a name that
    // is not a routine name changes nothing on the server.
    const auto routines = server::parseRoutineFile(std::string_view(bytes.constData(), size_t(bytes.size())));
    for (const server::RoutineRecord& r : routines)
        session.Write("^rOBJ(" + ovc::mString(r.name) + ")", r.source);
}

void InitializeStore(ovc::Session& session)
{
    std::string exists = session.Read("''$$OrderAF^OV5AF(\"\")");
    if (exists == "0")
        exists = session.Read("$$ExistWH^OV51()");
    if (exists != "0")
        return;
    session.Execute("d CreateNewAF^OV5AF()");
    session.Write("^R9(\"WH\",\"Type\")", "Orvanta");
}

bool UpdateServerStorage(QWidget* form, ovc::Session& session, const QString& routineFile)
{
    bool absent = false;
    for (const char* routine : ovc::kStoreRoutines) {
        if (session.Read(std::string("''$d(^rOBJ(\"") + routine + "\"))") != "1") {
            absent = true;
            break;
        }
    }
    if (!absent) {
        if (ovc::strtodText(session.Read("$$GetR9ServerVersion^OV51()")) >= kRequiredVersion)
            return true;
        if (!ovc::askYesNo(form, caption(form),
                           QStringLiteral("Server side of the Orvanta storage have an unsupported version.\n"
                                          "Update server side to version number 5.1?")))
            return true;
    } else if (!ovc::askYesNo(form, caption(form),
                              QStringLiteral("Server side of the Orvanta storage is absent.\n"
                                             "Update server side to version number 5.1?"))) {
        return false;
    }

    if (!QFileInfo::exists(routineFile)) {
        ovc::errorBox(form, caption(form),
                      QStringLiteral("File \"%1\" does not exists, Orvanta storage cannot be initialized.").arg(routineFile));
        return false;
    }
    try {
        LoadRoutineFile(session, routineFile);
    } catch (const std::exception& e) {
        ovc::errorBox(form, caption(form), QString::fromUtf8(e.what()));
        return false;
    }
    InitializeStore(session);
    return true;
}

}  // namespace meta
