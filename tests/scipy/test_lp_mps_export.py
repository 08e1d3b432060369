"""LinearProblem to HiGHS (build_highs_model) and to LP/MPS files
(export_linear_problem), with the files solved by HiGHS, GLPK's glpsol and
COIN-OR's cbc, which must all find the problem's optimum, sense included, and
its columns under their own names (escaped where the format needs it)."""

import math
import os
import re
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import highspy
import pytest

import tarvo
from support.file_solvers import READERS, run, solve_with_highs
from support.scipy_models import generator
from tarvo.linear_problem import LinearProblem
from tarvo.linear_problem_highs import (
    build_highs_model,
    escape_column_name,
    export_linear_problem,
    legal_column_names,
    solver_model,
    unescape_column_name,
)
from tarvo.sparse_emit import _ConstraintBuildState


def lp(**fields):
    record = dict(sense="minimize", var_names=[], bounds=[], integrality=[], c=[],
                  A_eq=[], b_eq=[], A_ub=[], b_ub=[], objective_offset=0.0)
    record.update(fields)
    n = len(record["var_names"])
    if not record["integrality"]:
        record["integrality"] = [0] * n
    return LinearProblem(**record)


def sparse_rows(var_names, rows):
    """`rows` as the generator's SparseRows: [(coefs by name, rhs, "eq"|"ub")]."""
    gen = generator(columns=list(var_names))
    state = _ConstraintBuildState()
    for coefs, rhs, sense in rows:
        gen._append_sparse_coef_row(state, coefs, rhs, sense=sense)
    gen._finalize_constraint_state(state)
    return gen


# ---------------------------------------------------------------------------
# The problems, with their optima worked out by hand

def lp_min_awkward_names():
    """min x + 2y - w + 3f - e1 + y2 + 10 over a free x, y >= -4, w = 2,
    f >= 0, e1 <= 3, 0 <= y2 <= 1;  x + y = 1,  -x + e1 <= 2,  e1 - f <= 1.
    x = 1 - y makes x + 2y = 1 + y, least at y = -4; 3f - e1 with f >= e1 - 1
    is least at e1 = 1, f = 0.  Optimum 5 - 8 - 2 + 0 - 1 + 0 + 10 = 4."""
    names = ["x[('A', 'B')]", "y z", "w", "free", "e1", "y_z"]
    return lp(var_names=names,
              bounds=[[None, None], [-4, None], [2, 2], [0, None], [None, 3], [0, 1]],
              c=[1, 2, -1, 3, -1, 1],
              A_eq=[[1, 1, 0, 0, 0, 0]], b_eq=[1],
              A_ub=[[-1, 0, 0, 0, 1, 0], [0, 0, 0, -1, 1, 0]], b_ub=[2, 1],
              objective_offset=10), 4.0, {
                  "x[('A', 'B')]": 5, "y z": -4, "w": 2, "free": 0, "e1": 1, "y_z": 0}


def lp_max_with_empty_row():
    """max 3a + 2b - 5 (c holds the negated costs, as the generator writes them);  a - b = 1,  a + b <= 4,  0 <= 7 (a row without
    terms),  a + 3b <= 6;  b >= -2.  a = b + 1 gives 5b - 2 with b <= 1.25.
    Optimum 4.25.  One column is called like the constant column."""
    names = ["a 'quoted'", 'obj_constant', "unused"]
    return lp(sense="maximize", var_names=names,
              bounds=[[0, None], [-2, None], [0, None]], c=[-3, -2, 0],
              A_eq=[[1, -1, 0]], b_eq=[1],
              A_ub=[[1, 1, 0], [0, 0, 0], [1, 3, 0]], b_ub=[4, 7, 6],
              objective_offset=-5), 4.25, {"a 'quoted'": 2.25, "obj_constant": 1.25, "unused": 0}


