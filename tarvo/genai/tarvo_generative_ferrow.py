"""Ferrow: the asynchronous generation strategy. The same refinement rounds as
`tarvo.generative_solve`, on the providers' asynchronous clients."""
from . import _rounds
from ._generate import resolve
from ._strategy_base import achat


async def generative_solve_async(prompt, model_file, data_file, model_name=None, iterations=5,
                                 return_statistics=True, llm_provider=None):
    provider, model = resolve(model_name, llm_provider)
    rounds = _rounds.refine(prompt, iterations, provider, model)
    try:
        messages = next(rounds)
        while True:
            messages = rounds.send(await achat(provider, model, messages))
    except StopIteration as done:
        stats = _rounds.write_outcome(done.value, model_file, data_file)
    return stats if return_statistics else None
