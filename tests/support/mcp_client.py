"""The real MCP client against a service launched as MCP hosts launch it."""
import asyncio
import os
import random
import sys
import tempfile
from pathlib import Path

from support import ROOT


def run_session(launcher, body, env=None, args=None, timeout=900):
    """Launches `python -m <launcher>` (or `python <args>`) through the real MCP
    client over stdio and runs `await body(session)`; returns its result.
    `timeout` only ends a session that hangs: far past what any session takes
    on a loaded machine, it measures nothing."""
    from mcp import ClientSession, StdioServerParameters
    from mcp.client.stdio import stdio_client

    server_env = {"PYTHONPATH": str(ROOT), "PATH": os.environ.get("PATH", "")}
    server_env.update(env or {})
    params = StdioServerParameters(command=sys.executable, args=args or ["-m", launcher], env=server_env,
                                   cwd=str(ROOT))

    done = []  # the body's result, once it has one

    async def session(errlog):
        async with stdio_client(params, errlog=errlog) as (read, write):
            async with ClientSession(read, write) as s:
                await s.initialize()
                done.append(await body(s))
                return done[0]

    with tempfile.TemporaryFile("w+") as errlog:
        try:
            return asyncio.run(asyncio.wait_for(session(errlog), timeout))
        except BaseException as exc:
            # (a message the server sends while the client closes, such as the
            # late answer to a request the body cancelled, meets the client's
            # closed stream: the client library's own race, after the body
            # has its result)
            if done and _only_closed_stream(exc):
                return done[0]
            errlog.seek(0)
            sys.stderr.write("server's standard error:\n" + errlog.read())
            raise


def _only_closed_stream(exc):
    """Whether `exc` is the client library's closed stream alone, however grouped."""
    import anyio

    if isinstance(exc, BaseExceptionGroup):
        return all(_only_closed_stream(e) for e in exc.exceptions)
    return isinstance(exc, (anyio.BrokenResourceError, anyio.ClosedResourceError))


def error_text(result):
    """The text of a tool's reply that must be an error."""
    assert result.isError
    return result.content[0].text


def market_split(m=4, n=30, seed=7):
    """A market-split instance: few binaries, and branch and bound takes far
    longer than any test (minutes to hours)."""
    rng = random.Random(seed)
    a = [[rng.randint(0, 99) for _ in range(n)] for _ in range(m)]
    rows = ", ".join("[" + ", ".join(map(str, r)) + "]" for r in a)
    return (f"int a[1..{m}][1..{n}] = [{rows}];\nint d[1..{m}] = [{', '.join(str(sum(r) // 2) for r in a)}];\n"
            f"dvar boolean x[1..{n}];\ndvar float+ s[1..{m}];\nminimize sum(i in 1..{m}) s[i];\n"
            f"subject to {{ forall(i in 1..{m}) -s[i] <= sum(j in 1..{n}) a[i][j] * x[j] - d[i] <= s[i]; }}\n")


def _parents():
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                fields = Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            parents[int(entry)] = int(fields[1])
    return parents


def servers():
    """The processes this test started (the servers it launched)."""
    return [pid for pid, parent in _parents().items() if parent == os.getpid()]


def children_of_servers():
    """Processes whose parent is a child of this test (the server's solves)."""
    parents = _parents()
    mine = {pid for pid, parent in parents.items() if parent == os.getpid()}
    return [pid for pid, parent in parents.items() if parent in mine]


async def until(done):
    """Waits until `done()` holds: a guard against a hang (a minute), not a measure."""
    for _ in range(1200):
        if done():
            return
        await asyncio.sleep(0.05)
    raise AssertionError("waited a minute in vain")
