// The store routines through a real kestrumd: the routine file installed by
// "kestrumd install-routines", then the texts the programs send, byte for byte on the wire
// (store check, store initialisation, metadata, facts, the crosstab read and the value picker).
#include "kestrum_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

using namespace kestrum_test;

namespace {

std::string routinesDir()
{
    if (const char* v = std::getenv("OV_ROUTINES_DIR"); v && *v)
        return v;
    return OV_DEFAULT_ROUTINES_DIR;
}

std::vector<std::string> headers(const std::vector<Message>& reply)
{
    std::vector<std::string> out;
    for (const auto& m : reply)
        out.push_back(m.header);
    return out;
}

class StoreServer : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new DataDir();
        const RunResult install =
            runCommand({"install-routines", s_dir->path().string(), "-n", "USER", routinesDir() + "/OV.ALL.mmo"});
        ASSERT_EQ(install.exitCode, 0) << install.output;
        s_server = new ServerProcess(s_dir->path());
    }
    static void TearDownTestSuite()
    {
        if (s_server) {
            EXPECT_EQ(s_server->stop(), 0) << s_server->log();
        }
        delete s_server;
        delete s_dir;
    }
    static DataDir* s_dir;
    static ServerProcess* s_server;
};

DataDir* StoreServer::s_dir = nullptr;
ServerProcess* StoreServer::s_server = nullptr;

TEST_F(StoreServer, StoreCheckInitialisationCrosstabAndPicker)
{
    Client c = openSession(*s_server);
    ASSERT_EQ(headers(c.request('x', "zn \"USER\"")), std::vector<std::string>{"<OK>"});
    for (const char* name : {"OV51", "OV52", "OV5AF", "OV5MD", "OV5SQ", "OV5UR", "OV5AR", "OV5TAB"})
        EXPECT_EQ(c.readValue(std::string("''$d(^rOBJ(\"") + name + "\"))"), "1") << name;
    EXPECT_EQ(c.readValue("$$GetR9ServerVersion^OV51()"), "5.1");

    // the installer's initialisation of an empty store
    EXPECT_EQ(c.readValue("''$$OrderAF^OV5AF(\"\")"), "0");
    EXPECT_EQ(c.readValue("$$ExistWH^OV51()"), "0");
    EXPECT_EQ(headers(c.request('x', "d CreateNewAF^OV5AF()")), std::vector<std::string>{"<OK>"});
    EXPECT_EQ(headers(c.write("^R9(\"WH\",\"Type\")", "Orvanta")), std::vector<std::string>{"<OK>"});
    EXPECT_EQ(c.readValue("''$$OrderAF^OV5AF(\"\")"), "1");

    // a cube as the metadata program makes it, and three facts
    const std::string cube = c.readValue("$$CreateFactsMD^OV5MD(,\"Shop\")");
    const std::string dim = c.readValue("$$CreateNewDimMD^OV5MD(,\"Region\")");
    c.request('x', "d SetDimAttrsMD^OV5MD(,\"" + dim + "\",$lb($lb(\"Region\",\"0\")))");
    c.write("dims", listOf({dim}));
    c.request('x', "d SetDimsMD^OV5MD(,\"" + cube + "\",dims)");
    c.write("^R9(\"WH\",\"MD\",\"F\",\"" + cube + "\",\"meta dims\")", listOf({listOf({dim, "1"})}));
    c.request('x', "k ^R9(\"WH\",\"MD\",\"F\",\"" + cube + "\",\"meas\")");
    c.request('x', "s additive=$lb(\"FULL\",\"\",$LB(0,1,2,3,4))");
    c.request('x', "k ^R9(\"WH\",\"MD\",\"meas\",\"1\",\"" + cube + "\")");
    c.request('x', "d SetMeasureMD^OV5MD(,\"" + cube + "\",1,$lb(\"Amount\",1,additive))");
    c.write("^R9(\"WH\",\"MD\",\"F\",\"" + cube + "\",\"meta meas\")", listOf({"1"}));
    for (const char* fact : {"$lb(10),$lb(\"North\")", "$lb(5),$lb(\"South\")", "$lb(2.5),$lb(\"North\")"})
        ASSERT_EQ(headers(c.request('x', std::string("d AddFactData^OV51(\"Shop\",") + fact + ")")),
                  std::vector<std::string>{"<OK>"});

    // Run Query: the locals, then the read with its stream
    c.write("idtable", cube);
    c.write("leftdims", listOf({listOf({dim, "1", "1"})}));
    c.write("rightdims", "");
    c.request('x', "s dims=$lb(leftdims,rightdims)");
    c.write("sums", listOf({listOf({"1", "1"})}));
    c.write("restrictions", "");
    const auto reply = c.request('r', "$$GetData^OV51(,idtable,restrictions,dims,sums)");
    ASSERT_GE(reply.size(), 2u);
    EXPECT_EQ(reply.back().header, "<OK>");
    EXPECT_EQ(reply[reply.size() - 2].body, "") << "the read's own value comes last, empty";
    std::set<std::string> rows;
    int progress = 0;
    for (std::size_t i = 0; i + 2 < reply.size(); ++i) {
        ASSERT_EQ(reply[i].tag(), "<GO ON>");
        if (reply[i].body[0] == '\x17')
            ++progress;
        else
            rows.insert(reply[i].body);
    }
    EXPECT_EQ(progress, 3);
    EXPECT_EQ(rows, (std::set<std::string>{"\x10North\x05" "12.5", "\x10South\x05" "5", "\x15\x05" "17.5"}));

    // the value picker's page: one chunk per value, no value chunk after an Execute
    c.write("init", "");
    c.write("idtable", cube);
    c.write("iddim", dim);
    c.write("idattr", "1");
    const auto page = c.request(
        'x', "s val=init,count=0 f  s val=$o(^R9(\"I\",idtable,iddim,idattr,val)) q:val=\"\"  d wo^%srv(val) s count=count+1 q:count>1500");
    EXPECT_EQ(headers(page), (std::vector<std::string>{"<GO ON>:5", "<GO ON>:5", "<OK>"}));
    EXPECT_EQ(page[0].body, "North");
    EXPECT_EQ(page[1].body, "South");
    EXPECT_EQ(c.readValue("val"), "");

    // a refused name answers an error naming it, and the session goes on
    const auto refused = c.request('r', "$$CreateFactsMD^OV5MD(,\"a\"\"b\")");
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.back().header.rfind("<U-OVBADNAME>CheckName+", 0), 0u) << refused.back().header;
    // A store error names the line that found the fault as its place.
    EXPECT_EQ(c.request('x', "d AddFactData^OV51(\"Nope\",$lb(1),$lb(\"a\"))").back().header.rfind("<U-OVNOCUBE>AddFactData+", 0), 0u);
    EXPECT_EQ(c.readValue("$$GetNameFactsMD^OV5MD(,\"" + cube + "\")"), "Shop");
}

}  // namespace

