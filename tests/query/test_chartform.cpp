// The chart window and its dialogs, headless through the scripted UI services: the first-show
// timer and Cancel, "Setup Chart...", the settings a new window starts from, the pie's series
// selection, the 3D dialog applied live, the limit message, paging, and the result window's
// "View Chart...".

#include "query/chartdialogs.h"
#include "query/chartform.h"
#include "query/chartview.h"
#include "query/cubeform.h"

#include "common/scriptedui.h"
#include "common/settings.h"

#include "fixtures.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace query;
using namespace fixtures;

namespace {

// Region by Year with two measures ("Sales", "Count"), a total row and a total column.
void twoMeasureResult(TR9Cube& cube)
{
    // One left and one top dimension with two measures per row in the order Sales, Count. A later
    // choice of measure 1 therefore reads 1, 2, 3, 4 rather than 10 to 40. The distinct row keys
    // arrive as North, South, West, which is the order the pie list shows.
    cube.SetStyle(plainStyle());
    cube.SetLeftSide(1);
    cube.SetTopSide(1);
    Cube& c = cube.CubeData;
    c.LeftTypes = {0};
    c.TopTypes = {7};
    c.MeasureCount = 2;
    c.MeasureNames = {"Sales", "Count"};
    feed(cube, {
        row(v("North"), v("2023"), measures({"10", "1"})), row(v("North"), v("2024"), measures({"20", "2"})),
        row(v("South"), v("2023"), measures({"30", "3"})), row(v("West"), v("2023"), measures({"40", "4"})),
        row(kTot, v("2023"), measures({"80", "8"})), row(v("North"), kTot, measures({"30", "3"})),
    });
}

// A result of "nRows" x "nCols" drawn keys, value = row * 1000 + column.
void gridResult(TR9Cube& cube, int nRows, int nCols)
{
    // Each value encodes its cell as r * 1000 + k, so a value read back names its position; row
    // 40, column 50 reads 40050.
    cube.SetStyle(plainStyle());
    cube.SetLeftSide(1);
    cube.SetTopSide(1);
    cube.CubeData.LeftTypes = {1};
    cube.CubeData.TopTypes = {1};
    cube.CubeData.MeasureCount = 1;
    cube.CubeData.MeasureNames = {"Amount"};
    // The loop never reads cont back, so every one of the nRows * nCols cells is fed before
    // FinishRead.
    bool cont = true;
    for (int r = 0; r < nRows; ++r)
        for (int k = 0; k < nCols; ++k)
            cube.OnGroupReadEvent(row(v(std::to_string(r)), v(std::to_string(k)), std::to_string(r * 1000 + k)), cont);
    cube.FinishRead();
}

// Looks up a descendant by object name. A missing one is reported as a test failure naming it, and
// the null pointer is still returned.
template <class T>
T* child(QWidget& w, const char* name)
{
    T* c = w.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// An options dialog handler: style, measure, 3D; OK.
ovc::ScriptedUi::DialogHandler choose(int style, int measure, bool view3D)
{
    // Captures by value, so the handler stays valid after choose returns and the scripted UI calls
    // it later in place of the dialog's exec. The style number picks the radio button by suffix,
    // so kLineSeries clicks rgSeriesStyle1, as the setup test confirms.
    return [=](QDialog& d) {
        child<QRadioButton>(d, ("rgSeriesStyle" + std::to_string(style)).c_str())->click();
        auto* measures = child<QListWidget>(d, "lbMeasures");
        // A measure index past the list's end is skipped, leaving the dialog's own checked item.
        if (measure < measures->count())
            measures->item(measure)->setCheckState(Qt::Checked);
        child<QCheckBox>(d, "cb3D")->setChecked(view3D);
        return int(QDialog::Accepted);
    };
}

// Fixture shared by the tests below. Settings isolation, the application and the program name are
// set once per suite. ResetChartSettings runs before each test because CurrentChartSettings is
// global state and several tests assert on it.
class QueryChartForm : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fixtures::isolateSettings();
        fixtures::ensureApplication();
        ovc::setProgramApplication(QStringLiteral("OV"));
    }
    void SetUp() override { ResetChartSettings(); }

    // Builds the window without showing it, so nothing starts Timer1 on its own. ChartCube is a
    // raw pointer, so each test declares its cube before the form and the cube outlives it. The
    // title set here is the one the limit message later reuses as its caption.
    std::unique_ptr<TChartForm> chart(TR9Cube& cube)
    {
        auto form = std::make_unique<TChartForm>();
        form->setWindowTitle("Orvanta Query Result of q");
        form->ChartCube = &cube;
        form->resize(640, 480);
        form->View()->SetAnimated(false);
        return form;
    }

