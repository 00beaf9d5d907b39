// The M compiler: one pass over a line, building the nodes of code.h as each construct is
// recognised. Expressions are strictly left to right (no precedence); command and function
// names are case-insensitive, abbreviated or full. Anything that does not parse raises <SYNTAX>.
#include "mumps/compiler.h"

#include "mumps/errors.h"
#include "mumps/mlist.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_map>

namespace mumps {

// {====== Interned names

namespace {
struct NameTable {
    std::mutex mutex;
    std::unordered_map<std::string, uint32_t> ids;
    std::deque<std::string> names;
};
NameTable& nameTable()
{
    static NameTable t;
    return t;
}
}  // namespace

uint32_t internName(std::string_view name)
{
    NameTable& t = nameTable();
    std::lock_guard lock(t.mutex);
    auto it = t.ids.find(std::string(name));
    if (it != t.ids.end())
        return it->second;
    uint32_t id = uint32_t(t.names.size());
    t.names.emplace_back(name);
    t.ids.emplace(std::string(name), id);
    return id;
}

std::string nameOf(uint32_t id)
{
    NameTable& t = nameTable();
    std::lock_guard lock(t.mutex);
    return id < t.names.size() ? t.names[id] : std::string();
}

// }======

// {====== Expression nodes

namespace {
// Freed nodes of this thread, linked through their first bytes, up to kMaxFree of them. The
// blocks were taken from the global operator new and go back to it beyond that number and
// when the thread ends (a node freed by another thread than the one that made it joins that
// thread's list).
struct FreeNodes {
    static constexpr size_t kMaxFree = 2048;
    void* head = nullptr;
    size_t count = 0;
    bool ended = false;
    ~FreeNodes()
    {
        ended = true;
        while (head) {
            void* next = *static_cast<void**>(head);
            ::operator delete(head, std::align_val_t(alignof(Expr)));
            head = next;
        }
        count = 0;
    }
};
thread_local FreeNodes t_freeNodes;

// Under AddressSanitizer every node goes to and from the global allocator, so that a node
// used after it was freed is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolNodes = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPoolNodes = false;
#else
constexpr bool kPoolNodes = true;
#endif
#else
constexpr bool kPoolNodes = true;
#endif
}  // namespace

// (every block is aligned as Expr asks: to a cache line)
void* Expr::operator new(std::size_t size)
{
    FreeNodes& f = t_freeNodes;
    if (kPoolNodes && size == sizeof(Expr) && f.head) {
        void* p = f.head;
        f.head = *static_cast<void**>(p);
        --f.count;
        return p;
    }
    return ::operator new(size, std::align_val_t(alignof(Expr)));
}

void Expr::operator delete(void* p, std::size_t size) noexcept
{
    FreeNodes& f = t_freeNodes;
    if (kPoolNodes && size == sizeof(Expr) && !f.ended && f.count < FreeNodes::kMaxFree) {
        *static_cast<void**>(p) = f.head;
        f.head = p;
        ++f.count;
        return;
    }
    ::operator delete(p, std::align_val_t(alignof(Expr)));
}

// }======

// {====== Stack guard

namespace {
// The calling thread's stack: [base, top) and the lowest address checkStack() accepts. Looked
// up once per thread: for the main thread glibc's pthread_getattr_np reads /proc/self/maps
// (and asks for the stack limit), which costs more the more the process has mapped.
struct StackBounds {
    uintptr_t base = 0, top = 0, low = 0;
};
thread_local StackBounds t_stack;

// The bounds of the calling thread's stack; when they cannot be found, the whole address space
// with no guard (so that the failed lookup is not repeated on every call).
StackBounds lookUpStack()
{
    StackBounds unknown{0, UINTPTR_MAX, 0};
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return unknown;
    void* addr = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return unknown;
    StackBounds b;
    size_t margin = std::min<size_t>(size / 4, 512 * 1024);
    b.base = uintptr_t(addr);
    b.top = b.base + size;
    b.low = b.base + margin;
    return b;
}
}  // namespace

uintptr_t noteStackBase()
{
    // A call running on another stack than the one recorded (a coroutine, a signal stack) looks
    // its bounds up again.
    char probe;
    uintptr_t here = uintptr_t(&probe);
    if (here < t_stack.base || here >= t_stack.top)
        t_stack = lookUpStack();
    return t_stack.low;
}

void checkStack()
{
    if (!t_stack.low)
        noteStackBase();
    char probe;
    if (uintptr_t(&probe) < t_stack.low)
        raise("STACK");
}

// }======

namespace {

struct NameEntry {
    std::string_view full;  // (views: their sizes are compared before their bytes)
    std::string_view abbr;
    int id;
};

// ORDER Fn
constexpr NameEntry kFunctions[] = {
    {"ASCII", "A", int(Fn::Ascii)}, {"CHAR", "C", int(Fn::Char)}, {"DATA", "D", int(Fn::Data)},
    {"EXTRACT", "E", int(Fn::Extract)}, {"FIND", "F", int(Fn::Find)},
    {"FNUMBER", "FN", int(Fn::FNumber)}, {"GET", "G", int(Fn::Get)},
    {"INCREMENT", "I", int(Fn::Increment)}, {"JUSTIFY", "J", int(Fn::Justify)},
    {"LENGTH", "L", int(Fn::Length)}, {"NAME", "NA", int(Fn::Name)}, {"ORDER", "O", int(Fn::Order)},
    {"PIECE", "P", int(Fn::Piece)}, {"QUERY", "Q", int(Fn::Query)},
    {"QLENGTH", "QL", int(Fn::QLength)}, {"QSUBSCRIPT", "QS", int(Fn::QSubscript)},
    {"RANDOM", "R", int(Fn::Random)}, {"REVERSE", "RE", int(Fn::Reverse)},
    {"SELECT", "S", int(Fn::Select)}, {"TEXT", "T", int(Fn::Text)},
    {"TRANSLATE", "TR", int(Fn::Translate)}, {"ZDATE", "ZD", int(Fn::ZDate)},
    {"ZDATEH", "ZDH", int(Fn::ZDateH)}, {"LISTBUILD", "LB", int(Fn::ListBuild)},
    {"LIST", "LI", int(Fn::List)}, {"LISTGET", "LG", int(Fn::ListGet)},
    {"LISTLENGTH", "LL", int(Fn::ListLength)}, {"LISTDATA", "LD", int(Fn::ListData)},
    {"LISTFIND", "LF", int(Fn::ListFind)}, {"LISTSAME", "LS", int(Fn::ListSame)},
    {"LISTTOSTRING", "LTS", int(Fn::ListToString)}, {"LISTFROMSTRING", "LFS", int(Fn::ListFromString)},
    {"ZCONVERT", "ZCVT", int(Fn::ZConvert)}, {"ZDATETIME", "ZDT", int(Fn::ZDateTime)},
    {"STACK", "ST", int(Fn::Stack)}, {"ZTIME", "ZT", int(Fn::ZTime)}, {"ZSTRIP", "ZSTRIP", int(Fn::ZStrip)},
};
static_assert(sizeof(kFunctions) / sizeof(kFunctions[0]) == size_t(Fn::Count_), "ORDER Fn");

// ORDER Sv
constexpr NameEntry kSpecials[] = {
    {"HOROLOG", "H", int(Sv::Horolog)}, {"TEST", "T", int(Sv::Test)}, {"JOB", "J", int(Sv::Job)},
    {"IO", "I", int(Sv::IO)}, {"X", "X", int(Sv::X)}, {"Y", "Y", int(Sv::Y)},
    {"ZNSPACE", "ZNSPACE", int(Sv::ZNspace)}, {"ECODE", "EC", int(Sv::ECode)},
    {"ETRAP", "ET", int(Sv::ETrap)}, {"STACK", "ST", int(Sv::Stack)}, {"QUIT", "Q", int(Sv::Quit)},
    {"TLEVEL", "TL", int(Sv::TLevel)}, {"ZHOROLOG", "ZH", int(Sv::ZHorolog)},
    {"ZTIMESTAMP", "ZTS", int(Sv::ZTimestamp)}, {"ZVERSION", "ZV", int(Sv::ZVersion)},
    {"ZERROR", "ZE", int(Sv::ZError)}, {"PRINCIPAL", "P", int(Sv::Principal)},
    {"STORAGE", "S", int(Sv::Storage)}, {"ZEOF", "ZEOF", int(Sv::ZEof)},
    {"DEVICE", "D", int(Sv::Device)}, {"SYSTEM", "SY", int(Sv::System)},
    {"ESTACK", "ES", int(Sv::EStack)},
};
static_assert(sizeof(kSpecials) / sizeof(kSpecials[0]) == size_t(Sv::Count_), "ORDER Sv");

constexpr NameEntry kCommands[] = {
    {"BREAK", "B", int(Cm::Break)}, {"CLOSE", "C", int(Cm::Close)}, {"DO", "D", int(Cm::Do)},
    {"ELSE", "E", int(Cm::Else)}, {"FOR", "F", int(Cm::For)}, {"GOTO", "G", int(Cm::Goto)},
    {"HALT", "H", int(Cm::Halt)}, {"HANG", "H", int(Cm::Hang)}, {"IF", "I", int(Cm::If)},
    {"JOB", "J", int(Cm::Job)}, {"KILL", "K", int(Cm::Kill)}, {"LOCK", "L", int(Cm::Lock)},
    {"MERGE", "M", int(Cm::Merge)}, {"NEW", "N", int(Cm::New)}, {"OPEN", "O", int(Cm::Open)},
    {"QUIT", "Q", int(Cm::Quit)}, {"READ", "R", int(Cm::Read)}, {"SET", "S", int(Cm::Set)},
    {"TCOMMIT", "TC", int(Cm::TCommit)}, {"TROLLBACK", "TRO", int(Cm::TRollback)},
    {"TSTART", "TS", int(Cm::TStart)}, {"USE", "U", int(Cm::Use)}, {"VIEW", "V", int(Cm::View)},
    {"WRITE", "W", int(Cm::Write)}, {"XECUTE", "X", int(Cm::Xecute)},
    {"ZNSPACE", "ZN", int(Cm::ZNspace)}, {"ZWRITE", "ZW", int(Cm::ZWrite)},
    {"ZKILL", "ZK", int(Cm::ZKill)}, {"ZTRAP", "ZTRAP", int(Cm::ZTrap)}, {"ZHALT", "ZHALT", int(Cm::ZHalt)},
};

// For each letter A-Z, the places in a name table of the entries whose full name or
// abbreviation starts with it, as a bit set: a lookup tries only those, in table order (the
// first match wins, as HALT before HANG for "H").
struct LetterIndex {
    uint64_t places[26] = {};
    template <size_t N>
    constexpr explicit LetterIndex(const NameEntry (&table)[N])
    {
        static_assert(N <= 64, "a name table has at most 64 entries");
        for (size_t i = 0; i < N; ++i)
            for (std::string_view s : {table[i].full, table[i].abbr})
                if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z')
                    places[s[0] - 'A'] |= uint64_t(1) << i;
    }
};
constexpr LetterIndex kFunctionLetters(kFunctions), kSpecialLetters(kSpecials), kCommandLetters(kCommands);

// The id of the entry named 'upper' (upper case, full or abbreviated), or -1.
template <size_t N>
int lookup(const NameEntry (&table)[N], const LetterIndex& index, std::string_view upper)
{
    if (upper.empty() || upper[0] < 'A' || upper[0] > 'Z')
        return -1;
    for (uint64_t b = index.places[upper[0] - 'A']; b; b &= b - 1) {
        const NameEntry& e = table[std::countr_zero(b)];
        if (upper == e.full || upper == e.abbr)
            return e.id;
    }
    return -1;
}

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
bool allDigits(std::string_view s)
{
    for (char c : s)
        if (!isDigit(c))
            return false;
    return true;
}

std::string upper(std::string_view s)
{
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return u;
}

// Binary operators in one run of an expression: each adds a tree level, and evaluating or
// freeing a tree recurses once per level.
constexpr int kMaxOperators = 5000;

class Parser {
public:
    explicit Parser(std::string_view s) : m_s(s) {}

