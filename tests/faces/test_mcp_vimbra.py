"""The MCP service "Vimbra MCP" (tarvo._vimbra_service): its tools as FastMCP
publishes them, names, worker threads, the choice of generation path, the
listings and the insight flow in process, and a real client session over
stdio against the launcher with the providers' stand-in."""
import asyncio
import json
import sys
import tempfile
import threading
from pathlib import Path

import pytest

import tarvo._vimbra_service as svc
from support.llm_server import MODELS, Fail, Flood, fenced
from support.mcp_client import error_text, run_session

MODEL = "dvar float+ x;\nmaximize x;\nsubject to { x <= 3; }\n"
TOOL_ORDER = ["list_providers_tool", "list_models_tool", "list_methods_tool", "generate_tool", "ask_tool",
              "insight_tool"]


def run(tool, *args, **kwargs):
    return asyncio.run(tool(*args, **kwargs))


def test_tools_are_published_in_order_with_their_defaults():
    tools = {t.name: t for t in asyncio.run(svc.mcp.list_tools())}
    assert list(tools) == TOOL_ORDER
    defaults = {name: {p: v.get("default", "required") for p, v in t.inputSchema["properties"].items()}
                for name, t in tools.items()}
    assert defaults == {
        "list_providers_tool": {}, "list_methods_tool": {},
        "list_models_tool": {"provider": "openai", "prefix": None},
        "generate_tool": {"prompt": "required", "model_file": "required", "data_file": "required",
                          "llm_model": None, "provider": None, "iterations": 5, "replace": False,
                          "time_limit": 60.0},
        "ask_tool": {"prompt": "required", "model_file": "required", "data_file": "required",
                     "llm_model": None, "provider": None, "time_limit": 60.0},
        "insight_tool": {"prompt": "required", "provider": None, "llm_model": None, "iterations": 5,
                         "solver": "highs", "time_limit": 60.0},
    }
    assert tools["insight_tool"].inputSchema["properties"]["iterations"]["type"] == "integer"
    assert tools["list_methods_tool"].description == (
        "List available generative method choices.\n\n"
        "    Returns a list of tuples ``(display_name, method_id)`` where\n"
        "    ``display_name`` is a human-friendly label and ``method_id`` is the\n"
        "    identifier used by the MCP client to select the method.\n    ")
    assert all(t.description.endswith("\n    ") for t in tools.values())


@pytest.mark.parametrize("given, canonical", [
    (None, "openai"), ("", "openai"), (" Gemini ", "google"), ("OLLAMA", "ollama"), ("google", "google"),
])
def test_provider_names(given, canonical):
    assert svc._normalize_provider(given) == canonical


@pytest.mark.parametrize("given", [" foo ", "   "])
def test_an_unknown_provider_is_quoted_as_given(given):
    with pytest.raises(ValueError) as err:
        svc._normalize_provider(given)
    assert str(err.value) == f"Unsupported provider '{given}'. Expected one of: gemini, google, ollama, openai."


def test_llm_keywords():
    assert svc._build_llm_kwargs() == {} == svc._build_llm_kwargs("", "")
    assert list(svc._build_llm_kwargs("m", "Gemini").items()) == [("model_name", "m"), ("llm_provider", "google")]


def test_calls_run_on_a_worker_thread_of_their_own():
    def f(a, k=None):
        return a, k, threading.current_thread()

    a, k, thread = svc._run_in_thread(f, 1, k=2)
    assert (a, k) == (1, 2) and thread is not threading.current_thread()
    with pytest.raises(KeyError, match="boom"):
        svc._run_in_thread(lambda: {}["boom"])
    made = []

    async def coro():
        return threading.current_thread()

    def factory():
        made.append(threading.current_thread())
        return coro()

    assert svc._run_coro_in_thread(factory) is made[0] is not threading.current_thread()

    async def inside_a_running_loop():
        return svc._run_coro_in_thread(lambda: asyncio.sleep(0, "done"))

    assert asyncio.run(inside_a_running_loop()) == "done"


