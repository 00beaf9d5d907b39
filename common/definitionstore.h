// The stored definitions of one program (queries, rules or tables) as the store routines keep
// them: the walk over their ids and names, lookup by name, create bound to a cube, the cube of
// a definition, delete, and reading and writing one part (a list) of a definition. The three
// stores differ only in their routine names and in whether a part's routines take an empty
// first argument, so one class serves them all with the routines as a parameter.
// QWidget-free; ids and names go into M text as string literals.
//
// Saving a part never overwrites what another window stored (two copies of a program, or two
// users, on one definition). Each window saves a whole list from its own copy, so a store
// remembers, per definition and part, the list it last read or wrote. Before a save replaces a
// part it reads the stored list: when that differs from the remembered one, another window
// changed it, and the save stops with DefinitionChanged instead of wiping that change (the
// window then shows the stored definition). A definition deleted meanwhile goes on to the save,
// which the store refuses (U-OVNOITEM). The store's format and the save requests stay as they
// are; the check is one read more before each save.
#pragma once

#include "common/cubestore.h"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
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

// One part of a stored definition (a list): the function that reads it, the routine that
// replaces it and the server local the list travels in.
struct DefinitionPart {
    std::string getter; // "$$GetPremisesAR^OV5AR"
    std::string setter; // "SetPremisesAR^OV5AR"
    std::string local;  // "tmp"
};

// A save refused because the stored part is no longer what this store last read or wrote:
// another window changed it. Nothing was written.
class DefinitionChanged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
    // Reads "getter" of "id": $$GetPremisesAR^OV5AR("<id>") or $$GetViewsSQ^OV5SQ(,"<id>"),
    // and remembers what it read.
    std::string ReadPart(const std::string& getter, const std::string& id);
    // Reads the part of "id" and compares it with the list this store last read or wrote for
    // it (the empty list when none: a new definition's parts are empty); when they differ and
    // the definition still exists, throws DefinitionChanged. Otherwise sets the server local
    // "part.local" to "list", runs "d <setter>(<id args>,<local>)" and remembers "list".
    void SavePart(const DefinitionPart& part, const std::string& id, const std::string& list);
    // }======

private:
    // The first arguments of a part routine: ,"<id>" or "<id>".
    std::string partId(const std::string& id) const;

    Session& m_session;
    StoreRoutines m_r;
    std::map<std::pair<std::string, std::string>, std::string> m_known; // (id, getter) -> list last read or written
};

} // namespace ovc
