"""The `tarvo` command line. The outside operations it calls are looked up here,
so a caller may replace them."""

from tarvo import generative_feedback as generative_feedback
from tarvo import generative_solve as generative_solve
from tarvo import solve as solve
from tarvo.genai._strategy_base import list_gemini_models as list_gemini_models
from tarvo.genai._strategy_base import list_ollama_models as list_ollama_models
from tarvo.genai._strategy_base import list_openai_models as list_openai_models
from tarvo.sparse_emit import SciPyCSCCodeGenerator as SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler as OPLCompiler

def main(argv: list[str] | None = None) -> int: ...
