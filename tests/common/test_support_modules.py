"""Generator support modules: the SciPy generator base class, the tuple set
reader, and the package's error class and problem record."""

import collections
import copy
import pickle

import pytest

from tarvo import compound_sets, matrix_base
from tarvo.compound_sets import CompoundSets
from tarvo.linear_problem import LinearProblem, ObjectiveSense
from tarvo.matrix_base import SciPyCodeGeneratorBase
from tarvo.semantic_error import SemanticError


def public_names(module):
    return {name for name in vars(module) if not name.startswith("_")}


# ---------------------------------------------------------------------------
# SciPyCodeGeneratorBase

STATE = [
    "ast", "data_dict", "scipy_code_lines", "indent_level", "var_names",
    "var_indices", "bounds", "c", "A_eq", "b_eq", "A_ub", "b_ub",
    "results_varname", "integrality", "tuple_types",
]


def test_base_class_is_a_plain_class():
    cls = SciPyCodeGeneratorBase
    assert public_names(matrix_base) == {"SciPyCodeGeneratorBase"}
    assert type(cls) is type
    assert cls.__bases__ == (object,)
    assert cls.__module__ == "tarvo.matrix_base"
    assert cls.__qualname__ == "SciPyCodeGeneratorBase"
    assert cls.__doc__ == ("Abstract base class for SciPy code generators.\n"
                           "Subclasses must implement the required methods.")
    class_attrs = {n for n in vars(cls) if not n.startswith("__")}
    assert class_attrs == {"generate_code"}


def test_initialiser_creates_the_empty_state_in_order():
    ast = {"declarations": []}
    data = {"n": 3}
    gen = SciPyCodeGeneratorBase(ast, data)
    assert list(vars(gen)) == STATE
    assert gen.ast is ast
    assert gen.data_dict is data
    assert gen.indent_level == 0 and type(gen.indent_level) is int
    assert gen.results_varname == "results"
    for name in ["scipy_code_lines", "var_names", "bounds", "c", "A_eq",
                 "b_eq", "A_ub", "b_ub", "integrality"]:
        assert getattr(gen, name) == [] and type(getattr(gen, name)) is list, name
    for name in ["var_indices", "tuple_types"]:
        assert getattr(gen, name) == {} and type(getattr(gen, name)) is dict, name


def test_non_empty_data_dict_is_shared_with_the_caller():
    data = {"n": 3}
    gen = SciPyCodeGeneratorBase(ast={}, data_dict=data)
    gen.data_dict["m"] = 4
    assert data == {"n": 3, "m": 4}


@pytest.mark.parametrize("falsy", [{}, None, 0, "", [], collections.OrderedDict()])
def test_falsy_data_dict_is_replaced_by_a_new_map(falsy):
    gen = SciPyCodeGeneratorBase({}, falsy)
    assert gen.data_dict == {} and type(gen.data_dict) is dict
    assert gen.data_dict is not falsy
    if isinstance(falsy, dict):
        falsy["late"] = 1
        assert gen.data_dict == {}


def test_objects_own_distinct_containers():
    a, b = SciPyCodeGeneratorBase({}), SciPyCodeGeneratorBase({})
    for name in STATE[1:]:
        if isinstance(getattr(a, name), (list, dict)):
            assert getattr(a, name) is not getattr(b, name), name
    a.var_names.append("x")
    assert b.var_names == []


def test_ast_is_not_checked_or_copied():
    ast = object()
    assert SciPyCodeGeneratorBase(ast).ast is ast


def test_generate_code_is_abstract():
    gen = SciPyCodeGeneratorBase({"k": 1}, {"d": 2})
    gen.var_names.append("x")
    before = dict(vars(gen))
    for _ in range(2):
        with pytest.raises(NotImplementedError, match=r"^Subclasses must implement generate_code\(\)$"):
            gen.generate_code()
    assert vars(gen) == before


