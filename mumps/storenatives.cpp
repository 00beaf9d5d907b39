// Native built-ins of the Orvanta store's hot loops: the built-in routine %OVSTORE, whose
// labels run as C++ (Engine API native labels). The store routines call them when $TEXT finds
// the label and run their own M loops otherwise; both paths give the same stream byte for byte
// and the same stored nodes (tests/routines run every suite through each).
// Layer: above the interpreter (uses Job::Impl for the job's transactions, its errors and its
// wo^%srv); knows the store's ^R9 layout, which routines/OV51.m documents.
//
// What each label takes: the store routine checks its arguments and compiles them (positions
// of the dimensions in the facts, conditions with their values converted, measures) into a
// plan, an M list, so that the checks and their errors stay in one place, the M code:
//   $$Crosstab(cube,plan)  plan = $LB(nl,nt,$LB(kp...),$LB(flags...),$LB($LB(pos,min,max)...),
//                                     $LB($LB(slot,op)...),conditions,max)
//   Rules(cube,plan)        plan = $LB($LB(premise pos...),$LB(consequence pos...),
//                                     $LB(join pos...),same,min sup,max sup,min conf,max conf,
//                                     conditions)
//   Table(cube,plan)        plan = $LB($LB($LB(pos,measure)...),limit flag,limit,conditions,max)
//   AddFact(cubename,measvalues,dimvalues)   everything AddFactData^OV51 does, checks included
// conditions = $LB($LB(pos,kind,first,second,numeric)...) as Conds^OV51 compiles them.
//
// Every scan reads the facts through a ChildWalk, which survives whatever the job does between
// two facts (the stream's wo^%srv may run M), checks the job's interrupt flag, and decodes each
// fact as lazily as the M code does, so that a malformed fact raises <LIST> at the same facts.
#include "mumps/interp.h"

#include "mumps/crosstabcells.h"

#include "mumps/mlist.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace mumps {

namespace {

using namespace crosstab;

constexpr const char* kRoutine = "%OVSTORE";
constexpr const char* kSource =
    "%OVSTORE ; native built-ins of the Orvanta store's hot loops, run as C++ by the engine\n"
    " ; The store routines call a label when $TEXT finds it and run their own M loops otherwise.\n"
    " q\n"
    "Crosstab(cube,plan) ; scan, roll-up and stream of $$GetData^OV51\n"
    " q \"\"\n"
    "AddFact(cubename,measvalues,dimvalues) ; checks and stores one fact, as AddFactData^OV51\n"
    " q\n"
    "Rules(cube,plan) ; the rule miner of GetData^OV5AR\n"
    " q\n"
    "Table(cube,plan) ; the table stream of GetData^OV5TAB\n"
    " q\n";

const std::string kR9 = "R9";
constexpr long kInterruptEvery = 1024;  // facts between two checks of the interrupt flag

using Args = std::vector<std::optional<std::string>>;

const std::string& arg(const Args& args, size_t i)
{
    static const std::string none;
    return i < args.size() && args[i] ? *args[i] : none;
}

// ===== Reading plans and lists

// The elements of 'list' as values; <LIST> when it is malformed.
std::vector<Value> items(std::string_view list)
{
    std::vector<Value> out;
    size_t pos = 0;
    ListElem e;
    while (listNext(list, pos, e))
        out.push_back(listValue(e));
    return out;
}

// Element 'i' (0-based) of a plan; a plan too short for its reader is a bad argument.
const Value& part(const std::vector<Value>& plan, size_t i)
{
    if (i >= plan.size())
        raise("FUNCTION", std::string(kRoutine) + " plan too short");
    return plan[i];
}

int64_t intOf(const Value& v)
{
    return v.num().toInt();
}

// Lazy access to the elements of one list, as $LIST and $LISTGET read them: element k is
// found by walking from the start, so bytes after it are never looked at.
class LazyList {
public:
    void reset(std::string_view list)
    {
        m_list = list;
        m_pos = 0;
        m_read = 0;
        m_ended = false;
    }
    // Element 'index' (1-based); null when the list is shorter. <LIST> when the bytes before it
    // are malformed.
    const ListElem* at(long index)
    {
        if (index < 1)
            return nullptr;
        // the elements read so far stay in m_elems[0, m_read): it only grows, so that reading
        // a fact's elements copies and allocates nothing
        while (m_read < size_t(index) && !m_ended) {
            if (m_read == m_elems.size())
                m_elems.resize(std::max<size_t>(8, 2 * m_elems.size()));
            if (listNext(m_list, m_pos, m_elems[m_read]))
                ++m_read;
            else
                m_ended = true;
        }
        return m_read >= size_t(index) ? &m_elems[size_t(index - 1)] : nullptr;
    }
    std::string_view text() const { return m_list; }

private:
    std::string_view m_list;
    size_t m_pos = 0, m_read = 0;
    std::vector<ListElem> m_elems;
    bool m_ended = false;
};

// One fact node: $LB(dimension values, measure values), each a list of its own.
class Fact {
public:
    void reset(std::string_view node)
    {
        m_node.reset(node);
        m_haveDims = m_haveMeasures = false;
    }
    // $LI(f,1) and $LI(f,2): the element's value (its text; a number element gives its digits).
    LazyList& dims() { return part(1, m_haveDims, m_dimText, m_dims); }
    LazyList& measures() { return part(2, m_haveMeasures, m_measureText, m_measures); }

private:
    LazyList& part(long index, bool& have, std::string& text, LazyList& list)
    {
        if (!have) {
            const ListElem* e = m_node.at(index);
            std::string_view v;
            if (e && e->defined && e->type == 1) {
                v = e->data;
            } else {
                text.clear();
                if (e)
                    listElemText(*e, text);
                v = text;
            }
            list.reset(v);
            have = true;
        }
        return list;
    }

