"""The `tarvo` command as users run it (`python -m tarvo ...` in a subprocess):
help, parser errors, `solve` with every output form, exit codes, standard
output holding only the result, and errors that name the user's file."""
import array
import fcntl
import json
import os
import re
import signal
import subprocess
import sys
import termios
import time
from pathlib import Path

import pytest

import tarvo
from support import EXAMPLES_DIR
from support.examples import EXAMPLES, NAMES, paths
from support.file_solvers import solve_with_highs
from support.llm_server import Fail, fenced
from support.long_models import market_split

PACKAGE_ROOT = str(Path(tarvo.__file__).resolve().parent.parent)
MODEL = EXAMPLES_DIR / "transportation" / "transportation.mod"
DATA = EXAMPLES_DIR / "transportation" / "transportation.dat"
OPTIMUM = 153.675


def tarvo_words(*args):
    return [sys.executable, "-m", "tarvo", *map(str, args)]


def tarvo_env():
    return dict(os.environ, PYTHONPATH=PACKAGE_ROOT, COLUMNS="100")


def tarvo_cmd(*args, cwd=None):
    return subprocess.run(tarvo_words(*args), capture_output=True, text=True, cwd=cwd, env=tarvo_env(), timeout=300)


def gurobi_installed():
    try:
        import tarvo.mip_emit  # noqa: F401
    except ImportError:
        return False
    return True


@pytest.fixture
def files(tmp_path):
    """Small user files: good and broken models and data."""
    texts = {
        "inline.mod": "int n = 4;\ndvar float+ x;\nmaximize 2 * x;\nsubject to { x <= n; }\n",
        "syntax.mod": "dvar float+ x;\nmaximize x\nsubject to { x <= 4; }\n",
        "undeclared.mod": "dvar float+ x;\nmaximize x + y;\nsubject to { x <= 4; }\n",
        "needs_data.mod": "int n = ...;\ndvar float+ x;\nmaximize x;\nsubject to { x <= n; }\n",
        "good.dat": "n = 3;\n",
        "syntax.dat": "n = 3\n",
        "stranger.dat": "n = 3;\nm = 4;\n",
    }
    for name, text in texts.items():
        (tmp_path / name).write_text(text)
    (tmp_path / "latin1.mod").write_bytes("dvar float+ x;\n// caf\xe9\nmaximize x;\n".encode("latin-1"))
    return tmp_path


# ---- help and the parser

HELP = {
    (): ["Tarvo command-line interface", "ide", "Launch the Tarvo IDE", "solve", "Solve a model", "genai",
         "Generative AI utilities"],
    ("ide",): ["--debug", "Enable debug mode / verbose logging"],
    ("solve",): ["Path to model (.mod)", "Optional data (.dat)", "--solver {highs,gurobi,scipy}",
                 "Solver to use (default highs)", "--out {json,py,lp,mps}", "Output format",
                 "--out-file OUT_FILE", "Write output to file instead of stdout"],
    ("genai",): ["list-models", "List LLM models", "list-methods", "List generative methods", "generate",
                 "Generate model+data from a prompt", "insight",
                 "Generate, solve, and summarise solution in lay terms (markdown)", "ask",
                 "Ask for feedback on an existing model+data"],
    ("genai", "list-models"): ["{openai,google,ollama}", "--prefix PREFIX", "Optional prefix filter for model listing"],
    ("genai", "generate"): ["Prompt for generation", "--model-file MODEL_FILE", "Path to write generated model (.mod)",
                            "--data-file DATA_FILE", "Path to write generated data (.dat)",
                            "LLM model name (e.g. gpt-5)", "LLM provider to use for generation",
                            "Max iterations for generative loop", "Write generation statistics to file"],
    ("genai", "insight"): ["Prompt for insight generation", "LLM provider to use for generation/feedback",
                           "Solver to use for solving the generated model",
                           "Write markdown insight to file instead of stdout"],
    ("genai", "ask"): ["Prompt for feedback", "Path to model (.mod)", "Path to data (.dat)", "LLM provider to use",
                       "Write feedback JSON to file"],
}


@pytest.mark.parametrize("words", list(HELP), ids=lambda w: " ".join(w) or "tarvo")
def test_help_shows_every_option_with_its_text(words):
    run = tarvo_cmd(*words, "--help")
    assert run.returncode == 0 and run.stderr == ""
    assert run.stdout.startswith("usage: tarvo " + " ".join(words))
    flat = " ".join(run.stdout.split())   # argparse wraps long lines
    for text in HELP[words]:
        assert " ".join(text.split()) in flat, text


PARSER_ERRORS = [
    (["solve"], "the following arguments are required: model"),
    (["solve", "m.mod", "--out", "xml"], "argument --out: invalid choice: 'xml'"),
    (["solve", "m.mod", "--solver", "cplex"], "argument --solver: invalid choice: 'cplex'"),
    (["genai", "generate", "p", "--model-file", "m.mod"], "the following arguments are required: --data-file"),
    (["genai", "insight", "p", "--iterations", "three"], "argument --iterations: invalid int value: 'three'"),
    (["genai", "list-models", "azure"], "invalid choice: 'azure'"),
    (["frobnicate"], "invalid choice: 'frobnicate'"),
]


