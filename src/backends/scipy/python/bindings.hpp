// Registration of the module's Python classes and functions.
#pragma once

#include <pybind11/pybind11.h>

#include "bind/enter.hpp"
#include "backends/scipy/generator.hpp"
#include "model/interval.hpp"

namespace tarvo::scipy {

// Attributes the Python class keeps for its callers; the generator does not read them.
struct CallerAttributes {
  pybind11::object logger, results_varname, lower_bounds, upper_bounds, var_index_map, var_index_tuple_map, var_bounds,
      var_integrality;
};

// The generator behind a Python generator object, entered for a call.
inline Generator& enter(pybind11::handle self) { return bind::enter<Generator>(self); }

// A Python object as a native value, sharing the nodes the generator knows.
Value node_arg(Generator& g, pybind11::handle h);

// The core's host (host.hpp) over this module; installed once at load.
void install_python_host();

// Builds the problem alone (the script's names are not checked) and returns
// it as a LinearProblem. With `arrays`, the costs, bounds (an (n, 2) array, an
// infinite side where there is none), integrality and right-hand sides are
// NumPy arrays, as the solver and the file writers read them, instead of lists.
// With `give_up`, the generator gives its model up before the problem is
// made (give_up_model): for callers that only want the problem.
pybind11::object build_problem(Generator& g, bool arrays = false, bool give_up = false);
// Drops the evaluator a build attached to the generator (`had_evaluator`:
// whether it had one before), which would keep the two in a cycle.
void drop_evaluator_attached(Generator& g, bool had_evaluator);
// The LinearProblem of the state the last build left; with `take` (arrays
// only, after give_up_model) the columns and rows go over to it, the
// generator keeping none.
pybind11::object snapshot_linear_problem(Generator& g, bool arrays = false, bool take = false);

void bind_generator(pybind11::module_& m, pybind11::object base_cls);
void bind_evaluator(pybind11::module_& m);
// The objective vector, bound tightening, linear sums, big-M values and the
// rows of disjunctions and conjunctions.
void bind_linear_operations(pybind11::class_<Generator>& core);
// Lookups, index texts, iterators and tuple fields.
void bind_lookup_operations(pybind11::class_<Generator>& core);
// Comparison keys and truth columns, boolean atoms and boolean expression columns.
void bind_reify_operations(pybind11::class_<Generator>& core);
// The constraint dispatcher and the recognisers and encoders of its forms.
void bind_constraint_operations(pybind11::class_<Generator>& core);
// Range bounds, expression text and decision-variable declarations.
void bind_declaration_operations(pybind11::class_<Generator>& core);
// The data pass and its parameter services.
void bind_data_operations(pybind11::class_<Generator>& core);
// Values and intervals as the Python lists and pairs the operations return.
pybind11::list values_to(const std::vector<Value>& xs);
pybind11::object interval_to_python(const Interval& iv);
// Test hooks for the literal printer and the ordered map.
void bind_literal_probe(pybind11::module_& m);
// Test hook: the switch to the reference walk.
void bind_walk_switch(pybind11::module_& m);

}  // namespace tarvo::scipy
