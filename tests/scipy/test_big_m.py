"""Interval bounds of variables and linear expressions, big-M values sized
from the columns' bounds, and strict comparisons made non-strict."""

import numpy as np
import pytest
from scipy.optimize import linprog

import tarvo.sparse_emit as se
from support.nodes import binop, cmp, cons, dvar, name, num
from support.scipy_models import generator_with_columns
from tarvo.sparse_emit import SciPyCSCCodeGenerator

DECLS = [dvar("b", "boolean"), dvar("x", "float"), dvar("n", "int+"), dvar("y", "float+")]


def generator(constraints=(), declarations=DECLS, build=True):
    return generator_with_columns(declarations, constraints, build=build)


# ---------------------------------------------------------------------------
# Big-M values


@pytest.mark.parametrize("comp, expected", [
    # f = b - 5 over [-5, -4]
    (cmp("<=", name("b"), num(5)), 6.0),
    # a column without a bound on a side gives no safe value
    (cmp("<=", name("x"), num(5)), 1000000.0),
    (cmp(">=", name("y"), num(5)), 1000000.0),
    # n is int+ with the upper bound 10 from the constraint n <= 10: f = n - 2 over [-2, 8]
    (cmp(">=", name("n"), num(2)), 11.0),
    (cmp("<=", binop("*", num(-2), name("n")), num(0)), 21.0),
    # ground comparisons
    (cmp("<=", num(3), num(5)), 3.0),
    (cmp("==", num(5), num(5)), 1.0),
    # a right side that is no node: a number is subtracted, anything else counts as 0
    ({"op": "<=", "left": name("b"), "right": 7}, 8.0),
    ({"op": "<=", "left": name("b"), "right": None}, 2.0),
    ({"op": "<=", "left": name("b"), "right": "text"}, 2.0),
    # a column whose coefficient cancels does not need bounds
    (cmp("<=", binop("-", name("x"), name("x")), num(5)), 6.0),
    # a side the evaluator rejects
    (cmp("<=", {"type": "no_such_kind"}, num(5)), 1000000.0),
    ({"op": "<="}, 1000000.0),
])
def test_big_m_from_column_bounds(comp, expected):
    gen = generator([cons(name("n"), "<=", num(10))])
    assert gen._big_m_for_comparison(comp, env=None) == expected


def test_collected_bounds_narrow_the_column_bounds():
    gen = generator()
    comp = cmp(">=", name("n"), num(2))
    assert gen._big_m_for_comparison(comp) == 1000000.0
    gen._collected_lbs, gen._collected_ubs = {}, {"n": 10}
    assert gen._big_m_for_comparison(comp) == 11.0
    gen._collected_lbs = {"x": -4}
    gen._collected_ubs = {"n": 10, "x": 6}
    # f = x over [-4, 6]: the width of the interval counts
    assert gen._big_m_for_comparison(cmp("<=", name("x"), num(0)), env={}) == 11.0


def test_big_m_uses_the_environment():
    gen = generator()
    comp = cmp("<=", name("b"), name("i"))
    assert gen._big_m_for_comparison(comp, env={"i": 9}) == 10.0


def test_big_m_default_is_read_from_the_module(monkeypatch):
    gen = generator()
    monkeypatch.setattr(se, "BIG_M_DEFAULT", 1234.5)
    assert gen._big_m_for_comparison(cmp("<=", name("x"), num(5))) == 1234.5


class D(dict):
    pass


@pytest.mark.parametrize("args, arg_name", [
    ((None,), "comp"),
    ((D(),), "comp"),
    (({}, []), "env"),
])
def test_big_m_argument_checks(args, arg_name):
    with pytest.raises(TypeError, match=f"Argument '{arg_name}' has incorrect type"):
        generator()._big_m_for_comparison(*args)


def test_disjunction_over_a_wide_column_keeps_its_whole_range():
    # x in [0, 5000]: either x <= 3 or x >= 4000; maximising x must reach 5000,
    # which a big-M sized from a default interval of +-1000 would cut off.
    gen = generator([cons(name("n"), "<=", num(5000))],
                    [dvar("n", "int+")])
    gen._linearize_or([cmp("<=", name("n"), num(3)), cmp(">=", name("n"), num(4000))])
    res = linprog([-1.0] + [0.0] * (len(gen.var_names) - 1), A_ub=np.array(list(gen.A_ub)), b_ub=gen.b_ub,
                  bounds=gen.bounds, integrality=gen.integrality, method="highs")
    assert res.status == 0
    assert res.x[0] == pytest.approx(5000.0)


