"""The solve policy (tarvo/_solve_policy.py) on a gurobipy model: the
emitted gurobipy script carries this text after the policy's own, so a
point Gurobi calls optimal is checked, polished and, where it leans on an
integer column a hair off a whole number, branched on, as on the SciPy
paths. Gurobi's IntegralityFocus, which the script sets, keeps such points
rare; the check makes sure of it."""
import numpy as np

if "settle" not in globals():  # imported as a module, not pasted after the policy
    from ._solve_policy import (
        ABSOLUTE_GAP,
        INFEASIBLE,
        LIMIT,
        OPTIMAL,
        OTHER,
        RELATIVE_GAP,
        UNBOUNDED,
        UNVERIFIED,
        Answer,
        Problem,
        _first_stands,
        _infeasible_checked,
        _point_that_holds,
        _solved_again,
        _stopped_opinion,
        _verified,
        door,
        second_opinion_seconds,
    )
# gurobipy's model statuses as linprog's numbers (OPTIMAL 2, INFEASIBLE 3,
# INF_OR_UNBD 4, UNBOUNDED 5; the limits 7 to 10 and 16).
_GUROBI_STATUS = {2: OPTIMAL, 3: INFEASIBLE, 4: OTHER, 5: UNBOUNDED, 7: LIMIT, 8: LIMIT, 9: LIMIT, 10: LIMIT, 16: LIMIT}


def minimised(model, value, constant=0.0):
    """`value` (the objective's coefficients, or a value of it with its
    constant `constant` taken out) in the minimisation form the checks
    read: the one place a gurobipy model's maximisation turns its sign.
    `Problem.objective_value` turns it back."""
    return float(model.ModelSense) * (value - constant)


def gap_as_highs(model):
    """Sets Gurobi's MIP gaps to HiGHS's, which the check proves an optimum
    to, and takes the objective's constant out of the model while Gurobi
    solves (`gurobi_problem` adds it back): Gurobi measures its relative gap
    with the constant, HiGHS and the check without it, so beside a large
    constant Gurobi stopped at a point the check could not prove optimal."""
    model.update()
    model._tarvo_offset = getattr(model, "_tarvo_offset", 0.0) + float(model.ObjCon)
    model.ObjCon = 0.0
    model.Params.MIPGap = RELATIVE_GAP
    model.Params.MIPGapAbs = ABSOLUTE_GAP


def gap_as_written(model, callback=None):
    """Solves a MIP that Gurobi called optimal on, to a smaller gap, where
    its gap (within `gap_as_highs`'s of the objective without its constant)
    is not within as much of the objective as written too, constant and
    all: beside a constant that cancels most of the rest (12.5*z + 125 with
    z near -10, near 0 as written), Gurobi stopped 0.0125 short of the
    optimum, the gap of an objective near -125. A few rounds at most: each
    round's value sets the next round's gap."""
    for _ in range(3):
        if model.Status != 2 or not model.IsMIP or model.SolCount == 0:  # (2: GRB.OPTIMAL)
            return
        value, bound = float(model.ObjVal), float(model.ObjBound)
        written = value + getattr(model, "_tarvo_offset", 0.0)
        allowed = max(ABSOLUTE_GAP, RELATIVE_GAP * abs(written))
        if not (np.isfinite(value) and np.isfinite(bound) and np.isfinite(written)) or abs(value - bound) <= allowed:
            return
        model.Params.MIPGap = 0.0
        model.Params.MIPGapAbs = allowed
        try:
            if callback is not None:
                model.optimize(callback)
            else:
                model.optimize()
        finally:
            # (the policy's own solves keep the gaps every solve has)
            model.Params.MIPGap = RELATIVE_GAP
            model.Params.MIPGapAbs = ABSOLUTE_GAP


