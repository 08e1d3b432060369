"""Model trees handed over through the Python API by other programs: trees
that contain themselves or nest past any model end in an exception, never in
a crash or a loop without end, through every back end (each runs in a child
interpreter with a timeout), and trees or data that are wrong get an error that says what is
wrong and where. A short seeded run of the tree fuzzer (fuzz/tree_fuzz.py)
checks the same over many mutated trees."""
import copy
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import tarvo
from support import ROOT, TESTS_DIR
from support.nodes import binop, cons, name, num
from tarvo._solvers import generator_class, installed
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler

PACKAGE_DIR = str(Path(tarvo.__file__).resolve().parents[1])  # the build under test (the sanitizer one in `make asan`)


def compiled(model, data=""):
    return OPLCompiler().parse(model, data)


# ---------------------------------------------------------------------------
# Trees that contain themselves or nest past any model. Each builder returns
# (ast, data); the child builds both results on fresh trees.


def self_containing_list_beside_a_side():
    ast, data = compiled("dvar float+ x; minimize x; subject to { x <= 5; }")
    loop = []
    loop.append(loop)
    ast["constraints"].append(cons(name("x"), "<=", {**binop("+", name("x"), num(1)), "extra": loop}))
    return ast, data


def self_containing_range_bound():
    ast, data = compiled("range R = 1..3; dvar float+ x[R]; minimize sum(i in R) x[i];")
    bound = binop("+", num(1), None)
    bound["right"] = bound
    ast["declarations"][0]["end"] = bound
    return ast, data


def self_containing_parentheses_as_a_side():
    ast, data = compiled("dvar float+ x; minimize x; subject to { x <= 5; }")
    parens = {"type": "parenthesized_expression"}
    parens["expression"] = parens
    ast["constraints"][0]["right"] = parens
    return ast, data


def self_containing_parentheses_as_the_objective():
    ast, data = compiled("dvar float+ x; minimize x;")
    parens = {"type": "parenthesized_expression"}
    parens["expression"] = parens
    ast["objective"]["expression"] = parens
    return ast, data


def self_containing_bound_of_a_range_with_data():
    ast, data = compiled("range R = 1..3; float p[R] = ...; dvar float+ x[R]; minimize sum(i in R) p[i] * x[i];",
                         "p = [1 2 3];")
    bound = binop("+", num(1), None)
    bound["right"] = bound
    ast["declarations"][0]["end"] = bound
    return ast, data


def forall_over_very_many_dependent_iterators():
    ast, data = compiled("dvar float+ x; minimize x; subject to { forall(i in 1..1) x <= i; }")
    # Each range starts at the loop variable before it: the iterators are walked one inside the other.
    ast["constraints"][0]["iterators"] = [
        {"iterator": f"i{k}", "range": {"type": "range_specifier", "start": name(f"i{k - 1}") if k else num(1),
                                         "end": num(1)}}
        for k in range(100_000)]
    ast["constraints"][0]["constraint"]["right"] = name("i0")
    return ast, data


def self_containing_operands_in_a_loop_row():
    # Both operands are the node itself: every level doubles what a walk would visit.
    ast, data = compiled("dvar float+ x[1..2]; minimize x[1]; subject to { forall(i in 1..2) x[i] + 1 <= 5; }")
    twice = binop("+", None, None)
    twice["left"] = twice["right"] = twice
    ast["constraints"][0]["constraint"]["left"]["right"] = twice
    return ast, data


def self_containing_sum_range_in_a_loop_row():
    ast, data = compiled("dvar float+ x[1..2]; minimize x[1]; subject to { forall(i in 1..2) sum(j in 1..2) x[j] <= i; }")
    bound = binop("+", None, None)
    bound["left"] = bound["right"] = bound
    ast["constraints"][0]["constraint"]["left"]["iterators"][0]["range"]["end"] = bound
    return ast, data


def self_containing_field_access():
    ast, data = compiled("dvar float+ x; minimize x; subject to { x <= 5; }")
    access = {"type": "field_access", "field": "a"}
    access["base"] = access
    ast["constraints"][0]["right"] = access
    return ast, data


