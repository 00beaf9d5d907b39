/* A scripted stand-in for libpellisar.so, built in C (which also proves pellisar.h is C) for the
 * binding's tests. Built several times: OMIT_<export> leaves one export out, CREATE_ANSWER makes
 * CreatePellisarVM answer that code. It records every table call in a log the tests read back.
 *
 * Commands of slot 1: "out TEXT" writes TEXT as a value, "chr N" the character N, "nl" a new
 * line, "tab N" N tabulations, "fail" raises an M error; each is logged as "x:COMMAND\n".
 * Slot 13 logs "s:NAME=VALUE\n". Slot 2: "log" answers the log and empties it, "big N" answers
 * N bytes 'x', anything else answers itself. */
#include "engine/pellisar.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kLogSize = 1 << 17, kValueSize = 1 << 17 };

static int g_created;
static PellisarSettings g_callbacks;
static char g_log[kLogSize];
static size_t g_logLength;
static char g_error[128];
/* Handle 1: the last evaluated value; handle 2: the value inside writeValue. */
static char g_values[2][kValueSize];
static size_t g_valueLength[2];

static size_t countedLength(const unsigned char* counted)
{
    return (size_t)counted[0] | ((size_t)counted[1] << 8);
}

static void logText(const char* text, size_t length)
{
    if (g_logLength + length < kLogSize) {
        memcpy(g_log + g_logLength, text, length);
        g_logLength += length;
    }
}

static void logCounted(const char* prefix, const unsigned char* counted, const char* suffix)
{
    logText(prefix, strlen(prefix));
    logText((const char*)counted + 2, countedLength(counted));
    logText(suffix, strlen(suffix));
}

static void setValue(int slot, const char* data, size_t length)
{
    if (length > kValueSize)
        length = kValueSize;
    memcpy(g_values[slot], data, length);
    g_valueLength[slot] = length;
}

static int startsWith(const char* text, size_t length, const char* prefix)
{
    size_t n = strlen(prefix);
    return length >= n && memcmp(text, prefix, n) == 0;
}

static int numberAfter(const char* text, size_t length, size_t from)
{
    char buffer[16];
    size_t n = length - from < sizeof buffer - 1 ? length - from : sizeof buffer - 1;
    memcpy(buffer, text + from, n);
    buffer[n] = 0;
    return atoi(buffer);
}

static const char* slotLastError(void)
{
    return g_error;
}

static int answer(int callbackAnswer)
{
    return callbackAnswer == 0 ? PELLISAR_OK : PELLISAR_ECALLBACK;
}

static int slotExecute(const unsigned char* command)
{
    const char* text = (const char*)command + 2;
    size_t length = countedLength(command);
    void* context = g_callbacks.callbackContext;
    g_error[0] = 0;
    logCounted("x:", command, "\n");
    if (startsWith(text, length, "out ")) {
        setValue(1, text + 4, length - 4);
        return g_callbacks.writeValue ? answer(g_callbacks.writeValue(context, 2)) : PELLISAR_OK;
    }
    if (startsWith(text, length, "chr "))
        return g_callbacks.writeChar ? answer(g_callbacks.writeChar(context, numberAfter(text, length, 4))) : 0;
    if (startsWith(text, length, "nl"))
        return g_callbacks.newLine ? answer(g_callbacks.newLine(context)) : 0;
    if (startsWith(text, length, "tab "))
        return g_callbacks.tabulate ? answer(g_callbacks.tabulate(context, numberAfter(text, length, 4))) : 0;
    if (startsWith(text, length, "fail")) {
        snprintf(g_error, sizeof g_error, "<SYNTAX>fake");
        return PELLISAR_EMERROR;
    }
    return PELLISAR_OK;
}

static int slotEvaluate(const unsigned char* expression, PellisarValue* value)
{
    const char* text = (const char*)expression + 2;
    size_t length = countedLength(expression);
    g_error[0] = 0;
    if (length == 3 && memcmp(text, "log", 3) == 0) {
        setValue(0, g_log, g_logLength);
        g_logLength = 0;
    } else if (startsWith(text, length, "big ")) {
        size_t n = (size_t)numberAfter(text, length, 4);
        if (n > kValueSize)
            n = kValueSize;
        memset(g_values[0], 'x', n);
        g_valueLength[0] = n;
    } else {
        setValue(0, text, length);
    }
    *value = 1;
    return PELLISAR_OK;
}

static int slotValueText(PellisarValue value, unsigned char* buffer)
{
    size_t length;
    if (value != 1 && value != 2)
        return PELLISAR_EHANDLE;
    length = g_valueLength[value == 1 ? 0 : 1];
    buffer[0] = buffer[1] = 0;
    if (length > PELLISAR_BUFFER_SIZE - 2)
        return PELLISAR_ETOOLONG;
    buffer[0] = (unsigned char)(length & 0xFF);
    buffer[1] = (unsigned char)(length >> 8);
    memcpy(buffer + 2, g_values[value == 1 ? 0 : 1], length);
    return PELLISAR_OK;
}

static int slotValueBytes(PellisarValue value, const char** data, size_t* length)
{
    if (value != 1 && value != 2)
        return PELLISAR_EHANDLE;
    *data = g_values[value == 1 ? 0 : 1];
    *length = g_valueLength[value == 1 ? 0 : 1];
    return PELLISAR_OK;
}

static int slotSetLocal(const char* name, int nSubscripts, const unsigned char* const* subscripts,
                        const unsigned char* value)
{
    (void)subscripts;
    if (nSubscripts != 0)
        return PELLISAR_EINVAL;
    logText("s:", 2);
    logText(name, strlen(name));
    logCounted("=", value, "\n");
    return PELLISAR_OK;
}

/* Unused in the builds without CreatePellisarVM. */
__attribute__((unused)) static const PellisarFunctions g_functions = {
    slotLastError, slotExecute, slotEvaluate, NULL, NULL, NULL, slotValueText,
    slotValueBytes, NULL, NULL, NULL, NULL, NULL, slotSetLocal,
};

#ifndef OMIT_GetDefaultSettingsVM
PELLISAR_API int GetDefaultSettingsVM(PellisarSettings* settings)
{
    memset(settings, 0, sizeof *settings);
    return PELLISAR_OK;
}
#endif

#ifndef OMIT_CreatePellisarVM
PELLISAR_API int CreatePellisarVM(PellisarSettings* settings)
{
#ifdef CREATE_ANSWER
    (void)settings;
    return CREATE_ANSWER;
#else
    if (g_created)
        return PELLISAR_EXISTS;
    g_created = 1;
    g_callbacks = *settings;
    g_logLength = 0;
    settings->functions = &g_functions;
    return PELLISAR_OK;
#endif
}
#endif

#ifndef OMIT_FreePellisarVM
PELLISAR_API int FreePellisarVM(void)
{
    if (!g_created)
        return PELLISAR_ENOVM;
    g_created = 0;
    return PELLISAR_OK;
}
#endif
