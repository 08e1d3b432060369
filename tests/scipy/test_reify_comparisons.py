"""Truth columns of comparisons: one 0/1 column per comparison, tied to it by
rows under which the column is 1 exactly when the comparison holds. Each
operator is checked in both directions by solving with HiGHS."""

import operator

import pytest

from support.nodes import binop, cmp, cons, dvar, dvar_indexed, name, num, param, ref, sum_over
from support.scipy_models import Problem, context, generator_with_columns
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import _ConstraintBuildContext, _ConstraintBuildState


def generator(declarations, bounds=None, data=None):
    """A generator with its columns built; `bounds` maps a variable to (lo, hi)
    set by simple constraints of the model."""
    constraints = []
    for n, (lo, hi) in (bounds or {}).items():
        constraints += [cons(name(n), ">=", num(lo)), cons(name(n), "<=", num(hi))]
    return generator_with_columns(declarations, constraints, data)


OPS = {"<=": operator.le, ">=": operator.ge, "==": operator.eq, "!=": operator.ne}


# ---------------------------------------------------------------------------
# Rows of each operator, both directions


@pytest.mark.parametrize("op", list(OPS))
def test_truth_column_of_an_integer_comparison_is_exact(op):
    gen = generator([dvar("x", "int")], bounds={"x": (0, 10)})
    ctx = context(gen)
    z = gen._comparison_truth_var(cmp(op, name("x"), num(5)), {}, ctx)
    assert z == "cmp_flag_0"
    assert gen.scipy_code_lines[-1] == "# comparison truth var for " + op
    p = Problem(gen, ctx.state)
    for x in range(0, 11):
        assert p.truth(z, x=x) == {int(OPS[op](x, 5))}, (op, x)


@pytest.mark.parametrize("op", list(OPS))
def test_truth_column_of_a_two_sided_comparison_is_exact(op):
    # 2x - y  op  3 - y + y, over a fractional constant: 2x op y + 1.5
    gen = generator([dvar("x", "int"), dvar("y", "int")], bounds={"x": (-3, 3), "y": (-4, 4)})
    ctx = context(gen)
    node = cmp(op, binop("*", num(2), name("x")), binop("+", name("y"), num(1.5)))
    z = gen._comparison_truth_var(node, {}, ctx)
    p = Problem(gen, ctx.state)
    for x in range(-3, 4):
        for y in (-4, -1, 0, 2, 4):
            assert p.truth(z, x=x, y=y) == {int(OPS[op](2 * x, y + 1.5))}, (op, x, y)


@pytest.mark.parametrize("op, x, expected", [
    ("<=", 5.0, 1), ("<=", 5.5, 0), ("<=", 4.5, 1),
    (">=", 5.0, 1), (">=", 4.5, 0), (">=", 5.5, 1),
    ("==", 5.0, 1), ("==", 5.5, 0), ("==", 4.5, 0),
    ("!=", 5.0, 0), ("!=", 5.5, 1), ("!=", 4.5, 1),
])
def test_truth_column_of_a_continuous_comparison(op, x, expected):
    # over continuous columns the false side keeps a gap set by the
    # comparison's scale from the boundary
    gen = generator([dvar("x", "float")], bounds={"x": (0, 10)})
    ctx = context(gen)
    z = gen._comparison_truth_var(cmp(op, name("x"), num(5)), {}, ctx)
    assert Problem(gen, ctx.state).truth(z, x=x) == {expected}


@pytest.mark.parametrize("op", ["==", "!="])
def test_equality_and_difference_of_ground_sides_fix_the_column(op):
    gen = generator([dvar("x", "int")])
    ctx = context(gen)
    same = gen._comparison_truth_var(cmp(op, num(5), num(5)), {}, ctx)
    differ = gen._comparison_truth_var(cmp(op, num(3), num(5)), {}, ctx)
    p = Problem(gen, ctx.state)
    assert p.truth(same) == {int(op == "==")}
    assert p.truth(differ) == {int(op == "!=")}


def test_big_m_comes_from_the_columns_bounds():
    # a reified x >= 2 must not cap x when it holds, nor bound it below when it fails
    gen = generator([dvar("x", "int")], bounds={"x": (-5000, 5000)})
    ctx = context(gen)
    z = gen._comparison_truth_var(cmp(">=", name("x"), num(2)), {}, ctx)
    p = Problem(gen, ctx.state)
    assert p.solve({z: 1}, costs={"x": -1}).x[gen.var_indices["x"]] == pytest.approx(5000)
    assert p.solve({z: 0}, costs={"x": 1}).x[gen.var_indices["x"]] == pytest.approx(-5000)
    # x - 2 over [-5002, 4998]: z = 1 relaxes x >= 2 by what x can fall below
    # it (5002), z = 0 relaxes x <= 1 by what x can rise above it (4999)
    assert sorted({abs(v) for row in gen.A_ub for v in row} - {0.0, 1.0}) == [pytest.approx(4999), pytest.approx(5002)]


