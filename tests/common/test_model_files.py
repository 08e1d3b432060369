"""tarvo.model_files: free-format MPS files written from a model's arrays,
read back by HiGHS and solved by HiGHS, GLPK's glpsol and COIN-OR's cbc; and
the two checks the LP/MPS exporter takes its fast paths through
(`legal_unique_names`, `bound_arrays`)."""

import math
import os
import re

import highspy
import numpy as np
import pytest

from support.file_solvers import READERS, run, solver_binary
from tarvo.model_files import bound_arrays, legal_unique_names, write_free_mps

INF = math.inf
NAN = math.nan


# ---------------------------------------------------------------------------
# Models as plain tables: columns (name, cost, lower, upper, integer) and
# rows (name, {column: coefficient}, lower, upper)

def arrays(columns, rows):
    """The array arguments of write_free_mps for the tables."""
    where = {c[0]: j for j, c in enumerate(columns)}
    start, index, value = [0], [], []
    for _, coefficients, _, _ in rows:
        for column, v in coefficients.items():
            index.append(where[column])
            value.append(v)
        start.append(len(index))
    return dict(
        col_names=[c[0] for c in columns],
        cost=np.array([c[1] for c in columns], dtype=float),
        col_lower=np.array([c[2] for c in columns], dtype=float),
        col_upper=np.array([c[3] for c in columns], dtype=float),
        integrality=np.array([c[4] for c in columns], dtype=np.int32),
        start=np.array(start, dtype=np.int64),
        index=np.array(index, dtype=np.int64),
        value=np.array(value, dtype=float),
        row_lower=np.array([r[2] for r in rows], dtype=float),
        row_upper=np.array([r[3] for r in rows], dtype=float),
        row_names=[r[0] for r in rows],
    )


def write(path, columns, rows, name="model", row_names=None):
    args = arrays(columns, rows)
    if row_names is not None:
        args["row_names"] = row_names
    write_free_mps(path=str(path), name=name, **args)
    return path


def is_free(row):
    return row[2] == -INF and row[3] == INF


def solve_in_memory(columns, rows):
    """HiGHS run on the tables passed as a model, without any file."""
    a = arrays(columns, rows)
    lp = highspy.HighsLp()
    lp.num_col_ = len(columns)
    lp.num_row_ = len(rows)
    lp.col_cost_ = a["cost"]
    lp.col_lower_ = a["col_lower"]
    lp.col_upper_ = a["col_upper"]
    lp.row_lower_ = a["row_lower"]
    lp.row_upper_ = a["row_upper"]
    matrix = lp.a_matrix_
    matrix.format_ = highspy.MatrixFormat.kRowwise
    matrix.num_col_ = len(columns)
    matrix.num_row_ = len(rows)
    matrix.start_ = a["start"].astype(np.int32)
    matrix.index_ = a["index"].astype(np.int32)
    matrix.value_ = a["value"]
    lp.integrality_ = [highspy.HighsVarType.kInteger if c[4] else highspy.HighsVarType.kContinuous
                       for c in columns]
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    assert h.passModel(lp) == highspy.HighsStatus.kOk
    h.run()
    assert h.getModelStatus() == highspy.HighsModelStatus.kOptimal
    return h.getInfo().objective_function_value, dict(zip(a["col_names"], h.getSolution().col_value))


def read_back(path):
    """The model HiGHS reads from a file."""
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    assert h.readModel(str(path)) == highspy.HighsStatus.kOk
    return h.getLp()


def entries(lp):
    """The matrix of a read model as {(row name, column name): coefficient}."""
    m = lp.a_matrix_
    assert m.format_ == highspy.MatrixFormat.kColwise
    out = {}
    for j, column in enumerate(lp.col_names_):
        for k in range(m.start_[j], m.start_[j + 1]):
            out[lp.row_names_[m.index_[k]], column] = m.value_[k]
    return out


def glpsol_column_values(path, workdir):
    """The column values glpsol finds, in the order of the file's columns."""
    exe = solver_binary("glpsol", "glpk-utils")
    out = workdir / "columns.sol"
    done, log = run([exe, "--freemps", path, "-w", out], workdir)
    assert done.returncode == 0, log
    values = {}
    for line in out.read_text().splitlines():
        fields = line.split()
        # "j N VALUE" in a MIP solution, "j N STATUS VALUE DUAL" in a basic one
        if fields[0] == "j":
            values[int(fields[1])] = float(fields[2] if len(fields) == 3 else fields[3])
    return [values[j] for j in range(1, len(values) + 1)]


# ---------------------------------------------------------------------------
# Every row kind and every kind of column bounds

