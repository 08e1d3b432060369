"""Comparisons against true/false rewritten in the caller's own tree, the "!="
encodings, negations against a literal, and sums and counts of comparisons,
plain and reified (with their filters). Models are built and solved through
the emitted SciPy/HiGHS script."""
import pytest

from support.nodes import cmp, cons, dvar, iterator, literal, loop, name, negation, num, paren, ref, sum_over
from support.scipy_models import build, generator_with_columns, rows, solve
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator, _ConstraintBuildContext, _ConstraintBuildState
from tarvo.tarvo_core import OPLCompiler

X = "dvar int x in 0..10; dvar int y in 0..10;\n"


# ---- comparisons against true/false, rewritten in place ------------------------------------------


def test_a_comparison_against_true_becomes_the_comparison_in_the_callers_tree():
    node = cons(paren(cmp("<=", name("x"), num(3))), "==", literal(True))
    gen, rec = build(X + "maximize x;", extra=[node])
    assert node == cons(name("x"), "<=", num(3))
    assert rows(gen, rec, "ub")[-1] == ({"x": 1.0}, 3.0)


def test_a_comparison_against_false_becomes_its_negation_in_the_callers_tree():
    node = cons(cmp("<=", name("x"), num(3)), "==", literal(False))
    gen, rec = build(X + "minimize x;", extra=[node])
    assert node == cons(negation(cons(name("x"), "<=", num(3)), "boolean"), "==", literal(True))
    # not (x <= 3) over integers: x >= 4, a whole unit above.
    assert rows(gen, rec, "ub")[-1] == ({"x": -1.0}, -4.0)


def test_a_shared_forall_body_is_rewritten_once_and_every_instance_holds():
    text = "dvar int x[1..3] in 0..10;\nminimize sum(i in 1..3) x[i];\nsubject to { forall(i in 1..3) (x[i] <= 1) == false; }"
    ast, d = OPLCompiler().parse(text, None)
    body = ast["constraints"][-1]["constraint"]
    out = solve(text)
    gen = SciPyCSCCodeGenerator(ast, d)
    gen.build_problem()
    assert body["left"]["type"] == "not" and body["right"] == literal(True)
    assert out["objective_value"] == pytest.approx(6)


# ---- "!=" ------------------------------------------------------------------------------------------------

AB = "dvar boolean a; dvar boolean b; dvar int n in 3..5;\n"


@pytest.mark.parametrize("constraint, row, comment", [
    ("a != b;", ({"a": 1.0, "b": 1.0}, 1.0), "# encoded != (boolean xor)"),
    ("a != 1;", ({"a": 1.0}, 0.0), "# encoded != (boolean var vs literal)"),
    ("0 != a;", ({"a": 1.0}, 1.0), "# encoded != (boolean var vs literal)"),
    # One column against itself: 2a = 1 has no 0/1 solution.
    ("a != a;", ({"a": 2.0}, 1.0), "# encoded != (boolean xor)"),
])
def test_not_equal_on_boolean_variables(constraint, row, comment):
    gen, rec = build(AB + f"minimize n; subject to {{ {constraint} }}")
    assert rows(gen, rec, "eq")[-1] == row
    assert comment in gen.scipy_code_lines


@pytest.mark.parametrize("constraint, objective, best", [
    ("a != b; a == 1;", "maximize b;", 0),
    ("a != a;", "minimize n;", None),
    ("n != 3;", "minimize n;", 4),
    ("n != n;", "minimize n;", None),
    ("n != a + 4;", "maximize n - 10*a;", 5),
    ("a != (n >= 4);", "minimize n + 10*a;", 4),
    ("(n >= 4) != (n >= 5);", "maximize n;", 4),
    ("(n >= 4) != true;", "maximize n;", 3),
    ("(n >= 4) != false;", "minimize n;", 4),
])
def test_not_equal_solves(constraint, objective, best):
    out = solve(AB + f"{objective} subject to {{ {constraint} }}")
    if best is None:
        assert out["status"] == "INFEASIBLE"
    else:
        assert out["objective_value"] == pytest.approx(best)