def gurobi_problem(model):
    """The problem of a gurobipy model as the check reads it: its linear
    rows, and the model's logic as written (`_logic_checks`): Gurobi keeps
    its indicator and general constraints and the big-M rows of switched
    comparisons only to its tolerances. A model with a quadratic objective
    or row is refused: its value would not be checked."""
    # (bounds set back after the policy's solves are pending until then:
    # read before it, they are the last branch's)
    model.update()
    variables = model.getVars()
    constraints = model.getConstrs()
    if model.NumQNZs or model.NumQConstrs:
        # The script writes no product of variables; one made here anyway is
        # outside what the check reads, so no answer to it is called optimal.
        raise ValueError("the gurobipy model holds a product of variables, which the check of its answer cannot read")
    c = minimised(model, np.asarray(model.getAttr("Obj", variables), dtype=np.float64))
    lower = np.asarray(model.getAttr("LB", variables), dtype=np.float64)
    upper = np.asarray(model.getAttr("UB", variables), dtype=np.float64)
    lower[lower <= -1e30] = -np.inf
    upper[upper >= 1e30] = np.inf
    integer = np.asarray([t != "C" for t in model.getAttr("VType", variables)], dtype=bool)
    entries, row_lower, row_upper = None, np.zeros(0), np.zeros(0)
    if constraints:
        entries = _entries(model, constraints)
        rhs = np.asarray(model.getAttr("RHS", constraints), dtype=np.float64)
        senses = np.asarray(model.getAttr("Sense", constraints))
        row_lower = np.where(senses == "<", -np.inf, rhs)
        row_upper = np.where(senses == ">", np.inf, rhs)
        _bounds_of_rows(entries, row_lower, row_upper, lower, upper)
    checks, objective_check = _logic_checks(model)
    return Problem(c, lower, upper, integer, entries, row_lower, row_upper, names=model.getAttr("VarName", variables),
                   checks=checks + _divided_row_checks(model), objective_check=objective_check, maximize=model.ModelSense < 0,
                   offset=float(model.ObjCon) + getattr(model, "_tarvo_offset", 0.0))


def _bounds_of_rows(entries, row_lower, row_upper, lower, upper):
    """A row of one column with coefficient 1 or -1 bounds the column
    exactly: the script writes the declared range of a scalar variable
    (`g in 0..1e9`) as such rows beside bounds of its own that are
    infinite. The check clips a point into its columns' bounds, where a
    comparison read at 1e4 times the column changes (g = -1e-9 made
    `10000*g < 0` hold beside the row `g >= 0`), so they count as bounds."""
    rows, cols, values = (np.asarray(a) for a in entries)
    if not rows.size:
        return
    single = (np.bincount(rows, minlength=row_lower.size)[rows] == 1) & (np.abs(values) == 1.0)
    for i, j, a in zip(rows[single].tolist(), cols[single].tolist(), values[single].tolist()):
        lo, hi = (row_lower[i], row_upper[i]) if a > 0 else (-row_upper[i], -row_lower[i])
        lower[j], upper[j] = max(lower[j], lo), min(upper[j], hi)


def _entries(model, constraints):
    """(rows, columns, values) of the model's linear rows: from its matrix
    where SciPy is installed (gurobipy gives it as a SciPy matrix), else row
    by row, so that the script needs no more than gurobipy and numpy."""
    try:
        A = model.getA().tocoo()
        return A.row, A.col, A.data
    except ImportError:
        pass
    rows, cols, values = [], [], []
    for i, constraint in enumerate(constraints):
        row = model.getRow(constraint)
        for k in range(row.size()):
            rows.append(i)
            cols.append(row.getVar(k).index)
            values.append(row.getCoeff(k))
    return (np.asarray(rows, dtype=np.int64), np.asarray(cols, dtype=np.int64),
            np.asarray(values, dtype=np.float64))


def _linear_terms(e):
    """(columns, coefficients, constant) of a gurobipy expression, variable or number."""
    if hasattr(e, "getCoeff"):
        n = e.size()
        return [e.getVar(i).index for i in range(n)], [e.getCoeff(i) for i in range(n)], float(e.getConstant())
    if hasattr(e, "index"):
        return [e.index], [1.0], 0.0
    return [], [], float(e)


def _logic_checks(model):
    """(checks, objective check) of the model's logic as the script wrote
    it (`_tarvo_logic`: the model, the constraint's label or None for the
    objective, a formula over gurobipy expressions), over the model's
    columns. A formula with a number the check cannot read stands as
    "unread", as on the SciPy paths: no point is vouched for against it."""
    checks, objective = [], None
    for owner, label, formula in globals().get("_tarvo_logic", ()):
        if owner is not model:  # (a script run again in the same namespace)
            continue
        read = _formula(formula)
        if read is None:
            read = ("unread", "a number that is not finite")
        if label is None:
            objective = read
        else:
            checks.append((label, read))
    return checks, objective


