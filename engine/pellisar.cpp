// libpellisar.so: the embedded single-user M engine over the mumps library. One Engine and one
// Job per process behind the C exports and function table of pellisar.h; M output goes to the
// caller's callbacks. Every export and slot is a catch boundary: no exception leaves this file.
//
// Invariants:
//   1. g_vm is created and destroyed only under g_mutex; every table call holds g_mutex for its
//      whole run, so calls from several threads run one after another. The mutex is recursive
//      so that the callbacks, which run inside a call, may read values (slots 0, 6, 7).
//   2. Vm::depth > 0 while M code runs; then slots 1, 2, 13 and FreePellisarVM answer
//      PELLISAR_EBUSY instead of re-entering the job or destroying it under its own feet.
//   3. Vm::values holds the values handles refer to. Slots 1, 2 and 13 empty it when they start;
//      a writeValue handle is removed when its callback returns. Serials only grow, so a stale
//      handle never finds another value.
#include "engine/pellisar.h"

#include "mumps/blobroutines.h"
#include "mumps/dirlock.h"
#include "mumps/engine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellisar {

namespace {

constexpr const char* kDefaultNamespace = "USER";
constexpr const char* kSystemNamespace = "%SYS";

// %srv in the embedded engine: wo sends its argument to the writeValue callback (natives
// registered below); the BLOB labels are the server's own (mumps/blobroutines.h), so BLOB
// requests work the same in both modes.
constexpr const char* kSrvHead =
    "%srv ; embedded engine system routine: output, events, BLOB storage\n"
    " q\n";

// A failure with its result code, thrown inside this file only.
struct Failure {
    int code;
    std::string text;
};

struct Callbacks {
    void* context = nullptr;
    PellisarWriteValueFn writeValue = nullptr;
    PellisarWriteCharFn writeChar = nullptr;
    PellisarNewLineFn newLine = nullptr;
    PellisarFlushFn flush = nullptr;
    PellisarTabulateFn tabulate = nullptr;
};

struct Vm {
    std::unique_ptr<mumps::DataDirLock> lock;  // released after the engine has closed its databases
    std::unique_ptr<mumps::Engine> engine;
    std::unique_ptr<mumps::Job> job;
    Callbacks callbacks;
    std::vector<std::pair<PellisarValue, std::string>> values;  // see invariant 3
    PellisarValue nextSerial = 1;
    int depth = 0;                // M code running (invariant 2)
    bool callbackFailed = false;  // a callback answered non-zero during the running call
    int callbackAnswer = 0;

    // A new job in the default namespace, its output going to the callbacks.
    void startJob()
    {
        job = engine->newJob();
        job->userData = this;
        mumps::JobIo io;
        io.write = [this](std::string_view bytes) { emitWrite(bytes); };
        io.writeChar = [this](int code) { emitChar(code); };
        job->setIo(std::move(io));
    }

    PellisarValue addValue(std::string text)
    {
        PellisarValue serial = nextSerial++;
        values.emplace_back(serial, std::move(text));
        return serial;
    }
    const std::string* findValue(PellisarValue handle) const
    {
        for (auto it = values.rbegin(); it != values.rend(); ++it)
            if (it->first == handle)
                return &it->second;
        return nullptr;
    }
    void dropValue(PellisarValue handle)
    {
        for (auto it = values.begin(); it != values.end(); ++it)
            if (it->first == handle) {
                values.erase(it);
                return;
            }
    }

    // Passes a callback's answer on: non-zero stops the running M code with an M error that
    // the call boundary turns into PELLISAR_ECALLBACK.
    void checkAnswer(int answer)
    {
        if (answer == 0)
            return;
        callbackFailed = true;
        callbackAnswer = answer;
        throw mumps::MError("CALLBACK", "", "output callback answered " + std::to_string(answer));
    }

    // A written text: one writeValue call per piece of at most PELLISAR_BUFFER_SIZE - 2 bytes,
    // so that a reader that knows only slot 6 gets all of it (kestrumd splits long chunks too).
    void emitValue(std::string_view text)
    {
        constexpr std::size_t kPiece = PELLISAR_BUFFER_SIZE - 2;
        std::size_t at = 0;
        do {
            if (callbackFailed || !callbacks.writeValue)
                return;
            PellisarValue handle = addValue(std::string(text.substr(at, kPiece)));
            int answer = callbacks.writeValue(callbacks.context, handle);
            dropValue(handle);
            checkAnswer(answer);
            at += kPiece;
        } while (at < text.size());
    }

    void emitChar(int code)
    {
        if (!callbackFailed && callbacks.writeChar)
            checkAnswer(callbacks.writeChar(callbacks.context, code));
    }

