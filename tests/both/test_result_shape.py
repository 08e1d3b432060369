"""One results shape on every path, and standard output left to the caller.

Whatever back end and path solved a model, its results map has the same keys
for the same outcome: an optimum gives "solution", "objective_value",
"status" and "stats"; no optimum gives "status", "message" and
"objective_value" None. A solve prints nothing on standard output, which
holds the caller's results and its other threads' prints: those still land
there while a solve runs. (Standard error may hold HiGHS's banner.)"""
import json
import os
import re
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


# The "stats" of an optimum, whatever back end solved it: the SciPy script's
# keys and the gurobipy script's, each back end filling what its solver says.
STATS = ["status", "message", "nit", "crossover_nit", "time", "MIPGap", "Runtime", "NodeCount", "IterCount"]


@pytest.mark.parametrize("solver", available())
@pytest.mark.parametrize("case, model", [o[:2] for o in OUTCOMES[:2]], ids=[o[0] for o in OUTCOMES[:2]])
def test_the_stats_of_an_optimum_have_the_same_keys_on_every_back_end(solver, case, model, tmp_path):
    model_path = tmp_path / "model.mod"
    model_path.write_text(model)
    stats = tarvo.solve(model_path, solver=solver)["stats"]
    assert list(stats) == STATS
    assert stats["status"] == 0 and stats["message"]
    assert stats["time"] == stats["Runtime"] >= 0
    # (a count HiGHS does not keep is None under Gurobi's name)
    assert stats["IterCount"] is None or stats["nit"] == stats["IterCount"] >= 0
    # The command line prints the same map.
    run = subprocess.run([sys.executable, "-m", "tarvo", "solve", str(model_path), "--out", "json", "--solver",
                          "highs" if solver == "scipy" else solver], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT), timeout=120)
    assert run.returncode == 0, run.stderr
    assert sorted(json.loads(run.stdout)["stats"]) == sorted(STATS)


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


# Rows of HiGHS's log and the line of where the run stands that each gives
# (None: a row that does not say it), for a minimisation and for the same
# rows of a maximisation whose objective has the constant 7 (HiGHS is handed
# the minimisation of its negation, and the lines say the model's values).
# (row, line at 12 s, line of the maximisation)
HIGHS_LOG_ROWS = [
    (" J       0       0         0   0.00%   -inf            132                Large        0      0      0         0"
     "     0.0s", "HiGHS MIP at 12 s: nodes 0, best 132, bound -inf",
     "HiGHS MIP at 12 s: nodes 0, best -125, bound inf"),
    ("         0       0         0   0.00%   2               132               98.48%        0      0      2        11"
     "     0.0s", "HiGHS MIP at 12 s: nodes 0, best 132, bound 2", "HiGHS MIP at 12 s: nodes 0, best -125, bound 5"),
    (" T    4613     473      1947   0.09%   2               4.5               55.56%      508      3   9308     38362"
     "     1.4s", "HiGHS MIP at 12 s: nodes 4613, best 4.5, bound 2",
     "HiGHS MIP at 12 s: nodes 4613, best 2.5, bound 5"),
    ("     32111       0         0   0.00%   2               inf                  inf        6      0      0    203989"
     "     6.8s", "HiGHS MIP at 12 s: nodes 32111, best inf, bound 2",
     "HiGHS MIP at 12 s: nodes 32111, best -inf, bound 5"),
    ("          0     0.0000000000e+00 Ph1: 0(0) 0.0s", "HiGHS simplex at 12 s: iterations 0, objective 0",
     "HiGHS simplex at 12 s: iterations 0, objective 7"),
    ("       4694    -7.8267243334e+04 Pr: 1916(1.32057e+07) 5.1s",
     "HiGHS simplex at 12 s: iterations 4694, objective -78267.2",
     "HiGHS simplex at 12 s: iterations 4694, objective 78274.2"),
    ("       6499    -4.9950080896e+04 Pr: 0(0); Du: 2822(140477) 5.2s",
     "HiGHS simplex at 12 s: iterations 6499, objective -49950.1",
     "HiGHS simplex at 12 s: iterations 6499, objective 49957.1"),
    ("       4937    -7.6683042382e+04 6.0s", "HiGHS simplex at 12 s: iterations 4937, objective -76683",
     "HiGHS simplex at 12 s: iterations 4937, objective 76690"),
    # Rows that say nothing of where the run stands.
    ("Src  Proc. InQueue |  Leaves   Expl. | BestBound       BestSol              Gap |   Cuts   InLp Confl. | LpIters"
     "     Time", None, None),
    ("  Iteration        Objective     Infeasibilities num(sum)", None, None),
    ("8 rows, 44 cols, 160 nonzeros 0s", None, None),
    ("Presolve reductions: rows 8(-0); columns 44(-0); nonzeros 160(-0) - Not reduced", None, None),
    ("Model after restart has 8 rows, 44 cols (36 bin., 0 int., 0 impl., 8 cont., 0 dom.fix.), and 160 nonzeros",
     None, None),
    ("", None, None),
]


