// A job's side of global storage: its transactions per database (see engine_internal.h for the
// rules), TSTART/TCOMMIT/TROLLBACK, namespaces, routine loading from ^rOBJ with the per-job
// routine cache, and LOCK through the engine's lock table.
#include "mumps/interp.h"

#include <algorithm>
#include <chrono>

namespace mumps {

// {====== Transactions

Txn& Job::Impl::txnFor(Database* d, bool write)
{
    if (!d)
        raise("NAMESPACE", ns);
    // Inside TSTART reads go through the write transaction too, so that the transaction sees
    // one consistent state that no other writer changes before TCOMMIT.
    if (tlevel > 0)
        write = true;
    for (auto it = txns.begin(); it != txns.end(); ++it) {
        if (it->db != d)
            continue;
        if (!write || it->write)
            return *it->txn;
        // The snapshot goes before the writer is asked for: a refused beginWrite must leave
        // no slot without a transaction behind.
        std::unique_ptr<Txn> snapshot = std::move(it->txn);
        txns.erase(it);
        snapshot->abort();
        break;
    }
    auto t = storageCall([&] { return write ? d->beginWrite() : d->beginRead(); });
    txns.push_back({d, std::move(t), write});
    return *txns.back().txn;
}

void Job::Impl::afterUpdate(Database* d, const std::string& gname)
{
    if (gname == "rOBJ") {
        // Routine source changed: every job reloads its routines (again after the commit).
        routinesChanged = true;
        eng.routineGen.fetch_add(1);
    }
    if (frames.size() > 1 && frames.size() < minUpdateDepth)
        minUpdateDepth = frames.size();
    if (tlevel > 0 || commitDue)
        return;
    for (const TxnSlot& s : txns) {
        if (s.db == d && s.write && s.txn->updates() >= kCommitEvery) {
            commitDue = true;
            return;
        }
    }
}

void Job::Impl::intervalCommit()
{
    if (tlevel > 0 || frames.size() >= minUpdateDepth)
        return;
    storageCall([&] { commitAll(); });
}

void Job::Impl::commitAll()
{
    commitDue = false;
    minUpdateDepth = SIZE_MAX;
    auto slots = std::move(txns);
    txns.clear();
    std::exception_ptr first;
    for (TxnSlot& s : slots) {
        try {
            s.txn->commit();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (routinesChanged) {
        eng.routineGen.fetch_add(1);
        routinesChanged = false;
    }
    if (first)
        std::rethrow_exception(first);
}

void Job::Impl::abortAll()
{
    commitDue = false;
    minUpdateDepth = SIZE_MAX;
    for (TxnSlot& s : txns) {
        try {
            s.txn->abort();
        } catch (...) {
        }
    }
    txns.clear();
    if (routinesChanged) {
        eng.routineGen.fetch_add(1);
        routinesChanged = false;
    }
}

bool Job::Impl::releaseWriterBetweenCalls()
{
    if (tlevel > 0 || frames.size() >= minUpdateDepth)
        return false;
    bool writing = false;
    for (const TxnSlot& s : txns)
        writing = writing || s.write;
    if (writing)
        storageCall([&] { commitAll(); });
    return writing;
}

void Job::Impl::tstart()
{
    if (tlevel == 0) {
        storageCall([&] { commitAll(); });
        transactionSince.store(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    ++tlevel;
}

void Job::Impl::tcommit()
{
    if (tlevel == 0)
        raise("TCOMMIT", "no transaction in progress");
    if (--tlevel == 0) {
        transactionSince.store(0);
        storageCall([&] { commitAll(); });
    }
}

void Job::Impl::trollback()
{
    if (tlevel == 0)
        raise("TROLLBACK", "no transaction in progress");
    tlevel = 0;
    transactionSince.store(0);
    abortAll();
}

// }======

// {====== Namespaces and routines

void Job::Impl::setNamespace(const std::string& name)
{
    std::string canonical;
    Database* d = eng.find(name, &canonical);
    if (!d)
        raise("NAMESPACE", name);
    db = d;
    ns = canonical;
    Database* sys = eng.find("%SYS");
    sysdb = sys ? sys : d;
    rtnCache.clear();
    entryCache.clear();
}

Database* Job::Impl::envDatabase(const std::string& env)
{
    auto it = envCache.find(env);
    if (it != envCache.end())
        return it->second;
    Database* d = eng.find(env);
    if (!d)
        raiseCode("M26", "NAMESPACE", env);
    envCache.emplace(env, d);
    return d;
}

std::shared_ptr<const Routine> Job::Impl::routine(const std::string& name)
{
    uint64_t gen = eng.routineGen.load();
    if (gen != rtnGen) {
        rtnCache.clear();
        entryCache.clear();
        rtnGen = gen;
    }
    Database* d = name.empty() ? nullptr : name[0] == '%' ? sysdb : db;
    auto source = [&]() -> std::optional<std::string> {
        std::vector<std::string> subs{name};
        return storageCall([&] { return txnFor(d, false).get("rOBJ", subs); });
    };
    auto it = rtnCache.find(name);
    if (it != rtnCache.end()) {
        CachedRoutine& c = it->second;
        if (c.builtin || c.checkedCall == callSerial)
            return c.rtn;
        // Once per call: another process (kestrumd exec, the embedded engine) may have changed
        // ^rOBJ, which routineGen of this process does not see.
        c.checkedCall = callSerial;
        std::optional<std::string> src = d ? source() : std::nullopt;
        if (src && *src == c.rtn->source)
            return c.rtn;
        rtnCache.erase(it);
    }
    std::shared_ptr<const Routine> r;
    bool builtin = false;
    {
        std::lock_guard lock(eng.mutex);
        auto b = eng.builtins.find(name);
        if (b != eng.builtins.end()) {
            r = b->second;
            builtin = true;
        }
    }
    if (!r && d) {
        if (auto src = source())
            r = compileRoutine(name, *src);
    }
    if (r)
        rtnCache.emplace(name, CachedRoutine{r, callSerial, builtin});
    return r;
}

// }======

// {====== Locks

void Job::Impl::releaseLocks()
{
    eng.locks.releaseAll(id);
}

void Job::Impl::doLock(const Cmd& c)
{
    // Never wait for a lock while holding a database's writer (the holder may need it).
    releaseWriter();
    if (c.args.empty()) {
        releaseLocks();
        return;
    }
    for (const Arg& a0 : c.args) {
        std::vector<const Arg*> list{&a0};
        if (a0.ind) {
            list.clear();
            for (const Arg& sub : indirectArgs(Cm::Lock, eval(*a0.ind).str()))
                list.push_back(&sub);
        }
        for (const Arg* ap : list) {
            const Arg& a = *ap;
            std::vector<LockName> names;
            for (const auto& t : a.targets) {
                Ref r = makeRef(*t);
                LockName n;
                if (r.global) {
                    Database* d = dbFor(r);
                    n.space = d ? d->path().filename().string() : ns;
                } else {
                    n.space = ns;
                }
                r.env.clear();  // one lock name per node, however the reference was written
                n.ref = refText(r);
                names.push_back(std::move(n));
            }
            if (a.kind == '-') {
                for (const auto& n : names)
                    eng.locks.unlock(id, n);
                continue;
            }
            double timeout = a.timeout ? std::max(0.0, eval(*a.timeout).num().toDouble()) : -1.0;
            bool ok = a.kind == '+' ? eng.locks.lock(id, names, timeout, &interruptFlag)
                                    : eng.locks.lockOnly(id, names, timeout, &interruptFlag);
            checkInterrupt();
            if (a.timeout)
                test = ok;
        }
    }
}

// }======

}  // namespace mumps
