// Conditions in the definition windows: the editor's set-up and read-back, and row texts.

#include "common/conditionedit.h"

#include "common/editrestrform.h"
#include "common/listview.h"
#include "common/localeformat.h"
#include "common/recordlists.h"
#include "common/uiservices.h"
#include "common/util.h"

#include <QDate>

namespace ovc {

namespace {

QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Sets the editor up for "r" (its dimension, attribute, type, name and values; the kind only
// when "withKind"), runs it and reads Kind, First and Second back into a copy of "r".
std::optional<TRestriction> run(QWidget* parent, Session& session, const QString& caption, const std::string& cubeId,
                                TRestriction r, bool withKind)
{
    TEditRestrForm dialog(parent);
    if (!caption.isEmpty())
        dialog.setWindowTitle(caption);
    dialog.SetConnect(&session);
    dialog.setDimType(TypeCode(r.DimType));
    dialog.setDimensionName(text(r.DimName));
    dialog.setFirstValue(r.First);
    dialog.setSecondValue(r.Second);
    if (withKind)
        dialog.setKind(TypeCode(r.Kind));
    dialog.setIds(cubeId, r.DimId, r.AttrId);
    dialog.ShowValueEditors();
    if (ui().execDialog(dialog) != QDialog::Accepted)
        return std::nullopt;
    r.Kind = std::to_string(dialog.kind());
    r.First = dialog.GetFirstValue();
    r.Second = dialog.GetSecondValue();
    return r;
}

} // namespace

QStringList ConditionRowTexts(const TRestriction& r)
{
    const int type = TypeCode(r.DimType);
    const QString kind = ConditionKindName(TypeCode(r.Kind));
    const QString second = kind.contains(QLatin1String("Second")) ? FormatDimensionValue(type, r.Second) : QString();
    return {text(r.DimName), FormatDimensionValue(type, r.First), kind, second};
}

void FitConditionColumns(DragListView* view)
{
    // The 28th of each month: two-digit days and months, and every month name a format may use.
    QStringList dates;
    for (int month = 1; month <= 12; ++month)
        dates << FormatDate(QDate(2000, month, 28));
    view->setColumnFitTexts(1, dates);
    view->setColumnFitTexts(2, ConditionKindNames());
    view->setColumnFitTexts(3, dates);
}

std::optional<TRestriction> AddConditionDialog(QWidget* parent, Session& session, const QString& caption,
                                               const std::string& cubeId, const TDimension& dim)
{
    TRestriction r;
    r.DimId = dim.Id;
    r.AttrId = dim.Attribute;
    r.DimName = dim.Name;
    r.DimType = dim.Type;
    return run(parent, session, caption, cubeId, std::move(r), false);
}

std::optional<TRestriction> EditConditionDialog(QWidget* parent, Session& session, const QString& caption,
                                                const std::string& cubeId, const TRestriction& condition)
{
    return run(parent, session, caption, cubeId, condition, true);
}

} // namespace ovc
