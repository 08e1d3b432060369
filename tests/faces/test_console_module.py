"""tarvo.tarvo_console in process: `main(argv)` with the outside operations it
calls rebound on the module (it reads them at each call), so the generative
commands, the insight report, the IDE commands and the rare failures of the
compiler can be driven exactly; and its file operations."""
import datetime
import json
import os
import shutil
from pathlib import Path

import pytest

from support import EXAMPLES_DIR
from tarvo import tarvo_console as console

MODEL = EXAMPLES_DIR / "transportation" / "transportation.mod"
DATA = EXAMPLES_DIR / "transportation" / "transportation.dat"


class Recorder:
    """An outside operation that records its calls and answers from `reply`
    (a value, an exception to raise, or a function of the call)."""

    def __init__(self, reply=None):
        self.reply, self.calls = reply, []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if isinstance(self.reply, BaseException):
            raise self.reply
        return self.reply(*args, **kwargs) if callable(self.reply) else self.reply


def rebind(monkeypatch, **names):
    for name, value in names.items():
        monkeypatch.setattr(console, name, value, raising=False)


@pytest.mark.parametrize("argv", [("solve", "m.mod"), "solve", type("Words", (list,), {})(["solve"])])
def test_argv_must_be_a_plain_list(argv):
    with pytest.raises(TypeError, match="argv"):
        console.main(argv)


@pytest.mark.parametrize("words, debug", [([], False), (["ide"], False), (["ide", "--debug"], True)])
def test_ide_commands_run_the_window_and_exit_0(monkeypatch, words, debug):
    made = []

    class FakeIDE:
        def __init__(self, **kwargs):
            made.append(kwargs)

        def mainloop(self):
            made.append("closed")

    rebind(monkeypatch, OPLIDE=FakeIDE)
    assert console.main(words) == 0
    assert made == [{"debug": debug}, "closed"]


def test_an_ide_that_cannot_open_says_why_in_one_line(monkeypatch, capfd):
    rebind(monkeypatch, OPLIDE=Recorder(RuntimeError("the desktop IDE needs a display")))
    assert console.main([]) == 1
    assert capfd.readouterr() == ("", "Error: the desktop IDE needs a display\n")


def test_a_failure_of_the_running_ide_reaches_the_caller(monkeypatch):
    class FailingIDE:
        def __init__(self, **kwargs):
            pass

        def mainloop(self):
            raise RuntimeError("the window broke")

    rebind(monkeypatch, OPLIDE=FailingIDE)
    with pytest.raises(RuntimeError, match="the window broke"):
        console.main([])


# ---- solve with rebound operations

def test_what_the_solve_stage_prints_goes_to_stderr_at_both_levels(monkeypatch, capfd):
    def noisy_solve(model, data, solver):
        print("printed by python")
        os.write(1, b"written below python\n")
        return {"when": datetime.date(2025, 3, 7), "path": Path("a/b"), "z": 1, "a": {"y": 2, "b": (1, 2)}}

    rebind(monkeypatch, solve=noisy_solve)
    assert console.main(["solve", str(MODEL)]) == 0
    out, err = capfd.readouterr()
    assert "printed by python" in err and "written below python" in err
    assert json.loads(out) == {"a": {"b": [1, 2], "y": 2}, "path": "a/b", "when": "2025-03-07", "z": 1}
    assert out == json.dumps(json.loads(out), indent=2, sort_keys=True) + "\n"


def test_solve_passes_the_solver_key_and_no_data_path(monkeypatch, capfd):
    seen = Recorder("not a map")
    rebind(monkeypatch, solve=seen)
    assert console.main(["solve", str(MODEL), "", "--solver", "gurobi"]) == 0
    assert seen.calls == [((str(MODEL), None), {"solver": "gurobi"})]
    assert capfd.readouterr().out == '"not a map"\n'


@pytest.mark.parametrize("out", ["json", "py"])
def test_an_interruption_is_one_line_and_code_130_not_a_failed_stage(monkeypatch, capfd, out):
    rebind(monkeypatch, solve=Recorder(KeyboardInterrupt()), OPLCompiler=Recorder(KeyboardInterrupt()))
    assert console.main(["solve", str(MODEL), "--out", out]) == 130
    assert capfd.readouterr() == ("", "Interrupted.\n")


