// The compiled form of M text: a line becomes a vector of commands whose arguments are
// expression trees, built once by the compiler (compiler.cpp) and cached per line text or per
// routine; the interpreter (interp.cpp) walks them. Nodes are immutable after compilation and
// shared between the jobs of an engine; names are interned to ids at compile time.
// Layer: the instruction set. ORDER Fn / kFunctionNames, ORDER Sv / kSpecialNames.
#pragma once

#include "mumps/value.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mumps {

struct Expr;
using ExprP = std::unique_ptr<Expr>;

// Expression node kinds and what they hold.
enum class Ex : uint8_t {
    Lit,        // lit: the constant
    Local,      // id: interned name; kids: subscripts
    Global,     // name: global name without '^' ("" for a naked reference ^(...)); kids: subscripts;
                // env: the environment of an extended reference ^|env|name or ^[env]name
    NameInd,    // kids[0]: expression giving a name; flag: kids[1..] are @x@(subscripts)
    Unary,      // op: '-', '+', '\''; kids[0]
    Binary,     // op: Op; neg: the operator was prefixed with '; kids[0], kids[1]
    Pattern,    // kids[0]: subject; pat: compiled pattern, or kids[1]: indirect pattern; neg
    Func,       // id: Fn; kids: arguments (a null kid is an omitted argument)
    Special,    // id: Sv
    Extrinsic,  // entry: the called label; actuals
    Concat,     // kids: operands of a run of '_' (one allocation for the whole run)
};

// Binary operators.
enum class Op : uint8_t {
    Add, Sub, Mul, Div, IntDiv, Mod, Pow, Cat, Eq, Lt, Gt, And, Or, Follows, Contains, SortsAfter,
};

// How evalNum takes an operator node's number, chosen when the node is made: the operators met
// most in arithmetic have a case each (one jump on this, the integer forms inline); General
// takes the path by kind. Eq is '=' of two operands whose values are always numbers; EqText is
// '=' of an operand and a text literal (compared as texts, the operand's read in place); EqByte
// is '=' of $EXTRACT(x,i), with i free of side effects, and a one-byte text literal (the byte at
// i compared, no text made). Flat: the node runs its flat program (below), and its own case
// (FlatNum::treeNk) when that gives up.
// Length and Find are the function nodes $LENGTH and $FIND (counted without a value made;
// $L of a plain local read in place).
enum class Nk : uint8_t {
    General, Add, Sub, Mul, Div, IntDiv, Mod, Lt, Gt, And, Or, Eq, Not, Neg, EqText, EqByte, Flat,
    Length, Find,
};

// A pure numeric subtree (integer arithmetic, relations and logic over integer literals, plain
// locals and pure nodes of other kinds) compiled once into a sequence of operations on 64-bit
// integer slots, run by Job::Impl::runFlat with no call per node. Every slot value stays below
// 10^18 in magnitude, where M numbers are exact integers. Anything else (an undefined or
// non-integer operand, a result of 10^18 or more, a zero divisor, an error) makes the run give
// up, and the node is evaluated as a tree: the subtree is pure, so running it again gives the
// same answer or error.
// Slots: one per load, in order, then one per operation, in order; each operation writes its
// result to the next slot. Literals are the operations' constants 'k'. The last operation,
// End, gives the slot before it.
// ORDER FlatCode (runFlat's jump table)
enum class FlatCode : uint8_t {
    Add, Sub, Mul,          // s[a] op s[b]; gives up when the result is 10^18 or more in magnitude
    IntDiv, Mod,            // s[a] \ s[b], s[a] # s[b] (the sign of s[b]); gives up when s[b] is 0
    Lt, Gt, Eq,             // 1 when s[a] op s[b], else 0; inverted when 'neg'
    And, Or,                // the truths of s[a] and s[b] combined; inverted when 'neg'
    AddK, SubK, MulK,       // s[a] op k, as above
    IntDivK, ModK,
    LtK, GtK, EqK,
    KSub,                   // k - s[a]
    Const,                  // k
    Not, Neg,               // the truth of s[a] inverted; -s[a]
    Eval,                   // the number of others[a] (a pure node of another kind); gives up
                            // when it is not an integer below 10^18
    End,                    // the result: the slot before
};
struct FlatOp {
    FlatCode code;
    bool neg;
    uint8_t a, b;
    int64_t k;
};
struct FlatLoad {
    uint32_t id;       // an unsubscripted local; gives up when undefined or not an integer
    bool canonical;    // compared by '=' with a number: INT64_MIN (equal to nothing) unless its
                       // text is canonical and an integer
};
struct FlatNum {
    static constexpr size_t kMaxSlots = 64;
    Nk treeNk = Nk::General;
    std::vector<FlatLoad> loads;
    std::vector<FlatOp> ops;
    std::vector<const Expr*> others;   // nodes of the subtree, owned by it
};

