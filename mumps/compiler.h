// The compiler: M text to the compiled form of code.h, in one pass (a lexer over the line and a
// recursive-descent parser that builds nodes as it recognises each construct). Also the
// process-wide table of interned names. Throws ErrorM <SYNTAX> for text that does not parse
// whole; routine lines that fail are kept as lines that raise <SYNTAX> when run.
#pragma once

#include "mumps/code.h"

#include <memory>
#include <string>
#include <string_view>

namespace mumps {

// Interned local variable names: the same id for the same name in every job of the process.
uint32_t internName(std::string_view name);
std::string nameOf(uint32_t id);

// A routine line (label, formals, dots, commands) or, with 'direct', a command line.
// Never throws: a line that does not parse comes back with syntaxError set.
std::shared_ptr<Line> compileLine(std::string_view text, bool direct);
// A whole routine from its source (LF or CR LF separated lines).
std::shared_ptr<Routine> compileRoutine(const std::string& name, std::string_view source);
// One expression that must take the whole text. Throws <SYNTAX>.
ExprP compileExpr(std::string_view text);
// One variable reference (local, global, or @-indirect) taking the whole text. Throws <SYNTAX>.
ExprP compileGlvn(std::string_view text);
// The argument list of a command given by argument indirection. Throws <SYNTAX>.
std::vector<Arg> compileArgs(Cm cmd, std::string_view text);
// A pattern (the text after '?'). Throws <SYNTAX>.
std::unique_ptr<Pattern> compilePattern(std::string_view text);
// An entry reference with optional actual list (DO @x, GOTO @x). Throws <SYNTAX>.
Arg compileEntryArg(Cm cmd, std::string_view text);

// Guards the C stack of the calling thread: raises <STACK> when less than a safety margin is
// left. Called by every recursive step of the compiler and the interpreter.
void checkStack();
// The lowest address checkStack() accepts on the calling thread (called when a job call
// starts). The stack bounds are looked up on a thread's first call and kept for the thread.
uintptr_t noteStackBase();

}  // namespace mumps
