// ovt against a real kestrumd with the store routines and a small demo store (3,000 Sales
// facts, the saved table "Sales list", and one fact whose Region is the text ".5"): storage of a
// table read back through a second session, results compared with a filter of the raw facts
// computed here, progress, and a read that fails half-way. Skips when the server or the
// routine file has not been built.

#include "table/ovtabmainform.h"
#include "table/runtable.h"
#include "table/tabform.h"

#include "common/cubestore.h"
#include "common/dateedit.h"
#include "common/drawgrid.h"
#include "common/editrestrform.h"
#include "common/itemlistform.h"
#include "common/ksmsession.h"
#include "common/progressform.h"
#include "common/selvalueform.h"
#include "common/scriptedui.h"
#include "common/settings.h"
#include "common/storerefusals.h"
#include "common/util.h"
#include "connection/ksmconnect.h"

#include "tablefixture.h"
#include "tests/support/kestrumd_server.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace table;

namespace {

constexpr int kFacts = 3001;

// One fact as the store holds it: dimension values (Region, Product, Date, Month, Year,
// WeekDay) and measures (Amount, Quantity), as M writes them.
struct Fact {
    std::vector<std::string> dims, measures;
};

class DemoServer : public ovtest::KestrumdServer {
public:
    DemoServer() : KestrumdServer("ovtable")
    {
        installRoutines("USER");
        runDemo("USER", "Small",
                "Small ; a small Sales cube, the saved items, one fact whose region reads as a number\n"
                " d Sales(3000),Saved\n"
                " d AddFactData^OV51(\"Sales\",$lb(.54,1),$lb(\".5\",\"Bread\",66840,1,2024,1))\n"
                " q\n");
        m_facts = readFacts();  // (read in-process, before the server holds the directory)
        start();
    }
    // Every fact of Sales in fact order.
    const std::vector<Fact>& facts() const { return m_facts; }

private:
    std::vector<Fact> readFacts() const
    {
        const fs::path file = root() / "DUMP.m";
        std::ofstream(file) << "DUMP ; the facts of Sales, tab-separated\n q\n"
                               "Facts n c,id,f,d,m,j s c=$$CubeByName^OV51(\"Sales\"),id=\"\"\n"
                               " f  s id=$o(^R9(\"F\",c,id)) q:id=\"\"  s f=^(id),d=$li(f,1),m=$li(f,2) d Line\n"
                               " q\n"
                               "Line f j=1:1:$ll(d) w $lg(d,j),$c(9)\n"
                               " f j=1:1:$ll(m) w $lg(m,j),$c(9)\n"
                               " w !\n q\n";
        std::string out;
        run({"run", dir().string(), "-n", "USER", file.string(), "Facts"}, {}, &out);
        std::vector<Fact> facts;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::string field;
            for (char ch : line) {
                if (ch == '\t') {
                    fields.push_back(field);
                    field.clear();
                } else {
                    field += ch;
                }
            }
            if (fields.size() == 8)
                facts.push_back({{fields.begin(), fields.begin() + 6}, {fields.begin() + 6, fields.end()}});
        }
        return facts;
    }
    std::vector<Fact> m_facts;
};

DemoServer* s_server = nullptr;

// A session that passes everything to the real one and notes, after each chunk of a read,
// whether the progress window was on screen.
class ProbeSession : public ovc::ForwardingSession {
public:
    using ForwardingSession::ForwardingSession;
    bool sawProgressWindow = false;
    int chunks = 0;
    void SetGroupRead(GroupReadHandler h) override
    {
        if (!h) {
            m_inner.SetGroupRead(nullptr);
            return;
        }
        m_inner.SetGroupRead([this, h = std::move(h)](const std::string& v, bool& more) {
            h(v, more);
            ++chunks;
            sawProgressWindow = sawProgressWindow || (ovc::ProgressForm && ovc::ProgressForm->isVisible());
        });
    }
};

// M collation: canonical numbers first, in numeric order, then the other texts by bytes.
bool canonicalNumber(const std::string& s)
{
    const size_t sign = !s.empty() && s[0] == '-' ? 1 : 0;
    const size_t point = s.find('.');
    const std::string whole = s.substr(sign, point == std::string::npos ? std::string::npos : point - sign);
    const std::string fraction = point == std::string::npos ? std::string() : s.substr(point + 1);
    auto digits = [](const std::string& t) { return t.find_first_not_of("0123456789") == std::string::npos; };
    if (!digits(whole) || !digits(fraction) || (whole.empty() && fraction.empty()))
        return false;
    if (point != std::string::npos && (fraction.empty() || fraction.back() == '0'))
        return false;
    if (whole.size() > 1 && whole[0] == '0')
        return false;
    if (whole == "0" && (sign || !fraction.empty()))
        return false;
    return true;
}

