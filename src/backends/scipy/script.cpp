// The emitted HiGHS script: header, the pipeline's lines, and either the
// direct result of a problem without columns or the solve-and-report tail.
#include <cmath>
#include <string>
#include <vector>

#include "common/gc_pause.hpp"
#include "common/host_object.hpp"
#include "common/pyrepr.hpp"
#include "common/text_lines.hpp"
#include "common/unlocked.hpp"
#include "common/value.hpp"
#include "backends/scipy/linear_form.hpp"
#include "backends/scipy/generator.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "backends/scipy/state/rows.hpp"
#include "backends/scipy/state/script_state.hpp"
#include "backends/scipy/script.hpp"
#include "backends/scipy/evaluation.hpp"
#include "backends/scipy/pipeline.hpp"
#include "embedded/_solve_policy_highs_py.hpp"
#include "embedded/_solve_policy_py.hpp"
#include "backends/scipy/build_parts.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

namespace {

// One line of the tail: its level relative to the start, and its text.
struct TailLine {
  int level;
  const char* text;
  bool with_result_name;  // the text follows the result variable's name
};

const TailLine kSolveTail[] = {
    {1, "start_time = time.time()", false},
    {1,
     "print(f'Tarvo/SciPy-HiGHS: variables={len(var_names)}, equalities={len(b_eq)}, inequalities={len(b_ub)}, "
     "integrality={sum(1 for v in integrality if v)}')",
     false},
    {1,
     "problem = Problem.from_linprog(c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, var_names, checks=checks, "
     "objective_check=objective_check, maximize=sense == 'maximize', offset=objective_offset)",
     false},
    {1, nullptr, false},  // the solve, settled by the policy
    {1, "end_time = time.time()", false},
    {1,
     "print(f'Tarvo/SciPy-HiGHS: status={res.status}, success={res.success}, iterations={getattr(res, \"nit\", "
     "None)}, time={end_time - start_time:.3f}s')",
     false},
    {1, "status_map = {0: 'OPTIMAL', 1: 'ITERATION_LIMIT', 2: 'INFEASIBLE', 3: 'UNBOUNDED'}", false},
    {1, "status_str = status_map.get(res.status, 'ERROR')", false},
    {1, "if res.status == 5:", false},
    {2, "# The solver called a point optimal that breaks the model as written", false},
    {2, "status_str = 'UNVERIFIED'", false},
    {1, "if res.success and res.status == 0:", false},
    {2, "print('Optimal solution found:')", false},
    {2, "solution = {}", false},
    {2, "for i, name in enumerate(var_names):", false},
    {3, "solution[name] = res.x[i]", false},
    {3, "if abs(res.x[i]) > 1e-8:", false},
    {4, "print(f'{name}: {res.x[i]}')", false},
    {2, "# Patch: Fix objective sign for maximization", false},
    {2, "objective_value = res.fun", false},
    {2, "if sense == 'maximize':", false},
    {3, "objective_value = -objective_value", false},
    {2, "objective_value += objective_offset", false},
    {2, "print(f'Objective value: {objective_value}')", false},
    {2, "['solution'] = solution", true},
    {2, "['objective_value'] = objective_value", true},
    {2, "['status'] = status_str", true},
    {2, "stats = {}", false},
    {2, "stats['status'] = res.status", false},
    {2, "stats['message'] = res.message", false},
    {2, "stats['nit'] = res.nit", false},
    {2, "stats['crossover_nit'] = getattr(res, 'crossover_nit', None)", false},
    {2, "stats['time'] = end_time - start_time", false},
    {2, "['stats'] = stats", true},
    {1, "else:", false},
    {2, "print('Optimization failed: ' + res.message)", false},
    {2, "['status'] = status_str", true},
    {2, "['message'] = res.message", true},
    {2, "['objective_value'] = None", true},
    {0, "except Exception as e:", false},
    {1, "['status'] = 'ERROR'", true},
    {1, "['message'] = str(e)", true},
    {1, "['objective_value'] = None", true},
};

// The call of the solve policy the script carries: HiGHS as tarvo.solve runs it, the
// integrality tolerance the model's switched rows need and the one a solve
// runs with first, where rows reach sizes at which doubles resolve no less.
std::string settle_call(bool any_integer, double tolerance, double first) {
  const std::string tol = any_integer ? float_repr(tolerance) : "None";
  const std::string first_tol = any_integer && first > tolerance ? float_repr(first) : "None";
  return "res = settle(solver_run(problem, c, A_ub, b_ub, A_eq, b_eq, integrality, disp=True), problem, " + tol + ", " +
         first_tol + ")";
}

// The solve policy, the same code tarvo.solve runs, pasted whole.
void add_policy_lines(ScriptState& script) {
  add_code_line(script, "# ---- how the solve settles its answer (the solve policy tarvo.solve runs too) ----");
  for (const char* part : {embedded::_solve_policy_py.text, embedded::_solve_policy_highs_py.text})
    for_each_code_line(part, [&](std::string_view line) { add_code_line(script, std::string(line)); });
  add_code_line(script, "# ---- end of the solve policy ----");
  add_code_line(script, "");
}

// The model's logic as written, one constraint a line, for the check of the
// solver's point.
void add_check_lines(const BuildParts& g) {
  const std::vector<Value>& checks = row_model(g).point_checks;
  if (checks.empty()) {
    add_code_line(g, "checks = []");
  } else {
    add_code_line(g, "checks = [");
    for (const Value& c : checks) add_code_line(g, "    " + repr(c) + ",");
    add_code_line(g, "]");
  }
  const std::optional<Value>& objective = row_model(g).objective_check;
  add_code_line(g, "objective_check = " + (objective ? repr(*objective) : std::string("None")));
}

}  // namespace

