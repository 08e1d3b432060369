"""generate_code: the emitted HiGHS script, executed for real."""

import subprocess
import sys

import pytest

from support.nodes import cons, dvar, model, name
from support.nodes import num as number
from support.scipy_models import run_script
from tarvo.sparse_emit import SciPyCSCCodeGenerator

SETTLE = "    res = settle(solver_run(problem, c, A_ub, b_ub, A_eq, b_eq, integrality, disp=True), problem, "
SETTLE_INTEGER = SETTLE + "1e-06, None)"
SETTLE_CONTINUOUS = SETTLE + "None, None)"
LAST_LINE = "results_container['scipy_output'] = results"
HEADER = [
    "import numpy as np",
    "import time",
    "from scipy.optimize import linprog",
    "from scipy.sparse import csr_matrix",
    "import warnings",
    "warnings.filterwarnings('ignore', message='Unrecognized options detected')",
    "try:",
    "    results_container",
    "except NameError:",
    "    results_container = {}",
]


def run_with(code, **overrides):
    """Runs the script up to its solve part, replaces some of the variables the
    pipeline bound, then runs the solve part."""
    head, sep, tail = code.partition("\nresults = {}\n")
    assert sep
    ns = {}
    exec(compile(head, "<generated>", "exec"), ns)
    ns.update(overrides)
    exec(compile(sep + tail, "<generated>", "exec"), ns)
    return ns["results_container"]["scipy_output"]


# ---------------------------------------------------------------------------
# Header


def test_header_and_sense_line():
    code = SciPyCSCCodeGenerator(model([dvar("x")], "maximize")).generate_code()
    lines = code.split("\n")
    assert lines[:len(HEADER)] == HEADER
    assert lines[len(HEADER)] == "sense = 'maximize'"
    assert lines[len(HEADER) + 1] == ""


@pytest.mark.parametrize("objective_type", [
    "minimize", "maximize", "Maximize", "best", "it's", 'say "hi"', "two\nlines", "back\\slash", "",
])
def test_sense_line_carries_the_objective_type_as_a_text_literal(objective_type):
    code = SciPyCSCCodeGenerator(model([dvar("x", "float+")], objective_type)).generate_code()
    assert "sense = " + repr(objective_type) in code.split("\n")
    ns = {}
    out = run_script(code, ns)
    assert ns["sense"] == objective_type
    assert out["status"] == "OPTIMAL"


def test_missing_objective_writes_minimize_then_fails():
    gen = SciPyCSCCodeGenerator({"declarations": [dvar("x")], "constraints": []})
    with pytest.raises(KeyError) as info:
        gen.generate_code()
    assert info.value.args == ("objective",)
    lines = gen.scipy_code_lines
    assert lines[:len(HEADER)] == HEADER
    assert "sense = 'minimize'" in lines
    assert "# Build LP vectors/matrices" in lines


# ---------------------------------------------------------------------------
# Short tail: a problem without columns


@pytest.mark.parametrize("objective_type, objective, written, value", [
    ("minimize", number(5), "5.0", 5.0),
    ("maximize", number(5), "5.0", 5.0),     # no sign applied
    ("minimize", number(-2.5), "-2.5", -2.5),
    ("minimize", number(1e-05), "1e-05", 1e-05),
    ("minimize", {"type": "string_literal", "value": "abc"}, "0.0", 0.0),  # symbolic constant
])
def test_short_tail_without_columns(objective_type, objective, written, value):
    code = SciPyCSCCodeGenerator(model([], objective_type, objective)).generate_code()
    lines = code.split("\n")
    assert lines[-7:] == [
        "",
        "# No decision variables: short-circuit without linprog",
        "results = {}",
        "results['status'] = 'OPTIMAL'",
        "results['objective_value'] = " + written,
        "results['solution'] = {}",
        LAST_LINE,
    ]
    assert "linprog(" not in code
    out = run_script(code)
    assert out == {"status": "OPTIMAL", "objective_value": value, "solution": {}}
    assert type(out["objective_value"]) is float


def test_short_tail_with_data_only():
    tree = model([{"type": "parameter_inline", "name": "k", "value": 3}], objective=number(1))
    ns = {}
    out = run_script(SciPyCSCCodeGenerator(tree, {"n": [1, 2]}).generate_code(), ns)
    assert out == {"status": "OPTIMAL", "objective_value": 1.0, "solution": {}}
    assert ns["n"] == [1, 2] and ns["k"] == 3


