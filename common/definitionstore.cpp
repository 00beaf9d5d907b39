// Stored definitions through the store routines of one program.

#include "common/definitionstore.h"

#include "common/session.h"
#include "common/util.h"

namespace ovc {

StoreRoutines queryStoreRoutines()
{
    return {"$$OrderSQ^OV5SQ", "$$GetNameSQ^OV5SQ", "$$GetQueryId^OV5SQ", "$$CreateNewSQ^OV5SQ",
            "SetTableSQ^OV5SQ", "$$GetTableSQ^OV5SQ", "KillSQ^OV5SQ", true};
}

StoreRoutines rulesStoreRoutines()
{
    return {"$$OrderAR^OV5AR", "$$GetNameAR^OV5AR", "$$GetRuleId^OV5AR", "$$CreateNewAR^OV5AR",
            "SetTableAR^OV5AR", "$$GetTableAR^OV5AR", "KillAR^OV5AR", false};
}

StoreRoutines tableStoreRoutines()
{
    return {"$$OrderTAB^OV5TAB", "$$GetNameTAB^OV5TAB", "$$GetTableId^OV5TAB", "$$CreateNewTAB^OV5TAB",
            "SetTableTAB^OV5TAB", "$$GetTableTAB^OV5TAB", "KillTAB^OV5TAB", false};
}

std::vector<IdName> DefinitionStore::Items()
{
    return WalkStore(m_session, m_r.order, m_r.name);
}

std::string DefinitionStore::IdByName(const std::string& name)
{
    return m_session.Read(m_r.idByName + "(" + mString(name) + ")");
}

std::string DefinitionStore::Name(const std::string& id)
{
    return m_session.Read(m_r.name + "(," + mString(id) + ")");
}

std::string DefinitionStore::ExistingCubeOf(const std::string& id)
{
    const std::string cube = m_session.Read(m_r.getCube + "(," + mString(id) + ")");
    if (cube.empty() || !CubeStore(m_session).CubeExists(cube))
        return {};
    return cube;
}

std::string DefinitionStore::CreateUnbound(const std::string& name)
{
    return m_session.Read(m_r.create + "(," + mString(name) + ")");
}

void DefinitionStore::SetCube(const std::string& id, const std::string& cubeId)
{
    m_session.Execute("d " + m_r.setCube + "(," + mString(id) + "," + mString(cubeId) + ")");
}

std::string DefinitionStore::Create(const std::string& name, const std::string& cubeId)
{
    const std::string id = CreateUnbound(name);
    SetCube(id, cubeId);
    return id;
}

void DefinitionStore::Delete(const std::string& id)
{
    m_session.Execute("d " + m_r.kill + "(\"WH\"," + mString(id) + ")");
}

std::string DefinitionStore::partId(const std::string& id) const
{
    return (m_r.partsLeadingEmpty ? "," : "") + mString(id);
}

std::string DefinitionStore::ReadPart(const std::string& getter, const std::string& id)
{
    std::string list = m_session.Read(getter + "(" + partId(id) + ")");
    m_known[{id, getter}] = list;
    return list;
}

void DefinitionStore::SavePart(const DefinitionPart& part, const std::string& id, const std::string& list)
{
    const std::string stored = m_session.Read(part.getter + "(" + partId(id) + ")");
    const auto known = m_known.find({id, part.getter});
    const std::string& expected = known != m_known.end() ? known->second : std::string();
    // A definition that is gone reads as empty parts: its save goes on and the store refuses it.
    if (stored != expected && !Name(id).empty())
        throw DefinitionChanged("The stored " + part.getter + " of " + id + " was changed by another window.");
    m_session.Write(part.local, list);
    m_session.Execute("d " + part.setter + "(" + partId(id) + "," + part.local + ")");
    m_known[{id, part.getter}] = list;
}

} // namespace ovc
