// The requests of ovmeta that write a cube's definition: the dimension and measure lists of a
// cube (written after every change), new dimensions and cubes, the store's dimensions, and the
// two deletions. QWidget-free; every id and name put into a command is an M string literal
// (ovc::mString), names read back from the server included.
#pragma once

#include "common/cubestore.h"
#include "common/queryrecords.h"

#include <string>
#include <vector>

namespace ovc {
class Session;
}

namespace meta {

using ovc::TDimension;

class MetaStore {
public:
    explicit MetaStore(ovc::Session& session) : m_session(session), m_cubes(session) {}

    // A store dimension: Id, Name of $$GetDimNameMD, Type of its attribute 1.
    TDimension LoadDimensionInfo(const std::string& id) { return m_cubes.LoadDimension(id); }
    // Every dimension of the store in store order ($$OrderDimsMD from "" until "").
    std::vector<TDimension> StoreDimensions();

    // The cube's dimension list: the local "dims", SetDimsMD, and the "meta dims" node.
    void SaveCubeDimensions(const std::string& cubeId, const std::vector<TDimension>& dims);
    // The cube's measure list: "meas" killed, "additive", each measure by its position, the
    // copies ("meas",n,cube) of measures after the last one killed, and the "meta meas" node;
    // all in one transaction, rolled back when the store refuses any of it.
    void SaveCubeMeasures(const std::string& cubeId, const std::vector<std::string>& measures);

    // A new store dimension of "name" with attribute 1 of type code "type"; its id.
    std::string CreateDimension(const std::string& name, const std::string& type);
    // A new empty cube of "name"; its id.
    std::string CreateCube(const std::string& name);
    // Whether a cube of "name" exists ($$ExistFNameMD answers a non-zero integer).
    bool CubeNameExists(const std::string& name);
    // $$KillFactsData^OV51 and $$KillFactsMD^OV5MD of a cube: the reply, "0" when nothing was done.
    std::string KillFactsData(const std::string& cubeId);
    std::string KillFactsMD(const std::string& cubeId);

private:
    ovc::Session& m_session;
    ovc::CubeStore m_cubes;
};

}  // namespace meta
