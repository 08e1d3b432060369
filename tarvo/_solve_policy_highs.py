"""The runs of the solve policy (tarvo/_solve_policy.py) through HiGHS: by
highspy (`highs_run`, the in-process solve and the script where highspy is
installed) and by SciPy's `linprog` (`linprog_run`), each a `run` for
`settle`. The emitted SciPy script carries this text after the policy's
own, so both paths run the same code."""
import math
import re
import warnings

import numpy as np

if "settle" not in globals():  # imported as a module, not pasted after the policy
    from ._solve_policy import (
        INFEASIBLE,
        LIMIT,
        OPTIMAL,
        OTHER,
        UNBOUNDED,
        Answer,
        to_stderr,
    )


def linprog_run(c, A_ub, b_ub, A_eq, b_eq, integrality, disp=False, scale=False):
    """A `run` for `settle` through SciPy's linprog. `scale`: the rows are
    scaled as highs_run scales them; without, the run's `scaled` solves
    them so (None where no row would be)."""
    from scipy.optimize import linprog
    from scipy.sparse import csr_matrix

    ub_scales = second = None
    if scale:
        A_ub, ub_scales = _scaled_matrix(A_ub, len(b_ub))
        A_eq, eq_scales = _scaled_matrix(A_eq, len(b_eq))
        b_eq = _scaled(np.asarray(b_eq, dtype=np.float64), eq_scales)
    else:
        second = any(A is not None and len(b) and _far_entry(csr_matrix(A).data)
                     for A, b in ((A_ub, b_ub), (A_eq, b_eq)))

    def run(lower, upper, integer, tolerance, presolve, cost, rows=None, seconds=None):
        options = {"disp": disp}
        if seconds is not None:
            options["time_limit"] = max(float(seconds), 0.0)
        ub = b_ub
        if rows is not None and len(b_ub):
            # (the less-or-equal rows follow the equality rows; an equality row is never moved)
            ub = np.asarray(rows[1], dtype=np.float64)[len(b_eq):]
        ub = _scaled(np.asarray(ub, dtype=np.float64), ub_scales)
        if not presolve:
            options["presolve"] = False
        if integer and tolerance is not None:
            options["mip_feasibility_tolerance"] = tolerance
        with warnings.catch_warnings():
            # (SciPy hands the integrality tolerance to HiGHS as it is, with a warning)
            warnings.filterwarnings("ignore", message="Unrecognized options detected")
            res = linprog(c if cost is None else cost, A_ub=A_ub, b_ub=ub if len(b_ub) else None, A_eq=A_eq,
                          b_eq=b_eq if len(b_eq) else None, bounds=np.column_stack([lower, upper]), method="highs",
                          integrality=integrality if integer else None, options=options)
        bound = getattr(res, "mip_dual_bound", None)
        return Answer(res.status, str(res.message), res.x, None if bound is None else float(bound),
                      getattr(res, "nit", 0), getattr(res, "crossover_nit", None))

    run.scaled = linprog_run(c, A_ub, b_ub, A_eq, b_eq, integrality, disp, scale=True) if second else None
    return run


def _highs_outcome(highspy, h, model_status, is_mip):
    """The status number and message SciPy's linprog gives for a solve of
    `h` that ended with `model_status` (`is_mip`: some column is integer)."""
    ms = highspy.HighsModelStatus
    table = {
        ms.kModelError: (INFEASIBLE, ""),
        ms.kOptimal: (OPTIMAL, "Optimization terminated successfully. "),
        ms.kTimeLimit: (LIMIT, "Time limit reached. "),
        ms.kIterationLimit: (LIMIT, "Iteration limit reached. "),
        ms.kInfeasible: (INFEASIBLE, "The problem is infeasible. "),
        ms.kUnbounded: (UNBOUNDED, "The problem is unbounded. "),
        ms.kUnboundedOrInfeasible: (OTHER, "The problem is unbounded or infeasible. "),
    }
    status, text = table.get(model_status, (OTHER, ""))
    limits = (ms.kTimeLimit, ms.kIterationLimit, ms.kSolutionLimit)
    info = h.getInfo()
    has_solution = model_status in limits and info.objective_function_value != highspy.kHighsInf
    if model_status == ms.kOptimal or (is_mip and has_solution):
        detail = h.modelStatusToString(model_status)
    else:
        detail = (f"model_status is {h.modelStatusToString(model_status)}; "
                  f"primal_status is {h.solutionStatusToString(info.primal_solution_status)}")
    return status, f"{text}(HiGHS Status {int(model_status)}: {detail})"


