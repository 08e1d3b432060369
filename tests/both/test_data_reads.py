"""How models read their data and their loops, each answer worked out by
hand (small enough to enumerate), solved by every path of every back end
(`tarvo.solve`, and for the SciPy back end its emitted script as well)."""
import contextlib
import io
import re
from decimal import Decimal
from fractions import Fraction

import pytest

from tarvo.semantic_error import SemanticError
from tarvo.tarvo_core import OPLCompiler


def check(backend, model, expected, data=None):
    for path, out in backend.solve_all(model, data).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(expected, abs=1e-6), (path, out)


# Filters compare elements of a set of tuples as wholes: `a != b` keeps
# exactly the pairs `a == b` leaves out.
TUPLES = "tuple P { int a; int b; } {P} S = {<1,2>, <3,4>, <5,6>}; dvar boolean x[S];\n"
TUPLE_FILTERS = [
    # at most one of the three: pairs of distinct elements only
    ("maximize sum(s in S) x[s]; subject to { forall(a, b in S : a != b) x[a] + x[b] <= 1; }", 1),
    ("maximize sum(s in S) x[s]; subject to { forall(a, b in S : !(a == b)) x[a] + x[b] <= 1; }", 1),
    # a == b keeps the diagonal: x[a] + x[a] <= 1 leaves every x at 0
    ("maximize sum(s in S) x[s]; subject to { forall(a, b in S : a == b) x[a] + x[b] <= 1; }", 0),
    # the others of each element sum to at most 1
    ("maximize sum(s in S) x[s]; subject to { forall(a in S) sum(b in S : b != a) x[b] <= 1; }", 1),
    # fields compared as before
    ("maximize sum(s in S) x[s]; subject to { forall(a, b in S : a.a != b.a) x[a] + x[b] <= 1; }", 1),
    # in the objective: each x counts 2 * 2 times over the distinct pairs
    ("maximize sum(a in S, b in S : a != b) (x[a] + x[b]) - 3 * sum(s in S) x[s]; subject to { }", 3),
]


@pytest.mark.parametrize("model, expected", TUPLE_FILTERS)
def test_tuples_compare_as_wholes_in_filters(backend, model, expected):
    check(backend, TUPLES + model, expected)


# Texts compare as texts in every filter, the objective's included.
TEXTS = '{string} S = {"a", "b", "c"}; dvar float x[S] in 0..1;\n'
TEXT_FILTERS = [
    ('maximize sum(s in S: s == "a") x[s]; subject to { }', 1),
    ('maximize sum(s in S: s != "a") x[s]; subject to { }', 2),
    ('maximize sum(s in S) x[s]; subject to { forall(s in S: s == "a") x[s] <= 0; }', 2),
    ('maximize sum(s in S) x[s]; subject to { sum(s in S: s != "a") x[s] <= 1; }', 2),
]


@pytest.mark.parametrize("model, expected", TEXT_FILTERS)
def test_texts_compare_as_texts_in_filters(backend, model, expected):
    check(backend, TEXTS + model, expected)


# A comparison of texts inside the logic of a constraint is a constant for
# each loop value, decided before anything is switched: x[d] has no bound a
# text could be measured against. x over {"a", "b", "c"}, each in 0..5,
# minimised.
TEXT_LOGIC_HEAD = '{string} D = {"a", "b", "c"}; dvar int x[D] in 0..5; minimize sum(d in D) x[d];\n'
TEXT_LOGIC = [
    # only "a" comes before "b": x["a"] >= 1
    ('forall(d in D) (d < "b") => x[d] >= 1;', 1),
    # "c" is exempt: x["a"] and x["b"] >= 2
    ('forall(d in D) (d == "c") || x[d] >= 2;', 4),
    ('forall(d in D) x[d] >= 2 || (d == "c");', 4),
    # a false consequent: x["a"] and x["b"] must not be 0
    ('forall(d in D) x[d] <= 0 => (d == "c");', 2),
    ('forall(d in D) !(d >= "b") => x[d] >= 1;', 1),
    ('forall(d in D) ((d == "a") || (d == "b")) => x[d] >= 1;', 2),
    ('forall(d in D) (d == "a") => x[d] >= 1 && x[d] <= 4;', 1),
    # "a" < "b" makes the truth 1 whatever x["b"] is: x["a"] >= 1
    ('x["a"] + ((x["b"] >= 1) || ("a" < "b")) >= 2;', 1),
]


