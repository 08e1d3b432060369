"""How a SciPy/HiGHS solve settles its answer, on every path alike: the
in-process solve (`tarvo.solve`) imports this module, and the emitted SciPy
script carries its text, so the two run the same code on every model.

The policy:
  - A solve error is a numerical slip of the presolve, and so may a MIP
    presolve's verdict of no solution be: the solve runs once more without
    presolve. HiGHS's "unbounded or infeasible" is told apart by solving the
    constraints alone.
  - A point the solver calls optimal is reported only once it is checked
    against every row and bound, integer columns taken as whole numbers.
    A solver takes a 0/1 column up to its integrality tolerance off 0 or 1,
    and a row switched by a big-M of 1e9 then moves by as much as 1: such a
    point may break the model by far more than a strict comparison's gap.
    So where the rounded point does not hold, the integer columns are fixed
    at their rounded values and the rest solved again as an LP ("polish"):
    with whole columns the big-M terms vanish and every row holds exactly.
  - The solver's optimum is over points that hold to its tolerances, a
    superset of the model's, so its bound is a bound of the model's optimum
    too; a checked point within the solver's own gap of that bound is
    optimal. Where the polished point falls short (or has no LP at all), the
    integer columns a hair off a whole number are branched on, each either
    at its rounded value or away from it, which covers every whole value.
    A branch whose bound is no better than the best checked point is closed.
  - A solver's bound may itself be wrong: beside rows of 1e9 HiGHS can
    throw away a point that holds, for a violation its own tolerances see,
    and call a worse one optimal with a bound to match. So once a MIP is
    settled, its LP relaxation (whose feasible set holds the model's) is
    solved too where the run can relax it: where a checked point made from
    the relaxation's point is better than the settled one beyond the gap,
    the solver's bound is broken, and that point is reported optimal only
    within the gap of the relaxation's bound.
  - A point is read as it is: every column within its bounds, a truth the
    objective reads taken either way only on its boundary (up to rounding),
    and a comparison of the model's logic held no looser than the strict
    gaps of its columns. Beside a coefficient of 1e9 a strict gap is 1e-14
    of a column, far inside the rows' tolerance: a point that leans on the
    tolerance there is no point of the model.
  - Where the relaxation's own point gives no checked point, or the one it
    gives breaks the solver's bound but not within the gap of the
    relaxation's, that point is branched on, a few solves at most. A MIP
    switched at the floor of the tolerances its rows ask for is solved once
    more at the tightest HiGHS takes.
  - A MIP solver's "no point" is tested the same way: the LP relaxation's
    point is branched on, and a checked point found breaks the verdict.
    A row no point within the columns' bounds can hold proves the problem
    infeasible where a solver's point leans on it.
  - A presolve can cut off the optimum with a bound to match, which no
    check of a point sees: a small MIP (and one switched that tightly) is
    solved once more without presolve, within a share of the first solve's
    time; where that second opinion cannot finish in it, the first answer
    stands, unless the point it stopped at holds and is better.
  - What cannot be settled within a few solves is not reported as optimal:
    the status is "UNVERIFIED", with the row the solver's point breaks, or
    with the objective of a point that holds and the bound it could not be
    brought within the gap of.

Solves go through a `run` callable, so that the same policy drives HiGHS
through highspy and through SciPy's `linprog`: run(lower, upper, integer,
tolerance, presolve, cost, rows=None, seconds=None) solves the problem with
those column bounds (`integer` False: every column continuous; `cost` None:
the objective; `rows`, where given, the rows' sides (lower, upper) in place
of the problem's; `seconds`, where given, the time the solve may take, past
which it stops with LIMIT and the best point it found, if any) and gives an
`Answer`. Status numbers are linprog's: 0 optimal, 1 limit, 2
infeasible, 3 unbounded, 4 other; 5 is the status of an answer that could
not be verified."""
import math
from fractions import Fraction

import numpy as np

OPTIMAL, LIMIT, INFEASIBLE, UNBOUNDED, OTHER, UNVERIFIED = 0, 1, 2, 3, 4, 5

# A row or bound holds where it is off by at most this, plus a relative part
# of the sizes summed in it: below the least gap a strict comparison keeps
# at any size (1e-5, or 16 units in the last place of its constant where
# that is more), so a point that holds keeps every strict comparison strict.
# (A relative part of 1e-9 let g = 1e9 through `g != 1e9`: its gap, 1e-5,
# is 1e-14 of the row's size.)
ROW_TOLERANCE = 2e-6
RELATIVE_TOLERANCE = 4 * 2.220446049250313e-16
# At most this many terms of the rows within rounding of holding nowhere
# are summed exactly at each test of the rows (see Problem._exactly_short).
EXACT_TERMS = 20000
# The rounds of reading bounds from the rows (see Problem._crossed_by_rows).
PROPAGATION_ROUNDS = 8
# A row of integer columns alone is held to this (see Problem._reach).
WHOLE_ROW_TOLERANCE = 1e-9
# The solver's own test of an optimal MIP (HiGHS's default gaps).
ABSOLUTE_GAP = 1e-6
RELATIVE_GAP = 1e-4
# The tightest integrality tolerance HiGHS takes, the tightest a model's
# switched rows ask for (where their big-M outgrows their gap, too), and
# HiGHS's default.
TIGHTEST_TOLERANCE = 1e-10
FLOOR_TOLERANCE = 1e-9
DEFAULT_TOLERANCE = 1e-6
# At most this many MIP solves while a point is verified, and while a
# relaxation's point is branched on to test the solver's bound.
MOST_SOLVES = 48
PROBE_SOLVES = 12
# A MIP of at most this many columns and entries is solved a second time
# without presolve, whose verdict no check of a point can test.
SECOND_OPINION = 20000
# The second opinion's solves (`_solved_again`) and the test of the
# solver's bound by the LP relaxation and its branches (`_broken_bound`)
# take together at most this share of the first solve's time, or
# SECOND_OPINION_FLOOR seconds where that is more (what both take on a
# small model, their checks and branching included, with room for a busy
# machine): where they cannot finish within that, the first answer,
# checked, stands. Both are counted in the process's processor seconds,
# which a machine busy with other work does not spend (each solve is given
# what is left of them as its wall time, no less).
SECOND_OPINION_SHARE = 0.25
SECOND_OPINION_FLOOR = 1.0
# Where a caller's time limit bounds the whole solve (the MCP server's, in
# the process that solves), the time.monotonic() at which it ends: the
# second opinion stops DEADLINE_MARGIN seconds before it, so that the first
# answer is reported in time.
DEADLINE = None
DEADLINE_MARGIN = 0.5

# Standard error streams a write failed on: nothing more is tried on them.
_MUTED = []


def to_stderr(text, stream=None):
    """Writes `text` on standard error (`stream`, else sys.stderr as it is
    now) where it can be shown. Where it cannot (standard error closed or
    None, its reader gone, its disk full) the text is dropped, and nothing
    more is tried on that stream; where a write would wait (a pipe its
    reader lets fill), the text is dropped. A log or progress line never
    decides an answer, nor holds it up."""
    if stream is None:
        import sys

        stream = sys.stderr
    if stream is None or any(stream is mute for mute in _MUTED) or _would_wait(stream):
        return
    try:
        stream.write(text)
        stream.flush()
    except Exception:  # (OSError, ValueError of a closed file, a stream that cannot write)
        _MUTED[:] = [stream]


def _would_wait(stream):
    """Whether a write to `stream`'s descriptor would wait now (a pipe that
    is full); False where that cannot be told."""
    import select

    try:
        poller = select.poll()
        poller.register(stream.fileno(), select.POLLOUT)
        return not poller.poll(0)
    except Exception:  # (no descriptor, a closed one, no poll on this system: the write tells)
        return False


def _tolerance(size):
    """How far a row, bound or comparison whose terms sum to `size` may be off."""
    return ROW_TOLERANCE + RELATIVE_TOLERANCE * size


def _within_half_gap(tol, size, gaps):
    """A row's or bound's tolerance `tol`, but no more than half the strict
    gap `gaps` of its continuous columns carried into its units, above a
    few units in the last place of `size`. A row off by the whole gap lets
    a point through that no point of the model is near: `-1e6*ten >=
    -2e6` off by 1e-8 holds ten = 2 + 1e-14, which keeps `1e9*ten > 2e9`
    strict by its gap, where ten <= 2 leaves none."""
    return np.minimum(tol, np.maximum(RELATIVE_TOLERANCE * size, 0.5 * gaps))


def _moved(coefficients, x):
    """How far terms with `coefficients` move where their continuous
    columns, at `x`, move by the rows' tolerance in their own units: 2e-6
    of a column, or a few units in the last place of its value where
    doubles do not resolve 2e-6 there. (Taken relative to the value past
    1, `0.000001*t >= 1` had held at t = 999999, a whole unit off.)"""
    return np.abs(coefficients) * np.maximum(ROW_TOLERANCE, RELATIVE_TOLERANCE * np.abs(x))


def _rounding(size):
    """How far rounding alone takes a sum of terms of `size` (16 units in
    the last place): a point closer than that to a comparison's boundary is
    on it, whichever side the doubles say."""
    return 16 * 2.220446049250313e-16 * size


def _most(slack):
    """The place of the largest positive entry of `slack`, else None."""
    slack = np.nan_to_num(slack, nan=-1.0, neginf=-1.0)
    if not slack.size:
        return None
    k = int(np.argmax(slack))
    return k if slack[k] > 0 else None


class Answer:
    """What one solve gave: linprog's status number and message, the point
    (None where there is none), the solver's dual bound of a MIP in the
    minimisation form c.x (None where unknown), the iteration counts."""

    def __init__(self, status, message, x=None, bound=None, nit=0, crossover_nit=None):
        self.status = status
        self.message = message
        self.x = None if x is None else np.asarray(x, dtype=np.float64)
        self.bound = bound
        self.nit = nit
        self.crossover_nit = crossover_nit
        self.fun = None
        self.tolerance = None  # the integrality tolerance a checked MIP was settled at

    @property
    def success(self):
        return self.status == OPTIMAL


def _whole_inward(bounds, integer, whole):
    """The bounds with an integer column's made whole inward (`whole`: ceil
    for lower bounds, floor for upper ones): a bound of 2.75 lets a
    relaxation's 2.75 through where only 2 is a value of the column. No
    copy where every integer column's bound is whole already."""
    if not integer.any():
        return bounds
    with np.errstate(invalid="ignore"):
        off = integer & np.isfinite(bounds) & (whole(bounds) != bounds)
    if not off.any():
        return bounds
    bounds = np.array(bounds, dtype=np.float64)
    bounds[off] = whole(bounds[off])
    return bounds


def _positions(index):
    """Row or column positions as an integer array: int32 ones as they are
    (a copy in int64 would be twice their size), any other as int64."""
    index = np.asarray(index)
    return index if index.dtype == np.int32 else index.astype(np.int64, copy=False)


