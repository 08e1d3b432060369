"""The constraint dispatcher for linear models: the entry guard against
parameters without data, kinds the back end refuses, the general linear row,
forall unrolling (filters, dependent ranges, several inner constraints) and the
bounds collected from simple constraints; whole models solved through the
emitted script."""

import contextlib
import io
import logging

import numpy as np
import pytest

from support.nodes import (
    binop,
    cmp,
    cons,
    dvar,
    dvar_over,
    forall,
    loop,
    model,
    name,
    num,
    over,
    param,
    range_index,
    ref,
)
from support.scipy_models import error_of, run_script
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator, _ConstraintBuildContext, _ConstraintBuildState


def dvar2(n, size, var_type="float+"):
    dim = range_index(1, size)
    return dvar_over(n, dim, dim, var_type=var_type)


def dispatch(declarations, *constraints, data=None):
    """Runs the dispatcher over the constraints into a fresh build state."""
    gen = SciPyCSCCodeGenerator(model(declarations), data or {})
    gen._build_variables()
    state = _ConstraintBuildState()
    ctx = _ConstraintBuildContext(state=state, comparison_truth_cache={}, subtree_var_cache={})
    for c in constraints:
        gen._handle_constraint(ctx, c)
    return gen, state


def rows(gen, state, block="ub"):
    """Each row of a block as {column name: value}, with its right-hand side."""
    r, c, d, b = (getattr(state, f"A_{block}_rows"), getattr(state, f"A_{block}_cols"),
                  getattr(state, f"A_{block}_data"), getattr(state, f"b_{block}"))
    out = [({}, rhs) for rhs in b]
    for row, col, v in zip(r, c, d):
        out[row][0][gen.var_names[col]] = v
    return out


def run(code):
    """The script's namespace after a run, and its results map."""
    ns = {}
    with contextlib.redirect_stdout(io.StringIO()):
        out = run_script(code, ns)
    return ns, out


def solve_and_compare(m, data=None):
    """Builds and emits; runs the script; the script's matrices must be the record's rows."""
    gen = SciPyCSCCodeGenerator(m, data or {})
    rec = gen.build_problem()
    ns, out = run(gen.generate_code())
    for block in ("eq", "ub"):
        script_matrix = ns[f"A_{block}"]
        record_rows = getattr(rec, f"A_{block}")
        if script_matrix is None:
            assert len(record_rows) == 0
        else:
            assert np.array_equal(script_matrix.toarray(), np.array(list(record_rows)))
        assert list(ns[f"b_{block}"]) == getattr(rec, f"b_{block}")
    return rec, out


XY = [dvar("x", "float"), dvar("y", "float")]


# ---------------------------------------------------------------------------
# The entry guard and the kinds the dispatcher refuses


@pytest.mark.parametrize("declaration, data, refused", [
    (param("p"), {}, True),
    (param("p"), {"p": None}, True),
    (param("p"), {"p": 4}, False),
    ({"type": "parameter_inline", "name": "p", "value": 4}, {}, False),
    ({"type": "parameter_external_indexed", "name": "p"}, {}, True),
])
def test_a_side_naming_a_parameter_without_data_is_refused(declaration, data, refused):
    constraint = cons(name("x"), "<=", name("p"))
    if refused:
        with pytest.raises(SemanticError, match="^Constraint references parameter with no data provided$"):
            dispatch([dvar("x", "float"), declaration], constraint, data=data)
    else:
        gen, state = dispatch([dvar("x", "float"), declaration], constraint, data=data)
        assert rows(gen, state) == [({"x": 1.0}, 4.0)]


def test_the_guard_refuses_before_any_row_of_the_constraint():
    gen, state = dispatch([dvar("x", "float"), param("p")], cons(name("x"), ">=", num(1)))
    ctx = _ConstraintBuildContext(state=state, comparison_truth_cache={}, subtree_var_cache={})
    with pytest.raises(SemanticError, match="no data provided"):
        gen._handle_constraint(ctx, cons(binop("+", name("x"), num(1)), "<=", name("p")))
    assert rows(gen, state) == [({"x": -1.0}, -1.0)]
    assert gen._collected_lbs == {"x": 1.0}


