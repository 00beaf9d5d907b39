// Global storage over LMDB: one Database per M database (an LMDB environment), transactions
// over it, and the global operations the interpreter needs ($D, $O, $Q, $G, SET, KILL, MERGE).
// This layer knows M subscripts only as byte strings and M collation; it knows nothing of the
// interpreter. Key encoding and its ordering invariant are documented in keycode.h.
//
// Thread rule (LMDB's): a Txn and its cursors are used by one thread only. A Database is shared
// by all threads; LMDB allows one write transaction at a time per environment, readers never
// block.
#pragma once

#include <cstddef>
#include <filesystem>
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

class Database {
public:
    // Opens (creating when asked) the LMDB environment in dir. Throws StorageError.
    static std::unique_ptr<Database> open(const std::filesystem::path& dir, std::size_t mapSize, bool create);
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
    // Removes the node and everything below it.
    virtual void kill(std::string_view global, Subscripts subs) = 0;
    // $DATA: 0, 1, 10 or 11.
    virtual int data(std::string_view global, Subscripts subs) = 0;
    // $ORDER on the last subscript of subs (dir 1 or -1; "" as last subscript starts from the
    // edge). nullopt when there is no further sibling. subs must not be empty.
    virtual std::optional<std::string> order(std::string_view global, Subscripts subs, int dir) = 0;
    // $QUERY: the subscripts of the next (dir 1) or previous (dir -1) node with data, in
    // collation order, after subs (subs may be empty = the start). nullopt at the end.
    virtual std::optional<std::vector<std::string>> query(std::string_view global, Subscripts subs, int dir) = 0;
    // Names of the globals that have any node, in order after 'after' ("" = from the start).
    virtual std::optional<std::string> nextGlobal(std::string_view after) = 0;

    // Number of updates since begin (the engine commits long requests every few thousand).
    virtual std::size_t updates() const = 0;
    virtual void commit() = 0;
    virtual void abort() = 0;
};

}  // namespace mumps
