// The interpreter: the call boundary, stack frames, line execution and the commands. Each
// command is a short case of the switch in execCmds; FOR, DO, LOCK and the I/O commands call out
// to helpers. Errors are thrown as ErrorM; the frame they leave adds its place and runs $ETRAP.
#include "mumps/interp.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace mumps {

// {====== Call boundary

void Job::Impl::boundary(const std::function<void()>& body)
{
    interruptFlag.store(false);
    transactionTimedOut.store(false);
    ++callSerial;
    stackLow = noteStackBase();
    ecode = Value();
    estackBase = 0;
    Frame base;
    try {
        pushFrame(base);
        try {
            body();
        } catch (...) {
            popFrame(base);
            throw;
        }
        popFrame(base);
    } catch (ErrorM& e) {
        frames.clear();
        // (a matcher's own interrupt check names every interrupt ZBRKF)
        if (e.name == "ZBRKF" && transactionTimedOut.load())
            e.name = "TPTIMEOUT";
        abandonFailedCall(e.name, e.detail);
        try {
            finishCall();
        } catch (...) {
        }
        throw MError(e.name, e.placed ? e.place : std::string(), e.detail);
    } catch (HaltSignal&) {
        frames.clear();
        halted = true;
        if (tlevel > 0)
            trollback();
        releaseLocks();
        finishCall();
        return;
    } catch (const std::bad_alloc& e) {
        frames.clear();
        // An embedder's memory limit says which limit was reached; plain exhaustion says nothing.
        std::string detail = e.what();
        if (detail == std::bad_alloc().what())
            detail.clear();
        abandonFailedCall("STORE", detail);
        try {
            finishCall();
        } catch (...) {
        }
        throw MError("STORE", "", detail);
    } catch (const std::length_error&) {
        frames.clear();
        try {
            finishCall();
        } catch (...) {
        }
        throw MError("MAXSTRING", "", "");
    } catch (const std::exception& e) {
        // Anything else (a failure outside the M error set): the call still ends cleanly.
        frames.clear();
        try {
            finishCall();
        } catch (...) {
        }
        throw MError("SYSTEM", "", e.what());
    }
    finishCall();
}

void Job::Impl::onInterrupt()
{
    if (transactionTimedOut.load()) {
        if (tlevel == 0) {
            // The transaction ended before the interrupt came: nothing to stop.
            transactionTimedOut.store(false);
            interruptFlag.store(false);
            return;
        }
        raise("TPTIMEOUT", "the transaction ran past its time limit");
    }
    raise("ZBRKF");
}

void Job::Impl::abandonFailedCall(const std::string& name, std::string& detail)
{
    const bool timedOut = name == "TPTIMEOUT" && tlevel > 0;
    if (!timedOut && minUpdateDepth == SIZE_MAX)
        return;  // no DO or $$ call updated since the last commit: M keeps what was done
    if (!timedOut && name != "DATABASE" && name != "STORE" && name != "ZBRKF" && name != "TPTIMEOUT")
        return;
    const char* what = tlevel > 0 ? "its transaction was rolled back" : "the updates since the last commit were rolled back";
    if (tlevel > 0) {
        tlevel = 0;
        transactionSince.store(0);
    }
    abortAll();
    detail += detail.empty() ? what : std::string("; ") + what;
}

void Job::Impl::finishCall()
{
    entryCache.clear();
    keepAlive.clear();
    if (tlevel == 0) {
        try {
            commitAll();
        } catch (const StorageError& e) {
            throw MError("DATABASE", "", e.what());
        } catch (const ErrorM& e) {
            throw MError(e.name, "", e.detail);
        }
    }
}

const Line& Job::Impl::cachedLine(const std::string& text)
{
    auto it = lineCache.find(text);
    if (it != lineCache.end())
        return *it->second;
    if (lineCache.size() > 4096)
        retire(lineCache);
    auto line = compileLine(text, true);
    return *lineCache.emplace(text, std::move(line)).first->second;
}

void Job::Impl::execute(std::string_view text)
{
    // The line is kept until the next execute() or freeRetired(): freeing a long line (a load
    // request's hundreds of calls) is then not part of the request's time.
    std::shared_ptr<const Line> keep;
    struct Retire {
        Job::Impl& job;
        std::shared_ptr<const Line>& line;
        ~Retire() { job.retiredLine = std::move(line); }
    } keepAfter{*this, keep};
    boundary([&] {
        // (a line of 4096 bytes or more is never kept: no copy of it to look for)
        auto it = text.size() < 4096 ? lineCache.find(std::string(text)) : lineCache.end();
        if (it != lineCache.end()) {
            keep = it->second;
        } else {
            keep = compileLine(text, true);
            if (lineCache.size() > 4096)
                retire(lineCache);
            if (text.size() < 4096)
                lineCache.emplace(std::string(text), keep);
        }
        if (keep->syntaxError)
            raise("SYNTAX", keep->errorDetail);
        Frame& base = top();
        Ctl c;
        try {
            c = execCmds(*keep, 0, base, 0);
        } catch (ErrorM& e) {
            if (!handleTrap(base, e))
                throw;
            return;
        }
        if (c == Ctl::Goto) {
            base.rtn = gotoRtn;
            base.lineIdx = gotoLine;
            base.kind = Frame::Call;
            runFrame(base);
        }
    });
}

std::string Job::Impl::evaluate(std::string_view text)
{
    std::string out;
    boundary([&] {
        const Expr& e = parseExprCached(std::string(text));
        out = eval(e).str();
    });
    return out;
}

// }======

// {====== Frames

void Job::Impl::pushFrame(Frame& f)
{
    if (frames.size() >= kMaxFrames)
        raise("STACK");
    f.newedBase = newed.size();
    frames.push_back(&f);
}

void Job::Impl::popFrame(Frame& f) noexcept
{
    popFrameInline(f);
}

// popFrame's body, inline where a call ends normally.
[[gnu::always_inline]] inline void Job::Impl::popFrameInline(Frame& f) noexcept
{
    while (newed.size() > f.newedBase) {
        // (symtab never shrinks: the name was below its size when it was NEWed)
        auto& [id, outer] = newed.back();
        LVar& cur = symtab[id];
        if (outer) {
            cur.swap(outer);  // the outer node back, this frame's in 'outer'
            recycleFrom(outer);
        } else if (cur) {
            // The name had no value and no alias outside (see newName): emptied again, in
            // place while nothing else refers to its node.
            if (cur.use_count() == 1) {
                cur->clear();
            } else {
                cur.reset();
                freshInto(cur);
            }
        }
        newed.dropTop();
    }
    if (!exclusiveNews.empty()) [[unlikely]]
        endExclusiveNew(f);
    if (!f.newedSv.empty()) [[unlikely]]
        restoreSpecials(f);
    if (f.restoreTest)
        test = f.savedTest;
    if (!frames.empty() && frames.back() == &f)
        frames.pop_back();
}

