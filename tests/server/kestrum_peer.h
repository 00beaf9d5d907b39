// Test fixture pieces for the kestrumd protocol tests: a kestrumd process started on free
// loopback ports in a temporary data directory, and a small raw-socket client that speaks the
// wire messages byte for byte.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrum_test {

// The kestrumd to test: $OV_BIN_DIR/kestrumd (build/bin/kestrumd).
std::filesystem::path serverBinary();

// Runs a kestrumd command to its end; stdout and stderr joined. 'input' goes to stdin.
struct RunResult {
    int exitCode = -1;
    std::string output;
};
RunResult runCommand(const std::vector<std::string>& args, const std::string& input = "");

// A temporary data directory made by "kestrumd init".
class DataDir {
public:
    explicit DataDir(bool login = false);
    ~DataDir();
    const std::filesystem::path& path() const { return m_path; }
    void setIni(const std::string& text);

private:
    std::filesystem::path m_path;
};

// "kestrumd serve" on ports picked by the system; stderr is collected.
class ServerProcess {
public:
    explicit ServerProcess(const std::filesystem::path& dataDir, std::vector<std::string> extra = {});
    ~ServerProcess();
    int mainPort() const { return m_mainPort; }
    int jobPort() const { return m_jobPort; }
    int pid() const { return m_pid; }
    // Sends SIGTERM and waits; the exit code (or -1 when killed by a signal).
    int stop();
    void kill9();
    // Pins every thread of the server, and those it starts later, to the first CPU.
    void pinToOneCpu();
    // Waits (bounded) until a log line contains 'text'.
    bool waitForLog(const std::string& text);
    std::string log();

private:
    int m_pid = -1;
    int m_errFd = -1;
    int m_mainPort = 0, m_jobPort = 0;
    std::mutex m_mutex;
    std::string m_log;
    std::thread m_reader;
};

struct Message {
    std::string header;
    std::string body;
    std::string tag() const;
};

class Client {
public:
    // Connects to 127.0.0.1:port, from 'source' when given (another loopback address).
    explicit Client(int port, const std::string& source = "");
    ~Client();
    Client(Client&& other) noexcept;
    void send(const std::string& bytes);
    // The next message; fails the test (and returns a header "<TIMEOUT>" or "<CLOSED>") after
    // 10 s or when the server closes.
    Message read();
    // The bytes up to the next NUL (terminal output), NUL excluded.
    std::string readRaw();
    // True when the server has closed the connection (waits up to 10 s).
    bool closedByServer();
    void close();

    // A whole reply: messages up to and including <OK> or an error.
    std::vector<Message> reply();
    std::vector<Message> request(char type, const std::string& text);
    std::vector<Message> write(const std::string& name, const std::string& value);
    // Value of a Read: the last chunk; fails on errors.
    std::string readValue(const std::string& expression);

    int jobId = 0;
    std::string key;  // openSession: the key of the session, its owner's proof for MR:bfl and MR:op

private:
    bool fill();
    int m_fd = -1;
    std::string m_buf;
};

// Redirect open, logon and si, as the programs do (from 'source' when given). 'jobId' and 'key'
// are set.
Client openSession(const ServerProcess& server, const std::string& source = "");
// MR:bfl:{job}:{key} NUL: the break of job 'jobId'.
std::string breakMessage(int jobId, const std::string& key);
std::string requestBytes(char type, const std::string& text);
std::string listOf(const std::vector<std::string>& items);

}  // namespace kestrum_test