# Matrix entries this small are left out of the model HiGHS is given: the
# smallest HiGHS's `small_matrix_value` takes (quiet_highs sets it), below
# which the script's row appenders store no entry either. HiGHS's own
# default, 1e-9, would drop entries a row needs: a row divided by its
# largest coefficient of 1e9 holds 1e-9 beside 1, and without it, it says
# something else.
SMALL_ENTRY = 1e-12


def _columns(p, n):
    """The entries as HiGHS holds them: column by column, each column's by
    row (entries at most SMALL_ENTRY left out), as its starts, rows and
    values. The problem's own arrays serve where they are in that order
    already: handed rows, HiGHS would hold them and its columns at once."""
    rows, values = p.rows, p.values
    # (no copy of the values' size: only the mask)
    keep = (values > SMALL_ENTRY) | (values < -SMALL_ENTRY)
    whole = bool(keep.all())
    starts = getattr(p, "column_starts", None)
    if whole and starts is not None and starts.size == n + 1:
        # (a problem that holds its entries by column says where each starts)
        return starts[:-1], rows.astype(np.int32, copy=False), values
    cols = p.cols
    if not whole:
        rows, cols, values = rows[keep], cols[keep], values[keep]
    del keep
    if cols.size > 1:
        step = np.diff(cols)
        if (step < 0).any() or ((step == 0) & (np.diff(rows) < 0)).any():
            order = np.lexsort((rows, cols))
            rows, cols, values = rows[order], cols[order], values[order]
    if cols.size and (cols[0] < 0 or cols[-1] >= n):
        # (handed columns, HiGHS cannot see an entry past the last one)
        raise ValueError("HiGHS refused the linear problem: an entry lies outside its columns")
    start = np.concatenate([[0], np.cumsum(np.bincount(cols, minlength=n)[:-1])]).astype(np.int32)
    return start, rows.astype(np.int32, copy=False), values


# A row whose largest entry is at least 2**SCALED_ROW is scaled, for the
# run's second opinion, by a power of two that brings that entry to [1, 2).
SCALED_ROW = 20


def _row_scales(rows, values, m):
    """Each row's scale (see SCALED_ROW): a power of two, so that the scaled
    row holds at exactly the points the row does. None where no row is
    scaled. HiGHS holds a row to an absolute tolerance, and beside entries
    of 1e9 that tolerance is below the rounding of the row's sum: its branch
    and bound may then throw away points that hold (a big-M of 8e9 made it
    call -5 optimal where -6 is). Scaled, the row is held to a tolerance
    2**k times as loose in its own units: the solver's points are rougher,
    but a bound it proves holds for more points, the model's among them."""
    if not _far_entry(values):
        return None
    largest = np.zeros(m)
    np.maximum.at(largest, rows, np.abs(values))
    exponent = np.frexp(largest)[1] - 1
    far = exponent >= SCALED_ROW
    if not far.any():
        return None
    return np.where(far, np.ldexp(1.0, -np.where(far, exponent, 0)), 1.0)


def _far_entry(values):
    """Whether some entry is 2**SCALED_ROW or more (told without a copy)."""
    far_off = 2.0**SCALED_ROW
    return bool(values.size) and not (-far_off < values.min() and values.max() < far_off)


def _scaled(sides, scales):
    return sides if scales is None else sides * scales


def _scaled_matrix(A, m):
    """A linprog matrix of `m` rows with its rows scaled (`_row_scales`),
    and the scales (None: as it was)."""
    if A is None or not m:
        return A, None
    from scipy.sparse import csr_matrix

    A = csr_matrix(A)
    rows = np.repeat(np.arange(m), np.diff(A.indptr))
    scales = _row_scales(rows, A.data, m)
    if scales is None:
        return A, None
    A = A.copy()
    A.data = A.data * scales[rows]
    return A, scales


