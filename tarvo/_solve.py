"""Package-level solving: an OPL model file (and its data) to the results map
that the emitted SciPy script leaves under "scipy_output".

The problem is built natively and handed to HiGHS in sparse form, so large
models never pass through a script text; `solve_via_script` runs the emitted
script instead and serves as the reference the native path is checked
against."""

import contextlib
import io
import re
import signal
import sys
import threading
import time
from pathlib import Path

import numpy as np

from ._file_text import decoded_with_notice

# (5: the solver called a point optimal that could not be verified)
STATUS_TEXT = {0: "OPTIMAL", 1: "ITERATION_LIMIT", 2: "INFEASIBLE", 3: "UNBOUNDED", 5: "UNVERIFIED"}

# gurobipy's error code for a model beyond what its licence allows; the
# licence bundled with the package solves at most 2000 variables and 2000
# constraints.
GUROBI_SIZE_LIMIT = 10010


class SolverLicenceError(RuntimeError):
    """The solver's licence does not allow a model of this size."""


def _read(path):
    return decoded(Path(path).read_bytes(), path)


def decoded(data, path):
    """The text of the bytes `data` read from the file `path`."""
    from ._solve_policy import to_stderr

    text, notice = decoded_with_notice(data, path)
    if notice:
        to_stderr(f"tarvo: {notice}\n")
    return text


def _texts(model_path, data_path):
    return _read(model_path), (_read(data_path) if data_path else None)


def _names(model_path, data_path):
    """The file names as the caller gave them, for error reports."""
    return {"model_name": str(model_path), "data_name": str(data_path) if data_path else None}


def solve(model_path, data_path=None, solver="scipy"):
    """Compile and solve an OPL model; returns the results map."""
    from ._extras import missing_extra
    from ._script_run import run_in_pieces
    from ._solvers import SOLVERS, canonical, generator_class, known, names_text
    from .semantic_error import at_model_file
    from .tarvo_core import OPLCompiler

    if not known(solver):
        raise ValueError(f"Unknown solver: {solver!r} (expected {names_text('or')})")
    solver = canonical(solver)
    texts, names = _texts(model_path, data_path), _names(model_path, data_path)
    if _blank(texts[0]):
        from ._solve_policy import to_stderr

        # (solved as it is, to the optimum 0 of nothing, but not without a word)
        to_stderr(f"tarvo: the model {model_path} is empty: it states no variable, objective or constraint.\n")
    # The compiler hands the back end its tree natively: no Python tree of
    # the model is made.
    parsed, includes = OPLCompiler()._parse_native(*texts, **names)
    # (the data's text is not read again: faults are placed in the model's)
    texts = (texts[0], None)
    if solver == "scipy":
        with _faults_placed(names["model_name"], texts[0], includes):
            problem = generator_class("scipy")(parsed)._build_problem_once()
        # (the parsed model is not needed by the solve)
        del parsed, texts
        return solve_problem(problem, _owned=True)
    # Other back ends are solved through the script they emit.
    generator = generator_class(solver)(parsed)
    del parsed
    with _faults_placed(names["model_name"], texts[0], includes):
        script = generator.generate_code()
    # (the generator's tree is not needed by the solve)
    places = getattr(generator, "script_places", ())
    del generator
    # The script prints nothing: standard output holds the caller's results
    # and its other threads' prints, and what the script would print (a
    # line for every variable) is in the results map.
    namespace = {"results_container": {}, "print": _silent}
    script_file = f"<tarvo-{solver}>"
    try:
        if solver == "gurobi":
            namespace["_tarvo_env"] = _quiet_gurobi_env()
            namespace["_tarvo_progress_callback"] = gurobi_progress()
        # (compiled in pieces: compile() of the whole text holds the interpreter lock for seconds)
        run_in_pieces(script, script_file, namespace)
    except ModuleNotFoundError as exc:
        # The script's solver library is an optional part: say which extra installs it.
        raise missing_extra(exc) or exc
    except Exception as exc:
        if solver == "gurobi" and getattr(exc, "errno", None) == GUROBI_SIZE_LIMIT:
            model = namespace.get("model")
            size = f" ({model.NumVars} variables, {model.NumConstrs} constraints)" if model is not None else ""
            raise SolverLicenceError(
                f"The model{size} is larger than the Gurobi licence in use allows (the size-limited "
                f"licence bundled with gurobipy solves at most 2000 variables and 2000 constraints): "
                f"{exc}"
            ) from exc
        fault = script_fault(exc, script, script_file, places)
        if fault is None:
            raise
        raise at_model_file(fault, names["model_name"], texts[0], includes) or fault from exc
    if _interrupted(namespace.get("model")):
        # Gurobi takes Ctrl-C itself and stops the solve: go on as the HiGHS path does.
        raise KeyboardInterrupt
    results = namespace["results_container"][SOLVERS[solver].results_key]
    if "stats" in results:
        results["stats"] = same_stats(results["stats"])
    return results


