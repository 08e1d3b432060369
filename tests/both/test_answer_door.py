"""Every answer leaves by one door, which reads the point exactly as it will
be reported: integer columns whole (no rounding), within the declared
bounds (no clipping), every row and constraint of the logic, the objective
as written, and a bound that meets it. A candidate that fails any of these
is never reported optimal, whatever made it. The door is fed wrong
candidates here directly and through the policy with a solver that keeps
offering them; the models below reach the same faults through every path."""
import math

import numpy as np
import pytest

from tarvo import _solve_policy as policy

# x integer in 1..4, maximised (c = -1), one row x <= 2.75, and the logic of
# one constraint (x >= 2) as written.
ROW_AT = 2.75


def problem(checks=(("line 1: x >= 2", ("cmp", ">=", [0], [1.0], -2.0, [])),)):
    return policy.Problem([-1.0], [1.0], [4.0], [True], ([0], [0], [1.0]), [-math.inf], [ROW_AT],
                          names=["x"], checks=checks)


# candidate point, bound claimed (c.x form), what the door names
WRONG = {
    "a fractional integer": (2.75, -2.75, "not a whole number"),
    "a point past its declared bound": (0.0, 0.0, "lower bound 1.0"),
    "a broken row": (3.0, -3.0, "row 0"),
    "a point below its constraint as written": (1.0, -1.0, "x >= 2"),
    "a value that is not a number": (math.nan, -2.0, "nan"),
    "a bound far from the point": (2.0, -1000.0, "leaves a gap"),
    "a point better than the bound of its proof": (2.0, -1.0, "leaves a gap"),
}


@pytest.mark.parametrize("case", list(WRONG))
def test_the_door_never_lets_a_wrong_candidate_out_as_optimal(case):
    x, bound, named = WRONG[case]
    answer = policy.door(problem(), policy.Answer(policy.OPTIMAL, "Optimal", [x], bound))
    assert answer.status == policy.UNVERIFIED
    assert named in answer.message


def test_a_constraint_the_check_cannot_read_makes_the_answer_unverified():
    p = problem(checks=(("line 3: (x >= 2) || y", ("unread", "a value the check cannot read")),))
    answer = policy.door(p, policy.Answer(policy.OPTIMAL, "Optimal", [2.0], -2.0))
    assert answer.status == policy.UNVERIFIED
    assert "line 3" in answer.message


@pytest.mark.parametrize("x", [None, [0.0], [3.0]])
def test_unbounded_leaves_only_with_a_point_that_holds(x):
    answer = policy.door(problem(), policy.Answer(policy.UNBOUNDED, "Unbounded", x))
    assert answer.status == policy.UNVERIFIED
    assert policy.door(problem(), policy.Answer(policy.UNBOUNDED, "Unbounded", [2.0])).status == policy.UNBOUNDED


def test_a_right_candidate_leaves_with_the_objective_of_its_point():
    answer = policy.door(problem(), policy.Answer(policy.OPTIMAL, "Optimal", [2.0], -2.0))
    assert answer.status == policy.OPTIMAL
    assert answer.fun == -2.0


@pytest.mark.parametrize("case", [c for c in WRONG if c != "a value that is not a number"])
def test_a_solver_that_keeps_offering_a_wrong_point_is_never_vouched_for(case):
    # Every solve, branch and relaxation answers with the same wrong point.
    x, bound, _ = WRONG[case]

    def run(lower, upper, integer, tolerance, presolve, cost, rows=None, seconds=None):
        return policy.Answer(policy.OPTIMAL, "Optimal", [x], bound if integer else x * -1.0)

    answer = policy.settle(run, problem(), 1e-6)
    assert answer.status != policy.OPTIMAL or answer.x[0] == 2.0, (answer.status, answer.x, answer.message)


def test_an_integer_column_bounded_by_a_fraction_is_bounded_by_the_whole_number_within():
    p = policy.Problem([1.0, 1.0], [0.25, -2.75], [2.75, 3.5], [True, False], None, [], [])
    assert np.array_equal(p.lower, [1.0, -2.75]) and np.array_equal(p.upper, [2.0, 3.5])