namespace {

// A fact load killed with SIGKILL: whatever commits the engine made during the long request,
// no AddFactData call is found half-stored (its fact without its index counts) after a restart;
// and every batch of facts a bulk loader had acknowledged meanwhile (200 a request into a
// second cube, the loaders' way) is there.
TEST(StoreServerCrash, FactLoadKilledMidwayLeavesTheStoreConsistent)
{
    DataDir dir;
    ASSERT_EQ(runCommand({"install-routines", dir.path().string(), "-n", "USER", routinesDir() + "/OV.ALL.mmo"}).exitCode, 0);
    const RunResult cube = runCommand(
        {"exec", dir.path().string(), "-n", "USER",
         "d CreateNewAF^OV5AF() s ids=$lb($$CreateNewDimMD^OV5MD(,\"A\"),$$CreateNewDimMD^OV5MD(,\"B\"),$$CreateNewDimMD^OV5MD(,\"C\"))"
         " f n=\"T\",\"Bulk\" s c=$$CreateFactsMD^OV5MD(,n) d SetDimsMD^OV5MD(,c,ids),SetMeasureMD^OV5MD(,c,1,$lb(\"M\",1,$lb(\"FULL\",\"\",$lb(0,1,2,3,4))))"});
    ASSERT_EQ(cube.exitCode, 0) << cube.output;
    long seen = 0;
    std::atomic<long> acked{0};
    {
        ServerProcess server(dir.path());
        Client loader = openSession(server);
        // One update before the loop, so that the updates of each call do not line up with the
        // engine's commit interval.
        loader.send(requestBytes('x', "s ^BIG=1 f i=1:1:200000 d AddFactData^OV51(\"T\",$lb(i),$lb(\"g\",i,\"p\"))"));
        std::atomic<bool> stop{false};
        std::thread bulk([&] {
            Client c = openSession(server);
            while (!stop) {
                std::string line = "d ";
                for (long k = acked + 1; k <= acked + 200; ++k)
                    line += (line.size() > 2 ? "," : "") + std::string("AddFactData^OV51(\"Bulk\",$lb(") + std::to_string(k) +
                            "),$lb(\"b\"," + std::to_string(k) + ",\"q\"))";
                if (c.request('x', line).back().header != "<OK>")
                    return;
                acked += 200;
            }
        });
        Client watcher = openSession(server);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen < 10000 && std::chrono::steady_clock::now() < deadline)
            seen = std::atol(watcher.readValue("$g(^R9(\"F\",1))").c_str());
        stop = true;
        bulk.join();
        ASSERT_GE(seen, 10000) << "no facts committed during the load";
        server.kill9();
    }
    ServerProcess again(dir.path());
    Client c = openSession(again);
    EXPECT_GE(std::atol(c.readValue("$g(^R9(\"F\",1))").c_str()), seen);
    EXPECT_GT(acked.load(), 0);
    EXPECT_EQ(c.readValue("$g(^R9(\"F\",2))"), std::to_string(acked.load())) << "every acknowledged batch";
    EXPECT_EQ(c.readValue("$$Check^OV5UR(,.out)_\" \"_$g(out(1))"), "0 ");
}

}  // namespace
