// Expressions read as linear rows over scalar variables and cells
// (logic/linear_form.cpp): what the bounds pass (logic/row_bounds.cpp)
// reads the model's rows with.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "common/value.hpp"
#include "model/loop_values.hpp"
#include "backends/gurobi/passes.hpp"
#include "backends/gurobi/state/row_facts.hpp"

namespace tarvo::gurobi {

struct LinearRow {
  std::map<std::string, double> coefs;
  double constant = 0.0;
  // The node each column was read from (for its script text).
  std::map<std::string, Value> nodes;
};

// The comparisons read as 0/1 columns of a row, by column name: the two
// sides they are switched by and the operator (for a truth of logic, its
// own node, none and no operator).
using TruthColumns = std::map<std::string, ComparisonKey>;

// The values a loop's range runs over, as loop_values reads them.
loop_values::Domain domain_of(const BoundParts& g);

// `node` as a linear row; none where it is not linear or cannot be read.
// `truths`, where given, lets a comparison over decision variables stand in
// a row as its 0/1 column (whatever way it is switched, the column is
// between 0 and 1 and the row holds of it as written).
// `any_cell` reads a cell whose index is not constant (a loop's) as a column
// of its own, for what needs only each term's coefficient and bounds.
std::optional<LinearRow> linear_row(const BoundParts& g, const Value& node, TruthColumns* truths = nullptr,
                                    bool any_cell = false);

// `left - right` as one linear row (the node each column was read from
// kept); none where a side is not linear or cannot be read.
std::optional<LinearRow> difference_row(const BoundParts& g, const Value& left, const Value& right, bool any_cell);

// Whether a declared variable type takes whole numbers only.
bool whole_number_type(const Value* vt);
// Whether the column a row read from `node` takes whole numbers only.
bool whole_number_column(const Inputs& in, const Value& node);

}  // namespace tarvo::gurobi
