"""Small models whose answers are known independently (worked out by hand,
each small enough to enumerate), solved by every path of every back end
(for the SciPy one `tarvo.solve` and its emitted script): each must give the
known status and optimum, or refuse the model with the same message."""
import re

import pytest

from tarvo.semantic_error import SemanticError
from tarvo.tarvo_core import OPLCompiler


def check(backend, model, expected, data=None):
    for path, out in backend.solve_all(model, data).items():
        if expected is None:
            assert out["status"] == "INFEASIBLE", (path, out)
        else:
            assert out["status"] == "OPTIMAL", (path, out)
            assert out["objective_value"] == pytest.approx(expected, abs=1e-6), (path, out)


# Comparisons and logical operators standing as numbers count 1 when they
# hold and 0 when they do not, wherever they stand.
TRUTH_VALUES_AS_NUMBERS = [
    ("dvar float+ x in 0..10; dvar float+ y in 0..10; maximize x + y;"
     "subject to { (x == 0) + (y == 0) >= 1; }", 10),
    ("dvar float+ x in 0..10; dvar float+ y in 0..10; maximize x + y;"
     "subject to { (x <= 0) + (y <= 0) >= 1; }", 10),
    ("dvar float+ x in 0..10; dvar float+ y in 0..10; maximize x + y;"
     "subject to { (x == 0) + (y == 0) >= 2; }", 0),
    # in the objective: x = 3, y = 2 earns 3 + 3
    ("dvar int x in 0..5; dvar int y in 0..5; maximize x + 3*(y >= 2) - (x >= 4); subject to { x + y <= 5; }", 6),
    ("dvar int z[1..3] in 0..2; maximize sum(i in 1..3) (z[i] == 1) + sum(i in 1..3) z[i]; subject to { }", 6),
    # scaled, negated and multiplied
    ("dvar int z[1..3] in 0..2; minimize sum(i in 1..3) z[i]; subject to { 2 * sum(i in 1..3) (z[i] >= 1) >= 4; }", 2),
    ("dvar int x in 0..5; maximize x; subject to { -(x >= 3) >= 0; }", 2),
    ("dvar float x in 0..10; maximize x; subject to { 5 * (x <= 4) + (x >= 9) * 3 >= 3; }", 10),
    ("dvar float x in 0..10; maximize x; subject to { 5 * (x <= 4) + (x >= 9) * 3 >= 4; }", 4),
    # on both sides, and logical operators
    ("dvar int x in 0..5; dvar int y in 0..5; maximize x + y; subject to { (x >= 3) + (y >= 3) <= 1; }", 7),
    ("dvar int x in 0..5; dvar int y in 0..5; maximize x + y; subject to { (x >= 3 && y >= 3) + (x <= 1) >= 1; }", 10),
    ("dvar int x in 0..5; dvar int y in 0..5; maximize x + y; subject to { (x >= 3 || y >= 3) + (x <= 1) >= 2; }", 6),
    ("dvar int x in 0..5; maximize x; subject to { (x <= 2) >= (x >= 1); }", 2),
]


@pytest.mark.parametrize("model, expected", TRUTH_VALUES_AS_NUMBERS)
def test_truth_values_stand_as_0_1_numbers(backend, model, expected):
    check(backend, model, expected)


# A scaled sum is as linear as the sum.
SCALED_SUMS = [
    ("dvar float x[1..3] in 1..5; minimize 2 * sum(i in 1..3) x[i]; subject to { }", 6),
    ("dvar float x[1..3] in 0..5; maximize sum(i in 1..3) x[i]; subject to { 2 * sum(i in 1..3) x[i] <= 4; }", 2),
    ("dvar float x[1..3] in 0..5; maximize sum(i in 1..3) x[i]; subject to { (sum(i in 1..3) x[i]) / 3 <= 1; }", 3),
]


@pytest.mark.parametrize("model, expected", SCALED_SUMS)
def test_scaled_sums(backend, model, expected):
    check(backend, model, expected)


