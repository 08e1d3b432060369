"""Every shape parameter data may take, read alike by every back end: each
model forces x to its data (x[i] == p[i]), so the solution shows where each
entry landed, not only their sum. The data comes from a data text, or, for
the shapes callers other than the compiler core hand in (flat key/value
lists, pair lists, maps over ranges), replaces an entry of the parsed data."""
import re
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

from support.backends import run_tree_script, solve_tree
from tarvo.semantic_error import SemanticError
from tarvo.tarvo_core import OPLCompiler

ONE_D_RANGE = ("range R = 1..3; float p[R] = ...; dvar float x[R];"
               "minimize sum(i in R) x[i]; subject to { forall(i in R) x[i] == p[i]; }")
ONE_D_SET = ("{string} S = ...; float p[S] = ...; dvar float x[S];"
             "minimize sum(i in S) x[i]; subject to { forall(i in S) x[i] == p[i]; }")
TWO_D = ("{string} S = ...; range R = 1..2; float q[S][R] = ...; dvar float x[S][R];"
         "minimize sum(s in S, r in R) x[s][r]; subject to { forall(s in S, r in R) x[s][r] == q[s][r]; }")
ONE_D_VALUES = {"x_1": 4, "x_2": 5, "x_3": 6}
SET_VALUES = {"x_a": 4, "x_b": 5, "x_c": 6}
TWO_D_VALUES = {"x_a_1": 1, "x_a_2": 2, "x_b_1": 3, "x_b_2": 4}

# (case, model, data text, entries replaced in the parsed data, forced values)
SHAPES = [
    ("1-D list over a range", ONE_D_RANGE, "p = [4, 5, 6];", {}, ONE_D_VALUES),
    ("1-D map over a range", ONE_D_RANGE, "p = [0, 0, 0];", {"p": {1: 4, 2: 5, 3: 6}}, ONE_D_VALUES),
    ("1-D list over a set", ONE_D_SET, 'S = {"a", "b", "c"}; p = [4, 5, 6];', {}, SET_VALUES),
    ("1-D map over a set", ONE_D_SET, 'S = {"a", "b", "c"}; p = #["c": 6, "a": 4, "b": 5]#;', {}, SET_VALUES),
    ("flat key/value list", ONE_D_SET, 'S = {"a", "b", "c"}; p = [0, 0, 0];',
     {"p": ["a", 4, "b", 5, "c", 6]}, SET_VALUES),
    ("1-D pair list", ONE_D_SET, 'S = {"a", "b", "c"}; p = [0, 0, 0];',
     {"p": [["a", 4], ["b", 5], ["c", 6]]}, SET_VALUES),
    ("2-D nested list", TWO_D, 'S = {"a", "b"}; q = [[1, 2], [3, 4]];', {}, TWO_D_VALUES),
    ("2-D map of rows", TWO_D, 'S = {"a", "b"}; q = #["b": [3, 4], "a": [1, 2]]#;', {}, TWO_D_VALUES),
    ("2-D map keyed by tuples", TWO_D, 'S = {"a", "b"}; q = #[<"a", 1>: 1, <"a", 2>: 2, <"b", 1>: 3, <"b", 2>: 4]#;',
     {}, TWO_D_VALUES),
    ("2-D pair list", TWO_D, 'S = {"a", "b"}; q = [[0, 0], [0, 0]];',
     {"q": [["a", [1, 2]], ["b", [3, 4]]]}, TWO_D_VALUES),
    ("array over a tuple set",
     "tuple T { string n; int k; } {T} Ts = ...; float c[Ts] = ...; dvar float x[Ts];"
     "minimize sum(t in Ts) x[t]; subject to { forall(t in Ts) x[t] == c[t]; }",
     'Ts = {<"a", 1>, <"b", 2>}; c = [7, 8];', {}, {"x_a_1": 7, "x_b_2": 8}),
    ("typed set and array given in the model",
     '{string} S = {"a", "b", "c"}; float p[S] = [4, 5, 6]; dvar float x[S];'
     "minimize sum(i in S) x[i]; subject to { forall(i in S) x[i] == p[i]; }", None, {}, SET_VALUES),
    ("range bound from data",
     "int n = ...; range R = 1..n; float p[R] = ...; dvar float x[R];"
     "minimize sum(i in R) x[i]; subject to { forall(i in R) x[i] == p[i]; }",
     "n = 3; p = [4, 5, 6];", {}, ONE_D_VALUES),
    ("range given in data",
     "range R = ...; float p[R] = ...; dvar float x[R];"
     "minimize sum(i in R) x[i]; subject to { forall(i in R) x[i] == p[i]; }",
     "R = 1..3; p = [4, 5, 6];", {}, ONE_D_VALUES),
]


