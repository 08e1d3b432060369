"""Names, indexed names and index expressions of ExpressionEvaluator: columns,
data values, iterator values, text indices of list data turned into
positions, names indexed over sets of tuples, and the index values that
index nodes evaluate to."""

import pytest

from support.nodes import binop, index, name, num, range_index, ref, set_dim, string, tuple_literal
from support.scipy_models import error_of, generator
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import ExpressionEvaluator

# ---------------------------------------------------------------------------
# Plain names


DECLS = [
    {"type": "dvar", "name": "x"},
    {"type": "dvar_indexed", "name": "y", "dimensions": [range_index(1, 3)]},
    {"type": "parameter_external", "name": "p"},
    {"type": "parameter_external", "name": "s"},
    {"type": "parameter_external_indexed", "name": "d", "dimensions": [set_dim("S")]},
    {"type": "parameter_external_indexed", "name": "m", "dimensions": [set_dim("S"), range_index(1, 2)]},
    {"type": "set_declaration", "name": "S"},
    {"type": "typed_set", "name": "T", "value": ["u", "v"]},
    {"type": "parameter_external_indexed", "name": "e", "dimensions": [set_dim("T")]},
]
DATA = {"p": 7, "s": "abc", "d": [10, 20, 30], "m": [[1, 2], [3, 4], [5, 6]], "S": ["a", "b", "c"],
        "e": [8, 9], "rec": [{"k": 1}], "x": 99}
COLUMNS = ["x", "y_1", "y_2", "y_3"]


@pytest.mark.parametrize("expr, env, expected", [
    (name("x"), {}, ({"x": 1.0}, 0.0)),
    (name("i"), {"i": 3}, ({}, 3.0)),
    # the iterator hides a parameter of the same name
    (name("p"), {"p": 2}, ({}, 2.0)),
    (name("p"), {}, ({}, 7.0)),
    (name("s"), {}, ({}, "abc")),
    (ref("y", index("i")), {"i": 2}, ({"y_2": 1.0}, 0.0)),
    (ref("y", index(2.0)), {}, ({"y_2": 1.0}, 0.0)),
    # text indices of list data become positions in the set
    (ref("d", string("b")), {}, ({}, 20.0)),
    (ref("d", index("k")), {"k": "c"}, ({}, 30.0)),
    (ref("m", string("c"), index(1)), {}, ({}, 5.0)),
    (ref("e", string("v")), {}, ({}, 9.0)),
])
def test_names_and_indexed_names(expr, env, expected):
    assert generator(DECLS, DATA, COLUMNS)._eval_expr(expr, env) == expected


def test_map_data_keeps_text_indices():
    gen = generator(DECLS, dict(DATA, d={"a": 10, "b": 20, "c": 30}))
    assert gen._eval_expr(ref("d", string("b"))) == ({}, 20.0)


def test_a_set_without_data_or_value_leaves_the_text_index_as_it_is():
    decls = [{"type": "parameter_external_indexed", "name": "d", "dimensions": [set_dim("U")]},
             {"type": "typed_set", "name": "U"}]
    gen = generator(decls, {"d": [10, 20]})
    message = error_of(lambda: gen._eval_expr(ref("d", string("b"))))
    assert message == "No entry for index ['b'] in 'd'"


@pytest.mark.parametrize("expr, message", [
    (name("q"), "Parameter or variable 'q' with indices None not found in environment."),
    (ref("y", index(4)), "Index [4] for 'y' is out of declared domain (4 not in [1..3])"),
    (ref("m", index(2)), "Expected float, str, or dict for parameter value, got <class 'list'>: [3, 4]"),
    (ref("d", string("z")), "No entry for index ['z'] in 'd'"),
])
def test_lookup_errors(expr, message):
    assert error_of(lambda: generator(DECLS, DATA, COLUMNS)._eval_expr(expr)) == message


