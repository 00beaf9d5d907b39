// Devices: the principal device (the embedder's JobIo hooks) and files opened with OPEN; the
// WRITE, READ and ZWRITE commands with $X/$Y bookkeeping.
#include "mumps/interp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mumps {

namespace {

namespace fs = std::filesystem;

// True when 'path' is 'dir' or lies below it (both absolute and free of symlinks, "." and "..").
bool within(const fs::path& path, const fs::path& dir)
{
    // Compares component by component, so "/a/bc" is not within "/a/b" even though the text starts
    // the same; a path shorter than 'dir' runs out first and fails. For example, with dir "/a/b/",
    // path "/a/b/c" matches "/", "a" and "b", and the empty last component of dir ends the loop
    // with true.
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        if (d->empty() && std::next(d) == dir.end())
            break;  // a trailing separator
        if (p == path.end() || *p != *d)
            return false;
    }
    return true;
}

// The real path of an open descriptor, or "" when the system does not say.
fs::path realPathOf(int fd)
{
    std::error_code ec;
    // The link /proc/self/fd/N names the file the descriptor refers to; any failure, such as no
    // /proc, yields an empty path, which allowed() in openConfined rejects.
    fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? fs::path() : p;
}

// Calls openat2 through syscall() directly. The kernel rejects a nonzero mode without O_CREAT, so
// 0666 is passed only when creating. Returns -1 with errno set, ENOSYS where the kernel has no
// openat2.
int openat2Call(int dirFd, const char* path, int flags, unsigned long long resolve)
{
    open_how how{};
    how.flags = unsigned(flags);
    how.mode = (flags & O_CREAT) ? 0666 : 0;
    how.resolve = resolve;
    return int(::syscall(SYS_openat2, dirFd, path, &how, sizeof how));
}

// fopen's modes as open(2) flags.
int openFlags(const char* mode)
{
    // For example "a+b" gives O_RDWR|O_CREAT|O_APPEND and "r+b" gives O_RDWR; any mode not
    // starting with 'r' or 'w' is treated as append.
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': return plus ? O_RDWR : O_RDONLY;
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    default: return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    }
}

