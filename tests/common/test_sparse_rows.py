"""Sparse row appenders, the constraint build records, the end of the
constraint pass (_finalize_constraint_state) and the SparseRows view of the
constraint matrices."""

import collections
import copy
import pickle
import re

import numpy as np
import pytest
from scipy.optimize import linprog

from support.scipy_models import build, generator
from tarvo import sparse_emit
from tarvo._solve import solve_problem
from tarvo.linear_problem import LinearProblem
from tarvo.linear_problem_highs import export_linear_problem
from tarvo.sparse_emit import (
    SparseRows,
    _ConstraintBuildContext,
    _ConstraintBuildState,
)

FIELDS = ["A_eq_rows", "A_eq_cols", "A_eq_data", "b_eq",
          "A_ub_rows", "A_ub_cols", "A_ub_data", "b_ub",
          "eq_row_idx", "ub_row_idx"]


def snapshot(state):
    return {f: getattr(state, f) for f in FIELDS}


def test_module_constants():
    assert sparse_emit.BIG_M_DEFAULT == 1000000.0
    assert sparse_emit.BOOL_EPS == 1e-05
    assert type(sparse_emit.BIG_M_DEFAULT) is float and type(sparse_emit.BOOL_EPS) is float


# ---------------------------------------------------------------------------
# _append_sparse_row

def test_dense_row_becomes_triplets_of_its_kind():
    gen = generator()
    state = _ConstraintBuildState()
    gen._append_sparse_row(state, [0.0, 3.0, 0.0, -2.0], 5, sense="ub")
    assert snapshot(state) == {
        "A_eq_rows": [], "A_eq_cols": [], "A_eq_data": [], "b_eq": [],
        "A_ub_rows": [0, 0], "A_ub_cols": [1, 3], "A_ub_data": [3.0, -2.0], "b_ub": [5.0],
        "eq_row_idx": 0, "ub_row_idx": 1,
    }
    gen._append_sparse_row(state, [1, 0, 2], -1.5, sense="eq")
    assert (state.A_eq_rows, state.A_eq_cols, state.A_eq_data) == ([0, 0], [0, 2], [1.0, 2.0])
    assert state.b_eq == [-1.5] and state.eq_row_idx == 1
    assert state.b_ub == [5.0] and state.ub_row_idx == 1


@pytest.mark.parametrize("row, stored", [
    ([0.0, 0.0, 0.0], []),
    ([1e-12, -1e-12, 5e-13], []),
    ([1e-12, -1.1e-12, 1.1e-12], [(1, -1.1e-12), (2, 1.1e-12)]),
    ([], []),
])
def test_negligible_coefficients_are_not_stored_but_the_row_exists(row, stored):
    gen = generator()
    state = _ConstraintBuildState()
    gen._append_sparse_row(state, row, 2, sense="eq")
    assert list(zip(state.A_eq_cols, state.A_eq_data)) == stored
    assert state.A_eq_rows == [0] * len(stored)
    assert state.b_eq == [2.0]
    assert state.eq_row_idx == 1


@pytest.mark.parametrize("rhs", [3, 3.0, True])
def test_rhs_is_stored_as_float(rhs):
    gen = generator()
    state = _ConstraintBuildState()
    gen._append_sparse_row(state, [1.0], rhs, sense="ub")
    assert state.b_ub == [float(rhs)]
    assert type(state.b_ub[0]) is float


def test_rows_are_numbered_by_the_counter_of_their_kind():
    gen = generator()
    state = _ConstraintBuildState()
    senses = ["eq", "ub", "ub", "eq", "ub", "eq", "eq"]
    for k, sense in enumerate(senses):
        gen._append_sparse_row(state, [0.0, float(k + 1)], k, sense=sense)
    eq_rows = [k for k, s in enumerate(senses) if s == "eq"]
    ub_rows = [k for k, s in enumerate(senses) if s == "ub"]
    assert state.eq_row_idx == len(state.b_eq) == len(eq_rows)
    assert state.ub_row_idx == len(state.b_ub) == len(ub_rows)
    assert state.A_eq_rows == list(range(len(eq_rows)))
    assert state.A_eq_data == [k + 1.0 for k in eq_rows]
    assert state.A_ub_rows == list(range(len(ub_rows)))
    assert state.b_ub == [float(k) for k in ub_rows]