@pytest.mark.parametrize("row, line, maximised", HIGHS_LOG_ROWS)
def test_a_highs_log_row_gives_the_line_of_where_the_run_stands(row, line, maximised):
    from tarvo._solve_policy import HighsProgress, Problem

    maximisation = Problem([1.0], [0.0], [1.0], [False], None, [], [], maximize=True, offset=7.0)
    for objective, expected in ((None, line), (maximisation.objective_value, maximised)):
        now, written = [0.0], []
        progress = HighsProgress(clock=lambda: now[0], write=written.append, objective=objective)
        progress.arm()
        progress(row + "\n")
        now[0] = 12.0
        progress.tick()
        assert written[1:] == ([] if expected is None else [expected + "\n"])


def test_highs_progress_says_where_a_long_run_stands_every_few_seconds():
    from tarvo._solve_policy import PROGRESS_AFTER, PROGRESS_EVERY, HighsProgress

    row = " T    4613     473      1947   0.09%   2        4.5        55.56%      508      3   9308     38362    1.4s\n"
    now, written = [0.0], []
    progress = HighsProgress(clock=lambda: now[0], write=written.append)
    progress("Running HiGHS\n")              # the banner, while the model is made
    progress.arm()
    # Ticks at these times (the log's tail reads the file every half second
    # or so, and at the end of a run): a line at the first tick past each
    # multiple of PROGRESS_EVERY after PROGRESS_AFTER, and none before a row
    # has said where the run stands.
    for t in (1.0, PROGRESS_AFTER - 0.1, PROGRESS_AFTER + 0.3):
        now[0] = t
        progress.tick()
    assert written == ["Running HiGHS\n"]
    progress(row)
    for t in (PROGRESS_AFTER + 0.5, PROGRESS_AFTER + 1, PROGRESS_AFTER + PROGRESS_EVERY - 0.1,
              PROGRESS_AFTER + PROGRESS_EVERY + 0.2, PROGRESS_AFTER + 3 * PROGRESS_EVERY + 0.4):
        now[0] = t
        progress.tick()
    assert written[1:] == [
        f"(HiGHS has run {PROGRESS_AFTER + 0.5:.0f} s; where it stands, a line every {PROGRESS_EVERY:g} s:)\n",
        f"HiGHS MIP at {PROGRESS_AFTER + 0.5:.0f} s: nodes 4613, best 4.5, bound 2\n",
        f"HiGHS MIP at {PROGRESS_AFTER + PROGRESS_EVERY + 0.2:.0f} s: nodes 4613, best 4.5, bound 2\n",
        f"HiGHS MIP at {PROGRESS_AFTER + 3 * PROGRESS_EVERY + 0.4:.0f} s: nodes 4613, best 4.5, bound 2\n"]
    # Its log whole (a script run with disp=True) passes as it is.
    whole = HighsProgress(whole=True, clock=lambda: now[0], write=written.append)
    whole.arm()
    whole("all of it\n")
    whole.tick()
    assert written[-1] == "all of it\n"


def progress_lines(solver):
    """The pattern of the lines of where a long solve stands, one shape on
    either back end (their seconds depend on the machine's speed)."""
    return (rf"^\({solver} has run \d+ s; where it stands, a line every 0 s:\)\n"
            rf"{solver} (MIP at \d+ s: nodes \S+, best \S+, bound \S+"
            r"|simplex at \d+ s: iterations \S+, objective \S+)$")


# (a knapsack that neither solver's presolve settles alone)
KNAPSACK_WEIGHTS = [23, 31, 29, 44, 53, 38, 63, 85, 89, 82, 17, 41, 57, 71, 93, 12, 66, 37, 48, 59]
KNAPSACK = (f"int w[1..20] = {KNAPSACK_WEIGHTS}; dvar boolean x[1..20];\n"
            "maximize sum(i in 1..20) (w[i] + i % 7) * x[i];\n"
            "subject to { sum(i in 1..20) w[i] * x[i] <= 401; }\n")


def test_a_long_solve_shows_its_progress_on_standard_error_only(tmp_path, capfd, monkeypatch):
    from tarvo import _solve_policy_highs

    # (every run counts as long here)
    monkeypatch.setattr(_solve_policy_highs, "PROGRESS_AFTER", 0.0)
    monkeypatch.setattr(_solve_policy_highs, "PROGRESS_EVERY", 0.0)
    model_path = tmp_path / "model.mod"
    model_path.write_text(KNAPSACK)
    assert tarvo.solve(model_path)["status"] == "OPTIMAL"
    captured = capfd.readouterr()
    assert captured.out == ""
    assert re.search(progress_lines("HiGHS"), captured.err, re.M), captured.err


def test_a_long_gurobipy_solve_shows_where_it_stands_on_standard_error_only(tmp_path, capfd, monkeypatch):
    pytest.importorskip("gurobipy")
    if "gurobi" not in available():
        pytest.skip("the gurobipy back end is not installed")
    from tarvo import _solve_policy

    monkeypatch.setattr(_solve_policy, "PROGRESS_AFTER", 0.0)
    monkeypatch.setattr(_solve_policy, "PROGRESS_EVERY", 0.0)
    model_path = tmp_path / "model.mod"
    model_path.write_text(KNAPSACK)
    assert tarvo.solve(model_path, solver="gurobi")["status"] == "OPTIMAL"
    captured = capfd.readouterr()
    assert captured.out == ""
    assert re.search(progress_lines("Gurobi"), captured.err, re.M), captured.err
