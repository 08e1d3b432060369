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
}

# (back end, case): the solver's point there leans on a big-M row whose gap
# of 1e-5 is below what a double resolves beside its M (the row reads
# 1e6*q - 1e6*x + M*t <= M + 1e6 with M near 1e12): the check rejects it,
# and no point that holds is shown optimal. Never a wrong optimum.
UNVERIFIED = {("gurobi", "relation of truths unequal to a boolean")}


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
