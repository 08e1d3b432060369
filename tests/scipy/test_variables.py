"""Decision-variable declarations and the variable pass: columns, their
bounds and integrality, the script lines of the variable section, and the
emitted script run for real."""

import ast as pyast

import pytest

from support.nodes import binop, dvar, dvar_over, model, name, named_range_dim, num, set_dim
from support.nodes import range_index as rng
from support.scipy_models import run_script
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator


def dvar_indexed(n, dims, var_type=None, iterators=(), **fields):
    """As the parser writes a declaration: with its iterators (`x[p in P]`), and untyped without `var_type`."""
    return dvar_over(n, *dims, var_type=var_type, iterators=[{"iterator": i} for i in iterators], **fields)


def set_decl(n, value=None):
    d = {"type": "set_declaration", "name": n}
    if value is not None:
        d["value"] = value
    return d


def tuple_set(n, value):
    return {"type": "set_of_tuples", "name": n, "value": value}


def run_pass(declarations, data=None):
    """The variable pass alone; the generator and the lines it wrote."""
    gen = SciPyCSCCodeGenerator(model(declarations), data or {})
    gen._build_variables()
    return gen, gen.scipy_code_lines


def columns(decl, data=None, declarations=()):
    """One declaration through its handler, with fresh lists."""
    gen = SciPyCSCCodeGenerator(model(list(declarations) + [decl]), data or {})
    names, bounds, integ = [], [], []
    handler = (gen._handle_indexed_variable_declaration if decl["type"] == "dvar_indexed"
               else gen._handle_scalar_variable_declaration)
    handler(decl, names, bounds, integ)
    return gen, names, bounds, integ


def comment_lines(lines):
    return [line for line in lines if line.startswith("# OPL: dvar")]


def rhs(line):
    return pyast.literal_eval(line.split(" = ", 1)[1])


# ---------------------------------------------------------------------------
# Scalar declarations

@pytest.mark.parametrize("var_type, bounds, integ", [
    ("boolean", [0, 1], 1),
    ("int+", [0, None], 1),
    ("int", [None, None], 1),
    ("float+", [0, None], 0),
    ("float", [None, None], 0),
    ("something", [None, None], 0),
    (None, [None, None], 0),
])
def test_scalar_variable_bounds_follow_the_type(var_type, bounds, integ):
    gen, names, got_bounds, got_integ = columns(dvar("b", var_type))
    assert (names, got_bounds, got_integ) == (["b"], [bounds], [integ])
    assert gen.var_indices == {"b": 0}


def test_scalar_variable_ignores_declared_bounds_and_writes_no_line():
    gen, names, bounds, integ = columns(dvar("x", "float", lower_bound=num(3), upper_bound=num(4)))
    assert bounds == [[None, None]]
    assert gen.scipy_code_lines == []


def test_handlers_append_to_the_callers_lists():
    gen = SciPyCSCCodeGenerator(model(), {})
    names, bounds, integ = ["a"], [[1, 2]], [0]
    gen._handle_scalar_variable_declaration(dvar("x", "boolean"), names, bounds, integ)
    gen._handle_indexed_variable_declaration(dvar_indexed("y", [rng(1, 2)], "int+"), names, bounds, integ)
    assert names == ["a", "x", "y_1", "y_2"]
    assert bounds == [[1, 2], [0, 1], [0, None], [0, None]]
    assert integ == [0, 1, 1, 1]
    assert gen.var_indices == {"x": 1, "y_1": 2, "y_2": 3}


@pytest.mark.parametrize("args, message", [
    (([], [], [], []), "Argument 'decl' has incorrect type (expected dict, got list)"),
    ((dvar("x"), (), [], []), "Argument 'var_names' has incorrect type (expected list, got tuple)"),
    ((dvar("x"), [], None, []), "Argument 'bounds' has incorrect type (expected list, got NoneType)"),
])
def test_handler_argument_checks(args, message):
    gen = SciPyCSCCodeGenerator(model(), {})
    for handler in (gen._handle_scalar_variable_declaration, gen._handle_indexed_variable_declaration):
        with pytest.raises(TypeError) as info:
            handler(*args)
        assert str(info.value).startswith(message)


