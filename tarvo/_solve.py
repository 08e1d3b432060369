"""Package-level solving: an OPL model file (and its data) to the results map
that the emitted SciPy script leaves under "scipy_output".

The problem is built natively and handed to HiGHS in sparse form, so large
models never pass through a script text; `solve_via_script` runs the emitted
script instead and serves as the reference the native path is checked
against."""
import contextlib
import math
import sys
import time
from pathlib import Path

import numpy as np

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
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as exc:
        # Files written on older systems are often Latin-1, if only in a
        # comment: read them so, and say so once.
        line = data.count(b"\n", 0, exc.start) + 1
        sys.stderr.write(f"tarvo: {path} is not UTF-8 text (line {line}), so it is read as Latin-1.\n")
        return data.decode("latin-1")


def _texts(model_path, data_path):
    return _read(model_path), (_read(data_path) if data_path else None)


def _names(model_path, data_path):
    """The file names as the caller gave them, for error reports."""
    return {"model_name": str(model_path), "data_name": str(data_path) if data_path else None}


def solve(model_path, data_path=None, solver="scipy"):
    """Compile and solve an OPL model; returns the results map."""
    from ._extras import missing_extra
    from ._solvers import SOLVERS, canonical, generator_class, known, names_text
    from .semantic_error import at_model_file
    from .tarvo_core import OPLCompiler

    if not known(solver):
        raise ValueError(f"Unknown solver: {solver!r} (expected {names_text('or')})")
    solver = canonical(solver)
    texts, names = _texts(model_path, data_path), _names(model_path, data_path)
    if solver == "scipy":
        # The compiler hands the back end its tree natively: no Python tree
        # of the model is made.
        parsed, includes = OPLCompiler()._parse_native(*texts, **names)
        with _faults_placed(names["model_name"], texts[0], includes):
            problem = generator_class("scipy")(parsed).build_problem(arrays=True)
        # (the parsed model is not needed by the solve)
        del parsed, texts
        return solve_problem(problem)
    # Other back ends are solved through the script they emit.
    ast, data = OPLCompiler().parse(*texts, **names)
    generator = generator_class(solver)(ast, data)
    with _faults_placed(names["model_name"], texts[0], ast.get("includes")):
        script = generator.generate_code()
    namespace = {"results_container": {}}
    script_file = f"<tarvo-{solver}>"
    try:
        exec(compile(script, script_file, "exec"), namespace)
    except ModuleNotFoundError as exc:
        # The script's solver library is an optional part: say which extra installs it.
        raise missing_extra(exc) or exc
    except Exception as exc:
        if solver == "gurobi" and getattr(exc, "errno", None) == GUROBI_SIZE_LIMIT:
            model = namespace.get("model")
            size = (f" ({model.NumVars} variables, {model.NumConstrs} constraints)"
                    if model is not None else "")
            raise SolverLicenceError(
                f"The model{size} is larger than the Gurobi licence in use allows (the size-limited "
                f"licence bundled with gurobipy solves at most 2000 variables and 2000 constraints): "
                f"{exc}") from exc
        fault = script_fault(exc, script, script_file, getattr(generator, "script_places", ()))
        if fault is None:
            raise
        raise at_model_file(fault, names["model_name"], texts[0], ast.get("includes")) or fault from exc
    if _interrupted(namespace.get("model")):
        # Gurobi takes Ctrl-C itself and stops the solve: go on as the HiGHS path does.
        raise KeyboardInterrupt
    return namespace["results_container"][SOLVERS[solver].results_key]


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
    expr = _failed_expression(at, line, script_line)
    if isinstance(exc, KeyError) and len(exc.args) == 1:
        what = f"No entry for key {exc.args[0]!r}" + (f" in {expr}" if expr else "")
    else:
        what = f"{type(exc).__name__}: {exc}" + (f" in {expr}" if expr else "")
    where = place + (f" at line {model_line}" if model_line is not None else "")
    fault = SemanticError(f"{what} (in {where})", lineno=model_line)
    fault.add_note(f"raised by line {line} of the emitted script: {script_line.strip()[:200]}")
    return fault


