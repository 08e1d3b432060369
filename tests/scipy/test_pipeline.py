"""build_problem: pass order, the LinearProblem record, top-level 0/1 fixings,
completion of the column lists, the metadata script lines, and rebuilding."""

import ast as pyast
import math

import numpy as np
import pytest

from support.nodes import cons, dvar, model, name, string
from support.nodes import num as number
from tarvo.linear_problem import LinearProblem
from tarvo.sparse_emit import SciPyCSCCodeGenerator

FIELDS = ["sense", "var_names", "bounds", "integrality", "c", "A_eq", "b_eq", "A_ub", "b_ub",
          "objective_offset"]


def fix(left, value, op="=="):
    """`left op value`; a text as `left` is a variable's name."""
    return cons(name(left) if isinstance(left, str) else left, op, number(value))


def record_fields(rec):
    out = {}
    for name in FIELDS:
        value = getattr(rec, name)
        out[name] = [list(row) for row in value] if name in ("A_eq", "A_ub") else value
    return out


def rhs(line):
    return pyast.literal_eval(line.split(" = ", 1)[1])


# ---------------------------------------------------------------------------
# build_problem and its record


def test_build_problem_returns_the_record_of_the_built_problem():
    gen = SciPyCSCCodeGenerator(model(
        declarations=[dvar("x", "float+"), dvar("y", "int"), dvar("b", "boolean"), dvar("z")],
        objective=number(4)))
    rec = gen.build_problem()
    assert type(rec) is LinearProblem
    assert record_fields(rec) == {
        "sense": "minimize",
        "var_names": ["x", "y", "b", "z"],
        "bounds": [[0, None], [None, None], [0, 1], [None, None]],
        "integrality": [0, 1, 1, 0],
        "c": [0.0, 0.0, 0.0, 0.0],
        "A_eq": [],
        "b_eq": [],
        "A_ub": [],
        "b_ub": [],
        "objective_offset": 4.0,
    }
    assert type(rec.sense) is str
    assert type(rec.objective_offset) is float
    # the state holds the same finished problem
    assert gen.var_names == rec.var_names
    assert gen.bounds == rec.bounds
    assert gen.integrality == rec.integrality
    assert gen.c == rec.c


def test_build_problem_as_arrays_holds_the_same_problem():
    gen = SciPyCSCCodeGenerator(model(
        declarations=[dvar("x", "float+"), dvar("y", "int"), dvar("b", "boolean")],
        constraints=[fix("x", 2, "<="), fix("y", 1), cons(name("b"), ">=", name("x"))], objective=number(4)))
    lists = gen.build_problem()
    arrays = gen.build_problem(arrays=True)
    assert type(arrays.c) is np.ndarray and arrays.c.dtype == np.float64
    # the bounds as the rows tightened them
    assert lists.bounds == [[0, 2.0], [1.0, 1.0], [0, 1]]
    assert arrays.bounds.tolist() == [[0.0, 2.0], [1.0, 1.0], [0.0, 1.0]]
    assert arrays.integrality.tolist() == lists.integrality
    assert arrays.c.tolist() == lists.c
    assert arrays.b_eq.tolist() == lists.b_eq and arrays.b_ub.tolist() == lists.b_ub
    # a side without a bound is infinite
    free = SciPyCSCCodeGenerator(model([dvar("z")])).build_problem(arrays=True)
    assert free.bounds.tolist() == [[-np.inf, np.inf]]
    assert [list(r) for r in arrays.A_ub] == [list(r) for r in lists.A_ub]
    assert (arrays.var_names, arrays.sense, arrays.objective_offset) == (lists.var_names, lists.sense, 4.0)


def test_a_build_of_the_problem_alone_writes_the_metadata_lines_when_they_are_read():
    gen = SciPyCSCCodeGenerator(model([dvar("x", "int+"), dvar("y", "float")]))
    gen.build_problem()
    gen.var_names = ["p", "q"]  # the lines are those of the build
    assert "var_names = ['x', 'y']" in gen.scipy_code_lines


