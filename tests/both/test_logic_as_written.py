"""Models with coefficients of 1e6 to 1e9 in their logic, where a solver's
point holds its switched rows, indicator and general constraints only to
its tolerances: the point reported optimal must hold for the model as
written (each comparison's truth read from the point, not from its 0/1
column), and its objective be the objective as written there. Each answer
worked out by hand, through every path of every back end."""
import pytest

# name: (model, optimum, or "INFEASIBLE")
CASES = {
    # g = 2 makes the == hold: the infimum is just above 2
    "unequal held apart at 1e6": (
        "dvar boolean a; dvar boolean b; dvar int y in 0..4; dvar float unit in 0..1; dvar float g in 0..1e9;"
        "minimize g; subject to { !(1000000*g == 2000000); 2000000000 <= 1e9*g; }", pytest.approx(2, abs=1e-6)),
    # unit < 0.5 makes the truth the objective reads hold: 1 wherever the row lets unit be
    "objective truth read at the point": (
        "dvar float unit in 0..1; minimize (500000 > 1e6*unit); subject to { 1e9*unit < 500000000; }", 1),
    # unit just below 1; a = 1 needs the two comparisons to differ, which x = -1 at q = 0 does
    # not (both fail): x = 0 and the infimum is 0 - 3 - 3
    "relation of truths unequal to a boolean": (
        "dvar int x in -2..3; dvar boolean a; dvar float unit in 0..1; dvar float q in 0..1000000;"
        "minimize x - 3*a - 3*unit + 2*q; subject to { 10000 != 10000*unit;"
        "(false || a) != ((1e6*q - 1e6*x < 1000000) == (2499975000 < 2500*q)); }", pytest.approx(-6, abs=1e-6)),
    # 10000*g < 0 over g >= 0: no point, however close to 0 a solver takes g
    "strict below a declared bound": (
        "dvar boolean a; dvar float g in 0..1e9; maximize -2*a + 2 * (999999999000000 <= 1e6*g);"
        "subject to { !((10000*g >= 0)); !(2499999997500 == 2500*g); }", "INFEASIBLE"),
    # unit + ten > 11 over unit <= 1 and ten <= 10: no point, whatever the implication reads
    "implication with a negated boolean": (
        "dvar int y in 0..4; dvar boolean a; dvar boolean b; dvar float unit in 0..1; dvar float ten in 0..10;"
        "maximize a + b + unit + 2*ten; subject to {"
        "(((-1000000000*ten != -9000000000) && !a) == (1000*ten < 0)) => !(!(!a));"
        "2500*unit + 2500*ten > 27500; }", "INFEASIBLE"),
    # 2500*g + 2500*z[3] < 0 has no point over g, z >= 0
    "strict sum of a wide and an integer column": (
        "{int} K = {3, 2, 1}; float w[K] = [0, 1, 2]; dvar int z[1..3] in 0..2; dvar boolean a;"
        "dvar float unit in 0..1; dvar float g in 0..1e9;"
        "maximize -2*z[1] + z[2] + a + 2*unit + sum(k in K) w[k] * z[k];"
        "subject to { 10000*g != 9999999990000; 2500*g + 2500*z[3] < 0; }", "INFEASIBLE"),
    # ten != 0, unit < 0.5 (so the objective's truth is 1), 250000000*unit + 750000*a != 5e8
    "objective truth beside a strict row": (
        "dvar boolean a; dvar float unit in 0..1; dvar float ten in 0..10;"
        "minimize 2*a + unit - 2*ten + (500000 > 1e6*unit); subject to { 1000000*ten != 0;"
        "(5e8 == 250000000*unit + 750000*a) == false; (a => (a + 3*a <= 4)) && 1e9*unit < 500000000; }",
        pytest.approx(-19, abs=1e-6)),
    # b = 1, unit = 0.5: -2.5; at unit = -1e-14 (past its bound) the truth read at 1e9*unit is 0
    "truth read at 1e9 times a column at its bound": (
        "dvar boolean a; dvar boolean b; dvar float unit in 0..1;"
        "minimize 3*a - 3*b - 1*unit + ((1000000000*unit + 5e8*b >= 5e8) && b);"
        "subject to { 1000*unit + 500*a <= 500; (((10000*unit != 0) && (-1000*unit >= -1000)) && "
        "(500 != 1000*unit + a)) => ((1e9*unit + 1000000000*b <= 0) || !((-b <= 2))); }", -2.5),
    # a = 1, y = 0, neg just above -100: about -297; HiGHS vouched for -295 at a tolerance of
    # 1e-9 beside the truth over 1e9*neg - 1e9*y
    "bound vouched for beside rows of 1e11": (
        "dvar int y in 0..4; dvar boolean a; dvar float neg in -100..0;"
        "minimize 2*y + 3*a + 3*neg + 2 * ((-1000*neg + 1000*a == 1000) && (a != 2));"
        "subject to { (10000*neg + 5000*y == -1000000) == false;"
        "((-100000000000 == 1000000000*neg - 1000000000*y) && (123456*neg <= -6172800)) == !(a); }",
        pytest.approx(-297, abs=1e-6)),
    # z[3] = 1 needs unit >= 1, which the last row keeps 1e-14 below: -7, never -9
    "row's tolerance beside a strict row of 1e9 on its column": (
        "dvar boolean a; dvar int z[1..3] in 0..2; dvar float unit in 0..1;"
        "minimize -3*a - 3*z[1] + 2*z[2] - 2*z[3] - 1*unit; subject to { (1e6*unit + 1000*z[2] == 1000000) == false;"
        "(1 < 1000*unit - 1000*a) && 0 <= 10000*unit - 10000*z[3] && 1000000000*unit < 1e9; }",
        pytest.approx(-7, abs=1e-6)),
    # a = 1 and ten = 1 (not 1 - 1e-14, where the objective's truth and the implication's
    # antecedent read the same sum two ways): 0
    "objective truth and antecedent over one sum": (
        "dvar boolean a; dvar float unit in 0..1; dvar float ten in 0..10;"
        "minimize -2*a + 2*unit + 2*ten - 1 * (-1000000000*ten - 1000000000*a > -2000000000);"
        "subject to { 123456*ten < 246912; ((10000*ten != 100000) && (1e6*ten + 1e6*a < 2000000)) =>"
        "((-123456 == 123456*unit - 123456*a) && (2*a + 3*a < 4)); }", pytest.approx(0, abs=1e-6)),
    # x = -2, unit = 0 holds the row; Gurobi called the MIP infeasible
    "unequal a MIP solver calls infeasible": (
        "dvar int x in -2..3; dvar float unit in 0..1; subject to { 250000000*unit + 125000000*x != 0; }", 0),
    # neg = -50: 100; HiGHS vouched for 98, and its relaxation's bound, 133.6, proves nothing alone
    "solver's bound broken far from the relaxation's": (
        "float lo = -infinity; dvar boolean a; dvar float neg in -100..0;"
        "maximize -2*neg - 1 * (2500*neg + 1250*a > 0); subject to {"
        "(((-123456 > 123456*neg + 123.456*a) == (neg >= lo)) == !((1e9*neg > -50000000000))) =>"
        "!(((-1e9*neg - 1000000000*a >= 0) || a)); 1000000*a - a < 1; 1000000000*a != 1000000000; }",
        pytest.approx(100, abs=1e-6)),
    # 0 < -1e9*unit over unit >= 0: Gurobi's point keeps it to its tolerance only
    "strict row no point within the bounds holds": (
        "dvar boolean a; dvar float unit in 0..1; dvar float g in 0..1e9; minimize -1*a + unit + g;"
        "subject to { 0 < -1e9*unit; !(1e9*g == 1000000000000000); }", "INFEASIBLE"),
    # ten = 10 with a = 0 and unit = 0 holds the consequent: -10; Gurobi's presolve cut that
    # point off the indicator constraints and vouched for -3
    "implication whose consequent holds at 1e9 times its columns": (
        "dvar boolean a; dvar float unit in 0..1; dvar float ten in 0..10; minimize -1*a - 1*ten;"
        "subject to { (10000*ten != 20000) => (-1e9 < -1e9*unit - 1e9*a); }", -10),
    # x = 3 and unit just above 0.5, where the objective's truth holds: -9 + 0.5 + 2; the
    # solver takes that truth as failing within its tolerance, which no point of the model does
    "objective truth within tolerance of a strict row's bound": (
        "dvar int x in -2..3; dvar float unit in 0..1; minimize -3*x + unit + 2 * (1250 < 2500*unit);"
        "subject to { (1000000000*unit > 500000000) && (x + x > 4); }", pytest.approx(-6.5, abs=1e-6)),
    # x = -2, a = 1 and ten just off 2.5, where the objective's truth fails: -6 - 2 + 2.5
    "objective truth of an equality beside unequal rows": (
        "dvar int x in -2..3; dvar boolean a; dvar float ten in 0..10;"
        "minimize 3*x - 2*a + ten + (-1000000000*ten == -2500000000); subject to { 2000 != 1000*ten;"
        "(123456*ten < 308640) + (!a || (1000000*x < x)) + 0 == 1; x != 1 && -1000*ten != -1000; }",
        pytest.approx(-5.5, abs=1e-6)),
    # the same sum equal to -1e10 and strictly below it: a solver keeps both rows to its
    # tolerance at that size
    "one sum held in two ranges apart": (
        "dvar int y in 0..4; dvar float ten in 0..10; minimize -1*y - 1*ten;"
        "subject to { -1e9*ten - 3000000*y == -10000000000; -1000000000*ten - 3000000*y < -10000000000; }",
        "INFEASIBLE"),
}

