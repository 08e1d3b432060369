"""The logical forms of the gurobipy back end: exact lines where callers rely
on them (auxiliary names, rows, numbers), and small models solved for real
for each fault these forms must not have: big-M rows that cut off the ends
of an interval, false equalities left free, comparisons compared with false,
auxiliaries built outside the loops they depend on."""
import contextlib
import io

import pytest

from support.gurobi_scripts import script_of, solve
from tarvo.mip_emit import GurobiCodeGenerator
from tarvo.semantic_error import SemanticError

HEAD = "dvar int x in 0..10; dvar float z in 0..100; dvar boolean y; dvar boolean b;\n"


def generator(model_text=HEAD + "minimize x; subject to { }"):
    from tarvo.tarvo_core import OPLCompiler

    ast, data = OPLCompiler().parse(model_text, None)
    g = GurobiCodeGenerator(ast, data)
    g.generate_code()  # variables declared, bounds collected
    return g


def name(v):
    return {"type": "name", "value": v}


def num(v):
    return {"type": "number", "value": v}


def cmp(op, left, right):
    return {"type": "binop", "op": op, "left": left, "right": right, "sem_type": "boolean"}


def lines_after(g, call):
    before = len(g.gurobi_code_lines)
    result = call()
    return result, g.gurobi_code_lines[before:]


def test_reification_rows_of_a_bounded_comparison():
    g = generator()
    text = g._emit_reify_comparison(name("x"), num(3), "x", "3", ">=", "A")
    # x - 3 lies in [-3, 7]: each row's M is its own reach (3 below 0, 7 past the gap of 1)
    assert text.split("\n") == [
        "# Reify (x >= 3) -> A",
        "model.addConstr(x - 3 >= 0.0 - 3.0 * (1 - A), name='aux_reify_on1_A' )",
        "model.addConstr(x - 3 <= -1.0 + 8.0 * A, name='aux_reify_off1_A' )",
    ]


def test_a_comparison_without_a_finite_big_m_is_refused():
    g = generator("dvar float u; minimize u; subject to { }")
    # (quoted as the model writes it, in the SciPy back end's words: read both
    # ways, a strict comparison's negation, u >= 3, is the first row refused)
    with pytest.raises(SemanticError, match=r"^Semantic Error: the comparison 'u < 3' has no finite big-M: 'u' has no "
                                            r"finite lower bound \(none declared, and none follows from the "
                                            r"constraints\)\. Give 'u' a finite lower bound"):
        g._emit_reify_comparison(name("u"), num(3), "u", "3", "<", "A")
    # used one way only, only that way's bound is needed: u < 3 made true needs u's upper bound
    with pytest.raises(SemanticError, match="'u' has no finite upper bound"):
        script_of("dvar float+ u; minimize u; subject to { (u < 3) + (u >= 7) >= 1; }")
    # a truth its row holds at 0 or 1 is not switched: the way taken is a plain row
    off = script_of("dvar float+ u; minimize u; subject to { (u < 3) + 0 <= 0; }")
    assert "model.addConstr(u >= 3, name='c0')" in off and "_reify_" not in off
    on = script_of("dvar float+ u; minimize u; subject to { (u < 3) + 0 >= 1; }")
    assert "model.addConstr(u <= (3) - 1e-05, name='c0')" in on and "_reify_" not in on