    // Records dialog titles and messages and serves queued dialog handlers in order. m_ui must be
    // declared before m_scope, because m_scope is built from it and is destroyed before it.
    ovc::ScriptedUi m_ui;
    ovc::ScriptedUi::Scope m_scope{m_ui};
};

} // namespace

TEST_F(QueryChartForm, ControlsCaptionsAndHints)
{
    TChartForm form;
    for (const char* name : {"Panel1", "sbExport", "sbOptions", "sbClose", "ChartView", "StatusBar"})
        EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
    struct Item {
        const char* name;
        const char* text;
        const char* statusTip;
    } items[] = {
        {"miExportBMP", "Export as BMP...", "Save current chart as BMP file."},
        {"miExportJPG", "Export as JPG...", "Save current chart as JPG file."},
        {"miExportWMF", "Export as WMF...", "Save current chart as WMF file."},
        {"miExportEMF", "Export as EMF...", "Save current chart as EMF file."},
        {"miCopyBMP", "Copy as BMP", "Copy current chart to clipboard in BMP format."},
        {"miCopyWMF", "Copy as WMF", "Copy current chart to clipboard in WMF format."},
        {"miCopyEMF", "Copy as EMF", "Copy current chart to clipboard in EMF format."},
        {"miSetupChart", "Setup Chart...", "Change chart options."},
        {"mi3DOptions", "3D Options...", "Change chart 3D options."},
        {"miNextPage", "Next Page", ""},
        {"miPriorPage", "Prior Page", ""},
    };
    for (const Item& i : items) {
        SCOPED_TRACE(i.name);
        QAction* a = child<QAction>(form, i.name);
        EXPECT_EQ(a->text(), i.text);
        EXPECT_EQ(a->statusTip(), i.statusTip);
    }
    EXPECT_EQ(child<QToolButton>(form, "sbExport")->text(), "Export Chart");
    EXPECT_EQ(child<QToolButton>(form, "sbOptions")->statusTip(), "Change current chart options or select other series.");
    EXPECT_EQ(child<QToolButton>(form, "sbClose")->statusTip(), "Close report's window and return back to crosstable view.");
    EXPECT_EQ(child<QWidget>(form, "Panel1")->statusTip(), "Export current chart to a file or copy to clipboard.");
    EXPECT_FALSE(child<QAction>(form, "mi3DOptions")->isEnabled());
    EXPECT_FALSE(child<QAction>(form, "miNextPage")->isVisible());
    EXPECT_FALSE(child<QAction>(form, "miPriorPage")->isVisible());
    // The first-show timer exists but only starts when the window is shown; 50 ms is the interval
    // it fires after.
    EXPECT_FALSE(form.Timer1()->isActive());
    EXPECT_EQ(form.Timer1()->interval(), 50);
    // Long hints go to the window's own status bar.
    auto* sbOptions = child<QToolButton>(form, "sbOptions");
    // The status-tip event is delivered straight to the button; the check is that the window shows
    // it in its own StatusBar.
    QStatusTipEvent tip(sbOptions->statusTip());
    QApplication::sendEvent(sbOptions, &tip);
    EXPECT_EQ(child<QStatusBar>(form, "StatusBar")->currentMessage(), "Change current chart options or select other series.");
}

TEST_F(QueryChartForm, CancelAtFirstShowClosesTheChartUnbuilt)
{
    TR9Cube cube;
    twoMeasureResult(cube);
    auto form = chart(cube);
    // No handler is queued, and the test expects the options dialog to end as Cancel. QTRY keeps
    // processing events for up to 5 s until the window hides.
    form->show();
    // The timer opens the options dialog (scripted: Cancel) and the window closes.
    QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 5000);
    EXPECT_EQ(m_ui.dialogTitles, std::vector<QString>{"Orvanta Chart Options"});
    EXPECT_EQ(form->result(), QDialog::Rejected);
    // Cancel leaves nothing built and also clears the global options-dialog pointer.
    EXPECT_EQ(form->Data().Layout(), ChartLayout::Empty);
    EXPECT_EQ(ChartOptionsForm, nullptr);
}

