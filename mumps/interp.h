// The interpreter's state and entry points: Job::Impl holds one job's locals, stack frames,
// $TEST/$ECODE/$ETRAP, devices, open transactions and caches, and runs compiled lines.
// interp.cpp holds the frames and commands, eval.cpp expressions and variable references,
// intrinsics.cpp the functions, globals.cpp transactions and routines, io.cpp the devices.
// Not for use outside mumps/.
#pragma once

#include "mumps/compiler.h"
#include "mumps/engine_internal.h"

#include <cstdio>
#include <optional>
#include <span>

namespace mumps {

// Runs a storage call, turning the storage layer's exceptions into M errors.
template <class F>
auto storageCall(F&& f) -> decltype(f())
{
    try {
        return f();
    } catch (const SubscriptError& e) {
        raise("SUBSCRIPT", e.what());
    } catch (const StorageError& e) {
        raise("DATABASE", e.what());
    }
}

// A stack level. Call frames run a routine from a label; Block frames run the dot lines below
// an argumentless DO; Xecute frames run one compiled line; the Base frame runs a direct line.
struct Frame {
    enum Kind : uint8_t { Base, Call, Block, Xecute } kind = Base;
    std::shared_ptr<const Routine> rtn;  // null while running a direct line or XECUTE text
    size_t lineIdx = 0;
    int level = 0;
    bool extrinsic = false;
    Value* quitInto = nullptr;  // an extrinsic's: where QUIT puts the value (call()'s result)
    bool restoreTest = false, savedTest = false;
    bool trapping = false;
    bool trapEnded = false;  // $ETRAP code handled an error of this frame and ended it
    size_t newedBase = 0;  // names NEWed here: Job::Impl::newed from this index on
    std::vector<std::pair<Sv, Value>> newedSv;     // NEWed special variables
};

enum class Ctl : uint8_t { Next, Quit, Goto };

// A stack over a vector that only grows: the slots above the top stay constructed and empty
// (they hold no node alive), so that a push is a move into place, with the growth out of line.
// The slots' address and count are kept beside the vector: a push compares two counts and an
// index is one address computation.
template <class T>
class SlotStack {
public:
    size_t size() const { return m_top; }
    bool empty() const { return m_top == 0; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }
    T& back() { return m_data[m_top - 1]; }
    // The top element, moved out (its slot left empty).
    T take() { return std::move(m_data[--m_top]); }
    // The slot above the top made the top: it is empty, for the caller to fill.
    T& pushSlot()
    {
        if (m_top == m_cap) [[unlikely]]
            grow();
        return m_data[m_top++];
    }
    // Drops the top, whose slot the caller has left empty.
    void dropTop() { --m_top; }
    template <class... A>
    void push(A&&... a)
    {
        if (m_top == m_cap) [[unlikely]]
            grow();
        m_data[m_top++] = T(std::forward<A>(a)...);
    }

private:
    [[gnu::noinline]] void grow()
    {
        m_slots.resize(m_slots.size() * 2 + 16);
        m_data = m_slots.data();
        m_cap = m_slots.size();
    }
    std::vector<T> m_slots;
    T* m_data = nullptr;  // m_slots.data()
    size_t m_cap = 0;     // m_slots.size()
    size_t m_top = 0;
};

// HALT unwinds every level up to the call boundary.
struct HaltSignal {};

// A resolved variable reference.
struct Ref {
    bool global = false;
    uint32_t id = 0;        // local name
    std::string gname;      // global name without '^'
    std::string env;        // extended reference ^|env|name: the namespace named; "" for the current one
    std::vector<Value> subs;
};

// A SET target with everything SET evaluates before its value: the reference (subscripts,
// indirection, naked reference) and for $PIECE/$EXTRACT/$LIST targets their other arguments.
struct SetPlace {
    const Expr* target = nullptr;
    Ref ref;
    std::string delim;         // $PIECE: the delimiter
    int64_t from = 0, to = 0;  // $PIECE/$EXTRACT: the range; $LIST: the position in 'from'
};

struct Device {
    std::string name;
    bool principal = false;
    FILE* file = nullptr;
    bool canRead = false, canWrite = false;
    int x = 0, y = 0;
    bool eof = false;
};

struct Job::Impl {
    Impl(Engine& e, int jobId);
    ~Impl();

    Engine& engine;
    Engine::Impl& eng;
    int id;
    Job* self = nullptr;  // the public object, for natives

