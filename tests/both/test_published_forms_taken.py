"""Forms that published models write and tarvo now takes: index names in an
array read from data, chained comparisons in filters and conditions,
'with' over a range, a set after 'in' over two enclosing indices, labels in
an assert's forall, powerset in a data declaration, and a product with a
variable an equality fixes. Each optimum is worked out by hand beside its
model and solved by every back end and path; what stays outside is refused
with its file and line on every back end."""
import asyncio
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import tarvo
import tarvo._tarvo_service as mcp
from tarvo._solvers import installed
from tarvo.semantic_error import SemanticError
from tarvo.tarvo_core import OPLSyntaxError

PACKAGE_ROOT = str(Path(tarvo.__file__).resolve().parent.parent)

# name: (model, data or None, optimum)
FORMS = {}

# The index names bind nothing: w is read from the data. Two of 4, 1, 3: 7.
FORMS["index-names-in-an-array-read-from-data"] = ("""
range T = 1..3;
float w[t in T] = ...;
{int} S[t in T] = ...;
dvar float x[T] in 0..1;
maximize sum(t in T) w[t] * x[t];
subject to {
  sum(t in T) x[t] <= 2;
  forall(t in T) x[t] <= card(S[t]);
}
""", "w = [4 1 3];\nS = [{1} {2} {1 2}];\n", 7)

# 1 < i < n keeps i = 2, 3 at most i (5); i = 1 and 4 stay at 10: 25.
FORMS["chained-comparison-in-a-filter"] = ("""
int n = ...;
dvar float x[1..n] in 0..10;
maximize sum(i in 1..n) x[i];
subject to {
  forall(i in 1..n: 1 < i < n) x[i] <= i;
}
""", "n = 4;\n", 25)
# The same in a set, a sum, an if and a '?:'. Mid = {2, 3, 4} and inside
# counts 2 and 3 (both hold); x[2..4] at most 2 + 3 + 4, x[1] at most 1
# (5 > 1 >= 1) and x[5] at most 2 (5 > 5 fails): 12. x[1] <= 1 keeps
# 3 <= x[1] <= 5 false, so b stays 0.
FORMS["chained-comparisons-in-conditions"] = ("""
int n = 5;
{int} Mid = {i | i in 1..n : 1 < i <= n - 1};
int inside = sum(i in 1..n : 2 <= i < 4) 1;
dvar float x[1..n] in 0..10;
dvar boolean b;
maximize sum(i in 1..n) x[i] - 20 * b;
subject to {
  forall(i in 1..n) {
    if (1 < i < n) x[i] <= i;
    else x[i] <= (n > i >= 1 ? 1 : 2);
  }
  (3 <= x[1] <= 5) => b == 1;
  sum(i in Mid) 1 == 3;
  inside == 2;
}
""", None, 12)
# 3 <= y <= 5 as a number: 1 where it holds. x in 0..4 with x + y <= 6:
# y = 3 and x = 3 give 3 + 10 = 13 (y = 0 and x = 4 give 4).
FORMS["chained-comparison-as-a-truth-value"] = ("""
dvar int x in 0..4;
dvar int y in 0..10;
maximize x + 10 * (3 <= y <= 5);
subject to {
  x + y <= 6;
}
""", None, 13)

# 'with' names a range: both edges lie in 1..3; f under 7: 7.
FORMS["with-naming-a-range"] = ("""
range Nodes = 1..3;
tuple Edge { int u; int v; }
{Edge} Edges with u in Nodes, v in Nodes = {<1,2>, <2,3>};
dvar float f[Edges] in 0..5;
maximize sum(e in Edges) f[e];
subject to {
  sum(e in Edges) f[e] <= 7;
}
""", None, 7)

# A[i] = N less i, B[s] = the j above s. For s = 1: 2 x2 + 2 x3 <= 2; for
# s = 2: 2 x3 <= 2. x1 and one of x2, x3: 2.
FORMS["set-after-in-over-two-indices"] = ("""
range N = 1..3;
{int} A[i in N] = {j | j in N : j != i};
{int} B[s in 1..2] = {j | j in N : j > s};
dvar int x[N] in 0..1;
maximize sum(j in N) x[j];
subject to {
  forall(s in 1..2) sum(i in N, j in A[i] inter B[s]) x[j] <= 2;
}
""", None, 2)
# Over a set of strings and a range, and a comprehension whose own range
# reads an index. For r = 1: x[a] + x[b] <= 1 and x[a] + x[c] <= 1 (2 at
# most, with x[a] = 0); for r = 2 all three share one row (1): 3.
FORMS["set-after-in-over-a-set-and-a-range"] = ("""
{string} P = {"a", "b", "c"};
range R = 1..2;
{string} Near[p in P] = P diff {p};
dvar float x[P][R] in 0..1;
maximize sum(p in P, r in R) x[p][r];
subject to {
  forall(r in R, p in P)
    sum(q in Near[p] inter (r == 1 ? {"a"} : {"b", "c"}) union {p}) x[q][r] <= 1;
  forall(i in 1..3, r in R) sum(k in {j | j in 1..i : j + r <= 3}) x[item(P, k - 1)][r] <= 1;
}
""", None, 3)