def test_counter_is_read_from_the_state_at_each_call():
    # The constraint pass writes rows itself and stores its counter before
    # calling an appender; the appender must use the stored value.
    gen = generator(columns=["a", "b"])
    state = _ConstraintBuildState()
    state.eq_row_idx = 4
    gen._append_sparse_row(state, [0.0, 7.0], 1, sense="eq")
    assert state.A_eq_rows == [4] and state.eq_row_idx == 5
    state.eq_row_idx = 9
    gen._append_sparse_coef_row(state, {0: 1.0}, 1, sense="eq")
    assert state.A_eq_rows == [4, 9] and state.eq_row_idx == 10


def test_row_longer_than_the_column_model_uses_positions_as_columns():
    gen = generator(columns=["a"])
    state = _ConstraintBuildState()
    gen._append_sparse_row(state, [0.0, 0.0, 0.0, 4.0], 0, sense="ub")
    assert state.A_ub_cols == [3]


@pytest.mark.parametrize("sense", ["EQ", "le", "Ub", "", "eq "])
def test_unsupported_sense_leaves_state_unchanged(sense):
    gen = generator(columns=["a", "b"])
    state = _ConstraintBuildState()
    gen._append_sparse_row(state, [1.0, 2.0], 1, sense="eq")
    before = snapshot(state)
    with pytest.raises(ValueError) as info:
        gen._append_sparse_row(state, [3.0, 0.0], 1, sense=sense)
    assert str(info.value) == f"Unsupported sparse row sense: {sense}"
    with pytest.raises(ValueError) as info:
        gen._append_sparse_coef_row(state, {"a": 1.0}, 1, sense=sense)
    assert str(info.value) == f"Unsupported sparse row sense: {sense}"
    assert snapshot(state) == before


@pytest.mark.parametrize("method, arg", [
    ("_append_sparse_row", [1.0]),
    ("_append_sparse_coef_row", {"a": 1.0}),
])
def test_sense_is_keyword_only_and_required(method, arg):
    gen = generator(columns=["a"])
    state = _ConstraintBuildState()
    append = getattr(gen, method)
    with pytest.raises(TypeError):
        append(state, arg, 1.0, "eq")
    with pytest.raises(TypeError):
        append(state, arg, 1.0)
    assert snapshot(state) == snapshot(_ConstraintBuildState())


@pytest.mark.parametrize("kwargs, message", [
    ({"row": (1.0,)}, "Argument 'row' has incorrect type (expected list, got tuple)"),
    ({"row": None}, "Argument 'row' has incorrect type (expected list, got NoneType)"),
    ({"row": np.array([1.0])}, "Argument 'row' has incorrect type (expected list, got numpy.ndarray)"),
    ({"sense": 1}, "Argument 'sense' has incorrect type (expected str, got int)"),
    ({"rhs": "1"}, None),
    ({"rhs": None}, None),
    ({"state": {}}, None),
])
def test_append_sparse_row_type_errors(kwargs, message):
    gen = generator(columns=["a"])
    state = _ConstraintBuildState()
    call = {"state": state, "row": [1.0], "rhs": 1.0, "sense": "eq"}
    call.update(kwargs)
    with pytest.raises(TypeError) as info:
        gen._append_sparse_row(**call)
    if message is not None:
        assert str(info.value) == message
    assert snapshot(state) == snapshot(_ConstraintBuildState())


# ---------------------------------------------------------------------------
# _append_sparse_coef_row

def test_coef_row_by_names_and_column_numbers():
    gen = generator(columns=["a", "b", "c", "d"])
    state = _ConstraintBuildState()
    gen._append_sparse_coef_row(state, {"c": 2, "a": 1.5, 3: -1}, 7, sense="eq")
    # Stored in ascending column order whatever the map's order.
    assert (state.A_eq_rows, state.A_eq_cols, state.A_eq_data) == ([0, 0, 0], [0, 2, 3], [1.5, 2.0, -1.0])
    assert all(type(v) is float for v in state.A_eq_data)
    assert state.b_eq == [7.0] and state.eq_row_idx == 1


def test_names_that_are_not_columns_are_skipped():
    gen = generator(columns=["a", "b"])
    state = _ConstraintBuildState()
    gen._append_sparse_coef_row(state, {"zz": 4.0, "b": 1.0, ("a",): 3.0}, 0, sense="ub")
    assert (state.A_ub_cols, state.A_ub_data) == ([1], [1.0])
    gen._append_sparse_coef_row(state, {"zz": 4.0, "q": "not even a number"}, 6, sense="ub")
    assert state.A_ub_rows == [0]          # the second row has no entry...
    assert state.b_ub == [0.0, 6.0]        # ...but exists
    assert state.ub_row_idx == 2


