// The file chooser of the real services, headless: an open or a save dialog whose file types
// come from the file names alone. Qt's own dialog reads a file to learn its type, and a special
// file such as /proc/kmsg blocks that read, and the program, for good; here a file whose name
// and content disagree shows which of the two the dialog went by.
#include "common/uiservices.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QTest>

using namespace ovc;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(FileDialog, TypesComeFromNamesWithoutReadingTheFiles)
{
    ovtest::app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    writeFile(dir.filePath("report"), pdf);       // a PDF by content only
    writeFile(dir.filePath("table.csv"), pdf);    // a CSV file by name, a PDF by content
    writeFile(dir.filePath("notes.txt"), "plain text\n");
    const QMimeDatabase mimes;
    auto comment = [](const QMimeType& m) { return m.comment().isEmpty() ? m.name() : m.comment(); };
    // What reading the content would have said: the test means something only if it differs.
    ASSERT_EQ(mimes.mimeTypeForFile(dir.filePath("report")).name(), "application/pdf");

    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "open");
        QFileDialog dialog(nullptr, QStringLiteral("Export Report As CSV File"), dir.path(),
                           QStringLiteral("All Files (*)"));
        prepareFileDialog(dialog, save);
        EXPECT_EQ(dialog.acceptMode(), save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog.fileMode(), save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.show();
        auto* model = dialog.findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        auto typeOf = [&](const char* name) {
            const QModelIndex index = model->index(dir.filePath(QString::fromLatin1(name)));
            return model->data(index.siblingAtColumn(2)).toString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!typeOf("report").isEmpty() && !typeOf("table.csv").isEmpty(), 5000);
        EXPECT_EQ(typeOf("report"), comment(mimes.mimeTypeForFile(QStringLiteral("report"), QMimeDatabase::MatchExtension)));
        EXPECT_NE(typeOf("report"), comment(mimes.mimeTypeForName(QStringLiteral("application/pdf"))));
        EXPECT_EQ(typeOf("table.csv"), comment(mimes.mimeTypeForName(QStringLiteral("text/csv"))));
        EXPECT_EQ(typeOf("notes.txt"), comment(mimes.mimeTypeForName(QStringLiteral("text/plain"))));
        dialog.reject();
    }
}
