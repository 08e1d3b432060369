"""Column names of indexed names (candidate names tried against the columns and
the data) and the index utilities of the SciPy generator."""

import highspy
import pytest

import tarvo
from support.nodes import index, name, ref, set_dim
from support.scipy_models import generator
from tarvo._solve import solve_via_script
from tarvo.linear_problem_highs import export_linear_problem
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler


def make_gen(columns=(), data=None, declarations=()):
    return generator(declarations, data, list(columns))


# ---------------------------------------------------------------------------
# _multi_indexed_var_name: the usual shapes of columns and data keys

@pytest.mark.parametrize("columns, data, node, env, expected", [
    # a variable over two ranges, indices from the environment
    (["x_1_2"], {}, ref("x", "i", "j"), {"i": 1, "j": 2}, "x_1_2"),
    # a variable over a set of tuples: the fields of the tuple as indices
    (["route_A_B"], {}, ref("route", "r"), {"r": ("A", "B")}, "route_A_B"),
    (["route_A_1_2"], {}, ref("route", "r"), {"r": ("A", (1, 2))}, "route_A_1_2"),
    # a one-index variable over a range
    (["x_3"], {}, ref("x", 3), {}, "x_3"),
    # a parameter entry keyed by the tuple of its indices
    ([], {"cost[(1, 2)]": 7}, ref("cost", 1, 2), {}, "cost[(1, 2)]"),
    # text, boolean and floating-point index values are used as their text
    (["x_A"], {}, ref("x", "i"), {"i": "A"}, "x_A"),
    (["x_2.0"], {}, ref("x", 2.0), {}, "x_2.0"),
    (["x[(2.0,)]"], {}, ref("x", 2.0), {}, "x[(2.0,)]"),
    # a one-item tuple keeps its trailing comma
    (["r[('A',)]"], {}, ref("r", "t"), {"t": ("A",)}, "r[('A',)]"),
    # no index at all
    (["x[()]"], {}, ref("x"), {}, "x[()]"),
    # a tuple among several indices gives its fields as well
    (["x_1_A_B"], {}, ref("x", 1, "t"), {"t": ("A", "B")}, "x_1_A_B"),
    # a bracketed base name is cleaned before the indices are appended
    (["y_1_2_3"], {}, ref("y[(1, 2)]", 3), {}, "y_1_2_3"),
    (["y_a_"], {}, ref("y[a]"), {}, "y_a_"),
])
def test_existing_name_is_found(columns, data, node, env, expected):
    gen = make_gen(columns, data)
    assert gen._multi_indexed_var_name(node, env) == expected


def test_candidates_are_tried_in_their_fixed_order():
    # Every candidate for route[r] with r = ('A', 'B') exists; removing the
    # winner each time exposes the next one.
    order = ["route[('A', 'B')]", "route[(('A', 'B'),)]", "route_A_B"]
    node = ref("route", "r")
    env = {"r": ("A", "B")}
    for k in range(len(order)):
        gen = make_gen(reversed(order[k:]))
        assert gen._multi_indexed_var_name(node, env) == order[k]

    # Two indices: the tuple form before the underscore form.
    for columns, expected in [(["x_1_2", "x[(1, 2)]"], "x[(1, 2)]"), (["x_1_2"], "x_1_2")]:
        gen = make_gen(columns)
        assert gen._multi_indexed_var_name(ref("x", 1, 2), {}) == expected

    # One index: the tuple form before the underscore form; the cleaned
    # bracketed base comes last.
    node = ref("y[(1, 2)]", 3)
    order = ["y[(1, 2)][(3,)]", "y[(1, 2)]_3", "y_1_2_3"]
    for k in range(len(order)):
        gen = make_gen(order[k:][::-1])
        assert gen._multi_indexed_var_name(node, {}) == order[k]


