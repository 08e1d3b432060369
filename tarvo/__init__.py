"""tarvo: optimisation models turned into SciPy/HiGHS scripts and linear problems."""

from __future__ import annotations

# (not typing's: importing typing would slow the command's start; type
# checkers read any TYPE_CHECKING as true)
TYPE_CHECKING = False
if TYPE_CHECKING:
    from os import PathLike
    from typing import Any

    from .genai._strategy_base import LLMProvider


def solve(
    model_path: str | PathLike[str], data_path: str | PathLike[str] | None = None, solver: str = "scipy"
) -> dict[str, Any]:
    """Compile and solve an OPL model file (and its data file); returns the results map.
    `solver` is "scipy" (also named "highs") or "gurobi"."""
    from ._solve import solve as _solve

    return _solve(model_path, data_path, solver=solver)


def generative_solve(
    prompt: str,
    model_file: str | PathLike[str],
    data_file: str | PathLike[str],
    iterations: int = 5,
    return_statistics: bool = False,
    model_name: str | None = None,
    llm_provider: str | LLMProvider | None = None,
) -> dict[str, Any] | None:
    """Asks a language model for an OPL model and its data, checks them with the
    compiler and sends its report back, for at most `iterations` rounds; writes
    both files (the data empty when the model needs none). Returns the
    statistics map when `return_statistics` is true. `llm_provider` is "openai"
    (the default, with the model "gpt-5"), "google" or "ollama"."""
    from .genai._generate import generative_solve as _generate

    return _generate(
        prompt,
        model_file,
        data_file,
        iterations=iterations,
        return_statistics=return_statistics,
        model_name=model_name,
        llm_provider=llm_provider,
    )


def generative_feedback(
    prompt: str,
    model_file: str | PathLike[str],
    data_file: str | PathLike[str],
    model_name: str | None = None,
    llm_provider: str | LLMProvider | None = None,
) -> dict[str, str]:
    """Sends the prompt with the model and data files to a language model;
    returns {"feedback": text, "provider": ..., "model": ...}."""
    from .genai._generate import generative_feedback as _feedback

    return _feedback(prompt, model_file, data_file, model_name=model_name, llm_provider=llm_provider)
