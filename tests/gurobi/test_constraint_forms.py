"""Comparison constraints in their forms (comparisons compared with true or
false, boolean variables against comparisons, counts of true comparisons,
reified counts, '!=', the plain row), foralls over dependent iterators,
index conditions, and the names the back end refuses to write into a
script. Exact lines where users see them; the models solved for real."""
import pytest

from support.gurobi_scripts import script_of, solve
from tarvo.mip_emit import GurobiCodeGenerator
from tarvo.semantic_error import SemanticError

DECLS = "dvar int x in 0..10; dvar float y in 0..10; dvar boolean a; dvar boolean b; dvar int z[1..3] in 0..2;"


def constraint_lines(model_text, data_text=None):
    lines = script_of(model_text, data_text).split("\n")
    start = lines.index("# Constraints") + 1
    return lines[start:lines.index("", start)]


def last_lines(constraints, n):
    """The last n constraint lines of a model over DECLS (its bound rows come first)."""
    return constraint_lines(f"{DECLS} minimize 0; subject to {{ {constraints} }}")[-n:]


@pytest.mark.parametrize("constraints, expected", [
    # a comparison compared with true is that comparison, on either side
    ("(x >= 2) == true;", ["model.addConstr(x >= 2, name='c4')"]),
    ("true == (x < 2);", ["model.addConstr(x <= (2) - 0.5, name='c4')"]),
    # compared with false: the opposite comparison, a row of its own
    ("(x >= 2) == false;", ["model.addConstr(x <= (2) - 0.5, name='c4')"]),
    # a boolean variable against a comparison, in the order of the model
    ("a == (x >= 2);", ["model.addConstr(a == _cmp_expr_1, name='c4')"]),
    ("(x >= 2) <= a;", ["model.addConstr(_cmp_expr_1 <= a, name='c4')"]),
    # counts of true comparisons against a number; strict bounds move by one
    ("sum(i in 1..3) (z[i] >= 1) > 1;", ["model.addConstr(gp.quicksum(_cmp_sum_list_1) >= 2, name='c4_card')"]),
    ("sum(i in 1..3) (z[i] >= 1) < 2;", ["model.addConstr(gp.quicksum(_cmp_sum_list_1) <= 1, name='c4_card')"]),
    ("sum(i in 1..3) (z[i] >= 1) == 2.5;",
     ["model.addConstr(gp.quicksum(_cmp_sum_list_1) == 2.5, name='c4_card')"]),
    # a variable tied to whether a count reaches a threshold
    ("x == (sum(i in 1..3) (z[i] >= 1) > 1);", [
        "# Reified cardinality (binop): x == (sum(comparisons) >= 2)",
        "model.addConstr(2 * x - gp.quicksum(_cmp_sum_list_1) <= 0, name='c4_reif_card1')",
        "model.addConstr(gp.quicksum(_cmp_sum_list_1) - (2-1) - (_cmp_sum_list_1_len - 2 + 1) * x <= 0, "
        "name='c4_reif_card2')",
    ]),
    # '!=': two boolean variables, whole-number sides (gap 1), continuous ones (a small gap
    # from the scale); each side's big-M is the reach of x - 3 in [-3, 7] past its gap
    ("a != b;", ["model.addConstr(a + b == 1, name='c4_xor')"]),
    ("x != 3;", [
        "neq_flag_c4 = model.addVar(vtype=GRB.BINARY, name='neq_flag_c4')",
        "model.addConstr(x - 3 >= 1.0 - 4.0 * neq_flag_c4, name='c4_neq1')",
        "model.addConstr(x - 3 <= -1.0 + 8.0 * (1 - neq_flag_c4), name='c4_neq2')",
    ]),
    ("y != 3;", [
        "neq_flag_c4 = model.addVar(vtype=GRB.BINARY, name='neq_flag_c4')",
        "model.addConstr(y - 3 >= 1e-05 - 3.0000100030010106 * neq_flag_c4, name='c4_neq1')",
        "model.addConstr(y - 3 <= -1e-05 + 7.00001000700101 * (1 - neq_flag_c4), name='c4_neq2')",
    ]),
    # the plain row, strict comparisons shifted half-way to the next whole number
    ("x > 3;", ["model.addConstr(x >= (3) + 0.5, name='c4')"]),
    ("cap: x <= 3;", ["model.addConstr(x <= 3, name='cap')"]),
])
def test_constraint_forms_write_their_rows(constraints, expected):
    assert last_lines(constraints, len(expected)) == expected


def test_rows_inside_a_forall_take_the_loop_prefix_and_an_unnamed_flag():
    assert last_lines("forall(i in 1..3) z[i] != 1;", 3) == [
        "    neq_flag_c4_i = model.addVar(vtype=GRB.BINARY)",
        "    model.addConstr(z[i] - 1 >= 1.0 - 2.0 * neq_flag_c4_i, name='c4_i_neq1')",
        "    model.addConstr(z[i] - 1 <= -1.0 + 2.0 * (1 - neq_flag_c4_i), name='c4_i_neq2')",
    ]