def test_a_comparison_over_a_side_without_bounds_is_refused():
    # z <= y needs z = 0 to mean x > 5, that is x >= 6, switched off by what
    # x can fall below 6: x needs a lower bound, and no default big-M stands in
    gen = generator([dvar("x", "int"), dvar("y", "int+")])
    ctx = context(gen)
    z = gen._comparison_truth_var(cmp("<=", name("x"), num(5)), {}, ctx)
    gen._handle_constraint(ctx, cons(name(z), "<=", name("y")))
    with pytest.raises(SemanticError, match=r"'x <= 5' has no finite big-M: "
                                            r"'x' has no finite lower bound"):
        gen._finalize_constraint_state(ctx.state)


def test_rows_of_a_continuous_comparison_use_the_strictness_gap():
    gen = generator([dvar("x", "float")], bounds={"x": (0, 10)})
    ctx = context(gen)
    gen._comparison_truth_var(cmp("<=", name("x"), num(5)), {}, ctx)
    # x <= 5 + M(1 - z) with M = 5 (x reaches 10), x >= 5 + gap - M'z with
    # M' = 5 + gap (x reaches 0); the gap is the least one of a continuous
    # comparison of this scale (1e-5), not a multiple of M
    p = Problem(gen, ctx.state)
    assert [list(r) for r in gen.A_ub] == [[1.0, pytest.approx(5.0)], [-1.0, pytest.approx(-5.00001)]]
    assert gen.b_ub == [pytest.approx(10.0), pytest.approx(-5.00001, abs=1e-9)]
    # and the integrality tolerance keeps M times it a tenth of the gap
    assert gen.integrality_tolerance == pytest.approx(1e-5 / (10 * 5.00001))
    assert p.truth("cmp_flag_0", x=5.000015) == {0}


# ---------------------------------------------------------------------------
# Memoisation and names


def test_one_column_per_comparison():
    gen = generator([dvar("x", "int"), dvar("y", "int")], bounds={"x": (0, 9), "y": (0, 9)})
    ctx = context(gen)
    first = gen._comparison_truth_var(cmp("==", name("x"), name("y")), {}, ctx)
    rows = ctx.state.ub_row_idx
    assert gen._comparison_truth_var(cmp("==", name("y"), name("x")), {}, ctx) == first
    assert ctx.state.ub_row_idx == rows
    assert gen._comparison_truth_var(cmp("<=", name("x"), name("y")), {}, ctx) == "cmp_flag_1"
    assert gen._comparison_truth_var(cmp(">=", name("y"), name("x")), {}, ctx) == "cmp_flag_2"
    # the cache is the generator's own table, seen alike from Python
    assert gen._comparison_truth_cache == ctx.comparison_truth_cache
    assert list(gen._comparison_truth_cache.values()) == ["cmp_flag_0", "cmp_flag_1", "cmp_flag_2"]
    # a later pass with a new state still gets the first column and no rows
    later = context(gen)
    assert gen._comparison_truth_var(cmp("==", name("x"), name("y")), {}, later) == first
    assert later.state.ub_row_idx == 0


def test_a_comparison_under_different_iterator_values_gets_one_column_each():
    gen = generator([dvar_indexed("x", 1, 2, "int")])
    ctx = context(gen)
    node = cmp(">=", ref("x", "i"), num(1))
    assert [gen._comparison_truth_var(node, {"i": i}, ctx) for i in (1, 2, 1)] == \
        ["cmp_flag_0", "cmp_flag_1", "cmp_flag_0"]


def test_truth_columns_and_side_columns_skip_taken_names():
    gen = generator([dvar("x", "int"), dvar("cmp_flag_0", "boolean"), dvar("cmp_side_1", "boolean")],
                    data={"cmp_flag_1": 3})
    ctx = context(gen)
    assert gen._comparison_truth_var(cmp("<=", name("x"), num(1)), {}, ctx) == "cmp_flag_0_1"
    assert gen._comparison_truth_var(cmp("==", name("x"), num(2)), {}, ctx) == "cmp_flag_1_1"
    # cmp_flag_1 is a data entry; the side column of cmp_flag_1_1 follows its number
    assert gen.var_names == ["x", "cmp_flag_0", "cmp_side_1", "cmp_flag_0_1", "cmp_flag_1_1", "cmp_side_1_1"]
    assert [gen.var_indices[n] for n in gen.var_names] == list(range(6))
    assert gen.bounds[3:] == [[0, 1]] * 3
    assert gen.integrality[3:] == [1] * 3


