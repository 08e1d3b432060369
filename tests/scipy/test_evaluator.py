"""ExpressionEvaluator: the entry checks and result checks of eval, literals,
tuples, minl/maxl, conditionals, field access, operators, comparisons,
boolean operators and sums; and models whose objective goes through the
evaluator, built and solved for real."""

import logging
import math

import pytest

from support.nodes import binop, boolean, cmp, dvar, dvar_indexed, field, iterator, loop, model, name, num, param, ref
from support.nodes import range_of as rng
from support.nodes import string as lit
from support.nodes import tuple_literal as tup
from support.scipy_models import error_of, run_script
from support.scipy_models import generator as columns_generator
from tarvo.sparse_emit import ExpressionEvaluator, SciPyCSCCodeGenerator


def sum_(body, *iterators, where=None):
    return loop("sum", [iterator(v, r) for v, r in iterators], body, where)


def generator(declarations=(), data=None, columns=(), symbolic=None):
    gen = columns_generator(declarations, data, columns)
    if symbolic is not None:
        gen._allow_symbolic_bool = symbolic
    return gen


def evaluate(expr, env=None, **kw):
    return generator(**kw)._eval_expr(expr, env)


# ---------------------------------------------------------------------------
# eval: entry, dispatch, result checks


@pytest.mark.parametrize("expr, expected", [
    (num(3), ({}, 3.0)),
    (num(True), ({}, 1.0)),
    (num(2.5), ({}, 2.5)),
    (num("abc"), ({}, "abc")),
    ({"type": "number_literal_index", "value": 2}, ({}, 2)),
    (lit("a"), ({}, "a")),
    ({"type": "constraint", "whatever": [1]}, ({}, 0.0)),
])
def test_results_are_checked_and_normalised(expr, expected):
    result = evaluate(expr)
    assert result == expected
    assert type(result[1]) is type(expected[1])


@pytest.mark.parametrize("value, shown", [([1, 2], "({}, [1, 2])"), (None, "({}, None)")])
def test_a_constant_of_a_refused_type_is_an_error_with_a_log_line(value, shown, caplog):
    with caplog.at_level(logging.ERROR, logger="tarvo.sparse_emit"):
        message = error_of(lambda: evaluate(num(value)))
    assert message == "ExpressionEvaluator.eval: handler for type 'number' returned non-tuple result: " + shown
    assert caplog.messages == ["[EVAL] Handler for type 'number' returned non-tuple result: " + shown]


@pytest.mark.parametrize("expr", [{}, {"type": 5}, {"value": 1}])
def test_a_node_without_a_text_type(expr):
    assert error_of(lambda: evaluate(expr)) == "Semantic Error: Unsupported expr type: missing or non-string 'type'"


@pytest.mark.parametrize("kind", ["funcall", "field_access_index", "min_agg"])
def test_a_kind_without_a_handler(kind):
    message = error_of(lambda: evaluate({"type": kind}))
    assert message == f"Semantic Error: the back end does not take a node of kind '{kind}' as an expression."


def test_implication_evaluates_as_or_of_not():
    gen = generator(symbolic=True, columns=["x"])
    for a, b in [(0, 0), (0, 1), (1, 0), (1, 1)]:
        implies = {"type": "implies", "left": num(a), "right": num(b)}
        assert gen._eval_expr(implies) == ({}, 0.0 if (a and not b) else 1.0)
    assert gen._eval_expr({"type": "implies", "left": name("x"), "right": num(1)}) == ({}, "(!(0.0)) || (1.0)")


def test_rewrite_implies_keeps_the_operands_themselves():
    left, right = name("a"), name("b")
    out = ExpressionEvaluator(generator())._rewrite_implies({"type": "implies", "left": left, "right": right})
    assert out == {"type": "or", "left": {"type": "not", "value": left}, "right": right}
    assert list(out) == ["type", "left", "right"]
    assert out["left"]["value"] is left and out["right"] is right


class SubDict(dict):
    pass