# A labelled assert that holds leaves the model as it is: 1.
FORMS["label-in-an-assert-forall"] = ("""
int c[1..3] = [1, 2, 3];
dvar float+ x;
minimize x;
subject to { x >= 1; }
assert forall(k in 1..3) ok: c[k] >= 1;
assert forall(k in 1..3) pos[k]: c[k] > 0;
""", None, 1)

# The largest subset of {1, 2} has 2 elements. Over {1, 2, 3}: each element
# lies in 4 subsets (24); the largest subsets of at most 2 holding 1, and
# 2, have 2 elements; the sizes are 0..3 (4 of them): 24 + 2 + 2 + 4 = 32.
FORMS["powerset-in-a-data-declaration"] = ("""
{int} S = {1, 2};
int q = max(T in powerset(S)) card(T);
dvar float+ x;
maximize x;
subject to { x <= q; }
""", None, 2)
FORMS["powerset-in-data-aggregates-and-comprehensions"] = ("""
{int} S = {1, 2, 3};
int total = sum(T in powerset(S)) sum(i in T) i;
int q[i in 1..2] = max(T in powerset(S) : i in T && card(T) <= 2) card(T);
{int} sizes = {card(T) | T in powerset(S)};
dvar float+ x;
maximize x;
subject to { x <= total + q[1] + q[2] + card(sizes); }
assert forall(T in powerset(S)) card(T) <= 3;
""", None, 32)

# s == 10 fixes s, so s * y is 10 y: c = 15 at y = 1 costs 3: 12.
FORMS["product-with-a-variable-an-equality-fixes"] = ("""
dvar float s;
dvar boolean y;
dvar float+ c in 0..100;
maximize c - 3 * y;
subject to {
  s == 10;
  c <= 5 + s * y;
}
""", None, 12)
# Fixed in a loop and by declared bounds (k in 2..2): c[i] <= 1 + i y[i] +
# y[1]. y[1] alone gives 3 + 2 + 2 - 3 = 4; y[3] adds 3 and costs 3.
FORMS["products-with-variables-fixed-in-a-loop"] = ("""
dvar float s[1..3];
dvar boolean y[1..3];
dvar float+ c[1..3] in 0..100;
dvar int k in 2..2;
maximize sum(i in 1..3) (c[i] - 3 * y[i]);
subject to {
  forall(i in 1..3) s[i] == i;
  forall(i in 1..3) c[i] <= 1 + s[i] * y[i] + (k - 1) * y[1];
}
""", None, 4)


@pytest.mark.parametrize("name", FORMS)
def test_the_forms_solve_to_the_optimum(backend, name):
    backend.assert_optimum(*FORMS[name])


# ---- what stays outside, refused with its file and line ----------------------------

EDGES = FORMS["with-naming-a-range"][0]
PRODUCT = FORMS["product-with-a-variable-an-equality-fixes"][0]

# model, data, the file the message names (m.mod or m.dat), line, message
REFUSED = [
    ("with: a tuple outside the range", EDGES.replace("<2,3>", "<2,4>"), None, "m.mod", 4,
     "The value of 'Edges' has the element <2, 4>, whose field 'v' is 4, which is not in the range 'Nodes' "
     "('with' at line 4)."),
    ("with: a tuple of the data outside the range", EDGES.replace("{<1,2>, <2,3>}", "..."),
     "Edges = {<1,2>,\n  <0,3>};\n", "m.dat", 2,
     "Data for 'Edges' has the element <0, 3>, whose field 'u' is 0, which is not in the range 'Nodes' "
     "('with' at line 4)."),
    ("with: neither a set nor a range", EDGES.replace("range Nodes = 1..3;", "int Nodes = 3;"), None, "m.mod", 4,
     "'with' needs a set or range after 'in'; 'Nodes' is neither (in the declaration of 'Edges')."),
    ("assert: a labelled instance that fails", FORMS["label-in-an-assert-forall"][0].replace("c[k] > 0", "c[k] > 1"),
     None, "m.mod", 7, "The assert at line 7 does not hold for k = 1."),
    ("powerset in a data declaration over too large a set",
     "{int} S = asSet(1..17);\nint q = max(T in powerset(S)) card(T);\ndvar float+ x;\nmaximize x;\n"
     "subject to { x <= q; }\n", None, "m.mod", 2,
     "'powerset' of a set of 17 elements has 2^17 subsets; it is taken over sets of at most 16 elements (65536 "
     "subsets)."),
    ("a set after 'in' over an index whose range reads another",
     "dvar float x[1..3] in 0..1;\nmaximize sum(j in 1..3) x[j];\nsubject to {\n"
     "  forall(i in 1..3, k in 1..i) sum(j in {m | m in 1..3 : m != k}) x[j] <= 2;\n}\n", None, "m.mod", 4,
     "The set after 'in' depends on the index 'k', which does not run over a declared set or range or a range "
     "of constants; a set after 'in' can depend only on indices that do."),
]