// Opens 'name' for OPEN inside the file folder 'root' (EngineOptions::fileDirectory): a
// relative name from the folder, an absolute one only below it. Every directory on the way is
// resolved by the kernel without leaving the folder (symlinks and ".." included), the last
// name is never a symlink, and nothing of the data directory 'guarded' is reached unless it
// lies in the folder and the folder lies inside it. nullptr with errno and 'why' set otherwise.
FILE* openConfined(const fs::path& rootSetting, const fs::path& guardedSetting, const std::string& name, const char* mode, std::string& why)
{
    std::error_code ec;
    // canonical() fails when the folder does not exist and resolves its symlinks, so the within()
    // checks below compare real paths.
    const fs::path root = fs::canonical(rootSetting, ec);
    if (ec) {
        why = "the file folder " + rootSetting.string() + " is missing";
        errno = ENOENT;
        return nullptr;
    }
    // An empty guarded setting turns the data-directory check off entirely.
    const fs::path guarded = guardedSetting.empty() ? fs::path() : fs::weakly_canonical(guardedSetting, ec);
    // Folds "a/../b" to "b" and "./x" to "x"; a leading ".." of a relative name stays and is left
    // to RESOLVE_BENEATH to refuse.
    fs::path rel = fs::path(name).lexically_normal();
    if (rel.is_absolute()) {
        // An absolute name must lie strictly below the folder: with root "/srv/files",
        // "/srv/files/log" becomes "log", while "/srv/files" itself is refused.
        if (!within(rel, root) || rel == root) {
            why = "outside the file folder " + root.string();
            errno = EACCES;
            return nullptr;
        }
        rel = rel.lexically_relative(root);
    }
    const fs::path base = rel.filename();
    // A name ending in a separator has an empty filename, and "." or ".." would name a directory.
    if (name.empty() || base.empty() || base == "." || base == "..") {
        why = "not a file name";
        errno = EINVAL;
        return nullptr;
    }
    const fs::path parent = rel.parent_path();
    // O_NOFOLLOW makes the open fail with ELOOP when the last component is a symlink, which is
    // reported below as "a symbolic link".
    const int flags = openFlags(mode) | O_CLOEXEC | O_NOFOLLOW;
    // RESOLVE_BENEATH fails with EXDEV when any step, through ".." or an absolute symlink, would
    // leave the directory descriptor; RESOLVE_NO_MAGICLINKS refuses /proc-style links.
    const unsigned long long resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // A file's real place may be in the data directory only inside a file folder that lies in it.
    const bool folderInGuarded = !guarded.empty() && root != guarded && within(root, guarded);
    auto allowed = [&](const fs::path& real) {
        return !real.empty() && within(real, root) &&
               (guarded.empty() || !within(real, guarded) || folderInGuarded);
    };
    auto refuse = [&](int code, const std::string& text) -> FILE* {
        why = text;
        errno = code;
        return nullptr;
    };
    // An O_PATH descriptor only anchors the resolution below; nothing is read through it.
    const int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return refuse(errno, std::strerror(errno));
    // dup() means dirFd is a descriptor of its own in both cases, so it can be closed the same way
    // later.
    int dirFd = parent.empty() ? ::dup(rootFd) : openat2Call(rootFd, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, resolve);
    int fd = -1;
    // ENOSYS here can only come from openat2, because a successful dup() leaves dirFd
    // non-negative.
    if (dirFd < 0 && errno == ENOSYS) {
        // No openat2: the path resolved in user space (a symlink changed meanwhile could
        // still move it; the last name is never followed).
        ::close(rootFd);
        // Both the directory and the final name are checked, since the fallback has no kernel
        // confinement.
        const fs::path target = fs::weakly_canonical(root / rel, ec);
        if (ec || !allowed(target.parent_path()) || !allowed(target))
            return refuse(EACCES, "outside the file folder " + root.string());
        fd = ::open(target.c_str(), flags, 0666);
    } else {
        // Saved before close(), which may change errno.
        const int err = errno;
        ::close(rootFd);
        if (dirFd < 0)
            return refuse(err, err == EXDEV || err == ELOOP ? "outside the file folder " + root.string() : std::strerror(err));
        // The directory actually reached is checked against the data-directory rule. The file
        // itself is checked as dirReal/base, which holds because O_NOFOLLOW keeps the last name
        // from moving elsewhere.
        const fs::path dirReal = realPathOf(dirFd);
        if (!allowed(dirReal) || !allowed(dirReal / base)) {
            ::close(dirFd);
            return refuse(EACCES, "a file of the data directory, not of the file folder " + root.string());
        }
        // Opening relative to the checked descriptor means the directory that was verified is the
        // one used, whatever the path names afterwards.
        fd = openat2Call(dirFd, base.c_str(), flags, resolve);
        // Kept across close() so the caller sees the open's error.
        const int openErr = errno;
        ::close(dirFd);
        errno = openErr;
    }
    if (fd < 0)
        return refuse(errno, errno == ELOOP ? "a symbolic link" : std::strerror(errno));
    // The same mode string fopen would take; on failure the descriptor is closed so it does not
    // leak.
    FILE* f = ::fdopen(fd, mode);
    if (!f) {
        const int err = errno;
        ::close(fd);
        return refuse(err, std::strerror(err));
    }
    return f;
}

}  // namespace

// The embedder's output hook; an MError it throws (a client gone, a time limit) is the M error
// of the WRITE.
void Job::Impl::principalWrite(std::string_view bytes)
{
    // The MError is rethrown as an ErrorM carrying its name, detail and place.
    try {
        io.write(bytes);
    } catch (const MError& e) {
        throw ErrorM{e.name(), e.detail(), e.place(), !e.place().empty(), false};
    }
}