def _formula(f):
    """A formula of the script's over the model's columns: ("cmp", op,
    expression, truths) becomes ("cmp", op, columns, coefficients, constant,
    truths) as `_holds` reads it; None where a number in it is not finite.
    A side of 1e20 or more is infinite: against finite columns and truths
    the comparison is decided whatever the point."""
    tag = f[0]
    if tag == "bool":
        return ("bool", bool(f[1]))
    if tag == "unread":
        return ("unread", str(f[1]))
    if tag in ("not", "and", "or", "imp", "is"):
        parts = [_formula(g) for g in f[1:]]
        return None if any(p is None for p in parts) else (tag, *parts)
    _, op, expression, truths = f
    cols, coefs, constant = _linear_terms(expression)
    by_column = {}
    for j, a in zip(cols, coefs):
        by_column[j] = by_column.get(j, 0.0) + float(a)
    if not all(np.isfinite(a) for a in by_column.values()):
        return None
    read = []
    for c, truth in truths:
        t = _formula(truth)
        if t is None or not np.isfinite(float(c)):
            return None
        read.append((float(c), t))
    if op and abs(constant) >= 1e20:
        below = constant < 0.0
        return ("bool", op == "!=" or (op in ("<=", "<") if below else op in (">=", ">")))
    if not np.isfinite(constant):
        return None
    columns = [j for j, a in by_column.items() if a != 0.0]
    return ("cmp", op, columns, [by_column[j] for j in columns], constant, read)


def _divided_row_checks(model):
    """Switched rows the script divided by their largest coefficient (their
    M past the largest entry Gurobi takes), as checks in their comparison's
    own units: where the switch terms are 0 the difference reaches its
    threshold. Gurobi keeps the divided row only to its tolerance in the
    columns' units, far coarser than the comparison's gap of 1e-5."""
    checks = []
    for owner, label, off, difference, sense in globals().get("_tarvo_scaled_rows", ()):
        if owner is not model:  # (a script run again in the same namespace)
            continue
        off_cols, off_coefs, off_constant = _linear_terms(off)
        cols, coefs, constant = _linear_terms(difference)
        switched_off = ("cmp", ">=", off_cols, off_coefs, off_constant - 0.5, ())
        checks.append((label, ("or", switched_off, ("cmp", sense, cols, coefs, constant, ()))))
    return checks


def gurobi_run(model, exact=False):
    """A `run` of the policy on a gurobipy model: each solve sets the
    columns' bounds and the options it runs with (integer columns stay
    integer: fixed by their bounds, they are whole exactly). `exact`: every
    solve without presolve and at Gurobi's tightest feasibility tolerance."""
    offset = float(model.ObjCon)
    first_tolerance = float(model.Params.IntFeasTol)
    kinds = np.asarray([t != "C" for t in model.getAttr("VType", model.getVars())], dtype=bool)
    relaxation = []  # the LP relaxation, made once where a solve asks for it

    def run(lower, upper, integer, tolerance, presolve, cost, rows=None, seconds=None):
        if cost is not None:
            raise ValueError("the gurobipy solve keeps its objective")
        solved = model
        if not integer and np.any(kinds & (np.asarray(lower) < np.asarray(upper))):
            # (integer columns not fixed by their bounds: the relaxation is asked for)
            if not relaxation:
                relaxation.append(model.relax())
            solved = relaxation[0]
        if rows is None:
            return _run_on(solved, lower, upper, tolerance, presolve, seconds)
        constraints = solved.getConstrs()
        rhs = solved.getAttr("RHS", constraints)
        senses = np.asarray(solved.getAttr("Sense", constraints))
        row_lower, row_upper = (np.asarray(r, dtype=np.float64) for r in rows)
        moved = np.where(senses == "<", row_upper, np.where(senses == ">", row_lower, rhs))
        solved.setAttr("RHS", constraints, moved.tolist())
        try:
            return _run_on(solved, lower, upper, tolerance, presolve, seconds)
        finally:
            solved.setAttr("RHS", constraints, rhs)
            solved.update()

    def _run_on(model, lower, upper, tolerance, presolve, seconds=None):
        variables = model.getVars()
        model.setAttr("LB", variables, np.where(np.isfinite(lower), lower, -1e100).tolist())
        model.setAttr("UB", variables, np.where(np.isfinite(upper), upper, 1e100).tolist())
        model.Params.Presolve = -1 if presolve and not exact else 0
        if exact:
            model.Params.FeasibilityTol = 1e-9
        if tolerance is not None:
            model.Params.IntFeasTol = max(1e-9, min(1e-1, tolerance))
            if tolerance < first_tolerance:
                # Tightened by the check: Gurobi's rows are kept to 1e-6 of
                # their scaled size, which at 1e9 passes over a gap of 1e-5.
                model.Params.FeasibilityTol = 1e-9
        # Unsolved first: Gurobi starts from the last point where it holds
        # within tolerances, and one 1e-11 off the bound that now fixes a
        # column (x = -0.99999999999 beside x fixed at -1) came back as the
        # optimum of every solve after.
        model.reset()
        if seconds is None:
            model.optimize()
        else:
            # (the time limit this solve was given, and the model's own back after it)
            kept = float(model.Params.TimeLimit)
            model.Params.TimeLimit = min(max(float(seconds), 0.0), kept)
            try:
                model.optimize()
            finally:
                model.Params.TimeLimit = kept
        status = _GUROBI_STATUS.get(model.Status, OTHER)
        message = f"Gurobi status {model.Status}" + (" (unbounded or infeasible)" if model.Status == 4 else "")
        x, bound = None, None
        if status == OPTIMAL and model.SolCount > 0:
            x = np.asarray(model.getAttr("X", variables), dtype=np.float64)
            try:
                bound = minimised(model, float(model.ObjBound), offset)
            except Exception:  # an LP has no bound of its own
                bound = None
        elif model.Status == 9 and model.SolCount > 0:
            # (the best point a solve stopped at its time limit had found)
            x = np.asarray(model.getAttr("X", variables), dtype=np.float64)
        return Answer(status, message, x, bound, int(model.IterCount))

    return run


