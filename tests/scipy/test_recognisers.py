"""Recognisers and encoders of the constraint forms: shape tests, the
sum-of-comparisons detector, implication normalisation (a conjunction in the
antecedent is reified, never imposed), collected bounds, implication shapes
and linear encoders, weighted boolean sums, boolean-variable tests, the
relation row, and the and/or helpers."""

import numpy as np
import pytest
from scipy.optimize import linprog

from support.nodes import (
    binop,
    boolean,
    cmp,
    cons,
    dvar,
    dvar_indexed,
    logic,
    name,
    negation,
    num,
    param,
    paren,
    ref,
    sum_over,
)
from support.scipy_models import generator_with_columns
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator, _ConstraintBuildContext, _ConstraintBuildState

TRUE = boolean(True)
FALSE = boolean(False)

DECLS = [dvar("x", "int"), dvar("y", "int"), dvar("b", "boolean"), dvar("c", "boolean"), dvar("n", "int+"),
         dvar("f", "float"), dvar_indexed("z", 1, 3, "boolean"), param("p")]


@pytest.fixture
def gen():
    return generator_with_columns(DECLS, data={"p": 4})


def context():
    state = _ConstraintBuildState()
    return state, _ConstraintBuildContext(state=state, comparison_truth_cache={}, subtree_var_cache={})


X1 = cons(name("x"), "==", num(1))
Y0 = cons(name("y"), "==", num(0))


# ---------------------------------------------------------------------------
# Shape predicates of the early forms


def test_unwrap_paren(gen):
    inner = cmp("<=", name("x"), num(1))
    assert gen._unwrap_paren(paren(paren(inner))) is inner
    assert gen._unwrap_paren({"type": "parenthesized_expression"}) is None
    assert gen._unwrap_paren(7) == 7
    assert gen._unwrap({"type": "parenthesized_expression"}) is None


@pytest.mark.parametrize("node, expected", [
    (paren(cmp(">=", name("x"), num(1))), True),
    (cmp("<", name("x"), num(1)), True),
    (cmp("!=", name("x"), num(1)), False),
    (binop("<=", name("x"), num(1)), False),  # no sem_type
    ("x <= 1", False),
])
def test_is_simple_comparison(gen, node, expected):
    assert gen._is_simple_comparison(node) is expected


@pytest.mark.parametrize("node, expected", [
    (X1, True),
    (cons(num(1), "==", name("x")), True),
    (negation(Y0), True),
    (logic("and", X1, Y0), True),
    (logic("or", X1, negation(cons(ref("z", 1), "==", num(1.0)))), True),
    (cons(name("x"), "==", num(2)), False),
    (cons(name("x"), "<=", num(1)), False),
    (cons(num(1), "==", num(0)), False),
    (logic("or", X1, cmp("==", name("y"), num(1))), False),  # a binop leaf is no atom
    (logic("and", None, X1), False),
    (paren(X1), False),
])
def test_is_bool_tree(gen, node, expected):
    assert gen._is_bool_tree(node) is expected


@pytest.mark.parametrize("op, right, expected", [
    (">=", num(0), True),
    ("<=", num(1), True),
    ("<=", num(True), True),
    # a tree compared with true or 1 must hold: that fixes its column, it is no tautology
    ("==", TRUE, False),
    ("==", num(1), False),
    (">=", num(1), False),
    ("!=", num(0), False),
])
def test_is_tautology_bool_aux(gen, op, right, expected):
    assert gen._is_tautology_bool_aux(op, right) is expected


@pytest.mark.parametrize("node, expected", [
    (TRUE, True),
    (cmp(">=", name("x"), num(1)), True),
    (binop("+", name("x"), num(1)), False),
    (cons(num(3), "==", name("x")), True),
    (cons(name("x"), "<=", num(3)), False),
    (negation(name("b")), True),
    (name("b"), False),
])
def test_is_bool_expr(gen, node, expected):
    assert gen._is_bool_expr(node) is expected


@pytest.mark.parametrize("node, is_var, is_num", [
    (name("x"), True, False), (ref("z", 1), True, False), ({"type": "number"}, False, True), ("x", False, False),
])
def test_is_var_and_is_num(gen, node, is_var, is_num):
    assert gen._is_var(node) is is_var and gen._is_num(node) is is_num


