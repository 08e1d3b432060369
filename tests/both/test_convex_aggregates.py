"""abs, min and max of decision variables, through every path of every back
end: where the sense keeps them convex they are solved (each optimum below
worked by hand); elsewhere they are refused by name."""
import re

import pytest

from tarvo.semantic_error import SemanticError


def check(backend, model, expected, data=None):
    for path, out in backend.solve_all(model, data).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(expected, abs=1e-6), (path, out)


# The median of 1, 4 and 6 is 4: the deviations 3 + 0 + 2 = 5. A fit within
# 1 of each target, with the three summing to at least 12, costs nothing more.
L1_FIT = """
range I = 1..3;
float target[I] = [1, 4, 6];
dvar float m;
dvar float d[I];
minimize sum(i in I) abs(m - target[i]);
subject to {
  forall(i in I) abs(d[i] - target[i]) <= 1;
  sum(i in I) d[i] >= 12;
}
"""

ABS = [
    (L1_FIT, 5),
    # x = 1, y = -1: 1 + 0 + 0 (a negated negative coefficient still counts as positive)
    ("dvar float x in -5..5; dvar float y; minimize abs(x - 2) + 2 * abs(y + 1) - 3 * -abs(x + y);", 1),
    # on the right of '>=', and inside a sum in a constraint: |x| + |y| <= 4 with x + 2y largest at y = 4
    ("dvar float x; dvar float y; maximize x + 2 * y; subject to { 4 >= abs(x) + abs(y); }", 8),
    ("dvar float x[1..2]; maximize x[1] + 2 * x[2]; subject to { sum(i in 1..2) abs(x[i]) <= 4; }", 8),
    # maximized with a negative coefficient: -|x - 3| is largest at x = 3
    ("dvar int x in 0..10; maximize x - 2 * abs(x - 3);", 3),
]


@pytest.mark.parametrize("model, expected", ABS)
def test_abs_of_decision_variables(backend, model, expected):
    check(backend, model, expected)


# Three jobs, the second and third after the first: ends 2, 5 and 6 at the
# earliest starts 0, 2 and 2; the makespan 6 plus half the starts' sum 4 is 8.
SCHEDULE = """
range T = 1..3;
int d[T] = [2, 3, 4];
dvar float start[T] in 0..20;
minimize max(t in T) (start[t] + d[t]) + 0.5 * sum(t in T) start[t];
subject to {
  start[2] >= start[1] + d[1];
  start[3] >= start[1] + d[1];
}
"""

OBJECTIVES = [
    (SCHEDULE, 8),
    # the smallest of three summing to 9 is at most 3, and x[1] >= it: 3 + 0.1 * 3
    ("dvar float x[1..3] in 0..10; maximize minl(x[1], x[2], x[3]) + 0.1 * x[1];"
     "subject to { x[1] + x[2] + x[3] <= 9; }", 3.3),
    # max(x, 3 - x) is x from 1.5 on: the two sum to 5 at least
    ("dvar float x[1..2] in 0..10; minimize sum(i in 1..2) maxl(x[i], 3 - x[i]); subject to { x[1] + x[2] >= 5; }", 5),
    # nested, and negated under a maximize: x + y is at most 2 * max(x, y, 1), equal from x = y = 1 on
    ("dvar float x in 0..4; dvar float y in 0..4; maximize x + y - 2 * max(i in 1..1) maxl(x, y, 1);", 0),
]


@pytest.mark.parametrize("model, expected", OBJECTIVES)
def test_min_and_max_of_decision_variables_in_objectives(backend, model, expected):
    check(backend, model, expected)


# Two machines whose busiest slot holds at most 5, machine m at most 4 + m
# in all: 5 + 6.
CAPACITY = """
range M = 1..2;
range J = 1..3;
dvar float+ x[M][J];
maximize sum(m in M, j in J) x[m][j];
subject to {
  forall(m in M) max(j in J) (x[m][j] + m) <= 5 + m;
  forall(m in M) sum(j in J) x[m][j] <= 4 + m;
}
"""

CONSTRAINTS = [
    # z below the smaller of a and b, their sum at most 8: 4
    ("dvar float z; dvar float a in 0..4; dvar float b in 0..6; maximize z;"
     "subject to { z <= minl(a, b); a + b <= 8; }", 4),
    # the levels i + x[i] raised evenly by 3 units in all: 1 + 2, 2 + 1, 3 + 0
    ("dvar float+ x[1..3]; dvar float z; maximize z;"
     "subject to { z <= min(i in 1..3) (x[i] + i); sum(i in 1..3) x[i] <= 3; }", 3),
    # on the right of '>=' and scaled: 2 * max(x, y) <= 6
    ("dvar float x; dvar float y; maximize x + y; subject to { 6 >= 2 * max(i in 1..1) maxl(x, y); }", 6),
    (CAPACITY, 11),
    ("dvar int x in 0..5; maximize x; subject to { max(x, 2) <= 4; }", 4),
]