    // {------ State
    std::vector<LVar> symtab;                  // by interned name id
    std::string ns;                            // current namespace, as created
    Database* db = nullptr;                    // its database
    Database* sysdb = nullptr;                 // %SYS, or the current one when there is none
    struct TxnSlot { Database* db; std::unique_ptr<Txn> txn; bool write; };
    std::vector<TxnSlot> txns;
    int tlevel = 0;
    bool routinesChanged = false;              // ^rOBJ written in the open transaction
    bool test = false;
    Value ecode, etrap, zerror;
    size_t estackBase = 0;                     // $STACK at the last NEW $ESTACK: $ESTACK counts from it
    std::vector<Frame*> frames;
    JobIo io;
    Device principal;
    std::map<std::string, std::unique_ptr<Device>> devices;
    Device* cur = &principal;
    std::atomic<bool> interruptFlag{false};
    // The interrupt is the end of the transaction's time (Job::interruptTransaction): the
    // call fails with <TPTIMEOUT> and its transaction is rolled back.
    std::atomic<bool> transactionTimedOut{false};
    // When the open TSTART began (steady clock, nanoseconds); 0 while none is open.
    std::atomic<int64_t> transactionSince{0};
    bool halted = false;

    // {------ Caches (per job; routines invalidated through Engine::Impl::routineGen)
    uint64_t rtnGen = 0;
    struct CachedRoutine {
        std::shared_ptr<const Routine> rtn;
        uint64_t checkedCall = 0;  // the call in which its source was last compared with ^rOBJ
        bool builtin = false;
    };
    std::unordered_map<std::string, CachedRoutine> rtnCache;
    uint64_t callSerial = 0;  // counts the calls (execute, evaluate, set, kill) of this job
    std::unordered_map<std::string, std::shared_ptr<const Line>> lineCache;
    std::shared_ptr<const Line> retiredLine;  // the last line execute() ran, until freeRetired()
    std::unordered_map<std::string, std::shared_ptr<const Expr>> exprCache, glvnCache;
    std::unordered_map<std::string, std::shared_ptr<const std::vector<Arg>>> argCache;
    std::unordered_map<std::string, std::shared_ptr<const Pattern>> patCache;
    // Entries dropped from a full cache stay alive until the call ends: code running on the
    // stack may still refer to them.
    std::vector<std::shared_ptr<const void>> keepAlive;
    template <class Cache>
    void retire(Cache& cache)
    {
        for (auto& entry : cache)
            keepAlive.push_back(entry.second);
        cache.clear();
        entryCache.clear();
    }

