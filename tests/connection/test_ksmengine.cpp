// TKsmConnect with ConnectType cntPellisar over the real libpellisar.so: activation and its
// failures (missing library, missing export, one engine per process), the requests, output
// through OnGroupRead and OnTerminalOutput, handlers that throw or deactivate, and BLOBs kept
// in the embedded engine.
#include "connection/ksmconnect.h"
#include "connection/pellisarbinding.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace {

// Makes a fresh directory under the system temp directory. mkdtemp rewrites the XXXXXX in the
// buffer it is given, so the pattern is kept in a mutable std::string. The destructor uses the
// error_code overload of remove_all, so a failed removal never throws out of the destructor.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ksmengine-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// 256 << 20 is 268435456 bytes. engineOn passes it to SetPellisarDatabaseSize.
constexpr std::uint64_t kDatabaseSize = std::uint64_t(256) << 20;

// Runs f and returns the what() text of any std::exception it throws, or "(no error)" when f
// returns. A missing throw then shows up as a text mismatch in EXPECT_EQ. Exceptions not derived
// from std::exception pass straight through.
template <class F>
std::string errorText(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

#ifdef PELLISAR_LIBRARY
#define NEED_ENGINE()
#else
// When the build gives no PELLISAR_LIBRARY, tests that need the engine skip. The macro then
// becomes an empty string so the default argument of engineOn still compiles for the failure test,
// which runs either way.
#define NEED_ENGINE() GTEST_SKIP() << "libpellisar.so is not built"
#define PELLISAR_LIBRARY ""
#endif

// A component set up for the embedded engine on a data directory of its own.
void engineOn(TKsmConnect& k, const TempDir& dir, const std::string& library = PELLISAR_LIBRARY) {
  // Components set up on the same TempDir share its data subdirectory. That is how a global
  // written by one engine is read back by another in the activation test.
  k.SetConnectType(cntPellisar);
  k.SetPellisarLibrary(library);
  k.SetPellisarDataDirectory((dir.path / "data").string());
  k.SetPellisarDatabaseSize(kDatabaseSize);
}

} // namespace

// Only one component per process can hold the engine. The second one's activation fails and leaves
// it inactive until the first closes; after that, each can take the engine in turn.
TEST(KsmEngine, ActivationOnePerProcessAndClosing) {
  NEED_ENGINE();
  TempDir dir;
  TKsmConnect first, second;
  EXPECT_EQ(first.PellisarLibrary(), "libpellisar.so");
  engineOn(first, dir);
  engineOn(second, dir);
  int connectEvents = 0;
  first.OnBeginConnect = [&](TKsmConnect*) { ++connectEvents; };
  first.OnEndConnect = [&](TKsmConnect*, bool) { ++connectEvents; };

  first.SetActive(true);
  ASSERT_TRUE(first.Active());
  EXPECT_EQ(connectEvents, 0) << "no connect events in this mode";
  // Activation creates db/USER inside the data directory.
  EXPECT_TRUE(fs::is_directory(dir.path / "data" / "db" / "USER"));
  // While active the connect type is fixed: changing it throws and cntPellisar stays.
  EXPECT_EQ(errorText([&] { first.SetConnectType(cntKestrum); }), "Can't change property.");
  EXPECT_EQ(first.ConnectType(), cntPellisar);
  // The second component reads ^P back later, through the shared data directory.
  first.Execute("s ^P=\"kept\"");

  EXPECT_EQ(errorText([&] { second.SetActive(true); }),
            "CreatePellisarVM: Pellisar virtual machine already been created");
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(errorText([&] { second.Read("1"); }), "Connect does not exist.");

  first.SetActive(false);
  EXPECT_FALSE(first.Active());
  EXPECT_EQ(errorText([&] { first.Read("1"); }), "Connect does not exist.");
  second.SetActive(true);
  ASSERT_TRUE(second.Active());
  EXPECT_EQ(second.Read("^P"), "kept");
  second.SetActive(false);
  first.SetActive(true);
  EXPECT_EQ(first.Read("^P"), "kept") << "an engine again after the other one closed";
}

// Runs without NEED_ENGINE because the missing-library row needs no built engine. The
// missing-export row is added only when the build defines PELLISAR_NOFREE as a library path that
// lacks FreePellisarVM.
TEST(KsmEngine, ActivationFailuresLeaveTheComponentInactive) {
  TempDir dir;
  struct Row {
    const char* name;
    std::string library;
    std::string message;
  };
  std::vector<Row> rows = {{"missing library", "libpellisar_absent.so", "Failed to load libpellisar_absent.so."}};
#ifdef PELLISAR_NOFREE
  rows.push_back({"missing export", PELLISAR_NOFREE, "Function FreePellisarVM not found"});
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TKsmConnect k;
    engineOn(k, dir, row.library);
    EXPECT_EQ(errorText([&] { k.SetActive(true); }), row.message);
    EXPECT_FALSE(k.Active());
    EXPECT_EQ(errorText([&] { k.Execute("s a=1"); }), "Connect does not exist.");
  }
}

