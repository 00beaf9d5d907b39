// Tests of the routine file OV.ALL.mmo written at build time: read back with a reader that
// follows the installers' record rules, compared with the M sources, and the packer's refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Paths come from the test environment, or from the build when ctest does not pass it.
std::string envPath(const char* name)
{
    // The variable wins when it is set and not empty. Otherwise the three known names fall back to
    // their build defaults, and any other name gives the empty path.
    if (const char* value = std::getenv(name); value && *value)
        return value;
    const std::string n = name;
    if (n == "OV_ROUTINES_DIR")
        return OV_DEFAULT_ROUTINES_DIR;
    if (n == "OV_SOURCE_DIR")
        return OV_DEFAULT_SOURCE_DIR;
    if (n == "OV_BIN_DIR")
        return OV_DEFAULT_BIN_DIR;
    return "";
}

// A missing or unreadable file reads as the empty string, which the callers treat as absent.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One record as the installers read it: a 2-byte little-endian length (0 when two bytes
// cannot be read), then that many bytes; a short read gives the empty text.
struct RecordReader {
    // Holds a reference, so the reader must not outlive the string it reads.
    const std::string& bytes;
    std::size_t at = 0;
    bool shortRead = false;

    std::string next()
    {
        // Fewer than two bytes left counts as a clean end: the empty text comes back and shortRead
        // stays false.
        if (at + 2 > bytes.size()) {
            at = bytes.size();
            return {};
        }
        // The length is little-endian: bytes 0x05 0x01 give 5 + 1*256 = 261.
        const std::size_t n = static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
        at += 2;
        // A length running past the end sets shortRead and jumps to the end, so every later call
        // answers empty too.
        if (at + n > bytes.size()) {
            shortRead = true;
            at = bytes.size();
            return {};
        }
        std::string record = bytes.substr(at, n);
        at += n;
        return record;
    }
};

// The order in which the installers expect the routines in the file.
const std::vector<std::string> kStoreRoutines = {"OV51", "OV52", "OV5AF", "OV5MD", "OV5SQ", "OV5UR", "OV5AR", "OV5TAB"};

TEST(RoutineFile, HoldsTheEightRoutinesInInstallerOrderAsTheirSources)
{
    const std::filesystem::path file = std::filesystem::path(envPath("OV_ROUTINES_DIR")) / "OV.ALL.mmo";
    const std::string bytes = readFile(file);
    ASSERT_FALSE(bytes.empty()) << file;

    RecordReader reader{bytes};
    // The first record is the header text the packer was given.
    EXPECT_EQ(reader.next(), "Orvanta 5.1");
    for (const std::string& name : kStoreRoutines) {
        SCOPED_TRACE(name);
        const std::string recordName = reader.next();
        EXPECT_EQ(recordName, name);
        const std::string code = reader.next();
        // One record holds at most 32768 bytes of code.
        EXPECT_LE(code.size(), 32768u);
        const std::string source =
            readFile(std::filesystem::path(envPath("OV_SOURCE_DIR")) / "routines" / (name + ".m"));
        EXPECT_EQ(code, source);
        // rfind with start 0 checks for a prefix: the source must begin with its own name followed
        // by a space.
        EXPECT_EQ(code.rfind(name + " ", 0), 0u) << "the first line names the routine";
    }
    // After the routines comes an empty text from a zero-length record. The next two checks tell
    // it apart from a truncated file.
    EXPECT_EQ(reader.next(), "") << "a zero-length record ends the routines";
    EXPECT_FALSE(reader.shortRead);
    EXPECT_EQ(reader.at, bytes.size()) << "nothing follows the end record";
}

struct PackCase {
    const char* name;
    std::string fileName;
    std::string content;
};

class PackerRefuses : public testing::TestWithParam<PackCase> {};

TEST_P(PackerRefuses, FailsAndWritesNothing)
{
    const PackCase& c = GetParam();
    // Each case gets its own directory, so a file left by one case cannot satisfy another.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("mmopack_" + std::string(c.name));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path source = dir / c.fileName;
    std::ofstream(source, std::ios::binary) << c.content;
    const std::filesystem::path output = dir / "OV.ALL.mmo";
    // The packer takes the output file, the header text and the sources. Each is single-quoted for
    // the shell, and stderr is dropped.
    const std::string command = "'" + (std::filesystem::path(envPath("OV_BIN_DIR")) / "mmopack").string() + "' '" +
                                output.string() + "' 'Orvanta 5.1' '" + source.string() + "' 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0);
    // A refusal must also leave no output file behind, partial or whole.
    EXPECT_FALSE(std::filesystem::exists(output));
    std::filesystem::remove_all(dir);
}

// The oversize source is 14 + 32768 + 1 = 32783 bytes. firstline names XYZ inside ABC.m. badname
// uses a hyphen.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PackerRefuses,
    testing::Values(PackCase{"oversize", "BIG.m", "BIG ; too big\n" + std::string(32768, ';') + "\n"},
                    PackCase{"firstline", "ABC.m", "XYZ ; names another routine\n q\n"},
                    PackCase{"badname", "A-B.m", "A-B ; not a routine name\n q\n"}),
    [](const testing::TestParamInfo<PackCase>& info) { return std::string(info.param.name); });

TEST(RoutineFile, PackerAcceptsARecordOfExactly32768Bytes)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "mmopack_exact";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string code = "EXACT ; fills one record\n";
    // The first line is 25 bytes, so 32742 semicolons and a newline bring the code to exactly
    // 32768 bytes.
    code += std::string(32768 - code.size() - 1, ';') + "\n";
    ASSERT_EQ(code.size(), 32768u);
    std::ofstream(dir / "EXACT.m", std::ios::binary) << code;
    const std::filesystem::path output = dir / "OV.ALL.mmo";
    const std::string command = "'" + (std::filesystem::path(envPath("OV_BIN_DIR")) / "mmopack").string() + "' '" +
                                output.string() + "' 'H' '" + (dir / "EXACT.m").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string bytes = readFile(output);
    RecordReader reader{bytes};
    EXPECT_EQ(reader.next(), "H");
    EXPECT_EQ(reader.next(), "EXACT");
    // A record at the limit comes back byte for byte, with a zero-length record after it.
    EXPECT_EQ(reader.next(), code);
    EXPECT_EQ(reader.next(), "");
    EXPECT_EQ(reader.at, bytes.size());
    std::filesystem::remove_all(dir);
}

}  // namespace