MIXED_COLUMNS = [
    # name, cost, lower, upper, integer
    ("fx", 1 / 3, 0.1 + 0.2, 0.1 + 0.2, 0),          # fixed
    ("bin", -5.0, 0.0, 1.0, 1),                      # binary
    ("fr", 1.0, -INF, INF, 0),                       # free
    ("y", -1.0, -INF, -1.5, 0),                      # only a negative upper bound
    ("i37", 1.0, -3.0, 7.0, 1),                      # integer in a range
    ("d", -3.0, -INF, 4.0, 0),                       # only an upper bound
    ("lo", 3.0, 1e-300, INF, 0),                     # only a (tiny) lower bound
    ("i2", 2.0, 2.0, INF, 1),                        # integer with only a lower bound
    ("g", 1.0, -2.0, INF, 0),                        # only a negative lower bound
    ("z", 4.0, 0.0, INF, 0),                         # the default bounds
    ("bb", 1.0, -3.5, 123456789.123456789, 0),       # both bounds
    ("x", -0.5, 0.0, 10.0, 0),                       # lower 0, upper finite
    ("k", 1.2345678901234567e-05, 1e5, 1e5, 0),      # a cost with many digits
    ("i5", -1.0, -INF, 5.0, 1),                      # integer with only an upper bound
    ("izero", -1.0, 0.0, INF, 1),                    # integer >= 0, last column
]

MIXED_ROWS = [
    ("balance", {"fr": 1.0, "y": 1.0}, 0.5, 0.5),                       # E
    ("cover", {"lo": 1.0, "i37": 1.0, "z": 1.0}, 2.5, INF),             # G
    ("lim", {"d": 1.0, "i5": 1.0}, -INF, 6.5),                          # L
    ("tally", {"fr": 7.0, "bb": -1.0, "x": 1.0}, -INF, INF),            # free
    ("band", {"g": 1.0, "i2": 1.0, "bin": 1.0}, 2.25, 4.0),             # ranged
    ("cap", {"izero": 0.1 + 0.2}, -INF, 1.05),                          # L
]

# fr = 0.5 - y makes fr - y = 0.5 - 2y, least at y = -1.5 (3.5).  3 lo + i37
# + 4 z over lo + i37 + z >= 2.5 is least at i37 = 3, lo = 1e-300, z = 0 (3;
# i37 = 2 would cost 3.5).  -3d - i5 over d + i5 <= 6.5 is least at d = 4,
# i5 = 2 (-14; i5 >= 3 leaves d <= 3.5 and at most 13.5).  With bin = 1 and
# i2 = 2 the range's lower end gives g = -0.75 (-1.75).  bb = -3.5, x = 10
# (-5), 0.3 izero <= 1.05 gives izero = 3 (-3), fx and k are fixed (0.1 and
# 1.2345678901234567).  The LP relaxation is lower (i37 = 2.5, i5 = 2.5, ...),
# so the integrality must be read.
MIXED_OPTIMUM = -19.415432109876543
MIXED_SOLUTION = {"fx": 0.1 + 0.2, "bin": 1, "fr": 2, "y": -1.5, "i37": 3, "d": 4, "lo": 0, "i2": 2,
                  "g": -0.75, "z": 0, "bb": -3.5, "x": 10, "k": 1e5, "i5": 2, "izero": 3}


def test_mixed_model_has_the_worked_out_optimum():
    optimum, solution = solve_in_memory(MIXED_COLUMNS, MIXED_ROWS)
    assert optimum == pytest.approx(MIXED_OPTIMUM, abs=1e-9)
    assert solution == pytest.approx(MIXED_SOLUTION, abs=1e-9)


def test_highs_reads_back_exactly_what_was_written(tmp_path):
    path = write(tmp_path / "mixed.mps", MIXED_COLUMNS, MIXED_ROWS, name="mixed")
    lp = read_back(path)
    kinds = {0: highspy.HighsVarType.kContinuous, 1: highspy.HighsVarType.kInteger}
    assert lp.model_name_ == "mixed"
    assert lp.sense_ == highspy.ObjSense.kMinimize and lp.offset_ == 0
    assert list(lp.col_names_) == [c[0] for c in MIXED_COLUMNS]
    assert list(lp.col_cost_) == [c[1] for c in MIXED_COLUMNS]
    assert list(lp.col_lower_) == [c[2] for c in MIXED_COLUMNS]
    assert list(lp.col_upper_) == [c[3] for c in MIXED_COLUMNS]
    assert list(lp.integrality_) == [kinds[c[4]] for c in MIXED_COLUMNS]
    # HiGHS drops free rows other than the objective as it reads.
    kept = [r for r in MIXED_ROWS if not is_free(r)]
    assert list(lp.row_names_) == [r[0] for r in kept]
    assert list(lp.row_lower_) == [r[2] for r in kept]
    assert list(lp.row_upper_) == [r[3] for r in kept]
    assert entries(lp) == {(r[0], column): v for r in kept for column, v in r[1].items()}