# The keys of "stats" in an optimum's results map, on every back end: those
# of the SciPy script (linprog's result) and those of the gurobipy script
# (Gurobi's attributes), each filled from what its solver tells; None where
# it tells nothing.
STATS_KEYS = ("status", "message", "nit", "crossover_nit", "time", "MIPGap", "Runtime", "NodeCount", "IterCount")


def same_stats(stats):
    """`stats` of one back end's script with the keys of every other's
    (STATS_KEYS, in that order): a gurobipy model's `stats` gain the SciPy
    script's keys (status 0 and its message for the optimum, its iteration
    count, its run time), the SciPy results Gurobi's names of the same
    counts (no MIP gap or node count: the solve does not keep them)."""
    given = dict(stats)
    if "Runtime" in given:
        # (gurobipy: the results are written only for an optimum, GRB.OPTIMAL)
        given.setdefault("status", 0)
        given.setdefault("message", "Optimization terminated successfully. (Gurobi status 2: OPTIMAL)")
        given.setdefault("nit", _whole(given.get("IterCount")))
        given.setdefault("crossover_nit", None)
        given.setdefault("time", given["Runtime"])
    else:
        given.setdefault("MIPGap", None)
        given.setdefault("Runtime", given.get("time"))
        given.setdefault("NodeCount", None)
        # (the SciPy results give -1 where HiGHS counted none, as for a MIP)
        nit = given.get("nit")
        given.setdefault("IterCount", nit if nit is not None and nit >= 0 else None)
    return {key: given.get(key) for key in STATS_KEYS}


def _whole(count):
    return None if count is None else int(count)


_COMMENTS = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)


def _blank(model_text):
    """Whether a model text holds nothing but blanks and comments."""
    return not _COMMENTS.sub("", model_text).strip()


def _printing_to_stderr():
    """The `print` of a script run here: to standard error (sys.stderr as
    it is when the solve starts), where it can be shown (`to_stderr`)."""
    from ._solve_policy import to_stderr

    stream = sys.stderr

    def printing(*args, sep=" ", end="\n", file=None, flush=False):
        if stream is None:
            return
        text = io.StringIO()
        print(*args, sep=sep, end=end, file=text)
        to_stderr(text.getvalue(), stream)

    return printing


def _silent(*args, **kwargs):
    pass


def _quiet_gurobi_env():
    """A gurobipy environment for the script's model whose log, the licence
    banner included, goes nowhere: Gurobi writes it to the process's
    standard output itself."""
    import gurobipy

    return gurobipy.Env(params={"OutputFlag": 0})


# How often a gurobipy solve's callback takes Ctrl-C back (seconds).
HOLD_CTRL_C_EVERY = 0.05


def hold_ctrl_c():
    """Gives Ctrl-C back to Python's own handler (at the level of the
    process), where gurobipy's solve had put Gurobi's: that one writes a line
    of its own on standard output, which is the caller's. The callback it runs
    in then raises KeyboardInterrupt, which stops the solve as Gurobi's own
    handler would. Only the main thread may set a handler."""
    if threading.current_thread() is not threading.main_thread():
        return
    handler = signal.getsignal(signal.SIGINT)
    if handler is not None:
        signal.signal(signal.SIGINT, handler)