    LazyList m_node, m_dims, m_measures;
    bool m_haveDims = false, m_haveMeasures = false;
    std::string m_dimText, m_measureText;
};

// The element reads as the empty text ($LG gives "" for it): missing, undefined, an empty
// string, or of a type the codec does not know.
bool emptyElem(const ListElem* e)
{
    if (!e || !e->defined)
        return true;
    switch (e->type) {
    case 1: return e->data.empty();
    case 4: case 5: return false;
    case 6: case 7: return e->data.empty();
    default: return true;
    }
}

// $LG(list,index) as a value ("" for a missing or undefined element).
Value elemValue(LazyList& list, long index)
{
    const ListElem* e = list.at(index);
    return e ? listValue(*e) : Value();
}

// ===== Conditions, as Conds^OV51 compiles them and Pass^OV51 (or the scan line) applies them

struct Cond {
    long pos = 0;       // position in the facts' dimension list; 0: the value is empty
    int kind = -1;      // 0..9; -1 matches nothing
    bool numeric = false;
    Value a, b;         // first and second value (numbers for numeric types)
};

std::vector<Cond> conditions(const Value& list)
{
    std::vector<Cond> out;
    for (const Value& e : items(list.str())) {
        std::vector<Value> c = items(e.str());
        Cond cond;
        cond.pos = long(intOf(part(c, 0)));
        const std::string& k = part(c, 1).str();
        cond.kind = k.size() == 1 && k[0] >= '0' && k[0] <= '9' ? k[0] - '0' : -1;
        cond.a = part(c, 2);
        cond.b = part(c, 3);
        cond.numeric = part(c, 4).truth();
        out.push_back(std::move(cond));
    }
    return out;
}

// x collates after y; the empty text before every other text (After^OV51).
bool after(const Value& x, const Value& y)
{
    if (x.str().empty())
        return false;
    if (y.str().empty())
        return true;
    return collate(x, y) > 0;
}

bool passes(const Cond& c, const Value& v)
{
    const int k = c.kind;
    if (k < 0)
        return false;
    if (c.numeric) {
        if (v.str().empty())
            return k == 9;
        const Number& x = v.num();
        const Number &a = c.a.num(), &b = c.b.num();
        switch (k) {
        case 0: return numCompare(a, x) == 0;
        case 1: return numCompare(a, x) < 0;
        case 2: return numCompare(a, x) <= 0;
        case 3: return numCompare(x, a) < 0;
        case 4: return numCompare(x, a) <= 0;
        case 5: return numCompare(a, x) < 0 && numCompare(x, b) < 0;
        case 6: return numCompare(a, x) <= 0 && numCompare(x, b) < 0;
        case 7: return numCompare(a, x) < 0 && numCompare(x, b) <= 0;
        case 8: return numCompare(a, x) <= 0 && numCompare(x, b) <= 0;
        default: return numCompare(a, x) != 0;
        }
    }
    const Value &a = c.a, &b = c.b;
    switch (k) {
    case 0: return a.str() == v.str();
    case 1: return after(v, a);
    case 2: return !after(a, v);
    case 3: return after(a, v);
    case 4: return !after(v, a);
    case 5: return after(v, a) && after(b, v);
    case 6: return !after(a, v) && after(b, v);
    case 7: return after(v, a) && !after(v, b);
    case 8: return !after(a, v) && !after(v, b);
    default: return a.str() != v.str();
    }
}

// All conditions hold for the fact (tried in order; the first that fails ends the test).
bool passesAll(const std::vector<Cond>& conds, Fact& fact)
{
    for (const Cond& c : conds) {
        const Value v = c.pos ? elemValue(fact.dims(), c.pos) : Value();
        if (!passes(c, v))
            return false;
    }
    return true;
}

// ===== The job side: the stream, errors, the facts

class Store {
public:
    explicit Store(Job& job) : m_job(job.impl()) {}

    // Sends one chunk through wo^%srv, as DO wo^%srv(chunk) would.
    void send(std::string_view chunk)
    {
        if (m_args.empty()) {
            auto it = m_job.eng.natives.find({"%srv", "wo"});
            if (it != m_job.eng.natives.end())
                m_wo = &it->second;
            m_args.emplace_back(std::string());
        }
        if (!m_wo) {
            callM(chunk);
            return;
        }
        m_args[0]->assign(chunk);
        try {
            (*m_wo)(*m_job.self, m_args);
        } catch (const MError& e) {
            throw ErrorM{e.name(), e.detail(), e.place(), !e.place().empty(), false};
        }
    }

    // Raises the store's error 'code' as Fail^OV51 does: by setting $ECODE.
    [[noreturn]] void fail(const std::string& code)
    {
        const Line& line = m_job.cachedLine("s $ec=\"," + code + ",\"");
        m_job.execCmds(line, 0, m_job.top(), 0);
        raise(code.c_str());  // not reached: setting $ECODE raises
    }

    Txn& txn(bool write)
    {
        if (!m_job.db)
            raise("NAMESPACE", m_job.ns);
        return storageCall([&]() -> Txn& { return m_job.txnFor(m_job.db, write); });
    }

    std::optional<std::string> get(Subscripts subs)
    {
        Txn& t = txn(false);
        return storageCall([&] { return t.get(kR9, subs); });
    }

    void updated() { m_job.afterUpdate(m_job.db, kR9); }

    // The facts of 'cube' in id order, one at a time.
    void beginFacts(const std::string& cube)
    {
        const std::array<std::string, 2> subs{"F", cube};
        Txn& t = txn(false);
        storageCall([&] { t.beginChildWalk(m_walk, kR9, subs); });
        m_count = 0;
    }
    bool nextFact(std::string& node)
    {
        if (++m_count % kInterruptEvery == 0)
            m_job.checkInterrupt();
        Txn& t = txn(false);
        return storageCall([&] { return t.nextChild(m_walk, node); });
    }

private:
    void callM(std::string_view chunk)
    {
        EntryRef er;
        er.label = "wo";
        er.routine = "%srv";
        er.hasRoutine = true;
        std::vector<Actual> actuals(1);
        actuals[0].kind = Actual::ByValue;
        actuals[0].expr = std::make_unique<Expr>();
        actuals[0].expr->lit = Value(chunk);
        m_job.call(er, actuals, true, false);
    }

