"""How long the native steps hold the interpreter lock, seen from a Python
thread: a ticker sleeps 1 ms in a loop while the main thread runs each stage
a user meets on two models:

- lp(N): the large LP benchmark model of bench/opl_vs_glpsol.py (2 N^2
  columns, 2 N^2 rows), compact rows over a data file;
- long(MB): a model file of explicit rows of eight terms each (about MB
  megabytes, `write_long_model` of bench/memory.py), no data file.

Stages: `OPLCompiler().parse` (the Python tree and data dictionary),
`OPLCompiler()._parse_native` (the tree kept native, as `tarvo.solve`, the
command line and the LP/MPS export take it), the conversion of a caller's
Python tree to native (a SciPy and a gurobipy generator made from the tree
and data dictionaries), the SciPy build in both forms of its problem (lists,
the default, and arrays, what `tarvo.solve` reads), the SciPy script, the
gurobipy script, the LP and MPS export, `tarvo.solve` up to the solver
call (compile, build, the arrays HiGHS is given), `tarvo.solve(...,
solver="gurobi")` up to Gurobi's own run (compile, the script, its
`compile()` and the run of its lines that build the gurobipy model), and
the teardown of what the stages leave: the native tree, both generators and
the problem.

Then whole solves: `tarvo.solve` of a model of explicit rows of about MB
megabytes (`write_block_model`: rows of eight terms, each over one block of
16 columns, which HiGHS solves in seconds where the random rows of
`write_long_model` take minutes), over 1000 columns (many rows, few
columns) and over 250,000 columns (a `model.addVars`, `model.update()` and
objective of that many columns), on each back end, solver="highs" (the
default) and solver="gurobi". The licence bundled with gurobipy solves at
most 2000 variables and 2000 constraints: there the solve ends in its
licence error when Gurobi is asked to optimize, so what is measured is the
script's build of the gurobipy model, which is where the lock was held. A
control comes first: the ticker while the main thread sleeps, holding
nothing (on a loaded machine the scheduler alone makes waits of tens of
milliseconds).

A stage that lets the lock go leaves the ticker about one tick per
millisecond; one that holds it leaves the ticker waiting for the whole
stage. Reported per stage: its time, the ticks the ticker got, and its
longest wait between two ticks (the time the MCP servers' event loop, or any
other thread, could not run). The list form of the SciPy problem leaves a
young object per column (its bounds pair) for Python's own collector, which
goes over them all at once at some later allocation (outside the stages
timed here).

Run with `PYTHONPATH=. .venv/bin/python bench/interpreter_lock.py`
(`--quick`: small sizes; `--sizes 200 400`; `--model-mb 10`; `--solves-only`:
the whole solves alone).
"""

import argparse
import gc
import random
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from memory import write_long_model  # noqa: E402
from opl_vs_glpsol import LP_OPL, lp_instance, opl_data  # noqa: E402

import tarvo  # noqa: E402
from tarvo import _solve_policy  # noqa: E402
from tarvo._solve import SolverLicenceError  # noqa: E402
from tarvo.linear_problem_highs import export_linear_problem  # noqa: E402
from tarvo.mip_emit import GurobiCodeGenerator  # noqa: E402
from tarvo.sparse_emit import SciPyCSCCodeGenerator  # noqa: E402
from tarvo.tarvo_core import OPLCompiler  # noqa: E402


class Ticker:
    """A thread that sleeps 1 ms at a time and records when it woke."""

    def __init__(self):
        self.times = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            self.times.append(time.perf_counter())
            time.sleep(0.001)

    def __enter__(self):
        self._thread.start()
        time.sleep(0.05)  # running before the step starts
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def during(self, start, end):
        """Ticks within [start, end] and the longest gap between ticks there
        (the step's ends count as ticks)."""
        inside = [t for t in self.times if start <= t <= end]
        marks = [start, *inside, end]
        return len(inside), max(b - a for a, b in zip(marks, marks[1:]))


