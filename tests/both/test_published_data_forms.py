"""Data forms of published OPL models: setof(T) sets, the numeric functions
over data (ftoi, round, trunc, pow and ^, exp, log, sqrt, abs, minl/maxl),
arrays declared without a value, arrays by keys with a filter, a label
before a braced group of constraints and item(S, <key>). Each model is
written as published ones are, its optimum worked out by hand beside it,
and solved by every path of every back end, the command line and the MCP
tools."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import tarvo
from support.mcp_client import run_session
from tarvo.semantic_error import SemanticError
from tarvo.tarvo_core import OPLCompiler

# Ten units from Paris to Nice: 7 a unit direct, 3 + 2 through Lyon, 50.
SETOF = """
tuple Arc { string from; string to; float cost; }
setof(string) Cities = ...;
setof(Arc) Arcs = { <"Paris", "Lyon", 3>, <"Paris", "Nice", 7>, <"Lyon", "Nice", 2> };
float supply[Cities] = ...;
dvar float+ flow[Arcs];
minimize sum(a in Arcs) a.cost * flow[a];
subject to {
  forall(c in Cities)
    balance: sum(a in Arcs : a.from == c) flow[a] - sum(a in Arcs : a.to == c) flow[a] == supply[c];
}
"""
SETOF_DATA = "Cities = { Paris Lyon Nice };\nsupply = [10 0 -10];\n"

# Cutting takes the saw (4 h at 5), welding the torch (3 h at 2): 26. A
# field that holds a set, written setof(string), lists the machines a job may use.
SETOF_FIELD = """
tuple Job { string name; float hours; setof(string) machines; }
setof(string) Machines = {"saw", "torch"};
ordered setof(Job) Jobs = {<"cut", 4, {"saw"}>, <"weld", 3, {"saw", "torch"}>};
float rate[Machines] = [5, 2];
dvar float+ t[Jobs][Machines];
minimize sum(j in Jobs, m in Machines) rate[m] * t[j][m];
subject to {
  forall(j in Jobs) sum(m in j.machines) t[j][m] >= j.hours;
}
"""

# need = round(3.75, 7.5, 11.25, 15) = 4, 8, 11, 15; cost = 10 * 1.1^(w-1) =
# 10, 11, 12.1, 13.31. Weeks 1 and 4 are squares (one more unit each) and
# week 3 needs max(11, 12) + min(1, 2) = 13: make 5, 8, 13, 16, costing
# 50 + 88 + 157.3 + 212.96 = 508.26. The early weeks 1..2 pay
# |w - 3| * 2^w more a unit, 4 and 4: 20 + 32. In all 560.26.
FUNCTIONS = """
int nbWeeks = 4;
range Weeks = 1..nbWeeks;
float growth = 0.1;
float demand[Weeks] = ...;
int need[w in Weeks] = ftoi(round(demand[w]));
float cost[w in Weeks] = 10 * pow(1 + growth, w - 1);
range Early = 1..ftoi(nbWeeks / 2);
dvar float+ make[Weeks];
minimize sum(w in Weeks) cost[w] * make[w] + sum(w in Early) abs(w - 3) * 2^w * make[w];
subject to {
  forall(w in Weeks) make[w] >= need[w];
  forall(w in Weeks : sqrt(w) == trunc(sqrt(w))) make[w] >= need[w] + 1;
  make[ftoi(round(exp(log(3))))] >= maxl(need[3], 12) + minl(1, 2);
}
"""
FUNCTIONS_DATA = "demand = [3.75 7.5 11.25 15];\n"

# Trips cost distance * rate: north 60 by van, 96 by truck; south 40 and
# 64. Each route needs 3 trips (plus a slack nothing assigns: 0), north at
# least 2 by truck: 2 * 96 + 60 + 3 * 40 = 372. trips and total are filled
# after the solve, which changes nothing.
DEFAULT_ZEROS = """
{string} Routes = ...;
{string} Types = ...;
float distance[Routes] = ...;
float perKm[Types] = ...;
float cost[Routes][Types];
int least[Routes][Types];
float slack[Routes];
int trips[Routes][Types];
float total;
execute PREPARE {
  for (var r in Routes)
    for (var t in Types)
      cost[r][t] = distance[r] * perKm[t];
  least["north"]["truck"] = 2;
}
dvar int+ go[Routes][Types];
minimize sum(r in Routes, t in Types) cost[r][t] * go[r][t];
subject to {
  forall(r in Routes) sum(t in Types) go[r][t] >= 3 + slack[r];
  forall(r in Routes, t in Types) go[r][t] >= least[r][t];
}
execute REPORT {
  total = 0;
  for (var r in Routes)
    for (var t in Types) {
      trips[r][t] = go[r][t];
      total += cost[r][t] * go[r][t];
    }
  writeln("total = ", total);
}
"""
DEFAULT_ZEROS_DATA = 'Routes = {"north", "south"};\nTypes = {"van", "truck"};\ndistance = [120, 80];\nperKm = [0.5, 0.8];\n'

# A site covers the sites within 4: A covers A, B; B all; C covers B, C.
# C is beyond 4 of A and must open. A and C (2 + 2) beat B (5): 4. Were the
# pairs the filter leaves out 1, C alone (2) would do.
FILTERED = """
{string} Sites = {"A", "B", "C"};
float dist[Sites][Sites] = [[0, 4, 9], [4, 0, 3], [9, 3, 0]];
float openCost[Sites] = [2, 5, 2];
int near[Sites][Sites] = [ s1 : [ s2 : 1 ] | s1, s2 in Sites : dist[s1][s2] <= 4 ];
int far[Sites] = [ s : 1 | s in Sites : dist["A"][s] > 4 ];
dvar boolean open[Sites];
minimize sum(s in Sites) openCost[s] * open[s];
subject to {
  forall(c in Sites) sum(s in Sites) near[c][s] * open[s] >= 1;
  forall(s in Sites) open[s] >= far[s];
}
"""

# x[k] <= k and y[k] <= k, x[k] + y[k] <= 4, y counting twice: 1 + 2,
# 2 + 4, 1 + 6, 16.
LABELLED_GROUP = """
range K = 1..3;
dvar float+ x[K];
dvar float+ y[K];
maximize sum(k in K) (x[k] + 2 * y[k]);
subject to {
  ct: { x[1] <= 1; x[2] <= 2; x[3] <= 3; };
  forall(k in K) cap: { y[k] <= k; x[k] + y[k] <= 4; }
}
"""

# One unit from A: the direct link (length 6) takes at most 0.5, the rest
# goes through B (7 and 7, plus B's y of 4 on the way in): 3 + 5.5 + 3.5, 12.
ITEM_BY_KEY = """
tuple City { key string name; float x; float y; }
tuple Link { string from; string to; }
tuple Cap { key string from; key string to; float most; }
{City} Cities = {<"A", 0, 0>, <"B", 3, 4>, <"C", 6, 0>};
{Link} Links = {<"A", "B">, <"B", "C">, <"A", "C">};
{Cap} Caps = {<"A", "B", 2>, <"A", "C", 0.5>};
float length[l in Links] = abs(item(Cities, <l.from>).x - item(Cities, <l.to>).x)
                         + abs(item(Cities, <l.from>).y - item(Cities, <l.to>).y);
