"""Faults met while the problem is built (a missing data entry, an index out
of range, a product of variables) name the user's file and the model line
of the construct, quote that line, and name what is involved, whichever
back end builds it: the SciPy one while it builds, the gurobipy one when its
script runs."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import tarvo
from tarvo._solvers import installed
from tarvo.semantic_error import SemanticError

PACKAGE_ROOT = str(Path(tarvo.__file__).resolve().parent.parent)  # the package under test

SHIFTED = ("range R = 1..3;\nfloat p[R] = ...;\ndvar float+ x[R];\nmaximize sum(i in R) x[i];\n"
           "subject to {\n  forall(i in R) c: x[i] <= p[i+1];\n}\n")

# description, model, data, model line, what each message says besides the
# place, {back end: the message's own words}
FAULTS = [
    ("index out of range", SHIFTED, "p = [1,2,3];\n", 6, "(in constraint 1 'c')",
     {name: "No entry for index [4] in 'p'" for name in ("scipy", "gurobi")}),
    # the bounds of z stand ahead of the constraints in the tree; the model's own still count from 1
    ("index out of range after a scalar variable's bounds",
     SHIFTED.replace("dvar float+ x[R];", "dvar float+ z in 0..5;\ndvar float+ x[R];"), "p = [1,2,3];\n", 7,
     "(in constraint 1 'c')",
     {name: "No entry for index [4] in 'p'" for name in ("scipy", "gurobi")}),
    ("entry missing from sparse data",
     "{int} S = {1,2,3};\nfloat p[S] = ...;\ndvar float+ x[S];\nmaximize sum(i in S) x[i];\n"
     "subject to {\n  forall(i in S)\n    x[i] <= p[i];\n}\n", "p = #[1: 1, 2: 2]#;\n", 7,
     "(in constraint 1: forall(...) x[...] <= p[...])",
     {name: "No entry for index [3] in 'p'" for name in ("scipy", "gurobi")}),
    # the line of the constraint inside the block, not the forall's
    ("constraint inside a block",
     "range R = 1..3;\nfloat p[R] = ...;\ndvar float+ x[R];\nmaximize sum(i in R) x[i];\nsubject to {\n"
     "  forall(i in R) {\n    x[i] >= 0;\n    x[i] <= p[i+1];\n  }\n}\n", "p = [1,2,3];\n", 8,
     "(in constraint 1: forall(...) {...})",
     {name: "No entry for index [4] in 'p'" for name in ("scipy", "gurobi")}),
    ("entry missing in the objective",
     "range R = 1..3;\nfloat p[R] = ...;\ndvar float+ x[R] in 0..1;\nmaximize\n  sum(i in R) p[i+1] * x[i];\n"
     "subject to {\n}\n", "p = [1,2,3];\n", 4, "(in the objective)",
     {name: "No entry for index [4] in 'p'" for name in ("scipy", "gurobi")}),
    # (a list's position below 0 would read it from its end: p[0] is no p[3])
    ("index below the range's start", SHIFTED.replace("p[i+1]", "p[i-1]"), "p = [1,2,3];\n", 6,
     "(in constraint 1 'c')", {name: "No entry for index [0] in 'p'" for name in ("scipy", "gurobi")}),
    ("entry missing for a tuple",
     "tuple P { int i; int j; }\n{P} S = {<1,2>, <2,3>};\nfloat c[S] = [1, 2];\ndvar float+ x;\nminimize x;\n"
     "subject to {\n  forall(s in S) x >= c[<s.j, s.i>];\n}\n", None, 7, "(in constraint 1: forall(...) x >= c[...])",
     {name: "No entry for index [(2, 1)] in 'c'" for name in ("scipy", "gurobi")}),
    ("product of two variables",
     "dvar float+ x in 0..4;\ndvar float+ y in 0..4;\nmaximize x + y;\nsubject to {\n  cap: x * y <= 4;\n}\n",
     None, 5, "",
     {name: "A product of two decision variables, 'x' and 'y', is not linear: quadratic terms are not supported."
      for name in ("scipy", "gurobi")}),
]


def write(tmp_path, model, data):
    (tmp_path / "m.mod").write_text(model)
    if data is not None:
        (tmp_path / "m.dat").write_text(data)
    return tmp_path / "m.mod", (tmp_path / "m.dat" if data is not None else None)


@pytest.mark.parametrize("model, data, line, place, words", [f[1:] for f in FAULTS], ids=[f[0] for f in FAULTS])
def test_a_build_fault_names_file_line_and_what_is_involved(backend, tmp_path, model, data, line, place, words):
    model_path, data_path = write(tmp_path, model, data)
    with pytest.raises(SemanticError) as info:
        tarvo.solve(model_path, data_path, solver=backend.name)
    quoted = model.split("\n")[line - 1]
    assert str(info.value) == f"{model_path}:{line}: {words[backend.name]} {place}".rstrip() + f"\n {line} | {quoted}"
    assert info.value.lineno == line


@pytest.mark.parametrize("words", [["--solver", "highs"], ["--solver", "highs", "--out", "lp", "--out-file", "m.lp"],
                                   ["--solver", "gurobi"]], ids=" ".join)
def test_the_command_line_reports_it_once(tmp_path, words):
    if words[1] == "gurobi" and not installed("gurobi"):
        pytest.skip("the gurobipy back end is not installed")
    write(tmp_path, SHIFTED, "p = [1,2,3];\n")
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    run = subprocess.run([sys.executable, "-m", "tarvo", "solve", "m.mod", "m.dat", *words], capture_output=True,
                         text=True, cwd=tmp_path, env=env, timeout=300)
    what = FAULTS[0][5]["gurobi" if words[1] == "gurobi" else "scipy"]
    report = f"Error during solve/export: m.mod:6: {what} (in constraint 1 'c')\n 6 |   forall(i in R) c: x[i] <= p[i+1];\n"
    assert run.returncode == 1
    assert run.stderr.endswith(report)
    assert "[ERROR]" not in run.stderr  # no log line says it again


# Index arithmetic at the ends of the 64-bit range is refused with the line,
# never computed with an overflow (the sanitizer build aborts on one).
EDGES = [
    ("a list index far below the range's start",
     "int big = 9223372036854775807;\nfloat c[2..3] = [1, 2];\ndvar float+ x;\nminimize x;\nsubject to {\n"
     "  x >= c[-big];\n}\n", 6, r"No entry for index \[-9223372036854775807\] in 'c'|cannot fit 'int' into an index"),
    ("a step of next() past 64 bits",
     "{int} S = {1, 2, 3};\nint k = next(S, 3, 9223372036854775807);\ndvar float+ x;\nminimize x;\n", 2,
     r"'next': the step 9223372036854775807 is out of the 64-bit range\."),
    ("a step of prevc() past 64 bits",
     "{int} S = {1, 2, 3};\nint k = prevc(S, 1, -9223372036854775807 - 1);\ndvar float+ x;\nminimize x;\n", 2,
     r"'prevc': the step -9223372036854775808 is out of the 64-bit range\."),
    # (from a start below zero, the offset of the first index passes 64 bits)
    ("a variable's index far past a range from below zero",
     "dvar float+ x[-2..2][1..2];\nminimize sum(i in -2..2, j in 1..2) x[i][j];\nsubject to {\n"
     "  c: x[9223372036854775807][1] + x[0][1] >= 1;\n}\n", 4,
     r"out of declared domain \(9223372036854775807 not in \[-2\.\.2\]\)"),
]


@pytest.mark.parametrize("model, line, message", [e[1:] for e in EDGES], ids=[e[0] for e in EDGES])
def test_index_arithmetic_past_64_bits_is_refused_with_its_line(backend, model, line, message):
    model_path, _ = backend.write(model)
    for path, solve in backend.paths.items():
        with pytest.raises(SemanticError, match=message) as info:
            solve(model_path, None)
        assert info.value.lineno == line, path
