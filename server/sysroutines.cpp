// System routines of kestrumd (%srv, %INI, %LOGIN) and the user store; see sysroutines.h.
#include "server/sysroutines.h"

#include "mumps/blobroutines.h"
#include "mumps/engine.h"
#include "server/datadir.h"
#include "server/protocol.h"
#include "server/users.h"

#include <future>
#include <system_error>

namespace server {

namespace {

// The first lines of %srv; the BLOB labels follow them (mumps/blobroutines.h).
constexpr const char* kSrvHead =
    "%srv ; kestrumd system routine: client output, events, BLOB storage\n"
    " q\n";

constexpr const char* kUserGlobal = "^%KUSER";
constexpr const char* kSysNamespace = "%SYS";

std::string arg(const std::vector<std::optional<std::string>>& args, std::size_t i)
{
    return i < args.size() && args[i] ? *args[i] : std::string();
}

JobHost* hostOf(mumps::Job& job)
{
    return static_cast<JobHost*>(job.userData);
}

bool isTrue(const std::string& v)
{
    // M truth value: the number at the front of the text is not zero.
    std::size_t i = 0;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    for (; i < v.size(); ++i) {
        if (v[i] >= '1' && v[i] <= '9') return true;
        if (v[i] != '0' && v[i] != '.') return false;
    }
    return false;
}

// Runs 'fn' with a fresh job in %SYS on a thread of its own (see addUser).
template <typename Fn>
auto withSysJob(mumps::Engine& engine, Fn fn)
{
    auto task = std::async(std::launch::async, [&engine, &fn] {
        auto job = engine.newJob();
        job->setNamespace(kSysNamespace);
        return fn(*job);
    });
    return task.get();
}

std::string userNode(const std::string& name)
{
    return std::string(kUserGlobal) + "(" + mString(name) + ")";
}

}  // namespace

std::string readIniString(const std::filesystem::path& dataDir, const std::string& file,
                          const std::string& section, const std::string& key)
{
    if (!isBaseName(file))
        throw mumps::MError("PARAMETER", "", "ReadString^%INI takes a file name of the data directory, not a path");
    std::error_code ec;
    std::filesystem::path path = dataDir / file;
    if (!std::filesystem::is_regular_file(path, ec)) return std::string();
    try {
        return IniFile::load(path).get(section, key).value_or(std::string());
    } catch (const std::runtime_error& e) {
        throw mumps::MError("INIFILE", "", e.what());
    }
}

void registerSystemRoutines(mumps::Engine& engine, const SystemContext& context)
{
    engine.registerRoutine("%srv", std::string(kSrvHead) + mumps::kBlobLabelsSource);
    engine.registerNative("%srv", "wo", [](mumps::Job& job, const auto& args) {
        if (JobHost* host = hostOf(job)) host->writeChunk(arg(args, 0));
        return std::string();
    });
    EventHub* hub = context.hub;
    engine.registerNative("%srv", "Notify", [hub](mumps::Job&, const auto& args) {
        std::size_t missed = hub ? hub->notify(arg(args, 0), arg(args, 1)) : 0;
        if (missed)
            throw mumps::MError("STORE", "", "event not queued for " + std::to_string(missed) +
                                                 " busy session(s): event queue full ([Limits] EventQueueMB)");
        return std::string();
    });
    engine.registerNative("%srv", "SubsMsgs", [](mumps::Job& job, const auto& args) {
        std::string name = arg(args, 0);
        if (name.empty()) throw mumps::MError("PARAMETER", "", "SubsMsgs needs an event name");
        if (JobHost* host = hostOf(job)) host->subscribe(name, isTrue(arg(args, 1)));
        return std::string();
    });
    engine.registerNative("%srv", "JobId", [](mumps::Job& job, const auto&) {
        return std::to_string(job.id());
    });
    engine.registerNative("%srv", "ClientAddress", [](mumps::Job& job, const auto&) {
        JobHost* host = hostOf(job);
        return host ? host->clientAddress() : std::string();
    });

    engine.registerRoutine("%INI", "%INI ; kestrumd system routine: ini files of the data directory\n q\n");
    std::filesystem::path dataDir = context.dataDir;
    engine.registerNative("%INI", "ReadString", [dataDir](mumps::Job&, const auto& args) {
        return readIniString(dataDir, arg(args, 0), arg(args, 1), arg(args, 2));
    });

    engine.registerRoutine("%LOGIN", "%LOGIN ; kestrumd system routine: login check\n q\n");
    engine.registerNative("%LOGIN", "Check", [](mumps::Job& job, const auto& args) {
        return std::string(checkUser(job.engine(), arg(args, 0), arg(args, 1)) ? "1" : "0");
    });
    engine.setDirectModeRoutine("%srv");
}

void addUser(mumps::Engine& engine, const std::string& name, std::string_view password)
{
    if (!isValidUserName(name)) throw std::runtime_error("user name must be 1 to 64 bytes without control characters");
    if (password.empty()) throw std::runtime_error("empty password refused");
    std::string hash = hashPassword(password);
    withSysJob(engine, [&](mumps::Job& job) {
        job.set(userNode(name), hash);
        return 0;
    });
}

bool deleteUser(mumps::Engine& engine, const std::string& name)
{
    return withSysJob(engine, [&](mumps::Job& job) {
        bool existed = job.evaluate("$d(" + userNode(name) + ")") != "0";
        job.kill(userNode(name));
        return existed;
    });
}

bool checkUser(mumps::Engine& engine, const std::string& name, std::string_view password)
{
    if (!isValidUserName(name)) return false;
    std::string hash = withSysJob(engine, [&](mumps::Job& job) {
        return job.evaluate("$g(" + userNode(name) + ")");
    });
    return verifyPassword(hash, password);
}

bool hasUsers(mumps::Engine& engine)
{
    return withSysJob(engine, [&](mumps::Job& job) {
        return job.evaluate("$o(" + std::string(kUserGlobal) + "(\"\"))") != "";
    });
}

}  // namespace server
