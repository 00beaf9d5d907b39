// Result window of a rules run: building the controls, the first-show run and read, the two
// views, sorting, the What-If list, exports, copies and the report.

#include "rules/arform.h"

#include "rules/arexports.h"
#include "rules/arreport.h"

#include "common/hints.h"
#include "common/hourglass.h"
#include "common/program.h"
#include "common/recordlists.h"
#include "common/reportpage.h"
#include "common/resultactions.h"
#include "common/session.h"
#include "common/settings.h"
#include "common/uiservices.h"
#include "common/util.h"

#include <QButtonGroup>
#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace rules {

using ovc::setHint;

TARForm* ARForm = nullptr;
int SortColumn = 1000;
int SortAscending = 1;
int IfSortColumn = 1000;
int IfSortAscending = 1;

namespace {

const QString kPlacementGroup = QStringLiteral("RuleForm");

QTreeView* listView(QWidget* parent, const char* name, RuleListModel* model, std::initializer_list<int> widths,
                    const QString& hint)
{
    auto* v = new QTreeView(parent);
    v->setObjectName(QString::fromLatin1(name));
    v->setModel(model);
    v->setRootIsDecorated(false);
    v->setUniformRowHeights(true);
    v->setItemsExpandable(false);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setAllColumnsShowFocus(true);
    v->header()->setSectionsClickable(true);
    v->header()->setSectionsMovable(false);
    v->header()->setStretchLastSection(false);
    int i = 0;
    for (int w : widths)
        v->setColumnWidth(i++, w);
    setHint(v, hint);
    return v;
}

} // namespace

TARForm::TARForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ARForm"));
    setWindowTitle(QStringLiteral("ARForm"));
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(700, 460);

    m_sbAll = ovc::makeTextButton(this, "sbAll", QStringLiteral("All Rules"),
                                  QStringLiteral("Show All| Switch view to all rules list or to list of pairs What-If."));
    m_sbWhatIf = ovc::makeTextButton(this, "sbWhatIf", QStringLiteral("What If"),
                                     QStringLiteral("Show What-If Pairs| Switch view to all rules list or to list of pairs What-If."));
    for (QToolButton* b : {m_sbAll, m_sbWhatIf})
        b->setCheckable(true);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(m_sbAll);
    group->addButton(m_sbWhatIf);
    m_sbAll->setChecked(true);

    const ovc::ResultButtons buttons = ovc::makeResultButtons(this, QStringLiteral("report"));
    QToolButton* sbClose = ovc::makeTextButton(this, "sbClose", QStringLiteral("Close Report"),
                                               QStringLiteral("Close Report| Close report's window and return back to rules builder."));

    m_all = new RuleListModel(RuleListModel::Kind::All, this);
    m_what = new RuleListModel(RuleListModel::Kind::What, this);
    m_if = new RuleListModel(RuleListModel::Kind::If, this);
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("NB"));
    m_lvAll = listView(m_pages, "lvAll", m_all, {200, 200, 100, 120},
                       QStringLiteral("| Full list of association rules has been found."));
    auto* whatIf = new QSplitter(Qt::Horizontal, m_pages);
    whatIf->setObjectName(QStringLiteral("WhatIf"));
    m_lvWhat = listView(whatIf, "lvWhat", m_what, {200, 80}, QStringLiteral("| List of rules premises has been found."));
    m_lvIf = listView(whatIf, "lvIf", m_if, {200, 80, 80}, QStringLiteral("| List of rules consequences has been found."));
    whatIf->addWidget(m_lvWhat);
    whatIf->addWidget(m_lvIf);
    whatIf->setSizes({337, 363});
    m_lvAll->setObjectName(QStringLiteral("lvAll"));
    m_pages->addWidget(m_lvAll);
    m_pages->addWidget(whatIf);

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    m_statusBar->setSizeGripEnabled(true);

    auto* top = new QHBoxLayout;
    top->addWidget(m_sbAll);
    top->addWidget(m_sbWhatIf);
    top->addSpacing(12);
    top->addWidget(buttons.sbExport);
    top->addWidget(buttons.sbPrint);
    top->addStretch(1);
    top->addWidget(sbClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(4);
    layout->addLayout(top);
    layout->addWidget(m_pages, 1);
    layout->addWidget(m_statusBar);

    connect(group, &QButtonGroup::buttonClicked, this, ovc::guarded([this] { sbAllClick(); }));
    connect(sbClose, &QToolButton::clicked, this, [this] { reject(); });
    connect(buttons.miExportasCSV, &QAction::triggered, this, ovc::guarded([this] { miExportasCSVClick(); }));
    connect(buttons.miExportasTAB, &QAction::triggered, this, ovc::guarded([this] { miExportasTABClick(); }));
    connect(buttons.miExportasHTML, &QAction::triggered, this, ovc::guarded([this] { miExportasHTMLClick(); }));
    connect(buttons.miCopyasCSV, &QAction::triggered, this, ovc::guarded([this] { miCopyasCSVClick(); }));
    connect(buttons.miCopyasTAB, &QAction::triggered, this, ovc::guarded([this] { miCopyasTABClick(); }));
    connect(buttons.miPrintPreview, &QAction::triggered, this, ovc::guarded([this] { miPrintPreviewClick(ReportOutput::Preview); }));
    connect(buttons.miPrint, &QAction::triggered, this, ovc::guarded([this] { miPrintPreviewClick(ReportOutput::Print); }));
    connect(buttons.miExportPDF, &QAction::triggered, this, ovc::guarded([this] { miPrintPreviewClick(ReportOutput::Pdf); }));
    connect(m_lvAll->header(), &QHeaderView::sectionClicked, this, ovc::guarded([this](int c) { lvAllColumnClick(c); }));
    connect(m_lvWhat->header(), &QHeaderView::sectionClicked, this, ovc::guarded([this](int c) { lvWhatColumnClick(c); }));
    connect(m_lvIf->header(), &QHeaderView::sectionClicked, this, ovc::guarded([this](int c) { lvIfColumnClick(c); }));
    connect(m_lvWhat->selectionModel(), &QItemSelectionModel::selectionChanged, this, ovc::guarded([this] { lvWhatClick(); }));

    ovc::routeStatusTips(this, m_statusBar);
    ovc::restoreWindowPlacement(*this, kPlacementGroup);
    // The run starts once the window is on screen.
    ovc::runAfterFirstShow(this, [this] { FirstShow(); });
}

