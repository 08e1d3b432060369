// What holds for the statement being written: its label, its place and
// model line, the ways a truth value met in it is used, and the modes of a
// key being rendered or a count that must be 0 being built. Set around a
// call and put back after it.
#pragma once

#include <cstdint>
#include <optional>

#include "common/value.hpp"
#include "model/logic_links.hpp"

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
  // Which ways a truth value met while printing an expression is used: set
  // from the sign it stands at in a row or the objective.
  int truth_need = kNeedBoth;
  // Set while the structural key of a sum of comparisons is rendered: the
  // emitters then write nothing and take no number.
  bool rendering_key = false;
  // Set while a count that must be 0 is built: its comparisons must all
  // fail, each a row of its own with no 0/1 variable.
  bool counted_terms_fail = false;
  // Set while the bounds of a decision variable are written: they are data,
  // and gurobipy takes a bound as a number, not as an expression.
  bool sums_of_data = false;
};

CallContext& call_ctx(Generator& g);
const CallContext& call_ctx(const Generator& g);

// Sets truth_need for a block and puts it back after.
class NeedScope {
 public:
  NeedScope(CallContext& ctx, int need) : ctx_(ctx), saved_(ctx_.truth_need) { ctx_.truth_need = need; }
  ~NeedScope() { ctx_.truth_need = saved_; }
  NeedScope(const NeedScope&) = delete;
  NeedScope& operator=(const NeedScope&) = delete;

 private:
  CallContext& ctx_;
  int saved_;
};

}  // namespace tarvo::gurobi
