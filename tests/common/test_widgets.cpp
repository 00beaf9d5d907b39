// Tests of the split button's press logic, the progress window and the about box.
#include "common/popupbutton97.h"
#include "common/progressform.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTest>

using namespace ovc;

namespace {

struct Clicks {
    int left = 0;
    int right = 0;
};

class SplitButton : public ::testing::Test {
protected:
    void SetUp() override
    {
        ovtest::app();
        button.OnLeftClick = [this] { ++clicks.left; };
        button.OnRightClick = [this] { ++clicks.right; };
    }
    void pressRelease(QPoint press, QPoint release)
    {
        QTest::mousePress(&button, Qt::LeftButton, {}, press);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, release);
    }
    ovtest::AppFirst appFirst;
    TPopupButton97 button;
    Clicks clicks;
};

TEST_F(SplitButton, PartIsDecidedAtThePress)
{
    EXPECT_EQ(button.RightWidth(), 13);
    EXPECT_EQ(button.size(), QSize(35, 25));
    struct Row { const char* name; QPoint press; QPoint release; int left; int right; };
    const Row rows[] = {
        {"left click", {5, 10}, {5, 10}, 1, 0},
        {"left press released outside", {5, 10}, {100, 10}, 0, 0},
        {"right click", {30, 10}, {30, 10}, 0, 1},
        {"right press released on the left", {30, 10}, {5, 10}, 0, 1},
        {"right press released outside", {30, 10}, {30, 60}, 0, 0},
        {"last pixel of the left part", {21, 10}, {21, 10}, 1, 0},
        {"first pixel of the right part", {22, 10}, {22, 10}, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        clicks = {};
        pressRelease(r.press, r.release);
        EXPECT_EQ(clicks.left, r.left);
        EXPECT_EQ(clicks.right, r.right);
        EXPECT_FALSE(button.pressed());
    }
}

TEST_F(SplitButton, PressStateAndWiderRightPart)
{
    button.SetRightWidth(14);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(21, 5));
    EXPECT_TRUE(button.pressed());
    EXPECT_FALSE(button.pressedLeft());  // 21 >= 35 - 14
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(21, 5));
    EXPECT_EQ(clicks.right, 1);
}

TEST_F(SplitButton, NoSecondPopupWhileTheFirstIsOpen)
{
    button.OnRightClick = [this] {
        ++clicks.right;
        EXPECT_TRUE(button.inRightClick());
        pressRelease({30, 10}, {30, 10});
        pressRelease({5, 10}, {5, 10});
    };
    button.move(300, 300);
    QCursor::setPos(QPoint(2000, 2000));
    pressRelease({30, 10}, {30, 10});
    EXPECT_EQ(clicks.right, 1);
    EXPECT_EQ(clicks.left, 0);
    EXPECT_FALSE(button.inRightClick());
    EXPECT_FALSE(button.mouseInside());  // the cursor is elsewhere: flat again
}

TEST_F(SplitButton, ExceptionInThePopupStillResetsState)
{
    button.OnRightClick = [] { throw std::runtime_error("menu failed"); };
    EXPECT_THROW(
        {
            QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(30, 10));
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(30, 10), QPointF(30, 10), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            // Delivered directly so the exception reaches the test instead of the event loop.
            struct Access : TPopupButton97 { using TPopupButton97::mouseReleaseEvent; };
            (button.*(&Access::mouseReleaseEvent))(&release);
        },
        std::runtime_error);
    EXPECT_FALSE(button.inRightClick());
}

TEST_F(SplitButton, DisabledIgnoresTheMouse)
{
    button.setEnabled(false);
    pressRelease({5, 10}, {5, 10});
    pressRelease({30, 10}, {30, 10});
    EXPECT_EQ(clicks.left + clicks.right, 0);
    EXPECT_FALSE(button.mouseInside());
}

TEST_F(SplitButton, GlyphTopLeftColourIsTransparent)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::magenta);
    {
        QPainter p(&pixmap);
        p.fillRect(4, 4, 8, 8, Qt::blue);
    }
    button.SetGlyph(pixmap);
    const QImage image = button.Glyph().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(8, 8)), 255);
    QImage shot(button.size(), QImage::Format_ARGB32);
    button.render(&shot);  // paints without failing in every state
}

TEST(Progress, GlobalWindowOnTopWithRunningAnimation)
{
    ovtest::app();
    EXPECT_EQ(ProgressForm, nullptr);
    showProgress(25, 200);
    ASSERT_NE(ProgressForm, nullptr);
    EXPECT_EQ(ProgressForm->windowTitle(), "Data Loading Progress");
    EXPECT_TRUE(ProgressForm->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(ProgressForm->animation()->active());
    auto* bar = ProgressForm->findChild<QProgressBar*>("ProgressBar");
    EXPECT_EQ(bar->maximum(), 200);
    EXPECT_EQ(bar->value(), 25);
    TProgressForm* same = ProgressForm;
    showProgress(3000000000LL, 6000000000LL);
    EXPECT_EQ(ProgressForm, same);
    EXPECT_EQ(bar->value() * 2, bar->maximum());
    closeProgress();
    EXPECT_EQ(ProgressForm, nullptr);
}

// A fast stream sends progress records far more often than a window needs painting: the bar
// takes every value, the window is painted for the first record, the final one and at most
// once a frame between.
TEST(Progress, PaintsAtMostOnceAFrameButFirstAndFinal)
{
    ovtest::app();
    showProgress(0, 100000);
    ASSERT_NE(ProgressForm, nullptr);
    QProgressBar* bar = ProgressForm->progressBar();
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    // The animation is painted with the window only (the bar repaints itself as it grows).
    QWidget* animation = ProgressForm->animation();
    animation->installEventFilter(&counter);
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 1; i < 100000; ++i) {
        showProgress(i, 100000);
        ASSERT_EQ(bar->value(), i);
    }
    // A frame may paint twice: the pending update, then the painting itself.
    const int framesAllowed = int(elapsed.elapsed() / TProgressForm::kFrameMs) + 1;
    EXPECT_LE(counter.paints, 2 * framesAllowed);
    const int before = counter.paints;
    showProgress(100000, 100000);
    EXPECT_EQ(bar->value(), 100000);
    EXPECT_GT(counter.paints, before) << "the final record is not painted";
    animation->removeEventFilter(&counter);
    closeProgress();
}

TEST(About, PerProgramTextsAndVersion)
{
    ovtest::app();
    struct Row { AboutTexts (*texts)(); const char* caption; const char* title; };
    const Row rows[] = {
        {aboutOVTexts, "About Orvanta", "Orvanta"},
        {aboutOVARTexts, "About Orvanta Association Rules", "Orvanta\nAssociation\nRules"},
        {aboutOVMTexts, "About Orvanta Meta", "Orvanta\nMeta"},
        {aboutOVTabTexts, "About Orvanta Table", "Orvanta\nTable"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.caption);
        TAboutForm about(r.texts());
        EXPECT_EQ(about.windowTitle(), r.caption);
        EXPECT_EQ(about.findChild<QLabel*>("lblTitle")->text(), r.title);
        about.setVersion("5.1");
        EXPECT_EQ(about.findChild<QLabel*>("lblVersion")->text(), "Version: 5.1");
        EXPECT_TRUE(about.findChild<QLabel*>("Label2")->openExternalLinks());
        EXPECT_TRUE(about.findChild<QLabel*>("Label4")->text().contains("mailto:"));
    }
}

}  // namespace
