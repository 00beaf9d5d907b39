// ovmeta's cube commands: New, Open and the two deletions of a cube, and the add, delete and
// move buttons of its dimension and measure lists. Every change is written to the store before
// the handler returns.
#include "meta/ovmainform.h"

#include "meta/newdialogs.h"

#include "common/cubestore.h"
#include "common/hourglass.h"
#include "common/itemlistform.h"
#include "common/listmoves.h"
#include "common/listview.h"
#include "common/storerefusals.h"
#include "common/uiservices.h"

#include <QLineEdit>

#include <optional>

namespace meta {

namespace {

QString text(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

std::string cleanTyped(const QString& typed) { return ovc::CubeStore::CleanName(typed.toStdString()); }

// Whether "name" equals one of "names" ignoring letter case.
template <class Names, class Get>
bool containsIgnoringCase(const Names& names, const std::string& name, Get get)
{
    const QString n = text(name);
    for (const auto& entry : names)
        if (QString::compare(text(get(entry)), n, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The warning for a cleaned name that the store would refuse, with "what" ("Cube", "Dimension",
// "Measure") naming the kind of name; nothing when the store takes the name.
std::optional<QString> refusedNameWarning(const QString& what, const std::string& name)
{
    const auto refusal = ovc::CubeStore::RefusedName(name);
    if (!refusal)
        return std::nullopt;
    if (*refusal == ovc::CubeStore::NameRefusal::TooLong)
        return QStringLiteral("%1 name cannot be longer than %2 bytes; this one has %3 (a letter such as \"ö\" "
                              "takes two).")
            .arg(what)
            .arg(ovc::CubeStore::kMaxNameBytes)
            .arg(name.size());
    return QStringLiteral("%1 name cannot hold control characters such as a tab.").arg(what);
}

}  // namespace

// {====== New, Open, Delete

void TOVMainForm::miNewClick()
{
    ovc::TNewCube dialog(this);
    dialog.setItemName(QString());
    for (;;) {
        const std::vector<ovc::IdName> cubes = m_cubes.Cubes();
        QStringList names;
        for (const auto& c : cubes)
            names << text(c.second);
        dialog.setExistingNames(names);
        if (ovc::ui().execDialog(dialog) != QDialog::Accepted)
            return;
        const std::string name = cleanTyped(dialog.itemName());
        if (name.empty()) {
            ovc::warningBox(this, caption(), QStringLiteral("Cube name cannot be an empty string."));
            continue;
        }
        if (containsIgnoringCase(cubes, name, [](const ovc::IdName& c) { return c.second; })) {
            ovc::warningBox(this, caption(),
                            QStringLiteral("Cube name must be different from the any other existing cube name."));
            continue;
        }
        if (const auto warning = refusedNameWarning(QStringLiteral("Cube"), name)) {
            ovc::warningBox(this, caption(), *warning);
            continue;
        }
        // The controls follow the store's answer: a refused create leaves the window as it was.
        const std::string id = m_store.CreateCube(name);
        showCube(id, name, {}, {});
        return;
    }
}

void TOVMainForm::miOpenClick()
{
    ovc::TCubeListForm dialog(this);
    dialog.setWindowTitle(QStringLiteral("Open Orvanta Cube"));
    dialog.SetConnect(&m_session);
    if (ovc::ui().execDialog(dialog) != QDialog::Accepted)
        return;
    OpenCube(std::to_string(dialog.selectedId()));
}

void TOVMainForm::OpenCube(const std::string& id)
{
    // Everything is read before the window changes, so a failed read leaves the open cube,
    // its id and its rows together.
    ovc::CubeMetadata cube = m_cubes.LoadCubeMetadata(id);
    showCube(id, cube.CubeName, std::move(cube.Dimensions), std::move(cube.Measures));
}

void TOVMainForm::miDeleteDataClick()
{
    const QString name = text(CubeName);
    if (!ovc::askYesNo(this, caption(),
                       QStringLiteral("Are you sure want to delete all data of the cube \"%1\"?\nThis action can take a "
                                      "time and all data will be deleted except the cube definition.")
                           .arg(name)))
        return;
    std::string result;
    try {
        ovc::HourGlassCursor busy;
        result = m_store.KillFactsData(CubeId);
    } catch (const std::exception& e) {
        ovc::errorBox(this, caption(), QStringLiteral("There was an error while deleting data:\n") + ovc::ErrorText(e));
        result = "0";
    }
    if (result != "0")
        ovc::infoBox(this, caption(), QStringLiteral("Data of the cube \"%1\" was deleted.").arg(name));
}

void TOVMainForm::miDeleteMetadataClick()
{
    const QString name = text(CubeName);
    if (!ovc::askYesNo(this, caption(),
                       QStringLiteral("Are you sure want to delete the cube \"%1\"?\nThis action can take a time and all "
                                      "data and the cube definition will be deleted.")
                           .arg(name)))
        return;
    std::string result;
    try {
        ovc::HourGlassCursor busy;
        result = m_store.KillFactsData(CubeId);
        if (result != "0")
            result = m_store.KillFactsMD(CubeId);
    } catch (const std::exception& e) {
        ovc::errorBox(this, caption(), QStringLiteral("There was an error while deleting data:\n") + ovc::ErrorText(e));
        result = "0";
    }
    if (result == "0")
        return;
    ovc::infoBox(this, caption(), QStringLiteral("Data and definition of the cube \"%1\" was deleted.").arg(name));
    ResetEditor();
}

// }======

// After a save the store refused, the window shows what the store holds of the open cube, or no
// cube when another user has deleted it, so that the next change starts from the store's lists.
// An error of these reads is dropped: the refused save's error is the one the user is shown.
void TOVMainForm::showStoredCube()
{
    try {
        if (!m_cubes.CubeExists(CubeId)) {
            ResetEditor();
            return;
        }
        ovc::CubeMetadata cube = m_cubes.LoadCubeMetadata(CubeId);
        showCube(CubeId, cube.CubeName, std::move(cube.Dimensions), std::move(cube.Measures));
    } catch (...) {
    }
}

// {====== Dimensions

void TOVMainForm::dimensionsChanged(int select)
{
    refreshDimensions(select);
    try {
        m_store.SaveCubeDimensions(CubeId, m_dims);
    } catch (...) {
        showStoredCube();
        throw;
    }
}

void TOVMainForm::sbNewDimClick()
{
    TNewDimForm dialog(this);
    const std::vector<TDimension> available = [this] {
        ovc::HourGlassCursor busy;
        return m_store.StoreDimensions();
    }();
    dialog.setDimensions(available);
    while (ovc::ui().execDialog(dialog) == QDialog::Accepted) {
        TDimension d;
        if (dialog.newDimensionChosen()) {
            d.Name = cleanTyped(dialog.dimensionName());
            if (d.Name.empty()) {
                ovc::warningBox(this, caption(), QStringLiteral("There must be entered valid name of the new dimension."));
                continue;
            }
            if (containsIgnoringCase(available, d.Name, [](const TDimension& a) { return a.Name; })) {
                ovc::warningBox(this, caption(),
                                QStringLiteral("Dimension \"%1\" already exist in the current Orvanta storage, enter "
                                               "another dimension name")
                                    .arg(text(d.Name)));
                continue;
            }
            if (const auto warning = refusedNameWarning(QStringLiteral("Dimension"), d.Name)) {
                ovc::warningBox(this, caption(), *warning);
                continue;
            }
            d.Type = std::to_string(dialog.dimensionType());
        } else {
            const int index = dialog.selectedIndex();
            if (index < 0) {
                ovc::warningBox(this, caption(),
                                QStringLiteral("There must be selected existing or entered options of the new dimension."));
                continue;
            }
            d = available[size_t(index)];
        }
        if (d.Id.empty()) {
            // A name the store refuses brings the dialog back with what was typed.
            try {
                d.Id = m_store.CreateDimension(d.Name, d.Type);
            } catch (const std::exception& e) {
                const std::optional<QString> refusal = ovc::StoreRefusalSentence(e.what());
                if (!refusal)
                    throw;
                ovc::warningBox(this, caption(), *refusal);
                continue;
            }
        }
        m_dims.push_back(d);
        dimensionsChanged(int(m_dims.size()) - 1);
        return;
    }
}

void TOVMainForm::sbDelDimClick()
{
    const int index = lwDimensions->selectedIndex();
    if (index < 0) {
        ovc::infoBox(this, caption(), QStringLiteral("No any dimension was selected."));
        return;
    }
    if (!ovc::askYesNo(this, caption(),
                       QStringLiteral("Are you sure want to delete the dimension \"%1\" from this Orvanta cube?")
                           .arg(text(m_dims[size_t(index)].Name))))
        return;
    m_dims.erase(m_dims.begin() + index);
    dimensionsChanged();
}

void TOVMainForm::sbDimUpClick()
{
    // Nothing moves, and nothing is written, at the end of the list or without a selection.
    if (const int at = ovc::moveUp(m_dims, lwDimensions->selectedIndex()); at >= 0)
        dimensionsChanged(at);
}

void TOVMainForm::sbDimDownClick()
{
    // Nothing moves, and nothing is written, at the end of the list or without a selection.
    if (const int at = ovc::moveDown(m_dims, lwDimensions->selectedIndex()); at >= 0)
        dimensionsChanged(at);
}

// }======

// {====== Measures

void TOVMainForm::measuresChanged(int select)
{
    refreshMeasures(select);
    try {
        m_store.SaveCubeMeasures(CubeId, m_measures);
    } catch (...) {
        showStoredCube();
        throw;
    }
}

void TOVMainForm::sbNewMeasClick()
{
    TNewMeas dialog(this);
    QStringList names;
    for (const std::string& m : m_measures)
        names << text(m);
    dialog.setMeasures(names);
    while (ovc::ui().execDialog(dialog) == QDialog::Accepted) {
        const std::string name = cleanTyped(dialog.measureName());
        if (name.empty()) {
            ovc::warningBox(this, caption(), QStringLiteral("There must be entered valid name of the new measure."));
            continue;
        }
        if (containsIgnoringCase(m_measures, name, [](const std::string& m) { return m; })) {
            ovc::warningBox(this, caption(),
                            QStringLiteral("Measure \"%1\" already exist in the current Orvanta cube, enter another "
                                           "measure name")
                                .arg(text(name)));
            continue;
        }
        if (const auto warning = refusedNameWarning(QStringLiteral("Measure"), name)) {
            ovc::warningBox(this, caption(), *warning);
            continue;
        }
        m_measures.push_back(name);
        measuresChanged(int(m_measures.size()) - 1);
        return;
    }
}

void TOVMainForm::sbDelMeasClick()
{
    const int index = lwMeasures->selectedIndex();
    if (index < 0) {
        ovc::infoBox(this, caption(), QStringLiteral("No any measure was selected."));
        return;
    }
    if (!ovc::askYesNo(this, caption(),
                       QStringLiteral("Are you sure want to delete the measure \"%1\" from this Orvanta cube?")
                           .arg(text(m_measures[size_t(index)]))))
        return;
    m_measures.erase(m_measures.begin() + index);
    measuresChanged();
}

void TOVMainForm::sbMeasUpClick()
{
    // Nothing moves, and nothing is written, at the end of the list or without a selection.
    if (const int at = ovc::moveUp(m_measures, lwMeasures->selectedIndex()); at >= 0)
        measuresChanged(at);
}

void TOVMainForm::sbMeasDownClick()
{
    // Nothing moves, and nothing is written, at the end of the list or without a selection.
    if (const int at = ovc::moveDown(m_measures, lwMeasures->selectedIndex()); at >= 0)
        measuresChanged(at);
}

// }======

}  // namespace meta