    // {------ Resolved entry references of calls (label^routine without indirection, as found
    // from the routine the call is made in). Keyed by the compiled node's address, so dropped
    // whenever compiled code may be freed: a routine or namespace change, a cache retiring its
    // entries, an uncached line run, the end of each call.
    struct ResolvedEntry {
        std::shared_ptr<const Routine> rtn;  // the target routine; null for a native label
        size_t line = 0;
        size_t first = 0;                    // the first line the call runs: 'line' or, when
                                             // that has only a comment, a later one
        const NativeLabel* native = nullptr;
        std::string rname, label;            // for messages
        bool quitOnly = false;               // 'first' holds one command, QUIT with a value
                                             // and no condition (an extrinsic runs it alone)
    };
    struct EntryKeyHash {
        size_t operator()(const std::pair<const EntryRef*, const Routine*>& k) const
        {
            return std::hash<const void*>()(k.first) * 31 + std::hash<const void*>()(k.second);
        }
    };
    // Two ways in: by the compiled node (a label called again from the same place) and by the
    // names (the same label called from many places of one line, as a request's DO list of
    // hundreds of calls to one label does). Both are dropped together.
    struct EntryCache {
        std::unordered_map<std::pair<const EntryRef*, const Routine*>, ResolvedEntry, EntryKeyHash> byNode;
        std::unordered_map<std::string, ResolvedEntry> byName;  // routine, label, calling routine
        std::string key;                                         // reused buffer of byName's key
        // The byName entry found last, and what it was found for (a run of calls to one label).
        const ResolvedEntry* lastNamed = nullptr;
        std::string lastRoutine, lastLabel;
        bool lastHasRoutine = false;
        const Routine* lastFrom = nullptr;
        // A direct-mapped table in front of byNode, by the node's address: the entries found
        // last (byNode keeps its entries in place until cleared). An entry counts only when
        // made since the last clear (its 'gen').
        struct Hot {
            const EntryRef* er = nullptr;
            const Routine* from = nullptr;
            const ResolvedEntry* entry = nullptr;
            uint32_t gen = 0;
        };
        static constexpr size_t kHot = 64;
        static_assert(kHot == 64, "hotFor takes the top 6 bits of a product");
        Hot hot[kHot];
        uint32_t gen = 1;
        Hot& hotFor(const EntryRef* er)
        {
            return hot[(uintptr_t(er) * 0x9E3779B97F4A7C15ull) >> 58];  // (the top 6 bits: kHot slots)
        }
        void clear()
        {
            byNode.clear();
            byName.clear();
            lastNamed = nullptr;
            if (++gen == 0) {  // (wrapped: no entry of an earlier round may count again)
                std::fill(std::begin(hot), std::end(hot), Hot{});
                gen = 1;
            }
        }
    };
    EntryCache entryCache;
    // The resolution of 'er' from the current routine: cached when it has no indirection, else
    // worked out into 'scratch'. Raises <NOROUTINE>/<NOLINE> as lineOf does.
    // The call site's entry in the direct-mapped table first (no routine change since it was
    // made, called from the same routine), inline; everything else in resolveCallSlow.
    const ResolvedEntry& resolveCall(const EntryRef& er, ResolvedEntry& scratch)
    {
        if (!frames.empty() && rtnGen == eng.routineGen.load()) {
            const Routine* from = er.hasRoutine ? nullptr : frames.back()->rtn.get();
            const EntryCache::Hot& hot = entryCache.hotFor(&er);
            if ((from || er.hasRoutine) && hot.er == &er && hot.from == from && hot.gen == entryCache.gen)
                return *hot.entry;
        }
        return resolveCallSlow(er, scratch);
    }
    [[gnu::noinline]] const ResolvedEntry& resolveCallSlow(const EntryRef& er, ResolvedEntry& scratch);
    ResolvedEntry callScratch;  // call()'s scratch entry for resolveCall

    // {------ Names NEWed by the frames on the stack (Frame::newedBase) and their outer nodes,
    // and cleared nodes for reuse by NEW and formal parameters.
    SlotStack<std::pair<uint32_t, LVar>> newed;
    SlotStack<LVar> spareNodes;
    // The frames on the stack that did an exclusive or argumentless NEW, innermost last. Such
    // a NEW covers names that have no node yet too: a name that gets its first node while the
    // frame runs (SET, MERGE, READ, $INCREMENT, FOR, a reference actual, a NEW or a formal
    // further down) and that the frame does not keep is in its 'created', and is undefined
    // again when the frame ends (endExclusiveNew). Empty in almost every job: creating a node,
    // binding formals and ending a frame test only that.
    struct ExclusiveNew {
        const Frame* frame = nullptr;
        std::vector<uint32_t> keep;     // names every exclusive NEW of the frame kept
        std::vector<uint32_t> created;  // names without a node at the NEW that got one since
    };
    SlotStack<ExclusiveNew> exclusiveNews;  // (the slots above the top hold empty lists)
    // Records the exclusive NEW of frame 'f' that keeps the names 'keep' (none: an
    // argumentless NEW).
    void beginExclusiveNew(const Frame& f, std::span<const uint32_t> keep);
    // The name 'id' got its first node: each frame whose exclusive NEW does not keep it
    // notes it.
    [[gnu::noinline]] void nameCreated(uint32_t id);
    // The end of frame 'f' when it did an exclusive NEW: the names created since are
    // undefined again (after the frame's NEW stack is given back, which may have restored
    // values they took meanwhile).
    [[gnu::noinline]] void endExclusiveNew(const Frame& f) noexcept;
    LVar freshNode()
    {
        if (spareNodes.empty())
            return std::make_shared<LNode>();
        return spareNodes.take();
    }
    // Puts a fresh node into the empty 's' (the nodes change hands by swaps: no count
    // updates, no releases).
    void freshInto(LVar& s)
    {
        if (spareNodes.empty()) {
            s = std::make_shared<LNode>();
        } else {
            s.swap(spareNodes.back());
            spareNodes.dropTop();
        }
    }
    // Keeps the node in 'n' for reuse when nothing else refers to it; 'n' is left empty.
    void recycleFrom(LVar& n)
    {
        if (n && n.use_count() == 1 && spareNodes.size() < 256) {
            n->clear();
            n.swap(spareNodes.pushSlot());
        } else {
            n.reset();
        }
    }

