// Unit tests of kestrumd's engine-free parts: routine files, ini files and the data directory
// checks, password hashes and keys.
#include "server/datadir.h"
#include "server/routinefile.h"
#include "server/storeroutines.h"
#include "server/users.h"
#include "tests/support/routinefile_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace server;
using namespace std::string_literals;

namespace {

constexpr auto record = ovtest::routineRecord;

// The first record is a header and is never returned; after it, name and source records alternate,
// and the empty record ends the list. Here that yields two routines, OV51 and OV52, and the bytes
// after the end marker are never read.
TEST(ServerRoutineFile, ReadsPairsUntilTheEndMarker)
{
    // The source must come back in full, not cut at the 32,768-byte mark.
    std::string code2(40000, 'q');  // longer than 32,768: read whole
    std::string file = record("header") + record("OV51") + record("OV51 ;\n q\n") + record("OV52") + record(code2) +
                       record("") + "trailing bytes after the end marker";
    auto routines = parseRoutineFile(file);
    ASSERT_EQ(routines.size(), 2u);
    EXPECT_EQ(routines[0].name, "OV51");
    EXPECT_EQ(routines[0].source, "OV51 ;\n q\n");
    EXPECT_EQ(routines[1].source, code2);
}

TEST(ServerRoutineFile, EndOfFileAtAPairBoundaryEndsIt)
{
    // A file that ends right after a complete name/source pair is accepted without an end marker,
    // and the source keeps its embedded NUL. A file holding only the header gives an empty list,
    // not an error.
    EXPECT_EQ(parseRoutineFile(record("h") + record("A") + record("a\0b"s)).size(), 1u);
    EXPECT_TRUE(parseRoutineFile(record("h")).empty());
}

// One refused input: a name for the gtest suffix, the file bytes, and the exact text that what()
// must return.
struct TruncRow {
    const char* name;
    std::string bytes;
    std::string error;
};

class RoutineFileTruncated : public ::testing::TestWithParam<TruncRow> {};

// parseRoutineFile must throw std::runtime_error, and its message must match the row word for
// word. Returning normally fails the test.
TEST_P(RoutineFileTruncated, Refused)
{
    try {
        parseRoutineFile(GetParam().bytes);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().error);
    }
}

