// The store through kestrumd against SQLite in one run (driven by store_vs_sqlite.sh, which
// starts the server): Sales facts loaded by AddFactData^OV51 in batches of 200 per request and
// the same facts bulk-inserted into an in-memory SQLite database (C API, prepared statement);
// the crosstab of $$GetData^OV51 (rows Region and Year with subtotals on Year, columns
// Product, Amount summed and Quantity averaged), request to last chunk, against SQLite
// computing the same cells and subtotals; at 250,000, 500,000 and 1,000,000 facts (linear
// growth); the server's peak resident size during the largest crosstab; then the crosstab by
// the size of its answer over 1,000,000 facts: the Sales one (180 cells) and, over a Wide cube,
// Year by Kind (186 cells: the base of the server's CPU per further cell) and rows of 50 and 500
// values (12,400 and 124,000 cells), each checked cell by cell against SQLite, the best of
// $REPEAT runs (default 3) taken alternately with SQLite's (and with a baseline server's, when
// STORE_BENCH_BASE_PORT and _PID name one), with DuckDB's time beside them when $DUCKDB_RUN
// names a command (see store_vs_sqlite.sh); the table stream of GetData^OV5TAB without limit in
// rows per second at the client; the rules of the Baskets cube.
//   store_bench PORT SERVER_PID OVDEMO.m [MAX_FACTS] [BASKETS]
#include "server_wire.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// ===== The Sales facts, drawn as Sales^OVDEMO draws them (same generator, same seed)

struct Fact {
    int region, product, day;  // day 0 = 1 January 2024
    int quantity;
    long amountCents;
};

const char* const kRegions[] = {"North", "North", "South", "South", "South", "East", "West", "West", "Central"};
const char* const kProducts[] = {"Bread", "Milk", "Cheese", "Apples", "Coffee", "Tea",
                                 "Rice", "Pasta", "Olive oil", "Chocolate", "Wine", "Water"};
const long kPriceCents[] = {240, 115, 690, 320, 750, 425, 280, 195, 990, 250, 1200, 60};
constexpr long kDay0 = 66840;  // $H of 1 January 2024

class SalesDraw {
public:
    Fact next()
    {
        Fact f;
        f.region = rand(9);
        f.product = rand(12);
        f.day = rand(731);
        f.quantity = rand(10) + 1;
        // +$j(q*price*(100-x)/100,0,2): rounded half up to cents
        const long x = rand(16);
        f.amountCents = (f.quantity * kPriceCents[f.product] * (100 - x) + 50) / 100;
        return f;
    }

private:
    int rand(int m)
    {
        m_seed = m_seed * 16807 % 2147483647;
        return int(m_seed % m);
    }
    long long m_seed = 20241214;
};

// Month and year of day 'd' after 1 January 2024.
void calendar(int d, int& month, int& year)
{
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    year = 2024;
    for (;;) {
        const int days = year % 4 == 0 ? 366 : 365;
        if (d < days)
            break;
        d -= days;
        ++year;
    }
    month = 1;
    for (;;) {
        const int len = lengths[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
        if (d < len)
            break;
        d -= len;
        ++month;
    }
}

// Weekday of day 'd' after 1 January 2024 as the store's demo keeps it: Monday 1 .. Sunday 7.
int weekday(int d)
{
    return int((kDay0 + d + 3) % 7 + 1);
}

// ===== The Wide facts: answers of thousands of cells. Region has 500 values, Area 50 (a
// region's area), Year 3 and Kind 62, so rows Area x Year (with subtotals on Year) by columns
// Kind make 50 x 4 x 62 = 12,400 cells and rows Region x Year 124,000, when every crossing
// holds a fact (1,000,000 facts leave one or two of the 93,000 finest ones empty).

struct WideFact {
    int region, year, kind;  // year 0..2 = 2024..2026
    int quantity;
    long amountCents;
};

class WideDraw {
public:
    WideFact next()
    {
        WideFact f;
        f.region = rand(500);
        f.year = rand(3);
        f.kind = rand(62);
        f.quantity = rand(10) + 1;
        f.amountCents = rand(100000) + 1;
        return f;
    }

private:
    int rand(int m)
    {
        m_seed = m_seed * 48271 % 2147483647;
        return int(m_seed % m);
    }
    long long m_seed = 20250101;
};

// 'n' in at least 'width' digits.
std::string padded(int n, std::size_t width)
{
    std::string s = std::to_string(n);
    return std::string(s.size() < width ? width - s.size() : 0, '0') + s;
}
std::string wideRegion(int r)
{
    return "Region " + padded(r + 1, 3);
}
std::string wideArea(int r)
{
    return "Area " + padded(r % 50 + 1, 2);
}
std::string wideKind(int k)
{
    return "Kind " + padded(k + 1, 2);
}

std::string canonicalCents(long cents)
{
    std::string s = std::to_string(cents / 100);
    const long frac = cents % 100;
    if (frac) {
        s += frac % 10 ? "." + std::string(frac < 10 ? "0" : "") + std::to_string(frac) : "." + std::to_string(frac / 10);
        if (s.rfind("0.", 0) == 0)
            s.erase(0, 1);
    }
    return s;
}

// ===== SQLite

void sqliteCheck(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string("SQLite ") + what + ": " + sqlite3_errmsg(db));
}

