"""A point a solver calls optimal is reported only once it holds in the model
as written: every row and bound with whole integer columns, and the logic of
the model's constraints. A point that leans on a 0/1 column a hair off its
value is polished (the integer columns fixed, the rest solved again) or
branched on; one that cannot be verified is reported as such, naming the
constraint it breaks, never as optimal."""
import contextlib
import io
import math

import numpy as np
import pytest
import scipy.sparse

from tarvo import _solve_policy as policy
from tarvo._solve import _checked_problem, solve_problem
from tarvo.linear_problem_highs import problem_arrays
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler


def problem_of(model_text):
    ast, data = OPLCompiler().parse(model_text, None)
    return SciPyCSCCodeGenerator(ast, data).build_problem()


def quietly(f, *args):
    with contextlib.redirect_stdout(io.StringIO()):
        return f(*args)


def hand_problem(**logic):
    """min z over z in 0..1e9 and a 0/1 column d that must be 1, with the row
    z >= 3 d: the optimum is 3 at d = 1."""
    entries = (np.array([0, 0]), np.array([0, 1]), np.array([-1.0, 3.0]))
    return policy.Problem(np.array([1.0, 0.0]), np.array([0.0, 1.0]), np.array([1e9, 1.0]),
                          np.array([False, True]), entries, np.array([-np.inf]), np.array([0.0]), names=["z", "d"],
                          **logic)


def first_answer_is(run, x, bound):
    """The solver's run, but its first solve answers `x` with `bound`: a
    point that holds only to the solver's tolerances."""
    calls = []

    def answer(*args, **rows):
        if not calls:
            calls.append(args)
            return policy.Answer(policy.OPTIMAL, "Optimal", x, bound)
        calls.append(args)
        return run(*args, **rows)

    return answer, calls


def linprog_run(p):
    A = scipy.sparse.csr_matrix((p.values, (p.rows, p.cols)), shape=(p.row_upper.size, p.c.size))
    return policy.linprog_run(p.c, A, p.row_upper, None, np.zeros(0), p.integer.astype(int))


def test_a_point_that_leans_on_a_column_a_hair_off_its_value_is_polished():
    p = hand_problem()
    # d = 1 - 1e-9 switches the row z >= 3 d off by 3e-9 only, but a big-M
    # row would move by M times as much: the rounded point breaks the row
    run, calls = first_answer_is(linprog_run(p), [0.0, 1.0 - 1e-9], 0.0)
    answer = policy.settle(run, p, 1e-6)
    assert answer.status == policy.OPTIMAL
    assert answer.x.tolist() == [3.0, 1.0] and answer.fun == 3.0
    assert len(calls) > 1  # the polish and the branch that proves 3 optimal


@pytest.mark.parametrize("x, status, text", [
    # the logic of the model as written, which no row here shows
    ([0.0, 1.0], policy.UNVERIFIED, "the constraint line 7: z >= 74"),
])
def test_a_point_that_breaks_the_logic_as_written_is_not_reported_optimal(x, status, text):
    checks = [["line 7: z >= 74", ["cmp", ">=", [0], [1.0], -74.0, []]]]
    p = hand_problem(checks=checks)
    run, _ = first_answer_is(linprog_run(p), x, 0.0)
    answer = policy.settle(run, p, 1e-6)
    assert answer.status == status
    assert text in answer.message


def integer_problem(cap):
    """max x over a whole x in 0..3 with 2 x <= cap (c = -1 in the
    minimisation form): the LP relaxation's bound is cap / 2."""
    entries = (np.array([0]), np.array([0]), np.array([2.0]))
    return policy.Problem(np.array([-1.0]), np.array([0.0]), np.array([3.0]), np.array([True]), entries,
                          np.array([-np.inf]), np.array([cap]), names=["x"], maximize=True)


def without_more_mip_solves(run):
    """The run, but a MIP solve after the first ends at a limit."""
    solves = []

    def answer(lower, upper, integer, *rest, **keywords):
        if integer:
            solves.append(1)
            if len(solves) > 1:
                return policy.Answer(policy.LIMIT, "Time limit reached")
        return run(lower, upper, integer, *rest, **keywords)

    return answer