def test_candidate_order_wins_over_columns_before_data():
    # The earlier candidate is found in the data even though a later one is a column.
    gen = make_gen(["x_1_2"], {"x[(1, 2)]": 5})
    assert gen._multi_indexed_var_name(ref("x", 1, 2), {}) == "x[(1, 2)]"
    # The same candidate as column and data key is simply that name.
    gen = make_gen(["x_3"], {"x_3": 1})
    assert gen._multi_indexed_var_name(ref("x", 3), {}) == "x_3"


def test_unmatched_name_gives_the_declared_name():
    gen = make_gen(["y_1"], {"z": 1})
    assert gen._multi_indexed_var_name(ref("x", 1), {}) == "x"
    assert gen._multi_indexed_var_name(ref("x"), {}) == "x"
    assert gen._multi_indexed_var_name({"type": "indexed_name", "name": "x"}, {}) == "x"


def test_iterator_missing_from_environment_contributes_none():
    node = ref("x", "k")
    assert make_gen(["x_1"])._multi_indexed_var_name(node, {}) == "x"
    assert make_gen(["x_None"])._multi_indexed_var_name(node, {"j": 1}) == "x_None"
    # An index node without a name contributes None as well.
    nameless = ref("x", {"type": "field_access_index"})
    assert make_gen(["x[(None,)]"])._multi_indexed_var_name(nameless, {}) == "x[(None,)]"


def test_linear_form_pair_is_unwrapped_to_its_constant():
    gen = make_gen(["x_5"])
    assert gen._multi_indexed_var_name(ref("x", "k"), {"k": ({"x_1": 1.0}, 5)}) == "x_5"
    # A pair whose first item is not a map is a tuple index value.
    gen = make_gen(["x_5", "x[(1, 5)]"])
    assert gen._multi_indexed_var_name(ref("x", "k"), {"k": (1, 5)}) == "x[(1, 5)]"


def test_number_literal_index_takes_its_value_without_the_callable():
    calls = []

    def evaluate(node, env):
        calls.append(node)
        return ({}, 99)

    gen = make_gen(["x_3_99"])
    node = ref("x", 3, "i")
    assert gen._multi_indexed_var_name(node, {"i": 1}, evaluate) == "x_3_99"
    assert calls == [index("i")]


def test_callable_index_evaluator():
    seen = []

    def evaluate(node, env):
        seen.append((node, env))
        return ({}, 4)

    gen = make_gen(["x_4"])
    env = {"i": 1}
    node = ref("x", "i")
    assert gen._multi_indexed_var_name(node, env, evaluate) == "x_4"
    assert seen == [(index("i"), {"i": 1})]

    # Given by keyword, returning a list, or a linear-form pair as the value.
    assert gen._multi_indexed_var_name(node, env, eval_index_expr=lambda n, e: [{}, 4]) == "x_4"
    assert gen._multi_indexed_var_name(node, env, lambda n, e: ({}, ({}, 4))) == "x_4"


@pytest.mark.parametrize("result", [({}, 1, 2), ({},), ()])
def test_callable_must_return_exactly_two_items(result):
    gen = make_gen(["x_1"])
    with pytest.raises(ValueError):
        gen._multi_indexed_var_name(ref("x", "i"), {}, lambda n, e: result)


def test_callable_exceptions_pass_through_unchanged():
    class Boom(Exception):
        pass

    err = Boom("no index")

    def evaluate(node, env):
        raise err

    gen = make_gen(["x_1"])
    with pytest.raises(Boom) as info:
        gen._multi_indexed_var_name(ref("x", "i"), {}, evaluate)
    assert info.value is err


def test_non_indexed_node_yields_its_name_without_lookup():
    gen = make_gen(["x_1"], {"p": 1})
    assert gen._multi_indexed_var_name({"type": "name", "name": "whatever"}, {}) == "whatever"
    assert gen._multi_indexed_var_name({"type": "name", "name": "x", "dimensions": [index(1)]}, {}) == "x"


