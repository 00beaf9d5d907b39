// PellisarBinding: the connection component's side of the embedded engine. It loads
// libpellisar.so with dlopen, creates the process's engine and runs Read, Write, Execute and Kill
// through the engine's function table; engine output comes back through two hooks.
// Connection layer, plain C++ (no Qt); engine/pellisar.h is the only contract with the library.
//
// Thread rule: a binding is used by one thread at a time; its hooks run on that thread, inside
// the call that produced the output. Only one binding per process can be active (one engine).
#pragma once

#include "engine/pellisar.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrum {

// A failure of the binding. what() is the message to show ("Failed to load libpellisar.so.",
// "Function FreePellisarVM not found", an M error text "<UNDEFINED>x+1^R *y", ...); code() is the
// engine's result code (PELLISAR_OK for failures found by the binding itself); detail() may hold
// more (the loader's text for a failed load).
class PellisarError : public std::runtime_error {
public:
    PellisarError(const std::string& message, int code = PELLISAR_OK, std::string detail = {})
        : std::runtime_error(message), m_code(code), m_detail(std::move(detail)) {}
    int code() const { return m_code; }
    const std::string& detail() const { return m_detail; }

private:
    int m_code;
    std::string m_detail;
};

class PellisarBinding {
public:
    static constexpr const char* kLibraryName = "libpellisar.so";

    // 'library' is a file name, looked for next to the running program and then on the library
    // search path, or a path (holding '/') loaded as it is. Nothing is loaded yet.
    explicit PellisarBinding(std::string library = kLibraryName);
    // Deactivates; never throws.
    ~PellisarBinding();
    PellisarBinding(const PellisarBinding&) = delete;
    PellisarBinding& operator=(const PellisarBinding&) = delete;

    // Loads the library, looks up CreatePellisarVM, FreePellisarVM and GetDefaultSettingsVM (in
    // that order), fills the default settings with 'dataDirectory' (empty: the engine's default
    // folder), 'databaseSize' (bytes a database may grow to; 0: the engine's default) and the
    // output callbacks, and creates the engine. Nothing when already active.
    // Throws PellisarError and stays inactive (library unloaded) on failure:
    //   "Failed to load <file>."                   the library does not load
    //   "Function <name> not found"                an export is missing
    //   "CreatePellisarVM: Pellisar virtual machine already been created"
    //   "Function CreatePellisarVM failed"         any other failure (detail(): the reason)
    void activate(const std::string& dataDirectory = {}, std::uint64_t databaseSize = 0);
    // Frees the engine and unloads the library. Nothing when inactive. Never throws. Called from
    // a hook, it takes effect when the running request returns (later requests are refused).
    void deactivate() noexcept;
    bool active() const { return m_functions != nullptr; }

    // The requests. Each throws PellisarError "The embedded engine is not active"
    // (PELLISAR_ENOVM) when inactive,
    // the M error text (code PELLISAR_EMERROR) when the M code fails, and a length error for a
    // text over PELLISAR_MAX_TEXT bytes (nothing is run then). An exception thrown by a hook
    // stops the running M code and is rethrown from the request.
    //
    // The value of the M expression 'expression' (any length).
    std::string read(std::string_view expression);
    // Runs the M command line 'command'.
    void execute(std::string_view command);
    // Sets the variable named by 'name' (a local or global reference, e.g. ^X("a")) to 'value':
    // %1 = name, %2 = value, then "s @%1=%2".
    void write(std::string_view name, std::string_view value);
    // Kills the variable named by 'name': %1 = name, then "k @%1".
    void kill(std::string_view name);

    // Output hooks. A text value goes to onGroupRead when it is set and answers true (false:
    // "no handler"), otherwise to onTerminalOutput; characters, new lines (CR LF) and
    // tabulations (one TAB per call) go to onTerminalOutput. Either may be empty.
    std::function<bool(const std::string& text)> onGroupRead;
    std::function<void(const std::string& text)> onTerminalOutput;

    // The library as given to the constructor, and the file name used in messages.
    const std::string& library() const { return m_library; }

private:
    void* load();
    template <class Body>
    auto request(Body&& body) -> decltype(body());
    void setLocal(const char* local, std::string_view text);
    void check(int code);
    std::string valueText(PellisarValue value);
    void deliverText(const std::string& text);
    void deliverTerminal(const std::string& text);

    static int cbWriteValue(void* context, PellisarValue value);
    static int cbWriteChar(void* context, int code);
    static int cbNewLine(void* context);
    static int cbFlush(void* context);
    static int cbTabulate(void* context, int count);

    std::string m_library;
    void* m_handle = nullptr;
    const PellisarFunctions* m_functions = nullptr;
    PellisarFreeVMFn m_free = nullptr;
    PellisarStrErrorFn m_strError = nullptr;
    PellisarSettings m_settings{};
    std::exception_ptr m_hookError;  // thrown by a hook during the running call
    int m_callDepth = 0;             // requests running (a hook may start another)
    bool m_deactivatePending = false;  // deactivate() was called from a hook
};

}  // namespace kestrum
