// Report page renderer of the query result: page splitting and painting.

#include "query/dmreport.h"

#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace query {

ovc::ReportHeader TDMReport::header() const
{
    return {QStringLiteral("Orvanta Report"), HeaderLines};
}

double TDMReport::tableTop(bool withHeader) const
{
    return ovc::ReportBodyTop(header(), withHeader);
}

static int fitting(double length, double cell)
{
    return std::max(1, int(std::floor(length / cell + 1e-9)));
}

int TDMReport::RepeatedCols(QSizeF pageMm) const
{
    const int perPage = fitting(pageMm.width(), kCellWidth);
    return std::clamp(m_cube.Layout().fixedCols, 0, perPage - 1);
}

int TDMReport::RepeatedRows(QSizeF pageMm) const
{
    const int perPage = fitting(pageMm.height() - tableTop(true), kCellHeight);
    return std::clamp(m_cube.Layout().fixedRows, 0, perPage - 1);
}

std::vector<ReportPage> TDMReport::Pages(QSizeF pageMm) const
{
    const GridLayout g = m_cube.Layout();
    const int repCols = RepeatedCols(pageMm), repRows = RepeatedRows(pageMm);
    const int colsPerPage = fitting(pageMm.width(), kCellWidth) - repCols;
    const int rowsFirst = fitting(pageMm.height() - tableTop(true), kCellHeight) - repRows;
    const int rowsOther = std::max(1, fitting(pageMm.height(), kCellHeight) - repRows);

    // Data columns and rows start after the repeated ones; fixed ones beyond what repeats
    // are printed as data.
    std::vector<std::pair<int, int>> colBands;
    for (int c = repCols; c < g.cols; c += colsPerPage)
        colBands.emplace_back(c, std::min(g.cols, c + colsPerPage));
    if (colBands.empty())
        colBands.emplace_back(repCols, repCols);
    std::vector<std::pair<int, int>> rowBands;
    for (int r = repRows, cap = std::max(1, rowsFirst); r < g.rows; cap = rowsOther) {
        rowBands.emplace_back(r, std::min(g.rows, r + cap));
        r += cap;
    }
    if (rowBands.empty())
        rowBands.emplace_back(repRows, repRows);

    std::vector<ReportPage> pages;
    for (size_t rb = 0; rb < rowBands.size(); ++rb)
        for (const auto& cb : colBands)
            pages.push_back({rowBands[rb].first, rowBands[rb].second, cb.first, cb.second, rb == 0});
    return pages;
}

bool TDMReport::Render(QPagedPaintDevice& device) const
{
    std::vector<ReportPage> pages;
    return ovc::RenderReportPages(
        device,
        [&](QSizeF pageMm) {
            pages = Pages(pageMm);
            return int(pages.size());
        },
        [&](QPainter& painter, int i, QSizeF pageMm, double pxPerMm) { paintPage(painter, pages[size_t(i)], pageMm, pxPerMm); });
}

CellView TDMReport::CellOnPage(const ReportPage& page, int col, int row, QSizeF pageMm) const
{
    CellView view = m_cube.ViewStringAt(col, row, true);
    if (!view.text.empty())
        return view;
    // A page that starts inside a header's span repeats the span's label in its first column
    // (a column header) or first row (a row header).
    const int repRows = RepeatedRows(pageMm), repCols = RepeatedCols(pageMm);
    if (col == page.firstCol && page.firstCol > repCols && m_cube.HeaderContinuesLeft(col, row)) {
        int first = col - 1;
        while (first > 0 && m_cube.HeaderContinuesLeft(first, row))
            --first;
        view.text = m_cube.ViewStringAt(first, row, true).text;
    } else if (row == page.firstRow && page.firstRow > repRows && m_cube.HeaderContinuesAbove(col, row)) {
        int first = row - 1;
        while (first > 0 && m_cube.HeaderContinuesAbove(col, first))
            --first;
        view.text = m_cube.ViewStringAt(col, first, true).text;
    }
    return view;
}

void TDMReport::paintPage(QPainter& painter, const ReportPage& page, QSizeF pageMm, double pxPerMm) const
{
    auto mm = [pxPerMm](double v) { return v * pxPerMm; };
    if (page.withHeader)
        ovc::PaintReportHeader(painter, header(), pageMm.width(), pxPerMm);

    const double top = tableTop(page.withHeader);
    const int repRows = RepeatedRows(pageMm), repCols = RepeatedCols(pageMm);
    std::vector<int> rows, cols;
    for (int r = 0; r < repRows; ++r)
        rows.push_back(r);
    for (int r = page.firstRow; r < page.endRow; ++r)
        rows.push_back(r);
    for (int c = 0; c < repCols; ++c)
        cols.push_back(c);
    for (int c = page.firstCol; c < page.endCol; ++c)
        cols.push_back(c);

    QFont cellFont("Arial");
    cellFont.setPixelSize(std::max(1, int(mm(2.8))));
    painter.setFont(cellFont);
    const CrosstabStyle& style = m_cube.Style();
    const double pad = mm(0.8);
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t j = 0; j < cols.size(); ++j) {
            const QRectF cell(mm(double(j) * kCellWidth), mm(top + double(i) * kCellHeight), mm(kCellWidth),
                              mm(kCellHeight));
            const CellView view = CellOnPage(page, cols[j], rows[i], pageMm);
            painter.fillRect(cell, CellColor(view.kind, style, Palette));
            painter.setPen(QPen(Qt::black, std::max(1.0, mm(0.2))));
            painter.drawRect(cell);
            if (view.text.empty())
                continue;
            Qt::Alignment align = Qt::AlignRight;
            if (view.kind == CellKind::Header)
                align = Qt::AlignLeft;
            else if (view.kind == CellKind::MeasureName)
                align = Qt::AlignHCenter;
            painter.setPen(Qt::black);
            painter.save();
            painter.setClipRect(cell);
            painter.drawText(cell.adjusted(pad, 0, -pad, 0), align | Qt::AlignVCenter | Qt::TextSingleLine,
                             QString::fromUtf8(view.text.data(), qsizetype(view.text.size())));
            painter.restore();
        }
    }
}

} // namespace query
