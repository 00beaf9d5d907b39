// The add-dimension and add-measure dialogs.
#include "meta/newdialogs.h"

#include "common/dialogparts.h"
#include "common/util.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace meta {

namespace {

// Window colour (enabled) or the face colour of buttons (disabled) of an edit or list.
void setWindowColour(QWidget* w, bool window)
{
    if (window)
        w->setPalette(QPalette());
    else
        ovc::setFaceColour(w);
}

}  // namespace

// ====== TNewDimForm

TNewDimForm::TNewDimForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("NewDimForm"));
    setWindowTitle(QStringLiteral("Create New Orvanta Dimension"));

    rbNewDim = new QRadioButton(QStringLiteral("Create New Dimension:"), this);
    rbNewDim->setObjectName(QStringLiteral("rbNewDim"));
    rbNewDim->setChecked(true);
    rbExistDim = new QRadioButton(QStringLiteral("Use Available Dimension:"), this);
    rbExistDim->setObjectName(QStringLiteral("rbExistDim"));

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* label = new QLabel(QStringLiteral("Enter Name for New Orvanta Dimension:"), GroupBox1);
    label->setObjectName(QStringLiteral("Label1"));
    edtDimName = new QLineEdit(GroupBox1);
    edtDimName->setObjectName(QStringLiteral("edtDimName"));
    label->setBuddy(edtDimName);
    rgDimType = new QGroupBox(QStringLiteral("Select Dimension Type:"), GroupBox1);
    rgDimType->setObjectName(QStringLiteral("rgDimType"));
    m_types = new QButtonGroup(this);
    auto* typeGrid = new QGridLayout(rgDimType);
    const char* names[] = {"String", "Number", "Date", "WeekDay", "Week", "Month", "Quarter", "Year", "Currency"};
    for (int i = 0; i < 9; ++i) {
        auto* b = new QRadioButton(QString::fromLatin1(names[i]), rgDimType);
        b->setObjectName(QStringLiteral("rgDimType%1").arg(i));
        m_types->addButton(b, i);
        typeGrid->addWidget(b, i / 3, i % 3);  // three columns
    }
    m_types->button(0)->setChecked(true);
    auto* box1 = new QVBoxLayout(GroupBox1);
    box1->addWidget(label);
    box1->addWidget(edtDimName);
    box1->addWidget(rgDimType);

    GroupBox2 = new QGroupBox(this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    lwDimensions = new QTreeWidget(GroupBox2);
    lwDimensions->setObjectName(QStringLiteral("lwDimensions"));
    lwDimensions->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type")});
    lwDimensions->setColumnWidth(0, 150);
    lwDimensions->setColumnWidth(1, 120);
    lwDimensions->setRootIsDecorated(false);
    lwDimensions->setSelectionBehavior(QAbstractItemView::SelectRows);
    lwDimensions->setSelectionMode(QAbstractItemView::SingleSelection);
    lwDimensions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lwDimensions->header()->setSectionsClickable(false);
    auto* box2 = new QVBoxLayout(GroupBox2);
    box2->addWidget(lwDimensions);

    auto row = ovc::makeOkCancelRow(this, QStringLiteral("OK"), QStringLiteral("&Cancel"));
    btnOK = row.ok;
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnCancel = row.cancel;

    auto* column = new QVBoxLayout;
    column->addWidget(rbNewDim);
    column->addWidget(GroupBox1);
    column->addWidget(rbExistDim);
    column->addWidget(GroupBox2, 1);
    column->addLayout(row.row);
    ovc::setPictureLayout(this, column);
    resize(440, 480);
    ovc::setDialogFrame(this, ovc::DialogFrame::Sizeable);

    connect(rbNewDim, &QRadioButton::clicked, this, [this] { rbSelectionClick(); });
    connect(rbExistDim, &QRadioButton::clicked, this, [this] { rbSelectionClick(); });
    rbSelectionClick();
    edtDimName->setFocus();
}

void TNewDimForm::setDimensions(const std::vector<ovc::TDimension>& dims)
{
    lwDimensions->clear();
    for (const ovc::TDimension& d : dims)
        new QTreeWidgetItem(lwDimensions, {QString::fromStdString(d.Name), ovc::DimensionTypeName(d.Type)});
}

bool TNewDimForm::newDimensionChosen() const { return rbNewDim->isChecked(); }

QString TNewDimForm::dimensionName() const { return edtDimName->text(); }

int TNewDimForm::dimensionType() const { return m_types->checkedId(); }

int TNewDimForm::selectedIndex() const
{
    const auto selected = lwDimensions->selectedItems();
    return selected.isEmpty() ? -1 : lwDimensions->indexOfTopLevelItem(selected.first());
}

void TNewDimForm::rbSelectionClick()
{
    const bool fresh = rbNewDim->isChecked();
    edtDimName->setEnabled(fresh);
    setWindowColour(edtDimName, fresh);
    rgDimType->setEnabled(fresh);
    lwDimensions->setEnabled(!fresh);
    setWindowColour(lwDimensions, !fresh);
}

// ====== TNewMeas

TNewMeas::TNewMeas(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("NewMeas"));
    setWindowTitle(QStringLiteral("New Orvanta Cube Measure"));

    auto* label1 = new QLabel(QStringLiteral("Enter Name for New Orvanta Cube Measure:"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    edtMeasName = new QLineEdit(this);
    edtMeasName->setObjectName(QStringLiteral("edtMeasName"));
    label1->setBuddy(edtMeasName);
    auto* label2 = new QLabel(QStringLiteral("Available Orvanta Cube Measures:"), this);
    label2->setObjectName(QStringLiteral("Label2"));
    lbMeasures = new QListWidget(this);
    lbMeasures->setObjectName(QStringLiteral("lbMeasures"));
    ovc::setFaceColour(lbMeasures);

    auto row = ovc::makeOkCancelRow(this, QStringLiteral("OK"), QStringLiteral("&Cancel"));
    btnOK = row.ok;
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnCancel = row.cancel;

    auto* column = new QVBoxLayout;
    column->addWidget(label1);
    column->addWidget(edtMeasName);
    column->addWidget(label2);
    column->addWidget(lbMeasures, 1);
    column->addLayout(row.row);
    ovc::setPictureLayout(this, column);
    resize(400, 340);
    ovc::setDialogFrame(this, ovc::DialogFrame::Fixed, ovc::DialogPlacement::ScreenCentre);
}

void TNewMeas::setMeasures(const QStringList& names)
{
    lbMeasures->clear();
    lbMeasures->addItems(names);
}

QString TNewMeas::measureName() const { return edtMeasName->text(); }

}  // namespace meta