@pytest.mark.parametrize("node, missing", [
    ({"type": "name", "value": "x"}, "name"),          # a name node keeps its name in value
    ({"name": "x", "dimensions": []}, "type"),
    ({"type": "indexed_name", "dimensions": []}, "name"),
    (ref("x", {"type": "number_literal_index"}), "value"),
])
def test_missing_fields_raise_key_error(node, missing):
    gen = make_gen(["x_1"])
    with pytest.raises(KeyError) as info:
        gen._multi_indexed_var_name(node, {})
    assert info.value.args == (missing,)


def test_result_must_be_text():
    gen = make_gen()
    with pytest.raises(TypeError, match=r"^Expected str, got int$"):
        gen._multi_indexed_var_name({"type": "name", "name": 5}, {})


def test_lookup_changes_nothing():
    gen = make_gen(["x_1"], {"p": 1})
    before = (gen.var_names, gen.var_indices, gen.data_dict)
    gen._multi_indexed_var_name(ref("x", "i"), {"i": 7})
    assert (gen.var_names, gen.var_indices, gen.data_dict) == before


# ---------------------------------------------------------------------------
# Index utilities

@pytest.mark.parametrize("base, indices, tuple_indexed, expected", [
    ("x", [(1, 2.0), "a b"], False, "x_1_2_a_b"),
    ("x", [("A", "B")], True, "x_A_B"),
    ("x", [(3, ("a", 2.0))], True, "x_3_a_2.0"),
    ("x", [1.5, -2.0, 0], False, "x_1.5_-2_0"),
    ("x", ["it's \"q\" z"], False, "x_its_q_z"),
    ("x", [None, True], False, "x_None_True"),
    ("x", [1e19], False, "x_10000000000000000000"),
    ("x", [float("inf")], False, "x_inf"),
    ("x", [], False, "x_"),
])
def test_format_varname(base, indices, tuple_indexed, expected):
    assert make_gen()._format_varname(base, indices, tuple_indexed) == expected


DECLS = [
    {"name": "Routes", "type": "set_of_tuples"},
    {"name": "Ext", "type": "set_of_tuples_external"},
    {"name": "S", "type": "set"},
]


@pytest.mark.parametrize("decl, expected", [
    ({"dimensions": [set_dim("Routes")]}, True),
    ({"dimensions": [set_dim("Ext")]}, True),
    ({"dimensions": [set_dim("S")]}, False),
    ({"dimensions": [set_dim("Undeclared")]}, False),
    ({"dimensions": [set_dim("Routes"), set_dim("Routes")]}, False),
    ({"dimensions": [{"type": "named_range_dimension", "name": "Routes"}]}, False),
    ({"name": "x"}, False),
    (None, False),
])
def test_is_tuple_indexed(decl, expected):
    assert make_gen(declarations=DECLS)._is_tuple_indexed(decl) is expected


@pytest.mark.parametrize("dim, literal, field", [
    ({"type": "number_literal_index", "value": 1}, True, False),
    ({"type": "field_access_index"}, False, True),
    ({"type": "name_reference_index"}, False, False),
    ({}, False, False),
    ([("type", "field_access_index")], False, False),
    (None, False, False),
    (3, False, False),
])
def test_index_kind_predicates(dim, literal, field):
    gen = make_gen()
    assert gen._is_number_literal_index(dim) is literal
    assert gen._is_field_access_index(dim) is field


def test_normalize_index_for_varname_returns_its_argument():
    value = ("A", [1])
    assert make_gen()._normalize_index_for_varname(value) is value


def field_access(base, field):
    return {"type": "field_access_index", "base": base, "field": field}


