"""The data lines of the gurobipy script: each data shape and the line it
becomes, and the lines run as Python to the map the expressions index."""
import pytest

from support.gurobi_data import MARK, lines_after_mark, run_lines, run_section
from support.nodes import named_range_dim, num, param_indexed, range_index, set_dim


def inline_range(name, start, end):
    return {"type": "range_declaration_inline", "name": name, "start": num(start), "end": num(end)}


def typed_set(name, value=None):
    d = {"type": "typed_set", "name": name}
    if value is not None:
        d["value"] = value
    return d


R3 = inline_range("R", 1, 3)
R2 = inline_range("R", 1, 2)
S_AB = typed_set("S")
R3_DIM = named_range_dim("R", num(1), num(3))
R2_DIM = named_range_dim("R", num(1), num(2))

# (what, declarations, data, expected lines after "# Data from .dat file")
CASES = [
    ("nested lists over two ranges",
     [param_indexed("p", range_index(1, 2), range_index(1, 3))],
     {"p": [[1, 2, 3], [4, 5, 6]]},
     ["p = {(1, 1): 1, (1, 2): 2, (1, 3): 3, (2, 1): 4, (2, 2): 5, (2, 3): 6}"]),
    ("nested lists over a set and a range",
     [S_AB, R2, param_indexed("p", set_dim("S"), R2_DIM)],
     {"S": ["a", "b"], "p": [[10, 20], [30, 40]]},
     ["p = {('a', 1): 10, ('a', 2): 20, ('b', 1): 30, ('b', 2): 40}",
      "S = ['a', 'b']", "S_index = {v:i for i,v in enumerate(S)}",
      "S = ['a', 'b']", "S_index = {v:i for i,v in enumerate(S)}"]),
    ("a map of rows",
     [R3, param_indexed("cap", set_dim("T"), R3_DIM)],
     {"T": ["a", "b"], "cap": {"a": [5, 6, 7], "b": [8, 9, 10]}},
     ["cap = {('a', 1): 5, ('a', 2): 6, ('a', 3): 7, ('b', 1): 8, ('b', 2): 9, ('b', 3): 10}"]),
    ("a map over a set with a repeated element",
     [param_indexed("p", range_index(1, 1), set_dim("T"))],
     {"T": ["a", "a"], "p": {1: [5, 6]}},
     ["p = {(1, 'a'): 6}"]),
    ("a map with tuple keys",
     [R2, param_indexed("p", set_dim("T"), R2_DIM)],
     {"T": ["a", "b"], "p": {("a", 1): 5.0, ("b", 2): 6.0}},
     ["p = {('a', 1): 5.0, ('b', 2): 6.0}"]),
    ("one-element tuple keys",
     [param_indexed("p", set_dim("T"))],
     {"T": ["a", "b"], "p": {("a",): 1.0, ("b",): 2.0}},
     ["p = {('a',): 1.0, ('b',): 2.0}"]),
    ("mixed keys fall back to tuples",
     [param_indexed("p", set_dim("T"))],
     {"T": ["a", "b"], "p": {("a",): 1, "b": 2}},
     ["p = {('a',): 1, ('b',): 2}"]),
    ("rows spread over a second set",
     [{"type": "set_of_tuples", "name": "P"}, {"type": "set_declaration", "name": "K"},
      param_indexed("w", set_dim("P"), set_dim("K"))],
     {"P": [[1, 2]], "K": ["x", "y"], "w": {(1, 2): [3, 4]}},
     ["w = {((1, 2), 'x'): 3, ((1, 2), 'y'): 4}", "P = [(1, 2)]", "P_index = {v:i for i,v in enumerate(P)}"]),
    ("a list over an inline range",
     [R3, param_indexed("q", named_range_dim("R"))],
     {"q": [10, 20, 30]},
     ["q = {1: 10, 2: 20, 3: 30}"]),
    ("a list over a range that is a typed set",
     [typed_set("R"), param_indexed("p", named_range_dim("R"))],
     {"R": ["a", "b"], "p": [1.5, True]},
     ["R = ['a', 'b']", "R_index = {v:i for i,v in enumerate(R)}",
      "R = ['a', 'b']", "R_index = {v:i for i,v in enumerate(R)}", 'p = {"a": 1.5, "b": true}']),
    ("a list over a typed set declared with its elements",
     [typed_set("S", ["x", "y"]), param_indexed("p", set_dim("S"))],
     {"p": [1, 2]},
     ["S = ['x', 'y']", "S_index = {v:i for i,v in enumerate(S)}",
      "p = {'x': 1, 'y': 2}", "S = ['x', 'y']", "S_index = {v:i for i,v in enumerate(S)}"]),
    ("a list over a set of tuples",
     [{"type": "set_of_tuples", "name": "T"}, param_indexed("p", set_dim("T"))],
     {"T": [[1, "a"], [2, "b"]], "p": [5, 6]},
     ["T = [(1, 'a'), (2, 'b')]", "T_index = {v:i for i,v in enumerate(T)}", "p = {(1, 'a'): 5, (2, 'b'): 6}"]),
    ("a list over a set known only from the data",
     [param_indexed("p", set_dim("U"))],
     {"U": ["u", "v"], "p": [1, 2]},
     ['p = {"u": 1, "v": 2}']),
    ("a list that fits no set",
     [param_indexed("p", set_dim("U"))],
     {"p": [1, 2]},
     [""]),
    ("[key, row] pairs over a set and a range",
     [S_AB, R2, param_indexed("p", set_dim("S"), R2_DIM)],
     {"S": ["a", "b"], "p": [["a", [1, 2]], ["b", [3, 4]]]},
     ["S = ['a', 'b']", "S_index = {v:i for i,v in enumerate(S)}",
      "S = ['a', 'b']", "S_index = {v:i for i,v in enumerate(S)}",
      "p = {('a', 1): 1, ('a', 2): 2, ('b', 1): 3, ('b', 2): 4}"]),
    ("an empty map of rows",
     [R3, param_indexed("p", set_dim("T"), R3_DIM)],
     {"T": ["a"], "p": {}},
     ["p = {}"]),
    ("a scalar parameter",
     [{"type": "parameter_external", "name": "n"}],
     {"n": 5},
     []),
]


