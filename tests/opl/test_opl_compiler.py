"""compile_model as callers use it: exactly three values, the solver names,
argument types, the emitted script run for real through SciPy/HiGHS, and
the grammar resource shipped with the package, whose examples must all
compile."""
import importlib.resources
import importlib.util
import re

import pytest

from support import TESTS_DIR
from support.scipy_models import run_script
from tarvo.semantic_error import SemanticError
from tarvo.tarvo_core import OPLCompiler, OPLSyntaxError

BOUNDED = """
range R = 1..3;
float cap[R] = ...;
dvar int x[i in R] in 0..cap[i];
dvar float+ y[R];
maximize sum(i in R) x[i] - sum(i in R) y[i];
"""
BOUNDED_DATA = "cap = [4, 2.5, 1];"


def test_compile_model_returns_the_tree_the_script_and_the_data():
    result = OPLCompiler().compile_model(BOUNDED, BOUNDED_DATA)
    assert type(result) is tuple and len(result) == 3
    ast, script, data = result
    assert (ast, data) == OPLCompiler().parse(BOUNDED, BOUNDED_DATA)
    assert data == {"cap": [4.0, 2.5, 1.0]}
    assert isinstance(script, str)
    assert OPLCompiler().compile_model(BOUNDED, BOUNDED_DATA, solver="scipy")[1] == script


def test_the_scipy_script_solves_the_model():
    _, script, _ = OPLCompiler().compile_model(BOUNDED, BOUNDED_DATA)
    out = run_script(script)
    # Integer x[i] up to 4, 2.5 and 1; y at zero.
    assert out["objective_value"] == pytest.approx(4 + 2 + 1)
    assert out["solution"]["x_1"] == pytest.approx(4) and out["solution"]["x_2"] == pytest.approx(2)


@pytest.mark.parametrize("solver", ["cplex", "SciPy", "HiGHS", ""])
def test_unknown_solvers_are_refused_by_name_before_parsing(solver):
    with pytest.raises(ValueError) as info:
        OPLCompiler().compile_model("this is not a model", None, solver=solver)
    assert f"'{solver}'" in str(info.value)


@pytest.mark.skipif(importlib.util.find_spec("tarvo.mip_emit") is not None,
                    reason="the Gurobi back end is installed")
def test_gurobi_is_a_clear_error_until_its_back_end_exists():
    with pytest.raises(NotImplementedError, match="Gurobi back end"):
        OPLCompiler().compile_model(BOUNDED, BOUNDED_DATA, solver="gurobi")


def test_gurobi_still_reports_faults_of_the_model_first():
    with pytest.raises(OPLSyntaxError):
        OPLCompiler().compile_model("dvar float x", None, solver="gurobi")


@pytest.mark.parametrize("args, argument", [
    ((None,), "model_text"),
    ((b"dvar float x;",), "model_text"),
    (("dvar float x;", 3), "data_text"),
    (("dvar float x;", None, None), "solver"),
])
def test_arguments_must_be_text(args, argument):
    with pytest.raises(TypeError, match=f"Argument '{argument}' has incorrect type"):
        OPLCompiler().compile_model(*args)


def test_no_data_text_and_an_empty_one_differ_for_external_data():
    model = "int n = ...;\nminimize n;"
    with pytest.raises(SemanticError, match="no data file was given"):
        OPLCompiler().compile_model(model)
    with pytest.raises(SemanticError, match=r"The data file gives no value for 'n' \(declared at line 1\)"):
        OPLCompiler().compile_model(model, "")
    assert OPLCompiler().compile_model("dvar float x;\nminimize x;", "")[2] == {}


def test_each_compilation_stands_alone():
    compiler = OPLCompiler()
    first = compiler.compile_model("dvar float x;\nminimize x;")
    second = compiler.compile_model("dvar float x;\nminimize x;")
    assert first[0] == second[0] and first[0] is not second[0]


# ---- the grammar resource ------------------------------------------------------------

def grammar_text():
    return importlib.resources.files("tarvo").joinpath("grammars", "Tarvo grammar.md").read_text(encoding="utf-8")


def examples():
    """The model examples of the grammar, each with the data block that follows it."""
    blocks = re.findall(r"```([\w-]+)\n(.*?)```", grammar_text(), re.S)
    out = []
    for k, (kind, body) in enumerate(blocks):
        if kind == "opl":
            follows = blocks[k + 1] if k + 1 < len(blocks) else ("", None)
            out.append((body, follows[1] if follows[0] == "opl-data" else None))
    return out


def test_the_grammar_ships_with_the_package_and_has_examples():
    assert grammar_text().startswith("# Tarvo grammar")
    assert len(examples()) == 4


@pytest.mark.parametrize("model, data", examples())
def test_every_grammar_example_is_accepted(model, data):
    ast, result = OPLCompiler().parse(model, data)
    assert ast["declarations"] and ast["constraints"] and isinstance(result, dict)


