"""The native LP writer of export_linear_problem writes, byte for byte, the
file of the pipeline it replaced (HiGHS's own LP writer, then a rewrite of
its sections), kept here as the reference; and refuses, as a ValueError,
what HiGHS refused."""

import json
import math
import random
import subprocess
import sys

import highspy
import numpy as np
import pytest
import scipy.sparse as sp

from support.examples import NAMES, problem_of
from tarvo.linear_problem import LinearProblem
from tarvo.linear_problem_highs import export_linear_problem, problem_arrays

_SECTIONS = {"bin": "binary", "gen": "general"}
_HEADERS = frozenset(["max", "min", "st", "bounds", "end", "bin", "gen", "semi", "sos"])


def highs_reference(problem, folder):
    """The LP file as HiGHS wrote it, then rewritten: zero objective terms for
    the unseen columns, integer sections spelt out, empty sections left out."""
    model = problem_arrays(problem)
    names = model.as_written("lp")
    h = model.to_highs(names, "model")
    raw = folder / "highs.lp"
    assert h.writeModel(str(raw)) == highspy.HighsStatus.kOk
    fillers = model.objective_fillers
    out, pending = [], None
    for line in raw.read_text(encoding="utf-8").splitlines(keepends=True):
        word = line.strip().lower()
        if line[:1].isspace() or word not in _HEADERS:
            if pending is not None:
                out.append(pending)
                pending = None
            out.append(line)
            continue
        if word == "st":
            for k in range(0, len(fillers), 10):
                out.append(" " + " ".join(f"+0 {name}" for name in fillers[k:k + 10]) + "\n")
        if word in ("max", "min", "st", "end"):
            out.append(line)
            pending = None
        else:
            pending = _SECTIONS.get(word, word) + "\n"
    return "".join(out).encode("utf-8")


def assert_same_file(problem, tmp_path):
    written = (tmp_path / "native.lp")
    export_linear_problem(problem, written)
    assert written.read_bytes() == highs_reference(problem, tmp_path)


def lp(**fields):
    record = dict(sense="minimize", var_names=["x", "y"], bounds=[[0, None], [0, None]], integrality=[0, 0],
                  c=[1, 2], A_eq=[], b_eq=[], A_ub=[[1, 1]], b_ub=[4], objective_offset=0.0)
    record.update(fields)
    return LinearProblem(**record)


def columns(bounds, integrality=None, **fields):
    n = len(bounds)
    return lp(var_names=[f"v{j}" for j in range(n)], bounds=bounds, integrality=integrality or [0] * n,
              c=fields.pop("c", [1] * n), A_ub=fields.pop("A_ub", [[1] * n]), **fields)


NUMBERS = [3, -7, 0.5, 0.1, 1 / 3, -2 / 3, 1e-7, -1e-7, 1.1e-9, 123456.789, 1e15, 1e16, 1e17, 1e19, 9.99e19,
           1e20, -1e25, 1e-300, 5e-324, 2 ** 53 + 2, -0.0, 12345678901234567890.0]
BOUNDS = [[2, None], [0, 0], [0, 1], [-1, 0], [None, 0], [5, 5], [None, -1], [None, None], [-2, 3], [3, 1e21],
          [-1e20, 4], [0, 1e20], [1, 0], [2, 1e-300], [-0.0, None], [-0.0, 0.0], [0.0, -0.0], [0.1, 0.7],
          [-1e19, 1e19]]