// $X and $Y after writing 'bytes' to the current device.
void Job::Impl::advance(std::string_view bytes)
{
    // Only CR and LF reset $X and only LF advances $Y; other control bytes leave $X alone, and
    // every byte from 32 upward counts as one column. For example, "ab\r\ncd" ends with $X 2 and
    // $Y up by one.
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
    // $X/$Y move before the write, so they change even when the principal has no write hook or the
    // write throws.
    advance(bytes);
    // A principal device without a write hook discards output silently.
    if (cur->principal) {
        if (io.write)
            principalWrite(bytes);
        return;
    }
    if (!cur->file || !cur->canWrite)
        raise("NOTOPEN", cur->name + " is not open for writing");
    // A short fwrite becomes a DEVICE error carrying the errno text.
    if (std::fwrite(bytes.data(), 1, bytes.size(), cur->file) != bytes.size())
        raise("DEVICE", std::strerror(errno));
}

void Job::Impl::writeNewline()
{
    // The principal receives CR LF and a file only LF. $X/$Y are updated after the write, so a
    // raised NOTOPEN leaves them unchanged.
    if (cur->principal) {
        if (io.write)
            principalWrite("\r\n");
    } else {
        if (!cur->file || !cur->canWrite)
            raise("NOTOPEN", cur->name + " is not open for writing");
        std::fputc('\n', cur->file);
    }
    cur->x = 0;
    ++cur->y;
}

// Unlike a newline, a file not open for writing is passed over without an error, yet $X and $Y are
// still reset.
void Job::Impl::writeFormFeed()
{
    if (cur->principal) {
        if (io.write)
            principalWrite("\f");
    } else if (cur->file && cur->canWrite) {
        std::fputc('\f', cur->file);
    }
    cur->x = 0;
    cur->y = 0;
}

void Job::Impl::writeTab(long col)
{
    // Tabbing only moves right: with $X 3, ?10 writes 7 spaces, and a column at or left of $X
    // writes nothing. checkLength runs before the string of spaces is built.
    if (col > cur->x) {
        checkLength(size_t(col - cur->x));
        writeOut(std::string(size_t(col - cur->x), ' '));
    }
}

void Job::Impl::doWrite(const Arg& a)
{
    // The indirect text is parsed as WRITE arguments and each one is handled in turn, possibly
    // recursing again.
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
        // A code outside 0-255 writes nothing. A principal with a writeChar hook bypasses
        // writeOut, so $X/$Y are advanced here explicitly.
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
    // A principal without a read hook returns an empty string at once, which counts as success for
    // a timed READ. releaseWriter() is called before the hook, which may block, and a negative
    // count reaches the hook as 0.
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
    // With maxChars 0 or less, a line is read and its LF consumed but not stored; otherwise
    // exactly maxChars bytes are read, LFs included. For example, a count of 3 on "ab\ncd" gives
    // "ab\n". A file read always returns a value, so the timeout does not apply.
    while ((c = std::fgetc(cur->file)) != EOF) {
        any = true;
        if (maxChars <= 0 && c == '\n')
            break;
        line += char(c);
        checkLength(line.size());
        if (maxChars > 0 && long(line.size()) >= maxChars)
            break;
    }
    // End of file is flagged only when no byte at all was read; a last line without LF returns
    // normally and the next READ sets eof.
    if (!any)
        cur->eof = true;
    // Only line reads drop the CR of a CR LF line ending.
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
    // -1 means no timeout; a negative timeout given by the program is clamped to 0.
    double timeout = a.timeout ? std::max(0.0, eval(*a.timeout).num().toDouble()) : -1.0;
    // READ *x takes one character, READ x#n takes n, and a plain READ takes a line (0).
    long maxChars = a.kind == '*' ? 1 : (a.extra ? long(eval(*a.extra).num().toInt()) : 0);
    if (a.extra && maxChars <= 0)
        raiseCode("M18", "FUNCTION", "READ # needs a positive count");
    auto got = readIn(maxChars, timeout);
    // Interrupts are checked only after the possibly long read has returned.
    checkInterrupt();
    // Only a timed READ changes $TEST: 1 when input arrived and 0 when the time ran out.
    if (a.timeout)
        test = got.has_value();
    std::string s = got ? std::move(*got) : std::string();
    Value v;
    // READ *x stores the code of the byte, or -1 when nothing was read (a timeout or end of file).
    if (a.kind == '*')
        v = s.empty() ? Value::fromInt(-1) : Value::fromInt(uint8_t(s[0]));
    else
        v = Value(std::move(s));
    setTarget(*a.targets[0], v);
}