def gurobi_progress(clock=None, write=None):
    """The progress callback of a gurobipy solve whose log is off: once the
    solve has run PROGRESS_AFTER seconds (`_solve_policy`), a line of where
    it stands on standard error every PROGRESS_EVERY seconds, as a long
    HiGHS solve shows its own log. It keeps Ctrl-C Python's (`hold_ctrl_c`)."""
    from gurobipy import GRB

    from . import _solve_policy

    clock = clock or time.monotonic
    write = write or _solve_policy.to_stderr
    last, last_hold = [None], [None]
    reads = {
        GRB.Callback.MIP: (
            "MIP",
            (("nodes", GRB.Callback.MIP_NODCNT), ("best", GRB.Callback.MIP_OBJBST), ("bound", GRB.Callback.MIP_OBJBND)),
        ),
        GRB.Callback.MIPSOL: (
            "MIP",
            (
                ("nodes", GRB.Callback.MIPSOL_NODCNT),
                ("best", GRB.Callback.MIPSOL_OBJBST),
                ("bound", GRB.Callback.MIPSOL_OBJBND),
            ),
        ),
        GRB.Callback.SIMPLEX: (
            "simplex",
            (("iterations", GRB.Callback.SPX_ITRCNT), ("objective", GRB.Callback.SPX_OBJVAL)),
        ),
        GRB.Callback.BARRIER: (
            "barrier",
            (("iterations", GRB.Callback.BARRIER_ITRCNT), ("objective", GRB.Callback.BARRIER_PRIMOBJ)),
        ),
    }

    def callback(model, where):
        now = clock()
        if last_hold[0] is None or now - last_hold[0] >= HOLD_CTRL_C_EVERY:
            last_hold[0] = now
            hold_ctrl_c()
        if where not in reads:
            return
        ran = model.cbGet(GRB.Callback.RUNTIME)
        if ran < _solve_policy.PROGRESS_AFTER or (last[0] is not None and now - last[0] < _solve_policy.PROGRESS_EVERY):
            return
        if last[0] is None:
            write(f"(Gurobi has run {ran:.0f} s; where it stands, a line every {_solve_policy.PROGRESS_EVERY:g} s:)\n")
        last[0] = now
        stage, items = reads[where]
        write(
            f"Gurobi {stage} at {ran:.0f} s: "
            + ", ".join(f"{name} {model.cbGet(what):g}" for name, what in items)
            + "\n"
        )

    return callback


# gurobipy's status of a solve that Ctrl-C stopped (GRB.INTERRUPTED).
GUROBI_INTERRUPTED = 11


def _interrupted(model):
    try:
        return model is not None and model.Status == GUROBI_INTERRUPTED
    except Exception:  # not a gurobipy model, or one already freed
        return False


@contextlib.contextmanager
def _faults_placed(model_name, model_text, includes=None):
    """Faults of the model found while the back end builds it name the
    user's file and quote the model line, as the compiler's own do."""
    from .semantic_error import SemanticError, at_model_file

    try:
        yield
    except SemanticError as exc:
        placed = at_model_file(exc, model_name, model_text, includes)
        if placed is None:
            raise
        raise placed from exc


# The errors a script raises for the model's data (a missing entry, an index
# out of range, a value of the wrong kind), as opposed to the solver's own.
_DATA_ERRORS = (LookupError, TypeError, ValueError, ArithmeticError, NameError)


def script_fault(exc, script, script_file, places):
    """A SemanticError naming the part of the model whose lines of the
    emitted script raised `exc` (a missing data entry, an index out of
    range): the key or error, the expression that looked it up, the
    constraint (or objective, or declaration) and its model line. None when
    the error came from elsewhere. `places` are the generator's
    `script_places`."""
    from .semantic_error import SemanticError

    if not isinstance(exc, _DATA_ERRORS):
        return None
    # The innermost frame of the script itself.
    at, tb = None, exc.__traceback__
    while tb is not None:
        if tb.tb_frame.f_code.co_filename == script_file:
            at = tb
        tb = tb.tb_next
    if at is None:
        return None
    line = at.tb_lineno
    around = [p for p in places if p[0] <= line <= p[1]]
    if not around:
        return None
    _, _, place, model_line = min(around, key=lambda p: p[1] - p[0])
    script_lines = script.split("\n")
    script_line = script_lines[line - 1] if 0 < line <= len(script_lines) else ""
    # (the whole expression is read for its index; a message quotes only a short one)
    whole = _failed_expression(at, line, script_line)
    expr = whole if whole is not None and len(whole) <= 80 else None
    outside = _outside_family(exc, expr, script, at.tb_frame.f_globals)
    if outside is None:
        outside = _missing_entry(exc, whole, at.tb_frame)
    if expr is not None and any(text in expr for text in _SCRIPT_ONLY):
        expr = None  # (a message quotes the model, never the script's own code)
    if outside is not None:
        what = outside
    elif isinstance(exc, KeyError) and len(exc.args) == 1:
        what = f"No entry for key {exc.args[0]!r}" + (f" in {expr}" if expr else "")
    else:
        what = f"{type(exc).__name__}: {exc}" + (f" in {expr}" if expr else "")
    where = place + (f" at line {model_line}" if model_line is not None else "")
    fault = SemanticError(f"{what} (in {where})", lineno=model_line)
    fault.add_note(f"raised by line {line} of the emitted script: {script_line.strip()[:200]}")
    return fault


