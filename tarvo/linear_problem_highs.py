"""A LinearProblem as a HiGHS model, and written as an LP or MPS file.

`build_highs_model` hands a problem to a `highspy.Highs` instance, its columns
and rows named, and `solver_model` hands it over unnamed for the solve in
process; `export_linear_problem` writes it as an LP file or an MPS file (native
writers, which let other threads run) in a form that other readers (GLPK's
`glpsol`, COIN-OR's `cbc`) read the same way.

The constraint matrices go to HiGHS in compressed sparse row form: a
`SparseRows` matrix hands over its CSR arrays as they are, so memory stays
linear in the number of nonzeros whatever the number of rows and columns.
"""

from __future__ import annotations

import itertools
import math
import operator
import os
import re
import sys

import numpy as np

from tarvo.model_files import (
    any_at_most,
    bound_arrays,
    escaped_names,
    escaped_packed_names,
    first_not_below,
    legal_unique_names,
    rows_ascending,
    unpacked_names,
    write_free_mps,
    write_lp,
)

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable
    from typing import Literal

    import highspy

    from tarvo.linear_problem import LinearProblem

__all__ = [
    "build_highs_model",
    "escape_column_name",
    "export_linear_problem",
    "legal_column_names",
    "unescape_column_name",
]

# Matrix entries HiGHS would drop anyway (its `small_matrix_value`, set to
# its smallest, as the solve policy's SMALL_ENTRY); they are left out before
# the model is passed so that an emptied row is seen as empty.
_SMALL_MATRIX_VALUE = 1e-12
# HiGHS refuses a matrix entry of this size or more (its large_matrix_value).
_LARGE_MATRIX_VALUE = 1e15

# Longest column name written in each format: the COIN-OR LP reader refuses
# names over 100 characters (97 in ranged rows), GLPK any over 255.
_MAX_NAME_LENGTH = {"lp": 96, "mps": 255}

# Words the LP format uses for sections, senses and bounds: a column of that
# name would be read as the keyword.
_LP_KEYWORDS = frozenset(
    """
    min max minimize minimise maximize maximise minimum maximum
    subject such to that st s.t. bound bounds free inf infinity nan
    bin binary binaries gen general generals int integer integers
    semi semis semicontinuous sos sos1 sos2 end obj lazy user cuts constraints
""".split()
)

# Column names are written as they are wherever the format allows. Any other
# character becomes ESCAPE followed by two upper-case hex digits per UTF-8
# byte (a space "#20", "[" "#5B", "#" itself "#23"), which
# `unescape_column_name` undoes. The characters each format carries (what
# GLPK, COIN-OR and HiGHS all read back as written):
_ESCAPE = "#"
# (HiGHS's LP writer renames columns with quotes "'" or backquotes.)
_LP_CHARS = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!\"$%&(),.;?@_{}~")
_MPS_CHARS = frozenset(chr(c) for c in range(0x21, 0x7F)) - {_ESCAPE}
# Not as the first character: an LP name starting with a digit or "." reads as
# a number; GLPK takes an MPS field starting with "$" for a comment.
_LP_NOT_FIRST = frozenset("0123456789.")
_MPS_NOT_FIRST = frozenset("$")
# "e" or "E" alone or before a digit or another e: the start of an exponent
# to some LP readers.
_EXPONENT_LIKE = re.compile(r"[eE](?:[0-9eE]|\Z)")
_ESCAPES = re.compile(r"(?:#[0-9A-F]{2})+")

_CONSTANT_COLUMN = "obj_constant"
_PLACEHOLDER_ROW = "r_none"