    // WRITE output of the principal device, one WRITE argument per call (WRITE *n comes to
    // emitChar): "\r\n" (WRITE !) is a new line, a run of TABs a tabulation, one other control
    // byte (WRITE #, w $C(7)) a character, anything else a text value.
    void emitWrite(std::string_view bytes)
    {
        if (callbackFailed || bytes.empty())
            return;
        if (bytes == "\r\n") {
            if (callbacks.newLine)
                checkAnswer(callbacks.newLine(callbacks.context));
            return;
        }
        if (bytes.find_first_not_of('\t') == std::string_view::npos) {
            if (callbacks.tabulate)
                checkAnswer(callbacks.tabulate(callbacks.context, int(bytes.size())));
            return;
        }
        unsigned char first = static_cast<unsigned char>(bytes[0]);
        if (bytes.size() == 1 && (first < 32 || first == 127)) {
            emitChar(first);
            return;
        }
        emitValue(bytes);
    }
};

std::recursive_mutex g_mutex;
std::unique_ptr<Vm> g_vm;
std::string g_lastError;  // slot 0; guarded by g_mutex

const unsigned char* bytesOf(const unsigned char* counted)
{
    return counted + 2;
}

std::string_view countedText(const unsigned char* counted)
{
    if (!counted)
        throw Failure{PELLISAR_EINVAL, "a counted text pointer is NULL"};
    std::size_t length = std::size_t(counted[0]) | (std::size_t(counted[1]) << 8);
    return {reinterpret_cast<const char*>(bytesOf(counted)), length};
}

// A local variable name of M: '%' or a letter, then letters and digits ("%1", "x", "Obj2").
bool isLocalName(std::string_view name)
{
    if (name.empty() || name.size() > 255)
        return false;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!(name[0] == '%' || alpha(name[0])))
        return false;
    for (std::size_t i = 1; i < name.size(); ++i)
        if (!(alpha(name[i]) || digit(name[i])))
            return false;
    return true;
}

// The M expression whose value is 'text': a string literal with doubled quotes, control bytes
// joined in through $C(...) so that no byte can end the literal or the command line.
std::string mLiteral(std::string_view text)
{
    std::string out;
    bool inLiteral = false, inChar = false;
    auto closeChar = [&] {
        if (inChar) {
            out += ')';
            inChar = false;
        }
    };
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 32 || c == 127) {
            if (inLiteral) {
                out += '"';
                inLiteral = false;
            }
            if (inChar) {
                out += ',';
            } else {
                if (!out.empty())
                    out += '_';
                out += "$C(";
                inChar = true;
            }
            out += std::to_string(c);
            continue;
        }
        if (!inLiteral) {
            closeChar();
            if (!out.empty())
                out += '_';
            out += '"';
            inLiteral = true;
        }
        out += ch;
        if (ch == '"')
            out += '"';
    }
    closeChar();
    if (inLiteral)
        out += '"';
    return out.empty() ? std::string("\"\"") : out;
}

std::filesystem::path defaultDataDirectory()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/')
        return std::filesystem::path(xdg) / "kestrum" / "pellisar";
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return std::filesystem::path(home) / ".local" / "share" / "kestrum" / "pellisar";
    throw Failure{PELLISAR_EDATADIR, "no data directory given and neither XDG_DATA_HOME nor HOME is set"};
}

std::string argAt(const std::vector<std::optional<std::string>>& args, std::size_t i)
{
    return i < args.size() && args[i] ? *args[i] : std::string();
}

void registerSystemRoutines(mumps::Engine& engine)
{
    engine.registerRoutine("%srv", std::string(kSrvHead) + mumps::kBlobLabelsSource);
    engine.registerNative("%srv", "wo", [](mumps::Job& job, const auto& args) {
        if (Vm* vm = static_cast<Vm*>(job.userData))
            vm->emitValue(argAt(args, 0));
        return std::string();
    });
    // One user, no other sessions: events have no one to reach.
    engine.registerNative("%srv", "Notify", [](mumps::Job&, const auto&) { return std::string(); });
    engine.registerNative("%srv", "SubsMsgs", [](mumps::Job&, const auto&) { return std::string(); });
    engine.registerNative("%srv", "JobId", [](mumps::Job& job, const auto&) { return std::to_string(job.id()); });
    engine.setDirectModeRoutine("%srv");
}

