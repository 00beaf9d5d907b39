// Data directory and ini files of kestrumd (see datadir.h).
#include "server/datadir.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace server {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

int parsePort(const std::string& text, const char* key)
{
    int v = -1;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || v < 0 || v > 65535)
        throw std::runtime_error(std::string("kestrum.ini: [Server] ") + key + "=" + text +
                                 " is not a port number (0 to 65535)");
    return v;
}

// "64G", "512M", "1048576": bytes, with an optional binary unit; at least 64 KiB.
std::size_t parseSize(const std::string& text, const char* key)
{
    auto bad = [&]() {
        return std::runtime_error(std::string("kestrum.ini: [Server] ") + key + "=" + text +
                                  " is not a size (bytes, or a number with K, M, G or T; at least 64K)");
    };
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    std::size_t value = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + digits, value);
    if (digits == 0 || ec != std::errc() || digits + 1 < text.size()) throw bad();
    int shift = 0;
    if (digits < text.size()) {
        switch (text[digits]) {
        case 'k': case 'K': shift = 10; break;
        case 'm': case 'M': shift = 20; break;
        case 'g': case 'G': shift = 30; break;
        case 't': case 'T': shift = 40; break;
        default: throw bad();
        }
    }
    if (value > (std::size_t(-1) >> (shift + 1))) throw bad();
    value <<= shift;
    if (value < (std::size_t(64) << 10)) throw bad();
    return value;
}

// A whole number of [section] key from 'min' to 'max'; 'out' keeps its default when the key
// is missing.
void readLimit(const IniFile& ini, const char* section, const char* key, int min, int max, int& out)
{
    auto v = ini.get(section, key);
    if (!v) return;
    int n = 0;
    auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec != std::errc() || p != v->data() + v->size() || n < min || n > max)
        throw std::runtime_error(std::string("kestrum.ini: [") + section + "] " + key + "=" + *v + " must be a whole number from " +
                                 std::to_string(min) + " to " + std::to_string(max));
    out = n;
}

}  // namespace

