"""Generation on the providers' real client libraries against their stand-in
on 127.0.0.1: `tarvo.generative_solve`, the asynchronous strategy Ferrow,
`tarvo.generative_feedback` and the model listings, for each provider, and
the bounds of one request: the bytes the stand-in receives, the bytes its
answers may take, and a deadline that stops an answer trickling in."""
import asyncio
import os
import subprocess
import sys

import pytest

import tarvo
from support import ROOT
from support.llm_server import MODELS, Fail, Flood, fenced
from tarvo.genai import _request_bounds as bounds
from tarvo.genai import _strategy_base as base
from tarvo.genai.tarvo_generative_ferrow import generative_solve_async

PROVIDERS = ["openai", "google", "ollama"]
GOOD = "int cap = ...;\ndvar float+ x;\nmaximize x;\nsubject to { x <= cap; }\n"
BROKEN = "int cap = ...;\ndvar float+ x\nmaximize x;\n"
INLINE = "dvar int x in 0..3;\nmaximize x;\n"


def generate(kind, prompt, model, data, **kwargs):
    if kind == "async":
        return asyncio.run(generative_solve_async(prompt, str(model), str(data), return_statistics=True, **kwargs))
    return tarvo.generative_solve(prompt, str(model), str(data), return_statistics=True, **kwargs)


def last_user_message(request):
    if "messages" in request:
        return request["messages"][-1]["content"]
    return request["contents"][-1]["parts"][0]["text"]


@pytest.mark.parametrize("kind", ["sync", "async"])
@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_rejected_model_is_corrected_in_the_next_round(llm, tmp_path, provider, kind):
    llm.answer(fenced(BROKEN, "cap = 2;\n"), fenced(GOOD, "cap = 2;\n"))
    model, data = tmp_path / "g.mod", tmp_path / "g.dat"
    stats = generate(kind, "Make at most two.", model, data, iterations=4, model_name="m-1", llm_provider=provider)
    assert (stats["provider"], stats["model"], stats["rounds"], stats["success"]) == (provider, "m-1", 2, True)
    assert [e["round"] for e in stats["errors"]] == [1]
    assert model.read_text() == GOOD and data.read_text() == "cap = 2;\n"
    first, second = llm.chats(provider)
    assert "Make at most two." in str(first)
    report = last_user_message(second)
    assert report.startswith("The Tarvo compiler rejected this answer:") and "line 3" in report
    assert tarvo.solve(str(model), str(data))["objective_value"] == pytest.approx(2)


def test_a_generated_model_reads_no_included_file(llm, tmp_path, monkeypatch):
    (tmp_path / "secret.mod").write_text("int cap = 3;\nSECRET_KEY = 4711 oops\n")
    monkeypatch.chdir(tmp_path)
    llm.answer(fenced('include "secret.mod";\n' + GOOD, "cap = 2;\n"), fenced(GOOD, "cap = 2;\n"))
    stats = generate("sync", "p", tmp_path / "g.mod", tmp_path / "g.dat", iterations=2)
    assert (stats["rounds"], stats["success"]) == (2, True)
    report = last_user_message(llm.chats("openai")[1])
    assert "a generated model may not include files" in report and "SECRET" not in report


def test_the_defaults_are_openai_and_gpt5_and_a_model_without_data_gets_an_empty_data_file(llm, tmp_path):
    llm.answer(f"```mod\n{INLINE}```")
    model, data = tmp_path / "g.mod", tmp_path / "g.dat"
    assert tarvo.generative_solve("p", str(model), str(data)) is None      # statistics only when asked
    assert llm.chats("openai")[0]["model"] == "gpt-5"
    assert model.read_text() == INLINE and data.read_text() == ""


def test_rounds_run_out_and_the_last_attempt_is_written(llm, tmp_path):
    llm.answer("no blocks at all", fenced(BROKEN))
    model, data = tmp_path / "g.mod", tmp_path / "g.dat"
    stats = generate("sync", "p", model, data, iterations=2)
    assert (stats["rounds"], stats["success"]) == (2, False)
    assert stats["errors"][0]["error"] == "The reply held no ```mod block."
    assert model.read_text() == BROKEN


