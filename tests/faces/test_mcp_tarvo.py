"""The MCP service "Tarvo MCP" (tarvo._tarvo_service): its tools as FastMCP
publishes them, its operations in process, and a real client session over
stdio against the launcher, including a tool that prints on standard output."""
import asyncio
import json
from pathlib import Path

import pytest

import tarvo
import tarvo._tarvo_service as svc
from support.mcp_client import run_session

MODEL = "dvar float+ x;\nmaximize x;\nsubject to { x <= 3; }\n"
DATA_MODEL = "int cap = ...;\ndvar float+ x;\nmaximize x;\nsubject to { x <= cap; }\n"
DATA = "cap = 7;\n"
GRAMMAR = Path(tarvo.__file__).parent / "grammars" / "Tarvo grammar.md"


TEXT = {"type": "string"}
OPT = {"anyOf": [{"type": "string"}, {"type": "null"}], "default": None}
SOLVER = {"default": "highs", "type": "string"}


def titled(name, prop):
    return dict(prop, title=name.replace("_", " ").title())


TIME_LIMIT = {"default": 60.0, "type": "number"}


def files_schema(first, timed=False):
    schema = {first: titled(first, TEXT), first.replace("model", "data"): titled(first.replace("model", "data"), OPT),
              "solver": titled("solver", SOLVER)}
    if timed:
        schema["time_limit"] = titled("time_limit", TIME_LIMIT)
    return schema


TOOLS = [  # name, input properties, required, output schema published
    ("read_tarvo_grammar_tool", {}, None, True),
    ("solve_files_tool", files_schema("model_path", True), ["model_path"], False),
    ("export_py_files_tool", files_schema("model_path"), ["model_path"], True),
    ("solve_strings_tool", files_schema("model_text", True), ["model_text"], False),
    ("export_py_strings_tool", files_schema("model_text"), ["model_text"], True),
]


def test_the_five_tools_are_published_in_order_with_their_schemas():
    tools = asyncio.run(svc.mcp.list_tools())
    assert [t.name for t in tools] == [name for name, *_ in TOOLS]
    for tool, (name, props, required, output) in zip(tools, TOOLS):
        expected = {"type": "object", "title": f"{name}Arguments", "properties": props}
        if required:
            expected["required"] = required
        assert tool.inputSchema == expected
        assert (tool.outputSchema is not None) == output


def test_descriptions_are_published_verbatim():
    tools = {t.name: t.description for t in asyncio.run(svc.mcp.list_tools())}
    assert tools["read_tarvo_grammar_tool"] == "MCP tool returning the Tarvo grammar as a string."
    assert tools["solve_files_tool"] == (
        "Solve an optimization model from `.mod` and optional `.dat` files.\n\n    Args:\n"
        "        model_path: Path to the OPL model file (inside the folders the server may read).\n"
        "        data_path: Optional path to the OPL data file.\n"
        "        solver: Solver name or alias. Supported values currently map to SciPy/HiGHS\n"
        "            or Gurobi depending on configuration.\n"
        "        time_limit: Seconds the solve may take before it is stopped.\n\n    Returns:\n"
        "        A dictionary containing solver outputs (status, objective value, variable\n"
        "        assignments, and any solver metadata) as produced by :func:`solve`.\n    ")
    for name in ("export_py_files_tool", "solve_strings_tool", "export_py_strings_tool"):
        assert tools[name].endswith(".\n    ") and "\n    Args:\n        " in tools[name]


@pytest.mark.parametrize("given, normalized, backend", [
    (None, "scipy", "scipy"), ("", "scipy", "scipy"), ("  HiGHS ", "scipy", "scipy"), ("scipy", "scipy", "scipy"),
    ("GUROBI ", "gurobi", "gurobi"), (" CPLEX", "cplex", "scipy"), ("   ", "", "scipy"),
])
def test_solver_names(given, normalized, backend):
    assert svc._normalize_solver(given) == normalized
    assert svc._solve_backend(given) == backend


def run(tool, *args):
    return asyncio.run(tool(*args))


