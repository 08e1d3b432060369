"""Name lookup of SciPyCSCCodeGenerator and its sources: iterator values,
decision-variable columns, parameter data, inline parameters; index texts;
tuple fields and tuple-indexed column names."""

import logging

import pytest

from support.nodes import binop, name, num, param_indexed, range_index
from support.scipy_models import error_of, generator
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator

# ---------------------------------------------------------------------------
# The lookup and its order of sources


def test_sources_in_order():
    decls = [{"type": "dvar", "name": "x"}, {"type": "parameter_external", "name": "p"},
             {"type": "parameter_inline_indexed", "name": "c", "dimensions": [range_index(1, 2)], "value": [4, 5]}]
    gen = generator(decls, {"x": 5, "p": 2.5}, ["x"])
    assert gen._lookup_var_or_param("i", env={"i": 3}) == (False, 3, False)
    assert gen._lookup_var_or_param("p", env={"p": "loop"}) == (False, "loop", False)
    # with indices the environment is not consulted
    assert error_of(lambda: gen._lookup_var_or_param("i", [1], {"i": 3})) == \
        "Parameter or variable 'i' with indices [1] not found in environment."
    # columns before data
    assert gen._lookup_var_or_param("x") == (True, "x", False)
    assert gen._lookup_var_or_param("p") == (False, 2.5, False)
    assert gen._lookup_var_or_param("c", [2]) == (False, 5.0, False)
    # the zero default answers at the data step, before the inline parameters
    assert gen._lookup_var_or_param("c", [2], default_zero_if_missing=True) == (False, 0.0, False)


def test_a_name_found_nowhere(caplog):
    gen = generator()
    # the error says it; the log only traces it
    with caplog.at_level(logging.DEBUG, logger="tarvo.sparse_emit"):
        message = error_of(lambda: gen._lookup_var_or_param("q", [1, "a"]))
    assert message == "Parameter or variable 'q' with indices [1, 'a'] not found in environment."
    said = [(r.levelno, r.getMessage()) for r in caplog.records if r.getMessage().startswith("[resolve_param_value]")]
    assert said == [(logging.DEBUG, "[resolve_param_value] SemanticError: " + message)]


def test_the_zero_default_answers_only_for_declared_names():
    gen = generator([{"type": "parameter_external", "name": "q"}])
    assert gen._lookup_var_or_param("q", [1], default_zero_if_missing=True) == (False, 0.0, False)
    assert gen._resolve_param_value("q", None, None, True) == (False, 0.0, False)
    message = error_of(lambda: gen._lookup_var_or_param("typo", [1], default_zero_if_missing=True))
    assert message == "Parameter or variable 'typo' with indices [1] not found in environment."


def test_a_replacement_on_the_instance_answers_every_lookup():
    gen = generator([{"type": "parameter_external", "name": "p"}], {"p": 4})
    calls = []

    def replacement(name, indices, env, default_zero_if_missing):
        calls.append((name, indices, env, default_zero_if_missing))
        return (False, 10.0, False)

    gen._resolve_param_value = replacement
    assert gen._lookup_var_or_param("p") == (False, 10.0, False)
    assert gen._eval_expr(binop("+", name("p"), name("p"))) == ({}, 20.0)
    assert calls[0] == ("p", None, None, False) and len(calls) == 3
    gen._resolve_param_value = lambda *a: [1, 2, 3]
    assert error_of(lambda: gen._lookup_var_or_param("p"), TypeError) == "Expected tuple, got list"
    del gen._resolve_param_value
    assert gen._eval_expr(name("p")) == ({}, 4.0)