def _failed_expression(tb, line, script_line):
    """The text of the expression whose evaluation failed on `line`, from
    the positions Python keeps for each instruction; None when unknown or
    long."""
    try:
        positions = list(tb.tb_frame.f_code.co_positions())[tb.tb_lasti // 2]
    except (AttributeError, IndexError):
        return None
    start_line, end_line, start, end = positions
    if start_line != line or end_line != line or start is None or end is None:
        return None
    # (columns count bytes of the UTF-8 text)
    text = script_line.encode("utf-8")[start:end].decode("utf-8", "replace")
    return text if 0 < len(text) <= 80 else None


def solve_problem(problem):
    """Solves a LinearProblem with HiGHS; the results map of the SciPy script,
    its status words and solver messages included. Ctrl-C stops the solve and
    raises KeyboardInterrupt."""
    results = {}
    if not problem.var_names:
        feasible = all(abs(b) <= 1e-9 for b in problem.b_eq) and all(b >= -1e-9 for b in problem.b_ub)
        results["status"] = "OPTIMAL" if feasible else "INFEASIBLE"
        results["objective_value"] = float(problem.objective_offset) if feasible else None
        results["solution"] = {}
        return results
    try:
        import highspy

        from . import _solve_policy as policy
        from .linear_problem_highs import solver_model_and_arrays, stdout_to_stderr

        with stdout_to_stderr():
            start = time.time()
            h, is_mip, arrays = solver_model_and_arrays(problem)
            h.setOptionValue("output_flag", False)
        checked = _checked_problem(policy, arrays, problem)
        # The tolerance the model's switched rows need (the script sets the same).
        tolerance = float(getattr(problem, "integrality_tolerance", 1e-6)) if is_mip else None
        first = getattr(problem, "solve_tolerance", None)
        answer = policy.settle(_highs_run(highspy, h, is_mip, arrays), checked, tolerance,
                               None if first is None else float(first))
        end = time.time()
        status_str = STATUS_TEXT.get(answer.status, "ERROR")
        if answer.status == policy.OPTIMAL:
            values = answer.x
            if problem.sense == "maximize":
                objective = -answer.fun + float(problem.objective_offset or 0.0)
            else:
                objective = answer.fun + float(problem.objective_offset or 0.0)
            results["solution"] = dict(zip(problem.var_names, values.tolist()))
            results["objective_value"] = objective + 0.0
            results["status"] = status_str
            results["stats"] = {
                "status": answer.status,
                "message": answer.message,
                "nit": int(answer.nit),
                "crossover_nit": int(answer.crossover_nit if answer.crossover_nit is not None else -1),
                "time": end - start,
            }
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
    h.HandleUserInterrupt = True
    _wait_interruptibly(h.run, cancel=h.cancelSolve)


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

    threading.Thread(target=body, name="tarvo-solve", daemon=True).start()
    try:
        while not done.wait(0.05):
            pass
    except KeyboardInterrupt:
        if cancel is not None:
            cancel()
            while True:
                try:
                    if done.wait(0.05):
                        break
                except KeyboardInterrupt:
                    pass  # already stopping
        raise
    if failure:
        raise failure[0]


def _checked_problem(policy, arrays, problem):
    """The problem as the solve policy checks it, from the arrays HiGHS was
    given (c in minimisation form)."""
    rows = np.repeat(np.arange(arrays.num_rows, dtype=np.int64), np.diff(arrays.start))
    return policy.Problem(-arrays.cost if arrays.maximize else arrays.cost, arrays.lower, arrays.upper,
                          arrays.integrality != 0, (rows, arrays.index, arrays.value), arrays.row_lower,
                          arrays.row_upper, names=problem.var_names, checks=getattr(problem, "checks", ()),
                          objective_check=getattr(problem, "objective_check", None), maximize=arrays.maximize,
                          offset=arrays.offset)


def _highs_run(highspy, h, is_mip, arrays):
    """A `run` of the solve policy on the HiGHS model `h`, made of `arrays`:
    each solve sets the columns' bounds, their integrality and the options
    it runs with."""
    from .linear_problem_highs import stdout_to_stderr

    n = arrays.n
    columns = np.arange(n, dtype=np.int32)
    cost = arrays.cost
    kinds = np.asarray(arrays.integrality, dtype=np.uint8) if is_mip else None
    maximize, offset = arrays.maximize, arrays.offset
    state = {"integer": True, "zero_cost": False}
    inf = highspy.kHighsInf

    def run(lower, upper, integer, tolerance, presolve, zero_cost):
        h.changeColsBounds(n, columns, np.clip(lower, -inf, inf), np.clip(upper, -inf, inf))
        if is_mip and integer != state["integer"]:
            h.changeColsIntegrality(n, columns, kinds if integer else np.zeros(n, dtype=np.uint8))
            state["integer"] = integer
        wanted = zero_cost is not None
        if wanted != state["zero_cost"]:
            h.changeColsCost(n, columns, np.zeros(n) if wanted else cost)
            state["zero_cost"] = wanted
        h.setOptionValue("presolve", "on" if presolve else "off")
        if tolerance is not None:
            h.setOptionValue("mip_feasibility_tolerance", float(tolerance))
        with stdout_to_stderr():
            run_interruptibly(h)
        model_status = h.getModelStatus()
        status, message = _linprog_outcome(highspy, h, model_status, is_mip and integer)
        info = h.getInfo()
        x = None
        if model_status == highspy.HighsModelStatus.kOptimal:
            x = np.asarray(h.getSolution().col_value, dtype=np.float64)
        bound = None
        if is_mip and integer and x is not None:
            b = float(info.mip_dual_bound)
            if math.isfinite(b):
                bound = (offset - b) if maximize else (b - offset)
        nit = int(info.simplex_iteration_count or info.ipm_iteration_count)
        return policy_answer(status, message, x, bound, nit, int(getattr(info, "crossover_iteration_count", -1)))

    from ._solve_policy import Answer as policy_answer

    return run


# SciPy's linprog status number and the start of its message for each HiGHS
# model status; the emitted script reports those.
def _linprog_table(highspy):
    ms = highspy.HighsModelStatus
    return {
        ms.kModelError: (2, ""),
        ms.kOptimal: (0, "Optimization terminated successfully. "),
        ms.kTimeLimit: (1, "Time limit reached. "),
        ms.kIterationLimit: (1, "Iteration limit reached. "),
        ms.kInfeasible: (2, "The problem is infeasible. "),
        ms.kUnbounded: (3, "The problem is unbounded. "),
        ms.kUnboundedOrInfeasible: (4, "The problem is unbounded or infeasible. "),
    }


def _linprog_outcome(highspy, h, model_status, is_mip):
    """The status number and message SciPy's linprog gives for the solve `h`
    has finished with `model_status` (`is_mip`: some column is integer)."""
    ms = highspy.HighsModelStatus
    status, text = _linprog_table(highspy).get(model_status, (4, ""))
    limits = (ms.kTimeLimit, ms.kIterationLimit, ms.kSolutionLimit)
    info = h.getInfo()
    has_solution = model_status in limits and info.objective_function_value != highspy.kHighsInf
    if model_status == ms.kOptimal or (is_mip and has_solution):
        detail = h.modelStatusToString(model_status)
    else:
        detail = (f"model_status is {h.modelStatusToString(model_status)}; "
                  f"primal_status is {h.solutionStatusToString(info.primal_solution_status)}")
    return status, f"{text}(HiGHS Status {int(model_status)}: {detail})"


def solve_via_script(model_path, data_path=None):
    """Solves through the emitted SciPy script (the reference path)."""
    from .tarvo_core import OPLCompiler

    from .linear_problem_highs import stdout_to_stderr

    texts = _texts(model_path, data_path)
    # (a fault of the model names the user's file, as with tarvo.solve)
    _, script, _ = OPLCompiler().compile_model(*texts, solver="scipy", model_name=str(model_path))
    namespace = {"results_container": {}}

    # SciPy's linprog cannot be stopped: Ctrl-C leaves it to finish unused
    # (standard output is given back at once all the same).
    with stdout_to_stderr():
        _wait_interruptibly(lambda: exec(compile(script, "<tarvo-scipy>", "exec"), namespace))
    return namespace["results_container"]["scipy_output"]
