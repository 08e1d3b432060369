"""One results shape on every path, and standard output left to the caller.

Whatever back end and path solved a model, its results map has the same keys
for the same outcome: an optimum gives "solution", "objective_value",
"status" and "stats"; no optimum gives "status", "message" and
"objective_value" None. A solve prints nothing on standard output, which
holds the caller's results and its other threads' prints: those still land
there while a solve runs. (Standard error may hold HiGHS's banner.)"""
import json
import os
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import tarvo
import tarvo._solve as solving
from support.backends import available, solve_paths

PACKAGE_ROOT = str(Path(tarvo.__file__).resolve().parent.parent)

OPTIMUM = {"solution", "objective_value", "status", "stats"}
NO_OPTIMUM = {"status", "message", "objective_value"}

# (case, model, status, keys)
OUTCOMES = [
    ("optimal LP", "dvar float+ x in 0..4; maximize 2 * x;", "OPTIMAL", OPTIMUM),
    ("optimal MIP", "dvar float+ x; dvar int y in 0..5; maximize x + y;\nsubject to { x + y <= 3.5; x <= 1; }",
     "OPTIMAL", OPTIMUM),
    ("infeasible LP", "dvar float+ x; minimize x;\nsubject to { x >= 2; x <= 1; }", "INFEASIBLE", NO_OPTIMUM),
    ("infeasible MIP", "dvar int x in 0..10; minimize x;\nsubject to { 2 * x == 3; }", "INFEASIBLE", NO_OPTIMUM),
    ("unbounded LP", "dvar float+ x; maximize x;\nsubject to { x >= 2; }", "UNBOUNDED", NO_OPTIMUM),
    ("unbounded MIP", "dvar int x; dvar float+ y; maximize x + y;\nsubject to { x >= 2; y <= 1; }", "UNBOUNDED",
     NO_OPTIMUM),
]

PATHS = [(name, path) for name in available() for path in solve_paths(name)]


@pytest.mark.parametrize("solver, path", PATHS)
@pytest.mark.parametrize("case, model, status, keys", OUTCOMES, ids=[o[0] for o in OUTCOMES])
def test_every_path_gives_the_same_keys_and_prints_nothing_on_standard_output(solver, path, case, model, status,
                                                                             keys, tmp_path, capfd):
    model_path = tmp_path / "model.mod"
    model_path.write_text(model)
    results = solve_paths(solver)[path](model_path)
    assert set(results) == keys and results["status"] == status
    if status == "OPTIMAL":
        assert isinstance(results["objective_value"], float)
    else:
        assert results["objective_value"] is None and results["message"]
    printed = capfd.readouterr()
    assert printed.out == ""
    if (solver, path) == ("gurobi", "solve"):
        # (its script's lines, a line for every variable, say what the map holds)
        assert printed.err == ""


def _writing_meanwhile(original):
    """`original`, with another thread writing a line to descriptor 1 (as a
    server's replies do) and finishing first."""
    def wrapper(*args, **kwargs):
        writer = threading.Thread(target=os.write, args=(1, b"from another thread\n"))
        writer.start()
        writer.join()
        return original(*args, **kwargs)

    return wrapper


# (path, the function the path runs HiGHS in)
DURING_SOLVES = [("tarvo.solve", "run_interruptibly"), ("script", "_wait_interruptibly")]


@pytest.mark.parametrize("path, running", DURING_SOLVES)
def test_another_threads_output_stays_on_standard_output_while_highs_solves(path, running, tmp_path, capfd,
                                                                           monkeypatch):
    monkeypatch.setattr(solving, running, _writing_meanwhile(getattr(solving, running)))
    model_path = tmp_path / "model.mod"
    model_path.write_text(OUTCOMES[1][1])
    solve = tarvo.solve if path == "tarvo.solve" else solving.solve_via_script
    assert solve(model_path)["status"] == "OPTIMAL"
    captured = capfd.readouterr()
    # (a line for each HiGHS run the solve makes)
    assert captured.out and set(captured.out.splitlines()) == {"from another thread"}
    assert "from another thread" not in captured.err


