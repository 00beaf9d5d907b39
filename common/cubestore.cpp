// Cube metadata reads through the metadata routines OV5MD.

#include "common/cubestore.h"

#include "common/recordlists.h"
#include "common/session.h"
#include "common/util.h"

namespace ovc {

std::string CubeStore::CubeName(const std::string& cubeId)
{
    return m_session.Read("$$GetNameFactsMD^OV5MD(," + mString(cubeId) + ")");
}

TDimension CubeStore::LoadDimension(const std::string& dimId)
{
    TDimension d;
    d.Id = dimId;
    d.Name = m_session.Read("$$GetDimNameMD^OV5MD(," + mString(dimId) + ")");
    d.Type = m_session.Read("$lg($$GetDimAttrMD^OV5MD(," + mString(dimId) + ",1),2)");
    return d;
}

TDimension CubeStore::LoadAttribute(const std::string& dimId, const std::string& attr)
{
    TDimension d;
    d.Id = dimId;
    d.Attribute = attr;
    const std::string description = "$$GetDimAttrMD^OV5MD(," + mString(dimId) + "," + mString(attr) + ")";
    d.Name = m_session.Read("$li(" + description + ",1)");
    d.Type = m_session.Read("$li(" + description + ",2)");
    return d;
}

std::vector<std::string> CubeStore::MeasureNames(const std::string& cubeId)
{
    std::vector<std::string> names;
    for (const TMList& one : InnerLists(m_session.Read("$$GetMeasuresMD^OV5MD(," + mString(cubeId) + ")")))
        names.push_back(one.GetList(1));
    return names;
}

CubeMetadata CubeStore::LoadCubeMetadata(const std::string& cubeId, bool withMeasures)
{
    CubeMetadata meta;
    meta.CubeName = CubeName(cubeId);
    TMList dims;
    dims.SetAllList(m_session.Read("$$GetDimsMD^OV5MD(," + mString(cubeId) + ")"));
    for (int i = 1; i <= dims.GetLength(); ++i)
        meta.Dimensions.push_back(LoadDimension(dims.GetList(i)));
    if (withMeasures)
        meta.Measures = MeasureNames(cubeId);
    return meta;
}

std::vector<IdName> WalkStore(Session& session, const std::string& orderCall, const std::string& nameCall)
{
    std::vector<IdName> out;
    std::string id;
    for (;;) {
        id = session.Read(orderCall + "(," + mString(id) + ")");
        if (id.empty())
            break;
        out.emplace_back(id, session.Read(nameCall + "(," + mString(id) + ")"));
    }
    return out;
}

std::vector<IdName> CubeStore::Cubes()
{
    return WalkStore(m_session, "$$OrderFactsMD^OV5MD", "$$GetNameFactsMD^OV5MD");
}

bool CubeStore::CubeExists(const std::string& cubeId)
{
    if (cubeId.empty())
        return false;
    return m_session.Read("$$ExistFactsMD^OV5MD(," + mString(cubeId) + ")") == "1";
}

std::vector<TDimension> CubeStore::DimensionsFromList(const std::string& stored, bool withSubTotals)
{
    std::vector<TDimension> out;
    for (const TMList& inner : InnerLists(stored)) {
        TDimension d = LoadAttribute(inner.GetList(1), inner.GetList(2));
        if (withSubTotals)
            d.SubTotals = inner.GetList(3);
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<TRestriction> CubeStore::ConditionsFromList(const std::string& stored)
{
    std::vector<TRestriction> out;
    for (const TMList& inner : InnerLists(stored)) {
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

std::string CubeStore::CleanName(const std::string& typed)
{
    auto trim = [](const std::string& s) {
        size_t b = 0, e = s.size();
        // Blanks and control characters, as a typed name may carry a pasted tab or line break.
        while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
            ++b;
        while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
            --e;
        return s.substr(b, e - b);
    };
    std::string s = trim(typed);
    for (char& c : s)
        if (c == '"')
            c = ' ';
    return trim(s);
}

std::optional<CubeStore::NameRefusal> CubeStore::RefusedName(const std::string& name)
{
    if (name.size() > kMaxNameBytes)
        return NameRefusal::TooLong;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            return NameRefusal::ControlCharacter;
    return std::nullopt;
}

} // namespace ovc