def _within(sides, inf):
    """Bounds as HiGHS reads them, none past its infinity (no copy where
    that is infinity itself)."""
    return sides if inf == math.inf else np.clip(sides, -inf, inf)


def quiet_highs(highspy, log=False, own_thread=False):
    """A highspy model that prints nothing on the process's standard output,
    which belongs to the caller's results and to its other threads: HiGHS's
    banner (once in a process) and, with `log`, its log go to standard error
    (without `log`, where a long run stands, a line every few seconds:
    `HighsProgress`).
    HiGHS writes its log to a file of the model's own, read while a run goes
    on (`logged`), never through a log callback: HiGHS calls that on its own
    threads, where it waits for the interpreter lock while HiGHS holds locks
    of its own, and two solves on two threads ended each waiting for the
    other. (highspy.Highs sets its callbacks up as it is made, and HiGHS
    prints the banner then, before an option can be set: output is off at
    that point.)"""

    class QuietHighs(highspy.Highs):
        def enableCallbacks(self):
            self.setOptionValue("output_flag", False)
            super().enableCallbacks()

    h = QuietHighs()
    if own_thread:
        # HiGHS keeps a scheduler with worker threads for each thread that
        # runs a model, and tears it down as that thread ends by detaching
        # them: a worker that had ended by then crashed the process in
        # pthread_detach. A model run only on threads tarvo starts, each
        # ending after its run, runs on that one thread. (On a thread whose
        # scheduler HiGHS made already, with more threads, a run would fail:
        # the caller's own thread keeps HiGHS's default.)
        h.setOptionValue("threads", 1)
    h.setOptionValue("log_to_console", False)
    # (HiGHS holds every entry it is handed: see SMALL_ENTRY)
    h.setOptionValue("small_matrix_value", SMALL_ENTRY)
    h._tarvo_log = HighsLog(h, HighsProgress(whole=bool(log)))
    h.setOptionValue("output_flag", True)
    h.setOptionValue("log_to_console", False)
    h._tarvo_log.drain()  # (the banner, where this is the process's first model)
    h._tarvo_log.progress.arm()
    return h


def logged(h, run):
    """`run(h)` with HiGHS's log read from its file meanwhile (see quiet_highs)."""
    log = getattr(h, "_tarvo_log", None)
    if log is None:
        return run(h)
    with log.running():
        return run(h)


class HighsLog:
    """The log HiGHS writes to a file of a model's own (`log_file`), handed
    to `progress` line by line: whenever `drain` is called, and every
    LOG_POLL seconds from a thread of its own while a run goes on
    (`running`). Where no such file can be had, the model runs without its
    log: what is shown, never the answer."""

    def __init__(self, h, progress):
        import os
        import threading
        import weakref

        self.progress = progress
        self.offset = 0
        self.lock = threading.Lock()
        self.fd = log_file(h)
        if self.fd is not None:
            weakref.finalize(self, os.close, self.fd)

    def drain(self, tick=False):
        """Hands the lines HiGHS has written since to `progress`; `tick`:
        then lets it say where the run stands, where that is due."""
        import os

        if self.fd is None:
            return
        with self.lock:
            data = b""
            while True:
                chunk = os.pread(self.fd, 1 << 20, self.offset + len(data))
                if not chunk:
                    break
                data += chunk
            end = data.rfind(b"\n") + 1  # (whole lines only: the rest comes at the next read)
            self.offset += end
            for line in data[:end].decode("utf-8", "replace").splitlines(keepends=True):
                self.progress(line)
            if tick:
                self.progress.tick()

    def running(self):
        import contextlib
        import threading

        if self.fd is None:
            return contextlib.nullcontext()

        @contextlib.contextmanager
        def tailed():
            stop = threading.Event()

            def tail():
                # (woken when a progress line is due, so that it comes on time)
                while not stop.wait(self.progress.pause(LOG_POLL)):
                    self.drain(tick=True)

            reader = threading.Thread(target=tail, name="tarvo-highs-log", daemon=True)
            reader.start()
            try:
                yield
            finally:
                stop.set()
                reader.join()
                self.drain(tick=True)

        return tailed()


