// The chart dialogs: options, series selection, 3D view; and the radio check list they use.

#include "query/chartdialogs.h"

#include "common/dialogparts.h"
#include "common/settings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace query {

TChartOptionsForm* ChartOptionsForm = nullptr;
TSelectSeriesForm* SelectSeriesForm = nullptr;
TChart3DOptionsForm* Chart3DOptionsForm = nullptr;

namespace {

const QSize kDialogSize(520, 320);

// Draws the check marks of item views as radio buttons.
class RadioIndicatorStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_IndicatorItemViewItemCheck)
            element = PE_IndicatorRadioButton;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

void fixedDialog(QDialog* d, const char* name, const QString& caption)
{
    d->setObjectName(QString::fromLatin1(name));
    d->setWindowTitle(caption);
    ovc::setDialogFrame(d, ovc::DialogFrame::Fixed, ovc::DialogPlacement::ScreenCentre);
    d->setFixedSize(kDialogSize);
}

QPushButton* okButton(QDialog* d)
{
    QPushButton* b = ovc::makeButton(d, QStringLiteral("btnOK"), QStringLiteral("OK"), true);
    QObject::connect(b, &QPushButton::clicked, d, &QDialog::accept);
    return b;
}

QPushButton* cancelButton(QDialog* d, const QString& text)
{
    QPushButton* b = ovc::makeButton(d, QStringLiteral("btnCancel"), text);
    QObject::connect(b, &QPushButton::clicked, d, &QDialog::reject);
    return b;
}

// The picture panel of the dialogs, named as the chart window's dialogs name it.
void pictureLayout(QDialog* d, QLayout* column)
{
    ovc::setPictureLayout(d, column);
    if (auto* panel = d->findChild<QWidget*>(QStringLiteral("pnlPicture"))) {
        panel->setObjectName(QStringLiteral("Panel1"));
        panel->setStyleSheet(panel->styleSheet().replace(QStringLiteral("#pnlPicture"), QStringLiteral("#Panel1")));
    }
}

} // namespace

// {====== Radio check list

RadioCheckList::RadioCheckList(QWidget* parent) : QListWidget(parent)
{
    auto* style = new RadioIndicatorStyle;
    style->setParent(this);
    setStyle(style);
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { itemToggled(item); });
    // A click on the text checks the item as a click on its mark does.
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (item->checkState() != Qt::Checked)
            item->setCheckState(Qt::Checked);
    });
}

void RadioCheckList::SetItems(const QStringList& items)
{
    m_updating = true;
    clear();
    for (const QString& text : items) {
        auto* item = new QListWidgetItem(text, this);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    m_updating = false;
}

void RadioCheckList::SetCheckedIndex(int index)
{
    if (index < 0 || index >= count())
        return;
    item(index)->setCheckState(Qt::Checked);
}

int RadioCheckList::CheckedIndex() const
{
    for (int i = 0; i < count(); ++i)
        if (item(i)->checkState() == Qt::Checked)
            return i;
    return 0;
}

void RadioCheckList::itemToggled(QListWidgetItem* changed)
{
    if (m_updating)
        return;
    m_updating = true;
    if (changed->checkState() == Qt::Checked) {
        for (int i = 0; i < count(); ++i)
            if (item(i) != changed)
                item(i)->setCheckState(Qt::Unchecked);
        setCurrentItem(changed);
    } else {
        changed->setCheckState(Qt::Checked); // the checked item stays checked
    }
    m_updating = false;
}

// }======

// {====== Options

TChartOptionsForm::TChartOptionsForm(QWidget* parent) : QDialog(parent)
{
    fixedDialog(this, "ChartOptionsForm", QStringLiteral("Orvanta Chart Options"));

    auto* group = new QGroupBox(QStringLiteral("Series Style:"), this);
    group->setObjectName(QStringLiteral("rgSeriesStyle"));
    m_style = new QButtonGroup(this);
    auto* groupLayout = new QVBoxLayout(group);
    const char* items[] = {"Bar Series", "Line Series", "Point Series", "Pie Series"};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QRadioButton(QString::fromLatin1(items[i]), group);
        b->setObjectName(QStringLiteral("rgSeriesStyle%1").arg(i));
        m_style->addButton(b, i);
        groupLayout->addWidget(b);
    }
    m_style->button(0)->setChecked(true);
    m_showSeries = ovc::makeButton(this, QStringLiteral("btnShowSeries"), QStringLiteral("Series..."));
    m_showSeries->setEnabled(false);
    m_3d = new QCheckBox(QStringLiteral("View 3D Chart"), this);
    m_3d->setObjectName(QStringLiteral("cb3D"));
    m_marks = new QCheckBox(QStringLiteral("Show Marks"), this);
    m_marks->setObjectName(QStringLiteral("cbShowMarks"));
    m_valuesInLegend = new QCheckBox(QStringLiteral("Show Values in Legend"), this);
    m_valuesInLegend->setObjectName(QStringLiteral("cbValuesInLegend"));
    auto* measuresLabel = new QLabel(QStringLiteral("Measures:"), this);
    m_measures = new RadioCheckList(this);
    m_measures->setObjectName(QStringLiteral("lbMeasures"));
    measuresLabel->setBuddy(m_measures);

    auto* left = new QVBoxLayout;
    left->addWidget(group);
    left->addWidget(m_showSeries, 0, Qt::AlignLeft);
    left->addWidget(m_3d);
    left->addWidget(m_marks);
    left->addWidget(m_valuesInLegend);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(measuresLabel);
    right->addWidget(m_measures, 1);
    auto* body = new QHBoxLayout;
    body->addLayout(left);
    body->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton(this));
    buttons->addWidget(cancelButton(this, QStringLiteral("&Cancel")));
    auto* column = new QVBoxLayout;
    column->addLayout(body, 1);
    column->addLayout(buttons);
    pictureLayout(this, column);

    connect(m_style, &QButtonGroup::idClicked, this, [this](int) { rgSeriesStyleClick(); });
    connect(m_showSeries, &QPushButton::clicked, this, [this] {
        if (onShowSeries)
            onShowSeries();
    });
}