class Problem:
    """The problem as the check reads it: c in minimisation form, the column
    bounds, which columns are integer, and every row as lo <= A x <= hi,
    with A given by its entries (row, column, value: three arrays; None where
    there are no rows)."""

    def __init__(self, c, lower, upper, integer, entries, row_lower, row_upper, names=None, checks=(),
                 objective_check=None, maximize=False, offset=0.0):
        self.c = np.asarray(c, dtype=np.float64)
        self.integer = np.asarray(integer, dtype=bool)
        self.lower = _whole_inward(np.asarray(lower, dtype=np.float64), self.integer, np.ceil)
        self.upper = _whole_inward(np.asarray(upper, dtype=np.float64), self.integer, np.floor)
        rows, cols, values = entries if entries is not None else (np.zeros(0), np.zeros(0), np.zeros(0))
        self.rows = _positions(rows)
        self.cols = _positions(cols)
        self.values = np.asarray(values, dtype=np.float64)
        self._by_row = None  # (the entries in row order, each row's start), made when first asked for
        self._short_by = {}  # the rows the last test decided exactly (see _exactly_short)
        self.row_lower = np.asarray(row_lower, dtype=np.float64)
        self.row_upper = np.asarray(row_upper, dtype=np.float64)
        self.names = names
        # The model's logic as written (see _holds) and the objective's formula.
        self.checks = checks or ()
        self.objective_check = objective_check
        self.maximize = maximize
        self.offset = float(offset or 0.0)
        self._strict = _strict_comparison_gaps(self._formulas(), self.integer)
        # (the gaps of every such comparison, and those at the point last read)
        self.strict_gaps, self._wide_gaps = _strict_gaps(self._strict, self.integer.size)
        self._at = None
        self._continuous = None  # (see _with_continuous)

    @classmethod
    def from_linprog(cls, c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, names=None, **logic):
        """The problem of a linprog call (equality rows first; the matrices
        SciPy sparse ones or dense)."""
        import scipy.sparse

        n = len(c)
        parts, lo, hi, at = [], [], [], 0
        for A, b_, eq in ((A_eq, b_eq, True), (A_ub, b_ub, False)):
            if A is None or not len(b_):
                continue
            m = scipy.sparse.coo_matrix(A)
            parts.append((m.row + at, m.col, m.data))
            b = np.asarray(b_, dtype=np.float64)
            at += b.size
            lo.append(b if eq else np.full(b.size, -np.inf))
            hi.append(b)
        entries = tuple(np.concatenate(k) for k in zip(*parts)) if parts else None
        b = np.array([[-np.inf if v[0] is None else v[0], np.inf if v[1] is None else v[1]] for v in bounds],
                     dtype=np.float64).reshape(n, 2)
        integer = np.zeros(n, dtype=bool) if integrality is None else np.asarray(integrality) != 0
        return cls(c, b[:, 0], b[:, 1], integer, entries,
                   np.concatenate(lo) if lo else np.zeros(0), np.concatenate(hi) if hi else np.zeros(0), names, **logic)

    def objective(self, x):
        return float(self.c @ x)

    def objective_value(self, fun):
        """The objective in the problem's own sense, of c.x = `fun`."""
        return (-fun if self.maximize else fun) + self.offset + 0.0

    def worst_fault(self, x, objective=True):
        """None where every bound and row holds at `x`, every integer
        column is whole exactly (no rounding: the point is read as it is
        reported) and every value is finite; else (how far off, what): the
        bound or row broken most, relative to its tolerance. `objective`
        False: the objective as written aside (a point that shows a problem
        unbounded need not say its value)."""
        bad = np.flatnonzero(~np.isfinite(x))
        if bad.size:
            return (math.inf, f"column {self._name(int(bad[0]))}, which is {float(x[bad[0]])!r}")
        fractional = np.flatnonzero(self.integer & (np.floor(x) != x))
        if fractional.size:
            j = int(fractional[0])
            return (1.0, f"the integer column {self._name(j)}, which is {float(x[j])!r}, not a whole number")
        gaps = self._near(x)[1]
        with np.errstate(invalid="ignore"):
            slack_lo = (self.lower - x) - _within_half_gap(_tolerance(np.abs(self.lower)), np.abs(self.lower), gaps)
            slack_hi = (x - self.upper) - _within_half_gap(_tolerance(np.abs(self.upper)), np.abs(self.upper), gaps)
        worst = None
        for side, slack, bound in (("lower", slack_lo, self.lower), ("upper", slack_hi, self.upper)):
            j = _most(slack)
            if j is not None and (worst is None or slack[j] > worst[0]):
                worst = (float(slack[j]), f"the {side} bound {float(bound[j])!r} of column {self._name(j)}")
        if worst is None:
            worst = self._logic_fault(x, objective)
        row = self.worst_row(x)
        if row is not None and (worst is None or row[0] > worst[0]):
            worst = row
        return worst

    def row_entries(self, i):
        """The places of row `i`'s entries (the rows in order, sorted once)."""
        if self._by_row is None:
            order = np.argsort(self.rows, kind="stable")
            self._by_row = (order, np.searchsorted(self.rows[order], np.arange(self.row_lower.size + 1)))
        order, starts = self._by_row
        return order[starts[i]:starts[i + 1]]

    def worst_row(self, x):
        """None where every row holds at `x`; else (how far off, what, the
        row's place) for the row broken most, relative to its tolerance."""
        m = self.row_lower.size
        if m == 0:
            return None
        terms = self.values * x[self.cols]
        activity = np.bincount(self.rows, weights=terms, minlength=m)
        size = np.bincount(self.rows, weights=np.abs(terms), minlength=m)
        reach, free = self._reach(x)
        gaps = np.minimum(self.row_gaps(x), 2 * reach)
        # (a row with continuous columns is decided exactly; where a strict
        # gap in its comparisons' own units sets its tolerance rather than
        # its columns' reach, a unit in the last place of its largest term
        # or side is allowed besides, for the rounding of constants a
        # modelling layer moved: gurobipy's `1e18 - 1e9*g >= 3552.71 -
        # 3552.71*b` is 31 off in exact arithmetic at its own point, and
        # `(1e18 - 1e9*g)/1e9 <= 1000000001.0000001*(1 - b)` a unit in the
        # last place of 1e9 where its side is 1.0000001. A gap a small
        # coefficient narrows to its column's units is no such gap: beside
        # 2.5e-4*ten in a truth, 1e9*y + 0.000001*ten >=
        # 4000000000.0000035 had held at ten = 3.32428, where ten must be
        # 3.33786; nor is rounding at the size of all its terms such an
        # allowance: 1e9*z + 1e-3*ten >= 2000000000.005 had held 8.4e-7
        # off, at ten = 4.99917.)
        moved = free & (2 * reach > self.row_gaps(x, wide=True))
        largest = np.zeros(m)
        if moved.any():
            np.maximum.at(largest, self.rows, np.where(moved[self.rows], np.abs(terms), 0.0))
        upper_size, lower_size = size + np.abs(self.row_upper), size + np.abs(self.row_lower)
        with np.errstate(invalid="ignore"):
            over = activity - self.row_upper - _within_half_gap(_tolerance(upper_size), upper_size, gaps)
            under = self.row_lower - activity - _within_half_gap(_tolerance(lower_size), lower_size, gaps)
        if free.any():
            for off, slack, side_size, side, sign in ((activity - self.row_upper, over, upper_size, self.row_upper, 1),
                                                      (self.row_lower - activity, under, lower_size, self.row_lower,
                                                       -1)):
                with np.errstate(invalid="ignore"):
                    allowed = 0.5 * gaps + np.where(moved, np.spacing(np.maximum(largest, np.abs(side))), 0.0)
                self._exactly_off(x, off, slack, side_size, allowed, sign, free)
        whole = ~self._with_continuous()
        if whole.any():
            largest = np.zeros(m)
            np.maximum.at(largest, self.rows, np.abs(terms))
            for off, slack, side_size, side, sign in ((activity - self.row_upper, over, upper_size, self.row_upper, 1),
                                                      (self.row_lower - activity, under, lower_size, self.row_lower,
                                                       -1)):
                self._exactly_whole(x, off, slack, side_size, side, sign, whole, largest)
        worst = None
        for slack in (over, under):
            i = _most(slack)
            if i is not None and (worst is None or slack[i] > worst[0]):
                worst = (float(slack[i]), self._row_text(i, activity[i]), i)
        return worst

    def _exactly_off(self, x, off, slack, size, allowed, sign, free):
        """Decides exactly the rows with continuous columns (`free`) whose
        tolerance is below what rounding of their sum in doubles hides (a
        tiny coefficient beside 1e9: `1e-6*unit + 1e9*x >=
        -1999999999.9999997` at x = -2 and unit = 0 is off by 2.4e-7, and 4
        units in the last place of 2e9 are 8.9e-7), where the doubles leave
        the row holding: off by more than its tolerance in the doubles the
        solvers read, `slack` (by row) is set above 0. `off`: how far the
        doubles put each row past its side `sign` (1 the upper, -1 the
        lower) reads, `size` the sizes summed there. Such rows are few: only
        a spread of coefficients past what doubles resolve makes them.
        `allowed`: how far past its side each row may be exactly."""
        rounding = RELATIVE_TOLERANCE * size
        with np.errstate(invalid="ignore"):
            unsure = np.flatnonzero(free & (allowed < rounding) & (slack <= 0) & (off + rounding > allowed))
        if not unsure.size:
            return
        side = self.row_upper if sign > 0 else self.row_lower
        for i in unsure.tolist():
            at = self.row_entries(i)
            exact = sum((Fraction(float(c)) * Fraction(float(w)) for c, w in zip(self.values[at], x[self.cols[at]])),
                        Fraction(0))
            past = (exact - Fraction(float(side[i]))) * sign - Fraction(float(allowed[i]))
            if past > 0:
                slack[i] = max(float(past), 5e-324)

    def _exactly_whole(self, x, off, slack, size, side, sign, whole, largest):
        """Decides exactly the rows of integer columns alone (`whole`) that
        the doubles leave within their tolerance yet not clearly inside
        their side `side` (`sign` 1 the upper, -1 the lower; `off` how far
        the doubles put each row past it, `size` the sizes summed there,
        `largest` each row's largest term): at whole values such a row
        meets its side or misses it, and one that misses it by more than a
        unit in the last place of its largest term or side (the rounding of
        a number worked out for the row, a big-M row's side) is off by
        that much, its `slack` set above 0. `-1e10*x - 1e10*b ==
        9999999999.999991` misses x = -1 by 9.5e-6, within the rows'
        tolerance at 1e10, and `y + 1e-9*x <= 1.000000001` misses x = 3, y
        = 1 by 2e-9; `0.1*x + 0.2*y <= 0.3` holds at x = y = 1, a unit in
        the last place off. A row whose coefficients and values are whole
        is exact in doubles already; the others are summed as fractions,
        and hold too where they hold in the decimals that print their
        numbers (`1.1*x == 3.3` at x = 3)."""
        with np.errstate(invalid="ignore"):
            unsure = whole & (slack <= 0) & np.isfinite(side) & (off > -_rounding(size))
            allowed = np.spacing(np.maximum(largest, np.abs(side)))
        if not unsure.any():
            return
        cols = self.cols
        fractional = np.bincount(self.rows, weights=(self.values != np.round(self.values)) | (x[cols] != np.round(
            x[cols])), minlength=slack.size) > 0
        # (whole numbers below 2**53 sum exactly in doubles)
        exact = unsure & ~fractional & (size < 2.0 ** 53)
        with np.errstate(invalid="ignore"):
            past = exact & (off > allowed)
        slack[past] = np.maximum(off[past], 5e-324)
        for i in np.flatnonzero(unsure & ~exact).tolist():
            at = self.row_entries(i)
            values, points = self.values[at].tolist(), x[cols[at]].tolist()
            # (as the decimals that print its numbers, as the logic reads a
            # comparison over whole numbers: 1.1*x == 3.3 holds at x = 3)
            written = sum((_decimal(c) * _decimal(w) for c, w in zip(values, points)), Fraction(0))
            if (written - _decimal(side[i])) * sign <= 0:
                continue
            total = sum((Fraction(c) * Fraction(w) for c, w in zip(values, points)), Fraction(0))
            beyond = (total - Fraction(float(side[i]))) * sign - Fraction(float(allowed[i]))
            if beyond > 0:
                slack[i] = max(float(beyond), 5e-324)

    def _reach(self, x):
        """(how far each row may be off above rounding, which rows have
        continuous columns): as far as a row moves where its continuous
        columns move by the rows' tolerance in their own units (`_moved`);
        a row of integer columns alone, which whole values meet exactly or
        not at all, 1e-9. A solver's tolerance in the row's units lets a
        column with a tiny coefficient anywhere (`0.000001*unit >=
        0.000000251` held at unit = 0, where unit must be at least 0.251),
        and a whole value past its end (`1000*x >= -1999.999999` held at x =
        -2, 1e-6 off). Within that, such a row is decided exactly
        (`_exactly_whole`)."""
        m = self.row_lower.size
        cols = self.cols
        free = ~self.integer[cols] & (self.values != 0)
        has = self._with_continuous()
        if not has.any():
            return np.full(m, WHOLE_ROW_TOLERANCE), has
        with np.errstate(invalid="ignore", over="ignore"):
            carried = np.where(free, _moved(self.values, x[cols]), 0.0)
        reach = np.bincount(self.rows, weights=carried, minlength=m)
        return np.where(has, reach, WHOLE_ROW_TOLERANCE), has

    def _with_continuous(self):
        """Which rows have continuous columns (made when first asked for;
        the entries' own mask is made again where needed, not held beside
        the entries)."""
        if self._continuous is None:
            free = ~self.integer[self.cols] & (self.values != 0)
            self._continuous = np.bincount(self.rows, weights=free, minlength=self.row_lower.size) > 0
        return self._continuous

    def _near(self, x):
        """(the point, the strict gaps by column there, the wide ones, the
        rows' gaps carried from them by `wide`), worked out once per point
        (`_strict_gaps`)."""
        at = self._at
        if at is None or not np.array_equal(at[0], x):
            gaps, wide = ((self.strict_gaps, self._wide_gaps) if self._strict is None else
                          _strict_gaps(self._strict, self.integer.size, x))
            at = self._at = (np.array(x, dtype=np.float64), gaps, wide, {})
        return at

    def row_gaps(self, x, wide=False):
        """Each row's least strict gap of its continuous columns carried
        into its units at `x` (inf where no strict comparison near its
        boundary there reads them); `wide`: the gaps counted in the
        comparisons' own units, never narrowed to a small coefficient's."""
        _, gaps, wide_gaps, rows = self._near(x)
        if wide not in rows:
            m = self.row_lower.size
            row_gaps = np.full(m, np.inf)
            by_column = wide_gaps if wide else gaps
            if np.isfinite(by_column).any() and self.rows.size:
                with np.errstate(invalid="ignore"):
                    carried = by_column[self.cols] * np.abs(self.values)
                carried = np.where(self.values != 0, carried, np.inf)
                np.minimum.at(row_gaps, self.rows, carried)
            rows[wide] = row_gaps
        return rows[wide]

    def _formulas(self):
        """The formulas of the model's logic: the checks', and the objective's."""
        formulas = [f for _, f in self.checks]
        if self.objective_check is not None:
            formulas.append(self.objective_check)
        return formulas

    def impossible_row(self, lower=None, upper=None):
        """Why no point holds, where a row can hold at no point within the
        columns' bounds (or `lower` and `upper`, a branch's) by more than
        rounding, else None: a solver keeps such a row only to its tolerance
        (`0 < -1e9*unit` over unit in 0..1, off by 1e-5)."""
        if self.row_lower.size == 0:
            return None
        branch = lower is not None
        lower, upper = self._singleton_bounds(lower, upper)
        crossed = np.flatnonzero(lower > upper)
        if crossed.size:
            j = int(crossed[0])
            return (f"the rows of column {self._name(j)} hold it at least {float(lower[j])!r} and at most "
                    f"{float(upper[j])!r}")
        short, least, most = self._short_rows(lower, upper)
        if not short.any():
            crossed = self._crossed_by_rows(lower, upper)
            if crossed is not None:
                return crossed
            return None if branch else self._rows_apart()
        i = int(np.flatnonzero(short)[0])
        above = least[i] > self.row_upper[i] or self._short_by.get(i, (0, 0))[0] > 0
        text = self._row_text(i, least[i] if above else most[i]).replace(
            "; it is", "; at least" if above else "; at most")
        if i in self._short_by:
            return (f"{text} holds at no point within the columns' bounds: in exact arithmetic it is "
                    f"{float(abs(self._short_by[i][1]))!r} past its side there")
        return f"{text} holds at no point within the columns' bounds"

    def _crossed_by_rows(self, lower, upper):
        """Why no point holds, where the rows read together leave a column
        no value, else None. Each row bounds each of its columns over the
        others' bounds, a few rounds, the integer columns' bounds rounded in
        and every bound rounded outward past what its sum in doubles may be
        off. One row alone may hold where two cannot: `0.001*x + 1000*unit
        <= 500.00325` beside `100000*x + 1e-6*unit >= 300000.000000501`
        over x in -2..3 holds x at 3, and then unit at most 0.50000325 and
        at least 0.501; a solver keeps the second to its tolerance, which
        at 3e5 is more than a thousandth of unit."""
        rows, cols, values = self.rows, self.cols, self.values
        m = self.row_lower.size
        lower, upper = lower.copy(), upper.copy()
        counts = np.bincount(rows, minlength=m)
        sides = np.maximum(np.abs(np.nan_to_num(self.row_lower, posinf=0.0, neginf=0.0)),
                           np.abs(np.nan_to_num(self.row_upper, posinf=0.0, neginf=0.0)))
        whole = self.integer
        for _ in range(PROPAGATION_ROUNDS):
            with np.errstate(invalid="ignore", over="ignore"):
                low = np.where(values > 0, lower[cols], upper[cols]) * values
                high = np.where(values > 0, upper[cols], lower[cols]) * values
                low_open, high_open = ~np.isfinite(low), ~np.isfinite(high)
                low, high = np.where(low_open, 0.0, low), np.where(high_open, 0.0, high)
                least = np.bincount(rows, weights=low, minlength=m)
                most = np.bincount(rows, weights=high, minlength=m)
                open_low = np.bincount(rows, weights=low_open, minlength=m)[rows]
                open_high = np.bincount(rows, weights=high_open, minlength=m)[rows]
                size = np.bincount(rows, weights=np.maximum(np.abs(low), np.abs(high)), minlength=m)
                # (how far the sums below may be off in doubles, with room to spare)
                slack = ((counts + 4) * 2.220446049250313e-16 * (size + sides))[rows]
                # The other terms' least and greatest sums beside each entry:
                # finite only where no other term is unbounded.
                rest_least = np.where(open_low == low_open, least[rows] - low, -np.inf)
                rest_most = np.where(open_high == high_open, most[rows] - high, np.inf)
                below = (self.row_upper[rows] - rest_least + slack) / values
                above = (self.row_lower[rows] - rest_most - slack) / values
                column_upper = np.where(values != 0, np.nextafter(np.where(values > 0, below, above), np.inf), np.inf)
                column_lower = np.where(values != 0, np.nextafter(np.where(values > 0, above, below), -np.inf),
                                        -np.inf)
            narrowed_upper = np.full(lower.size, np.inf)
            narrowed_lower = np.full(lower.size, -np.inf)
            np.minimum.at(narrowed_upper, cols, np.nan_to_num(column_upper, nan=np.inf))
            np.maximum.at(narrowed_lower, cols, np.nan_to_num(column_lower, nan=-np.inf))
            narrowed_upper[whole] = np.floor(narrowed_upper[whole])
            narrowed_lower[whole] = np.ceil(narrowed_lower[whole])
            with np.errstate(invalid="ignore"):
                moved = (narrowed_lower > lower + 1e-9 * (1 + np.abs(lower))) | (
                    narrowed_upper < upper - 1e-9 * (1 + np.abs(upper)))
            lower, upper = np.maximum(lower, narrowed_lower), np.minimum(upper, narrowed_upper)
            crossed = np.flatnonzero(lower > upper)
            if crossed.size:
                j = int(crossed[0])
                return (f"the rows read together hold column {self._name(j)} at least {float(lower[j])!r} and at "
                        f"most {float(upper[j])!r}")
            if not moved.any():
                return None
        return None

    def _short_rows(self, lower, upper):
        """(which rows no point within `lower` and `upper` meets, each row's
        least and greatest sum there): by more than rounding in doubles,
        else exactly (`_exactly_short`)."""
        m = self.row_lower.size
        with np.errstate(invalid="ignore"):
            low = np.where(self.values > 0, lower[self.cols], upper[self.cols]) * self.values
            high = np.where(self.values > 0, upper[self.cols], lower[self.cols]) * self.values
        least = np.bincount(self.rows, weights=low, minlength=m)
        most = np.bincount(self.rows, weights=high, minlength=m)
        size = np.bincount(self.rows, weights=np.maximum(np.abs(low), np.abs(high)), minlength=m)
        with np.errstate(invalid="ignore"):
            upper_rounding = _rounding(size + np.abs(self.row_upper))
            lower_rounding = _rounding(size + np.abs(self.row_lower))
            short = (most < self.row_lower - lower_rounding) | (least > self.row_upper + upper_rounding)
            unsure = np.flatnonzero(~short & np.isfinite(size) & self._with_continuous() & (
                (most < self.row_lower + lower_rounding) | (least > self.row_upper - upper_rounding)))
        self._short_by = self._exactly_short(unsure, lower, upper)
        if self._short_by:
            short[list(self._short_by)] = True
        return short & np.isfinite(size), least, most

    def _exactly_short(self, unsure, lower, upper):
        """{row: (1 above its upper side, -1 below its lower; by how much)}
        for the rows of `unsure` (each with a continuous column, within
        rounding of its side at its least or greatest sum within `lower`
        and `upper`) that no point there meets in exact arithmetic: `5e8*y +
        1e-5*unit >= 2000000000.00001` over y in 0..4, unit in 0..1 is
        1.4e-11 short at its greatest, which the doubles round onto its
        side; a solver keeps such a row to its tolerance. (A row of integer
        columns alone means its numbers as the decimals that print them, as
        the check reads it: `0.1*x + 0.2*y == 0.3` holds at x = y = 1,
        though 0.1 + 0.2 is not 0.3 in doubles.) At most EXACT_TERMS terms are summed
        exactly (the rows past them are taken to hold somewhere, as the
        doubles say)."""
        found = {}
        budget = EXACT_TERMS
        for i in unsure.tolist():
            at = self.row_entries(i)
            budget -= at.size
            if budget < 0:
                break
            values, cols = self.values[at], self.cols[at]
            for sign, side in ((1, self.row_upper[i]), (-1, self.row_lower[i])):
                if not np.isfinite(side):
                    continue
                # (the sum at its least, for the upper side; its greatest for the lower)
                ends = np.where((values > 0) == (sign > 0), lower[cols], upper[cols])
                total = sum((Fraction(float(a)) * Fraction(float(w)) for a, w in zip(values, ends)), Fraction(0))
                past = (total - Fraction(float(side))) * sign
                if past > 0:
                    found[i] = (sign, past)
        return found

    def short_row_at(self, lower, upper, x):
        """A row that no point meets once the integer columns are fixed at
        `x`'s whole values (within `lower` and `upper`), or None."""
        lo, hi = self._singleton_bounds(lower, upper)
        whole = np.round(x)
        lo[self.integer] = np.maximum(lo[self.integer], whole[self.integer])
        hi[self.integer] = np.minimum(hi[self.integer], whole[self.integer])
        if np.any(lo > hi):
            return None
        short = np.flatnonzero(self._short_rows(lo, hi)[0])
        return int(short[0]) if short.size else None

    def _rows_apart(self):
        """Why no point holds where two rows have the same terms (one
        perhaps negated) and ranges that do not meet, else None: the same
        sum cannot be both (`-1e9*ten - 3e6*y == -1e10` beside `... <
        -1e10`, which a solver keeps only to its tolerance at that size)."""
        if not self.rows.size:
            return None
        rows, cols, values = self.rows, self.cols, self.values
        if np.any(rows[1:] < rows[:-1]):
            order = np.argsort(rows, kind="stable")
            rows, cols, values = rows[order], cols[order], values[order]
        starts = np.flatnonzero(np.r_[True, rows[1:] != rows[:-1]])
        ends = np.r_[starts[1:], rows.size]
        # Only rows whose terms hash alike, in either sign and any order,
        # are compared term by term.
        with np.errstate(over="ignore"):
            spread = cols.astype(np.uint64) * np.uint64(0x9E3779B97F4A7C15)
            sums = [np.add.reduceat(spread ^ ((v + 0.0).view(np.uint64) * np.uint64(0xC2B2AE3D27D4EB4F)), starts)
                    for v in (values, -values)]
            hashes = np.minimum(*sums) ^ (ends - starts).astype(np.uint64)
        _, first, counts = np.unique(hashes, return_inverse=True, return_counts=True)
        alike = counts[first] > 1
        seen = {}
        for start, end in zip(starts[alike].tolist(), ends[alike].tolist()):
            at = np.argsort(cols[start:end], kind="stable")
            row_cols, coefs = cols[start:end][at], values[start:end][at]
            i = int(rows[start])
            lo, hi = float(self.row_lower[i]), float(self.row_upper[i])
            if coefs[0] < 0:  # (the sign taken out: -f in [lo, hi] is f in [-hi, -lo])
                coefs, lo, hi = -coefs, -hi, -lo
            key = (row_cols.tobytes(), (coefs + 0.0).tobytes())
            if key not in seen:
                seen[key] = (i, lo, hi)
                continue
            k, k_lo, k_hi = seen[key]
            if hi < k_lo or k_hi < lo:
                terms = self._terms_text(row_cols, coefs)
                return (f"rows {k} and {i} hold the same sum {terms} in ranges that do not meet, "
                        f"[{k_lo!r}, {k_hi!r}] and [{lo!r}, {hi!r}]")
            seen[key] = (k, max(lo, k_lo), min(hi, k_hi))
        return None

    def _singleton_bounds(self, lower=None, upper=None):
        """The columns' bounds (or `lower` and `upper`), narrowed by the rows
        of one column (a model may write its bounds as rows), rounded
        outward (not where a coefficient of a power of 2, as 1 is, divides
        exactly)."""
        lower = (self.lower if lower is None else lower).copy()
        upper = (self.upper if upper is None else upper).copy()
        counts = np.bincount(self.rows, minlength=self.row_lower.size)
        at = np.flatnonzero((counts[self.rows] == 1) & (self.values != 0))
        for k in at.tolist():
            i, j, a = int(self.rows[k]), int(self.cols[k]), float(self.values[k])
            lo, hi = sorted(v / a for v in (float(self.row_lower[i]), float(self.row_upper[i])))
            # (a quotient below the normal doubles may be rounded even so)
            exact = math.frexp(a)[0] in (0.5, -0.5) and min(abs(lo), abs(hi)) >= 1e-300
            if np.isfinite(lo):
                lower[j] = max(lower[j], lo if exact else np.nextafter(lo, -np.inf))
            if np.isfinite(hi):
                upper[j] = min(upper[j], hi if exact else np.nextafter(hi, np.inf))
        return lower, upper

    def _logic_fault(self, x, objective=True):
        """The first constraint with logic, or the objective (where
        `objective`), that the point breaks as written."""
        for label, formula in self.checks:
            if formula[0] == "unread":
                return (1.0, f"the constraint {label}, which has {formula[1]}")
            if not self.formula_holds(formula, x):
                return (1.0, f"the constraint {label}")
        return self.objective_fault(x) if objective else None

    def formula_holds(self, formula, x):
        """Whether a readable formula of the model's logic holds at `x` as
        the check reads it (within half the strict gaps of its columns)."""
        gaps = self._near(x)[1]
        return _holds(formula, x, True, lambda size, cols, coefs: self._within_gaps(size, cols, coefs, gaps, x),
                      self.integer)

    def objective_fault(self, x):
        """None where the objective as written is the solver's own at `x`
        (within the rows' tolerance); else (1.0, what). A truth the objective
        reads is taken either way only where `x` is on its boundary up to
        rounding: within the rows' tolerance of it the solver may leave the
        truth's column at the value the objective likes best (`500000 >
        1e6*unit` read as not holding at unit = 0.5 - 1e-14, which a row
        `1e9*unit < 5e8` keeps 1e-5 below 0.5), a value no point of the
        model has."""
        if self.objective_check is None:
            return None
        if self.objective_check[0] == "unread":
            return (1.0, f"the objective as written, which has {self.objective_check[1]}")
        lo, hi, size = _span(self.objective_check, x, lambda size, cols, coefs: _rounding(size), self.integer)
        value = self.objective_value(self.objective(x))
        tol = _tolerance(size + abs(value))
        if not lo - tol <= value <= hi + tol:
            # (a sum over whole numbers is exact: shown as a number, never as a Fraction)
            return (1.0, f"the objective as written, which is {float(lo)!r} there, not {float(value)!r}")
        return None

    def _within_gaps(self, size, cols, coefs, gaps=None, x=None):
        """How far a comparison of the model's logic such as <= may be off:
        the rows' tolerance, but no more than half the strict gap of any of
        its continuous columns carried into its units (the objective's read
        too), above a few units in the last place. `1e9*unit < 1e9` keeps
        unit 1e-14 below 1; `unit >= z` off by 1e-7 (the rows' tolerance)
        would let z = 1 beside it, where no point of the model has z = 1.
        Off by the whole gap, `2500*unit == 2.5` held at a unit that keeps
        `250000000*unit > 250000` strict by its gap, where the two leave no
        such unit (as for rows: `_within_half_gap`). `gaps`: the strict
        gaps by column at the point read (every comparison's where none).
        At a point `x`, and as a row is (`_reach`), no further than its
        continuous columns moved by the rows' tolerance in their own units
        take it: in its own units, `0.000001*ten - 100000*a >=
        -99999.99999725` had held at a = 1, ten = 1, where ten must be
        2.75."""
        tol = _tolerance(size)
        if cols:
            by_column = self.strict_gaps if gaps is None else gaps
            # (term by term in Python: a comparison has a few terms, and
            # numpy's call per array costs more than such a loop)
            least, moved, integer = math.inf, 0.0, self.integer
            for j, a in zip(cols, coefs):
                a = abs(float(a))
                least = min(least, float(by_column[j]) * a)
                if x is not None and a != 0.0 and not integer[j]:
                    moved += a * max(ROW_TOLERANCE, RELATIVE_TOLERANCE * abs(float(x[j])))
            if x is not None and moved > 0.0:
                least = min(least, 2 * moved)
            tol = min(tol, max(RELATIVE_TOLERANCE * size, 0.5 * least))
        return tol

    def _name(self, j):
        return repr(self.names[j]) if self.names is not None and j < len(self.names) else str(j)

    def _terms_text(self, cols, coefs):
        """A row's terms as text: the first six, and how many there are."""
        terms = " + ".join(f"{v!r}*{self._name(j)}" for j, v in zip(cols[:6].tolist(), coefs[:6].tolist()))
        return terms + (f" + ... ({len(cols)} terms)" if len(cols) > 6 else "")

    def _row_text(self, i, activity):
        at = np.flatnonzero(self.rows == i)
        terms = self._terms_text(self.cols[at], self.values[at])
        lo, hi = float(self.row_lower[i]), float(self.row_upper[i])
        text = f"{terms} == {hi!r}" if lo == hi else (f"{terms} <= {hi!r}" if lo == -np.inf else f"{terms} >= {lo!r}")
        return f"row {i} ({text}; it is {float(activity)!r} there)"


