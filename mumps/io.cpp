// Devices: the principal device (the embedder's JobIo hooks) and files opened with OPEN; the
// WRITE, READ and ZWRITE commands with $X/$Y bookkeeping.
#include "mumps/interp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mumps {

// $X and $Y after writing 'bytes' to the current device.
void Job::Impl::advance(std::string_view bytes)
{
    for (char c : bytes) {
        if (c == '\n' || c == '\r')
            cur->x = 0;
        else if (uint8_t(c) >= 32)
            ++cur->x;
        if (c == '\n')
            ++cur->y;
    }
}

void Job::Impl::writeOut(std::string_view bytes)
{
    if (bytes.empty())
        return;
    advance(bytes);
    if (cur->principal) {
        if (io.write)
            io.write(bytes);
        return;
    }
    if (!cur->file || !cur->canWrite)
        raise("NOTOPEN", cur->name + " is not open for writing");
    if (std::fwrite(bytes.data(), 1, bytes.size(), cur->file) != bytes.size())
        raise("DEVICE", std::strerror(errno));
}

void Job::Impl::writeNewline()
{
    if (cur->principal) {
        if (io.write)
            io.write("\r\n");
    } else {
        if (!cur->file || !cur->canWrite)
            raise("NOTOPEN", cur->name + " is not open for writing");
        std::fputc('\n', cur->file);
    }
    cur->x = 0;
    ++cur->y;
}

void Job::Impl::writeFormFeed()
{
    if (cur->principal) {
        if (io.write)
            io.write("\f");
    } else if (cur->file && cur->canWrite) {
        std::fputc('\f', cur->file);
    }
    cur->x = 0;
    cur->y = 0;
}

void Job::Impl::writeTab(long col)
{
    if (col > cur->x) {
        checkLength(size_t(col - cur->x));
        writeOut(std::string(size_t(col - cur->x), ' '));
    }
}

void Job::Impl::doWrite(const Arg& a)
{
    if (a.ind) {
        for (const Arg& sub : indirectArgs(Cm::Write, eval(*a.ind).str()))
            doWrite(sub);
        return;
    }
    switch (a.kind) {
    case '!': writeNewline(); break;
    case '#': writeFormFeed(); break;
    case '?': writeTab(long(eval(*a.value).num().toInt())); break;
    case '*': {
        int64_t c = eval(*a.value).num().toInt();
        if (c >= 0 && c <= 255) {
            char ch = char(c);
            if (cur->principal && io.writeChar) {
                advance(std::string_view(&ch, 1));
                io.writeChar(int(c));
            } else {
                writeOut(std::string_view(&ch, 1));
            }
        }
        break;
    }
    default: {
        Value v = eval(*a.value);
        writeOut(v.str());
    }
    }
}

