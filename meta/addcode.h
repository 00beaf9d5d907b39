// The fact-loading code of a cube: M lines that build the dimension and measure value lists
// in the cube's order and add one fact with AddFactData^OV51. A pure function; no Qt.
#pragma once

#include <string>
#include <vector>

namespace meta {

// The lines for cube "cubeName" with dimensions and measures in their list order. Every line
// begins with one blank (an M line without a label). Names inside string literals have their
// double quotes doubled; in comment lines and placeholders control characters become blanks.
std::vector<std::string> addOneRecordCode(const std::string& cubeName, const std::vector<std::string>& dimensions,
                                          const std::vector<std::string>& measures);

}  // namespace meta
