// The parts of a stored rules definition (premises, consequences, joins, conditions and the
// four percentage bounds): saving each after an edit and loading them when rules are opened,
// through the rules store routines OV5AR, and the server locals a run writes. The store's
// other routines (walk, lookup, create, delete) and the cube metadata are the shared ones of
// common/definitionstore.h and common/cubestore.h. QWidget-free; every request goes through
// an ovc::Session, every id is an M string literal.
#pragma once

#include "rules/ruleseditor.h"

#include "common/cubestore.h"
#include "common/definitionstore.h"

#include <string>
#include <vector>

namespace rules {

// A rules definition as a run needs it, and the texts its exports and report print.
struct RulesDefinition {
    std::string CubeId;
    std::string RulesName;
    std::string CubeName;
    std::vector<TDimension> Premises;
    std::vector<TDimension> Consequences;
    std::vector<TDimension> Joins;
    std::vector<TRestriction> Restrictions;
    Bounds Percents = kDefaultBounds;
};

// Everything read for one opened rules definition.
struct StoredRules {
    std::vector<TDimension> Premises;
    std::vector<TDimension> Consequences;
    std::vector<TRestriction> Restrictions;
    std::vector<TDimension> Joins;
    Bounds Percents{};
};

// The stored percentage list $LB(min support, max support, min confidence, max confidence)
// read as the bound boxes show it: each element by the box's rule (so " 15" is 15), 0 for a
// missing one.
Bounds BoundsFromList(const std::string& stored);
// The percentage list of "bounds": four elements, integers for whole percentages, decimals
// ('.') for the others.
std::string BoundsList(const Bounds& bounds);

class RulesStore {
public:
    explicit RulesStore(ovc::Session& session);

    void SavePremises(const std::string& rulesId, const std::vector<TDimension>& dims);
    void SaveConsequences(const std::string& rulesId, const std::vector<TDimension>& dims);
    void SaveJoins(const std::string& rulesId, const std::vector<TDimension>& dims);
    void SaveConditions(const std::string& rulesId, const std::vector<TRestriction>& restrictions);
    void SavePercents(const std::string& rulesId, const Bounds& bounds);

    // The parts of rules "rulesId" in the order the window loads them: premises,
    // consequences, conditions, joins, percentages.
    StoredRules Load(const std::string& rulesId);

    // Sets the server locals of a run in this order: idtable, premise, conseq, joins, perc,
    // restrictions. Throws the connection's error.
    void WriteRunLocals(const RulesDefinition& def);

private:
    ovc::Session& m_session;
    ovc::DefinitionStore m_rules;
    ovc::CubeStore m_cubes;
};

} // namespace rules