CASES = {
    "one row": lp(),
    "maximize": lp(sense="maximize", c=[-1.5, 2]),
    "numbers in the objective": columns([[0, None]] * len(NUMBERS), c=NUMBERS),
    "numbers in a row": columns([[0, None]] * len(NUMBERS), A_ub=[[v if abs(v) < 1e15 else 9.99e14 for v in NUMBERS]]),
    "numbers as right-hand sides": lp(A_eq=[[1, 0]] * 3, b_eq=[0.1, -0.0, 1e19], A_ub=[[1, 1]] * (len(NUMBERS) - 1),
                                      b_ub=[v for v in NUMBERS if v > -1e20]),
    "numbers as bounds": columns([[v, None] for v in NUMBERS if v < 1e20] + [[None, v] for v in NUMBERS if v > -1e20]),
    "kinds of bounds": columns(BOUNDS),
    "binary and general columns": columns(BOUNDS, [1] * len(BOUNDS)),
    "integer columns among continuous ones": columns(BOUNDS, [j % 3 == 0 for j in range(len(BOUNDS))]),
    "columns in no row and without cost": columns([[0, None]] * 25, c=[0] * 24 + [1], A_ub=[[1] + [0] * 24]),
    "no cost at all": lp(c=[0, 0]),
    "no rows": lp(A_ub=[], b_ub=[]),
    "no rows, no cost, a constant": lp(c=[0, 0], A_ub=[], b_ub=[], objective_offset=-2.5),
    "a constant": lp(sense="maximize", objective_offset=3.25),
    "empty rows": lp(A_eq=[[0, 0], [1, 0]], b_eq=[0, 2], A_ub=[[0, 0], [1, 1], [1e-13, 0]], b_ub=[5, 4, -1]),
    "rows without bounds": lp(A_ub=[[1, 1], [0, 1], [0, 0]], b_ub=[1e20, 3, 1e21]),
    "entries of 1e-12 or less left out": lp(A_ub=[[1e-9, 1], [2e-9, -1e-10], [1e-12, 1], [-1.5e-12, 1]],
                                            b_ub=[1, 2, 3, 4]),
    "unsorted sparse row": lp(A_ub=sp.csr_matrix((np.array([1.0, 2.0]), np.array([1, 0]), np.array([0, 2])),
                                                 shape=(1, 2)), b_ub=[1]),
    "a long row and a long objective": columns([[0, None]] * 1500, c=list(range(1500))),
    "escaped names": lp(var_names=["x[1]", "e1", "#y z", "max"], bounds=[[0, None]] * 4, integrality=[0, 1, 0, 0],
                        c=[1, 2, 3, 4], A_ub=[[1, 1, 1, 1]], b_ub=[4]),
}


@pytest.mark.parametrize("case", CASES)
def test_same_bytes_as_the_highs_pipeline(case, tmp_path):
    assert_same_file(CASES[case], tmp_path)


def random_problem(seed):
    """Values of every size and sign, bounds of every kind, some integer
    columns, empty and unbounded rows."""
    rng = random.Random(seed)
    n = rng.randint(1, 30)

    def number():
        kind = rng.random()
        if kind < 0.3:
            return float(rng.randint(-20, 20))
        if kind < 0.6:
            return rng.uniform(-10, 10)
        return rng.choice([-1, 1]) * 10.0 ** rng.uniform(-12, 21)

    def bound():
        return rng.choice([None, 0, 0, 1, number(), number()])

    bounds = []
    for _ in range(n):
        lo, hi = bound(), bound()
        lo = None if lo is not None and lo >= 1e20 else lo
        hi = None if hi is not None and hi <= -1e20 else hi
        bounds.append([lo, lo if rng.random() < 0.1 else hi])

    def rows(k):
        return [[number() if rng.random() < 0.4 else 0.0 for _ in range(n)] for _ in range(k)]

    def entry(v):
        return v if abs(v) < 1e15 else math.copysign(rng.uniform(1, 9), v)

    a_eq, a_ub = rows(rng.randint(0, 3)), rows(rng.randint(0, 6))
    return LinearProblem(
        sense=rng.choice(["minimize", "maximize"]), var_names=[f"c{j}" for j in range(n)], bounds=bounds,
        integrality=[int(rng.random() < 0.3) for _ in range(n)],
        c=[number() if rng.random() < 0.6 else 0.0 for _ in range(n)],
        A_eq=[[entry(v) for v in r] for r in a_eq], b_eq=[entry(number()) for _ in a_eq],
        A_ub=[[entry(v) for v in r] for r in a_ub], b_ub=[number() for _ in a_ub],
        objective_offset=number() if rng.random() < 0.3 else 0.0)


@pytest.mark.parametrize("seed", range(40))
def test_same_bytes_on_random_problems(seed, tmp_path):
    assert_same_file(random_problem(seed), tmp_path)


@pytest.mark.parametrize("name", NAMES)
def test_same_bytes_on_the_examples(name, tmp_path):
    assert_same_file(problem_of(name), tmp_path)