@pytest.mark.parametrize("call, message", [
    (lambda g: g._lookup_var_or_param(1), "Argument 'name' has incorrect type (expected str, got int)"),
    (lambda g: g._lookup_var_or_param("a", (1,)), "Argument 'indices' has incorrect type (expected list, got tuple)"),
    (lambda g: g._lookup_var_or_param("a", None, []), "Argument 'env' has incorrect type (expected dict, got list)"),
    (lambda g: g._resolve_parameter("a", None, None), "Argument 'env' has incorrect type (expected dict, got NoneType)"),
    (lambda g: g._resolve_variable("a", "1"), "Argument 'indices' has incorrect type (expected list, got str)"),
    (lambda g: g._resolve_ast_parameter(None, None), "Argument 'name' has incorrect type (expected str, got NoneType)"),
    (lambda g: g._eval_index(3, None), "Argument 'env' has incorrect type (expected dict, got NoneType)"),
    (lambda g: g._resolve_tuple_index_varname(None), "Argument 'vname' has incorrect type (expected str, got NoneType)"),
])
def test_strict_argument_types(call, message):
    assert error_of(lambda: call(generator()), TypeError).startswith(message)


@pytest.mark.parametrize("idx, expected", [
    ([1, [2, (3, [4])]], (1, (2, (3, (4,))))), ("ab", "ab"), ([], ()), (5, 5),
])
def test_normalize_index(idx, expected):
    assert SciPyCSCCodeGenerator.normalize_index(idx) == expected


# ---------------------------------------------------------------------------
# Columns by name


