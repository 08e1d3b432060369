"""OPTIMAL is reported only with proof: a point that holds for the model as
written, within the solver's gap of a bound that holds for every point of
it. Beside rows of 1e9 a solver can throw away the optimum for a violation
only its own tolerances see, and call a worse point optimal with a bound
to match: the LP relaxation's point shows that bound broken, and the
optimum is found from it. Each answer worked out by hand, through every
path of every back end."""
import pytest

# name: (model, optimum)
CASES = {
    # y = 1e9 and z = 999999.5e9 / 1000000007 hold (the truth of 100*y > 2000 is at most 1
    # <= y wherever it is read): 7*z - 0.1*y = -93000003.549, not 5 at y = 20
    "optimum at a bound of 1e9 beside a truth": (
        "dvar float y in 0..1000000000; dvar float z in 0..1000000; minimize 7 * z - 0.1 * y;"
        "subject to { (100 * y > 2000) <= y; -999999.5 * y + 1000000007 * z >= 0; z >= 1; }",
        pytest.approx(-93000003.54899998, abs=1e-3)),
    # y = (1e-3 + 1e18) / 0.3 gives z = -1e9; the unused boolean makes it a MIP, whose
    # presolve slips and whose solve without presolve reported -1e-12
    "row of 1e18 in a MIP with an unused boolean": (
        "dvar boolean b; dvar float y; dvar float z in -1e9..1e9; minimize z;"
        "subject to { -1000000000 * z + 0.3 * y == 1e-3; }", -1e9),
}


@pytest.mark.parametrize("case", list(CASES))
def test_a_point_is_optimal_only_within_the_gap_of_a_sound_bound(backend, case):
    model, optimum = CASES[case]
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == optimum, (path, out)