@pytest.mark.parametrize("fields, message", [
    (dict(A_ub=[[1e15, 1]]), "1e15 or more"),
    (dict(A_ub=[[1, -3e16]]), "1e15 or more"),
    (dict(A_eq=[[1, 1]], b_eq=[1e20]), "row r_eq_0 has bounds that leave it no value"),
    (dict(A_eq=[[1, 1]], b_eq=[-1e20]), "row r_eq_0 has bounds that leave it no value"),
    (dict(A_eq=[[1, 1]], b_eq=[2], b_ub=[-1e21]), "row r_ub_0 has bounds that leave it no value"),
    (dict(bounds=[[0, None], [1e20, None]]), "column y has bounds that leave it no value"),
    (dict(bounds=[[0, -1e20], [0, None]]), "column x has bounds that leave it no value"),
])
def test_what_no_lp_file_holds_is_a_value_error(fields, message, tmp_path):
    target = tmp_path / "m.lp"
    target.write_text("old")
    with pytest.raises(ValueError, match=message):
        export_linear_problem(lp(**fields), target)
    assert target.read_text() == "old"
    assert [p.name for p in tmp_path.iterdir()] == ["m.lp"]


@pytest.mark.parametrize("extra", range(12))
def test_same_bytes_where_lines_reach_their_limit(extra, tmp_path):
    # Long names bring the objective and the rows to about 560 characters,
    # where a line is broken; the last name moves the end across it.
    names = [f"a{j}_" + "b" * 84 for j in range(6)] + ["z" + "q" * extra]
    n = len(names)
    assert_same_file(lp(var_names=names, bounds=[[0, None]] * n, integrality=[0] * n, c=[1] * n,
                        A_ub=[[1] * n, [2.5] * n], b_ub=[1, 12345.5]), tmp_path)


INTERRUPTED_WRITE = """\
import json, os, signal, sys, threading, time
import numpy as np
from tarvo.model_files import write_lp

n, rows = 100000, 1500000
cols = np.arange(3 * rows, dtype=np.int64) % n
arrays = dict(maximize=False, col_names=[f"x{j}" for j in range(n)], cost=np.ones(n), col_lower=np.zeros(n),
              col_upper=np.full(n, 10.0), integrality=np.zeros(n, dtype=np.int32),
              start=np.arange(0, 3 * rows + 1, 3, dtype=np.int64), index=cols, value=np.full(3 * rows, 1.5),
              row_lower=np.full(rows, -np.inf), row_upper=np.full(rows, 7.0), row_names=[("r_ub_", rows)])
target, whole = sys.argv[1], sys.argv[2]


def ctrl_c_once_writing():
    # (this thread runs only while the writer lets other threads run: it
    # presses Ctrl-C once the file has its first bytes)
    while not os.path.exists(target) or os.path.getsize(target) == 0:
        time.sleep(0.001)
    os.kill(os.getpid(), signal.SIGINT)


signal.signal(signal.SIGINT, signal.default_int_handler)
threading.Thread(target=ctrl_c_once_writing, daemon=True).start()
try:
    write_lp(target, **arrays)
    stopped = False
except KeyboardInterrupt:
    stopped = True
written = os.path.getsize(target)
write_lp(whole, **arrays)
print(json.dumps({"stopped": stopped, "written": written, "whole": os.path.getsize(whole)}))
"""


def test_writing_lets_other_threads_run_and_stops_at_ctrl_c(tmp_path):
    # Another thread runs while the file is written (it sees the first bytes
    # and presses Ctrl-C), and the writing stops there, short of the whole
    # file: a writer that held the interpreter, or heard Ctrl-C only once it
    # was done, would have written it all.
    child = subprocess.run([sys.executable, "-c", INTERRUPTED_WRITE, str(tmp_path / "big.lp"),
                            str(tmp_path / "whole.lp")], capture_output=True, text=True, timeout=300, check=False)
    assert child.returncode == 0, child.stderr[-2000:]
    out = json.loads(child.stdout.strip().splitlines()[-1])
    assert out["stopped"], "no KeyboardInterrupt"
    assert out["written"] < out["whole"], out
