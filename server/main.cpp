// kestrumd: the M database server of the analytics programs and its administration commands
// (init, create-db, serve, exec, run, user, install-routines). Command line parsing and the
// in-process commands live here; the server itself is listener.h and session.h.
#include "mumps/dirlock.h"
#include "mumps/engine.h"
#include "server/datadir.h"
#include "server/listener.h"
#include "server/protocol.h"
#include "server/routinefile.h"
#include "server/storeroutines.h"
#include "server/sysroutines.h"
#include "server/users.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <pthread.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Parses the kestrumd command line and runs one administration command per process. main strips
// the command word, answers help requests from kUsage or kHelp, and dispatches to a cmd function.
// Each cmd function takes its options out of the argument vector with takeOption and takeFlag,
// then checks what is left with expectCount. Every command but init and serve opens the databases
// behind adminLock with an Engine built by engineOptions, while serve takes the directory lock
// itself and hands its engine to the Server. UsageError ends with exit code 2 and the command's
// help, every other exception with 1.
constexpr const char* kUsage =
    "usage: kestrumd COMMAND ...\n"
    "\n"
    "  init DIR [--login]                       create a data directory\n"
    "  create-db DIR NAME                       add a database\n"
    "  serve DIR [options]                      run the server in the foreground\n"
    "  exec DIR -n NAMESPACE 'command line'     run one M command line\n"
    "  run DIR -n NAMESPACE FILE.m [LABEL]      run an M source file\n"
    "  user add|del DIR NAME                    manage logins (password read from stdin)\n"
    "  install-routines DIR -n NAMESPACE FILE.mmo   install the routines of a routine file\n"
    "\n"
    "'kestrumd COMMAND --help' describes one command.\n";

// One entry of kHelp: printHelp compares name with the command word and prints text unchanged.
struct CommandHelp {
    const char* name;
    const char* text;
};

// A command word not listed here gets the general kUsage text from printHelp.
constexpr CommandHelp kHelp[] = {
    {"init",
     "usage: kestrumd init DIR [--login]\n"
     "Creates the data directory DIR: DIR/kestrum.ini, the databases %SYS and USER and the\n"
     "folder DIR/files that OPEN in sessions reaches.\n"
     "--login  sets [Login] GUI=$$Check^%LOGIN(%username,%password) at once ('kestrumd user add'\n"
     "         sets it too). Sessions must log on as soon as the user store holds a user.\n"},
    {"create-db",
     "usage: kestrumd create-db DIR NAME\n"
     "Adds the database NAME (letters, digits, '%' first; at most 31 characters) to DIR.\n"},
    {"serve",
     "usage: kestrumd serve DIR [--port N] [--job-port N] [--bind ADDRESS] [--key-lifetime SECONDS]\n"
     "Runs the server in the foreground with the settings of DIR/kestrum.ini; the options\n"
     "override them (port 0 picks a free port; the ports are logged). Logs go to stderr.\n"
     "Without users in the user store it serves loopback clients only, without logons.\n"
     "SIGTERM or SIGINT stops it cleanly.\n"},
    {"exec",
     "usage: kestrumd exec DIR -n NAMESPACE 'command line'\n"
     "Runs one M command line in NAMESPACE; WRITE and wo^%srv output goes to stdout.\n"
     "Like every command that opens the databases, it is refused while a server holds DIR.\n"},
    {"run",
     "usage: kestrumd run DIR -n NAMESPACE FILE.m [LABEL]\n"
     "Loads FILE.m as the routine named after the file and runs it from LABEL (or its top).\n"},
    {"user",
     "usage: kestrumd user add DIR NAME   (the password is read from stdin)\n"
     "       kestrumd user del DIR NAME\n"
     "Logins are kept as argon2id hashes in the %SYS database. Once it holds a user, every\n"
     "session must log on; 'user add' sets [Login] GUI to the check when it is empty, so that\n"
     "the programs ask for the login.\n"},
    {"install-routines",
     "usage: kestrumd install-routines DIR -n NAMESPACE FILE.mmo\n"
     "Checks the whole routine file, then installs all its routines or none: ^rOBJ in NAMESPACE,\n"
     "%-routines in %SYS. A faulty file is refused before anything is written. A file that\n"
     "holds one of the store routines (OV51 ...) must hold all eight, and after writing them the\n"
     "store must pass the programs' connect-time test (version 5.1 or later); otherwise, and on\n"
     "any failure (a full database, a stop), the databases keep their old routines. (A file\n"
     "with both kinds is committed in %SYS and NAMESPACE one right after the other.)\n"},
};

