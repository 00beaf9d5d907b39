// A table definition's stored lists through the table routines of OV5TAB.

#include "table/tablestore.h"

#include "common/recordlists.h"
#include "common/session.h"
#include "connection/mlist.h"

namespace table {

namespace {
const std::string kGetCols = "$$GetColsTAB^OV5TAB";
const std::string kSetCols = "SetColsTAB^OV5TAB";
const std::string kGetRestrictions = "$$GetRestrictionsTAB^OV5TAB";
const std::string kSetRestrictions = "SetRestrictionsTAB^OV5TAB";
const std::string kGetLimits = "$$GetLimitsTAB^OV5TAB";
const std::string kSetLimits = "SetLimitsTAB^OV5TAB";
} // namespace

TSelection TSelection::OfDimension(TDimension d)
{
    TSelection s;
    s.Dimension = std::move(d);
    return s;
}

TSelection TSelection::OfMeasure(TMeasure m)
{
    TSelection s;
    s.Measure = std::move(m);
    return s;
}

const std::string& TSelection::Name() const
{
    static const std::string none;
    if (Dimension)
        return Dimension->Name;
    return Measure ? Measure->Name : none;
}

std::string ColumnsList(const std::vector<TSelection>& columns)
{
    return ovc::OuterList(columns, [](TMList& l, const TSelection& s) {
        if (s.Dimension) {
            l.SetList(1, s.Dimension->Id);
            l.SetList(2, s.Dimension->Attribute);
        } else if (s.Measure) {
            l.SetList(1, s.Measure->Id);
        }
    });
}

std::string ConditionsList(const std::vector<TRestriction>& conditions)
{
    return ovc::RestrictionsList(conditions);
}

std::string LimitsList(const TableLimits& limits)
{
    TMList l;
    l.SetList(1, limits.On ? "1" : "0");
    l.SetList(2, std::to_string(limits.Value));
    return l.List;
}

TableStore::TableStore(ovc::Session& session)
    : m_session(session), m_store(session, ovc::tableStoreRoutines()), m_cubes(session)
{
}

void TableStore::WriteColumns(const std::string& local, const std::vector<TSelection>& columns)
{
    m_session.Write(local, ColumnsList(columns));
}

void TableStore::WriteRestrictions(const std::string& local, const std::vector<TRestriction>& conditions)
{
    m_session.Write(local, ConditionsList(conditions));
}

void TableStore::WriteLimits(const std::string& local, const TableLimits& limits)
{
    m_session.Write(local, LimitsList(limits));
}

void TableStore::SaveColumns(const std::string& id, const std::vector<TSelection>& columns)
{
    m_store.SavePart({kGetCols, kSetCols, "cols"}, id, ColumnsList(columns));
}

void TableStore::SaveRestrictions(const std::string& id, const std::vector<TRestriction>& conditions)
{
    m_store.SavePart({kGetRestrictions, kSetRestrictions, "restrictions"}, id, ConditionsList(conditions));
}

void TableStore::SaveLimits(const std::string& id, const TableLimits& limits)
{
    m_store.SavePart({kGetLimits, kSetLimits, "tmp"}, id, LimitsList(limits));
}

std::vector<TSelection> TableStore::LoadColumns(const std::string& id, const std::string& cubeId)
{
    const std::vector<TMList> stored = ovc::InnerLists(m_store.ReadPart(kGetCols, id));
    const std::vector<std::string> measures = m_cubes.MeasureNames(cubeId);
    std::vector<TSelection> out;
    out.reserve(stored.size());
    for (const TMList& e : stored) {
        if (e.GetIli(2) != 0) {
            // Name and type of attribute 1, whatever attribute the stored column names.
            out.push_back(TSelection::OfDimension(m_cubes.LoadDimension(e.GetList(1))));
        } else {
            TMeasure m;
            m.Id = e.GetList(1);
            const int position = e.GetIli(1);
            if (position >= 1 && std::size_t(position) <= measures.size())
                m.Name = measures[std::size_t(position) - 1];
            out.push_back(TSelection::OfMeasure(std::move(m)));
        }
    }
    return out;
}

std::vector<TRestriction> TableStore::LoadRestrictions(const std::string& id)
{
    return m_cubes.ConditionsFromList(m_store.ReadPart(kGetRestrictions, id));
}

TableLimits TableStore::LoadLimits(const std::string& id)
{
    TMList l;
    l.SetAllList(m_store.ReadPart(kGetLimits, id));
    return {l.GetIli(1) != 0, l.GetIli(2)};
}

TableParts TableStore::LoadParts(const std::string& id, const std::string& cubeId)
{
    TableParts parts;
    parts.Conditions = LoadRestrictions(id);
    parts.Columns = LoadColumns(id, cubeId);
    parts.Limits = LoadLimits(id);
    return parts;
}

} // namespace table