void Job::Impl::beginExclusiveNew(const Frame& f, std::span<const uint32_t> keep)
{
    // A frame's later exclusive NEW keeps only what each of its NEWs kept: a name created
    // after both is undefined at the end if either NEW covers it.
    if (!exclusiveNews.empty() && exclusiveNews.back().frame == &f) {
        auto& kept = exclusiveNews.back().keep;
        std::erase_if(kept, [&](uint32_t id) { return std::find(keep.begin(), keep.end(), id) == keep.end(); });
        return;
    }
    ExclusiveNew& x = exclusiveNews.pushSlot();
    x.frame = &f;
    x.keep.assign(keep.begin(), keep.end());
}

void Job::Impl::nameCreated(uint32_t id)
{
    // (every covering frame notes it, not just the innermost: after that one ends the name
    // keeps an empty node, and a SET in a frame further out creates nothing)
    for (size_t i = 0; i < exclusiveNews.size(); ++i) {
        ExclusiveNew& x = exclusiveNews[i];
        if (std::find(x.keep.begin(), x.keep.end(), id) == x.keep.end())
            x.created.push_back(id);
    }
}

void Job::Impl::endExclusiveNew(const Frame& f) noexcept
{
    // (the frames end innermost first, so only the last entry can be this frame's)
    if (exclusiveNews.back().frame != &f)
        return;
    ExclusiveNew& x = exclusiveNews.back();
    for (uint32_t id : x.created) {
        LVar& cur = symtab[id];
        if (cur.use_count() == 1) {
            cur->clear();
        } else if (cur) {
            // (still shared: the name lets go of the node rather than clear it for the other)
            cur.reset();
            freshInto(cur);
        }
    }
    x.keep.clear();  // (the slot stays empty, its lists' room kept for the next one)
    x.created.clear();
    exclusiveNews.dropTop();
}

void Job::Impl::restoreSpecials(Frame& f) noexcept
{
    for (auto it = f.newedSv.rbegin(); it != f.newedSv.rend(); ++it) {
        if (it->first == Sv::ETrap)
            etrap = it->second;
        else if (it->first == Sv::EStack)
            estackBase = size_t(it->second.num().toInt());
    }
}

std::string Job::Impl::placeOf(const Frame& f) const
{
    // Xecute and block frames report the place of the routine line that runs them.
    const Frame* p = &f;
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if (*it == &f) {
            for (auto jt = it; jt != frames.rend(); ++jt)
                if ((*jt)->rtn) {
                    p = *jt;
                    break;
                }
            break;
        }
    }
    if (!p->rtn)
        return {};
    const Routine& r = *p->rtn;
    size_t idx = std::min(p->lineIdx, r.lines.empty() ? 0 : r.lines.size() - 1);
    for (size_t i = idx + 1; i-- > 0;) {
        if (!r.lines[i].label.empty()) {
            std::string s = r.lines[i].label;
            if (idx > i)
                s += "+" + std::to_string(idx - i);
            return s + "^" + r.name;
        }
    }
    return "+" + std::to_string(idx + 1) + "^" + r.name;
}

bool Job::Impl::handleTrap(Frame& f, ErrorM& e)
{
    if (!e.placed) {
        e.place = placeOf(f);
        e.placed = true;
    }
    std::string text = "<" + e.name + ">" + e.place + (e.detail.empty() ? "" : " *" + e.detail);
    if (etrap.str().empty() || f.trapping)
        return false;
    if (e.name == "STACK" && frames.size() > kMaxFrames - 50)
        return false;  // no room to run the trap at this depth
    if (!e.ecodeSet) {
        std::string code = ecodeFor(e);
        std::string old = ecode.str();
        ecode = Value(old.empty() ? code : old + code.substr(1));
    }
    e.ecodeSet = true;  // recorded: an outer level that sees the error again appends nothing
    zerror = Value(text);
    f.trapping = true;
    // The trap code runs as part of the frame that failed: its QUIT quits that frame (with a
    // value when the frame is an extrinsic).
    std::string trapCode = etrap.str();
    const Line& line = cachedLine(trapCode);
    if (line.syntaxError)
        raise("SYNTAX", line.errorDetail);
    quitHasValue = false;
    Ctl c = execCmds(line, 0, f, 0);
    if (c == Ctl::Goto && f.rtn) {
        // The trap sent execution elsewhere in this frame: carry on there.
        f.lineIdx = gotoLine;
        f.rtn = gotoRtn;
        runFrame(f);
        return true;
    }
    if (!ecode.str().empty())
        return false;
    f.trapEnded = true;
    return true;
}

Ctl Job::Impl::runFrame(Frame& f)
{
    for (;;) {
        try {
            while (f.lineIdx < f.rtn->lines.size()) {
                const Line& l = f.rtn->lines[f.lineIdx];
                if (l.level < f.level)
                    return Ctl::Next;
                if (l.level > f.level || (l.cmds.empty() && !l.syntaxError)) {
                    // a deeper block's line, or one with nothing to run (a comment): passed over
                    // (a call of a label whose comment lines follow it runs only its real lines)
                    ++f.lineIdx;
                    continue;
                }
                checkpoint();
                if (l.syntaxError)
                    raise("SYNTAX", l.errorDetail);
                Ctl c = execCmds(l, 0, f, 0);
                if (c == Ctl::Quit)
                    return c;
                if (c == Ctl::Goto) {
                    // A GOTO out of a dot block ends the block and carries on at the target
                    // in the frame that ran the block.
                    if (f.kind == Frame::Block && gotoRtn->lines[gotoLine].level != f.level)
                        return Ctl::Goto;
                    f.rtn = gotoRtn;
                    f.lineIdx = gotoLine;
                    continue;
                }
                ++f.lineIdx;
            }
            return Ctl::Next;
        } catch (ErrorM& e) {
            if (!handleTrap(f, e))
                throw;
            return Ctl::Quit;
        }
    }
}

Ctl Job::Impl::runQuitOnly(Frame& f)
{
    // (as runFrame and execCmds' QUIT do for that line)
    const Expr& x = *f.rtn->lines[f.lineIdx].cmds[0].args[0].value;
    try {
        checkpoint();
        Value& out = *f.quitInto;
        if (x.kind != Ex::Local || !takeFrameLocal(f, x, out))
            evalInto(x, out);
        quitHasValue = true;
    } catch (ErrorM& e) {
        if (!handleTrap(f, e))
            throw;
    }
    return Ctl::Quit;
}

