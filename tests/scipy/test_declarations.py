"""Declaration lookup by name and kind, and the best known bounds of a column."""

import pytest

from support.scipy_models import generator
from tarvo.sparse_emit import SciPyCSCCodeGenerator

X_VAR = {"name": "x", "type": "dvar_indexed"}
X_PARAM = {"name": "x", "type": "parameter_inline", "value": 5}
S_SET = {"name": "S", "type": "set"}


@pytest.fixture
def decls():
    return [dict(X_VAR), dict(S_SET), dict(X_PARAM)]


@pytest.fixture
def gen(decls):
    return SciPyCSCCodeGenerator({"declarations": decls}, {})


# ---------------------------------------------------------------------------
# _find_decl / _find_decls

def test_find_decl_returns_the_first_match_by_name_and_kind(gen, decls):
    assert gen._find_decl("x") is decls[0]
    assert gen._find_decl("x", "parameter_inline") is decls[2]
    assert gen._find_decl(name="x", decl_type="parameter_inline") is decls[2]
    assert gen._find_decl("x", decl_type=None) is decls[0]
    assert gen._find_decl("x", "set_of_tuples") is None
    assert gen._find_decl("S", "set") is decls[1]
    assert gen._find_decl("y") is None


def test_find_decls_returns_every_match_in_order(gen, decls):
    found = gen._find_decls("x")
    assert type(found) is list
    assert len(found) == 2
    assert found[0] is decls[0] and found[1] is decls[2]
    assert gen._find_decls("x", "parameter_inline") == [X_PARAM]
    assert gen._find_decls("x", decl_type="parameter_inline")[0] is decls[2]
    assert gen._find_decls("x", "set") == []
    assert gen._find_decls("nothing") == []


def test_returned_declaration_is_the_callers_own_node(gen, decls):
    found = gen._find_decl("S")
    found["marker"] = 1
    assert decls[1]["marker"] == 1


@pytest.mark.parametrize("name", ["X", "x ", " x"])
def test_names_match_exactly(gen, name):
    assert gen._find_decl(name) is None
    assert gen._find_decls(name) == []


def test_declarations_without_name_or_kind():
    nameless = {"type": "set"}
    kindless = {"name": "k"}
    gen = SciPyCSCCodeGenerator({"declarations": [nameless, kindless]}, {})
    assert gen._find_decl("k") is kindless
    assert gen._find_decl("k", "set") is None
    # A missing name reads as None.
    assert gen._find_decl(None) is nameless


def test_missing_declarations_key():
    gen = SciPyCSCCodeGenerator({}, {})
    with pytest.raises(KeyError) as info:
        gen._find_decl("x")
    assert info.value.args == ("declarations",)
    assert gen._find_decls("x") == []
    assert gen._find_decls("x", "set") == []


class TextSub(str):
    pass


@pytest.mark.parametrize("args, param, expected, got", [
    ((1,), "name", "str", "int"),
    ((None,), "name", "str", "NoneType"),
    ((b"x",), "name", "str", "bytes"),
    (("x", 3), "decl_type", "str", "int"),
    (("x", ["set"]), "decl_type", "str", "list"),
    ((TextSub("x"),), "name", "str", "TextSub"),
    (("x", TextSub("set")), "decl_type", "str", "TextSub"),
])
def test_find_decls_refuses_other_argument_types(gen, args, param, expected, got):
    with pytest.raises(TypeError) as info:
        gen._find_decls(*args)
    message = f"Argument '{param}' has incorrect type (expected {expected}, got {got})"
    # A derived type of a built-in type is refused with a note saying so.
    assert str(info.value) == message or str(info.value).startswith(message + ". ")


def test_find_decls_checks_types_before_looking_for_declarations():
    gen = SciPyCSCCodeGenerator({}, {})
    with pytest.raises(TypeError):
        gen._find_decls(1)


# ---------------------------------------------------------------------------
# _infer_var_bounds