def test_the_integrality_tolerance_is_the_one_the_switched_rows_need():
    script = script_of("dvar float u in 0..10; minimize u; subject to { (u < 3) + (u >= 7) >= 1; }")
    # M = 7 + gap against a gap of 1e-5: M times the tolerance stays a tenth of the gap
    tol = float(script.split("model.Params.IntFeasTol = ")[1].split("\n")[0])
    assert 7 * tol <= 1e-6 and tol >= 1e-9
    # no switched row: the tolerance every path sets by default
    assert "model.Params.IntFeasTol = 1e-06" in script_of(HEAD + "minimize x; subject to { x <= 3; }")
    # a big-M that no tolerance holds below the gap (1e11 against a gap of 1): an indicator
    # constraint holds the row itself, and the tolerance stays the default
    script = script_of("dvar int x in 0..100000000000; dvar int y in 0..5; maximize y; "
                       "subject to { y <= 5 * (x <= 3); }")
    assert ") >> (" in script and "model.Params.IntFeasTol = 1e-06" in script
    # a big-M past the largest coefficient the solvers take
    with pytest.raises(SemanticError, match=r"spans too wide a range for a sound big-M \(M = [0-9.]+e\+16, "
                                            r"past the largest coefficient the solvers take, 1e15\)"):
        script_of("dvar int x in 0..10000000000000000; dvar int y in 0..5; maximize y; "
                  "subject to { y <= 5 * (x <= 3); }")


def test_a_comparison_an_infinite_constant_decides_fixes_its_binary():
    g = generator()
    text = g._emit_reify_comparison(name("x"), num(float("inf")), "x", "float('inf')", "<=", "A")
    assert text.split("\n") == [
        "# (x <= float('inf')) is decided by its infinite constant",
        "model.addConstr(A == 1, name='aux_reify_inf_A' )",
    ]
    # a 0/1 value of the objective: the constant, no binary
    assert "_tarvo_set_objective(model, (x + 0), GRB.MAXIMIZE)" in script_of(HEAD + "maximize x + (x >= infinity);")


# (refused at the constraint they stand in, quoted as the model writes them)
@pytest.mark.parametrize("model, data, message", [
    # the infinity is one element of an array: which pass meets it is known when the script runs
    ("float cap[1..2] = [infinity, 3]; dvar int x in 0..5; maximize x; "
     "subject to { forall(i in 1..2) (x <= cap[i]) + 0 >= 1; }", None,
     "Semantic Error: the back end does not take the comparison 'x <= cap[i]' as a 0/1 value: a value of the data it "
     "reads is infinite at some index, which the gurobipy script knows only when it runs (the SciPy back end takes "
     "it: solver='scipy') (in constraint 1: forall(...) (x <= cap[...]) + 0 >= 1 at line 1)"),
    ("float cap[1..2] = ...; dvar int x in 0..5; dvar boolean b; maximize x; "
     "subject to { forall(i in 1..2) b == 1 => x <= cap[i] || x >= 2; }", "cap = [3, infinity];",
     "Semantic Error: the back end does not take the comparison 'x <= cap[i]' as a 0/1 value: a value of the data it "
     "reads is infinite at some index, which the gurobipy script knows only when it runs (the SciPy back end takes "
     "it: solver='scipy') (in constraint 1: forall(...) b == 1 => ... at line 1)"),
    ("float cap = infinity; dvar int x in 0..5; maximize x; subject to { (x + cap <= cap) + 0 >= 0; }", None,
     "Semantic Error: the constant part of the comparison '(x + cap) <= cap' is undefined (NaN): infinities on both "
     "sides cancel nowhere. (in constraint 1: (x + cap <= cap) + 0 >= 0 at line 1)"),
])
def test_infinities_a_comparison_cannot_be_decided_by_are_refused(model, data, message):
    with pytest.raises(SemanticError) as raised:
        script_of(model, data)
    assert str(raised.value) == message


def test_boolean_auxiliaries_in_the_order_of_their_operands():
    g = generator()
    node = {"type": "and", "left": cmp(">=", name("x"), num(1)), "right": {"type": "not", "value": cmp("<=", name("x"), num(2))}}
    result, lines = lines_after(g, lambda: g._boolean_expr_to_binary_expr(node, {}, "c0"))
    assert result == "_and_bool_2"
    assert [l for l in lines if not l.startswith(("model.addConstr(x", "# Reify"))] == [
        "_cmp_expr_1 = model.addVar(vtype=GRB.BINARY)",
        "_cmp_expr_2 = model.addVar(vtype=GRB.BINARY)",
        "_not_bool_1 = model.addVar(vtype=GRB.BINARY, name='_not_bool_1_c0')",
        "model.addConstr(_not_bool_1 + _cmp_expr_2 == 1, name='c0_not')",
        "_and_bool_2 = model.addVar(vtype=GRB.BINARY, name='_and_bool_2_c0')",
        "model.addConstr(_and_bool_2 <= _cmp_expr_1, name='c0_and_l')",
        "model.addConstr(_and_bool_2 <= _not_bool_1, name='c0_and_r')",
        "model.addConstr(_and_bool_2 >= _cmp_expr_1 + _not_bool_1 - 1, name='c0_and_link')",
    ]


