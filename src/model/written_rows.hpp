// Constraints written out one by one (common/written_rows.hpp) in a model
// tree: a run of rows of the parsed model's block stands in the tree's
// constraints as one node, which the SciPy back end builds straight from the
// block; every other reader takes the nodes the rows stand for, written out
// here as the compiler writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "common/value.hpp"
#include "common/written_rows.hpp"

namespace tarvo::written_rows {

// The node of the rows `first` .. `first + count - 1`, the first of them on `line`.
Value run_node(uint32_t first, uint32_t count, int line);
// The first row and the count of such a node; none for any other.
std::optional<std::pair<uint32_t, uint32_t>> run_of(const Value& node);

// The constraint node of row `r`: the one the compiler writes for the
// statement as the general parser reads it.
Value row_node(const RowBlock& b, uint32_t r);

// `tree` with its runs written out as their rows' nodes (itself when it has none).
Value expanded_tree(const Value& tree, const RowBlock& b);

}  // namespace tarvo::written_rows