class _kept_as_it_was:
    """The model's bounds and the settings the policy's solves change, put
    back as they were when the checks are done: a check's tightened
    tolerances left on the model changed what the next solve found."""

    SETTINGS = ("Presolve", "IntFeasTol", "FeasibilityTol", "TimeLimit")

    def __init__(self, model):
        self.model = model

    def __enter__(self):
        model = self.model
        self.variables = model.getVars()
        self.bounds = model.getAttr("LB", self.variables), model.getAttr("UB", self.variables)
        self.settings = {name: model.getParamInfo(name)[2] for name in self.SETTINGS}
        return self

    def __exit__(self, *exc):
        model = self.model
        model.setAttr("LB", self.variables, self.bounds[0])
        model.setAttr("UB", self.variables, self.bounds[1])
        for name, value in self.settings.items():
            model.setParam(name, value)
        return False


def infeasible_gurobi(model):
    """A MIP Gurobi calls infeasible, tested against its LP relaxation as
    the HiGHS path tests HiGHS's (`_infeasible_checked`): None where the
    verdict stands, else the checked answer (OPTIMAL, or UNVERIFIED where a
    point holds but is not proven optimal); the model's bounds as they were
    afterwards."""
    problem = gurobi_problem(model)
    verdict = Answer(INFEASIBLE, "Model is infeasible", nit=int(model.IterCount))
    with _kept_as_it_was(model):
        answer = _infeasible_checked(gurobi_run(model), problem, verdict, float(model.Params.IntFeasTol))
    if answer is verdict:
        return None
    if answer.status == OPTIMAL:
        answer.objective = problem.objective_value(answer.fun)
    return answer


def unbounded_gurobi(model):
    """Gurobi's "unbounded", just tested by a solve of the constraints alone
    (the model's objective set to 0) that did not call them infeasible: an
    UNBOUNDED answer whose point holds for the model as written (made whole
    and polished as `_point_that_holds` makes one), which `door_gurobi`
    then checks; INFEASIBLE where, solved again at Gurobi's tightest
    tolerance without presolve, the constraints alone hold at no point (a
    MIP's verdict tested as `infeasible_gurobi` tests it); else the answer
    without a point, which the door does not let out as unbounded. Gurobi
    held `10000*g <= -1e-5` beside the row `g >= 0` at g = -1e-9, inside its
    tolerance, and called a model with no point unbounded."""
    problem = gurobi_problem(model)
    tolerance = float(model.Params.IntFeasTol) if model.IsMIP else None
    answer = Answer(UNBOUNDED, "Model is unbounded", nit=int(model.IterCount))
    x = None
    if model.Status == 2 and model.SolCount > 0:
        x = np.asarray(model.getAttr("X", model.getVars()), dtype=np.float64)

    def alone(run):
        # (the objective is 0 already: a solve of the constraints alone keeps it)
        return lambda lower, upper, integer, tol, presolve, cost, rows=None: run(
            lower, upper, integer, tol, presolve, None, rows)

    with _kept_as_it_was(model):
        probe = Answer(OPTIMAL, "", x) if x is not None else None
        z = _point_that_holds(alone(gurobi_run(model)), problem, probe, tolerance)
        if z is not None:
            answer.x = z
            return answer
        model.reset()
        exact = alone(gurobi_run(model, exact=True))(problem.lower, problem.upper, True, tolerance, False, None)
    if exact.status != INFEASIBLE:
        return answer
    verdict = Answer(INFEASIBLE, "Model is infeasible: Gurobi called it unbounded, but its constraints alone hold "
                                 "at no point.", nit=answer.nit)
    if not model.IsMIP:
        return verdict
    with _kept_as_it_was(model):
        checked = _infeasible_checked(gurobi_run(model), problem, verdict, tolerance)
    # (the objective is 0 here: a point the relaxation gives shows only that one holds)
    if checked is verdict:
        return verdict
    if checked.status == OPTIMAL and checked.x is not None:
        answer.x = checked.x
    return answer