@pytest.mark.parametrize("call, message", [
    (lambda ev: ev.eval(None), "Argument 'expr' has incorrect type (expected dict, got NoneType)"),
    (lambda ev: ev.eval([]), "Argument 'expr' has incorrect type (expected dict, got list)"),
    (lambda ev: ev.eval(num(1), []), "Argument 'env' has incorrect type (expected dict, got list)"),
    (lambda ev: ev.eval(SubDict(num(1))), "Argument 'expr' has incorrect type (expected dict, got SubDict)"),
    (lambda ev: ev.eval({"type": "uminus", "value": 5}),
     "Argument 'expr' has incorrect type (expected dict, got int)"),
    (lambda ev: ev.eval(binop("+", 5, num(1))), "Argument 'left' has incorrect type (expected dict, got int)"),
    (lambda ev: ev._handle_binop_cmp(num(1), num(2), 3, {}),
     "Argument 'op' has incorrect type (expected str, got int)"),
    (lambda ev: ev._eval_sum(num(1), None), "Argument 'env' has incorrect type (expected dict, got NoneType)"),
    (lambda ev: ev._handle_tuple_indexed(ref("x", 1), (1,)),
     "Argument 'indices' has incorrect type (expected list, got tuple)"),
    (lambda ev: ev._get_handler(None), "Argument 't' has incorrect type (expected str, got NoneType)"),
])
def test_strict_argument_types(call, message):
    text = error_of(lambda: call(ExpressionEvaluator(generator())), TypeError)
    assert text.startswith(message)


def test_handlers_called_directly_skip_the_result_checks():
    ev = ExpressionEvaluator(generator())
    assert ev._eval_number(num(3), {}) == ({}, 3)
    assert type(ev._eval_number(num(3), {})[1]) is int
    assert ev._get_handler("number") is not None and ev._get_handler("nope") is None
    assert ev._handle_literal_fallback("number_literal_index", {"type": "x", "value": 4}, {}) == ({}, 4)
    assert error_of(lambda: ev._handle_literal_fallback("other", {"type": "weird"}, {})) == \
        "Semantic Error: the back end does not take a node of kind 'weird' as an expression."


@pytest.mark.parametrize("idx, expected", [
    (({}, 3), 3), (({"a": 1}, "t"), "t"), ((3, 4), (3, 4)), ((1, 2, 3), (1, 2, 3)), (5, 5),
])
def test_extract_index_value(idx, expected):
    assert ExpressionEvaluator._extract_index_value(idx) == expected


# ---------------------------------------------------------------------------
# Literals, tuples, minl/maxl, conditionals


@pytest.mark.parametrize("expr, expected", [
    (boolean(), 0.0),
    (boolean(True), 1.0),
    (boolean([]), 0.0),
    (tup(num(1), lit("a"), boolean(True)), (1.0, "a", True)),
    (tup(num(1), tup(lit("b"), tup()), 7, "raw"), (1.0, ("b", ()), 7, "raw")),
    (tup(), ()),
    (tup(name("x")), (0.0,)),
    ({"type": "minl", "args": [num(3), lit("2.5"), boolean(True)]}, 1.0),
    ({"type": "maxl", "args": [num(3), lit(" 2.5e0 "), boolean(True)]}, 3.0),
    ({"type": "maxl", "args": [lit("inf"), num(1)]}, math.inf),
    ({"type": "conditional", "condition": num(0.0), "then": {"type": "nope"}, "else": num(7)}, 7.0),
    ({"type": "conditional", "condition": num(2), "then": num(5)}, 5.0),
    ({"type": "conditional", "condition": tup(num(1)), "then": num(5)}, 5.0),
])
def test_constant_kinds(expr, expected):
    coefs, value = evaluate(expr, columns=["x"])
    assert coefs == {} and value == expected


