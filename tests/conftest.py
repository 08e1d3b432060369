"""Shared by every test folder. The folder of this file is on the import path,
so tests import their helpers from `support`.

`backend` runs a test once per installed back end (tarvo/_solvers.py names
them): `backend.solve(model_text, data_text=None)` gives the results map of
`tarvo.solve(..., solver=backend.name)`, `backend.solve_all(...)` the maps of
every path the back end offers, keyed by path.

A test the gurobipy back end cannot run yet carries
`pytest.mark.gurobi_waits(what)`, naming what it waits for; the gurobi run of
it is skipped with that reason, every other back end runs it."""
import pytest

from support.backends import Backend, available


@pytest.fixture(params=available())
def backend(request, tmp_path):
    waits = request.node.get_closest_marker("gurobi_waits")
    if waits and request.param == "gurobi":
        pytest.skip(f"the gurobipy back end waits for {waits.args[0]}")
    return Backend(request.param, tmp_path)


def pytest_configure(config):
    config.addinivalue_line("markers", "gurobi_waits(what): the gurobipy back end cannot run this test before `what`")
