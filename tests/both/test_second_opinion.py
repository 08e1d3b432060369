"""A small MIP is solved a second time without presolve (and with its rows
scaled, or at the tightest tolerance, where the model asks), since a
presolve can cut off the optimum with a bound to match. That second opinion
takes a bounded share of the first solve's time: its solves are given what
is left of it as their time limit, and where they cannot finish within it
the first answer, checked, stands, unless the point a stopped solve found
holds and is better, which shows the first not optimal."""
import random

import numpy as np
import pytest

from tarvo import _solve_policy as policy


class Clock:
    """A clock the fake solver moves: the wall and processor seconds alike."""

    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


@pytest.fixture
def clock(monkeypatch):
    clock = Clock()
    monkeypatch.setattr(policy, "_clock", clock)
    monkeypatch.setattr(policy, "_processor_clock", clock)
    return clock


def capped():
    """max x over a whole x in 0..3 with 2 x <= 5: the optimum is 2."""
    entries = (np.array([0]), np.array([0]), np.array([2.0]))
    return policy.Problem(np.array([-1.0]), np.array([0.0]), np.array([3.0]), np.array([True]), entries,
                          np.array([-np.inf]), np.array([5.0]), names=["x"], maximize=True)


def solver(clock, first, first_seconds, second):
    """A fake run: the first MIP solve (with presolve) takes `first_seconds`
    and gives the point `first` with its value as the bound; the LP
    relaxation agrees with it; every later MIP solve is `second(seconds)`.
    Returns the run and the list of (presolve, seconds) of the MIP solves."""
    calls = []

    def run(lower, upper, integer, tolerance, presolve, cost, rows=None, seconds=None):
        if not integer:
            return policy.Answer(policy.OPTIMAL, "Optimal", [first], None)
        calls.append((presolve, seconds))
        if len(calls) == 1:
            clock.now += first_seconds
            return policy.Answer(policy.OPTIMAL, "Optimal", [first], -first)
        return second(seconds)

    return run, calls


def stopped(clock, x=None):
    """A solve that runs out the time it is given, having found `x`."""

    def second(seconds):
        clock.now += seconds
        return policy.Answer(policy.LIMIT, "Time limit reached.", x)

    return second


@pytest.mark.parametrize("first_seconds, allowed", [
    (8.0, 0.25 * 8.0),
    # a quick first solve: the second opinion may take a small floor
    (0.001, policy.SECOND_OPINION_FLOOR),
])
def test_the_second_opinion_is_given_a_share_of_the_first_solves_time(clock, first_seconds, allowed):
    run, calls = solver(clock, 2.0, first_seconds, lambda seconds: policy.Answer(policy.OPTIMAL, "Optimal", [2.0], -2.0))
    answer = policy.settle(run, capped(), 1e-6)
    assert answer.status == policy.OPTIMAL and answer.x.tolist() == [2.0]
    assert calls == [(True, None), (False, pytest.approx(allowed))]


def test_a_second_opinion_out_of_time_leaves_the_first_answer_standing(clock):
    # (its own point is worse: no reason to doubt the first)
    for found in (None, [1.0]):
        run, calls = solver(clock, 2.0, 8.0, stopped(clock, found))
        answer = policy.settle(run, capped(), 1e-6)
        assert answer.status == policy.OPTIMAL and answer.x.tolist() == [2.0] and answer.fun == -2.0
        # nothing more is solved once the time is spent
        assert calls == [(True, None), (False, pytest.approx(2.0))]


def test_a_second_opinion_that_shares_its_time_asks_no_solve_past_it(clock):
    # The solve without presolve finds a better value at a point that breaks
    # the row (x = 3) and uses up the time: the branching that would prove the
    # first anew is not started, and the first is not vouched for.
    def second(seconds):
        clock.now += seconds
        return policy.Answer(policy.OPTIMAL, "Optimal", [3.0], -3.0)

    run, calls = solver(clock, 2.0, 8.0, second)
    answer = policy.settle(run, capped(), 1e-6)
    assert calls == [(True, None), (False, pytest.approx(2.0))]
    assert answer.status == policy.UNVERIFIED
    assert "solved again without presolve, HiGHS found a better value" in answer.message


