"""The data declaration pass: data checked against declarations, reshaped for
the lookups, and written into the script as Python literals."""
import pytest

from support.nodes import binop, name, named_range_dim, num, param_indexed, set_dim
from support.nodes import model as model_of
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator


def model(*decls):
    """A model of these declarations alone."""
    return model_of(decls)


def inline_range(n, start, end):
    return {"type": "range_declaration_inline", "name": n, "start": start, "end": end}


def run_pass(ast, data):
    gen = SciPyCSCCodeGenerator(ast, data)
    gen._generate_data_declarations(gen.data_dict)
    return gen


def data_lines(gen):
    return gen.scipy_code_lines


# ---- the section written into the script -----------------------------------


def test_empty_data_gives_one_empty_line():
    assert data_lines(run_pass(model(), {})) == [""]


def test_section_lines_in_dictionary_order_run_and_bind_values():
    gen = run_pass(model(), {"n": 3, "names": ["a", "b"], "w": [1.5, 2.0], "s": "it's", "t": (1,)})
    assert data_lines(gen) == [
        "# Data from .dat file",
        "n = 3",
        "names = ['a', 'b']",
        "names_index = {v: i for i, v in enumerate(names)}",
        "w = [1.5, 2.0]",
        's = "it\'s"',
        "t = (1,)",
        "",
    ]
    ns = {}
    exec("\n".join(data_lines(gen)), ns)
    assert ns["names_index"] == {"a": 0, "b": 1} and ns["s"] == "it's" and ns["t"] == (1,)


def test_range_data_and_tuple_arrays_get_no_assignment():
    ast = model(
        {"type": "tuple_type", "name": "T", "fields": [{"name": "a"}, {"name": "b"}]},
        {"type": "tuple_array", "name": "arr", "tuple_type": "T", "index_set": "I"},
    )
    gen = run_pass(ast, {"R": {"type": "range_data", "start": 1, "end": 3}, "arr": {2: [5, 6], 1: {"b": 4, "a": 3, "z": 9}}})
    lines = data_lines(gen)
    assert not any(l.startswith("R = ") for l in lines)
    assert lines.count("arr = {1: {'a': 3, 'b': 4}, 2: {'a': 5, 'b': 6}}") == 1
    assert gen.data_dict["arr"] == {1: {"a": 3, "b": 4}, 2: {"a": 5, "b": 6}}


# ---- checks of the data against the declarations ---------------------------


@pytest.mark.parametrize(
    "decls, data, message",
    [
        (
            [param_indexed("p", named_range_dim("R")), inline_range("R", num(1), num(3))],
            {"p": [10, 20]},
            "Data for 'p' has 2 values, but the range 'R' has 3 elements (none for p[3]) (in the declaration of 'p')",
        ),
        (
            [param_indexed("p", named_range_dim("R")), inline_range("R", num(1), name("n"))],
            {"n": 4.0, "p": []},
            "Data for 'p' has 0 values, but the range 'R' has 4 elements (none for p[1]) (in the declaration of 'p')",
        ),
        (
            [param_indexed("p", set_dim("S"))],
            {"S": {"elements": ["a", "b", "c"]}, "p": [1, 2]},
            "Data for 'p' has 2 values, but the set 'S' has 3 elements (none for p['c']) (in the declaration of 'p')",
        ),
        (
            [param_indexed("p", set_dim("S"), named_range_dim("R"))],
            {"p": [[1, 2], [3]]},
            "Parameter 'p' 2-D data must be rectangular (all rows same length).",
        ),
        (
            [param_indexed("p", set_dim("S"), named_range_dim("R")), inline_range("R", num(1), num(3))],
            {"p": [[1, 2], 3]},
            "Data for 'p' has 2 values at the second index, but the range 'R' has 3 elements (in the declaration of 'p')",
        ),
        (
            [param_indexed("p", named_range_dim("R")), inline_range("R", num(1), num(3))],
            {"p": (10, 20)},
            "Data for 'p' has 2 values, but the range 'R' has 3 elements (none for p[3]) (in the declaration of 'p')",
        ),
        (
            [param_indexed("p", set_dim("S"))],
            {"p": {"a": 1, ("b", 2): [2.0]}},
            "Parameter 'p' declared as 1-D over 'S' expects scalar values per key, but data provides an array "
            "for key ('b', 2). Use scalar values (e.g., 2.0), not [2.0].",
        ),
    ],
)
def test_shape_errors(decls, data, message):
    with pytest.raises(SemanticError) as err:
        run_pass(model(*decls), data)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "data",
    [
        {"p": (10, 20, 30)},  # a tuple is read as the list it spells
        {"p": {"a": 1}},  # map data is not checked
    ],
)
def test_shapes_that_pass(data):
    dims = [named_range_dim("R")] if not isinstance(data["p"], list) or not isinstance(data["p"][0], list) else []
    decls = [param_indexed("p", *(dims or [set_dim("S"), named_range_dim("R")])), inline_range("R", num(1), num(3))]
    run_pass(model(*decls), data)


