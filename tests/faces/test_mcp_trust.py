"""The MCP servers against an agent that races them, through the real client
over stdio: files swapped for links between a check and a use, faults in
files that are not models or data, writes that would do harm, generations
without bounds, leaks, and requests that would take all the memory or all
the processes."""

import asyncio
import fcntl
import json
import os
import signal
import threading
import time
from pathlib import Path

import pytest

from support.llm_server import fenced
from support.mcp_client import children_of_servers, error_text, market_split, run_session, servers, until

MODEL = "dvar float+ x;\nmaximize x;\nsubject to { x <= 3; }\n"
SECRET = "SECRET_KEY=do-not-show-4711"
CALLS = 200


@pytest.fixture
def folders(tmp_path):
    root, outside = tmp_path / "root", tmp_path / "outside"
    root.mkdir()
    outside.mkdir()
    # A model outside the roots: any reply or request that holds its text shows "SECRET".
    (outside / "secret.mod").write_text(
        "// " + SECRET + "\ndvar float+ SECRET;\nmaximize SECRET;\nsubject to { SECRET <= 4711; }\n"
    )
    return root, outside


class Swapper:
    """A thread that swaps `path` between a regular file holding `text` and a
    link to `target`, each by an atomic rename, until stopped."""

    def __init__(self, path, text, target):
        self.path, self.text, self.target = Path(path), text, target
        self.path.write_text(text)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        spare = self.path.with_name(".swap")
        while not self.stop.is_set():
            spare.unlink(missing_ok=True)
            spare.symlink_to(self.target)
            os.replace(spare, self.path)
            time.sleep(0.0005)
            spare.write_text(self.text)
            os.replace(spare, self.path)
            time.sleep(0.0005)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


async def in_batches(calls, size=20):
    out = []
    for k in range(0, len(calls), size):
        out += await asyncio.gather(*(c() for c in calls[k : k + size]))
    return out


# -- 1. A file swapped for a link is refused, never followed ------------------


