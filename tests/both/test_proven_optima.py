"""OPTIMAL is reported only with proof: a point that holds for the model as
written, whose objective as written is within the solver's gap of a bound
that holds for every point of it. Beside rows of 1e9 a solver can throw
away the optimum for a violation only its own tolerances see, and call a
worse point optimal with a bound to match: the LP relaxation's point shows
that bound broken, and the optimum is found from it. A solver may also
leave the 0/1 column of a truth in the objective at 0 where the point
makes the comparison true: the truth columns are set from the point
before its objective is compared. Each answer worked out by hand, through
every path of every back end."""
import pytest

# name: (model, optimum, how much worse an answer may be: the solver's relative gap of 1e-4,
# where the solver may stop short of the optimum)
CASES = {
    # y = 1e9 and z = 999999.5e9 / 1000000007 hold (the truth of 100*y > 2000 is at most 1
    # <= y wherever it is read): 7*z - 0.1*y = -93000003.549, not 5 at y = 20
    "optimum at a bound of 1e9 beside a truth": (
        "dvar float y in 0..1000000000; dvar float z in 0..1000000; minimize 7 * z - 0.1 * y;"
        "subject to { (100 * y > 2000) <= y; -999999.5 * y + 1000000007 * z >= 0; z >= 1; }",
        -93000003.54899998, 1e-3),
    # y = (1e-3 + 1e18) / 0.3 gives z = -1e9; the unused boolean makes it a MIP, whose
    # presolve slips and whose solve without presolve reported -1e-12
    "row of 1e18 in a MIP with an unused boolean": (
        "dvar boolean b; dvar float y; dvar float z in -1e9..1e9; minimize z;"
        "subject to { -1000000000 * z + 0.3 * y == 1e-3; }", -1e9, 1e-3),
    # x = 3, g = 0, m = -1e9 (m != -999999999, 3e6 != 6, -5e8 + 9 != -1.25): 3 + 1e9 + 2;
    # HiGHS stops within its gap at x = -2, worth 1e9 as written, with the truth's column at 0
    "truth in the objective whose column the solver left at 0": (
        "dvar int x in -2..3; dvar float g in 0..1e9; dvar float m in -1e9..0;"
        "maximize x - 1*g - 1*m + 2 * (0.5*m + 3*x != -1.25);"
        "subject to { (m != -999999999) == true; !(2*g + 1000000*x == 6); }", 1000000005, 1e-4 * 1000000005),
}


@pytest.mark.parametrize("case", list(CASES))
def test_a_point_is_optimal_only_within_the_gap_of_a_sound_bound(backend, case):
    model, optimum, gap = CASES[case]
    sense = -1 if "maximize" in model else 1
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        worse = sense * (out["objective_value"] - optimum)
        assert -1e-6 <= worse <= gap, (path, out)