def timed(label, step):
    with Ticker() as ticker:
        start = time.perf_counter()
        out = step()
        end = time.perf_counter()
    ticks, gap = ticker.during(start, end)
    seconds = end - start
    print(f"{label:<48} {seconds * 1000:>10.0f} {ticks:>8} {gap * 1000:>12.0f}", flush=True)
    return out


class _AtSolver(BaseException):
    """Stops tarvo.solve where it would hand the problem to HiGHS."""


def _stop_at_solver(*args, **kwargs):
    raise _AtSolver


def solve_to_solver(model_path, data_path):
    """tarvo.solve up to the solver call: compile, build, the arrays HiGHS is given."""
    kept = _solve_policy.highs_run
    _solve_policy.highs_run = _stop_at_solver
    try:
        tarvo.solve(model_path, data_path)
    except _AtSolver:
        pass
    else:
        raise RuntimeError("tarvo.solve did not reach the solver")
    finally:
        _solve_policy.highs_run = kept


class _AtGurobi(BaseException):
    """Stops the gurobipy script where it would call Gurobi's optimize."""


def solve_to_gurobi(model_path, data_path):
    """tarvo.solve(..., solver="gurobi") up to Gurobi's own run: the script
    made, compiled and run up to `model.optimize()`."""
    import gurobipy

    kept = gurobipy.Model

    class StopAtOptimize(kept):
        def optimize(self, *args):
            raise _AtGurobi

    gurobipy.Model = StopAtOptimize
    try:
        tarvo.solve(model_path, data_path, solver="gurobi")
    except _AtGurobi:
        pass
    else:
        raise RuntimeError("tarvo.solve did not reach Gurobi")
    finally:
        gurobipy.Model = kept


# The columns of the models solved whole: many rows over few columns, and
# a column per two rows or so.
SOLVE_COLUMNS = (1000, 250_000)