def test_tools_solve_and_export_files_and_strings(tmp_path, monkeypatch):
    monkeypatch.setenv("TARVO_MCP_ROOTS", str(tmp_path))
    model, data = tmp_path / "m.mod", tmp_path / "m.dat"
    model.write_text(DATA_MODEL)
    data.write_text(DATA)
    assert run(svc.solve_files_tool, str(model), str(data))["objective_value"] == pytest.approx(7)
    assert run(svc.solve_strings_tool, DATA_MODEL, DATA, "HIGHS")["objective_value"] == pytest.approx(7)
    assert run(svc.solve_strings_tool, MODEL)["solution"] == {"x": pytest.approx(3)}
    script = run(svc.export_py_files_tool, str(model), str(data))
    assert script == run(svc.export_py_strings_tool, DATA_MODEL, DATA)
    namespace = {}
    exec(script, namespace)
    assert namespace["results_container"]["scipy_output"]["objective_value"] == pytest.approx(7)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["m.dat", "m.mod"]   # nothing written
    assert svc.read_tarvo_grammar_tool() == GRAMMAR.read_text(encoding="utf-8")


class StrSub(str):
    pass


@pytest.mark.parametrize("call, name", [
    (lambda: run(svc.solve_strings_tool, MODEL, None, None), "solver"),
    (lambda: run(svc.solve_strings_tool, StrSub(MODEL)), "model_text"),
    (lambda: run(svc.export_py_files_tool, 3), "model_path"),
    (lambda: run(svc.export_py_strings_tool, MODEL, b"x"), "data_text"),
    (lambda: svc._compile_to_python(MODEL, None, None), "solver"),
    (lambda: svc._normalize_solver(1), "solver"),
])
def test_argument_types_are_checked_before_anything_runs(call, name):
    with pytest.raises(TypeError, match=f"'{name}'.*expected str"):
        call()


def test_a_time_limit_is_a_positive_number_within_the_servers_maximum(monkeypatch):
    with pytest.raises(TypeError, match="'time_limit'.*expected float, got str"):
        run(svc.solve_strings_tool, MODEL, None, "highs", "60")
    monkeypatch.setenv("TARVO_MCP_MAX_TIME_LIMIT", "30")
    with pytest.raises(ValueError, match="time_limit 60 s is more than the 30 s this server allows "
                                         r"\(raise the maximum with TARVO_MCP_MAX_TIME_LIMIT\)"):
        run(svc.solve_strings_tool, MODEL)
    with pytest.raises(ValueError, match="positive number of seconds, got -1"):
        run(svc.solve_strings_tool, MODEL, None, "highs", -1)


