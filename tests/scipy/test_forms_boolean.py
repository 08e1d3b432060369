"""Constraint forms over truth values: trees of 0/1 atoms against constants,
boolean "!=", weighted sums of truth columns, 0/1 columns equal to boolean
expressions, reified sums of boolean variables, trees and boolean variables
related to expressions, and/or trees against a literal, and disjunctions.
Models are built and solved through the emitted SciPy/HiGHS script."""

import pytest

from support.nodes import binop, cmp, cons, literal, logic, name, negation, num, paren
from support.scipy_models import build, rows, solve
from tarvo.semantic_error import SemanticError


def atom(v, k):
    """`v == k` written as a constraint node, the leaf of a tree of 0/1 atoms."""
    return cons(name(v), "==", num(k))


AB = "dvar boolean a; dvar boolean b; dvar int x in 0..5; dvar int y in 0..5;\n"


# ---- trees of 0/1 atoms against a constant -----------------------------------------------------------


@pytest.mark.parametrize("op, right, fixed", [
    ("==", literal(True), 1.0), ("==", num(1), 1.0), ("==", literal(False), 0.0), ("==", num(0), 0.0),
    (">=", num(1), 1.0), ("!=", num(0), 1.0), ("<=", num(0), 0.0),
    (">=", num(0), None), ("<=", num(1), None),
])
def test_a_tree_against_a_constant_fixes_its_column(op, right, fixed):
    t = logic("and", atom("a", 1), atom("b", 1))
    gen, rec = build(AB + "maximize a + b;", extra=[cons(t, op, right)])
    fixing = [r for r in rows(gen, rec, "eq") if len(r[0]) == 1 and list(r[0])[0].startswith("_baux")]
    out = solve(AB + "maximize a + b;", extra=[cons(t, op, right)])
    if fixed is None:
        # Always holds: nothing fixes the column, both variables stay free.
        assert fixing == [] and out["objective_value"] == pytest.approx(2)
    elif op == "==" and right["type"] == "boolean_literal" and fixed:
        # A conjunction that must hold is its parts: a and b themselves fixed.
        assert fixing == [] and not any(n.startswith("_baux") for n in gen.var_names)
        assert out["objective_value"] == pytest.approx(2)
    else:
        assert [rhs for _, rhs in fixing] == [fixed]
        assert out["objective_value"] == pytest.approx(2 if fixed else 1)


def test_a_tree_over_a_variable_that_is_not_0_1_compares_it_as_a_number():
    # x == 1 on an integer 0..5 is a comparison, not the column itself.
    t = logic("or", atom("x", 1), atom("a", 1))
    out = solve(AB + "maximize x - 10*a;", extra=[cons(t, "==", literal(True))])
    assert out["objective_value"] == pytest.approx(1)


def test_boolean_not_equal_between_two_comparisons_fixes_their_exclusive_or():
    # (y + a <= 3 leaves y >= 1 open: no bound decides either comparison; a row that
    # does, y + a == 3, makes y >= 1 a constant and x >= 1 a plain row instead)
    gen, rec = build(AB + "maximize x; subject to { (x >= 1) != (y >= 1); y + a <= 3; }")
    assert "_baux0" in gen.var_names
    assert ({"_baux0": 1.0}, 1.0) in rows(gen, rec, "eq")
    assert solve(AB + "maximize x; subject to { (x >= 1) != (y >= 1); y + a == 3; }")["objective_value"] == 0
    assert solve(AB + "maximize x; subject to { (x >= 1) != (y >= 1); y + a == 0; }")["objective_value"] == 5


# ---- weighted boolean sums ------------------------------------------------------------------------------

XS = "dvar int x[1..3] in 0..5; float w[1..3] = ...;\n"
WDATA = "w = [1.5, 1.5, 1.5];"


def test_weighted_sum_is_one_row_over_the_truth_columns():
    gen, rec = build(XS + "minimize x[1]; subject to { sum(i in 1..3) 2 * (x[i] >= 1) >= 3; }", WDATA)
    flags = [c for c in gen.var_names if c.startswith("cmp_flag_")]
    assert rows(gen, rec, "ub")[-1] == ({f: -2.0 for f in flags}, -3.0)