# Models whose right answer is known by hand, through every path of every back end.
# The last session's paths reported the relaxation's fractional point, or a bound
# derived for the column in place of the declared one.
ANSWERS = [
    # x whole and at most 2.75: 2
    ("dvar int x in 1..4; maximize x; subject to { x <= 2.75; }", 2),
    ("dvar int x in 1..4; maximize x; subject to { 1 * x <= 2.7; }", 2),
    ("dvar int x in -4..4; minimize x; subject to { x >= -2.75; }", -2),
    ("dvar int x in -4..4; minimize x; subject to { x >= 0.25; }", 1),
    # x + 0.001 <= -1 leaves x <= -1.001: -2
    ("dvar int x in -2..0; maximize x; subject to { x + 1e-3 <= -1; }", -2),
    # x == 2.5 has no whole x
    ("dvar int x in 1..4; maximize x; subject to { x == 2.5; }", None),
]


@pytest.mark.parametrize("model, optimum", ANSWERS)
def test_an_integer_column_takes_only_whole_values_of_its_rows(backend, model, optimum):
    for path, out in backend.solve_all(model).items():
        if optimum is None:
            assert out["status"] == "INFEASIBLE", (path, out)
            continue
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(optimum, abs=1e-9), (path, out)
        assert all(float(v).is_integer() for v in out["solution"].values()), (path, out)


# a (0/1) and ten (continuous, 0..10): the row -1e6*ten >= -2e6 (ten <= 2) and
# the strict comparison 2e9 < 1e9*ten - 1e9*a as written, whose row keeps its
# gap of 1e-5 (ten > 2 + 1e-14). No point holds both.
def strict_by_a_hair(row_bound):
    return policy.Problem([0.0, 1.0], [0.0, 0.0], [1.0, 10.0], [True, False],
                          ([0, 1, 1], [1, 1, 0], [-1e6, 1e9, -1e9]), [row_bound, 2e9 + 1e-5], [math.inf, math.inf],
                          names=["a", "ten"],
                          checks=(("line 6: 2000000000 < 1e9*ten - 1000000000*a",
                                   ("cmp", ">", [1, 0], [1e9, -1e9], -2e9, [])),))


def test_a_row_held_only_to_its_tolerance_does_not_carry_a_strict_comparison_past_it():
    # ten = 2 + 1e-14 breaks ten <= 2 by 1e-8 in the row's units, far inside
    # the rows' tolerance, and keeps the strict comparison by exactly its gap.
    hair = policy.Answer(policy.OPTIMAL, "Optimal", [0.0, 2.00000000000001], 2.00000000000001)
    answer = policy.door(strict_by_a_hair(-2e6), hair)
    assert answer.status == policy.UNVERIFIED
    assert "row 0" in answer.message
    # The same point where the row leaves room for it holds.
    roomy = policy.Answer(policy.OPTIMAL, "Optimal", [0.0, 2.00000000000001], 2.00000000000001)
    assert policy.door(strict_by_a_hair(-2.5e6), roomy).status == policy.OPTIMAL


def test_a_comparison_within_rounding_of_its_boundary_is_on_it():
    # x (integer -2..3) and m (continuous), the least of y + 3, y - 0.75 and
    # 0.5 at y = 0, m <= -0.75, and (2*m >= -1.5) => (x < -1) as written. A
    # solver that leaves m 8e-16 below -0.75 makes the condition fail in
    # doubles and frees x; on the boundary it holds, and x < -1 with it.
    p = policy.Problem([1.0, 0.0], [-2.0, -7.0], [3.0, 7.0], [True, False], ([0], [1], [1.0]), [-math.inf],
                       [-0.75], names=["x", "m"],
                       checks=(("line 6: (2 * d1 >= -1.5) => (x < -1)",
                                ("imp", ("cmp", ">=", [1], [2.0], 1.5, []), ("cmp", "<", [0], [1.0], 1.0, []))),))
    off = policy.door(p, policy.Answer(policy.OPTIMAL, "Optimal", [0.0, -0.7500000000000008], 0.0))
    assert off.status == policy.UNVERIFIED
    assert "line 6" in off.message
    assert policy.door(p, policy.Answer(policy.OPTIMAL, "Optimal", [-2.0, -0.7500000000000008], -2.0)).status \
        == policy.OPTIMAL


