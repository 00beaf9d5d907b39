// Show Results: checks, server locals, the result window.

#include "table/runtable.h"

#include "common/recordlists.h"
#include "common/session.h"
#include "common/uiservices.h"
#include "table/tabform.h"

#include <memory>

namespace table {

std::vector<ResultColumn> ResultColumns(const std::vector<TSelection>& columns)
{
    std::vector<ResultColumn> out;
    out.reserve(columns.size());
    for (const TSelection& s : columns) {
        ResultColumn c;
        c.Name = s.Name();
        c.Dimension = s.IsDimension();
        c.Type = c.Dimension ? ovc::TypeCode(s.Dimension->Type) : 0;
        out.push_back(std::move(c));
    }
    return out;
}

void WriteRunLocals(TableStore& store, ovc::Session& session, const TableRunDefinition& def)
{
    session.Write("idtable", def.CubeId);
    store.WriteRestrictions("restrictions", def.Restrictions);
    store.WriteColumns("selection", def.Columns);
    store.WriteLimits("limit", def.Limits);
}

bool RunTable(QWidget* owner, const QString& title, ovc::Session& session, const TableRunDefinition& def)
{
    if (def.Columns.empty()) {
        ovc::infoBox(owner, title, QStringLiteral("Orvanta Table must contain at least one column.\nNow this table cannot be shown."));
        return false;
    }
    auto form = std::make_unique<TTabForm>(owner);
    TabForm = form.get();
    // TabForm is cleared on every way out, a failing request included.
    struct Clear {
        ~Clear() { TabForm = nullptr; }
    } clear;
    form->SetConnect(&session);
    form->SetColumns(ResultColumns(def.Columns));
    TableStore store(session);
    WriteRunLocals(store, session, def);
    form->setWindowTitle(ovc::captionText(QStringLiteral("Orvanta Table Result of ") +
                                          QString::fromUtf8(def.TableName.data(), qsizetype(def.TableName.size()))));
    ovc::ui().execDialog(*form);
    return true;
}

} // namespace table
