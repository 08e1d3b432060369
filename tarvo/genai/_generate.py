"""Synchronous generation and feedback, behind `tarvo.generative_solve` and
`tarvo.generative_feedback`."""

from . import _rounds
from ._strategy_base import DEFAULT_MODELS, chat, provider_name


def resolve(model_name, llm_provider):
    """The provider's name and the model to ask (the provider's default model when none is given)."""
    provider = provider_name(llm_provider)
    return provider, model_name or DEFAULT_MODELS[provider]


def generative_solve(
    prompt, model_file, data_file, iterations=5, return_statistics=False, model_name=None, llm_provider=None
):
    provider, model = resolve(model_name, llm_provider)
    rounds = _rounds.refine(prompt, iterations, provider, model)
    try:
        messages = next(rounds)
        while True:
            messages = rounds.send(chat(provider, model, messages))
    except StopIteration as done:
        stats = _rounds.write_outcome(done.value, model_file, data_file)
    return stats if return_statistics else None


def generative_feedback(prompt, model_file, data_file, model_name=None, llm_provider=None):
    provider, model = resolve(model_name, llm_provider)
    messages = _rounds.feedback_messages(prompt, model_file, data_file)
    text = chat(provider, model, messages, carried="the prompt with the model and data files")
    return {"feedback": text, "provider": provider, "model": model}