@pytest.mark.parametrize("case, model, data_text, replaced, values", SHAPES, ids=[s[0] for s in SHAPES])
def test_each_data_shape_lands_where_the_model_reads_it(backend, case, model, data_text, replaced, values):
    ast, data = OPLCompiler().parse(model, data_text)
    data.update(replaced)
    out = run_tree_script(backend.name, ast, data)
    assert out["status"] == "OPTIMAL", out
    assert out["objective_value"] == pytest.approx(sum(values.values()))
    assert {k: out["solution"][k] for k in values} == pytest.approx(values)


# Values of Python's and NumPy's own kinds in a caller's data are read as
# the numbers and lists they are: a tuple as the list it spells (by position,
# never from a position of its own), NumPy's integers as int, its floats as
# float, its arrays as their lists, and a whole Fraction or Decimal as that
# integer. (case, model, data text, entries replaced, forced values)
PYTHON_VALUES = [
    ("1-D tuple over a range", ONE_D_RANGE, "p = [0, 0, 0];", {"p": (4, 5, 6)}, ONE_D_VALUES),
    ("1-D tuple over a set", ONE_D_SET, 'S = {"a", "b", "c"}; p = [0, 0, 0];', {"p": (4, 5, 6)}, SET_VALUES),
    ("2-D tuple of tuples", TWO_D, 'S = {"a", "b"}; q = [[0, 0], [0, 0]];', {"q": ((1, 2), (3, 4))}, TWO_D_VALUES),
    ("2-D map of tuple rows", TWO_D, 'S = {"a", "b"}; q = [[0, 0], [0, 0]];', {"q": {"b": (3, 4), "a": (1, 2)}},
     TWO_D_VALUES),
    ("map over a set of tuples with tuple rows",
     "tuple T { int a; int b; } {T} S = {<2,1>, <1,2>}; float c[S][1..2] = ...; dvar float x[S][1..2];"
     "minimize sum(t in S, j in 1..2) x[t][j]; subject to { forall(t in S, j in 1..2) x[t][j] == c[t][j]; }",
     "c = [[0, 0], [0, 0]];", {"c": {(2, 1): (1, 2), (1, 2): (3, 4)}},
     {"x_2_1_1": 1, "x_2_1_2": 2, "x_1_2_1": 3, "x_1_2_2": 4}),
    ("NumPy array", ONE_D_RANGE, "p = [0, 0, 0];", {"p": np.array([4, 5, 6])}, ONE_D_VALUES),
    ("NumPy 2-D array", TWO_D, 'S = {"a", "b"}; q = [[0, 0], [0, 0]];', {"q": np.array([[1.0, 2.0], [3.0, 4.0]])},
     TWO_D_VALUES),
    ("NumPy scalars", ONE_D_RANGE, "p = [0, 0, 0];", {"p": [np.int64(4), np.float32(5.0), np.uint8(6)]},
     ONE_D_VALUES),
    ("NumPy scalar for a range bound",
     "int n = ...; range R = 1..n; float p[R] = ...; dvar float x[R];"
     "minimize sum(i in R) x[i]; subject to { forall(i in R) x[i] == p[i]; }",
     "n = 1; p = [0];", {"n": np.int64(3), "p": [4, 5, 6]}, ONE_D_VALUES),
    ("whole Fraction and Decimal",
     "int p[1..3] = ...; dvar float x[1..3];"
     "minimize sum(i in 1..3) x[i]; subject to { forall(i in 1..3) x[i] == p[i]; }",
     "p = [0, 0, 0];", {"p": [Fraction(8, 2), Decimal("5"), Decimal("6.00")]}, ONE_D_VALUES),
]


@pytest.mark.parametrize("case, model, data_text, replaced, values", PYTHON_VALUES, ids=[s[0] for s in PYTHON_VALUES])
def test_python_and_numpy_values_are_read_as_what_they_are(backend, case, model, data_text, replaced, values):
    ast, data = OPLCompiler().parse(model, data_text)
    data.update(replaced)
    for path, out in solve_tree(backend.name, ast, data).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert {k: out["solution"][k] for k in values} == pytest.approx(values), path


def test_a_tuple_is_read_by_position_from_the_first(backend):
    """p[1] is the tuple's first item: 1*10 + 2*10, not 2*10 + 3*10."""
    model = "int p[1..3] = ...; dvar float+ x[1..2] in 0..10; maximize sum(i in 1..2) p[i]*x[i];"
    ast, data = OPLCompiler().parse(model, "p = [0, 0, 0];")
    for path, out in solve_tree(backend.name, ast, dict(data, p=(1, 2, 3))).items():
        assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(30)), path


# A list stands for the elements of its dimension in order: a list of another
# length is refused, from a data file or a caller's dictionary alike and in
# the same words, the count exact past 2**63. A caller's data has no lines,
# so its message also names the row a short list lies in and the first index
# it leaves without a value. (case, model, data text the model takes,
# entries a caller replaces, data text with them, the refused parameter's
# declaration line, the words, what the caller's message adds after them)
LENGTH_MODEL = ("int lo = ...;\nint hi = ...;\nrange R = lo..hi;\nfloat p[R][1..2] = ...;\ndvar float x;\n"
                "minimize x;\nsubject to { x >= p[1][1]; }")
