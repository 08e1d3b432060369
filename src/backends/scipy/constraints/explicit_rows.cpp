// Constraints written out one by one (`c1: 3*x[17] + 5*x[4] <= 120;`, as
// programs write models): the loop bodies' compiled rows, with no loop
// around them, take each straight to its sparse row. A row they do not
// claim goes the general way, which gives every message and every form.
#include "backends/scipy/constraints/explicit_rows.hpp"

#include "backends/scipy/compiled_terms.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"

namespace tarvo::scipy {

ExplicitRows::ExplicitRows(Generator& g) : g_(g), enabled_(may_compile_loops(g)), outer_(Value::new_map()) {}

bool ExplicitRows::emit(BuildState& state, const Value& constr) {
  if (!enabled_ || nodes::kind_of(constr) != node_kind::kConstraint) return false;
  std::optional<CompiledRow> row = CompiledRow::compile(g_, constr, {}, outer_);
  if (!row) return false;
  // Nothing to read from a row without loop variables.
  return row->emit(g_, state, slots_);
}

}  // namespace tarvo::scipy