def test_name_errors_from_the_node_itself():
    gen = generator(DECLS, DATA, COLUMNS)
    assert error_of(lambda: gen._eval_expr({"type": "name"}), KeyError) == "'value'"
    assert error_of(lambda: gen._eval_expr({"type": "indexed_name", "name": "y"}), KeyError) == "'dimensions'"
    assert error_of(lambda: gen._eval_expr(name(5)), TypeError) == \
        "Argument 'name' has incorrect type (expected str, got int)"


def test_a_set_element_is_a_key_as_it_stands():
    decls = [{"type": "parameter_external_indexed", "name": "code", "dimensions": [set_dim("S")]},
             {"type": "set_declaration", "name": "S"},
             {"type": "dvar_indexed", "name": "x", "dimensions": [set_dim("S")]}]
    data = {"S": ["007", "1", "True"], "code": {"007": 5, "1": 6, "True": 7}}
    gen = generator(decls, data, ["x_007", "x_1", "x_True"])
    for element, value in [("007", 5.0), ("1", 6.0), ("True", 7.0)]:
        assert gen._eval_expr(ref("code", index("s")), {"s": element}) == ({}, value)
        assert gen._eval_expr(ref("x", index("s")), {"s": element}) == ({"x_" + element: 1.0}, 0.0)
    # list data over the set: the element's own position, not the number it spells
    gen = generator(decls, {"S": ["007", "1"], "code": [5, 6]})
    assert gen._eval_expr(ref("code", index("s")), {"s": "1"}) == ({}, 6.0)


# ---------------------------------------------------------------------------
# Index expressions


@pytest.mark.parametrize("dim, env, expected", [
    (index(3.0), {}, 3),
    (index(2.5), {}, 2.5),
    (index("i"), {"i": 4}, 4),
    (index("i"), {"i": "7"}, 7),
    (index("i"), {"i": " -7 "}, -7),
    (index("i"), {"i": "a"}, "a"),
    (index("n"), {}, 10),
    (index("j"), {}, "j"),
    (name("i"), {"i": 2.0}, 2),
    (binop("+", index("i"), index(1)), {"i": 2}, 3),
    (binop("*", index("i"), num(3)), {"i": 2}, 6),
    (binop("+", index("i"), index(1)), {}, "(i + 1)"),
    (binop("/", index("i"), index(2)), {}, "(i / 2)"),
    ({"type": "uminus", "value": index("k")}, {"k": 3}, -3),
    ({"type": "uminus", "value": index("k")}, {}, "-(k)"),
    ({"type": "parenthesized_expression", "expression": index("k")}, {"k": 5}, 5),
    ({"type": "tuple_literal", "elements": [string("a"), index("i"),
                                            {"type": "tuple_literal", "elements": [index(1), "raw"]}]},
     {"i": 2}, ("a", 2, (1, "raw"))),
    (num(5.0), {}, 5),
    ({"type": "minl", "args": [num(4), num(2)]}, {}, 2),
    (string("x"), {}, "x"),
    (ref("p", index(2)), {}, 2),
    ({"type": "odd", "name": "i"}, {"i": 2.0}, 2),
])
def test_index_values(dim, env, expected):
    gen = generator([{"type": "parameter_external_indexed", "name": "p", "dimensions": [range_index(1, 2)]}],
                    {"n": 10, "p": [1, 2.0]})
    out = gen._eval_index_expr(dim, env)
    assert out == ({}, expected)
    assert type(out[1]) is type(expected)
    assert ExpressionEvaluator(gen)._eval_index_expr(dim, env) == out