    // {------ Control transfer
    Value quitValue;
    bool quitHasValue = false;
    std::shared_ptr<const Routine> gotoRtn;
    size_t gotoLine = 0;

    // {------ Call boundary (interp.cpp)
    void boundary(const std::function<void()>& body);
    void execute(std::string_view line);
    std::string evaluate(std::string_view text);
    void finishCall();

    // {------ Frames and commands (interp.cpp)
    Ctl runFrame(Frame& f);
    // runFrame of an extrinsic frame whose first line is QUIT expr alone (quitOnly): that
    // line's work without the frame's line loop.
    Ctl runQuitOnly(Frame& f);
    Ctl execCmds(const Line& line, size_t from, Frame& f, int forDepth);
    // execCmds' less common commands: Ctl::Next to go on with the line, or Ctl::Goto.
    [[gnu::noinline]] Ctl execOther(const Line& line, const Cmd& c, Frame& f);
    Ctl execFor(const Line& line, size_t i, const Cmd& cmd, Frame& f, int forDepth);
    Ctl xecute(const std::string& text, Frame& f);
    Value call(const EntryRef& er, const std::vector<Actual>& actuals, bool hasParens, bool extrinsic)
    {
        Value result;
        callInto(er, actuals, hasParens, extrinsic ? &result : nullptr);
        return result;
    }
    // The call of 'er': a DO when 'result' is null, else an extrinsic whose QUIT value is
    // written straight into *result (the caller's temporary, or a formal's node not yet
    // bound: nothing the called code can reach). On an error *result is left undefined.
    void callInto(const EntryRef& er, const std::vector<Actual>& actuals, bool hasParens, Value* result);
    void resolveEntry(const EntryRef& er, std::shared_ptr<const Routine>& rtn, size_t& line,
                      std::string* routineName = nullptr, std::string* labelName = nullptr, long* offset = nullptr);
    std::string currentRoutineName();
    std::string placeOf(const Frame& f) const;
    void pushFrame(Frame& f);
    void popFrame(Frame& f) noexcept;
    void popFrameInline(Frame& f) noexcept;
    [[gnu::noinline]] void restoreSpecials(Frame& f) noexcept;  // NEWed $ETRAP, $ESTACK back
    bool handleTrap(Frame& f, ErrorM& e);
    // checkStack() for the interpreter's recursion, without a thread-local lookup.
    uintptr_t stackLow = 0;
    [[gnu::always_inline]] void guardStack()
    {
        char probe;
        if (uintptr_t(&probe) < stackLow)
            raise("STACK");
    }
    void checkInterrupt()
    {
        if (interruptFlag.load(std::memory_order_relaxed)) [[unlikely]]
            onInterrupt();
    }
    // Raises <ZBRKF>, or <TPTIMEOUT> for a transaction's time limit (nothing when its
    // transaction has ended meanwhile).
    [[gnu::noinline]] void onInterrupt();
    // An error that ends a call whose DO or $$ calls updated since the last commit: when it
    // comes from outside the M code's logic (the storage, the memory limit, an interrupt),
    // the updates since the last commit are dropped (inside TSTART: the transaction is rolled
    // back), so that no store call stays half done. Adds what happened to 'detail'.
    void abandonFailedCall(const std::string& name, std::string& detail);
    // A command boundary of a long run (a line, a FOR turn): the interrupt check, and the
    // interval commit once it is due and no call that updated since the last commit is still
    // running (see intervalCommit).
    void checkpoint()
    {
        checkInterrupt();
        if (commitDue) [[unlikely]]
            intervalCommit();
    }
    Frame& top() { return *frames.back(); }
    void doSet(const Arg& a);
    [[gnu::noinline]] void doSetOther(const Arg& a);  // doSet's general path
    [[gnu::noinline]] void setFromCall(const Arg& a);  // SET x=$$f(...) of a plain local
    void doKill(const Arg& a);
    void doNew(const Arg& a, Frame& f);
    void doLock(const Cmd& c);
    void doWrite(const Arg& a);
    void doRead(const Arg& a);
    void doZWrite(const Arg* a);
    void doMerge(const Arg& a);
    const std::vector<Arg>& indirectArgs(Cm cmd, const std::string& text);
    const Line& cachedLine(const std::string& text);
    // NEW of the plain name 'id' by the top frame, whose popFrame gives back the outer node.
    // A name whose node has no value, no children and no alias keeps it: its slot in 'newed'
    // stays empty, and popFrame empties the node again in place. The name is undefined
    // before and after either way, and nothing changes hands.
    void newName(uint32_t id)
    {
        if (id >= symtab.size()) [[unlikely]]
            symtab.resize(id + 1);
        LVar& cur = symtab[id];
        auto& saved = newed.pushSlot();
        saved.first = id;
        if (!cur || !cur->empty() || cur.use_count() != 1) [[unlikely]]
            newNameSaving(id, saved.second, cur);
    }
    // newName's other cases: the node 'cur' of name 'id' saved into the empty 'saved' and a
    // fresh one in its place. A name without a node gets one all the same (and 'saved' stays
    // empty): so that an exclusive NEW further down, which NEWs the names that have a node,
    // takes this one too; an exclusive NEW of a frame below notes it as created.
    [[gnu::noinline]] void newNameSaving(uint32_t id, LVar& saved, LVar& cur)
    {
        if (cur) {
            saved.swap(cur);
        } else if (!exclusiveNews.empty()) {
            nameCreated(id);
        }
        freshInto(cur);
    }
    // QUIT x of an extrinsic frame 'f' whose x is an unsubscripted local that the frame's end
    // discards (NEWed in it or a formal, shared with nothing): its value moved into 'out'
    // without a copy. False, with nothing changed, otherwise.
    bool takeFrameLocal(const Frame& f, const Expr& e, Value& out);

