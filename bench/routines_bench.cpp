// Store routine benchmark: loads Sales facts through AddFactData, runs the crosstab of
// $$GetData^OV51 (rows Region and Product with subtotals by Product, columns Year, Amount
// summed and Quantity averaged) and the same groups and subtotals in SQLite (the sqlite3
// program) over the same facts, prints both times and their ratio; then mines the rules of
// the Baskets cube. Usage: routines_bench [SALES_FACTS] [BASKETS]  (defaults 1000000, 100000)
#include "mumps/engine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string sourceDir()
{
    if (const char* v = std::getenv("OV_SOURCE_DIR"); v && *v)
        return v;
    return OV_DEFAULT_SOURCE_DIR;
}

}  // namespace

int main(int argc, char** argv)
{
    const long nSales = argc > 1 ? std::atol(argv[1]) : 1000000;
    const long nBaskets = argc > 2 ? std::atol(argv[2]) : 100000;
    const auto dir = std::filesystem::temp_directory_path() / ("ov_routines_bench_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "db");

    long chunks = 0;
    std::ofstream csv;
    {
        mumps::EngineOptions options;
        options.dataDir = dir;
        options.mapSize = std::size_t(8) << 30;
        mumps::Engine engine(options);
        engine.createDatabase("USER");
        engine.registerNative("%srv", "wo", [&](mumps::Job&, const std::vector<std::optional<std::string>>&) {
            ++chunks;
            return std::string();
        });
        auto job = engine.newJob();
        job->setIo({[&](std::string_view bytes) { csv.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }, {}});
        for (const char* name : {"OV51", "OV52", "OV5AF", "OV5MD", "OV5SQ", "OV5UR", "OV5AR", "OV5TAB", "OVDEMO"}) {
            std::ifstream in(std::filesystem::path(sourceDir()) / "routines" / (std::string(name) + ".m"), std::ios::binary);
            job->set("^rOBJ(\"" + std::string(name) + "\")", std::string{std::istreambuf_iterator<char>(in), {}});
        }

        try {
            auto t = Clock::now();
            job->execute("d Sales^OVDEMO(" + std::to_string(nSales) + ")");
            std::printf("Sales demo data, %ld facts (drawing included): %.2f s\n", nSales, secondsSince(t));
            // pure loading: the same facts again into a second cube
            job->execute("s c=$$CubeByName^OV51(\"Sales\"),c2=$$Cube^OVDEMO(\"Sales copy\",$lb($lb(\"Region\",0),$lb(\"Product\",0),"
                         "$lb(\"Date\",2),$lb(\"Month\",5),$lb(\"Year\",7),$lb(\"WeekDay\",3)),$lb(\"Amount\",\"Quantity\"))");
            t = Clock::now();
            // by transactions of 10,000 facts, as a bulk load is written
            job->execute("ts  s id=\"\" f  s id=$o(^R9(\"F\",c,id)) q:id=\"\"  s f=^R9(\"F\",c,id) d AddFactData^OV51(\"Sales copy\",$li(f,2),$li(f,1)) i id#10000=0 tc  ts");
            job->execute("tc");
            const double load = secondsSince(t);
            std::printf("AddFactData: %ld facts in %.2f s = %.0f facts/s\n", nSales, load, nSales / load);

            // the crosstab
            job->execute("s idtable=c,r=$$GetDimsMD^OV5MD(,c)");
            job->execute("s dims=$lb($lb($lb($li(r,1),1,0),$lb($li(r,2),1,1)),$lb($lb($li(r,5),1,0))),sums=$lb($lb(1,1),$lb(2,2)),restrictions=\"\"");
            t = Clock::now();
            job->evaluate("$$GetData^OV51(,idtable,restrictions,dims,sums)");
            const double ours = secondsSince(t);
            std::printf("Crosstab $$GetData^OV51: %.3f s, %ld chunks\n", ours, chunks);

            // the same facts for SQLite
            csv.open(dir / "sales.csv", std::ios::binary);
            job->execute("s id=\"\" f  s id=$o(^R9(\"F\",c,id)) q:id=\"\"  s f=^R9(\"F\",c,id),d=$li(f,1),m=$li(f,2) "
                         "w $li(d,1),\",\",$li(d,2),\",\",$li(d,5),\",\",$lg(m,1),\",\",$lg(m,2),$c(10)");
            csv.close();
            std::ofstream(dir / "load.sql") << "create table f(region text, product text, year integer, amount real, quantity real);\n"
                                               ".mode csv\n.import " << (dir / "sales.csv").string() << " f\n";
            std::ofstream(dir / "query.sql")
                << "select region, product, year, sum(amount), avg(quantity) from f group by region, product, year\n"
                   "union all select region, null, year, sum(amount), avg(quantity) from f group by region, year;\n";
            const std::string db = (dir / "sales.db").string();
            if (std::system(("sqlite3 '" + db + "' < '" + (dir / "load.sql").string() + "'").c_str()) != 0)
                throw std::runtime_error("sqlite3 failed to load the facts");
            t = Clock::now();
            if (std::system(("sqlite3 '" + db + "' < '" + (dir / "query.sql").string() + "' > /dev/null").c_str()) != 0)
                throw std::runtime_error("sqlite3 failed to run the query");
            const double sqlite = secondsSince(t);
            std::printf("SQLite, same groups and subtotals: %.3f s\nratio ours / SQLite: %.2f\n", sqlite, ours / sqlite);

            // rules
            t = Clock::now();
            job->execute("d Baskets^OVDEMO(" + std::to_string(nBaskets) + ")");
            std::printf("Baskets demo data, %ld receipts: %.2f s\n", nBaskets, secondsSince(t));
            job->execute("s idtable=$$CubeByName^OV51(\"Baskets\"),r=$$GetDimsMD^OV5MD(,idtable),premise=$lb($lb($li(r,2),1)),"
                         "conseq=premise,joins=$lb($lb($li(r,1),1)),perc=$lb(1,100,10,100),restrictions=\"\"");
            chunks = 0;
            t = Clock::now();
            job->execute("d GetData^OV5AR(idtable,premise,conseq,restrictions,joins,perc)");
            std::printf("Rules over %ld baskets: %.3f s, %ld lines\n", nBaskets, secondsSince(t), chunks);
        } catch (const mumps::MError& e) {
            std::fprintf(stderr, "M error: %s\n", e.text().c_str());
            std::filesystem::remove_all(dir);
            return 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            std::filesystem::remove_all(dir);
            return 1;
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