// The crosstab's cells as SQL: (row, year, column) and the subtotals (row, column), summing
// 'sum' and averaging 'avg', over table 'table'.
std::string crosstabSql(const std::string& table, const std::string& row, const std::string& column)
{
    return "select " + row + ", year, " + column + ", sum(amount), avg(quantity) from " + table + " group by 1, 2, 3 union all select " +
           row + ", null, " + column + ", sum(amount), avg(quantity) from " + table + " group by 1, 3";
}

class Sqlite {
public:
    Sqlite()
    {
        sqliteCheck(sqlite3_open(":memory:", &m_db), m_db, "open");
        exec("create table f(region text, product text, day integer, month integer, year integer, weekday integer,"
             " amount real, quantity real)");
        exec("create table w(region text, area text, year integer, kind text, amount real, quantity real)");
        m_insert = prepare("insert into f values(?,?,?,?,?,?,?,?)");
        m_insertWide = prepare("insert into w values(?,?,?,?,?,?)");
    }
    ~Sqlite()
    {
        sqlite3_finalize(m_insert);
        sqlite3_finalize(m_insertWide);
        sqlite3_close(m_db);
    }
    void exec(const char* sql) { sqliteCheck(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), m_db, sql); }
    void insert(const Fact& f)
    {
        int month, year;
        calendar(f.day, month, year);
        sqlite3_bind_text(m_insert, 1, kRegions[f.region], -1, SQLITE_STATIC);
        sqlite3_bind_text(m_insert, 2, kProducts[f.product], -1, SQLITE_STATIC);
        sqlite3_bind_int(m_insert, 3, int(kDay0 + f.day));
        sqlite3_bind_int(m_insert, 4, month);
        sqlite3_bind_int(m_insert, 5, year);
        sqlite3_bind_int(m_insert, 6, weekday(f.day));
        sqlite3_bind_double(m_insert, 7, double(f.amountCents) / 100);
        sqlite3_bind_double(m_insert, 8, f.quantity);
        sqliteCheck(sqlite3_step(m_insert), m_db, "insert");
        sqlite3_reset(m_insert);
    }
    void insert(const WideFact& f)
    {
        const std::string region = wideRegion(f.region), area = wideArea(f.region), kind = wideKind(f.kind);
        sqlite3_bind_text(m_insertWide, 1, region.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(m_insertWide, 2, area.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(m_insertWide, 3, 2024 + f.year);
        sqlite3_bind_text(m_insertWide, 4, kind.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(m_insertWide, 5, double(f.amountCents) / 100);
        sqlite3_bind_double(m_insertWide, 6, f.quantity);
        sqliteCheck(sqlite3_step(m_insertWide), m_db, "insert");
        sqlite3_reset(m_insertWide);
    }
    // The cells of crosstab query 'sql' whose first 'nKey' columns are the key and the next
    // the sum: key "a|b|c" (a NULL as "") -> sum.
    std::map<std::string, double> crosstab(const std::string& sql, int nKey = 3)
    {
        sqlite3_stmt* q = prepare(sql.c_str());
        std::map<std::string, double> cells;
        int rc;
        while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
            std::string key;
            for (int k = 0; k < nKey; ++k) {
                if (k)
                    key += '|';
                if (sqlite3_column_type(q, k) != SQLITE_NULL)
                    key += reinterpret_cast<const char*>(sqlite3_column_text(q, k));
            }
            cells[key] = sqlite3_column_double(q, nKey);
        }
        sqlite3_finalize(q);
        sqliteCheck(rc, m_db, "query");
        return cells;
    }

private:
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* st = nullptr;
        sqliteCheck(sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr), m_db, "prepare");
        return st;
    }
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_insertWide = nullptr;
};

