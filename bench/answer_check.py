"""What the check of a reported point costs as a model grows: every answer
leaves through `Problem.worst_fault`, which reads every bound, every row
and every comparison of the model's logic at the point. This times it on
a problem of N continuous columns, N rows of five terms each at their
bound, and N strict comparisons (`x[j] != 5`), half of them near their
boundary, at sizes ten times apart; the time per check should grow by
about ten each step. It times too the test a verdict of no point meets,
`Problem.impossible_row` (every row alone, then the rows read together as
bounds on their columns, a few rounds).

    PYTHONPATH=. .venv/bin/python bench/answer_check.py
    PYTHONPATH=. .venv/bin/python bench/answer_check.py --sizes 1000 10000 --repeat 5
"""

import argparse
import time

import numpy as np

import tarvo._solve_policy as policy


def problem(n):
    """The problem of size n and a point that holds every part of it."""
    rng = np.random.default_rng(n)
    rows = np.repeat(np.arange(n), 5)
    cols = rng.integers(0, n, size=5 * n)
    values = rng.choice([1.0, 0.25, 1e-6, 1000.0], size=5 * n)
    x = np.where(np.arange(n) % 2 == 0, 5.00002, 3.0)
    activity = np.bincount(rows, weights=values * x[cols], minlength=n)
    checks = [(f"line {j}", ("cmp", "!=", [j], [1.0], -5.0, [])) for j in range(n)]
    p = policy.Problem(
        np.ones(n),
        np.zeros(n),
        np.full(n, 10.0),
        np.zeros(n, dtype=bool),
        (rows, cols, values),
        np.full(n, -np.inf),
        activity,
        checks=checks,
    )
    return p, x


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000, 100000])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    print(f"{'size':>8} {'build s':>9} {'check s':>9} {'no point s':>11}  fault")
    for n in args.sizes:
        start = time.perf_counter()
        p, x = problem(n)
        built = time.perf_counter() - start
        best, fault = None, None
        for k in range(args.repeat):
            # (a point read once more is worked out again: a new array each time)
            point = x + 0.0 * k
            start = time.perf_counter()
            fault = p.worst_fault(point, objective=False)
            took = time.perf_counter() - start
            best = took if best is None else min(best, took)
        start = time.perf_counter()
        why = p.impossible_row()
        rows_read = time.perf_counter() - start
        print(f"{n:>8} {built:>9.3f} {best:>9.3f} {rows_read:>11.3f}  {fault or why}")


if __name__ == "__main__":
    main()
