// Local variables: each name is a tree of nodes whose children are kept in M collation order.
// A job's symbol table maps interned name ids to shared nodes, so NEW can swap a name's node
// and by-reference parameters can share one node between two names.
// Layer: locals; knows values, not the interpreter.
#pragma once

#include "mumps/value.h"

#include <map>
#include <memory>
#include <vector>

namespace mumps {

struct SubscriptLess {
    bool operator()(const Value& a, const Value& b) const { return collate(a, b) < 0; }
};

struct LNode {
    bool has = false;  // the node holds a value
    Value val;
    std::map<Value, LNode, SubscriptLess> kids;

    int data() const { return (has ? 1 : 0) + (kids.empty() ? 0 : 10); }
    bool empty() const { return !has && kids.empty(); }
    void clear()
    {
        has = false;
        val.clear();
        kids.clear();
    }
};

using LVar = std::shared_ptr<LNode>;

}  // namespace mumps