@pytest.mark.parametrize("constraint, expected", TEXT_LOGIC)
def test_texts_compared_inside_logic_are_constants(backend, constraint, expected):
    check(backend, TEXT_LOGIC_HEAD + "subject to { " + constraint + " }", expected)


# Loop values past 2^53 are compared as the integers they are, not as the
# floats nearest to them (2^63 - 2 and 2^63 - 1 are one float).
BIG = 9223372036854775807
BIG_FILTERS = [
    f"i >= {BIG}",
    f"i == {BIG}",
    f"i - 1 >= {BIG - 1}",
    f"i > {BIG - 1}",
    "i >= top",
]


@pytest.mark.parametrize("condition", BIG_FILTERS)
def test_filters_past_two_to_the_53_compare_exactly(backend, condition):
    rng = f"{BIG - 1}..{BIG}"
    model = (f"int top = {BIG}; dvar boolean x[{rng}];\n"
             f"maximize sum(i in {rng} : {condition}) x[i];\n"
             f"subject to {{ forall(i in {rng} : {condition}) x[i] <= 1; }}")
    check(backend, model, 1)


def test_negative_loop_values_past_two_to_the_53_compare_exactly(backend):
    rng = f"-{BIG}..-{BIG - 1}"
    model = f"dvar boolean x[{rng}]; maximize sum(i in {rng} : i < -{BIG - 1}) x[i];"
    check(backend, model, 1)


# List data over a set belongs to the set's elements in the set's order:
# w[3] is the first entry of w[K] over {3, 2, 1}, whatever position 3 would
# name. Given in the model and in a data file alike.
BY_ELEMENT = [
    ("{int} K = {3, 2, 1}; float w[K] = [30, 1, 2]; dvar float z[K] in 0..1;"
     "maximize sum(k in K) w[k] * z[k]; subject to { z[1] == 0; }", None, 31),
    ("{int} K = ...; float w[K] = ...; dvar float z[K] in 0..1;"
     "maximize sum(k in K) w[k] * z[k]; subject to { z[1] == 0; }", "K = {3, 2, 1}; w = [30 1 2];", 31),
    # elements that are no positions at all
    ("{int} K = {2, 5, 9}; float w[K] = [30, 1, 2]; dvar float z[K] in 0..1;"
     "maximize sum(k in K) w[k] * z[k]; subject to { z[2] == 0; }", None, 3),
    ("{int} K = ...; float w[K] = ...; dvar float y in 0..100; maximize y; subject to { y <= w[5] + 10 * w[9]; }",
     "K = {2, 5, 9}; w = [30, 1, 2];", 21),
    ('{string} S = ...; float p[S] = ...; dvar float y in 0..100; maximize y; subject to { y <= p["a"] * 10 + p["b"]; }',
     'S = {"b", "a"}; p = [5 7];', 75),
    # a range and a set, two sets
    ("{int} K = {3, 1}; float c[1..2][K] = [[10, 1], [20, 2]]; dvar float y in 0..100; maximize y;"
     "subject to { y <= c[1][3] + c[2][1]; }", None, 12),
    ("{int} K = ...; {int} J = ...; float c[K][J] = ...; dvar float y in 0..100; maximize y;"
     "subject to { y <= c[3][4] + c[1][7]; }", "K = {3, 1}; J = {7, 4}; c = [[10, 1], [20, 2]];", 21),
]


@pytest.mark.parametrize("model, data, expected", BY_ELEMENT)
def test_list_data_over_a_set_is_read_by_element(backend, model, data, expected):
    check(backend, model, expected, data)


# A parameter over a set of tuples and a set (or range): c[t][b] is the
# entry of t's row and b's column, inside a product and standing alone.
TUPLE_ROWS = [
    ("tuple T { int a; } {T} Ts = {<1>, <2>}; {int} B = {1, 2}; float c[Ts][B] = [[4, 1], [2, 3]];"
     "dvar float y[Ts][B] in 0..100; maximize sum(t in Ts, b in B) y[t][b];"
     "subject to { forall(t in Ts, b in B) y[t][b] <= c[t][b] * 5; }", None, 50),
    ("tuple T { int a; } {T} Ts = {<1>, <2>}; {int} B = {1, 2}; float c[Ts][B] = [[4, 1], [2, 3]];"
     "dvar float y[Ts][B] in 0..100; maximize sum(t in Ts, b in B) y[t][b];"
     "subject to { forall(t in Ts, b in B) y[t][b] <= c[t][b]; }", None, 10),
    # from a data file, the columns a set of integers out of order: 3*20 + 5 + 3*10 + 15
    ("tuple T { string n; int k; } {T} Ts = ...; {int} B = ...; float c[Ts][B] = ...;"
     "dvar float y[Ts][B] in 0..100; maximize sum(t in Ts, b in B) b * y[t][b];"
     "subject to { forall(t in Ts, b in B) y[t][b] <= c[t][b] * 5; }",
     'Ts = {<"a", 1>, <"b", 2>}; B = {3, 1}; c = [[4, 1], [2, 3]];', 110),
    ("tuple T { string n; int k; } {T} Ts = ...; float c[Ts][1..2] = ...;"
     "dvar float y[Ts][1..2] in 0..100; maximize sum(t in Ts, b in 1..2) b * y[t][b];"
     "subject to { forall(t in Ts, b in 1..2) y[t][b] <= c[t][b] * 5; }",
     'Ts = {<"a", 1>, <"b", 2>}; c = [[4, 1], [2, 3]];', 70),
]


