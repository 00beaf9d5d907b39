// BLOB transfer of TKsmConnect: the M expression built for block bytes, and against a real
// kestrumd the round trip of streams of every size and byte value, what the stream holds and
// where it stands afterwards, OnBlobRead / OnBlobWrite, delete, failures that still release the
// lock, and a BLOB locked by another session.
#include "connection/ksmconnect.h"
#include "connection/mbytes.h"

#include "conn_server.h"

#include <QBuffer>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace connserver;

namespace {

std::string allBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

// "n" bytes of every value, in an order that puts control bytes and quotes at block edges.
std::string mixedBytes(size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

QByteArray qbytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }
std::string sbytes(const QByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); }

std::string blockCountOf(TKsmConnect& k, int id) {
  return k.Read("$p(^BLOB(" + std::to_string(id) + "),\"~\",2)");
}

// Whether another session gets the lock on ^BLOB(id) at once (the transfer released it).
bool lockIsFree(TKsmConnect& other, int id) {
  std::string node = "^BLOB(" + std::to_string(id) + ")";
  other.Execute("l +" + node + ":0 s ok=$t l -" + node);
  return other.Read("ok") == "1";
}

} // namespace

TEST(MByteExpression, EveryByteBecomesSafeMSource) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string expression;
  };
  const Row rows[] = {
      {"empty", "", "\"\""},
      {"plain", "abc", "\"abc\""},
      {"quotes doubled", "a\"b\"\"", "\"a\"\"b\"\"\"\"\""},
      {"CR LF inside", "a\r\nb", "\"a\"_$C(13,10)_\"b\""},
      {"NUL alone", std::string(1, '\0'), "$C(0)"},
      {"DEL", "x\x7f", "\"x\"_$C(127)"},
      {"high bytes stay", "\xe9\xff", "\"\xe9\xff\""},
      {"long control run split", std::string(65, '\x01'),
       "$C(" + [] {
         std::string s = "1";
         for (int i = 1; i < 64; ++i) s += ",1";
         return s;
       }() + ")_$C(1)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MByteExpression(row.bytes), row.expression);
  }
}

TEST(KsmBlob, StreamsOfEverySizeAndByteValueRoundTrip) {
  for (bool redirect : {true, false}) {
    SCOPED_TRACE(redirect ? "redirect (job id)" : "direct (no job id)");
    if (serverBinary().empty()) GTEST_SKIP() << "kestrumd is not built";
    Server s(redirect);
    ASSERT_TRUE(s.ok()) << s.log();
    TKsmConnect k;
    openOn(k, s);
    ASSERT_TRUE(k.Active());
    std::vector<std::string> groupReads;
    k.OnGroupRead = [&](TKsmConnect*, const std::string& v, bool&) { groupReads.push_back(v); };
    struct Row {
      const char* name;
      std::string bytes;
      const char* blocks;   // the header's block count after the write
      std::vector<int> lengths; // of each stored block
    };
    const Row rows[] = {
        {"0 bytes", "", "0", {}},
        {"1 byte", "\"", "1", {1}},
        {"2,048 bytes", mixedBytes(2048), "1", {2048}},
        {"4,097 bytes", mixedBytes(4097), "3", {2048, 2048, 1}},
        {"every byte value", allBytes(), "1", {256}},
        {"NUL CR LF quotes", std::string("\0\r\n\"\"\r\0", 7), "1", {7}},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      int id = k.CreateBLOB(row.name);
      ASSERT_GT(id, 0);
      QBuffer in;
      in.setData(qbytes(row.bytes));
      in.open(QIODevice::ReadOnly);
      in.seek(in.size());
      EXPECT_EQ(k.WriteBLOB(id, &in), id);
      EXPECT_EQ(in.pos(), 0);
      EXPECT_EQ(blockCountOf(k, id), row.blocks);
      for (size_t b = 0; b < row.lengths.size(); ++b)
        EXPECT_EQ(k.Read("$l(^BLOB(" + std::to_string(id) + "," + std::to_string(b + 1) + "))"),
                  std::to_string(row.lengths[b]));

      QBuffer out;
      out.open(QIODevice::ReadWrite);
      EXPECT_EQ(k.ReadUncompressedBLOB(id, &out), id);
      EXPECT_EQ(out.pos(), 0);
      EXPECT_EQ(sbytes(out.data()), row.bytes);
    }
    EXPECT_TRUE(groupReads.empty()) << "transfers pass nothing to OnGroupRead";
    std::string lockVar = "LockResult(\"" + (k.JobId().empty() ? std::string("0") : k.JobId()) + "\")";
    EXPECT_EQ(k.Read("$d(" + lockVar + ")"), "0") << "the lock variable is killed";
  }
}

