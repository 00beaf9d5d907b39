// Tests of libpellisar.so as a program loads it (dlopen): creating the engine and its data
// directory, the function table, output callbacks, result codes and error texts, one engine
// per process and one process per data directory, calls from the main thread, a full
// database; then PellisarBinding over the real engine.
#include "connection/pellisarbinding.h"
#include "engine/pellisar.h"
#include "tests/support/kestrumd_server.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kestrum::PellisarBinding;
using kestrum::PellisarError;

// Stack-bound lookups made on the calling thread. The test program exports this definition
// (see CMakeLists.txt), so libpellisar.so calls it in place of the C library's, which it calls.
thread_local int t_stackLookups = 0;

extern "C" int pthread_getattr_np(pthread_t thread, pthread_attr_t* attr) noexcept
{
    using Real = int (*)(pthread_t, pthread_attr_t*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "pthread_getattr_np"));
    ++t_stackLookups;
    return real(thread, attr);
}

namespace {

// Small databases: the tests store little, and tools such as valgrind cannot reserve the default.
constexpr std::uint64_t kDatabaseSize = std::uint64_t(256) << 20;

// A fresh directory under the system's temporary folder, removed at the end.
struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "pellisar-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::vector<unsigned char> counted(std::string_view text)
{
    std::vector<unsigned char> out(text.size() + 2);
    out[0] = static_cast<unsigned char>(text.size() & 0xFF);
    out[1] = static_cast<unsigned char>(text.size() >> 8);
    std::copy(text.begin(), text.end(), out.begin() + 2);
    return out;
}

// What the callbacks saw, in order: "v:text", "c:code", "n", "t:count", "f".
struct Recorder {
    std::vector<std::string> events;
    const PellisarFunctions* functions = nullptr;
    int answer = 0;                                // what writeValue answers
    int flushAnswer = 0;                           // what flush answers
    std::function<void(PellisarValue)> onValue;  // extra work inside writeValue

