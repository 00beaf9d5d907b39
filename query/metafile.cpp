// The metafile recorder: a paint engine that keeps what QPainter draws as a list of simple
// operations in device pixels, and the two writers that turn the list into WMF and EMF
// records. All numbers are little-endian.
//
// WMF file (16-bit words; a record's size counts words, its own 6-byte head included):
//
//   OFFSET  SIZE  MEANING
//   0       22    placeable header: key 9AC6CDD7, handle 0, bounds (l, t, r, b as int16),
//                 96 units per inch, reserved 0, checksum (XOR of the 10 words before it)
//   22      18    META_HEADER: type 1, header words 9, version 0x0300, file words (this
//                 header and the records), most objects alive at once, largest record
//                 in words, 0
//   40      ...   records: size (u32 words), function (u16), parameters; the last is
//                 META_EOF (size 3, function 0)
//
//   FUNCTION                   PARAMETERS
//   0x0103 SETMAPMODE          mode (8, anisotropic)
//   0x020B SETWINDOWORG        y, x           0x020C SETWINDOWEXT  height, width
//   0x0102 SETBKMODE           1 transparent  0x012E SETTEXTALIGN  0x18 baseline
//   0x0106 SETPOLYFILLMODE     1 alternate, 2 winding
//   0x0209 SETTEXTCOLOR        COLORREF
//   0x02FA CREATEPENINDIRECT   style, width (x, y), COLORREF
//   0x02FC CREATEBRUSHINDIRECT style (0 solid, 1 null), COLORREF, hatch
//   0x02FB CREATEFONTINDIRECT  height (negative: pixels of the em), width, escapement,
//                              orientation, weight, italic, underline, strike-out,
//                              charset, 4 precision bytes, face name (NUL-ended, even)
//   0x012D SELECTOBJECT        index         0x01F0 DELETEOBJECT index
//   0x0324 POLYGON             count, points (x, y int16)
//   0x0325 POLYLINE            count, points
//   0x041B RECTANGLE           bottom, right, top, left    0x0418 ELLIPSE: the same
//   0x0A32 EXTTEXTOUT          y, x, length, options 0, bytes (even), advances (int16)
//   0x001E SAVEDC   0x0127 RESTOREDC (-1)   0x0416 INTERSECTCLIPRECT bottom, right, top, left
//
//   A new object takes the lowest free index of the object table.
//
// EMF file (a record: type u32, size u32 in bytes, parameters; sizes are multiples of 4):
//
//   TYPE                         PARAMETERS
//   1   HEADER                   bounds (pixels, inclusive), frame (0.01 mm), " EMF",
//                                0x10000, file bytes, records, handles, 0, description
//                                length and offset, 0 palette entries, reference device
//                                (pixels, mm), pixel format 0, 0, OpenGL 0, device in
//                                micrometres; then the description in UTF-16
//   3   POLYGON  4 POLYLINE      bounds, count, points (x, y int32)
//   17  SETMAPMODE 18 SETBKMODE 19 SETPOLYFILLMODE 22 SETTEXTALIGN 24 SETTEXTCOLOR: one u32
//   30  INTERSECTCLIPRECT        rectangle    33 SAVEDC   34 RESTOREDC (-1)
//   37  SELECTOBJECT 40 DELETEOBJECT: handle
//   38  CREATEPEN                handle, style, width (x, y), COLORREF
//   39  CREATEBRUSHINDIRECT      handle, style, COLORREF, hatch
//   42  ELLIPSE  43 RECTANGLE    box
//   82  EXTCREATEFONTINDIRECTW   handle, LOGFONTW (92 bytes)
//   84  EXTTEXTOUTW              bounds, graphics mode 1, x and y scale, reference point,
//                                characters, string offset, options 0, rectangle, advances
//                                offset; UTF-16 text (to 4 bytes), advances (u32)
//   14  EOF                      0 palette entries, offset 16, size 20
//
//   Handles start at 1 (0 stands for the metafile itself).
//
// Invariants of both writers:
//   1. An object is deleted only when no device context, current or saved, selects it;
//      every object left at the end is deleted before the end record.
//   2. RESTOREDC brings back the objects and text colour selected at the SAVEDC, and the
//      writer's own idea of the selection follows it.

#include "query/metafile.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTextItem>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace query {