TEST_F(QueryChartForm, SetupKeepsTheSettingsAndANewWindowStartsAfresh)
{
    TR9Cube cube;
    twoMeasureResult(cube);
    {
        auto form = chart(cube);
        m_ui.dialogs.push_back(choose(kLineSeries, 1, false));
        // Calls the timer slot directly, so the first-show path runs synchronously without showing
        // the window.
        form->Timer1Timer();
        EXPECT_NE(ChartOptionsForm, nullptr); // the dialog lives until the window closes
        EXPECT_EQ(form->Data().Layout(), ChartLayout::RowsAndColumns);
        EXPECT_EQ(form->View()->Look().seriesStyle, kLineSeries);
        // Measure 1 was chosen, so North 2023 reads its Count value, 1, not its Sales value, 10.
        EXPECT_DOUBLE_EQ(form->Data().Value(0, 0), 1); // North 2023, measure "Count"
        // "Setup Chart..." shows the choices made; Cancel changes nothing.
        m_ui.dialogs.push_back([](QDialog& d) {
            EXPECT_TRUE(child<QRadioButton>(d, "rgSeriesStyle1")->isChecked());
            EXPECT_EQ(child<QListWidget>(d, "lbMeasures")->item(1)->checkState(), Qt::Checked);
            EXPECT_EQ(child<QListWidget>(d, "lbMeasures")->item(0)->checkState(), Qt::Unchecked);
            return int(QDialog::Rejected);
        });
        child<QAction>(*form, "miSetupChart")->trigger();
        EXPECT_EQ(CurrentChartSettings.SeriesStyle, kLineSeries);
        EXPECT_EQ(form->View()->Look().seriesStyle, kLineSeries);
        form->reject();
        EXPECT_EQ(ChartOptionsForm, nullptr);
    }
    // CurrentChartSettings still holds kLineSeries at this point. The new window's dialog must
    // nonetheless open on style 0 with measure 0, so a new window does not start from the previous
    // window's choices.
    auto next = chart(cube);
    m_ui.dialogs.push_back([](QDialog& d) {
        EXPECT_TRUE(child<QRadioButton>(d, "rgSeriesStyle0")->isChecked());
        EXPECT_EQ(child<QListWidget>(d, "lbMeasures")->item(0)->checkState(), Qt::Checked);
        EXPECT_FALSE(child<QCheckBox>(d, "cb3D")->isChecked());
        return int(QDialog::Accepted);
    });
    next->Timer1Timer();
    EXPECT_EQ(CurrentChartSettings.SeriesStyle, kBarSeries);
    EXPECT_DOUBLE_EQ(next->Data().Value(0, 0), 10); // measure "Sales"
}

TEST_F(QueryChartForm, PieSeriesSelection)
{
    TR9Cube cube;
    twoMeasureResult(cube);
    auto form = chart(cube);
    std::vector<QStringList> listed;
    // Makes a handler for the series list. It records the listed texts, checks item index when
    // index is 0 or more, and returns result. listed is captured by reference and lives for the
    // whole test.
    auto pick = [&](int index, int result) {
        return [&, index, result](QDialog& d) {
            auto* list = child<QListWidget>(d, "lbSeriesList");
            QStringList items;
            for (int i = 0; i < list->count(); ++i)
                items << list->item(i)->text();
            listed.push_back(items);
            if (index >= 0)
                list->item(index)->setCheckState(Qt::Checked);
            return result;
        };
    };
    m_ui.dialogs.push_back([&](QDialog& d) {
        auto* series = child<QPushButton>(d, "btnShowSeries");
        // Show Series is enabled only while the pie style, rgSeriesStyle3, is selected; switching
        // to rgSeriesStyle2 disables it again.
        EXPECT_FALSE(series->isEnabled());
        child<QRadioButton>(d, "rgSeriesStyle3")->click();
        EXPECT_TRUE(series->isEnabled());
        child<QRadioButton>(d, "rgSeriesStyle2")->click();
        EXPECT_FALSE(series->isEnabled());
        child<QRadioButton>(d, "rgSeriesStyle3")->click();
        // push_front is used because this handler runs while the options dialog's own handler is
        // still active. The series dialog opened by the next click must be served first.
        m_ui.dialogs.push_front(pick(2, QDialog::Accepted)); // West
        series->click();
        // Index 2 is West, the third of North, South, West.
        EXPECT_EQ(CurrentChartSettings.PieRow, 2);
        m_ui.dialogs.push_front(pick(0, QDialog::Rejected)); // Cancel keeps PieRow
        series->click();
        EXPECT_EQ(CurrentChartSettings.PieRow, 2);
        return int(QDialog::Accepted);
    });
    form->Timer1Timer();
    // Exactly the two series dialogs opened from inside the options handler were recorded.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], (QStringList{"North", "South", "West"})); // the total row is not listed
    EXPECT_EQ(form->Data().Layout(), ChartLayout::Pie);
    EXPECT_EQ(form->Data().SeriesTitle(0), "West");
    // West 2023 under measure 0, Sales, is 40.
    EXPECT_DOUBLE_EQ(form->Data().Value(0, 0), 40);

    // Without rows dimensions the list holds "Default Series".
    TR9Cube columnsOnly;
    // SetLeftSide(0) gives a result with no row dimension.
    columnsOnly.SetStyle(plainStyle());
    columnsOnly.SetLeftSide(0);
    columnsOnly.SetTopSide(1);
    columnsOnly.CubeData.MeasureCount = 1;
    feed(columnsOnly, {row("", v("a"), "1")});
    form->ChartCube = &columnsOnly;
    m_ui.dialogs.push_back(pick(-1, QDialog::Accepted));
    // pick(-1) checks nothing, so PieRow falls back to 0.
    form->SelectPieRow();
    EXPECT_EQ(listed.back(), QStringList{"Default Series"});
    EXPECT_EQ(CurrentChartSettings.PieRow, 0);
}