# Arrays held as lists are read from the start their declaration gives:
# with x[i] at least the i-th value and i weighting x[i], any other start
# changes the optimum (or reads past the list).
LIST_POSITIONS = [
    ("float p[0..2] = [1, 2, 3]; dvar float x[1..3]; minimize sum(i in 1..3) i * x[i];"
     "subject to { forall(i in 1..3) x[i] >= p[i-1]; }", None),
    ("float p[5..7] = [1, 2, 3]; dvar float x[5..7]; minimize sum(i in 5..7) (i - 4) * x[i];"
     "subject to { forall(i in 5..7) x[i] >= p[i]; }", None),
    ("float p[-1..1] = [1, 2, 3]; dvar float x[1..3]; minimize sum(i in 1..3) i * x[i];"
     "subject to { forall(i in 1..3) x[i] >= p[i-2]; }", None),
    ("int n = 0; range R = n..2; float p[R] = [1, 2, 3]; dvar float x[1..3]; minimize sum(i in 1..3) i * x[i];"
     "subject to { forall(i in 1..3) x[i] >= p[i-1]; }", None),
    ("int n = ...; range R = n..2; float p[R] = ...; dvar float x[1..3]; minimize sum(i in 1..3) i * x[i];"
     "subject to { forall(i in 1..3) x[i] >= p[i-1]; }", "n = 0; p = [1, 2, 3];"),
]


@pytest.mark.parametrize("model, data", LIST_POSITIONS)
def test_arrays_are_read_from_their_declared_start(backend, model, data):
    check(backend, model, 1 * 1 + 2 * 2 + 3 * 3, data)


# Big-M values that hold over every value a side can take: a sum whose
# filter drops terms may be far below its unfiltered interval; a bound stated
# for some elements of a variable says nothing of the others; loop variables
# and data stay within their ranges and values. A big-M too small for the
# real values cuts off the optimum.
BIG_M_INTERVALS = [
    ("dvar int z[1..10] in 5..6; maximize sum(i in 1..10) z[i];"
     "subject to { (sum(i in 1..10: i <= 1) z[i] >= 40) + 0 <= 1; }", 60),
    ("dvar int z[1..3] in 0..100; maximize z[2]; subject to { z[1] <= 2; (z[2] <= 1) + z[3] >= 0; }", 100),
    ("dvar int z[1..3] in 0..100; maximize z[2];"
     "subject to { forall(i in 1..3: i != 2) z[i] <= 2; (z[2] <= 1) + z[3] >= 0; }", 100),
    ("dvar int z[1..3] in 0..100; maximize z[2]; subject to { forall(i in 1..3) z[i] <= 50; (z[2] <= 1) + z[3] >= 0; }",
     50),
    ("dvar int x in 0..10; minimize x; subject to { sum(i in 1..5) (x >= 2*i) >= 3; }", 6),
    ("int c[1..3] = [4, -2, 7]; dvar int x in 0..10; maximize x; subject to { sum(i in 1..3) (x <= c[i]) >= 2; }", 4),
    ("float c = 2.5; dvar float x in 0..10; maximize x + 20*(x <= c); subject to { }", 22.5),
    # wide intervals: the strict gap outgrows the margin, and M grows with it
    ("int big = 1000000; dvar int y in 0..4; maximize y; subject to { (y <= big) + 0 >= 1; }", 4),
    ("dvar int z in 0..1000000; maximize z; subject to { (z >= 5) + 0 >= 1; }", 1000000),
    # ... and a difference just past the threshold is still the comparison false
    ("dvar int y in 0..4; dvar boolean b; maximize y; subject to { (y - 1000000 * b <= 0) + y + b <= 5; }", 4),
    ("dvar int y in 0..4; maximize y; subject to { (y <= 1000000) + y <= 5; }", 4),
]


@pytest.mark.parametrize("model, expected", BIG_M_INTERVALS)
def test_big_m_holds_over_every_value_of_a_side(backend, model, expected):
    check(backend, model, expected)


# Contradictions over continuous values: the strict side keeps a gap the
# solver's tolerances cannot close, however wide the bounds (and so big-M).
CONTRADICTIONS = [
    "dvar float z in -5..5; minimize z; subject to { z == 0; !(z == 0); }",
    "dvar float z in -1000..1000; minimize z; subject to { z == 0; z != 0; }",
    "dvar float z in 0..100000; minimize z; subject to { z == 3; !(z <= 3); }",
    "dvar float z in -1000..1000; minimize z; subject to { z == 3; z > 3 || z < 3; }",
    "dvar float z in -1000..1000; dvar boolean b; minimize z; subject to { z == 0; b == (z == 0); b == 0; }",
    "dvar float z in -1000..1000; dvar boolean b; minimize z; subject to { z == 7; b == 1 => z >= 8; b == 1; }",
    "dvar float z in -1000..1000; minimize z; subject to { z == 2.5; (z > 2.5) + (z < 2.5) >= 1; }",
]


