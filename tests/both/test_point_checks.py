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
from tarvo._solve import solve_problem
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

    def answer(lower, upper, integer, *rest):
        if integer:
            solves.append(1)
            if len(solves) > 1:
                return policy.Answer(policy.LIMIT, "Time limit reached")
        return run(lower, upper, integer, *rest)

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