@pytest.mark.parametrize("words, message", PARSER_ERRORS, ids=lambda x: " ".join(x) if isinstance(x, list) else "")
def test_parser_errors_exit_2_with_usage_on_stderr(words, message):
    run = tarvo_cmd(*words)
    assert run.returncode == 2 and run.stdout == ""
    assert run.stderr.startswith("usage: tarvo") and message in run.stderr


def test_genai_without_subcommand_is_an_unknown_command():
    run = tarvo_cmd("genai")
    assert (run.returncode, run.stdout, run.stderr) == (2, "", "Unknown command\n")


def test_long_options_may_be_abbreviated(tmp_path):
    run = tarvo_cmd("solve", MODEL, DATA, "--out=py", "--out-f", tmp_path / "s.py")
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "s.py").read_text().startswith("import")


# ---- solve: every output form

def run_script(text):
    namespace = {}
    exec(compile(text, "<script>", "exec"), namespace)
    return namespace["results_container"]["scipy_output"]


def test_json_on_stdout_is_the_result_alone():
    run = tarvo_cmd("solve", MODEL, DATA)
    assert run.returncode == 0, run.stderr
    results = json.loads(run.stdout)
    assert run.stdout == json.dumps(results, indent=2, sort_keys=True) + "\n"
    assert results["status"] == "OPTIMAL" and results["objective_value"] == pytest.approx(OPTIMUM)
    assert "HiGHS" in run.stderr   # the solver's banner, kept off the result


@pytest.mark.parametrize("text", ["", "// nothing yet\n/* to solve */\n"])
def test_an_empty_model_is_solved_and_said_to_be_empty(tmp_path, text):
    (tmp_path / "empty.mod").write_text(text)
    run = tarvo_cmd("solve", "empty.mod", cwd=tmp_path)
    assert run.returncode == 0 and json.loads(run.stdout)["objective_value"] == 0
    assert "tarvo: the model empty.mod is empty: it states no variable, objective or constraint." in run.stderr


def test_json_to_a_file_has_no_final_line_break(tmp_path):
    out = tmp_path / "results.txt"
    run = tarvo_cmd("solve", MODEL, DATA, "--out", "json", "--out-file", out)
    assert (run.returncode, run.stdout) == (0, ""), run.stderr
    text = out.read_text()
    assert not text.endswith("\n") and json.loads(text)["objective_value"] == pytest.approx(OPTIMUM)


def test_py_prints_a_script_that_solves_the_model(tmp_path):
    run = tarvo_cmd("solve", MODEL, DATA, "--out", "py")
    assert run.returncode == 0, run.stderr
    assert run.stdout.endswith("\n")
    assert run_script(run.stdout)["objective_value"] == pytest.approx(OPTIMUM)
    out = tmp_path / "script.txt"
    assert tarvo_cmd("solve", MODEL, DATA, "--out", "py", "--out-file", out).stdout == ""
    assert out.read_text() == run.stdout[:-1]


def test_a_long_script_to_a_file_is_the_script_printed(tmp_path):
    # A script of some megabytes is written to the file in pieces.
    model = tmp_path / "wide.mod"
    model.write_text("range R = 1..400;\ndvar float+ x[R][R];\nminimize sum(i in R, j in R) (i + j) * x[i][j];\n"
                     "subject to {\n  forall(i in R) row: sum(j in R) x[i][j] >= i;\n}\n")
    printed = tarvo_cmd("solve", model, "--out", "py")
    out = tmp_path / "wide.py"
    written = tarvo_cmd("solve", model, "--out", "py", "--out-file", out)
    assert (printed.returncode, written.returncode, written.stdout) == (0, 0, ""), written.stderr
    assert len(printed.stdout) > 8_000_000 and out.read_text() == printed.stdout[:-1]


# Models whose script the command line writes into the file as it is made:
# with data, with names beyond ASCII, and without any column.
SCRIPT_FILES = {
    "data": (MODEL.read_text(), DATA.read_text(), 153.675),
    "non-ascii": ('// Größe je Stadt\n{string} Cities = ...;\nfloat size[Cities] = ...;\n'
                  'dvar float+ amount[Cities] in 0..10;\nmaximize sum(s in Cities) size[s] * amount[s];\n'
                  'subject to {\n  forall(s in Cities) cap: amount[s] <= size[s];\n}\n',
                  'Cities = {"Zürich", "Genève", "Łódź"};\nsize = [1.5, 2, 0.25];\n', 1.5 ** 2 + 4 + 0.25 ** 2),
    "no columns": ("int n = 3;\nminimize n;\nsubject to {\n  n >= 1;\n}\n", None, 3),
}


@pytest.mark.parametrize("name", SCRIPT_FILES)
def test_a_script_file_holds_the_compiled_script_and_runs(tmp_path, name):
    from tarvo.tarvo_core import OPLCompiler

    model_text, data_text, optimum = SCRIPT_FILES[name]
    model = tmp_path / "m.mod"
    model.write_text(model_text, encoding="utf-8")
    words = [model]
    if data_text is not None:
        (tmp_path / "m.dat").write_text(data_text, encoding="utf-8")
        words.append(tmp_path / "m.dat")
    out = tmp_path / "m.py"
    out.write_text("# an older script, replaced whole\n" * 1000)
    out.chmod(0o750)
    run = tarvo_cmd("solve", *words, "--out", "py", "--out-file", out)
    assert (run.returncode, run.stdout) == (0, ""), run.stderr
    expected = OPLCompiler()._compile_script(model_text, data_text, model_name=str(model),
                                             data_name=str(words[1]) if data_text is not None else None)
    assert out.read_bytes() == expected.encode("utf-8")
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["m.py", *(w.name for w in words)])
    assert out.stat().st_mode & 0o777 == 0o750
    assert run_script(out.read_text(encoding="utf-8"))["objective_value"] == pytest.approx(optimum)