@pytest.mark.parametrize("reader", READERS)
def test_every_reader_finds_the_in_memory_optimum(reader, tmp_path):
    optimum, solution = solve_in_memory(MIXED_COLUMNS, MIXED_ROWS)
    path = write(tmp_path / "mixed.mps", MIXED_COLUMNS, MIXED_ROWS)
    status, objective, values = READERS[reader](path, tmp_path)
    assert status == "optimal"
    assert objective == pytest.approx(optimum, abs=1e-6)
    if values is not None:
        # (cbc leaves out columns at zero)
        assert {c: values.get(c, 0.0) for c in solution} == pytest.approx(solution, abs=1e-6)


@pytest.mark.parametrize("lower, upper", [
    (2.25, 4.0),
    (-2.5, 4.0),
    (0.1, 0.1 + 0.2),
    (-1e6, 0.1),
    (0.1, 1e6),
    (1e-300, 1.0),
])
def test_ranged_rows_keep_both_ends_exactly(lower, upper, tmp_path):
    path = write(tmp_path / "ranged.mps", [("x", 1.0, 0.0, INF, 0)], [("r", {"x": 1.0}, lower, upper)])
    lp = read_back(path)
    assert (lp.row_lower_[0], lp.row_upper_[0]) == (lower, upper)


def test_lower_bound_zero_stays_under_a_negative_upper_bound(tmp_path):
    """A reader may take a negative upper bound over the default lower bound
    of 0 as making the lower bound minus infinity; the column keeps the empty
    range it was given, so the model stays infeasible."""
    columns = [("a", 1.0, 0.0, -2.0, 0), ("n", 1.0, 0.0, -1.0, 1), ("b", 1.0, -5.0, -2.0, 0)]
    path = write(tmp_path / "empty.mps", columns, [("r", {"a": 1.0, "n": 1.0, "b": 1.0}, -INF, 10.0)])
    lp = read_back(path)
    assert list(lp.col_lower_) == [0, 0, -5]
    assert list(lp.col_upper_) == [-2, -1, -2]
    assert READERS["highs"](path, tmp_path)[0] == "infeasible"


# ---------------------------------------------------------------------------
# Columns that appear nowhere, and short and long names mixed

NAMED_COLUMNS = [
    ("a", 1.0, 0.0, INF, 0),
    ("unused_column_long", 0.0, 2.5, 2.5, 0),
    ("b", -1.0, -INF, 3.0, 1),
    ("u", 0.0, -4.0, -4.0, 0),
    ("eightchr", 2.0, 1.0, 5.0, 0),
    ("ninechars", 0.0, -7.0, -7.0, 0),
    ("w", 0.0, 2.0, 2.0, 1),
    ("a_much_longer_column_name", 1.0, -1.0, INF, 0),
]
NAMED_ROWS = [
    ("r", {"a": 1.0, "b": 1.0}, -INF, 10.0),
    ("row_with_a_long_name", {"eightchr": 1.0, "a_much_longer_column_name": 1.0}, 3.0, 3.0),
]
# b = 3, a = 0 (-3); with eightchr + long = 3 the cost 2 eightchr + long is
# 3 + eightchr, least at eightchr = 1 (4).
# The columns in no row are fixed at values other than 0 so that every
# reader reports them.
NAMED_OPTIMUM = 1.0
NAMED_SOLUTION = {"a": 0, "unused_column_long": 2.5, "b": 3, "u": -4, "eightchr": 1, "ninechars": -7,
                  "w": 2, "a_much_longer_column_name": 2}


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("order", ["short names first", "long names first"])
def test_unused_columns_and_mixed_name_lengths_are_read(order, reader, tmp_path):
    columns, rows = NAMED_COLUMNS, NAMED_ROWS
    if order == "long names first":
        columns, rows = columns[::-1], rows[::-1]
    path = write(tmp_path / "names.mps", columns, rows)
    names = [c[0] for c in columns]
    expected = [NAMED_SOLUTION[n] for n in names]
    if reader == "glpsol":
        assert glpsol_column_values(path, tmp_path) == pytest.approx(expected, abs=1e-9)
    status, objective, values = READERS[reader](path, tmp_path)
    assert status == "optimal"
    assert objective == pytest.approx(NAMED_OPTIMUM, abs=1e-6)
    if values is not None:
        assert [values.get(n, 0.0) for n in names] == pytest.approx(expected, abs=1e-6)
    if reader == "highs":
        lp = read_back(path)
        assert list(lp.col_names_) == names
        assert list(lp.row_names_) == [r[0] for r in rows]
        assert list(lp.col_lower_) == [c[2] for c in columns]
        assert list(lp.col_upper_) == [c[3] for c in columns]