def max_result_names():
    """max 5s + 4x + 3f + 2c + e + 4 over [0, 1] with s + x + f + c + e <= 2.5,
    under names as results carry them (signs, brackets, spaces, an LP
    keyword, a leading "$", a letter beyond ASCII, the escape sign "#"): s = x
    = 1, f = 0.5.  Optimum 5 + 4 + 1.5 + 4 = 14.5."""
    names = ["ship_san-diego_new-york", "x[('A', 'B')]", "free", "$cost", "caf\u00e9 #2"]
    return lp(sense="maximize", var_names=names, bounds=[[0, 1]] * 5, c=[-5, -4, -3, -2, -1],
              A_ub=[[1] * 5], b_ub=[2.5], objective_offset=4), 14.5, dict(zip(names, [1, 1, 0.5, 0, 0]))


def knapsack():
    """The 0/1 knapsack with profits 10, 13, 18, 31, 7, 15, weights 11, 15,
    20, 35, 10, 33 and capacity 47: 41 (items 1 and 4), plus a constant 2.5."""
    names = [f"take[{i}]" for i in range(1, 7)]
    return lp(sense="maximize", var_names=names, bounds=[[0, 1]] * 6, integrality=[1] * 6,
              c=[-10, -13, -18, -31, -7, -15], A_ub=[[11, 15, 20, 35, 10, 33]], b_ub=[47],
              objective_offset=2.5), 43.5, {
                  "take[1]": 1, "take[2]": 0, "take[3]": 0, "take[4]": 1, "take[5]": 0, "take[6]": 0}


def mip_general_integers():
    """min n1 + n2 + 3n3 + 5b - 1.5 with integer n1 in [-10, 10], free integer
    n2, integer n3 >= 0, binary b;  n1 - n2 = 3,  n1 + n3 >= 2.5,
    n1 <= 1 + 10b.  The objective is 2n1 + 3n3 - 3 + 5b: with b = 0, n1 = 1,
    n3 = 2 gives 5; with b = 1 the best is 8.  Optimum 5 - 1.5 = 3.5 (the LP
    relaxation is lower, so the integrality must be read)."""
    names = ["int", "st", "1st", "end"]
    return lp(var_names=names,
              bounds=[[-10, 10], [None, None], [0, None], [0, 1]], integrality=[1, 1, 1, 1],
              c=[1, 1, 3, 5],
              A_eq=[[1, -1, 0, 0]], b_eq=[3],
              A_ub=[[-1, 0, -1, 0], [1, 0, 0, -10]], b_ub=[-2.5, 1],
              objective_offset=-1.5), 3.5, {"int": 1, "st": -2, "1st": 2, "end": 0}


def no_rows():
    """min 2a - b with a in [1, 3], b <= 4 and no constraint: -2."""
    return lp(var_names=["a", "b"], bounds=[[1, 3], [None, 4]], c=[2, -1]), -2.0, {"a": 1, "b": 4}


def zero_objective():
    """A feasibility problem: every cost is zero, no constant, and one column
    is in no row (with bounds of its own): the optimum is 0."""
    return lp(sense="maximize", var_names=["p", "q", "idle"], bounds=[[0, None], [0, None], [-1, 4]],
              c=[0, 0, 0], A_eq=[[1, 1, 0]], b_eq=[2]), 0.0, None


def sparse_transport():
    """Two plants (capacity 30 and 25) and two markets (demand 20 and 30);
    costs 4, 6 / 5, 3.  The cheapest plan ships 20 from P1 to M1 and 25 from
    P2 to M2, then 5 from P1 to M2: 80 + 30 + 75 = 185.  Built row by row
    through the generator, so A_eq and A_ub are SparseRows."""
    names = ["ship[('P1', 'M1')]", "ship[('P1', 'M2')]", "ship[('P2', 'M1')]", "ship[('P2', 'M2')]"]
    gen = sparse_rows(names, [
        ({names[0]: 1, names[1]: 1}, 30, "ub"),
        ({names[2]: 1, names[3]: 1}, 25, "ub"),
        ({names[0]: 1, names[2]: 1}, 20, "eq"),
        ({names[1]: 1, names[3]: 1}, 30, "eq"),
    ])
    return lp(var_names=names, bounds=[[0, None]] * 4, c=[4, 6, 5, 3],
              A_eq=gen.A_eq, b_eq=gen.b_eq, A_ub=gen.A_ub, b_ub=gen.b_ub), 185.0, {
                  names[0]: 20, names[1]: 5, names[2]: 0, names[3]: 25}