    Job::Impl& m_job;
    const NativeLabel* m_wo = nullptr;
    Args m_args;
    ChildWalk m_walk;
    long m_count = 0;
};

// Progress of a scan: a record every 'step' facts and a last one at the count (see OV51).
class Progress {
public:
    explicit Progress(const Value& max) : m_max(max)
    {
        Number step = numIntDiv(max.num(), Number::fromInt(100));
        m_step = numCompare(step, Number::fromInt(1)) < 0 ? 1 : step.toInt();
        m_next = m_step;
    }
    // Counts a fact; true when a record is due at this count.
    bool tick() { return ++m_n == m_next ? (m_next += m_step, true) : false; }
    int64_t position() const { return m_n; }
    // True when a last record at the count is due; the position becomes the count.
    bool finish()
    {
        const Number lastSent = Number::fromInt(m_next - m_step);
        if (!m_max.truth() || numCompare(lastSent, m_max.num()) >= 0)
            return false;
        m_final = true;
        return true;
    }
    // The position's text (the count itself for the last record).
    std::string positionText() const { return m_final ? m_max.str() : std::to_string(m_n); }
    const Value& max() const { return m_max; }

private:
    Value m_max;
    int64_t m_step = 1, m_next = 1, m_n = 0;
    bool m_final = false;
};

// $P(s,d,from,to) for a one-byte delimiter.
std::string_view pieces(std::string_view s, char d, long from, long to)
{
    if (to < from || to < 1)
        return {};
    if (from < 1)
        from = 1;
    size_t pos = 0;
    for (long i = 1; i < from; ++i) {
        size_t q = s.find(d, pos);
        if (q == std::string_view::npos)
            return {};
        pos = q + 1;
    }
    size_t end = pos;
    for (long i = from;; ++i) {
        size_t q = s.find(d, end);
        if (q == std::string_view::npos)
            return s.substr(pos);
        if (i == to)
            return s.substr(pos, q - pos);
        end = q + 1;
    }
}

// ===== $$Crosstab^%OVSTORE: GetData^OV51's scan, roll-up and stream
//
// A cell is named by its key: a piece per dimension ("16 text"; 18 for a subtotal, 20 for a
// level under one, 21 for a grand total), the pieces joined by byte 5; the cells go out in the
// byte order of their keys, as $ORDER gives the M loop's keys. No text is built, hashed or
// compared per fact or per cell: the scan and the roll-up work on integers.
//   1. Each key dimension turns the raw bytes of a fact's element into the id of its text
//      (ValueIds; the number 5 and the string "5" are one text, one id).
//   2. A finest cell (a value on every dimension) is the tuple of its ids; IdTuples numbers
//      the tuples, found through an array indexed by the ids packed into one integer, or
//      through a table hashed on that integer when the array would be too large.
//   3. After the scan each dimension's texts are ranked in byte order, and a key becomes one
//      integer: its pieces' codes in mixed radix, the ranks first, then 18, 20 and 21. The
//      integers sort as the key texts do.
//   4. Roll-up: the finest cells are sorted by key; each is a cell of the answer by itself,
//      and the subtotal and total keys it counts in are listed with it and sorted stably, so
//      that each total adds its cells in key order, as the M loop adds them (sums round
//      alike); the two sorted lists are merged, and each key text is written once, to be sent.
// Integer order is the texts' byte order only while no text holds a byte up to 5: such a byte
// sorts before the separator (and byte 5 itself, in a fact not written by AddFactData, splits a
// piece). A scan that meets such a text, or whose keys need more than 64 bits, goes on with the
// key texts themselves (keyed()), as the M loop does.

struct MeasureSlot {
    long pos;
    bool min, max;
};

class Crosstab {
public:
    Crosstab(Job& job, const std::string& cube, const std::vector<Value>& plan) : m_store(job), m_cube(cube)
    {
        m_nl = long(intOf(part(plan, 0)));
        m_nt = long(intOf(part(plan, 1)));
        for (const Value& v : items(part(plan, 2).str()))
            m_keyPos.push_back(long(intOf(v)));
        for (const Value& v : items(part(plan, 3).str()))
            m_flags.push_back(v.truth());
        bool extremes = false;
        for (const Value& v : items(part(plan, 4).str())) {
            std::vector<Value> m = items(v.str());
            m_slots.push_back({long(intOf(part(m, 0))), part(m, 1).truth(), part(m, 2).truth()});
            extremes |= m_slots.back().min || m_slots.back().max;
        }
        for (const Value& v : items(part(plan, 5).str())) {
            std::vector<Value> s = items(v.str());
            // an operation other than 0..4 gives the empty value
            const Number& op = part(s, 1).num();
            m_sums.emplace_back(size_t(std::max<int64_t>(intOf(part(s, 0)), 1)), op.isInt() ? op.toInt() : -1);
        }
        m_conds = conditions(part(plan, 6));
        m_max = part(plan, 7);
        if (m_nl < 0 || m_nt < 0 || long(m_keyPos.size()) != m_nl + m_nt || long(m_flags.size()) != m_nl + m_nt)
            raise("FUNCTION", "Crosstab^%OVSTORE plan");
        for (const auto& s : m_sums)
            if (s.first > m_slots.size())
                raise("FUNCTION", "Crosstab^%OVSTORE plan");
        m_values.resize(m_keyPos.size());
        m_tuples = std::make_unique<IdTuples>(m_keyPos.size());
        m_keyed = m_keyPos.empty();  // (GetData refuses a crosstab without dimensions)
        m_cells = std::make_unique<Aggregates>(m_slots.size(), extremes);
        m_out = std::make_unique<Aggregates>(m_slots.size(), extremes);
    }

    void run()
    {
        scan();
        std::vector<uint64_t> radix;
        if (!m_keyed && packable(radix)) {
            rollUpAndSend(radix);
        } else {
            keyed();
            rollUpAndSendKeyed();
        }
    }

private:
    // A fact read but not yet added: its dimensions' ids, its measures' values and, once found,
    // its cell.
    struct Pending {
        std::vector<uint32_t> tuple;
        std::vector<uint8_t> has;  // per slot: the fact holds a value
        std::vector<Number> value;
        std::vector<std::string> text;  // for a minimum or maximum
        uint32_t cell = 0;
    };

    // Reads every fact into the finest cells (every dimension a value). In a large answer a
    // fact's cell is rarely in the cache, so each fact goes through three steps, a fact apart:
    // read (its ids, and the fetch of its entry in m_tuples begun), found (its cell numbered,
    // and the fetch of its aggregates begun), added; the facts are found and added in their
    // order, as the M loop adds them.
    void scan()
    {
        Progress progress(m_max);
        m_store.beginFacts(m_cube);
        std::string node, raw;
        Fact fact;
        std::array<Pending, 3> ring;
        for (Pending& p : ring) {
            p.tuple.resize(m_keyPos.size());
            p.has.resize(m_slots.size());
            p.value.resize(m_slots.size());
            p.text.resize(m_slots.size());
        }
        uint64_t nRead = 0, nFound = 0, nAdded = 0;
        auto find = [&](Pending& p) {
            bool fresh;
            p.cell = m_tuples->find(p.tuple.data(), fresh);
            if (fresh) {
                m_cells->add();
                ++m_nCells;
            }
            m_cells->prefetch(p.cell);
        };
        auto drain = [&] {
            while (nFound < nRead)
                find(ring[nFound++ % ring.size()]);
            while (nAdded < nRead)
                add(ring[nAdded++ % ring.size()]);
        };
        while (m_store.nextFact(node)) {
            if (progress.tick())
                sendProgress(progress);
            fact.reset(node);
            LazyList& dims = fact.dims();  // $LI(f,1) is read for every fact
            if (!passesAll(m_conds, fact))
                continue;
            LazyList& measures = fact.measures();
            if (!m_keyed) {
                Pending& p = ring[nRead % ring.size()];
                bool ok = true;
                for (size_t i = 0; ok && i < m_keyPos.size(); ++i) {
                    p.tuple[i] = m_values[i].id(m_keyPos[i] ? dims.at(m_keyPos[i]) : nullptr, dims.text());
                    ok = !m_values[i].lowByte();
                }
                if (ok && m_tuples->admit(p.tuple.data())) {
                    readMeasures(measures, p);
                    ++nRead;
                    if (nRead - nFound > 1)
                        find(ring[nFound++ % ring.size()]);
                    if (nFound - nAdded > 1)
                        add(ring[nAdded++ % ring.size()]);
                    continue;
                }
                drain();
                keyed();
            }
            // The cell: found by the raw bytes of its key elements, named by their texts.
            raw.clear();
            for (long p : m_keyPos) {
                const ListElem* e = p ? dims.at(p) : nullptr;
                if (e && e->defined)
                    raw.append(dims.text().substr(e->start, e->end - e->start));
                else
                    raw += '\x01';
            }
            auto it = m_byRaw.find(raw);
            Pending& p = ring[0];
            p.cell = uint32_t(it != m_byRaw.end() ? it->second : newCell(raw, fact));
            readMeasures(measures, p);
            add(p);
        }
        drain();
        if (progress.finish())
            sendProgress(progress);
    }

