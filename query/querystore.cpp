// The four lists of a stored query through the store routines OV5SQ.

#include "query/querystore.h"

#include "common/session.h"

namespace query {

QueryStore::QueryStore(ovc::Session& session)
    : m_session(session), m_queries(session, ovc::queryStoreRoutines()), m_cubes(session)
{
}

void QueryStore::SaveLeftDimensions(const std::string& queryId, const std::vector<TDimension>& dims)
{
    m_queries.SavePart({"$$GetLeftDimsSQ^OV5SQ", "SetLeftDimsSQ^OV5SQ", "dims"}, queryId, DimensionsList(dims));
}

void QueryStore::SaveTopDimensions(const std::string& queryId, const std::vector<TDimension>& dims)
{
    m_queries.SavePart({"$$GetTopDimsSQ^OV5SQ", "SetTopDimsSQ^OV5SQ", "dims"}, queryId, DimensionsList(dims));
}

void QueryStore::SaveMeasures(const std::string& queryId, const std::vector<TMeasure>& measures)
{
    m_queries.SavePart({"$$GetViewsSQ^OV5SQ", "SetViewsSQ^OV5SQ", "views"}, queryId, MeasuresList(measures));
}

void QueryStore::WriteRestrictionList(const std::string& name, const std::vector<TRestriction>& restrictions)
{
    m_session.Write(name, RestrictionsList(restrictions));
}

void QueryStore::SaveRestrictions(const std::string& queryId, const std::vector<TRestriction>& restrictions)
{
    m_queries.SavePart({"$$GetRestrictionsSQ^OV5SQ", "SetRestrictionsSQ^OV5SQ", "restrictions"}, queryId, RestrictionsList(restrictions));
}

std::vector<TDimension> QueryStore::LoadLeftDimensions(const std::string& queryId)
{
    return m_cubes.DimensionsFromList(m_queries.ReadPart("$$GetLeftDimsSQ^OV5SQ", queryId), true);
}

std::vector<TDimension> QueryStore::LoadTopDimensions(const std::string& queryId)
{
    return m_cubes.DimensionsFromList(m_queries.ReadPart("$$GetTopDimsSQ^OV5SQ", queryId), true);
}

std::vector<TMeasure> QueryStore::LoadMeasures(const std::string& queryId, const std::string& cubeId)
{
    const std::vector<std::string> names = m_cubes.MeasureNames(cubeId);
    std::vector<TMeasure> out;
    for (const TMList& inner : ovc::InnerLists(m_queries.ReadPart("$$GetViewsSQ^OV5SQ", queryId))) {
        TMeasure m;
        m.Id = inner.GetList(1);
        m.Operation = inner.GetList(2);
        const int pos = TypeCode(m.Id);
        if (pos >= 1 && size_t(pos) <= names.size())
            m.Name = names[size_t(pos) - 1];
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<TRestriction> QueryStore::LoadRestrictions(const std::string& queryId)
{
    return m_cubes.ConditionsFromList(m_queries.ReadPart("$$GetRestrictionsSQ^OV5SQ", queryId));
}

} // namespace query
