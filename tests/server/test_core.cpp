// Unit tests of kestrumd's engine-free parts: routine files, ini files and the data directory
// checks, password hashes and keys.
#include "server/datadir.h"
#include "server/routinefile.h"
#include "server/users.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace server;
using namespace std::string_literals;

namespace {

std::string record(const std::string& bytes)
{
    std::string r;
    r += char(bytes.size() & 0xff);
    r += char((bytes.size() >> 8) & 0xff);
    return r + bytes;
}

TEST(ServerRoutineFile, ReadsPairsUntilTheEndMarker)
{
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
    EXPECT_EQ(parseRoutineFile(record("h") + record("A") + record("a\0b"s)).size(), 1u);
    EXPECT_TRUE(parseRoutineFile(record("h")).empty());
}

struct TruncRow {
    const char* name;
    std::string bytes;
    std::string error;
};

class RoutineFileTruncated : public ::testing::TestWithParam<TruncRow> {};

TEST_P(RoutineFileTruncated, Refused)
{
    try {
        parseRoutineFile(GetParam().bytes);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ServerFiles, RoutineFileTruncated,
    ::testing::Values(
        TruncRow{"Empty", "", "empty routine file: no header record"},
        TruncRow{"HalfLengthWord", record("h") + "\x04"s, "truncated routine file: routine name length at offset 3 is cut short"},
        TruncRow{"SourceCutShort", record("h") + record("OV51") + "\x10\x00"s "abc", "truncated routine file: routine source at offset 9 needs 16 bytes, 3 left"},
        TruncRow{"NameWithoutSource", record("h") + record("OV51"), "truncated routine file: routine OV51 has no source record"},
        TruncRow{"BadName", record("h") + record("a\"b") + record("x"), "bad routine name at offset 3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerIni, SectionsKeysAndComments)
{
    IniFile ini = IniFile::parse("; comment\r\n[Server]\r\nPort = 6000\r\n# x\n[login]\nGUI=$$Check^%LOGIN(%username,%password)\nEmpty=\n");
    EXPECT_EQ(ini.get("server", "PORT"), "6000");
    EXPECT_EQ(ini.get("Login", "GUI"), "$$Check^%LOGIN(%username,%password)");
    EXPECT_EQ(ini.get("Login", "Empty"), "");
    EXPECT_FALSE(ini.get("Login", "Missing").has_value());
    EXPECT_FALSE(ini.get("Server", "GUI").has_value());
}

TEST(ServerIni, BadLinesNamed)
{
    EXPECT_THROW(IniFile::parse("[Server]\nPort 5000\n"), std::runtime_error);
    try {
        IniFile::parse("[Server\n");
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "line 1: section header without ']'");
    }
}

class ServerDataDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() / ("kestrum_core_" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir / "db");
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    void writeIni(const std::string& text) { std::ofstream(m_dir / "kestrum.ini") << text; }
    std::filesystem::path m_dir;
};

TEST_F(ServerDataDir, DefaultIniGivesDefaultSettings)
{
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
    EXPECT_EQ(s.databaseSize, std::size_t(64) << 30);
    EXPECT_EQ(IniFile::parse(defaultIniText(false)).get("Login", "GUI"), "");
    EXPECT_EQ(IniFile::parse(defaultIniText(true)).get("Login", "GUI"), "$$Check^%LOGIN(%username,%password)");
}

TEST_F(ServerDataDir, BadValuesAreClearErrors)
{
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
    for (auto [text, bytes] : {std::pair<const char*, std::size_t>{"1048576", 1 << 20}, {"512k", 512 << 10},
                               {"1M", 1 << 20}, {"3G", std::size_t(3) << 30}, {"1T", std::size_t(1) << 40}}) {
        SCOPED_TRACE(text);
        writeIni(std::string("[Server]\nDatabaseSize=") + text + "\n");
        EXPECT_EQ(loadServerSettings(m_dir).databaseSize, bytes);
    }
}

TEST_F(ServerDataDir, MissingOrForeignDirectory)
{
    EXPECT_THROW(checkDataDir(m_dir / "nope"), std::runtime_error);
    EXPECT_THROW(checkDataDir(m_dir), std::runtime_error);  // no kestrum.ini yet
    writeIni(defaultIniText(false));
    EXPECT_NO_THROW(checkDataDir(m_dir));
}

TEST(ServerBaseName, OnlyPlainNames)
{
    EXPECT_TRUE(isBaseName("kestrum.ini"));
    for (const char* bad : {"", ".", "..", "../kestrum.ini", "/etc/passwd", "a/b", "a\\b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isBaseName(bad));
    }
}

TEST(ServerPasswords, Argon2idHashVerifies)
{
    initCrypto();
    std::string hash = hashPassword("s3cret\"pw");
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(hash.find("s3cret"), std::string::npos);
    EXPECT_TRUE(verifyPassword(hash, "s3cret\"pw"));
    EXPECT_FALSE(verifyPassword(hash, "s3cret"));
    EXPECT_FALSE(verifyPassword("", ""));
    EXPECT_FALSE(verifyPassword("not a hash", "x"));
    EXPECT_NE(hashPassword("same"), hashPassword("same"));  // salted
}

TEST(ServerKeys, RandomHexWithoutColons)
{
    initCrypto();
    std::string a = randomKey(), b = randomKey();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