@pytest.mark.parametrize("cap, limited, status, x, text", [
    # x = 1 holds and breaks the solver's bound of 0; the relaxation's bound, 1, proves it
    (2.0, False, policy.OPTIMAL, [1.0], None),
    # x = 1 breaks the bound too, and the relaxation's, 1.3, leaves a gap of 0.3: its point
    # is branched on, and x >= 2 holds no point
    (2.6, False, policy.OPTIMAL, [1.0], None),
    # ... where the branches cannot be solved, nothing is proven
    (2.6, True, policy.UNVERIFIED, None, "a point that holds has the objective 1.0, past the solver's bound 0.0, "
                                         "and the bound of the LP relaxation, 1.3, leaves a gap of 0.3"),
])
def test_a_solver_bound_a_point_breaks_proves_nothing(cap, limited, status, x, text):
    p = integer_problem(cap)
    # the solver's first answer: x = 0, which holds, with a bound to match
    run, _ = first_answer_is(linprog_run(p), [0.0], 0.0)
    answer = policy.settle(without_more_mip_solves(run) if limited else run, p, 1e-6)
    assert answer.status == status
    if x is not None:
        assert answer.x.tolist() == x and answer.fun == -1.0
    if text is not None:
        assert text in answer.message and answer.x is None


@pytest.mark.parametrize("formula, x, holds", [
    (["cmp", "!=", [0], [1.0], -15.0, []], [15.0], False),  # on the threshold of a !=
    (["cmp", "!=", [0], [1.0], -15.0, []], [15.00001], True),
    (["cmp", "<", [0], [1.0], -1000.0, []], [1000.0], False),
    (["cmp", "<=", [0], [1.0], -1000.0, []], [1000.0000001], True),  # within the rows' tolerance
    (["or", ["cmp", "==", [0], [1.0], -3.0, []], ["cmp", ">=", [0], [1.0], -74.0, []]], [0.0], False),
    (["or", ["cmp", "==", [0], [1.0], -3.0, []], ["cmp", ">=", [0], [1.0], -74.0, []]], [3.0], True),
    (["imp", ["cmp", ">=", [0], [1.0], -1.0, []], ["bool", False]], [0.0], True),
    (["not", ["and", ["cmp", ">=", [0], [1.0], 0.0, []], ["cmp", "<=", [0], [1.0], -2.0, []]]], [1.0], False),
    (["is", ["cmp", "<", [0], [1.0], -5.0, []], ["cmp", ">", [0], [1.0], -5.0, []]], [5.0], True),
    # a truth counted: (y < 1000) >= 1 at y = 900
    (["cmp", ">=", [], [], -1.0, [[1.0, ["cmp", "<", [0], [1.0], -1000.0, []]]]], [900.0], True),
    (["cmp", ">=", [], [], -1.0, [[1.0, ["cmp", "<", [0], [1.0], -1000.0, []]]]], [1000.0], False),
])
def test_the_logic_of_a_constraint_at_a_point(formula, x, holds):
    assert policy._holds(formula, np.array(x), True) is holds


def test_checks_come_from_the_model_only_where_it_has_logic():
    plain = problem_of("range R = 1..3; dvar float+ x[R]; minimize sum(i in R) x[i]; "
                       "subject to { forall(i in R) x[i] >= i; forall(i in R : i > 1) x[i] <= x[i - 1] + 5; }")
    assert list(plain.checks) == [] and plain.objective_check is None
    logic = problem_of("dvar float z in 0..100; dvar boolean b; maximize 2 * (z < 6) + b; "
                       "subject to { (z == 3) || (z >= 74); b => z <= 1; }")
    assert [label for label, _ in logic.checks] == ["line 1: (z == 3) || (z >= 74)", "line 1: b => z <= 1"]
    assert logic.objective_check is not None


