// The M source scanner: character tables, the keyword lookup and one procedure per kind of
// character. See mscanner.h for the ranges.
#include "meta/mscanner.h"

#include <string_view>

namespace meta {

namespace {

// ====== Character tables (ASCII; every character from 128 up is an unknown token)

constexpr std::array<bool, 128> kIdentifiers = [] {
    std::array<bool, 128> t{};
    for (int c = '0'; c <= '9'; ++c)
        t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = t[c + 32] = true;
    t['%'] = t['^'] = true;
    return t;
}();

// A letter's number in the alphabet ("A" and "a" 1 .. "Z" and "z" 26); 0 for any other
// character, so that "$", "^" and digits compare equal to one another in keywords.
constexpr std::array<int, 128> kHash = [] {
    std::array<int, 128> t{};
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = t[c + 32] = c - 64;
    return t;
}();

// The characters a keyword run is made of: letters, digits, "$" and "^".
constexpr std::array<bool, 128> kKeyRun = [] {
    std::array<bool, 128> t{};
    for (int c = '0'; c <= '9'; ++c)
        t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = t[c + 32] = true;
    t['$'] = t['^'] = true;
    return t;
}();

inline bool isIdentifier(char16_t c) { return c < 128 && kIdentifiers[c]; }
inline bool isWhite(char16_t c) { return c >= 1 && c <= 32 && c != 10 && c != 13; }

// ====== Keywords: command words, "$" names, "^$" names (ORDER KEYWORDS)

constexpr std::string_view kKeywords[] = {
    // Command words, full and abbreviated.
    "b", "break", "c", "close", "d", "do", "e", "else", "f", "for", "g", "goto", "h", "halt",
    "hang", "i", "if", "j", "job", "k", "kill", "ks", "ksubscript", "kv", "kvalue", "l", "lock",
    "m", "merge", "n", "new", "o", "open", "p", "q", "quit", "r", "read", "s", "set", "tc",
    "tcommit", "tro", "trollback", "ts", "tstart", "u", "use", "view", "w", "write", "x", "xecute",
    "zb", "zn", "znew", "znspace", "zsync", "ztrap", "zw", "zwrite", "zzdump",
    // Intrinsic functions and special variables, with the server's "z" extensions.
    "$a", "$ascii", "$c", "$char", "$d", "$data", "$device", "$e", "$ec", "$ecode", "$es",
    "$estack", "$et", "$etrap", "$extract", "$f", "$find", "$fn", "$fnumber", "$g", "$get", "$h",
    "$horolog", "$i", "$increment", "$io", "$j", "$job", "$justify", "$k", "$key", "$l", "$lb",
    "$ld", "$length", "$lf", "$lg", "$li", "$list", "$listbuild", "$listdata", "$listfind",
    "$listget", "$listlength", "$ll", "$na", "$name", "$next", "$o", "$order", "$p", "$piece",
    "$principal", "$q", "$ql", "$qlength", "$qs", "$qsubscript", "$query", "$quit", "$r", "$random",
    "$re", "$reverse", "$s", "$select", "$st", "$stack", "$storage", "$sy", "$system", "$t",
    "$test", "$text", "$tl", "$tlevel", "$tr", "$translate", "$v", "$view", "$x", "$y", "$za",
    "$zabs", "$zarccos", "$zarcsin", "$zarctan", "$zb", "$zbitand", "$zbitcat", "$zbitcount",
    "$zbitextract", "$zbitfind", "$zbitget", "$zbitlen", "$zbitnot", "$zbitor", "$zbitrot",
    "$zbitset", "$zbitstr", "$zbitxor", "$zboolean", "$zc", "$zchild", "$zconvert", "$zcos",
    "$zcot", "$zcrc", "$zcsc", "$zcvt", "$zd", "$zdate", "$zdateh", "$zdh", "$zdll", "$ze", "$zeof",
    "$zerror", "$zexp", "$zguid", "$zh", "$zhorolog", "$zla", "$zlascii", "$zlc", "$zlcase",
    "$zlchar", "$zln", "$zlog", "$zlower", "$zn", "$zname", "$znspace", "$zparent", "$zpcrem",
    "$zpcrematch", "$zpcrer", "$zpcrereplace", "$zpcres", "$zpcresearch", "$zpi", "$zpos",
    "$zpower", "$zquote", "$zreference", "$zsec", "$zsin", "$zsqr", "$zt", "$ztan", "$zth",
    "$ztime", "$ztimeh", "$ztimestamp", "$ztimezone", "$ztrap", "$zts", "$ztz", "$zucase",
    "$zupper", "$zv", "$zversion", "$zwa", "$zwascii", "$zwc", "$zwchar",
    // Structured system variables.
    "^$g", "^$global", "^$j", "^$job", "^$l", "^$lock", "^$r", "^$routine",
};
static_assert(std::size(kKeywords) == 62 + 166 + 8, "ORDER KEYWORDS: 236 keywords");

constexpr int slotOf(std::string_view keyword)
{
    int sum = 0;
    for (char c : keyword)
        sum += kHash[static_cast<unsigned char>(c)];
    return sum;
}

// The keyword slots: slot h lists the keywords whose letters add up to h. Every keyword fits
// in the table; a run that adds up to more than its last slot is no keyword.
struct KeywordSlots {
    std::array<std::vector<std::string_view>, MumpsScanner::kKeywordSlots> table;
    KeywordSlots()
    {
        for (std::string_view k : kKeywords)
            table[size_t(slotOf(k))].push_back(k);
    }
};
constexpr bool allKeywordsFit()
{
    for (std::string_view k : kKeywords)
        if (slotOf(k) >= MumpsScanner::kKeywordSlots)
            return false;
    return true;
}
static_assert(allKeywordsFit(), "a keyword's letters add up to more than the last slot");

const KeywordSlots& keywordSlots()
{
    static const KeywordSlots instance;
    return instance;
}

}  // namespace

// ====== Procedure tables

const MumpsScanner::ProcTable& MumpsScanner::procTable(Dialect dialect)
{
    static const ProcTable plain = [] {
        ProcTable t{};
        for (int c = 0; c < 128; ++c) {
            Proc p = &MumpsScanner::SymbolProc;
            if (c == 0)
                p = &MumpsScanner::UnknownProc;  // a NUL inside the line (its end is NullProc)
            else if (c == 10)
                p = &MumpsScanner::LFProc;
            else if (c == 13)
                p = &MumpsScanner::CRProc;
            else if (c <= 32)
                p = &MumpsScanner::SpaceProc;
            else if (c == '"')
                p = &MumpsScanner::StringProc;
            else if (c == '$')
                p = &MumpsScanner::FuncProc;
            else if (c == '%' || c == '^' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                p = &MumpsScanner::IdentProc;
            else if (c >= '0' && c <= '9')
                p = &MumpsScanner::NumberProc;
            else if (c == ':')
                p = &MumpsScanner::ColonSymbolProc;
            else if (c == ';')
                p = &MumpsScanner::CommentProc;
            else if (c == '@')
                p = &MumpsScanner::IndirectProc;
            else if (c == '`' || c >= 123)
                p = &MumpsScanner::UnknownProc;
            t[size_t(c)] = p;
        }
        return t;
    }();
    static const ProcTable macro = [] {
        ProcTable t = plain;
        t['#'] = &MumpsScanner::DirectiveProc;
        t['$'] = &MumpsScanner::MacroFuncProc;
        return t;
    }();
    return dialect == Dialect::MacroSource ? macro : plain;
}

MumpsScanner::MumpsScanner(Dialect dialect) : m_procs(&procTable(dialect)) {}

// ====== Driving

void MumpsScanner::SetLine(QStringView line, int lineNumber)
{
    m_line = line;
    m_len = int(line.size());
    m_run = 0;
    m_lineNumber = lineNumber;
    Next();
}

void MumpsScanner::Next()
{
    m_tokenPos = m_run;
    if (m_run >= m_len) {
        NullProc();
        return;
    }
    const char16_t c = m_line[m_run].unicode();
    (this->*(c < 128 ? (*m_procs)[c] : &MumpsScanner::UnknownProc))();
}

void MumpsScanner::scanLine(QStringView line, std::vector<TokenRun>& runs)
{
    runs.clear();
    ResetRange();
    SetLine(line, 0);
    while (!GetEol()) {
        runs.push_back({m_tokenPos, m_run - m_tokenPos, m_tokenKind});
        Next();
    }
}

// ====== Keyword lookup

TtkTokenKind MumpsScanner::IdentKind(int pos)
{
    int hash = 0;
    int i = pos;
    for (; i < m_len; ++i) {
        const char16_t c = m_line[i].unicode();
        if (c >= 128 || !kKeyRun[c])
            break;
        hash += kHash[c];
    }
    m_identLength = i - pos;
    if (hash >= kKeywordSlots)
        return tkIdentifier;
    for (std::string_view k : keywordSlots().table[size_t(hash)]) {
        if (int(k.size()) != m_identLength)
            continue;
        bool same = true;
        for (int j = 0; j < m_identLength && same; ++j)
            same = kHash[m_line[pos + j].unicode()] == kHash[static_cast<unsigned char>(k[size_t(j)])];
        if (same)
            return tkKey;
    }
    return tkIdentifier;
}

bool MumpsScanner::IsIdentChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 128)
        return kIdentifiers[u];
    return u >= 192 && u <= 255 && u != 215 && u != 247;
}

