"""The bounds a switched comparison's big-M is read from, as every back end
reads them: a sum over a range its loop's value moves, a row over a set of
tuples, a term that cancels, and a bound that only the model's logic gives.
Each model's variables are bounded somewhere, so each is solved, to the
optimum worked out by hand, on every path of every back end; the command
line gives the same answer as a subprocess."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import tarvo
from support.backends import available, solve_tree
from tarvo.tarvo_core import OPLCompiler

PACKAGE_ROOT = str(Path(tarvo.__file__).resolve().parent.parent)

# name: (model, optimum)
CASES = {
    # each b[p] is 1, so x[2..3] sum to x[1], x[4..5] to x[2], x[6..7] to
    # x[3]: the sum is 3*x[1] at most 15, less 3 (the sum over 2*p..2*p+1
    # has two terms whatever p is)
    "sum over a range the loop moves": (
        "dvar int x[1..7] in 0..5; dvar int b[1..3] in 0..1;"
        "maximize sum(i in 1..7) x[i] - sum(p in 1..3) b[p];"
        "subject to { forall(p in 1..3) (b[p] == 1) => (sum(h in 2*p..2*p+1) x[h]) == x[p];"
        "sum(p in 1..3) b[p] >= 3; }", 12),
    # p..2*p has a length that grows with p: x[2] = 0, x[3..4] = 0, x[4..6] = 0
    "sum over a range the loop widens": (
        "dvar int x[1..7] in 0..5; dvar int b[1..3] in 0..1;"
        "maximize sum(i in 1..7) x[i] - sum(p in 1..3) b[p];"
        "subject to { forall(p in 1..3) (b[p] == 1) => (sum(h in p..2*p) x[h]) == x[p];"
        "sum(p in 1..3) b[p] >= 3; }", 7),
    # x[2] + x[3] == x[1], x[4] == x[2], x[6] + x[7] == x[3], x[5] free:
    # 3*(x[2] + x[3]) + 5 at most 20
    "filtered sum over a range the loop moves": (
        "dvar int x[1..7] in 0..5; dvar int b[1..3] in 0..1;"
        "maximize sum(i in 1..7) x[i] - sum(p in 1..3) b[p];"
        "subject to { forall(p in 1..3) (b[p] == 1) => (sum(h in 2*p..2*p+1 : h != 5) x[h]) == x[p];"
        "sum(p in 1..3) b[p] >= 3; }", 17),
    # y <= 7 - x[<1>] <= 9: y = 1.5 earns 1
    "sum over a set of tuples": (
        "tuple T { int a; } {T} K = {<1>}; dvar int x[K] in -2..1; dvar float+ y;"
        "maximize (y <= 1.5); subject to { sum(k in K) x[k] + y <= 7; }", 1),
    "sum over a set of tuples of two fields": (
        'tuple T { int a; string s; } {T} K = {<1, "a">, <2, "b">}; dvar int x[K] in -2..1; dvar float+ y;'
        "maximize (y <= 1.5) + y / 100; subject to { sum(k in K) x[k] + y <= 7; }", 1.015),
    # y <= 7 - 2*x[<1>] - 3*x[<2>] <= 17, the weights read from the array
    # over the tuples: y = 1.5 earns 1
    "sum over a set of tuples weighted by an array over it": (
        "tuple T { int a; } {T} K = {<1>, <2>}; float w[K] = [2, 3]; dvar int x[K] in -2..1; dvar float+ y;"
        "maximize (y <= 1.5); subject to { sum(k in K) w[k]*x[k] + y <= 7; }", 1),
    "forall over a set of tuples of two fields weighted by an array over it": (
        'tuple T { int a; string s; } {T} K = {<1, "a">, <2, "b">}; float w[K] = [2, 3];'
        "dvar int x[K] in -2..1; dvar float+ y;"
        "maximize (y <= 1.5) + y / 100; subject to { forall(k in K) w[k]*x[k] + y <= 7; }", 1.015),
    # y <= 9 from each row: y = 1.5 earns 1.015 (y = 9 only 0.09)
    "forall over a set of tuples": (
        "tuple T { int a; } {T} K = {<1>, <2>}; dvar int x[K] in -2..1; dvar float+ y;"
        "maximize (y <= 1.5) + y / 100; subject to { forall(k in K) x[k] + y <= 7; }", 1.015),
    # y + z == y is z == 0, whatever y is: z = -100 meets neither side
    "term that cancels": (
        "dvar float y; dvar float z in -100..100; minimize z; subject to { (y + z == y) || (z >= 5); }", 0),
    "term that cancels beside a number": (
        "dvar float y; dvar float z in -100..100; maximize z;"
        "subject to { (y - y + z >= 3) || (z <= -5); z <= 50; (z <= 10) || (z >= 60); }", 10),
    # y >= -1 holds, so its truth is 1 and y <= 3 must hold: y = 3 earns 4
    "bound only logic gives": (
        "dvar float y; maximize y + (y >= 2); subject to { y >= -1; (y <= 3) >= (y >= -1); }", 4),
    "bound only logic gives, through !=": (
        "dvar float y; maximize y + (y >= 2); subject to { y >= -1; ((y <= 3) != (y >= -1)) <= 0; }", 4),
    "truth ordered against a truth literal": (
        "dvar float y; maximize y + (y >= 2); subject to { y >= -1; (y <= 3) >= true; }", 4),
    # (y <= 3) must be false: y just past 3
    "truth ordered below false": (
        "dvar float y in -10..10; minimize y; subject to { (y <= 3) <= false; }", pytest.approx(3, abs=1e-4)),
    "truth ordered below true": (
        "dvar int y in -10..10; maximize y; subject to { (y >= 4) < true; }", 3),
    # !(a == 0) inside a negated disjunction holds a at 1, as it does alone:
    # 1000000*a >= 1 holds, and t == 3 needs no big-M; t just past 1
    "equality that must fail inside a negated disjunction": (
        "dvar boolean a; dvar float t; minimize t;"
        "subject to { !((t == 3)) || (1000000*a >= 1); !((t <= a) || (a == 0)); }", pytest.approx(1, abs=1e-4)),
    # the first row holds a at 0, so !(t == a) must be false: t == 0
    "boolean the rows fix, equal to a truth": (
        "dvar boolean a; dvar float t; minimize t; subject to { 1000000000*a - a <= a; !((t == a)) == a; }", 0),
    # (0 == p) counts 1 at most, so p <= 7 must hold: the big-M of 0 == p
    # reads it
    "weighted count that one truth must carry": (
        "dvar float+ p; maximize p; subject to { (0 == p) + 2 * (p <= 7) >= 2; }", 7),
    # the hull of the branches is t >= 0, which decides the first branch:
    # t == 7 is never switched
    "disjunction whose hull decides a branch": (
        "dvar int x in -2..3; dvar float t; minimize t; subject to { (t >= 0) || ((x >= -1) && (t == 7)); }", 0),
    # p > 2 in every branch: the first always holds, and p <= 1000 needs no
    # big-M
    "strict bound every branch shares": (
        "dvar float+ p; maximize -p; subject to { (p > 2) || ((2*p > 4) && (p <= 1000)); }",
        pytest.approx(-2, abs=1e-4)),
    # t < -1.5 rules out t == -1.5, so the condition of the implication is
    # !(-t >= 1e6), a row: y = 0, b = 1
    "strict bound that rules out an equality": (
        "dvar int y in 0..4; dvar boolean b; dvar float t; minimize 2*y + 2*b;"
        "subject to { (t < -y) && (b || b);"
        "(((2*t <= b) && (t == -1.5)) == ((y >= 0) && (-t >= 1e6))) =>"
        " (((2*t == -3) == (1000000000*b > b)) => ((b - y > 2) || (2*y < -2)));"
        "!((t >= -1.5) || !(t <= b)); }", 2),
    # (a <= infinity) is true, so a must be: the disjunction holds
    "truth against a boolean inside a conjunction": (
        "dvar boolean a; dvar float t; minimize 3*a; subject to { ((a <= infinity) == a) && ((t > 2*a - 1000) || a); }",
        3),
    # 1000000000*a - a < 1000000000 holds over a in 0..1, so the
    # disjunction in the row is 1 and t < -0.75 must hold: t has its upper
    # bound from the row, and a = 1 from the first
    "logic in a row's arithmetic the bounds settle": (
        "dvar boolean a; dvar float t; maximize -3*a + t;"
        "subject to { 1000000*a + 0.5*a > 1; 2 * ((1000000000*a - a < 1000000000) || a) + (2*t < -1.5) + 0 != 2; }",
        pytest.approx(-3.75, abs=1e-4)),
    # p >= 5000000 leaves 2*p < 10000000 no point, so the != is the row
    # 2*p > 10000000 and needs no upper bound of p (the SciPy back end had
    # asked for one: its test of a side out of reach allowed more than the
    # gap of 1e-6 at 5e6)
    "!= whose one side the bounds leave no point, far from 0": (
        "dvar float+ p; minimize p; subject to { p >= 5000000; 2*p != 10000000; }",
        pytest.approx(5000000, abs=1e-4)),
    # 999999999*b > y over y >= 0 holds b at 1: the implication holds
    "huge coefficient on a boolean in a strict row": (
        "dvar int y in 0..4; dvar boolean b; dvar float+ p; minimize y;"
        "subject to { (2*p == 2000) => b; 1000000000*b - b > y; }", 0),
    # (z != -1) != true is false over z >= 0: the row is 0 - (0 or 1) != 1
    "relation of truths the bounds settle inside a row": (
        "dvar int z in 0..2; dvar float+ p; maximize z - p;"
        "subject to { ((z != -1) != true) - ((3*p <= 3) != (z > 1)) != 1; }", 2),
    # 7.5e9 < 7500000000.0001 by 1e-4: x = 3 holds the strict row, though
    # its end, in units of 2.5e9, is 3 within the rounding
    "strict row whose end lies just past a whole number": (
        "dvar int x in -2..3; maximize x - 1 * (1e9*x != 3000000000.0001);"
        "subject to { 2.5e9*x < 7500000000.0001; x != 0; x != 3*x; }", 2),
    "strict row whose end lies just past a whole number, read from logic": (
        "dvar int x in -2..3; minimize x;"
        "subject to { (true == (999999999.5*x != -1999999999.0001)) && (3*x != 4);"
        "-1 * (1e10*x <= -0.0001) <= 1; 1.1*x <= 3.2; }", -2),
    "strict row whose end lies just past a whole number, beside a truth": (
        "dvar int y in 0..4; maximize 2*y + 1*(1e3*y < 3999.9999); subject to { 2.5e9*y < 10000000000.0001; }", 8),
    # 0.2*y == 0.6 holds y at 3 (a unit in the last place off in doubles;
    # 0.3333333333*y == 1, 1e-10 off there, holds no whole y), and y >= 1
    # settles the disjunction
    "row an integer meets, a unit in the last place off": (
        "dvar int y in 0..4; dvar float+ p; minimize y + p; subject to { 0.2*y == 0.6; (p >= 2) || (y >= 1); }", 3),
    # the count held at 0 holds each z[i] >= 1, which makes the comparison
    # over z[1] true, and the equivalence holds p <= 0: 3 != 3*p has a big-M
    "bound that a truth the rows' bounds decide gives through an equivalence": (
        "dvar int z[1..3] in 0..2; dvar float+ p; minimize z[1] + p + 2*(3 != 3*p);"
        "subject to { sum(i in 1..3) (z[i] <= 0) <= 0; (p <= 0) == (1000000*z[1] + 0.5*z[3] > z[1]); }", 3),
    # the row fixes d[2] > 2 true and d[2] == 2 false: two comparisons of
    # the same sides, each fixed its own way (gurobipy once fixed both
    # false and called the model infeasible)
    "two comparisons of the same sides fixed apart by a row": (
        "dvar int d[1..2] in -2..3; maximize -3*d[1] - 2*d[2];"
        "subject to { 2 * (d[2] > 2) + -1 * (d[2] == 2) + (3*d[1] != 1) >= 3; }", 0),
}


@pytest.mark.parametrize("case", CASES)
def test_bounds_the_model_gives_are_read_alike(backend, case):
    model, optimum = CASES[case]
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        expected = optimum if not isinstance(optimum, (int, float)) else pytest.approx(optimum, abs=1e-6)
        assert out["objective_value"] == expected, (path, out)


@pytest.mark.parametrize("solver", available())
def test_command_line_reads_a_sum_over_a_moving_range(tmp_path, solver):
    (tmp_path / "model.mod").write_text(CASES["sum over a range the loop moves"][0], encoding="utf-8")
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    run = subprocess.run([sys.executable, "-m", "tarvo", "solve", "model.mod", "--out", "json", "--solver", solver],
                         capture_output=True, text=True, cwd=tmp_path, env=env, timeout=300)
    assert run.returncode == 0, run.stderr
    out = json.loads(run.stdout)
    assert out["status"] == "OPTIMAL", out
    assert out["objective_value"] == pytest.approx(12, abs=1e-6)


# Models the rows leave no point, whatever the comparison over p (unbounded)
# says: every back end says INFEASIBLE, as no big-M is needed then.
NO_POINT = {
    # a count of truths over a set an execute block fills, or over a
    # filtered range, has as many terms as the loop values: one here, or
    # two, fewer than the row asks for
    "count over a set an execute block fills": (
        "{int} E = {}; execute FILL { E.add(3); } dvar int z[1..3] in 0..2; dvar float+ p;"
        "maximize z[1] + (4 > 2*p); subject to { sum(i in E) (z[i] < 1) >= 2; }"),
    "count over a filtered range": (
        "dvar int z[1..3] in 0..2; dvar float+ p;"
        "maximize z[1] + (4 > 2*p); subject to { sum(i in 1..3 : i > 1) (z[i] < 1) >= 3; }"),
    # no term of the count may hold: z[3] >= 2 against z[3] <= 0
    "count no term of which may hold": (
        "dvar int z[1..3] in 0..2; dvar float+ p; maximize p;"
        "subject to { (2*p <= 4) || (z[1] > 0); sum(i in 1..3) (z[i] <= 1) < 1; -z[3] >= 0; }"),
    # a != 1 holds a at 0; 999999999.5*a > 0 holds it at 1
    "strict row over a boolean with a large coefficient": (
        "dvar boolean a; dvar float+ p; maximize p;"
        "subject to { !((2*p == 2) || (a == 1)); 1000000000*a + 0.5*a > a; }"),
    # no z[i] > 2 over 0..2: the count is 0
    "count of truths none of which may hold, unequal to 0": (
        "dvar int z[1..3] in 0..2; dvar float+ p; maximize p;"
        "subject to { (2*p <= 4) || (z[1] > 0); sum(i in 1..3) (z[i] > 2) != 0; }"),
    # the second row holds x at 1, where 4*x != 4 fails
    "row that must differ from the one value left": (
        "dvar int x in -2..3; dvar float t; maximize 2*x;"
        "subject to { !((x + 3*x == 4) || (-t == 2*x)); !((2*x >= 3) || !(3*x > 1)); }"),
    # y = 1 is the only whole number near 1000000000/1000000001, and the row
    # misses by 1 there
    "row over an integer that misses its number by a unit": (
        "dvar int y in 0..4; dvar float+ p; minimize y + 3*p;"
        "subject to { 0.5*p != 2; 1000000000*y + 1*y == 1000000000; }"),
    # 1000*unit == 500 holds unit at 0.5 exactly, where the != fails
    "row of one column that fixes it where a comparison must differ": (
        "dvar float unit in 0..1; maximize unit; subject to { 1000*unit == 500; 250000000*unit != 125000000; }"),
    # b < unit <= 1 holds b at 0, and then neg at -99, where the != fails; a
    # solver's point sits at b = 1 with unit a hair past its bound
    "strict row that a bound leaves no room past": (
        "dvar boolean b; dvar float unit in 0..1; dvar float neg in -100..0; subject to {"
        "123456*unit - 123456*b > 0; 1000*neg != -99000; 250000000*neg + 250000000*b == -24750000000; }"),
}


@pytest.mark.parametrize("case", NO_POINT)
def test_a_model_the_rows_leave_no_point_is_infeasible_on_every_back_end(backend, case):
    for path, out in backend.solve_all(NO_POINT[case]).items():
        assert out["status"] == "INFEASIBLE", (path, out)


# A caller's tree may give a scalar variable `lower_bound` and
# `upper_bound` keys; no back end declares its column with them, so no big-M
# reads them either: x <= 30 is x's bound, and z = 0 leaves x <= 3 unswitched
# (gurobipy had taken x within 0..20 for the implication's big-M, and so
# held x at 20).
SCALAR_KEYS = "dvar float x; dvar float z in 0..10; maximize x; subject to { (z >= 5) => (x <= 3); x <= 30; }"


def test_a_scalar_variables_bound_keys_bound_nothing(backend):
    ast, data = OPLCompiler().parse(SCALAR_KEYS, None)
    x = next(d for d in ast["declarations"] if d["name"] == "x")
    x["lower_bound"] = {"type": "number", "value": 0}
    x["upper_bound"] = {"type": "number", "value": 20}
    for path, out in solve_tree(backend.name, ast, data).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(30, abs=1e-6), (path, out)


# A boolean family declared within narrower bounds than 0..1 is held there
# on every back end (gurobipy had written its columns 0/1 and read the
# bounds only for big-Ms).
BOOLEAN_BOUNDS = {
    "held at 0": ("dvar boolean b[1..2] in 0..0; maximize b[1] + b[2];", 0),
    "held at 1": ("dvar boolean b[1..2] in 1..1; minimize b[1] + b[2];", 2),
    "held at 0, beside an implication it decides": (
        "dvar boolean b[1..2] in 0..0; dvar float y in 0..10; maximize y + b[2];"
        "subject to { (b[1] == 0) => (y <= 3); y <= 7 + sum(i in 1..2) b[i]; }", 3),
}


@pytest.mark.parametrize("case", BOOLEAN_BOUNDS)
def test_a_boolean_family_within_narrower_bounds_is_held_there(backend, case):
    model, optimum = BOOLEAN_BOUNDS[case]
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(optimum, abs=1e-6), (path, out)
