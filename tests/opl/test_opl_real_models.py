"""OPL as real models write it, solved through tarvo.solve: each model's
optimum was computed independently (glpsol on an equivalent MathProg model,
or by hand, as noted), and the forms it uses fold into the trees the back
ends already take."""
import pytest

import tarvo
from support.nodes import as_built
from tarvo.semantic_error import SemanticError
from tarvo.tarvo_core import OPLCompiler, OPLSyntaxError


def solve(tmp_path, model, data=None):
    (tmp_path / "model.mod").write_text(model, encoding="utf-8")
    data_path = None
    if data is not None:
        data_path = tmp_path / "data.dat"
        data_path.write_text(data, encoding="utf-8")
    return tarvo.solve(tmp_path / "model.mod", data_path)


def assert_optimum(tmp_path, model, data, optimum):
    result = solve(tmp_path, model, data)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(optimum, abs=1e-7)
    return result


# ---- comprehensions ----------------------------------------------------------------------

# Min-cost flow over the arcs with a positive distance; glpsol: 59.
FLOW = """
{string} Cities = ...;
float supply[Cities] = ...;
float dist[Cities][Cities] = ...;
tuple Arc { string from; string to; }
{Arc} Arcs = { <i, j> | i in Cities, j in Cities : dist[i][j] > 0 };
float cost[Arcs] = [ a : dist[a.from][a.to] | a in Arcs ];
{string} Sources = { i | i in Cities : supply[i] > 0 };
dvar float+ flow[Arcs];
minimize sum(a in Arcs) cost[a] * flow[a];
subject to {
  forall(a in Arcs) flow[a] <= 8;
  forall(c in Cities)
    sum(a in Arcs : a.from == c) flow[a] - sum(a in Arcs : a.to == c) flow[a] == supply[c];
}
"""
FLOW_DATA = """
Cities = {"a", "b", "c", "d"};
supply = [10, 5, -6, -9];
dist = [[0, 4, 2, 0], [0, 0, 1, 5], [0, 0, 0, 3], [0, 0, 0, 0]];
"""


def test_comprehensions_build_sets_and_arrays_that_solve(tmp_path):
    result = assert_optimum(tmp_path, FLOW, FLOW_DATA, 59)
    ast, _ = OPLCompiler().parse(FLOW, FLOW_DATA)
    decls = {d["name"]: d for d in ast["declarations"]}
    assert [r["elements"] for r in decls["Arcs"]["value"]] == [
        ["a", "b"], ["a", "c"], ["b", "c"], ["b", "d"], ["c", "d"]]
    assert decls["cost"]["value"] == [4.0, 2.0, 1.0, 5.0, 3.0]
    assert decls["Sources"]["value"] == ["a", "b"]
    assert sum(result["solution"].values()) == pytest.approx(8 + 2 + 6 + 1 + 8)


@pytest.mark.parametrize("model, name, value", [
    ("{int} S = { i * i | i in 1..4 : i != 2 };", "S", [1, 9, 16]),
    ("{int} S = { i + j | i in 1..2, j in i..2 };", "S", [2, 3, 4]),
    ("{int} S = { i | i in {5, 3, 5} };", "S", [5, 3]),
    ("int a[1..3] = [ i * 10 | i in 1..3 ];", "a", [10, 20, 30]),
    ("range R = 1..3;\nfloat a[R] = [ i : i / 2 | i in R ];", "a", [0.5, 1.0, 1.5]),
    ("{string} S = { s | s in {\"x\", \"y\"} : s != \"x\" };", "S", ["y"]),
    ("{int} A = {4};\n{int} S = {1, 2} union {3} union A;", "S", [1, 2, 3, 4]),
])
def test_comprehension_values(model, name, value):
    ast, _ = OPLCompiler().parse(model + "\ndvar float x;\nminimize x;\nsubject to { x >= 0; }")
    decl = next(d for d in ast["declarations"] if d["name"] == name)
    assert decl["value"] == value


