// Unit tests of kestrumd's framing and protocol layers on byte buffers: every client message
// layout, partial and bad input, chunking, list decoding and error replies. No sockets.
#include "server/framing.h"
#include "server/protocol.h"

#include <gtest/gtest.h>

using namespace server;
using namespace std::string_literals;

namespace {

// One well-formed message: the exact bytes and the expected type, header arg, body and value.
struct ParseRow {
    const char* name;
    std::string bytes;
    MessageType type;
    std::string arg, body, value;
};

class ParseComplete : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ParseComplete, ParsesWholeMessageAndOnlyIt)
{
    const ParseRow& row = GetParam();
    // A following message must stay in the buffer.
    std::string buf = row.bytes + "r\0"s + "2\0$h"s;
    ParseResult r = parseClientMessage(buf);
    ASSERT_EQ(r.status, ParseStatus::Complete) << r.error;
    EXPECT_EQ(r.consumed, row.bytes.size());
    EXPECT_EQ(r.message.type, row.type);
    EXPECT_EQ(r.message.arg, row.arg);
    EXPECT_EQ(r.message.body, row.body);
    EXPECT_EQ(r.message.value, row.value);
    // Every proper prefix asks for more bytes.
    for (std::size_t n = 0; n < row.bytes.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(parseClientMessage(std::string_view(row.bytes).substr(0, n)).status, ParseStatus::NeedMore);
    }
}

