// A stand-in for the M engine behind mumps/engine.h, for the kestrumd protocol tests while the
// real engine is not built: locals, in-memory globals, string literals, concatenation, $h,
// $d, $g, natives called by DO and $$, SET, KILL, WRITE, ZN and an endless argumentless FOR
// that only an interrupt ends. Test builds only.
#include "mumps/engine.h"

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

namespace mumps {

// The base message is built from name, place and detail before those arguments are moved into the
// members, because the base class is always initialized before the members. With name "UNDEFINED",
// empty place and detail "x", the message is "<UNDEFINED> *x". An empty detail drops the " *"
// part.
MError::MError(std::string name, std::string place, std::string detail)
    : std::runtime_error("<" + name + ">" + place + (detail.empty() ? "" : " *" + detail)),
      m_name(std::move(name)), m_place(std::move(place)), m_detail(std::move(detail))
{
}

// Returns the same composed "<name>place *detail" string that what() gives.
std::string MError::text() const
{
    return what();
}

// Shared by every job of one engine. The mutex guards databases and globals. natives, routines and
// directRoutine are written by the register and set methods without taking it.
struct Engine::Impl {
    EngineOptions options;
    std::mutex mutex;
    std::set<std::string> databases;
    // The inner key is the canonical reference string built by Runner::reference, so "^X" and
    // "^X(1)" are separate entries.
    std::map<std::string, std::map<std::string, std::string>> globals;  // namespace -> reference -> value
    std::map<std::string, std::map<std::string, NativeLabel>> natives;
    std::set<std::string> routines;
    std::string directRoutine;
    // Post-incremented in newJob, so the first job gets id 1 and each later job gets the next
    // number.
    std::atomic<int> nextJob{1};
};

// Per-job state. locals is not locked. interrupted is atomic because interrupt() may set it from
// another thread while the job runs.
struct Job::Impl {
    Engine* engine = nullptr;
    int id = 0;
    std::string ns;
    std::map<std::string, std::string> locals;
    JobIo io;
    std::atomic<bool> interrupted{false};
};

// Needs dataDir/db to exist already. Each subdirectory names one database and plain files are
// skipped. The error_code keeps is_directory from throwing, so a missing or unreadable path ends
// in the runtime_error instead.
Engine::Engine(EngineOptions options) : m_impl(std::make_unique<Impl>())
{
    m_impl->options = std::move(options);
    std::error_code ec;
    if (!std::filesystem::is_directory(m_impl->options.dataDir / "db", ec))
        throw std::runtime_error("no databases in " + m_impl->options.dataDir.string());
    for (const auto& e : std::filesystem::directory_iterator(m_impl->options.dataDir / "db"))
        if (e.is_directory()) m_impl->databases.insert(e.path().filename().string());
}

Engine::~Engine() = default;

// The directory is created first. create_directories does not fail when it already exists, and the
// set ignores a duplicate name.
void Engine::createDatabase(const std::string& name)
{
    std::filesystem::create_directories(m_impl->options.dataDir / "db" / name);
    std::lock_guard lock(m_impl->mutex);
    m_impl->databases.insert(name);
}

bool Engine::hasDatabase(const std::string& name) const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->databases.count(name) != 0;
}

std::vector<std::string> Engine::databases() const
{
    std::lock_guard lock(m_impl->mutex);
    return {m_impl->databases.begin(), m_impl->databases.end()};
}

// Every job starts in options.defaultNamespace without the hasDatabase check that setNamespace
// makes.
std::unique_ptr<Job> Engine::newJob()
{
    auto impl = std::make_unique<Job::Impl>();
    impl->engine = this;
    impl->id = m_impl->nextJob++;
    impl->ns = m_impl->options.defaultNamespace;
    return std::unique_ptr<Job>(new Job(std::move(impl)));
}

// Only the name is kept. DO and $$ resolve labels through natives alone.
void Engine::registerRoutine(const std::string& name, const std::string&)
{
    m_impl->routines.insert(name);
}

