// Errors inside the engine: every M error is thrown as ErrorM (name and detail); the place
// (label+offset^routine) is added once, by the interpreter, where the error leaves a frame.
// At the public boundary an ErrorM becomes an MError (engine.h).
//
// $ECODE codes: an error whose name has one meaning takes its standard code from the catalogue
// in errors.cpp (UNDEFINED is M6, DIVIDE M9, ...); a raise site where the same name stands for
// another standard condition names the code itself (raiseCode: an undefined global is
// <UNDEFINED> with M7). Names without a standard code become ",Z<NAME>," with every byte that
// may not stand in a code (blank, comma, control) turned into '_'.
#pragma once

#include <string>

namespace mumps {

struct ErrorM {
    std::string name;    // "UNDEFINED", without brackets
    std::string detail;  // without the '*'
    std::string place;   // "label+offset^routine", filled as the error leaves its frame
    bool placed = false;
    bool ecodeSet = false;        // raised by SET $ECODE: $ECODE already holds the code
    const char* code = nullptr;   // the standard code ("M7") when the name alone does not tell it
};

// Throws the M error 'name' with 'detail'.
[[noreturn]] void raise(const char* name, std::string detail = {});
// Throws the M error 'name' whose $ECODE code is the standard 'code' ("M7").
[[noreturn]] void raiseCode(const char* code, const char* name, std::string detail = {});

// The $ECODE entry of an error: ",M7," or ",Z<NAME>,".
std::string ecodeFor(const ErrorM& e);

// True when 'text' is a valid value for $ECODE: empty, or ",code,code,...," where each code
// starts with M, U or Z and holds no comma or control byte.
bool validEcode(const std::string& text);

}  // namespace mumps
