"""What the MCP servers let an agent reach, through the real client over
stdio: paths inside the allowed roots only (links followed), no text of other
files in errors, regular files of bounded size, bounded replies, and solves
that end at their time limit while the server keeps answering."""
import asyncio
import json
import os
import time
from pathlib import Path

import pytest

from support.mcp_client import children_of_servers, error_text, market_split, run_session, until

MODEL = "dvar float+ x;\nmaximize x;\nsubject to { x <= 3; }\n"
SECRET = "SECRET_KEY=do-not-show-4711"


@pytest.fixture
def folders(tmp_path):
    root, outside = tmp_path / "root", tmp_path / "outside"
    root.mkdir()
    outside.mkdir()
    (outside / "secret.mod").write_text(SECRET + "\n")
    (root / "m.mod").write_text(MODEL)
    (root / ".env").write_text(SECRET + "\n")
    (root / "link.mod").symlink_to(outside / "secret.mod")
    return root, outside


def test_paths_outside_the_roots_are_refused_without_their_text(folders):
    root, outside = folders

    async def body(session):
        out = {}
        for name, path in [("outside", outside / "secret.mod"), ("link", root / "link.mod"),
                           ("dotdot", root / ".." / "outside" / "secret.mod"), ("passwd", Path("/etc/passwd"))]:
            out[name] = await session.call_tool("solve_files_tool", {"model_path": str(path)})
            out[name + "_export"] = await session.call_tool("export_py_files_tool", {"model_path": str(path)})
        out["data"] = await session.call_tool("solve_files_tool", {"model_path": str(root / "m.mod"),
                                                                   "data_path": str(outside / "secret.mod")})
        out["env"] = await session.call_tool("solve_files_tool", {"model_path": str(root / ".env")})
        out["env_export"] = await session.call_tool("export_py_files_tool", {"model_path": str(root / ".env")})
        out["inside"] = await session.call_tool("solve_files_tool", {"model_path": str(root / "m.mod")})
        return out

    out = run_session("tarvo.tarvo_mcp", body, env={"TARVO_MCP_ROOTS": str(root)})
    for name in ("outside", "link", "dotdot", "passwd", "data"):
        for key in (name, name + "_export") if name != "data" else (name,):
            text = error_text(out[key])
            assert "is outside the folders this server may reach" in text and "TARVO_MCP_ROOTS" in text
            assert "SECRET" not in text and "root:" not in text
    # Inside the roots a file that is not OPL fails without being quoted.
    for key in ("env", "env_export"):
        text = error_text(out[key])
        assert f"{root / '.env'}:1:1: OPLSyntaxError here; its message is not shown" in text and "SECRET" not in text
    assert json.loads(out["inside"].content[0].text)["objective_value"] == pytest.approx(3)


def test_the_roots_a_client_declares_replace_the_working_folder(folders):
    from mcp import types

    root, outside = folders

    async def roots(context):
        return types.ListRootsResult(roots=[types.Root(uri=outside.as_uri())])

    async def body(session):
        return (await session.call_tool("solve_files_tool", {"model_path": str(root / "m.mod")}),
                await session.call_tool("export_py_files_tool", {"model_path": str(outside / "secret.mod")}))

    from mcp import ClientSession

    real_init = ClientSession.__init__

    def with_roots(self, *args, **kwargs):
        real_init(self, *args, list_roots_callback=roots, **kwargs)

    ClientSession.__init__ = with_roots
    try:
        # The server runs in the root folder, which the client's roots leave out.
        inside_cwd, declared = run_session("tarvo.tarvo_mcp", body, env={"TARVO_MCP_ROOTS": str(root)})
    finally:
        ClientSession.__init__ = real_init
    assert str(outside) in error_text(inside_cwd) and "outside the folders" in error_text(inside_cwd)
    # The declared root is readable: the file is compiled (and fails as not OPL, unquoted).
    assert "does not read as OPL model (not shown)" in error_text(declared)