@pytest.mark.parametrize("provider", PROVIDERS)
def test_feedback_sends_the_model_and_data_with_the_prompt(llm, tmp_path, provider):
    (tmp_path / "m.mod").write_text(GOOD)
    (tmp_path / "m.dat").write_text("cap = 9;\n")
    llm.answer("Looks fine.")
    got = tarvo.generative_feedback("Is it right?", str(tmp_path / "m.mod"), str(tmp_path / "m.dat"),
                                    llm_provider=provider)
    assert got["feedback"] == "Looks fine." and got["provider"] == provider
    sent = last_user_message(llm.chats(provider)[0])
    assert sent.startswith("Is it right?") and GOOD in sent and "cap = 9;" in sent


@pytest.mark.parametrize("listing, provider", [(base.list_openai_models, "openai"),
                                               (base.list_gemini_models, "google"),
                                               (base.list_ollama_models, "ollama")])
def test_listings(llm, listing, provider):
    assert listing() == sorted(MODELS[provider])
    prefix = MODELS[provider][0][:3]
    assert listing(prefix=prefix) == sorted(m for m in MODELS[provider] if m.startswith(prefix))


@pytest.mark.parametrize("kind", ["sync", "async"])
@pytest.mark.parametrize("provider", PROVIDERS)
def test_a_provider_error_reaches_the_caller(llm, tmp_path, provider, kind):
    llm.answer(Fail(401, "invalid api key"))
    with pytest.raises(Exception, match="invalid api key") as err:
        generate(kind, "p", tmp_path / "g.mod", tmp_path / "g.dat", llm_provider=provider)
    assert type(err.value).__module__.split(".")[0] in {"openai", "google", "ollama"}
    llm.listing_failure = Fail(500, "listing broke")
    with pytest.raises(Exception, match="listing broke"):
        {"openai": base.list_openai_models, "google": base.list_gemini_models,
         "ollama": base.list_ollama_models}[provider]()


def test_a_synchronous_call_inside_a_running_event_loop_is_answered(llm, tmp_path):
    (tmp_path / "m.mod").write_text(GOOD)
    (tmp_path / "m.dat").write_text("cap = 9;\n")
    llm.answer("Looks fine.")

    async def caller():  # as a notebook cell calls it
        return tarvo.generative_feedback("Is it right?", str(tmp_path / "m.mod"), str(tmp_path / "m.dat"))

    assert asyncio.run(caller())["feedback"] == "Looks fine."


def test_an_unknown_provider_is_refused_before_any_request(llm, tmp_path):
    with pytest.raises(ValueError, match="Unknown LLM provider 'bard'"):
        tarvo.generative_solve("p", str(tmp_path / "m"), str(tmp_path / "d"), llm_provider="bard")
    assert llm.requests == []
    assert [p.value for p in base.LLMProvider] == PROVIDERS


def test_importing_the_generation_modules_loads_no_client_library():
    code = ("import sys, tarvo, tarvo.genai._strategy_base, tarvo.genai.tarvo_generative_ferrow, "
            "tarvo._vimbra_service\n"
            "print(sorted(m for m in ('openai', 'google.genai', 'ollama') if m in sys.modules))")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=ROOT, timeout=60,
                         env={"PYTHONPATH": str(ROOT), "PATH": ""})
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "[]"


# -- What one request may send and how long it may take -------------------------

# Text whose bytes on the wire outgrow its UTF-8: JSON writes a control
# character as a six-byte escape, and a client that escapes all but ASCII
# writes a euro sign as six bytes and an emoji as twelve.
WIDE_TEXTS = [pytest.param("\x01" * 2000, id="control"), pytest.param("€" * 2000, id="euro"),
              pytest.param("😀" * 2000, id="emoji")]


@pytest.mark.parametrize("prompt", WIDE_TEXTS)
@pytest.mark.parametrize("provider", PROVIDERS)
def test_the_request_cap_counts_the_bytes_the_provider_receives(llm, tmp_path, monkeypatch, provider, prompt):
    llm.answer(*[fenced(INLINE)] * 2)

    def run():
        return generate("sync", prompt, tmp_path / "g.mod", tmp_path / "g.dat", iterations=1, llm_provider=provider)

    run()
    (wire,) = llm.sizes  # the request as the provider's client sent it
    monkeypatch.setenv(bounds.MAX_REQUEST_VAR, str(wire))
    assert run()["success"]
    monkeypatch.setenv(bounds.MAX_REQUEST_VAR, str(wire - 1))
    with pytest.raises(ValueError) as refused:
        run()
    assert str(refused.value).startswith(
        f"The request to {provider} would send {wire} bytes, more than the {wire - 1} bytes a request may send "
        f"(TARVO_LLM_MAX_REQUEST_BYTES). It carries the prompt: "
    )
    assert llm.sizes == [wire, wire]  # nothing of the refused request went out


