// Pictures of the chart: BMP and JPG read back at the chart's size, WMF and EMF recognised by
// their content, walked record by record and converted by wmf2svg and emf2svg-conv, errors
// of an unwritable folder, and the clipboard copies with their MIME types.

#include "query/chartform.h"
#include "query/chartview.h"
#include "query/metafile.h"

#include "common/scriptedui.h"
#include "common/settings.h"

#include "fixtures.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QListWidget>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace query;
using namespace fixtures;

namespace {

unsigned u16(const std::string& b, size_t at)
{
    return unsigned(std::uint8_t(b[at])) | unsigned(std::uint8_t(b[at + 1])) << 8;
}

std::uint32_t u32(const std::string& b, size_t at)
{
    return u16(b, at) | std::uint32_t(u16(b, at + 2)) << 16;
}

// What a walk over a metafile found.
struct Walk {
    std::string error;              // empty when the file is sound
    std::vector<unsigned> types;    // record functions or types, in order
    std::vector<std::string> texts; // text records: WMF bytes as written, EMF as UTF-8
    int creates = 0, deletes = 0;
};

Walk failed(const char* why)
{
    Walk w;
    w.error = why;
    return w;
}

// WMF: placeable header, META_HEADER, records whose sizes add up to the file, META_EOF last.
Walk walkWmf(const std::string& b)
{
    Walk w;
    if (b.size() < 40 || u32(b, 0) != 0x9AC6CDD7u)
        return failed("no placeable header");
    unsigned checksum = 0;
    for (size_t i = 0; i < 20; i += 2)
        checksum ^= u16(b, i);
    if (checksum != u16(b, 20))
        return failed("bad checksum");
    if (u16(b, 22) != 1 || u16(b, 24) != 9 || u16(b, 26) != 0x0300)
        return failed("bad META_HEADER");
    if (u32(b, 28) * 2 != b.size() - 22)
        return failed("file size in words does not match");
    const std::uint32_t maxRecord = u32(b, 34);
    size_t pos = 40;
    while (pos + 6 <= b.size()) {
        const std::uint32_t words = u32(b, pos);
        const unsigned fn = u16(b, pos + 4);
        if (words < 3 || pos + words * 2 > b.size())
            return failed("record overruns the file");
        if (words > maxRecord)
            return failed("record larger than the header's largest");
        w.types.push_back(fn);
        if (fn == 0x02FA || fn == 0x02FB || fn == 0x02FC)
            ++w.creates;
        if (fn == 0x01F0)
            ++w.deletes;
        if (fn == 0x0A32) {
            const size_t n = u16(b, pos + 10);
            w.texts.push_back(b.substr(pos + 14, n));
        }
        pos += words * 2;
        if (fn == 0)
            break;
    }
    if (pos != b.size() || w.types.empty() || w.types.back() != 0)
        return failed("no META_EOF at the end");
    return w;
}

// EMF: header with its byte and record counts, records of 4-byte multiples, EOF last.
Walk walkEmf(const std::string& b)
{
    Walk w;
    if (b.size() < 108 || u32(b, 0) != 1 || u32(b, 40) != 0x464D4520u)
        return failed("no EMF header");
    if (u32(b, 48) != b.size())
        return failed("header byte count does not match");
    size_t pos = 0;
    while (pos + 8 <= b.size()) {
        const std::uint32_t type = u32(b, pos), size = u32(b, pos + 4);
        if (size < 8 || size % 4 || pos + size > b.size())
            return failed("record overruns the file");
        w.types.push_back(type);
        if (type == 38 || type == 39 || type == 82)
            ++w.creates;
        if (type == 40)
            ++w.deletes;
        if (type == 84) {
            const std::uint32_t n = u32(b, pos + 44), off = u32(b, pos + 48);
            QString text;
            for (std::uint32_t i = 0; i < n; ++i)
                text += QChar(char16_t(u16(b, pos + off + 2 * i)));
            w.texts.push_back(text.toStdString());
        }
        pos += size;
    }
    if (pos != b.size() || w.types.empty() || w.types.back() != 14)
        return failed("no EOF at the end");
    if (u32(b, 52) != w.types.size())
        return failed("header record count does not match");
    return w;
}

// "utf8" as a text record of the format holds it.
std::string recorded(const char* utf8, bool emf)
{
    return emf ? std::string(utf8) : ToWindows1252(QString::fromUtf8(utf8));
}

bool contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

std::string readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

class QueryChartExport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fixtures::isolateSettings();
        fixtures::ensureApplication();
        ovc::setProgramApplication(QStringLiteral("OV"));
    }

    void SetUp() override
    {
        ResetChartSettings();
        m_cube.SetStyle(plainStyle());
        m_cube.SetLeftSide(1);
        m_cube.SetTopSide(1);
        m_cube.CubeData.LeftTypes = {0};
        m_cube.CubeData.TopTypes = {7};
        m_cube.CubeData.MeasureCount = 1;
        feed(m_cube, {row(v("North"), v("2023"), "10"), row(v("North"), v("2024"), "20"), row(v("South €"), v("2023"), "-7")});
        m_form = std::make_unique<TChartForm>();
        m_form->setWindowTitle("Orvanta Query Result of Sales");
        m_form->ChartCube = &m_cube;
        m_form->SetChartTitle("Orvanta Query: Sales");
        m_form->View()->resize(420, 300);
        m_ui.dialogs.push_back([](QDialog& d) {
            d.findChild<QCheckBox*>("cbShowMarks")->setChecked(true);
            return int(QDialog::Accepted);
        });
        m_form->Timer1Timer();
    }

    void trigger(const char* name)
    {
        QAction* a = m_form->findChild<QAction*>(name);
        ASSERT_NE(a, nullptr) << name;
        a->trigger();
    }

    TR9Cube m_cube;
    ovc::ScriptedUi m_ui;
    ovc::ScriptedUi::Scope m_scope{m_ui};
    std::unique_ptr<TChartForm> m_form;
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(QueryChartExport, BmpAndJpgAtTheChartsSize)
{
    struct Case {
        const char* action;
        const char* file;     // chosen without a suffix: the suffix is added
        const char* written;
        QByteArray format;
        bool whiteBack;
    } cases[] = {
        {"miExportBMP", "chart", "chart.bmp", "bmp", false},
        {"miExportJPG", "photo", "photo.jpg", "jpeg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        m_ui.fileNames = {m_dir.filePath(c.file)};
        trigger(c.action);
        QImageReader reader(m_dir.filePath(c.written));
        EXPECT_EQ(reader.format(), c.format);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), QSize(420, 300));
        const QColor corner = image.pixelColor(1, 1);
        const QColor back = c.whiteBack ? QColor(Qt::white) : m_form->View()->Look().backColor;
        EXPECT_LE(std::abs(corner.red() - back.red()) + std::abs(corner.green() - back.green()) + std::abs(corner.blue() - back.blue()), 9);
    }
    EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(QueryChartExport, MetafilesAreRecognisedWalkedAndConverted)
{
    struct Case {
        const char* action;
        const char* file;
        const char* mime;
        bool emf;
    } cases[] = {
        {"miExportWMF", "chart.wmf", "image/wmf", false},
        {"miExportEMF", "chart.emf", "image/emf", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const QString path = m_dir.filePath(c.file);
        m_ui.fileNames = {path};
        trigger(c.action);
        const std::string bytes = readAll(path);
        EXPECT_EQ(QMimeDatabase().mimeTypeForData(QByteArray::fromStdString(bytes)).name(), c.mime);
        const Walk w = c.emf ? walkEmf(bytes) : walkWmf(bytes);
        ASSERT_EQ(w.error, "");
        EXPECT_TRUE(contains(w.texts, "Orvanta Query: Sales"));
        // The legend's label in windows-1252 (WMF) or UTF-16 (EMF).
        EXPECT_TRUE(contains(w.texts, recorded("South €", c.emf)));
        EXPECT_GT(w.creates, 2);
        EXPECT_EQ(w.creates, w.deletes);

        const QString tool = QStandardPaths::findExecutable(c.emf ? "emf2svg-conv" : "wmf2svg");
        if (tool.isEmpty()) {
            ADD_FAILURE() << "converter missing: install libwmf-bin and emf2svg (scripts/setup)";
            continue;
        }
        const QString svg = path + ".svg";
        QProcess p;
        p.start(tool, c.emf ? QStringList{"-i", path, "-o", svg} : QStringList{"-o", svg, path});
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const std::string out = readAll(svg);
        EXPECT_NE(out.find("<svg"), std::string::npos);
        if (c.emf) {
            EXPECT_NE(out.find("Orvanta Query: Sales"), std::string::npos);
        }
    }
    EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(QueryChartExport, UnwritableFolderGivesAnErrorBoxAndNoFile)
{
    // A folder nobody may write to: a read-only one, or (the superuser writes anywhere)
    // the process file system.
    QString folder = m_dir.filePath("locked");
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (::geteuid() == 0)
        folder = QStringLiteral("/proc/self");
    int n = 0;
    for (const char* action : {"miExportBMP", "miExportJPG", "miExportWMF", "miExportEMF"}) {
        SCOPED_TRACE(action);
        const QString path = folder + "/chart-" + QString::number(n++) + ".pic";
        m_ui.fileNames = {path};
        trigger(action);
        ASSERT_EQ(m_ui.messages.size(), size_t(n));
        EXPECT_EQ(m_ui.messages.back().icon, QMessageBox::Critical);
        EXPECT_EQ(m_ui.messages.back().title, "Orvanta Query Result of Sales");
        EXPECT_FALSE(QFile::exists(path));
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).filter("chart-").size(), 0);
    QFile::setPermissions(m_dir.filePath("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(QueryChartExport, CopiesOfferTheImageAndTheMetafile)
{
    struct Case {
        const char* action;
        QStringList types; // besides the image
        bool emf;
    } cases[] = {
        {"miCopyBMP", {}, false},
        {"miCopyWMF", {"image/wmf", "image/x-wmf"}, false},
        {"miCopyEMF", {"image/emf", "image/x-emf"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        trigger(c.action);
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        ASSERT_NE(mime, nullptr);
        EXPECT_TRUE(mime->hasImage());
        EXPECT_EQ(qvariant_cast<QImage>(mime->imageData()).size(), QSize(420, 300));
        for (const QString& type : c.types) {
            const std::string bytes = mime->data(type).toStdString();
            const Walk w = c.emf ? walkEmf(bytes) : walkWmf(bytes);
            EXPECT_EQ(w.error, "") << type.toStdString();
        }
    }
}

TEST(QueryMetafile, TextObjectsAndShapesOfBothFormats)
{
    fixtures::ensureApplication();
    EXPECT_EQ(ToWindows1252(QString::fromUtf8("Umsätze € — 漢 😀")), "Ums\xE4tze \x80 \x97 ? ?");
    for (MetafileFormat format : {MetafileFormat::Wmf, MetafileFormat::Emf}) {
        const bool emf = format == MetafileFormat::Emf;
        SCOPED_TRACE(emf ? "EMF" : "WMF");
        const std::string bytes = RenderMetafile(QSize(200, 100), format, [](QPainter& p) {
            p.setPen(Qt::black);
            p.setBrush(QColor(255, 0, 0, 128)); // alpha is dropped, the colour stays
            p.drawRect(10, 10, 50, 30);
            p.drawEllipse(QRectF(70, 10, 40, 30));
            QPainterPath pie;
            pie.moveTo(150, 50);
            pie.arcTo(QRectF(120, 20, 60, 60), 0, 120);
            pie.closeSubpath();
            p.drawPath(pie);
            p.setClipRect(0, 0, 100, 100);
            p.drawText(QPointF(5, 90), QString::fromUtf8("Grüße"));
            p.setClipping(false);
            p.setPen(QPen(Qt::blue, 3));
            p.drawPolyline(QPolygonF({QPointF(0, 0), QPointF(50, 50), QPointF(100, 0)}));
        });
        const Walk w = emf ? walkEmf(bytes) : walkWmf(bytes);
        ASSERT_EQ(w.error, "");
        EXPECT_EQ(w.texts, std::vector<std::string>{recorded("Grüße", emf)});
        EXPECT_EQ(w.creates, w.deletes);
        auto has = [&](unsigned t) { return std::find(w.types.begin(), w.types.end(), t) != w.types.end(); };
        // Rectangle, ellipse, the pie as a polygon, the polyline, a clip saved and restored.
        for (unsigned t : emf ? std::vector<unsigned>{43, 42, 3, 4, 33, 30, 34} : std::vector<unsigned>{0x041B, 0x0418, 0x0324, 0x0325, 0x001E, 0x0416, 0x0127})
            EXPECT_TRUE(has(t)) << t;
        // The brush colour without alpha: COLORREF 0x000000FF.
        const std::string solidRed = emf ? std::string("\x27\0\0\0", 4) : std::string("\xFC\x02", 2);
        EXPECT_NE(bytes.find(solidRed), std::string::npos);
    }
}