TEST_F(QueryChartForm, ThreeDDialogOpensWithTheViewAndAppliesEachMove)
{
    TR9Cube cube;
    twoMeasureResult(cube);
    auto form = chart(cube);
    // Choosing 3D is what enables the 3D Options item.
    m_ui.dialogs.push_back(choose(kBarSeries, 0, true));
    form->Timer1Timer();
    QAction* mi3D = child<QAction>(*form, "mi3DOptions");
    ASSERT_TRUE(mi3D->isEnabled());
    // Zoom is changed on the built view before the dialog opens, so the slider's expected 150
    // proves the dialog reads the chart's current value.
    form->View()->Look().view.Zoom = 150; // the chart's current value, not the dialog's own
    const QImage before = form->PictureImage(false);
    QImage afterZoom, afterRotation;
    m_ui.dialogs.push_back([&](QDialog& d) {
        EXPECT_EQ(Chart3DOptionsForm, &d);
        EXPECT_EQ(d.windowTitle(), "Orvanta Chart 3D Options");
        EXPECT_EQ(child<QSlider>(d, "Elevation")->value(), 315);
        EXPECT_EQ(child<QSlider>(d, "Perspective")->value(), 0);
        EXPECT_EQ(child<QSlider>(d, "Rotation")->value(), 360);
        EXPECT_EQ(child<QSlider>(d, "Zoom")->value(), 150);
        // Each slider move applies at once while the dialog is still open. The pictures taken
        // between the moves must therefore differ from each other and from the one before.
        child<QSlider>(d, "Zoom")->setValue(80);
        EXPECT_TRUE(form->View()->Look().view.Orthogonal); // Zoom keeps the orthogonal form
        afterZoom = form->PictureImage(false);
        child<QSlider>(d, "Rotation")->setValue(330);
        afterRotation = form->PictureImage(false);
        return int(QDialog::Rejected);
    });
    // The handler returns Rejected, yet Zoom 80 and Rotation 330 remain. Cancel does not undo the
    // moves, while the global dialog pointer is still cleared.
    mi3D->trigger();
    EXPECT_EQ(Chart3DOptionsForm, nullptr);
    const Chart3DView& view = form->View()->Look().view;
    EXPECT_EQ(view.Zoom, 80);
    EXPECT_EQ(view.Rotation, 330);
    EXPECT_FALSE(view.Orthogonal);
    EXPECT_NE(afterZoom, before);
    EXPECT_NE(afterRotation, afterZoom);
    // Without the dialog Apply3DOption does nothing; a new build is orthogonal again.
    QSlider stray;
    form->Apply3DOption(&stray);
    m_ui.dialogs.push_back([](QDialog&) { return int(QDialog::Accepted); });
    // Rebuilding through Setup Chart turns Orthogonal back on but keeps the Rotation of 330.
    child<QAction>(*form, "miSetupChart")->trigger();
    EXPECT_TRUE(form->View()->Look().view.Orthogonal);
    EXPECT_EQ(form->View()->Look().view.Rotation, 330);
}

