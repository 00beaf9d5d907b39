// The two dialogs of the cube lists' add buttons: "Create New Orvanta Dimension" (a new
// dimension's name and type, or one of the store's dimensions) and "New Orvanta Cube Measure"
// (a new measure's name beside the cube's measures). The main window fills them, runs them
// and reads what was chosen; a dialog keeps what the user typed when shown again.
// GUI thread only.
#pragma once

#include "common/queryrecords.h"

#include <QDialog>

#include <vector>

class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace meta {

class TNewDimForm : public QDialog {
public:
    explicit TNewDimForm(QWidget* parent = nullptr);

    // The store's dimensions listed for "Use Available Dimension:".
    void setDimensions(const std::vector<ovc::TDimension>& dims);
    bool newDimensionChosen() const;
    QString dimensionName() const;  // as typed
    int dimensionType() const;      // 0 String .. 8 Currency
    int selectedIndex() const;      // row of the store's list, -1 when none

    // Enables the controls of the chosen radio button and greys out the others.
    void rbSelectionClick();

    QRadioButton* rbNewDim;
    QRadioButton* rbExistDim;
    QGroupBox* GroupBox1;
    QLineEdit* edtDimName;
    QGroupBox* rgDimType;
    QGroupBox* GroupBox2;
    QTreeWidget* lwDimensions;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    QButtonGroup* m_types;
};

class TNewMeas : public QDialog {
public:
    explicit TNewMeas(QWidget* parent = nullptr);

    void setMeasures(const QStringList& names);
    QString measureName() const;  // as typed

    QLineEdit* edtMeasName;
    QListWidget* lbMeasures;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

}  // namespace meta