bool after(const std::string& x, const std::string& y)
{
    const bool nx = canonicalNumber(x), ny = canonicalNumber(y);
    if (nx && ny)
        return std::stod(x) > std::stod(y);
    if (nx != ny)
        return ny;
    return x > y;
}

// A condition as the store applies it to attribute 1 of the fact's dimension at "pos".
struct Condition {
    int pos;
    int kind;
    std::string first, second;
    bool numeric;
};

bool passes(const Fact& f, const std::vector<Condition>& conditions)
{
    for (const Condition& c : conditions) {
        const std::string& v = f.dims[size_t(c.pos)];
        bool ok;
        if (c.numeric) {
            if (v.empty()) {
                ok = c.kind == 9;
            } else {
                const double x = std::stod(v), a = std::stod(c.first), b = c.second.empty() ? 0 : std::stod(c.second);
                const bool cmp[] = {a == x, a < x, a <= x, x < a, x <= a, a < x && x < b, a <= x && x < b,
                                    a < x && x <= b, a <= x && x <= b, a != x};
                ok = cmp[c.kind];
            }
        } else {
            const std::string &a = c.first, &b = c.second;
            const bool cmp[] = {a == v, after(v, a), !after(a, v), after(a, v), !after(v, a),
                                after(v, a) && after(b, v), !after(a, v) && after(b, v),
                                after(v, a) && !after(v, b), !after(a, v) && !after(v, b), a != v};
            ok = cmp[c.kind];
        }
        if (!ok)
            return false;
    }
    return true;
}

// A column of the Sales cube: a dimension by its position (type from the store) or a measure.
struct ColumnSpec {
    bool dimension;
    int pos; // 0-based dimension position in the facts, or 0-based measure position
};

const char* kDimNames[] = {"Region", "Product", "Date", "Month", "Year", "WeekDay"};
const int kDimTypes[] = {0, 0, 2, 5, 7, 3};
const char* kMeasureNames[] = {"Amount", "Quantity"};

class TableServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tablefixture::ensureApplication();
        ovc::setProgramApplication(QStringLiteral("OVT"));
        if (!ovtest::KestrumdServer::demoBuilt())
            return;
        s_server = new DemoServer;
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        if (!s_server)
            GTEST_SKIP() << "kestrumd or the routine file is not built";
        ASSERT_TRUE(s_server->ok()) << s_server->log();
        for (TKsmConnect* c : {&m_connect, &m_second}) {
            c->SetServerAddress("127.0.0.1");
            c->SetServerPort(s_server->port());
            c->SetNameSpace("USER");
            c->SetActive(true);
            ASSERT_TRUE(c->Active());
        }
        m_cube = m_second.Read("$$CubeByName^OV51(\"Sales\")");
        TMList dims;
        dims.SetAllList(m_second.Read("$$GetDimsMD^OV5MD(,\"" + m_cube + "\")"));
        ASSERT_EQ(dims.GetLength(), 6);
        for (int i = 1; i <= 6; ++i)
            m_dims.push_back(dims.GetList(i));
    }

    TableRunDefinition definition(const std::vector<ColumnSpec>& columns, const std::vector<Condition>& conditions,
                                  TableLimits limits)
    {
        TableRunDefinition def;
        def.CubeId = m_cube;
        def.TableName = "test";
        def.Limits = limits;
        ovc::CubeStore cubes(m_session);
        for (const ColumnSpec& c : columns) {
            if (c.dimension) {
                def.Columns.push_back(TSelection::OfDimension(cubes.LoadDimension(m_dims[size_t(c.pos)])));
            } else {
                TMeasure m;
                m.Name = kMeasureNames[c.pos];
                m.Id = std::to_string(c.pos + 1);
                def.Columns.push_back(TSelection::OfMeasure(m));
            }
        }
        for (const Condition& c : conditions) {
            TRestriction r;
            r.DimId = m_dims[size_t(c.pos)];
            r.AttrId = "1";
            r.Kind = std::to_string(c.kind);
            r.First = c.first;
            r.Second = c.second;
            def.Restrictions.push_back(r);
        }
        return def;
    }

    // The grid's texts of the result window shown by "run", row 0 the header.
    std::vector<QStringList> showResult(const std::function<void()>& run)
    {
        std::vector<QStringList> texts;
        m_ui.dialogs.push_back([&](QDialog& d) {
            d.show();
            auto& tab = static_cast<TTabForm&>(d);
            for (int r = 0; r < tab.Grid()->rowCount(); ++r) {
                QStringList row;
                for (int c = 0; c < tab.Grid()->colCount(); ++c)
                    row << tab.CellText(c, r);
                texts.push_back(row);
            }
            return int(QDialog::Rejected);
        });
        run();
        return texts;
    }

    // What the grid must show: the header, then the facts that pass, in fact order.
    static std::vector<QStringList> expected(const std::vector<Fact>& facts, const std::vector<ColumnSpec>& columns,
                                             const std::vector<Condition>& conditions, TableLimits limits)
    {
        std::vector<QStringList> out;
        QStringList header;
        for (const ColumnSpec& c : columns)
            header << (c.dimension ? kDimNames[c.pos] : kMeasureNames[c.pos]);
        out.push_back(header);
        for (const Fact& f : facts) {
            if (limits.On && int(out.size()) - 1 >= limits.Value)
                break;
            if (!passes(f, conditions))
                continue;
            QStringList row;
            for (const ColumnSpec& c : columns) {
                if (c.dimension)
                    row << ovc::FormatDimensionValue(kDimTypes[c.pos], f.dims[size_t(c.pos)]);
                else
                    row << QString::fromStdString(f.measures[size_t(c.pos)]);
            }
            out.push_back(row);
        }
        if (out.size() == 1)
            out.push_back(QStringList(header.size(), QString()));
        return out;
    }

    static void expectSameTexts(const std::vector<QStringList>& got, const std::vector<QStringList>& want)
    {
        ASSERT_EQ(got.size(), want.size());
        for (size_t r = 0; r < got.size(); ++r)
            ASSERT_EQ(got[r], want[r]) << "row " << r;
    }

    ovc::ScriptedUi m_ui;
    ovc::ScriptedUi::Scope m_scope{m_ui};
    TKsmConnect m_connect, m_second;
    ovc::KsmSession m_session{m_connect};
    ProbeSession m_probe{m_session};
    std::string m_cube;
    std::vector<std::string> m_dims;
};

} // namespace

// A new table made in the window, read back through a second session and reopened.
TEST_F(TableServer, StorageRoundTrip)
{
    TOVTabMainForm form(m_session);
    form.ConnectOnFirstShow = false;
    m_ui.dialogs.push_back([](QDialog& d) {
        static_cast<ovc::TNewItemForm&>(d).setItemName(" Q \"x\" tab ");
        return int(QDialog::Accepted);
    });
    form.sbNewTabClick();
    ASSERT_EQ(form.TableName, "Q  x  tab");
    const std::string id = form.TableId;
    const std::string quoted = "(\"" + id + "\")";
    ASSERT_EQ(m_second.Read("$$GetNameTAB^OV5TAB(,\"" + id + "\")"), "Q  x  tab");
    TMList m;
    EXPECT_EQ(m_second.Read("$$GetLimitsTAB^OV5TAB" + quoted), m.lb(0, 1000000));

    form.View(ListId::Dimensions)->selectIndex(0);
    form.sbAddDimClick();
    form.View(ListId::Dimensions)->selectIndex(2);
    form.sbAddDimClick();
    form.View(ListId::Measures)->selectIndex(1);
    form.sbAddMeasClick();
    form.View(ListId::Dimensions)->selectIndex(0);
    m_ui.dialogs.push_back([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Orvanta Table Selection Condition");
        auto& editor = static_cast<ovc::TEditRestrForm&>(d);
        editor.setKind(9);
        d.findChild<QLineEdit*>("edtFirstString")->setText("West");
        return int(QDialog::Accepted);
    });
    form.sbAddRestrictionClick();
    form.findChild<QCheckBox*>("cbLimit")->click();
    form.findChild<QSpinBox*>("edtLimit")->setValue(250);

    EXPECT_EQ(m_second.Read("$$GetColsTAB^OV5TAB" + quoted), ColumnsList(form.Editor().Columns));
    EXPECT_EQ(m_second.Read("$$GetColsTAB^OV5TAB" + quoted),
              m.lb(m.lb(std::stoi(m_dims[0]), 1), m.lb(std::stoi(m_dims[2]), 1), m.lb(2)));
    EXPECT_EQ(m_second.Read("$$GetRestrictionsTAB^OV5TAB" + quoted), ConditionsList(form.Editor().Restrictions));
    ASSERT_EQ(form.Editor().Restrictions.size(), 1u);
    EXPECT_EQ(form.Editor().Restrictions[0].Kind, "9");
    EXPECT_EQ(form.Editor().Restrictions[0].First, "West");
    EXPECT_EQ(m_second.Read("$$GetLimitsTAB^OV5TAB" + quoted), m.lb(1, 250));

    // Reopened in another window: the same lists.
    TOVTabMainForm again(m_session);
    again.ConnectOnFirstShow = false;
    again.OpenTable("Q  x  tab");
    ASSERT_EQ(again.TableId, id);
    EXPECT_EQ(ColumnsList(again.Editor().Columns), ColumnsList(form.Editor().Columns));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(again.Editor().Columns[i].Name(), form.Editor().Columns[i].Name()) << i;
    EXPECT_EQ(again.View(ListId::Select)->topLevelItem(1)->text(2), "Date");
    EXPECT_EQ(again.View(ListId::Restrictions)->topLevelItem(0)->text(1), "West");
    EXPECT_TRUE(again.findChild<QCheckBox*>("cbLimit")->isChecked());
    EXPECT_EQ(again.findChild<QSpinBox*>("edtLimit")->value(), 250);

    // An empty limits list loads unchecked with 0.
    m_second.Execute("d SetLimitsTAB^OV5TAB(\"" + id + "\",\"\")");
    again.OpenTable("Q  x  tab");
    EXPECT_FALSE(again.findChild<QCheckBox*>("cbLimit")->isChecked());
    EXPECT_EQ(again.findChild<QSpinBox*>("edtLimit")->value(), 0);
    EXPECT_FALSE(again.findChild<QSpinBox*>("edtLimit")->isEnabled());
}

