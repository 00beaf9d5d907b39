// ovmeta's requests on the store's metadata.
#include "meta/metastore.h"

#include "common/hourglass.h"
#include "common/recordlists.h"
#include "common/session.h"
#include "common/util.h"
#include "connection/mlist.h"

namespace meta {

using ovc::mString;

std::vector<TDimension> MetaStore::StoreDimensions()
{
    std::vector<TDimension> dims;
    std::string id;
    for (;;) {
        id = m_session.Read("$$OrderDimsMD^OV5MD(," + mString(id) + ")");
        if (id.empty())
            return dims;
        dims.push_back(LoadDimensionInfo(id));
    }
}

void MetaStore::SaveCubeDimensions(const std::string& cubeId, const std::vector<TDimension>& dims)
{
    ovc::HourGlassCursor busy;
    TMList ids;
    for (size_t i = 0; i < dims.size(); ++i)
        ids.SetList(int(i) + 1, dims[i].Id);
    m_session.Write("dims", ids.List);
    m_session.Execute("d SetDimsMD^OV5MD(," + mString(cubeId) + ",dims)");
    // Element i: $LB(id of row i, 1).
    const std::string meta = ovc::OuterList(dims, [](TMList& pair, const TDimension& d) {
        pair.SetList(1, d.Id);
        pair.SetIli(2, 1);
    });
    m_session.Write("^R9(\"WH\",\"MD\",\"F\"," + mString(cubeId) + ",\"meta dims\")", meta);
}

void MetaStore::SaveCubeMeasures(const std::string& cubeId, const std::vector<std::string>& measures)
{
    ovc::HourGlassCursor busy;
    // One transaction for the whole list: the store never holds half a list, and the server
    // commits once instead of once per request.
    m_session.Execute("ts");
    try {
        m_session.Execute("k ^R9(\"WH\",\"MD\",\"F\"," + mString(cubeId) + ",\"meas\")");
        m_session.Execute("s additive=$lb(\"FULL\",\"\",$LB(0,1,2,3,4))");
        TMList numbers;
        for (size_t i = 0; i < measures.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            m_session.Execute("k ^R9(\"WH\",\"MD\",\"meas\",\"" + n + "\"," + mString(cubeId) + ")");
            m_session.Execute("d SetMeasureMD^OV5MD(," + mString(cubeId) + "," + n + ",$lb(" + mString(measures[i]) +
                              ",1,additive))");
            numbers.SetIli(int(i) + 1, int(i) + 1);
        }
        // The copies of the measures after the last one, left from a longer list, go too: the
        // store then holds exactly the list.
        const std::string cube = mString(cubeId);
        m_session.Execute("s measn=" + std::to_string(measures.size()) +
                          " f  s measn=$o(^R9(\"WH\",\"MD\",\"meas\",measn)) q:measn=\"\"  k ^R9(\"WH\",\"MD\",\"meas\",measn," +
                          cube + ")");
        m_session.Execute("k measn");
        m_session.Write("^R9(\"WH\",\"MD\",\"F\"," + mString(cubeId) + ",\"meta meas\")", numbers.List);
        m_session.Execute("tc");
    } catch (...) {
        try {
            m_session.Execute("tro");
        } catch (...) {
            // The session is gone with its transaction; the first error is the one to report.
        }
        throw;
    }
}

std::string MetaStore::CreateDimension(const std::string& name, const std::string& type)
{
    const std::string id = m_session.Read("$$CreateNewDimMD^OV5MD(," + mString(name) + ")");
    m_session.Execute("d SetDimAttrsMD^OV5MD(," + mString(id) + ",$lb($lb(" + mString(name) + "," + mString(type) + ")))");
    return id;
}

std::string MetaStore::CreateCube(const std::string& name)
{
    return m_session.Read("$$CreateFactsMD^OV5MD(," + mString(name) + ")");
}

bool MetaStore::CubeNameExists(const std::string& name)
{
    return ovc::atoiText(m_session.Read("$$ExistFNameMD^OV5MD(," + mString(name) + ")")) != 0;
}

std::string MetaStore::KillFactsData(const std::string& cubeId)
{
    return m_session.Read("$$KillFactsData^OV51(," + mString(cubeId) + ")");
}

std::string MetaStore::KillFactsMD(const std::string& cubeId)
{
    return m_session.Read("$$KillFactsMD^OV5MD(," + mString(cubeId) + ")");
}

}  // namespace meta