def write(tmp_path, model, data):
    (tmp_path / "m.mod").write_text(model)
    if data is not None:
        (tmp_path / "m.dat").write_text(data)
    return tmp_path / "m.mod", (tmp_path / "m.dat" if data is not None else None)


@pytest.mark.parametrize("model, data, filename, line, message", [r[1:] for r in REFUSED],
                         ids=[r[0] for r in REFUSED])
def test_what_stays_outside_is_refused_with_file_and_line(backend, tmp_path, model, data, filename, line, message):
    model_path, data_path = write(tmp_path, model, data)
    with pytest.raises(SemanticError) as info:
        tarvo.solve(model_path, data_path, solver=backend.name)
    assert str(info.value).startswith(f"{tmp_path / filename}:{line}: {message}\n")
    assert info.value.lineno == line


# Chains whose comparisons point two ways, or more than two in a row.
@pytest.mark.parametrize("condition, column, message", [
    ("1 < i > 2", 27, "expected a single comparison, found a second '>' (only 'lo <= e <= hi' and 'hi >= e >= lo' "
                      "may be chained)"),
    ("1 == i == 1", 28, "expected a single comparison, found a second '==' (only 'lo <= e <= hi' and "
                        "'hi >= e >= lo' may be chained)"),
    ("1 < i < 3 < n", 31, "expected at most two comparisons in a row, found '<'"),
])
def test_chains_that_read_two_ways_stay_syntax_errors(backend, tmp_path, condition, column, message):
    model = FORMS["chained-comparison-in-a-filter"][0].replace("1 < i < n", condition)
    model_path, data_path = write(tmp_path, model, "n = 4;\n")
    with pytest.raises(OPLSyntaxError) as info:
        tarvo.solve(model_path, data_path, solver=backend.name)
    assert (info.value.lineno, info.value.offset, info.value.msg) == (6, column, message)


def test_a_product_of_variables_neither_fixed_names_its_own_constraint(tmp_path):
    # The bounds of s and c stand ahead of the constraints in the tree; the
    # constraint is still the second of the model's own.
    model = PRODUCT.replace("dvar float s;", "dvar float s in 0..10;").replace("s == 10;", "s <= 10;").replace(
        "c <= 5", "lim: c <= 5")
    model_path, _ = write(tmp_path, model, None)
    with pytest.raises(SemanticError) as info:
        tarvo.solve(model_path)
    assert str(info.value).startswith(
        f"{model_path}:8: Semantic Error: Unsupported nonlinear term type: variable * variable (in constraint 2 'lim')")


# ---- the command line and the MCP tools ------------------------------------------------

@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_the_command_line_solves_a_chained_filter(tmp_path, solver):
    if solver == "gurobi" and not installed("gurobi"):
        pytest.skip("the gurobipy back end is not installed")
    model, data, optimum = FORMS["chained-comparison-in-a-filter"]
    write(tmp_path, model, data)
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    run = subprocess.run([sys.executable, "-m", "tarvo", "solve", "m.mod", "m.dat", "--solver", solver],
                         capture_output=True, text=True, cwd=tmp_path, env=env, timeout=300)
    assert run.returncode == 0, run.stderr
    results = json.loads(run.stdout)
    assert (results["status"], results["objective_value"]) == ("OPTIMAL", pytest.approx(optimum, abs=1e-6))


def test_the_mcp_tool_solves_an_array_read_with_index_names():
    model, data, optimum = FORMS["index-names-in-an-array-read-from-data"]
    results = asyncio.run(mcp.solve_strings_tool(model, data, "highs"))
    assert (results["status"], results["objective_value"]) == ("OPTIMAL", pytest.approx(optimum, abs=1e-6))