# ---------------------------------------------------------------------------
# Indexed declarations: bounds

@pytest.mark.parametrize("var_type, fields, bounds, integ", [
    ("boolean", {"upper_bound": num(5)}, [0, 5.0], 1),
    ("int+", {"lower_bound": num(-3)}, [-3.0, None], 1),
    ("int+", {"lower_bound": None}, [None, None], 1),
    ("float", {"lower_bound": num(1), "upper_bound": num(2.5)}, [1.0, 2.5], 0),
    ("float+", {"upper_bound": 7}, [0, 7], 0),          # a bound that is not a node stands as given
])
def test_indexed_declaration_bounds(var_type, fields, bounds, integ):
    _, names, got_bounds, got_integ = columns(dvar_indexed("x", [rng(1, 2)], var_type, **fields))
    assert names == ["x_1", "x_2"]
    assert got_bounds == [bounds, bounds]
    assert got_integ == [integ, integ]
    assert [type(b) for b in got_bounds[0]] == [type(b) for b in bounds]


# ---------------------------------------------------------------------------
# Indexed declarations: columns and the comment line

@pytest.mark.parametrize("decl, data, extra, expected_names, line", [
    # one range
    (dvar_indexed("x", [rng(1, 3)], "float"), {}, [],
     ["x_1", "x_2", "x_3"], "# OPL: dvar float x[range(1, 3 + 1)]"),
    # a range and a set: the last dimension varies fastest
    (dvar_indexed("x", [rng(1, 2), set_dim("S")], "int"), {"S": ["a", "b"]}, [set_decl("S")],
     ["x_1_a", "x_1_b", "x_2_a", "x_2_b"], "# OPL: dvar int x[range(1, 2 + 1), S]"),
    # bounds written over parameters keep their source text; names without data count as 1
    (dvar_indexed("y", [rng(num(0), binop("-", name("n"), num(1)))]), {"n": 3}, [],
     ["y_0", "y_1", "y_2"], "# OPL: dvar None y[range(0, (n - 1) + 1)]"),
    (dvar_indexed("y", [rng(num(1), name("m"))], "float"), {}, [],
     ["y_1"], "# OPL: dvar float y[range(1, m + 1)]"),
    # fractional bounds are truncated
    (dvar_indexed("x", [rng(1.7, 3.2)]), {}, [], ["x_1", "x_2", "x_3"], "# OPL: dvar None x[range(1.7, 3.2 + 1)]"),
    # empty domains: no columns, but the line is written
    (dvar_indexed("x", [rng(3, 1)], "int"), {}, [], [], "# OPL: dvar int x[range(3, 1 + 1)]"),
    (dvar_indexed("x", [rng(1, 2), set_dim("T")], "int"), {}, [], [], "# OPL: dvar int x[range(1, 2 + 1), T]"),
    # a named inline range
    (dvar_indexed("z", [named_range_dim("R")], "int"), {"m": 2},
     [{"type": "range_declaration_inline", "name": "R", "start": num(0), "end": name("m")}],
     ["z_0", "z_1", "z_2"], "# OPL: dvar int z[range(0, m + 1)]"),
    # a tuple element among several dimensions gives the texts of its fields
    (dvar_indexed("w", [set_dim("P"), rng(1, 1)]), {}, [tuple_set("P", [[1, "a"]])],
     ["w_1_a_1"], "# OPL: dvar None w[P, range(1, 1 + 1)]"),
    # a dimension of another kind adds nothing
    (dvar_indexed("v", [{"type": "odd"}, rng(1, 2)]), {}, [], ["v_1", "v_2"], "# OPL: dvar None v[range(1, 2 + 1)]"),
    (dvar_indexed("u", []), {}, [], ["u_"], "# OPL: dvar None u[]"),
])
def test_product_columns_and_comment_line(decl, data, extra, expected_names, line):
    gen, names, bounds, integ = columns(decl, data, extra)
    assert names == expected_names
    assert len(bounds) == len(integ) == len(names)
    assert gen.var_indices == {n: i for i, n in enumerate(names)}
    assert comment_lines(gen.scipy_code_lines) == [line]