def repeated_entries():
    """A SciPy matrix holding two entries of one row in the same column means
    their sum: max 2a + b with 1a + b + 2a <= 6 (that is 3a + b <= 6) and
    2b + a - b <= 4 (a + b <= 4), a, b >= 0: a = 1, b = 3, optimum 5; reading
    only the first or the last entry of a column gives another optimum."""
    import scipy.sparse as sp

    rows = sp.csr_matrix(([1.0, 1.0, 2.0, 2.0, 1.0, -1.0], [0, 1, 0, 1, 0, 1], [0, 3, 6]), shape=(2, 2))
    return lp(sense="maximize", var_names=["a", "b"], bounds=[[0, None], [0, None]], c=[-2, -1],
              A_ub=rows, b_ub=[6, 4]), 5.0, {"a": 1, "b": 3}


CASES = {f.__name__: f for f in [lp_min_awkward_names, lp_max_with_empty_row, max_result_names, knapsack,
                                  mip_general_integers, no_rows, zero_objective, sparse_transport,
                                  repeated_entries]}


def infeasible_empty_le():
    """A row without terms that cannot hold (0 <= -1)."""
    return lp(var_names=["a"], bounds=[[0, 5]], c=[1], A_ub=[[0], [1]], b_ub=[-1, 3])


def infeasible_empty_eq():
    """An equality without terms that cannot hold (0 = 2), in a MIP."""
    return lp(sense="maximize", var_names=["a"], bounds=[[0, 5]], integrality=[1], c=[-1],
              A_eq=[[0.0]], b_eq=[2], A_ub=[[1]], b_ub=[3], objective_offset=1)


INFEASIBLE = {f.__name__: f for f in [infeasible_empty_le, infeasible_empty_eq]}


def file_values_to_columns(problem, values):
    """The problem's column values from a reader's values by file name, the
    names unescaped (a reader may leave columns at zero out)."""
    by_name = {unescape_column_name(name): value for name, value in values.items()}
    return {name: by_name.get(name, 0.0) for name in problem.var_names}


def file_optimum(problem, suffix, optimum):
    """What a reader reports: an MPS file of a maximisation holds the
    minimisation of the negated objective; an LP file keeps the sense."""
    return -optimum if problem.sense == "maximize" and suffix == ".mps" else optimum


# ---------------------------------------------------------------------------
# Solving in process

@pytest.mark.parametrize("case", CASES)
def test_built_model_solves_to_the_optimum(case):
    problem, optimum, solution = CASES[case]()
    h = build_highs_model(problem)
    h.run()
    assert h.getModelStatus() == highspy.HighsModelStatus.kOptimal
    assert h.getInfo().objective_function_value == pytest.approx(optimum, abs=1e-7)
    if solution is not None:
        values = dict(zip(problem.var_names, h.getSolution().col_value))
        assert values == pytest.approx(solution, abs=1e-7)


def test_built_model_carries_the_record():
    problem, _, _ = mip_general_integers()
    model = build_highs_model(problem).getLp()
    assert model.sense_ == highspy.ObjSense.kMinimize
    assert model.offset_ == -1.5
    assert list(model.col_names_) == ["#69nt", "#73t", "#31st", "#65nd"]
    assert list(model.row_names_) == ["r_eq_0", "r_ub_0", "r_ub_1"]
    assert list(model.col_cost_) == [1, 1, 3, 5]
    assert list(model.col_lower_) == [-10, -math.inf, 0, 0]
    assert list(model.col_upper_) == [10, math.inf, math.inf, 1]
    assert [int(t) for t in model.integrality_] == [1, 1, 1, 1]
    assert list(model.row_lower_) == [3, -math.inf, -math.inf]
    assert list(model.row_upper_) == [3, -2.5, 1]

    problem, _, _ = lp_max_with_empty_row()
    h = build_highs_model(problem)
    model = h.getLp()
    assert model.sense_ == highspy.ObjSense.kMaximize and model.offset_ == -5
    assert model.num_col_ == 3 and model.num_row_ == 4   # the empty row stays, as it is
    assert h.getNumNz() == 6
    assert [int(t) for t in model.integrality_] in ([], [0, 0, 0])


