// A model tree handed over by a caller may contain itself (a node that is
// its own part). Walks that follow such a tree would run to the depth limit,
// and walks that try several readings of each node would take time doubling
// with each level: such a tree is refused once, before any walk.
#pragma once

#include "common/value.hpp"

namespace tarvo {

// RecursionError when some node or list under `root` contains itself; a
// subtree shared by several parents is no cycle. One pass, without recursion.
void refuse_self_containing(const Value& root);

// Whether `v` is a map or list that one reference holds (`v` itself): a
// walk reaches it only through that reference, so it needs no entry among
// the nodes already seen (a tree of millions of nodes holds nearly all of
// its nodes so).
bool held_once(const Value& v);

}  // namespace tarvo
