"""The real MCP client against a service launched as MCP hosts launch it."""
import asyncio
import os
import sys
import tempfile

from support import ROOT


def run_session(launcher, body, env=None, args=None, timeout=60):
    """Launches `python -m <launcher>` (or `python <args>`) through the real MCP
    client over stdio and runs `await body(session)`; returns its result."""
    from mcp import ClientSession, StdioServerParameters
    from mcp.client.stdio import stdio_client

    server_env = {"PYTHONPATH": str(ROOT), "PATH": os.environ.get("PATH", "")}
    server_env.update(env or {})
    params = StdioServerParameters(command=sys.executable, args=args or ["-m", launcher], env=server_env,
                                   cwd=str(ROOT))

    async def session(errlog):
        async with stdio_client(params, errlog=errlog) as (read, write):
            async with ClientSession(read, write) as s:
                await s.initialize()
                return await body(s)

    with tempfile.TemporaryFile("w+") as errlog:
        try:
            return asyncio.run(asyncio.wait_for(session(errlog), timeout))
        except BaseException:
            errlog.seek(0)
            sys.stderr.write("server's standard error:\n" + errlog.read())
            raise