@pytest.mark.parametrize("expr, message", [
    (tup({"type": "string_literal", "value": [1]}), "Tuple element evaluated to unsupported type: <class 'list'>"),
    ({"type": "minl"}, "minl() requires at least one argument"),
    ({"type": "maxl", "args": []}, "maxl() requires at least one argument"),
    ({"type": "minl", "args": [binop("-", name("x"), name("x"))]}, "Non-ground argument in minl()"),
    ({"type": "maxl", "args": [lit("abc")]}, "Non-numeric argument 'abc' in maxl()"),
    ({"type": "minl", "args": [tup(num(1))]}, "Unsupported argument type in minl(): <class 'tuple'>"),
    ({"type": "conditional", "condition": name("x"), "then": num(1), "else": num(2)},
     "Semantic Error: the back end does not take 'x' as the condition of a conditional expression: it depends on a "
     "decision variable (state it as a constraint instead)."),
])
def test_constant_kind_errors(expr, message):
    assert error_of(lambda: evaluate(expr, columns=["x"])) == message


def test_conditional_without_else_fails_only_when_it_is_needed():
    expr = {"type": "conditional", "condition": num(0), "then": num(1)}
    assert error_of(lambda: evaluate(expr), KeyError) == "'else'"


def test_a_symbolic_condition_has_no_truth_value():
    # In the constraint pass a comparison on a column is text; it must not count as true.
    gen = generator(columns=["x"], symbolic=True)
    cond = {"type": "conditional", "condition": cmp("<=", name("x"), num(1)), "then": num(1), "else": num(2)}
    assert error_of(lambda: gen._eval_expr(cond)) == (
        "Semantic Error: the back end does not take 'x <= 1' as the condition of a conditional expression: it depends "
        "on a decision variable (state it as a constraint instead).")


# ---------------------------------------------------------------------------
# Field access


ARC = [{"name": "id"}, {"name": "cost"}]


@pytest.mark.parametrize("base, env, expected", [
    (name("t", sem_type="Arc"), {"t": (1, 20.0)}, 20.0),
    (name("t", sem_type="Arc"), {"t": {"id": 1, "cost": 5}}, 5.0),
    (name("t"), {"t": {"id": 1, "cost": 5}}, 5.0),
    (name("t", sem_type="Other"), {"t": {"cost": "high"}}, "high"),
    (name("t"), {"t": (1, 20.0)}, "t['cost']"),
    (name("t", sem_type="Arc"), {"t": {"id": 1}}, "t['cost']"),
    (ref("arr", 1), {}, "{'type': 'indexed_name', 'name': 'arr', 'dimensions': "
                        "[{'type': 'number_literal_index', 'value': 1}]}['cost']"),
])
def test_field_access(base, env, expected):
    gen = generator([param("arr", 1, 2)], {"arr": [7, 8]})
    gen.tuple_types = {"Arc": ARC}
    assert gen._eval_expr(field(base, "cost"), env) == ({}, expected)


def test_field_access_needs_the_tuple_type_table_when_the_base_names_a_type():
    gen = generator()
    with pytest.raises(AttributeError, match="tuple_types"):
        gen._eval_expr(field(name("t", sem_type="Arc"), "cost"), {"t": (1, 2)})


def test_an_integer_field_as_index_stays_an_integer():
    gen = generator()
    gen.tuple_types = {"Arc": ARC}
    dim = {"type": "field_access_index", "base": name("t", sem_type="Arc"), "field": "id"}
    assert gen._eval_index_expr(dim, {"t": (4, 2.5)}) == ({}, 4)
    assert gen._eval_expr(field(name("t", sem_type="Arc"), "id"), {"t": (4, 2.5)}) == ({}, 4.0)


def test_a_record_is_a_value_only_as_the_base_of_a_field_access(caplog):
    env = {"r": {"cost": 3}}
    with caplog.at_level(logging.ERROR, logger="tarvo.sparse_emit"):
        message = error_of(lambda: evaluate(name("r"), env))
    assert message == ("ExpressionEvaluator.eval: handler for type 'name' returned tuple with dict value: "
                       "({}, {'cost': 3}), which is not allowed by type signature.")
    assert evaluate(field(name("r"), "cost"), env) == ({}, 3.0)
    # the field access is over once it returns
    assert error_of(lambda: evaluate(name("r"), env)).startswith("ExpressionEvaluator.eval")


