"""Native parts of the LP/MPS export: column names, bounds and the LP and free MPS writers."""

from collections.abc import Callable, Sequence, Set
from typing import Any

import numpy as np
from numpy.typing import ArrayLike

def entries_by_column(
    start: ArrayLike, index: ArrayLike, value: ArrayLike, n: int, columns: bool = ...
) -> tuple[np.ndarray[Any, Any], np.ndarray[Any, Any] | None, np.ndarray[Any, Any], np.ndarray[Any, Any]]: ...
def return_free_pages() -> None: ...
def first_not_below(values: ArrayLike, bound: float) -> int: ...
def any_at_most(values: ArrayLike, bound: float) -> bool: ...
def rows_ascending(start: ArrayLike, index: ArrayLike) -> bool: ...
def bound_arrays(bounds: Sequence[Any], n: int) -> tuple[np.ndarray[Any, Any], np.ndarray[Any, Any]] | None: ...
def escaped_names(names: list[Any], lp: bool, keywords: Set[str], other: Callable[[Any], str]) -> list[str]: ...
def escaped_packed_names(
    names: object, lp: bool, keywords: Set[str], max_length: int
) -> tuple[bytes, bytes] | None: ...
def unpacked_names(names: object, first: int, stop: int) -> list[str]: ...
def legal_unique_names(names: Sequence[Any], max_length: int, keywords: Set[str]) -> bool: ...
def write_lp(
    path: str,
    maximize: bool,
    col_names: Sequence[str],
    cost: ArrayLike,
    col_lower: ArrayLike,
    col_upper: ArrayLike,
    integrality: ArrayLike,
    start: ArrayLike,
    index: ArrayLike,
    value: ArrayLike,
    row_lower: ArrayLike,
    row_upper: ArrayLike,
    row_names: list[str | tuple[str, int]],
    objective_fillers: Sequence[str] = ...,
    borrowed: bool = ...,
) -> None: ...
def write_free_mps(
    path: str,
    name: str,
    col_names: Sequence[str],
    cost: ArrayLike,
    col_lower: ArrayLike,
    col_upper: ArrayLike,
    integrality: ArrayLike,
    start: ArrayLike,
    index: ArrayLike,
    value: ArrayLike,
    row_lower: ArrayLike,
    row_upper: ArrayLike,
    row_names: list[str | tuple[str, int]],
    comments: Sequence[str] = ...,
    borrowed: bool = ...,
) -> None: ...
