// The date editor of the condition editor: a line edit that shows a date as the user's locale
// writes it (four-digit year) and reads back what the user typed, pasted or picked from its
// calendar. The text is plain text: the user may retype it whole, change one part of it, paste
// it or type its digits alone, and Tab always leaves the field. A text that is not a date in
// the editor's range is kept as typed, never read as another date: the dialog asks the user to
// correct it (see date()). GUI thread only.
#pragma once

#include <QDate>
#include <QLineEdit>

#include <optional>

class QCalendarWidget;

namespace ovc {

class DateEdit : public QLineEdit {
public:
    explicit DateEdit(QWidget* parent = nullptr);

    // The dates the editor accepts; a typed date outside them is no date.
    void setDateRange(const QDate& minimum, const QDate& maximum);
    QDate minimumDate() const { return m_minimum; }
    QDate maximumDate() const { return m_maximum; }
    // Shows "date" in the locale's short format (also a date outside the range, as loaded).
    void setDate(const QDate& date);
    // The text read as a date of the user's locale (ParseDate), when it is one within the range.
    std::optional<QDate> date() const;

    // Opens the calendar under the editor, on the date shown (today when the text is no date);
    // a day picked there (click, or Return) replaces the text. Alt+Down and F4 open it too.
    void showCalendar();
    QCalendarWidget* calendar() const { return m_calendar; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Leaving the field writes a date the user typed in the locale's form ("1.4.2025" becomes
    // "01.04.2025"); a text that is no date stays as it is.
    void focusOutEvent(QFocusEvent* event) override;

private:
    QDate m_minimum;
    QDate m_maximum;
    QCalendarWidget* m_calendar = nullptr; // the pop-up, made on first use
};

} // namespace ovc
