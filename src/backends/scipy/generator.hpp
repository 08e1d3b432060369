// The SciPy back end's generator: its native state (column model, rows, script
// line buffer, memo tables) and the passes that build it. The operations of
// the constraint pass live beside it as free functions over the generator,
// one header per concern under constraints/ (forms, recognisers, big-M
// values, linear sums). The Python class wraps one Generator; python/
// converts at the boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "common/pyconvert.hpp"
#include "common/value.hpp"
#include "model/build_place.hpp"
#include "model/declarations.hpp"
#include "model/dominant_coefficient.hpp"
#include "model/errors.hpp"
#include "model/interval.hpp"
#include "model/script_lines.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/linear_form.hpp"
#include "backends/scipy/logging.hpp"
#include "backends/scipy/size_limits.hpp"
#include "backends/scipy/sparse_rows.hpp"
#include "backends/scipy/state/build_mode.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/state/memo_tables.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/state/rows.hpp"
#include "backends/scipy/state/script_state.hpp"

namespace tarvo::scipy {

struct BuildContext;
struct CallerAttributes;
class SideCoefs;
struct LinearSide;
enum class VectorOp;

// The generator is its state (the parts under state/) and the operations of
// its passes over it.
class Generator : public ModelInput,
                  public ColumnModel,
                  public RowModel,
                  public ScriptState,
                  public MemoTables,
                  public BuildMode {
 public:
  Generator(pybind11::object ast, pybind11::object data_dict);

  // ---- state -----------------------------------------------------------
  PyObject* self = nullptr;  // the Python object that owns this core (borrowed; set on every call from Python)
  // Attributes kept for callers (python/ defines them); the generator itself does not read them.
  std::shared_ptr<CallerAttributes> caller_attributes;
  bool has_evaluator = false;

  ModuleLog log;

  // Long builds let other Python threads run now and then (see
  // common/interrupts.hpp); meanwhile the generator belongs to the thread
  // that builds, and a call from another thread is refused.
  class Busy {
   public:
    explicit Busy(Generator& g);
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    Generator& g_;
  };
  // RuntimeError when another thread is building with this generator.
  void check_free_for_this_thread() const;

 private:
  unsigned long busy_thread_ = 0;
  int busy_depth_ = 0;

  bool built_before_ = false;
  std::vector<std::pair<Value, Value>> ctor_data_;  // data_dict as the constructor left it

 public:

  void add_code_line(const std::string& line) { code_lines.add(line); }

  // ---- evaluation bridge (generator_core.cpp, eval/evaluator.cpp) --------
  void ensure_evaluator();
  LinearForm eval_expr(const Value& expr, const Value& env);
  // Whether a loop's filter keeps the combination `env` binds. Texts compare
  // as texts; whatever the filter cannot decide from the data (a missing
  // entry, a decision variable) is an error, never a combination kept.
  bool filter_holds(const Value& filter, const Value& env);
  Value eval_index_expr(const Value& dim_expr, const Value& env);  // the pair's second item

  // ---- pipeline (pipeline.cpp) --------------------------------------------
  void apply_top_level_binary_assignments();
  void reconcile_problem_metadata();
  void refresh_problem_metadata_code_lines();
  void write_deferred_lines();
  void add_alias_lines(size_t count);
  void forget_deferred_lines() {
    deferred_rows.clear();
    deferred_aliases.reset();
  }
  void settle_metadata_lines() {
    write_deferred_lines();
    if (!metadata_lines_pending) return;
    metadata_lines_pending = false;
    refresh_problem_metadata_code_lines();
  }
  std::string objective_sense() const;  // "minimize" unless exactly "maximize"
  std::string bounds_text() const;
  std::string metadata_line(int which) const;  // 0 var_names, 1 bounds, 2 integrality, 3 c
  // A generator may build more than once: every build after the first starts
  // again from the state the constructor left.
  void begin_build();
  void reset_build_state();
  void restore_constructor_data();
  void run_pipeline();

  // ---- passes ---------------------------------------------------------------
  void build_variables();              // variables.cpp
  void build_objective();              // objective.cpp
  void build_constraints();            // constraints/constraint_pass.cpp
  void finalize_constraint_state(BuildState& state);
  // A build context over `state` with the generator's long-lived memo maps
  // and fresh per-pass ones.
  BuildContext pass_context(const std::shared_ptr<BuildState>& state);
  void handle_constraint(BuildContext& ctx, const Value& constr, const Value& env);
  void handle_scalar_variable_declaration(const Value& decl, std::vector<std::string>& names, std::vector<Bound>& bnds,
                                          std::vector<int64_t>& integ);
  void handle_indexed_variable_declaration(const Value& decl, std::vector<std::string>& names,
                                           std::vector<Bound>& bnds, std::vector<int64_t>& integ);
  void add_column(const std::string& name, Bound b, int64_t integral, std::vector<std::string>& names,
                  std::vector<Bound>& bnds, std::vector<int64_t>& integ);
  void tighten_bounds_from_constraints(std::vector<Bound>& bnds, const std::vector<std::string>& names);
  // Declared and tightened bounds as the solvers take them: an infinite side
  // is no bound; NaN, a side that leaves no value and a finite side too large
  // for a solver are refused.
  static void settle_bounds(std::vector<Bound>& bnds, const std::vector<std::string>& names);
  // Which declaration made each column, and the columns whose spelled name an
  // earlier column has, to be named once the pass (or the handler call) ends
  // (variable_decls.cpp).
  struct ColumnNaming;
  std::shared_ptr<ColumnNaming> column_naming_;
  ColumnNaming& column_naming();
  void name_renamed_columns(std::vector<std::string>& names);
  // Runs `declare` (declaration handlers over the lists) as one naming pass:
  // renamed columns are named when it ends.
  void naming_pass(std::vector<std::string>& names, const std::function<void()>& declare);
  // The suffixed name of the column of `var` at index texts `parts`, when the
  // naming rule spelled it `spelled` and an earlier column has that name.
  const std::string* renamed_column(std::string_view var, const std::vector<std::string>& parts,
                                    const std::string& spelled) const;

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

  // ---- lookups, indices, iterators and tuple fields (lookups.cpp, indices.cpp, iterators.cpp, tuple_fields.cpp) ----
  // A name lookup's answer: a column (is_variable, its name), a value, or the
  // printable text of a reference nothing resolved (is_symbolic).
  struct LookupResult {
    bool is_variable = false;
    Value value;
    bool is_symbolic = false;
  };
  // `indices` null stands for no indices; `env` is a map or None.
  // Whether the instance holds its own `_resolve_param_value`, which then
  // answers every lookup.
  bool param_lookup_replaced() const;
  // Whether some column's name continues `name` with "_": a lookup of `name`
  // with indices may then answer with that column.
  bool begins_column_name(const std::string& name) const;
  LookupResult lookup_var_or_param(const Value& name, const std::vector<Value>* indices, const Value& env,
                                   bool default_zero_if_missing = false);
  LookupResult resolve_param_value(const Value& name, const std::vector<Value>* indices, const Value& env,
                                   bool default_zero_if_missing);
  std::optional<LookupResult> resolve_variable(const Value& name, const std::vector<Value>* indices);
  LookupResult resolve_parameter(const Value& name, const std::vector<Value>* indices, const Value& env,
                                 bool default_zero_if_missing);
  LookupResult resolve_ast_parameter(const Value& name, const std::vector<Value>* indices);
  // Whether anything declares `name`: an iterator of `env`, a column, a data
  // entry or a declaration of the model.
  bool is_declared_name(const Value& name, const Value& env) const;
  static Value normalize_index(const Value& idx);
  // One index of a parameter reference: texts are read as literals, index
  // arithmetic or integers; anything else is returned unchanged.
  Value eval_index(const Value& idx, const Value& env) const;

  // Loop variable names and, per iterator, its values (each list worked out
  // on its own). `loop` says what the combinations make, for the size check
  // (size_limits.hpp): a product that cannot fit is refused before any list
  // is made.
  std::pair<std::vector<Value>, std::vector<Value>> unroll_iterators(const Value& iterators, const Value& env,
                                                                     const Unrolling& loop = {});
  // Depth-first walk over dependent iterators: `visit` sees the working
  // environment (outer entries plus every loop variable bound; valid only
  // during the call) and the loop values in iterator order. Each domain is
  // checked with the sizes of the ones before it before it is made.
  void walk_iterators_dynamic(const Value& iterators, const Value& outer_env,
                              const std::function<void(const Value& env, const std::vector<Value>& values)>& visit,
                              const Unrolling& loop = {});
  // The same walk materialised: (a copy of the environment, tuple of values) per combination.
  std::vector<std::pair<Value, Value>> iterate_iterators_dynamic(const Value& iterators, const Value& outer_env);
  // The values a named range or set runs over (shared rules of both walks).
  std::vector<Value> named_domain(const Value& name);
  // The elements a named set runs over in the dependent walk: the data entry
  // first, else the declaration's value; sets of tuples through the tuple set reader.
  std::vector<Value> set_domain(const Value& name);

  // Once the data pass has settled the data, the domains of named ranges and
  // sets and the elements of tuple sets are worked out once per build (a
  // model sums over the same sets again and again); filter indexes over
  // those domains are kept with them (filter_matches.cpp).
  bool domains_settled = false;
  std::unordered_map<std::string, std::shared_ptr<const std::vector<Value>>> domain_cache_;
  mutable std::unordered_map<std::string, Value> tuple_set_cache_;
  struct FilterIndexes;
  std::shared_ptr<FilterIndexes> filter_indexes_;
  void forget_domains();
  // The elements of a set of tuples (model/tuple_sets.hpp), read once per build once settled.
  Value tuple_set(const std::string& name) const;
  // A named domain (ranges: `set_kind` false) shared for the build when settled.
  std::shared_ptr<const std::vector<Value>> shared_domain(const Value& name, bool set_kind);


  // Evaluator state: field accesses in progress (a map constant is accepted meanwhile).
  int field_access_depth = 0;
  // Set by the constraint pass while it runs: reifies the exclusive-or of two
  // non-ground boolean operands (with its rows) and returns the 0/1 column's name.
  std::function<std::string(const Value& left, const Value& right, const Value& env)> xor_reifier;
  // Set while the objective or a constraint is built: the 0/1 truth column
  // of a truth value that stands as a number in arithmetic (with its rows).
  std::function<std::string(const Value& node, const Value& env)> value_reifier;
  // Rows the objective's truth values made, taken over by the constraint pass.
  std::shared_ptr<BuildState> objective_rows;
  // The evaluator's reading of an operand of arithmetic (truth values as 0/1).
  LinearForm eval_operand(const Value& expr, const Value& env);

 private:
  const ColumnNameFacts& column_name_facts() const;
  bool has_tuple_key(const Value& m);

 public:
  // 1-based position of the first element equal to `v` in `list`; 0 when absent.
  size_t position_in(const Value& list, const Value& v) const;


  // ---- objective, bound tightening and auxiliary rows (objective.cpp, constraints/tightening.cpp, constraints/aux_rows.cpp) ----

  // Objective vector (objective.cpp).
  void accumulate_objective(const Value& expr, std::vector<double>& costs);
  void accumulate_objective_sum(const Value& expr, std::vector<double>& costs, double sign);
  void accumulate_objective_binop(const Value& expr, std::vector<double>& costs);
  void update_vector_from_coefs(const LinearForm& f, std::vector<double>& costs, VectorOp op);

  // Bound tightening from simple constraints (tightening.cpp): narrows the
  // pairs of `bnds` (positions as in `columns`) in place.
  void tighten_bounds(std::vector<Bound>& bnds, const ColumnIndex& columns, const Value& constraints);

  // Auxiliary columns, disjunction and conjunction rows (objective.cpp, aux_rows.cpp).
  // Whether a generated column must keep off this name: a column, a
  // declaration or a data entry has it.
  bool aux_name_taken(const std::string& name) const;
  void linearize_or(const std::vector<Value>& comparisons, const Value& env);
  void expand_and(const std::vector<Value>& comparisons, const Value& env);
  // Appends a row given as ascending (column, coefficient) entries to A_ub or A_eq.
  void append_dense_row(bool eq, const std::vector<std::pair<int64_t, double>>& entries, double rhs);

  // ---- comparison and boolean reification (constraints/reify_keys.cpp, comparison_truth.cpp, bool_columns.cpp) ----
  // Keys are nested tuples of texts, numbers, None and tuples. Nodes that a
  // key names by identity are kept alive until the next build resets the
  // tables holding the keys, so that an identity stored in a table never
  // comes to mean a newer node.
  Value comparison_key(const Value& node, const Value& env);
  // Key of one operand of a comparison under `env`.
  Value bound_key(const Value& part, const Value& env);
  Value bool_struct_key(const Value& node, const Value& env);
  // Memo key of a node under `env`: (identity, sorted (name, repr) pairs).
  Value bool_memo_key(const Value& node, const Value& env);

  // Boolean atoms and boolean expression columns.
  std::string new_bool_aux_var();
  // (column name, 1) for `v == 1`, (column name, -1) for `v == 0`.
  std::pair<Value, int> atomic_bool_var(const Value& node, const Value& env);
  std::string bool_expr_var(const Value& node, const Value& env, BuildContext& ctx);
  // Column name of a boolean variable node (a name, or an indexed name under `env`).
  Value bool_var_column(const Value& var_node, const Value& env);

  // A new 0/1 column under `name` (which must be free); its column number.
  int64_t add_truth_column(const std::string& name);
  // `base`, else `base_1`, `base_2`, ...: the first name no column, declaration or data entry has.
  std::string free_aux_name(const std::string& base) const;

 private:
  // Keeps the nodes of a stored key alive.
  void keep_key_nodes(const Value& node);
  Value bool_struct_key_uncached(const Value& node, const Value& env);

 public:

  // ---- constraint pass and dispatcher (constraints/constraint_pass.cpp, recognisers.cpp, dispatcher.cpp) ----
  // Rows of the pass are numbered by the counters of the one build state
  // (ctx.state), whichever way they arrive: the general row, the direct rows of
  // the forms, and the rows a truth-column request appends.
  //
  // A row given as (column, value) contributions in the order a dense row
  // would receive them: ascending by column, contributions to one column
  // summed from 0.0 in their order. Rows go to push_sparse_row, which keeps
  // the entries of magnitude above 1e-12 and the right-hand side as given
  // (an int stays an int).
  static std::vector<std::pair<int64_t, double>> row_from_terms(std::vector<std::pair<int64_t, double>> terms);

  // Dispatcher (dispatcher.cpp).
  // Whether a side of a constraint names a parameter that has no data.
  bool is_unbound_param_node(const Value& node) const;
  // A constraint node with its truth constants folded: nothing when none
  // folds, None when they decide it (rows written), else the folded copy.
  std::optional<Value> fold_constraint_constants(BuildContext& ctx, const Value& constr);
  // `a && b && ... == true` dispatched as its parts (constant parts folded);
  // false when the constraint is no such conjunction.
  bool split_conjunction(BuildContext& ctx, const Value& constr, const Value& env);
  // Unrolls a forall under the enclosing environment and dispatches its body
  // once per combination that passes the filter.
  void unroll_forall(BuildContext& ctx, const Value& constr, const Value& env);
  // The general linear row of a comparison: one equality or less-or-equal row.
  void general_linear_row(BuildContext& ctx, const Value& constr, const Value& left, const Value& right,
                          const Value& env);
  // A less-or-equal row `row <= rhs` whose largest coefficient (from
  // kDominantCoefficient up) is on an integer column that alone decides it over
  // the bounds of the others: rewritten in place as that column's bound, so
  // that no solver's reading of a huge coefficient decides it. False (row
  // untouched) otherwise.
  static constexpr double kDominantCoefficient = switched::kDominantCoefficient;
  bool tighten_dominant_integer(std::vector<std::pair<int64_t, double>>& row, double& rhs) const;
  // Variable-versus-number constraints recorded as collected bounds.
  void collect_simple_bound(const Value& constr, const Value& env);

  // Sum of comparisons against a number: `sum(its) (cmp) >= k` or `== k`.
  struct SumOfComparisons {
    bool match = false;
    Value comparison, k;                    // the comparison (parentheses removed); the number's value as stored
    std::vector<Value> loop_vars, loop_ranges;
    Value filter;                            // the sum's index filter, None when it has none
  };
  SumOfComparisons detect_sum_of_comparisons(const Value& left, const Value& right, const Value& op,
                                             const Value& env);

  // Implication normalisation: `(cmp) == true` becomes a constraint node; an
  // antecedent `(c1 && ... && cn) == true` of linear comparisons becomes
  // `t == 1` with t the truth column of the conjunction.
  std::pair<Value, Value> normalize_implication_nodes(BuildContext& ctx, const Value& ant, const Value& cons,
                                                      const Value& env);

  // Collected bounds: the tightest value per name.
  void tighten_lower_bound(const Value& symbol, double val);
  void tighten_upper_bound(const Value& symbol, double val);
  void tighten_collected_bounds(const Value& symbol, double val);

  Value var_name(const Value& node, const Value& env) const;

  // Implication linear encoders: sides as linear forms by column name.
  LinearSide impl_linear(const Value& expr, const Value& env);
  LinearSide impl_difference(const Value& left, const Value& right, const Value& env);
  // One less-or-equal row: the coefficients, plus `flag_coef` at the flag column.
  void impl_add_row(BuildState& state, const SideCoefs& coefs, double flag_coef, double rhs,
                    const std::string& flag_name);
  // g with `g <= 0` exactly when the consequent holds; strict operators moved
  // by BOOL_EPS when `shift_strict`.
  LinearSide impl_consequent(const Value& cons_node, const std::string& op, const Value& env, bool shift_strict);
  Interval impl_bounds(const Value& expr);

  // Boolean variable predicates.
  bool is_boolean_var_node(const Value& node) const;          // declared boolean decision variable
  bool is_decl_bool_var(const Value& node, const Value& env) const;  // an existing 0/1 column
  // The truth column of a boolean expression; empty when the request fails
  // (a plain variable, a number or a literal has none).
  std::optional<std::string> try_expr(BuildContext& ctx, const Value& node, const Value& env);
  // Scalar boolean variables and numbers joined by "+": (names, constant).
  std::optional<std::pair<std::vector<std::string>, Value>> collect_sum(const Value& node) const;

  // One row relating two columns by `rel_op` ("==": eq row; "<=" and ">=": ub
  // rows); "eq" or "ub". The row is numbered and counted as it is appended.
  std::string emit_bool_relation(BuildState& state, const std::string& lhs_var, const std::string& rhs_var,
                                 const std::string& rel_op);

  // And/or helpers.
  std::pair<std::string, int> resolve_var_and_polarity(const Value& atom, const Value& env) const;
  void emit_conj(BuildContext& ctx, const Value& node, const Value& env);

  // The truth column of a boolean expression, from the reification of this pass.
  std::string truth_column_of(BuildContext& ctx, const Value& node, const Value& env);

  // ---- what the constraint forms share (constraints/form_support.cpp) --------
  // The column part s of `left - right` (ascending entries) and its constant:
  // the comparison `left op right` reads `s op -constant`.
  struct Affine {
    std::vector<std::pair<int64_t, double>> entries;
    double constant = 0.0;
    // Spacing of the values s can take: 1/q for the smallest q of 1, 10, ...,
    // 10^4 that makes every coefficient a multiple of 1/q, over integer
    // columns (1 for whole coefficients); 0 when s is not on such a grid.
    double step = 0.0;
    std::optional<double> lo, hi;  // interval of s over the column bounds
  };
  Affine affine_difference(const Value& left, const Value& right, const Value& env);
  // Thresholds of `s op r` on the column part: at most / at least r, and the
  // first values above / below r: one step of the grid apart, or BOOL_EPS
  // apart for values off any grid.
  struct Thresholds {
    double at_most, at_least, above, below;
  };
  // `big_m` is the big-M of the rows the thresholds go into (0 for none).
  Thresholds thresholds_of(double r, double step, double big_m = 0.0);
  // The least gap that keeps a strict comparison strict in rows with big-M
  // `big_m`, whatever the solver's tolerances let pass.
  double strict_gap(double big_m);
  // A big-M of `m` (bounds plus a margin of 1) widened by the strict gap where
  // the gap is the larger: the switched-off row must let the gap pass too.
  double cover_gap(double m);
  // The grid step (as in Affine::step) of a sum over the entries.
  double grid_step(const std::vector<std::pair<int64_t, double>>& entries) const;
  // BOOL_EPS and BIG_M_DEFAULT as the module holds them, read once per
  // top-level dispatch (the forms ask for them once per term).
  double form_constant(const char* name);
  // Rows that make the 0/1 column `z` equal to the truth of `a op 0` (op one
  // of <=, <, >=, >, ==, !=); `side` gives the extra 0/1 column that "==" and
  // "!=" need to tell the two sides of a difference apart.
  void reify_comparison_into(BuildState& st, const Affine& a, const std::string& op, int64_t z,
                             const std::function<int64_t()>& side);
  // Reserves a switched row (see SwitchedRow) of `s <= r` (`s < r` when
  // `strict`), on while every literal holds; `defines`/`forward` tag the
  // truth column it ties to the comparison. The comparison being switched
  // (for messages) is `switched_comparison`.
  void switch_row(BuildState& st, std::vector<std::pair<int64_t, double>> s, double r, bool strict, double step,
                  std::vector<std::pair<int64_t, bool>> literals, int64_t defines = -1, bool forward = true);
  // At the end of a pass: the directions of truth columns their uses never
  // need are left out, the columns' intervals are worked out from the rows,
  // and the switched rows are written with the least big-M those allow (or
  // refused where none is finite or M is too large for the gap).
  void settle_switched_rows(BuildState& st);
  // Records a less-or-equal row just pushed as one direction of a truth column.
  static void defining_row(BuildState& st, int64_t column, bool forward) {
    st.defining.push_back(DefiningRow{st.ub_row_idx - 1, column, forward});
  }
  // Rows enforcing `a op 0` while the indicator holds: the indicator is column
  // `ind` (or 1 - column when `negated`); op one of <=, <, >=, >, ==.
  void enforce_when(BuildState& st, const Affine& a, const std::string& op, int64_t ind, bool negated);
  // The truth of `s + constant op 0` for finite s when the constant is
  // infinite; nothing when it is finite (or op is no comparison).
  static std::optional<bool> decided_by_infinity(double constant, const std::string& op);

  // Truth columns. A tree handed to the reification is first brought to the
  // shapes it reads: strict comparisons as negated non-strict ones, boolean
  // decision variables as atoms `v == 1`, atoms `v == 0/1` on a variable that
  // is not 0/1 as comparisons, equality and inequality between two truth
  // values as exclusive or.
  Value reifiable(const Value& node, const Value& env) const;
  // The tree with its truth constants folded away (`true && e` is e,
  // `false => e` is true, ...): the node itself when nothing folds.
  static Value fold_truth_constants(const Value& node);
  // A constraint that can never hold: one row no point satisfies.
  void never_holds(BuildState& st, const std::string& text);
  bool boolean_valued(const Value& node) const;
  std::string truth_of(BuildContext& ctx, const Value& node, const Value& env);
  // The same, or nothing when the reification refuses the node (SemanticError).
  std::optional<std::string> try_truth(BuildContext& ctx, const Value& node, const Value& env);
  // Runs `f`; false when it raised a SemanticError, which is then dropped.
  static bool absorbs_semantic_error(const std::function<void()>& f);
  // Whether a column is 0/1: integral with bounds within [0, 1].
  bool is_01_column(const std::string& name) const;
  // One equality row fixing a column.
  void fix_column(BuildState& st, const std::string& name, Value rhs);
  // A new 0/1 column under `base`, else `base` with "_" appended until free;
  // added in place (not recorded as an auxiliary of the pass).
  std::string add_flag_column(std::string base);
  // The column number of a column name; KeyError for a name that is no column.
  int64_t column_index(const std::string& name) const;
  // The column name of a variable node under `env`.
  std::string column_name_of(const Value& var_node, const Value& env) const;

  // Every index combination of a sum that passes its filter, under `env`:
  // `visit` gets the environment of the combination.
  void for_each_sum_term(const Value& sum_node, const Value& env, const std::function<void(const Value&)>& visit);


};

// The reifiers of a pass (exclusive-or of truth values, truth values as
// numbers) over the rows of `ctx`, installed unless some are already: the
// outermost scope of a pass owns them and removes them when it ends.
class ReifierScope {
 public:
  ReifierScope(Generator& g, BuildContext& ctx);
  ~ReifierScope();
  ReifierScope(const ReifierScope&) = delete;
  ReifierScope& operator=(const ReifierScope&) = delete;

 private:
  Generator& g_;
  bool installed_ = false;
};

// The rule of Generator::tighten_dominant_integer over any column intervals.
using switched::dominant_integer_bound;

// Names the comparison whose rows are switched while it lives (for messages).
class SwitchedComparison {
 public:
  SwitchedComparison(Generator& g, const Value& node) : g_(g), saved_(g.switched_comparison) {
    g_.switched_comparison = node;
  }
  ~SwitchedComparison() { g_.switched_comparison = saved_; }
  SwitchedComparison(const SwitchedComparison&) = delete;
  SwitchedComparison& operator=(const SwitchedComparison&) = delete;

 private:
  Generator& g_;
  Value saved_;
};

// A Python object as a native value, sharing the nodes the generator knows.
Value node_arg(Generator& g, pybind11::handle h);

// The truth of a comparison between two texts of the data under `env`, or
// none when a side is not a text (constraints/dispatcher.cpp).
std::optional<bool> text_comparison(Generator& g, const Value& comparison, const Value& env);

}  // namespace tarvo::scipy
