// Tests of the store routines run in an M job: every entry point the client programs call,
// the crosstab against a brute-force computation over random cubes, the rules
// against a hand count, the table stream, refused input, maintenance and demo data.
#include "store_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace storetest;

namespace {

// Byte 5 joins the pieces of a cell key and the fields of a crosstab chunk.
const std::string S5 = "\x05";

class Store : public testing::Test {
protected:
    // Each test gets a fresh runner with default options, and so a fresh data directory and an
    // empty store.
    void SetUp() override { m = makeRunner(); }

    std::string ev(const std::string& expr) { return m->evaluate(expr); }
    void x(const std::string& line) { m->execute(line); }

    std::string makeCube(const std::string& name, const std::vector<std::pair<std::string, int>>& dims,
                         const std::vector<std::string>& measures, std::vector<std::string>* dimIds = nullptr)
    {
        return storetest::makeCube(*m, name, dims, measures, dimIds);
    }
    void addFact(const std::string& cubeName, const std::vector<std::string>& meas, const std::vector<std::string>& dims)
    {
        storetest::addFact(*m, cubeName, meas, dims);
    }

    std::unique_ptr<Runner> m;
};

// ===== Round trips of the entry points

TEST_F(Store, InstallerInitialisesAnEmptyStoreOnce)
{
    // The double negation turns any folder id into 1 and the empty answer into 0.
    EXPECT_EQ(ev("''$$OrderAF^OV5AF(\"\")"), "0");
    EXPECT_EQ(ev("$$ExistWH^OV51()"), "0");
    x("d CreateNewAF^OV5AF()");
    // ExistWH is checked only after both the folder and this Type node are in place.
    m->set("^R9(\"WH\",\"Type\")", "Orvanta");
    EXPECT_EQ(ev("''$$OrderAF^OV5AF(\"\")"), "1");
    EXPECT_EQ(ev("$$ExistWH^OV51()"), "1");
    x("d CreateNewAF^OV5AF()");
    // Ordering past the first folder answers empty, so the repeated CreateNewAF added nothing.
    EXPECT_EQ(ev("$$OrderAF^OV5AF(,$$OrderAF^OV5AF(\"\"))"), "") << "a second call adds no folder";
    EXPECT_EQ(ev("$$GetR9ServerVersion^OV51()"), "5.1");
    // The routine texts the runner stored under ^rOBJ are still defined after the installer calls.
    for (const char* r : {"OV51", "OV52", "OV5AF", "OV5MD", "OV5SQ", "OV5UR", "OV5AR", "OV5TAB"})
        EXPECT_EQ(ev(std::string("''$d(^rOBJ(\"") + r + "\"))"), "1") << r;
}

// A database that fills up in the middle of a fact keeps no part of it: the fact counter and
// the index counts stay those of the facts stored (each fact one call, as a client sends it),
// and the store checks clean.
TEST_F(Store, FullDatabaseKeepsNoHalfFact)
{
    RunnerOptions small;
    // With a 1 MiB map the database fills within the loop. Each fact carries three dimension
    // values padded with 200 spaces ($j("",200)).
    small.mapSize = std::size_t(1) << 20;
    m = makeRunner(small);
    const std::string cube = makeCube("Big", {{"A", 0}, {"B", 0}, {"C", 0}}, {"M"});
    m->set("^R9(\"WH\",\"Type\")", "Orvanta");
    int stored = 0;
    std::string error;
    // The loop stops at the first refused fact, or after 20000 facts.
    for (int i = 1; i <= 20000 && error.empty(); ++i) {
        const std::string n = std::to_string(i);
        try {
            x("d AddFactData^OV51(\"Big\",$lb(" + n + "),$lb(\"a" + n + "\"_$j(\"\",200),\"b" + n + "\"_$j(\"\",200),\"c" + n +
              "\"_$j(\"\",200)))");
            // Set only after the call returned, so stored is the number of the last fact that went
            // in whole.
            stored = i;
        } catch (const MFailure& e) {
            error = e.what();
        }
    }
    EXPECT_EQ(error.substr(0, 10), "<DATABASE>") << error;
    EXPECT_NE(error.find(" is full: "), std::string::npos) << error;
    EXPECT_GT(stored, 10);
    // The cube's fact counter must equal the facts that went in, and no node may exist for the
    // refused one.
    EXPECT_EQ(ev("^R9(\"F\"," + cube + ")"), std::to_string(stored));
    EXPECT_EQ(ev("$d(^R9(\"F\"," + cube + "," + std::to_string(stored + 1) + "))"), "0");
    // Check answers 0 and writes no out(1), which $g reads as empty, so the whole text is "0".
    EXPECT_EQ(ev("$$Check^OV5UR(,.out)_$g(out(1))"), "0");
}

TEST_F(Store, CubeDimensionAndMeasureMetadataRoundTrip)
{
    // On an empty store, ordering from "" answers "".
    EXPECT_EQ(ev("$$OrderFactsMD^OV5MD(,\"\")"), "");
    std::vector<std::string> dimIds;
    const std::string cube = makeCube("Sales", {{"Region", 0}, {"Date", 2}}, {"Amount", "Quantity"}, &dimIds);
    EXPECT_EQ(ev("$$OrderFactsMD^OV5MD(,\"\")"), cube);
    EXPECT_EQ(ev("$$OrderFactsMD^OV5MD(,\"" + cube + "\")"), "");
    EXPECT_EQ(ev("$$GetNameFactsMD^OV5MD(,\"" + cube + "\")"), "Sales");
    // The cube is found from an unquoted id and from "0"-prefixed text, so ids are resolved as
    // numbers.
    EXPECT_EQ(ev("$$GetNameFactsMD^OV5MD(," + cube + ")"), "Sales") << "bare id";
    EXPECT_EQ(ev("$$GetNameFactsMD^OV5MD(,\"0" + cube + "\")"), "Sales") << "leading zero";
    EXPECT_EQ(ev("$$ExistFactsMD^OV5MD(,\"" + cube + "\")"), "1");
    // The unary plus reads the answer numerically: a name that is known gives a non-zero id, an
    // unknown name gives 0.
    EXPECT_NE(ev("+$$ExistFNameMD^OV5MD(,\"Sales\")"), "0");
    EXPECT_EQ(ev("+$$ExistFNameMD^OV5MD(,\"Other\")"), "0");

    EXPECT_EQ(unlb(ev("$$GetDimsMD^OV5MD(,\"" + cube + "\")")), dimIds);
    EXPECT_EQ(ev("$$GetDimNameMD^OV5MD(,\"" + dimIds[1] + "\")"), "Date");
    // Element 2 of attribute 1 is the type code makeCube stored for Date, which is 2.
    EXPECT_EQ(ev("$lg($$GetDimAttrMD^OV5MD(,\"" + dimIds[1] + "\",1),2)"), "2");
    EXPECT_EQ(ev("$li($$GetDimAttrMD^OV5MD(,\"" + dimIds[1] + "\",\"1\"),1)"), "Date");
    EXPECT_EQ(ev("$li($$GetDimAttrMD^OV5MD(,\"" + dimIds[1] + "\",\"7\"),1)"), "") << "unknown attribute";
    EXPECT_EQ(ev("$$OrderDimsMD^OV5MD(,\"\")"), dimIds[0]);
    EXPECT_EQ(ev("$$OrderDimsMD^OV5MD(,\"" + dimIds[0] + "\")"), dimIds[1]);
    EXPECT_EQ(ev("$$OrderDimsMD^OV5MD(,\"" + dimIds[1] + "\")"), "");

    // the metadata program's own writes of the dimension list
    m->set("dims", lb({dimIds[1], dimIds[0]}));
    x("d SetDimsMD^OV5MD(,\"" + cube + "\",dims)");
    // The metadata program's own form of the node: a list of (dimension id, "1") pairs in the new
    // order.
    m->set("^R9(\"WH\",\"MD\",\"F\",\"" + cube + "\",\"meta dims\")", lb({lb({dimIds[1], "1"}), lb({dimIds[0], "1"})}));
    EXPECT_EQ(unlb(ev("$$GetDimsMD^OV5MD(,\"" + cube + "\")")), (std::vector<std::string>{dimIds[1], dimIds[0]}));

    auto measureNames = [&] {
        std::vector<std::string> names;
        for (const auto& e : unlb(ev("$$GetMeasuresMD^OV5MD(,\"" + cube + "\")")))
            names.push_back(unlb(e).at(0));
        return names;
    };
    EXPECT_EQ(measureNames(), (std::vector<std::string>{"Amount", "Quantity"}));
    // deleting the first measure as the metadata program does: kill, rewrite the rest
    x("k ^R9(\"WH\",\"MD\",\"F\",\"" + cube + "\",\"meas\")");
    x("s additive=$lb(\"FULL\",\"\",$LB(0,1,2,3,4))");
    x("k ^R9(\"WH\",\"MD\",\"meas\",\"1\",\"" + cube + "\")");
    x("d SetMeasureMD^OV5MD(,\"" + cube + "\",1,$lb(\"Quantity\",1,additive))");
    m->set("^R9(\"WH\",\"MD\",\"F\",\"" + cube + "\",\"meta meas\")", lb({"1"}));
    EXPECT_EQ(measureNames(), (std::vector<std::string>{"Quantity"}));
    // The surviving measure has three elements: its name, 1, and the additive list, whose first
    // element is "FULL".
    const auto first = unlb(unlb(ev("$$GetMeasuresMD^OV5MD(,\"" + cube + "\")")).at(0));
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(unlb(first.at(2)).at(0), "FULL");

    // KillFactsData answers 1 and then 0, as does KillFactsMD: a second deletion finds nothing.
    EXPECT_EQ(ev("$$KillFactsData^OV51(,\"" + cube + "\")"), "1") << "an empty cube can still be deleted";
    EXPECT_EQ(ev("$$KillFactsMD^OV5MD(,\"" + cube + "\")"), "1");
    EXPECT_EQ(ev("$$ExistFactsMD^OV5MD(,\"" + cube + "\")"), "0");
    EXPECT_EQ(ev("+$$ExistFNameMD^OV5MD(,\"Sales\")"), "0");
    EXPECT_EQ(ev("$$KillFactsMD^OV5MD(,\"" + cube + "\")"), "0");
    EXPECT_EQ(ev("$$KillFactsData^OV51(,\"" + cube + "\")"), "0");
    EXPECT_EQ(ev("$$OrderFactsMD^OV5MD(,\"\")"), "");
}

// A family of saved items (queries, rules, tables) sharing the label pattern
// Order/CreateNew/GetName/GetTable/SetTable/Kill plus the family suffix.
struct Family {
    const char* kind;     // routine suffix
    const char* routine;  // routine name
    const char* byName;   // id-by-name label
    std::vector<std::pair<std::string, std::string>> lists;  // setter, getter
    // When true, list labels take the id as their first argument. When false, an empty store-root
    // argument comes first.
    bool idFirst;         // list labels take the id first (no store root)
};

class Saved : public Store, public testing::WithParamInterface<Family> {};

TEST_P(Saved, ItemsRoundTrip)
{
    const Family& f = GetParam();
    // Labels are built as text: for SQ, "$$Order" + "SQ" + "^OV5SQ" becomes $$OrderSQ^OV5SQ(,"").
    const std::string r = std::string("^") + f.routine;
    const std::string k = f.kind;
    const std::string cube = makeCube("C", {{"D", 0}}, {"M"});
    EXPECT_EQ(ev("$$Order" + k + r + "(,\"\")"), "");
    const std::string a = ev("$$CreateNew" + k + r + "(,\"First item\")");
    const std::string b = ev("$$CreateNew" + k + r + "(,\"Second item\")");
    EXPECT_EQ(ev("$$Order" + k + r + "(,\"\")"), a);
    EXPECT_EQ(ev("$$Order" + k + r + "(,\"" + a + "\")"), b);
    EXPECT_EQ(ev("$$Order" + k + r + "(,\"" + b + "\")"), "");
    EXPECT_EQ(ev("$$GetName" + k + r + "(,\"" + b + "\")"), "Second item");
    // The unquoted id must find the same item as the quoted one.
    EXPECT_EQ(ev("$$GetName" + k + r + "(," + b + ")"), "Second item");
    EXPECT_EQ(ev("$$" + std::string(f.byName) + r + "(\"Second item\")"), b);
    EXPECT_EQ(ev("$$" + std::string(f.byName) + r + "(\"Third item\")"), "");
    EXPECT_EQ(ev("$$GetTable" + k + r + "(,\"" + a + "\")"), "");
    x("d SetTable" + k + r + "(,\"" + a + "\",\"" + cube + "\")");
    EXPECT_EQ(ev("$$GetTable" + k + r + "(,\"" + a + "\")"), cube);

    // every list comes back byte for byte, quoted or bare id
    int n = 0;
    for (const auto& [setter, getter] : f.lists) {
        SCOPED_TRACE(setter);
        // The value nests lists holding an empty element, a space and byte 1. The counter makes
        // each setter's value differ: the first stores "1","1","0", the second "1","2","0".
        const std::string value = lb({lb({"1", std::to_string(++n), "0"}), lb({"x y", "", "\x01"})});
        // idFirst families are called as ("a"), the others as (,"a").
        const std::string idArg = f.idFirst ? "\"" + a + "\"" : ",\"" + a + "\"";
        const std::string bareArg = f.idFirst ? a : "," + a;
        EXPECT_EQ(ev("$$" + getter + r + "(" + idArg + ")"), "");
        m->set("tmp", value);
        x("d " + setter + r + "(" + idArg + ",tmp)");
        EXPECT_EQ(ev("$$" + getter + r + "(" + idArg + ")"), value);
        EXPECT_EQ(ev("$$" + getter + r + "(" + bareArg + ")"), value);
        // Setting item a's list must leave item b's list empty.
        EXPECT_EQ(ev("$$" + getter + r + "(" + (f.idFirst ? std::string("\"") + b + "\"" : ",\"" + b + "\"") + ")"), "");
    }

    // Kill takes "WH" as its first argument, then the id.
    x("d Kill" + k + r + "(\"WH\",\"" + a + "\")");
    EXPECT_EQ(ev("$$GetName" + k + r + "(,\"" + a + "\")"), "");
    EXPECT_EQ(ev("$$" + std::string(f.byName) + r + "(\"First item\")"), "");
    EXPECT_EQ(ev("$$GetTable" + k + r + "(,\"" + a + "\")"), "");
    EXPECT_EQ(ev("$$Order" + k + r + "(,\"\")"), b);
    // the freed name can be used again
    EXPECT_NE(ev("$$CreateNew" + k + r + "(,\"First item\")"), a);
    // unknown ids
    EXPECT_EQ(ev("$$GetName" + k + r + "(,\"999\")"), "");
    EXPECT_EQ(ev("$$GetTable" + k + r + "(,\"999\")"), "");
    // Killing an unknown id must not raise an error.
    x("d Kill" + k + r + "(\"WH\",\"999\")");
}

INSTANTIATE_TEST_SUITE_P(
    Families, Saved,
    testing::Values(Family{"SQ", "OV5SQ", "GetQueryId",
                           {{"SetLeftDimsSQ", "GetLeftDimsSQ"}, {"SetTopDimsSQ", "GetTopDimsSQ"},
                            {"SetViewsSQ", "GetViewsSQ"}, {"SetRestrictionsSQ", "GetRestrictionsSQ"}},
                           false},
                    Family{"AR", "OV5AR", "GetRuleId",
                           {{"SetPremisesAR", "GetPremisesAR"}, {"SetConseqAR", "GetConseqAR"},
                            {"SetJoinsAR", "GetJoinsAR"}, {"SetPersAR", "GetPercAR"},
                            {"SetRestrictionsAR", "GetRestrictionsAR"}},
                           true},
                    Family{"TAB", "OV5TAB", "GetTableId",
                           {{"SetColsTAB", "GetColsTAB"}, {"SetRestrictionsTAB", "GetRestrictionsTAB"},
                            {"SetLimitsTAB", "GetLimitsTAB"}},
                           true}),
    [](const testing::TestParamInfo<Family>& info) { return std::string(info.param.kind); });

TEST_F(Store, ValuePickerPagesThroughTheIndex)
{
    std::vector<std::string> dimIds;
    const std::string cube = makeCube("P", {{"Name", 0}, {"N", 1}}, {"M"}, &dimIds);
    // "apple" is stored twice and the empty value once, so the index should show three distinct
    // non-empty values plus 9 and 10.
    for (const char* v : {"pear", "apple", "10", "9", "apple", ""})
        addFact("P", {"1"}, {v, "1"});
    m->set("init", "");
    m->set("idtable", cube);
    m->set("iddim", dimIds[0]);
    m->set("idattr", "1");
    m->takeChunks();
    // The picker's own M loop: $O over the index node of the cube, dimension and attribute,
    // sending each value through wo^%srv. It quits at the end or after 1501 values.
    x("s val=init,count=0 f  s val=$o(^R9(\"I\",idtable,iddim,idattr,val)) q:val=\"\"  d wo^%srv(val) s count=count+1 q:count>1500");
    // Canonical numbers come first in numeric order (9 before 10), then strings by bytes. Each
    // value appears once, and the empty value has no node.
    EXPECT_EQ(m->takeChunks(), (std::vector<std::string>{"9", "10", "apple", "pear"})) << "M collation, empty not indexed";
    EXPECT_EQ(ev("val"), "");
    // The node of a value holds the number of facts with it, here the two "apple" facts.
    EXPECT_EQ(ev("^R9(\"I\",idtable,iddim,idattr,\"apple\")"), "2") << "the node counts the facts";
}

// ===== Refused input

struct BadCase {
    const char* name;
    std::string command;  // executed; must fail
    const char* code;        // name of the error the text must hold
};

class Refused : public Store, public testing::WithParamInterface<BadCase> {};

TEST_P(Refused, WithAClearErrorAndNothingWritten)
{
    const BadCase& c = GetParam();
    makeCube("Cube", {{"A", 0}, {"B", 1}}, {"M1", "M2"});
    addFact("Cube", {"1", "2"}, {"a", "1"});
    m->execute("s q=$$CreateNewSQ^OV5SQ(,\"Q\")");
    // A snapshot of the fact counter, one index count and the cube id counter, read through $g so
    // undefined nodes give empty. Any write by the refused command changes it.
    const std::string before = ev("$g(^R9(\"F\",1))_\"/\"_$g(^R9(\"I\",1,1,1,\"a\"))_\"/\"_$g(^R9(\"WH\",\"ID\",\"F\"))");
    try {
        m->execute(c.command);
        // Reaching this line means the command did not raise an error.
        ADD_FAILURE() << "no error";
    } catch (const MFailure& e) {
        // the error's name is the refusal's code, as $ECODE and the server's error reply show it
        EXPECT_NE(std::string(e.what()).find("<" + std::string(c.code) + ">"), std::string::npos) << e.what();
        // UNDEFINED must not appear: the error has to come from the routines' own check, not from
        // a variable that was never set.
        EXPECT_EQ(std::string(e.what()).find("UNDEFINED"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ev("$g(^R9(\"F\",1))_\"/\"_$g(^R9(\"I\",1,1,1,\"a\"))_\"/\"_$g(^R9(\"WH\",\"ID\",\"F\"))"), before);
    // The refused command must not have stored a second fact.
    EXPECT_EQ(ev("$d(^R9(\"F\",1,2))"), "0");
}

// Each case breaks one rule: a bad name, a taken name, an unknown cube, wrong list counts, bytes
// 0, 5, 6 or 7 in values, a non-number measure, a list element claiming 9 bytes in a 4-byte list,
// measures beyond the cube's two, an empty layout.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Refused,
    testing::Values(
        BadCase{"CubeNameWithQuote", "s x=$$CreateFactsMD^OV5MD(,\"a\"\"b\")", "U-OVBADNAME"},
        BadCase{"CubeNameWithLineFeed", "s x=$$CreateFactsMD^OV5MD(,\"a\"_$c(10)_\"b\")", "U-OVBADNAME"},
        BadCase{"CubeNameTaken", "s x=$$CreateFactsMD^OV5MD(,\"Cube\")", "U-OVNAMETAKEN"},
        BadCase{"EmptyQueryName", "s x=$$CreateNewSQ^OV5SQ(,\"\")", "U-OVBADNAME"},
        BadCase{"RulesNameWithNul", "s x=$$CreateNewAR^OV5AR(,\"r\"_$c(0))", "U-OVBADNAME"},
        BadCase{"TableNameWithQuote", "s x=$$CreateNewTAB^OV5TAB(,\"\"\"\")", "U-OVBADNAME"},
        BadCase{"DimensionNameWithControl", "s x=$$CreateNewDimMD^OV5MD(,$c(7))", "U-OVBADNAME"},
        BadCase{"UnknownCube", "d AddFactData^OV51(\"Nope\",$lb(1,2),$lb(\"a\",1))", "U-OVNOCUBE"},
        BadCase{"TooFewDimensions", "d AddFactData^OV51(\"Cube\",$lb(1,2),$lb(\"a\"))", "U-OVDIMCOUNT"},
        BadCase{"TooManyMeasures", "d AddFactData^OV51(\"Cube\",$lb(1,2,3),$lb(\"a\",1))", "U-OVMEASCOUNT"},
        BadCase{"ValueWithByte5", "d AddFactData^OV51(\"Cube\",$lb(1,2),$lb(\"a\"_$c(5),1))", "U-OVBADVALUE"},
        BadCase{"ValueWithByte6", "d AddFactData^OV51(\"Cube\",$lb(1,2),$lb(\"b\",$c(6)))", "U-OVBADVALUE"},
        BadCase{"ValueWithByte7", "d AddFactData^OV51(\"Cube\",$lb(1,2),$lb($c(7),1))", "U-OVBADVALUE"},
        BadCase{"ValueWithNul", "d AddFactData^OV51(\"Cube\",$lb(1,2),$lb(\"x\"_$c(0),1))", "U-OVBADVALUE"},
        BadCase{"MeasureNotANumber", "d AddFactData^OV51(\"Cube\",$lb(\"12abc\",2),$lb(\"a\",1))", "U-OVNOTNUM"},
        BadCase{"MalformedList", "d AddFactData^OV51(\"Cube\",$lb(1,2),$c(9,1)_\"ab\")", "LIST"},
        BadCase{"ListForUnknownQuery", "s x=\"\" d SetLeftDimsSQ^OV5SQ(,999,x)", "U-OVNOITEM"},
        BadCase{"CrosstabMeasureBeyondTheList", "s x=$$GetData^OV51(,1,\"\",$lb($lb($lb(1,1,0)),\"\"),$lb($lb(3,1)))", "U-OVNOMEASURE"},
        BadCase{"TableMeasureBeyondTheList", "d GetData^OV5TAB(1,\"\",$lb($lb(1,1),$lb(5)),$lb(0,0))", "U-OVNOMEASURE"},
        BadCase{"CrosstabWithoutDimensions", "s x=$$GetData^OV51(,1,\"\",$lb(\"\",\"\"),$lb($lb(1,1)))", "U-OVBADLIST"},
        BadCase{"CrosstabOfUnknownCube", "s x=$$GetData^OV51(,42,\"\",$lb($lb($lb(1,1,0)),\"\"),$lb($lb(1,1)))", "U-OVNOCUBE"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });


// ===== Crosstab against a brute-force computation

// M's numeric interpretation of a text: signs, digits, point, digits, exponent; stops at the
// first other character.
long double mnum(const std::string& s)
{
    // M's numeric reading of a text. Leading signs toggle the sign, so "--1.5E2x" gives 150. "1E"
    // stays 1, because an exponent needs a character after the E and at least one digit. "abc"
    // gives 0.
    std::size_t p = 0;
    bool negative = false;
    while (p < s.size() && (s[p] == '+' || s[p] == '-'))
        negative ^= s[p++] == '-';
    long double v = 0;
    bool digits = false;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p])))
        v = v * 10 + (s[p++] - '0'), digits = true;
    if (p < s.size() && s[p] == '.') {
        ++p;
        long double scale = 0.1L;
        while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p])))
            v += (s[p++] - '0') * scale, scale /= 10, digits = true;
    }
    // An exponent counts only after at least one mantissa digit. Only an uppercase E is read.
    if (digits && p + 1 < s.size() && s[p] == 'E') {
        std::size_t q = p + 1;
        bool eneg = false;
        if (s[q] == '+' || s[q] == '-')
            eneg = s[q++] == '-';
        int e = 0;
        bool edigits = false;
        while (q < s.size() && std::isdigit(static_cast<unsigned char>(s[q])))
            e = e * 10 + (s[q++] - '0'), edigits = true;
        if (edigits)
            v *= std::pow(10.0L, eneg ? -e : e);
    }
    return negative ? -v : v;
}

