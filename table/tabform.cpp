// The table result window: controls, the first-show read, cell painting and the exports.

#include "table/tabform.h"

#include "common/drawgrid.h"
#include "common/progressform.h"
#include "common/resultactions.h"
#include "common/session.h"
#include "common/settings.h"
#include "common/uiservices.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace table {

TTabForm* TabForm = nullptr;

namespace {

const QString kPlacementApplication = QStringLiteral("OV");
const QString kPlacementGroup = QStringLiteral("TabForm");

QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

TTabForm::TTabForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TabForm"));
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(696, 480);

    // Export Report with the two text exports only.
    QToolButton* sbExport = ovc::makeTextButton(this, "sbExport", QStringLiteral("Export Report"),
                                                QStringLiteral("Export Report| Export current report's data to a file with specified data format."));
    auto* pmExport = new QMenu(sbExport);
    pmExport->setObjectName(QStringLiteral("pmExport"));
    QAction* miCsv = ovc::addMenuItem(pmExport, "miExportasCSV", QStringLiteral("Export as CSV..."),
                                      QStringLiteral("| Export current report as file in Comma Separated Values format."));
    QAction* miTab = ovc::addMenuItem(pmExport, "miExportasTAB", QStringLiteral("Export as Tab Delimited..."),
                                      QStringLiteral("| Export current report as file in Tabular delimited format."));
    sbExport->setMenu(pmExport);
    sbExport->setPopupMode(QToolButton::InstantPopup);
    QToolButton* sbClose = ovc::makeTextButton(this, "sbClose", QStringLiteral("Close Report"),
                                               QStringLiteral("Close Report| Close report's window and return back to table builder."));

    m_grid = new DrawGrid(this);
    m_grid->setObjectName(QStringLiteral("DrawGrid"));
    m_grid->setDefaultColWidth(100);
    m_grid->setColSizing(true);
    m_grid->setCellPainter([this](QPainter& p, int col, int row, const QRect& rect) { DrawGridDrawCell(p, col, row, rect); });

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("StatusBar"));
    m_statusBar->setSizeGripEnabled(true);

    auto* top = new QHBoxLayout;
    top->addWidget(sbExport);
    top->addStretch(1);
    top->addWidget(sbClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(4);
    layout->addLayout(top);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_statusBar);

    // Tab from the rows reaches Export Report, then Close Report; Shift+Tab the other way. The
    // window opens with the rows in focus (showEvent), which show it with a focus frame.
    setTabOrder(sbExport, sbClose);
    setTabOrder(sbClose, m_grid);

    connect(miCsv, &QAction::triggered, this, ovc::guarded([this] { miExportasCSVClick(); }));
    connect(miTab, &QAction::triggered, this, ovc::guarded([this] { miExportasTABClick(); }));
    connect(sbClose, &QToolButton::clicked, this, [this] { reject(); });

    ovc::routeStatusTips(this, m_statusBar);
    ovc::restoreWindowPlacement(*this, kPlacementGroup, kPlacementApplication);
    sizeGrid();
}

TTabForm::~TTabForm()
{
    // The progress window is this window's child; the global must not outlive it.
    ovc::closeProgress();
    if (TabForm == this)
        TabForm = nullptr;
}

void TTabForm::SetColumns(std::vector<ResultColumn> columns)
{
    m_columns = std::move(columns);
    sizeGrid();
}

void TTabForm::sizeGrid()
{
    const int nRows = m_rows.Empty() ? 2 : int(m_rows.Count()) + 1;
    m_grid->setGridSize(nRows, 1, std::max<int>(1, int(m_columns.size())), 0);
}

void TTabForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    m_grid->setFocus();
    // Closing from inside the show would leave the modal loop that follows it running.
    if (!FormShow())
        QMetaObject::invokeMethod(this, [this] { reject(); }, Qt::QueuedConnection);
}

void TTabForm::done(int result)
{
    ovc::saveWindowPlacement(*this, kPlacementGroup, kPlacementApplication);
    QDialog::done(result);
}

bool TTabForm::FormShow()
{
    bool ok = true;
    if (m_session) {
        ok = ovc::runGuarded([this] {
            struct CloseProgress {
                ~CloseProgress() { ovc::closeProgress(); }
            } closeProgress;
            ovc::GroupReadScope scope(*m_session, [this](const std::string& value, bool& more) { GroupRead(value, more); });
            m_session->Execute(kGetDataCommand);
        });
    }
    m_rows.Finish();
    sizeGrid();
    return ok;
}

void TTabForm::GroupRead(const std::string& value, bool& more)
{
    (void)more; // the read always runs to its end
    long long position = 0, maximum = 0;
    if (m_rows.Intake(value, position, maximum) != StreamValue::Progress)
        return;
    // The bar keeps the maximum of the record that opened the window.
    if (!ovc::ProgressForm)
        m_progressMaximum = maximum;
    ovc::showProgress(position, m_progressMaximum, this);
}

QString TTabForm::CellText(int col, int row) const
{
    if (col < 0 || std::size_t(col) >= m_columns.size() || row < 0)
        return {};
    const ResultColumn& column = m_columns[std::size_t(col)];
    if (row == 0)
        return text(column.Name);
    if (std::size_t(row) > m_rows.Count())
        return {};
    return text(ShownText(column, m_rows.Value(std::size_t(row) - 1, col)));
}

void TTabForm::DrawGridDrawCell(QPainter& painter, int col, int row, const QRect& rect) const
{
    const QPalette& pal = palette();
    const bool header = row == 0;
    painter.fillRect(rect, pal.color(header ? QPalette::Button : QPalette::Base));
    const QString s = CellText(col, row);
    if (s.isEmpty())
        return;
    painter.setPen(pal.color(header ? QPalette::ButtonText : QPalette::Text));
    painter.drawText(rect.adjusted(3, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s);
}

void TTabForm::miExportasCSVClick()
{
    ovc::exportText(this, QStringLiteral("Export Report As CSV File"), ovc::kCsvFilter, QStringLiteral("csv"),
                    [this] { return TableCsv(m_rows, m_columns); });
}

void TTabForm::miExportasTABClick()
{
    ovc::exportText(this, QStringLiteral("Export Report As Tab Delimited File"), ovc::kCsvFilter, QStringLiteral("csv"),
                    [this] { return TableTab(m_rows, m_columns); });
}

} // namespace table
