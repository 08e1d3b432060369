"""How models read their data and their loops, each answer worked out by
hand (small enough to enumerate), solved by every path of every back end
(`tarvo.solve`, and for the SciPy back end its emitted script as well)."""
import pytest


def check(backend, model, expected, data=None):
    for path, out in backend.solve_all(model, data).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(expected, abs=1e-6), (path, out)


# Filters compare elements of a set of tuples as wholes: `a != b` keeps
# exactly the pairs `a == b` leaves out.
TUPLES = "tuple P { int a; int b; } {P} S = {<1,2>, <3,4>, <5,6>}; dvar boolean x[S];\n"
TUPLE_FILTERS = [
    # at most one of the three: pairs of distinct elements only
    ("maximize sum(s in S) x[s]; subject to { forall(a, b in S : a != b) x[a] + x[b] <= 1; }", 1),
    ("maximize sum(s in S) x[s]; subject to { forall(a, b in S : !(a == b)) x[a] + x[b] <= 1; }", 1),
    # a == b keeps the diagonal: x[a] + x[a] <= 1 leaves every x at 0
    ("maximize sum(s in S) x[s]; subject to { forall(a, b in S : a == b) x[a] + x[b] <= 1; }", 0),
    # the others of each element sum to at most 1
    ("maximize sum(s in S) x[s]; subject to { forall(a in S) sum(b in S : b != a) x[b] <= 1; }", 1),
    # fields compared as before
    ("maximize sum(s in S) x[s]; subject to { forall(a, b in S : a.a != b.a) x[a] + x[b] <= 1; }", 1),
    # in the objective: each x counts 2 * 2 times over the distinct pairs
    ("maximize sum(a in S, b in S : a != b) (x[a] + x[b]) - 3 * sum(s in S) x[s]; subject to { }", 3),
]


@pytest.mark.parametrize("model, expected", TUPLE_FILTERS)
def test_tuples_compare_as_wholes_in_filters(backend, model, expected):
    check(backend, TUPLES + model, expected)
