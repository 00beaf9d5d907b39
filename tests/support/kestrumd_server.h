// Test support, header only: a real kestrumd for suites that talk to the server over TCP.
// A data directory in a fresh temporary folder, optionally with the store routines installed
// and demo data or any M line run in-process, then `kestrumd serve` on free loopback ports,
// stopped with SIGTERM and the folder removed when the object goes. No Qt, no gtest.
//
// The binary is $OV_BIN_DIR/kestrumd, else OV_TEST_BIN_DIR/kestrumd when a suite compiles that
// path in, else ../bin/kestrumd beside the test program; the routine file likewise through
// $OV_ROUTINES_DIR, OV_TEST_ROUTINES_DIR, then ../routines beside the bin folder.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ovtest {

namespace kfs = std::filesystem;

// The folder of the running test program.
inline kfs::path testProgramDir()
{
    std::error_code ec;
    const kfs::path exe = kfs::read_symlink("/proc/self/exe", ec);
    return ec ? kfs::path() : exe.parent_path();
}

// The folder of the built programs.
inline kfs::path binDir()
{
    if (const char* v = std::getenv("OV_BIN_DIR"); v && *v)
        return v;
#ifdef OV_TEST_BIN_DIR
    return OV_TEST_BIN_DIR;
#else
    return testProgramDir() / ".." / "bin";
#endif
}

// The folder of the built routine file OV.ALL.mmo and the demo routine.
inline kfs::path routinesDir()
{
    if (const char* v = std::getenv("OV_ROUTINES_DIR"); v && *v)
        return v;
#ifdef OV_TEST_ROUTINES_DIR
    return OV_TEST_ROUTINES_DIR;
#else
    return binDir() / ".." / "routines";
#endif
}

// kestrumd, or the empty path when it has not been built.
inline kfs::path kestrumdBinary()
{
    const kfs::path p = binDir() / "kestrumd";
    return ::access(p.c_str(), X_OK) == 0 ? p : kfs::path();
}