@pytest.mark.parametrize("model", CONTRADICTIONS)
def test_contradictions_over_continuous_values_are_infeasible(backend, model):
    check(backend, model, None)


# The strict side reaches its bound up to the gap.
STRICT_OPTIMA = [
    ("dvar float z in 0..10; maximize z; subject to { z < 4; }", 4),
    ("dvar float z in 0..10; minimize z; subject to { !(z <= 4); }", 4),
    ("dvar float z in -1000..1000; minimize z; subject to { z != 0; z >= 0; }", 0),
    ("dvar float z in 0..10; dvar boolean b; maximize z + b; subject to { b == (z < 6); }", 10),
]


@pytest.mark.parametrize("model, expected", STRICT_OPTIMA)
def test_strict_comparisons_reach_their_bound(backend, model, expected):
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(expected, abs=0.05), (path, out)


# `infinity` as OPL means it: an infinite bound or right-hand side is no
# bound, a comparison with it is decided; the script writes it as a value
# that runs.
INFINITIES = [
    ("float cap = infinity; dvar float+ x; maximize x; subject to { x <= cap; x <= 5; }", None, 5),
    ("dvar float+ x; maximize x; subject to { x <= 1e400; x <= 5; }", None, 5),
    ("float cap = ...; dvar float+ x; maximize x; subject to { x <= cap; x <= 5; }", "cap = infinity;", 5),
    ("float lo = ...; dvar float x; minimize x; subject to { x >= lo; x >= -5; }", "lo = -infinity;", -5),
    ("float cap = infinity; dvar float+ x; maximize x; subject to { x >= cap; x <= 5; }", None, None),
    ("float cap = infinity; dvar float x in 0..cap; maximize -x; subject to { x >= 2; }", None, -2),
    ("float cap[1..2] = [infinity, 3]; dvar float x[i in 1..2] in 0..cap[i]; maximize x[2];"
     "subject to { x[1] >= 2; }", None, 3),
    ("float cap = infinity; dvar float x in 0..10; dvar boolean b; maximize x + b; subject to { b == (x <= cap); }",
     None, 11),
    ("float cap = infinity; dvar float x in 0..10; dvar boolean b; maximize x + b; subject to { b == (x >= cap); }",
     None, 10),
    ("float cap = infinity; dvar float x in 0..10; dvar boolean b; maximize x + 2*b;"
     "subject to { b == 1 => x >= cap; }", None, 10),
    ("float cap = infinity; dvar float x in 0..10; dvar boolean b; maximize x + 2*b;"
     "subject to { b == 1 => x <= cap; }", None, 12),
    ("float cap = ...; dvar int x in 0..10; maximize x; subject to { x <= 3 || x >= cap; }", "cap = infinity;", 3),
    # scaled by a number, an infinity stays one
    ("float cap = infinity; dvar int x in 0..5; maximize x + (x <= cap * 2) + 3 * (2 * x >= -cap / 2);", None, 9),
]


@pytest.mark.parametrize("model, data, expected", INFINITIES)
def test_infinity_means_no_bound(backend, model, data, expected):
    check(backend, model, expected, data)


# A number written as 1e20 or more is infinite (see test_random_models.py);
# one that the model computes, or a whole number written out, that the
# solvers would read as infinite (1e20 and more) or refuse as a matrix entry
# (above 1e15) is refused with the constraint it is in; undefined constants too.
REFUSED = [
    ("dvar float+ x; minimize x; subject to { x >= 99999999999999999999999; }",
     "the constant 1e+23 in the constraint 'x >= 99999999999999999999999' is too large"),
    ("float big = 1e19; dvar float x in 0..10; minimize x; subject to { x >= big * 20; }",
     "the constant 2e+20 in the constraint"),
    ("dvar float+ x; minimize x; subject to { 1e16 * x >= 1; }", "the coefficient 1e+16 of 'x'"),
    ("dvar float+ x in 0..1; minimize 1e21*x; subject to { x >= 1; }", "the objective coefficient inf of 'x' is too large"),
    ("dvar float+ x; minimize x; subject to { x * infinity >= 1; }",
     "is infinite (a number of 1e20 or more is read as infinity): a variable's coefficient must be finite."),
    ("dvar float x in 0..1;\nminimize x;\nsubject to { 1e20 * x <= 3; }",
     "is infinite (a number of 1e20 or more is read as infinity)"),
    ("float cap = infinity; dvar float+ x; maximize x; subject to { x + cap <= cap; x <= 5; }",
     "undefined (NaN)"),
]


