// The result window of a query run, "Orvanta Query Result of <name>": the crosstable in the
// shared draw grid, the decimals spin box, the export menu (CSV, tab-delimited, HTML, PDF,
// copies to the clipboard), the print menu (preview, print) and the chart button. Thin: the
// texts come from TR9Cube, the files from exports.h, the pages from TDMReport.
#pragma once

#include "query/exports.h"
#include "query/r9cube.h"

#include "common/resultactions.h"

#include <QDialog>

#include <functional>
#include <memory>

class DrawGrid;
class QAction;
class QMenu;
class QSpinBox;
class QStatusBar;
class QToolButton;

namespace ovc {
class Session;
}

namespace query {

class TCubeForm;

// The result window being shown, or null (set and cleared by the run).
extern TCubeForm* CubeForm;

// The crosstab style of the program's appearance options (colours, decimals, value
// display by dimension type) with the user's number separators.
CrosstabStyle StyleFromOptions();

class TCubeForm : public QDialog {
public:
    explicit TCubeForm(QWidget* parent = nullptr);
    ~TCubeForm() override;

    TR9Cube& Crosstab() { return *m_crosstab; }
    const TR9Cube& Crosstab() const { return *m_crosstab; }
    DrawGrid* Grid() const { return m_grid; }

    QString QueryName;
    // Connection of the read; not owned. Without one nothing is read.
    void SetConnect(ovc::Session* session) { m_session = session; }
    // Headings of the HTML export and the report; the date is filled at export time.
    void SetReportInfo(const ReportInfo& info) { m_info = info; }
    ReportInfo Info() const;

    // Reads the result (the first show does it); an error goes to the exception box.
    void FormShow();

    // The menu actions, also reachable by objectName.
    void ExportCsv();
    void ExportTab();
    void ExportHtml();
    void ExportPdf();
    void CopyCsv();
    void CopyTab();
    // "View Chart...": the chart window, modal, ChartForm set while it is open.
    void sbChartViewClick();
    void PrintPreview();
    void Print();
    // Decimals shown in data cells: saved as the program option and repainted at once.
    void SetDecimals(int count);

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Paints the report of the result as it stands now (header lines, colours, cells).
    ovc::RenderReport reportRenderer() const;

    std::unique_ptr<TR9Cube> m_crosstab;
    std::unique_ptr<ProgressSink> m_progress;
    ovc::Session* m_session = nullptr;
    ReportInfo m_info;
    bool m_shown = false;
    DrawGrid* m_grid;
    QStatusBar* m_statusBar;
    QSpinBox* m_upDown;
};

} // namespace query