    std::string_view m_s;
    size_t m_p = 0;

    bool atEnd() const { return m_p >= m_s.size(); }
    char c() const { return m_p < m_s.size() ? m_s[m_p] : '\0'; }
    char peek(size_t k = 1) const { return m_p + k < m_s.size() ? m_s[m_p + k] : '\0'; }
    [[noreturn]] void fail() { raise("SYNTAX"); }
    void expect(char ch)
    {
        if (atEnd() || c() != ch)
            fail();
        ++m_p;
    }
    // True at the end of an argument: end of line, ',' or ' '.
    bool argEnd() const { return atEnd() || c() == ' ' || c() == ','; }

    std::string_view name()
    {
        size_t b = m_p;
        if (c() == '%' || isAlpha(c()))
            ++m_p;
        else
            fail();
        while (!atEnd() && isAlnum(c()))
            ++m_p;
        return m_s.substr(b, m_p - b);
    }

    // {------ Expressions

    // An expression; its pure numeric subtrees get their flat programs.
    ExprP expr()
    {
        ExprP e = exprRun();
        giveFlatPrograms(*e);
        return e;
    }

    ExprP exprRun()
    {
        checkStack();
        ExprP lhs = atom();
        int nOps = 0;  // operators in this run: the tree grows one level deeper with each
        for (;;) {
            if (atEnd())
                break;
            size_t save = m_p;
            bool neg = false;
            char ch = c();
            if (ch == '\'') {
                char n = peek();
                if (n == '=' || n == '<' || n == '>' || n == '[' || n == ']' || n == '?' || n == '&' || n == '!') {
                    neg = true;
                    ++m_p;
                    ch = c();
                } else {
                    break;
                }
            }
            Op op;
            bool pattern = false;
            switch (ch) {
            case '_': op = Op::Cat; break;
            case '+': op = Op::Add; break;
            case '-': op = Op::Sub; break;
            case '*':
                if (peek() == '*') {
                    ++m_p;
                    op = Op::Pow;
                } else {
                    op = Op::Mul;
                }
                break;
            case '/': op = Op::Div; break;
            case '\\': op = Op::IntDiv; break;
            case '#': op = Op::Mod; break;
            case '=': op = Op::Eq; break;
            case '<':
                op = Op::Lt;
                if (peek() == '=') {  // a<=b is a'>b
                    ++m_p;
                    op = Op::Gt;
                    neg = !neg;
                }
                break;
            case '>':
                op = Op::Gt;
                if (peek() == '=') {
                    ++m_p;
                    op = Op::Lt;
                    neg = !neg;
                }
                break;
            case '[': op = Op::Contains; break;
            case ']':
                if (peek() == ']') {
                    ++m_p;
                    op = Op::SortsAfter;
                } else {
                    op = Op::Follows;
                }
                break;
            case '&': op = Op::And; break;
            case '!': op = Op::Or; break;
            case '?': pattern = true; op = Op::Eq; break;
            default:
                m_p = save;
                return lhs;
            }
            ++m_p;
            if (neg && op <= Op::Cat && !pattern)
                fail();
            if (op != Op::Cat && ++nOps > kMaxOperators)
                raise("SYNTAX", "more than " + std::to_string(kMaxOperators) + " operators in one expression (the limit)");
            if (pattern) {
                auto e = std::make_unique<Expr>();
                e->kind = Ex::Pattern;
                e->neg = neg;
                e->numeric = true;
                e->kids.push_back(std::move(lhs));
                if (c() == '@') {
                    ++m_p;
                    e->kids.push_back(atom());
                } else {
                    e->pat = std::make_unique<Pattern>(patternSeq(false));
                }
                lhs = std::move(e);
                continue;
            }
            ExprP rhs = atom();
            if (op == Op::Cat) {
                if (lhs->kind != Ex::Concat) {
                    auto e = std::make_unique<Expr>();
                    e->kind = Ex::Concat;
                    e->kids.push_back(textOperand(std::move(lhs)));
                    lhs = std::move(e);
                }
                lhs->kids.push_back(textOperand(std::move(rhs)));
                lhs->pure = allPure(lhs->kids);
                continue;
            }
            auto e = std::make_unique<Expr>();
            e->kind = Ex::Binary;
            e->op = uint8_t(op);
            e->neg = neg;
            e->nk = binaryNk(op, *lhs, *rhs);
            e->kids.push_back(std::move(lhs));
            e->kids.push_back(std::move(rhs));
            e->pure = allPure(e->kids);
            e->numeric = true;
            e->flatOk = flatRuns(*e);
            lhs = std::move(e);
        }
        return lhs;
    }

