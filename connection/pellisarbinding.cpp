// PellisarBinding: loading libpellisar.so, creating and freeing its engine, the four requests
// as counted-text calls of the function table, and the output callbacks; see pellisarbinding.h.
#include "connection/pellisarbinding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace kestrum {

namespace {

// These are the exports looked up with dlsym in activate. The first three are required; a missing
// one of the last two leaves its pointer null.
constexpr const char* kCreateName = "CreatePellisarVM";
constexpr const char* kFreeName = "FreePellisarVM";
constexpr const char* kDefaultsName = "GetDefaultSettingsVM";
constexpr const char* kStrErrorName = "PellisarStrError";
constexpr const char* kLastErrorName = "PellisarLastError";
// Every request throws this message while no engine is active or while a deactivation is pending.
constexpr const char* kNotActive = "The embedded engine is not active";

// A counted text: 16-bit little-endian length, then the bytes.
std::vector<unsigned char> counted(std::string_view text)
{
    // Texts over PELLISAR_MAX_TEXT are refused here, before any engine slot is called.
    if (text.size() > PELLISAR_MAX_TEXT)
        throw PellisarError("Text of " + std::to_string(text.size()) +
                            " bytes is too long for the embedded engine (limit is " +
                            std::to_string(PELLISAR_MAX_TEXT) + ")");
    std::vector<unsigned char> out(text.size() + 2);
    // The low byte comes first: a 300-byte text gives the prefix bytes 44 and 1 (300 = 1 * 256 +
    // 44).
    out[0] = static_cast<unsigned char>(text.size() & 0xFF);
    out[1] = static_cast<unsigned char>(text.size() >> 8);
    std::memcpy(out.data() + 2, text.data(), text.size());
    return out;
}

std::filesystem::path programDirectory()
{
    char buf[PATH_MAX];
    // readlink does not terminate its result, so the returned length n builds the string. If it
    // fails, the path is empty and load skips the attempt beside the program.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return std::filesystem::path(std::string(buf, std::size_t(n))).parent_path();
}

template <class T>
T takeSymbol(void* handle, const char* name)
{
    // A missing export gives a null pointer, which activate checks for each required function.
    return reinterpret_cast<T>(::dlsym(handle, name));
}

}  // namespace

PellisarBinding::PellisarBinding(std::string library) : m_library(std::move(library)) {}

PellisarBinding::~PellisarBinding()
{
    deactivate();
}

void* PellisarBinding::load()
{
    std::string fileName = std::filesystem::path(m_library).filename().string();
    std::string detail;
    // A bare file name is tried beside the running program first. A name holding '/' goes to
    // dlopen as it is.
    if (m_library.find('/') == std::string::npos) {
        // Next to the program first, then the library search path.
        std::filesystem::path beside = programDirectory() / m_library;
        std::error_code ec;
        if (!beside.parent_path().empty() && std::filesystem::exists(beside, ec)) {
            if (void* h = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL))
                return h;
            const char* e = ::dlerror();
            // The loader's text from the attempt beside the program is kept, so the final error
            // reports both failures joined by "; ".
            detail = e ? e : "";
        }
    }
    if (void* h = ::dlopen(m_library.c_str(), RTLD_NOW | RTLD_LOCAL))
        return h;
    const char* e = ::dlerror();
    if (e) {
        if (!detail.empty())
            detail += "; ";
        detail += e;
    }
    throw PellisarError("Failed to load " + fileName + ".", PELLISAR_OK, detail);
}