// Bodies follow a decimal byte count and its NUL. A Write carries a name count and name, then a
// value count and value: "1\0x1\05" gives name "x" and value "5". Logon, Reopen and Break carry
// their argument only in the header.
INSTANTIATE_TEST_SUITE_P(
    ServerMessages, ParseComplete,
    ::testing::Values(
        ParseRow{"Read", "r\0"s "2\0$h"s, MessageType::Read, "", "$h", ""},
        ParseRow{"WriteOfXAnd5", "w\0"s "1\0x1\0"s "5", MessageType::Write, "", "x", "5"},
        ParseRow{"WriteEmptyValue", "w\0"s "9\0%password0\0"s, MessageType::Write, "", "%password", ""},
        ParseRow{"Execute", "x\0"s "7\0zn \"US\""s, MessageType::Execute, "", "zn \"US\"", ""},
        ParseRow{"Kill", "k\0"s "9\0%password"s, MessageType::Kill, "", "%password", ""},
        ParseRow{"Terminal", "t\0"s "3\0w 1"s, MessageType::Terminal, "", "w 1", ""},
        ParseRow{"CallbackAnswer", "c\0"s "5\0hello"s, MessageType::CallbackAnswer, "", "hello", ""},
        ParseRow{"GroupRead", "fl:3\0"s "\3\1a"s, MessageType::GroupRead, "", "\3\1a", ""},
        ParseRow{"Logon", "lg:0123abcd\0"s, MessageType::Logon, "0123abcd", "", ""},
        ParseRow{"SetAddress", "si:11\0"s "\x0b\1" "127.0.0.1"s, MessageType::SetAddress, "", "\x0b\1" "127.0.0.1", ""},
        ParseRow{"OpenAuthorized", "MR:cr:USER:3\0"s "\3\1u"s, MessageType::OpenAuthorized, "USER", "\3\1u", ""},
        ParseRow{"Reopen", "MR:op:17\0"s, MessageType::Reopen, "17", "", ""},
        ParseRow{"Break", "MR:bfl:17\0"s, MessageType::Break, "17", "", ""},
        ParseRow{"EventAnswer", "<CALLBACK>3:0\0"s, MessageType::EventAnswer, "3", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerParse, WriteValueKeepsNulBytes)
{
    // The value count of 3 covers the NUL inside "a\0b", so values are read by count and never by
    // terminator.
    std::string buf = "w\0"s "1\0x3\0a\0b"s;
    ParseResult r = parseClientMessage(buf);
    ASSERT_EQ(r.status, ParseStatus::Complete);
    EXPECT_EQ(r.message.value, "a\0b"s);
    EXPECT_EQ(r.consumed, buf.size());
}

TEST(ServerParse, StoreSessionOnlyAtEndOfConnection)
{
    // "st" has no NUL, so it becomes a complete message only when the caller says the connection
    // has ended.
    EXPECT_EQ(parseClientMessage("st", false).status, ParseStatus::NeedMore);
    ParseResult r = parseClientMessage("st", true);
    ASSERT_EQ(r.status, ParseStatus::Complete);
    EXPECT_EQ(r.message.type, MessageType::StoreSession);
}

struct BadRow {
    const char* name;
    std::string bytes;
    std::string error;
};

class ParseBad : public ::testing::TestWithParam<BadRow> {};

TEST_P(ParseBad, RefusedWithReason)
{
    ParseResult r = parseClientMessage(GetParam().bytes);
    ASSERT_EQ(r.status, ParseStatus::Bad);
    EXPECT_EQ(r.error, GetParam().error);
}

// A count must be plain decimal digits of at most 10 characters, and a value is capped at
// 67,108,864 bytes (64 MiB). A header longer than 512 bytes gets a different message depending on
// whether a NUL was seen.
INSTANTIATE_TEST_SUITE_P(
    ServerGarbage, ParseBad,
    ::testing::Values(
        BadRow{"UnknownHeader", "GET / HTTP/1.0\0"s, "unknown message header 'GET / HTTP/1.0'"},
        BadRow{"NonNumericCount", "r\0"s "2x\0$h"s, "byte count is not a number: '2x'"},
        BadRow{"NegativeCount", "x\0"s "-1\0"s, "byte count is not a number: '-1'"},
        BadRow{"EmptyCount", "r\0\0"s, "empty byte count"},
        BadRow{"OversizedCount", "r\0"s "99999999999\0"s, "byte count too long (limit is 10 digits)"},
        BadRow{"CountOverLimit", "w\0"s "1\0x" "999999999\0"s, "value byte count 999999999 over the limit of 67108864"},
        BadRow{"CountWithoutNul", "r\0"s "12345678901"s, "byte count without NUL"},
        BadRow{"NulLessGarbage", std::string(600, 'A'), "header without NUL longer than 512 bytes"},
        BadRow{"LongHeader", std::string(600, 'A') + "\0"s, "header longer than 512 bytes"},
        BadRow{"ControlBytesInHeader", "lg:\x01\x02\0"s, "header holds control bytes"},
        BadRow{"CallbackWithoutCount", "<CALLBACK>3\0"s, "<CALLBACK> without byte count"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerChunks, ValueFitsOneChunkUpToTheLimit)
{
    std::string out;
    // The header "<GO ON>:32754\0" is 14 bytes, and 14 + 32,754 = 32,768 = kMaxMessageBytes. So a
    // value of kMaxChunkBody bytes fills exactly one message.
    appendChunks(out, std::string(kMaxChunkBody, 'a'));
    EXPECT_EQ(out.size(), kMaxMessageBytes);
    EXPECT_EQ(out.substr(0, 14), "<GO ON>:32754\0"s);
}

TEST(ServerChunks, EmptyValueIsOneEmptyChunk)
{
    std::string out;
    appendChunks(out, "");
    // An empty value still produces one chunk header, with the count 0.
    EXPECT_EQ(out, "<GO ON>:0\0"s);
}

TEST(ServerChunks, LongValueSplitsIntoMessagesWithinTheClientBuffer)
{
    std::string value(100 * 1024, 'x');
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = char('a' + i % 26);
    std::string out;
    appendChunks(out, value);
    std::string joined;
    std::size_t pos = 0, count = 0;
    // Walks the output chunk by chunk: find the NUL, read the count after "<GO ON>:", check that
    // header, NUL and body fit kMaxMessageBytes, then append the body.
    while (pos < out.size()) {
        std::size_t nul = out.find('\0', pos);
        ASSERT_NE(nul, std::string::npos);
        std::string header = out.substr(pos, nul - pos);
        ASSERT_EQ(header.substr(0, 8), "<GO ON>:");
        std::size_t n = std::stoul(header.substr(8));
        EXPECT_LE(nul + 1 + n - pos, kMaxMessageBytes);
        joined += out.substr(nul + 1, n);
        pos = nul + 1 + n;
        ++count;
    }
    // 102,400 = 3 × 32,754 + 4,138, so the fourth chunk carries the rest.
    EXPECT_EQ(count, 4u);  // 102,400 bytes = 3 full chunks and the rest
    EXPECT_EQ(joined, value);
}

TEST(ServerServerMessages, Layouts)
{
    // A redirect reply carries the job port and the key. An event carries its id, then the body
    // length, then the body after the NUL.
    EXPECT_EQ(okMessage(), "<OK>\0"s);
    EXPECT_EQ(openDirectMessage("abc"), "<OK>:abc\0"s);
    EXPECT_EQ(openRedirectMessage(5001, "abc"), "<CONNECT>:5001:abc\0"s);
    EXPECT_EQ(logonReplyMessage(123), "<OK>:123\0"s);
    EXPECT_EQ(eventMessage(3, "xy"), "<ONMSGCALLBACK>3:2\0xy"s);
    // tagMessage turns the NUL inside the text into "?" and ends the message with a NUL of its
    // own.
    EXPECT_EQ(tagMessage("<UNDEFINED>x^R *a\0b"s), "<UNDEFINED>x^R *a?b\0"s);
}

TEST(ServerErrorReply, BreakIsTheBareTag)
{
    // A ZBRKF error shrinks to the bare tag, while other errors keep their whole text.
    EXPECT_EQ(errorReply("ZBRKF", "<ZBRKF>GetData+3^OV51"), "<ZBRKF>\0"s);
    EXPECT_EQ(errorReply("UNDEFINED", "<UNDEFINED>GetData+12^OV51 *idtable"), "<UNDEFINED>GetData+12^OV51 *idtable\0"s);
}

struct ListRow {
    const char* name;
    std::string bytes;
    std::vector<std::string> items;
};

class ListDecode : public ::testing::TestWithParam<ListRow> {};

TEST_P(ListDecode, Elements)
{
    // decodeList turns number elements into their text form, such as "300", "-2", ".5" or "-1.5".
    // An absent element becomes the empty string.
    auto items = decodeList(GetParam().bytes);
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(*items, GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(
    ServerLists, ListDecode,
    ::testing::Values(
        ListRow{"ThreeStrings", "\3\1u\3\1p\5\1app"s, {"u", "p", "app"}},
        ListRow{"Empty", "", {}},
        ListRow{"AbsentElement", "\1\3\1a"s, {"", "a"}},
        ListRow{"IntegerZero", "\2\4"s, {"0"}},
        ListRow{"Integer300", "\4\4\x2c\x01"s, {"300"}},
        ListRow{"MinusOne", "\2\5"s, {"-1"}},
        ListRow{"MinusTwo", "\3\5\xfe"s, {"-2"}},
        ListRow{"DecimalHalf", "\7\6\xf8\x80\xf0\xfa\x02"s, {".5"}},
        ListRow{"DecimalMinusOneAndAHalf", "\7\7\xf8\x80\x2e\x0f\xf7"s, {"-1.5"}},
        ListRow{"LongString", "\0\x2d\x01\1"s + std::string(300, 'z'), {std::string(300, 'z')}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerListDecode, MalformedIsRefused)
{
    // Both faults give nullopt rather than a throw: an element length that runs past the bytes
    // left, and a long-form length that is cut short.
    EXPECT_FALSE(decodeList("\5\1ab"s).has_value());   // element longer than the bytes
    EXPECT_FALSE(decodeList("\0\x05"s).has_value());   // long form cut short
}

TEST(ServerListEncode, RoundTripsStrings)
{
    // The round trip covers an empty string, a 400-byte string and a string with an embedded NUL.
    std::vector<std::string> items{"Orders", "", std::string(400, 'q'), "a\0b"s};
    auto back = decodeList(encodeList(items));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, items);
}

TEST(ServerRequests, GroupReadTakesTheListsFirstString)
{
    // The GroupRead body is an encoded list, and the request text is its first string. A Logon
    // message is not a request, so it yields nullopt.
    ClientMessage m{MessageType::GroupRead, "", encodeList({"$h"}), ""};
    auto r = requestFromMessage(m);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind, RequestKind::GroupRead);
    EXPECT_EQ(r->text, "$h");
    EXPECT_FALSE(requestFromMessage(ClientMessage{MessageType::Logon, "k", "", ""}).has_value());
}

TEST(ServerText, MStringDoublesQuotes)
{
    // mString wraps the text in quotes and doubles any quote inside it. Empty text gives a pair of
    // quotes.
    EXPECT_EQ(mString(R"(a"b)"), R"("a""b")");
    EXPECT_EQ(mString(""), R"("")");
}

TEST(ServerText, ParseId)
{
    // parseId accepts only a positive decimal number, with no leading zero, no sign and no
    // trailing characters.
    EXPECT_EQ(parseId("17"), 17);
    EXPECT_FALSE(parseId("017").has_value());
    EXPECT_FALSE(parseId("0").has_value());
    EXPECT_FALSE(parseId("-3").has_value());
    EXPECT_FALSE(parseId("3x").has_value());
    EXPECT_FALSE(parseId("").has_value());
}

}  // namespace