def self_containing_filter():
    ast, data = compiled("dvar float+ x[1..2]; minimize x[1]; subject to { forall(i in 1..2 : i >= 1) x[i] <= 5; }")
    condition = ast["constraints"][0]["index_constraint"]
    condition["left"] = condition
    return ast, data


def self_containing_negation_in_a_sum():
    # Each level may be read several ways: without the check up front, the
    # readings multiply with every level.
    ast, data = compiled("range R = 1..2; dvar boolean x[R]; minimize sum(i in R) x[i];")
    negation = {"type": "not", "left": num(1), "right": num(1), "op": "+", "iterators": []}
    negation["value"] = negation
    ast["objective"]["expression"]["expression"] = negation
    return ast, data


def sum_whose_filter_is_itself():
    ast, data = compiled("range R = 1..200000; dvar float+ x[R]; minimize sum(i in R : i >= 1) x[i];")
    total = ast["objective"]["expression"]
    total["index_constraint"] = total
    return ast, data


def sum_in_a_constraint_whose_filter_is_itself():
    ast, data = compiled("range R = 1..200000; dvar float+ x[R]; minimize x[1];\n"
                         "subject to { sum(i in R : i >= 1) x[i] <= 5; }")
    total = ast["constraints"][0]["left"]
    total["index_constraint"] = total
    return ast, data


def named_range_from_the_smallest_integer():
    # Its values are never listed: the data section reads it by its start.
    ast, data = compiled("int lo = ...; range R = lo..2; float p[R][1..1] = ...; dvar float+ x; minimize x;",
                         "lo = 1; p = [[1], [2]];")
    data["lo"] = -2 ** 63
    data["p"] = {1: {1: 1.0}, 2: {1: 2.0}}
    return ast, data


def parameter_of_very_many_dimensions():
    # The data section walks one level per dimension.
    ast, data = compiled("float p[1..1][1..1] = ...; dvar float+ x; minimize x;", "p = [[1]];")
    ast["declarations"][0]["dimensions"] *= 2500
    value = 1.0
    for _ in range(5000):
        value = [value]
    data["p"] = value
    return ast, data


HOSTILE = [self_containing_list_beside_a_side, self_containing_range_bound, self_containing_bound_of_a_range_with_data,
           self_containing_parentheses_as_a_side, self_containing_parentheses_as_the_objective,
           forall_over_very_many_dependent_iterators, self_containing_operands_in_a_loop_row,
           self_containing_sum_range_in_a_loop_row, self_containing_field_access, self_containing_filter,
           self_containing_negation_in_a_sum, sum_whose_filter_is_itself, sum_in_a_constraint_whose_filter_is_itself, named_range_from_the_smallest_integer,
           parameter_of_very_many_dimensions]
# Trees whose self-containing part every back end reads: never taken as they stand.
READ = {self_containing_field_access, self_containing_filter, self_containing_negation_in_a_sum, sum_whose_filter_is_itself,
        sum_in_a_constraint_whose_filter_is_itself}

CHILD = """
import sys
sys.path[:0] = {paths!r}
from tarvo._solvers import SOLVERS, generator_class, installed
import test_hostile_trees as cases
for solver in [name for name in SOLVERS if installed(name)]:
    generator = generator_class(solver)
    for stage in ("build_problem", "generate_code"):
        if not hasattr(generator, stage):
            continue
        ast, data = getattr(cases, {builder!r})()
        try:
            getattr(generator(ast, data), stage)()
            print(solver + "." + stage, "ok")
        except Exception as exc:
            print(solver + "." + stage, type(exc).__name__, str(exc)[:200])
"""


