// ovmeta's file commands: the cube definition file's export and import, and the window with
// the code that adds one fact to the open cube.
#include "meta/ovmainform.h"

#include "meta/addcode.h"
#include "meta/addcodeform.h"
#include "meta/cubeimport.h"
#include "meta/ovexport.h"

#include "common/resultactions.h"
#include "common/uiservices.h"
#include "common/util.h"

#include <QFile>

namespace meta {

namespace {

const QString kFilter = QStringLiteral("OV Meta Cube (*.ovm)");

QString text(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

void TOVMainForm::miExportClick()
{
    // A type the file cannot hold refuses the export before a file is chosen or touched.
    std::vector<DimensionRow> rows;
    for (const TDimension& d : m_dims)
        rows.push_back({d.Name, d.Type});
    TOVMetaCube cube;
    try {
        cube = metaCubeFromRows(CubeName, rows, m_measures);
    } catch (const DefinitionError& e) {
        ovc::errorBox(this, caption(), QString::fromUtf8(e.what()) + QStringLiteral("\nThe cube was not exported."));
        return;
    }
    // Written whole or not at all; a failure is shown in an error box.
    ovc::exportText(this, QStringLiteral("Export Orvanta Cube"), kFilter, QStringLiteral("ovm"),
                    [&] { return writeMetaCube(cube).toStdString(); });
}

void TOVMainForm::miImportClick()
{
    const QString path = ovc::ui().openFileName(this, QStringLiteral("Import Orvanta Cube"), QString(), kFilter);
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ovc::errorBox(this, caption(), QStringLiteral("Cannot open the file \"%1\": %2").arg(path, file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    TOVMetaCube cube;
    try {
        const QString codePage = ovc::ReadOptionString(QStringLiteral("OvmCodePage"), QStringLiteral("windows-1252"));
        cube = readMetaCube(bytes, codePage.toLatin1());
    } catch (const DefinitionError& e) {
        ovc::errorBox(this, caption(),
                      QStringLiteral("The file \"%1\" is not an Orvanta cube definition.\n%2").arg(path, QString::fromUtf8(e.what())));
        return;
    }
    ImportedCube imported;
    try {
        imported = importMetaCube(m_store, std::move(cube));
    } catch (const ImportRefused& e) {
        ovc::errorBox(this, caption(), QString::fromUtf8(e.what()));
        return;
    }
    showCube(imported.Id, imported.Name, std::move(imported.Dimensions), std::move(imported.Measures));
    ovc::infoBox(this, caption(), QStringLiteral("Metadata of Orvanta cube \"%1\" was imported.").arg(text(imported.Name)));
}

void TOVMainForm::miCodeClick()
{
    std::vector<std::string> dims;
    for (const TDimension& d : m_dims)
        dims.push_back(d.Name);
    TAddCodeForm form(this);
    form.setCode(CubeName, addOneRecordCode(CubeName, dims, m_measures));
    ovc::ui().execDialog(form);
}

}  // namespace meta
