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


REFUSED = [
    ("dvar float x in -5..5; maximize abs(x - 2);", "'abs(...)' of decision variables is solved only where it is kept small"),
    ("dvar float x in -5..5; minimize x; subject to { abs(x) >= 1; }", "here it is kept large"),
    ("dvar float x in -5..5; minimize x; subject to { abs(x) == 1; }", "here it is in a place whose sense is not known"),
    ("float w = 2; dvar float x in -5..5; minimize w * abs(x);", "multiplied by data whose sign is not known"),
    ("dvar float x in -5..5; minimize x; subject to { (abs(x) <= 1) => x >= 0; }", "in a place whose sense is not known"),
]


@pytest.mark.parametrize("model, message", REFUSED)
def test_senses_that_are_not_convex_are_refused(backend, model, message):
    model_path, _ = backend.write(model)
    for solve in backend.paths.values():
        with pytest.raises(SemanticError, match=re.escape(message)):
            solve(model_path)