// Marks a mistake in the command line itself: main prints the command's help after the message and
// exits with 2 instead of 1.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Scans every argument after the command word before any option is taken, so a value such as '-n
// -h' also counts as a help request.
bool wantsHelp(const std::vector<std::string>& args)
{
    for (const auto& a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

void printHelp(const std::string& command)
{
    for (const auto& h : kHelp)
        if (command == h.name) {
            std::cout << h.text;
            return;
        }
    // An unknown command word gets the general usage.
    std::cout << kUsage;
}

// Options of the form "-n VALUE" / "--x VALUE" are taken out of args; the rest stays.
std::string takeOption(std::vector<std::string>& args, const std::string& name, const std::string& fallback = "")
{
    // Only the first occurrence is taken: a repeated option stays in args, and expectCount then
    // rejects it as an unknown option. Example: {DIR, --port, 8080} becomes {DIR} and 8080 is
    // returned.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            // An option given as the last argument has no value, so it throws rather than
            // answering the fallback.
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
            std::string v = args[i + 1];
            // Removes the name and its value together, so later indexes into args see only the
            // positional arguments.
            args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
            return v;
        }
    }
    // Absent option: the callers pass USER as the default namespace, or keep the empty string to
    // mean that the kestrum.ini setting stands.
    return fallback;
}

// Removes the first occurrence of a flag that takes no value and answers whether it was there.
bool takeFlag(std::vector<std::string>& args, const std::string& name)
{
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] == name) {
            args.erase(args.begin() + long(i));
            return true;
        }
    return false;
}

// Runs after the known options were taken, so any leftover argument that starts with '-' is
// unknown; a lone '-' passes as a plain argument. Options are checked before the count, so a
// misspelt option is named rather than reported as too many arguments.
void expectCount(const std::vector<std::string>& args, std::size_t min, std::size_t max)
{
    for (const auto& a : args)
        if (a.size() > 1 && a[0] == '-') throw UsageError("unknown option " + a);
    if (args.size() < min) throw UsageError("missing arguments");
    if (args.size() > max) throw UsageError("too many arguments");
}

// One to 31 characters; the first is a letter or '%', the rest letters, digits or '_'. 'USER' and
// '%SYS' pass; '1DB', 'A-B' and the empty name fail.
bool isDatabaseName(const std::string& name)
{
    if (name.empty() || name.size() > 31) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        bool digit = c >= '0' && c <= '9';
        if (i == 0 ? !(alpha || c == '%') : !(alpha || digit || c == '_')) return false;
    }
    return true;
}

// Accepts only text that stol consumes entirely and that lies within [min, max]: '8080' gives
// 8080, while '80x' or '70000' for a port fails. stol's exceptions are swallowed so that every
// failure ends in the same UsageError.
int parseInt(const std::string& text, const std::string& what, int min, int max)
{
    try {
        std::size_t used = 0;
        long v = std::stol(text, &used);
        if (used == text.size() && v >= min && v <= max) return int(v);
    } catch (const std::exception&) {
    }
    throw UsageError(what + " must be a number from " + std::to_string(min) + " to " + std::to_string(max));
}

// Reads the whole file in binary mode, without newline translation; a file that cannot be opened
// and a read error are both reported with the path.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path.string() + ": cannot be read");
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw std::runtime_error(path.string() + ": read error");
    return ss.str();
}

// The engine over data directory 'dir', with the database size limit of its kestrum.ini (the
// default before 'init' has written one).
mumps::EngineOptions engineOptions(const fs::path& dir)
{
    mumps::EngineOptions o;
    o.dataDir = dir;
    std::error_code ec;
    // Until init has written kestrum.ini, the map size stays at the EngineOptions default. The
    // error_code keeps exists from throwing and treats an unreadable path as absent.
    if (fs::exists(dir / server::kIniFileName, ec)) o.mapSize = server::loadServerSettings(dir).databaseSize;
    o.mapSizeSetting = server::kDatabaseSizeSetting;
    return o;
}