def test_rows_that_lose_the_logic_give_no_optimal_answer():
    # The rows that tie z to its comparisons' truth columns taken out: the
    # solver's point, z = 0, breaks the disjunction as written. (A branch
    # over two columns, so that the disjunction bounds z no tighter.)
    p = problem_of("dvar float z in 0..100; dvar float w in 0..1; minimize z; "
                   "subject to { (z == 3) || (z - w >= 74); }")
    for row in p.A_ub:
        if row[0] != 0.0 and np.count_nonzero(row) > 1:
            for j in range(len(row)):
                row[j] = 0.0  # (its right-hand side is at least 0)
    out = quietly(solve_problem, p)
    assert out["status"] == "UNVERIFIED" and out["objective_value"] is None
    assert "(z == 3) || ((z - w) >= 74)" in out["message"] or "(z == 3) || (z - w >= 74)" in out["message"]


@pytest.mark.parametrize("model, objective, whole", [
    ("dvar int a in -3..3; dvar boolean b; minimize a + 0 * b; subject to { a >= -2.5; }", -2.0, ["a", "b"]),
    ("dvar int a in -3..3; maximize -a; subject to { a >= 0; }", 0.0, ["a"]),
    ("dvar float z in 0..10; dvar boolean b; maximize 2 * (z <= 6) - z; subject to { b => z >= 1; }", 2.0, ["b"]),
])
def test_values_come_back_clean_on_every_path(tmp_path, model, objective, whole):
    from support.backends import available, solve_paths

    path = tmp_path / "m.mod"
    path.write_text(model)
    for backend in available():
        for name, solve in solve_paths(backend).items():
            out = quietly(solve, path)
            assert out["status"] == "OPTIMAL", (backend, name, out)
            assert out["objective_value"] == objective and math.copysign(1.0, out["objective_value"]) == math.copysign(1.0, objective + 0.5)
            for column in whole:
                value = out["solution"][column]
                assert float(value).is_integer() and math.copysign(1.0, value) == (1.0 if value >= 0 else -1.0), (
                    backend, name, column, value)


def linprog_rows(p):
    """A `run` through SciPy's linprog of a problem's rows, each side a
    less-or-equal row (equality rows where both sides meet)."""
    A = scipy.sparse.csr_matrix((p.values, (p.rows, p.cols)), shape=(p.row_upper.size, p.c.size))
    eq = p.row_lower == p.row_upper
    up = ~eq & np.isfinite(p.row_upper)
    down = ~eq & np.isfinite(p.row_lower)
    A_ub = scipy.sparse.vstack([A[up], -A[down]]).tocsr()
    b_ub = np.concatenate([p.row_upper[up], -p.row_lower[down]])
    return policy.linprog_run(p.c, A_ub, b_ub, A[eq], p.row_upper[eq], p.integer.astype(int))


def big_m_8e9():
    linear = problem_of(BIG_M_8E9)
    return linear, _checked_problem(policy, problem_arrays(linear), linear)


def test_a_bound_misread_beside_rows_of_1e9_is_broken_by_the_rows_scaled():
    # HiGHS's word on BIG_M_8E9 unscaled: -5 optimal, with a bound of -5, at
    # ten = 1 (a point that holds). Solved with the rows scaled, a better
    # point (ten just under 2) is kept only where it holds, never a worse
    # one; the settled answer is that better point. (HiGHS holds every entry
    # of the scaled rows, 2**-30 beside 1 among them: its scaled solve alone
    # no longer finds the point, which the settlement still does.)
    linear, p = big_m_8e9()
    run = policy.highs_run(p)
    misled = dict(zip(linear.var_names, [0.0] * len(linear.var_names)), y=4.0, ten=1.0, cmp_side_0=1.0, _baux0=1.0,
                  _baux1=1.0, _baux2=1.0, cmp_flag_2=1.0, _baux3=1.0, cmp_flag_3=1.0)
    x = np.array([misled[name] for name in linear.var_names])
    checked = policy.door(p, policy.Answer(policy.OPTIMAL, "Optimal", x, p.objective(x)))
    assert checked.status == policy.OPTIMAL and p.objective_value(checked.fun) == -5
    answer = quietly(policy._scaled_opinion, run, p, checked, linear.integrality_tolerance)
    assert answer.status == policy.OPTIMAL
    assert p.objective_value(answer.fun) in (-5, pytest.approx(-6, abs=1e-6))
    assert policy.door(p, answer).status == policy.OPTIMAL
    settled = quietly(policy.settle, policy.highs_run(p), p, linear.integrality_tolerance, linear.solve_tolerance)
    assert settled.status == policy.OPTIMAL and p.objective_value(settled.fun) == pytest.approx(-6, abs=1e-6)


