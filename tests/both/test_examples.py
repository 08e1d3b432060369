"""The example models under examples/: each optimum is checked independently
of tarvo, then every model must reach it by every path of every back end.
(tests/scipy/test_example_files.py solves the SciPy back end's LP and MPS
files of them with outside solvers.)"""
import pytest

from support.examples import EXAMPLES, INDEPENDENT, NAMES, assert_optimal, data_of, paths


@pytest.mark.parametrize("name", NAMES)
def test_published_optimum_holds_for_the_data(name):
    assert INDEPENDENT[name](data_of(name)) == pytest.approx(EXAMPLES[name].optimum, rel=1e-9)


@pytest.mark.parametrize("name", NAMES)
def test_every_path_reaches_the_optimum_with_the_same_columns(name, backend):
    results = backend.solve_files(*paths(name))
    columns = None
    for path, result in results.items():
        assert result["status"] == "OPTIMAL", path
        assert result["objective_value"] == pytest.approx(EXAMPLES[name].optimum, rel=1e-9), path
        assert columns is None or list(result["solution"]) == columns, path
        columns = list(result["solution"])
        # Where the optimum is not unique the paths (for SciPy, highspy's HiGHS
        # and SciPy's) may pick different optimal vertices; each must be optimal.
        assert_optimal(name, result["solution"])
