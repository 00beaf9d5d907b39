// The actions the result windows share (ov's crosstab, ovar's rules, ovt's table): choosing a
// file and writing an export completely or not at all, the report runners (PDF file, print
// preview, print) over a render callback, and the routing of the controls' status tips into the
// window's own status bar; and the Export Report and Print Report buttons with their menus.
// File choosers and modal runs go through ui(). GUI thread only.
#pragma once

#include <QPageLayout>
#include <QString>

#include <functional>
#include <string>

class QAction;
class QMenu;
class QPagedPaintDevice;
class QStatusBar;
class QToolButton;
class QWidget;

namespace ovc {

// Paints the whole report on "device"; false when the device could not be painted on.
using RenderReport = std::function<bool(QPagedPaintDevice& device)>;

extern const QString kCsvFilter;  // "CSV Files (*.csv);;All Files (*)"
extern const QString kHtmlFilter; // "HTML Files (*.html *.htm);;All Files (*)"
extern const QString kPdfFilter;  // "PDF Files (*.pdf);;All Files (*)"

// Asks for a file to save through ui(); "suffix" is added when the chosen name has none. The
// empty text when the user cancelled.
QString chooseFile(QWidget* parent, const QString& title, const QString& filter, const QString& suffix);

// Asks for a file, builds its text with "build" under the hour-glass cursor and writes it
// completely or not at all; a failure is shown in an error box titled with "window"'s caption.
void exportText(QWidget* window, const QString& title, const QString& filter, const QString& suffix,
                const std::function<std::string()>& build);

// Asks for a PDF file ("title" of the chooser) and writes the report into it through
// QPdfWriter at 300 dpi with "layout"; the document title is "documentTitle", the creator
// "Orvanta". The file is complete or left untouched; a failure goes to an error box.
void exportPdf(QWidget* window, const QString& title, const QString& documentTitle, const QPageLayout& layout,
               const RenderReport& render);
// Shows the report in a print preview (object name "PrintPreview", the window's caption).
void printPreview(QWidget* window, const QPageLayout& layout, const RenderReport& render);
// Asks for a printer (object name "PrintDialog") and prints the report; a failure to paint
// goes to an error box.
void printReport(QWidget* window, const QPageLayout& layout, const RenderReport& render);

// Shows the status tips of "window"'s controls (menus, buttons, fields) in "bar": a dialog's
// status bar does not receive them by itself. The router lives as long as "window".
void routeStatusTips(QWidget* window, QStatusBar* bar);

// {====== The export and print buttons

// A flat, text-only tool button with its object name and hint ("short| long").
QToolButton* makeTextButton(QWidget* parent, const char* name, const QString& text, const QString& hint);
// A menu item with its object name and hint.
QAction* addMenuItem(QMenu* menu, const char* name, const QString& text, const QString& hint);

// "Export Report" (sbExport) with the menu pmExport: Export as CSV, Tab Delimited, HTML, PDF,
// a separator, Copy as CSV, Copy as Tab Delimited; " Print Report" (RxSpeedButton1) with the
// menu pmPrint: Print Preview, Print. The window connects the items.
struct ResultButtons {
    QToolButton* sbExport = nullptr;
    QToolButton* sbPrint = nullptr;
    QAction* miExportasCSV = nullptr;
    QAction* miExportasTAB = nullptr;
    QAction* miExportasHTML = nullptr;
    QAction* miExportPDF = nullptr;
    QAction* miCopyasCSV = nullptr;
    QAction* miCopyasTAB = nullptr;
    QAction* miPrintPreview = nullptr;
    QAction* miPrint = nullptr;
};
// "copied" is what the copy items' hints say goes to the clipboard: "report" (ovar) or
// "report's crosstable" (ov).
ResultButtons makeResultButtons(QWidget* parent, const QString& copied);

// }======

} // namespace ovc
