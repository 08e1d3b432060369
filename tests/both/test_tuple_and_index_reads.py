"""Tuples compared and matched, indices of the wrong type and out of range:
every back end gives the same optimum, or refuses the model in the same
words with the model's file and line, through `tarvo.solve` and the command
line alike."""
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import tarvo
from support.backends import available
from tarvo.semantic_error import SemanticError

PACKAGE_ROOT = str(Path(tarvo.__file__).resolve().parent.parent)

def arcs(array, kinds, read):
    """The model of arcs whose filter reads `read` at the pattern <f,t>,
    whose f is the forall's."""
    return ("tuple arc { string from; string to; }\n{arc} Arcs = ...;\n{string} Nodes = ...;\n{string} Kinds = ...;\n"
            f"{array}\ndvar float+ x[Arcs];\nminimize sum(r in Arcs) x[r];\nsubject to {{\n  forall(f in Nodes)\n"
            f"    c: sum(<f,t> in Arcs{kinds} : {read} >= 1) x[<f,t>] >= 1;\n}}\n")


# (case, model, data, optimum)
ANSWERS = [
    ("a tuple compared with a tuple of the data",
     "tuple Node { key int x; key int y; };\nNode s = ...;\n{Node} Nodes = ...;\ndvar boolean b[Nodes];\n"
     "minimize sum(n in Nodes) b[n];\nsubject to {\n  forall(n in Nodes : n != s) b[n] >= 1;\n}\n",
     "s = <1, 0>;\nNodes = { <0,0> <1,0> <2,0> };\n", 2),
    # The pattern's f is the forall's: the arc <B,C> is no match at f = A,
    # and W has no entry <A,C> for the filter to read.
    ("a filter reads an array at a pattern that reuses an outer name",
     arcs("int W[Arcs][Kinds] = ...;", ", k in Kinds", "W[<f,t>][k]"),
     "Nodes = {A, B};\nArcs = {<A,B>, <B,C>};\nKinds = {K};\nW = [[1], [1]];\n", 2),
    ("a filter reads a tuple-indexed array at a pattern that reuses an outer name",
     arcs("int W[Arcs] = ...;", "", "W[<f,t>]"),
     "Nodes = {A, B};\nArcs = {<A,B>, <B,C>};\nKinds = {K};\nW = [1, 1];\n", 2),
    ("a tuple's array field read at an index bound outside the loop over the tuples",
     "tuple pair { int o; int d; }\n{pair} Pairs = ...;\ntuple column { int id; int covers[Pairs]; }\n"
     "{column} Columns = ...;\ndvar float+ n[Columns];\nminimize sum(c in Columns) n[c];\nsubject to {\n"
     "  forall(p in Pairs)\n    cover: sum(c in Columns) c.covers[p] * n[c] >= 1;\n}\n",
     "Pairs = {<0,1>, <1,2>};\nColumns = {<0, [1,0]>, <1, [0,1]>, <2, [1,1]>};\n", 1),
]


# (case, model, line, words)
REFUSALS = [
    # A row written out holds numbers as indices: it is read the general way
    # where its variable runs over strings.
    ("a number indexes a set of strings in a row", '{string} S = {"1", "2"};\ndvar float sd[S] in 0..10;\n'
     "maximize sum(s in S) sd[s];\nsubject to {\n  sd[1] <= 3;\n}\n", 5,
     "'sd' is indexed by a number, but it is declared over the set 'S', which holds strings."),
    ("a number indexes a set of strings beside its string", '{string} S = {"1", "2"};\ndvar float+ sd[S];\n'
     'minimize sd["1"] + sd["2"];\nsubject to {\n  sd[1] >= 3;\n  sd["2"] >= 1;\n}\n', 5,
     "'sd' is indexed by a number, but it is declared over the set 'S', which holds strings."),
    ("an index past its range", "range R = 1..3;\ndvar float+ x[R];\nminimize sum(n in R) x[n];\nsubject to {\n"
     "  forall(n in R) x[n+1] >= 1;\n}\n", 5,
     "Index [4] for 'x' is out of declared domain (4 not in [1..3]) (in constraint 1: forall(...) x[...] >= 1)"),
    ("an index past the range of a second dimension",
     '{string} S = {"a", "b"};\ndvar float+ z[S][1..2];\nminimize sum(s in S, i in 1..2) z[s][i];\n'
     'subject to {\n  forall(i in 1..2)\n    z["a"][i + 1] >= 1;\n}\n', 6,
     "Index ['a', 3] for 'z' is out of declared domain (3 not in [1..2]) (in constraint 1: forall(...) z[...] >= 1)"),
]


def write(tmp_path, model, data=None):
    model_path = tmp_path / "m.mod"
    model_path.write_text(model)
    if data is None:
        return model_path, None
    data_path = tmp_path / "m.dat"
    data_path.write_text(data)
    return model_path, data_path


def solve_on_command_line(solver, *files):
    return subprocess.run([sys.executable, "-m", "tarvo", "solve", *map(str, files), "--out", "json", "--solver",
                           "highs" if solver == "scipy" else solver], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT), timeout=300)


@pytest.mark.parametrize("model, data, optimum", [a[1:] for a in ANSWERS], ids=[a[0] for a in ANSWERS])
def test_every_back_end_solves_the_model_to_one_optimum(backend, model, data, optimum):
    backend.assert_optimum(model, data, optimum)


@pytest.mark.parametrize("model, data, optimum", [a[1:] for a in ANSWERS], ids=[a[0] for a in ANSWERS])
@pytest.mark.parametrize("solver", available())
def test_the_command_line_gives_the_same_optimum(solver, model, data, optimum, tmp_path):
    run = solve_on_command_line(solver, *write(tmp_path, model, data))
    assert run.returncode == 0, run.stderr
    results = json.loads(run.stdout)
    assert results["status"] == "OPTIMAL"
    assert results["objective_value"] == pytest.approx(optimum)


@pytest.mark.parametrize("model, line, words", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_every_back_end_refuses_the_model_in_the_same_words(backend, model, line, words, tmp_path):
    model_path, _ = backend.write(model)
    backend.assert_refused(model, None, SemanticError, "^" + re.escape(f"{model_path}:{line}: {words}") + "\n")


@pytest.mark.parametrize("model, line, words", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
@pytest.mark.parametrize("solver", available())
def test_the_command_line_refuses_the_model_in_the_same_words(solver, model, line, words, tmp_path):
    model_path, _ = write(tmp_path, model)
    run = solve_on_command_line(solver, model_path)
    assert run.returncode == 1 and run.stdout == ""
    report = run.stderr.splitlines()
    assert f"Error during solve/export: {model_path}:{line}: {words}" in report
    # (the model's line is quoted, never the emitted script's)
    assert f" {line} | " + model.split("\n")[line - 1] in report