@pytest.mark.parametrize("model, optimum", [
    # '!=' excludes only the value itself: 9 for a whole number, just below 10 for a real
    ("dvar int x in 0..10; maximize x; subject to { x != 10; }", 9),
    ("dvar float y in 0..10; maximize y; subject to { y != 10; }", pytest.approx(10 - 1e-5, abs=1e-9)),
    ("dvar float y in 0..10; minimize y; subject to { y != 0; y <= 0.5; }", pytest.approx(1e-5, abs=1e-9)),
    ("dvar boolean a; dvar boolean b; maximize a + 2*b; subject to { a != b; }", 2),
    ("dvar int x in 0..5; maximize x; subject to { (x >= 3) == false; }", 2),
    ("dvar int x in 0..5; dvar boolean a; maximize 10*a - x; subject to { a <= (x >= 3); }", 7),
    ("dvar int z[1..3] in 0..2; minimize sum(i in 1..3) z[i]; subject to { sum(i in 1..3) (z[i] >= 1) > 1; }", 2),
    ("dvar int z[1..3] in 0..2; dvar int y in 0..1; maximize sum(i in 1..3) z[i] + 10*y;"
     "subject to { y == (sum(i in 1..3) (z[i] >= 2) >= 2); sum(i in 1..3) z[i] <= 3; }", 3),
    ("dvar boolean a; dvar boolean b; maximize a + b; subject to { (a && b) != (a || b); }", 1),
])
def test_forms_reach_their_optimum(model, optimum):
    out = solve(model)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == optimum


def test_dependent_iterators_of_one_forall_are_nested_loops():
    model = ("int n = 3; dvar float+ x[1..n][1..n]; minimize sum(i in 1..n, j in 1..n) x[i][j];"
             "subject to { forall(i in 1..n) x[i][i] >= 0; forall(i in 1..n, j in i..n : i + j > 2) x[i][j] >= 1; }")
    assert constraint_lines(model)[-4:] == [
        "for i in range(1, n + 1):",
        "    for j in range(i, n + 1):",
        "        if ((i + j) > 2):",
        "            model.addConstr(x[(i, j)] >= 1, name='c1_i_j')",
    ]
    # a stale i from the first loop would give another count of rows
    assert solve(model)["objective_value"] == 5


def test_independent_iterators_keep_the_product_header():
    lines = constraint_lines("dvar float+ x[1..2][1..2]; minimize 0; subject to { forall(i in 1..2, j in 1..2) "
                             "x[i][j] >= 1; }")
    assert lines[:2] == ["import itertools  # needed for multi-index forall",
                         "for i, j in itertools.product(range(1, 2 + 1), range(1, 2 + 1)):"]


def test_a_numeric_sum_in_an_index_condition_adds_its_terms():
    model = ("dvar float+ x[1..3]; minimize sum(i in 1..3) x[i];"
             "subject to { forall(i in 1..3 : sum(k in 1..i) k >= 3) x[i] >= 1; }")
    assert constraint_lines(model)[1] == "    if (sum((k) for k in range(1, i + 1)) >= 3):"
    assert solve(model)["objective_value"] == 2
    counted = ("dvar float+ x[1..3]; minimize sum(i in 1..3) x[i];"
               "subject to { forall(i in 1..3 : sum(k in 1..3) (k <= i) >= 2) x[i] >= 1; }")
    assert constraint_lines(counted)[1] == "    if (sum((1 if (((k <= i))) else 0) for k in range(1, 3 + 1)) >= 2):"
    assert solve(counted)["objective_value"] == 2


def name(v):
    return {"type": "name", "value": v}


def number(v):
    return {"type": "number", "value": v}


def test_index_conditions_print_constraint_nodes_like_comparisons():
    gen = GurobiCodeGenerator({"declarations": []})
    node = {"type": "constraint", "op": "<=", "left": name("i"), "right": number(2)}
    assert gen._emit_index_condition({"type": "and", "left": node, "right": node}, {"i": "i"}) == \
        "(((i <= 2)) and ((i <= 2)))"
    with pytest.raises(ValueError, match="Unsupported operator"):
        gen._emit_index_condition(dict(node, op="); import os; ("), {"i": "i"})


def forall(iterators, constraint=None):
    return {"type": "forall_constraint", "iterators": iterators,
            "constraint": constraint or {"type": "constraint", "op": "<=", "left": number(0), "right": number(1)}}


def loop(var, start=1, end=2):
    return {"iterator": var, "range": {"type": "range_specifier", "start": number(start), "end": number(end)}}


def test_a_forall_without_iterators_is_refused_when_generated():
    gen = GurobiCodeGenerator({"declarations": [], "objective": {"type": "minimize", "expression": number(0)},
                               "constraints": [forall([])]})
    with pytest.raises(ValueError, match="at least one iterator"):
        gen.generate_code()


@pytest.mark.parametrize("var", ["x y", "a-b", "1x"])
def test_loop_variables_that_python_cannot_take_are_refused(var):
    gen = GurobiCodeGenerator({"declarations": []})
    with pytest.raises(SemanticError, match=repr(var).replace("(", r"\(")):
        gen._generate_single_constraint(forall([loop(var)]), "c0", {})


@pytest.mark.parametrize("var", ["lambda", "model", "gp", "itertools"])
def test_loop_variables_named_as_keywords_or_the_scripts_names_loop_under_their_own_spelling(var):
    gen = GurobiCodeGenerator({"declarations": []})
    gen._generate_single_constraint(forall([loop(var)]), "c0", {})
    assert f"for {var}_ in range(1, 2 + 1):" in gen.gurobi_code_lines