@pytest.mark.parametrize("objective_type, sense", [
    ("minimize", "minimize"),
    ("maximize", "maximize"),
    ("Maximize", "minimize"),
    ("max", "minimize"),
    ("", "minimize"),
])
def test_record_sense(objective_type, sense):
    gen = SciPyCSCCodeGenerator(model([dvar("x")], objective_type=objective_type))
    assert gen.build_problem().sense == sense


def test_record_shares_no_list_with_the_generator():
    gen = SciPyCSCCodeGenerator(model([dvar("x", "boolean"), dvar("y")], constraints=[fix("x", 1)]))
    rec = gen.build_problem()
    before = {name: getattr(gen, name) for name in ("var_names", "bounds", "integrality", "c", "b_eq")}
    rec.var_names.append("extra")
    rec.bounds[0][1] = 99
    rec.integrality[0] = 7
    rec.c.append(1.0)
    rec.b_eq[0] = 42.0
    for name, value in before.items():
        assert getattr(gen, name) == value, name
    assert list(gen.A_eq) == [[1.0, 0.0]]
    again = gen._snapshot_linear_problem()
    assert again.bounds is not gen.bounds
    assert again.bounds[0] is not rec.bounds[0]
    assert again.var_names == ["x", "y"]


def test_pipeline_writes_its_lines_in_pass_order():
    gen = SciPyCSCCodeGenerator(model([dvar("x")]), {"n": 3})
    gen.build_problem()
    lines = gen.scipy_code_lines
    marker = lines.index("# Build LP vectors/matrices")
    assert lines[marker - 1] == ""
    assert lines.index("n = 3") < marker
    var_line = lines.index("var_names = ['x']")
    cost_line = next(i for i, line in enumerate(lines) if line.startswith("c = "))
    offset_line = next(i for i, line in enumerate(lines) if line.startswith("objective_offset = "))
    assert marker < var_line < cost_line < offset_line
    # nothing of the pipeline is indented
    assert all(not line.startswith(" ") for line in lines)


@pytest.mark.parametrize("objective, missing", [
    (None, "objective"),
    ({"expression": number(1)}, "type"),
    ({"type": "minimize"}, "expression"),
])
def test_missing_objective_parts_fail_in_the_objective_pass(objective, missing):
    tree = {"declarations": [dvar("x")], "constraints": []}
    if objective is not None:
        tree["objective"] = objective
    gen = SciPyCSCCodeGenerator(tree)
    with pytest.raises(KeyError) as info:
        gen.build_problem()
    assert info.value.args == (missing,)
    # what the steps before had done stays
    assert "# Build LP vectors/matrices" in gen.scipy_code_lines
    assert gen.var_names == ["x"]


# ---------------------------------------------------------------------------
# Top-level 0/1 fixings


def fixing_generator(constraints, A_eq=(), b_eq=(), names=("x", "y", "z")):
    gen = SciPyCSCCodeGenerator(model(constraints=constraints))
    gen.var_names = list(names)
    gen.var_indices = {n: i for i, n in enumerate(names)}
    gen.A_eq = [list(r) for r in A_eq]
    gen.b_eq = list(b_eq)
    return gen


@pytest.mark.parametrize("value", [1, 1.0, True, 0, 0.0, False])
def test_fixing_adds_a_unit_row(value):
    gen = fixing_generator([fix("y", value)])
    gen._apply_top_level_binary_assignments()
    assert list(gen.A_eq) == [[0.0, 1.0, 0.0]]
    assert gen.b_eq == [float(value)]
    assert type(gen.b_eq[0]) is float


@pytest.mark.parametrize("row, b", [
    ([-1.0, 5.0, 0.0], 1.0),       # coefficient -1, whatever else the row holds
    ([1.0, 0.0, 3.0], 1.0),
    ([1.0, 0.0, 0.0], 1.0 + 5e-9),  # within 1e-8
    ([1.0, 0.0, 0.0], 1 - 9e-9),
])
def test_fixing_already_present_adds_nothing(row, b):
    gen = fixing_generator([fix("x", 1)], A_eq=[row], b_eq=[b])
    gen._apply_top_level_binary_assignments()
    assert list(gen.A_eq) == [row]
    assert gen.b_eq == [b]


