"""The refinement rounds shared by the synchronous and asynchronous generation:
ask for a model and its data, check them with the project's compiler, send the
compiler's report back, for at most `iterations` rounds.

`refine` is a generator: it yields the messages of each chat round and is sent
the reply text, so one loop serves both kinds of client. Its return value is
the outcome: the last model and data texts and the statistics."""

import re
import time
from pathlib import Path

SYSTEM_PROMPT = (
    "You write optimisation models in OPL for the Tarvo compiler. Answer with exactly two fenced code blocks: "
    "first the model, fenced as ```mod, then its data, fenced as ```dat (leave the data block empty when the "
    "model declares all its values inline). Declare every parameter the data sets with `= ...;` in the model. "
    "Write nothing after the blocks."
)

_BLOCK = re.compile(r"```[ \t]*([A-Za-z]*)[^\n]*\n(.*?)```", re.S)
_MODEL_TAGS = {"mod", "model", "opl"}
_DATA_TAGS = {"dat", "data"}


def split_reply(reply):
    """(model text, data text) from a reply's fenced blocks; the model is None
    when the reply holds no block. A reply without a data block has empty data."""
    blocks = [(tag.lower(), body) for tag, body in _BLOCK.findall(reply)]
    model = next((b for t, b in blocks if t in _MODEL_TAGS), None)
    data = next((b for t, b in blocks if t in _DATA_TAGS), None)
    untagged = [b for t, b in blocks if t not in _MODEL_TAGS | _DATA_TAGS]
    if model is None and untagged:
        model = untagged.pop(0)
    if data is None and untagged:
        data = untagged.pop(0)
    return model, (data or "")


def compiler_report(model_text, data_text):
    """The compiler's complaint about a model and its data, or None when they are accepted."""
    from .._includes import refused
    from ..tarvo_core import OPLCompiler

    try:
        # (no file of this machine is read into a report that goes to the provider)
        with refused():
            OPLCompiler().parse(model_text, data_text)
    except Exception as e:  # every refusal goes back to the model as text
        return f"{type(e).__name__}: {e}"
    return None


def refine(prompt, iterations, provider, model_name):
    """Yields each round's messages, is sent the reply; returns
    (model text, data text, statistics)."""
    iterations = max(1, int(iterations))
    messages = [{"role": "system", "content": SYSTEM_PROMPT}, {"role": "user", "content": prompt}]
    errors, model_text, data_text = [], "", ""
    start = time.perf_counter()
    rounds = 0
    accepted = False
    for rounds in range(1, iterations + 1):
        reply = yield messages
        model, data = split_reply(reply)
        if model is None:
            report = "The reply held no ```mod block."
        else:
            model_text, data_text = model, data
            report = compiler_report(model_text, data_text)
        if report is None:
            accepted = True
            break
        errors.append({"round": rounds, "error": report})
        messages = messages + [
            {"role": "assistant", "content": reply},
            {
                "role": "user",
                "content": "The Tarvo compiler rejected this answer:\n"
                + report
                + "\nAnswer again with the corrected model and data, in the same two blocks.",
            },
        ]
    stats = {
        "provider": provider,
        "model": model_name,
        "iterations": iterations,
        "rounds": rounds,
        "success": accepted,
        "errors": errors,
        "seconds": round(time.perf_counter() - start, 3),
    }
    return model_text, data_text, stats


def write_outcome(outcome, model_file, data_file):
    """Writes the model and the data (empty when the model needs none); returns the statistics."""
    model_text, data_text, stats = outcome
    Path(model_file).write_text(model_text, encoding="utf-8")
    Path(data_file).write_text(data_text, encoding="utf-8")
    stats["model_file"] = str(model_file)
    stats["data_file"] = str(data_file)
    return stats


FEEDBACK_PROMPT = (
    "You review optimisation models written in OPL for the Tarvo compiler. Answer the request below about "
    "the model and data that follow it."
)


def feedback_messages(prompt, model_file, data_file):
    model_text = Path(model_file).read_text(encoding="utf-8")
    data_text = Path(data_file).read_text(encoding="utf-8")
    question = f"{prompt}\n\nModel:\n```mod\n{model_text}```\n\nData:\n```dat\n{data_text}```"
    return [{"role": "system", "content": FEEDBACK_PROMPT}, {"role": "user", "content": question}]