def test_not_equal_on_integers_uses_a_truth_column_fixed_to_one():
    gen, rec = build(AB + "minimize n; subject to { n != 3; }")
    flag = [c for c in gen.var_names if c.startswith("cmp_flag_")][-1]
    assert rows(gen, rec, "eq")[-1] == ({flag: 1.0}, 1.0)
    assert "# encoded != via truth var fallback" in gen.scipy_code_lines


# ---- negations --------------------------------------------------------------------------------------------


@pytest.mark.parametrize("decl, constraint, best", [
    ("dvar int x in 0..10;", "!(x <= 3);", 4),
    ("dvar int x in 0..10;", "!(x >= 3);", 0),
    ("dvar int x in 0..10;", "!(x < 3);", 3),
    ("dvar int x in 0..10;", "!(x != 2);", 2),
    ("dvar int x in 0..10;", "!(x == 0);", 1),
    ("dvar float x in 0..10;", "!(x <= 3);", 3.00001),
])
def test_negated_comparisons_hold_as_their_complement(decl, constraint, best):
    out = solve(decl + f" minimize x; subject to {{ {constraint} }}")
    assert out["objective_value"] == pytest.approx(best, abs=1e-9)


def test_a_negated_equality_is_written_as_not_equal():
    gen, _ = build(X + "minimize x; subject to { (x == y) == false; }")
    assert "# encoded != (NOT of ==)" in gen.scipy_code_lines
    assert solve(X + "minimize x + y; subject to { (x == y) == false; }")["objective_value"] == pytest.approx(1)


# ---- sums of comparisons against a number -----------------------------------------------------------------

XS = "dvar int x[1..3] in 0..5;\n"


@pytest.mark.parametrize("constraint, objective, best", [
    # The terms follow their own operator: x[i] <= 1 holds at 0.
    ("sum(i in 1..3) (x[i] <= 1) >= 2;", "minimize sum(i in 1..3) x[i];", 0),
    ("sum(i in 1..3) (x[i] >= 2) >= 2;", "minimize sum(i in 1..3) x[i];", 4),
    ("sum(i in 1..3) (x[i] == 3) == 2;", "minimize sum(i in 1..3) x[i];", 6),
    ("sum(i in 1..3) (x[i] >= 2) > 1;", "minimize sum(i in 1..3) x[i];", 4),
    ("sum(i in 1..3) (x[i] >= 2) < 2;", "maximize sum(i in 1..3) x[i];", 7),
    ("sum(i in 1..3) (x[i] >= 2) <= 1;", "maximize sum(i in 1..3) x[i];", 7),
    ("sum(i in 1..3) (x[i] > 2) >= 3;", "minimize sum(i in 1..3) x[i];", 9),
    ("sum(i in 1..3) (x[i] < 4) == 1;", "maximize sum(i in 1..3) x[i];", 13),
    ("sum(i in 1..3) (x[i] != 0) <= 1;", "maximize sum(i in 1..3) x[i];", 5),
    ("sum(i in 1..3) (x[i] >= 2) >= 1.5;", "minimize sum(i in 1..3) x[i];", 4),
])
def test_counts_of_comparisons_solve(constraint, objective, best):
    out = solve(XS + f"{objective} subject to {{ {constraint} }}")
    assert out["objective_value"] == pytest.approx(best)


@pytest.mark.parametrize("head, objective, best", [
    ("i in 1..3: i != 2", "minimize sum(i in 1..3) x[i];", 4),
    ("i in 1..3: i != 2", "maximize x[2];", 5),
    ("i in 1..3: i >= 4", "minimize sum(i in 1..3) x[i];", None),
])
def test_a_count_counts_only_the_terms_its_filter_keeps(head, objective, best):
    out = solve(XS + f"{objective} subject to {{ sum({head}) (x[i] >= 2) >= 2; }}")
    if best is None:
        assert out["status"] == "INFEASIBLE"
    else:
        assert out["objective_value"] == pytest.approx(best)