std::optional<std::string> Job::Impl::readIn(long maxChars, double timeout)
{
    if (cur->principal) {
        if (!io.read)
            return std::string();
        releaseWriter();
        return io.read(int(std::max<long>(0, maxChars)), timeout);
    }
    if (!cur->file || !cur->canRead)
        raise("NOTOPEN", cur->name + " is not open for reading");
    std::string line;
    int c;
    bool any = false;
    while ((c = std::fgetc(cur->file)) != EOF) {
        any = true;
        if (maxChars <= 0 && c == '\n')
            break;
        line += char(c);
        checkLength(line.size());
        if (maxChars > 0 && long(line.size()) >= maxChars)
            break;
    }
    if (!any)
        cur->eof = true;
    if (maxChars <= 0 && !line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

void Job::Impl::doRead(const Arg& a)
{
    if (a.ind) {
        for (const Arg& sub : indirectArgs(Cm::Read, eval(*a.ind).str()))
            doRead(sub);
        return;
    }
    switch (a.kind) {
    case '!': writeNewline(); return;
    case '#': writeFormFeed(); return;
    case '?': writeTab(long(eval(*a.value).num().toInt())); return;
    case 'e': writeOut(eval(*a.value).str()); return;
    default: break;
    }
    double timeout = a.timeout ? std::max(0.0, eval(*a.timeout).num().toDouble()) : -1.0;
    long maxChars = a.kind == '*' ? 1 : (a.extra ? long(eval(*a.extra).num().toInt()) : 0);
    if (a.extra && maxChars <= 0)
        raiseCode("M18", "FUNCTION", "READ # needs a positive count");
    auto got = readIn(maxChars, timeout);
    checkInterrupt();
    if (a.timeout)
        test = got.has_value();
    std::string s = got ? std::move(*got) : std::string();
    Value v;
    if (a.kind == '*')
        v = s.empty() ? Value::fromInt(-1) : Value::fromInt(uint8_t(s[0]));
    else
        v = Value(std::move(s));
    setTarget(*a.targets[0], v);
}

void Job::Impl::doZWrite(const Arg* a)
{
    auto emitNode = [&](const std::string& name, const Value& v) {
        writeOut(name + "=" + zwriteValue(v));
        writeNewline();
    };
    auto walkLocal = [&](uint32_t id, const std::vector<Value>& start) {
        Ref r;
        r.id = id;
        r.subs = start;
        if (auto v = get(r))
            emitNode(refText(r), *v);
        Ref cur = r;
        for (;;) {
            auto next = query(cur, 1);
            if (!next || next->subs.size() <= start.size())
                break;
            bool inside = true;
            for (size_t i = 0; i < start.size(); ++i)
                if (collate(next->subs[i], start[i]) != 0)
                    inside = false;
            if (!inside)
                break;
            emitNode(refText(*next), getOrUndef(*next));
            cur = *next;
        }
    };
    if (!a) {
        std::vector<std::pair<std::string, uint32_t>> names;
        for (uint32_t id = 0; id < symtab.size(); ++id)
            if (symtab[id] && !symtab[id]->empty())
                names.emplace_back(nameOf(id), id);
        std::sort(names.begin(), names.end());
        for (const auto& [name, id] : names)
            walkLocal(id, {});
        return;
    }
    if (a->ind) {
        for (const Arg& sub : indirectArgs(Cm::ZWrite, eval(*a->ind).str()))
            doZWrite(&sub);
        return;
    }
    for (const auto& t : a->targets) {
        Ref r = makeRef(*t);
        if (!r.global) {
            walkLocal(r.id, r.subs);
            continue;
        }
        if (auto v = get(r))
            emitNode(refText(r), *v);
        Ref cur = r;
        for (;;) {
            checkInterrupt();
            auto next = query(cur, 1);
            if (!next)
                break;
            bool inside = next->subs.size() > r.subs.size();
            for (size_t i = 0; inside && i < r.subs.size(); ++i)
                if (collate(next->subs[i], r.subs[i]) != 0)
                    inside = false;
            if (!inside)
                break;
            emitNode(refText(*next), getOrUndef(*next));
            cur = *next;
        }
    }
}

void Job::Impl::open(const std::string& name, const std::string& params, bool rawParams, const Expr* timeout)
{
    if (name == principal.name)
        return;
    std::string p = params;
    if (rawParams && p.size() >= 2)
        p = p.substr(1, p.size() - 2);
    std::string up;
    for (char c : p)
        if (c != '"')
            up += char(std::toupper(uint8_t(c)));
    bool read = false, write = false, append = false, truncate = false;
    auto word = [&](const char* w) { return up.find(w) != std::string::npos; };
    if (word("READONLY") || word("READ"))
        read = true;
    if (word("NEWVERSION") || word("WRITEONLY") || word("WRITE"))
        write = truncate = true;
    if (word("APPEND"))
        write = append = true;
    if (!read && !write && !append) {
        // Letter codes: R read, W write (N new = truncate), A append.
        for (char c : up) {
            if (c == 'R')
                read = true;
            if (c == 'W')
                write = true;
            if (c == 'N')
                truncate = true;
            if (c == 'A')
                append = write = true;
        }
    }
    double t = timeout ? std::max(0.0, eval(*timeout).num().toDouble()) : -1.0;
    (void)t;
    auto it = devices.find(name);
    if (it != devices.end()) {
        if (timeout)
            test = true;
        return;
    }
    const char* mode;
    if (!read && !write) {
        FILE* probe = std::fopen(name.c_str(), "rb");
        if (probe) {
            std::fclose(probe);
            mode = "rb";
            read = true;
        } else {
            mode = "wb";
            write = true;
        }
    } else if (append) {
        mode = read ? "a+b" : "ab";
    } else if (write && truncate) {
        mode = read ? "w+b" : "wb";
    } else if (write) {
        FILE* probe = std::fopen(name.c_str(), "rb");
        bool exists = probe != nullptr;
        if (probe)
            std::fclose(probe);
        mode = exists ? "r+b" : "w+b";
    } else {
        mode = "rb";
    }
    FILE* f = std::fopen(name.c_str(), mode);
    if (!f) {
        if (timeout) {
            test = false;
            return;
        }
        raise("NOTOPEN", name + ": " + std::strerror(errno));
    }
    auto dev = std::make_unique<Device>();
    dev->name = name;
    dev->file = f;
    dev->canRead = read;
    dev->canWrite = write;
    devices.emplace(name, std::move(dev));
    if (timeout)
        test = true;
}

void Job::Impl::use(const std::string& name)
{
    if (name == principal.name) {
        cur = &principal;
        return;
    }
    auto it = devices.find(name);
    if (it == devices.end())
        raise("NOTOPEN", name);
    cur = it->second.get();
}

void Job::Impl::close(const std::string& name)
{
    auto it = devices.find(name);
    if (it == devices.end())
        return;
    if (cur == it->second.get())
        cur = &principal;
    if (it->second->file)
        std::fclose(it->second->file);
    devices.erase(it);
}

}  // namespace mumps
