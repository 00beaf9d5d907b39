// The small dialogs of the query window: "Dimension Properties" (subtotals of a rows or
// columns dimension), "Measure Properties" (operation of a query measure) and "Orvanta
// Appearance Options" (grid font, the four crosstable colours, decimals). Each exposes typed
// data; callers never touch their widgets.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace query {

class TEditDimForm : public QDialog {
public:
    explicit TEditDimForm(QWidget* parent = nullptr);
    void setDimension(const QString& name, const QString& typeName, bool subTotals);
    bool subTotals() const;

private:
    QLineEdit* m_name;
    QLineEdit* m_type;
    QCheckBox* m_subTotals;
};

class TEditMeasForm : public QDialog {
public:
    explicit TEditMeasForm(QWidget* parent = nullptr);
    void setMeasureName(const QString& name);
    // Operation code 0..4 (Count .. Maximum); Summary preselected.
    void setOperation(int operation);
    int operation() const;

private:
    QLineEdit* m_name;
    QRadioButton* m_ops[5];
};

struct AppearanceOptions {
    QFont gridFont;
    QColor evenOdd, subtotals, totals, measures;
    int decimals = 2;
};

class TOVOptionsForm : public QDialog {
public:
    explicit TOVOptionsForm(QWidget* parent = nullptr);
    void setOptions(const AppearanceOptions& options);
    AppearanceOptions options() const;
    // "..." beside the font: the font dialog starts from the panel's font.
    void btnChangeFontClick();

private:
    void pickColour(QPushButton* button, QColor& colour);
    void showColour(QPushButton* button, const QColor& colour);

    AppearanceOptions m_options;
    QLabel* m_font;
    QPushButton* m_colourButtons[4];
    QSpinBox* m_decimals;
};

} // namespace query
