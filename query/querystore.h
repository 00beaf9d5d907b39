// The four lists of a stored query (rows and columns dimensions, query measures, conditions):
// saving each after an edit and loading them when a query is opened, through the query store
// routines OV5SQ. The store's other routines (walk, lookup, create, delete) and the cube
// metadata are the shared ones of common/definitionstore.h and common/cubestore.h.
// QWidget-free; every request goes through an ovc::Session.
#pragma once

#include "query/querymodel.h"

#include "common/cubestore.h"
#include "common/definitionstore.h"

#include <string>
#include <vector>

namespace query {

using ovc::CubeMetadata;
using ovc::IdName;

class QueryStore {
public:
    explicit QueryStore(ovc::Session& session);

    void SaveLeftDimensions(const std::string& queryId, const std::vector<TDimension>& dims);
    void SaveTopDimensions(const std::string& queryId, const std::vector<TDimension>& dims);
    void SaveMeasures(const std::string& queryId, const std::vector<TMeasure>& measures);
    void SaveRestrictions(const std::string& queryId, const std::vector<TRestriction>& restrictions);
    // Sets the server local "name" to the conditions list.
    void WriteRestrictionList(const std::string& name, const std::vector<TRestriction>& restrictions);
    std::vector<TDimension> LoadLeftDimensions(const std::string& queryId);
    std::vector<TDimension> LoadTopDimensions(const std::string& queryId);
    // The query measures; a measure's name is that of its position in the cube's measures
    // ("" for a position the cube does not have).
    std::vector<TMeasure> LoadMeasures(const std::string& queryId, const std::string& cubeId);
    std::vector<TRestriction> LoadRestrictions(const std::string& queryId);

private:
    ovc::Session& m_session;
    ovc::DefinitionStore m_queries;
    ovc::CubeStore m_cubes;
};

} // namespace query
