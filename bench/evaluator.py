"""Benchmark of the expression evaluator on a large indexed sum.

The model: n decision variables x[1..n], a parameter c[1..n], the objective
minimize sum(i in 1..n) c[i] * x[i] and the constraints forall(i in 1..n)
x[i] <= u[i]. Each phase runs in a fresh interpreter so that its peak memory
is its own:

  build      build_problem() on the whole model (variables, objective, constraints)
  evaluate   the evaluator alone: the same sum as one expression through _eval_expr
  numpy      the baseline: the same coefficient vector built by NumPy in one run
  numpy-names  the same, with each column found by its name in a Python dict

Run with `PYTHONPATH=. .venv/bin/python bench/evaluator.py [-n TERMS]`.
"""

import argparse
import json
import resource
import subprocess
import sys
import time


def num(v):
    return {"type": "number", "value": v}


def name(v):
    return {"type": "name", "value": v}


def ref(var, i):
    return {"type": "indexed_name", "name": var, "dimensions": [{"type": "name_reference_index", "name": i}]}


def over_n(var="i"):
    return [{"iterator": var, "range": {"type": "range_specifier", "start": num(1), "end": name("n")}}]


def the_sum():
    return {
        "type": "sum",
        "iterators": over_n(),
        "expression": {"type": "binop", "op": "*", "left": ref("c", "i"), "right": ref("x", "i")},
    }


def model():
    dims = [{"type": "range_index", "start": num(1), "end": name("n")}]
    declarations = [
        {"type": "parameter_external", "name": "n"},
        {"type": "parameter_external_indexed", "name": "c", "dimensions": dims},
        {"type": "parameter_external_indexed", "name": "u", "dimensions": dims},
        {"type": "dvar_indexed", "name": "x", "var_type": "float+", "dimensions": dims},
    ]
    forall = {
        "type": "forall_constraint",
        "iterators": over_n(),
        "constraint": {"type": "constraint", "op": "<=", "left": ref("x", "i"), "right": ref("u", "i")},
    }
    return {
        "declarations": declarations,
        "objective": {"type": "minimize", "expression": the_sum()},
        "constraints": [forall],
    }


def data(n):
    return {"n": n, "c": [float(k % 7 + 1) for k in range(n)], "u": [float(k % 5 + 1) for k in range(n)]}


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


REPEAT = 3  # the best of a few runs: the machine may be busy with other work


def phase_build(n):
    from tarvo.sparse_emit import SciPyCSCCodeGenerator

    best = None
    for _ in range(REPEAT):
        gen = SciPyCSCCodeGenerator(model(), data(n))
        t0 = time.perf_counter()
        problem = gen.build_problem()
        seconds = time.perf_counter() - t0
        best = seconds if best is None else min(best, seconds)
        assert len(problem.c) == n and problem.c[:3] == [1.0, 2.0, 3.0]
    return best, {"rows": len(problem.b_ub) + len(problem.b_eq)}


def phase_evaluate(n):
    from tarvo.sparse_emit import SciPyCSCCodeGenerator

    gen = SciPyCSCCodeGenerator(model(), data(n))
    gen._build_variables()
    best = None
    for _ in range(REPEAT):
        t0 = time.perf_counter()
        coefs, constant = gen._eval_expr(the_sum())
        seconds = time.perf_counter() - t0
        best = seconds if best is None else min(best, seconds)
        assert len(coefs) == n and coefs["x_3"] == 3.0 and constant == 0.0
    return best, {}


def phase_numpy(n):
    import numpy as np

    d = data(n)
    best = None
    for _ in range(REPEAT):
        t0 = time.perf_counter()
        # column of x[i] is i - 1: the coefficient vector is c scattered onto those columns
        c = np.asarray(d["c"], dtype=float)
        vector = np.zeros(n)
        np.add.at(vector, np.arange(n), c)
        seconds = time.perf_counter() - t0
        best = seconds if best is None else min(best, seconds)
    assert vector[2] == 3.0
    return best, {}


def phase_numpy_names(n):
    import numpy as np

    d = data(n)
    index = {f"x_{k}": k - 1 for k in range(1, n + 1)}
    best = None
    for _ in range(REPEAT):
        t0 = time.perf_counter()
        # the same, finding each term's column by its name as the generator does
        c = np.asarray(d["c"], dtype=float)
        cols = np.fromiter((index[f"x_{k}"] for k in range(1, n + 1)), dtype=np.int64, count=n)
        vector = np.zeros(n)
        np.add.at(vector, cols, c)
        seconds = time.perf_counter() - t0
        best = seconds if best is None else min(best, seconds)
    assert vector[2] == 3.0
    return best, {}


PHASES = {"build": phase_build, "evaluate": phase_evaluate, "numpy": phase_numpy, "numpy-names": phase_numpy_names}


def run_phase(phase, n):
    out = subprocess.run([sys.executable, __file__, "--phase", phase, "-n", str(n)], capture_output=True, text=True)
    if out.returncode != 0:
        return {"error": out.stderr.strip().splitlines()[-1] if out.stderr.strip() else "failed"}
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", type=int, default=100_000, help="terms of the sum (and rows of the forall)")
    parser.add_argument("--phase", choices=sorted(PHASES), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.phase:
        seconds, extra = PHASES[args.phase](args.n)
        print(json.dumps({"seconds": seconds, "peak_mb": peak_mb(), **extra}))
        return

    n = args.n
    order = ("numpy", "numpy-names", "evaluate", "build")
    results = {phase: run_phase(phase, n) for phase in order}
    base = results["numpy"].get("seconds")
    print(f"{n} terms")
    for phase in order:
        r = results[phase]
        if "error" in r:
            print(f"  {phase:<11} failed: {r['error']}")
            continue
        per_term = r["seconds"] / n * 1e9
        ratio = f"{r['seconds'] / base:8.1f}x NumPy" if base else ""
        extra = f"   rows {r['rows']}" if "rows" in r else ""
        print(
            f"  {phase:<11} {r['seconds']:8.3f} s  {per_term:9.1f} ns/term  {ratio}   peak RSS {r['peak_mb']:7.1f} MB{extra}"
        )


if __name__ == "__main__":
    main()
