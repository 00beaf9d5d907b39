// Parser and interpreter fuzz target. With clang it is a libFuzzer target
// (LLVMFuzzerTestOneInput); with other compilers a small driver mutates a corpus of M lines at
// random for the given number of rounds. Every input must end normally or in an M error.
// Not run by the tests:  build/bench/engine_fuzz [rounds]
#include "mumps/engine.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

namespace {

struct Harness {
    std::filesystem::path dir;
    std::unique_ptr<mumps::Engine> engine;
    std::unique_ptr<mumps::Job> job;
    Harness()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "engine-fuzz-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        std::filesystem::create_directories(dir / "db");
        mumps::EngineOptions o;
        o.dataDir = dir;
        o.mapSize = size_t(256) << 20;
        engine = std::make_unique<mumps::Engine>(o);
        engine->createDatabase("%SYS");
        engine->createDatabase("USER");
        job = engine->newJob();
        job->set("^rOBJ(\"F\")", "F ;\na(x) q x+1\nb d  q\n . s y=1\n");
        std::filesystem::current_path(dir);  // files the inputs OPEN land in the scratch dir
    }
    ~Harness()
    {
        stop = true;
        watchdog.join();
        job.reset();
        engine.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Endless loops and long HANGs are valid M: a watchdog interrupts any input that runs
    // longer than 200 ms (the job then fails with <ZBRKF>).
    std::atomic<long> started{0};
    std::atomic<bool> stop{false};
    std::atomic<mumps::Job*> running{nullptr};
    std::thread watchdog{[this] {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            long t = started.load();
            mumps::Job* j = running.load();
            if (t && nowMs() - t > 200 && j)
                j->interrupt();
        }
    }};
    static long nowMs()
    {
        return long(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch()).count());
    }
    void run(std::string_view text)
    {
        running = job.get();
        started = nowMs();
        runOnce(text);
        started = 0;
        running = nullptr;
        if (job->halted())
            job = engine->newJob();
    }
    void runOnce(std::string_view text)
    {
        try {
            job->execute(text);
        } catch (const mumps::MError&) {
        }
        try {
            job->evaluate(text);
        } catch (const mumps::MError&) {
        }
    }
};

Harness& harness()
{
    static Harness h;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    harness().run(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

#ifndef OV_LIBFUZZER
int main(int argc, char** argv)
{
    long rounds = argc > 1 ? std::atol(argv[1]) : 100000;
    const char* corpus[] = {
        "s x=1,y(2)=$p(\"a,b\",\",\",2) w x+y(2)", "w $$a^F(3),$lb(1,\"x\",2.5)", "s @\"z\"=$e(\"abc\",2,3)",
        "i $d(x) w $tr(\"abc\",\"b\",\"B\") e  w 0", "x \"s q=1\" w:q $s(q:1,1:2)", "d b^F w $g(y)",
        "w \"a\"?1.3A,$j(1.5,5,2),$fn(-3,\"P\")", "s ^G(1,\"x\")=$i(^G) w $o(^G(\"\")),$q(^G)",
        "w $li($lb($lb(1,2),3),1),$ll($lb())", "n a s a(1)=1 m b=a zw b", "w 1/3*3,2**0.5,-7#3,7\\2",
    };
    std::mt19937 rng(12345);
    const std::string alphabet = "sdwixnkqemgtpelbac$@^()\",:=+-*/\\#_!&'<>[]?.;% 0123456789ABCxyz";
    for (long i = 0; i < rounds; ++i) {
        std::string s = corpus[rng() % (sizeof corpus / sizeof corpus[0])];
        int edits = 1 + int(rng() % 6);
        for (int k = 0; k < edits && !s.empty(); ++k) {
            size_t pos = rng() % s.size();
            switch (rng() % 4) {
            case 0: s.erase(pos, 1 + rng() % 3); break;
            case 1: s.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
            case 2: s[pos] = alphabet[rng() % alphabet.size()]; break;
            default: s.insert(pos, s.substr(rng() % s.size(), rng() % 8)); break;
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    std::cout << rounds << " inputs, no crash\n";
    return 0;
}
#endif