@pytest.mark.parametrize("model, message", REFUSED)
def test_values_the_solvers_cannot_take_are_refused(backend, model, message):
    model_path, _ = backend.write(model)
    for solve in backend.paths.values():
        with pytest.raises(SemanticError, match=re.escape(message)) as caught:
            solve(model_path)
        if "\n" in model:            # placed on the constraint's line, on every path
            assert f"{model_path}:3: " in str(caught.value)


# A loop over a range or set that nothing declares is refused wherever it
# stands (trees built by hand reach the back end without the compiler's
# checks): run over nothing, it would drop constraints or terms.
LOOPS = [
    "{int} S = {1, 2}; dvar float x[S] in 0..5; minimize 0; subject to { forall(i in S) x[i] >= 1; }",
    "{int} S = {1, 2}; dvar float x[S] in 0..5; minimize sum(i in S) x[i]; subject to { }",
    "{int} S = {1, 2}; dvar float x[S] in 0..5; minimize 0; subject to { sum(i in S) x[i] >= 1; }",
    "{int} S = {1, 2}; dvar int x[S] in 0..5; minimize 0; subject to { sum(i in S) (x[i] >= 1) >= 1; }",
    "{int} S = {1, 2}; dvar int x[S] in 0..5; minimize 0; subject to { 2 * sum(i in S) (x[i] >= 1) >= 1; }",
    "range S = 1..2; dvar float x[S] in 0..5; minimize 0; subject to { forall(i in S) x[i] >= 1; }",
]


def renamed_loops(node, old, new):
    """The tree with every iterator over `old` running over `new` instead."""
    if isinstance(node, list):
        return [renamed_loops(n, old, new) for n in node]
    if not isinstance(node, dict):
        return node
    out = {k: renamed_loops(v, old, new) for k, v in node.items()}
    if out.get("type") in ("named_set", "named_range") and out.get("name") == old and "start" not in out:
        out["name"] = new
    return out


@pytest.mark.parametrize("model", LOOPS)
def test_loops_over_undeclared_sets_are_refused(model, backend):
    ast, data = OPLCompiler().parse(model)
    ast = dict(ast, objective=renamed_loops(ast["objective"], "S", "Nowhere"),
               constraints=renamed_loops(ast["constraints"], "S", "Nowhere"))
    for build in backend.builds.values():
        with pytest.raises(SemanticError, match="^Not found: range or set 'Nowhere'"):
            build(ast, data)


# Answers HiGHS leaves open or slips on: "unbounded or infeasible" is
# settled by the constraints alone; a solve error is retried without presolve
# (SciPy's HiGHS slips on the last model).
SETTLED = [
    ("dvar int y in 0..4; dvar float+ v; maximize 2*v;", "UNBOUNDED", None),
    ("dvar int y in 0..4; dvar float+ v; maximize 2*v; subject to { y >= 5; }", "INFEASIBLE", None),
    # no point, and a ray that improves the objective without end: infeasible, not unbounded
    ("int kd = 1; dvar int z[1..3] in 0..2; dvar float+ p; maximize p;"
     "subject to { sum(i in 1..3) z[i] == kd; sum(i in 1..3) (z[i] != 0) >= 2; }", "INFEASIBLE", None),
    ("dvar int x in -2..3; dvar float u in -2..3; minimize -2*x - 1*u; subject to { ((0 < u)) != (!((x < 2))); }",
     "OPTIMAL", -6),
    # t falls without end at x = -1; a point found with no objective need not make the
    # objective's truth column agree with y <= 1 to show it
    ("dvar int x in -2..3; dvar int y in 0..4; dvar float t; minimize -1*x - 3*y + t - 1 * (y <= 1);"
     "subject to { 1000000000*x < 0; }", "UNBOUNDED", None),
    # the point found with no objective has y = 1e-9, within the integrality tolerance of
    # 1000000000.5*y == a at a = 1; y = a = 0 holds, with t falling without end
    ("dvar int y in 0..4; dvar boolean a; dvar float t; dvar float+ p;"
     "maximize 2*y + a - 1*t + 2*p - 1 * (3*a - y <= 3);"
     "subject to { !((-p <= -3) || (0.5*p <= -1.5) || (2*t >= a + 0)); 1000000000*y + 0.5*y == a; }",
     "UNBOUNDED", None),
]