namespace {

constexpr int kDpi = 96;

// {====== The recorded drawing

struct PenSpec {
    int style = 5; // PS_NULL
    int width = 1;
    QRgb color = 0;
    bool operator==(const PenSpec&) const = default;
};

struct BrushSpec {
    bool null = true;
    QRgb color = 0;
    bool operator==(const BrushSpec&) const = default;
};

struct FontSpec {
    int height = 12; // pixels of the em
    int weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    QString face;
    bool operator==(const FontSpec&) const = default;
};

struct Op {
    enum Kind { Polygon, Polyline, Rectangle, Ellipse, Text, Clip, Unclip } kind;
    std::vector<QPoint> pts;
    QRect rect;
    QString text;
    std::vector<int> advances; // per UTF-16 unit
    PenSpec pen;
    BrushSpec brush;
    FontSpec font;
    QRgb textColor = 0;
    bool winding = false;
};

std::uint32_t colorRef(QRgb c)
{
    return std::uint32_t(qRed(c)) | std::uint32_t(qGreen(c)) << 8 | std::uint32_t(qBlue(c)) << 16;
}

int roundToInt(double v)
{
    if (!std::isfinite(v))
        return 0;
    return int(std::lround(std::clamp(v, -1e9, 1e9)));
}

// }======

} // namespace

namespace detail {

// {====== The paint engine

class MetafileEngine : public QPaintEngine {
public:
    MetafileEngine()
        : QPaintEngine(QPaintEngine::AllFeatures
                       & ~(QPaintEngine::PatternBrush | QPaintEngine::PerspectiveTransform
                           | QPaintEngine::ConicalGradientFill | QPaintEngine::PorterDuff))
    {
    }

    std::vector<Op> ops;

    bool begin(QPaintDevice*) override
    {
        ops.clear();
        m_clipped = false;
        return true;
    }
    bool end() override
    {
        if (m_clipped)
            ops.push_back(Op{Op::Unclip, {}, {}, {}, {}, {}, {}, {}, 0, false});
        m_clipped = false;
        return true;
    }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState& state) override
    {
        const DirtyFlags flags = state.state();
        if (flags & DirtyPen)
            m_pen = state.pen();
        if (flags & DirtyBrush)
            m_brush = state.brush();
        if (flags & DirtyFont)
            m_font = state.font();
        if (flags & DirtyTransform)
            m_tx = state.transform();
        if (flags & (DirtyClipEnabled | DirtyClipRegion | DirtyClipPath))
            updateClip();
    }

    void drawPath(const QPainterPath& path) override
    {
        const bool fill = m_brush.style() != Qt::NoBrush, stroke = m_pen.style() != Qt::NoPen;
        const QList<QPolygonF> subpaths = path.toSubpathPolygons(m_tx);
        if (fill && subpaths.size() == 1) {
            addShape(Op::Polygon, subpaths.front(), path.fillRule() == Qt::WindingFill);
            return;
        }
        if (fill) {
            const QPen pen = m_pen;
            m_pen = QPen(Qt::NoPen);
            for (const QPolygonF& poly : path.toFillPolygons(m_tx))
                addShape(Op::Polygon, poly, path.fillRule() == Qt::WindingFill);
            m_pen = pen;
        }
        if (stroke)
            for (const QPolygonF& poly : subpaths)
                addShape(Op::Polyline, poly, false);
    }

    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override
    {
        QPolygonF poly;
        poly.reserve(count);
        for (int i = 0; i < count; ++i)
            poly << m_tx.map(points[i]);
        addShape(mode == PolylineMode ? Op::Polyline : Op::Polygon, poly, mode == WindingMode);
    }

    void drawRects(const QRectF* rects, int count) override
    {
        for (int i = 0; i < count; ++i) {
            if (m_tx.type() <= QTransform::TxScale) {
                Op op = styled(Op::Rectangle);
                op.rect = m_tx.mapRect(rects[i]).toRect();
                ops.push_back(std::move(op));
            } else {
                drawPolygonF(QPolygonF(rects[i]));
            }
        }
    }

    void drawEllipse(const QRectF& r) override
    {
        if (m_tx.type() <= QTransform::TxScale) {
            Op op = styled(Op::Ellipse);
            op.rect = m_tx.mapRect(r).toRect();
            ops.push_back(std::move(op));
            return;
        }
        QPainterPath path;
        path.addEllipse(r);
        drawPath(path);
    }

    void drawLines(const QLineF* lines, int count) override
    {
        for (int i = 0; i < count; ++i)
            addShape(Op::Polyline, QPolygonF({m_tx.map(lines[i].p1()), m_tx.map(lines[i].p2())}), false);
    }

