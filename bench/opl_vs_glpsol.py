"""Time and peak memory of turning a model into an MPS file: tarvo (compile,
build the problem, export MPS) against `glpsol --check --wfreemps` on the same
model written in GNU MathProg, and PuLP (build, write MPS) where it is
installed.

Each tool runs in its own process, so the figures include start-up and
imports as a user would see them; peak memory is the child's maximum resident
set size. Models:

- lp(N): min sum(2 x[i,j] + y[i,j]) s.t. x[i,j] - y[i,j] >= i,
  x[i,j] + y[i,j] >= 0 over i, j in 1..N, free variables; its optimum is
  N^2 (N + 1) / 4.
- pmedian(n): choose p of n points on a grid as medians and serve every
  point from a median at least total Manhattan distance.

Before timing, the optima of small instances are checked: tarvo, glpsol on the
MathProg model, and glpsol on tarvo's MPS file must all agree with the known
value. Run with `python bench/opl_vs_glpsol.py` (with the built package on
the path); `--quick` uses small sizes.
"""
import argparse
import itertools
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


def lp_instance(n):
    return {"N": n}


def pmedian_instance(n, seed=7):
    rng = random.Random(seed)
    side = max(10, int(n ** 0.5) * 4)
    points = [(rng.randrange(side), rng.randrange(side)) for _ in range(n)]
    dist = [[abs(a[0] - b[0]) + abs(a[1] - b[1]) for b in points] for a in points]
    return {"n": n, "p": max(2, n // 10), "dist": dist}


def opl_data(values):
    lines = []
    for name, value in values.items():
        if isinstance(value, list):
            rows = ",\n  ".join("[" + ", ".join(map(str, row)) + "]" for row in value)
            lines.append(f"{name} = [\n  {rows}];")
        else:
            lines.append(f"{name} = {value};")
    return "\n".join(lines) + "\n"


def mathprog_data(values):
    lines = ["data;"]
    for name, value in values.items():
        if isinstance(value, list):
            header = " ".join(str(j + 1) for j in range(len(value[0])))
            rows = "\n".join(f"{i + 1} " + " ".join(map(str, row)) for i, row in enumerate(value))
            lines.append(f"param {name} : {header} :=\n{rows};")
        else:
            lines.append(f"param {name} := {value};")
    lines.append("end;")
    return "\n".join(lines) + "\n"


MODELS = {
    "lp": (LP_OPL, LP_MATHPROG, lp_instance),
    "pmedian": (PMEDIAN_OPL, PMEDIAN_MATHPROG, pmedian_instance),
}


def write_instance(folder, model, size):
    opl, mathprog, instance = MODELS[model]
    values = instance(size)
    folder = Path(folder)
    files = {
        "mod": folder / f"{model}{size}.mod",
        "dat": folder / f"{model}{size}.dat",
        "gmpl": folder / f"{model}{size}.gmpl.mod",
        "gdat": folder / f"{model}{size}.gmpl.dat",
    }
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
    problem = SciPyCSCCodeGenerator(ast, data).build_problem()
    t3 = time.perf_counter()
    export_linear_problem(problem, mps_path)
    t4 = time.perf_counter()
    rows = len(problem.b_eq) + len(problem.b_ub)
    nnz = problem.A_eq.nnz + problem.A_ub.nnz
    print(json.dumps({"import": t1 - t0, "compile": t2 - t1, "build": t3 - t2, "export": t4 - t3,
                      "rows": rows, "cols": len(problem.var_names), "nnz": nnz}))


def pulp_child(model, size, mps_path):
    import pulp

    values = MODELS[model][2](int(size))
    if model == "lp":
        n = values["N"]
        prob = pulp.LpProblem("lp", pulp.LpMinimize)
        idx = [(i, j) for i in range(1, n + 1) for j in range(1, n + 1)]
        x = pulp.LpVariable.dicts("x", idx)
        y = pulp.LpVariable.dicts("y", idx)
        prob += pulp.lpSum(2 * x[k] + y[k] for k in idx)
        for (i, j) in idx:
            prob += x[i, j] - y[i, j] >= i
        for k in idx:
            prob += x[k] + y[k] >= 0
    else:
        n, p, dist = values["n"], values["p"], values["dist"]
        pts = range(n)
        prob = pulp.LpProblem("pmedian", pulp.LpMinimize)
        median = pulp.LpVariable.dicts("median", pts, cat="Binary")
        serve = pulp.LpVariable.dicts("serve", [(i, j) for i in pts for j in pts], lowBound=0)
        prob += pulp.lpSum(dist[i][j] * serve[i, j] for i in pts for j in pts)
        for i in pts:
            prob += pulp.lpSum(serve[i, j] for j in pts) == 1
        prob += pulp.lpSum(median[j] for j in pts) == p
        for i in pts:
            for j in pts:
                prob += serve[i, j] <= median[j]
    prob.writeMPS(mps_path)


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


def child_env():
    import tarvo

    env = dict(os.environ)
    root = str(Path(tarvo.__file__).resolve().parent.parent)
    env["PYTHONPATH"] = root + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    return env


def run_tarvo(files, folder, env):
    mps = Path(folder) / "tarvo.mps"
    seconds, peak, out = measured([sys.executable, str(Path(__file__).resolve()), "--child-tarvo",
                                   str(files["mod"]), str(files["dat"]), str(mps)], folder, env)
    return seconds, peak, json.loads(out.strip().splitlines()[-1]), mps


def run_glpsol_check(files, folder):
    mps = Path(folder) / "glpsol.mps"
    seconds, peak, out = measured(["glpsol", "--check", "--model", str(files["gmpl"]), "--data",
                                   str(files["gdat"]), "--wfreemps", str(mps)], folder)

    def count(label):
        found = re.search(r"Number of " + re.escape(label) + r"\s*=\s*(\d+)", out)
        return int(found.group(1)) if found else None

    # glpsol counts the objective as a row of the matrix.
    size = {"rows": count("rows") - 1, "cols": count("columns"),
            "nnz": count("non-zeros (matrix)") - count("non-zeros (objrow)")} if count("rows") else {}
    return seconds, peak, size, mps


def run_pulp(model, size, folder, env):
    mps = Path(folder) / "pulp.mps"
    seconds, peak, _ = measured([sys.executable, str(Path(__file__).resolve()), "--child-pulp", model,
                                 str(size), str(mps)], folder, env)
    return seconds, peak


# ---------------------------------------------------------------------------
# Checks of the optima on small instances

def glpsol_objective(argv, folder):
    out_file = Path(folder) / "check.sol"
    run = subprocess.run(["glpsol", *argv, "-w", str(out_file)], cwd=folder, capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(run.stdout + run.stderr)
    line = next(l for l in out_file.read_text().splitlines() if l.startswith("s "))
    return float(line.split()[-1])


def pmedian_optimum(values):
    n, p, dist = values["n"], values["p"], values["dist"]
    return min(sum(min(dist[i][j] for j in chosen) for i in range(n))
               for chosen in itertools.combinations(range(n), p))


def check_optima(env):
    import tarvo

    cases = [("lp", n, n * n * (n + 1) / 4) for n in (3, 10, 25)]
    values = pmedian_instance(12)
    cases.append(("pmedian", 12, pmedian_optimum(values)))
    for model, size, expected in cases:
        with tempfile.TemporaryDirectory() as folder:
            files, _ = write_instance(folder, model, size)
            result = tarvo.solve(files["mod"], files["dat"])
            _, _, _, mps = run_tarvo(files, folder, env)
            got = {
                "tarvo": result["objective_value"],
                "glpsol (MathProg)": glpsol_objective(["--model", str(files["gmpl"]), "--data",
                                                       str(files["gdat"])], folder),
                "glpsol (tarvo MPS)": glpsol_objective(["--freemps", str(mps)], folder),
            }
            bad = {k: v for k, v in got.items() if v is None or abs(v - expected) > 1e-6 * max(1, abs(expected))}
            print(f"check {model}({size}): optimum {expected:g}; "
                  + ", ".join(f"{k} {v:g}" for k, v in got.items()) + ("" if not bad else "  MISMATCH"))
            if bad:
                raise SystemExit(f"optimum of {model}({size}) differs: {bad}")


# ---------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--lp", type=int, nargs="*", default=[100, 300, 500], help="sizes N of the LP")
    ap.add_argument("--pmedian", type=int, nargs="*", default=[100, 300], help="numbers of points")
    ap.add_argument("--quick", action="store_true", help="small sizes only")
    ap.add_argument("--no-check", action="store_true", help="skip the checks of the optima")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each tool; the fastest counts")
    args = ap.parse_args()
    if args.quick:
        args.lp, args.pmedian = [50, 100], [50]
    if shutil.which("glpsol") is None:
        raise SystemExit("glpsol is not installed (make deps installs glpk-utils)")
    env = child_env()
    try:
        import pulp  # noqa: F401
        have_pulp = True
    except ImportError:
        have_pulp = False

    if not args.no_check:
        check_optima(env)
        print()

    header = (f"{'model':<13}{'rows':>9}{'cols':>9}{'nnz':>10} | {'tarvo s':>8}{'MB':>7} | "
              f"{'glpsol s':>9}{'MB':>7} | {'time ratio':>10}{'mem ratio':>10}")
    if have_pulp:
        header += f" | {'PuLP s':>7}{'MB':>7}"
    print(header)
    print("-" * len(header))
    phases = []
    for model, sizes in (("lp", args.lp), ("pmedian", args.pmedian)):
        for size in sizes:
            with tempfile.TemporaryDirectory() as folder:
                files, _ = write_instance(folder, model, size)
                # Best of a few runs, the tools taking turns: the first touch
                # of fresh memory can cost far more than later ones (notably in
                # virtual machines), and neither tool should pay for the other.
                t_runs, g_runs = [], []
                for _ in range(args.repeat):
                    t_runs.append(run_tarvo(files, folder, env))
                    g_runs.append(run_glpsol_check(files, folder))
                t_sec, t_mb, info, _ = min(t_runs, key=lambda r: r[0])
                g_sec, g_mb, g_size, _ = min(g_runs, key=lambda r: r[0])
                line = (f"{f'{model}({size})':<13}{info['rows']:>9}{info['cols']:>9}{info['nnz']:>10} | "
                        f"{t_sec:>8.2f}{t_mb:>7.0f} | {g_sec:>9.2f}{g_mb:>7.0f} | "
                        f"{g_sec / t_sec:>9.2f}x{g_mb / t_mb:>9.2f}x")
                if have_pulp:
                    p_sec, p_mb = run_pulp(model, size, folder, env)
                    line += f" | {p_sec:>7.2f}{p_mb:>7.0f}"
                print(line, flush=True)
                if g_size != {k: info[k] for k in ("rows", "cols", "nnz")}:
                    print(f"  note: glpsol's model has {g_size}")
                phases.append((f"{model}({size})", info))
    print("\ntime ratio = glpsol time / tarvo time, mem ratio = glpsol peak / tarvo peak "
          "(above 1: tarvo is faster or smaller)")
    print("\ntarvo phases (s):  " + "  ".join(f"{k:>8}" for k in ("import", "compile", "build", "export")))
    for label, info in phases:
        print(f"  {label:<16}" + "  ".join(f"{info[k]:>8.2f}" for k in ("import", "compile", "build", "export")))


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child-tarvo":
        tarvo_child(*sys.argv[2:5])
    elif len(sys.argv) > 1 and sys.argv[1] == "--child-pulp":
        pulp_child(*sys.argv[2:5])
    else:
        main()