dvar float+ use[Links];
minimize sum(l in Links) (length[l] + item(Cities, <l.to>).y) * use[l];
subject to {
  sum(l in Links : l.from == "A") use[l] == 1;
  use[<"A", "B">] == use[<"B", "C">];
  use[<"A", "C">] <= item(Caps, <"A", "C">).most;
}
"""

MODELS = {
    "setof": (SETOF, SETOF_DATA, 50),
    "setof-field": (SETOF_FIELD, None, 26),
    "data-functions": (FUNCTIONS, FUNCTIONS_DATA, 560.26),
    "default-zeros": (DEFAULT_ZEROS, DEFAULT_ZEROS_DATA, 372),
    "filtered-array": (FILTERED, None, 4),
    "labelled-group": (LABELLED_GROUP, None, 16),
    "item-by-key": (ITEM_BY_KEY, None, 12),
}


@pytest.mark.parametrize("model, data, optimum", MODELS.values(), ids=MODELS.keys())
def test_published_data_forms_solve_on_every_path(backend, model, data, optimum):
    for path, result in backend.solve_all(model, data).items():
        assert result["status"] == "OPTIMAL", (path, result)
        assert result["objective_value"] == pytest.approx(optimum, abs=1e-6), path


@pytest.mark.parametrize("model, data, optimum", MODELS.values(), ids=MODELS.keys())
def test_the_command_line_solves_them(backend, model, data, optimum):
    files = [backend.write(model, data)[0]] + ([backend.directory / "model.dat"] if data else [])
    solver = {"scipy": "highs"}.get(backend.name, backend.name)
    env = dict(os.environ, PYTHONPATH=str(Path(tarvo.__file__).resolve().parent.parent))
    run = subprocess.run([sys.executable, "-m", "tarvo", "solve", *map(str, files), "--solver", solver],
                         capture_output=True, text=True, env=env, timeout=300)
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout)["objective_value"] == pytest.approx(optimum, abs=1e-6)


def test_the_mcp_tools_solve_them():
    async def body(session):
        out = {}
        for name, (model, data, _) in MODELS.items():
            args = {"model_text": model} if data is None else {"model_text": model, "data_text": data}
            out[name] = await session.call_tool("solve_strings_tool", args)
        return out

    out = run_session("tarvo.tarvo_mcp", body)
    for name, (_, _, optimum) in MODELS.items():
        assert not out[name].isError, out[name].content[0].text
        assert json.loads(out[name].content[0].text)["objective_value"] == pytest.approx(optimum, abs=1e-6), name


def tree(model, data=None):
    return OPLCompiler().parse(model, data)[0]


def test_setof_is_the_older_spelling_of_braces():
    braces = SETOF.replace("setof(string)", "{string}").replace("setof(Arc)", "{Arc}")
    assert tree(SETOF, SETOF_DATA) == tree(braces, SETOF_DATA)
    braces = SETOF_FIELD.replace("setof(string)", "{string}").replace("setof(Job)", "{Job}")
    assert tree(SETOF_FIELD) == tree(braces)


def test_a_label_before_a_group_names_each_of_its_constraints():
    constraints = tree(LABELLED_GROUP)["constraints"]
    assert [c.get("label") for c in constraints[:3]] == ["ct", "ct", "ct"]
    assert [c["label_template"] for c in constraints[3]["constraints"]] == [{"name": "cap", "iterators": ["k"]}] * 2


def test_an_array_without_a_value_holds_zeros():
    decls = {d["name"]: d for d in tree("range K = 1..2;\nfloat d[K][K];\nint n;\nstring s;\n"
                                        "dvar float x;\nminimize x;")["declarations"]}
    assert (decls["d"]["type"], decls["d"]["value"]) == ("parameter_inline_indexed", [[0.0, 0.0], [0.0, 0.0]])
    assert (decls["n"]["value"], decls["s"]["value"]) == (0, "")


# Constant folding of the functions: value, and the model text.
FOLDED = [
    ("ftoi(2.7)", 2), ("ftoi(-2.7)", -2), ("trunc(-2.5)", -2), ("round(2.5)", 3), ("round(-2.5)", -3),
    ("round(2.4)", 2), ("pow(2, 10)", 1024), ("pow(4, 0.5)", 2.0), ("2 ^ 3 ^ 2", 512), ("-2 ^ 2", -4),
    ("2 * 3 ^ 2", 18), ("2 ^ -1", 0.5), ("exp(0)", 1.0), ("log(1)", 0.0), ("sqrt(16)", 4.0),
]


@pytest.mark.parametrize("expr, value", FOLDED, ids=[f[0] for f in FOLDED])
def test_numeric_functions_over_data(expr, value):
    decls = tree(f"float v = {expr};\ndvar float x;\nminimize x;")["declarations"]
    assert decls[0]["value"] == pytest.approx(value)


END = "\ndvar float x;\nminimize x;"
REFUSED = [
    ("float v = log(0);" + END, 1, "A constant expression has no value: log(0) is undefined."),
    ("float v = pow(-8, 0.5);" + END, 1, "A constant expression has no value: 'pow' of -8 and 0.5 is undefined."),
    ("float v = exp(1000);" + END, 1, "A constant expression has no value: exp(1000) is infinite or too large."),
    ("float v = 10 ^ 400;" + END, 1,
     "A constant expression has no value: '^' of 10 and 400 is infinite or too large."),
    ("dvar float y;" + END + " + ftoi(y);", 3,
     "'ftoi(...)' is computed when the model is compiled, so it cannot read the decision variable 'y'."),
    ("dvar float y;" + END + " + y ^ 2;", 3,
     "'^' is computed when the model is compiled, so it cannot read the decision variable 'y'."),
    ('tuple T { key string n; key int k; float v; }\n{T} S = {<"a", 1, 2>};\nfloat v = item(S, <"a", 2>).v;' + END,
     3, "item: the set has no element whose key ('n', 'k') is <\"a\", 2>."),
    ('tuple T { key string n; key int k; float v; }\n{T} S = {<"a", 1, 2>};\nfloat v = item(S, <"a">).v;' + END,
     3, "item: the key <\"a\"> has 1 value, but the key of 'T' is 'n', 'k'."),
    # a tuple takes no default
    ("tuple T { string n; }\nT t;" + END, 2,
     "'t' takes its value from the data file (line 2), but no data file was given."),
]


@pytest.mark.parametrize("model, line, message", REFUSED, ids=[r[2][:50] for r in REFUSED])
def test_faults_of_the_functions_name_them(model, line, message):
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(model.replace("minimize x; +", "minimize x +"))
    assert info.value.lineno == line
    assert str(info.value).split("\n")[0] == f"line {line}: {message}"
