// The split tool-bar button (see popupbutton97.h for its states).
#include "common/popupbutton97.h"

#include <QBitmap>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace ovc {

TPopupButton97::TPopupButton97(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PopupButton97"));
    // 35 by 25 matches sizeHint; with the default right width of 13 the left part is 22 pixels
    // wide.
    resize(35, 25);
    // The hot state comes from the enter and leave handlers setting m_mouseInside, not from hover
    // events.
    setAttribute(Qt::WA_Hover, false);
}

void TPopupButton97::SetRightWidth(int width)
{
    m_rightWidth = width;
    update();
}

void TPopupButton97::SetGlyph(const QPixmap& glyph)
{
    m_glyph = glyph;
    // A null pixmap has no top-left pixel to read, so it is kept without a mask.
    if (!m_glyph.isNull()) {
        const QImage image = m_glyph.toImage();
        const QColor transparent = image.pixelColor(0, 0);
        m_glyph.setMask(QBitmap::fromImage(image.createMaskFromColor(transparent.rgb(), Qt::MaskInColor)));
    }
    update();
}

void TPopupButton97::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    // The whole button is painted over with the Button colour first, so a part with no frame looks
    // flat.
    p.fillRect(rect(), pal.color(QPalette::Button));

    enum Frame { None, Raised, Sunken };
    Frame left = None, right = None;
    QPoint glyphShift(0, 0);
    // The order of these tests matters: each later branch relies on the earlier ones, e.g. the one
    // for a right press is reached only after a left press inside has been ruled out.
    if (!isEnabled()) {
        // no hot frame
    } else if (m_mouseInside && !m_pressed) {
        left = right = Raised;
    } else if (m_mouseInside && m_pressed && m_pressedLeft) {
        glyphShift = QPoint(1, 1);
        left = Sunken;
        right = Raised;
    } else if (m_mouseInside && m_pressed) {
        left = Raised;
        right = Sunken;
    } else if (m_pressed) {
        left = right = Raised;
    }

    const QRect lr = leftRect();
    if (!m_glyph.isNull()) {
        // Centred in the left part: for a 16×16 glyph in a 22×25 left part, at = (3, 4) by integer
        // division.
        const QPoint at((lr.width() - m_glyph.width()) / 2, (height() - m_glyph.height()) / 2);
        // A disabled glyph is drawn in the style's disabled look and never shifted.
        if (isEnabled())
            p.drawPixmap(at + glyphShift, m_glyph);
        else
            style()->drawItemPixmap(&p, QRect(at, m_glyph.size()), Qt::AlignCenter,
                                    style()->generatedIconPixmap(QIcon::Disabled, m_glyph, nullptr));
    }
    // A one-pixel frame: Raised draws light top and left edges with dark bottom and right, Sunken
    // swaps the colours.
    const auto frame = [&](const QRect& r, Frame kind) {
        if (kind == None)
            return;
        const QColor light = pal.color(QPalette::Light);
        const QColor dark = pal.color(QPalette::Dark);
        const QColor topLeft = kind == Raised ? light : dark;
        const QColor bottomRight = kind == Raised ? dark : light;
        p.setPen(topLeft);
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        p.setPen(bottomRight);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    };
    frame(lr, left);
    frame(rightRect(), right);

    // The down arrow, centred in the right part.
    const QRect rr = rightRect();
    const int cx = rr.left() + rr.width() / 2;
    const int cy = rr.top() + rr.height() / 2;
    QPolygon arrow;
    // For a 35×25 button with right width 13: cx = 28, cy = 12, so the triangle is (25,11),
    // (31,11), (28,14).
    arrow << QPoint(cx - 3, cy - 1) << QPoint(cx + 3, cy - 1) << QPoint(cx, cy + 2);
    p.setPen(Qt::NoPen);
    p.setBrush(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawPolygon(arrow);
}

void TPopupButton97::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // Enter and leave are ignored while disabled; changeEvent clears the flags when the button is
    // disabled.
    if (!isEnabled())
        return;
    m_mouseInside = true;
    update();
}

void TPopupButton97::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (!isEnabled())
        return;
    m_mouseInside = false;
    update();
}

void TPopupButton97::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    // While OnRightClick runs, presses are ignored so the button does not start a second click.
    if (!isEnabled() || m_inRightClick)
        return;
    m_pressed = true;
    m_mouseInside = true;
    // The part is fixed where the press starts: with width 35 and right width 13, x below 22 is
    // the left part.
    m_pressedLeft = event->position().x() < width() - m_rightWidth;
    update();
}

void TPopupButton97::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_inRightClick || !isEnabled())
        return;
    QWidget::mouseReleaseEvent(event);
    const bool wasPressed = m_pressed;
    m_pressed = false;
    // The position at release decides: releasing outside the button gives no click.
    m_mouseInside = rect().contains(event->position().toPoint());
    update();
    if (!wasPressed || !m_mouseInside)
        return;
    if (m_pressedLeft) {
        if (OnLeftClick)
            OnLeftClick();
        return;
    }
    if (!OnRightClick)
        return;
    // The destructor runs when OnRightClick returns or throws, so the flag is always cleared; the
    // hot state is recomputed from the cursor's current position, which may have moved while the
    // callback ran.
    struct Reset {
        TPopupButton97* b;
        ~Reset()
        {
            b->m_inRightClick = false;
            b->m_mouseInside = b->rect().contains(b->mapFromGlobal(QCursor::pos()));
            b->update();
        }
    } reset{this};
    m_inRightClick = true;
    OnRightClick();
}

void TPopupButton97::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Disabling clears the hot and pressed states, so the button is flat when it is enabled again.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        m_mouseInside = false;
        m_pressed = false;
    }
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange)
        update();
}

}  // namespace ovc