def test_a_hand_built_context_with_plain_tables():
    gen = generator([dvar("x", "int")], bounds={"x": (0, 3)})
    cache = {}
    ctx = _ConstraintBuildContext(state=_ConstraintBuildState(), comparison_truth_cache=cache, subtree_var_cache={})
    assert gen._comparison_truth_var(cmp(">=", name("x"), num(1)), {}, ctx) == "cmp_flag_0"
    assert cache == {("cmp", ">=", ("name", "x"), ("number", 1)): "cmp_flag_0"}
    assert gen._comparison_truth_cache == {}


# ---------------------------------------------------------------------------
# Counted sums


def test_sum_of_comparisons_equal_to_its_term_count_is_their_conjunction():
    decl = dvar_indexed("x", 1, 3, "int")
    gen = generator([decl], bounds={f"x_{i}": (0, 10) for i in (1, 2, 3)})
    ctx = context(gen)
    counted = sum_over(cmp(">=", ref("x", "i"), num(1)))
    z = gen._comparison_truth_var(cmp("==", counted, num(3)), {}, ctx)
    assert z == "cmp_flag_3"
    assert gen.scipy_code_lines[-1] == "# comparison truth var for conjunction of sum-comparisons"
    assert gen.scipy_code_lines.count("# comparison truth var for >=") == 3
    # the same structure with the sides exchanged: every column is found again
    assert gen._comparison_truth_var(cmp("==", num(3), counted), {}, ctx) == z
    state = ctx.state
    n_terms_rows = 6
    conj = [(r, c, v) for r, c, v in zip(state.A_ub_rows, state.A_ub_cols, state.A_ub_data) if r >= n_terms_rows]
    # cmp_flag_3 - cmp_flag_i <= 0 for each term, then the count row
    assert state.b_ub[n_terms_rows:] == [0.0, 0.0, 0.0, 2.0]
    assert [(c, v) for r, c, v in conj if r == n_terms_rows + 3] == [(3, 1.0), (4, 1.0), (5, 1.0), (6, -1.0)]
    p = Problem(gen, state)
    for values in [(1, 1, 1), (1, 0, 1), (0, 0, 0), (5, 2, 1)]:
        fix = {f"x_{i + 1}": v for i, v in enumerate(values)}
        assert p.truth(z, **fix) == {int(all(v >= 1 for v in values))}


@pytest.mark.parametrize("op, k", [("==", 2), ("<=", 1), (">=", 2), ("!=", 1)])
def test_other_counts_compare_the_sum_of_the_terms_truth_columns(op, k):
    decl = dvar_indexed("x", 1, 3, "int")
    gen = generator([decl], bounds={f"x_{i}": (0, 10) for i in (1, 2, 3)})
    ctx = context(gen)
    counted = sum_over(cmp(">=", ref("x", "i"), num(1)))
    z = gen._comparison_truth_var(cmp(op, counted, num(k)), {}, ctx)
    assert gen.var_names[3:7] == ["cmp_flag_0", "cmp_flag_1", "cmp_flag_2", "cmp_flag_3"]
    assert z == "cmp_flag_3"
    p = Problem(gen, ctx.state)
    for values in [(0, 0, 0), (1, 0, 0), (1, 0, 4), (2, 3, 1)]:
        fix = {f"x_{i + 1}": v for i, v in enumerate(values)}
        count = sum(v >= 1 for v in values)
        assert p.truth(z, **fix) == {int(OPS[op](count, k))}, (values, op, k)


def test_empty_filtered_sum_compared_with_zero_is_true():
    gen = generator([dvar("x", "int")])
    ctx = context(gen)
    counted = sum_over(cmp(">=", name("x"), num(1)), index_constraint=cmp(">", name("i"), num(5)))
    z = gen._comparison_truth_var(cmp("==", counted, num(0)), {}, ctx)
    assert (ctx.state.A_ub_cols, ctx.state.A_ub_data, ctx.state.b_ub) == ([1], [-1.0], [-1.0])
    assert Problem(gen, ctx.state).truth(z) == {1}


