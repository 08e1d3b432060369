"""Bound tightening from simple constraints: top-level comparisons of one
column with a constant, foralls over integer ranges stated in the model, the
intersection for equalities, and the tightened bounds in emitted scripts."""

import pytest

from support.nodes import (
    binop,
    cons,
    dvar,
    dvar_indexed,
    dvar_over,
    forall,
    iterator,
    model,
    name,
    num,
    over,
    range_index,
    range_of,
    ref,
    sum_over,
)
from support.scipy_models import run_script
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator


def tightened(declarations, constraints, data=None):
    """The bounds the variable pass leaves, by column name."""
    gen = SciPyCSCCodeGenerator(model(declarations, constraints=constraints), data or {})
    gen._build_variables()
    return dict(zip(gen.var_names, gen.bounds))


X = [dvar("x", "float+"), dvar("y", "float+")]


@pytest.mark.parametrize("constraints, expected", [
    ([], [0, None]),
    ([cons(name("x"), ">=", num(2))], [2.0, None]),
    ([cons(name("x"), ">=", num(2)), cons(name("x"), ">=", num(1))], [2.0, None]),
    # a weaker bound than the declared one changes nothing
    ([cons(name("x"), ">=", num(-1))], [0, None]),
    ([cons(name("x"), "<=", num(7)), cons(name("x"), "<=", num(5))], [0, 5.0]),
    ([cons(name("x"), "<=", num(5)), cons(name("x"), "<=", num(7))], [0, 5.0]),
    ([cons(name("x"), "==", num(3))], [3.0, 3.0]),
    # constant on the left, strict operators, column on the right: not recognised
    ([cons(num(5), "<=", name("x"))], [0, None]),
    ([cons(name("x"), ">", num(2))], [0, None]),
    ([cons(name("x"), ">=", name("y"))], [0, None]),
    # a parameter's value counts, a parameter without data is no constant
    ([cons(name("x"), ">=", name("p"))], [4.0, None]),
    ([cons(name("x"), ">=", name("k"))], [0, None]),
    ([cons(name("x"), "<=", binop("+", name("p"), num(1)))], [0, 5.0]),
    # implications and other kinds are left alone
    ([{"type": "implication_constraint", "antecedent": name("y"),
       "consequent": cons(name("x"), "<=", num(1))}], [0, None]),
])
def test_simple_constraints(constraints, expected):
    decls = X + [{"type": "parameter_external", "name": "p"}, {"type": "parameter_external", "name": "k"}]
    assert tightened(decls, constraints, {"p": 4})["x"] == expected


@pytest.mark.parametrize("var_type, value, expected", [
    # an equality is the intersection with the declared domain; an empty one stays empty
    ("boolean", 3, [3.0, 1]),
    ("int+", -2, [0, -2.0]),
    ("boolean", 1, [1.0, 1.0]),
    ("float", 2.5, [2.5, 2.5]),
])
def test_equality_intersects_with_the_existing_bounds(var_type, value, expected):
    assert tightened([dvar("b", var_type)], [cons(name("b"), "==", num(value))])["b"] == expected


def test_equality_after_a_tighter_bound_keeps_the_tighter_side():
    got = tightened([dvar("x", "float+")], [cons(name("x"), "<=", num(2)), cons(name("x"), "==", num(5))])
    assert got["x"] == [5.0, 2]