def _placed_comparisons(formulas):
    """(comparison, positive) for every comparison ("cmp") in the formulas
    of the model's logic, the truths inside their arithmetic included;
    `positive` where it only ever has to hold (not under a negation, as the
    condition of an implication, on either side of an equivalence, or as a
    truth inside arithmetic, where it may have to fail)."""
    formulas = [(f, True) for f in formulas]
    while formulas:
        f, positive = formulas.pop()
        if f[0] == "cmp":
            formulas.extend((truth, False) for _, truth in f[5])
            yield f, positive
        elif f[0] in ("and", "or"):
            formulas.extend((part, positive) for part in f[1:])
        elif f[0] == "imp":
            formulas.extend(((f[1], False), (f[2], positive)))
        elif f[0] not in ("bool", "unread"):
            formulas.extend((part, False) for part in f[1:])


def _comparisons(formulas):
    """Every comparison ("cmp") in the formulas of the model's logic."""
    return (f for f, _ in _placed_comparisons(formulas))


def _strict_comparisons(formulas):
    """The comparisons of the model's logic that may have to hold strictly:
    the strict ones, `!=` and `==` (whose failing is a `!=`), and a `<=` or
    `>=` wherever it may have to fail: its failing is strict."""
    return (f for f, positive in _placed_comparisons(formulas) if f[1] in ("<", ">", "!=", "==") or not positive)


