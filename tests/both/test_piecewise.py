"""Piecewise linear functions of decision variables, through every path of
every back end: convex ones kept small and concave ones kept large are
solved with rows alone (each optimum below worked by hand); the rest are
exact, through booleans and big-M rows from the bounds; steps and shapes the
data contradict are refused by name, with the line. (Pieces given over an
index are refused in tests/opl/test_published_forms.py.)"""
import re

import pytest

from tarvo.semantic_error import SemanticError

# Shipping q units costs 2 a unit up to 100, 3 up to 200 and 5 beyond;
# the other carrier takes 4 a unit. 250 units: 200 by the first (200 + 300)
# and 50 by the second (200), 700 in all.
SHIPPING = """
float rate[1..3] = ...;
dvar float+ q in 0..300;
dvar float+ r in 0..300;
minimize piecewise{rate[1] -> 100; rate[2] -> 200; rate[3]} q + 4 * r;
subject to {
  q + r >= 250;
}
"""

# Revenue falls from 10 a unit to 6 after 50 units and 2 after 120; each
# unit costs 5. The margins 5, 1 and -3 stop the sales at 120:
# 500 + 420 - 600 = 320.
SALES = """
dvar float sold in 0..200;
maximize piecewise{10 -> 50; 6 -> 120; 2}(0, 0) sold - 5 * sold;
"""

PIECEWISE = [
    (SHIPPING.replace("float rate[1..3] = ...;", "").replace("rate[1]", "2").replace("rate[2]", "3")
     .replace("rate[3]", "5"), None, 700),
    (SHIPPING, "rate = [2, 3, 5];", 700),
    (SALES, None, 320),
    # |x - 2| + 3 through its anchor (2, 3), least at x = 2
    ("dvar float x in 0..10; minimize piecewise{-1 -> 2; 1}(2, 3) x;", None, 3),
    # kept small in a constraint, inside a loop: each y[i] - 1 within 2 of 0, then 3 + 3
    ("dvar float y[1..2] in -10..10; maximize sum(i in 1..2) y[i];"
     "subject to { forall(i in 1..2) piecewise{-1 -> 0; 1} (y[i] - 1) <= 2; }", None, 6),
    # one slope: a line through (1, 4)
    ("dvar float x in 0..5; maximize piecewise{3}(1, 4) x;", None, 16),
]


def check(backend, model, data, expected):
    for path, out in backend.solve_all(model, data).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(expected, abs=1e-6), (path, out)


@pytest.mark.parametrize("model, data, expected", PIECEWISE)
def test_piecewise_functions_in_their_convex_sense(backend, model, data, expected):
    check(backend, model, data, expected)


# In a sense their shape does not make convex, the piece whose segment
# holds the argument is chosen by booleans, with big-M rows from the bounds.
# A concave cost (5 a unit up to 10, then 3) against 4.2 a unit elsewhere
# for 20 units: 84 by the other supplier alone, 92 at the bend, 80 here alone.
VOLUME = """
dvar float q in 0..20;
dvar float r in 0..20;
minimize piecewise{5 -> 10; 3} q + 4.2 * r;
subject to {
  q + r == 20;
}
"""

# Inside loops: f rises 1 a unit to 2, 3 to 4, then 0.5, so f(y) = 1, 4, 7
# at y = 1, 8/3 and 11/3; |n - 1| >= 2 leaves n <= -1 or n >= 3, and the two
# n in the objective are -1: 22/3 + 2.
LOOPS = """
float c[1..3] = [1, 4, 7];
dvar float y[1..3] in 0..10;
dvar int n[1..3] in -3..3;
minimize sum(i in 1..3) y[i] + sum(i in 1..3 : i >= 2) abs(n[i]);
subject to {
  forall(i in 1..3) piecewise{1 -> 2; 3 -> 4; 0.5} y[i] == c[i];
  forall(i in 1..3) abs(n[i] - 1) >= 2;
}
"""