# A row that leaves its columns no room past a strict comparison, != or an ==
# that must fail, each a hair from its boundary: no point holds, and a point
# a row's tolerance away is no answer.
NO_ROOM = [
    "dvar boolean a; dvar float ten in 0..10; maximize a - ten; "
    "subject to { -1e6*ten >= -2000000; 2000000000 < 1e9*ten - 1000000000*a; }",
    "dvar int y in 0..4; dvar boolean a; dvar float ten in 0..10; minimize -3*y - a - 2*ten; "
    "subject to { 250000000*ten != 0 && ((-11000000 < -1000000*ten) != !a); 0 <= -1e6*ten; }",
    "dvar float unit in 0..1; minimize -3*unit; subject to { -1000*unit == -1; !(10 == 10000*unit); }",
    # a <= that must fail is strict: 1e6*unit > 0 leaves unit at 1e-11 at least, which breaks
    # -1000*unit >= 0 by 1e-8, inside the rows' tolerance
    "dvar float unit in 0..1; minimize unit; subject to { !(1000000*unit <= 0); -1000*unit >= 0; }",
    "dvar int z in 0..2; dvar float unit in 0..1; maximize 2*z - 3*unit;"
    "subject to { (1000000*unit <= 0) == (-z > 0); -1000*unit >= 0; }",
    # g = -1e-9 holds 10000*g < 0 and breaks g >= 0 by less than the rows'
    # tolerance, and p grows without end there: a solver called it unbounded
    "dvar float g in 0..1e9; dvar float+ p; maximize g + p + (10000*g > 10000000000); subject to { 10000*g < 0; }",
]


def test_an_auxiliary_a_hair_off_its_value_does_not_decide_the_logic(backend):
    # d1, the least of y + 3, y - 0.75 and 0.5, is -0.75 at y = 0, so x < -1:
    # x = -2 and |3x| = 6 (a solver left d1's column 8e-16 below -0.75, and
    # the condition failed in doubles)
    backend.assert_optimum("dvar int x in -2..3; dvar int y in 0..4; dexpr float d1 = minl(y + 3, y - 0.75, 0.5);"
                           "minimize x + y + abs(3*x); subject to { (2 * d1 >= -1.5) => (x < -1); }", None, 4)


@pytest.mark.parametrize("model", NO_ROOM)
def test_a_model_infeasible_by_less_than_a_rows_tolerance_is_not_optimal(backend, model):
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "INFEASIBLE", (path, out)


def test_an_equality_of_the_logic_is_held_within_half_the_gap_of_its_columns(backend):
    # 250000000*unit > 250000 keeps unit 4e-14 past 0.001 at least, so
    # 2500*unit is then 1e-10 past 2.5: within the whole gap, 2.5 != 2500*unit
    # read as false there, which let b = 1 beside unit just past 0.001
    # (-12.999); the optimum is unit just past 0.5
    backend.assert_optimum("dvar boolean b; dvar float unit in 0..1; dvar float ten in 0..10;"
                           "minimize -3*b + unit - 1*ten; subject to {"
                           "!(((1250 >= 2500*unit) => !b)) => ((10000*ten >= 10000) == !((2.5 != 2500*unit)));"
                           "250000000*unit > 250000; }", None, -12.5)


# unit (continuous, 0..1) and x (integer, -2..3); a row whose continuous column
# has a tiny coefficient: a solver's tolerance in the row's units lets unit
# anywhere, so the row is held to what unit carries at the rows' tolerance
# in its own units.
def tiny_beside(coef_x, row_lower):
    return policy.Problem([0.5, 3.0], [0.0, -2.0], [1.0, 3.0], [False, True], ([0, 0], [0, 1], [1e-6, coef_x]),
                          [row_lower], [math.inf], names=["unit", "x"])


