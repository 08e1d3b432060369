// The SciPy back end's generator: its native state (column model, rows, script
// line buffer, memo tables) and the operations of every build pass. The
// Python class wraps one Generator; bindings.cpp converts at the boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "common/pyconvert.hpp"
#include "common/value.hpp"
#include "sparse_emit/linear_form.hpp"
#include "sparse_emit/logging.hpp"
#include "sparse_emit/sparse_rows.hpp"

namespace tarvo {

// [lower, upper] of one column; None for an unbounded side, else int or float.
struct Bound {
  Value lo, hi;
};

// Column name -> column number, keeping the order in which names arrived.
class ColumnIndex {
 public:
  const int64_t* find(const std::string& name) const {
    auto it = map_.find(name);
    return it == map_.end() ? nullptr : &it->second;
  }
  bool contains(const std::string& name) const { return map_.count(name) != 0; }
  void set(const std::string& name, int64_t col) {
    auto [it, fresh] = map_.try_emplace(name, col);
    if (fresh) order_.push_back(name);
    else it->second = col;
  }
  const std::vector<std::string>& order() const { return order_; }
  size_t size() const { return order_.size(); }

 private:
  std::unordered_map<std::string, int64_t> map_;
  std::vector<std::string> order_;
};

class Generator {
 public:
  Generator(pybind11::object ast, pybind11::object data_dict, pybind11::object logger);

  // ---- state -----------------------------------------------------------
  PyObject* self = nullptr;  // the Python object that owns this core (borrowed; set on every call from Python)
  // Attributes kept for callers; the generator itself does not read them.
  pybind11::object logger, results_varname, lower_bounds, upper_bounds, var_index_map, var_index_tuple_map,
      var_bounds, var_integrality;
  FromPython conv;  // identity map of everything converted from the caller
  pybind11::object ast_py;
  Value ast;
  Value data_dict;  // mirrors the generator's own Python dict
  std::vector<std::string> code_lines;
  int64_t indent_level = 0;
  std::vector<std::string> var_names;
  ColumnIndex var_indices;
  std::vector<Bound> bounds;
  std::vector<double> c;
  SparseRows A_eq, A_ub;
  std::vector<Value> b_eq, b_ub;
  Value comparison_truth_cache = Value::new_map();
  Value bool_subtree_cache = Value::new_map();
  double obj_const_offset = 0.0;

  // Attributes that come into being during a build.
  std::optional<std::vector<int64_t>> integrality;
  std::optional<Value> tuple_types;
  std::optional<bool> allow_symbolic_bool;
  std::optional<Value> collected_lbs, collected_ubs;
  std::optional<std::vector<std::string>> aux_created;
  std::optional<int64_t> impl_counter;
  bool has_evaluator = false;

  ModuleLog log;

 private:
  // Positions of the declarations by name, built on first lookup.
  struct DeclIndex {
    std::unordered_map<std::string, std::vector<size_t>> by_name;
    bool linear_only = false;
  };
  void index_declarations() const;
  template <class F>
  void walk_matching_decls(const Value& name, const Value* decl_type, const Value& decls, F&& on_match) const;
  mutable std::optional<DeclIndex> decl_index_;
  bool built_before_ = false;
  std::vector<std::pair<Value, Value>> ctor_data_;  // data_dict as the constructor left it

 public:

  // ---- line buffer (generator_core.cpp) ----------------------------------
  std::string indent() const;
  void add_code_line(const std::string& line);
  bool symbolic_mode() const { return allow_symbolic_bool.value_or(false); }

  // ---- evaluation bridge (generator_core.cpp, evaluator.cpp) -------------
  void ensure_evaluator();
  LinearForm eval_expr(const Value& expr, const Value& env);
  Value eval_index_expr(const Value& dim_expr, const Value& env);  // the pair's second item

  // ---- pipeline (pipeline.cpp) --------------------------------------------
  pybind11::object build_problem();
  void apply_top_level_binary_assignments();
  void reconcile_problem_metadata();
  void refresh_problem_metadata_code_lines();
  pybind11::object snapshot_linear_problem();
  std::string objective_sense() const;  // "minimize" unless exactly "maximize"
  std::string bounds_text() const;
  std::string metadata_line(int which) const;  // 0 var_names, 1 bounds, 2 integrality, 3 c
  // A generator may build more than once: every build after the first starts
  // again from the state the constructor left.
  void begin_build();
  void reset_build_state();
  void restore_constructor_data();
  void run_pipeline();