class _ColumnNames:
    """The column names of a problem built once (tarvo.solve, the LP/MPS
    export), read-only: their UTF-8 texts one after another and where each
    ends, so that millions of columns hold no Python text each until one is
    asked for. Indexing (negative too), slicing, iteration, `in` and `len`
    work as on a list of the texts; `names + [text, ...]` gives the names
    with those after them. The file writers read the texts where they are
    (`_packed`)."""

    __slots__ = ("_text", "_ends", "_at", "_tail")

    def __init__(self, text, ends, tail=()):
        self._text = text  # bytes
        self._ends = ends  # bytes of native uint32 (int64 for a text of 4 GiB or more)
        self._at = np.frombuffer(ends, dtype=np.uint32 if len(text) < 2**32 else np.int64)
        self._tail = list(tail)

    @property
    def _packed(self):
        return self._text, self._ends, self._tail

    def __len__(self):
        return self._at.size + len(self._tail)

    def __getitem__(self, j):
        if isinstance(j, slice):
            return [self[k] for k in range(*j.indices(len(self)))]
        n = len(self)
        k = operator.index(j)
        k += n if k < 0 else 0
        if not 0 <= k < n:
            raise IndexError("column name index out of range")
        if k >= self._at.size:
            return self._tail[k - self._at.size]
        begin = int(self._at[k - 1]) if k else 0
        return self._text[begin : int(self._at[k])].decode("utf-8")

    def __iter__(self):
        # (made a block at a time: a large problem's texts are not all made at once)
        step = 1 << 16
        blocks = (unpacked_names(self, first, first + step) for first in range(0, len(self), step))
        return itertools.chain.from_iterable(blocks)

    def __contains__(self, name):
        if not isinstance(name, str):
            return False
        if name in self._tail:
            return True
        text = np.frombuffer(name.encode("utf-8", "surrogatepass"), dtype=np.uint8)
        starts = np.concatenate([np.zeros(1, dtype=np.int64), self._at.astype(np.int64)])[:-1]
        # The names of its length, narrowed one byte at a time.
        at = starts[self._at - starts == text.size]
        chars = np.frombuffer(self._text, dtype=np.uint8)
        for i, byte in enumerate(text):
            if not at.size:
                break
            at = at[chars[at + i] == byte]
        return bool(at.size)

    def __add__(self, more):
        return _ColumnNames(self._text, self._ends, self._tail + list(more))

    def __repr__(self):
        return f"<{len(self)} column names>"


def _sanitise(name):
    """A plain identifier for the model's name in a file."""
    base = re.sub(r"[^A-Za-z0-9_]+", "_", name).strip("_") or "model"
    return "_" + base if base[0].isdigit() else base


def _escaped(ch):
    return "".join(f"{_ESCAPE}{b:02X}" for b in ch.encode("utf-8", "surrogatepass"))


def escape_column_name(name: object, fmt: Literal["lp", "mps"] = "lp") -> str:
    """The name of a column in an LP (``fmt="lp"``) or MPS (``"mps"``) file:
    `name` itself wherever the format allows, else with each character the
    format cannot carry written as "#" and its UTF-8 bytes in hex (``x[1]``
    is ``x#5B1#5D`` in an LP file and ``x[1]`` in an MPS one). An LP name that
    would read as a keyword or a number (``free``, ``e1``) has its first
    character escaped (``#66ree``, ``#651``). `unescape_column_name` gives the
    name back."""
    text = str(name)
    allowed, not_first = (_LP_CHARS, _LP_NOT_FIRST) if fmt == "lp" else (_MPS_CHARS, _MPS_NOT_FIRST)
    out = [ch if ch in allowed else _escaped(ch) for ch in text]
    if out and (text[0] in not_first or (fmt == "lp" and (text.lower() in _LP_KEYWORDS or _EXPONENT_LIKE.match(text)))):
        out[0] = _escaped(text[0])
    return "".join(out)


def unescape_column_name(name: str) -> str:
    """The column's own name from its name in an LP or MPS file written here."""
    return _ESCAPES.sub(lambda m: bytes.fromhex(m.group(0).replace(_ESCAPE, "")).decode("utf-8", "surrogatepass"), name)


