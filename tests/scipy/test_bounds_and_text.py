"""Range-bound evaluation (static and with loop variables) and the printing of
expression nodes as Python source text."""

import pytest

from support.nodes import binop, index, name, num, paren, ref
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator


def neg(v):
    return {"type": "uminus", "value": v}


def minl(*args):
    return {"type": "minl", "args": list(args)}


def maxl(*args):
    return {"type": "maxl", "args": list(args)}


def gen_with(data=None, declarations=()):
    return SciPyCSCCodeGenerator({"declarations": list(declarations)}, data or {})


TYPE_ERR = "Semantic Error: Unsupported expr in index bound type: "
OP_ERR = "Semantic Error: Unsupported operator in index bound binop: "


# ---------------------------------------------------------------------------
# _eval_bound: bounds known before any loop runs

@pytest.mark.parametrize("expr, data, expected", [
    (num(3), {}, 3),
    (num(2.5), {}, 2.5),
    (name("n"), {}, 1),                      # a name without data counts as 1
    (name("n"), {"n": 5}, 5),
    (name("n"), {"n": 2.5}, 2.5),            # data values come back unchanged
    (name("n"), {"n": "abc"}, "abc"),
    (binop("-", name("n"), num(1)), {"n": 10}, 9),
    (binop("+", num(1), num(0.5)), {}, 1.5),
    (binop("*", name("n"), num(3)), {"n": 4}, 12),
    (neg(name("n")), {"n": 4}, -4),
    (paren(binop("+", num(2), num(3))), {}, 5),
    (maxl(num(3), name("n")), {"n": 7}, 7),
    (minl(num(3), name("n")), {"n": 7}, 3),
    (minl(num(2), num(2.0)), {}, 2),         # the first of equal items wins
    (binop("*", num(2 ** 62), num(4)), {}, 2 ** 64),  # integers do not overflow
])
def test_eval_bound_values(expr, data, expected):
    got = gen_with(data)._eval_bound(expr)
    assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize("expr, message", [
    (3, TYPE_ERR + "<class 'int'>"),
    ("n", TYPE_ERR + "<class 'str'>"),
    (None, TYPE_ERR + "<class 'NoneType'>"),
    (binop("/", num(10), num(2)), OP_ERR + "/"),
    (binop(None, num(10), num(2)), OP_ERR + "None"),
    ({"type": "minl"}, TYPE_ERR + "minl"),
    ({"type": "maxl", "args": []}, TYPE_ERR + "maxl"),
    ({"type": "conditional"}, TYPE_ERR + "conditional"),
    ({"value": 3}, TYPE_ERR + "None"),
    (binop("+", num(1), 5), TYPE_ERR + "<class 'int'>"),   # operands must be nodes too
])
def test_eval_bound_errors(expr, message):
    with pytest.raises(SemanticError) as info:
        gen_with()._eval_bound(expr)
    assert str(info.value) == message


def test_eval_bound_operator_error_comes_after_both_operands():
    # The left operand is evaluated (and fails) before the operator is looked at.
    with pytest.raises(SemanticError, match="expr in index bound type: <class 'int'>"):
        gen_with()._eval_bound(binop("/", 7, num(2)))


@pytest.mark.parametrize("expr, exc", [
    ({"type": "number"}, KeyError),
    ({"type": "binop", "left": num(1), "right": num(2)}, KeyError),
    ({"type": "maxl", "args": None}, TypeError),
    (binop("+", name("L"), num(1)), TypeError),     # a list from the data plus a number
])
def test_eval_bound_host_errors(expr, exc):
    with pytest.raises(exc):
        gen_with({"L": [1, 2]})._eval_bound(expr)


def test_eval_bound_ignores_loop_variables_and_declarations():
    decls = [{"type": "range_declaration_inline", "name": "R", "start": num(1), "end": num(9)}]
    assert gen_with(declarations=decls)._eval_bound(name("R")) == 1


# ---------------------------------------------------------------------------
# _eval_bound_dynamic: bounds that may read enclosing loop variables

