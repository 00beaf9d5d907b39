// The condition editor (see editrestrform.h).
#include "common/editrestrform.h"

#include "common/calculatoredit.h"
#include "common/dateedit.h"
#include "common/dialogparts.h"
#include "common/localeformat.h"
#include "common/selvalueform.h"
#include "common/uiservices.h"
#include "common/util.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ovc {

namespace {

// Whether "text" is wholly a number as the server writes it ('.' decimal point, optional sign
// and exponent): such a text is kept as it is while its editor is untouched.
bool isNumberText(std::string_view text)
{
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        text.remove_prefix(1);
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// A "$h" text as the value picker gives it for a date: a day number, maybe with its seconds.
bool isHorologText(std::string_view text)
{
    const std::string_view day = text.substr(0, text.find(','));
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (day.empty() || !std::all_of(day.begin(), day.end(), digit))
        return false;
    const std::string_view seconds = day.size() < text.size() ? text.substr(day.size() + 1) : std::string_view();
    return std::all_of(seconds.begin(), seconds.end(), digit);
}

bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 32 || c.unicode() == 127; });
}

} // namespace

QDate firstHorologDate()
{
    return QDate(1840, 12, 31);
}

QDate lastConditionDate()
{
    return QDate(9999, 12, 31);
}

TEditRestrForm::TEditRestrForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("EditRestrForm"));
    setWindowTitle(QStringLiteral("Orvanta Query Condition"));
    m_dimension = new QLineEdit(this);
    m_dimension->setObjectName(QStringLiteral("edtDimensionName"));
    m_dimension->setReadOnly(true);
    setFaceColour(m_dimension);
    m_types = new QComboBox(this);
    m_types->setObjectName(QStringLiteral("cbTypes"));
    m_types->setMaxVisibleItems(12);
    for (int k = 0; k < kConditionKindCount; ++k)
        m_types->addItem(ConditionKindName(k));
    m_types->setCurrentIndex(0);

    m_first = makeEditor("First", "nbFirst");
    m_second = makeEditor("Second", "nbSecond");
    auto* btnFirst = makeButton(this, QStringLiteral("btnFirst"), QStringLiteral("..."));
    auto* btnSecond = makeButton(this, QStringLiteral("btnSecond"), QStringLiteral("..."));
    btnFirst->setFixedWidth(28);
    btnSecond->setFixedWidth(28);
    connect(btnFirst, &QPushButton::clicked, this, guarded([this] { btnFirstClick(); }));
    connect(btnSecond, &QPushButton::clicked, this, guarded([this] { btnSecondClick(); }));

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Dimension Name:"), this), 0, 0);
    grid->addWidget(m_dimension, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Condition Type:"), this), 1, 0);
    grid->addWidget(m_types, 1, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("First Value:"), this), 2, 0);
    grid->addWidget(m_first.book, 2, 1);
    grid->addWidget(btnFirst, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("Second Value:"), this), 3, 0);
    grid->addWidget(m_second.book, 3, 1);
    grid->addWidget(btnSecond, 3, 2);

    const OkCancelRow buttons = makeOkCancelRow(this, QStringLiteral("OK"), QStringLiteral("&Cancel"));
    // Tab in reading order: each value, then its "..." button (of each notebook only the page on
    // show takes the focus).
    QWidget::setTabOrder(m_dimension, m_types);
    QWidget* previous = m_types;
    for (const auto& [editor, button] : {std::pair{&m_first, btnFirst}, std::pair{&m_second, btnSecond}}) {
        for (QWidget* page : {static_cast<QWidget*>(editor->string), static_cast<QWidget*>(editor->number),
                              static_cast<QWidget*>(editor->date), static_cast<QWidget*>(editor->custom), static_cast<QWidget*>(button)}) {
            QWidget::setTabOrder(previous, page);
            previous = page;
        }
    }
    QWidget::setTabOrder(previous, buttons.ok);
    QWidget::setTabOrder(buttons.ok, buttons.cancel);
    auto* column = new QVBoxLayout;
    column->addLayout(grid);
    column->addStretch();
    column->addLayout(buttons.row);
    setPictureLayout(this, column);
    resize(440, 240);
    setDialogFrame(this, DialogFrame::Sizeable);
}

