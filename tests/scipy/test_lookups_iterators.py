"""Iterators of SciPyCSCCodeGenerator: static unrolling of iterator lists,
the depth-first walk over dependent iterators, and the filter of one sum
term."""

import pytest

from support.nodes import binop, name, num
from support.nodes import iterator as it
from support.nodes import range_of as rng
from support.scipy_models import error_of, generator
from tarvo.semantic_error import SemanticError


def named(kind, n, **extra):
    return {"type": kind, "name": n, **extra}


DECLS = [
    {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": name("n")},
    {"type": "range_declaration_inline", "name": "Both", "start": num(1), "end": num(2)},
    {"type": "set_declaration", "name": "Both"},
    {"type": "set_declaration", "name": "S"},
    {"type": "set_declaration", "name": "V", "value": [1, 2]},
    {"type": "typed_set", "name": "E", "value": [5]},
    {"type": "typed_set", "name": "TV", "value": ["u", "v"]},
    {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"},
    {"type": "set_of_tuples_external", "name": "Ext", "tuple_type": "Arc"},
    {"type": "range_declaration_inline", "name": "Bad", "start": num(1), "end": name("missing")},
]
DATA = {"n": 4, "S": ["a", "b"], "E": [], "Arcs": [[1, "x"], {"elements": [2, "y"]}], "Ext": [[3, "z"]],
        "Rd": {"type": "range_data", "start": 2, "end": 3}, "Rec": {"elements": ["p", "q"]},
        "T": {"a": [1, 2], "b": [3]}, "L": [[1, 2], [3]], "N": 5}


# ---------------------------------------------------------------------------
# Static unrolling


@pytest.mark.parametrize("rng_node, env, values", [
    (rng(1, 3), None, [1, 2, 3]),
    (rng(3, 1), None, []),
    (rng(1.9, 3.2), None, [1, 2, 3]),
    (rng(1, name("n")), None, [1, 2, 3, 4]),
    # bounds see the environment first, then the data
    (rng(1, name("i")), {"i": 2}, [1, 2]),
    (rng(1, name("n")), {"n": 1}, [1]),
    (rng(1, name("R")), None, [1, 2, 3, 4]),
    (named("named_range", "R"), None, [1, 2, 3, 4]),
    (named("named_range", "Rd"), None, [2, 3]),
    (named("named_set", "Both"), None, [1, 2]),
    (named("named_set", "S"), None, ["a", "b"]),
    (named("named_set", "V"), None, [1, 2]),
    (named("named_set", "E"), None, []),
    (named("named_set", "TV"), None, ["u", "v"]),
    (named("named_set", "Arcs"), None, [(1, "x"), (2, "y")]),
    (named("named_range", "Ext"), None, [(3, "z")]),
    (named("indexed_set", "T", dimensions=[{"type": "string_literal", "value": "b"}]), None, [3]),
    (named("indexed_set", "L", dimensions=[{"type": "number_literal_index", "value": 2.0}]), None, [3]),
    (named("indexed_set", "L", dimensions=[5, {"type": "name_reference_index", "name": "k"}]), {"k": 1}, [1, 2]),
    (named("indexed_set", "N", dimensions=[{"type": "number_literal_index", "value": 1}]), None, []),
    (named("indexed_set", "T"), None, ["a", "b"]),
])
def test_unrolled_values(rng_node, env, values):
    gen = generator(DECLS, DATA)
    assert gen._unroll_iterators([it("v", rng_node)], env) == (["v"], [values])


def test_lists_are_worked_out_independently():
    gen = generator(DECLS, DATA)
    assert gen._unroll_iterators([]) == ([], [])
    out = gen._unroll_iterators([it("i", rng(1, 2)), it("j", rng(name("i"), 3))], {"i": 3})
    assert out == (["i", "j"], [[1, 2], [3]])


@pytest.mark.parametrize("iterators, exc, message", [
    ([it("v", named("named_range", "Nope"))], SemanticError, "Not found: range or set 'Nope'"),
    ([it("v", named("named_set_dimension", "S"))], SemanticError,
     "Semantic Error: Unsupported iterator range type type: named_set_dimension"),
    # a bound that nothing resolves is an error, not 1
    ([it("v", rng(1, name("missing")))], SemanticError, "Semantic Error: Unsupported name in index bound type: missing"),
    ([it("v", named("named_range", "Bad"))], SemanticError,
     "Semantic Error: Unsupported name in index bound type: missing"),
    ([{"range": rng(1, 2)}], KeyError, "'iterator'"),
    ([it("v", {"start": num(1)})], KeyError, "'type'"),
    ([it("v", named("indexed_set", "T", dimensions=[{"type": "string_literal", "value": "z"}]))], SemanticError,
     "The indexed set 'T' has no data for the index 'z'"),
    # positions count from 1: 0 and below address nothing
    ([it("v", named("indexed_set", "L", dimensions=[{"type": "number_literal_index", "value": 0}]))], SemanticError,
     "Index 0 of the indexed set 'L' is out of its range 1..2"),
    ([it("v", named("indexed_set", "L", dimensions=[{"type": "number_literal_index", "value": 3}]))], SemanticError,
     "Index 3 of the indexed set 'L' is out of its range 1..2"),
    ([it("v", named("indexed_set", "L", dimensions=[{"type": "number_literal_index", "value": 1.5}]))], SemanticError,
     "Index 1.5 of the indexed set 'L' is not an integer"),
    ([it("v", named("indexed_set", "N"))], TypeError, "'int' object is not iterable"),
    ([it("v", named("indexed_set", "Absent", dimensions=[{"type": "number_literal_index", "value": 1}]))],
     SemanticError, "Not found: range or set 'Absent'"),
])
def test_unrolling_errors(iterators, exc, message):
    assert error_of(lambda: generator(DECLS, DATA)._unroll_iterators(iterators), exc) == message


@pytest.mark.parametrize("args, message", [
    (((),), "Argument 'iterators' has incorrect type (expected list, got tuple)"),
    (([], []), "Argument 'env' has incorrect type (expected dict, got list)"),
])
def test_unrolling_argument_types(args, message):
    assert error_of(lambda: generator()._unroll_iterators(*args), TypeError) == message


def test_bounds_of_a_forall_nested_in_a_sum_see_the_outer_loop():
    # sum(i in 1..3) sum(j in 1..i) 1 = 1 + 2 + 3
    inner = {"type": "sum", "iterators": [it("j", rng(1, name("i")))], "expression": num(1)}
    outer = {"type": "sum", "iterators": [it("i", rng(1, 3))], "expression": inner}
    assert generator()._eval_expr(outer) == ({}, 6.0)


# ---------------------------------------------------------------------------
# Dependent iterators


def combos(gen, iterators, env):
    return [(e, v) for e, v in gen._iterate_iterators_dynamic(iterators, env)]


def test_dependent_ranges_in_nested_loop_order():
    gen = generator(DECLS, DATA)
    out = combos(gen, [it("i", rng(1, 3)), it("j", rng(name("i"), 3))], {"k": 2})
    assert [v for _, v in out] == [(1, 1), (1, 2), (1, 3), (2, 2), (2, 3), (3, 3)]
    assert out[0][0] == {"k": 2, "i": 1, "j": 1}
    assert list(out[-1][0]) == ["k", "i", "j"]


def test_walk_edge_cases():
    gen = generator(DECLS, DATA)
    outer = {"k": 2}
    assert combos(gen, [], outer) == [({"k": 2}, ())]
    # an empty first domain: the second iterator is never worked out
    assert combos(gen, [it("i", rng(2, 1)), it("j", {"type": "nope"})], outer) == []
    assert outer == {"k": 2}
    # a loop variable named like an outer entry: the name is unbound after its
    # first pass, so the data answers for it afterwards
    out = combos(generator([], {"X": 1}), [it("a", rng(1, 2)), it("X", rng(1, name("X")))], {"X": 2})
    assert [v for _, v in out] == [(1, 1), (1, 2), (2, 1)]
    assert error_of(lambda: combos(gen, [it("a", rng(1, 2)), it("X", rng(1, name("X")))], {"X": 9}),
                    SemanticError) == "Semantic Error: Unsupported name in index bound type: X"


@pytest.mark.parametrize("iterators, values", [
    ([it("i", named("named_set", "S")), it("j", named("indexed_set", "T", dimensions=[
        {"type": "name_reference_index", "name": "i"}]))], [("a", 1), ("a", 2), ("b", 3)]),
    ([it("i", rng(1, 2)), it("j", named("indexed_set", "L", dimensions=[
        {"type": "name_reference_index", "name": "i"}]))], [(1, 1), (1, 2), (2, 3)]),
    ([it("p", named("named_set_dimension", "Rec"))], [("p",), ("q",)]),
    ([it("t", named("named_set", "Ext"))], [((3, "z"),)]),
    ([it("r", named("named_range", "Rd"))], [(2,), (3,)]),
    ([it("v", named("named_set", "V"))], [(1,), (2,)]),
    ([it("r", named("named_range", "R"))], [(1,), (2,), (3,), (4,)]),
])
def test_dependent_domains_follow_the_static_rules(iterators, values):
    # sets of tuples bind tuples, named ranges may be given in the data, and a
    # plain set declared with a value runs over it, in both walks
    gen = generator(DECLS, DATA)
    assert [v for _, v in combos(gen, iterators, {})] == values


@pytest.mark.parametrize("iterators, exc, message", [
    ([it("r", named("named_range", "Nope"))], SemanticError, "Not found: range or set 'Nope'"),
    # a loop over a name nothing declares would drop its constraints
    ([it("p", named("named_set", "Undeclared"))], SemanticError, "Not found: range or set 'Undeclared'"),
    ([it("v", named("indexed_set", "Absent", dimensions=[{"type": "number_literal_index", "value": 1}]))],
     SemanticError, "Not found: range or set 'Absent'"),
    ([{"iterator": "r"}], SemanticError, "Semantic Error: Unsupported iterator range type type: None"),
    ([it("r", {"type": "range_specifier"})], TypeError, "Argument 'expr' has incorrect type (expected dict, got NoneType)"),
    ([it("j", named("indexed_set", "L", dimensions=[1]))], TypeError,
     "Argument 'dim_expr' has incorrect type (expected dict, got int)"),
])
def test_dependent_walk_errors(iterators, exc, message):
    assert error_of(lambda: combos(generator(DECLS, DATA), iterators, {}), exc) == message


def test_dependent_walk_argument_types():
    gen = generator()
    assert error_of(lambda: gen._iterate_iterators_dynamic([], None), TypeError) == \
        "Argument 'outer_env' has incorrect type (expected dict, got NoneType)"


# ---------------------------------------------------------------------------
# One term of a sum


@pytest.mark.parametrize("args, expected", [
    ((["p"], ((1, "a"),), {"p"}, {}, None, {}), ({"p": (1, "a")}, True)),
    ((["p"], ([1, "a"],), {"p"}, {}, None, {}), ({"p": (1, "a")}, True)),
    ((["i", "j"], (1,), set(), {"k": 0}, None, {}), ({"k": 0, "i": 1}, True)),
    ((["i"], (2,), set(), {}, binop("<", name("i"), num(2)), {}), ({"i": 2}, False)),
    ((["i"], (1,), set(), {}, binop("<", name("i"), num(2)), {}), ({"i": 1}, True)),
    ((["i"], (1,), set(), {}, {"type": "nope"}, {}), ({"i": 1}, True)),
])
def test_should_include_sum_term(args, expected):
    assert generator()._should_include_sum_term(*args) == expected


def test_should_include_sum_term_argument_types():
    gen = generator()
    with pytest.raises(TypeError, match="Argument 'tuple_set_names' has incorrect type"):
        gen._should_include_sum_term([], (), frozenset(), {}, None, {})
    with pytest.raises(TypeError, match="Argument 'idx_tuple' has incorrect type"):
        gen._should_include_sum_term([], [], set(), {}, None, {})