@pytest.fixture
def recorder(monkeypatch, tmp_path):
    """Replaces the async strategy and generative_solve by recorders that
    write a model and data and say how they were called (generation runs in
    a child process: what it saw comes back in its result)."""
    calls = []

    def record(path, args, kwargs):
        Path(args[1]).write_text(MODEL)
        Path(args[2]).write_text("")
        return {"path": path, "names": [Path(a).suffix for a in args[1:]], "kwargs": list(kwargs.items()),
                "worker": threading.current_thread() is not threading.main_thread()}

    async def strategy(*args, **kwargs):
        calls.append("async")
        return record("async", args, kwargs)

    def sync(*args, **kwargs):
        calls.append("sync")
        return record("sync", args, kwargs)

    monkeypatch.setattr(svc, "_try_import_ferrow", lambda: strategy)
    monkeypatch.setattr(svc, "generative_solve", sync)
    monkeypatch.chdir(tmp_path)
    return calls


def test_the_async_strategy_gets_all_four_keywords_with_the_defaults(recorder, monkeypatch):
    first = run(svc.generate_tool, "p", "m.mod", "d.dat")
    monkeypatch.setattr(svc, "DEFAULT_MODEL", "model-of-the-day")   # read on the worker, at the call
    second = run(svc.generate_tool, "p", "m.mod", "d.dat", "", " Gemini", 3.9, True)
    assert first["path"] == "async" and first["names"] == [".mod", ".dat"] and first["worker"]
    assert first["kwargs"] == [("model_name", "gpt-5"), ("iterations", 5), ("return_statistics", True),
                               ("llm_provider", "openai")]
    assert dict(second["kwargs"]) == {"model_name": "model-of-the-day", "iterations": 3, "return_statistics": True,
                                      "llm_provider": "google"}
    assert Path("m.mod").read_text() == MODEL and Path("d.dat").read_text() == ""


def test_without_the_strategy_generation_is_synchronous(recorder, monkeypatch):
    monkeypatch.setattr(svc, "_try_import_ferrow", lambda: None)
    first = run(svc.generate_tool, "p", "m.mod", "d.dat")
    second = run(svc.generate_tool, "p", "m.mod", "d.dat", "m1", "ollama", 2, True)
    assert (first["path"], second["path"]) == ("sync", "sync")
    assert [first["kwargs"], second["kwargs"]] == [
        [("iterations", 5), ("return_statistics", True)],
        [("iterations", 2), ("return_statistics", True), ("model_name", "m1"), ("llm_provider", "ollama")]]


def test_the_strategy_is_imported_at_each_call_and_a_failing_one_is_absent(monkeypatch):
    assert svc._try_import_ferrow() is sys.modules["tarvo.genai.tarvo_generative_ferrow"].generative_solve_async
    monkeypatch.setitem(sys.modules, "tarvo.genai.tarvo_generative_ferrow", None)
    assert svc._try_import_ferrow() is None


@pytest.mark.parametrize("call, error", [
    (lambda: run(svc.generate_tool, "p", "m", "d", iterations="5"), "'iterations'.*expected int, got str"),
    (lambda: run(svc.generate_tool, "p", "m"), "missing|incompatible|argument"),
    (lambda: run(svc.insight_tool, "p", solver=None), "'solver'.*expected str"),
    (lambda: run(svc.insight_tool, "p", time_limit="60"), "'time_limit'.*expected float, got str"),
    (lambda: run(svc.ask_tool, "p", "m", 3), "'data_file'.*expected str"),
    (lambda: run(svc.list_models_tool, prefix=1), "'prefix'.*expected str"),
])
def test_argument_types(call, error, recorder, monkeypatch):
    made = []
    monkeypatch.setattr(svc.tempfile, "mkdtemp", lambda **k: made.append(k))
    with pytest.raises(TypeError, match=error):
        call()
    assert not recorder and not made


def test_a_generation_result_must_be_a_map(monkeypatch):
    async def listing(*a, **k):
        return ["not", "a", "map"]

    monkeypatch.setattr(svc, "_try_import_ferrow", lambda: listing)
    with pytest.raises(TypeError, match="Expected dict, got list"):
        run(svc.generate_tool, "p", "m.mod", "d.dat")


def test_listings(monkeypatch):
    calls = []
    for name in ("list_openai_models", "list_gemini_models", "list_ollama_models"):
        monkeypatch.setattr(svc, name, lambda name=name, **kw: calls.append((name, kw)) or [name])
    assert svc.list_models() == ["list_openai_models"]
    assert svc.list_models("gemini", "gem") == ["list_gemini_models"]
    assert svc.list_models(" Ollama", "") == ["list_ollama_models"]
    assert svc.list_models(None) == ["list_openai_models"]
    assert calls == [("list_openai_models", {}), ("list_gemini_models", {"prefix": "gem"}),
                     ("list_ollama_models", {}), ("list_openai_models", {})]
    # The tool asks in a child of its own, as the server runs it.
    assert run(svc.list_models_tool, "gemini", "gem") == ["list_gemini_models"]
    with pytest.raises(ValueError, match="Unsupported provider 'bard'"):
        run(svc.list_models_tool, "bard")
    monkeypatch.setattr(svc, "list_openai_models", lambda **kw: ("a", "b"))
    with pytest.raises(TypeError, match="Expected list, got tuple"):
        svc.list_models()


