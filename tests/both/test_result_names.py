"""The names of results indexed by tuples: each back end names them by one
rule on every path it has. The SciPy/HiGHS back end joins the variable and
its index texts with "_", a tuple giving its fields' texts
(open_ayr_400.0_110.0); the gurobipy back end writes them in Gurobi's style,
in one pair of brackets (open[ayr,400.0,110.0]). Texts that join alike take
__2 on the later variable, so that every variable keeps its own value."""
import contextlib
import io
import json
import os
import subprocess
import sys
from pathlib import Path

import highspy
import pytest

import tarvo
from tarvo._solve import solve_via_script
from tarvo._solvers import installed
from tarvo.linear_problem_highs import unescape_column_name

PACKAGE_ROOT = str(Path(tarvo.__file__).resolve().parent.parent)

# A variable over one set of tuples and one with a tuple index beside
# another; the bounds give every variable a value of its own.
MODEL = """tuple W { %s }
{W} S = ...;
{string} C = ...;
dvar float+ open[S] in 0..10;
dvar float+ ship[S][C] in 0..100;
maximize sum(s in S) open[s] + sum(s in S, c in C) ship[s][c];
subject to {
  forall(s in S) open[s] <= ord(S, s) + 1;
  forall(s in S, c in C) ship[s][c] <= 10 * (ord(S, s) + 1) + ord(C, c);
}
"""

# (case, tuple fields, data, {SciPy name: value}, {gurobipy name: value})
NAMES = [
    ("fields", "string name; float cost; float cap;",
     'S = {<"ayr", 400, 110>, <"brora", 450, 130>}; C = {"c1", "c2"};',
     {"open_ayr_400.0_110.0": 1, "open_brora_450.0_130.0": 2,
      "ship_ayr_400.0_110.0_c1": 10, "ship_ayr_400.0_110.0_c2": 11,
      "ship_brora_450.0_130.0_c1": 20, "ship_brora_450.0_130.0_c2": 21},
     {"open[ayr,400.0,110.0]": 1, "open[brora,450.0,130.0]": 2,
      "ship[ayr,400.0,110.0,c1]": 10, "ship[ayr,400.0,110.0,c2]": 11,
      "ship[brora,450.0,130.0,c1]": 20, "ship[brora,450.0,130.0,c2]": 21}),
    ("texts that join alike", "string a; string b;",
     'S = {<"a_b", "c">, <"a", "b_c">, <"a,b", "c">, <"a", "b,c">}; C = {"x"};',
     {"open_a_b_c": 1, "open_a_b_c__2": 2, "open_a,b_c": 3, "open_a_b,c": 4,
      "ship_a_b_c_x": 10, "ship_a_b_c_x__2": 20, "ship_a,b_c_x": 30, "ship_a_b,c_x": 40},
     {"open[a_b,c]": 1, "open[a,b_c]": 2, "open[a,b,c]": 3, "open[a,b,c]__2": 4,
      "ship[a_b,c,x]": 10, "ship[a,b_c,x]": 20, "ship[a,b,c,x]": 30, "ship[a,b,c,x]__2": 40}),
    ("a tuple in a tuple", "Q q; float w;",
     'S = {<<1, "a">, 2.5>, <<2, "b">, 3>}; C = {"x"};',
     {"open_1_a_2.5": 1, "open_2_b_3.0": 2, "ship_1_a_2.5_x": 10, "ship_2_b_3.0_x": 20},
     {"open[1,a,2.5]": 1, "open[2,b,3.0]": 2, "ship[1,a,2.5,x]": 10, "ship[2,b,3.0,x]": 20}),
    # gurobipy holds these under ASCII spellings; the results keep the texts
    ("texts outside ASCII", "string a; string b;",
     'S = {<"\u00e9", "b,c">, <"\u00e9,b", "c">}; C = {"x"};',
     {"open_\u00e9_b,c": 1, "open_\u00e9,b_c": 2, "ship_\u00e9_b,c_x": 10, "ship_\u00e9,b_c_x": 20},
     {"open[\u00e9,b,c]": 1, "open[\u00e9,b,c]__2": 2, "ship[\u00e9,b,c,x]": 10, "ship[\u00e9,b,c,x]__2": 20}),
    ("one field", "string n;",
     'S = {<"k">}; C = {"x"};',
     {"open_k": 1, "ship_k_x": 10},
     {"open[k]": 1, "ship[k,x]": 10}),
]