    // The values of the fact's measures, read as the M loop reads them ($LG in slot order).
    void readMeasures(LazyList& measures, Pending& p)
    {
        for (size_t k = 0; k < m_slots.size(); ++k) {
            const ListElem* e = measures.at(m_slots[k].pos);
            p.has[k] = !emptyElem(e);
            if (!p.has[k])
                continue;
            p.value[k] = listElemNumber(*e);
            if (m_slots[k].min || m_slots[k].max) {
                p.text[k].clear();
                listElemText(*e, p.text[k]);
            }
        }
    }

    // Adds the fact 'p' to its cell.
    void add(const Pending& p)
    {
        for (size_t k = 0; k < m_slots.size(); ++k) {
            if (!p.has[k])
                continue;
            ++m_cells->count(p.cell, k);
            Number& sum = m_cells->sum(p.cell, k);
            sum = numAdd(sum, p.value[k]);
            if (m_slots[k].min)
                m_cells->min(p.cell, k).keep(p.value[k], p.text[k], true);
            if (m_slots[k].max)
                m_cells->max(p.cell, k).keep(p.value[k], p.text[k], false);
        }
    }

    void sendProgress(const Progress& p)
    {
        m_line.assign("\x17");
        m_line += p.positionText();
        m_line += '\x05';
        m_line += p.max().str();
        m_line += '\x05';
        m_store.send(m_line);
    }

    // ----- Cells by integer keys

    // The radix of each key position (its texts, then 18, 20 and 21); false when the keys need
    // more than 64 bits.
    bool packable(std::vector<uint64_t>& radix) const
    {
        uint64_t product = 1;
        for (const ValueIds& v : m_values) {
            radix.push_back(uint64_t(v.size()) + 3);
            if (__builtin_mul_overflow(product, radix.back(), &product))
                return false;
        }
        return true;
    }