@pytest.mark.parametrize("base, field, env, expected", [
    (name("r", "Route"), "dst", {"r": ("A", "B")}, "B"),
    (name("r", "Route"), "src", {"r": ["A", "B"]}, "A"),
    (name("r", "Route"), "missing", {"r": ("A", "B")}, "A"),   # unknown field: first item
    (name("r"), "dst", {"r": ("A", "B")}, "A"),                 # no tuple type: first item
    (name("r", "Route"), "dst", {"r": ()}, None),
    (name("r"), "dst", {"r": {"dst": "Z"}}, "Z"),
    (name("r"), "dst", {"r": {"src": "Z"}}, None),
    (name("r"), "dst", {}, None),                              # the text "r" itself
    (name("r"), "dst", {"r": 4}, None),
    ({"type": "number", "value": 4}, "dst", {}, None),              # evaluated base
])
def test_extract_field_access_index(base, field, env, expected):
    gen = make_gen()
    gen.tuple_types = {"Route": [{"name": "src"}, {"name": "dst"}]}
    assert gen._extract_field_access_index(field_access(base, field), env) == expected


def test_extract_tuple_index():
    gen = make_gen()
    dim = {"elements": ["A", {"type": "name", "name": "i"}, {"name": "j"},
                        {"type": "number", "value": 3}]}
    assert gen._extract_tuple_index(dim, {"i": 5}) == ("A", 5, "j", 3.0)
    assert gen._extract_tuple_index({"elements": []}, {}) == ()
    # Without elements the node itself is evaluated.
    assert gen._extract_tuple_index({"type": "number", "value": 3}, {}) == 3.0


@pytest.mark.parametrize("dim, env, expected", [
    ({"type": "number", "value": 3}, {}, 3.0),
    ({"type": "string_literal", "value": "i"}, {"i": 9}, 9),
    ({"type": "string_literal", "value": "D"}, {}, [1, 2]),     # a data entry
    ({"type": "string_literal", "value": "D"}, {"D": "env"}, "env"),
    ({"type": "string_literal", "value": "Q"}, {}, "Q"),
])
def test_extract_normal_index(dim, env, expected):
    gen = make_gen(data={"D": [1, 2]})
    assert gen._extract_normal_index(dim, env) == expected


# ---------------------------------------------------------------------------
# Index texts that join alike: x["a"]["b_c"] and x["a_b"]["c"] are both
# spelled x_a_b_c; the later column is x_a_b_c__2, and every lookup of
# x[a][b] reaches its own column.

CLASH_SETS = '''{string} A = {"a", "a_b"};
{string} B = {"c", "b_c"};
'''

# Each column is held by another kind of constraint (a simple bound, a
# forall over tuples with field indices, a sum, a filtered forall, an
# implication), and the weights make the optimum unique: one lookup reaching
# the wrong column changes it.
TOLD_APART = CLASH_SETS + '''tuple pair { string a; string b; }
{pair} P = {<"a_b", "c">};
dvar float+ x[A][B] in 0..10;
maximize x["a"]["c"] + 2 * x["a"]["b_c"] + 4 * x["a_b"]["c"] + 3 * x["a_b"]["b_c"];
subject to {
  x["a"]["b_c"] <= 1;
  forall(p in P) x[p.a][p.b] <= 2;
  sum(b in B) x["a"][b] <= 4;
  forall(a in A: a == "a_b") x[a]["b_c"] + x[a]["c"] <= 7;
  x["a_b"]["c"] >= 1 => x["a"]["c"] <= 2.5;
}
'''

# Integer ranges: y[1][11] and y_1[11] are both spelled y_1_11.
INTEGER_RANGES = '''dvar float+ y[1..1][11..12] in 0..5;
dvar float+ y_1[11..12] in 0..5;
maximize sum(j in 11..12) (y[1][j] + 2 * y_1[j]);
subject to {
  forall(j in 11..12) y[1][j] <= j - 10;
  y_1[11] <= 3;
  forall(j in 12..12) y_1[j] <= 4;
}
'''

