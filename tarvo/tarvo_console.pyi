"""The `tarvo` command line. The outside operations it calls are looked up here,
so a caller may replace them (`export_linear_problem` and `OPLIDE` are
imported at their first use)."""

from tarvo import generative_feedback as generative_feedback
from tarvo import generative_solve as generative_solve
from tarvo import solve as solve
from tarvo.genai._strategy_base import list_gemini_models as list_gemini_models
from tarvo.genai._strategy_base import list_ollama_models as list_ollama_models
from tarvo.genai._strategy_base import list_openai_models as list_openai_models
from tarvo.linear_problem_highs import export_linear_problem as export_linear_problem
from tarvo.sparse_emit import SciPyCSCCodeGenerator as SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler as OPLCompiler
from tarvo.tarvo_ide_bootstrap import OPLIDE as OPLIDE

def main(argv: list[str] | None = None) -> int: ...
