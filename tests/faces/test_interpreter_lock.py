"""Other Python threads (an MCP server's event loop, say) keep running while
a model compiles and builds: every stage a user meets lets the interpreter
lock go now and then, on a model of thousands of explicit rows as on a
compact one, up to the solver's run on both back ends (the gurobipy
script's compile() and run included) and through the teardown of what a
stage made.

The stages run in a child process beside a thread that sleeps 1 ms at a
time; each stage is cut into windows of a tenth of a second (an eighth of
the stage when longer) and the thread must wake in every window. A stage
that holds the lock throughout, or for a long stretch of itself, leaves a
window without a wake-up; one that lets it go every 10 ms or so leaves none,
even on a loaded machine."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import tarvo

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(tarvo.__file__)))

CHILD = """\
import json, random, tempfile, threading, time
from pathlib import Path

import tarvo
from tarvo import _solve_policy
from tarvo.linear_problem_highs import export_linear_problem
from tarvo.mip_emit import GurobiCodeGenerator
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler

rng = random.Random(1)
rows = []
for k in range(10000):
    terms = " + ".join(f"{rng.randint(1, 9)} * x[{rng.randint(1, 1000)}]" for _ in range(8))
    rows.append(f"  c{k}: {terms} >= {rng.randint(1, 50)};")
LONG = "dvar float+ x[1..1000];\\nminimize sum(i in 1..1000) x[i];\\nsubject to {\\n" + "\\n".join(rows) + "\\n}\\n"
N = 300
COMPACT = (f"range I = 1..{N}; dvar float x[I][I]; dvar float y[I][I];\\n"
           "minimize sum(i in I, j in I) (2 * x[i][j] + y[i][j]);\\n"
           "subject to { forall(i in I, j in I) x[i][j] - y[i][j] >= i; forall(i in I, j in I) x[i][j] + y[i][j] >= 0; }")

ticks, stop = [], threading.Event()

def tick():
    while not stop.is_set():
        ticks.append(time.perf_counter())
        time.sleep(0.001)

class AtSolver(BaseException):
    pass

def stop_at_solver(*args, **kwargs):
    raise AtSolver

class AtGurobi(BaseException):
    pass

def solve_to_gurobi(path):
    import gurobipy
    kept = gurobipy.Model
    class StopAtOptimize(kept):
        def optimize(self, *args):
            raise AtGurobi
    gurobipy.Model = StopAtOptimize
    try:
        tarvo.solve(path, solver="gurobi")
    except AtGurobi:
        return
    finally:
        gurobipy.Model = kept
    raise AssertionError("tarvo.solve did not reach Gurobi")

def solve_to_solver(path):
    _solve_policy.highs_run = stop_at_solver
    try:
        tarvo.solve(path)
    except AtSolver:
        return
    raise AssertionError("tarvo.solve did not reach the solver")

out = {}

def timed(name, work):
    start = time.perf_counter()
    result = work()
    end = time.perf_counter()
    out[name] = {"start": start, "end": end, "ticks": [t for t in ticks if start <= t <= end]}
    return result

ticker = threading.Thread(target=tick, daemon=True)
ticker.start()
time.sleep(0.05)
with tempfile.TemporaryDirectory() as folder:
    path = Path(folder) / "long.mod"
    path.write_text(LONG)
    ast, data = timed("parse", lambda: OPLCompiler().parse(LONG))
    timed("parse natively", lambda: OPLCompiler()._parse_native(LONG))
    scipy = timed("SciPy generator from the tree", lambda: SciPyCSCCodeGenerator(ast, data))
    gurobi = timed("gurobipy generator from the tree", lambda: GurobiCodeGenerator(ast, data))
    timed("SciPy build", lambda: scipy.build_problem())
    timed("SciPy build (arrays)", lambda: SciPyCSCCodeGenerator(OPLCompiler()._parse_native(LONG)[0])
          .build_problem(arrays=True))
    timed("SciPy script", lambda: SciPyCSCCodeGenerator(ast, data).generate_code())
    timed("gurobipy script", lambda: gurobi.generate_code())
    timed("tarvo.solve up to the solver", lambda: solve_to_solver(path))
    generator = timed("gurobipy generator from the parsed model",
                      lambda: GurobiCodeGenerator(OPLCompiler()._parse_native(LONG)[0]))
    generator.generate_code()
    generator.script_places  # (read before the teardown, as tarvo.solve reads it)
    held = [generator]
    del generator
    timed("gurobipy generator teardown", held.clear)
    timed("tarvo.solve with gurobipy up to Gurobi", lambda: solve_to_gurobi(path))
    compact = SciPyCSCCodeGenerator(OPLCompiler()._parse_native(COMPACT)[0]).build_problem(arrays=True)
    timed("MPS export", lambda: export_linear_problem(compact, Path(folder) / "model.mps"))
    timed("LP export", lambda: export_linear_problem(compact, Path(folder) / "model.lp"))
stop.set()
print(json.dumps(out))
"""

STAGES = ["parse", "parse natively", "SciPy generator from the tree", "gurobipy generator from the tree",
          "SciPy build", "SciPy build (arrays)", "SciPy script", "gurobipy script", "tarvo.solve up to the solver",
          "gurobipy generator from the parsed model", "gurobipy generator teardown",
          "tarvo.solve with gurobipy up to Gurobi", "MPS export", "LP export"]


@pytest.fixture(scope="module")
def stages():
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD)], capture_output=True, text=True, check=False,
                           timeout=600, cwd=ROOT, env={**os.environ, "PYTHONPATH": ROOT})
    assert child.returncode == 0, child.stderr[-3000:]
    return json.loads(child.stdout.strip().splitlines()[-1])


def windows_without_a_tick(stage):
    """The windows of the stage in which the other thread never woke."""
    start, end, ticks = stage["start"], stage["end"], stage["ticks"]
    width = max(0.1, (end - start) / 8)
    count = int((end - start) / width)
    return [k for k in range(count)
            if not any(start + k * width <= t < start + (k + 1) * width for t in ticks)]


@pytest.mark.parametrize("name", STAGES)
def test_other_threads_run_during_every_stage(stages, name):
    stage = stages[name]
    missed = windows_without_a_tick(stage)
    seconds = stage["end"] - stage["start"]
    assert not missed, f"{name}: {seconds:.2f} s, {len(stage['ticks'])} wake-ups, none in windows {missed}"