// Registering the same routine and label again replaces the earlier function.
void Engine::registerNative(const std::string& routine, const std::string& label, NativeLabel fn)
{
    m_impl->natives[routine][label] = std::move(fn);
}

// Used by call() when a label has no ^routine part.
void Engine::setDirectModeRoutine(const std::string& routine)
{
    m_impl->directRoutine = routine;
}

const EngineOptions& Engine::options() const
{
    return m_impl->options;
}

namespace {

// One line of the tiny language, parsed and run at once.
class Runner {
public:
    // Keeps a string_view, so the caller's text must outlive the Runner. Parsing starts at
    // position 0.
    Runner(Job& job, std::string_view text) : m_job(job), m_impl(job.impl()), m_text(text) {}

    // The only operator is '_', applied left to right. For example "a"_1_"b" gives "a1b".
    std::string expression()
    {
        std::string v = atom();
        while (peek() == '_') {
            ++m_pos;
            v += atom();
        }
        return v;
    }

    // Runs commands until the text ends or a QUIT is reached. Command words are lowercased, so "S"
    // and "s" match. A command has no arguments when it ends the text, or when it is followed by
    // two spaces or by one space at the end. For example, in "F  W 1" the F has no arguments.
    void line()
    {
        while (m_pos < m_text.size()) {
            if (peek() == ' ') {
                ++m_pos;
                continue;
            }
            checkInterrupt();
            std::string cmd = word();
            for (char& c : cmd) c = char(std::tolower(static_cast<unsigned char>(c)));
            bool noArgs = m_pos >= m_text.size() || (peek() == ' ' && (m_pos + 1 >= m_text.size() || m_text[m_pos + 1] == ' '));
            if (cmd == "f" && noArgs) {
                // Each pass rewinds to just after the F and runs the rest of the line through a
                // nested line(). A QUIT in the body returns only from that nested call, so the
                // loop goes on. Any MError thrown in the body, ZBRKF included, leaves the loop.
                std::size_t body = m_pos;
                for (;;) {
                    checkInterrupt();
                    m_pos = body;
                    line();
                }
            }
            // QUIT ends the rest of the line and needs no argument.
            if (cmd == "q") return;
            // Every other command needs one space before its arguments, or parsing fails with
            // SYNTAX.
            expect(' ');
            // Each pair is assigned before the next one is parsed, so in "S a=1,b=a" b sees the
            // new a.
            if (cmd == "s") {
                do {
                    std::string ref = reference();
                    expect('=');
                    assign(ref, expression());
                } while (take(','));
            } else if (cmd == "d") {
                do call(false); while (take(','));
            } else if (cmd == "w") {
                do {
                    std::string out;
                    // "!" writes CR LF. Each comma piece is a separate write call, and output is
                    // dropped when no write callback is set.
                    if (take('!')) out = "\r\n";
                    else out = expression();
                    if (m_impl.io.write) m_impl.io.write(out);
                } while (take(','));
            } else if (cmd == "k") {
                do erase(reference()); while (take(','));
            } else if (cmd == "zn") {
                // setNamespace throws NAMESPACE for a name that is not a known database.
                m_job.setNamespace(expression());
            } else {
                // The detail is the lowercased command word.
                throw MError("COMMAND", "", cmd);
            }
        }
    }

    // Builds the key used by the globals and locals maps: an optional "^", the name, and evaluated
    // subscripts joined by byte 0x01 inside parentheses. For example, ^X(1,"a") becomes "^X(1",
    // 0x01, "a)". A subscript like a(b) uses the value of b.
    std::string reference()
    {
        std::string ref;
        if (take('^')) ref = "^";
        ref += name();
        if (take('(')) {
            ref += "(";
            bool first = true;
            do {
                if (!first) ref += "\x01";
                first = false;
                ref += expression();
            } while (take(','));
            expect(')');
            ref += ")";
        }
        return ref;
    }