class ScriptlessCompiler:
    """A compiler core that hands back `result` (or what it makes) from compile_model."""
    result = ({}, None, {})

    def compile_model(self, model_text, data_text=None, solver="scipy"):
        result = type(self).result
        return result() if callable(result) else result


@pytest.mark.parametrize("result, message", [
    (({}, None, {}), "compiler returned no script"),
    (({}, "script"), "not enough values to unpack (expected 3, got 2)"),
    (lambda: iter([{}, "s", {}, {}]), "too many values to unpack (expected 3)"),
    (({}, b"script", {}), "Expected str, got bytes"),
])
@pytest.mark.parametrize("out_file", [None, "script.py"])
def test_py_without_a_script_text_fails_with_exit_1(monkeypatch, capfd, tmp_path, result, message, out_file):
    monkeypatch.setattr(ScriptlessCompiler, "result", result)
    rebind(monkeypatch, OPLCompiler=ScriptlessCompiler)
    extra = ["--out-file", str(tmp_path / out_file)] if out_file else []
    assert console.main(["solve", str(MODEL), "--out", "py", *extra]) == 1
    assert capfd.readouterr() == ("", f"Error during solve/export: {message}\n")
    assert not (tmp_path / "script.py").exists()


# ---- genai

def test_list_models_by_provider_and_prefix(monkeypatch, capfd):
    listings = {name: Recorder([f"{name}-a", f"{name}-b"]) for name in
                ("list_openai_models", "list_gemini_models", "list_ollama_models")}
    rebind(monkeypatch, **listings)
    assert console.main(["genai", "list-models"]) == 0
    assert console.main(["genai", "list-models", "google", "--prefix", "gem"]) == 0
    assert console.main(["genai", "list-models", "ollama", "--prefix", ""]) == 0
    assert {n: r.calls for n, r in listings.items()} == {
        "list_openai_models": [((), {})], "list_gemini_models": [((), {"prefix": "gem"})],
        "list_ollama_models": [((), {})]}
    assert capfd.readouterr().out.splitlines() == [
        "list_openai_models-a", "list_openai_models-b", "list_gemini_models-a", "list_gemini_models-b",
        "list_ollama_models-a", "list_ollama_models-b"]


@pytest.mark.parametrize("reply, code, out, err", [
    ([], 0, "\n", ""),
    (PermissionError("401 invalid key"), 3, "", "Error listing models for openai: 401 invalid key\n"),
    ([1, 2], 3, "", "Error listing models for openai: sequence item 0: expected str instance, int found\n"),
])
def test_list_models_results_and_failures(monkeypatch, capfd, reply, code, out, err):
    rebind(monkeypatch, list_openai_models=Recorder(reply))
    assert console.main(["genai", "list-models"]) == code
    assert capfd.readouterr() == (out, err)


GENERATE = ["genai", "generate", "a prompt", "--model-file", "m.mod", "--data-file", "m.dat"]


@pytest.mark.parametrize("extra, keywords", [
    ([], {"iterations": 5, "return_statistics": True}),
    (["--provider", "google", "--llm-model", "x", "--iterations", "2"],
     {"iterations": 2, "return_statistics": True, "model_name": "x", "llm_provider": "google"}),
    (["--llm-model", ""], {"iterations": 5, "return_statistics": True}),
])
def test_generate_passes_the_options_the_user_gave(monkeypatch, capfd, extra, keywords):
    generate = Recorder({"rounds": 2, "success": True})
    rebind(monkeypatch, generative_solve=generate)
    assert console.main(GENERATE + extra) == 0
    assert generate.calls == [(("a prompt", "m.mod", "m.dat"), keywords)]
    assert list(generate.calls[0][1]) == list(keywords)   # in this order
    assert capfd.readouterr().out == '{\n  "rounds": 2,\n  "success": true\n}\n'


