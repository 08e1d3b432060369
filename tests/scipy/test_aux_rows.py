"""Auxiliary 0/1 columns, dense rows, and the rows of disjunctions and
conjunctions of linear comparisons, solved for real with HiGHS."""

import numpy as np
import pytest
from scipy.optimize import linprog

from support.nodes import binop, cmp, cons, dvar, name, num
from support.scipy_models import generator_with_columns as generator
from tarvo.semantic_error import SemanticError


def bounded(*names, lo=0, hi=10, var_type="int"):
    """Columns with both bounds, set by simple constraints of the model."""
    decls = [dvar(n, var_type) for n in names]
    constraints = [cons(name(n), ">=", num(lo)) for n in names] + [cons(name(n), "<=", num(hi)) for n in names]
    return generator(decls, constraints)


def solve(gen, costs):
    """Solves min costs.x over the generator's columns and rows."""
    n = len(gen.var_names)
    c = list(costs) + [0.0] * (n - len(costs))
    a_ub = np.array(list(gen.A_ub)) if len(gen.b_ub) else None
    a_eq = np.array(list(gen.A_eq)) if len(gen.b_eq) else None
    res = linprog(c, A_ub=a_ub, b_ub=gen.b_ub or None, A_eq=a_eq, b_eq=gen.b_eq or None,
                  bounds=gen.bounds, integrality=gen.integrality, method="highs")
    return res


# ---------------------------------------------------------------------------
# Auxiliary columns


def test_aux_columns_take_the_first_free_name_and_enter_every_column_list():
    gen = generator([dvar("x", "float")])
    assert [gen._ensure_aux_binary("or_flag") for _ in range(3)] == ["or_flag", "or_flag_1", "or_flag_2"]
    assert gen.var_names == ["x", "or_flag", "or_flag_1", "or_flag_2"]
    assert gen.var_indices == {"x": 0, "or_flag": 1, "or_flag_1": 2, "or_flag_2": 3}
    assert gen.bounds == [[None, None], [0, 1], [0, 1], [0, 1]]
    assert gen.integrality == [0, 1, 1, 1]
    assert gen.c == [0.0, 0.0, 0.0]  # the objective has not run: only the new columns' costs
    assert gen.aux_created == ["or_flag", "or_flag_1", "or_flag_2"]
    assert list(gen.A_eq) == [] and list(gen.A_ub) == [] and gen.b_eq == [] and gen.b_ub == []


def test_gaps_are_filled_first_and_names_stay_taken_after_the_pass_list_is_emptied():
    gen = generator([dvar("or_flag", "boolean"), dvar("or_flag_2", "boolean")])
    assert gen._ensure_aux_binary("or_flag") == "or_flag_1"
    gen.aux_created = []
    assert gen._ensure_aux_binary("or_flag") == "or_flag_3"
    assert gen._ensure_aux_binary("xor_flag") == "xor_flag"
    assert gen.aux_created == ["or_flag_3", "xor_flag"]


def test_before_the_variable_pass_the_lists_are_created():
    gen = generator([], build=False)
    assert not hasattr(gen, "integrality") and not hasattr(gen, "aux_created")
    assert gen._ensure_aux_binary("cmp_sum") == "cmp_sum"
    assert gen.integrality == [1] and gen.aux_created == ["cmp_sum"]


@pytest.mark.parametrize("declarations, data", [
    # a declared name or a data entry of that name would be shadowed by a column
    ([{"type": "parameter_external", "name": "cmp_sum"}], {"cmp_sum": 3}),
    ([{"type": "set_declaration", "name": "cmp_sum", "value": [1]}], {}),
    ([], {"cmp_sum": 3}),
])
def test_aux_names_never_take_a_declared_or_data_name(declarations, data):
    gen = generator(declarations, data=data)
    assert gen._ensure_aux_binary("cmp_sum") == "cmp_sum_1"


def test_aux_name_must_be_text():
    with pytest.raises(TypeError, match="Argument 'base_name' has incorrect type"):
        generator([])._ensure_aux_binary(None)


def test_add_variable_and_make_constraint_row():
    gen = generator([dvar("x", "float"), dvar("y", "float")])
    assert gen._make_constraint_row({"x": 2.0, "nope": 5.0}) == [2.0, 0.0]
    assert gen._make_constraint_row({}) == [0.0, 0.0]
    with pytest.raises(AttributeError):
        gen._make_constraint_row(None)
    assert gen._add_variable("y", -5, 5) == ("y_1", 2)
    assert gen._add_variable("z") == ("z", 3)
    assert gen.lower_bounds == [-5, 0.0] and gen.upper_bounds == [5, 1.0]
    assert gen.var_names[-2:] == ["y_1", "z"] and len(gen.bounds) == 2


# ---------------------------------------------------------------------------
# Node tests


@pytest.mark.parametrize("node, expected", [
    (cmp("<=", name("x"), num(1)), True),
    (cmp("!=", name("x"), num(1)), True),
    (cmp("<", name("x"), num(1)), False),
    (binop("==", name("x"), num(1)), False),
    ({"type": "constraint", "op": "<=", "sem_type": "boolean"}, False),
])
def test_is_linear_comparison(node, expected):
    assert generator([])._is_linear_comparison(node) is expected


