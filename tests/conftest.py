"""Shared by every test folder. The folder of this file is on the import path,
so tests import their helpers from `support`."""
