// The gurobipy back end's generator: its native state (line buffer, variable
// map, label and loop trackers, counters, collected bounds) and the
// operations of every pass, each named for the method Python calls. The
// Python class wraps one Generator; python/ converts at the boundary.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "common/pyconvert.hpp"
#include "common/value.hpp"
#include "model/build_place.hpp"
#include "model/declarations.hpp"
#include "model/interval.hpp"
#include "model/logic_links.hpp"
#include "backends/gurobi/data/data_section.hpp"
#include "backends/gurobi/script_buffer.hpp"

namespace tarvo::gurobi {

// A comparison refused for want of a sound big-M: never taken for a form
// that does not apply.
struct SwitchRefusal : SemanticError {
  using SemanticError::SemanticError;
};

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
  // identity map of everything converted from the caller; numbers read as the solvers read them
  FromPython conv = FromPython::for_model();
  pybind11::object ast_py;
  Value ast;
  Value data_dict;  // the generator's own shallow copy of the caller's data
  DeclarationIndex decls;
  ScriptBuffer lines;  // gurobi_code_lines and indent_level
  Value gurobi_var_map = Value::new_map();
  Value active_label;  // _active_label_name_expr: None or a name expression

  // Where the objective, each declaration and each constraint (those inside
  // foralls too) stand in the script, so that a failure of the running
  // script can be told in the model's terms: the lines written for it
  // (indices into `lines`, `end` excluded), the place as messages name it,
  // and its model line when the tree gives one.
  struct ScriptPlace {
    size_t begin, end;
    std::string text;
    std::optional<int64_t> line;
  };
  std::vector<ScriptPlace> script_places;
  // The top-level constraint being written and its position: a constraint
  // inside a forall is named as the top-level one is, at its own line.
  Value constraint_node;
  size_t constraint_index = 0;
  void note_place(size_t begin, const BuildPlace& place, std::optional<int64_t> line = std::nullopt) {
    if (lines.size() > begin)
      script_places.push_back({begin, lines.size(), place.text(), line ? line : place.line()});
  }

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
  // The bound arguments of addVars over the index texts `pieces`.
  std::string decl_dvar_bound_args(const Value& decl, const std::vector<std::string>& pieces);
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
  // A name or indexed name of a boolean decision variable (no parentheses).
  bool is_bool_dvar_node(const Value& node) const;
  // Whether an expression can take whole-number values only.
  bool is_integral_expr(const Value& node, const Value& iters) const;
  bool integral_rec(const Value& node, const Value& iters, const Value& whole_names) const;
  const Value* counted_sum_record(const Value& sum_node, const Value& iters);
  // Whether a later iterator's range names an earlier iterator of the list.
  static bool ranges_depend_on_earlier_iterators(const Value& iterators);
  // SemanticErrors for numbers gurobipy cannot take as meant (solver_values.cpp).
  void check_constraint_values(const Value& left, const std::string& op, const Value& right, const Value& iters);
  void check_objective_values(const Value& expression);
  void constraint_forall_constraint(const Value& node, const std::string& prefix, const Value& iters);
  void emit_forall_inner_constraints(const Value& node, const std::string& prefix,
                                     const std::vector<std::string>& loop_vars, const Value& new_iters);
  std::string emit_index_condition(const Value& node, const Value& iters);
  std::pair<std::vector<std::string>, std::vector<std::string>> extract_forall_loops(const Value& iterators,
                                                                                      const Value& iters);
  std::string forall_range_expr(const Value& rng, const Value& iters);
  // The header text; for several variables the import line is written first.
  std::string construct_loop_header(const std::vector<std::string>& loop_vars, const std::vector<std::string>& ranges);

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
  std::string expr_field_access(const Value& node, const Value& iters, bool symbolic);
  // The tuple type of the elements of the set a loop variable runs over
  // (None when that cannot be told).
  Value loop_tuple_type(const Value& var);
  std::string expr_minmax(const Value& node, const Value& iters, bool symbolic, bool minimum);
  std::string expr_funcall(const Value& node, const Value& iters, bool symbolic);
  // One index of an indexed name, and the text of a tuple of elements.
  std::string index_text(const Value& dim, const Value& iters, bool symbolic);
  std::string tuple_text(const std::vector<Value>& elements, const Value& iters, bool symbolic);
  // What a list position of the declared dimension subtracts from the index.
  std::string list_start_text(const Value* dim_decl);
  // The iterable text of one iterator's range (forall loops and sums).
  std::string iterable_text(const Value& rng, const Value& iters, const char* where);

  // ---- lookups (lookups.cpp) -----------------------------------------------------
  // First declaration named `name` whose kind is among `kinds` (any when empty).
  const Value* find_declaration(const Value& name, const std::vector<std::string_view>& kinds = {}) const;
  bool is_data_array(const Value& name) const;
  bool expr_depends_on_decision_var(const Value& node) const;
  // Its answers by node, for one run (the node kept, so that its address is
  // not reused): the emitters ask again at every level of a chain of
  // operators, and a walk per level would grow with the square of the depth.
  mutable std::unordered_map<const void*, std::pair<Value, bool>> decision_var_answers;
  std::string emit_range_from_declaration(const Value& name, const Value& iters, bool symbolic);
  std::optional<std::string> emit_set_name_if_declared(const Value& name) const;