@pytest.mark.parametrize("builder", HOSTILE, ids=lambda b: b.__name__)
def test_trees_that_contain_themselves_end_in_an_exception(builder):
    code = CHILD.format(paths=[PACKAGE_DIR, str(Path(__file__).parent), str(TESTS_DIR)], builder=builder.__name__)
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, f"the interpreter died ({child.returncode}):\n{child.stderr[-2000:]}"
    lines = child.stdout.splitlines()
    assert any(line.startswith("gurobi.") for line in lines) == installed("gurobi"), lines
    for line in lines:
        stage, outcome = line.split(" ", 1)
        # A part nothing reads may go unnoticed; one that is read must be refused.
        refused = r"RecursionError maximum (recursion|nesting) depth exceeded"
        assert re.match(refused if builder in READ else "ok$|" + refused, outcome), line


# ---------------------------------------------------------------------------
# Errors that say what and where


TWO = "dvar float+ x; dvar float+ y;\nminimize x;\nsubject to { x + y <= 3; }"
RANGED = "int n = ...;\nrange R = 1..n;\ndvar float+ x[R];\nminimize sum(i in R) x[i];"
LOOKUP = '{string} S = ...;\nfloat c[S] = ...;\ndvar float+ x[S];\nminimize sum(s in S) c[s] * x[s];'
LOOKUP_DATA = 'S = {"a" "b"}; c = #["a": 1, "b": 2]#;'


def set_right(expr):
    return lambda ast, data: ast["constraints"][0].__setitem__("right", expr)


def set_data(key, value):
    return lambda ast, data: data.__setitem__(key, value)


def tuple_item_dropped(ast, data):
    data["A"] = [data["A"][0][:1]]


ERRORS = [
    # description, model, data, change, exception, message pattern, lineno
    ("range end beyond 64 bits", RANGED, "n = 3;", set_data("n", 2 ** 70), SemanticError,
     r"^An index bound does not fit in a 64-bit integer: 1180591620717411303424 "
     r"\(in the declaration of 'x' at line 3\)$", 3),
    ("range end not finite", RANGED, "n = 3;", set_data("n", float("inf")), SemanticError,
     r"^An index bound must be a whole number, not float inf \(in the declaration of 'x' at line 3\)$", 3),
    ("range bound of a parameter beyond 64 bits", "int n = ...;\nrange R = 1..n;\nfloat c[R] = ...;\nminimize 0;",
     "n = 1; c = [5];", set_data("n", -2 ** 64), SemanticError,
     r"^The range bound 'n' must be a whole number of at most 64 bits, not int -18446744073709551616 "
     r"\(in the declaration of 'c' at line 3\)$", 3),
    ("integer too long to write out", RANGED, "n = 3;", set_data("n", 10 ** 5000), ValueError,
     r"^An integer of about 5001 digits is too large for a model or its data$", None),
    ("division by zero", TWO, "", set_right(binop("/", num(1), num(0))), SemanticError,
     r"^Division by zero \(in constraint 1: x \+ y <= 1 / 0 at line 3\)$", 3),
    ("product of two columns", TWO, "", set_right(binop("*", name("x"), name("y"))), SemanticError,
     r"Unsupported nonlinear term type: variable \* variable \(in constraint 1: x \+ y <= x \* y at line 3\)$", 3),
    ("data key missing", LOOKUP, LOOKUP_DATA, lambda ast, data: data["c"].pop("b"), SemanticError,
     r"^No entry for index \['b'\] in 'c' \(in the objective at line 4\)$", 4),
    ("index that is no whole number", "float c[1..3] = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= c[2]; }",
     "c = [1 2 3];", lambda ast, data: ast["constraints"][0]["right"]["dimensions"].__setitem__(
         0, {"type": "number_literal_index", "value": 1.5}), SemanticError,
     r"^Index '1\.5' could not be resolved to int \(got 1\.5\) for param 'c' \(in constraint 1: x >= c\[\.\.\.\] at line 4\)$",
     4),
    ("data value that is no number", "{string} S = ...;\nrange R = 1..1;\nfloat c[S][R] = ...;\nminimize 0;",
     'S = {"a"}; c = [[1]];', set_data("c", [["x"]]), SemanticError,
     r"^Data for 'c' must be a number, not \"x\" \(in the declaration of 'c' at line 3\)$", 3),
    ("data value that is no value of a model", "float c = ...;\ndvar float+ x;\nminimize c * x;", "c = 1;",
     set_data("c", object()), SemanticError,
     r"^Data for 'c' holds <object object at 0x[0-9a-f]+> \(object\), which is no value of a model: give numbers, "
     r"texts, tuples, lists, sets or maps of them \(in the declaration of 'c' at line 1\)$", 1),
    ("tuple without the field read", "tuple T { string a; float w; }\n{T} A = ...;\ndvar float+ x[A];\n"
     "minimize sum(a in A) a.w * x[a];", 'A = {<"p", 2>};', tuple_item_dropped, SemanticError,
     r"^The tuple \('p',\) has no item for the field 'w' of the tuple type 'T' \(in the objective at line 4\)$", 4),
    ("range bound operator", "range R = 1..3;\nfloat c[R] = ...;\nminimize 0;", "c = [1 2 3];",
     lambda ast, data: ast["declarations"][0].__setitem__("end", binop("<", num(3), num(2))), SemanticError,
     r"^Unsupported range bound expr: the operator '<' \(in the declaration of 'c' at line 2\)$", 2),
    ("declaration that is no node", TWO, "", lambda ast, data: ast["declarations"].append(5), TypeError,
     r"^A declaration must be a node \(a dict\), not int 5", None),
    ("constraint that is no node", TWO, "", lambda ast, data: ast["constraints"].append([1]), TypeError,
     r"^A constraint must be a node \(a dict\), not list \[1\] \(in constraint 2\)$", None),
    ("text that is no valid Unicode", TWO, "", lambda ast, data: ast["declarations"][0].__setitem__("name", "x\ud800"),
     ValueError, r"^The text 'x\\ud800' is not valid Unicode \(it holds a lone surrogate\)$", None),
    ("truth value naming no column", "dvar boolean b[1..2];\nminimize 0;\nsubject to { b[1] || b[2]; }", "",
     lambda ast, data: ast["constraints"][0]["left"]["left"].update(type="name", value="b", sem_type="boolean"),
     SemanticError, r"^No decision variable column is named 'b' \(in constraint 1: b \|\| b\[\.\.\.\] at line 3\)$",
     3),
]