@pytest.mark.parametrize("run_of", [lambda p: policy.highs_run(p), linprog_rows], ids=["highspy", "linprog"])
def test_no_run_through_highs_reports_the_misread_bound_as_optimal(run_of):
    linear, p = big_m_8e9()
    answer = quietly(policy.settle, run_of(p), p, linear.integrality_tolerance, linear.solve_tolerance)
    if answer.status == policy.OPTIMAL:
        assert p.objective_value(answer.fun) == pytest.approx(-6, abs=1e-6)
    else:
        assert answer.status == policy.UNVERIFIED


# ten == 2 must fail (ten < 2 or ten > 2, and ten <= 2), the rows switched by
# a big-M of 8e9 beside coefficients of 1e9: the infimum is -6, at ten just
# under 2. HiGHS, handed the rows unscaled, held them to an absolute
# tolerance below their rounding and called -5 optimal, with a bound of -5.
BIG_M_8E9 = ("dvar int y in 0..4; dvar boolean b; dvar float unit in 0..1; dvar float ten in 0..10;"
             "minimize -1*y + b - 1*ten + 2 * (500 == 1000*unit + b); subject to {"
             "((1000000000*ten == 2000000000) => b) == (!b && (1000000000*ten <= 2000000000));"
             "!(250000000*unit == 250000); }")


def test_rows_of_1e9_switched_by_8e9_keep_the_optimum(backend):
    backend.assert_optimum(BIG_M_8E9, None, -6)


def mip_finds_nothing(p):
    """A run whose MIP solves all find no point, while its rows scaled
    (`scaled`, through HiGHS as the rows are) solve as they should."""
    real = policy.highs_run(p)

    def run(lower, upper, integer, *rest, **rows):
        if integer:
            return policy.Answer(policy.INFEASIBLE, "The problem is infeasible.")
        return real(lower, upper, integer, *rest, **rows)

    run.scaled = policy.highs_run(p, scale=True)
    return run


@pytest.mark.parametrize("cap, status", [
    # 2 x <= 2.6: the relaxation's 1.3 gives no point the failing MIP solves
    # can prove, and x = 1, which the scaled rows find, breaks the verdict
    (2.6, policy.OPTIMAL),
    # 2 x <= -1 holds nowhere in 0..3: the scaled solve finds nothing, and the verdict stands
    (-1.0, policy.INFEASIBLE),
])
def test_a_verdict_of_no_point_is_broken_only_by_a_point_the_scaled_rows_find_that_holds(cap, status):
    p = integer_problem(cap)
    answer = quietly(policy.settle, mip_finds_nothing(p), p, 1e-6)
    assert answer.status == status
    if status == policy.OPTIMAL:
        assert answer.x.tolist() == [1.0] and answer.fun == -1.0
        assert "rows scaled" in answer.message


def misreads_the_whole_box(p, wrong, bound, loose=None):
    """A run through HiGHS whose MIP solves of the whole box (at integrality
    tolerance `loose` or looser, where given) give the point `wrong` with
    the bound `bound`, which a better point breaks: the misread bound of a
    solve that threw the optimum away."""
    real = policy.highs_run(p)

    def run(lower, upper, integer, tolerance, *rest, **rows):
        whole_box = np.array_equal(lower, p.lower) and np.array_equal(upper, p.upper)
        if integer and whole_box and (loose is None or (tolerance or 1e-6) >= loose):
            return policy.Answer(policy.OPTIMAL, "Optimal", np.array(wrong, dtype=float), bound)
        return real(lower, upper, integer, tolerance, *rest, **rows)

    return run


def test_a_misread_bound_of_a_small_mip_is_broken_by_branching_on_the_relaxation():
    # max -3x + 3ten: the relaxation's point has x at 1e-11, which a MIP
    # solver takes for 0, where no point holds; the whole box's solve gives
    # x = 2 with a bound to match (1.5), and the relaxation's branches find
    # x = 1, ten = 2.5 (4.5)
    linear = problem_of(MISREAD[0][0])
    p = _checked_problem(policy, problem_arrays(linear), linear)
    wrong = np.array([{"x": 2.0, "ten": 2.5}[name] for name in linear.var_names])
    run = misreads_the_whole_box(p, wrong, p.objective(wrong))
    answer = quietly(policy.settle, run, p, linear.integrality_tolerance)
    assert answer.status == policy.OPTIMAL and p.objective_value(answer.fun) == pytest.approx(4.5, abs=1e-6)


