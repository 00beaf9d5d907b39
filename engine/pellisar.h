/* libpellisar.so: the embedded single-user M engine, loaded into a program with dlopen.
 * This is its whole C interface, shared by the library and the connection component; it builds
 * as C and as C++ and depends on nothing but the C library.
 *
 * Overview
 *   1. Fill a PellisarSettings with GetDefaultSettingsVM, set the data directory text and the
 *      output callbacks you want, then call CreatePellisarVM. On success the record's
 *      `functions` points to the engine's function table.
 *   2. Run M through the table: execute a command line (slot 1), evaluate an expression
 *      (slot 2) and read its value (slot 6 or 7), set a local (slot 13).
 *   3. What M code writes (WRITE, and wo^%srv) comes back through the output callbacks while
 *      the call runs (see Output below).
 *   4. FreePellisarVM ends the engine; every handle and the table become invalid.
 *
 * Caveats
 *   - One engine per process: a second CreatePellisarVM answers PELLISAR_EXISTS (1) until
 *     FreePellisarVM. The engine is one M job; its locals live until FreePellisarVM, or until
 *     M code runs HALT, after which the next call starts in a fresh job.
 *   - One process per data directory: the engine holds an advisory lock (flock) on the file
 *     kestrum.lock in its data directory from CreatePellisarVM to FreePellisarVM; the system
 *     releases it when the process ends, however it ends (kill -9 too). A directory that
 *     kestrumd serve or another process's engine holds is refused: PELLISAR_EDATADIR, and slot
 *     0 says "data directory DIR is in use by kestrumd serve (process 1234)". kestrumd serve
 *     likewise refuses a directory an engine holds.
 *   - Calls are serialised: a call from another thread waits until the running one returns.
 *     It costs the same from any thread, the main thread included.
 *     From inside an output callback only slots 0, 6 and 7 may be called; the others answer
 *     PELLISAR_EBUSY, as does FreePellisarVM.
 *   - Value handles belong to the engine, not to a thread: a call of slot 1, 2 or 13 from any
 *     thread expires every handle (and the pointers slot 7 gave for them). Threads that share
 *     the engine read a value before another thread may run a call, e.g. under a lock of
 *     their own around each evaluate-and-read.
 *   - No C++ exception ever leaves the library; every failure is a result code, with a fixed
 *     text from PellisarStrError and the particular text (an M error such as
 *     "<UNDEFINED>x+2^R *y", or why the data directory could not be opened) from
 *     PellisarLastError, which is also slot 0.
 *   - A counted text is a 16-bit little-endian length followed by that many bytes (no NUL).
 *     Texts passed in hold at most 65,535 bytes; a caller that builds them in a buffer of
 *     PELLISAR_BUFFER_SIZE bytes keeps them to PELLISAR_MAX_TEXT.
 *   - Global updates of each call are committed when the call returns, also when it fails.
 *     An update that would take a database past databaseSize fails with the M error
 *     "<DATABASE>place *database DIR is full: its size limit is N bytes; raise databaseSize in
 *     the engine settings to let it grow"; the call's updates before it stay, as with any
 *     other M error. (The file may pass the limit by a little: the room a commit needs.)
 *
 * Output, by what the M code writes (each callback that is NULL drops its output):
 *     WRITE "text", WRITE ?n (as blanks), wo^%srv(text)   writeValue, the text as a handle
 *     WRITE *n (any code 0 to 255), WRITE #                writeChar(n), writeChar(12)
 *     WRITE !                                              newLine
 *   Where the M code writes the same bytes as text, the text goes as they would: exactly CR LF
 *   to newLine, only TABs to tabulate(count), one control character (w $C(7)) to writeChar.
 *   A text longer than PELLISAR_BUFFER_SIZE - 2 bytes comes in pieces of at most that many
 *   bytes, one writeValue each, in order (so slot 6 reads every piece; kestrumd likewise sends
 *   a long wo^%srv value as several chunks). wo^%srv always uses writeValue, even for CR LF.
 *   flush follows the end of every call of slot 1, 2 or 13, also one that failed, with its
 *   output complete; its answer is ignored (the call is over). It is not called after a call
 *   an output callback stopped (PELLISAR_ECALLBACK): that caller wants no more output.
 *
 * Settings record: PELLISAR_SETTINGS_SLOTS pointer-sized slots (132 bytes where pointers have
 * 4 bytes, 264 where they have 8). Slot k sits at byte k * sizeof(void*):
 *
 *   SLOT  4-BYTE OFFSET  FIELD              SET BY   MEANING
 *   0     0              dataDirectory      caller   NUL-terminated path; NULL or "" = the
 *                                                    default (see CreatePellisarVM)
 *   1     4              callbackContext    caller   passed as first argument to every callback
 *   2     8              defaultNamespace   caller   NULL or "" = "USER"
 *   3     12             databaseSize       caller   bytes each database may grow to (its
 *                                                    address space); 0 = 64 GB
 *   4-14  16-56          reserved           -        zero
 *   15    60             functions          engine   the function table, after creation
 *   16-18 64-72          reserved           -        zero
 *   19    76             writeValue         caller   a text value was written
 *   20    80             writeChar          caller   one character code was written
 *   21    84             newLine            caller   a new line (CR LF) was written
 *   22    88             flush              caller   a call of slot 1, 2 or 13 ended (also
 *                                                    by an error): its output is complete;
 *                                                    the answer is ignored
 *   23    92             tabulate           caller   `count` TAB characters were written
 *   24-32 96-128         reserved           -        zero
 *
 * Every callback may be NULL (the output is then dropped) and answers 0; any other answer of
 * writeValue, writeChar, newLine or tabulate stops the running call, which then fails with
 * PELLISAR_ECALLBACK and delivers no further output (no flush either).
 */