    // Ranks the texts, rolls the finest cells up into the subtotals and totals, and sends the
    // answer in key order (steps 3 and 4 above); 'radix' as packable() gives it.
    void rollUpAndSend(const std::vector<uint64_t>& radix)
    {
        const size_t nk = m_keyPos.size(), nl = size_t(m_nl);
        // each text's rank in byte order: the code of a value at its position
        std::vector<std::vector<uint32_t>> rank(nk), byRank(nk);
        for (size_t i = 0; i < nk; ++i) {
            std::vector<uint32_t>& order = byRank[i];
            order.resize(m_values[i].size());
            for (uint32_t t = 0; t < order.size(); ++t)
                order[t] = t;
            std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return m_values[i].text(a) < m_values[i].text(b); });
            rank[i].resize(order.size());
            for (uint32_t r = 0; r < order.size(); ++r)
                rank[i][order[r]] = r;
        }
        // A key is the sum of code x weight over the positions; a marker's code follows the
        // ranks of its position: 18 as radix - 3, 20 as radix - 2, 21 as radix - 1.
        std::vector<uint64_t> weight(nk), tail(nk + 1, 0);
        for (size_t i = nk; i-- > 0;)
            weight[i] = i + 1 < nk ? weight[i + 1] * radix[i + 1] : 1;
        // tail[i]: 20 at every position from i to the end of its side
        for (size_t i = nk; i-- > 0;)
            tail[i] = (radix[i] - 2) * weight[i] + (i + 1 == nl ? 0 : tail[i + 1]);
        const uint64_t maxKey = weight[0] * radix[0] - 1;
        std::vector<uint32_t> codes(nk);
        auto decode = [&](uint64_t key) {
            for (size_t i = 0; i < nk; ++i) {
                codes[i] = uint32_t(key / weight[i]);
                key %= weight[i];
            }
        };
        // the finest cells in key order
        std::vector<std::pair<uint64_t, uint32_t>> finest(m_nCells);
        for (uint32_t c = 0; c < m_nCells; ++c) {
            const uint32_t* ids = m_tuples->at(c);
            uint64_t key = 0;
            for (size_t i = 0; i < nk; ++i)
                key += rank[i][ids[i]] * weight[i];
            finest[c] = {key, c};
        }
        sortByKey(finest, maxKey);
        // The keys of a side that a finest cell counts in (Variants^OV51): its own values; at
        // level i > 1 (flag set) the values before i, 18 at i and 20 after; at level 1 (flag
        // set) 21 and 20 after.
        std::vector<uint64_t> lv, tv;
        auto variants = [&](size_t first, size_t n, std::vector<uint64_t>& out) {
            out.clear();
            uint64_t own = 0;
            for (size_t i = first; i < first + n; ++i)
                own += codes[i] * weight[i];
            out.push_back(own);
            uint64_t prefix = n ? codes[first] * weight[first] : 0;
            for (size_t i = first + 1; i < first + n; ++i) {
                if (m_flags[i])
                    out.push_back(prefix + (radix[i] - 3) * weight[i] + (i + 1 < first + n ? tail[i + 1] : 0));
                prefix += codes[i] * weight[i];
            }
            if (n && m_flags[first])
                out.push_back((radix[first] - 1) * weight[first] + (first + 1 < first + n ? tail[first + 1] : 0));
        };
        // A finest cell is a cell of the answer by itself; the subtotals and totals it counts
        // in are listed (their key, its place in key order) and sorted by key, keeping each
        // key's cells in key order: each total then adds its cells in that order.
        std::vector<std::pair<uint64_t, uint32_t>> totals;
        for (uint32_t f = 0; f < finest.size(); ++f) {
            decode(finest[f].first);
            variants(0, nl, lv);
            variants(nl, nk - nl, tv);
            for (size_t a = 0; a < lv.size(); ++a)
                for (size_t b = a ? 0 : 1; b < tv.size(); ++b)
                    totals.emplace_back(lv[a] + tv[b], f);
        }
        sortByKey(totals, maxKey);
        // the answer: the finest cells and the totals, merged in key order
        Aggregates total(m_slots.size(), m_cells->extremes());
        size_t f = 0, t = 0;
        while (f < finest.size() || t < totals.size()) {
            uint64_t key;
            const Aggregates* from;
            size_t row = 0;
            if (t == totals.size() || (f < finest.size() && finest[f].first < totals[t].first)) {
                key = finest[f].first;
                from = m_cells.get();
                row = finest[f++].second;
            } else {
                key = totals[t].first;
                total.clear();
                total.add();
                for (; t < totals.size() && totals[t].first == key; ++t)
                    merge(finest[totals[t].second].second, total, 0);
                from = &total;
            }
            decode(key);
            m_line.clear();
            for (size_t i = 0; i < nk; ++i) {
                if (i)
                    m_line += '\x05';
                const uint32_t n = uint32_t(radix[i] - 3);
                if (codes[i] < n) {
                    m_line += '\x10';
                    m_line += m_values[i].text(byRank[i][codes[i]]);
                } else {
                    m_line += char(codes[i] == n ? 0x12 : codes[i] == n + 1 ? 0x14 : 0x15);
                }
            }
            m_line += '\x05';
            values(*from, row, m_line);
            m_store.send(m_line);
        }
    }

    // ----- Cells by their key texts (a text with a byte up to 5, or keys past 64 bits)

    // From here on the cells are found by their key texts: the cells so far get theirs.
    void keyed()
    {
        if (m_keyed)
            return;
        m_keyed = true;
        std::string key;
        for (size_t c = 0; c < m_nCells; ++c) {
            const uint32_t* ids = m_tuples->at(uint32_t(c));
            key.clear();
            for (size_t i = 0; i < m_keyPos.size(); ++i) {
                key += i ? "\x05\x10" : "\x10";
                key += m_values[i].text(ids[i]);
            }
            m_byKey.emplace(key, c);
            m_keys.push_back(key);
        }
    }

    size_t newCell(const std::string& raw, Fact& fact)
    {
        std::string key;
        for (size_t i = 0; i < m_keyPos.size(); ++i) {
            key += i ? "\x05\x10" : "\x10";
            if (const ListElem* e = m_keyPos[i] ? fact.dims().at(m_keyPos[i]) : nullptr)
                listElemText(*e, key);
        }
        auto [it, fresh] = m_byKey.emplace(key, m_nCells);
        if (fresh) {
            m_keys.push_back(std::move(key));
            m_cells->add();
            ++m_nCells;
        }
        m_byRaw.emplace(raw, it->second);
        return it->second;
    }

    // The keys of side 's' that the side key 'key' of 'n' pieces counts in (Variants^OV51).
    void variants(std::string_view key, long first, long n, std::vector<std::string>& out) const
    {
        out.assign(1, std::string(key));
        if (!n)
            return;
        auto tail = [&](long i) {  // bytes 5,20 for each level after i
            std::string t;
            for (long j = i; j < n; ++j)
                t += "\x05\x14";
            return t;
        };
        for (long i = 2; i <= n; ++i)
            if (m_flags[size_t(first + i - 1)])
                out.push_back(std::string(pieces(key, '\x05', 1, i - 1)) + "\x05\x12" + tail(i));
        if (m_flags[size_t(first)])
            out.push_back("\x15" + tail(1));
    }

    // The same by the key texts themselves, as the M loop does it (Roll^OV51 and its $ORDER).
    void rollUpAndSendKeyed()
    {
        std::vector<size_t> order(m_nCells);
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return m_keys[a] < m_keys[b]; });
        std::unordered_map<std::string, size_t> totals;
        std::vector<std::string> keys;
        std::vector<std::string> lv, tv;
        const long nk = m_nl + m_nt;
        for (size_t c : order) {
            variants(pieces(m_keys[c], '\x05', 1, m_nl), 0, m_nl, lv);
            variants(pieces(m_keys[c], '\x05', m_nl + 1, nk), m_nl, m_nt, tv);
            for (const std::string& l : lv)
                for (const std::string& t : tv) {
                    std::string k2 = !m_nl ? t : !m_nt ? l : l + '\x05' + t;
                    auto [it, fresh] = totals.emplace(k2, keys.size());
                    if (fresh) {
                        keys.push_back(std::move(k2));
                        m_out->add();
                    }
                    merge(c, *m_out, it->second);
                }
        }
        std::vector<size_t> sorted(keys.size());
        for (size_t i = 0; i < sorted.size(); ++i)
            sorted[i] = i;
        std::sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
        for (size_t i : sorted) {
            m_line = keys[i];
            m_line += '\x05';
            values(*m_out, i, m_line);
            m_store.send(m_line);
        }
    }

    // ----- Values

    // Adds the finest cell 'from' into row 'to' of 'out' (Merge^OV51).
    void merge(size_t from, Aggregates& out, size_t to)
    {
        for (size_t k = 0; k < m_slots.size(); ++k) {
            const int64_t n = m_cells->count(from, k);
            if (!n)
                continue;
            out.count(to, k) += n;
            Number& sum = out.sum(to, k);
            sum = numAdd(sum, m_cells->sum(from, k));
            if (m_slots[k].min) {
                const Extreme& a = m_cells->min(from, k);
                out.min(to, k).keep(a.num, a.text, true);
            }
            if (m_slots[k].max) {
                const Extreme& a = m_cells->max(from, k);
                out.max(to, k).keep(a.num, a.text, false);
            }
        }
    }

    // The values text of row 'cell' of 'from' (Vals^OV51).
    void values(const Aggregates& from, size_t cell, std::string& out)
    {
        for (size_t j = 0; j < m_sums.size(); ++j) {
            const size_t k = m_sums[j].first - 1;
            const int64_t count = from.count(cell, k);
            const int64_t op = m_sums[j].second;
            if (m_sums.size() > 1)
                out += j ? "\x05\x16" : "\x16";
            if (op == 0)
                out += std::to_string(count);
            else if (!count)
                ;
            else if (op == 1)
                from.sum(cell, k).appendText(out);
            else if (op == 2)
                numDiv(from.sum(cell, k), Number::fromInt(count)).appendText(out);
            else if (op == 3)
                out += from.min(cell, k).text;
            else if (op == 4)
                out += from.max(cell, k).text;
        }
    }

    Store m_store;
    std::string m_cube;
    long m_nl = 0, m_nt = 0;
    std::vector<long> m_keyPos;
    std::vector<bool> m_flags;  // rows' flags, then columns'
    std::vector<MeasureSlot> m_slots;
    std::vector<std::pair<size_t, int64_t>> m_sums;  // (slot, 1-based; operation)
    std::vector<Cond> m_conds;
    Value m_max;
    // the finest cells: their ids' tuples (or their key texts once keyed) and aggregates
    std::vector<ValueIds> m_values;  // per key position
    std::unique_ptr<IdTuples> m_tuples;
    size_t m_nCells = 0;
    bool m_keyed = false;
    std::unordered_map<std::string, size_t> m_byRaw, m_byKey;
    std::vector<std::string> m_keys;
    std::unique_ptr<Aggregates> m_cells, m_out;  // finest cells; the answer's cells
    std::string m_line;
};