  // ---- logic: bounds, loop scope, auxiliaries, reification (logic/) -----------
  // Loop variables of the loops written as `for` lines around the point of
  // emission (foralls, the loops of auxiliary blocks), with their range texts;
  // the other entries of the loop-range tracker are generator clauses of a
  // gp.quicksum, where the script can hold no statement.
  Value written_loop_vars = Value::new_map();
  // Set while the structural key of a sum of comparisons is rendered: the
  // emitters then write nothing and take no number.
  bool rendering_key = false;
  // Lists of sums of comparisons built inside written loops, rebuilt in every
  // pass: never reused elsewhere.
  std::unordered_set<std::string> pass_local_lists;
  // Per variable base name, whether a collected lower / upper bound holds for
  // every element (worked out on first use).
  std::optional<Value> covering_bounds;

  // Intervals of what is no decision variable, worked out once per name: a
  // loop variable over every range a loop of that name runs over, data over
  // every number it holds.
  std::optional<std::vector<std::pair<std::string, Value>>> loop_ranges;
  std::unordered_map<std::string, std::optional<Interval>> loop_intervals, data_intervals;
  // The integrality tolerance the script sets: the smallest any switched
  // row of the model asked for (none while no row is switched).
  std::optional<double> int_feas_tol;
  // Bounds of scalar decision variables implied by the model's linear rows
  // (worked out once, before the first row is written).
  std::unordered_map<std::string, double> implied_lbs, implied_ubs;
  // Set when those rows alone leave no point: the model is infeasible
  // whatever a switched row says, so any big-M will do.
  bool rows_leave_no_point = false;
  // Truths of comparisons the model's rows fix (a count that must be 0, a
  // truth a row forces to 1), by the maps of the comparison's two sides.
  std::map<std::pair<const void*, const void*>, bool> fixed_truths;
  // The model line of the statement being written (objective or constraint).
  std::optional<int64_t> statement_line;
  // Which ways a truth value met while printing an expression is used: set
  // from the sign it stands at in a row or the objective.
  int truth_need = 3;  // kNeedBoth
  // Set while a count that must be 0 is built: its comparisons must all
  // fail, each a row of its own with no 0/1 variable.
  bool counted_terms_fail = false;
  std::optional<Interval> loop_variable_interval(const Value& name);
  std::optional<Interval> data_interval(const Value& name);
  std::optional<Interval> range_interval(const Value& range);
  bool is_loop_variable(const Value& name) const;
  // Rows that switch `left op right` by the 0/1 term `a` in the directions
  // `need` asks for (kNeedTrue: a = 1 makes it hold; kNeedFalse: a = 0 makes
  // it fail), with big-M from finite bounds only (logic/switched_rows.cpp).
  // `row` writes one row (its body and a tag); `side_binary` makes the 0/1
  // variable that picks the branch of a disjunction and returns its name.
  using RowSink = std::function<void(const std::string& body, const std::string& tag)>;
  void switched_comparison_rows(const Value& left, const Value& right, const std::string& L, const std::string& R,
                                const std::string& op, const std::string& a, int need, const RowSink& row,
                                const std::function<std::string()>& side_binary);
  // The strict gap of `left op right`: 1 over whole numbers, else from its scale.
  double comparison_gap(const Value& left, const Value& right);
  // The half-line left - right <= t (>= t where `at_least`) as the row
  // `text <= rhs` with a huge coefficient on an integer column cut down
  // (model/dominant_coefficient.hpp), and how far the row's text can exceed
  // rhs over the bounds (none when unbounded); none where the sides are not
  // linear over scalar variables and cells of constant index, or the rule
  // does not apply.
  struct CutRow {
    std::string text;
    double rhs = 0.0;
    std::optional<double> reach;
  };
  std::optional<CutRow> cut_dominant_row(const Value& left, const Value& right, bool at_least, double t);
  // Truth constants folded out of an expression (`false && e` is false,
  // `e => true` true, ...) and out of a constraint's truths; the node itself
  // where nothing folds.
  Value fold_truth_constants(const Value& node) const;
  Value fold_constraint_constants(const Value& constraint) const;
  // The truths inside arithmetic folded: one that folds to a constant is
  // the number 0 or 1.
  Value fold_truths_in_arithmetic(const Value& node) const;
  // An implication with a side the rows fix (a boolean variable held at 0
  // or 1, a comparison in fixed_truths) with that side as a constant and
  // folded: it holds, or a side stands as a constraint of its own.
  Value settle_fixed_sides(const Value& constraint) const;
  // Works out implied_lbs / implied_ubs from the constraints.
  void propagate_row_bounds(const Value& constraints);