@pytest.mark.parametrize("out, target", [("py", "m.mod"), ("py", "./m.mod"), ("json", "m.dat"), ("py", "hard.py"),
                                         ("lp", "hard.lp")])
def test_an_output_file_that_is_an_input_is_refused_and_the_input_kept(files, out, target):
    model, data = files / "needs_data.mod", files / "good.dat"
    (files / "m.mod").write_bytes(model.read_bytes())
    (files / "m.dat").write_bytes(data.read_bytes())
    (files / "hard.py").hardlink_to(files / "m.mod")      # one file under another name
    (files / "hard.lp").hardlink_to(files / "m.dat")
    kept = {n: (files / n).read_bytes() for n in ("m.mod", "m.dat")}
    run = tarvo_cmd("solve", "m.mod", "m.dat", "--out", out, "--out-file", target, cwd=files)
    assert run.returncode == 2 and run.stdout == ""
    assert f"Error: --out-file {target} is the model or data file; write the output to another file" in run.stderr
    assert {n: (files / n).read_bytes() for n in kept} == kept


@pytest.mark.parametrize("target, old", [("rows.py", None), ("rows.py", "print('the script from before')\n")])
@pytest.mark.parametrize("bad, message", [
    ("c3: 2 * x[1] + x[4] <= 3;", "rows.mod:6: Index [4] for 'x' is out of declared domain (4 not in [1..3])"),
    ("c3: 2 * x[1] * x[3] >= 1;", "rows.mod:6: A product of two decision variables, 'x' and 'x', is not linear"),
])
def test_a_model_fault_found_while_the_script_is_made_leaves_the_file_as_it_was(tmp_path, bad, message, target, old):
    # (the model's fault is told before the file's, as when the script was made whole first)
    (tmp_path / "rows.mod").write_text(EXPLICIT_ROWS.format(bad=bad))
    out = tmp_path / target
    if old is not None:
        out.write_text(old)
    run = tarvo_cmd("solve", "rows.mod", "--out", "py", "--out-file", target, cwd=tmp_path)
    assert (run.returncode, run.stdout) == (1, "") and message in run.stderr, run.stderr
    assert f"6 |   {bad}" in run.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["rows.mod"] + (["rows.py"] if old is not None else [])
    if old is not None:
        assert out.read_text() == old


# ---- the output file: never a file the command reads, told before any work

def tree(folder):
    """{relative path: bytes} of every file under `folder` (links as their own targets' text)."""
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


INCLUDING = {
    "m.mod": 'include "inc.mod";\ninclude "lib/a.mod";\ndvar float+ x;\nmaximize x;\nsubject to { x <= n + k; }\n',
    "inc.mod": "int n = 3;\n",
    "lib/a.mod": 'include "b.mod";\n',
    "lib/b.mod": "int k = 1;\n",
}


@pytest.mark.parametrize("out, target, included", [
    ("json", "inc.mod", "inc.mod"),
    ("py", "./inc.mod", "inc.mod"),
    ("json", "lib/b.mod", "lib/b.mod"),   # included by an included file
    ("py", "link.py", "inc.mod"),         # a symbolic link to it
    ("lp", "hard.lp", "lib/b.mod"),       # a hard link to it
])
def test_an_output_file_that_the_model_includes_is_refused_and_kept(tmp_path, out, target, included):
    for name, text in INCLUDING.items():
        (tmp_path / name).parent.mkdir(exist_ok=True)
        (tmp_path / name).write_text(text)
    (tmp_path / "link.py").symlink_to("inc.mod")
    (tmp_path / "hard.lp").hardlink_to(tmp_path / "lib" / "b.mod")
    kept = tree(tmp_path)
    run = tarvo_cmd("solve", "m.mod", "--out", out, "--out-file", target, cwd=tmp_path)
    assert (run.returncode, run.stdout, run.stderr) == (
        2, "", f"Error: --out-file {target} is a file the model includes ({included}); write the output to another "
               "file\n")
    assert tree(tmp_path) == kept
    done = tarvo_cmd("solve", "m.mod", "--out", "json", "--out-file", "results.json", cwd=tmp_path)
    assert json.loads((tmp_path / "results.json").read_text())["objective_value"] == pytest.approx(4), done.stderr


@pytest.mark.parametrize("words, target", [
    (["ask", "p", "--model-file", "m.mod", "--data-file", "m.dat"], "m.mod"),
    (["ask", "p", "--model-file", "m.mod", "--data-file", "m.dat"], "./m.dat"),
    (["generate", "p", "--model-file", "new.mod", "--data-file", "new.dat"], "new.mod"),   # a file to come
    (["generate", "p", "--model-file", "new.mod", "--data-file", "new.dat"], "./new.dat"),
])
def test_genai_output_onto_its_model_or_data_is_refused_before_the_provider_is_asked(llm, tmp_path, words, target):
    (tmp_path / "m.mod").write_text("dvar float+ x; maximize x; subject to { x <= 3; }\n")
    (tmp_path / "m.dat").write_text("")
    kept = tree(tmp_path)
    run = tarvo_cmd("genai", *words, "--out-file", target, cwd=tmp_path)
    assert (run.returncode, run.stdout, run.stderr) == (
        2, "", f"Error: --out-file {target} is the model or data file; write the output to another file\n")
    assert (tree(tmp_path), llm.chats()) == (kept, [])