// ===== Table^%OVSTORE: GetData^OV5TAB's stream

void table(Job& job, const std::string& cube, const std::vector<Value>& plan)
{
    Store store(job);
    struct Column {
        long pos;
        bool measure;
    };
    std::vector<Column> cols;
    for (const Value& v : items(part(plan, 0).str())) {
        std::vector<Value> c = items(v.str());
        cols.push_back({long(intOf(part(c, 0))), part(c, 1).truth()});
    }
    const bool limited = part(plan, 1).truth();
    const Number limit = part(plan, 2).num();
    const std::vector<Cond> conds = conditions(part(plan, 3));
    Progress progress(part(plan, 4));
    auto sendProgress = [&] {
        std::string p;
        listAppend(p, Value("P"));
        listAppend(p, Value(progress.positionText()));
        listAppend(p, progress.max());
        store.send(p);
    };
    store.beginFacts(cube);
    std::string node, row, chunk;
    Fact fact;
    int64_t rows = 0;
    while (store.nextFact(node)) {
        if (progress.tick())
            sendProgress();
        fact.reset(node);
        fact.dims();
        if (passesAll(conds, fact)) {
            LazyList& measures = fact.measures();
            row.clear();
            for (const Column& c : cols) {
                if (!c.pos)
                    listAppend(row, Value());
                else
                    listAppend(row, elemValue(c.measure ? measures : fact.dims(), c.pos));
            }
            chunk.clear();
            listAppend(chunk, Value("D"));
            listAppend(chunk, Value(row));
            store.send(chunk);
            ++rows;
        }
        if (limited && numCompare(Number::fromInt(rows), limit) >= 0)
            break;
    }
    if (progress.finish())
        sendProgress();
}

// ===== Rules^%OVSTORE: GetData^OV5AR's miner