def write_block_model(path, megabytes, columns, block=16, terms=8, seed=1):
    """A model of explicit rows of `terms` terms each, about `megabytes` MB
    of OPL: row k covers columns of block k (mod the number of blocks) of
    `block` columns. Returns the number of rows."""
    rng = random.Random(seed)
    blocks = max(1, columns // block)
    size, k = 0, 0
    with open(path, "w") as out:
        out.write(f"dvar float+ x[1..{columns}];\nminimize sum(i in 1..{columns}) x[i];\nsubject to {{\n")
        while size < megabytes * 1e6:
            first = (k % blocks) * block
            picks = rng.sample(range(first + 1, min(first + block, columns) + 1), terms)
            body = " + ".join(f"{rng.randint(1, 9)} * x[{j}]" for j in picks)
            line = f"  c{k}: {body} >= {rng.randint(1, 50)};\n"
            out.write(line)
            size += len(line)
            k += 1
        out.write("}\n")
    return k


def solved(model_path, solver):
    """A step: `tarvo.solve` of the model on `solver`; returns how it ended."""

    def step():
        try:
            results = tarvo.solve(model_path, solver=solver)
        except SolverLicenceError:
            return "the licence's size limit, at Gurobi's optimize: the build is measured"
        return results["status"]

    return step


def solves(folder, megabytes):
    """`tarvo.solve` of a model of explicit rows on each back end, timed;
    first the ticker beside a main thread that holds nothing, asleep: the
    waits a loaded machine's scheduler makes by itself."""
    timed("control: the main thread asleep 5 s", lambda: time.sleep(5))
    for columns in SOLVE_COLUMNS:
        path = folder / f"solve{columns}.mod"
        rows = write_block_model(path, megabytes, columns)
        name = f"blocks({megabytes:g} MB, {columns} columns)"
        print(f"  ({name}: {path.stat().st_size / 1e6:.1f} MB, {columns} columns, {rows} rows)")
        for solver in ("highs", "gurobi"):
            ended = timed(f"{name} tarvo.solve {solver}", solved(path, solver))
            print(f"  ended: {ended}")


def dropped(box):
    """A step that lets go of what `box` holds (its teardown, when nothing
    else holds it)."""
    return lambda: box.clear()


def stages(name, model_path, data_path, folder):
    """Every stage on one model, timed."""
    model_text = model_path.read_text()
    data_text = data_path.read_text() if data_path else None
    ast, data = timed(f"{name} parse (Python tree)", lambda: OPLCompiler().parse(model_text, data_text))
    # The Python tree kept for the stages that take it is millions of
    # objects: a full collection of Python's own, started by an allocation
    # in whichever stage comes next, walks them all for seconds. Frozen,
    # they are left out, as for a caller who keeps no such tree.
    gc.freeze()
    timed(f"{name} parse (native)", lambda: OPLCompiler()._parse_native(model_text, data_text))
    # (each kept in a list of its own, that its teardown is timed as a stage)
    scipy = [timed(f"{name} tree to native (SciPy)", lambda: SciPyCSCCodeGenerator(ast, data))]
    gurobi = [timed(f"{name} tree to native (gurobipy)", lambda: GurobiCodeGenerator(ast, data))]
    problem = [timed(f"{name} SciPy build_problem", lambda: scipy[0].build_problem())]
    arrays = [
        timed(
            f"{name} SciPy build_problem(arrays)",
            lambda: SciPyCSCCodeGenerator(OPLCompiler()._parse_native(model_text, data_text)[0]).build_problem(
                arrays=True
            ),
        )
    ]
    timed(f"{name} SciPy script", lambda: SciPyCSCCodeGenerator(ast, data).generate_code())
    timed(f"{name} gurobipy script", lambda: gurobi[0].generate_code())
    timed(f"{name} SciPy generator teardown", dropped(scipy))
    timed(f"{name} gurobipy generator teardown", dropped(gurobi))
    timed(f"{name} native tree teardown", dropped([OPLCompiler()._parse_native(model_text, data_text)]))
    timed(f"{name} LP export", lambda: export_linear_problem(arrays[0], folder / "model.lp"))
    timed(f"{name} MPS export", lambda: export_linear_problem(arrays[0], folder / "model.mps"))
    timed(f"{name} tarvo.solve to the solver", lambda: solve_to_solver(model_path, data_path))
    timed(f"{name} tarvo.solve to Gurobi", lambda: solve_to_gurobi(model_path, data_path))
    rows = len(problem[0].b_ub) + len(problem[0].b_eq)
    columns = len(problem[0].var_names)
    timed(f"{name} SciPy problem teardown", dropped(problem))
    timed(f"{name} SciPy problem(arrays) teardown", dropped(arrays))
    print(f"  ({columns} columns, {rows} rows)")
    gc.unfreeze()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="small sizes only")
    parser.add_argument("--sizes", type=int, nargs="+", help="the N of lp(N)")
    parser.add_argument("--model-mb", type=float, help="the size of the models of explicit rows (MB)")
    parser.add_argument("--solves-only", action="store_true", help="only the whole tarvo.solve runs")
    args = parser.parse_args()
    sizes = args.sizes or ([50, 100] if args.quick else [100, 200, 400])
    megabytes = args.model_mb or (1.0 if args.quick else 10.0)
    print(f"{'stage':<48} {'ms':>10} {'ticks':>8} {'longest wait':>12}")
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        if args.solves_only:
            sizes = []
        for n in sizes:
            model_path, data_path = folder / f"lp{n}.mod", folder / f"lp{n}.dat"
            model_path.write_text(LP_OPL)
            data_path.write_text(opl_data(lp_instance(n)))
            stages(f"lp({n})", model_path, data_path, folder)
        if not args.solves_only:
            long_path = folder / "long.mod"
            write_long_model(long_path, megabytes)
            stages(f"long({megabytes:g} MB)", long_path, None, folder)
        solves(folder, megabytes)
    print("ticks: the ticker's wake-ups during the stage (a free ticker gets about one per ms); longest wait in ms")


if __name__ == "__main__":
    main()