def test_field_access_by_position_and_the_tuple_type_of_an_iterator():
    decls = [{"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"}]
    objective = {"type": "sum", "iterators": [{"iterator": "a", "range": {"type": "named_range", "name": "Arcs"}}],
                 "expression": num(1)}
    gen = SciPyCSCCodeGenerator({"declarations": decls, "objective": {"type": "minimize", "expression": objective},
                                 "constraints": []})
    ev = ExpressionEvaluator(gen)
    assert ev._find_tuple_type_for_iterator("a") == "Arc"
    assert ev._find_tuple_type_for_iterator("b") is None
    assert ev._resolve_tuple_field_access_by_index(name("b"), "cost", (1, 2)) == ({}, "b[cost]")
    gen.tuple_types = {"Arc": ARC, "Pair": [{"name": "u"}, {"name": "v"}]}
    assert ev._resolve_tuple_field_access_by_index(name("a"), "cost", (1, 2)) == ({}, 2)
    assert ev._resolve_tuple_field_access_by_index(name("b"), "v", (1, 9)) == ({}, 9)
    assert error_of(lambda: ev._resolve_tuple_field_access_by_index(name("a"), "zz", (1, 2))) == \
        "Not found: tuple field 'zz in tuple type Arc for value a'"


# ---------------------------------------------------------------------------
# Arithmetic


@pytest.mark.parametrize("expr, expected", [
    (binop("+", name("x"), num(3)), ({"x": 1.0}, 3.0)),
    (binop("-", num(3), name("x")), ({"x": -1.0}, 3.0)),
    (binop("-", name("x"), name("x")), ({"x": 0.0}, 0.0)),
    (binop("+", binop("+", name("x"), name("y")), binop("+", name("y"), name("z"))),
     ({"x": 1.0, "y": 2.0, "z": 1.0}, 0.0)),
    (binop("*", num(2), name("x")), ({"x": 2.0}, 0.0)),
    (binop("*", binop("+", name("x"), num(1)), num(3)), ({"x": 3.0}, 3.0)),
    (binop("*", num(2), num(3)), ({}, 6.0)),
    (binop("/", name("x"), num(4)), ({"x": 0.25}, 0.0)),
    (binop("/", binop("*", num(3), name("x")), num(5)), ({"x": 0.6000000000000001}, 0.0)),
    (binop("/", name("x"), num(1e-12)), ({"x": 1e12}, 0.0)),
    (binop("/", num(3), num(5)), ({}, 0.6000000000000001)),
    (binop("+", name("x"), lit("T")), ({"x": 1.0}, "(0.0) + (T)")),
    (binop("-", lit("T"), num(2)), ({}, "(T) - (2.0)")),
    (binop("*", name("x"), lit("T")), ({}, "(0.0) * (T)")),
    (binop("/", name("x"), lit("T")), ({}, "(0.0) / (T)")),
    (binop("/", lit("T"), name("x")), ({}, "(T) / (0.0)")),
    (binop("+", tup(lit("a"), num(1)), num(2)), ({}, "(('a', 1.0)) + (2.0)")),
    ({"type": "uminus", "value": name("x")}, ({"x": -1.0}, -0.0)),
    ({"type": "uminus", "value": binop("+", name("x"), num(2))}, ({"x": -1.0}, -2.0)),
    ({"type": "uminus", "value": binop("+", name("x"), lit("T"))}, ({"x": -1.0}, "-((0.0) + (T))")),
    ({"type": "parenthesized_expression", "expression": {"type": "parenthesized_expression",
                                                          "expression": binop("*", num(2), name("y"))}},
     ({"y": 2.0}, 0.0)),
])
def test_linear_arithmetic(expr, expected):
    result = evaluate(expr, columns=["x", "y", "z"])
    assert result == expected
    assert list(result[0]) == list(expected[0])
    assert math.copysign(1, result[1]) == math.copysign(1, expected[1]) if isinstance(expected[1], float) else True