    static int writeValue(void* context, PellisarValue value)
    {
        auto* self = static_cast<Recorder*>(context);
        const char* data = nullptr;
        std::size_t length = 0;
        self->functions->valueBytes(value, &data, &length);
        self->events.push_back("v:" + std::string(data, length));
        if (self->onValue)
            self->onValue(value);
        return self->answer;
    }
    static int writeChar(void* context, int code)
    {
        static_cast<Recorder*>(context)->events.push_back("c:" + std::to_string(code));
        return 0;
    }
    static int newLine(void* context)
    {
        static_cast<Recorder*>(context)->events.push_back("n");
        return 0;
    }
    static int flush(void* context)
    {
        auto* self = static_cast<Recorder*>(context);
        self->events.push_back("f");
        return self->flushAnswer;
    }
    static int tabulate(void* context, int count)
    {
        static_cast<Recorder*>(context)->events.push_back("t:" + std::to_string(count));
        return 0;
    }
};

class PellisarLibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_handle = ::dlopen(PELLISAR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_handle, nullptr) << ::dlerror();
        s_defaults = reinterpret_cast<PellisarGetDefaultSettingsVMFn>(::dlsym(s_handle, "GetDefaultSettingsVM"));
        s_create = reinterpret_cast<PellisarCreateVMFn>(::dlsym(s_handle, "CreatePellisarVM"));
        s_free = reinterpret_cast<PellisarFreeVMFn>(::dlsym(s_handle, "FreePellisarVM"));
        s_strError = reinterpret_cast<PellisarStrErrorFn>(::dlsym(s_handle, "PellisarStrError"));
        s_lastError = reinterpret_cast<PellisarLastErrorExportFn>(::dlsym(s_handle, "PellisarLastError"));
        ASSERT_TRUE(s_defaults && s_create && s_free && s_strError && s_lastError);
    }
    static void TearDownTestSuite() { ::dlclose(s_handle); }

    void SetUp() override { ASSERT_EQ(createOn(m_dir.path / "data"), PELLISAR_OK) << s_lastError(); }
    void TearDown() override { s_free(); }

    int createOn(const fs::path& dir, const char* nameSpace = nullptr, std::uint64_t databaseSize = kDatabaseSize)
    {
        m_dataText = dir.string();
        s_defaults(&m_settings);
        m_settings.dataDirectory = m_dataText.c_str();
        m_settings.defaultNamespace = nameSpace;
        m_settings.databaseSize = databaseSize;
        m_settings.callbackContext = &m_out;
        m_settings.writeValue = &Recorder::writeValue;
        m_settings.writeChar = &Recorder::writeChar;
        m_settings.newLine = &Recorder::newLine;
        m_settings.flush = &Recorder::flush;
        m_settings.tabulate = &Recorder::tabulate;
        int rc = s_create(&m_settings);
        if (rc == PELLISAR_OK)
            m_out.functions = f = m_settings.functions;
        return rc;
    }

    int execute(std::string_view command) { return f->execute(counted(command).data()); }
    int setLocal(const char* name, std::string_view value)
    {
        return f->setLocal(name, 0, nullptr, counted(value).data());
    }
    // The value of 'expression', or "ERROR <code> <text>".
    std::string evaluate(std::string_view expression)
    {
        PellisarValue value = 0;
        int rc = f->evaluate(counted(expression).data(), &value);
        if (rc != PELLISAR_OK)
            return "ERROR " + std::to_string(rc) + " " + f->lastError();
        std::vector<unsigned char> buffer(PELLISAR_BUFFER_SIZE);
        rc = f->valueText(value, buffer.data());
        if (rc != PELLISAR_OK)
            return "ERROR " + std::to_string(rc);
        return std::string(reinterpret_cast<char*>(buffer.data()) + 2, buffer[0] | (buffer[1] << 8));
    }

    static inline void* s_handle = nullptr;
    static inline PellisarGetDefaultSettingsVMFn s_defaults = nullptr;
    static inline PellisarCreateVMFn s_create = nullptr;
    static inline PellisarFreeVMFn s_free = nullptr;
    static inline PellisarStrErrorFn s_strError = nullptr;
    static inline PellisarLastErrorExportFn s_lastError = nullptr;

    TempDir m_dir;
    std::string m_dataText;
    PellisarSettings m_settings{};
    Recorder m_out;
    const PellisarFunctions* f = nullptr;
};