Ctl Job::Impl::xecute(const std::string& text, Frame& /*caller*/)
{
    auto it = lineCache.find(text);
    std::shared_ptr<const Line> line;
    if (it != lineCache.end()) {
        line = it->second;
    } else {
        line = compileLine(text, true);
        if (lineCache.size() > 4096)
            retire(lineCache);
        if (text.size() < 4096)
            lineCache.emplace(text, line);
    }
    if (line->syntaxError)
        raise("SYNTAX", line->errorDetail);
    // A line not kept in the cache is freed when this returns: no resolved entry may outlive it.
    struct Uncached {
        Job::Impl& job;
        bool on;
        ~Uncached()
        {
            if (on)
                job.entryCache.clear();
        }
    } uncached{*this, text.size() >= 4096};
    Frame fx;
    fx.kind = Frame::Xecute;
    pushFrame(fx);
    Ctl c;
    try {
        c = execCmds(*line, 0, fx, 0);
    } catch (...) {
        popFrame(fx);
        throw;
    }
    popFrame(fx);
    return c == Ctl::Goto ? Ctl::Goto : Ctl::Next;
}

std::string Job::Impl::currentRoutineName()
{
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
        if ((*it)->rtn)
            return (*it)->rtn->name;
    if (eng.directRoutine.empty())
        raise("NOLINE");
    return eng.directRoutine;
}

// The line index of "label+offset" in routine "rname", loading the routine into "rtn";
// <NOROUTINE> or <NOLINE> when either is missing.
size_t Job::Impl::lineOf(const std::string& rname, const std::string& label, long offset,
                         std::shared_ptr<const Routine>& rtn)
{
    rtn = routine(rname);
    if (!rtn)
        raise("NOROUTINE", "^" + rname);
    long idx = 0;
    if (!label.empty()) {
        idx = rtn->findLabel(label);
        if (idx < 0)
            raise("NOLINE", label + "^" + rname);
    }
    idx += offset;
    if (idx < 0 || size_t(idx) >= rtn->lines.size())
        raise("NOLINE", label + (offset ? "+" + std::to_string(offset) : "") + "^" + rname);
    return size_t(idx);
}

void Job::Impl::resolveEntry(const EntryRef& er, std::shared_ptr<const Routine>& rtn, size_t& line,
                             std::string* routineName, std::string* labelName, long* offsetOut)
{
    std::string label = er.labelInd ? eval(*er.labelInd).str() : er.label;
    std::string rname;
    if (er.hasRoutine)
        rname = er.routineInd ? eval(*er.routineInd).str() : er.routine;
    else
        rname = currentRoutineName();
    long offset = er.offset ? long(eval(*er.offset).num().toInt()) : 0;
    if (routineName)
        *routineName = rname;
    if (labelName)
        *labelName = label;
    if (offsetOut)
        *offsetOut = offset;
    if (!routineName || !labelName) {
        line = lineOf(rname, label, offset, rtn);
    }
}

const Job::Impl::ResolvedEntry& Job::Impl::resolveCallSlow(const EntryRef& er, ResolvedEntry& scratch)
{
    const bool cacheable = !er.labelInd && !er.routineInd && (!er.offset || er.offset->kind == Ex::Lit);
    const Routine* from = nullptr;
    if (cacheable) {
        if (rtnGen != eng.routineGen.load()) {
            rtnCache.clear();  // routine() would drop it too: the cached entries go with it
            rtnGen = eng.routineGen.load();
            entryCache.clear();
        }
        if (!er.hasRoutine)
            for (auto it = frames.rbegin(); it != frames.rend(); ++it)
                if ((*it)->rtn) {
                    from = (*it)->rtn.get();
                    break;
                }
        EntryCache::Hot& hot = entryCache.hotFor(&er);
        if (hot.er == &er && hot.from == from && hot.gen == entryCache.gen)
            return *hot.entry;
        auto it = entryCache.byNode.find({&er, from});
        if (it != entryCache.byNode.end()) {
            hot = {&er, from, &it->second, entryCache.gen};
            return it->second;
        }
        if (!er.offset) {
            // label^routine (or label alone, in the calling routine 'from') found by its names
            EntryCache& c = entryCache;
            if (c.lastNamed && c.lastHasRoutine == er.hasRoutine && c.lastFrom == from && c.lastLabel == er.label &&
                (!er.hasRoutine || c.lastRoutine == er.routine)) {
                hot = {&er, from, c.lastNamed, entryCache.gen};
                return *c.lastNamed;
            }
            std::string& key = entryCache.key;
            key.assign(er.hasRoutine ? er.routine : std::string_view());
            key += '\0';
            key += er.label;
            key += '\0';
            key += er.hasRoutine ? '^' : '.';
            if (!er.hasRoutine)
                key.append(reinterpret_cast<const char*>(&from), sizeof from);
            auto named = entryCache.byName.find(key);
            if (named != entryCache.byName.end()) {
                c.lastNamed = &named->second;
                c.lastHasRoutine = er.hasRoutine;
                c.lastFrom = from;
                c.lastLabel = er.label;
                c.lastRoutine = er.routine;
                hot = {&er, from, &named->second, entryCache.gen};
                return named->second;
            }
        }
    }
    ResolvedEntry r;
    long offset = 0;
    resolveEntry(er, r.rtn, r.line, &r.rname, &r.label, &offset);
    // Natives first: they win over an M label of the same name.
    if (offset == 0 && !eng.natives.empty()) {
        auto it = eng.natives.find({r.rname, r.label});
        if (it != eng.natives.end())
            r.native = &it->second;
    }
    if (!r.native) {
        r.line = lineOf(r.rname, r.label, offset, r.rtn);
        // The comment lines the call's frame would pass over first (the label's own, as a
        // documented label has) are passed over here, once.
        r.first = r.line;
        const std::vector<Line>& lines = r.rtn->lines;
        while (r.first < lines.size() && lines[r.first].level == 0 && lines[r.first].cmds.empty() &&
               !lines[r.first].syntaxError)
            ++r.first;
        if (r.first < lines.size()) {
            const Line& l = lines[r.first];
            r.quitOnly = l.level == 0 && !l.syntaxError && l.cmds.size() == 1 && l.cmds[0].kind == Cm::Quit &&
                         !l.cmds[0].post && l.cmds[0].args.size() == 1 && l.cmds[0].args[0].value;
        }
    }
    if (!cacheable) {
        scratch = std::move(r);
        return scratch;
    }
    if (!er.offset)
        entryCache.byName.emplace(entryCache.key, r);  // the key resolveCall built above
    const ResolvedEntry& entry = entryCache.byNode.emplace(std::make_pair(&er, from), std::move(r)).first->second;
    entryCache.hotFor(&er) = {&er, from, &entry, entryCache.gen};
    return entry;
}