    // The case evalNum takes for 'lhs op rhs'.
    static Nk binaryNk(Op op, const Expr& lhs, const Expr& rhs)
    {
        switch (op) {
        case Op::Add: return Nk::Add;
        case Op::Sub: return Nk::Sub;
        case Op::Mul: return Nk::Mul;
        case Op::Div: return Nk::Div;
        case Op::IntDiv: return Nk::IntDiv;
        case Op::Mod: return Nk::Mod;
        case Op::Lt: return Nk::Lt;
        case Op::Gt: return Nk::Gt;
        case Op::And: return Nk::And;
        case Op::Or: return Nk::Or;
        case Op::Eq:
            if (lhs.numeric && rhs.numeric)
                return Nk::Eq;
            if (rhs.kind != Ex::Lit || rhs.numeric)
                return Nk::General;
            if (rhs.lit.str().size() == 1 && lhs.kind == Ex::Func && Fn(lhs.id) == Fn::Extract &&
                lhs.kids.size() == 2 && lhs.argsGiven == 3 && lhs.tailPure)
                return Nk::EqByte;
            return Nk::EqText;
        default: return Nk::General;
        }
    }
    static Nk unaryNk(char op) { return op == '-' ? Nk::Neg : op == '\'' ? Nk::Not : Nk::General; }

    ExprP literal(Value v)
    {
        auto e = std::make_unique<Expr>();
        e->kind = Ex::Lit;
        e->lit = std::move(v);
        e->pure = true;
        e->numeric = e->lit.isPureNumber();
        e->lit.settle();  // the line is shared: reading the literal must not write it
        return e;
    }

    // An operand of '_' is read only as text: a number literal there becomes the literal of
    // its text, read inline (a number literal keeps its text outside its flags, so that its
    // copies stay plain numbers, and reading that text takes a call).
    ExprP textOperand(ExprP k)
    {
        if (k->kind == Ex::Lit && k->numeric)
            return literal(Value(k->lit.str()));
        return k;
    }

    // True when 'e' reads local 'id' anywhere (or may, through indirection).
    static bool mentions(const Expr& e, uint32_t id)
    {
        if ((e.kind == Ex::Local && e.id == id) || e.kind == Ex::NameInd || e.env || e.entry ||
            (e.kind == Ex::Pattern && !e.pat))
            return true;
        for (const auto& k : e.kids)
            if (k && mentions(*k, id))
                return true;
        return false;
    }

    // SET x=a_..._x_..._b: one unsubscripted local target, the value a run of '_' with that
    // local as exactly one operand, every other operand without side effects and not reading
    // it. Sets a.appendInPlace and a.selfAt, the place of x among the operands.
    static void appendsInPlace(Arg& a)
    {
        if (a.targets.size() != 1 || !a.value || a.value->kind != Ex::Concat)
            return;
        const Expr& t = *a.targets[0];
        if (t.kind != Ex::Local || !t.kids.empty())
            return;
        const auto& ks = a.value->kids;
        size_t self = ks.size();
        for (size_t i = 0; i < ks.size(); ++i) {
            const Expr& k = *ks[i];
            if (k.kind == Ex::Local && k.kids.empty() && k.id == t.id && self == ks.size())
                self = i;
            else if (!k.pure || mentions(k, t.id))
                return;
        }
        if (self == ks.size())
            return;
        a.appendInPlace = true;
        a.selfAt = uint32_t(self);
    }

    // Functions that only compute from their arguments: no local, global, naked indicator or
    // device changes, so a call of one on pure arguments is pure.
    static bool readsOnly(Fn f)
    {
        switch (f) {
        case Fn::Ascii: case Fn::Char: case Fn::Extract: case Fn::Find: case Fn::FNumber:
        case Fn::Justify: case Fn::Length: case Fn::Piece: case Fn::Reverse: case Fn::Translate:
        case Fn::ListBuild: case Fn::List: case Fn::ListGet: case Fn::ListLength:
        case Fn::ListData: case Fn::ListFind: case Fn::ZStrip: case Fn::ZConvert:
            return true;
        default:
            return false;
        }
    }

    // {------ Flat programs (code.h, FlatNum)

    static bool intLiteral(const Expr& k, int64_t& v)
    {
        try {
            return numdetail::asInt(k.lit.num(), v);
        } catch (const ErrorM&) {
            return false;  // out of range: it raises when it runs
        }
    }
    static bool plainLocal(const Expr& k) { return k.kind == Ex::Local && k.kids.empty(); }

    // Whether a flat program can take 'k' as an operand: an operator node it runs whole, an
    // integer literal, a plain local, or a pure function or subscripted local (run as a tree).
    static bool flatOperand(const Expr& k)
    {
        int64_t v;
        switch (k.kind) {
        case Ex::Lit: return intLiteral(k, v);
        case Ex::Local:
        case Ex::Func: return k.pure;
        case Ex::Binary:
        case Ex::Unary: return k.flatOk;
        default: return false;
        }
    }

    // Whether a flat program can run the operator node 'e' whole: '+', '-', '*', '\', '#', '<',
    // '>', '&', '!', '=' of numbers or of a plain local and a number (the local's text then
    // has to be canonical), unary '-' and '\'', over operands it can take.
    static bool flatRuns(const Expr& e)
    {
        if (e.kind == Ex::Unary)
            return (e.nk == Nk::Neg || e.nk == Nk::Not) && flatOperand(*e.kids[0]);
        const Expr& a = *e.kids[0];
        const Expr& b = *e.kids[1];
        switch (e.nk) {
        case Nk::Add: case Nk::Sub: case Nk::Mul: case Nk::IntDiv: case Nk::Mod:
        case Nk::Lt: case Nk::Gt: case Nk::And: case Nk::Or: case Nk::Eq:
            return flatOperand(a) && flatOperand(b);
        case Nk::General:
            return Op(e.op) == Op::Eq && ((plainLocal(a) && b.numeric && b.pure && flatOperand(b)) ||
                                          (a.numeric && flatOperand(a) && plainLocal(b)));
        default:
            return false;
        }
    }

    // Gives the largest subtrees of 'e' that a flat program runs whole (and that have two
    // operators at least: one is as fast as a tree) their programs.
    static void giveFlatPrograms(Expr& e)
    {
        if (e.flatDone || (e.kind != Ex::Binary && e.kind != Ex::Unary))
            return;
        e.flatDone = true;
        if (e.flatOk) {
            FlatBuilder b;
            if (std::unique_ptr<FlatNum> p = b.build(e)) {
                e.flat = std::move(p);
                e.nk = Nk::Flat;
                return;
            }
        }
        for (auto& k : e.kids)
            giveFlatPrograms(*k);
    }