@pytest.mark.parametrize("model, data", examples())
def test_every_grammar_example_compiles_to_a_script(model, data):
    ast, script, result = OPLCompiler().compile_model(model, data)
    assert isinstance(script, str)


def test_the_grammar_error_example_is_the_real_report():
    report = re.search(r"```text\n(.*?)\n```", grammar_text(), re.S).group(1)
    with pytest.raises(OPLSyntaxError) as info:
        OPLCompiler().compile_model("dvar float x\nminimize x;")
    assert str(info.value) == report


def grammar_section(title):
    return grammar_text().split(f"### {title}\n", 1)[1].split("\n#", 1)[0]


def test_the_grammar_names_the_built_in_functions_of_the_table():
    """The table of built-in functions that the parser and the evaluator read
    and the grammar agree: every function is named in the grammar, the reserved ones (and no other) among its reserved words, and
    its table of functions over data names exactly those taken over data
    (with abs, min, max, minl and maxl, taken over both)."""
    from tarvo.tarvo_core import _builtin_functions

    functions = {f["name"]: f for f in _builtin_functions()}
    assert {"sum", "sqrt", "card", "nextc"} <= set(functions)  # (the hook reads the table)
    assert not [n for n in functions if not re.search(f"`{n}[(`]", grammar_text())]
    words = re.search(r"Reserved words \(never a name\): `([^`]*)`", grammar_text()).group(1).split()
    assert {n for n in words if n in functions} == {n for n, f in functions.items() if f["reserved"]}
    rows = [line.split(" | ")[0] for line in grammar_section("Set and aggregate functions over data").splitlines()
            if line.startswith("| `")]
    named = {name for row in rows for name in re.findall(r"`(\w+)[(`]", row)}
    assert named <= set(functions)
    assert {n for n, f in functions.items() if f["over"] == "data"} <= named


@pytest.mark.parametrize("index, optimum", [(0, 153.675), (1, 41)])
def test_grammar_examples_solve_to_their_optima(index, optimum):
    model, data = examples()[index]
    _, script, _ = OPLCompiler().compile_model(model, data)
    assert run_script(script)["objective_value"] == pytest.approx(optimum)


# A scheduling model whose data names are names the SciPy script binds itself.
SCRIPT_NAMES_MODEL = """
int time = ...;
float sense[1..2] = ...;
dvar float+ x[1..2];
minimize sum(i in 1..2) sense[i] * x[i];
subject to { cover: x[1] + x[2] >= time; }
"""
SCRIPT_NAMES_DATA = "time = 4; sense = [3, 2];"


def test_names_the_script_uses_are_written_apart(tmp_path):
    _, script, _ = OPLCompiler().compile_model(SCRIPT_NAMES_MODEL, SCRIPT_NAMES_DATA)
    assert "\ntime_ = 4\n" in script
    assert run_script(script)["objective_value"] == pytest.approx(8.0)
    import tarvo

    model = tmp_path / "m.mod"
    data = tmp_path / "m.dat"
    model.write_text(SCRIPT_NAMES_MODEL)
    data.write_text(SCRIPT_NAMES_DATA)
    result = tarvo.solve(model, data)
    assert result["objective_value"] == pytest.approx(8.0)
    assert result["solution"] == pytest.approx({"x_1": 0.0, "x_2": 4.0})


def long_sum_model(n):
    """A model whose objective and constraint are explicit sums of n terms."""
    terms = " + ".join(f"x[{i}]" for i in range(1, n + 1))
    weighted = " + ".join(f"{i} * x[{i}]" for i in range(1, n + 1))
    return f"dvar float+ x[1..{n}];\nminimize {terms};\nsubject to {{ c: {weighted} >= 1; }}\n"


def in_thread_with_stack(size, work):
    """Runs `work` in a thread with a stack of `size` bytes; its result or error."""
    import threading

    outcome = {}

    def run():
        try:
            outcome["value"] = work()
        except BaseException as exc:  # handed to the caller
            outcome["error"] = exc

    previous = threading.stack_size(size)
    try:
        t = threading.Thread(target=run)
        t.start()
    finally:
        threading.stack_size(previous)
    t.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def test_explicit_sums_as_long_as_the_parser_takes_solve_both_ways(tmp_path):
    import tarvo

    n = 2000  # the most terms an explicit sum may have
    model = tmp_path / "long.mod"
    model.write_text(long_sum_model(n))
    # (a thread with a generous stack, so that builds with larger frames,
    # such as sanitized ones, pass too)
    native = in_thread_with_stack(64 << 20, lambda: tarvo.solve(model))
    assert native["objective_value"] == pytest.approx(1 / n)
    _, script, _ = in_thread_with_stack(64 << 20, lambda: OPLCompiler().compile_model(long_sum_model(n)))
    assert run_script(script)["objective_value"] == pytest.approx(1 / n)