const std::vector<QString>& MumpsScanner::Keywords()
{
    static const std::vector<QString> all = [] {
        std::vector<QString> v;
        for (std::string_view k : kKeywords)
            v.push_back(QString::fromLatin1(k.data(), qsizetype(k.size())));
        return v;
    }();
    return all;
}

int MumpsScanner::KeywordSlot(QStringView keyword)
{
    int sum = 0;
    for (QChar c : keyword)
        sum += c.unicode() < 128 ? kHash[c.unicode()] : 0;
    return sum;
}

// ====== Scanner procedures

void MumpsScanner::skipIdentifiers()
{
    while (m_run < m_len && isIdentifier(m_line[m_run].unicode()))
        ++m_run;
}

void MumpsScanner::skipIdentifiersAndDollars()
{
    while (m_run < m_len) {
        const char16_t c = m_line[m_run].unicode();
        if (c != '$' && !isIdentifier(c))
            break;
        ++m_run;
    }
}

void MumpsScanner::NullProc()
{
    m_tokenKind = tkNull;
    m_range = rsBegin;
}

void MumpsScanner::CRProc()
{
    m_tokenKind = tkSpace;
    ++m_run;
    if (ch(m_run) == 10)
        ++m_run;
    m_range = rsBegin;
}

void MumpsScanner::LFProc()
{
    m_tokenKind = tkSpace;
    ++m_run;
    m_range = rsBegin;
}

