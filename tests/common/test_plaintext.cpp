// Names, values and server texts are shown as the text they are: markup in a name reaches the
// program's message box and its labels as plain text, a window title keeps "[*]", and a name
// of any length leaves the message box within the screen.
#include "common/connections.h"
#include "common/connectloop.h"
#include "common/login.h"
#include "common/progressform.h"
#include "common/scriptedui.h"
#include "common/uiservices.h"
#include "fakesession.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <limits>

#include <QFontMetrics>
#include <QLabel>
#include <QScreen>
#include <QTreeWidget>
#include <QWindow>

using namespace ovc;

namespace {

const QString kMarkup = QStringLiteral("<b>Bold</b> & <i>it</i> <h1>Big</h1><img src=\"x\">");

// Answers as ScriptedUi does, and builds each message as the program's own box, recording
// what its text label was given and how it reads it.
class BoxBuildingUi : public ScriptedUi {
public:
    struct Shown {
        QString text;
        Qt::TextFormat format;
    };
    std::vector<Shown> shown;

    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override
    {
        MessageBox box(icon, title, text, buttons, parent);
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        EXPECT_NE(label, nullptr);
        if (label)
            shown.push_back({label->text(), label->textFormat()});
        return ScriptedUi::message(parent, icon, title, text, buttons, defaultButton);
    }
};

// A connection whose name holds markup fails to connect: its message box shows the name as
// typed, as plain text.
TEST(PlainText, MarkupInANameReachesTheMessageBoxAsText)
{
    ovtest::TempSettings settings;
    BoxBuildingUi ui;
    ScriptedUi::Scope scope{ui};
    ASSERT_TRUE(SaveStoredConnection({kMarkup, "downhost", "", "5000", "USER"}));
    ovtest::FakeSession server;
    server.canConnect = [](ovtest::FakeSession&) { return false; };
    ui.dialogs.push_back([](QDialog& d) {
        auto* list = d.findChild<QTreeWidget*>("lwConnections");
        list->setCurrentItem(list->topLevelItem(0));
        return int(QDialog::Accepted);
    });
    ConnectLoopParams params = ovConnectParams(server);
    params.exitProcess = [] {};
    QWidget window;
    window.setWindowTitle("Orvanta");
    runFirstConnect(&window, server, params);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Failed to connect to " + kMarkup + "\nPlease check that the server is running.");
    EXPECT_EQ(ui.shown[0].format, Qt::PlainText);
}

// The labels of the shared dialogs that show a name or a server text read it as plain text.
TEST(PlainText, LabelsShowNamesAndServerTextsAsText)
{
    ovtest::app();
    TLoginDialog login;
    login.setDatabase(kMarkup);
    TAboutForm about(aboutOVMTexts());
    about.setVersion(kMarkup);
    const struct {
        const char* name;
        QLabel* label;
        QString text;
    } rows[] = {
        {"login: database", login.findChild<QLabel*>("lblDatabase"), kMarkup},
        {"about: server version", about.findChild<QLabel*>("lblVersion"), "Version: " + kMarkup},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NE(r.label, nullptr);
        EXPECT_EQ(r.label->textFormat(), Qt::PlainText);
        EXPECT_EQ(r.label->text(), r.text);
    }
}

// Window titles show "[*]" in a name as it stands; Qt would take it for the modified mark.
TEST(PlainText, WindowTitlesKeepThePlaceholderText)
{
    ovtest::app();
    for (const QString& name : {QStringLiteral("Sales"), QStringLiteral("Sales [*]"), QStringLiteral("[*][*]x[*]"),
                                QStringLiteral("a [* ] b"), kMarkup}) {
        SCOPED_TRACE(name.toStdString());
        QWidget w;
        w.setWindowTitle(captionText("Orvanta Query Result of " + name));
        w.show();
        ASSERT_NE(w.windowHandle(), nullptr);
        EXPECT_EQ(w.windowHandle()->title(), "Orvanta Query Result of " + name);
    }
}

// Over-long lines keep their beginning and end around "…", a surrogate pair stays whole, a
// text of many lines keeps its first and last lines, and a word too wide for the box keeps
// both its ends.
TEST(PlainText, MessageTextsAreCutToWhatFitsAScreen)
{
    ovtest::app();
    const QFontMetrics metrics(QApplication::font());
    const int anyWidth = std::numeric_limits<int>::max();
    const QString ellipsis(QChar(0x2026));
    const QString longName(100000, QLatin1Char('n'));
    const QString tail = "\" already exist in the current Orvanta cube, enter another measure name";
    const QString sentence = "Measure \"" + longName + tail;
    QStringList manyLines;
    for (int i = 1; i <= 40; ++i)
        manyLines << QString::number(i);
    QString pairs;
    for (int i = 0; i < 400; ++i)
        pairs += QString::fromUcs4(U"\U0001F600");
    const QString keptLines = QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", ellipsis,
                                          "30", "31", "32", "33", "34", "35", "36", "37", "38", "39", "40"}
                                  .join('\n');
    const QString path = QStringLiteral("/home/user/cubes/sales.ovm");
    const struct {
        const char* name;
        QString text;
        int wordWidth;
        QString expected;  // empty: only the general checks
    } rows[] = {
        {"short", "Data of the cube \"Sales\" was deleted.", anyWidth, "Data of the cube \"Sales\" was deleted."},
        {"exactly the limit", QString(kMessageLineChars, 'x'), anyWidth, QString(kMessageLineChars, 'x')},
        {"one over", QString(kMessageLineChars + 1, 'x'), anyWidth, QString(150, 'x') + ellipsis + QString(149, 'x')},
        {"a name of 100,000 characters", sentence, anyWidth,
         "Measure \"" + QString(141, 'n') + ellipsis + QString(149 - tail.size(), 'n') + tail},
        {"40 lines", manyLines.join('\n'), anyWidth, keptLines},
        {"surrogate pairs", pairs, anyWidth, {}},
        {"a path that fits", "Cannot open the file \"" + path + "\".", metrics.horizontalAdvance("\"" + path + "\"."),
         "Cannot open the file \"" + path + "\"."},
        {"a word too wide", sentence, 300, {}},
        {"surrogate pairs too wide", pairs, 200, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const QString shown = messageBoxText(r.text, metrics, r.wordWidth);
        if (!r.expected.isEmpty()) {
            EXPECT_EQ(shown.toStdString(), r.expected.toStdString());
        }
        const QStringList lines = shown.split('\n');
        EXPECT_LE(lines.size(), kMessageLines);
        for (const QString& line : lines) {
            EXPECT_LE(line.size(), kMessageLineChars);
            for (const QString& word : line.split(' '))
                EXPECT_LE(metrics.horizontalAdvance(word), r.wordWidth) << word.toStdString();
        }
        for (qsizetype i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].isHighSurrogate(), i + 1 < shown.size() && shown[i + 1].isLowSurrogate()) << i;
            if (shown[i].isHighSurrogate())
                ++i;
        }
        if (r.text.startsWith("Measure")) {
            EXPECT_TRUE(shown.startsWith("Measure \"nnn")) << shown.toStdString();
            EXPECT_TRUE(shown.endsWith("nnn" + tail)) << shown.toStdString();
            EXPECT_EQ(shown.count(ellipsis), 1) << "one cut";
        }
    }
}

// The box of a 100,000-character name stays on the screen, and its label is as wide as the
// widest run of text it cannot break, so that no word is cut at the box's edge.
TEST(PlainText, AMessageBoxOfAVeryLongNameFitsTheScreen)
{
    ovtest::app();
    MessageBox box(QMessageBox::Warning, "Orvanta Meta",
                   "Orvanta measure name \"" + QString(100000, 'n') +
                       "\" cannot be stored: a name must not be empty, hold a double quote or a control character, "
                       "or be longer than 200 bytes.\nFile does not imported.",
                   QMessageBox::Ok, nullptr);
    box.show();
    const QRect screen = box.screen()->availableGeometry();
    EXPECT_LE(box.width(), screen.width());
    EXPECT_LE(box.height(), screen.height());
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    // The label's minimum width is that of the widest run it cannot break.
    EXPECT_GE(label->width(), label->minimumSizeHint().width());
    EXPECT_TRUE(label->text().contains(QChar(0x2026)));
}

}  // namespace
