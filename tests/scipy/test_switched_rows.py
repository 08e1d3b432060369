"""Rows switched by big-M are written once the pass has seen the whole model:
M from the bounds its rows imply, the integrality tolerance they need handed
to every solve path, and a clear refusal where no finite M exists."""
import re

import pytest

from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler


def built(text):
    tree, script, data = OPLCompiler().compile_model(text, "", solver="scipy")
    return SciPyCSCCodeGenerator(tree, data).build_problem(arrays=True), script


def test_the_tolerance_the_rows_need_reaches_both_paths():
    # z = 0 must mean u > 999990 (u >= 999990 + gap, gap 0.1 at this scale),
    # switched off by up to M = 999990.1: M times the tolerance stays a tenth
    # of the gap
    problem, script = built("dvar float u in 0..1000000; maximize u - 2 * (u <= 999990);")
    tolerance = problem.integrality_tolerance
    assert 1e-9 <= tolerance < 1e-7
    calls = [line for line in script.split("\n") if line.lstrip().startswith("res = settle(")]
    assert calls and all(line.endswith(f"problem, {tolerance!r}, None)") for line in calls)
    # a model without switched rows keeps the solvers' default
    assert built("dvar int x in 0..3; maximize x;")[0].integrality_tolerance == 1e-6


def test_the_big_m_comes_from_bounds_the_rows_imply():
    # u has no declared upper bound; u + v <= 5e6 gives it one, and the
    # switched row u <= 0 + M(1 - z) takes M = 5e6 from it
    problem, _ = built("dvar float+ u; dvar float+ v; maximize u + (u <= 0); subject to { u + v <= 5000000; }")
    z = problem.var_names.index("cmp_flag_0")
    big = [abs(row[z]) for row in problem.A_ub if row[z]]
    assert big == [pytest.approx(5e6)]


def test_a_refusal_names_the_comparison_its_place_and_the_unbounded_variable():
    text = "dvar float+ x;\ndvar float+ y;\nmaximize x;\nsubject to {\n  (x >= 2) == (y <= 1);\n  y <= 4;\n}\n"
    with pytest.raises(SemanticError) as err:
        built(text)
    message = str(err.value)
    assert "the comparison 'x >= 2' (in constraint 1" in message and message.startswith("line 5: ")
    assert re.search(r"has no finite big-M: 'x' has no finite upper bound \(none declared, and none follows from the constraints\)\. "
                     r"Give 'x' a finite upper bound", message)
