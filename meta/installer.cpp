// The server installer: store tests, questions, the routine file, its all-or-nothing
// installation and the store's creation.
#include "meta/installer.h"

#include "common/login.h"
#include "common/session.h"
#include "common/uiservices.h"
#include "common/util.h"
#include "connection/ksmconnect.h"
#include "server/routinefile.h"
#include "server/storeroutines.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <stdexcept>
#include <string_view>

namespace meta {

namespace {

QString caption(QWidget* form) { return form ? form->windowTitle() : ovc::applicationTitle(); }

// The routines wait in this local of the session's job until they are switched in: nothing
// the server keeps changes while they are sent, and whatever stops the installation (the
// program, the connection, the server) takes the staged routines with the job.
constexpr const char* kStage = "%ovInstall";
// The switch: one request opens the transaction and copies every staged routine into ^rOBJ
// (%-routines land in %SYS, as every ^rOBJ("%...") does). The transaction stays open for the
// store test and the store's creation; kCommit ends it, kRollback undoes it.
constexpr const char* kSwitch =
    "tstart  s %ovName=\"\" f  s %ovName=$o(%ovInstall(%ovName)) q:%ovName=\"\"  s ^rOBJ(%ovName)=%ovInstall(%ovName)";
constexpr const char* kCommit = "tcommit  k %ovInstall,%ovName";
constexpr const char* kRollback = "trollback:$tlevel  k %ovInstall,%ovName";

// The server's own error text ("<DATABASE>*database ... is full ...") out of the connection's
// "Internal server error: '...' while executing ..." (which repeats the whole request, for a
// Write the routine's source); any other text as it is.
std::string serverText(const std::exception& e)
{
    const std::string what = e.what();
    const std::string prefix = "Internal server error: '";
    const std::string::size_type end = what.find("' while executing");
    if (what.rfind(prefix, 0) != 0 || end == std::string::npos)
        return what;
    std::string text = what.substr(prefix.size(), end - prefix.size());
    const std::string nul = "_$C(0)_";
    if (text.size() >= nul.size() && text.compare(text.size() - nul.size(), nul.size(), nul) == 0)
        text.resize(text.size() - nul.size());
    return text;
}

// True when "e" is an error the server answered (an M error), which tells that the request
// was refused; any other failure (a socket error, a connection closed) leaves open whether
// the server ran the request.
bool serverAnswered(const std::exception& e)
{
    const auto* c = dynamic_cast<const EMConnectError*>(&e);
    return c && c->Code == ceNoJob && std::string_view(e.what()).starts_with("Internal server error: '");
}

// Rolls back an open switch and drops the stage. When the connection is gone the server ends
// the job, which rolls back as well.
void undo(ovc::Session& session)
{
    try {
        session.Execute(kRollback);
    } catch (...) {
        // the error that made the installation fail is the one to report
    }
}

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
    // The whole file is checked before the first request: a faulty file, or one cut short at a
    // record boundary so that store routines are missing, changes nothing on the server.
    const std::string file = fileName.toStdString();
    const std::vector<server::RoutineRecord> routines = server::readRoutineFile(file);
    server::requireStoreRoutines(file, routines);

    try {
        session.Kill(kStage);
        for (const server::RoutineRecord& r : routines)
            session.Write(std::string(kStage) + "(" + ovc::mString(r.name) + ")", r.source);
        session.Execute(kSwitch);
        // The test a program runs when it connects, on the routines just switched in.
        const server::StoreTest test = server::testStore([&session](const std::string& e) { return session.Read(e); });
        if (test.result != server::StoreTest::Result::Current)
            throw server::RoutineFileError(file, "after installing it, " + test.describe());
        InitializeStore(session);
    } catch (const server::RoutineFileError&) {
        undo(session);
        throw;
    } catch (const std::exception& e) {
        undo(session);
        throw server::RoutineFileError(file, "installing it failed: " + serverText(e));
    }
    try {
        session.Execute(kCommit);
    } catch (const std::exception& e) {
        if (!serverAnswered(e))
            throw std::runtime_error("Routine file \"" + file + "\": the connection to the server was lost while it " +
                                     "committed the new routines (" + serverText(e) + "). Either all of them were " +
                                     "installed or none: connect again to see which.");
        undo(session);
        throw server::RoutineFileError(file, "committing it failed: " + serverText(e));
    }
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
    const server::StoreTest state = server::testStore([&session](const std::string& e) { return session.Read(e); });
    if (state.result == server::StoreTest::Result::Current)
        return true;
    if (state.result == server::StoreTest::Result::Outdated) {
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
    return true;
}

}  // namespace meta
