/* Test helper: a second process using the embedded engine, as any C program would through
 * pellisar.h alone. "pellisar_holder LIBRARY DIR" loads the library, creates the engine on the
 * data directory DIR, increments ^HOLD once, writes "ready" on stdout, then goes on incrementing
 * ^HOLD until it is killed: a holder killed at any moment after "ready" has committed an update.
 * On a failure it writes "failed CODE TEXT" and exits with 1. */
#include "engine/pellisar.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

static const char kIncrement[] = "s ^HOLD=$G(^HOLD)+1";

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: pellisar_holder LIBRARY DIR\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        printf("failed 0 %s\n", dlerror());
        return 1;
    }
    PellisarGetDefaultSettingsVMFn defaults = (PellisarGetDefaultSettingsVMFn)dlsym(library, "GetDefaultSettingsVM");
    PellisarCreateVMFn create = (PellisarCreateVMFn)dlsym(library, "CreatePellisarVM");
    PellisarLastErrorExportFn lastError = (PellisarLastErrorExportFn)dlsym(library, "PellisarLastError");
    if (!defaults || !create || !lastError) {
        printf("failed 0 missing export\n");
        return 1;
    }
    PellisarSettings settings;
    defaults(&settings);
    settings.dataDirectory = argv[2];
    settings.databaseSize = (uintptr_t)64 << 20;
    int rc = create(&settings);
    if (rc != PELLISAR_OK) {
        printf("failed %d %s\n", rc, lastError());
        return 1;
    }
    unsigned char command[64];
    size_t length = strlen(kIncrement);
    command[0] = (unsigned char)length;
    command[1] = 0;
    memcpy(command + 2, kIncrement, length);
    for (int first = 1;; first = 0) {
        rc = settings.functions->execute(command);
        if (rc != PELLISAR_OK) {
            printf("failed %d %s\n", rc, lastError());
            return 1;
        }
        if (first) {
            printf("ready\n");
            fflush(stdout);
        }
    }
}