def test_generate_writes_statistics_to_a_file_and_reports_failures(monkeypatch, capfd, tmp_path):
    rebind(monkeypatch, generative_solve=Recorder({"b": 1, "a": 2}))
    assert console.main(GENERATE + ["--out-file", str(tmp_path / "stats.json")]) == 0
    assert (tmp_path / "stats.json").read_text() == '{\n  "a": 2,\n  "b": 1\n}'
    rebind(monkeypatch, generative_solve=Recorder(ConnectionError("no route to the provider")))
    assert console.main(GENERATE) == 4
    assert capfd.readouterr() == ("", "Error during generative_solve: no route to the provider\n")


@pytest.mark.parametrize("reply, code, out, err", [
    ("Looks sound.", 0, '"Looks sound."\n', ""),
    ({"feedback": "ok", "score": 3}, 0, '{\n  "feedback": "ok",\n  "score": 3\n}\n', ""),
    (ValueError("Unsupported provider"), 4, "", "Error during generative_feedback: Unsupported provider\n"),
])
def test_ask(monkeypatch, capfd, reply, code, out, err):
    feedback = Recorder(reply)
    rebind(monkeypatch, generative_feedback=feedback)
    words = ["genai", "ask", "p", "--model-file", "m.mod", "--data-file", "m.dat", "--provider", "ollama"]
    assert console.main(words) == code
    assert feedback.calls == [(("p", "m.mod", "m.dat"), {"llm_provider": "ollama"})]
    assert capfd.readouterr() == (out, err)


# ---- insight

def write_transportation(prompt, model_file, data_file, **kwargs):
    shutil.copyfile(MODEL, model_file)
    shutil.copyfile(DATA, data_file)
    return {"rounds": 1}


@pytest.fixture
def insight(monkeypatch, tmp_path):
    """Runs `tarvo genai insight` in a fresh folder with generation copying the
    transportation example and feedback answering `reply`."""
    monkeypatch.chdir(tmp_path)

    def run(reply, *extra, generate=write_transportation):
        feedback = Recorder(reply)
        rebind(monkeypatch, generative_solve=Recorder(generate), generative_feedback=feedback)
        return console.main(["genai", "insight", "What should we ship?", *extra]), feedback

    return run


REPORT = "# GenAI Insight\n\n## Problem Description\n\nWhat should we ship?\n\n## Insight\n\n{}\n"


@pytest.mark.parametrize("reply, summary", [
    ("Ship from San Diego.", "Ship from San Diego."),
    ({"feedback": "", "summary": "S"}, "S"),
    ({"feedback": "F", "summary": "S"}, "F"),
    ({"score": 3, "when": datetime.date(2025, 3, 7)}, '{\n  "score": 3,\n  "when": "2025-03-07"\n}'),
    ({"feedback": ["ship", "more"]}, '[\n  "ship",\n  "more"\n]'),
    ({"feedback": None, "summary": {"b": 1, "a": 2}}, '{\n  "b": 1,\n  "a": 2\n}'),
])
def test_insight_reports_the_lay_summary(insight, capfd, reply, summary):
    code, feedback = insight(reply)
    assert code == 0
    assert capfd.readouterr().out == REPORT.format(summary) + "\n"
    (prompt, model_path, data_path), _ = feedback.calls[0]
    assert prompt.startswith("Translate the following optimization solution into clear, non-technical language "
                             "targeting a lay user. Include key findings and suggested next steps.\n\nSolution:\n{")
    assert json.loads(prompt.split("Solution:\n", 1)[1])["objective_value"] == pytest.approx(153.675)
    assert Path(model_path).is_absolute() and Path(model_path).parent == Path.cwd() / "tmp"
    assert Path(model_path).read_text() == MODEL.read_text()


