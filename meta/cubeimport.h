// Creating a cube from a definition file's object in the store: the checks that refuse a file
// before anything is written (names the store refuses, measures of one name letter case aside,
// a cube of that name, a store dimension of the same name but another type), then the cube,
// its new dimensions and its lists.
// QWidget-free; the window shows the outcome.
//
// A file dimension matches the store dimensions of exactly its name (letter case and blanks
// count); the last match in store order gives its id, and every match must have its type.
// The store's dimensions are walked once for the whole file. Items of one name that match
// nothing create one store dimension, whose id every such row takes.
#pragma once

#include "meta/metastore.h"
#include "meta/ovexport.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace meta {

// The import is refused; nothing has been written. what() is the message for the user.
class ImportRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ImportedCube {
    std::string Id;
    std::string Name;  // as created: the file's name without leading and trailing blanks
    std::vector<TDimension> Dimensions;
    std::vector<std::string> Measures;
};

// Imports "cube" into the store of "store". Throws ImportRefused before the first write, or
// the session's error during the writes (what was written before it stays written).
ImportedCube importMetaCube(MetaStore& store, TOVMetaCube cube);

// The cube name of a file as the import creates it: leading and trailing blanks and control
// characters removed.
std::string strippedCubeName(const std::string& name);

}  // namespace meta
