"""The data language: each value form to its exact Python value, data
checked and converted by the model's declarations, and each fault to its
error, message and position."""
import math

import pytest

from tarvo.semantic_error import SemanticError
from tarvo.tarvo_core import OPLCompiler, OPLSyntaxError, parse_data


def parse(model, data):
    return OPLCompiler().parse(model, data)


VALUES = [
    ("n = 3;", {"n": 3}),
    ("a = -2.5e3; b = +4; c = .5; d = 2.;", {"a": -2500.0, "b": 4, "c": 0.5, "d": 2.0}),
    ("big = -123456789012345678901234567890;", {"big": -123456789012345678901234567890}),
    ("low = -9223372036854775808;", {"low": -9223372036854775808}),
    (r's = "tab\t quote\" back\\ nl\n apos\' slash\/";', {"s": "tab\t quote\" back\\ nl\n apos' slash/"}),
    ('u = "épée";', {"u": "épée"}),
    ("t = true; f = false;", {"t": True, "f": False}),
    ("R = 1..10; N = -3..-1;",
     {"R": {"type": "range_data", "start": 1, "end": 10}, "N": {"type": "range_data", "start": -3, "end": -1}}),
    ("l = [1, 2.5, \"x\"]; m = [1 2 3]; e = []; t = [1, 2,];",
     {"l": [1, 2.5, "x"], "m": [1, 2, 3], "e": [], "t": [1, 2]}),
    ("g = [[1, 2], [3, 4]]; h = [[1 2] [3 4]];", {"g": [[1, 2], [3, 4]], "h": [[1, 2], [3, 4]]}),
    ('S = {"a", "b"}; E = {};', {"S": ["a", "b"], "E": []}),
    ('T = {<1, "x", 2.5>, <2 "y" 3>}; N = {<1, <2, 3>>};',
     {"T": [(1, "x", 2.5), (2, "y", 3)], "N": [(1, (2, 3))]}),
    ('m = #["a": 1, "b": 2]#; k = #[<1, 2>: 5.5 <2, 3>: 6]#; n = #[1: #[2: 3]#]#; e = #[]#;',
     {"m": {"a": 1, "b": 2}, "k": {(1, 2): 5.5, (2, 3): 6}, "n": {1: {2: 3}}, "e": {}}),
    ("i = [infinity, -infinity, maxint];", {"i": [math.inf, -math.inf, 2147483647]}),
    ("// comment\n;; a = 1; /* b = 2;\n */ c = 3;", {"a": 1, "c": 3}),
    ("", {}),
]


@pytest.mark.parametrize("text, expected", VALUES, ids=[v[0][:30] for v in VALUES])
def test_value_forms(text, expected):
    data = parse_data(text)
    assert data == expected
    # Exact types, not only equal values.
    assert [type(v) for v in data.values()] == [type(v) for v in expected.values()]


def test_integers_and_floats_keep_their_types():
    data = parse_data("x = [1, 1.0, 1e0];")
    assert [type(v) for v in data["x"]] == [int, float, float]


SYNTAX_ERRORS = [
    ("x = [1, 2\n", 2, 1, "expected ']', found end of input"),
    ("x = 1..2.5;", 1, 6, "expected integer bounds for a range 'a..b', found 1..2.5"),
    ("x = #<a 1>#;", 1, 9, "expected ':', found '1'"),
    ("x = #<1: 2>#;", 1, 7, "expected a field name or '>#', found '1'"),
    ("x = <>;", 1, 5, "expected a tuple with at least one item, found '<>'"),
    ("x 3;", 1, 3, "expected '=', found '3'"),
    ("x = #[1 2]#;", 1, 9, "expected ':', found '2'"),
    ('x = - "a";', 1, 7, "expected a number after '-', found string \"a\""),
    ("x = 1", 1, 6, "expected ';', found end of input"),
    ("x = 1;\ny = @;", 2, 5, "expected a name, number, string or operator, found the character '@'"),
    ("x = " + "[" * 300, 1, 205, "expected at most 200 levels of nesting, found more (split the expression up)"),
]