TEST_F(PellisarLibraryTest, CreatesTheDataDirectoryAndTheTable)
{
    EXPECT_TRUE(fs::is_directory(m_dir.path / "data" / "db" / "USER"));
    EXPECT_TRUE(fs::is_directory(m_dir.path / "data" / "db" / "%SYS"));
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->lastError && f->execute && f->evaluate && f->valueText && f->valueBytes && f->setLocal);
    EXPECT_TRUE(!f->reserved3 && !f->reserved4 && !f->reserved5 && !f->reserved8 && !f->reserved12);
    EXPECT_EQ(evaluate("$ZNSPACE"), "USER");
    // Only the C interface leaves the library.
    EXPECT_EQ(::dlsym(s_handle, "_ZN5mumps3Job7executeESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
}

TEST_F(PellisarLibraryTest, WriteReadKillThroughIndirection)
{
    // Write(Name, Value) and Kill(Name) as the connection component performs them.
    ASSERT_EQ(setLocal("%1", "^X(\"a\",2)"), PELLISAR_OK);
    ASSERT_EQ(setLocal("%2", "v\"1"), PELLISAR_OK);
    ASSERT_EQ(execute("s @%1=%2"), PELLISAR_OK);
    EXPECT_EQ(evaluate("^X(\"a\",2)"), "v\"1");
    ASSERT_EQ(setLocal("%1", "^X(\"a\")"), PELLISAR_OK);
    ASSERT_EQ(execute("k @%1"), PELLISAR_OK);
    EXPECT_EQ(evaluate("$D(^X)"), "0");
    EXPECT_EQ(evaluate("1/3"), ".333333333333333333");
}

TEST_F(PellisarLibraryTest, SetLocalQuotesSubscripts)
{
    const std::string odd = std::string("a\"b\r\n", 5) + std::string(1, '\0') + "z";
    std::vector<unsigned char> sub1 = counted(odd), sub2 = counted("2"), value = counted("v");
    const unsigned char* subs[] = {sub1.data(), sub2.data()};
    ASSERT_EQ(f->setLocal("x", 2, subs, value.data()), PELLISAR_OK);
    EXPECT_EQ(evaluate("$D(x(\"a\"\"b\"_$C(13,10,0)_\"z\",2))"), "1");
    EXPECT_EQ(evaluate("$O(x(\"\"))=(\"a\"\"b\"_$C(13,10,0)_\"z\")"), "1");

    struct Row {
        const char* name;
        const char* local;
        int nSubscripts;
    };
    for (const Row& row : {Row{"digit first", "1x", 0}, Row{"space", "a b", 0}, Row{"empty", "", 0},
                           Row{"global", "^X", 0}, Row{"expression", "x=1,y", 0},
                           Row{"negative count", "x", -1}, Row{"subscripts missing", "x", 1}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(f->setLocal(row.local, row.nSubscripts, nullptr, value.data()), PELLISAR_EINVAL);
    }
    EXPECT_EQ(f->setLocal(nullptr, 0, nullptr, value.data()), PELLISAR_EINVAL);
    EXPECT_EQ(f->setLocal("x", 0, nullptr, nullptr), PELLISAR_EINVAL);
    EXPECT_EQ(evaluate("$D(y)"), "0");
}

TEST_F(PellisarLibraryTest, OutputGoesThroughTheCallbacks)
{
    struct Row {
        const char* name;
        const char* command;
        std::vector<std::string> events;
        int result = PELLISAR_OK;
    };
    const std::vector<Row> rows = {
        {"text and new line", "w \"ab\",!", {"v:ab", "n", "f"}},
        {"character", "w *7", {"c:7", "f"}},
        // WRITE *n is a character whatever its code; a text of one control character too.
        {"printable character code", "w *65,*10", {"c:65", "c:10", "f"}},
        {"form feed", "w #", {"c:12", "f"}},
        {"one control character as text", "w $C(7),\"A\"", {"c:7", "v:A", "f"}},
        {"column as blanks", "w !,?3,\"x\"", {"n", "v:   ", "v:x", "f"}},
        {"tabs", "w $C(9,9)", {"t:2", "f"}},
        {"wo^%srv", "d wo^%srv(\"x\"_$C(13,10)_\"y\")", {"v:x\r\ny", "f"}},
        // Longer than slot 6's buffer holds: pieces of PELLISAR_BUFFER_SIZE - 2 bytes.
        {"long text in pieces",
         "w $J(\"\",70000)",
         {"v:" + std::string(32766, ' '), "v:" + std::string(32766, ' '), "v:" + std::string(4468, ' '), "f"}},
        {"long wo^%srv value in pieces",
         "d wo^%srv($J(\"\",32767))",
         {"v:" + std::string(32766, ' '), "v: ", "f"}},
        {"nothing written", "s a=1", {"f"}},
        {"output before an error", "w \"a\" s a=nosuch w \"b\"", {"v:a", "f"}, PELLISAR_EMERROR},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_out.events.clear();
        EXPECT_EQ(execute(row.command), row.result) << f->lastError();
        EXPECT_EQ(m_out.events, row.events);
    }
}

TEST_F(PellisarLibraryTest, MErrorsAndTheJobGoesOn)
{
    ASSERT_EQ(execute("s keep=5"), PELLISAR_OK);
    EXPECT_EQ(execute("s x=y"), PELLISAR_EMERROR);
    EXPECT_STREQ(f->lastError(), "<UNDEFINED> *y");
    EXPECT_EQ(evaluate("1/0"), "ERROR -30903 <DIVIDE>");
    EXPECT_EQ(evaluate("keep"), "5");
    EXPECT_STREQ(f->lastError(), "");
    EXPECT_STREQ(s_strError(PELLISAR_EMERROR), "M error");
    EXPECT_STREQ(s_strError(PELLISAR_EXISTS), "Pellisar virtual machine already been created");
    EXPECT_STREQ(s_strError(12345), "unknown result code");
}

TEST_F(PellisarLibraryTest, SystemRoutinesForBlobsAndSessions)
{
    ASSERT_EQ(execute("s id=$$CreateBLOB^%srv(\"a~b\") d AddBLOBBlock^%srv(id,$J(\"\",3000))"), PELLISAR_OK)
        << f->lastError();
    EXPECT_EQ(evaluate("^BLOB(id)_\"|\"_$L(^BLOB(id,1))_\"|\"_$L(^BLOB(id,2))"), "a_b~2|2048|952");
    // Bare labels in a command line are those of %srv, as on the server.
    ASSERT_EQ(execute("d ClearBLOB(id,0)"), PELLISAR_OK) << f->lastError();
    EXPECT_EQ(evaluate("^BLOB(id)_\"|\"_$D(^BLOB(id,1))"), "a_b~0|0");
    ASSERT_EQ(execute("d DeleteBLOB(id),Notify^%srv(\"e\",\"p\"),SubsMsgs^%srv(\"e\",1)"), PELLISAR_OK)
        << f->lastError();
    EXPECT_EQ(evaluate("$D(^BLOB(id))"), "0");
    EXPECT_EQ(evaluate("$$JobId^%srv()>0"), "1");
}

TEST_F(PellisarLibraryTest, HaltStartsAFreshJob)
{
    ASSERT_EQ(execute("s keep=1,^H=1 l +^H zn \"%SYS\" h"), PELLISAR_OK) << f->lastError();
    EXPECT_EQ(evaluate("$D(keep)_$ZNSPACE_^H"), "0USER1");
    // The lock went with the halted job.
    EXPECT_EQ(execute("l +^H:0 s got=$T"), PELLISAR_OK);
    EXPECT_EQ(evaluate("got"), "1");
}

TEST_F(PellisarLibraryTest, ValueHandles)
{
    PellisarValue first = 0, second = 0;
    ASSERT_EQ(f->evaluate(counted("$J(\"\",40000)").data(), &first), PELLISAR_OK);
    ASSERT_EQ(f->evaluate(counted("\"short\"").data(), &second), PELLISAR_OK);
    std::vector<unsigned char> buffer(PELLISAR_BUFFER_SIZE, 0xEE);
    // The first handle went with the second evaluate.
    EXPECT_EQ(f->valueText(first, buffer.data()), PELLISAR_EHANDLE);
    EXPECT_EQ(f->valueText(second, buffer.data()), PELLISAR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()) + 2, 5), "short");

    ASSERT_EQ(f->evaluate(counted("$J(\"\",40000)").data(), &first), PELLISAR_OK);
    EXPECT_EQ(f->valueText(first, buffer.data()), PELLISAR_ETOOLONG);
    EXPECT_EQ(buffer[0] | buffer[1], 0);
    const char* data = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(f->valueBytes(first, &data, &length), PELLISAR_OK);
    EXPECT_EQ(std::string(data, length), std::string(40000, ' '));
    EXPECT_EQ(f->valueBytes(0, &data, &length), PELLISAR_EHANDLE);
    EXPECT_EQ(f->valueText(first, nullptr), PELLISAR_EINVAL);
    EXPECT_EQ(f->evaluate(nullptr, &first), PELLISAR_EINVAL);
    EXPECT_EQ(f->execute(nullptr), PELLISAR_EINVAL);

    // A handle given to writeValue lives only during the callback.
    PellisarValue seen = 0;
    m_out.onValue = [&](PellisarValue v) {
        seen = v;
        std::vector<unsigned char> inside(PELLISAR_BUFFER_SIZE);
        EXPECT_EQ(f->valueText(v, inside.data()), PELLISAR_OK);
    };
    ASSERT_EQ(execute("w \"abc\""), PELLISAR_OK);
    EXPECT_EQ(f->valueText(seen, buffer.data()), PELLISAR_EHANDLE);
}