@pytest.mark.parametrize("model, data, expected", TUPLE_ROWS)
def test_parameters_over_a_tuple_set_and_a_set(backend, model, data, expected):
    check(backend, model, expected, data)


# A forall whose equality filter picks one j per i makes n rows, not n * n:
# 900,000,000 combinations would not fit, the 30,000 rows do.
FILTERED_FORALL = ("int n = 30000; dvar float+ x[1..n]; minimize sum(i in 1..n) x[i];"
                   "subject to { forall(i in 1..n, j in 1..n: i == j) x[i] >= j; }")


def test_a_filtered_forall_is_sized_after_its_filter(backend):
    if backend.name == "gurobi":
        # The script is written; no size-limited licence solves 30,000 rows.
        assert "model.addConstr(" in backend.generate(*OPLCompiler().parse(FILTERED_FORALL, None))
        return
    check(backend, FILTERED_FORALL, 30000 * 30001 / 2)


# An entry the data does not give is the same clear error wherever it is
# read: never a zero (c[3] is missing; the read stands on line 5).
MISSING_HEAD = "{int} K = {1, 2, 3};\nfloat c[K] = ...;\ndvar float x[K] in 0..10;\ndvar float y in 0..10;\n"
MISSING_DATA = "c = #[1: 1, 2: 2]#;\n"
MISSING_WORDS = {name: r"No entry for index \[3\] in 'c'" for name in ("scipy", "gurobi")}
MISSING_READS = [
    ("in parentheses", "maximize y; subject to { (sum(k in K) c[k] * x[k]) + y <= 12; }"),
    ("a scaled sum", "maximize y; subject to { 2 * (sum(k in K) c[k] * x[k]) <= 12; }"),
    ("a sum in a product", "maximize y; subject to { (sum(k in K) c[k]) * y <= 12; }"),
    ("a product with a column", "maximize y; subject to { y * c[3] <= 12; }"),
    ("a sum of sums", "maximize y; subject to { sum(j in 1..1) (sum(k in K) c[k] * x[k]) <= 12; }"),
    ("a sum's body", "maximize y; subject to { sum(k in K) (c[k] * x[k] + 1) <= 12; }"),
    ("a forall's product", "maximize y; subject to { forall(k in K) x[k] <= 2 * c[k]; }"),
    ("a forall's row", "maximize y; subject to { forall(k in K) x[k] <= c[k]; }"),
    ("a right-hand side", "maximize y; subject to { y <= sum(k in K) c[k]; }"),
    ("the objective", "maximize sum(k in K) c[k] * x[k]; subject to { }"),
    ("the objective, scaled", "maximize 2 * (sum(k in K) c[k] * x[k]); subject to { }"),
    ("a forall's filter", "maximize y; subject to { forall(k in K: c[k] >= 1) x[k] <= 1; }"),
    ("a sum's filter", "maximize y; subject to { sum(k in K: c[k] >= 1) x[k] <= 1; }"),
    ("a filter in the objective", "maximize sum(k in K: c[k] >= 1) x[k]; subject to { }"),
    ("a bound", "dvar float z[k in K] in 0..c[k]; maximize sum(k in K) z[k]; subject to { }"),
    ("a disjunction", "maximize y; subject to { (y >= c[3]) || (y <= 1); }"),
]


