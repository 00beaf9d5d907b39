// Query storage on the server: reading a cube's dimensions and measures, creating, finding,
// loading, saving and deleting stored queries through the store routines OV5SQ and OV5MD.
// QWidget-free; every request goes through an ovc::Session, and every id or name put into
// an M expression is written as an M string literal with its quotes doubled.
#pragma once

#include "query/querymodel.h"

#include <string>
#include <utility>
#include <vector>

namespace ovc {
class Session;
}

namespace query {

struct CubeMetadata {
    std::string CubeName;
    std::vector<TDimension> Dimensions; // in the server's order
    std::vector<std::string> Measures;  // names; a measure's id is its 1-based position
};

// An id with the name shown for it.
using IdName = std::pair<std::string, std::string>;

class QueryStore {
public:
    explicit QueryStore(ovc::Session& session) : m_session(session) {}

    // {====== Cube metadata
    std::string CubeName(const std::string& cubeId);
    CubeMetadata LoadCubeMetadata(const std::string& cubeId);
    TDimension LoadDimension(const std::string& dimId);
    // Cubes and queries of the store, in store order.
    std::vector<IdName> Cubes();
    std::vector<IdName> Queries();
    // }======

    // {====== Stored queries
    // Id of the query of that name, "" when there is none.
    std::string QueryIdByName(const std::string& name);
    std::string QueryName(const std::string& queryId);
    // Cube id of a query, "" when the query has none or its cube no longer exists.
    std::string ExistingCubeOf(const std::string& queryId);
    // Creates an empty query bound to "cubeId"; returns its id.
    std::string CreateQuery(const std::string& name, const std::string& cubeId);
    void DeleteQuery(const std::string& queryId);
    // }======

    // {====== The four lists of a query
    void SaveLeftDimensions(const std::string& queryId, const std::vector<TDimension>& dims);
    void SaveTopDimensions(const std::string& queryId, const std::vector<TDimension>& dims);
    void SaveMeasures(const std::string& queryId, const std::vector<TMeasure>& measures);
    void SaveRestrictions(const std::string& queryId, const std::vector<TRestriction>& restrictions);
    // Sets the server local "name" to the conditions list.
    void WriteRestrictionList(const std::string& name, const std::vector<TRestriction>& restrictions);
    std::vector<TDimension> LoadLeftDimensions(const std::string& queryId);
    std::vector<TDimension> LoadTopDimensions(const std::string& queryId);
    std::vector<TMeasure> LoadMeasures(const std::string& queryId, const std::string& cubeId);
    std::vector<TRestriction> LoadRestrictions(const std::string& queryId);
    // }======

    // A typed query name made safe: trimmed, each double quote a blank, trimmed again.
    static std::string CleanName(const std::string& typed);

private:
    std::vector<IdName> walk(const char* orderFn, const char* nameFn);
    std::vector<TDimension> loadDims(const char* getter, const std::string& queryId);

    ovc::Session& m_session;
};

} // namespace query
