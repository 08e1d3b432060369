"""A caller's data dictionary holds one number or text wherever the model
declares one: for a parameter without dimensions, and for each entry of an
indexed parameter once all its indices are given. A list, a tuple, a map, a
set or None there is refused while the data is read, by both back ends in
the same words, naming the parameter and its declaration's line; the
gurobipy script is never written around it (where it failed when run, in a
bare TypeError). What one back end reads as a value (True for an int, an
int for a float, NumPy's scalars) the other reads too."""
import contextlib
import io

import numpy as np
import pytest

from tarvo._solvers import SOLVERS, generator_class
from tarvo.mip_emit import GurobiCodeGenerator
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler

TAIL = "dvar float+ v in 0..9;\nmaximize v;\nsubject to { v <= {}; }\n"


def model(declaration, used):
    return declaration + "\n" + TAIL.replace("{}", used)


SCALAR_INT = model("int a = ...;", "a")
SCALAR_FLOAT = model("float a = ...;", "a")
SCALAR_BOOL = model("boolean a = ...;", "4 * a")
SCALAR_TEXT = ('string a = ...;\ndvar float+ v in 0..9;\nmaximize v;\n'
               'subject to { v <= 4; if (a == "s") v <= 2; }\n')
ARRAY = model("int a[1..2] = ...;", "a[1] + a[2]")
GRID = model("float q[1..2][1..2] = ...;", "q[1][2] + q[2][1]")
OVER_TUPLES = ('tuple T { int k; string n; }\n{T} S = {<1, "a">, <2, "b">};\nfloat c[S] = ...;\n'
               'dvar float+ v in 0..9;\nmaximize v;\nsubject to { v <= sum(t in S) c[t]; }\n')


def nested(levels, inner=4):
    for _ in range(levels):
        inner = [inner]
    return inner


# (case, model, data text, the caller's entry for the parameter, words after "Data for ...", line)
REFUSED = [
    ("a list of a list for an int", SCALAR_INT, "a = 1;", [[4]], "'a' must be an integer, not [[4]]", 1),
    ("fifty lists for an int", SCALAR_INT, "a = 1;", nested(50),
     "'a' must be an integer, not " + "[" * 50 + "4" + "]" * 9 + "...", 1),
    ("a list for an int", SCALAR_INT, "a = 1;", [4], "'a' must be an integer, not [4]", 1),
    ("a tuple for an int", SCALAR_INT, "a = 1;", (4,), "'a' must be an integer, not (4,)", 1),
    ("a map for an int", SCALAR_INT, "a = 1;", {"x": 4}, "'a' must be an integer, not {'x': 4}", 1),
    ("None for an int", SCALAR_INT, "a = 1;", None, "'a' must be an integer, not None", 1),
    ("a NumPy array for an int", SCALAR_INT, "a = 1;", np.array([4]), "'a' must be an integer, not [4]", 1),
    ("a list for a float", SCALAR_FLOAT, "a = 1;", [[4.0]], "'a' must be a number, not [[4.0]]", 1),
    ("an empty map for a float", SCALAR_FLOAT, "a = 1;", {}, "'a' must be a number, not {}", 1),
    ("a set for a float", SCALAR_FLOAT, "a = 1;", {4.0}, "'a' must be a number, not {4.0}", 1),
    ("a range for a float", SCALAR_FLOAT, "a = 1;", range(2), "'a' must be a number, not range(0, 2)", 1),
    ("a list for a boolean", SCALAR_BOOL, "a = 1;", [1], "'a' must be true, false, 0 or 1, not [1]", 1),
    ("a list for a string", SCALAR_TEXT, 'a = "s";', ["s"], "'a' must be a string in double quotes, not ['s']", 1),
    ("None for a string", SCALAR_TEXT, 'a = "s";', None, "'a' must be a string in double quotes, not None", 1),
    ("lists for an int array's entries", ARRAY, "a = [1, 2];", [[1], [2]], "'a' must be an integer, not [1]", 1),
    ("a list for its second entry", ARRAY, "a = [1, 2];", [1, [2]], "'a' must be an integer, not [2]", 1),
    ("a list in a map by index", ARRAY, "a = [1, 2];", {1: 1, 2: [2]}, "'a' must be an integer, not [2]", 1),
    ("None for an entry", ARRAY, "a = [1, 2];", [None, 2], "'a' must be an integer, not None", 1),
    ("a list in a grid's row", GRID, "q = [[1, 2], [3, 4]];", [[1, [2]], [3, 4]],
     "'q' must be a number, not [2]", 1),
    ("a list in a map keyed by index pairs", GRID, "q = [[1, 2], [3, 4]];",
     {(1, 1): 1, (1, 2): [2], (2, 1): 3, (2, 2): 4}, "'q' must be a number, not [2]", 1),
    ("a list in a map over a set of tuples", OVER_TUPLES, "c = [1, 2];", {(1, "a"): 1, (2, "b"): [2]},
     "'c' must be a number, not [2]", 3),
]


