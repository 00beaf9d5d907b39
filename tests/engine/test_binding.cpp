// Tests of PellisarBinding against the scripted stand-in libraries of fake_pellisar.c: the
// activation failures as a program sees them, the engine calls behind each request, the routing
// of output to the hooks, long texts and values, and hooks that throw or deactivate.
#include "connection/pellisarbinding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using kestrum::PellisarBinding;
using kestrum::PellisarError;

namespace {

std::string fake(const std::string& name)
{
    return std::string(PELLISAR_FAKE_DIR) + "/lib" + name + ".so";
}

// The message of the PellisarError 'body' throws ("" when it throws none).
template <class Body>
std::string errorOf(Body&& body, int* code = nullptr)
{
    try {
        body();
    } catch (const PellisarError& e) {
        if (code)
            *code = e.code();
        return e.what();
    }
    return {};
}

struct ActivationCase {
    const char* name;
    std::string library;
    std::string message;
    std::string detail = {};  // checked when not empty
};

TEST(PellisarBindingTest, ActivationFailuresLeaveTheBindingInactive)
{
    std::filesystem::path notALibrary = std::filesystem::temp_directory_path() / "libpellisar_text.so";
    std::ofstream(notALibrary) << "not a shared object\n";
    const std::vector<ActivationCase> cases = {
        {"missing library", "libpellisar_absent.so", "Failed to load libpellisar_absent.so."},
        {"not a library", notALibrary.string(), "Failed to load libpellisar_text.so."},
        {"no CreatePellisarVM", fake("pellisar_nocreate"), "Function CreatePellisarVM not found"},
        {"no FreePellisarVM", fake("pellisar_nofree"), "Function FreePellisarVM not found"},
        {"no GetDefaultSettingsVM", fake("pellisar_nodefaults"), "Function GetDefaultSettingsVM not found"},
        {"engine exists", fake("pellisar_exists"),
         "CreatePellisarVM: Pellisar virtual machine already been created"},
        {"create fails", fake("pellisar_fails"), "Function CreatePellisarVM failed", "result -30901"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PellisarBinding binding(c.library);
        try {
            binding.activate();
            ADD_FAILURE() << "no error";
        } catch (const PellisarError& e) {
            EXPECT_EQ(e.what(), c.message);
            if (!c.detail.empty()) {
                EXPECT_EQ(e.detail(), c.detail);
            }
        }
        EXPECT_FALSE(binding.active());
        EXPECT_EQ(errorOf([&] { binding.execute("w 1"); }), "The embedded engine is not active");
    }
    std::filesystem::remove(notALibrary);
}

TEST(PellisarBindingTest, BareNameIsFoundNextToTheProgram)
{
    // libpellisar_beside.so lies only beside the test program, off the library search path.
    PellisarBinding binding("libpellisar_beside.so");
    binding.activate();
    EXPECT_TRUE(binding.active());
    EXPECT_EQ(binding.read("here"), "here");
}

class FakeEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        binding.activate();
        ASSERT_TRUE(binding.active());
        binding.onGroupRead = [this](const std::string& text) {
            group.push_back(text);
            return true;
        };
        binding.onTerminalOutput = [this](const std::string& text) { terminal.push_back(text); };
    }
    // The engine calls recorded since the last look.
    std::string calls() { return binding.read("log"); }

    PellisarBinding binding{fake("pellisar_fake")};
    std::vector<std::string> group, terminal;
};

