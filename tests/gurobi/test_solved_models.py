"""Small models written as gurobipy scripts and solved for real: optima and
values, the statuses the report distinguishes (with the retry of an
undecided one), the progress callback, and a model over the licence's size
limit; what an exported script needs."""
import contextlib
import io
import subprocess
import sys

import pytest

import tarvo
from support.gurobi_scripts import run, script_of, solve
from tarvo._solve import SolverLicenceError

MODELS = [
    ("dvar float x in 0..4; maximize x; subject to { x <= 3; }", None, 3, {"x": 3}),
    ("dvar int x in 0..10; dvar int y in 0..10; maximize 3*x + 2*y;"
     "subject to { x + y <= 4; x + 3*y <= 6; }", None, 12, {"x": 4, "y": 0}),
    ("int n = ...; float c[1..n] = ...; dvar float+ x[1..n] in 0..1; maximize sum(i in 1..n) c[i]*x[i];"
     "subject to { sum(i in 1..n) x[i] <= 2; }", "n = 3; c = [5, 3, 4];", 9, {"x[1]": 1, "x[2]": 0, "x[3]": 1}),
    ("range R = 1..3; dvar float+ x[R]; minimize sum(r in R) x[r]; subject to { forall(r in R) x[r] >= r; }",
     None, 6, {"x[3]": 3}),
    ("dvar float x in 0..10; maximize x; subject to { x < 4; }", None, 4 - 1e-05, {}),
    # an indicator switches no big-M, so its strict consequent keeps the least gap: the
    # row has room of 1 only, at x = 1e9 and y = 3e9
    ("dvar float x in 0..1000000000; dvar int y in 0..3000000000; dvar boolean b; maximize b;"
     "subject to { b => (0.25*x + 0.25*y > 999999999); }", None, 1, {"b": 1}),
    ("dvar float x in -5..5; minimize -(x) + 2*(x - 1);", None, -7, {"x": -5}),
    ("int w[1..4] = [3, 4, 5, 6]; int v[1..4] = [4, 5, 6, 7]; dvar boolean take[1..4];"
     "maximize sum(i in 1..4) v[i]*take[i];"
     "subject to { weight: sum(i in 1..4) w[i]*take[i] <= 9;"
     "  forall(i in 1..4, j in 1..4 : i < j && j - i == 3) apart: take[i] + take[j] <= 1; }",
     None, 11, {"take[1]": 0, "take[2]": 1, "take[3]": 1, "take[4]": 0}),
    # an infinite side of a declared range is no bound
    ("dvar float x[1..2] in 0..infinity; minimize sum(i in 1..2) x[i]; subject to { forall(i in 1..2) x[i] >= i; }",
     None, 3, {"x[2]": 2}),
    # infinity in the data is a value the script can hold
    ("float cap = ...; dvar float+ x; maximize x; subject to { x <= cap; x <= 5; }", "cap = infinity;", 5, {"x": 5}),
    ("dvar float x[1..3][1..2] in 0..1; maximize sum(i in 1..3, j in 1..2 : i != j) x[i][j];", None, 4, {"x[1,1]": 0}),
]


@pytest.mark.parametrize("model, data, optimum, values", MODELS)
def test_small_models_reach_their_optimum(model, data, optimum, values):
    result = solve(model, data)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(optimum, abs=1e-7)
    for name, value in values.items():
        assert result["solution"][name] == pytest.approx(value, abs=1e-7), name


@pytest.mark.parametrize("model, status, printed", [
    ("dvar float x in 0..1; minimize x; subject to { x >= 2; }", "INFEASIBLE", "Model is infeasible"),
    # gurobipy first leaves this open (INF_OR_UNBD); the retry decides it
    ("dvar int y in 0..4; dvar float+ v; maximize 2*v;", "UNBOUNDED", "Model is unbounded"),
])
def test_statuses_other_than_optimal(model, status, printed):
    results, out = run(script_of(model))
    # (the keys of the SciPy paths: tests/both/test_result_shape.py)
    assert results == {"status": status, "message": printed, "objective_value": None}
    assert printed in out


def test_the_progress_callback_is_handed_to_the_optimisation():
    calls = []
    script = script_of("dvar int x in 0..3; maximize x; subject to { x <= 2; }")
    results, _ = run(script, _tarvo_progress_callback=lambda model, where: calls.append(where))
    assert results["status"] == "OPTIMAL" and calls
    results, _ = run(script, _tarvo_progress_callback=None)
    assert results["objective_value"] == 2