@pytest.mark.parametrize("kind", ["bogus_constraint", None])
def test_kinds_the_back_end_does_not_handle_are_refused_not_skipped(kind):
    node = {"type": kind, "antecedent": cons(name("x"), "==", num(1)), "consequent": cons(name("y"), "<=", num(0))}
    gen = SciPyCSCCodeGenerator(model(XY, constraints=[cons(name("x"), "<=", num(1)), node]))
    with pytest.raises(SemanticError) as info:
        gen.build_problem()
    shown = f"a node of kind '{kind}'" if kind else "a node without a kind"
    assert str(info.value) == f"Semantic Error: the back end does not take {shown} as a constraint."


def test_a_node_without_a_kind_is_a_key_error():
    with pytest.raises(KeyError) as info:
        dispatch(XY, {"op": "<=", "left": name("x"), "right": num(1)})
    assert info.value.args == ("type",)


# ---------------------------------------------------------------------------
# The general linear row


@pytest.mark.parametrize("constraint, block, expected", [
    (cons(binop("+", binop("*", num(2), name("x")), num(3)), "<=", binop("+", name("y"), num(10))),
     "ub", [({"x": 2.0, "y": -1.0}, 7.0)]),
    (cons(name("x"), ">=", num(4)), "ub", [({"x": -1.0}, -4.0)]),
    (cons(name("x"), ">", num(4)), "ub", [({"x": -1.0}, -(4 + 1e-05))]),
    (cons(name("x"), "<", num(4)), "ub", [({"x": 1.0}, 4 - 1e-05)]),
    (cons(name("x"), "==", name("y")), "eq", [({"x": 1.0, "y": -1.0}, 0.0)]),
    # the coefficients cancel: a row without entries that still counts
    (cons(binop("-", name("x"), name("x")), ">=", num(1)), "ub", [({}, -1.0)]),
    (cons(name("x"), "<=", binop("+", name("x"), name("y"))), "ub", [({"y": -1.0}, 0.0)]),
    # a parameter is a constant of the row
    (cons(binop("*", name("p"), name("x")), "<=", name("p")), "ub", [({"x": 4.0}, 4.0)]),
    (cons(loop("sum", [over("i", 1, 3)], binop("*", name("i"), name("x"))), "==", num(12)),
     "eq", [({"x": 6.0}, 12.0)]),
])
def test_general_row(constraint, block, expected):
    gen, state = dispatch(XY + [param("p")], constraint, data={"p": 4})
    assert rows(gen, state, block) == expected
    other = "eq" if block == "ub" else "ub"
    assert getattr(state, f"b_{other}") == []


def test_greater_or_equal_rows_are_negated_and_zero_turns_negative():
    gen, state = dispatch(XY, cons(name("x"), ">=", name("y")))
    assert rows(gen, state) == [({"x": -1.0, "y": 1.0}, -0.0)]
    assert str(state.b_ub) == "[-0.0]"


@pytest.mark.parametrize("op, rhs, expected", [
    # over integer columns a strict comparison moves to the next whole number
    (">", 4, [({"n": -1.0}, -5.0)]),
    ("<", 4, [({"n": 1.0}, 3.0)]),
    (">", 4.5, [({"n": -1.0}, -5.0)]),
    ("<", 4.5, [({"n": 1.0}, 4.0)]),
])
def test_strict_rows_over_integer_columns_use_a_whole_unit(op, rhs, expected):
    gen, state = dispatch([dvar("n", "int")], cons(name("n"), op, num(rhs)))
    assert rows(gen, state) == expected


def test_strict_comparison_over_an_integer_column_solves_to_the_next_integer():
    rec, out = solve_and_compare(model([dvar("n", "int+")], objective=name("n"),
                                       constraints=[cons(name("n"), ">", num(3))]))
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(4)


def test_constraints_that_give_no_linear_row_are_refused():
    with pytest.raises(SemanticError) as info:
        dispatch(XY, cons(name("x"), "~", num(1)))
    assert str(info.value) == "Semantic Error: Unsupported operator in constraint: ~"


def test_a_truth_value_on_a_side_counts_as_its_0_1_value():
    # x + y <= (y >= 1) over integers 0..3: y = 0 forces x = 0, y >= 1 forces x + y <= 1: best 2x + y is 1
    decls = [dvar("x", "int+"), dvar("y", "int+")]
    _, out = solve_and_compare(model(decls, "maximize", binop("+", binop("*", num(2), name("x")), name("y")),
                                     [cons(name("x"), "<=", num(3)), cons(name("y"), "<=", num(3)),
                                      cons(binop("+", name("x"), name("y")), "<=", cmp(">=", name("y"), num(1)))]))
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(1)