@pytest.mark.parametrize("model, expected", CONSTRAINTS)
def test_min_and_max_of_decision_variables_in_constraints(backend, model, expected):
    check(backend, model, expected)


# Three jobs one after the other: the makespan is 2 + 3 + 4.
MAKESPAN = """
range T = 1..3;
int dur[T] = [2, 3, 4];
dvar int start[T] in 0..20;
dexpr int end[t in T] = start[t] + dur[t];
dexpr int makespan = max(t in T) end[t];
minimize makespan;
subject to {
  start[2] >= end[1];
  start[3] >= end[2];
}
"""

DECISION_EXPRESSIONS = [
    (MAKESPAN, 9),
    # used in the objective and kept below 8 in a constraint, both kept small:
    # the spread |x - 3| + |y - 5| with x + y = 10 is 2 at best
    ("dvar float x; dvar float y; dexpr float spread = abs(x - 3) + abs(y - 5); minimize spread;"
     "subject to { x + y == 10; spread <= 8; }", 2),
    # a minimum maximized through a decision expression: both at 2.5
    ("dvar float x in 0..5; dvar float y in 0..5; dexpr float low = minl(x, y); maximize 2 * low;"
     "subject to { x + y <= 5; }", 5),
]


@pytest.mark.parametrize("model, expected", DECISION_EXPRESSIONS)
def test_decision_expressions_that_are_such_aggregates(backend, model, expected):
    check(backend, model, expected)


# abs alone on the large side of a comparison, or in an equality: one of
# its two cases holds, switched by a boolean with big-M rows from the bounds.
ABS_AT_LEAST = [
    ("dvar float x in -5..5; minimize x; subject to { abs(x) >= 1; }", -5),
    ("dvar float x in -5..5; minimize x; subject to { abs(x) == 1; }", -1),
    # two machines at least 3 apart, the first not before 1: a = 3, b = 0
    ("dvar int a in 0..10; dvar int b in 0..10; minimize a + b; subject to { 3 <= abs(a - b); a >= 1; }", 3),
    # strictly more than 1 from 2: of 0..3 only 0
    ("dvar int x in 0..3; maximize x; subject to { abs(x - 2) > 1; }", 0),
    # bounds of a family from a data array: each b[i] at its lower bound
    ("float cap[1..2] = [2, 4]; dvar float b[i in 1..2] in -cap[i]..cap[i]; minimize sum(i in 1..2) b[i];"
     "subject to { forall(i in 1..2) abs(b[i]) >= 1; }", -6),
    # |x + y| >= 3 with y >= -1 in the box: x + y <= -3 at x = -5, y = -1
    ("dvar float x in -5..5; dvar float y in -5..5; minimize x + 2 * y;"
     "subject to { forall(k in 1..2) abs(x + y) >= k + 1; y >= -1; }", -7),
]


