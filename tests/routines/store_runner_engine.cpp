// The store routine suites' job over our engine: a fresh data directory with the USER
// database, wo^%srv captured as a native label, routines installed through ^rOBJ.
#include "store_runner.h"

#include "mumps/engine.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace storetest {
namespace {

// Answers the tree the routine sources come from: OV_SOURCE_DIR when it is set and not empty,
// otherwise the build's default. It is read again for each routine loaded.
std::string sourceDir()
{
    if (const char* v = std::getenv("OV_SOURCE_DIR"); v && *v)
        return v;
    return OV_DEFAULT_SOURCE_DIR;
}

// Members are built in declaration order, so m_dir must stay declared before m_engine, whose
// options take the directory, and m_job is set only in the constructor body.
class EngineRunner : public Runner {
public:
    explicit EngineRunner(const RunnerOptions& o) : m_dir(makeDir()), m_engine(options(m_dir, o))
    {
        // The USER database exists before %srv is registered and before the job is made. With
        // srvSource the given M code stands in for the capturing native, so m_chunks stays empty
        // and interruptAtChunk has no effect.
        m_engine.createDatabase("USER");
        if (!o.srvSource.empty())
            m_engine.registerRoutine("%srv", o.srvSource);
        else
            m_engine.registerNative("%srv", "wo", [this, at = o.interruptAtChunk](mumps::Job& job, const std::vector<std::optional<std::string>>& args) {
                // A wo call without arguments, or whose first argument is undefined, records an
                // empty chunk.
                m_chunks.push_back(args.empty() ? std::string() : args[0].value_or(std::string()));
                // The count is checked after the push, so it is at least 1 and an interruptAtChunk
                // of 0 never matches. With 3, the job is interrupted right after the third chunk.
                if (int(m_chunks.size()) == at)
                    job.interrupt();
                return std::string();
            });
        m_job = m_engine.newJob();
        // The nine sources are stored as text under ^rOBJ by routine name. An absent or empty file
        // throws, so a runner is only made once all nine are in place.
        for (const char* name : {"OV51", "OV52", "OV5AF", "OV5MD", "OV5SQ", "OV5UR", "OV5AR", "OV5TAB", "OVDEMO"}) {
            std::ifstream in(std::filesystem::path(sourceDir()) / "routines" / (std::string(name) + ".m"), std::ios::binary);
            const std::string code{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (code.empty())
                throw std::runtime_error(std::string("missing routine source ") + name);
            m_job->set("^rOBJ(\"" + std::string(name) + "\")", code);
        }
    }
    ~EngineRunner() override
    {
        // The job is released before its data directory is removed. Removal errors go into ec, so
        // cleanup cannot throw out of the destructor.
        m_job.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    void set(const std::string& name, const std::string& value) override { guard([&] { m_job->set(name, value); }); }
    void execute(const std::string& line) override { guard([&] { m_job->execute(line); }); }
    std::string evaluate(const std::string& expression) override
    {
        std::string r;
        guard([&] { r = m_job->evaluate(expression); });
        return r;
    }

private:
    // Turns the engine's MError into MFailure with the same text. Any other exception passes
    // through unchanged.
    template <class F>
    static void guard(F&& f)
    {
        try {
            f();
        } catch (const mumps::MError& e) {
            throw MFailure(e.text());
        }
    }
    // The process id and a counter keep directories apart per runner, for example ov_store_4242_0
    // and then ov_store_4242_1. A leftover directory of the same name is removed first.
    static std::filesystem::path makeDir()
    {
        static std::atomic<int> counter{0};
        const auto dir = std::filesystem::temp_directory_path() /
                         ("ov_store_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "db");
        return dir;
    }
    static mumps::EngineOptions options(const std::filesystem::path& dir, const RunnerOptions& r)
    {
        mumps::EngineOptions o;
        o.dataDir = dir;
        // A mapSize of 0 picks 1 << 30 bytes, which is 1 GiB.
        o.mapSize = r.mapSize ? r.mapSize : std::size_t(1) << 30;
        o.storeNatives = r.natives;
        return o;
    }

    std::filesystem::path m_dir;
    mumps::Engine m_engine;
    std::unique_ptr<mumps::Job> m_job;
};

}  // namespace

std::unique_ptr<Runner> makeRunner(const RunnerOptions& options)
{
    return std::make_unique<EngineRunner>(options);
}

}  // namespace storetest
