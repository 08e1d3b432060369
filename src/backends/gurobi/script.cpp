// generate_code: the fixed frame of the gurobipy script (imports, model
// set-up, optimisation with one retry, the result report) around the
// sections the other passes write, and the rewrite of bare true/false.

#include <cmath>
#include <optional>

#include "common/identifiers.hpp"
#include "common/interrupts.hpp"
#include "common/pyrepr.hpp"
#include "common/text_lines.hpp"
#include "common/unlocked.hpp"
#include "model/build_place.hpp"
#include "model/tree_cycles.hpp"
#include "model/big_m.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/data/data_section.hpp"
#include "backends/gurobi/constraints.hpp"
#include "backends/gurobi/constraints/point_checks.hpp"
#include "backends/gurobi/declarations.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/logic/bounds.hpp"
#include "backends/gurobi/logic/truths.hpp"
#include "backends/gurobi/plain_rows.hpp"
#include "backends/gurobi/script.hpp"
#include "backends/gurobi/script_text.hpp"
#include "backends/gurobi/state/columns.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/row_facts.hpp"
#include "backends/gurobi/state/script_out.hpp"
#include "embedded/_solve_policy_py.hpp"
#include "embedded/_solve_policy_gurobi_py.hpp"

namespace tarvo::gurobi {

namespace {

// The scripts a frame line is written in: every one, or only those that do
// (or do not) hold some variables under an ASCII spelling of their names.
enum class Names { kAny, kPlain, kRenamed };

struct FrameLine {
  int level;
  const char* text;
  Names names = Names::kAny;
};

const FrameLine kPrologue[] = {
    {0, "import gurobipy as gp"},
    {0, "from gurobipy import GRB"},
    {0, "import itertools  # needed for multi-index forall"},
    {0, "import math  # for math.sqrt and friends"},
    // (the check of the solver's point, below, needs numpy: gurobipy alone
    // does not install it)
    {0, "try:"},
    {1, "import numpy"},
    {0, "except ImportError:"},
    {1, "raise SystemExit('This script needs numpy as well as gurobipy: pip install numpy')"},
    // Run on its own, the script keeps its results in a map of its own.
    {0, "try:"},
    {1, "results_container"},
    {0, "except NameError:"},
    {1, "results_container = {}"},
    {0, ""},
    {0, "def _safe_get(container, key, default=0):"},
    {1, "try:"},
    {2, "return container[key]"},
    {1, "except Exception:"},
    {2, "return default"},
    {0, ""},
    // One gurobipy call over hundreds of thousands of columns holds the
    // interpreter lock for as long as it runs (half a second for addVars
    // over 250,000): other threads, an MCP server's event loop, wait.
    {0, "# Columns and the objective go to gurobipy a block at a time: one call over hundreds"},
    {0, "# of thousands of them holds Python's interpreter lock, and other threads wait, while it runs"},
    {0, "_TARVO_BLOCK = 5000"},
    {0, ""},
    {0, "def _tarvo_add_vars(model, indices, **options):"},
    {1, "# model.addVars(indices, **options): the same columns, names, bounds and order"},
    {1, "keys = list(indices)"},
    {1, "if len(keys) <= _TARVO_BLOCK or len(set(keys)) < len(keys):"},
    {2, "return model.addVars(keys, **options)  # (a key twice: gurobipy's own error)"},
    {1, "added = gp.tupledict()"},
    {1, "for start in range(0, len(keys), _TARVO_BLOCK):"},
    {2, "added.update(model.addVars(keys[start:start + _TARVO_BLOCK], **options))"},
    {2, "model.update()"},
    {1, "return added"},
    {0, ""},
    {0, "def _tarvo_position(index, start):"},
    {1, "# The list position of `index` in a dimension held from `start`: an index below the"},
    {1, "# start has none (a negative position would read the list from its end)"},
    {1, "return index - start if index >= start else _TARVO_NO_POSITION"},
    {0, ""},
    {0, "_TARVO_NO_POSITION = 1 << 62  # (past the end of every list)"},
    {0, ""},
    {0, "def _tarvo_gap_units(expression, sense, side, strict=False):"},
    {1, "# The row `expression sense side` in the units of its gap here: multiplied by one over"},
    {1, "# its least coefficient of a continuous column below 1, where that keeps every"},
    {1, "# coefficient at most 1e7 (Gurobi keeps a row to 1e-6 in its own units, a whole unit of"},
    {1, "# a column whose coefficient the data makes 1e-6 here and 1 elsewhere in the loop)."},
    {1, "# `strict`: side is a strict gap, and here it is 1e-5 in the units of this instance's"},
    {1, "# least coefficient (or what doubles resolve at its constant): the data's coefficients"},
    {1, "# may be tiny or of either sign over the loop, and a gap read for all of them is no one's"},
    {1, "if isinstance(expression, gp.QuadExpr):  # (not a row: gurobipy's own error)"},
    {2, "coefficients, scale = [], 1.0"},
    {1, "else:"},
    {2, "expression = gp.LinExpr(expression)"},
    {2, "coefficients = [expression.getCoeff(k) for k in range(expression.size())]"},
    {2, "unit = 1.0"},
    {2, "for k, a in enumerate(coefficients):"},
    {3, "try:"},
    {4, "continuous = expression.getVar(k).VType == GRB.CONTINUOUS"},
    {3, "except (AttributeError, gp.GurobiError):  # (a column added since the model's last update)"},
    {4, "continuous = False"},
    {3, "if continuous and 1e-9 <= abs(a) < unit:"},
    {4, "unit = abs(a)"},
    {2, "if strict and math.isfinite(expression.getConstant()):  # (an infinite side decides the row)"},
    {3, "gap = max(1e-5 * unit, 16 * 2.220446049250313e-16 * abs(expression.getConstant()))"},
    {3, "side = gap if sense == '>=' else -gap"},
    {2, "scale = 1.0 / unit if all(abs(a) <= 1e7 * unit for a in coefficients) else 1.0"},
    {1, "if sense == '>=':"},
    {2, "return scale * expression >= scale * side"},
    {1, "if sense == '<=':"},
    {2, "return scale * expression <= scale * side"},
    {1, "return scale * expression == scale * side"},
    {0, ""},
    {0, "def _tarvo_set_objective(model, expression, sense):"},
    {1, "# model.setObjective(expression, sense): a long sum is set as its columns' costs"},
    {1, "if not isinstance(expression, gp.LinExpr) or expression.size() <= _TARVO_BLOCK:"},
    {2, "return model.setObjective(expression, sense)"},
    {1, "model.update()  # (every column has its index)"},
    {1, "size = expression.size()"},
    {1, "columns = numpy.fromiter((expression.getVar(k).index for k in range(size)), numpy.int64, size)"},
    {1, "costs = numpy.fromiter((expression.getCoeff(k) for k in range(size)), numpy.float64, size)"},
    {1, "# (a column named twice costs the sum, as setObjective adds its terms up)"},
    {1, "columns, at = numpy.unique(columns, return_inverse=True)"},
    {1, "costs = numpy.bincount(at, weights=costs)"},
    {1, "model.setObjective(gp.LinExpr(expression.getConstant()), sense)"},
    {1, "variables = model.getVars()"},
    {1, "for start in range(0, columns.size, _TARVO_BLOCK):"},
    {2, "block = columns[start:start + _TARVO_BLOCK].tolist()"},
    {2, "model.setAttr('Obj', [variables[j] for j in block], costs[start:start + _TARVO_BLOCK].tolist())"},
    {0, ""},
};

// A caller that keeps standard output for itself (tarvo.solve) hands the
// script a gurobipy environment, `_tarvo_env`, whose log settings the model
// keeps: Gurobi writes its log to the process's standard output.
const FrameLine kSetUp[] = {
    {0, "try:"},
    {1, "_tarvo_env"},
    {0, "except NameError:"},
    {1, "_tarvo_env = None"},
    {0, "if _tarvo_env is None:"},
    {1, "model = gp.Model('OPLModel')"},
    {1, "model.Params.OutputFlag = 1"},
    {1, "model.Params.LogToConsole = 1"},
    {0, "else:"},
    {1, "model = gp.Model('OPLModel', env=_tarvo_env)"},
    {0, ""},
};

const FrameLine kOptimise[] = {
    // (it updates the model too: the counts below are of the model with all its rows)
    {0, "# Solved to the gap HiGHS is, the objective's constant counted as HiGHS and the check count it"},
    {0, "gap_as_highs(model)"},
    {0, "print(f'Tarvo/Gurobi: variables={model.NumVars}, constraints={model.NumConstrs}, sense={model.ModelSense}')"},
    {0, "try:"},
    {1, "_tarvo_progress_callback"},
    {0, "except NameError:"},
    {1, "_tarvo_progress_callback = None"},
    {0, "if _tarvo_progress_callback is not None:"},
    {1, "model.optimize(_tarvo_progress_callback)"},
    {0, "else:"},
    {1, "model.optimize()"},
    {0, "if model.status == GRB.INF_OR_UNBD:"},
    {1, "model.setParam(GRB.Param.DualReductions, 0)"},
    {1, "if _tarvo_progress_callback is not None:"},
    {2, "model.optimize(_tarvo_progress_callback)"},
    {1, "else:"},
    {2, "model.optimize()"},
    {0, "# Within the gap of the objective as written too, its constant counted"},
    {0, "gap_as_written(model, _tarvo_progress_callback)"},
    {0, "_tarvo_status = model.status"},
    // Gurobi's UNBOUNDED says that a ray improves the objective without end,
    // not that any point holds (an infeasible MIP with a free objective
    // column was called unbounded): the point is asked for alone.
    {0, "if _tarvo_status == GRB.UNBOUNDED:"},
    {1, "# Unbounded says a ray exists, not that a point does: asked for a point alone"},
    {1, "model.setObjective(0)"},
    {1, "model.optimize()"},
    {1, "if model.status == GRB.INFEASIBLE:"},
    {2, "_tarvo_status = GRB.INFEASIBLE"},
    {0, "stats = {}"},
    {0, "if _tarvo_status == GRB.OPTIMAL:"},
    {1, "try:"},
    {2, "stats['MIPGap'] = model.MIPGap"},
    {1, "except AttributeError:"},
    {2, "stats['MIPGap'] = None"},
    {1, "stats['Runtime'] = model.Runtime"},
    {1, "stats['NodeCount'] = model.NodeCount"},
    {1, "stats['IterCount'] = model.IterCount"},
    {1, "# The point is checked against every row with whole integer columns first"},
    {1, "_tarvo_answer = settle_gurobi(model)"},
    // A MIP solver's "no point" beside rows kept 1e-5 apart by a big-M may be
    // wrong: it is tested against the LP relaxation, as the HiGHS path does.
    {0, "elif _tarvo_status == GRB.INFEASIBLE and model.IsMIP:"},
    {1, "# A MIP's \"no point\" is tested against its LP relaxation, whose points hold the model's"},
    {1, "_tarvo_answer = infeasible_gurobi(model)"},
    {0, "elif _tarvo_status == GRB.UNBOUNDED:"},
    {1, "# Unbounded leaves only with a point that holds for the model as written"},
    {1, "_tarvo_answer = unbounded_gurobi(model)"},
    {0, "else:"},
    {1, "_tarvo_answer = None"},
    {0, ""},
};

// Where switched rows need a tight tolerance, Gurobi's presolve may misread
// them beside an M of 1e9 and cut off every optimal point, with a bound to
// match (minimize -2*h over h in 0..1e6 gave -1999 for -2e6); no check of
// the point can see that. Its settings do not mend it for every model (each
// one tried lost some other model's optimum), so the model is solved again
// without presolve: the better checked point is kept, and where the second
// solve finds a better value but no point that holds, the first is not
// vouched for. That solve takes a share of the first one's time at most
// (second_opinion_seconds); where it stops there, the first answer stands,
// unless the point it stopped at holds and is better.
const FrameLine kSolveAgain[] = {
    {0, "# Presolve may cut off every optimal point of rows switched this tightly: solved again without it"},
    {0, "if _tarvo_answer is not None and _tarvo_answer.status == 0:"},
    {1, "model.Params.Presolve = 0"},
    {1, "_tarvo_time_limit = model.Params.TimeLimit"},
    {1, "model.Params.TimeLimit = min(_tarvo_time_limit, second_opinion_seconds(stats.get('Runtime', 0.0)))"},
    {1, "model.optimize()"},
    {1, "model.Params.TimeLimit = _tarvo_time_limit"},
    {1, "if model.status == GRB.TIME_LIMIT and model.SolCount > 0:"},
    {2, "_tarvo_answer = stopped_gurobi(model, _tarvo_answer)"},
    {1, "elif model.status == GRB.OPTIMAL and model.SolCount > 0:"},
    {2, "gap_as_written(model)"},
    {2, "_tarvo_value = minimised(model, model.ObjVal, model.ObjCon)"},
    {2, "_tarvo_again = settle_gurobi(model)"},
    {2, "_tarvo_margin = ABSOLUTE_GAP + RELATIVE_GAP * abs(_tarvo_answer.fun)"},
    {2, "if _tarvo_again.status == 0 and _tarvo_again.fun < _tarvo_answer.fun - _tarvo_margin:"},
    {3, "_tarvo_answer = _tarvo_again"},
    {2, "elif _tarvo_again.status != 0 and _tarvo_value < _tarvo_answer.fun - _tarvo_margin:"},
    {3, "# (the first point stands where the LP relaxation's point, branched on, proves it anew)"},
    {3, "_tarvo_answer = again_unsettled_gurobi(model, _tarvo_answer, _tarvo_again)"},
    {0, ""},
};

const FrameLine kReport[] = {
    {0, "# Every answer is checked as it is reported before it leaves"},
    {0, "_tarvo_answer = door_gurobi(model, _tarvo_answer)"},
    {0, "results = {}"},
    {0, "if _tarvo_answer is not None and _tarvo_answer.status == 0:"},
    {1, "print('Optimal solution found:')"},
    {1, "solution = {}"},
    {1, "for v in model.getVars():"},
    {2, "value = float(_tarvo_answer.x[v.index])"},
    {2, "name = _tarvo_names[v.index] if v.index in _tarvo_names else v.VarName", Names::kRenamed},
    {2, "print(f'{name}: {value}')", Names::kRenamed},
    {2, "solution[name] = value", Names::kRenamed},
    {2, "print(f'{v.VarName}: {value}')", Names::kPlain},
    {2, "solution[v.VarName] = value", Names::kPlain},
    {1, "print(f'Objective value: {_tarvo_answer.objective}')"},
    {1, "results['solution'] = solution"},
    {1, "results['objective_value'] = _tarvo_answer.objective"},
    {1, "results['status'] = 'OPTIMAL'"},
    {1, "results['stats'] = stats"},
    // Without an optimum, the status, a message and no objective value, as
    // on the SciPy paths.
    {0, "elif _tarvo_answer is not None and _tarvo_answer.status == 2:"},
    {1, "print('Model is infeasible')"},
    {1, "results['status'] = 'INFEASIBLE'"},
    {1, "results['message'] = _tarvo_answer.message"},
    {0, "elif _tarvo_answer is not None and _tarvo_answer.status == 3:"},
    {1, "print('Model is unbounded')"},
    {1, "results['status'] = 'UNBOUNDED'"},
    {1, "results['message'] = _tarvo_answer.message"},
    {0, "elif _tarvo_answer is not None:"},
    {1, "# The solver's answer breaks the model, or could not be shown to hold"},
    {1, "print(_tarvo_answer.message)"},
    {1, "results['status'] = 'UNVERIFIED'"},
    {1, "results['message'] = _tarvo_answer.message"},
    {0, "elif _tarvo_status == GRB.INF_OR_UNBD:"},
    {1, "print('Model is infeasible or unbounded')"},
    {1, "results['status'] = 'INF_OR_UNBD'"},
    {1, "results['message'] = 'Model is infeasible or unbounded'"},
    {0, "elif _tarvo_status == GRB.INFEASIBLE:"},
    {1, "print('Model is infeasible')"},
    {1, "results['status'] = 'INFEASIBLE'"},
    {1, "results['message'] = 'Model is infeasible'"},
    {0, "else:"},
    {1, "print(f'Optimization ended with status {_tarvo_status}')"},
    {1, "results['status'] = f'OPTIMIZATION_STATUS_{_tarvo_status}'"},
    {1, "results['message'] = f'Optimization ended with status {_tarvo_status}'"},
    {0, "if results['status'] != 'OPTIMAL':"},
    {1, "results['objective_value'] = None"},
    {0, "results_container['gurobi_output'] = results"},
};

template <size_t N>
void write_frame(ScriptBuffer& out, const FrameLine (&lines)[N], bool renamed = false) {
  const int64_t base = out.indent_level;
  for (const FrameLine& l : lines) {
    if (l.names == (renamed ? Names::kPlain : Names::kRenamed)) continue;
    out.indent_level = base + l.level;
    out.add(l.text);
  }
  out.indent_level = base;
}

// One code point of UTF-8 text ending just before `end` / starting at `at`.
uint32_t code_point_before(const std::string& s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  uint32_t cp = 0;
  unsigned char c = static_cast<unsigned char>(s[i]);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  cp = extra ? (c & (0x3F >> extra)) : c;
  for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

uint32_t code_point_at(const std::string& s, size_t at) {
  unsigned char c = static_cast<unsigned char>(s[at]);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  uint32_t cp = extra ? (c & (0x3F >> extra)) : c;
  for (int k = 1; k <= extra && at + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3F);
  return cp;
}

// What keeps a bare word from being one: a word character (as Python's
// Unicode \w reads it), a quote of either kind or a backslash.
bool blocks_word(uint32_t cp) {
  if (cp == '"' || cp == '\'' || cp == '\\' || cp == '_') return true;
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return unicode_isalnum(cp);
}

}  // namespace

// The bare words true and false, wherever they stand, become True and False.
std::string rewrite_truth_words(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t copied = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    size_t len;
    if (c == 't' && text.compare(i, 4, "true") == 0) len = 4;
    else if (c == 'f' && text.compare(i, 5, "false") == 0) len = 5;
    else continue;
    if (i > 0 && blocks_word(code_point_before(text, i))) continue;
    if (i + len < n && blocks_word(code_point_at(text, i + len))) continue;
    out.append(text, copied, i - copied);
    out += static_cast<char>(c - 'a' + 'A');
    copied = i + 1;
    i += len - 1;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

std::string generate_code(Generator& g) {
  inputs(g).decls.forget();  // the tree may have changed since the last run
  inputs(g).decision_var_answers.clear();
  // (what the rows implied of an earlier tree bounds nothing of this one)
  row_facts(g).implied_lbs.clear();
  row_facts(g).implied_ubs.clear();
  row_facts(g).switch_lbs.clear();
  row_facts(g).switch_ubs.clear();
  row_facts(g).hull_bounds.clear();
  row_facts(g).int_feas_tol.reset();
  row_facts(g).tight_indicators = false;
  script_out(g).renamed = false;
  refuse_self_containing(inputs(g).ast);
  write_frame(script_out(g).lines, kPrologue);
  generate_data_declarations(g, inputs(g).data_dict);
  write_frame(script_out(g).lines, kSetUp);
  generate_declarations(g, inputs(g).ast.at("declarations"));
  // Bounds first: the objective may switch comparisons too.
  // Truth constants folded first: what they decide is never switched.
  // A row that holds no truth (a model written row by row is thousands of
  // them) folds and settles to itself: it is looked at once, here. A
  // written-out row is read at once for the bounds and the script.
  std::vector<Value> folded;
  std::vector<char> plain;
  std::optional<PlainRows> written;
  written.emplace(inputs(g), columns(g));
  // (a fault met while a constraint folds or settles names it, as when it is written)
  const Value* declared = inputs(g).ast.get("declarations");
  const Value* listed = inputs(g).ast.get("constraints");
  const size_t bounds = declared && listed ? declared_bound_count(*declared, *listed) : 0;
  if (listed && listed->is_sequence())
    for (const Value& c : listed->items()) {
      poll_signals();
      PlaceScope place(constraint_place(plain.size(), bounds, c));
      plain.push_back(c.is_map() && c.node_type() == node_kind::kConstraint &&
                      (written->take(c, plain.size()) || !holds_truths(c)));
      folded.push_back(plain.back() ? c : fold_constraint_constants(inputs(g), c));
    }
  Value constraints = Value::list(std::move(folded));
  collect_variable_bounds(columns(g), inputs(g), constraints);
  propagate_row_bounds(g, constraints, plain, &*written);
  // Implications whose sides the rows fix settle like constant ones; a side
  // that becomes a row may fix more, so again until nothing settles.
  for (int round = 0; round < 8; ++round) {
    std::vector<Value> settled, rows;
    for (size_t i = 0; i < constraints.items().size(); ++i) {
      poll_signals();
      const Value& c = constraints.items()[i];
      PlaceScope place(constraint_place(i, bounds, c));
      settled.push_back(plain[i] ? c : settle_fixed_sides(g, c));
      if (!settled.back().same(c)) rows.push_back(settled.back());
    }
    if (rows.empty()) break;
    constraints = Value::list(std::move(settled));
    collect_variable_bounds(columns(g), inputs(g), Value::list(std::move(rows)));
    propagate_row_bounds(g, constraints, plain, &*written);
  }
  // What a disjunction implies is set on its variables: it may have
  // decided the very comparisons it came from.
  // It narrows the declared bounds, never replaces them: a hull read over
  // bounds the reading did not know (one of each element) can be wider.
  if (!row_facts(g).hull_bounds.empty()) add_code_line(script_out(g), "model.update()");
  for (const auto& [name, b] : row_facts(g).hull_bounds) {
    poll_signals();
    const std::string text = traverse_expression(g, b.node, Value::new_map());
    if (std::isfinite(b.lo))
      add_code_line(script_out(g), text + ".LB = max(" + text + ".LB, " + float_repr(b.lo) + ")");
    if (std::isfinite(b.hi))
      add_code_line(script_out(g), text + ".UB = min(" + text + ".UB, " + float_repr(b.hi) + ")");
  }
  {
    Value objective = inputs(g).ast.at("objective");
    if (const Value* e = objective.is_map() ? objective.get("expression") : nullptr) {
      Value settled = settle_objective_truths(g, *e);
      if (!settled.same(*e)) objective = nodes::with_field(objective, "expression", settled);
    }
    generate_objective(g, objective);
  }
  {
    // (a fault names the constraint as written, not as settled above)
    const Value as_written = inputs(g).ast.get_or("constraints", Value());
    generate_constraints(g, constraints, &*written, &as_written);
  }
  written.reset();  // (its texts are in the script now)
  // The checks read the constraints and the objective as written, not as
  // folded and settled above.
  {
    const Value* written_constraints = inputs(g).ast.get("constraints");
    const Value& objective = inputs(g).ast.at("objective");
    const Value* expression = objective.is_map() ? objective.get("expression") : nullptr;
    generate_point_checks(g, written_constraints ? *written_constraints : Value::list(),
                          expression ? *expression : Value());
  }
  // Integer columns are held to the tolerance every solve path sets; where
  // rows are switched, one at which a 0/1 variable this close to 0 or 1
  // moves each of them by less than a tenth of its gap.
  add_code_line(script_out(g), "model.Params.IntFeasTol = " + float_repr(row_facts(g).int_feas_tol.value_or(
                                                                  switched::kDefaultIntegralityTolerance)));
  add_code_line(script_out(g), "model.Params.IntegralityFocus = 1");
  // Switched rows that need a tight tolerance keep gaps of 1e-5 beside sizes
  // of 1e9, which Gurobi's default numerics may lose (a gap of 4e-11 of its
  // row passed over in presolve, and a wrong bound that no check can see);
  // so may indicator constraints that stand in for such rows.
  const bool tight =
      (row_facts(g).int_feas_tol && *row_facts(g).int_feas_tol < switched::kDefaultIntegralityTolerance) ||
      row_facts(g).tight_indicators;
  if (tight) add_code_line(script_out(g), "model.Params.NumericFocus = 2");
  add_code_line(script_out(g), "");
  // The solve policy the SciPy paths run too (its text holds no bare
  // true or false for the rewrite below to change).
  add_code_line(script_out(g), "# ---- how the solve settles its answer (the solve policy tarvo.solve runs too) ----");
  for (const char* part : {embedded::_solve_policy_py.text, embedded::_solve_policy_gurobi_py.text})
    for_each_code_line(part, [&](std::string_view line) { add_code_line(script_out(g), std::string(line)); });
  add_code_line(script_out(g), "# ---- end of the solve policy ----");
  add_code_line(script_out(g), "");
  write_frame(script_out(g).lines, kOptimise);
  if (tight) write_frame(script_out(g).lines, kSolveAgain);
  write_frame(script_out(g).lines, kReport, script_out(g).renamed);
  // (the generator is busy: no other thread reaches its lines)
  std::string text;
  unlocked([&] { text = rewrite_truth_words(script_out(g).lines.text()); });
  return text;
}

void generate_data_declarations(Generator& g, Value& data) {
  DataSection section{inputs(g).ast,
                      data,
                      columns(g).dict_params,
                      columns(g).tuple_types,
                      [&g](const std::string& line) { add_code_line(script_out(g), line); },
                      *inputs(g).logger};
  gurobi::generate_data_declarations(section);
}

}  // namespace tarvo::gurobi