def test_an_explicit_sum_of_more_terms_is_refused_at_the_term_too_many():
    with pytest.raises(OPLSyntaxError) as info:
        OPLCompiler().parse(long_sum_model(2001))
    assert info.value.msg == "expected at most 2000 terms in an explicit sum, found more (write long sums with sum(...))"
    assert info.value.lineno == 2 and info.value.text[info.value.offset - 1:].startswith("+ x[2001]")


# In a thread with a small stack, deep models end in an error, not a crash;
# run in a child process so that a crash would fail the test, not the run.
SMALL_STACK_CHILD = """
import sys, threading
sys.path[:0] = {paths!r}
from test_opl_compiler import long_sum_model
from tarvo.tarvo_core import OPLCompiler
from tarvo.sparse_emit import SciPyCSCCodeGenerator
outcome = []

def work():
    try:
        ast, data = OPLCompiler().parse(long_sum_model(1990))
        SciPyCSCCodeGenerator(ast, data).build_problem()
        outcome.append("built")
    except Exception as exc:
        outcome.append(type(exc).__name__ + ": " + str(exc))

threading.stack_size({size})
t = threading.Thread(target=work)
t.start()
t.join()
print(outcome[0])
"""


@pytest.mark.parametrize("size", [512 * 1024, 1024 * 1024, 2 * 1024 * 1024])
def test_deep_models_in_threads_with_small_stacks_are_errors_not_crashes(size):
    import os
    import subprocess
    import sys

    import tarvo

    paths = [os.path.dirname(os.path.dirname(tarvo.__file__)), os.path.dirname(__file__), str(TESTS_DIR)]
    child = subprocess.run([sys.executable, "-c", SMALL_STACK_CHILD.format(paths=paths, size=size)],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    failed = re.match(r"(SemanticError|RecursionError): .*(too deeply|recursion depth)", child.stdout)
    # The smallest stack cannot hold the walk; larger ones may.
    assert failed if size == 512 * 1024 else (failed or child.stdout.strip() == "built"), child.stdout


# ---- data forms the grammar describes, solved end to end ------------------------------

SOLVED = [
    # A list over a set of tuples, entry by entry in the set's order.
    ("tuple T {string a;} {T} Rs = ...; float c[Rs] = ...; dvar float+ x[Rs];\n"
     "minimize sum(r in Rs) c[r]*x[r]; subject to { forall(r in Rs) x[r] >= 1; }",
     'Rs = {<"a">, <"b">}; c = [2 3];', 5.0),
    ("tuple T {key string a; int k;} {T} Rs = ...; float c[Rs][1..2] = ...; dvar float+ x[Rs];\n"
     "minimize sum(r in Rs, j in 1..2) c[r][j]*x[r]; subject to { forall(r in Rs) x[r] >= r.k; }",
     'Rs = {<"a", 1>, <"b", 2>}; c = [[2 3] [4 5]];', 5.0 + 2 * 9.0),
    # A single tuple, from the data or written in the model, and used whole as an index.
    ("tuple P {int a; float b;} P p = ...; dvar float+ x; minimize x; subject to { x >= p.b; }",
     "p = <1, 2.5>;", 2.5),
    ("tuple P {int a; float b;} P p = <1, 2.5>; dvar float+ x; minimize x; subject to { x >= p.b; }", None, 2.5),
    ("tuple P {int a; float b;} P p = <2, 4>; {P} Ps = {<1, 3>, <2, 4>}; dvar float+ z[Ps];\n"
     "minimize sum(q in Ps) z[q]; subject to { z[p] >= p.a + p.b; }", None, 6.0),
    # maxl and minl over data known when the model is checked.
    ("float d[1..3] = ...; float m = maxl(d[1], d[2], d[3]); dvar float+ x; minimize x; subject to { x >= m; }",
     "d = [1 5 2];", 5.0),
    ("int n = ...; int m = maxl(n, 3); dvar float+ x; minimize x; subject to { x >= m - minl(n, 0.5); }",
     "n = 2;", 2.5),
    # An empty range has no elements: the forall over it makes nothing.
    ("range R = ...; float c[R] = ...; dvar float+ x[R]; dvar float+ y;\n"
     "minimize y + sum(i in R) x[i]; subject to { forall(i in R) x[i] >= c[i]; y >= 1; }",
     "R = 3..1; c = [];", 1.0),
    # Exact integers: a float fold would make the difference 0.
    ("int big = 99999999999999999999999 - 99999999999999999999990; dvar float+ x;\n"
     "minimize x; subject to { x >= big; }", None, 9.0),
]


@pytest.mark.parametrize("model, data, optimum", SOLVED, ids=[s[0][:50] for s in SOLVED])
def test_grammar_data_forms_solve_to_their_optima(tmp_path, model, data, optimum):
    import tarvo

    (tmp_path / "m.mod").write_text(model)
    data_path = None
    if data is not None:
        data_path = tmp_path / "m.dat"
        data_path.write_text(data)
    result = tarvo.solve(tmp_path / "m.mod", data_path)
    assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(optimum)
    _, script, _ = OPLCompiler().compile_model(model, data)
    assert run_script(script)["objective_value"] == pytest.approx(optimum)