void PellisarBinding::activate(const std::string& dataDirectory, std::uint64_t databaseSize)
{
    if (active())
        return;
    void* handle = load();
    // This guard unloads the library on every exception below. The handle is moved out with
    // std::exchange only after the engine is fully created, so only success leaves the library
    // loaded.
    struct Unload {
        void*& handle;
        ~Unload()
        {
            if (handle)
                ::dlclose(handle);
        }
    } unload{handle};

    auto create = takeSymbol<PellisarCreateVMFn>(handle, kCreateName);
    if (!create)
        throw PellisarError(std::string("Function ") + kCreateName + " not found");
    auto freeVm = takeSymbol<PellisarFreeVMFn>(handle, kFreeName);
    if (!freeVm)
        throw PellisarError(std::string("Function ") + kFreeName + " not found");
    auto defaults = takeSymbol<PellisarGetDefaultSettingsVMFn>(handle, kDefaultsName);
    if (!defaults)
        throw PellisarError(std::string("Function ") + kDefaultsName + " not found");
    // Optional: texts that say why a creation failed.
    auto strError = takeSymbol<PellisarStrErrorFn>(handle, kStrErrorName);
    auto lastError = takeSymbol<PellisarLastErrorExportFn>(handle, kLastErrorName);

    PellisarSettings settings;
    std::memset(static_cast<void*>(&settings), 0, sizeof settings);
    int rc = defaults(&settings);
    if (rc != PELLISAR_OK)
        throw PellisarError("Function CreatePellisarVM failed", rc,
                            std::string(kDefaultsName) + " answered " + std::to_string(rc));
    m_settings = settings;
    // This points into the caller's string, which lives only for this call, so the pointer is
    // cleared right after create.
    m_settings.dataDirectory = dataDirectory.c_str();  // read during the create call only
    m_settings.databaseSize = static_cast<uintptr_t>(databaseSize);
    // The static callbacks receive this binding as their context and cast it back to reach the
    // hooks and m_hookError.
    m_settings.callbackContext = this;
    m_settings.writeValue = &PellisarBinding::cbWriteValue;
    m_settings.writeChar = &PellisarBinding::cbWriteChar;
    m_settings.newLine = &PellisarBinding::cbNewLine;
    m_settings.flush = &PellisarBinding::cbFlush;
    m_settings.tabulate = &PellisarBinding::cbTabulate;
    m_settings.functions = nullptr;

    rc = create(&m_settings);
    m_settings.dataDirectory = nullptr;
    if (rc == PELLISAR_EXISTS)
        throw PellisarError("CreatePellisarVM: Pellisar virtual machine already been created", rc);
    if (rc != PELLISAR_OK) {
        std::string detail = lastError ? lastError() : "";
        if (detail.empty())
            detail = strError ? strError(rc) : "result " + std::to_string(rc);
        throw PellisarError("Function CreatePellisarVM failed", rc, detail);
    }
    // A table without the four slots the requests use counts as a failure. The engine is freed
    // before the throw so that the guard can then unload the library.
    if (!m_settings.functions || !m_settings.functions->execute || !m_settings.functions->evaluate ||
        !m_settings.functions->valueText || !m_settings.functions->setLocal) {
        freeVm();
        throw PellisarError("Function CreatePellisarVM failed", PELLISAR_OK,
                            "the engine gave no complete function table");
    }
    // Setting m_functions is what makes active() true, so it happens only after every check has
    // passed.
    m_functions = m_settings.functions;
    m_free = freeVm;
    m_strError = strError;
    m_handle = std::exchange(handle, nullptr);
}

void PellisarBinding::deactivate() noexcept
{
    if (!active())
        return;
    // m_callDepth counts running requests; a hook inside one sees it above zero.
    if (m_callDepth > 0) {
        // Called from a hook inside an engine call: the engine and its code are still on the
        // stack, so the engine is freed when the outermost request returns.
        m_deactivatePending = true;
        return;
    }
    m_deactivatePending = false;
    // The engine is freed while its code is still loaded, and only then is the library closed.
    m_free();
    m_functions = nullptr;
    m_free = nullptr;
    m_strError = nullptr;
    ::dlclose(m_handle);
    m_handle = nullptr;
}

// Turns a slot's result into an exception: a hook's own exception first, then the engine's
// error text (slot 0) or, when it has none, the code's fixed text.
void PellisarBinding::check(int code)
{
    // A hook's exception is rethrown even when the slot answered PELLISAR_OK. Taking it out of
    // m_hookError lets the next call start clean.
    if (m_hookError)
        std::rethrow_exception(std::exchange(m_hookError, nullptr));
    if (code == PELLISAR_OK)
        return;
    std::string text = m_functions->lastError ? m_functions->lastError() : "";
    if (text.empty())
        text = m_strError ? m_strError(code) : "embedded engine error " + std::to_string(code);
    throw PellisarError(text, code);
}

void PellisarBinding::setLocal(const char* local, std::string_view text)
{
    std::vector<unsigned char> value = counted(text);
    check(m_functions->setLocal(local, 0, nullptr, value.data()));
}

std::string PellisarBinding::valueText(PellisarValue value)
{
    // The engine writes its reply into this fixed buffer as a counted text: two little-endian
    // length bytes, then the bytes.
    std::vector<unsigned char> buffer(PELLISAR_BUFFER_SIZE);
    int rc = m_functions->valueText(value, buffer.data());
    if (rc == PELLISAR_OK) {
        std::size_t length = std::size_t(buffer[0]) | (std::size_t(buffer[1]) << 8);
        // A length beyond the buffer's room (its size minus the two prefix bytes) means the engine
        // overran it, so those bytes are not read.
        if (length > PELLISAR_BUFFER_SIZE - 2)
            throw PellisarError("The embedded engine wrote past its buffer", PELLISAR_EINTERNAL);
        return std::string(reinterpret_cast<const char*>(buffer.data() + 2), length);
    }
    // A value too long for the buffer is fetched through valueBytes when the engine offers that
    // slot. Otherwise the too-long code goes to check and is thrown.
    if (rc == PELLISAR_ETOOLONG && m_functions->valueBytes) {
        const char* data = nullptr;
        std::size_t length = 0;
        rc = m_functions->valueBytes(value, &data, &length);
        if (rc == PELLISAR_OK)
            return std::string(data, length);
    }
    check(rc);
    return {};
}