// Runs 'body' as one export or slot call: turns every exception into a result code and keeps
// the failure's text for slot 0.
template <class Body>
int guarded(Body&& body)
{
    try {
        std::lock_guard lock(g_mutex);
        g_lastError.clear();
        try {
            return body();
        } catch (const Failure& f) {
            g_lastError = f.text;
            return f.code;
        } catch (const mumps::MError& e) {
            g_lastError = e.text();
            return PELLISAR_EMERROR;
        } catch (const std::bad_alloc&) {
            g_lastError = PellisarStrError(PELLISAR_ENOMEM);
            return PELLISAR_ENOMEM;
        } catch (const std::exception& e) {
            g_lastError = e.what();
            return PELLISAR_EINTERNAL;
        } catch (...) {
            g_lastError = PellisarStrError(PELLISAR_EINTERNAL);
            return PELLISAR_EINTERNAL;
        }
    } catch (...) {
        // Only the lock or the error text itself could fail here.
        return PELLISAR_EINTERNAL;
    }
}

Vm& currentVm()
{
    if (!g_vm)
        throw Failure{PELLISAR_ENOVM, PellisarStrError(PELLISAR_ENOVM)};
    return *g_vm;
}

// Runs M code through the job: refuses re-entry from a callback, drops the previous call's
// values, reports a stopped callback as such, and tells the caller the call has ended.
template <class Run>
int runM(Run&& run)
{
    return guarded([&]() -> int {
        Vm& vm = currentVm();
        if (vm.depth > 0)
            throw Failure{PELLISAR_EBUSY, PellisarStrError(PELLISAR_EBUSY)};
        vm.values.clear();
        vm.callbackFailed = false;
        ++vm.depth;
        struct Leave {
            Vm& vm;
            ~Leave() { --vm.depth; }
        } leave{vm};
        std::exception_ptr failure;
        try {
            run(vm);
        } catch (...) {
            failure = std::current_exception();
        }
        // HALT ended the job (locks released, open transaction rolled back): the next call runs
        // in a fresh one, as a new session would.
        if (vm.job->halted())
            vm.startJob();
        // A stopped callback wins over the M error it raised to stop the code; a callback
        // that stopped gets no flush either.
        if (vm.callbackFailed)
            throw Failure{PELLISAR_ECALLBACK,
                          "an output callback answered " + std::to_string(vm.callbackAnswer)};
        if (vm.callbacks.flush)
            vm.callbacks.flush(vm.callbacks.context);
        if (failure)
            std::rethrow_exception(failure);
        return PELLISAR_OK;
    });
}

// {====== Function table

int slotExecute(const unsigned char* command)
{
    return runM([&](Vm& vm) { vm.job->execute(countedText(command)); });
}

int slotEvaluate(const unsigned char* expression, PellisarValue* value)
{
    if (!value)
        return PELLISAR_EINVAL;
    *value = 0;
    return runM([&](Vm& vm) { *value = vm.addValue(vm.job->evaluate(countedText(expression))); });
}

const std::string& valueOf(PellisarValue handle)
{
    const std::string* text = currentVm().findValue(handle);
    if (!text)
        throw Failure{PELLISAR_EHANDLE, PellisarStrError(PELLISAR_EHANDLE)};
    return *text;
}

int slotValueText(PellisarValue handle, unsigned char* buffer)
{
    if (!buffer)
        return PELLISAR_EINVAL;
    buffer[0] = buffer[1] = 0;
    return guarded([&]() -> int {
        const std::string& text = valueOf(handle);
        if (text.size() > PELLISAR_BUFFER_SIZE - 2)
            throw Failure{PELLISAR_ETOOLONG, "value of " + std::to_string(text.size()) +
                                                 " bytes does not fit the buffer (limit is " +
                                                 std::to_string(PELLISAR_BUFFER_SIZE - 2) + ")"};
        buffer[0] = static_cast<unsigned char>(text.size() & 0xFF);
        buffer[1] = static_cast<unsigned char>(text.size() >> 8);
        std::memcpy(buffer + 2, text.data(), text.size());
        return PELLISAR_OK;
    });
}

int slotValueBytes(PellisarValue handle, const char** data, std::size_t* length)
{
    if (!data || !length)
        return PELLISAR_EINVAL;
    *data = nullptr;
    *length = 0;
    return guarded([&]() -> int {
        const std::string& text = valueOf(handle);
        *data = text.data();
        *length = text.size();
        return PELLISAR_OK;
    });
}

int slotSetLocal(const char* name, int nSubscripts, const unsigned char* const* subscripts,
                 const unsigned char* value)
{
    return runM([&](Vm& vm) {
        if (!name || !isLocalName(name))
            throw Failure{PELLISAR_EINVAL, std::string("not a local variable name: ") + (name ? name : "NULL")};
        if (nSubscripts < 0 || (nSubscripts > 0 && !subscripts))
            throw Failure{PELLISAR_EINVAL, "bad subscript list"};
        std::string reference = name;
        for (int i = 0; i < nSubscripts; ++i) {
            reference += i == 0 ? '(' : ',';
            reference += mLiteral(countedText(subscripts[i]));
        }
        if (nSubscripts > 0)
            reference += ')';
        vm.job->set(reference, countedText(value));
    });
}

