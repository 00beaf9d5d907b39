// The server installer of ovmeta, the store step of its connect loop: tests that the eight
// store routines are in ^rOBJ and new enough, offers to install them from the routine file
// beside the programs, writes them and initialises the store. QWidget-free apart from its
// questions and messages, which go through ovc::ui(). GUI thread only.
//
//   routines all present --version >= 5.1--> connected
//        |                 --older--> "unsupported version" question --No--> connected
//        | absent                                                     --Yes--+
//   "absent" question --No--> back to the connection dialog                  |
//        |Yes                                                                |
//   routine file missing --> error box --> back to the connection dialog <---+
//   whole file read and checked --fault--> error box, nothing written --> back
//   each routine written to ^rOBJ("<name>") in file order --server error--> error box --> back
//   store initialised when it has no store yet --> connected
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

// Reads the routine file "fileName" whole and checks it (one reader with kestrumd
// install-routines), then writes each routine with Write of ^rOBJ("<name>") in file order.
// Throws std::runtime_error with the reader's message before anything is written when the
// file cannot be read or is faulty; a server error while writing goes on to the caller
// (the routines written before it stay written).
void LoadRoutineFile(ovc::Session& session, const QString& fileName);

// Creates the store in a database that has none yet: when neither the store's list nor the
// store exists, runs CreateNewAF^OV5AF and sets ^R9("WH","Type") to "Orvanta".
void InitializeStore(ovc::Session& session);

// The store step: true lets the connect loop finish, false sends it back to the connection
// dialog. "form" owns and titles the questions and messages; "routineFile" is the file to
// install from (routineFilePath of the program).
bool UpdateServerStorage(QWidget* form, ovc::Session& session, const QString& routineFile);

}  // namespace meta