inline std::string slurpFile(const kfs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A loopback TCP port nobody listens on right now (another program may take it before the
// server binds it: KestrumdServer::start tries again on new ports).
inline int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// True when something accepts connections on 127.0.0.1:"port".
inline bool acceptsOn(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Starts "args" (args[0] the program) with stdin from "in" (none: /dev/null) and stdout and
// stderr appended to "out"; the child is sent SIGTERM if the test program dies first. The
// argument vector is built before fork, so the child only makes system calls before exec.
inline pid_t spawnProcess(const std::vector<std::string>& args, const kfs::path& out, const kfs::path& in = {})
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string inPath = in.empty() ? std::string("/dev/null") : in.string();
    const std::string outPath = out.string();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        const int ifd = ::open(inPath.c_str(), O_RDONLY);
        const int ofd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (ifd < 0 || ofd < 0)
            ::_exit(127);
        ::dup2(ifd, 0);
        ::dup2(ofd, 1);
        ::dup2(ofd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

inline int waitExit(pid_t pid)
{
    if (pid < 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A kestrumd data directory in a temporary folder and the server serving it.
//
//   KestrumdServer s;                      // kestrumd init; s.ok() / s.why()
//   s.installRoutines("USER");             // optional: build/routines/OV.ALL.mmo
//   s.runDemo("USER", "Small", extra);     // optional: a label of OVDEMO.m (+ extra source)
//   s.exec("USER", "s ^X=1");              // optional: any M line
//   s.start();                             // serve on free ports; s.port()
//
// The server holds its data directory: while it runs, exec() and runM() go through a session
// of the server (the in-process commands are refused beside it).
//
// Each step after a failed one does nothing and returns false; why() tells the first failure
// with the tool's output.
class KestrumdServer {
public:
    explicit KestrumdServer(const char* tempPrefix = "kestrumd-test")
    {
        m_bin = kestrumdBinary();
        std::string tmpl = (kfs::temp_directory_path() / (std::string(tempPrefix) + "-XXXXXX")).string();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            fail("mkdtemp failed");
            return;
        }
        m_root = tmpl;
        m_dir = m_root / "data";
        m_log = m_root / "server.log";
        if (m_bin.empty()) {
            fail("kestrumd is not built (looked in " + binDir().string() + ")");
            return;
        }
        step("init", {"init", m_dir.string()});
    }
    KestrumdServer(const KestrumdServer&) = delete;
    KestrumdServer& operator=(const KestrumdServer&) = delete;
    ~KestrumdServer()
    {
        stop();
        std::error_code ec;
        if (!m_root.empty())
            kfs::remove_all(m_root, ec);
    }

    static bool built() { return !kestrumdBinary().empty(); }
    // kestrumd, the routine file and the demo store's routine are all there (suites that run
    // against the demo store skip otherwise).
    static bool demoBuilt()
    {
        return built() && kfs::exists(routinesDir() / "OV.ALL.mmo") && kfs::exists(routinesDir() / "OVDEMO.m");
    }

    bool ok() const { return m_ok; }
    const std::string& why() const { return m_why; }
    const kfs::path& dir() const { return m_dir; }
    const kfs::path& root() const { return m_root; }
    int port() const { return m_port; }
    int jobPort() const { return m_jobPort; }
    bool running() const { return m_pid > 0; }
    // What the server wrote to stdout and stderr so far, and why() before it.
    std::string log() const { return m_why + (m_why.empty() ? "" : "\n") + slurpFile(m_log); }

    // Runs "kestrumd ARGS..." (with "input" on stdin) to the end: its exit code, or -1;
    // its output in "output" when given. Runs also after a failed step.
    int run(const std::vector<std::string>& args, const std::string& input = {}, std::string* output = nullptr) const
    {
        if (m_bin.empty())
            return -1;
        const kfs::path out = m_root / "run.out";
        const kfs::path in = m_root / "run.in";
        std::error_code ec;
        kfs::remove(out, ec);
        if (!input.empty())
            std::ofstream(in, std::ios::binary) << input;
        std::vector<std::string> argv{m_bin.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const int code = waitExit(spawnProcess(argv, out, input.empty() ? kfs::path() : in));
        if (output)
            *output = slurpFile(out);
        return code;
    }
    // "kestrumd exec DIR -n NS LINE", or the same line through a session while the server
    // runs: the exit code (0 when it ran; the M error in "output" otherwise); the WRITE
    // output in "output" when given.
    int exec(const std::string& ns, const std::string& line, std::string* output = nullptr) const
    {
        if (running())
            return execThroughServer(ns, line, output);
        return run({"exec", m_dir.string(), "-n", ns, line}, {}, output);
    }

    bool createDatabase(const std::string& name) { return step("create-db", {"create-db", m_dir.string(), name}); }
    bool addUser(const std::string& name, const std::string& password)
    {
        return step("user add", {"user", "add", m_dir.string(), name}, password + "\n");
    }
    // Installs the routine file OV.ALL.mmo into database "ns".
    bool installRoutines(const std::string& ns = "USER")
    {
        const kfs::path file = routinesDir() / "OV.ALL.mmo";
        if (m_ok && !kfs::exists(file))
            return fail("no routine file " + file.string());
        return step("install-routines", {"install-routines", m_dir.string(), "-n", ns, file.string()});
    }
    // Runs label "label" of the demo routine OVDEMO.m in database "ns", with "extraSource"
    // (further labels) appended to a copy of the routine first.
    bool runDemo(const std::string& ns, const std::string& label, const std::string& extraSource = {})
    {
        if (!m_ok)
            return false;
        const kfs::path demo = m_root / "OVDEMO.m";
        std::error_code ec;
        kfs::copy_file(routinesDir() / "OVDEMO.m", demo, kfs::copy_options::overwrite_existing, ec);
        if (ec)
            return fail("no demo routine in " + routinesDir().string());
        std::ofstream(demo, std::ios::app) << extraSource;
        return step("demo data", {"run", m_dir.string(), "-n", ns, demo.string(), label});
    }
    // Runs the M command line "line" in database "ns" (in-process, or through a session while
    // the server runs).
    bool runM(const std::string& ns, const std::string& line)
    {
        if (!m_ok)
            return false;
        std::string output;
        if (exec(ns, line, &output) != 0)
            return fail("exec: " + output);
        return true;
    }

    // Sets "key" to "value" in section "section" of kestrum.ini (adding the key or the
    // section when missing). The server reads some keys on each use, so this also works while
    // it runs.
    void setIni(const std::string& section, const std::string& key, const std::string& value)
    {
        std::ifstream in(m_dir / "kestrum.ini");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        in.close();
        std::string current;
        bool done = false;
        size_t sectionEnd = std::string::npos;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            if (!l.empty() && l.front() == '[') {
                current = l.substr(1, l.find(']') - 1);
                continue;
            }
            if (current == section) {
                sectionEnd = i + 1;
                if (l.rfind(key + "=", 0) == 0) {
                    lines[i] = key + "=" + value;
                    done = true;
                }
            }
        }
        if (!done) {
            if (sectionEnd == std::string::npos) {
                lines.push_back("[" + section + "]");
                lines.push_back(key + "=" + value);
            } else {
                lines.insert(lines.begin() + long(sectionEnd), key + "=" + value);
            }
        }
        std::ostringstream out;
        for (const std::string& l : lines)
            out << l << "\n";
        std::ofstream(m_dir / "kestrum.ini", std::ios::trunc) << out.str();
    }

    // Starts `kestrumd serve` and waits until it accepts on its port. The first start picks
    // free ports and tries again on new ones when the server could not bind; a restart after
    // stop() keeps the ports, as clients reconnect there. "redirect" sets the open reply mode.
    bool start(bool redirect = true)
    {
        if (m_pid > 0)
            return true;
        if (!m_ok)
            return false;
        setIni("Server", "Redirect", redirect ? "1" : "0");
        const bool keepPorts = m_port != 0;
        for (int attempt = 0; attempt < (keepPorts ? 1 : 4); ++attempt) {
            if (!keepPorts) {
                m_port = freeLoopbackPort();
                do
                    m_jobPort = freeLoopbackPort();
                while (m_jobPort == m_port);
                setIni("Server", "Port", std::to_string(m_port));
                setIni("Server", "JobPort", std::to_string(m_jobPort));
            }
            if (serveAndWait())
                return true;
        }
        return fail("serve did not accept on port " + std::to_string(m_port));
    }

    // Stops the server with SIGTERM and waits for it: its exit code, or -1 (also when none ran).
    int stop() { return stopWith(SIGTERM); }
    // Kills the server with SIGKILL, as a crash would, and waits for it; start() serves again.
    void kill9() { stopWith(SIGKILL); }

private:
    int stopWith(int signal)
    {
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, signal);
        const int code = waitExit(m_pid);
        m_pid = -1;
        return code;
    }
    // A blocking loopback connection to "port" with a 30 s receive limit; -1 on failure.
    static int connectTo(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // The bytes up to the next NUL (dropped), reading more from "fd" into "buf" as needed.
    static bool readUntilNul(int fd, std::string& buf, std::string& out)
    {
        for (;;) {
            if (const size_t nul = buf.find('\0'); nul != std::string::npos) {
                out = buf.substr(0, nul);
                buf.erase(0, nul + 1);
                return true;
            }
            char chunk[65536];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buf.append(chunk, size_t(n));
        }
    }
    // The messages of one reply up to <OK> (true) or an error message (false, in "error").
    static bool readReply(int fd, std::string& buf, std::string& error)
    {
        for (std::string header;;) {
            if (!readUntilNul(fd, buf, header)) {
                error = "connection closed";
                return false;
            }
            if (header == "<OK>")
                return true;
            if (header.rfind("<GO ON>:", 0) == 0) {
                const size_t n = size_t(std::stoul(header.substr(8)));
                while (buf.size() < n) {
                    char chunk[65536];
                    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                    if (got <= 0)
                        return false;
                    buf.append(chunk, size_t(got));
                }
                buf.erase(0, n);
                continue;
            }
            error = header;
            return false;
        }
    }
    static std::string requestBytes(char type, const std::string& text)
    {
        return std::string(1, type) + '\0' + std::to_string(text.size()) + '\0' + text;
    }
    static bool sendAll(int fd, const std::string& bytes)
    {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // exec() while the server runs: a session that enters "ns" and runs "line" as a terminal
    // request (its WRITE output streams back).
    int execThroughServer(const std::string& ns, const std::string& line, std::string* output) const
    {
        std::string buf, header, error, out;
        const int main = connectTo(m_port);
        if (main < 0 || !readUntilNul(main, buf, header)) {
            if (main >= 0)
                ::close(main);
            if (output)
                *output = "no session: cannot open";
            return -1;
        }
        int fd = main;
        if (header.rfind("<CONNECT>:", 0) == 0) {
            const std::string key = header.substr(header.rfind(':') + 1);
            ::close(main);
            buf.clear();
            fd = connectTo(m_jobPort);
            if (fd < 0 || !sendAll(fd, "lg:" + key + '\0') || !readUntilNul(fd, buf, header) || header.rfind("<OK>:", 0) != 0) {
                if (fd >= 0)
                    ::close(fd);
                if (output)
                    *output = "no session: " + header;
                return -1;
            }
        }
        bool ok = sendAll(fd, requestBytes('x', "zn \"" + ns + "\"")) && readReply(fd, buf, error);
        ok = ok && sendAll(fd, requestBytes('t', line)) && readUntilNul(fd, buf, out);
        ok = ok && readReply(fd, buf, error);
        ::close(fd);
        if (output)
            *output = ok ? out : out + error;
        return ok ? 0 : 1;
    }

    bool fail(const std::string& why)
    {
        if (m_ok || m_why.empty())
            m_why = why;
        m_ok = false;
        return false;
    }
    bool step(const char* what, std::vector<std::string> args, const std::string& input = {})
    {
        if (!m_ok)
            return false;
        std::string output;
        if (run(args, input, &output) != 0)
            return fail(std::string(what) + ": " + output);
        return true;
    }
    bool serveAndWait()
    {
        m_pid = spawnProcess({m_bin.string(), "serve", m_dir.string()}, m_log);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!acceptsOn(m_port)) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            if (std::chrono::steady_clock::now() > end) {
                stop();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    kfs::path m_bin, m_root, m_dir, m_log;
    bool m_ok = true;
    std::string m_why;
    int m_port = 0;
    int m_jobPort = 0;
    pid_t m_pid = -1;
};

}  // namespace ovtest