    // {------ Expressions and references (eval.cpp)
    Value eval(const Expr& e);
    [[gnu::noinline]] Value evalOther(const Expr& e);  // eval's less common kinds
    [[gnu::always_inline]] bool truth(const Expr& e)
    {
        if (e.nk == Nk::EqByte)  // (q:$e(s,i)'=" " without evalNum's dispatch)
            return equalsByteOut(e);
        return evalNum(e).m != 0;
    }
    Value evalBinary(const Expr& e);
    // The number of 'e' (what eval(e).num() gives), without making a Value or copying a
    // variable's text: arithmetic, numeric arguments and FOR parameters.
    [[gnu::always_inline]] Number evalNum(const Expr& e)
    {
        // Leaves (a literal, a defined unsubscripted local) without a call.
        if (e.kind == Ex::Local) {
            if (e.kids.empty() && e.id < symtab.size()) {
                const LNode* node = symtab[e.id].get();
                if (node && node->has)
                    return node->val.num();
            }
        } else if (e.kind == Ex::Lit) {
            return e.lit.num();
        }
        return evalNumNode(e);
    }
    // Operators by Expr::nk (a small frame: no values); the other nodes by kind in evalNumKind.
    Number evalNumNode(const Expr& e);
    // Runs the flat program 'p' into 'out'; false when it gives up (code.h, FlatNum).
    [[gnu::noinline]] bool runFlat(const FlatNum& p, int64_t& out);
    [[gnu::noinline]] Number evalNumKind(const Expr& e);
    [[gnu::noinline]] Number evalNumOther(const Expr& e);  // evalNum's other kinds: eval(e).num()
    // A relation or logical operator ('<', '>', '&', '!', and '=' of two numeric operands)
    // without its negation, evaluated on numbers; nullopt, with nothing evaluated, for others.
    std::optional<bool> relation(const Expr& e);
    // '=' of kids[0] and the text literal kids[1], without the negation (Nk::EqText).
    [[gnu::noinline]] bool equalsTextLiteral(const Expr& e);
    // Nk::EqByte: the truth of '=' (or "'=") of $EXTRACT(x,i), i free of side effects, and
    // a one-byte text literal. The text of a literal or a defined plain local x is read in
    // place, the position by evalNum; the byte at it compared.
    [[gnu::always_inline]] bool equalsByte(const Expr& e)
    {
        const Expr& x = *e.kids[0];
        const char b = e.kids[1]->lit.str()[0];
        const Value* v = plainValue(*x.kids[0]);
        if (!v) [[unlikely]]
            return extractIsByteOther(x, b) != e.neg;
        const std::string& s = v->str();
        const int64_t at = evalNum(*x.kids[1]).toInt();  // (it cannot change x: it is pure)
        return (at >= 1 && uint64_t(at) <= s.size() && s[size_t(at - 1)] == b) != e.neg;
    }
    [[gnu::noinline]] bool equalsByteOut(const Expr& e) { return equalsByte(e); }
    // Whether $EXTRACT(x,i) 'e' (i free of side effects) is the one byte 'b', for any x.
    [[gnu::noinline]] bool extractIsByteOther(const Expr& e, char b);
    static Number boolNumber(bool b) { Number n; n.m = b ? 1 : 0; return n; }
    // Evaluates 'e' into 'out', reusing its text buffer; 'out' is written only once 'e' has
    // been evaluated whole, and must not be a value 'e' reads.
    void evalInto(const Expr& e, Value& out);
    // A run of '_' evaluated into 'buf' (cleared first); each operand is appended before the
    // next is evaluated.
    void concatBuild(const Expr& e, std::string& buf);
    // concatBuild's 'buf' made room for 'n' bytes: a pooled buffer when it has none of its own
    // yet, else room for what may follow as well.
    [[gnu::noinline]] void growConcat(std::string& buf, size_t n);
    [[gnu::noinline]] void concatInto(const Expr& e, Value& out);  // evalInto of a run of '_'
    // Text buffers for concatBuild: a value given a new text built in one takes the pool's
    // buffer and gives back its old one, so that a variable set again and again to a long
    // text allocates nothing.
    SlotStack<std::string> textPool;
    static constexpr size_t kShortText = 15;  // what a std::string holds in its own bytes
    std::string pooledText() { return textPool.empty() ? std::string() : textPool.take(); }
    void givePooledText(std::string&& s)
    {
        // (a few buffers kept, each with room of its own and none very large)
        if (textPool.size() < 16 && s.capacity() > kShortText && s.capacity() <= 65536)
            textPool.push(std::move(s));
    }
    // The value of 'e' without a copy when it is a literal or a defined local reached without
    // side effects (valid until the next change of that local); otherwise evaluated into 'tmp'.
    // Literals and unsubscripted locals without a call.
    const Value& evalRef(const Expr& e, Value& tmp)
    {
        if (e.kind == Ex::Lit)
            return e.lit;
        if (e.kind == Ex::Local && e.kids.empty() && e.id < symtab.size()) {
            const LNode* n = symtab[e.id].get();
            if (n && n->has)
                return n->val;
        }
        return evalRefOther(e, tmp);
    }
    const Value& evalRefOther(const Expr& e, Value& tmp);
    // The value of a literal or of a defined unsubscripted local, in place; null for any other.
    const Value* plainValue(const Expr& e)
    {
        if (e.kind == Ex::Lit)
            return &e.lit;
        if (e.kind == Ex::Local && e.kids.empty() && e.id < symtab.size()) {
            const LNode* n = symtab[e.id].get();
            if (n && n->has)
                return &n->val;
        }
        return nullptr;
    }
    // The text of 'e' where a value need not be made: a literal's or a defined local's text
    // in place, $EXTRACT as a part of its argument's text, $SELECT's chosen operand likewise;
    // other expressions are evaluated into 'tmp'. Valid while 'tmp' and what 'e' reads stay
    // unchanged.
    std::string_view textRef(const Expr& e, Value& tmp)
    {
        if (e.kind == Ex::Lit)
            return e.lit.str();
        if (e.kind == Ex::Local && e.kids.empty() && e.id < symtab.size()) {
            const LNode* n = symtab[e.id].get();
            if (n && n->has)
                return n->val.str();
        } else if (e.kind == Ex::Func && Fn(e.id) == Fn::Extract) {
            guardStack();
            return extractText(e, tmp);
        }
        return textRefOther(e, tmp);
    }
    std::string_view textRefOther(const Expr& e, Value& tmp);
    // The node of local reference 'e' reached through its first 'depth' subscripts (all by
    // default) when they have no side effects, evaluated in place; null when 'e' has some or a
    // node on the way is missing (the caller then takes the general path, which may evaluate
    // the subscripts again: they change nothing).
    const LNode* pureLocalNode(const Expr& e, size_t depth = SIZE_MAX);
    Ref makeRef(const Expr& e);
    const Expr& parseGlvnCached(const std::string& text);
    const Expr& parseExprCached(const std::string& text);
    // The node of local 'id', created when the name has none yet.
    LVar& slot(uint32_t id)
    {
        if (id < symtab.size() && symtab[id]) [[likely]]
            return symtab[id];
        return slotSlow(id);
    }
    LVar& slotSlow(uint32_t id);
    const LNode* findLocal(uint32_t id, std::span<const Value> subs) const;
    std::optional<Value> get(const Ref& r);
    Value getOrUndef(const Ref& r);
    void set(const Ref& r, const Value& v);
    // SET of a subscripted local where neither the subscripts nor the value have side effects
    // (so their order of evaluation cannot show): the nodes are reached or made while the
    // subscripts are evaluated in place, no Ref. False, with nothing changed, for any other
    // SET or an empty subscript (the general path then raises <SUBSCRIPT>).
    bool setPureLocal(const Expr& target, const Expr& value);
    void setTarget(const Expr& target, const Value& v);  // place() then assign()
    SetPlace place(const Expr& target);
    void assign(const SetPlace& p, const Value& v);
    void kill(const Ref& r);
    int data(const Ref& r);
    std::optional<Value> order(const Ref& r, int dir);
    // $ORDER(e,dirArg) of a local with subscripts without side effects, walking the tree while
    // evaluating them (no Ref, no copies). False, with nothing changed, when 'e' is no such
    // reference or a parent node is missing: the caller then takes the general path.
    bool orderLocal(const Expr& e, const Expr* dirArg, Value& out);
    static std::optional<Value> orderIn(const LNode* parent, const Value& key, int dir);
    std::optional<Ref> query(const Ref& r, int dir);
    std::string refText(const Ref& r) const;
    bool matchPattern(const Pattern& p, std::string_view s);
    Value specialVar(Sv sv);

