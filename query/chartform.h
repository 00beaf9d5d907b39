// The chart window of a query result: the export and options menus, the chart widget, the
// status bar with the page shown, and the first-show timer that opens the options dialog.
// Thin: the series come from ChartData, the frames from PaintChart, the metafiles from
// MetafileDevice.
#pragma once

#include "query/chartdata.h"

#include <QDialog>

class QAction;
class QLabel;
class QSlider;
class QStatusBar;
class QTimer;

namespace query {

class ChartView;
class TChartOptionsForm;

class TChartForm;
// The chart window being shown, or null (set and cleared by the result window).
extern TChartForm* ChartForm;

class TChartForm : public QDialog {
public:
    explicit TChartForm(QWidget* parent = nullptr);
    ~TChartForm() override;

    TR9Cube* ChartCube = nullptr; // the result charted; not owned, set by the caller
    // The chart's title, "Orvanta Query: <name>".
    void SetChartTitle(const QString& title);

    ChartView* View() const { return m_view; }
    const ChartData& Data() const { return m_data; }
    QTimer* Timer1() const { return m_timer; }

    // First show: starts the timer that opens the options dialog.
    void FormShow();
    // The first-show sequence: settings reset, options dialog; Cancel closes the window.
    void Timer1Timer();
    // Frees the options dialog.
    void FormClose();

    // Fills the options dialog from the settings.
    void LoadChartOptions();
    // Takes the options dialog's choices and builds the series.
    void BuildChart();
    // The series selection of the pie ("Series..." of the options dialog).
    void SelectPieRow();
    // Copies the position of "changed" into the chart's 3D view.
    void Apply3DOption(QSlider* changed);

    void miSetupChartClick();
    void mi3DOptionsClick();
    void miNextPageClick();
    void miPriorPageClick();
    void ChartViewDblClick() { miNextPageClick(); }
    void miExportBMPClick();
    void miExportJPGClick();
    void miExportWMFClick();
    void miExportEMFClick();
    void miCopyBMPClick();
    void miCopyWMFClick();
    void miCopyEMFClick();

    // The current page as the pictures are made: the chart's size, on the panel colour or
    // (JPG) on white; a metafile's bytes.
    QImage PictureImage(bool whiteBack) const;
    std::string PictureMetafile(bool emf) const;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void updatePaging();
    // Says in the status bar how many marks the frame shown left out.
    void updateMarks();
    void saveImage(const QString& title, const QString& filter, const QString& suffix, const char* format, bool white);
    void saveMetafile(const QString& title, const QString& filter, const QString& suffix, bool emf);
    void copyPicture(const char* metafileType, const char* aliasType, bool emf);
    void writeOrReport(const QString& path, const std::string& bytes);

    ChartData m_data;
    ChartView* m_view;
    QStatusBar* m_statusBar;
    QLabel* m_pageLabel;
    QLabel* m_marksLabel;
    QTimer* m_timer;
    QAction* m_3dOptions;
    QAction* m_nextPage;
    QAction* m_priorPage;
    TChartOptionsForm* m_options = nullptr; // lives from the first show until the window closes
    bool m_shown = false;
};

} // namespace query