  Interval var_bounds_safe(const Value& var_node);
  // The interval of an expression; none when it cannot be read.
  std::optional<Interval> linear_bounds_safe(const Value& node);
  std::optional<Interval> bounds_rec(const Value& node);
  Interval name_bounds(const Value& node);
  bool collected_bound_covers(const Value& base, bool upper);
  // The truth of `left op right` where an infinite constant decides it
  // (logic/infinite_constants.cpp); none where the comparison needs rows.
  std::optional<bool> decided_by_infinity(const Value& left, const std::string& op, const Value& right) const;

  std::pair<std::vector<std::string>, std::vector<std::string>> active_scope_iterators(
      const Value& iters, const std::vector<std::string>& local_loop_vars = {}) const;
  static std::string format_scope_key_expr(const std::vector<std::string>& scope_vars, const Value& iters);
  std::pair<std::string, std::optional<std::string>> comparison_sum_accessors(const Value& meta, const Value& iters);
  static bool is_boolean_expr_node(const Value& node);

  std::string new_boolean_aux(const std::string& prefix, const std::string& constr_name_prefix);
  std::string boolean_expr_to_binary_expr(const Value& node, const Value& iters, const std::string& constr_name_prefix,
                                          int need = 3);
  std::string reify_scoped_comparison(const Value& comp_node, const Value& iters, int need = 3);
  std::string emit_reify_comparison(const Value& left_node, const Value& right_node, const std::string& left_expr,
                                    const std::string& right_expr, const std::string& op, const std::string& aux_sym,
                                    int need = 3);
  // Writes a text of several lines (joined by line breaks) line by line.
  void add_code_lines(const std::string& text);
  // Opens nested `for` lines over `vars` (each range may use the earlier
  // variables) and marks them written; close_written_loops undoes it.
  void open_written_loops(const std::vector<std::string>& vars, const std::vector<std::string>& ranges);
  void close_written_loops(const std::vector<std::string>& vars, const Value& saved_written, int64_t saved_depth);

  // Sums of comparisons: reuse of an earlier list by node identity, and the
  // block that builds the list (called by _expr_sum under its tracker).
  std::optional<std::string> reuse_comparison_sum(const Value& node, const Value& iters);
  std::string comparison_sum(const Value& node, const Value& iters, const std::vector<std::string>& vars,
                             const std::vector<std::string>& ranges, const Value& new_iters, const Value* filter,
                             const Value& comparison);
  std::string comparison_sum_key(const Value& node, const Value& iters, const std::vector<std::string>& vars,
                                 const std::vector<std::string>& ranges, const std::vector<std::string>& scope_ranges);

  std::string expr_conditional(const Value& node, const Value& iters, bool symbolic);
  std::string expr_not(const Value& node, const Value& iters, bool symbolic);
  std::optional<std::string> logical_term(const Value& node, const Value& iters);
  std::string expr_and_or(const Value& node, const Value& iters, bool symbolic, bool conjunction);
  std::string expr_implies(const Value& node, const Value& iters, bool symbolic);
  // A ValueError when an operand that Python would evaluate as a truth value
  // or a number depends on a decision variable.
  void refuse_decision_operand(const Value& operand, const char* what) const;

  // ---- implications (constraints/implications.cpp) ---------------------------------
  void constraint_implication_constraint(const Value& node, const std::string& prefix, const Value& iters);
};

// Sets the generator's truth_need for a block and puts it back after.
class NeedScope {
 public:
  NeedScope(Generator& g, int need) : g_(g), saved_(g.truth_need) { g.truth_need = need; }
  ~NeedScope() { g_.truth_need = saved_; }
  NeedScope(const NeedScope&) = delete;
  NeedScope& operator=(const NeedScope&) = delete;

 private:
  Generator& g_;
  int saved_;
};

// The key under which the records of sums of comparisons find a node: the
// id() of the Python object it came from (else the native node's address).
Value node_identity_key(const Value& node);

// The bare words true and false, wherever they stand, become True and False.
std::string rewrite_truth_words(const std::string& text);

// A number as the script reads it (infinities and NaN as the expressions
// that make them); a SemanticError for anything else.
std::string number_text(const Value& v);

// `name` as written bare into the script, or a SemanticError saying why
// `what` named so cannot be (with the declaration's line when given).
std::string bare_name(const Value& name, const char* what, const Value* decl);

// The key a name has in the maps of loop variables (iters, the loop-range
// trackers): the name as the script writes it; a name that cannot be
// written keys as it is.
Value script_key(const Value& name);

// The key of a cell whose indices are all constants ("x[1,'a']",
// "s[<1,2>]"), under which row-implied bounds are kept; none otherwise.
std::optional<std::string> constant_cell_key(const Value& node);

// What every Python-facing emitter of an unbuilt form raises.
[[noreturn]] void not_built_yet(const char* operation);

}  // namespace tarvo::gurobi