// The rows cover empty input, a length cut off in the middle, a source shorter than its stated
// length, a name with no source after it, and a name holding a quote. The lambda names each
// instance after its row.
INSTANTIATE_TEST_SUITE_P(
    ServerFiles, RoutineFileTruncated,
    ::testing::Values(
        TruncRow{"Empty", "", "it is empty: there is no header record"},
        TruncRow{"HalfLengthWord", record("h") + "\x04"s, "it is cut short: the length of the routine name at offset 3 is incomplete"},
        TruncRow{"SourceCutShort", record("h") + record("OV51") + "\x10\x00"s "abc", "it is cut short: the routine source at offset 9 needs 16 bytes, 3 are left"},
        TruncRow{"NameWithoutSource", record("h") + record("OV51"), "it is cut short: routine OV51 has no source record"},
        TruncRow{"BadName", record("h") + record("a\"b") + record("x"), "bad routine name at offset 3"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file the installers refuse names itself, what is wrong and that nothing was installed.
TEST(ServerRoutineFile, ReadingNamesTheFileAndThatNothingWasInstalled)
{
    // The folder name carries the process id, so test processes running at the same time do not
    // share files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("routinefile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string cut = (dir / "cut.mmo").string();
    // The cut file holds the same bytes as the SourceCutShort row, so its inner fault text is the
    // same. readRoutineFile only adds the path and the closing sentence around it.
    std::ofstream(cut, std::ios::binary) << record("h") + record("OV51") + "\x10\x00"s "abc";
    const std::string good = (dir / "good.mmo").string();
    std::ofstream(good, std::ios::binary) << record("h") + record("OV51") + record("x");
    // Three kinds of fault: a file cut short, a path that does not exist (the system error text is
    // quoted), and a path that names a folder.
    const struct {
        std::string path;
        std::string fault;
    } rows[] = {
        {cut, "it is cut short: the routine source at offset 9 needs 16 bytes, 3 are left"},
        {(dir / "none.mmo").string(), "it cannot be opened: No such file or directory"},
        {dir.string(), "it is a folder"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        try {
            readRoutineFile(r.path);
            FAIL() << "accepted";
        } catch (const RoutineFileError& e) {
            // Every fault uses one frame: the quoted path, the fault text, then the sentence
            // saying nothing was installed.
            EXPECT_EQ(std::string(e.what()),
                      "Routine file \"" + r.path + "\": " + r.fault + ". Nothing was installed; the database is unchanged.");
        }
    }
    // A well-formed file in the same folder reads without the wrapper, giving its one routine.
    ASSERT_EQ(readRoutineFile(good).size(), 1u);
    std::filesystem::remove_all(dir);
}

// Builds records whose source is just the name plus " ;". The store checks below look only at
// names, so this is enough.
std::vector<RoutineRecord> namedRoutines(std::initializer_list<const char*> names)
{
    std::vector<RoutineRecord> out;
    for (const char* n : names) out.push_back({n, std::string(n) + " ;"});
    return out;
}

// A store file must hold all eight store routines: a file cut at a record boundary reads
// without a fault, and only this check sees what is missing.
TEST(ServerStoreRoutines, AFileMustHoldAllEight)
{
    // Routines beyond the eight, such as ZOTHER, do not stop a file from passing.
    const auto all = namedRoutines({"OV51", "OV52", "OV5AF", "OV5MD", "OV5SQ", "OV5UR", "OV5AR", "OV5TAB", "ZOTHER"});
    EXPECT_TRUE(missingStoreRoutines(all).empty());
    EXPECT_NO_THROW(requireStoreRoutines("all.mmo", all));
    const auto cut = namedRoutines({"OV51", "OV52", "OV5AF"});
    // holdsStoreRoutine passes when even one store routine is present, while missingStoreRoutines
    // lists the absent ones in the fixed order OV51 through OV5TAB.
    EXPECT_TRUE(holdsStoreRoutine(cut));
    EXPECT_EQ(missingStoreRoutines(cut), (std::vector<std::string>{"OV5MD", "OV5SQ", "OV5UR", "OV5AR", "OV5TAB"}));
    const std::string needs = " (the store needs all of OV51, OV52, OV5AF, OV5MD, OV5SQ, OV5UR, OV5AR, OV5TAB)";
    const struct {
        const char* name;
        std::vector<RoutineRecord> routines;
        std::string fault;
    } rows[] = {
        {"cut after OV5AF", cut, "it lacks the store routines OV5MD, OV5SQ, OV5UR, OV5AR, OV5TAB" + needs},
        {"one missing", namedRoutines({"OV5TAB", "OV5AR", "OV5UR", "OV5SQ", "OV5MD", "OV5AF", "OV52"}),
         "it lacks the store routine OV51" + needs},
        {"header only", {}, "it holds none of the store routines" + needs},
        {"other routines only", namedRoutines({"ZA", "ov51"}), "it holds none of the store routines" + needs},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        try {
            requireStoreRoutines("/x/OV.ALL.mmo", r.routines);
            FAIL() << "accepted";
        } catch (const RoutineFileError& e) {
            EXPECT_EQ(std::string(e.what()), "Routine file \"/x/OV.ALL.mmo\": " + r.fault + ". Nothing was installed; the database is unchanged.");
        }
    }
    EXPECT_FALSE(holdsStoreRoutine(namedRoutines({"ZA", "ov51"})));
}

// The connect-time test: each routine in order, stopping at the first absent one, then the
// version read as a number.
TEST(ServerStoreRoutines, ConnectTimeTest)
{
    // absent names the routine whose probe answers "0". requests is how many expressions the check
    // sends: 8 routine probes plus the version read gives 9, while a missing routine stops the
    // check at its own position.
    const struct {
        const char* name;
        std::string absent;   // the routine whose test answers "0"
        std::string version;  // the version reply
        StoreTest::Result result;
        std::size_t requests;
        std::string described;
    } rows[] = {
        {"current", "", "5.1", StoreTest::Result::Current, 9, "the store routines are in place, version 5.1"},
        {"newer with text", "", " 5.20 beta", StoreTest::Result::Current, 9, "the store routines are in place, version  5.20 beta"},
        {"older", "", "5.05", StoreTest::Result::Outdated, 9, "the store reports version 5.05, not 5.1 or later"},
        {"no number", "", "", StoreTest::Result::Outdated, 9, "the store reports version , not 5.1 or later"},
        {"first missing", "OV51", "5.1", StoreTest::Result::Absent, 1, "the store routine OV51 is missing"},
        {"fourth missing", "OV5MD", "5.1", StoreTest::Result::Absent, 4, "the store routine OV5MD is missing"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> sent;
        // The fake evaluator records every expression it is sent. It returns the row's version
        // text for the version request, and "0" or "1" for each routine probe.
        const StoreTest t = testStore([&](const std::string& e) {
            sent.push_back(e);
            if (e == kStoreVersionRequest) return r.version;
            return std::string(e == storeRoutineRequest(r.absent) ? "0" : "1");
        });
        // Tracing "fourth missing": the probes for OV51, OV52 and OV5AF answer "1" and OV5MD
        // answers "0". That gives 4 requests, no version read, and the result Absent.
        EXPECT_EQ(t.result, r.result);
        EXPECT_EQ(t.describe(), r.described);
        ASSERT_EQ(sent.size(), r.requests);
        // Every run starts by probing OV51, even when it is the routine that is missing.
        EXPECT_EQ(sent[0], "''$d(^rOBJ(\"OV51\"))");
        if (r.requests == 9) {
            // When all eight probes pass, the ninth request is the version call. " 5.20 beta"
            // counts as 5.2, which is at least 5.1, while an empty reply counts as 0 and so is
            // Outdated.
            EXPECT_EQ(sent[8], "$$GetR9ServerVersion^OV51()");
        }
    }
    // storeVersionNumber skips leading whitespace, takes one sign, then reads the number and stops
    // at the first other character. So "\t+5.1x" gives 5.1, and "+-6" gives 0 because the second
    // sign ends the number.
    EXPECT_DOUBLE_EQ(storeVersionNumber("\t+5.1x"), 5.1);
    EXPECT_DOUBLE_EQ(storeVersionNumber("-6"), -6);
    EXPECT_DOUBLE_EQ(storeVersionNumber("+-6"), 0);
}

TEST(ServerIni, SectionsKeysAndComments)
{
    // CRLF and LF line endings mix freely, and lines starting with ";" or "#" are comments.
    // Section and key names match regardless of case, and spaces around "=" are trimmed, so "Port
    // = 6000" gives "6000".
    IniFile ini = IniFile::parse("; comment\r\n[Server]\r\nPort = 6000\r\n# x\n[login]\nGUI=$$Check^%LOGIN(%username,%password)\nEmpty=\n");
    EXPECT_EQ(ini.get("server", "PORT"), "6000");
    EXPECT_EQ(ini.get("Login", "GUI"), "$$Check^%LOGIN(%username,%password)");
    // "Empty=" gives an empty string, while a key that is absent gives nullopt. A key is found
    // only in its own section.
    EXPECT_EQ(ini.get("Login", "Empty"), "");
    EXPECT_FALSE(ini.get("Login", "Missing").has_value());
    EXPECT_FALSE(ini.get("Server", "GUI").has_value());
}

TEST(ServerIni, BadLinesNamed)
{
    // A line in a section that is not a header and has no "=" is refused.
    EXPECT_THROW(IniFile::parse("[Server]\nPort 5000\n"), std::runtime_error);
    try {
        IniFile::parse("[Server\n");
    } catch (const std::runtime_error& e) {
        // Lines are counted from 1, and the message names the line and the fault.
        EXPECT_EQ(std::string(e.what()), "line 1: section header without ']'");
    }
}

class ServerDataDir : public ::testing::Test {
protected:
    // The folder name carries the process id, and remove_all clears anything left by an earlier
    // run. The db subfolder exists, so the checks depend only on kestrum.ini.
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() / ("kestrum_core_" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir / "db");
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    // Each ofstream truncates the file, so every write replaces the previous ini completely.
    void writeIni(const std::string& text) { std::ofstream(m_dir / "kestrum.ini") << text; }
    std::filesystem::path m_dir;
};

TEST_F(ServerDataDir, DefaultIniGivesDefaultSettings)
{
    // The default ini gives port 5000, job port 5001, a loopback bind and redirect on. Settings it
    // leaves out must equal a default-constructed ServerSettings.
    writeIni(defaultIniText(false));
    checkDataDir(m_dir);
    ServerSettings s = loadServerSettings(m_dir);
    EXPECT_EQ(s.port, 5000);
    EXPECT_EQ(s.jobPort, 5001);
    EXPECT_EQ(s.bind, "127.0.0.1");
    EXPECT_TRUE(s.redirect);
    const ServerSettings defaults;
    EXPECT_EQ(s.maxConnections, defaults.maxConnections);
    EXPECT_EQ(s.transactionSeconds, 10);
    EXPECT_EQ(s.failedLogons, defaults.failedLogons);
    EXPECT_EQ(s.sessionMemoryMB, defaults.sessionMemoryMB);
    // The default database size is 64 GiB, that is 64 << 30 = 68,719,476,736 bytes.
    EXPECT_EQ(s.databaseSize, std::size_t(64) << 30);
    EXPECT_EQ(IniFile::parse(defaultIniText(false)).get("Login", "GUI"), "");
    // The login flag passed to defaultIniText decides whether the [Login] GUI check expression is
    // filled in.
    EXPECT_EQ(IniFile::parse(defaultIniText(true)).get("Login", "GUI"), "$$Check^%LOGIN(%username,%password)");
}

TEST_F(ServerDataDir, BadValuesAreClearErrors)
{
    // Each message names the file, the section, key=value as written, and the allowed range.
    struct Row {
        const char* ini;
        const char* error;
    } rows[] = {
        {"[Server]\nPort=http\n", "kestrum.ini: [Server] Port=http is not a port number (0 to 65535)"},
        {"[Server]\nJobPort=70000\n", "kestrum.ini: [Server] JobPort=70000 is not a port number (0 to 65535)"},
        {"[Server]\nRedirect=yes\n", "kestrum.ini: [Server] Redirect=yes must be 0 or 1"},
        {"[Limits]\nTransactionSeconds=0\n", "kestrum.ini: [Limits] TransactionSeconds=0 must be a whole number from 1 to 86400"},
        {"[Login]\nFailedLogons=many\n", "kestrum.ini: [Login] FailedLogons=many must be a whole number from 1 to 1000000"},
        {"[Server]\nDatabaseSize=big\n",
         "kestrum.ini: [Server] DatabaseSize=big is not a size (bytes, or a number with K, M, G or T; at least 64K)"},
        {"[Server]\nDatabaseSize=1MB\n",
         "kestrum.ini: [Server] DatabaseSize=1MB is not a size (bytes, or a number with K, M, G or T; at least 64K)"},
        {"[Server]\nDatabaseSize=4096\n",
         "kestrum.ini: [Server] DatabaseSize=4096 is not a size (bytes, or a number with K, M, G or T; at least 64K)"},
        {"[Server]\nDatabaseSize=99999999999T\n",
         "kestrum.ini: [Server] DatabaseSize=99999999999T is not a size (bytes, or a number with K, M, G or T; at least 64K)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ini);
        writeIni(row.ini);
        try {
            loadServerSettings(m_dir);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), row.error);
        }
    }
}

TEST_F(ServerDataDir, DatabaseSizeTakesBinaryUnits)
{
    // Units are binary and case-insensitive: "512k" is 512 × 1024 = 524,288 bytes, and a bare
    // number is taken as bytes.
    for (auto [text, bytes] : {std::pair<const char*, std::size_t>{"1048576", 1 << 20}, {"512k", 512 << 10},
                               {"1M", 1 << 20}, {"3G", std::size_t(3) << 30}, {"1T", std::size_t(1) << 40}}) {
        SCOPED_TRACE(text);
        writeIni(std::string("[Server]\nDatabaseSize=") + text + "\n");
        EXPECT_EQ(loadServerSettings(m_dir).databaseSize, bytes);
    }
}

TEST_F(ServerDataDir, MissingOrForeignDirectory)
{
    // The folder is refused when it does not exist and when it has no kestrum.ini. Once the
    // default ini is written, it is accepted.
    EXPECT_THROW(checkDataDir(m_dir / "nope"), std::runtime_error);
    EXPECT_THROW(checkDataDir(m_dir), std::runtime_error);  // no kestrum.ini yet
    writeIni(defaultIniText(false));
    EXPECT_NO_THROW(checkDataDir(m_dir));
}

TEST(ServerBaseName, OnlyPlainNames)
{
    EXPECT_TRUE(isBaseName("kestrum.ini"));
    // The empty name, "." and "..", and anything holding either kind of slash, are all refused, so
    // a name cannot leave the data folder.
    for (const char* bad : {"", ".", "..", "../kestrum.ini", "/etc/passwd", "a/b", "a\\b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isBaseName(bad));
    }
}

TEST(ServerPasswords, Argon2idHashVerifies)
{
    // initCrypto runs before any hashing. The hash is in the "$argon2id$" text form and never
    // holds the password.
    initCrypto();
    std::string hash = hashPassword("s3cret\"pw");
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(hash.find("s3cret"), std::string::npos);
    EXPECT_TRUE(verifyPassword(hash, "s3cret\"pw"));
    EXPECT_FALSE(verifyPassword(hash, "s3cret"));
    // An empty or malformed hash makes verifyPassword return false instead of throwing.
    EXPECT_FALSE(verifyPassword("", ""));
    EXPECT_FALSE(verifyPassword("not a hash", "x"));
    // Two hashes of the same password differ because each one gets its own random salt.
    EXPECT_NE(hashPassword("same"), hashPassword("same"));  // salted
}

TEST(ServerKeys, RandomHexWithoutColons)
{
    initCrypto();
    // A key is 32 lowercase hex characters with no colon, so it fits inside colon-separated
    // headers such as MR:bfl:{job}:{key}.
    std::string a = randomKey(), b = randomKey();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