// A canonical M number: what M collation puts first, in numeric order.
bool canonical(const std::string& s)
{
    // "10", "2.5", ".5" and "-.5" are canonical. "010", "1.50", "1.", "-0", "" and "-" are not.
    if (s == "0")
        return true;
    std::size_t p = s.size() && s[0] == '-' ? 1 : 0;
    const std::string t = s.substr(p);
    if (t.empty())
        return false;
    const std::size_t dot = t.find('.');
    const std::string ip = t.substr(0, dot), fp = dot == std::string::npos ? "" : t.substr(dot + 1);
    auto allDigits = [](const std::string& x) { return std::all_of(x.begin(), x.end(), [](char c) { return c >= '0' && c <= '9'; }); };
    if (!allDigits(ip) || !allDigits(fp))
        return false;
    if (!ip.empty() && ip[0] == '0')
        return false;
    if (dot != std::string::npos && (fp.empty() || fp.back() == '0'))
        return false;
    return !(ip.empty() && fp.empty());
}

// a ]] b: a collates after b ("" first, then canonical numbers, then strings by bytes).
bool sortsAfter(const std::string& a, const std::string& b)
{
    // Empty text sorts before everything. A canonical number sorts before any other text, so "b"
    // comes after "10". Two numbers compare by value, so "10" comes after "9". Other texts compare
    // by bytes, so "apple" comes after "Banana".
    if (a == b || a.empty())
        return false;
    if (b.empty())
        return true;
    const bool ca = canonical(a), cb = canonical(b);
    if (ca && cb)
        return mnum(a) > mnum(b);
    if (ca != cb)
        return cb;
    return a > b;
}