@pytest.mark.parametrize("call", [
    lambda: SciPyCodeGeneratorBase(),
    lambda: SciPyCodeGeneratorBase({}, {}, 1),
    lambda: SciPyCodeGeneratorBase({}, bogus=1),
    lambda: SciPyCodeGeneratorBase({}, ast={}),
    lambda: SciPyCodeGeneratorBase({}).generate_code(1),
    lambda: SciPyCodeGeneratorBase.generate_code(),
], ids=["no-args", "too-many", "unknown-keyword", "ast-twice", "generate-extra", "generate-unbound"])
def test_wrong_arguments_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_subclass_overrides_and_may_skip_the_base_initialiser():
    class Generator(SciPyCodeGeneratorBase):
        def __init__(self, ast):
            self.ast = ast

        def generate_code(self):
            return "print('ok')"

    gen = Generator({"x": 1})
    assert isinstance(gen, SciPyCodeGeneratorBase)
    assert gen.generate_code() == "print('ok')"
    assert list(vars(gen)) == ["ast"]

    class Initialised(SciPyCodeGeneratorBase):
        def __init__(self, ast):
            super().__init__(ast, data_dict={"n": 1})

    assert Initialised({}).data_dict == {"n": 1}
    with pytest.raises(NotImplementedError):
        Initialised({}).generate_code()


# ---------------------------------------------------------------------------
# CompoundSets


class MyList(list):
    pass


class MyTuple(tuple):
    pass


def test_compound_sets_class_shape():
    cls = CompoundSets
    assert public_names(compound_sets) == {"CompoundSets"}
    assert type(cls) is type
    assert cls.__bases__ == (object,)
    assert cls.__module__ == "tarvo.compound_sets"
    assert cls.__qualname__ == "CompoundSets"
    assert cls.__doc__ is None
    for name in ["_to_tuple_recursive", "get_tuple_set"]:
        assert isinstance(vars(cls)[name], staticmethod), name
    # static: callable through an object as well, with no object passed
    assert cls()._to_tuple_recursive([1]) == (1,)


@pytest.mark.parametrize("val, expected", [
    ({"elements": [1, 2]}, (1, 2)),
    ({"elements": [1, {"elements": [2, 3]}]}, (1, (2, 3))),
    ({"elements": ("a", ["b", "c"])}, ("a", ("b", "c"))),
    ({"elements": []}, ()),
    ([1, [2, [3, (4,)]]], (1, (2, (3, (4,))))),
    ((1, 2), (1, 2)),
    ([], ()),
    ([{"elements": [1, 2]}, {"name": "x"}], ((1, 2), {"name": "x"})),
    (MyList([1, MyTuple([2, 3])]), (1, (2, 3))),
    (collections.OrderedDict(elements=[1, [2]]), (1, (2,))),
    ({"elements": {"k1": 0, "k2": 0}}, ("k1", "k2")),  # a map iterates by its keys
    ({"elements": "ab"}, ("a", "b")),                   # text iterates by character
    ({"elements": iter([[1], 2])}, ((1,), 2)),
], ids=lambda v: repr(v)[:40])
def test_to_tuple_recursive_converts(val, expected):
    result = CompoundSets._to_tuple_recursive(val)
    assert result == expected
    assert type(result) is tuple


@pytest.mark.parametrize("val", [
    5, 2.5, True, None, "text", {"name": "x"}, {"value": [1, 2]}, {1, 2}, frozenset([(1, 2)]),
], ids=repr)
def test_to_tuple_recursive_returns_other_values_unchanged(val):
    assert CompoundSets._to_tuple_recursive(val=val) is val


def test_nested_tuples_are_fresh_and_hashable():
    inner = [2, 3]
    result = CompoundSets._to_tuple_recursive([1, inner])
    assert hash(result) == hash((1, (2, 3)))
    assert repr(result) == "(1, (2, 3))"
    inner.append(4)
    assert result == (1, (2, 3))