def _strict_comparison_gaps(formulas, integer):
    """The comparisons of the model's logic that may have to hold strictly
    (`_strict_comparisons`) over continuous columns, as flat arrays: each
    comparison's entries, constant, whether truths are summed in it, the
    gap the encoding keeps (1e-5 in the units of its least continuous
    coefficient where that is below 1, or 16 units in the last place of
    its constant) and the same with 1e-5 in its own units; and its
    continuous entries. None where there are none."""
    comps, entries, continuous = [], [], []
    for _, op, cols, coefs, constant, truths in _strict_comparisons(formulas):
        held = [(j, abs(a)) for j, a in zip(cols, coefs) if not integer[j] and a]
        if held:
            k = len(comps)
            # (an == that does not hold keeps the gap of a != too)
            # (a coefficient below 1e-9 is no unit: a sum that cancels leaves one)
            unit = min([1.0] + [a for _, a in held if math.isfinite(a) and a >= 1e-9])
            rounding = _rounding(abs(constant))
            comps.append((constant, bool(truths), max(1e-5 * unit, rounding), max(1e-5, rounding)))
            entries.extend((k, j, a) for j, a in zip(cols, coefs))
            continuous.extend((k, j, a) for j, a in held)
    if not comps:
        return None
    constant, truths, gap, wide = (np.asarray(v) for v in zip(*comps))
    of, cols, coefs = (np.asarray(v) for v in zip(*entries))
    c_of, c_cols, c_abs = (np.asarray(v) for v in zip(*continuous))
    return {"constant": constant.astype(np.float64), "truths": truths.astype(bool), "gap": gap.astype(np.float64),
            "wide": wide.astype(np.float64), "of": of.astype(np.int64), "cols": cols.astype(np.int64),
            "coefs": coefs.astype(np.float64), "c_of": c_of.astype(np.int64), "c_cols": c_cols.astype(np.int64),
            "c_abs": c_abs.astype(np.float64)}


def _strict_gaps(comparisons, size, x=None):
    """Each column's least strict gap in its own units, over `comparisons`
    (`_strict_comparison_gaps`) that read it: a comparison's gap over the
    column's coefficient; inf where none reads it. Second, the wide gaps.
    At a point `x`, only the comparisons that a move of their continuous
    columns by the rows' tolerance could take across their gap there: a
    comparison far from its boundary holds however a row beside it is
    held (`5e8*unit != 125000000.000051`, with a gap of 2e-14 in unit's
    units, had held every row reading unit to 1e-14 at unit = 0.48).
    Linear in the comparisons' entries."""
    gaps, wide = np.full(size, np.inf), np.full(size, np.inf)
    if comparisons is None:
        return gaps, wide
    s = comparisons
    n = s["gap"].size
    use = np.ones(n, dtype=bool)
    if x is not None:
        with np.errstate(invalid="ignore", over="ignore"):
            at = x[s["cols"]]
            terms = s["coefs"] * at
            value = np.bincount(s["of"], weights=terms, minlength=n) + s["constant"]
            reach = ROW_TOLERANCE * np.bincount(s["of"], weights=np.abs(s["coefs"]) * np.maximum(1.0, np.abs(at)),
                                                minlength=n)
            rounding = _rounding(np.bincount(s["of"], weights=np.abs(terms), minlength=n) + np.abs(s["constant"]))
            # (a value that is not a number is near: nothing is left out for it)
            far = np.abs(value) > 2 * s["gap"] + reach + rounding
        use = s["truths"] | ~far
    held = use[s["c_of"]]
    np.minimum.at(gaps, s["c_cols"][held], (s["gap"][s["c_of"]] / s["c_abs"])[held])
    np.minimum.at(wide, s["c_cols"][held], (s["wide"][s["c_of"]] / s["c_abs"])[held])
    return gaps, wide


# The comparison that holds where one does not.
_OPPOSITE = {"<=": ">", ">=": "<", "==": "!=", "<": ">=", ">": "<=", "!=": "=="}


def _span(formula, x, near=None, integer=None):
    """(least, greatest, size) of a formula's numeric part at `x`: its truths
    are 0 or 1 as they hold there, either where both readings hold (within
    `near(size, cols, coefs)` of a boundary where given, else the rows'
    tolerance). Where `integer` says every column of it is integer (and
    each is whole at `x`), least and greatest are exact rationals."""
    _, _, cols, coefs, constant, truths = formula
    if _exact(cols, coefs, constant, x, integer):
        # (a comparison over whole numbers is decided exactly, no band and no
        # rounding, its numbers read as the decimals that print them: the
        # model's 0.7*x + 0.05*y >= 2.25 holds at x = y = 3)
        value = sum((_decimal(a) * int(x[j]) for j, a in zip(cols, coefs)), _decimal(constant))
        size = 0.0
    else:
        terms = np.asarray(coefs, dtype=np.float64) * x[np.asarray(cols, dtype=np.int64)] if cols else np.zeros(0)
        value = float(terms.sum()) + constant
        size = float(np.abs(terms).sum()) + abs(constant)
        if not truths:
            value, size = _beside_whole_terms(cols, coefs, constant, x, integer, terms, value, size)
    lo = hi = value
    for c, truth in truths:
        can_hold, can_fail = _holds(truth, x, True, near, integer), _holds(truth, x, False, near, integer)
        if isinstance(value, Fraction):
            c = _decimal(c)
        if can_hold and not can_fail:
            lo, hi = lo + c, hi + c
        elif can_hold:
            lo, hi = lo + min(0, c), hi + max(0, c)
        size += abs(float(c))
    return lo, hi, size


def _beside_whole_terms(cols, coefs, constant, x, integer, terms, value, size):
    """(value, size) of a comparison whose rounding at `size` comes from
    its whole terms and constant (huge beside its continuous terms), near
    its boundary: the value exactly, in the doubles the model and the
    solver hold, and as its size that of the continuous terms alone, which
    alone a solver leaves a hair off. Beside 5e8*y at y = 2, 1e-6*ten <
    1.55e-6 held at ten = 1.5497 is 1e-11 inside; at the size of 1e9, 8.9e-7
    would be on the boundary. Else the doubles' (value, size)."""
    if integer is None or not cols or not math.isfinite(value) or abs(value) > 4 * _rounding(size):
        return value, size
    at = np.asarray(cols, dtype=np.int64)
    whole = integer[at]
    if whole.all() or not whole.any() or not (np.floor(x[at[whole]]) == x[at[whole]]).all():
        return value, size
    continuous = float(np.abs(terms[~whole]).sum())
    if not 16 * continuous < size:
        return value, size
    exact = sum((Fraction(float(a)) * Fraction(float(w)) for a, w in zip(coefs, x[at])), Fraction(constant))
    return exact, continuous


def _decimal(v):
    """A number as the shortest decimal that reads back as it, exactly."""
    return Fraction(repr(float(v)))


def _exact(cols, coefs, constant, x, integer):
    """Whether a comparison over `cols` is over integer columns alone, each
    whole at `x` (not one of no columns), its numbers finite."""
    if integer is None or not cols or not math.isfinite(constant) or not all(math.isfinite(a) for a in coefs):
        return False
    at = np.asarray(cols, dtype=np.int64)
    return bool(integer[at].all() and (np.floor(x[at]) == x[at]).all() and np.isfinite(x[at]).all())


