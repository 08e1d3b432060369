"""Every kind of model-tree node, placed wherever a caller's tree may put a
node (a side of a constraint, a constraint, a declaration, the objective, an
index, the range of a loop), goes through both generators to a problem or
script, or to a SemanticError at the line of the statement that holds it
whose text quotes no generated code: never a NotImplementedError, KeyError,
TypeError or ValueError of a kind the back end has no case for."""
import copy
import re

import pytest

from support import ROOT
from support.nodes import (
    binop,
    cmp,
    cons,
    field,
    forall,
    iterator,
    literal,
    logic,
    loop,
    model,
    name,
    negation,
    num,
    over,
    paren,
    range_index,
    range_of,
    ref,
    string,
    sum_over,
    tuple_literal,
)
from tarvo._solvers import installed
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator

KINDS = re.findall(r'= "([a-z_]+)";', (ROOT / "src/model/node_kinds.hpp").read_text(encoding="utf-8"))

# Text that only generated code holds: a refusal quotes the model instead.
GENERATED = ("gp.", "isinstance", "_index[", "np.", "quicksum", "model.add")

IT = [over("i", 1, 2)]
R12 = range_index(1, 2)

# One well-formed node of every kind, with the fields the compiler writes.
EXAMPLES = {
    "number": num(2),
    "name": name("p"),
    "indexed_name": ref("x", 2),
    "binop": binop("+", ref("x", 2), num(1)),
    "uminus": {"type": "uminus", "value": ref("x", 2)},
    "parenthesized_expression": paren(ref("x", 2)),
    "sum": sum_over(ref("x", "i"), end=2),
    "minl": {"type": "minl", "args": [num(1), name("p")]},
    "maxl": {"type": "maxl", "args": [num(1), name("p")]},
    "min_agg": loop("min_agg", IT, name("i")),
    "max_agg": loop("max_agg", IT, name("i")),
    "conditional": {"type": "conditional", "condition": cmp(">", name("p"), num(1)), "then": num(3), "else": num(4)},
    "field_access": field(name("p"), "f"),
    "tuple_literal": tuple_literal(num(1), num(2)),
    "boolean_literal": literal(True),
    "string_literal": string("a"),
    "and": logic("and", cmp("<=", ref("x", 1), num(1)), cmp(">=", ref("x", 2), num(0)), "boolean"),
    "or": logic("or", cmp("<=", ref("x", 1), num(1)), cmp(">=", ref("x", 2), num(0)), "boolean"),
    "not": negation(cmp("<=", ref("x", 1), num(1)), "boolean"),
    "implies": logic("implies", cmp("<=", ref("x", 1), num(1)), cmp(">=", ref("x", 2), num(0)), "boolean"),
    "name_reference_index": {"type": "name_reference_index", "name": "p"},
    "index_expr": {"type": "index_expr", "expr": num(1)},
    "number_literal_index": {"type": "number_literal_index", "value": 1},
    "field_access_index": {"type": "field_access_index", "base": name("p"), "field": "f"},
    "aux_var": {"type": "aux_var", "name": "b"},
    "unaryop": {"type": "unaryop", "op": "-", "operand": ref("x", 2)},
    "constraint": cons(ref("x", 1), "<=", num(3)),
    "forall_constraint": forall(IT, cons(ref("x", "i"), "<=", num(3))),
    "implication_constraint": {"type": "implication_constraint", "antecedent": cons(name("b"), "==", num(1)),
                               "consequent": cons(ref("x", 1), "<=", num(3))},
    "index_constraint": {"type": "index_constraint", "expression": cmp(">", name("p"), num(1))},
    "written_rows": {"type": "written_rows", "first": 0, "count": 1},
    "dvar": {"type": "dvar", "name": "y", "var_type": "int"},
    "dvar_indexed": {"type": "dvar_indexed", "name": "y", "var_type": "float+", "dimensions": [R12]},
    "parameter_external": {"type": "parameter_external", "name": "pe"},
    "parameter_external_indexed": {"type": "parameter_external_indexed", "name": "pe", "dimensions": [R12]},
    "parameter_external_explicit": {"type": "parameter_external_explicit", "name": "pe", "value_type": "float"},
    "parameter_external_explicit_indexed": {"type": "parameter_external_explicit_indexed", "name": "pe",
                                            "value_type": "float", "dimensions": [R12]},
    "parameter_inline": {"type": "parameter_inline", "name": "w", "value_type": "float", "value": 2.0},
    "parameter_inline_indexed": {"type": "parameter_inline_indexed", "name": "v", "value_type": "float",
                                 "dimensions": [R12], "value": [1.0, 2.0]},
    "range_declaration_inline": {"type": "range_declaration_inline", "name": "E", "start": num(1), "end": num(2)},
    "set_declaration": {"type": "set_declaration", "name": "D", "value": [1, 2]},
    "typed_set": {"type": "typed_set", "name": "K", "value_type": "int", "value": [1, 2]},
    "typed_set_external": {"type": "typed_set_external", "name": "N", "value_type": "string"},
    "set_of_tuples": {"type": "set_of_tuples", "name": "S2", "tuple_type": "T",
                      "value": [{"elements": [1, 2]}, {"elements": [3, 4]}]},
    "set_of_tuples_external": {"type": "set_of_tuples_external", "name": "S", "tuple_type": "T"},
    "tuple_type": {"type": "tuple_type", "name": "T",
                   "fields": [{"name": "a", "field_type": "int"}, {"name": "f", "field_type": "int"}]},
    "tuple_array": {"type": "tuple_array", "name": "arr2", "tuple_type": "T", "index_set": "K",
                    "dimensions": [{"type": "named_set_dimension", "name": "K"}]},
    "tuple_array_external": {"type": "tuple_array_external", "name": "arr", "tuple_type": "T", "index_set": "R",
                             "dimensions": [{"type": "named_range_dimension", "name": "R", "start": num(1),
                                             "end": num(3)}]},
    "set_of_tuples_array_external": {"type": "set_of_tuples_array_external", "name": "SA", "tuple_type": "T",
                                     "dimensions": [R12]},
    "range_declaration_external": {"type": "range_declaration_external", "name": "RE"},
    "dexpr": {"type": "dexpr", "name": "tot", "var_type": "float", "expression": sum_over(ref("x", "i"), end=2)},
    "dexpr_indexed": {"type": "dexpr_indexed", "name": "d2", "var_type": "float", "dimensions": [R12],
                      "iterators": [{"iterator": "i"}], "expression": binop("*", num(2), ref("x", "i"))},
    "named_set_dimension": {"type": "named_set_dimension", "name": "R"},
    "named_range_dimension": {"type": "named_range_dimension", "name": "R", "start": num(1), "end": num(3)},
    "named_set": {"type": "named_set", "name": "R"},
    "named_range": {"type": "named_range", "name": "R"},
    "range_specifier": range_of(1, 2),
    "range_index": R12,
    "indexed_set": {"type": "indexed_set", "name": "R", "dimensions": [{"type": "number_literal_index", "value": 1}]},
    "range_data": {"type": "range_data", "start": 1, "end": 2},
}