@pytest.mark.parametrize("words, target, why", [
    # (syntax.mod fails to compile: the output is refused before that)
    (["solve", "syntax.mod"], "missing/r.json", "the folder missing does not exist"),
    (["solve", "syntax.mod", "--out", "py"], "missing/s.py", "the folder missing does not exist"),
    (["solve", "syntax.mod", "--out", "mps"], "missing/p.mps", "the folder missing does not exist"),
    (["solve", "syntax.mod"], "folder", "it is a folder"),
    (["solve", "syntax.mod", "--out", "py"], "good.dat/s.py", "good.dat is not a folder"),
    (["genai", "generate", "p", "--model-file", "g.mod", "--data-file", "g.dat"], "missing/stats.json",
     "the folder missing does not exist"),
    (["genai", "ask", "p", "--model-file", "inline.mod", "--data-file", "good.dat"], "folder", "it is a folder"),
    (["genai", "insight", "p"], "missing/report.md", "the folder missing does not exist"),
])
def test_an_output_file_that_cannot_be_written_is_refused_before_any_work(files, llm, words, target, why):
    (files / "folder").mkdir()
    kept = tree(files)
    run = tarvo_cmd(*words, "--out-file", target, cwd=files)
    assert (run.returncode, run.stdout, run.stderr) == (2, "", f"Error: --out-file {target} cannot be written: {why}\n")
    assert (tree(files), llm.chats()) == (kept, [])


# Each command with the suffix of its output file.
OUTPUT_COMMANDS = [
    (["solve", "inline.mod"], ".json"),
    (["solve", "inline.mod", "--out", "py"], ".py"),
    (["solve", "inline.mod", "--out", "lp"], ".lp"),
    (["solve", "inline.mod", "--out", "mps"], ".mps"),
    (["genai", "generate", "p", "--model-file", "g.mod", "--data-file", "g.dat"], ".json"),
    (["genai", "ask", "p", "--model-file", "inline.mod", "--data-file", "good.dat"], ".json"),
    (["genai", "insight", "p"], ".md"),
]