@pytest.mark.parametrize("coefs, stored", [
    ({"b": 1.0, 1: 2.5}, [(1, 3.5)]),
    ({"b": 1.0, 1: -1.0}, []),
    ({"b": 1.0, 1: -1.0 + 1e-13, "a": 2.0}, [(0, 2.0)]),
    ({True: 4.0, "b": 1.0}, [(1, 5.0)]),   # True is the column number 1
])
def test_name_and_number_of_one_column_add_up(coefs, stored):
    gen = generator(columns=["a", "b"])
    state = _ConstraintBuildState()
    gen._append_sparse_coef_row(state, coefs, 0, sense="eq")
    assert list(zip(state.A_eq_cols, state.A_eq_data)) == stored
    assert state.b_eq == [0.0]


def test_empty_coefficient_map_appends_an_empty_row():
    gen = generator(columns=["a"])
    state = _ConstraintBuildState()
    gen._append_sparse_coef_row(state, {}, 3, sense="eq")
    assert state.A_eq_rows == [] and state.b_eq == [3.0] and state.eq_row_idx == 1


@pytest.mark.parametrize("coefs, got", [
    (collections.OrderedDict(a=1.0), "collections.OrderedDict"),
    ([("a", 1.0)], "list"),
    (None, "NoneType"),
])
def test_coefficient_map_must_be_a_dict(coefs, got):
    gen = generator(columns=["a"])
    state = _ConstraintBuildState()
    with pytest.raises(TypeError) as info:
        gen._append_sparse_coef_row(state, coefs, 0, sense="eq")
    assert str(info.value).startswith(
        f"Argument 'coef_by_var' has incorrect type (expected dict, got {got})")
    assert snapshot(state) == snapshot(_ConstraintBuildState())


def test_coef_row_argument_type_errors():
    gen = generator(columns=["a"])
    state = _ConstraintBuildState()
    for kwargs in [{"rhs": "0"}, {"sense": b"eq"}, {"state": None}]:
        call = {"state": state, "coef_by_var": {"a": 1.0}, "rhs": 0, "sense": "eq"}
        call.update(kwargs)
        with pytest.raises(TypeError):
            gen._append_sparse_coef_row(**call)
    assert snapshot(state) == snapshot(_ConstraintBuildState())


def test_coef_row_uses_the_column_model_at_the_time_of_the_call():
    gen = generator(columns=["a"])
    state = _ConstraintBuildState()
    gen._append_sparse_coef_row(state, {"b": 1.0}, 0, sense="eq")
    gen.var_names = ["a", "b"]
    gen.var_indices = {"a": 0, "b": 1}
    gen._append_sparse_coef_row(state, {"b": 1.0}, 0, sense="eq")
    assert (state.A_eq_rows, state.A_eq_cols) == ([1], [1])


# ---------------------------------------------------------------------------
# Build records

def test_new_build_state_is_empty_and_owns_its_lists():
    first = _ConstraintBuildState()
    second = _ConstraintBuildState()
    empty = {f: [] for f in FIELDS[:8]}
    empty.update(eq_row_idx=0, ub_row_idx=0)
    assert snapshot(first) == empty
    generator(columns=["a"])._append_sparse_row(first, [1.0], 1, sense="eq")
    assert snapshot(second) == empty
    assert first.b_eq == [1.0]


def test_build_state_fields_by_position_and_by_name():
    values = [[0], [1], [2.0], [3.0], [1], [0], [4.0], [0.0, 5.0], 1, 2]
    state = _ConstraintBuildState(*values)
    assert [getattr(state, f) for f in FIELDS] == values
    state = _ConstraintBuildState(eq_row_idx=2, b_ub=[1.0])
    assert state.eq_row_idx == 2 and state.b_ub == [1.0] and state.A_eq_rows == []
    state.A_ub_cols = [3, 4]
    state.ub_row_idx = 7
    assert state.A_ub_cols == [3, 4] and state.ub_row_idx == 7


def test_build_state_list_fields_read_as_fresh_lists():
    state = _ConstraintBuildState(A_eq_rows=[0])
    state.A_eq_rows.append(5)        # changes only the copy that was read
    assert state.A_eq_rows == [0]


@pytest.mark.parametrize("kwargs", [
    {"A_eq_rows": (0,)},
    {"b_eq": (1.0,)},
    {"A_eq_rows": ["a"]},
    {"A_ub_data": ["x"]},
    {"eq_row_idx": "1"},
])
def test_build_state_refuses_wrong_field_types(kwargs):
    with pytest.raises(TypeError):
        _ConstraintBuildState(**kwargs)