TEST_F(PellisarLibraryTest, CallbacksCannotReenterOrFree)
{
    std::vector<int> inside;
    m_out.onValue = [&](PellisarValue) {
        inside.push_back(execute("s z=1"));
        inside.push_back(setLocal("z", "1"));
        PellisarValue v = 0;
        inside.push_back(f->evaluate(counted("1").data(), &v));
        inside.push_back(s_free());
    };
    ASSERT_EQ(execute("w \"a\""), PELLISAR_OK);
    EXPECT_EQ(inside, (std::vector<int>{PELLISAR_EBUSY, PELLISAR_EBUSY, PELLISAR_EBUSY, PELLISAR_EBUSY}));
    EXPECT_EQ(evaluate("$D(z)"), "0");
}

TEST_F(PellisarLibraryTest, NonZeroCallbackAnswerStopsTheCall)
{
    m_out.answer = 3;
    EXPECT_EQ(execute("w \"a\" w \"b\" s done=1"), PELLISAR_ECALLBACK);
    EXPECT_STREQ(f->lastError(), "an output callback answered 3");
    // No flush after a stopped call.
    EXPECT_EQ(m_out.events, std::vector<std::string>{"v:a"});
    m_out.answer = 0;
    EXPECT_EQ(evaluate("$D(done)"), "0");
    m_out.events.clear();
    ASSERT_EQ(execute("w \"c\""), PELLISAR_OK);
    EXPECT_EQ(m_out.events, (std::vector<std::string>{"v:c", "f"}));

    // The call is over when flush runs: its answer changes nothing.
    m_out.flushAnswer = 9;
    m_out.events.clear();
    EXPECT_EQ(execute("w \"d\" s done=1"), PELLISAR_OK);
    EXPECT_EQ(m_out.events, (std::vector<std::string>{"v:d", "f"}));
    EXPECT_EQ(evaluate("done"), "1");
}