@pytest.mark.parametrize("what,decls,data,expected", CASES, ids=[c[0] for c in CASES])
def test_data_lines(what, decls, data, expected):
    gen = run_section(decls, data)
    lines = lines_after_mark(gen)
    assert lines == expected
    run_lines([l for l in gen.gurobi_code_lines if l != MARK])  # the lines run


def test_set_pass_lines_come_first_and_again_after_the_parameters():
    decls = [
        {"type": "tuple_array", "name": "A", "tuple_type": "P", "index_set": "I"},
        {"type": "tuple_type", "name": "P", "fields": [{"name": "a"}, {"name": "b"}]},
        {"type": "set_of_tuples", "name": "T"},
        typed_set("S", ["x", "y"]),
        {"type": "set_of_tuples_array_external", "name": "U", "dimensions": [set_dim("I")]},
        param_indexed("p", range_index(1, 2), range_index(1, 1)),
    ]
    data = {"A": {2: {"a": 5}, 1: [7, 8, 9]}, "T": [[1, "a"], [2, "b"]], "I": ["s1", "s2"],
            "U": [[(1, 2)], []], "p": [[1], [2]]}
    gen = run_section(decls, data)
    first_pass = ["T = [(1, 'a'), (2, 'b')]", "T_index = {v:i for i,v in enumerate(T)}", "S = ['x', 'y']", "S_index = {v:i for i,v in enumerate(S)}",
                  "U = {'s1': [(1, 2)], 's2': []}"]
    assert gen.gurobi_code_lines == first_pass + [
        MARK,
        "p = {(1, 1): 1, (2, 1): 2}",
        "A = {1: {'a': 7, 'b': 8}, 2: {'a': 5}}",
    ] + first_pass + ["S = ['x', 'y']", "S_index = {v:i for i,v in enumerate(S)}"]
    assert gen.tuple_types == {"P": [{"name": "a"}, {"name": "b"}]}
    assert gen.data_dict["T"] == {"elements": [[1, "a"], [2, "b"]]}
    assert gen.dict_params == {"p"}


def test_tuple_array_aligned_with_its_index_set():
    decls = [{"type": "tuple_type", "name": "P", "fields": [{"name": "a"}, {"name": "b"}]},
             {"type": "tuple_array", "name": "A", "tuple_type": "P", "index_set": "I"}]
    gen = run_section(decls, {"A": [[7, 8], [5, 6]], "I": ["p", "q"]})
    assert gen.gurobi_code_lines[0] == "A = {'p': {'a': 7, 'b': 8}, 'q': {'a': 5, 'b': 6}}"
    gen = run_section(decls, {"A": [[7, 8], [5, 6]], "I": ["p"]})
    assert gen.gurobi_code_lines[0] == "A = {1: {'a': 7, 'b': 8}, 2: {'a': 5, 'b': 6}}"


def test_the_data_dictionary_is_normalised_in_place():
    decls = [param_indexed("f", set_dim("S")), param_indexed("d", set_dim("S")),
             param_indexed("pairs", set_dim("S")), param_indexed("odd", range_index(1, 3))]
    data = {"S": ["a", "b"], "f": ["a", 1, "b", 2.5], "d": ["a", 1, "a", 2], "pairs": [["a", 1], ["b", 2]],
            "odd": ["a", 1, "b"]}
    gen = run_section(decls, data)
    assert gen.data_dict["f"] == {"a": 1, "b": 2.5}
    assert gen.data_dict["d"] == {"a": 2}
    assert gen.data_dict["pairs"] == {"a": 1, "b": 2}
    assert gen.data_dict["odd"] == ["a", 1, "b"]
    assert data["f"] == ["a", 1, "b", 2.5]  # the caller's map is not touched


def test_map_entries_stand_in_for_plain_entries():
    decls = [param_indexed("cost", set_dim("S"), range_index(1, 1))]
    gen = run_section(decls, {"S": ["a"], "cost": [[1]], "cost__map": {("a", 1): 9}})
    assert lines_after_mark(gen) == ["cost = {('a', 1): 9}"]


def test_without_declarations_only_the_comment_is_written():
    gen = GurobiCodeGenerator_without_declarations()
    assert gen.gurobi_code_lines == [MARK]
    assert gen.dict_params == set()


def GurobiCodeGenerator_without_declarations():
    from tarvo.mip_emit import GurobiCodeGenerator
    gen = GurobiCodeGenerator({"objective": None, "constraints": []}, {"x": [1, 2]})
    gen._generate_data_declarations(data_dict=gen.data_dict)
    return gen


def test_info_records_name_the_form_and_the_count(caplog):
    caplog.set_level("INFO", logger="tarvo.mip_emit")
    run_section([param_indexed("p", range_index(1, 2), range_index(1, 2))], {"p": [[1, 2], [3, 4]]})
    assert "Emitting flattened dict for 'p' with 4 entries" in caplog.messages
