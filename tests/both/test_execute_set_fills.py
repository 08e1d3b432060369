"""Execute blocks before the solve that fill the model's sets with `add` and
`remove`: a scalar set, an array of sets filled in a loop over a tuple set
(as published graph models build their neighbour lists), a tuple set given
field by field and a set from the data. Each runs when the model is
compiled, so every path (`tarvo.solve`, the emitted SciPy script, gurobipy)
solves the filled model; each optimum is worked out by hand beside it, and
none equals what the model gives with the block left out. A method the
compiler does not run is refused by name and line, never skipped."""
import pytest

from tarvo.semantic_error import SemanticError

# name: (model, data or None, optimum)
FILLS = {}

# S = {2, 3}: x[2] + x[3] at 10 each. Left out, S is empty and the optimum 0.
FILLS["scalar-set"] = ("""
{int} S = {};
dvar float x[1..5] in 0..10;
execute FILL { S.add(2); S.add(3); }
maximize sum(i in S) x[i];
""", None, 20)

# nb[1] = {2, 3}, nb[2] = {3}, nb[3] = {}: row 1 holds two entries of at most
# 10 that sum to at most 15, row 2 one entry (10), row 3 none: 25.
FILLS["array-of-sets-over-a-range"] = ("""
tuple Edge {int u; int v;}
{Edge} Edges = {<1,2>, <2,3>, <1,3>};
{int} nb[1..3];
execute { for (var e in Edges) nb[e.u].add(e.v); }
dvar float x[1..3][1..3] in 0..10;
maximize sum(i in 1..3, j in nb[i]) x[i][j];
subject to {
  forall(i in 1..3) sum(j in nb[i]) x[i][j] <= 15;
}
""", None, 25)

# A heaviest independent set of the 5-cycle 1-2-3-4-5-1 with weights 3, 4, 5,
# 2, 6: at most two nodes, not adjacent; {3, 5} weighs 11 (then {2, 5}, 10).
# With the neighbour lists left empty every node is taken: 20.
FILLS["neighbours-over-a-tuple-set"] = ("""
tuple edge { int u; int v; }
{int} Nodes = ...;
{edge} Edges = ...;
float w[Nodes] = ...;
{int} nb[Nodes];
execute NEIGHBOURS {
  for (var e in Edges) {
    nb[e.u].add(e.v);
    nb[e.v].add(e.u);
  }
}
dvar boolean pick[Nodes];
maximize sum(n in Nodes) w[n] * pick[n];
subject to {
  forall(n in Nodes, m in nb[n]) pick[n] + pick[m] <= 1;
}
""", """
Nodes = {1, 2, 3, 4, 5};
Edges = {<1,2>, <2,3>, <3,4>, <4,5>, <5,1>};
w = [3, 4, 5, 2, 6];
""", 11)

# One unit from a to d over the links the block adds, none through a closed
# city. Closed comes from the data as {"c"}; the block closes b and opens c,
# so a-b-c-d (6) and a-b-d (11) are shut and a-c-d (7) is the cheapest. With
# the block left out there are no links (infeasible); with c still closed
# nothing reaches d.
FILLS["tuple-set-by-fields-and-a-set-from-the-data"] = ("""
{string} Cities = {"a", "b", "c", "d"};
tuple link { string src; string dst; float cost; }
{link} Links;
{string} Closed = ...;
execute ROADS {
  Links.add("a", "b", 2);
  Links.add("b", "c", 3);
  Links.add("a", "c", 6);
  Links.add("c", "d", 1);
  Links.add("b", "d", 9);
  Closed.add("b");
  Closed.remove("c");
}
dvar float+ flow[Links];
minimize sum(l in Links) l.cost * flow[l];
subject to {
  sum(l in Links : l.src == "a") flow[l] == 1;
  sum(l in Links : l.dst == "d") flow[l] == 1;
  forall(c in Cities : c != "a" && c != "d")
    sum(l in Links : l.dst == c) flow[l] == sum(l in Links : l.src == c) flow[l];
  forall(l in Links : l.src in Closed || l.dst in Closed) flow[l] == 0;
}
""", 'Closed = {"c"};\n', 7)


@pytest.mark.parametrize("name", FILLS)
def test_sets_filled_before_the_solve_reach_every_path(backend, name):
    backend.assert_optimum(*FILLS[name])


def test_a_method_not_run_is_refused_on_every_path(backend):
    model = "{int} S = {1};\ndvar float x[1..3] in 0..1;\nexecute CLEAR {\n  S.clear();\n}\nmaximize sum(i in S) x[i];\n"
    backend.assert_refused(model, None, SemanticError,
                           r"^.*model\.mod:4: The execute block 'CLEAR' at line 3 calls 'S\.clear' at line 4; a block "
                           r"before the solve is computed when the model is compiled, and it takes only assignments "
                           r"to model data, 'add' and 'remove' on the model's sets,")
