"""Linear sums: one side of a linear constraint as a coefficient map and a
constant, sums unrolled over their iterators, operations with sum operands,
the zero default for missing parameter entries, and the refusal of names
that nothing declares and of comparisons over decision variables."""

import collections

import pytest

from support.nodes import binop, dvar, dvar_indexed, name, num, param, paren, ref, sum_over
from support.scipy_models import generator_with_columns
from tarvo.semantic_error import SemanticError

DECLS = [dvar_indexed("x", 1, 3), dvar("y", "float+"), param("p"), param("k"), param("c", 1, 5)]
DATA = {"p": 4, "c": {1: 10, 2: 20, 3: 30}}


@pytest.fixture
def gen():
    g = generator_with_columns(DECLS, data=dict(DATA))
    assert g.var_names == ["x_1", "x_2", "x_3", "y"]
    return g


def side(gen, expr, env=None, sign=1):
    coefs, const = gen._accumulate_sum_to_dict(expr, env if env is not None else {}, sign=sign)
    return dict(coefs), const


X = sum_over(ref("x", "i"))


@pytest.mark.parametrize("expr, env, coefs, const", [
    (binop("-", name("y"), name("y")), {}, {"y": 0.0}, 0.0),
    (binop("-", num(3), paren(binop("-", num(2), name("y")))), {}, {"y": 1.0}, 1.0),
    # an iterator of the environment and a parameter with data add to the constant
    (binop("+", name("i"), name("p")), {"i": 2}, {}, 6.0),
    (ref("x", "i"), {"i": 2}, {"x_2": 1.0}, 0.0),
    (binop("*", ref("c", "i"), ref("x", "i")), {"i": 3}, {"x_3": 30.0}, 0.0),
    (X, {}, {"x_1": 1.0, "x_2": 1.0, "x_3": 1.0}, 0.0),
    (sum_over(binop("+", ref("x", "i"), name("i"))), {}, {"x_1": 1.0, "x_2": 1.0, "x_3": 1.0}, 6.0),
    (sum_over(ref("x", "i"), start=3, end=1), {}, {}, 0.0),
    (sum_over(ref("x", "i"), index_constraint=binop(">", name("i"), num(5))), {}, {}, 0.0),
    (sum_over(ref("x", "i"), index_constraint=binop("!=", name("i"), num(2))), {}, {"x_1": 1.0, "x_3": 1.0}, 0.0),
])
def test_sides(gen, expr, env, coefs, const):
    assert side(gen, expr, env) == (coefs, const)


def test_sign_scales_everything(gen):
    assert side(gen, binop("-", binop("*", num(2), name("y")), num(5)), sign=-1) == ({"y": -2.0}, 5.0)


def test_result_map_reads_absent_keys_as_zero(gen):
    coefs, const = gen._accumulate_sum_to_dict(name("y"), None)
    assert isinstance(coefs, collections.defaultdict)
    assert coefs["nothing"] == 0.0 and type(const) is float


@pytest.mark.parametrize("expr, env, coefs, const", [
    # x[i] summed, y under its column number
    (binop("-", X, name("y")), {}, {"x_1": 1.0, "x_2": 1.0, "x_3": 1.0, 3: -1.0}, 0.0),
    # one column twice: under its number and under its name
    (binop("+", ref("x", 2), X), {}, {1: 1.0, "x_1": 1.0, "x_2": 1.0, "x_3": 1.0}, 0.0),
    (binop("+", X, num(5)), {}, {"x_1": 1.0, "x_2": 1.0, "x_3": 1.0}, 5.0),
    (binop("-", num(5), X), {}, {"x_1": -1.0, "x_2": -1.0, "x_3": -1.0}, 5.0),
    (binop("-", X, sum_over(ref("x", "j"), "j", 2, 3)), {}, {"x_1": 1.0, "x_2": 0.0, "x_3": 0.0}, 0.0),
])
def test_operations_with_sum_operands(gen, expr, env, coefs, const):
    assert side(gen, expr, env) == (coefs, const)


def test_sum_operand_with_negative_sign(gen):
    assert side(gen, binop("+", X, name("y")), sign=-1) == ({"x_1": -1.0, "x_2": -1.0, "x_3": -1.0, 3: -1.0}, 0.0)