# ---------------------------------------------------------------------------
# Solve-and-report tail


@pytest.mark.parametrize("var_types, settle_line", [
    (["float+"], SETTLE_CONTINUOUS),
    (["float+", None, "float"], SETTLE_CONTINUOUS),
    (["float+", "int"], SETTLE_INTEGER),
    (["boolean"], SETTLE_INTEGER),
    (["int+", "float"], SETTLE_INTEGER),
])
def test_solve_line_follows_integrality(var_types, settle_line):
    names = [f"v{i}" for i in range(len(var_types))]
    gen = SciPyCSCCodeGenerator(model([dvar(n, t) for n, t in zip(names, var_types)], objective=number(2)))
    code = gen.generate_code()
    lines = code.split("\n")
    # the solve goes through the solve policy the script carries, with the
    # integrality tolerance where some column is integer
    assert settle_line in lines
    assert "def settle(run, problem, tolerance, first_tolerance=None):" in lines
    out = run_script(code)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == 2.0
    assert list(out["solution"]) == names
    assert all(v == 0.0 for v in out["solution"].values())
    assert set(out["stats"]) == {"status", "message", "nit", "crossover_nit", "time"}
    assert out["stats"]["status"] == 0
    assert out["stats"]["time"] >= 0


def test_solve_tail_shape_and_progress_lines(capsys):
    code = SciPyCSCCodeGenerator(model([dvar("x", "int"), dvar("y", "float+")])).generate_code()
    lines = code.split("\n")
    assert not code.endswith("\n")
    assert lines[-1] == LAST_LINE
    start = lines.index("results = {}")
    assert lines[start - 1] == ""
    assert lines[start + 1] == "try:"
    assert lines[-5] == "except Exception as e:"
    run_script(code)
    out = capsys.readouterr().out
    assert "Tarvo/SciPy-HiGHS: variables=2, equalities=0, inequalities=0, integrality=1" in out
    assert "Tarvo/SciPy-HiGHS: status=0, success=True" in out


def test_script_uses_an_existing_results_container():
    code = SciPyCSCCodeGenerator(model([dvar("x", "float+")])).generate_code()
    mine = {"other": 1}
    run_script(code, {"results_container": mine})
    assert mine["other"] == 1
    assert mine["scipy_output"]["status"] == "OPTIMAL"


@pytest.mark.parametrize("sense, c, bounds, value, x", [
    # the objective pass has negated the costs of a maximisation: max 2x is min -2x
    ("maximize", [-2.0], [[0, 4]], 8.0 + 3.0, 4.0),
    ("minimize", [2.0], [[1, 4]], 2.0 + 3.0, 1.0),
])
def test_objective_sign_and_offset(sense, c, bounds, value, x, capsys):
    code = SciPyCSCCodeGenerator(model([dvar("x", "float")], sense, number(3))).generate_code()
    out = run_with(code, c=c, bounds=bounds)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(value)
    assert out["solution"]["x"] == pytest.approx(x)
    assert f"x: {out['solution']['x']}" in capsys.readouterr().out


def test_offset_is_not_negated_for_maximize():
    code = SciPyCSCCodeGenerator(model([dvar("x", "boolean")], "maximize", number(3))).generate_code()
    assert run_script(code)["objective_value"] == 3.0


def test_failed_solve_reports_status_and_message():
    code = SciPyCSCCodeGenerator(model([dvar("x", "float+")])).generate_code()
    out = run_with(code, A_ub=[[1.0]], b_ub=[-1.0])
    assert out["status"] == "INFEASIBLE"
    assert isinstance(out["message"], str) and out["message"]
    assert out["objective_value"] is None
    assert "solution" not in out


def test_exception_in_the_solve_block_is_reported():
    code = SciPyCSCCodeGenerator(model([dvar("x", "float+")])).generate_code()
    out = run_with(code, c=["not a number"])
    assert out["status"] == "ERROR"
    assert isinstance(out["message"], str) and out["message"]
    assert out["objective_value"] is None


def test_results_varname_names_the_result_map():
    gen = SciPyCSCCodeGenerator(model([dvar("x", "float+")]))
    gen.results_varname = "outcome"
    code = gen.generate_code()
    lines = code.split("\n")
    assert "outcome = {}" in lines
    assert lines[-1] == "results_container['scipy_output'] = outcome"
    assert run_script(code)["status"] == "OPTIMAL"