@pytest.mark.parametrize("text", [r[1] for r in MISSING_READS], ids=[r[0] for r in MISSING_READS])
def test_an_entry_the_data_does_not_give_is_an_error_wherever_it_is_read(backend, text):
    model_path, data_path = backend.write(MISSING_HEAD + text + "\n", MISSING_DATA)
    for path, solve in backend.paths.items():
        with pytest.raises(SemanticError, match=MISSING_WORDS[backend.name]) as info:
            with contextlib.redirect_stdout(io.StringIO()):
                solve(model_path, data_path)
        assert info.value.lineno == 5, (path, str(info.value))


# A caller's data dictionary with a text where the model declares a number
# (or a number not of the declared type) is refused with the parameter's name and line, in the words a data file
# with it is refused in: never read as some number, never left to fail
# inside the script.
SUM_OF_S = "dvar float+ v in 0..5;\nmaximize v + sum(s in S) s;\n"
TEXT_DATA = [
    ("a scalar", "float cap = ...;\ndvar float+ v in 0..5;\nmaximize v;\nsubject to { v <= cap; }", "cap = 1;",
     {"cap": "3"}, r"^Data for 'cap' must be a number, not \"3\" \(in the declaration of 'cap' at line 1\)$", 1),
    ("an int", "dvar float+ v in 0..5;\nint n = ...;\nmaximize v;\nsubject to { v <= n; }", "n = 1;",
     {"n": "x"}, r"^Data for 'n' must be an integer, not \"x\" \(in the declaration of 'n' at line 2\)$", 2),
    ("a list item", "range R = 1..2;\nfloat c[R] = ...;\ndvar float+ v[R] in 0..5;\nmaximize sum(i in R) v[i];\n"
     "subject to { forall(i in R) v[i] <= c[i]; }", "c = [1 2];", {"c": [1, "2"]},
     r"^Data for 'c' must be a number, not \"2\" \(in the declaration of 'c' at line 2\)$", 2),
    ("the first of an int array's items", "int c[1..2] = ...;\ndvar float+ v in 0..5;\nmaximize v + c[1];",
     "c = [1 2];", {"c": ["1", "2"]}, r"^Data for 'c' must be an integer, not \"1\" \(in the declaration of 'c' at line 1\)$",
     1),
    ("a keyed entry", '{string} S = ...;\nfloat c[S] = ...;\ndvar float+ v[S] in 0..5;\nmaximize sum(i in S) v[i];\n'
     "subject to { forall(i in S) v[i] <= c[i]; }", 'S = {"a"}; c = #["a": 1]#;', {"c": {"a": "2"}},
     r"^Data for 'c' must be a number, not \"2\" \(in the declaration of 'c' at line 2\)$", 2),
    ("a tuple field", "tuple T { string a; float w; }\n{T} A = ...;\ndvar float+ v[A] in 0..5;\n"
     "maximize sum(a in A) v[a];\nsubject to { forall(a in A) v[a] <= a.w; }", 'A = {<"p", 2>};', {"A": [("p", "3")]},
     r"^Data for 'A' must be a number, not \"3\" \(the field 'w' of an element, in the declaration of 'A' at line 2\)$",
     2),
    ("a set of integers", "{int} S = ...;\n" + SUM_OF_S, "S = {1, 2};", {"S": ["1", "2"]},
     r"^Data for 'S' must be an integer, not \"1\" \(in the declaration of 'S' at line 1\)$", 1),
    ("a set of numbers", "{float} S = ...;\n" + SUM_OF_S, "S = {1, 2};", {"S": [1, "2"]},
     r"^Data for 'S' must be a number, not \"2\" \(in the declaration of 'S' at line 1\)$", 1),
    # a label with a number after it is no key of a set
    ("a set of integers like a key and value", "{int} S = ...;\n" + SUM_OF_S, "S = {1, 2};", {"S": ["a", 2]},
     r"^Data for 'S' must be an integer, not \"a\" \(in the declaration of 'S' at line 1\)$", 1),
    ("an array of sets", "{int} A[1..2] = ...;\ndvar float+ v in 0..5;\nmaximize v + sum(s in A[2]) s;",
     "A = [{1}, {2}];", {"A": [[1], [2, "3"]]},
     r"^Data for 'A' must be an integer, not \"3\" \(in the declaration of 'A' at line 1\)$", 1),
    ("a tuple field in an array of sets", "tuple T { string a; int w; }\n{T} A[1..1] = ...;\ndvar float+ v in 0..5;\n"
     "maximize v + sum(a in A[1]) a.w;", 'A = [{<"p", 2>}];', {"A": {1: [("p", "3")]}},
     r"^Data for 'A' must be an integer, not \"3\" \(the field 'w' of an element, in the declaration of 'A' at line 2\)$",
     2),
    # Numbers that are not of the declared type would change the model (a
    # bound of 1.5 for an int); the data file's reader refuses them too.
    ("a fraction for an int", "dvar float+ v in 0..5;\nint n = ...;\nmaximize v;\nsubject to { v <= n; }", "n = 1;",
     {"n": 1.5}, r"^Data for 'n' must be an integer, not 1\.5 \(in the declaration of 'n' at line 2\)$", 2),
    ("a negative int+", "int+ n = ...;\ndvar float+ v in 0..5;\nmaximize v;\nsubject to { v <= n + 3; }", "n = 1;",
     {"n": -2}, r"^Data for 'n' must be a non-negative integer, not -2 \(in the declaration of 'n' at line 1\)$", 1),
    ("a negative float+ item", "float+ c[1..2] = ...;\ndvar float+ v in 0..5;\nmaximize v + c[1];", "c = [1 2];",
     {"c": [1, -0.5]}, r"^Data for 'c' must be a non-negative number, not -0\.5 \(in the declaration of 'c' at line 1\)$",
     1),
    ("NaN for a float", "float cap = ...;\ndvar float+ v in 0..5;\nmaximize v;\nsubject to { v <= cap; }", "cap = 1;",
     {"cap": float("nan")}, r"^Data for 'cap' must be a number, not NaN \(in the declaration of 'cap' at line 1\)$", 1),
    ("a 2 for a boolean", "boolean b = ...;\ndvar float+ v in 0..5;\nmaximize v;\nsubject to { v <= 3 * b; }", "b = 1;",
     {"b": 2}, r"^Data for 'b' must be true, false, 0 or 1, not 2 \(in the declaration of 'b' at line 1\)$", 1),
    ("a fraction in a set of integers", "{int} S = ...;\n" + SUM_OF_S, "S = {1, 2};", {"S": [1, 2.5]},
     r"^Data for 'S' must be an integer, not 2\.5 \(in the declaration of 'S' at line 1\)$", 1),
    # An exact fraction has no exact value in a model: rounding it is the caller's choice.
    ("a Fraction", "float cap = ...;\ndvar float+ v in 0..5;\nmaximize v;\nsubject to { v <= cap; }", "cap = 1;",
     {"cap": Fraction(1, 3)}, r"^Data for 'cap' holds Fraction\(1, 3\), which a model cannot hold exactly: its "
     r"numbers are integers and floats, so give a float where the rounded value is meant "
     r"\(in the declaration of 'cap' at line 1\)$", 1),
    ("a Decimal list item", "float+ c[1..2] = ...;\ndvar float+ v in 0..5;\nmaximize v + c[1];", "c = [1 2];",
     {"c": [1, Decimal("2.5")]}, r"^Data for 'c' holds Decimal\('2\.5'\), which a model cannot hold exactly", 1),
    ("a fraction in an int field", "tuple T { string a; int w; }\n{T} A = ...;\ndvar float+ v[A] in 0..5;\n"
     "maximize sum(a in A) v[a];\nsubject to { forall(a in A) v[a] <= a.w; }", 'A = {<"p", 2>};', {"A": [("p", 0.5)]},
     r"^Data for 'A' must be an integer, not 0\.5 \(the field 'w' of an element, in the declaration of 'A' at line 2\)$",
     2),
]