def test_a_script_run_on_its_own_keeps_its_results_in_a_map_of_its_own():
    namespace = {}
    exec(script_of("dvar float x in 0..1; maximize x;"), namespace)
    assert namespace["results_container"]["gurobi_output"]["objective_value"] == 1


def test_a_script_run_twice_in_one_namespace_checks_its_own_model_only():
    # the logic as written: a check for each pass of the loop its constraint stands in
    script = script_of("dvar float x[1..3] in 0..5; minimize sum(i in 1..3) x[i];"
                       "subject to { forall(i in 1..3 : i != 2) x[i] != i; }")
    namespace = {}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(script, namespace)
        exec(script, namespace)
    assert namespace["gurobi_problem"](namespace["model"]).checks == [
        ("line 1: x[i] != i (where i = 1)", ("cmp", "!=", [0], [1.0], -1.0, [])),
        ("line 1: x[i] != i (where i = 3)", ("cmp", "!=", [2], [1.0], -3.0, [])),
    ]
    assert namespace["results_container"]["gurobi_output"]["objective_value"] == 0


def test_a_model_over_the_licence_limit_is_a_clear_error(tmp_path, capsys):
    path = tmp_path / "big.mod"
    path.write_text("dvar float+ x[1..2100]; minimize sum(i in 1..2100) x[i];"
                    "subject to { forall(i in 1..2100) x[i] >= 1; }", encoding="utf-8")
    with pytest.raises(SolverLicenceError, match="2100 variables.*at most 2000 variables and 2000 constraints"):
        tarvo.solve(path, solver="gurobi")


def built_model(script):
    """What the gurobipy model a script builds holds, read after its
    optimize fails on the licence's size limit."""
    import gurobipy as gp

    namespace = {"results_container": {}, "print": lambda *a, **k: None,
                 "_tarvo_env": gp.Env(params={"OutputFlag": 0})}
    with pytest.raises(gp.GurobiError, match="size-limited"):
        exec(compile(script, "<gurobi-script>", "exec"), namespace)
    model = namespace["model"]
    columns, rows = model.getVars(), model.getConstrs()
    return {"columns": {a: model.getAttr(a, columns) for a in ("VarName", "LB", "UB", "VType", "Obj")},
            "rows": [(str(model.getRow(r)), r.Sense, r.RHS) for r in rows],
            "objective": (model.ObjCon, model.ModelSense)}


@pytest.mark.parametrize("model, data", [
    # a family of tuple keys with bounds per key, an objective that names a column twice
    ("int n = 6000; float u[i in 1..n] = i mod 7; dvar int x[i in 1..n][1..2] in 0..u[i];"
     "maximize sum(i in 1..n, j in 1..2) (i mod 5) * x[i][j] - sum(i in 1..n) 2 * x[i][1];"
     "subject to { forall(i in 1..n : i mod 1000 == 0) x[i][2] >= 1; }", None),
    # a set's elements, and another family added after the first
    ("{string} S = ...; dvar float+ y[S] in 0..4; dvar boolean b[1..7000];"
     "minimize sum(s in S) y[s] + sum(k in 1..7000) b[k]; subject to { b[3] + b[6999] >= 1; }",
     "S = {" + ", ".join(f'"s{k}"' for k in range(5001)) + "};"),
])
def test_columns_and_objective_past_a_block_build_the_model_single_calls_do(model, data):
    # Past _TARVO_BLOCK columns the script hands gurobipy its columns and
    # objective a block at a time (one call over them all holds the
    # interpreter lock while it runs): the model is the one that
    # model.addVars and model.setObjective over them all make.
    script = script_of(model, data)
    whole = script.replace(" = _tarvo_add_vars(model, ", " = model.addVars(").replace(
        "\n_tarvo_set_objective(model, ", "\nmodel.setObjective(")
    assert whole != script
    assert built_model(script) == built_model(whole)