    // Each operation on two slots has its form with a constant at the same distance.
    static_assert(uint8_t(FlatCode::EqK) - uint8_t(FlatCode::Eq) == uint8_t(FlatCode::AddK) &&
                  uint8_t(FlatCode::SubK) - uint8_t(FlatCode::Sub) == uint8_t(FlatCode::AddK));
    class FlatBuilder {
    public:
        std::unique_ptr<FlatNum> build(const Expr& e)
        {
            node(e);
            // One operator is as fast as a tree, except '=' of a local and a number (the tree
            // takes it through the relation's general path).
            if (m_over || (m_arith < 2 && e.nk != Nk::General) ||
                m_loads.size() + m_ops.size() > FlatNum::kMaxSlots ||
                m_others.size() > 255)
                return nullptr;
            auto p = std::make_unique<FlatNum>();
            p->treeNk = e.nk;
            p->loads = std::move(m_loads);
            p->others = std::move(m_others);
            const size_t opsAt = p->loads.size();
            auto slot = [&](Ref r) { return uint8_t(r.tag == Tag::Load ? r.i : opsAt + r.i); };
            for (const PendingOp& o : m_ops) {
                FlatOp f{o.code, o.neg, 0, 0, o.k};
                if (o.code == FlatCode::Eval)
                    f.a = uint8_t(o.a.i);
                else if (o.code != FlatCode::Const)
                    f.a = slot(o.a);
                if (o.code <= FlatCode::Or)
                    f.b = slot(o.b);
                p->ops.push_back(f);
            }
            p->ops.push_back(FlatOp{FlatCode::End, false, 0, 0, 0});
            return p;
        }

    private:
        enum class Tag : uint8_t { Lit, Load, Op };
        struct Ref {
            Tag tag = Tag::Lit;
            uint32_t i = 0;
            int64_t v = 0;  // Lit: the value
        };
        struct PendingOp {
            FlatCode code;
            bool neg;
            Ref a, b;
            int64_t k;
        };
        std::vector<FlatLoad> m_loads;
        std::vector<PendingOp> m_ops;
        std::vector<const Expr*> m_others;
        int m_arith = 0;
        bool m_over = false;

        Ref add(FlatCode code, bool neg, Ref a, Ref b, int64_t k = 0)
        {
            m_ops.push_back(PendingOp{code, neg, a, b, k});
            m_over |= m_ops.size() > FlatNum::kMaxSlots;
            return Ref{Tag::Op, uint32_t(m_ops.size() - 1), 0};
        }
        // 'r' in a slot: a literal becomes a Const operation.
        Ref inSlot(Ref r) { return r.tag == Tag::Lit ? add(FlatCode::Const, false, Ref{}, Ref{}, r.v) : r; }
        Ref operand(const Expr& k, bool canonical)
        {
            if (k.kind == Ex::Lit) {
                Ref r;
                intLiteral(k, r.v);
                return r;
            }
            if (plainLocal(k)) {
                for (size_t i = 0; i < m_loads.size(); ++i)
                    if (m_loads[i].id == k.id && m_loads[i].canonical == canonical)
                        return Ref{Tag::Load, uint32_t(i), 0};
                m_loads.push_back(FlatLoad{k.id, canonical});
                return Ref{Tag::Load, uint32_t(m_loads.size() - 1), 0};
            }
            if ((k.kind == Ex::Binary || k.kind == Ex::Unary) && k.flatOk)
                return node(k);
            m_others.push_back(&k);
            return add(FlatCode::Eval, false, Ref{Tag::Lit, uint32_t(m_others.size() - 1), 0}, Ref{});
        }
        Ref node(const Expr& e)
        {
            if (m_over)
                return Ref{Tag::Op, 0, 0};
            ++m_arith;
            const Nk nk = e.nk == Nk::Flat ? e.flat->treeNk : e.nk;
            if (e.kind == Ex::Unary) {
                const Ref a = inSlot(operand(*e.kids[0], false));
                return add(nk == Nk::Neg ? FlatCode::Neg : FlatCode::Not, false, a, Ref{});
            }
            const bool eqLocal = nk == Nk::General;  // '=' of a plain local and a number
            Ref a = operand(*e.kids[0], eqLocal && plainLocal(*e.kids[0]));
            Ref b = operand(*e.kids[1], eqLocal && plainLocal(*e.kids[1]));
            FlatCode code = FlatCode::Eq;
            switch (nk) {
            case Nk::Add: code = FlatCode::Add; break;
            case Nk::Sub: code = FlatCode::Sub; break;
            case Nk::Mul: code = FlatCode::Mul; break;
            case Nk::IntDiv: code = FlatCode::IntDiv; break;
            case Nk::Mod: code = FlatCode::Mod; break;
            case Nk::Lt: code = FlatCode::Lt; break;
            case Nk::Gt: code = FlatCode::Gt; break;
            case Nk::And: code = FlatCode::And; break;
            case Nk::Or: code = FlatCode::Or; break;
            default: break;
            }
            // A literal operand is the operation's constant (both operands are pure, so which
            // is read first does not matter).
            if (code < FlatCode::And && (a.tag == Tag::Lit) != (b.tag == Tag::Lit)) {
                if (b.tag == Tag::Lit)
                    return add(FlatCode(uint8_t(code) + uint8_t(FlatCode::AddK)), e.neg, a, Ref{}, b.v);
                switch (code) {
                case FlatCode::Add: case FlatCode::Mul: case FlatCode::Eq:
                    return add(FlatCode(uint8_t(code) + uint8_t(FlatCode::AddK)), e.neg, b, Ref{}, a.v);
                case FlatCode::Lt: return add(FlatCode::GtK, e.neg, b, Ref{}, a.v);
                case FlatCode::Gt: return add(FlatCode::LtK, e.neg, b, Ref{}, a.v);
                case FlatCode::Sub: return add(FlatCode::KSub, false, b, Ref{}, a.v);
                default: break;
                }
            }
            a = inSlot(a);
            b = inSlot(b);
            return add(code, e.neg, a, b);
        }
    };

    static bool allPure(const std::vector<ExprP>& kids, size_t from = 0)
    {
        for (size_t i = from; i < kids.size(); ++i)
            if (kids[i] && !kids[i]->pure)
                return false;
        return true;
    }

    std::string stringLiteral()
    {
        expect('"');
        std::string out;
        for (;;) {
            if (atEnd())
                fail();
            size_t q = m_s.find('"', m_p);
            if (q == std::string_view::npos)
                fail();
            out.append(m_s.substr(m_p, q - m_p));
            m_p = q + 1;
            if (c() == '"') {
                out += '"';
                ++m_p;
                continue;
            }
            return out;
        }
    }

    // The text of the number literal at the current place (digits, a point, an exponent),
    // passed over.
    std::string_view numberText()
    {
        size_t b = m_p;
        while (isDigit(c()))
            ++m_p;
        if (c() == '.') {
            ++m_p;
            while (isDigit(c()))
                ++m_p;
        }
        if (c() == 'E' && (isDigit(peek()) || ((peek() == '-' || peek() == '+') && isDigit(peek(2))))) {
            m_p += 2;
            while (isDigit(c()))
                ++m_p;
        }
        return m_s.substr(b, m_p - b);
    }

    ExprP numberLiteral()
    {
        std::string_view text = numberText();
        try {
            return literal(Value(Number::parse(text)));
        } catch (const ErrorM&) {
            // Out of range: the error belongs to the run, not to the parse (+"1E400").
            return unaryPlus(literal(Value(std::string(text))));
        }
    }