def test_providers_and_methods(monkeypatch):
    assert svc.list_providers_tool() == ["openai", "google", "ollama"]
    methods = svc.list_methods_tool()
    assert methods is svc.list_methods_tool() is svc.METHODS
    assert len(methods) == 7 and methods[0] == ("Kavrel", "tarvo_generative") and methods[-1] == ("Reflexion",
                                                                                                 "tarvo_reflexion")

    class Broken:
        def __iter__(self):
            raise RuntimeError("no enumeration")

    monkeypatch.setattr(svc, "LLMProvider", Broken())
    assert svc.list_providers() == ["openai", "google", "ollama"]


# The insight flow with generation, solve and feedback replaced: the summary
# rules and the recorded failures. The flow runs here, as the tool's child
# process runs it (the tool's time limit is tested through the client).
@pytest.fixture
def insight(monkeypatch, tmp_path):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))   # the artefact folders stay in the test's folder
    state = {"feedback": "Plain words.", "prompts": []}

    def generate(prompt, model_file, data_file, **kwargs):
        Path(model_file).write_text(MODEL)
        Path(data_file).write_text("")
        return {"generated": True}

    def feedback(prompt, model_file, data_file, **kwargs):
        state["prompts"].append(prompt)
        if isinstance(state["feedback"], Exception):
            raise state["feedback"]
        return state["feedback"]

    monkeypatch.setattr(svc, "_generate_with_best_available_backend", generate)
    monkeypatch.setattr(svc, "_ask_for_feedback", feedback)
    return state


def insight_flow(prompt, solver="highs"):
    return svc._tools.insight_tool(prompt, None, None, 5, solver)


def report(summary, prompt="P"):
    return f"# GenAI Insight\n\n## Problem Description\n\n{prompt}\n\n## Insight\n\n{summary}\n"


@pytest.mark.parametrize("feedback, summary", [
    ("Plain words.", "Plain words."),
    ({"feedback": "F", "summary": "S"}, "F"),
    ({"feedback": "", "summary": "S"}, "S"),
    ({"score": 3}, '{\n  "score": 3\n}'),
    ({"feedback": ["a", "b"]}, '[\n  "a",\n  "b"\n]'),      # not text: its JSON text
    ({"summary": {"k": 1}}, '{\n  "k": 1\n}'),
])
def test_insight_summaries(insight, feedback, summary):
    insight["feedback"] = feedback
    result = insight_flow("P")
    assert list(result) == ["model_path", "data_path", "stats", "results", "feedback", "markdown"]
    assert result["markdown"] == report(summary)
    assert result["feedback"] is feedback
    model, data = Path(result["model_path"]), Path(result["data_path"])
    assert model.parent == data.parent and model.parent.name.startswith("tarvo_mcp_")
    assert model.parent.parent == Path(tempfile.gettempdir())
    assert model.stem == data.stem and model.stem.startswith("gen_tarvo_") and (model.suffix, data.suffix) == (
        ".mod", ".dat")
    assert result["results"]["objective_value"] == pytest.approx(3)


def test_insight_records_solve_and_feedback_failures(insight, monkeypatch):
    seen = []

    def failing_solve(model_path, data_path, solver):
        seen.append(solver)
        raise RuntimeError("solver gone")

    monkeypatch.setattr(svc, "solve", failing_solve)
    insight["feedback"] = ConnectionError("provider gone")
    result = insight_flow("P", solver=" GUROBI ")
    assert seen == ["gurobi"]
    assert result["results"] == {"error": "Error solving generated model: solver gone"}
    assert insight["prompts"][0].endswith('Solution:\n{\n  "error": "Error solving generated model: solver gone"\n}')
    assert insight["prompts"][0].startswith("Translate the following optimization solution into clear, "
                                            "non-technical language for a lay user.")
    assert result["feedback"] == {"error": "Error generating feedback: provider gone"}
    assert result["markdown"] == report('{\n  "error": "Error generating feedback: provider gone"\n}')
    assert result["stats"] == {"generated": True}


