// Frames of the shared dialogs as the window system is told them: no minimise or maximise
// button on any dialog, a fixed size where the dialog has a fixed or dialog border, and the
// dialogs that open centred on the screen do so whatever their parent's position. Read back
// from the window flags and the geometry after showing (offscreen).
#include "common/connectform.h"
#include "common/dialogparts.h"
#include "common/editrestrform.h"
#include "common/itemlistform.h"
#include "common/login.h"
#include "common/progressform.h"
#include "common/selvalueform.h"
#include "common/uiservices.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <functional>
#include <memory>

using namespace ovc;

namespace {

struct Row {
    const char* name;
    std::function<std::unique_ptr<QDialog>(QWidget* parent)> make;
    bool fixed;
    bool screenCentre;
};

} // namespace

TEST(DialogFrames, FlagsSizeAndPlacement)
{
    ovtest::TempSettings settings;
    // A main window that has not been placed yet: at the screen's corner.
    QWidget parent;
    parent.setGeometry(0, 0, 200, 150);
    parent.show();
    const Row rows[] = {
        {"Select Connection", [](QWidget* p) { return std::make_unique<TConnectForm>(p); }, true, true},
        {"Edit Connection", [](QWidget* p) { return std::make_unique<TEditConnectionForm>(p); }, false, true},
        {"Database Login", [](QWidget* p) { return std::make_unique<TLoginDialog>(p); }, true, true},
        {"Open", [](QWidget* p) { return std::make_unique<TQueryListForm>(p); }, false, false},
        {"New", [](QWidget* p) { return std::make_unique<TNewQueryForm>(p); }, false, false},
        {"Condition", [](QWidget* p) { return std::make_unique<TEditRestrForm>(p); }, false, false},
        {"Value picker", [](QWidget* p) { return std::make_unique<TSelValueForm>(p); }, false, false},
        {"About", [](QWidget* p) { return std::make_unique<TAboutForm>(aboutOVTexts(), p); }, true, false},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<QDialog> dialog = r.make(&parent);
        dialog->show();
        const Qt::WindowFlags flags = dialog->windowFlags();
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        const QSize shown = dialog->size();
        EXPECT_EQ(dialog->minimumSize() == dialog->maximumSize(), r.fixed);
        if (r.fixed) {
            EXPECT_EQ(dialog->maximumSize(), shown);
            dialog->resize(900, 600);  // as the user's drag of the border would
            EXPECT_EQ(dialog->size(), shown);
        }
        if (r.screenCentre) {
            const QPoint centre = dialog->geometry().center();
            EXPECT_LE(std::abs(centre.x() - screen.center().x()), 2) << centre.x();
            EXPECT_LE(std::abs(centre.y() - screen.center().y()), 2) << centre.y();
        }
        // A second showing keeps the rules.
        dialog->hide();
        dialog->show();
        EXPECT_EQ(dialog->size(), shown);
        dialog->hide();
    }
}

TEST(DialogFrames, ProgressWindowIsAToolWindowWithoutButtonsAndIsCentred)
{
    ovtest::app();
    QWidget owner;
    owner.setGeometry(0, 0, 100, 100);
    showProgress(1, 10, &owner);
    ASSERT_NE(ProgressForm, nullptr);
    const Qt::WindowFlags flags = ProgressForm->windowFlags();
    // A tool window: window managers that give every dialog its buttons draw none on it.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::WindowSystemMenuHint));
    EXPECT_EQ(ProgressForm->minimumSize(), ProgressForm->maximumSize());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(ProgressForm->geometry().center().x() - screen.center().x()), 2);
    EXPECT_LE(std::abs(ProgressForm->geometry().center().y() - screen.center().y()), 2);
    closeProgress();
}

// A message box is at least as wide as its caption needs, so the window manager does not cut
// it; a box whose text is wider than its caption keeps Qt's own width.
TEST(DialogFrames, MessageBoxIsAsWideAsItsCaption)
{
    ovtest::app();
    const QString caption = QStringLiteral("Orvanta @ localhost : USER — Größe der Abfrage");
    QMessageBox plain(QMessageBox::Critical, caption, QStringLiteral("No."), QMessageBox::Ok);
    plain.show();
    MessageBox box(QMessageBox::Critical, caption, QStringLiteral("No."), QMessageBox::Ok, nullptr);
    box.show();
    const int needed = MessageBox::captionWidth(caption, &box);
    ASSERT_LT(plain.width(), needed); // else the row shows nothing
    EXPECT_GE(box.width(), needed);
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    EXPECT_GE(box.height(), plain.height() - 20);

    const QString wide = QString(60, QLatin1Char('x'));
    MessageBox wideText(QMessageBox::Critical, QStringLiteral("Q"), wide, QMessageBox::Ok, nullptr);
    QMessageBox plainWide(QMessageBox::Critical, QStringLiteral("Q"), wide, QMessageBox::Ok);
    wideText.show();
    plainWide.show();
    EXPECT_EQ(wideText.size(), plainWide.size());
}
