// Reader of the cube definition file: the text decoded (UTF-8, or the legacy code page), split
// into tokens with their line numbers, and parsed by recursive descent. Accepts all the writer
// writes, with any indentation, LF or CR LF line ends, keywords, property and type names in
// any letter case, '' inside a quoted run and "object <name>: <class>". Every fault, a file
// cut short included, is a DefinitionError that names its line.
//
//   file     := "object" [ident ":"] ident props "end" line-end
//   props    := { ident "=" value }
//   value    := string | ident | "<" { "item" props "end" } ">"
//   string   := piece { piece } { "+" piece { piece } }
//   piece    := "'" { char | "''" } "'" | "#" digits
#include "meta/ovexport.h"

#include <QStringDecoder>

#include <array>
#include <functional>

namespace meta {

namespace {

bool validUtf8(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = utf8(bytes);
    return !utf8.hasError();
}

struct Token {
    enum Kind { Ident, String, Symbol, End } kind = End;
    QString text;  // identifier or symbol as written; the string's value
    int line = 1;
};

std::string quoted(const QString& s) { return "\"" + s.toStdString() + "\""; }

class Lexer {
public:
    Lexer(QString text, std::function<QString(uint)> codeChar)
        : m_text(std::move(text)), m_codeChar(std::move(codeChar))
    {
    }

    Token next()
    {
        skipBlanks();
        Token t;
        t.line = m_line;
        if (m_pos >= m_text.size()) {
            // The end of a file whose last line has its line end belongs to that line.
            if (m_line > 1 && m_text.endsWith(u'\n'))
                t.line = m_line - 1;
            return t;
        }
        const QChar c = m_text[m_pos];
        if (c.isLetter() || c == u'_') {
            t.kind = Token::Ident;
            const qsizetype start = m_pos;
            while (m_pos < m_text.size() && (m_text[m_pos].isLetterOrNumber() || m_text[m_pos] == u'_' || m_text[m_pos] == u'.'))
                ++m_pos;
            t.text = m_text.mid(start, m_pos - start);
        } else if (c == u'\'' || c == u'#') {
            t.kind = Token::String;
            t.text = stringPieces();
        } else {
            t.kind = Token::Symbol;
            t.text = c;
            ++m_pos;
        }
        return t;
    }

    // After the object's end: blanks, then a line end, then nothing but blank space.
    void expectLastLineEnd()
    {
        while (m_pos < m_text.size() && (m_text[m_pos] == u' ' || m_text[m_pos] == u'\t' || m_text[m_pos] == u'\r'))
            ++m_pos;
        if (m_pos >= m_text.size())
            throw DefinitionError(m_line, "the last line has no line end: the file is cut short");
        const Token t = next();
        if (t.kind != Token::End)
            throw DefinitionError(t.line, "the file goes on after the end of the object");
    }

private:
    void skipBlanks()
    {
        while (m_pos < m_text.size()) {
            const char16_t c = m_text[m_pos].unicode();
            if (c == u'\n')
                ++m_line;
            else if (c == 0 || c > 32)
                break;
            ++m_pos;
        }
    }

    // Quoted runs and "#" codes up to the first other character.
    QString stringPieces()
    {
        QString value;
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos];
            if (c == u'\'') {
                ++m_pos;
                for (;;) {
                    if (m_pos >= m_text.size())
                        throw DefinitionError(m_line, "the file ends inside a string");
                    const QChar d = m_text[m_pos];
                    if (d == u'\n' || d == u'\r')
                        throw DefinitionError(m_line, "a string is not closed on its line");
                    ++m_pos;
                    if (d != u'\'') {
                        value += d;
                    } else if (m_pos < m_text.size() && m_text[m_pos] == u'\'') {
                        value += d;
                        ++m_pos;
                    } else {
                        break;
                    }
                }
            } else if (c == u'#') {
                ++m_pos;
                const qsizetype start = m_pos;
                while (m_pos < m_text.size() && m_text[m_pos] >= u'0' && m_text[m_pos] <= u'9' && m_pos - start < 8)
                    ++m_pos;
                bool ok = false;
                const uint code = m_text.mid(start, m_pos - start).toUInt(&ok);
                if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                    throw DefinitionError(m_line, "a character code after \"#\" is missing or out of range");
                value += m_codeChar(code);
            } else {
                break;
            }
        }
        return value;
    }

    QString m_text;
    std::function<QString(uint)> m_codeChar;
    qsizetype m_pos = 0;
    int m_line = 1;
};

class Parser {
public:
    explicit Parser(Lexer& lexer) : m_lexer(lexer) { advance(); }