def test_set_without_elements_is_not_compared():
    gen = run_pass(model(param_indexed("p", set_dim("S")), {"type": "set_of_tuples", "name": "S"}), {"p": [1, 2]})
    assert "p = [1, 2]" in data_lines(gen)


# ---- reshaping -------------------------------------------------------------


def test_flat_key_value_list_becomes_a_map_in_place():
    gen = run_pass(model(param_indexed("p", set_dim("S"))), {"a": 0, "p": ["x", 1, "y", 2.5], "z": 1})
    assert list(gen.data_dict) == ["a", "p", "z"]
    assert gen.data_dict["p"] == {"x": 1, "y": 2.5}
    assert "p = {'x': 1, 'y': 2.5}" in data_lines(gen)


def test_pair_list_becomes_a_map():
    gen = run_pass(model(param_indexed("p", set_dim("S"))), {"p": [["x", 1], [("a", 2), 3.5]]})
    assert gen.data_dict["p"] == {"x": 1, ("a", 2): 3.5}


def test_set_by_range_list_rows():
    ast = model(param_indexed("d", set_dim("S"), named_range_dim("R", num(1), num(4))))
    gen = run_pass(ast, {"S": ["a", "b", "c"], "d": [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12]]})
    assert gen.data_dict["d"] == {
        "a": {1: 1.0, 2: 2.0, 3: 3.0, 4: 4.0},
        "b": {1: 5.0, 2: 6.0, 3: 7.0, 4: 8.0},
        "c": {1: 9.0, 2: 10.0, 3: 11.0, 4: 12.0},
    }
    assert all(type(v) is float for row in gen.data_dict["d"].values() for v in row.values())


def test_set_by_range_map_rows_and_row_maps():
    ast = model(param_indexed("d", set_dim("S"), named_range_dim("R", num(2), num(3))))
    gen = run_pass(ast, {"d": {"a": [1, 2], "b": {"2": 7, "3": True}}})
    assert gen.data_dict["d"] == {"a": {2: 1.0, 3: 2.0}, "b": {2: 7.0, 3: 1.0}}


def test_row_of_the_wrong_length_is_an_error_not_a_silent_drop():
    ast = model(param_indexed("d", set_dim("S"), named_range_dim("R", num(1), num(3))))
    with pytest.raises(SemanticError, match=r"^Data for 'd' has 2 values at the second index, in the row d\['b'\], but the range 'R' has 3 elements "
                       r"\(none for d\['b'\]\[3\]\) \(in the declaration of 'd'\)$"):
        run_pass(ast, {"d": {"a": [1, 2, 3], "b": [4, 5]}})


@pytest.mark.parametrize("columns, rows, expected", [
    ([[1, 2], "z"], [[1, 2], [3, 4]], {"a": {(1, 2): 1.0, "z": 2.0}, "b": {(1, 2): 3.0, "z": 4.0}}),
    # rows over texts (their keys held once for all rows)
    (["x", "y", "w"], [[1, 2, 3], [4, 5, 6]], {"a": {"x": 1.0, "y": 2.0, "w": 3.0}, "b": {"x": 4.0, "y": 5.0, "w": 6.0}}),
    # a text twice: one key, its last value
    (["x", "y", "x"], [[1, 2, 3], [4, 5, 6]], {"a": {"x": 3.0, "y": 2.0}, "b": {"x": 6.0, "y": 5.0}}),
])
def test_set_by_set(columns, rows, expected):
    ast = model(param_indexed("d", set_dim("S"), set_dim("T")))
    gen = run_pass(ast, {"S": ["a", "b"], "T": columns, "d": rows})
    assert gen.data_dict["d"] == expected
    assert [list(row) for row in gen.data_dict["d"].values()] == [list(row) for row in expected.values()]


def test_set_by_set_map_rows():
    ast = model(param_indexed("d", set_dim("S"), set_dim("T")))
    gen = run_pass(ast, {"S": ["a"], "T": ["x", "y"], "d": {"a": {"2": 5}}})
    assert gen.data_dict["d"] == {"a": {"2": 5.0}}