#ifndef PELLISAR_H
#define PELLISAR_H

#include <stddef.h>
#include <stdint.h>

#if defined(PELLISAR_BUILD)
#define PELLISAR_API __attribute__((visibility("default")))
#else
#define PELLISAR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ORDER RESULT CODES: PellisarStrError in pellisar.cpp follows this list. */
#define PELLISAR_OK 0            /* success */
#define PELLISAR_EXISTS 1        /* CreatePellisarVM: an engine already exists in this process */
#define PELLISAR_EINVAL (-30900) /* a NULL pointer, a bad local name or subscript count */
#define PELLISAR_EDATADIR (-30901) /* the data directory or a database could not be made or opened */
#define PELLISAR_ENOVM (-30902)  /* no engine: not created, or already freed */
#define PELLISAR_EMERROR (-30903) /* the M code raised an error; slot 0 has its text */
#define PELLISAR_EHANDLE (-30904) /* a value handle that is unknown or no longer valid */
#define PELLISAR_ETOOLONG (-30905) /* the value does not fit PELLISAR_BUFFER_SIZE; use slot 7 */
#define PELLISAR_EBUSY (-30906)  /* called from inside an output callback */
#define PELLISAR_ECALLBACK (-30907) /* an output callback answered non-zero */
#define PELLISAR_ENOMEM (-30908) /* out of memory */
#define PELLISAR_EINTERNAL (-30909) /* an unexpected failure inside the engine; slot 0 has its text */
#define PELLISAR_FIRST_ERROR PELLISAR_EINTERNAL
#define PELLISAR_LAST_ERROR PELLISAR_EINVAL

/* Size of the buffer slot 6 writes into; a counted text in it holds at most
 * PELLISAR_BUFFER_SIZE - 2 bytes. */
#define PELLISAR_BUFFER_SIZE 32768
/* Longest text a caller building counted texts in such a buffer passes in. */
#define PELLISAR_MAX_TEXT 32767
#define PELLISAR_SETTINGS_SLOTS 33