// The grid's texts equal a filter of the raw facts; the progress window shows during the read
// and is gone after it.
TEST_F(TableServer, ResultsAreTheFilteredFacts)
{
    const std::vector<Fact> facts = s_server->facts();
    ASSERT_EQ(facts.size(), size_t(kFacts));

    // "Sales list" from the demo store through the window: Region, Product, Date, Amount,
    // Quantity, limited to 1,000 rows.
    {
        TOVTabMainForm form(m_probe);
        form.ConnectOnFirstShow = false;
        form.OpenTable("Sales list");
        const auto got = showResult([&] { form.miShowResultsClick(); });
        expectSameTexts(got, expected(facts, {{true, 0}, {true, 1}, {true, 2}, {false, 0}, {false, 1}}, {}, {true, 1000}));
        EXPECT_TRUE(m_probe.sawProgressWindow);
        EXPECT_EQ(ovc::ProgressForm, nullptr);
        EXPECT_EQ(TabForm, nullptr);
    }

    const std::vector<Condition> several = {
        {0, 9, "West", "", false},     // Region '= West
        {2, 8, "66900", "67200", true}, // First <= Date <= Second
        {1, 1, "C", "", false},         // Product collates after "C"
    };
    struct Case {
        const char* name;
        std::vector<ColumnSpec> columns;
        std::vector<Condition> conditions;
        TableLimits limits;
    };
    const Case cases[] = {
        {"every fact, no limit", {{true, 0}, {true, 2}, {false, 0}}, {}, {false, 5}},
        {"conditions of several kinds", {{true, 1}, {true, 2}, {true, 3}, {true, 5}, {false, 0}}, several, {false, 7}},
        {"conditions and a limit", {{true, 1}, {true, 2}, {true, 3}, {true, 5}, {false, 0}}, several, {true, 7}},
        {"no fact passes", {{true, 4}, {false, 1}}, {{4, 0, "2030", "", true}}, {false, 0}},
        {"limit zero", {{true, 0}}, {}, {true, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto def = definition(c.columns, c.conditions, c.limits);
        const auto got = showResult([&] { RunTable(nullptr, "t", m_probe, def); });
        expectSameTexts(got, expected(facts, c.columns, c.conditions, c.limits));
    }
    EXPECT_EQ(ovc::ProgressForm, nullptr);
    // The fact whose Region is ".5" shows it as stored, its Amount as stored.
    const auto def = definition({{true, 0}, {false, 0}}, {{0, 0, ".5", "", false}}, {false, 0});
    const auto got = showResult([&] { RunTable(nullptr, "t", m_probe, def); });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], (QStringList{".5", ".54"}));
}