@pytest.mark.parametrize("model, message", [
    ("float a[1..2] = [ i : 1 | i in 1..3 ];", "which is not in the range 1..2"),
    ("float a[1..3] = [ i : 1 | i in 1..2 ];", "gives no entry for 3 of the range 1..3"),
    ("{int} S = { i | i in 1..3 : \"a\" };", "must be true or false"),
])
def test_comprehension_faults(model, message):
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(model + "\ndvar float x;\nminimize x;")
    assert message in str(info.value)


# ---- reporting after the solve -------------------------------------------------------

# The two cheapest of three unit-capped items; by hand: 1 + 2.
REPORTING = """
range I = 1..3;
float c[I] = ...;
execute SETTINGS { cplex.tilim = 60; }
dvar float+ x[I];
minimize sum(i in I) c[i] * x[i];
subject to { sum(i in I) x[i] >= 2; forall(i in I) x[i] <= 1; }
float total = sum(i in I) c[i] * x[i];
{int} used = { i | i in I : x[i] > 0.5 };
execute REPORT {
  for (var i in used) writeln('x[', i, "] = ", x[i]);  /* a '}' in a comment */
  writeln("total = ", total);
}
"""


def test_reporting_blocks_and_declarations_are_skipped_with_one_notice_each(tmp_path, capsys):
    result = assert_optimum(tmp_path, REPORTING, "c = [3 1 2];", 3)
    assert result["solution"] == pytest.approx({"x_1": 0, "x_2": 1, "x_3": 1})
    notices = [line for line in capsys.readouterr().err.splitlines() if line.startswith("tarvo: ")]
    assert notices == [
        "tarvo: Skipped the execute block 'SETTINGS' at line 4: it sets solver parameters, which are not passed on.",
        "tarvo: Skipped the declaration of 'total' at line 8: it reads the decision variable 'x', so it reports "
        "after the solve.",
        "tarvo: Skipped the declaration of 'used' at line 9: it reads the decision variable 'x', so it reports "
        "after the solve.",
        "tarvo: Skipped the execute block 'REPORT' at line 10: it reports after the solve.",
    ]
    ast, _ = OPLCompiler().parse(REPORTING, "c = [3 1 2];")
    assert [d["name"] for d in ast["declarations"]] == ["I", "c", "x"]


@pytest.mark.parametrize("model, line, column, brief", [
    # Refused first, although the line before it has an error of its own.
    ("dvar float x\nusing CP;\nminimize x;", 2, 1,
     "expected a linear or mixed-integer model, found 'using CP' (constraint programming is not supported)"),
    ("dvar float x;\nexecute { writeln(\"open", 2, 9,
     "expected '}' to close the script block that starts here, found the end of the input"),
])
def test_script_that_would_change_the_model_is_refused(model, line, column, brief):
    with pytest.raises(OPLSyntaxError) as info:
        OPLCompiler().parse(model)
    assert (info.value.lineno, info.value.offset, info.value.msg) == (line, column, brief)


def test_a_reporting_declaration_cannot_be_used_by_the_model():
    model = "dvar float x;\nfloat v = x;\nminimize x;\nsubject to { x >= v; }"
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(model)
    assert str(info.value).startswith(
        "line 4: 'v' reads decision values (its declaration at line 2 reports after the solve), so the model cannot use it.")
    assert info.value.lineno == 4


# ---- data files as OPL writes them ---------------------------------------------------

# A product mix over bare-word sets, nested #[ ]# arrays and a tuple by
# field names; glpsol: 1800.
MIX = """
{string} Products = ...;
{string} Components = ...;
float demand[Products][Components] = ...;
float profit[Products] = ...;
float stock[Components] = ...;
tuple Limit { string product; float most; }
{Limit} Limits = ...;
dvar float+ make[Products];
maximize sum(p in Products) profit[p] * make[p];
subject to {
  forall(c in Components) sum(p in Products) demand[p][c] * make[p] <= stock[c];
  forall(l in Limits) make[l.product] <= l.most;
}
"""
MIX_DATA = """
Products = { gas chloride };
Components = { nitrogen hydrogen chlorine };
demand = #[ gas: #[ nitrogen: 1 hydrogen: 3 chlorine: 0 ]#,
            chloride: #[ nitrogen: 1, hydrogen: 4, chlorine: 1 ]# ]#;
profit = [30 40];
stock = [50 180 40];
Limits = { #<most: 30, product: gas># };
"""


