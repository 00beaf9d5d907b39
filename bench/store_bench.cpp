// The store through kestrumd against SQLite in one run (driven by store_vs_sqlite.sh, which
// starts the server): Sales facts loaded by AddFactData^OV51 in batches of 200 per request and
// the same facts bulk-inserted into an in-memory SQLite database (C API, prepared statement);
// the crosstab of $$GetData^OV51 (rows Region and Year with subtotals on Year, columns
// Product, Amount summed and Quantity averaged), request to last chunk, against SQLite
// computing the same cells and subtotals; at 250,000, 500,000 and 1,000,000 facts (linear
// growth); the server's peak resident size during the largest crosstab; the table stream of
// GetData^OV5TAB without limit in rows per second at the client; the rules of the Baskets cube.
//   store_bench PORT SERVER_PID OVDEMO.m [MAX_FACTS] [BASKETS]
#include "server_wire.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

class Sqlite {
public:
    Sqlite()
    {
        sqliteCheck(sqlite3_open(":memory:", &m_db), m_db, "open");
        exec("create table f(region text, product text, day integer, month integer, year integer, weekday integer,"
             " amount real, quantity real)");
        sqliteCheck(sqlite3_prepare_v2(m_db, "insert into f values(?,?,?,?,?,?,?,?)", -1, &m_insert, nullptr), m_db, "prepare");
        // the crosstab's cells: (region, year, product) and the subtotals (region, product)
        sqliteCheck(sqlite3_prepare_v2(m_db,
                                       "select region, year, product, sum(amount), avg(quantity) from f group by 1, 2, 3 "
                                       "union all select region, null, product, sum(amount), avg(quantity) from f group by 1, 3",
                                       -1, &m_query, nullptr),
                    m_db, "prepare");
    }
    ~Sqlite()
    {
        sqlite3_finalize(m_insert);
        sqlite3_finalize(m_query);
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
    // The crosstab's cells: key "region|year|product" ("" year for the subtotal) -> sum.
    std::map<std::string, double> crosstab()
    {
        std::map<std::string, double> cells;
        int rc;
        while ((rc = sqlite3_step(m_query)) == SQLITE_ROW) {
            std::string key = reinterpret_cast<const char*>(sqlite3_column_text(m_query, 0));
            key += '|';
            if (sqlite3_column_type(m_query, 1) != SQLITE_NULL)
                key += std::to_string(sqlite3_column_int(m_query, 1));
            key += '|';
            key += reinterpret_cast<const char*>(sqlite3_column_text(m_query, 2));
            cells[key] = sqlite3_column_double(m_query, 3);
        }
        sqliteCheck(rc, m_db, "query");
        sqlite3_reset(m_query);
        return cells;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_query = nullptr;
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

// CPU seconds (user and system) the server has used so far: beside each wall-clock time, what
// the server itself spent, which a loaded machine disturbs less.
double cpuSeconds(int pid)
{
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

// Compares the crosstab's cells with SQLite's sums; answers the number of cells compared.
std::size_t compareCells(const std::vector<std::string>& chunks, const std::map<std::string, double>& want)
{
    std::size_t n = 0;
    for (const std::string& c : chunks) {
        if (c.empty() || c[0] == '\x17')
            continue;
        // 16 region 5 (16 year | 18) 5 16 product 5 22 sum 5 22 average
        std::vector<std::string> p{""};
        for (char ch : c) {
            if (ch == '\x05')
                p.emplace_back();
            else
                p.back() += ch;
        }
        if (p.size() != 5)
            throw std::runtime_error("crosstab row of " + std::to_string(p.size()) + " pieces");
        const std::string key = p[0].substr(1) + "|" + (p[1][0] == '\x12' ? "" : p[1].substr(1)) + "|" + p[2].substr(1);
        auto it = want.find(key);
        if (it == want.end())
            throw std::runtime_error("crosstab cell SQLite does not have: " + key);
        const double sum = std::atof(p[3].c_str() + 1);
        if (std::fabs(sum - it->second) > 1e-6 * std::max(1.0, std::fabs(sum)))
            throw std::runtime_error("crosstab cell " + key + ": " + p[3].substr(1) + " against SQLite " + std::to_string(it->second));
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
        benchwire::Connection c = benchwire::openSession(port);
        c.expectOk(c.request('x', "zn \"USER\""), "zn");
        std::ifstream demo(argv[3], std::ios::binary);
        const std::string demoSource{std::istreambuf_iterator<char>(demo), std::istreambuf_iterator<char>()};
        if (demoSource.empty())
            throw std::runtime_error(std::string("cannot read ") + argv[3]);
        c.expectOk(c.write("^rOBJ(\"OVDEMO\")", demoSource), "install OVDEMO");
        c.expectOk(c.request('x', "s c=$$Cube^OVDEMO(\"Sales\",$lb($lb(\"Region\",0),$lb(\"Product\",0),$lb(\"Date\",2),"
                                  "$lb(\"Month\",5),$lb(\"Year\",7),$lb(\"WeekDay\",3)),$lb(\"Amount\",\"Quantity\"))"),
                   "create the Sales cube");
        c.expectOk(c.request('x', "s idtable=c,r=$$GetDimsMD^OV5MD(,c),restrictions=\"\""), "dimensions");
        c.expectOk(c.request('x', "s dims=$lb($lb($lb($li(r,1),1,0),$lb($li(r,5),1,1)),$lb($lb($li(r,2),1,0))),"
                                  "sums=$lb($lb(1,1),$lb(2,2))"),
                   "crosstab locals");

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
            const auto cells = sq.crosstab();
            const double theirs = secondsSince(t);
            compareCells(ours.bodies, cells);
            std::printf("%-10ld %12.3f %12.3f %8.2f %14.2f\n", size, ours.seconds, theirs, ours.seconds / theirs, ourCpu);
            lastOurs = ours.seconds;
            lastTheirs = theirs;
        }
        std::printf("crosstab over %ld facts: ours / SQLite = %.2f (goal <= 0.25); %zu cells checked against SQLite\n",
                    maxFacts, lastOurs / lastTheirs, sq.crosstab().size());
        std::printf("server resident size: %ld MB before the crosstab, peak %ld MB during it\n", beforeKb / 1024, peakKb / 1024);
        std::printf("load: AddFactData through kestrumd, 200 facts a request: %.0f facts/s (server CPU %.1f s for %ld facts, "
                    "%.0f facts per CPU second); SQLite bulk insert (in memory, prepared, one transaction per 200): %.0f facts/s\n",
                    double(maxFacts) / loadSeconds, loadCpu, maxFacts, double(maxFacts) / loadCpu, double(maxFacts) / sqliteInsertSeconds);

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
