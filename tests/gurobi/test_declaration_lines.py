"""The declaration section of the gurobipy script, line by line: decision
variables by type and index, bound arguments, set element lines, ranges,
sets and parameters with their literals, and the refusals with their
messages."""
import pytest

from support.gurobi_scripts import script_of, solve
from tarvo.mip_emit import GurobiCodeGenerator
from tarvo.semantic_error import SemanticError


def section(model_text, data_text=None):
    """The declaration lines of the script, without the heading and model.update()."""
    lines = script_of(model_text, data_text).split("\n")
    start = lines.index("# Decision Variables and Parameters") + 1
    return lines[start:lines.index("model.update()", start) - 1]


def declare(*decls, data=None):
    gen = GurobiCodeGenerator({"declarations": list(decls)}, data)
    gen._generate_declarations(list(decls))
    return gen.gurobi_code_lines[1:-3]


@pytest.mark.parametrize("model, lines", [
    ("dvar int+ n;", ["n = model.addVar(vtype=GRB.INTEGER, name='n', lb=0)"]),
    ("dvar int n;", ["n = model.addVar(vtype=GRB.INTEGER, name='n', lb=-GRB.INFINITY)"]),
    ("dvar float+ y;", ["y = model.addVar(vtype=GRB.CONTINUOUS, name='y', lb=0)"]),
    ("dvar float y;", ["y = model.addVar(vtype=GRB.CONTINUOUS, name='y', lb=-GRB.INFINITY)"]),
    ("dvar boolean b;", ["b = model.addVar(vtype=GRB.BINARY, name='b')"]),
    ("dvar int+ x[1..3];", ["x = _tarvo_add_vars(model, range(1, 3 + 1), vtype=GRB.INTEGER, name='x', lb=0)"]),
    ("dvar float x[1..2][1..3] in 0..5;",
     ["x = _tarvo_add_vars(model, itertools.product(range(1, 2 + 1), range(1, 3 + 1)), vtype=GRB.CONTINUOUS, "
      "name='x', lb=0, ub=5)"]),
    ("range R = 1..4; dvar int x[R] in 2..7;",
     ["R = 4", "x = _tarvo_add_vars(model, range(1, R + 1), vtype=GRB.INTEGER, name='x', lb=2, ub=7)"]),
    ("dvar boolean b[1..2] in 0..1;", ["b = _tarvo_add_vars(model, range(1, 2 + 1), vtype=GRB.BINARY, name='b')"]),
    # (a boolean family's bounds are written where they narrow 0..1)
    ("dvar boolean b[1..2] in 0..0;",
     ["b = _tarvo_add_vars(model, range(1, 2 + 1), vtype=GRB.BINARY, name='b', ub=0)"]),
    # One named set: the inline line, keeping the bounds.
    ("{string} S = {\"a\", \"b\"}; dvar float y[S];",
     ["S = ['a', 'b']", "y = _tarvo_add_vars(model, S, vtype=GRB.CONTINUOUS, name='y', lb=-GRB.INFINITY)"]),
    ("{string} S = {\"a\"}; float u[S] = [4]; dvar float+ y[i in S] in 0..u[i];",
     # A bound over the index is worked out per element, every key present.
     ["S = ['a']", "y = _tarvo_add_vars(model, S, vtype=GRB.CONTINUOUS, name='y', lb=0, "
      "ub={i: (u[i] if isinstance(u, dict) else u[S_index[i]]) for i in S})"]),
])
def test_variable_lines(model, lines):
    assert section(model + " minimize 0; subject to { }") == lines


def test_none_bounds_are_no_bounds():
    # `in 0..infinity` reaches the generator as an upper bound of None.
    assert section("dvar float x[1..2] in 0..infinity; minimize 0;") == [
        "x = _tarvo_add_vars(model, range(1, 2 + 1), vtype=GRB.CONTINUOUS, name='x', lb=0)"]
    decl = {"type": "dvar_indexed", "name": "y", "var_type": "float", "lower_bound": None, "upper_bound": None,
            "dimensions": [{"type": "range_index", "start": {"type": "number", "value": 1},
                            "end": {"type": "number", "value": 2}}]}
    assert declare(decl) == ["y = _tarvo_add_vars(model, range(1, 2 + 1), vtype=GRB.CONTINUOUS, name='y', lb=-GRB.INFINITY)"]
    assert GurobiCodeGenerator({})._decl_dvar_bound_args(decl) == ""