TEditRestrForm::Editor TEditRestrForm::makeEditor(const char* prefix, const char* bookName)
{
    Editor e;
    const QString p = QString::fromLatin1(prefix);
    e.book = new QStackedWidget(this);
    e.book->setObjectName(QString::fromLatin1(bookName));
    e.string = new QLineEdit(e.book);
    e.string->setObjectName(QStringLiteral("edt%1String").arg(p));
    e.number = new CalculatorEdit(e.book);
    e.number->setObjectName(QStringLiteral("edt%1Number").arg(p));
    // Plain text in the locale's short format with a four-digit year, read when OK is pressed:
    // whatever way the user types a date, it is that date or it is refused.
    e.date = new DateEdit(e.book);
    e.date->setObjectName(QStringLiteral("edt%1Date").arg(p));
    e.date->setDateRange(firstHorologDate(), lastConditionDate());
    e.custom = new QComboBox(e.book);
    e.custom->setObjectName(QStringLiteral("edt%1Custom").arg(p));
    // Page order: String, Number, Date, Custom.
    e.book->addWidget(e.string);
    e.book->addWidget(e.number);
    e.book->addWidget(e.date);
    e.book->addWidget(e.custom);
    return e;
}

void TEditRestrForm::setIds(const std::string& cubeId, const std::string& dimId, const std::string& attrId)
{
    m_cubeId = cubeId;
    m_dimId = dimId;
    m_attrId = attrId;
}

void TEditRestrForm::setDimensionName(const QString& name) { m_dimension->setText(name); }
QString TEditRestrForm::dimensionName() const { return m_dimension->text(); }
void TEditRestrForm::setKind(int kind) { m_types->setCurrentIndex(kind); }
int TEditRestrForm::kind() const { return m_types->currentIndex(); }

TEditRestrForm::Page TEditRestrForm::pageFor() const
{
    switch (m_dimType) {
    case 1: case 4: case 7: case 8:
        return NumberPage;
    case 2:
        return DatePage;
    case 3: case 5: case 6:
        return CustomPage;
    default:
        return StringPage;
    }
}

void TEditRestrForm::ShowValueEditors()
{
    loadEditor(m_first);
    loadEditor(m_second);
}

void TEditRestrForm::loadEditor(Editor& e)
{
    const Page page = pageFor();
    e.book->setCurrentIndex(page);
    switch (page) {
    case NumberPage:
        e.number->setDecimals(m_dimType == 1 ? 12 : m_dimType == 8 ? 2 : 0);
        e.number->setValue(strtodText(e.text));
        e.loadedNumber = e.number->text();
        break;
    case DatePage:
        e.loadedDate = TimeStampToDate(HorologToTimeStamp(e.text));
        e.date->setDate(e.loadedDate);
        break;
    case CustomPage: {
        const int count = m_dimType == 3 ? 7 : m_dimType == 5 ? 12 : 4;
        e.custom->clear();
        for (int i = 1; i <= count; ++i)
            e.custom->addItem(FormatDimensionValue(m_dimType, std::to_string(i)));
        const int index = atoiText(e.text) - 1;
        e.custom->setCurrentIndex(index >= 0 && index < count ? index : -1);
        e.loadedIndex = e.custom->currentIndex();
        break;
    }
    case StringPage:
        e.string->setText(QString::fromUtf8(e.text));
        e.loadedString = e.string->text();
        break;
    }
}