def again_unsettled_gurobi(model, answer, again):
    """The answer where Gurobi, solved again without presolve, found a
    better value at no point that holds (`again` UNVERIFIED): the first
    checked point where branching on the LP relaxation's point proves it
    (or a better one) anew, else UNVERIFIED; the model's bounds as they
    were afterwards."""
    problem = gurobi_problem(model)
    with _kept_as_it_was(model):
        first = _first_stands(gurobi_run(model), problem, answer, float(model.Params.IntFeasTol))
    if first is not None:
        first.objective = problem.objective_value(first.fun)
        return first
    return Answer(UNVERIFIED, "The optimum could not be verified: solved again without presolve, "
                              f"Gurobi found a better value ({again.message})", nit=answer.nit)


def stopped_gurobi(model, answer):
    """The answer where Gurobi, solved again without presolve, stopped at
    the second opinion's time limit: the first checked `answer`, unless the
    point Gurobi stopped at holds and is better (`_stopped_opinion`)."""
    problem = gurobi_problem(model)
    x = np.asarray(model.getAttr("X", model.getVars()), dtype=np.float64)
    stopped = Answer(LIMIT, f"Gurobi status {model.Status}", x)
    return _stopped_opinion(problem, answer, stopped, "solved again without presolve", "Gurobi")


def door_gurobi(model, answer):
    """The one way an answer to a gurobipy model leaves (`door`), its
    `objective` the model's objective value of the point; None stays None
    (Gurobi's own status is reported)."""
    if answer is None:
        return None
    problem = gurobi_problem(model)
    answer = door(problem, answer)
    if answer.status == OPTIMAL:
        answer.objective = problem.objective_value(answer.fun)
    return answer


def settle_gurobi(model):
    """The checked answer to a gurobipy model just solved to optimality:
    `settle`'s checks, polish and branching on the point Gurobi gave; the
    model's bounds and settings as they were afterwards. Its `fun` is c.x in
    minimisation form; `objective` is the model's objective value."""
    problem = gurobi_problem(model)
    first = float(model.Runtime)  # (the solve just made: its second opinion takes a share of it)
    variables = model.getVars()
    x = np.asarray(model.getAttr("X", variables), dtype=np.float64)
    try:
        bound = minimised(model, float(model.ObjBound), float(model.ObjCon)) if model.IsMIP else None
    except Exception:
        bound = None
    tolerance = float(model.Params.IntFeasTol) if model.IsMIP else None
    with _kept_as_it_was(model):
        # (a MIP's LP relaxation tests Gurobi's bound, as HiGHS's is tested)
        answer = _verified(gurobi_run(model), problem, Answer(OPTIMAL, "Optimal", x, bound, int(model.IterCount)),
                           tolerance, relax=bool(model.IsMIP))
        if answer.status == UNVERIFIED:
            # A point that leans on Gurobi's tolerances, with its 0/1
            # columns whole (g = 2 for `1000000*g != 2000000`, its switch
            # at the side whose row a big-M rounds the gap out of): the
            # model solved once more without presolve at Gurobi's tightest
            # tolerance, and that point checked the same way.
            run = gurobi_run(model, exact=True)
            model.reset()  # (not started from the point just rejected)
            again = run(problem.lower, problem.upper, True, tolerance, False, None)
            if again.status == OPTIMAL and again.x is not None:
                checked = _verified(run, problem, again, tolerance)
                if checked.status == OPTIMAL:
                    answer = checked
        elif answer.status == OPTIMAL and model.IsMIP:
            # (a presolve's bound is no proof: a small MIP is solved again without it)
            answer = _solved_again(gurobi_run(model), problem, answer, tolerance, solver="Gurobi",
                                   seconds=second_opinion_seconds(first))
    if answer.status == OPTIMAL:
        answer.objective = problem.objective_value(answer.fun)
    return answer