def test_a_typed_set_declared_in_the_model_keeps_its_elements_for_the_variables_over_it():
    model = ('{string} S = {"a", "b"}; range R = 1..2; float p[S][R] = [[1, 2], [3, 4]];'
             "dvar float+ x[S][R]; maximize sum(s in S, r in R) x[s][r];"
             "subject to { forall(s in S, r in R) x[s][r] <= 1; }")
    assert "S = ['a', 'b']" in section(model)
    assert "S = []" not in script_of(model)
    result = solve(model)
    assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(4)


def test_a_typed_set_with_data_takes_the_data_as_the_scipy_back_end_does():
    decl = {"type": "typed_set", "name": "S", "value": ["m"]}
    assert declare(decl, data={"S": ["d1", "d2"]}) == ["S = ['d1', 'd2']"]
    assert declare({"type": "typed_set", "name": "S", "value": []}, data={"S": ["d"]}) == ["S = ['d']"]
    assert declare({"type": "typed_set_external", "name": "S"}) == ["S = []"]


def test_an_element_line_is_written_once_per_set():
    s = {"type": "set_declaration", "name": "S"}
    dims = [{"type": "named_set_dimension", "name": "S"}, {"type": "range_index",
            "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 2}}]
    x = {"type": "dvar_indexed", "name": "x", "var_type": "float+", "dimensions": dims}
    y = dict(x, name="y", var_type="int")
    assert declare(s, x, y, data={"S": [1, 2]}) == [
        "S = [1, 2]", "S = [1, 2]",
        "x = _tarvo_add_vars(model, itertools.product(S, range(1, 2 + 1)), vtype=GRB.CONTINUOUS, name='x', lb=0)",
        "y = _tarvo_add_vars(model, itertools.product(S, range(1, 2 + 1)), vtype=GRB.INTEGER, name='y', lb=-GRB.INFINITY)"]


@pytest.mark.parametrize("decl, data, line", [
    ({"type": "parameter_inline", "name": "p", "value": 2.5}, None, "p = 2.5"),
    ({"type": "parameter_external", "name": "p"}, {"p": [1, "a"]}, "p = [1, 'a']"),
    ({"type": "parameter_external_indexed", "name": "p"}, {"p": {(1,): 2}}, "p = {(1,): 2}"),
    ({"type": "parameter_external_explicit", "name": "p"}, {"p": 1e-05}, "p = 1e-05"),
    # Values that have no literal are written as the expressions that make them.
    ({"type": "parameter_external", "name": "cap"}, {"cap": float("inf")}, "cap = float('inf')"),
    ({"type": "parameter_external", "name": "lo"}, {"lo": [float("-inf"), float("nan")]},
     "lo = [float('-inf'), float('nan')]"),
    ({"type": "set_declaration", "name": "S"}, {"S": ["it's", "b"]}, "S = [\"it's\", 'b']"),
    ({"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 3},
      "end": {"type": "binop", "op": "+", "left": {"type": "name", "value": "N"},
              "right": {"type": "number", "value": 1}}}, None, "R = (N + 1)"),
])
def test_data_declaration_lines(decl, data, line):
    assert declare(decl, data=data) == [line]


def test_an_inline_indexed_parameter_over_a_set_is_keyed_by_one_element_tuples():
    s = {"type": "set_of_tuples", "name": "S", "value": ["a", "b"]}
    p = {"type": "parameter_inline_indexed", "name": "p", "value": [1, 2],
         "dimensions": [{"type": "named_set_dimension", "name": "S"}]}
    assert declare(s, p) == ["p = {('a',): 1, ('b',): 2}"]
    with pytest.raises(SemanticError, match=r"^Parameter 'p' length 3 does not match index set 'S' length 2\.$"):
        declare(s, dict(p, value=[1, 2, 3]))


@pytest.mark.parametrize("decl, message, lineno", [
    ({"type": "range_declaration_external", "name": "R", "lineno": 3},
     "Range 'R' declared as external. Ranges must be defined in the model with explicit bounds "
     "(e.g., range Items = 1..N;)", 3),
    ({"type": "set_declaration", "name": "S", "lineno": 4, "value": [1]},
     "Set 'S' declared in .mod but not found in .dat file.", 4),
    ({"type": "parameter_external", "name": "p", "lineno": 5},
     "Parameter 'p' declared in .mod but not found in .dat file. Add '= ...;' to explicitly declare it as "
     "external if intended.", 5),
    ({"type": "parameter_external_explicit_indexed", "name": "p", "lineno": 6},
     "Parameter 'p' declared with '= ...' in .mod but not found in .dat file.", 6),
])
def test_declarations_without_data_are_refused(decl, message, lineno):
    with pytest.raises(SemanticError) as err:
        declare(decl)
    assert str(err.value) == message and err.value.lineno == lineno


def test_kinds_without_an_emitter_and_skipped_kinds():
    gen = GurobiCodeGenerator({"declarations": []})
    with pytest.raises(SemanticError,
                       match=r"^Semantic Error: the back end does not take a node of kind 'set' as a declaration\.$"):
        gen._generate_declarations([{"type": "dvar", "name": "x", "var_type": "int"}, {"type": "set", "name": "S"}])
    assert gen.gurobi_code_lines[-1] == "x = model.addVar(vtype=GRB.INTEGER, name='x', lb=-GRB.INFINITY)"
    assert declare({"type": "dexpr", "name": "e"}, {"type": "tuple_array", "name": "t"},
                   {"type": "set_of_tuples", "name": "T"}) == []


def test_names_the_script_cannot_hold_are_refused():
    with pytest.raises(SemanticError, match="is not a valid Python identifier"):
        declare({"type": "dvar", "name": "x') ; import os #", "var_type": "int"})


# Keywords and the script's own names are written with a trailing '_'; the
# variables keep their model names.
@pytest.mark.parametrize("decl, data, line", [
    ({"type": "dvar", "name": "model", "var_type": "int"}, None,
     "model_ = model.addVar(vtype=GRB.INTEGER, name='model', lb=-GRB.INFINITY)"),
    ({"type": "dvar", "name": "lambda", "var_type": "int"}, None,
     "lambda_ = model.addVar(vtype=GRB.INTEGER, name='lambda', lb=-GRB.INFINITY)"),
    ({"type": "dvar", "name": "lambda_", "var_type": "int"}, None,
     "lambda__ = model.addVar(vtype=GRB.INTEGER, name='lambda_', lb=-GRB.INFINITY)"),
    ({"type": "parameter_external", "name": "gp"}, {"gp": 1}, "gp_ = 1"),
    ({"type": "typed_set", "name": "GRB", "value": [1]}, None, "GRB_ = [1]"),
])
def test_keywords_and_the_scripts_names_are_written_apart(decl, data, line):
    assert line in declare(decl, data=data)


@pytest.mark.parametrize("node", [
    {"type": "name", "value": "a+b"},
    {"type": "indexed_name", "name": "x]; import os; y = x[", "dimensions": []},
    {"type": "indexed_name", "name": "x", "dimensions": [{"type": "name_reference_index", "name": "i)+(j"}]},
])
def test_names_in_expressions_that_are_no_identifiers_are_refused(node):
    with pytest.raises(SemanticError, match="is not a valid Python identifier"):
        GurobiCodeGenerator({"declarations": []})._traverse_expression(node, {}, True)


def test_operators_the_emitters_do_not_know_are_refused():
    node = {"type": "binop", "op": "+ __import__('os') +", "left": {"type": "number", "value": 1},
            "right": {"type": "number", "value": 2}}
    with pytest.raises(SemanticError, match=r"^Semantic Error: Unsupported operator in binop: \+ __import__"):
        GurobiCodeGenerator({"declarations": []})._traverse_expression(node, {}, True)