    ExprP unaryPlus(ExprP k)
    {
        auto e = std::make_unique<Expr>();
        e->kind = Ex::Unary;
        e->op = uint8_t('+');
        e->pure = k->pure;
        e->numeric = true;
        e->kids.push_back(std::move(k));
        return e;
    }

    std::vector<ExprP> subscripts()
    {
        std::vector<ExprP> subs;
        expect('(');
        for (;;) {
            subs.push_back(expr());
            if (c() == ',') {
                ++m_p;
                continue;
            }
            expect(')');
            return subs;
        }
    }

    ExprP atom()
    {
        checkStack();
        if (atEnd())
            fail();
        char ch = c();
        if (ch == '"')
            return literal(Value(stringLiteral()));
        if (isDigit(ch) || (ch == '.' && isDigit(peek())))
            return numberLiteral();
        if (ch == '\'' || ch == '-' || ch == '+') {
            ++m_p;
            ExprP k = atom();
            if (k->kind == Ex::Lit && ch != '\'') {
                // Folded here unless the conversion fails: then it fails when it runs.
                try {
                    Number n = k->lit.num();
                    return literal(Value(ch == '-' ? numNeg(n) : n));
                } catch (const ErrorM&) {
                }
            }
            auto e = std::make_unique<Expr>();
            e->kind = Ex::Unary;
            e->op = uint8_t(ch);
            e->nk = unaryNk(ch);
            e->pure = k->pure;
            e->numeric = true;
            e->kids.push_back(std::move(k));
            e->flatOk = flatRuns(*e);
            return e;
        }
        if (ch == '(') {
            ++m_p;
            ExprP e = expr();
            expect(')');
            return e;
        }
        if (ch == '$') {
            if (peek() == '$') {
                m_p += 2;
                auto e = std::make_unique<Expr>();
                e->kind = Ex::Extrinsic;
                e->entry = entryRef(true);
                if (c() == '(') {
                    e->hasParens = true;
                    e->actuals = actualList();
                }
                return e;
            }
            ++m_p;
            size_t b = m_p;
            while (isAlpha(c()))
                ++m_p;
            std::string nm = upper(m_s.substr(b, m_p - b));
            if (nm.empty())
                fail();
            if (c() == '(')
                return function(nm);
            int id = lookup(kSpecials, kSpecialLetters, nm);
            if (id < 0) {
                if (nm == "ZNS")
                    id = int(Sv::ZNspace);
                else
                    fail();
            }
            auto e = std::make_unique<Expr>();
            e->kind = Ex::Special;
            e->id = uint32_t(id);
            e->pure = true;
            return e;
        }
        if (ch == '^') {
            ++m_p;
            auto e = std::make_unique<Expr>();
            e->kind = Ex::Global;
            if (c() == '(') {  // naked reference: the name is the last global referenced
                e->kids = subscripts();
                return e;
            }
            if (c() == '|') {  // extended reference ^|env|name
                ++m_p;
                e->env = expr();
                expect('|');
            } else if (c() == '[') {  // the older ^[env]name: ']' would read as an operator
                ++m_p;
                e->env = atom();
                expect(']');
            }
            e->name = std::string(name());
            if (c() == '(')
                e->kids = subscripts();
            return e;
        }
        if (ch == '@') {
            ++m_p;
            auto e = std::make_unique<Expr>();
            e->kind = Ex::NameInd;
            e->kids.push_back(atom());
            if (c() == '@' && peek() == '(') {
                ++m_p;
                e->flag = true;
                for (auto& s : subscripts())
                    e->kids.push_back(std::move(s));
            }
            return e;
        }
        if (ch == '%' || isAlpha(ch)) {
            auto e = std::make_unique<Expr>();
            e->kind = Ex::Local;
            e->id = internName(name());
            if (c() == '(')
                e->kids = subscripts();
            e->pure = allPure(e->kids);
            return e;
        }
        fail();
    }

    ExprP function(const std::string& nm)
    {
        int id = lookup(kFunctions, kFunctionLetters, nm);
        if (id < 0)
            fail();
        // $LB of plain literals becomes one literal node, with no function node on the way
        if (Fn(id) == Fn::ListBuild && c() == '(' && peek() != ')') {
            ++m_p;
            if (ExprP list = literalList())
                return list;
            --m_p;
        }
        auto e = std::make_unique<Expr>();
        e->kind = Ex::Func;
        e->id = uint32_t(id);
        expect('(');
        if (Fn(id) == Fn::Text) {
            if (c() == '+' || isAlnum(c()) || c() == '%' || c() == '@' || c() == '^') {
                e->entry = entryRef(true, true);  // $T(+n) and $T(+0) name the current routine
            }
            expect(')');
            return e;
        }
        if (Fn(id) == Fn::Select) {
            for (;;) {
                e->kids.push_back(expr());
                expect(':');
                e->kids.push_back(expr());
                if (c() == ',') {
                    ++m_p;
                    continue;
                }
                expect(')');
                e->pure = allPure(e->kids);
                return e;
            }
        }
        if (c() == ')') {
            ++m_p;
            return e;
        }
        for (;;) {
            if (c() == ',' || c() == ')')
                e->kids.push_back(nullptr);  // omitted argument ($LB(1,,3))
            else
                e->kids.push_back(expr());
            if (c() == ',') {
                ++m_p;
                continue;
            }
            expect(')');
            e->tailPure = allPure(e->kids, 1);
            e->pure = readsOnly(Fn(id)) && allPure(e->kids);
            e->pureFrom = uint32_t(e->kids.size());
            while (e->pureFrom > 0 && (!e->kids[e->pureFrom - 1] || e->kids[e->pureFrom - 1]->pure))
                --e->pureFrom;
            e->numeric = Fn(id) == Fn::Length || Fn(id) == Fn::Find;
            e->nk = Fn(id) == Fn::Length ? Nk::Length : Fn(id) == Fn::Find ? Nk::Find : Nk::General;
            for (size_t i = 0; i < e->kids.size() && i < 32; ++i)
                e->argsGiven |= uint32_t(e->kids[i] != nullptr) << i;
            if (Fn(id) == Fn::Translate && e->kids.size() >= 2 && e->kids.size() <= 3 && e->kids[0] &&
                e->kids[1] && e->kids[1]->kind == Ex::Lit &&
                (e->kids.size() == 2 || (e->kids[2] && e->kids[2]->kind == Ex::Lit)))
                e->tr = std::make_unique<const TrTable>(e->kids[1]->lit.str(),
                                                        e->kids.size() == 3 ? e->kids[2]->lit.str() : "");
            if (Fn(id) == Fn::ListBuild)
                return foldList(std::move(e));
            return e;
        }
    }

    // $LB of literals (and omitted arguments) becomes the literal list it builds, as the
    // interpreter would build it: load requests pass their values so, many to a line.
    ExprP foldList(ExprP e)
    {
        std::string out;
        for (const ExprP& k : e->kids) {
            if (k && k->kind != Ex::Lit)
                return e;
            if (k)
                listAppend(out, k->lit);
            else
                listAppendEmpty(out);
            if (out.size() > kFoldedListMax)
                return e;  // a long list is built when it runs, where its length is checked
        }
        return literal(Value(std::move(out)));
    }
    static constexpr size_t kFoldedListMax = size_t(1) << 16;