def bounds_gen(columns=None, lbs=None, ubs=None):
    gen = generator(columns=list(columns or ()))
    if columns:
        gen.bounds = [list(b) for b in columns.values()]
    if lbs is not None or ubs is not None:
        gen._collected_lbs = lbs or {}
        gen._collected_ubs = ubs or {}
    return gen


def test_before_any_constraint_pass_nothing_is_known():
    gen = bounds_gen()
    assert not hasattr(gen, "_collected_lbs")
    assert gen._infer_var_bounds("x_3") == (None, None)
    assert gen._infer_var_bounds("x") == (None, None)


@pytest.mark.parametrize("columns, lbs, ubs, vname, expected", [
    # a column's own bounds win, as they stand, even when both are None
    ({"x_3": (0, None)}, {}, {"x_3": 10, "x": 10}, "x_3", (0, None)),
    ({"y": (None, None)}, {"y": 1}, {"y": 2}, "y", (None, None)),
    ({"z": (1.5, 2)}, {}, {}, "z", (1.5, 2)),
    # then the collected bounds of the name itself, without the base name
    ({}, {"x_3": 2}, {"x": 9}, "x_3", (2, None)),
    ({}, {}, {"x_3": 4}, "x_3", (None, 4)),
    # then the collected bounds of the base name
    ({}, {}, {"x": 10}, "x_3_4", (None, 10)),
    ({}, {"x": -1}, {"x": 10}, "x_3", (-1, 10)),
    ({}, {}, {"x": 10}, "x", (None, 10)),
    ({}, {}, {"x": 10}, "x_", (None, 10)),
    ({}, {}, {"x2": 7}, "x2_a_b", (None, 7)),
    # a collected None counts as nothing known
    ({}, {"x_3": None}, {"x": 3}, "x_3", (None, 3)),
    # names the base-name expression does not match
    ({}, {}, {"baux3": 4, "b": 4}, "_baux3", (None, None)),
    ({}, {}, {"flow": 5}, "flow[('A', 'B')]", (None, None)),
    ({}, {}, {"x": 5}, "3x", (None, None)),
    ({}, {}, {"x": 5}, "x-1", (None, None)),
    ({}, {}, {"x": 5}, "", (None, None)),
    # ...unless the name has collected bounds of its own
    ({}, {}, {"flow[('A', 'B')]": 6}, "flow[('A', 'B')]", (None, 6)),
])
def test_infer_var_bounds_sources_in_order(columns, lbs, ubs, vname, expected):
    gen = bounds_gen(columns, lbs, ubs)
    result = gen._infer_var_bounds(vname)
    assert type(result) is tuple
    assert result == expected


def test_unreadable_column_bounds_fall_through_to_collected_bounds():
    gen = bounds_gen({"a": (0, 1)}, {"w": -3}, {})
    gen.var_indices = {"a": 0, "w_1": 7}   # no bounds entry for column 7
    assert gen._infer_var_bounds("w_1") == (-3, None)


def test_base_name_expression_allows_one_final_newline():
    gen = bounds_gen({}, {}, {"x": 10})
    assert gen._infer_var_bounds("x\n") == (None, 10)
    assert gen._infer_var_bounds("x_1\n") == (None, 10)
    assert gen._infer_var_bounds("x\n\n") == (None, None)
    assert gen._infer_var_bounds("x_1\nb") == (None, None)


def test_non_text_name():
    gen = bounds_gen({}, {5: 1}, {})
    assert gen._infer_var_bounds(5) == (1, None)
    with pytest.raises(TypeError):
        gen._infer_var_bounds(6)


def test_infer_var_bounds_changes_nothing():
    gen = bounds_gen({"x_1": (0, 4)}, {"x": 1}, {"x": 2})
    before = (gen.var_indices, gen.bounds, gen._collected_lbs, gen._collected_ubs)
    for name in ["x_1", "x_2", "y"]:
        gen._infer_var_bounds(name)
    assert (gen.var_indices, gen.bounds, gen._collected_lbs, gen._collected_ubs) == before