TEST(KsmBlob, NamesHeadersAndWhatTheStreamHolds) {
  Server s(true);
  NEED_SERVER(s);
  TKsmConnect k, other;
  openOn(k, s);
  openOn(other, s);

  int id = k.CreateBLOB("a\"b~c");
  ASSERT_GT(id, 0);
  EXPECT_EQ(k.Read("^BLOB(" + std::to_string(id) + ")"), "a\"b_c~0") << "the name is one M string";
  EXPECT_EQ(k.CreateBLOB("x"), id + 1);

  QBuffer in;
  in.setData("short");
  in.open(QIODevice::ReadOnly);
  ASSERT_EQ(k.WriteBLOB(id, &in), id);

  // A longer buffer and a longer file are cut to the BLOB's bytes.
  QBuffer buffer;
  buffer.setData(QByteArray(5000, 'x'));
  buffer.open(QIODevice::ReadWrite);
  EXPECT_EQ(k.ReadBLOB(id, &buffer), id);
  EXPECT_EQ(buffer.data(), "short");
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  file.write(QByteArray(5000, 'y'));
  EXPECT_EQ(k.ReadBLOB(id, &file), id);
  EXPECT_EQ(file.size(), 5);
  EXPECT_EQ(file.pos(), 0);
  EXPECT_EQ(file.readAll(), "short");

  // A header without block count reads nothing and leaves the stream as it was, at 0.
  k.Execute("s ^BLOB(" + std::to_string(id) + ")=\"only a name\"");
  QBuffer kept;
  kept.setData("kept");
  kept.open(QIODevice::ReadWrite);
  kept.seek(2);
  EXPECT_EQ(k.ReadBLOB(id, &kept), id);
  EXPECT_EQ(kept.data(), "kept");
  EXPECT_EQ(kept.pos(), 0);

  // A BLOB that does not exist is the server's error, and the lock is released all the same.
  QBuffer none;
  none.open(QIODevice::ReadWrite);
  try {
    k.ReadBLOB(999, &none);
    ADD_FAILURE() << "no error";
  } catch (const EMConnectError& e) {
    EXPECT_NE(std::string(e.what()).find("<UNDEFINED>"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(lockIsFree(other, 999));
  EXPECT_TRUE(lockIsFree(other, id));
}

TEST(KsmBlob, EventsAndDelete) {
  Server s(true);
  NEED_SERVER(s);
  TKsmConnect k;
  openOn(k, s);
  int id = k.CreateBLOB("e");

  // OnBlobWrite sees the stream at 0 and may replace it: the replacement is stored.
  QBuffer given, replacement;
  given.setData("given");
  given.open(QIODevice::ReadOnly);
  given.seek(3);
  replacement.setData("from the handler");
  replacement.open(QIODevice::ReadOnly);
  qint64 posSeen = -1;
  k.OnBlobWrite = [&](TKsmConnect*, QIODevice*& stream) {
    posSeen = stream->pos();
    stream = &replacement;
  };
  EXPECT_EQ(k.WriteBLOB(id, &given), id);
  EXPECT_EQ(posSeen, 0);
  EXPECT_EQ(k.Read("^BLOB(" + std::to_string(id) + ",1)"), "from the handler");
  k.OnBlobWrite = nullptr;

  // OnBlobRead sees the whole BLOB from position 0.
  std::string readSeen;
  k.OnBlobRead = [&](TKsmConnect*, QIODevice*& stream) {
    EXPECT_EQ(stream->pos(), 0);
    readSeen = sbytes(stream->readAll());
  };
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  EXPECT_EQ(k.ReadBLOB(id, &out), id);
  EXPECT_EQ(readSeen, "from the handler");
  EXPECT_EQ(out.pos(), 0);

  EXPECT_EQ(k.DeleteBLOB(id), id);
  EXPECT_EQ(k.Read("$d(^BLOB(" + std::to_string(id) + "))"), "0");

  // Streams that cannot serve, and an inactive component.
  QBuffer closed;
  EXPECT_THROW(k.WriteBLOB(id, &closed), std::invalid_argument);
  EXPECT_THROW(k.ReadBLOB(id, nullptr), std::invalid_argument);
  k.SetActive(false);
  out.open(QIODevice::ReadWrite);
  try {
    k.ReadBLOB(id, &out);
    ADD_FAILURE() << "no error";
  } catch (const EMConnectError& e) {
    EXPECT_STREQ(e.what(), "Connect does not exist.");
  }
}

TEST(KsmBlob, BlobLockedByAnotherSessionAnswersMinusOne) {
  Server s(true);
  NEED_SERVER(s);
  TKsmConnect owner;
  openOn(owner, s);
  int id = owner.CreateBLOB("locked");
  QBuffer original;
  original.setData("original");
  original.open(QIODevice::ReadOnly);
  ASSERT_EQ(owner.WriteBLOB(id, &original), id);
  owner.Execute("l +^BLOB(" + std::to_string(id) + ")");

  // Read, write and delete wait for the lock at the same time, each in its own session; each
  // gives up after the lock time-out and changes nothing.
  int answers[3] = {0, 0, 0};
  std::string readStream, writeHandlerRan;
  std::vector<std::thread> threads;
  for (int op = 0; op < 3; ++op) {
    threads.emplace_back([&, op] {
      TKsmConnect k;
      openOn(k, s);
      QBuffer buffer;
      buffer.setData("untouched");
      buffer.open(QIODevice::ReadWrite);
      k.OnBlobWrite = [&](TKsmConnect*, QIODevice*&) { writeHandlerRan = "ran"; };
      if (op == 0) answers[op] = k.ReadBLOB(id, &buffer);
      if (op == 1) answers[op] = k.WriteBLOB(id, &buffer);
      if (op == 2) answers[op] = k.DeleteBLOB(id);
      if (op == 0) readStream = sbytes(buffer.data());
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(answers[0], -1);
  EXPECT_EQ(answers[1], -1);
  EXPECT_EQ(answers[2], -1);
  EXPECT_EQ(readStream, "untouched");
  EXPECT_EQ(writeHandlerRan, "");
  EXPECT_EQ(owner.Read("^BLOB(" + std::to_string(id) + ",1)"), "original");

  owner.Execute("l -^BLOB(" + std::to_string(id) + ")");
  TKsmConnect late;
  openOn(late, s);
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  EXPECT_EQ(late.ReadBLOB(id, &out), id);
  EXPECT_EQ(out.data(), "original");
}

// ====================================================================== the requests on the wire

namespace {

// A scripted server for one transfer: a direct open, then "<OK>" to every request, except that
// a Read of the lock variable answers "lockAnswer". Each request is recorded as kind + body.
connpeer::Script blobServer(std::vector<std::string>& requests, std::string lockAnswer) {
  return [&requests, lockAnswer](connpeer::Conn& c) {
    c.send(connpeer::B("<OK>:k1\0"));
    for (;;) {
      std::string req = c.readRequest();
      if (req.empty()) return;
      // kind NUL n NUL body (a write: name, then m NUL value)
      size_t second = req.find('\0', 2);
      std::string body = req.substr(second + 1);
      if (req[0] == 'w') body.replace(body.rfind("1"), 2, "=");  // "LockResult(..)1\0" "0"
      requests.push_back(std::string(1, req[0]) + " " + body);
      if (req[0] == 'r')
        c.send("<GO ON>:" + std::to_string(lockAnswer.size()) + std::string(1, '\0') + lockAnswer +
               connpeer::B("<OK>\0"));
      else
        c.send(connpeer::B("<OK>\0"));
    }
  };
}

} // namespace

TEST(KsmBlobWire, RequestsOfAWriteAndOfALockedTransfer) {
  const std::string lockVar = "LockResult(\"0\")"; // a direct open has no job id
  struct Row {
    const char* name;
    std::string lockAnswer;
    std::string bytes;
    std::vector<std::string> blocks; // the expressions of the AddBLOBBlock requests
    int answer;
  };
  const std::string a2048(2048, 'a');
  const Row rows[] = {
      {"empty stream: cleared, no block", "0", "", {}, 5},
      {"4,097 bytes: three blocks",
       "0",
       a2048 + std::string("\r\n") + std::string(2046, 'b') + "\"",
       {"\"" + a2048 + "\"", "$C(13,10)_\"" + std::string(2046, 'b') + "\"", "\"\"\"\""},
       5},
      {"locked: nothing but unlock", "-1", "data", {}, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> requests;
    connpeer::Peer peer({blobServer(requests, row.lockAnswer)});
    TKsmConnect k;
    k.SetHost("127.0.0.1");
    k.SetServerPort(peer.port());
    k.SetActive(true);
    QBuffer in;
    in.setData(qbytes(row.bytes));
    in.open(QIODevice::ReadOnly);
    EXPECT_EQ(k.WriteBLOB(5, &in), row.answer);
    k.SetActive(false);
    peer.join();

    std::vector<std::string> expected = {"w " + lockVar + "=0",
                                         "x l +^BLOB(5):10 e  s " + lockVar + "=-1", "r " + lockVar};
    if (row.answer == 5) {
      expected.push_back("x d ClearBLOB(5,0)");
      for (const std::string& b : row.blocks) expected.push_back("x d AddBLOBBlock(5," + b + ")");
    }
    expected.push_back("k " + lockVar);
    expected.push_back("x l -^BLOB(5)");
    EXPECT_EQ(requests, expected);
    for (const std::string& r : requests)
      for (unsigned char ch : r) ASSERT_GE(ch, 32) << "a control byte in the request " << r;
  }
}
