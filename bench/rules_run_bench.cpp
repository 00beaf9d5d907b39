// A whole rules run through kestrumd: the Baskets demo cube (default 100,000 receipts), premise
// and consequence Product, joined by Receipt, bounds 1, 100, 10, 100, from Run (the server
// locals) to the filled result views. Prints the server's part (mining and streaming, the time
// spent in the request less the reader's) and the client's part (the reader, then the views).
// Usage: rules_run_bench [RECEIPTS]. build/bench/routines_bench prints the in-process mining time.

#include "rules/arform.h"
#include "rules/rulesstore.h"

#include "common/ksmsession.h"
#include "connection/ksmconnect.h"
#include "tests/support/kestrumd_server.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace rules;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The run's session: every request goes to "inner"; the time of the requests and of the
// group-read handler inside them are added up.
class TimedSession : public ovc::ForwardingSession {
public:
    using ForwardingSession::ForwardingSession;
    double requestSeconds = 0;
    double handlerSeconds = 0;
    long lines = 0;

    std::string Execute(const std::string& c) override
    {
        const auto t = Clock::now();
        std::string r = m_inner.Execute(c);
        requestSeconds += secondsSince(t);
        return r;
    }
    void SetGroupRead(GroupReadHandler handler) override
    {
        if (!handler) {
            m_inner.SetGroupRead(nullptr);
            return;
        }
        m_inner.SetGroupRead([this, h = std::move(handler)](const std::string& v, bool& more) {
            const auto t = Clock::now();
            h(v, more);
            handlerSeconds += secondsSince(t);
            ++lines;
        });
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const long receipts = argc > 1 ? std::atol(argv[1]) : 100000;

    ovtest::KestrumdServer server("ovrules-bench");
    auto t = Clock::now();
    server.installRoutines("USER");
    server.runDemo("USER", "Bench", "Bench ; the Baskets cube of the benchmark\n d Baskets(" + std::to_string(receipts) + ")\n q\n");
    server.start();
    if (!server.ok()) {
        std::fprintf(stderr, "%s\n", server.log().c_str());
        return 1;
    }
    std::printf("Baskets demo data, %ld receipts: %.2f s\n", receipts, secondsSince(t));

    TKsmConnect connect;
    connect.SetServerAddress("127.0.0.1");
    connect.SetServerPort(server.port());
    connect.SetNameSpace("USER");
    connect.SetActive(true);
    ovc::KsmSession ksm(connect);
    TimedSession session(ksm);
    try {
        RulesDefinition def;
        def.CubeId = connect.Read("$$CubeByName^OV51(\"Baskets\")");
        TMList dims;
        dims.SetAllList(connect.Read("$$GetDimsMD^OV5MD(,\"" + def.CubeId + "\")"));
        def.RulesName = "Products bought together";
        def.Premises = {{"Product", dims.GetList(2), "1", "0", "1"}};
        def.Consequences = def.Premises;
        def.Joins = {{"Receipt", dims.GetList(1), "1", "1", "1"}};
        def.Percents = {1, 100, 10, 100};

        t = Clock::now();
        TARForm form;
        form.SetConnect(&session);
        RulesStore(session).WriteRunLocals(def);
        form.SetDefinition(def);
        form.FormShow();
        const double total = secondsSince(t);
        const double server = session.requestSeconds - session.handlerSeconds;
        std::printf("Run to filled views: %.3f s, %ld lines, %d premise sets, %d rules\n", total, session.lines,
                    form.WhatList()->rowCount(), form.AllList()->rowCount());
        std::printf("  server (the run request less the reader): %.3f s\n", server);
        std::printf("  client (locals, reader, texts, views, sort): %.3f s\n", total - server);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
