// Operations of the generator and the evaluator whose passes are not built
// yet: each name exists and says so when called.
#include <string>
#include <vector>

#include "backends/scipy/python/bindings.hpp"

namespace py = pybind11;

namespace tarvo {

namespace {

// A name may be listed here and also have a real binding, as _comparison_key does in
// bind_reify_operations; the presence test below then skips it.
const char* const kGeneratorOperations[] = {
    "_resolve_tuple_field", "_add_variable", "_get_param_decl_map", "_convert_flat_kv_to_dict",
    "_make_constraint_row", "_big_m_for_comparison", "_get_tuple_set_names", "_should_include_sum_term",
    "_is_linear_comparison", "_flatten_bool", "_linearize_or", "_expand_and", "_var_bounds_safe",
    "_linear_bounds_safe", "_update_vector_from_coef_dict", "_resolve_tuple_index_varname",
    "_tighten_bounds_from_constraints", "_lookup_var_or_param", "_resolve_param_value", "_resolve_variable",
    "_resolve_parameter", "_eval_index", "_resolve_ast_parameter", "_unroll_iterators", "_eval_bound",
    "_eval_bound_dynamic", "_iterate_iterators_dynamic", "_emit_python_expr", "_emit_symbolic_expr",
    "_traverse_expression", "_accumulate_objective", "_accumulate_objective_sum", "_accumulate_objective_binop",
    "_comparison_key", "_comparison_truth_var", "_bool_struct_key", "_new_bool_aux_var", "_atomic_bool_var",
    "_extract_bool_var_equality", "_bool_expr_var", "_accumulate_sum_to_dict", "_accumulate_sum_expr",
    "_accumulate_binop_with_sum"};
// Kept apart because these are called without an instance and must be wrapped as static methods.
const char* const kGeneratorStatics[] = {"_strict_adjusted_rhs", "normalize_index", "_is_bool_var_node",
                                         "_is_bool_composite_node"};

const char* const kEvaluatorOperations[] = {
    "_eval_tuple_literal", "_eval_minl", "_eval_maxl", "_eval_boolean_literal", "_eval_conditional",
    "_eval_field_access", "_resolve_tuple_field_access_by_index", "_find_tuple_type_for_iterator", "_eval_name",
    "_eval_indexed_name", "_eval_index_expr", "_handle_tuple_indexed", "_eval_name_reference_index", "_eval_binop",
    "_handle_binop_add", "_handle_binop_sub", "_handle_binop_mul", "_handle_binop_div", "_handle_binop_cmp",
    "_eval_uminus", "_eval_sum", "_sum_index_constraint_satisfied", "_eval_parenthesized_expression", "_eval_not",
    "_eval_and", "_eval_or"};

// Accepts any arguments, so that a call reports the missing operation, such as "_eval_minl is not
// available yet", and not a signature mismatch. The name is copied into the closure, which
// outlives this call.
py::cpp_function not_yet(const std::string& name, py::handle scope, bool method) {
  auto fn = [name](py::args, py::kwargs) -> py::object {
    PyErr_SetString(PyExc_NotImplementedError, (name + " is not available yet").c_str());
    throw py::error_already_set();
  };
  // is_method makes Python bind the function to the instance it is read from; without it the
  // function would be called with no self.
  if (method) return py::cpp_function(fn, py::name(name.c_str()), py::is_method(scope));
  return py::cpp_function(fn, py::name(name.c_str()));
}

}  // namespace

// Has to run after the real operations are bound, since it fills only the names still absent.
// hasattr also sees inherited attributes, so a name that a base class supplies gets no
// placeholder.
void bind_pending_generator_operations(py::class_<Generator>& core) {
  for (const char* name : kGeneratorOperations)
    if (!py::hasattr(core, name)) py::setattr(core, name, not_yet(name, core, true));
  for (const char* name : kGeneratorStatics)
    if (!py::hasattr(core, name)) py::setattr(core, name, py::staticmethod(not_yet(name, core, false)));
}

// The same rule for the evaluator's class, taken as a plain Python object: what it already has,
// itself or from a base, is kept.
void bind_pending_evaluator_operations(py::object cls) {
  for (const char* name : kEvaluatorOperations)
    if (!py::hasattr(cls, name)) py::setattr(cls, name, not_yet(name, cls, true));
}

}  // namespace tarvo