def _lp_fields(h):
    """Everything a HiGHS model holds but its names."""
    model = h.getLp()
    integrality = [int(t) for t in model.integrality_]
    return {"sense": model.sense_, "offset": model.offset_, "cols": model.num_col_, "rows": model.num_row_,
            "cost": list(model.col_cost_), "lower": list(model.col_lower_), "upper": list(model.col_upper_),
            "row_lower": list(model.row_lower_), "row_upper": list(model.row_upper_),
            "start": list(model.a_matrix_.start_), "index": list(model.a_matrix_.index_),
            "value": list(model.a_matrix_.value_), "integer": [j for j, t in enumerate(integrality) if t]}


@pytest.mark.parametrize("case", [*CASES, *INFEASIBLE])
def test_solver_model_is_the_built_model_without_names(case):
    # The solve in process hands HiGHS the same problem, without the names.
    problem = CASES[case]()[0] if case in CASES else INFEASIBLE[case]()
    h, is_mip = solver_model(problem)
    named = build_highs_model(problem)
    assert _lp_fields(h) == _lp_fields(named)
    assert list(h.getLp().col_names_) == [] and list(h.getLp().row_names_) == []
    assert is_mip == any(problem.integrality)
    h.run()
    named.run()
    assert h.getModelStatus() == named.getModelStatus()
    assert h.getInfo().objective_function_value == named.getInfo().objective_function_value
    assert list(h.getSolution().col_value) == list(named.getSolution().col_value)


def test_dense_rows_and_sparse_rows_give_the_same_files(tmp_path):
    sparse, _, _ = sparse_transport()
    dense = lp(**{name: getattr(sparse, name) for name in LinearProblem.__slots__})
    dense.A_eq = [list(row) for row in sparse.A_eq]
    dense.A_ub = [list(row) for row in sparse.A_ub]
    (tmp_path / "sparse").mkdir()
    (tmp_path / "dense").mkdir()
    for name in ("model.lp", "model.mps"):
        a = export_linear_problem(sparse, tmp_path / "sparse" / name)
        b = export_linear_problem(dense, tmp_path / "dense" / name)
        assert Path(a).read_text() == Path(b).read_text()


# ---------------------------------------------------------------------------
# The files, solved by every reader

@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("suffix", [".lp", ".mps"])
@pytest.mark.parametrize("case", CASES)
def test_every_reader_finds_the_optimum(case, suffix, reader, tmp_path):
    problem, optimum, _ = CASES[case]()
    path = Path(export_linear_problem(problem, tmp_path / f"model{suffix}"))
    status, objective, _ = READERS[reader](path, tmp_path)
    assert status == "optimal"
    assert objective == pytest.approx(file_optimum(problem, suffix, optimum), abs=1e-6)


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("suffix", [".lp", ".mps"])
@pytest.mark.parametrize("case", INFEASIBLE)
def test_rows_without_terms_keep_their_infeasibility(case, suffix, reader, tmp_path):
    problem = INFEASIBLE[case]()
    h = build_highs_model(problem)
    h.run()
    assert h.getModelStatus() == highspy.HighsModelStatus.kInfeasible
    path = Path(export_linear_problem(problem, tmp_path / f"model{suffix}"))
    assert READERS[reader](path, tmp_path)[0] == "infeasible"


@pytest.mark.parametrize("reader", ["highs", "cbc"])
@pytest.mark.parametrize("suffix", [".lp", ".mps"])
@pytest.mark.parametrize("case", ["lp_min_awkward_names", "lp_max_with_empty_row", "max_result_names",
                                  "knapsack", "mip_general_integers"])
