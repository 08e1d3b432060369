"""The model language: each construct to its exact model tree, and each
fault to its error, message and position."""
import math

import pytest

from support import nodes
from support.nodes import binop, cons, field, forall, literal, loop, name, negation, num, range_of, ref, string
from support.nodes import iterator as it
from support.nodes import paren as parenthesized
from tarvo.semantic_error import SemanticError
from tarvo.tarvo_core import OPLCompiler, OPLSyntaxError


def parse(model, data=None):
    """The tree as the builders spell it (what each name stands for is
    tested in test_tree_name_refs.py), and the data."""
    tree, data = OPLCompiler().parse(model, data)
    return nodes.as_built(tree), data


# ---- nodes as the parser marks them ---------------------------------------------------

def op(o, left, right):
    """An operation as the parser marks it: a comparison is boolean."""
    return binop(o, left, right, "boolean" if o in ("==", "!=", "<", ">", "<=", ">=") else None)


def logic(kind, left, right):
    """A logical operation: boolean."""
    return nodes.logic(kind, left, right, "boolean")


def paren(e):
    """Parentheses as the parser marks them: boolean around a boolean."""
    return parenthesized(e, "boolean" if e.get("sem_type") == "boolean" else None)


def named_set(n):
    return {"type": "named_set", "name": n}


def named_range(n):
    return {"type": "named_range", "name": n}


def total(iters, body, where=None, kind="sum"):
    return loop(kind, iters, body, where)


def rel(o, left, right, **extra):
    return cons(left, o, right, **extra)


TRUE = literal(True)


def on_line(line, node):
    """A constraint node as the parser writes it from model line `line`: it
    and each constraint inside it carry the line."""
    node = dict(node, lineno=line)
    if "constraint" in node:
        node["constraint"] = on_line(line, node["constraint"])
    if "constraints" in node:
        node["constraints"] = [on_line(line, c) for c in node["constraints"]]
    return node


# ---- declarations -------------------------------------------------------------------

R13 = {"start": num(1), "end": num(3)}