@pytest.mark.parametrize("row, b", [
    ([2.0, 0.0, 0.0], 1.0),        # magnitude must be exactly 1
    ([0.5, 0.0, 0.0], 1.0),
    ([0.0, 1.0, 0.0], 1.0),        # 1 at another column
    ([1.0, 0.0, 0.0], 0.0),        # other right-hand side
    ([1.0, 0.0, 0.0], 1.0 + 2e-8),
])
def test_fixing_with_a_non_matching_row_appends(row, b):
    gen = fixing_generator([fix("x", 1)], A_eq=[row], b_eq=[b])
    gen._apply_top_level_binary_assignments()
    assert list(gen.A_eq) == [row, [1.0, 0.0, 0.0]]
    assert gen.b_eq == [b, 1.0]


def test_fixing_to_zero_finds_a_row_with_zero_right_hand_side():
    gen = fixing_generator([fix("z", 0)], A_eq=[[0.0, 0.0, 1.0]], b_eq=[0.0])
    gen._apply_top_level_binary_assignments()
    assert gen.b_eq == [0.0]


def test_same_fixing_twice_adds_one_row():
    gen = fixing_generator([fix("x", 1), fix("x", 1), fix("y", 0), fix("x", 0)])
    gen._apply_top_level_binary_assignments()
    assert list(gen.A_eq) == [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [1.0, 0.0, 0.0]]
    assert gen.b_eq == [1.0, 0.0, 0.0]


@pytest.mark.parametrize("constraint", [
    fix("x", 2),
    fix("x", -1),
    fix("x", 1, op="<="),
    fix("x", 1, op="="),
    cons(number(1), "==", name("x")),
    cons(name("x"), "==", name("y")),
    cons(name("x"), "==", string(1)),
    cons(name("x"), "==", number("1")),
    fix("w", 1),  # not a column
    {**cons(name("x"), "==", number(1)), "type": "labeled_constraint"},
    {"type": "forall", "iterators": [], "constraint": fix("x", 1)},
    {"type": "forall", "iterators": [], "constraints": [fix("x", 1)]},
])
def test_constraints_that_are_not_top_level_fixings_add_nothing(constraint):
    gen = fixing_generator([constraint])
    gen._apply_top_level_binary_assignments()
    assert list(gen.A_eq) == []
    assert gen.b_eq == []


def test_fixing_of_an_indexed_name():
    left = {"type": "indexed_name", "name": "x",
            "dimensions": [{"type": "number_literal_index", "value": 2}]}
    gen = fixing_generator([fix(left, 1)], names=("x_1", "x_2"))
    gen._apply_top_level_binary_assignments()
    assert list(gen.A_eq) == [[0.0, 1.0]]
    assert gen.b_eq == [1.0]


def test_fixing_pairs_rows_with_right_hand_sides_by_position():
    # a row without a right-hand side is no match; the check never reads past b_eq
    gen = fixing_generator([fix("y", 1)], A_eq=[[0, 1, 0], [0, 1, 0]], b_eq=[5.0])
    gen._apply_top_level_binary_assignments()
    assert len(gen.A_eq) == 3
    assert list(gen.A_eq)[2] == [0.0, 1.0, 0.0]
    assert gen.b_eq == [5.0, 1.0]


def test_fixing_leaves_the_script_and_columns_alone():
    gen = fixing_generator([fix("x", 1)])
    gen.scipy_code_lines = ["b_eq = []", "A_eq = None"]
    gen._apply_top_level_binary_assignments()
    assert gen.scipy_code_lines == ["b_eq = []", "A_eq = None"]
    assert gen.var_names == ["x", "y", "z"]


def test_fixing_without_constraints_list():
    gen = fixing_generator([])
    gen.ast = {"declarations": []}
    gen._apply_top_level_binary_assignments()
    assert gen.b_eq == []


def test_fixing_of_a_column_number_outside_the_columns_is_an_error():
    gen = fixing_generator([fix("x", 1)])
    gen.var_indices = {"x": 5}
    with pytest.raises(IndexError):
        gen._apply_top_level_binary_assignments()


def test_fixing_through_build_reaches_the_record():
    gen = SciPyCSCCodeGenerator(model([dvar("x", "boolean"), dvar("y", "boolean")],
                                      constraints=[fix("y", 1)]))
    rec = gen.build_problem()
    assert list(rec.A_eq) == [[0.0, 1.0]]
    assert rec.b_eq == [1.0]


