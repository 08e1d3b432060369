"""Boolean expression columns: atoms, negation, and, or, implication,
exclusive or, comparisons and equality links as 0/1 columns tied to their
parts by rows, checked by solving with HiGHS for every assignment."""

import itertools

import pytest

from support import nodes
from support.nodes import binop, cmp, cons, dvar, dvar_indexed, name, num, ref
from support.scipy_models import Problem, context, generator_with_columns
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import _ConstraintBuildContext, _ConstraintBuildState


def atom(v, value=1):
    return cons(name(v) if isinstance(v, str) else v, "==", num(value))


def logic(kind, left, right):
    return nodes.logic(kind, left, right, "boolean")


def neg(value):
    return nodes.negation(value, "boolean")


def paren(e):
    return nodes.paren(e, "boolean")


DECLS = [dvar("b", "boolean"), dvar("c", "boolean"), dvar("d", "boolean"), dvar("x", "int"),
         dvar_indexed("y", 1, 3, "boolean")]


@pytest.fixture
def gen():
    g = generator_with_columns(DECLS, [cons(name("x"), ">=", num(0)), cons(name("x"), "<=", num(10))])
    g.aux_created = []
    assert g.var_names == ["b", "c", "d", "x", "y_1", "y_2", "y_3"]
    return g


@pytest.fixture
def ctx(gen):
    return context(gen)


def rows(state, eq=False):
    """The rows of a build state as ({column: coefficient}, rhs) pairs."""
    r, c, v, b = ((state.A_eq_rows, state.A_eq_cols, state.A_eq_data, state.b_eq) if eq else
                  (state.A_ub_rows, state.A_ub_cols, state.A_ub_data, state.b_ub))
    out = [({}, rhs) for rhs in b]
    for row, col, val in zip(r, c, v):
        out[row][0][col] = val
    return out


# ---------------------------------------------------------------------------
# Truth tables


OPERATORS = {
    "and": (lambda l, r: logic("and", l, r), lambda p, q: p and q),
    "or": (lambda l, r: logic("or", l, r), lambda p, q: p or q),
    "implies": (lambda l, r: logic("implies", l, r), lambda p, q: (not p) or q),
    "xor": (lambda l, r: cmp("!=", l, r), lambda p, q: p != q),
    "xor constraint": (lambda l, r: cons(l, "!=", r), lambda p, q: p != q),
    "nand": (lambda l, r: neg(logic("and", l, r)), lambda p, q: not (p and q)),
    "and of negations": (lambda l, r: logic("and", neg(l), atom(r["left"], 0)), lambda p, q: not p and not q),
}


@pytest.mark.parametrize("kind", list(OPERATORS))
def test_boolean_operators_are_exact_for_every_assignment(gen, ctx, kind):
    build, meaning = OPERATORS[kind]
    z = gen._bool_expr_var(build(atom("b"), atom("c")), {}, ctx)
    p = Problem(gen, ctx.state)
    for bv, cv in itertools.product((0, 1), repeat=2):
        assert p.truth(z, b=bv, c=cv) == {int(meaning(bv, cv))}, (kind, bv, cv)


def test_comparisons_inside_boolean_expressions_are_exact(gen, ctx):
    outside = gen._bool_expr_var(logic("or", cmp("<=", name("x"), num(3)), cmp(">=", name("x"), num(8))), {}, ctx)
    # the negation of an equality must not hold where the sides are equal
    differs = gen._bool_expr_var(neg(cmp("==", name("x"), num(5))), {}, ctx)
    p = Problem(gen, ctx.state)
    for x in range(11):
        assert p.truth(outside, x=x) == {int(x <= 3 or x >= 8)}, x
        assert p.truth(differs, x=x) == {int(x != 5)}, x


def test_exclusive_or_of_a_column_with_itself_is_false(gen, ctx):
    z = gen._bool_expr_var(cmp("!=", atom("b"), atom("b")), {}, ctx)
    b, zc = gen.var_indices["b"], gen.var_indices[z]
    assert rows(ctx.state) == [({zc: -1.0}, 0.0), ({zc: -1.0}, 0.0), ({b: -2.0, zc: 1.0}, 0.0),
                               ({b: 2.0, zc: 1.0}, 2.0)]
    p = Problem(gen, ctx.state)
    assert p.truth(z, b=0) == {0} and p.truth(z, b=1) == {0}


# ---------------------------------------------------------------------------
# Columns and rows of each case


