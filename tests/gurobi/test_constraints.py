"""Objective and constraint lines: names from prefixes and labels, label
templates inside foralls, loops kept as loops with their guards, and the
simple bounds collected for the estimates (only where a constraint binds a
whole variable family)."""
import pytest

from support.gurobi_scripts import script_of
from tarvo.mip_emit import GurobiCodeGenerator
from tarvo.semantic_error import SemanticError


def constraint_lines(model_text, data_text=None):
    lines = script_of(model_text, data_text).split("\n")
    start = lines.index("# Constraints") + 1
    return lines[start:lines.index("", start)]


def test_top_level_rows_are_named_by_position_or_label():
    assert constraint_lines("dvar float+ x; dvar float+ y; minimize x;"
                            "subject to { x + y >= 2; cap: x <= 3; y > 1; }") == [
        "model.addConstr((x + y) >= 2, name='c0')",
        "model.addConstr(x <= 3, name='cap')",
        "model.addConstr(y >= (1) + 1e-05, name='c2')",
    ]


def test_a_forall_is_a_loop_with_its_guard_and_template_names():
    model = ("int n = 3; dvar float+ x[1..n][1..n]; minimize 0;"
             "subject to { forall(i in 1..n, j in 1..n : i != j) link: x[i][j] <= i; }")
    assert constraint_lines(model) == [
        "import itertools  # needed for multi-index forall",
        "for i, j in itertools.product(range(1, n + 1), range(1, n + 1)):",
        "    if (i != j):",
        "        model.addConstr(x[(i, j)] <= i, name=('link' + '[' + ','.join(str(v) for v in [i, j]) + ']'))",
    ]


def test_nested_foralls_derive_their_prefixes_and_restore_the_trackers():
    model = ("dvar float+ x[1..2][1..2]; minimize 0;"
             "subject to { forall(i in 1..2) forall(j in i..2) { x[i][j] <= 1; x[i][j] >= 0; } }")
    assert constraint_lines(model) == [
        "for i in range(1, 2 + 1):",
        "    for j in range(i, 2 + 1):",
        "        model.addConstr(x[(i, j)] <= 1, name='c0_i_j_0')",
        "        model.addConstr(x[(i, j)] >= 0, name='c0_i_j_1')",
    ]


def test_labels_take_effect_only_where_none_is_in_force_and_are_restored():
    gen = GurobiCodeGenerator({"declarations": []})
    x = {"type": "name", "value": "x"}
    gen.gurobi_var_map = {"x": "x"}
    row = {"type": "constraint", "op": "<=", "left": x, "right": {"type": "number", "value": 1}}
    outer = {"type": "forall_constraint", "label": "cap",
             "iterators": [{"iterator": "i", "range": {"type": "range_specifier",
                                                       "start": {"type": "number", "value": 1},
                                                       "end": {"type": "number", "value": 2}}}],
             "constraints": [dict(row, label="own"), dict(row, label_template={"name": "t", "iterators": []})]}
    gen._generate_single_constraint(outer, "c0", {})
    assert gen.gurobi_code_lines == ["for i in range(1, 2 + 1):",
                                     "    model.addConstr(x <= 1, name='cap')",
                                     "    model.addConstr(x <= 1, name='t')"]
    assert gen._active_label_name_expr is None
    assert gen._format_name_expr("c0", "_xor") == "'c0_xor'"
    gen._active_label_name_expr = "'cap'"
    assert gen._format_name_expr("c0", "it's") == "('cap' + \"it's\")"
    with pytest.raises(SemanticError, match=r"^Semantic Error: the back end does not take a node of kind 'odd' as a "
                                            r"constraint\.$"):
        gen._generate_single_constraint({"type": "odd", "label": "z"}, "c1", {})
    assert gen._active_label_name_expr == "'cap'"


def test_label_expressions():
    gen = GurobiCodeGenerator({"declarations": []})
    assert gen._compute_label_expr({}) == "'ct'"
    assert gen._compute_label_expr({"name": "ct", "iterators": ["i", "j"]}) == \
        "('ct' + '[' + ','.join(str(v) for v in [i, j]) + ']')"
    with pytest.raises(TypeError):
        gen._compute_label_expr({"iterators": [3]})


def test_a_forall_without_inner_constraints_is_refused():
    gen = GurobiCodeGenerator({"declarations": []})
    with pytest.raises(ValueError, match="^Forall constraint node missing 'constraint' or 'constraints' key.$"):
        gen._emit_forall_inner_constraints({}, "c0", ["i"], {"i": "i"})


@pytest.mark.parametrize("constraints, lbs, ubs", [
    # scalars, either side, equalities; the loosest bound is kept
    ("x >= 2; 5 >= x; x >= 1; x <= 4;", {"x": 1.0}, {"x": 5.0}),
    ("x == 4;", {"x": 4.0}, {"x": 4.0}),
    ("x > 5; x != 1;", {}, {}),
    # a whole family, bound by a forall over its declared range
    ("forall(i in 1..3) y[i] <= 7;", {}, {"y": 7.0}),
    # one element, a subset, or a filtered loop bind only part of the family
    ("y[1] == 4;", {}, {}),
    ("forall(i in 1..2) y[i] <= 7;", {}, {}),
    ("forall(i in 1..3 : i != 2) y[i] >= 1;", {}, {}),
    ("forall(i in 1..3 : i != 2) x >= 1;", {}, {}),
])
def test_bounds_are_collected_only_where_they_bind_the_whole_variable(constraints, lbs, ubs):
    from tarvo.tarvo_core import OPLCompiler
    ast, data = OPLCompiler().parse(f"dvar float x; dvar float y[1..3]; minimize 0; subject to {{ {constraints} }}")
    gen = GurobiCodeGenerator(ast, data)
    gen._collect_variable_bounds(ast["constraints"])
    assert gen._collected_lbs == lbs and gen._collected_ubs == ubs


def test_a_family_over_a_set_is_bound_by_a_loop_over_that_set():
    from tarvo.tarvo_core import OPLCompiler
    ast, data = OPLCompiler().parse('{string} S = {"a", "b"}; {string} T = {"a"}; dvar float z[S];'
                                    "minimize 0; subject to { forall(s in S) z[s] >= 2; forall(t in T) z[t] >= 1; }")
    gen = GurobiCodeGenerator(ast, data)
    gen._collect_variable_bounds(ast["constraints"])
    assert gen._collected_lbs == {"z": 2.0}