def test_a_small_mip_is_solved_again_at_the_tolerance_its_rows_asked_for():
    # The first solve, at the looser tolerance, misreads the bound; solved
    # again at 1e-9, the better point shows.
    p = integer_problem(5.2)
    answer = quietly(policy.settle, misreads_the_whole_box(p, [1.0], -1.0, loose=1e-6), p, 1e-9, 1e-6)
    assert answer.status == policy.OPTIMAL and answer.x.tolist() == [2.0] and answer.fun == -2.0


# Models HiGHS threw the optimum away on, with a bound to match: a strict
# row of 1e9 read at its gap leaves x at 1e-11 in the relaxation (4.5, not
# 1.5), and a strict gap of 1e-5 at 5000 read at the looser of two
# tolerances (about 6, not 4); and one whose presolved solve gave a point of
# NaN, which the search once took for no point (infeasible); and one Gurobi
# misread. Optima within the MIP gap.
MISREAD = [
    ("dvar int x in -2..3; dvar float ten in 0..10; maximize -3*x + 3*ten; subject to {"
     "1e9*ten + 1e9*x > 2500000000; -2500000000 <= -1e9*ten; -2500000 < -1000000*ten + 1e6*x; }", 4.5),
    ("dvar int y in 0..4; dvar boolean b; dvar float unit in 0..1; dvar float ten in 0..10;"
     "maximize 2*y - 2*b - 1*unit - 3*ten; subject to {"
     "(((-1000000000*ten + 1e9*b > -9000000000) != (2500*ten + 1250*y == 5000)) => !b) =>"
     "(((2500*ten > 22500) == !b) && ((b == 2) && (123456*ten < 246912))); -1000000000*unit != 0; }", 6.0),
    ("dvar boolean a; dvar boolean b; dvar boolean c; dvar float f in -1000000000..0;"
     "minimize 1e9*c + 0.5*a + 1.5*f; subject to { 2*a + 1*f <= 0; 1*a + 1000*c - 2.5*b + 1*f >= -0.6;"
     "-1.5*f + 10*a + 0.5*c >= 2; }", 999998498.1),
    # with presolve, 100 (solved without it at 1e-8, HiGHS found no point)
    ("dvar int y in 0..4; dvar boolean a; dvar float neg in -100..0; maximize 3*y - 1*a - 1*neg; subject to {"
     "50000000 <= -1000000*neg; 2*y <= 1; (((y - y == 0) => (2500*neg + 1250*a <= -2500)) =>"
     "(!a || (1e6*neg <= -100000000))) => (!a => (-1000000*neg == 100000000)); }", 100),
    # Gurobi proved 0, with presolve and without; with the truth fixed at 1
    # it finds z[3] = 2 (its relaxation drops the indicator: no help)
    ("dvar int x in -2..3; dvar int z[1..3] in 0..2; dvar float neg in -100..0;"
     "maximize 3*(1e-6*z[2] + 1000*z[3] >= 1000.0000015); subject to {"
     "0.0001*z[3] + 1000000*neg == -1000000; }", 3),
    # HiGHS called the branch of y > 0 infeasible, with presolve and without,
    # where y = 4.9e-9, z = 2.4e-18 holds (0 + 2.4e-21), and proved 1 optimal
    ("dvar float y in -1e3..1e3; dvar float z in 0..1;"
     "minimize ((y == 2000000000*z) => (2048*y == 0.2*y)) + 0.001*z;", 0.0),
]


@pytest.mark.parametrize("model, optimum", MISREAD)
def test_a_misread_bound_does_not_stand(backend, model, optimum):
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(optimum, rel=1e-4, abs=1e-6), (path, out)