# (x, row's lower side, unit the solver left, unit that holds)
TINY_BESIDE = {
    # 0.000001*unit >= 0.000000251: unit >= 0.251, off by 2.5e-7 at unit = 0
    "alone": (0.0, 0.000000251, 0.0, 0.251),
    # 1e-6*unit + 1e9*x >= -2e9 + 2^-22: at x = -2, unit >= 0.2384...; the
    # rounding of a sum at 2e9 hides the 2.4e-7 the point is off
    "beside 1e9": (1e9, -1999999999.999999761581420898437, 0.0, 0.2384185791015625),
}


@pytest.mark.parametrize("case", list(TINY_BESIDE))
def test_a_row_holds_a_continuous_column_with_a_tiny_coefficient_in_its_own_units(case):
    coef_x, row_lower, left, holds = TINY_BESIDE[case]
    x = -2.0 if coef_x else 0.0
    p = tiny_beside(coef_x, row_lower)
    off = policy.door(p, policy.Answer(policy.OPTIMAL, "Optimal", [left, x], 0.5 * left + 3 * x))
    assert off.status == policy.UNVERIFIED
    assert "row 0" in off.message
    right = policy.door(p, policy.Answer(policy.OPTIMAL, "Optimal", [holds, x], 0.5 * holds + 3 * x))
    assert right.status == policy.OPTIMAL, right.message


# The same rows as models: every path of both back ends keeps unit where the row
# puts it (they had reported unit = 0; the HiGHS path had also read the second row
# as x >= -2 alone, its quotient snapped to -2 within the rounding of 2e9).
TINY_MODELS = [
    ("dvar float unit in 0..1; maximize -unit; subject to { 0.000001*unit >= 0.000000251; }", -0.251),
    ("dvar int x in -2..3; dvar float unit in 0..1; maximize -3*x - 0.5*unit; "
     "subject to { 1e-6*unit + 1e9*x >= -1999999999.999999761581420898437; }", 6 - 0.5 * 0.2384185791015625),
    # at x = -2 unit would have to be 3: x = -1 (gurobipy had reported x = -2, unit = 1)
    ("dvar int x in -2..3; dvar float unit in 0..1; maximize -3*x - 0.5*unit; "
     "subject to { 1e-6*unit + 1e9*x >= -1999999999.999997; }", 3),
    # ten >= 3.33786 at y = 4; gurobipy's ten = 3.32428 is off by a fraction of a unit in the last
    # place of 4e9, and the strict gap ten has in the objective's truth (1e-5 in its own units) had
    # let the row keep its rounding
    ("dvar int y in 0..4; dvar float ten in 0..10; maximize -1*y - 1000*ten - 2*(100000*y + 2.5e-4*ten >= 300000.002375);"
     "subject to { 1e9*y + 0.000001*ten >= 4000000000.0000035; }", -3343.860107421875),
    # gurobipy's ten = 4.99917 breaks the last row by 8.4e-7, a few units in the last place of 2e9;
    # beside the gap of 1e-6*ten's comparison the row had been held only to the rounding of its sum
    ("dvar int y in 0..4; dvar int z[1..3] in 0..2; dvar float ten in 0..10; maximize -2*z[1] + 1*z[3] - 1000*ten;"
     "subject to { -1e6*z[1] + 5e-5*ten != -999999.999475;"
     "(-1e6*ten - 0.001*z[1] != -2500000) || (0.0004 <= 0.0001*y + 5e8*z[2]);"
     "1e9*z[1] >= -1e-3*ten + 2000000000.005; }", -5002.114440917969),
    # the != over 5e8*unit keeps unit 2e-14 from 0.25, and had held every row reading unit to
    # 1e-14 though unit is 0.48 here, far from it: HiGHS's point, 8.5e-9 off the equality in
    # unit's units, was turned away and the answer was UNVERIFIED
    ("dvar int x in -2..3; dvar boolean a; dvar boolean b; dvar float unit in 0..1;"
     "maximize -2*a + 1*b - 1000*unit + 3*(500000000.00000251 >= 1e-5*unit + 5e8*a);"
     "subject to { ((5e-5*a <= -1000000*b - 0.5) || (-0.00095 != 1000*b + 0.0001*unit))"
     " && 1e-5*unit + 1e9*x == 3000000000.000005; 5e-5*b + 5e8*unit != 125000000.000051; }", -472.83715820312494),
    # Gurobi holds a row to 1e-6 in its own units: unit = 0.0012 had broken this one
    ("dvar float unit in 0..1; maximize unit; subject to { 1e-6*unit <= 0.000000001; }", 0.001),
]


