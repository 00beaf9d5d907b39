// End to end: Show Results of "Sales list" without a limit over Sales^OVDEMO(n) (n from
// OV_TABLE_FACTS, default 1,000,000) through a kestrumd on loopback. Prints the seconds from
// the run to the first painted frame of the result window, split into the server's stream
// (reading the reply with a handler that only counts) and the client's intake (the result
// window's handler). OV_TABLE_CAPTURE names a file that receives the stream for table_bench.
// Run: build/bench/table_e2e (needs the built kestrumd and routine file; takes a minute).

#include "common/drawgrid.h"
#include "common/ksmsession.h"
#include "connection/ksmconnect.h"
#include "table/runtable.h"
#include "table/tabform.h"
#include "table/tablestore.h"

#include "tests/support/kestrumd_server.h"

#include <QApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <fstream>

using namespace table;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The session the result window reads through, timing what its handler spends.
class TimedSession : public ovc::ForwardingSession {
public:
    using ForwardingSession::ForwardingSession;
    Clock::duration inHandler{};
    void SetGroupRead(GroupReadHandler h) override
    {
        if (!h) {
            m_inner.SetGroupRead(nullptr);
            return;
        }
        m_inner.SetGroupRead([this, h = std::move(h)](const std::string& v, bool& more) {
            const auto t0 = Clock::now();
            h(v, more);
            inHandler += Clock::now() - t0;
        });
    }
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const char* factsEnv = std::getenv("OV_TABLE_FACTS");
    const long facts = factsEnv ? std::atol(factsEnv) : 1000000;

    std::printf("loading %ld facts into a fresh store...\n", facts);
    std::fflush(stdout);
    const auto tLoad = Clock::now();
    ovtest::KestrumdServer server("ovtable-bench");
    server.installRoutines("USER");
    server.runDemo("USER", "Big", "Big ; the Sales cube and the saved items\n d Sales(" + std::to_string(facts) + "),Saved\n q\n");
    server.start();
    if (!server.ok()) {
        std::fprintf(stderr, "%s\n", server.log().c_str());
        return 1;
    }
    std::printf("loaded in %.1f s\n", seconds(Clock::now() - tLoad));

    TKsmConnect connect;
    connect.SetServerAddress("127.0.0.1");
    connect.SetServerPort(server.port());
    connect.SetNameSpace("USER");
    connect.SetActive(true);
    ovc::KsmSession ksm(connect);
    TimedSession session(ksm);
    const std::string id = session.Read("$$GetTableId^OV5TAB(\"Sales list\")");
    const std::string cube = session.Read("$$GetTableTAB^OV5TAB(," + std::string("\"") + id + "\")");
    TableStore store(session);
    TableRunDefinition def;
    def.CubeId = cube;
    def.TableName = "Sales list";
    def.Columns = store.LoadColumns(id, cube);
    def.Restrictions = store.LoadRestrictions(id);
    def.Limits = {false, 0};

    // 1. The server's stream alone: the reply read with a handler that counts (and saves).
    std::ofstream capture;
    if (const char* path = std::getenv("OV_TABLE_CAPTURE"))
        capture.open(path, std::ios::binary | std::ios::trunc);
    WriteRunLocals(store, session, def);
    long chunks = 0, bytes = 0;
    connect.OnGroupRead = [&](TKsmConnect*, const std::string& v, bool&) {
        ++chunks;
        bytes += long(v.size());
        if (capture.is_open()) {
            const uint32_t n = uint32_t(v.size());
            const char len[4] = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)};
            capture.write(len, 4).write(v.data(), std::streamsize(v.size()));
        }
    };
    auto t0 = Clock::now();
    connect.Execute(kGetDataCommand);
    const double streamOnly = seconds(Clock::now() - t0);
    connect.OnGroupRead = nullptr;
    capture.close();
    std::printf("server stream alone: %.2f s, %ld values, %.1f MB\n", streamOnly, chunks, bytes / 1e6);

    // 2. The result window: run, first show reads, first frame painted.
    WriteRunLocals(store, session, def);
    TTabForm form;
    form.SetConnect(&session);
    form.SetColumns(ResultColumns(def.Columns));
    t0 = Clock::now();
    form.show(); // the first show reads the whole result
    const auto tRead = Clock::now();
    QImage image(form.Grid()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    form.Grid()->viewport()->render(&image);
    const auto tFrame = Clock::now();
    const double total = seconds(tFrame - t0);
    const double intake = seconds(session.inHandler);
    std::printf("Show Results to first frame: %.2f s (%zu rows)\n", total, form.Rows().Count());
    std::printf("  reading the reply (server stream and transfer): %.2f s\n", seconds(tRead - t0) - intake);
    std::printf("  client intake (result window's handler):       %.2f s\n", intake);
    std::printf("  first frame:                                    %.3f s\n", seconds(tFrame - tRead));
    std::printf("  rows held: %.1f MB, %.1f bytes per row\n", form.Rows().MemoryBytes() / 1e6,
                double(form.Rows().MemoryBytes()) / double(std::max<size_t>(1, form.Rows().Count())));
    return 0;
}
