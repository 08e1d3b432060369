"""Nothing outside the model decides the answer: a small MIP solved through
the API, the command line, both emitted scripts and an MCP solve, with
standard error closed, None, a closed file, a pipe whose reader is gone, a
full pipe nobody reads, a full disk, without a temporary folder and without
the locale, answers as it does with nothing amiss; only what is shown may
change.

Each path runs in a child process under the condition. The child forgets
its temporary folders, or its standard error, itself (`CHILD`); the rest is
set up by the parent: descriptor 2 closed by the shell, a pipe whose reading
end is closed or that is full and never read, /dev/full, the environment.
The API and the command line show where their solve stands at once, so that
their progress lines meet the condition too; the scripts write HiGHS's
whole log."""
import asyncio
import json
import os
import subprocess
import sys

import pytest

from support import ROOT
from support.backends import available

# (the optimum 18 at x = 4, y = 3; the comment holds text beyond ASCII)
MODEL = """// Käse à la mode
dvar int x in 0..10;
dvar int y in 0..10;
maximize 3*x + 2*y;
subject to {
  x + y <= 7;
  2*x + y <= 11;
}
"""
OPTIMUM = 18.0

CHILD = r"""
import json, os, runpy, signal, sys, tempfile
condition, path, *words = sys.argv[1:]
signal.signal(signal.SIGPIPE, signal.SIG_IGN)
if condition == "no temporary folder":
    tempfile.tempdir = None
    tempfile._candidate_tempdir_list = lambda: [os.environ["TMPDIR"]]
elif condition == "standard error None":
    sys.stderr = None
elif condition == "standard error a closed file":
    sys.stderr = open(os.devnull, "w")
    sys.stderr.close()
if path in ("api", "command line"):
    from tarvo import _solve_policy, _solve_policy_highs
    for module in (_solve_policy, _solve_policy_highs):
        module.PROGRESS_AFTER = module.PROGRESS_EVERY = 0.0
if path == "api":
    import tarvo
    results = tarvo.solve(words[0], solver=words[1])
elif path == "script":
    namespace = {"results_container": {}}
    with open(words[0], encoding="utf-8") as f:
        exec(compile(f.read(), words[0], "exec"), namespace)
    (results,) = namespace["results_container"].values()
if path in ("api", "script"):
    print(json.dumps({key: results.get(key) for key in ("status", "objective_value", "message")}))
elif path == "command line":
    sys.argv = ["tarvo", *words]
    runpy.run_module("tarvo", run_name="__main__")
elif path == "mcp":
    runpy.run_module("tarvo.tarvo_mcp", run_name="__main__")
"""

CONDITIONS = [
    "as is",
    "standard error closed",
    "standard error None",
    "standard error a closed file",
    "broken pipe",
    "a full pipe nobody reads",
    "full disk",
    "no temporary folder",
    "no locale",
]
SOLVERS = ["scipy", "gurobi"]


def _solvers():
    return [pytest.param(s, marks=pytest.mark.skipif(s not in available(), reason=f"no {s} back end"))
            for s in SOLVERS]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """The model and both of its scripts, written by the command line."""
    folder = tmp_path_factory.mktemp("outside")
    model = folder / "m.mod"
    model.write_text(MODEL, encoding="utf-8")
    scripts = {}
    for solver in available():
        if solver not in SOLVERS:
            continue
        out = subprocess.run([sys.executable, "-m", "tarvo", "solve", str(model), "--solver", solver, "--out", "py"],
                             capture_output=True, text=True, cwd=folder, env=_env("as is", folder))
        assert out.returncode == 0, out.stderr
        scripts[solver] = folder / f"{solver}_script.py"
        scripts[solver].write_text(out.stdout, encoding="utf-8")
    return model, scripts


def _env(condition, folder):
    env = {key: value for key, value in os.environ.items() if key not in ("PYTHONIOENCODING", "LANG", "LC_ALL")}
    env["PYTHONPATH"] = os.pathsep.join([str(ROOT), str(ROOT / "tests")])
    if condition == "no temporary folder":
        env["TMPDIR"] = str(folder / "missing")
    if condition == "no locale":
        env["LC_ALL"] = "xx_XX.UTF-8"
    else:
        env["LANG"] = "C.UTF-8"
    return env


class Stderr:
    """The child's standard error under `condition`: what the child is
    given, how it is run, and, afterwards, what reached its standard error
    where that can be read."""

    def __init__(self, condition, folder):
        self.condition, self.closed, self.read_end = condition, False, None
        if condition == "standard error closed":
            # (the shell closes descriptor 2 before the child starts)
            self.given, self.closed = open(os.devnull, "w"), True
        elif condition == "broken pipe":
            read_end, write_end = os.pipe()
            os.close(read_end)
            self.given = os.fdopen(write_end, "w")
        elif condition == "a full pipe nobody reads":
            self.read_end, write_end = os.pipe()
            os.set_blocking(write_end, False)
            try:
                while True:
                    os.write(write_end, b"x" * 65536)
            except BlockingIOError:
                pass
            os.set_blocking(write_end, True)
            self.given = os.fdopen(write_end, "w")
        elif condition == "full disk":
            self.given = open("/dev/full", "w")
        else:
            self.given = open(folder / f"stderr {condition}", "w+")
            self.read_end = self.given

    def command(self, words):
        """`words` as run: with descriptor 2 closed where that is the condition."""
        if self.closed:
            return ["/bin/sh", "-c", 'exec "$0" "$@" 2>&-', *words]
        return words

    def text(self):
        if not hasattr(self.read_end, "read"):
            return None
        self.read_end.seek(0)
        return self.read_end.read()

    def close(self):
        self.given.close()
        if isinstance(self.read_end, int):
            os.close(self.read_end)


