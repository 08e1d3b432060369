"""The example models under examples/, with their optima and, where the
optimum fixes them, column values; each optimum is computed here from the
data files' values without tarvo. `assert_optimal` checks a solution
against the problem the SciPy back end builds for the example (bounds,
integrality, every row and the objective)."""
import functools
import itertools
import math
from dataclasses import dataclass, field

import numpy as np
import pytest
from scipy.optimize import linprog

from support import EXAMPLES_DIR
from tarvo.tarvo_core import OPLCompiler, parse_data


@dataclass(frozen=True)
class Example:
    optimum: float
    sense: str
    # Column values every optimal solution has. With `complete`, the optimum
    # is unique and every column not listed is 0 in it.
    solution: dict = field(default_factory=dict)
    complete: bool = False


WAREHOUSE_B = "brora_450.0_130.0"
WAREHOUSE_C = "crieff_500.0_160.0"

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
        f"open_{WAREHOUSE_B}": 1, f"open_{WAREHOUSE_C}": 1,
        f"ship_{WAREHOUSE_B}_c1": 30, f"ship_{WAREHOUSE_B}_c2": 45, f"ship_{WAREHOUSE_B}_c5": 27,
        f"ship_{WAREHOUSE_B}_c8": 28, f"ship_{WAREHOUSE_C}_c3": 25, f"ship_{WAREHOUSE_C}_c4": 40,
        f"ship_{WAREHOUSE_C}_c5": 8, f"ship_{WAREHOUSE_C}_c6": 20, f"ship_{WAREHOUSE_C}_c7": 50},
        complete=True),
    "diet": Example(88.2, "minimize", {"buy_MCH": 140 / 3}, complete=True),
    # a -> c and c -> d full at 8, b -> c 6 units; glpsol on the MathProg
    # model gives 59 too.
    "mincostflow": Example(59, "minimize"),
    # 7 + 3 + 3 on one machine, 5 + 4 + 4 on the other.
    "makespan": Example(13, "minimize", {"minmax": 13}),
    # Not unique: 20 gas and 30 chloride, or gas at its market limit of 30
    # and 22.5 chloride; glpsol gives 1800 too.
    "productmix": Example(1800, "maximize"),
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


def mincostflow_optimum(d):
    cities = d["Cities"]
    arcs = [(i, j) for i, ci in enumerate(cities) for j, _ in enumerate(cities) if d["dist"][i][j] > 0]
    balance = np.zeros((len(cities), len(arcs)))
    for k, (i, j) in enumerate(arcs):
        balance[i, k] += 1
        balance[j, k] -= 1
    return _lp([d["dist"][i][j] for i, j in arcs], A_eq=balance, b_eq=[d["supply"][c] for c in cities],
               bounds=[(0, d["capacity"])] * len(arcs))


def makespan_optimum(d):
    durations, machines = d["duration"], len(d["Machines"])
    return min(max(sum(t for t, m in zip(durations, where) if m == k) for k in range(machines))
               for where in itertools.product(range(machines), repeat=len(durations)))


def productmix_optimum(d):
    products, components = d["Products"], d["Components"]
    use = np.array([[d["demand"][p][c] for p in products] for c in components], dtype=float)
    profit = [-d["product"][p]["profit"] for p in products]
    return -_lp(profit, A_ub=use, b_ub=d["stock"], bounds=[(0, d["product"][p]["most"]) for p in products])


INDEPENDENT = {
    "mincostflow": mincostflow_optimum,
    "makespan": makespan_optimum,
    "productmix": productmix_optimum,
    "transportation": transportation_optimum,
    "knapsack": knapsack_optimum,
    "assignment": assignment_optimum,
    "facility": facility_optimum,
    "diet": diet_optimum,
}


# ---------------------------------------------------------------------------
# Checking a solution

@functools.lru_cache(maxsize=None)
def problem_of(name):
    """The LinearProblem the SciPy back end builds for an example."""
    from tarvo.sparse_emit import SciPyCSCCodeGenerator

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
