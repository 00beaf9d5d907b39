// The small dialogs of the query window.

#include "query/querydialogs.h"

#include "common/dialogparts.h"
#include "common/uiservices.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QFontDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace query {

namespace {

// Picture panel on the left, "content" and the OK / Cancel buttons on the right.
void frame(QDialog* dialog, QLayout* content)
{
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* ok = ovc::makeButton(dialog, QStringLiteral("btnOK"), QStringLiteral("OK"), true);
    QPushButton* cancel = ovc::makeButton(dialog, QStringLiteral("btnCancel"), QStringLiteral("&Cancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* right = new QVBoxLayout;
    right->addLayout(content);
    right->addStretch(1);
    right->addLayout(buttons);
    auto* all = new QHBoxLayout(dialog);
    all->addWidget(ovc::makePicturePanel(dialog));
    all->addLayout(right, 1);
}

} // namespace

TEditDimForm::TEditDimForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("EditDimForm"));
    setWindowTitle(QStringLiteral("Dimension Properties"));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("edtDimName"));
    m_name->setReadOnly(true);
    m_type = new QLineEdit(this);
    m_type->setObjectName(QStringLiteral("edtDimType"));
    m_type->setReadOnly(true);
    m_subTotals = new QCheckBox(QStringLiteral("Show Subtotals by this Dimension"), this);
    m_subTotals->setObjectName(QStringLiteral("cbSubTotals"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Dimension Name:"), m_name);
    form->addRow(QStringLiteral("Dimension Type:"), m_type);
    form->addRow(m_subTotals);
    frame(this, form);
    ovc::setDialogFrame(this, ovc::DialogFrame::Fixed, ovc::DialogPlacement::ScreenCentre);
}

void TEditDimForm::setDimension(const QString& name, const QString& typeName, bool subTotals)
{
    m_name->setText(name);
    m_type->setText(typeName);
    m_subTotals->setChecked(subTotals);
}

bool TEditDimForm::subTotals() const
{
    return m_subTotals->isChecked();
}

TEditMeasForm::TEditMeasForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("EditMeasForm"));
    setWindowTitle(QStringLiteral("Measure Properties"));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("edtMeasName"));
    m_name->setReadOnly(true);
    auto* group = new QGroupBox(QStringLiteral("Operation:"), this);
    group->setObjectName(QStringLiteral("rgOperation"));
    auto* groupLayout = new QVBoxLayout(group);
    auto* buttons = new QButtonGroup(this);
    const char* names[] = {"Count", "Summary", "Average", "Minimum", "Maximum"};
    for (int i = 0; i < 5; ++i) {
        m_ops[i] = new QRadioButton(QString::fromLatin1(names[i]), group);
        m_ops[i]->setObjectName(QStringLiteral("rgOperation%1").arg(i));
        buttons->addButton(m_ops[i], i);
        groupLayout->addWidget(m_ops[i]);
    }
    m_ops[1]->setChecked(true);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Measure Name:"), m_name);
    form->addRow(group);
    frame(this, form);
    ovc::setDialogFrame(this, ovc::DialogFrame::Sizeable);
}

void TEditMeasForm::setMeasureName(const QString& name)
{
    m_name->setText(name);
}

void TEditMeasForm::setOperation(int operation)
{
    m_ops[(operation >= 0 && operation < 5) ? operation : 1]->setChecked(true);
}

int TEditMeasForm::operation() const
{
    for (int i = 0; i < 5; ++i)
        if (m_ops[i]->isChecked())
            return i;
    return 1;
}

TOVOptionsForm::TOVOptionsForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("OVOptionsForm"));
    setWindowTitle(QStringLiteral("Orvanta Appearance Options"));
    m_font = new QLabel(this);
    m_font->setObjectName(QStringLiteral("pnlFont"));
    m_font->setFrameShape(QFrame::StyledPanel);
    m_font->setMinimumWidth(160);
    QPushButton* change = ovc::makeButton(this, QStringLiteral("btnChangeFont"), QStringLiteral("..."));
    connect(change, &QPushButton::clicked, this, [this] { btnChangeFontClick(); });
    auto* fontRow = new QHBoxLayout;
    fontRow->addWidget(m_font, 1);
    fontRow->addWidget(change);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Crosstable Font:"), fontRow);
    const char* names[] = {"cbEvenOdd", "cbSubtotals", "cbTotals", "cbMeasures"};
    const char* labels[] = {"Even-Odd Highlightning:", "Subtotals Color:", "Totals Color:", "Additional Measures Line Color:"};
    QColor* colours[] = {&m_options.evenOdd, &m_options.subtotals, &m_options.totals, &m_options.measures};
    for (int i = 0; i < 4; ++i) {
        m_colourButtons[i] = ovc::makeButton(this, QString::fromLatin1(names[i]), QString());
        m_colourButtons[i]->setMinimumWidth(80);
        QPushButton* b = m_colourButtons[i];
        QColor* c = colours[i];
        connect(b, &QPushButton::clicked, this, [this, b, c] { pickColour(b, *c); });
        form->addRow(QString::fromLatin1(labels[i]), b);
    }
    m_decimals = new QSpinBox(this);
    m_decimals->setObjectName(QStringLiteral("UpDown1"));
    m_decimals->setRange(0, 100);
    m_decimals->setValue(2);
    if (auto* edit = m_decimals->findChild<QLineEdit*>()) {
        edit->setObjectName(QStringLiteral("edtDecimalsCount"));
        edit->setReadOnly(true);
    }
    form->addRow(QStringLiteral("Decimals Count:"), m_decimals);
    frame(this, form);
    ovc::setDialogFrame(this, ovc::DialogFrame::Fixed, ovc::DialogPlacement::ScreenCentre);
}

void TOVOptionsForm::showColour(QPushButton* button, const QColor& colour)
{
    button->setStyleSheet(QStringLiteral("background-color: %1").arg(colour.name()));
    button->setToolTip(colour.name());
}

void TOVOptionsForm::pickColour(QPushButton* button, QColor& colour)
{
    QColorDialog dialog(colour, this);
    if (ovc::ui().execDialog(dialog) != QDialog::Accepted)
        return;
    colour = dialog.selectedColor();
    showColour(button, colour);
}

void TOVOptionsForm::setOptions(const AppearanceOptions& options)
{
    m_options = options;
    m_font->setFont(options.gridFont);
    m_font->setText(options.gridFont.family());
    showColour(m_colourButtons[0], options.evenOdd);
    showColour(m_colourButtons[1], options.subtotals);
    showColour(m_colourButtons[2], options.totals);
    showColour(m_colourButtons[3], options.measures);
    m_decimals->setValue(options.decimals);
}

AppearanceOptions TOVOptionsForm::options() const
{
    AppearanceOptions o = m_options;
    o.decimals = m_decimals->value();
    return o;
}

void TOVOptionsForm::btnChangeFontClick()
{
    QFontDialog dialog(m_options.gridFont, this);
    if (ovc::ui().execDialog(dialog) != QDialog::Accepted)
        return;
    m_options.gridFont = dialog.selectedFont();
    m_font->setFont(m_options.gridFont);
    m_font->setText(m_options.gridFont.family());
}

} // namespace query