# A row of integer columns alone is held to 1e-9: whole values meet it exactly or
# not at all (a solver's tolerance had let x = -2 through the first row, 1e-6
# off, and a = b = 1 through the second on gurobipy, 5e-7 off).
WHOLE_ROWS = [
    ("dvar int x in -2..3; dvar boolean b; maximize -3*x - 3*b; subject to { 1000*x >= -2.5e-4*b - 1999.999999; }",
     3),
    ("dvar boolean a; dvar boolean b; maximize a + 2*b; subject to { 0.000001*a + 1e6*b <= 1000000.0000005; }", 2),
]


@pytest.mark.parametrize("model, optimum", WHOLE_ROWS)
def test_a_row_of_integers_is_not_held_to_the_solvers_tolerance(backend, model, optimum):
    backend.assert_optimum(model, None, optimum)


# A row of integer columns alone, at whole values, meets its side or misses
# it: (coefficients, lower side, upper side, point, whether it holds). A
# unit in the last place of its largest term or side is rounding (of a
# number the build worked out, or of 0.1 + 0.2); anything past that is a miss,
# however small beside the row's size.
WHOLE_VALUE_ROWS = [
    ([0.3333333333], 1.0, 1.0, [3.0], False),                          # 1e-10 short of 1
    ([0.333333], 1.0, 1.0, [3.0], False),                              # 1e-6 short
    ([-1e10, -1e10], 9999999999.999991, 9999999999.999991, [-1.0, 0.0], False),  # 9.5e-6 past, at 1e10
    ([1e-9, 1.0], -np.inf, 1.000000001, [3.0, 1.0], False),            # 2e-9 past
    ([1e-9, 1.0], -np.inf, 1.000000001, [1.0, 1.0], True),             # on its side
    ([1e10], -np.inf, 9999999999.999991, [1.0], False),
    ([-1e10], 1e-9, np.inf, [0.0], False),
    ([0.1, 0.2], -np.inf, 0.3, [1.0, 1.0], True),                      # a unit in the last place of 0.3
    # (a side worked out in doubles, as a grid row's or a big-M row's is, may
    # be a unit in the last place off the point it means to keep)
    ([1.1], -np.inf, 1.2 - 0.1, [1.0], True),
    ([1234567.89], -np.inf, -3703703.669991, [-3.0], True),            # 9e-6 inside
    ([3.0, 2.0], 7.0, 7.0, [1.0, 2.0], True),
    ([1.1], 3.3, 3.3, [3.0], True),                                    # in the decimals that print its numbers
    ([7.3], 7.3000000000001, 7.3000000000001, [1.0], False),
]


@pytest.mark.parametrize("coefficients, lower, upper, point, holds", WHOLE_VALUE_ROWS)
def test_a_row_of_integers_is_met_exactly_at_whole_values(coefficients, lower, upper, point, holds):
    n = len(coefficients)
    problem = policy.Problem([0.0] * n, [-10.0] * n, [10.0] * n, [True] * n, ([0] * n, list(range(n)), coefficients),
                             [lower], [upper])
    answer = policy.door(problem, policy.Answer(policy.OPTIMAL, "Optimal", point, 0.0))
    assert answer.status == (policy.OPTIMAL if holds else policy.UNVERIFIED), answer.message


