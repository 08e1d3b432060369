"""Comparisons the bounds of their sides might decide, and objectives with a
large constant: a comparison is taken as always true (or false) only where
exact arithmetic proves it, never by rounding the ends of a wide interval;
a strict side the interval holds points of is never ruled out by its gap;
and every path runs to the same MIP gap, counting the objective's constant
the same way in the solver and the check. Each optimum and point worked
out by hand, through every path of every back end."""

import contextlib
import io

import pytest

# name: (model, optimum, {column: value} at the optimum)
CASES = {
    # 1000000*y - 3 starts at -3 over 0..1e9: taken for >= 0 within a rounding
    # of 1e15, the disjunction held anywhere and y = 0 came back
    "at least, within a rounding of a wide interval": (
        "dvar float y in 0..1000000000; minimize 1000000 * y; subject to { (1000000 * y >= 3) || (y >= 5); }",
        3,
        {"y": 3e-6},
    ),
    "at most, within a rounding of a wide interval": (
        "dvar float y in 0..1000000000; maximize y;subject to { (1000000 * y <= 999999999999997) || (y <= 5); }",
        999999999.999997,
        {"y": 999999999.999997},
    ),
    # the antecedent fails at y = 1e-6 (1 >= 3 is false): y need not reach 7
    "antecedent within a rounding of a wide interval": (
        "dvar float y in 0..1000000000; minimize y; subject to { 1000000 * y >= 3 => y >= 7; y >= 0.000001; }",
        1e-6,
        {"y": 1e-6},
    ),
    # 12.5 != 1000000000*y holds at y = 0, 12.5 above its threshold: the
    # implication fails there (y > 1 does not hold), and y = 0 meets the row
    "strict side reached by less than its gap": (
        "dvar float y in 0..100; minimize (12.5 != 1000000000 * y) => (y > 1);subject to { (y < 2 * y) == (y >= 50); }",
        0,
        {"y": 0},
    ),
    # x <= 5 only as the row implies it (its bound a hair wider): x > 5 never holds
    "strict side past a bound the rows imply": (
        "dvar float x in 0..10; dvar float z in 0..10; maximize (x > 5); subject to { x + z <= 5; }",
        0,
        {},
    ),
    # the model's decimals reach the bound exactly at x = y = 1
    "decimals at their bound": (
        "dvar float x in 1..2; dvar float y in 1..2; maximize (0.1 * x + 0.2 * y <= 0.3);",
        1,
        {"x": 1, "y": 1},
    ),
    # a gap relative to the constant is 12: a = 1 is no optimum
    "large constant in a minimised objective": (
        "dvar boolean a; minimize a - 123456.789; subject to { 1.5 * a != 1; }",
        -123456.789,
        {"a": 0},
    ),
    "large constant in a maximised objective": (
        "dvar boolean a; maximize 123456.789 - a; subject to { 1.5 * a != 1; }",
        123456.789,
        {"a": 0},
    ),
    "large constant over integers": (
        "dvar int n in 0..10; dvar boolean a; minimize 1000000000 + n - 2 * a;subject to { n >= 3 * a + 1; n != 4; }",
        1000000001,
        {"n": 1, "a": 0},
    ),
}


@pytest.mark.parametrize("case", list(CASES))
def test_comparisons_are_decided_only_where_exact_arithmetic_proves_it(backend, case):
    model, optimum, point = CASES[case]
    files = backend.write(model)
    for path, solve in backend.paths.items():
        with contextlib.redirect_stdout(io.StringIO()):
            out = solve(*files)
        right = out["status"] == "OPTIMAL" and out["objective_value"] == pytest.approx(optimum, rel=1e-12, abs=1e-9)
        assert right, (path, out)
        for column, value in point.items():
            assert out["solution"][column] == pytest.approx(value, rel=1e-12, abs=1e-9), (path, column, out)
