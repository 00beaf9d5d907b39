// The code window: layout, font, the highlighter's colours and Copy All.
#include "meta/addcodeform.h"

#include "meta/synhighlightermumps.h"

#include "common/dialogparts.h"
#include "common/util.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

namespace meta {

namespace {

QFont codeFont()
{
    QFont font = QFontDatabase::families().contains(QStringLiteral("Courier New"))
                     ? QFont(QStringLiteral("Courier New"))
                     : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    return font;
}

}  // namespace

void applyCodeWindowColours(TSynMumpsMAC& h)
{
    const QColor gray(0x80, 0x80, 0x80), black(Qt::black), blue(0, 0, 0xFF), purple(0x80, 0, 0x80), green(0, 0x80, 0);
    h.CommentAttri->SetForeground(gray);
    h.FunctionAttri->SetForeground(black);
    h.FunctionAttri->SetBold(true);
    for (TSynHighlighterAttributes* a : {h.IdentifierAttri, h.KeyAttri, h.SymbolAttri, h.IndirectAttri, h.UserFunctionAttri})
        a->SetForeground(black);
    h.NumberAttri->SetForeground(blue);
    h.StringAttri->SetForeground(blue);
    h.LabelAttri->SetForeground(purple);
    h.PreprocesorAttri->SetForeground(green);
    h.MacroAttri->SetForeground(green);
}

TAddCodeForm::TAddCodeForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AddCodeForm"));
    setWindowTitle(QStringLiteral("Add One Record Code"));
    ovc::setDialogFrame(this, ovc::DialogFrame::Sizeable);
    setSizeGripEnabled(true);

    m_labelCaption = QStringLiteral("Use this code to add one record into cube");
    Label1 = new QLabel(m_labelCaption, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);  // it shows the cube's name, never markup

    SynEdit1 = new QPlainTextEdit(this);
    SynEdit1->setObjectName(QStringLiteral("SynEdit1"));
    SynEdit1->setLineWrapMode(QPlainTextEdit::NoWrap);
    SynEdit1->setFont(codeFont());

    DefaultSynHighlighter = new TSynMumpsMAC(this);
    DefaultSynHighlighter->setObjectName(QStringLiteral("DefaultSynHighlighter"));
    applyCodeWindowColours(*DefaultSynHighlighter);
    DefaultSynHighlighter->setDocument(SynEdit1->document());

    btnCopyAll = new QPushButton(QStringLiteral("Copy All"), this);
    btnCopyAll->setObjectName(QStringLiteral("btnCopyAll"));
    btnCopyAll->setAutoDefault(false);
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(Label1, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(btnCopyAll, 0, 1);
    grid->addWidget(btnClose, 0, 2);
    grid->addWidget(SynEdit1, 1, 0, 1, 3);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);
    resize(640, 420);

    connect(btnCopyAll, &QPushButton::clicked, this, [this] { btnCopyAllClick(); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

void TAddCodeForm::setCode(const std::string& cubeName, const std::vector<std::string>& lines)
{
    Label1->setText(m_labelCaption + QLatin1Char(' ') + QString::fromStdString(cubeName) + QLatin1Char(':'));
    QStringList text;
    for (const std::string& l : lines)
        text << QString::fromStdString(l);
    SynEdit1->setPlainText(text.join(QLatin1Char('\n')));
}

QString TAddCodeForm::copyText() const
{
    QStringList lines;
    for (QTextBlock b = SynEdit1->document()->begin(); b.isValid(); b = b.next())
        lines << b.text();
    return lines.join(QStringLiteral("\r\n"));
}

void TAddCodeForm::btnCopyAllClick()
{
    ovc::CopyTextToClipboard(copyText());
}

}  // namespace meta
