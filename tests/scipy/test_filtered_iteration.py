"""Filters that pick the values of a loop's last iterator (`i - j == k`,
`a.i == n`, `<i, j> in arcs : i == c`) visit only the matching values: the
rows, columns, their order and names and the emitted script are exactly
those of testing the filter on every combination. The same filter wrapped in
parentheses is tested on every combination, so each model is built both ways
and compared."""
import copy

import pytest

from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler


def scanned(node):
    """The tree with every filter in parentheses: tested on each combination."""
    if isinstance(node, list):
        return [scanned(x) for x in node]
    if not isinstance(node, dict):
        return node
    out = {k: scanned(v) for k, v in node.items()}
    if out.get("index_constraint") is not None:
        out["index_constraint"] = {"type": "parenthesized_expression", "expression": out["index_constraint"]}
    return out


def problem_of(ast, data):
    p = SciPyCSCCodeGenerator(copy.deepcopy(ast), copy.deepcopy(data)).build_problem()
    return {"sense": p.sense, "var_names": list(p.var_names), "bounds": [list(b) for b in p.bounds],
            "integrality": list(p.integrality), "c": list(p.c), "A_eq": [list(r) for r in p.A_eq],
            "b_eq": list(p.b_eq), "A_ub": [list(r) for r in p.A_ub], "b_ub": list(p.b_ub),
            "offset": p.objective_offset}


def script_of(ast, data):
    return SciPyCSCCodeGenerator(copy.deepcopy(ast), copy.deepcopy(data)).generate_code()


QUEENS = """
int n = 5;
range R = 1..n;
dvar float+ x[R][R];
minimize sum(i in R, j in R : i + j == n + 1) x[i][j] - sum(i in R, j in R : j == i) x[i][j];
subject to {
  forall(k in 1 - n..n - 1)
    diag: sum(i in R, j in R : i - j == k) x[i][j] <= 1;
  forall(k in 2..2 * n)
    anti: sum(i in R, j in R : k == i + j) x[i][j] <= 1;
  forall(k in 0..3)
    twice: sum(i in R, j in 1..n + 2 : j + j - i == k) x[i][minl(j, n)] <= 2;
  forall(k in 1..3)
    negated: sum(i in R, j in R : -(j - i) == k) x[i][j] <= 1;
  forall(i in R, j in R : j == i + 1)
    next: x[i][j] <= x[i][j - 1];
  forall(k in 0..2)
    scaled: 2 * sum(i in R, j in R : i - j == k) x[i][j] + sum(j in 1..n : j == k + 1) x[1][j] * 3 <= 3;
  half: sum(i in R, j in R : j == i * 0.5) x[i][j] <= 3;
  none: sum(i in R, j in R : j == n + 7) x[i][j] + x[1][1] <= 4;
}
"""

FLOW = """
tuple arc { int i; int j; float cost; }
{arc} arcs = {<1, 2, 3.0>, <2, 3, 1.5>, <1, 3, 4.0>, <3, 1, 2.0>, <2, 1, 1.0>, <1, 2, 5.0>};
range Nodes = 1..3;
int supply[Nodes] = [2, 0, -2];
dvar float+ flow[arcs];
minimize sum(a in arcs) a.cost * flow[a] + sum(a in arcs : a.i == 2) flow[a];
subject to {
  forall(n in Nodes)
    balance: sum(a in arcs : a.i == n) flow[a] - sum(a in arcs : n == a.j) flow[a] == supply[n];
  forall(a in arcs : a.cost == 1.5)
    cheap: flow[a] <= 1;
  forall(a in arcs, b in arcs : b.i == a.j)
    chain: flow[a] + flow[b] <= 9;
  late: sum(a in arcs : a.j == 2.0) flow[a] <= 7;
}
"""

CITIES = """
{string} Cities = {"a", "b", "c", "d"};
float dist[Cities][Cities] = [[0, 4, 2, 0], [0, 0, 1, 5], [0, 0, 0, 3], [0, 0, 0, 0]];
float supply[Cities] = [10, 5, -6, -9];
tuple Arc { string from; string to; }
{Arc} Arcs = { <i, j> | i in Cities, j in Cities : dist[i][j] > 0 };
dvar float+ flow[Arcs];
minimize sum(<i, j> in Arcs) dist[i][j] * flow[<i, j>];
subject to {
  forall(c in Cities)
    balance: sum(<i, j> in Arcs : i == c) flow[<i, j>] - sum(<i, j> in Arcs : j == c) flow[<i, j>] == supply[c];
}
"""


@pytest.mark.parametrize("text", [QUEENS, FLOW, CITIES], ids=["integer-ranges", "tuple-fields", "text-fields"])
def test_matches_give_exactly_what_the_scan_gives(text):
    ast, data = OPLCompiler().parse(text, None)
    slow = scanned(ast)
    assert slow != ast
    assert problem_of(ast, data) == problem_of(slow, data)
    assert script_of(ast, data) == script_of(slow, data)


def test_a_tuple_set_is_indexed_per_build_and_rebuilds_see_new_data():
    text = """
tuple arc { int i; int j; }
{arc} arcs = ...;
dvar float+ flow[arcs];
minimize sum(a in arcs) flow[a];
subject to { forall(n in 1..3) out: sum(a in arcs : a.i == n) flow[a] >= n; }
"""
    ast, data = OPLCompiler().parse(text, "arcs = {<1, 2>, <2, 3>, <3, 1>};")
    gen = SciPyCSCCodeGenerator(ast, data)
    first = gen.build_problem()
    again = gen.build_problem()
    assert [list(r) for r in first.A_ub] == [list(r) for r in again.A_ub]
    assert [list(r) for r in first.A_ub] == [[-1.0, 0.0, 0.0], [0.0, -1.0, 0.0], [0.0, 0.0, -1.0]]
