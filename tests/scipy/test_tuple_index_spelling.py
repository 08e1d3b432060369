"""A tuple written in the model names the set element it equals, even when
the two print differently (an integer in the model, a float in the data)."""
import pytest

from tarvo._solve import solve_problem
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler

MODEL = """tuple P { string a; float b; }
{P} S = ...;
dvar boolean open[S];
minimize sum(s in S) open[s];
subject to { %s }"""
DATA = 'S = {<"x" 1> <"y" 2>};'


@pytest.mark.parametrize("constraint, forced", [
    ('open[<"x", 1>] == 1;', {"open_x_1.0": 1.0}),
    ('open[<"x", 1>] || open[<"y", 2>];', {}),
    ('open[<"y", 2>] >= 1;', {"open_y_2.0": 1.0}),
])
def test_tuple_literal_equal_to_an_element_names_its_column(constraint, forced):
    ast, data = OPLCompiler().parse(MODEL % constraint, DATA)
    problem = SciPyCSCCodeGenerator(ast, data).build_problem()
    result = solve_problem(problem)
    assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(1.0)
    for column, value in forced.items():
        assert result["solution"][column] == pytest.approx(value)
