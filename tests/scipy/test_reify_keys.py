"""Keys of the reification tables (comparison keys, boolean structure keys),
boolean atoms and the node tests of boolean expressions."""

import pytest

from support import nodes
from support.nodes import (
    binop,
    boolean,
    cmp,
    cons,
    dvar,
    dvar_indexed,
    name,
    negation,
    num,
    param,
    paren,
    ref,
    string,
    sum_over,
)
from support.scipy_models import generator_with_columns
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator


def logic(kind, left, right):
    return nodes.logic(kind, left, right, "boolean")


DECLS = [dvar("x", "int"), dvar("y", "int"), dvar("b", "boolean"), dvar("c", "boolean"),
         dvar_indexed("z", 1, 3, "boolean"), param("p", 1, 3)]


@pytest.fixture
def gen():
    g = generator_with_columns(DECLS, data={"p": [5, 6, 7]})
    assert g.var_names == ["x", "y", "b", "c", "z_1", "z_2", "z_3"]
    return g


# ---------------------------------------------------------------------------
# Comparison keys


@pytest.mark.parametrize("first, second, env", [
    (cmp("==", name("x"), num(3)), cmp("==", num(3), name("x")), {}),
    (cmp("!=", name("x"), name("y")), cmp("!=", name("y"), name("x")), {}),
    (cmp("<=", paren(paren(name("x"))), num(3)), cmp("<=", name("x"), num(3)), {}),
    (cmp("<=", name("x"), num(1)), cmp("<=", name("x"), num(1.0)), {}),
    # a name bound by the environment is keyed by its value
    (cmp("<=", name("i"), name("x")), cmp("<=", name("j"), name("x")), {"i": 2, "j": 2.0}),
    # an indexed variable by its column
    (cmp(">=", ref("z", "i"), num(1)), cmp(">=", ref("z", "j"), num(1)), {"i": 2, "j": 2}),
])
def test_comparisons_that_resolve_alike_share_a_key(gen, first, second, env):
    k1, k2 = gen._comparison_key(first, env), gen._comparison_key(second, env)
    assert k1 == k2 and hash(k1) == hash(k2)


@pytest.mark.parametrize("first, second, env1, env2", [
    (cmp("<=", name("x"), num(3)), cmp(">=", num(3), name("x")), {}, {}),
    (cmp("==", name("b"), boolean(True)), cmp("==", name("b"), num(1)), {}, {}),
    (cmp(">=", ref("z", "i"), num(1)), cmp(">=", ref("z", "i"), num(1)), {"i": 1}, {"i": 2}),
    # a parameter entry is no column: it is keyed under the environment it is read in
    (cmp("<=", name("x"), ref("p", "i")), cmp("<=", name("x"), ref("p", "i")), {"i": 1}, {"i": 2}),
    # an operand of any other kind likewise
    (cmp("<=", {"type": "uminus", "value": name("i")}, name("x")),
     cmp("<=", {"type": "uminus", "value": name("i")}, name("x")), {"i": 1}, {"i": 2}),
    (cmp("<=", sum_over(ref("z", "i")), name("k")), cmp("<=", sum_over(ref("z", "i")), name("k")),
     {"k": 4}, {"k": 5}),
])
def test_comparisons_that_may_differ_get_different_keys(gen, first, second, env1, env2):
    assert gen._comparison_key(first, env1) != gen._comparison_key(second, env2)


def test_comparison_key_shapes(gen):
    assert gen._comparison_key(cmp("<=", name("i"), name("j")), {"i": 2, "j": 5}) == \
        ("cmp", "<=", ("name", 2), ("name", 5))
    assert gen._comparison_key(cmp("<=", name("n"), num(3)), {}) == ("cmp", "<=", ("name", "n"), ("number", 3))
    assert gen._comparison_key({"op": "<=", "left": name("x")}, {}) == \
        ("cmp", "<=", ("name", "x"), ("lit", None))
    assert gen._comparison_key(cmp(">=", ref("z", "i"), num(1)), {"i": 3}) == \
        ("cmp", ">=", ("indexed", "z_3"), ("number", 1))
    # an index expression names its column too
    assert gen._comparison_key(cmp(">=", ref("z", binop("+", name("i"), num(1))), num(1)), {"i": 1}) == \
        ("cmp", ">=", ("indexed", "z_2"), ("number", 1))