def _holds(formula, x, positive, near=None, integer=None):
    """Whether a formula of the model's logic holds at `x` (`positive`
    False: whether its negation does). A comparison such as <= holds within
    the rows' tolerance (within `near(size, cols, coefs)` where given); a strict one, !=
    included, holds only strictly, so a point on the threshold of `y != 15`
    breaks it."""
    tag = formula[0]
    if tag == "bool":
        return bool(formula[1]) == positive
    if tag == "unread":
        # (what the check cannot read it cannot say holds, either way)
        return False
    if tag == "not":
        return _holds(formula[1], x, not positive, near, integer)

    def holds(f, p):
        return _holds(f, x, p, near, integer)

    if tag in ("and", "or"):
        # (any number of parts: a chain of 140 conjuncts is one node, not 140 deep)
        parts = formula[1:]
        if (tag == "and") == positive:
            return all(holds(f, positive) for f in parts)
        return any(holds(f, positive) for f in parts)
    if tag == "imp":
        a, b = formula[1], formula[2]
        return (holds(a, False) or holds(b, True)) if positive else (holds(a, True) and holds(b, False))
    if tag == "is":
        a_holds, a_fails = holds(formula[1], True), holds(formula[1], False)
        b_holds, b_fails = holds(formula[2], True), holds(formula[2], False)
        if positive:
            return (a_holds and b_holds) or (a_fails and b_fails)
        return (a_holds and b_fails) or (a_fails and b_holds)
    op = formula[1] if positive else _OPPOSITE[formula[1]]
    lo, hi, size = _span(formula, x, near, integer)
    if isinstance(lo, Fraction) and not size:
        tol = band = 0
    else:
        # (a strict comparison reads only the band: no tolerance is worked out for it)
        tol = (near(size, formula[2], formula[3]) if near else _tolerance(size)) if op in ("<=", ">=", "==") else 0
        # (a point within a few units in the last place of the boundary is
        # on it, whichever side the doubles put it: 2*m >= -1.5 at m = -0.75
        # less 8e-16, an auxiliary a solver left that far off its value)
        band = RELATIVE_TOLERANCE * size
    if op == "<=":
        return lo <= tol
    if op == ">=":
        return hi >= -tol
    if op == "==":
        return lo <= tol and hi >= -tol
    if op == "<":
        return lo < -band
    if op == ">":
        return hi > band
    return not (-band <= lo <= band and -band <= hi <= band)


def _slipped(answer, is_mip):
    return ((answer.status == OTHER and "Solve error" in answer.message) or (answer.status == INFEASIBLE and is_mip)
            or _not_a_point(answer))


def _not_a_point(answer):
    """Whether a solver called a point optimal that has a value that is not
    a number (HiGHS gave NaN beside a cost of 1e9 and a bound of -1e9)."""
    return answer.status == OPTIMAL and answer.x is not None and not np.all(np.isfinite(answer.x))


def _failed(answer):
    """Whether a solve ended in the solver's own error."""
    return answer.status == OTHER and "Solve error" in answer.message


def _open_verdict(answer):
    return answer.status == OTHER and "unbounded or infeasible" in answer.message


def solve_past_slips(run, problem, lower, upper, tolerance, presolve=True, cost=None):
    """One MIP (or LP) solve, once more without presolve where it slipped;
    where the run turned presolve off for fear of a loop (`_loop_safe`),
    once more with it."""
    is_mip = bool(problem.integer.any())
    answer = run(lower, upper, True, tolerance, presolve, cost)
    loops = getattr(run, "loops", None)
    if presolve and loops is not None and loops(tolerance) and (_slipped(answer, is_mip) or _open_verdict(answer)):
        # (where the run solves without presolve for fear of a loop, the
        # second opinion is the presolved one, taken only where it neither
        # slips nor leaves the verdict open too: the answer without presolve
        # stands where both do, as it does where presolve goes first)
        second = run.presolved(lower, upper, True, tolerance, True, cost)
        if not (_slipped(second, is_mip) or _open_verdict(second)):
            return second
    elif presolve and _slipped(answer, is_mip):
        answer = run(lower, upper, True, tolerance, False, cost)
    return answer


def _within_gap(value, bound):
    """Whether `value` is no worse than `bound` by more than the solver's own
    gap for an optimal MIP (with room for the rounding of either)."""
    return value <= bound + 1.5 * max(ABSOLUTE_GAP, RELATIVE_GAP * max(abs(value), abs(bound)))


def _clean(problem, x):
    """The point as reported: integer columns whole, every column within its
    bounds (a solver leaves a column up to its tolerance past one, where a
    truth read at 1e9 times the column changes), no negative zeros."""
    z = np.array(x, dtype=np.float64)
    z[problem.integer] = np.round(z[problem.integer])
    with np.errstate(invalid="ignore"):
        z = np.minimum(np.maximum(z, problem.lower), problem.upper)
    return z + 0.0


class _Search:
    """The branching over integer columns a hair off a whole number."""

    def __init__(self, run, problem, tolerance, most=MOST_SOLVES):
        self.run, self.problem, self.tolerance, self.most = run, problem, tolerance, most
        self.best = None  # (objective, point)
        self.proven = math.inf  # the least bound of a branch closed (inf: an infeasible one)
        self.solves = 0
        self.fault = None  # what the last rejected point broke
        self.scale = None  # how far each column moves the rows
        self.flags = None  # the truth columns (see reflagged)

    def candidate(self, lower, upper, x):
        """A checked point from the solver's point `x` in the box, or None:
        the point with its integer columns rounded, else the polished one."""
        p = self.problem
        z = _clean(p, x)
        fault = p.worst_fault(z)
        if fault is None:
            return z
        self.fault = fault
        # The truth columns set from the point, and the point polished as
        # the solver left its truths (a column at 1e-14 it could not tell
        # from 0 may make a truth hold): the better of them.
        flagged = self.reflagged(lower, upper, z) if p.objective_fault(z) is not None else None
        polished = self.polished(lower, upper, z)
        if flagged is None or (polished is not None and p.objective(polished) < p.objective(flagged)):
            return polished
        return flagged

    def polished(self, lower, upper, z):
        """A checked point with `z`'s integer columns, the rest solved for
        again (and nudged where that leans on tolerances), else None."""
        p = self.problem
        whole = z[p.integer]
        if np.any(whole < lower[p.integer] - 0.5) or np.any(whole > upper[p.integer] + 0.5):
            return None
        lo, hi = lower.copy(), upper.copy()
        lo[p.integer] = whole
        hi[p.integer] = whole
        # (the point itself with a column moved past what the solver could
        # not tell from its bound, where that holds: it may beat the LP's)
        stepped = _stepped(p, lo, hi, _clean(p, z))
        polished = self.run(lo, hi, False, self.tolerance, True, None)
        if polished.status != OPTIMAL and polished.status != INFEASIBLE:
            polished = self.run(lo, hi, False, self.tolerance, False, None)
        if polished.status != OPTIMAL:
            return stepped if stepped is not None else _nudged(self.run, p, lo, hi, z, self.tolerance)
        z = _clean(p, polished.x)
        fault = p.worst_fault(z)
        if fault is not None:
            self.fault = fault
            return stepped if stepped is not None else _nudged(self.run, p, lo, hi, z, self.tolerance)
        if stepped is not None and p.objective(stepped) < p.objective(z):
            return stepped
        return z

    def reflagged(self, lower, upper, z):
        """The point `z` with its truth columns set from it, checked; None
        where that fails. A solver may leave the 0/1 column of a truth in
        the objective at 0 where the comparison holds at the point (its
        rows only tie the column's 1 to the comparison), so that the
        objective as written differs from its own: the 0/1 columns no
        formula of the model reads (truths and their sides) are solved
        for again with every other column fixed at `z`."""
        p = self.problem
        if self.flags is None:
            self.flags = _truth_columns(p)
        if not self.flags.any():
            return None
        lo, hi = z.copy(), z.copy()
        lo[self.flags], hi[self.flags] = lower[self.flags], upper[self.flags]
        answer = solve_past_slips(self.run, p, lo, hi, self.tolerance)
        if answer.status != OPTIMAL or answer.x is None:
            return None
        z = _clean(p, answer.x)
        return z if p.worst_fault(z) is None else None

    def row_column(self, lower, upper, row=None):
        """The integer column not yet fixed in this branch with the largest
        coefficient in `row`, or the row the last rejected point broke;
        None where there is none."""
        if row is None and (not self.fault or len(self.fault) < 3):
            return None
        p = self.problem
        at = np.flatnonzero(p.rows == (self.fault[2] if row is None else row))
        cols, values = p.cols[at], np.abs(p.values[at])
        free = p.integer[cols] & (lower[cols] < upper[cols])
        if not free.any():
            return None
        return int(cols[free][np.argmax(values[free])])

    def free_flag(self, lower, upper):
        """A truth's 0/1 column not yet fixed in this branch, or None."""
        if self.flags is None:
            self.flags = _truth_columns(self.problem)
        free = np.flatnonzero(self.flags & (lower < upper))
        return int(free[0]) if free.size else None

    def beaten(self, lower, upper, bound):
        """Whether the best checked point lies in the box and is better than
        `bound` by more than the gap: a bound no sound solve gives."""
        if self.best is None or _within_gap(bound, self.best[0]):
            return False
        z = self.best[1]
        return bool(np.all(lower <= z) and np.all(z <= upper))

    def offer(self, z):
        value = self.problem.objective(z)
        if self.best is None or value < self.best[0]:
            self.best = (value, z)
        return value

    def settle(self, root, boxes=None):
        """(status, point or None): OPTIMAL with the best checked point,
        INFEASIBLE where no branch holds a point, UNVERIFIED otherwise.
        `boxes`, where given: the (lower, upper) of branches that cover the
        problem between them, each solved in place of `root`."""
        p = self.problem
        if boxes is None:
            stack = [(p.lower.copy(), p.upper.copy(), root, False)]
        else:
            stack = [(lower, upper, None, False) for lower, upper in boxes]
        open_ended = False
        while stack:
            lower, upper, answer, relaxed = stack.pop()
            if answer is None:
                if self.solves >= self.most:
                    open_ended = True
                    break
                self.solves += 1
                answer = solve_past_slips(self.run, p, lower, upper, self.tolerance)
                if _open_verdict(answer):
                    # (a branch of a bounded problem: presolve left it open)
                    answer = self.run(lower, upper, True, self.tolerance, False, None)
            if answer.status == INFEASIBLE and not relaxed:
                # A MIP solve's "no point" in a branch is tested by the
                # branch's LP relaxation: beside y == 2000000000*z, z in 0..1,
                # HiGHS called a branch infeasible whose point y = 4.9e-9,
                # z = 2.4e-18 holds, and proved a worse one optimal. A checked
                # point made from the relaxation's breaks the verdict, and
                # the relaxation bounds the branch.
                lp = self.run(lower, upper, False, self.tolerance, False, None)
                if lp.status == OPTIMAL and lp.x is not None and not _not_a_point(lp):
                    z = self.candidate(lower, upper, lp.x)
                    if z is not None:
                        self.offer(z)
                        stack.append((lower, upper, lp, True))
                continue
            if answer.status != OPTIMAL or answer.x is None or _not_a_point(answer):
                open_ended = True
                break
            bound = answer.bound if answer.bound is not None and math.isfinite(answer.bound) else p.objective(answer.x)
            z = None
            if not self.beaten(lower, upper, bound):
                if self.best is not None and _within_gap(self.best[0], bound):
                    self.proven = min(self.proven, bound)
                    continue
                z = self.candidate(lower, upper, answer.x)
                if z is not None:
                    self.offer(z)
            if self.beaten(lower, upper, bound):
                # A checked point of this branch is better than the bound the
                # solver gave it: that bound is broken (a presolve's), and only
                # the branch's LP relaxation without presolve bounds it.
                if relaxed:
                    open_ended = True
                    break
                stack.append((lower, upper, self.run(lower, upper, False, self.tolerance, False, None), True))
                continue
            if z is not None and _within_gap(self.best[0], bound):
                self.proven = min(self.proven, bound)
                continue
            if z is None and p.impossible_row(lower, upper) is not None:
                # The branch's point leans on the rows' tolerance where its
                # bounds leave no row a point (1e9*unit >= 5e8 + 1e-5 beside
                # 2500*unit <= 1250 with the truth's column fixed at 0)
                continue
            # Branch on the integer column furthest off a whole number for its size.
            x = answer.x
            off = np.zeros(x.size)
            whole = np.round(x)
            off[p.integer] = np.abs(x - whole)[p.integer]
            if self.scale is None:
                self.scale = _column_scale(p, x.size)
            off *= self.scale
            j = int(np.argmax(off))
            if not off[j] > 0:
                # None is: the row the point breaks leans on the solver's row
                # tolerance; branch on its integer column that moves it most.
                j = self.row_column(lower, upper)
            if j is None and z is None:
                # Or a row no point meets with the point's whole values: the
                # point leans past a bound (unit = 1 + 8e-11 beside unit <= 1
                # for 123456*unit - 123456*b > 0 at b = 1), and the branch
                # that fixes its integer column there closes on that row.
                row = p.short_row_at(lower, upper, answer.x)
                if row is not None:
                    j = self.row_column(lower, upper, row)
            if j is None:
                # No column to branch on: the point leans on the rows' own tolerance.
                if self.tolerance > TIGHTEST_TOLERANCE:
                    self.tolerance = max(TIGHTEST_TOLERANCE, self.tolerance * 1e-3)
                    stack.append((lower, upper, None, False))
                    continue
                # At the tightest, a point that breaks the logic or the
                # objective as written (no row) takes a truth the other way
                # within tolerance: each way of a truth's column the branch
                # leaves free is tried.
                if z is None and self.fault is not None and len(self.fault) < 3:
                    j = self.free_flag(lower, upper)
            if j is None:
                open_ended = True
                break
            r = whole[j]
            for lo_j, hi_j in ((r + 1, upper[j]), (lower[j], r - 1), (r, r)):
                if lo_j <= hi_j:
                    lo, hi = lower.copy(), upper.copy()
                    lo[j], hi[j] = lo_j, hi_j
                    stack.append((lo, hi, None, False))
        if open_ended:
            return UNVERIFIED, None
        if self.best is None:
            return INFEASIBLE, None
        return OPTIMAL, self.best[1]