def refusal(build, tree, data):
    with pytest.raises(SemanticError) as info:
        build(tree, data)
    return str(info.value), info.value.lineno


def scipy_build(tree, data):
    SciPyCSCCodeGenerator(tree, data).build_problem()


def gurobi_build(tree, data):
    GurobiCodeGenerator(tree, data).generate_code()


@pytest.mark.parametrize("text, data_text, entry, words, line", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_many_values_or_none_where_one_stands_are_refused_alike(text, data_text, entry, words, line):
    tree, _, data = OPLCompiler().compile_model(text, data_text)
    name = words.split("'")[1]
    given = dict(data, **{name: entry})
    expected = f"Data for {words} (in the declaration of '{name}' at line {line})"
    assert refusal(scipy_build, tree, given) == (expected, line)
    assert refusal(gurobi_build, tree, given) == (expected, line)


def solved(solver, tree, data):
    script = generator_class(solver)(tree, data).generate_code()
    namespace = {"results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(script, f"<{solver} script>", "exec"), namespace)
    return namespace["results_container"][SOLVERS[solver].results_key]


# (case, model, data text, the caller's entry, the optimum it gives)
READ = [
    ("True for an int", SCALAR_INT, "a = 1;", True, 1),
    ("a whole float for an int", SCALAR_INT, "a = 1;", 4.0, 4),
    ("NumPy's integer for an int", SCALAR_INT, "a = 1;", np.int64(4), 4),
    ("an int for a float", SCALAR_FLOAT, "a = 1;", 4, 4),
    ("a NumPy array of no dimension for a float", SCALAR_FLOAT, "a = 1;", np.array(4.5), 4.5),
    ("True for a boolean", SCALAR_BOOL, "a = 0;", True, 4),
    ("True in an int array", ARRAY, "a = [1, 2];", [True, 2], 3),
    ("a map keyed by index pairs", GRID, "q = [[1, 2], [3, 4]];", {(1, 1): 1, (1, 2): 2, (2, 1): 3, (2, 2): 4}, 5),
    ("a map of rows", GRID, "q = [[1, 2], [3, 4]];", {1: [1, 2], 2: (3, 4)}, 5),
    ("a map over a set of tuples", OVER_TUPLES, "c = [1, 2];", {(1, "a"): 1.5, (2, "b"): 2}, 3.5),
]


@pytest.mark.parametrize("text, data_text, entry, optimum", [r[1:] for r in READ], ids=[r[0] for r in READ])
def test_one_value_of_another_kind_is_read_alike(text, data_text, entry, optimum):
    tree, _, data = OPLCompiler().compile_model(text, data_text)
    name = next(d["name"] for d in tree["declarations"] if d["type"].startswith("parameter"))
    given = dict(data, **{name: entry})
    SciPyCSCCodeGenerator(tree, dict(given)).build_problem()
    GurobiCodeGenerator(tree, dict(given)).generate_code()
    for solver in ("scipy", "gurobi"):
        out = solved(solver, tree, dict(given))
        assert out["status"] == "OPTIMAL", (solver, out)
        assert out["objective_value"] == pytest.approx(optimum), solver