    void drawTextItem(const QPointF& p, const QTextItem& item) override
    {
        if (m_pen.style() == Qt::NoPen || item.text().isEmpty())
            return;
        const QFont font = item.font();
        const double scale = std::sqrt(std::abs(m_tx.determinant()));
        Op op{Op::Text, {}, {}, item.text(), {}, {}, {}, {}, 0, false};
        const QPointF at = m_tx.map(p);
        op.pts = {QPoint(roundToInt(at.x()), roundToInt(at.y()))};
        const double px = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * kDpi / 72.0;
        op.font.height = std::max(1, roundToInt(px * scale));
        op.font.weight = std::clamp(int(font.weight()), 1, 1000);
        op.font.italic = font.italic();
        op.font.underline = font.underline();
        op.font.strikeOut = font.strikeOut();
        op.font.face = QFontInfo(font).family();
        op.textColor = m_pen.color().rgb();
        // Advances in whole pixels whose running sum follows the exact positions.
        const QFontMetricsF fm(font, paintDevice());
        double exact = 0;
        int placed = 0;
        const QString& text = op.text;
        op.advances.reserve(size_t(text.size()));
        for (qsizetype i = 0; i < text.size(); ++i) {
            const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            exact += fm.horizontalAdvance(text.mid(i, pair ? 2 : 1)) * scale;
            const int next = roundToInt(exact);
            op.advances.push_back(next - placed);
            placed = next;
            if (pair) {
                op.advances.push_back(0);
                ++i;
            }
        }
        ops.push_back(std::move(op));
    }

    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {} // charts draw no images

private:
    void drawPolygonF(const QPolygonF& poly)
    {
        addShape(Op::Polygon, m_tx.map(poly), false);
    }

    Op styled(Op::Kind kind) const
    {
        Op op{kind, {}, {}, {}, {}, {}, {}, {}, 0, false};
        if (m_pen.style() != Qt::NoPen && m_pen.color().alpha() > 0) {
            switch (m_pen.style()) {
            case Qt::DashLine: op.pen.style = 1; break;
            case Qt::DotLine: op.pen.style = 2; break;
            case Qt::DashDotLine: op.pen.style = 3; break;
            case Qt::DashDotDotLine: op.pen.style = 4; break;
            default: op.pen.style = 0; break;
            }
            const double scale = m_pen.isCosmetic() ? 1.0 : std::sqrt(std::abs(m_tx.determinant()));
            op.pen.width = std::max(1, roundToInt(m_pen.widthF() * scale));
            op.pen.color = m_pen.color().rgb();
        }
        if (m_brush.style() != Qt::NoBrush && m_brush.color().alpha() > 0) {
            op.brush.null = false;
            op.brush.color = m_brush.color().rgb();
        }
        return op;
    }

    void addShape(Op::Kind kind, const QPolygonF& poly, bool winding)
    {
        if (poly.size() < 2)
            return;
        Op op = styled(kind);
        if (kind == Op::Polygon && op.brush.null && op.pen.style == 5)
            return;
        if (kind == Op::Polyline && op.pen.style == 5)
            return;
        op.winding = winding;
        op.pts.reserve(size_t(poly.size()));
        for (const QPointF& q : poly)
            op.pts.emplace_back(roundToInt(q.x()), roundToInt(q.y()));
        ops.push_back(std::move(op));
    }

    void updateClip()
    {
        QPainter* p = painter();
        if (m_clipped) {
            ops.push_back(Op{Op::Unclip, {}, {}, {}, {}, {}, {}, {}, 0, false});
            m_clipped = false;
        }
        if (p && p->hasClipping()) {
            Op op{Op::Clip, {}, {}, {}, {}, {}, {}, {}, 0, false};
            op.rect = p->combinedTransform().mapRect(p->clipBoundingRect()).toAlignedRect();
            ops.push_back(std::move(op));
            m_clipped = true;
        }
    }

    QPen m_pen;
    QBrush m_brush;
    QFont m_font;
    QTransform m_tx;
    bool m_clipped = false;
};

// }======

} // namespace detail

