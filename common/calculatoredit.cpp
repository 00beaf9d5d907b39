// The number editor of the condition editor (see calculatoredit.h).

#include "common/calculatoredit.h"

#include "common/localeformat.h"

#include <algorithm>
#include <cmath>

namespace ovc {

namespace {

// The user's locale without digit grouping: an edited "1.234,5" whose grouping broke would no
// longer read as a number.
QLocale editLocale()
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale;
}

} // namespace

CalculatorEdit::CalculatorEdit(QWidget* parent) : QLineEdit(parent)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void CalculatorEdit::setDecimals(int decimals)
{
    m_decimals = std::clamp(decimals, 0, 12);
}

void CalculatorEdit::setValue(double value)
{
    QString text = FormatNumber(std::isfinite(value) ? value : 0.0, m_decimals, editLocale());
    if (m_decimals > 2) {
        const QString point = editLocale().decimalPoint();
        if (text.contains(point)) {
            while (text.endsWith(editLocale().zeroDigit()))
                text.chop(editLocale().zeroDigit().size());
            if (text.endsWith(point))
                text.chop(point.size());
        }
    }
    setText(text);
    setCursorPosition(0);
}

std::optional<double> CalculatorEdit::typed() const
{
    return ParseNumber(text());
}

bool CalculatorEdit::hasNumber() const
{
    return typed().has_value();
}

double CalculatorEdit::value() const
{
    const std::optional<double> v = typed();
    if (!v)
        return 0.0;
    const double scale = std::pow(10.0, m_decimals);
    const double rounded = std::round(*v * scale) / scale;
    return std::isfinite(rounded) ? rounded : *v;
}

} // namespace ovc