TARForm::~TARForm()
{
    if (ARForm == this)
        ARForm = nullptr;
}

void TARForm::SetDefinition(const RulesDefinition& def)
{
    m_def = def;
    Result.RuleName = def.RulesName;
    Result.PremiseCount = int(def.Premises.size());
    Result.ConsequenceCount = int(def.Consequences.size());
    m_premiseTypes.clear();
    m_consequenceTypes.clear();
    for (const TDimension& d : def.Premises)
        m_premiseTypes.push_back(ovc::TypeCode(d.Type));
    for (const TDimension& d : def.Consequences)
        m_consequenceTypes.push_back(ovc::TypeCode(d.Type));
}

void TARForm::done(int result)
{
    ovc::saveWindowPlacement(*this, kPlacementGroup);
    QDialog::done(result);
}

// {====== The run

void TARForm::OnRulesOutputLine(const std::string& line)
{
    m_reader.OnRulesOutputLine(line);
}

QString TARForm::FormatPremiseText(const ruletarget_t& set) const
{
    return FormatValuesText(set.Values, m_premiseTypes);
}

QString TARForm::FormatConsequenceText(const arconseq_t& rule) const
{
    return FormatValuesText(rule.Values, m_consequenceTypes);
}

void TARForm::FormShow()
{
    if (!m_session)
        return;
    ovc::HourGlassCursor hourGlass;
    m_reader.Reset();
    try {
        ovc::GroupReadScope scope(*m_session, [this](const std::string& line, bool&) { OnRulesOutputLine(line); });
        m_session->Execute("d GetData^OV5AR(idtable,premise,conseq,restrictions,joins,perc)");
    } catch (...) {
        // Nothing of a failed run is shown.
        Result.PremiseSets.clear();
        throw;
    }
    m_display = std::make_unique<RulesDisplay>(Result, m_premiseTypes, m_consequenceTypes);
    m_all->setRows(m_display.get(), AllRuleRows(*m_display));
    if (SortColumn >= 0 && SortColumn < m_all->columnCount())
        sortList(m_lvAll, m_all, SortColumn, SortAscending != 0);
    else
        m_all->sortRows(SortColumn, SortAscending != 0);
    m_what->setRows(m_display.get(), PremiseSetRows(*m_display));
    m_if->setRows(m_display.get(), {});
}

