// The gurobipy back end's generator: its native state (line buffer, variable
// map, label and loop trackers, counters, collected bounds) and the
// operations of every pass, each named for the method Python calls. The
// Python class wraps one Generator; python/ converts at the boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "common/pyconvert.hpp"
#include "common/value.hpp"
#include "model/declarations.hpp"
#include "backends/gurobi/data/data_section.hpp"
#include "backends/gurobi/script_buffer.hpp"

namespace tarvo::gurobi {

// The strictness gap and the equality tolerance, read from the module each
// time a line needs them (callers may rebind them).
double eps();
double eq_tol();

class Generator {
 public:
  Generator(pybind11::object ast, pybind11::object data_dict);

  // ---- state ---------------------------------------------------------------
  PyObject* self = nullptr;  // the Python object that owns this core (borrowed)
  ModuleLog log;
  FromPython conv;  // identity map of everything converted from the caller
  pybind11::object ast_py;
  Value ast;
  Value data_dict;  // the generator's own shallow copy of the caller's data
  DeclarationIndex decls;
  ScriptBuffer lines;  // gurobi_code_lines and indent_level
  Value gurobi_var_map = Value::new_map();
  Value active_label;  // _active_label_name_expr: None or a name expression

  // Attributes that come into being on first use.
  std::optional<NameSet> dict_params;
  std::optional<Value> tuple_types;
  std::optional<Value> collected_lbs, collected_ubs;
  std::optional<NameSet> emitted_tuple_sets;
  std::optional<int64_t> bool_aux_counter, comparison_expr_counter, sum_cmp_counter;
  std::optional<Value> comparison_sum_meta, comparison_sum_key_map;
  std::optional<Value> active_iterator_ranges;
  std::optional<int64_t> materialized_loop_depth;

  // Generation holds the interpreter throughout: no other thread can be in it.
  void check_free_for_this_thread() const {}

  void add_code_line(const std::string& line) { lines.add(line); }

  // ---- script (script.cpp) --------------------------------------------------
  std::string generate_code();
  void generate_data_declarations(Value& data);

  // ---- declarations (declarations.cpp, declared_data.cpp) -------------------
  void generate_declarations(const Value& declarations);
  void decl_dispatch(const Value& decl);
  void decl_tuple_type(const Value& decl);
  void decl_set_of_tuples(const Value&) {}
  void decl_dvar(const Value& decl);
  void decl_dvar_indexed(const Value& decl);
  std::string decl_dvar_bound_args(const Value& decl);
  void decl_range_declaration_inline(const Value& decl);
  void decl_range_declaration_external(const Value& decl);
  void decl_set_declaration(const Value& decl);
  void decl_typed_set(const Value& decl);
  void decl_parameter_inline(const Value& decl);
  void decl_parameter_inline_indexed(const Value& decl);
  void decl_parameter_external(const Value& decl);
  void decl_parameter_external_explicit(const Value& decl);
  // The elements of a typed set as its declaration line writes them.
  Value typed_set_elements(const Value& decl) const;

  // ---- objective, constraints and names (constraints.cpp, names.cpp) -------
  void generate_objective(const Value& objective);
  void generate_constraints(const Value& constraints);
  void generate_single_constraint(const Value& node, const std::string& prefix, const Value& iters);
  std::string format_name_expr(const std::string& base_prefix, const std::string& suffix = "") const;
  static std::string compute_label_expr(const Value& label_template);
  static std::string gurobi_comparison_expr(const std::string& left, const std::string& op, const std::string& right);
  void constraint_constraint(const Value& node, const std::string& prefix, const Value& iters);
  void constraint_forall_constraint(const Value& node, const std::string& prefix, const Value& iters);
  void emit_forall_inner_constraints(const Value& node, const std::string& prefix,
                                     const std::vector<std::string>& loop_vars, const Value& new_iters);
  std::string emit_index_condition(const Value& node, const Value& iters);
  std::pair<std::vector<std::string>, std::vector<std::string>> extract_forall_loops(const Value& iterators,
                                                                                      const Value& iters);
  std::string forall_range_expr(const Value& rng, const Value& iters);
  void construct_loop_header(const std::vector<std::string>& loop_vars, const std::vector<std::string>& ranges);

  // ---- bound collection (bounds.cpp) ------------------------------------------
  void collect_variable_bounds(const Value& constraints);

  // ---- expressions (expressions.cpp, sums.cpp) ---------------------------------
  std::string traverse_expression(const Value& node, const Value& iters, bool symbolic = false);
  std::string expr_number(const Value& node, const Value& iters, bool symbolic);
  std::string expr_name(const Value& node, const Value& iters, bool symbolic);
  std::string expr_binop(const Value& node, const Value& iters, bool symbolic);
  std::string expr_indexed_name(const Value& node, const Value& iters, bool symbolic);
  std::string expr_uminus(const Value& node, const Value& iters, bool symbolic);
  std::string expr_parenthesized_expression(const Value& node, const Value& iters, bool symbolic);
  std::string expr_string_literal(const Value& node, const Value& iters, bool symbolic);
  std::string expr_boolean_literal(const Value& node, const Value& iters, bool symbolic);
  std::string expr_sum(const Value& node, const Value& iters, bool symbolic);
  // The iterable text of one iterator's range (forall loops and sums).
  std::string iterable_text(const Value& rng, const Value& iters, const char* where);

  // ---- lookups (lookups.cpp) -----------------------------------------------------
  // First declaration named `name` whose kind is among `kinds` (any when empty).
  const Value* find_declaration(const Value& name, const std::vector<std::string_view>& kinds = {}) const;
  bool is_data_array(const Value& name) const;
  bool expr_depends_on_decision_var(const Value& node) const;
  std::string emit_range_from_declaration(const Value& name, const Value& iters, bool symbolic);
  std::optional<std::string> emit_set_name_if_declared(const Value& name) const;
};

// The bare words true and false, wherever they stand, become True and False.
std::string rewrite_truth_words(const std::string& text);

// What every Python-facing emitter of an unbuilt form raises.
[[noreturn]] void not_built_yet(const char* operation);

}  // namespace tarvo::gurobi