@pytest.mark.parametrize("decl, data, extra, expected_names", [
    (dvar_indexed("x", [set_dim("S")], "int"), {"S": ["a", "b"]}, [set_decl("S")], ["x_a", "x_b"]),
    (dvar_indexed("x", [set_dim("S")]), {"S": [1, 2.5]}, [], ["x_1", "x_2.5"]),
    # no data: the declaration's value
    (dvar_indexed("x", [set_dim("S")]), {}, [set_decl("S", ["u", "v"])], ["x_u", "x_v"]),
    (dvar_indexed("x", [set_dim("S")]), {}, [set_decl("S")], []),
    (dvar_indexed("x", [set_dim("Q")]), {}, [], []),
    # a set of tuples: each column carries the texts of the tuple's fields
    (dvar_indexed("x", [set_dim("P")], "boolean", iterators=["p"]), {},
     [tuple_set("P", [[1, "a"], [2, "b"]])], ["x_1_a", "x_2_b"]),
    (dvar_indexed("x", [set_dim("P")]), {"P": [["it's", 1]]}, [tuple_set("P", [])], ["x_it's_1"]),
])
def test_single_named_set_columns(decl, data, extra, expected_names):
    gen, names, bounds, integ = columns(decl, data, extra)
    assert names == expected_names
    assert gen.var_indices == {n: i for i, n in enumerate(names)}
    assert comment_lines(gen.scipy_code_lines) == []


def test_a_set_known_only_by_its_declaration_gives_no_columns_as_one_of_two_dimensions():
    _, names, _, _ = columns(dvar_indexed("x", [set_dim("S"), rng(1, 2)]), {}, [set_decl("S", ["u", "v"])])
    assert names == []


@pytest.mark.parametrize("decl, extra, exc, text", [
    (dvar_indexed("x", [named_range_dim("R")]), [], SemanticError, "Not found: range 'R'"),
    (dvar_indexed("x", [{"type": "range_index", "start": 1, "end": num(2)}]), [], SemanticError,
     "Semantic Error: Unsupported expr in index bound type: <class 'int'>"),
    (dvar_indexed("x", [{"type": "range_index", "start": num(1)}]), [], KeyError, "end"),
    (dvar_indexed("x", [{"name": "S"}, rng(1, 2)]), [], KeyError, "type"),
    ({"type": "dvar_indexed", "name": "x"}, [], KeyError, "dimensions"),
])
def test_indexed_declaration_failures(decl, extra, exc, text):
    with pytest.raises(exc) as info:
        columns(decl, {}, extra)
    assert text in str(info.value)


# ---------------------------------------------------------------------------
# Columns spelled alike: the later one takes a free suffix, unless lookups
# could not tell the two apart or a scalar would lose its name

