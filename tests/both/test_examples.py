"""The example models under examples/: each optimum is checked independently
of tarvo, then every model must reach it through `tarvo.solve`, through the
emitted script, and through its exported LP and MPS files read by `glpsol`
and `cbc`."""

import functools
import itertools
import json
import math
import os
import shutil
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
import pytest
from scipy.optimize import linprog

import tarvo
from tarvo._solve import solve_via_script
from tarvo.linear_problem_highs import export_linear_problem, legal_column_names
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler, parse_data

from support import EXAMPLES_DIR



@dataclass(frozen=True)
class Example:
    optimum: float
    sense: str
    # Column values every optimal solution has. With `complete`, the optimum
    # is unique and every column not listed is 0 in it.
    solution: dict = field(default_factory=dict)
    complete: bool = False


WAREHOUSE_B = "('brora', 450.0, 130.0)"
WAREHOUSE_C = "('crieff', 500.0, 160.0)"

EXAMPLES = {
    # New York may be served from either plant (both are 2.5 thousand miles away).
    "transportation": Example(153.675, "minimize", {
        "ship_seattle_chicago": 300, "ship_seattle_topeka": 0,
        "ship_san-diego_chicago": 0, "ship_san-diego_topeka": 275}),
    # Items 1 and 4, or items 1, 2 and 3.
    "knapsack": Example(41, "maximize", {"take_1": 1, "take_5": 0, "take_6": 0}),
    "assignment": Example(15, "minimize", {
        "assign_1_2": 1, "assign_2_4": 1, "assign_3_3": 1, "assign_4_1": 1}, complete=True),
    "facility": Example(2184, "minimize", {
        f"open[{WAREHOUSE_B}]": 1, f"open[{WAREHOUSE_C}]": 1,
        f"ship_{WAREHOUSE_B}_c1": 30, f"ship_{WAREHOUSE_B}_c2": 45, f"ship_{WAREHOUSE_B}_c5": 27,
        f"ship_{WAREHOUSE_B}_c8": 28, f"ship_{WAREHOUSE_C}_c3": 25, f"ship_{WAREHOUSE_C}_c4": 40,
        f"ship_{WAREHOUSE_C}_c5": 8, f"ship_{WAREHOUSE_C}_c6": 20, f"ship_{WAREHOUSE_C}_c7": 50},
        complete=True),
    "diet": Example(88.2, "minimize", {"buy_MCH": 140 / 3}, complete=True),
}

NAMES = sorted(EXAMPLES)


def paths(name):
    return EXAMPLES_DIR / name / f"{name}.mod", EXAMPLES_DIR / name / f"{name}.dat"


def data_of(name):
    return parse_data(paths(name)[1].read_text(encoding="utf-8"))


# ---------------------------------------------------------------------------
# The optima, computed without tarvo from the data files' values

def _lp(c, **kwargs):
    result = linprog(c, method="highs", **kwargs)
    return result.fun if result.status == 0 else None


def transportation_optimum(d):
    dist = np.array(d["distance"], dtype=float)
    plants, markets = dist.shape
    cost = (d["freight"] * dist / 1000).ravel()
    supply_rows = np.kron(np.eye(plants), np.ones(markets))
    demand_rows = np.kron(np.ones(plants), np.eye(markets))
    return _lp(cost, A_ub=np.vstack([supply_rows, -demand_rows]),
               b_ub=np.concatenate([d["capacity"], -np.array(d["demand"], dtype=float)]))


def knapsack_optimum(d):
    return max(sum(p for p, t in zip(d["profit"], take) if t)
               for take in itertools.product((0, 1), repeat=d["n"])
               if sum(w for w, t in zip(d["weight"], take) if t) <= d["capacity"])


def assignment_optimum(d):
    t = d["setupTime"]
    return min(sum(t[m][j] for m, j in enumerate(perm)) for perm in itertools.permutations(range(len(t))))


def facility_optimum(d):
    fixed = [w[1] for w in d["Warehouses"]]
    capacity = [w[2] for w in d["Warehouses"]]
    cost = np.array(d["unitCost"], dtype=float)
    n_w, n_c = cost.shape
    serve_rows = np.kron(np.ones(n_w), np.eye(n_c))
    capacity_rows = np.kron(np.eye(n_w), np.ones(n_c))
    best = math.inf
    for opened in itertools.product((0, 1), repeat=n_w):
        shipping = _lp(cost.ravel(), A_eq=serve_rows, b_eq=d["demand"], A_ub=capacity_rows,
                       b_ub=[c * o for c, o in zip(capacity, opened)])
        if shipping is not None:
            best = min(best, shipping + sum(f * o for f, o in zip(fixed, opened)))
    return best


def diet_optimum(d):
    amount = np.array(d["amount"], dtype=float)
    low = [d["nutrMin"][n] for n in d["Nutrients"]]
    high = [d["nutrMax"][n] for n in d["Nutrients"]]
    return _lp(d["cost"], A_ub=np.vstack([amount, -amount]), b_ub=np.concatenate([high, np.negative(low)]),
               bounds=list(zip(d["foodMin"], d["foodMax"])))


INDEPENDENT = {
    "transportation": transportation_optimum,
    "knapsack": knapsack_optimum,
    "assignment": assignment_optimum,
    "facility": facility_optimum,
    "diet": diet_optimum,
}


@pytest.mark.parametrize("name", NAMES)
def test_published_optimum_holds_for_the_data(name):
    assert INDEPENDENT[name](data_of(name)) == pytest.approx(EXAMPLES[name].optimum, rel=1e-9)


