// The result window of a rules run, "Orvanta Rules Result of <name>": on its first show it
// runs GetData^OV5AR on the server and reads the rules it streams back; then it shows them as
// all rules or as premise sets with their rules (What If), sorts them by column, exports them
// (CSV, tab-delimited, HTML, PDF), copies them to the clipboard and prints them. Thin: the
// reader and texts are in rulesresult.h, the lists in rulemodels.h, the files in arexports.h,
// the pages in arreport.h.
#pragma once

#include "rules/rulemodels.h"
#include "rules/rulesresult.h"
#include "rules/rulesstore.h"

#include <QDialog>

#include <exception>
#include <memory>

class QStackedWidget;
class QStatusBar;
class QToolButton;
class QTreeView;

namespace ovc {
class Session;
}

namespace rules {

class TARForm;

// The result window being shown, or null (set and cleared by the run).
extern TARForm* ARForm;

// The sort state of the lists, shared by every result window and kept for the next one: the
// column (1000: none clicked yet) and direction (1 ascending, 0 descending) of the All and
// What lists, and of the If list.
extern int SortColumn;
extern int SortAscending;
extern int IfSortColumn;
extern int IfSortAscending;

class TARForm : public QDialog {
public:
    explicit TARForm(QWidget* parent = nullptr);
    ~TARForm() override;

    // Connection of the run; not owned. Set before showing.
    void SetConnect(ovc::Session* session) { m_session = session; }
    // The rules being run: their name, the premise and consequence dimensions (names and
    // types) and the texts of the exports' and report's header lines.
    void SetDefinition(const RulesDefinition& def);
    const RulesDefinition& Definition() const { return m_def; }

    rules_data_t Result;

    // The first show's work: runs the rules on the server, reads every line and fills the
    // views. On a failure the handler is detached, the views stay empty and the error is
    // thrown.
    void FormShow();
    // What the first show runs: FormShow; a failure closes the window and is kept for the
    // caller (ShowError), which reports it once the window is gone.
    void FirstShow();
    std::exception_ptr ShowError() const { return m_showError; }

    // One line of the rules stream (the group-read handler while the rules run).
    void OnRulesOutputLine(const std::string& line);
    QString FormatPremiseText(const ruletarget_t& set) const;
    QString FormatConsequenceText(const arconseq_t& rule) const;

    // {====== Handlers
    // Shows the All page when sbAll is down, else the What If page; resets the sort column.
    void sbAllClick();
    // Fills the If list with the rules of the selected premise set; nothing when none is selected.
    void lvWhatClick();
    void lvAllColumnClick(int column);
    void lvWhatColumnClick(int column);
    void lvIfColumnClick(int column);
    // Exports and copies of the current list (no header row in CSV and tab-delimited text).
    void miExportasCSVClick();
    void miExportasTABClick();
    void miExportasHTMLClick();
    void miCopyasCSVClick();
    void miCopyasTABClick();
    // The report of the current list: Print Preview, Print or Export as PDF.
    enum class ReportOutput { Preview, Print, Pdf };
    void miPrintPreviewClick(ReportOutput output);
    // }======

    // The header lines of the HTML export and the report, dated today.
    std::vector<std::string> HeaderLines() const;

    // The list of the current view: All when sbAll is down, else If.
    const RuleListModel& CurrentList() const;
    RuleListModel* AllList() const { return m_all; }
    RuleListModel* WhatList() const { return m_what; }
    RuleListModel* IfList() const { return m_if; }

protected:
    void done(int result) override;

private:
    // Sorts "model" of "view" by "column" and shows the direction in its header.
    void sortList(QTreeView* view, RuleListModel* model, int column, bool ascending);

    ovc::Session* m_session = nullptr;
    RulesDefinition m_def;
    std::vector<int> m_premiseTypes, m_consequenceTypes;
    RulesReader m_reader{Result};
    std::unique_ptr<RulesDisplay> m_display;
    std::exception_ptr m_showError;

    QToolButton* m_sbAll;
    QToolButton* m_sbWhatIf;
    QStackedWidget* m_pages;
    QTreeView* m_lvAll;
    QTreeView* m_lvWhat;
    QTreeView* m_lvIf;
    RuleListModel* m_all;
    RuleListModel* m_what;
    RuleListModel* m_if;
    QStatusBar* m_statusBar;
};

} // namespace rules