/* A value produced by the engine (slot 2, writeValue). A handle from slot 2 stays valid until
 * the next call of slot 1, 2 or 13 (from any thread), or FreePellisarVM; one passed to
 * writeValue only until that callback returns. Handles are never reused. */
typedef uint64_t PellisarValue;

/* Output callbacks; `context` is the record's callbackContext. They run on the thread of the
 * call that produced the output, inside that call. */
typedef int (*PellisarWriteValueFn)(void* context, PellisarValue value);
typedef int (*PellisarWriteCharFn)(void* context, int code);
typedef int (*PellisarNewLineFn)(void* context);
typedef int (*PellisarFlushFn)(void* context);
typedef int (*PellisarTabulateFn)(void* context, int count);

/* Slot 0: PellisarLastError. */
typedef const char* (*PellisarLastErrorFn)(void);
/* Slot 1: runs one M command line, given as a counted text.
 * Returns PELLISAR_OK, EINVAL (NULL), ENOVM, EBUSY, EMERROR, ECALLBACK, ENOMEM, EINTERNAL. */
typedef int (*PellisarExecuteFn)(const unsigned char* command);
/* Slot 2: evaluates one M expression (counted text) and stores a handle to its value in
 * `*value` (out). Returns as slot 1. */
typedef int (*PellisarEvaluateFn)(const unsigned char* expression, PellisarValue* value);
/* Slot 6: writes the value as a counted text into `buffer` (out, PELLISAR_BUFFER_SIZE bytes).
 * Returns PELLISAR_OK, EINVAL, ENOVM, EHANDLE, or ETOOLONG (the buffer then holds length 0). */
typedef int (*PellisarValueTextFn)(PellisarValue value, unsigned char* buffer);
/* Slot 7: the value's bytes, any length: `*data` (out) points into the engine and stays valid
 * as long as the handle; `*length` (out) is their count. Returns PELLISAR_OK, EINVAL, ENOVM,
 * EHANDLE. */
typedef int (*PellisarValueBytesFn)(PellisarValue value, const char** data, size_t* length);
/* Slot 13: sets the local `name` (NUL-terminated, e.g. "%1" or "x"), with `nSubscripts`
 * subscripts given as counted texts in `subscripts` (may be NULL when nSubscripts is 0), to the
 * counted text `value`. Returns PELLISAR_EINVAL for a name that is not a local variable name,
 * otherwise as slot 1. */
typedef int (*PellisarSetLocalFn)(const char* name, int nSubscripts,
                                  const unsigned char* const* subscripts, const unsigned char* value);
typedef void (*PellisarReservedFn)(void);

/* The function table: an array of function pointers, counted from 0. Reserved slots are NULL.
 * Owned by the engine; valid from CreatePellisarVM until FreePellisarVM. */
typedef struct PellisarFunctions {
    PellisarLastErrorFn lastError;   /* 0 */
    PellisarExecuteFn execute;       /* 1 */
    PellisarEvaluateFn evaluate;     /* 2 */
    PellisarReservedFn reserved3;    /* 3 */
    PellisarReservedFn reserved4;    /* 4 */
    PellisarReservedFn reserved5;    /* 5 */
    PellisarValueTextFn valueText;   /* 6 */
    PellisarValueBytesFn valueBytes; /* 7 */
    PellisarReservedFn reserved8;    /* 8 */
    PellisarReservedFn reserved9;    /* 9 */
    PellisarReservedFn reserved10;   /* 10 */
    PellisarReservedFn reserved11;   /* 11 */
    PellisarReservedFn reserved12;   /* 12 */
    PellisarSetLocalFn setLocal;     /* 13 */
} PellisarFunctions;