// The administration commands open the databases themselves: never beside a running server
// or embedded engine (two engines on one directory would each keep their own LOCK table,
// routine cache and job ids). Throws "data directory DIR is in use by HOLDER (process PID)".
mumps::DataDirLock adminLock(const fs::path& dir, const std::string& command)
{
    try {
        return mumps::DataDirLock(dir, "kestrumd " + command);
    } catch (const std::runtime_error& e) {
        // Adds the way out to the lock's message. Callers keep the returned lock in a local
        // declared before the Engine, so the lock is destroyed after the engine (locals go in
        // reverse order).
        throw std::runtime_error(std::string(e.what()) + "; stop it first, or run the M through a session of the server");
    }
}

// Output of a job run from the command line: WRITE as it is, each wo^%srv value on a line.
class StdoutHost final : public server::JobHost {
public:
    // Each wo^%srv value is followed by a newline, so values appear one per line. WRITE output
    // goes through cliJob's io.write instead, with no added newline, and both share stdout's
    // buffer so their order is kept.
    void writeChunk(std::string_view value) override
    {
        std::fwrite(value.data(), 1, value.size(), stdout);
        std::fputc('\n', stdout);
    }
    // Subscriptions have no meaning without a session and are ignored; a job run from the command
    // line has no client, so its address is empty.
    void subscribe(const std::string&, bool) override {}
    std::string clientAddress() const override { return {}; }
};

// The job reaches the host through userData as a JobHost pointer. The host must outlive the job,
// which callers ensure by declaring host before job.
std::unique_ptr<mumps::Job> cliJob(mumps::Engine& engine, const std::string& nameSpace, StdoutHost& host)
{
    auto job = engine.newJob();
    job->setNamespace(nameSpace);
    job->userData = static_cast<server::JobHost*>(&host);
    mumps::JobIo io;
    io.write = [](std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); };
    job->setIo(std::move(io));
    return job;
}

int cmdInit(std::vector<std::string> args)
{
    bool login = takeFlag(args, "--login");
    expectCount(args, 1, 1);
    fs::path dir = args[0];
    std::error_code ec;
    // An existing kestrum.ini means init has already run here; any other content in DIR is refused
    // as well. A missing DIR passes both checks and is created below.
    if (fs::exists(dir / server::kIniFileName, ec)) throw std::runtime_error(dir.string() + " is already a data directory");
    if (fs::exists(dir, ec) && !fs::is_empty(dir, ec))
        throw std::runtime_error(dir.string() + " exists and is not empty");
    fs::create_directories(dir / "db");
    // Creates the folder named by the default ServerSettings, so it exists before kestrum.ini
    // names it.
    fs::create_directories(dir / server::ServerSettings().fileDirectory);
    {
        // The engine is scoped so that it is destroyed before kestrum.ini is written.
        // engineOptions finds no ini yet and uses the default size.
        mumps::Engine engine(engineOptions(dir));
        engine.createDatabase("%SYS");
        engine.createDatabase("USER");
    }
    // Written last: only a directory whose databases were created carries the file that the
    // already-a-data-directory check above looks for.
    server::writeFileAtomically(dir / server::kIniFileName, server::defaultIniText(login));
    std::cout << "data directory " << dir.string() << " created (databases %SYS, USER"
              << (login ? "; logins required: add them with 'kestrumd user add'" : "") << ")\n";
    return 0;
}

int cmdCreateDb(std::vector<std::string> args)
{
    expectCount(args, 2, 2);
    server::checkDataDir(args[0]);
    // The name is checked before the lock is taken and the engine opened, so a bad name never
    // reaches the databases.
    if (!isDatabaseName(args[1])) throw std::runtime_error("bad database name '" + args[1] + "'");
    auto lock = adminLock(args[0], "create-db");
    mumps::Engine engine(engineOptions(args[0]));
    if (engine.hasDatabase(args[1])) throw std::runtime_error("database " + args[1] + " exists already");
    engine.createDatabase(args[1]);
    std::cout << "database " << args[1] << " created\n";
    return 0;
}