# ---------------------------------------------------------------------------
# tarvo.solve and the emitted script

@functools.lru_cache(maxsize=None)
def problem_of(name):
    model, data = (p.read_text(encoding="utf-8") for p in paths(name))
    ast, data = OPLCompiler().parse(model, data)
    return SciPyCSCCodeGenerator(ast, data).build_problem()


def assert_optimal(name, solution):
    """`solution` (column name to value) is an optimal solution of the example."""
    example = EXAMPLES[name]
    problem = problem_of(name)
    assert set(solution) == set(problem.var_names)
    for column, value in example.solution.items():
        assert solution[column] == pytest.approx(value, abs=1e-6), column
    if example.complete:
        for column in set(solution) - set(example.solution):
            assert solution[column] == pytest.approx(0, abs=1e-6), column

    x = np.array([solution[v] for v in problem.var_names])
    tol = 1e-6
    integrality = list(problem.integrality) if problem.integrality is not None else []
    for value, (lo, hi), integer in zip(x, problem.bounds, integrality or [0] * len(x)):
        assert (lo is None or value >= lo - tol) and (hi is None or value <= hi + tol)
        assert not integer or abs(value - round(value)) <= tol
    if len(problem.b_ub):
        assert (problem.A_ub.tocsr() @ x <= np.asarray(problem.b_ub) + tol).all()
    if len(problem.b_eq):
        assert problem.A_eq.tocsr() @ x == pytest.approx(np.asarray(problem.b_eq), abs=tol)
    minimised = float(np.dot(problem.c, x))
    objective = (-minimised if problem.sense == "maximize" else minimised) + (problem.objective_offset or 0)
    # Values read back from solver files carry 8 significant digits.
    assert objective == pytest.approx(example.optimum, rel=1e-7)


@pytest.mark.parametrize("name", NAMES)
def test_solve_and_script_reach_the_optimum_and_agree(name):
    native = tarvo.solve(*paths(name))
    script = solve_via_script(*paths(name))
    for result in (native, script):
        assert result["status"] == "OPTIMAL"
        assert result["objective_value"] == pytest.approx(EXAMPLES[name].optimum, rel=1e-9)
    assert list(native["solution"]) == list(script["solution"])
    # Where the optimum is not unique the two HiGHS builds (highspy's and
    # SciPy's) may pick different optimal vertices; both must be optimal.
    assert_optimal(name, native["solution"])
    assert_optimal(name, script["solution"])


def test_demo_prints_the_transportation_results_as_json():
    package_root = str(Path(tarvo.__file__).resolve().parent.parent)
    env = dict(os.environ, PYTHONPATH=package_root)
    run = subprocess.run([sys.executable, str(EXAMPLES_DIR / "demo.py")], capture_output=True, text=True,
                         env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    results = json.loads(run.stdout)   # nothing but the JSON on standard output
    assert run.stdout == json.dumps(results, indent=2, sort_keys=True) + "\n"
    assert results["status"] == "OPTIMAL"
    assert results["objective_value"] == pytest.approx(153.675)
    assert sum(v for k, v in results["solution"].items() if k.endswith("_new-york")) == pytest.approx(325)


# ---------------------------------------------------------------------------
# Exported LP and MPS files, solved by GLPK and CBC

def run_glpsol(path, workdir):
    out = workdir / "glpsol.sol"
    flag = "--lp" if path.suffix == ".lp" else "--freemps"
    run = subprocess.run(["glpsol", flag, str(path), "-w", str(out)], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    lines = out.read_text().splitlines()
    status = next(line.split(":", 1)[1].strip() for line in lines if line.startswith("c Status:"))
    objective = float(next(line.split()[-1] for line in lines if line.startswith("s ")))
    return status in ("OPTIMAL", "INTEGER OPTIMAL"), objective, None


def run_cbc(path, workdir):
    out = workdir / "cbc.sol"
    run = subprocess.run(["cbc", str(path), "solve", "solution", str(out)], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    head, *rows = out.read_text().splitlines()
    values = {}
    for row in rows:
        fields = row.replace("**", " ").split()
        values[fields[1]] = float(fields[2])
    return head.startswith("Optimal"), float(head.split()[-1]), values


READERS = {"glpsol": run_glpsol, "cbc": run_cbc}


@pytest.mark.parametrize("reader", sorted(READERS))
@pytest.mark.parametrize("suffix", [".lp", ".mps"])
@pytest.mark.parametrize("name", NAMES)
def test_exported_file_solves_to_the_optimum(name, suffix, reader, tmp_path):
    if shutil.which(reader) is None:
        pytest.skip(f"{reader} is not installed (make deps installs it)")
    problem = problem_of(name)
    assert problem.sense == EXAMPLES[name].sense
    path = Path(export_linear_problem(problem, tmp_path / f"{name}{suffix}"))
    optimal, objective, values = READERS[reader](path, tmp_path)
    assert optimal
    example = EXAMPLES[name]
    # A maximisation is written as the minimisation of the negated objective.
    expected = -example.optimum if example.sense == "maximize" else example.optimum
    assert objective == pytest.approx(expected, rel=1e-7)
    if values is not None:
        # CBC may leave columns at zero out of its solution file.
        assert_optimal(name, dict(zip(problem.var_names,
                                      (values.get(c, 0.0) for c in legal_column_names(problem.var_names)))))