    // {------ Functions (intrinsics.cpp)
    Value function(const Expr& e);
    // $EXTRACT, $PIECE and $TRANSLATE write their text into 'out' (its buffer reused) once
    // their arguments are evaluated.
    void fnExtract(const Expr& e, Value& out);
    // fnExtract of a run of '_' whose operands are plain but the last: false, with nothing
    // evaluated, for any other.
    [[gnu::noinline]] bool extractOfConcat(const Expr& e, Value& out);
    // $EXTRACT's text as a part of its first argument's text (held in place or in 'tmp').
    std::string_view extractText(const Expr& e, Value& tmp);
    int64_t fnFind(const Expr& e);    // the place after the match, 0 when none
    [[gnu::noinline]] int64_t fnFindOther(const Expr& e);  // fnFind's general path
    int64_t fnLength(const Expr& e);
    [[gnu::noinline]] int64_t fnLengthOther(const Expr& e);  // fnLength's general path
    Value fnOrder(const Expr& e);
    // $ORDER 'e' of a plain local or global reference with pure arguments, its answer written
    // into 'out' (which the arguments may read: it is written last). False, with nothing
    // changed, for any other: the caller then takes fnOrder's general path.
    bool orderInto(const Expr& e, Value& out);
    void fnPiece(const Expr& e, Value& out);
    [[gnu::noinline]] void fnPieceOther(const Expr& e, Value& out);  // fnPiece's general path
    Value fnSelect(const Expr& e);
    // $SELECT's chosen operand: the one after the first true condition (<SELECT> when none).
    const Expr& selectChosen(const Expr& e);
    // $JUSTIFY's text into 'out'; its number (no text made when it cannot be padded).
    void fnJustify(const Expr& e, Value& out);
    Number justifyNumber(const Expr& e);
    void fnTranslate(const Expr& e, Value& out);
    [[gnu::noinline]] void fnTranslateOther(const Expr& e, Value& out);  // fnTranslate's general path
    // Arguments of a function call 'e': present; all of the first 'count' present (else
    // <FUNCTION>); as an integer; without a copy when nothing after it can change it (else in
    // 'tmp'); the first (required) one likewise.
    bool argHas(const Expr& e, size_t i) const
    {
        return i < 32 ? (e.argsGiven >> i) & 1 : i < e.kids.size() && e.kids[i];
    }
    void argNeed(const Expr& e, size_t count) const
    {
        for (size_t i = 0; i < count; ++i)
            if (!argHas(e, i)) [[unlikely]]
                raiseFunction();
    }
    [[noreturn, gnu::noinline]] static void raiseFunction();
    int64_t argInt(const Expr& e, size_t i, int64_t def)
    {
        return argHas(e, i) ? evalNum(*e.kids[i]).toInt() : def;
    }
    const Value& argRef(const Expr& e, size_t i, Value& tmp);
    std::string_view argText(const Expr& e, size_t i, Value& tmp);  // argRef's text, by textRef
    const Value& argFirst(const Expr& e, Value& tmp);
    [[gnu::noinline]] const Value& argCopy(const Expr& e, size_t i, Value& tmp);  // tmp = eval(kids[i])