// Intrinsic functions. ORDER Fn
enum class Fn : uint8_t {
    Ascii, Char, Data, Extract, Find, FNumber, Get, Increment, Justify, Length, Name, Order,
    Piece, Query, QLength, QSubscript, Random, Reverse, Select, Text, Translate, ZDate, ZDateH,
    ListBuild, List, ListGet, ListLength, ListData, ListFind, ListSame, ListToString,
    ListFromString, ZConvert, ZDateTime, Stack, ZTime, ZStrip, Count_
};

// Special variables. ORDER Sv
enum class Sv : uint8_t {
    Horolog, Test, Job, IO, X, Y, ZNspace, ECode, ETrap, Stack, Quit, TLevel, ZHorolog,
    ZTimestamp, ZVersion, ZError, Principal, Storage, ZEof, Device, System, EStack, Count_
};

// Commands.
enum class Cm : uint8_t {
    Break, Close, Do, Else, For, Goto, Halt, Hang, If, Job, Kill, Lock, Merge, New, Open, Quit,
    Read, Set, TCommit, TRollback, TStart, Use, View, Write, Xecute, ZNspace, ZWrite, ZKill,
    ZTrap, ZHalt,
};

// A compiled pattern: a sequence of atoms, each a repeat count and what it matches.
struct PatAtom {
    int min = 0, max = 0;                        // max < 0: no upper bound
    uint8_t codes = 0;                           // bits of A C E L N P U
    std::string lit;                             // a string literal atom
    std::vector<std::vector<PatAtom>> alts;      // an alternation atom
};
using Pattern = std::vector<PatAtom>;

// label+offset^routine, each part literal or indirect.
struct EntryRef {
    std::string label;      // empty: the routine's first line
    ExprP labelInd;         // @expr in place of the label
    ExprP offset;           // +expr, or null
    std::string routine;    // empty: the current routine
    ExprP routineInd;       // ^@expr
    bool hasRoutine = false;
};

// An actual parameter of DO or $$.
struct Actual {
    enum Kind : uint8_t { Omitted, ByValue, ByRef } kind = Omitted;
    ExprP expr;            // ByValue: the expression; ByRef: the local name (Ex::Local or NameInd)
};

// The members the evaluator reads on every node (kind, flags, id, kids, a literal's number and
// flags) lie in the node's first cache line: nodes are aligned to cache lines, the flags are
// bits. The members of rarer kinds follow.
struct alignas(64) Expr {
    Ex kind = Ex::Lit;
    Nk nk = Nk::General;
    uint8_t op = 0;
    bool flag : 1 = false;
    bool neg : 1 = false;
    bool hasParens : 1 = false;  // Extrinsic / DO: an actual list was written, maybe empty
    bool pure : 1 = false;       // evaluating it changes nothing (no call, no $I, no global)
    bool tailPure : 1 = false;   // Func: every argument after the first is pure
    // Its value is always a number (so its text is canonical): arithmetic, relations, logic,
    // pattern match, a number literal, $LENGTH, $FIND. Two such values are equal exactly when
    // their numbers are.
    bool numeric : 1 = false;
    bool flatOk : 1 = false;     // an operator node that a flat program can run whole
    bool flatDone : 1 = false;   // the compiler has given this subtree its flat programs
    uint32_t id = 0;
    uint32_t pureFrom = 0;   // Func: every argument from this index on is pure
    uint32_t argsGiven = 0;  // Func: bit i set when argument i (i < 32) is written, not omitted
    std::vector<ExprP> kids;
    Value lit;
    std::string name;
    std::unique_ptr<Pattern> pat;
    ExprP env;                // Global: environment expression of an extended reference, or null
    std::unique_ptr<EntryRef> entry;
    std::vector<Actual> actuals;
    std::unique_ptr<const struct TrTable> tr;  // $TRANSLATE with literal maps: the byte table
    std::unique_ptr<const FlatNum> flat;       // nk == Flat: the subtree's program

    // Nodes come from a per-thread list of freed nodes (compiler.cpp): a request line of
    // hundreds of calls makes and frees hundreds of them, more than malloc keeps at hand.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;
};

// $TRANSLATE's byte map: each byte's replacement and whether it is dropped (it is in 'from'
// past the length of 'to'); the first place of a byte in 'from' wins.
struct TrTable {
    uint8_t map[256];
    uint64_t drop[4] = {0, 0, 0, 0};
    bool drops = false;