def test_a_better_point_that_holds_from_a_stopped_second_opinion_breaks_the_first(clock):
    # The first solve's bound is wrong (x = 1 with a bound of -1); the second
    # opinion runs out of time, having found x = 2, which holds.
    run, _ = solver(clock, 1.0, 8.0, stopped(clock, [2.0]))
    answer = policy.settle(run, capped(), 1e-6)
    assert answer.status == policy.UNVERIFIED
    assert "found a point that holds with the objective 2.0, better than 1.0, before its time limit" in answer.message
    # x = 3 is better still, but breaks the row: the first stands
    run, _ = solver(clock, 1.0, 8.0, stopped(clock, [3.0]))
    answer = policy.settle(run, capped(), 1e-6)
    assert answer.status == policy.OPTIMAL and answer.x.tolist() == [1.0]


def market_split(m, n, seed):
    """min the slack of m rows of random whole coefficients 0..99 over n 0/1
    columns, each row's side half its sum: a MIP HiGHS takes seconds over."""
    rng = random.Random(seed)
    a = np.array([[rng.randint(0, 99) for _ in range(n)] for _ in range(m)], dtype=np.float64)
    side = np.floor(a.sum(axis=1) / 2)
    rows = np.concatenate([np.repeat(np.arange(m), n), np.arange(m), np.arange(m)])
    cols = np.concatenate([np.tile(np.arange(n), m), n + np.arange(m), n + m + np.arange(m)])
    values = np.concatenate([a.ravel(), np.ones(m), -np.ones(m)])
    c = np.concatenate([np.zeros(n), np.ones(2 * m)])
    upper = np.concatenate([np.ones(n), np.full(2 * m, np.inf)])
    return policy.Problem(c, np.zeros(n + 2 * m), upper, np.arange(n + 2 * m) < n, (rows, cols, values), side, side)


def test_a_highs_solve_keeps_to_the_time_it_is_given_and_the_model_keeps_its_own():
    p = market_split(3, 24, 1)
    models = []
    run = policy.highs_run(p, models=models)
    answer = run(p.lower, p.upper, True, 1e-6, False, None, seconds=0.01)
    assert answer.status == policy.LIMIT
    value = models[0].getOptionValue("time_limit")
    assert (value[-1] if isinstance(value, tuple) else value) == np.inf


def test_a_linprog_solve_keeps_to_the_time_it_is_given():
    import scipy.sparse

    p = market_split(3, 24, 1)
    A = scipy.sparse.csr_matrix((p.values, (p.rows, p.cols)), shape=(p.row_upper.size, p.c.size))
    run = policy.linprog_run(p.c, None, np.zeros(0), A, p.row_upper, p.integer.astype(int))
    assert run(p.lower, p.upper, True, 1e-6, False, None, seconds=0.01).status == policy.LIMIT


def test_the_second_opinion_keeps_clear_of_a_callers_time_limit(clock, monkeypatch):
    # (the MCP server's time limit ends 1.5 s after the first solve: the
    # second opinion is given what is left of it, less a margin, not 2 s)
    monkeypatch.setattr(policy, "DEADLINE", clock.now + 8.0 + 1.5)
    run, calls = solver(clock, 2.0, 8.0, lambda seconds: policy.Answer(policy.OPTIMAL, "Optimal", [2.0], -2.0))
    assert policy.settle(run, capped(), 1e-6).status == policy.OPTIMAL
    assert calls == [(True, None), (False, pytest.approx(1.5 - policy.DEADLINE_MARGIN))]
    # past it, nothing is solved again: the first answer stands
    monkeypatch.setattr(policy, "DEADLINE", clock.now + 8.0)
    run, calls = solver(clock, 2.0, 8.0, stopped(clock, [3.0]))
    answer = policy.settle(run, capped(), 1e-6)
    assert answer.status == policy.OPTIMAL and answer.x.tolist() == [2.0] and calls == [(True, None)]


def test_a_solve_in_a_child_of_the_mcp_server_knows_when_its_time_limit_ends():
    import time

    import anyio

    from tarvo import _mcp_bounds

    start = time.monotonic()
    deadline = anyio.run(_mcp_bounds.in_child, lambda: policy.DEADLINE, (), 30.0, "solve")
    assert start + 30.0 <= deadline <= time.monotonic() + 30.0
    assert policy.DEADLINE is None  # (the caller's own process keeps none)
