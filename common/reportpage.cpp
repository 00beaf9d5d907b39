// The report page: layout, title and header lines, and the run over the pages.

#include "common/reportpage.h"

#include <QPagedPaintDevice>
#include <QPainter>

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
    QFont line("Arial");
    line.setBold(true);
    line.setPixelSize(std::max(1, int(mm(3.8))));
    painter.setFont(line);
    double y = kReportHeaderTop;
    for (const std::string& text : header.lines) {
        painter.drawText(QRectF(mm(header.lineLeftMm), mm(y), mm(pageWidthMm - header.lineLeftMm), mm(kReportLineHeight)),
                         Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(text.data(), qsizetype(text.size())));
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