def test_build_context_refers_to_the_maps_it_was_given():
    state = _ConstraintBuildState()
    truth, subtree = {"k": "b1"}, {}
    ctx = _ConstraintBuildContext(state=state, comparison_truth_cache=truth, subtree_var_cache=subtree)
    assert ctx.state is state
    assert ctx.comparison_truth_cache is truth
    assert ctx.subtree_var_cache is subtree
    assert ctx.expr_memo == {} and ctx.neg_cache == {}
    # Entries made through the context land in the caller's map and back.
    ctx.subtree_var_cache["s"] = "b2"
    assert subtree == {"s": "b2"}
    truth["k2"] = "b3"
    assert ctx.comparison_truth_cache == {"k": "b1", "k2": "b3"}


def test_build_context_memo_maps_are_new_per_context_unless_given():
    state = _ConstraintBuildState()
    first = _ConstraintBuildContext(state, {}, {})
    second = _ConstraintBuildContext(state, {}, {})
    first.expr_memo["e"] = 1
    first.neg_cache["x"] = "nx"
    assert second.expr_memo == {} and second.neg_cache == {}
    assert first.expr_memo == {"e": 1} and first.neg_cache == {"x": "nx"}
    memo, neg = {"m": 1}, {}
    third = _ConstraintBuildContext(state, {}, {}, expr_memo=memo, neg_cache=neg)
    assert third.expr_memo is memo and third.neg_cache is neg


def test_build_context_with_the_generators_long_lived_caches():
    gen = generator()
    ctx = _ConstraintBuildContext(state=_ConstraintBuildState(),
                                  comparison_truth_cache=gen._comparison_truth_cache,
                                  subtree_var_cache=gen._bool_subtree_cache)
    ctx.comparison_truth_cache["cmp"] = "t1"
    ctx.subtree_var_cache["sub"] = "s1"
    assert gen._comparison_truth_cache == {"cmp": "t1"}
    assert gen._bool_subtree_cache == {"sub": "s1"}


@pytest.mark.parametrize("kwargs", [
    {},
    {"state": None},
    {"state": None, "comparison_truth_cache": {}},
])
def test_build_context_requires_its_three_fields(kwargs):
    with pytest.raises(TypeError):
        _ConstraintBuildContext(**kwargs)


# ---------------------------------------------------------------------------
# _finalize_constraint_state and the emitted matrices

def lp_state(gen):
    """a + 2c = 4;  -b <= -1;  0 <= 2;  5b + c <= 10."""
    state = _ConstraintBuildState()
    gen._append_sparse_coef_row(state, {"a": 1, "c": 2}, 4, sense="eq")
    gen._append_sparse_coef_row(state, {"b": -1}, -1, sense="ub")
    gen._append_sparse_row(state, [0.0, 0.0, 0.0], 2, sense="ub")
    gen._append_sparse_row(state, [0, 5, 1], 10, sense="ub")
    return state


def test_finalize_builds_dense_views_and_right_hand_sides():
    gen = generator(columns=["a", "b", "c"])
    gen._finalize_constraint_state(lp_state(gen))
    assert isinstance(gen.A_eq, SparseRows) and isinstance(gen.A_ub, SparseRows)
    assert gen.A_eq == [[1.0, 0.0, 2.0]]
    assert gen.A_ub == [[0.0, -1.0, 0.0], [0.0, 0.0, 0.0], [0.0, 5.0, 1.0]]
    assert gen.A_eq.shape == (1, 3) and gen.A_ub.shape == (3, 3)
    assert gen.A_ub.nnz == 3
    assert gen.b_eq == [4.0] and gen.b_ub == [-1.0, 2.0, 10.0]


def test_finalize_script_lines_rebuild_the_matrices_and_solve_with_highs():
    gen = generator(columns=["a", "b", "c"])
    state = lp_state(gen)
    before = gen.scipy_code_lines
    gen._finalize_constraint_state(state)
    lines = gen.scipy_code_lines
    assert lines[:len(before)] == before
    ns = {}
    exec("\n".join(lines[len(before):]), ns)
    for name in FIELDS[:8]:
        assert ns[name] == getattr(state, name), name
    assert np.array_equal(ns["A_eq"].toarray(), np.array(gen.A_eq.tolist()))
    assert np.array_equal(ns["A_ub"].toarray(), np.array(gen.A_ub.tolist()))
    res = linprog([1.0, 1.0, -1.0], A_ub=ns["A_ub"], b_ub=ns["b_ub"], A_eq=ns["A_eq"],
                  b_eq=ns["b_eq"], bounds=[(0, None)] * 3, method="highs")
    assert res.status == 0
    assert res.x == pytest.approx([0.0, 1.0, 2.0])
    assert res.fun == pytest.approx(-1.0)