@pytest.mark.parametrize("expr, message", [
    (binop("*", name("x"), name("y")), "Semantic Error: Unsupported nonlinear term type: variable * variable"),
    (binop("*", binop("-", name("x"), name("x")), name("y")),
     "Semantic Error: Unsupported nonlinear term type: variable * variable"),
    (binop("/", num(4), name("x")), "Semantic Error: Unsupported nonlinear term type: division by variable"),
    (binop("/", name("x"), num(0)), "Division by zero"),
    (binop("/", name("x"), num(1e-13)), "Division by zero"),
    (binop("%", num(4), num(2)), "Semantic Error: Unsupported operator in binop: %"),
])
def test_arithmetic_refusals(expr, message):
    assert error_of(lambda: evaluate(expr, columns=["x", "y"])) == message


def test_a_nan_divisor_passes():
    assert math.isnan(evaluate(binop("/", num(1), num(float("nan"))))[1])


def test_operand_results_are_new_maps():
    ev = ExpressionEvaluator(generator(columns=["x"]))
    left = ev._handle_binop_add(name("x"), num(0), {})[0]
    left["x"] = 99.0
    assert ev._handle_binop_add(name("x"), num(0), {}) == ({"x": 1.0}, 0.0)


# ---------------------------------------------------------------------------
# Comparisons, equality, boolean operators


@pytest.mark.parametrize("op, a, b, expected", [
    ("<", 3, 5, 1.0), ("<=", 5, 5, 1.0), (">", 5, 5, 0.0), (">=", 2, 3, 0.0),
    ("!=", 2, 2, 0.0), ("!=", 2, 3, 1.0), ("<", float("nan"), 1, 0.0), (">=", float("nan"), 1, 0.0),
    ("!=", float("nan"), float("nan"), 1.0), ("==", 3, 3.0, 1.0), ("==", 2, 5, 0.0),
])
def test_ground_comparisons(op, a, b, expected):
    for symbolic in (False, True):
        assert evaluate(binop(op, num(a), num(b)), symbolic=symbolic) == ({}, expected)


@pytest.mark.parametrize("expr, env, outside, inside", [
    (binop("<=", name("x"), num(3)), {}, "Non-ground boolean comparison outside constraint build context",
     "(0.0) <= (3.0)"),
    # texts order by code point
    (binop("<", lit("a"), lit("b")), {}, 1.0, 1.0),
    (binop(">=", lit("B"), lit("a")), {}, 0.0, 0.0),
    (binop("!=", lit("a"), lit("b")), {}, 1.0, 1.0),
    # elements of a set of tuples: `!=` is the negation of `==`
    (binop("!=", tup(num(1)), tup(num(1))), {}, 0.0, 0.0),
    (binop("!=", tup(num(1)), tup(num(2))), {}, 1.0, 1.0),
    (binop("==", name("i"), name("j")), {"i": 2, "j": 2}, 1.0, 1.0),
    (binop("==", name("i"), name("j")), {"i": "a", "j": "a"},
     "Non-ground boolean == outside constraint build context", 1.0),
    (binop("==", tup(lit("a")), tup(lit("a"))), {}, 1.0, 1.0),
    # equality on a column is a relation to encode: symbolic text, never a verdict on the constants
    (binop("==", name("x"), num(1)), {}, "Non-ground boolean == outside constraint build context",
     "(0.0) == (1.0)"),
    ({"type": "not", "value": num(0)}, {}, 1.0, 1.0),
    ({"type": "not", "value": num(2.5)}, {}, 0.0, 0.0),
    ({"type": "not", "value": num(float("nan"))}, {}, 0.0, 0.0),
    ({"type": "not", "value": tup(num(1))}, {}, 0.0, 0.0),
    ({"type": "not", "value": name("x")}, {}, "Non-ground boolean NOT outside constraint build context", "!(0.0)"),
    ({"type": "and", "left": num(1), "right": num(0)}, {}, 0.0, 0.0),
    ({"type": "and", "left": num(1), "right": num(2)}, {}, 1.0, 1.0),
    ({"type": "or", "left": num(0), "right": num(0)}, {}, 0.0, 0.0),
    ({"type": "or", "left": num(0), "right": num(3)}, {}, 1.0, 1.0),
    ({"type": "and", "left": name("x"), "right": num(1)}, {},
     "Non-ground boolean AND outside constraint build context", "(0.0) && (1.0)"),
    # a side that decides the connective by itself leaves the other unread
    ({"type": "or", "left": num(1), "right": name("x")}, {}, 1.0, 1.0),
    ({"type": "and", "left": num(0), "right": name("x")}, {}, 0.0, 0.0),
    ({"type": "or", "left": num(0), "right": name("x")}, {},
     "Non-ground boolean OR outside constraint build context", "(0.0) || (0.0)"),
])
def test_symbolic_mode(expr, env, outside, inside):
    for symbolic, expected in ((False, outside), (True, inside)):
        gen = generator(columns=["x"], symbolic=symbolic)
        if isinstance(expected, str) and "outside" in expected:
            assert error_of(lambda: gen._eval_expr(expr, env)) == expected
        else:
            assert gen._eval_expr(expr, env) == ({}, expected)