def _run(condition, path, words, folder):
    """The child's standard output and what it showed on standard error."""
    err = Stderr(condition, folder)
    try:
        out = subprocess.run(err.command([sys.executable, "-c", CHILD, condition, path, *words]),
                             stdout=subprocess.PIPE, stderr=err.given, stdin=subprocess.DEVNULL,
                             cwd=folder, env=_env(condition, folder), timeout=300)
        shown = err.text()
    finally:
        err.close()
    assert out.returncode == 0, (out.returncode, out.stdout, shown)
    return out.stdout.decode("utf-8"), shown


def _answered(results):
    assert (results["status"], results["objective_value"]) == ("OPTIMAL", pytest.approx(OPTIMUM)), results


@pytest.mark.parametrize("solver", _solvers())
@pytest.mark.parametrize("condition", CONDITIONS)
def test_the_api_answers_under(condition, solver, files):
    model, _ = files
    out, shown = _run(condition, "api", [str(model), solver], model.parent)
    _answered(json.loads(out))
    _shown_as_due(condition, shown, f"{'HiGHS' if solver == 'scipy' else 'Gurobi'} MIP at")


@pytest.mark.parametrize("solver", _solvers())
@pytest.mark.parametrize("condition", CONDITIONS)
def test_the_command_line_answers_under(condition, solver, files):
    model, _ = files
    out, shown = _run(condition, "command line", ["solve", str(model), "--solver", solver], model.parent)
    _answered(json.loads(out))  # (standard output holds the results alone)
    _shown_as_due(condition, shown, f"{'HiGHS' if solver == 'scipy' else 'Gurobi'} MIP at")


@pytest.mark.parametrize("solver", _solvers())
@pytest.mark.parametrize("condition", CONDITIONS)
def test_the_emitted_script_answers_under(condition, solver, files):
    model, scripts = files
    out, shown = _run(condition, "script", [str(scripts[solver])], model.parent)
    *printed, last = out.splitlines()
    _answered(json.loads(last))
    # (the script prints its results in full)
    assert f"Objective value: {OPTIMUM}" in printed and "x: 4.0" in printed, out
    _shown_as_due(condition, shown, "Running HiGHS" if solver == "scipy" else None)


def _shown_as_due(condition, shown, line):
    """With standard error as it is, `line` was shown; with sys.stderr None
    or a closed file, nothing reached descriptor 2, not even a word of a
    failed write."""
    if condition in ("standard error None", "standard error a closed file"):
        assert shown == "", shown
    elif condition == "as is" and line is not None:
        assert line in shown, shown


# ---------------------------------------------------------------------------
# The MCP server. (A request's copies go to a scratch folder of the server's,
# under the temporary folder: a server without one solves no request. A
# server's standard error is what its host gave it, never a file closed in
# its own process. The MCP library logs every request on standard error
# itself, and waits while a pipe there is full.)

MCP_CONDITIONS = [c for c in CONDITIONS
                  if c not in ("no temporary folder", "standard error a closed file", "a full pipe nobody reads")]


def _mcp_solves(condition, folder, solvers):
    from mcp import ClientSession, StdioServerParameters
    from mcp.client.stdio import stdio_client

    err = Stderr(condition, folder)
    words = err.command([sys.executable, "-c", CHILD, condition, "mcp"])
    env = _env(condition, folder)
    params = StdioServerParameters(command=words[0], args=words[1:], env=env, cwd=str(folder))

    async def session():
        async with stdio_client(params, errlog=err.given) as (read, write):
            async with ClientSession(read, write) as s:
                await s.initialize()
                return [await s.call_tool("solve_strings_tool", {"model_text": MODEL, "solver": solver})
                        for solver in solvers]

    try:
        # (a guard against a hang, far past what a session takes)
        return asyncio.run(asyncio.wait_for(session(), 300))
    finally:
        err.close()


@pytest.mark.parametrize("condition", MCP_CONDITIONS)
def test_an_mcp_solve_answers_under(condition, tmp_path):
    pytest.importorskip("mcp")
    solvers = [s for s in SOLVERS if s in available()]
    replies = _mcp_solves(condition, tmp_path, solvers)
    for solver, reply in zip(solvers, replies):
        assert not reply.isError, (solver, reply.content[0].text)
        _answered(json.loads(reply.content[0].text))


# ---------------------------------------------------------------------------
# HiGHS's log, where the system has no files without a name: a file in the
# temporary folder whose name goes at once, else no log at all.

@pytest.mark.parametrize("folder_exists", [True, False])
def test_highs_logs_to_a_named_file_or_to_none_where_no_unnamed_file_can_be_had(
        folder_exists, tmp_path, monkeypatch, capfd):
    import tempfile

    from tarvo import _solve_policy, _solve_policy_highs

    model = tmp_path / "m.mod"
    model.write_text(MODEL, encoding="utf-8")
    folder = tmp_path / "temporary"
    if folder_exists:
        folder.mkdir()
    monkeypatch.delattr(os, "memfd_create", raising=False)
    for module in (_solve_policy, _solve_policy_highs):
        monkeypatch.setattr(module, "PROGRESS_AFTER", 0.0)
        monkeypatch.setattr(module, "PROGRESS_EVERY", 0.0)
    import tarvo

    with monkeypatch.context() as inside:
        inside.setattr(tempfile, "tempdir", str(folder))
        _answered(tarvo.solve(model))
    err = capfd.readouterr().err
    # (the progress lines come from the log: none without one)
    assert ("HiGHS MIP at" in err) == folder_exists, err
    if folder_exists:
        assert list(folder.iterdir()) == []