@pytest.mark.parametrize("declarations, data, names", [
    # set elements with underscores that join to the same name
    ([set_decl("S"), set_decl("T"), dvar_indexed("x", [set_dim("S"), set_dim("T")])],
     {"S": ["a_b", "a"], "T": ["c", "b_c"]}, ["x_a_b_c", "x_a_b_b_c", "x_a_c", "x_a_b_c__2"]),
    # a variable whose name carries an underscore, over integer ranges
    ([dvar_indexed("y", [rng(1, 1), rng(11, 12)]), dvar_indexed("y_1", [rng(11, 12)])], {},
     ["y_1_11", "y_1_12", "y_1_11__2", "y_1_12__2"]),
    # a scalar declared before the indexed variable keeps its name
    ([dvar("x_1"), dvar_indexed("x", [rng(1, 2)])], {}, ["x_1", "x_1__2", "x_2"]),
    # the suffix skips names that columns (declared later too), declarations and data entries have
    ([dvar("x_1"), dvar_indexed("x", [rng(1, 2)]), dvar("x_1__2"), set_decl("x_1__3")], {"x_1__4": 1},
     ["x_1", "x_1__5", "x_2", "x_1__2"]),
    # three columns spelled alike
    ([dvar("z_a_b"), dvar_indexed("z", [set_dim("S")]), dvar_indexed("z_a", [set_dim("T")])],
     {"S": ["a_b"], "T": ["b"]}, ["z_a_b", "z_a_b__2", "z_a_b__3"]),
])
def test_columns_spelled_alike_are_renamed(declarations, data, names):
    gen = SciPyCSCCodeGenerator(model(declarations), data)
    assert gen.build_problem().var_names == names
    assert gen.var_indices == {n: i for i, n in enumerate(names)}
    assert gen.build_problem().var_names == names  # the same on every build
    gen._build_variables()  # also over the entries an earlier pass left
    assert gen.var_names == names


@pytest.mark.parametrize("declarations, data, column, reason", [
    # a scalar declared after the indexed variable would have to give up its name
    ([dvar_indexed("x", [rng(1, 2)]), dvar("x_2", lineno=4)], {}, "x_2",
     "the scalar variable 'x_2' has the name of a column of 'x' declared before it"),
    # one set listing equal elements: lookups could not tell the columns apart
    ([set_decl("S"), dvar_indexed("x", [set_dim("S")], lineno=4)], {"S": ["a", "a"]}, "x_a",
     "two columns of 'x' have the same index values"),
    ([set_decl("S"), dvar_indexed("x", [set_dim("S"), rng(1, 1)], lineno=4)], {"S": [1, "1"]}, "x_1_1",
     "two columns of 'x' have the same index values"),
    ([dvar_indexed("x", [rng(1, 2)]), dvar_indexed("x", [rng(2, 3)], lineno=4)], {}, "x_2",
     "two columns of 'x' have the same index values"),
    # the same scalar twice
    ([dvar("z"), dvar("z", lineno=4)], {}, "z", "the variable 'z' is declared twice"),
    # the message shows the name as a literal, line breaks escaped
    ([dvar("a\nb"), dvar("a\nb", lineno=4)], {}, "a\\nb", "the variable 'a\\nb' is declared twice"),
])
def test_duplicate_column_names_raise(declarations, data, column, reason):
    gen = SciPyCSCCodeGenerator(model(declarations), data)
    with pytest.raises(SemanticError) as info:
        gen.build_problem()
    assert str(info.value).startswith(f"Duplicate column name '{column}': {reason}")
    assert info.value.lineno == 4
    # the failed pass leaves the generator's column lists as they were
    assert gen.var_names == []


def test_renamed_columns_are_found_by_their_indices():
    gen = SciPyCSCCodeGenerator(model([set_decl("S"), set_decl("T"),
                                       dvar_indexed("x", [set_dim("S"), set_dim("T")])]),
                                {"S": ["a", "a_b"], "T": ["c", "b_c"]})
    gen.build_problem()
    node = {"type": "indexed_name", "name": "x",
            "dimensions": [{"type": "name_reference_index", "name": "i"},
                           {"type": "name_reference_index", "name": "j"}]}
    for i, j, column in [("a", "b_c", "x_a_b_c"), ("a_b", "c", "x_a_b_c__2"), ("a_b", "b_c", "x_a_b_b_c")]:
        assert gen._resolve_variable("x", [i, j]) == (True, column, False)
        assert gen._multi_indexed_var_name(node, {"i": i, "j": j}) == column