def test_atoms_and_their_negations(gen, ctx):
    assert gen._bool_expr_var(atom("b"), {}, ctx) == "b"
    assert ctx.state.eq_row_idx == 0 and ctx.state.ub_row_idx == 0
    z = gen._bool_expr_var(atom("b", 0), {}, ctx)
    assert z == "_baux0"
    # z = 1 - b, as two rows (one for each value of z)
    assert rows(ctx.state) == [({0: 1.0, 7: 1.0}, 1.0), ({0: -1.0, 7: -1.0}, -1.0)]
    # another object of the same atom, and its explicit negation, find the same column
    assert gen._bool_expr_var(cons(num(0), "==", name("b")), {}, ctx) == z
    assert gen._bool_expr_var(neg(atom("b")), {}, ctx) == z
    assert ctx.state.ub_row_idx == 2
    assert ctx.neg_cache == {"b": "_baux0"}
    # a double negation is not folded back
    w = gen._bool_expr_var(neg(atom("b", 0)), {}, ctx)
    assert w == "_baux1" and rows(ctx.state)[2] == ({7: 1.0, 8: 1.0}, 1.0)
    assert gen.aux_created == ["_baux0", "_baux1"]
    assert gen.bounds[7:] == [[0, 1], [0, 1]] and gen.integrality[7:] == [1, 1]


def test_conjunction_rows_and_repeated_operands(gen, ctx):
    z = gen._bool_expr_var(logic("and", atom("b"), atom("c")), {}, ctx)
    zc = gen.var_indices[z]
    assert rows(ctx.state) == [({zc: 1.0, 0: -1.0}, 0.0), ({zc: 1.0, 1: -1.0}, 0.0),
                               ({zc: -1.0, 0: 1.0, 1: 1.0}, 1.0)]
    assert gen._bool_expr_var(logic("or", atom("b"), atom("b")), {}, ctx) == "b"
    assert ctx.state.ub_row_idx == 3


def test_implication_is_the_disjunction_of_the_negated_antecedent(gen, ctx):
    node = logic("implies", atom("b"), atom("c"))
    d = gen._bool_expr_var(node, {}, ctx)
    n = gen.var_indices["_baux0"]
    dc = gen.var_indices[d]
    assert d == "_baux1"
    assert rows(ctx.state) == [({0: 1.0, n: 1.0}, 1.0), ({0: -1.0, n: -1.0}, -1.0), ({dc: -1.0, n: 1.0}, 0.0),
                               ({dc: -1.0, 1: 1.0}, 0.0), ({dc: 1.0, n: -1.0, 1: -1.0}, 0.0)]
    # met again, it gets the same column and nothing more
    assert gen._bool_expr_var(node, {}, ctx) == d
    assert ctx.state.ub_row_idx == 5 and len(gen.var_names) == 9


def test_equality_link_names_a_boolean_expression(gen, ctx):
    conj = logic("and", atom("b"), atom("c"))
    assert gen._bool_expr_var(cmp("==", name("d", "boolean"), conj), {}, ctx) == "d"
    z = gen.var_indices["_baux0"]
    assert rows(ctx.state, eq=True) == [({2: 1.0, z: -1.0}, 0.0)]
    p = Problem(gen, ctx.state)
    for bv, cv in itertools.product((0, 1), repeat=2):
        assert p.truth("d", b=bv, c=cv) == {bv & cv}


def test_equality_link_with_the_variable_on_the_right(gen, ctx):
    conj = logic("and", atom("b"), atom("c"))
    assert gen._bool_expr_var(cmp("==", conj, name("d", "boolean")), {}, ctx) == "d"
    assert rows(ctx.state, eq=True) == [({2: 1.0, gen.var_indices["_baux0"]: -1.0}, 0.0)]


def test_link_inside_a_conjunction_ties_its_variable_to_the_whole(gen, ctx):
    node = logic("and", cmp("==", name("d", "boolean"), logic("or", atom("b"), atom("c"))), atom("y_1"))
    z = gen._bool_expr_var(node, {}, ctx)
    assert (z, gen.aux_created) == ("_baux1", ["_baux0", "_baux1"])
    assert rows(ctx.state, eq=True) == [({2: 1.0, gen.var_indices[z]: -1.0}, 0.0)]
    # another object of the same shape ties its own link variable to the shared column too
    again = logic("and", cmp("==", name("c", "boolean"), logic("or", atom("b"), atom("c"))), atom("y_1"))
    assert gen._bool_expr_var(again, {}, ctx) == z
    assert rows(ctx.state, eq=True)[1] == ({1: 1.0, gen.var_indices[z]: -1.0}, 0.0)


