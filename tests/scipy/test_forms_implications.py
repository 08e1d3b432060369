"""Implications: an implication expression compared with a literal, and
implication constraints with a 0/1 antecedent, a linear antecedent (both
directions enforced, also at the boundary) or any other boolean antecedent.
Models are written in the modelling language, built, and solved through the
emitted SciPy/HiGHS script; the big-M rows are checked where their values are
fixed by the bounds."""

import pytest
from pytest import approx

from support.nodes import binop, cmp, cons, literal, logic, name, num
from support.scipy_models import build, rows, solve
from tarvo.semantic_error import SemanticError

AB = "dvar boolean a; dvar boolean b;\n"


# ---- an implication expression against a literal ------------------------------------------


@pytest.mark.parametrize("op, right, value", [
    ("==", literal(True), 1), ("==", num(1), 1), ("==", literal(False), 0), ("==", num(0), 0),
    ("!=", literal(True), 0), ("!=", literal(False), 1), (">=", num(1), 1), ("<=", num(0), 0),
])
def test_implies_against_a_literal_takes_the_value_the_operator_asks_for(op, right, value):
    implies = logic("implies", name("a", "boolean"), name("b", "boolean"), "boolean")
    node = cons(implies, op, right)
    # a => b is false only for a = 1, b = 0.
    out = solve(AB + "maximize 2*a - b;", extra=[node])
    assert out["status"] == "OPTIMAL"
    assert (out["solution"]["a"], out["solution"]["b"]) == ((1, 1) if value else (1, 0))


@pytest.mark.parametrize("constraint, best", [
    ("(a => b) == true;", 1),   # a = 1 forces b
    ("(a => b) != true;", 2),   # a = 1, b = 0
    ("(a => b) == false;", 2),
])
def test_implies_against_a_literal_as_the_compiler_writes_it(constraint, best):
    out = solve(AB + f"maximize 2*a - b; subject to {{ {constraint} }}")
    assert out["objective_value"] == pytest.approx(best)


def test_an_implication_that_always_holds_against_1_fixes_nothing():
    implies = logic("implies", name("a", "boolean"), name("b", "boolean"), "boolean")
    node = cons(implies, "<=", num(1))
    gen, rec = build(AB + "maximize 2*a - b;", extra=[node])
    # Only the rows that define the truth columns; none fixes a column.
    assert all(len(coefs) > 1 for coefs, _ in rows(gen, rec, "eq"))
    assert solve(AB + "maximize 2*a - b;", extra=[node])["objective_value"] == pytest.approx(2)


# ---- linear antecedents: the implication holds both ways --------------------------------------

XY = "dvar int x in 0..10; dvar int y in 0..10;\n"


@pytest.mark.parametrize("antecedent, fixed, y_min", [
    ("x >= 5", "x == 5;", 4), ("x >= 5", "x == 4;", 0), ("x >= 5", "x == 10;", 4),
    ("x > 5", "x == 5;", 0), ("x > 5", "x == 6;", 4),
    ("x <= 3", "x == 3;", 4), ("x <= 3", "x == 4;", 0),
    ("x < 3", "x == 3;", 0), ("x < 3", "x == 2;", 4),
    ("x == 3", "x == 3;", 4), ("x == 3", "x == 2;", 0), ("x == 3", "x == 4;", 0),
    # With y >= 3 and x = 9 the antecedent holds at y = 3 already, so y >= 4.
    ("x + y >= 12", "x == 9; y >= 3;", 4), ("x + y >= 12", "x == 7; y >= 3;", 3),
])
def test_a_linear_antecedent_forces_the_consequent_exactly_when_it_holds(antecedent, fixed, y_min):
    out = solve(XY + f"minimize y; subject to {{ {antecedent} => y >= 4; {fixed} }}")
    assert out["objective_value"] == pytest.approx(y_min)


def test_implication_flags_are_numbered_on_and_keep_clear_of_model_names():
    gen, _ = build(XY + "minimize y; subject to { x >= 5 => y >= 4; x == 2 => y <= 1; }")
    assert [n for n in gen.var_names if n.startswith("implication_")] == [
        "implication_flag_c0", "implication_flag_c1", "implication_side_c1"]