def test_compare_handler_called_with_equality():
    ev = ExpressionEvaluator(generator())
    assert ev._handle_binop_cmp(lit("a"), lit("a"), "==", {}) == ({}, 1.0)
    assert error_of(lambda: ev._handle_binop_cmp(num(1), num(1), "==", {})) == \
        "Semantic Error: Unsupported operator in binop: =="


def test_equality_uses_the_raw_value_of_a_loop_variable():
    ev = ExpressionEvaluator(generator(symbolic=True))
    assert ev._eval_binop(binop("==", name("i"), num(2)), {"i": 2}) == ({}, True)
    # the integer 2 of the loop, not its evaluated 2.0, meets the text
    assert ev._eval_binop(binop("==", name("i"), lit("2")), {"i": 2}) == ({}, False)
    assert ev._eval_binop(binop("==", name("i"), lit("2")), {"i": "2"}) == ({}, True)


@pytest.mark.parametrize("left, right, expected", [
    (boolean(True), boolean(False), 1.0),
    (boolean(True), boolean(True), 0.0),
    (cmp("<=", num(1), num(2)), boolean(True), 0.0),
    (cmp("<=", num(3), num(2)), cmp(">", num(5), num(1)), 1.0),
])
def test_boolean_inequality_of_ground_operands_is_their_value(left, right, expected):
    gen = generator()
    for symbolic in (False, True):
        gen._allow_symbolic_bool = symbolic
        assert gen._eval_expr(binop("!=", left, right)) == ({}, expected)
    # and it makes no column
    assert gen.var_names == [] and not hasattr(gen, "aux_created")


@pytest.mark.parametrize("symbolic, message", [
    (False, "Non-ground boolean comparison outside constraint build context"),
    (True, "Non-ground boolean != outside constraint build context"),
])
def test_boolean_inequality_of_columns_needs_the_constraint_build_context(symbolic, message):
    gen = generator(columns=["x"], symbolic=symbolic)
    expr = binop("!=", cmp("<=", name("x"), num(2)), boolean(True))
    assert error_of(lambda: gen._eval_expr(expr)) == message
    assert gen.var_names == ["x"]


def test_inequality_with_one_boolean_operand_is_a_comparison():
    gen = generator(columns=["x"], symbolic=True)
    assert gen._eval_expr(binop("!=", name("x"), num(1))) == ({}, "(0.0) != (1.0)")
    # a comparison without sem_type is no boolean operand either
    assert gen._eval_expr(binop("!=", binop("<", num(1), num(2)), boolean(True))) == ({}, 0.0)


# ---------------------------------------------------------------------------
# Sums


X3 = [dvar_indexed("x", 1, 3), param("p", 1, 3)]
X3_COLUMNS = ["x_1", "x_2", "x_3"]


