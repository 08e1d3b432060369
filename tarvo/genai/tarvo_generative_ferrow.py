"""Ferrow: the asynchronous generation strategy. The same refinement rounds as
`tarvo.generative_solve`, on the providers' asynchronous clients."""

from __future__ import annotations

from . import _rounds
from ._generate import resolve
from ._strategy_base import achat

TYPE_CHECKING = False
if TYPE_CHECKING:
    from os import PathLike
    from typing import Any

    from ._strategy_base import LLMProvider


async def generative_solve_async(
    prompt: str,
    model_file: str | PathLike[str],
    data_file: str | PathLike[str],
    model_name: str | None = None,
    iterations: int = 5,
    return_statistics: bool = True,
    llm_provider: str | LLMProvider | None = None,
) -> dict[str, Any] | None:
    provider, model = resolve(model_name, llm_provider)
    rounds = _rounds.refine(prompt, iterations, provider, model)
    try:
        messages = next(rounds)
        while True:
            messages = rounds.send(await achat(provider, model, messages))
    except StopIteration as done:
        stats = _rounds.write_outcome(done.value, model_file, data_file)
    return stats if return_statistics else None
