"""The objective pass: cost vector, constant offset and script lines, the
unrolled sums with their comment lines, the operations with sum operands,
and emitted scripts that reach the expected optimum."""

import pytest

from support.nodes import binop, dvar, dvar_indexed, model, name, num, param, ref, sum_over
from support.scipy_models import error_of, run_script
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator

X3 = [dvar_indexed("x", 1, 3)]


def objective_of(declarations, objective, sense="minimize", data=None):
    """Runs the variable and objective passes; the generator and the lines of the objective."""
    gen = SciPyCSCCodeGenerator(model(declarations, sense, objective), data or {})
    gen._build_variables()
    start = len(gen.scipy_code_lines)
    gen._build_objective()
    return gen, gen.scipy_code_lines[start:]


# ---------------------------------------------------------------------------
# The vector, the offset and their lines


def test_constant_objective_without_columns():
    gen, lines = objective_of([], num(5))
    assert lines == ["# Objective vector c", "c = []", "objective_offset = 5.0"]
    assert gen.c == [] and gen.obj_const_offset == 5.0


@pytest.mark.parametrize("sense, costs", [
    ("minimize", [2.0, 0.0]),
    # every entry is negated, so an unmentioned column gets -0.0; the offset keeps its sign
    ("maximize", [-2.0, -0.0]),
    # only the exact word maximises
    ("Maximize", [2.0, 0.0]),
])
def test_sense_negates_costs_but_never_the_offset(sense, costs):
    gen, lines = objective_of([dvar("x", "float+"), dvar("y", "float+")],
                              binop("+", binop("*", num(2), name("x")), num(3)), sense)
    assert gen.c == costs
    assert gen.obj_const_offset == 3.0
    assert lines[-2:] == [f"c = {costs!r}", "objective_offset = 3.0"]


def test_sum_is_unrolled_with_a_comment_line():
    data = {"p": [4, 5.5, -1]}
    gen, lines = objective_of(X3 + [param("p", 1, 3)], sum_over(binop("*", ref("p", "i"), ref("x", "i"))),
                              data=data)
    assert gen.c == [4.0, 5.5, -1.0]
    assert lines == ["# Objective vector c", "# Symbolic objective: sum((p[i] * x[i]) for i in range(1, 3 + 1))",
                     "c = [4.0, 5.5, -1.0]", "objective_offset = 0.0"]


def test_named_range_sum_comment_and_terms_naming_a_column_twice():
    decls = X3 + [{"type": "range_declaration_inline", "name": "R", "start": num(1), "end": num(3)}]
    body = binop("+", ref("x", "i"), ref("x", "i"))
    node = {"type": "sum", "iterators": [{"iterator": "i", "range": {"type": "named_range", "name": "R"}}],
            "expression": body}
    gen, lines = objective_of(decls, node)
    assert gen.c == [2.0, 2.0, 2.0]
    assert lines[1].endswith(" for i in R)")


def test_sum_filter():
    gen, _ = objective_of(X3, sum_over(ref("x", "i"), index_constraint=binop("!=", name("i"), num(2))))
    assert gen.c == [1.0, 0.0, 1.0]


def test_a_filter_over_a_decision_variable_is_refused():
    # neither every term kept nor none
    message = error_of(lambda: objective_of(X3, sum_over(ref("x", "i"), index_constraint=binop(">", ref("x", "i"), num(0)))))
    assert message.startswith("The filter of a loop must be decided by the data and the loop values alone")


def test_empty_sum_still_writes_its_comment_line():
    gen, lines = objective_of(X3, sum_over(ref("x", "i"), start=3, end=1))
    assert gen.c == [0.0, 0.0, 0.0]
    assert lines[1].startswith("# Symbolic objective: sum(")


def test_sum_below_the_top_operation_goes_to_the_evaluator():
    wrapped = {"type": "parenthesized_expression", "expression": sum_over(ref("x", "i"))}
    gen, lines = objective_of(X3, binop("+", wrapped, num(1)))
    assert gen.c == [1.0, 1.0, 1.0] and gen.obj_const_offset == 1.0
    assert not any(line.startswith("# Symbolic objective") for line in lines)


# ---------------------------------------------------------------------------
# Operations with sum operands


S = sum_over(ref("x", "i"))
S2 = sum_over(binop("*", num(2), ref("x", "i")))


X2 = {"type": "indexed_name", "name": "x", "dimensions": [{"type": "number_literal_index", "value": 2}]}


@pytest.mark.parametrize("expr, costs, offset, comments", [
    (binop("+", S, num(10)), [1.0, 1.0, 1.0], 10.0, 1),
    (binop("-", S, num(10)), [1.0, 1.0, 1.0], -10.0, 1),
    (binop("-", num(10), S), [-1.0, -1.0, -1.0], 10.0, 1),
    (binop("+", S, S2), [3.0, 3.0, 3.0], 0.0, 2),
    (binop("-", S, S2), [-1.0, -1.0, -1.0], 0.0, 2),
    (binop("-", S, binop("*", num(4), X2)), [1.0, -3.0, 1.0], 0.0, 1),
    (binop("+", X2, S), [1.0, 2.0, 1.0], 0.0, 1),
])
def test_binop_with_sum_operands(expr, costs, offset, comments):
    gen, lines = objective_of(X3, expr)
    assert gen.c == costs
    assert gen.obj_const_offset == offset
    assert sum(line.startswith("# Symbolic objective") for line in lines) == comments


