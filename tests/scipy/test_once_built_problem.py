"""The problem built once for tarvo.solve and the LP/MPS export: its columns
are named, in results, messages and files, exactly as those of an ordinary
build (`build_problem`), whose names are a list of texts."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import tarvo
import tarvo._solve as solving
import tarvo._solve_policy as policy
from tarvo.linear_problem_highs import export_linear_problem, problem_arrays
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler

# Names that are not ASCII, with a space, and a column named as the file's
# constant column; an objective constant, so that the files add that column.
ODD_NAMES = """{string} S = {"café", "b c", "z"};
dvar float x[S] in 0..4;
dvar int obj_constant in 0..3;
maximize sum(s in S) x[s] + obj_constant + 2;
subject to { ct: sum(s in S) x[s] <= 5; }
"""
# More names than one block of those decoded at once.
MANY = """range R = 1..70000;
dvar float+ x[R];
minimize sum(i in R) i * x[i] + 1;
subject to { sum(i in R) x[i] >= 1; }
"""
# Names of ASCII texts that the files escape ("-", "#", "$", "."), and one
# too long for an LP file (an MPS file holds it).
ESCAPED = """{string} S = {"a-b", "a#b", "$d", "e.1", "ok"};
dvar float x[S] in 0..1;
minimize sum(s in S) x[s];
subject to { sum(s in S) x[s] >= 2; }
"""
LONG_NAME = ESCAPED.replace('"ok"', '"' + "k" * 120 + '"')
PLAIN = """dvar float+ a;
dvar int+ b in 0..9;
minimize 3 * a - b;
subject to { a + b >= 2; a - b == 1; }
"""


def generator(model):
    return SciPyCSCCodeGenerator(OPLCompiler()._parse_native(model, None)[0])


def both(model):
    """(names of the once-built problem, the list of an ordinary build)."""
    return generator(model)._build_problem_once().var_names, generator(model).build_problem(arrays=True).var_names


@pytest.mark.parametrize("model", [ODD_NAMES, MANY, PLAIN])
def test_the_names_read_as_the_list_of_an_ordinary_build(model):
    names, listed = both(model)
    n = len(listed)
    assert len(names) == n
    assert list(names) == listed
    for k in (0, 1, n - 1, -1, -n, n // 2, 65535 % n, 65536 % n):
        assert names[k] == listed[k]
    for part in (slice(None), slice(1, None), slice(None, None, -2), slice(-3, -1), slice(5, 2)):
        assert names[part] == listed[part]
    for k in (n, -n - 1):
        with pytest.raises(IndexError):
            names[k]
    for text in (listed[0], listed[-1], listed[n // 2]):
        assert text in names
    # Parts of names, names run together and texts of no name are not in.
    for text in (listed[-1][:-1], listed[-1][1:], listed[0] + listed[1] if n > 1 else "x y", "", "nothing", 3):
        assert (text in names) == (text in listed)


def write(tmp_path, model, suffix, once):
    gen = generator(model)
    problem = gen._build_problem_once() if once else gen.build_problem(arrays=True)
    folder = tmp_path / ("once" if once else "ordinary")
    folder.mkdir(exist_ok=True)
    path = folder / f"model{suffix}"
    try:
        export_linear_problem(problem, path)
    except ValueError as exc:
        return str(exc)
    return path.read_bytes()


@pytest.mark.parametrize("suffix", [".lp", ".mps"])
@pytest.mark.parametrize("model", [ODD_NAMES, MANY, PLAIN, ESCAPED, LONG_NAME])
def test_files_of_the_once_built_problem_are_those_of_an_ordinary_build(tmp_path, model, suffix):
    assert write(tmp_path, model, suffix, True) == write(tmp_path, model, suffix, False)


def test_names_escaped_where_they_are_packed_read_as_escaped_texts(tmp_path):
    # The once-built problem's names stay packed in the files' spelling.
    from tarvo.linear_problem_highs import _column_names, _ColumnNames, legal_column_names

    problem = generator(ESCAPED)._build_problem_once()
    assert isinstance(problem.var_names, _ColumnNames)
    spelt = {}
    for fmt in ("lp", "mps"):
        names, _ = _column_names(problem.var_names, fmt)
        assert isinstance(names, _ColumnNames)
        assert list(names) == legal_column_names(list(problem.var_names), fmt)
        spelt[fmt] = list(names)
    assert spelt["lp"][:4] == ["x_a#2Db", "x_a#23b", "x_$d", "x_e.1"]
    assert spelt["mps"][:3] == ["x_a-b", "x_a#23b", "x_$d"]
    assert write(tmp_path, LONG_NAME, ".lp", True).startswith("the name of column 4,")


@pytest.mark.parametrize("suffix", [".lp", ".mps"])
@pytest.mark.parametrize("model", [ODD_NAMES, MANY])
def test_the_command_line_writes_the_files_of_an_ordinary_build(tmp_path, model, suffix):
    (tmp_path / "m.mod").write_text(model)
    (tmp_path / "once").mkdir()
    env = dict(os.environ, PYTHONPATH=str(Path(tarvo.__file__).resolve().parent.parent))
    run = subprocess.run(
        [sys.executable, "-m", "tarvo", "solve", "m.mod", "--out", suffix[1:], "--out-file", f"once/model{suffix}"],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        env=env,
        timeout=300,
    )
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "once" / f"model{suffix}").read_bytes() == write(tmp_path, model, suffix, False)


@pytest.mark.parametrize("model", [ODD_NAMES, PLAIN])
def test_solve_names_the_columns_as_the_script_does(tmp_path, model):
    path = tmp_path / "m.mod"
    path.write_text(model)
    solved, reference = tarvo.solve(path), solving.solve_via_script(path)
    assert solved["status"] == reference["status"] == "OPTIMAL"
    assert list(solved["solution"]) == list(reference["solution"])
    assert solved["solution"] == pytest.approx(reference["solution"])


def test_the_check_of_a_point_names_the_columns_it_breaks():
    # What an unverified solve reports: the bound or row the point breaks,
    # its columns by name, its numbers as plain numbers.
    problem = generator(ODD_NAMES)._build_problem_once()
    checked = solving._checked_problem(policy, problem_arrays(problem), problem)
    x = np.array([5.0, 0.0, 0.0, 0.0])
    assert checked.worst_fault(x)[1] == "the upper bound 4.0 of column 'x_café'"
    x = np.array([4.0, 4.0, 0.0, 0.0])
    assert checked.worst_fault(x)[1] == "row 2 (1.0*'x_café' + 1.0*'x_b c' + 1.0*'x_z' <= 5.0; it is 8.0 there)"


class Packed:
    """Names as the writers read them packed: (text, ends, tail), the ends
    native uint32 for a text under 4 GiB."""

    def __init__(self, text, ends, tail=()):
        self._packed = (text, ends, list(tail))


def ends(*at):
    return np.array(at, dtype=np.uint32).tobytes()


@pytest.mark.parametrize(
    "names, error, message",
    [
        (Packed(b"ab", ends(1, 2)[:-1]), ValueError, "not whole numbers"),
        (Packed(b"ab", ends(2, 1)), ValueError, "do not ascend"),
        (Packed(b"ab", ends(1, 3)), ValueError, "do not ascend"),
        (Packed(b"ab", ends(2**32 - 1, 2)), ValueError, "do not ascend"),
        (Packed("ab", ends(1, 2)), TypeError, "_packed must be"),
        (Packed(b"a", ends(1), [3]), TypeError, "sequence of texts"),
    ],
)
def test_packed_names_that_do_not_fit_their_text_are_refused(tmp_path, names, error, message):
    from tarvo.model_files import unpacked_names, write_lp

    with pytest.raises(error, match=message):
        unpacked_names(names, 0, 2)
    empty = np.zeros(0, dtype=np.int64)
    two, kinds = np.zeros(2), np.zeros(2, dtype=np.int32)
    with pytest.raises(error, match=message):
        write_lp(str(tmp_path / "m.lp"), False, names, two, two, two, kinds, np.zeros(1, dtype=np.int64), empty,
                 np.zeros(0), np.zeros(0), np.zeros(0), [])


# A table of numbers that only the objective reads is let go once the
# objective is built; read anywhere else, it is kept. Each model reads its
# table `d` where the comment says; what is made of it is that of an
# ordinary build.
TABLE_DATA = (
    "n = 3;\nd = [[4, 1, 7], [2, 9, 3], [5, 5, 1]];\nw = [2, 1, 3];\n"
    'S = {"a", "b-c"};\ne = [[1.5, 2], [3, 0.5]];\nf = [1, 2];\n'
)
TABLE_HEAD = (
    "int n = ...;\nrange P = 1..n;\nfloat d[P][P] = ...;\nint w[P] = ...;\n"
    "{string} S = ...;\nfloat e[S][S] = ...;\nfloat f[S] = ...;\n"
)
TABLE_MODELS = {
    "objective only": "dvar float+ x[P][P];\nminimize sum(i in P, j in P) d[i][j] * x[i][j];\n"
    "subject to { forall(i in P) sum(j in P) x[i][j] == w[i]; }\n",
    "a constraint too": "dvar float+ x[P][P];\nminimize sum(i in P, j in P) d[i][j] * x[i][j];\n"
    "subject to { forall(i in P) sum(j in P) x[i][j] == w[i];\n"
    "  forall(i in P) sum(j in P) d[i][j] * x[i][j] >= 3; }\n",
    "a variable's bound": "dvar float x[i in P][j in P] in 0..d[i][j];\n"
    "maximize sum(i in P, j in P) d[i][j] * x[i][j];\nsubject to { sum(i in P) x[i][i] <= 2; }\n",
    "another parameter": "float top = max(i in P, j in P) d[i][j];\ndvar float+ x[P][P];\n"
    "minimize sum(i in P, j in P) d[i][j] * x[i][j];\nsubject to { forall(i in P) sum(j in P) x[i][j] == w[i];\n"
    "  sum(i in P) x[i][1] <= top; }\n",
    "logic": "dvar float+ x[P][P];\ndvar boolean b[P];\nminimize sum(i in P, j in P) d[i][j] * x[i][j] + sum(i in P) b[i];\n"
    "subject to { forall(i in P) sum(j in P) x[i][j] == w[i];\n  forall(i in P) (x[i][1] >= 1) => b[i] == 1; }\n",
    "abs and max in the objective": "dvar float x[P][P] in -2..2;\n"
    "minimize sum(i in P, j in P) d[i][j] * abs(x[i][j] - 1) + max(i in P) d[i][i] * x[i][i];\n"
    "subject to { forall(i in P) sum(j in P) x[i][j] == w[i]; }\n",
    "keyed by text": "dvar float+ y[S][S];\nminimize sum(s in S, t in S) e[s][t] * y[s][t];\n"
    "subject to { forall(s in S) sum(t in S) y[s][t] >= f[s];\n  forall(s in S) y[s][s] <= e[s][s] * 4; }\n",
    "keyed by text, objective only": "dvar float+ y[S][S];\nminimize sum(s in S, t in S) e[s][t] * y[s][t];\n"
    "subject to { forall(s in S) sum(t in S) y[s][t] >= f[s]; }\n",
    "no column": "minimize sum(i in P, j in P) d[i][j];\nsubject to { }\n",
}


def parsed(model):
    return SciPyCSCCodeGenerator(OPLCompiler()._parse_native(TABLE_HEAD + model, TABLE_DATA)[0])


@pytest.mark.parametrize("model", TABLE_MODELS.values(), ids=TABLE_MODELS)
def test_tables_the_objective_alone_reads_leave_the_outputs_as_they_were(tmp_path, model):
    assert parsed(model)._generate_code_once() == parsed(model).generate_code()
    once, ordinary = parsed(model)._build_problem_once(), parsed(model).build_problem(arrays=True)
    assert (once.checks, once.objective_check) == (ordinary.checks, ordinary.objective_check)
    for suffix in (".lp", ".mps"):
        files = []
        for once in (True, False):
            gen = parsed(model)
            (tmp_path / str(once)).mkdir(exist_ok=True)
            path = tmp_path / str(once) / f"m{suffix}"
            export_linear_problem(gen._build_problem_once() if once else gen.build_problem(arrays=True), path)
            files.append(path.read_bytes())
        assert files[0] == files[1]
    (tmp_path / "m.mod").write_text(TABLE_HEAD + model)
    (tmp_path / "m.dat").write_text(TABLE_DATA)
    solved, reference = tarvo.solve(tmp_path / "m.mod", tmp_path / "m.dat"), solving.solve_via_script(
        tmp_path / "m.mod", tmp_path / "m.dat"
    )
    assert solved["status"] == reference["status"] == "OPTIMAL"
    assert solved["objective_value"] == pytest.approx(reference["objective_value"])
    assert solved.get("solution", {}) == pytest.approx(reference.get("solution", {}))