  // ---- script (script.cpp) --------------------------------------------------
  std::string generate_code();

  // ---- passes ---------------------------------------------------------------
  void generate_data_declarations();  // data_pass.cpp
  void build_variables();              // variables.cpp
  void build_objective();              // objective.cpp
  void build_constraints();            // constraints.cpp
  void finalize_constraint_state(BuildState& state);
  void run_data_pass(const Value& data);  // data_pass.cpp, over the given dictionary
  void handle_constraint(BuildState& state, const Value& constr, const Value& env);
  void handle_scalar_variable_declaration(const Value& decl, std::vector<std::string>& names, std::vector<Bound>& bnds,
                                          std::vector<int64_t>& integ);
  void handle_indexed_variable_declaration(const Value& decl, std::vector<std::string>& names,
                                           std::vector<Bound>& bnds, std::vector<int64_t>& integ);
  void add_column(const std::string& name, Bound b, int64_t integral, std::vector<std::string>& names,
                  std::vector<Bound>& bnds, std::vector<int64_t>& integ);
  void tighten_bounds_from_constraints(std::vector<Bound>& bnds, const std::vector<std::string>& names);

  // ---- columns (objective.cpp / column_naming.cpp) ---------------------------
  std::string ensure_aux_binary(const std::string& base_name);
  std::string multi_indexed_var_name(const Value& expr, const Value& env, const IndexEvaluator* eval_index) const;
  // The same, as the value found (the declared name is returned as it stands).
  Value multi_indexed_var_name_value(const Value& expr, const Value& env, const IndexEvaluator* eval_index) const;
  bool is_tuple_indexed(const Value& decl) const;
  Value extract_field_access_index(const Value& dim, const Value& env);
  Value extract_tuple_index(const Value& dim, const Value& env);
  Value extract_normal_index(const Value& dim, const Value& env);
  static std::string format_varname(const std::string& base, const Value& indices, bool tuple_indexed);

  // ---- declarations (declarations.cpp) -------------------------------------
  const Value* find_decl(const Value& name, const Value* decl_type) const;
  std::vector<Value> find_decls(const Value& name, const Value* decl_type) const;
  std::pair<Value, Value> infer_var_bounds(const Value& vname) const;
  void forget_declaration_index() { decl_index_.reset(); }

  // ---- range bounds and expression text (bounds_eval.cpp, expression_text.cpp) ----
  Value eval_bound(const Value& expr) const;
  int64_t eval_bound_dynamic(const Value& expr, const Value& env) const;
  std::string emit_python_expr(const Value& expr, const Value& env) const;
  std::string traverse_expression(const Value& expr) const;
  std::string emit_symbolic_expr(const Value& expr) const;

  // ---- parameter declarations (data_pass.cpp) --------------------------------
  Value get_param_decl_map() const;
  // The map of a flat key, value, key, value list; None for anything else.
  static Value convert_flat_kv_to_dict(const Value& param_data);

  // ---- sparse rows (sparse_rows.cpp) ----------------------------------------
  void append_sparse_row(BuildState& state, const std::vector<double>& row, double rhs, const std::string& sense);
  void append_sparse_coef_row(BuildState& state, const Value& coef_by_var, double rhs, const std::string& sense);

  // ---- errors (errors.cpp) ----------------------------------------------------
  static SemanticError not_found_error(const std::string& what, const std::string& name);
  static SemanticError unsupported_type_error(const std::string& context, const std::string& typ);
  static SemanticError unsupported_operator_error(const std::string& context, const std::string& op);
};

// Native core of a Python generator object, ready for a call from Python:
// remembers the object and re-reads the logging level.
Generator& enter(pybind11::handle self);
// A Python object as a native value, sharing the nodes the generator knows.
Value node_arg(Generator& g, pybind11::handle h);
// A new SemanticError object (not raised).
pybind11::object make_semantic_error(const std::string& msg);

}  // namespace tarvo
