// Import of a cube definition into the store.
#include "meta/cubeimport.h"

#include "common/util.h"

#include <QString>

#include <map>

namespace meta {

namespace {

constexpr size_t kMaxNameBytes = 200;  // the longest name the store takes

// A name the store takes: not empty, no double quote, no control byte, at most 200 bytes.
bool storableName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxNameBytes)
        return false;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127 || c == '"')
            return false;
    }
    return true;
}

// "name" for a message: control characters shown as "#" and their code, as the file writes them.
std::string shown(const std::string& name)
{
    std::string s;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127)
            s += "#" + std::to_string(b);
        else
            s += c;
    }
    return s;
}

void checkName(const char* kind, const std::string& name)
{
    if (!storableName(name))
        throw ImportRefused(std::string("Orvanta ") + kind + " name \"" + shown(name) +
                            "\" cannot be stored: a name must not be empty, hold a double quote or a control "
                            "character, or be longer than 200 bytes.\nFile does not imported.");
}

// Refuses measures whose names are equal ignoring letter case, as a typed measure name equal to
// one of the cube's is refused; the message lists each such group of names.
void checkMeasureDuplicates(const std::vector<TOVMeasure>& measures)
{
    std::map<QString, std::vector<std::string>> byFolded;
    std::vector<QString> order;  // the groups in the order of their first name in the file
    for (const TOVMeasure& m : measures) {
        const QString folded = QString::fromUtf8(m.Name.data(), qsizetype(m.Name.size())).toCaseFolded();
        auto& group = byFolded[folded];
        if (group.empty())
            order.push_back(folded);
        group.push_back(m.Name);
    }
    std::string groups;
    for (const QString& folded : order) {
        const auto& group = byFolded[folded];
        if (group.size() < 2)
            continue;
        std::string line;
        for (const std::string& name : group)
            line += (line.empty() ? "\"" : ", \"") + name + "\"";
        groups += line + "\n";
    }
    if (!groups.empty())
        throw ImportRefused("Orvanta cube measures of the same name (letter case aside) are listed in the file:\n" +
                            groups + "File does not imported.");
}

}  // namespace

std::string strippedCubeName(const std::string& name)
{
    size_t b = 0, e = name.size();
    while (b < e && static_cast<unsigned char>(name[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(name[e - 1]) <= 32)
        --e;
    return name.substr(b, e - b);
}

ImportedCube importMetaCube(MetaStore& store, TOVMetaCube cube)
{
    // {====== Checks: nothing is written before all of them pass
    const std::string cubeName = strippedCubeName(cube.Name);
    checkName("cube", cubeName);
    std::map<std::string, std::vector<size_t>> itemsByName;
    for (size_t i = 0; i < cube.Dimensions.size(); ++i) {
        const TOVDimension& d = cube.Dimensions[i];
        checkName("dimension", d.Name);
        auto& same = itemsByName[d.Name];
        if (!same.empty() && cube.Dimensions[same.front()].Type != d.Type)
            throw ImportRefused("Orvanta dimension \"" + d.Name +
                                "\" is listed twice in the file with different types.\nFile does not imported.");
        same.push_back(i);
    }
    for (const TOVMeasure& m : cube.Measures)
        checkName("measure", m.Name);
    checkMeasureDuplicates(cube.Measures);

    if (store.CubeNameExists(cubeName))
        throw ImportRefused("Orvanta cube \"" + cubeName +
                            "\" already exist.\nCheck and delete this cube metadata first.\nFile does not imported.");

    // One walk over the store's dimensions for the whole file.
    std::vector<bool> otherType(cube.Dimensions.size(), false);
    for (const TDimension& stored : store.StoreDimensions()) {
        const auto it = itemsByName.find(stored.Name);
        if (it == itemsByName.end())
            continue;
        const std::string& id = stored.Id;
        const int type = ovc::atoiText(stored.Type);
        for (size_t i : it->second) {
            if (type != int(cube.Dimensions[i].Type))
                otherType[i] = true;
            else
                cube.Dimensions[i].DimensionId = id;
        }
    }
    for (size_t i = 0; i < cube.Dimensions.size(); ++i)
        if (otherType[i])
            throw ImportRefused("Orvanta dimension \"" + cube.Dimensions[i].Name +
                                "\" already exist and have different type.\nThis Orvanta version does not support "
                                "dimension overriding.\nFile does not imported.");
    // }======

    ImportedCube out;
    out.Name = cubeName;
    out.Id = store.CreateCube(cubeName);
    std::map<std::string, std::string> created;
    for (const TOVDimension& d : cube.Dimensions) {
        TDimension row;
        row.Name = d.Name;
        row.Type = std::to_string(int(d.Type));
        row.Id = d.DimensionId;
        if (row.Id.empty()) {
            auto it = created.find(d.Name);
            if (it == created.end())
                it = created.emplace(d.Name, store.CreateDimension(d.Name, row.Type)).first;
            row.Id = it->second;
        }
        out.Dimensions.push_back(std::move(row));
    }
    store.SaveCubeDimensions(out.Id, out.Dimensions);
    for (const TOVMeasure& m : cube.Measures)
        out.Measures.push_back(m.Name);
    store.SaveCubeMeasures(out.Id, out.Measures);
    return out;
}

}  // namespace meta