IniFile IniFile::parse(std::string_view text)
{
    IniFile ini;
    std::string section;
    int lineNo = 0;
    while (!text.empty()) {
        std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        ++lineNo;
        line = trim(line);
        if (lineNo == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line = trim(line.substr(3));
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            if (line.back() != ']')
                throw std::runtime_error("line " + std::to_string(lineNo) + ": section header without ']'");
            section = lower(trim(line.substr(1, line.size() - 2)));
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            throw std::runtime_error("line " + std::to_string(lineNo) + ": expected Key=Value or [Section]");
        std::string key = lower(trim(line.substr(0, eq)));
        if (key.empty()) throw std::runtime_error("line " + std::to_string(lineNo) + ": empty key");
        ini.m_values[section + "\n" + key] = std::string(trim(line.substr(eq + 1)));
    }
    return ini;
}

IniFile IniFile::load(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path.string() + ": cannot be read");
    std::stringstream ss;
    ss << in.rdbuf();
    try {
        return parse(ss.str());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path.string() + ": " + e.what());
    }
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const
{
    auto it = m_values.find(lower(section) + "\n" + lower(key));
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

std::string defaultIniText(bool withLogin)
{
    std::string text =
        "; kestrumd settings\n"
        "[Server]\n"
        "Port=5000\n"
        "JobPort=5001\n"
        "; a server without users ('kestrumd user add') serves only on loopback addresses\n"
        "Bind=127.0.0.1\n"
        "Redirect=1\n"
        "; size each database may grow to (K, M, G, T: binary units)\n"
        "DatabaseSize=64G\n"
        "; the folder whose files OPEN in M code reaches (relative to this data directory);\n"
        "; the data directory's own files (settings, databases, lock) are never reached\n"
        "FileDirectory=files\n"
        "\n"
        "; Limits that keep one client from stalling the others\n"
        "[Limits]\n"
        "; connections at once, how many of them may still be opening or logging on (the\n"
        "; oldest of those makes room for a new one), and how many may come from one address\n"
        "MaxConnections=512\n"
        "PreLogonConnections=128\n"
        "ConnectionsPerAddress=64\n"
        "; seconds a connection has to open and log on; a session waiting for its login (when\n"
        "; logins exist) ends after LogonSeconds\n"
        "HandshakeSeconds=5\n"
        "LogonSeconds=120\n"
        "; seconds a transaction (TSTART) may stay open, inside and between requests: then it is\n"
        "; rolled back (<TPTIMEOUT>) and a request running in it is interrupted\n"
        "TransactionSeconds=10\n"
        "; seconds a client may take no bytes while a reply is sent before its session ends\n"
        "SendSeconds=30\n"
        "; seconds a logged-on session may send no request before it is closed (0: never)\n"
        "IdleSessionSeconds=0\n"
        "; memory one session may hold (also across storing and reopening it), memory all\n"
        "; sessions together may hold (0: half the machine's memory), and event bytes queued\n"
        "; for one busy session (MiB)\n"
        "SessionMemoryMB=512\n"
        "ServerMemoryMB=0\n"
        "EventQueueMB=16\n"
        "\n"
        "; Logins. Once the user store holds a user ('kestrumd user add', which also sets GUI\n"
        "; when it is empty), a session runs nothing but its login until it has logged on.\n"
        "; GUI: the M expression that is non-zero for a valid %username/%password; the programs\n"
        "; show their login dialog when it is set.\n"
        "; FailedLogons failed logons from one client address within FailedLogonSeconds refuse\n"
        "; that address's further ones until the window has passed. Failed logons for a user\n"
        "; name slow its next logons by a growing delay of at most FailedLogonDelaySeconds;\n"
        "; the right password is never refused for them.\n"
        "[Login]\n"
        "GUI=";
    if (withLogin) text += kLoginCheckExpression;
    text += "\n"
            "FailedLogons=5\n"
            "FailedLogonSeconds=60\n"
            "FailedLogonDelaySeconds=3\n";
    return text;
}

void checkDataDir(const std::filesystem::path& dir)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        throw std::runtime_error("data directory " + dir.string() + " does not exist (create it with 'kestrumd init')");
    if (!std::filesystem::is_regular_file(dir / kIniFileName, ec) || !std::filesystem::is_directory(dir / "db", ec))
        throw std::runtime_error(dir.string() + " is not a kestrumd data directory (no kestrum.ini or db/)");
}

ServerSettings loadServerSettings(const std::filesystem::path& dir)
{
    IniFile ini = IniFile::load(dir / kIniFileName);
    ServerSettings s;
    if (auto v = ini.get("Server", "Port")) s.port = parsePort(*v, "Port");
    if (auto v = ini.get("Server", "JobPort")) s.jobPort = parsePort(*v, "JobPort");
    if (auto v = ini.get("Server", "Bind")) s.bind = *v;
    if (auto v = ini.get("Server", "Redirect")) {
        if (*v == "1") s.redirect = true;
        else if (*v == "0") s.redirect = false;
        else throw std::runtime_error("kestrum.ini: [Server] Redirect=" + *v + " must be 0 or 1");
    }
    if (auto v = ini.get("Server", "DatabaseSize")) s.databaseSize = parseSize(*v, "DatabaseSize");
    if (s.bind.empty()) throw std::runtime_error("kestrum.ini: [Server] Bind is empty");
    if (auto v = ini.get("Server", "FileDirectory")) {
        if (v->empty()) throw std::runtime_error("kestrum.ini: [Server] FileDirectory is empty");
        s.fileDirectory = *v;
    }
    readLimit(ini, "Limits", "ConnectionsPerAddress", 1, 100000, s.connectionsPerAddress);
    readLimit(ini, "Limits", "IdleSessionSeconds", 0, 365 * 86400, s.idleSessionSeconds);
    readLimit(ini, "Limits", "ServerMemoryMB", 0, 1 << 30, s.serverMemoryMB);
    if (s.serverMemoryMB != 0 && s.serverMemoryMB < 64)
        throw std::runtime_error("kestrum.ini: [Limits] ServerMemoryMB=" + std::to_string(s.serverMemoryMB) +
                                 " must be 0 (half the machine's memory) or at least 64");
    readLimit(ini, "Login", "FailedLogonDelaySeconds", 0, 60, s.failedLogonDelaySeconds);
    readLimit(ini, "Limits", "MaxConnections", 1, 100000, s.maxConnections);
    readLimit(ini, "Limits", "PreLogonConnections", 1, 100000, s.preLogonConnections);
    readLimit(ini, "Limits", "HandshakeSeconds", 1, 3600, s.handshakeSeconds);
    readLimit(ini, "Limits", "LogonSeconds", 1, 86400, s.logonSeconds);
    readLimit(ini, "Limits", "TransactionSeconds", 1, 86400, s.transactionSeconds);
    readLimit(ini, "Limits", "SendSeconds", 1, 86400, s.sendSeconds);
    readLimit(ini, "Limits", "SessionMemoryMB", 16, 1 << 20, s.sessionMemoryMB);
    readLimit(ini, "Limits", "EventQueueMB", 1, 1 << 20, s.eventQueueMB);
    readLimit(ini, "Login", "FailedLogons", 1, 1000000, s.failedLogons);
    readLimit(ini, "Login", "FailedLogonSeconds", 1, 86400, s.failedLogonSeconds);
    s.preLogonConnections = std::min(s.preLogonConnections, s.maxConnections);
    s.connectionsPerAddress = std::min(s.connectionsPerAddress, s.maxConnections);
    return s;
}