@pytest.mark.parametrize("expr, expected", [
    (sum_(name("i"), ("i", rng(1, 3))), ({}, 6.0)),
    (sum_({"type": "nope"}, ("i", rng(1, 0))), ({}, 0.0)),
    (sum_(binop("*", num(2), name("x_1")), ("i", rng(1, 3))), ({"x_1": 6.0}, 0.0)),
    (sum_(ref("x", "i"), ("i", rng(1, 3))), ({"x_1": 1.0, "x_2": 1.0, "x_3": 1.0}, 0.0)),
    (sum_(binop("*", ref("p", "i"), ref("x", "i")), ("i", rng(1, 3)), where=binop("!=", name("i"), num(2))),
     ({"x_1": 4.0, "x_3": -1.0}, 0.0)),
    (sum_(num(1), ("i", rng(1, 3)), where=binop(">", ref("p", "i"), num(0))), ({}, 2.0)),
    # the range of a nested sum sees the loop variable of the enclosing one
    (sum_(sum_(ref("x", "j"), ("j", rng(1, name("i")))), ("i", rng(1, 3))), ({"x_1": 3.0, "x_2": 2.0, "x_3": 1.0}, 0.0)),
    (sum_(num(5)), ({}, 5.0)),
    (sum_({"type": "constraint"}, ("i", rng(1, 2))), ({}, 0.0)),
])
def test_sums(expr, expected):
    assert evaluate(expr, columns=X3_COLUMNS, declarations=X3, data={"p": [4, 5.5, -1]}) == expected


def test_terms_come_in_nested_loop_order_and_the_environment_is_untouched():
    gen = generator(columns=["x_1_1", "x_1_2", "x_2_1", "x_2_2"])
    body = {"type": "indexed_name", "name": "x", "dimensions": [
        {"type": "name_reference_index", "name": "i"}, {"type": "name_reference_index", "name": "j"}]}
    env = {"i": 9, "k": 1}
    coefs, _ = gen._eval_expr(sum_(body, ("i", rng(1, 2)), ("j", rng(1, 2))), env)
    assert list(coefs) == ["x_1_1", "x_1_2", "x_2_1", "x_2_2"]
    assert env == {"i": 9, "k": 1}
    # the loop variable hides the outer binding inside the sum only
    assert gen._eval_expr(binop("+", sum_(name("i"), ("i", rng(1, 2))), name("i")), env) == ({}, 12.0)


def test_symbolic_terms_make_the_running_constant_text():
    gen = generator(symbolic=True)
    body = {"type": "conditional", "condition": binop("==", name("i"), num(1)), "then": lit("T"), "else": num(2)}
    assert gen._eval_expr(sum_(body, ("i", rng(1, 2)))) == ({}, "((0.0) + (T)) + (2.0)")


@pytest.mark.parametrize("where", [binop("<=", name("x"), num(0)), name("x")])
def test_a_filter_over_a_column_is_refused(where):
    # neither every term kept nor none: the filter decides nothing
    gen = generator(columns=["x"], symbolic=False)
    assert error_of(lambda: gen._eval_expr(sum_(num(1), ("i", rng(1, 3)), where=where))).startswith(
        "The filter of a loop must be decided by the data and the loop values alone")


def test_an_entry_the_data_does_not_give_is_an_error_inside_a_sum():
    # p[4] has no entry: the term is no zero
    expr = sum_(binop("+", ref("p", "i"), ref("x", "i")), ("i", rng(2, 4)))
    message = error_of(lambda: evaluate(expr, columns=X3_COLUMNS, declarations=X3, data={"p": [4, 5.5, -1]}))
    assert message == "No entry for index [4] in 'p'"


@pytest.mark.parametrize("expr", [
    sum_(ref("q", "i"), ("i", rng(1, 3))),
    sum_(binop("+", ref("p", "i"), name("typo")), ("i", rng(1, 3))),
    sum_(num(1), ("i", rng(1, 3)), where=binop("<", name("typo"), num(2))),
    sum_(ref("x", "typo"), ("i", rng(1, 3))),
    sum_({"type": "indexed_name", "name": "x", "dimensions": [binop("+", name("typo"), num(1))]}, ("i", rng(1, 3))),
])
def test_a_name_nothing_declares_is_an_error_inside_sums(expr):
    message = error_of(lambda: evaluate(expr, declarations=X3, data={"p": [1, 2, 3]}))
    assert message.startswith("Parameter or variable '") and "not found in environment." in message