def test_solutions_map_back_to_the_columns_by_name(case, suffix, reader, tmp_path):
    problem, optimum, solution = CASES[case]()
    path = Path(export_linear_problem(problem, tmp_path / f"model{suffix}"))
    status, _, values = READERS[reader](path, tmp_path)
    assert status == "optimal"
    assert file_values_to_columns(problem, values) == pytest.approx(solution, abs=1e-6)
    # The problem's own objective at that point is the optimum.
    x = [solution[name] for name in problem.var_names]
    # `c` is in minimisation form: a maximisation holds the negated costs.
    sign = -1 if problem.sense == "maximize" else 1
    assert sign * sum(c * v for c, v in zip(problem.c, x)) + problem.objective_offset == pytest.approx(optimum)


MAX, MIN = highspy.ObjSense.kMaximize, highspy.ObjSense.kMinimize


@pytest.mark.parametrize("sense, suffix, offset, file_sense, cost, costs", [
    ("minimize", ".lp", 2.5, MIN, 2.5, [1, 1]),
    ("minimize", ".mps", 2.5, MIN, 2.5, [1, 1]),
    # an LP file keeps the maximisation of the objective itself ...
    ("maximize", ".lp", 2.5, MAX, 2.5, [-1, -1]),
    ("maximize", ".lp", -4.0, MAX, -4.0, [-1, -1]),
    # ... an MPS file holds the minimisation of its negation, which is `c`
    ("maximize", ".mps", 2.5, MIN, -2.5, [1, 1]),
    ("maximize", ".mps", -4.0, MIN, 4.0, [1, 1]),
])
def test_constant_is_a_column_fixed_at_one(sense, suffix, offset, file_sense, cost, costs, tmp_path):
    problem = lp(sense=sense, var_names=["x", "obj_constant"], bounds=[[0, 1], [0, 1]],
                 c=[1, 1], A_ub=[[1, 1]], b_ub=[1], objective_offset=offset)
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.readModel(export_linear_problem(problem, tmp_path / f"m{suffix}"))
    model = h.getLp()
    assert model.offset_ == 0 and model.sense_ == file_sense
    assert list(model.col_names_) == ["x", "obj_constant", "obj_constant__2"]
    assert (model.col_lower_[2], model.col_upper_[2], model.col_cost_[2]) == (1, 1, cost)
    assert list(model.col_cost_[:2]) == costs


def test_an_mps_file_of_a_maximisation_says_it_is_negated(tmp_path):
    problem, _, _ = knapsack()
    lines = Path(export_linear_problem(problem, tmp_path / "m.mps")).read_text().splitlines()
    assert lines[1].startswith("* OBJSENSE MAX: the problem maximises the negation of this objective")
    problem, _, _ = no_rows()
    lines = Path(export_linear_problem(problem, tmp_path / "m.mps")).read_text().splitlines()
    assert lines[1] == "ROWS"


# ---------------------------------------------------------------------------
# Names