def test_a_term_that_ignores_the_iterator_repeats_in_the_count_row():
    gen = generator([dvar("x", "int")], bounds={"x": (0, 5)})
    ctx = context(gen)
    z = gen._comparison_truth_var(cmp("==", sum_over(cmp(">=", name("x"), num(2))), num(3)), {}, ctx)
    assert z == "cmp_flag_1"
    state = ctx.state
    last = state.ub_row_idx - 1
    assert [(c, v) for r, c, v in zip(state.A_ub_rows, state.A_ub_cols, state.A_ub_data) if r == last] == \
        [(1, 3.0), (2, -1.0)]
    p = Problem(gen, state)
    assert p.truth(z, x=1) == {0} and p.truth(z, x=2) == {1}


def test_sum_range_bounds_may_depend_on_an_outer_iterator():
    decl = dvar_indexed("x", 1, 3, "int")
    gen = generator([decl])
    ctx = context(gen)
    counted = {"type": "sum", "expression": cmp(">=", ref("x", "j"), num(1)),
               "iterators": [{"iterator": "j", "range": {"type": "range_specifier", "start": num(1),
                                                         "end": name("i")}}]}
    gen._comparison_truth_var(cmp("==", counted, name("i")), {"i": 2}, ctx)
    assert gen.scipy_code_lines.count("# comparison truth var for >=") == 2


# ---------------------------------------------------------------------------
# Refusals and errors


@pytest.mark.parametrize("node", [
    binop("<=", name("x"), num(5)),
    cons(name("x"), "<=", num(5)),
    [1, 2],
])
def test_unsupported_nodes_are_refused_before_anything_changes(node):
    gen = generator([dvar("x", "int")])
    ctx = context(gen)
    with pytest.raises(SemanticError, match="^Not a supported comparison binop for truth var$"):
        gen._comparison_truth_var(node, {}, ctx)
    assert gen.var_names == ["x"] and ctx.state.ub_row_idx == 0


@pytest.mark.parametrize("op", ["<", ">"])
def test_a_strict_comparison_is_the_negated_non_strict_one(op):
    gen = generator([dvar("x", "int")], bounds={"x": (0, 10)})
    ctx = context(gen)
    z = gen._comparison_truth_var(cmp(op, name("x"), num(5)), {}, ctx)
    p = Problem(gen, ctx.state)
    for x in (0, 4, 5, 6, 10):
        assert p.truth(z, x=x) == {int(operator.lt(x, 5) if op == "<" else operator.gt(x, 5))}, (op, x)


def test_a_sum_of_strict_comparisons_counts_the_terms_that_hold():
    gen = generator([dvar_indexed("x", 1, 3, "int")], bounds={f"x_{i}": (0, 3) for i in (1, 2, 3)})
    ctx = context(gen)
    z = gen._comparison_truth_var(cmp("==", sum_over(cmp(">", ref("x", "i"), num(1))), num(2)), {}, ctx)
    p = Problem(gen, ctx.state)
    for values in ((0, 2, 3), (2, 2, 2), (0, 0, 3)):
        fixed = {f"x_{i}": v for i, v in zip((1, 2, 3), values)}
        assert p.truth(z, **fixed) == {int(sum(v > 1 for v in values) == 2)}, values


def test_text_constants_of_the_sides():
    gen = generator([dvar("x", "int"), param("t"), param("u")], bounds={"x": (0, 10)}, data={"t": "2.5", "u": "abc"})
    ctx = context(gen)
    gen._comparison_truth_var(cmp("<=", name("x"), name("t")), {}, ctx)
    with pytest.raises(SemanticError, match="^Non-numeric term 'abc' in linear comparison; cannot linearize$"):
        gen._comparison_truth_var(cmp("<=", name("x"), name("u")), {}, ctx)
    assert gen.var_names == ["x", "cmp_flag_0"]  # the failed one added no column
    # x is integral: z = 1 gives x <= 2, z = 0 gives x >= 3
    Problem(gen, ctx.state)
    assert gen.b_ub[1] == -3.0


def test_a_missing_side_or_state_is_an_error():
    gen = generator([dvar("x", "int")])
    with pytest.raises(KeyError):
        gen._comparison_truth_var({"type": "binop", "op": "<=", "sem_type": "boolean", "left": name("x")}, {},
                                  context(gen))
    with pytest.raises(TypeError, match="_ConstraintBuildContext"):
        gen._comparison_truth_var(cmp("<=", name("x"), num(1)), {}, {"state": None})
    bad = _ConstraintBuildContext(state=None, comparison_truth_cache={}, subtree_var_cache={})
    with pytest.raises(TypeError, match="_ConstraintBuildState"):
        gen._comparison_truth_var(cmp("<=", name("x"), num(1)), {}, bad)
