// Run Query: checks, server locals, the result window.

#include "query/runquery.h"

#include "common/session.h"
#include "common/uiservices.h"
#include "common/util.h"
#include "query/cubeform.h"

#include <algorithm>
#include <memory>

namespace query {

std::optional<QString> CheckRunnable(const QueryDefinition& def)
{
    if (def.Rows.empty() && def.Columns.empty())
        return QStringLiteral("Orvanta query must contain at least one left or top dimension.\nNow this query cannot be run.");
    if (def.Measures.empty())
        return QStringLiteral("Orvanta query must contain at least one selected measure.\nNow this query cannot be run.");
    return std::nullopt;
}

void DescribeAxes(Cube& cube, const QueryDefinition& def)
{
    cube.LeftSide = int(def.Rows.size());
    cube.LeftNames.clear();
    cube.LeftTypes.clear();
    for (const TDimension& d : def.Rows) {
        cube.LeftNames.push_back(d.Name);
        cube.LeftTypes.push_back(TypeCode(d.Type));
    }
    cube.TopSide = int(def.Columns.size());
    cube.TopNames.clear();
    cube.TopTypes.clear();
    for (const TDimension& d : def.Columns) {
        cube.TopNames.push_back(d.Name);
        cube.TopTypes.push_back(TypeCode(d.Type));
    }
    cube.MeasureCount = unsigned(def.Measures.size());
    cube.MeasureNames = MeasureCaptions(def.Measures);
}

strings MeasureCaptions(const std::vector<TMeasure>& measures)
{
    strings captions;
    captions.reserve(measures.size());
    for (const TMeasure& m : measures) {
        const bool shared = std::count_if(measures.begin(), measures.end(),
                                          [&](const TMeasure& other) { return other.Name == m.Name; }) > 1;
        captions.push_back(shared ? m.Name + " (" + ovc::MeasureOperationName(m.Operation).toStdString() + ")" : m.Name);
    }
    return captions;
}

ReportInfo ReportInfoOf(const QueryDefinition& def)
{
    ReportInfo info;
    info.queryName = def.QueryName;
    for (const TDimension& d : def.Rows)
        info.rows.push_back(d.Name);
    for (const TDimension& d : def.Columns)
        info.columns.push_back(d.Name);
    for (const TMeasure& m : def.Measures)
        info.measures.emplace_back(m.Name, ovc::MeasureOperationName(m.Operation).toStdString());
    return info;
}

void WriteRunLocals(ovc::Session& session, const QueryDefinition& def)
{
    session.Write("idtable", def.CubeId);
    session.Write("leftdims", DimensionsList(def.Rows));
    session.Write("rightdims", DimensionsList(def.Columns));
    session.Execute("s dims=$lb(leftdims,rightdims)");
    session.Write("sums", MeasuresList(def.Measures));
    session.Write("restrictions", RestrictionsList(def.Restrictions));
}

bool RunQuery(QWidget* owner, const QString& title, ovc::Session& session, const QueryDefinition& def)
{
    if (auto why = CheckRunnable(def)) {
        ovc::infoBox(owner, title, *why);
        return false;
    }
    auto form = std::make_unique<TCubeForm>(owner);
    CubeForm = form.get();
    // CubeForm is cleared on every way out, a failing request included.
    struct Clear {
        ~Clear() { CubeForm = nullptr; }
    } clear;
    form->SetConnect(&session);
    form->QueryName = QString::fromStdString(def.QueryName);
    form->SetReportInfo(ReportInfoOf(def));
    DescribeAxes(form->Crosstab().CubeData, def);
    WriteRunLocals(session, def);
    form->setWindowTitle(ovc::captionText(QStringLiteral("Orvanta Query Result of ") + form->QueryName));
    ovc::ui().execDialog(*form);
    return true;
}

} // namespace query