int cmdServe(std::vector<std::string> args)
{
    // Each option is empty when absent, and only a given option overrides kestrum.ini. Ports may
    // be 0; the key lifetime runs from 1 to 3600 seconds.
    std::string port = takeOption(args, "--port");
    std::string jobPort = takeOption(args, "--job-port");
    std::string bind = takeOption(args, "--bind");
    std::string lifetime = takeOption(args, "--key-lifetime");
    expectCount(args, 1, 1);
    fs::path dir = args[0];
    server::checkDataDir(dir);
    server::ServerOptions options;
    // Made absolute so that the file folder and the guarded directory are compared against a full
    // path.
    options.dataDir = fs::absolute(dir);
    options.settings = server::loadServerSettings(dir);
    if (!port.empty()) options.settings.port = parseInt(port, "--port", 0, 65535);
    if (!jobPort.empty()) options.settings.jobPort = parseInt(jobPort, "--job-port", 0, 65535);
    if (!bind.empty()) options.settings.bind = bind;
    if (!lifetime.empty()) options.keyLifetimeSeconds = parseInt(lifetime, "--key-lifetime", 1, 3600);

    // One process per data directory: not beside another server or an embedded engine.
    mumps::DataDirLock lock(dir, "kestrumd serve");

    // Signals arrive through a signalfd polled by the accept loop; every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Must come before the Engine and Server start threads. A thread started earlier would keep
    // SIGTERM and SIGINT unblocked and could receive them, ending the process before the accept
    // loop ever sees them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that closes its socket makes a write fail with EPIPE instead of ending the server.
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit makes a write fail (EFBIG) instead of ending the server.
    std::signal(SIGXFSZ, SIG_IGN);
    int stopFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0) throw std::runtime_error("signalfd failed");

    // OPEN in sessions reaches the file folder only, never the data directory's own files.
    const fs::path files = server::fileDirectoryOf(options.dataDir, options.settings);
    std::error_code ec;
    // Errors of create_directories are ignored here and is_directory decides: an existing folder
    // passes, while a path that is a plain file fails.
    fs::create_directories(files, ec);
    if (!fs::is_directory(files, ec))
        throw std::runtime_error("kestrum.ini: [Server] FileDirectory=" + options.settings.fileDirectory + ": " + files.string() +
                                 " is not a folder and cannot be made");
    // Refuses a file folder equal to DIR/db or lying inside it. Canonical paths resolve '..' and
    // symlinks before isInside compares them; for example, FileDirectory=db/x is refused.
    if (fs::equivalent(files, options.dataDir / "db", ec) || server::isInside(fs::canonical(files, ec), fs::canonical(options.dataDir / "db", ec)))
        throw std::runtime_error("kestrum.ini: [Server] FileDirectory=" + options.settings.fileDirectory + " lies among the databases");
    mumps::EngineOptions engineOpts = engineOptions(dir);
    engineOpts.fileDirectory = files;
    engineOpts.guardedDirectory = options.dataDir;
    mumps::Engine engine(engineOpts);

    // The user store decides whether sessions log on. Without users only clients of this
    // machine may reach the server.
    if (!server::hasUsers(engine)) {
        // With no users, a bind that is not loopback is refused before anything listens; a
        // loopback bind goes on with a logged note.
        if (!server::isLoopbackAddress(options.settings.bind))
            throw std::runtime_error("Bind=" + options.settings.bind + " is not a loopback address and the user store of " +
                                     dir.string() + " holds no user: every client that reaches it would run M without a logon. "
                                     "Add a user first ('kestrumd user add " + dir.string() + " NAME') or bind to 127.0.0.1");
        server::logLine("no users in the user store: clients on this machine run M without a logon "
                        "(add one with 'kestrumd user add' to require logons)");
    }
    // The system routines get a context that points at the server, so the server is made first.
    // listen binds the ports before run is handed stopFd.
    server::Server srv(engine, options);
    server::SystemContext context{options.dataDir, &srv};
    server::registerSystemRoutines(engine, context);
    srv.listen();
    srv.run(stopFd);
    ::close(stopFd);
    server::logLine("stopped");
    return 0;
}

int cmdExec(std::vector<std::string> args)
{
    // The namespace defaults to USER. The context below has no Server (nullptr), since exec runs
    // outside one, and the M command line is the one argument left after DIR.
    std::string ns = takeOption(args, "-n", "USER");
    expectCount(args, 2, 2);
    server::checkDataDir(args[0]);
    auto lock = adminLock(args[0], "exec");
    mumps::Engine engine(engineOptions(args[0]));
    server::SystemContext context{fs::absolute(args[0]), nullptr};
    server::registerSystemRoutines(engine, context);
    StdoutHost host;
    auto job = cliJob(engine, ns, host);
    job->execute(args[1]);
    // Pushes out the job's buffered output before the command returns.
    std::fflush(stdout);
    return 0;
}

