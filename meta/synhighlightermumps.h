// Highlighters of M source for a QTextDocument (QPlainTextEdit): TSynMumps for plain M and
// TSynMumpsMAC for macro source, both over the GUI-free MumpsScanner. Each token kind shows
// in the format of its attribute; the owner sets the attributes' colours. GUI thread only.
#pragma once

#include "meta/mscanner.h"

#include <QColor>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <memory>
#include <vector>

namespace meta {

class TSynMumps;

// The display attribute of one kind of token: a name and a character format. A change
// re-highlights the owner's document.
class TSynHighlighterAttributes {
public:
    TSynHighlighterAttributes(QString name, TSynMumps* owner) : m_name(std::move(name)), m_owner(owner) {}

    const QString& Name() const { return m_name; }
    const QTextCharFormat& Format() const { return m_format; }
    // Colours; an invalid colour leaves the editor's own.
    QColor Foreground() const;
    QColor Background() const;
    bool Bold() const { return m_format.fontWeight() >= QFont::Bold; }
    bool Italic() const { return m_format.fontItalic(); }
    void SetForeground(const QColor& color);
    void SetBackground(const QColor& color);
    void SetBold(bool bold);
    void SetItalic(bool italic);

private:
    void changed();
    QString m_name;
    TSynMumps* m_owner;
    QTextCharFormat m_format;
};

class TSynMumps : public QSyntaxHighlighter {
public:
    explicit TSynMumps(QObject* parent = nullptr);
    ~TSynMumps() override;

    // {====== Attributes, in the order of the token kinds they serve
    TSynHighlighterAttributes* CommentAttri;
    TSynHighlighterAttributes* FunctionAttri;
    TSynHighlighterAttributes* IdentifierAttri;
    TSynHighlighterAttributes* KeyAttri;  // bold
    TSynHighlighterAttributes* NumberAttri;
    TSynHighlighterAttributes* SpaceAttri;
    TSynHighlighterAttributes* StringAttri;
    TSynHighlighterAttributes* SymbolAttri;
    TSynHighlighterAttributes* IndirectAttri;
    TSynHighlighterAttributes* LabelAttri;
    TSynHighlighterAttributes* UserFunctionAttri;
    // }======

    // The attribute list: the base attributes sorted by name, then (macro source) the
    // further ones in the order they were added.
    const std::vector<TSynHighlighterAttributes*>& Attributes() const { return m_list; }
    // The attribute of a token kind; null for tkNull and the kinds this class does not show.
    virtual TSynHighlighterAttributes* GetTokenAttribute(TtkTokenKind kind) const;
    // The attribute of a general category: 0 comment, 2 keyword, 4 white space, 5 symbol;
    // null for any other index.
    TSynHighlighterAttributes* GetDefaultAttribute(int index) const;

    static QString GetLanguageName() { return QStringLiteral("M Object Script"); }
    static bool GetIdentChar(QChar c) { return MumpsScanner::IsIdentChar(c); }
    static QString DefaultFilterText();  // "M Files (*.mac;*.inc;*.int)|*.mac;*.inc;*.int"
    QString DefaultFilter() const { return m_defaultFilter; }
    void SetDefaultFilter(const QString& filter) { m_defaultFilter = filter; }
    bool IsFilterStored() const { return m_defaultFilter != DefaultFilterText(); }

    // The change handler of the attributes: highlights the document again.
    void DefHighlightChange();

protected:
    TSynMumps(QObject* parent, MumpsScanner::Dialect dialect);
    void highlightBlock(const QString& text) override;
    TSynHighlighterAttributes* AddAttribute(const QString& name);
    bool m_sortedAttributes = true;

private:
    MumpsScanner m_scanner;
    std::vector<std::unique_ptr<TSynHighlighterAttributes>> m_owned;
    std::vector<TSynHighlighterAttributes*> m_list;
    QString m_defaultFilter;
};

// Macro source: "#" directives, "##" keywords and "$$$" macros on top of plain M.
class TSynMumpsMAC : public TSynMumps {
public:
    explicit TSynMumpsMAC(QObject* parent = nullptr);

    TSynHighlighterAttributes* PreprocesorAttri;  // "Directive"
    TSynHighlighterAttributes* MacroAttri;        // "Macro"

    TSynHighlighterAttributes* GetTokenAttribute(TtkTokenKind kind) const override;
};

}  // namespace meta
