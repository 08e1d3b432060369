"""The gurobipy back end: a model tree and its data to a gurobipy script."""

import logging
from typing import Any

from tarvo.compound_sets import CompoundSets as CompoundSets
from tarvo.semantic_error import SemanticError as SemanticError

EPS: float
EQ_TOL: float
logger: logging.Logger

class GurobiCodeGenerator:
    """Writes a model tree and its data as a gurobipy script that builds, solves and reports the model."""

    ast: dict[str, Any]
    data_dict: dict[str, Any]
    dict_params: Any
    gurobi_code_lines: list[str]
    gurobi_var_map: dict[str, Any]
    indent_level: int
    tuple_types: dict[str, Any]
    # (first line, last line, what, model line) of the script's parts
    @property
    def script_places(self) -> list[tuple[int, int, str, int | None]]: ...
    def __init__(self, ast: dict[str, Any], data_dict: dict[str, Any] | None = None) -> None: ...
    def generate_code(self) -> str: ...