# End to end through the launched server, the real clients and the stand-in.
def test_a_real_client_session_over_stdio(llm, tmp_path):
    good = "int cap = ...;\ndvar float+ x;\nmaximize 2 * x;\nsubject to { x <= cap; }\n"
    llm.answer(
        fenced("dvar float+ x\n"), fenced(good, "cap = 4;\n"),    # generate_tool: rejected, then accepted
        "The model looks sound.",                                 # ask_tool
        fenced(good, "cap = 5;\n"), "You can make 5 units.",       # insight_tool: generation, explanation
        Fail(401, "invalid api key"),                             # generate_tool with a refused key
    )
    model, data = tmp_path / "g.mod", tmp_path / "g.dat"

    async def body(session):
        out = {"providers": await session.call_tool("list_providers_tool", {}),
               "models": await session.call_tool("list_models_tool", {"provider": "gemini", "prefix": "gemini"}),
               "methods": await session.call_tool("list_methods_tool", {}),
               "generate": await session.call_tool("generate_tool", {
                   "prompt": "Make as much as the capacity allows.", "model_file": str(model),
                   "data_file": str(data), "provider": "ollama", "iterations": 3}),
               "ask": await session.call_tool("ask_tool", {"prompt": "Is it right?", "model_file": str(model),
                                                           "data_file": str(data), "provider": "google"}),
               "insight": await session.call_tool("insight_tool", {"prompt": "Capacity five.", "provider": "openai"}),
               "refused": await session.call_tool("generate_tool", {"prompt": "p", "model_file": str(model),
                                                                    "data_file": str(data), "replace": True}),
               "bad_provider": await session.call_tool("list_models_tool", {"provider": "bard"})}
        return out

    out = run_session("tarvo.vimbra_mcp", body, env=dict(llm.env(), TMPDIR=str(tmp_path),
                                                         TARVO_MCP_ROOTS=str(tmp_path)))
    assert [c.text for c in out["providers"].content] == ["openai", "google", "ollama"]
    assert [c.text for c in out["models"].content] == [m for m in MODELS["google"] if m.startswith("gemini")]
    assert out["methods"].structuredContent["result"][0] == ["Kavrel", "tarvo_generative"]
    stats = json.loads(out["generate"].content[0].text)
    assert (stats["provider"], stats["rounds"], stats["success"]) == ("ollama", 2, True)
    assert "expected ';'" in stats["errors"][0]["error"]
    assert model.read_text() == good and data.read_text() == "cap = 4;\n"
    assert json.loads(out["ask"].content[0].text)["feedback"] == "The model looks sound."
    insight = json.loads(out["insight"].content[0].text)
    assert list(insight) == ["model_path", "data_path", "stats", "results", "feedback", "markdown"]
    assert insight["results"]["objective_value"] == pytest.approx(10)
    assert insight["markdown"] == report("You can make 5 units.", "Capacity five.")
    assert Path(insight["model_path"]).read_text() == good
    assert out["refused"].isError and "invalid api key" in out["refused"].content[0].text
    assert out["bad_provider"].isError and "Unsupported provider 'bard'" in out["bad_provider"].content[0].text
    chats = llm.chats()
    assert "expected ';'" in chats[1]["messages"][-1]["content"]          # the compiler's report went back
    assert chats[4]["messages"][-1]["content"].startswith("Translate the following optimization solution")


def test_an_answer_past_the_cap_is_refused_in_words(llm, tmp_path):
    llm.flood = Flood("chunked", 64 << 20)
    model, data = tmp_path / "g.mod", tmp_path / "g.dat"

    async def body(session):
        return [await session.call_tool("generate_tool", {"prompt": "p", "model_file": str(model),
                                                          "data_file": str(data), "provider": "google"}),
                await session.call_tool("list_models_tool", {"provider": "ollama"})]

    generated, listed = run_session("tarvo.vimbra_mcp", body, env=dict(llm.env(), TMPDIR=str(tmp_path),
                                                                       TARVO_MCP_ROOTS=str(tmp_path)))
    for text, provider in [(error_text(generated), "google"), (error_text(listed), "ollama")]:
        assert (f"The request to {provider} was stopped: its answer ran past 4000000 bytes, the most the answers "
                "to one request may take (TARVO_LLM_MAX_ANSWER_BYTES)") in text
    assert not model.exists() and not data.exists()