void MumpsScanner::CommentProc()
{
    m_tokenKind = tkComment;
    while (m_run < m_len) {
        const char16_t c = m_line[m_run].unicode();
        if (c == 10 || c == 13) {
            m_range = rsBegin;
            break;
        }
        ++m_run;
    }
}

// A doubled quote ends the string and opens the next one, but for a string that opens with
// three quotes.
void MumpsScanner::StringProc()
{
    m_tokenKind = tkString;
    if (ch(m_run + 1) == '"' && ch(m_run + 2) == '"')
        m_run += 2;
    for (;;) {
        if (atLineEnd(m_run) || ch(m_run) == 10 || ch(m_run) == 13)
            break;
        ++m_run;
        if (ch(m_run) == '"')
            break;
    }
    if (!atLineEnd(m_run))
        ++m_run;
}

void MumpsScanner::SymbolProc()
{
    m_tokenKind = tkSymbol;
    ++m_run;
}

void MumpsScanner::ColonSymbolProc()
{
    m_tokenKind = tkSymbol;
    ++m_run;
    if (m_range == rsCommandWord)
        m_range = rsPostCondExpr;
}

void MumpsScanner::IndirectProc()
{
    m_tokenKind = tkIndirect;
    ++m_run;
    skipIdentifiers();
}