TEST_F(PellisarLibraryTest, CallsFromSeveralThreadsRunOneAfterAnother)
{
    // Locals only: each call that updates a global commits to disk, which is slow.
    constexpr int kThreads = 4, kTurns = 200;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kTurns; ++i) {
                if (execute("s n=$G(n)+1 w:n#50=0 \"x\"") != PELLISAR_OK)
                    ++failures;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(evaluate("n"), std::to_string(kThreads * kTurns));
    EXPECT_EQ(std::count(m_out.events.begin(), m_out.events.end(), "v:x"), kThreads * kTurns / 50);
}

TEST_F(PellisarLibraryTest, CallsOfOneThreadExpireTheHandlesOfAll)
{
    PellisarValue value = 0;
    ASSERT_EQ(f->evaluate(counted("$J(\"x\",40000)").data(), &value), PELLISAR_OK);
    const char* data = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(f->valueBytes(value, &data, &length), PELLISAR_OK);
    std::thread([&] { EXPECT_EQ(execute("s z=1"), PELLISAR_OK); }).join();
    std::vector<unsigned char> buffer(PELLISAR_BUFFER_SIZE);
    EXPECT_EQ(f->valueText(value, buffer.data()), PELLISAR_EHANDLE);
    EXPECT_EQ(f->valueBytes(value, &data, &length), PELLISAR_EHANDLE);
}