def test_the_flag_of_an_inequality_antecedent_is_tied_the_way_it_is_used_with_a_gap_of_one():
    gen, rec = build(XY + "minimize y; subject to { x >= 5 => y <= 3; }")
    f = "implication_flag_c0"
    # y <= 3 while f = 1; f need only be 1 when x >= 5: f = 0 gives x <= 4
    # (not x <= 5). Each M is what its row must give way by over the bounds.
    assert rows(gen, rec, "ub")[-2:] == [
        ({"x": 1.0, f: approx(-6.0)}, 4.0),
        ({"y": 1.0, f: approx(7.0)}, approx(10.0)),
    ]


def test_an_equality_consequent_is_enforced():
    out = solve(XY + "minimize y; subject to { x >= 5 => y == 2; x == 7; }")
    assert out["objective_value"] == pytest.approx(2)
    assert solve(XY + "maximize y; subject to { x >= 5 => y == 2; x == 7; }")["objective_value"] == pytest.approx(2)
    assert solve(XY + "maximize y; subject to { x >= 5 => y == 2; x == 4; }")["objective_value"] == pytest.approx(10)


# ---- 0/1 antecedents -----------------------------------------------------------------------

ABX = "dvar boolean a; dvar boolean b; dvar int x in 0..10;\n"


@pytest.mark.parametrize("constraint, expected", [
    ("a == 1 => b == 1;", [({"a": 1.0, "b": -1.0}, 0.0)]),
    ("a => b;", [({"a": 1.0, "b": -1.0}, 0.0)]),
    ("a == 1 => b >= 1;", [({"a": 1.0, "b": -1.0}, 0.0)]),
    ("a == 1 => b == 0;", [({"a": 1.0, "b": 1.0}, 1.0)]),
    ("a == 1 => b <= 0;", [({"a": 1.0, "b": 1.0}, 1.0)]),
    # x <= 3 relaxed by M = 7 (x reaches 10) while a = 0.
    ("a == 1 => x <= 3;", [({"x": 1.0, "a": approx(7.0)}, approx(10.0))]),
    # x > 3 is x >= 4 over integers: -x <= -4 relaxed by 4 (x reaches 0).
    ("a == 1 => x > 3;", [({"x": -1.0, "a": approx(4.0)}, approx(0.0, abs=1e-6))]),
    # b == 0 => x <= 5: x - M*b <= 5 with M from x's bounds.
    ("b == 0 => x <= 5;", [({"x": 1.0, "b": approx(-5.0)}, 5.0)]),
    # b == 0 => x == 0 bounds x from both sides; x >= 0 holds anyway: no row.
    ("b == 0 => x == 0;", [({"x": 1.0, "b": approx(-10.0)}, 0.0)]),
])
def test_rows_of_0_1_antecedents(constraint, expected):
    gen, rec = build(ABX + f"minimize x; subject to {{ {constraint} }}")
    got = rows(gen, rec, "ub")
    assert got[-len(expected):] == expected
    assert not any(n.startswith("implication_flag") for n in gen.var_names)


@pytest.mark.parametrize("constraint, fixed, objective, best", [
    ("a == 1 => x >= 4;", "a == 1;", "minimize x;", 4),
    ("a == 1 => x >= 4;", "a == 0;", "minimize x;", 0),
    ("b == 0 => x == 0;", "b == 0;", "maximize x;", 0),
    ("b == 0 => x == 0;", "b == 1;", "maximize x;", 10),
    ("!b => x >= 3;", "b == 0;", "minimize x;", 3),
    ("a && b => x >= 6;", "a == 1; b == 1;", "minimize x;", 6),
    ("a && b => x >= 6;", "a == 1; b == 0;", "minimize x;", 0),
    ("x >= 2 && x <= 4 => a;", "x == 3;", "minimize a;", 1),
    ("x >= 2 && x <= 4 => a;", "x == 5;", "minimize a;", 0),
    ("x == 1 => x + a != 1;", "x == 1;", "minimize a;", 1),
])
def test_boolean_antecedents_and_consequents_solve(constraint, fixed, objective, best):
    out = solve(ABX + f"{objective} subject to {{ {constraint} {fixed} }}")
    assert out["objective_value"] == pytest.approx(best)