void Job::Impl::callInto(const EntryRef& er, const std::vector<Actual>& actuals, bool hasParens, Value* result)
{
    // (an entry with indirection is worked out into the job's scratch entry: what is needed of
    // it is copied below before anything else can run)
    const ResolvedEntry& re = resolveCall(er, callScratch);
    const bool extrinsic = result != nullptr;
    if (re.native) {
        // (copied: running the native may drop the cache 're' lives in)
        const NativeLabel& native = *re.native;
        const std::string rname = re.rname, label = re.label;
        {
            std::vector<std::optional<std::string>> args;
            args.reserve(actuals.size());
            for (const Actual& a : actuals) {
                if (a.kind == Actual::Omitted) {
                    args.emplace_back(std::nullopt);
                } else if (a.kind == Actual::ByValue) {
                    args.emplace_back(eval(*a.expr).takeStr());
                } else {
                    auto v = get(makeRef(*a.expr));
                    args.emplace_back(v ? std::optional<std::string>(v->str()) : std::nullopt);
                }
            }
            // A native raises M errors as MError; they continue as errors of this frame.
            try {
                std::string r = native(*self, args);
                if (result)
                    *result = Value(std::move(r));
                return;
            } catch (const MError& e) {
                ErrorM err{e.name(), e.detail(), e.place(), !e.place().empty(), false};
                throw err;
            } catch (const ErrorM&) {
                throw;
            } catch (const HaltSignal&) {
                throw;
            } catch (const std::exception& e) {
                raise("SYSTEM", label + "^" + rname + ": " + e.what());
            }
        }
    }
    // (copied: evaluating the actuals may drop the cache 're' lives in)
    // The new frame holds its routine. A call within the calling frame's routine refers to it
    // without a count (no atomic update per call): the calling frame holds it and outlives
    // this one.
    std::shared_ptr<const Routine> rtn;
    if (!frames.empty() && frames.back()->rtn.get() == re.rtn.get())
        rtn = std::shared_ptr<const Routine>(std::shared_ptr<const Routine>(), re.rtn.get());
    else
        rtn = re.rtn;
    const Line& target = rtn->lines[re.line];
    if (!actuals.empty() || hasParens) {
        if (!target.hasFormals)
            raiseCode("M20", "PARAMETER", re.label + "^" + re.rname);
        if (actuals.size() > target.formals.size())
            raise("PARAMETER", re.label + "^" + re.rname);
    }
    // Evaluate the actual list in the caller's context before the new level exists: each
    // actual goes onto the NEW stack at once, in the slot its formal will use (a value into a
    // fresh node, a reference as the caller's node). Only when all are evaluated do the
    // formals take them (the slots then hold the outer nodes), so an actual that names a
    // formal still reads the caller's variable.
    const size_t base = newed.size();
    const size_t nBound = actuals.size();
    const size_t nFormals = target.formals.size();
    Frame f;
    f.kind = Frame::Call;
    f.rtn = std::move(rtn);  // keeps 'target' alive while the formals are bound
    f.lineIdx = re.first;
    const bool quitOnly = extrinsic && re.quitOnly;
    f.extrinsic = extrinsic;
    if (extrinsic) {
        f.restoreTest = true;
        f.savedTest = test;
        f.quitInto = result;
    }
    try {
        for (size_t ai = 0; ai < nBound; ++ai) {
            const Actual& a = actuals[ai];
            const uint32_t id = target.formals[ai];
            if (a.kind == Actual::ByValue) {
                // The value is put straight into the slot's node, reusing its text buffer: a
                // literal or variable copied, anything else evaluated into it. No name reaches
                // the node yet, so the evaluation cannot read it; calls made by it push their
                // slots above this one and take them off again.
                auto& s = newed.pushSlot();
                s.first = id;
                freshInto(s.second);
                LNode& n = *s.second;  // ('s' may move while the actual is evaluated; 'n' does not)
                const Expr& x = *a.expr;
                if (x.kind == Ex::Lit) {
                    n.val = x.lit;
                } else if (x.numeric) {
                    n.val.setNumber(evalNum(x));
                } else {
                    const LNode* src = nullptr;
                    if (x.kind == Ex::Local && x.kids.empty() && x.id < symtab.size())
                        src = symtab[x.id].get();
                    if (src && src->has)
                        n.val = src->val;
                    else
                        evalInto(x, n.val);
                }
                n.has = true;
            } else if (a.kind == Actual::ByRef) {
                uint32_t ref;
                if (a.expr->kind == Ex::Local) {
                    ref = a.expr->id;
                } else {
                    const Expr& n = parseGlvnCached(eval(*a.expr->kids[0]).str());
                    if (n.kind != Ex::Local || !n.kids.empty())
                        raise("SYNTAX");
                    ref = n.id;
                }
                LVar& caller = slot(ref);
                auto& s = newed.pushSlot();
                s.first = id;
                s.second = caller;
            } else {
                auto& s = newed.pushSlot();
                s.first = id;
                freshInto(s.second);
            }
        }
        if (frames.size() >= kMaxFrames)
            raise("STACK");
    } catch (...) {
        // Not bound yet: the nodes of the actuals evaluated so far are given up.
        while (newed.size() > base) {
            recycleFrom(newed.back().second);
            newed.dropTop();
        }
        throw;
    }
    for (size_t i = 0; i < nBound; ++i) {
        auto& s = newed[base + i];
        if (s.first >= symtab.size())
            symtab.resize(s.first + 1);
        symtab[s.first].swap(s.second);  // the formal's node in, the outer node kept
    }
    f.newedBase = base;  // (the frame's NEW stack starts at the formals)
    try {
        frames.push_back(&f);
        if (!exclusiveNews.empty()) [[unlikely]] {
            // A formal without an outer node is a name created under an exclusive NEW.
            for (size_t i = 0; i < nBound; ++i)
                if (!newed[base + i].second)
                    nameCreated(newed[base + i].first);
        }
        for (size_t i = nBound; i < nFormals; ++i)
            newName(target.formals[i]);
        quitHasValue = false;
        Ctl c = quitOnly ? runQuitOnly(f) : runFrame(f);
        if (extrinsic) {
            if (c == Ctl::Quit && !quitHasValue && f.trapEnded) {
                // $ETRAP handled an error here and cleared $ECODE: the frame's implicit QUIT
                // gives the caller "" (whatever a QUIT value that failed left in 'result').
                *result = Value();
            } else if (c != Ctl::Quit || !quitHasValue) {
                raise("QUITARGREQD");
            }
            quitHasValue = false;
        }
    } catch (...) {
        popFrame(f);
        throw;
    }
    popFrameInline(f);
}

// }======

// {====== Commands