def test_bare_words_named_tuples_and_indexed_arrays_in_data(tmp_path):
    assert_optimum(tmp_path, MIX, MIX_DATA, 1800)
    _, data = OPLCompiler().parse(MIX, MIX_DATA)
    assert data["Products"] == ["gas", "chloride"]
    assert data["Limits"] == [("gas", 30.0)]


@pytest.mark.parametrize("data, message", [
    ("Limits = { #<product: gas># };", "Data for 'Limits' gives no value for the field 'most' of 'Limit'."),
    ("Limits = { #<product: gas, most: 1, least: 0># };",
     "Data for 'Limits' names the field 'least', which the tuple type 'Limit' does not have."),
    ("Limits = { #<product: gas, product: oil, most: 1># };", "Data for 'Limits' gives the field 'product' twice."),
    ("Limits = { <gas most> };", "Data for 'Limits' must be a number, not \"most\"."),
])
def test_named_tuple_faults(data, message):
    model = "tuple Limit { string product; float most; }\n{Limit} Limits = ...;\ndvar float x;\nminimize x;"
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(model, data)
    assert str(info.value).startswith(f"data line 1: {message}")
    assert info.value.lineno == 1 and info.value.source == "data"


# ---- asserts --------------------------------------------------------------------------

# Two sources for one demand; by hand: 5 at cost 2, then 1 at cost 3.
ASSERTED = """
range I = 1..2;
float supply[I] = ...;
float cost[I] = ...;
float demand = ...;
assert forall(i in I) supply[i] >= 0;
assert enough: sum(i in I) supply[i] >= demand;
dvar float+ ship[I];
minimize sum(i in I) cost[i] * ship[i];
subject to { forall(i in I) ship[i] <= supply[i]; sum(i in I) ship[i] >= demand; }
"""


def test_asserts_that_hold_leave_the_model_as_it_is(tmp_path):
    assert_optimum(tmp_path, ASSERTED, "supply = [5 4]; cost = [2 3]; demand = 6;", 13)


@pytest.mark.parametrize("data, message, line", [
    ("supply = [5 -4]; cost = [2 3]; demand = 1;", "The assert at line 6 does not hold for i = 2.", 6),
    ("supply = [5 4]; cost = [2 3]; demand = 10;", "The assert at line 7 does not hold.", 7),
])
def test_a_failing_assert_is_an_error_at_its_line(data, message, line):
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(ASSERTED, data)
    assert str(info.value).startswith(f"line {line}: {message}")
    assert info.value.lineno == line


def test_an_assert_names_the_fields_of_a_tuple_pattern():
    model = ("tuple A { int i; int j; }\n{A} As = {<1, 2>, <3, 1>};\nassert forall(<i, j> in As) i < j;\n"
             "dvar float x;\nminimize x;")
    with pytest.raises(SemanticError, match=r"^line 3: The assert at line 3 does not hold for i = 3, j = 1\."):
        OPLCompiler().parse(model)


# ---- tuple patterns in iterators ------------------------------------------------------

# Shortest path s -> t as a flow; by hand: s-a-b-t, 2 + 1 + 2.
PATH = """
{string} Nodes = ...;
float net[Nodes] = ...;
tuple Arc { string from; string to; float len; }
{Arc} Arcs = ...;
dvar float+ use[Arcs];
dexpr float out[n in Nodes] = sum(<i, j, l> in Arcs : i == n) use[<i, j, l>];
minimize sum(<i, j, l> in Arcs) l * use[<i, j, l>];
subject to {
  forall(n in Nodes) out[n] - sum(<i, j, l> in Arcs : j == n) use[<i, j, l>] == net[n];
  forall(<i, j, l> in Arcs : l > 5) use[<i, j, l>] <= 0;
}
"""
PATH_DATA = """
Nodes = { s a b t };
net = [1 0 0 -1];
Arcs = { <s a 2> <s b 5> <a b 1> <a t 6> <b t 2> };
"""


