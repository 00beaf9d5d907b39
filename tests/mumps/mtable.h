// Test helper: tables of M snippets with the exact output each must give, run one after the
// other in one environment (mtest::Env) with optional routines installed first; locals, ^G,
// ^H, ^T and $ETRAP are cleared before each row.
#pragma once

#include "mtest.h"

#include <vector>

namespace mtest {

struct Row {
    const char* name;
    const char* code;    // command lines, LF-separated
    const char* expect;  // output, or output then the error text
};

// Runs each row; 'routines' are (name, source) pairs installed first.
inline void runTable(const std::vector<Row>& rows,
                     const std::vector<std::pair<std::string, std::string>>& routines = {})
{
    Env env;
    for (const auto& [name, src] : routines)
        env.routine(name, src);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        env.run("k  k ^G,^H,^T s $et=\"\"");
        EXPECT_EQ(env.run(r.code), r.expect) << r.code;
    }
}

}  // namespace mtest