void TARForm::FirstShow()
{
    try {
        FormShow();
    } catch (...) {
        m_showError = std::current_exception();
        reject();
    }
}

// }======

// {====== Views and sorting

const RuleListModel& TARForm::CurrentList() const
{
    return m_sbAll->isChecked() ? *m_all : *m_if;
}

void TARForm::sbAllClick()
{
    m_pages->setCurrentIndex(m_sbAll->isChecked() ? 0 : 1);
    SortColumn = 1000;
    SortAscending = 1;
    m_lvAll->header()->setSortIndicatorShown(false);
    m_lvWhat->header()->setSortIndicatorShown(false);
}

void TARForm::lvWhatClick()
{
    const QModelIndexList selected = m_lvWhat->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    const int row = selected.front().row();
    if (row < 0 || size_t(row) >= m_what->rows().size() || !m_display)
        return;
    m_if->setRows(m_display.get(), RulesOfSetRows(*m_display, m_what->rows()[size_t(row)].set));
}

void TARForm::sortList(QTreeView* view, RuleListModel* model, int column, bool ascending)
{
    model->sortRows(column, ascending);
    view->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    view->header()->setSortIndicatorShown(true);
}

void TARForm::lvAllColumnClick(int column)
{
    // The first click on a column sorts it descending, the next ascending.
    SortAscending = column == SortColumn ? 1 - SortAscending : 0;
    SortColumn = column;
    sortList(m_lvAll, m_all, SortColumn, SortAscending != 0);
}

void TARForm::lvWhatColumnClick(int column)
{
    SortAscending = column == SortColumn ? 1 - SortAscending : 0;
    SortColumn = column;
    sortList(m_lvWhat, m_what, SortColumn, SortAscending != 0);
}

void TARForm::lvIfColumnClick(int column)
{
    IfSortAscending = column == IfSortColumn ? 1 - IfSortAscending : 0;
    IfSortColumn = column;
    sortList(m_lvIf, m_if, IfSortColumn, IfSortAscending != 0);
}

// }======

// {====== Exports, copies and the report

std::vector<std::string> TARForm::HeaderLines() const
{
    return RulesHeaderLines(m_def, QLocale().toString(QDate::currentDate(), QLocale::ShortFormat).toStdString());
}

void TARForm::miExportasCSVClick()
{
    ovc::exportText(this, QStringLiteral("Export Report As CSV File"), ovc::kCsvFilter, QStringLiteral("csv"),
                    [this] { return RulesCsv(CurrentList()); });
}

void TARForm::miExportasTABClick()
{
    ovc::exportText(this, QStringLiteral("Export Report As Tab Delimited File"), ovc::kCsvFilter, QStringLiteral("csv"),
                    [this] { return RulesTab(CurrentList()); });
}

void TARForm::miExportasHTMLClick()
{
    ovc::exportText(this, QStringLiteral("Export Report As HTML File"), ovc::kHtmlFilter, QStringLiteral("html"),
                    [this] { return RulesHtml(CurrentList(), HeaderLines()); });
}

void TARForm::miCopyasCSVClick()
{
    ovc::CopyTextToClipboard(std::string_view(RulesCsv(CurrentList())));
}

void TARForm::miCopyasTABClick()
{
    ovc::CopyTextToClipboard(std::string_view(RulesTab(CurrentList())));
}

void TARForm::miPrintPreviewClick(ReportOutput output)
{
    // One report per action, freed when it is done.
    TARReport report;
    report.AllList = m_all;
    report.IfList = m_if;
    report.HeaderLines = HeaderLines();
    const bool all = m_sbAll->isChecked();
    const ovc::RenderReport render = [&report, all](QPagedPaintDevice& device) {
        return all ? report.AllReport(device) : report.IfReport(device);
    };
    const QPageLayout layout = ovc::DefaultReportPageLayout();
    switch (output) {
    case ReportOutput::Preview: ovc::printPreview(this, layout, render); break;
    case ReportOutput::Print: ovc::printReport(this, layout, render); break;
    case ReportOutput::Pdf:
        ovc::exportPdf(this, QStringLiteral("Export Report As PDF File"), QStringLiteral("Orvanta Association Rules Report"),
                       layout, render);
        break;
    }
}

// }======

} // namespace rules