@pytest.mark.parametrize("names, lp, mps", [
    # legal names are kept
    (["x", "x_1_2", "_y", "Flow_A_B"], ["x", "x_1_2", "_y", "Flow_A_B"], ["x", "x_1_2", "_y", "Flow_A_B"]),
    # the result's names: MPS carries all but spaces, LP fewer signs
    (["ship_san-diego_new-york", "x[('A', 'B')]", "cost.of(it)", "a+b", "#1"],
     ["ship_san#2Ddiego_new#2Dyork", "x#5B(#27A#27,#20#27B#27)#5D", "cost.of(it)", "a#2Bb", "#231"],
     ["ship_san-diego_new-york", "x[('A',#20'B')]", "cost.of(it)", "a+b", "#231"]),
    # LP keywords and what reads as a number or an exponent: the first
    # character escaped; MPS keeps them
    (["free", "ST", "Bounds", "inf", "1st", ".5", "e", "e1", "E2x", "ee", "edge"],
     ["#66ree", "#53T", "#42ounds", "#69nf", "#31st", "#2E5", "#65", "#651", "#452x", "#65e", "edge"],
     ["free", "ST", "Bounds", "inf", "1st", ".5", "e", "e1", "E2x", "ee", "edge"]),
    # GLPK reads an MPS field starting with "$" as a comment
    (["$x", "a$"], ["$x", "a$"], ["#24x", "a$"]),
    # beyond ASCII: the UTF-8 bytes
    (["caf\u00e9", "\u03bb1"], ["caf#C3#A9", "#CE#BB1"], ["caf#C3#A9", "#CE#BB1"]),
    # control characters, and a lone surrogate as "surrogatepass" encodes it
    (["a\tb", "x\x7f", "\ud800y"], ["a#09b", "x#7F", "#ED#A0#80y"], ["a#09b", "x#7F", "#ED#A0#80y"]),
    # anything else is written as its text
    ([("A", 1), 3, None], ["(#27A#27,#201)", "#33", "None"], ["('A',#201)", "3", "None"]),
])
def test_column_names_keep_the_results_names_where_the_format_allows(names, lp, mps):
    assert legal_column_names(names) == legal_column_names(names, "lp") == lp
    assert legal_column_names(names, "mps") == mps
    for fmt, written in (("lp", lp), ("mps", mps)):
        assert [escape_column_name(n, fmt) for n in names] == written
        assert [unescape_column_name(w) for w in written] == list(map(str, names))


@pytest.mark.parametrize("names, fmt, message", [
    (["x", "x"], "lp", "columns 0 and 1 are both named 'x'; the names in a file must differ"),
    (["a", "b y", "b y"], "mps", "columns 1 and 2 are both named 'b y'"),
    (["a", ""], "mps", "column 1 has an empty name, which an MPS file cannot hold"),
    (["v" * 97], "lp", "the name of column 0, 'vvv"),
    (["w" * 40 + "[]" * 10], "lp", "is 100 characters long in an LP file (" + "w" * 40 + "#5B#5D"),
    (["v" * 256], "mps", "readers take at most 255"),
])
def test_names_a_file_cannot_carry_are_refused(names, fmt, message, tmp_path):
    with pytest.raises(ValueError, match=re.escape(message)):
        legal_column_names(names, fmt)
    n = len(names)
    problem = lp(var_names=names, bounds=[[0, 1]] * n, c=[1] * n, A_ub=[[1] * n], b_ub=[1])
    with pytest.raises(ValueError, match=re.escape(message)):
        export_linear_problem(problem, tmp_path / f"m.{fmt}")
    assert os.listdir(tmp_path) == []


def test_long_names_are_kept_where_the_format_takes_them(tmp_path):
    names = ["v" * 96, "w" * 255]
    assert legal_column_names(names[:1]) == names[:1]
    assert legal_column_names(names, "mps") == names
    # solving in process takes any length
    problem = lp(var_names=["x" * 300 + "[1]"], bounds=[[0, 1]], c=[-1], A_ub=[[1]], b_ub=[1])
    h = build_highs_model(problem)
    h.run()
    assert h.getInfo().objective_function_value == -1


@pytest.mark.parametrize("case, extra", [
    ("mip_general_integers", ["obj_constant"]),
    ("lp_max_with_empty_row", ["obj_constant__2"]),
    ("zero_objective", []),
])
def test_files_have_every_column_under_its_legal_name(case, extra, tmp_path):
    problem, _, _ = CASES[case]()
    for suffix in (".lp", ".mps"):
        expected = legal_column_names(problem.var_names, suffix[1:]) + extra
        h = highspy.Highs()
        h.setOptionValue("output_flag", False)
        h.readModel(export_linear_problem(problem, tmp_path / f"m{suffix}"))
        names = list(h.getLp().col_names_)
        # (an LP reader numbers the columns in the order it meets them)
        assert (names if suffix == ".mps" else sorted(names)) == \
            (expected if suffix == ".mps" else sorted(expected))
    rows = list(h.getLp().row_names_)
    assert rows == [f"r_eq_{i}" for i in range(len(problem.b_eq))] + \
        [f"r_ub_{i}" for i in range(len(problem.b_ub))]


