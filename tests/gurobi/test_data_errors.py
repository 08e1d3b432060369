"""The faults of data that the data section reports, each with its message."""
import pytest

from support.gurobi_data import run_section
from support.nodes import binop, name, named_range_dim, num, param_indexed, range_index, set_dim
from tarvo.semantic_error import SemanticError


def inline_range(n, start, end):
    return {"type": "range_declaration_inline", "name": n, "start": start, "end": end}


R3 = inline_range("R", num(1), num(3))

# (what, declarations, data, exception class, message)
CASES = [
    ("a list shorter than its range",
     [R3, param_indexed("p", named_range_dim("R"))], {"p": [10, 20]}, SemanticError,
     "Data for 'p' has 2 values, but the range 'R' has 3 elements (none for p[3]) (in the declaration of 'p')"),
    ("a range bound read from the data",
     [inline_range("R", num(1), name("n")), param_indexed("p", named_range_dim("R"))],
     {"n": 4, "p": [1, 2, 3]}, SemanticError,
     "Data for 'p' has 3 values, but the range 'R' has 4 elements (none for p[4]) (in the declaration of 'p')"),
    ("a short row in the second dimension",
     [inline_range("R", num(1), num(2)), param_indexed("q", named_range_dim("R"), set_dim("S"))],
     {"S": ["a", "b", "c"], "q": [[1, 2, 3], [4, 5]]}, SemanticError,
     "Data for 'q' has 2 values at the second index, in the row q[2], but the set 'S' has 3 elements "
     "(none for q[2]['c']) (in the declaration of 'q')"),
    ("fewer rows than the range has",
     [param_indexed("p", range_index(1, 3), range_index(1, 2))], {"p": [[1, 2]]}, SemanticError,
     "Data for 'p' has 1 value at the first index, but the range 1..3 has 3 elements (none for p[2]) "
     "(in the declaration of 'p')"),
    ("a row in a map longer than the range",
     [inline_range("R", num(1), num(2)), param_indexed("cap", set_dim("T"), named_range_dim("R", num(1), num(2)))],
     {"T": ["a"], "cap": {"a": [5, 6, 7]}}, SemanticError,
     "Data for 'cap' has 3 values at the second index, in the row cap['a'], but the range 'R' has 2 elements "
     "(in the declaration of 'cap')"),
    ("a single value where a row is needed",
     [inline_range("R", num(1), num(2)), param_indexed("q", named_range_dim("R"), set_dim("S"))],
     {"S": ["a", "b", "c"], "q": [1, 2]}, SemanticError,
     "Parameter 'q' expected a 1D array, got scalar at dimension 2."),
    ("an array in 1-D map data",
     [param_indexed("p", set_dim("S"))], {"S": ["a", "b"], "p": {"a": 1.0, "b": [2.0]}}, SemanticError,
     "Parameter 'p' declared as 1-D over 'S' expects scalar values per key, but data provides an array "
     "for key 'b'. Use scalar values (e.g., 2.0), not [2.0]."),
    ("too few items for a range that is a typed set",
     [{"type": "typed_set", "name": "R"}, param_indexed("p", named_range_dim("R"))],
     {"R": ["a", "b"], "p": [1.5]}, SemanticError,
     "Data for 'p' has 1 value, but the set 'R' has 2 elements (none for p['b']) (in the declaration of 'p')"),
    ("rows of the wrong length in a map of rows",
     [R3, param_indexed("p", set_dim("S"), named_range_dim("R", num(1), num(3)))],
     {"S": ["x"], "p": {"x": [], "y": []}}, SemanticError,
     "Data for 'p' has 0 values at the second index, in the row p['x'], but the range 'R' has 3 elements "
     "(none for p['x'][1]) (in the declaration of 'p')"),
    ("a range with no bounds anywhere",
     [param_indexed("p", set_dim("S"), named_range_dim("R"))],
     {"S": ["x"], "p": {}}, SemanticError,
     "Named range 'R' has no bounds."),
    ("an operator the shape check does not know",
     [inline_range("R", num(1), binop("%", num(7), num(2))), param_indexed("p", named_range_dim("R"))],
     {"p": [1]}, SemanticError,
     "Unsupported binop in range bound expr: %"),
    ("an operator the nested-data form does not know",
     [param_indexed("p", set_dim("S"), named_range_dim("R", num(1), binop("%", num(7), num(2))))],
     {"S": ["x"], "p": {"x": [1]}}, SemanticError,
     "Unsupported range bound expr: {'type': 'binop', 'op': '%', 'left': {'type': 'number', 'value': 7}, "
     "'right': {'type': 'number', 'value': 2}}"),
]


@pytest.mark.parametrize("what,decls,data,exc,message", CASES, ids=[c[0] for c in CASES])
def test_data_faults_are_reported(what, decls, data, exc, message):
    with pytest.raises(exc) as info:
        run_section(decls, data)
    assert str(info.value) == message
    if exc is Exception:
        assert type(info.value) is Exception  # a plain Exception, not a SemanticError


@pytest.mark.parametrize("end,expected", [
    (binop("-", name("n"), num(1)), 4),
    (binop("/", name("n"), num(2)), 2),
    (num(2.9), 2),
    (num("7"), 7),
])
def test_range_bounds_evaluate_as_whole_numbers(end, expected):
    decls = [inline_range("R", num(1), end), param_indexed("p", named_range_dim("R"))]
    data = {"n": 5, "p": list(range(expected))}
    gen = run_section(decls, data)
    assert gen.gurobi_code_lines[-1] == "p = {" + ", ".join(f"{i + 1}: {i}" for i in range(expected)) + "}"


def test_floor_division_of_a_negative_bound():
    decls = [inline_range("R", binop("/", name("n"), num(2)), num(0)), param_indexed("p", named_range_dim("R"))]
    gen = run_section(decls, {"n": -5, "p": [1, 2, 3, 4]})
    assert gen.gurobi_code_lines[-1] == "p = {-3: 1, -2: 2, -1: 3, 0: 4}"


def test_a_bound_naming_missing_data_says_so():
    decls = [inline_range("R", num(1), name("m")), param_indexed("p", named_range_dim("R"))]
    with pytest.raises(SemanticError, match=r"^The range bound 'm' names no data$"):
        run_section(decls, {"p": [1]})