def test_tuple_patterns_lower_to_field_access(tmp_path):
    result = assert_optimum(tmp_path, PATH, PATH_DATA, 5)
    assert sum(result["solution"].values()) == pytest.approx(3)
    ast = as_built(OPLCompiler().parse(PATH, PATH_DATA)[0])
    limit = ast["constraints"][1]
    element = limit["iterators"][0]["iterator"]
    assert limit["iterators"][0]["range"] == {"type": "named_set", "name": "Arcs"}
    assert limit["index_constraint"]["left"] == {
        "type": "field_access", "base": {"type": "name", "value": element, "sem_type": "Arc"}, "field": "len"}


@pytest.mark.parametrize("model, message", [
    ("{int} S = {1};\nminimize sum(<a, b> in S) a;",
     "The tuple pattern <...> needs a set of tuples after 'in'; 'S' holds numbers."),
    ("tuple T { int a; int b; }\n{T} S = {<1, 2>};\nminimize sum(<a> in S) a;",
     "The tuple pattern has 1 name but the tuple type 'T' has 2 fields."),
    ("tuple T { int a; int b; }\n{T} S = {<1, 2>};\nint a = 1;\nminimize sum(<a, b> in S) b;",
     "The index name 'a' is already declared at line 3; choose another index name."),
])
def test_tuple_pattern_faults(model, message):
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(model)
    # (the fault is at the pattern, on the model's last line)
    assert str(info.value).startswith(f"line {model.count(chr(10)) + 1}: {message}")


# ---- set and aggregate functions over data ------------------------------------------

# Each right-hand side is folded to a number; glpsol on the folded model: 93.
FUNCTIONS = """
ordered {int} Weeks = asSet(1..4);
{int} Even = { w | w in Weeks : w mod 2 == 0 };
{int} Odd = Weeks diff Even;
float demand[Weeks] = ...;
float peak = max(w in Weeks) demand[w];
dvar float+ make[Weeks];
dvar float+ cap;
minimize 10 * cap + sum(w in Weeks) make[w];
subject to {
  forall(w in Weeks) make[w] <= cap;
  forall(w in Weeks) make[w] >= demand[w];
  make[first(Weeks)] + make[last(Weeks)] >= peak + abs(-1) + floor(2.7) + ceil(0.2);
  sum(w in Odd) make[w] >= card(Even) * 4 + 7 div 2 + 7 % 4;
  make[next(Weeks, 2)] >= ord(Weeks, 3) + item(Weeks, 0);
}
"""


def test_set_functions_fold_to_constants(tmp_path):
    assert_optimum(tmp_path, FUNCTIONS, "demand = [3 5 2 4];", 93)
    ast, _ = OPLCompiler().parse(FUNCTIONS, "demand = [3 5 2 4];")
    decls = {d["name"]: d for d in ast["declarations"]}
    assert (decls["Even"]["value"], decls["Odd"]["value"], decls["peak"]["value"]) == ([2, 4], [1, 3], 5.0)
    assert "funcall" not in repr(ast["constraints"])
    assert ast["constraints"][4]["left"]["dimensions"] == [{"type": "number_literal_index", "value": 3}]


@pytest.mark.parametrize("expr, value", [
    ("card({1, 2} union {2, 3})", 3), ("card({1, 2, 3} inter {2, 3, 4})", 2),
    ("card({1, 2} symdiff {2, 3})", 2), ("prev({5, 6, 7}, 6)", 5), ("nextc({5, 6, 7}, 7)", 5),
    ("prevc({5, 6, 7}, 5)", 7), ("-7 div 2", -3), ("-7 mod 2", -1), ("min(i in 1..3) (i - 2) * (i - 2)", 0),
    ("minl(3, 1, 2) + maxl(1, 4)", 5), ("abs(-2.5)", 2.5), ("sum(i in 1..4 : i % 2 == 1) i", 4),
])
def test_function_values(expr, value):
    ast, _ = OPLCompiler().parse(f"float v = {expr};\ndvar float x;\nminimize x;")
    assert ast["declarations"][0]["value"] == value