@pytest.mark.parametrize("too_long", ["name", "path"])
@pytest.mark.parametrize("words, suffix", OUTPUT_COMMANDS)
def test_an_output_file_the_file_system_refuses_is_refused_before_any_work(files, llm, words, suffix, too_long):
    if too_long == "name":
        name_max = os.pathconf(files, "PC_NAME_MAX")
        target = "r" * (name_max + 1 - len(suffix)) + suffix
        why = f"its name is {name_max + 1} bytes long, longer than the {name_max} bytes the file system allows in a name"
    else:
        path_max = os.pathconf(files, "PC_PATH_MAX")
        target = "./" * (path_max // 2) + "r" + suffix
        why = (f"the path is {len(target)} bytes long, longer than the {path_max - 1} bytes the file system allows "
               "in a path")
    kept = tree(files), sorted(files.rglob("*"))
    run = tarvo_cmd(*words, "--out-file", target, cwd=files)
    assert (run.returncode, run.stdout, run.stderr) == (2, "", f"Error: --out-file {target} cannot be written: {why}\n")
    assert ((tree(files), sorted(files.rglob("*"))), llm.requests) == (kept, [])


@pytest.mark.parametrize("out, name", [("json", "r{}.json"), ("py", "r.{}"), ("lp", "r{}.lp")])
def test_a_name_as_long_as_the_file_system_allows_is_written(files, out, name):
    name_max = os.pathconf(files, "PC_NAME_MAX")
    target = name.format("s" * (name_max - len(name) + 2))
    before = set(os.listdir(files))
    run = tarvo_cmd("solve", "inline.mod", "--out", out, "--out-file", target, cwd=files)
    assert (run.returncode, run.stdout) == (0, ""), run.stderr
    assert set(os.listdir(files)) - before == {target}   # (and no scratch file left beside it)
    assert (files / target).stat().st_size > 0


@pytest.mark.parametrize("words", [["solve", "syntax.mod"], ["solve", "syntax.mod", "--out", "py"],
                                   ["genai", "generate", "p", "--model-file", "g.mod", "--data-file", "g.dat"]])
def test_asking_the_file_system_leaves_no_trace(files, llm, words):
    """The output file is tried before the work: a new one is not left behind
    empty, an existing one is kept as it was, when the work then fails."""
    (files / "old.json").write_text("from before\n")
    llm.answer(Fail(500, "provider gone"), Fail(500, "provider gone"))
    kept = tree(files)
    for target in ("new.json", "old.json"):
        run = tarvo_cmd(*words, "--out-file", target, cwd=files)
        assert run.returncode in (1, 4) and run.stdout == "", run.stderr
    assert tree(files) == kept


@pytest.mark.parametrize("out, target", [("json", "results.json"), ("lp", "problem.lp")])
def test_a_failed_solve_leaves_an_existing_output_file_as_it_was(files, out, target):
    (files / target).write_text("from before\n")
    run = tarvo_cmd("solve", "undeclared.mod", "--out", out, "--out-file", target, cwd=files)
    assert (run.returncode, run.stdout) == (1, "") and "'y' is not declared" in run.stderr
    assert (files / target).read_text() == "from before\n"


@pytest.mark.parametrize("fmt, name", [("lp", "plant.lp"), ("lp", "plant.tar.lp"), ("mps", "plant.MPS"),
                                       ("mps", "problem.mps")])
def test_lp_and_mps_files_solve_to_the_optimum(tmp_path, fmt, name):
    out = tmp_path / name
    run = tarvo_cmd("solve", MODEL, DATA, "--out", fmt, "--out-file", out)
    assert (run.returncode, run.stdout) == (0, ""), run.stderr
    status, objective, _ = solve_with_highs(out, tmp_path)
    assert status == "optimal" and objective == pytest.approx(OPTIMUM)


# Rows written out one by one, as programs write models: the third of each
# pair of x[1], x[2], x[3] at least 2 in all puts every one at 1.
EXPLICIT_ROWS = ("dvar float+ x[1..3];\nminimize sum(i in 1..3) x[i];\nsubject to {{\n"
                 "  c1: x[1] + x[2] >= 2;\n  c2: 2 * x[2] - x[2] + 1 * x[3] >= 2;\n  {bad}\n"
                 "  x[3] + 0.5 * x[1] + 0.5 * x[1] >= 2;\n}}\n")


@pytest.mark.parametrize("bad, message", [
    ("", None),
    ("c3: 2 * x[1] + x[4] <= 3;", "rows.mod:6: Index [4] for 'x' is out of declared domain (4 not in [1..3])"),
    ("c3: 2 * x[1] * x[3] >= 1;", "rows.mod:6: A product of two decision variables, 'x' and 'x', is not linear"),
])
def test_rows_written_out_one_by_one_to_an_mps_file(tmp_path, bad, message):
    (tmp_path / "rows.mod").write_text(EXPLICIT_ROWS.format(bad=bad))
    run = tarvo_cmd("solve", "rows.mod", "--out", "mps", "--out-file", "rows.mps", cwd=tmp_path)
    if message:
        assert run.returncode == 1 and message in run.stderr, run.stderr
        assert f"6 |   {bad}" in run.stderr
    else:
        assert (run.returncode, run.stdout) == (0, ""), run.stderr
        assert solve_with_highs(tmp_path / "rows.mps", tmp_path)[:2] == ("optimal", pytest.approx(3))


@pytest.mark.parametrize("fmt", ["lp", "mps"])
def test_values_of_1e20_and_more_are_no_bounds_in_lp_and_mps_files(tmp_path, fmt):
    # 1e20 and more is infinity: no bound, so the rows alone decide (-3 + 2).
    model, data = tmp_path / "huge.mod", tmp_path / "huge.dat"
    model.write_text("float cap = ...;\nfloat lo = ...;\ndvar float v in lo..cap;\ndvar float w in 0..1e25;\n"
                     "minimize v + w;\nsubject to { v >= -3; w >= 2; v <= cap; }\n")
    data.write_text("cap = 1e+20;\nlo = -1e20;\n")
    out = tmp_path / f"huge.{fmt}"
    run = tarvo_cmd("solve", model, data, "--out", fmt, "--out-file", out)
    assert (run.returncode, run.stdout) == (0, ""), run.stderr
    assert not re.search(r"e\+?2\d|inf", out.read_text(), re.IGNORECASE), out.read_text()
    assert solve_with_highs(out, tmp_path)[:2] == ("optimal", pytest.approx(-1))


def test_lp_export_ignores_the_solver_and_takes_names_a_script_reserves(tmp_path):
    # `time` is a name the SciPy script itself uses; the LP file does not care.
    model = tmp_path / "reserved.mod"
    model.write_text("float time = 3;\ndvar float+ x;\nmaximize x;\nsubject to { x <= time; }\n")
    out = tmp_path / "reserved.lp"
    run = tarvo_cmd("solve", model, "--solver", "gurobi", "--out", "lp", "--out-file", out)
    assert run.returncode == 0, run.stderr
    # An LP file keeps the maximisation.
    assert solve_with_highs(out, tmp_path)[1] == pytest.approx(3)


def test_an_empty_data_argument_means_no_data(files):
    run = tarvo_cmd("solve", files / "inline.mod", "")
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout)["objective_value"] == pytest.approx(8)


def test_model_paths_are_relative_to_the_working_folder(files):
    run = tarvo_cmd("solve", "needs_data.mod", "good.dat", cwd=files)
    assert json.loads(run.stdout)["objective_value"] == pytest.approx(3)


def test_scipy_is_a_name_of_the_default_solver_too():
    runs = [tarvo_cmd("solve", MODEL, DATA, "--out", "py", *words) for words in ([], ["--solver", "scipy"])]
    assert [r.returncode for r in runs] == [0, 0], runs[1].stderr
    assert runs[0].stdout == runs[1].stdout and "linprog" in runs[0].stdout


@pytest.mark.parametrize("fmt", ["json", "py"])
def test_solver_gurobi(tmp_path, fmt):
    run = tarvo_cmd("solve", MODEL, DATA, "--solver", "gurobi", "--out", fmt)
    if not gurobi_installed():
        assert (run.returncode, run.stdout) == (1, "")
        assert run.stderr == ("Error during solve/export: The Gurobi back end (tarvo.mip_emit) is not part of this "
                              "installation yet; compile with solver='scipy'.\n")
        return
    assert run.returncode == 0, run.stderr
    if fmt == "json":
        # gurobipy's banner and log go to standard error.
        assert json.loads(run.stdout)["objective_value"] == pytest.approx(OPTIMUM)
    else:
        assert "gurobipy" in run.stdout


