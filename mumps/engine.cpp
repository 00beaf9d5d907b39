// The public surface of engine.h: Engine (databases under dataDir/db, built-in routines and
// natives, the lock table) and Job (the call boundary around the interpreter of interp.h).
#include "mumps/engine.h"

#include "mumps/interp.h"

#include <algorithm>
#include <system_error>

namespace mumps {

namespace {

std::string upperName(const std::string& s)
{
    std::string u = s;
    for (char& c : u)
        c = char(std::toupper(uint8_t(c)));
    return u;
}

bool validDatabaseName(const std::string& name)
{
    if (name.empty() || name.size() > 64 || name == "." || name == "..")
        return false;
    for (char c : name)
        if (!(std::isalnum(uint8_t(c)) || c == '%' || c == '_' || c == '-'))
            return false;
    return true;
}

// Runs 'f', turning an escaping ErrorM into the public MError.
template <class F>
auto publicCall(F&& f) -> decltype(f())
{
    try {
        return f();
    } catch (const ErrorM& e) {
        throw MError(e.name, e.placed ? e.place : std::string(), e.detail);
    }
}

}  // namespace

// {====== Engine

Database* Engine::Impl::find(const std::string& name, std::string* canonical) const
{
    std::lock_guard lock(mutex);
    auto it = dbs.find(upperName(name));
    if (it == dbs.end())
        return nullptr;
    if (canonical)
        *canonical = dbNames.at(it->first);
    return it->second.get();
}

void Engine::Impl::openDatabase(const std::string& name, bool create)
{
    std::filesystem::path dir = options.dataDir / "db" / name;
    auto d = Database::open(dir, options.mapSize, create, options.mapSizeSetting);
    std::lock_guard lock(mutex);
    dbNames[upperName(name)] = name;
    dbs[upperName(name)] = std::move(d);
}

Engine::Engine(EngineOptions options) : m_impl(std::make_unique<Impl>())
{
    m_impl->options = std::move(options);
    const auto& dir = m_impl->options.dataDir;
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec))
        throw std::runtime_error("data directory not found: " + dir.string());
    std::filesystem::path dbDir = dir / "db";
    std::filesystem::create_directories(dbDir, ec);
    if (ec)
        throw std::runtime_error("cannot create " + dbDir.string() + ": " + ec.message());
    for (const auto& entry : std::filesystem::directory_iterator(dbDir, ec)) {
        if (!entry.is_directory())
            continue;
        std::string name = entry.path().filename().string();
        if (!validDatabaseName(name))
            continue;
        try {
            m_impl->openDatabase(name, false);
        } catch (const std::exception& e) {
            throw std::runtime_error("cannot open database " + name + ": " + e.what());
        }
    }
    if (ec)
        throw std::runtime_error("cannot list " + dbDir.string() + ": " + ec.message());
    if (m_impl->options.storeNatives)
        registerStoreNatives(*this);
}

Engine::~Engine() = default;

void Engine::createDatabase(const std::string& name)
{
    if (!validDatabaseName(name))
        throw std::runtime_error("invalid database name: " + name);
    if (hasDatabase(name))
        return;
    std::error_code ec;
    std::filesystem::create_directories(m_impl->options.dataDir / "db" / name, ec);
    if (ec)
        throw std::runtime_error("cannot create database " + name + ": " + ec.message());
    m_impl->openDatabase(name, true);
}

bool Engine::hasDatabase(const std::string& name) const
{
    return m_impl->find(name) != nullptr;
}

std::vector<std::string> Engine::databases() const
{
    std::lock_guard lock(m_impl->mutex);
    std::vector<std::string> out;
    for (const auto& [key, name] : m_impl->dbNames)
        out.push_back(name);
    return out;
}

std::unique_ptr<Job> Engine::newJob()
{
    int id = m_impl->nextJobId.fetch_add(1);
    auto impl = std::make_unique<Job::Impl>(*this, id);
    std::unique_ptr<Job> job(new Job(std::move(impl)));
    job->impl().self = job.get();
    return job;
}

void Engine::registerRoutine(const std::string& name, const std::string& source)
{
    auto r = compileRoutine(name, source);
    std::lock_guard lock(m_impl->mutex);
    m_impl->builtins[name] = std::move(r);
    m_impl->routineGen.fetch_add(1);
}

void Engine::registerNative(const std::string& routine, const std::string& label, NativeLabel fn)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->natives[{routine, label}] = std::move(fn);
    m_impl->nativeRoutines.insert(routine);
}

void Engine::setDirectModeRoutine(const std::string& routine)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->directRoutine = routine;
}

const EngineOptions& Engine::options() const
{
    return m_impl->options;
}

// }======

// {====== Job

Job::Impl::Impl(Engine& e, int jobId) : engine(e), eng(e.impl()), id(jobId)
{
    principal.name = "0";
    principal.principal = true;
    principal.canRead = principal.canWrite = true;
    std::string canonical;
    Database* d = eng.find(eng.options.defaultNamespace, &canonical);
    ns = d ? canonical : eng.options.defaultNamespace;
    db = d;
    Database* sys = eng.find("%SYS");
    sysdb = sys ? sys : d;
}

Job::Impl::~Impl()
{
    if (tlevel > 0) {
        tlevel = 0;
        transactionSince.store(0);
        abortAll();
    }
    try {
        commitAll();
    } catch (...) {
    }
    releaseLocks();
    for (auto& [name, dev] : devices)
        if (dev->file)
            std::fclose(dev->file);
}

Job::Job(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Job::~Job() = default;

int Job::id() const
{
    return m_impl->id;
}

Engine& Job::engine()
{
    return m_impl->engine;
}

void Job::execute(std::string_view commandLine)
{
    m_impl->execute(commandLine);
}

void Job::freeRetired()
{
    m_impl->retiredLine.reset();
}

std::string Job::evaluate(std::string_view expression)
{
    return m_impl->evaluate(expression);
}

void Job::set(std::string_view nameText, std::string_view value)
{
    Impl& j = *m_impl;
    j.boundary([&] {
        checkLength(value.size());
        const Expr& target = j.parseGlvnCached(std::string(nameText));
        j.setTarget(target, Value(value));
    });
}

void Job::kill(std::string_view nameText)
{
    Impl& j = *m_impl;
    j.boundary([&] {
        const Expr& target = j.parseGlvnCached(std::string(nameText));
        j.kill(j.makeRef(target));
    });
}

const std::string& Job::nameSpace() const
{
    return m_impl->ns;
}

void Job::setNamespace(const std::string& name)
{
    publicCall([&] { m_impl->setNamespace(name); });
}

void Job::setIo(JobIo io)
{
    m_impl->io = std::move(io);
}

JobIo& Job::io()
{
    return m_impl->io;
}

void Job::interrupt()
{
    m_impl->interruptFlag.store(true);
    m_impl->eng.locks.wake();
}

void Job::interruptTransaction()
{
    m_impl->transactionTimedOut.store(true);
    interrupt();
}

std::optional<std::chrono::steady_clock::time_point> Job::transactionStart() const
{
    const int64_t since = m_impl->transactionSince.load();
    if (since == 0)
        return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since));
}

bool Job::commitBeforeWait()
{
    return publicCall([&] { return m_impl->releaseWriterBetweenCalls(); });
}

bool Job::halted() const
{
    return m_impl->halted;
}

bool Job::inTransaction() const
{
    return m_impl->tlevel > 0;
}

void Job::rollback()
{
    if (m_impl->tlevel > 0)
        m_impl->trollback();
}

// }======

}  // namespace mumps