def test_only_regular_files_of_bounded_size_are_read(tmp_path):
    big = tmp_path / "big.mod"
    big.write_text(MODEL + "// " + "x" * 2000 + "\n")

    async def body(session):
        return {"zero": await session.call_tool("solve_files_tool", {"model_path": "/dev/zero"}),
                "zero_export": await session.call_tool("export_py_files_tool", {"model_path": "/dev/zero"}),
                "folder": await session.call_tool("solve_files_tool", {"model_path": str(tmp_path)}),
                "big": await session.call_tool("export_py_files_tool", {"model_path": str(big)}),
                "after": await session.call_tool("solve_strings_tool", {"model_text": MODEL})}

    out = run_session("tarvo.tarvo_mcp", body, env={"TARVO_MCP_ROOTS": os.pathsep.join(["/dev", str(tmp_path)]),
                                                    "TARVO_MCP_MAX_FILE_BYTES": "1000"})
    for key in ("zero", "zero_export", "folder"):
        assert "is not a regular file; the server reads only regular files" in error_text(out[key])
    assert ("more than the 1000 bytes the server reads (raise the limit with TARVO_MCP_MAX_FILE_BYTES)"
            in error_text(out["big"]))
    assert not out["after"].isError


def test_replies_are_bounded():
    async def body(session):
        return (await session.call_tool("export_py_strings_tool", {
                    "model_text": "range R = 1..60;\ndvar float+ x[R][R];\nminimize sum(i in R, j in R) x[i][j];\n"}),
                await session.call_tool("export_py_strings_tool", {"model_text": MODEL}))

    big, small = run_session("tarvo.tarvo_mcp", body, env={"TARVO_MCP_MAX_REPLY_BYTES": "100000"})
    text = error_text(big)
    assert "more than the 100000 bytes this server sends (raise the limit with TARVO_MCP_MAX_REPLY_BYTES)" in text
    assert not small.isError


def test_a_long_solve_ends_at_its_limit_and_the_server_answers_meanwhile():
    async def body(session):
        long = asyncio.ensure_future(session.call_tool("solve_strings_tool",
                                                       {"model_text": market_split(), "time_limit": 600}))
        await until(children_of_servers)        # its child runs
        grammar = await session.call_tool("read_tarvo_grammar_tool", {})
        quick = await session.call_tool("solve_strings_tool", {"model_text": MODEL})
        meanwhile = not long.done()
        start = time.monotonic()
        slow = await session.call_tool("solve_strings_tool", {"model_text": market_split(), "time_limit": 2})
        ended = time.monotonic() - start
        long.cancel()
        return grammar, quick, meanwhile, slow, ended

    grammar, quick, meanwhile, slow, ended = run_session("tarvo.tarvo_mcp", body)
    # Answered while a solve ran; another ended at its limit, not before it.
    assert not grammar.isError and json.loads(quick.content[0].text)["objective_value"] == pytest.approx(3)
    assert meanwhile and ended >= 2
    assert ("The solve did not finish within its time limit of 2 s and was stopped (pass a larger time_limit, "
            "up to the server's maximum of 600 s set by TARVO_MCP_MAX_TIME_LIMIT)") in error_text(slow)


def test_a_cancelled_request_stops_its_solve():
    from mcp import types

    async def body(session):
        before = set(children_of_servers())
        call = asyncio.ensure_future(session.call_tool("solve_strings_tool", {"model_text": market_split()}))
        await until(lambda: set(children_of_servers()) - before)
        running = set(children_of_servers()) - before
        sent = session._request_id - 1         # the call's own request
        call.cancel()
        await session.send_notification(types.ClientNotification(types.CancelledNotification(
            params=types.CancelledNotificationParams(requestId=sent))))
        await until(lambda: not running & set(children_of_servers()))
        answer = await session.call_tool("read_tarvo_grammar_tool", {})
        return running, answer

    running, answer = run_session("tarvo.tarvo_mcp", body)
    assert running and not answer.isError