bool Job::Impl::takeFrameLocal(const Frame& f, const Expr& e, Value& out)
{
    if (e.kind != Ex::Local || !e.kids.empty() || e.id >= symtab.size())
        return false;
    LVar& n = symtab[e.id];
    // Only a node nothing else shares (no by-reference alias, no outer level) that the end of
    // this frame throws away: a name NEWed here or a formal parameter of this call.
    if (!n || !n->has || n.use_count() != 1)
        return false;
    for (size_t i = f.newedBase; i < newed.size(); ++i) {
        if (newed[i].first == e.id) {
            out = std::move(n->val);
            n->has = false;  // (the node is cleared when the frame ends)
            return true;
        }
    }
    return false;
}

const std::vector<Arg>& Job::Impl::indirectArgs(Cm cmd, const std::string& text)
{
    guardStack();
    std::string key;
    key += char('A' + int(cmd));
    key += text;
    auto it = argCache.find(key);
    if (it != argCache.end())
        return *it->second;
    if (argCache.size() > 4096)
        retire(argCache);
    auto args = std::make_shared<const std::vector<Arg>>(compileArgs(cmd, text));
    return *argCache.emplace(key, std::move(args)).first->second;
}


void Job::Impl::doNew(const Arg& a, Frame& f)
{
    if (a.ind) {
        for (const Arg& sub : indirectArgs(Cm::New, eval(*a.ind).str()))
            doNew(sub, f);
        return;
    }
    if (a.flag) {
        // Exclusive NEW: every name except those listed, those without a node yet included.
        std::vector<uint32_t> keep;
        for (const auto& t : a.targets)
            keep.push_back(t->id);
        for (uint32_t id = 0; id < symtab.size(); ++id)
            if (symtab[id] && std::find(keep.begin(), keep.end(), id) == keep.end())
                newName(id);
        beginExclusiveNew(f, keep);
        return;
    }
    for (const auto& t : a.targets) {
        if (t->kind == Ex::Special) {
            Sv sv = Sv(t->id);
            if (sv == Sv::ETrap) {
                f.newedSv.emplace_back(sv, etrap);
            } else if (sv == Sv::EStack) {
                f.newedSv.emplace_back(sv, Value::fromInt(int64_t(estackBase)));
                estackBase = frames.size() - 1;
            } else if (sv != Sv::ECode) {  // NEW $ECODE is accepted and changes nothing
                raise("COMMAND", "NEW");
            }
            continue;
        }
        newName(t->id);
        if (a.value) {
            Value v = eval(*a.value);
            LVar& s = slot(t->id);
            s->has = true;
            s->val = std::move(v);
        }
    }
}

void Job::Impl::doSet(const Arg& a)
{
    // Fast path with a small frame: s x=expression whose value is a number (arithmetic, a
    // relation, $L, ...) on an unsubscripted local keeps the number (no text until one is
    // asked for); everything else is in doSetOther.
    if (a.plainSet) {
        const Expr& e = *a.value;
        if (e.numeric) {
            const Number n = evalNum(e);
            LVar& s = slot(a.nameId);
            s->val.setNumber(n);
            s->has = true;
            return;
        }
        if (e.kind == Ex::Local && e.kids.empty() && e.id < symtab.size()) {
            // s x=y of a defined y: copied into x's node (its text buffer reused)
            if (const LNode* src = symtab[e.id].get(); src && src->has) {
                LNode* n = slot(a.nameId).get();
                if (n != src)
                    n->val = src->val;
                n->has = true;
                return;
            }
        } else if (e.kind == Ex::Lit) {
            LNode* n = slot(a.nameId).get();
            n->val = e.lit;
            n->has = true;
            return;
        }
        if (a.valueInPlace && (e.kind == Ex::Concat || (e.kind == Ex::Func && Fn(e.id) != Fn::Order))) {
            // s x=$E/$P/$TR/...(...) or x=a_b: written into x's node (see doSetOther)
            LVar& s = slot(a.nameId);
            evalInto(e, s->val);
            s->has = true;
            return;
        }
        if (e.kind == Ex::Extrinsic)
            return setFromCall(a);
        if (e.kind == Ex::Func && Fn(e.id) == Fn::Order) {
            // s x=$o(...), a walk's step: the answer goes straight into x's node, even when x
            // is the subscript the step starts from.
            LNode* n = slot(a.nameId).get();
            if (orderInto(e, n->val)) {
                n->has = true;
                return;
            }
        }
    }
    doSetOther(a);
}

void Job::Impl::setFromCall(const Arg& a)
{
    // (the call first: it may read or change x)
    const Expr& e = *a.value;
    guardStack();
    Value v = call(*e.entry, e.actuals, e.hasParens, true);
    LVar& s = slot(a.nameId);
    s->val = std::move(v);
    s->has = true;
}