    TOVMetaCube file()
    {
        if (m_tok.kind == Token::End)
            throw DefinitionError(0, "the file is empty");
        if (!isKeyword("object"))
            throw DefinitionError(m_tok.line, "the file does not begin with \"object\"");
        m_where = "in its first line";
        advance();
        expectIdent("a class name");
        if (isSymbol(u':')) {  // object <name>: <class>
            advance();
            expectIdent("a class name");
        }
        m_where = "before the end of the object";
        TOVMetaCube cube;
        while (!isKeyword("end")) {
            const Token name = property();
            if (same(name.text, "Name"))
                cube.Name = stringValue(name);
            else if (same(name.text, "Measures"))
                collection("Measures", [&] { cube.Measures.push_back(measureItem()); });
            else if (same(name.text, "Dimensions"))
                collection("Dimensions", [&] { cube.Dimensions.push_back(dimensionItem()); });
            else
                unknownProperty(name);
        }
        m_lexer.expectLastLineEnd();
        return cube;
    }

private:
    static bool same(const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }
    bool isKeyword(const char* k) const { return m_tok.kind == Token::Ident && same(m_tok.text, k); }
    bool isSymbol(char16_t c) const { return m_tok.kind == Token::Symbol && m_tok.text == QChar(c); }
    void advance() { m_tok = m_lexer.next(); }

    [[noreturn]] void unexpected(const char* wanted) const
    {
        if (m_tok.kind == Token::End)
            throw DefinitionError(m_tok.line, "the file ends " + m_where);
        const std::string found = m_tok.kind == Token::String ? std::string("a string") : quoted(m_tok.text);
        throw DefinitionError(m_tok.line, std::string(wanted) + " was expected " + m_where + ", found " + found);
    }
    [[noreturn]] static void unknownProperty(const Token& name)
    {
        throw DefinitionError(name.line, "unknown property " + quoted(name.text));
    }
    void expectIdent(const char* what)
    {
        if (m_tok.kind != Token::Ident)
            unexpected(what);
        advance();
    }
    void expectSymbol(char16_t c, const char* what)
    {
        if (!isSymbol(c))
            unexpected(what);
        advance();
    }

    // "<name> =": the property's name token; the current token is then its value.
    Token property()
    {
        if (m_tok.kind != Token::Ident)
            unexpected("a property name or \"end\"");
        const Token name = m_tok;
        advance();
        expectSymbol(u'=', "\"=\"");
        return name;
    }

    std::string stringValue(const Token& property)
    {
        const std::string saved = m_where;
        m_where = "in the value of " + property.text.toStdString();
        if (m_tok.kind != Token::String)
            unexpected("a string");
        QString value = m_tok.text;
        advance();
        while (isSymbol(u'+')) {
            advance();
            if (m_tok.kind != Token::String)
                unexpected("a string after \"+\"");
            value += m_tok.text;
            advance();
        }
        m_where = saved;
        return value.toStdString();
    }

    // "< {item props end} >" with "readItem" parsing each item from "item" to its "end".
    void collection(const char* list, const std::function<void()>& readItem)
    {
        const std::string saved = m_where;
        m_where = std::string("inside the ") + list + " list";
        expectSymbol(u'<', "\"<\"");
        while (!isSymbol(u'>')) {
            if (!isKeyword("item"))
                unexpected("\"item\" or \">\"");
            advance();
            const std::string inList = m_where;
            m_where = std::string("inside an item of the ") + list + " list";
            readItem();
            advance();  // the item's "end"
            m_where = inList;
        }
        advance();
        m_where = saved;
    }

    TOVMeasure measureItem()
    {
        TOVMeasure m;
        while (!isKeyword("end")) {
            const Token name = property();
            if (same(name.text, "Name"))
                m.Name = stringValue(name);
            else
                unknownProperty(name);
        }
        return m;
    }

    TOVDimension dimensionItem()
    {
        TOVDimension d;
        while (!isKeyword("end")) {
            const Token name = property();
            if (same(name.text, "Name")) {
                d.Name = stringValue(name);
            } else if (same(name.text, "Type")) {
                if (m_tok.kind != Token::Ident)
                    unexpected("a dimension type");
                bool known = false;
                for (int t = 0; t < kFileDimensionTypeCount && !known; ++t) {
                    if (m_tok.text.compare(dimensionTypeName(TDimensionType(t)), Qt::CaseInsensitive) == 0) {
                        d.Type = TDimensionType(t);
                        known = true;
                    }
                }
                if (!known)
                    throw DefinitionError(m_tok.line, "unknown dimension type " + quoted(m_tok.text));
                advance();
            } else {
                unknownProperty(name);
            }
        }
        return d;
    }

    Lexer& m_lexer;
    Token m_tok;
    std::string m_where;  // where the parser stands, for the messages
};

}  // namespace

TOVMetaCube readMetaCube(const QByteArray& bytes, const QByteArray& legacyCodePage)
{
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    QString text;
    std::function<QString(uint)> codeChar = [](uint code) { return QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1); };
    if (validUtf8(body)) {
        text = QString::fromUtf8(body);
    } else {
        QStringDecoder legacy(legacyCodePage.constData());
        if (!legacy.isValid())
            throw DefinitionError(0, "the file is not UTF-8 and the code page \"" + legacyCodePage.toStdString() +
                                         "\" is not known");
        text = legacy(body);
        // In a legacy file a code up to 255 stands for that byte of the code page.
        std::array<QString, 256> page;
        for (int b = 0; b < 256; ++b) {
            QStringDecoder one(legacyCodePage.constData());
            page[size_t(b)] = one(QByteArray(1, char(b)));
        }
        codeChar = [page, utf = codeChar](uint code) { return code < 256 ? page[code] : utf(code); };
    }
    Lexer lexer(std::move(text), std::move(codeChar));
    Parser parser(lexer);
    return parser.file();
}

}  // namespace meta
