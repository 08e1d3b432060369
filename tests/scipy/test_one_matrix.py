"""`tarvo.solve` hands HiGHS the matrix the emitted SciPy script builds, entry
for entry (every model HiGHS is handed in a solve, the scaled second opinion
among them), and an LP or MPS file of the problem holds the same entries:
the random differential's models of several shapes, and a row that holds an
entry of 1e-9 beside entries of 1."""
import contextlib
import io
import math

import highspy
import numpy as np
import pytest

import tarvo
from support.random_models import random_model
from tarvo._solve import solve_via_script
from tarvo.linear_problem_highs import export_linear_problem, unescape_column_name
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler

# y = 2 at z = 7e-9: the row of the comparison divided by 1e9 holds y with -1e-9
TINY_ENTRY = ("dvar float y in 0..10; dvar float z in 0..1e6; maximize y;\n"
              "subject to { (1000000000*z - 5 != y) + y <= 2; }\n")

MODES = {"small": 6, "wide": 6, "huge": 6, "coef": 6, "frac": 4, "intcoef": 6, "mixed": 6, "datacoef": 6}
SEEDS = [(mode, seed) for mode, count in MODES.items() for seed in range(count)]


def texts(mode, seed):
    model = random_model(seed, **({} if mode == "small" else {mode: True}))
    return model.text(), model.data()


class Handed:
    """Every model handed to HiGHS while it is in use, as the arrays passModel took."""

    def __init__(self, monkeypatch):
        self.models = []
        pass_model = highspy.Highs.passModel

        def spy(h, *args):
            if len(args) >= 15:
                self.models.append(tuple(np.array(a, copy=True) if not np.isscalar(a) else a for a in args[:15]))
            return pass_model(h, *args)

        monkeypatch.setattr(highspy.Highs, "passModel", spy)

    def by(self, solve, model_path, data_path):
        self.models = []
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
            results = solve(model_path, data_path)
        return results, self.models


def write(tmp_path, model_text, data_text):
    model_path = tmp_path / "m.mod"
    model_path.write_text(model_text)
    data_path = None
    if data_text:
        data_path = tmp_path / "m.dat"
        data_path.write_text(data_text)
    return model_path, data_path


def assert_same_models(ours, theirs):
    assert len(ours) == len(theirs) > 0
    for a, b in zip(ours, theirs):
        for k, (x, y) in enumerate(zip(a, b)):
            if isinstance(x, np.ndarray):
                assert x.shape == y.shape and np.array_equal(x, y), k
            else:
                assert x == y, k


@pytest.mark.parametrize("mode, seed", [("tiny entry", 0)] + SEEDS)
def test_the_solve_hands_highs_the_scripts_matrix(monkeypatch, tmp_path, mode, seed):
    model_text, data_text = (TINY_ENTRY, None) if mode == "tiny entry" else texts(mode, seed)
    paths = write(tmp_path, model_text, data_text)
    handed = Handed(monkeypatch)
    solved, ours = handed.by(lambda m, d: tarvo.solve(m, d, solver="scipy"), *paths)
    scripted, theirs = handed.by(solve_via_script, *paths)
    if solved["status"] == "ERROR" or not ours:
        # (a model the back end refuses or settles without HiGHS, alike on both paths)
        assert scripted["status"] == solved["status"] and not theirs
        return
    assert_same_models(ours, theirs)
    assert solved["status"] == scripted["status"]
    if mode == "tiny entry":
        values = ours[0][13]
        assert np.abs(values).min() == 1e-9 and solved["objective_value"] == pytest.approx(2)


def entries_by_name(rows, cols, values, row_names, col_names):
    return {(row_names[i], col_names[j]): v for i, j, v in zip(rows, cols, values)}


@pytest.mark.parametrize("suffix", [".lp", ".mps"])
@pytest.mark.parametrize("mode, seed", [("tiny entry", 0), ("mixed", 0), ("mixed", 3), ("intcoef", 1), ("coef", 2)])
def test_a_file_of_the_problem_holds_the_handed_entries(monkeypatch, tmp_path, suffix, mode, seed):
    model_text, data_text = (TINY_ENTRY, None) if mode == "tiny entry" else texts(mode, seed)
    handed = Handed(monkeypatch)
    solved, ours = handed.by(lambda m, d: tarvo.solve(m, d, solver="scipy"), *write(tmp_path, model_text, data_text))
    n, m, _, _, _, _, _, _, _, _, _, start, index, value, _ = ours[0]
    cols = np.repeat(np.arange(n), np.diff(np.append(start, index.size)))
    ast, data = OPLCompiler().parse(model_text, data_text)
    problem = SciPyCSCCodeGenerator(ast, data).build_problem()
    num_eq = len(problem.b_eq)
    row_names = [f"r_eq_{i}" for i in range(num_eq)] + [f"r_ub_{i}" for i in range(m - num_eq)]
    expected = entries_by_name(index, cols, value, row_names, list(problem.var_names))
    path = tmp_path / f"problem{suffix}"
    export_linear_problem(problem, path)
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.setOptionValue("small_matrix_value", 1e-12)  # (HiGHS's default would leave out 1e-9 as it reads)
    h.readModel(str(path))
    lp = h.getLp()
    a = lp.a_matrix_
    starts = np.asarray(a.start_)
    outer = np.repeat(np.arange(starts.size - 1), np.diff(starts))
    file_rows, file_cols = (outer, np.asarray(a.index_)) if a.format_ == highspy.MatrixFormat.kRowwise else (
        np.asarray(a.index_), outer)
    names = [unescape_column_name(c) for c in lp.col_names_]
    written = entries_by_name(file_rows, file_cols, np.asarray(a.value_), lp.row_names_, names)
    # (a constant of the objective or an empty row is written with a column of its own)
    written = {k: v for k, v in written.items() if k[1] != "obj_constant"}
    assert written == expected
    assert all(math.isfinite(v) for v in written.values())
    if mode == "tiny entry":
        assert min(abs(v) for v in written.values()) == 1e-9