def test_insight_names_files_by_time_and_takes_the_first_free_pair(insight, tmp_path):
    seen = []

    def generate(prompt, model_file, data_file, **kwargs):
        seen.append((Path(model_file).name, Path(data_file).name))
        return write_transportation(prompt, model_file, data_file)

    (tmp_path / "tmp").mkdir()
    stamp = datetime.datetime.now().strftime("%Y-%m-%d_%H-%M-%S")
    (tmp_path / "tmp" / f"gen_tarvo_{stamp}.dat").write_text("")   # a data file alone takes the name too
    assert insight("ok", "--out-file", str(tmp_path / "report.md"), generate=generate)[0] == 0
    assert insight("ok", "--out-file", str(tmp_path / "report.md"), generate=generate)[0] == 0
    if stamp != datetime.datetime.now().strftime("%Y-%m-%d_%H-%M-%S"):
        pytest.skip("the clock passed a second between the runs")
    assert seen == [(f"gen_tarvo_{stamp}_1.mod", f"gen_tarvo_{stamp}_1.dat"),
                    (f"gen_tarvo_{stamp}_2.mod", f"gen_tarvo_{stamp}_2.dat")]
    assert (tmp_path / "report.md").read_text() == REPORT.format("ok")


def test_insight_stages_fail_with_their_own_codes(insight, capfd, monkeypatch):
    code, feedback = insight("ok", generate=ConnectionError("provider down"))
    assert (code, feedback.calls) == (4, [])
    assert capfd.readouterr().err == "Error during generation: provider down\n"

    def broken_model(prompt, model_file, data_file, **kwargs):
        Path(model_file).write_text("dvar float+ x;\nmaximize x\n")
        Path(data_file).write_text("")

    code, feedback = insight("ok", generate=broken_model)
    assert (code, feedback.calls) == (1, [])
    err = capfd.readouterr().err
    assert err.startswith(f"Error solving generated model: {Path.cwd() / 'tmp'}/gen_tarvo_")
    assert ".mod:3:1: expected ';', found end of input." in err

    code, _ = insight(TimeoutError("feedback timed out"))
    assert code == 4
    assert capfd.readouterr() == ("", "Error during feedback/translation: feedback timed out\n")


def test_insight_reads_no_included_file_into_what_goes_to_the_provider(insight, capfd, tmp_path):
    (tmp_path / "private.mod").write_text("dvar float+ private_name;\n")

    def including(prompt, model_file, data_file, **kwargs):
        Path(model_file).write_text(f'include "{tmp_path / "private.mod"}";\ndvar float+ x;\nmaximize x;\n')
        Path(data_file).write_text("")
        return {"success": True}

    code, feedback = insight("ok", generate=including)
    assert (code, feedback.calls) == (1, [])
    err = capfd.readouterr().err
    assert err.startswith("Error solving generated model: ") and "a generated model may not include files" in err


def test_insight_solves_with_the_chosen_solver(insight, monkeypatch):
    solve = Recorder({"status": "OPTIMAL"})
    monkeypatch.setattr(console, "solve", solve)
    assert insight("ok", "--solver", "gurobi", "--provider", "openai")[0] == 0
    assert solve.calls[0][1] == {"solver": "gurobi"}


# ---- the file operations

def test_read_text_reads_utf8_with_one_line_break_convention(tmp_path):
    path = tmp_path / "m.mod"
    path.write_bytes("a\r\nb\rc\n\u00e9".encode())
    assert console._read_text(path) == "a\nb\nc\n\u00e9"


def test_write_text_refuses_what_is_not_text_before_opening(tmp_path):
    path = tmp_path / "out.txt"
    path.write_text("kept")
    with pytest.raises(TypeError, match="'text'.*expected str, got bytes"):
        console._write_text(path, b"x")
    assert path.read_text() == "kept"
    console._write_text(str(path), "a\nb")
    assert path.read_text() == "a\nb"


def test_solver_keys_must_be_text():
    with pytest.raises(TypeError, match="solver_key"):
        console._run_solve(MODEL, None, None)
    with pytest.raises(TypeError, match="solver_key"):
        console._export_py(MODEL, DATA, b"scipy")


def test_export_lp_mps_returns_the_written_path(tmp_path):
    out = tmp_path / "t.mps"
    assert console._export_lp_mps(MODEL, DATA, out) == str(out)
    assert out.read_text().startswith("NAME")