def test_a_refusal_names_what_was_too_big(llm, tmp_path, monkeypatch):
    monkeypatch.setenv(bounds.MAX_REQUEST_VAR, "10000")
    (tmp_path / "m.mod").write_text(GOOD + "// " + "x" * 20000 + "\n")
    (tmp_path / "m.dat").write_text("cap = 9;\n")
    with pytest.raises(ValueError, match=r"It carries the prompt with the model and data files: 20\d{3} characters"):
        tarvo.generative_feedback("Is it right?", str(tmp_path / "m.mod"), str(tmp_path / "m.dat"))
    llm.answer(fenced(BROKEN + "// " + "x" * 20000 + "\n"))
    with pytest.raises(ValueError, match="It carries the prompt, 1 earlier answer of the model and the compiler's"):
        generate("sync", "p", tmp_path / "g.mod", tmp_path / "g.dat", iterations=3)
    assert len(llm.chats()) == 1  # the long answer came once and was not sent back


def stopped(provider):
    return (f"The request to {provider} was stopped: no full answer within 3 s, the time one request may take "
            "(TARVO_LLM_REQUEST_SECONDS)")


@pytest.mark.parametrize("kind, provider", [("sync", p) for p in PROVIDERS] + [("async", "google"),
                                                                                ("listing", "ollama")])
def test_an_answer_that_trickles_in_is_stopped_at_the_deadline(llm, tmp_path, monkeypatch, kind, provider):
    monkeypatch.setenv(bounds.REQUEST_SECONDS_VAR, "3")
    llm.drip = 0.25  # a byte every quarter second: the answer would take minutes
    llm.answer("x" * 600)
    with pytest.raises(TimeoutError) as err:
        if kind == "listing":
            base.list_ollama_models()
        else:
            generate(kind, "p", tmp_path / "g.mod", tmp_path / "g.dat", llm_provider=provider)
    assert str(err.value) == stopped(provider)
    assert llm.cut.wait(60)  # the stand-in saw the connection closed while it still sent


def test_the_command_line_stops_an_answer_that_trickles_in_at_the_deadline(llm, tmp_path):
    llm.drip = 0.25
    llm.answer("x" * 600)
    run = subprocess.run([sys.executable, "-m", "tarvo", "genai", "generate", "p", "--model-file", "m.mod",
                          "--data-file", "m.dat"], capture_output=True, text=True, cwd=tmp_path, timeout=300,
                         env=dict(os.environ, PYTHONPATH=str(ROOT), TARVO_LLM_REQUEST_SECONDS="3"))
    assert (run.returncode, run.stdout) == (4, "")
    assert run.stderr == "Error during generative_solve: " + stopped("openai") + "\n"
    assert llm.cut.wait(60)


# -- What the answers to one request may take -----------------------------------

FLOOD = 64 << 20   # bytes of every flood (once unpacked, for gzip)
ANSWER_CAP = ("its answer ran past 4000000 bytes{}, the most the answers to one request may take "
              "(TARVO_LLM_MAX_ANSWER_BYTES)")

# A caller in a process of its own, which reports its failure and the most
# memory it held.
CALLER = """
import resource, sys, tarvo
from tarvo.genai import _strategy_base as base
import google.genai, httpx, httpx2, ollama, openai
kind, provider, model = sys.argv[1:]
listings = {"openai": base.list_openai_models, "google": base.list_gemini_models, "ollama": base.list_ollama_models}
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    listings[provider]() if kind == "listing" else tarvo.generative_feedback("p", model, model, llm_provider=provider)
    print("answered")
except Exception as e:
    print(f"{type(e).__name__}: {e}")
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)
"""


@pytest.mark.parametrize("how", ["length", "close", "chunked", "gzip"])
@pytest.mark.parametrize("kind, provider", [(k, p) for k in ("chat", "listing") for p in PROVIDERS])
def test_an_answer_past_the_cap_is_refused_with_memory_bounded(llm, tmp_path, how, kind, provider):
    (tmp_path / "m.mod").write_text(GOOD)
    llm.flood = Flood(how, FLOOD)
    env = dict(os.environ, PYTHONPATH=str(ROOT))
    env.pop(bounds.MAX_ANSWER_VAR, None)
    run = subprocess.run([sys.executable, "-c", CALLER, kind, provider, str(tmp_path / "m.mod")],
                         capture_output=True, text=True, timeout=600, env=env)
    failure, growth = run.stdout.splitlines()
    unpacked = " once unpacked" if how == "gzip" else ""
    assert failure == f"AnswerRefused: The request to {provider} was stopped: " + ANSWER_CAP.format(unpacked)
    assert int(growth) < FLOOD // 2  # the call's peak: the whole answer alone would take FLOOD
    if how != "gzip":             # (all of that is on its way at once)
        assert llm.cut.wait(60)   # the stand-in saw the connection closed while it still sent


