"""Time and peak memory of turning a model into an MPS file: tarvo (compile,
build the problem, export MPS) against `glpsol --check --wfreemps` on the same
model written in GNU MathProg, PuLP (build, write MPS) on the same model
written as PuLP's users write it, and PyOptInterface (build through its
HiGHS interface, write MPS) written as its users write it.

The "NumPy floor" is the same problem (same rows, columns, nonzeros and
optimum, not the same names or order) built by hand as whole arrays:
NumPy index arithmetic gives the matrix in coordinate form, with no Python
loop per row or nonzero, and a minimal MPS writer of its own (NumPy only) turns it into
text as whole arrays of characters (names of a fixed width, whole-number
values). It shows what hand-written vectorised code costs for the same file,
start-up and imports included.

tarvo is timed twice: through its Python API (the tree parsed into Python,
the problem built and exported, its phases timed), and as a user runs it on
the command line, `tarvo solve MODEL DATA --out mps`.

At the largest size of each family the same tools but glpsol and PuLP are
also timed in memory to HiGHS: tarvo as `tarvo.solve` hands its problem over
(compile, build, pass to highspy), PyOptInterface building its HiGHS model,
and the floor's arrays given to highspy's `passModel`; each stops once the
problem is in HiGHS, before the solve (the checks solve it in runs of their
own).

Each tool runs in its own process, so the figures include start-up and
imports as a user would see them (bytecode cached, as an installed package
has it); peak memory is the child's maximum resident set size. The model
families, one per shape of model:

- lp(N): min sum(2 x[i,j] + y[i,j]) s.t. x[i,j] - y[i,j] >= i,
  x[i,j] + y[i,j] >= 0 over i, j in 1..N, free variables; its optimum is
  N^2 (N + 1) / 4.
- pmedian(n): choose p = n/10 of n points as medians and serve every point
  from a median at least total Manhattan distance; the points lie in p tight
  clusters far apart, so the optimum is the sum of the clusters' best medians.
- queens(n): the LP relaxation of n-queens, diagonals written as filtered
  sums `sum(i in R, j in R : i - j == k)`; its optimum is -n.
- flow(A): uncapacitated min-cost flow over a tuple set of A arcs, balance
  rows `sum(a in arcs : a.i == n)`; every node sends one unit to node 1, so
  the optimum is the sum of the shortest distances to node 1.
- rows(MB): a model written out row by row, as programs write them: about
  MB megabytes of explicit constraints `c7: 3 * x[17] + 5 * x[4] + ... >= 9;`
  of four terms each over 1000 columns, no data. Only glpsol, on the same
  rows in MathProg, is timed beside tarvo, and its optimum is the one to
  reach (HiGHS on glpsol's MPS file, up to 4 MB). tarvo's gurobipy script
  of the same model (`tarvo solve --solver gurobi --out py`, written, not
  run) is timed beside its MPS file.

Small instances are first solved with tarvo.solve and glpsol; at the timed
sizes every tool's MPS file is solved with HiGHS and must reach the known
optimum. Ratios are tarvo's time over the other tool's, and the growth
exponent is the slope of tarvo's work against the nonzeros on a log-log
scale. `--baseline DIR` times another build of the package (DIR holds its
`tarvo` folder) in the same run, as "before".

Run with `python bench/opl_vs_glpsol.py` (with the built package on the path
and bench/requirements.txt installed); `--quick` uses small sizes.
"""

import argparse
import contextlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# ---------------------------------------------------------------------------
# The models, in OPL and in MathProg

LP_OPL = """\
int N = ...;
range I = 1..N;

dvar float x[I][I];
dvar float y[I][I];

minimize sum(i in I, j in I) (2 * x[i][j] + y[i][j]);

subject to {
  forall(i in I, j in I)
    gap: x[i][j] - y[i][j] >= i;
  forall(i in I, j in I)
    total: x[i][j] + y[i][j] >= 0;
}
"""

LP_MATHPROG = """\
param N integer > 0;
set I := 1..N;

var x{I, I};
var y{I, I};

minimize cost: sum{i in I, j in I} (2 * x[i,j] + y[i,j]);

s.t. gap{i in I, j in I}: x[i,j] - y[i,j] >= i;
s.t. total{i in I, j in I}: x[i,j] + y[i,j] >= 0;

end;
"""

PMEDIAN_OPL = """\
int n = ...;
int p = ...;
range Points = 1..n;
int dist[Points][Points] = ...;

dvar boolean median[Points];
dvar float+ serve[Points][Points];      // share of point i served from j

minimize sum(i in Points, j in Points) dist[i][j] * serve[i][j];

subject to {
  forall(i in Points)
    served: sum(j in Points) serve[i][j] == 1;
  medians: sum(j in Points) median[j] == p;
  forall(i in Points, j in Points)
    open: serve[i][j] <= median[j];
}
"""

PMEDIAN_MATHPROG = """\
param n integer > 0;
param p integer > 0;
set Points := 1..n;
param dist{Points, Points};

var median{Points} binary;
var serve{Points, Points} >= 0;

minimize cost: sum{i in Points, j in Points} dist[i,j] * serve[i,j];

s.t. served{i in Points}: sum{j in Points} serve[i,j] = 1;
s.t. medians: sum{j in Points} median[j] = p;
s.t. open{i in Points, j in Points}: serve[i,j] <= median[j];

end;
"""


QUEENS_OPL = """\
int n = ...;
range R = 1..n;

dvar float+ x[R][R];

minimize sum(i in R, j in R) -x[i][j];

subject to {
  forall(i in R)
    row: sum(j in R) x[i][j] <= 1;
  forall(j in R)
    col: sum(i in R) x[i][j] <= 1;
  forall(k in 1 - n..n - 1)
    diag: sum(i in R, j in R : i - j == k) x[i][j] <= 1;
  forall(k in 2..2 * n)
    anti: sum(i in R, j in R : i + j == k) x[i][j] <= 1;
}
"""

QUEENS_MATHPROG = """\
param n integer > 0;
set R := 1..n;

var x{R, R} >= 0;

minimize cost: sum{i in R, j in R} -x[i,j];

s.t. row{i in R}: sum{j in R} x[i,j] <= 1;
s.t. col{j in R}: sum{i in R} x[i,j] <= 1;
s.t. diag{k in 1 - n..n - 1}: sum{i in R, j in R: i - j == k} x[i,j] <= 1;
s.t. anti{k in 2..2 * n}: sum{i in R, j in R: i + j == k} x[i,j] <= 1;

end;
"""

FLOW_OPL = """\
int V = ...;
range Nodes = 1..V;
tuple arc { int i; int j; int cost; }
{arc} arcs = ...;
int supply[Nodes] = ...;

dvar float+ flow[arcs];

minimize sum(a in arcs) a.cost * flow[a];

subject to {
  forall(n in Nodes)
    balance: sum(a in arcs : a.i == n) flow[a] - sum(a in arcs : a.j == n) flow[a] == supply[n];
}
"""

FLOW_MATHPROG = """\
param V integer > 0;
set Nodes := 1..V;
set arcs dimen 2;
param cost{arcs};
param supply{Nodes};

var flow{arcs} >= 0;

minimize total: sum{(i, j) in arcs} cost[i,j] * flow[i,j];

s.t. balance{n in Nodes}: sum{(i, j) in arcs: i == n} flow[i,j] - sum{(i, j) in arcs: j == n} flow[i,j] = supply[n];

end;
"""


def lp_instance(n):
    return {"N": n}


def lp_optimum(values):
    n = values["N"]
    return n * n * (n + 1) / 4