@pytest.mark.parametrize("text, line, column, brief", SYNTAX_ERRORS, ids=[s[3][:40] for s in SYNTAX_ERRORS])
def test_data_syntax_errors(text, line, column, brief):
    with pytest.raises(OPLSyntaxError) as info:
        parse_data(text)
    e = info.value
    assert (e.lineno, e.offset, e.msg, e.filename) == (line, column, brief, "<data>")
    assert str(e).startswith(f"Syntax error in the data at line {line}, column {column}: {brief}.\n")


def test_a_data_text_that_fails_at_its_first_token_is_not_quoted():
    with pytest.raises(OPLSyntaxError) as info:
        parse_data("3 = 4;")
    e = info.value
    assert (e.lineno, e.offset, e.text) == (1, 1, "")
    assert str(e) == ("Syntax error in the data at line 1, column 1: expected a data name, found text that "
                      "does not read as OPL data (not shown).")


def test_data_syntax_errors_come_through_compile_too():
    with pytest.raises(OPLSyntaxError) as info:
        OPLCompiler().compile_model("int n = ...;", "n = ;")
    assert (info.value.filename, info.value.lineno, info.value.offset) == ("<data>", 1, 5)


# ---- data checked against the model ----------------------------------------------------

CHECKED = [
    ("float c = ...; int k = ...; string s = ...; boolean b = ...; boolean d = ...; int+ p = ...;",
     'c = 3; k = -2; s = "x"; b = 1; d = false; p = 0;',
     {"c": 3.0, "k": -2, "s": "x", "b": True, "d": False, "p": 0}),
    ("range R = ...; float v[R] = ...;", "R = 2..4; v = [1, 2, 3];",
     {"R": {"type": "range_data", "start": 2, "end": 4}, "v": [1.0, 2.0, 3.0]}),
    ('{string} S = ...; float m[S][1..2] = ...;', 'S = {"a" "b"}; m = [[1 2] [3 4]];',
     {"S": ["a", "b"], "m": [[1.0, 2.0], [3.0, 4.0]]}),
    ('{string} S = ...; int m[S] = ...;', 'S = {"a" "b"}; m = #["b": 2, "a": 1]#;',
     {"S": ["a", "b"], "m": {"b": 2, "a": 1}}),
    ('{int} I = ...; {string} J = ...; float m[I][J] = ...;',
     'I = {1 2}; J = {"x"}; m = #[<1, "x">: 1, <2, "x">: 2]#;',
     {"I": [1, 2], "J": ["x"], "m": {(1, "x"): 1.0, (2, "x"): 2.0}}),
    ('{int} I = ...; {string} J = ...; float m[I][J] = ...;',
     'I = {1 2}; J = {"x"}; m = #[1: #["x": 1]#, 2: [5]]#;',
     {"I": [1, 2], "J": ["x"], "m": {1: {"x": 1.0}, 2: [5.0]}}),
    ("tuple T { int a; float w; string s; }\n{T} P = ...;", 'P = {<1, 2, "x">};', {"P": [(1, 2.0, "x")]}),
    ("tuple T { int a; float w; }\n{T} P = ...;\nfloat cost[P] = ...;", "P = {<1 2> <2 3>}; cost = #[<1, 2>: 5]#;",
     {"P": [(1, 2.0), (2, 3.0)], "cost": {(1, 2.0): 5.0}}),
    ("tuple T { int a; }\n{string} S = ...;\nT rec[S] = ...;\n{T} Out[S] = ...;",
     'S = {"a" "b"}; rec = [<1> <2>]; Out = #["a": {<1>}, "b": {}]#;',
     {"S": ["a", "b"], "rec": [(1,), (2,)], "Out": {"a": [(1,)], "b": []}}),
    ("{int} Opt;\n{int} Given;\ntuple T { int a; }\n{T} TOpt;", "Given = {3};", {"Given": [3]}),
    ("tuple T { int a; }\n{int} S = {1, 2};\nint n = ...;\nT arr[S] = [<5>, <6>];", "n = 1;",
     {"n": 1, "arr": [(5,), (6,)]}),
    ("tuple P { int a; float b; }\nP p = ...;", "p = <1, 2>;", {"p": (1, 2.0)}),
    # A list over a set of tuples is keyed by the set's tuples.
    ("tuple T { string a; }\n{T} Rs = ...;\nfloat c[Rs] = ...;", 'Rs = {<"a">, <"b">}; c = [2 3];',
     {"Rs": [("a",), ("b",)], "c": {("a",): 2.0, ("b",): 3.0}}),
    ("tuple T { key string a; float w; }\n{T} Rs = ...;\nint c[1..2][Rs] = ...;", 'Rs = {<"a", 1>}; c = [[2] [3]];',
     {"Rs": [("a", 1.0)], "c": [{("a", 1.0): 2}, {("a", 1.0): 3}]}),
    ("range R = ...;\nfloat c[R] = ...;", "R = 3..1; c = [];",
     {"R": {"type": "range_data", "start": 3, "end": 1}, "c": []}),
    ("float cap = ...;\nfloat low[1..2] = ...;", "cap = infinity; low = [-infinity, 1e400];",
     {"cap": math.inf, "low": [-math.inf, math.inf]}),
]