def test_renaming_spans_handler_calls_on_the_same_lists():
    gen = SciPyCSCCodeGenerator(model(), {})
    names, bounds, integ = [], [], []
    gen._handle_scalar_variable_declaration(dvar("x_2"), names, bounds, integ)
    gen._handle_indexed_variable_declaration(dvar_indexed("x", [rng(1, 3)]), names, bounds, integ)
    assert names == ["x_2", "x_1", "x_2__2", "x_3"]
    assert gen.var_indices == {"x_2": 0, "x_1": 1, "x_2__2": 2, "x_3": 3}
    # a scalar after them is refused; the columns made before stay
    with pytest.raises(SemanticError, match="Duplicate column name 'x_3'"):
        gen._handle_scalar_variable_declaration(dvar("x_3"), names, bounds, integ)
    assert names == ["x_2", "x_1", "x_2__2", "x_3"]
    assert bounds == [[None, None]] * 4


def test_duplicate_of_an_auxiliary_column_is_refused():
    gen = SciPyCSCCodeGenerator(model([dvar_indexed("b", [rng(1, 2)])]), {})
    gen._ensure_aux_binary("b_2")
    with pytest.raises(SemanticError, match="Duplicate column name 'b_2'"):
        gen._build_variables()


def test_rebuilding_does_not_count_earlier_columns_as_duplicates():
    decls = [dvar("x", "boolean"), dvar_indexed("y", [rng(1, 2)], "int+")]
    gen = SciPyCSCCodeGenerator(model(decls), {})
    first = gen.build_problem()
    second = gen.build_problem()
    assert first.var_names == second.var_names == ["x", "y_1", "y_2"]
    gen._build_variables()
    gen._build_variables()
    assert gen.var_names == ["x", "y_1", "y_2"]
    assert gen.var_indices == {"x": 0, "y_1": 1, "y_2": 2}


# ---------------------------------------------------------------------------
# The variable pass and its script lines

def test_pass_writes_the_variable_section():
    gen, lines = run_pass([dvar("x", "boolean"), dvar_indexed("y", [rng(1, 2)], "int+")])
    assert lines == [
        "# Variable definitions",
        "# OPL: dvar int+ y[range(1, 2 + 1)]",
        "var_names = ['x', 'y_1', 'y_2']",
        "# Alias: y['1']",
        "# Alias: y['2']",
        "bounds = [[0, 1], [0, None], [0, None]]",
        "integrality = [1, 1, 1]",
    ]
    assert gen.var_names == ["x", "y_1", "y_2"]
    assert gen.bounds == [[0, 1], [0, None], [0, None]]
    assert gen.integrality == [1, 1, 1]