def test_sum_sub_checks():
    ev = ExpressionEvaluator(generator())
    node = sum_(num(1), ("i", rng(1, 2)), where=binop("==", name("i"), num(2)))
    assert ev._sum_index_constraint_satisfied(node, {"i": 1}) is False
    assert ev._sum_index_constraint_satisfied(node, {"i": 2}) is True
    assert ev._sum_index_constraint_satisfied(sum_(num(1)), {}) is True
    assert error_of(lambda: ev._eval_sum({"type": "sum"}, {}), KeyError) == "'iterators'"
    with pytest.raises(TypeError, match="Argument 'iterators' has incorrect type"):
        ev._eval_sum({"type": "sum", "iterators": (), "expression": num(1)}, {})


# ---------------------------------------------------------------------------
# Whole models: the objective goes through the evaluator, built and solved


def test_dependent_nested_sum_in_the_objective_is_built_and_solved(capsys):
    # maximize ( sum(i in 1..3, i != 2) sum(j in 1..i) p[j] * x[i] ), x boolean
    inner = sum_(binop("*", ref("p", "j"), ref("x", "i")), ("j", rng(1, name("i"))))
    objective = {"type": "parenthesized_expression",
                 "expression": sum_(inner, ("i", rng(1, name("n"))), where=binop("!=", name("i"), num(2)))}
    decls = [dvar_indexed("x", 1, 3, "boolean"), param("p", 1, 3), param("n")]
    data = {"p": [3, -5, 4], "n": 3}
    gen = SciPyCSCCodeGenerator(model(decls, "maximize", objective), data)
    problem = gen.build_problem()
    # x_1: p1, x_3: p1 + p2 + p3, x_2 filtered out; costs negated for maximize
    assert gen.c == [-3.0, -0.0, -2.0]
    assert problem.c == [-3.0, -0.0, -2.0]
    out = run_script(SciPyCSCCodeGenerator(model(decls, "maximize", objective), data).generate_code())
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(5.0)


def test_constants_of_the_objective_come_from_the_evaluator(capsys):
    decls = [dvar("y", "float+"), param("w", 1, 2)]
    arc = name("a", sem_type="Arc")
    objective = binop("+", binop("*", {"type": "maxl", "args": [ref("w", 1), ref("w", 2)]}, name("y")),
                      {"type": "conditional", "condition": binop(">", ref("w", 1), num(0)),
                       "then": sum_(field(arc, "cost"), ("a", {"type": "named_set", "name": "Arcs"})),
                       "else": num(0)})
    decls += [{"type": "tuple_type", "name": "Arc", "fields": ARC},
              {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"}]
    data = {"w": [2, 7], "Arcs": [[1, 10.0], [2, 2.5]]}
    gen = SciPyCSCCodeGenerator(model(decls, objective=objective), data)
    gen.build_problem()
    assert gen.c == [7.0] and gen.obj_const_offset == 12.5
    out = run_script(SciPyCSCCodeGenerator(model(decls, objective=objective), data).generate_code())
    assert out["objective_value"] == pytest.approx(12.5)


def _self_containing(kind, key, as_list=False):
    node = {"type": kind, key: [] if as_list else None}
    if as_list:
        node[key].append(node)
    else:
        node[key] = node
    return node


@pytest.mark.parametrize("call", [
    lambda g: g._eval_expr(_self_containing("uminus", "value")),
    lambda g: g._eval_expr(_self_containing("tuple_literal", "elements", as_list=True)),
    lambda g: g._eval_index_expr(_self_containing("tuple_literal", "elements", as_list=True), {}),
    lambda g: g._eval_index_expr(_self_containing("parenthesized_expression", "expression"), {}),
    lambda g: g._eval_expr({"type": "sum", "iterators": [], "expression": _self_containing("not", "value")}),
])
def test_a_self_containing_tree_is_a_recursion_error(call):
    with pytest.raises(RecursionError):
        call(generator())