# Each solver's banner is printed once in a process, at its first model: a
# fresh interpreter shows whether any reaches standard output.
FRESH = """
import json, sys
import tarvo
from tarvo._solve import solve_via_script
outcomes = [tarvo.solve(sys.argv[1], solver=name)["status"] for name in sys.argv[2:]]
outcomes.append(solve_via_script(sys.argv[1])["status"])
sys.stderr.write(json.dumps(outcomes))
"""


def test_a_fresh_process_solving_by_every_path_prints_nothing_on_standard_output(tmp_path):
    model_path = tmp_path / "model.mod"
    model_path.write_text(OUTCOMES[1][1])
    run = subprocess.run([sys.executable, "-c", FRESH, str(model_path), *available()], capture_output=True,
                         text=True, env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT), timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout == ""
    assert json.loads(run.stderr.splitlines()[-1]) == ["OPTIMAL"] * (len(available()) + 1)


def test_highs_progress_shows_the_log_of_a_long_run_only_throttled():
    from tarvo._solve_policy import PROGRESS_AFTER, PROGRESS_EVERY, HighsProgress

    now, written = [0.0], []
    progress = HighsProgress(clock=lambda: now[0], write=written.append)
    progress("Running HiGHS\n")              # the banner, while the model is made
    progress.arm()
    for t in (1.0, PROGRESS_AFTER - 0.1, PROGRESS_AFTER + 1, PROGRESS_AFTER + 2, PROGRESS_AFTER + 1 + PROGRESS_EVERY):
        now[0] = t
        progress(f"line at {t:g}")
    assert written == ["Running HiGHS\n", f"(HiGHS has run {PROGRESS_AFTER + 1:.0f} s; its log, a line every "
                       f"{PROGRESS_EVERY:g} s:)\n", f"line at {PROGRESS_AFTER + 1:g}\n",
                       f"line at {PROGRESS_AFTER + 1 + PROGRESS_EVERY:g}\n"]
    whole = HighsProgress(whole=True, clock=lambda: now[0], write=written.append)
    whole.arm()
    whole("all of it\n")
    assert written[-1] == "all of it\n"


def test_a_long_solve_shows_its_progress_on_standard_error_only(tmp_path, capfd, monkeypatch):
    from tarvo import _solve_policy_highs

    # (every run counts as long here)
    monkeypatch.setattr(_solve_policy_highs, "PROGRESS_AFTER", 0.0)
    monkeypatch.setattr(_solve_policy_highs, "PROGRESS_EVERY", 0.0)
    model_path = tmp_path / "model.mod"
    model_path.write_text(OUTCOMES[1][1])
    assert tarvo.solve(model_path)["status"] == "OPTIMAL"
    captured = capfd.readouterr()
    assert captured.out == ""
    assert "(HiGHS has run 0 s; its log, a line every 0 s:)" in captured.err


def test_a_long_gurobipy_solve_shows_where_it_stands_on_standard_error_only(tmp_path, capfd, monkeypatch):
    pytest.importorskip("gurobipy")
    if "gurobi" not in available():
        pytest.skip("the gurobipy back end is not installed")
    from tarvo import _solve_policy

    monkeypatch.setattr(_solve_policy, "PROGRESS_AFTER", 0.0)
    monkeypatch.setattr(_solve_policy, "PROGRESS_EVERY", 0.0)
    model_path = tmp_path / "model.mod"
    # (a knapsack that Gurobi's presolve does not settle alone)
    weights = [23, 31, 29, 44, 53, 38, 63, 85, 89, 82, 17, 41, 57, 71, 93, 12, 66, 37, 48, 59]
    model_path.write_text(f"int w[1..20] = {weights}; dvar boolean x[1..20];\n"
                          "maximize sum(i in 1..20) (w[i] + i % 7) * x[i];\n"
                          "subject to { sum(i in 1..20) w[i] * x[i] <= 401; }\n")
    assert tarvo.solve(model_path, solver="gurobi")["status"] == "OPTIMAL"
    captured = capfd.readouterr()
    assert captured.out == ""
    assert "(Gurobi has run 0 s; where it stands, a line every 0 s:)" in captured.err
    assert "Gurobi MIP at " in captured.err or "Gurobi simplex at " in captured.err
