// System routines of kestrumd, built into the engine and visible from every namespace:
// %srv (wo, Notify, SubsMsgs, JobId, ClientAddress and the BLOB labels CreateBLOB, ClearBLOB,
// AddBLOBBlock, DeleteBLOB over ^BLOB(id)=name~blocks and ^BLOB(id,k)), %INI (ReadString of an
// ini file of the data directory, by base name) and %LOGIN (Check against the user store).
// Also the user store itself: ^%KUSER(name)=argon2id hash in the %SYS database.
//
// Thread rule: registerSystemRoutines runs once before any job; the labels run on the thread
// of the job that calls them. Notify reaches other sessions only through EventHub, which must
// be thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mumps {
class Engine;
class Job;
}  // namespace mumps

namespace server {

// What a job runs for: a client session, or the command line (exec, run). Job::userData
// points to one (nullptr = output discarded).
class JobHost {
public:
    virtual ~JobHost() = default;
    // One value written by wo^%srv: sent to the client as one chunk at once. Throws
    // mumps::MError when the client is gone.
    virtual void writeChunk(std::string_view value) = 0;
    // SubsMsgs: subscribe (on) or unsubscribe this session to the event 'name'.
    virtual void subscribe(const std::string& name, bool on) = 0;
    virtual std::string clientAddress() const = 0;
};

// Delivery of Notify^%srv events to subscribed sessions. Thread-safe.
class EventHub {
public:
    virtual ~EventHub() = default;
    // Queues the event for every subscribed session; answers how many could not take it
    // because their event queue is full.
    virtual std::size_t notify(const std::string& name, const std::string& params) = 0;
};

struct SystemContext {
    std::filesystem::path dataDir;
    EventHub* hub = nullptr;  // nullptr outside the server: Notify reaches nobody
};

// Registers %srv, %INI and %LOGIN and makes %srv the routine of bare labels in direct mode.
// 'context' must outlive the engine.
void registerSystemRoutines(mumps::Engine& engine, const SystemContext& context);

// The user store in %SYS. Each call uses a job of its own on a thread of its own, so it may run
// from inside another job's request. Throw std::runtime_error (or mumps::MError) on failure.
void addUser(mumps::Engine& engine, const std::string& name, std::string_view password);
bool deleteUser(mumps::Engine& engine, const std::string& name);
bool checkUser(mumps::Engine& engine, const std::string& name, std::string_view password);
bool hasUsers(mumps::Engine& engine);

// $$ReadString^%INI: the value of [section] key in the ini file 'file' of 'dataDir', "" when
// the file, section or key is missing. Throws mumps::MError <PARAMETER> when 'file' is not a
// plain file name and <INIFILE> when the file is not a valid ini file.
std::string readIniString(const std::filesystem::path& dataDir, const std::string& file,
                          const std::string& section, const std::string& key);

}  // namespace server