// ===== The server side

long residentKb(int pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

// CPU seconds the server has used so far: beside each wall-clock time, what the server itself
// spent, which a loaded machine disturbs less. Summed over its threads' run times in
// nanoseconds (/proc/PID/task/*/schedstat), or from /proc/PID/stat in clock ticks where those
// are missing.
double cpuSeconds(int pid)
{
    std::error_code ec;
    double ns = 0;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double run = 0;
        if (in >> run) {
            ns += run;
            any = true;
        }
    }
    if (any)
        return ns / 1e9;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    std::size_t p = close + 2;
    while (p < text.size()) {
        const std::size_t q = text.find(' ', p);
        fields.push_back(text.substr(p, q - p));
        if (q == std::string::npos)
            break;
        p = q + 1;
    }
    // fields[0] is the state (field 3); utime and stime are fields 14 and 15
    if (fields.size() < 13)
        return 0;
    return double(std::atol(fields[11].c_str()) + std::atol(fields[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

// Samples the server's resident size while alive; peak() is the largest seen (and the kernel's
// own high-water mark since the reset, when the kernel allows resetting it).
class RssWatch {
public:
    explicit RssWatch(int pid) : m_pid(pid)
    {
        std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";  // resets VmHWM
        m_thread = std::thread([this] {
            while (!m_stop) {
                m_peak = std::max(m_peak.load(), residentKb(m_pid, "VmRSS:"));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    long stop()
    {
        m_stop = true;
        m_thread.join();
        return std::max(m_peak.load(), residentKb(m_pid, "VmHWM:"));
    }

private:
    int m_pid;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_peak{0};
    std::thread m_thread;
};

struct Streamed {
    long chunks = 0, progress = 0;
    double seconds = 0;
    std::vector<std::string> bodies;  // kept when asked
};

// Sends a request and reads its reply to the end, counting chunks.
Streamed stream(benchwire::Connection& c, char type, const std::string& text, bool keep)
{
    Streamed s;
    const auto t = Clock::now();
    c.send(std::string(1, type) + '\0' + std::to_string(text.size()) + '\0' + text);
    for (;;) {
        benchwire::Message m = c.read();
        if (!m.isChunk()) {
            if (m.header != "<OK>")
                throw std::runtime_error(text.substr(0, 60) + " answered " + m.header);
            break;
        }
        ++s.chunks;
        if (!m.body.empty() && (m.body[0] == '\x17' || (m.body.size() > 3 && m.body.compare(1, 2, "\x01P") == 0)))
            ++s.progress;
        if (keep)
            s.bodies.push_back(std::move(m.body));
    }
    s.seconds = secondsSince(t);
    return s;
}

std::string factCall(const Fact& f)
{
    int month, year;
    calendar(f.day, month, year);
    return "AddFactData^OV51(\"Sales\",$lb(" + canonicalCents(f.amountCents) + "," + std::to_string(f.quantity) + "),$lb(\"" +
           kRegions[f.region] + "\",\"" + kProducts[f.product] + "\"," + std::to_string(kDay0 + f.day) + "," +
           std::to_string(month) + "," + std::to_string(year) + "," + std::to_string(weekday(f.day)) + "))";
}

std::string wideFactCall(const WideFact& f)
{
    return "AddFactData^OV51(\"Wide\",$lb(" + canonicalCents(f.amountCents) + "," + std::to_string(f.quantity) + "),$lb(\"" +
           wideRegion(f.region) + "\",\"" + wideArea(f.region) + "\"," + std::to_string(2024 + f.year) + ",\"" + wideKind(f.kind) +
           "\"))";
}

// ===== DuckDB, an anchor beside SQLite: $DUCKDB_RUN is a command that takes the facts as CSV
// files and a query per line on its input, and prints one line per query: its best time in
// seconds and the rows it answered.

struct DuckTimes {
    bool available = false;
    std::string why;
    std::vector<std::pair<double, long>> runs;  // per query: seconds, rows
};

DuckTimes runDuckdb(const std::string& csvDir, const std::vector<std::string>& queries, int repeat)
{
    DuckTimes d;
    const char* run = std::getenv("DUCKDB_RUN");
    if (!run || !*run) {
        d.why = std::getenv("DUCKDB_WHY") ? std::getenv("DUCKDB_WHY") : "DUCKDB_RUN not set";
        return d;
    }
    if (csvDir.empty()) {
        d.why = "STORE_BENCH_CSV names no folder for the facts as CSV";
        return d;
    }
    const std::string queryFile = csvDir + "/duckdb_queries.sql";
    {
        std::ofstream q(queryFile);
        for (const std::string& sql : queries)
            q << sql << '\n';
    }
    const std::string command = std::string(run) + " '" + csvDir + "' " + std::to_string(repeat) + " < '" + queryFile + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        d.why = "cannot start " + command;
        return d;
    }
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        double seconds = 0;
        long rows = 0;
        if (std::sscanf(line, "%lf %ld", &seconds, &rows) == 2)
            d.runs.emplace_back(seconds, rows);
    }
    const int status = pclose(pipe);
    d.available = status == 0 && d.runs.size() == queries.size();
    if (!d.available)
        d.why = "the DuckDB run failed (" + command + ")";
    return d;
}

// Compares the crosstab's cells with SQLite's sums (keys of 'nKey' pieces, a subtotal's piece
// as ""); answers the number of cells compared.
std::size_t compareCells(const std::vector<std::string>& chunks, const std::map<std::string, double>& want, std::size_t nKey = 3)
{
    std::size_t n = 0;
    for (const std::string& c : chunks) {
        if (c.empty() || c[0] == '\x17')
            continue;
        // 16 value (or 18) for each key piece, 5 between, then 5 22 sum 5 22 average
        std::vector<std::string> p{""};
        for (char ch : c) {
            if (ch == '\x05')
                p.emplace_back();
            else
                p.back() += ch;
        }
        if (p.size() != nKey + 2)
            throw std::runtime_error("crosstab row of " + std::to_string(p.size()) + " pieces");
        std::string key;
        for (std::size_t k = 0; k < nKey; ++k)
            key += (k ? "|" : "") + (p[k][0] == '\x12' ? std::string() : p[k].substr(1));
        auto it = want.find(key);
        if (it == want.end())
            throw std::runtime_error("crosstab cell SQLite does not have: " + key);
        const double sum = std::atof(p[nKey].c_str() + 1);
        if (std::fabs(sum - it->second) > 1e-6 * std::max(1.0, std::fabs(sum)))
            throw std::runtime_error("crosstab cell " + key + ": " + p[nKey].substr(1) + " against SQLite " + std::to_string(it->second));
        ++n;
    }
    if (n != want.size())
        throw std::runtime_error("crosstab sent " + std::to_string(n) + " cells, SQLite has " + std::to_string(want.size()));
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: store_bench PORT SERVER_PID OVDEMO.m [MAX_FACTS] [BASKETS]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int pid = std::atoi(argv[2]);
    const long maxFacts = argc > 4 ? std::atol(argv[4]) : 1000000;
    const long baskets = argc > 5 ? std::atol(argv[5]) : 100000;
    try {
        std::ifstream demo(argv[3], std::ios::binary);
        const std::string demoSource{std::istreambuf_iterator<char>(demo), std::istreambuf_iterator<char>()};
        if (demoSource.empty())
            throw std::runtime_error(std::string("cannot read ") + argv[3]);
        // the Sales cube and the crosstab's locals, on the server and on the baseline's
        auto setUp = [&](benchwire::Connection& c) {
            c.expectOk(c.request('x', "zn \"USER\""), "zn");
            c.expectOk(c.write("^rOBJ(\"OVDEMO\")", demoSource), "install OVDEMO");
            c.expectOk(c.request('x', "s c=$$Cube^OVDEMO(\"Sales\",$lb($lb(\"Region\",0),$lb(\"Product\",0),$lb(\"Date\",2),"
                                      "$lb(\"Month\",5),$lb(\"Year\",7),$lb(\"WeekDay\",3)),$lb(\"Amount\",\"Quantity\"))"),
                       "create the Sales cube");
            c.expectOk(c.request('x', "s idtable=c,r=$$GetDimsMD^OV5MD(,c),restrictions=\"\""), "dimensions");
            c.expectOk(c.request('x', "s dims=$lb($lb($lb($li(r,1),1,0),$lb($li(r,5),1,1)),$lb($lb($li(r,2),1,0))),"
                                      "sums=$lb($lb(1,1),$lb(2,2))"),
                       "crosstab locals");
        };
        benchwire::Connection c = benchwire::openSession(port);
        setUp(c);
        // A baseline server (another build, STORE_BENCH_BASE_PORT and _PID): loaded with the
        // same facts, its crosstabs by answer size timed alternately with this one's.
        std::unique_ptr<benchwire::Connection> base;
        const int basePid = std::getenv("STORE_BENCH_BASE_PID") ? std::atoi(std::getenv("STORE_BENCH_BASE_PID")) : 0;
        if (const char* basePort = std::getenv("STORE_BENCH_BASE_PORT")) {
            base = std::make_unique<benchwire::Connection>(benchwire::openSession(std::atoi(basePort)));
            setUp(*base);
        }
        auto both = [&](const std::string& line, const std::string& what) {
            c.expectOk(c.request('x', line), what);
            if (base)
                base->expectOk(base->request('x', line), what + " (baseline)");
        };

        const std::string salesSql = crosstabSql("f", "region", "product");
        Sqlite sq;
        SalesDraw draw;
        double loadSeconds = 0, loadCpu = 0, sqliteInsertSeconds = 0;
        long loaded = 0;
        std::printf("%-10s %12s %12s %8s %14s\n", "facts", "crosstab s", "SQLite s", "ratio", "server CPU s");
        double lastOurs = 0, lastTheirs = 0;
        long peakKb = 0, beforeKb = 0;
        for (long size : {maxFacts / 4, maxFacts / 2, maxFacts}) {
            std::vector<Fact> batch;
            for (; loaded < size; loaded += long(batch.size())) {
                batch.clear();
                for (long i = loaded; i < size && batch.size() < 200; ++i)
                    batch.push_back(draw.next());
                std::string line = "d ";
                for (std::size_t i = 0; i < batch.size(); ++i)
                    line += (i ? "," : "") + factCall(batch[i]);
                const double cpu = cpuSeconds(pid);
                auto t = Clock::now();
                c.expectOk(c.request('x', line), "AddFactData batch");
                loadSeconds += secondsSince(t);
                loadCpu += cpuSeconds(pid) - cpu;
                if (base)
                    base->expectOk(base->request('x', line), "AddFactData batch (baseline)");
                t = Clock::now();
                sq.exec("begin");
                for (const Fact& f : batch)
                    sq.insert(f);
                sq.exec("commit");
                sqliteInsertSeconds += secondsSince(t);
            }
            std::unique_ptr<RssWatch> rss;
            if (size == maxFacts) {
                beforeKb = residentKb(pid, "VmRSS:");
                rss = std::make_unique<RssWatch>(pid);
            }
            const double cpu = cpuSeconds(pid);
            const Streamed ours = stream(c, 'r', "$$GetData^OV51(,idtable,restrictions,dims,sums)", true);
            const double ourCpu = cpuSeconds(pid) - cpu;
            if (rss)
                peakKb = rss->stop();
            auto t = Clock::now();
            const auto cells = sq.crosstab(salesSql);
            const double theirs = secondsSince(t);
            compareCells(ours.bodies, cells);
            std::printf("%-10ld %12.3f %12.3f %8.2f %14.2f\n", size, ours.seconds, theirs, ours.seconds / theirs, ourCpu);
            lastOurs = ours.seconds;
            lastTheirs = theirs;
        }
        std::printf("crosstab over %ld facts: ours / SQLite = %.2f (goal <= 0.25); %zu cells checked against SQLite\n",
                    maxFacts, lastOurs / lastTheirs, sq.crosstab(salesSql).size());
        std::printf("server resident size: %ld MB before the crosstab, peak %ld MB during it\n", beforeKb / 1024, peakKb / 1024);
        std::printf("load: AddFactData through kestrumd, 200 facts a request: %.0f facts/s (server CPU %.1f s for %ld facts, "
                    "%.0f facts per CPU second); SQLite bulk insert (in memory, prepared, one transaction per 200): %.0f facts/s\n",
                    double(maxFacts) / loadSeconds, loadCpu, maxFacts, double(maxFacts) / loadCpu, double(maxFacts) / sqliteInsertSeconds);

        // The crosstab by the size of its answer, over maxFacts facts each: the Sales one and three
        // over the Wide cube, whose smallest (Year by Kind) is the base of the cost per cell.
        both("s wc=$$Cube^OVDEMO(\"Wide\",$lb($lb(\"Region\",0),$lb(\"Area\",0),$lb(\"Year\",7),"
             "$lb(\"Kind\",0)),$lb(\"Amount\",\"Quantity\")),wr=$$GetDimsMD^OV5MD(,wc)",
             "create the Wide cube");
        both("s wide50=$lb($lb($lb($li(wr,2),1,0),$lb($li(wr,3),1,1)),$lb($lb($li(wr,4),1,0))),"
             "wide500=$lb($lb($lb($li(wr,1),1,0),$lb($li(wr,3),1,1)),$lb($lb($li(wr,4),1,0))),"
             "wide3=$lb($lb($lb($li(wr,3),1,0)),$lb($lb($li(wr,4),1,0)))",
             "Wide crosstab locals");
        const char* csvDir = std::getenv("STORE_BENCH_CSV");
        std::ofstream salesCsv, wideCsv;
        if (csvDir && std::getenv("DUCKDB_RUN")) {
            // the Sales facts again, from the same draw, for DuckDB
            salesCsv.open(std::string(csvDir) + "/sales.csv");
            wideCsv.open(std::string(csvDir) + "/wide.csv");
            salesCsv << "region,product,year,amount,quantity\n";
            wideCsv << "region,area,year,kind,amount,quantity\n";
            SalesDraw again;
            for (long i = 0; i < maxFacts; ++i) {
                const Fact f = again.next();
                int month, year;
                calendar(f.day, month, year);
                salesCsv << kRegions[f.region] << ',' << kProducts[f.product] << ',' << year << ',' << canonicalCents(f.amountCents) << ','
                         << f.quantity << '\n';
            }
            salesCsv.close();
        }
        WideDraw wideDraw;
        double wideLoadSeconds = 0;
        for (long loadedWide = 0; loadedWide < maxFacts;) {
            std::vector<WideFact> batch;
            for (; loadedWide < maxFacts && batch.size() < 200; ++loadedWide)
                batch.push_back(wideDraw.next());
            std::string line = "d ";
            for (std::size_t i = 0; i < batch.size(); ++i)
                line += (i ? "," : "") + wideFactCall(batch[i]);
            const auto t = Clock::now();
            c.expectOk(c.request('x', line), "AddFactData batch (Wide)");
            wideLoadSeconds += secondsSince(t);
            if (base)
                base->expectOk(base->request('x', line), "AddFactData batch (Wide, baseline)");
            sq.exec("begin");
            for (const WideFact& f : batch) {
                sq.insert(f);
                if (wideCsv.is_open())
                    wideCsv << wideRegion(f.region) << ',' << wideArea(f.region) << ',' << 2024 + f.year << ',' << wideKind(f.kind) << ','
                            << canonicalCents(f.amountCents) << ',' << f.quantity << '\n';
            }
            sq.exec("commit");
        }
        if (wideCsv.is_open())
            wideCsv.close();
        struct Case {
            const char* name;
            std::string call, sql;
            int nKey, perCellBase;  // key pieces; the case whose cost the cost per cell is beyond (-1: none)
            bool goal;              // one of the answer sizes the goal names
        };
        const std::vector<Case> cases = {
            {"Sales: Region x Year by Product", "$$GetData^OV51(,idtable,restrictions,dims,sums)", salesSql, 3, -1, true},
            {"Wide: Year by Kind", "$$GetData^OV51(,wc,restrictions,wide3,sums)",
             "select year, kind, sum(amount), avg(quantity) from w group by 1, 2", 2, -1, false},
            {"Wide: Area x Year by Kind", "$$GetData^OV51(,wc,restrictions,wide50,sums)", crosstabSql("w", "area", "kind"), 3, 1, true},
            {"Wide: Region x Year by Kind", "$$GetData^OV51(,wc,restrictions,wide500,sums)", crosstabSql("w", "region", "kind"), 3, 1,
             true}};
        const int repeat = std::max(1, std::getenv("REPEAT") ? std::atoi(std::getenv("REPEAT")) : 3);
        std::vector<std::string> duckQueries;
        for (const Case& k : cases) {
            std::string q = k.sql;
            q += ' ';
            for (const char* table : {" from f ", " from w "})
                for (std::size_t at; (at = q.find(table)) != std::string::npos;)
                    q.replace(at, std::string(table).size(), std::string(" from ") + (table[6] == 'f' ? "sales" : "wide") + "\t");
            for (std::size_t at; (at = q.find('\t')) != std::string::npos;)
                q[at] = ' ';
            duckQueries.push_back(q);
        }
        std::printf("\ncrosstab by answer size, %ld facts (wide cube loaded at %.0f facts/s), best of %d taken alternately with SQLite:\n",
                    maxFacts, double(maxFacts) / wideLoadSeconds, repeat);
        struct Result {
            double ours = 1e9, cpu = 1e9, theirs = 1e9, before = 1e9, beforeCpu = 1e9;
            std::size_t cells = 0;
        };
        std::vector<Result> results(cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto want = sq.crosstab(cases[i].sql, cases[i].nKey);
            for (int r = 0; r < repeat; ++r) {
                const double cpu = cpuSeconds(pid);
                const Streamed ours = stream(c, 'r', cases[i].call, true);
                results[i].cpu = std::min(results[i].cpu, cpuSeconds(pid) - cpu);
                results[i].ours = std::min(results[i].ours, ours.seconds);
                results[i].cells = compareCells(ours.bodies, want, std::size_t(cases[i].nKey));
                if (base) {
                    const double bcpu = cpuSeconds(basePid);
                    const Streamed before = stream(*base, 'r', cases[i].call, true);
                    results[i].beforeCpu = std::min(results[i].beforeCpu, cpuSeconds(basePid) - bcpu);
                    results[i].before = std::min(results[i].before, before.seconds);
                    if (before.bodies != ours.bodies)
                        throw std::runtime_error(std::string(cases[i].name) + ": the baseline sent other chunks");
                }
                const auto t = Clock::now();
                const auto cells = sq.crosstab(cases[i].sql, cases[i].nKey);
                results[i].theirs = std::min(results[i].theirs, secondsSince(t));
                if (cells.size() != want.size())
                    throw std::runtime_error("SQLite answered differently twice");
            }
        }
        const DuckTimes duck = runDuckdb(csvDir ? csvDir : "", duckQueries, repeat);
        std::printf("%-32s %8s %9s %9s %6s %9s %9s %9s", "crosstab", "cells", "ours s", "SQLite s", "ratio", "DuckDB s", "CPU s",
                    "us/cell*");
        if (base)
            std::printf(" %9s %6s %9s %9s", "before s", "ratio", "CPU s", "us/cell*");
        std::printf("\n");
        std::string ratios;
        auto perCell = [&](std::size_t i, bool before) {
            char text[32] = "-";
            const int b = cases[i].perCellBase;
            if (b >= 0 && results[i].cells > results[size_t(b)].cells) {
                const double cpu = before ? results[i].beforeCpu - results[size_t(b)].beforeCpu : results[i].cpu - results[size_t(b)].cpu;
                std::snprintf(text, sizeof text, "%.2f", cpu * 1e6 / double(results[i].cells - results[size_t(b)].cells));
            }
            return std::string(text);
        };
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Result& r = results[i];
            char duckText[32] = "-";
            if (duck.available) {
                std::snprintf(duckText, sizeof duckText, "%.3f", duck.runs[i].first);
                if (std::size_t(duck.runs[i].second) != r.cells)
                    std::snprintf(duckText, sizeof duckText, "%ld rows?", duck.runs[i].second);
            }
            std::printf("%-32s %8zu %9.3f %9.3f %6.2f %9s %9.3f %9s", cases[i].name, r.cells, r.ours, r.theirs, r.ours / r.theirs,
                        duckText, r.cpu, perCell(i, false).c_str());
            if (base)
                std::printf(" %9.3f %6.2f %9.3f %9s", r.before, r.before / r.theirs, r.beforeCpu, perCell(i, true).c_str());
            std::printf("\n");
            if (cases[i].goal) {
                char one[48];
                std::snprintf(one, sizeof one, "%s%.2f (%zu cells)", ratios.empty() ? "" : ", ", r.ours / r.theirs, r.cells);
                ratios += one;
            }
        }
        std::printf("* server CPU per cell beyond the %zu-cell answer over the same facts: what each further answer cell costs%s\n",
                    results[1].cells, base ? "; before: the baseline server" : "");
        if (!duck.available)
            std::printf("DuckDB: not available (%s)\n", duck.why.c_str());
        else
            std::printf("DuckDB (in memory, its own threads, from the same facts as CSV): anchor only\n");
        std::printf("crosstab by answer size over %ld facts: ours / SQLite = %s (goal <= 0.25 each); every cell checked against SQLite\n\n",
                    maxFacts, ratios.c_str());

        c.expectOk(c.request('x', "s selection=$lb($lb($li(r,1),1),$lb($li(r,2),1),$lb($li(r,3),1),$lb(1),$lb(2)),limit=$lb(0,0)"),
                   "table locals");
        double cpu = cpuSeconds(pid);
        const Streamed table = stream(c, 'x', "d GetData^OV5TAB(idtable,restrictions,selection,limit)", false);
        const double tableCpu = cpuSeconds(pid) - cpu;
        const long rows = table.chunks - table.progress;
        if (rows != maxFacts)
            throw std::runtime_error("table stream sent " + std::to_string(rows) + " rows");
        std::printf("table stream, %ld rows, no limit: %.3f s = %.0f rows/s to the client (goal >= 2,000,000; server CPU %.2f s)\n",
                    rows, table.seconds, double(rows) / table.seconds, tableCpu);

        auto t = Clock::now();
        c.expectOk(c.request('x', "d Baskets^OVDEMO(" + std::to_string(baskets) + "),Saved^OVDEMO"), "Baskets");
        const double basketsSeconds = secondsSince(t);
        c.expectOk(c.request('x', "s rid=$$GetRuleId^OV5AR(\"Products bought together\"),idtable=$$GetTableAR^OV5AR(,rid),"
                                  "premise=$$GetPremisesAR^OV5AR(rid),conseq=$$GetConseqAR^OV5AR(rid),joins=$$GetJoinsAR^OV5AR(rid),"
                                  "perc=$$GetPercAR^OV5AR(rid),restrictions=\"\""),
                   "rule locals");
        cpu = cpuSeconds(pid);
        const Streamed rules = stream(c, 'x', "d GetData^OV5AR(idtable,premise,conseq,restrictions,joins,perc)", false);
        std::printf("rules over %ld Baskets receipts (drawn in %.2f s): %.3f s, %ld lines (goal <= 0.3 s; server CPU %.2f s)\n",
                    baskets, basketsSeconds, rules.seconds, rules.chunks, cpuSeconds(pid) - cpu);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "store_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
