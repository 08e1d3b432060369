"""What the second opinion costs: a MIP no larger than SECOND_OPINION
(columns plus matrix entries), or one whose switched rows ask for a tight
integrality tolerance, is solved once more without presolve, since a
presolve can cut off the optimum with a bound to match. That second opinion
may take a share of the first solve's time (SECOND_OPINION_SHARE, or
SECOND_OPINION_FLOOR seconds where that is more); where it cannot finish
within that, the first answer stands.

This times `tarvo.solve` against HiGHS alone on the same problem (the MPS
file tarvo exports, read and solved by highspy with presolve, on one
thread as tarvo.solve runs HiGHS), on small hard MIPs (market split
instances in the manner of Cornuejols and Dawande: m rows of random whole
coefficients 0..99 over n 0/1 columns, each row's side half its sum, the
rows' slack minimised), the p-median family of bench/opl_vs_glpsol.py at
sizes below and just above the threshold, and one LP. Each solve runs in a
child process of its own, and the figures are its CPU seconds (the machine
may be shared: its load is printed beside them), the wall seconds after
them. "tarvo solve" is the part of `tarvo.solve` that solves (HiGHS's
runs, the checks of the answer and the second opinion), "HiGHS alone" a
run of highspy, the file read beforehand; the ratio is of the two.
"2nd" is the part of "tarvo solve" the second opinion took, and
"applies" says whether the model is a MIP it is taken for by its size.
"tarvo.solve" is the whole call, compiling and building the model too
(after a warm-up solve in the same process: imports are not counted).
HiGHS alone takes seconds over the 3 x 24 market split and many minutes
over the 4 x 30 one.

    PYTHONPATH=. .venv/bin/python bench/second_opinion.py
    PYTHONPATH=. .venv/bin/python bench/second_opinion.py --models split3x24 pmedian40 lp60 --repeat 3
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from opl_vs_glpsol import write_instance  # noqa: E402

SPLIT_OPL = """\
int m = ...;
int n = ...;
range R = 1..m;
range J = 1..n;
int a[R][J] = ...;
int b[R] = ...;
dvar boolean x[J];
dvar float+ over[R];
dvar float+ under[R];
minimize sum(i in R) (over[i] + under[i]);
subject to {
  forall(i in R) split: sum(j in J) a[i][j] * x[j] - over[i] + under[i] == b[i];
}
"""


def write_split(folder, m, n, seed=None):
    """A market split instance of `m` rows over `n` 0/1 columns, the same
    for the same sizes: (model path, data path)."""
    rng = random.Random(seed if seed is not None else 1000 * m + n)
    a = [[rng.randint(0, 99) for _ in range(n)] for _ in range(m)]
    b = [sum(row) // 2 for row in a]
    folder = Path(folder)
    model, data = folder / f"split{m}x{n}.mod", folder / f"split{m}x{n}.dat"
    model.write_text(SPLIT_OPL)
    rows = ",\n  ".join("[" + ", ".join(map(str, row)) + "]" for row in a)
    data.write_text(f"m = {m};\nn = {n};\na = [\n  {rows}\n];\nb = [{', '.join(map(str, b))}];\n")
    return model, data


# name: how its files are written into a folder
MODELS = {
    "split3x24": lambda folder: write_split(folder, 3, 24),
    "split4x30": lambda folder: write_split(folder, 4, 30),
    **{
        f"pmedian{n}": (
            lambda n: lambda folder: tuple(write_instance(folder, "pmedian", n)[0][k] for k in ("mod", "dat"))
        )(n)
        for n in (20, 40, 60, 80, 100)
    },
    **{
        f"lp{n}": (lambda n: lambda folder: tuple(write_instance(folder, "lp", n)[0][k] for k in ("mod", "dat")))(n)
        for n in (60, 200)
    },
}
DEFAULT = ["split3x24", "split4x30", "pmedian20", "pmedian40", "pmedian60", "pmedian80", "pmedian100", "lp60", "lp200"]


def child_tarvo(model, data):
    """tarvo.solve, and the part of it that solves (`settle`: HiGHS's runs
    with the policy's checks and second opinion), after a warm-up solve of
    a small model (the imports a first solve makes are not counted)."""
    import contextlib
    import io

    import tarvo
    import tarvo._solve_policy as policy

    settle, again, settled = policy.settle, policy._solved_again, {"again": 0.0}

    def timed(*args, **kwargs):
        cpu, wall = time.process_time(), time.perf_counter()
        try:
            return settle(*args, **kwargs)
        finally:
            settled["cpu"], settled["wall"] = time.process_time() - cpu, time.perf_counter() - wall

    def timed_again(*args, **kwargs):
        cpu = time.process_time()
        try:
            return again(*args, **kwargs)
        finally:
            settled["again"] += time.process_time() - cpu

    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
        warm = Path(model).with_name("warm.mod")
        warm.write_text("dvar int x in 0..3; maximize x; subject to { 2*x <= 5; }")
        tarvo.solve(str(warm))
        policy.settle, policy._solved_again = timed, timed_again
        cpu, wall = time.process_time(), time.perf_counter()
        out = tarvo.solve(model, data)
        cpu, wall = time.process_time() - cpu, time.perf_counter() - wall
    return {
        "cpu": settled["cpu"],
        "wall": settled["wall"],
        "again": settled["again"],
        "whole_cpu": cpu,
        "whole_wall": wall,
        "status": out["status"],
        "objective": out.get("objective_value"),
    }


def child_highs(mps):
    """highspy's run of the MPS file (read first, not counted)."""
    import highspy

    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.setOptionValue("threads", 1)
    h.readModel(str(mps))
    cpu, wall = time.process_time(), time.perf_counter()
    h.run()
    cpu, wall = time.process_time() - cpu, time.perf_counter() - wall
    status = h.modelStatusToString(h.getModelStatus())
    return {"cpu": cpu, "wall": wall, "status": status, "objective": h.getInfo().objective_function_value}


def child_size(model, data, mps):
    """The problem's size as the second opinion counts it, and its MPS file."""
    import tarvo._solve_policy as policy
    from tarvo._solvers import generator_class
    from tarvo.linear_problem_highs import export_linear_problem
    from tarvo.tarvo_core import OPLCompiler

    tree, values = OPLCompiler().parse(Path(model).read_text(), Path(data).read_text())
    built = generator_class("scipy")(tree, values).build_problem()
    export_linear_problem(built, mps)
    size = len(built.c) + sum(a.nnz for a in (built.A_ub, built.A_eq) if a is not None)
    mip = built.integrality is not None and bool(sum(built.integrality))
    return {"size": size, "mip": mip, "threshold": policy.SECOND_OPINION}


def in_child(*args):
    out = subprocess.run(
        [sys.executable, __file__, "--child", *map(str, args)], capture_output=True, text=True, env=os.environ
    )
    if out.returncode:
        raise RuntimeError(out.stderr)
    return json.loads(out.stdout.strip().splitlines()[-1])


def fastest(args, repeat):
    runs = [in_child(*args) for _ in range(repeat)]
    return min(runs, key=lambda r: r["cpu"])


def load():
    return f"{os.getloadavg()[0]:.1f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--models", nargs="*", default=DEFAULT, choices=list(MODELS), help="the models to time")
    ap.add_argument("--repeat", type=int, default=1, help="runs of each; the fastest (CPU) counts")
    ap.add_argument("--child", nargs="+", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        kind, *rest = args.child
        print(json.dumps({"tarvo": child_tarvo, "highs": child_highs, "size": child_size}[kind](*rest)))
        return
    import tarvo._solve_policy as policy

    share = getattr(policy, "SECOND_OPINION_SHARE", None)
    print(
        f"SECOND_OPINION = {policy.SECOND_OPINION} (columns + matrix entries); "
        f"share {share}, floor {getattr(policy, 'SECOND_OPINION_FLOOR', None)} s"
        if share is not None
        else f"SECOND_OPINION = {policy.SECOND_OPINION}; the second opinion unbounded"
    )
    print(
        f"{'model':<11} {'size':>7} {'applies':>7} {'HiGHS alone (s)':>16} {'tarvo solve (s)':>16} "
        f"{'ratio':>5} {'(wall)':>6} {'2nd (s)':>7} {'tarvo.solve (s)':>16}  {'load':<16} objective"
    )
    with tempfile.TemporaryDirectory() as folder:
        for name in args.models:
            sub = Path(folder) / name
            sub.mkdir()
            model, data = MODELS[name](sub)
            mps = sub / "model.mps"
            size = in_child("size", model, data, mps)
            applies = (
                "yes" if size["mip"] and size["size"] <= size["threshold"] else ("LP" if not size["mip"] else "no")
            )
            before = load()
            alone = fastest(("highs", mps), args.repeat)
            solved = fastest(("tarvo", model, data), args.repeat)
            ratio, wall = solved["cpu"] / alone["cpu"], solved["wall"] / alone["wall"]
            print(
                f"{name:<11} {size['size']:>7} {applies:>7} {alone['cpu']:>7.2f} ({alone['wall']:>6.2f}) "
                f"{solved['cpu']:>7.2f} ({solved['wall']:>6.2f}) {ratio:>5.2f} {wall:>6.2f} {solved['again']:>7.2f} "
                f"{solved['whole_cpu']:>7.2f} ({solved['whole_wall']:>6.2f})  {before + '/' + load():<16} "
                f"{solved['objective']} ({solved['status']}; HiGHS {alone['objective']:g})",
                flush=True,
            )


if __name__ == "__main__":
    main()