# Text only the script writes, never the model: a read of data that may be a
# dict or a list, the position of a set's element, gurobipy and numpy calls.
_SCRIPT_ONLY = ("isinstance", "_index[", "gp.", "np.", "numpy.", "_tarvo")

_FAMILY_READ = re.compile(r"([A-Za-z_]\w*)\[")


def _outside_family(exc, expr, script, namespace):
    """The words the SciPy back end refuses an index of a decision variable
    outside its declared dimensions in ("Index [4] for 'x' is out of
    declared domain (4 not in [1..3])"), for the KeyError of a script's
    family of variables read at `expr`; None for any other error. The
    dimensions are those the script's `_tarvo_add_vars` line made the family
    over: a range's ends, a set's name."""
    if not isinstance(exc, KeyError) or len(exc.args) != 1 or not expr:
        return None
    read = _FAMILY_READ.match(expr)
    if read is None:
        return None
    name = read.group(1)
    family = namespace.get(name)
    if not isinstance(family, dict) or not family:
        return None
    dimensions = _family_dimensions(name, script, namespace)
    if dimensions is None:
        return None
    key = exc.args[0]
    index = list(key) if len(dimensions) > 1 and isinstance(key, tuple) else [key]
    if len(index) != len(dimensions):
        return None
    details = []
    for value, dimension in zip(index, dimensions):
        if isinstance(dimension, range):
            whole = isinstance(value, int) and not isinstance(value, bool)
            if not whole or value not in dimension:
                details.append(f"{value} not in [{dimension.start}..{dimension.stop - 1}]")
        elif value not in set(namespace.get(dimension) or ()):
            details.append(f"{value} not in {dimension}")
    if not details:
        return None
    return f"Index {index!r} for '{name}' is out of declared domain ({'; '.join(details)})"


def _family_dimensions(name, script, namespace):
    """The dimensions of the script's family `name`, each a range or the
    name of a set, as its `_tarvo_add_vars` line gives them; None where the
    line says otherwise."""
    import ast

    start = f"{name} = _tarvo_add_vars(model, "
    line = next((t for t in script.split("\n") if t.startswith(start)), None)
    if line is None:
        return None
    try:
        call = ast.parse(line).body[0].value
        over = call.args[1]
        parts = over.args if isinstance(over, ast.Call) and ast.unparse(over.func) == "itertools.product" else [over]
        dimensions = []
        for part in parts:
            if isinstance(part, ast.Name):
                dimensions.append(part.id)
            elif isinstance(part, ast.Call) and ast.unparse(part.func) == "range":
                ends = [eval(compile(ast.Expression(arg), "<tarvo-range>", "eval"), namespace) for arg in part.args]
                dimensions.append(range(*ends))
            else:
                return None
    except Exception:  # a line of another shape: the plain words stay
        return None
    return dimensions


def _missing_entry(exc, expr, frame):
    """The words the SciPy back end refuses a read of a parameter at an index
    it has no entry for in ("No entry for index [4] in 'p'"), for the
    KeyError or IndexError of a script's read of data at `expr`; None for any
    other error. The index is the model's own: a list's position is read
    back as the index it was made from."""
    import ast

    if not isinstance(exc, (KeyError, IndexError)) or not expr:
        return None
    try:
        node = ast.parse(expr, mode="eval").body
    except SyntaxError:
        return None
    parts = []
    while isinstance(node, ast.Subscript):
        parts.append(node.slice)
        node = node.value
    if not isinstance(node, ast.Name) or not parts:
        return None
    scope = {**frame.f_globals, **frame.f_locals}
    held = scope.get(node.id)
    if not isinstance(held, (list, dict)) or isinstance(held, _variable_families()):
        return None
    index = []
    for part in reversed(parts):
        if (
            isinstance(part, ast.Call)
            and isinstance(part.func, ast.Name)
            and part.func.id == "_tarvo_position"
            and part.args
        ):
            part = part.args[0]
        try:
            index.append(eval(compile(ast.Expression(part), "<tarvo-index>", "eval"), scope))
        except Exception:  # an index the frame no longer reads: the plain words stay
            return None
    return f"No entry for index {index!r} in '{node.id}'"


