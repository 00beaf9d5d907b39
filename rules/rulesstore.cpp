// Saving and loading the parts of a rules definition through OV5AR, and the run's locals.

#include "rules/rulesstore.h"

#include "common/recordlists.h"
#include "common/session.h"
#include "connection/mlist.h"

#include <cmath>

namespace rules {

Bounds BoundsFromList(const std::string& stored)
{
    TMList list;
    list.SetAllList(stored);
    Bounds bounds{};
    for (int k = 0; k < 4; ++k)
        bounds[size_t(k)] = ReadBoundText(list.GetList(k + 1)).value;
    return bounds;
}

std::string BoundsList(const Bounds& bounds)
{
    // Whole percentages as integer elements, others as decimals with '.'.
    TMList list;
    for (int k = 0; k < 4; ++k) {
        const double v = bounds[size_t(k)];
        if (v == std::trunc(v))
            list.SetIli(k + 1, std::int32_t(v));
        else
            list.SetList(k + 1, BoundValueText(v));
    }
    return list.List;
}

RulesStore::RulesStore(ovc::Session& session)
    : m_session(session), m_rules(session, ovc::rulesStoreRoutines()), m_cubes(session)
{
}

void RulesStore::SavePremises(const std::string& rulesId, const std::vector<TDimension>& dims)
{
    m_rules.SavePart({"$$GetPremisesAR^OV5AR", "SetPremisesAR^OV5AR", "tmp"}, rulesId, ovc::DimensionPairsList(dims));
}

void RulesStore::SaveConsequences(const std::string& rulesId, const std::vector<TDimension>& dims)
{
    m_rules.SavePart({"$$GetConseqAR^OV5AR", "SetConseqAR^OV5AR", "tmp"}, rulesId, ovc::DimensionPairsList(dims));
}

void RulesStore::SaveJoins(const std::string& rulesId, const std::vector<TDimension>& dims)
{
    m_rules.SavePart({"$$GetJoinsAR^OV5AR", "SetJoinsAR^OV5AR", "tmp"}, rulesId, ovc::DimensionPairsList(dims));
}

void RulesStore::SaveConditions(const std::string& rulesId, const std::vector<TRestriction>& restrictions)
{
    m_rules.SavePart({"$$GetRestrictionsAR^OV5AR", "SetRestrictionsAR^OV5AR", "restrictions"}, rulesId, ovc::RestrictionsList(restrictions));
}

void RulesStore::SavePercents(const std::string& rulesId, const Bounds& bounds)
{
    m_rules.SavePart({"$$GetPercAR^OV5AR", "SetPersAR^OV5AR", "tmp"}, rulesId, BoundsList(bounds));
}

StoredRules RulesStore::Load(const std::string& rulesId)
{
    StoredRules r;
    r.Premises = m_cubes.DimensionsFromList(m_rules.ReadPart("$$GetPremisesAR^OV5AR", rulesId), false);
    r.Consequences = m_cubes.DimensionsFromList(m_rules.ReadPart("$$GetConseqAR^OV5AR", rulesId), false);
    r.Restrictions = m_cubes.ConditionsFromList(m_rules.ReadPart("$$GetRestrictionsAR^OV5AR", rulesId));
    r.Joins = m_cubes.DimensionsFromList(m_rules.ReadPart("$$GetJoinsAR^OV5AR", rulesId), false);
    r.Percents = BoundsFromList(m_rules.ReadPart("$$GetPercAR^OV5AR", rulesId));
    return r;
}

void RulesStore::WriteRunLocals(const RulesDefinition& def)
{
    m_session.Write("idtable", def.CubeId);
    m_session.Write("premise", ovc::DimensionPairsList(def.Premises));
    m_session.Write("conseq", ovc::DimensionPairsList(def.Consequences));
    m_session.Write("joins", ovc::DimensionPairsList(def.Joins));
    m_session.Write("perc", BoundsList(def.Percents));
    m_session.Write("restrictions", ovc::RestrictionsList(def.Restrictions));
}

} // namespace rules