def command_line(folder, *words):
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    run = subprocess.run([sys.executable, "-m", "tarvo", "solve", "m.mod", "m.dat", *words], capture_output=True,
                         text=True, cwd=folder, env=env, timeout=300)
    assert run.returncode == 0, run.stderr
    return run.stdout


def solution(results):
    assert results["status"] == "OPTIMAL", results
    return results["solution"]


def exported(kind):
    """The columns of the LP or MPS file of the command line, solved by HiGHS."""
    def solve(folder, solver):
        command_line(folder, "--out", kind, "--out-file", f"m.{kind}")
        h = highspy.Highs()
        h.setOptionValue("output_flag", False)
        assert h.readModel(str(folder / f"m.{kind}")) == highspy.HighsStatus.kOk
        h.run()
        assert h.getModelStatus() == highspy.HighsModelStatus.kOptimal
        return dict(zip(map(unescape_column_name, h.getLp().col_names_), h.getSolution().col_value))
    return solve


def gurobi_script(folder, solver):
    command_line(folder, "--out", "py", "--solver", solver, "--out-file", "m.py")
    namespace = {"results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile((folder / "m.py").read_text(encoding="utf-8"), "m.py", "exec"), namespace)
    return solution(namespace["results_container"]["gurobi_output"])


def by_solve(folder, solver):
    with contextlib.redirect_stdout(io.StringIO()):
        return solution(tarvo.solve(folder / "m.mod", folder / "m.dat", solver=solver))


def by_command_line(folder, solver):
    return solution(json.loads(command_line(folder, "--out", "json", "--solver", solver)))


PATHS = {
    "highs": {"solve": by_solve, "command line": by_command_line,
              "script": lambda folder, solver: solution(solve_via_script(folder / "m.mod", folder / "m.dat")),
              "lp": exported("lp"), "mps": exported("mps")},
    "gurobi": {"solve": by_solve, "command line": by_command_line, "script": gurobi_script},
}


@pytest.mark.parametrize("solver", list(PATHS))
@pytest.mark.parametrize("case, fields, data, scipy_names, gurobi_names", NAMES, ids=[row[0] for row in NAMES])
def test_each_path_names_results_by_its_back_ends_rule(tmp_path, solver, case, fields, data, scipy_names,
                                                        gurobi_names):
    if not installed(solver):
        pytest.skip(f"the {solver} back end is not installed")
    extra = "tuple Q { int i; string s; }\n" if "Q q" in fields else ""
    (tmp_path / "m.mod").write_text(extra + MODEL % fields, encoding="utf-8")
    (tmp_path / "m.dat").write_text(data, encoding="utf-8")
    expected = gurobi_names if solver == "gurobi" else scipy_names
    for path, solve in PATHS[solver].items():
        assert solve(tmp_path, solver) == pytest.approx(expected, abs=1e-6), path


# Texts holding "," join alike in gurobipy's names of any family indexed by
# two sets, not only by tuples: the later variable takes __2 there too.
PLAIN_MODEL = """{string} A = ...;
{string} B = ...;
dvar float+ x[A][B] in 0..100;
maximize sum(a in A, b in B) x[a][b];
subject to {
  forall(a in A, b in B) x[a][b] <= 10 * ord(A, a) + ord(B, b) + 1;
}
"""
PLAIN_NAMES = {
    "highs": {"x_a,b_c": 1, "x_a,b_b,c": 2, "x_a_c": 11, "x_a_b,c": 12},
    "gurobi": {"x[a,b,c]": 1, "x[a,b,b,c]": 2, "x[a,c]": 11, "x[a,b,c]__2": 12},
}


@pytest.mark.parametrize("solver", list(PATHS))
def test_texts_with_commas_keep_a_name_each_in_a_family_over_plain_sets(tmp_path, solver):
    if not installed(solver):
        pytest.skip(f"the {solver} back end is not installed")
    (tmp_path / "m.mod").write_text(PLAIN_MODEL, encoding="utf-8")
    (tmp_path / "m.dat").write_text('A = {"a,b", "a"};\nB = {"c", "b,c"};\n', encoding="utf-8")
    for path, solve in PATHS[solver].items():
        assert solve(tmp_path, solver) == pytest.approx(PLAIN_NAMES[solver], abs=1e-6), path