/* The settings record; see the table at the top. */
typedef struct PellisarSettings {
    const char* dataDirectory;          /* 0 */
    void* callbackContext;              /* 1 */
    const char* defaultNamespace;       /* 2 */
    uintptr_t databaseSize;             /* 3 */
    void* reserved4[11];                /* 4-14 */
    const PellisarFunctions* functions; /* 15 */
    void* reserved16[3];                /* 16-18 */
    PellisarWriteValueFn writeValue;    /* 19 */
    PellisarWriteCharFn writeChar;      /* 20 */
    PellisarNewLineFn newLine;          /* 21 */
    PellisarFlushFn flush;              /* 22 */
    PellisarTabulateFn tabulate;        /* 23 */
    void* reserved24[9];                /* 24-32 */
} PellisarSettings;

#ifdef __cplusplus
#define PELLISAR_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define PELLISAR_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
PELLISAR_STATIC_ASSERT(sizeof(PellisarSettings) == PELLISAR_SETTINGS_SLOTS * sizeof(void*),
                       "the settings record is 33 pointer-sized slots");
PELLISAR_STATIC_ASSERT(offsetof(PellisarSettings, functions) == 15 * sizeof(void*), "functions at slot 15");
PELLISAR_STATIC_ASSERT(offsetof(PellisarSettings, writeValue) == 19 * sizeof(void*), "writeValue at slot 19");
PELLISAR_STATIC_ASSERT(offsetof(PellisarSettings, tabulate) == 23 * sizeof(void*), "tabulate at slot 23");
PELLISAR_STATIC_ASSERT(offsetof(PellisarFunctions, valueText) == 6 * sizeof(void*), "valueText at slot 6");
PELLISAR_STATIC_ASSERT(offsetof(PellisarFunctions, setLocal) == 13 * sizeof(void*), "setLocal at slot 13");

/* Fills `settings` (out) with the defaults: every slot zero (default data directory and
 * namespace, no callbacks, no table). Returns PELLISAR_OK, or PELLISAR_EINVAL for NULL.
 * Thread-safe. */
PELLISAR_API int GetDefaultSettingsVM(PellisarSettings* settings);

/* Creates the process's engine from `settings` (in; its `functions` slot is written). The data
 * directory is created when missing, with the databases USER and %SYS; an empty text means
 * $XDG_DATA_HOME/kestrum/pellisar, or ~/.local/share/kestrum/pellisar when that is not set.
 * The callbacks and context are copied; the record need not outlive the call.
 * Returns PELLISAR_OK; PELLISAR_EXISTS when an engine exists already (it is left alone);
 * PELLISAR_EINVAL (NULL, or a default namespace without a database), PELLISAR_EDATADIR (also
 * when another process holds the data directory: see the caveats), PELLISAR_ENOMEM,
 * PELLISAR_EINTERNAL. Thread-safe. */
PELLISAR_API int CreatePellisarVM(PellisarSettings* settings);

/* Destroys the engine: its job's locals go, its databases are closed and the data directory
 * is released, the table and every value handle become invalid. Returns PELLISAR_OK, PELLISAR_ENOVM when there is none, or
 * PELLISAR_EBUSY from inside an output callback. Thread-safe. */
PELLISAR_API int FreePellisarVM(void);

/* The text of the last failure of an export or table call in this process: an M error as
 * "<NAME>place *detail", the reason a CreatePellisarVM failed; "" after a success. Owned by the
 * library, valid until the next call. Never NULL. Thread-safe, but the text may belong to
 * another thread's call. */
PELLISAR_API const char* PellisarLastError(void);

/* The fixed text of a result code, e.g. "no engine has been created". Static storage; never
 * NULL (an unknown code gives "unknown result code"). Thread-safe. */
PELLISAR_API const char* PellisarStrError(int code);

/* The exports as the loader sees them. */
typedef int (*PellisarGetDefaultSettingsVMFn)(PellisarSettings* settings);
typedef int (*PellisarCreateVMFn)(PellisarSettings* settings);
typedef int (*PellisarFreeVMFn)(void);
typedef const char* (*PellisarStrErrorFn)(int code);
typedef const char* (*PellisarLastErrorExportFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* PELLISAR_H */
