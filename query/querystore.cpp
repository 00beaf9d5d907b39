// Query storage on the server through the store routines.

#include "query/querystore.h"

#include "common/session.h"
#include "common/util.h"
#include "connection/mlist.h"

namespace query {

using ovc::mString;

std::string QueryStore::CubeName(const std::string& cubeId)
{
    return m_session.Read("$$GetNameFactsMD^OV5MD(," + mString(cubeId) + ")");
}

TDimension QueryStore::LoadDimension(const std::string& dimId)
{
    TDimension d;
    d.Id = dimId;
    d.Name = m_session.Read("$$GetDimNameMD^OV5MD(," + mString(dimId) + ")");
    d.Type = m_session.Read("$lg($$GetDimAttrMD^OV5MD(," + mString(dimId) + ",1),2)");
    return d;
}

CubeMetadata QueryStore::LoadCubeMetadata(const std::string& cubeId)
{
    CubeMetadata meta;
    meta.CubeName = CubeName(cubeId);
    TMList dims;
    dims.SetAllList(m_session.Read("$$GetDimsMD^OV5MD(," + mString(cubeId) + ")"));
    for (int i = 1; i <= dims.GetLength(); ++i)
        meta.Dimensions.push_back(LoadDimension(dims.GetList(i)));
    TMList measures;
    measures.SetAllList(m_session.Read("$$GetMeasuresMD^OV5MD(," + mString(cubeId) + ")"));
    for (int i = 1; i <= measures.GetLength(); ++i) {
        TMList one;
        one.SetAllList(measures.GetList(i));
        meta.Measures.push_back(one.GetList(1));
    }
    return meta;
}

std::vector<IdName> QueryStore::walk(const char* orderFn, const char* nameFn)
{
    std::vector<IdName> out;
    std::string id;
    for (;;) {
        id = m_session.Read(std::string(orderFn) + "(," + mString(id) + ")");
        if (id.empty())
            break;
        out.emplace_back(id, m_session.Read(std::string(nameFn) + "(," + mString(id) + ")"));
    }
    return out;
}

std::vector<IdName> QueryStore::Cubes()
{
    return walk("$$OrderFactsMD^OV5MD", "$$GetNameFactsMD^OV5MD");
}

std::vector<IdName> QueryStore::Queries()
{
    return walk("$$OrderSQ^OV5SQ", "$$GetNameSQ^OV5SQ");
}

std::string QueryStore::QueryIdByName(const std::string& name)
{
    return m_session.Read("$$GetQueryId^OV5SQ(" + mString(name) + ")");
}

std::string QueryStore::QueryName(const std::string& queryId)
{
    return m_session.Read("$$GetNameSQ^OV5SQ(," + mString(queryId) + ")");
}

std::string QueryStore::ExistingCubeOf(const std::string& queryId)
{
    const std::string cube = m_session.Read("$$GetTableSQ^OV5SQ(," + mString(queryId) + ")");
    if (cube.empty())
        return {};
    if (m_session.Read("$$ExistFactsMD^OV5MD(," + mString(cube) + ")") != "1")
        return {};
    return cube;
}

std::string QueryStore::CreateQuery(const std::string& name, const std::string& cubeId)
{
    const std::string id = m_session.Read("$$CreateNewSQ^OV5SQ(," + mString(name) + ")");
    m_session.Execute("d SetTableSQ^OV5SQ(," + mString(id) + "," + mString(cubeId) + ")");
    return id;
}

void QueryStore::DeleteQuery(const std::string& queryId)
{
    m_session.Execute("d KillSQ^OV5SQ(\"WH\"," + mString(queryId) + ")");
}

void QueryStore::SaveLeftDimensions(const std::string& queryId, const std::vector<TDimension>& dims)
{
    m_session.Write("dims", DimensionsList(dims));
    m_session.Execute("d SetLeftDimsSQ^OV5SQ(," + mString(queryId) + ",dims)");
}

void QueryStore::SaveTopDimensions(const std::string& queryId, const std::vector<TDimension>& dims)
{
    m_session.Write("dims", DimensionsList(dims));
    m_session.Execute("d SetTopDimsSQ^OV5SQ(," + mString(queryId) + ",dims)");
}

void QueryStore::SaveMeasures(const std::string& queryId, const std::vector<TMeasure>& measures)
{
    m_session.Write("views", MeasuresList(measures));
    m_session.Execute("d SetViewsSQ^OV5SQ(," + mString(queryId) + ",views)");
}

void QueryStore::WriteRestrictionList(const std::string& name, const std::vector<TRestriction>& restrictions)
{
    m_session.Write(name, RestrictionsList(restrictions));
}

void QueryStore::SaveRestrictions(const std::string& queryId, const std::vector<TRestriction>& restrictions)
{
    WriteRestrictionList("restrictions", restrictions);
    m_session.Execute("d SetRestrictionsSQ^OV5SQ(," + mString(queryId) + ",restrictions)");
}

std::vector<TDimension> QueryStore::loadDims(const char* getter, const std::string& queryId)
{
    std::vector<TDimension> out;
    TMList list;
    list.SetAllList(m_session.Read(std::string(getter) + "(," + mString(queryId) + ")"));
    for (int k = 1; k <= list.GetLength(); ++k) {
        TMList inner;
        inner.SetAllList(list.GetList(k));
        TDimension d;
        d.Id = inner.GetList(1);
        d.Attribute = inner.GetList(2);
        d.SubTotals = inner.GetList(3);
        const std::string attr = "$$GetDimAttrMD^OV5MD(," + mString(d.Id) + "," + mString(d.Attribute) + ")";
        d.Name = m_session.Read("$li(" + attr + ",1)");
        d.Type = m_session.Read("$li(" + attr + ",2)");
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<TDimension> QueryStore::LoadLeftDimensions(const std::string& queryId)
{
    return loadDims("$$GetLeftDimsSQ^OV5SQ", queryId);
}

std::vector<TDimension> QueryStore::LoadTopDimensions(const std::string& queryId)
{
    return loadDims("$$GetTopDimsSQ^OV5SQ", queryId);
}

std::vector<TMeasure> QueryStore::LoadMeasures(const std::string& queryId, const std::string& cubeId)
{
    TMList descriptions;
    descriptions.SetAllList(m_session.Read("$$GetMeasuresMD^OV5MD(," + mString(cubeId) + ")"));
    TMList stored;
    stored.SetAllList(m_session.Read("$$GetViewsSQ^OV5SQ(," + mString(queryId) + ")"));
    std::vector<TMeasure> out;
    for (int k = 1; k <= stored.GetLength(); ++k) {
        TMList inner;
        inner.SetAllList(stored.GetList(k));
        TMeasure m;
        m.Id = inner.GetList(1);
        m.Operation = inner.GetList(2);
        const int pos = TypeCode(m.Id);
        if (pos >= 1 && pos <= descriptions.GetLength()) {
            TMList one;
            one.SetAllList(descriptions.GetList(pos));
            m.Name = one.GetList(1);
        }
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<TRestriction> QueryStore::LoadRestrictions(const std::string& queryId)
{
    TMList list;
    list.SetAllList(m_session.Read("$$GetRestrictionsSQ^OV5SQ(," + mString(queryId) + ")"));
    std::vector<TRestriction> out;
    for (int k = 1; k <= list.GetLength(); ++k) {
        TMList inner;
        inner.SetAllList(list.GetList(k));
        TRestriction r;
        r.DimId = inner.GetList(1);
        r.AttrId = inner.GetList(2);
        r.Kind = inner.GetList(3);
        r.First = inner.GetList(4);
        r.Second = inner.GetList(5);
        r.DimName = m_session.Read("$$GetDimNameMD^OV5MD(," + mString(r.DimId) + ")");
        r.DimType = m_session.Read("$lg($$GetDimAttrMD^OV5MD(," + mString(r.DimId) + "," + mString(r.AttrId) + "),2)");
        out.push_back(std::move(r));
    }
    return out;
}

std::string QueryStore::CleanName(const std::string& typed)
{
    auto trim = [](std::string s) {
        const char* ws = " \t\r\n\f\v";
        size_t b = s.find_first_not_of(ws);
        if (b == std::string::npos)
            return std::string();
        size_t e = s.find_last_not_of(ws);
        return s.substr(b, e - b + 1);
    };
    std::string s = trim(typed);
    for (char& c : s)
        if (c == '"')
            c = ' ';
    return trim(s);
}

} // namespace query
