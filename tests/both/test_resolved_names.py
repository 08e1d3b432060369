"""Names read as what the checks found them to be, not as the first kind
their spelling matches: a parameter spelt like a column of a variable is
the parameter on every path. A tree a caller makes without saying what its
names stand for builds as the compiler's own does (its names are looked
for in the old order: a loop variable, a column, the data)."""
import pytest

from support import ROOT
from support.loop_models import problem_arrays
from support.nodes import as_built
from tarvo.tarvo_core import OPLCompiler

# (model, optimum): `x_1` is a parameter, and also how the column of x[1] is spelt.
SPELT_LIKE_COLUMNS = [
    ("range I = 1..2; dvar float+ x[I]; float x_1 = 5;"
     "minimize sum(i in I) x[i]; subject to { x[1] >= x_1; }", 5),
    ("range I = 1..2; dvar float+ x[I][I]; float x_1[I] = [3, 4];"
     "minimize sum(i in I, j in I) x[i][j]; subject to { forall(j in I) x[2][j] >= x_1[j]; }", 7),
    ("range I = 1..2; dvar float+ x[I][I]; float x_1[I] = [3, 4];"
     "minimize sum(i in I, j in I) x[i][j]; subject to { x[2][1] + x[2][2] >= x_1[1] + x_1[2]; }", 7),
]


@pytest.mark.parametrize("model, optimum", SPELT_LIKE_COLUMNS)
def test_a_parameter_spelt_like_a_column_is_the_parameter(backend, model, optimum):
    backend.assert_optimum(model, None, optimum)


LOOPS = """
{string} P = {"a", "b", "c"};
tuple Arc { string from; string to; }
{Arc} Arcs = { <i, j> | i in P, j in P : i != j };
range T = 1..3;
float cost[P][T] = [[1, 2, 3], [2, 3, 1], [3, 1, 2]];
float need[T] = [4, 5, 6];
int n = 2;
dvar float+ x[P][T];
dvar float+ f[Arcs];
minimize sum(p in P, t in T) cost[p][t] * x[p][t] + sum(a in Arcs) f[a];
subject to {
  forall(t in T) sum(p in P) x[p][t] >= need[t];
  forall(t in T: t <= n) x["a"][t] <= n * t;
  forall(p in P) sum(<i, j> in Arcs : i == p) f[<i, j>] >= 1;
}
"""


def example(name):
    folder = ROOT / "examples" / name
    data = next(folder.glob("*.dat"), None)
    return next(folder.glob("*.mod")).read_text(), data.read_text() if data else None


# Loops the SciPy build compiles, tuple sets, fields, and filters.
@pytest.mark.parametrize("model, data", [(LOOPS, None), example("transportation"), example("mincostflow")])
def test_a_tree_that_does_not_say_what_its_names_are_builds_the_same(backend, model, data):
    tree, data = OPLCompiler().parse(model, data)
    for path, build in backend.builds.items():
        made = build(tree, data)
        bare = build(as_built(tree), data)
        if isinstance(made, str):
            assert bare == made, path
        else:
            assert problem_arrays(bare) == problem_arrays(made), path