@pytest.mark.parametrize("constraint, objective, best", [
    ("sum(i in 1..3) 2 * (x[i] >= 1) >= 3;", "minimize sum(i in 1..3) x[i];", 2),
    ("sum(i in 1..3) i * (x[i] >= 2) >= 5;", "minimize sum(i in 1..3) x[i];", 4),
    # Whole weights: > 2 needs 4, one whole unit more.
    ("sum(i in 1..3) 2 * (x[i] >= 1) > 2;", "minimize sum(i in 1..3) x[i];", 2),
    ("sum(i in 1..3) 2 * (x[i] >= 1) < 4;", "maximize sum(i in 1..3) x[i];", 5),
    # Fractional weights: 1.5 per term, > 3 needs three terms.
    ("sum(i in 1..3) w[i] * (x[i] >= 1) > 3;", "minimize sum(i in 1..3) x[i];", 3),
    ("sum(i in 1..3: i != 2) 2 * (x[i] >= 1) >= 4;", "minimize sum(i in 1..3) x[i];", 2),
    ("sum(i in 1..3) 2 * (x[i] < 1) == 2;", "minimize sum(i in 1..3) x[i];", 2),
])
def test_weighted_sums_solve(constraint, objective, best):
    out = solve(XS + f"{objective} subject to {{ {constraint} }}", WDATA)
    assert out["objective_value"] == pytest.approx(best)


def test_weighted_sum_weights_must_be_numbers():
    text = "dvar int x[1..3] in 0..5; dvar int y in 0..5;\nminimize y; subject to { sum(i in 1..3) y * (x[i] >= 1) >= 3; }"
    with pytest.raises(SemanticError, match="Weighted boolean sums require numeric weights"):
        build(text)


# ---- 0/1 columns and boolean variables related to expressions ------------------------------------------------


@pytest.mark.parametrize("constraint, objective, best", [
    ("b == (x >= 2); b == 1;", "minimize x;", 2),
    ("(x >= 2) == b; b == 0;", "maximize x;", 1),
    ("b == !a; a == 0;", "minimize b;", 1),
    ("b <= (x >= 3); b == 1;", "minimize x;", 3),
    ("b <= (x >= 3);", "maximize 4*b - x;", 4 - 3),
    ("(x >= 3) >= b; x == 2;", "maximize b;", 0),
    ("b >= (x >= 3); x == 4;", "minimize b;", 1),
    ("(x >= 2) == (y >= 2); x == 4;", "minimize y;", 2),
    ("(x >= 2) <= (y >= 2); x == 4;", "minimize y;", 2),
    ("(x >= 2) <= (y >= 2); x == 1;", "minimize y;", 0),
])
def test_boolean_columns_related_to_expressions_solve(constraint, objective, best):
    out = solve(AB + f"{objective} subject to {{ {constraint} }}")
    assert out["objective_value"] == pytest.approx(best)


def test_column_equal_to_an_expression_is_one_equality_row():
    gen, rec = build(AB + "minimize x; subject to { b == (x >= 2); }")
    flag = [c for c in gen.var_names if c.startswith("cmp_flag_")][0]
    assert rows(gen, rec, "eq")[-1] == ({"b": 1.0, flag: -1.0}, 0.0)


def test_boolean_variable_below_an_expression_is_one_relation_row():
    gen, rec = build(AB + "minimize x; subject to { b <= (x >= 2); }")
    flag = [c for c in gen.var_names if c.startswith("cmp_flag_")][0]
    assert rows(gen, rec, "ub")[-1] == ({"b": 1.0, flag: -1.0}, 0.0)


ABC = "dvar boolean a; dvar boolean b; dvar boolean c; dvar boolean s;\n"


def reified_sum(terms, k, s_first=True):
    """s == (terms >= k) with the inequality written as a constraint node."""
    expr = terms[0]
    for t in terms[1:]:
        expr = binop("+", expr, t)
    q = cons(expr, ">=", num(k))
    return cons(name("s"), "==", q) if s_first else cons(q, "==", name("s"))


@pytest.mark.parametrize("terms, k, expected", [
    ([name("a"), name("b"), name("c")], 2, [({"s": 2.0, "a": -1.0, "b": -1.0, "c": -1.0}, 0.0),
                                          ({"a": 1.0, "b": 1.0, "c": 1.0, "s": -2.0}, 1)]),
    ([name("a"), name("b")], 0, [({"s": 1.0}, 1.0)]),
    ([name("a"), name("b")], 3, [({"s": 1.0}, 0.0)]),
    ([name("a"), num(1)], 1, [({"s": 1.0}, 1.0)]),
    ([name("a"), name("a")], 2, [({"s": 1.0}, 0.0)]),
])
def test_reified_sum_of_boolean_variables_rows(terms, k, expected):
    gen, rec = build(ABC + "minimize s;", extra=[reified_sum(terms, k)])
    got = rows(gen, rec, "ub")[-len(expected):] if len(expected) == 2 else rows(gen, rec, "eq")[-1:]
    assert got == expected