# ---------------------------------------------------------------------------
# Paths, suffixes and errors

@pytest.mark.parametrize("name, first_line", [
    ("model.lp", "\\"), ("MODEL.LP", "\\"), ("m.Lp", "\\"),
    ("model.mps", "NAME"), ("MODEL.MPS", "NAME"), ("a.b.mPs", "NAME"),
])
def test_suffix_picks_the_format_in_any_case(name, first_line, tmp_path):
    problem, optimum, _ = knapsack()
    target = tmp_path / name
    target.write_text("old contents\n")
    returned = export_linear_problem(problem, target)
    assert returned == str(target) and type(returned) is str
    assert target.read_text().startswith(first_line)
    assert solve_with_highs(target, tmp_path)[1] == pytest.approx(file_optimum(problem, target.suffix.lower(), optimum))
    # nothing is left beside the file
    assert os.listdir(tmp_path) == [name]


def test_string_paths_are_accepted(tmp_path):
    problem, _, _ = no_rows()
    path = str(tmp_path / "plain.mps")
    assert export_linear_problem(problem, path) == path
    assert Path(path).read_text().startswith("NAME")


@pytest.mark.parametrize("name, suffix", [
    ("model.txt", "'.txt'"), ("model", "''"), ("model.lp.gz", "'.gz'"), ("model.mps2", "'.mps2'"),
])
def test_unknown_suffix_is_refused(name, suffix, tmp_path):
    problem, _, _ = no_rows()
    with pytest.raises(ValueError, match=re.escape(f"suffix {suffix}")):
        export_linear_problem(problem, tmp_path / name)
    assert os.listdir(tmp_path) == []


def test_missing_folder(tmp_path):
    problem, _, _ = no_rows()
    with pytest.raises(FileNotFoundError):
        export_linear_problem(problem, tmp_path / "nowhere" / "model.lp")


def wider_rows():
    gen = sparse_rows(["a", "b", "c"], [({"c": 1.0}, 1, "ub")])
    return gen.A_ub


@pytest.mark.parametrize("change, message", [
    ({"sense": "max"}, "sense must be 'minimize' or 'maximize', got 'max'"),
    ({"c": [1.0]}, "c has 1 entries, expected 2"),
    ({"bounds": [[0, None]]}, "bounds has 1 entries, expected 2"),
    ({"bounds": [[0, None], [0]]}, "bounds[1] must be a [lower, upper] pair"),
    ({"bounds": [[0, None], [math.inf, None]]}, "leaves no value for the column"),
    ({"bounds": [[0, None], [0, "x"]]}, "upper bound of column 1 must be a number"),
    ({"integrality": [0, 2]}, "integrality[1] must be 0 or 1, got 2"),
    ({"c": [1.0, math.nan]}, "c[1] is NaN"),
    ({"b_ub": [1.0, 2.0]}, "b_ub has 2 entries, expected 1"),
    ({"b_ub": [math.inf]}, "b_ub[0] must be finite"),
    ({"objective_offset": math.nan}, "objective_offset is NaN"),
    ({"A_ub": [[1.0, 0.0, 2.0]]}, "A_ub[0] has 3 entries, but the problem has 2 columns"),
    ({"A_ub": wider_rows()}, "A_ub has an entry in column 2, but the problem has 2 columns"),
    ({"A_eq": [[1.0, math.inf]], "b_eq": [0]}, "A_eq[0, 1] is not finite"),
    ({"A_ub": [[1.0, 0.0], [0.0, 1e16]], "b_ub": [1, 1]}, "A_ub[1, 1] is 1e+16: HiGHS takes no entry of size 1e15"),
])
def test_inconsistent_records_are_refused(change, message, tmp_path):
    record = dict(var_names=["a", "b"], bounds=[[0, None], [0, None]], c=[1.0, 1.0],
                  A_ub=[[1.0, 1.0]], b_ub=[1.0])
    record.update(change)
    problem = lp(**record)
    for build in (build_highs_model, solver_model):
        with pytest.raises(ValueError, match=re.escape(message)):
            build(problem)
    with pytest.raises(ValueError, match=re.escape(message)):
        export_linear_problem(problem, tmp_path / "m.lp")
    assert os.listdir(tmp_path) == []


