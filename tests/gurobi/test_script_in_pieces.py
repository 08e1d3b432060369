"""tarvo.solve runs a back end's script compiled in pieces (tarvo/_script_run.py),
so that compile() never holds the interpreter lock for the whole text: the
pieces run as the whole script would, defining the same names, and an
error names the line of the script (and so of the model) it would name."""

import contextlib
import io
import traceback

import pytest

import tarvo
from tarvo import _script_run
from tarvo.semantic_error import SemanticError

# Scripts whose lines at the left margin do not all start a statement: the
# pieces are cut at every line that may start one (PIECE 1).
SCRIPTS = [
    ("statements", "a = 1\nb = a + 1\nc = [a, b]\n"),
    ("a docstring whose lines start with names",
     '"""The module.\nThe policy:\nx = 1\n"""\nimport math\nx = 2\ny = math.sqrt(x)\n'),
    ("a raw docstring after a statement", 'a = 1\nr"""Not\nthe doc\n"""\nb = 2\n'),
    ("a string prefix at the margin", 'a = 1\nrb"x"\nb = 2\n'),
    ("clauses of a statement", "try:\n    a = 1 / 0\nexcept ZeroDivisionError:\n    a = 2\nelse:\n    a = 3\n"
     "finally:\n    b = 4\nif a == 2:\n    c = 5\nelif a:\n    c = 6\nelse:\n    c = 7\n"),
    ("a decorator", "def twice(f):\n    return lambda: 2 * f()\n@twice\ndef one():\n    return 1\nv = one()\n"),
    ("brackets over lines at the margin", "d = {\nx: 1 for x in range(3)\n}\ne = (\nlen(d)\n)\n"),
    ("a continued line", "a = 1 + \\\nabs(-2)\nb = a\n"),
    ("a comment at the margin", "a = 1\n# b = 2\nb = 3\n"),
    ("carriage returns", "a = 1\rb = 2\r\nc = a + b\n"),
    ("no line break at the end", "a = 1\nb = 2"),
]

# Scripts that fail: at run time (the traceback's line) or compiling.
FAULTS = [
    ("a lookup", "a = {}\nb = 1\nc = a[b]\nd = 2\n"),
    ("a lookup inside a function", "def f(k):\n    return {}[k]\nx = 1\ny = f(x)\n"),
    ("a lookup in a generator", "x = 1\ny = sum(v for v in [1, None])\n"),
    ("a syntax fault far down", "a = 1\nb = 2\nc = (3\nd = 4\n"),
    ("a syntax fault in a clause", "if True:\n    a = 1\nelse\n    a = 2\nb = 3\n"),
    ("a clause with no statement", "a = 1\nelse:\n    b = 2\n"),
]


def run(script, pieces):
    namespace = {}
    if pieces:
        _script_run.run_in_pieces(script, "<script>", namespace)
    else:
        exec(compile(script, "<script>", "exec"), namespace)
    namespace.pop("__builtins__")
    return {k: v for k, v in namespace.items() if not callable(v)}


def failure(script, pieces):
    """The exception's type and text and the script lines of its traceback."""
    try:
        run(script, pieces)
    except Exception as exc:  # compared between the two ways of running
        lines = [f.lineno for f in traceback.extract_tb(exc.__traceback__) if f.filename == "<script>"]
        return type(exc), str(exc), getattr(exc, "lineno", None), lines
    raise AssertionError("the script ran")


@pytest.fixture
def small_pieces(monkeypatch):
    monkeypatch.setattr(_script_run, "PIECE", 1)


@pytest.mark.parametrize("script", [s for _, s in SCRIPTS], ids=[w for w, _ in SCRIPTS])
def test_a_script_run_in_pieces_defines_what_it_defines_whole(small_pieces, script):
    assert run(script, pieces=True) == run(script, pieces=False)


def test_a_script_is_cut_at_its_statements(small_pieces):
    script = dict(SCRIPTS)["a docstring whose lines start with names"]
    # (the docstring, the import, x = 2, y = ...)
    assert len(_script_run.compiled_pieces(script, "<script>")) == 4


@pytest.mark.parametrize("script", [s for _, s in FAULTS], ids=[w for w, _ in FAULTS])
def test_a_script_run_in_pieces_fails_where_it_fails_whole(small_pieces, script):
    assert failure(script, pieces=True) == failure(script, pieces=False)


def test_nothing_runs_unless_the_whole_script_compiles(small_pieces):
    namespace = {}
    with pytest.raises(SyntaxError):
        _script_run.run_in_pieces("a = 1\nb = 2\nc = (\n", "<script>", namespace)
    assert "a" not in namespace


# c[3] is missing: the lookup stands on line 6 of the model, far down a
# script compiled in many pieces.
MISSING_MODEL = ("{int} K = {1, 2, 3};\nfloat c[K] = ...;\ndvar float x[K] in 0..10;\ndvar float y in 0..10;\n"
                 "maximize y;\nsubject to { forall(k in K) x[k] <= c[k]; }\n")
MISSING_DATA = "c = #[1: 1, 2: 2]#;\n"


@pytest.mark.parametrize("piece", [1, 200, _script_run.PIECE])
def test_a_fault_of_the_data_names_its_model_line_however_the_script_is_cut(tmp_path, monkeypatch, piece):
    monkeypatch.setattr(_script_run, "PIECE", piece)
    (tmp_path / "m.mod").write_text(MISSING_MODEL)
    (tmp_path / "m.dat").write_text(MISSING_DATA)
    with pytest.raises(SemanticError, match=r"No entry for index \[3\] in 'c'") as info:
        with contextlib.redirect_stdout(io.StringIO()):
            tarvo.solve(tmp_path / "m.mod", tmp_path / "m.dat", solver="gurobi")
    assert info.value.lineno == 6
    assert "raised by line" in "".join(info.value.__notes__)
