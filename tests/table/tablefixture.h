// Fixtures of the table program suites: the application (English locale) with settings in a
// fresh folder of the test process, and a scripted store with one cube and one table.
#pragma once

#include "connection/mlist.h"
#include "tests/common/fakesession.h"

#include <QApplication>
#include <QLocale>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <unistd.h>

// GoogleTest prints texts of the window as text.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace tablefixture {

// The process's QApplication with settings in a folder of its own (suites run in parallel).
inline void ensureApplication()
{
    if (QApplication::instance())
        return;
    static char tmpl[] = "/tmp/ovtable-settings-XXXXXX";
    if (const char* dir = ::mkdtemp(tmpl)) {
        ::setenv("XDG_CONFIG_HOME", dir, 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(tmpl, ec);
        });
    }
    static int argc = 1;
    static char arg0[] = "table-test";
    static char* argv[] = {arg0, nullptr};
    new QApplication(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Cube 1 "Sales" (dimensions 11 Region/String, 12 Date/Date; measures Amount, Quantity) and
// table 5 "T1" on it: columns Region, Amount, Date, Quantity, Region; one condition
// Region '= "West"; limit on at 500. Unknown reads fail as the server's <SYNTAX> would.
inline void demoStore(ovtest::FakeSession& s)
{
    TMList m;
    auto& a = s.replies;
    a["$$OrderFactsMD^OV5MD(,\"\")"] = "1";
    a["$$OrderFactsMD^OV5MD(,\"1\")"] = "";
    a["$$GetNameFactsMD^OV5MD(,\"1\")"] = "Sales";
    a["$$ExistFactsMD^OV5MD(,\"1\")"] = "1";
    a["$$GetDimsMD^OV5MD(,\"1\")"] = m.lb(11, 12);
    a["$$GetDimNameMD^OV5MD(,\"11\")"] = "Region";
    a["$lg($$GetDimAttrMD^OV5MD(,\"11\",1),2)"] = "0";
    a["$lg($$GetDimAttrMD^OV5MD(,\"11\",\"1\"),2)"] = "0";
    a["$$GetDimNameMD^OV5MD(,\"12\")"] = "Date";
    a["$lg($$GetDimAttrMD^OV5MD(,\"12\",1),2)"] = "2";
    a["$$GetMeasuresMD^OV5MD(,\"1\")"] = m.lb(m.lb("Amount"), m.lb("Quantity"));
    a["$$OrderTAB^OV5TAB(,\"\")"] = "5";
    a["$$OrderTAB^OV5TAB(,\"5\")"] = "";
    a["$$GetNameTAB^OV5TAB(,\"5\")"] = "T1";
    a["$$GetTableId^OV5TAB(\"T1\")"] = "5";
    a["$$GetTableTAB^OV5TAB(,\"5\")"] = "1";
    a["$$GetColsTAB^OV5TAB(\"5\")"] = m.lb(m.lb(11, 1), m.lb(1), m.lb(12, 1), m.lb(2), m.lb(11, 1));
    a["$$GetRestrictionsTAB^OV5TAB(\"5\")"] = m.lb(m.lb(11, 1, 9, "West", ""));
    a["$$GetLimitsTAB^OV5TAB(\"5\")"] = m.lb(1, 500);
    a["$$GetR9ServerVersion^OV51()"] = "5.1";
}

} // namespace tablefixture