def log_file(h):
    """A descriptor of the file HiGHS now writes the log of `h` to, for
    reading; None where none can be had. The file has no name where the
    system makes files without one (Linux): no folder need be writable.
    Elsewhere it is made in a folder only this user can read and its name
    removed at once, HiGHS and the reader keeping it open. Either way
    nothing is left behind, however the process ends."""
    for made in (_unnamed_log_file, _named_log_file):
        try:
            fd = made(h)
        except OSError:  # (no /proc, no usable temporary folder, no descriptor left)
            continue
        if fd is not None:
            return fd
    return None


def _unnamed_log_file(h):
    import os

    if not hasattr(os, "memfd_create"):
        return None
    fd = os.memfd_create("tarvo_highs_log")
    try:
        # (HiGHS opens the file by this name, and says nothing where it cannot)
        path = f"/proc/self/fd/{fd}"
        os.close(os.open(path, os.O_WRONLY))
        h.setOptionValue("log_file", path)
    except BaseException:
        os.close(fd)
        raise
    return fd


def _named_log_file(h):
    import os
    import shutil
    import tempfile

    folder = tempfile.mkdtemp(prefix="tarvo_highs_log_")
    try:
        path = os.path.join(folder, "highs.log")
        h.setOptionValue("log_file", path)
        return os.open(path, os.O_RDONLY)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


LOG_POLL = 0.5
# How the lines of HiGHS's banner start.
BANNER = ("Running HiGHS", "Includes third-party software")


# A solve that runs longer than PROGRESS_AFTER seconds shows where it stands
# on standard error, a line every PROGRESS_EVERY seconds, so that a long
# solve is seen to go on; a short one shows nothing but the banner. The lines
# are those of a gurobipy solve (tarvo._solve.gurobi_progress).
PROGRESS_AFTER = 5.0
PROGRESS_EVERY = 5.0

# The rows of HiGHS's log that say where a run stands: (stage, the row, the
# values a progress line gives, in order). A branch and bound row is
# [Src] Proc. InQueue Leaves Expl.% BestBound BestSol Gap Cuts InLp Confl.
# LpIters Time; a simplex row is Iteration Objective, then its
# infeasibilities (Ph1:, Pr:, Du:) where there are any, and its time.
LOG_ROWS = (
    ("MIP", re.compile(r"\s*(?:[A-Za-z]\s+)?(?P<nodes>\d+)\s+\d+\s+\d+\s+\S+%\s+(?P<bound>\S+)\s+(?P<best>\S+)"
                       r"\s+\S+(?:\s+\d+){4}\s+\S+s\s*"), ("nodes", "best", "bound")),
    ("simplex", re.compile(r"\s*(?P<iterations>\d+)\s+(?P<objective>\S+)(?:\s+(?:Ph1|Pr|Du):.*)?\s+\S+s\s*"),
     ("iterations", "objective")),
)
# Values of the objective, which the log gives for the minimisation HiGHS is
# handed and a progress line in the model's own sense.
OBJECTIVE_VALUES = ("best", "bound", "objective")


def log_row(row, objective=None):
    """(stage, ((name, value), ...)) of a row of HiGHS's log that says where
    a run stands, else None. `objective`: the model's objective of a value of
    the one HiGHS minimises (Problem.objective_value)."""
    for stage, pattern, names in LOG_ROWS:
        found = pattern.fullmatch(row.rstrip("\n"))
        if found:
            break
    else:
        return None
    values = []
    for name in names:
        try:
            value = float(found[name])
        except ValueError:  # (a column of another meaning where the row's shape matched)
            return None
        if objective is not None and name in OBJECTIVE_VALUES:
            value = objective(value)
        values.append((name, value))
    return stage, tuple(values)


def progress_line(solver, stage, ran, values):
    """The line of where a solve stands after `ran` seconds."""
    return f"{solver} {stage} at {ran:.0f} s: " + ", ".join(f"{name} {value:g}" for name, value in values) + "\n"


def progress_opening(solver, ran, every):
    """The line before the first of `progress_line`."""
    return f"({solver} has run {ran:.0f} s; where it stands, a line every {every:g} s:)\n"