def test_operations_are_looked_up_at_each_call_and_results_checked(monkeypatch, tmp_path):
    seen = []

    def fake_solve(model_path, data_path, solver):
        seen.append((Path(model_path).read_text(), data_path and Path(data_path).read_text(), solver))
        seen.append(Path(model_path).parent)
        return {"status": "seen"}

    monkeypatch.setattr(svc, "solve", fake_solve)
    assert svc.solve_from_strings("model", "", " Gurobi ") == {"status": "seen"}
    assert seen[0] == ("model", "", "gurobi")          # an empty data text is written and solved with
    assert not seen[1].exists()                        # the temporary folder is gone
    monkeypatch.setattr(svc, "solve", lambda *a, **k: ["not", "a", "map"])
    with pytest.raises(TypeError, match="Expected dict, got list"):
        svc._tools.solve_files_tool("m.mod", None, "highs")
    monkeypatch.setattr(svc, "solve", lambda *a, **k: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        svc.solve_from_strings("model")


def test_compile_receives_the_trimmed_lower_cased_name_and_data_as_given(monkeypatch):
    calls = []

    class Compiler:
        def compile_model(self, model_text, data_text=None, solver="scipy"):
            calls.append((model_text, data_text, solver))
            return {}, "script", {}

    monkeypatch.setattr(svc, "OPLCompiler", Compiler)
    assert svc._tools.export_py_strings_tool("m", "", "  CPLEX ") == "script"
    assert calls == [("m", "", "cplex")]
    Compiler.compile_model = lambda self, *a, **k: ({}, "script")
    with pytest.raises(ValueError, match="not enough values to unpack"):
        svc._compile_to_python("m")


def test_unknown_solver_reaches_the_compiler():
    with pytest.raises(ValueError, match="Unknown solver 'cplex'"):
        run(svc.export_py_strings_tool, MODEL, None, "CPLEX")


async def _exercise(session, tmp):
    model, data = Path(tmp) / "m.mod", Path(tmp) / "m.dat"
    model.write_text(DATA_MODEL)
    data.write_text(DATA)
    names = [t.name for t in (await session.list_tools()).tools]
    calls = {
        "grammar": await session.call_tool("read_tarvo_grammar_tool", {}),
        "solve_files": await session.call_tool("solve_files_tool", {"model_path": str(model), "data_path": str(data)}),
        "export_files": await session.call_tool("export_py_files_tool", {"model_path": str(model)}),
        "solve_strings": await session.call_tool("solve_strings_tool", {"model_text": MODEL, "solver": "highs"}),
        "export_strings": await session.call_tool("export_py_strings_tool", {"model_text": MODEL}),
        "syntax_error": await session.call_tool("solve_strings_tool", {"model_text": "dvar float+ x maximize"}),
        "null_solver": await session.call_tool("solve_strings_tool", {"model_text": MODEL, "solver": None}),
        "after_errors": await session.call_tool("solve_strings_tool", {"model_text": MODEL}),
    }
    return names, calls


def test_a_real_client_session_over_stdio(tmp_path):
    names, calls = run_session("tarvo.tarvo_mcp", lambda s: _exercise(s, tmp_path),
                               env={"TARVO_MCP_ROOTS": str(tmp_path)})
    assert names == [name for name, *_ in TOOLS]
    assert calls["grammar"].structuredContent == {"result": GRAMMAR.read_text(encoding="utf-8")}
    assert json.loads(calls["solve_files"].content[0].text)["objective_value"] == pytest.approx(7)
    assert calls["export_files"].isError and "cap" in calls["export_files"].content[0].text  # data missing
    assert json.loads(calls["solve_strings"].content[0].text)["solution"] == {"x": pytest.approx(3)}
    assert calls["export_strings"].structuredContent["result"].startswith("import ")
    error = calls["syntax_error"]
    assert error.isError
    text = error.content[0].text
    assert text.startswith("Error executing tool solve_strings_tool: ")
    assert "model.mod:1:15: expected ';', found 'maximize'." in text
    assert calls["null_solver"].isError
    assert not calls["after_errors"].isError


# A server whose solve prints at both levels, without a line end, before it answers.
PRINTING_SERVER = """
import os, sys
import tarvo._tarvo_service as svc
def noisy_solve(model_path, data_path=None, solver="scipy"):
    print("printed by Python", end="")
    sys.stdout.flush()
    os.write(1, b"written to fd 1 ")
    return {"status": "OPTIMAL", "solver": solver}
svc.solve = noisy_solve
from tarvo.tarvo_mcp import main
sys.exit(main())
"""


def test_a_tool_that_prints_on_standard_output_still_answers():
    async def calls(session):
        first = await session.call_tool("solve_strings_tool", {"model_text": MODEL, "solver": "GUROBI"})
        second = await session.call_tool("read_tarvo_grammar_tool", {})
        return first, second

    first, second = run_session(None, calls, args=["-c", PRINTING_SERVER])
    assert json.loads(first.content[0].text) == {"status": "OPTIMAL", "solver": "gurobi"}
    assert not second.isError


def test_gurobi_solves_print_and_the_session_survives():
    pytest.importorskip("tarvo.mip_emit")

    async def calls(session):
        first = await session.call_tool("solve_strings_tool", {"model_text": MODEL, "solver": "gurobi"})
        return first, await session.call_tool("solve_strings_tool", {"model_text": MODEL})

    first, second = run_session("tarvo.tarvo_mcp", calls)
    assert json.loads(first.content[0].text)["objective_value"] == pytest.approx(3)
    assert not second.isError