    // {------ Globals, transactions, routines (globals.cpp)
    // The database of a global reference: %-globals and the source of %-routines
    // (^rOBJ("%...")) live in %SYS, everything else in the current namespace or the one an
    // extended reference names.
    static bool inSysDb(std::string_view gname, const std::string* firstSub)
    {
        if (!gname.empty() && gname[0] == '%')
            return true;
        return gname == "rOBJ" && firstSub && !firstSub->empty() && (*firstSub)[0] == '%';
    }
    Database* dbFor(const Ref& r)
    {
        if (inSysDb(r.gname, r.subs.empty() ? nullptr : &r.subs[0].str()))
            return sysdb;
        if (!r.env.empty())
            return envDatabase(r.env);
        return db;
    }
    Database* envDatabase(const std::string& env);  // <NAMESPACE> (M26) when there is none
    std::unordered_map<std::string, Database*> envCache;
    Txn& txnFor(Database* d, bool write);
    void afterUpdate(Database* d, const std::string& gname);
    // Interval commits outside TSTART: once a write transaction holds kCommitEvery updates the
    // commit is due, and it is made at the next checkpoint() whose frame depth is below every
    // frame that updated since the last commit (updates of the direct-mode line itself do not
    // count: it is no call). So a DO or $$ call that writes several nodes (a store call such as
    // AddFactData^OV51) is never committed half-done, whatever commits a long request makes.
    void intervalCommit();
    bool commitDue = false;
    size_t minUpdateDepth = SIZE_MAX;  // shallowest frame depth that updated since the last commit
    void commitAll();
    // Commits outside TSTART before the job waits (LOCK, READ, HANG): other writers of the
    // database must not wait behind a job that is itself waiting.
    void releaseWriter()
    {
        if (tlevel == 0)
            storageCall([&] { commitAll(); });
    }
    // releaseWriter for a wait that may come in the middle of a call (a send of output):
    // commits only where no DO or $$ call that updated since the last commit is unfinished.
    bool releaseWriterBetweenCalls();
    void abortAll();
    const std::vector<std::string>& subTexts(const Ref& r);
    // The walk's fast path ($ORDER, $GET and the value of a global): for ^name(subs...) with
    // the name given (neither naked nor extended) and subscripts without side effects, puts
    // the subscripts' texts in subScratch (no Ref, no copies of values), sets the naked
    // indicator as makeRef does and answers the reference's database. nullptr, with nothing
    // evaluated, for any other reference: the caller then takes the general path.
    Database* globalTexts(const Expr& e);
    // ^name(subScratch...) as a Ref, for messages.
    Ref scratchRef(const Expr& e) const;
    std::vector<std::string> subScratch;  // subTexts' buffer
    std::string nakedName;                // the naked indicator: last global referenced
    std::string nakedEnv;                 // its environment ("" for the current namespace)
    std::vector<Value> nakedPrefix;       // and its subscripts but the last
    void noteNaked(const Ref& r);         // sets the naked indicator after a reference to 'r'
    std::shared_ptr<const Routine> routine(const std::string& name);
    size_t lineOf(const std::string& rname, const std::string& label, long offset,
                  std::shared_ptr<const Routine>& rtn);
    void setNamespace(const std::string& name);
    void tstart();
    void tcommit();
    void trollback();
    void releaseLocks();

    // {------ Devices (io.cpp)
    void principalWrite(std::string_view bytes);
    void advance(std::string_view bytes);
    void writeOut(std::string_view bytes);
    void writeNewline();
    void writeFormFeed();
    void writeTab(long col);
    std::optional<std::string> readIn(long maxChars, double timeout);
    void open(const std::string& name, const std::string& params, bool rawParams, const Expr* timeout);
    void use(const std::string& name);
    void close(const std::string& name);
};

// Text helpers shared by the implementation files.
std::string quoteM(std::string_view s);              // "ab""c" with doubled quotes
std::string subscriptText(const Value& v);           // 12, "abc" or "a"_$C(1)
std::string zwriteValue(const Value& v);             // quoted with $C() for control bytes
[[noreturn]] void raiseMaxString();
inline void checkLength(size_t n)                   // raises <MAXSTRING> above 32 MiB
{
    if (n > kMaxString) [[unlikely]]
        raiseMaxString();
}
// The first place of 'needle' in 'text' at or after 'from' (npos when none), in time linear in
// their lengths whatever the bytes (std::string::find can take length x length).
size_t findText(std::string_view text, std::string_view needle, size_t from);

}  // namespace mumps