int cmdRun(std::vector<std::string> args)
{
    std::string ns = takeOption(args, "-n", "USER");
    expectCount(args, 2, 3);
    server::checkDataDir(args[0]);
    fs::path file = args[1];
    // The routine is named after the file, so /tmp/REPORT.m gives REPORT. A valid name starts with
    // a letter or '%', continues with letters or digits and has at most 31 characters, so my_rtn.m
    // is refused.
    std::string name = file.stem().string();
    bool validName = !name.empty() && name.size() <= 31 && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '%');
    for (char c : name.substr(1)) validName = validName && std::isalnum(static_cast<unsigned char>(c));
    if (!validName) throw std::runtime_error("routine name '" + name + "' (from the file name) is not a valid M routine name");
    std::string source = readFile(file);
    // Carriage returns are removed so that a file with CRLF line ends loads like one with LF.
    std::erase(source, '\r');
    // The file is read and checked before the lock is taken, so a bad file never opens the
    // databases.
    auto lock = adminLock(args[0], "run");
    mumps::Engine engine(engineOptions(args[0]));
    server::SystemContext context{fs::absolute(args[0]), nullptr};
    server::registerSystemRoutines(engine, context);
    engine.registerRoutine(name, source);
    StdoutHost host;
    auto job = cliJob(engine, ns, host);
    std::string label = args.size() > 2 ? args[2] : "";
    // The label is pasted into 'd LABEL^NAME', so only letters, digits and '%' are allowed. An
    // empty label gives 'd ^NAME', the top of the routine.
    for (char c : label)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '%') throw std::runtime_error("bad label '" + label + "'");
    job->execute("d " + label + "^" + name);
    std::fflush(stdout);
    return 0;
}

