// The date editor of the condition editor (see dateedit.h).

#include "common/dateedit.h"

#include "common/localeformat.h"

#include <QAction>
#include <QCalendarWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QStyle>

namespace ovc {

DateEdit::DateEdit(QWidget* parent)
    : QLineEdit(parent), m_minimum(QDate(100, 1, 1)), m_maximum(QDate(9999, 12, 31))
{
    QAction* open = addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
    open->setObjectName(QStringLiteral("acCalendar"));
    open->setToolTip(QStringLiteral("Calendar (Alt+Down)"));
    connect(open, &QAction::triggered, this, [this] { showCalendar(); });
}

void DateEdit::setDateRange(const QDate& minimum, const QDate& maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    if (m_calendar)
        m_calendar->setDateRange(m_minimum, m_maximum);
}

void DateEdit::setDate(const QDate& date)
{
    setText(FormatDate(date));
    setCursorPosition(0);
}

std::optional<QDate> DateEdit::date() const
{
    const std::optional<QDate> typed = ParseDate(text());
    if (!typed || *typed < m_minimum || *typed > m_maximum)
        return std::nullopt;
    return typed;
}

void DateEdit::showCalendar()
{
    if (!m_calendar) {
        m_calendar = new QCalendarWidget(this);
        m_calendar->setObjectName(QStringLiteral("calendar"));
        m_calendar->setWindowFlags(Qt::Popup);
        m_calendar->setDateRange(m_minimum, m_maximum);
        m_calendar->setLocale(locale());
        // A click on a day, or Return on it, takes it; Esc closes the pop-up without a change.
        const auto take = [this](QDate picked) {
            setDate(picked);
            m_calendar->close();
            setFocus(Qt::PopupFocusReason);
        };
        connect(m_calendar, &QCalendarWidget::activated, this, take);
        connect(m_calendar, &QCalendarWidget::clicked, this, take);
    }
    const std::optional<QDate> shown = date();
    m_calendar->setSelectedDate(shown ? *shown : QDate::currentDate());
    m_calendar->adjustSize();
    m_calendar->move(mapToGlobal(QPoint(0, height())));
    m_calendar->show();
    m_calendar->setFocus(Qt::PopupFocusReason);
}

void DateEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F4 || (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier))) {
        showCalendar();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void DateEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Not while the calendar takes the focus for a moment: its pick writes the text itself.
    if (event->reason() == Qt::PopupFocusReason)
        return;
    if (const std::optional<QDate> typed = date(); typed && text() != FormatDate(*typed))
        setDate(*typed);
}

} // namespace ovc