const PellisarFunctions kFunctions = {
    PellisarLastError, slotExecute, slotEvaluate,   nullptr, nullptr, nullptr, slotValueText,
    slotValueBytes, nullptr,    nullptr,        nullptr, nullptr, nullptr, slotSetLocal,
};

// }======

}  // namespace
}  // namespace pellisar

using namespace pellisar;

extern "C" {

PELLISAR_API int GetDefaultSettingsVM(PellisarSettings* settings)
{
    if (!settings)
        return PELLISAR_EINVAL;
    std::memset(static_cast<void*>(settings), 0, sizeof *settings);
    return PELLISAR_OK;
}

PELLISAR_API int CreatePellisarVM(PellisarSettings* settings)
{
    return guarded([&]() -> int {
        if (!settings)
            throw Failure{PELLISAR_EINVAL, "the settings pointer is NULL"};
        if (g_vm)
            return PELLISAR_EXISTS;

        std::filesystem::path dataDir;
        if (settings->dataDirectory && *settings->dataDirectory)
            dataDir = settings->dataDirectory;
        else
            dataDir = defaultDataDirectory();
        std::error_code ec;
        std::filesystem::create_directories(dataDir / "db", ec);
        if (ec)
            throw Failure{PELLISAR_EDATADIR, "cannot create " + (dataDir / "db").string() + ": " + ec.message()};

        std::string nameSpace = settings->defaultNamespace && *settings->defaultNamespace
                                    ? settings->defaultNamespace
                                    : kDefaultNamespace;
        auto vm = std::make_unique<Vm>();
        mumps::EngineOptions options;
        options.dataDir = dataDir;
        options.defaultNamespace = nameSpace;
        if (settings->databaseSize)
            options.mapSize = settings->databaseSize;
        options.mapSizeSetting = "databaseSize in the engine settings";
        try {
            // One process per data directory: not beside kestrumd serve or another program's engine.
            vm->lock = std::make_unique<mumps::DataDirLock>(
                dataDir, std::string("the embedded engine of ") + program_invocation_short_name);
            vm->engine = std::make_unique<mumps::Engine>(options);
            for (const char* name : {kDefaultNamespace, kSystemNamespace})
                vm->engine->createDatabase(name);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            throw Failure{PELLISAR_EDATADIR, e.what()};
        }
        if (!vm->engine->hasDatabase(nameSpace))
            throw Failure{PELLISAR_EINVAL, "no database " + nameSpace + " in " + dataDir.string()};
        registerSystemRoutines(*vm->engine);

        vm->callbacks = {settings->callbackContext, settings->writeValue, settings->writeChar,
                         settings->newLine,         settings->flush,      settings->tabulate};
        vm->startJob();

        g_vm = std::move(vm);
        settings->functions = &kFunctions;
        return PELLISAR_OK;
    });
}

PELLISAR_API int FreePellisarVM(void)
{
    return guarded([&]() -> int {
        Vm& vm = currentVm();
        if (vm.depth > 0)
            throw Failure{PELLISAR_EBUSY, PellisarStrError(PELLISAR_EBUSY)};
        std::unique_ptr<Vm> doomed = std::move(g_vm);
        doomed->job.reset();  // releases locks, rolls back an open TSTART
        doomed->engine.reset();
        return PELLISAR_OK;
    });
}

PELLISAR_API const char* PellisarLastError(void)
{
    // Read without clearing: the text belongs to the call before this one.
    try {
        std::lock_guard lock(g_mutex);
        return g_lastError.c_str();
    } catch (...) {
        return "";
    }
}

PELLISAR_API const char* PellisarStrError(int code)
{
    // ORDER RESULT CODES: indexed by PELLISAR_LAST_ERROR - code.
    static const char* const kErrorTexts[] = {
        "bad argument",
        "the data directory or a database cannot be made or opened",
        "no engine has been created",
        "M error",
        "unknown or expired value handle",
        "value longer than the buffer",
        "not allowed inside an output callback",
        "an output callback stopped the call",
        "out of memory",
        "internal error in the engine",
    };
    static_assert(sizeof kErrorTexts / sizeof kErrorTexts[0] == PELLISAR_LAST_ERROR - PELLISAR_FIRST_ERROR + 1,
                  "one text per result code");
    if (code == PELLISAR_OK)
        return "success";
    if (code == PELLISAR_EXISTS)
        return "Pellisar virtual machine already been created";
    if (code <= PELLISAR_LAST_ERROR && code >= PELLISAR_FIRST_ERROR)
        return kErrorTexts[PELLISAR_LAST_ERROR - code];
    return "unknown result code";
}

}  // extern "C"