# ---------------------------------------------------------------------------
# Sums of comparisons against a number


def test_detects_a_sum_of_comparisons():
    g = SciPyCSCCodeGenerator({"declarations": [], "constraints": [],
                               "objective": {"type": "minimize", "expression": num(0)}})
    body = cmp(">=", ref("x", "i"), num(1))
    assert g._detect_sum_of_comparisons(sum_over(body), num(2), ">=") == (True, body, 2, ["i"], [[1, 2, 3]])
    assert g._detect_sum_of_comparisons(paren(sum_over(paren(body))), paren(num(2.5)), "==")[:3] == (True, body, 2.5)


@pytest.mark.parametrize("left, right, op", [
    (sum_over(cmp(">=", name("x"), num(1))), num(2), "<="),
    (sum_over(cmp(">=", name("x"), num(1))), num(2), ">"),
    (sum_over(cmp("!=", name("x"), num(1))), num(2), ">="),
    (num(2), sum_over(cmp(">=", name("x"), num(1))), ">="),
    (sum_over(binop("+", name("x"), num(1))), num(2), ">="),
])
def test_other_shapes_are_no_sum_of_comparisons(gen, left, right, op):
    assert gen._detect_sum_of_comparisons(left, right, op) == (False, None, None, None, None)


# ---------------------------------------------------------------------------
# Implication normalisation


LE3 = cmp("<=", name("x"), num(3))


@pytest.mark.parametrize("node, expected", [
    (cons(paren(LE3), "==", TRUE), cons(name("x"), "<=", num(3))),
    (cons(TRUE, "==", paren(LE3)), cons(name("x"), "<=", num(3))),
    (cons(binop("+", name("x"), name("y")), "==", TRUE), cons(name("x"), "+", name("y"))),
    (cons(name("x"), "==", TRUE), None),
    (cons(paren(paren(LE3)), "==", TRUE), None),
    (cons(paren(LE3), "==", FALSE), None),
    (cons(paren(LE3), "==", {"type": "boolean_literal", "value": 1}), None),
])
def test_unwrap_bool_eq_true(gen, node, expected):
    assert gen._unwrap_bool_eq_true(node) == (node if expected is None else expected)


def test_an_antecedent_conjunction_is_reified_not_imposed(gen):
    state, ctx = context()
    conj = paren(logic("and", paren(LE3), cmp(">=", name("y"), num(1))))
    consequent = cons(paren(cmp("<=", name("f"), num(2))), "==", TRUE)
    ant, cons_out = gen._normalize_implication_nodes(ctx, cons(conj, "==", TRUE), consequent)
    assert cons_out == cons(name("f"), "<=", num(2))
    assert ant["type"] == "constraint" and ant["op"] == "==" and ant["right"] == num(1)
    t = ant["left"]["value"]
    assert t in gen.var_names and ant["left"] == name(t)
    # The rows tie t to x <= 3 and y >= 1 and force neither: solve them with
    # x, y fixed and read t (within bounds that give the big-M rows their M).
    for v in ("x", "y"):
        gen._handle_constraint(ctx, cons(name(v), "<=", num(50)))
        gen._handle_constraint(ctx, cons(name(v), ">=", num(-50)))
    gen._finalize_constraint_state(state)
    col = {n: i for i, n in enumerate(gen.var_names)}

    def t_value(x, y, sense):
        bounds = [tuple(b) for b in gen.bounds]
        bounds[col["x"]] = (x, x)
        bounds[col["y"]] = (y, y)
        c = np.zeros(len(gen.var_names))
        c[col[t]] = sense
        res = linprog(c, A_ub=np.array(list(gen.A_ub)) if gen.b_ub else None, b_ub=gen.b_ub or None,
                      A_eq=np.array(list(gen.A_eq)) if gen.b_eq else None, b_eq=gen.b_eq or None,
                      bounds=[(lo if lo is not None else -50, hi if hi is not None else 50) for lo, hi in bounds],
                      integrality=gen.integrality, method="highs")
        assert res.status == 0  # the antecedent failing is no infeasibility
        return round(res.x[col[t]])

    assert t_value(2, 1, -1) == t_value(2, 1, 1) == 1
    assert t_value(5, 1, -1) == t_value(5, 1, 1) == 0
    assert t_value(2, 0, -1) == t_value(2, 0, 1) == 0