// Runs one request: refuses an inactive binding, and carries out a deactivation a hook asked
// for once the outermost request is over.
template <class Body>
auto PellisarBinding::request(Body&& body) -> decltype(body())
{
    // A pending deactivation refuses new requests even though the engine is still loaded.
    if (!active() || m_deactivatePending)
        throw PellisarError(kNotActive, PELLISAR_ENOVM);
    struct Depth {
        PellisarBinding& self;
        // The depth guard counts nested requests, because a hook may start another one. Only the
        // outermost request's exit carries out a deferred deactivate, also when body throws.
        Depth(PellisarBinding& s) : self(s) { ++self.m_callDepth; }
        ~Depth()
        {
            if (--self.m_callDepth == 0 && self.m_deactivatePending)
                self.deactivate();
        }
    } depth{*this};
    return body();
}

std::string PellisarBinding::read(std::string_view expression)
{
    return request([&] {
        std::vector<unsigned char> text = counted(expression);
        PellisarValue value = 0;
        check(m_functions->evaluate(text.data(), &value));
        return valueText(value);
    });
}

void PellisarBinding::execute(std::string_view command)
{
    request([&] {
        std::vector<unsigned char> text = counted(command);
        check(m_functions->execute(text.data()));
    });
}

void PellisarBinding::write(std::string_view name, std::string_view value)
{
    request([&] {
        // Both texts are checked first, so an over-long value cannot leave %1 set to the name with
        // nothing written.
        counted(name);  // refuse over-long texts before anything is set
        counted(value);
        // The name and value travel through the locals %1 and %2 and indirection, so neither is
        // pasted into the M command text.
        setLocal("%1", name);
        setLocal("%2", value);
        // This execute runs as a nested request (depth 2), so only the outer request's end may
        // carry out a pending deactivation.
        execute("s @%1=%2");
    });
}

void PellisarBinding::kill(std::string_view name)
{
    request([&] {
        setLocal("%1", name);
        // As in write, the name reaches the command only through %1 and indirection.
        execute("k @%1");
    });
}

// {====== Output callbacks: they run inside an engine call, so nothing may be thrown through
// the engine; a hook's exception is kept, the engine is told to stop, and check() rethrows it.

void PellisarBinding::deliverTerminal(const std::string& text)
{
    if (onTerminalOutput)
        onTerminalOutput(text);
}

void PellisarBinding::deliverText(const std::string& text)
{
    // When onGroupRead answers false it has not taken the text, so the text falls back to terminal
    // output.
    if (onGroupRead && onGroupRead(text))
        return;
    deliverTerminal(text);
}

namespace {

template <class Body>
int hookCall(std::exception_ptr& slot, Body&& body)
{
    // A nonzero answer tells the engine to stop. Once a hook has failed, later output in the same
    // call is dropped, so the first exception is the one rethrown.
    if (slot)
        return 1;  // a hook already failed in this call: deliver nothing more
    try {
        body();
        return 0;
    } catch (...) {
        // The exception is kept for check to rethrow after the engine returns, since nothing may
        // be thrown across the engine's frames.
        slot = std::current_exception();
        return 1;
    }
}

}  // namespace

int PellisarBinding::cbWriteValue(void* context, PellisarValue value)
{
    auto* self = static_cast<PellisarBinding*>(context);
    // valueText may itself throw; hookCall catches that like a hook's own exception.
    return hookCall(self->m_hookError, [&] { self->deliverText(self->valueText(value)); });
}

int PellisarBinding::cbWriteChar(void* context, int code)
{
    auto* self = static_cast<PellisarBinding*>(context);
    return hookCall(self->m_hookError, [&] { self->deliverTerminal(std::string(1, char(code))); });
}

int PellisarBinding::cbNewLine(void* context)
{
    auto* self = static_cast<PellisarBinding*>(context);
    return hookCall(self->m_hookError, [&] { self->deliverTerminal("\r\n"); });
}

int PellisarBinding::cbFlush(void*)
{
    // Nothing is buffered on this side, so a flush has nothing to do and always answers success.
    return 0;
}

int PellisarBinding::cbTabulate(void* context, int count)
{
    auto* self = static_cast<PellisarBinding*>(context);
    return hookCall(self->m_hookError, [&] {
        // A count of 0 or below delivers nothing.
        for (int i = 0; i < count; ++i)
            self->deliverTerminal("\t");
    });
}

// }======

}  // namespace kestrum