def _column_names(var_names, fmt, extra=()):
    """The file names of `var_names` (see `escape_column_name`), then a free
    name for each base in `extra`. Raises ValueError for a name the format
    cannot carry: empty, too long, or the same as another column's."""
    limit = _MAX_NAME_LENGTH[fmt]
    # The common case, generated identifiers, needs no escaping (and a list
    # of texts no conversion; packed names stay packed).
    texts = var_names if isinstance(var_names, _ColumnNames) else list(var_names)
    legal = legal_unique_names(texts, limit, _LP_KEYWORDS)
    if not legal and isinstance(texts, _ColumnNames):
        # (escaped where they are: a large problem's names become no texts)
        packed = escaped_packed_names(texts, fmt == "lp", _LP_KEYWORDS, limit)
        if packed is not None:
            texts, legal = _ColumnNames(*packed), True
    if not legal:
        texts = list(texts)
    if not legal and set(map(type, texts)) != {str}:
        texts = list(map(str, texts))
        legal = legal_unique_names(texts, limit, _LP_KEYWORDS)
    if not legal:
        texts = escaped_names(texts, fmt == "lp", _LP_KEYWORDS, lambda text: escape_column_name(text, fmt))
        if not (all(texts) and max(map(len, texts)) <= limit and len(set(texts)) == len(texts)):
            # Some name does not fit: the first, for the message.
            seen = {}
            for j, (name, text) in enumerate(zip(var_names, texts)):
                if not text:
                    raise ValueError(f"column {j} has an empty name, which an {fmt.upper()} file cannot hold")
                if len(text) > limit:
                    raise ValueError(
                        f"the name of column {j}, {str(name)!r}, is {len(text)} characters long in "
                        f"an {fmt.upper()} file ({text}); readers take at most {limit}"
                    )
                k = seen.setdefault(text, j)
                if k != j:
                    raise ValueError(
                        f"columns {k} and {j} are both named {str(name)!r}; the names in a file must differ"
                    )
    extras = []
    taken = set(texts) if extra and isinstance(texts, list) else texts
    for base in extra:
        name, k = base, 2
        while name in taken or name in extras:
            name, k = f"{base}__{k}", k + 1
        extras.append(name)
    return texts, extras


def legal_column_names(var_names: Iterable[object], fmt: Literal["lp", "mps"] = "lp") -> list[str]:
    """The column names written to LP (``fmt="lp"``) or MPS (``"mps"``) files,
    in column order: `escape_column_name` of each name, which keeps every
    name the format can carry and `unescape_column_name` reverses. Raises
    ValueError, naming the column, for an empty name, a name over the
    format's length (96 characters in LP files, 255 in MPS files, once
    escaped) and two columns of the same name."""
    if fmt not in _MAX_NAME_LENGTH:
        raise ValueError(f"fmt must be 'lp' or 'mps', got {fmt!r}")
    return _column_names(var_names, fmt)[0]


# ---------------------------------------------------------------------------
# Reading the problem record


def _float(value, what):
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{what} must be a number, got {value!r}") from None
    if math.isnan(number):
        raise ValueError(f"{what} is NaN")
    return number


def _finite(value, what):
    number = _float(value, what)
    if math.isinf(number):
        raise ValueError(f"{what} must be finite, got {number}")
    return number


def _vector(values, n, what):
    values = [] if values is None else values
    if len(values) != n:
        raise ValueError(f"{what} has {len(values)} entries, expected {n}")
    try:
        out = np.asarray(values, dtype=np.float64)
        if out.shape == (n,) and np.isfinite(out).all():
            return out
    except (TypeError, ValueError):
        pass
    # Some entry is not a finite number: find it for the message.
    return np.array([_finite(v, f"{what}[{i}]") for i, v in enumerate(values)], dtype=np.float64)


def _bounds(bounds, n):
    if bounds is None or len(bounds) != n:
        got = 0 if bounds is None else len(bounds)
        raise ValueError(f"bounds has {got} entries, expected {n}")
    if isinstance(bounds, np.ndarray) and bounds.shape == (n, 2) and bounds.dtype == np.float64:
        # The generator's own array form: an infinite side where there is none.
        lower, upper = bounds[:, 0].copy(), bounds[:, 1].copy()
        if not (np.isnan(bounds).any() or (lower == math.inf).any() or (upper == -math.inf).any()):
            return lower, upper
    arrays = bound_arrays(bounds, n)
    if arrays is not None:
        return arrays
    try:
        pairs = np.array(bounds, dtype=object)
        if pairs.shape == (n, 2):
            lo, hi = pairs[:, 0], pairs[:, 1]
            lower = np.where(lo == None, -math.inf, lo).astype(np.float64)  # noqa: E711 (elementwise)
            upper = np.where(hi == None, math.inf, hi).astype(np.float64)  # noqa: E711
            if not (
                np.isnan(lower).any()
                or np.isnan(upper).any()
                or (lower == math.inf).any()
                or (upper == -math.inf).any()
            ):
                return lower, upper
    except (TypeError, ValueError):
        pass
    # Some pair is malformed: walk them for the message.
    lower = np.empty(n)
    upper = np.empty(n)
    for j, pair in enumerate(bounds):
        if len(pair) != 2:
            raise ValueError(f"bounds[{j}] must be a [lower, upper] pair, got {pair!r}")
        lo, hi = pair
        lo = -math.inf if lo is None else _float(lo, f"lower bound of column {j}")
        hi = math.inf if hi is None else _float(hi, f"upper bound of column {j}")
        if lo == math.inf or hi == -math.inf:
            raise ValueError(f"bounds[{j}] = {pair!r} leaves no value for the column")
        lower[j] = lo
        upper[j] = hi
    return lower, upper