# HiGHS's MIP presolve looped without end (strengthening a row, where no
# time limit is read) and the solve never returned: on the row of 5e-5*x
# beside 1e9*unit (x = 3, unit just below 0.9999999995, the truth 0), on
# 1.3e-4 of a truth beside 123456*neg at the tight tolerance those rows ask,
# and on 5e-5*ten beside 1e5*y, ten a continuous column a switched row bounds.
PRESOLVE_LOOPED = [
    ("dvar int x in -2..3; dvar boolean a; dvar float unit in 0..1; dvar float neg in -100..0;"
     "minimize -3*x - 0.5*unit + 1*(-1e-4*x >= -5e8*a - 0.00025);"
     "subject to { !(5e-5*x + 1e9*unit >= 999999999.4999); }", -9.499999999749875),
    ("{int} K = {2, 3}; float w[K] = [30, 2]; dvar int z[1..3] in 0..2; dvar boolean b;"
     "dvar float neg in -100..0; maximize 2*z[1] + 2*z[2] + 3*z[3] + 3*b + neg + 2 * (123456*neg != -123456)"
     "+ sum(k in K) w[k] * z[k]; subject to { ((1e9*neg <= -100000000000) != ((-1e9*neg < 0) != (z[2] >= 4))) =>"
     "(((-1000000000*neg > 99000000000) || (-1000*neg - 500*b < 101000)) ||"
     "((-b >= -1) && (99000 == -1000*neg - z[2]))); 10000*neg + 5000*z[3] >= 0; 1000000*z[2] + 0.5*z[2] > -1; }", 83),
    ("dvar int y in 0..4; dvar float ten in 0..10; maximize -2*y - 1*ten + 3*(0.000001*ten <= 0.0000035);"
     "subject to { 5e-5*ten + 1e5*y > 300000.000525; }", -5),
]


@pytest.mark.parametrize("model, optimum", PRESOLVE_LOOPED)
def test_a_mip_whose_presolve_loops_is_solved(backend, model, optimum):
    backend.assert_optimum(model, None, optimum)


def looping_problem():
    """min -x over a 0/1 column x beside 1e10*y in one row: a problem whose
    MIP presolve may loop."""
    entries = (np.array([0, 0]), np.array([0, 1]), np.array([1.0, 1e10]))
    return policy.Problem(np.array([-1.0, 0.0]), np.zeros(2), np.ones(2), np.array([True, False]), entries,
                          np.array([-np.inf]), np.array([1e10]), names=["x", "y"])


OPTIMAL_AT_1 = policy.Answer(policy.OPTIMAL, "Optimal", np.array([1.0, 0.0]), -1.0)
INFEASIBLE = policy.Answer(policy.INFEASIBLE, "The problem is infeasible.")
SOLVE_ERROR = policy.Answer(policy.OTHER, "Solve error")


@pytest.mark.parametrize("without, presolved, asked, status", [
    (OPTIMAL_AT_1, None, [False], policy.OPTIMAL),
    (INFEASIBLE, OPTIMAL_AT_1, [False, True], policy.OPTIMAL),
    # where both slip, the answer without presolve stands (the search then tests it)
    (INFEASIBLE, SOLVE_ERROR, [False, True], policy.INFEASIBLE),
    (SOLVE_ERROR, INFEASIBLE, [False, True], policy.OTHER),
])
def test_a_mip_whose_presolve_may_loop_asks_presolve_only_for_a_second_opinion(without, presolved, asked, status):
    p = looping_problem()
    calls = []

    def run(lower, upper, integer, tolerance, presolve, cost, rows=None):
        calls.append(presolve)
        return presolved if presolve else without

    safe = policy._loop_safe(run, p)
    assert policy.solve_past_slips(safe, p, p.lower, p.upper, 1e-6).status == status
    assert calls == asked


def gives_nan(p, always):
    """A run through HiGHS whose MIP solves with presolve (all of them,
    where `always`) call a point with NaN values optimal, as HiGHS did
    beside a cost of 1e9 and a bound of -1e9."""
    real = policy.highs_run(p)

    def run(lower, upper, integer, tolerance, presolve, *rest, **rows):
        if integer and (presolve or always):
            return policy.Answer(policy.OPTIMAL, "Optimal", np.full(p.c.size, np.nan), None)
        return real(lower, upper, integer, tolerance, presolve, *rest, **rows)

    return run


