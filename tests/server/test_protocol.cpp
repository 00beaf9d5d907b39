// Protocol tests of kestrumd: a real server process on loopback, driven by a raw-socket
// client with the exact wire messages of the four programs (and the ones they never send).
#include "kestrum_peer.h"
#include "tests/support/routinefile_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>

using namespace kestrum_test;
using namespace std::string_literals;

namespace {

constexpr auto record = ovtest::routineRecord;

// Collects only the header line of each message in a reply, so expectations can compare the whole
// sequence of tags and lengths at once, while bodies are checked separately where they matter.
std::vector<std::string> headers(const std::vector<Message>& reply)
{
    std::vector<std::string> out;
    for (const auto& m : reply) out.push_back(m.header);
    return out;
}

// Fixture shared by the plain ServerProtocol tests and by the Replies and BadInput suites derived
// from it; within one suite every test talks to the same server and data directory, so globals a
// test sets stay visible to later tests of that suite.
class ServerProtocol : public ::testing::Test {
protected:
    // Runs once per test suite that uses this fixture, so each such suite gets a fresh data
    // directory and one server process on it before its first test.
    static void SetUpTestSuite()
    {
        s_dir = new DataDir();
        s_server = new ServerProcess(s_dir->path());
    }
    // A clean stop (exit status 0 and a "stopped" line in the log) after the whole suite has run
    // is itself a check that no earlier test, garbage input included, left the server wedged or
    // crashed; the log is printed if it fails.
    static void TearDownTestSuite()
    {
        EXPECT_EQ(s_server->stop(), 0) << s_server->log();
        EXPECT_NE(s_server->log().find("stopped"), std::string::npos);
        delete s_server;
        delete s_dir;
    }
    static DataDir* s_dir;
    static ServerProcess* s_server;
};

// Static members of the fixture, null until SetUpTestSuite fills them; suites run one after
// another, so the shared pointers never hold two servers at once.
DataDir* ServerProtocol::s_dir = nullptr;
ServerProcess* ServerProtocol::s_server = nullptr;

// Each redirected open must yield a distinct positive job id, and the session behind it must
// answer a read of $h with a non-empty value.
TEST_F(ServerProtocol, RedirectOpenLogonAndAddress)
{
    Client c = openSession(*s_server);
    EXPECT_GT(c.jobId, 0);
    Client d = openSession(*s_server);
    EXPECT_NE(c.jobId, d.jobId);
    EXPECT_FALSE(c.readValue("$h").empty());
}

// One row of the Replies table: the request type byte and text to send, the reply headers expected
// in order, and the bodies of the "<GO ON>" chunks among them.
struct ReplyRow {
    const char* name;
    char type;
    std::string text;
    std::vector<std::string> headers;  // the reply's message headers
    std::vector<std::string> bodies;   // bodies of its chunks
};

class Replies : public ServerProtocol, public ::testing::WithParamInterface<ReplyRow> {};

TEST_P(Replies, ExactMessages)
{
    const ReplyRow& row = GetParam();
    Client c = openSession(*s_server);
    // Every row runs in a fresh session whose local x is first set to "5", which is why rows
    // reading x or passing x to wo^%srv expect a chunk "5".
    ASSERT_EQ(headers(c.write("x", "5")), std::vector<std::string>{"<OK>"});
    auto reply = c.request(row.type, row.text);
    EXPECT_EQ(headers(reply), row.headers);
    std::vector<std::string> bodies;
    for (const auto& m : reply)
        if (m.tag() == "<GO ON>") bodies.push_back(m.body);
    EXPECT_EQ(bodies, row.bodies);
}

// The number after "<GO ON>:" is the body length: "row1" gives 4, "v" gives 1, the empty string
// gives 0 but still sends a chunk. For 'x' only wo^%srv output reaches the client; output of the M
// write command is dropped. An error ends the reply with its tagged header in place of "<OK>", and
// chunks sent before it, such as "first" in ErrorMidStream, are still delivered.
INSTANTIATE_TEST_SUITE_P(
    ServerRequests, Replies,
    ::testing::Values(
        ReplyRow{"ReadLocal", 'r', "x", {"<GO ON>:1", "<OK>"}, {"5"}},
        ReplyRow{"ReadEmptyValueStillSendsItsChunk", 'r', "\"\"", {"<GO ON>:0", "<OK>"}, {""}},
        ReplyRow{"ReadThatWrites", 'r', "$$wo^%srv(\"row1\")_$$wo^%srv(\"row2\")_\"v\"",
                 {"<GO ON>:4", "<GO ON>:4", "<GO ON>:1", "<OK>"}, {"row1", "row2", "v"}},
        ReplyRow{"ExecuteSendsOnlyItsWrites", 'x', "d wo^%srv(\"a\") d wo^%srv(\"\") d wo^%srv(x)",
                 {"<GO ON>:1", "<GO ON>:0", "<GO ON>:1", "<OK>"}, {"a", "", "5"}},
        ReplyRow{"ExecuteWithoutOutput", 'x', "s y=1", {"<OK>"}, {}},
        ReplyRow{"ExecuteDropsWriteOutput", 'x', "w \"not for the client\"", {"<OK>"}, {}},
        ReplyRow{"Kill", 'k', "x", {"<OK>"}, {}},
        ReplyRow{"UndefinedIsOneTaggedError", 'r', "nosuchvar", {"<UNDEFINED> *nosuchvar"}, {}},
        ReplyRow{"ErrorMidStream", 'x', "d wo^%srv(\"first\") s z=nosuch d wo^%srv(\"never\")",
                 {"<GO ON>:5", "<UNDEFINED> *nosuch"}, {"first"}},
        ReplyRow{"UnknownNamespace", 'x', "zn \"NOSUCHDB\"", {"<NAMESPACE> *NOSUCHDB"}, {}},
        ReplyRow{"BareLabelResolvesToSrv", 'x', "d wo(\"bare\")", {"<GO ON>:4", "<OK>"}, {"bare"}},
        ReplyRow{"LoginExpressionEmptyByDefault", 'r', "$$ReadString^%INI(\"kestrum.ini\",\"Login\",\"GUI\")",
                 {"<GO ON>:0", "<OK>"}, {""}},
        ReplyRow{"IniPathRefused", 'r', "$$ReadString^%INI(\"../kestrum.ini\",\"Login\",\"GUI\")",
                 {"<PARAMETER> *ReadString^%INI takes a file name of the data directory, not a path"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed namespace change and an undefined variable each return an error but must not end the
// job: the local set before them survives, and a later valid namespace change to %SYS keeps it
// too.
TEST_F(ServerProtocol, ErrorsKeepTheJobAndItsLocals)
{
    Client c = openSession(*s_server);
    c.write("keep", "me");
    c.request('x', "zn \"NOSUCHDB\"");
    c.request('r', "nosuchvar");
    EXPECT_EQ(c.readValue("keep"), "me");
    EXPECT_EQ(headers(c.request('x', "zn \"%SYS\"")), std::vector<std::string>{"<OK>"});
    EXPECT_EQ(c.readValue("keep"), "me");
}

TEST_F(ServerProtocol, WriteKillOfLocalsAndGlobals)
{
    Client c = openSession(*s_server);
    // The s literal keeps the embedded NUL, so the value carries NUL, a double quote, a control
    // byte and 0xff; the write and read must pass all eight bytes through unchanged.
    std::string bytes = "a\0b\"c\x01\xff"s;
    EXPECT_EQ(headers(c.write("^kt(\"node\",2)", bytes)), std::vector<std::string>{"<OK>"});
    EXPECT_EQ(c.readValue("^kt(\"node\",2)"), bytes);
    Client d = openSession(*s_server);
    EXPECT_EQ(d.readValue("^kt(\"node\",2)"), bytes);  // globals are shared
    EXPECT_EQ(headers(d.request('k', "^kt(\"node\")")), std::vector<std::string>{"<OK>"});
    // Killing ^kt("node") from the other session removes its subscript 2 as well, so $d of the
    // deeper node reads 0 in the first session.
    EXPECT_EQ(c.readValue("$d(^kt(\"node\",2))"), "0");
    c.write("%password", "pw");
    c.request('k', "%password");
    EXPECT_EQ(c.readValue("$d(%password)"), "0");
    EXPECT_EQ(d.readValue("$d(x)"), "0");  // locals are per job
}

TEST_F(ServerProtocol, HundredKilobyteValueIsChunked)
{
    Client c = openSession(*s_server);
    std::string value(100 * 1024, ' ');
    // Letters A to W by position give a value with no spaces whose pattern shifts with the offset,
    // so chunks joined in the wrong order or with bytes lost would not compare equal to the
    // original.
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = char('A' + i % 23);
    ASSERT_EQ(headers(c.write("big", value)), std::vector<std::string>{"<OK>"});
    // The same value must come back chunked both as a read of the local and as the output of
    // wo^%srv in an execute.
    for (char type : {'r', 'x'}) {
        SCOPED_TRACE(type);
        auto reply = c.request(type, type == 'r' ? "big" : "d wo^%srv(big)");
        ASSERT_EQ(reply.back().header, "<OK>");
        std::string joined;
        for (std::size_t i = 0; i + 1 < reply.size(); ++i) {
            EXPECT_EQ(reply[i].tag(), "<GO ON>");
            // Each message, header plus one separator byte plus body, is held to 32768 bytes.
            EXPECT_LE(reply[i].header.size() + 1 + reply[i].body.size(), 32768u);
            joined += reply[i].body;
        }
        // Four chunks and the "<OK>": 100 KiB is 102400 bytes, and three chunks of at most 32768
        // bytes each, less their headers, hold under 98304 bytes, so the value needs at least
        // four.
        EXPECT_EQ(reply.size(), 5u);
        EXPECT_EQ(joined, value);
    }
}

TEST_F(ServerProtocol, GatheredChunksStillReachTheClientWhileTheRequestRuns)
{
    // chunks go out in batches, but one followed by a long wait is not held back until the reply
    Client c = openSession(*s_server);
    // Sent without waiting for the reply, so the test can read chunks while the request is still
    // inside its two-second HANG.
    c.send(requestBytes('x', "d wo^%srv(\"first\"),wo^%srv(\"second\") h 2 d wo^%srv(\"third\")"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.read().body, "first");
    EXPECT_EQ(c.read().body, "second");
    // Both chunks written before the HANG must arrive within 1.5 s of sending, well before the 2 s
    // hang ends.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500)) << "held until the HANG ended";
    EXPECT_EQ(c.read().body, "third");
    EXPECT_EQ(c.read().header, "<OK>");
}

TEST_F(ServerProtocol, TerminalStreamsRawOutput)
{
    Client c = openSession(*s_server);
    // Terminal requests stream raw bytes without chunk headers: the newline of ! arrives as CR LF,
    // wo^%srv output "x" is inlined, and the expected stream has no NUL between "a" and "b"; only
    // the closing "<OK>" is a framed message.
    c.send(requestBytes('t', "w \"hello\",! d wo^%srv(\"x\") w \"a\0b\""s));
    EXPECT_EQ(c.readRaw(), "hello\r\nxab");
    EXPECT_EQ(c.read().header, "<OK>");
    // Raw output written before an error is still delivered, and the error then ends the request
    // as a framed header.
    c.send(requestBytes('t', "w \"part\" s z=nosuch"));
    EXPECT_EQ(c.readRaw(), "part");
    EXPECT_EQ(c.read().header, "<UNDEFINED> *nosuch");
}

TEST_F(ServerProtocol, GroupReadEvaluatesItsArgument)
{
    Client c = openSession(*s_server);
    c.write("g", "val");
    std::string list = listOf({"g"});
    // A group read: type "fl", colon, the byte length of the list, a NUL, then the list; the item
    // "g" is evaluated, giving the 3-byte value "val".
    c.send("fl:" + std::to_string(list.size()) + '\0' + list);
    auto reply = c.reply();
    ASSERT_EQ(headers(reply), (std::vector<std::string>{"<GO ON>:3", "<OK>"}));
    EXPECT_EQ(reply[0].body, "val");
}

TEST_F(ServerProtocol, CallbackAnswersAreIgnored)
{
    Client c = openSession(*s_server);
    // Same framing as the BadInput rows: type "c", NUL, length 2, NUL, then the two body bytes
    // "ok"; next comes an acknowledgement of an event that was never sent. A plain read answering
    // afterwards shows the server skipped both and kept the stream in step.
    c.send("c\0"s "2\0ok"s);
    c.send("<CALLBACK>5:0\0"s);
    EXPECT_EQ(c.readValue("\"still\""), "still");
}

TEST_F(ServerProtocol, EventsReachSubscribedIdleSessions)
{
    Client a = openSession(*s_server);
    Client b = openSession(*s_server);
    ASSERT_EQ(headers(a.request('x', "d SubsMsgs(\"Orders\",1,0,\"OnMsgCallBack\")")), std::vector<std::string>{"<OK>"});
    ASSERT_EQ(headers(b.request('x', "d Notify^%srv(\"Orders\",\"p1\")")), std::vector<std::string>{"<OK>"});
    Message ev = a.read();
    // The number before the colon counts this session's events (the second one carries 2), and the
    // number after it is the byte length of the list body holding the topic and payload.
    EXPECT_EQ(ev.header, "<ONMSGCALLBACK>1:" + std::to_string(listOf({"Orders", "p1"}).size()));
    EXPECT_EQ(ev.body, listOf({"Orders", "p1"}));
    a.send("<CALLBACK>1:0\0"s);  // the client's acknowledgement
    // Events raised while the session is busy come after its reply.
    auto reply = a.request('x', "d Notify^%srv(\"Orders\",\"p2\") d wo^%srv(\"w\")");
    EXPECT_EQ(headers(reply), (std::vector<std::string>{"<GO ON>:1", "<OK>"}));
    Message ev2 = a.read();
    EXPECT_EQ(ev2.tag(), "<ONMSGCALLBACK>");
    // The first 17 characters are the 15-character "<ONMSGCALLBACK>" plus "2:", so this checks the
    // event number without fixing the body length.
    EXPECT_EQ(ev2.header.substr(0, 17), "<ONMSGCALLBACK>2:");
    EXPECT_EQ(ev2.body, listOf({"Orders", "p2"}));
    // Unsubscribed: the next reply is not preceded by an event.
    a.request('x', "d SubsMsgs(\"Orders\",0,0,\"OnMsgCallBack\")");
    b.request('x', "d Notify^%srv(\"Orders\",\"p3\")");
    // If the "p3" event still reached a, it would come ahead of this reply; the only headers
    // allowed are the 5-byte chunk "after" and "<OK>".
    EXPECT_EQ(headers(a.request('r', "\"after\"")), (std::vector<std::string>{"<GO ON>:5", "<OK>"}));
}

TEST_F(ServerProtocol, BreakNeedsTheSessionKeyAndAddress)
{
    Client a = openSession(*s_server);
    Client b = openSession(*s_server);
    // The loop must be running before the break: a break that reaches an idle session is not
    // kept for its next request.
    a.send(requestBytes('x', "d wo^%srv(\"go\") f  s y=1"));
    EXPECT_EQ(a.read().body, "go");
    struct Row {
        const char* name;
        std::string source, message;
    } refused[] = {
        {"another address", "127.0.0.2", breakMessage(a.jobId, a.key)},
        {"no key", "", "MR:bfl:" + std::to_string(a.jobId) + '\0'},
        {"another session's key", "", breakMessage(a.jobId, b.key)},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        // A fresh connection to the main port, bound to the given source address when one is set,
        // as a stranger sending a break would be.
        Client other(s_server->mainPort(), row.source);
        // Consumes the opening message the main port sends on accept before the break is sent.
        other.read();
        other.send(row.message);
        // Each refused break must end the connection that sent it, while job a's loop keeps
        // running, as its later "<ZBRKF>" shows.
        EXPECT_TRUE(other.closedByServer());
    }
    EXPECT_TRUE(s_server->waitForLog("break of job '" + std::to_string(a.jobId) + "' refused: not the key of its session"));
    EXPECT_TRUE(s_server->waitForLog("break of job '" + std::to_string(a.jobId) + "' refused: request from another address"));
    EXPECT_EQ(b.readValue("\"b still runs\""), "b still runs");
    Client own(s_server->mainPort());
    own.read();
    own.send(breakMessage(a.jobId, a.key));
    // A break with the right key from the right address stops the running loop: the pending
    // request ends with "<ZBRKF>" and the session still answers afterwards.
    EXPECT_EQ(a.read().header, "<ZBRKF>");
    EXPECT_EQ(a.readValue("\"alive\""), "alive");
}

TEST_F(ServerProtocol, LongMatchesAndSearchesFinishOrBreak)
{
    Client a = openSession(*s_server);
    // Backtracking takes exponential time here, a naive search length x length.
    EXPECT_EQ(a.readValue("$j(\"\",60)?.E.E.E.E.E.E.E.E1\"x\""), "0");
    // A string of 2,000,000 spaces and "x" searched for 200,000 spaces and "x": the match ends at
    // character 2,000,001, so $f returns 2,000,002; the test only needs the result to arrive.
    EXPECT_EQ(a.readValue("$f($j(\"\",2000000)_\"x\",$j(\"\",200000)_\"x\")"), "2000002");
    // Positions x positions: long, but a break stops it.
    a.send(requestBytes('x', "d wo^%srv(\"go\") s y=$j(\"\",100000)?.(1\" \",1\"  \")1\"x\""));
    // The "go" chunk proves the long pattern match has started before the break is sent.
    EXPECT_EQ(a.read().body, "go");
    Client own(s_server->mainPort());
    own.read();
    own.send(breakMessage(a.jobId, a.key));
    EXPECT_EQ(a.read().header, "<ZBRKF>");
    EXPECT_EQ(a.readValue("\"alive\""), "alive");
}

TEST_F(ServerProtocol, KeysAreSingleUse)
{
    Client main(s_server->mainPort());
    // The opening header on the main port ends with the session key after its last colon; the main
    // connection is closed before the key is used.
    std::string open = main.read().header;
    std::string key = open.substr(open.rfind(':') + 1);
    main.close();
    Client first(s_server->jobPort());
    first.send("lg:" + key + '\0');
    // The first logon with the key succeeds, and the second with the same key is refused and its
    // connection closed.
    EXPECT_EQ(first.read().header.substr(0, 5), "<OK>:");
    Client again(s_server->jobPort());
    again.send("lg:" + key + '\0');
    EXPECT_EQ(again.read().header, "<NO SESSION>");
    EXPECT_TRUE(again.closedByServer());
    Client wrong(s_server->jobPort());
    // A well-formed 32-hex-digit key the server never issued gets the same refusal as a used one.
    wrong.send("lg:0123456789abcdef0123456789abcdef\0"s);
    EXPECT_EQ(wrong.read().header, "<NO SESSION>");
    EXPECT_TRUE(wrong.closedByServer());
    EXPECT_TRUE(s_server->waitForLog("logon refused: unknown, refused or already used key"));
    // The key must not appear anywhere in the server log.
    EXPECT_EQ(s_server->log().find(key), std::string::npos);  // keys are never logged
}

TEST_F(ServerProtocol, RequestBeforeLogonIsRefused)
{
    Client c(s_server->jobPort());
    c.send(requestBytes('r', "$h"));
    // A request on the job port before any logon is answered with "<INVALID TYPE>" and the
    // connection is closed.
    EXPECT_EQ(c.read().header, "<INVALID TYPE>");
    EXPECT_TRUE(c.closedByServer());
}

struct BadInputRow {
    const char* name;
    std::string bytes;
    bool closeAfter;  // the client hangs up after sending
};

class BadInput : public ServerProtocol, public ::testing::WithParamInterface<BadInputRow> {};

TEST_P(BadInput, EndsThatSessionOnly)
{
    // The bystander session and its local must outlive whatever the bad input does to the other
    // session.
    Client bystander = openSession(*s_server);
    bystander.write("mine", "kept");
    {
        Client c = openSession(*s_server);
        c.send(GetParam().bytes);
        // Rows marked closeAfter hang up themselves after sending; for the others the server must
        // drop the connection.
        if (GetParam().closeAfter) c.close();
        else EXPECT_TRUE(c.closedByServer());
    }
    EXPECT_EQ(bystander.readValue("mine"), "kept");
    Client fresh = openSession(*s_server);
    EXPECT_FALSE(fresh.readValue("$h").empty());
}

// HttpRequest and NulLessGarbage are not framed at all; NonNumericLength puts "abc" where the
// length goes; OversizedLength gives a second length of 99999999999; TruncatedRequest announces
// 100 bytes but sends 2 and hangs up; TruncatedHeader ends inside the length; DisconnectMidReply
// hangs up while a 30000-byte chunk is being written.
INSTANTIATE_TEST_SUITE_P(
    ServerGarbage, BadInput,
    ::testing::Values(
        BadInputRow{"HttpRequest", "GET / HTTP/1.0\r\n\r\n\0"s, false},
        BadInputRow{"NulLessGarbage", std::string(4096, 'G'), false},
        BadInputRow{"NonNumericLength", "r\0"s "abc\0$h"s, false},
        BadInputRow{"OversizedLength", "w\0"s "1\0x" "99999999999\0"s, false},
        BadInputRow{"TruncatedRequest", "r\0"s "100\0$h"s, true},
        BadInputRow{"TruncatedHeader", "x\0"s "1"s, true},
        BadInputRow{"DisconnectMidReply", requestBytes('x', "d wo^%srv($j(\"\",30000)) d wo^%srv(\"x\")"), true}),
    [](const auto& info) { return std::string(info.param.name); });

// The request writes 30000-byte chunks in an endless loop; after the first is read the client
// hangs up, and the server must notice on sending, end the request, and still accept new sessions.
TEST_F(ServerProtocol, DisconnectDuringLongOutputEndsTheRequest)
{
    Client c = openSession(*s_server);
    std::string chunk(30000, 'c');
    c.write("c", chunk);
    c.send(requestBytes('x', "f  d wo^%srv(c)"));
    c.read();
    c.close();
    ASSERT_TRUE(s_server->waitForLog("client gone while sending"));
    Client fresh = openSession(*s_server);
    EXPECT_FALSE(fresh.readValue("$h").empty());
}

// The HALT still gets its "<OK>" before the server closes the session, and ^halted, set earlier in
// the same request, is kept.
TEST_F(ServerProtocol, HaltRepliesThenEndsTheSession)
{
    Client c = openSession(*s_server);
    EXPECT_EQ(headers(c.request('x', "s ^halted=1 h")), std::vector<std::string>{"<OK>"});
    EXPECT_TRUE(c.closedByServer());
    Client d = openSession(*s_server);
    EXPECT_EQ(d.readValue("^halted"), "1");
}

// Two hundred main-port connections, half closed after reading their opening message and half
// closed unread; afterwards a full session must still open and answer.
TEST_F(ServerProtocol, ManyConnectionsOpenedAndDropped)
{
    for (int i = 0; i < 200; ++i) {
        Client c(s_server->mainPort());
        if (i % 2) c.read();
    }
    Client c = openSession(*s_server);
    EXPECT_FALSE(c.readValue("$h").empty());
}

TEST_F(ServerProtocol, StoredSessionReopensOnlyForItsOwner)
{
    Client a = openSession(*s_server);
    a.write("kept", "42");
    const int job = a.jobId;
    const std::string key = a.key;
    // "st" asks the server to store this session, local "kept" included, before the client hangs
    // up.
    a.send("st");
    a.close();
    // The store happens after the close, so the reopens wait for its log line first.
    ASSERT_TRUE(s_server->waitForLog("session stored"));
    // Reopens MR:op:{job}:{key} with the key given; answers the logon reply.
    auto reopen = [&](const std::string& withKey) {
        Client main(s_server->mainPort());
        std::string open = main.read().header;
        std::string newKey = open.substr(open.rfind(':') + 1);
        // Asks the main port to reopen the stored job, with ":" and a key only when one is given,
        // then logs on the job port with the key from this connection's opening header.
        main.send("MR:op:" + std::to_string(job) + (withKey.empty() ? "" : ":" + withKey) + '\0');
        main.close();
        Client b(s_server->jobPort());
        b.send("lg:" + newKey + '\0');
        std::string reply = b.read().header;
        if (reply.rfind("<OK>:", 0) == 0) {
            EXPECT_EQ(b.readValue("kept"), "42");
        }
        return reply;
    };
    Client thief = openSession(*s_server);
    // The malformed reopen makes even the fresh key of that main connection useless, so the logon
    // gets "<NO SESSION>".
    EXPECT_EQ(reopen(""), "<NO SESSION>");  // a malformed reopen revokes the key
    // The key of another live session is refused for the stored job with "<NO JOB>", and the
    // server logs why.
    EXPECT_EQ(reopen(thief.key), "<NO JOB>");
    EXPECT_TRUE(s_server->waitForLog("refused: not the key of the session that stored it"));
    // Only the key of the session that stored the job reopens it, with the old job id and the
    // local "kept" restored.
    EXPECT_EQ(reopen(key), "<OK>:" + std::to_string(job));
}

// An authorized open sends "MR:cr:" with the namespace, the byte length and a list of user,
// password and application; with no user store configured it is answered with "<CONNECT>".
TEST_F(ServerProtocol, AuthorizedOpenWithoutUserStore)
{
    Client c(s_server->mainPort());
    std::string body = listOf({"user", "pw", "app"});
    c.send("MR:cr:USER:" + std::to_string(body.size()) + '\0' + body);
    Message open = c.read();
    EXPECT_EQ(open.tag(), "<CONNECT>");
}

TEST(ServerProtocolExpiry, KeyExpires)
{
    DataDir dir;
    // "--key-lifetime 1" lets a key live one second; the 1300 ms sleep outlasts it before the
    // logon.
    ServerProcess server(dir.path(), {"--key-lifetime", "1"});
    Client main(server.mainPort());
    std::string open = main.read().header;
    std::string key = open.substr(open.rfind(':') + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    Client late(server.jobPort());
    late.send("lg:" + key + '\0');
    EXPECT_EQ(late.read().header, "<NO SESSION>");
    EXPECT_TRUE(server.waitForLog("logon refused: expired key"));
    EXPECT_EQ(server.stop(), 0);
}

TEST(ServerProtocolDirect, OpenReplyCarriesTheKeyAndTheSessionStarts)
{
    DataDir dir;
    // With Redirect=0 the main-port connection itself becomes the session: its opening header is
    // "<OK>:" with 32 hex digits, and requests run on the same socket.
    dir.setIni("[Server]\nPort=5000\nRedirect=0\n[Login]\nGUI=\n");
    ServerProcess server(dir.path());
    Client c(server.mainPort());
    Message open = c.read();
    EXPECT_TRUE(std::regex_match(open.header, std::regex("<OK>:[0-9a-f]{32}")));
    c.write("x", "direct");
    EXPECT_EQ(c.readValue("x"), "direct");
    EXPECT_EQ(server.stop(), 0);
}

TEST(ServerProtocolStart, PortOrDataDirectoryInUseIsAClearError)
{
    DataDir dir, other;
    ServerProcess first(dir.path());
    // A second server on another data directory asking for the first's main port must fail with
    // exit code 1 and a message suggesting another server.
    RunResult r = runCommand({"serve", other.path().string(), "--port", std::to_string(first.mainPort()), "--job-port", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Address already in use (is another server running?"), std::string::npos) << r.output;

    // One server per data directory, whatever the ports.
    r = runCommand({"serve", dir.path().string(), "--port", "0", "--job-port", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("kestrumd serve: data directory " + dir.path().string() + " is in use by kestrumd serve (process "),
              std::string::npos)
        << r.output;
}

struct CliRow {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string output;  // a part of the output
};

class CommandLine : public ::testing::TestWithParam<CliRow> {};

TEST_P(CommandLine, Answers)
{
    DataDir dir;
    std::vector<std::string> args;
    // Copies each argument so the "DIR" placeholder can be replaced without touching the shared
    // parameter row.
    for (auto a : GetParam().args) {
        if (a == "DIR") a = dir.path().string();
        args.push_back(a);
    }
    RunResult r = runCommand(args);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.output;
    // Only a part of the output is compared, so the rows hold the telling phrase rather than whole
    // messages.
    EXPECT_NE(r.output.find(GetParam().output), std::string::npos) << r.output;
}

// Usage mistakes (unknown command, missing -n) exit with 2 and failures of a valid command with 1.
// InitTwice works because each row's DataDir is already a data directory.
INSTANTIATE_TEST_SUITE_P(
    ServerCli, CommandLine,
    ::testing::Values(
        CliRow{"Help", {"--help"}, 0, "install-routines DIR -n NAMESPACE FILE.mmo"},
        CliRow{"ServeHelp", {"serve", "--help"}, 0, "usage: kestrumd serve DIR"},
        CliRow{"UnknownCommand", {"frobnicate"}, 2, "unknown command 'frobnicate'"},
        CliRow{"MissingDataDir", {"serve", "/nonexistent/kestrum"}, 1, "does not exist"},
        CliRow{"ForeignDataDir", {"serve", "/tmp"}, 1, "is not a kestrumd data directory"},
        CliRow{"InitTwice", {"init", "DIR"}, 1, "is already a data directory"},
        CliRow{"BadDatabaseName", {"create-db", "DIR", "a/b"}, 1, "bad database name"},
        CliRow{"CreateDb", {"create-db", "DIR", "SALES"}, 0, "database SALES created"},
        CliRow{"ExecWrites", {"exec", "DIR", "-n", "USER", "w \"hi\" d wo^%srv(\"there\")"}, 0, "hithere\n"},
        CliRow{"ExecError", {"exec", "DIR", "-n", "USER", "s x=nosuch"}, 1, "<UNDEFINED>"},
        CliRow{"ExecUnknownNamespace", {"exec", "DIR", "-n", "NOPE", "s x=1"}, 1, "<NAMESPACE>"},
        CliRow{"RunBadRoutineName", {"run", "DIR", "-n", "USER", "bad-name.m"}, 1, "'bad-name' (from the file name) is not a valid M routine name"},
        CliRow{"InstallNeedsNamespace", {"install-routines", "DIR", "x.mmo"}, 2, "-n NAMESPACE is required"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerCommandLineBadIni, ServeRefusesIt)
{
    DataDir dir;
    dir.setIni("[Server]\nPort=fivethousand\n");
    RunResult r = runCommand({"serve", dir.path().string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Port=fivethousand is not a port number"), std::string::npos) << r.output;
}

TEST(ServerInstallRoutines, TruncatedFileRefusedWholeFileInstalled)
{
    DataDir dir;
    std::string good = record("hdr") + record("ZT1") + record("ZT1 ;\n q\n") + record("ZT2") + record("ZT2 ;\n q 2\n");
    std::filesystem::path file = dir.path() / "t.mmo";
    // Drops the last three bytes, so the file ends inside its final record and the install must be
    // refused as cut short without installing ZT1.
    std::ofstream(file, std::ios::binary) << good.substr(0, good.size() - 3);
    RunResult r = runCommand({"install-routines", dir.path().string(), "-n", "USER", file.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Routine file \"" + file.string() + "\": it is cut short"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Nothing was installed; the database is unchanged."), std::string::npos) << r.output;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << good;
    r = runCommand({"install-routines", dir.path().string(), "-n", "USER", file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("2 routine(s) installed in USER"), std::string::npos);
    r = runCommand({"exec", dir.path().string(), "-n", "USER", "w $d(^rOBJ(\"ZT1\")),^rOBJ(\"ZT2\")"});
    // $d of ZT1 writes "1", and ^rOBJ("ZT2") holds the routine's source text exactly as it
    // appeared in the file.
    EXPECT_EQ(r.output, "1ZT2 ;\n q 2\n");
    // Calling ZT2 from its top reaches "q 2", so the extrinsic returns 2.
    r = runCommand({"exec", dir.path().string(), "-n", "USER", "w $$^ZT2"});
    EXPECT_EQ(r.output, "2");
}

}  // namespace

namespace {

// Logins, BLOBs, crash recovery and the in-process commands, each with a server of its own.

TEST(ServerSystem, LoginAgainstTheUserStore)
{
    DataDir dir(true);
    // The password is given on standard input with a quote and a space in it, and neither the
    // command output nor, later, the server log may show it.
    RunResult added = runCommand({"user", "add", dir.path().string(), "alice"}, "pa\"ss word\n");
    ASSERT_EQ(added.exitCode, 0) << added.output;
    EXPECT_EQ(added.output.find("pa\"ss"), std::string::npos);
    ServerProcess server(dir.path());
    Client c = openSession(server);
    std::string expr = c.readValue("$$ReadString^%INI(\"kestrum.ini\",\"Login\",\"GUI\")");
    EXPECT_EQ(expr, "$$Check^%LOGIN(%username,%password)");
    struct Row {
        const char* user;
        const char* password;
        const char* verdict;
    } rows[] = {{"alice", "pa\"ss word", "1"}, {"alice", "pa\"ss", "0"}, {"bob", "pa\"ss word", "0"}, {"alice", "", "0"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.user) + "/" + row.password);
        c.write("%username", row.user);
        c.write("%password", row.password);
        EXPECT_EQ(c.readValue(expr), row.verdict);
        // %password is killed after every check, as the test's client does after each login
        // attempt.
        EXPECT_EQ(headers(c.request('k', "%password")), std::vector<std::string>{"<OK>"});
    }
    EXPECT_EQ(server.log().find("pa\"ss"), std::string::npos);  // never logged
    // The user store is changed beside a stopped server only.
    RunResult busy = runCommand({"user", "del", dir.path().string(), "alice"});
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_NE(busy.output.find("is in use by kestrumd serve (process "), std::string::npos) << busy.output;
    c.close();
    server.stop();
    RunResult del = runCommand({"user", "del", dir.path().string(), "alice"});
    EXPECT_EQ(del.exitCode, 0) << del.output;
    ServerProcess again(dir.path());
    Client d = openSession(again);
    d.write("%username", "alice");
    d.write("%password", "pa\"ss word");
    EXPECT_EQ(d.readValue(expr), "0");
}

TEST(ServerSystem, AuthorizedOpenChecksTheUserStore)
{
    DataDir dir;
    ASSERT_EQ(runCommand({"user", "add", dir.path().string(), "alice"}, "secret\n").exitCode, 0);
    ServerProcess server(dir.path());
    {
        Client c(server.mainPort());
        std::string body = listOf({"alice", "wrong", "ov"});
        c.send("MR:cr:USER:" + std::to_string(body.size()) + '\0' + body);
        std::string open = c.read().header;  // sent on accept
        EXPECT_EQ(open.substr(0, 10), "<CONNECT>:");
        // A logon racing the refused check must not get in with the key.
        Client racer(server.jobPort());
        racer.send("lg:" + open.substr(open.rfind(':') + 1) + '\0');
        EXPECT_EQ(racer.read().header, "<NO SESSION>");
        // The refused authorization then answers the main connection with "<NO SESSION>" and
        // closes it.
        EXPECT_EQ(c.read().header, "<NO SESSION>");
        EXPECT_TRUE(c.closedByServer());
    }
    Client c(server.mainPort());
    std::string body = listOf({"alice", "secret", "ov"});
    // An authorized open for %SYS: after logon the session's $znspace must be %SYS.
    c.send("MR:cr:%SYS:" + std::to_string(body.size()) + '\0' + body);
    std::string open = c.read().header;
    std::string key = open.substr(open.rfind(':') + 1);
    // Waits for the acceptance in the log before logging on, so this logon, unlike the racer
    // above, cannot reach the server before the check is done.
    ASSERT_TRUE(server.waitForLog("authorization of user 'alice' accepted"));
    Client job(server.jobPort());
    job.send("lg:" + key + '\0');
    EXPECT_EQ(job.read().tag(), "<OK>");
    EXPECT_EQ(job.readValue("$znspace"), "%SYS");
}

// With logins configured, a session without an accepted logon runs its login and nothing else.
TEST(ServerSystem, SessionRunsNothingButItsLoginUntilLoggedOn)
{
    DataDir dir(true);
    ASSERT_EQ(runCommand({"user", "add", dir.path().string(), "alice"}, "secret\n").exitCode, 0);
    ServerProcess server(dir.path());
    // Every request before logon other than the login steps gets exactly this one header, whatever
    // its type.
    const std::string refusal = "<NOLOGON> *log on first: until then only the login runs";
    const std::string expr = "$$Check^%LOGIN(%username,%password)";
    Client c = openSession(server);
    struct Row {
        char type;
        std::string text;
    } refused[] = {
        {'r', "$g(^%KUSER(\"alice\"))"},
        {'x', "s ^%KUSER(\"eve\")=\"x\""},
        {'x', "zn \"%SYS\" s x=1"},
        {'r', "$$ReadString^%INI(\"kestrum.ini\",\"Server\",\"Port\")"},
        {'k', "^%KUSER"},
        {'t', "w 1"},
        {'r', "$$Check^%LOGIN(\"alice\",\"guess\")"},
    };
    // Reads, executes, kills and terminal requests are all refused, including a direct call of
    // Check^%LOGIN with guessed arguments; the login runs only as the configured expression over
    // %username and %password.
    for (const Row& row : refused) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(headers(c.request(row.type, row.text)), std::vector<std::string>{refusal});
    }
    // Writes and group reads get the same refusal; the write to ^X must not land.
    EXPECT_EQ(headers(c.write("^X", "1")), std::vector<std::string>{refusal});
    std::string list = listOf({"1+1"});
    c.send("fl:" + std::to_string(list.size()) + '\0' + list);
    EXPECT_EQ(headers(c.reply()), std::vector<std::string>{refusal});
    c.send("st");  // a session that has not logged on is not stored
    c.close();
    EXPECT_TRUE(server.waitForLog("store of a session that has not logged on refused"));

    // The connect loop and the login of the graphical clients, byte for byte.
    Client g = openSession(server);
    // The connect loop's own steps, $h, changing to USER and reading the GUI login expression, are
    // accepted before logon, unlike the similar requests refused above.
    EXPECT_FALSE(g.readValue("$h").empty());
    EXPECT_EQ(headers(g.request('x', "zn \"USER\"")), std::vector<std::string>{"<OK>"});
    EXPECT_EQ(g.readValue("$$ReadString^%INI(\"kestrum.ini\",\"Login\",\"GUI\")"), expr);
    g.write("%username", "alice");
    g.write("%password", "wrong");
    EXPECT_EQ(g.readValue(expr), "0");
    EXPECT_EQ(headers(g.request('k', "%password")), std::vector<std::string>{"<OK>"});
    // A failed check leaves the session not logged on, so other requests are still refused.
    EXPECT_EQ(headers(g.request('r', "1+1")), std::vector<std::string>{refusal});
    g.write("%password", "secret");
    EXPECT_EQ(g.readValue(expr), "1");
    EXPECT_EQ(g.readValue("1+1"), "2");
    EXPECT_EQ(g.readValue("$d(^%KUSER(\"eve\"))"), "0");  // nothing ran before the logon

    // The same in direct mode.
    server.stop();
    // The same rules with Redirect=0, where the opening connection is the session and an MR:cr on
    // it performs the logon.
    dir.setIni("[Server]\nRedirect=0\n[Login]\nGUI=" + expr + "\n");
    ServerProcess direct(dir.path());
    Client d(direct.mainPort());
    EXPECT_EQ(d.read().tag(), "<OK>");
    EXPECT_EQ(headers(d.request('r', "1+1")), std::vector<std::string>{refusal});
    std::string body = listOf({"alice", "secret", "ov"});
    d.send("MR:cr:USER:" + std::to_string(body.size()) + '\0' + body);
    EXPECT_EQ(d.readValue("1+1"), "2");
}

// Wrong logons in parallel against a server on one CPU, each racing its MR:cr check with its
// logon and a request: none gets in, and once the limit of failed logons from the address is
// reached the rest are refused without a check. The user they guessed for still gets in from
// elsewhere with the right password.
TEST(ServerSystem, ParallelWrongLogonsOnOneCpuNeverGetIn)
{
    DataDir dir(true);
    ASSERT_EQ(runCommand({"user", "add", dir.path().string(), "alice"}, "secret\n").exitCode, 0);
    ASSERT_EQ(runCommand({"user", "add", dir.path().string(), "bob"}, "builder\n").exitCode, 0);
    // Sixteen threads making four wrong attempts each: 64 logons, every one with a different
    // guessed password.
    constexpr int kThreads = 16, kEach = 4;
    std::atomic<int> inside{0}, tried{0};
    {
        ServerProcess server(dir.path());
        // With the server on one CPU, the logon and the request sent right behind each MR:cr
        // compete with the check for that CPU.
        server.pinToOneCpu();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    Client main(server.mainPort());
                    std::string body = listOf({"alice", "guess" + std::to_string(t * kEach + i), "ov"});
                    main.send("MR:cr:USER:" + std::to_string(body.size()) + '\0' + body);
                    std::string open = main.read().header;
                    Client job(server.jobPort());
                    job.send("lg:" + open.substr(open.rfind(':') + 1) + '\0');
                    // The request is sent right after the logon without waiting for its answer; if
                    // the logon got in before the check refused it, this would set ^INTRUDER.
                    job.send(requestBytes('x', "s ^INTRUDER($j)=$h"));
                    ++tried;
                    // A logon whose check has not answered is at most a session waiting for
                    // its login: the request must not run.
                    std::string logon = job.read().tag();
                    // Only a logon answered "<OK>" whose request also replied "<OK>" counts as
                    // getting in.
                    if (logon == "<OK>" && job.reply().back().header == "<OK>") ++inside;
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_TRUE(server.waitForLog("failed logons from this address within 60 s"));
        // Strangers cannot lock alice out: from another address her right password works.
        for (const char* who : {"alice", "bob"}) {
            // alice and bob log on from other source addresses and must get in despite the lockout
            // of 127.0.0.1.
            Client main(server.mainPort(), who[0] == 'a' ? "127.0.0.2" : "127.0.0.3");
            std::string body = listOf({who, who[0] == 'a' ? "secret" : "builder", "ov"});
            main.send("MR:cr:USER:" + std::to_string(body.size()) + '\0' + body);
            std::string open = main.read().header;
            Client job(server.jobPort());
            job.send("lg:" + open.substr(open.rfind(':') + 1) + '\0');
            EXPECT_EQ(job.read().tag(), "<OK>") << who;
        }
    }
    EXPECT_EQ(tried.load(), kThreads * kEach);
    EXPECT_EQ(inside.load(), 0);
    // Runs after the block has stopped the server, since exec refuses a data directory a server is
    // using; ^INTRUDER must not exist.
    EXPECT_EQ(runCommand({"exec", dir.path().string(), "-n", "USER", "w $d(^INTRUDER)"}).output, "0");
}

// Connections that never finish their handshake neither lock real clients out nor hold memory.
TEST(ServerSystem, SilentAndOversizedConnectionsBeforeLogon)
{
    DataDir dir;
    // ConnectionsPerAddress is raised to 1000 so that 520 connections from one address hit the
    // limit on connections not logged on rather than the per-address limit.
    dir.setIni("[Server]\nRedirect=1\n[Limits]\nHandshakeSeconds=2\nConnectionsPerAddress=1000\n");
    ServerProcess server(dir.path());
    std::vector<Client> silent;
    // The 520 connections never send anything; a real session must still open, the server logging
    // that it closed one in its handshake to make room.
    for (int i = 0; i < 520; ++i) silent.emplace_back(server.mainPort());
    Client c = openSession(server);
    EXPECT_FALSE(c.readValue("$h").empty());
    EXPECT_TRUE(server.waitForLog("closed in its handshake to make room: 128 connections not logged on"));
    struct Row {
        const char* name;
        bool jobPort;
        std::string bytes;
    } rows[] = {
        {"open with a 64 MiB body", false, "MR:cr:USER:67108864\0"s},
        {"logon port with a 64 MiB body", true, "x\0"s "67108864\0"s},
        {"silent", false, ""},
    };
    // Each bad connection announces a body of 67108864 bytes (64 MiB) or says nothing at all, and
    // must be closed within 8 s.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Client bad(row.jobPort ? server.jobPort() : server.mainPort());
        if (!row.bytes.empty()) bad.send(row.bytes);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(bad.closedByServer());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    }
    EXPECT_TRUE(server.waitForLog("open not finished within 2 s ([Limits] HandshakeSeconds): closed"));
    EXPECT_EQ(c.readValue("\"still here\""), "still here");
}

// One session cannot stall the writers of its database: a transaction left open between
// requests ends by a break or by its time limit, and the session hears of it on its next request.
TEST(ServerLimits, WaitingTransactionEndsByBreakOrTimeLimit)
{
    // Runs twice: with a 60 s limit a break ends a's open transaction, and with a 1 s limit the
    // time limit does.
    for (const int seconds : {60, 1}) {
        SCOPED_TRACE(seconds);
        DataDir dir;
        dir.setIni("[Server]\nRedirect=1\n[Limits]\nTransactionSeconds=" + std::to_string(seconds) + "\n");
        ServerProcess server(dir.path());
        Client a = openSession(server);
        Client b = openSession(server);
        // "ts" starts a transaction that stays open after the reply, keeping a as the writer.
        ASSERT_EQ(headers(a.request('x', "ts  s ^T=1")), std::vector<std::string>{"<OK>"});
        const auto start = std::chrono::steady_clock::now();
        b.send(requestBytes('x', "s ^W=1"));  // waits for the writer a holds
        std::string told;
        if (seconds == 60) {
            Client breaker(server.mainPort());
            breaker.read();
            breaker.send(breakMessage(a.jobId, a.key));
            told = "<ZBRKF> *open transaction rolled back by a break (MR:bfl)";
        } else {
            told = "<TPTIMEOUT> *open transaction rolled back: open longer than 1 s ([Limits] TransactionSeconds)";
        }
        // b's write completes once a's transaction has been rolled back.
        EXPECT_EQ(b.reply().back().header, "<OK>");
        if (seconds == 1) {
            // With the 1 s limit b waited at least 700 ms, showing its write was held until the
            // timeout.
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
        }
        // a's next request, a commit, is answered with the error saying how its transaction ended.
        EXPECT_EQ(a.request('x', "tc").back().header, told);
        // "$tl_$d(^T)_^W" gives "0", "0", "1": no transaction open, ^T rolled back, and b's ^W
        // kept.
        EXPECT_EQ(a.readValue("$tl_$d(^T)_^W"), "001");
    }
}

// A client that stops reading while its request streams output holds the writer only for
// SendSeconds; its session ends and its transaction is rolled back.
TEST(ServerLimits, ClientThatStopsReadingIsCutOff)
{
    DataDir dir;
    dir.setIni("[Server]\nRedirect=1\n[Limits]\nSendSeconds=1\n");
    ServerProcess server(dir.path());
    Client a = openSession(server);
    // 4000 chunks of 30000 bytes, 120,000,000 bytes in all, inside an open transaction, sent by a
    // client that never reads them.
    a.send(requestBytes('x', "ts  s ^S=1 f i=1:1:4000 d wo^%srv($j(i,30000))"));
    Client b = openSession(server);
    // b's write can only finish after the server cuts a off and rolls back its transaction.
    EXPECT_EQ(headers(b.request('x', "s ^W=1")), std::vector<std::string>{"<OK>"});
    EXPECT_TRUE(server.waitForLog("client took no bytes for 1 s ([Limits] SendSeconds): session ended"));
    EXPECT_EQ(b.readValue("$d(^S)"), "0");
}

// A client that sends a runaway request and hangs up leaves nothing running.
TEST(ServerLimits, RunawayOfAClosedConnectionIsEnded)
{
    DataDir dir;
    ServerProcess server(dir.path());
    Client a = openSession(server);
    const std::string job = "job " + std::to_string(a.jobId) + " ";
    a.send(requestBytes('x', "f  s x=1"));
    a.close();
    EXPECT_TRUE(server.waitForLog("client closed the connection during its request: interrupted"));
    EXPECT_TRUE(server.waitForLog(job + "(127.0.0.1): session ended"));
}

// Memory of one session and the events queued for it are capped; the session over its cap
// gets an M error and the others go on.
TEST(ServerLimits, SessionMemoryAndEventBytesAreCapped)
{
    DataDir dir;
    dir.setIni("[Server]\nRedirect=1\n[Limits]\nSessionMemoryMB=64\nEventQueueMB=16\n");
    ServerProcess server(dir.path());
    Client a = openSession(server);
    Client b = openSession(server);
    // Each x(i) holds 16,000,000 bytes; four come to 64,000,000, under the 67,108,864 bytes of 64
    // MiB, and a fifth would pass it, so the loop stops long before i reaches 12.
    EXPECT_EQ(a.request('x', "f i=1:1:12 s x(i)=$j(\"\",16000000)").back().header,
              "<STORE> *session memory limit of 64 MiB reached ([Limits] SessionMemoryMB)");
    EXPECT_EQ(headers(a.request('k', "x")), std::vector<std::string>{"<OK>"});
    // After the kill frees the locals, a 16,000,000-byte value fits again and the session goes on.
    EXPECT_EQ(a.readValue("$l($j(\"\",16000000))"), "16000000");
    EXPECT_EQ(b.readValue("\"b goes on\""), "b goes on");

    // b is busy (waiting for a lock a holds) while a sends it events of 9 MB.
    ASSERT_EQ(headers(b.request('x', "d SubsMsgs(\"Big\",1,0,\"OnMsgCallBack\")")), std::vector<std::string>{"<OK>"});
    ASSERT_EQ(headers(a.request('x', "l +^gate")), std::vector<std::string>{"<OK>"});
    // b announces it is waiting, then blocks up to 20 s on the lock a holds, so events sent now
    // are queued for a busy session.
    b.send(requestBytes('x', "d wo^%srv(\"waiting\") l +^gate:20 l -^gate"));
    EXPECT_EQ(b.read().body, "waiting");
    const std::string notify = "d Notify^%srv(\"Big\",$j(\"\",9000000))";
    EXPECT_EQ(headers(a.request('x', notify)), std::vector<std::string>{"<OK>"});
    // One 9,000,000-byte event fits in 16 MiB (16,777,216 bytes); a second would bring the queue
    // to 18,000,000, so it is refused with an error to the sender.
    EXPECT_EQ(a.request('x', notify).back().header,
              "<STORE> *event not queued for 1 busy session(s): event queue full ([Limits] EventQueueMB)");
    EXPECT_EQ(headers(a.request('x', "l -^gate")), std::vector<std::string>{"<OK>"});
    // Once the lock is released, b's reply comes first, then exactly one queued event, and nothing
    // more before the next reply.
    EXPECT_EQ(b.read().header, "<OK>");
    EXPECT_EQ(b.read().tag(), "<ONMSGCALLBACK>");
    EXPECT_EQ(b.readValue("\"after\""), "after");  // the refused event never comes
}

TEST(ServerSystem, BlobLabelsOverBlobGlobal)
{
    DataDir dir;
    ServerProcess server(dir.path());
    Client c = openSession(server);
    std::string id = c.readValue("$$CreateBLOB(\"doc~1\")");
    ASSERT_EQ(id, "1");
    // The lock result is kept in a local subscripted by this job's id; the lock request sets it to
    // -1 only if the lock on ^BLOB(1) fails within 10 s.
    std::string lockVar = "LockResult(\"" + std::to_string(c.jobId) + "\")";
    EXPECT_EQ(headers(c.write(lockVar, "0")), std::vector<std::string>{"<OK>"});
    EXPECT_EQ(headers(c.request('x', "l +^BLOB(1):10 e  s " + lockVar + "=-1")), std::vector<std::string>{"<OK>"});
    EXPECT_EQ(c.readValue(lockVar), "0");
    EXPECT_EQ(headers(c.request('x', "d ClearBLOB(1,0)")), std::vector<std::string>{"<OK>"});
    std::string block(2048, 'b');
    block[5] = '"';
    std::string quoted;
    // Doubles each double quote so the block can sit inside an M string literal in the request
    // text.
    for (char ch : block) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    EXPECT_EQ(headers(c.request('x', "d AddBLOBBlock(1,\"" + quoted + "\")")), std::vector<std::string>{"<OK>"});
    EXPECT_EQ(headers(c.request('x', "d AddBLOBBlock(1,\"" + std::string(2049, 'c') + "\")")), std::vector<std::string>{"<OK>"});
    // 2048 b's and then 2049 c's become blocks of 2048, 2048 and 1 byte, so the header records 3
    // blocks; the "~" of the name "doc~1" is stored as "_".
    EXPECT_EQ(c.readValue("^BLOB(1)"), "doc_1~3");
    EXPECT_EQ(c.readValue("^BLOB(1,1)"), block);
    EXPECT_EQ(c.readValue("^BLOB(1,2)"), std::string(2048, 'c'));
    EXPECT_EQ(c.readValue("^BLOB(1,3)"), "c");
    c.request('x', "d ClearBLOB(1,0)");
    // Clearing keeps the BLOB with a block count of 0 and removes its blocks.
    EXPECT_EQ(c.readValue("^BLOB(1)"), "doc_1~0");
    EXPECT_EQ(c.readValue("$d(^BLOB(1,1))"), "0");
    c.request('x', "d DeleteBLOB(1)");
    EXPECT_EQ(c.readValue("$d(^BLOB(1))"), "0");
    c.request('k', lockVar);
    EXPECT_EQ(headers(c.request('x', "l -^BLOB(1)")), std::vector<std::string>{"<OK>"});
    // Ids keep counting after a delete, so the next BLOB gets 2.
    EXPECT_EQ(c.readValue("$$CreateBLOB(\"next\")"), "2");
}

TEST(ServerSystem, AcknowledgedUpdatesSurviveKill9)
{
    DataDir dir;
    int acked = 0;
    {
        ServerProcess server(dir.path());
        Client c = openSession(server);
        for (int i = 1; i <= 200; ++i) {
            // Odd nodes are set by execute requests and even ones by framed writes, so both paths
            // must make their updates durable before acknowledging them.
            auto r = i % 2 ? c.request('x', "s ^crash(" + std::to_string(i) + ")=" + std::to_string(i))
                           : c.write("^crash(" + std::to_string(i) + ")", std::to_string(i));
            if (r.back().header == "<OK>") acked = i;
        }
        // Killed without a chance to flush; every update acknowledged before the kill must be
        // readable after a restart.
        server.kill9();
    }
    ServerProcess again(dir.path());
    Client c = openSession(again);
    EXPECT_EQ(acked, 200);
    for (int i = 1; i <= acked; ++i) EXPECT_EQ(c.readValue("$g(^crash(" + std::to_string(i) + "))"), std::to_string(i));
}

// A request that fills its database gets an error naming the limit and its setting, and keeps
// the updates it made before; the session goes on.
TEST(ServerSystem, FullDatabaseKeepsTheRequestsEarlierUpdates)
{
    DataDir dir;
    dir.setIni("[Server]\nDatabaseSize=1M\n");
    ServerProcess server(dir.path());
    Client c = openSession(server);
    // The loop has no end, so the only way out is the database-full error.
    auto reply = c.request('x', "f i=1:1 s ^BIG(i)=$j(i,20)");
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back().tag(), "<DATABASE>");
    // The message names the limit, 1048576 bytes, which is 1 MiB, and the setting to raise.
    EXPECT_NE(reply.back().header.find(" is full: its size limit is 1048576 bytes (1 MiB); raise DatabaseSize in "
                                       "[Server] of kestrum.ini to let it grow"),
              std::string::npos)
        << reply.back().header;
    EXPECT_EQ(c.readValue("$d(^BIG(1))"), "1");
    // Updates made before the error stay: more than 10000 nodes, and nothing after the last one.
    EXPECT_GT(std::stoi(c.readValue("$o(^BIG(\"\"),-1)")), 10000);
    EXPECT_EQ(c.readValue("$d(^BIG($o(^BIG(\"\"),-1)+1))"), "0");
    // Killing ^BIG frees room, so the session can write again.
    c.request('x', "k ^BIG");
    c.request('x', "s ^AFTER=1");
    EXPECT_EQ(c.readValue("$g(^AFTER)"), "1");
}

TEST(ServerSystem, StopLetsARunningRequestReply)
{
    DataDir dir;
    {
        ServerProcess server(dir.path());
        Client holder = openSession(server);
        ASSERT_EQ(headers(holder.request('x', "l +^gate")), std::vector<std::string>{"<OK>"});
        Client a = openSession(server);
        a.send(requestBytes('x', "d wo^%srv(\"started\") l +^gate:30 s ^stopped=1"));
        EXPECT_EQ(a.read().body, "started");  // the request runs, waiting for the lock
        // stop() blocks until sessions end, so it runs on its own thread while this thread reads
        // a's reply.
        std::thread stopper([&] { EXPECT_EQ(server.stop(), 0); });
        // The idle holder ends first, its lock goes, and the waiting request completes.
        EXPECT_EQ(a.read().header, "<OK>");
        // After replying, the stopping server closes a's connection.
        EXPECT_TRUE(a.closedByServer());
        stopper.join();
    }
    ServerProcess again(dir.path());
    Client c = openSession(again);
    // The update made by the request that finished during the stop is found after a restart.
    EXPECT_EQ(c.readValue("$g(^stopped)"), "1");
}

// The administration commands open the databases themselves: beside a running server they are
// refused, naming it, and change nothing; a routine changed in one session reaches the others.
TEST(ServerSystem, AdminCommandsBesideARunningServerAreRefused)
{
    DataDir dir;
    std::filesystem::path source = dir.path() / "ZRUN.m";
    std::ofstream(source) << "ZRUN ; sets a node\n s ^ran=1 q\n";
    std::filesystem::path routines = dir.path() / "one.mmo";
    {
        // Run before the server starts: writes routine ZRT's source into ^rOBJ directly.
        RunResult r = runCommand({"exec", dir.path().string(), "-n", "USER", "s ^rOBJ(\"ZRT\")=\"ZRT ;\"_$c(10)_\"V() q 1\""});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    ServerProcess server(dir.path());
    Client holder = openSession(server);
    // The holder's lock on ^ACCT(1) would make the exec's zero-timeout lock fail if it ran, and
    // the server keeps the databases in use throughout.
    ASSERT_EQ(headers(holder.request('x', "l +^ACCT(1)")), std::vector<std::string>{"<OK>"});
    const std::string d = dir.path().string();
    const std::vector<std::vector<std::string>> commands = {
        {"exec", d, "-n", "USER", "L +^ACCT(1):0 w $t s ^ran=1"},
        {"run", d, "-n", "USER", source.string()},
        {"user", "add", d, "eve"},
        {"user", "del", d, "eve"},
        {"create-db", d, "OTHER"},
        {"install-routines", d, "-n", "USER", (serverBinary().parent_path() / ".." / "routines" / "OV.ALL.mmo").string()},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        // "secret" on standard input serves the user-add row; the other commands ignore it.
        RunResult r = runCommand(args, "secret\n");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.output.find("data directory " + d + " is in use by kestrumd serve (process "), std::string::npos) << r.output;
        EXPECT_EQ(r.output.rfind("kestrumd " + args[0] + ": ", 0), 0u) << r.output;  // nothing ran before
    }
    // None of the refused commands left a trace: no ^ran, no user store, no installed OV51.
    EXPECT_EQ(holder.readValue("$d(^ran)_$d(^%KUSER)_$d(^rOBJ(\"OV51\"))"), "000");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "db" / "OTHER"));
    // Routines change through the server, and every session sees the change at once.
    Client c = openSession(server);
    EXPECT_EQ(c.readValue("$$V^ZRT()"), "1");
    // Rewriting ZRT's source through one session changes what the next call in another session
    // returns, from 1 to 2.
    ASSERT_EQ(headers(holder.write("^rOBJ(\"ZRT\")", "ZRT ;\nV() q 2")), std::vector<std::string>{"<OK>"});
    EXPECT_EQ(c.readValue("$$V^ZRT()"), "2");
}

TEST(ServerSystem, RunAndExecFromTheCommandLine)
{
    DataDir dir;
    std::filesystem::path file = dir.path() / "ZDEMO.m";
    // A routine file with CR LF line endings; running it at label Go executes only that label, so
    // the output is "go" and not "top", and ^demo is set.
    std::ofstream(file) << "ZDEMO ; demo\r\n w \"top\",! q\r\nGo ; label\r\n s ^demo=42 w \"go\" q\r\n";
    RunResult r = runCommand({"run", dir.path().string(), "-n", "USER", file.string(), "Go"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "go");
    r = runCommand({"exec", dir.path().string(), "-n", "USER", "w ^demo"});
    EXPECT_EQ(r.output, "42");
}

}  // namespace