def test_finalize_without_rows():
    gen = generator(columns=["a", "b"])
    before = gen.scipy_code_lines
    gen._finalize_constraint_state(_ConstraintBuildState())
    assert gen.A_eq == [] and gen.A_ub == [] and len(gen.A_eq) == 0
    assert gen.A_eq.shape == (0, 2) and gen.A_ub.nnz == 0
    assert gen.b_eq == [] and gen.b_ub == []
    ns = {}
    exec("\n".join(gen.scipy_code_lines[len(before):]), ns)
    assert ns["A_eq"] is None and ns["A_ub"] is None
    assert ns["b_eq"] == [] and ns["b_ub"] == []


def test_finalize_keeps_empty_rows_and_the_column_count():
    gen = generator(columns=["a", "b", "c", "d"])
    state = _ConstraintBuildState()
    gen._append_sparse_row(state, [1e-13], 1, sense="eq")
    gen._append_sparse_coef_row(state, {"d": 2.0}, 2, sense="eq")
    gen._finalize_constraint_state(state)
    assert gen.A_eq == [[0.0, 0.0, 0.0, 0.0], [0.0, 0.0, 0.0, 2.0]]
    assert gen.A_eq.shape == (2, 4)


def test_finalize_refuses_what_is_not_a_build_state():
    gen = generator(columns=["a"])
    with pytest.raises(TypeError):
        gen._finalize_constraint_state({"b_eq": []})


# ---------------------------------------------------------------------------
# SparseRows as a list of dense rows

DENSE = [[0.0, -1.0, 0.0], [0.0, 0.0, 0.0], [0.0, 5.0, 1.0]]


@pytest.fixture
def rows():
    gen = generator(columns=["a", "b", "c"])
    gen._finalize_constraint_state(lp_state(gen))
    return gen.A_ub


def test_sparse_rows_read_as_a_list_of_dense_rows(rows):
    assert len(rows) == 3 and bool(rows)
    assert [rows[i] for i in range(3)] == DENSE
    assert rows[-1] == DENSE[-1] and rows[-3] == DENSE[0]
    assert isinstance(rows[0], list) and all(type(v) is float for v in rows[0])
    assert list(rows) == DENSE
    assert [r for r in rows] == DENSE
    assert rows[1:] == DENSE[1:]
    assert repr(rows) == repr(DENSE) and repr(rows[2]) == repr(DENSE[2])
    assert isinstance(rows, collections.abc.Sequence)
    assert SparseRows(DENSE) == rows and SparseRows() == [] and SparseRows().shape == (0, 0)


@pytest.mark.parametrize("index", [3, -4, 100])
def test_sparse_rows_index_out_of_range(rows, index):
    with pytest.raises(IndexError):
        rows[index]


@pytest.mark.parametrize("other, equal", [
    (DENSE, True),
    ([[0, -1, 0], [0, 0, 0], [0, 5, 1]], True),
    (DENSE[:2], False),
    ([[0.0, -1.0, 0.0], [0.0, 0.0, 0.0], [0.0, 5.0, 2.0]], False),
    ([], False),
    (tuple(DENSE), False),
    (None, False),
])
def test_sparse_rows_equality_with_lists(rows, other, equal):
    assert (rows == other) is equal
    assert (rows != other) is (not equal)
    assert (other == rows) is equal


def test_sparse_rows_compare_with_sparse_rows(rows):
    gen = generator(columns=["a", "b", "c"])
    gen._finalize_constraint_state(lp_state(gen))
    assert rows == gen.A_ub
    assert not (rows == gen.A_eq)


def test_compressed_arrays_and_tocsr_agree_with_the_dense_rows(rows):
    assert rows.shape == (3, 3)
    assert rows.nnz == 3
    assert list(rows.indptr) == [0, 1, 1, 3]
    assert list(rows.indices) == [1, 1, 2]
    assert list(rows.data) == [-1.0, 5.0, 1.0]
    csr = rows.tocsr()
    assert csr.shape == (3, 3) and csr.nnz == 3
    assert np.array_equal(csr.toarray(), np.array(DENSE))


