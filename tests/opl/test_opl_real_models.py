"""OPL as real models write it, solved through tarvo.solve: each model's
optimum was computed independently (glpsol on an equivalent MathProg model,
or by hand, as noted), and the forms it uses fold into the trees the back
ends already take."""
import pytest

import tarvo
from tarvo.semantic_error import SemanticError
from tarvo.tarvo_core import OPLCompiler


def solve(tmp_path, model, data=None):
    (tmp_path / "model.mod").write_text(model, encoding="utf-8")
    data_path = None
    if data is not None:
        data_path = tmp_path / "data.dat"
        data_path.write_text(data, encoding="utf-8")
    return tarvo.solve(tmp_path / "model.mod", data_path)


def assert_optimum(tmp_path, model, data, optimum):
    result = solve(tmp_path, model, data)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(optimum, abs=1e-7)
    return result


# ---- comprehensions ----------------------------------------------------------------------

# Min-cost flow over the arcs with a positive distance; glpsol: 59.
FLOW = """
{string} Cities = ...;
float supply[Cities] = ...;
float dist[Cities][Cities] = ...;
tuple Arc { string from; string to; }
{Arc} Arcs = { <i, j> | i in Cities, j in Cities : dist[i][j] > 0 };
float cost[Arcs] = [ a : dist[a.from][a.to] | a in Arcs ];
{string} Sources = { i | i in Cities : supply[i] > 0 };
dvar float+ flow[Arcs];
minimize sum(a in Arcs) cost[a] * flow[a];
subject to {
  forall(a in Arcs) flow[a] <= 8;
  forall(c in Cities)
    sum(a in Arcs : a.from == c) flow[a] - sum(a in Arcs : a.to == c) flow[a] == supply[c];
}
"""
FLOW_DATA = """
Cities = {"a", "b", "c", "d"};
supply = [10, 5, -6, -9];
dist = [[0, 4, 2, 0], [0, 0, 1, 5], [0, 0, 0, 3], [0, 0, 0, 0]];
"""


def test_comprehensions_build_sets_and_arrays_that_solve(tmp_path):
    result = assert_optimum(tmp_path, FLOW, FLOW_DATA, 59)
    ast, _ = OPLCompiler().parse(FLOW, FLOW_DATA)
    decls = {d["name"]: d for d in ast["declarations"]}
    assert [r["elements"] for r in decls["Arcs"]["value"]] == [
        ["a", "b"], ["a", "c"], ["b", "c"], ["b", "d"], ["c", "d"]]
    assert decls["cost"]["value"] == [4.0, 2.0, 1.0, 5.0, 3.0]
    assert decls["Sources"]["value"] == ["a", "b"]
    assert sum(result["solution"].values()) == pytest.approx(8 + 2 + 6 + 1 + 8)


@pytest.mark.parametrize("model, name, value", [
    ("{int} S = { i * i | i in 1..4 : i != 2 };", "S", [1, 9, 16]),
    ("{int} S = { i + j | i in 1..2, j in i..2 };", "S", [2, 3, 4]),
    ("{int} S = { i | i in {5, 3, 5} };", "S", [5, 3]),
    ("int a[1..3] = [ i * 10 | i in 1..3 ];", "a", [10, 20, 30]),
    ("range R = 1..3;\nfloat a[R] = [ i : i / 2 | i in R ];", "a", [0.5, 1.0, 1.5]),
    ("{string} S = { s | s in {\"x\", \"y\"} : s != \"x\" };", "S", ["y"]),
])
def test_comprehension_values(model, name, value):
    ast, _ = OPLCompiler().parse(model + "\ndvar float x;\nminimize x;\nsubject to { x >= 0; }")
    decl = next(d for d in ast["declarations"] if d["name"] == name)
    assert decl["value"] == value


@pytest.mark.parametrize("model, message", [
    ("dvar float y;\n{int} S = { i | i in 1..3 : y >= i };",
     "The value of 'S' reads the decision variable 'y' (line 2)"),
    ("float a[1..2] = [ i : 1 | i in 1..3 ];", "which is not in the range 1..2"),
    ("float a[1..3] = [ i : 1 | i in 1..2 ];", "gives no entry for 3 of the range 1..3"),
    ("{int} S = { i | i in 1..3 : \"a\" };", "must be true or false"),
])
def test_comprehension_faults(model, message):
    with pytest.raises(SemanticError, match=None) as info:
        OPLCompiler().parse(model + "\ndvar float x;\nminimize x;")
    assert message in str(info.value)