def test_scope_of_generator_clauses_and_its_key():
    g = generator()
    g._active_iterator_ranges = {"i": "range(1, 3 + 1)", "j": "J"}
    assert g._active_scope_iterators({"j": "j"}) == (["j"], ["J"])
    assert g._active_scope_iterators({"i": "i", "j": "j"}, ("j",)) == (["i"], ["range(1, 3 + 1)"])
    assert g._format_scope_key_expr(["i"], {"i": "i"}) == "(i,)"
    assert g._format_scope_key_expr(["i", "j"], {"i": "i"}) == "(i, j)"
    assert g._comparison_sum_accessors({"list_name": "L", "len_name": "L_len", "scope_vars": ("i",)}, {"i": "i"}) == (
        "L[(i,)]", "L_len[(i,)]")


@pytest.mark.parametrize("node, expected", [
    ({"type": "parenthesized_expression", "expression": {"type": "parenthesized_expression",
                                                         "expression": cmp("!=", name("x"), num(1))}}, True),
    ({"type": "binop", "op": "+", "left": name("x"), "right": num(1)}, False),
    (name("y"), False),
    ({"type": "parenthesized_expression"}, False),
    ("text", False),
])
def test_boolean_expression_nodes(node, expected):
    assert generator()._is_boolean_expr_node(node) is expected


def test_implication_indicator_forms():
    script = script_of(HEAD + "minimize x; subject to { z > 5 => y == 1; z >= 5 => b == true; y == 1 => x <= 3; }")
    assert "model.addGenConstrIndicator(y, 0, z <= 5, name='c4_indicator_contra')" in script
    # z - 5 lies in [-5, 95]: a continuous gap
    assert "model.addGenConstrIndicator(b, 0, z <= 4.99999, name='c5_indicator_contra_ge')" in script
    assert "model.addGenConstrIndicator(y, 1, x <= 3, name='c6_indicator')" in script


def test_general_implication_rows():
    script = script_of(HEAD + "minimize x; subject to { x >= 3 => z <= 10; }")
    assert ("implication_flag_c4 = model.addVar(vtype=GRB.BINARY, name='implication_flag_c4')"
            "  # 1 if antecedent True") in script
    # the flag's truth stated exactly: whole-number sides keep a gap of 1
    assert "model.addGenConstrIndicator(implication_flag_c4, 1, (x - 3) >= 0, name='c4_ant_ge_ind1')" in script
    assert "model.addGenConstrIndicator(implication_flag_c4, 0, (x - 3) <= -1.0, name='c4_ant_ge_ind0')" in script
    # z - 10 lies in [-10, 90]: only the consequent's upper reach is needed
    assert ("model.addConstr(z - 10 <= 0.0 + 90.0 * (1 - implication_flag_c4), name='c4_cons_on1')"
            in script)


