"""compile_model and tarvo.solve take the same solver names, the solvers' own
and the ones users choose them by ("highs" is "scipy"): each name either
compiles (and solves) or says its back end is not installed, and any other
name is refused by both, by name, before anything is read."""
import pytest

import tarvo
from tarvo._solvers import NAMES, installed
from tarvo.tarvo_core import OPLCompiler

MODEL = "dvar float x in 0..4; maximize x; subject to { x <= 3; }"


@pytest.mark.parametrize("solver", NAMES)
def test_every_solver_name_is_known_to_both(solver, tmp_path):
    path = tmp_path / "m.mod"
    path.write_text(MODEL, encoding="utf-8")
    if not installed(solver):
        for call in (lambda: OPLCompiler().compile_model(MODEL, None, solver=solver),
                     lambda: tarvo.solve(path, solver=solver)):
            with pytest.raises(NotImplementedError, match="back end .* is not part of this installation"):
                call()
        return
    script = OPLCompiler().compile_model(MODEL, None, solver=solver)[1]
    assert ("gurobipy" in script) == (solver == "gurobi")
    result = tarvo.solve(path, solver=solver)
    assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(3)


def test_highs_is_scipy_on_both(tmp_path):
    path = tmp_path / "m.mod"
    path.write_text(MODEL, encoding="utf-8")
    assert OPLCompiler().compile_model(MODEL, None, solver="highs") == OPLCompiler().compile_model(MODEL, None)
    assert tarvo.solve(path, solver="highs")["solution"] == tarvo.solve(path)["solution"] == {"x": 3}


@pytest.mark.parametrize("solver", ["cplex", "SciPy", "", None, ["scipy"]])
def test_other_names_are_refused_by_both(solver, tmp_path):
    missing = tmp_path / "no such model.mod"
    with pytest.raises(ValueError, match=r"Unknown solver: .*\(expected 'highs', 'gurobi' or 'scipy'\)"):
        tarvo.solve(missing, solver=solver)
    if isinstance(solver, str):
        with pytest.raises(ValueError, match="compile_model knows 'highs', 'gurobi' and 'scipy'"):
            OPLCompiler().compile_model("this is not a model", None, solver=solver)