struct Cond {
    // kind picks one of ten comparisons, 0 to 9. first and second are the operands; second is used
    // only by the range kinds 5 to 8.
    int dim, kind;  // dim: index into the cube's dimensions
    std::string first, second;
};

// Types 1 to 8 compare as numbers. An empty value passes only kind 9 there, and "66840,3600"
// equals "66840,0" under kind 0, since both read as 66840. Other types compare by M collation,
// where the empty value is an ordinary operand. An unknown kind matches nothing.
bool passes(const Cond& c, const std::string& v, int type)
{
    const int k = c.kind;
    if (type >= 1 && type <= 8) {
        if (v.empty())
            return k == 9;
        const long double x = mnum(v), a = mnum(c.first), b = mnum(c.second);
        switch (k) {
        case 0: return a == x;
        case 1: return a < x;
        case 2: return a <= x;
        case 3: return x < a;
        case 4: return x <= a;
        case 5: return a < x && x < b;
        case 6: return a <= x && x < b;
        case 7: return a < x && x <= b;
        case 8: return a <= x && x <= b;
        case 9: return a != x;
        }
        return false;
    }
    const std::string &a = c.first, &b = c.second;
    switch (k) {
    case 0: return a == v;
    case 1: return sortsAfter(v, a);
    case 2: return !sortsAfter(a, v);
    case 3: return sortsAfter(a, v);
    case 4: return !sortsAfter(v, a);
    case 5: return sortsAfter(v, a) && sortsAfter(b, v);
    case 6: return !sortsAfter(a, v) && sortsAfter(b, v);
    case 7: return sortsAfter(v, a) && !sortsAfter(v, b);
    case 8: return !sortsAfter(a, v) && !sortsAfter(v, b);
    case 9: return a != v;
    }
    return false;
}

