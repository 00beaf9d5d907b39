// Export, PDF, preview and print runners of the result windows, and status-tip routing.

#include "common/resultactions.h"

#include "common/exports.h"
#include "common/hints.h"
#include "common/hourglass.h"
#include "common/uiservices.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPointer>
#include <QPrinter>
#include <QSaveFile>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolButton>

namespace ovc {

const QString kCsvFilter = QStringLiteral("CSV Files (*.csv);;All Files (*)");
const QString kHtmlFilter = QStringLiteral("HTML Files (*.html *.htm);;All Files (*)");
const QString kPdfFilter = QStringLiteral("PDF Files (*.pdf);;All Files (*)");

QString chooseFile(QWidget* parent, const QString& title, const QString& filter, const QString& suffix)
{
    QString path = ui().saveFileName(parent, title, QString(), filter);
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += '.' + suffix;
    return path;
}

void exportText(QWidget* window, const QString& title, const QString& filter, const QString& suffix,
                const std::function<std::string()>& build)
{
    const QString path = chooseFile(window, title, filter, suffix);
    if (path.isEmpty())
        return;
    std::optional<QString> error;
    {
        HourGlassCursor hourGlass;
        error = SaveBytes(path, build());
    }
    if (error)
        errorBox(window, window->windowTitle(), *error);
}

void exportPdf(QWidget* window, const QString& title, const QString& documentTitle, const QPageLayout& layout,
               const RenderReport& render)
{
    const QString path = chooseFile(window, title, kPdfFilter, QStringLiteral("pdf"));
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    QString error;
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
    } else {
        bool painted;
        {
            QPdfWriter writer(&file);
            writer.setTitle(documentTitle);
            writer.setCreator(QStringLiteral("Orvanta"));
            writer.setPageLayout(layout);
            writer.setResolution(300);
            painted = render(writer);
        }
        if (!painted || file.error() != QFileDevice::NoError) {
            error = file.errorString().isEmpty() ? QStringLiteral("The PDF could not be written.") : file.errorString();
            file.cancelWriting();
        } else if (!file.commit()) {
            error = file.errorString();
        }
    }
    if (!error.isEmpty())
        errorBox(window, window->windowTitle(), FileErrorText(path, error));
}

void printPreview(QWidget* window, const QPageLayout& layout, const RenderReport& render)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(layout);
    QPrintPreviewDialog preview(&printer, window);
    preview.setObjectName(QStringLiteral("PrintPreview"));
    preview.setWindowTitle(window->windowTitle());
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview, [&render](QPrinter* p) { render(*p); });
    ui().execDialog(preview);
}

void printReport(QWidget* window, const QPageLayout& layout, const RenderReport& render)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(layout);
    QPrintDialog dialog(&printer, window);
    dialog.setObjectName(QStringLiteral("PrintDialog"));
    if (ui().execDialog(dialog) != QDialog::Accepted)
        return;
    if (!render(printer))
        errorBox(window, window->windowTitle(), QStringLiteral("The report could not be printed."));
}

namespace {

// Catches the status-tip events that reach the window and shows their text in the bar.
class StatusTipRouter : public QObject {
public:
    StatusTipRouter(QWidget* window, QStatusBar* bar) : QObject(window), m_bar(bar) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::StatusTip && m_bar) {
            m_bar->showMessage(static_cast<QStatusTipEvent*>(event)->tip());
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QStatusBar> m_bar;
};

} // namespace

void routeStatusTips(QWidget* window, QStatusBar* bar)
{
    window->installEventFilter(new StatusTipRouter(window, bar));
}

// {====== The export and print buttons

QToolButton* makeTextButton(QWidget* parent, const char* name, const QString& text, const QString& hint)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setAutoRaise(true);
    setHint(b, hint);
    return b;
}

QAction* addMenuItem(QMenu* menu, const char* name, const QString& text, const QString& hint)
{
    QAction* a = menu->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    setHint(a, hint);
    return a;
}

ResultButtons makeResultButtons(QWidget* parent, const QString& copied)
{
    ResultButtons r;
    r.sbExport = makeTextButton(parent, "sbExport", QStringLiteral("Export Report"),
                                QStringLiteral("Export Report| Export current report's data to a file with specified data format."));
    auto* pmExport = new QMenu(r.sbExport);
    pmExport->setObjectName(QStringLiteral("pmExport"));
    r.miExportasCSV = addMenuItem(pmExport, "miExportasCSV", QStringLiteral("Export as CSV..."),
                                  QStringLiteral("| Export current report as file in Comma Separated Values format."));
    r.miExportasTAB = addMenuItem(pmExport, "miExportasTAB", QStringLiteral("Export as Tab Delimited..."),
                                  QStringLiteral("| Export current report as file in Tabular delimited format."));
    r.miExportasHTML = addMenuItem(pmExport, "miExportasHTML", QStringLiteral("Export as HTML..."),
                                   QStringLiteral("| Export current report as file in HTML format."));
    r.miExportPDF = addMenuItem(pmExport, "miExportPDF", QStringLiteral("Export as PDF..."),
                                QStringLiteral("| Export current report as file in PDF format."));
    pmExport->addSeparator();
    r.miCopyasCSV = addMenuItem(pmExport, "miCopyasCSV", QStringLiteral("Copy as CSV"),
                                QStringLiteral("| Copy %1 to a clipboard in Comma Separated Values format.").arg(copied));
    r.miCopyasTAB = addMenuItem(pmExport, "miCopyasTAB", QStringLiteral("Copy as Tab Delimited"),
                                QStringLiteral("| Copy %1 to a clipboard in Tabular delimited format.").arg(copied));
    r.sbExport->setMenu(pmExport);
    r.sbExport->setPopupMode(QToolButton::InstantPopup);

    r.sbPrint = makeTextButton(parent, "RxSpeedButton1", QStringLiteral(" Print Report"),
                               QStringLiteral("Print Report| Print current report or preview dociment to print."));
    auto* pmPrint = new QMenu(r.sbPrint);
    pmPrint->setObjectName(QStringLiteral("pmPrint"));
    r.miPrintPreview = addMenuItem(pmPrint, "miPrintPreview", QStringLiteral("Print Preview..."),
                                   QStringLiteral("| Preview current report as printable image."));
    r.miPrint = addMenuItem(pmPrint, "miPrint", QStringLiteral("Print..."), QStringLiteral("| Print current report to the selected printer."));
    r.sbPrint->setMenu(pmPrint);
    r.sbPrint->setPopupMode(QToolButton::InstantPopup);
    return r;
}

// }======

} // namespace ovc
