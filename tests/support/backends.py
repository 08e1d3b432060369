"""The back ends the shared tables of tests/both/ run through: every solver
name of tarvo/_solvers.py whose back end is installed. A back end solves a
model text (and data text) by each path a caller may take: `tarvo.solve`
with its solver name ("solve") and, for the SciPy back end, its emitted
script as well ("script"; `tarvo.solve` builds the SciPy problem natively).
A model tree handed over by a caller goes through the same paths. Solutions
come back keyed by the SciPy back end's column names, whatever back end
solved them."""
import contextlib
import functools
import io
import re
from pathlib import Path

import pytest

import tarvo
from tarvo._solvers import SOLVERS, generator_class, installed


def available():
    """The solver names whose back end is installed, in the table's order."""
    return [name for name in SOLVERS if installed(name)]


# gurobipy names the variables of a family x[1,2], the fields of a tuple
# among the index texts; the SciPy columns are x_1_2. A name either back end
# gives a later variable of the same spelling ends in __2, __3, ...
_GUROBI_NAME = re.compile(r"^(?P<base>[^\[]+)\[(?P<index>.*)\](?P<suffix>(__[0-9]+)?)$")


def scipy_column(gurobi_name):
    """The SciPy column name of a gurobipy variable name."""
    m = _GUROBI_NAME.match(gurobi_name)
    if not m:
        return gurobi_name
    return "_".join([m["base"], *m["index"].split(",")]) + m["suffix"]


def _gurobi_solve(model_path, data_path=None):
    """`tarvo.solve` with solver "gurobi", its columns named as the SciPy back
    end names them. A model the back end refuses raises, as on every other
    path: a table states each refusal it expects, with its message."""
    out = tarvo.solve(model_path, data_path, solver="gurobi")
    if "solution" in out:
        out = dict(out, solution={scipy_column(k): v for k, v in out["solution"].items()})
    return out


def solve_paths(name):
    """{path: solve(model_path, data_path=None)} for a back end."""
    if name == "gurobi":
        return {"solve": _gurobi_solve}
    paths = {"solve": functools.partial(tarvo.solve, solver=name)}
    if name == "scipy":
        from tarvo._solve import solve_via_script

        paths["script"] = solve_via_script
    return paths


def build_paths(name):
    """{path: build(model_tree, data)}: what each path makes of a model tree
    before solving it (the SciPy problem for `tarvo.solve`, else the script)."""
    def script(model_tree, data):
        return generator_class(name)(model_tree, data).generate_code()

    if name == "scipy":
        return {"solve": lambda model_tree, data: generator_class(name)(model_tree, data).build_problem(),
                "script": script}
    return {"solve": script}


class Backend:
    """One back end, with the files of the model it solves in `directory`."""

    def __init__(self, name, directory):
        self.name = name
        self.directory = Path(directory)
        self.paths = solve_paths(name)
        self.builds = build_paths(name)

    def __repr__(self):
        return f"Backend({self.name!r})"

    def write(self, model_text, data_text=None):
        """The model (and data) text written to files: (model path, data path or None)."""
        model_path = self.directory / "model.mod"
        model_path.write_text(model_text, encoding="utf-8")
        if data_text is None:
            return model_path, None
        data_path = self.directory / "model.dat"
        data_path.write_text(data_text, encoding="utf-8")
        return model_path, data_path

    def solve(self, model_text, data_text=None):
        """The results map of `tarvo.solve(..., solver=name)`: status, objective_value, solution, ..."""
        with contextlib.redirect_stdout(io.StringIO()):
            return tarvo.solve(*self.write(model_text, data_text), solver=self.name)

    def solve_all(self, model_text, data_text=None):
        """{path: results map} by every path of the back end."""
        return self.solve_files(*self.write(model_text, data_text))

    def assert_optimum(self, model_text, data_text, optimum):
        """Every path of the back end solves the model to `optimum`."""
        for path, result in self.solve_all(model_text, data_text).items():
            assert result["status"] == "OPTIMAL", (path, result)
            assert result["objective_value"] == pytest.approx(optimum, abs=1e-6), path

    def assert_refused(self, model_text, data_text, error, message):
        """Every path of the back end refuses the model with `error` whose
        message holds `message` (a regular expression)."""
        model_path, data_path = self.write(model_text, data_text)
        for path, solve in self.paths.items():
            with contextlib.redirect_stdout(io.StringIO()), pytest.raises(error, match=message):
                solve(model_path, data_path)

    def solve_files(self, model_path, data_path=None):
        with contextlib.redirect_stdout(io.StringIO()):
            return {path: solve(model_path, data_path) for path, solve in self.paths.items()}

    def generate(self, model_tree, data):
        """The script of the back end's generator for a model tree and its data."""
        return generator_class(self.name)(model_tree, data).generate_code()


def run_tree_script(solver, ast, data):
    """The results map the back end's emitted script leaves for a model tree
    and its data, with gurobipy's variable names read as the SciPy column
    names."""
    script = generator_class(solver)(ast, data).generate_code()
    namespace = {"results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(script, f"<{solver} script>", "exec"), namespace)
    out = namespace["results_container"][SOLVERS[solver].results_key]
    if solver == "gurobi" and "solution" in out:
        out = dict(out, solution={scipy_column(k): v for k, v in out["solution"].items()})
    return out


def solve_tree(solver, ast, data):
    """{path: results map} for a model tree and a caller's data: the SciPy
    problem solved as `tarvo.solve` solves it, and each back end's script run."""
    outs = {"script": run_tree_script(solver, ast, data)}
    if solver == "scipy":
        from tarvo._solve import solve_problem

        with contextlib.redirect_stdout(io.StringIO()):
            outs["solve"] = solve_problem(generator_class(solver)(ast, data).build_problem())
    return outs
