"""The objective's sense on every solve path: a maximisation is solved as
the minimisation of its negation and its value turned back once, so each
path reports the problem's own optimum and point, its constant counted in
the problem's sense, a truth in the objective checked in that sense too.
Each optimum worked out by hand."""

import contextlib
import io

import pytest

# name: (model, optimum, {column: value} at the optimum)
CASES = {
    "minimised, with a constant": (
        "dvar float x in 0..4; dvar float y in 0..4; minimize 2 * x - y + 3; subject to { x + y >= 2; }",
        -1,
        {"x": 0, "y": 4},
    ),
    "maximised, with a constant": (
        "dvar float x in 0..4; dvar float y in 0..4; maximize 2 * x - y + 3; subject to { x + y >= 2; }",
        11,
        {"x": 4, "y": 0},
    ),
    # a = 1 lets n reach 9: 27 - 7 - 2.5 beats 12 - 2.5
    "maximised over integers, a negative constant": (
        "dvar int n in 0..10; dvar boolean a; maximize 3 * n - 7 * a - 2.5; subject to { n <= 4 + 5 * a; }",
        17.5,
        {"n": 9, "a": 1},
    ),
    "maximised, negative at its best": (
        "dvar float x[1..3] in 1..2; maximize -sum(i in 1..3) x[i] - 1;",
        -4,
        {"x_1": 1, "x_2": 1, "x_3": 1},
    ),
    # the truth is worth 5 at x = 6 (4.5 in all), y = 8 alone only 4
    "a truth in a maximised objective": (
        "dvar float x in 0..10; dvar float y in 0..10; maximize 5 * (x >= 6) - 0.25 * x + 0.5 * y;"
        "subject to { x + y <= 8; }",
        4.5,
        {"x": 6, "y": 2},
    ),
    "a truth in a minimised objective": (
        "dvar float x in 0..10; dvar float y in 0..10; minimize 0.25 * x - 0.5 * y - 5 * (x >= 6);"
        "subject to { x + y <= 8; }",
        -4.5,
        {"x": 6, "y": 2},
    ),
    "a maximised constant": ("dvar float x in 0..1; maximize 7;", 7, {}),
}


@pytest.mark.parametrize("case", list(CASES))
def test_each_path_reports_the_problem_s_own_optimum(backend, case):
    model, optimum, point = CASES[case]
    files = backend.write(model)
    for path, solve in backend.paths.items():
        with contextlib.redirect_stdout(io.StringIO()):
            out = solve(*files)
        right = out["status"] == "OPTIMAL" and out["objective_value"] == pytest.approx(optimum, rel=1e-9, abs=1e-9)
        assert right, (path, out)
        for column, value in point.items():
            assert out["solution"][column] == pytest.approx(value, rel=1e-9, abs=1e-9), (path, column, out)