class HighsProgress:
    """What HiGHS's log shows: what it says while its model is made (the
    banner) passes, then its log passes whole (`whole`) or, once the model
    has run PROGRESS_AFTER seconds, a line of where the run stands every
    PROGRESS_EVERY seconds (`tick`), read from the latest row of the log
    that says it. `objective`: as for `log_row`. `clock`: seconds."""

    def __init__(self, whole=False, clock=None, write=None, objective=None):
        import time

        self.whole, self.clock, self.write = whole, clock or time.monotonic, write or to_stderr
        self.objective = objective
        self.start = None  # set once the model is made
        self.due = None  # when the next line is
        self.opened = False
        self.stands = None  # (stage, values) of the latest row

    def arm(self):
        self.start = self.clock()
        self.due = self.start + PROGRESS_AFTER

    def __call__(self, message):
        # (HiGHS's banner, which its first run in a process writes, passes always)
        if self.whole or self.start is None or message.startswith(BANNER):
            self.write(message)
            return
        stands = log_row(message, self.objective)
        if stands is not None:
            self.stands = stands

    def tick(self):
        """Writes where the run stands, where a line is due and a row has
        said it."""
        if self.whole or self.due is None or self.stands is None:
            return
        now = self.clock()
        if now < self.due:
            return
        ran = now - self.start
        if not self.opened:
            self.opened = True
            self.write(progress_opening("HiGHS", ran, PROGRESS_EVERY))
        stage, values = self.stands
        self.write(progress_line("HiGHS", stage, ran, values))
        # (on the grid of PROGRESS_EVERY from the first, however late a tick came)
        if PROGRESS_EVERY > 0:
            self.due += PROGRESS_EVERY * (math.floor((now - self.due) / PROGRESS_EVERY) + 1)
        else:
            self.due = now

    def pause(self, longest):
        """How long to wait, at most `longest`, for the next tick: a line due
        already waits for a row to say where the run stands."""
        if self.whole or self.due is None:
            return longest
        left = self.due - self.clock()
        return min(longest, left) if left > 0 else longest


