// Cube metadata reads shared by the four programs: a cube's name, its dimensions and measures,
// one dimension or attribute, the walk over the store's cubes, the cube-exists test, and the
// stored dimension and condition lists turned into records with their names and types read
// from the metadata routines (OV5MD). QWidget-free; every request goes through an
// ovc::Session and every id or name put into an M expression is an M string literal.
#pragma once

#include "common/queryrecords.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovc {

class Session;

// An id with the name shown for it.
using IdName = std::pair<std::string, std::string>;

struct CubeMetadata {
    std::string CubeName;
    std::vector<TDimension> Dimensions; // attribute 1 of each, in the server's order
    std::vector<std::string> Measures;  // names; a measure's id is its 1-based position
};

class CubeStore {
public:
    explicit CubeStore(Session& session) : m_session(session) {}

    // $$GetNameFactsMD^OV5MD(,"<cubeId>").
    std::string CubeName(const std::string& cubeId);
    // Name, dimensions (LoadDimension of each id of $$GetDimsMD) and, with "withMeasures", the
    // measure names (MeasureNames), in the server's order.
    CubeMetadata LoadCubeMetadata(const std::string& cubeId, bool withMeasures = true);
    // An available dimension: Id, Name of $$GetDimNameMD, Type of attribute 1; Attribute and
    // SubTotals keep their defaults.
    TDimension LoadDimension(const std::string& dimId);
    // Attribute "attr" of a dimension: Id, Attribute, and Name and Type as elements 1 and 2 of
    // $$GetDimAttrMD^OV5MD(,"<dimId>","<attr>"); SubTotals keeps its default.
    TDimension LoadAttribute(const std::string& dimId, const std::string& attr);
    // Names of the cube's measures (element 1 of each description).
    std::vector<std::string> MeasureNames(const std::string& cubeId);
    // The store's cubes in store order ($$OrderFactsMD from "" until "").
    std::vector<IdName> Cubes();
    // Whether $$ExistFactsMD^OV5MD(,"<cubeId>") is exactly "1"; false for an empty id (not asked).
    bool CubeExists(const std::string& cubeId);

    // Records of a stored list of dimension references: element k is $LB(id, attribute[,
    // subtotals]); Name and Type come from LoadAttribute. With "withSubTotals" SubTotals is
    // element 3 as stored, else it keeps its default "1".
    std::vector<TDimension> DimensionsFromList(const std::string& stored, bool withSubTotals);
    // Records of a stored condition list (the condition record per element), with DimName of
    // $$GetDimNameMD and DimType of element 2 of the condition's attribute description.
    std::vector<TRestriction> ConditionsFromList(const std::string& stored);

    // A typed name made safe for the store: trimmed of blanks and control characters, each
    // double quote a blank, trimmed again.
    static std::string CleanName(const std::string& typed);
    // Why the store would refuse "name" (a cleaned name) as a name, counted as the store counts
    // it: more than kMaxNameBytes bytes of UTF-8, or a control character inside. Nothing when
    // the store takes it.
    enum class NameRefusal { TooLong, ControlCharacter };
    static constexpr size_t kMaxNameBytes = 200;
    static std::optional<NameRefusal> RefusedName(const std::string& name);

private:
    Session& m_session;
};

// The walk "order(,"<id>")" from the empty id until the empty reply, with "name(,"<id>")" of
// each id: the cubes, queries, rules or tables of a store in store order.
std::vector<IdName> WalkStore(Session& session, const std::string& orderCall, const std::string& nameCall);

} // namespace ovc