def test_pass_without_decision_variables():
    decls = [{"type": "dexpr"}, {"type": "dexpr_indexed"}, set_decl("S"),
             {"type": "parameter_inline", "name": "p", "value": 1},
             {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": num(2)},
             {"type": "set_of_tuples_external", "name": "T"}]
    gen, lines = run_pass(decls)
    assert lines == ["# Variable definitions", "var_names = []", "bounds = []", "integrality = []"]
    assert gen.integrality == []


@pytest.mark.parametrize("column, alias", [
    ("x_1_2", "# Alias: x['1_2']"),
    ("flow_in_3", "# Alias: flow['in_3']"),
    ("x_é1", "# Alias: x['é1']"),           # letters of any script count
    ("x_١٢", "# Alias: x['١٢']"),
    ("y", None),
    ("x_", None),
    ("_x", None),
    ("x__", None),
    ("x_1.5", None),
    ("x_-1", None),
    ("x_a b", None),
    ("x_é-", None),
    ("x[(1, 'a')]", None),
])
def test_alias_comments(column, alias):
    _, lines = run_pass([dvar(column)])
    assert [line for line in lines if line.startswith("# Alias")] == ([alias] if alias else [])


def test_tuple_types_are_replaced_by_the_pass():
    first = [{"name": "a"}]
    second = [{"name": "b"}, {"name": "c"}]
    decls = [{"type": "tuple_type", "name": "T", "fields": first},
             {"type": "tuple_type", "name": "T", "fields": second}]
    gen = SciPyCSCCodeGenerator(model(decls), {})
    gen.tuple_types = {"Old": []}
    gen._build_variables()
    assert gen.tuple_types == {"T": second}
    assert gen.tuple_types["T"] is second


@pytest.mark.parametrize("decl, exc, text", [
    ({"type": "objective_thing", "name": "q"}, SemanticError,
     "the back end does not take a node of kind 'objective_thing' as a declaration"),
    ({"type": 7}, SemanticError, "the back end does not take a node without a kind as a declaration"),
    ({"name": "q"}, KeyError, "type"),
    ({"type": "tuple_type", "name": "T"}, KeyError, "fields"),
    ({"type": "dvar"}, KeyError, "name"),
])
def test_pass_failures_leave_the_columns(decl, exc, text):
    gen = SciPyCSCCodeGenerator(model([dvar("keep", "boolean")]), {})
    gen.build_problem()
    gen.ast = model([dvar("x"), decl])
    with pytest.raises(exc) as info:
        gen._build_variables()
    assert text in str(info.value)
    assert gen.var_names == ["keep"]
    assert gen.bounds == [[0, 1]]


def test_model_text_with_line_breaks_stays_on_one_comment_line():
    decl = dvar_indexed("x\ny", [rng(num(1), name("n\rm")), set_dim("S\u2028T")], "fl\noat")
    gen = SciPyCSCCodeGenerator(model([decl]), {})
    gen._build_variables()
    lines = gen.scipy_code_lines
    assert "# OPL: dvar fl\\noat x\\ny[range(1, n\\rm + 1), S\\u2028T]" in lines
    for line in lines:
        assert len(line.splitlines()) <= 1


def test_alias_of_a_name_with_a_line_break_stays_on_one_line():
    gen, lines = run_pass([dvar_indexed("a\nb", [rng(1, 1)])])
    assert "# Alias: a\\nb['1']" in lines
    assert rhs(lines[lines.index("# Alias: a\\nb['1']") - 1]) == ["a\nb_1"]


# ---------------------------------------------------------------------------
# The emitted script, executed

def test_emitted_script_solves_over_the_declared_columns(capsys):
    decls = [set_decl("S"), tuple_set("P", [[1, "a"], [2, "b"]]),
             dvar("b", "boolean"),
             dvar_indexed("x", [rng(1, 2), set_dim("S")], "int+", upper_bound=num(4)),
             dvar_indexed("t", [set_dim("P")], "float", lower_bound=num(-1.5), upper_bound=num(2))]
    gen = SciPyCSCCodeGenerator(model(decls), {"S": ["a", "b"]})
    code = gen.generate_code()
    out = run_script(code)
    assert out["status"] == "OPTIMAL"
    assert list(out["solution"]) == ["b", "x_1_a", "x_1_b", "x_2_a", "x_2_b", "t_1_a", "t_2_b"]
    lines = code.splitlines()
    assert rhs(next(line for line in lines if line.startswith("bounds = "))) == (
        [[0, 1]] + [[0, 4.0]] * 4 + [[-1.5, 2.0]] * 2)
    assert rhs(next(line for line in lines if line.startswith("integrality = "))) == [1, 1, 1, 1, 1, 0, 0]


def test_emitted_script_with_line_breaks_in_names_runs(capsys):
    decl = dvar_indexed("x\ny", [rng(num(1), name("n\rm"))], "float+")
    code = SciPyCSCCodeGenerator(model([decl]), {}).generate_code()
    out = run_script(code)
    assert out["status"] == "OPTIMAL"
    assert list(out["solution"]) == ["x\ny_1"]
