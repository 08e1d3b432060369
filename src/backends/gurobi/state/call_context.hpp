// What holds for the statement being written: its label, its place and
// model line, and whether a count that must be 0 is being built. Set around
// a call and put back after it. (The modes the emitters pass down are
// EmitModes, passes.hpp.)
#pragma once

#include <cstdint>
#include <optional>

#include "common/value.hpp"

namespace tarvo::gurobi {

struct Generator;

struct CallContext {
  Value active_label;  // _active_label_name_expr: None or a name expression
  // The top-level constraint being written and its position: a constraint
  // inside a forall is named as the top-level one is, at its own line.
  Value constraint_node;
  size_t constraint_index = 0;
  // The model line of the statement being written (objective or constraint).
  std::optional<int64_t> statement_line;
  // Set while the objective is written (its faults name the objective).
  bool in_objective = false;
  // Set while a count that must be 0 is built: its comparisons must all
  // fail, each a row of its own with no 0/1 variable. The first count built
  // while it is set clears it, for the counts nested in it and after it.
  bool counted_terms_fail = false;
  // Set while the checks of the model's logic are written: a constraint
  // writes its check (constraints/point_checks.hpp), a forall its loops.
  bool writing_checks = false;
};

CallContext& call_ctx(Generator& g);
const CallContext& call_ctx(const Generator& g);

}  // namespace tarvo::gurobi