# ---------------------------------------------------------------------------
# Row names given as runs

@pytest.mark.parametrize("row_names, expanded", [
    (["a", ("r", 2), "b"], ["a", "r0", "r1", "b"]),
    ([("c", 3)], ["c0", "c1", "c2"]),
    ([("none", 0), "only", ("y", 1)], ["only", "y0"]),
    ([("row_", 11)], [f"row_{i}" for i in range(11)]),
])
def test_row_name_runs_expand_in_order(row_names, expanded, tmp_path):
    # Row i is x <= i + 1, so the bounds show the order the names came in.
    rows = [(None, {"x": 1.0}, -INF, i + 1.0) for i in range(len(expanded))]
    path = write(tmp_path / "runs.mps", [("x", -1.0, 0.0, INF, 0)], rows, row_names=row_names)
    lp = read_back(path)
    assert list(lp.row_names_) == expanded
    assert list(lp.row_upper_) == [i + 1.0 for i in range(len(expanded))]


# ---------------------------------------------------------------------------
# Errors

def base_arguments(path):
    """Two columns a, b >= 0;  r: a + b <= 4,  s: b >= 1."""
    return dict(path=str(path), name="m", col_names=["a", "b"], cost=[1.0, 2.0], col_lower=[0.0, 0.0],
                col_upper=[INF, INF], integrality=[0, 0], start=[0, 2, 3], index=[0, 1, 1],
                value=[1.0, 1.0, 1.0], row_lower=[-INF, 1.0], row_upper=[4.0, INF], row_names=["r", "s"])


def test_base_arguments_are_written(tmp_path):
    write_free_mps(**base_arguments(tmp_path / "m.mps"))
    lp = read_back(tmp_path / "m.mps")
    assert list(lp.col_names_) == ["a", "b"] and list(lp.row_names_) == ["r", "s"]


@pytest.mark.parametrize("change, message", [
    # lengths: the columns are counted by col_names, the rows by row_names
    ({"cost": [1.0]}, "cost has 1 entries, expected 2"),
    ({"col_lower": [0.0, 0.0, 0.0]}, "col_lower has 3 entries, expected 2"),
    ({"col_upper": [1.0]}, "col_upper has 1 entries, expected 2"),
    ({"integrality": [0]}, "integrality has 1 entries, expected 2"),
    ({"col_names": ["a"]}, "cost has 2 entries, expected 1"),
    ({"start": [0, 3]}, "start has 2 entries, expected 3"),
    ({"row_names": ["r", "s", "t"]}, "start has 3 entries, expected 4"),
    ({"row_names": [("r", 3)]}, "start has 3 entries, expected 4"),
    ({"index": [0, 1]}, "index has 2 entries, expected 3"),
    ({"value": [1.0] * 4}, "value has 4 entries, expected 3"),
    ({"row_lower": [0.0]}, "row_lower has 1 entries, expected 2"),
    ({"row_upper": [1.0, 2.0, 3.0]}, "row_upper has 3 entries, expected 2"),
    ({"row_names": ["r", ("s", -1)]}, "a run of row names has a negative count"),
    # the matrix
    ({"index": [0, 2, 1]}, "a matrix entry lies outside the columns"),
    ({"index": [0, -1, 1]}, "a matrix entry lies outside the columns"),
    ({"start": [1, 2, 3]}, "row starts must begin at 0"),
    ({"start": [0, 2, 1], "index": [0], "value": [1.0]}, "row starts must not decrease"),
    ({"start": [0, 2, -3]}, "start ends with a negative number of entries"),
    ({"cost": [[1.0, 2.0]]}, "cost must be one-dimensional"),
    # numbers that no file can carry
    ({"cost": [NAN, 1.0]}, "the cost vector has an entry that is not finite"),
    ({"value": [1.0, INF, 1.0]}, "the matrix has an entry that is not finite"),
    # row bounds
    ({"row_lower": [-INF, NAN]}, "row 1 has a NaN bound"),
    ({"row_upper": [NAN, INF]}, "row 0 has a NaN bound"),
    ({"row_lower": [5.0, 1.0]}, "row 0 has a lower bound above its upper bound"),
    ({"row_lower": [-INF, INF], "row_upper": [4.0, 3.0]}, "row 1 has a lower bound above its upper bound"),
    ({"row_upper": [-INF, INF]}, "row 0 has bounds that leave it no value"),
    ({"row_lower": [-INF, INF]}, "row 1 has bounds that leave it no value"),
    # column bounds
    ({"col_lower": [0.0, NAN]}, "column 1 has a NaN bound"),
    ({"col_upper": [NAN, 1.0]}, "column 0 has a NaN bound"),
    ({"col_lower": [INF, 0.0]}, "column 0 has bounds that leave it no value"),
    ({"col_upper": [1.0, -INF]}, "column 1 has bounds that leave it no value"),
    ({"col_lower": [-INF, 0.0], "col_upper": [-INF, INF]}, "column 0 has bounds that leave it no value"),
])
def test_bad_arguments_are_refused(change, message, tmp_path):
    arguments = base_arguments(tmp_path / "m.mps")
    arguments.update(change)
    with pytest.raises(ValueError, match=re.escape(message)):
        write_free_mps(**arguments)


