"""tarvo: optimisation models turned into SciPy/HiGHS scripts and linear problems."""


def solve(model_path, data_path=None, solver="scipy"):
    """Compile and solve an OPL model file (and its data file); returns the results map."""
    from ._solve import solve as _solve

    return _solve(model_path, data_path, solver=solver)