@pytest.mark.parametrize("model, message", [
    ("int v = first({1} diff {1});", "'first' of an empty set has no value."),
    ("int v = next({1, 2}, 2);", "'next': 2 has no next element in the set (use nextc to wrap around)."),
    ("int v = ord({1, 2}, 5);", "'ord': 5 is not an element of the set."),
    ("int v = 5 mod 0;", "Division by zero in 'mod'."),
    ("int v = card(3);", "The first argument of 'card' must be a set, not 3."),
    # (arguments counted against the table of built-in functions)
    ("int v = card({1}, {2});", "'card' takes 1 argument, not 2."),
    ("int v = pow(2);", "'pow' takes 2 arguments, not 1."),
    ("int v = next({1, 2}, 1, 1, 1);", "'next' takes 2 arguments, not 4."),
])
def test_function_faults(model, message):
    if "minimize" not in model:
        model += "\ndvar float x;\nminimize x;"
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(model)
    assert str(info.value).startswith(f"line 1: {message}")


# ---- generic arrays and scalar tuple parameters ----------------------------------------

# Cheapest units first under a budget; by hand: 2 + 2 units at cost 2, then
# 1/3 of a unit at cost 3.
GENERIC = """
range I = 1..3;
range J = 1..2;
float base[I] = ...;
float cost[i in I][j in J] = base[i] * j + (i == j ? 10 : 0);
tuple Params { float budget; int most; }
Params p = ...;
dvar float+ x[I][J];
maximize sum(i in I, j in J) x[i][j];
subject to {
  sum(i in I, j in J) cost[i][j] * x[i][j] <= p.budget;
  forall(i in I) sum(j in J) x[i][j] <= p.most;
}
"""


def test_generic_arrays_and_a_tuple_parameter_from_the_data(tmp_path):
    assert_optimum(tmp_path, GENERIC, "base = [1 2 3];\np = <9, 2>;", 4 + 1 / 3)
    ast, _ = OPLCompiler().parse(GENERIC, "base = [1 2 3];\np = #<most: 2, budget: 9>#;")
    cost = next(d for d in ast["declarations"] if d["name"] == "cost")
    assert cost["type"] == "parameter_inline_indexed"
    assert cost["value"] == [[11.0, 2.0], [2.0, 14.0], [3.0, 6.0]]


@pytest.mark.parametrize("model, message", [
    ("{string} S = {\"a\"};\nint a[s in S] = s;", "The value of 'a' must be an integer, not \"a\"."),
    ("int a[i in 1..3] = 10 div (i - 2);", "Division by zero in 'div'."),
])
def test_generic_array_faults(model, message):
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(model + "\ndvar float x;\nminimize x;")
    line = 2 if "\n" in model else 1
    assert str(info.value).startswith(f"line {line}: {message}")
    assert info.value.lineno == line


# ---- constraint declarations and labels --------------------------------------------------

# By hand: x[3] = 3 and x[2] = 1 fill the total of 4 with the best weights.
LABELLED = """
range I = 1..3;
float w[I] = ...;
dvar float+ x[I];
constraint cap[I];
constraint total;
constraint least[I];
maximize sum(i in I) w[i] * x[i];
subject to {
  forall(i in I) cap[i]: x[i] <= i;
  total: sum(i in I) x[i] <= 4;
  least = forall(i in I : i > 1) x[i] >= 0.5;
}
"""


def test_constraint_declarations_and_labels(tmp_path):
    assert_optimum(tmp_path, LABELLED, "w = [2 3 4];", 15)
    ast, _ = OPLCompiler().parse(LABELLED, "w = [2 3 4];")
    assert [d["name"] for d in ast["declarations"]] == ["I", "w", "x"]
    cap, total, least = ast["constraints"]
    assert cap["constraint"]["label_template"] == {"name": "cap", "iterators": ["i"]}
    assert total["label"] == "total"
    assert least["constraint"]["label_template"] == {"name": "least", "iterators": ["i"]}