const std::vector<std::string>& generate_code(Generator& g, const std::function<std::string()>& read_result_name,
                                              bool give_up, ScriptWriter* out) {
  Generator::Busy busy(g);
  GcPause gc_paused;
  const BuildParts p(g);
  begin_build(p);
  int64_t base = script_state(p).code_lines.indent_level;
  add_code_line(p, "import numpy as np");
  add_code_line(p, "import time");
  add_code_line(p, "from scipy.optimize import linprog");
  add_code_line(p, "from scipy.sparse import csr_matrix");
  add_code_line(p, "import warnings");
  // SciPy hands the integrality tolerance to HiGHS as it is, with a warning.
  add_code_line(p, "warnings.filterwarnings('ignore', message='Unrecognized options detected')");
  add_code_line(p, "try:");
  ++script_state(p).code_lines.indent_level;
  add_code_line(p, "results_container");
  --script_state(p).code_lines.indent_level;
  add_code_line(p, "except NameError:");
  ++script_state(p).code_lines.indent_level;
  add_code_line(p, "results_container = {}");
  --script_state(p).code_lines.indent_level;

  // The objective type as written, printed as a Python text literal.
  std::string type = "minimize";
  if (const Value* obj = model_ast(p).get("objective"))
    if (const Value* t = obj->get("type")) type = str(*t);
  add_code_line(p, "sense = " + str_repr(type));
  add_code_line(p, "");

  // (lines nothing changes later go on as they are made)
  struct Streaming {
    ScriptState& script;
    ~Streaming() { script.out = nullptr; }
  } streaming{script_state(p)};
  script_state(p).out = out;
  run_pipeline(g);
  script_state(p).out = nullptr;
  // What the solve's lines read of the columns and rows, read before their
  // own lines are written (which may let them go).
  const bool no_columns = column_count(column_model(p)) == 0;
  bool any_integer = false;
  if (column_integrality(column_model(p)))
    for (int64_t f : *column_integrality(column_model(p))) any_integer = any_integer || f != 0;
  const double first_tolerance = no_columns ? 0.0 : solve_tolerance(column_model(p), row_model(p));
  // (a problem without columns may still read its objective below)
  const bool let_go = give_up && !no_columns;
  if (let_go) give_up_model(g, true);
  if (out) write_settled_lines(g, let_go, *out);
  else settle_metadata_lines(g, let_go);

  if (no_columns) {
    bool feasible = true;
    for (const Value& b : row_model(p).b_eq)
      if (!(std::fabs(b.to_double()) <= 1e-9)) feasible = false;
    for (const Value& b : row_model(p).b_ub)
      if (!(b.to_double() >= -1e-9)) feasible = false;
    add_code_line(p, "");
    add_code_line(p, "# No decision variables: short-circuit without linprog");
    add_code_line(p, "results = {}");
    if (feasible) {
      double value = 0.0;
      try {
        const Value& expr = model_ast(p).at("objective").at("expression");
        LinearForm f = eval_expr(p, expr, Value::new_map());
        if (f.constant.is_number()) value = f.constant.to_double();
      } catch (const std::exception& e) {
        const HostError h = host_error(e);
        if (h.interrupt || h.exit) throw;
      }
      add_code_line(p, "results['status'] = 'OPTIMAL'");
      add_code_line(p, "results['objective_value'] = " + script_repr(Value::real(value)));
    } else {
      add_code_line(p, "results['status'] = 'INFEASIBLE'");
      add_code_line(p, "results['objective_value'] = None");
    }
    add_code_line(p, "results['solution'] = {}");
    add_code_line(p, "results_container['scipy_output'] = results");
    return script_state(p).code_lines.lines;
  }

  const std::string result_name = read_result_name();
  add_code_line(p, "");
  add_policy_lines(p);
  add_check_lines(p);
  add_code_line(p, "");
  const std::string call = settle_call(any_integer, row_model(p).integrality_tolerance, first_tolerance);
  add_code_line(p, result_name + " = {}");
  add_code_line(p, "try:");
  for (const TailLine& t : kSolveTail) {
    script_state(p).code_lines.indent_level = base + t.level;
    if (!t.text) add_code_line(p, call);
    else if (t.with_result_name) add_code_line(p, result_name + t.text);
    else add_code_line(p, t.text);
  }
  script_state(p).code_lines.indent_level = base;
  add_code_line(p, "results_container['scipy_output'] = " + result_name);
  return script_state(p).code_lines.lines;
}

}  // namespace tarvo::scipy