    TrTable(std::string_view from, std::string_view to)
    {
        for (int i = 0; i < 256; ++i)
            map[i] = uint8_t(i);
        const size_t mapped = std::min(from.size(), to.size());
        for (size_t i = mapped; i < from.size(); ++i) {
            const uint8_t b = uint8_t(from[i]);
            drop[b >> 6] |= uint64_t(1) << (b & 63);
        }
        drops = mapped < from.size();
        for (size_t i = mapped; i-- > 0;) {
            const uint8_t b = uint8_t(from[i]);
            map[b] = uint8_t(to[i]);
            if (drops)
                drop[b >> 6] &= ~(uint64_t(1) << (b & 63));
        }
    }
    bool dropped(uint8_t b) const { return (drop[b >> 6] >> (b & 63)) & 1; }
    // 's' translated into 'out' (replacing what it held); 'out' may be 's' itself (a
    // variable read through a by-reference alias of the one being set).
    [[gnu::always_inline]] void apply(std::string_view s, std::string& out) const
    {
        out.resize(s.size());
        if (!drops) {
            char* o = out.data();
            const char* in = s.data();
            const size_t n = s.size();
            size_t i = 0;
            for (; i + 4 <= n; i += 4) {  // (four a turn: the loop's own cost is most of it)
                o[i] = char(map[uint8_t(in[i])]);
                o[i + 1] = char(map[uint8_t(in[i + 1])]);
                o[i + 2] = char(map[uint8_t(in[i + 2])]);
                o[i + 3] = char(map[uint8_t(in[i + 3])]);
            }
            for (; i < n; ++i)
                o[i] = char(map[uint8_t(in[i])]);
            return;
        }
        size_t o = 0;
        for (char c : s) {
            const uint8_t b = uint8_t(c);
            out[o] = char(map[b]);
            o += !dropped(b);
        }
        out.resize(o);
    }
};

// One argument of a command; which members are used depends on the command.
struct Arg {
    // (the flags first: SET reads them with 'ind', 'targets' and 'value' in one cache line)
    bool hasParens = false;            // DO: an actual list was written
    bool flag = false;                 // KILL/NEW exclusive list; LOCK parenthesized list
    // SET x=x_a_b... (or a_x_b..., x at 'selfAt' among the operands) on an unsubscripted local
    // whose other operands have no side effects and do not read x: they can be added to x's
    // text in place.
    bool appendInPlace = false;
    // SET x=expr on an unsubscripted local whose value has no side effects and does not read x:
    // the value can be evaluated straight into x's node.
    bool valueInPlace = false;
    char kind = 0;                     // WRITE/READ: '!', '#', '?', '*', 'e' (expression), 'v' (variable)
                                       // LOCK: '+', '-', 0; FOR parameters: see forParams
    bool plainNew = false;             // NEW of one local name (no '=', no indirection): 'nameId'
    bool plainSet = false;             // SET of one unsubscripted local, no indirection: 'nameId'
    uint32_t nameId = 0;
    uint32_t selfAt = 0;
    ExprP ind;                   // argument indirection @expr: the text is compiled at run time
    // SET: targets and value. FOR: targets[0] the variable. MERGE: targets[0] = value.
    // KILL/NEW/ZWRITE/LOCK: targets (a parenthesized list when 'flag').
    std::vector<ExprP> targets;
    ExprP value;
    ExprP post;                  // argument postconditional (DO, GOTO, XECUTE)
    ExprP timeout;               // LOCK, READ, OPEN
    ExprP extra;                 // READ #n, OPEN/USE parameters, WRITE/READ formats' ?n
    // DO, GOTO; the arguments of one line that name the same label^routine share one
    std::shared_ptr<const EntryRef> entry;
    std::vector<Actual> actuals;       // DO
    // FOR: each parameter is start[:increment[:limit]].
    struct ForParam { ExprP start, incr, limit; };
    std::vector<ForParam> forParams;
};

struct Cmd {
    Cm kind;
    ExprP post;              // command postconditional
    std::vector<Arg> args;   // empty for the argumentless form
};

// One routine line or command line.
struct Line {
    std::string text;                 // the source text
    std::string label;                // "" when none
    bool hasFormals = false;
    std::vector<uint32_t> formals;    // interned names of the formal list
    int level = 0;                    // dot level
    std::vector<Cmd> cmds;
    bool syntaxError = false;         // the line did not parse: running it raises <SYNTAX>
    std::string errorDetail;          // ... with this detail (a limit the line went over), or none
};

struct Routine {
    std::string name;
    std::string source;  // the text it was compiled from
    std::vector<Line> lines;
    std::unordered_map<std::string, size_t> labels;  // label -> line index (first wins)
    long findLabel(const std::string& label) const
    {
        auto it = labels.find(label);
        return it == labels.end() ? -1 : long(it->second);
    }
};

}  // namespace mumps