def _nudged(run, problem, lower, upper, z, tolerance):
    """A point that holds near `z`, where `z` leans on what doubles cannot
    tell apart at its size, else None: each continuous column that an `==`
    of one column in the model's logic holds to within the solver's
    tolerance (z = 0.69999999995 for `z == 0.7`, its rows' constants
    rounded at 1e6) set to that value exactly; else the LP solved again,
    the integer columns fixed at `z`'s whole values, with every row of one
    side moved inward by more than rounding at its size (a strict
    comparison's band of 1e-5 beside z = -1e12 rounds onto its boundary at
    the vertex; a point further in holds). Checked as ever."""
    snapped = _snapped(problem, z)
    if snapped is not None and problem.worst_fault(snapped) is None:
        return snapped
    stepped = _stepped(problem, lower, upper, z)
    if stepped is not None:
        return stepped
    decided = _decided(problem, lower, upper, _clean(problem, z))
    if decided is not None:
        return decided
    rows = _rows_inward(problem, z)
    if rows is None:
        return None
    lo, hi = np.array(lower, dtype=np.float64), np.array(upper, dtype=np.float64)
    lo[problem.integer] = hi[problem.integer] = z[problem.integer]
    for presolve in (True, False):
        moved = run(lo, hi, False, tolerance, presolve, None, rows=rows)
        if moved.status == OPTIMAL and moved.x is not None:
            w = _clean(problem, moved.x)
            return w if problem.worst_fault(w) is None else None
    return None


def _stepped(problem, lower, upper, z, rounds=4):
    """`z` with each row it breaks (the worst first, a few at most) made to
    hold by one continuous column of it moved just far enough within its
    bounds (the one with the largest coefficient that can), else None. A
    solver reads `1e9*y >= 1e-5` as the bound y >= 1e-14 and keeps y = 0
    within its bound tolerance; y = 1e-14 holds."""
    w = z.copy()
    for _ in range(rounds):
        fault = problem.worst_row(w)
        if fault is None:
            break
        entries = problem.row_entries(fault[2])
        cols, vals = problem.cols[entries], problem.values[entries]
        i = fault[2]
        lo, hi = problem.row_lower[i], problem.row_upper[i]
        activity = float(np.dot(vals, w[cols]))
        need = (lo if activity < lo else hi) - activity
        moved = None
        for k in np.argsort(-np.abs(vals), kind="stable"):
            j, a = int(cols[k]), float(vals[k])
            if problem.integer[j] or a == 0.0:
                continue
            v = float(w[j] + need / a)
            away = math.copysign(math.inf, need / a)
            for _ in range(16):  # (a few units in the last place further, until the doubles agree)
                trial = w.copy()
                trial[j] = v
                if lo <= float(np.dot(vals, trial[cols])) <= hi:
                    break
                v = float(np.nextafter(v, away))
            if lower[j] <= v <= upper[j] and problem.lower[j] <= v <= problem.upper[j]:
                moved = (j, v)
                break
        if moved is None:
            return None
        w[moved[0]] = moved[1]
    return w if problem.worst_fault(w) is None else None


def _decided(problem, lower, upper, z, most=24):
    """`z` with one continuous column of a comparison of the model's logic
    that `z` leaves on its boundary up to the rows' tolerance moved so
    that the comparison reads one way only: onto its boundary exactly
    (`y == 2000000000*z` solved for z at the solver's y), or past it by
    more than the rounding of its terms (a switched row that holds
    `-999999.5*z - 10*y > 0.25` by its gap of 1e-5 beside terms of 1e10
    leaves the comparison within rounding of 0.25, which reads it either
    way; a hair further in it fails, as its truth's column says). The
    first such point that holds as checked, `most` tried at most; else
    None. Moving the rows inward (`_rows_inward`) cannot do this on a
    gurobipy model, which keeps such a switched row as an indicator
    constraint, outside the rows the check reads."""
    tried = 0
    for f in _comparisons(_broken_formulas(problem, z)):
        _, _, cols, coefs, constant, truths = f
        if truths or not cols or tried >= most:
            continue
        at = np.asarray(cols, dtype=np.int64)
        a = np.asarray(coefs, dtype=np.float64)
        with np.errstate(invalid="ignore", over="ignore"):
            terms = a * z[at]
            value = float(terms.sum()) + constant
            size = float(np.abs(terms).sum()) + abs(constant)
        if not math.isfinite(value) or not math.isfinite(size) or abs(value) > 4 * (1e-5 + _tolerance(size)):
            continue
        band = RELATIVE_TOLERANCE * size
        # (onto the boundary, then past it on the side the point is on, then the other)
        targets = [0.0] + [value + s * 4 * (band + _rounding(size)) for s in ((1.0, -1.0) if value >= 0 else
                                                                               (-1.0, 1.0))]
        movable = [k for k in np.argsort(-np.abs(a), kind="stable").tolist()
                   if not problem.integer[at[k]] and a[k] != 0.0][:2]
        for target in targets:
            for k in movable:
                if tried >= most:
                    return None
                tried += 1
                j = int(at[k])
                trial = z.copy()
                trial[j] = float(z[j] + (target - value) / a[k])
                if target == 0.0:
                    # (a few units in the last place further, until the doubles agree)
                    for _ in range(16):
                        now = float(a @ trial[at]) + constant
                        if abs(now) <= _rounding(size) or now == 0.0:
                            break
                        trial[j] = float(np.nextafter(trial[j], -math.copysign(math.inf, now * a[k])))
                v = trial[j]
                if not (lower[j] <= v <= upper[j] and problem.lower[j] <= v <= problem.upper[j]):
                    continue
                if problem.worst_fault(trial) is None:
                    return trial
    return None


def _broken_formulas(problem, z, most=4):
    """The formulas of the model's logic that `z` breaks as the check reads
    them (the objective's where its value as written is off), `most` at
    most."""
    broken = []
    for _, formula in problem.checks:
        if len(broken) >= most:
            return broken
        if formula[0] != "unread" and not problem.formula_holds(formula, z):
            broken.append(formula)
    if problem.objective_check is not None and problem.objective_check[0] != "unread" and problem.objective_fault(
            z) is not None:
        broken.append(problem.objective_check)
    return broken


def _snapped(problem, z):
    """`z` with each continuous column that an `==` of it alone in the
    model's logic holds within 1e-6 (relative) set to the value it names;
    None where none does."""
    out = None
    for f in _comparisons(problem._formulas()):
        _, op, cols, coefs, constant, _ = f
        if op != "==" or len(cols) != 1 or problem.integer[cols[0]] or not coefs[0]:
            continue
        j, value = cols[0], -constant / coefs[0]
        if z[j] != value and abs(z[j] - value) <= 1e-6 * max(1.0, abs(value)):
            out = z.copy() if out is None else out
            out[j] = value
    return out


def _rows_inward(problem, z):
    """The rows' sides moved inward by 64 units in the last place of the
    sizes summed in each at `z` (a row of one column, which bounds it, and
    rows whose two sides would cross are left as they are); None where the
    problem has no rows."""
    m = problem.row_lower.size
    if m == 0:
        return None
    size = np.bincount(problem.rows, weights=np.abs(problem.values * z[problem.cols]), minlength=m)
    lo, hi = problem.row_lower, problem.row_upper
    with np.errstate(invalid="ignore"):
        step = 64 * 2.220446049250313e-16 * (size + np.where(np.isfinite(hi), np.abs(hi), np.abs(lo)))
        new_lo, new_hi = lo + step, hi - step
        keep = ~(new_lo <= new_hi) | (lo == hi) | (np.bincount(problem.rows, minlength=m) < 2)
    new_lo[keep], new_hi[keep] = lo[keep], hi[keep]
    return new_lo, new_hi


def _truth_columns(problem):
    """Which columns are 0/1 columns that no formula of the model's logic
    reads: the columns of truths and of the sides of their comparisons, and
    any 0/1 column of the model's own that no formula reads (solved for
    again with the rest, it does no harm: the point is checked again)."""
    read = set()
    for f in _comparisons(problem._formulas()):
        read.update(f[2])
    flags = problem.integer & (problem.lower >= 0.0) & (problem.upper <= 1.0)
    flags[np.fromiter(read, dtype=np.int64, count=len(read))] = False
    return flags


def _column_scale(problem, n):
    """How far each column moves the rows: its largest coefficient (a 0/1
    column a hair off switches a row by M times as much), at least 1."""
    scale = np.ones(n)
    np.maximum.at(scale, problem.cols, np.abs(problem.values))
    return scale


def door(problem, answer):
    """The one way an answer leaves: an optimum is reported only where its
    point, read exactly as it is reported, holds for the model (every
    value finite, integer columns whole, every bound, row and constraint of
    the logic as written, the objective as written) and its objective is
    within the solver's gap of the bound its proof rests on, either way (a
    point better than that bound shows the bound wrong). Else the answer is
    UNVERIFIED, naming what fails. Nothing is mended here: the code that
    makes candidates does that, and every candidate comes here."""
    if answer is None or answer.status not in (OPTIMAL, UNBOUNDED):
        return answer
    if answer.status == UNBOUNDED:
        # (a ray leads nowhere without a point to start from)
        if answer.x is None or problem.worst_fault(answer.x, objective=False) is not None:
            return Answer(UNVERIFIED, "The solver called the problem unbounded, but no point that holds could be "
                                      "found to show it.", nit=answer.nit)
        return answer
    x = answer.x
    if x is None or x.shape != problem.c.shape:
        return Answer(UNVERIFIED, "The solver called the problem solved but gave no point to check.", nit=answer.nit)
    fault = problem.worst_fault(x)
    if fault is not None:
        return _unverified(answer, fault)
    fun = problem.objective(x)
    bound = answer.bound
    if bound is None and not problem.integer.any():
        bound = fun  # (an LP solver's optimum is its own bound)
    if bound is None or not math.isfinite(bound):
        return Answer(UNVERIFIED, "The optimum could not be verified: its proof gives no bound.", nit=answer.nit)
    if not (_within_gap(fun, bound) and _within_gap(bound, fun)):
        value, bound = problem.objective_value(fun), problem.objective_value(bound)
        return Answer(UNVERIFIED, f"The optimum could not be verified: a point that holds has the objective "
                                  f"{value!r}, and the bound of its proof, {bound!r}, leaves a gap of "
                                  f"{abs(value - bound)!r}.", nit=answer.nit)
    answer.fun = fun
    return answer


def settle(run, problem, tolerance, first_tolerance=None):
    """The answer to report: an `Answer` whose status is linprog's, or 5
    (UNVERIFIED) where the solver's point could not be checked; `x` is the
    checked point and `fun` its objective c.x where the status is 0. It
    leaves by `door`."""
    return door(problem, _settled(_loop_safe(run, problem), problem, tolerance, first_tolerance))


# HiGHS's MIP presolve, strengthening a row that holds an integer column
# and an entry at this fraction of the row's largest or less, can loop
# without end, reading no time limit there: 5e-5*x beside 1e9*unit at the
# default integrality tolerance, 1.3e-4*b beside 123456*neg at 1e-8, and
# 5e-5*ten beside 1e5*y (ten continuous, bounded by a switched row) at 1e-9,
# so the fraction grows as the tolerance shrinks below the default.
LOOPING_SPREAD = 1e-9


def _least_spread(problem):
    """The least size of an entry over the largest entry of its row, over
    the rows that hold an integer column; inf where there is none."""
    on_integer = problem.integer[problem.cols] if problem.cols.size else np.zeros(0, dtype=bool)
    if not on_integer.any():
        return math.inf
    size = np.abs(problem.values)
    m = problem.row_lower.size
    largest = np.zeros(m)
    np.maximum.at(largest, problem.rows, size)
    mixed = (np.bincount(problem.rows, weights=on_integer, minlength=m)[problem.rows] > 0) & (size > 0)
    with np.errstate(divide="ignore", invalid="ignore"):
        spread = size[mixed] / largest[problem.rows[mixed]]
    spread = spread[np.isfinite(spread)]
    return float(spread.min()) if spread.size else math.inf


def _presolve_may_loop(spread, tolerance):
    """Whether a MIP presolve at the integrality tolerance `tolerance` (None:
    the default) may loop on rows whose least spread is `spread`."""
    tolerance = DEFAULT_TOLERANCE if tolerance is None else min(float(tolerance), DEFAULT_TOLERANCE)
    return spread <= LOOPING_SPREAD * DEFAULT_TOLERANCE / max(tolerance, TIGHTEST_TOLERANCE)