TEST_F(FakeEngineTest, RequestsMakeTheEngineCallsOfTheirKind)
{
    struct Row {
        const char* name;
        std::function<void(PellisarBinding&)> request;
        std::string calls;
    };
    const std::vector<Row> rows = {
        {"execute", [](PellisarBinding& b) { b.execute("d ^X"); }, "x:d ^X\n"},
        {"write", [](PellisarBinding& b) { b.write("^X(\"a\")", "v\"1"); },
         "s:%1=^X(\"a\")\ns:%2=v\"1\nx:s @%1=%2\n"},
        {"kill", [](PellisarBinding& b) { b.kill("x(1)"); }, "s:%1=x(1)\nx:k @%1\n"},
        {"read", [](PellisarBinding& b) { EXPECT_EQ(b.read("$h"), "$h"); }, ""},
        {"empty value", [](PellisarBinding& b) { b.write("x", ""); }, "s:%1=x\ns:%2=\nx:s @%1=%2\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.request(binding);
        EXPECT_EQ(calls(), row.calls);
    }
}

TEST_F(FakeEngineTest, OutputReachesTheHooks)
{
    struct Row {
        const char* name;
        std::string command;
        bool groupHandles;  // onGroupRead answers true
        std::vector<std::string> group, terminal;
    };
    const std::vector<Row> rows = {
        {"value to OnGroupRead", "out abc", true, {"abc"}, {}},
        {"value without handler", "out abc", false, {"abc"}, {"abc"}},
        {"character", "chr 7", true, {}, {"\x07"}},
        {"new line", "nl", true, {}, {"\r\n"}},
        {"tabulation", "tab 3", true, {}, {"\t", "\t", "\t"}},
        {"no tabulation", "tab 0", true, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        group.clear();
        terminal.clear();
        binding.onGroupRead = [&](const std::string& text) {
            group.push_back(text);
            return row.groupHandles;
        };
        binding.execute(row.command);
        EXPECT_EQ(group, row.group);
        EXPECT_EQ(terminal, row.terminal);
    }

    // Without any hook the output is dropped.
    binding.onGroupRead = nullptr;
    binding.onTerminalOutput = nullptr;
    EXPECT_NO_THROW(binding.execute("out lost"));
}

TEST_F(FakeEngineTest, LongValuesAndTexts)
{
    // Values up to the buffer come through slot 6, longer ones through slot 7.
    for (std::size_t n : {std::size_t(0), std::size_t(32766), std::size_t(32767), std::size_t(100000)}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(binding.read("big " + std::to_string(n)), std::string(n, 'x'));
    }

    // Texts over the limit are refused before anything is sent; at the limit they pass.
    calls();
    std::string atLimit(PELLISAR_MAX_TEXT, 'y'), over(PELLISAR_MAX_TEXT + 1, 'y');
    const std::string tooLong = "Text of 32768 bytes is too long for the embedded engine (limit is 32767)";
    EXPECT_EQ(errorOf([&] { binding.execute(over); }), tooLong);
    EXPECT_EQ(errorOf([&] { binding.write("x", over); }), tooLong);
    EXPECT_EQ(errorOf([&] { binding.write(over, "1"); }), tooLong);
    EXPECT_EQ(calls(), "");
    binding.execute(atLimit);
    EXPECT_EQ(calls(), "x:" + atLimit + "\n");
}

TEST_F(FakeEngineTest, MErrorsComeBackWithTheirText)
{
    int code = 0;
    EXPECT_EQ(errorOf([&] { binding.execute("fail"); }, &code), "<SYNTAX>fake");
    EXPECT_EQ(code, PELLISAR_EMERROR);
    EXPECT_EQ(binding.read("ok"), "ok");
}

TEST_F(FakeEngineTest, HookExceptionStopsTheCallAndIsRethrown)
{
    binding.onGroupRead = [](const std::string& text) -> bool { throw std::runtime_error("hook: " + text); };
    try {
        binding.execute("out abc");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "hook: abc");
    }
    // The next request runs normally.
    binding.onGroupRead = nullptr;
    binding.execute("out def");
    EXPECT_EQ(terminal, std::vector<std::string>{"def"});
}

TEST_F(FakeEngineTest, DeactivateFromAHookWaitsForTheRequest)
{
    binding.onGroupRead = [this](const std::string&) {
        binding.deactivate();
        EXPECT_TRUE(binding.active());  // the engine is still running this request
        return true;
    };
    EXPECT_NO_THROW(binding.execute("out abc"));
    EXPECT_FALSE(binding.active());
    // The engine was freed: a new binding can create it again.
    PellisarBinding again(fake("pellisar_fake"));
    EXPECT_NO_THROW(again.activate());
    EXPECT_TRUE(again.active());
}

TEST_F(FakeEngineTest, SecondBindingFindsTheEngineTaken)
{
    PellisarBinding second(fake("pellisar_fake"));
    EXPECT_EQ(errorOf([&] { second.activate(); }), "CreatePellisarVM: Pellisar virtual machine already been created");
    EXPECT_FALSE(second.active());
    // The failed activation left the first engine working.
    EXPECT_EQ(binding.read("still"), "still");
}

}  // namespace