@pytest.mark.parametrize("model, data, expected", CHECKED, ids=[c[1][:40] for c in CHECKED])
def test_data_checked_and_converted_by_declarations(model, data, expected):
    _, result = parse(model, data)
    assert result == expected
    assert list(result) == list(expected)
    for key in expected:
        if isinstance(expected[key], float):
            assert type(result[key]) is float


DATA_ERRORS = [
    ("int n = ...;", "n = 1; m = 2;", "The data file gives 'm', which the model does not declare.", 1, "data"),
    ("int n = ...;", "n = 1;\nn = 2;", "The data file gives 'n' twice (lines 1 and 2).", 2, "data"),
    ("dvar float x;", "x = 1;", "The data file gives 'x', but 'x' is a decision variable.", 1, "data"),
    ("int n = 3;", "\nn = 2;", "The data file gives 'n', but 'n' already has its value in the model (line 1).", 2,
     "data"),
    ("tuple T { int a; }", "T = 1;", "The data file gives 'T', but 'T' is a tuple type.", 1, "data"),
    ("int n = ...;", 'n = "3";', "Data for 'n' must be an integer, not \"3\".", 1, "data"),
    ("string s = ...;", "s = 3;", "Data for 's' must be a string in double quotes, not 3.", 1, "data"),
    ("boolean b = ...;", "b = 2;", "Data for 'b' must be true, false, 0 or 1, not 2.", 1, "data"),
    ("int+ k = ...;", "k = -1;", "Data for 'k' must be a non-negative integer, not -1.", 1, "data"),
    ("float c = ...;", "c = [1];", "Data for 'c' must be a number, not [1].", 1, "data"),
    ("{int} S = ...;", "S = [1, 2];", "Data for 'S' must be a set written { ... }, not [1, 2].", 1, "data"),
    ("tuple T { int a; int b; }\n{T} S = ...;", "S = {<1, 2>, <1>};",
     "Data for 'S' must be a tuple <...> of type 'T' with 2 fields, not <1>.", 1, "data"),
    ("{string} S = ...;\nfloat c[S] = ...;", 'S = {"a"};\nc = [1, 2];',
     "Data for 'c' has 2 values, but the set 'S' has 1 element.", 2, "data"),
    ("range R = ...;\nfloat c[R][1..2] = ...;", "R = 1..2; c = [[1, 2], [3]];",
     "Data for 'c' has 1 value at the second index, but the range 1..2 has 2 elements.", 1, "data"),
    ("range R = ...;\nfloat c[R] = ...;", "R = 1..3; c = [1];",
     "Data for 'c' has 1 value, but the range 'R' has 3 elements.", 1, "data"),
    ("{int} S = ...;\nfloat c[S] = ...;", "S = {1}; c = #[1: 1, 4: 5]#;",
     "Data for 'c' uses the key 4, which is not in the set 'S'.", 1, "data"),
    ("float c[1..2] = ...;", "c = #[1: 1, 1: 5]#;", "Data for 'c' gives the key 1 twice.", 1, "data"),
    ("float c[1..2] = ...;", "c = #[[1]: 1]#;", "Data for 'c' uses [1] as a key; keys are numbers, strings or tuples.",
     1, "data"),
    ("float c[1..2] = ...;", "c = 3;", "Data for 'c' needs 1 more level of [...] or #[...]#, not 3.", 1, "data"),
    ("{int} I = {1}; {int} J = {2};\nfloat m[I][J] = ...;", "m = #[<1, 3>: 1]#;",
     "Data for 'm' uses the key 3, which is not in the set 'J'.", 1, "data"),
    ('{int} I = {1, 2};\nfloat m[I][1..1] = ...;', 'm = #[1: [1], 2: ["5"]]#;',
     "Data for 'm' must be a number, not \"5\".", 1, "data"),
    ("range R = ...;", "R = [1, 2];", "Data for 'R' must be a range such as 1..10, not [1, 2].", 1, "data"),
    ("range R = ...;", "R = 1..99999999999999999999;", "The bounds of the range 'R' are too large.", 1, "data"),
    ("range R = ...;\nfloat c[R] = ...;", "R = 3..1; c = [1];",
     "Data for 'c' has 1 value, but the range 'R' has 0 elements.", 1, "data"),
    ("tuple T { key string a; int v; }\n{T} S = ...;", 'S = {<"a", 1>,\n<"a", 2>};',
     "Data for 'S' has two elements with the same key field 'a' (tuple type 'T'): <\"a\", 1> and <\"a\", 2>.", 2,
     "data"),
    ("tuple T { key string a; key int k; float w; }\n{T} Out[1..2] = ...;", 'Out = [{<"a", 1, 2>}, {<"b", 1, 2>\n'
     '<"b", 2, 2> <"b", 1, 3>}];',
     "Data for 'Out' has two elements with the same key fields 'a', 'k' (tuple type 'T'): <\"b\", 1, 2.0> and "
     "<\"b\", 1, 3.0>.", 2, "data"),
    ("tuple T { key string a; float w; }\n{T} S = ...;\nfloat c[S] = ...;", 'S = {<"a", 1>};\n'
     'c = #[<"a", 1>: 1,\n<"a", 1.0>: 2]#;', "Data for 'c' gives the key <\"a\", 1.0> twice.", 3, "data"),
    ("tuple T { string a; }\n{T} Rs = ...;\nfloat c[Rs] = ...;", 'Rs = {<"a">, <"b">}; c = [2];',
     "Data for 'c' has 1 value, but the set 'Rs' has 2 elements.", 1, "data"),
    ("tuple P { int a; float b; }\nP p = ...;", "p = <1>;",
     "Data for 'p' must be a tuple <...> of type 'P' with 2 fields, not <1>.", 1, "data"),
    ("int n = 1;\nint m = ...;", "", "The data file gives no value for 'm' (declared at line 2).", 2, "model"),
    ("tuple T { int a; }\n{string} S = {\"a\"};\n{T} Out[S] = ...;", "",
     "The data file gives no value for 'Out' (declared at line 3).", 3, "model"),
]


@pytest.mark.parametrize("model, data, message, lineno, source", DATA_ERRORS, ids=[d[2][:40] for d in DATA_ERRORS])
def test_data_errors_give_message_line_and_source(model, data, message, lineno, source):
    with pytest.raises(SemanticError) as info:
        parse(model, data)
    # (without file names the report begins with the line, "data line N:" in the data)
    place = f"line {lineno}" if source == "model" else f"data line {lineno}"
    assert (str(info.value).splitlines()[0], info.value.lineno, info.value.source) == (
        f"{place}: {message}", lineno, source)


def test_large_data_is_read_exactly():
    n = 300
    rows = " ".join("[" + " ".join(str(i * n + j + 0.5) for j in range(n)) + "]" for i in range(n))
    _, data = parse("int n = ...;\nrange R = 1..n;\nfloat d[R][R] = ...;", f"n = {n};\nd = [{rows}];")
    assert len(data["d"]) == n and data["d"][7][11] == 7 * n + 11 + 0.5