DECLS = {
    "declarations": [
        {"name": "Other", "type": "set", "elements": [9]},
        {"name": "S", "type": "set_declaration", "elements": ["wrong-kind"]},
        {"name": "S", "type": "typed_set", "elements": ["wrong-kind"]},
        {"name": "S", "type": "range_declaration_inline", "value": ["wrong-kind"]},
        {"name": "S", "type": "set_of_tuples"},  # neither key: passed over
        {"name": "S", "type": "set_of_tuples", "elements": [[1, 2], {"elements": [3, 4]}]},
        {"name": "S", "type": "set", "elements": ["later"]},
        {"name": "V", "type": "set", "value": [[5, 6]]},
        {"name": "X", "type": "set_of_tuples_external", "elements": ("a", "b")},
        {"name": "W", "type": "set_declaration", "elements": [1]},
    ]
}


@pytest.mark.parametrize("name, data, expected", [
    # from the data
    ("S", {"S": {"elements": [[1, 2], [3, 4]]}}, [(1, 2), (3, 4)]),
    ("S", {"S": {"value": [[1, 2]]}}, [(1, 2)]),
    ("S", {"S": {"elements": [7], "value": [8]}}, [7]),
    ("S", {"S": [[1, [2, 3]], (4, 5)]}, [(1, (2, 3)), (4, 5)]),
    ("S", {"S": [{"elements": [1, {"elements": [2, 3]}]}]}, [(1, (2, 3))]),
    ("S", {"S": [1, 2, 3]}, [1, 2, 3]),
    ("S", {"S": ("a", "bc")}, ["a", "bc"]),
    ("S", {"S": []}, []),                        # data wins even when empty
    ("S", {"S": MyList([[1]])}, [(1,)]),
    # data that does not apply: the declarations decide
    ("S", {}, [(1, 2), (3, 4)]),
    ("S", {"S": {"other": 1}}, [(1, 2), (3, 4)]),
    ("S", {"T": [1]}, [(1, 2), (3, 4)]),
    ("V", {}, [(5, 6)]),
    ("X", {}, ["a", "b"]),
    ("W", {}, []),                               # only set kinds are read
    ("Missing", {}, []),
], ids=lambda v: repr(v)[:30])
def test_get_tuple_set_sources(name, data, expected):
    result = CompoundSets.get_tuple_set(name, DECLS, data)
    assert result == expected
    assert type(result) is list


@pytest.mark.parametrize("entry", ["abc", 42, None, {1, 2}, frozenset(), 2.5], ids=repr)
def test_other_data_entries_are_returned_unchanged(entry):
    assert CompoundSets.get_tuple_set("S", DECLS, {"S": entry}) is entry


def test_results_are_new_lists_and_arguments_are_untouched():
    elements = [[1, 2], [3, 4]]
    data = {"S": elements, "T": {"elements": elements}}
    ast = {"declarations": [{"name": "U", "type": "set", "elements": elements}]}
    data_before, ast_before = copy.deepcopy(data), copy.deepcopy(ast)
    results = [CompoundSets.get_tuple_set(n, ast, data) for n in ["S", "T", "U", "Z"]]
    assert results[:3] == [[(1, 2), (3, 4)]] * 3
    assert all(r is not elements for r in results)
    assert results[3] is not CompoundSets.get_tuple_set("Z", ast, data)
    assert data == data_before and ast == ast_before


def test_keyword_call_and_printed_form():
    result = CompoundSets.get_tuple_set(
        set_name="Routes", ast={}, data_dict={"Routes": [["a", 1], ["b", 2]]})
    assert repr(result) == "[('a', 1), ('b', 2)]"
    assert {key: None for key in result}  # usable as map keys


def test_declarations_without_the_key_and_mapping_like_data():
    assert CompoundSets.get_tuple_set("S", {}, {}) == []
    # membership and lookup follow the object's own operations
    data = collections.defaultdict(list, {"S": [[1]]})
    assert CompoundSets.get_tuple_set("S", {}, data) == [(1,)]
    assert CompoundSets.get_tuple_set("T", {}, data) == []
    assert "T" not in data


