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
        -93000003.54899998,
        1e-3,
    ),
    # y = (1e-3 + 1e18) / 0.3 gives z = -1e9; the unused boolean makes it a MIP, whose
    # presolve slips and whose solve without presolve reported -1e-12
    "row of 1e18 in a MIP with an unused boolean": (
        "dvar boolean b; dvar float y; dvar float z in -1e9..1e9; minimize z;"
        "subject to { -1000000000 * z + 0.3 * y == 1e-3; }",
        -1e9,
        1e-3,
    ),
    # x = 3, g = 0, m = -1e9 (m != -999999999, 3e6 != 6, -5e8 + 9 != -1.25): 3 + 1e9 + 2;
    # HiGHS stops within its gap at x = -2, worth 1e9 as written, with the truth's column at 0
    "truth in the objective whose column the solver left at 0": (
        "dvar int x in -2..3; dvar float g in 0..1e9; dvar float m in -1e9..0;"
        "maximize x - 1*g - 1*m + 2 * (0.5*m + 3*x != -1.25);"
        "subject to { (m != -999999999) == true; !(2*g + 1000000*x == 6); }",
        1000000005,
        1e-4 * 1000000005,
    ),
    # c = 1 (1e3*c == 1000), a = 0, b = 0: 1.5*y <= -3 and 5*y >= -39.3 give y = -7.86, so
    # -11.79 + 1; HiGHS's presolve called 999999688.61 (b = 1) optimal with that bound
    "presolve's wrong bound beside a cost of 1e9 on a 0/1 column": (
        "dvar boolean a; dvar boolean b; dvar boolean c; dvar float y in -1000000000..0;"
        "minimize 1000000000*b + 1.5*y + c;"
        "subject to { 1e3*c == 1000; 10*a + 1.5*y <= -3; 2*a + 1000*b + 33.3*c + 5*y >= -6; }",
        -10.79,
        1e-3,
    ),
    # z <= a < 0 cannot hold for z >= 0, so 1e6*z < 999999*y over y up to 1e6: z just below 999999
    "a strict branch at 1e6 beside one that cannot hold": (
        "dvar int a in -2..-1; dvar float y in 0..1000000; dvar float+ z; maximize z;"
        "subject to { (z <= a) || (1000000*z < 999999*y); }",
        999999 - 1e-11,
        1e-3,
    ),
    # the truth must be 0: z + 1e9*y < -20000000007 with z free: y = 1e6, z below -1.00002e15,
    # where doubles do not resolve the band of 1e-5 (the vertex rounds onto the boundary)
    "a free column past a band doubles cannot resolve": (
        "dvar boolean b; dvar float y in -1e6..1e6; dvar float z; maximize y;"
        "subject to { (-0.5) * ((z + 1e9*y >= (-20000000007)) || (b)) >= 0; }",
        1e6,
        1e-3,
    ),
    "the same beside a coefficient of 1e9 in a row": (
        "dvar float y in -1e3..1e3; dvar float z; minimize y; subject to { z - 1000000000 * y < -1; }",
        -1000,
        1e-3,
    ),
    # z = 0.7 exactly; the solver's z is 0.69999999995, its rows' constants rounded at 1e6
    "an equality of one column held only to the solver's tolerance": (
        "dvar float z in -1e6..1e6; minimize 3 * (!(z == 0.7));",
        0,
        1e-9,
    ),
    # the disjunction leaves x[2] in 0..5, but its declaration starts x[2] at 2: a bound
    # derived from a row narrows the declared one, never takes its place
    "a disjunction's hull beside a declared bound of each element": (
        "dvar int x[k in 1..2] in k..5; minimize x[2]; subject to { (x[2] >= 3) || (x[2] >= 0); }",
        2,
        0,
    ),
    # the truth is 1 from y = 1e-14 on (1e9*y is past the band of 1e-5), which the row allows:
    # y - 1, not 0 at y = z = 0
    "a truth in the objective that a tiny column makes true": (
        "dvar float+ y; dvar float+ z; minimize 1000000000*z + y - (1000000000*y + 1.2*z > 0);"
        "subject to { 1000000*y - 33.3*z <= 2.7; }",
        -0.99999999999999,
        1e-3,
    ),
    # c = 0, y = -1000, z = -1e7 - 1e-5; HiGHS's MIP ends in a solve error with presolve and without
    "a MIP whose solve fails settled from its relaxation": (
        "dvar int c in 0..1; dvar float y in -1e3..1e3; dvar float z; minimize y + c;"
        "subject to { 100000*z - 1000000000*y <= -1.00001; }",
        -1000,
        1e-6,
    ),
    # a = b = c = 0, f = -8.86: HiGHS's presolve bounds the branch that holds this
    # point at -17.387, above it; the branch is bounded again by its relaxation
    "a checked point better than the bound the solver gave its branch": (
        "dvar boolean a; dvar boolean b; dvar boolean c; dvar float f in -1e9..0;"
        "minimize 1*c + 2*f + 1e9*b; subject to { 33.3*a + f <= -3; a + 1000*b + 0.5*c + 1.5*f >= -13.29; }",
        -17.72,
        1e-6,
    ),
    # b = 0, unit = 0, neg = -100 hold every row (true != false; true == (false == false);
    # 0 > -1): 100. HiGHS's presolve, asked for an integrality tolerance of 1e-10 by the
    # rows of 123456*unit, looped without end on this model
    "rows that ask for the tightest tolerance": (
        "dvar boolean b; dvar float unit in 0..1; dvar float neg in -100..0; maximize -3*b - 3*unit - 1*neg;"
        "subject to { (1000000*b + 0.5*b <= 1000000) != ((-1000*unit >= -250) && (30864 == 123456*unit));"
        "(123456*unit < 30864) == ((b == 2) == b); 1000000*b - b > -1; }",
        100,
        1e-6,
    ),
    # 12.5*z + 125 <= -0.01*n, so n = 0, z = -10 and y < 0 give 0 (the truth 0). The
    # gap is that of the objective as written, near 0, not of 12.5*z alone near -125:
    # gurobipy stopped at n = 1, 0.01 short, within 1e-4 of 125
    "objective near 0 whose constant cancels the rest": (
        "dvar float z in -11..0; dvar float y in -5..5; dvar int n in 0..5; maximize 12.5*z + 125 - (y + z == -10);"
        "subject to { 12.5*z + 0.01*n + 125 <= 0; y <= 2*n; }",
        0,
        1e-6,
    ),
    # the same beside a strict row: z just under -10 + (3.1e-8 - 1e-5)/12.5, the
    # strict gap 1e-5 taken out of the row
    "objective near 0 whose constant cancels the rest, beside a strict row": (
        "dvar float z in -11..0; dvar float y in -5..5; dvar int n in 0..5; maximize 12.5*z + 125 - (y + z == -10);"
        "subject to { 12.5*z + 0.01*n + 125 < 3.1e-08; y <= 2*n; }",
        3.1e-8 - 1e-5,
        1e-6,
    ),
}


@pytest.mark.parametrize("case", list(CASES))
def test_a_point_is_optimal_only_within_the_gap_of_a_sound_bound(backend, case):
    model, optimum, gap = CASES[case]
    sense = -1 if "maximize" in model else 1
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        worse = sense * (out["objective_value"] - optimum)
        assert -1e-6 <= worse <= gap, (path, out)