    // A key starting with "^" goes to the current namespace's globals under the engine mutex. Any
    // other key goes to this job's locals. name() never returns empty, so ref[0] always exists.
    void assign(const std::string& ref, const std::string& value)
    {
        if (ref[0] == '^') {
            std::lock_guard lock(m_impl.engine->impl().mutex);
            m_impl.engine->impl().globals[m_impl.ns][ref] = value;
        } else {
            m_impl.locals[ref] = value;
        }
    }

    // The prefix is the key without its closing parenthesis when subscripted, otherwise the key
    // plus "(". For "a" it is "a(", so "a" and every "a(...)" key are removed.
    void erase(const std::string& ref)
    {
        std::string prefix = ref.back() == ')' ? ref.substr(0, ref.size() - 1) : ref + "(";
        auto drop = [&](std::map<std::string, std::string>& m) {
            m.erase(ref);
            // The map is ordered, so all keys with the prefix sit together from lower_bound
            // onward. erase returns the next iterator.
            for (auto it = m.lower_bound(prefix); it != m.end() && it->first.compare(0, prefix.size(), prefix) == 0;) it = m.erase(it);
        };
        if (ref[0] == '^') {
            std::lock_guard lock(m_impl.engine->impl().mutex);
            drop(m_impl.engine->impl().globals[m_impl.ns]);
        } else {
            drop(m_impl.locals);
        }
    }

    // Finds the exact key only. The globals operator[] adds an empty map for a namespace not yet
    // seen.
    std::optional<std::string> lookup(const std::string& ref)
    {
        if (ref[0] == '^') {
            std::lock_guard lock(m_impl.engine->impl().mutex);
            auto& g = m_impl.engine->impl().globals[m_impl.ns];
            auto it = g.find(ref);
            if (it == g.end()) return std::nullopt;
            return it->second;
        }
        auto it = m_impl.locals.find(ref);
        if (it == m_impl.locals.end()) return std::nullopt;
        return it->second;
    }

    bool atEnd() const { return m_pos >= m_text.size(); }

private:
    // Returns '\0' past the end, so take, word and name stop there without bounds checks.
    char peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
    bool take(char c)
    {
        if (peek() != c) return false;
        ++m_pos;
        return true;
    }
    void expect(char c)
    {
        if (!take(c)) throw MError("SYNTAX", "", "");
    }
    // Checked before each command and each FOR pass. execute and evaluate clear the flag first.
    void checkInterrupt()
    {
        if (m_impl.interrupted) throw MError("ZBRKF", "", "");
    }
    // Letters only. An empty word throws SYNTAX.
    std::string word()
    {
        std::size_t start = m_pos;
        while (std::isalpha(static_cast<unsigned char>(peek()))) ++m_pos;
        if (start == m_pos) throw MError("SYNTAX", "", "");
        return std::string(m_text.substr(start, m_pos - start));
    }
    // An optional leading "%", then letters or digits. For example, "%a1" is accepted.
    std::string name()
    {
        std::size_t start = m_pos;
        if (peek() == '%') ++m_pos;
        while (std::isalnum(static_cast<unsigned char>(peek()))) ++m_pos;
        if (start == m_pos) throw MError("SYNTAX", "", "");
        return std::string(m_text.substr(start, m_pos - start));
    }

    // Parses label[^routine][(args)]. Both "()" and no parentheses give an empty argument list.
    // Each argument is an evaluated expression. The native's return value is the $$ result, and DO
    // discards it.
    std::string call(bool extrinsic)
    {
        std::string label = name();
        std::string routine = m_impl.engine->impl().directRoutine;
        if (take('^')) routine = name();
        std::vector<std::optional<std::string>> args;
        if (take('(')) {
            if (!take(')')) {
                do args.emplace_back(expression());
                while (take(','));
                expect(')');
            }
        }
        auto& natives = m_impl.engine->impl().natives;
        auto r = natives.find(routine);
        if (r == natives.end()) throw MError("NOROUTINE", "", routine);
        auto l = r->second.find(label);
        if (l == r->second.end()) throw MError("NOLINE", "", label + "^" + routine);
        std::string v = l->second(m_job, args);
        (void)extrinsic;
        return v;
    }