// Calls from the main thread looked the stack bounds up each time, which glibc does there by
// reading /proc/self/maps: 40 times the cost of a call, and more with more mappings.
TEST_F(PellisarLibraryTest, StackBoundsAreLookedUpOncePerThread)
{
    auto lookupsOverCalls = [&] {
        int before = t_stackLookups;
        for (int i = 0; i < 1000; ++i)
            if (execute("s n=$G(n)+1") != PELLISAR_OK)
                ADD_FAILURE() << f->lastError();
        return t_stackLookups - before;
    };
    ASSERT_EQ(execute("s n=0"), PELLISAR_OK);
    EXPECT_EQ(lookupsOverCalls(), 0);  // the main thread
    std::thread([&] {
        int before = t_stackLookups;
        EXPECT_EQ(execute("s m=1"), PELLISAR_OK);
        EXPECT_EQ(t_stackLookups - before, 1);  // its first call looks them up
        EXPECT_EQ(lookupsOverCalls(), 0);
    }).join();
    EXPECT_EQ(evaluate("n"), "2000");
}

// A database that fills up refuses the update with a text that names its limit and the
// setting; the call's earlier updates stay, as with any M error, and a KILL makes room.
TEST_F(PellisarLibraryTest, FullDatabaseKeepsTheCallsEarlierUpdates)
{
    ASSERT_EQ(s_free(), PELLISAR_OK);
    const fs::path dir = m_dir.path / "small";
    ASSERT_EQ(createOn(dir, nullptr, std::uint64_t(1) << 20), PELLISAR_OK) << s_lastError();
    EXPECT_EQ(execute("f i=1:1 s ^BIG(i)=i"), PELLISAR_EMERROR);
    EXPECT_EQ(std::string(f->lastError()),
              "<DATABASE> *database " + fs::canonical(dir / "db" / "USER").string() +
                  " is full: its size limit is 1048576 bytes (1 MiB); raise databaseSize in the engine settings to "
                  "let it grow");
    EXPECT_EQ(evaluate("$D(^BIG(1))"), "1");
    const std::string last = evaluate("$O(^BIG(\"\"),-1)");
    EXPECT_GT(std::stoi(last), 1000);
    EXPECT_EQ(evaluate("^BIG(" + last + ")_$D(^BIG(" + last + "+1))"), last + "0");

    // Committed: still there in a new engine.
    ASSERT_EQ(s_free(), PELLISAR_OK);
    ASSERT_EQ(createOn(dir, nullptr, std::uint64_t(1) << 20), PELLISAR_OK) << s_lastError();
    EXPECT_EQ(evaluate("$D(^BIG(" + last + "))"), "1");
    ASSERT_EQ(execute("k ^BIG"), PELLISAR_OK) << f->lastError();
    ASSERT_EQ(execute("f i=1:1:1000 s ^AFTER(i)=i"), PELLISAR_OK) << f->lastError();
}