@pytest.mark.parametrize("model, data, change, exc, pattern, lineno", [e[1:] for e in ERRORS],
                         ids=[e[0] for e in ERRORS])
@pytest.mark.parametrize("stage", ["build_problem", "generate_code"])
def test_faults_say_what_and_where(stage, model, data, change, exc, pattern, lineno):
    ast, values = compiled(model, data)
    change(ast, values)
    with pytest.raises(exc) as info:
        getattr(SciPyCSCCodeGenerator(ast, values), stage)()
    assert type(info.value) is exc
    assert re.search(pattern, str(info.value)), str(info.value)
    if exc is SemanticError:
        assert info.value.lineno == lineno


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_every_back_end_refuses_data_that_is_no_value(solver):
    # Written into the gurobipy script, such an object was its repr, which does not run.
    ast, values = compiled("float c[1..2] = ...;\ndvar float+ x;\nminimize c[1] * x;", "c = [1, 2];")
    values["c"] = [1, print]
    with pytest.raises(SemanticError, match=r"^Data for 'c' holds <built-in function print> "):
        generator_class(solver)(ast, values).generate_code()
    # An element of a set is read as one of a list is.
    ast, values = compiled('{string} S = ...;\ndvar float+ x[S];\nminimize sum(s in S) x[s];', 'S = {"a"};')
    values["S"] = {"a", print}
    with pytest.raises(SemanticError, match=r"^Data for 'S' holds <built-in function print> "):
        generator_class(solver)(ast, values).generate_code()