# (back end, case) answered UNVERIFIED rather than optimal: none now (Gurobi's
# points that lean on its tolerances beside a big-M of 1e9 are held by
# indicator constraints instead). Never a wrong optimum.
UNVERIFIED = set()


@pytest.mark.parametrize("case", list(CASES))
def test_points_hold_for_the_model_as_written(backend, case):
    model, answer = CASES[case]
    for path, out in backend.solve_all(model).items():
        if (backend.name, case) in UNVERIFIED and out["status"] == "UNVERIFIED":
            continue
        if answer == "INFEASIBLE":
            assert out["status"] == "INFEASIBLE", (path, out)
        else:
            assert out["status"] == "OPTIMAL", (path, out)
            assert out["objective_value"] == answer, (path, out)


# A caller's tree may write an implication's sides as constraint nodes; each
# generator reads them as the compiler's comparisons. (y < 5) => (1e6*y >= 3):
# y = 3e-6 is the least y, worth 3.
CALLER_TREE = "dvar float y in 0..1e9; minimize 1e6*y; subject to { (y < 5) => (1e6*y >= 3); }"


@pytest.mark.parametrize("way", ["problem", "script", "gurobi"])
def test_implication_sides_given_as_constraint_nodes(way):
    from support.random_models import constraint_sides, solve_data_handed
    from tarvo._solvers import installed

    if way == "gurobi" and not installed("gurobi"):
        pytest.skip("gurobipy is not installed")
    out = solve_data_handed(CALLER_TREE, None, lambda data: data, way, constraint_sides)
    assert out["status"] == "OPTIMAL", out
    assert out["objective_value"] == pytest.approx(3, abs=1e-6), out
