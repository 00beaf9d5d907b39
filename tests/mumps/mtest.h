// Test helper: a temporary data directory with the USER and %SYS databases, an engine over it
// and a job whose principal output is captured, plus run/eval shorthands that return the
// output or the M error text.
#pragma once

#include "mumps/engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace mtest {

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mumps-test-XXXXXX").string();
        char* p = mkdtemp(tmpl.data());
        if (!p)
            throw std::runtime_error("mkdtemp failed");
        path = p;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

struct Env {
    TempDir dir;
    std::unique_ptr<mumps::Engine> engine;
    std::unique_ptr<mumps::Job> job;
    std::string out;

    Env() { start(); }
    void start()
    {
        std::filesystem::create_directories(dir.path / "db");
        mumps::EngineOptions o;
        o.dataDir = dir.path;
        o.mapSize = size_t(64) << 20;
        engine = std::make_unique<mumps::Engine>(o);
        engine->createDatabase("%SYS");
        engine->createDatabase("USER");
        job = newJob();
    }
    std::unique_ptr<mumps::Job> newJob()
    {
        auto j = engine->newJob();
        j->setIo({[this](std::string_view b) { out.append(b); }, {}});
        return j;
    }
    void restart()
    {
        job.reset();
        engine.reset();
        mumps::EngineOptions o;
        o.dataDir = dir.path;
        o.mapSize = size_t(64) << 20;
        engine = std::make_unique<mumps::Engine>(o);
        job = newJob();
    }
    // Runs command lines (one per LF); returns their output, or the output followed by the
    // text of the first error.
    std::string run(const std::string& lines)
    {
        out.clear();
        size_t p = 0;
        while (p <= lines.size()) {
            size_t q = lines.find('\n', p);
            if (q == std::string::npos)
                q = lines.size();
            try {
                job->execute(std::string_view(lines).substr(p, q - p));
            } catch (const mumps::MError& e) {
                out += e.text();
                break;
            }
            p = q + 1;
        }
        return out;
    }
    std::string eval(const std::string& expr)
    {
        try {
            return job->evaluate(expr);
        } catch (const mumps::MError& e) {
            return e.text();
        }
    }
    // Installs a routine from its lines (joined with LF).
    void routine(const std::string& name, const std::string& source) { job->set("^rOBJ(\"" + name + "\")", source); }
};

}  // namespace mtest