# Binary data where the model reads numbers or texts: iterable, it was read
# as its byte values (a memoryview for an int gave "not found in
# environment"), or written into a script as a repr that does not run.
# (what the caller gives, under which parameter, how it is named)
BINARY = [
    (lambda: {"s": memoryview(b"ab")}, "s", "memoryview"),
    (lambda: {"n": memoryview(b"\x03")}, "n", "memoryview"),
    (lambda: {"f": [1.0, bytearray(b"2")]}, "f", "bytearray"),
    (lambda: {"f": {1: 1.0, 2: b"2"}}, "f", "bytes"),
    (lambda: {"S": {memoryview(b"a"), "b"}}, "S", "memoryview"),
]


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("given, key, kind", BINARY, ids=[f"{b[1]}-{b[2]}" for b in BINARY])
def test_binary_data_is_refused_naming_the_key_and_what_is_taken(solver, given, key, kind):
    ast, values = compiled(
        'string s = ...;\nint n = ...;\nfloat f[1..2] = ...;\n{string} S = ...;\ndvar float+ x;\nmaximize x;\n'
        "subject to { x <= n * f[1]; }",
        's = "a"; n = 3; f = [1, 2]; S = {"a"};',
    )
    values.update(given())
    with pytest.raises(SemanticError) as info:
        generator_class(solver)(ast, values).generate_code()
    assert str(info.value) == (
        f"Data for '{key}' holds binary data ({kind}), which is no value of a model: a model takes numbers, "
        f"texts (str: decode the bytes), tuples, lists, sets and maps of them (in the declaration of '{key}' at "
        f"line {info.value.lineno})"
    )
    assert info.value.lineno == {"s": 1, "n": 2, "f": 3, "S": 4}[key]


def test_an_error_from_a_constraint_carries_its_place_as_a_note():
    ast, data = compiled("dvar float+ x;\nminimize x;\nsubject to { cap: x <= 1; x >= 0; }")
    ast["constraints"][1] = {"type": "bogus_constraint"}
    with pytest.raises(SemanticError) as info:
        SciPyCSCCodeGenerator(ast, data).build_problem()
    assert str(info.value) == "Semantic Error: the back end does not take a node of kind 'bogus_constraint' as a " \
                              "constraint."
    assert info.value.__notes__ == ["while building constraint 2"]
    ast["constraints"][1] = copy.deepcopy(ast["constraints"][0])
    ast["constraints"][1]["right"] = {"type": "bogus"}
    del ast["constraints"][1]["lineno"]  # a caller's node, without a line
    with pytest.raises(SemanticError) as info:
        SciPyCSCCodeGenerator(ast, data).build_problem()
    assert info.value.__notes__ == ["while building constraint 2 'cap'"]




# ---------------------------------------------------------------------------
# The tree fuzzer, briefly


def test_a_short_seeded_fuzz_run_finds_nothing():
    env = dict(os.environ, PYTHONPATH=PACKAGE_DIR)
    run = subprocess.run([sys.executable, str(ROOT / "fuzz" / "tree_fuzz.py"), "--seed", "7", "--cases", "300"],
                         capture_output=True, text=True, timeout=600, env=env)
    assert run.returncode == 0 and "0 failure(s)" in run.stdout, run.stdout[-4000:] + run.stderr[-2000:]


# ---------------------------------------------------------------------------
# Texts and attributes that no cast takes: errors that say what and where


def set_on_generator(solver, attribute, value):
    def change():
        generator = generator_class(solver)(*compiled(TWO))
        setattr(generator, attribute, value)
    return change


def compiling(model, data=None):
    return lambda: OPLCompiler().compile_model(model, data, solver="scipy")


