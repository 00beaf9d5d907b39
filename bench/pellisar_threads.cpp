// Slot-1 calls of libpellisar.so per second from the process's main thread and from a second
// thread, side by side, as the process has few mappings and as it has thousands (a GUI program
// has hundreds). Both should be the same: nothing an engine call does may depend on the thread
// or on the size of the address space. Loads the library as programs do (dlopen) and uses only
// pellisar.h.
//
//   pellisar_threads [CALLS [LIBRARY]]   CALLS per run (default 1,000,000); LIBRARY another
//                                        build of libpellisar.so to time (default: this one)
#include "engine/pellisar.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<unsigned char> counted(const std::string& text)
{
    std::vector<unsigned char> out(text.size() + 2);
    out[0] = static_cast<unsigned char>(text.size() & 0xFF);
    out[1] = static_cast<unsigned char>(text.size() >> 8);
    std::memcpy(out.data() + 2, text.data(), text.size());
    return out;
}

int mappingCount()
{
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);)
        ++n;
    return n;
}

// Adds about 'count' mappings: pages of alternating protection, so the kernel cannot merge them.
void addMappings(int count, std::vector<void*>& kept)
{
    long page = ::sysconf(_SC_PAGESIZE);
    for (int i = 0; i < count; ++i) {
        void* p = ::mmap(nullptr, std::size_t(page) * 2, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            break;
        ::mprotect(p, std::size_t(page), PROT_READ | PROT_WRITE);
        kept.push_back(p);
    }
}

// Calls per second of 'calls' slot-1 calls of 'command' on the calling thread.
double callsPerSecond(const PellisarFunctions* f, const std::vector<unsigned char>& command, long calls)
{
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i)
        if (f->execute(command.data()) != PELLISAR_OK) {
            std::fprintf(stderr, "call failed: %s\n", f->lastError());
            std::exit(1);
        }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return double(calls) / took.count();
}

}  // namespace

int main(int argc, char** argv)
{
    long calls = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (calls <= 0) {
        std::fprintf(stderr, "usage: pellisar_threads [CALLS [LIBRARY]]\n");
        return 2;
    }
    void* library = ::dlopen(argc > 2 ? argv[2] : PELLISAR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 1;
    }
    auto defaults = reinterpret_cast<PellisarGetDefaultSettingsVMFn>(::dlsym(library, "GetDefaultSettingsVM"));
    auto create = reinterpret_cast<PellisarCreateVMFn>(::dlsym(library, "CreatePellisarVM"));
    auto freeVm = reinterpret_cast<PellisarFreeVMFn>(::dlsym(library, "FreePellisarVM"));
    auto lastError = reinterpret_cast<PellisarLastErrorExportFn>(::dlsym(library, "PellisarLastError"));

    std::string pattern = (std::filesystem::temp_directory_path() / "pellisar-bench-XXXXXX").string();
    std::filesystem::path dir = ::mkdtemp(pattern.data());
    PellisarSettings settings;
    defaults(&settings);
    std::string dirText = dir.string();
    settings.dataDirectory = dirText.c_str();
    settings.databaseSize = std::uintptr_t(64) << 20;
    if (create(&settings) != PELLISAR_OK) {
        std::fprintf(stderr, "CreatePellisarVM: %s\n", lastError());
        return 1;
    }
    const PellisarFunctions* f = settings.functions;
    const std::vector<unsigned char> command = counted("s n=n+1");
    f->execute(counted("s n=0").data());

    std::printf("%ld slot-1 calls of \"s n=n+1\" per run\n\n", calls);
    std::printf("%9s  %16s  %16s  %12s\n", "mappings", "main thread/s", "second thread/s", "main/second");
    std::vector<void*> kept;
    for (int extra : {0, 2000}) {
        addMappings(extra, kept);
        int mappings = mappingCount();
        // Each side twice, alternating, the better run counted: the first runs warm caches up.
        double onMain = 0, onSecond = 0;
        for (int round = 0; round < 2; ++round) {
            onMain = std::max(onMain, callsPerSecond(f, command, calls));
            std::thread([&] { onSecond = std::max(onSecond, callsPerSecond(f, command, calls)); }).join();
        }
        std::printf("%9d  %16.0f  %16.0f  %12.2f\n", mappings, onMain, onSecond, onMain / onSecond);
    }
    freeVm();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
