"""The linear problem record returned by the SciPy back end."""

from __future__ import annotations

from enum import Enum

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Sequence
    from typing import Any


class ObjectiveSense(str, Enum):
    MINIMIZE = "minimize"
    MAXIMIZE = "maximize"


class LinearProblem:
    """Objective, bounds and constraint matrices of a linear (or mixed-integer) problem.

    Built by keyword only; keeps exactly the objects it is given.

    `c` is in minimisation form: a solver minimises c.x. For a "maximize"
    problem `c` holds the negated objective coefficients, so the problem's
    objective value is -(c.x) + objective_offset; for "minimize" it is
    c.x + objective_offset.

    `A_eq` and `A_ub` are `SparseRows` as the generator builds them: lists of
    dense rows to read, compressed arrays underneath; an entry written to a
    row read from them changes them.

    `build_problem(arrays=True)` gives `c`, `integrality`, `b_eq`, `b_ub` as
    NumPy arrays and `bounds` as an (n, 2) float array (an infinite side where
    the column has none), as the solver and the LP/MPS writer read them.

    `integrality_tolerance` is how far from a whole number a solver may take
    an integer column: rows switched by big-M need it small enough that M
    times it stays well below their gap, so every solve path sets it.
    `solve_tolerance` is the tolerance a solve runs with first: where the
    rows reach sizes at which the integrality tolerance is below what
    doubles resolve, a larger one (None: the integrality tolerance). A
    solution found with it is kept only where it holds with the integer
    columns rounded, to the integrality tolerance.

    `checks` is the model's logic as written, [label, formula] for each
    constraint with logic, and `objective_check` the objective's formula
    where it holds truths (None otherwise): a solver's point is reported
    only once it holds in them too (see tarvo/_solve_policy.py).
    """

    __slots__ = (
        "sense",
        "var_names",
        "bounds",
        "integrality",
        "c",
        "A_eq",
        "b_eq",
        "A_ub",
        "b_ub",
        "objective_offset",
        "integrality_tolerance",
        "solve_tolerance",
        "checks",
        "objective_check",
    )

    def __init__(
        self,
        *,
        sense: ObjectiveSense | str,
        var_names: Sequence[str],
        bounds: Any,
        integrality: Any,
        c: Any,
        A_eq: Any,
        b_eq: Any,
        A_ub: Any,
        b_ub: Any,
        objective_offset: float,
        integrality_tolerance: float = 1e-6,
        solve_tolerance: float | None = None,
        checks: Sequence[Any] = (),
        objective_check: Any = None,
    ) -> None:
        self.sense = sense
        self.var_names = var_names
        self.bounds = bounds
        self.integrality = integrality
        self.c = c
        self.A_eq = A_eq
        self.b_eq = b_eq
        self.A_ub = A_ub
        self.b_ub = b_ub
        self.objective_offset = objective_offset
        self.integrality_tolerance = integrality_tolerance
        self.solve_tolerance = solve_tolerance
        self.checks = checks
        self.objective_check = objective_check

    # Copies and pickles (any protocol) carry every field; the SparseRows
    # matrices travel as their compressed arrays.
    def __getstate__(self):
        return {name: getattr(self, name) for name in self.__slots__}

    def __setstate__(self, state):
        # (records pickled before the tolerances were kept take the defaults)
        default = {"integrality_tolerance": 1e-6, "solve_tolerance": None, "checks": (), "objective_check": None}
        for name in self.__slots__:
            setattr(self, name, state.get(name, default[name]) if name in default else state[name])

    def __repr__(self):
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name in self.__slots__)
        return f"LinearProblem({fields})"
