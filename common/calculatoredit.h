// The number editor of the condition editor (a "calculator edit"): a line edit that shows a
// number with a fixed count of decimal places in the user's locale and reads back what the user
// typed in that locale. A text that is not a number there is kept as typed, never guessed at:
// the dialog asks the user to correct it (see hasNumber). GUI thread only.
#pragma once

#include <QLineEdit>

#include <optional>

namespace ovc {

class CalculatorEdit : public QLineEdit {
public:
    explicit CalculatorEdit(QWidget* parent = nullptr);

    // Decimal places shown and kept (0..12).
    void setDecimals(int decimals);
    int decimals() const { return m_decimals; }
    // Shows "value" rounded to the decimal places, without digit grouping; with more than two
    // decimal places trailing zeros are left out ("1234,5", not "1234,500000000000").
    void setValue(double value);
    // The number the text holds, rounded to the decimal places; 0 when it holds none.
    double value() const;
    // Whether the text is a number in the user's locale.
    bool hasNumber() const;

private:
    std::optional<double> typed() const;
    int m_decimals = 2;
};

} // namespace ovc
