// The report page: layout, title and header lines, and the run over the pages.

#include "common/reportpage.h"

#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace ovc {

QPageLayout DefaultReportPageLayout()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                       QPageLayout::Millimeter);
}

double ReportBodyTop(size_t nLines, bool withHeader)
{
    if (!withHeader)
        return 0.0;
    return kReportHeaderTop + double(nLines) * kReportLineHeight + kReportGap;
}

namespace {

// The header lines' font: Arial, bold, 3.8 mm high at "pxPerMm" device pixels a millimetre.
QFont headerLineFont(double pxPerMm)
{
    QFont line(QStringLiteral("Arial"));
    line.setBold(true);
    line.setPixelSize(std::max(1, int(3.8 * pxPerMm)));
    return line;
}

// Lines are wrapped at this resolution whatever the device's, so that the preview, the printer
// and the PDF break them alike.
constexpr double kWrapPxPerMm = 10.0;

}  // namespace

double ReportBodyTop(const ReportHeader& header, bool withHeader)
{
    return ReportBodyTop(withHeader ? size_t(ReportHeaderRows(header).size()) : 0, withHeader);
}

QStringList ReportHeaderRows(const ReportHeader& header)
{
    QStringList rows;
    const QFont font = headerLineFont(kWrapPxPerMm);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const std::string& line : header.lines) {
        const QString text = QString::fromUtf8(line.data(), qsizetype(line.size()));
        QTextLayout layout(text, font);
        layout.setTextOption(option);
        layout.beginLayout();
        const qsizetype before = rows.size();
        for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
            row.setLineWidth(header.lineWidthMm * kWrapPxPerMm);
            QString part = text.mid(row.textStart(), row.textLength());
            while (!part.isEmpty() && part.back().isSpace())
                part.chop(1);
            rows << part;
        }
        layout.endLayout();
        if (rows.size() == before)
            rows << QString();
    }
    return rows;
}

void PaintReportHeader(QPainter& painter, const ReportHeader& header, double pageWidthMm, double pxPerMm)
{
    auto mm = [pxPerMm](double v) { return v * pxPerMm; };
    painter.save();
    QFont title("Arial");
    title.setBold(true);
    title.setPixelSize(std::max(1, int(mm(6.0))));
    painter.setFont(title);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(0, 0, mm(pageWidthMm), mm(kReportTitleHeight)), Qt::AlignCenter, header.title);
    painter.setFont(headerLineFont(pxPerMm));
    double y = kReportHeaderTop;
    const double width = std::min(header.lineWidthMm, pageWidthMm - header.lineLeftMm);
    for (const QString& text : ReportHeaderRows(header)) {
        painter.drawText(QRectF(mm(header.lineLeftMm), mm(y), mm(width), mm(kReportLineHeight)),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        y += kReportLineHeight;
    }
    painter.restore();
}

bool RenderReportPages(QPagedPaintDevice& device, const std::function<int(QSizeF pageMm)>& countPages,
                       const std::function<void(QPainter&, int page, QSizeF pageMm, double pxPerMm)>& paintPage)
{
    const QSizeF pageMm = device.pageLayout().paintRect(QPageLayout::Millimeter).size();
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    const double pxPerMm = device.logicalDpiX() / 25.4;
    const int nPages = countPages(pageMm);
    for (int i = 0; i < nPages; ++i) {
        if (i > 0 && !device.newPage()) {
            painter.end();
            return false;
        }
        painter.save();
        paintPage(painter, i, pageMm, pxPerMm);
        painter.restore();
    }
    return painter.end();
}

} // namespace ovc