# Each model: its optimum, which a fault of the logical forms would change.
SOLVED = {
    # the ends of the interval stay feasible (big-M with a margin)
    "boolean at its upper end": ("dvar boolean y; maximize y; subject to { (y <= 1) + 0 >= 1; }", 1),
    "boolean at its lower end": ("dvar boolean y; minimize y; subject to { (y >= 0) + 0 >= 1; }", 0),
    # a false equality really is unequal
    "count of equalities bounded above": (
        "dvar int z[1..3] in 0..2; maximize sum(i in 1..3) z[i]; subject to { sum(i in 1..3) (z[i] == 2) <= 1; }", 4),
    "equality antecedent": ("dvar int x in 0..5; dvar int y in 0..5; maximize x + y; subject to { x == 3 => y <= 1; "
                            "x <= 3; }", 7),
    "negated equality consequent": ("dvar int x in 0..5; dvar boolean b; maximize x + 3*b; "
                                    "subject to { b => (x == 5) == false; }", 7),
    # strict and non-strict at the boundary
    "strict comparison as a side": ("dvar int x in 0..5; dvar int y in 0..5; maximize y; "
                                    "subject to { (x > 3 && x <= 5) => y <= 1; x == 3; }", 5),
    # a comparison compared with false is its negation
    "comparison == false": ("dvar int x in 0..5; dvar int y in 0..5; maximize x + y; "
                            "subject to { (x >= 3) == false => y <= 1; x <= 2; }", 3),
    "boolean variable alone as antecedent": ("dvar boolean b; dvar int x in 0..5; maximize x + 10*b; "
                                             "subject to { b => x <= 3; }", 13),
    # counts over different ranges are different counts
    "equal bodies, different ranges": ("dvar int z[1..5] in 0..1; maximize sum(i in 1..5) z[i]; "
                                       "subject to { sum(i in 1..3) (z[i] >= 1) <= 1; sum(i in 1..5) (z[i] >= 1) <= 3; }",
                                       3),
    # nested counts are built inside the loops they depend on
    "nested counts": ("dvar int z[1..3][1..3] in 0..1; maximize sum(i in 1..3, j in 1..3) z[i][j]; "
                      "subject to { sum(i in 1..3) (sum(j in 1..3) (z[i][j] >= 1) >= 2) <= 1; }", 5),
    # a count inside a forall is the count of that pass
    "count inside a forall": ("dvar int z[1..3][1..3] in 0..1; maximize sum(i in 1..3, j in 1..3) z[i][j]; "
                              "subject to { forall(i in 1..3) sum(j in 1..3) (z[i][j] >= 1) <= i - 1; }", 3),
    # a later range that uses an earlier loop variable
    "dependent ranges": ("dvar int z[1..3] in 0..1; maximize sum(i in 1..3) z[i]; "
                         "subject to { sum(i in 1..3, j in i..3) (z[j] >= 1) <= 3; }", 2),
    # comparisons inside arithmetic inside a forall's sum
    "weighted comparisons inside a forall": ("dvar int z[1..3] in 0..2; maximize sum(i in 1..3) z[i]; "
                                             "subject to { forall(k in 1..2) sum(j in 1..3) j * (z[j] >= 1) <= 2 + k; }", 4),
    "comparison term inside a block": ("dvar int z[1..3] in 0..2; maximize sum(i in 1..3) z[i]; subject to { "
                                       "sum(i in 1..3) ((z[i] + (z[i] >= 2)) >= 3) <= 1; }", 4),
    # a binary compared with anything but a number is no indicator switch
    "binary compared with a variable, unequal": ("dvar boolean b; dvar int x in 0..1; dvar int y in 0..5; maximize y; "
                                                 "subject to { b == x => y <= 2; b == 0; x == 1; }", 5),
    "binary compared with a variable, equal": ("dvar boolean b; dvar int x in 0..1; dvar int y in 0..5; maximize y; "
                                               "subject to { b == x + 0 => y <= 2; b == 1; x == 1; }", 2),
    # a wide interval: a difference just past the threshold is still the comparison false
    "continuous difference just past a threshold": ("dvar float u in 0..1000000; maximize u; "
                                                    "subject to { (u <= 999990) + 0 == 0; u <= 999995; }", 999995),
    # a conditional stays one operand
    "conditional as an operand": ("int n = 2; dvar int x in 0..9; maximize x; "
                                  "subject to { x + (n >= 2 ? 3 : 5) <= 7; }", 4),
}