// In sums, the operation is 0 count, 1 sum, 2 average, 3 minimum and 4 maximum, as
// expectedCrosstab formats them.
struct Query {
    std::vector<std::pair<int, bool>> left, top;  // (dimension index, subtotals flag)
    std::vector<std::pair<int, int>> sums;        // (measure position 1-based, operation)
    std::vector<Cond> conds;
};

struct Fact {
    std::vector<std::string> d, m;
};

struct Agg {
    long long count = 0;
    long double sum = 0, min = 0, max = 0;
};

// The keys of one side a fact counts in: its values, each flagged subtotal level, the total.
std::vector<std::string> sideKeys(const std::vector<std::pair<int, bool>>& side, const Fact& f)
{
    const std::size_t n = side.size();
    if (n == 0)
        return {""};
    std::vector<std::string> pieces;
    for (const auto& [dim, flag] : side)
        pieces.push_back("\x10" + f.d[dim]);
    auto join = [](const std::vector<std::string>& p) {
        std::string k;
        for (std::size_t i = 0; i < p.size(); ++i)
            k += (i ? S5 : "") + p[i];
        return k;
    };
    std::vector<std::string> keys{join(pieces)};
    for (std::size_t i = 1; i < n; ++i) {
        if (!side[i].second)
            continue;
        std::vector<std::string> p(pieces.begin(), pieces.begin() + i);
        p.push_back("\x12");
        while (p.size() < n)
            p.push_back("\x14");
        keys.push_back(join(p));
    }
    if (side[0].second) {
        std::vector<std::string> p{"\x15"};
        while (p.size() < n)
            p.push_back("\x14");
        keys.push_back(join(p));
    }
    return keys;
}