def test_vimbra_reads_and_writes_only_model_files_inside_the_roots(folders):
    root, outside = folders
    (root / "notes.txt").write_text("keep me\n")

    async def body(session):
        def generate(model, data):
            return session.call_tool("generate_tool", {"prompt": "p", "model_file": str(model), "data_file": str(data)})

        def ask(model, data):
            return session.call_tool("ask_tool", {"prompt": "p", "model_file": str(model), "data_file": str(data)})

        return {"write_outside": await generate(outside / "new.mod", root / "new.dat"),
                "write_other_kind": await generate(root / "new.mod", root / "notes.txt"),
                "write_folder": await generate(root / "new.mod", root),
                "read_outside": await ask(root / "m.mod", outside / "secret.mod"),
                "read_link": await ask(root / "link.mod", root / "m.mod"),
                "read_env": await ask(root / ".env", root / "m.mod")}

    out = run_session("tarvo.vimbra_mcp", body, env={"TARVO_MCP_ROOTS": str(root)})
    for key in ("write_outside", "read_outside", "read_link"):
        assert "is outside the folders this server may reach" in error_text(out[key])
    assert "notes.txt' does not end in .mod, .dat, .json; the server writes only" in error_text(
        out["write_other_kind"])
    assert "does not end in .mod, .dat, .json" in error_text(out["write_folder"])
    assert "/.env' does not end in .mod; the server sends a provider only" in error_text(out["read_env"])
    assert all("SECRET" not in error_text(r) for r in out.values())
    assert (root / "notes.txt").read_text() == "keep me\n" and not (outside / "new.mod").exists()


def test_a_slow_insight_ends_at_its_limit_and_the_server_answers_meanwhile(llm, tmp_path):
    from support.llm_server import fenced

    llm.answer(fenced(market_split()), fenced(market_split()))   # models that compile at once and solve for hours

    async def body(session):
        long = asyncio.ensure_future(session.call_tool("insight_tool", {"prompt": "Split the market.",
                                                                        "time_limit": 600}))
        await until(lambda: llm.chats() and children_of_servers())     # generated: now solving
        [running] = children_of_servers()
        providers = await session.call_tool("list_providers_tool", {})
        meanwhile = not long.done()
        start = time.monotonic()
        slow = await session.call_tool("insight_tool", {"prompt": "Split the market.", "time_limit": 4})
        ended = time.monotonic() - start
        await until(lambda: children_of_servers() == [running])    # its child is reaped
        long.cancel()
        return providers, meanwhile, slow, ended

    providers, meanwhile, slow, ended = run_session(
        "tarvo.vimbra_mcp", body, env=dict(llm.env(), TMPDIR=str(tmp_path)))
    assert [c.text for c in providers.content] == ["openai", "google", "ollama"]
    assert meanwhile and ended >= 4
    assert ("The insight did not finish within its time limit of 4 s and was stopped (pass a larger time_limit, "
            "up to the server's maximum of 600 s set by TARVO_MCP_MAX_TIME_LIMIT)") in error_text(slow)
    assert len(llm.chats()) == 2          # each generated, then stopped in its solve: no explanation asked


def test_a_tool_without_a_time_limit_says_what_can_be_done_when_it_is_stopped(llm):
    llm.stalled = True                    # the provider takes every request and never answers

    async def body(session):
        return await session.call_tool("list_models_tool", {"provider": "ollama"})

    stopped = run_session("tarvo.vimbra_mcp", body, env=dict(llm.env(), TARVO_MCP_MAX_TIME_LIMIT="1"))
    assert (
        "The listing did not finish within the server's time limit of 1 s and was stopped (the provider did not "
        "answer in time: check that it can be reached, then ask again; this tool takes no time_limit; the "
        "server's maximum, set by TARVO_MCP_MAX_TIME_LIMIT, applies)") in error_text(stopped)