def highs_run(problem, disp=False, run=None, models=None, scale=False, own_thread=False):
    """A `run` for `settle` through highspy: the problem in minimisation
    form (entries at most SMALL_ENTRY left out).
    `disp`: HiGHS's log goes to standard error, as its banner does in any
    case, and its progress on a long run (standard output holds the
    results: see `quiet_highs`).
    `run(h)` solves (default h.run()); the HiGHS model is added to the list
    `models`, where given, so that a caller on another thread can cancel its
    solve. `scale`: the rows are scaled (`_row_scales`); without, the run's
    `scaled` solves them so, on a model of its own made at its first call
    (None where no row would be scaled). `own_thread`: every run is on a
    thread tarvo starts for it (see quiet_highs)."""
    import highspy

    p = problem
    n, m = p.c.size, p.row_lower.size
    start, rows, values = _columns(p, n)
    scales = _row_scales(rows, values, m) if scale else None
    second = not scale and _far_entry(values)
    if scales is not None:
        values = values * scales[rows]
    inf = highspy.kHighsInf
    is_mip = bool(p.integer.any())
    kinds = p.integer.astype(np.uint8)
    h = quiet_highs(highspy, log=disp, own_thread=own_thread)
    # (progress lines give the objective in the model's sense, as the answer does)
    h._tarvo_log.progress.objective = getattr(p, "objective_value", None)
    status = h.passModel(n, m, int(values.size), int(highspy.MatrixFormat.kColwise),
                         int(highspy.ObjSense.kMinimize), 0.0, p.c, _within(p.lower, inf),
                         _within(p.upper, inf), _within(_scaled(p.row_lower, scales), inf),
                         _within(_scaled(p.row_upper, scales), inf),
                         start, rows, values, kinds)
    del start, rows, values
    if status == highspy.HighsStatus.kError:
        raise ValueError("HiGHS refused the linear problem")
    h.HandleUserInterrupt = True  # (cancelSolve stops a run)
    if models is not None:
        models.append(h)
    columns = []  # every column's number, made the first time a run changes them all

    def every_column():
        if not columns:
            columns.append(np.arange(n, dtype=np.int32))
        return columns[0]

    # (the bounds HiGHS was handed serve the first run as they are: setting
    # them on every column holds several copies of them at once)
    state = {"integer": True, "zero_cost": False, "bounds": (p.lower, p.upper), "rows": False}
    solve = run or (lambda model: model.run())
    solve_logged = lambda model: logged(model, solve)  # noqa: E731

    def one_run(lower, upper, integer, tolerance, presolve, zero_cost, rows=None, seconds=None):
        if rows is not None or state["rows"]:
            row_lower, row_upper = rows if rows is not None else (p.row_lower, p.row_upper)
            h.changeRowsBounds(m, np.arange(m, dtype=np.int32), _within(_scaled(row_lower, scales), inf),
                               _within(_scaled(row_upper, scales), inf))
            state["rows"] = rows is not None
        first = state["bounds"]
        if first is None or first[0] is not lower or first[1] is not upper:
            h.changeColsBounds(n, every_column(), _within(lower, inf), _within(upper, inf))
        state["bounds"] = None
        if is_mip and integer != state["integer"]:
            h.changeColsIntegrality(n, every_column(), kinds if integer else np.zeros(n, dtype=np.uint8))
            state["integer"] = integer
        wanted = zero_cost is not None
        if wanted != state["zero_cost"]:
            h.changeColsCost(n, every_column(), np.zeros(n) if wanted else p.c)
            state["zero_cost"] = wanted
        h.setOptionValue("presolve", "on" if presolve else "off")
        if tolerance is not None:
            h.setOptionValue("mip_feasibility_tolerance", float(tolerance))
        if seconds is None:
            solve_logged(h)
        else:
            # (the time limit this run was given, and the model's own back after it)
            kept = _option_value(h, "time_limit")
            h.setOptionValue("time_limit", min(max(float(seconds), 0.0), kept))
            try:
                solve_logged(h)
            finally:
                h.setOptionValue("time_limit", kept)
        model_status = h.getModelStatus()
        code, message = _highs_outcome(highspy, h, model_status, is_mip and integer)
        info = h.getInfo()
        x = None
        if model_status == highspy.HighsModelStatus.kOptimal:
            x = np.asarray(h.getSolution().col_value, dtype=np.float64)
        elif (model_status == highspy.HighsModelStatus.kTimeLimit
              and info.primal_solution_status == highspy.SolutionStatus.kSolutionStatusFeasible):
            # (the best point a run stopped at its time limit had found)
            x = np.asarray(h.getSolution().col_value, dtype=np.float64)
        bound = None
        if is_mip and integer and x is not None and math.isfinite(info.mip_dual_bound):
            bound = float(info.mip_dual_bound)
        nit = int(info.simplex_iteration_count or info.ipm_iteration_count)
        return Answer(code, message, x, bound, nit, int(getattr(info, "crossover_iteration_count", -1)))

    one_run.scaled = None
    if second:
        scaled = []

        def scaled_run(*args, **rows):
            if not scaled:
                scaled.append(highs_run(problem, disp, run, models, scale=True, own_thread=own_thread))
            return scaled[0](*args, **rows)

        one_run.scaled = scaled_run
    return one_run


def _option_value(h, name):
    """A HiGHS option's value (highspy gives it alone, or after a status)."""
    value = h.getOptionValue(name)
    return value[-1] if isinstance(value, tuple) else value


def solver_run(problem, c, A_ub, b_ub, A_eq, b_eq, integrality, disp=False):
    """The `run` the emitted script settles with: HiGHS through highspy, as
    tarvo.solve runs it, so that both paths solve the same model the same
    way; SciPy's linprog where highspy is not installed."""
    try:
        import highspy  # noqa: F401
    except ImportError:
        # (SciPy's HiGHS would log on standard output, among the results)
        return linprog_run(c, A_ub, b_ub, A_eq, b_eq, integrality)
    # (tarvo's solve_via_script gives the script a list to find the model in,
    # so that Ctrl-C stops the solve, and runs it on a thread of its own)
    models = globals().get("_tarvo_highs_models")
    return highs_run(problem, disp, models=models, own_thread=models is not None)
