"""Declaration lookups (first match by name and kind, ranges rebuilt from
their bounds, set names, decision-variable tests), and trees that are too
deep or contain themselves: a RecursionError, never a crash."""
import pytest

from tarvo.mip_emit import GurobiCodeGenerator
from tarvo.semantic_error import SemanticError
from tarvo.tarvo_core import OPLCompiler

NUM = lambda v: {"type": "number", "value": v}  # noqa: E731
NAME = lambda v: {"type": "name", "value": v}  # noqa: E731
DECLS = [
    {"type": "set_declaration", "name": "S"},
    {"type": "range_declaration_inline", "name": "S", "start": NUM(1), "end": NAME("N")},
    {"type": "typed_set", "name": "T", "value": ["a"]},
    {"type": "dvar_indexed", "name": "x", "var_type": "float", "dimensions": []},
    {"type": "dexpr", "name": "e"},
    {"type": "parameter_external", "name": "p"},
]


@pytest.fixture
def gen():
    return GurobiCodeGenerator({"declarations": DECLS}, {"p": None})


def test_first_declaration_by_name_and_kind(gen):
    assert gen._find_declaration_by_name("S") is DECLS[0]
    assert gen._find_declaration_by_name("S", types=["range_declaration_inline"]) is DECLS[1]
    assert gen._find_declaration_by_name("missing") is None
    assert gen._is_data_array("p") and not gen._is_data_array("x")


def test_ranges_and_sets_by_name(gen):
    assert gen._emit_range_from_declaration("S", {}, True) == "range(1, N + 1)"
    with pytest.raises(SemanticError, match="^Range 'T' not found in declarations.$"):
        gen._emit_range_from_declaration("T", {}, True)
    assert gen._emit_set_name_if_declared("T") == "T"
    assert gen._emit_set_name_if_declared("x") is None
    assert gen._emit_set_name_if_declared("nowhere") is None


@pytest.mark.parametrize("node, depends", [
    ({"type": "binop", "op": ">=", "left": {"type": "indexed_name", "name": "x", "dimensions": []},
      "right": NUM(1)}, True),
    ({"type": "binop", "op": "<=", "left": NAME("p"), "right": NAME("i")}, False),
    ({"type": "minl", "args": [NAME("x")]}, False),
    (NAME("e"), False),
    ({"type": "conditional", "condition": NAME("p"), "then": NUM(1), "else": NAME("x")}, True),
    (None, False),
    ([NAME("x")], False),
])
def test_whether_an_expression_mentions_a_decision_variable(gen, node, depends):
    assert gen._expr_depends_on_decision_var(node) is depends


def test_answers_hold_for_shared_parts_asked_in_any_order(gen):
    # The answers are kept by node for the run: a walk that stops at the first
    # decision variable, parts met again, a part asked about after its whole.
    x = {"type": "indexed_name", "name": "x", "dimensions": []}
    data = {"type": "binop", "op": "+", "left": NAME("p"), "right": NUM(1)}
    other = {"type": "uminus", "value": NAME("p")}
    mixed = {"type": "binop", "op": "*", "left": data, "right": x}
    either = {"type": "or", "left": mixed, "right": other}
    whole = {"type": "and", "left": data, "right": either}
    asked = [(whole, True), (other, False), (either, True), (mixed, True), (data, False),
             ({"type": "conditional", "condition": data, "then": other, "else": data}, False),
             ({"type": "not", "value": either}, True), (x, True)]
    assert [gen._expr_depends_on_decision_var(node) for node, _ in asked] == [d for _, d in asked]
    chain = NAME("p")
    for _ in range(3000):
        chain = {"type": "and", "left": chain, "right": {"type": "boolean_literal", "value": True}}
    assert gen._expr_depends_on_decision_var({"type": "and", "left": chain, "right": x})
    assert not gen._expr_depends_on_decision_var({"type": "and", "left": chain, "right": chain})


def test_trees_too_deep_or_containing_themselves_are_recursion_errors(gen):
    deep = NUM(1)
    for _ in range(50000):
        deep = {"type": "uminus", "value": deep}
    with pytest.raises(RecursionError):
        gen._traverse_expression(deep, {}, True)
    loop = {"type": "forall_constraint",
            "iterators": [{"iterator": "i", "range": {"type": "range_specifier", "start": NUM(1), "end": NUM(2)}}]}
    loop["constraint"] = loop
    with pytest.raises(RecursionError):
        gen._generate_constraints([loop])
    with pytest.raises(RecursionError):
        gen._collect_variable_bounds([loop])


def test_whole_script_refuses_a_tree_containing_itself_not_a_shared_subtree():
    text = "dvar float+ x; dvar float+ y;\nminimize x + y;\nsubject to { c: x + y >= 1; d: x - y <= 3; }\n"
    ast, data = OPLCompiler().parse(text, "")
    first, second = ast["constraints"]
    second["left"] = first["left"]  # one sum in two rows: no cycle
    assert GurobiCodeGenerator(ast, data).generate_code().count("addConstr((x + y) ") == 2
    first["left"]["left"] = {"type": "uminus", "value": {"type": "parens", "expression": first["left"]}}
    with pytest.raises(RecursionError, match="contains itself"):
        GurobiCodeGenerator(ast, data).generate_code()