UNCAST = [
    ("var_names set to None", "scipy", set_on_generator("scipy", "var_names", None), TypeError,
     r"^'var_names' must be a list of texts, not NoneType$"),
    ("c set to None", "scipy", set_on_generator("scipy", "c", None), TypeError,
     r"^'c' must be a list of numbers, not NoneType$"),
    ("a column name with a lone surrogate", "scipy", set_on_generator("scipy", "var_names", ["x", "y\ud800"]),
     TypeError, r"^'var_names' must be a list of texts: item 1 is str holding a lone surrogate$"),
    ("the script's lines set to None", "gurobi", set_on_generator("gurobi", "gurobi_code_lines", None), TypeError,
     r"^'gurobi_code_lines' must be a list of texts, not NoneType$"),
    ("a lone surrogate in the model text", None, compiling("dvar float+ x;\nminimize x; // \ud800"), ValueError,
     r"^The model text is not valid Unicode: it holds a lone surrogate \(U\+D800\) at line 2, column 16\.$"),
    ("a lone surrogate in the data text", None, compiling("int n = ...;\nminimize n;", "\nn = 1; \udcff"), ValueError,
     r"^The data text is not valid Unicode: it holds a lone surrogate \(U\+DCFF\) at line 2, column 8\.$"),
]


@pytest.mark.parametrize("solver, change, exc, pattern", [u[1:] for u in UNCAST], ids=[u[0] for u in UNCAST])
def test_what_no_cast_takes_is_an_error_that_says_what(solver, change, exc, pattern):
    if solver and not installed(solver):
        pytest.skip(f"the {solver} back end is not installed")
    with pytest.raises(exc, match=pattern) as info:
        change()
    assert type(info.value) is exc


@pytest.mark.parametrize("where, model, data, lineno", [
    ("data", "int n = ...;\ndvar float+ x;\nminimize x;", "\n\nn = " + "7" * 5000 + ";", 3),
    ("model", "dvar float+ x;\nminimize x + " + "7" * 5000 + ";", None, 2),
])
def test_an_integer_of_thousands_of_digits_is_refused_at_its_line(where, model, data, lineno):
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(model, data)
    # (the line comes first, "data line N:" in the data, and its quote is cut short)
    first, quoted = str(info.value).split("\n")
    assert first == (f"{'data line' if where == 'data' else 'line'} {lineno}: An integer of 5000 digits is too large "
                     "for a model or its data (at most 4300 digits).")
    assert quoted.startswith(f" {lineno} | ") and len(quoted) < 220
    assert info.value.lineno == lineno
    assert info.value.source == where


def test_a_declaration_name_that_is_no_text_is_named_as_such_by_the_gurobipy_back_end():
    if not installed("gurobi"):
        pytest.skip("the gurobi back end is not installed")
    ast, data = compiled("float p = 3;\ndvar float+ x;\nminimize x;")
    ast["declarations"][0]["name"] = 7
    with pytest.raises(TypeError, match=r"^A name of a declaration or of the data must be a text, not int 7$"):
        generator_class("gurobi")(ast, data).generate_code()


SET_MODEL = "{string} P = ...;\ndvar float+ x[P];\nminimize sum(p in P) x[p];\nsubject to { forall(p in P) x[p] >= 1; }"


@pytest.mark.parametrize("items", [lambda: iter(["a", "b"]), lambda: (s for s in "ab"),
                                   lambda: {"elements": iter(["a", "b"])}], ids=["iter", "generator", "record"])
@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_every_back_end_refuses_data_read_only_once(solver, items):
    # The first reader used it up: the SciPy script's data line was the
    # iterator's repr, which does not run.
    ast, values = compiled(SET_MODEL, 'P = {"a"};')
    values["P"] = items()
    with pytest.raises(SemanticError, match=r"^Data for 'P' holds an iterator \((list_iterator|generator)\), which "
                                            r"can be read only once: give a list, a tuple or a set of its items"):
        generator_class(solver)(ast, values).generate_code()


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_a_set_given_as_an_element_record_holds_its_elements(solver):
    # The SciPy back end read the record's keys: a set of the one text "elements".
    ast, values = compiled(SET_MODEL, 'P = {"a"};')
    values["P"] = {"elements": ["a", "b"]}
    code = generator_class(solver)(ast, values).generate_code()
    assert "P = ['a', 'b']" in code.splitlines()
    if solver == "scipy":
        assert SciPyCSCCodeGenerator(ast, dict(values)).build_problem().var_names == ["x_a", "x_b"]
