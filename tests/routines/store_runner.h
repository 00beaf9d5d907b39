// Test seam of the store routine suites: an M job with the store routines installed, whose
// wo^%srv output is captured chunk by chunk, plus the M list codec the clients use.
// store_runner_engine.cpp provides it over our engine (mumps/).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace storetest {

// An M error raised by the routines; what() is the engine's error text.
struct MFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Runner {
public:
    virtual ~Runner() = default;
    virtual void set(const std::string& name, const std::string& value) = 0;  // SET name=value
    virtual void execute(const std::string& commandLine) = 0;                  // throws MFailure
    virtual std::string evaluate(const std::string& expression) = 0;          // throws MFailure
    // Chunks written through wo^%srv since the last takeChunks().
    std::vector<std::string> takeChunks()
    {
        std::vector<std::string> out;
        out.swap(m_chunks);
        return out;
    }

protected:
    std::vector<std::string> m_chunks;
};

// How a runner's engine is set up.
struct RunnerOptions {
    // The engine's native built-ins of the store (%OVSTORE); off, the routines run their M
    // loops. The default is this test program's path (OV_STORE_NATIVES, 1 unless defined 0).
    bool natives = defaultNatives();
    // M source of %srv in place of the native wo^%srv that captures chunks (then chunks are
    // whatever that code does with them).
    std::string srvSource;
    // The captured chunk after which the job is interrupted (0: never), as a server does when
    // its client breaks the request.
    int interruptAtChunk = 0;
    // Size limit of the database in bytes (0: 1 GiB).
    std::size_t mapSize = 0;

    static bool defaultNatives()
    {
#if defined(OV_STORE_NATIVES) && !OV_STORE_NATIVES
        return false;
#else
        return true;
#endif
    }
};

// A job with the eight store routines and OVDEMO installed from the source tree.
std::unique_ptr<Runner> makeRunner(const RunnerOptions& options = {});

// ===== M lists, encoded as the clients encode them (every element a string element)

inline std::string lbElement(const std::string& s)
{
    std::string e;
    if (s.size() + 2 <= 255) {
        e.push_back(static_cast<char>(s.size() + 2));
        e.push_back('\x01');
    } else {
        const std::size_t n = s.size() + 1;
        e.push_back('\0');
        e.push_back(static_cast<char>(n & 0xff));
        e.push_back(static_cast<char>((n >> 8) & 0xff));
        e.push_back('\x01');
    }
    return e + s;
}

inline std::string lb(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& s : items)
        out += lbElement(s);
    return out;
}

// Decodes a list into element texts: strings, integers (types 4/5) and decimals (6/7).
inline std::vector<std::string> unlb(const std::string& list)
{
    std::vector<std::string> out;
    std::size_t p = 0;
    while (p < list.size()) {
        std::size_t size = static_cast<unsigned char>(list[p]);
        std::size_t head = 1;
        if (size == 0) {
            if (p + 3 > list.size())
                throw std::runtime_error("malformed list");
            size = 3 + (static_cast<unsigned char>(list[p + 1]) | (static_cast<unsigned char>(list[p + 2]) << 8));
            head = 3;
        }
        if (p + size > list.size())
            throw std::runtime_error("malformed list");
        if (size <= head) {
            out.emplace_back();
            p += size;
            continue;
        }
        const int type = static_cast<unsigned char>(list[p + head]);
        const std::string data = list.substr(p + head + 1, size - head - 1);
        auto intOf = [](const std::string& bytes, bool negative) {
            std::uint64_t v = 0;
            for (std::size_t i = bytes.size(); i-- > 0;)
                v = (v << 8) | static_cast<unsigned char>(bytes[i]);
            if (negative && bytes.size() < 8)
                v |= ~std::uint64_t(0) << (8 * bytes.size());
            return static_cast<std::int64_t>(v);
        };
        if (type == 1)
            out.push_back(data);
        else if (type == 4 || type == 5)
            out.push_back(std::to_string(intOf(data, type == 5)));
        else if ((type == 6 || type == 7) && !data.empty()) {
            const int exponent = static_cast<signed char>(data[0]);
            const std::int64_t mantissa = intOf(data.substr(1), type == 7);
            long double v = static_cast<long double>(mantissa);
            for (int i = 0; i < exponent; ++i)
                v *= 10;
            for (int i = 0; i > exponent; --i)
                v /= 10;
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.15Lg", v);
            out.emplace_back(buf);
        } else
            out.emplace_back();
        p += size;
    }
    return out;
}

// An M string literal holding "text" (quotes doubled), for command lines built by tests.
inline std::string mq(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

// ===== Cubes and facts as the metadata program and the loaders make them

// A cube with dimensions (name, type code) and measures; answers the cube id and fills dimIds.
inline std::string makeCube(Runner& m, const std::string& name, const std::vector<std::pair<std::string, int>>& dims,
                            const std::vector<std::string>& measures, std::vector<std::string>* dimIds = nullptr)
{
    const std::string cube = m.evaluate("$$CreateFactsMD^OV5MD(," + mq(name) + ")");
    std::vector<std::string> ids;
    for (const auto& [dimName, type] : dims) {
        const std::string id = m.evaluate("$$CreateNewDimMD^OV5MD(," + mq(dimName) + ")");
        m.execute("d SetDimAttrsMD^OV5MD(,\"" + id + "\",$lb($lb(" + mq(dimName) + ",\"" + std::to_string(type) + "\")))");
        ids.push_back(id);
    }
    m.set("dims", lb(ids));
    m.execute("d SetDimsMD^OV5MD(,\"" + cube + "\",dims)");
    m.execute("s additive=$lb(\"FULL\",\"\",$LB(0,1,2,3,4))");
    for (std::size_t i = 0; i < measures.size(); ++i)
        m.execute("d SetMeasureMD^OV5MD(,\"" + cube + "\"," + std::to_string(i + 1) + ",$lb(" + mq(measures[i]) + ",1,additive))");
    if (dimIds)
        *dimIds = ids;
    return cube;
}

// One fact through AddFactData^OV51, the lists as the clients encode them.
inline void addFact(Runner& m, const std::string& cubeName, const std::vector<std::string>& meas, const std::vector<std::string>& dims)
{
    m.set("mv", lb(meas));
    m.set("dv", lb(dims));
    m.execute("d AddFactData^OV51(" + mq(cubeName) + ",mv,dv)");
}

}  // namespace storetest