VARS = [
    {"type": "dvar_indexed", "name": "x", "dimensions": [range_index(1, 3)]},
    {"type": "dvar_indexed", "name": "y", "dimensions": [{"type": "named_set_dimension", "name": "S"}]},
    {"type": "dvar_indexed", "name": "z", "dimensions": [range_index(1, 2), range_index(1, 2)]},
    {"type": "dvar_indexed", "name": "r", "dimensions": [{"type": "named_range_dimension", "name": "R"}]},
    {"type": "dvar_indexed", "name": "u", "dimensions": [{"type": "named_range_dimension", "name": "Ext"}]},
    {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": num(3)},
    {"type": "set_declaration", "name": "S"},
]
VAR_COLUMNS = ["x_1", "x_2", "x_3", "y_a", "y_b", "z_1_1", "r_1", "w_1_2", "w_1, 2"]


@pytest.mark.parametrize("var, indices, expected", [
    ("x", [2], (True, "x_2", False)),
    ("x", [2.0], (True, "x_2", False)),
    ("x", [True], (True, "x_1", False)),
    ("x", ["2"], (True, "x_2", False)),
    ("w", [(1, 2)], (True, "w_1_2", False)),
    ("w", ["1, 2"], (True, "w_1, 2", False)),
    ("x", None, None),
    ("z", [1], None),
    ("r", [2], None),
    ("u", [9], None),
    ("p", [1], None),
])
def test_columns_by_name(var, indices, expected):
    gen = generator(VARS, {"S": ["a", "b"]}, VAR_COLUMNS)
    assert gen._resolve_variable(var, indices) == expected


def test_the_first_column_without_parentheses_wins():
    gen = generator([], {}, ["w_(1, 2)", "w_1, (2)"])
    assert gen._resolve_variable("w", ["1, 2"]) == (True, "w_(1, 2)", False)


@pytest.mark.parametrize("var, indices, data, message", [
    ("x", [4], {}, "Index [4] for 'x' is out of declared domain (4 not in [1..3])"),
    ("x", [0], {}, "Index [0] for 'x' is out of declared domain (0 not in [1..3])"),
    ("x", ["a"], {}, "Index ['a'] for 'x' is out of declared domain (a not in [1..3])"),
    ("y", ["c"], {"S": ["a", "b"]}, "Index ['c'] for 'y' is out of declared domain (c not in S)"),
    ("y", ["c"], {"S": {"elements": ["a", "b"]}}, "Index ['c'] for 'y' is out of declared domain (c not in S)"),
    ("z", [3, 0], {}, "Index [3, 0] for 'z' is out of declared domain (3 not in [1..2]; 0 not in [1..2])"),
    ("r", [4], {}, "Index [4] for 'r' is out of declared domain (4 not in [1..3])"),
])
def test_indices_outside_the_declared_domain(var, indices, data, message):
    gen = generator(VARS, data, VAR_COLUMNS)
    assert error_of(lambda: gen._resolve_variable(var, indices)) == message
    # the lookup passes the error on, with or without the zero default
    assert error_of(lambda: gen._lookup_var_or_param(var, indices, default_zero_if_missing=True)) == message


# ---------------------------------------------------------------------------
# Parameter values from the data


@pytest.mark.parametrize("dim, data, indices, expected", [
    (range_index(1, 3), [10, 20, 30], [2], 20.0),
    (range_index(0, 2), [10, 20, 30], [0], 10.0),
    ({"type": "named_range_dimension", "name": "R5"}, [10, 20, 30], [5], 10.0),
    ({"type": "named_range_dimension", "name": "Ext"}, [10, 20, 30], [1], 10.0),
    ({"type": "named_set_dimension", "name": "S"}, [10, 20, 30], [3], 30.0),
    (range_index(1, 3), [10, 20, 30], [2.0], 20.0),
    (range_index(1, 3), [10, 20, 30], ["2"], 20.0),
    (range_index(1, 3), [True, False], [1], 1.0),
    (range_index(1, 3), {1: {2: 7}}, [1, 2], 7.0),
    (range_index(1, 3), {1: {2: 7}}, [1.0, 2], 7.0),
    (range_index(1, 3), {(1, 2): 5}, [1, 2], 5.0),
    (range_index(1, 3), {(1, 2): 5}, [(1, 2)], 5.0),
    (range_index(1, 3), {(1, 2): None}, [1, 2], None),
    (range_index(1, 3), [[1, 2], [3, 4]], [2], [3, 4]),
    (range_index(1, 3), {"a": "text"}, ["a"], "text"),
])
def test_parameter_data(dim, data, indices, expected):
    decls = [param_indexed("d", dim),
             {"type": "range_declaration_inline", "name": "R5", "start": num(5), "end": num(7)}]
    gen = generator(decls, {"d": data})
    assert gen._resolve_parameter("d", indices, {}) == (False, expected, False)


@pytest.mark.parametrize("data, indices", [
    ([10, 20, 30], [0]),
    ([10, 20, 30], [-1]),
    ([10, 20, 30], [4]),
    ([10, 20, 30], ["x"]),
    ({(1, 2): 5}, [1]),
    ({(1, 2): None, 1: {2: None}}, [1, 2, 3]),
    (5, [1]),
    ([], [1]),
])
def test_parameter_entries_that_are_not_found(data, indices):
    # positions below the list's start read nothing, not from the end of the list
    gen = generator([param_indexed("d", range_index(1, 3))], {"d": data})
    message = error_of(lambda: gen._resolve_parameter("d", indices, {}))
    assert message == f"No entry for index {indices!r} in 'd'"
    assert gen._resolve_parameter("d", indices, {}, True) == (False, 0.0, False)


@pytest.mark.parametrize("data, converted", [
    (["a", 1, "b", 2], {"a": 1, "b": 2}),
    ([["a", 1], ("b", 2)], {"a": 1, "b": 2}),
    ([[["u", 1], 3]], {("u", 1): 3}),
    ([], {}),
])
def test_key_value_lists_become_maps_in_the_generators_data(data, converted):
    caller = {"p": data}
    gen = generator([param_indexed("p", {"type": "named_set_dimension", "name": "S"})], caller)
    key = next(iter(converted), "zz")
    try:
        gen._resolve_parameter("p", [key], {})
    except SemanticError:
        assert converted == {}
    assert gen.data_dict["p"] == converted
    assert caller["p"] is data


def test_lists_that_are_no_key_value_lists_stay():
    gen = generator([param_indexed("p", range_index(1, 4))], {"p": [1, 2, 3, 4], "q__map": [5, 6]})
    assert gen._resolve_parameter("p", [2], {}) == (False, 2.0, False)
    assert gen.data_dict["p"] == [1, 2, 3, 4]
    # without indices nothing is converted and a list is no scalar
    assert error_of(lambda: gen._resolve_parameter("p", None, {})).startswith("Parameter or variable 'p'")


def test_the_map_entry_comes_first():
    gen = generator([param_indexed("p", range_index(1, 3))], {"p__map": {3: 1}, "p": [5, 6, 7], "q__map": None, "q": 7})
    assert gen._resolve_parameter("p", [3], {}) == (False, 1.0, False)
    assert error_of(lambda: gen._resolve_parameter("q", None, {})).startswith("Parameter or variable 'q'")


@pytest.mark.parametrize("value, expected", [(4, 4.0), (True, True), ("abc", "abc")])
def test_scalar_parameters(value, expected):
    result = generator([], {"p": value})._resolve_parameter("p", None, {})
    assert result == (False, expected, False) and type(result[1]) is type(expected)


@pytest.mark.parametrize("key", ["007", "1", "True", "n"])
def test_set_element_texts_are_tried_as_keys_first(key):
    gen = generator([param_indexed("p", {"type": "named_set_dimension", "name": "S"})],
                    {"p": {"007": 1, "1": 2, "True": 3, "n": 4, 7: 10, 1: 20, True: 30}, "n": 5})
    expected = {"007": 1.0, "1": 2.0, "True": 3.0, "n": 4.0}[key]
    assert gen._resolve_parameter("p", [key], {"n": 2}) == (False, expected, False)
    # a text that misses is then read as a number
    gen = generator([], {"p": {7: 10, 2: 20}})
    assert gen._resolve_parameter("p", ["007"], {}) == (False, 10.0, False)
    assert gen._resolve_parameter("p", ["(i + 1)"], {"i": 1}) == (False, 20.0, False)


def test_an_index_that_is_no_whole_number_is_refused_clearly():
    gen = generator([param_indexed("p", range_index(1, 3))], {"p": [1, 2, 3]})
    message = "Index '(i * 1.5)' could not be resolved to int (got 4.5) for param 'p'"
    assert error_of(lambda: gen._resolve_parameter("p", ["(i * 1.5)"], {"i": 3})) == message
    # even where missing entries read as zero
    assert error_of(lambda: gen._resolve_parameter("p", ["(i * 1.5)"], {"i": 3}, True)) == message
    assert gen._resolve_parameter("p", ["(i * 1.5)"], {"i": 2}) == (False, 3.0, False)
    assert error_of(lambda: gen._resolve_parameter("p", [2.5], {})) == \
        "Index '2.5' could not be resolved to int (got 2.5) for param 'p'"


# ---------------------------------------------------------------------------
# Inline parameters


INLINE = [
    {"type": "parameter_inline_indexed", "name": "c", "dimensions": [range_index(1, 2), range_index(1, 2)],
     "value": [[1, 2], [3, 4]]},
    {"type": "parameter_inline_indexed", "name": "c0", "dimensions": [range_index(0, 1), range_index(0, 1)],
     "value": [[1, 2], [3, 4]]},
    {"type": "parameter_inline_indexed", "name": "m", "dimensions": [], "value": {"a": 7, "007": 8, 7: 9}},
    {"type": "parameter_inline", "name": "s", "value": 5},
    {"type": "parameter_inline", "name": "t", "value": "abc"},
]


@pytest.mark.parametrize("pname, indices, expected", [
    ("c", [2, 1], 3.0), ("c0", [1, 1], 1.0), ("c", ["2", 1], 3.0), ("s", [1], 5.0), ("s", None, 5.0),
    ("m", ["a"], 7.0), ("m", ["007"], 8.0), ("m", [7], 9.0),
])
def test_inline_parameters(pname, indices, expected):
    assert generator(INLINE)._resolve_ast_parameter(pname, indices) == (False, expected, False)


@pytest.mark.parametrize("pname, indices", [("c", [1]), ("c", [2.0, 1]), ("c", [0, 1]), ("c", [3, 1]),
                                           ("c", None), ("nope", [1])])
def test_inline_parameters_not_found(pname, indices):
    message = error_of(lambda: generator(INLINE)._resolve_ast_parameter(pname, indices))
    assert message == f"AST parameter '{pname}' with indices {indices!r} not found."


def test_a_scalar_inline_value_that_is_no_number():
    gen = generator(INLINE, {"t": None})
    assert error_of(lambda: gen._resolve_ast_parameter("t", None)) == \
        "The value of the parameter 't' must be a number, not str 'abc'"


# ---------------------------------------------------------------------------
# Index texts


@pytest.mark.parametrize("idx, env, expected", [
    (3, {}, 3), (2.0, {}, 2.0), ((1, 2), {}, (1, 2)), (None, {}, None),
    ("3", {}, 3), ("-3", {}, -3), ("2.0", {}, 2.0), ("'a'", {}, "a"), ("(1, 'x')", {}, (1, "x")),
    (" 7", {}, 7), ("\t1_000", {}, 1000), ("True", {}, True), ("None", {}, None), ("-(1)", {}, -1),
    ("i+1", {"i": 3}, 4), ("n-1", {}, 4), ("n-1", {"n": 2}, 1), ("i * 1.0", {"i": 2}, 2),
    # literals in index arithmetic keep their value
    ("i*1.5", {"i": 2}, 3), ("i*1.5", {"i": 3}, 4.5), ("i // 2", {"i": 5}, 2), ("i//2", {"i": -5}, -3),
    ("x", {"x": 2.5}, 2.5), ("x", {"x": 3.0}, 3), ("x", {"x": True}, 1), ("-i", {"i": 4}, -4),
    ("(i, j+1)", {"i": 1, "j": 2}, (1, 3)), ("(x*4, 1)", {"x": 0.5}, (2.0, 1)), ("x*2", {"x": 0.5}, 1),
    ("007", {}, 7), (" i+1", {"i": 1}, " i+1"), ("k", {"k": "north"}, "k"),
    ("i//0", {"i": 1}, "i//0"), ("i/2", {"i": 4}, "i/2"), ("i%2", {}, "i%2"), ("+i", {"i": 1}, "+i"),
    ("a[1]", {}, "a[1]"), ("f(i)", {}, "f(i)"), ("i > 1", {"i": 2}, "i > 1"), ("z+1", {}, "z+1"),
    ("", {}, ""), ("'a' 'b'", {}, "ab"), ("[1, 2]", {}, [1, 2]), ("set()", {}, set()), ("1+2j", {}, 1 + 2j),
    ("0x10", {}, 16), ("2**3", {}, "2**3"), ("1 # note", {}, 1), ("(" * 300 + "1" + ")" * 300, {},
                                                                  "(" * 300 + "1" + ")" * 300),
])
def test_index_texts(idx, env, expected):
    gen = generator([], {"n": 5})
    out = gen._eval_index(idx, env)
    assert out == expected and type(out) is type(expected)


# ---------------------------------------------------------------------------
# Tuple fields and tuple-indexed column names


ARC_TYPES = {"Arc": [{"name": "from"}, {"name": "to"}, {"name": "cost"}]}


@pytest.mark.parametrize("tuple_type, field, value, expected", [
    ("Arc", "to", (1, 2, 10.0), 2),
    ("Arc", "cost", {"from": 1, "to": 2, "cost": 3}, 3),
    ("Arc", "cost", {"from": 1}, None),
    ("Arc", "weight", (1, 2, 3), None),
    ("Other", "to", (1, 2, 3), None),
    ("Arc", "to", [1, 2, 3], None),
])
def test_tuple_fields(tuple_type, field, value, expected):
    gen = generator()
    gen.tuple_types = ARC_TYPES
    assert gen._resolve_tuple_field(tuple_type, field, value) == expected


def test_tuple_fields_need_the_table():
    gen = generator()
    with pytest.raises(AttributeError):
        gen._resolve_tuple_field("Arc", "to", (1, 2))
    gen.tuple_types = ARC_TYPES
    assert error_of(lambda: gen._resolve_tuple_field("Arc", "cost", (1, 2))) == \
        "The tuple (1, 2) has no item for the field 'cost' of the tuple type 'Arc'"


@pytest.mark.parametrize("vname, expected", [
    ("x[(1,2)]", 0), ("x[( 1 , 'a' )]", 1), ("x[(1,)]", 2), ("x[(1)]", 2), ("x[(1, [2)]", None),
])
def test_tuple_index_names(vname, expected):
    gen = generator([], {}, ["x_1_2", "x_1_a", "x_1"])
    assert gen._resolve_tuple_index_varname(vname) == expected


@pytest.mark.parametrize("vname", ["x", "'x[(1, 2)]", "x[1]", "x[(9, 9)]"])
def test_tuple_index_names_not_found(vname):
    gen = generator([], {}, ["x_1_2", "x_1"])
    assert error_of(lambda: gen._resolve_tuple_index_varname(vname)) == f"Variable '{vname}' not found in environment."


def test_tuple_set_names_of_iterators():
    decls = [{"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"}, {"type": "set_declaration", "name": "S"}]
    iterators = [{"iterator": "p", "range": {"type": "named_set", "name": "Arcs"}},
                 {"iterator": "s", "range": {"type": "named_set", "name": "S"}},
                 {"iterator": "i", "range": {"type": "range_specifier", "start": num(1), "end": num(2)}}]
    assert generator(decls)._get_tuple_set_names(iterators) == {"p"}


# ---------------------------------------------------------------------------
# Columns of variables over integer ranges, found from the index values

RANGE_MODELS = {
    "negative and zero-based ranges": """
        range I = -2..1; range J = 0..2;
        dvar float x[I][J]; dvar float+ y[J];
        minimize sum(i in I, j in J) (i + 3) * x[i][j] + sum(j in J) y[j];
        subject to {
          forall(i in I, j in J) lo: x[i][j] - y[j] >= i;
          forall(j in J) up: sum(i in I) x[i][j] <= 10 + j;
        }""",
    "indices by expression, literal and reversed loop order": """
        range I = 1..4;
        dvar float+ z[I][I][I];
        minimize sum(i in I, j in I, k in I) z[i][j][k];
        subject to {
          forall(k in I, j in I, i in I) a: z[i][j][k] + z[k][j][i] >= i - k;
          forall(i in 1..3) b: z[i + 1][2][i] - z[i][2][i + 1] >= 0;
          forall(j in I) c: z[1][j][4] >= 1;
        }""",
    "names that extend another variable's name": """
        range I = 1..3;
        dvar float+ x[I]; dvar float+ x_1[I];
        minimize sum(i in I) (x[i] + 2 * x_1[i]);
        subject to { forall(i in I) r: x[i] + x_1[i] >= i; }""",
}


@pytest.mark.parametrize("model", RANGE_MODELS.values(), ids=list(RANGE_MODELS))
def test_range_indexed_columns_match_the_lookup_by_name(model, caplog):
    """Rows built by the reference walk (every name spelled out and looked
    up) are the rows of the ordinary build, whatever the log level."""
    from support.scipy_models import build, reference_walk, rows

    gen, rec = build(model)
    with caplog.at_level(logging.DEBUG, logger="tarvo.sparse_emit"):
        logged_gen, logged_rec = build(model)
    with reference_walk():
        slow_gen, slow_rec = build(model)
    for other, other_rec in ((logged_gen, logged_rec), (slow_gen, slow_rec)):
        assert gen.var_names == other.var_names
        assert rec.c == other_rec.c
        for block in ("ub", "eq"):
            assert rows(gen, rec, block) == rows(other, other_rec, block)
