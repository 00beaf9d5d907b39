// Global storage over LMDB: one Database per M database (an LMDB environment), transactions
// over it, and the global operations the interpreter needs ($D, $O, $Q, $G, SET, KILL, MERGE).
// This layer knows M subscripts only as byte strings and M collation; it knows nothing of the
// interpreter. Key encoding and its ordering invariant are documented in keycode.h.
//
// Thread rule (LMDB's): a Txn and its cursors are used by one thread only; a write Txn must also
// end (commit, abort or destruction) on the thread that began it. A Database is shared by all
// threads; LMDB allows one write transaction at a time per environment (beginWrite waits for
// it), readers never block. Do not hold a write Txn while waiting for anything else (a LOCK, a
// READ, HANG): every other writer of the database waits behind it.
//
// Global names are passed without '^' (a leading '^' is accepted and ignored). Subscripts are
// never "" except as the last subscript of order() and query(). Any StorageError thrown inside a
// write Txn makes that Txn refuse further updates and its commit; a SubscriptError and a
// DatabaseFull do not.
//
// Size limit: a database may grow to the size it was opened with. LMDB's own limit (its map) is
// set somewhat above it, and an update that could take the file past the size is refused with
// DatabaseFull before LMDB is asked: the transaction stays usable, keeps its earlier updates and
// can still be committed (the room above the size holds what a commit writes; a KILL may use
// half of it, so that a full database can be emptied). An update LMDB itself finds no room for
// (MDB_MAP_FULL) spoils its transaction like any other failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mumps {

// A failure of the storage layer itself (LMDB or I/O): carries LMDB's own text.
class StorageError : public std::runtime_error {
public:
    StorageError(const std::string& what, int code) : std::runtime_error(what), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// An update refused because it could take the database past its size limit. The transaction is
// left as it was before the update. what() names the database, the limit and the setting that
// raises it.
class DatabaseFull : public StorageError {
public:
    using StorageError::StorageError;
};

// A subscript that cannot be stored: "" or a key longer than LMDB's limit. The interpreter
// turns it into the M error <SUBSCRIPT>.
class SubscriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A global reference's subscripts: M values as text. A canonical number text ("12", "-1.5",
// ".3") collates as a number, anything else as a string ("012", "1.0", "abc").
using Subscripts = std::span<const std::string>;

class Txn;

// How updateChildLater changes a node's value: what 'times' updates in a row make of the value
// 'old' (nullopt: the node has none). A plain function, so that updates kept for later can be
// made then, all of a node's in one call.
using ChangeFn = std::string (*)(std::optional<std::string_view> old, std::uint32_t times);

// A walk over the children of one node that hold values (Txn::beginChildWalk, nextChild),
// owned by the caller. It outlives anything done between two steps: after an update, or in
// another transaction of the same database (an interval commit), the next step goes on after
// the last child it gave, in the data as it is then.
struct ChildWalk {
    std::string prefix;          // encoded key of the parent node
    std::string last;            // encoded key of the last child given; "" before the first
    std::uint64_t txnSerial = 0; // the transaction and update count the cursor was left at
    std::size_t updates = 0;
};

// A parent node ^global(subs...) whose children a caller sets or updates many times (a load's
// fact nodes and index counts): its key is encoded once, by assign, and 'lane' (any small
// number, one per parent the caller alternates between) gives each parent a cursor of its own.
struct ChildParent {
    std::string global;
    std::vector<std::string> subs;
    std::string key;        // the encoding of ^global(subs...)
    unsigned lane = 0;
    std::size_t keyHash = 0;  // a hash of key (for updateChildLater's table)
    // Throws SubscriptError as keycode::encodeKey does (an empty subscript, a bad name).
    void assign(std::string_view g, Subscripts s, unsigned cursorLane);
};

class Database {
public:
    // Opens (creating dir and the environment when 'create') the LMDB environment in dir with
    // the size limit 'mapSize' in bytes (0 = LMDB's default or the file's size, not checked).
    // 'sizeSetting' names the setting behind mapSize in the DatabaseFull text ("databaseSize in
    // the engine settings"). Opening a directory that is already open in this process shares
    // its environment (and its limit). Throws StorageError when dir is missing, is not a
    // directory, holds no data.mdb (and 'create' is false) or no LMDB file.
    // A failed commit (a full file system, an I/O error) loses that transaction's updates and
    // leaves the database as the last commit left it: later write transactions try again.
    static std::unique_ptr<Database> open(const std::filesystem::path& dir, std::size_t mapSize, bool create,
                                          const std::string& sizeSetting = {});
    virtual ~Database() = default;