def test_forall_over_literal_ranges():
    decls = [dvar_indexed("x", 1, 3), {"type": "parameter_external_indexed", "name": "c",
                                           "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]}]
    got = tightened(decls, [forall([over("i", 1, 3)], cons(ref("x", "i"), "<=", ref("c", "i")))],
                    {"c": [10, 20, 30]})
    assert [got[f"x_{i}"] for i in (1, 2, 3)] == [[0, 10.0], [0, 20.0], [0, 30.0]]


@pytest.mark.parametrize("index_constraint, touched", [
    (binop("!=", name("i"), num(2)), [1, 3]),
    # a filter that cannot be evaluated (it compares a decision variable) tightens nothing
    (binop(">", ref("x", "i"), num(2)), []),
])
def test_forall_filter(index_constraint, touched):
    got = tightened([dvar_indexed("x", 1, 3)],
                    [forall([over("i", 1, 3)], cons(ref("x", "i"), "<=", num(5)), index_constraint)])
    assert [i for i in (1, 2, 3) if got[f"x_{i}"] == [0, 5.0]] == touched


@pytest.mark.parametrize("constraint", [
    forall([over("i", 1, 3)], cons(ref("x", "i"), "<=", num(5)), binop("!=", name("nowhere"), num(2))),
    cons(ref("x", 1), "<=", name("nowhere")),
])
def test_a_name_that_nothing_declares_is_not_passed_over(constraint):
    with pytest.raises(SemanticError, match="'nowhere'"):
        tightened([dvar_indexed("x", 1, 3)], [constraint])


def test_forall_over_two_iterators_and_nested_foralls():
    decls = [dvar_over("x", range_index(1, 3), range_index(3, 5))]
    two = forall([over("i", 1, 2), over("j", 3, 4)], cons(ref("x", "i", "j"), "<=", num(5)))
    got = tightened(decls, [two])
    assert sorted(k for k, b in got.items() if b == [0, 5.0]) == ["x_1_3", "x_1_4", "x_2_3", "x_2_4"]
    nested = forall([over("i", 2, 3)], forall([over("j", 4, 5)], cons(ref("x", "i", "j"), ">=", name("i"))))
    got = tightened(decls, [nested])
    assert sorted((k, b[0]) for k, b in got.items() if b[0] != 0) == [
        ("x_2_4", 2.0), ("x_2_5", 2.0), ("x_3_4", 3.0), ("x_3_5", 3.0)]


def test_forall_with_a_list_of_constraints_and_an_inline_named_range():
    decls = [dvar_indexed("x", 1, 2),
             {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": num(2)}]
    body = [cons(ref("x", "i"), ">=", num(1)), cons(ref("x", "i"), "<=", num(9))]
    got = tightened(decls, [forall([iterator("i", {"type": "named_range", "name": "R"})], body)])
    assert got == {"x_1": [1.0, 9.0], "x_2": [1.0, 9.0]}


@pytest.mark.parametrize("rng", [
    {"type": "named_set", "name": "S"},
    # a named range that the model does not declare inline
    {"type": "named_range", "name": "Q"},
    # an end that is an expression rather than a number
    range_of(1, name("n")),
])
def test_forall_over_other_ranges_is_skipped(rng):
    decls = [dvar_indexed("x", 1, 2), {"type": "set_declaration", "name": "S", "value": [1, 2]},
             {"type": "parameter_external", "name": "n"}]
    # also when only one of two iterators has such a range
    body = cons(ref("x", "i"), "<=", num(5))
    for node in (forall([iterator("i", rng)], body), forall([over("i", 1, 2), iterator("j", rng)], body)):
        got = tightened(decls, [node], {"n": 2, "Q": [1, 2]})
        assert got == {"x_1": [0, None], "x_2": [0, None]}


# ---------------------------------------------------------------------------
# Python face


def test_python_face_changes_the_pairs_in_place_and_keeps_untouched_values():
    gen = SciPyCSCCodeGenerator(model(X), {})
    pair_x, pair_y = [0, None], [0, 1]
    bounds = [pair_x, pair_y]
    gen._tighten_bounds_from_constraints(bounds, ["x", "y"], {"x": 0, "y": 1},
                                         [cons(name("x"), ">=", num(2)), cons(name("y"), "<=", num(3))])
    assert bounds[0] is pair_x and bounds[1] is pair_y
    assert pair_x == [2.0, None] and type(pair_x[0]) is float
    assert pair_y == [0, 1] and type(pair_y[1]) is int


class D(dict):
    pass


@pytest.mark.parametrize("args, arg_name", [
    ((None, [], {}, []), "bounds"),
    (([], (), {}, []), "var_names"),
    (([], [], D(), []), "var_indices"),
    (([], [], {}, None), "constraints"),
])
def test_python_face_argument_checks(args, arg_name):
    gen = SciPyCSCCodeGenerator(model([]), {})
    with pytest.raises(TypeError, match=f"Argument '{arg_name}' has incorrect type"):
        gen._tighten_bounds_from_constraints(*args)


@pytest.mark.parametrize("constraint, exc", [
    ({"op": "<=", "left": name("x"), "right": num(1)}, KeyError),
    (cons({"value": "x"}, "<=", num(1)), KeyError),
    # the second attempt for an indexed left side is not guarded: an index that fails, fails
    (cons({"type": "indexed_name", "name": "x", "dimensions": [{"type": "no_such_index"}]}, "<=", num(1)),
     SemanticError),
])
def test_errors_reach_the_caller_and_leave_the_bounds_unchanged(constraint, exc):
    gen = SciPyCSCCodeGenerator(model(X), {})
    bounds = [[0, None], [0, None]]
    with pytest.raises(exc):
        gen._tighten_bounds_from_constraints(bounds, ["x", "y"], {"x": 0, "y": 1},
                                             [cons(name("x"), ">=", num(2)), constraint])
    assert bounds == [[0, None], [0, None]]


# ---------------------------------------------------------------------------
# End to end


def test_tightened_bounds_reach_the_script_and_the_optimum(capsys):
    decls = [dvar_indexed("x", 1, 3, "int+")]
    objective = sum_over(ref("x", "i"))
    constraints = [forall([over("i", 1, 3)], cons(ref("x", "i"), "<=", binop("*", num(2), name("i")))),
                   cons(ref("x", 1), ">=", num(1))]
    code = SciPyCSCCodeGenerator(model(decls, "maximize", objective, constraints), {}).generate_code()
    assert "bounds = [[1.0, 2.0], [0, 4.0], [0, 6.0]]" in code.splitlines()
    out = run_script(code)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(12.0)


def test_equality_outside_the_domain_makes_the_problem_infeasible(capsys):
    code = SciPyCSCCodeGenerator(model([dvar("b", "boolean")], objective=name("b"),
                                       constraints=[cons(name("b"), "==", num(3))]), {}).generate_code()
    out = run_script(code)
    assert out["status"] != "OPTIMAL"
    assert out["objective_value"] is None
