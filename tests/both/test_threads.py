"""tarvo.solve from several threads at once, in a subprocess with a timeout:
every call solves its own model, and standard output is where it was after."""
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import tarvo

CONCURRENT = textwrap.dedent("""
    import os, sys, threading
    import tarvo

    folder, solver = sys.argv[1], sys.argv[2]
    before = os.fstat(1)
    paths = []
    for k in range(8):
        path = os.path.join(folder, f"knap{k}.mod")
        with open(path, "w") as f:
            f.write(f"int w[1..12] = [3, 5, 7, 2, 9, 4, 6, 8, 5, 3, 7, 4];\\n"
                    f"dvar boolean x[1..12];\\nmaximize sum(i in 1..12) (w[i] + {k}) * x[i];\\n"
                    f"subject to {{ sum(i in 1..12) w[i] * x[i] <= {10 + 3 * k}; }}\\n")
        paths.append(path)
    alone = [tarvo.solve(p, solver=solver)["objective_value"] for p in paths]
    together = [None] * 8
    def solve(k):
        together[k] = tarvo.solve(paths[k], solver=solver)
    threads = [threading.Thread(target=solve, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    after = os.fstat(1)
    print("same", [r["status"] for r in together] == ["OPTIMAL"] * 8
          and [r["objective_value"] for r in together] == alone, len(set(alone)))
    print("stdout kept", (before.st_dev, before.st_ino) == (after.st_dev, after.st_ino))
""")


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_concurrent_solves_each_solve_their_own_model(tmp_path, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    env = dict(os.environ, PYTHONPATH=str(Path(tarvo.__file__).resolve().parent.parent))
    done = subprocess.run([sys.executable, "-c", CONCURRENT, str(tmp_path), solver], capture_output=True,
                          text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    lines = [line for line in done.stdout.splitlines() if line.startswith(("same", "stdout kept"))]
    assert lines == ["same True 8", "stdout kept True"], done.stdout


# Solves of one small MIP, 8 threads of 4 each, 20 times in a row, with
# HiGHS's and Gurobi's output on a real file: a log callback on HiGHS's own
# threads that waited for the interpreter lock once hung this (a hang is a
# timeout of minutes, far past what the rounds take).
ROUNDS = textwrap.dedent("""
    import os, sys, threading
    import tarvo

    folder, solver = sys.argv[1], sys.argv[2]
    path = os.path.join(folder, "mip.mod")
    with open(path, "w") as f:
        f.write("dvar int x[1..6] in 0..9; maximize sum(i in 1..6) (i % 3 + 1) * x[i];\\n"
                "subject to { sum(i in 1..6) (i + 1) * x[i] <= 37.5; forall(i in 1..5) x[i] + x[i+1] <= 11; }\\n")
    values = set()
    for _ in range(20):
        found = []
        def work():
            for _ in range(4):
                found.append(tarvo.solve(path, solver=solver)["objective_value"])
        threads = [threading.Thread(target=work) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        values.add((len(found), *sorted(set(found))))
    print("rounds", sorted(values))
""")


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_many_threads_solving_at_once_never_hang(tmp_path, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    env = dict(os.environ, PYTHONPATH=str(Path(tarvo.__file__).resolve().parent.parent))
    with open(tmp_path / "stderr", "w") as err:
        done = subprocess.run([sys.executable, "-c", ROUNDS, str(tmp_path), solver], stdout=subprocess.PIPE,
                              stderr=err, text=True, env=env, timeout=900)
    assert done.returncode == 0, (tmp_path / "stderr").read_text()[-2000:]
    # every round: 32 answers, all the one optimum
    [line] = [line for line in done.stdout.splitlines() if line.startswith("rounds")]
    assert line == "rounds [(32, 34.0)]", done.stdout


# Models of a few thousand written-out rows: each parse takes its expression
# nodes in several blocks, while the other threads' parses take and free
# theirs.
LARGE = textwrap.dedent("""
    import random, sys, threading
    import tarvo

    folder = sys.argv[1]
    paths = []
    for k in range(6):
        rng = random.Random(k)
        rows = "".join(f"  c{r}: " + " + ".join(f"{rng.randint(1, 9)} * x[{rng.randint(1, 60)}]" for _ in range(6))
                       + f" >= {rng.randint(10, 90)};\\n" for r in range(3000))
        path = f"{folder}/rows{k}.mod"
        with open(path, "w") as f:
            f.write(f"dvar float+ x[1..60];\\nminimize sum(i in 1..60) (i % 7 + {k + 1}) * x[i];\\n"
                    f"subject to {{\\n{rows}}}\\n")
        paths.append(path)
    alone = [tarvo.solve(p)["objective_value"] for p in paths]
    together = [None] * 6
    def solve(k):
        together[k] = tarvo.solve(paths[k])["objective_value"]
    threads = [threading.Thread(target=solve, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("same", together == alone, len(set(alone)))
""")


def test_concurrent_large_parses_give_the_models_alone_answers(tmp_path):
    env = dict(os.environ, PYTHONPATH=str(Path(tarvo.__file__).resolve().parent.parent))
    done = subprocess.run([sys.executable, "-c", LARGE, str(tmp_path)], capture_output=True, text=True, env=env,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert "same True 6" in done.stdout.splitlines(), done.stdout


# A caller's thread that has run a highspy model of its own, with HiGHS's
# default threads, first: tarvo.solve and its script (whose runs use one
# HiGHS thread, on threads of their own) still solve, and so does the
# script's policy run on that same thread, which keeps HiGHS's default.
AFTER_OWN_HIGHS = textwrap.dedent("""
    import contextlib, io, sys
    import numpy as np, highspy
    import tarvo
    from tarvo import _solve_policy as policy
    from tarvo._solve import solve_via_script

    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.addVar(0, 10)
    h.changeColsIntegrality(1, np.array([0], dtype=np.int32), np.array([highspy.HighsVarType.kInteger]))
    h.changeColsCost(1, np.array([0], dtype=np.int32), np.array([-1.0]))
    h.run()
    assert h.modelStatusToString(h.getModelStatus()) == "Optimal"
    with contextlib.redirect_stdout(io.StringIO()):
        found = [tarvo.solve(sys.argv[1], solver="scipy")["objective_value"],
                 solve_via_script(sys.argv[1])["objective_value"]]
    p = policy.Problem([-1.0], [0.0], [4.0], [True], ([0], [0], [2.0]), [-np.inf], [5.0], names=["x"])
    found.append(-policy.settle(policy.highs_run(p), p, 1e-6).fun)
    print(found)
""")


def test_a_thread_that_ran_its_own_highspy_model_still_solves(tmp_path):
    model = tmp_path / "m.mod"
    model.write_text("dvar int x in 0..4; maximize x; subject to { 2 * x <= 5; }", encoding="utf-8")
    script = tmp_path / "after_own_highs.py"
    script.write_text(AFTER_OWN_HIGHS, encoding="utf-8")
    env = dict(os.environ, PYTHONPATH=str(Path(tarvo.__file__).resolve().parent.parent))
    run = subprocess.run([sys.executable, str(script), str(model)], capture_output=True, text=True, env=env,
                         timeout=300)
    assert run.returncode == 0, run.stderr
    # (after the banner the caller's own highspy model prints)
    assert run.stdout.strip().splitlines()[-1] == "[2.0, 2.0, 2.0]"


# One caller's tree of a few thousand rows, read by eight generators at once:
# each lets the interpreter lock go while it reads the tree (the others then
# read theirs, and take and free their own nodes), and each writes the
# script one alone writes.
SHARED_TREE = textwrap.dedent("""
    import random, threading
    from tarvo.mip_emit import GurobiCodeGenerator
    from tarvo.sparse_emit import SciPyCSCCodeGenerator
    from tarvo.tarvo_core import OPLCompiler

    rng = random.Random(3)
    rows = "".join(f"  c{r}: " + " + ".join(f"{rng.randint(1, 9)} * x[{rng.randint(1, 60)}]" for _ in range(6))
                   + f" >= {rng.randint(10, 90)};\\n" for r in range(3000))
    text = f"dvar float+ x[1..60];\\nminimize sum(i in 1..60) x[i];\\nsubject to {{\\n{rows}}}\\n"
    tree, _, data = OPLCompiler().compile_model(text)
    for generator in (GurobiCodeGenerator, SciPyCSCCodeGenerator):
        alone = generator(tree, data).generate_code()
        together = [None] * 8
        def write(k):
            together[k] = generator(tree, data).generate_code()
        threads = [threading.Thread(target=write, args=(k,)) for k in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print(generator.__name__, "same", together == [alone] * 8, len(alone) > 100000)
""")


def test_generators_reading_one_tree_at_once_write_the_script_one_alone_writes():
    env = dict(os.environ, PYTHONPATH=str(Path(tarvo.__file__).resolve().parent.parent))
    done = subprocess.run([sys.executable, "-c", SHARED_TREE], capture_output=True, text=True, env=env, timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == ["GurobiCodeGenerator same True True", "SciPyCSCCodeGenerator same True True"]
