"""Serving an MCP server over stdio with standard output kept for the protocol.

Anything else written to standard output (a solver's banner, a script's
print, native code writing to file descriptor 1) would corrupt the JSON-RPC
stream: a line without its end merges with the next message and the reply is
lost. So before serving, the protocol gets a private duplicate of descriptor 1,
descriptor 1 itself is pointed at standard error, and `sys.stdout` becomes
`sys.stderr`; the server's transport writes to the duplicate."""

import importlib
import io
import os
import sys

from ._extras import MissingExtraError, import_module


def keep_stdout_for_protocol():
    """Returns a binary file on a private duplicate of standard output; every
    other write to standard output, Python's or native, goes to standard error
    from now on."""
    from ._solve_policy import to_stderr

    sys.stdout.flush()
    to_stderr("")
    stderr_somewhere()
    protocol_fd = os.dup(1)  # not inherited by child processes
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    return os.fdopen(protocol_fd, "wb")


def stderr_somewhere():
    """With file descriptor 2 closed, /dev/null takes it: no file opened
    later takes it instead (the protocol's own copy among them), with what
    native code writes to standard error."""
    try:
        os.fstat(2)
    except OSError:
        null = os.open(os.devnull, os.O_WRONLY)
        if null != 2:
            os.dup2(null, 2)
            os.close(null)
        else:
            os.set_inheritable(2, True)


def serve(server, protocol_out):
    """Serves the FastMCP `server` over stdio, writing the protocol to `protocol_out`."""
    anyio = import_module("anyio")
    stdio_server = import_module("mcp.server.stdio").stdio_server

    lowlevel = server._mcp_server  # FastMCP's run() would write to sys.stdout
    out = anyio.wrap_file(io.TextIOWrapper(protocol_out, encoding="utf-8"))

    async def run():
        async with stdio_server(stdout=out) as (read_stream, write_stream):
            await lowlevel.run(read_stream, write_stream, lowlevel.create_initialization_options())

    anyio.run(run)


def serve_module(module_name):
    """Imports a service module (after the guard, so its import prints nowhere
    near the protocol either) and serves its `mcp` until the client leaves,
    or until a signal ends it, its scratch folders removed first. Without
    the MCP library it exits at once, saying which extra to install."""
    try:
        import_module("mcp.server.fastmcp")
    except MissingExtraError as exc:
        raise SystemExit(str(exc)) from None
    protocol_out = keep_stdout_for_protocol()
    from ._mcp_scratch import end_cleanly_on_signals, remove_left_scratch

    remove_left_scratch()
    end_cleanly_on_signals()
    serve(importlib.import_module(module_name).mcp, protocol_out)
    return 0