// On a terminal, echo is switched off while the line is read and the old settings are restored
// afterwards. The prompt and the final newline go to stderr, so stdout holds only the command's
// result. From a pipe, the first line is taken as it is, and a trailing '\r' is dropped.
std::string readPassword()
{
    bool tty = ::isatty(STDIN_FILENO);
    termios old{};
    if (tty) {
        std::cerr << "password: " << std::flush;
        ::tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::cerr << "\n";
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

int cmdUser(std::vector<std::string> args)
{
    // Expects exactly the action, DIR and NAME. The directory is checked before the action, so a
    // bad directory is reported first.
    expectCount(args, 3, 3);
    const std::string& action = args[0];
    server::checkDataDir(args[1]);
    if (action != "add" && action != "del") throw UsageError("user takes add or del");
    auto lock = adminLock(args[1], "user");
    mumps::Engine engine(engineOptions(args[1]));
    if (action == "add") {
        std::string password = readPassword();
        server::addUser(engine, args[2], password);
        // Overwrites the password's bytes once addUser has taken it.
        std::fill(password.begin(), password.end(), '\0');
        std::cout << "user " << args[2] << " saved\n";
        // The user store decides that sessions log on; the programs ask for a login when
        // [Login] GUI names the check, so it is set where it is empty.
        const fs::path ini = fs::path(args[1]) / server::kIniFileName;
        // Only an empty or missing [Login] GUI is set; a value already present is kept.
        if (server::IniFile::load(ini).get("Login", "GUI").value_or(std::string()).empty()) {
            server::setIniValue(ini, "Login", "GUI", server::kLoginCheckExpression);
            std::cout << "logins required: [Login] GUI=" << server::kLoginCheckExpression << " set in " << ini.string() << "\n";
        }
        return 0;
    }
    if (action == "del") {
        // deleteUser answers false for an unknown name, which is reported as an error with exit
        // code 1.
        if (!server::deleteUser(engine, args[2])) throw std::runtime_error("no user " + args[2]);
        std::cout << "user " << args[2] << " deleted\n";
        return 0;
    }
    throw UsageError("user takes add or del");
}

// "N routine(s) installed in NS", with the %-routines, which live in %SYS, counted there.
std::string installedText(const std::vector<server::RoutineRecord>& routines, const std::string& ns, bool sysDatabase)
{
    // A name starting with '%' is counted in %SYS only when the engine has a %SYS database, and
    // with -n %SYS every routine counts there. Example in APP: {A, B, %X} gives '2 routine(s)
    // installed in APP, 1 in %SYS'; {%X} alone gives '1 routine(s) installed in %SYS'; no routines
    // gives '0 routine(s) installed in APP'.
    std::set<std::string> inNamespace, inSys;
    for (const auto& r : routines) (sysDatabase && r.name[0] == '%' ? inSys : inNamespace).insert(r.name);
    if (ns == "%SYS") {
        inSys.insert(inNamespace.begin(), inNamespace.end());
        inNamespace.clear();
    }
    std::string text;
    if (!inNamespace.empty() || inSys.empty()) text = std::to_string(inNamespace.size()) + " routine(s) installed in " + ns;
    if (!inSys.empty()) text += (text.empty() ? std::to_string(inSys.size()) + " routine(s) installed in " : ", " + std::to_string(inSys.size()) + " in ") + "%SYS";
    return text;
}

// Installs all routines of the file or none: every write goes into one transaction, which is
// committed only after the store test passed (when the file holds store routines); any failure
// rolls it back. A file that holds one store routine must hold all eight. The %-routines live
// in %SYS, the others in NAMESPACE: each database's part is switched in one commit, and the
// two commits follow each other at the end.
int cmdInstallRoutines(std::vector<std::string> args)
{
    // Unlike exec and run, there is no default namespace here.
    std::string ns = takeOption(args, "-n");
    if (ns.empty()) throw UsageError("-n NAMESPACE is required");
    expectCount(args, 2, 2);
    server::checkDataDir(args[0]);
    const std::string& file = args[1];
    // The whole file, and the full set of store routines when one is present, are checked before
    // the lock is taken. A faulty file is therefore refused without opening the databases.
    const std::vector<server::RoutineRecord> routines = server::readRoutineFile(file);
    const bool store = server::holdsStoreRoutine(routines);
    if (store) server::requireStoreRoutines(file, routines);
    auto lock = adminLock(args[0], "install-routines");
    mumps::Engine engine(engineOptions(args[0]));
    auto job = engine.newJob();
    try {
        job->setNamespace(ns);
    } catch (const mumps::MError& e) {
        throw server::RoutineFileError(file, "database " + ns + " cannot be entered: " + e.text());
    }
    // The summary prints the namespace as the job reports it, not as it was typed.
    ns = job->nameSpace();
    std::string test;
    try {
        // Every set runs inside one M transaction, so a failed step or store test rolls back all
        // of the file's routines.
        job->execute("tstart");
        // Each source goes to ^rOBJ under the routine's name, quoted as an M string by mString.
        for (const auto& r : routines) job->set("^rOBJ(" + server::mString(r.name) + ")", r.source);
        if (store) {
            // The test a program runs when it connects, on the routines just written.
            const server::StoreTest t = server::testStore([&job](const std::string& e) { return job->evaluate(e); });
            // Any result other than Current undoes the writes before the error leaves; the
            // RoutineFileError is not an MError, so the handler below does not catch it.
            if (t.result != server::StoreTest::Result::Current) {
                job->rollback();
                throw server::RoutineFileError(file, "after installing it, " + t.describe());
            }
            test = "; store routines version " + t.version;
        }
        job->execute("tcommit");
    } catch (const mumps::MError& e) {
        job->rollback();
        throw server::RoutineFileError(file, "installing it failed: " + e.text());
    }
    std::cout << installedText(routines, ns, engine.hasDatabase("%SYS")) << test << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The arguments without the program name.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << kUsage;
        // Giving no arguments is a usage error (exit code 2); an explicit help request succeeds
        // (exit code 0).
        return args.empty() ? 2 : 0;
    }
    std::string command = args[0];
    args.erase(args.begin());
    if (wantsHelp(args)) {
        printHelp(command);
        return 0;
    }
    try {
        // Runs before dispatch, so every command starts with it done.
        server::initCrypto();
        if (command == "init") return cmdInit(args);
        if (command == "create-db") return cmdCreateDb(args);
        if (command == "serve") return cmdServe(args);
        if (command == "exec") return cmdExec(args);
        if (command == "run") return cmdRun(args);
        if (command == "user") return cmdUser(args);
        if (command == "install-routines") return cmdInstallRoutines(args);
        std::cerr << "kestrumd: unknown command '" << command << "'\n" << kUsage;
        return 2;
    } catch (const UsageError& e) {
        std::cerr << "kestrumd " << command << ": " << e.what() << "\n";
        printHelp(command);
        return 2;
    } catch (const mumps::MError& e) {
        // Output a job wrote before failing appears ahead of the error message.
        std::fflush(stdout);
        std::cerr << "kestrumd " << command << ": " << e.text() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::cerr << "kestrumd " << command << ": " << e.what() << "\n";
        return 1;
    }
}
