// TPopupButton97: a flat tool-bar split button. The left part shows a glyph and fires
// OnLeftClick; the right part (RightWidth pixels) shows a down arrow and fires OnRightClick,
// usually a pop-up menu of recent items. The part is decided where the press starts; a click
// fires only when the button is released over the button. GUI thread only.
//
// States (m_pressed, m_pressedLeft, m_mouseInside) and what paints:
//   outside, not pressed        flat: glyph only
//   inside, not pressed         both parts raised
//   inside, pressed left        glyph moved by (1,1), left sunken, right raised
//   inside, pressed right       left raised, right sunken
//   outside, pressed            both parts raised
#pragma once

#include <QPixmap>
#include <QWidget>

#include <functional>

namespace ovc {

class TPopupButton97 : public QWidget {
public:
    explicit TPopupButton97(QWidget* parent = nullptr);

    int RightWidth() const { return m_rightWidth; }
    void SetRightWidth(int width);
    const QPixmap& Glyph() const { return m_glyph; }
    // Copies the picture and makes its top-left pixel's colour transparent.
    void SetGlyph(const QPixmap& glyph);

    std::function<void()> OnLeftClick;
    std::function<void()> OnRightClick;

    bool mouseInside() const { return m_mouseInside; }
    bool pressed() const { return m_pressed; }
    bool pressedLeft() const { return m_pressedLeft; }
    bool inRightClick() const { return m_inRightClick; }
    QRect leftRect() const { return QRect(0, 0, width() - m_rightWidth, height()); }
    QRect rightRect() const { return QRect(width() - m_rightWidth, 0, m_rightWidth, height()); }
    QSize sizeHint() const override { return QSize(35, 25); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool m_mouseInside = false;
    bool m_pressed = false;
    bool m_pressedLeft = false;
    bool m_inRightClick = false;
    int m_rightWidth = 13;
    QPixmap m_glyph;
};

}  // namespace ovc