ABS_EXACT = [
    # kept large elsewhere, or in no single sense: t equals |e| through a boolean
    ("dvar float x in -5..5; maximize abs(x - 2);", 7),
    ("dvar float x in -5..5; minimize x; subject to { abs(x) + x >= 1; }", 0.5),
    ("dvar float x in -5..5; minimize x; subject to { 2 * abs(x) == 1; }", -0.5),
    ("dvar float x in -5..5; minimize x; subject to { (abs(x) <= 1) => x >= 0; }", -5),
    # bounds from a range name and declared: a = 4 with b[1] <= 0 and b[2] = -4 give 4 + 8
    ("range R = -3..4; dvar int a in R; dvar float b[1..2] in -4..4;"
     "maximize sum(i in 1..2) abs(a - b[i]) - abs(b[1]);", 12),
]
MIN_MAX_EXACT = [
    # in no single sense, over bounded operands: t equals the largest (smallest) through booleans
    ("dvar float x[1..3] in 0..5; maximize x[2]; subject to { max(i in 1..3) x[i] == 3; }", 3),
    ("dvar float x[1..3] in 0..5; minimize sum(i in 1..3) i * x[i]; subject to { max(i in 1..3) x[i] == 3; }", 3),
    ("dvar int k[1..2] in 0..4; minimize sum(j in 1..2) k[j]; subject to { min(j in 1..2 : j >= 1) (k[j] + 1) == 3; }",
     4),
    # a decision expression used in both senses
    ("dvar float x[1..2] in 0..5; dexpr float m = max(i in 1..2) x[i]; minimize m; subject to { m >= 2; }", 2),
    ("dvar float x[1..2] in 0..5; dexpr float m[i in 1..2] = max(j in 1..2) x[j] + i; minimize m[1];"
     "subject to { m[2] >= 3; }", 2),
    # one auxiliary for each line: a at 4 in slot 1, b at 2 (the rest 0)
    ("{string} L = {\"a\", \"b\"}; float top[L] = [4, 2]; dvar float y[L][1..3] in 0..6;"
     "minimize sum(l in L, s in 1..3) s * y[l][s]; subject to { forall(l in L) max(s in 1..3) y[l][s] == top[l]; }",
     6),
    # over a filtered sum in a loop, or a decision expression over the
    # cells: maxl(f[k], 1) == 1 holds f[k] at 1 at most, minl(f[k], 1) == 1
    # at 1 at least
    ("dvar int f[1..3] in 0..2; maximize sum(k in 1..3) f[k];"
     "subject to { forall(k in 1..3) maxl(sum(a in 1..3: a == k) f[a], 1) == 1; }", 3),
    ("dvar int f[1..3] in 0..2; maximize -sum(k in 1..3) f[k];"
     "subject to { forall(k in 1..3) minl(sum(a in 1..3: a == k) f[a], 1) == 1; }", -3),
    ("range R = 1..3; dvar float f[R] in 0..2; dexpr float g[k in R] = sum(a in R: a == k) 2*f[a] - 1;"
     "maximize sum(k in R) f[k]; subject to { forall(k in R) maxl(g[k], 0) == 1; }", 3),
    # over a range the loop moves: each sum up to k is 2, so f = 2, 0, 0
    ("dvar int f[1..3] in 0..2; maximize sum(k in 1..3) f[k];"
     "subject to { forall(k in 1..3) maxl(sum(a in 1..k) f[a], 1) == 2; }", 2),
]


@pytest.mark.parametrize("model, expected", MIN_MAX_EXACT)
def test_min_and_max_in_no_single_sense_are_exact(backend, model, expected):
    check(backend, model, expected)


@pytest.mark.parametrize("model, expected", ABS_AT_LEAST)
def test_abs_kept_large_alone_on_its_side_is_switched(backend, model, expected):
    check(backend, model, expected)


@pytest.mark.parametrize("model, expected", ABS_EXACT)
def test_abs_in_a_sense_that_is_not_convex_is_exact(backend, model, expected):
    check(backend, model, expected)


# Weights from the data: the sense is convex once their signs are known.
# Three targets 1, 2 and 5 with weights 1, 3 and 2, the values summing to 6
# (2 below the targets): the cheapest weight moves, x["a"] = -1, at cost 2.
WEIGHTED_FIT = """
{string} Items = ...;
float target[Items] = ...;
float w[Items] = ...;
dvar float x[Items] in -10..10;
dexpr float deviation = sum(i in Items) w[i] * abs(x[i] - target[i]);
minimize deviation;
subject to {
  sum(i in Items) x[i] == 6;
}
"""
FIT_DATA = 'Items = {"a", "b", "c"};\ntarget = [1, 2, 5];\nw = [1, 3, 2];\n'

WEIGHTED = [
    (WEIGHTED_FIT, FIT_DATA, 2),
    # a negative weight maximized: -2|x| + x is largest at x = 0
    ("float w = ...; dvar float x in -4..3; maximize w * abs(x) + x;", "w = -2;", 0),
    # a weighted makespan: 3 max(x1, x2) + x1 - x2 is least at x1 = x2 = 1
    ("float w = ...; dvar float x[1..2] in 1..5; dexpr float top = max(i in 1..2) x[i];"
     "minimize top * w + x[1] - x[2];", "w = 3;", 3),
    # unbounded, of the convex sign: 2|x - 1| + x is least at 1
    ("float w = ...; dvar float x; minimize w * abs(x - 1) + x;", "w = 2;", 1),
    # of the other sign over a bounded variable: exact, -|x| least at x = 5 (or -5)
    ("float w = ...; dvar float x in -5..5; minimize w * abs(x);", "w = -1;", -5),
    # weights in a constraint, a zero among them: x1 <= 2, x2 <= 1, x3 free up to its bound
    ("float c[1..3] = ...; dvar float x[1..3] in -4..4; maximize sum(i in 1..3) x[i];"
     "subject to { forall(i in 1..3) c[i] * abs(x[i]) <= 2; }", "c = [1, 2, 0];", 7),
]


@pytest.mark.parametrize("model, data, expected", WEIGHTED)
def test_weights_from_the_data_of_the_convex_sign(backend, model, data, expected):
    check(backend, model, expected, data)


