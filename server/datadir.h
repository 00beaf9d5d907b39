// Data directory and ini files of kestrumd: the layout DIR/kestrum.ini plus DIR/db/<NAME>/,
// the ini parser used for kestrum.ini and for $$ReadString^%INI, and the server settings read
// from [Server]. No engine, no sockets.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace server {

inline constexpr const char* kIniFileName = "kestrum.ini";
// The setting of a database's size limit, as the error of a full database names it.
inline constexpr const char* kDatabaseSizeSetting = "DatabaseSize in [Server] of kestrum.ini";
inline constexpr const char* kLoginCheckExpression = "$$Check^%LOGIN(%username,%password)";

// One ini file: [Section] headers and Key=Value lines; ';' and '#' start comment lines.
// Sections and keys compare case-insensitively; values keep their bytes (blanks around them
// trimmed). Thread rule: immutable after parse, safe to share.
class IniFile {
public:
    // Throws std::runtime_error "line N: ..." for a line that is neither of the above.
    static IniFile parse(std::string_view text);
    // Reads and parses 'path'. Throws std::runtime_error naming the file.
    static IniFile load(const std::filesystem::path& path);
    std::optional<std::string> get(std::string_view section, std::string_view key) const;

private:
    std::map<std::string, std::string> m_values;  // "section\nkey" (lower case) -> value
};

// The settings of kestrum.ini that the server reads at start; defaultIniText() documents them.
struct ServerSettings {
    // [Server]
    std::string bind = "127.0.0.1";
    int port = 5000;
    int jobPort = 5001;
    bool redirect = true;
    // Bytes each database may grow to ([Server] DatabaseSize: bytes, or a number with K, M, G
    // or T for binary units).
    std::size_t databaseSize = std::size_t(64) << 30;
    // The folder OPEN of M code reaches ([Server] FileDirectory; relative to the data
    // directory), made by init and serve.
    std::string fileDirectory = "files";
    // [Limits]
    int maxConnections = 512;       // connections at once
    int preLogonConnections = 128;  // of which not logged on yet; the rest is kept for sessions
    int connectionsPerAddress = 64; // connections at once from one client address
    int handshakeSeconds = 5;       // open and logon must be done within this
    int logonSeconds = 120;         // a session waiting for its login (user store) ends after this
    int transactionSeconds = 10;    // a TSTART is rolled back once it has been open this long
    int sendSeconds = 30;           // a client that takes no bytes for this long is cut off
    int idleSessionSeconds = 0;     // a logged-on session without a request this long ends (0: never)
    int sessionMemoryMB = 512;      // memory one session (its job, also stored and reopened) may hold
    int serverMemoryMB = 0;         // memory all sessions together may hold (0: half the machine's)
    int eventQueueMB = 16;          // event bytes queued for one busy session
    // [Login]
    int failedLogons = 5;           // failed logons per client address within ...
    int failedLogonSeconds = 60;    // ... this many seconds; that address's further ones are refused
    int failedLogonDelaySeconds = 3; // most a user name's failures slow its next logons by
};

// The text of a fresh kestrum.ini; 'withLogin' sets [Login] GUI to the login check.
std::string defaultIniText(bool withLogin);

// Throws std::runtime_error with a clear text when 'dir' is missing or is not a data
// directory (no kestrum.ini, or no db/ folder).
void checkDataDir(const std::filesystem::path& dir);

// [Server] settings of DIR/kestrum.ini. Throws std::runtime_error for a bad ini or a bad value.
ServerSettings loadServerSettings(const std::filesystem::path& dir);

// True for a plain file name (no '/', '\\', NUL, not "." or "..", not empty): the only names
// $$ReadString^%INI accepts.
bool isBaseName(std::string_view name);

// Writes 'text' to 'path' through a temporary file and a rename. Throws std::runtime_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view text);

// Sets [section] key=value in the ini file 'path', keeping its other lines and comments
// (the key is added at the end of the section, the section at the end of the file, when
// missing). Throws std::runtime_error.
void setIniValue(const std::filesystem::path& path, std::string_view section, std::string_view key, std::string_view value);

// The file folder of 'settings' for the data directory 'dir' (absolute).
std::filesystem::path fileDirectoryOf(const std::filesystem::path& dir, const ServerSettings& settings);

// True when 'path' is 'dir' or lies below it (compared part by part; both canonical).
bool isInside(const std::filesystem::path& path, const std::filesystem::path& dir);

// True for a loopback address (127.0.0.0/8, ::1, ::ffff:127.x.x.x).
bool isLoopbackAddress(std::string_view address);

}  // namespace server