EXACT = [
    (VOLUME, 80),
    (LOOPS, 28 / 3),
    # equal to 5: x = 3, on the second piece (x alone reaches only 2)
    ("dvar float x in 0..10; minimize x; subject to { piecewise{1 -> 2; 3} x == 5; }", 3),
    # neither convex nor concave, less 1.5 x: slopes -0.5, 1.5, 0.5, largest at 10: 20 - 15
    ("dvar float x in 0..10; maximize piecewise{1 -> 2; 3 -> 4; 2} x - 1.5 * x;", 5),
    # through its anchor (4, 1), kept large in a constraint: f(x) = 1 + (x - 4) from 2 on, 2 - x below
    ("dvar float x in -6..6; minimize x; subject to { piecewise{-1 -> 2; 1}(4, 1) x >= 2; }", -6),
    # f(y) = -y up to 1, then y - 2: f(f[k]) >= 0 leaves f[k] 0 or 2, the
    # argument a filtered sum in a loop (its bound read for every k at
    # once), or a decision expression over the cells
    ("dvar int f[1..3] in 0..2; maximize sum(k in 1..3) f[k];"
     "subject to { forall(k in 1..3) piecewise{-1 -> 1; 1} (sum(a in 1..3: a == k) f[a]) >= 0; }", 6),
    ("dvar int f[1..3] in 0..2; dexpr float g[k in 1..3] = sum(a in 1..3: a == k) f[a];"
     "maximize sum(k in 1..3) f[k]; subject to { forall(k in 1..3) piecewise{-1 -> 1; 1} (g[k]) >= 0; }", 6),
    ("dvar int f[1..3] in 0..2; maximize sum(k in 1..3) f[k];"
     "subject to { forall(k in 2..3) piecewise{-1 -> 1; 1} (sum(a in k-1..k) f[a]) >= 0; }", 6),
    # f(1) = -1 alone: each f[k] is 1
    ("range R = 1..3; dvar float f[R] in 0..2; dexpr float g = sum(a in R: a >= 2) f[a];"
     "maximize f[1] + g; subject to { piecewise{-1 -> 1; 1} (g) == -1; f[1] <= 1; }", 2),
]


@pytest.mark.parametrize("model, expected", EXACT)
def test_piecewise_functions_in_other_senses_are_exact(backend, model, expected):
    check(backend, model, None, expected)


REFUSED = [
    ("dvar float+ q; minimize piecewise{5 -> 10; 3} q;", None,
     "'piecewise' of decision variables at line 1 is solved here with a boolean and big-M rows, which need finite "
     "bounds, but 'q' has no finite upper bound in its declaration"),
    (SHIPPING, "rate = [2, 5, 3];",
     "The slopes of the piecewise function at line 5 must never fall, so that the model keeps it small (a convex "
     "sense), but slope 3 minus slope 2 is -2"),
    ("dvar float x in 0..10; minimize piecewise{1 -> 2; 2 -> 2; 3} x;", None,
     "The breakpoints of the piecewise function at line 1 must increase, but breakpoint 2 is not above "
     "breakpoint 1 (steps, a breakpoint repeated, are not supported)."),
]


@pytest.mark.parametrize("model, data, message", REFUSED)
def test_piecewise_functions_of_another_shape_are_refused(backend, model, data, message):
    backend.assert_refused(model, data, SemanticError, re.escape(message))



def test_a_convex_piecewise_function_in_a_switched_comparison_has_bounds(backend):
    # f falls 1 a unit to x = 1, then rises 2: f(2) = 1 <= 1.5 < f(3) = 3, so
    # with a = 0 the largest x is 2; a = 1 frees x = 3 at a cost of 3
    check(backend, "dvar int x in -2..3; dvar boolean a; maximize x - 3 * a;"
                   "subject to { (a == 0) => (piecewise{-1 -> 1; 2} x <= 1.5); }", None, 2)