@pytest.mark.parametrize("expr", [binop("*", num(2), S), binop("*", S, num(2))])
def test_a_scaled_sum_is_a_linear_objective(expr):
    gen = SciPyCSCCodeGenerator(model(X3, objective=num(0)), {})
    gen._build_variables()
    c = [0.0, 0.0, 0.0]
    gen._accumulate_objective_binop(expr, c)
    assert c == [2.0, 2.0, 2.0] and gen.obj_const_offset == 0.0


def test_failed_build_keeps_the_previous_vector_and_writes_no_vector_line():
    gen = SciPyCSCCodeGenerator(model(X3, objective=binop("+", name("q"), num(1))), {})
    gen._build_variables()
    gen.c = [7.0, 7.0, 7.0]
    with pytest.raises(SemanticError, match="'q'"):
        gen._build_objective()
    assert gen.c == [7.0, 7.0, 7.0]
    assert gen.scipy_code_lines[-1] == "# Objective vector c"


def test_missing_objective_fields_are_key_errors():
    gen = SciPyCSCCodeGenerator({"declarations": [], "constraints": [],
                                 "objective": {"type": "minimize"}}, {})
    with pytest.raises(KeyError, match="expression"):
        gen._build_objective()


# ---------------------------------------------------------------------------
# Vector updates


@pytest.mark.parametrize("op, expected", [
    ("+", [3.0, 1.0, 1.0]),
    ("-", [-1.0, 1.0, 1.0]),
    (None, [2.0, 1.0, 1.0]),
    ("anything", [2.0, 1.0, 1.0]),
])
def test_update_vector_from_coef_dict(op, expected):
    gen = SciPyCSCCodeGenerator(model(X3, objective=num(0)), {})
    gen._build_variables()
    vector = [1.0, 1.0, 1.0]
    gen._update_vector_from_coef_dict({"x_1": 2.0, "nope": 9.0}, vector, op=op)
    assert vector == expected


class D(dict):
    pass


class L(list):
    pass


@pytest.mark.parametrize("args, arg_name", [
    ((D(), []), "coef_dict"),
    ((None, []), "coef_dict"),
    (({}, L()), "vector"),
    (({}, (1.0,)), "vector"),
    (({}, [], 3), "op"),
])
def test_update_vector_argument_checks(args, arg_name):
    gen = SciPyCSCCodeGenerator(model([], objective=num(0)), {})
    with pytest.raises(TypeError, match=f"Argument '{arg_name}' has incorrect type"):
        gen._update_vector_from_coef_dict(*args)


def test_accumulate_objective_sum_sign_must_be_a_number():
    gen = SciPyCSCCodeGenerator(model(X3, objective=num(0)), {})
    gen._build_variables()
    c = [0.0, 0.0, 0.0]
    gen._accumulate_objective_sum(S, c, sign=-2)
    assert c == [-2.0, -2.0, -2.0]
    with pytest.raises(TypeError):
        gen._accumulate_objective_sum(S, c, sign="1")


# ---------------------------------------------------------------------------
# End to end


@pytest.mark.parametrize("sense, objective, value, solution", [
    # max sum p[i] * x[i] over 0/1 columns: take the positive weights
    ("maximize", sum_over(binop("*", ref("p", "i"), ref("x", "i"))), 9.5, [1.0, 1.0, 0.0]),
    # min of the same plus a constant: take the negative weight
    ("minimize", binop("+", sum_over(binop("*", ref("p", "i"), ref("x", "i"))), num(1)), -1.0 + 1.0,
     [0.0, 0.0, 1.0]),
    # a constant minus a sum, maximised
    ("maximize", binop("-", num(2), sum_over(binop("*", ref("p", "i"), ref("x", "i")))), 2.0 + 1.0,
     [0.0, 0.0, 1.0]),
])
def test_emitted_script_reaches_the_optimum(sense, objective, value, solution, capsys):
    decls = [dvar_indexed("x", 1, 3, "boolean"), param("p", 1, 3)]
    gen = SciPyCSCCodeGenerator(model(decls, sense, objective), {"p": [4, 5.5, -1]})
    out = run_script(gen.generate_code())
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(value)
    assert [out["solution"][f"x_{i}"] for i in (1, 2, 3)] == pytest.approx(solution)


def test_build_problem_objective_matches_the_script():
    decls = [dvar_indexed("x", 1, 3, "boolean"), param("p", 1, 3)]
    objective = binop("+", sum_over(binop("*", ref("p", "i"), ref("x", "i"))), num(2))
    gen = SciPyCSCCodeGenerator(model(decls, "maximize", objective), {"p": [1, 2, 3]})
    problem = gen.build_problem()
    assert problem.c == [-1.0, -2.0, -3.0]
    assert problem.objective_offset == 2.0