def test_a_conjunction_with_a_non_comparison_stays_as_written(gen):
    state, ctx = context()
    ant = cons(logic("and", paren(LE3), name("b")), "==", TRUE)
    out, _ = gen._normalize_implication_nodes(ctx, ant, X1)
    assert out == ant
    assert state.b_ub == [] and state.b_eq == []


def test_a_consequent_conjunction_is_left_alone(gen):
    _, ctx = context()
    cons_node = cons(paren(logic("and", LE3, LE3)), "==", TRUE)
    assert gen._normalize_implication_nodes(ctx, X1, cons_node) == (X1, cons_node)


# ---------------------------------------------------------------------------
# Collected bounds


def test_tightening_keeps_the_tightest_bound(gen):
    gen._collected_lbs, gen._collected_ubs = {}, {"w": 2.0}
    for val in (3.0, 5.0, 4.0):
        gen._tighten_lower_bound("x", val)
    for val in (7.0, 10.0):
        gen._tighten_upper_bound("x", val)
    gen._tighten_bounds("v", 4.0)
    gen._tighten_bounds("w", 4.0)
    assert gen._collected_lbs == {"x": 5.0, "v": 4.0, "w": 4.0}
    assert gen._collected_ubs == {"w": 2.0, "x": 7.0, "v": 4.0}


# ---------------------------------------------------------------------------
# Implication shape predicates


@pytest.mark.parametrize("node, val, expected", [
    (cons(name("y"), "==", num(1)), 1, name("y")),
    (cons(num(1), "==", name("y")), 1, name("y")),
    (cons(name("y"), "==", num(1.0)), 1, name("y")),
    (cons(num(0), "==", ref("z", 2)), 0, ref("z", 2)),
    (cons(name("b"), "==", num(1e-13)), 0, None),
    (cons(name("y"), "==", num(2)), 1, None),
    (cons(name("y"), ">=", num(1)), 1, None),
    (cons(name("y"), "==", TRUE), 1, None),
    (cons(binop("+", name("x"), name("y")), "==", num(1)), 1, None),
    (paren(cons(name("y"), "==", num(1))), 1, None),
])
def test_extract_var_eq_val(gen, node, val, expected):
    assert gen._extract_var_eq_val(node, val) == expected


def test_extract_var_eq_val_needs_both_sides(gen):
    with pytest.raises(KeyError):
        gen._extract_var_eq_val({"type": "constraint", "op": "==", "left": name("y")}, 1)


@pytest.mark.parametrize("value, expected", [(0, True), (0.0, True), (-0.0, True), (1e-13, True), (2e-12, False)])
def test_is_zero_number(gen, value, expected):
    assert gen._is_zero_number(num(value)) is expected


def test_is_zero_number_needs_a_value(gen):
    with pytest.raises(TypeError):
        gen._is_zero_number({"type": "number"})


@pytest.mark.parametrize("node, expected", [
    (cons(name("x"), ">", num(0)), name("x")),
    (cons(name("x"), ">=", num(0)), name("x")),
    (cons(name("x"), ">", num(0.0)), name("x")),
    # the mirrored forms mean the same
    (cons(num(0), "<", name("x")), name("x")),
    (cons(num(0), "<=", name("x")), name("x")),
    # and these do not: 0 > x says x < 0
    (cons(num(0), ">", name("x")), None),
    (cons(name("x"), ">", num(1)), None),
    (cons(binop("+", name("x"), name("y")), ">", num(0)), None),
    (cons(name("x"), ">", name("y")), None),
])
def test_is_single_var_gt_zero(gen, node, expected):
    assert gen._is_single_var_gt_zero(node) == expected


@pytest.mark.parametrize("node, expected", [
    (cons(name("y"), "==", num(1)), name("y")), (cons(num(1), "==", name("y")), name("y")),
    (cons(name("y"), "==", num(0)), None),
])
def test_is_var_eq_one(gen, node, expected):
    assert gen._is_var_eq_one(node) == expected


def test_var_name(gen):
    assert gen._var_name(name("x")) == "x"
    assert gen._var_name(ref("z", "i"), {"i": 3}) == "z_3"
    with pytest.raises(KeyError):
        gen._var_name({"type": "name"})


