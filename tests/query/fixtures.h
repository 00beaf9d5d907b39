// Builders shared by the query suites: result-stream chunks made by hand and a small
// crosstab result (two rows dimensions with a subtotal and a total, one columns dimension).
#pragma once

#include "query/r9cube.h"

#include <QApplication>
#include <QByteArray>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <unistd.h>

namespace fixtures {

// Points the settings of this test process at a fresh folder of its own, so that suites
// running in parallel never share option values. Call before the application object exists.
inline void isolateSettings()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static char tmpl[] = "/tmp/ovquery-settings-XXXXXX";
    if (const char* dir = ::mkdtemp(tmpl)) {
        ::setenv("XDG_CONFIG_HOME", dir, 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(tmpl, ec);
        });
    }
}

// The process's QApplication, created on first use (GUI suites run with the offscreen platform).
inline void ensureApplication()
{
    if (QApplication::instance())
        return;
    static int argc = 1;
    static char arg0[] = "test";
    static char* argv[] = {arg0, nullptr};
    new QApplication(argc, argv);
}

inline std::string v(const std::string& text) { return "\x10" + text; }   // value piece
inline const std::string kSub = "\x12";                                       // subtotal piece
inline const std::string kTot = "\x15";                                       // total piece
inline const std::string kEmpty = "\x14";                                     // empty piece

// Pieces joined with byte 5.
inline std::string join(std::initializer_list<std::string> pieces)
{
    std::string out;
    bool first = true;
    for (const auto& p : pieces) {
        if (!first)
            out += '\x05';
        out += p;
        first = false;
    }
    return out;
}

// A data-row chunk: row key, column key and values text, joined with byte 5.
inline std::string row(const std::string& rowKey, const std::string& colKey, const std::string& values)
{
    std::string out = rowKey;
    if (!rowKey.empty())
        out += '\x05';
    out += colKey;
    if (!colKey.empty())
        out += '\x05';
    return out + values;
}

// Values text of several measures: "22 number" pieces joined with byte 5.
inline std::string measures(std::initializer_list<std::string> numbers)
{
    std::string out;
    bool first = true;
    for (const auto& n : numbers) {
        if (!first)
            out += '\x05';
        out += "\x16" + n;
        first = false;
    }
    return out;
}

inline void feed(query::TR9Cube& cube, std::initializer_list<std::string> chunks)
{
    bool cont = true;
    for (const auto& c : chunks)
        cube.OnGroupReadEvent(c, cont);
    cube.FinishRead();
}

inline query::CrosstabStyle plainStyle()
{
    query::CrosstabStyle s;
    s.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    s.DecimalsCount = 2;
    return s;
}

// Region, City by Year, one measure "Sales":
//
//                 2023     2024     Total
//   North Bergen  1234.5   2        1236.5
//         Oslo    10       20       30
//         SubT    1244.5   22       1266.5
//   South A&B <x> 5        (none)   5
//         Lund, S "q"      7        7
//   Total         1249.5   29       1278.5
inline void smallResult(query::TR9Cube& cube)
{
    cube.SetStyle(plainStyle());
    cube.SetLeftSide(2);
    cube.SetTopSide(1);
    query::Cube& c = cube.CubeData;
    c.LeftNames = {"Region", "City"};
    c.TopNames = {"Year"};
    c.LeftTypes = {0, 0};
    c.TopTypes = {7};
    c.MeasureCount = 1;
    c.MeasureNames = {"Sales"};
    const std::string north = v("North"), south = v("South");
    const std::string y23 = v("2023"), y24 = v("2024");
    feed(cube, {
        row(join({kTot, kEmpty}), kTot, "1278.5"),
        row(join({north, v("Oslo")}), y23, "10"),
        row(join({north, v("Oslo")}), y24, "20"),
        row(join({north, v("Oslo")}), kTot, "30"),
        row(join({north, v("Bergen")}), y23, "1234.5"),
        row(join({north, v("Bergen")}), y24, "2"),
        row(join({north, v("Bergen")}), kTot, "1236.5"),
        row(join({north, kSub}), y23, "1244.5"),
        row(join({north, kSub}), y24, "22"),
        row(join({north, kSub}), kTot, "1266.5"),
        row(join({south, v("A&B <x>")}), y23, "5"),
        row(join({south, v("A&B <x>")}), kTot, "5"),
        row(join({south, v("Lund, S \"q\"")}), y24, "7"),
        row(join({south, v("Lund, S \"q\"")}), kTot, "7"),
        row(join({kTot, kEmpty}), y23, "1249.5"),
        row(join({kTot, kEmpty}), y24, "29"),
    });
}

} // namespace fixtures