// Another process on the engine's data directory: a second engine, or kestrumd serve, is
// refused with a text that names it; kill -9 of the holder in its update loop frees the
// directory with its committed updates intact.
TEST_F(PellisarLibraryTest, DataDirectoryOfAnotherProcessIsRefused)
{
    ASSERT_EQ(s_free(), PELLISAR_OK);
    ovtest::KestrumdServer server("pellisar-lock");
    ASSERT_TRUE(server.ok()) << server.why();
    const fs::path dir = server.dir();

    // Runs "kestrumd serve DIR" on free ports: its exit code and output (a server that comes up
    // is stopped after 20 s, and fails the test).
    auto serveAlongside = [&](std::string& output) {
        const fs::path out = server.root() / "second.out";
        pid_t pid = ovtest::spawnProcess(
            {ovtest::kestrumdBinary().string(), "serve", dir.string(), "--port", "0", "--job-port", "0"}, out);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "a second server runs on the directory";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        output = ovtest::slurpFile(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    // An engine in another process (a C program using pellisar.h) holds the directory.
    const fs::path holderOut = server.root() / "holder.out";
    pid_t holder = ovtest::spawnProcess({PELLISAR_HOLDER, PELLISAR_LIBRARY, dir.string()}, holderOut);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ovtest::slurpFile(holderOut).find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ovtest::slurpFile(holderOut), "ready\n");
    const std::string byHolder = "data directory " + dir.string() + " is in use by the embedded engine of " +
                                 "pellisar_holder (process " + std::to_string(holder) + ")";
    EXPECT_EQ(createOn(dir), PELLISAR_EDATADIR);
    EXPECT_EQ(std::string(s_lastError()), byHolder);
    std::string output;
    EXPECT_EQ(serveAlongside(output), 1);
    EXPECT_NE(output.find("kestrumd serve: " + byHolder), std::string::npos) << output;

    ::kill(holder, SIGKILL);
    ovtest::waitExit(holder);
    ASSERT_EQ(createOn(dir), PELLISAR_OK) << s_lastError();
    EXPECT_GT(std::stoi(evaluate("$G(^HOLD)")), 0);
    EXPECT_EQ(serveAlongside(output), 1);
    EXPECT_NE(output.find("kestrumd serve: data directory " + dir.string() + " is in use by the embedded engine of "),
              std::string::npos)
        << output;
    ASSERT_EQ(s_free(), PELLISAR_OK);

    // kestrumd serve holds it: refused until the server stops.
    ASSERT_TRUE(server.start()) << server.log();
    EXPECT_EQ(createOn(dir), PELLISAR_EDATADIR);
    EXPECT_EQ(std::string(s_lastError()).rfind("data directory " + dir.string() + " is in use by kestrumd serve (process ", 0),
              0u)
        << s_lastError();
    server.stop();
    EXPECT_EQ(createOn(dir), PELLISAR_OK) << s_lastError();
}

TEST_F(PellisarLibraryTest, OneEnginePerProcess)
{
    ASSERT_EQ(execute("s ^G=7,loc=1"), PELLISAR_OK);
    PellisarSettings other;
    s_defaults(&other);
    std::string otherDir = (m_dir.path / "other").string();
    other.dataDirectory = otherDir.c_str();
    EXPECT_EQ(s_create(&other), PELLISAR_EXISTS);
    EXPECT_EQ(other.functions, nullptr);
    EXPECT_FALSE(fs::exists(otherDir));
    EXPECT_EQ(evaluate("loc"), "1");

    // Freed, the engine can be created again: the globals stayed, the locals went.
    ASSERT_EQ(s_free(), PELLISAR_OK);
    EXPECT_EQ(s_free(), PELLISAR_ENOVM);
    EXPECT_EQ(execute("s a=1"), PELLISAR_ENOVM);
    ASSERT_EQ(createOn(m_dir.path / "data"), PELLISAR_OK);
    EXPECT_EQ(evaluate("^G"), "7");
    EXPECT_EQ(evaluate("$D(loc)"), "0");
}

TEST_F(PellisarLibraryTest, DataDirectoryChoices)
{
    ASSERT_EQ(s_free(), PELLISAR_OK);

    // Empty text: under XDG_DATA_HOME.
    const char* oldXdg = ::getenv("XDG_DATA_HOME");
    std::string savedXdg = oldXdg ? oldXdg : "";
    ::setenv("XDG_DATA_HOME", m_dir.path.c_str(), 1);
    EXPECT_EQ(createOn(""), PELLISAR_OK);
    EXPECT_TRUE(fs::is_directory(m_dir.path / "kestrum" / "pellisar" / "db" / "USER"));
    s_free();
    if (oldXdg)
        ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");

    // A directory that cannot be made, then a namespace without a database: refused, and
    // nothing is left behind that would block the next creation.
    std::ofstream(m_dir.path / "file") << "x";
    EXPECT_EQ(createOn(m_dir.path / "file" / "data"), PELLISAR_EDATADIR);
    EXPECT_EQ(std::string(s_lastError()),
              "cannot create " + (m_dir.path / "file" / "data" / "db").string() + ": Not a directory");
    EXPECT_EQ(createOn(m_dir.path / "data", "NOPE"), PELLISAR_EINVAL);
    EXPECT_EQ(std::string(s_lastError()), "no database NOPE in " + (m_dir.path / "data").string());
    EXPECT_EQ(createOn(m_dir.path / "data", "%SYS"), PELLISAR_OK);
    EXPECT_EQ(evaluate("$ZNSPACE"), "%SYS");
    EXPECT_EQ(s_create(nullptr), PELLISAR_EINVAL);
    EXPECT_EQ(s_defaults(nullptr), PELLISAR_EINVAL);
}

// {====== The binding over the real engine

class PellisarBindingEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        binding.onGroupRead = [this](const std::string& text) {
            group.push_back(text);
            return true;
        };
        binding.onTerminalOutput = [this](const std::string& text) { terminal += text; };
        binding.activate((dir.path / "data").string(), kDatabaseSize);
    }

    TempDir dir;
    PellisarBinding binding{PELLISAR_LIBRARY};
    std::vector<std::string> group;
    std::string terminal;
};

