// The three dialogs of the chart window: what to draw ("Orvanta Chart Options"), which row a
// pie shows ("Select Series to Show  in Chart") and the 3D view ("Orvanta Chart 3D Options",
// applied live while the sliders move). Thin: the chart window fills and reads them.
#pragma once

#include "query/chartdata.h"
#include "query/chartpaint.h"

#include <QDialog>
#include <QListWidget>
#include <QStringList>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QPushButton;
class QSlider;

namespace query {

// A check list whose items behave as radio buttons: checking one unchecks the others and
// the checked one stays checked; with no item checked the list reads as 0.
class RadioCheckList : public QListWidget {
public:
    explicit RadioCheckList(QWidget* parent = nullptr);
    void SetItems(const QStringList& items);
    void SetCheckedIndex(int index);
    int CheckedIndex() const;

private:
    void itemToggled(QListWidgetItem* item);
    bool m_updating = false;
};

class TChartOptionsForm;
class TSelectSeriesForm;
class TChart3DOptionsForm;

// The dialogs open now, or null.
extern TChartOptionsForm* ChartOptionsForm;
extern TSelectSeriesForm* SelectSeriesForm;
extern TChart3DOptionsForm* Chart3DOptionsForm;

class TChartOptionsForm : public QDialog {
public:
    explicit TChartOptionsForm(QWidget* parent = nullptr);

    // Fills the dialog from "settings" with the measure names of the result.
    void SetOptions(const ChartSettings& settings, const QStringList& measureNames);
    // The choices; PieRow is not the dialog's and comes back as given to SetOptions.
    ChartSettings Options() const;
    // Runs when "Series..." is clicked (the chart window's series selection).
    std::function<void()> onShowSeries;
    void SetShowSeriesEnabled(bool on);

private:
    void rgSeriesStyleClick();

    ChartSettings m_given;
    QButtonGroup* m_style;
    QPushButton* m_showSeries;
    QCheckBox* m_3d;
    QCheckBox* m_marks;
    QCheckBox* m_valuesInLegend;
    RadioCheckList* m_measures;
};

class TSelectSeriesForm : public QDialog {
public:
    explicit TSelectSeriesForm(QWidget* parent = nullptr);
    void SetSeries(const QStringList& items, int checked);
    int CheckedIndex() const;

private:
    RadioCheckList* m_list;
};

class TChart3DOptionsForm : public QDialog {
public:
    explicit TChart3DOptionsForm(QWidget* parent = nullptr);
    ~TChart3DOptionsForm() override;

    // Sets the sliders without reporting changes.
    void SetView(const Chart3DView& view);
    QSlider* Elevation() const { return m_elevation; }
    QSlider* Perspective() const { return m_perspective; }
    QSlider* Rotation() const { return m_rotation; }
    QSlider* Zoom() const { return m_zoom; }
    // Runs with the slider that moved (the chart window's Apply3DOption).
    std::function<void(QSlider*)> onChange;

protected:
    void done(int result) override;

private:
    QSlider* m_elevation;
    QSlider* m_perspective;
    QSlider* m_rotation;
    QSlider* m_zoom;
    bool m_loading = false;
};

} // namespace query
