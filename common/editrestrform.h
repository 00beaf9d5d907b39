// "Orvanta Query Condition" (TEditRestrForm): edits one condition, its kind and its first and
// second value, with a value editor that suits the attribute's type and a "..." button beside
// each value that opens the value picker. The value texts it gives back are those a condition
// record stores. GUI thread only.
//
// Value texts by type: 0, 9 and others the text as typed; 1 and 8 "%.12G"; 2 "$h" day and ",0";
// 3, 5, 6 the picked index + 1; 4 and 7 the integer. An editor the user did not change gives
// back exactly the text it was loaded with (a value picked from the server stays as the
// server holds it, a date as its day and ",0"; an out-of-range day, month or quarter stays as
// stored).
#pragma once

#include "common/session.h"

#include <QDate>
#include <QDialog>

#include <string>

class QComboBox;
class QLineEdit;
class QStackedWidget;

namespace ovc {

class CalculatorEdit;
class DateEdit;

// The dates a date condition can hold: day 0 of "$h" (31 December 1840) to the last day with a
// four-digit year.
QDate firstHorologDate();
QDate lastConditionDate();

class TEditRestrForm : public QDialog {
public:
    explicit TEditRestrForm(QWidget* parent = nullptr);

    // Set before ShowValueEditors.
    void SetConnect(Session* connect) { m_connect = connect; }
    void setDimType(int type) { m_dimType = type; }
    int dimType() const { return m_dimType; }
    void setFirstValue(const std::string& v) { m_first.text = v; }
    void setSecondValue(const std::string& v) { m_second.text = v; }
    const std::string& firstValue() const { return m_first.text; }
    const std::string& secondValue() const { return m_second.text; }
    void setIds(const std::string& cubeId, const std::string& dimId, const std::string& attrId);
    void setDimensionName(const QString& name);
    QString dimensionName() const;
    void setKind(int kind);
    int kind() const;

    // Shows the editor pages for the type and loads both editors from the value texts.
    void ShowValueEditors();
    // The value text of each editor.
    std::string GetFirstValue() const;
    std::string GetSecondValue() const;

    // The "..." buttons: pick a value from the server for the first or second value.
    void btnFirstClick();
    void btnSecondClick();

    // OK: refused with a warning while a number editor holds a text that is not a number in the
    // user's locale, a date editor a text that is not a date there (or one before 31 December
    // 1840), or a text editor a tab, line break or other control character, which no stored
    // value holds. The text stays for the user to correct.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum Page { StringPage, NumberPage, DatePage, CustomPage };
    struct Editor {
        std::string text;  // the value text (FirstValue / SecondValue)
        QStackedWidget* book = nullptr;
        QLineEdit* string = nullptr;
        CalculatorEdit* number = nullptr;
        DateEdit* date = nullptr;
        QComboBox* custom = nullptr;
        // What the editor showed right after loading, to tell a change by the user.
        QString loadedString;
        QString loadedNumber;
        QDate loadedDate;
        int loadedIndex = -1;
    };
    Editor makeEditor(const char* prefix, const char* bookName);
    void loadEditor(Editor& e);
    std::string valueOf(const Editor& e) const;
    // Picks a value from the server into "target"; the other editor keeps what it holds.
    void pick(Editor& target);
    // The warning that refuses OK for editor "e" called "label", or nothing when its text is fine.
    QString refusal(const Editor& e, const QString& label) const;
    Page pageFor() const;

    Session* m_connect = nullptr;
    int m_dimType = 0;
    std::string m_cubeId, m_dimId, m_attrId;
    QLineEdit* m_dimension;
    QComboBox* m_types;
    Editor m_first;
    Editor m_second;
};

}  // namespace ovc