# ---------------------------------------------------------------------------
# Completion of the column lists


@pytest.mark.parametrize("bounds, integrality, c, want_bounds, want_integrality, want_c", [
    ([[None, None]], [0], [2.0],
     [[None, None], [0, 1], [0, 1]], [0, 1, 1], [2.0, 0.0, 0.0]),
    ([], [], [],
     [[0, 1], [0, 1], [0, 1]], [1, 1, 1], [0.0, 0.0, 0.0]),
    # longer bounds and integrality stay; a longer c is cut
    ([[0, 1]] * 4, [0] * 5, [1.0, 2.0, 3.0, 4.0, 5.0],
     [[0, 1]] * 4, [0] * 5, [1.0, 2.0, 3.0]),
])
def test_reconcile_problem_metadata(bounds, integrality, c, want_bounds, want_integrality, want_c):
    gen = SciPyCSCCodeGenerator({})
    gen.var_names = ["a", "b", "c"]
    gen.bounds = bounds
    gen.integrality = integrality
    gen.c = c
    gen._reconcile_problem_metadata()
    assert gen.bounds == want_bounds
    assert gen.integrality == want_integrality
    assert gen.c == want_c


# ---------------------------------------------------------------------------
# Metadata script lines


def metadata_generator():
    gen = SciPyCSCCodeGenerator({})
    gen.var_names = ["x", "y_1", "it's", "w"]
    gen.bounds = [[0, 1], [0, None], [None, None], [2.5, -3.0]]
    gen.integrality = [1, 0, 1, 0]
    gen.c = [0.0, -1.0, 2.5, 1e-05]
    return gen


def test_refresh_replaces_every_line_with_a_metadata_prefix():
    gen = metadata_generator()
    gen.scipy_code_lines = [
        "var_names = ['old']", "c = [1, 2]", "x = 1", "    c = indented", "cost = 3",
        "bounds = []", "integrality = []", "c = again",
    ]
    gen._refresh_problem_metadata_code_lines()
    lines = gen.scipy_code_lines
    assert lines[0] == "var_names = ['x', 'y_1', \"it's\", 'w']"
    assert lines[1] == lines[7] == "c = [0.0, -1.0, 2.5, 1e-05]"
    assert lines[2:5] == ["x = 1", "    c = indented", "cost = 3"]
    assert lines[5] == "bounds = [[0, 1], [0, None], [None, None], [2.5, -3.0]]"
    assert lines[6] == "integrality = [1, 0, 1, 0]"
    assert len(lines) == 8
    assert rhs(lines[0]) == gen.var_names
    assert rhs(lines[5]) == gen.bounds


# Every kind a bound may hold, each as its own Python object: 0 and 0.0
# are spelled apart in the script, -0.0 keeps its sign, and values other
# than None, int and float are kept whole.
BOUND_VALUES = [None, 0, -7, 2**63 - 1, -(2**63), 2**70, -(2**64), 0.0, -0.0, 2.5, float("inf"), float("-inf"),
                float("nan"), True, "text"]