SET_ARRAY_MODEL = ("range R = 1..3;\n{int} A[R] = ...;\ndvar float+ x[1..5];\nminimize sum(i in R, j in A[i]) x[j];\n"
                   "subject to { forall(i in R, j in A[i]) x[j] >= 1; }")
LENGTHS = [
    ("a range from the smallest integer", LENGTH_MODEL, "lo = 1; hi = 2; p = [[1, 2], [3, 4]];", {"lo": -2 ** 63},
     "lo = -9223372036854775808; hi = 2; p = [[1, 2], [3, 4]];", 4,
     "Data for 'p' has 2 values at the first index, but the range 'R' has 9223372036854775811 elements",
     " (none for p[-9223372036854775806])"),
    ("every 64-bit integer", LENGTH_MODEL, "lo = 1; hi = 1; p = [[1, 2]];", {"lo": -2 ** 63, "hi": 2 ** 63 - 1},
     "lo = -9223372036854775808; hi = 9223372036854775807; p = [[1, 2]];", 4,
     "Data for 'p' has 1 value at the first index, but the range 'R' has 18446744073709551616 elements",
     " (none for p[-9223372036854775807])"),
    ("a short row", LENGTH_MODEL, "lo = 1; hi = 2; p = [[1, 2], [3, 4]];", {"p": [[1, 2], [3]]},
     "lo = 1; hi = 2; p = [[1, 2], [3]];", 4,
     "Data for 'p' has 1 value at the second index{row}, but the range 1..2 has 2 elements", " (none for p[2][2])"),
    ("a list longer than its set",
     '{string} S = ...;\nfloat c[S] = ...;\ndvar float x;\nminimize x;\nsubject to { x >= c["a"]; }',
     'S = {"a", "b"}; c = [1, 2];', {"c": [1, 2, 3]}, 'S = {"a", "b"}; c = [1, 2, 3];', 2,
     "Data for 'c' has 3 values, but the set 'S' has 2 elements", ""),
    # a tuple is read as the list it spells, and counted as one
    ("a tuple shorter than its range",
     "int p[1..3] = ...;\ndvar float+ x[1..2] in 0..10;\nmaximize sum(i in 1..2) p[i]*x[i];",
     "p = [1, 2, 3];", {"p": (1, 2)}, "p = [1, 2];", 1, "Data for 'p' has 2 values, but the range 1..3 has 3 elements",
     " (none for p[3])"),
    ("a short tuple row", LENGTH_MODEL, "lo = 1; hi = 2; p = [[1, 2], [3, 4]];", {"p": ((1, 2), (3,))},
     "lo = 1; hi = 2; p = [[1, 2], [3]];", 4,
     "Data for 'p' has 1 value at the second index{row}, but the range 1..2 has 2 elements", " (none for p[2][2])"),
    ("a row of a set's strings", '{string} S = {"a", "b"};\nfloat q[S][1..2] = ...;\ndvar float x;\nminimize x;\n'
     'subject to { x >= q["a"][1]; }', "q = [[1, 2], [3, 4]];", {"q": [[1, 2, 5], [3, 4]]},
     "q = [[1, 2, 5], [3, 4]];", 2,
     "Data for 'q' has 3 values at the second index{row}, but the range 1..2 has 2 elements", ""),
    # an array of sets is given row by row: each row one set
    ("an array of sets one row short", SET_ARRAY_MODEL, "A = [{1, 2}, {3}, {4}];", {"A": [[1, 2], [3]]},
     "A = [{1, 2}, {3}];", 2, "Data for 'A' has 2 values, but the range 'R' has 3 elements", " (none for A[3])"),
    ("an array of sets as a tuple of rows one short", SET_ARRAY_MODEL, "A = [{1, 2}, {3}, {4}];",
     {"A": ([1, 2], [3])}, "A = [{1, 2}, {3}];", 2, "Data for 'A' has 2 values, but the range 'R' has 3 elements",
     " (none for A[3])"),
]
# The row a short or long row lies in, in a caller's message ({row} above).
ROWS = {"p": ", in the row p[2]", "q": ", in the row q['a']"}


@pytest.mark.parametrize("model, data_text, replaced, bad_text, line, words, named", [c[1:] for c in LENGTHS],
                         ids=[c[0] for c in LENGTHS])
def test_a_list_of_another_length_than_its_dimension_is_refused(backend, model, data_text, replaced, bad_text,
                                                                 line, words, named):
    ast, data = OPLCompiler().parse(model, data_text)
    name = words.split("'")[1]
    caller_words = words.format(row=ROWS.get(name, "")) + named
    for path, build in backend.builds.items():
        build(ast, data)
        with pytest.raises(SemanticError, match="^" + re.escape(
                f"{caller_words} (in the declaration of '{name}' at line {line})") + "$") as info:
            build(ast, dict(data, **replaced))
        assert info.value.lineno == line, path
    backend.assert_refused(model, bad_text, SemanticError, re.escape(words.format(row="") + "."))