def test_an_optimum_presolve_may_have_cut_off_is_found_or_not_vouched_for():
    # g = 2.1 exactly makes the antecedent true; just past it (g = 2.10001, m = 0, b = 1)
    # costs 3.30003. Presolved, Gurobi reported 8.3 (m = -2.5) with a bound of 8.3; solved
    # without presolve it finds a better value, at a point that breaks a row
    result = solve("dvar boolean b; dvar float g in 0..1e9; dvar float m in -1e9..0; minimize -3*b + 3*g - 2*m;"
                   "subject to { (((1000000000 >= g - b) == (1.05 <= 0.5*g)) != ((g != 2.1) || (-1.25 == 0.5*m)))"
                   " => false; }")
    if result["status"] == "OPTIMAL":
        assert result["objective_value"] == pytest.approx(3.30003, abs=1e-6)
    else:
        assert result["status"] == "UNVERIFIED"
        assert "solved again without presolve, Gurobi found a better value" in result["message"]


def test_the_summary_line_counts_the_rows_added():
    # (gurobipy counts added rows only once the model is updated)
    _, printed = run(script_of("dvar float x[1..3] in 0..5; maximize sum(i in 1..3) x[i];"
                               "subject to { forall(i in 1..2) x[i] + x[i + 1] <= 3; x[1] + x[3] <= 4; }"))
    assert "Tarvo/Gurobi: variables=3, constraints=3, sense=-1\n" in printed


# Runs a script file with the modules named after it hidden, as where they are not installed.
WITHOUT = "import runpy, sys\nsys.modules.update(dict.fromkeys(sys.argv[2:]))\nrunpy.run_path(sys.argv[1])"


def run_without(script, tmp_path, *modules):
    path = tmp_path / "model.py"
    path.write_text(script, encoding="utf-8")
    return subprocess.run([sys.executable, "-c", WITHOUT, str(path), *modules], capture_output=True, text=True,
                          timeout=120)


def test_an_exported_script_needs_no_scipy(tmp_path):
    # (the check of Gurobi's point reads the rows one by one then)
    done = run_without(script_of(MODELS[1][0]), tmp_path, "scipy")
    assert done.returncode == 0, done.stderr
    assert "Optimal solution found:\nx: 4.0\ny: 0.0\nObjective value: 12.0\n" in done.stdout


def test_an_exported_script_without_numpy_says_so_in_one_line(tmp_path):
    done = run_without(script_of(MODELS[1][0]), tmp_path, "numpy")
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == "This script needs numpy as well as gurobipy: pip install numpy\n"


@pytest.mark.parametrize("quadratic", ["objective", "row"])
def test_the_check_refuses_a_gurobipy_model_with_a_product_of_variables(quadratic):
    # The scripts write none; one made by hand is not read by the check, so
    # its answer is never called optimal (Gurobi's 10 here drops x * b).
    import gurobipy as gp

    from tarvo._solve_policy_gurobi import settle_gurobi

    with gp.Env(params={"OutputFlag": 0}) as env, gp.Model(env=env) as model:
        x, b = model.addVar(ub=5), model.addVar(vtype=gp.GRB.BINARY)
        model.addConstr(x >= 1)
        model.addConstr(b >= 1)
        if quadratic == "objective":
            model.setObjective(10 - x * b, gp.GRB.MAXIMIZE)
        else:
            model.setObjective(x, gp.GRB.MAXIMIZE)
            model.addQConstr(x * b <= 3)
        model.optimize()
        with pytest.raises(ValueError, match="product of variables"):
            settle_gurobi(model)


def test_a_gurobipy_solve_of_the_check_keeps_to_the_time_it_is_given_and_the_model_keeps_its_own():
    # (a solve of the second opinion: the time left of its share of the first solve's)
    import gurobipy as gp
    import numpy as np

    from tarvo._solve_policy import LIMIT, OPTIMAL
    from tarvo._solve_policy_gurobi import gurobi_run

    with gp.Env(params={"OutputFlag": 0}) as env, gp.Model(env=env) as model:
        x = model.addVars(3, vtype=gp.GRB.INTEGER, ub=3)
        model.addConstr(2 * x[0] + 3 * x[1] + 5 * x[2] <= 11)
        model.setObjective(x[0] + x[1] + 2 * x[2], gp.GRB.MAXIMIZE)
        model.Params.TimeLimit = 600
        model.update()
        run = gurobi_run(model)
        lower, upper = np.zeros(3), np.full(3, 3.0)
        assert run(lower, upper, True, 1e-6, False, None, seconds=0.0).status == LIMIT
        assert model.Params.TimeLimit == 600
        answer = run(lower, upper, True, 1e-6, False, None, seconds=30.0)
        assert answer.status == OPTIMAL and model.Params.TimeLimit == 600
