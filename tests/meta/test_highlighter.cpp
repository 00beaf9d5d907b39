// The M scanner and its highlighters: token kinds of lines of plain M and macro source, the
// keyword lookup over every keyword, and the formats a highlighted editor carries.
#include "meta/addcodeform.h"
#include "meta/mscanner.h"
#include "meta/synhighlightermumps.h"

#include "tests/common/testsupport.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

using namespace meta;

namespace {

// One letter per character: S space, K key, I identifier, Y symbol, N number, T string,
// C comment, L label, F function, U user function, D indirect, P directive, M macro,
// ? unknown.
char letter(TtkTokenKind k)
{
    switch (k) {
    case tkSpace: return 'S';
    case tkKey: return 'K';
    case tkIdentifier: return 'I';
    case tkSymbol: return 'Y';
    case tkNumber: return 'N';
    case tkString: return 'T';
    case tkComment: return 'C';
    case tkLabel: return 'L';
    case tkFunction: return 'F';
    case tkUserFunction: return 'U';
    case tkIndirect: return 'D';
    case tkDirective: return 'P';
    case tkMacro: return 'M';
    case tkUnknown: return '?';
    case tkNull: return '0';
    }
    return '!';
}

std::string kinds(MumpsScanner::Dialect dialect, const QString& line)
{
    MumpsScanner scanner(dialect);
    std::vector<TokenRun> runs;
    scanner.scanLine(line, runs);
    std::string out;
    int at = 0;
    for (const TokenRun& r : runs) {
        EXPECT_EQ(r.start, at) << "tokens must follow each other";
        EXPECT_GT(r.length, 0);
        out.append(size_t(r.length), letter(r.kind));
        at = r.start + r.length;
    }
    EXPECT_EQ(at, line.size()) << "tokens must cover the line";
    return out;
}

struct Row {
    const char* name;
    bool macro;
    const char16_t* line;
    const char* expected;
};

constexpr Row kRows[] = {
    // Plain M.
    {"commands and arguments", false, u" s x=1 w x", "SKSIYNSKSI"},
    {"label then comment", false, u"start ; note", "LLLLLSCCCCCC"},
    {"command word as label", false, u"set x", "LLLSK"},
    {"argumentless command", false, u" q  s x", "SKSSKSI"},
    {"functions and extrinsic call", false, u" W $l(a),$$f^r", "SKSFFYIYYUUUUU"},
    {"upper and mixed case", false, u" SET X=1 Write $ZABS(X)", "SKKKSIYNSKKKKKSFFFFFYIY"},
    {"command word as variable", false, u" w set", "SKSIII"},
    {"numeric label", false, u"10 q", "LLSK"},
    {"number with exponent", false, u" s x=1.5E3+2", "SKSIYNNNNNYN"},
    {"number before two dots", false, u" s x=1..2", "SKSIYNYYN"},
    {"unclosed string", false, u" w \"abc", "SKSTTTT"},
    {"doubled quote ends the string", false, u" w \"a\"\"b\"", "SKSTTTTTT"},
    {"global reference", false, u" d ^ROU k ^G(1)", "SKSIIIISKSIIYNY"},
    {"structured system variable", false, u" w ^$g(x)", "SKSIFFYIY"},
    {"block dots", false, u" . s x", "SYSKSI"},
    {"postcondition", false, u" s:x=1 y=2", "SKYIYNSIYN"},
    {"comment after argumentless command", false, u" q  ; done", "SKSSCCCCCC"},
    {"indirection", false, u" d @x", "SKSDD"},
    {"unknown characters", false, u" w `é😀", "SKS????"},
    {"hash in plain M", false, u"  #if 1", "SSYKKSN"},
    {"three dollars in plain M", false, u" s x=$$$Macro", "SKSIYUUUUUUUU"},
    {"not a function", false, u" w $zz", "SKSIII"},
    // Macro source.
    {"directive", true, u"  #if 1", "SSPPPPP"},
    {"directive at first position", true, u"#define X 1", "PPPPPPPPPPP"},
    {"macro", true, u" s x=$$$Macro", "SKSIYMMMMMMMM"},
    {"keyword with two hashes", true, u" s x=##class", "SKSIYKKKKKKK"},
    {"hash after text", true, u" s a=b#2", "SKSIYIYN"},
    {"two hashes alone", true, u" s x=## y", "SKSIYKKSI"},
    {"user function", true, u" s x=$$f^r", "SKSIYUUUUU"},
    {"function", true, u" w $L(1)", "SKSFFYNY"},
    {"two dollars at the end", true, u" w $$", "SKSII"},
};

class ScannerRows : public testing::TestWithParam<Row> {};

TEST_P(ScannerRows, KindsOfEachCharacter)
{
    const Row& r = GetParam();
    const auto dialect = r.macro ? MumpsScanner::Dialect::MacroSource : MumpsScanner::Dialect::Mumps;
    EXPECT_EQ(kinds(dialect, QString::fromUtf16(r.line)), r.expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, ScannerRows, testing::ValuesIn(kRows), [](const auto& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
});

// Every keyword is found in its slot in any letter case: a command word where a command
// stands, a "$" name as a function, a "^$" name from its caret.
TEST(Scanner, EveryKeywordIsFoundInAnyCase)
{
    const auto& keywords = MumpsScanner::Keywords();
    ASSERT_EQ(keywords.size(), 236u);
    MumpsScanner scanner;
    for (const QString& k : keywords) {
        for (const QString& written : {k, k.toUpper()}) {
            SCOPED_TRACE(written.toStdString());
            EXPECT_LT(MumpsScanner::KeywordSlot(written), MumpsScanner::kKeywordSlots);
            if (written.startsWith(u'$')) {
                EXPECT_EQ(kinds(MumpsScanner::Dialect::Mumps, " w " + written),
                          "SKS" + std::string(size_t(written.size()), 'F'));
            } else if (written.startsWith(u'^')) {
                const QString line = " w " + written;
                scanner.SetLine(line, 0);
                EXPECT_EQ(scanner.IdentKind(3), tkKey);
            } else {
                EXPECT_EQ(kinds(MumpsScanner::Dialect::Mumps, " " + written), "S" + std::string(size_t(written.size()), 'K'));
            }
        }
    }
    // Near misses stay identifiers.
    for (const char* word : {"sets", "$zbitextracts", "breaks", "zzdum"}) {
        const QString line = QString::fromLatin1(word);
        scanner.SetLine(line, 0);
        EXPECT_EQ(scanner.IdentKind(0), tkIdentifier) << word;
    }
}

TEST(Scanner, LineEndsResetTheRangeAndNothingReadsPastTheLine)
{
    MumpsScanner scanner;
    const QString text = QStringLiteral(" s x=\"ab");
    scanner.SetRange(rsExpression);
    scanner.SetLine(QStringView(text).left(6), 0);  // ' s x="' : the view ends inside the string
    std::string seen;
    while (!scanner.GetEol()) {
        seen += letter(scanner.GetTokenID());
        EXPECT_LE(scanner.GetTokenPos() + scanner.GetToken().size(), 6);
        scanner.Next();
    }
    EXPECT_EQ(seen, "SKSIYT");
    EXPECT_EQ(scanner.GetRange(), rsBegin);
}


// The format the highlighter gave the character at "pos" of "block", if any.
std::optional<QTextCharFormat> formatAt(const QTextBlock& block, int pos)
{
    for (const QTextLayout::FormatRange& fr : block.layout()->formats())
        if (pos >= fr.start && pos < fr.start + fr.length)
            return fr.format;
    return std::nullopt;
}

// The code window's editor carries, for every token, the format of its attribute with the
// window's colours.
TEST(Highlighter, CodeWindowEditorCarriesTheScannerRunsInItsColours)
{
    ovtest::app();
    TAddCodeForm form;
    const QStringList lines = {QStringLiteral(" ; create measures values"), QStringLiteral("  #if 1"),
                               QStringLiteral(" s x=$$$M+$l(a,2)_\"v\"_$$f^r(@y)"), QStringLiteral("lab q")};
    form.SynEdit1->setPlainText(lines.join(u'\n'));
    TSynMumpsMAC& h = *form.DefaultSynHighlighter;

    const std::map<TtkTokenKind, std::pair<QColor, bool>> expected = {
        {tkComment, {QColor(0x80, 0x80, 0x80), false}}, {tkFunction, {Qt::black, true}},
        {tkIdentifier, {Qt::black, false}},              {tkKey, {Qt::black, true}},
        {tkSymbol, {Qt::black, false}},                  {tkIndirect, {Qt::black, false}},
        {tkUserFunction, {Qt::black, false}},            {tkNumber, {QColor(0, 0, 0xFF), false}},
        {tkString, {QColor(0, 0, 0xFF), false}},         {tkLabel, {QColor(0x80, 0, 0x80), false}},
        {tkDirective, {QColor(0, 0x80, 0), false}},      {tkMacro, {QColor(0, 0x80, 0), false}},
    };
    MumpsScanner scanner(MumpsScanner::Dialect::MacroSource);
    std::set<TtkTokenKind> seen;
    QTextBlock block = form.SynEdit1->document()->begin();
    for (const QString& line : lines) {
        ASSERT_TRUE(block.isValid());
        std::vector<TokenRun> runs;
        scanner.scanLine(line, runs);
        for (const TokenRun& r : runs) {
            const TSynHighlighterAttributes* a = h.GetTokenAttribute(r.kind);
            ASSERT_NE(a, nullptr);
            for (int i = r.start; i < r.start + r.length; ++i) {
                SCOPED_TRACE(line.toStdString() + " at " + std::to_string(i));
                const auto f = formatAt(block, i);
                if (r.kind == tkSpace) {
                    EXPECT_FALSE(f) << "space keeps the editor's format";
                    continue;
                }
                ASSERT_TRUE(f);
                EXPECT_EQ(*f, a->Format());
                const auto want = expected.at(r.kind);
                EXPECT_EQ(f->foreground().color(), want.first);
                EXPECT_EQ(f->fontWeight() >= QFont::Bold, want.second);
            }
            seen.insert(r.kind);
        }
        block = block.next();
    }
    seen.erase(tkSpace);
    EXPECT_EQ(seen.size(), expected.size()) << "every coloured kind appears in the text";

    // A colour change highlights the text again at once: the "2" of the third line.
    h.NumberAttri->SetForeground(Qt::red);
    const QTextBlock third = form.SynEdit1->document()->findBlockByNumber(2);
    const auto two = formatAt(third, int(third.text().indexOf(u'2')));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->foreground().color(), QColor(Qt::red));
}

TEST(Highlighter, AttributesNamesAndLanguage)
{
    ovtest::app();
    TSynMumps plain;
    TSynMumpsMAC macro;
    auto names = [](const TSynMumps& h) {
        QStringList n;
        for (const auto* a : h.Attributes())
            n << a->Name();
        return n.join(u',');
    };
    EXPECT_EQ(names(plain), "Comment,Function,Identifier,Indirect,Label,Number,Reserved Word,Space,String,Symbol,"
                            "User Functions");
    EXPECT_EQ(names(macro), names(plain) + ",Directive,Macro");
    EXPECT_TRUE(plain.KeyAttri->Bold());
    EXPECT_FALSE(plain.CommentAttri->Foreground().isValid()) << "colours are left to the owner";
    EXPECT_EQ(plain.GetTokenAttribute(tkUnknown), plain.IdentifierAttri);
    EXPECT_EQ(plain.GetTokenAttribute(tkDirective), nullptr);
    EXPECT_EQ(macro.GetTokenAttribute(tkDirective), macro.PreprocesorAttri);
    EXPECT_EQ(plain.GetDefaultAttribute(2), plain.KeyAttri);
    EXPECT_EQ(plain.GetDefaultAttribute(1), nullptr);
    EXPECT_EQ(TSynMumps::GetLanguageName(), "M Object Script");
    EXPECT_FALSE(plain.IsFilterStored());
    plain.SetDefaultFilter(QStringLiteral("M (*.m)|*.m"));
    EXPECT_TRUE(plain.IsFilterStored());
    EXPECT_TRUE(TSynMumps::GetIdentChar(QChar(0xE9)));
    EXPECT_FALSE(TSynMumps::GetIdentChar(QChar(0xD7)));
    EXPECT_FALSE(TSynMumps::GetIdentChar(QChar('$')));
}

}  // namespace
