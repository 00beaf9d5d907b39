// The M highlighters: attributes, their list, and the block highlighting over the scanner.
#include "meta/synhighlightermumps.h"

#include <QTextDocument>

#include <algorithm>

namespace meta {

// ====== Attributes

QColor TSynHighlighterAttributes::Foreground() const
{
    return m_format.hasProperty(QTextFormat::ForegroundBrush) ? m_format.foreground().color() : QColor();
}

QColor TSynHighlighterAttributes::Background() const
{
    return m_format.hasProperty(QTextFormat::BackgroundBrush) ? m_format.background().color() : QColor();
}

void TSynHighlighterAttributes::SetForeground(const QColor& color)
{
    if (color.isValid())
        m_format.setForeground(color);
    else
        m_format.clearForeground();
    changed();
}

void TSynHighlighterAttributes::SetBackground(const QColor& color)
{
    if (color.isValid())
        m_format.setBackground(color);
    else
        m_format.clearBackground();
    changed();
}

void TSynHighlighterAttributes::SetBold(bool bold)
{
    m_format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    changed();
}

void TSynHighlighterAttributes::SetItalic(bool italic)
{
    m_format.setFontItalic(italic);
    changed();
}

void TSynHighlighterAttributes::changed()
{
    if (m_owner)
        m_owner->DefHighlightChange();
}

// ====== TSynMumps

TSynMumps::TSynMumps(QObject* parent) : TSynMumps(parent, MumpsScanner::Dialect::Mumps) {}

TSynMumps::TSynMumps(QObject* parent, MumpsScanner::Dialect dialect)
    : QSyntaxHighlighter(parent), m_scanner(dialect), m_defaultFilter(DefaultFilterText())
{
    CommentAttri = AddAttribute(QStringLiteral("Comment"));
    FunctionAttri = AddAttribute(QStringLiteral("Function"));
    IdentifierAttri = AddAttribute(QStringLiteral("Identifier"));
    KeyAttri = AddAttribute(QStringLiteral("Reserved Word"));
    KeyAttri->SetBold(true);
    NumberAttri = AddAttribute(QStringLiteral("Number"));
    SpaceAttri = AddAttribute(QStringLiteral("Space"));
    StringAttri = AddAttribute(QStringLiteral("String"));
    SymbolAttri = AddAttribute(QStringLiteral("Symbol"));
    IndirectAttri = AddAttribute(QStringLiteral("Indirect"));
    LabelAttri = AddAttribute(QStringLiteral("Label"));
    UserFunctionAttri = AddAttribute(QStringLiteral("User Functions"));
}

TSynMumps::~TSynMumps() = default;

QString TSynMumps::DefaultFilterText()
{
    return QStringLiteral("M Files (*.mac;*.inc;*.int)|*.mac;*.inc;*.int");
}

TSynHighlighterAttributes* TSynMumps::AddAttribute(const QString& name)
{
    m_owned.push_back(std::make_unique<TSynHighlighterAttributes>(name, this));
    TSynHighlighterAttributes* a = m_owned.back().get();
    auto at = m_list.end();
    if (m_sortedAttributes)
        at = std::upper_bound(m_list.begin(), m_list.end(), a, [](auto* x, auto* y) {
            return QString::compare(x->Name(), y->Name(), Qt::CaseInsensitive) < 0;
        });
    m_list.insert(at, a);
    return a;
}

TSynHighlighterAttributes* TSynMumps::GetTokenAttribute(TtkTokenKind kind) const
{
    switch (kind) {
    case tkComment: return CommentAttri;
    case tkFunction: return FunctionAttri;
    case tkIdentifier:
    case tkUnknown: return IdentifierAttri;
    case tkKey: return KeyAttri;
    case tkNumber: return NumberAttri;
    case tkSpace: return SpaceAttri;
    case tkString: return StringAttri;
    case tkSymbol: return SymbolAttri;
    case tkIndirect: return IndirectAttri;
    case tkLabel: return LabelAttri;
    case tkUserFunction: return UserFunctionAttri;
    case tkNull:
    case tkDirective:
    case tkMacro: return nullptr;
    }
    return nullptr;
}

TSynHighlighterAttributes* TSynMumps::GetDefaultAttribute(int index) const
{
    switch (index) {
    case 0: return CommentAttri;
    case 2: return KeyAttri;
    case 4: return SpaceAttri;
    case 5: return SymbolAttri;
    default: return nullptr;
    }
}

void TSynMumps::DefHighlightChange()
{
    if (document())
        rehighlight();
}

void TSynMumps::highlightBlock(const QString& text)
{
    // Every line ends in rsBegin, so every line is scanned from there.
    m_scanner.ResetRange();
    m_scanner.SetLine(text, currentBlock().blockNumber());
    while (!m_scanner.GetEol()) {
        // An empty format is what the block has already: setting it costs a copy per character.
        const TSynHighlighterAttributes* a = GetTokenAttribute(m_scanner.GetTokenID());
        if (a && !a->Format().isEmpty())
            setFormat(m_scanner.GetTokenPos(), int(m_scanner.GetToken().size()), a->Format());
        m_scanner.Next();
    }
    setCurrentBlockState(m_scanner.GetRange());
}

// ====== TSynMumpsMAC

TSynMumpsMAC::TSynMumpsMAC(QObject* parent) : TSynMumps(parent, MumpsScanner::Dialect::MacroSource)
{
    m_sortedAttributes = false;
    PreprocesorAttri = AddAttribute(QStringLiteral("Directive"));
    MacroAttri = AddAttribute(QStringLiteral("Macro"));
}

TSynHighlighterAttributes* TSynMumpsMAC::GetTokenAttribute(TtkTokenKind kind) const
{
    switch (kind) {
    case tkDirective: return PreprocesorAttri;
    case tkMacro: return MacroAttri;
    default: return TSynMumps::GetTokenAttribute(kind);
    }
}

}  // namespace meta