def test_a_table_over_two_sets_of_texts_is_read_by_the_build():
    from tarvo.tarvo_core import OPLCompiler

    text = """
{string} P = ...; {string} M = ...;
float d[P][M] = ...;
dvar float+ x[P][M];
minimize sum(p in P, m in M) d[p][m] * x[p][m];
subject to { forall(p in P, m in M) x[p][m] >= 1; ct: d["q"]["n"] * x["q"]["n"] <= 100; }
"""
    data = 'P = {"p", "q"}; M = {"m", "n", "o"}; d = [[1, 2, 3], [4, 5, 6.5]];'
    gen = SciPyCSCCodeGenerator(*OPLCompiler().parse(text, data))
    problem = gen.build_problem()
    assert list(problem.c) == [1.0, 2.0, 3.0, 4.0, 5.0, 6.5]
    assert "d = {'p': {'m': 1.0, 'n': 2.0, 'o': 3.0}, 'q': {'m': 4.0, 'n': 5.0, 'o': 6.5}}" in gen.scipy_code_lines


def test_set_of_tuples_by_range_uses_range_data():
    ast = model(param_indexed("d", set_dim("P"), named_range_dim("R")), {"type": "set_of_tuples", "name": "P"})
    gen = run_pass(ast, {"P": [[1, "a"], [2, "b"]], "R": {"type": "range_data", "start": 1, "end": 2}, "d": [[1, 2], [3, 4]]})
    assert gen.data_dict["d"] == {(1, "a"): {1: 1.0, 2: 2.0}, (2, "b"): {1: 3.0, 2: 4.0}}


def test_range_bound_that_cannot_be_evaluated_skips_reshaping():
    ast = model(param_indexed("d", set_dim("S"), named_range_dim("R", {"type": "uminus", "value": num(1)}, num(2))))
    gen = run_pass(ast, {"d": [[1, 2, 3, 4]]})
    assert gen.data_dict["d"] == [[1, 2, 3, 4]]


def test_non_numeric_value_in_a_row_fails_the_build():
    ast = model(param_indexed("d", set_dim("S"), named_range_dim("R", num(1), num(1))))
    with pytest.raises(SemanticError, match=r"^A data value must be a number, not str 'x' \(in the declaration of 'd'\)$"):
        run_pass(ast, {"S": ["a"], "d": [["x"]]})


@pytest.mark.parametrize(
    "start, end, expected",
    [
        (num(1), binop("-", name("n"), num(1)), 4),
        (num(1), num(7.9), 7),
        (num(1), binop("/", name("n"), num(2)), 2),
        (binop("/", num(-7), num(2)), num(-3), 2),  # floor division: -4 .. -3
    ],
)
def test_range_bound_expressions(start, end, expected):
    ast = model(param_indexed("p", named_range_dim("R")), inline_range("R", start, end))
    run_pass(ast, {"n": 5, "p": list(range(expected))})
    with pytest.raises(SemanticError, match=f"^Data for 'p' has {expected + 1} values, but the range 'R' has {expected} elements "):
        run_pass(ast, {"n": 5, "p": list(range(expected + 1))})


def test_other_operators_in_range_bounds_are_refused():
    ast = model(param_indexed("p", named_range_dim("R")), inline_range("R", num(1), binop("<", num(3), num(2))))
    with pytest.raises(SemanticError, match="^Unsupported range bound expr: the operator '<' "
                                            r"\(in the declaration of 'p'\)$"):
        run_pass(ast, {"p": [1]})


# ---- tuple types, sets, arrays, inline parameters --------------------------


def test_sets_of_tuples_and_typed_sets():
    ast = model(
        {"type": "set_of_tuples", "name": "P", "elements": [{"elements": [1, "a"]}]},
        {"type": "set_of_tuples", "name": "Q"},
        {"type": "typed_set", "name": "S", "value": ["u", "v"]},
        {"type": "typed_set", "name": "F", "value": [1.5]},
        {"type": "typed_set_external", "name": "E"},
    )
    gen = run_pass(ast, {})
    lines = data_lines(gen)
    assert lines[:6] == [
        "P = [(1, 'a')]",
        "S = ['u', 'v']",
        "S_index = {v: i for i, v in enumerate(S)}",
        "F = [1.5]",
        "E = []",
        "E_index = {v: i for i, v in enumerate(E)}",
    ]
    assert gen.data_dict["P"] == [(1, "a")] and gen.data_dict["E"] == []
    assert not any(l.startswith("Q = ") for l in lines)


def test_inline_indexed_parameter_over_a_set_of_tuples():
    ast = model(
        {"type": "set_of_tuples", "name": "P", "elements": [[1, 2], [3, 4], [5, 6]]},
        {"type": "parameter_inline_indexed", "name": "w", "dimensions": [set_dim("P")], "value": [7, 8]},
        {"type": "parameter_inline_indexed", "name": "v", "dimensions": [named_range_dim("R")], "value": [1, 2]},
    )
    gen = run_pass(ast, {})
    lines = data_lines(gen)
    assert "w = {(1, 2): 7, (3, 4): 8}" in lines
    assert "v = [1, 2]" in lines and gen.data_dict["v"] == [1, 2]
    assert not any(l.startswith("w = [") for l in lines)