void Job::Impl::doSetOther(const Arg& a)
{
    if (a.ind) {
        for (const Arg& sub : indirectArgs(Cm::Set, eval(*a.ind).str()))
            doSet(sub);
        return;
    }
    // Fast path: s x=expr on an unsubscripted local; a variable or literal value is copied
    // straight into x's node (whose text buffer is reused).
    if (a.plainSet) {
        const Expr& e = *a.value;
        if (e.kind == Ex::Lit || (e.kind == Ex::Local && e.kids.empty())) {
            Value tmp;
            const Value& v = evalRef(e, tmp);
            LVar& s = slot(a.nameId);
            if (&v == &tmp)
                s->val = std::move(tmp);
            else if (&v != &s->val)
                s->val = v;
            s->has = true;
            return;
        }
        if (a.appendInPlace) {
            const uint32_t id = a.nameId;
            const LVar* var = id < symtab.size() ? &symtab[id] : nullptr;
            LNode* n = var ? var->get() : nullptr;
            // (an x shared with a by-reference alias may still be read by an operand, as in
            // s x=x_y_y with y bound to x: all of them are then read before x changes)
            if (n && n->has && (a.selfAt > 0 || var->use_count() > 1)) {
                // s x=a_x_b: the other operands neither change nor read x; the ones before it
                // and after it are put together first, then around x's text (x is left as it
                // was when one fails).
                Value tmp;
                std::string before, after;
                for (size_t i = 0; i < e.kids.size(); ++i) {
                    if (i == a.selfAt)
                        continue;
                    std::string& part = i < a.selfAt ? before : after;
                    const std::string_view t = textRef(*e.kids[i], tmp);
                    checkLength(part.size() + t.size());
                    part += t;
                }
                std::string& out = n->val.textToChange();
                checkLength(before.size() + out.size() + after.size());
                out.insert(0, before);
                out += after;
                return;
            }
            if (n && n->has) {
                // s x=x_...: the operands neither change nor read x, so they are appended to
                // its text as they are evaluated; an error in one leaves x as it was.
                std::string& out = n->val.textToChange();
                const size_t oldSize = out.size();
                try {
                    Value tmp;
                    for (size_t i = 1; i < e.kids.size(); ++i) {
                        const std::string_view t = textRef(*e.kids[i], tmp);
                        checkLength(out.size() + t.size());
                        out += t;
                    }
                } catch (...) {
                    out.resize(oldSize);
                    throw;
                }
                return;
            }
        }
        if (a.valueInPlace) {
            // The value reads neither x nor anything its evaluation could change: it is
            // written into x's node (its text buffer reused) once evaluated whole.
            LVar& s = slot(a.nameId);
            evalInto(e, s->val);
            s->has = true;
            return;
        }
        if (e.kind == Ex::Concat) {
            // (built aside first: an operand may read or change x, or fail) When x has no
            // buffer of its own, in the string's own bytes, where a short text needs none.
            if (const LNode* cur = a.nameId < symtab.size() ? symtab[a.nameId].get() : nullptr;
                !cur || cur->val.textCapacity() <= kShortText) {
                std::string buf;
                concatBuild(e, buf);
                LVar& s = slot(a.nameId);
                s->val.moveText(std::move(buf));
                s->has = true;
                return;
            }
            std::string buf = pooledText();
            concatBuild(e, buf);
            LVar& s = slot(a.nameId);
            s->val.swapText(buf);
            s->has = true;
            givePooledText(std::move(buf));
            return;
        }
        Value v = eval(e);
        LVar& s = slot(a.nameId);
        s->val = std::move(v);
        s->has = true;
        return;
    }
    // The targets' references are evaluated before the value, left to right: s a(i)=$i(i) sets
    // the node of the old i.
    if (a.targets.size() == 1) {
        if (setPureLocal(*a.targets[0], *a.value))
            return;
        SetPlace p = place(*a.targets[0]);
        assign(p, eval(*a.value));
        return;
    }
    std::vector<SetPlace> places;
    places.reserve(a.targets.size());
    for (const auto& t : a.targets)
        places.push_back(place(*t));
    Value v = eval(*a.value);
    for (const SetPlace& p : places)
        assign(p, v);
}

void Job::Impl::doKill(const Arg& a)
{
    if (a.ind) {
        for (const Arg& sub : indirectArgs(Cm::Kill, eval(*a.ind).str()))
            doKill(sub);
        return;
    }
    if (a.flag) {
        std::vector<uint32_t> keep;
        for (const auto& t : a.targets)
            keep.push_back(t->id);
        for (uint32_t id = 0; id < symtab.size(); ++id)
            if (symtab[id] && std::find(keep.begin(), keep.end(), id) == keep.end())
                symtab[id]->clear();
        return;
    }
    for (const auto& t : a.targets)
        kill(makeRef(*t));
}

void Job::Impl::doMerge(const Arg& a)
{
    if (a.ind) {
        for (const Arg& sub : indirectArgs(Cm::Merge, eval(*a.ind).str()))
            doMerge(sub);
        return;
    }
    Ref dst = makeRef(*a.targets[0]);
    Ref src = makeRef(*a.value);
    // One tree into a part of itself (or a part into the whole) would have to copy what it is
    // writing: the standard's M19. A node merged into itself changes nothing.
    bool sameTree;
    if (dst.global || src.global)
        sameTree = dst.global && src.global && dst.gname == src.gname && dbFor(dst) == dbFor(src);
    else
        sameTree = dst.id == src.id || (dst.id < symtab.size() && src.id < symtab.size() && symtab[dst.id] &&
                                         symtab[dst.id] == symtab[src.id]);  // by-reference aliases
    if (sameTree) {
        size_t common = std::min(dst.subs.size(), src.subs.size());
        bool related = true;
        for (size_t i = 0; related && i < common; ++i)
            related = collate(dst.subs[i], src.subs[i]) == 0;
        if (related) {
            if (dst.subs.size() == src.subs.size())
                return;
            raise("MERGE", refText(dst) + "=" + refText(src));
        }
    }
    // Collect the source first (source and destination may overlap).
    std::vector<std::pair<std::vector<Value>, Value>> nodes;
    if (auto v = get(src))
        nodes.emplace_back(std::vector<Value>{}, *v);
    Ref cur = src;
    size_t depth = src.subs.size();
    for (;;) {
        checkInterrupt();
        auto next = query(cur, 1);
        if (!next)
            break;
        bool inside = next->subs.size() > depth;
        for (size_t i = 0; inside && i < depth; ++i)
            if (collate(next->subs[i], src.subs[i]) != 0)
                inside = false;
        if (!inside)
            break;
        std::vector<Value> rest(next->subs.begin() + long(depth), next->subs.end());
        nodes.emplace_back(std::move(rest), getOrUndef(*next));
        cur = std::move(*next);
    }
    for (auto& [rest, v] : nodes) {
        checkInterrupt();
        Ref d = dst;
        for (auto& s : rest)
            d.subs.push_back(s);
        set(d, v);
    }
    if (dst.global)
        noteNaked(dst);  // as after a SET of the target
}

namespace {

constexpr int64_t kSmallInt = 100000000000000000LL;  // 10^17

// 'n' as an integer of magnitude below 10^17, when it is one.
bool smallInt(const Number& n, int64_t& out)
{
    out = n.m;
    return n.e == 0 && n.m < kSmallInt && n.m > -kSmallInt;  // (integers below 10^18: e == 0)
}

}  // namespace