TEST_F(PellisarBindingEngineTest, RequestsAndOutput)
{
    binding.write("^T(\"k\")", "a\"b");
    EXPECT_EQ(binding.read("^T(\"k\")"), "a\"b");
    binding.write("loc", std::string(PELLISAR_MAX_TEXT, 'q'));
    EXPECT_EQ(binding.read("$L(loc)"), "32767");
    EXPECT_EQ(binding.read("$J(\"\",50000)"), std::string(50000, ' '));
    binding.kill("^T");
    EXPECT_EQ(binding.read("$D(^T)"), "0");

    binding.execute("d wo^%srv(\"row1\"),wo^%srv(\"row2\") w *7,!,$C(9)");
    EXPECT_EQ(group, (std::vector<std::string>{"row1", "row2"}));
    EXPECT_EQ(terminal, "\x07\r\n\t");

    try {
        binding.read("nosuch");
        FAIL() << "no error";
    } catch (const PellisarError& e) {
        EXPECT_EQ(e.code(), PELLISAR_EMERROR);
        EXPECT_STREQ(e.what(), "<UNDEFINED> *nosuch");
    }
}

// The connection component reads every written value through slot 6 and so gets output of
// any length, in pieces of at most 32,766 bytes, as kestrumd sends long values in chunks.
TEST_F(PellisarBindingEngineTest, LongOutputArrivesWhole)
{
    binding.execute("d wo^%srv($J(\"a\",70000)) w $J(\"b\",40000)");
    std::string all;
    for (const std::string& chunk : group) {
        EXPECT_LE(chunk.size(), std::size_t(PELLISAR_BUFFER_SIZE - 2));
        all += chunk;
    }
    EXPECT_EQ(all, std::string(69999, ' ') + "a" + std::string(39999, ' ') + "b");
    EXPECT_EQ(group.size(), 5u);
}

TEST_F(PellisarBindingEngineTest, OneActiveBindingThenAgainAfterDeactivate)
{
    PellisarBinding second(PELLISAR_LIBRARY);
    try {
        second.activate((dir.path / "data").string(), kDatabaseSize);
        FAIL() << "no error";
    } catch (const PellisarError& e) {
        EXPECT_STREQ(e.what(), "CreatePellisarVM: Pellisar virtual machine already been created");
    }
    EXPECT_FALSE(second.active());
    binding.execute("s ^P=1");
    binding.deactivate();
    EXPECT_FALSE(binding.active());
    second.activate((dir.path / "data").string(), kDatabaseSize);
    EXPECT_EQ(second.read("^P"), "1");
}

TEST(PellisarBindingEngineFailureTest, CreationFailureSaysWhy)
{
    TempDir dir;
    std::ofstream(dir.path / "file") << "x";
    PellisarBinding binding(PELLISAR_LIBRARY);
    try {
        binding.activate((dir.path / "file").string(), kDatabaseSize);
        FAIL() << "no error";
    } catch (const PellisarError& e) {
        EXPECT_STREQ(e.what(), "Function CreatePellisarVM failed");
        EXPECT_EQ(e.code(), PELLISAR_EDATADIR);
        EXPECT_EQ(e.detail(), "cannot create " + (dir.path / "file" / "db").string() + ": Not a directory");
    }
    EXPECT_FALSE(binding.active());
}

// }======

}  // namespace
