// Errors inside the engine: every M error is thrown as ErrorM (name and detail); the place
// (label+offset^routine) is added once, by the interpreter, where the error leaves a frame.
// At the public boundary an ErrorM becomes an MError (engine.h).
#pragma once

#include <string>

namespace mumps {

struct ErrorM {
    std::string name;    // "UNDEFINED", without brackets
    std::string detail;  // without the '*'
    std::string place;   // "label+offset^routine", filled as the error leaves its frame
    bool placed = false;
    bool ecodeSet = false;  // raised by SET $ECODE: $ECODE already holds the code
};

// Throws the M error 'name' with 'detail'.
[[noreturn]] void raise(const char* name, std::string detail = {});

// The standard $ECODE code of an error name (",M6," for UNDEFINED), or ",Z<NAME>,".
std::string ecodeFor(const std::string& name);

}  // namespace mumps