@pytest.mark.parametrize("case", list(SOLVED))
def test_logical_models_solve_to_their_optimum(case):
    model, optimum = SOLVED[case]
    out = solve(model)
    assert out["status"] == "OPTIMAL", out
    assert out["objective_value"] == pytest.approx(optimum, abs=1e-6)


@pytest.mark.parametrize("model, message", [
    ("dvar int x in 0..5; dvar int y in 0..5; maximize y; subject to { (x >= 3) == 2 => y <= 1; }",
     "can only be compared with true, false or another truth"),
    ("dvar int x in 0..5; maximize x; subject to { sum(i in 1..3) (x >= 1 ? i : 0) <= 2; }",
     "depends on a decision variable"),
])
def test_forms_python_cannot_evaluate_are_refused(model, message):
    with pytest.raises(SemanticError, match=message):
        script_of(model)


def test_a_sum_of_comparisons_printed_twice_is_built_once():
    g = generator("dvar int z[1..3] in 0..2; minimize z[1]; subject to { }")
    node = {"type": "sum", "iterators": [{"iterator": "i", "range": {"type": "range_specifier", "start": num(1),
                                                                      "end": num(3)}}],
            "expression": cmp(">=", {"type": "indexed_name", "name": "z",
                                     "dimensions": [{"type": "name_reference_index", "name": "i"}]}, num(1))}
    first, lines = lines_after(g, lambda: g._traverse_expression(node, {}))
    again, more = lines_after(g, lambda: g._traverse_expression(node, {}))
    assert first == again == "gp.quicksum(_cmp_sum_list_1)"
    assert lines[0] == "_cmp_sum_list_1 = []  # auxiliaries for sum of comparisons"
    assert lines[-1] == "_cmp_sum_list_1_len = len(_cmp_sum_list_1)  # cardinality of comparison terms"
    assert more == []
    assert g._comparison_sum_meta[id(node)]["len_var"] == "_cmp_sum_list_1_len"


def truth_within_tolerance_admits(model_text, value, truth):
    """Whether the rows of the model's one reified comparison of u hold with u
    at `value` while its binary stands as far from `truth` as the solver's
    integrality tolerance lets it: then the solver may count the comparison
    with the wrong truth."""
    script = script_of(model_text).split("\nprint(f'Tarvo/Gurobi")[0]
    env = {"results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(script, "<gurobi-script>", "exec"), env)
        model = env["model"]
        model.update()
        tol = model.Params.IntFeasTol
        for v in model.getVars():
            if v.VarName == "u":
                v.LB = v.UB = value
            elif v.VType == "B":
                v.VType = "C"
                v.LB = v.UB = 1 - tol if truth else tol
        model.optimize()
    return model.Status == 2  # OPTIMAL


@pytest.mark.parametrize("model", [
    # bounds the rows imply (u + v <= 10 over v >= 0)
    "dvar float u; dvar float+ v; dvar boolean b; minimize u; subject to { u >= -5; u + v <= 10; b == (u >= 3); }",
    # the interval of a loop variable, of data, of an array of data
    "dvar float u in 0..10; dvar boolean b; minimize u; subject to { forall(i in 3..3) b == (u >= i); }",
    "float c = 3; dvar float u in 0..10; dvar boolean b; minimize u; subject to { b == (u >= c); }",
    "float c[1..2] = [3, 3]; dvar float u in 0..10; dvar boolean b; minimize u; "
    "subject to { forall(i in 1..1) b == (u >= c[i]); }",
])
def test_the_integrality_tolerance_cannot_flip_a_reified_comparison(model):
    # u >= 3 is false at 2 and true at 4: a binary off by the tolerance keeps that
    assert not truth_within_tolerance_admits(model, 2, truth=True)
    assert not truth_within_tolerance_admits(model, 4, truth=False)
    assert truth_within_tolerance_admits(model, 3, truth=True)
    assert truth_within_tolerance_admits(model, 2.5, truth=False)