DECLARATIONS = [
    ("tuple Arc { key string src; float cost; }",
     [{"type": "tuple_type", "name": "Arc",
       "fields": [{"name": "src", "field_type": "string", "key": True}, {"name": "cost", "field_type": "float"}],
       "lineno": 1}]),
    ("dvar float+ x;", [{"type": "dvar", "name": "x", "var_type": "float+", "lineno": 1}]),
    ("dvar boolean b;", [{"type": "dvar", "name": "b", "var_type": "boolean", "lineno": 1}]),
    ("range R = 1..3;\ndvar int x[R][1..2];",
     [{"type": "range_declaration_inline", "name": "R", **R13, "lineno": 1},
      {"type": "dvar_indexed", "name": "x", "var_type": "int",
       "dimensions": [{"type": "named_range_dimension", "name": "R", **R13},
                      {"type": "range_index", "start": num(1), "end": num(2)}],
       "iterators": [], "lineno": 2}]),
    ("{string} S = ...;\nfloat u[S] = ...;\ndvar int+ x[i in S][1..2] in 0..u[i];",
     [{"type": "typed_set_external", "name": "S", "value_type": "string", "lineno": 1},
      {"type": "parameter_external_explicit_indexed", "name": "u", "value_type": "float",
       "dimensions": [{"type": "named_set_dimension", "name": "S"}], "lineno": 2},
      {"type": "dvar_indexed", "name": "x", "var_type": "int+",
       "dimensions": [{"type": "named_set_dimension", "name": "S"},
                      {"type": "range_index", "start": num(1), "end": num(2)}],
       "iterators": [{"iterator": "i"}, {"iterator": None}],
       "lower_bound": num(0), "upper_bound": ref("u", "i"), "lineno": 3}]),
    ("dvar float x[1..2] in -infinity..infinity;",
     [{"type": "dvar_indexed", "name": "x", "var_type": "float",
       "dimensions": [{"type": "range_index", "start": num(1), "end": num(2)}],
       "iterators": [], "lower_bound": None, "upper_bound": None, "lineno": 1}]),
    ("int n = 2 * 3 + 1;\nfloat h = n / 2;\nstring s = \"a\\\"b\";\nboolean f = 1;",
     [{"type": "parameter_inline", "name": "n", "value_type": "int", "value": 7, "lineno": 1},
      {"type": "parameter_inline", "name": "h", "value_type": "float", "value": 3.5, "lineno": 2},
      {"type": "parameter_inline", "name": "s", "value_type": "string", "value": 'a"b', "lineno": 3},
      {"type": "parameter_inline", "name": "f", "value_type": "boolean", "value": True, "lineno": 4}]),
    ("float w[1..2][1..3] = [[1, 2, 3], [4, 5.5, -6]];",
     [{"type": "parameter_inline_indexed", "name": "w", "value_type": "float",
       "dimensions": [{"type": "range_index", "start": num(1), "end": num(2)},
                      {"type": "range_index", "start": num(1), "end": num(3)}],
       "value": [[1.0, 2.0, 3.0], [4.0, 5.5, -6.0]], "lineno": 1}]),
    ("int n = ...;\nint+ m;\nint k[1..2];",
     [{"type": "parameter_external_explicit", "name": "n", "value_type": "int", "lineno": 1},
      {"type": "parameter_external", "name": "m", "value_type": "int+", "lineno": 2},
      {"type": "parameter_external_indexed", "name": "k", "value_type": "int",
       "dimensions": [{"type": "range_index", "start": num(1), "end": num(2)}], "lineno": 3}]),
    # A range from the data is written with the data's bounds.
    ("range R = ...;\nint c[R] = ...;",
     [{"type": "range_declaration_inline", "name": "R", "start": num(1), "end": num(2), "external": True,
       "lineno": 1},
      {"type": "parameter_external_explicit_indexed", "name": "c", "value_type": "int",
       "dimensions": [{"type": "named_range_dimension", "name": "R", "start": num(1), "end": num(2)}],
       "lineno": 2}]),
    ("{int} A = {3, 1, 2};\n{float} B;",
     [{"type": "typed_set", "name": "A", "value_type": "int", "value": [3, 1, 2], "lineno": 1},
      {"type": "set_declaration", "name": "B", "value_type": "float", "value": [], "lineno": 2}]),
    ("tuple T { int a; string b; }\n{T} P = {<1, \"x\">, <2, \"y\">};\n{T} Q = ...;\n{T} E;",
     [{"type": "tuple_type", "name": "T",
       "fields": [{"name": "a", "field_type": "int"}, {"name": "b", "field_type": "string"}], "lineno": 1},
      {"type": "set_of_tuples", "name": "P", "tuple_type": "T",
       "value": [{"elements": [1, "x"]}, {"elements": [2, "y"]}], "lineno": 2},
      {"type": "set_of_tuples_external", "name": "Q", "tuple_type": "T", "lineno": 3},
      {"type": "set_of_tuples_external", "name": "E", "tuple_type": "T", "value": [], "lineno": 4}]),
    ("tuple T { int a; }\n{string} S = ...;\n{T} Out[S] = ...;\nT first[S] = ...;",
     [{"type": "tuple_type", "name": "T", "fields": [{"name": "a", "field_type": "int"}], "lineno": 1},
      {"type": "typed_set_external", "name": "S", "value_type": "string", "lineno": 2},
      {"type": "set_of_tuples_array_external", "name": "Out", "tuple_type": "T",
       "dimensions": [{"type": "named_set_dimension", "name": "S"}], "lineno": 3},
      {"type": "tuple_array_external", "name": "first", "tuple_type": "T", "index_set": "S",
       "dimensions": [{"type": "named_set_dimension", "name": "S"}], "lineno": 4}]),
    ("dvar float x;\ndexpr float e = 2 * x;",
     [{"type": "dvar", "name": "x", "var_type": "float", "lineno": 1},
      {"type": "dexpr", "name": "e", "var_type": "float", "expression": op("*", num(2), name("x")), "lineno": 2}]),
    ("dvar float x[1..3];\ndexpr int e[i in 1..2] = x[i + 1];",
     [{"type": "dvar_indexed", "name": "x", "var_type": "float",
       "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}], "iterators": [], "lineno": 1},
      {"type": "dexpr_indexed", "name": "e", "var_type": "int",
       "dimensions": [{"type": "range_index", "start": num(1), "end": num(2)}], "iterators": [{"iterator": "i"}],
       "expression": ref("x", op("+", name("i"), num(1))), "lineno": 2}]),
]


@pytest.mark.parametrize("model, expected", DECLARATIONS)
def test_declaration_trees(model, expected):
    ast, _ = parse(model, DATA_FOR.get(model))
    assert ast["declarations"] == expected


# Data that declarations taking values from the data file need.
DATA_FOR = {
    DECLARATIONS[4][0]: 'S = {"a"}; u = [2];',
    DECLARATIONS[8][0]: "n = 1; m = 2; k = [1, 2];",
    DECLARATIONS[9][0]: "R = 1..2; c = [5, 6];",
    DECLARATIONS[11][0]: "Q = {};",
    DECLARATIONS[12][0]: 'S = {"s"}; Out = [{<1>}]; first = [<4>];',
}


def test_declarations_carry_their_line_and_the_tree_has_three_parts():
    ast, data = parse("\n\n// a comment\nint n = 1;  /* two\nlines */ dvar float x;\n")
    assert list(ast) == ["declarations", "objective", "constraints"]
    assert [(d["name"], d["lineno"]) for d in ast["declarations"]] == [("n", 4), ("x", 5)]
    assert ast["objective"] == {"type": "minimize", "expression": num(0)}
    assert ast["constraints"] == [] and data == {}


def test_scalar_variable_bounds_become_leading_constraints():
    ast, _ = parse("dvar int y in -2..5;\ndvar float z in 0..infinity;\nminimize y;\n"
                   "subject to { c: y + z >= 1; }")
    assert ast["declarations"][0] == {"type": "dvar", "name": "y", "var_type": "int", "lineno": 1}
    assert ast["constraints"] == [
        rel(">=", name("y"), num(-2), lineno=1),
        rel("<=", name("y"), num(5), lineno=1),
        rel(">=", name("z"), num(0), lineno=2),
        rel(">=", op("+", name("y"), name("z")), num(1), label="c", lineno=4),
    ]


def test_inline_tuple_array_records_go_to_the_data():
    ast, data = parse('tuple P { string n; float w; }\n{string} S = {"a", "b"};\n'
                      'P rec[S] = [<"x", 1>, <"y", 2.5>];')
    assert ast["declarations"][2] == {"type": "tuple_array", "name": "rec", "tuple_type": "P", "index_set": "S",
                                      "dimensions": [{"type": "named_set_dimension", "name": "S"}], "lineno": 3}
    assert data == {"rec": [("x", 1.0), ("y", 2.5)]}


# ---- expressions ----------------------------------------------------------------------

PRELUDE = """tuple Arc { string src; float cost; }
{Arc} Arcs = {<"p", 1>};
{string} S = {"p", "q"};
range R = 1..3;
int n = 2;
float c[R] = [1, 2, 3];
float w[S] = [4, 5];
dvar float x[R];
dvar float z[R][S];
dvar float f[Arcs];
dvar float y;
dvar boolean b;
dvar boolean u[S];
"""

SUM_I = [it("i", named_range("R"))]

EXPRESSIONS = [
    ("3", num(3)),
    ("2.5e1", num(25.0)),
    ("-4", num(-4)),
    ("99999999999999999999", num(99999999999999999999)),
    ("maxint", num(2147483647)),
    ('"txt" != "t"', op("!=", string("txt"), string("t"))),
    ("true", TRUE),
    ("-y", {"type": "uminus", "value": name("y")}),
    ("y + 2 * n - 1", op("-", op("+", name("y"), op("*", num(2), name("n"))), num(1))),
    ("(y - 1) / 2", op("/", paren(op("-", name("y"), num(1))), num(2))),
    ("x[1] + x[n]", op("+", ref("x", 1), ref("x", "n"))),
    ("c[n + 1]", ref("c", op("+", name("n"), num(1)))),
    ('z[1, "q"]', ref("z", 1, string("q"))),
    ('z[1]["q"]', ref("z", 1, string("q"))),
    ('f[<"p", 1>]', ref("f", {"type": "tuple_literal", "elements": [string("p"), num(1)]})),
    ("sum(i in R) c[i] * x[i] + 1", op("+", total(SUM_I, op("*", ref("c", "i"), ref("x", "i"))), num(1))),
    ("sum(i in R, j in i..3: i != j) z[j][\"p\"]",
     total([it("i", named_range("R")), it("j", range_of(name("i"), num(3)))], ref("z", "j", string("p")),
           where=op("!=", name("i"), name("j")))),
    ("sum(i, j in 1..n) x[i]",
     total([it("i", range_of(num(1), name("n"))), it("j", range_of(num(1), name("n")))], ref("x", "i"))),
    ("sum(s in S: s != \"q\") u[s]",
     total([it("s", named_set("S"))], ref("u", "s", sem_type="boolean"), where=op("!=", name("s"), string("q")))),
    ("sum(a in Arcs) a.cost * f[a]",
     total([it("a", named_set("Arcs"))], op("*", field(name("a", "Arc"), "cost"), ref("f", "a")))),
    ("sum(a in Arcs) w[a.src]",
     total([it("a", named_set("Arcs"))],
           ref("w", {"type": "field_access_index", "base": name("a", "Arc"), "field": "src"}))),
    # Over data, min and max are folded when the model is compiled (over
    # decision variables see tests/opl/test_opl_real_models.py).
    ("min(i in R: i > 1) c[i]", num(2.0)),
    # (over decision variables they become bounded variables: tests/both/test_convex_aggregates.py)
    ("maxl(n, 2)", {"type": "maxl", "args": [name("n"), num(2)]}),
    ("y * min(c[1], 1, n)", binop("*", name("y"), {"type": "minl", "args": [ref("c", 1), num(1), name("n")]})),
    # sqrt over data is a number, computed when the model is compiled
    ("sqrt(n)", num(2 ** 0.5)),
    ("n > 1 ? y : 0", {"type": "conditional", "condition": op(">", name("n"), num(1)), "then": name("y"),
                       "else": num(0)}),
    ('b && u["p"]', logic("and", name("b", "boolean"), ref("u", string("p"), sem_type="boolean"))),
    ("!b || y >= 1", logic("or", negation(name("b", "boolean"), "boolean"), op(">=", name("y"), num(1)))),
    ("b => y <= 1 => y >= 0",
     logic("implies", name("b", "boolean"), logic("implies", op("<=", name("y"), num(1)), op(">=", name("y"), num(0))))),
    ("(b)", paren(name("b", "boolean"))),
    ("(y)", paren(name("y"))),
]


@pytest.mark.parametrize("text, expected", EXPRESSIONS, ids=[e[0] for e in EXPRESSIONS])
def test_expression_trees(text, expected):
    ast, _ = parse(PRELUDE + f"maximize {text};")
    assert ast["objective"] == {"type": "maximize", "expression": expected, "lineno": PRELUDE.count("\n") + 1}


def test_a_single_tuple_is_a_parameter_and_its_fields_are_constants():
    model = ("tuple P { int a; float b; string n; }\nP p = <1, 2.5, \"u\">;\nP q = ...;\n{P} Ps = {<1, 2.5, \"u\">};\n"
             "dvar float z[Ps];\nminimize z[p] + q.a;\nsubject to { z[q] >= p.b; }")
    ast, data = parse(model, 'q = <3, 4, "v">;')
    assert ast["declarations"][1:3] == [
        {"type": "parameter_inline", "name": "p", "value_type": "P", "value": (1, 2.5, "u"), "lineno": 2},
        {"type": "parameter_external_explicit", "name": "q", "value_type": "P", "lineno": 3}]
    assert data == {"q": (3, 4.0, "v")}
    # Their values are known when the model is checked, so they are written as constants.
    p = {"type": "tuple_literal", "elements": [num(1), num(2.5), string("u")]}
    q = {"type": "tuple_literal", "elements": [num(3), num(4.0), string("v")]}
    assert ast["objective"]["expression"] == op("+", ref("z", p), num(3))
    assert ast["constraints"] == [rel(">=", ref("z", q), num(2.5), lineno=7)]


# Constant values folded when the model is checked: integers exactly,
# entries of parameters known by then, minl/maxl, and infinity.
FOLDED = [
    ("int big = 99999999999999999999999 - 1;", 99999999999999999999998),
    ("int low = -9223372036854775807 - 2;", -9223372036854775809),
    ("int p = 12345678901234567 * -98765432109876543;", 12345678901234567 * -98765432109876543),
    ("int m = -(-9223372036854775808) - 9223372036854775807;", 1),
    ("int n = 3;\nint m = maxl(n, 7, 2) - minl(n, 1);", 6),
    ("int m = maxl(100000000000000000001, 100000000000000000000);", 100000000000000000001),
    ("float d[1..3] = [1, 5, 2];\nfloat m = maxl(d[1], d[2], d[3]);", 5.0),
    ('{string} S = {"a", "b"};\nfloat d[S] = [1, 5];\nfloat m = minl(d["b"], 9) - d["a"];', 4.0),
    ("float w[1..2][1..2] = #[<1, 2>: 7, <2, 1>: 1]#;\nfloat m = w[1][2];", 7.0),
    ("tuple P { int a; float b; }\nP p = <1, 2.5>;\nrange R = 1..2;\nP r[R] = [<2, 3>, <4, 5>];\nfloat m = p.b * r[2].a;", 10.0),
    ("float h = 7 / 2;", 3.5),
    ("float cap = infinity;", math.inf),
    ("float cap = -infinity;", -math.inf),
    ("float cap = 1e400;", math.inf),
    ("float cap = maxl(-1e400, 3);", 3.0),
]


@pytest.mark.parametrize("model, value", FOLDED, ids=[f[0][:40] for f in FOLDED])
def test_constant_values_fold_exactly(model, value):
    ast, _ = parse(model)
    folded = ast["declarations"][-1]["value"]
    assert folded == value and type(folded) is type(value)


def test_infinity_is_the_float_infinity():
    ast, _ = parse("minimize infinity;")
    value = ast["objective"]["expression"]["value"]
    assert isinstance(value, float) and math.isinf(value) and value > 0


# ---- constraints ----------------------------------------------------------------------

FORALL_I = [it("i", named_range("R"))]

CONSTRAINTS = [
    ("y + 1 <= 2;", [rel("<=", op("+", name("y"), num(1)), num(2))]),
    ("c1: y == n;", [rel("==", name("y"), name("n"), label="c1")]),
    ("0 <= y <= 5;", [rel("<=", num(0), name("y")), rel("<=", name("y"), num(5))]),
    ("lim: 5 >= y > 1;", [rel(">=", num(5), name("y"), label="lim"), rel(">", name("y"), num(1), label="lim")]),
    ("b == 1 => y <= 3;",
     [{"type": "implication_constraint", "antecedent": op("==", name("b", "boolean"), num(1)),
       "consequent": op("<=", name("y"), num(3))}]),
    ('b || u["q"];', [rel("==", logic("or", name("b", "boolean"), ref("u", string("q"), sem_type="boolean")), TRUE)]),
    ("!b;", [rel("==", negation(name("b", "boolean"), "boolean"), TRUE)]),
    ("b;", [rel("==", name("b", "boolean"), TRUE)]),
    ("(y >= 1);", [rel("==", paren(op(">=", name("y"), num(1))), TRUE)]),
    ("forall(i in R) x[i] <= c[i];",
     [forall(FORALL_I, rel("<=", ref("x", "i"), ref("c", "i")))]),
    ("forall(i in R: i > 1) { cap: x[i] <= 1; ; x[i] >= 0; }",
     [forall(FORALL_I, [rel("<=", ref("x", "i"), num(1), label_template={"name": "cap", "iterators": ["i"]}),
                        rel(">=", ref("x", "i"), num(0))], op(">", name("i"), num(1)))]),
    ("forall(i in R) forall(s in S: i < 3) k: z[i][s] <= 1;",
     [forall(FORALL_I, forall([it("s", named_set("S"))],
                              rel("<=", ref("z", "i", "s"), num(1), label_template={"name": "k", "iterators": ["i", "s"]}),
                              op("<", name("i"), num(3))))]),
    ("forall(i in R) 0 <= x[i] <= 1;",
     [forall(FORALL_I, [rel("<=", num(0), ref("x", "i")), rel("<=", ref("x", "i"), num(1))])]),
    ("forall(s in S) u[s] == 1 => y >= 1;",
     [forall([it("s", named_set("S"))],
             {"type": "implication_constraint", "antecedent": op("==", ref("u", "s", sem_type="boolean"), num(1)),
              "consequent": op(">=", name("y"), num(1))})]),
]


@pytest.mark.parametrize("text, expected", CONSTRAINTS, ids=[c[0] for c in CONSTRAINTS])
def test_constraint_trees(text, expected):
    ast, _ = parse(PRELUDE + "minimize y;\nsubject to {\n" + text + "\n}")
    assert ast["constraints"] == [on_line(PRELUDE.count("\n") + 3, c) for c in expected]


def test_each_constraint_carries_the_line_it_starts_on():
    ast, _ = parse(PRELUDE + "minimize\n  y;\nsubject to {\n  forall(i in R) {\n    x[i] <= 1;\n"
                   "    lim:\n      x[i] >= 0;\n  }\n}")
    first = PRELUDE.count("\n") + 1
    assert ast["objective"]["lineno"] == first
    loop_node = ast["constraints"][0]
    assert [loop_node["lineno"]] + [c["lineno"] for c in loop_node["constraints"]] == [first + 3, first + 4, first + 5]


def test_constraints_keyword_blocks_and_declarations_after_them():
    ast, _ = parse("minimize y;\nconstraints { y >= 1; }\nsubject to { y <= 2; };\ndvar float y;")
    assert ast["constraints"] == [rel(">=", name("y"), num(1), lineno=2), rel("<=", name("y"), num(2), lineno=3)]


def test_decision_expressions_are_written_out_where_used():
    ast, _ = parse("range R = 1..2;\ndvar float x[R];\ndexpr float t[i in R] = sum(j in R) x[j] * i;\n"
                   "minimize t[2];\nsubject to { forall(j in R) t[j] <= 1; }")
    assert ast["objective"]["expression"] == paren(
        total([it("j", named_range("R"))], op("*", ref("x", "j"), num(2))))
    # The inner index clashes with the forall's and is renamed.
    inner = ast["constraints"][0]["constraint"]["left"]
    assert inner == paren(total([it("j_1", named_range("R"))], op("*", ref("x", "j_1"), name("j"))))


# ---- syntax errors --------------------------------------------------------------------

SYNTAX_ERRORS = [
    ("dvar float x\nminimize x;", 2, 1, "expected ';', found 'minimize'"),
    ("minimize 1 +;", 1, 13, "expected an expression, found ';'"),
    ("minimize 1", 1, 11, "expected ';', found end of input"),
    ("dvar real x;", 1, 6, "expected a variable type (float, float+, int, int+ or boolean), found 'real'"),
    ("int in = 3;", 1, 5, "expected a parameter name, found the reserved word 'in'"),
    ("tuple T { }", 1, 11, "expected at least one field in the tuple type, found '}'"),
    ("int n = 3 @;", 1, 11, "expected a name, number, string or operator, found the character '@'"),
    ('string s = "abc;', 1, 12,
     "expected '\"' to close the string that starts here on the same line, found the end of the line"),
    ('string s = "a\\q";', 1, 14,
     "expected one of the escapes \\n \\t \\r \\b \\f \\0 \\\\ \\\" \\' \\/ in a string, found '\\q'"),
    ('string s = "a\\é";', 1, 14,
     "expected one of the escapes \\n \\t \\r \\b \\f \\0 \\\\ \\\" \\' \\/ in a string, found '\\é'"),
    ('string s = "a\\ ";', 1, 14,
     "expected one of the escapes \\n \\t \\r \\b \\f \\0 \\\\ \\\" \\' \\/ in a string, found '\\' followed by "
     "byte 0x20"),
    ("int n = 1;\n  /* open", 2, 3, "comment '/*' is never closed (no '*/' after it)"),
    ("dvar float x;\nsubject to { x <= 1 <= 2 <= 3; }", 2, 26, "expected at most two comparisons in a row, found '<='"),
    ("dvar float x;\nsubject to { 1 <= x >= 0; }", 2, 21,
     "expected a single comparison, found a second '>=' (only 'lo <= e <= hi' and 'hi >= e >= lo' may be chained)"),
    ("subject to { forall(<i, j in A) 1 >= 0; }", 1, 27, "expected '>', found 'in'"),
    ("float c[i in 1..2] = [1, 2];", 1, 9,
     "expected a set or range, found 'i' (an index name like 'i in' needs a value computed from it, as in "
     "'float c[i in ...] = 2 * i;')"),
    ("minimize sum(i in 1..2);", 1, 24, "expected an expression, found ';'"),
    ("minimize cosh(2);", 1, 10, "expected a known function (sum, min, max, minl, maxl, sqrt, abs, floor, ceil, card, "
     "first, last, ord, next, prev, nextc, prevc, item or asSet), found 'cosh('"),
    ("minimize (1)(2);", 1, 13, "expected ';', found '('"),
    ("minimize 3[1];", 1, 11, "expected an operator, found '[' (only a name can be indexed)"),
    ("maximize x; minimize y;", 1, 13, "expected one objective, found a second 'minimize'"),
    ("minimize sqrt(1, 2);", 1, 10, "expected one argument for sqrt, found 2"),
    # A long token is cut for the message, never inside a character.
    ('minimize 1 "' + "x" * 38 + 'é";', 1, 12, "expected ';', found string \"" + "x" * 38 + "..."),
]


@pytest.mark.parametrize("model, line, column, brief", SYNTAX_ERRORS, ids=[s[3][:40] for s in SYNTAX_ERRORS])
def test_syntax_errors_name_position_found_and_expected(model, line, column, brief):
    with pytest.raises(OPLSyntaxError) as info:
        parse(model)
    e = info.value
    assert isinstance(e, SyntaxError)
    assert (e.lineno, e.offset, e.msg, e.filename) == (line, column, brief, "<model>")
    assert e.text == model.split("\n")[line - 1]
    assert str(e).startswith(f"Syntax error in the model at line {line}, column {column}: {brief}.\n")


@pytest.mark.parametrize("text, line, column, expected", [
    ("SECRET_KEY=abc123\nOTHER=1\n", 1, 1, "expected a declaration, 'minimize', 'maximize' or 'subject to'"),
    ("3;", 1, 1, "expected a declaration, 'minimize', 'maximize' or 'subject to'"),
    ("// a comment\n  `token secret\n", 2, 3, "expected a name, number, string or operator"),
    ("TOKEN=secret`x\n", 1, 1, "expected a declaration, 'minimize', 'maximize' or 'subject to'"),
])
def test_a_text_that_fails_at_its_first_token_is_not_quoted(text, line, column, expected):
    # Any file may be named as a model: none of its text comes back unless
    # some of it read as OPL.
    with pytest.raises(OPLSyntaxError) as info:
        parse(text)
    e = info.value
    brief = expected + ", found text that does not read as OPL model (not shown)"
    assert (e.lineno, e.offset, e.msg, e.text) == (line, column, brief, "")
    assert str(e) == f"Syntax error in the model at line {line}, column {column}: {brief}."


def test_a_fault_after_the_first_token_is_quoted_even_from_the_lexer():
    with pytest.raises(OPLSyntaxError) as info:
        parse("dvar float x;\nminimize x`;\n")
    assert (info.value.lineno, info.value.text) == (2, "minimize x`;")
    with pytest.raises(OPLSyntaxError, match=r"found 'dvar interval'.*\n 1 \| dvar interval t;"):
        parse("dvar interval t;\nminimize 1;")


def test_syntax_error_report_quotes_the_line_with_a_caret():
    with pytest.raises(OPLSyntaxError) as info:
        parse("int n = 1;\n\tdvar float x y;")
    assert str(info.value) == (
        "Syntax error in the model at line 2, column 15: expected ';', found 'y'.\n"
        " 2 | \tdvar float x y;\n"
        "   | \t             ^")


def test_columns_count_characters_not_bytes():
    model = 'string s = "épée"; @'
    with pytest.raises(OPLSyntaxError) as info:
        parse(model)
    assert info.value.offset == model.index("@") + 1


def test_long_lines_are_cut_around_the_error():
    model = "int n = " + "1 + " * 60 + "@;"
    with pytest.raises(OPLSyntaxError) as info:
        parse(model)
    excerpt, caret = str(info.value).split("\n")[1:]
    assert excerpt.startswith(" 1 | ...") and len(excerpt) < 140
    assert excerpt[caret.index("^")] == "@"


@pytest.mark.parametrize("model, line, column, brief", [
    ("minimize " + "(" * 250 + "1" + ")" * 250 + ";", 1, 210,
     "expected at most 200 levels of nesting, found more (split the expression up)"),
    ("minimize " + "-" * 5000 + "1;", 1, 210,
     "expected at most 200 levels of nesting, found more (split the expression up)"),
    ("minimize " + "+".join(["1"] * 3000) + ";", 1, 10 + 2 * 2000 - 1,
     "expected at most 2000 terms in an explicit sum, found more (write long sums with sum(...))"),
    ("minimize (" + "+".join(["1"] * 2000) + ")" + "+1" * 600 + ";", 1, 10,
     "expected an expression at most 2500 levels deep, found a deeper one (write long sums with sum(...))"),
    ("subject to {" + "forall(i in 1..2) {" * 300 + "}" * 301, 1, 13 + 19 * 200,
     "expected at most 200 levels of nesting, found more (split the expression up)"),
])
def test_deep_nesting_is_a_syntax_error(model, line, column, brief):
    with pytest.raises(OPLSyntaxError) as info:
        parse(model)
    assert (info.value.lineno, info.value.offset, info.value.msg) == (line, column, brief)


def test_nesting_within_the_limits_parses():
    ast, _ = OPLCompiler().parse("minimize " + "(" * 150 + "1" + ")" * 150 + " + " + "+".join(["2"] * 1500) + ";")
    node = ast["objective"]["expression"]
    depth = 0
    while node["type"] == "binop":
        node, depth = node["left"], depth + 1
    assert depth == 1500


# ---- semantic errors ------------------------------------------------------------------

SEMANTIC_ERRORS = [
    ("dvar float x;\nminimize y;", "'y' is not declared.", 2),
    ("minimize n;\nsubject to { n >= 0; }\nint n = 1;\ndvar float m;\nint k = m2;\nint m2 = 1;",
     "'m2' is used before its declaration at line 6.", 5),
    ("int n = 1;\nint n = 2;", "'n' is declared twice (lines 1 and 2).", 2),
    ("dvar float x[1..3];\nminimize x;", "'x' is indexed; write x[...] with 1 index.", 2),
    ("dvar float x[1..3];\nminimize x[1][2];", "'x' has 1 dimension but is given 2 indices.", 2),
    ("dvar float x;\nminimize x[1];", "The decision variable 'x' has no dimensions, so it cannot be indexed.", 2),
    ("tuple T { int a; }\n{T} P = {<1>};\nminimize sum(p in P) p.b;",
     "The tuple type 'T' has no field 'b' (its fields: 'a').", 3),
    ("int n = 1;\nminimize n.a;", "Only a tuple has fields, so 'n' has no field 'a'.", 2),
    ("dvar float x;\nrange R = 1..x;", "The decision variable 'x' cannot appear in the bounds of a range; only data may.", 2),
    ("dvar float x[1..2];\nminimize sum(i in 1..2: x[i] >= 1) x[i];",
     "The decision variable 'x' cannot appear in a filter; only data may.", 2),
    ("dvar float x[1..2];\ndvar float y[1..2];\nminimize y[x[1]];",
     "The decision variable 'x' cannot appear in an index; only data may.", 3),
    ("dvar float x;\nint n = x;\nsubject to { x >= n; }",
     "'n' reads decision values (its declaration at line 2 reports after the solve), so the model cannot use it.", 3),
    ("int n = 1;\nminimize sum(n in 1..2) n;", "The index name 'n' is already declared at line 1; choose another index name.", 2),
    ("dvar float x;\nsubject to { forall(i in 1..2) forall(i in 1..3) x >= i; }",
     "The index name 'i' is already in use by an enclosing index.", 2),
    ("dvar float x;\nminimize x;\nsubject to {\n x + 1;\n}",
     "A constraint must be a comparison (==, !=, <=, >=, <, >) or a true/false expression; this one is a number.", 4),
    ("{int} S = {1};\nminimize S;", "'S' is a set; it can follow 'in' or index a declaration, but it is not a value.", 2),
    ("int n = 1;\ndvar float x[n];", "'n' is not a set or a range, so it cannot index 'x'.", 2),
    ("int n = 1;\nminimize sum(i in n) 1;", "'n' is not a set or a range, so an index cannot run over it.", 2),
    ("tuple T { int a; }\n{T} A[1..2];\nminimize sum(t in A) 1;",
     "'A' is an array of sets; write A[...] to pick one of them.", 3),
    ("int n = 2 * m;\nint m = 1;", "'m' is used before its declaration at line 2.", 1),
    ("float h = 1 / 0;", "Division by zero in a constant expression.", 1),
    ("int big = 1" + "0" * 2200 + " * 1" + "0" * 2200 + ";",
     "An integer in a constant expression is too large (more than 4300 digits).", 1),
    ("int v[1..2] = [1, 2];\nint k = sum(i in 1..3) v[i];", "'v' has no value for the index 3.", 2),
    ("{Point} P = ...;", "Unknown type 'Point' for 'P'.", 1),
    ("tuple T { U u; }\ntuple U { int a; }", "The tuple type 'U' is used before its declaration at line 2.", 1),
    ("tuple T { int a; }\nT t[1..2] = ...;",
     "A tuple parameter must be one tuple or an array over one named set or range, as in 'T t[I] = ...;'; "
     "'t' is not.", 2),
    ("{int} A[i in 1..2] = {1, 2};",
     "The index name 'i' of 'A' needs a set computed from it, as in '{int} A[i in ...] = { j | j in ... : ... };'.", 1),
    ("{int} A[1..2][1..2] = [[{1}, {2}], [{3}]];",
     "The value of 'A' has 1 value at the second index, but the range 1..2 has 2 elements.", 1),
    ("int n = 2.5;", "The value of 'n' must be an integer, not 2.5.", 1),
    ("float+ f = -1;", "The value of 'f' must be a non-negative number, not -1.", 1),
    ("float c[1..3] = [1, 2];", "The value of 'c' has 2 values, but the range 1..3 has 3 elements.", 1),
    ("dexpr float e = f;\ndvar float f;", "'f' is used before its declaration at line 2.", 1),
    ("int n = ...;", "'n' takes its value from the data file (line 1), but no data file was given.", 1),
    ("float c = infinity - infinity;", "A constant expression has no value: infinity - infinity is undefined.", 1),
    ("float big = 1e400;\nfloat c = 0 * -big;", "A constant expression has no value: 0 * -infinity is undefined.", 2),
    ("int n = -4;\nfloat r = sqrt(n);", "A constant expression has no value: sqrt(-4) is undefined.", 2),
    ("range R = 1..2.5;", "A range runs over integers, so its bounds must be integers, not 2.5.", 1),
    ("int n = 5;\nrange R = 1..n / 2;", "A range runs over integers, so its bounds must be integers, not 2.5.", 2),
    ("dvar float x[0.5..2];", "A range runs over integers, so its bounds must be integers, not 0.5.", 1),
    ("dvar float x;\nminimize sum(i in 1..infinity) x;",
     "A range runs over integers, so its bounds must be integers, not infinity.", 2),
    ("float d[1..3] = [1, 5, 2];\nfloat m = d[4];", "The index 4 of 'd' is not in the range 1..3.", 2),
    ("float d[1..2][1..3] = #[1: [1, 2, 3]]#;\nfloat m = maxl(d[2][1], 0);",
     "'d' has no value for the index 2 at the first index.", 2),
]


@pytest.mark.parametrize("model, message, lineno", SEMANTIC_ERRORS, ids=[s[1][:40] for s in SEMANTIC_ERRORS])
def test_semantic_errors_give_message_and_line(model, message, lineno):
    with pytest.raises(SemanticError) as info:
        parse(model)
    assert (str(info.value).splitlines()[0], info.value.lineno, info.value.source) == (
        f"line {lineno}: {message}", lineno, "model")


def test_expanding_decision_expressions_is_bounded():
    lines = ["dvar float x;", "dexpr float d0 = x + x;"]
    lines += [f"dexpr float d{k} = d{k - 1} + d{k - 1};" for k in range(1, 40)]
    lines.append("minimize d39;")
    with pytest.raises(SemanticError, match="Decision expressions expand to more than 2000000 nodes"):
        parse("\n".join(lines))


# ---- strings are not numbers ----------------------------------------------------------

STRINGS = """tuple Item { string name; float w; }
{Item} Items = {<"a", 1>};
{string} S = {"p", "q"};
string s = "7";
string label[S] = ["x", "y"];
dvar float+ x;
dvar float+ y[S];
"""

# Each fault stands on line 8, the line after the prelude.
STRINGS_AS_NUMBERS = [
    ("minimize x;\nsubject to { x >= s; }", "The string 's' cannot be compared with a number (in '>=')."),
    ('minimize "a" * x;', 'The string "a" cannot be used as a number (in \'*\').'),
    ('minimize x + label["p"];', "The string 'label[...]' cannot be used as a number (in '+')."),
    ("minimize -s;", "The string 's' cannot be used as a number (in '-')."),
    ("minimize s;", "The string 's' cannot be used as a number (in the objective)."),
    ("minimize sum(p in S) p;", "The string 'p' cannot be used as a number (in sum)."),
    ("minimize maxl(x, s);", "The string 's' cannot be used as a number (in maxl)."),
    ('minimize y[s + "q"];', "The string 's' cannot be used as a number (in '+')."),
    ("minimize x;\nsubject to { forall(i in Items) x >= i.name; }",
     "The string 'i.name' cannot be compared with a number (in '>=')."),
    ("minimize x;\nsubject to { forall(p in S) y[p] <= p; }", "The string 'p' cannot be compared with a number (in '<=')."),
    ("minimize x;\nsubject to { s == 7 => x >= 1; }", "The string 's' cannot be compared with a number (in '==')."),
    ("minimize x;\nsubject to { 0 <= x <= s; }", "The string 's' cannot be compared with a number (in '<=')."),
    ("minimize x;\nsubject to { s > 7; }", "The string 's' cannot be compared with a number (in '>')."),
    ('minimize x;\nsubject to { x >= (s == "7" ? s : "0"); }',
     "A string cannot be compared with a number (in '>=')."),
    ("dvar float z in 0..s;", "The string 's' cannot be used as a number (in the bounds of a decision variable)."),
    ("range R = 1..s;", "The string 's' cannot be used as a number (in the bounds of a range)."),
    ("dexpr float e = s;", "The string 's' cannot be used as a number (in a decision expression)."),
    ("float f = s * 2;", "The string 's' cannot be used as a number (in '*')."),
]


@pytest.mark.parametrize("model, message", STRINGS_AS_NUMBERS, ids=[s[0][:40] for s in STRINGS_AS_NUMBERS])
def test_a_string_used_as_a_number_is_refused_with_its_line(model, message):
    with pytest.raises(SemanticError) as info:
        parse(STRINGS + model)
    line = STRINGS.count("\n") + model.count("\n") + 1
    assert (str(info.value).splitlines()[0], info.value.lineno) == (f"line {line}: {message}", line)


STRING_USES = [
    'minimize sum(p in S: p != "q") y[p];',
    'minimize x;\nsubject to { forall(p in S: label[p] == "x" && "p" != p) y[p] >= 1; }',
    'minimize x;\nsubject to { forall(i in Items: i.name == s || s != label["q"]) x >= i.w; }',
    'minimize y[s == "7" ? "p" : "q"] + y[label["p"] == "x" ? "q" : "p"];',
    # ordered by code point, as OPL orders strings
    'minimize sum(p, q in S: p < q) y[p];',
    'minimize x;\nsubject to { forall(i in Items: i.name >= s && label["p"] <= "z") x >= i.w; }',
    'minimize x;\nsubject to { "a" < "b"; 0 <= x <= 1; }',
]


@pytest.mark.parametrize("model", STRING_USES)
def test_strings_still_name_things_and_compare_with_strings(model):
    ast, _ = parse(STRINGS + model)
    assert ast["objective"]["expression"]


def test_strings_join_in_the_value_of_a_declaration():
    ast, _ = parse(STRINGS + 'string t = s + "!" + label["q"];')
    assert ast["declarations"][-1]["value"] == "7!y"