REFUSED = [

    ("dvar float x in 0..5; dvar float y in 0..5; maximize x; subject to { minl(x, y) <= 1; }", "'minl(...)' of decision variables is solved only where it is kept large"),
    ("dvar float x in 0..5; dvar float y in 0..5; maximize x; subject to { 3 <= max(i in 1..1) maxl(x, y); }", "'max(...)' of decision variables is solved only where it is kept small"),
    ("dvar float x[1..2]; maximize x[1]; subject to { max(i in 1..2) x[i] == 3; }",
     "'max(...)' of decision variables at line 1 is solved here with a boolean and big-M rows, which need finite "
     "bounds, but 'x' has no finite lower bound in its declaration"),
    # (maxl of variables without finite bounds where no sense holds)
    ("dvar float x; dvar float y in 0..5; maximize y; subject to { maxl(x, y) == 3; }",
     "'maxl(...)' of decision variables at line 1 is solved here with a boolean and big-M rows, which need finite "
     "bounds, but 'x' has no finite lower bound in its declaration"),

    ("dvar float x in 0..5; dvar float y in 0..5; maximize maxl(x, y) - x;", "'maxl(...)' of decision variables is solved only where it is kept small"),
    ("dvar float x in 0..5; dvar float y in 0..5; minimize minl(x, y) + x;", "'minl(...)' of decision variables is solved only where it is kept large"),
    ("dvar float x[1..2] in 0..5; minimize 1 + min(i in 1..2) x[i];", "'min(...)' of decision variables is solved only where it is kept large"),

    # (a bare abs kept large needs finite bounds for its boolean)
    ("dvar float x; minimize x; subject to { abs(x) >= 1; }", "'x' has no finite lower bound"),
    ("dvar float x; maximize abs(x);",
     "'abs(...)' of decision variables at line 1 is solved here with a boolean and big-M rows, which need finite "
     "bounds, but 'x' has no finite lower bound in its declaration: declare one (e.g. 'dvar float x in "
     "-1000..1000;')."),
    ("dvar float+ y[1..2]; maximize sum(i in 1..2) abs(y[i] - 1);", "but 'y' has no finite upper bound"),
    ("float cap = 4; dvar float x in -cap..cap; maximize abs(x);",
     "'abs(...)' of decision variables at line 1 is solved here with a boolean and big-M rows, which need the "
     "bounds of the variables under it written as numbers in their declarations (e.g. 'dvar float x in "
     "-1000..1000;'), not read from the data."),
    ("float w[1..1] = [-1]; dvar float x; minimize sum(i in 1..1) w[i] * abs(x);",
     "The weight 'w[...]' of an abs, min or max of decision variables at line 1 must be >= 0, so that the model "
     "keeps that part small (a convex sense), but it is -1.0 for i = 1. A weight of the other sign makes the sense "
     "not convex"),
    # a scalar weight is read as the number it holds, as a literal weight is
    ("float w = -1; dvar float x; minimize w * abs(x);",
     "'abs(...)' of decision variables at line 1 is solved here with a boolean and big-M rows, which need finite "
     "bounds, but 'x' has no finite lower bound in its declaration"),
]


@pytest.mark.parametrize("model, message", REFUSED)
def test_senses_that_are_not_convex_are_refused(backend, model, message):
    model_path, _ = backend.write(model)
    for solve in backend.paths.values():
        with pytest.raises(SemanticError, match=re.escape(message)):
            solve(model_path)


# Kept small or large inside logic, the variable that stands for abs, min or
# max is bounded by what its arguments' declared bounds allow, which a
# switched comparison over it needs; a decision expression of them that
# nothing reads asks nothing.
IN_LOGIC = [
    # y = 4, z = (0, 2, 0): min over 1 and 3 of z[i] - i/2 is -1.5, and the
    # largest z[i] + i is 4: -8 - 6 + 4
    ("dvar int y in 0..4; dvar int z[1..3] in 0..2;"
     "minimize -2*y + z[1] - 3*z[2] + z[3] + max(i in 1..3) (z[i] + i);"
     "subject to { (-min(i in 1..3: i != 2) (z[i] - 0.5 * i) + 3*z[1] <= y) || (y == 1); }", -10),
    # z[2] can be 1 only with z[1] = 2, where z[3] >= 1: 1 + 2
    ("dvar int z[1..3] in 0..2; maximize z[2] + z[3]; subject to { (z[3] >= 1) => (2 * abs(z[2]) <= z[1]); }", 3),
    ("dvar int x in -2..3; dvar boolean a; dexpr float unused = abs(a - x); maximize x; subject to { x <= 2; }", 2),
]


@pytest.mark.parametrize("model, expected", IN_LOGIC)
def test_aggregates_kept_in_one_sense_inside_logic(backend, model, expected):
    check(backend, model, expected)