def _variable_families():
    """Dictionaries of gurobipy (a family of variables), which are no data."""
    gp = sys.modules.get("gurobipy")
    return (gp.tupledict,) if gp is not None else ()


def _failed_expression(tb, line, script_line):
    """The text of the expression whose evaluation failed on `line`, from
    the positions Python keeps for each instruction; None when unknown or
    longer than 2,000 characters."""
    try:
        positions = list(tb.tb_frame.f_code.co_positions())[tb.tb_lasti // 2]
    except (AttributeError, IndexError):
        return None
    start_line, end_line, start, end = positions
    if start_line != line or end_line != line or start is None or end is None:
        return None
    # (columns count bytes of the UTF-8 text)
    text = script_line.encode("utf-8")[start:end].decode("utf-8", "replace")
    return text if 0 < len(text) <= 2000 else None


def solve_problem(problem, *, _owned=False):
    """Solves a LinearProblem with HiGHS; the results map of the SciPy script,
    its status words and solver messages included. Ctrl-C stops the solve and
    raises KeyboardInterrupt. `_owned`: the problem is this call's alone (that
    of tarvo.solve), and its arrays go once HiGHS's arrays are made."""
    results = {}
    if not problem.var_names:
        feasible = all(abs(b) <= 1e-9 for b in problem.b_eq) and all(b >= -1e-9 for b in problem.b_ub)
        results["status"] = "OPTIMAL" if feasible else "INFEASIBLE"
        results["objective_value"] = float(problem.objective_offset) if feasible else None
        results["solution"] = {}
        return results
    try:
        from . import _solve_policy as policy
        from .linear_problem_highs import problem_arrays

        start = time.time()
        # (HiGHS's arrays hold the entries, bounds, kinds and costs: an owned
        # problem's own go as they are made)
        arrays = problem_arrays(problem, _owned=_owned)
        is_mip = bool(arrays.integrality.any())
        checked = _checked_problem(policy, arrays, problem)
        # (the checked problem holds what HiGHS is handed)
        del arrays
        # The tolerance the model's switched rows need (the script sets the same).
        tolerance = float(getattr(problem, "integrality_tolerance", 1e-6)) if is_mip else None
        first = getattr(problem, "solve_tolerance", None)
        answer = policy.settle(
            policy.highs_run(checked, run=run_interruptibly, own_thread=True),
            checked,
            tolerance,
            None if first is None else float(first),
        )
        end = time.time()
        status_str = STATUS_TEXT.get(answer.status, "ERROR")
        if answer.status == policy.OPTIMAL:
            results["solution"] = dict(zip(problem.var_names, answer.x.tolist()))
            results["objective_value"] = checked.objective_value(answer.fun)
            results["status"] = status_str
            results["stats"] = same_stats(
                {
                    "status": answer.status,
                    "message": answer.message,
                    "nit": int(answer.nit),
                    "crossover_nit": int(answer.crossover_nit if answer.crossover_nit is not None else -1),
                    "time": end - start,
                }
            )
        else:
            results["status"] = status_str
            results["message"] = answer.message
            results["objective_value"] = None
    except Exception as e:  # reported in the map, as the script does
        results["status"] = "ERROR"
        results["message"] = str(e)
        results["objective_value"] = None
    return results


def run_interruptibly(h):
    """`h.run()` in a solver thread of its own while this one waits, so that
    Ctrl-C (SIGINT) is seen at once: the solve is cancelled through HiGHS's
    interrupt callbacks, the solver thread is waited for, and the
    KeyboardInterrupt goes on to the caller with the model left usable.
    (highspy's own startSolve shares one lock among all its models, so
    solves in several threads at once would refuse each other.)"""
    from ._solve_policy import logged

    h.HandleUserInterrupt = True
    _wait_interruptibly(lambda: logged(h, lambda model: model.run()), cancel=h.cancelSolve)


def _wait_interruptibly(work, cancel=None):
    """`work()` on a thread of its own while this one waits, so that Ctrl-C
    raises KeyboardInterrupt at once. With `cancel`, the work is cancelled
    and waited for first; without, it is left to finish on its (daemon)
    thread, its result unused."""
    import threading

    done = threading.Event()
    failure = []

    def body():
        try:
            work()
        except BaseException as exc:  # handed to the waiting thread
            failure.append(exc)
        finally:
            done.set()

    thread = threading.Thread(target=body, name="tarvo-solve", daemon=True)
    try:
        # (Ctrl-C may come while start() waits for the thread to run: the
        # work has begun then, and must be cancelled and waited for too, or
        # an exiting interpreter meets a solver thread that returns into it)
        thread.start()
        while not done.wait(0.05):
            pass
    except KeyboardInterrupt:
        if cancel is not None and thread.ident is not None:
            # (again until the work ends: it may start another solve meanwhile)
            while True:
                cancel()
                try:
                    if done.wait(0.05):
                        break
                except KeyboardInterrupt:
                    pass  # already stopping
        raise
    if failure:
        raise failure[0]


def _held(field, keep):
    """A property set to `value` that holds keep(value) in `field`."""
    return property(lambda self: getattr(self, field), lambda self, value: setattr(self, field, keep(value)))


def _shared(values):
    """A bound every column shares as a read-only view of one number."""
    if values.size and (values == values[0]).all():
        return np.broadcast_to(values[:1].copy(), values.shape)
    return values


def _narrow(index):
    return index.astype(np.int32, copy=False) if index.size and index.max() < 2**31 else index


def _columns_from_starts(self):
    """The entries' columns, made from where each column starts when first
    read (by the check, once HiGHS holds its copy of the problem)."""
    if self._cols is None:
        starts = self.column_starts
        self._cols = np.repeat(np.arange(starts.size - 1, dtype=np.int32), np.diff(starts))
    return self._cols


def _lean_problem(policy):
    """The policy's Problem holding its entries' rows as int32, their
    columns only as where each column starts (`column_starts`), and a bound
    that every column shares once (a view of one number), so that beside
    the arrays HiGHS is handed and copies, it holds little."""

    class LeanProblem(policy.Problem):
        lower = _held("_lower", _shared)
        upper = _held("_upper", _shared)
        rows = _held("_rows", _narrow)
        # (the columns it is made with are not kept: the starts say them)
        cols = property(_columns_from_starts, lambda self, value: setattr(self, "_cols", None))

    return LeanProblem


# Entries from which the pages freed before the hand-over go back to the system.
_LARGE_ENTRIES = 1 << 22


def _checked_problem(policy, arrays, problem):
    """The problem as the solve policy checks it, from the arrays HiGHS was
    given, its costs `c` as the generator built them (in minimisation form,
    the policy's own) and its entries in the order HiGHS holds them, by
    column and then row: the policy hands them to HiGHS as they are, with
    no copy. The arrays' entries are taken (set to None)."""
    assert not arrays.handed, "the check reads c as built, not the objective a HiGHS model is handed"
    from .model_files import entries_by_column, return_free_pages

    # (by a counting sort, which holds no order of the entries' size; the
    # rows' own go once these are made)
    rows, _, values, starts = entries_by_column(arrays.start, arrays.index, arrays.value, arrays.n, columns=False)
    arrays.start = arrays.index = arrays.value = None
    checked = _lean_problem(policy)(
        arrays.cost,
        arrays.lower,
        arrays.upper,
        arrays.integrality != 0,
        (rows, np.zeros(0, dtype=np.int32), values),
        arrays.row_lower,
        arrays.row_upper,
        names=problem.var_names,
        checks=getattr(problem, "checks", ()),
        objective_check=getattr(problem, "objective_check", None),
        maximize=arrays.maximize,
        offset=arrays.offset,
    )
    # (HiGHS is handed the entries with these starts as they are)
    checked.column_starts = starts
    if values.size >= _LARGE_ENTRIES:
        # (the freed rows' pages would count beside HiGHS's copy; on a small
        # problem, faulting them in again costs more than they weigh)
        return_free_pages()
    return checked


def solve_via_script(model_path, data_path=None):
    """Solves through the emitted SciPy script (the reference path). What
    the script prints goes to standard error, as HiGHS's log does."""
    from ._script_run import run_in_pieces
    from .tarvo_core import OPLCompiler

    texts = _texts(model_path, data_path)
    # (a fault of the model names the user's file, as with tarvo.solve)
    script = OPLCompiler()._compile_script(*texts, solver="scipy", model_name=str(model_path))
    models = []
    namespace = {"results_container": {}, "_tarvo_highs_models": models, "print": _printing_to_stderr()}

    def cancel():
        for h in models:
            h.cancelSolve()

    # Ctrl-C cancels the script's HiGHS solve and waits for it to stop (a
    # solve left running would outlive the interpreter).
    _wait_interruptibly(lambda: run_in_pieces(script, "<tarvo-scipy>", namespace), cancel=cancel)
    return namespace["results_container"]["scipy_output"]