@pytest.mark.parametrize("k, fixed, objective, best", [
    # A fractional threshold of a whole count rounds up: s == (a + b >= 0.5) is s == (a + b >= 1).
    (0.5, "s == 0;", "maximize a + b;", 0),
    (0.5, "s == 1;", "minimize a + b;", 1),
    (2, "a == 1; b == 1;", "minimize s;", 1),
    (2, "a == 1; b == 0;", "maximize s;", 0),
])
def test_reified_sum_of_boolean_variables_solves(k, fixed, objective, best):
    text = ABC + f"{objective} subject to {{ {fixed} }}"
    out = solve(text, extra=[reified_sum([name("a"), name("b")], k, s_first=False)])
    assert out["objective_value"] == pytest.approx(best)


# ---- trees against literals, and/or chains --------------------------------------------------------------------


@pytest.mark.parametrize("node, fixed", [
    (cons(logic("or", atom("a", 1), atom("b", 1)), "<=", num(0)), 0.0),
    (cons(num(0), ">=", logic("or", atom("a", 1), atom("b", 1))), 0.0),
    (cons(num(1), "<=", logic("or", atom("a", 1), atom("b", 1))), 1.0),
    (cons(literal(True), "==", negation(atom("a", 1))), 1.0),
])
def test_a_tree_against_a_literal_on_either_side(node, fixed):
    gen, rec = build(AB + "maximize a + b;", extra=[node])
    assert rows(gen, rec, "eq")[-1][1] == fixed


# In parentheses the chain passes the tree form (which fixes its truth column)
# and reaches the and/or form, which writes rows over the atoms' own columns.
@pytest.mark.parametrize("node, block, row", [
    (cons(paren(logic("or", atom("a", 1), atom("b", 0))), "==", literal(True)), "ub", ({"a": -1.0, "b": 1.0}, 0.0)),
    (cons(paren(logic("or", atom("a", 1), atom("b", 0))), "==", literal(False)), "eq", ({"a": 1.0, "b": -1.0}, -1.0)),
    (cons(paren(logic("and", atom("a", 1), atom("b", 0))), "==", literal(False)), "ub", ({"a": 1.0, "b": -1.0}, 0.0)),
    (cons(literal(True), "==", paren(logic("and", atom("a", 1), atom("b", 0)))), "eq", ({"a": 1.0}, 1.0)),
])
def test_and_or_chains_of_atoms_get_direct_rows(node, block, row):
    gen, rec = build(AB + "maximize a + b;", extra=[node])
    assert row in rows(gen, rec, block)


def test_or_of_positive_atoms_against_false_has_a_negative_zero_right_hand_side():
    node = cons(paren(logic("or", atom("a", 1), atom("b", 1))), "==", literal(False))
    gen, rec = build(AB + "maximize a + b;", extra=[node])
    coefs, rhs = rows(gen, rec, "eq")[-1]
    assert coefs == {"a": 1.0, "b": 1.0} and str(rhs) == "-0.0"


@pytest.mark.parametrize("constraint, objective, best", [
    ("(a == 1 || x >= 3) == true; a == 0;", "minimize x;", 3),
    ("a && x >= 2;", "minimize x - a;", 1),
    ("x - y >= 2 || y - x >= 2;", "minimize x + y;", 2),
    ("(x <= 1 || y <= 1) == false;", "minimize x + y;", 4),
    ("!(a || x <= 2);", "minimize x + a;", 3),
    ("(a && b) == false; a == 1;", "maximize b;", 0),
    ("x < 2 || y > 3;", "maximize x - y;", 1),
])
def test_and_or_constraints_solve(constraint, objective, best):
    out = solve(AB + f"{objective} subject to {{ {constraint} }}")
    assert out["objective_value"] == pytest.approx(best)


def test_a_tree_that_cannot_be_written_is_refused_not_dropped():
    # y is an integer, no truth value: nothing can encode (x <= 3 || y).
    node = cons(logic("or", cmp("<=", name("x"), num(3)), name("y")), "==", literal(True))
    with pytest.raises(SemanticError, match="Unsupported boolean leaf type"):
        build(AB + "minimize x;", extra=[node])
    node["right"] = literal(False)
    with pytest.raises(SemanticError, match="Unsupported or non-resolvable boolean expression node type: name"):
        build(AB + "minimize x;", extra=[node])