TEST(KsmEngine, RequestsRunInTheEngine) {
  NEED_ENGINE();
  TempDir dir;
  TKsmConnect k;
  engineOn(k, dir);
  k.SetActive(true);
  ASSERT_TRUE(k.Active());

  // Seven bytes holding a quote, CR, LF and a NUL. The NUL and "z" are appended separately because
  // a char* literal would end the string at the NUL.
  const std::string odd = std::string("a\"b\r\n", 5) + std::string(1, '\0') + "z";
  k.Write("^T(\"k\")", odd);
  EXPECT_EQ(k.Read("^T(\"k\")"), odd);
  EXPECT_EQ(k.Read("$D(^T(\"k\"))"), "1");
  k.Kill("^T");
  EXPECT_EQ(k.Read("$D(^T)"), "0");
  k.Write("loc", "5");
  // Locals live on between requests: loc goes from 5 to 10 through Execute, then to 11 through
  // ExecuteTerminal.
  EXPECT_EQ(k.Execute("s loc=loc*2"), "");
  EXPECT_EQ(k.ExecuteTerminal("s loc=loc+1"), "");
  EXPECT_EQ(k.Read("loc"), "11");
  EXPECT_EQ(k.Read("$J(\"\",50000)"), std::string(50000, ' '));
  EXPECT_EQ(k.Read("1/3"), ".333333333333333333");

  // An M error comes back with its text; the job keeps its locals.
  EXPECT_EQ(errorText([&] { k.Read("nosuch"); }), "<UNDEFINED> *nosuch");
  EXPECT_EQ(k.Read("loc"), "11");
  // The fl request exists only on a server.
  EXPECT_EQ(errorText([&] { k.GroupRead("x"); }), "Invalid command type.");
}

TEST(KsmEngine, OutputReachesOnGroupReadAndOnTerminalOutput) {
  NEED_ENGINE();
  TempDir dir;
  TKsmConnect k;
  engineOn(k, dir);
  k.SetActive(true);
  // Two values go out through wo^%srv, then terminal output follows. w *7 writes byte 7, ! writes
  // CR LF and $C(9,9) writes two tabs, which gives the terminal text the rows expect.
  const std::string command = "d wo^%srv(\"row1\"),wo^%srv(\"row2\") w *7,!,$C(9,9)";
  struct Row {
    const char* name;
    bool groupHandler, terminalHandler;
    std::vector<std::string> group;
    std::string terminal;
  };
  const Row rows[] = {
      {"both handlers", true, true, {"row1", "row2"}, "\x07\r\n\t\t"},
      {"terminal only: values go there too", false, true, {}, "row1row2\x07\r\n\t\t"},
      {"group only", true, false, {"row1", "row2"}, ""},
      {"none", false, false, {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> group;
    std::string terminal;
    // Both handlers are cleared first so that a lambda from an earlier row does not linger.
    k.OnGroupRead = nullptr;
    k.OnTerminalOutput = nullptr;
    if (row.groupHandler)
      k.OnGroupRead = [&](TKsmConnect* s, const std::string& v, bool& cont) {
        EXPECT_EQ(s, &k);
        group.push_back(v);
        cont = false; // the engine is not stopped by it
      };
    if (row.terminalHandler) k.OnTerminalOutput = [&](TKsmConnect*, const std::string& v) { terminal += v; };
    EXPECT_EQ(k.Execute(command), "");
    EXPECT_EQ(group, row.group);
    EXPECT_EQ(terminal, row.terminal);
  }
}

TEST(KsmEngine, HandlersThatThrowOrClose) {
  NEED_ENGINE();
  TempDir dir;
  TKsmConnect k;
  engineOn(k, dir);
  k.SetActive(true);

  // A handler's exception stops the M code and comes back from the request.
  k.OnGroupRead = [](TKsmConnect*, const std::string&, bool&) { throw std::runtime_error("handler failed"); };
  EXPECT_EQ(errorText([&] { k.Execute("d wo^%srv(\"a\") s ^after=1"); }), "handler failed");
  k.OnGroupRead = nullptr;
  EXPECT_EQ(k.Read("$D(^after)"), "0");

  // Closing from a handler takes effect when the request returns; opening again works.
  k.OnGroupRead = [](TKsmConnect* s, const std::string&, bool&) { s->SetActive(false); };
  k.Execute("d wo^%srv(\"bye\") s ^ran=1");
  EXPECT_FALSE(k.Active());
  EXPECT_EQ(errorText([&] { k.Read("1"); }), "Connect does not exist.");
  k.OnGroupRead = nullptr;
  k.SetActive(true);
  ASSERT_TRUE(k.Active());
  // ^ran reads 1, so the rest of the command after the closing handler still ran.
  EXPECT_EQ(k.Read("^ran"), "1");
}

TEST(KsmEngine, BlobsInTheEmbeddedEngine) {
  NEED_ENGINE();
  TempDir dir;
  TKsmConnect k;
  engineOn(k, dir);
  k.SetActive(true);
  // The fixed seed 11 makes the 4097 bytes repeatable. Their first four are then set to NUL, CR,
  // LF and a quote.
  std::mt19937 gen(11);
  std::string bytes(4097, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  bytes.replace(0, 4, std::string("\0\r\n\"", 4));

  // CreateBLOB returns a positive id, and the write, read and delete calls each return that same
  // id.
  int id = k.CreateBLOB("embedded");
  ASSERT_GT(id, 0);
  QBuffer in;
  in.setData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  in.open(QIODevice::ReadOnly);
  EXPECT_EQ(k.WriteBLOB(id, &in), id);
  EXPECT_EQ(k.Read("$p(^BLOB(" + std::to_string(id) + "),\"~\",2)"), "3");
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  EXPECT_EQ(k.ReadBLOB(id, &out), id);
  EXPECT_EQ(std::string(out.data().constData(), static_cast<size_t>(out.data().size())), bytes);
  EXPECT_EQ(k.DeleteBLOB(id), id);
  EXPECT_EQ(k.Read("$D(^BLOB(" + std::to_string(id) + "))"), "0");
}