@pytest.mark.parametrize("provider", PROVIDERS)
def test_the_answer_cap_counts_the_bytes_of_every_answer_as_they_come(llm, tmp_path, monkeypatch, provider):
    (tmp_path / "m.mod").write_text(GOOD)

    def ask():
        return tarvo.generative_feedback("p", str(tmp_path / "m.mod"), str(tmp_path / "m.mod"), llm_provider=provider)

    llm.answer("fine " * 100)
    ask()
    (size,) = llm.answer_sizes
    for cap in (size, size - 1):
        monkeypatch.setenv(bounds.MAX_ANSWER_VAR, str(cap))
        llm.answer("fine " * 100)
        if cap == size:
            assert ask()["feedback"] == "fine " * 100
            continue
        with pytest.raises(ValueError) as refused:
            ask()
        assert str(refused.value) == f"The request to {provider} was stopped: " + ANSWER_CAP.replace(
            "4000000", str(cap)).format("")
    # a listing counts its answers too
    monkeypatch.setenv(bounds.MAX_ANSWER_VAR, "10")
    with pytest.raises(ValueError, match="its answer ran past 10 bytes"):
        {"openai": base.list_openai_models, "google": base.list_gemini_models,
         "ollama": base.list_ollama_models}[provider]()


@pytest.mark.parametrize("how, refusal", [
    ("deflate", ANSWER_CAP.format(" once unpacked")),
    ("br", "its answer came packed as 'br', where only gzip, deflate was asked for"),
    ("bad gzip", "its answer, packed as gzip, does not unpack (Error -3 while decompressing data: incorrect header "
                 "check)"),
])
@pytest.mark.parametrize("provider", PROVIDERS)
def test_an_answer_packed_otherwise_is_unpacked_or_refused(llm, tmp_path, provider, how, refusal):
    (tmp_path / "m.mod").write_text(GOOD)
    llm.flood = Flood(how, FLOOD if how == "deflate" else 1000)
    with pytest.raises(ValueError) as refused:
        tarvo.generative_feedback("p", str(tmp_path / "m.mod"), str(tmp_path / "m.mod"), llm_provider=provider)
    assert str(refused.value) == f"The request to {provider} was stopped: {refusal}"


def test_the_command_line_refuses_an_answer_past_the_cap(llm, tmp_path):
    llm.flood = Flood("close", FLOOD)
    env = dict(os.environ, PYTHONPATH=str(ROOT))
    env.pop(bounds.MAX_ANSWER_VAR, None)
    for words, code, prefix in [(["generate", "p", "--model-file", "m.mod", "--data-file", "m.dat"], 4,
                                 "Error during generative_solve: "),
                                (["list-models", "ollama"], 3, "Error listing models for ollama: ")]:
        run = subprocess.run([sys.executable, "-m", "tarvo", "genai", *words], capture_output=True, text=True,
                             cwd=tmp_path, timeout=300, env=env)
        provider = "ollama" if "ollama" in words else "openai"
        assert (run.returncode, run.stdout) == (code, "")
        assert run.stderr == f"{prefix}The request to {provider} was stopped: " + ANSWER_CAP.format("") + "\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == []


# -- The time one request may take, read alike by every provider ----------------

@pytest.mark.parametrize("seconds", ["inf", "1e999", "1e300"])
@pytest.mark.parametrize("provider", PROVIDERS)
def test_any_deadline_is_taken_by_every_provider(llm, tmp_path, monkeypatch, provider, seconds):
    monkeypatch.setenv(bounds.REQUEST_SECONDS_VAR, seconds)
    (tmp_path / "m.mod").write_text(GOOD)
    llm.answer("Looks fine.")
    got = tarvo.generative_feedback("p", str(tmp_path / "m.mod"), str(tmp_path / "m.mod"), llm_provider=provider)
    assert got["feedback"] == "Looks fine."
    listing = {"openai": base.list_openai_models, "google": base.list_gemini_models,
               "ollama": base.list_ollama_models}[provider]
    assert listing() == sorted(MODELS[provider])