# Tuples whose fields join alike: t[<"a_b", "c", 1>] and t[<"a", "b_c", 1>]
# are both spelled t_a_b_c_1. Each is read by a tuple written in the model, a
# sum over the set with a filter, and an implication.
TUPLES_ALIKE = '''tuple pair { string a; string b; int k; }
{pair} P = {<"a_b", "c", 1>, <"a", "b_c", 1>, <"z", "z", 2>};
dvar float+ t[P] in 0..10;
maximize sum(p in P) t[p] + 2 * t[<"a", "b_c", 1>];
subject to {
  t[<"a", "b_c", 1>] <= 1;
  sum(p in P: p.k == 1) t[p] <= 4;
  t[<"z", "z", 2>] >= 1 => t[<"a_b", "c", 1>] <= 2.5;
}
'''

# A scalar declared first keeps its name.
SCALAR_FIRST = '''dvar float y_1 in 0..7;
dvar float y[1..2] in 0..1;
maximize y_1 + y[1] + 3 * y[2];
subject to { y[1] <= 0.5; }
'''


@pytest.mark.parametrize("text, objective, solution", [
    (CLASH_SETS + "dvar float+ x[A][B] in 0..1;\nmaximize sum(a in A, b in B) x[a][b];", 4.0,
     {"x_a_c": 1, "x_a_b_c": 1, "x_a_b_c__2": 1, "x_a_b_b_c": 1}),
    (TOLD_APART, 27.5, {"x_a_c": 2.5, "x_a_b_c": 1, "x_a_b_c__2": 2, "x_a_b_b_c": 5}),
    (INTEGER_RANGES, 17.0, {"y_1_11": 1, "y_1_12": 2, "y_1_11__2": 3, "y_1_12__2": 4}),
    (SCALAR_FIRST, 10.5, {"y_1": 7, "y_1__2": 0.5, "y_2": 1}),
    (TUPLES_ALIKE, 15.5, {"t_a_b_c_1": 2.5, "t_a_b_c_1__2": 1, "t_z_z_2": 10}),
], ids=["sum", "told-apart", "integer-ranges", "scalar-first", "tuples"])
def test_models_with_columns_spelled_alike_solve(text, objective, solution, tmp_path):
    path = tmp_path / "model.mod"
    path.write_text(text)
    for results in (tarvo.solve(path), solve_via_script(path)):
        assert results["status"] == "OPTIMAL"
        assert results["objective_value"] == pytest.approx(objective, abs=1e-6)
        got = {name: value for name, value in results["solution"].items() if name in solution}
        assert got == pytest.approx(solution, abs=1e-6)


@pytest.mark.parametrize("suffix", [".lp", ".mps"])
def test_written_files_keep_the_renamed_column(suffix, tmp_path):
    ast, data = OPLCompiler().parse(TOLD_APART)
    problem = SciPyCSCCodeGenerator(ast, data).build_problem()
    path = tmp_path / f"model{suffix}"
    export_linear_problem(problem, path)
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.readModel(str(path))
    h.run()
    values = dict(zip(h.getLp().col_names_, h.getSolution().col_value))
    assert {name: values[name] for name in ("x_a_c", "x_a_b_c", "x_a_b_c__2", "x_a_b_b_c")} == \
        pytest.approx({"x_a_c": 2.5, "x_a_b_c": 1, "x_a_b_c__2": 2, "x_a_b_b_c": 5}, abs=1e-6)


def test_scalar_after_a_column_of_its_name_is_refused():
    ast, data = OPLCompiler().parse("dvar float y[1..2];\ndvar float y_1;\nminimize y_1;")
    with pytest.raises(SemanticError) as info:
        SciPyCSCCodeGenerator(ast, data).build_problem()
    assert str(info.value) == ("Duplicate column name 'y_1': the scalar variable 'y_1' has the name of a column "
                               "of 'y' declared before it; rename one of the variables (or declare the scalar first). "
                               "(in the declaration of 'y_1' at line 2)")
    assert info.value.lineno == 2
