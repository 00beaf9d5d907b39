// Result window of a query run: building the controls, the first-show read, decimals,
// exports, copies, print preview, printing and PDF.

#include "query/cubeform.h"

#include "common/drawgrid.h"
#include "common/hints.h"
#include "common/hourglass.h"
#include "common/localeformat.h"
#include "common/progressform.h"
#include "common/resultactions.h"
#include "common/session.h"
#include "common/settings.h"
#include "common/uiservices.h"
#include "common/util.h"
#include "query/chartform.h"
#include "query/dmreport.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace query {

using ovc::setHint;

TCubeForm* CubeForm = nullptr;

namespace {

const QString kPlacementGroup = QStringLiteral("CubeForm");

// Shows the progress records of a read in the shared progress window.
class WindowProgress : public ProgressSink {
public:
    explicit WindowProgress(QWidget* owner) : m_owner(owner) {}
    void start(long maximum) override { m_maximum = maximum; }
    void position(long pos) override { ovc::showProgress(pos, m_maximum, m_owner); }
    void finish() override { ovc::closeProgress(); }

private:
    QWidget* m_owner;
    long m_maximum = 0;
};

} // namespace

CrosstabStyle StyleFromOptions()
{
    CrosstabStyle s;
    s.ColorEvenOdd = int(ovc::colorToWindows(ovc::ColorEvenOdd));
    s.ColorSubtotals = int(ovc::colorToWindows(ovc::ColorSubtotals));
    s.ColorTotals = int(ovc::colorToWindows(ovc::ColorTotals));
    s.ColorMeasures = int(ovc::colorToWindows(ovc::ColorMeasures));
    s.DecimalsCount = ovc::DecimalsCount;
    s.locale = QLocale();
    // Dates, months and weekdays take the locale's formatting: the texts shown are kept for
    // the values that come again (a column of dates repeats a few hundred days). Exports
    // call this from several threads at once, so each thread keeps its own memo; a memo
    // made for another style (another locale, perhaps) is emptied first.
    static std::atomic<std::uint64_t> styles{0};
    s.formatValue = [styleId = ++styles](int type, std::string_view value) {
        if (type < 1 || type > 8)
            return ovc::FormatDimensionValueUtf8(type, value);
        thread_local std::unordered_map<std::string, std::string> memo;
        thread_local std::uint64_t memoStyle = 0;
        if (memoStyle != styleId) {
            memo.clear();
            memoStyle = styleId;
        }
        std::string key(1, char('0' + type));
        key += value;
        if (auto it = memo.find(key); it != memo.end())
            return it->second;
        std::string shown = ovc::FormatDimensionValueUtf8(type, value);
        if (memo.size() >= 4096)
            memo.clear();
        memo.emplace(std::move(key), shown);
        return shown;
    };
    return s;
}

TCubeForm::TCubeForm(QWidget* parent)
    : QDialog(parent), m_crosstab(std::make_unique<TR9Cube>()), m_progress(std::make_unique<WindowProgress>(this))
{
    setObjectName(QStringLiteral("CubeForm"));
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(760, 520);

    auto* label = new QLabel(QStringLiteral("Decimals Count:"), this);
    label->setObjectName(QStringLiteral("Label1"));
    m_upDown = new QSpinBox(this);
    m_upDown->setObjectName(QStringLiteral("UpDown"));
    m_upDown->setRange(0, 100);
    m_upDown->setWrapping(false);
    if (auto* edit = m_upDown->findChild<QLineEdit*>()) {
        edit->setObjectName(QStringLiteral("edtDecimalsCount"));
        edit->setReadOnly(true);
    }
    setHint(m_upDown, QStringLiteral("Decimals| How much decimal numbers must be formatted after decimal dot."));

    const ovc::ResultButtons buttons = ovc::makeResultButtons(this, QStringLiteral("report's crosstable"));

    QToolButton* sbChart = ovc::makeTextButton(this, "sbChartView", QStringLiteral("View Chart..."),
                                               QStringLiteral("View Chart| Show report data as a chart."));
    QToolButton* sbClose = ovc::makeTextButton(this, "sbClose", QStringLiteral("Close Report"),
                                               QStringLiteral("Close Report| Close report's window and return back to query builder."));

    m_grid = new DrawGrid(this);
    m_grid->setObjectName(QStringLiteral("DrawGrid"));
    m_grid->setDefaultColWidth(68);
    m_grid->setColSizing(true);
    m_grid->setFont(ovc::GridFont());
    m_grid->installEventFilter(this);

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("StatusBar"));
    m_statusBar->setSizeGripEnabled(true);

    auto* top = new QHBoxLayout;
    top->addWidget(label);
    top->addWidget(m_upDown);
    top->addSpacing(12);
    top->addWidget(buttons.sbExport);
    top->addWidget(buttons.sbPrint);
    top->addWidget(sbChart);
    top->addStretch(1);
    top->addWidget(sbClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(4);
    layout->addLayout(top);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_statusBar);

    m_crosstab->SetStyle(StyleFromOptions());
    m_crosstab->Progress = m_progress.get();
    m_crosstab->SetGrid(m_grid);
    m_crosstab->Clear();
    m_upDown->setValue(std::clamp(ovc::DecimalsCount, 0, 100));

    connect(m_upDown, &QSpinBox::valueChanged, this, ovc::guarded([this](int v) { SetDecimals(v); }));
    connect(sbChart, &QToolButton::clicked, this, ovc::guarded([this] { sbChartViewClick(); }));
    connect(buttons.miExportasCSV, &QAction::triggered, this, ovc::guarded([this] { ExportCsv(); }));
    connect(buttons.miExportasTAB, &QAction::triggered, this, ovc::guarded([this] { ExportTab(); }));
    connect(buttons.miExportasHTML, &QAction::triggered, this, ovc::guarded([this] { ExportHtml(); }));
    connect(buttons.miExportPDF, &QAction::triggered, this, ovc::guarded([this] { ExportPdf(); }));
    connect(buttons.miCopyasCSV, &QAction::triggered, this, ovc::guarded([this] { CopyCsv(); }));
    connect(buttons.miCopyasTAB, &QAction::triggered, this, ovc::guarded([this] { CopyTab(); }));
    connect(buttons.miPrintPreview, &QAction::triggered, this, ovc::guarded([this] { PrintPreview(); }));
    connect(buttons.miPrint, &QAction::triggered, this, ovc::guarded([this] { Print(); }));
    connect(sbClose, &QToolButton::clicked, this, [this] { reject(); });

    ovc::routeStatusTips(this, m_statusBar);
    ovc::restoreWindowPlacement(*this, kPlacementGroup);
}

