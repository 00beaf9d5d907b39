// The server installer of ovmeta, the store step of its connect loop: tests that the eight
// store routines are in ^rOBJ and new enough, offers to install them from the routine file
// beside the programs, installs them and the store all or nothing. QWidget-free apart from
// its questions and messages, which go through ovc::ui(). GUI thread only.
//
//   routines all present --version >= 5.1--> connected
//        |                 --older--> "unsupported version" question --No--> connected
//        | absent                                                     --Yes--+
//   "absent" question --No--> back to the connection dialog                  |
//        |Yes                                                                |
//   routine file missing --> error box --> back to the connection dialog <---+
//   whole file read and checked, all eight store routines in it --fault--> error box --> back
//   routines staged in the job's locals, one Write each       --failure--> error box --> back
//   TSTART, staged routines into ^rOBJ in one request, store test, store created, TCOMMIT
//        |                                        --failure--> TROLLBACK, error box --> back
//   connected
//
// Every error box after the file was found names the file and what went wrong; until the
// TCOMMIT nothing the server keeps has changed, so a stop at any moment (the program, the
// connection or the server) leaves the old routines whole or the new routines and the store.
#pragma once

#include <QString>

class QWidget;

namespace ovc {
class Session;
}

namespace meta {

// The routine file of a program whose full file name is "programFile": the parent folder of
// the program's folder, then "routines/OV.ALL.mmo". A program in a folder directly under "/"
// (or in "/" itself) looks in "/routines/".
QString routineFilePath(const QString& programFile);

// Installs the routine file "fileName" all or nothing: reads it whole and checks it (one
// reader with kestrumd install-routines) and that it holds the eight store routines; stages
// each routine in a local of the session's job; then, inside one transaction, switches them
// into ^rOBJ("<name>") in a single request, tests the store as the programs do when they
// connect, creates the store when the database has none (InitializeStore) and commits.
// Throws server::RoutineFileError, whose text names the file, what went wrong and that
// nothing was installed; when the connection is lost during the commit itself the text says
// that the server either installed everything or nothing.
void LoadRoutineFile(ovc::Session& session, const QString& fileName);

// Creates the store in a database that has none yet: when neither the store's list nor the
// store exists, runs CreateNewAF^OV5AF and sets ^R9("WH","Type") to "Orvanta".
void InitializeStore(ovc::Session& session);

// The store step: true lets the connect loop finish, false sends it back to the connection
// dialog. "form" owns and titles the questions and messages; "routineFile" is the file to
// install from (routineFilePath of the program).
bool UpdateServerStorage(QWidget* form, ovc::Session& session, const QString& routineFile);

}  // namespace meta