# ---------------------------------------------------------------------------
# Implication linear encoders


def test_linear_forms_of_implication_sides(gen):
    assert gen._lin_eq(num(3)) == ({}, 3.0)
    assert gen._diff_eq(name("x"), name("x")) == ({"x": 0.0}, 0.0)
    two_x_plus_1 = binop("+", binop("*", num(2), name("x")), num(1))
    assert gen._diff_eq(two_x_plus_1, binop("-", name("y"), num(4))) == ({"x": 2.0, "y": -1.0}, 5.0)
    assert gen._diff_eq(ref("z", "i"), name("p"), {"i": 2}) == ({"z_2": 1.0}, -4.0)


def test_implication_side_errors(gen):
    with pytest.raises(SemanticError, match="^Unsupported expression in implication linearization$"):
        gen._lin_eq(None)
    with pytest.raises(SemanticError, match="^Unsupported linear expression form in implication$") as info:
        gen._lin_eq(binop("/", name("x"), num(0)))
    assert isinstance(info.value.__cause__, Exception)
    # a comparison over columns has no numeric value
    with pytest.raises(SemanticError, match="^Unsupported linear expression form in implication$") as info:
        gen._lin_eq(cmp(">=", name("x"), num(1)))
    assert info.value.__cause__ is None


@pytest.mark.parametrize("node, op, shift, expected", [
    (cons(name("y"), "<", num(5)), "<", False, ({"y": 1.0}, -5.0)),
    (cons(name("y"), "<", num(5)), "<", True, ({"y": 1.0}, -5.0 + 1e-05)),
    (cons(name("y"), ">=", num(5)), ">=", True, ({"y": -1.0}, 5.0)),
    (cons(name("y"), ">", num(5)), ">", True, ({"y": -1.0}, 5.0 + 1e-05)),
])
def test_emit_consequent(gen, node, op, shift, expected):
    assert gen._emit_consequent(node, op, shift_strict=shift) == expected


def test_equality_consequent_is_refused(gen):
    with pytest.raises(SemanticError, match="^Equality consequent not yet supported$"):
        gen._emit_consequent(cons(name("y"), "==", num(5)), "==")


def test_add_row_writes_one_ub_row_with_the_flag(gen):
    state = _ConstraintBuildState()
    gen._add_row(state, {}, 7.0, 3.0, "b")
    gen._add_row(state, {"x": 2.0, "y": 0.0, "b": 1.0}, -3.0, 0, "b")
    col = gen.var_names.index
    assert state.A_ub_rows == [0, 1, 1] and state.b_ub == [3.0, 0.0]
    assert state.A_ub_cols == [col("b"), col("x"), col("b")] and state.A_ub_data == [7.0, 2.0, -2.0]
    with pytest.raises(SemanticError, match="^Variable 'nope' not indexed$"):
        gen._add_row(state, {"x": 1.0, "nope": 1.0}, 1.0, 0.0, "b")
    assert len(state.b_ub) == 2


def test_bounds_expr(gen):
    gen._collected_lbs, gen._collected_ubs = {"x": 1.0}, {"x": 4.0}
    assert gen._bounds_expr(binop("+", name("x"), num(2))) == (3.0, 6.0)
    assert gen._bounds_expr(binop("+", name("x"), num("two"))) == (None, None)


# ---------------------------------------------------------------------------
# Weighted boolean sums


W = ref("w", "i")
GE = cmp(">=", ref("x", "i"), num(1))


@pytest.mark.parametrize("node, early, late", [
    (sum_over(binop("*", W, GE)), (W, GE), (W, GE)),
    (sum_over(binop("*", GE, W)), (W, GE), (W, GE)),
    (sum_over(binop("*", GE, LE3)), (GE, LE3), (GE, LE3)),
    (sum_over(binop("*", paren(W), paren(paren(GE)))), (paren(W), GE), (paren(W), GE)),
    (sum_over(binop("*", W, dict(ref("b", "i"), sem_type="boolean"))), None, None),
    (sum_over(binop("*", W, binop("+", name("x"), num(1)))), None, None),
    (sum_over(binop("+", W, GE)), None, None),
    ({"type": "sum", "iterators": []}, None, None),
])
def test_weighted_bool_sums(gen, node, early, late):
    assert gen._weighted_bool_sum_early(node) == (None if early is None else (node, *early))
    assert gen._weighted_bool_sum(node) == (None if late is None else (node, *late))