def _integrality(integrality, n):
    if integrality is None or len(integrality) == 0:
        return np.zeros(n, dtype=np.int32)
    if len(integrality) != n:
        raise ValueError(f"integrality has {len(integrality)} entries, expected {n}")
    try:
        flags = np.asarray(integrality)
        if flags.shape == (n,) and flags.dtype.kind in "biu" and np.isin(flags, (0, 1)).all():
            return flags.astype(np.int32)
    except (TypeError, ValueError):
        pass
    out = np.empty(n, dtype=np.int32)
    for j, flag in enumerate(integrality):
        if flag not in (0, 1):
            raise ValueError(f"integrality[{j}] must be 0 or 1, got {flag!r}")
        out[j] = int(flag)
    return out


def _csr(matrix, n, what, take=False):
    """(indptr, indices, data) of a constraint matrix over n columns.

    A `SparseRows` (or any CSR matrix) gives its arrays as they are; a list of
    dense rows is read row by row. `take`: the matrix is the caller's alone,
    and a `SparseRows` hands its arrays over, each freed when its array goes.
    """
    if matrix is None:
        return np.zeros(1, dtype=np.int64), np.zeros(0, dtype=np.int64), np.zeros(0)
    if getattr(matrix, "format", "csr") != "csr" and hasattr(matrix, "tocsr"):
        matrix = matrix.tocsr()
    if hasattr(matrix, "indptr"):
        taken = take and hasattr(matrix, "_take_arrays")
        indptr, indices, data = matrix._take_arrays() if taken else (matrix.indptr, matrix.indices, matrix.data)
        indptr = np.asarray(indptr, dtype=np.int64)
        indices = np.asarray(indices, dtype=np.int64)
        data = np.asarray(data, dtype=np.float64)
        if indices.size and (indices.min() < 0 or indices.max() >= n):
            raise ValueError(f"{what} has an entry in column {int(indices.max())}, but the problem has {n} columns")
    else:
        starts = [0]
        cols = []
        vals = []
        for i, row in enumerate(matrix):
            try:
                row = np.asarray(row, dtype=np.float64)
            except (TypeError, ValueError):
                row = None
            if row is None or row.ndim != 1:
                raise ValueError(f"{what}[{i}] is not a row of numbers")
            nz = np.flatnonzero(row)
            if nz.size and nz[-1] >= n:
                raise ValueError(f"{what}[{i}] has {row.size} entries, but the problem has {n} columns")
            cols.append(nz)
            vals.append(row[nz])
            starts.append(starts[-1] + nz.size)
        indptr = np.array(starts, dtype=np.int64)
        indices = np.concatenate(cols).astype(np.int64) if cols else np.zeros(0, dtype=np.int64)
        data = np.concatenate(vals) if vals else np.zeros(0)
    indptr, indices, data = _summed_duplicates(indptr, indices, data)
    k = first_not_below(data, _LARGE_MATRIX_VALUE)
    if k >= 0:
        i = int(np.searchsorted(indptr, k, side="right")) - 1
        value = float(data[k])
        why = (
            "is not finite" if not math.isfinite(value) else f"is {value!r}: HiGHS takes no entry of size 1e15 or more"
        )
        raise ValueError(f"{what}[{i}, {int(indices[k])}] {why}")
    return indptr, indices, data


