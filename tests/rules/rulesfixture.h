// Fixtures of the rules suites: a scripted store with one cube and one rules definition on it,
// the rules window over it, and the settings and application of the test process.
#pragma once

#include "rules/armainform.h"

#include "common/scriptedui.h"
#include "common/settings.h"
#include "connection/mlist.h"

#include "fakesession.h"
#include "testsupport.h"

#include <QComboBox>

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

} // namespace rulestest