// Percent text: rounded to two decimals, trailing zeros and a trailing point dropped (Pct^OV5AR).
std::string percent(const Number& x)
{
    std::string s = numFixed(x, 2);
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

// Ids of the keys of some dimensions of the facts (Key^OV5AR: each value after byte 5, so a
// number element 5 and a string element "5" are one key). The key texts lie one after another
// in one buffer and an open-addressing table of ids finds them: a join over 100,000 receipts
// makes no allocation per key. The key of the previous fact is tried first: facts loaded a
// receipt at a time hold the same join key in a row.
class KeyIds {
public:
    explicit KeyIds(std::vector<long> positions) : m_pos(std::move(positions)), m_slots(64, 0) {}
    bool empty() const { return m_pos.empty(); }
    const std::vector<long>& positions() const { return m_pos; }

    uint32_t id(Fact& fact)
    {
        m_text.clear();
        for (long p : m_pos) {
            m_text += '\x05';
            if (const ListElem* e = p ? fact.dims().at(p) : nullptr)
                listElemText(*e, m_text);
        }
        if (!m_starts.empty() && key(m_lastId) == m_text)
            return m_lastId;
        const size_t h = std::hash<std::string_view>()(m_text);
        size_t mask = m_slots.size() - 1, i = h & mask;
        for (; m_slots[i]; i = (i + 1) & mask)
            if (key(m_slots[i] - 1) == m_text)
                return m_lastId = m_slots[i] - 1;
        m_lastId = uint32_t(m_starts.size());
        m_starts.push_back(m_texts.size());
        m_texts += m_text;
        m_slots[i] = m_lastId + 1;
        if (2 * m_starts.size() > m_slots.size())
            grow();
        return m_lastId;
    }
    std::string_view key(uint32_t id) const
    {
        const size_t end = id + 1 < m_starts.size() ? m_starts[id + 1] : m_texts.size();
        return std::string_view(m_texts).substr(m_starts[id], end - m_starts[id]);
    }
    size_t size() const { return m_starts.size(); }
    // The ids in the collation order of their keys (all start with byte 5: byte order).
    std::vector<uint32_t> sorted() const
    {
        std::vector<uint32_t> out(size());
        for (uint32_t i = 0; i < out.size(); ++i)
            out[i] = i;
        std::sort(out.begin(), out.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
        return out;
    }

private:
    void grow()
    {
        std::vector<uint32_t> slots(m_slots.size() * 2, 0);
        const size_t mask = slots.size() - 1;
        for (uint32_t id = 0; id < m_starts.size(); ++id) {
            size_t i = std::hash<std::string_view>()(key(id)) & mask;
            while (slots[i])
                i = (i + 1) & mask;
            slots[i] = id + 1;
        }
        m_slots.swap(slots);
    }

    std::vector<long> m_pos;
    std::vector<uint32_t> m_slots;  // id + 1 of the key hashed there, 0 when empty
    std::vector<size_t> m_starts;   // where each id's key starts in m_texts
    std::string m_texts;
    std::string m_text;
    uint32_t m_lastId = 0;
};

// 'pairs' (transaction << 32 | id) sorted, each once: a transaction's ids are one run.
void distinctByTransaction(std::vector<uint64_t>& pairs)
{
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

void rules(Job& job, const std::string& cube, const std::vector<Value>& plan)
{
    Store store(job);
    auto positions = [&](size_t i) {
        std::vector<long> out;
        for (const Value& v : items(part(plan, i).str()))
            out.push_back(long(intOf(v)));
        return out;
    };
    // Premises and consequences over the same dimensions (the usual "bought together") share
    // their ids: one key per fact, and a consequence equals a premise when their ids do.
    KeyIds premises(positions(0)), consequenceIds(positions(1)), joins(positions(2));
    const bool shared = consequenceIds.positions() == premises.positions();
    KeyIds& consequences = shared ? premises : consequenceIds;
    const bool same = part(plan, 3).truth();
    const Number mins = part(plan, 4).num(), maxs = part(plan, 5).num(), minc = part(plan, 6).num(),
                 maxc = part(plan, 7).num();
    const std::vector<Cond> conds = conditions(part(plan, 8));
    if (premises.empty() || consequences.empty())
        return;

    // Transactions (each fact its own when there are no joins) and the premise sets and
    // consequences they hold, as (transaction, id) pairs.
    std::vector<uint64_t> held[2];
    uint32_t nt = 0;
    // room for as many pairs as the cube has facts (its fact counter), so they are not copied
    // as they grow
    if (const auto last = store.get(std::array<std::string, 2>{"F", cube})) {
        const long long n = std::clamp(std::atoll(last->c_str()), 0LL, 1LL << 26);
        held[0].reserve(size_t(n));
        held[1].reserve(size_t(n));
    }
    store.beginFacts(cube);
    std::string node;
    Fact fact;
    while (store.nextFact(node)) {
        fact.reset(node);
        fact.dims();
        if (!passesAll(conds, fact))
            continue;
        uint64_t t;
        if (joins.empty()) {
            t = nt++;
        } else {
            t = joins.id(fact);
            nt = std::max<uint32_t>(nt, uint32_t(t) + 1);
        }
        const uint32_t p = premises.id(fact);
        held[0].push_back(t << 32 | p);
        held[1].push_back(t << 32 | (shared ? p : consequences.id(fact)));
    }
    if (!nt)
        return;

    // Counts: transactions holding each premise set, and each premise set with a consequence.
    distinctByTransaction(held[0]);
    distinctByTransaction(held[1]);
    std::vector<int64_t> ps(premises.size());
    std::unordered_map<uint64_t, int64_t> rs;
    for (size_t i = 0, j = 0; i < held[0].size();) {
        const uint64_t t = held[0][i] >> 32;
        size_t iEnd = i;
        while (iEnd < held[0].size() && held[0][iEnd] >> 32 == t)
            ++iEnd;
        while (j < held[1].size() && held[1][j] >> 32 < t)
            ++j;
        size_t jEnd = j;
        while (jEnd < held[1].size() && held[1][jEnd] >> 32 == t)
            ++jEnd;
        for (size_t a = i; a < iEnd; ++a) {
            const uint32_t p = uint32_t(held[0][a]);
            ++ps[p];
            for (size_t b = j; b < jEnd; ++b) {
                const uint32_t c = uint32_t(held[1][b]);
                if (!same || (shared ? c != p : consequences.key(c) != premises.key(p)))
                    ++rs[uint64_t(p) << 32 | c];
            }
        }
        i = iEnd;
        j = jEnd;
    }
    std::vector<std::vector<std::pair<uint32_t, int64_t>>> rulesOf(premises.size());
    for (const auto& [pc, count] : rs)
        rulesOf[pc >> 32].emplace_back(uint32_t(pc & 0xffffffffu), count);

    const Number transactions = Number::fromInt(int64_t(nt));
    const Number hundred = Number::fromInt(100);
    std::string out;
    for (uint32_t p : premises.sorted()) {
        const Number sup = numDiv(numMul(Number::fromInt(ps[p]), hundred), transactions);
        if (numCompare(sup, mins) < 0)
            continue;
        out = "\x06";
        out.append(premises.key(p)).append("\x06").append(percent(sup));
        store.send(out);
        auto& list = rulesOf[p];
        std::sort(list.begin(), list.end(),
                  [&](const auto& a, const auto& b) { return consequences.key(a.first) < consequences.key(b.first); });
        for (const auto& [c, count] : list) {
            const Number n = numMul(Number::fromInt(count), hundred);
            const Number r = numDiv(n, transactions), cf = numDiv(n, Number::fromInt(ps[p]));
            if (numCompare(r, mins) < 0 || numCompare(r, maxs) > 0 || numCompare(cf, minc) < 0 || numCompare(cf, maxc) > 0)
                continue;
            out = "\x07" + std::to_string(count) + "\x07";
            out.append(consequences.key(c)).append("\x07").append(percent(r)).append("\x07").append(percent(cf));
            store.send(out);
        }
    }
}

// ===== AddFact^%OVSTORE: AddFactData^OV51

// Num^OV51's test of a measure value: signs, digits with at most one point, an optional
// exponent of digits after one E.
bool numberText(std::string_view v)
{
    const size_t e1 = v.find('E');
    std::string_view m = v.substr(0, e1);
    if (!m.empty() && (m[0] == '+' || m[0] == '-'))
        m.remove_prefix(1);
    bool digit = false, point = false;
    for (char c : m) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    if (!digit)
        return false;
    if (e1 == std::string_view::npos)
        return true;
    std::string_view e = v.substr(e1 + 1);
    if (e.find('E') != std::string_view::npos)
        return false;
    if (!e.empty() && (e[0] == '+' || e[0] == '-'))
        e.remove_prefix(1);
    return !e.empty() && std::all_of(e.begin(), e.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What addFact read of a cube's metadata, kept for the facts that follow in the same write
// transaction: valid while the transaction (its serial) and its update count are those left by
// the last fact, so any other update in between (by M code, by anyone) makes it read again.
struct CubeMeta {
    std::uint64_t serial = 0;  // 0: nothing kept
    std::size_t updates = 0;
    std::string cubename, cube;
    size_t nd = 0, nm = 0;
    std::vector<std::string> dimIds;
    ChildParent facts, cubeFacts;      // ^R9("F") and ^R9("F",cube)
    std::vector<ChildParent> indexes;  // ^R9("I",cube,dimension id,1) of each dimension
    std::string lastId;                // the fact counter's value the last fact left
};

// $INCREMENT's new value of a node by 1 (its old value, or none).
std::string countUp(std::optional<std::string_view> old)
{
    if (!old)
        return std::string("1");
    // a count (a canonical integer well within exact range) is counted on in its text;
    // anything else as $INCREMENT does it
    const std::string_view o = *old;
    if (o.empty() || o.size() > 15 || o[0] < '1' || o[0] > '9' ||
        !std::all_of(o.begin(), o.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return numAdd(Number::parse(o), Number::fromInt(1)).text();
    std::string n(o);
    size_t i = n.size();
    while (i > 0 && n[i - 1] == '9')
        n[--i] = '0';
    if (i == 0)
        n.insert(n.begin(), '1');
    else
        ++n[i - 1];
    return n;
}

// The value 'times' countUps in a row leave in a node (its old value, or none): an index
// count's increments kept for later and written at once (Txn::updateChildLater).
std::string countUpTimes(std::optional<std::string_view> old, std::uint32_t times)
{
    // a count of at most 15 digits stays exact with any 32-bit number of increments added
    const std::string_view o = old ? *old : std::string_view("0");
    if (o == "0" || (!o.empty() && o.size() <= 15 && o[0] >= '1' && o[0] <= '9' &&
                     std::all_of(o.begin(), o.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
        std::uint64_t n = 0;
        for (char c : o)
            n = n * 10 + std::uint64_t(c - '0');
        char text[24];
        return std::string(text, std::to_chars(text, text + sizeof text, n + times).ptr);
    }
    std::string n = countUp(old);
    for (std::uint32_t i = 1; i < times; ++i)
        n = countUp(n);
    return n;
}

void addFact(Job& job, const std::string& cubename, const std::string& measvalues, const std::string& dimvalues)
{
    static thread_local CubeMeta kept;  // a transaction is used by one thread only
    Store store(job);
    const bool named = !cubename.empty() && cubename.size() <= 200;
    bool reuse = false;
    if (named && kept.serial != 0 && kept.cubename == cubename) {
        const Txn& current = store.txn(false);
        reuse = kept.serial == current.serial() && kept.updates == current.updates();
    }
    if (!reuse) {
        kept.serial = 0;
        kept.cube.clear();
        if (named)
            kept.cube = store.get(std::array<std::string, 4>{"WH", "MD", "FN", cubename}).value_or(std::string());
    }
    const std::string& cube = kept.cube;
    if (cube.empty())
        store.fail("U-OVNOCUBE");
    std::string md;
    if (!reuse) {
        std::array<std::string, 5> meta{"WH", "MD", "F", cube, "meta dims"};
        md = store.get(meta).value_or(std::string());
        kept.nd = listLength(md);
        meta[4] = "meta meas";
        kept.nm = listLength(store.get(meta).value_or(std::string()));
    }
    const size_t nd = kept.nd, nm = kept.nm;
    // Each list walked once, its elements kept for the checks below (a malformed list raises
    // <LIST> here, as counting its elements does in the M code).
    static thread_local std::vector<ListElem> dimEls, measEls;
    auto elements = [](std::string_view list, std::vector<ListElem>& out) {
        out.clear();
        size_t pos = 0;
        ListElem el;
        while (listNext(list, pos, el))
            out.push_back(el);
    };
    elements(dimvalues, dimEls);
    if (dimEls.size() != nd)
        store.fail("U-OVDIMCOUNT");
    elements(measvalues, measEls);
    if (measEls.size() != nm)
        store.fail("U-OVMEASCOUNT");
    // dimension values become stream text and index subscripts: no separators, bounded length
    // (each metadata entry is read when its dimension is checked, as the M code reads them)
    // (the lists and the values' texts reuse this thread's buffers from fact to fact)
    static thread_local LazyList dimMeta, meas, entry;
    static thread_local std::vector<std::string> values;
    dimMeta.reset(md);
    values.resize(std::max(values.size(), nd));
    std::vector<std::string>& dimIds = kept.dimIds;
    if (!reuse)
        dimIds.assign(nd, std::string());
    std::string e;
    for (size_t i = 1; i <= nd; ++i) {
        values[i - 1].clear();
        listElemText(dimEls[i - 1], values[i - 1]);
        if (!reuse) {
            e = elemValue(dimMeta, long(i)).str();
            entry.reset(e);
            dimIds[i - 1] = elemValue(entry, 1).str();
        }
        const std::string& v = values[i - 1];
        if (v.size() > 255 || dimIds[i - 1].empty() ||
            std::any_of(v.begin(), v.end(), [](char c) { return c == '\0' || (c >= '\x05' && c <= '\x07'); }))
            store.fail(dimIds[i - 1].empty() ? "U-OVNODIM" : "U-OVBADVALUE");
    }
    // measure values are numbers (stored canonical) or empty
    // (as elemValue(...).isCanonical() tells it: a number element always is; text when it is
    // empty or a canonical number's; any other element reads as "")
    bool canonical = true;
    for (size_t i = 0; i < nm && canonical; ++i) {
        const ListElem& el = measEls[i];
        if (el.defined && el.type == 1 && !el.data.empty() && !Number::isCanonical(el.data))
            canonical = false;
    }
    meas.reset(measvalues);
    std::string converted;
    const std::string& ml = canonical || !nm ? measvalues : converted;
    if (!canonical && nm) {
        for (size_t i = 1; i <= nm; ++i) {
            Value v = elemValue(meas, long(i));
            if (!v.str().empty()) {
                if (!numberText(v.str()))
                    store.fail("U-OVNOTNUM");
                v = Value(v.num());
            }
            listAppend(converted, v);
        }
    }
    static thread_local std::string node;
    node.clear();
    listAppendText(node, dimvalues);
    listAppendText(node, ml);
    Txn& t = store.txn(true);
    // Noted before the first write: a failure in the middle of the fact (a full database) then
    // finds a store call that updated, and the engine drops the part written.
    store.updated();
    storageCall([&] {
        // The parents of the fact counter, the fact nodes and the index counts, encoded once
        // for the facts that follow (each with a cursor of its own).
        if (!reuse) {
            kept.facts.assign(kR9, std::array<std::string, 1>{"F"}, 0);
            kept.cubeFacts.assign(kR9, std::array<std::string, 2>{"F", cube}, 1);
            kept.indexes.resize(nd);
            for (size_t i = 0; i < nd; ++i)
                kept.indexes[i].assign(kR9, std::array<std::string, 4>{"I", cube, dimIds[i], "1"}, unsigned(2 + i));
        }
        static thread_local std::string id;
        if (reuse && kept.lastId.size() > 3) {
            // Nothing has updated anything since the last fact left the counter at lastId: the
            // next id is known without reading it, and the counter's increment is kept for
            // later like the index counts.
            id = countUp(kept.lastId);
            t.updateChildLater(kept.facts, cube, countUpTimes);
        } else {
            id = t.updateChild(kept.facts, cube, countUp);
        }
        kept.lastId = id;
        t.setChild(kept.cubeFacts, id, node);
        // Past the cube's first 999 facts, a request's index counts are kept and each node
        // written once (Txn::updateChildLater): most of a request's counts fall on nodes it
        // counted before. A new cube's first facts write them at once. LMDB splits a page in
        // the middle unless the new key goes at its end; kept counts written after a run of
        // facts put a new cube's first index keys on its last fact page, every later fact then
        // goes in before them, and every fact page ends half empty (the file nearly twice the
        // size). Written at once, as each fact is added, the fact pages and the index pages come
        // apart within the first facts, and later facts fill their pages.
        const bool later = id.size() > 3;
        for (size_t i = 0; i < nd; ++i)
            if (!values[i].empty()) {
                if (later)
                    t.updateChildLater(kept.indexes[i], values[i], countUpTimes);
                else
                    t.updateChild(kept.indexes[i], values[i], countUp);
            }
    });
    // the metadata read above holds for the next fact while nothing else updates in between
    kept.serial = t.serial();
    kept.updates = t.updates();
    kept.cubename = cubename;
}

}  // namespace

void registerStoreNatives(Engine& engine)
{
    engine.registerRoutine(kRoutine, kSource);
    engine.registerNative(kRoutine, "Crosstab", [](Job& job, const Args& args) {
        Crosstab(job, arg(args, 0), items(arg(args, 1))).run();
        return std::string();
    });
    engine.registerNative(kRoutine, "Table", [](Job& job, const Args& args) {
        table(job, arg(args, 0), items(arg(args, 1)));
        return std::string();
    });
    engine.registerNative(kRoutine, "Rules", [](Job& job, const Args& args) {
        rules(job, arg(args, 0), items(arg(args, 1)));
        return std::string();
    });
    engine.registerNative(kRoutine, "AddFact", [](Job& job, const Args& args) {
        addFact(job, arg(args, 0), arg(args, 1), arg(args, 2));
        return std::string();
    });
}

}  // namespace mumps
