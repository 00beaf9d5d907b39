// The rules report: columns, row heights, pages and painting.

#include "rules/arreport.h"

#include "common/reportpage.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace rules {

namespace {

// The same flags are used for measuring and for painting, so a row's height matches the text drawn
// in it. A word longer than the cell breaks anywhere.
constexpr int kWrap = Qt::TextWordWrap | Qt::TextWrapAnywhere;

double pxPerMmOf(const QPaintDevice& device)
{
    // Example: at 96 dpi, 96 / 25.4 ≈ 3.78 px per millimetre.
    return device.logicalDpiX() / 25.4;
}

QFont reportFont(double pxPerMm, bool bold)
{
    QFont font(QStringLiteral("Arial"));
    // Example: 3.44 mm × 3.78 px/mm ≈ 13 px at 96 dpi. The size is never below 1 px.
    font.setPixelSize(std::max(1, int(std::lround(TARReport::kFontHeight * pxPerMm))));
    font.setBold(bold);
    return font;
}

} // namespace

const std::vector<TARReport::Column>& TARReport::Columns(Kind kind)
{
    // Each column is {title, field, left, width, right-aligned}. The All widths run 1+75=76,
    // 76+59=135, 135+25=160 and 160+25=185. The If consequence column starts at 2 and spans 133,
    // so it ends at the same 135.
    static const std::vector<Column> all{{"Premises", "Premise", 1, 75, false},
                                         {"Consequences", "Consequence", 76, 59, false},
                                         {"Support, %", "Support", 135, 25, true},
                                         {"Confidence, %", "Reliability", 160, 25, true}};
    static const std::vector<Column> ifs{{"Consequences", "Consequence", 2, 133, false},
                                         {"Support, %", "Support", 135, 25, true},
                                         {"Confidence, %", "Reliability", 160, 25, true}};
    return kind == Kind::All ? all : ifs;
}

int TARReport::rowCount(Kind kind) const
{
    const RuleListModel* l = list(kind);
    return l ? l->rowCount() : 0;
}

QString TARReport::FieldValue(Kind kind, int row, std::string_view field) const
{
    const RuleListModel* l = list(kind);
    if (!l || row < 0 || row >= l->rowCount())
        return {};
    // The list's columns: All = premise, consequence, support, confidence; If = the last three.
    const int shift = kind == Kind::All ? 0 : -1;
    // "Premise" is a field only of All; for If it matches nothing below and gives an empty text.
    if (field == "Premise" && kind == Kind::All)
        return l->cellText(row, 0);
    if (field == "Consequence")
        return l->cellText(row, 1 + shift);
    if (field == "Support")
        return l->cellText(row, 2 + shift);
    if (field == "Reliability")
        return l->cellText(row, 3 + shift);
    return {};
}

std::vector<double> TARReport::rowHeights(Kind kind, QPaintDevice& device) const
{
    const double pxPerMm = pxPerMmOf(device);
    const QFontMetricsF metrics(reportFont(pxPerMm, false), &device);
    const double lineMm = metrics.lineSpacing() / pxPerMm;
    const std::vector<Column>& columns = Columns(kind);
    const int n = rowCount(kind);
    std::vector<double> heights(size_t(n), kRowHeight);
    for (int r = 0; r < n; ++r) {
        double textMm = lineMm;
        for (const Column& c : columns) {
            const QString text = FieldValue(kind, r, c.field);
            // Most cells fit on one line: measure the wrap only for those that do not.
            const double innerPx = (c.width - 2 * kCellGap) * pxPerMm;
            if (metrics.horizontalAdvance(text) <= innerPx)
                continue;
            // The box is given a height that never cuts the wrap, so the measured height is that
            // of every wrapped line.
            const QRectF box = metrics.boundingRect(QRectF(0, 0, innerPx, 1e9), kWrap, text);
            textMm = std::max(textMm, box.height() / pxPerMm);
        }
        // A row grows by the wrapped text's extra height. Example: lineMm 4 and a cell wrapping to
        // three lines of 12 mm give 5 + 12 − 4 = 13 mm.
        heights[size_t(r)] = std::max(kRowHeight, kRowHeight + textMm - lineMm);
    }
    return heights;
}

