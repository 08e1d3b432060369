"""The optional parts (extras `gurobi`, `mcp`, `genai`): each, used without
its library, fails with an error that names the `pip install` to run. A
missing library is stood in for by a None entry in `sys.modules`, which makes
its import fail as an absent module's does."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import tarvo
from support import EXAMPLES_DIR
from tarvo._extras import MissingExtraError
from tarvo.genai import _strategy_base

TRANSPORT = (EXAMPLES_DIR / "transportation" / "transportation.mod",
             EXAMPLES_DIR / "transportation" / "transportation.dat")


@pytest.mark.parametrize("blocked, call, extra", [
    ("gurobipy", lambda: tarvo.solve(*TRANSPORT, solver="gurobi"), "gurobi"),
    ("openai", lambda: _strategy_base.chat("openai", "m", []), "genai"),
    ("openai", lambda: _strategy_base.list_openai_models(), "genai"),
    ("google", lambda: _strategy_base.chat("google", "m", [{"role": "user", "content": "x"}]), "genai"),
    ("ollama", lambda: _strategy_base.chat("ollama", "m", []), "genai"),
])
def test_a_missing_library_names_its_extra(blocked, call, extra, monkeypatch):
    monkeypatch.setitem(sys.modules, blocked, None)
    with pytest.raises(MissingExtraError, match=f"is not installed: pip install 'tarvo\\[{extra}\\]'") as caught:
        call()
    # still what callers catch for an absent module
    assert isinstance(caught.value, ImportError) and caught.value.name.startswith(blocked)


def test_the_default_solve_path_needs_no_extra(monkeypatch):
    for name in ("gurobipy", "mcp", "openai", "google.genai", "ollama"):
        monkeypatch.setitem(sys.modules, name, None)
    assert tarvo.solve(*TRANSPORT)["objective_value"] == pytest.approx(153.675)


def run_without_mcp(code):
    env = dict(os.environ, PYTHONPATH=str(Path(tarvo.__file__).resolve().parent.parent))
    return subprocess.run([sys.executable, "-c", "import sys; sys.modules['mcp'] = None\n" + code],
                          capture_output=True, text=True, env=env, timeout=120)


@pytest.mark.parametrize("entry", ["tarvo_mcp", "vimbra_mcp"])
def test_mcp_servers_without_the_library_exit_naming_the_extra(entry):
    done = run_without_mcp(f"from tarvo.{entry} import main\nsys.exit(main())")
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr.strip() == ("an MCP server needs the module 'mcp', which is not "
                                   "installed: pip install 'tarvo[mcp]'")


def test_service_module_without_the_library_names_the_extra():
    done = run_without_mcp("import tarvo._tarvo_service")
    assert done.returncode != 0
    assert "MissingExtraError" in done.stderr and "pip install 'tarvo[mcp]'" in done.stderr