// One character; a surrogate pair is one character.
void MumpsScanner::UnknownProc()
{
    m_tokenKind = tkUnknown;
    if (m_line[m_run].isHighSurrogate() && m_run + 1 < m_len && m_line[m_run + 1].isLowSurrogate())
        ++m_run;
    ++m_run;
}

// A number, or a numeric label at the line's first position. A number stops before two dots.
void MumpsScanner::NumberProc()
{
    if (m_run == 0) {
        m_tokenKind = tkLabel;
        skipIdentifiers();
        return;
    }
    m_tokenKind = tkNumber;
    ++m_run;
    for (;;) {
        const char16_t c = ch(m_run);
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'E' || c == 'e'))
            break;
        if (c == '.' && ch(m_run + 1) == '.')
            break;
        ++m_run;
    }
}

void MumpsScanner::IdentProc()
{
    if (m_run == 0) {
        m_tokenKind = tkLabel;
        m_range = rsBegin;
    } else {
        m_tokenKind = IdentKind(m_run);
        const bool commandPlace = m_range == rsDots || m_range == rsCommandWord;
        if (m_tokenKind == tkKey && !commandPlace)
            m_tokenKind = tkIdentifier;
        if (commandPlace)
            m_range = rsPostCondExpr;
    }
    skipIdentifiers();
}

// "$$" opens an extrinsic call (a user function); otherwise a "$" name is a function when it
// is a keyword. The token takes in a label, "^" and routine name of the call.
void MumpsScanner::FuncProc()
{
    if (ch(m_run + 1) == '$') {
        m_tokenKind = tkUserFunction;
    } else {
        m_tokenKind = IdentKind(m_run) == tkKey ? tkFunction : tkIdentifier;
        m_run += m_identLength;
    }
    skipIdentifiersAndDollars();
}

void MumpsScanner::SpaceProc()
{
    m_tokenKind = tkSpace;
    switch (m_range) {
    case rsBegin:
        while (isWhite(ch(m_run)))
            ++m_run;
        m_range = ch(m_run) == '.' ? rsDots : rsCommandWord;
        break;
    case rsDots:
        while (isWhite(ch(m_run)))
            ++m_run;
        break;
    case rsCommandWord:
    case rsPostCondExpr:
        ++m_run;
        m_range = rsExpression;
        break;
    case rsExpression:
        while (isWhite(ch(m_run)))
            ++m_run;
        m_range = rsCommandWord;
        break;
    }
}

// ====== Macro source

// "#" opening the line (after blanks) is a directive to the line's end; "##" after other text
// a keyword; "#" after other text a symbol.
void MumpsScanner::DirectiveProc()
{
    bool textBefore = false;
    for (int i = 0; i < m_run && !textBefore; ++i)
        textBefore = m_line[i].unicode() > 32;
    if (!textBefore) {
        m_tokenKind = tkDirective;
        while (m_run < m_len) {
            const char16_t c = m_line[m_run].unicode();
            if (c == 10 || c == 13) {
                m_range = rsBegin;
                break;
            }
            ++m_run;
        }
        return;
    }
    if (ch(m_run + 1) == '#') {
        m_tokenKind = tkKey;
    } else {
        for (int i = m_run - 1; i >= 0; --i) {
            const char16_t c = m_line[i].unicode();
            if (c != ' ' && c != '#') {
                m_tokenKind = tkSymbol;
                ++m_run;
                return;
            }
        }
        m_tokenKind = tkDirective;
    }
    while (m_run < m_len && (ch(m_run) == '#' || isIdentifier(ch(m_run))))
        ++m_run;
    m_range = rsBegin;
}

// "$$$" opens a macro, "$$" and another character a user function; one "$" as in plain M.
void MumpsScanner::MacroFuncProc()
{
    if (ch(m_run + 1) == '$' && ch(m_run + 2) == '$') {
        m_tokenKind = tkMacro;
    } else if (ch(m_run + 1) == '$' && !atLineEnd(m_run + 2)) {
        m_tokenKind = tkUserFunction;
    } else {
        m_tokenKind = IdentKind(m_run) == tkKey ? tkFunction : tkIdentifier;
        m_run += m_identLength;
    }
    skipIdentifiersAndDollars();
}

}  // namespace meta