@pytest.mark.parametrize("model, optimum", TINY_MODELS)
def test_a_tiny_coefficient_beside_a_huge_one_is_not_lost(backend, model, optimum):
    backend.assert_optimum(model, None, optimum)


# A strict comparison whose huge term on an integer cancels its constant: what is
# left holds ten (unit) past a bound of about 1.5 (0.48), where 16 units in the
# last place of the constant, the gap doubles resolve there, are 3.6e-6 (1.8e-6)
# and the band of the check at that size 8.9e-7: every path had called these
# infeasible. Each optimum is a bound the point approaches.
STRICT_BESIDE_HUGE = [
    ("dvar int y in 0..4; dvar float ten in 0..10; minimize -2*y - 2*ten;"
     "subject to { y >= 2; 5e8*y + 0.000001*ten < 1000000000.0000015; }", -4 - 2 * 1.5497207641601562),
    ("dvar boolean a; dvar float unit in 0..1; maximize -1*a - 0.5*unit;"
     "subject to { !(0.000001*unit + 1e9*a <= 1000000000.0000005); }", -1 - 0.5 * 0.476837158203125),
    ("dvar boolean b; dvar float unit in 0..1; minimize 2*b + 0.5*unit;"
     "subject to { 1e-6*unit + 5e8*b > 500000000.0000005; }", 2 + 0.5 * 0.476837158203125),
    # the first row holds a at 1 whatever ten is, and ten != 0 is left: ten just past 0 (the
    # gap at the size of 1e9 had held ten to 0.036)
    ("dvar boolean a; dvar float ten in 0..10; maximize -2*a - 1*ten;"
     "subject to { 0.001*ten + 5e8*a > 500000000; 0.0001*ten != -1e9*a + 1000000000; }", -2),
]


@pytest.mark.parametrize("model, bound", STRICT_BESIDE_HUGE)
def test_a_strict_comparison_is_read_past_the_huge_term_it_cancels(backend, model, bound):
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(bound, abs=1e-4), (path, out)


def test_a_row_whose_constant_the_modelling_layer_rounds_holds_within_that_rounding(backend):
    # g = 1e9 makes 1e18 == 1e9*g true; gurobipy moves the 1e18 of its switched
    # row to the right-hand side, which rounds it by 31 at that size. A check of
    # that row in exact arithmetic had turned the point away, and a branch
    # Gurobi's presolve closed at g = 1e6 was reported instead (3000001).
    backend.assert_optimum(
        "float cap = 1000000; dvar int x in -2..3; dvar boolean b; dvar float unit in 0..1; dvar float g in 0..1e9;"
        "maximize 2*x - 2*b + unit + 3*g - 1 * (-1000*g > -1000000000);"
        "subject to { ((1000000000000000000 == 1000000000*g) == (-1000*g >= -1000000000)) != b;"
        "x <= 1; 1 == 1 && ((b <= cap) && b); }", None, 3000000001)


def test_an_objective_over_whole_numbers_that_is_off_is_named_as_a_number():
    # maximize 4000000000*x + (x >= 1) over whole x: the objective as written
    # is summed exactly there, and its value is shown as the number it is
    problem = policy.Problem([-4e9, -1.0], [0.0, 0.0], [3.0, 1.0], [True, True], None, [], [],
                             names=["x", "cmp_flag_0"], maximize=True,
                             objective_check=["cmp", "", [0], [4e9], 0.0, [[1.0, ["cmp", ">=", [0], [1.0], -1.0, []]]]])
    # (the truth's column left at 0 where x = 2 makes it hold: the solver's objective is 1 short)
    answer = policy.door(problem, policy.Answer(policy.OPTIMAL, "Optimal", [2.0, 0.0], -8e9))
    assert answer.status == policy.UNVERIFIED
    assert "which is 8000000001.0 there, not 8000000000.0" in answer.message and "Fraction" not in answer.message