# ---------------------------------------------------------------------------
# Generating more than once


@pytest.mark.parametrize("declarations", [[dvar("x", "int"), dvar("y", "float+")], []])
def test_generate_code_twice_gives_the_same_runnable_script(declarations):
    constraints = [cons(name("x"), "==", number(0))] if declarations else []
    tree = model(declarations, "maximize", number(6), constraints)
    gen = SciPyCSCCodeGenerator(tree, {"n": 2})
    first = gen.generate_code()
    second = gen.generate_code()
    assert second == first
    assert gen.indent_level == 0
    a, b = run_script(first), run_script(second)
    assert a["status"] == b["status"] == "OPTIMAL"
    assert a["objective_value"] == b["objective_value"] == 6.0
    assert a["solution"] == b["solution"]


def test_generate_code_after_build_problem():
    tree = model([dvar("x", "boolean")], objective=number(1))
    gen = SciPyCSCCodeGenerator(tree)
    gen.build_problem()
    code = gen.generate_code()
    assert code == SciPyCSCCodeGenerator(tree).generate_code()
    assert code.startswith(HEADER[0] + "\n")


def test_lines_added_before_the_first_build_come_before_the_header():
    gen = SciPyCSCCodeGenerator(model([dvar("x")]))
    gen._add_code_line("# preamble")
    code = gen.generate_code()
    assert code.split("\n")[:2] == ["# preamble", HEADER[0]]
    assert run_script(code)["status"] == "OPTIMAL"


# ---------------------------------------------------------------------------
# Writing into a file as the script is made

WIDE = ("range R = 1..300;\ndvar float+ x[R][R];\nminimize sum(i in R, j in R) (i + j) * x[i][j];\n"
        "subject to {\n  forall(i in R) row: sum(j in R) x[i][j] >= i;\n}\n")


def test_a_script_that_fails_half_way_into_a_file_leaves_the_file_as_it_was(tmp_path):
    from tarvo.tarvo_core import OPLCompiler

    out = tmp_path / "wide.py"
    out.write_text("print('the script from before')\n")
    seen = []

    class NameThatFails:
        """A result name read once the problem's long lines are written."""

        def __str__(self):
            seen.extend(p.name for p in tmp_path.iterdir())
            raise RuntimeError("stopped half way")

    gen = SciPyCSCCodeGenerator(OPLCompiler()._parse_native(WIDE)[0])
    gen.results_varname = NameThatFails()
    with pytest.raises(RuntimeError, match="stopped half way"):
        gen._write_code_once(out)
    assert any(name.startswith(".tarvo-export-") for name in seen), seen
    assert [p.name for p in tmp_path.iterdir()] == ["wide.py"]
    assert out.read_text() == "print('the script from before')\n"


NON_ASCII = ('{string} S = {"café", "naïve", "x"};\ndvar float x[S] in 0..4;\n'
             'maximize sum(s in S) x[s];\nsubject to { ct: sum(s in S) x[s] <= 5; }\n')


@pytest.mark.parametrize("text", [WIDE, NON_ASCII], ids=["several megabytes", "beyond ASCII"])
def test_the_script_as_text_is_the_one_written_into_a_file(tmp_path, text):
    # The text is made as the file is, piece by piece, and grown in place.
    from tarvo.tarvo_core import OPLCompiler

    compiler = OPLCompiler()
    script = compiler._compile_script(text, None)
    out = tmp_path / "script.py"
    compiler._compile_script_to(text, None, out)
    assert out.read_text(encoding="utf-8") == script
    assert compiler.compile_model(text, None)[1] == script
    assert run_script(script)["status"] == "OPTIMAL"


def test_a_script_run_on_its_own_prints_its_results_and_logs_on_standard_error(tmp_path):
    # HiGHS's banner and log go through its log callback, never to descriptor 1.
    path = tmp_path / "model.py"
    path.write_text(SciPyCSCCodeGenerator(model([dvar("x", "int")], "maximize", name("x"),
                                                [cons(name("x"), "<=", number(3))])).generate_code())
    done = subprocess.run([sys.executable, str(path)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[2:] == ["Optimal solution found:", "x: 3.0", "Objective value: 3.0"]
    assert all(line.startswith("Tarvo/SciPy-HiGHS: ") for line in done.stdout.splitlines()[:2])
    assert done.stderr.startswith("Running HiGHS ")