    // A string literal doubles '"' to embed one, so "a""b" gives a"b. An unterminated literal is
    // SYNTAX. Digits are returned as written, so "007" stays "007".
    std::string atom()
    {
        char c = peek();
        if (c == '"') {
            ++m_pos;
            std::string s;
            for (;;) {
                if (m_pos >= m_text.size()) throw MError("SYNTAX", "", "");
                char d = m_text[m_pos++];
                if (d == '"') {
                    if (peek() == '"') {
                        s += '"';
                        ++m_pos;
                        continue;
                    }
                    return s;
                }
                s += d;
            }
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t start = m_pos;
            while (std::isdigit(static_cast<unsigned char>(peek()))) ++m_pos;
            return std::string(m_text.substr(start, m_pos - start));
        }
        if (c == '$') {
            ++m_pos;
            if (take('$')) return call(true);
            std::string fn = word();
            for (char& ch : fn) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            // Always the same fixed value, regardless of the clock.
            if (fn == "h") return "67000,3600";
            expect('(');
            std::string ref = reference();
            expect(')');
            // $D and $G look up the exact key only. $D gives "1" or "0", and $G gives "" when
            // undefined. Any other function name is rejected only after its argument has been
            // parsed and looked up.
            auto v = lookup(ref);
            if (fn == "d") return v ? "1" : "0";
            if (fn == "g") return v.value_or("");
            throw MError("FUNCTION", "", fn);
        }
        std::string ref = reference();
        auto v = lookup(ref);
        // The detail is the canonical key, subscript separators included.
        if (!v) throw MError("UNDEFINED", "", ref);
        return *v;
    }

    Job& m_job;
    Job::Impl& m_impl;
    std::string_view m_text;
    std::size_t m_pos = 0;
};

}  // namespace

Job::Job(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Job::~Job() = default;

int Job::id() const
{
    return m_impl->id;
}

Engine& Job::engine()
{
    return *m_impl->engine;
}

void Job::execute(std::string_view commandLine)
{
    // An interrupt raised before this call is cleared here and has no effect.
    m_impl->interrupted = false;
    Runner(*this, commandLine).line();
}

std::string Job::evaluate(std::string_view expression)
{
    m_impl->interrupted = false;
    Runner r(*this, expression);
    // The whole text must be one expression, so "1 2" throws SYNTAX.
    std::string v = r.expression();
    if (!r.atEnd()) throw MError("SYNTAX", "", "");
    return v;
}

void Job::set(std::string_view nameText, std::string_view value)
{
    // The name is parsed and any subscripts are evaluated, but the value is stored as given, not
    // evaluated.
    Runner r(*this, nameText);
    std::string ref = r.reference();
    if (!r.atEnd()) throw MError("SYNTAX", "", "");
    r.assign(ref, std::string(value));
}

void Job::kill(std::string_view nameText)
{
    Runner r(*this, nameText);
    std::string ref = r.reference();
    if (!r.atEnd()) throw MError("SYNTAX", "", "");
    r.erase(ref);
}

const std::string& Job::nameSpace() const
{
    return m_impl->ns;
}

void Job::setNamespace(const std::string& name)
{
    // hasDatabase takes the engine mutex. The namespace is left unchanged when the name is
    // unknown.
    if (!m_impl->engine->hasDatabase(name)) throw MError("NAMESPACE", "", name);
    m_impl->ns = name;
}

void Job::setIo(JobIo io)
{
    m_impl->io = std::move(io);
}

JobIo& Job::io()
{
    return m_impl->io;
}

void Job::interrupt()
{
    // Only raises the flag. It takes effect at the next checkInterrupt, before the next command or
    // FOR pass, so a native already running is not stopped.
    m_impl->interrupted = true;
}

}  // namespace mumps