bool isBaseName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error(tmp.string() + ": cannot be created");
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error(tmp.string() + ": write failed");
        }
        done += std::size_t(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) throw std::runtime_error(tmp.string() + ": write failed");
    if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error(path.string() + ": cannot be replaced");
}

void setIniValue(const std::filesystem::path& path, std::string_view section, std::string_view key, std::string_view value)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path.string() + ": cannot be read");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    in.close();
    const std::string wantSection = lower(section), wantKey = lower(key);
    const std::string entry = std::string(key) + "=" + std::string(value);
    std::string current;
    std::size_t sectionEnd = std::string::npos;  // after the last line of the section
    bool done = false;
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        std::string_view l = trim(lines[i]);
        if (!l.empty() && l[0] == '[' && l.back() == ']') {
            current = lower(trim(l.substr(1, l.size() - 2)));
            if (current == wantSection) sectionEnd = i + 1;
            continue;
        }
        if (current != wantSection) continue;
        if (!l.empty() && l[0] != ';' && l[0] != '#') sectionEnd = i + 1;
        std::size_t eq = l.find('=');
        if (eq != std::string_view::npos && l[0] != ';' && l[0] != '#' && lower(trim(l.substr(0, eq))) == wantKey) {
            lines[i] = entry;
            done = true;
        }
    }
    if (!done) {
        if (sectionEnd == std::string::npos) {
            lines.push_back("[" + std::string(section) + "]");
            lines.push_back(entry);
        } else {
            lines.insert(lines.begin() + long(sectionEnd), entry);
        }
    }
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    writeFileAtomically(path, text);
}

std::filesystem::path fileDirectoryOf(const std::filesystem::path& dir, const ServerSettings& settings)
{
    std::filesystem::path folder(settings.fileDirectory);
    return (folder.is_absolute() ? folder : std::filesystem::absolute(dir) / folder).lexically_normal();
}

bool isInside(const std::filesystem::path& path, const std::filesystem::path& dir)
{
    if (path.empty() || dir.empty()) return false;
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        if (d->empty() && std::next(d) == dir.end()) break;
        if (p == path.end() || *p != *d) return false;
    }
    return true;
}

bool isLoopbackAddress(std::string_view address)
{
    if (address == "::1" || address == "localhost") return true;
    if (address.substr(0, 7) == "::ffff:") address.remove_prefix(7);
    return address.substr(0, 4) == "127.";
}

}  // namespace server