TEST_F(QueryChartForm, LimitMessageOncePerBuild)
{
    TR9Cube cube;
    // 10001 rows give one series more than the 10000 the build keeps.
    gridResult(cube, 10001, 1);
    auto form = chart(cube);
    m_ui.dialogs.push_back(choose(kBarSeries, 0, false));
    form->Timer1Timer();
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].icon, QMessageBox::Information);
    EXPECT_EQ(m_ui.messages[0].title, "Orvanta Query Result of q");
    EXPECT_EQ(m_ui.messages[0].text, SeriesLimitMessage());
    EXPECT_EQ(form->Data().SeriesCount(), 10000);
    m_ui.dialogs.push_back([](QDialog&) { return int(QDialog::Accepted); });
    // A second build shows the message again, so it appears once per build rather than once per
    // window.
    child<QAction>(*form, "miSetupChart")->trigger();
    EXPECT_EQ(m_ui.messages.size(), 2u);
}

TEST_F(QueryChartForm, PagesStepByMenuAndDoubleClick)
{
    TR9Cube cube;
    gridResult(cube, 45, 120);
    auto form = chart(cube);
    m_ui.dialogs.push_back(choose(kBarSeries, 0, false));
    form->Timer1Timer();
    QAction* next = child<QAction>(*form, "miNextPage");
    QAction* prior = child<QAction>(*form, "miPriorPage");
    auto* label = child<QLabel>(*form, "lblPage");
    EXPECT_TRUE(next->isVisible());
    EXPECT_TRUE(prior->isVisible());
    EXPECT_EQ(label->text(), "Page 1 of 9");
    // Prior on the first page stays on page 0 rather than wrapping.
    prior->trigger(); // nothing before the first page
    EXPECT_EQ(form->View()->Page(), 0);
    next->trigger();
    // The double-click advances one page, the same as Next, taking the label from page 2 to page
    // 3.
    QTest::mouseDClick(form->View(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(label->text(), "Page 3 of 9");
    EXPECT_EQ(form->View()->Values().page, (ChartPage{0, 20, 100, 20}));
    // Ten presses from page 3 stop at the last page, 9, without wrapping.
    for (int i = 0; i < 10; ++i)
        next->trigger();
    EXPECT_EQ(label->text(), "Page 9 of 9");
    prior->trigger();
    // Through gridResult's r * 1000 + k, the first cell of page 8 is row 40, column 50, which
    // reads 40050.
    EXPECT_EQ(form->View()->Values().at(0, 0), 40 * 1000 + 50); // page 8: series 40.., points 50..

    // The pie is one page: the items hide again.
    m_ui.dialogs.push_back(choose(kPieSeries, 0, false));
    child<QAction>(*form, "miSetupChart")->trigger();
    EXPECT_FALSE(next->isVisible());
    EXPECT_EQ(label->text(), "Page 1 of 1");
}

// Marks left out where they would overlap are counted in the status bar, with the hint that
// zooming shows them; zoomed in far enough, none is left out and the count goes.
TEST_F(QueryChartForm, StatusBarCountsTheMarksLeftOut)
{
    TR9Cube cube;
    cube.SetStyle(plainStyle());
    cube.SetLeftSide(1);
    cube.SetTopSide(1);
    cube.CubeData.LeftTypes = {0};
    cube.CubeData.TopTypes = {7};
    cube.CubeData.MeasureCount = 1;
    cube.CubeData.MeasureNames = {"Amount"};
    bool cont = true;
    // Twenty rows over two years of close values give 40 bars. Row 3 in 2025 reads 450 + 3 + 10 =
    // 463, fed as "463.5".
    for (int r = 0; r < 20; ++r)
        for (int year : {2024, 2025})
            cube.OnGroupReadEvent(row(v("row " + std::to_string(r)), v(std::to_string(year)),
                                      std::to_string(450 + r + (year - 2024) * 10) + ".5"),
                                  cont);
    cube.FinishRead();
    auto form = chart(cube);
    // This resize overrides the 640x480 set by chart(), giving the size at which some of the 40
    // marks must be hidden.
    form->resize(760, 540);
    m_ui.dialogs.push_back([](QDialog& d) {
        child<QRadioButton>(d, "rgSeriesStyle0")->click();
        child<QCheckBox>(d, "cbShowMarks")->setChecked(true);
        return int(QDialog::Accepted);
    });
    form->Timer1Timer();
    // Mark counts come from painting, so the window is shown and exposed and repainted before
    // Geometry is read.
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ChartView* view = form->View();
    view->repaint();
    auto* label = child<QLabel>(*form, "lblMarks");
    const ChartGeometry& g = view->Geometry();
    ASSERT_GT(g.marksHidden, 0);
    EXPECT_EQ(g.marksShown + g.marksHidden, 40);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("%1 of 40 marks hidden: zoom in to see them").arg(g.marksHidden));
    // Drag over the first few bars, from the top of the plot to its bottom.
    const QRectF plot = g.plot;
    const QPoint from(int(plot.left() + plot.width() * 0.07), int(plot.top() + 2));
    const QPoint to(int(plot.left() + plot.width() * 0.12), int(plot.bottom() - 2));
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QTest::mouseMove(view, to);
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
    view->repaint();
    EXPECT_GT(view->Geometry().marksShown, 0);
    EXPECT_EQ(view->Geometry().marksHidden, 0);
    EXPECT_FALSE(label->isVisible());
    form->reject();
}

TEST_F(QueryChartForm, DraggingZoomsThePlotAndUpLeftResets)
{
    TR9Cube cube;
    gridResult(cube, 3, 10);
    auto form = chart(cube);
    m_ui.dialogs.push_back(choose(kBarSeries, 0, false));
    form->Timer1Timer();
    form->show();
    ChartView* view = form->View();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    view->repaint();
    // A drag down and to the right zooms. The zoom is a normalized rectangle, so a sub-area has
    // left above 0 and width and height below 1.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(120, 100));
    QTest::mouseMove(view, QPoint(260, 220));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(260, 220));
    const QRectF zoomed = view->Zoom();
    EXPECT_GT(zoomed.left(), 0);
    EXPECT_LT(zoomed.width(), 1);
    EXPECT_LT(zoomed.height(), 1);
    // A drag up and to the left, from (300, 300) to (200, 200), resets the zoom to the whole plot
    // (0, 0, 1, 1).
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(200, 200));
    EXPECT_EQ(view->Zoom(), QRectF(0, 0, 1, 1));
    form->reject();
}