@pytest.mark.parametrize("dim, exc, message", [
    (binop("/", index(4), index(2)), SemanticError, "Semantic Error: Unsupported operator in index: /"),
    ({"type": "conditional"}, SemanticError,
     "Semantic Error: the back end does not take a node of kind 'conditional' as an index."),
    ({"type": "sum", "iterators": []}, SemanticError,
     "Semantic Error: the back end does not take a node of kind 'sum' as an index."),
    ({}, SemanticError, "Semantic Error: the back end does not take a node without a kind as an index."),
    (ref("r", index(1)), SemanticError, "Indexed expression used as an index must resolve to a scalar value"),
    ({"type": "uminus", "value": {"type": "tuple_literal", "elements": []}}, TypeError,
     "bad operand type for unary -: 'tuple'"),
    ({"type": "binop", "op": "+", "left": 1, "right": index(1)}, TypeError,
     "Argument 'dim_expr' has incorrect type (expected dict, got int)"),
])
def test_index_errors(dim, exc, message):
    gen = generator([{"type": "parameter_external_indexed", "name": "r", "dimensions": [range_index(1, 1)]}],
                    {"r": {1: {"k": 2}}})
    assert error_of(lambda: gen._eval_index_expr(dim, {}), exc) == message


@pytest.mark.parametrize("env, expected", [({"i": 2}, 2.0), ({}, "i"), ({"i": (1, "a")}, "(1, 'a')")])
def test_name_reference_index_as_expression(env, expected):
    ev = ExpressionEvaluator(generator())
    assert ev._eval_name_reference_index(index("i"), env) == ({}, expected)
    assert ev._eval_name_reference_index({"type": "name_reference_index"}, {}) == ({}, "None")


# ---------------------------------------------------------------------------
# Names indexed over a set of tuples


TUPLE_DECLS = [
    {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"},
    {"type": "dvar_indexed", "name": "x", "dimensions": [set_dim("Arcs")]},
    {"type": "parameter_external_indexed", "name": "cost", "dimensions": [set_dim("Arcs")]},
    {"type": "parameter_inline_indexed", "name": "cap", "dimensions": [set_dim("Arcs")], "value": [5, 6]},
    {"type": "set_of_tuples", "name": "Plain", "tuple_type": "P", "elements": [3, 4]},
    {"type": "parameter_inline_indexed", "name": "w", "dimensions": [set_dim("Plain")], "value": [8, 9]},
]
TUPLE_DATA = {"Arcs": [["a", 1], ["b", 2]], "cost": {("a", 1): 2.5, ("b", 2): 4}}


def tuple_ref(var, *items):
    return ref(var, tuple_literal(*items))


@pytest.mark.parametrize("expr, expected", [
    (tuple_ref("x", string("a"), index(1)), ({"x[('a', 1)]": 1.0}, 0.0)),
    (tuple_ref("cost", string("b"), index(2)), ({}, 4.0)),
    (tuple_ref("cap", string("b"), index(2)), ({}, 6.0)),
    (ref("x", index("t")), ({"x[('b', 2)]": 1.0}, 0.0)),
    (tuple_ref("w", index(4)), ({}, 9.0)),
])
def test_tuple_indexed_names(expr, expected):
    gen = generator(TUPLE_DECLS, TUPLE_DATA, ["x[('a', 1)]", "x[('b', 2)]"])
    assert gen._eval_expr(expr, {"t": ("b", 2)}) == expected


def test_tuple_indexed_not_found_and_plain_keys():
    gen = generator(TUPLE_DECLS, TUPLE_DATA, ["x[('a', 1)]", "x[k]"])
    assert error_of(lambda: gen._eval_expr(tuple_ref("cap", string("c"), index(3)))) == \
        "No entry for index [('c', 3)] in 'cap'"
    # an element that is no tuple only matches a one-item tuple key
    assert error_of(lambda: gen._eval_expr(ref("w", index(4)))) == \
        "No entry for index [4] in 'w'"
    ev = ExpressionEvaluator(gen)
    assert ev._handle_tuple_indexed(ref("x", index(0)), ["k"]) == ({"x[k]": 1.0}, 0.0)
    assert ev._handle_tuple_indexed(ref("x", index(0)), [({}, ("a", 1))]) == ({"x[('a', 1)]": 1.0}, 0.0)
    assert error_of(lambda: ev._handle_tuple_indexed(ref("x", index(0)), [])) == "The reference to 'x' gives no index"