def test_a_parenthesised_sum_is_seen_only_by_the_early_recogniser(gen):
    node = sum_over(binop("*", W, GE))
    assert gen._weighted_bool_sum_early(paren(node)) == (node, W, GE)
    assert gen._weighted_bool_sum(paren(node)) is None


@pytest.mark.parametrize("node, expected", [
    (sum_over(GE), True), (sum_over(paren(paren(cmp(">", name("x"), num(0))))), True),
    (sum_over(cmp("!=", name("x"), num(0))), False), (paren(sum_over(GE)), False),
])
def test_sum_of_comparisons(gen, node, expected):
    assert gen._sum_of_comparisons(node) is expected


def test_small_node_tests(gen):
    assert gen._is_composite_boolean({}) and not gen._is_composite_boolean(name("b"))
    assert gen._is_comparison(binop("<", name("x"), num(1))) and not gen._is_comparison(cmp("!=", name("x"), num(1)))
    assert gen._is_bool_lit(FALSE) and not gen._is_bool_lit(num(1))
    assert gen._is_and_or(logic("or", X1, Y0)) and not gen._is_and_or(negation(X1))


# ---------------------------------------------------------------------------
# Boolean variable predicates


@pytest.mark.parametrize("node, declared_boolean, zero_one_column", [
    (name("b"), True, True),
    (ref("z", 7), True, False),  # any element of a boolean array; no such column
    (ref("z", 2), True, True),
    (name("x"), False, False),
    (name("n"), False, True),  # an int+ column is 0 .. unbounded and integral
    (name("p"), False, False),
    (num(1), False, False),
])
def test_boolean_variable_tests(gen, node, declared_boolean, zero_one_column):
    assert gen._is_boolean_var_node(node) is declared_boolean
    assert gen._is_decl_bool_var(node) is zero_one_column


@pytest.mark.parametrize("value, expected", [(True, True), (1.0, True), (0, True), (2, False), ("1", False)])
def test_is_number_01(gen, value, expected):
    assert gen._is_number_01(num(value)) is expected
    assert gen._is_number_literal(num(value), [0, 1]) is expected


@pytest.mark.parametrize("node, expected", [
    (X1, True), (cons(num(1), "==", name("x")), True), (cons(name("x"), "==", num(2)), False),
    (cmp("==", name("x"), num(1)), False),
])
def test_is_atomic_bool(gen, node, expected):
    assert gen._is_atomic_bool(node) is expected


@pytest.mark.parametrize("node, expected", [
    (binop("+", binop("+", name("b"), name("c")), num(2)), ({"b", "c"}, 2)),
    (binop("+", name("b"), name("b")), ({"b"}, 0)),
    (binop("+", name("b"), num(2.5)), ({"b"}, 2.5)),
    (num(3), (set(), 3)),
    (binop("+", name("b"), name("x")), None),
    (binop("-", name("b"), name("c")), None),
    (binop("+", name("b"), ref("z", 1)), None),
])
def test_collect_sum(gen, node, expected):
    assert gen._collect_sum(node) == expected


def test_try_expr(gen):
    state, ctx = context()
    assert gen._try_expr(ctx, num(1)) is None
    assert gen._try_expr(ctx, name("b")) is None
    column = gen._try_expr(ctx, cmp(">=", name("x"), num(2)))
    assert column in gen.var_names and len(state.b_ub) > 0


# ---------------------------------------------------------------------------
# The relation row between two columns


