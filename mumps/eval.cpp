// Expression evaluation and variable references: operators (strictly left to right), local
// variable trees, global references through the job's transactions, $QUERY walks, pattern
// match and special variables.
#include "mumps/interp.h"

#include "mumps/keycode.h"

#include "mumps/mlist.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <ctime>

namespace mumps {

// {====== Text helpers

void raiseMaxString()
{
    raise("MAXSTRING");
}

std::string quoteM(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
    return out;
}

std::string subscriptText(const Value& v)
{
    return zwriteValue(v);  // valid M again: control bytes as $C(n)
}

std::string zwriteValue(const Value& v)
{
    if (v.isCanonical())
        return v.str();
    const std::string& s = v.str();
    std::string out;
    bool inQuote = false;
    for (unsigned char c : s) {
        if (c < 32 || c == 127) {
            if (inQuote) {
                out += "\"";
                inQuote = false;
            }
            if (!out.empty())
                out += "_";
            out += "$C(" + std::to_string(int(c)) + ")";
        } else {
            if (!inQuote) {
                if (!out.empty())
                    out += "_";
                out += "\"";
                inQuote = true;
            }
            out += char(c);
            if (c == '"')
                out += '"';
        }
    }
    if (inQuote)
        out += "\"";
    if (out.empty())
        out = "\"\"";
    return out;
}

// }======

// {====== Expressions

// The common kinds are dispatched here with a small frame; the others, with their temporaries,
// are in evalOther.
Value Job::Impl::eval(const Expr& e)
{
    switch (e.kind) {
    case Ex::Lit:
        return e.lit;
    case Ex::Local:
        if (e.kids.empty() && e.id < symtab.size()) {
            const LNode* node = symtab[e.id].get();
            if (node && node->has)
                return node->val;
        }
        break;
    case Ex::Binary:
        if (e.nk != Nk::General)
            return Value(evalNumNode(e));
        guardStack();
        return evalBinary(e);
    case Ex::Unary:
        return Value(evalNumNode(e));
    case Ex::Func:
        guardStack();
        switch (Fn(e.id)) {
        case Fn::Extract: {
            Value out;
            fnExtract(e, out);
            return out;
        }
        case Fn::Find: return Value(numdetail::intValue(fnFind(e)));
        case Fn::Length: return Value(numdetail::intValue(fnLength(e)));
        case Fn::Order: return fnOrder(e);
        case Fn::Piece: {
            Value out;
            fnPiece(e, out);
            return out;
        }
        case Fn::Select: return fnSelect(e);
        case Fn::Translate: {
            Value out;
            fnTranslate(e, out);
            return out;
        }
        default: return function(e);
        }
    case Ex::Extrinsic:
        guardStack();
        return call(*e.entry, e.actuals, e.hasParens, true);
    default:
        break;
    }
    return evalOther(e);
}

Value Job::Impl::evalOther(const Expr& e)
{
    switch (e.kind) {
    case Ex::Lit:
        return e.lit;
    case Ex::Local: {
        LNode* node = e.id < symtab.size() ? symtab[e.id].get() : nullptr;
        if (e.kids.empty()) {
            if (node && node->has)
                return node->val;
            raise("UNDEFINED", nameOf(e.id));
        }
        if (const LNode* n = pureLocalNode(e); n && n->has)
            return n->val;
        guardStack();
        std::vector<Value> subs;
        subs.reserve(e.kids.size());
        for (const auto& k : e.kids)
            subs.push_back(eval(*k));
        for (const Value& s : subs) {
            if (!node)
                break;
            node = node->kids.find(s);
        }
        if (node && node->has)
            return node->val;
        Ref r;
        r.id = e.id;
        r.subs = std::move(subs);
        raise("UNDEFINED", refText(r));
    }
    case Ex::Global:
        if (Database* d = globalTexts(e)) {
            auto v = storageCall([&] { return txnFor(d, false).get(e.name, subScratch); });
            if (!v)
                raiseCode("M7", "UNDEFINED", refText(scratchRef(e)));
            return Value(std::move(*v));
        }
        return getOrUndef(makeRef(e));
    case Ex::NameInd: {
        guardStack();
        if (e.flag)
            return getOrUndef(makeRef(e));
        std::string text = eval(*e.kids[0]).str();
        return eval(parseExprCached(text));
    }
    case Ex::Unary: {
        guardStack();
        Value v = eval(*e.kids[0]);
        switch (e.op) {
        case '-':
            return Value(numNeg(v.num()));
        case '+':
            return Value(v.num());
        default:
            return Value::boolean(!v.truth());
        }
    }
    case Ex::Binary:
        guardStack();
        return evalBinary(e);
    case Ex::Concat: {
        guardStack();
        // Each operand is appended before the next is evaluated: a variable's text is read in
        // place, without a copy.
        Value tmp;
        std::string out;
        const Expr& k0 = *e.kids[0];
        if (k0.kind == Ex::Local && k0.kids.empty()) {
            // A variable's text copied once, with room for what follows.
            const std::string& s0 = evalRef(k0, tmp).str();
            out.reserve(s0.size() + 16);
            out = s0;
        } else {
            out = eval(k0).takeStr();
        }
        for (size_t i = 1; i < e.kids.size(); ++i) {
            const std::string_view s = textRef(*e.kids[i], tmp);
            checkLength(out.size() + s.size());
            out += s;
        }
        return Value(std::move(out));
    }
    case Ex::Pattern: {
        guardStack();
        Value subject = eval(*e.kids[0]);
        bool ok;
        if (e.pat) {
            ok = matchPattern(*e.pat, subject.str());
        } else {
            std::string text = eval(*e.kids[1]).str();
            auto it = patCache.find(text);
            if (it == patCache.end()) {
                if (patCache.size() > 1024)
                    retire(patCache);
                it = patCache.emplace(text, compilePattern(text)).first;
            }
            ok = matchPattern(*it->second, subject.str());
        }
        return Value::boolean(ok != e.neg);
    }
    case Ex::Func:
        guardStack();
        return function(e);
    case Ex::Special:
        return specialVar(Sv(e.id));
    case Ex::Extrinsic:
        guardStack();
        return call(*e.entry, e.actuals, e.hasParens, true);
    }
    raise("SYNTAX");
}

const Value& Job::Impl::evalRefOther(const Expr& e, Value& tmp)
{
    if (e.kind == Ex::Local && !e.kids.empty()) {
        if (const LNode* n = pureLocalNode(e); n && n->has)
            return n->val;
    } else if (e.kind == Ex::Func && Fn(e.id) == Fn::Select) {
        // the chosen operand itself, not a copy of it
        guardStack();
        return evalRef(selectChosen(e), tmp);
    }
    evalInto(e, tmp);
    return tmp;
}

std::string_view Job::Impl::textRefOther(const Expr& e, Value& tmp)
{
    if (e.kind == Ex::Func) {
        if (Fn(e.id) == Fn::Extract) {
            guardStack();
            return extractText(e, tmp);
        }
        if (Fn(e.id) == Fn::Select) {
            guardStack();
            return textRef(selectChosen(e), tmp);
        }
    } else if (e.kind == Ex::Local) {
        return evalRefOther(e, tmp).str();
    } else if (e.kind == Ex::Extrinsic) {
        guardStack();
        callInto(*e.entry, e.actuals, e.hasParens, &tmp);  // (its QUIT writes 'tmp')
        return tmp.str();
    }
    evalInto(e, tmp);
    return tmp.str();
}

void Job::Impl::concatBuild(const Expr& e, std::string& buf)
{
    guardStack();
    buf.clear();
    // (a variable's text is read in place)
    Value tmp;
    for (const auto& k : e.kids) {
        if (k->kind == Ex::Local && k->kids.empty() && k->id < symtab.size()) {
            // A local holding a number without its text: the digits written straight into
            // the run (not printed into the local first and copied)
            const LNode* node = symtab[k->id].get();
            if (node && node->has && !node->val.hasText()) {
                node->val.num().appendText(buf);
                checkLength(buf.size());
                continue;
            }
        }
        const std::string_view s = textRef(*k, tmp);
        const size_t n = buf.size() + s.size();
        checkLength(n);
        if (n > buf.capacity()) [[unlikely]]
            growConcat(buf, n);
        buf.append(s.data(), s.size());
    }
}

void Job::Impl::growConcat(std::string& buf, size_t n)
{
    // Out of the string's own bytes: a pooled buffer with room takes what is there.
    if (buf.capacity() <= kShortText && !textPool.empty() && textPool.back().capacity() >= n) {
        char kept[kShortText];
        const size_t k = buf.size();
        std::memcpy(kept, buf.data(), k);
        buf = textPool.take();
        buf.clear();
        buf.append(kept, k);
        return;
    }
    buf.reserve(n + 16);  // (room for what may follow)
}

void Job::Impl::concatInto(const Expr& e, Value& out)
{
    std::string buf = pooledText();
    concatBuild(e, buf);
    out.swapText(buf);
    givePooledText(std::move(buf));
}

void Job::Impl::evalInto(const Expr& e, Value& out)
{
    if (e.kind == Ex::Concat)
        return concatInto(e, out);
    if (e.kind == Ex::Func) {
        switch (Fn(e.id)) {
        case Fn::Extract:
            guardStack();
            return fnExtract(e, out);
        case Fn::Piece:
            guardStack();
            return fnPiece(e, out);
        case Fn::Translate:
            guardStack();
            return fnTranslate(e, out);
        case Fn::Length:
            guardStack();
            return out.setNumber(numdetail::intValue(fnLength(e)));
        case Fn::Find:
            guardStack();
            return out.setNumber(numdetail::intValue(fnFind(e)));
        case Fn::Justify:
            guardStack();
            return fnJustify(e, out);
        default:
            break;
        }
    } else if (e.kind == Ex::Extrinsic) {
        guardStack();
        return callInto(*e.entry, e.actuals, e.hasParens, &out);  // (its QUIT writes 'out')
    } else if (e.numeric && e.kind != Ex::Lit) {
        guardStack();
        return out.setNumber(evalNum(e));  // (no value made and moved)
    }
    out = eval(e);
}

const LNode* Job::Impl::pureLocalNode(const Expr& e, size_t depth)
{
    if (!e.pure)
        return nullptr;
    guardStack();
    const LNode* n = e.id < symtab.size() ? symtab[e.id].get() : nullptr;
    Value tmp;
    const size_t count = std::min(depth, e.kids.size());
    for (size_t i = 0; n && i < count; ++i)
        n = n->kids.find(evalRef(*e.kids[i], tmp));
    return n;
}

namespace {

Number arithmetic(Op op, const Number& a, const Number& b)
{
    switch (op) {
    case Op::Add: return numAdd(a, b);
    case Op::Sub: return numSub(a, b);
    case Op::Mul: return numMul(a, b);
    case Op::Div: return numDiv(a, b);
    case Op::IntDiv: return numIntDiv(a, b);
    case Op::Mod: return numMod(a, b);
    default: return numPow(a, b);
    }
}

}  // namespace

Number Job::Impl::evalNumNode(const Expr& e)
{
    // Operators first, one jump each; strictly left to right: the left operand's number (or
    // truth) is taken before the right one is evaluated (which may change it).
    Nk nk = e.nk;
again:
    switch (nk) {
    case Nk::General:
        break;
    case Nk::Length:
        if (e.argsGiven == 1 && e.kids.size() == 1) {
            // $L(x) of a literal or a defined plain local: the length of its text in place
            if (const Value* v = plainValue(*e.kids[0]))
                return numdetail::intValue(int64_t(v->size()));
        }
        guardStack();
        return numdetail::intValue(fnLength(e));
    case Nk::Find:
        guardStack();
        return numdetail::intValue(fnFind(e));
    case Nk::Flat: {
        int64_t v;
        if (runFlat(*e.flat, v))
            return numdetail::intValue(v);
        nk = e.flat->treeNk;  // off the integer road: the tree gives the answer or the error
        goto again;
    }
    case Nk::Add: {
        guardStack();
        const Number a = evalNum(*e.kids[0]);
        return numAdd(a, evalNum(*e.kids[1]));
    }
    case Nk::Sub: {
        guardStack();
        const Number a = evalNum(*e.kids[0]);
        return numSub(a, evalNum(*e.kids[1]));
    }
    case Nk::Mul: {
        guardStack();
        const Number a = evalNum(*e.kids[0]);
        return numMul(a, evalNum(*e.kids[1]));
    }
    case Nk::Div: {
        guardStack();
        const Number a = evalNum(*e.kids[0]);
        return numDiv(a, evalNum(*e.kids[1]));
    }
    case Nk::IntDiv: {
        guardStack();
        const Number a = evalNum(*e.kids[0]);
        return numIntDiv(a, evalNum(*e.kids[1]));
    }
    case Nk::Mod: {
        guardStack();
        const Number a = evalNum(*e.kids[0]);
        return numMod(a, evalNum(*e.kids[1]));
    }
    case Nk::Lt: {
        guardStack();
        const Number a = evalNum(*e.kids[0]);
        return boolNumber((numCompare(a, evalNum(*e.kids[1])) < 0) != e.neg);
    }
    case Nk::Gt: {
        guardStack();
        const Number a = evalNum(*e.kids[0]);
        return boolNumber((numCompare(a, evalNum(*e.kids[1])) > 0) != e.neg);
    }
    case Nk::And: {
        // Both operands are evaluated, as M requires.
        guardStack();
        const bool a = evalNum(*e.kids[0]).m != 0;
        const bool b = evalNum(*e.kids[1]).m != 0;
        return boolNumber((a && b) != e.neg);
    }
    case Nk::Or: {
        guardStack();
        const bool a = evalNum(*e.kids[0]).m != 0;
        const bool b = evalNum(*e.kids[1]).m != 0;
        return boolNumber((a || b) != e.neg);
    }
    case Nk::Eq: {
        // Two values that are always numbers: equal exactly when their numbers are.
        guardStack();
        const Number a = evalNum(*e.kids[0]);
        return boolNumber((a == evalNum(*e.kids[1])) != e.neg);
    }
    case Nk::Not:
        guardStack();
        return boolNumber(evalNum(*e.kids[0]).m == 0);
    case Nk::Neg:
        guardStack();
        return numNeg(evalNum(*e.kids[0]));
    case Nk::EqText:
        guardStack();
        return boolNumber(equalsTextLiteral(e) != e.neg);
    case Nk::EqByte:
        return boolNumber(equalsByte(e));
    }
    return evalNumKind(e);
}

// Threaded dispatch: each operation jumps straight to the next one's code (GCC's labels as
// values), one indirect jump per operation.
bool Job::Impl::runFlat(const FlatNum& p, int64_t& out)
{
    using numdetail::inRange;
    // ORDER FlatCode
    static const void* const kCode[] = {
        &&add, &&sub, &&mul, &&intDiv, &&mod, &&lt, &&gt, &&eq, &&and_, &&or_,
        &&addK, &&subK, &&mulK, &&intDivK, &&modK, &&ltK, &&gtK, &&eqK, &&kSub, &&constK,
        &&not_, &&neg, &&eval, &&end,
    };
    static_assert(std::size(kCode) == size_t(FlatCode::End) + 1);
    guardStack();
    int64_t s[FlatNum::kMaxSlots];
    int64_t* d = s;
    int64_t r, y;
    const FlatOp* o = p.ops.data();
    try {
        const LVar* const tab = symtab.data();  // (no load changes the table)
        const size_t nTab = symtab.size();
        for (const FlatLoad& l : p.loads) {
            const LNode* node = l.id < nTab ? tab[l.id].get() : nullptr;
            if (!node || !node->has)
                return false;
            if (!numdetail::asInt(node->val.num(), *d) ||
                (l.canonical && !node->val.isCanonical())) [[unlikely]] {
                // Read by '=' alone: a text that is not canonical, or a number that is not an
                // integer, equals no integer; the slot gets a value no other slot can hold.
                if (!l.canonical)
                    return false;
                *d = INT64_MIN;
            }
            ++d;
        }
// (the empty asm, different on each line, keeps GCC from merging the jumps into one: each
// operation's own jump predicts its successor better)
#define FLAT_NEXT(v)                               \
    do {                                           \
        *d++ = (v);                                \
        ++o;                                       \
        asm volatile("# next %0" ::"i"(__LINE__)); \
        goto* kCode[size_t(o->code)];              \
    } while (0)
        goto* kCode[size_t(o->code)];
    add:
        r = s[o->a] + s[o->b];  // both below 10^18: no overflow
        if (!inRange(r))
            return false;
        FLAT_NEXT(r);
    sub:
        r = s[o->a] - s[o->b];
        if (!inRange(r))
            return false;
        FLAT_NEXT(r);
    mul:
        if (__builtin_mul_overflow(s[o->a], s[o->b], &r) || !inRange(r))
            return false;
        FLAT_NEXT(r);
    intDiv:
        y = s[o->b];
        goto intDivY;
    mod:
        y = s[o->b];
        goto modY;
    lt:
        FLAT_NEXT((s[o->a] < s[o->b]) != o->neg);
    gt:
        FLAT_NEXT((s[o->a] > s[o->b]) != o->neg);
    eq:
        FLAT_NEXT((s[o->a] == s[o->b]) != o->neg);
    and_:
        FLAT_NEXT((s[o->a] != 0 && s[o->b] != 0) != o->neg);
    or_:
        FLAT_NEXT((s[o->a] != 0 || s[o->b] != 0) != o->neg);
    addK:
        r = s[o->a] + o->k;
        if (!inRange(r))
            return false;
        FLAT_NEXT(r);
    subK:
        r = s[o->a] - o->k;
        if (!inRange(r))
            return false;
        FLAT_NEXT(r);
    mulK:
        if (__builtin_mul_overflow(s[o->a], o->k, &r) || !inRange(r))
            return false;
        FLAT_NEXT(r);
    intDivK:
        y = o->k;
    intDivY:
        if (y == 0)
            return false;
        FLAT_NEXT(s[o->a] / y);  // below 10^18 in magnitude: no overflow
    modK:
        y = o->k;
    modY:
        if (y == 0)
            return false;
        r = s[o->a] % y;
        r += y & -int64_t((r != 0) & ((r ^ y) < 0));  // the sign of y, with no branch
        FLAT_NEXT(r);
    ltK:
        FLAT_NEXT((s[o->a] < o->k) != o->neg);
    gtK:
        FLAT_NEXT((s[o->a] > o->k) != o->neg);
    eqK:
        FLAT_NEXT((s[o->a] == o->k) != o->neg);
    kSub:
        r = o->k - s[o->a];
        if (!inRange(r))
            return false;
        FLAT_NEXT(r);
    constK:
        FLAT_NEXT(o->k);
    not_:
        FLAT_NEXT(s[o->a] == 0);
    neg:
        FLAT_NEXT(-s[o->a]);
    eval:
        if (!numdetail::asInt(evalNum(*p.others[o->a]), r))
            return false;
        FLAT_NEXT(r);
    end:
        out = d[-1];
        return true;
#undef FLAT_NEXT
    } catch (const ErrorM&) {
        return false;  // raised again by the tree, in its place
    }
}

bool Job::Impl::equalsTextLiteral(const Expr& e)
{
    Value tmp;
    return textRef(*e.kids[0], tmp) == std::string_view(e.kids[1]->lit.str());
}

bool Job::Impl::extractIsByteOther(const Expr& e, char b)
{
    guardStack();
    // (what extractText reads, in its order: the text, then the position)
    Value tmp;
    const std::string& s = evalRef(*e.kids[0], tmp).str();
    const int64_t at = evalNum(*e.kids[1]).toInt();
    return at >= 1 && uint64_t(at) <= s.size() && s[size_t(at - 1)] == b;
}

Number Job::Impl::evalNumKind(const Expr& e)
{
    switch (e.kind) {
    case Ex::Lit:
        return e.lit.num();
    case Ex::Local: {
        const LNode* node = e.kids.empty() ? (e.id < symtab.size() ? symtab[e.id].get() : nullptr) : pureLocalNode(e);
        if (node && node->has)
            return node->val.num();
        break;
    }
    case Ex::Global:
        // A global's number read from its text, no value made (see globalTexts).
        if (Database* d = globalTexts(e)) {
            auto v = storageCall([&] { return txnFor(d, false).get(e.name, subScratch); });
            if (!v)
                raiseCode("M7", "UNDEFINED", refText(scratchRef(e)));
            return Number::parse(*v);
        }
        break;
    case Ex::Binary:
        // Strictly left to right: the left operand's number (or truth) is taken before the
        // right one is evaluated (which may change it).
        if (Op(e.op) <= Op::Pow) {
            guardStack();
            const Number a = evalNum(*e.kids[0]);
            return arithmetic(Op(e.op), a, evalNum(*e.kids[1]));
        }
        if (std::optional<bool> r = relation(e))
            return boolNumber(*r != e.neg);
        break;
    case Ex::Func:
        // $LENGTH and $FIND count: their number without a value
        if (Fn(e.id) == Fn::Length) {
            guardStack();
            return numdetail::intValue(fnLength(e));
        }
        if (Fn(e.id) == Fn::Find) {
            guardStack();
            return numdetail::intValue(fnFind(e));
        }
        if (Fn(e.id) == Fn::Justify) {
            guardStack();
            return justifyNumber(e);
        }
        if (Fn(e.id) == Fn::Select) {
            // the number of the value chosen, no value made
            guardStack();
            return evalNum(selectChosen(e));
        }
        break;
    case Ex::Extrinsic: {
        // the number of what its QUIT writes here (no value made and handed back)
        guardStack();
        Value v;
        callInto(*e.entry, e.actuals, e.hasParens, &v);
        return v.num();
    }
    case Ex::Unary:
        guardStack();
        if (e.op == '-')
            return numNeg(evalNum(*e.kids[0]));
        if (e.op == '+')
            return evalNum(*e.kids[0]);
        return boolNumber(evalNum(*e.kids[0]).m == 0);
    default:
        break;
    }
    return evalNumOther(e);
}

Number Job::Impl::evalNumOther(const Expr& e)
{
    return eval(e).num();
}

std::optional<bool> Job::Impl::relation(const Expr& e)
{
    switch (Op(e.op)) {
    case Op::Lt:
    case Op::Gt: {
        guardStack();
        const Number a = evalNum(*e.kids[0]);
        const int c = numCompare(a, evalNum(*e.kids[1]));
        return Op(e.op) == Op::Lt ? c < 0 : c > 0;
    }
    case Op::And:
    case Op::Or: {
        // Both operands are evaluated, as M requires.
        guardStack();
        const bool a = evalNum(*e.kids[0]).m != 0;
        const bool b = evalNum(*e.kids[1]).m != 0;
        return Op(e.op) == Op::And ? a && b : a || b;
    }
    case Op::Eq:
        // Canonical numbers are equal exactly when their texts are.
        // A text equals a number's (canonical) text exactly when it is canonical and of the
        // same number. (Not for a literal text: its flags are shared between jobs.)
        if (e.kids[1]->numeric) {
            const Expr& k0 = *e.kids[0];
            if (k0.numeric) {
                guardStack();
                const Number a = evalNum(k0);
                return a == evalNum(*e.kids[1]);
            }
            if (k0.kind != Ex::Lit && e.kids[1]->pure) {
                guardStack();
                Value ta;
                const Value& a = evalRef(k0, ta);
                const Number b = evalNum(*e.kids[1]);
                return a.isCanonical() && a.num() == b;
            }
        } else if (e.kids[0]->numeric && e.kids[1]->kind != Ex::Lit) {
            guardStack();
            const Number a = evalNum(*e.kids[0]);
            Value tb;
            const Value& b = evalRef(*e.kids[1], tb);
            return b.isCanonical() && b.num() == a;
        }
        if (e.kids[1]->kind == Ex::Lit && !e.kids[1]->numeric) {
            // Against a text literal (q:x=""): the left operand's text compared in place.
            guardStack();
            return equalsTextLiteral(e);
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

Value Job::Impl::evalBinary(const Expr& e)
{
    if (Op(e.op) <= Op::Pow) {
        const Number a = evalNum(*e.kids[0]);
        return Value(arithmetic(Op(e.op), a, evalNum(*e.kids[1])));
    }
    if (std::optional<bool> r = relation(e))
        return Value::boolean(*r != e.neg);
    // The left operand is read in place when the right one cannot change it.
    Value ta;
    const Value& a0 = evalRef(*e.kids[0], ta);
    if (&a0 != &ta && !e.kids[1]->pure)
        ta = a0;
    const Value& a = e.kids[1]->pure ? a0 : ta;
    const Expr& k1 = *e.kids[1];
    const bool k1Var = k1.kind == Ex::Lit || k1.kind == Ex::Local;
    Value tb = k1Var ? Value() : eval(k1);
    const Value& b = k1Var ? evalRef(k1, tb) : tb;
    bool r;
    switch (Op(e.op)) {
    case Op::Add: return Value(numAdd(a.num(), b.num()));
    case Op::Sub: return Value(numSub(a.num(), b.num()));
    case Op::Mul: return Value(numMul(a.num(), b.num()));
    case Op::Div: return Value(numDiv(a.num(), b.num()));
    case Op::IntDiv: return Value(numIntDiv(a.num(), b.num()));
    case Op::Mod: return Value(numMod(a.num(), b.num()));
    case Op::Pow: return Value(numPow(a.num(), b.num()));
    case Op::Cat: {
        std::string s = a.str();
        checkLength(s.size() + b.size());
        s += b.str();
        return Value(std::move(s));
    }
    case Op::Eq:
        if (a.isPureNumber() && b.isPureNumber())
            r = a.num() == b.num();
        else
            r = a.str() == b.str();
        break;
    case Op::Lt: r = numCompare(a.num(), b.num()) < 0; break;
    case Op::Gt: r = numCompare(a.num(), b.num()) > 0; break;
    case Op::And: r = a.truth() && b.truth(); break;
    case Op::Or: r = a.truth() || b.truth(); break;
    case Op::Follows: r = a.str() > b.str(); break;
    case Op::Contains: r = findText(a.str(), b.str(), 0) != std::string::npos; break;
    case Op::SortsAfter: r = collate(a, b) > 0; break;
    default: raise("SYNTAX");
    }
    return Value::boolean(r != e.neg);
}

const Expr& Job::Impl::parseGlvnCached(const std::string& text)
{
    auto it = glvnCache.find(text);
    if (it != glvnCache.end())
        return *it->second;
    if (glvnCache.size() > 4096)
        retire(glvnCache);
    std::shared_ptr<const Expr> e(compileGlvn(text).release());
    return *glvnCache.emplace(text, std::move(e)).first->second;
}

const Expr& Job::Impl::parseExprCached(const std::string& text)
{
    auto it = exprCache.find(text);
    if (it != exprCache.end())
        return *it->second;
    if (exprCache.size() > 4096)
        retire(exprCache);
    std::shared_ptr<const Expr> e(compileExpr(text).release());
    return *exprCache.emplace(text, std::move(e)).first->second;
}

// }======

// {====== References

LVar& Job::Impl::slotSlow(uint32_t id)
{
    if (id >= symtab.size())
        symtab.resize(id + 1);
    LVar& s = symtab[id];
    if (!s) {
        s = std::make_shared<LNode>();
        if (!exclusiveNews.empty()) [[unlikely]]
            nameCreated(id);
    }
    return s;
}

Ref Job::Impl::makeRef(const Expr& e)
{
    Ref r;
    switch (e.kind) {
    case Ex::Local:
        r.id = e.id;
        break;
    case Ex::Global:
        r.global = true;
        if (e.name.empty()) {
            if (nakedName.empty())
                raise("NAKED");
            r.gname = nakedName;
            r.env = nakedEnv;
            r.subs = nakedPrefix;
            for (const auto& k : e.kids)
                r.subs.push_back(eval(*k));
        } else {
            r.gname = e.name;
            if (e.env)
                r.env = eval(*e.env).str();
            r.subs.reserve(e.kids.size());
            for (const auto& k : e.kids)
                r.subs.push_back(eval(*k));
        }
        noteNaked(r);
        return r;
    case Ex::NameInd: {
        guardStack();
        std::string text = eval(*e.kids[0]).str();
        r = makeRef(parseGlvnCached(text));
        for (size_t i = 1; i < e.kids.size(); ++i)
            r.subs.push_back(eval(*e.kids[i]));
        return r;
    }
    default:
        raise("SYNTAX");
    }
    r.subs.reserve(e.kids.size());
    for (const auto& k : e.kids)
        r.subs.push_back(eval(*k));
    return r;
}

void Job::Impl::noteNaked(const Ref& r)
{
    // The naked indicator: the name and all but the last subscript of the last global
    // referenced; a reference to an unsubscripted global leaves it undefined.
    if (r.subs.empty()) {
        nakedName.clear();
        nakedPrefix.clear();
        return;
    }
    nakedName = r.gname;
    nakedEnv = r.env;
    nakedPrefix.assign(r.subs.begin(), r.subs.end() - 1);
}

const LNode* Job::Impl::findLocal(uint32_t id, std::span<const Value> subs) const
{
    const LNode* node = id < symtab.size() ? symtab[id].get() : nullptr;
    for (const Value& s : subs) {
        if (!node)
            return nullptr;
        node = node->kids.find(s);
    }
    return node;
}

const std::vector<std::string>& Job::Impl::subTexts(const Ref& r)
{
    // One buffer per job: filled right before each storage call, its strings keep their
    // capacity, so a global access allocates nothing here.
    subScratch.resize(r.subs.size());
    for (size_t i = 0; i < r.subs.size(); ++i)
        subScratch[i].assign(r.subs[i].str());
    return subScratch;
}

Database* Job::Impl::globalTexts(const Expr& e)
{
    if (e.kind != Ex::Global || e.name.empty() || e.env || e.kids.empty())
        return nullptr;
    for (const auto& k : e.kids)
        if (!k || !k->pure)
            return nullptr;
    // Pure subscripts reach no global, call nothing and leave subScratch alone.
    const size_t n = e.kids.size();
    subScratch.resize(n);
    Value tmp;
    for (size_t i = 0; i < n; ++i)
        subScratch[i].assign(evalRef(*e.kids[i], tmp).str());
    // The naked indicator, as noteNaked sets it; a walk leaves it as it was mostly.
    if (!keycode::sameBytes(nakedName, e.name))
        nakedName = e.name;
    nakedEnv.clear();
    nakedPrefix.resize(n - 1);
    for (size_t i = 0; i + 1 < n; ++i)
        if (!keycode::sameBytes(nakedPrefix[i].str(), subScratch[i]))
            nakedPrefix[i] = Value(std::string_view(subScratch[i]));
    return inSysDb(e.name, &subScratch[0]) ? sysdb : db;
}

Ref Job::Impl::scratchRef(const Expr& e) const
{
    Ref r;
    r.global = true;
    r.gname = e.name;
    for (const std::string& s : subScratch)
        r.subs.emplace_back(s);
    return r;
}

std::optional<Value> Job::Impl::get(const Ref& r)
{
    if (!r.global) {
        const LNode* n = findLocal(r.id, r.subs);
        if (n && n->has)
            return n->val;
        return std::nullopt;
    }
    Database* d = dbFor(r);
    const auto& subs = subTexts(r);
    auto v = storageCall([&] { return txnFor(d, false).get(r.gname, subs); });
    if (!v)
        return std::nullopt;
    return Value(std::move(*v));
}

Value Job::Impl::getOrUndef(const Ref& r)
{
    auto v = get(r);
    if (!v) {
        if (r.global)
            raiseCode("M7", "UNDEFINED", refText(r));
        raise("UNDEFINED", refText(r));
    }
    return std::move(*v);
}

void Job::Impl::set(const Ref& r, const Value& v)
{
    if (!r.global) {
        // Every subscript checked before a node is made: a failed SET leaves no empty parent.
        for (const Value& s : r.subs)
            if (s.str().empty())
                raise("SUBSCRIPT", refText(r));
        LNode* node = slot(r.id).get();
        for (const Value& s : r.subs)
            node = &node->kids.child(s);
        node->has = true;
        node->val = v;
        return;
    }
    Database* d = dbFor(r);
    const auto& subs = subTexts(r);
    storageCall([&] { txnFor(d, true).set(r.gname, subs, v.str()); });
    afterUpdate(d, r.gname);
}

bool Job::Impl::setPureLocal(const Expr& t, const Expr& value)
{
    if (t.kind != Ex::Local || t.kids.empty() || !t.pure || !value.pure)
        return false;
    guardStack();
    // The subscripts first, as M orders them (an undefined one is the error reported).
    Value tmp;
    for (const auto& k : t.kids)
        if (evalRef(*k, tmp).str().empty())
            return false;
    Value v = eval(value);
    LNode* n = slot(t.id).get();
    for (const auto& k : t.kids)
        n = &n->kids.child(evalRef(*k, tmp));
    n->val = std::move(v);
    n->has = true;
    return true;
}

SetPlace Job::Impl::place(const Expr& t)
{
    SetPlace p;
    p.target = &t;
    switch (t.kind) {
    case Ex::Local:
        if (t.kids.empty()) {
            p.ref.id = t.id;
            return p;
        }
        [[fallthrough]];
    case Ex::Global:
    case Ex::NameInd:
        p.ref = makeRef(t);
        return p;
    case Ex::Special:
        return p;
    case Ex::Func: {
        p.ref = makeRef(*t.kids[0]);
        auto argInt = [&](size_t i, int64_t def) -> int64_t {
            return i < t.kids.size() && t.kids[i] ? eval(*t.kids[i]).num().toInt() : def;
        };
        Fn f = Fn(t.id);
        if (f == Fn::Piece) {
            if (t.kids.size() < 2 || !t.kids[1])
                raise("FUNCTION");
            p.delim = eval(*t.kids[1]).str();
            p.from = argInt(2, 1);
            p.to = argInt(3, p.from);
        } else if (f == Fn::Extract) {
            p.from = argInt(1, 1);
            p.to = argInt(2, p.from);
        } else {
            p.from = argInt(1, 1);
        }
        return p;
    }
    default:
        raise("SYNTAX");
    }
}

void Job::Impl::setTarget(const Expr& t, const Value& v)
{
    assign(place(t), v);
}

void Job::Impl::assign(const SetPlace& p, const Value& v)
{
    const Expr& t = *p.target;
    switch (t.kind) {
    case Ex::Local:
        if (t.kids.empty()) {
            LVar& s = slot(t.id);
            s->val = v;
            s->has = true;
            return;
        }
        [[fallthrough]];
    case Ex::Global:
    case Ex::NameInd:
        set(p.ref, v);
        if (p.ref.global)
            noteNaked(p.ref);  // the naked indicator names the node just set
        return;
    case Ex::Special:
        switch (Sv(t.id)) {
        case Sv::X: cur->x = int(v.num().toInt()); return;
        case Sv::Y: cur->y = int(v.num().toInt()); return;
        case Sv::ECode: {
            // Setting $ECODE to a non-empty value raises that error (named by its first code);
            // a value that is not a list of codes is refused.
            std::string codes = v.str();
            if (!validEcode(codes))
                raise("ECODE", codes);
            ecode = v;
            if (codes.empty())
                return;
            size_t b = codes.find_first_not_of(',');
            size_t e = b == std::string::npos ? std::string::npos : codes.find(',', b);
            std::string name = b == std::string::npos ? std::string("ECODE") : codes.substr(b, e == std::string::npos ? e : e - b);
            ErrorM err{name, {}, {}, false, true, nullptr};
            throw err;
        }
        case Sv::ETrap: etrap = v; return;
        case Sv::Test: test = v.truth(); return;
        default: raise("SYNTAX");
        }
    case Ex::Func: {
        const Ref& r = p.ref;
        auto oldv = get(r);
        std::string old = oldv ? oldv->str() : std::string();
        std::string out;
        Fn f = Fn(t.id);
        if (f == Fn::Piece) {
            const std::string& d = p.delim;
            int64_t from = p.from;
            int64_t to = p.to;
            if (d.empty() || to < from || to < 1) {
                return;
            }
            if (from < 1)
                from = 1;
            // Locate piece 'from' start and piece 'to' end, padding with delimiters.
            size_t pos = 0;
            int64_t piece = 1;
            std::string s = old;
            while (piece < from) {
                size_t q = findText(s, d, pos);
                if (q == std::string::npos) {
                    for (; piece < from; ++piece)
                        s += d;
                    pos = s.size();
                    break;
                }
                pos = q + d.size();
                ++piece;
            }
            size_t start = pos;
            size_t end;
            for (;;) {
                size_t q = findText(s, d, pos);
                if (q == std::string::npos) {
                    end = s.size();
                    break;
                }
                if (piece == to) {
                    end = q;
                    break;
                }
                pos = q + d.size();
                ++piece;
            }
            checkLength(s.size() + v.size());
            out = s.substr(0, start) + v.str() + s.substr(end);
        } else if (f == Fn::Extract) {
            int64_t from = p.from;
            int64_t to = p.to;
            if (to < from || to < 1)
                return;
            if (from < 1)
                from = 1;
            std::string s = old;
            if (int64_t(s.size()) < from - 1) {
                checkLength(size_t(from));
                s.append(size_t(from - 1) - s.size(), ' ');
            }
            size_t start = size_t(from - 1);
            size_t end = std::min<size_t>(s.size(), size_t(to));
            checkLength(s.size() + v.size());
            out = s.substr(0, start) + v.str() + s.substr(end);
        } else {
            // $LI(x,n)=v
            std::string elem;
            listAppend(elem, v);
            out = listReplace(old, p.from, elem);
        }
        set(r, Value(std::move(out)));
        if (r.global)
            noteNaked(r);
        return;
    }
    default:
        raise("SYNTAX");
    }
}

void Job::Impl::kill(const Ref& r)
{
    if (r.global) {
        Database* d = dbFor(r);
        const auto& subs = subTexts(r);
        storageCall([&] { txnFor(d, true).kill(r.gname, subs); });
        afterUpdate(d, r.gname);
        return;
    }
    if (r.id >= symtab.size() || !symtab[r.id])
        return;
    LNode* root = symtab[r.id].get();
    if (r.subs.empty()) {
        root->clear();
        return;
    }
    std::vector<LNode*> path{root};
    for (size_t i = 0; i + 1 < r.subs.size(); ++i) {
        LNode* n = path.back()->kids.find(r.subs[i]);
        if (!n)
            return;
        path.push_back(n);
    }
    path.back()->kids.erase(r.subs.back());
    // Prune ancestors left with neither value nor children.
    for (size_t i = path.size() - 1; i > 0; --i) {
        if (!path[i]->empty())
            break;
        path[i - 1]->kids.erase(r.subs[i - 1]);
    }
}

int Job::Impl::data(const Ref& r)
{
    if (!r.global) {
        const LNode* n = findLocal(r.id, r.subs);
        return n ? n->data() : 0;
    }
    Database* d = dbFor(r);
    const auto& subs = subTexts(r);
    return storageCall([&] { return txnFor(d, false).data(r.gname, subs); });
}

std::optional<Value> Job::Impl::order(const Ref& r, int dir)
{
    if (r.subs.empty())
        raise("FUNCTION", "$ORDER needs a subscripted name");
    if (r.global) {
        Database* d = dbFor(r);
        const auto& subs = subTexts(r);
        auto v = storageCall([&] { return txnFor(d, false).order(r.gname, subs, dir); });
        if (!v)
            return std::nullopt;
        return Value(std::move(*v));
    }
    return orderIn(findLocal(r.id, std::span<const Value>(r.subs).first(r.subs.size() - 1)), r.subs.back(), dir);
}

bool Job::Impl::orderLocal(const Expr& e, const Expr* dirArg, Value& out)
{
    if (e.kind != Ex::Local || e.kids.empty() || !e.pure)
        return false;
    // Pure subscripts change nothing, so on a miss (a parent missing) the general path may
    // evaluate them all again: it raises what an undefined later subscript raises.
    const LNode* n = pureLocalNode(e, e.kids.size() - 1);
    if (!n || n->kids.empty())
        return false;
    Value lastTmp;
    const Value& key = evalRef(*e.kids.back(), lastTmp);
    int dir = dirArg ? int(evalNum(*dirArg).toInt()) : 1;
    if (dir != 1 && dir != -1)
        raise("FUNCTION");
    if (const Value* next = n->kids.next(key, dir))
        out = *next;
    else
        out.clear();
    return true;
}

std::optional<Value> Job::Impl::orderIn(const LNode* parent, const Value& key, int dir)
{
    if (!parent)
        return std::nullopt;
    if (const Value* k = parent->kids.next(key, dir))
        return *k;
    return std::nullopt;
}

namespace {

// First node with data in 'n''s subtree, 'n' itself excluded; appends its path.
bool firstBelow(const LNode& n, std::vector<Value>& path)
{
    for (const auto& [k, child] : n.kids.map()) {
        path.push_back(k);
        if (child.has || firstBelow(child, path))
            return true;
        path.pop_back();
    }
    return false;
}

// Last node with data in the subtree of 'n' including 'n'.
bool lastIn(const LNode& n, std::vector<Value>& path)
{
    for (auto it = n.kids.map().rbegin(); it != n.kids.map().rend(); ++it) {
        path.push_back(it->first);
        if (lastIn(it->second, path))
            return true;
        path.pop_back();
    }
    return n.has;
}

}  // namespace

std::optional<Ref> Job::Impl::query(const Ref& r, int dir)
{
    if (r.global) {
        Database* d = dbFor(r);
        const auto& subs = subTexts(r);
        auto v = storageCall([&] { return txnFor(d, false).query(r.gname, subs, dir); });
        if (!v)
            return std::nullopt;
        Ref out;
        out.global = true;
        out.gname = r.gname;
        out.env = r.env;
        for (auto& s : *v)
            out.subs.emplace_back(std::move(s));
        return out;
    }
    const LNode* root = r.id < symtab.size() ? symtab[r.id].get() : nullptr;
    if (!root)
        return std::nullopt;
    Ref out;
    out.id = r.id;
    if (dir > 0) {
        // Below the node itself first, then the following siblings of each ancestor.
        if (const LNode* n = findLocal(r.id, r.subs)) {
            std::vector<Value> path = r.subs;
            if (firstBelow(*n, path)) {
                out.subs = std::move(path);
                return out;
            }
        }
        for (size_t depth = r.subs.size(); depth > 0; --depth) {
            std::vector<Value> prefix(r.subs.begin(), r.subs.begin() + long(depth - 1));
            const LNode* parent = findLocal(r.id, prefix);
            if (!parent)
                continue;
            const Value& key = r.subs[depth - 1];
            const auto& kids = parent->kids.map();
            auto it = key.str().empty() && depth == r.subs.size() ? kids.begin() : kids.upper_bound(key);
            for (; it != kids.end(); ++it) {
                std::vector<Value> path = prefix;
                path.push_back(it->first);
                if (it->second.has || firstBelow(it->second, path)) {
                    out.subs = std::move(path);
                    return out;
                }
            }
        }
        return std::nullopt;
    }
    for (size_t depth = r.subs.size(); depth > 0; --depth) {
        std::vector<Value> prefix(r.subs.begin(), r.subs.begin() + long(depth - 1));
        const LNode* parent = findLocal(r.id, prefix);
        if (!parent)
            continue;
        const Value& key = r.subs[depth - 1];
        const auto& kids = parent->kids.map();
        auto it = key.str().empty() && depth == r.subs.size() ? kids.end() : kids.lower_bound(key);
        while (it != kids.begin()) {
            --it;
            std::vector<Value> path = prefix;
            path.push_back(it->first);
            if (lastIn(it->second, path)) {
                out.subs = std::move(path);
                return out;
            }
        }
        if (parent->has) {  // the parent itself; at depth 1 the unsubscripted name
            out.subs = prefix;
            return out;
        }
    }
    return std::nullopt;
}

std::string Job::Impl::refText(const Ref& r) const
{
    std::string s = !r.global ? nameOf(r.id) : r.env.empty() ? "^" + r.gname : "^|" + quoteM(r.env) + "|" + r.gname;
    if (!r.subs.empty()) {
        s += '(';
        for (size_t i = 0; i < r.subs.size(); ++i) {
            if (i)
                s += ',';
            s += subscriptText(r.subs[i]);
        }
        s += ')';
    }
    return s;
}

// }======

// {====== Text search and pattern match

size_t findText(std::string_view text, std::string_view needle, size_t from)
{
    if (from > text.size())
        return std::string_view::npos;
    if (needle.empty())
        return from;
    if (needle.size() == 1) {  // (memchr: far cheaper than memmem on short texts)
        const void* hit = std::memchr(text.data() + from, needle[0], text.size() - from);
        return hit ? size_t(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
    }
    const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return hit ? size_t(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
}

namespace {

bool codeMatches(uint8_t codes, unsigned char c)
{
    if (codes & 4)  // E
        return true;
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
    if ((codes & 1) && (upper || lower))
        return true;
    if ((codes & 2) && (c < 32 || c == 127))
        return true;
    if ((codes & 8) && lower)
        return true;
    if ((codes & 16) && digit)
        return true;
    if ((codes & 32) && c >= 32 && c < 127 && !upper && !lower && !digit)
        return true;
    if ((codes & 64) && upper)
        return true;
    return false;
}

// Which positions 0..n of the subject a pattern can reach, as a bit set (one word inline, so
// the usual short subjects need no allocation).
class PosSet {
public:
    explicit PosSet(size_t nPos) : m_nWords(nPos / 64 + 1)
    {
        if (m_nWords > 1)
            m_heap.assign(m_nWords, 0);
    }
    bool has(size_t i) const { return (data()[i / 64] >> (i % 64)) & 1; }
    void add(size_t i) { data()[i / 64] |= uint64_t(1) << (i % 64); }
    bool none() const
    {
        for (size_t w = 0; w < m_nWords; ++w)
            if (data()[w])
                return false;
        return true;
    }
    void unite(const PosSet& o)
    {
        for (size_t w = 0; w < m_nWords; ++w)
            data()[w] |= o.data()[w];
    }
    bool operator==(const PosSet& o) const { return std::equal(data(), data() + m_nWords, o.data()); }
    // Calls 'f' with each position in the set, in order.
    template <class F>
    void each(const F& f) const
    {
        for (size_t w = 0; w < m_nWords; ++w)
            for (uint64_t bits = data()[w]; bits; bits &= bits - 1)
                f(w * 64 + size_t(std::countr_zero(bits)));
    }
    size_t count() const
    {
        size_t c = 0;
        for (size_t w = 0; w < m_nWords; ++w)
            c += size_t(std::popcount(data()[w]));
        return c;
    }

private:
    uint64_t* data() { return m_nWords > 1 ? m_heap.data() : &m_inline; }
    const uint64_t* data() const { return m_nWords > 1 ? m_heap.data() : &m_inline; }
    size_t m_nWords;
    uint64_t m_inline = 0;
    std::vector<uint64_t> m_heap;
};

// The same for subjects shorter than 64 bytes: one word, trivially copied.
struct SmallPosSet {
    explicit SmallPosSet(size_t) {}
    uint64_t bits = 0;
    bool has(size_t i) const { return (bits >> i) & 1; }
    void add(size_t i) { bits |= uint64_t(1) << i; }
    bool none() const { return bits == 0; }
    void unite(const SmallPosSet& o) { bits |= o.bits; }
    bool operator==(const SmallPosSet& o) const { return bits == o.bits; }
    template <class F>
    void each(const F& f) const
    {
        for (uint64_t b = bits; b; b &= b - 1)
            f(size_t(std::countr_zero(b)));
    }
    size_t count() const { return size_t(std::popcount(bits)); }
};

// Pattern match as a walk over positions rather than backtracking: the set of positions the
// atoms before reach is carried to the next atom, so the time is at most atoms x positions per
// step (positions x positions for an alternation with an open repeat count), never exponential.
// An atom with repeat count min..max of a one-byte class or a literal of length L reaches u
// from a reached t when u - t = k * L, min <= k <= max, and the k repeats in between match;
// one sweep per residue of L finds every such u (from one or two reached positions, walking the
// repeats is cheaper). The interrupt flag is looked at for each atom
// and each repeat of an alternation, so a long match can be stopped.
template <class Set>
struct Matcher {
    std::string_view s;
    const std::atomic<bool>& interrupt;

    void checkInterrupt() const
    {
        if (interrupt.load(std::memory_order_relaxed))
            raise("ZBRKF");
    }

    Set seq(const Pattern& p, Set cur) const
    {
        for (const PatAtom& a : p) {
            checkInterrupt();
            if (cur.none())
                break;
            cur = atom(a, cur);
        }
        return cur;
    }

    Set atom(const PatAtom& a, const Set& cur) const
    {
        const size_t n = s.size();
        Set next(n);
        if (a.max >= 0 && a.min > a.max)
            return next;
        if (!a.alts.empty())
            return alternation(a, cur);
        // From one or two positions, walking each repeat is cheaper than sweeping the subject.
        const bool walk = cur.count() <= 2;
        if (a.codes != 0) {
            auto matchAt = [&](size_t pos) { return pos < n && codeMatches(a.codes, uint8_t(s[pos])); };
            walk ? walks(cur, next, 1, a, matchAt) : sweep(cur, next, 0, 1, a, matchAt);
            return next;
        }
        const size_t len = a.lit.size();
        if (len == 0)
            return cur;  // the empty literal matches any number of times
        std::vector<bool> occurs;
        if (len > 16 && n >= len) {
            // Long literal: every occurrence in one pass (Knuth-Morris-Pratt), never n x len.
            occurs.assign(n + 1, false);
            std::vector<size_t> fail(len, 0);
            for (size_t i = 1, k = 0; i < len; ++i) {
                while (k && a.lit[i] != a.lit[k])
                    k = fail[k - 1];
                if (a.lit[i] == a.lit[k])
                    ++k;
                fail[i] = k;
            }
            for (size_t i = 0, k = 0; i < n; ++i) {
                while (k && s[i] != a.lit[k])
                    k = fail[k - 1];
                if (s[i] == a.lit[k])
                    ++k;
                if (k == len) {
                    occurs[i + 1 - len] = true;
                    k = fail[k - 1];
                }
            }
        }
        auto matchAt = [&](size_t pos) {
            if (pos + len > n)
                return false;
            if (len == 1)
                return s[pos] == a.lit[0];
            return occurs.empty() ? s.compare(pos, len, a.lit) == 0 : bool(occurs[pos]);
        };
        if (walk) {
            walks(cur, next, len, a, matchAt);
            return next;
        }
        for (size_t r = 0; r < len && r <= n; ++r)
            sweep(cur, next, r, len, a, matchAt);
        return next;
    }

    // From each position of 'cur', repeat after repeat (each 'step' long) while they match.
    template <class MatchAt>
    void walks(const Set& cur, Set& next, size_t step, const PatAtom& a, const MatchAt& matchAt) const
    {
        cur.each([&](size_t pos) {
            for (long k = 0;; ++k, pos += step) {
                if (k >= a.min)
                    next.add(pos);
                if ((a.max >= 0 && k >= a.max) || !matchAt(pos))
                    break;
            }
        });
    }

    // Positions r, r + step, r + 2 step ... : u is reached when some reached t on this chain
    // has u - t = k steps, a.min <= k <= a.max, and a repeat matches at each of the k slots.
    // 'last' is the latest reached slot not after u - min, 'brk' the latest slot before u
    // where no repeat matches; u is reached when brk < last and last >= u - max.
    template <class MatchAt>
    void sweep(const Set& cur, Set& next, size_t r, size_t step, const PatAtom& a, const MatchAt& matchAt) const
    {
        const size_t n = s.size();
        long last = -1, brk = -1;
        const long minK = a.min, maxK = a.max;
        for (long u = 0; r + size_t(u) * step <= n; ++u) {
            long x = u - minK;
            if (x >= 0 && cur.has(r + size_t(x) * step))
                last = x;
            if (last >= 0 && last > brk && (maxK < 0 || last >= u - maxK))
                next.add(r + size_t(u) * step);
            if (!matchAt(r + size_t(u) * step))
                brk = u;
        }
    }

    // count(choice, choice, ...): level k holds the positions after k repeats; the answer is
    // the union of levels min..max. A level equal to the one before repeats for ever (a choice
    // that matches the empty string keeps every position); otherwise the levels move right and
    // run out within n + 1 repeats.
    Set alternation(const PatAtom& a, const Set& cur) const
    {
        const size_t n = s.size();
        Set result(n), level = cur;
        if (a.min == 0)
            result.unite(level);
        for (long k = 1; a.max < 0 || k <= a.max; ++k) {
            checkInterrupt();
            Set next(n);
            for (const Pattern& choice : a.alts)
                next.unite(seq(choice, level));
            if (next.none())
                break;
            bool same = next == level;
            if (k >= a.min || same)
                result.unite(next);
            if (same || k > long(a.min) + long(n) + 1)
                break;
            level = std::move(next);
        }
        return result;
    }
};

template <class Set>
bool matchWith(const Pattern& p, std::string_view s, const std::atomic<bool>& interrupt)
{
    Matcher<Set> m{s, interrupt};
    Set start(s.size());
    start.add(0);
    return m.seq(p, std::move(start)).has(s.size());
}

}  // namespace

bool Job::Impl::matchPattern(const Pattern& p, std::string_view s)
{
    return s.size() < 64 ? matchWith<SmallPosSet>(p, s, interruptFlag) : matchWith<PosSet>(p, s, interruptFlag);
}

// }======

// {====== Special variables

namespace {

void horolog(bool utc, int64_t& days, double& secs)
{
    auto now = std::chrono::system_clock::now();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    time_t t = time_t(us / 1000000);
    long offset = 0;
    if (!utc) {
        struct tm lt;
        localtime_r(&t, &lt);
        offset = lt.tm_gmtoff;
    }
    int64_t local = int64_t(t) + offset;
    days = local / 86400 + 47117;
    secs = double(local % 86400) + double(us % 1000000) / 1e6;
}

}  // namespace

Value Job::Impl::specialVar(Sv sv)
{
    switch (sv) {
    case Sv::Horolog: {
        int64_t d;
        double s;
        horolog(false, d, s);
        return Value(std::to_string(d) + "," + std::to_string(int64_t(s)));
    }
    case Sv::ZHorolog:
    case Sv::ZTimestamp: {
        int64_t d;
        double s;
        horolog(sv == Sv::ZTimestamp, d, s);
        Number n = Number::fromDouble(s);
        n = numDiv(numTrunc(numMul(n, Number::fromInt(1000))), Number::fromInt(1000));
        return Value(std::to_string(d) + "," + n.text());
    }
    case Sv::Test: return Value::boolean(test);
    case Sv::Job: return Value::fromInt(id);
    case Sv::IO: return Value(cur->name);
    case Sv::X: return Value::fromInt(cur->x);
    case Sv::Y: return Value::fromInt(cur->y);
    case Sv::ZNspace: return Value(ns);
    case Sv::ECode: return ecode;
    case Sv::ETrap: return etrap;
    case Sv::Stack: return Value::fromInt(int64_t(frames.size()) - 1);
    case Sv::Quit:
        for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
            if ((*it)->kind == Frame::Xecute)
                continue;
            return Value::boolean((*it)->kind == Frame::Call && (*it)->extrinsic);
        }
        return Value::boolean(false);
    case Sv::TLevel: return Value::fromInt(tlevel);
    case Sv::ZVersion: return Value("Kestrum M 1.0 (Linux x86-64)");
    case Sv::ZError: return zerror;
    case Sv::Principal: return Value(principal.name);
    case Sv::Storage: return Value::fromInt(int64_t(kMaxString));
    case Sv::ZEof: return Value::boolean(cur->eof);
    case Sv::Device: return Value();
    case Sv::System: return Value("1," + std::to_string(id));
    case Sv::EStack: return Value::fromInt(int64_t(frames.size()) - 1 - int64_t(estackBase));
    case Sv::Count_: break;
    }
    raise("SYNTAX");
}

// }======

}  // namespace mumps
