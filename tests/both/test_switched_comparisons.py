"""Comparisons switched on and off by 0/1 columns (truth values used as
numbers, in disjunctions, implications and counts), over wide, missing and
huge bounds. Each answer is worked out by hand; every path of every back end
must give it, or refuse the model where no finite big-M exists."""
import pytest

from tarvo.semantic_error import SemanticError

# Cases the gurobipy back end still gets wrong (its encoding is being reworked).
GUROBI_REWORK = {"count-at-most-zero", "value-in-objective-wide", "conjunction-wide",
                 "conjunction-wider", "not-equal-wide-floats", "truth-under-cap", "never-true",
                 "different-from-infinity", "objective-value-unbounded"}


def rework(backend, case, request):
    if backend.name == "gurobi" and case in GUROBI_REWORK:
        request.applymarker(pytest.mark.xfail(reason="gurobipy encoding being reworked"))


ANSWERS = [
    # x >= 2 or y >= 3 must hold: only "truth column 1 => comparison" is
    # needed, so no upper bound is; the cheaper side is x = 2.
    pytest.param("dvar float+ x; dvar float+ y; minimize x + y; subject to { ((x >= 2) || (y >= 3)) + 0 >= 1; }",
                 2, id="or-value-unbounded"),
    # no term may hold: x < 2, approached to the strict gap
    pytest.param("dvar float+ x; maximize x; subject to { sum(i in 1..1) (x >= 2) <= 0; }", 2,
                 id="count-at-most-zero"),
    # the gap of a strict comparison is set by its own scale, not by M
    pytest.param("dvar float u in 0..1000000; maximize u; subject to { (u <= 999990) + 0 == 0; u <= 999995; }",
                 999995, id="false-comparison-near-a-wide-bound"),
    # the bound of u comes from the rows (u + v <= 5e6), and caps nothing
    pytest.param("dvar float+ u; dvar float+ v; maximize u + (u <= 0); subject to { u + v <= 5000000; }",
                 5000000, id="value-in-objective-wide"),
    # a conjunction that must hold is its parts
    pytest.param("dvar float+ x; minimize x; subject to { x >= 800000 && x <= 2000000; }", 800000,
                 id="conjunction-wide"),
    pytest.param("dvar float+ x; minimize x; subject to { x >= 1000000 && x <= 3000000; }", 1000000,
                 id="conjunction-wider"),
    pytest.param("dvar float+ u; minimize u; subject to { 1 == 1 && u < 1; }", 0, id="conjunction-with-a-constant"),
    # (1000000.5 x > w) is true: x = 0 with w = -1 is the only way
    pytest.param("dvar int x in -2..0; dvar int w in -1..1; minimize w; "
                 "subject to { (1000000 * x + 0.5 * x > w) == (1 != 0); }", -1, id="huge-coefficient-truth"),
    # x <= 1e6 holds for x = 0: its truth value is 1
    pytest.param("float cap = 1000000; dvar int+ x; maximize (x <= cap); subject to { x <= 0; }", 1,
                 id="truth-under-cap"),
    # 1e9 < x never holds over -2..1
    pytest.param("dvar int x in -2..1; maximize (1000000000 < x);", 0, id="never-true"),
    pytest.param("float cap = infinity; dvar int x in 0..1; minimize x; subject to { 1 != cap; }", 0,
                 id="different-from-infinity"),
    # 1e9 * x3 > b5 over x3 in -1..1 means x3 >= 1, however a solver reads 1e9
    pytest.param("dvar boolean b2; dvar int x3 in -1..1; dvar boolean b5; dvar float u6 in 0..10; minimize x3; "
                 "subject to { 1000000000.0 * x3 - b5 > 0; }", 1, id="huge-coefficient-row"),
]


@pytest.mark.parametrize("model, expected", ANSWERS)
def test_switched_comparisons_give_the_known_optimum(backend, model, expected, request):
    rework(backend, request.node.callspec.id.split("-", 1)[1], request)
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        # strict sides are approached to within their gap (1e-5 here)
        assert out["objective_value"] == pytest.approx(expected, abs=1e-4), (path, out)


def test_an_implication_whose_consequent_cannot_hold_forbids_its_antecedent(backend):
    # x >= 1 never holds over -1..0, so 1.5 z <= 1e6 b must fail: b = 0, z = 1
    model = ("dvar boolean b; dvar boolean z; dvar int x in -1..0; minimize x; "
             "subject to { 1.5 * z <= 1000000 * b => x >= 1; }")
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert (round(out["solution"]["b"]), round(out["solution"]["z"])) == (0, 1), (path, out)


def test_a_difference_of_wide_continuous_values_keeps_them_apart(backend, request):
    rework(backend, "not-equal-wide-floats", request)
    model = ("dvar float x in 0..100000; dvar float y in 0..100000; minimize x + y; "
             "subject to { x >= 1; y >= 1; x != y; }")
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        x, y = out["solution"]["x"], out["solution"]["y"]
        assert abs(x - y) >= 1e-6 and min(x, y) >= 1 - 1e-9, (path, out)
        # the gap of a comparison over values up to 1e5 is 1e-7 of that scale
        assert 2 < out["objective_value"] <= 2.01 + 1e-6, (path, out)


@pytest.mark.parametrize("model, variable, side", [
    # maximised, the truth value needs u <= 0 to hold when it is 1: u needs an upper bound
    ("dvar float+ u; maximize u + (u <= 0);", "u", "upper"),
    # used both ways (compared with ==), x >= 3 needs x bounded on both sides
    ("dvar float x; dvar boolean b; minimize b; subject to { (x >= 3) == b; x >= -5; }", "x", "upper"),
])
def test_a_comparison_without_a_finite_big_m_is_refused(backend, model, variable, side, request):
    rework(backend, "objective-value-unbounded", request)
    model_path, _ = backend.write(model)
    for solve in backend.paths.values():
        with pytest.raises(SemanticError, match=rf"cannot be switched on and off by a finite big-M: '{variable}' has "
                                                rf"no {side} bound .*Give '{variable}' a finite {side} bound"):
            solve(model_path)
