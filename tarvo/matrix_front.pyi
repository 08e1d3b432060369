"""The SciPy back end's factory, and the names its callers need."""

import logging
from typing import Any

from tarvo.linear_problem import LinearProblem as LinearProblem
from tarvo.linear_problem_highs import build_highs_model as build_highs_model
from tarvo.linear_problem_highs import export_linear_problem as export_linear_problem
from tarvo.matrix_base import SciPyCodeGeneratorBase as SciPyCodeGeneratorBase
from tarvo.semantic_error import SemanticError as SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator as SciPyCSCCodeGenerator

__all__ = [
    "SciPyCodeGenerator",
    "SciPyCSCCodeGenerator",
    "LinearProblem",
    "build_highs_model",
    "export_linear_problem",
    "SciPyCodeGeneratorBase",
    "SemanticError",
]

logger: logging.Logger

class SciPyCodeGenerator:
    """SciPyCodeGenerator(ast, data_dict=None, mode="csc") returns a SciPyCSCCodeGenerator."""

    def __new__(cls, ast: Any, data_dict: dict[str, Any] | None = None, mode: str = "csc") -> SciPyCSCCodeGenerator: ...  # type: ignore[misc]