def _loop_safe(run, problem, spread=None):
    """`run`, its MIP solves without presolve where that presolve may loop
    (`_presolve_may_loop`, at the solve's tolerance: `loops`); its LP solves
    as they were. Its `presolved` is `run` itself, for a solve whose verdict
    without presolve slipped: HiGHS without presolve called a MIP infeasible
    that its presolved solve answers (rows of 1e6 beside a 0/1 column at
    1e-5). `spread`: the problem's `_least_spread`, where known."""
    spread = _least_spread(problem) if spread is None else spread
    if not _presolve_may_loop(spread, TIGHTEST_TOLERANCE):
        return run

    def loops(tolerance):
        return _presolve_may_loop(spread, tolerance)

    def safe(lower, upper, integer, tolerance, presolve, cost, rows=None, **limit):
        presolve = presolve and not (integer and loops(tolerance))
        return run(lower, upper, integer, tolerance, presolve, cost, rows=rows, **limit)

    scaled = getattr(run, "scaled", None)
    safe.scaled = None if scaled is None else _loop_safe(scaled, problem, spread)
    safe.presolved = run
    safe.loops = loops
    return safe


def _settled(run, problem, tolerance, first_tolerance=None):
    is_mip = bool(problem.integer.any())
    tolerances = [tolerance]
    if is_mip and first_tolerance is not None and first_tolerance > tolerance:
        # Where rows reach sizes at which the integrality tolerance is below
        # what doubles resolve, a solve at a tolerance they resolve first.
        tolerances.insert(0, first_tolerance)
    lower, upper = problem.lower, problem.upper
    spent = 0.0  # the processor seconds of the solves themselves, checks aside
    for k, tol in enumerate(tolerances):
        tol = tol if is_mip else None
        start = _processor_clock()
        answer = solve_past_slips(run, problem, lower, upper, tol)
        spent += _processor_clock() - start
        if _open_verdict(answer):
            # HiGHS left it open: the constraints alone tell the two apart.
            probe = solve_past_slips(run, problem, lower, upper, tol, cost=np.zeros(problem.c.size))
            detail = answer.message.replace("The problem is unbounded or infeasible. ", "")
            if probe.status == OPTIMAL:
                answer.status = UNBOUNDED
                answer.message = f"The problem is unbounded (its constraints alone hold at a point). {detail}"
            elif probe.status == INFEASIBLE:
                answer.status = INFEASIBLE
                answer.message = f"The problem is infeasible (its constraints alone hold at no point). {detail}"
        if answer.status != OPTIMAL or answer.x is None:
            if k + 1 < len(tolerances):
                continue
            if (answer.status == INFEASIBLE or _failed(answer)) and is_mip:
                return _infeasible_checked(run, problem, answer, tol)
            if _failed(answer):
                return Answer(OTHER, f"HiGHS could not solve the problem, with presolve or without: "
                                     f"{answer.message}", nit=answer.nit)
            if answer.status == UNBOUNDED:
                return _unbounded_checked(run, problem, answer, tol)
            return answer
        # (the test of the solver's bound by the relaxation and the second
        # opinion share one time: what each costs is a share of the solve's)
        limited = _within_seconds(run, second_opinion_seconds(spent)) if is_mip else run
        checked = _verified(run, problem, answer, tol, relax=True, probe=limited)
        if checked.status == UNVERIFIED and k + 1 < len(tolerances):
            continue
        # (a small MIP solved again at the tolerance the rows asked for: the
        # looser first solve's bound, beside gaps of 1e-5 at 5000, cut off 6
        # and proved 4)
        asked = tolerances[-1] if tol is not None and _small(problem) else tol
        return _solved_again(limited, problem, checked, asked)
    return answer


def _unbounded_checked(run, problem, answer, tolerance):
    """An unbounded verdict with a point that holds (found with no
    objective, its integer columns made whole and the rest solved again
    where it leans on its tolerances) as its `x`; INFEASIBLE where the
    constraints alone have no point; else as it was, without a point,
    which the door does not let out as unbounded."""
    zero = np.zeros(problem.c.size)
    probe = solve_past_slips(run, problem, problem.lower, problem.upper, tolerance, cost=zero)
    if probe.status == INFEASIBLE and not problem.integer.any():
        return Answer(INFEASIBLE, "The problem is infeasible: the solver called it unbounded, but its constraints "
                                  "alone hold at no point.", nit=answer.nit)
    if probe.status != OPTIMAL or probe.x is None:
        return answer
    z = _point_that_holds(run, problem, probe, tolerance)
    if z is not None:
        answer.x = z
    return answer


def _point_that_holds(run, problem, probe, tolerance, most=PROBE_SOLVES):
    """A point that holds for the constraints (the objective aside) from
    `probe`, a solve with no objective, or None: its integer columns made
    whole, else the rest solved again with them fixed, else each way of the
    integer column it leans on most (y = 1e-9 within the integrality
    tolerance of 1000000000.5*y == a with a = 1), `most` solves at most."""
    zero = np.zeros(problem.c.size)
    integer = problem.integer
    scale = _column_scale(problem, problem.c.size)
    boxes = [(problem.lower, problem.upper)]
    solves = 0
    while boxes:
        lo, hi = boxes.pop()
        if probe is None:
            if solves >= most:
                return None
            solves += 1
            probe = solve_past_slips(run, problem, lo, hi, tolerance, cost=zero)
        x, probe = probe.x if probe.status == OPTIMAL else None, None
        if x is None:
            continue
        z = _clean(problem, x)
        if problem.worst_fault(z, objective=False) is None:
            return z
        if not integer.any():
            return None
        fixed_lo, fixed_hi = lo.copy(), hi.copy()
        fixed_lo[integer] = fixed_hi[integer] = z[integer]
        polished = run(fixed_lo, fixed_hi, False, tolerance, True, zero)
        if polished.status == OPTIMAL and polished.x is not None:
            w = _clean(problem, polished.x)
            if problem.worst_fault(w, objective=False) is None:
                return w
        whole = np.round(x)
        off = np.where(integer, np.abs(x - whole) * scale, 0.0)
        j = int(np.argmax(off))
        if not off[j] > 0:
            continue
        for lo_j, hi_j in ((whole[j] + 1, hi[j]), (lo[j], whole[j] - 1), (whole[j], whole[j])):
            if lo_j <= hi_j:
                b_lo, b_hi = lo.copy(), hi.copy()
                b_lo[j], b_hi[j] = lo_j, hi_j
                boxes.append((b_lo, b_hi))
    return None


def _relaxation(run, problem, tolerance):
    """The LP relaxation's answer (once more without presolve where that
    fails), its bound its own value, which holds for every point of the
    model; None where it has no point."""
    relaxed = run(problem.lower, problem.upper, False, tolerance, True, None)
    if relaxed.status != OPTIMAL or relaxed.x is None or _not_a_point(relaxed):
        relaxed = run(problem.lower, problem.upper, False, tolerance, False, None)
    if relaxed.status != OPTIMAL or relaxed.x is None or _not_a_point(relaxed):
        return None
    relaxed.bound = problem.objective(relaxed.x)
    return relaxed


def _branched(run, problem, tolerance, relaxed, best=None, most=PROBE_SOLVES, boxes=None):
    """(status, best (c.x, point) or None, the bound its closed branches
    prove) of branching on the relaxation's answer as on a solver's (or on
    `boxes`, see _Search.settle), `most` MIP solves at most, each branch
    closed by `best` where given (a checked point already found)."""
    search = _Search(run, problem, tolerance, most=most)
    search.best = best
    status, _ = search.settle(relaxed, boxes)
    return status, search.best, search.proven


def _from_relaxation(run, problem, tolerance, most=MOST_SOLVES):
    """(point, its c.x, the relaxation's bound) of the best checked point
    found by branching on the LP relaxation's point (`most` MIP solves at
    most), or None where that settles on none. The relaxation's bound holds
    for every point of the model."""
    relaxed = _relaxation(run, problem, tolerance)
    if relaxed is None:
        return None
    status, best, _ = _branched(run, problem, tolerance, relaxed, most=most)
    if status != OPTIMAL:
        return None
    return best[1], best[0], relaxed.bound


def _infeasible_checked(run, problem, answer, tolerance):
    """A MIP solver's "no point" tested against the LP relaxation, whose
    feasible set holds the model's: beside rows kept 1e-5 apart by a big-M
    HiGHS can call a MIP infeasible, with and without presolve, while a
    point holds every row. So the relaxation's point is branched on as the
    solver's would be: where that finds a checked point, the verdict is
    broken, and the point is optimal only within the gap of the
    relaxation's bound; else the answer is not vouched for. A MIP solve
    that failed (HiGHS's "Solve error" beside entries of 1e9, with presolve
    and without) is settled the same way, and reported as a failure only
    where that finds nothing."""
    failed = _failed(answer)
    found = _from_relaxation(run, problem, tolerance)
    if found is None or not _within_gap(found[1], found[2]):
        # (the rows scaled, where the run can: see _scaled_opinion)
        scaled = _solved_scaled(run, problem, tolerance)
        if scaled is not None:
            scaled.message = ("Optimization terminated successfully. (The MIP solve " +
                              ("failed" if failed else "found no point") + "; solved with its rows scaled, it "
                              "found one that holds.)")
            return scaled
    if found is None:
        if failed:
            return Answer(OTHER, f"HiGHS could not solve the problem, with presolve or without, nor show a point "
                                 f"from its LP relaxation: {answer.message}", nit=answer.nit)
        return answer
    z, value, bound = found
    if _within_gap(value, bound):
        message = ("Optimization terminated successfully. (The MIP solve " + ("failed" if failed else "found no point")
                   + "; a point that holds is within the gap of the LP relaxation's bound.)")
        checked = Answer(OPTIMAL, message, z, bound, nit=answer.nit)
        checked.fun = value
        return checked
    value, bound = problem.objective_value(value), problem.objective_value(bound)
    message = (f"The solver {'failed' if failed else 'found no point'}, but one holds with the objective "
               f"{value!r}; the bound of the LP "
               f"relaxation, {bound!r}, leaves a gap of {abs(value - bound)!r}.")
    return Answer(UNVERIFIED, message, nit=answer.nit)


def _clock():
    import time

    return time.monotonic()


def _processor_clock():
    import time

    return time.process_time()


def second_opinion_seconds(first):
    """The seconds the second opinion of a solve that took `first` seconds
    may take (see SECOND_OPINION_SHARE)."""
    return max(SECOND_OPINION_SHARE * float(first), SECOND_OPINION_FLOOR)


def _within_seconds(run, seconds):
    """`run`, its solves together stopped once the process has spent
    `seconds` of processor time from now (a solve asked for then stops at
    once, with LIMIT and no point; each is given what is left as its time
    limit, never past DEADLINE where that is set); `run` itself where
    `seconds` is None. What the run carries (`scaled`, `presolved`,
    `loops`) keeps to the same time."""
    if seconds is None:
        return run
    deadline = _processor_clock() + seconds

    def within(solve):
        if solve is None:
            return None

        def limited(lower, upper, integer, tolerance, presolve, cost, rows=None, seconds=None):
            left = deadline - _processor_clock()
            if seconds is not None:
                left = min(left, seconds)
            if DEADLINE is not None:
                left = min(left, DEADLINE - DEADLINE_MARGIN - _clock())
            if not left > 0:
                return Answer(LIMIT, "Time limit reached. (The second opinion's time is spent.)")
            return solve(lower, upper, integer, tolerance, presolve, cost, rows=rows, seconds=left)

        return limited

    limited = within(run)
    limited.scaled = within(getattr(run, "scaled", None))
    if getattr(run, "presolved", None) is not None:
        limited.presolved = within(run.presolved)
    if getattr(run, "loops", None) is not None:
        limited.loops = run.loops
    return limited


def _small(problem):
    """Whether a MIP is small enough to be solved twice at little cost."""
    return problem.c.size + problem.values.size <= SECOND_OPINION


def _solved_again(run, problem, checked, tolerance, solver="HiGHS", seconds=None):
    """A MIP presolve may misread rows switched this tightly (a tolerance
    below HiGHS's default) and cut off every optimal point, with a bound to
    match (`0 != h + 1000000*a` beside other switched rows of h lost a = 1);
    so may a solve at that tolerance where the rows' entries reach 1e11
    (a truth over 1e9*neg - 1e9*y), whose rows ask for a tolerance past
    what HiGHS takes. No check of the point can see that. So the MIP is
    solved again without presolve, as the Gurobi path does, and at the
    tightest tolerance HiGHS takes where the rows asked for more than their
    floor: the better checked point is
    kept, and where a solve finds a better value but no point that holds,
    the first is not vouched for. A presolve can cut off the optimum at
    the default tolerance too, beside a cost of 1e9 on a 0/1 column, with
    its own value as its bound: a small MIP is always solved again without
    it (`SECOND_OPINION`), a second solve that costs little there.
    `seconds`, where given: the processor seconds every solve of the second
    opinion takes together (`second_opinion_seconds`, `_within_seconds`); a
    solve stopped by it leaves the first answer standing, unless the point
    it had found holds and is better beyond the gap: then the first is not
    vouched for."""
    if checked.status != OPTIMAL or tolerance is None:
        return checked
    # (at the tolerance the check tightened to, where it did)
    tolerance = min(tolerance, checked.tolerance or tolerance)
    if tolerance >= DEFAULT_TOLERANCE and not _small(problem):
        return checked
    run = _within_seconds(run, seconds)
    # (both without presolve: at the tightest tolerance HiGHS's presolve may
    # loop without end on a small model, reading no time limit there)
    for tightest, tol in ((False, tolerance), (True, TIGHTEST_TOLERANCE)):
        if tightest and not TIGHTEST_TOLERANCE < tolerance <= FLOOR_TOLERANCE:
            break
        again = run(problem.lower, problem.upper, True, tol, False, None)
        margin = ABSOLUTE_GAP + RELATIVE_GAP * abs(checked.fun)
        how = "without presolve" if not tightest else f"at the integrality tolerance {tol!r}"
        if again.status == LIMIT:
            return _stopped_opinion(problem, checked, again, f"solved again {how}", solver)
        if again.status != OPTIMAL or again.x is None or not problem.objective(again.x) < checked.fun - margin:
            continue
        better = _verified(run, problem, again, tol)
        if better.status != OPTIMAL:
            first = _first_stands(run, problem, checked, tol)
            if first is not None:
                checked = first
                continue
            return Answer(UNVERIFIED, f"The optimum could not be verified: solved again {how}, {solver} found "
                                      f"a better value ({better.message})", nit=checked.nit)
        if better.fun < checked.fun - margin:
            checked = better
    return _scaled_opinion(run, problem, checked, tolerance, solver)


