"""The random logical models of tests/support/logic_models.py built twice by
one SciPy generator: the script of the second build, made over the tree the
first one left (the dispatcher rewrites some constraints in place), must
still reach the optimum that enumeration finds."""
import pytest

from support.logic_models import disagreement, enumerate_optimum, random_model
from support.random_models import solver_output_hidden
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler

SEEDS = list(range(60))


def solve_after_a_first_build(text):
    """Builds the problem once, then emits and runs the script of a second build."""
    ast, data = OPLCompiler().parse(text, None)
    gen = SciPyCSCCodeGenerator(ast, data)
    gen.build_problem()
    namespace = {}
    with solver_output_hidden():
        exec(compile(gen.generate_code(), "<tarvo-scipy>", "exec"), namespace)
    return namespace["results_container"]["scipy_output"]


@pytest.mark.parametrize("seed", SEEDS)
def test_second_build_of_a_random_logical_model_matches_enumeration(seed):
    text, checks, coefs, sense = random_model(seed)
    expected = enumerate_optimum(checks, coefs, sense)
    wrong = disagreement(solve_after_a_first_build(text), expected, checks)
    assert wrong is None, f"{wrong}\n{text}"
