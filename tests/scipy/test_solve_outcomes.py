"""`tarvo.solve` reports what the emitted SciPy script reports for the same
model, whatever the outcome: the same status word, the solver's own message
and the same objective; and Ctrl-C stops a long solve at once."""
import os
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest

import tarvo
from tarvo._solve import solve_via_script

# A MIP whose relaxation is unbounded; HiGHS leaves open whether it is
# unbounded or infeasible until the constraints are solved alone. 6a + 10b
# takes no value in 7..9, and 16 in 15..16.
EITHER = ("dvar int+ x; dvar int+ y; dvar int a in 0..10; dvar int b in 0..10; maximize x + y;"
          "subject to {{ x - y + a <= 4; 6*a + 10*b >= {lo}; 6*a + 10*b <= {hi}; }}")

OUTCOMES = {
    "optimal": ("dvar float x in 0..10; dvar float+ y; maximize x - y; subject to { x + y <= 4; }",
                "OPTIMAL", "Optimization terminated successfully. (HiGHS Status 7: Optimal)"),
    "optimal mip": ("dvar int x in 0..10; minimize x; subject to { 2*x >= 3; }",
                    "OPTIMAL", "Optimization terminated successfully. (HiGHS Status 7: Optimal)"),
    "infeasible": ("dvar float+ x; dvar float+ y; minimize x + y; subject to { x + y >= 5; x + y <= 3; }",
                   "INFEASIBLE", "The problem is infeasible. (HiGHS Status 8: model_status is Infeasible; "
                                 "primal_status is None)"),
    "unbounded": ("dvar float+ x; dvar float+ y; maximize x + y; subject to { x - y <= 1; }",
                  "UNBOUNDED", "The problem is unbounded. (HiGHS Status 10: model_status is Unbounded; "
                               "primal_status is Feasible)"),
    "infeasible or unbounded, infeasible": (
        EITHER.format(lo=7, hi=9), "INFEASIBLE",
        "The problem is infeasible (its constraints alone hold at no point). (HiGHS Status 9: model_status is Primal infeasible or "
        "unbounded; primal_status is None)"),
    "infeasible or unbounded, unbounded": (
        EITHER.format(lo=15, hi=16), "UNBOUNDED",
        "The problem is unbounded (its constraints alone hold at a point). (HiGHS Status 9: model_status is Primal infeasible or "
        "unbounded; primal_status is None)"),
}


# The script's own stats but its clock (tarvo.solve's hold Gurobi's names of
# the same counts as well).
SCRIPT_STATS = ("status", "message", "nit", "crossover_nit")


def without_time(results):
    results = dict(results)
    if "stats" in results:
        results["stats"] = {k: results["stats"][k] for k in SCRIPT_STATS}
    return results


@pytest.mark.parametrize("case", OUTCOMES)
def test_solve_reports_what_the_script_reports(case, tmp_path):
    model, status, message = OUTCOMES[case]
    path = tmp_path / "model.mod"
    path.write_text(model)
    native = tarvo.solve(path)
    assert without_time(native) == without_time(solve_via_script(path))
    assert native["status"] == status
    assert native.get("message", native.get("stats", {}).get("message")) == message
    assert (native["objective_value"] is None) == (status != "OPTIMAL")


# The market split problem (Cornuejols and Dawande): 0-1 equalities with
# random coefficients that branch and bound takes minutes over.
INTERRUPTED = textwrap.dedent("""
    import os, random, signal, sys, threading, time
    import tarvo
    from tarvo._solve import solve_via_script

    random.seed(7)
    m, n = 4, 36
    a = [[random.randint(0, 99) for _ in range(n)] for _ in range(m)]
    d = [sum(row) // 2 for row in a]
    folder = sys.argv[1]
    with open(os.path.join(folder, "split.mod"), "w") as f:
        f.write("int m = ...; int n = ...; int a[1..m][1..n] = ...; int d[1..m] = ...;"
                "dvar boolean x[1..n]; dvar float+ up[1..m]; dvar float+ down[1..m];"
                "minimize sum(i in 1..m) (up[i] + down[i]);"
                "subject to { forall(i in 1..m) sum(j in 1..n) a[i][j] * x[j] + up[i] - down[i] == d[i];"
                "forall(i in 1..m) up[i] + down[i] >= 0.5; }")
    with open(os.path.join(folder, "split.dat"), "w") as f:
        f.write(f"m = {m}; n = {n}; a = {a}; d = {d};")
    sent = []
    # Ctrl-C raises even when started as a background job, which ignores it.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Timer(2.0, interrupt).start()
    start = time.monotonic()
    try:
        model, data = os.path.join(folder, "split.mod"), os.path.join(folder, "split.dat")
        if sys.argv[2] == "script":
            solve_via_script(model, data)
        else:
            tarvo.solve(model, data, solver=sys.argv[2])
        print("finished after", time.monotonic() - start)
    except KeyboardInterrupt:
        print("interrupted after", time.monotonic() - sent[0])
    # the process goes on solving
    with open(os.path.join(folder, "small.mod"), "w") as f:
        f.write("dvar int x in 0..10; maximize x; subject to { 2*x <= 7; }")
    print("then", tarvo.solve(os.path.join(folder, "small.mod"))["objective_value"])
""")


# tarvo.solve with each solver, and the emitted SciPy script (whose linprog
# cannot be stopped: it is left to finish unused).
@pytest.mark.parametrize("call", ["scipy", "script", "gurobi"])
def test_ctrl_c_stops_a_long_solve_promptly(tmp_path, call):
    if call == "gurobi":
        pytest.importorskip("gurobipy")
    env = dict(os.environ, PYTHONPATH=str(Path(tarvo.__file__).resolve().parent.parent))
    done = subprocess.run([sys.executable, "-c", INTERRUPTED, tmp_path, call], capture_output=True, text=True,
                          env=env, timeout=600)
    assert done.returncode == 0, done.stderr
    # (an abandoned script solve may still write its log after these lines)
    first, then = [line for line in done.stdout.splitlines() if line.startswith(("interrupted", "finished", "then"))]
    assert first.startswith("interrupted after"), done.stdout
    # Stopped, not finished: the solve takes minutes, and a loaded machine
    # may take seconds to act on the signal.
    assert float(first.split()[-1]) < 30.0
    assert then == "then 3.0"


def test_a_ctrl_c_as_the_solve_thread_starts_still_cancels_the_solve_and_waits_for_it(monkeypatch):
    # Ctrl-C can land while Thread.start() waits for the solver thread to run;
    # a solve left running then returns into an interpreter that is exiting,
    # which aborts the process.
    from tarvo import _solve

    running, cancelled, ended = threading.Event(), threading.Event(), []

    def solve():
        running.set()
        cancelled.wait(10)
        ended.append(True)

    real_start = threading.Thread.start

    def start_then_ctrl_c(thread):
        real_start(thread)
        running.wait(10)
        raise KeyboardInterrupt

    monkeypatch.setattr(threading.Thread, "start", start_then_ctrl_c)
    with pytest.raises(KeyboardInterrupt):
        _solve._wait_interruptibly(solve, cancel=cancelled.set)
    assert cancelled.is_set() and ended == [True]