void TChartOptionsForm::rgSeriesStyleClick()
{
    m_showSeries->setEnabled(m_style->checkedId() == kPieSeries);
}

void TChartOptionsForm::SetShowSeriesEnabled(bool on)
{
    m_showSeries->setEnabled(on);
}

void TChartOptionsForm::SetOptions(const ChartSettings& s, const QStringList& measureNames)
{
    m_given = s;
    m_measures->SetItems({});
    if (QAbstractButton* b = m_style->button(std::clamp(s.SeriesStyle, 0, 3)))
        b->setChecked(true);
    m_3d->setChecked(s.View3D);
    m_marks->setChecked(s.ShowMarks);
    m_valuesInLegend->setChecked(s.ValuesInLegend);
    m_showSeries->setEnabled(s.SeriesStyle == kPieSeries);
    m_measures->SetItems(measureNames);
    if (!measureNames.isEmpty())
        m_measures->SetCheckedIndex(s.MeasureIndex);
}

ChartSettings TChartOptionsForm::Options() const
{
    ChartSettings s = m_given;
    s.SeriesStyle = std::max(0, m_style->checkedId());
    s.MeasureIndex = m_measures->CheckedIndex();
    s.View3D = m_3d->isChecked();
    s.ShowMarks = m_marks->isChecked();
    s.ValuesInLegend = m_valuesInLegend->isChecked();
    return s;
}

// }======

// {====== Series selection

TSelectSeriesForm::TSelectSeriesForm(QWidget* parent) : QDialog(parent)
{
    fixedDialog(this, "SelectSeriesForm", QStringLiteral("Select Series to Show  in Chart"));
    auto* label = new QLabel(QStringLiteral("Available Series List:"), this);
    m_list = new RadioCheckList(this);
    m_list->setObjectName(QStringLiteral("lbSeriesList"));
    label->setBuddy(m_list);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton(this));
    buttons->addWidget(cancelButton(this, QStringLiteral("&Cancel")));
    auto* column = new QVBoxLayout;
    column->addWidget(label);
    column->addWidget(m_list, 1);
    column->addLayout(buttons);
    pictureLayout(this, column);
}

void TSelectSeriesForm::SetSeries(const QStringList& items, int checked)
{
    m_list->SetItems(items);
    m_list->SetCheckedIndex(checked);
    if (QListWidgetItem* item = m_list->item(std::clamp(checked, 0, std::max(0, m_list->count() - 1))))
        m_list->scrollToItem(item);
}

int TSelectSeriesForm::CheckedIndex() const
{
    return m_list->CheckedIndex();
}

// }======

// {====== 3D view

TChart3DOptionsForm::TChart3DOptionsForm(QWidget* parent) : QDialog(parent)
{
    fixedDialog(this, "Chart3DOptionsForm", QStringLiteral("Orvanta Chart 3D Options"));
    auto* grid = new QGridLayout;
    struct Bar {
        const char* name;
        const char* label;
        int max, position;
        QSlider** slot;
    } bars[] = {
        {"Elevation", "Elevation:", 360, 345, &m_elevation},
        {"Perspective", "Perspective:", 200, 20, &m_perspective},
        {"Rotation", "Rotation:", 720, 350, &m_rotation},
        {"Zoom", "Zoom:", 300, 100, &m_zoom},
    };
    int row = 0;
    for (const Bar& b : bars) {
        auto* slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(QString::fromLatin1(b.name));
        slider->setRange(0, b.max);
        slider->setValue(b.position);
        slider->setTickPosition(QSlider::NoTicks);
        *b.slot = slider;
        auto* label = new QLabel(QString::fromLatin1(b.label), this);
        label->setBuddy(slider);
        grid->addWidget(label, row, 0, 1, 3);
        grid->addWidget(new QLabel(QStringLiteral("0"), this), row + 1, 0);
        grid->addWidget(slider, row + 1, 1);
        grid->addWidget(new QLabel(QString::number(b.max), this), row + 1, 2);
        row += 2;
        connect(slider, &QSlider::valueChanged, this, [this, slider](int) {
            if (!m_loading && onChange)
                onChange(slider);
        });
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton(this, QStringLiteral("&Close")));
    auto* column = new QVBoxLayout;
    column->addLayout(grid);
    column->addStretch();
    column->addLayout(buttons);
    pictureLayout(this, column);
    ovc::restoreWindowPlacement(*this, QStringLiteral("Chart3DForm"));
}

TChart3DOptionsForm::~TChart3DOptionsForm() = default;

void TChart3DOptionsForm::SetView(const Chart3DView& view)
{
    m_loading = true;
    m_elevation->setValue(view.Elevation);
    m_perspective->setValue(view.Perspective);
    m_rotation->setValue(view.Rotation);
    m_zoom->setValue(view.Zoom);
    m_loading = false;
}

void TChart3DOptionsForm::done(int result)
{
    ovc::saveWindowPlacement(*this, QStringLiteral("Chart3DForm"));
    QDialog::done(result);
}

// }======

} // namespace query