# Every example's script, exported and run by itself as a user would: it ends
# normally and prints the optimum (the gurobipy licence bundled with the
# package takes them all).
@pytest.mark.parametrize("solver", ["highs", "gurobi"])
@pytest.mark.parametrize("name", NAMES)
def test_exported_scripts_run_on_their_own(tmp_path, name, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
        if not gurobi_installed():
            pytest.skip("the gurobipy back end is not installed")
    script = tmp_path / f"{name}.py"
    export = tarvo_cmd("solve", *paths(name), "--solver", solver, "--out", "py", "--out-file", script)
    assert export.returncode == 0, export.stderr
    run = subprocess.run([sys.executable, script.name], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert "Traceback" not in run.stderr
    printed = re.findall(r"^Objective value: (.+)$", run.stdout, re.MULTILINE)
    assert [float(v) for v in printed] == [pytest.approx(EXAMPLES[name].optimum, rel=1e-9)]


# ---- Ctrl-C

F_GETPIPE_SZ = 1032  # (Linux's fcntl command for a pipe's capacity)


def ctrl_c_heard():
    """For the child: Ctrl-C as at a terminal, even where this run of the tests
    was started in the background, which has its children ignore it."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def wait_until_full(fd, seconds=120):
    """Waits until the pipe read through `fd` holds all it can: its writer is then blocked in the middle of its output."""
    size, held = fcntl.fcntl(fd, F_GETPIPE_SZ), array.array("i", [0])
    deadline = time.monotonic() + seconds
    while fcntl.ioctl(fd, termios.FIONREAD, held) == 0 and held[0] < size:
        assert time.monotonic() < deadline, "the output never filled the pipe"
        time.sleep(0.01)


@pytest.mark.parametrize("to", ["stdout", "out-file"])
def test_ctrl_c_during_the_output_leaves_the_document_whole_and_one_line(tmp_path, to):
    # A document larger than a pipe holds, so that the writer waits midway for its reader.
    model = tmp_path / "wide.mod"
    model.write_text("dvar float+ x[1..6000] in 0..1; maximize sum(i in 1..6000) x[i];")
    words, reader = ["solve", model], None
    if to == "out-file":
        os.mkfifo(tmp_path / "results.json")
        reader = os.open(tmp_path / "results.json", os.O_RDONLY | os.O_NONBLOCK)
        words += ["--out-file", tmp_path / "results.json"]
    proc = subprocess.Popen(tarvo_words(*words), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=tarvo_env(),
                            preexec_fn=ctrl_c_heard)
    try:
        wait_until_full(reader if reader is not None else proc.stdout.fileno())
        proc.send_signal(signal.SIGINT)
        document = b""
        if reader is not None:
            os.set_blocking(reader, True)
            while chunk := os.read(reader, 1 << 16):
                document += chunk
        out, err = proc.communicate(timeout=120)
    finally:
        proc.kill()
        if reader is not None:
            os.close(reader)
    document = document or out
    assert proc.returncode == 130, err
    assert json.loads(document)["objective_value"] == pytest.approx(6000)
    assert err.decode().endswith("\nInterrupted.\n") and "Traceback" not in err.decode()


def test_ctrl_c_during_a_long_solve_is_one_line_and_code_130(tmp_path):
    model, data = market_split()
    (tmp_path / "split.mod").write_text(model)
    (tmp_path / "split.dat").write_text(data)
    proc = subprocess.Popen(tarvo_words("solve", "split.mod", "split.dat"), cwd=tmp_path, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=tarvo_env(), preexec_fn=ctrl_c_heard)
    try:
        # HiGHS's banner: the solve has begun
        while (line := proc.stderr.readline()) and "HiGHS" not in line:
            pass
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=120)
    finally:
        proc.kill()
    assert (proc.returncode, out, err.splitlines()[-1:]) == (130, "", ["Interrupted."])
    assert "Traceback" not in err


# Called from Python and from the command line: standard output holds the
# results alone, and Gurobi's own word of the interruption is not written.
GUROBI_SOLVES = {
    "tarvo.solve": [sys.executable, "-c", "import json, tarvo\n"
                    "print(json.dumps(tarvo.solve('split.mod', 'split.dat', solver='gurobi'), default=str))"],
    "tarvo solve": tarvo_words("solve", "split.mod", "split.dat", "--solver", "gurobi"),
}


@pytest.mark.parametrize("how", GUROBI_SOLVES)
def test_ctrl_c_during_a_gurobi_solve_keeps_standard_output_clean(tmp_path, how):
    if not gurobi_installed():
        pytest.skip("the gurobipy back end is not installed")
    model, data = market_split(m=5, n=40)
    (tmp_path / "split.mod").write_text(model)
    (tmp_path / "split.dat").write_text(data)
    proc = subprocess.Popen(GUROBI_SOLVES[how], cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=tarvo_env(), preexec_fn=ctrl_c_heard)
    try:
        # Gurobi's first line of progress: the solve has run a while
        while (line := proc.stderr.readline()) and "Gurobi has run" not in line:
            pass
        assert line, "the solve ended before it was interrupted"
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=120)
    finally:
        proc.kill()
    assert out == "" and "Interrupt request received" not in err
    if how == "tarvo solve":
        assert (proc.returncode, err.splitlines()[-1]) == (130, "Interrupted.")
    else:
        assert err.rstrip().endswith("KeyboardInterrupt")


# ---- usage errors (exit code 2) and failed stages (exit code 1)

USAGE_ERRORS = [
    (["missing.mod"], "Error: model file not found: missing.mod"),
    (["./models//plant.mod"], "Error: model file not found: models/plant.mod"),
    (["missing.mod", "--out", "lp"], "Error: model file not found: missing.mod"),
    (["inline.mod", "missing.dat"], "Error: data file not found: missing.dat"),
    (["inline.mod", "--out", "lp"], "Error: --out lp requires --out-file"),
    (["inline.mod", "--out", "mps", "--out-file", ""], "Error: --out mps requires --out-file"),
    (["inline.mod", "--out", "lp", "--out-file", "plant.mps"], "Error: --out lp requires an output file ending in .lp"),
    (["inline.mod", "--out", "mps", "--out-file", ".mps"], "Error: --out mps requires an output file ending in .mps"),
    (["inline.mod", "--out", "lp", "--out-file", "plant"], "Error: --out lp requires an output file ending in .lp"),
    (["inline.mod", "--out", "lp", "--out-file", "plant."], "Error: --out lp requires an output file ending in .lp"),
]


@pytest.mark.parametrize("words, message", USAGE_ERRORS, ids=lambda x: " ".join(x) if isinstance(x, list) else "")
def test_usage_errors_exit_2_and_write_nothing(files, words, message):
    before = sorted(p.name for p in files.iterdir())
    run = tarvo_cmd("solve", *words, cwd=files)
    assert (run.returncode, run.stdout, run.stderr) == (2, "", message + "\n")
    assert sorted(p.name for p in files.iterdir()) == before


STAGE_FAILURES = [
    (["syntax.mod"], "syntax.mod:3:1: expected ';', found 'subject'.\n"
                     " 3 | subject to { x <= 4; }\n"
                     "   | ^"),
    (["undeclared.mod"], "undeclared.mod:2: 'y' is not declared.\n 2 | maximize x + y;"),
    (["needs_data.mod"], "needs_data.mod:1: 'n' takes its value from the data file (line 1), "
                         "but no data file was given.\n 1 | int n = ...;"),
    (["needs_data.mod", "syntax.dat"], "syntax.dat:2:1: expected ';', found end of input.\n 2 | \n   | ^"),
    (["needs_data.mod", "stranger.dat"], "stranger.dat:2: The data file gives 'm', which the model does not "
                                         "declare.\n 2 | m = 4;"),
]


@pytest.mark.parametrize("out", ["json", "py", "lp"])
@pytest.mark.parametrize("words, report", STAGE_FAILURES, ids=lambda x: " ".join(x) if isinstance(x, list) else "")
def test_faults_of_the_users_files_name_file_line_and_column(files, words, report, out):
    extra = ["--out-file", "out.lp"] if out == "lp" else []
    run = tarvo_cmd("solve", *words, "--out", out, *extra, cwd=files)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr.endswith("Error during solve/export: " + report + "\n")
    assert not (files / "out.lp").exists()


def test_a_file_that_is_not_utf8_is_read_as_latin1_with_one_notice(files):
    run = tarvo_cmd("solve", "latin1.mod", "--out", "py", cwd=files)
    assert run.returncode == 0, run.stderr
    assert run.stderr.count("tarvo: latin1.mod is not UTF-8 text (line 2), so it is read as Latin-1.\n") == 1


SMALL = "dvar float+ x;\nmaximize x;\nsubject to { x <= 2; }\n"

UNREADABLE = [
    (["u16.mod"], {"u16.mod": SMALL.encode("utf-16")},
     "u16.mod looks like UTF-16 (it starts with a UTF-16 byte-order mark): save it as UTF-8"),
    (["u32.mod"], {"u32.mod": SMALL.encode("utf-32")},
     "u32.mod looks like UTF-32 (it starts with a UTF-32 byte-order mark): save it as UTF-8"),
    (["needs_data.mod", "be.dat"], {"be.dat": "n = 3;\n".encode("utf-16-be")},
     "be.dat looks like UTF-16 or a binary file (it has NUL bytes, the first at line 1, column 1): save it as UTF-8"),
    (["m.mod"], {"m.mod": b'include "le.mod";\n' + SMALL.encode(), "le.mod": "int n = 1;\n".encode("utf-16-le")},
     "m.mod:1: The included file 'le.mod' cannot be read: le.mod looks like UTF-16 or a binary file (it has NUL "
     "bytes, the first at line 1, column 2): save it as UTF-8.\n 1 | include \"le.mod\";"),
    (["open.mod"], {"open.mod": b"/* the model to come\ndvar float+ x;\n"},
     "open.mod:1:1: comment '/*' is never closed (no '*/' after it)."),
    (["late.mod"], {"late.mod": SMALL.encode() + b"  /* to do\n"},
     "late.mod:4:3: comment '/*' is never closed (no '*/' after it).\n 4 |   /* to do\n   |   ^"),
    (["needs_data.mod", "open.dat"], {"open.dat": b"n = 3;\n/* more to come"},
     "open.dat:2:1: comment '/*' is never closed (no '*/' after it).\n 2 | /* more to come\n   | ^"),
]


@pytest.mark.parametrize("words, raw, report", UNREADABLE, ids=[list(raw)[-1] for _, raw, _ in UNREADABLE])
def test_a_file_in_utf16_or_with_an_open_comment_is_told_by_its_cause_and_place(files, words, raw, report):
    for name, data in raw.items():
        (files / name).write_bytes(data)
    run = tarvo_cmd("solve", *words, cwd=files)
    assert (run.returncode, run.stdout, run.stderr) == (1, "", "Error during solve/export: " + report + "\n")


def test_a_folder_as_model_fails_the_stage(files):
    run = tarvo_cmd("solve", files, cwd=files)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr.startswith("Error during solve/export: [Errno 21] Is a directory")


# ---- genai against the providers' stand-in on 127.0.0.1 (the llm fixture)

def test_genai_generate_writes_the_model_and_prints_its_statistics(llm, tmp_path):
    llm.answer(fenced("dvar float+ x; maximize x; subject to { c: x <= 3; }"))
    run = tarvo_cmd("genai", "generate", "a tiny model", "--model-file", "m.mod", "--data-file", "m.dat", cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, "")
    stats = json.loads(run.stdout)
    assert (stats["success"], stats["provider"], stats["rounds"]) == (True, "openai", 1)
    assert "x <= 3" in (tmp_path / "m.mod").read_text()
    solved = tarvo_cmd("solve", "m.mod", cwd=tmp_path)
    assert json.loads(solved.stdout)["objective_value"] == pytest.approx(3)


def test_genai_list_models_prints_one_name_a_line(llm, tmp_path):
    run = tarvo_cmd("genai", "list-models", "openai", cwd=tmp_path)
    assert (run.returncode, run.stdout.splitlines()) == (0, ["gpt-5", "gpt-5-mini", "o3"])


def test_a_provider_error_fails_genai_generate_with_its_message(llm, tmp_path):
    llm.answer(Fail(401, "bad key"))
    run = tarvo_cmd("genai", "generate", "p", "--model-file", "m.mod", "--data-file", "m.dat", cwd=tmp_path)
    assert (run.returncode, run.stdout) == (4, "")
    assert run.stderr.startswith("Error during generative_solve: ") and "bad key" in run.stderr


def test_genai_insight_reports_the_solution_in_lay_terms(llm, tmp_path):
    llm.answer(fenced("dvar float+ x; maximize x; subject to { c: x <= 3; }"), "Make three.")
    run = tarvo_cmd("genai", "insight", "How much?", cwd=tmp_path)
    assert (run.returncode, run.stdout) == (0, "# GenAI Insight\n\n## Problem Description\n\nHow much?\n\n"
                                               "## Insight\n\nMake three.\n\n"), run.stderr
    asked = json.dumps(llm.chats()[-1])
    assert "Translate the following optimization solution" in asked and "objective_value" in asked


def test_genai_insight_solves_no_model_the_compiler_rejected(llm, tmp_path):
    # The provider's model includes a file of this machine, every round: the
    # file's names reach the provider neither through a report nor a solution.
    (tmp_path / "private.mod").write_text("dvar float+ private_name;\n")
    llm.answer(*[fenced(f'include "{tmp_path / "private.mod"}";\ndvar float+ x; maximize x; subject to {{ x <= 3; }}')]
               * 2, "Plain words.")
    run = tarvo_cmd("genai", "insight", "p", "--iterations", "2", cwd=tmp_path)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr.startswith(f"Error solving generated model: the compiler rejected {tmp_path / 'tmp'}/gen_tarvo_")
    assert "in every round, so it was not solved; its last report: " in run.stderr
    assert "a generated model may not include files" in run.stderr
    assert len(llm.chats()) == 2 and "private_name" not in json.dumps(llm.chats())


def test_list_methods():
    run = tarvo_cmd("genai", "list-methods")
    assert run.returncode == 0
    assert run.stdout.splitlines() == [
        "Kavrel: tarvo_generative", "Standard: tarvo_standard", "Chain of Thought: tarvo_chain_of_thought",
        "Tree of Thoughts: tarvo_tree_of_thoughts", "CAFA: tarvo_cafa", "Chain of Experts: tarvo_chain_of_experts",
        "Reflexion: tarvo_reflexion"]


def test_files_saved_as_utf8_with_bom_read_as_the_same_model(tmp_path):
    import asyncio

    import tarvo._tarvo_service as svc

    model, data = tmp_path / "bom.mod", tmp_path / "bom.dat"
    model.write_text(MODEL.read_text(encoding="utf-8"), encoding="utf-8-sig")
    data.write_text(DATA.read_text(encoding="utf-8"), encoding="utf-8-sig")
    assert tarvo.solve(model, data)["objective_value"] == pytest.approx(OPTIMUM)
    done = tarvo_cmd("solve", model, data, "--out", "json")
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["objective_value"] == pytest.approx(OPTIMUM)
    reply = asyncio.run(svc.solve_strings_tool(model.read_text(encoding="utf-8"), data.read_text(encoding="utf-8")))
    assert reply["objective_value"] == pytest.approx(OPTIMUM)
    # A fault on the first line is placed as in the file without the mark.
    model.write_text("dvar float+ x;;; maximize x y;", encoding="utf-8-sig")
    done = tarvo_cmd("solve", model)
    assert f"{model}:1:29: expected ';', found 'y'." in done.stderr