# ---- if/else on data in constraint blocks ------------------------------------------------

# By hand: make 3, 0, 4 (+1 overtime at 3), 2.
BRANCHES = """
range T = 1..4;
float demand[T] = ...;
int overtime = ...;
dvar float+ make[T];
dvar float+ extra[T];
minimize sum(t in T) (make[t] + 3 * extra[t]);
subject to {
  forall(t in T) {
    if (demand[t] > 0) { make[t] + extra[t] >= demand[t]; }
    else { make[t] == 0; extra[t] == 0; }
    make[t] <= 4;
  }
  if (overtime == 0) forall(t in T) extra[t] == 0;
  else if (overtime > 9) forall(t in T) extra[t] <= 0.5;
}
"""


@pytest.mark.parametrize("overtime, optimum", [(1, 12), (0, None), (10, None)])
def test_if_else_on_data_lowers_to_filtered_foralls(tmp_path, overtime, optimum):
    data = f"demand = [3 0 5 2];\novertime = {overtime};"
    result = solve(tmp_path, BRANCHES, data)
    if optimum is None:
        assert result["status"] == "INFEASIBLE"
    else:
        assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(optimum)
    ast, _ = OPLCompiler().parse(BRANCHES, data)
    body = ast["constraints"][0]["constraints"]
    then, otherwise = body[0], body[1]
    assert then["index_constraint"]["left"]["name"] == "demand"
    assert otherwise["index_constraint"]["type"] == "not"
    # A condition known now keeps one part only.
    assert len(ast["constraints"]) == (1 if overtime == 1 else 2)


def test_if_on_decision_variables_is_refused():
    model = "dvar float x;\nminimize x;\nsubject to { if (x >= 1) x <= 2; }"
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(model)
    assert str(info.value).startswith("line 3: The condition of 'if' reads the decision variable 'x'; it must be data.")
    assert info.value.lineno == 3


# ---- min-max objectives -----------------------------------------------------------------

MINMAX = """
range I = 1..3;
float a[I] = [1, 2, 3];
dvar float+ x[I];
"""


@pytest.mark.parametrize("rest, optimum", [
    # Balanced loads a[i] * x[i] = z with x summing to 11; by hand z = 6.
    ("minimize max(i in I) (a[i] * x[i]);\nsubject to { sum(i in I) x[i] == 11; }", 6),
    # Equal x under the budget 6 * x = 12; by hand 2.
    ("maximize min(i in I : i >= 1) x[i];\nsubject to { sum(i in I) a[i] * x[i] <= 12; }", 2),
])
def test_min_max_objectives_are_bounded_by_a_new_variable(tmp_path, rest, optimum):
    result = assert_optimum(tmp_path, MINMAX + rest, None, optimum)
    bound = "minmax" if rest.startswith("minimize") else "maxmin"
    assert result["solution"][bound] == pytest.approx(optimum)
    ast = as_built(OPLCompiler().parse(MINMAX + rest)[0])
    assert ast["objective"]["expression"] == {"type": "name", "value": bound}
    assert ast["declarations"][-1] == {"type": "dvar", "name": bound, "var_type": "float", "lineno": 5}


@pytest.mark.parametrize("rest, message, line", [
    ("maximize max(i in I) x[i];", "'max(...)' of decision variables is solved only where it is kept small", 5),
    ("minimize sum(i in I) x[i];\nsubject to { max(i in I) x[i] >= 3; }",
     "'max(...)' of decision variables is solved only where it is kept small", 6),
])
def test_other_min_max_over_variables_is_refused_by_name(rest, message, line):
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(MINMAX + rest)
    assert str(info.value).startswith(f"line {line}: {message}")
    assert info.value.lineno == line


# ---- errors a user can act on ----------------------------------------------------------

