"""Declarations and data blocks as published OPL models write them, solved
through every back end: arrays of sets computed in the model or given by
the data, arrays by keys of arrays by keys. Each optimum was worked out by
hand (the reasoning is next to the model)."""
import pytest

from tarvo.semantic_error import SemanticError
from tarvo.tarvo_core import OPLCompiler


def assert_optimum(backend, model, data, optimum):
    result = backend.solve(model, data)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(optimum, abs=1e-7)
    return result


def declaration(model, data, name):
    tree, data_dict = OPLCompiler().parse(model, data)
    return next(d for d in tree["declarations"] if d["name"] == name), data_dict


# ---- arrays of sets ----------------------------------------------------------------------

# Facility covering: a site covers the customers within the radius.
# Customer 1 is covered by site 1 only and customer 4 by site 3 only, so
# both open (3 + 4); they cover customers 2 and 3 as well: 7.
COVERING = """
range Sites = 1..3;
range Customers = 1..4;
float cost[Sites] = ...;
float dist[Sites][Customers] = ...;
float radius = 5;
{int} CoveredBy[c in Customers] = { s | s in Sites : dist[s][c] <= radius };
dvar boolean open[Sites];
minimize sum(s in Sites) cost[s] * open[s];
subject to {
  forall(c in Customers) cover: sum(s in CoveredBy[c]) open[s] >= 1;
}
"""
COVERING_DATA = """
cost = [3 2 4];
dist = [[2 4 9 8]
        [7 3 4 9]
        [9 8 5 2]];
"""


def test_an_array_of_sets_computed_for_each_index(backend):
    result = assert_optimum(backend, COVERING, COVERING_DATA, 7)
    assert result["solution"].get("open_2", 0) == pytest.approx(0)
    decl, data = declaration(COVERING, COVERING_DATA, "CoveredBy")
    assert decl["type"] == "set_of_tuples_array_external"
    assert data["CoveredBy"] == {1: [1], 2: [1, 2], 3: [2, 3], 4: [3]}


# Origins of each product read off the routes by a tuple pattern whose
# first name is the declaration's index. p1 needs 5: 3 from a at 1 (its
# capacity), 2 from b at 2; p2 needs 4 from b at 3: 3 + 4 + 12 = 19.
ORIGINS = """
{string} Products = ...;
{string} Places = ...;
tuple Route { string p; string o; string d; }
{Route} Routes = ...;
{string} Orig[p in Products] = { o | <p, o, d> in Routes };
float cap[Places] = ...;
float cost[Routes] = ...;
float demand[Products] = ...;
dvar float+ ship[Routes];
minimize sum(r in Routes) cost[r] * ship[r];
subject to {
  forall(p in Products)
    sum(o in Orig[p], r in Routes : r.p == p && r.o == o) ship[r] >= demand[p];
  forall(o in Places) sum(r in Routes : r.o == o) ship[r] <= cap[o];
}
"""
ORIGINS_DATA = """
Products = {"p1", "p2"};
Places = {"a", "b", "c"};
Routes = {<"p1", "a", "x">, <"p1", "b", "x">, <"p2", "b", "y">};
cap = [3, 10, 8];
cost = [1, 2, 3];
demand = [5, 4];
"""


def test_an_array_of_sets_by_a_pattern_over_a_bound_name(backend):
    assert_optimum(backend, ORIGINS, ORIGINS_DATA, 19)
    _, data = declaration(ORIGINS, ORIGINS_DATA, "Orig")
    assert data["Orig"] == {"p1": ["a", "b"], "p2": ["b"]}


# Open-pit mining: a block is dug only with the blocks on top of it. The
# best pit digs all four blocks: -2 - 3 + 6 + 2 = 3 (without d: 1; c
# alone needs a and b).
MINING = """
{string} Blocks = ...;
float profit[Blocks] = ...;
{string} Ontop[j in Blocks] = ...;
dvar boolean dig[Blocks];
maximize sum(b in Blocks) profit[b] * dig[b];
subject to {
  forall(b in Blocks, a in Ontop[b]) dig[b] <= dig[a];
}
"""
MINING_DATA = """
Blocks = {"a", "b", "c", "d"};
profit = [-2, -3, 6, 2];
Ontop = [{}, {}, {"a", "b"}, {"b"}];
"""


def test_an_array_of_sets_from_the_data_keyed_by_its_index(backend):
    assert_optimum(backend, MINING, MINING_DATA, 3)
    _, data = declaration(MINING, MINING_DATA, "Ontop")
    assert data["Ontop"] == {"a": [], "b": [], "c": ["a", "b"], "d": ["b"]}


# ---- arrays by keys of arrays by keys ------------------------------------------------------

# Assignment: d1-c1 and d2-c2 cost 1 + 2 = 3; the other pairing 4 + 3.
ASSIGNMENT = """
{string} D = ...;
{string} C = ...;
tuple Entry { string d; string c; float v; }
{Entry} S = ...;
float b[D][C] = [ t.d : [ t.c : t.v ] | t in S ];
dvar float+ x[D][C];
minimize sum(d in D, c in C) b[d][c] * x[d][c];
subject to {
  forall(d in D) sum(c in C) x[d][c] == 1;
  forall(c in C) sum(d in D) x[d][c] == 1;
}
"""
ASSIGNMENT_DATA = """
D = {"d1", "d2"};
C = {"c1", "c2"};
S = {<"d2", "c1", 3>, <"d1", "c2", 4>, <"d1", "c1", 1>, <"d2", "c2", 2>};
"""


def test_an_array_by_keys_of_arrays_by_keys(backend):
    assert_optimum(backend, ASSIGNMENT, ASSIGNMENT_DATA, 3)
    decl, _ = declaration(ASSIGNMENT, ASSIGNMENT_DATA, "b")
    assert decl["value"] == [[1.0, 4.0], [3.0, 2.0]]


@pytest.mark.parametrize("model, message, line", [
    ("{int} I = {1, 2};\ntuple E { int i; int j; float v; }\n{E} S = {<1, 1, 2>, <1, 1, 3>};\n"
     "float b[I][I] = [ t.i : [ t.j : t.v ] | t in S ];",
     "The array comprehension gives the key 1, 1 twice.", 4),
    ("{int} I = {1, 2};\n{int} A[i in I] = i + 1;",
     "The value of 'A' must be a set written { ... }, not 2.", 2),
    ("{string} P = {\"a\"};\n{int} S[P] = [{1}, {2}];",
     "The value of 'S' has 2 values, but the set 'P' has 1 element.", 2),
])
def test_declaration_faults(model, message, line):
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(model + "\ndvar float x;\nminimize x;")
    assert (str(info.value).splitlines()[0], info.value.lineno) == (message, line)