def test_data_comparisons_on_a_side_are_numbers():
    gen, state = dispatch(XY, cons(name("x"), "<=", cmp(">=", num(3), num(1))))
    assert rows(gen, state) == [({"x": 1.0}, 1.0)]


# ---------------------------------------------------------------------------
# Forall unrolling


def instances(gen, state):
    """The (i, j) of x[i][j] that each less-or-equal row bounds, in row order."""
    out = []
    for coefs, _ in rows(gen, state):
        (col,) = coefs
        out.append(tuple(int(k) for k in col.split("_")[1:]))
    return out


X4 = [dvar2("x", 4)]
XIJ = cons(ref("x", "i", "j"), "<=", num(1))


@pytest.mark.parametrize("node, expected", [
    # the last iterator varies fastest
    (forall([over("i", 1, 2), over("j", 1, 2)], XIJ), [(1, 1), (1, 2), (2, 1), (2, 2)]),
    (forall([over("i", 1, 3), over("j", 2, 2)], XIJ, cmp("!=", name("i"), num(2))), [(1, 2), (3, 2)]),
    (forall([over("i", 3, 2), over("j", 1, 4)], XIJ), []),
    # ranges see the loop variables of the enclosing forall and of earlier iterators
    (forall([over("i", 1, 3)], forall([over("j", 1, "i")], XIJ)), [(1, 1), (2, 1), (2, 2), (3, 1), (3, 2), (3, 3)]),
    (forall([over("i", 2, 4), over("j", "i", 4)], XIJ, cmp("<", name("j"), num(4))), [(2, 2), (2, 3), (3, 3)]),
])
def test_forall_instances(node, expected):
    gen, state = dispatch(X4, node)
    assert instances(gen, state) == expected


def test_a_filter_that_cannot_be_evaluated_is_an_error_not_a_combination_kept():
    node = forall([over("i", 1, 3), over("j", 1, 1)], XIJ, cmp(">", binop("/", num(1), binop("-", name("i"), num(2))), num(0)))
    assert error_of(lambda: dispatch(X4, node)).startswith("Division by zero")


def test_inner_constraints_run_in_order_for_each_combination():
    body = [cons(ref("x", "i", 1), "<=", name("i")), cons(ref("x", 1, "i"), ">=", num(0))]
    gen, state = dispatch(X4, forall([over("i", 2, 3)], body))
    assert rows(gen, state) == [({"x_2_1": 1.0}, 2.0), ({"x_1_2": -1.0}, -0.0),
                                ({"x_3_1": 1.0}, 3.0), ({"x_1_3": -1.0}, -0.0)]


def test_outer_loop_values_reach_the_inner_rows():
    gen, state = dispatch(X4, forall([over("i", 1, 2)], forall([over("j", 1, 1)],
                                                                cons(ref("x", "i", "j"), "<=", binop("*", name("i"), num(10))))))
    assert rows(gen, state) == [({"x_1_1": 1.0}, 10.0), ({"x_2_1": 1.0}, 20.0)]


@pytest.mark.parametrize("node, missing", [
    ({"type": "forall_constraint", "constraint": XIJ}, "missing iterators"),
    ({"type": "forall_constraint"}, "missing iterators"),
    ({"type": "forall_constraint", "iterators": [over("i", 1, 2)]}, "missing constraint(s)"),
])
def test_forall_without_iterators_or_body(node, missing):
    with pytest.raises(SemanticError) as info:
        dispatch(X4, node)
    assert str(info.value) == "Semantic Error: Unsupported forall_constraint type: " + missing


def test_a_filter_naming_nothing_declared_is_a_fault_of_the_model():
    with pytest.raises(SemanticError, match="zz"):
        dispatch(X4, forall([over("i", 1, 2), over("j", 1, 1)], XIJ, cmp(">", name("zz"), num(0))))


def test_each_dispatch_writes_one_debug_line(caplog):
    gen = SciPyCSCCodeGenerator(model(X4, constraints=[forall([over("i", 1, 2), over("j", 1, 1)], XIJ)]))
    with caplog.at_level(logging.DEBUG, logger="tarvo.sparse_emit"):
        gen.build_problem()
    lines = [r.getMessage() for r in caplog.records
             if r.getMessage().startswith("[SciPyCSCCodeGenerator] handle_constraint: ")]
    # the forall itself and its two instances
    assert len(lines) == 3
    assert lines[0] == "[SciPyCSCCodeGenerator] handle_constraint: " + str(gen.ast["constraints"][0])
    assert lines[1] == lines[2] == "[SciPyCSCCodeGenerator] handle_constraint: " + str(XIJ)