def test_subtrees_are_shared_by_structure_and_by_node(gen, ctx):
    node = logic("or", atom("b"), atom("c", 0))
    first = gen._bool_expr_var(node, {"k": 1}, ctx)
    assert ctx.expr_memo[(id(node), (("k", "1"),))] == first
    made = (len(gen.var_names), ctx.state.ub_row_idx, ctx.state.eq_row_idx)
    assert gen._bool_expr_var(logic("or", atom("c", 0), paren(atom("b"))), {"k": 1}, ctx) == first
    assert (len(gen.var_names), ctx.state.ub_row_idx, ctx.state.eq_row_idx) == made
    assert gen._bool_subtree_cache == ctx.subtree_var_cache and first in gen._bool_subtree_cache.values()
    # the parenthesised atom gets the atom's column
    assert gen._bool_expr_var(paren(atom("c", 0)), {}, ctx) == gen._bool_expr_var(atom("c", 0), {}, ctx)


def test_indexed_atoms_follow_the_environment(gen, ctx):
    node = logic("or", cons(ref("y", "i"), "==", num(1)), atom("b"))
    cols = [gen._bool_expr_var(node, {"i": i}, ctx) for i in (1, 2, 1)]
    assert cols[0] != cols[1] and cols[0] == cols[2]
    p = Problem(gen, ctx.state)
    assert p.truth(cols[1], y_2=1, b=0) == {1} and p.truth(cols[1], y_1=1, y_2=0, b=0) == {0}


def test_a_node_keyed_by_identity_is_reified_per_environment(gen, ctx):
    # a constraint-node exclusive or has no structure key of its own
    node = cons(cons(ref("y", "i"), "==", num(1)), "!=", atom("b"))
    z1 = gen._bool_expr_var(node, {"i": 1}, ctx)
    z2 = gen._bool_expr_var(node, {"i": 2}, ctx)
    assert z1 != z2
    p = Problem(gen, ctx.state)
    assert p.truth(z2, y_1=1, y_2=0, b=0) == {0} and p.truth(z2, y_1=0, y_2=1, b=0) == {1}


def test_aux_var_nodes(gen, ctx):
    existing = gen._ensure_aux_binary("xor_flag")
    node = {"type": "aux_var", "name": existing, "sem_type": "boolean"}
    assert gen._bool_expr_var(node, {}, ctx) == existing
    fresh = gen._bool_expr_var({"type": "aux_var", "name": "flag_q", "sem_type": "boolean"}, {}, ctx)
    assert fresh == "flag_q" and gen.var_names[-1] == "flag_q" and gen.bounds[-1] == [0, 1]
    assert gen.aux_created == ["xor_flag"]
    assert ctx.state.ub_row_idx == 0 and ctx.state.eq_row_idx == 0


def test_auxiliary_names_skip_taken_ones():
    g = generator_with_columns([dvar("b", "boolean"), dvar("_baux0", "boolean")])
    g.aux_created = []
    c = _ConstraintBuildContext(state=_ConstraintBuildState(), comparison_truth_cache={}, subtree_var_cache={})
    assert g._bool_expr_var(atom("b", 0), {}, c) == "_baux0_1"
    assert g.var_names == ["b", "_baux0", "_baux0_1"]


# ---------------------------------------------------------------------------
# Refusals


@pytest.mark.parametrize("node, message", [
    (None, "Invalid boolean expr node (not a dict): None"),
    ([1], "Invalid boolean expr node (not a dict): [1]"),
    (name("b", "boolean"), "Unsupported or non-resolvable boolean expression node type: name "
                           "({'type': 'name', 'value': 'b', 'sem_type': 'boolean'})"),
    (cmp("<", name("x"), num(3)), "Unsupported or non-resolvable boolean expression node type: binop"),
    (binop("<=", name("x"), num(3)),
     "Unsupported or non-resolvable boolean expression node type: binop"),
    (cons(name("x"), "!=", num(3)), "Unsupported or non-resolvable boolean expression node type: constraint"),
    ({"left": atom("b")}, "Unsupported or non-resolvable boolean expression node type: None"),
    (atom("b", 2), "Unsupported atomic boolean literal"),
])
def test_unsupported_nodes(gen, ctx, node, message):
    with pytest.raises(SemanticError) as err:
        gen._bool_expr_var(node, {}, ctx)
    assert str(err.value).startswith(message)


def test_missing_fields_are_key_errors_and_unknown_columns_semantic_errors(gen, ctx):
    with pytest.raises(KeyError):
        gen._bool_expr_var({"type": "not"}, {}, ctx)
    with pytest.raises(SemanticError, match="column is named 'nope"):
        gen._bool_expr_var(atom("nope", 0), {}, ctx)
