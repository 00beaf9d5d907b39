// The result window of a table, "Orvanta Table Result of <name>": its first show runs the
// table stream into TableRows (progress in the shared progress window), the shared draw grid
// paints the visible cells from the stored row bytes, and the export menu writes the rows as
// CSV or tab-delimited text. The window is kept under application "OV", group "TabForm".
//
// First show, on every way out of the read (the reply ends, the server reports an error, the
// connection drops): the group-read handler is detached, the progress window is closed and the
// grid is sized. A failed read shows its error and closes the window, so that a partial
// result never looks complete.
#pragma once

#include "table/tablerows.h"

#include <QDialog>

#include <string>
#include <vector>

class DrawGrid;
class QPainter;
class QStatusBar;

namespace ovc {
class Session;
}

namespace table {

class TTabForm;

// The result window while the main window shows it, null otherwise.
extern TTabForm* TabForm;

// The command the first show runs; the main window sets its four locals beforehand.
inline const std::string kGetDataCommand = "d GetData^OV5TAB(idtable,restrictions,selection,limit)";

class TTabForm : public QDialog {
public:
    explicit TTabForm(QWidget* parent = nullptr);
    ~TTabForm() override;

    // The connection of the read; not owned. Without one nothing is read.
    void SetConnect(ovc::Session* session) { m_session = session; }
    // The result columns, in order (the main window's columns).
    void SetColumns(std::vector<ResultColumn> columns);
    const std::vector<ResultColumn>& Columns() const { return m_columns; }
    const TableRows& Rows() const { return m_rows; }
    DrawGrid* Grid() const { return m_grid; }
    QStatusBar* StatusBar() const { return m_statusBar; }

    // Runs the read (the first show does it). False when it failed: the error was shown.
    bool FormShow();
    // The group-read handler: one value of the table stream. Never stops the read.
    void GroupRead(const std::string& value, bool& more);
    // Text of grid cell ("col", "row"): the header names in row 0, the shown values below.
    QString CellText(int col, int row) const;
    void DrawGridDrawCell(QPainter& painter, int col, int row, const QRect& rect) const;

    void miExportasCSVClick();
    void miExportasTABClick();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    // Grid size from the columns and the rows received: a header row, and one empty row when
    // none arrived.
    void sizeGrid();

    ovc::Session* m_session = nullptr;
    std::vector<ResultColumn> m_columns;
    TableRows m_rows;
    long long m_progressMaximum = -1; // taken from the record that opened the progress window
    bool m_shown = false;
    DrawGrid* m_grid;
    QStatusBar* m_statusBar;
};

} // namespace table