def test_sum_of_comparisons_columns_and_rows():
    gen, rec = build(XS + "minimize x[1]; subject to { sum(i in 1..3) (x[i] >= 2) >= 2; }")
    assert [c for c in gen.var_names if c.startswith("cmp_sum")] == ["cmp_sum", "cmp_sum_1", "cmp_sum_2"]
    ub = rows(gen, rec, "ub")
    # At least 2 terms must hold: z = 1 must mean x[1] >= 2, relaxed by what
    # x[1] can fall below 2 (M = 2 over 0..5); z = 0 need mean nothing.
    assert ({"x_1": -1.0, "cmp_sum": pytest.approx(2.0)}, pytest.approx(0.0, abs=1e-6)) in ub
    assert not any(coefs.get("cmp_sum", 0) < 0 and "x_1" in coefs for coefs, _ in ub)
    # The count row keeps the number as written (an int).
    count = ({"cmp_sum": -1.0, "cmp_sum_1": -1.0, "cmp_sum_2": -1.0}, -2)
    assert count in ub
    assert type(ub[ub.index(count)][1]) is int


def test_filtered_sum_of_comparisons_makes_columns_for_kept_terms_only():
    gen, _ = build(XS + "minimize x[1]; subject to { sum(i in 1..3: i != 2) (x[i] >= 2) >= 2; }")
    assert [c for c in gen.var_names if c.startswith("cmp_sum")] == ["cmp_sum", "cmp_sum_1"]


def test_a_count_over_a_set_that_does_not_exist_is_refused():
    gen = generator_with_columns([dvar("x", "int")])
    ctx = _ConstraintBuildContext(state=_ConstraintBuildState(), comparison_truth_cache={}, subtree_var_cache={})
    body = cmp(">=", name("x"), num(1))
    count = loop("sum", [iterator("i", {"type": "named_set", "name": "Nope"})], body)
    with pytest.raises(SemanticError, match="Nope"):
        gen._handle_constraint(ctx, cons(count, ">", num(1)))


# ---- reified counts -------------------------------------------------------------------------------------------

XB = "dvar int x[1..3] in 0..5; dvar boolean b;\n"


@pytest.mark.parametrize("constraint, objective, best", [
    ("(sum(i in 1..3) (x[i] >= 1) >= 2) == b; b == 1;", "minimize sum(i in 1..3) x[i];", 2),
    ("(sum(i in 1..3) (x[i] >= 1) >= 2) == b; b == 0;", "maximize sum(i in 1..3) x[i];", 5),
    ("(sum(i in 1..3) (x[i] >= 1) > 1) == b; b == 0;", "maximize sum(i in 1..3) x[i];", 5),
    ("(sum(i in 1..3) (x[i] >= 1) >= 2) == b; x[1] == 3; x[2] == 3;", "minimize b;", 1),
    ("(sum(i in 1..3: i != 2) (x[i] >= 1) >= 2) == b; b == 1;", "minimize sum(i in 1..3) x[i];", 2),
    ("(sum(i in 1..3: i != 2) (x[i] >= 1) >= 2) == b; b == 0;", "maximize sum(i in 1..3) x[i];", 10),
])
def test_reified_counts_solve(constraint, objective, best):
    out = solve(XB + f"{objective} subject to {{ {constraint} }}")
    assert out["objective_value"] == pytest.approx(best)


def test_early_reified_count_rows():
    count = sum_over(paren(cmp(">=", ref("x", "i"), num(1))))
    node = cons(name("b"), "==", paren(cmp(">=", count, num(2))))
    gen, rec = build(XB + "minimize b;", extra=[node])
    ub = rows(gen, rec, "ub")
    zs = ["cmp_sum", "cmp_sum_1", "cmp_sum_2"]
    # b = 1: at least 2 terms hold; b = 0: at most 1.
    assert ({"b": 2.0, **{z: -1.0 for z in zs}}, 0.0) in ub
    assert ({**{z: 1.0 for z in zs}, "b": -2.0}, 1.0) in ub


def test_reified_count_with_the_variable_on_the_left_solves():
    # Bound tightening must not read the count as a constant bound on b.
    out = solve(XB + "minimize sum(i in 1..3) x[i]; subject to { b == (sum(i in 1..3) (x[i] >= 1) >= 2); b == 1; }")
    assert out["objective_value"] == pytest.approx(2)