def test_flatten_bool():
    gen = generator([])
    a, b, c = name("a"), name("b"), name("c")
    nested = {"type": "and", "left": {"type": "and", "left": a, "right": b}, "right": c}
    leaves = gen._flatten_bool(nested, "and")
    assert leaves == [a, b, c] and leaves[0] is a
    disjunction = {"type": "or", "left": a, "right": {"type": "and", "left": b, "right": c}}
    assert gen._flatten_bool(disjunction, "and") == [disjunction]
    assert gen._flatten_bool({"type": "and", "left": a}, "and") == [a, None]
    assert gen._flatten_bool(7, "and") == [7]
    with pytest.raises(TypeError, match="Argument 'target_type' has incorrect type"):
        gen._flatten_bool(a, None)


# ---------------------------------------------------------------------------
# Disjunctions


def test_disjunction_rows():
    gen = bounded("x", "y")
    gen._linearize_or([cmp("<=", name("x"), num(3)), cmp(">=", name("y"), num(5))])
    assert gen.var_names == ["x", "y", "or_flag", "or_flag_1"]
    # x - 3 and y - 5 range over intervals of width 10: big-M 11
    assert [list(r) for r in gen.A_ub] == [[1.0, 0.0, 11.0, 0.0], [0.0, -1.0, 0.0, 11.0], [0.0, 0.0, -1.0, -1.0]]
    assert gen.b_ub == [14.0, 6.0, -1.0]


@pytest.mark.parametrize("comparisons, costs, optimum", [
    # x >= 6 is forced, so the disjunction needs y >= 5
    ([cmp("<=", name("x"), num(3)), cmp(">=", name("y"), num(5))], [-1.0, 1.0], -10.0 + 5.0),
    # either x == 7 or x + y <= 2: the cheapest is x = 7, y = 0 when x must be >= 6
    ([cmp("==", name("x"), num(7)), cmp("<=", binop("+", name("x"), name("y")), num(2))], [1.0, 1.0], 7.0),
    # x != 6 with x >= 6: x = 7
    ([cmp("!=", name("x"), num(6))], [1.0, 0.0], 7.0),
])
def test_disjunction_solves(comparisons, costs, optimum):
    gen = bounded("x", "y")
    gen.bounds = [[6, 10], [0, 10]] + gen.bounds[2:]
    gen._linearize_or(comparisons)
    res = solve(gen, costs)
    assert res.status == 0 and res.fun == pytest.approx(optimum)


def test_empty_disjunction_adds_nothing():
    gen = bounded("x")
    gen._linearize_or([])
    assert gen.var_names == ["x"] and gen.b_ub == []


@pytest.mark.parametrize("method", ["_linearize_or", "_expand_and"])
def test_unknown_operator_is_refused_before_anything_is_added(method):
    gen = bounded("x")
    with pytest.raises(SemanticError, match="Unsupported operator in"):
        getattr(gen, method)([cmp("<=", name("x"), num(1)), cmp("=>", name("x"), num(1))])
    assert gen.var_names == ["x"] and gen.b_ub == [] and gen.b_eq == []


@pytest.mark.parametrize("method, args, arg_name", [
    ("_linearize_or", ((),), "comparisons"),
    ("_expand_and", ([], []), "env"),
    ("_is_linear_comparison", ([],), "node"),
])
def test_argument_checks(method, args, arg_name):
    with pytest.raises(TypeError, match=f"Argument '{arg_name}' has incorrect type"):
        getattr(generator([]), method)(*args)


# ---------------------------------------------------------------------------
# Conjunctions


def test_conjunction_rows():
    gen = bounded("x", "y", var_type="float")
    gen._expand_and([cmp("<=", binop("+", name("x"), name("y")), num(10)), cmp("==", name("x"), num(2)),
                     cmp(">=", name("y"), name("x"))])
    assert [list(r) for r in gen.A_ub] == [[1.0, 1.0], [1.0, -1.0]]
    assert gen.b_ub == [10.0, 0.0]
    assert [list(r) for r in gen.A_eq] == [[1.0, 0.0]] and gen.b_eq == [2.0]


def test_conjunction_with_a_name_that_nothing_declares_is_refused():
    gen = bounded("x")
    with pytest.raises(SemanticError, match="'z'"):
        gen._expand_and([cmp("<=", binop("+", name("x"), name("z")), num(10))])


@pytest.mark.parametrize("var_type, comparison, costs, optimum", [
    # x > 3 for an integer x means x >= 4; for a continuous x, x is just above 3
    ("int", cmp(">", name("x"), num(3)), [1.0], 4.0),
    ("int", cmp("<", name("x"), num(3)), [-1.0], -2.0),
    ("int", cmp(">", binop("*", num(2), name("x")), num(3)), [1.0], 2.0),
    ("float", cmp(">", name("x"), num(3)), [1.0], 3.00001),
    ("int", cmp("!=", name("x"), num(0)), [1.0], 1.0),
])
def test_conjunction_strict_and_unequal_comparisons_solve(var_type, comparison, costs, optimum):
    gen = bounded("x", var_type=var_type)
    gen._expand_and([comparison])
    res = solve(gen, costs)
    assert res.status == 0 and res.fun == pytest.approx(optimum, abs=1e-9)
