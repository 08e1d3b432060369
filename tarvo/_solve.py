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
    from ._solvers import SOLVERS, generator_class, known, names_text
    from .tarvo_core import OPLCompiler

    if not known(solver):
        raise ValueError(f"Unknown solver: {solver!r} (expected {names_text('or')})")
    if solver != "scipy":
        # Other back ends are solved through the script they emit.
        _, script, _ = OPLCompiler().compile_model(*_texts(model_path, data_path), solver=solver,
                                                   **_names(model_path, data_path))
        namespace = {"results_container": {}}
        exec(compile(script, f"<tarvo-{solver}>", "exec"), namespace)
        return namespace["results_container"][SOLVERS[solver].results_key]
    ast, data = OPLCompiler().parse(*_texts(model_path, data_path), **_names(model_path, data_path))
    problem = generator_class("scipy")(ast, data).build_problem()
    return solve_problem(problem)


def solve_problem(problem):
    """Solves a LinearProblem with HiGHS; the results map of the SciPy script."""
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
            h.run()
            end = time.time()
        model_status = h.getModelStatus()
        if model_status == highspy.HighsModelStatus.kSolveError:
            # A numerical slip of the presolve: once more without it.
            h.setOptionValue("presolve", "off")
            with stdout_to_stderr():
                h.run()
            model_status = h.getModelStatus()
        if model_status == highspy.HighsModelStatus.kUnboundedOrInfeasible:
            model_status = _unbounded_or_infeasible(highspy, h)
        status = _linprog_status(highspy, model_status)
        status_str = STATUS_TEXT.get(status, "ERROR")
        message = h.modelStatusToString(model_status)
        if status == 0:
            values = h.getSolution().col_value
            solution = {name: float(values[i]) + 0.0 for i, name in enumerate(problem.var_names)}
            objective = h.getInfo().objective_function_value
            results["solution"] = solution
            results["objective_value"] = float(objective)
            results["status"] = status_str
            info = h.getInfo()
            results["stats"] = {
                "status": status,
                "message": message,
                "nit": int(getattr(info, "simplex_iteration_count", -1)),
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


def _unbounded_or_infeasible(highspy, h):
    """HiGHS left open whether the problem is unbounded or infeasible: the
    constraints alone, solved without the objective, tell the two apart."""
    from .linear_problem_highs import stdout_to_stderr

    ms = highspy.HighsModelStatus
    n = h.getNumCol()
    if n:
        h.changeColsCost(n, np.arange(n, dtype=np.int32), np.zeros(n))
    with stdout_to_stderr():
        h.run()
    probe = h.getModelStatus()
    if probe == ms.kOptimal:
        return ms.kUnbounded
    if probe == ms.kInfeasible:
        return ms.kInfeasible
    return ms.kUnboundedOrInfeasible


def _linprog_status(highspy, model_status):
    """The status numbers of SciPy's linprog for a HiGHS model status."""
    ms = highspy.HighsModelStatus
    if model_status == ms.kOptimal:
        return 0
    if model_status in (ms.kIterationLimit, ms.kTimeLimit, ms.kSolutionLimit):
        return 1
    if model_status == ms.kInfeasible:
        return 2
    if model_status in (ms.kUnbounded, ms.kUnboundedOrInfeasible):
        return 3
    return 4


def solve_via_script(model_path, data_path=None):
    """Solves through the emitted SciPy script (the reference path)."""
    from .tarvo_core import OPLCompiler

    from .linear_problem_highs import stdout_to_stderr

    _, script, _ = OPLCompiler().compile_model(*_texts(model_path, data_path), solver="scipy")
    namespace = {"results_container": {}}
    with stdout_to_stderr():
        exec(compile(script, "<tarvo-scipy>", "exec"), namespace)
    return namespace["results_container"]["scipy_output"]