# ---------------------------------------------------------------------------
# Intervals


@pytest.mark.parametrize("node, expected", [
    (name("b"), (0.0, 1.0)),
    (name("n"), (0.0, None)),
    (name("x"), (None, None)),
    ({"type": "indexed_name", "name": "b", "dimensions": []}, (0.0, 1.0)),
    (name("nothing"), (None, None)),
    (num(3), (3.0, 3.0)),
    (binop("+", name("b"), num(1)), (None, None)),
])
def test_var_bounds_safe(node, expected):
    assert generator()._var_bounds_safe(node) == expected


def test_var_bounds_safe_passes_over_unrecognised_types():
    gen = generator(declarations=[dvar("w", "mystery"), dvar("w", "boolean"), dvar("v", "mystery")], build=False)
    assert gen._var_bounds_safe(name("w")) == (0.0, 1.0)
    assert gen._var_bounds_safe(name("v")) == (None, None)


@pytest.mark.parametrize("node, expected", [
    (binop("*", num(3), name("b")), (0.0, 3.0)),
    (binop("*", num(-3), name("b")), (-3.0, 0.0)),
    (binop("*", name("b"), num(3)), (0.0, 3.0)),
    (binop("*", num(2), name("y")), (None, None)),
    (binop("*", num(3), {"type": "parenthesized_expression", "expression": name("b")}), (None, None)),
    (binop("+", name("b"), name("n")), (None, None)),
    (binop("+", name("b"), binop("*", num(2), name("b"))), (0.0, 3.0)),
    (binop("-", name("b"), num(4)), (-4.0, -3.0)),
    ({"type": "unaryop", "op": "-", "value": name("b")}, (-1.0, -0.0)),
    ({"type": "uminus", "value": name("b")}, (None, None)),
    ({"type": "parenthesized_expression", "expression": name("b")}, (None, None)),
    ({}, (None, None)),
])
def test_linear_bounds_safe(node, expected):
    assert generator()._linear_bounds_safe(node) == expected


@pytest.mark.parametrize("node, expected", [
    (name("n"), (2, None)),
    (name("b"), (2, 1.0)),
    # no collected bound: the declared type's bounds
    (name("x"), (None, None)),
    # an indexed reference finds the bound recorded under the variable's name
    ({"type": "indexed_name", "name": "n", "dimensions": [{"type": "number_literal_index", "value": 7}]}, (2, None)),
])
def test_linear_bounds_safe_with_collected_bounds(node, expected):
    gen = generator()
    gen._collected_lbs, gen._collected_ubs = {"n": 2, "b": 2}, {}
    assert gen._linear_bounds_safe(node) == expected


@pytest.mark.parametrize("method", ["_var_bounds_safe", "_linear_bounds_safe"])
def test_interval_argument_checks(method):
    with pytest.raises(TypeError, match="Argument 'node' has incorrect type"):
        getattr(generator(), method)([])


# ---------------------------------------------------------------------------
# Strict comparisons


@pytest.mark.parametrize("args, kwargs, expected", [
    ((">", 5), {}, (">=", 5.00001)),
    (("<", 5), {}, ("<=", 4.99999)),
    (("==", 5), {}, ("==", 5.0)),
    (("<=", True), {}, ("<=", 1.0)),
    # an integral left side needs a gap of a whole unit
    ((">", 3), {"integral": True}, (">=", 4.0)),
    (("<", 3), {"integral": True}, ("<=", 2.0)),
    ((">", 3.5), {"integral": True}, (">=", 4.0)),
    (("<", 3.5), {"integral": True}, ("<=", 3.0)),
])
def test_strict_adjusted_rhs(args, kwargs, expected):
    got = SciPyCSCCodeGenerator._strict_adjusted_rhs(*args, **kwargs)
    assert got == expected and type(got[1]) is float


def test_strict_adjusted_rhs_by_name_and_type_errors():
    assert SciPyCSCCodeGenerator._strict_adjusted_rhs(op="<", rhs_value=1) == ("<=", 0.99999)
    with pytest.raises(TypeError, match="Argument 'op' has incorrect type"):
        SciPyCSCCodeGenerator._strict_adjusted_rhs(None, 1)
    with pytest.raises(TypeError):
        SciPyCSCCodeGenerator._strict_adjusted_rhs(">", "5")
