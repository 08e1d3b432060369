// The emitted HiGHS script: header, the pipeline's lines, and either the
// direct result of a problem without columns or the solve-and-report tail.
#include <cmath>
#include <string>
#include <vector>

#include "common/pyrepr.hpp"
#include "common/value.hpp"
#include "common/pyconvert.hpp"
#include "backends/scipy/linear_form.hpp"
#include "backends/scipy/generator.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "backends/scipy/state/rows.hpp"
#include "backends/scipy/state/script_state.hpp"
#include "backends/scipy/script.hpp"
#include "backends/scipy/evaluation.hpp"
#include "backends/scipy/pipeline.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

namespace {

// One line of the tail: its level relative to the start, and its text.
struct TailLine {
  int level;
  const char* text;
  bool with_result_name;  // the text follows the result variable's name
  // The text where no column is integer, where it differs: an LP presolve's
  // verdict of no solution stands (the one that slips, over a 0/1 column a
  // row leaves a hair below 1, is a MIP presolve's).
  const char* lp_text = nullptr;
};

const TailLine kSolveTail[] = {
    {1, "start_time = time.time()", false},
    {1, "print(f'Tarvo/SciPy-HiGHS: variables={len(var_names)}, equalities={len(b_eq)}, inequalities={len(b_ub)}, "
        "integrality={sum(1 for v in integrality if v)}')", false},
    {1, "\x03", false},  // the solve at the first tolerance, where it differs
    {1, nullptr, false},  // the linprog call
    {1, "if (res.status == 4 and 'Solve error' in str(res.message)) or res.status == 2:", false,
     "if res.status == 4 and 'Solve error' in str(res.message):"},
    {2, "# A numerical slip of the solver's presolve, or its verdict of no solution: once more without it", false,
     "# A numerical slip of the solver's presolve: once more without it"},
    {2, "\x01", false},  // the call again, without presolve
    {1, "if res.status == 4 and 'unbounded or infeasible' in str(res.message):", false},
    {2, "# HiGHS left it open: the constraints alone tell the two apart", false},
    {2, "", false},  // the same call without the objective
    {2, "if (probe.status == 4 and 'Solve error' in str(probe.message)) or probe.status == 2:", false,
     "if probe.status == 4 and 'Solve error' in str(probe.message):"},
    {3, "\x02", false},  // the probe again, without presolve
    {2, "res.status = 3 if probe.status == 0 else (2 if probe.status == 2 else res.status)", false},
    {1, "end_time = time.time()", false},
    {1, "print(f'Tarvo/SciPy-HiGHS: status={res.status}, success={res.success}, iterations={getattr(res, \"nit\", "
        "None)}, time={end_time - start_time:.3f}s')", false},
    {1, "status_map = {0: 'OPTIMAL', 1: 'ITERATION_LIMIT', 2: 'INFEASIBLE', 3: 'UNBOUNDED'}", false},
    {1, "status_str = status_map.get(res.status, 'ERROR')", false},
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

// The integer call passes the integrality tolerance the model's switched
// rows need (SciPy hands options it does not know to HiGHS as they are).
std::string linprog_integer(double tolerance) {
  return "res = linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, "
         "bounds=bounds, method='highs', integrality=integrality, options={'disp': True, "
         "'mip_feasibility_tolerance': " + float_repr(tolerance) + "})";
}
const char* const kLinprogContinuous =
    "res = linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=bounds, "
    "method='highs', options={'disp': True})";

// Where rows reach sizes at which the integrality tolerance is below what
// doubles resolve, the solve runs first at the tolerance they do resolve
// (model/big_m.hpp); its solution is kept only where it holds with the
// integer columns rounded, to the integrality tolerance, else the solve at
// that tolerance follows.
std::vector<std::string> first_solve(const std::string& call, double first, double tolerance) {
  if (!(first > tolerance)) return {};
  std::string first_call = call;
  const std::string key = "'mip_feasibility_tolerance': " + float_repr(tolerance);
  first_call.replace(first_call.find(key), key.size(), "'mip_feasibility_tolerance': " + float_repr(first));
  const std::string tol = float_repr(tolerance);
  return {
      "def whole_point_holds(x):",
      "    # The point with its integer columns rounded keeps every bound and row to the",
      "    # integrality tolerance, beyond the rounding at the rows' size.",
      "    z = np.array(x, dtype=float)",
      "    whole = np.array(integrality, dtype=bool)",
      "    z[whole] = np.round(z[whole])",
      "    tol, noise = " + tol + ", 8 * np.finfo(float).eps",
      "    lo = np.array([-np.inf if b[0] is None else b[0] for b in bounds], dtype=float)",
      "    hi = np.array([np.inf if b[1] is None else b[1] for b in bounds], dtype=float)",
      "    if np.any(z < lo - tol - noise * np.abs(lo)) or np.any(z > hi + tol + noise * np.abs(hi)):",
      "        return False",
      "    for A, b, eq in ((A_ub, b_ub, False), (A_eq, b_eq, True)):",
      "        if A is None:",
      "            continue",
      "        b = np.asarray(b, dtype=float)",
      "        miss = A @ z - b",
      "        if np.any((np.abs(miss) if eq else miss) > tol + noise * (abs(A) @ np.abs(z) + np.abs(b))):",
      "            return False",
      "    return True",
      first_call,
      "if not (res.status == 0 and whole_point_holds(res.x)):",
      "    # Not kept: again at the integrality tolerance the switched rows need",
  };
}

// The solve call again, with no objective, into `probe`.
std::string probe_call(const std::string& call) {
  std::string text = call;
  const std::string head = "res = linprog(c, ";
  return "probe = linprog(np.zeros(len(c)), " + text.substr(head.size());
}

// The solve call again, with presolve off.
std::string without_presolve(const std::string& call) {
  std::string text = call;
  const std::string opts = "options={'disp': True";
  return text.replace(text.find(opts), opts.size(), "options={'disp': True, 'presolve': False");
}

}  // namespace

std::string generate_code(Generator& g, const std::function<std::string()>& read_result_name) {
  Generator::Busy busy(g);
  GcPause gc_paused;
  begin_build(g);
  int64_t base = script_state(g).code_lines.indent_level;
  add_code_line(g, "import numpy as np");
  add_code_line(g, "import time");
  add_code_line(g, "from scipy.optimize import linprog");
  add_code_line(g, "from scipy.sparse import csr_matrix");
  add_code_line(g, "import warnings");
  // SciPy hands the integrality tolerance to HiGHS as it is, with a warning.
  add_code_line(g, "warnings.filterwarnings('ignore', message='Unrecognized options detected')");
  add_code_line(g, "try:");
  ++script_state(g).code_lines.indent_level;
  add_code_line(g, "results_container");
  --script_state(g).code_lines.indent_level;
  add_code_line(g, "except NameError:");
  ++script_state(g).code_lines.indent_level;
  add_code_line(g, "results_container = {}");
  --script_state(g).code_lines.indent_level;

  // The objective type as written, printed as a Python text literal.
  std::string type = "minimize";
  if (const Value* obj = model_ast(g).get("objective"))
    if (const Value* t = obj->get("type")) type = str(*t);
  add_code_line(g, "sense = " + str_repr(type));
  add_code_line(g, "");

  run_pipeline(g);
  settle_metadata_lines(g);

  if ((column_count(g) == 0)) {
    bool feasible = true;
    for (const Value& b : row_model(g).b_eq)
      if (!(std::fabs(b.to_double()) <= 1e-9)) feasible = false;
    for (const Value& b : row_model(g).b_ub)
      if (!(b.to_double() >= -1e-9)) feasible = false;
    add_code_line(g, "");
    add_code_line(g, "# No decision variables: short-circuit without linprog");
    add_code_line(g, "results = {}");
    if (feasible) {
      double value = 0.0;
      try {
        const Value& expr = model_ast(g).at("objective").at("expression");
        LinearForm f = eval_expr(g, expr, Value::new_map());
        if (f.constant.is_number()) value = f.constant.to_double();
      } catch (py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit)) throw;
      } catch (const std::exception&) {
      }
      add_code_line(g, "results['status'] = 'OPTIMAL'");
      add_code_line(g, "results['objective_value'] = " + script_repr(Value::real(value)));
    } else {
      add_code_line(g, "results['status'] = 'INFEASIBLE'");
      add_code_line(g, "results['objective_value'] = None");
    }
    add_code_line(g, "results['solution'] = {}");
    add_code_line(g, "results_container['scipy_output'] = results");
    return script_state(g).code_lines.join();
  }

  const std::string result_name = read_result_name();
  bool any_integer = false;
  if (column_integrality(g))
    for (int64_t f : *column_integrality(g)) any_integer = any_integer || f != 0;
  add_code_line(g, "");
  const std::string call = any_integer ? linprog_integer(row_model(g).integrality_tolerance) : std::string(kLinprogContinuous);
  const std::vector<std::string> first =
      any_integer ? first_solve(call, solve_tolerance(g), row_model(g).integrality_tolerance) : std::vector<std::string>{};
  add_code_line(g, result_name + " = {}");
  add_code_line(g, "try:");
  for (const TailLine& t : kSolveTail) {
    script_state(g).code_lines.indent_level = base + t.level;
    if (!t.text) {
      // (under the first solve's test, where there is one)
      script_state(g).code_lines.indent_level += first.empty() ? 0 : 1;
      add_code_line(g, call);
    } else if (*t.text == '\x03') {
      for (const std::string& line : first) add_code_line(g, line);
    }
    else if (!*t.text) add_code_line(g, probe_call(call));
    else if (*t.text == '\x01') add_code_line(g, without_presolve(call));
    else if (*t.text == '\x02') add_code_line(g, probe_call(without_presolve(call)));
    else if (t.with_result_name) add_code_line(g, result_name + t.text);
    else add_code_line(g, any_integer || !t.lp_text ? t.text : t.lp_text);
  }
  script_state(g).code_lines.indent_level = base;
  add_code_line(g, "results_container['scipy_output'] = " + result_name);
  return script_state(g).code_lines.join();
}

}  // namespace tarvo::scipy