@pytest.mark.parametrize("model, status, expected", SETTLED)
def test_open_or_slipped_answers_are_settled(backend, model, status, expected):
    for path, out in backend.solve_all(model).items():
        assert out["status"] == status, (path, out)
        if expected is not None:
            assert out["objective_value"] == pytest.approx(expected, abs=1e-4), (path, out)


# Strings order lexicographically by code point ("B" < "a" < "ab" < "b"),
# wherever two of them are compared: filters, values in arithmetic,
# conditions of `if`, constraints over data alone.
STRING_ORDER = [
    # every pair once: at most one of the three
    ('{string} D = {"a", "b", "c"}; dvar boolean x[D]; maximize sum(d in D) x[d];'
     "subject to { forall(d1, d2 in D : d1 < d2) x[d1] + x[d2] <= 1; }", None, 1),
    # "b" and "c" are dropped; "a", "ab" and "B" sort before "b"
    ('{string} D = {"b", "a", "c", "B", "ab"}; dvar float x[D] in 0..1; maximize sum(d in D) x[d];'
     'subject to { forall(d in D : d >= "b") x[d] == 0; }', None, 3),
    ('{string} D = ...; dvar float x[D] in 0..1; maximize sum(d in D) x[d];'
     'subject to { forall(d in D) x[d] <= (d > "a"); }', 'D = {"a", "ab", "b", "A"};', 2),
    ("string s = ...; string t = ...; dvar float x in 0..5; maximize x;"
     "subject to { if (s <= t) { x <= 2; } else { x <= 3; } }", 's = "b"; t = "abc";', 3),
    # equal strings: only <= and >= hold
    ('string s = "ab"; string t = "ab"; dvar float x in 0..20; maximize x;'
     "subject to { x <= 1 + (s < t) + 2 * (s <= t) + 4 * (s > t) + 8 * (s >= t); }", None, 11),
    ('{string} D = {"a", "b"}; dvar float x[D] in 0..5; maximize sum(d in D) x[d] + sum(d in D) (d < "b");',
     None, 11),
    ('tuple T { string n; int v; } {T} S = {<"a", 1>, <"b", 2>, <"c", 3>}; dvar float x[S] in 0..1;'
     'maximize sum(s in S : s.n >= "b") s.v * x[s];', None, 5),
    # a constraint over data alone holds, or the model has no solution
    ('{string} D = {"b", "a"}; dvar float x in 0..10; maximize x; subject to { forall(d in D) d >= "a"; }', None, 10),
    ('{string} D = {"b", "a"}; dvar float x in 0..10; maximize x; subject to { forall(d in D) d <= "a"; }', None, None),
    ('string s = "b"; dvar float x in 0..10; maximize x; subject to { s == "a"; }', None, None),
    ('{string} D = {"b", "a"}; dvar float x in 0..10; maximize x; subject to { forall(d in D) d != "a"; }', None, None),
    ('string lab[1..2] = ["a", "b"]; dvar float x in 0..10; maximize x; subject to { lab[2] > lab[1]; }', None, 10),
    ('dvar float x in 0..10; maximize x; subject to { "b" < "a"; }', None, None),
]


@pytest.mark.parametrize("model, data, expected", STRING_ORDER)
def test_strings_order_by_code_point(backend, model, data, expected):
    check(backend, model, expected, data)


# A string still takes no part in arithmetic, nor in a comparison with a number.
STRING_MISUSES = [
    ('string s = "a"; dvar float x in 0..5; maximize x; subject to { x <= 1 + (s < 2); }',
     "The string 's' cannot be compared with a number (in '<')."),
    ('{string} D = {"a", "b"}; dvar float x in 0..5; maximize x; subject to { forall(d in D) x <= d + 1; }',
     "The string 'd' cannot be used as a number (in '+')."),
]


@pytest.mark.parametrize("model, message", STRING_MISUSES)
def test_strings_are_no_numbers(backend, model, message):
    model_path, _ = backend.write(model)
    for solve in backend.paths.values():
        with pytest.raises(SemanticError, match=re.escape(message)) as caught:
            solve(model_path)
        if "\n" in model:            # placed on the constraint's line, on every path
            assert f"{model_path}:3: " in str(caught.value)