def _summed_duplicates(indptr, indices, data):
    """The rows with every column once: entries of one row in the same column
    stand for their sum, as a SciPy matrix holding them means (`A @ x`).
    Rows with none keep their order; a summed entry takes the place of the
    first of its column."""
    if indices.size < 2 or rows_ascending(indptr, indices):  # (as tarvo builds them: nothing to look for)
        return indptr, indices, data
    rows = np.repeat(np.arange(indptr.size - 1), np.diff(indptr))
    order = np.lexsort((indices, rows))  # stable: equal keys keep their order
    first = np.ones(order.size, dtype=bool)
    first[1:] = (rows[order][1:] != rows[order][:-1]) | (indices[order][1:] != indices[order][:-1])
    if first.all():
        return indptr, indices, data
    with np.errstate(over="ignore"):
        sums = np.add.reduceat(data[order], np.flatnonzero(first))
    kept = order[first]
    back = np.argsort(kept, kind="stable")
    kept, sums = kept[back], sums[back]
    counts = np.bincount(rows[kept], minlength=indptr.size - 1)
    return np.concatenate([[0], np.cumsum(counts)]).astype(np.int64), indices[kept], sums


class _Model:
    """The arrays of one HiGHS model, rows stacked equality rows first."""

    def __init__(self, problem, owned=False):
        # `owned`: the problem is the caller's alone, and gives up each of its
        # arrays once this model has its own.
        def taken(*fields):
            for field in fields if owned else ():
                setattr(problem, field, None)

        sense = problem.sense
        if sense not in ("minimize", "maximize"):
            raise ValueError(f"sense must be 'minimize' or 'maximize', got {sense!r}")
        self.maximize = sense == "maximize"
        names = problem.var_names
        # (a list, or packed names, is only read: a large problem's is not copied)
        self.var_names = names if type(names) in (list, _ColumnNames) else list(names)
        n = self.n = len(self.var_names)
        # `c` as the generator builds it, in minimisation form (a
        # maximisation's costs negated), and the constant in the problem's
        # own sense: as the solve's check reads them, until `hand_over`.
        self.cost = _vector(problem.c, n, "c")
        taken("c")
        self.lower, self.upper = _bounds(problem.bounds, n)
        taken("bounds")
        self.integrality = _integrality(problem.integrality, n)
        taken("integrality")
        offset = problem.objective_offset
        self.offset = 0.0 if offset is None else _finite(offset, "objective_offset")

        parts = []
        for matrix, rhs, kind in ((problem.A_eq, problem.b_eq, "eq"), (problem.A_ub, problem.b_ub, "ub")):
            indptr, indices, data = _csr(matrix, n, f"A_{kind}", take=owned)
            rows = indptr.size - 1
            rhs = _vector(rhs, rows, f"b_{kind}")
            parts.append((indptr, indices, data, rhs))
        (eq_ptr, eq_idx, eq_val, b_eq), (ub_ptr, ub_idx, ub_val, b_ub) = parts
        del parts
        taken("A_eq", "A_ub", "b_eq", "b_ub")
        self.num_eq = b_eq.size
        self.num_ub = b_ub.size
        self.start = np.concatenate([eq_ptr[:-1], ub_ptr + eq_ptr[-1]])
        del eq_ptr, ub_ptr
        if eq_idx.size == 0 or ub_idx.size == 0:
            # One block holds every entry: its arrays serve as they are (a
            # large problem's entries are not copied once more).
            self.index, self.value = (ub_idx, ub_val) if eq_idx.size == 0 else (eq_idx, eq_val)
        else:
            # (one array at a time, each block's part let go once copied: an
            # owned problem's entries are then never held twice over)
            self.index = np.concatenate([eq_idx, ub_idx])
            del eq_idx, ub_idx
            self.value = np.concatenate([eq_val, ub_val])
        del eq_val, ub_val
        self.row_lower = np.concatenate([b_eq, np.full(self.num_ub, -math.inf)])
        self.row_upper = np.concatenate([b_eq, b_ub])
        self.placeholder_row = False
        self.objective_fillers = []
        self.handed = False  # see hand_over
        self.negated = False  # the objective written is minus the problem's
        self._drop_small_entries()

    def hand_over(self, own_sense=True):
        """Turn the objective into the one a HiGHS model or a file is handed:
        the problem's own, in its sense (`own_sense`), or the minimisation of
        its negation (an MPS file: see export_linear_problem). The only place
        here where a maximisation's sign turns; done once, the later calls
        keep it."""
        if self.handed:
            return
        self.handed = True
        if not self.maximize:
            return
        if own_sense:
            self.cost = -self.cost
        else:
            # (the costs are that minimisation's already)
            self.offset = -self.offset
            self.maximize = False
            self.negated = True

    def _drop_small_entries(self):
        if not any_at_most(self.value, _SMALL_MATRIX_VALUE):
            return
        keep = np.abs(self.value) > _SMALL_MATRIX_VALUE
        row_of = np.repeat(np.arange(self.num_rows), np.diff(self.start))
        kept = np.bincount(row_of[keep], minlength=self.num_rows)
        self.start = np.concatenate([[0], np.cumsum(kept)])
        self.index = self.index[keep]
        self.value = self.value[keep]

    @property
    def num_rows(self):
        return self.num_eq + self.num_ub + self.placeholder_row

    def row_name_runs(self):
        """The row names as (prefix, count) runs and single names."""
        runs = [("r_eq_", self.num_eq), ("r_ub_", self.num_ub)]
        return runs + [_PLACEHOLDER_ROW] if self.placeholder_row else runs

    def row_names(self):
        names = [f"r_eq_{i}" for i in range(self.num_eq)]
        names += [f"r_ub_{i}" for i in range(self.num_ub)]
        if self.placeholder_row:
            names.append(_PLACEHOLDER_ROW)
        return names

    def as_written(self, fmt):
        """Turn the model into the one a file of the format gets (see
        export_linear_problem) and return its column names."""
        lengths = np.diff(self.start)
        empty = np.flatnonzero(lengths == 0)
        constant = self.offset != 0.0 or empty.size > 0 or self.num_rows == 0
        # (a name the format cannot carry is refused before anything changes)
        names, extra = _column_names(self.var_names, fmt, [_CONSTANT_COLUMN] if constant else [])
        # No sense section that every MPS reader takes: the minimisation of
        # a maximisation's negated objective (the file says so in a comment).
        self.hand_over(own_sense=fmt != "mps")
        names += extra
        if constant:
            j = self.n
            self.n += 1
            self.cost = np.append(self.cost, self.offset)
            self.lower = np.append(self.lower, 1.0)
            self.upper = np.append(self.upper, 1.0)
            self.integrality = np.append(self.integrality, np.int32(0))
            self.offset = 0.0
            if self.num_rows == 0:
                # The LP format wants at least one constraint.
                self.placeholder_row = True
                empty = np.array([0])
                lengths = np.zeros(1, dtype=np.int64)
                self.row_lower = np.array([-math.inf])
                self.row_upper = np.array([0.0])
            if empty.size:
                # 0 <= b (or 0 = b) is written 1*obj_constant <= b + 1: the
                # same condition, in a row with a term, which every reader takes.
                lengths[empty] = 1
                new_start = np.concatenate([[0], np.cumsum(lengths)])
                index = np.full(new_start[-1], j, dtype=np.int64)
                value = np.ones(new_start[-1])
                filled = np.ones(new_start[-1], dtype=bool)
                filled[new_start[empty]] = False
                index[filled] = self.index
                value[filled] = self.value
                self.start, self.index, self.value = new_start, index, value
                self.row_upper[empty] += 1.0
                self.row_lower[empty[empty < self.num_eq]] += 1.0
        # Columns a reader would not see in the LP file: the LP writer leaves
        # out zero costs, and COIN-OR's reader wants every column in the
        # objective or a row (GLPK wants an objective with a term).
        unseen = (self.cost == 0.0) & (np.bincount(self.index, minlength=self.n) == 0)
        fillers = np.flatnonzero(unseen)
        if fillers.size == 0 and not self.cost.any():
            fillers = np.array([0])
        self.objective_fillers = [names[k] for k in fillers.tolist()]
        return names

    def to_highs(self, col_names, model_name=""):
        import highspy  # only here: writing an MPS file does without it

        from tarvo._solve_policy import quiet_highs

        self.hand_over()
        inf = highspy.kHighsInf
        lp = highspy.HighsLp()
        lp.model_name_ = model_name
        lp.num_col_ = self.n
        lp.num_row_ = self.num_rows
        lp.sense_ = highspy.ObjSense.kMaximize if self.maximize else highspy.ObjSense.kMinimize
        lp.offset_ = float(self.offset)
        lp.col_cost_ = self.cost
        lp.col_lower_ = np.clip(self.lower, -inf, inf)
        lp.col_upper_ = np.clip(self.upper, -inf, inf)
        lp.row_lower_ = np.clip(self.row_lower, -inf, inf)
        lp.row_upper_ = np.clip(self.row_upper, -inf, inf)
        matrix = lp.a_matrix_
        matrix.format_ = highspy.MatrixFormat.kRowwise
        matrix.num_col_ = self.n
        matrix.num_row_ = self.num_rows
        matrix.start_ = self.start.astype(np.int32)
        matrix.index_ = self.index.astype(np.int32)
        matrix.value_ = self.value
        if self.integrality.any():
            kinds = (highspy.HighsVarType.kContinuous, highspy.HighsVarType.kInteger)
            lp.integrality_ = [kinds[flag] for flag in self.integrality.tolist()]
        lp.col_names_ = col_names
        lp.row_names_ = self.row_names()
        h = quiet_highs(highspy)
        if h.passModel(lp) == highspy.HighsStatus.kError:
            raise ValueError("HiGHS refused the linear problem")
        return h

    def to_highs_unnamed(self):
        """The model in HiGHS with no column or row names: the arrays go
        over as they are, where a HighsLp's fields would take them number
        by number."""
        import highspy

        from tarvo._solve_policy import quiet_highs

        self.hand_over()
        inf = highspy.kHighsInf
        sense = highspy.ObjSense.kMaximize if self.maximize else highspy.ObjSense.kMinimize
        h = quiet_highs(highspy)
        # (HiGHS reads an integrality entry for every column)
        status = h.passModel(
            self.n,
            self.num_rows,
            self.index.size,
            int(highspy.MatrixFormat.kRowwise),
            int(sense),
            float(self.offset),
            self.cost,
            np.clip(self.lower, -inf, inf),
            np.clip(self.upper, -inf, inf),
            np.clip(self.row_lower, -inf, inf),
            np.clip(self.row_upper, -inf, inf),
            self.start[:-1].astype(np.int32),
            self.index.astype(np.int32),
            self.value,
            self.integrality,
        )
        if status == highspy.HighsStatus.kError:
            raise ValueError("HiGHS refused the linear problem")
        return h


