// Fixtures of the rules suites: a scripted store with one cube and one rules definition on it,
// the rules window over it, and the settings and application of the test process.
#pragma once

#include "rules/arform.h"
#include "rules/armainform.h"

#include "common/scriptedui.h"
#include "common/settings.h"
#include "connection/mlist.h"

#include "fakesession.h"
#include "testsupport.h"

#include <QComboBox>
#include <QHeaderView>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rulestest {

using ovtest::FakeSession;

// Cube 1 "Baskets" with the dimensions 11 Receipt (Integer), 12 Product (String), 13 Customer
// group (String) and 14 Day (Date); rules 5 "Basket rules" on it with the premises Product,
// Customer group, Receipt and Day, the consequence Product, the join Receipt, the condition
// Customer group = Retail, and the bounds 5, 100, " 15" (stored with a blank), 100.
inline void demoStore(FakeSession& s)
{
    TMList m;
    auto& a = s.replies;
    a["$$OrderFactsMD^OV5MD(,\"\")"] = "1";
    a["$$OrderFactsMD^OV5MD(,\"1\")"] = "";
    a["$$GetNameFactsMD^OV5MD(,\"1\")"] = "Baskets";
    a["$$GetDimsMD^OV5MD(,\"1\")"] = m.lb(11, 12, 13, 14);
    const char* const names[] = {"Receipt", "Product", "Customer group", "Day"};
    const char* const types[] = {"1", "0", "0", "2"};
    for (int i = 0; i < 4; ++i) {
        const std::string id = std::to_string(11 + i);
        a["$$GetDimNameMD^OV5MD(,\"" + id + "\")"] = names[i];
        a["$lg($$GetDimAttrMD^OV5MD(,\"" + id + "\",1),2)"] = types[i];
        a["$li($$GetDimAttrMD^OV5MD(,\"" + id + "\",\"1\"),1)"] = names[i];
        a["$li($$GetDimAttrMD^OV5MD(,\"" + id + "\",\"1\"),2)"] = types[i];
        a["$lg($$GetDimAttrMD^OV5MD(,\"" + id + "\",\"1\"),2)"] = types[i];
    }
    a["$$OrderAR^OV5AR(,\"\")"] = "5";
    a["$$OrderAR^OV5AR(,\"5\")"] = "";
    a["$$GetNameAR^OV5AR(,\"5\")"] = "Basket rules";
    a["$$GetRuleId^OV5AR(\"Basket rules\")"] = "5";
    a["$$GetTableAR^OV5AR(,\"5\")"] = "1";
    a["$$ExistFactsMD^OV5MD(,\"1\")"] = "1";
    a["$$GetPremisesAR^OV5AR(\"5\")"] = m.lb(m.lb(12, 1), m.lb(13, 1), m.lb(11, 1), m.lb(14, 1));
    a["$$GetConseqAR^OV5AR(\"5\")"] = m.lb(m.lb(12, 1));
    a["$$GetRestrictionsAR^OV5AR(\"5\")"] = m.lb(m.lb(13, 1, 0, "Retail", ""));
    a["$$GetJoinsAR^OV5AR(\"5\")"] = m.lb(m.lb(11, 1));
    a["$$GetPercAR^OV5AR(\"5\")"] = m.lb(5, 100, " 15", 100);
    a["$$GetR9ServerVersion^OV51()"] = "5.1";
}

// The ids of a dimension list, joined by ",".
inline std::string ids(const std::vector<ovc::TDimension>& dims)
{
    std::string out;
    for (const auto& d : dims)
        out += (out.empty() ? "" : ",") + d.Id;
    return out;
}

// The requests of "log" from index "from" on.
inline std::vector<std::string> since(const FakeSession& s, size_t from)
{
    return std::vector<std::string>(s.log.begin() + long(std::min(from, s.log.size())), s.log.end());
}

// The rules window over a scripted store, with the scripted user interface, in fresh settings.
class RulesWindow {
public:
    ovtest::TempSettings settings;
    ovc::ScriptedUi ui;
    ovc::ScriptedUi::Scope scope{ui};
    FakeSession server;
    std::unique_ptr<rules::TOVARMainForm> window;

    RulesWindow()
    {
        ovc::setProgramApplication(QStringLiteral("OVAR"));
        demoStore(server);
        window = std::make_unique<rules::TOVARMainForm>(server);
        window->ConnectOnFirstShow = false;
        window->setWindowTitle(QStringLiteral("Orvanta Association Rules @ localhost : USER"));
    }
    // Opens rules 5 and forgets the requests so far.
    void open()
    {
        window->OpenRules("Basket rules");
        server.log.clear();
    }
    ovc::DragListView* view(rules::ListId id) const { return window->View(id); }
};

// {====== Result streams made by hand

// A premise-set line and a rule line of the rules stream.
inline std::string premise(const std::string& values, const std::string& support)
{
    return "\x06" + values + "\x06" + support;
}

inline std::string rule(const std::string& values, const std::string& support, const std::string& confidence)
{
    return "\x07" "3\x07" + values + "\x07" + support + "\x07" + confidence;
}

// One values field of the given values, each after a byte 5.
inline std::string values(std::initializer_list<std::string> v)
{
    std::string out;
    for (const auto& s : v)
        out += "\x05" + s;
    return out;
}

// A definition on cube 1 "Baskets" with premises and consequences of the given type codes.
inline rules::RulesDefinition definition(std::vector<std::string> premiseTypes, std::vector<std::string> consequenceTypes)
{
    rules::RulesDefinition def;
    def.CubeId = "1";
    def.RulesName = "R";
    def.CubeName = "Baskets";
    for (const auto& t : premiseTypes)
        def.Premises.push_back({"P", "11", "1", t, "1"});
    for (const auto& t : consequenceTypes)
        def.Consequences.push_back({"C", "12", "1", t, "1"});
    return def;
}

// A result window whose run streams "lines", run at construction.
struct ResultWindow {
    ovtest::TempSettings settings;
    FakeSession server;
    rules::TARForm form;
    explicit ResultWindow(std::vector<std::string> lines, rules::RulesDefinition def = definition({"0"}, {"0"}))
    {
        server.onExecute = [this, lines](const std::string&) {
            for (const auto& l : lines)
                server.push(l);
            return std::string();
        };
        form.SetConnect(&server);
        form.SetDefinition(def);
        form.FirstShow();
    }
    std::vector<std::string> column(const rules::RuleListModel& m, int c) const
    {
        std::vector<std::string> out;
        for (int r = 0; r < m.rowCount(); ++r)
            out.push_back(m.cellText(r, c).toStdString());
        return out;
    }
    // A click on the header of column "column" of list view "view".
    void click(const char* view, int column)
    {
        auto* v = form.findChild<QTreeView*>(view);
        ASSERT_NE(v, nullptr);
        emit v->header()->sectionClicked(column);
    }
};

// }======

} // namespace rulestest