def _stopped_opinion(problem, checked, again, how, solver):
    """The answer where a solve of the second opinion (`how`) stopped at its
    time limit with `again`: the checked first answer, unless the point it
    found holds as the model is written and is better than the first beyond
    the gap, which shows the first not optimal: then UNVERIFIED."""
    if again.x is None:
        return checked
    z = _clean(problem, again.x)
    margin = ABSOLUTE_GAP + RELATIVE_GAP * abs(checked.fun)
    if not np.all(np.isfinite(z)) or not problem.objective(z) < checked.fun - margin:
        return checked
    if problem.worst_fault(z) is not None:
        return checked
    found, first = problem.objective_value(problem.objective(z)), problem.objective_value(checked.fun)
    return Answer(UNVERIFIED, f"The optimum could not be verified: {how}, {solver} found a point that holds with "
                              f"the objective {found!r}, better than {first!r}, before its time limit, and no "
                              f"proof of either.", nit=checked.nit)


def _scaled_opinion(run, problem, checked, tolerance, solver="HiGHS"):
    """Where the run can solve the rows scaled (`run.scaled`: rows of 1e6
    and more brought to entries near 1), the MIP solved so once more. HiGHS
    holds a row to an absolute tolerance, below the rounding of the sums of
    rows of 1e9: there its branch and bound can throw away the optimum and
    prove a worse point optimal, with a bound to match (a big-M of 8e9 made
    it call -5 optimal where -6 is). A better point the scaled solve finds
    is kept once it holds as the model is written. One that does not is no
    reason to doubt the first: the scaled rows are held to a looser
    tolerance. A solve stopped at its time limit: as `_stopped_opinion`."""
    scaled = getattr(run, "scaled", None)
    if scaled is None:
        return checked
    margin = ABSOLUTE_GAP + RELATIVE_GAP * abs(checked.fun)
    again = scaled(problem.lower, problem.upper, True, tolerance, True, None)
    if again.status == LIMIT:
        return _stopped_opinion(problem, checked, again, "solved again with its rows scaled", solver)
    better = _checked_scaled(run, problem, again, tolerance, below=checked.fun - margin)
    return better if better is not None and better.fun < checked.fun - margin else checked


def _solved_scaled(run, problem, tolerance, below=math.inf):
    """The MIP solved with its rows scaled (`run.scaled`), its point checked
    (and polished with the rows as they are) and its bound the scaled
    solve's; None where the run cannot scale, or the solve finds no point
    whose objective is below `below`, or none that holds."""
    scaled = getattr(run, "scaled", None)
    if scaled is None:
        return None
    again = scaled(problem.lower, problem.upper, True, tolerance, True, None)
    return _checked_scaled(run, problem, again, tolerance, below)


def _checked_scaled(run, problem, again, tolerance, below=math.inf):
    """`_solved_scaled` of the scaled solve's answer `again`."""
    if again.status != OPTIMAL or again.x is None or not problem.objective(again.x) < below:
        return None
    checked = _verified(run, problem, again, tolerance)
    return checked if checked.status == OPTIMAL else None


def _first_stands(run, problem, checked, tolerance):
    """The checked optimum `checked`, proven once more (or bettered) by
    branching on the LP relaxation's point from it, a few solves at most,
    every branch closed; None where that does not settle. A second solve
    that finds a better value at a point that holds for no model (one that
    leans on its tolerances) casts doubt on the first solve's bound; this
    proof does not lean on it."""
    relaxed = run(problem.lower, problem.upper, False, tolerance, True, None)
    if relaxed.status != OPTIMAL or relaxed.x is None or _not_a_point(relaxed):
        return None
    relaxed.bound = problem.objective(relaxed.x)
    status, best, proven = _branched(run, problem, tolerance, relaxed, (checked.fun, checked.x))
    if status != OPTIMAL:
        return None
    checked.fun, checked.x = best
    checked.bound = proven
    return checked


def _verified(run, problem, answer, tolerance, relax=False, probe=None):
    """The solver's optimal `answer` checked (see settle); `relax`: `run`
    can solve the LP relaxation (integer False), which then tests the
    solver's bound, by the solves of `probe` where given (`run` bounded in
    time: where it stops, the checked point and the solver's bound stand)."""
    if not problem.integer.any():
        z = _clean(problem, answer.x)
        fault = problem.worst_fault(z)
        if fault is not None:
            # Once more without presolve before the point is given up.
            again = run(problem.lower, problem.upper, False, None, False, None)
            if again.status == OPTIMAL and again.x is not None and problem.worst_fault(_clean(problem, again.x)) is None:
                z, fault = _clean(problem, again.x), None
        if fault is not None:
            nudged = _nudged(run, problem, problem.lower, problem.upper, z, None)
            if nudged is not None:
                z, fault = nudged, None
        if fault is not None:
            return _no_point(answer, problem) or _unverified(answer, fault)
        # (an LP's optimum is its own bound)
        answer.x, answer.fun = z, problem.objective(z)
        answer.bound = answer.fun
        return answer
    search = _Search(run, problem, tolerance)
    status, z = search.settle(answer)
    if status == UNVERIFIED and relax:
        # No point near the solver's holds; one near the relaxation's may,
        # proven by the relaxation's bound.
        found = _from_relaxation(run, problem, search.tolerance, PROBE_SOLVES)
        if found is not None and _within_gap(found[1], found[2]):
            answer.x, answer.fun, answer.tolerance = found[0], found[1], search.tolerance
            answer.bound = found[2]
            return answer
    proven = search.proven
    # (the relaxation tests the bound of a MIP small enough for a second
    # opinion, or of one whose switched rows asked for a tolerance past the
    # default, beside rows of 1e9 where a solver's bound has been wrong; a
    # larger one's bound is the solver's, as its verdict is)
    tight = search.tolerance is not None and search.tolerance < DEFAULT_TOLERANCE
    if status == OPTIMAL and relax and (tight or _small(problem)):
        broken = _broken_bound(search, answer, probe)
        if broken is not None:
            status, z = broken
            if status == UNVERIFIED:
                return _unproven(answer, problem, z)
            z, proven = z
    if status == OPTIMAL:
        answer.x, answer.fun, answer.tolerance = z, problem.objective(z), search.tolerance
        answer.bound = proven
        return answer
    if status == INFEASIBLE:
        # Every whole value of the columns the solver leaned on leaves no point.
        return Answer(INFEASIBLE, "The problem is infeasible. (The solver's points hold only within its "
                                  "tolerances, and none with whole integer columns.)", nit=answer.nit)
    return _no_point(answer, problem) or _unverified(answer, search.fault)


def _broken_bound(search, answer, run=None):
    """None where the LP relaxation leaves the solver's bound standing;
    else (OPTIMAL, (point, bound)) for a checked point that breaks it and
    is within the gap of the bound (the relaxation's, or its branches'), or
    (UNVERIFIED, (point's value, solver's bound, relaxation's bound)). The
    relaxation and its branches are solved by `run` (the search's own
    where None): a solve it stops leaves the bound standing."""
    p = search.problem
    value = search.best[0]
    if run is not None and run is not search.run:
        import copy

        search = copy.copy(search)
        search.run = run
    relaxed = _relaxation(search.run, p, search.tolerance)
    if relaxed is None:
        return None
    bound = relaxed.bound
    if _within_gap(value, bound):
        return None
    z = search.candidate(p.lower, p.upper, relaxed.x)
    if z is None and (search.tolerance is not None and search.tolerance < DEFAULT_TOLERANCE
                      or _small(p) and _whole_to_the_solver(p, relaxed.x, search.tolerance)):
        return _probed(search, answer, relaxed)
    if z is None or _within_gap(value, p.objective(z)):
        return _split_on_truth(search, answer, relaxed) if _small(p) else None
    found = p.objective(z)
    if _within_gap(found, bound):
        return OPTIMAL, (z, bound)
    # The solver's bound is broken, and the relaxation's is far: its point is
    # branched on from the better point.
    return _probed(search, answer, relaxed, (found, z))


def _whole_to_the_solver(problem, x, tolerance):
    """Whether every integer column of `x` is within the integrality
    tolerance of a whole number: a MIP solver takes such a relaxation's
    point for a whole one, and beside rows that its rounding breaks (x at
    1e-11 for 1e9*ten + 1e9*x > 2.5e9) has thrown the optimum away with it."""
    k = problem.integer
    return bool(np.all(np.abs(x[k] - np.round(x[k])) <= (tolerance or DEFAULT_TOLERANCE)))


def _split_on_truth(search, answer, relaxed):
    """`_broken_bound` where the relaxation's point gives no better checked
    point but sets a truth otherwise than the settled point: the problem
    split on that truth's 0/1 column, each way solved and checked as a
    branch (`_probed`). Gurobi's relaxation drops its indicator rows, and
    beside `0.0001*z + 1000000*neg == -1000000` Gurobi has proven 0 for
    `maximize 3*(1000*z >= 1000.0000015)` while, with the truth fixed at
    1, it finds z = 2 and 3."""
    p = search.problem
    if search.flags is None:
        search.flags = _truth_columns(p)
    other = np.flatnonzero(search.flags & (np.round(relaxed.x) != np.round(search.best[1])))
    if not other.size:
        return None
    j = int(other[0])
    boxes = []
    for value in (np.round(relaxed.x[j]), np.round(search.best[1][j])):
        lower, upper = p.lower.copy(), p.upper.copy()
        lower[j] = upper[j] = value
        boxes.append((lower, upper))
    return _probed(search, answer, relaxed, boxes=boxes)


def _probed(search, answer, relaxed, start=None, boxes=None):
    """`_broken_bound` where no checked point comes of the relaxation's
    point itself, on rows switched so tightly that HiGHS has vouched for a
    bound no point keeps (a truth over 1e9*neg beside 0/1 columns): the
    relaxation's point is branched on as the solver's is, a few solves at
    most, each branch closed by the settled value (or by `start`, a better
    checked point already found). A better checked point breaks the bound:
    it is optimal where every branch is closed, else nothing is vouched
    for."""
    status, best, proven = _branched(search.run, search.problem, search.tolerance, relaxed, start or search.best,
                                     boxes=boxes)
    if best is search.best or _within_gap(search.best[0], best[0]):
        return None
    if status == OPTIMAL:
        return OPTIMAL, (best[1], proven)
    solver = answer.bound if answer.bound is not None and math.isfinite(answer.bound) else search.best[0]
    return UNVERIFIED, (best[0], solver, relaxed.bound)


def _unproven(answer, problem, values):
    found, solver, bound = (problem.objective_value(v) for v in values)
    message = (f"The solver's optimum could not be verified: a point that holds has the objective {found!r}, "
               f"past the solver's bound {solver!r}, and the bound of the LP relaxation, {bound!r}, "
               f"leaves a gap of {abs(found - bound)!r}.")
    return Answer(UNVERIFIED, message, nit=answer.nit)


def _no_point(answer, problem):
    """INFEASIBLE where a row holds at no point within the bounds, else None."""
    row = problem.impossible_row()
    if row is None:
        return None
    return Answer(INFEASIBLE, f"The problem is infeasible: {row}.", nit=answer.nit)


def _unverified(answer, fault):
    what = fault[1] if fault else "a row"
    message = (f"The solver's optimal point could not be verified: with whole integer columns it breaks {what}, "
               f"and no point that holds could be shown optimal.")
    return Answer(UNVERIFIED, message, nit=answer.nit)


# The runs through HiGHS (`highs_run`, `linprog_run`, `solver_run`) are in
# _solve_policy_highs.py, which a script carries after this text.
if globals().get("__package__"):  # imported as a module, not pasted into a script
    from ._solve_policy_highs import (  # noqa: E402, F401
        PROGRESS_AFTER,
        PROGRESS_EVERY,
        SMALL_ENTRY,
        HighsProgress,
        highs_run,
        linprog_run,
        logged,
        quiet_highs,
        solver_run,
    )