# ---------------------------------------------------------------------------
# A large sparse problem

BIG_SCRIPT = textwrap.dedent("""
    import resource, sys
    from tarvo.linear_problem import LinearProblem
    from tarvo.linear_problem_highs import export_linear_problem
    from tarvo.sparse_emit import SciPyCSCCodeGenerator, _ConstraintBuildState

    def resident():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * resource.getpagesize()

    n = m = 200_000
    names = [f"x[{i}]" for i in range(n)]
    gen = SciPyCSCCodeGenerator({"declarations": []}, {})
    gen.var_names = names
    gen.var_indices = {name: i for i, name in enumerate(names)}
    state = _ConstraintBuildState()
    for r in range(m):
        coefs = {(r + k * 40_009) % n: float(k + 1) for k in range(5)}
        gen._append_sparse_coef_row(state, coefs, 10.0 + r % 7, sense="eq" if r % 10 == 0 else "ub")
    gen._finalize_constraint_state(state)
    problem = LinearProblem(
        sense="maximize", var_names=names, bounds=[[0, None]] * n, integrality=[0] * n,
        c=[float(j % 3) for j in range(n)], A_eq=gen.A_eq, b_eq=gen.b_eq,
        A_ub=gen.A_ub, b_ub=gen.b_ub, objective_offset=1.0)
    before = resident()
    for path in sys.argv[1:]:
        export_linear_problem(problem, path)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print("extra-bytes", peak - before, "nnz", gen.A_eq.nnz + gen.A_ub.nnz)
""")


def test_large_sparse_problem_is_written_in_memory_linear_in_the_nonzeros(tmp_path):
    paths = [tmp_path / "big.mps", tmp_path / "big.lp"]
    env = dict(os.environ, PYTHONPATH=str(Path(tarvo.__file__).resolve().parent.parent))
    done = subprocess.run([sys.executable, "-c", BIG_SCRIPT, *map(str, paths)],
                          capture_output=True, text=True, env=env, timeout=1200)
    assert done.returncode == 0, done.stderr
    extra, nnz = re.search(r"extra-bytes (\d+) nnz (\d+)", done.stdout).groups()
    assert int(nnz) == 1_000_000
    # About 140 bytes per nonzero (the arrays, HiGHS's copy, the names), some
    # 500 under a sanitiser's allocator; dense rows would take 200k x 200k x 8
    # bytes.
    assert int(extra) < 2**30, f"exporting took {int(extra) / 2**20:.0f} MiB more"

    # the constant column comes on top of the problem's columns
    for path in paths:
        columns = [f"x[{i}]" if path.suffix == ".mps" else f"x#5B{i}#5D" for i in range(200_000)] + ["obj_constant"]
        h = highspy.Highs()
        h.setOptionValue("output_flag", False)
        assert h.readModel(str(path)) == highspy.HighsStatus.kOk
        assert (h.getNumCol(), h.getNumRow(), h.getNumNz()) == (200_001, 200_000, 1_000_000)
        names = list(h.getLp().col_names_)
        # (an LP reader numbers the columns in the order it meets them)
        assert (names if path.suffix == ".mps" else sorted(names)) == \
            (columns if path.suffix == ".mps" else sorted(columns))
    glpsol = shutil.which("glpsol")
    if glpsol:
        for path, fmt in zip(paths, ["--freemps", "--lp"]):
            done, log = run([glpsol, "--check", fmt, path], tmp_path)
            assert done.returncode == 0, log
            assert re.search(r"Number of non-zeros \(matrix\)\s*=\s*1000000", done.stdout), log


@pytest.mark.parametrize("suffix", [".lp", ".mps"])
def test_export_writes_nothing_to_standard_output(suffix, tmp_path, capfd):
    problem, _, _ = knapsack()
    export_linear_problem(problem, tmp_path / f"quiet{suffix}")
    assert capfd.readouterr().out == ""