def pmedian_instance(n, seed=7):
    """Points in p tight clusters far apart: every cluster holds one median,
    so the optimum is the sum of the clusters' own best medians."""
    rng = random.Random(seed)
    p = max(2, n // 10)
    points = [(1000 * (k % p) + rng.randrange(20), rng.randrange(20)) for k in range(n)]
    dist = [[abs(a[0] - b[0]) + abs(a[1] - b[1]) for b in points] for a in points]
    return {"n": n, "p": p, "dist": dist}


def pmedian_optimum(values):
    n, p, dist = values["n"], values["p"], values["dist"]
    clusters = [[k for k in range(n) if k % p == c] for c in range(p)]
    return sum(min(sum(dist[i][j] for i in members) for j in members) for members in clusters)


def queens_instance(n):
    return {"n": n}


def queens_optimum(values):
    # The relaxation spreads 1/n over every square: n, with every row full.
    return -values["n"]


def flow_instance(arcs, seed=11):
    """A ring through every node plus random arcs (8 per node on average);
    every node sends one unit to node 1, which takes V - 1."""
    rng = random.Random(seed)
    v = max(3, arcs // 8)
    pairs = {(i, i % v + 1) for i in range(1, v + 1)}
    while len(pairs) < arcs:
        i, j = rng.randint(1, v), rng.randint(1, v)
        if i != j:
            pairs.add((i, j))
    arc_list = sorted((i, j, rng.randint(1, 50)) for i, j in pairs)
    supply = [1] * v
    supply[0] = -(v - 1)
    return {"V": v, "arcs": arc_list, "supply": supply}


def flow_optimum(values):
    """Without capacities each unit takes a shortest path: the sum of the
    distances to node 1 (Dijkstra over the reversed arcs)."""
    import heapq

    into = {}
    for i, j, c in values["arcs"]:
        into.setdefault(j, []).append((i, c))
    dist = {1: 0}
    heap = [(0, 1)]
    while heap:
        d, node = heapq.heappop(heap)
        if d > dist.get(node, float("inf")):
            continue
        for prev, c in into.get(node, ()):
            if d + c < dist.get(prev, float("inf")):
                dist[prev] = d + c
                heapq.heappush(heap, (d + c, prev))
    return sum(dist[k] for k in range(2, values["V"] + 1))


def opl_data(values):
    lines = []
    for name, value in values.items():
        if isinstance(value, list) and value and isinstance(value[0], tuple):
            items = " ".join("<" + ", ".join(map(str, t)) + ">" for t in value)
            lines.append(f"{name} = {{ {items} }};")
        elif isinstance(value, list) and value and isinstance(value[0], list):
            rows = ",\n  ".join("[" + ", ".join(map(str, row)) + "]" for row in value)
            lines.append(f"{name} = [\n  {rows}];")
        elif isinstance(value, list):
            lines.append(f"{name} = [" + ", ".join(map(str, value)) + "];")
        else:
            lines.append(f"{name} = {value};")
    return "\n".join(lines) + "\n"


def mathprog_data(values):
    lines = ["data;"]
    for name, value in values.items():
        if isinstance(value, list) and value and isinstance(value[0], tuple):
            # A set of (i, j) pairs with its cost parameter.
            rows = "\n".join(" ".join(map(str, t)) for t in value)
            lines.append(f"param : {name} : cost :=\n{rows};")
        elif isinstance(value, list) and value and isinstance(value[0], list):
            header = " ".join(str(j + 1) for j in range(len(value[0])))
            rows = "\n".join(f"{i + 1} " + " ".join(map(str, row)) for i, row in enumerate(value))
            lines.append(f"param {name} : {header} :=\n{rows};")
        elif isinstance(value, list):
            lines.append(f"param {name} := " + " ".join(f"{i + 1} {x}" for i, x in enumerate(value)) + ";")
        else:
            lines.append(f"param {name} := {value};")
    lines.append("end;")
    return "\n".join(lines) + "\n"


def write_long_model(path, megabytes, columns=1000, seed=1, terms=8, mathprog_path=None):
    """A model of explicit constraints of `terms` terms each over `columns`
    columns, about `megabytes` MB of OPL; with `mathprog_path`, the same
    model in MathProg there. Returns the number of rows."""
    rng = random.Random(seed)
    target = int(megabytes * 1e6)
    with contextlib.ExitStack() as files:
        out = files.enter_context(open(path, "w"))
        gmpl = files.enter_context(open(mathprog_path, "w")) if mathprog_path else None
        out.write(f"dvar float+ x[1..{columns}];\nminimize sum(i in 1..{columns}) x[i];\nsubject to {{\n")
        if gmpl:
            gmpl.write(f"var x{{1..{columns}}} >= 0;\nminimize cost: sum{{i in 1..{columns}}} x[i];\n")
        size, k = 0, 0
        while size < target:
            body = " + ".join(f"{rng.randint(1, 9)} * x[{rng.randint(1, columns)}]" for _ in range(terms))
            body += f" >= {rng.randint(1, 50)};\n"
            line = f"  c{k}: {body}"
            out.write(line)
            if gmpl:
                gmpl.write(f"s.t. c{k}: {body}")
            size += len(line)
            k += 1
        out.write("}\n")
        if gmpl:
            gmpl.write("end;\n")
    return k


# The family written out row by row: its sizes are megabytes of OPL; the
# optima of files up to ROWS_CHECKED_MB are checked.
ROWS = "rows"
ROWS_CHECKED_MB = 4

# name: (OPL model, MathProg model, instance of a size, its optimum)
MODELS = {
    "lp": (LP_OPL, LP_MATHPROG, lp_instance, lp_optimum),
    "pmedian": (PMEDIAN_OPL, PMEDIAN_MATHPROG, pmedian_instance, pmedian_optimum),
    "queens": (QUEENS_OPL, QUEENS_MATHPROG, queens_instance, queens_optimum),
    "flow": (FLOW_OPL, FLOW_MATHPROG, flow_instance, flow_optimum),
}


def write_instance(folder, model, size):
    folder = Path(folder)
    files = {
        "mod": folder / f"{model}{size}.mod",
        "dat": folder / f"{model}{size}.dat",
        "gmpl": folder / f"{model}{size}.gmpl.mod",
        "gdat": folder / f"{model}{size}.gmpl.dat",
    }
    if model == ROWS:
        # No data: the values are the rows' count.
        rows = write_long_model(files["mod"], size, terms=4, mathprog_path=files["gmpl"])
        files["dat"].write_text("")
        files["gdat"].write_text("data;\nend;\n")
        return files, {"rows": rows}
    opl, mathprog, instance, _ = MODELS[model]
    values = instance(size)
    files["mod"].write_text(opl)
    files["dat"].write_text(opl_data(values))
    files["gmpl"].write_text(mathprog)
    files["gdat"].write_text(mathprog_data(values))
    return files, values


# ---------------------------------------------------------------------------
# The tools, each run in a child process


def tarvo_child(model_path, data_path, mps_path):
    """Compile, build and export; prints the phase times and the problem's size."""
    t0 = time.perf_counter()
    from tarvo.linear_problem_highs import export_linear_problem
    from tarvo.sparse_emit import SciPyCSCCodeGenerator
    from tarvo.tarvo_core import OPLCompiler

    t1 = time.perf_counter()
    ast, data = OPLCompiler().parse(Path(model_path).read_text(), Path(data_path).read_text())
    t2 = time.perf_counter()
    try:
        # As the command line builds it, the generator let go of at once.
        problem = SciPyCSCCodeGenerator(ast, data).build_problem(arrays=True)
    except TypeError:
        problem = SciPyCSCCodeGenerator(ast, data).build_problem()  # a build from before the array form
    t3 = time.perf_counter()
    export_linear_problem(problem, mps_path)
    t4 = time.perf_counter()
    rows = len(problem.b_eq) + len(problem.b_ub)
    nnz = problem.A_eq.nnz + problem.A_ub.nnz
    print(
        json.dumps(
            {
                "import": t1 - t0,
                "compile": t2 - t1,
                "build": t3 - t2,
                "export": t4 - t3,
                "rows": rows,
                "cols": len(problem.var_names),
                "nnz": nnz,
            }
        )
    )


def tarvo_native_child(model_path, data_path, mps_path):
    """As the command line exports a model: the tree handed over natively,
    then build and export; prints the phase times and the problem's size."""
    t0 = time.perf_counter()
    from tarvo.linear_problem_highs import export_linear_problem
    from tarvo.sparse_emit import SciPyCSCCodeGenerator
    from tarvo.tarvo_core import OPLCompiler

    t1 = time.perf_counter()
    handle = OPLCompiler()._parse_native(Path(model_path).read_text(), Path(data_path).read_text() or None)[0]
    t2 = time.perf_counter()
    problem = SciPyCSCCodeGenerator(handle).build_problem(arrays=True)
    t3 = time.perf_counter()
    export_linear_problem(problem, mps_path)
    t4 = time.perf_counter()
    print(
        json.dumps(
            {
                "import": t1 - t0,
                "compile": t2 - t1,
                "build": t3 - t2,
                "export": t4 - t3,
                "rows": len(problem.b_eq) + len(problem.b_ub),
                "cols": len(problem.var_names),
                "nnz": problem.A_eq.nnz + problem.A_ub.nnz,
            }
        )
    )


def tarvo_memory_child(model_path, data_path, solve):
    """Compile, build and hand the problem to HiGHS in memory along
    `tarvo.solve`'s own path (the generator giving its model up once built,
    the check's arrays, the policy's HiGHS model), stopping before the solve;
    prints the phase times and the problem's size. With `solve` "solve",
    solves it too and prints the optimum (a run of its own, not timed)."""
    t0 = time.perf_counter()
    try:
        import tarvo._solve as solving
        from tarvo import _solve_policy as policy
        from tarvo._solvers import generator_class
        from tarvo.linear_problem_highs import problem_arrays
        from tarvo.tarvo_core import OPLCompiler

        checked_problem = solving._checked_problem
    except (ImportError, AttributeError):  # a build from before the solve's checked arrays
        return _tarvo_memory_child_before(model_path, data_path, solve, t0)
    t1 = time.perf_counter()
    texts, names = solving._texts(model_path, data_path), solving._names(model_path, data_path)
    parsed = OPLCompiler()._parse_native(*texts, **names)[0]
    t2 = time.perf_counter()
    problem = generator_class("scipy")(parsed)._build_problem_once()
    del parsed
    t3 = time.perf_counter()
    arrays = problem_arrays(problem, _owned=True)
    checked = checked_problem(policy, arrays, problem)
    del arrays
    models = []
    policy.highs_run(checked, models=models)
    t4 = time.perf_counter()
    h = models[0]
    solved = _solved_highs(h, solve)
    if solved.get("optimum") is not None:
        # (HiGHS holds the costs in minimisation form, without the constant)
        solved["optimum"] = checked.objective_value(solved["optimum"])
    _memory_report((t0, t1, t2, t3, t4), int(h.getNumRow()), int(h.getNumCol()), int(h.getNumNz()), solved)


def _memory_report(times, rows, cols, nnz, solved):
    """The in-memory child's report: its phases' seconds between the five
    `times` and the problem's size."""
    t0, t1, t2, t3, t4 = times
    print(
        json.dumps(
            {
                "import": t1 - t0,
                "compile": t2 - t1,
                "build": t3 - t2,
                "pass": t4 - t3,
                "rows": rows,
                "cols": cols,
                "nnz": nnz,
                **solved,
            }
        )
    )


def _tarvo_memory_child_before(model_path, data_path, solve, t0):
    """tarvo_memory_child for a build from before the solve's checked
    arrays: the problem built as arrays and handed to HiGHS whole."""
    import tarvo.linear_problem_highs as highs_module
    from tarvo._solve import _names, _texts
    from tarvo._solvers import generator_class
    from tarvo.tarvo_core import OPLCompiler

    try:
        from tarvo.linear_problem_highs import solver_model
    except ImportError:  # a build whose solve named every column and row for HiGHS
        from tarvo.linear_problem_highs import build_highs_model

        def solver_model(problem):
            return build_highs_model(problem), None

    t1 = time.perf_counter()
    texts, names = _texts(model_path, data_path), _names(model_path, data_path)
    compiler = OPLCompiler()
    if hasattr(compiler, "_parse_native"):  # the model's tree handed over natively
        parsed = compiler._parse_native(*texts, **names)[0]
        t2 = time.perf_counter()
        problem = generator_class("scipy")(parsed).build_problem(arrays=True)
    else:  # a build from before the native tree
        ast, data = compiler.parse(*texts, **names)
        t2 = time.perf_counter()
        problem = generator_class("scipy")(ast, data).build_problem(arrays=True)
    t3 = time.perf_counter()
    # (a build that printed HiGHS's banner on standard output kept it off the figures so)
    with getattr(highs_module, "stdout_to_stderr", contextlib.nullcontext)():
        h, _ = solver_model(problem)
    t4 = time.perf_counter()
    rows = len(problem.b_eq) + len(problem.b_ub)
    _memory_report((t0, t1, t2, t3, t4), rows, len(problem.var_names), int(h.getNumNz()), _solved_highs(h, solve))


def pulp_child(model, size, mps_path):
    """The same model written with PuLP as its users write it (filters as
    comprehension conditions), then its MPS file."""
    import pulp

    values = MODELS[model][2](int(size))
    prob = pulp.LpProblem(model, pulp.LpMinimize)
    if model == "lp":
        n = values["N"]
        idx = [(i, j) for i in range(1, n + 1) for j in range(1, n + 1)]
        x = pulp.LpVariable.dicts("x", idx)
        y = pulp.LpVariable.dicts("y", idx)
        prob += pulp.lpSum(2 * x[k] + y[k] for k in idx)
        for i, j in idx:
            prob += x[i, j] - y[i, j] >= i
        for k in idx:
            prob += x[k] + y[k] >= 0
    elif model == "pmedian":
        n, p, dist = values["n"], values["p"], values["dist"]
        pts = range(n)
        median = pulp.LpVariable.dicts("median", pts, cat="Binary")
        serve = pulp.LpVariable.dicts("serve", [(i, j) for i in pts for j in pts], lowBound=0)
        prob += pulp.lpSum(dist[i][j] * serve[i, j] for i in pts for j in pts)
        for i in pts:
            prob += pulp.lpSum(serve[i, j] for j in pts) == 1
        prob += pulp.lpSum(median[j] for j in pts) == p
        for i in pts:
            for j in pts:
                prob += serve[i, j] <= median[j]
    elif model == "queens":
        n = values["n"]
        r = range(1, n + 1)
        x = pulp.LpVariable.dicts("x", [(i, j) for i in r for j in r], lowBound=0)
        prob += pulp.lpSum(-x[i, j] for i in r for j in r)
        for i in r:
            prob += pulp.lpSum(x[i, j] for j in r) <= 1
        for j in r:
            prob += pulp.lpSum(x[i, j] for i in r) <= 1
        for k in range(1 - n, n):
            prob += pulp.lpSum(x[i, j] for i in r for j in r if i - j == k) <= 1
        for k in range(2, 2 * n + 1):
            prob += pulp.lpSum(x[i, j] for i in r for j in r if i + j == k) <= 1
    else:
        arcs = values["arcs"]
        flow = pulp.LpVariable.dicts("flow", [(i, j) for i, j, _ in arcs], lowBound=0)
        prob += pulp.lpSum(c * flow[i, j] for i, j, c in arcs)
        for n in range(1, values["V"] + 1):
            prob += (
                pulp.lpSum(flow[i, j] for i, j, _ in arcs if i == n)
                - pulp.lpSum(flow[i, j] for i, j, _ in arcs if j == n)
                == values["supply"][n - 1]
            )
    prob.writeMPS(mps_path)


def poi_model(model, size):
    """The same model written with PyOptInterface over HiGHS as its users
    write it (filters as comprehension conditions): each variable and row
    goes to its HiGHS model as it is added."""
    import pyoptinterface as poi
    from pyoptinterface import highs

    values = MODELS[model][2](int(size))
    m = highs.Model()
    m.set_model_attribute(poi.ModelAttribute.Silent, True)
    inf = float("inf")
    if model == "lp":
        n = values["N"]
        r = range(1, n + 1)
        x = {(i, j): m.add_variable(lb=-inf, ub=inf, name=f"x_{i}_{j}") for i in r for j in r}
        y = {(i, j): m.add_variable(lb=-inf, ub=inf, name=f"y_{i}_{j}") for i in r for j in r}
        m.set_objective(poi.quicksum(2 * x[k] + y[k] for k in x), poi.ObjectiveSense.Minimize)
        for i, j in x:
            m.add_linear_constraint(x[i, j] - y[i, j], poi.Geq, i, name=f"gap_{i}_{j}")
        for i, j in x:
            m.add_linear_constraint(x[i, j] + y[i, j], poi.Geq, 0, name=f"total_{i}_{j}")
    elif model == "pmedian":
        n, p, dist = values["n"], values["p"], values["dist"]
        pts = range(n)
        median = {j: m.add_variable(domain=poi.VariableDomain.Binary, name=f"median_{j}") for j in pts}
        serve = {(i, j): m.add_variable(lb=0, name=f"serve_{i}_{j}") for i in pts for j in pts}
        m.set_objective(poi.quicksum(dist[i][j] * serve[i, j] for i in pts for j in pts), poi.ObjectiveSense.Minimize)
        for i in pts:
            m.add_linear_constraint(poi.quicksum(serve[i, j] for j in pts), poi.Eq, 1, name=f"served_{i}")
        m.add_linear_constraint(poi.quicksum(median[j] for j in pts), poi.Eq, p, name="medians")
        for i in pts:
            for j in pts:
                m.add_linear_constraint(serve[i, j] - median[j], poi.Leq, 0, name=f"open_{i}_{j}")
    elif model == "queens":
        n = values["n"]
        r = range(1, n + 1)
        x = {(i, j): m.add_variable(lb=0, name=f"x_{i}_{j}") for i in r for j in r}
        m.set_objective(poi.quicksum(-x[i, j] for i in r for j in r), poi.ObjectiveSense.Minimize)
        for i in r:
            m.add_linear_constraint(poi.quicksum(x[i, j] for j in r), poi.Leq, 1, name=f"row_{i}")
        for j in r:
            m.add_linear_constraint(poi.quicksum(x[i, j] for i in r), poi.Leq, 1, name=f"col_{j}")
        for k in range(1 - n, n):
            m.add_linear_constraint(
                poi.quicksum(x[i, j] for i in r for j in r if i - j == k), poi.Leq, 1, name=f"diag_{k + n}"
            )
        for k in range(2, 2 * n + 1):
            m.add_linear_constraint(
                poi.quicksum(x[i, j] for i in r for j in r if i + j == k), poi.Leq, 1, name=f"anti_{k}"
            )
    else:
        arcs = values["arcs"]
        flow = {(i, j): m.add_variable(lb=0, name=f"flow_{i}_{j}") for i, j, _ in arcs}
        m.set_objective(poi.quicksum(c * flow[i, j] for i, j, c in arcs), poi.ObjectiveSense.Minimize)
        for n in range(1, values["V"] + 1):
            m.add_linear_constraint(
                poi.quicksum(flow[i, j] for i, j, _ in arcs if i == n)
                - poi.quicksum(flow[i, j] for i, j, _ in arcs if j == n),
                poi.Eq,
                values["supply"][n - 1],
                name=f"balance_{n}",
            )
    return m


def poi_child(model, size, mps_path):
    """PyOptInterface's model, then its MPS file."""
    poi_model(model, size).write(str(mps_path))


def poi_memory_child(model, size, solve):
    """PyOptInterface's model, built in memory; with `solve` "solve", solved
    and its optimum printed."""
    import pyoptinterface as poi

    m = poi_model(model, size)
    report = {}
    if solve == "solve":
        m.optimize()
        optimal = m.get_model_attribute(poi.ModelAttribute.TerminationStatus) == poi.TerminationStatusCode.OPTIMAL
        report["optimum"] = m.get_model_attribute(poi.ModelAttribute.ObjectiveValue) if optimal else None
    print(json.dumps(report))


def _digits(ids, width):
    """Rows of `width` ASCII digits (zero-padded) of non-negative integers."""
    import numpy as np

    powers = 10 ** np.arange(width - 1, -1, -1, dtype=np.int64)
    return (np.asarray(ids, dtype=np.int64)[:, None] // powers % 10 + 48).astype(np.uint8)


def _number(values, width):
    """Signed whole numbers as rows of characters: a sign, then `width` digits."""
    import numpy as np

    v = np.asarray(values, dtype=float)
    sign = np.where(v < 0, ord("-"), ord("+")).astype(np.uint8)[:, None]
    return np.concatenate([sign, _digits(np.abs(v).astype(np.int64), width)], axis=1)


def _lines(n, *parts):
    """The bytes of `n` lines laid side by side from constant texts and rows of characters."""
    import numpy as np

    if n == 0:
        return b""
    cols = [
        np.broadcast_to(np.frombuffer(p, dtype=np.uint8), (n, len(p))) if isinstance(p, bytes) else p for p in parts
    ]
    return np.concatenate(cols, axis=1).tobytes()


def write_mps(path, shape, rows, cols, vals, cost, col_lower, col_upper, row_lower, row_upper, binary):
    """A minimal free-format MPS writer over whole arrays (the matrix in
    coordinate form, no repeated entries): rows r…, columns c…, the objective
    row o…, all names of one width. Values must be whole numbers (as in every
    family here); no ranged rows."""
    import numpy as np

    m, n = shape
    # The objective as row m; entries column by column.
    cost = np.asarray(cost, dtype=float)
    given_cost = np.flatnonzero(cost)
    entry_rows = np.concatenate([rows, np.full(len(given_cost), m)])
    entry_cols = np.concatenate([cols, given_cost])
    entry_vals = np.concatenate([vals, cost[given_cost]])
    order = np.lexsort((entry_rows, entry_cols))
    entry_rows, entry_cols, entry_vals = entry_rows[order], entry_cols[order], entry_vals[order]
    values = np.concatenate(
        [
            entry_vals,
            row_lower[np.isfinite(row_lower)],
            row_upper[np.isfinite(row_upper)],
            col_lower[np.isfinite(col_lower)],
            col_upper[np.isfinite(col_upper)],
        ]
    )
    if np.any(values != np.round(values)):
        raise SystemExit("the floor's MPS writer takes whole numbers only")
    w = len(str(max(m, n)))
    vw = len(str(int(np.max(np.abs(values), initial=0)))) if len(values) else 1
    equal = row_lower == row_upper
    below = ~equal & np.isinf(row_lower)
    above = ~equal & ~below & np.isinf(row_upper)
    if not np.all(equal | below | above):
        raise SystemExit("the floor's MPS writer takes no ranged rows")
    rows = np.arange(m)
    kind = np.where(equal, ord("E"), np.where(below, ord("L"), ord("G"))).astype(np.uint8)[:, None]
    out = [
        b"NAME floor\nROWS\n N  o" + b"0" * w + b"\n",
        _lines(m, b" ", kind, b"  r", _digits(rows, w), b"\n"),
        b"COLUMNS\n",
    ]
    prefix = np.where(entry_rows == m, ord("o"), ord("r")).astype(np.uint8)[:, None]
    entry_names = np.where((entry_rows == m)[:, None], ord("0"), _digits(entry_rows, w)).astype(np.uint8)
    out.append(
        _lines(
            len(entry_rows),
            b"    c",
            _digits(entry_cols, w),
            b" ",
            prefix,
            entry_names,
            b" ",
            _number(entry_vals, vw),
            b"\n",
        )
    )
    rhs = np.where(below, row_upper, row_lower)
    given = np.flatnonzero(rhs != 0)
    out += [
        b"RHS\n",
        _lines(len(given), b"    RHS r", _digits(given, w), b" ", _number(rhs[given], vw), b"\n"),
        b"BOUNDS\n",
    ]
    free = np.flatnonzero(np.isinf(col_lower) & np.isinf(col_upper))
    out.append(_lines(len(free), b" FR BND c", _digits(free, w), b"\n"))
    out.append(_lines(len(binary), b" BV BND c", _digits(binary, w), b"\n"))
    others = np.ones(n, dtype=bool)
    others[binary] = False
    minus = np.flatnonzero(others & np.isinf(col_lower) & np.isfinite(col_upper))
    out.append(_lines(len(minus), b" MI BND c", _digits(minus, w), b"\n"))
    lower = np.flatnonzero(others & np.isfinite(col_lower) & (col_lower != 0))
    out.append(_lines(len(lower), b" LO BND c", _digits(lower, w), b" ", _number(col_lower[lower], vw), b"\n"))
    upper = np.flatnonzero(others & np.isfinite(col_upper))
    out.append(_lines(len(upper), b" UP BND c", _digits(upper, w), b" ", _number(col_upper[upper], vw), b"\n"))
    out.append(b"ENDATA\n")
    with open(path, "wb") as f:
        f.writelines(out)


def floor_arrays(model, size):
    """The same model built as whole arrays: the matrix in coordinate form from
    NumPy index arithmetic (no Python loop over rows or nonzeros). Returns
    (shape, rows, cols, vals, cost, col_lower, col_upper, row_lower,
    row_upper, integer columns)."""
    import numpy as np

    values = MODELS[model][2](int(size))
    inf = np.inf
    integer = np.empty(0, dtype=np.int32)  # the columns that take integer values
    if model == "lp":
        # Columns x[k] then y[k], k = (i - 1) N + (j - 1); rows gap[k] then total[k].
        n = values["N"]
        m = n * n
        k = np.arange(m)
        rows = np.concatenate([k, k, m + k, m + k])
        cols = np.concatenate([k, m + k, k, m + k])
        vals = np.concatenate([np.ones(m), -np.ones(m), np.ones(2 * m)])
        cost = np.repeat([2.0, 1.0], m)
        col_lower, col_upper = np.full(2 * m, -inf), np.full(2 * m, inf)
        row_lower = np.concatenate([np.repeat(np.arange(1.0, n + 1), n), np.zeros(m)])
        row_upper = np.full(2 * m, inf)
        shape = (2 * m, 2 * m)
    elif model == "pmedian":
        # Columns median[j] then serve[i, j] at n + i n + j; rows served[i],
        # medians, then open[i, j] at n + 1 + i n + j.
        n, p = values["n"], values["p"]
        m = n * n
        k = np.arange(m)
        j_of = np.tile(np.arange(n), n)
        rows = np.concatenate([k // n, np.full(n, n), n + 1 + k, n + 1 + k])
        cols = np.concatenate([n + k, np.arange(n), n + k, j_of])
        vals = np.concatenate([np.ones(m + n), np.ones(m), -np.ones(m)])
        cost = np.concatenate([np.zeros(n), np.asarray(values["dist"], dtype=float).ravel()])
        col_lower = np.zeros(n + m)
        col_upper = np.concatenate([np.ones(n), np.full(m, inf)])
        row_lower = np.concatenate([np.ones(n), [float(p)], np.full(m, -inf)])
        row_upper = np.concatenate([np.ones(n), [float(p)], np.zeros(m)])
        integer = np.arange(n, dtype=np.int32)
        shape = (n + 1 + m, n + m)
    elif model == "queens":
        # Columns x[i, j] at i n + j (from 0); rows row[i], col[j], then the
        # diagonals by i - j + n - 1 and the anti-diagonals by i + j.
        n = values["n"]
        m = n * n
        k = np.arange(m)
        i, j = k // n, k % n
        rows = np.concatenate([i, n + j, 2 * n + (i - j + n - 1), 2 * n + (2 * n - 1) + (i + j)])
        cols = np.tile(k, 4)
        vals = np.ones(4 * m)
        cost = -np.ones(m)
        col_lower, col_upper = np.zeros(m), np.full(m, inf)
        nrows = 2 * n + 2 * (2 * n - 1)
        row_lower, row_upper = np.full(nrows, -inf), np.ones(nrows)
        shape = (nrows, m)
    else:
        # One column per arc; the incidence matrix: +1 in the tail's row, -1 in the head's.
        arcs = np.asarray(values["arcs"], dtype=np.int64)
        a = len(arcs)
        v = values["V"]
        rows = np.concatenate([arcs[:, 0] - 1, arcs[:, 1] - 1])
        cols = np.tile(np.arange(a), 2)
        vals = np.concatenate([np.ones(a), -np.ones(a)])
        cost = arcs[:, 2].astype(float)
        col_lower, col_upper = np.zeros(a), np.full(a, inf)
        row_lower = row_upper = np.asarray(values["supply"], dtype=float)
        shape = (v, a)
    return shape, rows, cols, vals, cost, col_lower, col_upper, row_lower, row_upper, integer


def numpy_child(model, size, mps_path):
    """The floor's arrays written by the minimal MPS writer above. Prints the
    problem's size."""
    shape, rows, cols, vals, *rest = floor_arrays(model, size)
    # Every integer column of these families is a 0/1 one.
    write_mps(mps_path, shape, rows, cols, vals, *rest)
    print(json.dumps({"rows": shape[0], "cols": shape[1], "nnz": int(len(vals))}))


def numpy_memory_child(model, size, solve):
    """The floor's arrays handed to HiGHS in memory: the matrix sorted into
    rows with NumPy, then highspy's `passModel` of whole arrays. With
    `solve` "solve", solves it too and prints the optimum."""
    import numpy as np

    shape, rows, cols, vals, cost, col_lower, col_upper, row_lower, row_upper, integer = floor_arrays(model, size)
    with _stdout_aside():  # (HiGHS's banner)
        import highspy

        m, n = shape
        order = np.argsort(rows, kind="stable")
        start = np.concatenate([[0], np.cumsum(np.bincount(rows, minlength=m))[:-1]]).astype(np.int32)
        integrality = np.zeros(n, dtype=np.int32)
        integrality[integer] = int(highspy.HighsVarType.kInteger)
        h = highspy.Highs()
        h.setOptionValue("output_flag", False)
        status = h.passModel(
            n,
            m,
            len(vals),
            int(highspy.MatrixFormat.kRowwise),
            int(highspy.ObjSense.kMinimize),
            0.0,
            cost,
            col_lower,
            col_upper,
            row_lower,
            row_upper,
            start,
            cols[order].astype(np.int32),
            vals[order],
            integrality,
        )
        if status != highspy.HighsStatus.kOk:
            raise SystemExit(f"HiGHS refused the floor's model: {status}")
        print(json.dumps({"rows": m, "cols": n, "nnz": int(h.getNumNz()), **_solved_highs(h, solve)}))


def _solved_highs(h, solve):
    """{"optimum": ...} of the HiGHS model `h` once solved, when `solve` is "solve"; else {}."""
    if solve != "solve":
        return {}
    import highspy

    h.run()
    optimal = h.getModelStatus() == highspy.HighsModelStatus.kOptimal
    return {"optimum": h.getInfo().objective_function_value if optimal else None}


@contextlib.contextmanager
def _stdout_aside():
    """Standard output (descriptor 1) sent to standard error inside the block,
    so that a library's banner does not land after the child's report."""
    sys.stdout.flush()
    saved = os.dup(1)
    os.dup2(2, 1)
    try:
        yield
    finally:
        sys.stdout.flush()
        os.dup2(saved, 1)
        os.close(saved)


def report_of(out):
    """The JSON report a child prints last (a library may print before it)."""
    return json.loads([line for line in out.splitlines() if line.startswith("{")][-1])


def measured(argv, cwd, env=None):
    """Runs `argv` under a small wrapper; returns (seconds, peak RSS in MB, stdout)."""
    run = subprocess.run([sys.executable, "-c", _WRAPPER, *argv], cwd=cwd, env=env, capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed ({run.returncode}):\n{run.stdout}\n{run.stderr}")
    head, _, rest = run.stdout.partition("\n")
    info = json.loads(head)
    return info["seconds"], info["peak_mb"], rest


# Starts the command, waits for it with wait4 (its own rusage, not that of any
# other child) and prints the wall time and peak RSS before the command's
# output (standard output and error together).
_WRAPPER = """\
import json, os, subprocess, sys, time
start = time.perf_counter()
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
out = child.stdout.read()
_, status, usage = os.wait4(child.pid, 0)
seconds = time.perf_counter() - start
code = os.waitstatus_to_exitcode(status)
if code != 0:
    sys.stderr.write(out.decode(errors="replace"))
    sys.exit(code or 1)
print(json.dumps({"seconds": seconds, "peak_mb": usage.ru_maxrss / 1024}))
sys.stdout.write(out.decode(errors="replace"))
"""


def child_env(package_root=None):
    """The environment of a child process that imports tarvo from
    `package_root` (the folder holding the package), by default this one."""
    if package_root is None:
        import tarvo

        package_root = Path(tarvo.__file__).resolve().parent.parent
    env = dict(os.environ)
    root = str(package_root)
    env["PYTHONPATH"] = root + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    return env


def run_tarvo(files, folder, env, tag="tarvo"):
    mps = Path(folder) / f"{tag}.mps"
    seconds, peak, out = measured(
        [
            sys.executable,
            str(Path(__file__).resolve()),
            "--child-tarvo",
            str(files["mod"]),
            str(files["dat"]),
            str(mps),
        ],
        folder,
        env,
    )
    return seconds, peak, report_of(out), mps


def run_glpsol_check(files, folder):
    mps = Path(folder) / "glpsol.mps"
    seconds, peak, out = measured(
        ["glpsol", "--check", "--model", str(files["gmpl"]), "--data", str(files["gdat"]), "--wfreemps", str(mps)],
        folder,
    )

    def count(label):
        found = re.search(r"Number of " + re.escape(label) + r"\s*=\s*(\d+)", out)
        return int(found.group(1)) if found else None

    # glpsol counts the objective as a row of the matrix.
    size = (
        {
            "rows": count("rows") - 1,
            "cols": count("columns"),
            "nnz": count("non-zeros (matrix)") - count("non-zeros (objrow)"),
        }
        if count("rows")
        else {}
    )
    return seconds, peak, size, mps


def run_pulp(model, size, folder):
    mps = Path(folder) / "pulp.mps"
    seconds, peak, _ = measured(
        [sys.executable, str(Path(__file__).resolve()), "--child-pulp", model, str(size), str(mps)], folder
    )
    return seconds, peak, mps


# The tools timed beside tarvo, in the table's order.
FLOOR = "NumPy floor"
POI = "PyOptInterface"
PEERS = ["glpsol", "PuLP", POI, FLOOR]
# Those timed in memory to HiGHS too.
MEMORY_PEERS = [POI, FLOOR]


def run_poi(model, size, folder):
    mps = Path(folder) / "poi.mps"
    seconds, peak, _ = measured(
        [sys.executable, str(Path(__file__).resolve()), "--child-poi", model, str(size), str(mps)], folder
    )
    return seconds, peak, mps


def run_numpy(model, size, folder):
    mps = Path(folder) / "numpy.mps"
    seconds, peak, out = measured(
        [sys.executable, str(Path(__file__).resolve()), "--child-numpy", model, str(size), str(mps)], folder
    )
    return seconds, peak, report_of(out), mps


def run_in_memory(tool, files, model, size, folder, env=None, solve=False):
    """One in-memory run of `tool` ("tarvo", POI or FLOOR): (seconds, MB,
    report)."""
    script = str(Path(__file__).resolve())
    if tool == POI:
        argv = [sys.executable, script, "--child-poi-memory", model, str(size)]
    elif tool == FLOOR:
        argv = [sys.executable, script, "--child-numpy-memory", model, str(size)]
    else:
        argv = [sys.executable, script, "--child-tarvo-memory", str(files["mod"]), str(files["dat"])]
    seconds, peak, out = measured([*argv, "solve" if solve else "time"], folder, env)
    return seconds, peak, report_of(out)


def check_in_memory(label, expected, optima):
    """Every tool's model in HiGHS must reach the known optimum."""
    bad = {k: v for k, v in optima.items() if v is None or abs(v - expected) > 1e-6 * max(1, abs(expected))}
    print(
        f"  check {label} in memory: optimum {expected:g}; "
        + ", ".join(f"{k} {v:g}" if v is not None else f"{k} none" for k, v in optima.items())
        + ("" if not bad else "  MISMATCH"),
        flush=True,
    )
    if bad:
        raise SystemExit(f"optimum of {label} in memory differs: {bad}")


def import_seconds(env, repeat=7):
    """Wall time of `import tarvo` in a fresh interpreter, less that of an empty one."""

    def best(code):
        times = []
        for _ in range(repeat):
            t0 = time.perf_counter()
            subprocess.run([sys.executable, "-c", code], env=env, check=True)
            times.append(time.perf_counter() - t0)
        return min(times)

    return max(0.0, best("import tarvo") - best("pass"))


# ---------------------------------------------------------------------------
# Checks of the optima


def mps_optimum(path):
    """The optimum of an MPS file as HiGHS reads it."""
    import highspy

    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.readModel(str(path))
    h.run()
    if h.getModelStatus() != highspy.HighsModelStatus.kOptimal:
        return None
    return h.getInfo().objective_function_value


def check_outputs(label, expected, outputs):
    """Every tool's file must reach the known optimum."""
    got = {tool: mps_optimum(path) for tool, path in outputs.items()}
    bad = {k: v for k, v in got.items() if v is None or abs(v - expected) > 1e-6 * max(1, abs(expected))}
    print(
        f"  check {label}: optimum {expected:g}; "
        + ", ".join(f"{k} {v:g}" if v is not None else f"{k} none" for k, v in got.items())
        + ("" if not bad else "  MISMATCH"),
        flush=True,
    )
    if bad:
        raise SystemExit(f"optimum of {label} differs: {bad}")


def check_small(env):
    """tarvo.solve and glpsol on the MathProg model agree with the optimum on small instances."""
    import tarvo

    cases = [("lp", 10), ("pmedian", 20), ("queens", 8), ("flow", 80)]
    for model, size in cases:
        with tempfile.TemporaryDirectory() as folder:
            files, values = write_instance(folder, model, size)
            expected = MODELS[model][3](values)
            result = tarvo.solve(files["mod"], files["dat"])
            got = {
                "tarvo.solve": result["objective_value"],
                "glpsol (MathProg)": glpsol_objective(
                    ["--model", str(files["gmpl"]), "--data", str(files["gdat"])], folder
                ),
            }
            bad = {k: v for k, v in got.items() if v is None or abs(v - expected) > 1e-6 * max(1, abs(expected))}
            print(
                f"check {model}({size}): optimum {expected:g}; "
                + ", ".join(f"{k} {v:g}" for k, v in got.items())
                + ("" if not bad else "  MISMATCH")
            )
            if bad:
                raise SystemExit(f"optimum of {model}({size}) differs: {bad}")


def glpsol_objective(argv, folder):
    out_file = Path(folder) / "check.sol"
    run = subprocess.run(["glpsol", *argv, "-w", str(out_file)], cwd=folder, capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(run.stdout + run.stderr)
    line = next(l for l in out_file.read_text().splitlines() if l.startswith("s "))
    return float(line.split()[-1])


def growth(points):
    """Least-squares slope of log(seconds) against log(nonzeros)."""
    import math

    xs = [math.log(n) for n, _ in points]
    ys = [math.log(max(t, 1e-6)) for _, t in points]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    den = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den if den else float("nan")


def time_in_memory(files, model, size, folder, tarvos, args):
    """(info, {tool: (seconds, MB, report)}) of the tools building the model
    in memory, best of `args.repeat` runs taking turns."""
    runs = {tool: [] for tool in [*tarvos, *MEMORY_PEERS]}
    for _ in range(args.repeat):
        for tool in runs:
            runs[tool].append(run_in_memory(tool, files, model, size, folder, tarvos.get(tool)))
    best = {tool: min(r, key=lambda x: x[0]) for tool, r in runs.items()}
    info = best["tarvo"][2]
    print(f"{model}({size}) in memory: " + ", ".join(f"{tool} {b[0]:.2f} s" for tool, b in best.items()), flush=True)
    if best[FLOOR][2] != {k: info[k] for k in ("rows", "cols", "nnz")}:
        print(f"  note: the NumPy floor's model in memory has {best[FLOOR][2]}")
    return info, best


def run_tarvo_command(files, folder, env, tag="tarvo"):
    """`tarvo solve MODEL [DATA] --out mps` as a user runs it: (seconds, MB, MPS path)."""
    mps = Path(folder) / f"{tag}-cli.mps"
    data = [str(files["dat"])] if Path(files["dat"]).stat().st_size else []
    seconds, peak, _ = measured(
        [sys.executable, "-m", "tarvo", "solve", str(files["mod"]), *data, "--out", "mps", "--out-file", str(mps)],
        folder,
        env,
    )
    return seconds, peak, mps


def command_line(tool):
    """The column of a tarvo build's command line (`tarvo solve --out mps`)."""
    return f"{tool} command line"


def run_gurobi_script_command(files, folder, env, tag="tarvo"):
    """`tarvo solve MODEL --solver gurobi --out py` as a user runs it (the
    script written, not run): (seconds, MB)."""
    script = Path(folder) / f"{tag}-gurobi.py"
    seconds, peak, _ = measured(
        [sys.executable, "-m", "tarvo", "solve", str(files["mod"]), "--solver", "gurobi", "--out", "py"]
        + ["--out-file", str(script)],
        folder,
        env,
    )
    return seconds, peak


def gurobi_script(tool):
    """The column of a tarvo build's gurobipy script."""
    return f"{tool} gurobipy script"


def time_rows(files, folder, tarvos, size, args):
    """The rows family at one size: the command line of each tarvo build (its
    MPS file and its gurobipy script) and glpsol, best of `args.repeat` runs
    taking turns; then each build's phases (one run of the child) and,
    unless --no-check, every MPS file's optimum against that of glpsol's.
    Returns (size, info, best)."""
    runs = {tool: [] for tool in [*tarvos, *map(gurobi_script, tarvos), "glpsol"]}
    outputs = {}
    for _ in range(args.repeat):
        for tool, env in tarvos.items():
            seconds, peak, outputs[tool] = run_tarvo_command(files, folder, env, tool)
            runs[tool].append((seconds, peak, None))
            runs[gurobi_script(tool)].append((*run_gurobi_script_command(files, folder, env, tool), None))
        seconds, peak, g_size, outputs["glpsol"] = run_glpsol_check(files, folder)
        runs["glpsol"].append((seconds, peak, g_size))
    best = {tool: min(r, key=lambda x: x[0]) for tool, r in runs.items()}
    phases = {
        tool: report_of(
            measured(
                [
                    sys.executable,
                    str(Path(__file__).resolve()),
                    "--child-tarvo-native",
                    str(files["mod"]),
                    str(files["dat"]),
                    str(Path(folder) / "phases.mps"),
                ],
                folder,
                env,
            )[2]
        )
        for tool, env in tarvos.items()
    }
    info = {**phases["tarvo"], "bytes": files["mod"].stat().st_size, "phases": phases}
    print(
        f"{ROWS}({size} MB): {info['rows']} rows, {info['nnz']} nonzeros; "
        + ", ".join(f"{tool} {b[0]:.2f} s" for tool, b in best.items()),
        flush=True,
    )
    if best["glpsol"][2] != {k: info[k] for k in ("rows", "cols", "nnz")}:
        print(f"  note: glpsol's model has {best['glpsol'][2]}")
    # (HiGHS takes many minutes over the larger files: those are not solved)
    if not args.no_check and size <= ROWS_CHECKED_MB:
        check_outputs(f"{ROWS}({size} MB)", mps_optimum(outputs["glpsol"]), outputs)
    return size, info, best


def print_rows_table(results, tools):
    """The rows family: each build's command line (MPS file and gurobipy
    script) beside glpsol, then its parse rate and build time per row, and
    the gurobipy script's whole command per row."""
    scripts = [gurobi_script(t) for t in tools]
    timed = [*tools, *scripts, "glpsol"]
    width = {t: max(12, len(t) + 3) for t in timed}
    header = f"{'MB':>6}{'rows':>9} |" + "".join(f"{t + ' s':>{width[t]}}{'MB':>6} |" for t in timed)
    header += "".join(f" {t + '÷glpsol':>14}" for t in tools)
    header += "".join(f" {t + ' parse MB/s':>18} {t + ' µs/row':>14}" for t in tools)
    header += "".join(f" {t + ' µs/row':>{len(t) + 7}}" for t in scripts)
    print(header)
    print("-" * len(header))
    for size, info, best in results:
        line = f"{size:>6}{info['rows']:>9} |"
        line += "".join(f"{best[t][0]:>{width[t]}.2f}{best[t][1]:>6.0f} |" for t in timed)
        line += "".join(f" {best[t][0] / best['glpsol'][0]:>{len(t) + 7}.2f}" for t in tools)
        for t in tools:
            phases = info["phases"][t]
            line += f" {info['bytes'] / 1e6 / phases['compile']:>{len(t) + 11}.1f}"
            line += f" {phases['build'] / max(phases['rows'], 1) * 1e6:>{len(t) + 7}.1f}"
        line += "".join(f" {best[t][0] / max(info['rows'], 1) * 1e6:>{len(t) + 7}.1f}" for t in scripts)
        print(line)


def print_table(results, tools, peers):
    """Seconds and peak MB of each tool, then tarvo's time over each peer's."""
    timed = [*tools, *peers]
    width = {t: max(9, len(t) + 3) for t in timed}
    header = f"{'model':<15}{'nnz':>10} |" + "".join(f"{t + ' s':>{width[t]}}{'MB':>6} |" for t in timed)
    header += "".join(f" {t + '÷' + peer:>{len(t + peer) + 2}}" for t in tools for peer in peers)
    print(header)
    print("-" * len(header))
    for model, size, info, best in results:
        line = f"{f'{model}({size})':<15}{info['nnz']:>10} |"
        line += "".join(f"{best[t][0]:>{width[t]}.2f}{best[t][1]:>6.0f} |" for t in timed)
        line += "".join(f" {best[t][0] / best[peer][0]:>{len(t + peer) + 2}.2f}" for t in tools for peer in peers)
        print(line)


# ---------------------------------------------------------------------------


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--lp", type=int, nargs="*", default=[100, 300, 500], help="sizes N of the LP")
    ap.add_argument("--pmedian", type=int, nargs="*", default=[100, 200, 400], help="numbers of points")
    ap.add_argument("--queens", type=int, nargs="*", default=[50, 100, 200], help="board sizes n")
    ap.add_argument("--flow", type=int, nargs="*", default=[2000, 4000, 8000], help="numbers of arcs")
    ap.add_argument(
        "--rows", type=float, nargs="*", default=[1, 4, 10, 40], help="megabytes of the model written out row by row"
    )
    ap.add_argument("--quick", action="store_true", help="small sizes only")
    ap.add_argument("--no-check", action="store_true", help="skip the checks of the optima")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each tool; the fastest counts")
    ap.add_argument(
        "--baseline",
        type=Path,
        help="a folder holding another build of the tarvo package (another commit), timed beside this one",
    )
    args = ap.parse_args()
    if args.quick:
        args.lp, args.pmedian, args.queens, args.flow = [50, 100], [50], [30, 60], [1000, 2000]
        args.rows = [0.25, 1]
    if shutil.which("glpsol") is None:
        raise SystemExit("glpsol is not installed (make deps installs glpk-utils)")
    # The rows family alone is timed against glpsol only.
    peers_needed = any((args.lp, args.pmedian, args.queens, args.flow))
    try:
        if peers_needed:
            import pulp  # noqa: F401
    except ImportError:
        raise SystemExit("PuLP is not installed (make bench installs bench/requirements.txt)")
    try:
        if peers_needed:
            from pyoptinterface import highs

            if not highs.autoload_library():
                raise ImportError
    except ImportError:
        raise SystemExit("PyOptInterface or its HiGHS library is not installed (bench/requirements.txt)")
    # Children cache bytecode as an installed package has it, even where the
    # environment says not to write it; each tool's first run fills the cache.
    pycache = tempfile.TemporaryDirectory(prefix="tarvo-bench-pycache-")
    os.environ.pop("PYTHONDONTWRITEBYTECODE", None)
    os.environ["PYTHONPYCACHEPREFIX"] = pycache.name
    tarvos = {"tarvo": child_env()}
    if args.baseline:
        tarvos["before"] = child_env(args.baseline.resolve())

    if not args.no_check:
        check_small(tarvos["tarvo"])
        print()

    results = []  # (model, size, info, {tool: (seconds, MB)})
    in_memory = []  # the same, in memory to HiGHS, at the largest size of each family
    rows_results = []  # (size, info, {tool: (seconds, MB)}): the rows family, tarvo and glpsol only
    for model, sizes in (
        ("lp", args.lp),
        ("pmedian", args.pmedian),
        ("queens", args.queens),
        ("flow", args.flow),
        (ROWS, [int(s) if s == int(s) else s for s in args.rows]),
    ):
        for size in sizes:
            with tempfile.TemporaryDirectory() as folder:
                files, values = write_instance(folder, model, size)
                if model == ROWS:
                    rows_results.append(time_rows(files, folder, tarvos, size, args))
                    continue
                # Best of a few runs, the tools taking turns: the first touch
                # of fresh memory can cost far more than later ones (notably in
                # virtual machines), and no tool should pay for another.
                runs = {tool: [] for tool in [*tarvos, *map(command_line, tarvos), *PEERS]}
                outputs = {}
                for _ in range(args.repeat):
                    for tool, env in tarvos.items():
                        seconds, peak, info, mps = run_tarvo(files, folder, env, tool)
                        runs[tool].append((seconds, peak, info))
                        outputs[tool] = mps
                        seconds, peak, outputs[command_line(tool)] = run_tarvo_command(files, folder, env, tool)
                        runs[command_line(tool)].append((seconds, peak, None))
                    seconds, peak, g_size, mps = run_glpsol_check(files, folder)
                    runs["glpsol"].append((seconds, peak, g_size))
                    outputs["glpsol"] = mps
                    seconds, peak, mps = run_pulp(model, size, folder)
                    runs["PuLP"].append((seconds, peak, None))
                    outputs["PuLP"] = mps
                    seconds, peak, mps = run_poi(model, size, folder)
                    runs[POI].append((seconds, peak, None))
                    outputs[POI] = mps
                    seconds, peak, f_size, mps = run_numpy(model, size, folder)
                    runs[FLOOR].append((seconds, peak, f_size))
                    outputs[FLOOR] = mps
                best = {tool: min(r, key=lambda x: x[0]) for tool, r in runs.items()}
                info = best["tarvo"][2]
                print(
                    f"{model}({size}): {info['rows']} rows, {info['cols']} columns, {info['nnz']} nonzeros; "
                    + ", ".join(f"{tool} {b[0]:.2f} s" for tool, b in best.items()),
                    flush=True,
                )
                g_size = best["glpsol"][2]
                if g_size != {k: info[k] for k in ("rows", "cols", "nnz")}:
                    print(f"  note: glpsol's model has {g_size}")
                if best[FLOOR][2] != {k: info[k] for k in ("rows", "cols", "nnz")}:
                    print(f"  note: the NumPy floor's model has {best[FLOOR][2]}")
                if not args.no_check:
                    check_outputs(f"{model}({size})", MODELS[model][3](values), outputs)
                results.append((model, size, info, best))
                if size == max(sizes):
                    in_memory.append((model, size, *time_in_memory(files, model, size, folder, tarvos, args)))
                    if not args.no_check:
                        optima = {
                            tool: run_in_memory(tool, files, model, size, folder, tarvos.get(tool), True)[2].get(
                                "optimum"
                            )
                            for tool in [*tarvos, *MEMORY_PEERS]
                        }
                        check_in_memory(f"{model}({size})", MODELS[model][3](values), optima)

    tools = list(tarvos)
    print("\nto an MPS file (tarvo through the Python API, and as `tarvo solve --out mps` on the command line):")
    print_table(results, [*tools, *map(command_line, tools)], PEERS)
    print("\nin memory to HiGHS (the problem passed, not solved):")
    print_table(in_memory, tools, MEMORY_PEERS)
    print("\nwritten out row by row, `tarvo solve --out mps` (and `--solver gurobi --out py`) on the command line:")
    print_rows_table(rows_results, tools)
    print("\nratios are time ÷ time: below 1, tarvo is faster")

    print("\ngrowth exponent of the work (compile + build + export) against the nonzeros:")
    for model in MODELS:
        for tool in tools:
            # The work phases of each tarvo build are in its own child's report.
            pts = [
                (info["nnz"], sum(best[tool][2][k] for k in ("compile", "build", "export")))
                for m, _, info, best in results
                if m == model
            ]
            if len(pts) > 1:
                print(f"  {model:<9}{tool:<8}{growth(pts):6.2f}")
    for tool in tools:
        pts = [
            (info["nnz"], sum(info["phases"][tool][k] for k in ("compile", "build", "export")))
            for _, info, _ in rows_results
        ]
        if len(pts) > 1:
            print(f"  {ROWS:<9}{tool:<8}{growth(pts):6.2f}")
        # (the gurobipy script's whole command: start-up included)
        pts = [(info["nnz"], best[gurobi_script(tool)][0]) for _, info, best in rows_results]
        if len(pts) > 1:
            print(f"  {ROWS:<9}{gurobi_script(tool)} (command) {growth(pts):6.2f}")
    print("\nimport tarvo: " + ", ".join(f"{tool} {import_seconds(env) * 1000:.1f} ms" for tool, env in tarvos.items()))

    print("\ntarvo phases (s):  " + "  ".join(f"{k:>8}" for k in ("import", "compile", "build", "export")))
    for model, size, info, _ in results:
        print(
            f"  {f'{model}({size})':<16}"
            + "  ".join(f"{info[k]:>8.2f}" for k in ("import", "compile", "build", "export"))
        )
    print("\nin memory, phases (s):" + "  ".join(f"{k:>8}" for k in ("import", "compile", "build", "pass")))
    for model, size, _, best in in_memory:
        for tool in tools:
            info = best[tool][2]
            print(
                f"  {f'{model}({size}) {tool}':<20}"
                + "  ".join(f"{info[k]:>8.2f}" for k in ("import", "compile", "build", "pass"))
            )


CHILDREN = {
    "--child-tarvo": tarvo_child,
    "--child-pulp": pulp_child,
    "--child-poi": poi_child,
    "--child-numpy": numpy_child,
    "--child-tarvo-memory": tarvo_memory_child,
    "--child-tarvo-native": tarvo_native_child,
    "--child-poi-memory": poi_memory_child,
    "--child-numpy-memory": numpy_memory_child,
}

if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] in CHILDREN:
        CHILDREN[sys.argv[1]](*sys.argv[2:5])
    else:
        main()