namespace {

// {====== Writers

// Little-endian output.
class Out {
public:
    std::string bytes;
    void u8(unsigned v) { bytes.push_back(char(v & 0xFF)); }
    void u16(unsigned v)
    {
        u8(v);
        u8(v >> 8);
    }
    void i16(int v) { u16(unsigned(std::clamp(v, -32768, 32767)) & 0xFFFF); }
    void u32(std::uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void i32(std::int32_t v) { u32(std::uint32_t(v)); }
    void f32(float v)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void pad(size_t multiple)
    {
        while (bytes.size() % multiple)
            u8(0);
    }
    void putU32At(size_t pos, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[pos + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    }
};

// The objects of a device context and the values a SAVEDC keeps. Handles are small integers
// from "first"; each writer turns the calls into its own records.
class ObjectTable {
public:
    enum Kind { PenObj, BrushObj, FontObj };
    struct Selection {
        int handle[3] = {-1, -1, -1};
        std::optional<QRgb> textColor;
        std::optional<bool> winding;
    };

    explicit ObjectTable(int first) : m_first(first) {}

    // Handle of the object for "key" of "kind", creating and selecting it when needed;
    // "create"(handle) writes the creation, "select"(handle) the selection, "del" deletes.
    template <class Key, class Create, class Select, class Del>
    void use(Kind kind, const Key& key, std::map<int, Key>& specs, Create&& create, Select&& select, Del&& del)
    {
        const int current = m_sel.handle[kind];
        if (current >= 0 && specs.at(current) == key)
            return;
        int handle = -1;
        for (const auto& [h, spec] : specs)
            if (spec == key && isAlive(h)) {
                handle = h;
                break;
            }
        if (handle < 0) {
            handle = allocate();
            specs[handle] = key;
            m_kind[handle] = kind;
            create(handle);
        }
        select(handle);
        m_sel.handle[kind] = handle;
        if (current >= 0 && !pinned(current)) {
            del(current);
            forget(current);
            specs.erase(current);
        }
    }

    Selection& selection() { return m_sel; }
    void save() { m_saved.push_back(m_sel); }
    // Back to the last saved selection; returns the handles nothing selects any more.
    std::vector<int> restore()
    {
        if (m_saved.empty())
            return {};
        m_sel = m_saved.back();
        m_saved.pop_back();
        std::vector<int> unused;
        for (const auto& [h, kind] : m_kind)
            if (!pinned(h))
                unused.push_back(h);
        return unused;
    }
    void forget(int handle)
    {
        release(handle);
        m_kind.erase(handle);
        for (int& h : m_sel.handle)
            if (h == handle)
                h = -1;
    }
    std::vector<int> alive() const
    {
        std::vector<int> all;
        for (const auto& [h, kind] : m_kind)
            all.push_back(h);
        return all;
    }
    int mostAlive() const { return m_most; }

private:
    bool isAlive(int h) const { return m_kind.count(h) != 0; }
    bool pinned(int h) const
    {
        for (int x : m_sel.handle)
            if (x == h)
                return true;
        for (const Selection& s : m_saved)
            for (int x : s.handle)
                if (x == h)
                    return true;
        return false;
    }
    int allocate()
    {
        int h = m_first;
        while (m_used.count(h))
            ++h;
        m_used.insert(h);
        m_most = std::max(m_most, int(m_used.size()));
        return h;
    }
    void release(int h) { m_used.erase(h); }

    int m_first;
    int m_most = 0;
    Selection m_sel;
    std::vector<Selection> m_saved;
    std::set<int> m_used;
    std::map<int, Kind> m_kind;
};

// What both formats share: walking the operations with the objects they need.
class Writer {
public:
    virtual ~Writer() = default;

    void run(const std::vector<Op>& ops)
    {
        prologue();
        bool clipped = false;
        for (const Op& op : ops) {
            switch (op.kind) {
            case Op::Clip:
                if (clipped)
                    restoreDc();
                saveDc();
                intersectClip(op.rect);
                clipped = true;
                break;
            case Op::Unclip:
                if (clipped)
                    restoreDc();
                clipped = false;
                break;
            case Op::Text:
                useFont(op.font);
                useTextColor(op.textColor);
                text(op);
                break;
            case Op::Polyline:
                usePen(op.pen);
                polyline(op.pts);
                break;
            default:
                usePen(op.pen);
                useBrush(op.brush);
                if (op.kind == Op::Polygon) {
                    useFillMode(op.winding);
                    polygon(op.pts);
                } else {
                    shape(op.kind, op.rect);
                }
                break;
            }
        }
        if (clipped)
            restoreDc();
        for (int h : m_objects.alive()) {
            deleteObject(h);
            m_objects.forget(h);
        }
        epilogue();
    }

protected:
    explicit Writer(int firstHandle) : m_objects(firstHandle) {}

    virtual void prologue() = 0;
    virtual void epilogue() = 0;
    virtual void createPen(int handle, const PenSpec& pen) = 0;
    virtual void createBrush(int handle, const BrushSpec& brush) = 0;
    virtual void createFont(int handle, const FontSpec& font) = 0;
    virtual void selectObject(int handle) = 0;
    virtual void deleteObject(int handle) = 0;
    virtual void setTextColor(QRgb color) = 0;
    virtual void setFillMode(bool winding) = 0;
    virtual void saveDcRecord() = 0;
    virtual void restoreDcRecord() = 0;
    virtual void intersectClip(const QRect& r) = 0;
    virtual void polygon(const std::vector<QPoint>& pts) = 0;
    virtual void polyline(const std::vector<QPoint>& pts) = 0;
    virtual void shape(Op::Kind kind, const QRect& r) = 0;
    virtual void text(const Op& op) = 0;

    ObjectTable m_objects;

private:
    void usePen(const PenSpec& pen)
    {
        m_objects.use(ObjectTable::PenObj, pen, m_pens, [&](int h) { createPen(h, pen); }, [&](int h) { selectObject(h); },
                      [&](int h) { deleteObject(h); });
    }
    void useBrush(const BrushSpec& brush)
    {
        m_objects.use(ObjectTable::BrushObj, brush, m_brushes, [&](int h) { createBrush(h, brush); },
                      [&](int h) { selectObject(h); }, [&](int h) { deleteObject(h); });
    }
    void useFont(const FontSpec& font)
    {
        m_objects.use(ObjectTable::FontObj, font, m_fonts, [&](int h) { createFont(h, font); },
                      [&](int h) { selectObject(h); }, [&](int h) { deleteObject(h); });
    }
    void useTextColor(QRgb c)
    {
        auto& sel = m_objects.selection();
        if (sel.textColor && *sel.textColor == c)
            return;
        setTextColor(c);
        sel.textColor = c;
    }
    void useFillMode(bool winding)
    {
        auto& sel = m_objects.selection();
        if (sel.winding && *sel.winding == winding)
            return;
        setFillMode(winding);
        sel.winding = winding;
    }
    void saveDc()
    {
        saveDcRecord();
        m_objects.save();
    }
    void restoreDc()
    {
        restoreDcRecord();
        for (int h : m_objects.restore()) {
            deleteObject(h);
            m_pens.erase(h);
            m_brushes.erase(h);
            m_fonts.erase(h);
            m_objects.forget(h);
        }
    }

    std::map<int, PenSpec> m_pens;
    std::map<int, BrushSpec> m_brushes;
    std::map<int, FontSpec> m_fonts;
};

// }======

// {====== WMF

class WmfWriter : public Writer {
public:
    explicit WmfWriter(QSize size) : Writer(0), m_size(size) {}

    std::string file()
    {
        Out head;
        // Placeable header.
        head.u32(0x9AC6CDD7);
        head.u16(0);
        head.i16(0);
        head.i16(0);
        head.i16(m_size.width());
        head.i16(m_size.height());
        head.u16(kDpi);
        head.u32(0);
        unsigned checksum = 0;
        for (size_t i = 0; i < 20; i += 2)
            checksum ^= unsigned(std::uint8_t(head.bytes[i])) | unsigned(std::uint8_t(head.bytes[i + 1])) << 8;
        head.u16(checksum);
        // META_HEADER.
        head.u16(1);
        head.u16(9);
        head.u16(0x0300);
        head.u32(std::uint32_t(9 + m_body.bytes.size() / 2));
        head.u16(unsigned(std::max(1, m_objects.mostAlive())));
        head.u32(m_maxRecord);
        head.u16(0);
        return head.bytes + m_body.bytes;
    }

protected:
    void prologue() override
    {
        record(0x0103, [](Out& o) { o.u16(8); });
        record(0x020B, [](Out& o) { o.i16(0); o.i16(0); });
        record(0x020C, [&](Out& o) { o.i16(m_size.height()); o.i16(m_size.width()); });
        record(0x0102, [](Out& o) { o.u16(1); });
        record(0x012E, [](Out& o) { o.u16(0x18); });
    }
    void epilogue() override { record(0x0000, [](Out&) {}); }
    void createPen(int, const PenSpec& pen) override
    {
        record(0x02FA, [&](Out& o) {
            o.u16(unsigned(pen.style));
            o.i16(pen.width);
            o.i16(0);
            o.u32(colorRef(pen.color));
        });
    }
    void createBrush(int, const BrushSpec& brush) override
    {
        record(0x02FC, [&](Out& o) {
            o.u16(brush.null ? 1 : 0);
            o.u32(colorRef(brush.color));
            o.u16(0);
        });
    }
    void createFont(int, const FontSpec& font) override
    {
        record(0x02FB, [&](Out& o) {
            o.i16(-font.height);
            o.i16(0);
            o.i16(0);
            o.i16(0);
            o.i16(font.weight);
            o.u8(font.italic);
            o.u8(font.underline);
            o.u8(font.strikeOut);
            o.u8(0); // ANSI_CHARSET
            o.u8(0);
            o.u8(0);
            o.u8(0);
            o.u8(0);
            std::string face = ToWindows1252(font.face).substr(0, 31);
            o.bytes += face;
            o.u8(0);
            o.pad(2);
        });
    }
    void selectObject(int h) override { record(0x012D, [&](Out& o) { o.u16(unsigned(h)); }); }
    void deleteObject(int h) override { record(0x01F0, [&](Out& o) { o.u16(unsigned(h)); }); }
    void setTextColor(QRgb c) override { record(0x0209, [&](Out& o) { o.u32(colorRef(c)); }); }
    void setFillMode(bool winding) override { record(0x0106, [&](Out& o) { o.u16(winding ? 2 : 1); }); }
    void saveDcRecord() override { record(0x001E, [](Out&) {}); }
    void restoreDcRecord() override { record(0x0127, [](Out& o) { o.i16(-1); }); }
    void intersectClip(const QRect& r) override { rectRecord(0x0416, QRect(r.left(), r.top(), r.width(), r.height()), true); }
    void polygon(const std::vector<QPoint>& pts) override { points(0x0324, pts); }
    void polyline(const std::vector<QPoint>& pts) override { points(0x0325, pts); }
    void shape(Op::Kind kind, const QRect& r) override { rectRecord(kind == Op::Ellipse ? 0x0418 : 0x041B, r, true); }
    void text(const Op& op) override
    {
        const std::string bytes = ToWindows1252(op.text).substr(0, 32000);
        // One advance per byte: characters outside the basic plane took two UTF-16 units
        // but are one '?' here.
        std::vector<int> dx;
        for (qsizetype i = 0, k = 0; i < op.text.size(); ++i, ++k) {
            int a = k < qsizetype(op.advances.size()) ? op.advances[size_t(k)] : 0;
            if (op.text[i].isHighSurrogate() && i + 1 < op.text.size()) {
                ++i;
                ++k;
                a += k < qsizetype(op.advances.size()) ? op.advances[size_t(k)] : 0;
            }
            dx.push_back(a);
        }
        record(0x0A32, [&](Out& o) {
            o.i16(op.pts[0].y());
            o.i16(op.pts[0].x());
            o.i16(int(bytes.size()));
            o.u16(0);
            o.bytes += bytes;
            o.pad(2);
            for (size_t i = 0; i < bytes.size(); ++i)
                o.i16(i < dx.size() ? dx[i] : 0);
        });
    }

private:
    template <class F>
    void record(unsigned function, F&& params)
    {
        Out p;
        params(p);
        p.pad(2);
        const std::uint32_t words = std::uint32_t(3 + p.bytes.size() / 2);
        m_body.u32(words);
        m_body.u16(function);
        m_body.bytes += p.bytes;
        m_maxRecord = std::max(m_maxRecord, words);
    }
    void rectRecord(unsigned function, const QRect& r, bool exclusiveEnd)
    {
        record(function, [&](Out& o) {
            const int right = r.left() + r.width() - (exclusiveEnd ? 0 : 1);
            const int bottom = r.top() + r.height() - (exclusiveEnd ? 0 : 1);
            o.i16(bottom);
            o.i16(right);
            o.i16(r.top());
            o.i16(r.left());
        });
    }
    // A POLYGON or POLYLINE; a count beyond int16 is split (lines) or thinned (areas).
    void points(unsigned function, const std::vector<QPoint>& pts)
    {
        constexpr size_t kMax = 32000;
        if (pts.size() > kMax && function == 0x0325) {
            for (size_t start = 0; start + 1 < pts.size(); start += kMax - 1)
                points(function, std::vector<QPoint>(pts.begin() + long(start), pts.begin() + long(std::min(pts.size(), start + kMax))));
            return;
        }
        std::vector<QPoint> kept;
        const std::vector<QPoint>* use = &pts;
        if (pts.size() > kMax) {
            const size_t step = (pts.size() + kMax - 1) / kMax;
            for (size_t i = 0; i < pts.size(); i += step)
                kept.push_back(pts[i]);
            use = &kept;
        }
        record(function, [&](Out& o) {
            o.i16(int(use->size()));
            for (const QPoint& q : *use) {
                o.i16(q.x());
                o.i16(q.y());
            }
        });
    }

    QSize m_size;
    Out m_body;
    std::uint32_t m_maxRecord = 3;
};

// }======

// {====== EMF

class EmfWriter : public Writer {
public:
    explicit EmfWriter(QSize size) : Writer(1), m_size(size) {}

    std::string file()
    {
        const std::u16string description = u"Orvanta" + std::u16string(1, u'\0') + u"Chart" + std::u16string(2, u'\0');
        Out head;
        const std::uint32_t headerBytes = 108;
        const std::uint32_t descBytes = std::uint32_t((description.size() * 2 + 3) / 4 * 4);
        const std::uint32_t total = headerBytes + descBytes + std::uint32_t(m_body.bytes.size());
        head.u32(1);
        head.u32(headerBytes + descBytes);
        // Bounds (pixels, inclusive) and frame (0.01 mm).
        head.i32(0);
        head.i32(0);
        head.i32(std::max(0, m_size.width() - 1));
        head.i32(std::max(0, m_size.height() - 1));
        head.i32(0);
        head.i32(0);
        head.i32(roundToInt(m_size.width() * 2540.0 / kDpi));
        head.i32(roundToInt(m_size.height() * 2540.0 / kDpi));
        head.u32(0x464D4520); // " EMF"
        head.u32(0x00010000);
        head.u32(total);
        head.u32(m_records + 1);
        head.u16(unsigned(m_highestHandle + 1));
        head.u16(0);
        head.u32(std::uint32_t(description.size()));
        head.u32(headerBytes);
        head.u32(0);
        // A reference device of 1024 x 768 pixels at 96 dots per inch.
        head.i32(1024);
        head.i32(768);
        head.i32(271);
        head.i32(203);
        head.u32(0);
        head.u32(0);
        head.u32(0);
        head.u32(270933);
        head.u32(203200);
        for (char16_t c : description)
            head.u16(c);
        head.pad(4);
        return head.bytes + m_body.bytes;
    }

protected:
    void prologue() override
    {
        record(18, [](Out& o) { o.u32(1); });
        record(22, [](Out& o) { o.u32(0x18); });
    }
    void epilogue() override
    {
        record(14, [](Out& o) {
            o.u32(0);
            o.u32(16);
            o.u32(20);
        });
    }
    void createPen(int h, const PenSpec& pen) override
    {
        noteHandle(h);
        record(38, [&](Out& o) {
            o.u32(std::uint32_t(h));
            o.u32(std::uint32_t(pen.style));
            o.i32(pen.width);
            o.i32(0);
            o.u32(colorRef(pen.color));
        });
    }
    void createBrush(int h, const BrushSpec& brush) override
    {
        noteHandle(h);
        record(39, [&](Out& o) {
            o.u32(std::uint32_t(h));
            o.u32(brush.null ? 1 : 0);
            o.u32(colorRef(brush.color));
            o.u32(0);
        });
    }
    void createFont(int h, const FontSpec& font) override
    {
        noteHandle(h);
        record(82, [&](Out& o) {
            o.u32(std::uint32_t(h));
            o.i32(-font.height);
            o.i32(0);
            o.i32(0);
            o.i32(0);
            o.i32(font.weight);
            o.u8(font.italic);
            o.u8(font.underline);
            o.u8(font.strikeOut);
            o.u8(1); // DEFAULT_CHARSET: the text is Unicode
            o.u8(0);
            o.u8(0);
            o.u8(0);
            o.u8(0);
            const QString face = font.face.left(31);
            for (int i = 0; i < 32; ++i)
                o.u16(i < face.size() ? face[i].unicode() : 0);
        });
    }
    void selectObject(int h) override { record(37, [&](Out& o) { o.u32(std::uint32_t(h)); }); }
    void deleteObject(int h) override { record(40, [&](Out& o) { o.u32(std::uint32_t(h)); }); }
    void setTextColor(QRgb c) override { record(24, [&](Out& o) { o.u32(colorRef(c)); }); }
    void setFillMode(bool winding) override { record(19, [&](Out& o) { o.u32(winding ? 2 : 1); }); }
    void saveDcRecord() override { record(33, [](Out&) {}); }
    void restoreDcRecord() override { record(34, [](Out& o) { o.i32(-1); }); }
    void intersectClip(const QRect& r) override
    {
        record(30, [&](Out& o) { rectL(o, r.left(), r.top(), r.left() + r.width(), r.top() + r.height()); });
    }
    void polygon(const std::vector<QPoint>& pts) override { points(3, pts); }
    void polyline(const std::vector<QPoint>& pts) override { points(4, pts); }
    void shape(Op::Kind kind, const QRect& r) override
    {
        record(kind == Op::Ellipse ? 42 : 43,
               [&](Out& o) { rectL(o, r.left(), r.top(), r.left() + r.width(), r.top() + r.height()); });
    }
    void text(const Op& op) override
    {
        const QString& s = op.text;
        const std::uint32_t n = std::uint32_t(s.size());
        const std::uint32_t offString = 76;
        const std::uint32_t stringBytes = (n * 2 + 3) / 4 * 4;
        int width = 0;
        for (int a : op.advances)
            width += a;
        const QPoint at = op.pts[0];
        record(84, [&](Out& o) {
            rectL(o, at.x(), at.y() - op.font.height, at.x() + width, at.y() + op.font.height / 3);
            o.u32(1); // GM_COMPATIBLE
            o.f32(float(2540.0 / kDpi));
            o.f32(float(2540.0 / kDpi));
            o.i32(at.x());
            o.i32(at.y());
            o.u32(n);
            o.u32(offString);
            o.u32(0);
            rectL(o, 0, 0, 0, 0);
            o.u32(offString + stringBytes);
            for (QChar c : s)
                o.u16(c.unicode());
            o.pad(4);
            for (std::uint32_t i = 0; i < n; ++i)
                o.u32(std::uint32_t(i < op.advances.size() ? op.advances[i] : 0));
        });
    }

private:
    template <class F>
    void record(std::uint32_t type, F&& params)
    {
        Out p;
        params(p);
        p.pad(4);
        m_body.u32(type);
        m_body.u32(std::uint32_t(8 + p.bytes.size()));
        m_body.bytes += p.bytes;
        ++m_records;
    }
    static void rectL(Out& o, int l, int t, int r, int b)
    {
        o.i32(l);
        o.i32(t);
        o.i32(r);
        o.i32(b);
    }
    void points(std::uint32_t type, const std::vector<QPoint>& pts)
    {
        int l = pts[0].x(), t = pts[0].y(), r = l, b = t;
        for (const QPoint& q : pts) {
            l = std::min(l, q.x());
            r = std::max(r, q.x());
            t = std::min(t, q.y());
            b = std::max(b, q.y());
        }
        record(type, [&](Out& o) {
            rectL(o, l, t, r, b);
            o.u32(std::uint32_t(pts.size()));
            for (const QPoint& q : pts) {
                o.i32(q.x());
                o.i32(q.y());
            }
        });
    }
    void noteHandle(int h) { m_highestHandle = std::max(m_highestHandle, h); }

    QSize m_size;
    Out m_body;
    std::uint32_t m_records = 0;
    int m_highestHandle = 0;
};

// }======

} // namespace

// {====== The device

MetafileDevice::MetafileDevice(QSize size, MetafileFormat format)
    : m_size(size.expandedTo(QSize(1, 1))), m_format(format), m_engine(std::make_unique<detail::MetafileEngine>())
{
}

MetafileDevice::~MetafileDevice() = default;

QPaintEngine* MetafileDevice::paintEngine() const
{
    return m_engine.get();
}

int MetafileDevice::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth: return m_size.width();
    case PdmHeight: return m_size.height();
    case PdmWidthMM: return roundToInt(m_size.width() * 25.4 / kDpi);
    case PdmHeightMM: return roundToInt(m_size.height() * 25.4 / kDpi);
    case PdmNumColors: return 0x7FFFFFFF;
    case PdmDepth: return 24;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return kDpi;
    case PdmDevicePixelRatio: return 1;
    case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
    default: return QPaintDevice::metric(metric);
    }
}

std::string MetafileDevice::bytes() const
{
    if (m_format == MetafileFormat::Wmf) {
        WmfWriter w(m_size);
        w.run(m_engine->ops);
        return w.file();
    }
    EmfWriter w(m_size);
    w.run(m_engine->ops);
    return w.file();
}

std::string RenderMetafile(QSize size, MetafileFormat format, const std::function<void(QPainter&)>& paint)
{
    MetafileDevice device(size, format);
    {
        QPainter painter(&device);
        paint(painter);
    }
    return device.bytes();
}

std::string ToWindows1252(const QString& text)
{
    // Code points of the bytes 0x80..0x9F; 0 where windows-1252 has no character.
    static const char16_t high[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    };
    std::string out;
    out.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += '?';
            ++i;
            continue;
        }
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += char(c);
            continue;
        }
        const char16_t* hit = c ? std::find(std::begin(high), std::end(high), c) : std::end(high);
        out += hit != std::end(high) ? char(0x80 + (hit - std::begin(high))) : '?';
    }
    return out;
}

// }======

} // namespace query