def test_errors_name_the_file_the_user_gave_with_line_column_and_caret(tmp_path):
    (tmp_path / "model.mod").write_text("dvar float x\nminimize x;\n", encoding="utf-8")
    with pytest.raises(OPLSyntaxError) as info:
        tarvo.solve(tmp_path / "model.mod")
    assert str(info.value) == (f"{tmp_path / 'model.mod'}:2:1: expected ';', found 'minimize'.\n"
                               " 2 | minimize x;\n"
                               "   | ^")
    assert (info.value.filename, info.value.lineno, info.value.offset) == (str(tmp_path / "model.mod"), 2, 1)


def test_faults_of_meaning_name_the_file_and_quote_the_line(tmp_path):
    model = "float profit = ...;\ndvar float+ x;\nmaximize prfit * x;\n"
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    (tmp_path / "m.dat").write_text("profit = 2;\nloss = 1;\n", encoding="utf-8")
    with pytest.raises(SemanticError) as info:
        tarvo.solve(tmp_path / "m.mod", tmp_path / "m.dat")
    assert str(info.value) == (f"{tmp_path / 'm.dat'}:2: The data file gives 'loss', which the model does not "
                               "declare.\n 2 | loss = 1;")
    (tmp_path / "m.dat").write_text("profit = 2;\n", encoding="utf-8")
    with pytest.raises(SemanticError) as info:
        tarvo.solve(tmp_path / "m.mod", tmp_path / "m.dat")
    assert str(info.value) == (f"{tmp_path / 'm.mod'}:3: 'prfit' is not declared. Did you mean 'profit'?\n"
                               " 3 | maximize prfit * x;")
    assert info.value.lineno == 3


# Faults found after parsing, at a line of the model or of the data: the
# compiler's own checks, the back end's, and the data's.
PLACED_FAULTS = [
    ("range R = 1..3;\nint p[R] = [1, 2, 3];\ndvar float+ x;\nminimize x;\nsubject to { x >= q; }\n", None,
     "scipy", "model", 5, "'q' is not declared.", "subject to { x >= q; }"),
    ("range R = 1..3;\n{string} S = {\"a\"};\nint p[R] = [1, 2, 3];\ndvar float+ x;\nminimize x;\n"
     "subject to { x >= p[\"a\"]; }\n", None, "gurobi", "model", 6,
     "'p' is indexed by a string, but it is declared over the range 'R', which holds integers.",
     "subject to { x >= p[\"a\"]; }"),
    ("dvar float+ x;\ndvar float+ y;\nminimize x;\nsubject to { x * y >= 1; }\n", None, "gurobi", "model", 4,
     "A product of two decision variables, 'x' and 'y', is not linear: quadratic terms are not supported.",
     "subject to { x * y >= 1; }"),
    # (found by the SciPy back end, whose message said "at line 3" itself)
    ("dvar float+ x;\nminimize x;\nsubject to { x >= 1/0; }\n", None, "scipy", "model", 3,
     "Division by zero (in constraint 1: x >= 1 / 0)", "subject to { x >= 1/0; }"),
    ("int n = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= n; }\n", "n = 3;\n\nn = {1};\n", "scipy",
     "data", 3, "The data file gives 'n' twice (lines 1 and 3).", "n = {1};"),
    ("int n = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= n; }\n", "\nm = 3;\n", "scipy", "data", 2,
     "The data file gives 'm', which the model does not declare.", "m = 3;"),
]


@pytest.mark.parametrize("model, data, solver, source, line, message, quoted", PLACED_FAULTS,
                         ids=[f[5][:30] for f in PLACED_FAULTS])
def test_a_fault_in_a_text_without_a_file_name_gives_its_line(model, data, solver, source, line, message, quoted):
    # With file names the report begins "name:line:"; without, "line N:" takes
    # the name's place ("data line N:" in the data), and the line is quoted alike.
    names = {"model_name": "model.mod", "data_name": "model.dat"}
    places = [(names, f"{names[source + '_name']}:{line}"),
              ({}, f"line {line}" if source == "model" else f"data line {line}")]
    for named, place in places:
        with pytest.raises(SemanticError) as info:
            OPLCompiler().compile_model(model, data, solver=solver, **named)
        assert str(info.value) == f"{place}: {message}\n {line} | {quoted}"
        assert (info.value.lineno, info.value.source) == (line, source)