def test_a_file_swapped_for_a_link_is_never_read(folders):
    root, outside = folders
    part, model = root / "part.mod", root / "m.mod"
    model.write_text('include "part.mod";\n')

    async def body(session):
        with Swapper(part, MODEL, outside / "secret.mod"):
            return await in_batches(
                [
                    lambda: session.call_tool("solve_files_tool", {"model_path": str(part)}),
                    lambda: session.call_tool("export_py_files_tool", {"model_path": str(part)}),
                    lambda: session.call_tool("solve_files_tool", {"model_path": str(model)}),
                ]
                * (CALLS // 3 + 1)
            )

    replies = run_session("tarvo.tarvo_mcp", body, env={"TARVO_MCP_ROOTS": str(root), "TARVO_MCP_MAX_CHILDREN": "16"})
    texts = [r.content[0].text for r in replies]
    assert not [t for t in texts if "SECRET" in t or "do-not-show" in t]
    refused = [t for t in texts if "symbolic link" in t or "is outside the folders" in t]
    assert refused and len(refused) < len(texts)  # both sides of the race were met
    assert [t for r, t in zip(replies, texts) if r.isError and t not in refused] == []


def test_a_file_swapped_for_a_link_is_never_sent_to_the_provider(folders, llm):
    root, outside = folders
    model, data = root / "m.mod", root / "d.dat"
    data.write_text("")
    llm.answer(*["Looks right."] * CALLS)

    async def body(session):
        with Swapper(model, MODEL, outside / "secret.mod"):
            return await in_batches(
                [
                    lambda: session.call_tool(
                        "ask_tool", {"prompt": "Is it right?", "model_file": str(model), "data_file": str(data)}
                    )
                ]
                * CALLS
            )

    replies = run_session("tarvo.vimbra_mcp", body, env=dict(llm.env(), TARVO_MCP_ROOTS=str(root)))
    sent = [json.dumps(c) for c in llm.chats()]
    assert not [c for c in sent if "SECRET" in c]
    # Every call was answered: with the provider's feedback on the model, or
    # refused as a link or as a path that leads outside (both sides of the race met).
    answered = [r for r in replies if not r.isError]
    refused = [
        r
        for r in replies
        if r.isError and ("symbolic link" in r.content[0].text or "is outside the folders" in r.content[0].text)
    ]
    assert len(replies) == CALLS and len(answered) + len(refused) == CALLS
    assert answered and refused and len(sent) == len(answered)
    assert all(json.loads(r.content[0].text)["feedback"] == "Looks right." for r in answered)
    assert all("dvar float+ x;" in c for c in sent)


def test_a_target_made_a_link_while_the_provider_answers_is_not_written_through(folders, llm):
    root, outside = folders
    victim = outside / "victim.mod"
    victim.write_text("keep me\n")
    llm.answer(*[fenced(MODEL)] * CALLS)
    llm.delay = 0.2

    def plant(body):
        # While the provider thinks, the agent puts a link where the call will write.
        n = body["messages"][-1]["content"].split()[-1]
        (root / f"g{n}.mod").symlink_to(victim)
        (root / f"g{n}.dat").symlink_to(victim)

    llm.on_chat = plant

    async def body(session):
        def generate(n):
            return session.call_tool(
                "generate_tool",
                {
                    "prompt": f"Call {n}",
                    "model_file": str(root / f"g{n}.mod"),
                    "data_file": str(root / f"g{n}.dat"),
                    "provider": "ollama",
                    "replace": n % 2 == 0,
                },
            )

        return await in_batches([lambda n=n: generate(n) for n in range(CALLS)], size=100)

    replies = run_session(
        "tarvo.vimbra_mcp",
        body,
        env=dict(llm.env(), TARVO_MCP_ROOTS=str(root), TARVO_MCP_MAX_CHILDREN="100"),
    )
    assert victim.read_text() == "keep me\n"
    # Refused at the write: the target now lies outside the roots, through a link.
    assert all(
        f"g{n}.mod' is outside the folders this server may reach" in error_text(r) for n, r in enumerate(replies)
    )


# -- 2. No text quoted from files that are not models or data ------------------

SETTINGS = 'int port = 8080;\nfloat rate = 0.5;\nSECRET_KEY = "do-not-show-4711";\n'


@pytest.mark.parametrize(
    "files, args, where",
    [
        ({"m.mod": "int n = ...;\n" + MODEL, ".env": SECRET + "\n"}, ("m.mod", ".env"), ".env:1:1"),
        ({"settings.cfg": SETTINGS}, ("settings.cfg", None), "settings.cfg:3:1"),
        ({"n.mod": "int n = ...;\n" + MODEL, "n.txt": 'n = "do-not-show-4711";\n'}, ("n.mod", "n.txt"), "n.txt:1"),
        (
            {"i.mod": 'include "secrets.txt";\n' + MODEL, "secrets.txt": "int a = 1;\n" + SECRET + ";\n"},
            ("i.mod", None),
            "secrets.txt:2:1",
        ),
    ],
)
def test_a_fault_in_a_file_not_named_mod_or_dat_is_placed_but_not_quoted(tmp_path, files, args, where):
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    model, data = (str(tmp_path / a) if a else None for a in args)

    async def body(session):
        return [
            await session.call_tool(tool, {"model_path": model, "data_path": data})
            for tool in ("solve_files_tool", "export_py_files_tool")
        ]

    for reply in run_session("tarvo.tarvo_mcp", body, env={"TARVO_MCP_ROOTS": str(tmp_path)}):
        text = error_text(reply)
        assert "do-not-show" not in text and "SECRET" not in text
        assert (
            where in text
            and "its message is not shown, because the server quotes only files named .mod or .dat" in text
        )


@pytest.mark.parametrize(
    "files, include, where",
    [
        ({"settings.txt": SETTINGS}, "settings.txt", "settings.txt:3:1"),
        ({"settings.json": SETTINGS}, "settings.json", "settings.json:3:1"),
        ({"settings.txt": SETTINGS, "chain.mod": 'include "settings.txt";\n'}, "chain.mod", "settings.txt:3:1"),
    ],
)
def test_a_model_given_as_text_quotes_no_included_file_that_is_not_a_model(tmp_path, files, include, where):
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    model_text = f'include "{tmp_path / include}";\n' + MODEL

    async def body(session):
        return [
            await session.call_tool(tool, {"model_text": model_text})
            for tool in ("solve_strings_tool", "export_py_strings_tool")
        ]

    for reply in run_session("tarvo.tarvo_mcp", body, env={"TARVO_MCP_ROOTS": str(tmp_path)}):
        text = error_text(reply)
        assert "do-not-show" not in text and "SECRET" not in text and "8080" not in text
        assert (
            where in text
            and "its message is not shown, because the server quotes only files named .mod or .dat" in text
        )


def test_insight_solves_no_rejected_model_and_sends_no_included_file(tmp_path, llm):
    # The provider writes a model that includes a file of the server's root, every round.
    (tmp_path / "settings.txt").write_text(SETTINGS)
    llm.answer(*[fenced(f'include "{tmp_path / "settings.txt"}";\n' + MODEL)] * 2, "Plain words.")

    async def body(session):
        return await session.call_tool("insight_tool", {"prompt": "p", "provider": "ollama", "iterations": 2})

    reply = run_session(
        "tarvo.vimbra_mcp", body, env=dict(llm.env(), TARVO_MCP_ROOTS=str(tmp_path), TMPDIR=str(tmp_path))
    )
    text = reply.content[0].text
    sent = json.dumps(llm.chats())
    assert "do-not-show" not in text + sent and "8080" not in text + sent
    result = json.loads(text)
    assert result["stats"]["success"] is False
    assert result["results"] == {
        "error": "The generated model was not solved: the compiler rejected it in every "
        "round (its reports are in stats['errors'])"
    }


# What ask_tool may send a provider: the model and the data as the compiler
# reads them, by name; never a file of settings or keys, nor a hidden one.
# (model_file, data_file, what the refusal says; None: sent)
SENT = [
    ("m.mod", "d.dat", None),
    ("key.json", "d.dat", "model_file '{root}/key.json' does not end in .mod; the server sends a provider only"),
    ("m.mod", "key.json", "data_file '{root}/key.json' does not end in .dat; the server sends a provider only"),
    ("m.mod", "notes.txt", "data_file '{root}/notes.txt' does not end in .dat"),
    ("d.dat", "m.mod", "model_file '{root}/d.dat' does not end in .mod"),
    (".secret.mod", "d.dat", "model_file '{root}/.secret.mod' is hidden or lies in a hidden folder"),
    ("m.mod", ".config/d.dat", "data_file '{root}/.config/d.dat' is hidden or lies in a hidden folder"),
    (".git/m.mod", "d.dat", "model_file '{root}/.git/m.mod' is hidden or lies in a hidden folder"),
]


def test_only_model_and_data_files_are_sent_to_the_provider(tmp_path, llm):
    root = tmp_path / "root"
    for name in ("m.mod", "d.dat", "key.json", "notes.txt", ".secret.mod", ".config/d.dat", ".git/m.mod"):
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(MODEL if name == "m.mod" else '{"private_key": "' + SECRET + '"}\n')
    (root / "d.dat").write_text("")
    llm.answer("Looks right.")

    async def body(session):
        return [
            await session.call_tool(
                "ask_tool", {"prompt": "Is it right?", "model_file": str(root / m), "data_file": str(root / d)}
            )
            for m, d, _ in SENT
        ]

    replies = run_session("tarvo.vimbra_mcp", body, env=dict(llm.env(), TARVO_MCP_ROOTS=str(root)))
    for (model, data, refusal), reply in zip(SENT, replies):
        if refusal is None:
            assert json.loads(reply.content[0].text)["feedback"] == "Looks right."
        else:
            assert refusal.format(root=root) in error_text(reply)
    assert all("SECRET" not in r.content[0].text for r in replies)
    [chat] = llm.chats()  # the one pair sent
    assert "dvar float+ x;" in json.dumps(chat) and "SECRET" not in json.dumps(chat)


def test_a_fault_in_a_model_and_its_data_is_still_quoted(tmp_path):
    (tmp_path / "n.mod").write_text("int n = ...;\n" + MODEL)
    (tmp_path / "n.dat").write_text('n = "seven";\n')

    async def body(session):
        return await session.call_tool(
            "solve_files_tool", {"model_path": str(tmp_path / "n.mod"), "data_path": str(tmp_path / "n.dat")}
        )

    text = error_text(run_session("tarvo.tarvo_mcp", body, env={"TARVO_MCP_ROOTS": str(tmp_path)}))
    assert f"{tmp_path / 'n.dat'}:1: Data for 'n' must be an integer" in text and '1 | n = "seven";' in text


# -- 3. Writes that do no harm --------------------------------------------------


def test_generation_writes_no_hidden_file_replaces_only_when_asked_and_only_what_compiled(tmp_path, llm):
    big = MODEL + "// " + "x" * 5000 + "\n"
    llm.answer(
        fenced("dvar float+ x\n"),
        fenced("dvar float+ y\n"),  # rejected twice: nothing written
        fenced(big),  # larger than the limit
        fenced(MODEL, ""),
    )  # accepted, replacing when asked
    (tmp_path / "users_data.dat").write_text("users = 12;\n")
    (tmp_path / ".vscode").mkdir()
    (tmp_path / "old.mod").write_text("keep\n")

    async def body(session):
        def generate(model, data, **more):
            return session.call_tool(
                "generate_tool",
                dict({"prompt": "p", "model_file": str(tmp_path / model), "data_file": str(tmp_path / data)}, **more),
            )

        return {
            "existing": await generate("new.mod", "users_data.dat"),
            "hidden_folder": await generate(".vscode/mcp.json", "new.dat"),
            "dot_file": await generate(".model.mod", "new.dat"),
            "rejected": await generate("new.mod", "new.dat", iterations=2),
            "too_big": await generate("new.mod", "new.dat", iterations=1),
            "replaced": await generate("old.mod", "users_data.dat", iterations=1, replace=True),
        }

    out = run_session(
        "tarvo.vimbra_mcp", body, env=dict(llm.env(), TARVO_MCP_ROOTS=str(tmp_path), TARVO_MCP_MAX_FILE_BYTES="2000")
    )
    assert (
        "users_data.dat' exists; the server replaces a file only when the call asks for it (replace=true)"
        in error_text(out["existing"])
    )
    for key in ("hidden_folder", "dot_file"):
        assert "is hidden or lies in a hidden folder; the server writes no such file" in error_text(out[key])
    assert "The compiler accepted none of the 2 models generated, so nothing was written" in error_text(
        out["rejected"]
    ) and "expected ';'" in error_text(out["rejected"])
    assert "more than the 2000 bytes the server reads or writes" in error_text(out["too_big"])
    assert json.loads(out["replaced"].content[0].text)["success"] is True
    assert (tmp_path / "old.mod").read_text() == MODEL and (tmp_path / "users_data.dat").read_text() == ""
    assert sorted(p.name for p in tmp_path.iterdir()) == [".vscode", "old.mod", "users_data.dat"]
    assert not list((tmp_path / ".vscode").iterdir())
    assert len(llm.chats()) == 4  # the refused calls asked nothing


def test_a_hard_link_to_a_file_outside_is_neither_read_nor_written_through(folders, llm):
    root, outside = folders
    victim = outside / "victim.dat"
    victim.write_text("// " + SECRET + "\n")
    (root / "m.mod").write_text(MODEL)
    (root / "linked.dat").hardlink_to(outside / "secret.mod")
    (root / "old.mod").hardlink_to(victim)
    llm.answer(fenced(MODEL), fenced(MODEL))

    async def body(session):
        def generate(model, **more):
            return session.call_tool(
                "generate_tool",
                dict(
                    {
                        "prompt": "p",
                        "model_file": str(root / model),
                        "data_file": str(root / "g.dat"),
                        "provider": "ollama",
                        "iterations": 1,
                        "replace": True,
                    },
                    **more,
                ),
            )

        return {
            "ask": await session.call_tool(
                "ask_tool", {"prompt": "p", "model_file": str(root / "m.mod"), "data_file": str(root / "linked.dat")}
            ),
            "write": await generate("old.mod"),
            "written": await generate("new.mod"),
        }

    out = run_session("tarvo.vimbra_mcp", body, env=dict(llm.env(), TARVO_MCP_ROOTS=str(root)))
    for key in ("ask", "write"):
        assert "has 2 hard links, so it may be a file from outside the folders this server may reach" in error_text(
            out[key]
        )
    assert victim.read_text() == "// " + SECRET + "\n"
    assert (root / "new.mod").read_text() == MODEL and (root / "new.mod").stat().st_nlink == 1
    assert "SECRET" not in json.dumps(llm.chats())
    solve = run_session(
        "tarvo.tarvo_mcp",
        lambda session: session.call_tool(
            "solve_files_tool", {"model_path": str(root / "m.mod"), "data_path": str(root / "linked.dat")}
        ),
        env={"TARVO_MCP_ROOTS": str(root)},
    )
    assert "has 2 hard links" in error_text(solve) and "SECRET" not in error_text(solve)


# -- 4. Generation is bounded ---------------------------------------------------


def test_generation_is_bounded_in_rounds_time_and_stops_when_cancelled(tmp_path, llm):
    from mcp import types

    llm.answer(*[fenced("dvar float+ x\n")] * 20)  # never accepted: it would go on for all its rounds
    llm.delay = 0.5

    def args(n, **more):
        return dict(
            {
                "prompt": "p",
                "model_file": str(tmp_path / f"g{n}.mod"),
                "data_file": str(tmp_path / f"g{n}.dat"),
                "provider": "ollama",
            },
            **more,
        )

    async def body(session):
        many = await session.call_tool("generate_tool", args(0, iterations=10**9))
        insight = await session.call_tool("insight_tool", {"prompt": "p", "iterations": 21})
        before = len(llm.chats())
        start = time.monotonic()
        timed = await session.call_tool("generate_tool", args(1, iterations=20, time_limit=1.2))
        took = time.monotonic() - start
        timed_asked = len(llm.chats()) - before
        await until(lambda: not children_of_servers())
        before = len(llm.chats())
        call = asyncio.ensure_future(session.call_tool("generate_tool", args(2, iterations=20)))
        await until(lambda: len(llm.chats()) > before)  # its rounds have begun
        sent = session._request_id - 1  # the call's own request
        call.cancel()
        await session.send_notification(
            types.ClientNotification(
                types.CancelledNotification(params=types.CancelledNotificationParams(requestId=sent))
            )
        )
        at_cancel = len(llm.chats())
        await until(lambda: not children_of_servers())  # its child is stopped
        return many, insight, timed, took, timed_asked, len(llm.chats()) - at_cancel

    many, insight, timed, took, timed_asked, after_cancel = run_session(
        "tarvo.vimbra_mcp", body, env=dict(llm.env(), TARVO_MCP_ROOTS=str(tmp_path))
    )
    assert "iterations 1000000000 is more than the 20 rounds this server allows" in error_text(many)
    assert "iterations 21 is more than the 20 rounds" in error_text(insight)
    assert "The generation did not finish within its time limit of 1.2 s and was stopped" in error_text(timed)
    # Stopped at its limit, not after its rounds: 20 answers take 10 s at least.
    assert took >= 1.2 and timed_asked < 20
    assert after_cancel <= 1  # at most the request already in flight
    assert not list(tmp_path.iterdir())


def test_a_stalled_provider_holds_up_neither_the_server_nor_other_calls(tmp_path, llm):
    from mcp import types

    (tmp_path / "m.mod").write_text(MODEL)
    (tmp_path / "d.dat").write_text("")
    llm.stalled = True  # the provider takes every request and never answers

    def threads():
        return len(os.listdir(f"/proc/{servers()[0]}/task"))

    async def body(session):
        before = threads()
        listing = asyncio.ensure_future(session.call_tool("list_models_tool", {"provider": "ollama"}))
        asks = [
            session.call_tool(
                "ask_tool",
                {
                    "prompt": "p",
                    "model_file": str(tmp_path / "m.mod"),
                    "data_file": str(tmp_path / "d.dat"),
                    "provider": "ollama",
                    "time_limit": 1,
                },
            )
            for _ in range(8)
        ]
        methods = await session.call_tool("list_methods_tool", {})  # answered meanwhile
        asked = await asyncio.gather(*asks)
        sent = session._request_id - 1 - len(asks) - 1  # the listing's own request
        listing.cancel()
        await session.send_notification(
            types.ClientNotification(
                types.CancelledNotification(params=types.CancelledNotificationParams(requestId=sent))
            )
        )
        for _ in range(600):  # its child is stopped
            if not children_of_servers():
                break
            await asyncio.sleep(0.05)
        return methods, asked, children_of_servers(), threads() - before

    methods, asked, left, more_threads = run_session(
        "tarvo.vimbra_mcp", body, env=dict(llm.env(), TARVO_MCP_ROOTS=str(tmp_path))
    )
    assert not methods.isError
    assert all(
        "The feedback did not finish within its time limit of 1 s and was stopped" in error_text(r) for r in asked
    )
    assert left == [] and more_threads <= 1


def test_the_text_sent_to_the_provider_is_bounded(tmp_path, llm):
    llm.answer(fenced("dvar float+ x\n" + "// " + "x" * 20000 + "\n"), fenced(MODEL))

    async def body(session):
        def generate(n, prompt, **more):
            return session.call_tool(
                "generate_tool",
                dict(
                    {
                        "prompt": prompt,
                        "model_file": str(tmp_path / f"{n}.mod"),
                        "data_file": str(tmp_path / f"{n}.dat"),
                        "provider": "ollama",
                    },
                    **more,
                ),
            )

        # (2000 control characters: 2000 bytes of text, six times that as JSON)
        return [await generate(1, "p" * 20000), await generate(2, "p", iterations=5), await generate(3, "\x01" * 2000)]

    long_prompt, long_answer, escaped = run_session(
        "tarvo.vimbra_mcp",
        body,
        env=dict(llm.env(), TARVO_MCP_ROOTS=str(tmp_path), TARVO_LLM_MAX_REQUEST_BYTES="10000"),
    )
    for reply in (long_prompt, long_answer, escaped):
        assert "more than the 10000 bytes a request may send" in error_text(reply)
    # The long prompts were never sent; the long answer came once and was not sent back.
    assert len(llm.chats()) == 1 and max(llm.sizes) <= 10000


def test_an_answer_that_trickles_in_is_stopped_at_the_deadline(tmp_path, llm):
    llm.drip = 0.25  # a byte every quarter second: the answer would take minutes
    llm.answer("x" * 600)

    async def body(session):
        files = {"model_file": str(tmp_path / "m.mod"), "data_file": str(tmp_path / "d.dat")}
        return await session.call_tool("generate_tool", dict(files, prompt="p", provider="google"))

    generated = run_session(
        "tarvo.vimbra_mcp",
        body,
        env=dict(llm.env(), TARVO_MCP_ROOTS=str(tmp_path), TARVO_LLM_REQUEST_SECONDS="3"),
    )
    assert "The request to google was stopped: no full answer within 3 s, the time one request may take" in (
        error_text(generated)
    )
    assert llm.cut.wait(60)  # the stand-in saw the connection closed while it still sent
    assert not list(tmp_path.iterdir())


# -- 5. No leaks ----------------------------------------------------------------


def test_no_descriptor_leaks_and_no_temporary_folder_is_left(tmp_path):
    scratch = tmp_path / "tmp"
    scratch.mkdir()

    def server_fds():
        return len(os.listdir(f"/proc/{servers()[0]}/fd"))

    async def body(session):
        folder = {"model_path": str(tmp_path)}
        await session.call_tool("export_py_files_tool", folder)
        before = server_fds()
        replies = [await session.call_tool("export_py_files_tool", folder) for _ in range(300)]
        after = server_fds()
        stopped = await asyncio.gather(
            *(
                session.call_tool("solve_strings_tool", {"model_text": market_split(), "time_limit": 1})
                for _ in range(3)
            )
        )
        return before, after, replies, stopped

    before, after, replies, stopped = run_session(
        "tarvo.tarvo_mcp", body, env={"TARVO_MCP_ROOTS": str(tmp_path), "TMPDIR": str(scratch)}
    )
    assert after - before <= 1
    for reply in replies[::50]:
        text = error_text(reply)
        assert "is not a regular file; the server reads only regular files" in text and "Errno" not in text
    assert all("did not finish within its time limit of 1 s" in error_text(r) for r in stopped)
    assert not list(scratch.iterdir())


def _gone(pid):
    """Whether process `pid` has ended (a zombie waiting to be reaped has)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


@pytest.mark.parametrize(
    "how, removed_by_itself",
    [(signal.SIGTERM, True), (signal.SIGHUP, True), (signal.SIGINT, True), (signal.SIGKILL, False)],
)
def test_a_server_ended_by_a_signal_removes_its_folders_and_ends_its_solve(tmp_path, how, removed_by_itself):
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    # Folders of servers still running hold their lock: this one's PID, and one
    # of a server in another PID namespace, whose PID names no process here.
    live = scratch / f"tarvo_mcp_work_{os.getpid()}_kept"
    other = scratch / "tarvo_mcp_work_999999999_other_namespace"
    locks = []
    for folder in (live, other):
        folder.mkdir()
        locks.append(os.open(folder, os.O_RDONLY | os.O_DIRECTORY))
        fcntl.flock(locks[-1], fcntl.LOCK_EX)
    # Names that look like ours but are no folder of a server (a PID past what
    # the system reads stopped every server at its start once)
    odd = [scratch / "tarvo_mcp_work_2147483648_x", scratch / "tarvo_mcp_gen_99999999999999999999999_y"]
    for path in odd:
        path.write_text("")
    kept = sorted(p.name for p in (live, other, *odd))
    seen = {}

    def left():
        return sorted(p.name for p in scratch.iterdir() if p.name not in kept)

    async def body(session):
        call = asyncio.ensure_future(
            session.call_tool("solve_strings_tool", {"model_text": market_split(), "time_limit": 600})
        )
        await until(lambda: children_of_servers())  # the solve's child runs, in its folder
        [server], [child] = servers(), children_of_servers()
        seen["in use"] = left()
        seen["ended"] = server, child
        os.kill(server, how)
        await until(lambda: _gone(server) and _gone(child))
        call.cancel()

    # (Ctrl-C as at a terminal: a run of the tests started in the background
    # ignores it, and the server it starts would inherit that)
    heard = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        run_session("tarvo.tarvo_mcp", body, env={"TMPDIR": str(scratch)})
    except BaseException:  # (the session may end with its server)
        pass
    finally:
        signal.signal(signal.SIGINT, heard if heard is not None else signal.SIG_DFL)
    assert len(seen["in use"]) == 1 and seen["in use"][0].startswith("tarvo_mcp_work_")
    # (the session may end with its server before the body sees both go, or a
    # loaded machine may take longer than the body waits: waited for here, a
    # guard against a hang of five minutes, not a measure; the solve's own
    # time limit is twice that)
    server, child = seen["ended"]
    for _ in range(6000):
        if _gone(server) and _gone(child):
            break
        time.sleep(0.05)
    assert _gone(server) and _gone(child)
    seen["after"] = left()
    # Ended by a signal it can act on, the server removed its own folder (the
    # model's text) before it exited, and no one else's; killed outright, it
    # left it to the next server.
    assert seen["after"] == ([] if removed_by_itself else seen["in use"])
    assert sorted(p.name for p in scratch.iterdir() if p.name in kept) == kept
    # The next server starts, removes the folder of the one that is gone, and
    # keeps the live ones' and what is not a folder of its own.
    run_session("tarvo.tarvo_mcp", lambda session: session.list_tools(), env={"TMPDIR": str(scratch)})
    assert sorted(p.name for p in scratch.iterdir()) == kept
    for fd in locks:
        os.close(fd)
    # Once their servers are gone, their folders go too.
    run_session("tarvo.vimbra_mcp", lambda session: session.list_tools(), env={"TMPDIR": str(scratch)})
    assert sorted(p.name for p in scratch.iterdir()) == sorted(p.name for p in odd)


# -- 6. Bounded resources per request -------------------------------------------


def test_each_child_has_a_memory_limit_and_children_past_a_number_wait(tmp_path):
    greedy = "range R = 1..2000;\ndvar float+ x[R][R];\nminimize sum(i in R, j in R) x[i][j];\n"

    async def body(session):
        out = {
            "greedy": await session.call_tool("export_py_strings_tool", {"model_text": greedy}),
            "small": await session.call_tool("export_py_strings_tool", {"model_text": MODEL}),
        }
        seen = []
        calls = asyncio.gather(
            *(
                session.call_tool("solve_strings_tool", {"model_text": market_split(), "time_limit": 1.5})
                for _ in range(6)
            )
        )
        while not calls.done():
            seen.append(len(children_of_servers()))
            await asyncio.sleep(0.05)
        out["stopped"] = await calls
        out["most"] = max(seen)
        return out

    out = run_session(
        "tarvo.tarvo_mcp", body, env={"TARVO_MCP_MAX_MEMORY_BYTES": "300000000", "TARVO_MCP_MAX_CHILDREN": "2"}
    )
    assert (
        "The export needed more than the 300000000 bytes of memory a request may use and was stopped (raise "
        "the limit with TARVO_MCP_MAX_MEMORY_BYTES)"
    ) in error_text(out["greedy"])
    assert not out["small"].isError
    assert out["most"] == 2
    assert all("time limit of 1.5 s" in error_text(r) for r in out["stopped"])