    // The arguments of a $LB that are all plain literals (strings, unsigned numbers, omitted),
    // read straight into the list they build, with no expression nodes on the way (a load
    // request holds hundreds of them). Null, with nothing read, when any argument is anything
    // else: the caller then parses them as expressions (and foldList may still fold them).
    ExprP literalList()
    {
        const size_t start = m_p;
        auto giveUp = [&] {
            m_p = start;
            return ExprP();
        };
        // (built in the parser's buffer and copied out at its size: a short list then needs
        // no allocation of its own)
        std::string& out = m_list;
        out.clear();
        for (;;) {
            const char ch = c();
            if (ch == ',' || ch == ')') {
                listAppendEmpty(out);
            } else if (ch == '"') {
                const size_t close = m_s.find('"', m_p + 1);
                if (close != std::string_view::npos && (close + 1 >= m_s.size() || m_s[close + 1] != '"')) {
                    // no doubled quote inside: the text is the literal's own bytes
                    listAppendText(out, m_s.substr(m_p + 1, close - m_p - 1));
                    m_p = close + 1;
                } else {
                    listAppend(out, Value(stringLiteral()));
                }
            } else if (isDigit(ch) || (ch == '.' && isDigit(peek()))) {
                const std::string_view text = numberText();
                if (text.size() <= 18 && allDigits(text)) {
                    // an integer of at most 18 digits: exact in an int64_t, as Number holds it
                    int64_t v = 0;
                    for (char d : text)
                        v = v * 10 + (d - '0');
                    listAppendInt(out, v);
                } else if (const size_t dot = text.find('.'); dot != std::string_view::npos && dot <= 10 &&
                           text.size() - dot - 1 >= 1 && text.size() - dot - 1 <= 8 &&
                           allDigits(text.substr(dot + 1))) {
                    // digits.digits, at most 10 before the point and 8 after: the value times
                    // 10^8 is an integer below 10^18, written as listAppend writes the number
                    int64_t units = 0;
                    for (size_t i = 0; i < dot; ++i)
                        units = units * 10 + (text[i] - '0');
                    const int64_t whole = units;
                    for (size_t i = dot + 1; i < dot + 9; ++i)
                        units = units * 10 + (i < text.size() ? text[i] - '0' : 0);
                    if (units == whole * 100000000)
                        listAppendInt(out, whole);  // no fraction: an integer ("1.0", "0.00")
                    else
                        listAppendScaled(out, units);
                } else {
                    try {
                        listAppend(out, Value(Number::parse(text)));
                    } catch (const ErrorM&) {
                        return giveUp();  // out of range: numberLiteral leaves it to the run
                    }
                }
            } else {
                return giveUp();
            }
            if (out.size() > kFoldedListMax)
                return giveUp();
            if (c() == ',') {
                ++m_p;
                continue;
            }
            if (c() != ')')
                return giveUp();  // the literal starts an expression ($LB(1+x))
            ++m_p;
            return literal(Value(std::string_view(out)));
        }
    }
    std::string m_list;

    // [label | @atom] [+offset] [^routine | ^@atom]; the offset is an expression. Without
    // 'offsetAlone' a label or a routine must be present.
    std::unique_ptr<EntryRef> entryRef(bool allowOffset, bool offsetAlone = false)
    {
        auto r = std::make_unique<EntryRef>();
        if (c() == '@') {
            ++m_p;
            r->labelInd = atom();
        } else if (c() == '%' || isAlnum(c())) {
            size_t b = m_p;
            ++m_p;
            while (isAlnum(c()))
                ++m_p;
            r->label = std::string(m_s.substr(b, m_p - b));
        }
        if (allowOffset && c() == '+') {
            ++m_p;
            r->offset = expr();
        }
        if (c() == '^') {
            ++m_p;
            r->hasRoutine = true;
            if (c() == '@') {
                ++m_p;
                r->routineInd = atom();
            } else {
                r->routine = std::string(name());
            }
        }
        if (r->label.empty() && !r->labelInd && !r->hasRoutine && !(offsetAlone && r->offset))
            fail();
        return r;
    }

    // The entry reference of a DO or GOTO argument. A plain label^routine (no offset, no
    // indirection) written exactly as the one before it on the line is that one's EntryRef
    // again: a load request calls one label hundreds of times.
    std::shared_ptr<const EntryRef> plainEntryRef()
    {
        const size_t b = m_p;
        size_t p = m_p;
        auto alnumAt = [&](size_t i) { return i < m_s.size() && isAlnum(m_s[i]); };
        if (p < m_s.size() && (m_s[p] == '%' || isAlnum(m_s[p])))
            for (++p; alnumAt(p); ++p) {
            }
        bool plain = p >= m_s.size() || m_s[p] != '+';
        if (plain && p < m_s.size() && m_s[p] == '^') {
            ++p;
            plain = p < m_s.size() && (m_s[p] == '%' || isAlpha(m_s[p]));
            if (plain)
                for (++p; alnumAt(p); ++p) {
                }
        }
        if (plain && p > b && m_lastEntry && m_s.substr(b, p - b) == m_lastEntryText) {
            m_p = p;
            return m_lastEntry;
        }
        std::shared_ptr<const EntryRef> r = entryRef(true);
        if (plain && m_p == p) {
            m_lastEntry = r;
            m_lastEntryText = m_s.substr(b, p - b);
        }
        return r;
    }
    std::shared_ptr<const EntryRef> m_lastEntry;
    std::string_view m_lastEntryText;

    std::vector<Actual> actualList()
    {
        std::vector<Actual> out;
        expect('(');
        if (c() == ')') {
            ++m_p;
            return out;
        }
        out.reserve(4);  // one allocation for the usual few actuals
        for (;;) {
            Actual a;
            if (c() == ',' || c() == ')') {
                a.kind = Actual::Omitted;
            } else if (c() == '.' && (isAlpha(peek()) || peek() == '%' || peek() == '@')) {
                ++m_p;
                a.kind = Actual::ByRef;
                if (c() == '@') {
                    a.expr = atom();
                } else {
                    auto e = std::make_unique<Expr>();
                    e->kind = Ex::Local;
                    e->id = internName(name());
                    a.expr = std::move(e);
                }
            } else {
                a.kind = Actual::ByValue;
                a.expr = expr();
            }
            out.push_back(std::move(a));
            if (c() == ',') {
                ++m_p;
                continue;
            }
            expect(')');
            return out;
        }
    }

    // {------ Patterns

    // A pattern: atoms up to the end of the pattern (inside an alternation, up to ',' or ')').
    Pattern patternSeq(bool inAlt)
    {
        checkStack();
        Pattern seq;
        for (;;) {
            if (atEnd())
                break;
            char ch = c();
            if (!(isDigit(ch) || ch == '.'))
                break;
            PatAtom a;
            // repeat count: n, n.m, .m, n., .
            int lo = -1, hi = -1;
            bool dot = false;
            if (isDigit(c())) {
                lo = 0;
                while (isDigit(c())) {
                    lo = std::min(lo * 10 + (c() - '0'), 1000000);
                    ++m_p;
                }
            }
            if (c() == '.') {
                dot = true;
                ++m_p;
                if (isDigit(c())) {
                    hi = 0;
                    while (isDigit(c())) {
                        hi = std::min(hi * 10 + (c() - '0'), 1000000);
                        ++m_p;
                    }
                }
            }
            if (dot) {
                a.min = lo < 0 ? 0 : lo;
                a.max = hi;  // -1: unbounded
            } else {
                a.min = a.max = lo;
            }
            if (c() == '"') {
                a.lit = stringLiteral();
            } else if (c() == '(') {
                ++m_p;
                for (;;) {
                    a.alts.push_back(patternSeq(true));
                    if (c() == ',') {
                        ++m_p;
                        continue;
                    }
                    expect(')');
                    break;
                }
            } else {
                bool any = false;
                for (;;) {
                    char u = c();
                    if (u >= 'a' && u <= 'z')
                        u = char(u - 32);
                    const char* codes = "ACELNPU";
                    const char* at = u ? std::strchr(codes, u) : nullptr;
                    if (!at)
                        break;
                    a.codes |= uint8_t(1u << (at - codes));
                    ++m_p;
                    any = true;
                }
                if (!any)
                    fail();
            }
            seq.push_back(std::move(a));
        }
        if (seq.empty())
            fail();
        (void)inAlt;
        return seq;
    }

