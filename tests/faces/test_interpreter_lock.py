"""Other Python threads (an MCP server's event loop, say) keep running while
a model compiles and builds: every stage a user meets lets the interpreter
lock go, on a model of thousands of explicit rows as on a compact one, up to
the solver's run on both back ends (the gurobipy script's compile() and run
included) and through the teardown of what a stage made. A caller's tree
whose parts are shared (a few dictionaries standing for a sum of a million
terms) is read term by term, and lets the lock go as often.

The stages run in a child process beside a thread that counts its wake-ups
(it sleeps 1 ms at a time); the count must advance while each stage runs.
A stage that holds the lock throughout leaves the thread waiting for all of
it: it can wake only in the few Python steps around the native call, at
most once at each end, so a stage must see at least three wake-ups. Short
stages run a few times over, and one of their runs must see three, so that
a loaded machine gives the thread chances enough. How long a stage holds
the lock at a stretch is measured by bench/interpreter_lock.py, not here."""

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

# A constraint whose sides share their parts: a few dictionaries that stand
# for a sum of a million terms, which the generators read term by term.
SHARED = OPLCompiler().compile_model("dvar float+ x;\\nminimize x;\\nsubject to { c: x >= 1; }\\n")
side = {"type": "name", "value": "x"}
for _ in range(20):
    side = {"type": "binop", "op": "+", "left": side, "right": side}
SHARED = (dict(SHARED[0], constraints=[dict(SHARED[0]["constraints"][0], left=side)]), SHARED[2])

woken, stop = [0], threading.Event()

def tick():
    while not stop.is_set():
        woken[0] += 1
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

def timed(name, work, times=1):
    out[name] = []
    for _ in range(times):
        before = woken[0]
        result = work()
        out[name].append(woken[0] - before)
    return result

ticker = threading.Thread(target=tick, daemon=True)
ticker.start()
time.sleep(0.05)
with tempfile.TemporaryDirectory() as folder:
    path = Path(folder) / "long.mod"
    path.write_text(LONG)
    ast, data = timed("parse", lambda: OPLCompiler().parse(LONG))
    timed("parse natively", lambda: OPLCompiler()._parse_native(LONG), times=8)
    scipy = timed("SciPy generator from the tree", lambda: SciPyCSCCodeGenerator(ast, data))
    gurobi = timed("gurobipy generator from the tree", lambda: GurobiCodeGenerator(ast, data))
    timed("SciPy generator from a tree of shared parts", lambda: SciPyCSCCodeGenerator(*SHARED), times=3)
    timed("gurobipy generator from a tree of shared parts", lambda: GurobiCodeGenerator(*SHARED), times=3)
    timed("SciPy build", lambda: scipy.build_problem(), times=2)
    timed("SciPy build (arrays)", lambda: SciPyCSCCodeGenerator(OPLCompiler()._parse_native(LONG)[0])
          .build_problem(arrays=True), times=4)
    timed("SciPy script", lambda: SciPyCSCCodeGenerator(ast, data).generate_code())
    timed("gurobipy script", lambda: gurobi.generate_code())
    timed("tarvo.solve up to the solver", lambda: solve_to_solver(path), times=4)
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
          "SciPy generator from a tree of shared parts", "gurobipy generator from a tree of shared parts",
          "SciPy build", "SciPy build (arrays)", "SciPy script", "gurobipy script", "tarvo.solve up to the solver",
          "gurobipy generator from the parsed model", "gurobipy generator teardown",
          "tarvo.solve with gurobipy up to Gurobi", "MPS export", "LP export"]


@pytest.fixture(scope="module")
def stages():
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD)], capture_output=True, text=True, check=False,
                           timeout=600, cwd=ROOT, env={**os.environ, "PYTHONPATH": ROOT})
    assert child.returncode == 0, child.stderr[-3000:]
    return json.loads(child.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("name", STAGES)
def test_other_threads_run_during_every_stage(stages, name):
    woken = stages[name]
    assert max(woken) >= 3, f"{name}: the other thread woke {woken} times while it ran"
