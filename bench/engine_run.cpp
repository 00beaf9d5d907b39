// engine_run: runs M command lines in a fresh temporary data directory and prints the seconds
// each took (to stderr) and the output (to stdout). Used by engine_vs_gtm.sh.
//   engine_run [--routine=FILE.m ...] 'line 1' ['line 2' ...]
// A --routine file is installed first as the routine named by its base name.
#include "mumps/engine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>

int main(int argc, char** argv)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "engine-run-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    std::filesystem::path dir = tmpl;
    int rc = 0;
    {
        std::filesystem::create_directories(dir / "db");
        mumps::EngineOptions o;
        o.dataDir = dir;
        o.mapSize = size_t(4) << 30;
        mumps::Engine engine(o);
        engine.createDatabase("%SYS");
        engine.createDatabase("USER");
        auto job = engine.newJob();
        job->setIo({[](std::string_view b) { std::cout.write(b.data(), std::streamsize(b.size())); }, {}});
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg.rfind("--routine=", 0) == 0) {
                const std::filesystem::path file = arg.substr(10);
                std::ifstream in(file, std::ios::binary);
                const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                if (source.empty()) {
                    std::cerr << "cannot read " << file << "\n";
                    rc = 2;
                    break;
                }
                job->set("^rOBJ(\"" + file.stem().string() + "\")", source);
                continue;
            }
            auto t0 = std::chrono::steady_clock::now();
            try {
                job->execute(argv[i]);
            } catch (const mumps::MError& e) {
                std::cout << e.text() << "\n";
                rc = 1;
            }
            double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::cerr << secs << "\n";
        }
        std::cout.flush();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