    // A write transaction (waits for the environment's one writer) or a read-only snapshot.
    virtual std::unique_ptr<Txn> beginWrite() = 0;
    virtual std::unique_ptr<Txn> beginRead() = 0;
    virtual const std::filesystem::path& path() const = 0;
};

class Txn {
public:
    virtual ~Txn() = default;  // aborts when neither committed nor aborted

    // Value of ^global(subs...), nullopt when the node has no value.
    virtual std::optional<std::string> get(std::string_view global, Subscripts subs) = 0;
    virtual void set(std::string_view global, Subscripts subs, std::string_view value) = 0;
    // Sets ^global(subs...) to what 'change' makes of its value (nullopt when it has none) and
    // answers the new value: one search where get and set make two ($INCREMENT). (Not pure;
    // the default calls get and set.)
    virtual std::string update(std::string_view global, Subscripts subs,
                               const std::function<std::string(std::optional<std::string_view>)>& change);
    // set and update of ^global(subs..., last) for the parent 'parent' encodes (a child of it):
    // the same checks, errors and results. (Not pure; the defaults call set and update.)
    virtual void setChild(const ChildParent& parent, const std::string& last, std::string_view value);
    virtual std::string updateChild(const ChildParent& parent, const std::string& last,
                                    const std::function<std::string(std::optional<std::string_view>)>& change);
    // updateChild for a caller that needs no answer (a load's index counts): the key is checked
    // at once, with updateChild's errors, and updates() counts the update at once, but the
    // write may be kept and made later, together with the other kept updates of the same node
    // (one call of 'change' for all of them). Kept updates are written before this
    // transaction reads or writes anything else (other than setChild and updateChild of other
    // nodes), commits or begins a nested transaction, and only while the database is far enough
    // from its size limit that writing them all cannot reach it; so every call sees the data and
    // the errors it would have seen had each update been made at once. Aborting drops them
    // with the rest. (Not pure; the default calls updateChild.)
    virtual void updateChildLater(const ChildParent& parent, const std::string& last, ChangeFn change);
    // Removes the node and everything below it.
    virtual void kill(std::string_view global, Subscripts subs) = 0;
    // $DATA: 0, 1, 10 or 11.
    virtual int data(std::string_view global, Subscripts subs) = 0;
    // $ORDER on the last subscript of subs (dir 1 or -1; "" as last subscript starts from the
    // edge). nullopt when there is no further sibling. subs must not be empty.
    virtual std::optional<std::string> order(std::string_view global, Subscripts subs, int dir) = 0;
    // $QUERY: the subscripts of the next (dir 1) or previous (dir -1) node with data, in
    // collation order, after subs (subs may be empty = the start). nullopt at the end.
    // A trailing "" in subs starts from the edge below the node before it: forwards like the
    // node itself, backwards from its last descendant. Backwards, an empty vector is the
    // unsubscripted ^global itself (when it has a value).
    virtual std::optional<std::vector<std::string>> query(std::string_view global, Subscripts subs, int dir) = 0;
    // Names of the globals that have any node, in order after 'after' ("" = from the start).
    virtual std::optional<std::string> nextGlobal(std::string_view after) = 0;

    // Starts a walk over the children of ^global(subs...) that have a value, in collation order
    // (their own descendants are passed over). nextChild puts the next child's value in 'value'
    // (a copy) and answers false after the last one. These two are how the store's native
    // scans read a cube's facts: one cursor step a fact, no subscript decoded. (Not pure; the
    // defaults throw StorageError.)
    virtual void beginChildWalk(ChildWalk& walk, std::string_view global, Subscripts subs);
    virtual bool nextChild(ChildWalk& walk, std::string& value);

    // A nested write transaction (TSTART/TROLLBACK): its updates join this Txn's when it
    // commits and vanish when it aborts (a failure inside it leaves this Txn usable). While it
    // is open this Txn refuses every call; ending or destroying this Txn ends it too (it then
    // refuses every call). Throws StorageError on a read Txn. (Not pure, so test doubles of Txn
    // need not provide it; the default throws StorageError.)
    virtual std::unique_ptr<Txn> beginNested();

    // Number of updates since begin: each SET and each node a KILL removes counts one; a
    // nested Txn's count joins its parent's when it commits (the engine commits long requests
    // every few thousand).
    virtual std::size_t updates() const = 0;
    // Tells this transaction from every other one of the process (never reused); 0 when the
    // implementation has no such number. With updates() it tells a caller that nothing changed
    // since it last looked: same serial and same count, same data. (Not pure; the default is 0.)
    virtual std::uint64_t serial() const { return 0; }
    // Makes the updates durable (LMDB syncs on commit). A failed commit throws StorageError
    // (its updates are lost; see Database::open). On a read Txn commit just ends it. After commit or
    // abort every call throws StorageError.
    virtual void commit() = 0;
    virtual void abort() = 0;
};

}  // namespace mumps