def test_assigned_lists_read_back_as_sparse_rows():
    gen = generator(columns=["a", "b"])
    gen.A_eq = [[1.0, 0.0], [0.0, 2]]
    assert isinstance(gen.A_eq, SparseRows)
    assert gen.A_eq == [[1.0, 0.0], [0.0, 2.0]]
    assert gen.A_eq.nnz == 2 and gen.A_eq.shape == (2, 2)


# ---------------------------------------------------------------------------
# Writing: an entry set on a row read from SparseRows changes the rows; a
# change of length is refused

@pytest.mark.parametrize("statement, changed", [
    ("rows[0][1] = 4", {0: [0.0, 4.0, 0.0]}),
    ("rows[2][1] = 0", {2: [0.0, 0.0, 1.0]}),                   # the entry is dropped
    ("rows[1][2] = -2.5", {1: [0.0, 0.0, -2.5]}),                # a new entry
    ("rows[-1][-3] = True", {2: [1.0, 5.0, 1.0]}),
    ("row = rows[2]; row[0] = 1; row[2] = 0", {2: [1.0, 5.0, 0.0]}),
    ("rows[2][0:2] = (3, 0)", {2: [3.0, 0.0, 1.0]}),
    ("rows[2][::2] = [8, 9]", {2: [8.0, 5.0, 9.0]}),
    ("rows[1] = [1, 0, 2]", {1: [1.0, 0.0, 2.0]}),
    ("rows[:2] = [[1, 1, 1], [0, 0, 0]]", {0: [1.0, 1.0, 1.0]}),
    ("rows[2].sort()", {2: [0.0, 1.0, 5.0]}),
    ("rows[2].reverse()", {2: [1.0, 5.0, 0.0]}),
])
def test_writes_change_the_rows(rows, statement, changed):
    expected = [changed.get(i, row) for i, row in enumerate(DENSE)]
    ns = {"rows": rows}
    exec(statement, ns)
    assert rows == expected
    assert np.array_equal(rows.tocsr().toarray(), np.array(expected))
    assert rows.nnz == sum(v != 0 for row in expected for v in row)
    assert list(rows.indices) == [j for row in expected for j, v in enumerate(row) if v]
    if "row" in ns:
        assert ns["row"] == expected[2] and all(type(v) is float for v in ns["row"])


@pytest.mark.parametrize("statement", ["rows[0][1] = 4", "rows[2][1] = 0", "rows[1] = [1, 0, 2]", "rows[2].sort()",
                                       "row = rows[2]; row[0] = 1"])
def test_arrays_read_before_a_write_keep_what_they_read(statement):
    # (the arrays of rows of its own, as a problem record's, are lent without a copy)
    rows = SparseRows(DENSE)
    before = rows.indptr, rows.indices, rows.data
    exec(statement, {"rows": rows})
    assert [list(a) for a in before] == [[0, 1, 1, 3], [1, 1, 2], [-1.0, 5.0, 1.0]]
    assert list(rows.indices) == [j for row in rows for j, v in enumerate(row) if v]
    with pytest.raises(ValueError, match="read-only"):
        before[2][0] = 7.0


def test_arrays_taken_over_leave_the_rows_empty_unless_an_array_read_before_still_reads_them():
    rows = SparseRows(DENSE)
    taken = rows._take_arrays()
    assert [list(a) for a in taken] == [[0, 1, 1, 3], [1, 1, 2], [-1.0, 5.0, 1.0]]
    assert len(rows) == 0 and rows.nnz == 0
    # An array read before holds the rows: they give copies and stay whole.
    rows = SparseRows(DENSE)
    indices = rows.indices
    copies = rows._take_arrays()
    assert rows == DENSE and list(indices) == [1, 1, 2] and [list(a) for a in copies] == [list(a) for a in taken]


@pytest.mark.parametrize("statement, exc, message", [
    ("rows[0].append(1.0)", TypeError, "cannot change its length"),
    ("rows[0].extend([1.0])", TypeError, "cannot change its length"),
    ("rows[0].insert(0, 1.0)", TypeError, "cannot change its length"),
    ("rows[0].pop()", TypeError, "cannot change its length"),
    ("rows[0].remove(0.0)", TypeError, "cannot change its length"),
    ("rows[0].clear()", TypeError, "cannot change its length"),
    ("del rows[0][0]", TypeError, "cannot change its length"),
    ("row = rows[0]; row += [1.0]", TypeError, "cannot change its length"),
    ("row = rows[0]; row *= 2", TypeError, "cannot change its length"),
    ("rows[0][0:2] = [1.0]", TypeError, "the slice has 2 entries, not 1"),
    ("rows[0][0] = 'a'", TypeError, "must be real number"),
    ("rows[0]['a'] = 1", TypeError, "list indices must be integers or slices"),
    ("rows[0][3] = 1", IndexError, "list assignment index out of range"),
    ("rows[0] = [1, 2]", ValueError, "has 3 entries (one per column), not 2"),
    ("rows[0] = [1, 2, 'a']", TypeError, "must be real number"),
    ("rows[3] = [1, 2, 3]", IndexError, "list assignment index out of range"),
    ("rows[:2] = [[1, 2, 3]]", TypeError, "SparseRows keeps its number of rows"),
    ("del rows[0]", TypeError, "SparseRows keeps its number of rows"),
])
def test_writes_that_would_be_lost_are_refused(rows, statement, exc, message):
    with pytest.raises(exc, match=re.escape(message)):
        exec(statement, {"rows": rows})
    assert rows == DENSE and rows.nnz == 3


