"""How long the native steps hold the interpreter lock, seen from a Python
thread: a ticker sleeps 1 ms in a loop while the main thread compiles the
large LP benchmark model (lp(N) of bench/opl_vs_glpsol.py: 2 N^2 columns,
2 N^2 rows) and builds it through each back end. A step that lets the lock go
leaves the ticker about one tick per millisecond; one that holds it leaves
the ticker waiting for the whole step. Reported per step: its time, the
ticks the ticker got, and its longest wait between two ticks (the time the
MCP servers' event loop, or any other thread, could not run). The SciPy
build is timed in both forms of its problem: lists (the default) and arrays
(what tarvo.solve reads). The list form leaves a young object per column
(its bounds pair) for Python's own collector, which goes over them all at
once at some later allocation (outside the steps timed here).

Run with `PYTHONPATH=. .venv/bin/python bench/interpreter_lock.py`
(`--quick`: small sizes; `--sizes 200 400`).
"""
import argparse
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from opl_vs_glpsol import LP_OPL, lp_instance, opl_data  # noqa: E402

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
    print(f"{label:<34} {seconds * 1000:>10.0f} {ticks:>8} {gap * 1000:>12.0f}")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="small sizes only")
    parser.add_argument("--sizes", type=int, nargs="+", help="the N of lp(N)")
    args = parser.parse_args()
    sizes = args.sizes or ([50, 100] if args.quick else [100, 200, 400])
    print(f"{'step':<34} {'ms':>10} {'ticks':>8} {'longest wait':>12}")
    for n in sizes:
        data_text = opl_data(lp_instance(n))
        ast, data = timed(f"lp({n}) compile", lambda: OPLCompiler().parse(LP_OPL, data_text))
        problem = timed(f"lp({n}) SciPy build_problem", lambda: SciPyCSCCodeGenerator(ast, data).build_problem())
        timed(f"lp({n}) SciPy build_problem(arrays)",
              lambda: SciPyCSCCodeGenerator(ast, data).build_problem(arrays=True))
        timed(f"lp({n}) gurobipy generate_code", lambda: GurobiCodeGenerator(ast, data).generate_code())
        print(f"  ({len(problem.var_names)} columns, {len(problem.b_ub) + len(problem.b_eq)} rows)")
    print("ticks: the ticker's wake-ups during the step (a free ticker gets about one per ms); longest wait in ms")


if __name__ == "__main__":
    main()