std::map<std::string, std::vector<std::string>> expectedCrosstab(const std::vector<Fact>& facts, const std::vector<int>& types,
                                                                 const Query& q, std::size_t nMeasures)
{
    // Cell key to one accumulator per measure.
    std::map<std::string, std::vector<Agg>> cells;
    for (const Fact& f : facts) {
        bool ok = true;
        for (const Cond& c : q.conds)
            ok = ok && passes(c, f.d[c.dim], types[c.dim]);
        if (!ok)
            continue;
        for (const auto& lk : sideKeys(q.left, f))
            for (const auto& tk : sideKeys(q.top, f)) {
                // With one side empty, the key comes from the other side alone, without a
                // separator.
                const std::string key = q.left.empty() ? tk : q.top.empty() ? lk : lk + S5 + tk;
                auto& aggs = cells[key];
                aggs.resize(nMeasures);
                for (std::size_t j = 0; j < nMeasures; ++j) {
                    // An empty measure is left out of its accumulator, but the cell still exists,
                    // because aggs was resized above.
                    if (f.m[j].empty())
                        continue;
                    const long double v = mnum(f.m[j]);
                    Agg& a = aggs[j];
                    a.min = a.count ? std::min(a.min, v) : v;
                    a.max = a.count ? std::max(a.max, v) : v;
                    a.sum += v;
                    ++a.count;
                }
            }
    }
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [key, aggs] : cells) {
        std::vector<std::string> vals;
        for (const auto& [pos, op] : q.sums) {
            const Agg& a = aggs[pos - 1];
            // buf starts empty, so any operation other than count gives the empty text over a zero
            // count.
            char buf[64] = "";
            if (op == 0)
                std::snprintf(buf, sizeof buf, "%lld", a.count);
            else if (a.count)
                std::snprintf(buf, sizeof buf, "%.12Lg", op == 1 ? a.sum : op == 2 ? a.sum / a.count : op == 3 ? a.min : a.max);
            vals.emplace_back(buf);
        }
        out[key] = vals;
    }
    return out;
}

