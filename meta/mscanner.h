// The M source scanner behind the code window's highlighters: a line in, tokens out, each with
// its kind (TtkTokenKind). Plain M, or macro source with "#" directives, "##" keywords and
// "$$$" macros. QtCore only (the text is a QString); no GUI. One thread per scanner.
//
// A line is read as the structure of an M line: optional label, white space, optional dots,
// then commands separated by blanks, each command word with an optional ":" postcondition
// and its arguments after one blank. The range tells where the scanner stands in it:
//
//   rsBegin --white space--> rsCommandWord (or rsDots when a "." follows)
//   rsDots --command word--> rsPostCondExpr
//   rsCommandWord --command word / ":"--> rsPostCondExpr --one blank--> rsExpression
//   rsCommandWord --one blank--> rsExpression --white space--> rsCommandWord
//   end of line --> rsBegin
//
// A word is shown as a keyword only where a command can stand; elsewhere a keyword is an
// identifier. A line always ends in rsBegin.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <vector>

namespace meta {

// ORDER TOKEN KINDS: values 0 .. 14 as the highlighters' attributes expect.
enum TtkTokenKind : int {
    tkComment,
    tkFunction,
    tkIdentifier,
    tkKey,
    tkNull,
    tkNumber,
    tkDirective,  // macro source only
    tkSpace,
    tkString,
    tkSymbol,
    tkIndirect,
    tkLabel,
    tkMacro,  // macro source only
    tkUserFunction,
    tkUnknown,
};
constexpr int kTokenKindCount = 15;

enum TRangeState : int { rsBegin, rsDots, rsCommandWord, rsPostCondExpr, rsExpression };

// One token of a scanned line.
struct TokenRun {
    int start;
    int length;
    TtkTokenKind kind;
    bool operator==(const TokenRun&) const = default;
};

class MumpsScanner {
public:
    enum class Dialect {
        Mumps,        // plain M
        MacroSource,  // M with "#" directives, "##" keywords and "$$$" macros
    };

    explicit MumpsScanner(Dialect dialect = Dialect::Mumps);

    // Takes "line" (which must outlive the scan), starts at its first character and scans
    // the first token. "lineNumber" is kept for the caller.
    void SetLine(QStringView line, int lineNumber);
    // Scans the next token; at the end of the line the kind is tkNull.
    void Next();
    bool GetEol() const { return m_tokenKind == tkNull; }
    QStringView GetToken() const { return m_line.mid(m_tokenPos, m_run - m_tokenPos); }
    int GetTokenPos() const { return m_tokenPos; }
    int GetTokenKind() const { return int(m_tokenKind); }
    TtkTokenKind GetTokenID() const { return m_tokenKind; }
    int LineNumber() const { return m_lineNumber; }

    TRangeState GetRange() const { return m_range; }
    void SetRange(TRangeState range) { m_range = range; }
    void ResetRange() { m_range = rsBegin; }

    // Scans "line" whole from rsBegin and puts its tokens into "runs" (emptied first).
    void scanLine(QStringView line, std::vector<TokenRun>& runs);

    // The keyword lookup at "pos" of the current line: tkKey when the run of letters,
    // digits, "$" and "^" starting there is one of the keywords (letters in any case), else
    // tkIdentifier. Also remembers the run's length.
    TtkTokenKind IdentKind(int pos);

    // The characters that make up a word for the editor: "%", digits, letters, "^" and the
    // Latin-1 letters from 192 up (but for 215 and 247).
    static bool IsIdentChar(QChar c);
    // The keywords in their lookup order; each lies in slot "keywordSlot".
    static const std::vector<QString>& Keywords();
    static int KeywordSlot(QStringView keyword);
    static constexpr int kKeywordSlots = 152;

private:
    using Proc = void (MumpsScanner::*)();
    using ProcTable = std::array<Proc, 128>;
    static const ProcTable& procTable(Dialect dialect);

    char16_t ch(int i) const { return i < m_len ? m_line[i].unicode() : u'\0'; }
    bool atLineEnd(int i) const { return i >= m_len; }
    void skipIdentifiers();
    void skipIdentifiersAndDollars();

    // Scanner procedures, one per kind of character (the procedure table).
    void NullProc();
    void CRProc();
    void LFProc();
    void CommentProc();
    void StringProc();
    void SymbolProc();
    void ColonSymbolProc();
    void IndirectProc();
    void UnknownProc();
    void NumberProc();
    void IdentProc();
    void FuncProc();
    void SpaceProc();
    // Macro source: "#" and "$".
    void DirectiveProc();
    void MacroFuncProc();

    const ProcTable* m_procs;
    QStringView m_line;
    int m_len = 0;
    int m_run = 0;       // index of the next character
    int m_tokenPos = 0;  // first index of the current token
    TtkTokenKind m_tokenKind = tkNull;
    TRangeState m_range = rsBegin;
    int m_lineNumber = 0;
    int m_identLength = 0;  // length of the run last looked up by IdentKind
};

}  // namespace meta