@pytest.mark.parametrize("model, line, column, brief", [
    ("dvar float x;\nmaximise sum(i in 1..2) x;", 2, 1,
     "expected a declaration, 'minimize', 'maximize' or 'subject to', found 'maximise' (did you mean 'maximize'?)"),
    ("dvar float x;\nminimize x;\nsubjet to { x >= 1; }", 3, 1,
     "expected a declaration, 'minimize', 'maximize' or 'subject to', found 'subjet' (did you mean 'subject'?)"),
    ("dvar float x;\nminimize x;\nsubject to { x = 1; }", 3, 16, "expected ';', found '=' (write '==' to compare)"),
    ("dvar float x[1..2];\nminimize x[1];\nsubject to { forall(i in 1..2 : i = 1) x[i] >= 1; }", 3, 35,
     "expected ',' or ')', found '=' (write '==' to compare)"),
    ("dvar float x[1..2];\nminimize x[1];\nsubject to { foral(i in 1..2) x[i] >= 1; }", 3, 14,
     "expected a known function (sum, min, max, minl, maxl, sqrt, abs, floor, ceil, card, first, last, ord, next, "
     "prev, nextc, prevc, item or asSet), found 'foral(' (did you mean 'forall'?)"),
    ("dvar interval task;\nminimize 1;", 1, 1,
     "expected a linear or mixed-integer model, found 'dvar interval' (constraint programming is not supported)"),
])
def test_near_misses_get_a_hint(model, line, column, brief):
    with pytest.raises(OPLSyntaxError) as info:
        OPLCompiler().parse(model)
    assert (info.value.lineno, info.value.offset, info.value.msg) == (line, column, brief)


# Stock carried between months; by hand: January makes 4 (1 kept at 0.5)
# for February's 6 over its cap of 5.
INVENTORY = """
{string} Months = ...;
float demand[Months] = ...;
dvar float+ make[Months];
dvar float+ stock[Months];
minimize sum(m in Months) (make[m] + 0.5 * stock[m]);
subject to {
  forall(m in Months : ord(Months, m) > 0)
    stock[prev(Months, m)] + make[m] - demand[m] == stock[m];
  stock[first(Months)] == make[first(Months)] - demand[first(Months)];
  forall(m in Months) make[m] <= 4 + ord(Months, m) mod 2;
}
"""


def test_set_functions_of_an_index_become_arrays_computed_now(tmp_path):
    data = "Months = { jan feb mar };\ndemand = [3 6 2];"
    result = assert_optimum(tmp_path, INVENTORY, data, 11.5)
    assert result["solution"]["stock_jan"] == pytest.approx(1)
    _, tables = OPLCompiler().parse(INVENTORY, data)
    # prev has no value for January; the filter keeps the model from it.
    assert [tables[k] for k in sorted(k for k in tables if k.startswith("prev"))] == [{"feb": "jan", "mar": "feb"}]


@pytest.mark.parametrize("model, message, line", [
    # Refused before the undeclared name of line 2.
    ("dvar float x;\ndvar float y[1..2];\nminimize x + later;\nsubject to { x * (y[1] + 1) <= 1; }",
     "A product of two decision variables, 'x' and 'y', is not linear: quadratic terms are not supported.", 4),
    ("dvar float x;\ndvar float y;\nminimize x / (2 * y);",
     "A division by a decision variable ('y') is not linear: the model must be linear.", 3),
    # Each back end refused it in words of its own ("Expression type 'funcall'").
    ("dvar float+ x in 0..4;\nmaximize x;\nsubject to {\n  sqrt(x) <= 1;\n}",
     "The square root of a decision variable ('x') is not linear: the model must be linear.", 4),
    ("dvar boolean b;\nmaximize sqrt(2 * b);",
     "The square root of a decision variable ('b') is not linear: the model must be linear.", 2),
])
def test_nonlinear_terms_are_refused_first_with_the_variables_named(model, message, line):
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(model)
    assert str(info.value).splitlines()[0] == f"line {line}: {message}"
    assert info.value.lineno == line