@pytest.mark.parametrize("op, block, coefs", [
    ("==", "eq", {"b": 1.0, "c": -1.0}),
    ("<=", "ub", {"b": 1.0, "c": -1.0}),
    (">=", "ub", {"b": -1.0, "c": 1.0}),
])
def test_emit_bool_relation(gen, op, block, coefs):
    state = _ConstraintBuildState()
    assert gen._emit_bool_relation(state, "b", "c", op) == block
    assert gen._emit_bool_relation(state, "b", "b", op) == block
    rows = getattr(state, f"A_{block}_rows")
    cols = getattr(state, f"A_{block}_cols")
    data = getattr(state, f"A_{block}_data")
    assert rows == [0, 0]  # the second row has no entries, but counts
    assert dict(zip((gen.var_names[c] for c in cols), data)) == coefs
    assert getattr(state, f"b_{block}") == [0.0, 0.0] and getattr(state, f"{block}_row_idx") == 2
    with pytest.raises(SemanticError, match="^No decision variable column is named 'nope'$"):
        gen._emit_bool_relation(state, "b", "nope", op)
    assert len(getattr(state, f"b_{block}")) == 2


# ---------------------------------------------------------------------------
# And/or helpers


def test_flatten(gen):
    a, b, c, d = (cons(name(v), "==", num(1)) for v in "bcxy")
    tree = logic("and", logic("and", a, b), logic("or", c, d))
    assert gen._flatten(tree, "and") == [a, b, logic("or", c, d)]
    assert gen._flatten(tree, "or") == [tree]
    with pytest.raises(KeyError):
        gen._flatten({"type": "and", "left": a}, "and")


def test_resolve_var_and_polarity(gen):
    assert gen._resolve_var_and_polarity(cons(num(1), "==", ref("z", "i")), {"i": 2}) == ("z_2", 1)
    assert gen._resolve_var_and_polarity(cons(name("x"), "==", num(0.0))) == ("x", -1)


@pytest.mark.parametrize("atom, message", [
    (cmp("==", name("x"), num(1)), "Unsupported atomic boolean term for SciPy AND/OR linearization"),
    (cons(name("x"), "==", num(2)), "Unsupported comparison in boolean linearization (expected v == 0/1)"),
    (cons(name("q"), "==", num(1)), "Variable 'q' not found for boolean linearization"),
])
def test_resolve_var_and_polarity_refusals(gen, atom, message):
    with pytest.raises(SemanticError) as info:
        gen._resolve_var_and_polarity(atom)
    assert str(info.value) == message


def test_emit_conj_dispatches_each_conjunct_in_order(gen):
    state, ctx = context()
    gen._emit_conj(ctx, paren(logic("and", cmp("<=", name("x"), num(3)), paren(cmp(">=", name("y"), num(1))))))
    col = gen.var_names.index
    assert state.A_ub_rows == [0, 1] and state.A_ub_cols == [col("x"), col("y")]
    assert state.A_ub_data == [1.0, -1.0] and state.b_ub == [3.0, -1.0]
    leaf = binop("+", name("x"), num(1))
    with pytest.raises(SemanticError) as info:
        gen._emit_conj(ctx, logic("and", LE3, leaf))
    assert str(info.value) == "Semantic Error: Unsupported boolean leaf type: " + str(leaf)


def test_disjuncts(gen):
    a, b, c = (cmp("<=", name(v), num(1)) for v in "xyf")
    assert gen._disjuncts(paren(logic("or", logic("and", a, b), c))) == [[b, a], [c]]
    assert gen._disjuncts(a) == [[a]]
    assert gen._disjuncts("a") == []
    with pytest.raises(SemanticError, match="Unsupported boolean leaf type"):
        gen._disjuncts(logic("or", a, logic("and", b, logic("or", c, a))))


# ---------------------------------------------------------------------------
# Trees that contain themselves end as RecursionError


def _cyclic(kind, *keys, **fields):
    node = dict({"type": kind}, **fields)
    for key in keys:
        node[key] = node
    return node


@pytest.mark.parametrize("call", [
    lambda g, ctx: g._is_bool_tree(_cyclic("not", "value")),
    lambda g, ctx: g._unwrap_paren(_cyclic("parenthesized_expression", "expression")),
    lambda g, ctx: g._flatten(_cyclic("and", "left", "right"), "and"),
    lambda g, ctx: g._disjuncts(_cyclic("and", "left", "right")),
    lambda g, ctx: g._emit_conj(ctx, _cyclic("and", "left", "right")),
    lambda g, ctx: g._collect_sum(_cyclic("binop", "left", "right", op="+")),
])
def test_self_containing_trees(gen, call):
    _, ctx = context()
    with pytest.raises(RecursionError):
        call(gen, ctx)