// A fact in the middle of the cube that is no list: the read fails after rows arrived. The
// error is shown, the handler is detached (a later read with output reaches no window), the
// progress window is closed, the result window closed and TabForm null.
TEST_F(TableServer, ReadFailingHalfWay)
{
    const std::string fact = "^R9(\"F\"," + m_cube + ",1500)";
    m_second.Write("ovfact", m_second.Read(fact));
    m_second.Execute("s " + fact + "=\"not a list\"");
    struct Restore {
        TKsmConnect& connect;
        std::string fact;
        ~Restore() { connect.Execute("s " + fact + "=ovfact"); } // for the suite's later tests
    } restore{m_second, fact};
    const auto def = definition({{true, 0}, {false, 0}}, {}, {false, 0});
    bool closed = false;
    m_ui.dialogs.push_back([&](QDialog& d) {
        d.show();
        closed = QTest::qWaitFor([&] { return !d.isVisible(); }, 5000);
        return d.result();
    });
    RunTable(nullptr, "t", m_probe, def);
    EXPECT_TRUE(closed);
    EXPECT_GT(m_probe.chunks, 1000);
    ASSERT_FALSE(m_ui.messages.empty());
    EXPECT_EQ(m_ui.messages.back().icon, QMessageBox::Critical);
    EXPECT_NE(m_ui.messages.back().text.indexOf("LIST"), -1) << m_ui.messages.back().text.toStdString();
    EXPECT_EQ(ovc::ProgressForm, nullptr);
    EXPECT_EQ(TabForm, nullptr);
    EXPECT_FALSE(m_connect.OnGroupRead);
    // The session goes on, and output of a later request reaches no handler.
    EXPECT_NO_THROW(m_connect.Execute("d wo^%srv($lb(\"D\",$lb(1)))"));
    EXPECT_EQ(m_connect.Read("1+1"), "2");
}