TCubeForm::~TCubeForm()
{
    // The grid goes with the window's children; unbind it first.
    m_crosstab->SetGrid(nullptr);
    if (CubeForm == this)
        CubeForm = nullptr;
}

bool TCubeForm::eventFilter(QObject* watched, QEvent* event)
{
    // Another grid font changes every text's width.
    if (watched == m_grid && event->type() == QEvent::FontChange)
        m_crosstab->AutoSizeColumns();
    return QDialog::eventFilter(watched, event);
}

void TCubeForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TCubeForm::done(int result)
{
    ovc::saveWindowPlacement(*this, kPlacementGroup);
    QDialog::done(result);
}

void TCubeForm::FormShow()
{
    ovc::runGuarded([this] {
        ovc::HourGlassCursor hourGlass; // the sort after the read takes a moment on big results
        TR9Cube::ReadFn read;
        if (m_session) {
            read = [session = m_session](const std::string& expr,
                                         const std::function<void(const std::string&, bool&)>& onChunk) {
                ovc::GroupReadScope scope(*session, onChunk);
                return session->Read(expr);
            };
        }
        m_crosstab->GetData(read);
    });
}

void TCubeForm::SetDecimals(int count)
{
    ovc::DecimalsCount = count;
    ovc::WriteOptionInteger(ovc::DecimalsCountValueName, count);
    m_crosstab->Style().DecimalsCount = count;
    if (m_upDown->value() != count)
        m_upDown->setValue(count);
    m_crosstab->AutoSizeColumns();
    m_grid->viewport()->update();
}

ReportInfo TCubeForm::Info() const
{
    ReportInfo info = m_info;
    if (info.queryName.empty())
        info.queryName = QueryName.toStdString();
    info.date = ovc::FormatDate(QDate::currentDate()).toStdString();
    return info;
}

void TCubeForm::ExportCsv()
{
    ovc::exportText(this, QStringLiteral("Export Report As CSV File"), ovc::kCsvFilter, QStringLiteral("csv"),
                    [this] { return BuildCsv(*m_crosstab); });
}

void TCubeForm::ExportTab()
{
    ovc::exportText(this, QStringLiteral("Export Report As Tab Delimited File"), ovc::kCsvFilter, QStringLiteral("csv"),
                    [this] { return BuildTab(*m_crosstab); });
}

void TCubeForm::ExportHtml()
{
    ovc::exportText(this, QStringLiteral("Export Report As HTML File"), ovc::kHtmlFilter, QStringLiteral("html"), [this] {
        const QPalette pal = palette();
        return BuildHtml(*m_crosstab, Info(), ColorValue(pal.color(QPalette::Base)), ColorValue(pal.color(QPalette::Button)));
    });
}

void TCubeForm::CopyCsv()
{
    ovc::CopyTextToClipboard(std::string_view(BuildCsv(*m_crosstab)));
}

void TCubeForm::CopyTab()
{
    ovc::CopyTextToClipboard(std::string_view(BuildTab(*m_crosstab)));
}

ovc::RenderReport TCubeForm::reportRenderer() const
{
    auto report = std::make_shared<TDMReport>(*m_crosstab);
    report->HeaderLines = ReportHeaderLines(Info());
    report->Palette = palette();
    return [report](QPagedPaintDevice& device) { return report->Render(device); };
}

void TCubeForm::ExportPdf()
{
    ovc::exportPdf(this, QStringLiteral("Export Report As PDF File"), QStringLiteral("Orvanta Report"),
                   TDMReport::DefaultPageLayout(), reportRenderer());
}

void TCubeForm::sbChartViewClick()
{
    TChartForm chart(this);
    ChartForm = &chart;
    struct Clear {
        ~Clear() { ChartForm = nullptr; }
    } clear;
    chart.setWindowTitle(windowTitle());
    chart.ChartCube = m_crosstab.get();
    chart.SetChartTitle(QStringLiteral("Orvanta Query: ") + QueryName);
    ovc::ui().execDialog(chart);
}

void TCubeForm::PrintPreview()
{
    ovc::printPreview(this, TDMReport::DefaultPageLayout(), reportRenderer());
}

void TCubeForm::Print()
{
    ovc::printReport(this, TDMReport::DefaultPageLayout(), reportRenderer());
}

} // namespace query