# ---- x > 0 => y == 1 -------------------------------------------------------------------------


@pytest.mark.parametrize("decl, big_m", [
    ("dvar int x in 0..40;", 40.0),
    # x cannot rise above 0: the row holds without y.
    ("dvar int x in -5..0;", 0.0),
])
def test_positive_antecedent_row_takes_m_from_the_bounds(decl, big_m):
    gen, rec = build(decl + " dvar boolean y; minimize x; subject to { x > 0 => y == 1; }")
    coefs, rhs = rows(gen, rec, "ub")[-1]
    assert (coefs["x"], coefs.get("y", 0.0), rhs) == (1.0, pytest.approx(-big_m), 0.0)


def test_positive_antecedent_without_an_upper_bound_is_refused():
    # no default M may cap x: the model must bound it
    with pytest.raises(SemanticError, match=r"the comparison 'x > 0' \(in constraint 1.* at line 1\) has no finite "
                                            r"big-M: 'x' has no finite upper bound"):
        build("dvar float+ x; dvar boolean y; minimize x; subject to { x > 0 => y == 1; }")


def test_a_data_entry_named_demand_does_not_size_m():
    text = ("int demand[1..2] = ...; dvar int x[1..2] in 0..50; dvar boolean y;\n"
            "minimize y; subject to { x[2] > 0 => y == 1; }")
    gen, rec = build(text, "demand = [1, 1];")
    coefs, rhs = rows(gen, rec, "ub")[-1]
    assert (coefs, rhs) == ({"x_2": 1.0, "y": pytest.approx(-50.0)}, 0.0)


@pytest.mark.parametrize("constraint, best", [
    ("x > 0 => y == 1; x == 7;", 1),
    ("x > 0 => y == 1; x == 0;", 0),
    # x >= 0 always holds for x in 0..40: y is forced.
    ("x >= 0 => y == 1;", 1),
])
def test_positive_antecedents_solve(constraint, best):
    out = solve(f"dvar int x in 0..40; dvar boolean y; minimize y; subject to {{ {constraint} }}")
    assert out["objective_value"] == pytest.approx(best)


# ---- faults of the model ----------------------------------------------------------------------------


def implication(antecedent, consequent):
    return {"type": "implication_constraint", "antecedent": antecedent, "consequent": consequent}


@pytest.mark.parametrize("node, message", [
    (implication(num(3), cmp("<=", name("x"), num(3))),
     "Implication antecedent must be boolean var == 1 or linear constraint"),
    (implication(name("a", "boolean"), num(3)), "Implication consequent must be a constraint"),
])
def test_implications_that_cannot_be_written_are_refused(node, message):
    with pytest.raises(SemanticError, match=message):
        build(ABX + "minimize x;", extra=[node])


def test_an_implication_without_consequent_is_a_key_error():
    with pytest.raises(KeyError, match="consequent"):
        build(ABX + "minimize x;", extra=[{"type": "implication_constraint", "antecedent": name("a", "boolean")}])


def test_an_exclusive_or_inside_the_arithmetic_of_a_consequent_counts_as_its_truth_value():
    x = name("x")
    xor = cmp("!=", cmp(">=", x, num(3)), cmp("==", name("a", "boolean"), num(1)))
    node = implication(cmp(">=", x, num(2)), cmp("<=", binop("+", x, xor), num(3)))
    # x = 3 with a = 1: the exclusive or is 0 and x + 0 <= 3 holds; with a = 0 it is 1.
    text = "dvar boolean a; dvar int x in 0..3; maximize x; subject to {{ a == {}; }}"
    assert solve(text.format(1), extra=[node])["objective_value"] == pytest.approx(3)
    assert solve(text.format(0), extra=[node])["objective_value"] == pytest.approx(2)