# The lines of the statements of the model around the node.
DECLARED, OBJECTIVE, CONSTRAINT, PLACED = 1, 5, 6, 7


def tree(constraints=None, extra=None, objective=None):
    """range R = 1..3; dvar float x[R] in 0..10; float p = ...; dvar boolean
    b; minimize x[1]; subject to { x[1] <= 3; }, with a node put in."""
    declarations = [
        {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": num(3), "lineno": 1},
        {"type": "dvar_indexed", "name": "x", "var_type": "float+", "lineno": 2, "lower_bound": num(0),
         "upper_bound": num(10), "dimensions": [{"type": "named_range_dimension", "name": "R", "start": num(1),
                                                 "end": num(3)}]},
        {"type": "parameter_external_explicit", "name": "p", "value_type": "float", "lineno": 3},
        {"type": "dvar", "name": "b", "var_type": "boolean", "lineno": 4},
    ]
    if extra is not None:
        declarations.append(dict(extra, lineno=PLACED))
    out = model(declarations, "minimize", objective or ref("x", 1), constraints or [])
    out["objective"]["lineno"] = OBJECTIVE
    return out


def at(node):
    return dict(node, lineno=CONSTRAINT)


# Where a node goes: (name, the tree with `node` there, the line of the statement holding it).
SLOTS = [
    ("a side", lambda n: tree([at(cons(ref("x", 1), "<=", n))]), CONSTRAINT),
    ("a constraint", lambda n: tree([at(n)]), CONSTRAINT),
    ("a declaration", lambda n: tree(extra=n), PLACED),
    ("the objective", lambda n: tree(objective=n), OBJECTIVE),
    ("an index", lambda n: tree([at(cons({"type": "indexed_name", "name": "x", "dimensions": [n]}, "<=", num(3)))]),
     CONSTRAINT),
    ("a loop's range", lambda n: tree([at(forall([iterator("i", n)], cons(ref("x", "i"), "<=", num(3))))]),
     CONSTRAINT),
]


def generators():
    out = {"scipy": lambda t: SciPyCSCCodeGenerator(t, {"p": 2.0}).build_problem(),
           "scipy script": lambda t: SciPyCSCCodeGenerator(t, {"p": 2.0}).generate_code()}
    if installed("gurobi"):
        from tarvo.mip_emit import GurobiCodeGenerator

        out["gurobi script"] = lambda t: GurobiCodeGenerator(t, {"p": 2.0}).generate_code()
    return out


def test_the_table_holds_every_kind():
    assert sorted(EXAMPLES) == sorted(KINDS)
    assert all(node["type"] == kind for kind, node in EXAMPLES.items())


@pytest.mark.parametrize("slot, build, line", SLOTS, ids=[s[0] for s in SLOTS])
@pytest.mark.parametrize("kind", KINDS)
def test_a_node_of_any_kind_anywhere_builds_or_is_refused_at_its_line(kind, slot, build, line):
    for generator, make in generators().items():
        try:
            make(build(copy.deepcopy(EXAMPLES[kind])))
        except SemanticError as err:
            message = str(err)
            assert err.lineno == line, (generator, message)
            assert not [g for g in GENERATED if g in message], (generator, message)


# Fields of a node a caller may get wrong: each back end refuses them at the
# line, the operator in the same words.
WRONG_FIELDS = [
    ("a name nothing declares", name("zz"), None),
    ("an operator no back end knows", binop("%", num(1), num(2)), "Semantic Error: Unsupported operator in binop: %"),
]


@pytest.mark.parametrize("side, words", [w[1:] for w in WRONG_FIELDS], ids=[w[0] for w in WRONG_FIELDS])
def test_a_wrong_field_is_refused_at_its_line(side, words):
    for generator, make in generators().items():
        with pytest.raises(SemanticError) as err:
            make(tree([at(cons(ref("x", 1), "<=", copy.deepcopy(side)))]))
        assert err.value.lineno == CONSTRAINT, generator
        assert words is None or str(err.value).startswith(words), (generator, str(err.value))


def test_a_row_deeper_than_any_model_is_a_recursion_error_that_says_where():
    """(a caller's tree 5000 sums deep: every generator stops with a
    RecursionError naming what it was doing, in words)"""
    side = cmp(ref("x", 1), ">=", num(1))
    for _ in range(5000):
        side = binop("+", side, num(0))
    for generator, make in generators().items():
        with pytest.raises(RecursionError) as err:
            make(tree([at(cons(side, ">=", num(1)))]))
        assert re.match(r"maximum recursion depth exceeded while [a-z]", str(err.value)), (generator, str(err.value))


# A choice (`c ? a : b`) in every place the compiler or a caller's tree may
# put it, through every path of each back end and the check of its answer:
# never "a part the check cannot read". (name, the choice, the branch it
# takes, written in by hand for the answer to compare with)
CHOICES = [
    ("on the data", "(d[1] > 2 ? 1 : 2)", "2"),
    ("with a variable in a branch", "(d[2] > 2 ? y : 2)", "y"),
    ("nested", "(d[1] > 2 ? 1 : (d[2] > 2 ? y : 0))", "y"),
]

# (place, the model with {C} where the choice goes)
CHOICE_PLACES = [
    ("a side of a row", "maximize x + y; subject to { x + {C} <= 4; y <= 2; }"),
    ("a coefficient", "maximize x + y; subject to { forall(i in 1..2) {C} * x + d[i] * y <= 5; }"),
    ("a counted comparison", "maximize x + y; subject to { (x >= {C}) + (y >= 3) <= 1; }"),
    ("an implication", "maximize x + y; subject to { (y >= 2) => (x <= {C}); }"),
    ("a disjunction", "maximize x + 2*y; subject to { (x <= {C} - 1) || (y <= 1); }"),
    ("a strict row", "maximize x + y; subject to { x + {C} < 5; y <= 2; }"),
    ("the objective", "maximize x + {C}; subject to { x + y <= 4; }"),
    ("the objective beside a truth", "maximize (x >= {C}) + y - x; subject to { }"),
]
CHOICE_HEAD = "float d[1..2] = [1, 3]; dvar int x in 0..3; dvar int y in 0..3; "


def unmarked(node):
    """A compiled tree as a caller writes it by hand: without what the
    compiler marks its names with."""
    if isinstance(node, dict):
        return {k: unmarked(v) for k, v in node.items() if k != "refers_to"}
    if isinstance(node, list):
        return [unmarked(v) for v in node]
    return node


def tree_paths(solver, text):
    """{path: results map} for the model's tree handed over without marks:
    each back end's script run, and the SciPy problem solved."""
    import contextlib
    import io

    from support.backends import scipy_column
    from tarvo._solve import solve_problem
    from tarvo._solvers import SOLVERS, generator_class
    from tarvo.tarvo_core import OPLCompiler

    ast, data = OPLCompiler().parse(text, None)
    ast = unmarked(ast)
    namespace = {"results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(generator_class(solver)(ast, data).generate_code(), f"<{solver} script>", "exec"), namespace)
        outs = {"tree script": namespace["results_container"][SOLVERS[solver].results_key]}
        if solver == "scipy":
            outs["tree solve"] = solve_problem(generator_class(solver)(ast, data).build_problem())
    if solver == "gurobi":
        outs = {k: dict(v, solution={scipy_column(n): a for n, a in v.get("solution", {}).items()})
                for k, v in outs.items()}
    return outs


# (a branch holding a variable is no coefficient of a variable: that is a product)
CHOICE_CASES = [(c, w, t, p, m) for c, w, t in CHOICES for p, m in CHOICE_PLACES
                if not (p == "a coefficient" and t == "y")]


@pytest.mark.parametrize("choice, written, taken, place, model", CHOICE_CASES,
                         ids=[f"{c[0]} in {c[3]}" for c in CHOICE_CASES])
def test_a_choice_anywhere_is_read_by_every_check(backend, choice, written, taken, place, model):
    expected = backend.solve_all(CHOICE_HEAD + model.replace("{C}", taken))
    text = CHOICE_HEAD + model.replace("{C}", written)
    outs = dict(backend.solve_all(text), **tree_paths(backend.name, text))
    for path, out in outs.items():
        assert "cannot read" not in out.get("message", ""), (path, out["message"])
        assert out["status"] == "OPTIMAL", (path, out.get("message"))
        assert out["objective_value"] == pytest.approx(expected["solve"]["objective_value"], abs=1e-6), path