def test_tuple_array_keyed_by_index_set_or_position():
    tt = {"type": "tuple_type", "name": "T", "fields": [{"name": "a"}, {"name": "b"}]}
    arr = {"type": "tuple_array_external", "name": "arr", "tuple_type": "T", "index_set": "I"}
    gen = run_pass(model(tt, arr), {"I": ["x", "y"], "arr": [[1, 2], [3]]})
    assert gen.data_dict["arr"] == {"x": {"a": 1, "b": 2}, "y": {"a": 3}}
    gen = run_pass(model(tt, arr), {"arr": [[1, 2, 9]]})
    assert gen.data_dict["arr"] == {1: {"a": 1, "b": 2}}


# ---- names that would break the script -------------------------------------


# Keywords and the script's own names are legal model names: the script
# binds them with a trailing '_', and a name that only adds '_'s to one of
# them one more, so that no two meet.
@pytest.mark.parametrize("name, written", [
    ("len", "len_"), ("sense", "sense_"), ("np", "np_"), ("results_container", "results_container_"),
    ("for", "for_"), ("None", "None_"), ("Exception", "Exception_"), ("for_", "for__"), ("len__", "len___"),
    # the problem's own arrays, whose lines are brought up to date by their prefix
    ("c", "c_"), ("bounds", "bounds_"), ("var_names", "var_names_"), ("integrality", "integrality_"),
    ("c_", "c__")])
def test_keywords_and_the_scripts_names_are_written_apart(name, written):
    assert f"{written} = 1" in data_lines(run_pass(model({"type": "parameter_external", "name": name}), {name: 1}))


def test_parameters_named_as_the_problems_arrays_keep_their_data_lines():
    """The script's data lines show the parameters' data, its own lines the
    problem's arrays, and it solves the model."""
    from tarvo.tarvo_core import OPLCompiler

    text = ("float c[1..2] = [3, 4];\nfloat bounds = 2;\n{string} var_names = {\"a\"};\nint integrality = 1;\n"
            "dvar float+ x[1..2] in 0..bounds;\nmaximize sum(i in 1..2) c[i] * x[i] + integrality + card(var_names);")
    script = SciPyCSCCodeGenerator(*OPLCompiler().parse(text, None)).generate_code()
    lines = script.splitlines()
    for line in ["c_ = [3.0, 4.0]", "bounds_ = 2.0", "var_names_ = ['a']", "integrality_ = 1",
                 "c = [-3.0, -4.0]", "bounds = [[0.0, 2.0], [0.0, 2.0]]", "var_names = ['x_1', 'x_2']",
                 "integrality = [0, 0]"]:
        assert line in lines
    namespace = {"results_container": {}}
    exec(compile(script, "<script>", "exec"), namespace)
    out = namespace["results_container"]["scipy_output"]
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(16))
    assert (namespace["c_"], namespace["bounds_"], namespace["integrality_"]) == ([3.0, 4.0], 2.0, 1)


@pytest.mark.parametrize("bad", ["a-b", "1x", "two words", 7])
def test_data_keys_must_be_identifiers(bad):
    with pytest.raises(SemanticError, match="not a valid Python identifier"):
        run_pass(model(), {bad: 1})


@pytest.mark.parametrize("allowed", ["b_eq", "objective_offset", "A_ub"])
def test_names_the_script_rebinds_stay_allowed(allowed):
    gen = run_pass(model({"type": "parameter_external", "name": allowed}), {allowed: 1})
    assert f"{allowed} = 1" in data_lines(gen)


def test_get_param_decl_map_and_flat_lists():
    d1 = param_indexed("p", set_dim("S"))
    d2 = {"type": "parameter_inline", "name": "q", "value": 1}
    d3 = {"type": "parameter_external", "name": "p"}
    gen = SciPyCSCCodeGenerator(model(d1, {"type": "dvar", "name": "x"}, d2, d3))
    m = gen._get_param_decl_map()
    assert list(m) == ["p", "q"] and m["p"] is d3 and m["q"] is d2
    assert gen._convert_flat_kv_to_dict(["a", 1, "b", 2.5, "a", True]) == {"a": True, "b": 2.5}
    for not_flat in (["a"], [], [1, 2], ["a", "b"], ("a", 1), "a1"):
        assert gen._convert_flat_kv_to_dict(not_flat) is None


def test_a_name_error_carries_the_declaration_line():
    decl = {"type": "parameter_external", "name": "a-b", "lineno": 7}
    with pytest.raises(SemanticError) as err:
        run_pass(model(decl), {"a-b": 1})
    assert err.value.lineno == 7
