// Export, PDF, preview and print runners of the result windows, and status-tip routing.

#include "common/resultactions.h"

#include "common/exports.h"
#include "common/hourglass.h"
#include "common/uiservices.h"

#include <QFileInfo>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPointer>
#include <QPrinter>
#include <QSaveFile>
#include <QStatusBar>
#include <QStatusTipEvent>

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
        errorBox(window, window->windowTitle(), error);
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

} // namespace ovc