RANGE_M = {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": name("m")}


@pytest.mark.parametrize("expr, env, data, expected", [
    (binop("+", name("i"), num(1)), {"i": 4}, {"i": 100}, 5),   # the environment comes first
    (name("n"), {}, {"n": 6.9}, 6),
    (name("n"), {}, {"n": -6.9}, -6),
    (name("n"), {}, {"n": True}, 1),
    (name("R"), {}, {"m": 8}, 8),                               # a named inline range: its end
    (name("i"), {"i": 2.7}, {}, 2),
    (name("i"), {"i": "12"}, {}, 12),                           # int() of the loop value
    (binop("/", name("n"), num(2)), {}, {"n": 7}, 3),
    (binop("/", neg(num(7)), num(2)), {}, {}, -4),
    (binop("/", num(7), num(-2)), {}, {}, -4),
    (binop("*", num(3), num(-4)), {}, {}, -12),
    (binop("-", num(3), num(4.9)), {}, {}, -1),
    (paren(num(2.7)), {}, {}, 2),
    (num(-2.7), {}, {}, -2),
    (num(True), {}, {}, 1),
    ({"type": "number"}, {}, {}, 0),
    (minl(name("i"), num(3)), {"i": 1}, {}, 1),
    (maxl(name("i"), num(3)), {"i": 1}, {}, 3),
])
def test_eval_bound_dynamic_values(expr, env, data, expected):
    got = gen_with(data, [RANGE_M])._eval_bound_dynamic(expr, env)
    assert got == expected and type(got) is int


@pytest.mark.parametrize("expr, env, message", [
    (name("q"), {}, "Semantic Error: Unsupported name in index bound type: q"),
    (name("S"), {}, "Semantic Error: Unsupported name in index bound type: S"),  # data, but not a number
    ({"type": "name"}, {}, "Semantic Error: Unsupported name in index bound type: None"),
    ({"type": "number", "value": "3"}, {},
     "Semantic Error: Unsupported number literal in index bound type: <class 'str'>"),
    ({"type": "number", "value": None}, {},
     "Semantic Error: Unsupported number literal in index bound type: <class 'NoneType'>"),
    (binop("%", num(7), num(2)), {}, OP_ERR + "%"),
    ({"type": "binop", "left": num(7), "right": num(2)}, {}, OP_ERR + "None"),
    ({"type": "minl", "args": None}, {}, TYPE_ERR + "minl"),
    ({"type": "maxl"}, {}, TYPE_ERR + "maxl"),
    ({"type": "indexed_name"}, {}, TYPE_ERR + "indexed_name"),
    ({}, {}, TYPE_ERR + "None"),
])
def test_eval_bound_dynamic_errors(expr, env, message):
    with pytest.raises(SemanticError) as info:
        gen_with({"S": ["a"]})._eval_bound_dynamic(expr, env)
    assert str(info.value) == message


def test_name_found_nowhere_differs_between_the_evaluators():
    gen = gen_with()
    assert gen._eval_bound(name("zz")) == 1
    with pytest.raises(SemanticError, match="name in index bound type: zz"):
        gen._eval_bound_dynamic(name("zz"), {})


class SubDict(dict):
    pass


@pytest.mark.parametrize("args, message", [
    ((3, {}), "Argument 'expr' has incorrect type (expected dict, got int)"),
    ((num(1), None), "Argument 'env' has incorrect type (expected dict, got NoneType)"),
    ((SubDict(num(1)), {}), "Argument 'expr' has incorrect type (expected dict, got SubDict)"),
    ((num(1), SubDict()), "Argument 'env' has incorrect type (expected dict, got SubDict)"),
    # sub-expressions go through the same check
    (({"type": "binop", "op": "+", "left": num(1)}, {}),
     "Argument 'expr' has incorrect type (expected dict, got NoneType)"),
    ((neg(5), {}), "Argument 'expr' has incorrect type (expected dict, got int)"),
])
def test_eval_bound_dynamic_argument_checks(args, message):
    with pytest.raises(TypeError) as info:
        gen_with()._eval_bound_dynamic(*args)
    assert str(info.value).startswith(message)


@pytest.mark.parametrize("expr, env, message", [
    (binop("/", num(1), num(0)), {}, "Division by zero in an index bound"),
    (name("i"), {"i": (1, 2)}, "An index bound must be a whole number, not tuple (1, 2)"),
    (name("i"), {"i": "abc"}, "An index bound must be a whole number, not str 'abc'"),
    (name("i"), {"i": float("inf")}, "An index bound must be a whole number, not float inf"),
    (num(2 ** 70), {}, "An index bound does not fit in a 64-bit integer: 1180591620717411303424"),
])
def test_eval_bound_dynamic_refuses_values_that_are_no_index(expr, env, message):
    with pytest.raises(SemanticError) as info:
        gen_with()._eval_bound_dynamic(expr, env)
    assert str(info.value) == message


def test_deep_or_cyclic_bounds_raise_instead_of_crashing():
    deep = num(1)
    for _ in range(5000):
        deep = neg(deep)
    cyclic = {"type": "uminus"}
    cyclic["value"] = cyclic
    gen = gen_with()
    for expr in (deep, cyclic):
        with pytest.raises(RecursionError):
            gen._eval_bound(expr)
        with pytest.raises(RecursionError):
            gen._eval_bound_dynamic(expr, {})


# ---------------------------------------------------------------------------
# Expression printing: the strict printer (_emit_python_expr) and the tolerant
# one (_traverse_expression, which _emit_symbolic_expr returns).

COND = {"type": "conditional", "condition": name("c"), "then": name("a"), "else": name("b")}
FIELD = {"type": "field_access", "base": {"type": "name", "value": "p", "sem_type": "Arc"}, "field": "cost"}
FIELD_PLAIN = {"type": "field_access", "base": name("p"), "field": "cost"}
UNKNOWN = {"type": "mystery", "x": 1}


@pytest.mark.parametrize("expr, strict, tolerant", [
    (binop("+", name("i"), num(1)), "(i + 1)", "(i + 1)"),
    (neg(num(2.5)), "-(2.5)", "-(2.5)"),
    (num(1e-06), "1e-06", "1e-06"),
    (paren(name("a")), "(a)", "(a)"),
    (COND, "(a if (c) else b)", "(a if (c) else b)"),
    (ref("x", "i", 3), "x[i, 3]", "x[i, 3]"),
    (FIELD_PLAIN, "p['cost']", "p['cost']"),
    (minl(name("a"), name("b")), "min(a, b)", "min(a, b)"),
    ({"type": "maxl"}, "max()", "max()"),
    ({"type": "string_literal", "value": "abc"}, "'abc'", "'abc'"),
    ({"type": "string_literal", "value": "it's"}, "\"it's\"", "\"it's\""),
    ({"type": "boolean_literal", "value": True}, "True", ""),
    ({"type": "boolean_literal"}, "False", ""),
    ({"type": "tuple_literal", "elements": [num(1), num(2)]},
     "{'type': 'tuple_literal', 'elements': [{'type': 'number', 'value': 1}, {'type': 'number', 'value': 2}]}",
     "(1, 2)"),
    ({"type": "tuple_literal", "elements": [num(1)]},
     "{'type': 'tuple_literal', 'elements': [{'type': 'number', 'value': 1}]}", "(1)"),
    (UNKNOWN, "{'type': 'mystery', 'x': 1}", ""),
    ({"value": 3}, "{'value': 3}", ""),
])
def test_printers_agree_and_differ_as_documented(expr, strict, tolerant):
    gen = gen_with()
    assert gen._emit_python_expr(expr) == strict
    assert gen._emit_python_expr(expr, None) == strict
    assert gen._traverse_expression(expr) == tolerant
    assert gen._emit_symbolic_expr(expr) == tolerant


@pytest.mark.parametrize("expr, tolerant", [
    # children that are not nodes are written as their text
    (binop("+", 3, num(1)), "(3 + 1)"),
    (binop("+", "n", None), "(n + None)"),
    ({"type": "binop"}, "(None None None)"),
    ({"type": "uminus"}, "-(None)"),
    ({"type": "number"}, "None"),
    ({"type": "name"}, ""),
    (name(None), ""),
    (name(7), "7"),
    (ref("x"), "x[]"),
    ({"type": "indexed_name", "name": "x"}, "x[]"),
    ({"type": "indexed_name", "name": "x", "dimensions": ["i", 2]}, "x[i, 2]"),
    ({"type": "name_reference_index", "name": "i", "value": 4}, "4"),
    ({"type": "number_literal_index", "name": "k"}, "k"),
    ({"type": "number_literal_index"}, "{'type': 'number_literal_index'}"),
    ({"type": "field_access", "base": "p"}, "p['None']"),
    ({"type": "string_literal"}, "None"),
])
def test_tolerant_printer_accepts_what_the_strict_one_refuses(expr, tolerant):
    assert gen_with()._traverse_expression(expr) == tolerant


@pytest.mark.parametrize("expr, exc, text", [
    (binop("+", 3, num(1)), TypeError, "Argument 'expr' has incorrect type (expected dict, got int)"),
    ({"type": "indexed_name", "name": "x", "dimensions": ["i"]}, TypeError,  # a text where an index node belongs
     "Argument 'expr' has incorrect type (expected dict, got str)"),
    ({"type": "binop", "left": num(1), "right": num(2)}, KeyError, "op"),
    ({"type": "number"}, KeyError, "value"),
    ({"type": "indexed_name", "name": "x"}, KeyError, "dimensions"),
    (name(7), TypeError, "Expected str, got int"),
    (binop("+", name(7), num(1)), TypeError, "Expected str, got int"),
])
def test_strict_printer_errors(expr, exc, text):
    with pytest.raises(exc) as info:
        gen_with()._emit_python_expr(expr)
    assert text in str(info.value)


@pytest.mark.parametrize("op", ["_traverse_expression", "_emit_symbolic_expr"])
def test_tolerant_printer_requires_nodes_for_elements_and_arguments(op):
    gen = gen_with()
    for bad in ({"type": "tuple_literal", "elements": [1]}, {"type": "minl", "args": ["a"]}):
        with pytest.raises(TypeError, match="Argument 'expr' has incorrect type"):
            getattr(gen, op)(bad)


def test_environment_renames_only_index_references():
    gen = gen_with()
    env = {"i": "k", "n": "m", "x": "y"}
    assert gen._emit_python_expr(ref("x", "i", 3), env) == "x[k, 3]"
    assert gen._emit_python_expr(expr=index("j"), env=env) == "j"
    assert gen._emit_python_expr(name("n"), env) == "n"
    assert gen._traverse_expression(ref("x", "i", 3)) == "x[i, 3]"
    with pytest.raises(TypeError, match="Expected str, got int"):
        gen._emit_python_expr(index("i"), {"i": 3})


def test_name_with_value_none_prints_as_none():
    assert gen_with()._emit_python_expr(name(None)) is None


@pytest.mark.parametrize("tuple_types, expr, expected", [
    ({"Arc": [{"name": "from"}, {"name": "to"}, {"name": "cost"}]}, FIELD, "p[2]"),
    ({"Arc": [{"name": "from"}, {"name": "cost"}, {"name": "cost"}]}, FIELD, "p[1]"),  # first match
    ({"Arc": [{"name": "from"}, {"name": "to"}, {"name": "cost"}]}, FIELD_PLAIN, "p['cost']"),
    ({"Arc": [{"name": "from"}]}, FIELD, "p['cost']"),
    ({"Other": [{"name": "cost"}]}, FIELD, "p['cost']"),
    (None, FIELD, "p['cost']"),
])
def test_field_access_by_position_of_the_tuple_type(tuple_types, expr, expected):
    gen = gen_with()
    if tuple_types is not None:
        gen.tuple_types = tuple_types
    assert gen._emit_python_expr(expr) == expected
    assert gen._traverse_expression(expr) == expected


@pytest.mark.parametrize("op, args, message", [
    ("_emit_python_expr", ([num(1)],), "Argument 'expr' has incorrect type (expected dict, got list)"),
    ("_emit_python_expr", (num(1), []), "Argument 'env' has incorrect type (expected dict, got list)"),
    ("_emit_python_expr", (SubDict(num(1)),), "Argument 'expr' has incorrect type (expected dict, got SubDict)"),
    ("_traverse_expression", (None,), "Argument 'expr' has incorrect type (expected dict, got NoneType)"),
    ("_emit_symbolic_expr", ("",), "Argument 'expr' has incorrect type (expected dict, got str)"),
])
def test_printer_argument_checks(op, args, message):
    with pytest.raises(TypeError) as info:
        getattr(gen_with(), op)(*args)
    assert str(info.value).startswith(message)


def test_deep_expressions_raise_instead_of_crashing():
    deep = num(1)
    for _ in range(5000):
        deep = paren(deep)
    gen = gen_with()
    for op in ("_emit_python_expr", "_traverse_expression", "_emit_symbolic_expr"):
        with pytest.raises(RecursionError):
            getattr(gen, op)(deep)