def build_highs_model(problem: LinearProblem) -> highspy.Highs:
    """A `highspy.Highs` holding `problem`, ready to run.

    Columns carry the bounds (None as minus or plus infinity), integrality,
    costs and the names of `escape_column_name(name, "lp")`; rows are the
    rows of `A_eq` as equalities named ``r_eq_<i>``, then those of `A_ub` as
    ``<=`` rows named ``r_ub_<i>``; the objective keeps the problem's sense and
    constant, so the objective value HiGHS reports is the problem's. Logging is
    switched off (``output_flag``); set it back to see the solver's log, which
    goes to standard error, as its banner does.

    Raises ValueError when the record is inconsistent (lengths that do not
    match the columns, NaN, infinite costs or right-hand sides, an unknown
    sense).
    """
    model = _Model(problem)
    texts = list(map(str, model.var_names))
    # In process any length will do; names are checked only for files.
    if not legal_unique_names(texts, sys.maxsize, _LP_KEYWORDS):
        texts = escaped_names(texts, True, _LP_KEYWORDS, escape_column_name)
    return model.to_highs(texts)


def solver_model(problem: LinearProblem) -> tuple[highspy.Highs, bool]:
    """(h, is_mip): a `highspy.Highs` holding `problem` as `build_highs_model`
    gives it, but without column or row names, and whether any column is
    integer. For a solve in process: its results are named from
    `problem.var_names`, and HiGHS takes far longer over the names of a large
    problem than over the problem itself. Raises ValueError as
    `build_highs_model` does."""
    model = _Model(problem)
    return model.to_highs_unnamed(), bool(model.integrality.any())