    // {------ Commands

    void skipRawArgs()
    {
        // Arguments we accept but ignore (TSTART, VIEW, BREAK): skip to the command's end,
        // respecting string literals and parentheses.
        int depth = 0;
        while (!atEnd()) {
            char ch = c();
            if (ch == '"') {
                stringLiteral();
                continue;
            }
            if (ch == '(')
                ++depth;
            else if (ch == ')')
                --depth;
            else if (ch == ' ' && depth <= 0)
                return;
            ++m_p;
        }
    }

    ExprP glvn()
    {
        ExprP e = atom();
        if (e->kind != Ex::Local && e->kind != Ex::Global && e->kind != Ex::NameInd)
            fail();
        return e;
    }

    // An '@x' argument standing alone is argument indirection.
    bool takeArgIndirection(Arg& a, ExprP& e)
    {
        if (e->kind == Ex::NameInd && !e->flag && argEnd()) {
            a.ind = std::move(e->kids[0]);
            return true;
        }
        return false;
    }

    ExprP setTarget()
    {
        ExprP e = atom();
        switch (e->kind) {
        case Ex::Local: case Ex::Global: case Ex::NameInd:
            return e;
        case Ex::Func: {
            Fn f = Fn(e->id);
            if ((f == Fn::Piece || f == Fn::Extract || f == Fn::List) && !e->kids.empty() && e->kids[0]) {
                Ex k = e->kids[0]->kind;
                if (k == Ex::Local || k == Ex::Global || k == Ex::NameInd)
                    return e;
            }
            fail();
        }
        case Ex::Special: {
            Sv s = Sv(e->id);
            if (s == Sv::X || s == Sv::Y || s == Sv::ECode || s == Sv::ETrap || s == Sv::Test)
                return e;
            fail();
        }
        default:
            fail();
        }
    }

    Arg argument(Cm cmd)
    {
        Arg a;
        switch (cmd) {
        case Cm::Set: {
            if (c() == '(') {
                ++m_p;
                for (;;) {
                    a.targets.push_back(setTarget());
                    if (c() == ',') {
                        ++m_p;
                        continue;
                    }
                    expect(')');
                    break;
                }
            } else {
                ExprP t = setTarget();
                if (takeArgIndirection(a, t))
                    return a;
                a.targets.push_back(std::move(t));
            }
            expect('=');
            a.value = expr();
            appendsInPlace(a);
            a.plainSet = a.targets.size() == 1 && a.targets[0]->kind == Ex::Local && a.targets[0]->kids.empty();
            if (a.plainSet)
                a.nameId = a.targets[0]->id;
            a.valueInPlace = a.plainSet && a.value && a.value->pure && !mentions(*a.value, a.nameId);
            return a;
        }
        case Cm::Kill: case Cm::New: case Cm::ZWrite: case Cm::ZKill: {
            if (c() == '(' && cmd != Cm::ZWrite && cmd != Cm::ZKill) {
                ++m_p;
                a.flag = true;
                for (;;) {
                    ExprP e = atom();
                    if (e->kind != Ex::Local || !e->kids.empty())
                        fail();
                    a.targets.push_back(std::move(e));
                    if (c() == ',') {
                        ++m_p;
                        continue;
                    }
                    expect(')');
                    return a;
                }
            }
            if (cmd == Cm::New && c() == '$') {
                ExprP e = atom();
                if (e->kind != Ex::Special)
                    fail();
                a.targets.push_back(std::move(e));
                return a;
            }
            ExprP e = glvn();
            if (takeArgIndirection(a, e))
                return a;
            if (cmd == Cm::New && (e->kind != Ex::Local || !e->kids.empty()))
                fail();
            a.targets.push_back(std::move(e));
            if (cmd == Cm::New && c() == '=') {
                // NEW x=expr: a new x set at once (written by generated loader code)
                ++m_p;
                a.value = expr();
            }
            if (cmd == Cm::New && !a.value) {
                a.plainNew = true;
                a.nameId = a.targets[0]->id;
            }
            return a;
        }
        case Cm::Do: case Cm::Goto: {
            if (c() == '@') {
                size_t save = m_p;
                ++m_p;
                ExprP e = atom();
                if (argEnd() || c() == ':') {
                    a.ind = std::move(e);
                    if (c() == ':') {
                        ++m_p;
                        a.post = expr();
                    }
                    return a;
                }
                m_p = save;
            }
            a.entry = plainEntryRef();
            if (cmd == Cm::Do && c() == '(') {
                a.hasParens = true;
                a.actuals = actualList();
            }
            if (c() == ':') {
                ++m_p;
                a.post = expr();
            }
            return a;
        }
        case Cm::Xecute: {
            a.value = expr();
            if (c() == ':') {
                ++m_p;
                a.post = expr();
            }
            return a;
        }
        case Cm::If: case Cm::Quit: case Cm::Hang: case Cm::ZNspace: case Cm::ZTrap: {
            a.value = expr();
            return a;
        }
        case Cm::For: {
            ExprP v = glvn();
            if (v->kind == Ex::Global)
                fail();
            a.targets.push_back(std::move(v));
            expect('=');
            for (;;) {
                Arg::ForParam fp;
                fp.start = expr();
                if (c() == ':') {
                    ++m_p;
                    fp.incr = expr();
                    if (c() == ':') {
                        ++m_p;
                        fp.limit = expr();
                    }
                }
                a.forParams.push_back(std::move(fp));
                if (c() == ',') {
                    ++m_p;
                    continue;
                }
                return a;
            }
        }
        case Cm::Merge: {
            ExprP t = glvn();
            if (takeArgIndirection(a, t))
                return a;
            a.targets.push_back(std::move(t));
            expect('=');
            a.value = glvn();
            return a;
        }
        case Cm::Write: case Cm::Read: {
            char ch = c();
            if (ch == '!' || ch == '#') {
                a.kind = ch;
                ++m_p;
                return a;
            }
            if (ch == '?') {  // ?column, any expression: w ?IOM-$L(x)\2,x
                ++m_p;
                a.kind = '?';
                a.value = expr();
                return a;
            }
            if (ch == '*') {
                ++m_p;
                a.kind = '*';
                if (cmd == Cm::Write) {
                    a.value = expr();
                } else {
                    a.targets.push_back(glvn());
                    if (c() == ':') {
                        ++m_p;
                        a.timeout = expr();
                    }
                }
                return a;
            }
            if (cmd == Cm::Write) {
                ExprP e = expr();
                if (takeArgIndirection(a, e))
                    return a;
                a.kind = 'e';
                a.value = std::move(e);
                return a;
            }
            if (ch == '"') {
                a.kind = 'e';
                a.value = literal(Value(stringLiteral()));
                return a;
            }
            ExprP v = glvn();
            if (takeArgIndirection(a, v))
                return a;
            a.kind = 'v';
            a.targets.push_back(std::move(v));
            if (c() == '#') {
                ++m_p;
                a.extra = expr();
            }
            if (c() == ':') {
                ++m_p;
                a.timeout = expr();
            }
            return a;
        }
        case Cm::Lock: {
            if (c() == '+' || c() == '-') {
                a.kind = c();
                ++m_p;
            }
            if (c() == '(') {
                ++m_p;
                a.flag = true;
                for (;;) {
                    a.targets.push_back(glvn());
                    if (c() == ',') {
                        ++m_p;
                        continue;
                    }
                    expect(')');
                    break;
                }
            } else {
                ExprP e = glvn();
                if (!a.kind && takeArgIndirection(a, e))
                    return a;
                a.targets.push_back(std::move(e));
            }
            if (c() == ':') {
                ++m_p;
                a.timeout = expr();
            }
            return a;
        }
        case Cm::Open: case Cm::Use: case Cm::Close: {
            a.value = expr();
            if (c() == ':') {
                ++m_p;
                if (c() == '(') {
                    size_t b = m_p;
                    int depth = 0;
                    while (!atEnd()) {
                        if (c() == '"') {
                            stringLiteral();
                            continue;
                        }
                        if (c() == '(')
                            ++depth;
                        if (c() == ')' && --depth == 0) {
                            ++m_p;
                            break;
                        }
                        ++m_p;
                    }
                    if (depth != 0)
                        fail();
                    a.extra = literal(Value(std::string(m_s.substr(b, m_p - b))));
                    a.flag = true;  // a raw parameter list
                } else if (c() != ':' && !argEnd()) {
                    a.extra = expr();
                }
                if (c() == ':') {
                    ++m_p;
                    a.timeout = expr();
                }
            }
            return a;
        }
        default:
            fail();
        }
    }