std::vector<TARReport::Page> TARReport::Pages(Kind kind, QPaintDevice& device, QSizeF pageMm) const
{
    return paginate(rowHeights(kind, device), pageMm);
}

ovc::ReportHeader TARReport::header() const
{
    return {QStringLiteral("Orvanta Association Rules Report"), HeaderLines, 2.0, 158.0};
}

std::vector<TARReport::Page> TARReport::paginate(const std::vector<double>& heights, QSizeF pageMm) const
{
    std::vector<Page> pages;
    Page page{0, 0, true};
    // The first page's rows start below the header and the column titles' row; later pages reserve
    // only the titles' row.
    double y = ovc::ReportBodyTop(header(), true) + kRowHeight;
    for (int r = 0; r < int(heights.size()); ++r) {
        // A break happens only when the page already holds a row, so a row taller than a page
        // stays alone on its own page. Example: on 277 mm with y at 270, a 10 mm row starts a new
        // page at y = 5 + 10.
        if (y + heights[size_t(r)] > pageMm.height() && page.endRow > page.firstRow) {
            pages.push_back(page);
            page = Page{r, r, false};
            y = kRowHeight;
        }
        y += heights[size_t(r)];
        page.endRow = r + 1;
    }
    // The last page is always pushed, so a list with no rows still gives one page with the header
    // and the column titles.
    pages.push_back(page);
    return pages;
}

bool TARReport::render(Kind kind, QPagedPaintDevice& device) const
{
    const QSizeF area = device.pageLayout().paintRect(QPageLayout::Millimeter).size();
    const std::vector<double> heights = rowHeights(kind, device);
    const std::vector<Page> pages = paginate(heights, area);
    const std::vector<Column>& columns = Columns(kind);
    const ovc::ReportHeader header = this->header();

    return ovc::RenderReportPages(
        device, [&](QSizeF) { return int(pages.size()); },
        [&](QPainter& painter, int i, QSizeF pageMm, double pxPerMm) {
            auto mm = [pxPerMm](double v) { return v * pxPerMm; };
            const Page& page = pages[size_t(i)];
            if (page.withHeader)
                ovc::PaintReportHeader(painter, header, pageMm.width(), pxPerMm);
            double y = ovc::ReportBodyTop(header, page.withHeader);
            painter.setPen(QPen(Qt::black, std::max(1.0, mm(0.2))));
            auto cell = [&](const Column& c, double height, const QString& text, int align) {
                const QRectF frame(mm(c.left), mm(y), mm(c.width), mm(height));
                painter.drawRect(frame);
                painter.save();
                // The clip keeps wrapped text that is cut at the page bottom inside its frame.
                painter.setClipRect(frame);
                painter.drawText(frame.adjusted(mm(kCellGap), 0, -mm(kCellGap), 0), align | kWrap, text);
                painter.restore();
            };
            // A column title stays on its one line: one too wide for its column is set smaller.
            for (const Column& c : columns) {
                QFont font = reportFont(pxPerMm, true);
                const QString title = QString::fromLatin1(c.title);
                const double inner = mm(c.width - 2 * kCellGap);
                const double wide = QFontMetricsF(font, painter.device()).horizontalAdvance(title);
                if (wide > inner)
                    font.setPixelSize(std::max(1, int(font.pixelSize() * inner / wide)));
                painter.setFont(font);
                cell(c, kRowHeight, title, Qt::AlignCenter);
            }
            y += kRowHeight;
            painter.setFont(reportFont(pxPerMm, false));
            for (int r = page.firstRow; r < page.endRow; ++r) {
                // A row taller than what remains of the page is drawn only down to the page
                // bottom.
                const double h = std::min(heights[size_t(r)], pageMm.height() - y);
                for (const Column& c : columns)
                    cell(c, h, FieldValue(kind, r, c.field),
                         (c.rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
                y += h;
            }
        });
}

bool TARReport::AllReport(QPagedPaintDevice& device) const
{
    return render(Kind::All, device);
}

bool TARReport::IfReport(QPagedPaintDevice& device) const
{
    return render(Kind::If, device);
}

} // namespace rules
