"""A model's names never hide a name the emitted script reads: Python's
builtins, the modules it imports, and the globals of the solve policy it
carries are written under a spelling of their own, and results keep the
model's names. A parking model with `float len[cars]` once made the
gurobipy script's own `len(...)` call a dict."""

import ast
import builtins
from pathlib import Path

import pytest

from tarvo.tarvo_core import OPLCompiler, OPLSyntaxError

POLICIES = {
    "scipy": ["_solve_policy.py", "_solve_policy_highs.py"],
    "gurobi": ["_solve_policy.py", "_solve_policy_gurobi.py"],
}
PACKAGE = Path(__file__).resolve().parents[2] / "tarvo"


def module_bindings(tree):
    """{name: how many times the module's top level binds it}, imports in
    top-level blocks included."""
    counts = {}

    def bind(name):
        counts[name] = counts.get(name, 0) + 1

    def visit(statements):
        for s in statements:
            if isinstance(s, (ast.FunctionDef, ast.ClassDef)):
                bind(s.name)
            elif isinstance(s, (ast.Import, ast.ImportFrom)):
                for a in s.names:
                    bind((a.asname or a.name).split(".")[0])
            elif isinstance(s, (ast.Assign, ast.AnnAssign, ast.AugAssign, ast.For)):
                targets = s.targets if isinstance(s, ast.Assign) else [s.target]
                for t in targets:
                    for n in ast.walk(t):
                        if isinstance(n, ast.Name):
                            bind(n.id)
            for block in ("body", "orelse", "finalbody"):
                if not isinstance(s, (ast.FunctionDef, ast.ClassDef)) and hasattr(s, block):
                    visit(getattr(s, block))
            for h in getattr(s, "handlers", []):
                visit(h.body)

    visit(tree.body)
    return counts


def policy_bindings(backend_name):
    counts = {}
    for f in POLICIES[backend_name]:
        for name, n in module_bindings(ast.parse((PACKAGE / f).read_text())).items():
            counts[name] = counts.get(name, 0) + n
    return counts


def names_the_script_reads(backend_name):
    public = [n for n in dir(builtins) if not n.startswith("_")]
    return sorted(set(public) | {n for n in policy_bindings(backend_name) if n.isidentifier()})


ROLES = {
    "parameter": "int {0} = 3; dvar int x in 0..{0}; maximize x;",
    "variable": "dvar int {0} in 0..3; maximize {0};",
    "set": "{{int}} {0} = {{1, 2}}; dvar int x[{0}] in 0..3; maximize sum(i in {0}) x[i];",
}


@pytest.mark.parametrize("role", list(ROLES))
def test_no_model_name_is_bound_where_the_script_reads_its_own(backend, role):
    """Every builtin and every global of the pasted policy, as a model name:
    the script binds it as often as it does for a model that never says it."""
    own = module_bindings(ast.parse(backend.generate(*OPLCompiler().parse(ROLES[role].format("plain"), None))))
    for name in names_the_script_reads(backend.name):
        try:
            tree = OPLCompiler().parse(ROLES[role].format(name), None)
        except OPLSyntaxError:
            continue  # a word OPL keeps for itself names nothing
        bound = module_bindings(ast.parse(backend.generate(*tree)))
        assert bound.get(name, 0) == own.get(name, 0), (name, role)


# Each name in one role of a model (taking the roles in turn), solved by
# every path: what the script reads of itself must still be itself, and
# the results speak of the model's names.
SOLVED = ["len", "abs", "zip", "list", "sorted", "round", "door", "settle", "np", "math", "Fraction", "OPTIMAL"]


@pytest.mark.parametrize("name", SOLVED)
def test_a_model_named_like_the_script_solves_under_its_own_names(backend, name):
    role = SOLVED.index(name) % 3
    cost, var, index = [f"{name}_c", f"{name}_v", f"{name}_s"]
    cost, var, index = [name if i == role else n for i, n in enumerate((cost, var, index))]
    model = (
        f"float {cost}[1..2] = [1.5, 2]; dvar int {var}[1..2] in 0..3; {{int}} {index} = {{1, 2}};"
        f"maximize sum(i in {index}) {cost}[i] * {var}[i];"
        f"subject to {{ sum(i in {index}) {var}[i] <= 4; }}"
    )
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        # x[2] = 3 at 2 each, x[1] = 1 at 1.5
        assert out["objective_value"] == pytest.approx(7.5), (path, out)
        # (each back end's spelling of a cell, of the model's own name)
        assert set(out["solution"]) in ({f"{var}[1]", f"{var}[2]"}, {f"{var}_1", f"{var}_2"}), (path, out)


def test_the_parking_model_with_a_parameter_named_len(backend):
    """Published form: `float len[cars]` beside `abs` of a difference."""
    model = (
        "float len[1..4] = [4, 4.5, 2.4, 3.5]; dvar int side[1..4];"
        "dexpr float s1 = sum(c in 1..4) len[c] * (side[c] == -1);"
        "dexpr float s2 = sum(c in 1..4) len[c] * (side[c] == 1);"
        "minimize abs(s1 - s2); subject to { forall(c in 1..4) side[c] == 1 || side[c] == -1; }"
    )
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(0.6, abs=1e-4), (path, out)