# ---------------------------------------------------------------------------
# Bounds collected from simple constraints


Z3 = [{"type": "dvar_indexed", "name": "z", "var_type": "float",
       "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]}]


@pytest.mark.parametrize("constraints, lbs, ubs", [
    ([cons(name("x"), ">=", num(3)), cons(name("x"), ">=", num(5))], {"x": 5.0}, {}),
    ([cons(name("x"), ">=", num(5)), cons(name("x"), ">=", num(3))], {"x": 5.0}, {}),
    ([cons(name("x"), "<=", num(10)), cons(name("x"), "<=", num(7))], {}, {"x": 7.0}),
    ([cons(name("x"), "==", num(4))], {"x": 4.0}, {"x": 4.0}),
    ([cons(num(5), ">=", name("y")), cons(num(2), "<=", name("y"))], {"y": 2.0}, {"y": 5.0}),
    # elements keep their tightest bound, the declared name the loosest of any element
    ([cons(ref("z", 1), ">=", num(2)), cons(ref("z", 2), ">=", num(1))], {"z_1": 2.0, "z_2": 1.0, "z": 1.0}, {}),
    ([cons(ref("z", 3), "<=", num(4)), cons(ref("z", 1), "<=", num(6))], {}, {"z_3": 4.0, "z_1": 6.0, "z": 6.0}),
    ([cons(num(3), "==", ref("z", 2))], {"z_2": 3.0, "z": 3.0}, {"z_2": 3.0, "z": 3.0}),
    ([cons(name("x"), ">", num(3)), cons(name("x"), "<=", name("y"))], {}, {}),
])
def test_collected_bounds(constraints, lbs, ubs):
    gen = SciPyCSCCodeGenerator(model(XY + Z3, constraints=constraints))
    gen.build_problem()
    assert gen._collected_lbs == lbs
    assert gen._collected_ubs == ubs
    # recording a bound never replaces the constraint's own row
    assert len(gen.b_ub) + len(gen.b_eq) == len(constraints)


def test_bounds_seen_by_a_constraint_are_those_stated_before_it():
    seen = []
    gen = SciPyCSCCodeGenerator(model(XY, constraints=[cons(name("x"), "<=", num(8)), cons(name("y"), "<=", num(2))]))
    gen._build_variables()
    state = _ConstraintBuildState()
    ctx = _ConstraintBuildContext(state=state, comparison_truth_cache={}, subtree_var_cache={})
    for c in gen.ast["constraints"]:
        gen._handle_constraint(ctx, c)
        seen.append(dict(gen._collected_ubs))
    assert seen == [{"x": 8.0}, {"x": 8.0, "y": 2.0}]


# ---------------------------------------------------------------------------
# Whole models, solved


def test_production_plan_with_equalities_inequalities_filters_and_dependent_ranges():
    # Produce p[i] of products 1..3 with profits; a capacity row, an equality
    # tying p[3] to p[1], per-product caps from data, a forall with a filter and
    # a dependent range bounding cumulative sums.
    decls = [
        {"type": "parameter_external", "name": "n"},
        {"type": "parameter_external_indexed", "name": "profit",
         "dimensions": [{"type": "range_index", "start": num(1), "end": name("n")}]},
        {"type": "parameter_external_indexed", "name": "cap",
         "dimensions": [{"type": "range_index", "start": num(1), "end": name("n")}]},
        {"type": "dvar_indexed", "name": "p", "var_type": "float+",
         "dimensions": [{"type": "range_index", "start": num(1), "end": name("n")}]},
    ]
    data = {"n": 3, "profit": [5, 4, 3], "cap": [10, 8, 20]}
    constraints = [
        cons(loop("sum", [over("i", 1, "n")], ref("p", "i")), "<=", num(20)),
        cons(ref("p", 3), "==", binop("*", num(0.5), ref("p", 1))),
        forall([over("i", 1, "n")], cons(ref("p", "i"), "<=", ref("cap", "i"))),
        # p[1] + ... + p[k] <= 6k for k >= 2 only
        forall([over("k", 1, "n")], cons(loop("sum", [over("i", 1, "k")], ref("p", "i")), "<=",
                                         binop("*", num(6), name("k"))), cmp(">=", name("k"), num(2))),
    ]
    objective = loop("sum", [over("i", 1, "n")], binop("*", ref("profit", "i"), ref("p", "i")))
    rec, out = solve_and_compare(model(decls, "maximize", objective, constraints), data)
    assert len(rec.b_eq) == 1 and len(rec.b_ub) == 1 + 3 + 2
    assert out["status"] == "OPTIMAL"
    # p1 + p2 <= 12, p1 + p2 + p3 <= 18, p3 = p1/2, p1 <= 10, p2 <= 8:
    # best is p1 = 10, p2 = 2, p3 = 5: 50 + 8 + 15.
    assert out["objective_value"] == pytest.approx(73)
    assert out["solution"]["p_1"] == pytest.approx(10)
    assert out["solution"]["p_3"] == pytest.approx(5)


def test_transportation_model_from_foralls_over_sums():
    n = 3
    decls = [dvar2("x", n)] + [
        {"type": "parameter_external_indexed", "name": p,
         "dimensions": [{"type": "range_index", "start": num(1), "end": num(n)}] * k}
        for p, k in (("supply", 1), ("demand", 1), ("cost", 2))]
    data = {"supply": [20, 30, 25], "demand": [10, 25, 35], "cost": [[4, 6, 9], [5, 3, 8], [7, 4, 2]]}
    constraints = [
        forall([over("i", 1, n)], cons(loop("sum", [over("j", 1, n)], ref("x", "i", "j")), "<=", ref("supply", "i"))),
        forall([over("j", 1, n)], cons(loop("sum", [over("i", 1, n)], ref("x", "i", "j")), ">=", ref("demand", "j"))),
    ]
    objective = loop("sum", [over("i", 1, n), over("j", 1, n)], binop("*", ref("cost", "i", "j"), ref("x", "i", "j")))
    rec, out = solve_and_compare(model(decls, objective=objective, constraints=constraints), data)
    assert len(rec.b_ub) == 2 * n and rec.A_ub.nnz == 2 * n * n
    assert out["status"] == "OPTIMAL"
    # d1 from s1 (cost 4), d2 from s2 (3), 25 of d3 from s3 (2); the other 10 of
    # d3 split between the 5 left at s2 (8) and s1 (9).
    assert out["objective_value"] == pytest.approx(10 * 4 + 25 * 3 + 25 * 2 + 5 * 8 + 5 * 9)


def test_an_opl_model_solves_end_to_end():
    tarvo_core = pytest.importorskip("tarvo.tarvo_core")
    text = """
    int n = 4;
    range R = 1..n;
    dvar float+ x[R][R];
    maximize sum(i in R, j in R) x[i][j];
    subject to {
      forall(i in R) forall(j in 1..i) x[i][j] <= i;
      forall(i in R, j in R : j > i) x[i][j] <= 0;
      x[1][1] + x[2][2] >= 1;
    }
    """
    _, script, _ = tarvo_core.OPLCompiler().compile_model(text, None)
    _, out = run(script)
    # x[i][j] = i below the diagonal and on it: 1 + 2*2 + 3*3 + 4*4
    assert out["objective_value"] == pytest.approx(30)


def test_a_forall_containing_itself_is_a_recursion_error():
    node = {"type": "forall_constraint", "iterators": []}
    node["constraint"] = node
    with pytest.raises(RecursionError):
        dispatch(XY, node)


# ---------------------------------------------------------------------------
# A forall body's node normalised in the caller's tree, by either walk


NORMALISED = """range I = 1..3;
float c[I] = [1, -1, 2];
dvar boolean y[I];
dvar float s;
minimize s;
subject to { forall(i in 1..4 : c[i] > 0.5) s <= (0.5 - y[i]); }
"""


def test_a_forall_body_is_normalised_in_the_tree_whichever_walk_builds_it():
    # i = 1 is built (the node's sides come out of their parentheses) before
    # i = 4 fails, and the message quotes the node as the tree then holds it
    from support.scipy_models import reference_walk
    from tarvo.tarvo_core import OPLCompiler

    for walk in (contextlib.nullcontext, reference_walk):
        ast, data = OPLCompiler().parse(NORMALISED, None)
        with walk():
            message = error_of(lambda: SciPyCSCCodeGenerator(ast, data).build_problem())
        assert "(in constraint 1: forall(...) s <= 0.5 - y[...] at line 6)" in message
        assert ast["constraints"][0]["constraint"]["right"]["type"] == "binop"
