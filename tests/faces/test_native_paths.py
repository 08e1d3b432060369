"""Every path from a model file hands the compiler's tree to the back end
natively: none makes a Python tree of the model. Only parse() and
compile_model(), which return it, make one."""
import json

import pytest

import tarvo
import tarvo._tarvo_service as service
from support import EXAMPLES_DIR
from tarvo import _solve, tarvo_console
from tarvo.tarvo_core import OPLCompiler, _python_trees_made

MODEL = EXAMPLES_DIR / "transportation" / "transportation.mod"
DATA = EXAMPLES_DIR / "transportation" / "transportation.dat"


def command_line(out_file, *words):
    """The command line in this process, writing to `out_file` in the test's folder."""
    def run(folder):
        assert tarvo_console.main(["solve", str(MODEL), str(DATA), "--out-file", str(folder / out_file), *words]) == 0
        return (folder / out_file).read_text()
    return run


PATHS = {
    "tarvo.solve": lambda folder: json.dumps(tarvo.solve(MODEL, DATA)),
    "tarvo.solve gurobi": lambda folder: json.dumps(tarvo.solve(MODEL, DATA, solver="gurobi")),
    "script reference": lambda folder: json.dumps(_solve.solve_via_script(MODEL, DATA)),
    "command line json": command_line("out.json"),
    "command line py": command_line("out.py", "--out", "py"),
    "command line py gurobi": command_line("out.py", "--out", "py", "--solver", "gurobi"),
    "command line lp": command_line("out.lp", "--out", "lp"),
    "command line mps": command_line("out.mps", "--out", "mps"),
    "service export": lambda folder: service.export_py_from_files(str(MODEL), str(DATA)),
    "service export gurobi": lambda folder: service.export_py_from_files(str(MODEL), str(DATA), solver="gurobi"),
    "service solve": lambda folder: json.dumps(service.solve_from_files(str(MODEL), str(DATA))),
    "service solve gurobi": lambda folder: json.dumps(service.solve_from_files(str(MODEL), str(DATA),
                                                                               solver="gurobi")),
    "compile script": lambda folder: OPLCompiler()._compile_script(MODEL.read_text(), DATA.read_text()),
}


@pytest.mark.parametrize("path", PATHS)
def test_a_path_from_a_file_makes_no_python_tree(path, tmp_path):
    if "gurobi" in path:
        pytest.importorskip("gurobipy")
    before = _python_trees_made()
    got = PATHS[path](tmp_path)
    assert _python_trees_made() == before
    assert "ship" in got  # the model's columns are there: the path did its work


def test_parse_and_compile_model_make_the_tree_they_return():
    model, data = MODEL.read_text(), DATA.read_text()
    before = _python_trees_made()
    tree, _ = OPLCompiler().parse(model, data)
    compiled, script, _ = OPLCompiler().compile_model(model, data)
    assert _python_trees_made() == before + 2
    assert compiled == tree
    assert script == OPLCompiler()._compile_script(model, data)
