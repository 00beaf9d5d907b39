// Test fixture pieces for the kestrumd protocol tests (see kestrum_peer.h).
#include "kestrum_peer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrum_test {

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Bounds server startup, waitForLog, and each poll in fill and closedByServer.
constexpr int kWaitMs = 10000;

fs::path selfDir()
{
    // Uses the Linux /proc link to find the directory of the running test binary.
    return fs::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace

fs::path serverBinary()
{
    const char* dir = std::getenv("OV_BIN_DIR");
    // OV_BIN_DIR wins. Otherwise the server is looked for in bin beside the test binary's parent,
    // so /x/tests/test gives /x/bin/kestrumd.
    return dir ? fs::path(dir) / "kestrumd" : selfDir().parent_path() / "bin" / "kestrumd";
}

// Runs kestrumd once with input on stdin and collects stdout and stderr together. If a pipe cannot
// be made, it returns a default RunResult. O_CLOEXEC keeps the parent's pipe ends out of the
// child, while dup2 gives the child plain descriptors 0 to 2.
RunResult runCommand(const std::vector<std::string>& args, const std::string& input)
{
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return {};
    std::string bin = serverBinary().string();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        // argv[0] is the binary path. args is copied because execv needs non-const char pointers.
        // A failed exec exits with 127.
        std::vector<char*> argv{bin.data()};
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(bin.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // All input is written and stdin is closed, so the child sees end of file.
    [[maybe_unused]] auto w = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
    // Reading stops at end of file, once every holder of the write end has closed it.
    RunResult r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) r.output.append(buf, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 when the child died from a signal.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

DataDir::DataDir(bool login)
{
    static int counter = 0;
    // The pid and a counter make the path unique across processes and calls. Leftovers from an
    // earlier run are removed first.
    m_path = fs::temp_directory_path() / ("kestrum_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    fs::remove_all(m_path);
    std::vector<std::string> args{"init", m_path.string()};
    if (login) args.push_back("--login");
    RunResult r = runCommand(args);
    // A failed init is recorded but does not stop the test.
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

DataDir::~DataDir()
{
    std::error_code ec;
    // The error_code form keeps the destructor from throwing.
    fs::remove_all(m_path, ec);
}

void DataDir::setIni(const std::string& text)
{
    // Replaces the whole file on each call.
    std::ofstream(m_path / "kestrum.ini") << text;
}

ServerProcess::ServerProcess(const fs::path& dataDir, std::vector<std::string> extra)
{
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    std::string bin = serverBinary().string();
    // Port 0 for both listeners lets the system choose, and the chosen ports are read back from
    // stderr.
    std::vector<std::string> args{bin, "serve", dataDir.string(), "--port", "0", "--job-port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(err[1], 2);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(bin.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(err[1]);
    m_errFd = err[0];
    // Collects stderr into m_log under m_mutex until end of file, which comes when the server
    // exits.
    m_reader = std::thread([this] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(m_errFd, buf, sizeof buf)) > 0) {
            std::lock_guard lock(m_mutex);
            m_log.append(buf, std::size_t(n));
        }
    });
    std::regex ports(R"(listening on \S+ port (\d+)(, job port (\d+))?)");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch m;
        std::string text = log();
        if (std::regex_search(text, m, ports)) {
            m_mainPort = std::stoi(m[1]);
            if (m[3].matched) m_jobPort = std::stoi(m[3]);
            return;
        }
        int status;
        // Stops waiting if the server exits before printing its ports. Setting m_pid to -1 keeps
        // stop() and the destructor from signalling a reaped pid.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached on timeout or early exit. The ports keep their initial values.
    ADD_FAILURE() << "kestrumd did not start: " << log();
}

ServerProcess::~ServerProcess()
{
    if (m_pid > 0) stop();
    if (m_reader.joinable()) m_reader.join();
    if (m_errFd >= 0) ::close(m_errFd);
}

// Sends SIGTERM and waits. It returns the exit status, or -1 if the server was already stopped or
// died from a signal. The reader is joined after the wait, once the pipe has closed.
int ServerProcess::stop()
{
    if (m_pid <= 0) return -1;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    if (m_reader.joinable()) m_reader.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Like stop, but with SIGKILL and no status returned.
void ServerProcess::kill9()
{
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    if (m_reader.joinable()) m_reader.join();
}

void ServerProcess::pinToOneCpu()
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    // Pins only the threads that exist at this moment to CPU 0. Threads started later keep their
    // own affinity.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(m_pid) + "/task"))
        EXPECT_EQ(::sched_setaffinity(std::stoi(task.path().filename().string()), sizeof one, &one), 0) << std::strerror(errno);
}

// Searches the whole log gathered so far, so text logged before this call also counts.
bool ServerProcess::waitForLog(const std::string& text)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Returns a copy so the caller never reads while the reader thread appends.
std::string ServerProcess::log()
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

std::string Message::tag() const
{
    // Returns from the first '<' through the next '>', so "<OK>:5" gives "<OK>". It returns an
    // empty string when either is missing.
    std::size_t a = header.find('<');
    if (a == std::string::npos) return {};
    std::size_t b = header.find('>', a);
    if (b == std::string::npos) return {};
    return header.substr(a, b - a + 1);
}

// Connects to 127.0.0.1. A non-empty source is bound as the local address before connecting.
// Failures are recorded and the Client is still returned.
Client::Client(int port, const std::string& source)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!source.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << std::strerror(errno);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    EXPECT_EQ(::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
}

Client::~Client()
{
    close();
}

Client::Client(Client&& other) noexcept : jobId(other.jobId), key(std::move(other.key)), m_fd(other.m_fd), m_buf(std::move(other.m_buf))
{
    // The moved-from Client gets -1, so its destructor closes nothing.
    other.m_fd = -1;
}

void Client::close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void Client::send(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Loops over partial sends. MSG_NOSIGNAL makes a closed peer give an error instead of
        // SIGPIPE.
        ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            ADD_FAILURE() << "send failed: " << std::strerror(errno);
            return;
        }
        done += std::size_t(n);
    }
}

// Waits up to kWaitMs and appends one recv. It returns false on timeout, error or end of file.
bool Client::fill()
{
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    m_buf.append(buf, std::size_t(n));
    return true;
}

// A header ends at a NUL. For <GO ON>, <CALLBACK> and <ONMSGCALLBACK>, the number after the first
// ':' following '>' is the length of a body with no terminator. "<GO ON>:5" takes the next 5
// bytes. Failure yields a "<CLOSED>" message.
Message Client::read()
{
    Message m;
    std::size_t nul;
    while ((nul = m_buf.find('\0')) == std::string::npos)
        if (!fill()) {
            ADD_FAILURE() << "no complete message; buffered: " << m_buf.size() << " bytes";
            return {"<CLOSED>", ""};
        }
    m.header = m_buf.substr(0, nul);
    m_buf.erase(0, nul + 1);
    std::string tag = m.tag();
    if (tag == "<GO ON>" || tag == "<CALLBACK>" || tag == "<ONMSGCALLBACK>") {
        std::size_t colon = m.header.find(':', m.header.find('>'));
        std::size_t n = colon == std::string::npos ? 0 : std::stoul(m.header.substr(colon + 1));
        while (m_buf.size() < n)
            if (!fill()) {
                ADD_FAILURE() << "body cut short";
                return {"<CLOSED>", ""};
            }
        m.body = m_buf.substr(0, n);
        m_buf.erase(0, n);
    }
    return m;
}

// Returns the bytes up to the next NUL as they are, without parsing a header.
std::string Client::readRaw()
{
    std::size_t nul;
    while ((nul = m_buf.find('\0')) == std::string::npos)
        if (!fill()) {
            ADD_FAILURE() << "no NUL after terminal output";
            return {};
        }
    std::string out = m_buf.substr(0, nul);
    m_buf.erase(0, nul + 1);
    return out;
}

// Discards incoming data until end of file or a reset, which return true. A timeout or any other
// error returns false.
bool Client::closedByServer()
{
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0) return false;
        char buf[4096];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0) return false;
    }
}

