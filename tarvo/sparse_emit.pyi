"""The SciPy/HiGHS back end: a model tree and its data to a LinearProblem and a SciPy script."""

import logging
from collections.abc import Iterable, Iterator, Sequence
from typing import Any, NoReturn, SupportsIndex, overload

import numpy as np

from tarvo.compound_sets import CompoundSets as CompoundSets
from tarvo.linear_problem import LinearProblem as LinearProblem
from tarvo.linear_problem import ObjectiveSense as ObjectiveSense
from tarvo.matrix_base import SciPyCodeGeneratorBase as SciPyCodeGeneratorBase
from tarvo.semantic_error import SemanticError as SemanticError

_Node = dict[str, Any]
_LinearForm = tuple[dict[str, float], float]

BIG_M_DEFAULT: float
BOOL_EPS: float
logger: logging.Logger

class SparseRow(list[float]):
    """One row of a SparseRows; setting an entry writes it to the rows. Its length is fixed."""

    @overload
    def __setitem__(self, index: SupportsIndex, value: float) -> None: ...
    @overload
    def __setitem__(self, index: slice, value: Iterable[float]) -> None: ...
    def append(self, *args: Any) -> NoReturn: ...
    def clear(self, *args: Any) -> NoReturn: ...
    def extend(self, *args: Any) -> NoReturn: ...
    def insert(self, *args: Any) -> NoReturn: ...
    def pop(self, *args: Any) -> NoReturn: ...
    def remove(self, *args: Any) -> NoReturn: ...
    def reverse(self, *args: Any, **kwargs: Any) -> None: ...
    def sort(self, *args: Any, **kwargs: Any) -> None: ...

class SparseRows:
    """Constraint rows kept sparse; reads as a list of dense rows (one float per column)."""

    def __init__(self, rows: Iterable[Sequence[float]] | SparseRows = ()) -> None: ...
    @overload
    def __getitem__(self, index: SupportsIndex) -> SparseRow: ...
    @overload
    def __getitem__(self, index: slice) -> list[SparseRow]: ...
    def __setitem__(self, index: SupportsIndex, row: Sequence[float]) -> None: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[SparseRow]: ...
    @property
    def shape(self) -> tuple[int, int]: ...
    @property
    def nnz(self) -> int: ...
    @property
    def indptr(self) -> np.ndarray[Any, Any]: ...
    @property
    def indices(self) -> np.ndarray[Any, Any]: ...
    @property
    def data(self) -> np.ndarray[Any, Any]: ...
    def _take_arrays(self) -> tuple[np.ndarray[Any, Any], np.ndarray[Any, Any], np.ndarray[Any, Any]]: ...
    def tocsr(self) -> Any: ...  # a scipy.sparse.csr_matrix
    def tolist(self) -> list[list[float]]: ...

class SciPyCSCCodeGenerator(SciPyCodeGeneratorBase):
    """SciPy back end: builds a linear or mixed-integer problem from a model tree
    (or the compiler's parsed-model handle) and data, and emits a SciPy script."""

    ast: _Node
    data_dict: dict[str, Any]
    logger: logging.Logger
    results_varname: str
    scipy_code_lines: list[str]
    indent_level: int
    var_names: list[str]
    var_indices: dict[str, int]
    bounds: list[tuple[float | None, float | None]]
    c: list[float]
    A_eq: SparseRows
    b_eq: list[float]
    A_ub: SparseRows
    b_ub: list[float]
    obj_const_offset: float
    lower_bounds: Any
    upper_bounds: Any
    var_index_map: Any
    var_index_tuple_map: Any
    var_bounds: Any
    var_integrality: Any
    # present once a build has made them
    integrality: list[int]
    tuple_types: dict[str, Any]
    aux_created: list[str]
    @property
    def integrality_tolerance(self) -> float: ...
    def __init__(
        self, ast: Any, data_dict: dict[str, Any] | None = None, logger: logging.Logger | None = None
    ) -> None: ...
    def build_problem(self, *, arrays: bool = False) -> LinearProblem: ...
    def generate_code(self) -> str: ...
    @staticmethod
    def normalize_index(idx: Any) -> Any: ...

class ExpressionEvaluator:
    """Evaluates expression nodes to linear forms (coefficients by column, constant)."""

    def __init__(self, parent: SciPyCSCCodeGenerator) -> None: ...
    def eval(self, expr: _Node, env: dict[str, Any] | None = None) -> Any: ...