def test_the_generators_rows_take_writes():
    gen = generator(columns=["a", "b", "c"])
    gen._finalize_constraint_state(lp_state(gen))
    gen.A_ub[0][2] = 3.0
    assert gen.A_ub[0] == [0.0, -1.0, 3.0] and gen.A_ub.nnz == 4
    # A row read before the generator's rows were replaced no longer writes.
    row = gen.A_eq[0]
    gen.A_eq = []
    with pytest.raises(ValueError, match="no longer one of the SparseRows it was read from"):
        row[0] = 1.0


def test_a_written_problem_record_solves_with_the_written_coefficient():
    gen, problem = build("dvar float+ x; dvar float+ y;\nmaximize 2 * x + y;\nsubject to { x + y <= 4; }")
    problem.A_ub[0][0] = 3.0
    assert problem.A_ub == [[3.0, 1.0]]
    assert solve_problem(problem)["objective_value"] == pytest.approx(4.0)
    assert gen.A_ub == [[1.0, 1.0]]  # the record holds its own rows


# ---------------------------------------------------------------------------
# Copies and pickles: equal, independent, and kept sparse

COPIES = {"copy": copy.copy, "deepcopy": copy.deepcopy}
COPIES.update({f"pickle-{p}": (lambda x, p=p: pickle.loads(pickle.dumps(x, protocol=p)))
               for p in range(pickle.HIGHEST_PROTOCOL + 1)})


@pytest.mark.parametrize("how", COPIES)
def test_sparse_rows_copies_are_equal_and_independent(rows, how):
    dup = COPIES[how](rows)
    assert type(dup) is SparseRows and dup == rows == DENSE
    assert dup.shape == rows.shape and dup.nnz == rows.nnz
    for field in ("indptr", "indices", "data"):
        assert list(getattr(dup, field)) == list(getattr(rows, field))
    dup[0][0] = 1.0
    rows[2][2] = 0.0
    assert dup[2] == DENSE[2] and rows[0] == DENSE[0]
    # Rows without entries keep their column count.
    empty = COPIES[how](generator(columns=["a", "b"]).A_eq)
    assert empty == [] and empty.shape == (0, 0)
    gen = generator(columns=["a", "b"])
    gen._finalize_constraint_state(_ConstraintBuildState())
    assert COPIES[how](gen.A_eq).shape == (0, 2)


def test_copies_and_pickles_of_a_row_are_plain_lists(rows):
    row = rows[2]
    for dup in (copy.copy(row), copy.deepcopy(row), pickle.loads(pickle.dumps(row)), row.copy(), row[:]):
        assert type(dup) is list and dup == DENSE[2]
        dup.append(1.0)
    assert rows == DENSE


MODEL = """dvar float+ x in 0..10; dvar int+ y in 0..10; dvar float z;
maximize 3 * x + 2 * y - z + 1;
subject to { x + y <= 4.5; x - y == 1; z >= -2; z <= x; }"""


@pytest.mark.parametrize("how", COPIES)
def test_problem_record_copies_solve_and_export_like_the_record(how, tmp_path):
    _, problem = build(MODEL)
    dup = COPIES[how](problem)
    assert type(dup) is LinearProblem
    for field in LinearProblem.__slots__:
        assert getattr(dup, field) == getattr(problem, field), field
    want = solve_problem(problem)
    got = solve_problem(dup)
    assert got["status"] == want["status"] == "OPTIMAL"
    assert got["objective_value"] == pytest.approx(want["objective_value"])
    assert got["solution"] == pytest.approx(want["solution"])
    for suffix in (".lp", ".mps"):
        (tmp_path / "a").mkdir(exist_ok=True)
        (tmp_path / "b").mkdir(exist_ok=True)
        export_linear_problem(problem, tmp_path / "a" / f"m{suffix}")
        export_linear_problem(dup, tmp_path / "b" / f"m{suffix}")
        assert (tmp_path / "b" / f"m{suffix}").read_text() == (tmp_path / "a" / f"m{suffix}").read_text()
    if how != "copy":  # a shallow copy shares its fields, as any copy does
        dup.A_ub[0][0] = 123.0
        assert problem.A_ub[0][0] != 123.0