    Cmd command()
    {
        size_t b = m_p;
        while (isAlpha(c()))
            ++m_p;
        std::string nm = upper(m_s.substr(b, m_p - b));
        if (nm.empty())
            fail();
        int id = lookup(kCommands, kCommandLetters, nm);
        if (id < 0) {
            if (nm == "ZNS")
                id = int(Cm::ZNspace);
            else
                fail();
        }
        Cmd cmd{Cm(id), nullptr, {}};
        if (c() == ':') {
            ++m_p;
            cmd.post = expr();
        }
        if (atEnd())
            return fixHalt(cmd);
        if (c() != ' ')
            fail();
        ++m_p;
        if (atEnd() || c() == ' ')
            return fixHalt(cmd);  // argumentless
        Cm k = cmd.kind;
        if (k == Cm::Halt)
            k = cmd.kind = Cm::Hang;
        if (k == Cm::TStart || k == Cm::View || k == Cm::Break || k == Cm::Job || k == Cm::TRollback ||
            k == Cm::ZHalt) {
            skipRawArgs();
            return cmd;
        }
        if (k == Cm::Else || k == Cm::TCommit)
            fail();
        const size_t argsStart = m_p;
        for (;;) {
            cmd.args.push_back(argument(k));
            if (cmd.args.size() == 1 && c() == ',') {
                // Room for as many more arguments of the first one's length as the rest of the
                // line holds (a load request's hundreds of calls then make no regrowth); trimmed
                // below when far too many.
                const size_t first = m_p - argsStart + 1, rest = m_s.size() - m_p;
                if (rest / first >= 8)
                    cmd.args.reserve(std::min<size_t>(rest / first + rest / first / 8 + 2, 1 << 16));
            }
            if (k == Cm::Write || k == Cm::Read) {
                // Format characters may follow each other without commas: w !!,"x"
                if (!atEnd() && (c() == '!' || c() == '#' || c() == '?') && (cmd.args.back().kind == '!' || cmd.args.back().kind == '#'))
                    continue;
            }
            if (c() == ',') {
                ++m_p;
                continue;
            }
            if (atEnd() || c() == ' ') {
                if (cmd.args.capacity() > 2 * cmd.args.size() + 8)
                    cmd.args.shrink_to_fit();
                return cmd;
            }
            fail();
        }
    }

    Cmd fixHalt(Cmd& cmd)
    {
        if (cmd.kind == Cm::Hang)
            cmd.kind = Cm::Halt;
        switch (cmd.kind) {
        case Cm::Set: case Cm::Goto: case Cm::Xecute: case Cm::Merge: case Cm::Open: case Cm::Use:
        case Cm::Close: case Cm::ZNspace: case Cm::ZKill: case Cm::Read:
            fail();  // these need arguments
        default:
            return std::move(cmd);
        }
    }

    void commands(Line& line)
    {
        for (;;) {
            while (c() == ' ' || c() == '\t')
                ++m_p;
            if (atEnd() || c() == ';')
                return;
            line.cmds.push_back(command());
            if (line.cmds.back().kind == Cm::Quit && line.cmds.back().args.size() > 1)
                fail();
        }
    }
};

}  // namespace

std::shared_ptr<Line> compileLine(std::string_view text, bool direct)
{
    auto line = std::make_shared<Line>();
    line->text = std::string(text);
    Parser ps(text);
    try {
        if (!direct) {
            char c0 = ps.c();
            if (c0 == '%' || isAlnum(c0)) {
                size_t b = ps.m_p;
                ++ps.m_p;
                while (isAlnum(ps.c()))
                    ++ps.m_p;
                line->label = std::string(text.substr(b, ps.m_p - b));
                if (ps.c() == '(') {
                    ++ps.m_p;
                    line->hasFormals = true;
                    if (ps.c() != ')') {
                        for (;;) {
                            line->formals.push_back(internName(ps.name()));
                            if (ps.c() == ',') {
                                ++ps.m_p;
                                continue;
                            }
                            break;
                        }
                    }
                    ps.expect(')');
                }
                if (!ps.atEnd() && ps.c() != ' ' && ps.c() != '\t' && ps.c() != ';')
                    ps.fail();
            }
            while (ps.c() == ' ' || ps.c() == '\t')
                ++ps.m_p;
            while (ps.c() == '.') {
                ++line->level;
                ++ps.m_p;
                while (ps.c() == ' ' || ps.c() == '\t')
                    ++ps.m_p;
            }
        }
        ps.commands(*line);
    } catch (const ErrorM& e) {
        line->cmds.clear();
        line->syntaxError = true;
        line->errorDetail = e.detail;
    }
    return line;
}

std::shared_ptr<Routine> compileRoutine(const std::string& name, std::string_view source)
{
    auto r = std::make_shared<Routine>();
    r->name = name;
    r->source = source;
    size_t p = 0;
    while (p < source.size()) {
        size_t q = source.find('\n', p);
        if (q == std::string_view::npos)
            q = source.size();
        std::string_view text = source.substr(p, q - p);
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        auto line = compileLine(text, false);
        if (!line->label.empty() && !r->labels.count(line->label))
            r->labels.emplace(line->label, r->lines.size());
        r->lines.push_back(std::move(*line));
        p = q + 1;
    }
    return r;
}

ExprP compileExpr(std::string_view text)
{
    Parser ps(text);
    ExprP e = ps.expr();
    if (!ps.atEnd())
        ps.fail();
    return e;
}

ExprP compileGlvn(std::string_view text)
{
    Parser ps(text);
    ExprP e = ps.glvn();
    if (!ps.atEnd())
        ps.fail();
    return e;
}

std::vector<Arg> compileArgs(Cm cmd, std::string_view text)
{
    Parser ps(text);
    std::vector<Arg> out;
    if (ps.atEnd())
        ps.fail();
    for (;;) {
        out.push_back(ps.argument(cmd));
        if (cmd == Cm::Write && !ps.atEnd() && (ps.c() == '!' || ps.c() == '#') &&
            (out.back().kind == '!' || out.back().kind == '#'))
            continue;
        if (ps.c() == ',') {
            ++ps.m_p;
            continue;
        }
        if (!ps.atEnd())
            ps.fail();
        return out;
    }
}

std::unique_ptr<Pattern> compilePattern(std::string_view text)
{
    Parser ps(text);
    auto p = std::make_unique<Pattern>(ps.patternSeq(false));
    if (!ps.atEnd())
        ps.fail();
    return p;
}

Arg compileEntryArg(Cm cmd, std::string_view text)
{
    Parser ps(text);
    Arg a = ps.argument(cmd);
    if (!ps.atEnd())
        ps.fail();
    return a;
}

}  // namespace mumps
