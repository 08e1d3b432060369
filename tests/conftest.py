"""Shared by every test folder. The folder of this file is on the import path,
so tests import their helpers from `support`.

`backend` runs a test once per installed back end (tarvo/_solvers.py names
them): `backend.solve(model_text, data_text=None)` gives the results map of
`tarvo.solve(..., solver=backend.name)`, `backend.solve_all(...)` the maps of
every path the back end offers, keyed by path. Every back end runs every
row: a model one back end refuses, every other refuses too, and the table
says so with the message expected."""
import pytest

from support.backends import Backend, available


@pytest.fixture(params=available())
def backend(request, tmp_path):
    return Backend(request.param, tmp_path)