Ctl Job::Impl::execFor(const Line& line, size_t i, const Cmd& cmd, Frame& f, int forDepth)
{
    // The body: the commands after the FOR on its line. One that opens with an argumentless
    // QUIT under a condition (f i=1:1:n q:cond ...) has the condition tested here, and the
    // commands after it run only when there are some: an empty body or one made of that
    // QUIT alone makes no call per turn.
    const size_t nCmds = line.cmds.size();
    size_t bodyFrom = i + 1;
    const Expr* quitIf = nullptr;
    if (bodyFrom < nCmds) {
        const Cmd& first = line.cmds[bodyFrom];
        if (first.kind == Cm::Quit && first.post && first.args.empty()) {
            quitIf = first.post.get();
            ++bodyFrom;
        }
    }
    // One turn of the body: Ctl::Quit when the loop ends (a QUIT), Ctl::Goto, or Ctl::Next.
    auto turn = [&]() __attribute__((always_inline)) -> Ctl {
        checkpoint();
        if (quitIf && (quitIf->nk == Nk::EqByte ? equalsByte(*quitIf) : truth(*quitIf)))
            return Ctl::Quit;
        if (bodyFrom >= nCmds)
            return Ctl::Next;
        return execCmds(line, bodyFrom, f, forDepth + 1);
    };
    if (cmd.args.empty()) {
        for (;;) {
            checkpoint();
            Ctl c = execCmds(line, i + 1, f, forDepth + 1);
            if (c == Ctl::Quit)
                return Ctl::Next;
            if (c == Ctl::Goto)
                return c;
        }
    }
    for (const Arg& a : cmd.args) {
        const Expr& var = *a.targets[0];
        bool simple = var.kind == Ex::Local && var.kids.empty();
        auto assign = [&](const Value& v) {
            if (simple) {
                LVar& s = slot(var.id);
                s->val = v;
                s->has = true;
            } else {
                setTarget(var, v);
            }
        };
        auto current = [&]() -> Number {
            // The loop variable must still be defined when the increment is added (M15).
            if (simple) {
                LVar& s = slot(var.id);
                if (!s->has)
                    raiseCode("M15", "UNDEFINED", nameOf(var.id));
                return s->val.num();
            }
            Ref r = makeRef(var);
            auto v = get(r);
            if (!v)
                raiseCode("M15", "UNDEFINED", refText(r));
            return v->num();
        };
        for (const auto& fp : a.forParams) {
            if (!fp.incr) {
                assign(eval(*fp.start));
                Ctl c = turn();
                if (c == Ctl::Quit)
                    return Ctl::Next;
                if (c == Ctl::Goto)
                    return c;
                continue;
            }
            Number start = evalNum(*fp.start);
            Number incr = evalNum(*fp.incr);
            std::optional<Number> limit;
            if (fp.limit)
                limit = evalNum(*fp.limit);
            if (limit) {
                // The variable takes the start value (its number) before the first test of the
                // limit: a FOR that runs its body zero times still sets it.
                const int cmp = numCompare(start, *limit);
                if (incr.m >= 0 ? cmp > 0 : cmp < 0) {
                    if (simple) {
                        LVar& s = slot(var.id);
                        s->val.setNumber(start);
                        s->has = true;
                    } else {
                        assign(Value(start));
                    }
                    continue;
                }
            }
            Number v = start;
            // An integer loop counts in int64 while the variable holds the number it was given
            // (all below 10^17 in magnitude, so no sum overflows): the step is an addition and
            // the end test a comparison. A body that changes the variable, or a value that
            // leaves the range, continues with M's arithmetic.
            int64_t iv = 0, iIncr = 0, iLimit = 0;
            bool ints = smallInt(start, iv) && smallInt(incr, iIncr) && (!limit || smallInt(*limit, iLimit));
            if (ints && simple) {
                // The variable's node is looked up again after each turn: the body may have
                // killed or NEWed the variable, or made the symbol table grow.
                const uint32_t id = var.id;
                const bool up = iIncr >= 0;
                // (no limit: the counter's own range is one, past which M's arithmetic goes on)
                if (!limit)
                    iLimit = up ? kSmallInt - 1 : 1 - kSmallInt;
                for (;;) {
                    if (up ? iv > iLimit : iv < iLimit) {
                        if (limit)
                            break;
                        v = numdetail::plainNumber(iv);  // (below 2*10^17: an exact integer)
                        ints = false;
                        goto general;
                    }
                    LNode* node = id < symtab.size() ? symtab[id].get() : nullptr;
                    if (!node) [[unlikely]]
                        node = slotSlow(id).get();
                    node->val.setNumber(numdetail::plainNumber(iv));
                    node->has = true;
                    const Ctl c = turn();
                    if (c == Ctl::Quit)
                        return Ctl::Next;
                    if (c == Ctl::Goto)
                        return c;
                    node = id < symtab.size() ? symtab[id].get() : nullptr;
                    if (!node || !node->has) [[unlikely]]
                        raiseCode("M15", "UNDEFINED", nameOf(id));
                    const Number& cur = node->val.num();
                    if (cur.m != iv || cur.e != 0) [[unlikely]] {
                        // The body changed the variable: M's arithmetic from its value.
                        v = numAdd(cur, incr);
                        ints = smallInt(v, iv);
                        goto general;
                    }
                    iv += iIncr;  // (below 2*10^17 in magnitude: no overflow)
                }
                continue;
            }
        general:
            for (;;) {
                if (limit) {
                    if (ints) {
                        if (iIncr >= 0 ? iv > iLimit : iv < iLimit)
                            break;
                    } else {
                        int cmp = numCompare(v, *limit);
                        if (incr.m >= 0 ? cmp > 0 : cmp < 0)
                            break;
                    }
                }
                if (simple) {
                    LVar& s = slot(var.id);
                    s->val.setNumber(v);
                    s->has = true;
                } else {
                    assign(Value(v));
                }
                Ctl c = turn();
                if (c == Ctl::Quit)
                    return Ctl::Next;
                if (c == Ctl::Goto)
                    return c;
                const Number cur = current();
                if (ints && cur == v && iv + iIncr < kSmallInt && iv + iIncr > -kSmallInt) {
                    iv += iIncr;
                    numdetail::intNumber(iv, v);
                    continue;
                }
                v = numAdd(cur, incr);
                ints = ints && smallInt(v, iv);
            }
        }
    }
    return Ctl::Next;
}

Ctl Job::Impl::execCmds(const Line& line, size_t from, Frame& f, int forDepth)
{
    guardStack();
    const size_t n = line.cmds.size();
    for (size_t i = from; i < n; ++i) {
        const Cmd& c = line.cmds[i];
        if (c.post && !truth(*c.post))
            continue;
        switch (c.kind) {
        case Cm::Set:
            for (const Arg& a : c.args)
                doSet(a);
            break;
        case Cm::If:
            if (c.args.empty()) {
                if (!test)
                    return Ctl::Next;
                break;
            }
            for (const Arg& a : c.args) {
                bool t = truth(*a.value);
                test = t;
                if (!t)
                    return Ctl::Next;
            }
            break;
        case Cm::Else:
            if (test)
                return Ctl::Next;
            break;
        case Cm::For:
            return execFor(line, i, c, f, forDepth);
        case Cm::Quit:
            if (!c.args.empty()) {
                if (forDepth > 0)
                    raiseCode("M16", "COMMAND", "QUIT with an argument inside FOR");
                if (f.extrinsic) {
                    // (straight into the caller's result)
                    Value& out = *f.quitInto;
                    const Expr& x = *c.args[0].value;
                    if (x.kind != Ex::Local || !takeFrameLocal(f, x, out))
                        evalInto(x, out);
                } else {
                    evalInto(*c.args[0].value, quitValue);  // (its errors come first)
                    raise("NOTEXTRINSIC");
                }
                quitHasValue = true;
            } else if (forDepth == 0 && f.extrinsic) {
                raise("QUITARGREQD");
            }
            return Ctl::Quit;
        case Cm::New:
            if (c.args.empty()) {
                // Every name, those without a node yet included.
                for (uint32_t id = 0; id < symtab.size(); ++id)
                    if (symtab[id])
                        newName(id);
                beginExclusiveNew(f, {});
                break;
            }
            for (const Arg& a : c.args) {
                if (a.plainNew)
                    newName(a.nameId);  // (without reading the name's node)
                else
                    doNew(a, f);
            }
            break;
        default: {
            // The other commands, out of line (a small frame for the common ones)
            const Ctl r = execOther(line, c, f);
            if (r != Ctl::Next)
                return r;
            break;
        }
        }
    }
    return Ctl::Next;
}