@pytest.mark.parametrize("model, data, change, message, lineno", [r[1:] for r in TEXT_DATA],
                         ids=[r[0] for r in TEXT_DATA])
def test_a_value_in_a_data_dictionary_not_of_the_declared_type_is_refused(backend, model, data, change, message,
                                                                          lineno):
    tree, values = OPLCompiler().parse(model, data)
    for path, build in backend.builds.items():
        with pytest.raises(SemanticError, match=message) as info:
            build(tree, dict(values, **change))
        assert info.value.lineno == lineno, path
    # Numbers of the declared type in the same places are read as they are.
    for build in backend.builds.values():
        build(tree, values)


# An index that can be no element of its dimension, a string where the
# dimension holds numbers or a number where it holds strings, is a type
# error at compile time, with the model's file and the index's line, on
# every path: no back end reads it its own way. (case, model, line, words)
INDEX_TYPES = [
    ("a number into a set of strings", '{string} S = {"1", "2"};\ndvar float+ x[S] in 0..5;\nmaximize\n  x[1];', 4,
     "'x' is indexed by a number, but it is declared over the set 'S', which holds strings."),
    ("a string into a set of integers", "{int} S = {1, 2};\ndvar float+ x[S] in 0..5;\nmaximize x[\"1\"];", 3,
     "'x' is indexed by a string, but it is declared over the set 'S', which holds integers."),
    ("a string into a range", "dvar float+ x[1..2] in 0..5;\nmaximize x[\"1\"];", 2,
     "'x' is indexed by a string, but it is declared over a range, which holds integers."),
    ("a string index of a parameter's second dimension",
     '{string} S = {"a"};\nrange R = 1..2;\nfloat q[S][R] = [[1, 2]];\ndvar float+ v in 0..1;\n'
     'maximize v + q["a"]["2"];', 5,
     "'q' is indexed by a string at its second index, but it is declared over the range 'R', which holds integers."),
    ("a number into an array of sets over strings",
     '{string} S = {"1", "2"};\n{int} A[S] = [{1}, {2}];\ndvar float+ x[1..2] in 0..5;\nmaximize sum(j in A[1]) x[j];', 4,
     "'A' is indexed by a number, but it is declared over the set 'S', which holds strings."),
    ("a loop index over strings into a range",
     '{string} S = {"1", "2"};\ndvar float+ x[1..2] in 0..5;\nmaximize sum(s in S)\n  x[s];', 4,
     "'x' is indexed by a string, but it is declared over a range, which holds integers."),
]