def test_sum_snapshot_leaves_out_the_sums_own_iterators(gen):
    key = gen._comparison_key(cmp("<=", sum_over(ref("z", "i")), num(2)), {"i": 1, "k": 4})
    tag, iterators_text, snapshot, body, filt = key[2]
    assert tag == "sum" and snapshot == (("k", "4"),) and filt == ("lit", None)
    # iterator entries that name nothing remove nothing from the snapshot
    node = sum_over(ref("z", "i"))
    node["iterators"] += ["junk", {"iterator": ""}]
    assert gen._comparison_key(cmp("<=", node, num(2)), {"k": 4})[2][2] == (("k", "4"),)


def test_sides_of_an_equality_are_ordered_even_when_a_number_meets_a_text(gen):
    # i is bound to 3, n is a name no iterator binds: the keys hold 3 and 'n'
    k1 = gen._comparison_key(cmp("==", name("i"), name("n")), {"i": 3})
    k2 = gen._comparison_key(cmp("==", name("n"), name("i")), {"i": 3})
    assert k1 == k2
    k3 = gen._comparison_key(cmp("!=", name("i"), string("a")), {"i": None})
    assert k3[0] == "cmp"


def test_a_node_that_is_not_a_map_is_refused(gen):
    with pytest.raises(AttributeError):
        gen._comparison_key([1, 2], {})


# ---------------------------------------------------------------------------
# Boolean structure keys


B1, C0 = cons(name("b"), "==", num(1)), cons(name("c"), "==", num(0))


def test_structure_keys_of_atoms_and_their_combinations(gen):
    assert gen._bool_struct_key(logic("and", B1, C0), {}) == \
        ("and", (("atom", "b", 1), ("atom", "c", 0)))
    assert gen._bool_struct_key(logic("and", C0, B1), {}) == gen._bool_struct_key(logic("and", B1, C0), {})
    assert gen._bool_struct_key(cons(num(1), "==", name("b")), {}) == ("atom", "b", 1)
    assert gen._bool_struct_key(cons(name("b"), "==", num(1.0)), {}) == gen._bool_struct_key(B1, {})
    assert gen._bool_struct_key(cons(ref("z", "i"), "==", num(1)), {"i": 2}) == ("atom", "z_2", 1)
    assert gen._bool_struct_key(cons(name("b"), "==", num(1)), {"b": 7}) == ("atom", "b", 1)
    assert gen._bool_struct_key(negation(paren(B1)), {}) == ("not", ("atom", "b", 1))


def test_structure_keys_of_comparisons_and_equality_links(gen):
    x_le_3 = cmp("<=", name("x"), num(3))
    link = cmp("==", name("b", "boolean"), x_le_3)
    assert gen._bool_struct_key(link, {}) == \
        ("eq_link", ("name", "b"), ("cmp", "<=", ("name", "x"), ("number", 3)))
    assert gen._bool_struct_key(logic("and", link, cons(name("c"), "==", num(1))), {}) == \
        ("and", (("atom", "c", 1), ("cmp", "<=", ("name", "x"), ("number", 3))))
    # no reordering of the sides here
    assert gen._bool_struct_key(cmp("==", name("x"), name("y")), {}) != \
        gen._bool_struct_key(cmp("==", name("y"), name("x")), {})
    assert gen._bool_struct_key(cmp("==", name("b"), num(1)), {}) == \
        ("cmp", "==", ("name", "b"), ("number", 1))