@pytest.mark.parametrize("always, status", [(False, policy.OPTIMAL), (True, policy.UNVERIFIED)])
def test_a_point_that_is_not_a_number_is_no_point_and_no_verdict(always, status):
    # Branched on, NaN gave no branch, and the model was called infeasible.
    p = integer_problem(4.6)
    answer = quietly(policy.settle, gives_nan(p, always), p, 1e-6)
    assert answer.status == status, answer.message
    if status == policy.OPTIMAL:
        assert answer.x.tolist() == [2.0]


def rows_problem(bounds, rows, integer=()):
    """A problem over columns with `bounds` [(lower, upper)], the rows
    [({column: coefficient}, lower, upper)], `integer` the whole columns."""
    r, c, v = [], [], []
    for i, (terms, _, _) in enumerate(rows):
        for j, a in terms.items():
            r.append(i), c.append(j), v.append(a)
    n = len(bounds)
    return policy.Problem(np.zeros(n), np.array([b[0] for b in bounds], dtype=float),
                          np.array([b[1] for b in bounds], dtype=float), np.isin(np.arange(n), integer),
                          (np.array(r), np.array(c), np.array(v, dtype=float)),
                          np.array([row[1] for row in rows], dtype=float), np.array([row[2] for row in rows], dtype=float))


# Whether rows hold at some point, decided where the doubles round their sums
# onto a side: exactly for one row, and for rows read together with every
# bound rounded outward. (bounds, rows, integer columns, holds somewhere)
ROWS_THAT_HOLD = [
    # only at the corner (1, 1)
    ([(0, 1), (0, 1)], [({0: 1, 1: 1}, 2, np.inf)], (), True),
    # 0.1 + 0.2 is 0.30000000000000004 in doubles, 2.8e-17 short of it exactly
    ([(0, 1), (0, 1)], [({0: 0.1, 1: 0.2}, 0.30000000000000004, np.inf)], (), False),
    ([(0, 1), (0, 1)], [({0: 0.1, 1: 0.2}, 0.3, np.inf)], (), True),
    # a row of whole numbers holds within 1e-9, as the check reads it: at x = y = 1, though
    # 0.1 + 0.2 is 2.8e-17 short of the side in exact arithmetic
    ([(0, 1), (0, 1)], [({0: 0.1, 1: 0.2}, 0.30000000000000004, 0.30000000000000004)], (0, 1), True),
    # x = 3 by the second row, and then unit <= 0.50000325 by the first and >= 0.501 by the second
    ([(-2, 3), (0, 1)], [({0: 0.001, 1: 1000}, -np.inf, 500.00325), ({0: 100000, 1: 1e-6}, 300000.000000501, np.inf)],
     (0,), False),
    ([(-2, 3), (0, 1)], [({0: 0.001, 1: 1000}, -np.inf, 500.00325), ({0: 100000, 1: 1e-6}, 300000.0000005, np.inf)],
     (0,), True),
    # x = y = 0.5 only
    ([(0, 1), (0, 1)], [({0: 1, 1: 1}, 1, 1), ({0: 1, 1: -1}, 0, 0)], (), True),
    # 2x = 2y + 1 over whole numbers, y fixed at 0 by a row
    ([(0, 1), (0, 1)], [({0: 2, 1: -2}, 1, 1), ({1: 1}, 0, 0)], (0, 1), False),
    # an unbounded column leaves the other's bound as its own
    ([(0, np.inf), (0, 1)], [({0: 1, 1: -1e9}, -np.inf, 0)], (), True),
]


@pytest.mark.parametrize("bounds, rows, integer, holds", ROWS_THAT_HOLD)
def test_rows_that_hold_at_no_point_are_found_and_no_others(bounds, rows, integer, holds):
    why = rows_problem(bounds, rows, integer).impossible_row()
    assert (why is None) == holds, why