@pytest.mark.parametrize("model, line, words", [r[1:] for r in INDEX_TYPES], ids=[r[0] for r in INDEX_TYPES])
def test_an_index_of_another_type_than_its_dimension_is_refused(backend, model, line, words):
    model_path, _ = backend.write(model)
    backend.assert_refused(model, None, SemanticError, "^" + re.escape(f"{model_path}:{line}: {words}"))
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(model, None)
    assert info.value.lineno == line


# A tree a caller builds reaches the back ends unchecked: a literal index of
# the other kind is refused there in the same words, not read as the index
# it prints like ("1" and 1 would name one column).
TREE_INDEX_TYPES = [
    ("{int} S = {1, 2};", "2", {"type": "string_literal", "value": "2"},
     "'x' is indexed by a string, but it is declared over the set 'S', which holds integers."),
    ('{string} S = {"1", "2"};', '"2"', {"type": "number", "value": 2},
     "'x' is indexed by a number, but it is declared over the set 'S', which holds strings."),
    ("range S = 1..2;", "2", {"type": "string_literal", "value": "2"},
     "'x' is indexed by a string, but it is declared over the range 'S', which holds integers."),
]


@pytest.mark.parametrize("head, fits, index, words", TREE_INDEX_TYPES, ids=[r[0] for r in TREE_INDEX_TYPES])
def test_a_literal_index_of_another_type_in_a_callers_tree_is_refused(backend, head, fits, index, words):
    tree, values = OPLCompiler().parse(f"{head}\ndvar float+ x[S] in 0..5;\nmaximize sum(s in S) x[s];\n"
                                       f"subject to {{\n  x[{fits}] <= 3;\n}}\n", None)
    tree["constraints"][0]["left"]["dimensions"][0] = dict(index, lineno=5)
    for path, build in backend.builds.items():
        with pytest.raises(SemanticError, match="^" + re.escape(words)):
            build(tree, values)


# Indices of the type their dimension holds are read as before. x over
# 1..2 (each in 0..5), y over {"a", "b"}, z over the set of pairs.
INDEX_TYPES_READ = [
    ("an integer into a range", "maximize x[2];", 5),
    ("an integer into a set of integers", "{int} I = {1, 2};\nmaximize sum(i in I) x[i];", 10),
    ("a string into a set of strings", 'maximize y["b"] + sum(s in S) y[s];', 15),
    ("a tuple key into a set of tuples", "maximize z[<1, 2>] + sum(p in P) z[p];", 15),
    ("a float into a set of floats", "{float} F = {1.5};\nfloat w[F] = [2];\nmaximize w[1.5] * x[1];", 10),
]
INDEX_HEAD = ('{string} S = {"a", "b"};\ntuple T { int a; int b; }\n{T} P = {<1, 2>, <3, 4>};\n'
              "dvar float+ x[1..2] in 0..5;\ndvar float+ y[S] in 0..5;\ndvar float+ z[P] in 0..5;\n")


@pytest.mark.parametrize("text, expected", [r[1:] for r in INDEX_TYPES_READ], ids=[r[0] for r in INDEX_TYPES_READ])
def test_an_index_of_its_dimensions_type_is_read(backend, text, expected):
    check(backend, INDEX_HEAD + text, expected)