Ctl Job::Impl::execOther(const Line& line, const Cmd& c, Frame& f)
{
    switch (c.kind) {
    case Cm::Do:
        if (c.args.empty()) {
            if (!f.rtn)
                break;  // a direct line has no block below it
            Frame b;
            b.kind = Frame::Block;
            b.rtn = f.rtn;
            b.lineIdx = f.lineIdx + 1;
            b.level = line.level + 1;
            b.restoreTest = true;
            b.savedTest = test;
            pushFrame(b);
            Ctl bc;
            try {
                bc = runFrame(b);
            } catch (...) {
                popFrame(b);
                throw;
            }
            popFrame(b);
            if (bc == Ctl::Goto)
                return Ctl::Goto;
            break;
        }
        for (const Arg& a : c.args) {
            if (a.post && !truth(*a.post))
                continue;
            if (a.ind) {
                std::string text = eval(*a.ind).str();
                for (const Arg& sub : indirectArgs(Cm::Do, text)) {
                    if (sub.post && !truth(*sub.post))
                        continue;
                    if (sub.ind)
                        raise("SYNTAX");
                    call(*sub.entry, sub.actuals, sub.hasParens, false);
                }
                continue;
            }
            call(*a.entry, a.actuals, a.hasParens, false);
        }
        break;
    case Cm::Goto:
        for (const Arg& a : c.args) {
            if (a.post && !truth(*a.post))
                continue;
            const EntryRef* er = a.entry.get();
            const Arg* sub = nullptr;
            if (a.ind) {
                const auto& args = indirectArgs(Cm::Goto, eval(*a.ind).str());
                if (args.size() != 1 || !args[0].entry)
                    raise("SYNTAX");
                sub = &args[0];
                if (sub->post && !truth(*sub->post))
                    continue;
                er = sub->entry.get();
            }
            resolveEntry(*er, gotoRtn, gotoLine);
            return Ctl::Goto;
        }
        break;
    case Cm::Halt:
        throw HaltSignal{};
    case Cm::Hang: {
        releaseWriter();
        double secs = eval(*c.args[0].value).num().toDouble();
        auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(std::max(0.0, std::min(secs, 1e9))));
        while (std::chrono::steady_clock::now() < until) {
            checkInterrupt();
            std::chrono::steady_clock::duration left = until - std::chrono::steady_clock::now();
            std::chrono::steady_clock::duration step = std::chrono::milliseconds(20);
            std::this_thread::sleep_for(std::min(left, step));
        }
        break;
    }
    case Cm::Kill:
        if (c.args.empty()) {
            for (auto& s : symtab)
                if (s)
                    s->clear();
            break;
        }
        for (const Arg& a : c.args)
            doKill(a);
        break;
    case Cm::ZKill:
        for (const Arg& a : c.args) {
            Ref r = makeRef(*a.targets[0]);
            if (r.global) {
                // Keep the descendants: save them, kill, put them back.
                auto v = get(r);
                if (v) {
                    std::vector<std::pair<Ref, Value>> below;
                    Ref cur = r;
                    for (;;) {
                        auto next = query(cur, 1);
                        if (!next || next->subs.size() <= r.subs.size())
                            break;
                        bool inside = true;
                        for (size_t k = 0; k < r.subs.size(); ++k)
                            if (collate(next->subs[k], r.subs[k]) != 0)
                                inside = false;
                        if (!inside)
                            break;
                        below.emplace_back(*next, getOrUndef(*next));
                        cur = *next;
                    }
                    kill(r);
                    for (auto& [ref, val] : below)
                        set(ref, val);
                }
            } else {
                LVar& s = slot(r.id);
                LNode* node = s.get();
                for (const Value& sub : r.subs) {
                    node = node->kids.find(sub);
                    if (!node)
                        break;
                }
                if (node && node->kids.empty()) {
                    kill(r);  // no descendants: the node goes, as do ancestors left empty
                } else if (node) {
                    node->has = false;
                    node->val = Value();
                }
            }
        }
        break;
    case Cm::Merge:
        for (const Arg& a : c.args)
            doMerge(a);
        break;
    case Cm::Xecute:
        for (const Arg& a : c.args) {
            if (a.post && !truth(*a.post))
                continue;
            std::string text = eval(*a.value).str();
            if (xecute(text, f) == Ctl::Goto)
                return Ctl::Goto;
        }
        break;
    case Cm::Write:
        if (c.args.empty()) {
            doZWrite(nullptr);
            break;
        }
        for (const Arg& a : c.args)
            doWrite(a);
        break;
    case Cm::Read:
        for (const Arg& a : c.args)
            doRead(a);
        break;
    case Cm::ZWrite:
        if (c.args.empty()) {
            doZWrite(nullptr);
            break;
        }
        for (const Arg& a : c.args)
            doZWrite(&a);
        break;
    case Cm::Lock:
        doLock(c);
        break;
    case Cm::Open:
        for (const Arg& a : c.args)
            open(eval(*a.value).str(), a.extra ? eval(*a.extra).str() : std::string(), a.flag, a.timeout.get());
        break;
    case Cm::Use:
        for (const Arg& a : c.args)
            use(eval(*a.value).str());
        break;
    case Cm::Close:
        for (const Arg& a : c.args)
            close(eval(*a.value).str());
        break;
    case Cm::ZNspace:
        setNamespace(eval(*c.args[0].value).str());
        break;
    case Cm::TStart:
        tstart();
        break;
    case Cm::TCommit:
        tcommit();
        break;
    case Cm::TRollback:
        trollback();
        break;
    case Cm::ZTrap: {
        std::string t = c.args.empty() ? std::string() : eval(*c.args[0].value).str();
        raise(("Z" + t).c_str());
    }
    case Cm::Job:
        raise("COMMAND", "JOB");
    case Cm::ZHalt:
        throw HaltSignal{};
    case Cm::Break:
    case Cm::View:
        break;
    default:
        break;
    }
    return Ctl::Next;
}

// }======

}  // namespace mumps
