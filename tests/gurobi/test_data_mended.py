"""Data that the section writes soundly where a literal reading of its rules
would not: keys the expressions can index, set records unwrapped, ranges
declared elsewhere, literals that run."""
import pytest

from support.gurobi_data import lines_after_mark, run_lines, run_section
from support.nodes import named_range_dim, num, param_indexed, set_dim


def inline_range(n, start, end):
    return {"type": "range_declaration_inline", "name": n, "start": num(start), "end": num(end)}


def test_rows_aligned_with_a_plain_set_are_keyed_by_the_element():
    # The set is known only from its declaration, so the rows are aligned with it.
    decls = [{"type": "set", "name": "S", "value": ["a", "b"]}, inline_range("R", 1, 2),
             param_indexed("p", set_dim("S"), named_range_dim("R"))]
    gen = run_section(decls, {"p": [[1, 2], [3, 4]]})
    assert lines_after_mark(gen) == ["p = {('a', 1): 1, ('a', 2): 2, ('b', 1): 3, ('b', 2): 4}"]


@pytest.mark.parametrize("kind", ["typed_set", "typed_set_external"])
def test_a_typed_set_given_as_an_element_record_lists_its_elements(kind):
    gen = run_section([{"type": kind, "name": "S"}], {"S": {"elements": ["x", "y"]}})
    assert gen.gurobi_code_lines[:2] == ["S = ['x', 'y']", "S_index = {v:i for i,v in enumerate(S)}"]
    assert lines_after_mark(gen)[-2] == "S = ['x', 'y']"


def test_a_range_from_the_data_labels_nested_map_data():
    decls = [param_indexed("p", set_dim("S"), named_range_dim("R"))]
    data = {"S": ["a"], "R": {"type": "range_data", "start": 0, "end": 1}, "p": {"a": [5, 6]}}
    assert lines_after_mark(run_section(decls, data)) == ["p = {('a', 0): 5, ('a', 1): 6}"]


def test_a_range_without_any_bounds_labels_by_position():
    decls = [param_indexed("p", set_dim("S"), named_range_dim("R"))]
    gen = run_section(decls, {"S": ["a"], "p": {"a": [5, 6]}})
    assert lines_after_mark(gen) == ["p = {('a', 1): 5, ('a', 2): 6}"]


def test_a_range_from_the_data_labels_nested_lists():
    decls = [param_indexed("p", named_range_dim("R"), named_range_dim("R"))]
    data = {"R": {"type": "range_data", "start": 1, "end": 2}, "p": [[1, 2], [3, 4]]}
    assert lines_after_mark(run_section(decls, data)) == ["p = {(1, 1): 1, (1, 2): 2, (2, 1): 3, (2, 2): 4}"]


def test_a_set_of_tuples_given_under_value():
    decls = [{"type": "set_of_tuples", "name": "T"}, inline_range("R", 1, 1),
             param_indexed("p", set_dim("T"), named_range_dim("R", num(1), num(1)))]
    gen = run_section(decls, {"T": {"value": [[1, 2], [3, 4]]}, "p": [[5], [6]]})
    assert lines_after_mark(gen)[0] == "p = {((1, 2), 1): 5, ((3, 4), 1): 6}"


def test_key_row_pairs_over_a_range_of_three():
    decls = [{"type": "typed_set", "name": "S"}, inline_range("R", 1, 3),
             param_indexed("p", set_dim("S"), named_range_dim("R", num(1), num(3)))]
    gen = run_section(decls, {"S": ["a", "b"], "p": [["a", [1, 2, 3]], ["b", [4, 5, 6]]]})
    assert lines_after_mark(gen)[-1] == \
        "p = {('a', 1): 1, ('a', 2): 2, ('a', 3): 3, ('b', 1): 4, ('b', 2): 5, ('b', 3): 6}"


def test_key_row_pairs_with_a_short_row_are_refused():
    from tarvo.semantic_error import SemanticError
    decls = [{"type": "typed_set", "name": "S"}, inline_range("R", 1, 3),
             param_indexed("p", set_dim("S"), named_range_dim("R", num(1), num(3)))]
    with pytest.raises(SemanticError, match=r"^Data for 'p' has 2 values at the second index, in the row p\['b'\], but the range 'R' has 3 elements "):
        run_section(decls, {"S": ["a", "b"], "p": [["a", [1, 2, 3]], ["b", [4, 5]]]})


INF = float("inf")


@pytest.mark.parametrize("decls,data,name,expected", [
    ([inline_range("R", 1, 3), param_indexed("q", named_range_dim("R"))],
     {"q": [INF, -INF, None]}, "q", {1: INF, 2: -INF, 3: None}),
    ([{"type": "typed_set", "name": "S"}, param_indexed("q", set_dim("S"))],
     {"S": ["a", "b"], "q": [INF, -INF]}, "q", {"a": INF, "b": -INF}),
    ([param_indexed("q", set_dim("U"))],
     {"U": ["\U0001F600", "é\n\"x\""], "q": [1, INF]}, "q", {"\U0001F600": 1, "é\n\"x\"": INF}),
    ([param_indexed("q", named_range_dim("R", num(1), num(2)), named_range_dim("R", num(1), num(1)))],
     {"q": [[INF], [float("nan")]]}, "q", None),
])
def test_literals_run_as_python(decls, data, name, expected):
    gen = run_section(decls, data)
    ns = run_lines(lines_after_mark(gen))
    if expected is None:
        assert ns[name][(1, 1)] == INF and ns[name][(2, 1)] != ns[name][(2, 1)]
    else:
        assert ns[name] == expected
