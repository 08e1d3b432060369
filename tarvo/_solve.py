"""Package-level solving: an OPL model file (and its data) to the results map
that the emitted SciPy script leaves under "scipy_output".

The problem is built natively and handed to HiGHS in sparse form, so large
models never pass through a script text; `solve_via_script` runs the emitted
script instead and serves as the reference the native path is checked
against."""
import time
from pathlib import Path

import numpy as np

STATUS_TEXT = {0: "OPTIMAL", 1: "ITERATION_LIMIT", 2: "INFEASIBLE", 3: "UNBOUNDED"}

# gurobipy's error code for a model beyond what its licence allows; the
# licence bundled with the package solves at most 2000 variables and 2000
# constraints.
GUROBI_SIZE_LIMIT = 10010


class SolverLicenceError(RuntimeError):
    """The solver's licence does not allow a model of this size."""


def _read(path):
    data = Path(path).read_bytes()
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as exc:
        # Say which file, and where in it, as the parsers do for their own errors.
        line = data.count(b"\n", 0, exc.start) + 1
        raise UnicodeDecodeError(exc.encoding, exc.object, exc.start, exc.end,
                                 f"{exc.reason} (in {path}, line {line}: the file must be UTF-8 text)") from None


def _texts(model_path, data_path):
    return _read(model_path), (_read(data_path) if data_path else None)


def _names(model_path, data_path):
    """The file names as the caller gave them, for error reports."""
    return {"model_name": str(model_path), "data_name": str(data_path) if data_path else None}


def solve(model_path, data_path=None, solver="scipy"):
    """Compile and solve an OPL model; returns the results map."""
    from ._extras import missing_extra
    from ._solvers import SOLVERS, generator_class, known, names_text
    from .tarvo_core import OPLCompiler

    if not known(solver):
        raise ValueError(f"Unknown solver: {solver!r} (expected {names_text('or')})")
    if solver != "scipy":
        # Other back ends are solved through the script they emit.
        _, script, _ = OPLCompiler().compile_model(*_texts(model_path, data_path), solver=solver,
                                                   **_names(model_path, data_path))
        namespace = {"results_container": {}}
        try:
            exec(compile(script, f"<tarvo-{solver}>", "exec"), namespace)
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
            raise
        return namespace["results_container"][SOLVERS[solver].results_key]
    ast, data = OPLCompiler().parse(*_texts(model_path, data_path), **_names(model_path, data_path))
    problem = generator_class("scipy")(ast, data).build_problem(arrays=True)
    return solve_problem(problem)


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

        from .linear_problem_highs import build_highs_model, stdout_to_stderr

        with stdout_to_stderr():
            start = time.time()
            h = build_highs_model(problem)
            h.setOptionValue("output_flag", False)
            run_interruptibly(h)
        model_status = h.getModelStatus()
        if model_status == highspy.HighsModelStatus.kSolveError:
            # A numerical slip of the presolve: once more without it.
            h.setOptionValue("presolve", "off")
            with stdout_to_stderr():
                run_interruptibly(h)
            model_status = h.getModelStatus()
        status, message = _linprog_outcome(highspy, h, model_status)
        if model_status == highspy.HighsModelStatus.kUnboundedOrInfeasible:
            # As the script: the probe settles the status, the message stays the solve's.
            status = _unbounded_or_infeasible(highspy, h)
        end = time.time()
        status_str = STATUS_TEXT.get(status, "ERROR")
        if status == 0 and model_status == highspy.HighsModelStatus.kOptimal:
            values = h.getSolution().col_value
            solution = {name: float(values[i]) + 0.0 for i, name in enumerate(problem.var_names)}
            info = h.getInfo()
            results["solution"] = solution
            results["objective_value"] = float(info.objective_function_value)
            results["status"] = status_str
            results["stats"] = {
                "status": status,
                "message": message,
                # (as SciPy counts them: simplex iterations, else interior point ones)
                "nit": int(info.simplex_iteration_count or info.ipm_iteration_count),
                "crossover_nit": int(getattr(info, "crossover_iteration_count", -1)),
                "time": end - start,
            }
        else:
            results["status"] = status_str
            results["message"] = message
            results["objective_value"] = None
    except Exception as e:  # reported in the map, as the script does
        results["status"] = "ERROR"
        results["message"] = str(e)
        results["objective_value"] = None
    return results


def run_interruptibly(h):
    """`h.run()` in HiGHS's own solver thread while this one waits, so that
    Ctrl-C (SIGINT) is seen at once: the solve is cancelled through HiGHS's
    interrupt callbacks, the solver thread is waited for, and the
    KeyboardInterrupt goes on to the caller with the model left usable."""
    h.HandleUserInterrupt = True
    h.startSolve()
    try:
        while not h.wait(0.05)[0]:
            pass
    except KeyboardInterrupt:
        h.cancelSolve()
        while True:
            try:
                if h.wait(0.05)[0]:
                    break
            except KeyboardInterrupt:
                pass  # already stopping
        raise


def _unbounded_or_infeasible(highspy, h):
    """HiGHS left open whether the problem is unbounded or infeasible: the
    constraints alone, solved without the objective, tell the two apart (3
    or 2; 4 when that solve does not say either)."""
    from .linear_problem_highs import stdout_to_stderr

    ms = highspy.HighsModelStatus
    n = h.getNumCol()
    if n:
        h.changeColsCost(n, np.arange(n, dtype=np.int32), np.zeros(n))
    with stdout_to_stderr():
        run_interruptibly(h)
    probe = h.getModelStatus()
    if probe == ms.kOptimal:
        return 3
    if probe == ms.kInfeasible:
        return 2
    return 4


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


def _linprog_outcome(highspy, h, model_status):
    """The status number and message SciPy's linprog gives for the solve `h`
    has finished with `model_status`."""
    ms = highspy.HighsModelStatus
    status, text = _linprog_table(highspy).get(model_status, (4, ""))
    limits = (ms.kTimeLimit, ms.kIterationLimit, ms.kSolutionLimit)
    info = h.getInfo()
    is_mip = any(int(t) for t in h.getLp().integrality_)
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

    _, script, _ = OPLCompiler().compile_model(*_texts(model_path, data_path), solver="scipy")
    namespace = {"results_container": {}}
    with stdout_to_stderr():
        exec(compile(script, "<tarvo-scipy>", "exec"), namespace)
    return namespace["results_container"]["scipy_output"]