void Job::Impl::doZWrite(const Arg* a)
{
    // Each node becomes one line in the form name=value, with the value formatted by zwriteValue.
    auto emitNode = [&](const std::string& name, const Value& v) {
        writeOut(name + "=" + zwriteValue(v));
        writeNewline();
    };
    // Prints the node itself if it has data, then steps through query() order while each next node
    // keeps all of start's subscripts. For example, from start (1), the node (1,"a") is printed
    // and (2) ends the walk; a node with no more subscripts than start also ends it. An empty
    // start covers the whole variable.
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
    // With no argument, every local with content is printed, in sorted name order.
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
    // Each target is walked as a local or a global subtree; the global walk checks for interrupts
    // at each step.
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
            // A node belongs to the subtree only when it is deeper than the target and starts with
            // all of the target's subscripts.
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
    // OPEN of the principal device changes nothing.
    if (name == principal.name)
        return;
    std::string p = params;
    // Raw parameters lose their first and last characters, the enclosing delimiters; the quotes
    // are then dropped and the rest is uppercased.
    if (rawParams && p.size() >= 2)
        p = p.substr(1, p.size() - 2);
    std::string up;
    for (char c : p)
        if (c != '"')
            up += char(std::toupper(uint8_t(c)));
    bool read = false, write = false, append = false, truncate = false;
    auto word = [&](const char* w) { return up.find(w) != std::string::npos; };
    // Keywords are found by substring search, so "READONLY" also matches "READ".
    if (word("READONLY") || word("READ"))
        read = true;
    if (word("NEWVERSION") || word("WRITEONLY") || word("WRITE"))
        write = truncate = true;
    if (word("APPEND"))
        write = append = true;
    // Letter codes are read only when no keyword matched; for example "RW" gives read and write
    // without truncation, which below opens an existing file as "r+b".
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
    // An already open device is left exactly as it is, and a timed OPEN reports success.
    if (it != devices.end()) {
        if (timeout)
            test = true;
        return;
    }
    // Files open inside the engine's file folder when it has one, else anywhere.
    const EngineOptions& options = eng.options;
    std::string why;
    // With no file folder configured, fopen takes the name as given; otherwise openConfined
    // applies the folder's rules.
    auto openFile = [&](const char* how) -> FILE* {
        if (options.fileDirectory.empty()) {
            FILE* f = std::fopen(name.c_str(), how);
            if (!f)
                why = std::strerror(errno);
            return f;
        }
        return openConfined(options.fileDirectory, options.guardedDirectory, name, how, why);
    };
    const char* mode;
    // With no direction given, an existing file opens read-only; a missing one is created for
    // writing. The probe opens the file and closes it again.
    if (!read && !write) {
        FILE* probe = openFile("rb");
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
        FILE* probe = openFile("rb");
        bool exists = probe != nullptr;
        if (probe)
            std::fclose(probe);
        mode = exists ? "r+b" : "w+b";
    } else {
        mode = "rb";
    }
    FILE* f = openFile(mode);
    if (!f) {
        // A timed OPEN that fails sets $TEST to 0 instead of raising NOTOPEN.
        if (timeout) {
            test = false;
            return;
        }
        raise("NOTOPEN", name + ": " + why);
    }
    // The device is stored by name but does not become current; USE does that.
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
    // The principal device is always available to USE, whether or not it was opened.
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
    // Closing a device that is not open is ignored.
    auto it = devices.find(name);
    if (it == devices.end())
        return;
    // Falling back to the principal keeps cur from pointing at the Device freed below.
    if (cur == it->second.get())
        cur = &principal;
    if (it->second->file)
        std::fclose(it->second->file);
    devices.erase(it);
}

}  // namespace mumps