// A date condition picked from the value list stores the day and ",0" as a typed one does, and
// both select the facts whose Date (stored as a bare day number) is that day.
TEST_F(TableServer, PickedAndTypedDatesSelectTheSameFacts)
{
    const std::vector<Fact> facts = s_server->facts();
    TOVTabMainForm form(m_session);
    form.ConnectOnFirstShow = false;
    m_ui.dialogs.push_back([](QDialog& d) {
        static_cast<ovc::TNewItemForm&>(d).setItemName("Dates");
        return int(QDialog::Accepted);
    });
    form.sbNewTabClick();
    ASSERT_FALSE(form.TableId.empty());
    form.View(ListId::Dimensions)->selectIndex(0);
    form.sbAddDimClick();
    form.View(ListId::Dimensions)->selectIndex(2); // Date

    // Picked: the 40th value of the Date index, as the index holds it.
    std::string picked;
    m_ui.dialogs.push_back([&](QDialog& d) {
        QTest::mouseClick(d.findChild<QPushButton*>("btnFirst"), Qt::LeftButton);
        return int(QDialog::Accepted);
    });
    m_ui.dialogs.push_back([&](QDialog& d) {
        auto& picker = static_cast<ovc::TSelValueForm&>(d);
        picker.findChild<QListWidget*>("lbValues")->setCurrentRow(40);
        picked = picker.values().at(40);
        QTest::mouseClick(d.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        return d.result();
    });
    form.sbAddRestrictionClick();
    ASSERT_EQ(form.Editor().Restrictions.size(), 1u);
    ASSERT_FALSE(picked.empty());
    ASSERT_EQ(picked.find(','), std::string::npos); // facts hold bare day numbers
    EXPECT_EQ(form.Editor().Restrictions[0].First, picked + ",0");
    const QString shown = ovc::FormatDimensionValue(2, picked);
    EXPECT_EQ(form.View(ListId::Restrictions)->topLevelItem(0)->text(1), shown);

    const std::vector<Condition> byDay = {{2, 0, picked, "", true}};
    const std::vector<ColumnSpec> columns = {{true, 0}};
    const auto want = expected(facts, columns, byDay, {false, 0});
    ASSERT_FALSE(want.at(1).at(0).isEmpty()); // the picked day has facts
    expectSameTexts(showResult([&] { form.miShowResultsClick(); }), want);

    // Typed key by key into the condition's date editor, over the picked date: the same value,
    // the same facts.
    form.View(ListId::Restrictions)->selectIndex(0);
    m_ui.dialogs.push_back([&](QDialog& d) {
        d.show();
        auto* date = d.findChild<ovc::DateEdit*>("edtFirstDate");
        EXPECT_EQ(date->text(), shown);
        date->setFocus();
        QTest::keyClick(date, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(date, Qt::Key_Backspace);
        QTest::keyClicks(date, shown);
        QTest::mouseClick(d.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        return d.result();
    });
    form.lvRestrictionsDblClick();
    EXPECT_EQ(form.Editor().Restrictions[0].First, picked + ",0");
    expectSameTexts(showResult([&] { form.miShowResultsClick(); }), want);
    // A range over the typed day and the bare day number select alike.
    const std::string day = std::to_string(std::stoi(picked) + 10);
    for (const std::string& second : {day, day + ",0"}) {
        SCOPED_TRACE(second);
        auto def = definition(columns, {{2, 8, picked + ",0", second, true}}, {false, 0});
        expectSameTexts(showResult([&] { RunTable(nullptr, "t", m_session, def); }),
                        expected(facts, columns, {{2, 8, picked, day, true}}, {false, 0}));
    }
    m_second.Execute("d KillTAB^OV5TAB(\"WH\",\"" + form.TableId + "\")");
}

// Two table windows with sessions of their own on one table: columns added in the other
// window are shown, not overwritten; the limits, another list, are saved beside them; a table
// the other window deleted closes on the next edit.
TEST_F(TableServer, TwoWindowsOnOneTable)
{
    ovc::setStoredItemNoun(QStringLiteral("table"));
    TOVTabMainForm a(m_session);
    a.ConnectOnFirstShow = false;
    TKsmConnect otherConnect;
    otherConnect.SetServerAddress("127.0.0.1");
    otherConnect.SetServerPort(s_server->port());
    otherConnect.SetNameSpace("USER");
    otherConnect.SetActive(true);
    ovc::KsmSession otherSession(otherConnect);
    TOVTabMainForm c(otherSession);
    c.ConnectOnFirstShow = false;
    m_ui.dialogs.push_back([](QDialog& d) {
        static_cast<ovc::TNewItemForm&>(d).setItemName("Two windows");
        return int(QDialog::Accepted);
    });
    a.sbNewTabClick();
    c.OpenTable("Two windows");
    ASSERT_EQ(c.TableId, a.TableId);
    const std::string quoted = "(\"" + a.TableId + "\")";
    const auto addColumn = [](TOVTabMainForm& w, int dim) {
        w.View(ListId::Dimensions)->selectIndex(dim);
        w.findChild<QToolButton*>("sbAddDim")->click();
    };
    addColumn(a, 0);
    addColumn(c, 1);
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].text,
              "This table was changed in another window after this window showed it, so your change was not "
              "saved. The table is shown now as it is stored: make your change again if you still want it.");
    EXPECT_EQ(m_second.Read("$$GetColsTAB^OV5TAB" + quoted), ColumnsList(a.Editor().Columns));
    ASSERT_EQ(c.Editor().Columns.size(), 1u);
    EXPECT_EQ(c.View(ListId::Select)->topLevelItem(0)->text(0), "Region");
    addColumn(c, 1);
    EXPECT_EQ(m_second.Read("$$GetColsTAB^OV5TAB" + quoted), ColumnsList(c.Editor().Columns));
    // The limits of A's out-of-date copy: another list, saved beside C's columns.
    a.findChild<QCheckBox*>("cbLimit")->click();
    TMList m;
    EXPECT_EQ(m_second.Read("$$GetLimitsTAB^OV5TAB" + quoted), m.lb(1, 1000000));
    EXPECT_EQ(m_second.Read("$$GetColsTAB^OV5TAB" + quoted), ColumnsList(c.Editor().Columns));
    EXPECT_EQ(m_ui.messages.size(), 1u);

    m_ui.answers.push_back(QMessageBox::Yes);
    c.miDelTabClick();
    addColumn(a, 2);
    EXPECT_EQ(m_ui.messages.back().text, "The table no longer exists in the store: another user has deleted it.");
    EXPECT_TRUE(a.TableId.empty());
    EXPECT_EQ(a.View(ListId::Select)->topLevelItemCount(), 0);
    EXPECT_FALSE(a.findChild<QCheckBox*>("cbLimit")->isEnabled());
    EXPECT_FALSE(a.Recent().names().contains("Two windows"));
    ovc::setStoredItemNoun(QString());
}