# A row or a comparison of the logic holds no further than its continuous
# columns moved by 2e-6 in their own units take it, whatever its own units:
# (rows, logic, point, holds) over ten in 0..1e7 and a 0/1 column a.
TINY_TERMS = [
    # 1e-6*ten >= 1 needs ten >= 1e6: a whole unit short is no point of the model
    ([({0: 1e-6}, 1.0, np.inf)], [], [999999.0, 0.0], False),
    ([({0: 1e-6}, 1.0, np.inf)], [], [999999.999999, 0.0], True),
    # ten >= 2.75 at a = 1 (in exact arithmetic, 2.7500063884), inside a conjunction
    ([], [("and", ("cmp", ">=", [0, 1], [1e-6, -1e5], 99999.99999725, ()), ("bool", True))], [1.0, 1.0], False),
    ([], [("and", ("cmp", ">=", [0, 1], [1e-6, -1e5], 99999.99999725, ()), ("bool", True))], [2.750003, 1.0],
     False),
    ([], [("and", ("cmp", ">=", [0, 1], [1e-6, -1e5], 99999.99999725, ()), ("bool", True))], [2.7500064, 1.0],
     True),
]


@pytest.mark.parametrize("rows, logic, x, holds", TINY_TERMS)
def test_a_tiny_coefficient_holds_its_column_to_its_own_units(rows, logic, x, holds):
    p = rows_problem([(0, 1e7), (0, 1)], rows, (1,)) if rows else policy.Problem(
        np.zeros(2), np.array([0.0, 0.0]), np.array([1e7, 1.0]), np.array([False, True]),
        (np.zeros(0, dtype=int), np.zeros(0, dtype=int), np.zeros(0)), np.zeros(0), np.zeros(0),
        checks=[("line 6", f) for f in logic])
    assert (p.worst_fault(np.array(x)) is None) is holds


# A comparison of the logic that the solver's point leaves on its boundary
# up to rounding, where a point a hair away reads one way only and checks:
# the antecedent y == 2e9*z of a truth the objective reads, and the failing
# of -999999.5*z - 10*y <= 0.25, which a switched row keeps 1e-5 past its
# side beside terms of 1e10 (rounding there is 1.8e-5), at its optimum
# y = -1e9, z = 10000.005 (the supremum 1e15 + 1e10 - 0.25; 1e15, at z = 0,
# is within the gap). Gurobi keeps that row as an indicator, out of the
# rows the check can move inward.
EDGE = [
    ("dvar float y in -1e3..1e3; dvar float z in 0..1; minimize ((y == 2000000000*z) => (2048*y == 0.2*y));", 0.0),
    ("dvar float y in -1e9..1e9; dvar float z in 0..1e6; maximize -1e6*y + 999999.5*z; subject to {"
     "((-999999.5*z - 10*y <= 0.25) || (1000005*z - 0.3*y <= 0)) - 3*(-5*z + 0.3*y > -205) <= 0; }",
     1000009999999999.75),
]


@pytest.mark.parametrize("model, optimum", EDGE)
def test_a_point_on_the_edge_of_a_comparison_is_moved_off_it(backend, model, optimum):
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(optimum, rel=1e-4, abs=1e-6), (path, out)


def test_a_comparison_is_decided_only_at_a_point_that_holds():
    disjunction = ("or", ("cmp", "<=", [0, 1], [-10.0, -999999.5], -0.25, ()),
                   ("cmp", "<=", [0, 1], [-0.3, 1000005.0], 0.0, ()))
    check = ("cmp", "<=", [], [], 0.0, ((1.0, disjunction), (-3.0, ("cmp", ">", [0, 1], [0.3, -5.0], 205.0, ()))))
    p = policy.Problem(np.array([1e6, -999999.5]), np.array([-1e9, 0.0]), np.array([1e9, 1e6]),
                       np.array([False, False]), None, np.zeros(0), np.zeros(0), names=["y", "z"],
                       checks=[("line 5", check)])
    edge = np.array([-1e9, 10000.004999752491])  # Gurobi's point: 1e-5 past 0.25, within rounding of it
    inside = np.array([-1e9, 10000.006])  # the first disjunct holds: the constraint does not
    assert "line 5" in p.worst_fault(edge)[1] and "line 5" in p.worst_fault(inside)[1]
    assert policy._decided(p, p.lower, p.upper, inside) is None
    decided = policy._decided(p, p.lower, p.upper, edge)
    assert p.worst_fault(decided) is None
    assert decided[0] == -1e9 and 0 < edge[1] - decided[1] < 1e-9