@pytest.mark.parametrize("expr, expected", [
    (binop("*", num(2), X), {"x_1": 2.0, "x_2": 2.0, "x_3": 2.0}),
    (binop("*", X, num(2)), {"x_1": 2.0, "x_2": 2.0, "x_3": 2.0}),
    (binop("/", X, num(4)), {"x_1": 0.25, "x_2": 0.25, "x_3": 0.25}),
])
def test_a_scaled_sum_is_linear(gen, expr, expected):
    assert side(gen, expr) == (expected, 0.0)


@pytest.mark.parametrize("op", ["*", "/"])
def test_the_sum_splitter_takes_only_plus_and_minus_and_changes_nothing(gen, op):
    coef_dict, box = {"y": 1.0}, [2.0]
    with pytest.raises(SemanticError, match=f"Unsupported operator in binop-with-sum: \\{op}"):
        gen._accumulate_binop_with_sum(binop(op, X, num(2)), {}, coef_dict, 1, box)
    assert coef_dict == {"y": 1.0} and box == [2.0]


def test_accumulate_sum_expr_adds_into_the_callers_map_and_box(gen):
    coef_dict, box = collections.defaultdict(float, {"x_1": 0.5}), [1.0]
    gen._accumulate_sum_expr(sum_over(binop("+", ref("x", "i"), num(2)), end=2), {}, coef_dict, 1, box)
    assert dict(coef_dict) == {"x_1": 1.5, "x_2": 1.0} and box == [5.0]


# ---------------------------------------------------------------------------
# Missing data and unknown names


@pytest.mark.parametrize("expr", [
    ref("c", "i"),
    binop("*", ref("c", "i"), ref("x", 1)),
    binop("*", num(2), paren(binop("+", ref("c", "i"), name("y")))),
    binop("*", paren(sum_over(ref("c", "j"), "j", 3, 4)), ref("x", 1)),
])
def test_an_entry_the_data_does_not_give_is_an_error_wherever_it_is_read(gen, expr):
    # c has no entry for 4: never a zero
    with pytest.raises(SemanticError, match=r"No entry for index \[4\] in 'c'"):
        side(gen, expr, {"i": 4})


def test_a_filter_over_a_column_is_refused(gen):
    with pytest.raises(SemanticError, match="The filter of a loop must be decided by the data"):
        side(gen, sum_over(ref("x", "i"), index_constraint=binop(">", ref("x", "i"), num(0))))


def test_zero_default_ends_with_the_evaluation_also_after_a_failure(gen):
    with pytest.raises(Exception):
        # a product of two columns is no linear term
        side(gen, binop("*", ref("c", 4), binop("*", name("y"), ref("x", 1))))
    with pytest.raises(SemanticError, match=r"No entry for index \[4\] in 'c'"):
        gen._lookup_var_or_param("c", indices=[4], env={})


def test_declared_parameter_without_data_is_an_error(gen):
    with pytest.raises(SemanticError, match="'k' with indices None not found"):
        side(gen, binop("+", name("k"), name("y")))


@pytest.mark.parametrize("expr", [
    binop("+", name("typo"), name("y")),
    binop("*", num(2), name("typo")),
    sum_over(binop("*", name("typo"), ref("x", "i"))),
    binop("*", ref("typo", "i"), ref("x", 1)),
])
def test_a_name_that_nothing_declares_is_an_error(gen, expr):
    with pytest.raises(SemanticError, match="'typo'"):
        side(gen, expr, {"i": 1})


@pytest.mark.parametrize("body, const", [
    # comparisons of data count as 1 or 0
    (binop(">=", ref("c", "i"), num(20)), 2.0),
    (binop("==", name("i"), num(2)), 1.0),
    (binop("<=", name("i"), num(2)), 2.0),
])
def test_comparison_body_over_data_counts(gen, body, const):
    assert side(gen, sum_over(body)) == ({}, const)


@pytest.mark.parametrize("op", [">=", "<=", "!=", "<", ">"])
def test_comparison_body_over_decision_variables_is_refused(gen, op):
    body = binop(op, ref("x", "i"), num(1))
    with pytest.raises(SemanticError):
        side(gen, sum_over(body))
    # as the constraint pass evaluates it, where the comparison reads as a symbolic value
    gen._allow_symbolic_bool = True
    with pytest.raises(SemanticError, match=f"comparison 'x\\[i\\] {op} 1' in the body of a sum is not a linear term"):
        side(gen, sum_over(body))


@pytest.mark.parametrize("kind, field", [("parenthesized_expression", "expression"), ("uminus", "value")])
def test_a_cyclic_tree_is_a_recursion_error(gen, kind, field):
    node = {"type": kind}
    node[field] = node
    with pytest.raises(RecursionError):
        side(gen, node)