@pytest.mark.parametrize("target, reason", [
    (lambda tmp: tmp / "missing" / "m.mps", "No such file or directory"),
    (lambda tmp: tmp, "Is a directory"),
    (lambda tmp: "/dev/full", "No space left on device"),
])
def test_unwritable_paths_raise_os_error(target, reason, tmp_path):
    path = str(target(tmp_path))
    if path == "/dev/full" and not os.path.exists(path):
        pytest.skip("no /dev/full on this system")
    with pytest.raises(OSError, match=re.escape(f"cannot write {path}: {reason}")):
        write_free_mps(**base_arguments(path))


# ---------------------------------------------------------------------------
# legal_unique_names

KEYWORDS = {"max", "st", "free", "subject"}


@pytest.mark.parametrize("names, legal", [
    (["x", "x_1", "_y", "Flow_AB"], True),
    ([], True),
    # unique, case sensitive
    (["a", "b", "a"], False),
    (["A", "a"], True),
    # keywords in any case, but not words that only start like one
    (["Max"], False), (["ST"], False), (["free"], False), (["x", "SubJect"], False),
    (["maxi"], True), (["st_"], True), (["subjects"], True),
    # a leading digit, or what reads as an exponent
    (["1a"], False), (["_1a"], True),
    (["e1"], False), (["E"], False), (["e"], False), (["eE"], False), (["ee"], False), (["E9x"], False),
    (["e_x"], True), (["edge"], True), (["E_1"], True), (["x", "e"], False),
    # length
    (["abcdefgh"], True), (["abcdefghi"], False),
    ([""], False),
    # anything but a str
    ([1], False), ([None], False), ([b"x"], False), (["x", 2.5], False),
    # characters other than ASCII letters, digits and "_"
    (["a-b"], False), (["a b"], False), (["a.b"], False), (["x[1]"], False),
    (["\u00e9"], False), (["x\u00e9"], False), (["\uff58"], False),
    (["x\ud800"], False),
])
def test_legal_unique_names(names, legal):
    assert legal_unique_names(names, 8, KEYWORDS) is legal


# ---------------------------------------------------------------------------
# bound_arrays

@pytest.mark.parametrize("bounds, lower, upper", [
    ([[None, None], [0, 1], [-2.5, None], [None, 3]], [-INF, 0, -2.5, -INF], [INF, 1, INF, 3]),
    ([(0, 1.5), [2, 2], (None, -4)], [0, 2, -INF], [1.5, 2, -4]),
    ([[-INF, INF], [-3, -3.0]], [-INF, -3], [INF, -3]),
    ([], [], []),
])
def test_bound_arrays(bounds, lower, upper):
    lo, hi = bound_arrays(bounds, len(bounds))
    for got, want in ((lo, lower), (hi, upper)):
        assert isinstance(got, np.ndarray) and got.dtype == np.float64
        assert got.tolist() == want


@pytest.mark.parametrize("bounds, n", [
    ([[True, 1]], 1),
    ([[0, False]], 1),
    ([["0", 1]], 1),
    ([[0, "1"]], 1),
    ([[NAN, 1]], 1),
    ([[0, NAN]], 1),
    ([[INF, 1]], 1),
    ([[0, -INF]], 1),
    ([[10**400, None]], 1),
    ([[0, 1, 2]], 1),
    ([[0]], 1),
    ([None], 1),
    ([[0, 1]], 2),
    ([[0, 1], [0, 1]], 1),
    (((0, 1),), 1),
])
def test_bound_arrays_gives_none_for_anything_else(bounds, n):
    assert bound_arrays(bounds, n) is None