// Collects messages until the first one whose tag is not <GO ON>. That message is always last in
// the result.
std::vector<Message> Client::reply()
{
    std::vector<Message> out;
    for (;;) {
        Message m = read();
        out.push_back(m);
        if (m.tag() != "<GO ON>") return out;
    }
}

std::string requestBytes(char type, const std::string& text)
{
    // type, NUL, decimal length, NUL, text. For example, ('r', "ab") gives 'r', NUL, "2", NUL,
    // "ab".
    return std::string(1, type) + '\0' + std::to_string(text.size()) + '\0' + text;
}

std::vector<Message> Client::request(char type, const std::string& text)
{
    send(requestBytes(type, text));
    return reply();
}

std::vector<Message> Client::write(const std::string& name, const std::string& value)
{
    // Each of name and value is sent as decimal length, NUL, bytes. The "s" literal keeps the NUL
    // after 'w' in the string.
    send("w\0"s + std::to_string(name.size()) + '\0' + name + std::to_string(value.size()) + '\0' + value);
    return reply();
}

std::string Client::readValue(const std::string& expression)
{
    auto r = request('r', expression);
    // Expects the value body in the message just before the final <OK>.
    if (r.size() < 2 || r.back().header != "<OK>") {
        ADD_FAILURE() << "Read of " << expression << " answered " << r.back().header;
        return {};
    }
    return r[r.size() - 2].body;
}

std::string listOf(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& s : items) {
        // Each item is a byte holding its size plus 2, then byte 1, then the item. For example,
        // "ab" becomes 4, 1, "ab".
        out += char(s.size() + 2);
        out += '\1';
        out += s;
    }
    return out;
}

Client openSession(const ServerProcess& server, const std::string& source)
{
    Client main(server.mainPort(), source);
    Message open = main.read();
    std::smatch m;
    // The main port answers with the job port and a 32-character hex key.
    std::regex re("<CONNECT>:(\\d+):([0-9a-f]{32})");
    if (!std::regex_match(open.header, m, re)) {
        ADD_FAILURE() << "open reply " << open.header;
        // On a mismatch, it returns a Client on the job port with no logon done.
        return Client(server.jobPort());
    }
    main.close();
    Client job(std::stoi(m[1]), source);
    job.send("lg:" + m[2].str() + '\0');
    Message logon = job.read();
    EXPECT_EQ(logon.header.substr(0, 5), "<OK>:");
    job.jobId = std::atoi(logon.header.c_str() + 5);
    job.key = m[2].str();
    std::string list = listOf({"127.0.0.1"});
    job.send("si:" + std::to_string(list.size()) + '\0' + list);
    EXPECT_EQ(job.read().header, "<OK>");
    return job;
}

std::string breakMessage(int jobId, const std::string& key)
{
    // Built from the job id and key that openSession stored, ending with a NUL.
    return "MR:bfl:" + std::to_string(jobId) + ":" + key + '\0';
}

}  // namespace kestrum_test
