"""The example models under examples/ exported by the SciPy back end as LP and
MPS files: each file, read by HiGHS, GLPK's glpsol and COIN-OR's cbc, solves
to the example's optimum."""
from pathlib import Path

import pytest

from support.examples import EXAMPLES, NAMES, assert_optimal, problem_of
from support.file_solvers import READERS
from tarvo.linear_problem_highs import export_linear_problem, unescape_column_name


@pytest.mark.parametrize("reader", sorted(READERS))
@pytest.mark.parametrize("suffix", [".lp", ".mps"])
@pytest.mark.parametrize("name", NAMES)
def test_exported_file_solves_to_the_optimum(name, suffix, reader, tmp_path):
    problem = problem_of(name)
    assert problem.sense == EXAMPLES[name].sense
    path = Path(export_linear_problem(problem, tmp_path / f"{name}{suffix}"))
    status, objective, values = READERS[reader](path, tmp_path)
    assert status == "optimal"
    example = EXAMPLES[name]
    # An LP file keeps the sense; an MPS file of a maximisation holds the
    # minimisation of the negated objective.
    expected = -example.optimum if example.sense == "maximize" and suffix == ".mps" else example.optimum
    assert objective == pytest.approx(expected, rel=1e-7)
    if values is not None:
        # The file's names are the results' names, escaped; CBC may leave
        # columns at zero out of its solution file.
        by_name = {unescape_column_name(c): v for c, v in values.items()}
        assert set(by_name) - set(problem.var_names) <= {"obj_constant"}
        assert_optimal(name, {c: by_name.get(c, 0.0) for c in problem.var_names})