TEST_F(QueryChartForm, ResultWindowOpensTheChartModallyWithChartFormSet)
{
    TCubeForm result;
    result.setWindowTitle("Orvanta Query Result of Sales");
    result.QueryName = "Sales";
    twoMeasureResult(result.Crosstab());
    // The chart button must be enabled once the crosstab holds a result.
    auto* button = child<QToolButton>(result, "sbChartView");
    ASSERT_TRUE(button->isEnabled());
    bool seen = false;
    // The chart window is run as a modal dialog, so the scripted handler sees it. The global
    // ChartForm points at it only while it is open. It takes the result window's title, and its
    // chart title is built from QueryName.
    m_ui.dialogs.push_back([&](QDialog& d) {
        auto* form = dynamic_cast<TChartForm*>(&d);
        EXPECT_NE(form, nullptr);
        EXPECT_EQ(ChartForm, form);
        EXPECT_EQ(d.windowTitle(), "Orvanta Query Result of Sales");
        EXPECT_EQ(form->ChartCube, &result.Crosstab());
        EXPECT_EQ(form->View()->Look().title, "Orvanta Query: Sales");
        seen = true;
        return int(QDialog::Rejected);
    });
    button->click();
    EXPECT_TRUE(seen);
    EXPECT_EQ(ChartForm, nullptr);
}

TEST_F(QueryChartForm, RadioCheckListKeepsExactlyOneChecked)
{
    // A list with no items, or with none checked, reads as index 0.
    RadioCheckList list;
    EXPECT_EQ(list.CheckedIndex(), 0); // empty reads as 0
    list.SetItems({"a", "b", "c"});
    EXPECT_EQ(list.CheckedIndex(), 0); // none checked reads as 0
    list.SetCheckedIndex(2);
    // Checking another item unchecks the previous one, and unchecking the checked item is refused,
    // so exactly one stays checked.
    list.item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(list.item(2)->checkState(), Qt::Unchecked);
    list.item(1)->setCheckState(Qt::Unchecked); // the checked one stays checked
    EXPECT_EQ(list.item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(list.CheckedIndex(), 1);
    // An index past the end is ignored, and the current choice stays.
    list.SetCheckedIndex(7); // out of range: nothing changes
    EXPECT_EQ(list.CheckedIndex(), 1);
}
