// Conditions in the definition windows: the condition editor set up from an available
// dimension (a new condition) or from a stored condition, read back into a condition record,
// and the texts of a condition row (name, first value, kind, second value). GUI thread only.
#pragma once

#include "common/queryrecords.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

class QWidget;

namespace ovc {

class Session;

// The texts of a condition row: DimName, First shown by DimType, the kind's name, and Second
// shown by DimType for the kinds that use a second value (blank for the others, which may
// carry whatever second value they were stored with).
QStringList ConditionRowTexts(const TRestriction& condition);

class DragListView;
// Sizes the columns of a conditions list (Name, First, Type, Second) so that what they show is
// never cut: First and Second hold a whole date in the user's short format, Type the longest
// kind, each in the list's font (again when the font changes).
void FitConditionColumns(DragListView* view);

// Runs the condition editor for a new condition on the available dimension "dim" of cube
// "cubeId" (empty values, the editor's first kind) and answers the condition on OK: DimId,
// AttrId, DimName and DimType from "dim", Kind, First and Second from the editor. Nothing on
// Cancel. "caption" replaces the editor's own when not empty.
std::optional<TRestriction> AddConditionDialog(QWidget* parent, Session& session, const QString& caption,
                                               const std::string& cubeId, const TDimension& dim);
// Runs the editor on "condition" and answers it with Kind, First and Second as edited on OK;
// nothing on Cancel. Its dimension and attribute cannot change.
std::optional<TRestriction> EditConditionDialog(QWidget* parent, Session& session, const QString& caption,
                                                const std::string& cubeId, const TRestriction& condition);

} // namespace ovc