// Always answers at least one piece: "" gives {""}, and "a" 5 5 "b" gives "a", "", "b".
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out{""};
    for (char c : s) {
        if (c == sep)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

class Crosstab : public Store {
protected:
    void SetUp() override
    {
        Store::SetUp();
        // Every Crosstab test starts from the same random cube of 300 facts.
        load(300);
    }

    // A random cube of 'nFacts' facts over the values of 'pools': a String, a Number, a Date
    // and a WeekDay dimension, two measures.
    void load(int nFacts)
    {
        types = {0, 1, 2, 3};
        cube = makeCube("R", {{"S", 0}, {"N", 1}, {"D", 2}, {"W", 3}}, {"M1", "M2"}, &dimIds);
        // A fixed seed makes the facts the same on every run. Measure 1 may be empty, measure 2
        // never is.
        std::mt19937 rng(1234);
        auto pick = [&](const std::vector<std::string>& pool) { return pool[rng() % pool.size()]; };
        // 100 facts a request, their lists in locals as the clients encode them
        for (int i = 0; i < nFacts; ++i) {
            Fact f{{pick(pools[0]), pick(pools[1]), pick(pools[2]), pick(pools[3])},
                   {pick({"1", "2.5", "-4", "10", "", ".25", "7"}), pick({"3", "7", "0", "100", "-1.5"})}};
            // The slots mv(1..100) and dv(1..100) are reused and sent by one command every 100
            // facts and at the last fact. With 250 facts, the flushes carry 100, 100 and 50.
            m->set("mv(" + std::to_string(i % 100 + 1) + ")", lb(f.m));
            m->set("dv(" + std::to_string(i % 100 + 1) + ")", lb(f.d));
            if (i % 100 == 99 || i == nFacts - 1)
                x("f i=1:1:" + std::to_string(i % 100 + 1) + " d AddFactData^OV51(\"R\",mv(i),dv(i))");
            facts.push_back(f);
        }
    }

    // Runs the query through $$GetData^OV51 and compares every cell with the brute force.
    void check(const Query& q)
    {
        auto side = [&](const std::vector<std::pair<int, bool>>& s) {
            std::vector<std::string> items;
            for (const auto& [dim, flag] : s)
                items.push_back(lb({dimIds[dim], "1", flag ? "1" : "0"}));
            return lb(items);
        };
        std::vector<std::string> sums, conds;
        for (const auto& [pos, op] : q.sums)
            sums.push_back(lb({std::to_string(pos), std::to_string(op)}));
        for (const Cond& c : q.conds)
            conds.push_back(lb({dimIds[c.dim], "1", std::to_string(c.kind), c.first, c.second}));
        m->set("idtable", cube);
        m->set("leftdims", side(q.left));
        m->set("rightdims", side(q.top));
        x("s dims=$lb(leftdims,rightdims)");
        m->set("sums", lb(sums));
        m->set("restrictions", lb(conds));
        m->takeChunks();
        // GetData answers empty. The crosstab itself arrives as the wo chunks captured from here
        // on.
        EXPECT_EQ(ev("$$GetData^OV51(,idtable,restrictions,dims,sums)"), "");

        const std::size_t nKey = q.left.size() + q.top.size();
        std::map<std::string, std::vector<std::string>> got;
        std::string lastKey;
        long lastPosition = 0;
        for (const std::string& chunk : m->takeChunks()) {
            ASSERT_FALSE(chunk.empty());
            ASSERT_EQ(chunk.find('\0'), std::string::npos);
            // A chunk opening with byte 23 is a progress record: position, fact count and a third
            // field. Positions must rise and the count must equal the facts loaded.
            if (chunk[0] == '\x17') {
                const auto parts = split(chunk.substr(1), '\x05');
                ASSERT_EQ(parts.size(), 3u) << "23 position 5 maximum 5";
                EXPECT_EQ(parts[1], std::to_string(facts.size()));
                EXPECT_GT(std::stol(parts[0]), lastPosition);
                lastPosition = std::stol(parts[0]);
                continue;
            }
            // A data row opens with the first key piece, byte 16 or 21. The first nKey fields form
            // the key and the rest are the values.
            ASSERT_TRUE(chunk[0] == '\x10' || chunk[0] == '\x15') << "a data row opens with 16 or 21";
            const auto pieces = split(chunk, '\x05');
            ASSERT_GT(pieces.size(), nKey);
            std::string key;
            for (std::size_t i = 0; i < nKey; ++i)
                key += (i ? S5 : "") + pieces[i];
            std::vector<std::string> vals(pieces.begin() + nKey, pieces.end());
            // Only with more than one operation does each value open with byte 22. A single value
            // comes bare.
            if (q.sums.size() > 1) {
                ASSERT_EQ(vals.size(), q.sums.size());
                for (auto& v : vals) {
                    ASSERT_EQ(v.substr(0, 1), "\x16") << "each measure value opens with 22";
                    v = v.substr(1);
                }
            } else
                ASSERT_EQ(vals.size(), 1u);
            EXPECT_TRUE(got.emplace(key, vals).second) << "a cell is sent once";
            // Keys must rise in byte order, which is also the order of the std::map in
            // expectedCrosstab.
            EXPECT_LT(lastKey, key) << "cells go out in the byte order of their keys";
            lastKey = key;
        }
        EXPECT_EQ(lastPosition > 0, true) << "progress records are sent";

        const auto want = expectedCrosstab(facts, types, q, 2);
        auto show = [](const std::string& k) {
            std::string t;
            for (unsigned char c : k)
                t += c < 32 ? "<" + std::to_string(c) + ">" : std::string(1, char(c));
            return t;
        };
        for (const auto& [key, vals] : got)
            if (!want.count(key))
                ADD_FAILURE() << "unexpected cell " << show(key);
        ASSERT_EQ(got.size(), want.size());
        for (const auto& [key, vals] : want) {
            auto it = got.find(key);
            ASSERT_NE(it, got.end()) << "missing cell " << show(key);
            for (std::size_t j = 0; j < vals.size(); ++j) {
                const std::string& g = it->second[j];
                // Counts and empty values must match exactly. Other numbers must agree within a
                // relative 1e-9.
                if (vals[j].empty() || q.sums[j].second == 0)
                    EXPECT_EQ(g, vals[j]) << "measure " << j;
                else {
                    ASSERT_FALSE(g.empty());
                    const long double w = mnum(vals[j]);
                    EXPECT_NEAR(static_cast<double>(mnum(g)), static_cast<double>(w), 1e-9 * std::max(1.0L, std::fabs(w)));
                }
            }
        }
    }

    // Per dimension: texts that look like numbers, the empty value, a date with a time part, and
    // weekdays 1 to 7.
    std::vector<std::vector<std::string>> pools = {
        {"apple", "Banana", "cherry", "10", "9", "b", ""},
        {"1", "2", "10", "-3", "2.5", ".5", ""},
        {"66840", "66841", "66900", "66840,3600", ""},
        {"1", "2", "3", "7"}};
    // "1E1" reads as 10 but is not canonical, so numeric and collating comparisons disagree on it.
    std::vector<std::vector<std::string>> condValues = {
        {"apple", "b", "Banana", "10", "9", "c", ""},
        {"0", "1", "2", "2.5", "10", "1E1"},
        {"66840,0", "66841,0", "66900", "66840"},
        {"1", "3", "7"}};
    std::vector<int> types;
    std::vector<std::string> dimIds;
    std::string cube;
    std::vector<Fact> facts;
};

TEST_F(Crosstab, EveryConditionKindOnEveryType)
{
    std::mt19937 rng(99);
    // 4 dimensions times 10 kinds gives 40 queries: rows by S, columns by W, the count of M1 and
    // the sum of M2.
    for (int dim = 0; dim < 4; ++dim)
        for (int kind = 0; kind <= 9; ++kind) {
            SCOPED_TRACE("dimension " + std::to_string(dim) + " kind " + std::to_string(kind));
            const auto& pool = condValues[dim];
            Query q{{{0, false}}, {{3, false}}, {{1, 0}, {2, 1}}, {{dim, kind, pool[rng() % pool.size()], pool[rng() % pool.size()]}}};
            SCOPED_TRACE("first \"" + q.conds[0].first + "\" second \"" + q.conds[0].second + "\"");
            check(q);
            // Stops at the first fatal failure so that one broken case is reported once.
            if (HasFatalFailure())
                return;
        }
}

TEST_F(Crosstab, ConditionValuesAreDataWhateverTheyHold)
{
    // values that would end a string literal or an expression if they were written into code
    const std::vector<std::string> hostile = {"b\")", "\")_$$Fail^OV51(\"U-OVX\")_(\"", "1) s ^R9(\"X\")=1 ;", "\"\"", ")"};
    for (int dim : {0, 1})
        for (int kind = 0; kind <= 9; ++kind)
            for (const std::string& value : hostile) {
                SCOPED_TRACE("dimension " + std::to_string(dim) + " kind " + std::to_string(kind) + " value " + value);
                check({{{0, false}}, {{3, false}}, {{1, 1}}, {{dim, kind, value, "c" + value}}});
                if (HasFatalFailure())
                    return;
            }
    // ^R9("X") stays undefined, so no condition value ran as code.
    EXPECT_EQ(ev("$d(^R9(\"X\"))"), "0");
}

TEST_F(Crosstab, ConditionOnAnAttributeTheFactsDoNotHoldComparesTheEmptyValue)
{
    // attribute 2 is not stored in the facts: kind 9 ("other than x") keeps every fact, kind 0 none
    auto cells = [&](const std::string& kind) {
        m->set("idtable", cube);
        // The condition reads attribute 2 of the first dimension. The value x") would close a
        // literal if it were written into code.
        m->set("restrictions", lb({lb({dimIds[0], "2", kind, "x\")", ""})}));
        x("s dims=$lb($lb($lb(" + dimIds[0] + ",1,0)),\"\"),sums=$lb($lb(1,0))");
        m->takeChunks();
        EXPECT_EQ(ev("$$GetData^OV51(,idtable,restrictions,dims,sums)"), "");
        int n = 0;
        for (const std::string& chunk : m->takeChunks())
            n += !chunk.empty() && chunk[0] != '\x17';
        return n;
    };
    EXPECT_EQ(cells("0"), 0);
    EXPECT_GT(cells("9"), 0);
    // Kind 12 lies beyond 0 to 9.
    EXPECT_EQ(cells("12"), 0) << "an unknown kind matches nothing";
}

TEST_F(Crosstab, RandomLayoutsSubtotalsTotalsAndOperations)
{
    std::mt19937 rng(7);
    for (int iter = 0; iter < 40; ++iter) {
        SCOPED_TRACE("query " + std::to_string(iter));
        Query q;
        std::vector<int> order = {0, 1, 2, 3};
        std::shuffle(order.begin(), order.end(), rng);
        // When the left side is empty the top gets 1 or 2 dimensions, so every query has at least
        // one. The shuffled order keeps the dimensions distinct.
        const int nl = rng() % 3, nt = nl == 0 ? 1 + rng() % 2 : rng() % 3;
        for (int i = 0; i < nl; ++i)
            q.left.push_back({order[i], rng() % 2 == 0});
        for (int i = 0; i < nt; ++i)
            q.top.push_back({order[nl + i], rng() % 2 == 0});
        const int ns = 1 + rng() % 3;
        for (int i = 0; i < ns; ++i)
            q.sums.push_back({1 + static_cast<int>(rng() % 2), static_cast<int>(rng() % 5)});
        const int nc = rng() % 3;
        for (int i = 0; i < nc; ++i) {
            const int dim = rng() % 4;
            const auto& pool = condValues[dim];
            q.conds.push_back({dim, static_cast<int>(rng() % 10), pool[rng() % pool.size()], pool[rng() % pool.size()]});
        }
        check(q);
        if (HasFatalFailure())
            return;
    }
}

// The same cube with hundreds of values in its String, Number and Date dimensions: answers of
// thousands of cells, whose subtotals and totals gather hundreds of cells each.
class WideCrosstab : public Crosstab {
protected:
    void SetUp() override
    {
        // Store::SetUp, not Crosstab::SetUp: otherwise load would run twice and create a second
        // cube named R, which CreateFactsMD refuses.
        Store::SetUp();
        std::mt19937 rng(77);
        std::set<std::string> texts{""};
        while (texts.size() < 300) {
            const int i = int(rng() % 1000);
            // 300 distinct texts including "". i = 7 gives "k7", i = 8 gives "d0", i = 9 gives
            // "9".
            texts.insert(i % 3 == 0 ? std::to_string(i) : i % 3 == 1 ? "k" + std::to_string(i) : std::string(1 + i % 4, char('a' + i % 5)) + std::to_string(i / 40));
        }
        pools[0].assign(texts.begin(), texts.end());
        pools[1].clear();
        // 250 numbers from -120 to 129. Multiples of 4 become a quarter, so 8 gives "2.25" and -8
        // gives "-2.25".
        for (int v = -120; v < 130; ++v)
            pools[1].push_back(v % 4 ? std::to_string(v) : std::to_string(v / 4) + ".25");
        pools[2].clear();
        for (int v = 0; v < 80; ++v)
            pools[2].push_back(std::to_string(66800 + v * 5));
        // 2500 facts, sent in 25 commands of 100.
        load(2500);
    }
};

TEST_F(WideCrosstab, HundredsOfValuesPerDimensionWithSubtotalsAndTotals)
{
    std::mt19937 rng(11);
    for (int iter = 0; iter < 10; ++iter) {
        SCOPED_TRACE("query " + std::to_string(iter));
        // String and Number on the sides, in either order, and one more dimension at times
        Query q;
        std::vector<int> order = {0, 1, 2, 3};
        // String and Number take the first two places in either order. The side sizes keep both
        // sides non-empty: with 3 dimensions, the left gets 1 or 2.
        if (rng() % 2)
            std::swap(order[0], order[1]);
        std::shuffle(order.begin() + 2, order.end(), rng);
        const int n = 2 + int(rng() % 2), nl = 1 + int(rng() % (n - 1));
        for (int i = 0; i < n; ++i)
            (i < nl ? q.left : q.top).push_back({order[size_t(i)], rng() % 3 != 0});
        for (int i = 0; i < 3; ++i)
            q.sums.push_back({1 + static_cast<int>(rng() % 2), static_cast<int>(rng() % 5)});
        // Queries 3 and 7 add a condition N between -50 and 60, both included (kind 8).
        if (iter % 4 == 3)
            q.conds.push_back({1, 8, "-50", "60"});
        check(q);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(Crosstab, GrandTotalsOfBothSidesAndSubtotalMarkers)
{
    // rows S (total) > N (subtotal), columns W (total): the layout the grid colours
    Query q{{{0, true}, {1, true}}, {{3, true}}, {{1, 1}}, {}};
    check(q);
    m->set("leftdims", lb({lb({dimIds[0], "1", "1"}), lb({dimIds[1], "1", "1"})}));
    m->set("rightdims", lb({lb({dimIds[3], "1", "1"})}));
    x("s dims=$lb(leftdims,rightdims)");
    m->set("sums", lb({lb({"1", "0"})}));
    m->set("restrictions", "");
    m->takeChunks();
    ev("$$GetData^OV51(,idtable,restrictions,dims,sums)");
    bool corner = false;
    // The corner cell's key is the total of S (21), the filler for N (20) and the total of W (21).
    // Its count is the facts whose M1 is not empty.
    for (const auto& chunk : m->takeChunks())
        if (chunk.rfind("\x15\x05\x14\x05\x15\x05", 0) == 0)
            corner = chunk == "\x15\x05\x14\x05\x15\x05" + std::to_string(std::count_if(facts.begin(), facts.end(), [](const Fact& f) { return !f.m[0].empty(); }));
    EXPECT_TRUE(corner) << "the grand total cell counts every fact with a value";
}

TEST_F(Crosstab, DimensionOutsideTheCubeReadsEmpty)
{
    const std::string other = ev("$$CreateNewDimMD^OV5MD(,\"Other\")");
    m->set("idtable", cube);
    m->set("leftdims", lb({lb({other, "1", "0"})}));
    m->set("rightdims", "");
    x("s dims=$lb(leftdims,rightdims)");
    m->set("sums", lb({lb({"2", "0"})}));
    m->set("restrictions", "");
    m->takeChunks();
    ev("$$GetData^OV51(,idtable,restrictions,dims,sums)");
    std::vector<std::string> rows;
    for (const auto& c : m->takeChunks())
        if (c[0] != '\x17')
            rows.push_back(c);
    // The dimension reads empty on every fact, so all 300 facts fall in one row, and M2 is never
    // empty.
    EXPECT_EQ(rows, (std::vector<std::string>{"\x10\x05" "300"}));
}

// ===== Rules against a hand count

TEST_F(Store, RulesMatchAHandCount)
{
    std::vector<std::string> d;
    const std::string cube = makeCube("B", {{"Receipt", 1}, {"Product", 0}, {"Group", 0}}, {"Price"}, &d);
    // receipts: 1 {A,B}  2 {A,B,C}  3 {A,C}  4 {B}; receipt 5 {A,C} is filtered out
    const std::vector<std::pair<std::string, std::string>> items = {
        {"1", "A"}, {"1", "B"}, {"2", "A"}, {"2", "B"}, {"2", "C"}, {"2", "A"}, {"3", "A"}, {"3", "C"}, {"4", "B"}, {"5", "A"}, {"5", "C"}};
    for (const auto& [receipt, product] : items)
        addFact("B", {"1"}, {receipt, product, receipt == "5" ? "staff" : "retail"});
    auto run = [&](const std::vector<std::string>& perc) {
        m->set("idtable", cube);
        m->set("premise", lb({lb({d[1], "1"})}));
        m->set("conseq", lb({lb({d[1], "1"})}));
        m->set("joins", lb({lb({d[0], "1"})}));
        m->set("perc", lb(perc));
        m->set("restrictions", lb({lb({d[2], "1", "9", "staff", ""})}));
        m->takeChunks();
        x("d GetData^OV5AR(idtable,premise,conseq,restrictions,joins,perc)");
        return m->takeChunks();
    };
    // A premise line is 6, 5, the name, 6 and the support in percent. A rule line separates count,
    // consequent, support and confidence with byte 7. A→B: AB in 2 of 4 receipts is 50 %, and 2 of
    // A's 3 is 66.67 %. C→A: 2 of C's 2 is 100 %.
    const std::string P = "\x06\x05", C = "\x07";
    // 4 transactions: A in 3, B in 3, C in 2; AB 2, AC 2, BC 1
    EXPECT_EQ(run({"0", "100", "50", "100"}),
              (std::vector<std::string>{P + "A\x06" "75", C + "2" + C + "\x05" "B" + C + "50" + C + "66.67",
                                        C + "2" + C + "\x05" "C" + C + "50" + C + "66.67",
                                        P + "B\x06" "75", C + "2" + C + "\x05" "A" + C + "50" + C + "66.67",
                                        P + "C\x06" "50", C + "2" + C + "\x05" "A" + C + "50" + C + "100",
                                        C + "1" + C + "\x05" "B" + C + "25" + C + "50"}));
    // support bounds: premise sets below the minimum and rules outside the range disappear
    EXPECT_EQ(run({"60", "100", "0", "100"}), (std::vector<std::string>{P + "A\x06" "75", P + "B\x06" "75"}));
    // With " 30 " and 40 as the first pair, all three premises stay, but no rule is left: those at
    // 50 % lie above 40 and B→C at 25 % below 30. The padded " 30 " is read as 30.
    EXPECT_EQ(run({" 30 ", "40", "0", "100"}),
              (std::vector<std::string>{P + "A\x06" "75", P + "B\x06" "75", P + "C\x06" "50"}));
}

// ===== Table stream

TEST_F(Store, TableRowsLimitAndConditions)
{
    std::vector<std::string> d;
    const std::string cube = makeCube("T", {{"Name", 0}, {"N", 1}}, {"M1", "M2"}, &d);
    // M2 is empty for odd i, and N holds i.
    for (int i = 1; i <= 10; ++i)
        addFact("T", {std::to_string(i * 10), i % 2 ? "" : "1.5"}, {"n" + std::to_string(i), std::to_string(i)});
    int progress = 0;
    auto run = [&](const std::vector<std::string>& limit, const std::string& restrictions) {
        progress = 0;
        m->set("idtable", cube);
        m->set("restrictions", restrictions);
        // The columns are measure 2, Name, measure 1 and N, hence the row "", n1, 10, 1.
        m->set("selection", lb({lb({"2"}), lb({d[0], "1"}), lb({"1"}), lb({d[1], "1"})}));
        m->set("limit", lb(limit));
        m->takeChunks();
        x("d GetData^OV5TAB(idtable,restrictions,selection,limit)");
        std::vector<std::vector<std::string>> rows;
        for (const auto& chunk : m->takeChunks()) {
            // Each chunk is a list: "D" with the row as a list, or "P" with the position and the
            // fact count.
            const auto v = unlb(chunk);
            if (v.at(0) == "D")
                rows.push_back(unlb(v.at(1)));
            else if (v.at(0) == "P") {
                ++progress;
                EXPECT_EQ(v.at(2), "10");
            } else
                ADD_FAILURE() << "unknown value";
        }
        return rows;
    };
    // Flag 0 ignores the row limit of 3, flag 1 applies it, and a limit of 0 under flag 1 sends no
    // rows.
    const auto all = run({"0", "3"}, "");
    ASSERT_EQ(all.size(), 10u) << "flag 0: no limit";
    EXPECT_EQ(progress, 10) << "a progress value per 1 % of the facts, at least one per fact";
    EXPECT_EQ(all[0], (std::vector<std::string>{"", "n1", "10", "1"}));
    EXPECT_EQ(all[3], (std::vector<std::string>{"1.5", "n4", "40", "4"}));
    EXPECT_EQ(run({"1", "3"}, "").size(), 3u);
    // N >= 4 and N < 9, numerically (9 before 10)
    const auto some = run({"1", "100"}, lb({lb({d[1], "1", "6", "4", "9"})}));
    ASSERT_EQ(some.size(), 5u);
    EXPECT_EQ(some.front()[3], "4");
    EXPECT_EQ(some.back()[3], "8");
    EXPECT_TRUE(run({"1", "0"}, "").empty());
}

TEST_F(Store, ProgressEndsAtTheFactCount)
{
    // records go out every (count \ 100) facts; 2,037 facts used to end at 2,020
    for (const int count : {1, 150, 2037}) {
        SCOPED_TRACE(std::to_string(count) + " facts");
        x("d Sales^OVDEMO(" + std::to_string(count) + ")");
        // The cube id is looked up again after each load.
        m->set("idtable", ev("$$CubeByName^OV51(\"Sales\")"));
        x("s r=$$GetDimsMD^OV5MD(,idtable),restrictions=\"\"");
        auto check = [&](const std::vector<std::pair<long, long>>& records) {
            ASSERT_FALSE(records.empty());
            for (std::size_t i = 0; i < records.size(); ++i) {
                EXPECT_EQ(records[i].second, count);
                if (i) {
                    EXPECT_GT(records[i].first, records[i - 1].first);
                }
            }
            EXPECT_EQ(records.back().first, count) << "the last record is the fact count";
        };
        for (const char* limit : {"$lb(0,0)", "$lb(1,5)"}) {
            SCOPED_TRACE(std::string("table, limit ") + limit);
            // The selection is the cube's first dimension, taken from r.
            x(std::string("s selection=$lb($lb($li(r,1),1)),limit=") + limit);
            m->takeChunks();
            x("d GetData^OV5TAB(idtable,restrictions,selection,limit)");
            std::vector<std::pair<long, long>> records;
            for (const auto& chunk : m->takeChunks())
                if (const auto v = unlb(chunk); v.at(0) == "P")
                    records.emplace_back(std::stol(v.at(1)), std::stol(v.at(2)));
            check(records);
        }
        SCOPED_TRACE("crosstab");
        x("s dims=$lb($lb($lb($li(r,1),1,0)),\"\"),sums=$lb($lb(1,1))");
        m->takeChunks();
        ev("$$GetData^OV51(,idtable,restrictions,dims,sums)");
        std::vector<std::pair<long, long>> records;
        for (const auto& chunk : m->takeChunks())
            if (chunk[0] == '\x17') {
                const auto parts = split(chunk.substr(1), '\x05');
                records.emplace_back(std::stol(parts.at(0)), std::stol(parts.at(1)));
            }
        check(records);
    }
}

// ===== Maintenance and demo data

TEST_F(Store, IndexRebuildAndConsistencyReport)
{
    std::vector<std::string> d;
    // CreateNewAF is run here because Check is called without arguments.
    x("d CreateNewAF^OV5AF()");
    const std::string cube = makeCube("X", {{"A", 0}}, {"M"}, &d);
    for (const char* v : {"a", "b", "a", "c"})
        addFact("X", {"1"}, {v});
    EXPECT_EQ(ev("$$Check^OV5UR()"), "0");
    x("k ^R9(\"I\"," + cube + ")");
    // Killing the index of the cube makes Check count one problem.
    EXPECT_EQ(ev("$$Check^OV5UR()"), "1");
    // Rebuild answers 4, the number of facts indexed again. "a" then counts its 2 facts.
    EXPECT_EQ(ev("$$Rebuild^OV52()"), "4");
    EXPECT_EQ(ev("^R9(\"I\"," + cube + "," + d[0] + ",1,\"a\")"), "2");
    EXPECT_EQ(ev("$$Check^OV5UR()"), "0");
    // A wrong count for "b" and a name entry pointing to cube 77 give two report lines in out.
    x("s ^R9(\"I\"," + cube + "," + d[0] + ",1,\"b\")=5,^R9(\"WH\",\"MD\",\"FN\",\"Ghost\")=77");
    x("s n=$$Check^OV5UR(,.out)");
    EXPECT_EQ(ev("n"), "2");
    EXPECT_EQ(ev("out(1)"), "cube name Ghost: indexed to cube 77 of another name");
    EXPECT_EQ(ev("out(2)"), "index of cube " + cube + ": 1 count(s) wrong");
}

TEST_F(Store, DemoDataIsRepeatableAndQueryable)
{
    x("d Sales^OVDEMO(500)");
    const std::string cube = ev("$$CubeByName^OV51(\"Sales\")");
    EXPECT_EQ(ev("^R9(\"F\"," + cube + ")"), "500");
    // Fact 123 is read as a whole and compared after a second load of the same size.
    const std::string fact = ev("^R9(\"F\"," + cube + ",123)");
    x("d Sales^OVDEMO(500)");
    const std::string again = ev("$$CubeByName^OV51(\"Sales\")");
    EXPECT_EQ(ev("^R9(\"F\"," + again + ",123)"), fact) << "same seed, same facts";
    // The first element of a fact is its list of six dimension values: element 3 the day number,
    // element 6 the weekday. Day 66840 gives (66840 + 3) % 7 + 1 = 1, a Monday.
    const auto dl = unlb(unlb(fact).at(0));
    ASSERT_EQ(dl.size(), 6u);
    const long day = std::stol(dl[2]);
    EXPECT_TRUE(day >= 66840 && day < 66840 + 731);
    EXPECT_EQ(dl[5], std::to_string((day + 3) % 7 + 1)) << "weekday Monday 1 .. Sunday 7";
    EXPECT_EQ(ev("$$Check^OV5UR()"), "0");

    x("d Baskets^OVDEMO(400),Saved^OVDEMO");
    const std::string q = ev("$$GetQueryId^OV5SQ(\"Sales by Region and Product\")");
    ASSERT_NE(q, "");
    m->set("idtable", ev("$$GetTableSQ^OV5SQ(,\"" + q + "\")"));
    // The query runs from its saved parts: left and top dimensions, operations and cube.
    x("s dims=$lb($$GetLeftDimsSQ^OV5SQ(,\"" + q + "\"),$$GetTopDimsSQ^OV5SQ(,\"" + q + "\")),sums=$$GetViewsSQ^OV5SQ(,\"" + q + "\"),restrictions=\"\"");
    m->takeChunks();
    ev("$$GetData^OV51(,idtable,restrictions,dims,sums)");
    const auto chunks = m->takeChunks();
    // Some row opens with byte 21, so the saved layout has a total.
    EXPECT_TRUE(std::any_of(chunks.begin(), chunks.end(), [](const std::string& c) { return c[0] == '\x15'; }));

    const std::string r = ev("$$GetRuleId^OV5AR(\"Products bought together\")");
    ASSERT_NE(r, "");
    m->set("idtable", ev("$$GetTableAR^OV5AR(,\"" + r + "\")"));
    x("s premise=$$GetPremisesAR^OV5AR(\"" + r + "\"),conseq=$$GetConseqAR^OV5AR(\"" + r + "\"),joins=$$GetJoinsAR^OV5AR(\"" + r + "\"),perc=$$GetPercAR^OV5AR(\"" + r + "\"),restrictions=\"\"");
    x("d GetData^OV5AR(idtable,premise,conseq,restrictions,joins,perc)");
    const auto lines = m->takeChunks();
    // bread and butter are bought together in most receipts with bread
    bool breadButter = false;
    std::string premise;
    for (const auto& l : lines) {
        // Each line is split by its own first byte: 6 for premise lines, 7 for rule lines. Names
        // keep their leading byte 5, and field 4 of a rule line is its confidence.
        const auto f = split(l, l[0]);
        if (l[0] == '\x06')
            premise = f.at(1);
        else if (premise == "\x05" "Bread" && f.at(2) == "\x05" "Butter")
            breadButter = std::stod(f.at(4)) > 50;
    }
    EXPECT_TRUE(breadButter);
}

}  // namespace