def test_copies_and_pickles_stay_linear_in_the_nonzeros():
    # 2000 rows over ten million columns: 6000 nonzeros, 160 GB as dense rows.
    n_cols, n_rows = 10_000_000, 2000
    cols = np.array([[r, n_rows + 7 * r, n_cols - 1 - r] for r in range(n_rows)])
    state = (n_cols, np.arange(0, 3 * n_rows + 1, 3), cols.ravel(), np.tile([1.0, -2.0, 0.5], n_rows))
    rows = sparse_emit._sparse_rows_from_state(state)
    assert rows.shape == (n_rows, n_cols) and rows.nnz == 3 * n_rows
    record = LinearProblem(sense="minimize", var_names=[], bounds=[], integrality=[], c=[], A_eq=rows, b_eq=[],
                           A_ub=rows, b_ub=[], objective_offset=0.0)
    assert len(pickle.dumps(rows)) < 200_000
    assert len(pickle.dumps(record)) < 400_000
    dup = copy.deepcopy(record)
    assert dup.A_ub.nnz == rows.nnz and list(dup.A_eq.indices[:3]) == list(cols[0])
    # Equality of two SparseRows goes entry by entry too.
    assert pickle.loads(pickle.dumps(rows)) == rows
    assert sparse_emit._sparse_rows_from_state(state[:3] + (state[3] * 2,)) != rows


@pytest.mark.parametrize("state, message", [
    ((2, [0, 1], [0]), "a tuple (ncols, indptr, indices, data)"),
    ((-1, [0], [], []), "ncols is negative"),
    ((2, [1, 1], [0], [1.0]), "indptr must start at 0"),
    ((2, [0, 2], [0], [1.0]), "do not agree in length"),
    ((2, [0, 2, 1, 2], [0, 1], [1.0, 2.0]), "indptr must not decrease"),
    ((2, [0, 1], [2], [1.0]), "a column index lies outside the columns"),
    ((3, [0, 2], [1, 1], [1.0, 2.0]), "must ascend without repeats"),
    ((2, [[0, 1]], [0], [1.0]), "indptr is not a flat array"),
    ((2, "x", [0], [1.0]), "indptr is not a flat array"),
])
def test_a_damaged_pickle_state_is_refused(state, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        sparse_emit._sparse_rows_from_state(state)


# ---------------------------------------------------------------------------
# Many columns

def test_thousands_of_rows_over_two_hundred_thousand_columns():
    n, m = 200_000, 3000
    names = [f"x_{i}" for i in range(n)]
    gen = generator(columns=names)
    state = _ConstraintBuildState()
    expected = {"eq": [], "ub": []}
    for r in range(m):
        sense = "eq" if r % 2 else "ub"
        cols = {r: 1.0, (r * 7919) % n: 2.0, n - 1 - r: -1.0}
        coefs = {}
        for col, v in cols.items():
            coefs[names[col]] = coefs.get(names[col], 0.0) + v
        expected[sense].append(coefs)
        gen._append_sparse_coef_row(state, coefs, r, sense=sense)
    gen._finalize_constraint_state(state)

    for sense, rows in [("eq", gen.A_eq), ("ub", gen.A_ub)]:
        want = expected[sense]
        assert rows.shape == (len(want), n)
        assert rows.nnz == sum(len(c) for c in want)
        assert list(np.diff(rows.indptr)) == [len(c) for c in want]
    assert gen.b_eq == [float(r) for r in range(1, m, 2)]
    # Spot checks of single rows, read both ways.
    k = 777
    row = gen.A_ub[k]
    assert len(row) == n
    assert {names[i]: v for i, v in enumerate(row) if v} == expected["ub"][k]
    csr = gen.A_eq.tocsr()
    k = len(expected["eq"]) - 1
    got = {names[j]: v for j, v in zip(csr.indices[csr.indptr[k]:csr.indptr[k + 1]],
                                        csr.data[csr.indptr[k]:csr.indptr[k + 1]])}
    assert got == expected["eq"][k]
