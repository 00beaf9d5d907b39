// Framing of the Kestrum protocol without sockets: tags and body lengths, cutting messages out of
// the receive buffer as bytes trickle in, terminal output, and the text helpers.
#include "connection/ksmframe.h"

#include <gtest/gtest.h>

using namespace ksm;

namespace {
// Builds a std::string from a literal with its embedded NULs, taking N - 1 bytes so only the
// terminator is dropped. B("a\0b") has 3 bytes where std::string("a\0b") has just 1.
template <size_t N>
std::string B(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// Feeds "bytes" to a reader "step" bytes at a time and collects every message it yields.
std::vector<std::string> feed(FrameReader& r, const std::string& bytes, size_t step) {
  std::vector<std::string> out;
  std::string reply, why;
  for (size_t i = 0; i < bytes.size(); i += step) {
    std::string part = bytes.substr(i, step);
    EXPECT_TRUE(r.Append(part));
    for (;;) {
      FrameResult res = r.TryBuffer(reply, why);
      if (res != FrameResult::Message) {
        EXPECT_EQ(res, FrameResult::NeedMore) << why;
        break;
      }
      out.push_back(reply);
      reply.clear();
    }
  }
  return out;
}
} // namespace

// TagOf takes the first complete <...> anywhere in the header, or "" when none closes. BodyLength
// reads the count after the colon and ignores digits before it, so <GO ON>7:3 gives 3. It gives 0
// with no colon or with trailing junk.
TEST(KsmFrame, TagsAndBodyLengths) {
  struct Row {
    const char* header;
    const char* tag;
    bool counted;
    size_t n;
  };
  const Row rows[] = {
      {"<OK>", "<OK>", false, 0},
      {"<GO ON>:12", "<GO ON>", true, 12},
      {"<GO ON>7:3", "<GO ON>", true, 3},
      {"<CALLBACK>7:3", "<CALLBACK>", true, 3},
      {"<ONMSGCALLBACK>3:10", "<ONMSGCALLBACK>", true, 10},
      {"xx<OK>", "<OK>", false, 0},
      {"<GO ON>", "<GO ON>", true, 0},
      {"<GO ON>:1x", "<GO ON>", true, 0},
      {"<UNDEFINED>GetData+12^OV51 *idtable", "<UNDEFINED>", false, 0},
      {"no tag", "", false, 0},
      {"<open", "", false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.header);
    EXPECT_EQ(TagOf(r.header), r.tag);
    EXPECT_EQ(IsCountedTag(TagOf(r.header)), r.counted);
    if (r.counted) {
      EXPECT_EQ(BodyLength(r.header), r.n);
    }
  }
}

// A counted message runs from its header's NUL through n body bytes, so "a\0b\0c" is the 5-byte
// body of the first; uncounted messages end at their NUL. The steps split headers, bodies and
// boundaries every way, and Fill() of 0 afterwards means nothing is left over.
TEST(KsmFrame, MessagesCutOutWhateverTheSplit) {
  const std::string stream = B("<GO ON>:5\0a\0b\0c") + B("\0") + B("<CALLBACK>2:3\0<X>") + B("<OK>\0") +
                             B("<GO ON>:0\0") + B("<ERR>x *y\0");
  const std::vector<std::string> expected = {B("<GO ON>:5\0a\0b\0c"), B("\0"), B("<CALLBACK>2:3\0<X>"),
                                             B("<OK>\0"), B("<GO ON>:0\0"), B("<ERR>x *y\0")};
  for (size_t step : {1u, 2u, 3u, 7u, 1000u}) {
    SCOPED_TRACE("step " + std::to_string(step));
    FrameReader r;
    EXPECT_EQ(feed(r, stream, step), expected);
    EXPECT_EQ(r.Fill(), 0u);
  }
}

// A declared body larger than kReceiveBufferSize is refused from the header alone. So is a buffer
// filled to the limit with no message, once Append has refused the extra byte.
TEST(KsmFrame, MessagesThatCannotFit) {
  {
    FrameReader r;
    std::string reply, why;
    ASSERT_TRUE(r.Append(B("<GO ON>:32769\0")));
    EXPECT_EQ(r.TryBuffer(reply, why), FrameResult::TooLong);
    EXPECT_EQ(why, "a message body of 32769 bytes exceeds the receive buffer of 32768 bytes");
  }
  {
    FrameReader r;
    std::string reply, why;
    ASSERT_TRUE(r.Append(std::string(kReceiveBufferSize, 'x')));
    EXPECT_FALSE(r.Append("y"));
    EXPECT_EQ(r.TryBuffer(reply, why), FrameResult::TooLong);
  }
  {
    // A body of exactly the buffer size fits once its header has left.
    FrameReader r;
    std::string reply, why;
    ASSERT_TRUE(r.Append(B("<GO ON>:32768\0")));
    EXPECT_EQ(r.TryBuffer(reply, why), FrameResult::NeedMore);
    ASSERT_TRUE(r.Append(std::string(kReceiveBufferSize, 'b')));
    EXPECT_EQ(r.TryBuffer(reply, why), FrameResult::Message);
    // The header <GO ON>:32768 plus its NUL is 14 bytes, and the message returned holds the header
    // and body together.
    EXPECT_EQ(reply.size(), 14 + kReceiveBufferSize);
  }
}

// TakeTerminal hands out whatever is buffered behind a <TERMINAL>\0 prefix and stays in Terminal
// until a NUL arrives. It then returns to Normal and keeps the bytes after the NUL for normal
// framing.
TEST(KsmFrame, TerminalOutputUpToItsNul) {
  FrameReader r;
  r.SetState(FrameReader::Terminal);
  std::string reply;
  ASSERT_TRUE(r.Append("part one "));
  r.TakeTerminal(reply);
  EXPECT_EQ(reply, B("<TERMINAL>\0part one "));
  EXPECT_EQ(r.GetState(), FrameReader::Terminal);
  ASSERT_TRUE(r.Append(B("two\0<OK>\0")));
  r.TakeTerminal(reply);
  EXPECT_EQ(reply, B("<TERMINAL>\0two"));
  EXPECT_EQ(r.GetState(), FrameReader::Normal);
  EXPECT_EQ(r.Buffered(), B("<OK>\0")) << "exactly the bytes after the NUL stay";
}

TEST(KsmFrame, RequestBuilders) {
  // A request is the command letter, a NUL, the decimal payload length, a NUL, then the payload.
  // In BuildWrite that count is the name's length, and the value's length follows the name before
  // a NUL of its own.
  EXPECT_EQ(BuildRequest('r', "$h"), B("r\0" "2\0" "$h"));
  EXPECT_EQ(BuildRequest('c', ""), B("c\0" "0\0"));
  EXPECT_EQ(BuildWrite("x", "5"), B("w\0" "1\0" "x1\0" "5"));
  EXPECT_EQ(BuildWrite("name", B("a\0b")), B("w\0" "4\0" "name3\0" "a\0b"));
  EXPECT_EQ(BuildCounted("fl", "abc"), B("fl:3\0abc"));
}

TEST(KsmFrame, TextHelpers) {
  // Each byte below 32 becomes _$C(n)_, so CR LF yields two adjacent underscores between the two
  // codes.
  EXPECT_EQ(EscapeControls(B("r\0" "2\0$h\r\n\x1f ~")), "r_$C(0)_2_$C(0)_$h_$C(13)__$C(10)__$C(31)_ ~");
  EXPECT_EQ(EscapeControls("\xe9"), "\xe9") << "bytes above 127 stay";
  EXPECT_EQ(MStringLiteral(""), "\"\"");
  // MStringLiteral wraps the text in quotes and doubles every quote inside it; a newline is kept
  // as it is.
  EXPECT_EQ(MStringLiteral("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(MStringLiteral("\")\n"), "\"\"\")\n\"");
}
