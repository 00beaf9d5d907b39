// The stored definitions of one program (queries, rules or tables) as the store routines keep
// them: the walk over their ids and names, lookup by name, create bound to a cube, the cube of
// a definition, delete, and reading and writing one part (a list) of a definition. The three
// stores differ only in their routine names and in whether a part's routines take an empty
// first argument, so one class serves them all with the routines as a parameter.
// QWidget-free; ids and names go into M text as string literals.
#pragma once

#include "common/cubestore.h"

#include <string>
#include <vector>

namespace ovc {

class Session;

// Routine names of one store, as written in M text ("$$" for the functions).
struct StoreRoutines {
    std::string order;    // "$$OrderSQ^OV5SQ": next id after (,"<id>"), "" at the end
    std::string name;     // "$$GetNameSQ^OV5SQ": name of (,"<id>")
    std::string idByName; // "$$GetQueryId^OV5SQ": id of ("<name>"), "" when none (no empty argument)
    std::string create;   // "$$CreateNewSQ^OV5SQ": new id of (,"<name>")
    std::string setCube;  // "SetTableSQ^OV5SQ": d X(,"<id>","<cubeId>")
    std::string getCube;  // "$$GetTableSQ^OV5SQ": cube id of (,"<id>"), "" when none
    std::string kill;     // "KillSQ^OV5SQ": d X("WH","<id>")
    // Whether the Get and Set routines of a part take an empty first argument:
    // $$GetViewsSQ^OV5SQ(,"<id>") but $$GetPremisesAR^OV5AR("<id>").
    bool partsLeadingEmpty = false;
};

// The three stores of definitions.
StoreRoutines queryStoreRoutines(); // OV5SQ, parts with the leading empty argument
StoreRoutines rulesStoreRoutines(); // OV5AR
StoreRoutines tableStoreRoutines(); // OV5TAB

class DefinitionStore {
public:
    DefinitionStore(Session& session, StoreRoutines routines) : m_session(session), m_r(std::move(routines)) {}

    const StoreRoutines& Routines() const { return m_r; }
    Session& session() const { return m_session; }

    // Definitions of the store in store order.
    std::vector<IdName> Items();
    // Id of the definition of that name, "" when there is none.
    std::string IdByName(const std::string& name);
    std::string Name(const std::string& id);
    // Cube id of a definition, "" when it has none or its cube no longer exists.
    std::string ExistingCubeOf(const std::string& id);
    // Creates an empty definition called "name" bound to "cubeId"; returns its id. The create
    // and the binding are two requests: when the second fails the definition exists unbound.
    std::string Create(const std::string& name, const std::string& cubeId);
    // The two steps of Create: the new id, then the binding to the cube.
    std::string CreateUnbound(const std::string& name);
    void SetCube(const std::string& id, const std::string& cubeId);
    void Delete(const std::string& id);

    // {====== Parts of one definition
    // Reads "getter" of "id": $$GetPremisesAR^OV5AR("<id>") or $$GetViewsSQ^OV5SQ(,"<id>").
    std::string ReadPart(const std::string& getter, const std::string& id);
    // Sets the server local "local" to "list", then runs "d <setter>(<id args>,<local>)",
    // e.g. SavePart("SetPremisesAR^OV5AR", id, "tmp", list).
    void SavePart(const std::string& setter, const std::string& id, const std::string& local, const std::string& list);
    // }======

private:
    // The first arguments of a part routine: ,"<id>" or "<id>".
    std::string partId(const std::string& id) const;

    Session& m_session;
    StoreRoutines m_r;
};

} // namespace ovc