def problem_arrays(problem: LinearProblem, *, _owned: bool = False) -> _Model:
    """The arrays of `problem` as HiGHS takes them: `n`, `cost` (`c` as it
    is, in minimisation form, until `hand_over`), `lower`, `upper`,
    `integrality`, the rows' `start`, `index`, `value` (entries of at most
    1e-12 left out), `row_lower`, `row_upper` (equality rows first),
    `num_rows`, `maximize` and `offset` (the problem's sense and constant).
    Raises ValueError as `build_highs_model` does. `_owned`: the problem is
    the caller's alone, and its costs, bounds, kinds, matrices and right-hand
    sides go as they are taken (set to None)."""
    return _Model(problem, _owned)


_MPS_NEGATED = [
    "OBJSENSE MAX: the problem maximises the negation of this objective; its optimum is",
    "minus the optimum of this file.",
]


def export_linear_problem(problem: LinearProblem, path: str | os.PathLike[str], *, _owned: bool = False) -> str:
    """Write `problem` as an LP file (".lp") or a free MPS file (".mps").

    The suffix decides the format, in any case; any other suffix raises
    ValueError. Returns the path as a string. Both are written natively, other
    threads running meanwhile: an LP file in the layout of HiGHS's LP writer
    (numbers as "%.17g"), an MPS file in free format (shortest round-trip
    numbers); either goes through a temporary file in the same folder, so the
    path holds either its old contents or the whole new file. Memory stays
    linear in the number of nonzeros.

    What the file holds, so that GLPK (``glpsol --lp`` / ``--freemps``), CBC and
    HiGHS read the same problem:

    * An LP file keeps the problem's sense (``maximize`` or ``minimize``): a
      reader reports the problem's own optimum. The MPS format has no sense
      section that all three take (GLPK refuses OBJSENSE, CBC ignores its
      MAX), so an MPS file of a maximisation holds the minimisation of the
      negated objective and says so in a comment after NAME
      (``* OBJSENSE MAX: ...``): a reader reports minus the problem's optimum,
      at the same solution.
    * A non-zero objective constant is the cost of an extra continuous column
      ``obj_constant`` (numbered ``obj_constant__2``, ... if a column has that
      name) fixed at 1, since readers disagree on constants in LP objectives
      and on the sign of an objective right-hand side in MPS. The file's
      objective constant is 0.
    * The same column stands in rows that have no coefficient, which some
      readers cannot read: ``0 <= b`` is written ``obj_constant <= b + 1``
      (likewise for equalities); a problem without rows gets the row
      ``r_none: obj_constant <= 1``, as the LP format wants at least one.
    * Columns are named by `legal_column_names(problem.var_names, fmt)`: the
      problem's own names wherever the format allows, any other character
      escaped as "#" and hex digits (see `escape_column_name`), which
      `unescape_column_name` reverses. A name the format cannot carry (empty,
      too long once escaped, or that of another column) raises ValueError
      before anything is written. The columns keep their order, the extra
      column last, in an MPS file; an LP reader numbers columns as it meets
      them, so map results back by name. Every column is in the file: in an
      LP file a column that has no cost and is in no row gets a zero term in
      the objective.
    * Rows are named ``r_eq_<i>`` and ``r_ub_<i>`` after their positions in
      `A_eq` and `A_ub`.
    """
    path = os.fspath(path)
    suffix = os.path.splitext(path)[1]
    fmt = suffix.lower()
    if fmt not in (".lp", ".mps"):
        raise ValueError(f"cannot tell the file format from the suffix {suffix!r} of {path!r}: use '.lp' or '.mps'")
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise FileNotFoundError(f"no folder {folder!r} to write {path!r} in")
    # (`_owned`: the problem is the caller's alone, and goes as problem_arrays says)
    model = _Model(problem, _owned)
    stem = _sanitise(os.path.splitext(os.path.basename(path))[0])
    names = model.as_written(fmt[1:])
    # The file is created beside the target (with the usual permissions) and
    # then moved over it. A random name from os.urandom spares the process
    # the uuid module's import.
    scratch = os.path.join(folder, f".tarvo-export-{os.urandom(16).hex()}{fmt}")
    try:
        # (both writers read the same arrays, after what tells each format apart)
        arrays = (
            names,
            model.cost,
            model.lower,
            model.upper,
            model.integrality,
            model.start,
            model.index,
            model.value,
            model.row_lower,
            model.row_upper,
            model.row_name_runs(),
        )
        # (an owned problem's arrays are this call's alone: the writers read them where they are)
        if fmt == ".mps":
            write_free_mps(scratch, stem, *arrays, _MPS_NEGATED if model.negated else [], borrowed=_owned)
        else:
            write_lp(scratch, model.maximize, *arrays, model.objective_fillers, borrowed=_owned)
        os.replace(scratch, path)
    finally:
        if os.path.exists(scratch):
            os.unlink(scratch)
    return path