std::string TEditRestrForm::valueOf(const Editor& e) const
{
    // An editor the user did not change gives back the text it was loaded with when that text
    // is what it shows (a value picked from the server stays as the server holds it); otherwise
    // the value it shows, so that an untouched editor never stores less than it displays.
    switch (pageFor()) {
    case NumberPage: {
        if (e.number->text() == e.loadedNumber && isNumberText(e.text))
            return e.text;
        const double v = e.number->value();
        if (m_dimType == 4 || m_dimType == 7)
            return std::to_string((long long)std::trunc(v));
        return formatG(v, 12);
    }
    case DatePage: {
        // A text that is no date (OK refuses it) never stands for another date: the value stays.
        const std::optional<QDate> date = e.date->date();
        if (!date || (*date == e.loadedDate && !e.text.empty()))
            return e.text;
        return TimeStampToHorolog(DateToTimeStamp(*date));
    }
    case CustomPage:
        // An out-of-range day, month or quarter stays as stored; nothing selected is 0.
        if (e.custom->currentIndex() == e.loadedIndex && !e.text.empty())
            return e.text;
        return std::to_string(e.custom->currentIndex() + 1);
    case StringPage:
        if (e.string->text() == e.loadedString)
            return e.text;  // byte-exact, also for text that is not UTF-8
        return e.string->text().toStdString();
    }
    return e.text;
}

QString TEditRestrForm::refusal(const Editor& e, const QString& label) const
{
    switch (pageFor()) {
    case NumberPage:
        if (e.number->hasNumber())
            return {};
        return QStringLiteral("The %1 \"%2\" is not a number. Numbers are written like %3 here.")
            .arg(label, e.number->text(), FormatNumber(1234.56, 2));
    case DatePage:
        if (e.date->date())
            return {};
        // An untouched editor keeps the value it was loaded with, whatever that was.
        if (!e.text.empty() && e.date->text() == FormatDate(e.loadedDate))
            return {};
        return QStringLiteral("The %1 \"%2\" is not a date. Dates are written like %3 here, from %4 to %5.")
            .arg(label, e.date->text(), FormatDate(QDate(2025, 4, 15)), FormatDate(e.date->minimumDate()),
                 FormatDate(e.date->maximumDate()));
    case StringPage:
        if (!hasControlCharacter(e.string->text()))
            return {};
        return QStringLiteral("The %1 holds a tab, a line break or another control character, which no value in "
                              "the store can hold. Remove it and press OK again.")
            .arg(label);
    case CustomPage:
        return {};
    }
    return {};
}

void TEditRestrForm::accept()
{
    for (const auto& [editor, label] : {std::pair{&m_first, "First Value"}, std::pair{&m_second, "Second Value"}}) {
        const QString refused = refusal(*editor, QString::fromLatin1(label));
        if (refused.isEmpty())
            continue;
        warningBox(this, windowTitle(), refused);
        QWidget* edit = editor->book->currentWidget();
        edit->setFocus();
        if (auto* line = qobject_cast<QLineEdit*>(edit))
            line->selectAll();
        return;
    }
    QDialog::accept();
}

void TEditRestrForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Start in the first value, not in the read-only dimension name.
    m_first.book->currentWidget()->setFocus();
}

std::string TEditRestrForm::GetFirstValue() const { return valueOf(m_first); }
std::string TEditRestrForm::GetSecondValue() const { return valueOf(m_second); }

void TEditRestrForm::btnFirstClick() { pick(m_first); }
void TEditRestrForm::btnSecondClick() { pick(m_second); }

void TEditRestrForm::pick(Editor& target)
{
    TSelValueForm picker(this);
    picker.SetConnect(m_connect);
    picker.setDimensionName(m_dimension->text());
    picker.setDimType(m_dimType);
    picker.setIds(m_cubeId, m_dimId, m_attrId);
    picker.FetchValues();
    if (ui().execDialog(picker) != QDialog::Accepted)
        return;
    target.text = picker.GetValue();
    // A date is stored as a typed one is, its day and ",0" (the index may hold seconds or a bare
    // day number); the comparisons of the store read both as the day number.
    if (pageFor() == DatePage && isHorologText(target.text))
        target.text = target.text.substr(0, target.text.find(',')) + ",0";
    // The other editor keeps what the user typed in it, exactly.
    loadEditor(target);
}

}  // namespace ovc