def test_other_nodes_are_keyed_by_identity_and_environment(gen):
    node = logic("and", name("b", "boolean"), name("c", "boolean"))
    twin = logic("and", name("b", "boolean"), name("c", "boolean"))
    k = gen._bool_struct_key(node, {})
    assert k[0] == "and" and k[1][0][0] == "unknown"
    assert gen._bool_struct_key(node, {}) == k
    assert gen._bool_struct_key(twin, {}) != k
    lone = cons(name("b"), "==", num(2))
    assert gen._bool_struct_key(lone, {})[0] == "unknown"
    # the same node read under another environment may mean something else
    assert gen._bool_struct_key(lone, {"i": 1}) != gen._bool_struct_key(lone, {"i": 2})


def test_structure_key_failures(gen):
    with pytest.raises(KeyError):
        gen._bool_struct_key({"type": "not"}, {})
    with pytest.raises(KeyError):
        gen._bool_struct_key({"type": "and", "left": B1}, {})
    assert gen._bool_struct_key(None, {}) == ("lit", None)


# ---------------------------------------------------------------------------
# Atoms and node tests


@pytest.mark.parametrize("node, env, expected", [
    (cons(name("x"), "==", num(1)), {}, ("x", 1)),
    (cons(num(0), "==", name("x")), {}, ("x", -1)),
    (cons(name("x"), "==", num(1.0)), {}, ("x", 1)),
    (cons(name("x"), "==", num(True)), {}, ("x", 1)),
    (cons(ref("z", "i"), "==", num(0)), {"i": 2}, ("z_2", -1)),
])
def test_atoms(gen, node, env, expected):
    assert gen._atomic_bool_var(node, env) == expected


@pytest.mark.parametrize("node, message", [
    (cons(name("x"), "==", num(2)), "Unsupported atomic boolean literal"),
    (cons(name("x"), "==", name("y")), "Unsupported atomic boolean literal"),
    (cmp("==", name("x"), num(1)), "Unsupported atomic boolean literal"),
    ([1], "Non-dict atomic boolean node"),
])
def test_atom_failures(gen, node, message):
    with pytest.raises(SemanticError, match=message):
        gen._atomic_bool_var(node, {})


def test_node_tests_and_equality_extraction(gen):
    G = SciPyCSCCodeGenerator
    not_node = negation(B1, "boolean")
    assert G._is_bool_var_node(name("b", "boolean")) and not G._is_bool_var_node(name("b"))
    assert not G._is_bool_composite_node(not_node) and G._is_bool_composite_node(not_node, include_not=True)
    assert not G._is_bool_composite_node(nodes.logic("and", B1, C0))  # without the boolean mark
    assert not G._is_bool_composite_node("and")
    with pytest.raises(TypeError):
        G._is_bool_composite_node(not_node, True)  # the flag is keyword-only

    b = name("b", "boolean")
    conj = logic("and", B1, C0)
    eq = paren(paren(cmp("==", b, conj)))
    var_node, comp_node = gen._extract_bool_var_equality(eq)
    assert var_node is b and comp_node is conj
    var_node, comp_node = gen._extract_bool_var_equality(cmp("==", conj, b))
    assert var_node is b and comp_node is conj
    assert gen._extract_bool_var_equality(cons(b, "==", conj)) is None
    assert gen._extract_bool_var_equality(cmp("==", b, name("c", "boolean"))) is None
    assert gen._extract_bool_var_equality(None) is None


def test_new_boolean_auxiliaries_are_numbered_by_the_pass_list_and_skip_taken_names():
    g = generator_with_columns([dvar("_baux2", "boolean")])
    g.aux_created = []
    assert g._new_bool_aux_var() == "_baux0"
    g._ensure_aux_binary("or_flag")
    assert g._new_bool_aux_var() == "_baux2_1"  # _baux2 is a declared variable
    assert g.var_names == ["_baux2", "_baux0", "or_flag", "_baux2_1"]
    assert g.var_indices["_baux2_1"] == 3
    assert g.bounds[1] == [0, 1] and type(g.bounds[1][0]) is int
    assert g.integrality == [1, 1, 1, 1]
    assert g.aux_created == ["_baux0", "or_flag", "_baux2_1"]