@pytest.mark.parametrize("args, error, message", [
    (("S", {}, None), TypeError, "NoneType"),
    (("S", {}, 5), TypeError, "int"),
    (("S", {}, {"S": {"elements": 5}}), TypeError, "'int' object is not iterable"),
    (("S", {}, {"S": {"value": None}}), TypeError, "'NoneType' object is not iterable"),
    (("S", {}, {"S": [{"elements": 1}]}), TypeError, "'int' object is not iterable"),
    (("S", [], {}), AttributeError, "'list' object has no attribute 'get'"),
    (("S", {"declarations": ["S"]}, {}), AttributeError, "'str' object has no attribute 'get'"),
    (("S", {"declarations": 3}, {}), TypeError, "'int' object is not iterable"),
    (("S", {"declarations": [{"name": "S", "type": "set", "elements": 1}]}, {}),
     TypeError, "'int' object is not iterable"),
], ids=["data-None", "data-int", "elements-int", "value-None", "component-int",
        "ast-list", "declaration-text", "declarations-int", "declared-elements-int"])
def test_get_tuple_set_errors_propagate(args, error, message):
    with pytest.raises(error, match=message):
        CompoundSets.get_tuple_set(*args)


def test_errors_raised_by_the_data_reach_the_caller():
    class Boom(Exception):
        pass

    class Exploding:
        def __iter__(self):
            yield [1]
            raise Boom("while iterating")

    with pytest.raises(Boom, match="while iterating"):
        CompoundSets.get_tuple_set("S", {}, {"S": {"elements": Exploding()}})


@pytest.mark.parametrize("call", [
    lambda: CompoundSets._to_tuple_recursive(),
    lambda: CompoundSets._to_tuple_recursive(1, 2),
    lambda: CompoundSets._to_tuple_recursive(value=1),
    lambda: CompoundSets.get_tuple_set("S", {}),
    lambda: CompoundSets.get_tuple_set("S", {}, {}, {}),
    lambda: CompoundSets.get_tuple_set("S", {}, data={}),
], ids=["none", "two", "bad-keyword", "two-of-three", "four", "bad-keyword-3"])
def test_wrong_arguments_are_type_errors_for_the_reader(call):
    with pytest.raises(TypeError):
        call()


def test_self_containing_element_is_a_recursion_error():
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        CompoundSets._to_tuple_recursive(loop)
    record = {}
    record["elements"] = [record]
    with pytest.raises(RecursionError):
        CompoundSets.get_tuple_set("S", {}, {"S": [record]})
    # the interpreter is still usable afterwards
    assert CompoundSets._to_tuple_recursive([[1]]) == ((1,),)


# ---------------------------------------------------------------------------
# SemanticError, LinearProblem, ObjectiveSense


def test_semantic_error():
    err = SemanticError("Parameter 'p' is not defined.")
    assert str(err) == err.message == "Parameter 'p' is not defined."
    assert err.lineno is None
    assert SemanticError("x", lineno=12).lineno == 12
    with pytest.raises(SemanticError, match="^bad$"):
        raise SemanticError("bad")
    try:
        raise ValueError("other")
    except SemanticError:  # pragma: no cover - must not catch
        pytest.fail("caught a foreign error")
    except ValueError:
        pass
    copy_ = pickle.loads(pickle.dumps(SemanticError("m", lineno=3)))
    assert (str(copy_), copy_.lineno) == ("m", 3)


def test_objective_sense():
    assert ObjectiveSense.MINIMIZE == "minimize"
    assert ObjectiveSense("maximize") is ObjectiveSense.MAXIMIZE
    assert [s.value for s in ObjectiveSense] == ["minimize", "maximize"]


def test_linear_problem_keeps_what_it_is_given():
    fields = dict(sense="minimize", var_names=["x", "y"], bounds=[(0, None), (0, 1)],
                  integrality=[0, 1], c=[1.0, 2.0], A_eq=[[1.0, 1.0]], b_eq=[1.0],
                  A_ub=[], b_ub=[], objective_offset=0.5)
    problem = LinearProblem(**fields)
    for name, value in fields.items():
        assert getattr(problem, name) is value, name
    text = repr(problem)
    assert text.startswith("LinearProblem(") and "var_names=['x', 'y']" in text
    with pytest.raises(TypeError):
        LinearProblem(*fields.values())
    with pytest.raises(TypeError):
        LinearProblem(**{k: v for k, v in fields.items() if k != "c"})