def same_bound(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return repr(a) == repr(b)  # (tells -0.0 from 0.0, and NaN equals NaN)
    return a == b


def spelled(value):
    """A bound as the script spells it: Python's repr, infinities and NaN as float('...')."""
    return f"float('{value!r}')" if isinstance(value, float) and not math.isfinite(value) else repr(value)


def same_bounds(got, want):
    return len(got) == len(want) and all(
        len(g) == 2 and same_bound(g[0], w[0]) and same_bound(g[1], w[1]) for g, w in zip(got, want))


def test_bounds_of_every_kind_come_back_as_they_were_set():
    pairs = [[lo, hi] for lo, hi in zip(BOUND_VALUES, reversed(BOUND_VALUES))]
    gen = SciPyCSCCodeGenerator({})
    gen.var_names = [f"x{i}" for i in range(len(pairs))]
    gen.bounds = pairs
    assert same_bounds(gen.bounds, pairs)
    gen.scipy_code_lines = []
    gen._refresh_problem_metadata_code_lines()
    line = next(line for line in gen.scipy_code_lines if line.startswith("bounds = "))
    assert line == "bounds = [" + ", ".join(f"[{spelled(lo)}, {spelled(hi)}]" for lo, hi in pairs) + "]"
    # Columns without bounds are completed as 0/1 columns; the others stay.
    gen.bounds = pairs[:3]
    gen.integrality, gen.c = [0] * len(pairs), [0.0] * len(pairs)
    gen._reconcile_problem_metadata()
    assert same_bounds(gen.bounds, pairs[:3] + [[0, 1]] * (len(pairs) - 3))


@pytest.mark.parametrize("text, data, want", [
    ("dvar boolean b; dvar int+ n; dvar float f; dvar float y in 3..3; minimize n + y - b + f;"
     " subject to { f >= -2; }", None, [[0, 1], [0, None], [-2.0, None], [3.0, 3.0]]),
    ("dvar float x; minimize x; subject to { x >= -0.0; }", None, [[-0.0, None]]),
    ("float lo = ...; float hi = ...; dvar float x in lo..hi; minimize x;", "lo = -0.0; hi = 0.1;",
     [[-0.0, 0.1]]),
    ("int big = 10000000000000000000; dvar float x in -big..big; minimize x;", None,
     [[-1e19, 1e19]]),
    ("dvar int x in -infinity..infinity; minimize x; subject to { x >= -3; x <= 0; }", None,
     [[-3.0, 0.0]]),
])
def test_built_bounds_keep_their_kinds_in_the_script_and_the_problem(text, data, want):
    from tarvo.tarvo_core import OPLCompiler

    gen = SciPyCSCCodeGenerator(*OPLCompiler().parse(text, data))
    script = gen.generate_code().splitlines()
    assert same_bounds(gen.bounds, want)
    assert same_bounds(rhs(next(line for line in script if line.startswith("bounds = "))), want)
    problem = SciPyCSCCodeGenerator(*OPLCompiler().parse(text, data)).build_problem(arrays=True)
    sides = [[-np.inf if lo is None else lo, np.inf if hi is None else hi] for lo, hi in want]
    assert np.array_equal(problem.bounds, sides)
    assert np.array_equal(np.signbit(problem.bounds), np.signbit(sides))


def test_refresh_appends_missing_metadata_lines_in_order():
    gen = metadata_generator()
    gen.scipy_code_lines = ["bounds = stale"]
    gen.indent_level = 1
    gen._refresh_problem_metadata_code_lines()
    assert gen.scipy_code_lines == [
        "bounds = [[0, 1], [0, None], [None, None], [2.5, -3.0]]",
        "    var_names = ['x', 'y_1', \"it's\", 'w']",
        "    integrality = [1, 0, 1, 0]",
        "    c = [0.0, -1.0, 2.5, 1e-05]",
    ]


def test_data_entry_named_c_becomes_the_objective_vector_line():
    data = {"c": [1, 2]}
    gen = SciPyCSCCodeGenerator(model([dvar("x"), dvar("y")]), data)
    rec = gen.build_problem()
    cost_lines = [line for line in gen.scipy_code_lines if line.startswith("c = ")]
    assert len(cost_lines) == 2
    assert all(rhs(line) == rec.c for line in cost_lines)
    assert data == {"c": [1, 2]}


def test_script_metadata_matches_the_state_after_build():
    gen = SciPyCSCCodeGenerator(model([dvar("x", "int+"), dvar("y", "float")]))
    gen.build_problem()
    found = {}
    for line in gen.scipy_code_lines:
        for prefix in ("var_names", "bounds", "integrality", "c"):
            if line.startswith(prefix + " = "):
                found[prefix] = rhs(line)
    assert found == {"var_names": gen.var_names, "bounds": gen.bounds,
                     "integrality": gen.integrality, "c": gen.c}


# ---------------------------------------------------------------------------
# Building more than once


def test_second_build_gives_the_same_problem():
    decls = [
        {"type": "parameter_inline", "name": "k", "value": 4},
        dvar("x", "boolean"), dvar("y", "float+"),
    ]
    data = {"n": 3, "c": [1, 2]}
    gen = SciPyCSCCodeGenerator(model(decls, "maximize", number(7), [fix("x", 1)]), data)
    first = record_fields(gen.build_problem())
    lines, data_after = gen.scipy_code_lines, dict(gen.data_dict)
    second = record_fields(gen.build_problem())
    assert second == first
    assert gen.scipy_code_lines == lines
    assert dict(gen.data_dict) == data_after
    assert gen.var_indices == {"x": 0, "y": 1}
    assert data == {"n": 3, "c": [1, 2]}
    assert first["A_eq"] == [[1.0, 0.0]] and first["objective_offset"] == 7.0


def test_build_after_generate_code_matches_a_fresh_build():
    tree = model([dvar("x", "int")], objective=number(2), constraints=[fix("x", 0)])
    gen = SciPyCSCCodeGenerator(tree)
    gen.generate_code()
    assert record_fields(gen.build_problem()) == record_fields(SciPyCSCCodeGenerator(tree).build_problem())


def test_a_build_of_the_problem_alone_writes_rows_and_aliases_when_the_lines_are_read():
    # The row triplets and column aliases wait in the generator while it builds.
    from tarvo.tarvo_core import OPLCompiler

    text = """
dvar float x[1..2][1..2];
dvar float+ y;
minimize sum(i in 1..2, j in 1..2) x[i][j] + y;
subject to {
  forall(i in 1..2) x[i][1] - x[i][2] >= i;
  y == 2.5;
}
"""
    built = SciPyCSCCodeGenerator(*OPLCompiler().parse(text, ""))
    built.build_problem()
    lines = built.scipy_code_lines
    assert not any("\0" in line for line in lines)
    script = SciPyCSCCodeGenerator(*OPLCompiler().parse(text, "")).generate_code().splitlines()
    kept = [line for line in lines if line.startswith(("# Alias:", "A_eq_", "A_ub_", "b_eq = ", "b_ub = "))]
    assert kept == [line for line in script if line.startswith(("# Alias:", "A_eq_", "A_ub_", "b_eq = ", "b_ub = "))]
    assert "# Alias: x['1_2']" in kept and "A_ub_rows = [0, 0, 1, 1]" in kept and "b_eq = [2.5]" in kept


def _set_entry(gen):
    gen.A_ub[0][0] = 9.0


def _replace_rows(gen):
    gen.A_ub = [[0.0] * len(gen.var_names)]


def _replace_right_hand_sides(gen):
    gen.b_ub = [7.0, 8.0]
    gen.b_eq = [5]


@pytest.mark.parametrize("change", [_set_entry, _replace_rows, _replace_right_hand_sides])
def test_rows_changed_after_a_build_leave_the_waiting_row_lines_as_built(change):
    # The rows a build leaves may be the very entries the waiting lines are
    # written from; a change made through the generator comes after them.
    from tarvo.tarvo_core import OPLCompiler

    text = """
dvar float+ x[1..3];
minimize sum(i in 1..3) x[i];
subject to {
  forall(i in 1..2) x[i] + 2 * x[i + 1] >= i;
  x[1] == 1;
}
"""
    built = SciPyCSCCodeGenerator(*OPLCompiler().parse(text, ""))
    built.build_problem()
    change(built)
    spelled = ("A_eq_", "A_ub_", "b_eq = ", "b_ub = ")
    rows = [line for line in built.scipy_code_lines if line.startswith(spelled)]
    script = SciPyCSCCodeGenerator(*OPLCompiler().parse(text, "")).generate_code().splitlines()
    assert rows == [line for line in script if line.startswith(spelled)]
    assert "A_ub_rows = [0, 0, 1, 1]" in rows and "A_ub_data = [-1.0, -2.0, -1.0, -2.0]" in rows
    assert "b_ub = [-1.0, -2.0]" in rows and "b_eq = [1.0]" in rows


def _example(name):
    from support import ROOT

    folder = ROOT / "examples" / name
    data = next(folder.glob("*.dat"), None)
    return next(folder.glob("*.mod")).read_text(), data.read_text() if data else None


def _arrays(problem):
    fields = record_fields(problem)
    # (a problem built once holds its names packed: a sequence of the same texts)
    fields["var_names"] = list(fields["var_names"])
    return {k: v.tolist() if isinstance(v, np.ndarray) else v for k, v in fields.items()}


# Enough columns that their alias comments fill more than one block of lines.
_MANY_COLUMNS = (
    "range R = 1..250;\ndvar float+ x[R][R];\nminimize sum(i in R, j in R) (i + j) * x[i][j];\n"
    "subject to {\n  forall(i in R) row: sum(j in R) x[i][j] >= i;\n  x[1][1] == 2;\n}\n"
)


@pytest.mark.parametrize(
    "example", ["transportation", "facility", "makespan", "diet", "knapsack", "mincostflow", "many columns"]
)
def test_a_generator_built_once_gives_the_problem_and_script_of_an_ordinary_build(example):
    # The paths from a file build once and let the generator give its model up.
    from tarvo.tarvo_core import OPLCompiler

    texts = (_MANY_COLUMNS, None) if example == "many columns" else _example(example)
    fresh = [SciPyCSCCodeGenerator(OPLCompiler()._parse_native(*texts)[0]) for _ in range(4)]
    assert _arrays(fresh[0]._build_problem_once()) == _arrays(fresh[1].build_problem(arrays=True))
    assert fresh[2]._generate_code_once() == fresh[3].generate_code()


@pytest.mark.parametrize("once", ["_build_problem_once", "_generate_code_once"])
@pytest.mark.parametrize("then", ["build_problem", "generate_code", "_build_problem_once"])
def test_a_generator_that_gave_its_model_up_refuses_another_build(once, then):
    from tarvo.tarvo_core import OPLCompiler

    gen = SciPyCSCCodeGenerator(OPLCompiler()._parse_native(*_example("diet"))[0])
    getattr(gen, once)()
    with pytest.raises(ValueError, match="gave its model up after its build; make a new one"):
        getattr(gen, then)()


@pytest.mark.parametrize("logic", ["", "forall(i in R) (x[i][1] >= 1) => (x[i][2] <= 3);"],
                         ids=["rows in compressed order", "with switched rows"])
def test_many_rows_reach_the_problem_and_the_script_as_written(logic):
    # Enough entries to fill several of the blocks the rows are held in
    # while the pass runs, in both blocks of rows.
    from tarvo.tarvo_core import OPLCompiler

    ast, data = OPLCompiler().parse(
        "range R = 1..60;\nrange C = 1..150;\ndvar float+ x[R][C];\n"
        "minimize sum(i in R, j in C) x[i][j];\nsubject to {\n"
        "  forall(i in R) sum(j in C) (i + j) * x[i][j] >= i;\n"
        "  forall(j in C) sum(i in R) j * x[i][j] == 100;\n" + logic + "}\n")
    alone = SciPyCSCCodeGenerator(ast, data).build_problem(arrays=True)
    gen = SciPyCSCCodeGenerator(ast, data)
    gen.generate_code()
    lines = {line.split(" = ", 1)[0]: rhs(line) for line in gen.scipy_code_lines
             if line.startswith(("A_eq_", "A_ub_", "b_eq =", "b_ub ="))}
    for block, matrix in (("eq", alone.A_eq), ("ub", alone.A_ub)):
        dense = np.zeros((len(lines[f"b_{block}"]), len(alone.var_names)))
        for r, c, v in zip(lines[f"A_{block}_rows"], lines[f"A_{block}_cols"], lines[f"A_{block}_data"]):
            dense[r, c] += v
        assert [list(row) for row in matrix] == dense.tolist()
    # the rows as written: -(i + j) x[i][j] for every j, and j x[i][j] for every i
    i, j = np.meshgrid(np.arange(1, 61), np.arange(1, 151), indexing="ij")
    ub = np.zeros((60, 60, 150))
    ub[i - 1, i - 1, j - 1] = -(i + j)
    eq = np.zeros((150, 60, 150))
    eq[j - 1, i - 1, j - 1] = j
    assert [list(row)[:9000] for row in alone.A_ub][:60] == ub.reshape(60, 9000).tolist()
    assert [list(row)[:9000] for row in alone.A_eq] == eq.reshape(150, 9000).tolist()
