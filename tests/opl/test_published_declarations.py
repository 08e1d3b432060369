"""Declarations and data blocks as published OPL models write them, solved
through every back end: arrays of sets computed in the model or given by
the data, arrays by keys of arrays by keys. Each optimum was worked out by
hand (the reasoning is next to the model)."""
import math

import pytest

from tarvo.semantic_error import SemanticError
from tarvo.tarvo_core import OPLCompiler, OPLSyntaxError


def assert_optimum(backend, model, data, optimum):
    result = backend.solve(model, data)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(optimum, abs=1e-7)
    return result


def declaration(model, data, name):
    tree, data_dict = OPLCompiler().parse(model, data)
    return next(d for d in tree["declarations"] if d["name"] == name), data_dict


# ---- arrays of sets ----------------------------------------------------------------------

# Facility covering: a site covers the customers within the radius.
# Customer 1 is covered by site 1 only and customer 4 by site 3 only, so
# both open (3 + 4); they cover customers 2 and 3 as well: 7.
COVERING = """
range Sites = 1..3;
range Customers = 1..4;
float cost[Sites] = ...;
float dist[Sites][Customers] = ...;
float radius = 5;
{int} CoveredBy[c in Customers] = { s | s in Sites : dist[s][c] <= radius };
dvar boolean open[Sites];
minimize sum(s in Sites) cost[s] * open[s];
subject to {
  forall(c in Customers) cover: sum(s in CoveredBy[c]) open[s] >= 1;
}
"""
COVERING_DATA = """
cost = [3 2 4];
dist = [[2 4 9 8]
        [7 3 4 9]
        [9 8 5 2]];
"""


def test_an_array_of_sets_computed_for_each_index(backend):
    result = assert_optimum(backend, COVERING, COVERING_DATA, 7)
    assert result["solution"].get("open_2", 0) == pytest.approx(0)
    decl, data = declaration(COVERING, COVERING_DATA, "CoveredBy")
    assert decl["type"] == "set_of_tuples_array_external"
    assert data["CoveredBy"] == {1: [1], 2: [1, 2], 3: [2, 3], 4: [3]}


# Origins of each product read off the routes by a tuple pattern whose
# first name is the declaration's index. p1 needs 5: 3 from a at 1 (its
# capacity), 2 from b at 2; p2 needs 4 from b at 3: 3 + 4 + 12 = 19.
ORIGINS = """
{string} Products = ...;
{string} Places = ...;
tuple Route { string p; string o; string d; }
{Route} Routes = ...;
{string} Orig[p in Products] = { o | <p, o, d> in Routes };
float cap[Places] = ...;
float cost[Routes] = ...;
float demand[Products] = ...;
dvar float+ ship[Routes];
minimize sum(r in Routes) cost[r] * ship[r];
subject to {
  forall(p in Products)
    sum(o in Orig[p], r in Routes : r.p == p && r.o == o) ship[r] >= demand[p];
  forall(o in Places) sum(r in Routes : r.o == o) ship[r] <= cap[o];
}
"""
ORIGINS_DATA = """
Products = {"p1", "p2"};
Places = {"a", "b", "c"};
Routes = {<"p1", "a", "x">, <"p1", "b", "x">, <"p2", "b", "y">};
cap = [3, 10, 8];
cost = [1, 2, 3];
demand = [5, 4];
"""


def test_an_array_of_sets_by_a_pattern_over_a_bound_name(backend):
    assert_optimum(backend, ORIGINS, ORIGINS_DATA, 19)
    _, data = declaration(ORIGINS, ORIGINS_DATA, "Orig")
    assert data["Orig"] == {"p1": ["a", "b"], "p2": ["b"]}


# Open-pit mining: a block is dug only with the blocks on top of it. The
# best pit digs all four blocks: -2 - 3 + 6 + 2 = 3 (without d: 1; c
# alone needs a and b).
MINING = """
{string} Blocks = ...;
float profit[Blocks] = ...;
{string} Ontop[j in Blocks] = ...;
dvar boolean dig[Blocks];
maximize sum(b in Blocks) profit[b] * dig[b];
subject to {
  forall(b in Blocks, a in Ontop[b]) dig[b] <= dig[a];
}
"""
MINING_DATA = """
Blocks = {"a", "b", "c", "d"};
profit = [-2, -3, 6, 2];
Ontop = [{}, {}, {"a", "b"}, {"b"}];
"""


def test_an_array_of_sets_from_the_data_keyed_by_its_index(backend):
    assert_optimum(backend, MINING, MINING_DATA, 3)
    _, data = declaration(MINING, MINING_DATA, "Ontop")
    assert data["Ontop"] == {"a": [], "b": [], "c": ["a", "b"], "d": ["b"]}


# ---- arrays by keys of arrays by keys ------------------------------------------------------

# Assignment: d1-c1 and d2-c2 cost 1 + 2 = 3; the other pairing 4 + 3.
ASSIGNMENT = """
{string} D = ...;
{string} C = ...;
tuple Entry { string d; string c; float v; }
{Entry} S = ...;
float b[D][C] = [ t.d : [ t.c : t.v ] | t in S ];
dvar float+ x[D][C];
minimize sum(d in D, c in C) b[d][c] * x[d][c];
subject to {
  forall(d in D) sum(c in C) x[d][c] == 1;
  forall(c in C) sum(d in D) x[d][c] == 1;
}
"""
ASSIGNMENT_DATA = """
D = {"d1", "d2"};
C = {"c1", "c2"};
S = {<"d2", "c1", 3>, <"d1", "c2", 4>, <"d1", "c1", 1>, <"d2", "c2", 2>};
"""


def test_an_array_by_keys_of_arrays_by_keys(backend):
    assert_optimum(backend, ASSIGNMENT, ASSIGNMENT_DATA, 3)
    decl, _ = declaration(ASSIGNMENT, ASSIGNMENT_DATA, "b")
    assert decl["value"] == [[1.0, 4.0], [3.0, 2.0]]


@pytest.mark.parametrize("model, message, line", [
    ("{int} I = {1, 2};\ntuple E { int i; int j; float v; }\n{E} S = {<1, 1, 2>, <1, 1, 3>};\n"
     "float b[I][I] = [ t.i : [ t.j : t.v ] | t in S ];",
     "The array comprehension gives the key 1, 1 twice.", 4),
    ("{int} I = {1, 2};\n{int} A[i in I] = i + 1;",
     "The value of 'A' must be a set written { ... }, not 2.", 2),
    ("{string} P = {\"a\"};\n{int} S[P] = [{1}, {2}];",
     "The value of 'S' has 2 values, but the set 'P' has 1 element.", 2),
])
def test_declaration_faults(model, message, line):
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(model + "\ndvar float x;\nminimize x;")
    assert (str(info.value).splitlines()[0], info.value.lineno) == (f"line {line}: {message}", line)


# ---- execute blocks that compute data ------------------------------------------------------

# Production with demand grown in an execute block: 100, 150, 225 (475 in
# all). Month 3 needs 45 more than its capacity of 180; month 2 has room
# for 30 of it, month 1 makes the other 15 and stores it twice:
# 10 * 475 + 2 * (15 + 45) = 4870.
PLANNING = """
int nbMonths = ...;
range Months = 1..nbMonths;
float demand[Months] = ...;
float growth = ...;
float adjusted[Months];
float totalDemand;
execute DATA {
  totalDemand = 0;
  for (var m in Months) {
    if (m == 1) adjusted[m] = demand[m];
    else adjusted[m] = demand[m] * Math.pow(1 + growth, m - 1);
    totalDemand += adjusted[m];
  }
  cplex.tilim = 30;
  writeln("total demand: ", totalDemand);
}
float capacity = ...;
dvar float+ make[Months];
dvar float+ stock[0..nbMonths];
minimize sum(m in Months) (10 * make[m] + 2 * stock[m]);
subject to {
  stock[0] == 0;
  forall(m in Months) stock[m - 1] + make[m] == adjusted[m] + stock[m];
  forall(m in Months) make[m] <= capacity;
  sum(m in Months) make[m] >= totalDemand;
}
"""
PLANNING_DATA = "nbMonths = 3;\ndemand = [100, 100, 100];\ngrowth = 0.5;\ncapacity = 180;\n"


def test_an_execute_block_computes_data_before_the_solve(backend, capsys):
    assert_optimum(backend, PLANNING, PLANNING_DATA, 4870)
    notices = [line for line in capsys.readouterr().err.splitlines() if line.startswith("tarvo: ")]
    assert notices == [
        "tarvo: Skipped the solver settings of the execute block 'DATA' at line 8: they are not passed on.",
        "tarvo: Skipped the output of the execute block 'DATA' at line 8: it is not shown.",
    ]
    decl, _ = declaration(PLANNING, PLANNING_DATA, "adjusted")
    assert (decl["type"], decl["value"]) == ("parameter_inline_indexed", [100.0, 150.0, 225.0])


# Knapsack whose capacity and weights a block changes in model order: the
# capacity 2 * 3! = 12 is read by 'room' declared after the block, weights
# get 1 added where even and the values are squared where the weight is at
# least 4: weights 3, 5, 5, 7 and values 4, 25, 36, 64. With room 12 the
# best is items 3 and 4 (5 + 7): 36 + 64 = 100.
KNAPSACK = """
int n = ...;
range Items = 1..n;
int weight[Items] = ...;
float value[Items] = ...;
int capacity;
execute {
  var f = 1;
  for (var i = 2; i <= 3; i++) f *= i;
  capacity = 2 * f;
  for (var k in Items) {
    if (weight[k] % 2 == 0) { weight[k] = weight[k] + 1; } else { weight[k] += 0; }
    value[k] = weight[k] >= 4 ? Math.pow(value[k], 2) : value[k];
  }
}
int room = capacity;
dvar boolean take[Items];
maximize sum(i in Items) value[i] * take[i];
subject to { sum(i in Items) weight[i] * take[i] <= room; }
"""
KNAPSACK_DATA = "n = 4;\nweight = [3, 4, 5, 6];\nvalue = [4, 5, 6, 8];\n"


def test_execute_blocks_run_in_model_order_with_loops_and_conditions(backend):
    assert_optimum(backend, KNAPSACK, KNAPSACK_DATA, 100)
    _, data = declaration(KNAPSACK, KNAPSACK_DATA, "room")
    assert (data["weight"], data["value"]) == ([3, 5, 5, 7], [4.0, 25.0, 36.0, 64.0])


# The script language's Math functions and constants, and the Opl spellings
# of the model language's own functions, as a block before the solve
# computes them (the expected values are Python's math module's).
SCRIPT_FUNCTIONS = [
    ("Math.tan(1)", math.tan(1)),
    ("Math.sin(0.5) + Math.cos(0.5)", math.sin(0.5) + math.cos(0.5)),
    ("Math.asin(1) + Math.acos(0) + Math.atan(1)", math.asin(1) + math.acos(0) + math.atan(1)),
    ("Math.atan2(1, -1)", math.atan2(1, -1)),
    ("Math.PI * Math.E", math.pi * math.e),
    ("Math.LN2 + Math.LN10 + Math.LOG2E + Math.LOG10E",
     math.log(2) + math.log(10) + 1 / math.log(2) + 1 / math.log(10)),
    ("Math.SQRT2 + Math.SQRT1_2", math.sqrt(2) + math.sqrt(0.5)),
    # Math.round takes halves up, toward +infinity; Opl.round away from zero.
    ("Math.round(2.5)", 3), ("Math.round(-2.5)", -2), ("Math.round(-2.6)", -3), ("Math.round(-0.5)", 0),
    ("Math.round(0.49999999999999994)", 0), ("Opl.round(-2.5)", -3), ("Opl.round(2.5)", 3),
    ("Opl.sqrt(2)", math.sqrt(2)), ("Opl.abs(-3.5)", 3.5), ("Opl.floor(-2.5)", -3), ("Opl.ceil(-2.5)", -2),
    ("Opl.trunc(-2.7)", -2), ("Opl.pow(2, 10)", 1024), ("Opl.exp(1)", math.e), ("Opl.log(Math.E)", 1),
    ("Opl.minl(3, 1.5, 2)", 1.5), ("Opl.maxl(3, 1.5, 2)", 3),
]


@pytest.mark.parametrize("expression, value", SCRIPT_FUNCTIONS, ids=[f[0] for f in SCRIPT_FUNCTIONS])
def test_a_block_computes_the_script_languages_math(expression, value):
    model = f"float p;\nexecute {{\n  p = {expression};\n}}\ndvar float x;\nminimize x;\n"
    decl, _ = declaration(model, None, "p")
    assert decl["value"] == pytest.approx(value, rel=1e-15, abs=0)


# A one-variable LP whose optimum is what the block computed: tan(1) + sqrt(2).
TANGENT = """
float p;
execute {
  var t = Math.tan(1);
  p = t + Opl.sqrt(2);
}
dvar float x in -10..10;
minimize x;
subject to { x >= p; }
"""


def test_a_block_with_math_and_opl_functions_is_solved(backend):
    assert_optimum(backend, TANGENT, None, math.tan(1) + math.sqrt(2))


HEAD = "int n = 3;\n{int} S = {1, 2};\nfloat c[1..3] = [1, 2, 3];\ndvar float x;\n"


@pytest.mark.parametrize("block, message, line", [
    ("execute {\n  n = 2;\n  thisOplModel.generate();\n}",
     "The execute block at line 5 calls 'thisOplModel.generate' at line 7; a block before the solve is computed "
     "when the model is compiled, and it takes only assignments to model data, 'add' and 'remove' on the model's "
     "sets, 'var', 'for', 'if'/'else', arithmetic, Math.abs, acos, asin, atan, atan2, ceil, cos, exp, floor, log, "
     "max, min, pow, round, sin, sqrt and tan, the constants Math.E, LN10, LN2, LOG10E, LOG2E, PI, SQRT1_2 and "
     "SQRT2, and Opl.minl, maxl, sqrt, abs, floor, ceil, round, trunc, pow, exp and log.", 7),
    ("execute { while (n < 3) n++; }", "The execute block at line 5 uses 'while' at line 5;", 5),
    # A block that only calls a method of a model name is run, not skipped.
    ("execute { S.clear(); }", "The execute block at line 5 calls 'S.clear' at line 5;", 5),
    ("execute { var s = S; s.add(3); }", "The execute block at line 5 calls 's.add' on its own name at line 5;", 5),
    ("execute { n.add(3); }", "An execute block before the solve adds to and removes from the model's sets; it "
     "cannot call 'n.add' on the parameter 'n'.", 5),
    ("execute { S.add(1.5); }", "The element 'S.add' gives must be an integer, not 1.5.", 5),
    ("execute { S.add(1, 2); }", "'S.add' takes one element of 'S', not 2.", 5),
    ("float d[S] = [1, 2];\nexecute { S.add(3); }", "An execute block calls 'S.add' at line 6, but 'd' (line 5) is "
     "declared over 'S' before the block; fill the set before declaring what reads it.", 6),
    ("execute { n = Math.random(); }", "The execute block at line 5 calls 'Math.random' at line 5; a random number "
     "would give the model other data at every compilation, so a block before the solve takes none.", 5),
    ("execute {\n  n = Math.cosh(1);\n}", "The execute block at line 5 calls 'Math.cosh' at line 6;", 6),
    ("execute { n = Opl.ftoi(2.5); }", "The execute block at line 5 calls 'Opl.ftoi' at line 5;", 5),
    ("execute { n = Math.TAU; }", "The execute block at line 5 reads 'Math.TAU' at line 5;", 5),
    ("execute { c[1] = Math.asin(2); }", "'Math.asin' has no value for these arguments.", 5),
    ("execute { c[1] = Math.atan2(1); }", "'Math.atan2' takes 2 arguments, not 1.", 5),
    ("execute { c[1] = Opl.maxl(); }", "'Opl.maxl' needs at least one argument.", 5),
    ("execute { S = 2; }", "An execute block before the solve computes numbers, strings and booleans of model "
     "data; it cannot assign to the set 'S'.", 5),
    ("execute { for (var i in S) x = i; }", "An execute block before the solve computes numbers, strings and "
     "booleans of model data; it cannot assign to the decision variable 'x'.", 5),
    ("execute { n = n / 2; }", "The value an execute block gives 'n' must be an integer, not 1.5.", 5),
    ("execute { c[4] = 1; }", "The index 4 of 'c' is not in the range 1..3.", 5),
])
def test_what_an_execute_block_may_not_do_is_refused_by_name_and_line(block, message, line):
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(HEAD + block + "\nminimize x;\n")
    assert str(info.value).splitlines()[0].startswith(f"line {line}: {message}")
    assert info.value.lineno == line


# ---- tuple fields that hold arrays or sets -------------------------------------------------

# Pasta production, each product with its use of every resource in a
# field. The capacities bind together at kluski 100/3, capellini 25/3:
# 0.6 * 100/3 + 0.8 * 25/3 = 80/3 (against 24 and 20 at the other vertices).
PASTA = """
{string} Resources = ...;
tuple product { string name; float profit; float use[Resources]; }
{product} Products = ...;
float capacity[Resources] = ...;
dvar float+ make[Products];
maximize sum(p in Products) p.profit * make[p];
subject to {
  forall(r in Resources) sum(p in Products) p.use[r] * make[p] <= capacity[r];
}
"""
PASTA_DATA = """
Resources = {"flour", "eggs"};
Products = {<"kluski", 0.6, [0.5, 0.2]>, <"capellini", 0.8, #["flour": 0.4, "eggs": 0.4]#>};
capacity = [20, 10];
"""

# Jobs on the machines each may use, at a rate per unit of duration, at
# most 5 units per machine. c fits only m2 (cost 4); a and b do not both
# fit m1, and b does not fit what m2 has left, so b on m1 (4) and a on m2
# (6): 14.
JOBS = """
{string} Machines = ...;
tuple job { string name; int duration; {string} machines; }
{job} Jobs = ...;
float rate[Machines] = ...;
dvar boolean assign[Jobs][Machines];
minimize sum(j in Jobs, m in j.machines) rate[m] * j.duration * assign[j][m];
subject to {
  forall(j in Jobs : card(j.machines) >= 1) sum(m in j.machines) assign[j][m] == 1;
  forall(m in Machines) sum(j in Jobs) j.duration * assign[j][m] <= 5;
}
"""
JOBS_DATA = """
Machines = {"m1", "m2"};
rate = [1, 2];
Jobs = {<"a", 3, {"m1", "m2"}>, <"b", 4, {"m1", "m2"}>, <"c", 2, {"m2"}>};
"""


@pytest.mark.parametrize("model, data, optimum", [
    (PASTA, PASTA_DATA, 80 / 3),
    (JOBS, JOBS_DATA, 14),
    # The same tuples written in the model.
    (PASTA.replace("{product} Products = ...;", "{product} Products = {<\"kluski\", 0.6, [0.5, 0.2]>, "
                   "<\"capellini\", 0.8, [0.4, 0.4]>};"),
     'Resources = {"flour", "eggs"};\ncapacity = [20, 10];', 80 / 3),
])
def test_tuple_fields_that_hold_arrays_and_sets(backend, model, data, optimum):
    assert_optimum(backend, model, data, optimum)


def test_the_back_ends_get_the_tuples_without_their_array_and_set_fields():
    tree, data = OPLCompiler().parse(JOBS, JOBS_DATA)
    job = next(d for d in tree["declarations"] if d["name"] == "job")
    assert [f["name"] for f in job["fields"]] == ["name", "duration"]
    assert data["Jobs"] == [("a", 3), ("b", 4), ("c", 2)]


@pytest.mark.parametrize("model, message, line", [
    ("tuple T { key {int} s; int a; }", "The key field 's' of 'T' holds a set; a key field holds one value.", 1),
    ("tuple T { int a; {int} s; }\n{T} S = {<1, {2}>};\ndvar float y;\nsubject to { forall(t in S) y >= t.s; }",
     "The field 's' of 'T' holds a set; it can follow 'in' or stand in functions such as card(...), but it is "
     "not a value.", 4),
    ("range R = 1..2;\ntuple T { int a; float u[R]; }\n{T} S = {<1, [2, 3]>};\nfloat n = sum(t in S) t.u[1, 2];",
     "The field 'u' of 'T' has 1 dimension but is given 2 indices.", 4),
    ("range R = 1..2;\ntuple T { int a; float u[R]; }\n{T} S = {<1, [2]>};",
     "The value of 'S' (the field 'u' of 'T') has 1 value, but the range 'R' has 2 elements.", 3),
    ("range R = 1..2;\ntuple T { int a; float u[R]; }\n{T} S = {<1, [2, 3]>, <1, [4, 5]>};",
     "The set 'S' has two elements that differ only in fields that hold arrays or sets: "
     "<1, #[1: 2.0, 2: 3.0]#> and <1, #[1: 4.0, 2: 5.0]#>; tell them apart by a field of their own.", 3),
])
def test_tuple_field_faults(model, message, line):
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(model + "\ndvar float x;\nminimize x;")
    assert (str(info.value).splitlines()[0], info.value.lineno) == (f"line {line}: {message}", line)


# ---- constraints that test only data -------------------------------------------------------

# Tasks done by the skills they need, the cheapest skill taking all the
# hours: paint at 2 for both, 2 * 4 + 2 * 3 = 14. The first constraint
# only checks the data.
SKILLS = """
{string} Skills = ...;
{string} Tasks = ...;
{string} Needs[Tasks] = ...;
float hours[Tasks] = ...;
float rate[Skills] = ...;
dvar float+ work[Tasks][Skills];
minimize sum(t in Tasks, s in Needs[t]) rate[s] * work[t][s];
subject to {
  forall(t in Tasks, s in Needs[t]) s in Skills;
  forall(t in Tasks) sum(s in Needs[t]) work[t][s] >= hours[t];
}
"""
SKILLS_DATA = """
Skills = {"weld", "paint", "wire"};
Tasks = {"frame", "cab"};
Needs = [{"weld", "paint"}, {"wire", "paint"}];
hours = [4, 3];
rate = [5, 2, 4];
"""


def test_a_constraint_on_data_that_holds_leaves_the_model(backend):
    assert_optimum(backend, SKILLS, SKILLS_DATA, 14)
    tree, _ = OPLCompiler().parse(SKILLS, SKILLS_DATA)
    assert len(tree["constraints"]) == 1


QUOTA = """
{int} T = {1, 2};
{int} W = {1, 2, 3, 4};
{int} Q[T] = [{1, 2}, {3, 5}];
dvar float+ x[T];
minimize sum(t in T) x[t];
subject to {
  forall(t in T, i in Q[t]) i in W;
  forall(t in T) if (t == 2) { card(Q[t]) <= 2 && !(t in W diff {2}); }
  forall(t in T) x[t] >= t;
}
"""


@pytest.mark.parametrize("model, notice", [
    (QUOTA, "tarvo: The constraint at line 8 tests only data and does not hold for t = 2, i = 5, so the model "
     "has no solution."),
    (QUOTA.replace("{3, 5}", "{3, 4}").replace("diff {2}", "diff {1}"),
     "tarvo: The constraint at line 9 tests only data and does not hold for t = 2, so the model has no solution."),
])
def test_a_constraint_on_data_that_fails_makes_the_model_infeasible(backend, capsys, model, notice):
    assert backend.solve(model)["status"] == "INFEASIBLE"
    assert notice in capsys.readouterr().err.splitlines()


def test_the_data_constraints_that_hold_solve(backend):
    model = QUOTA.replace("{3, 5}", "{3, 4}")
    assert_optimum(backend, model, None, 3)


# ---- 'with' on set declarations ------------------------------------------------------------

# One nurse per shift, each nurse on at most one shift: ann on the day
# (3) and bob at night (2) make 5; any other pair costs more.
NURSES = """
{string} Nurses = ...;
{string} Shifts = ...;
tuple Assignment { string nurse; string shift; float cost; }
{Assignment} A with nurse in Nurses, shift in Shifts = ...;
float need[Shifts] = ...;
dvar boolean x[A];
minimize sum(a in A) a.cost * x[a];
subject to {
  forall(s in Shifts) sum(a in A : a.shift == s) x[a] >= need[s];
  forall(n in Nurses) sum(a in A : a.nurse == n) x[a] <= 1;
}
"""
NURSES_DATA = """
Nurses = {"ann", "bob", "cy"};
Shifts = {"day", "night"};
A = {<"ann", "day", 3>, <"ann", "night", 5>, <"bob", "day", 4>,
     <"bob", "night", 2>, <"cy", "night", 6>};
need = [1, 1];
"""


def test_a_set_with_a_referential_condition_that_holds(backend):
    assert_optimum(backend, NURSES, NURSES_DATA, 5)


@pytest.mark.parametrize("data, message, line, source", [
    (NURSES_DATA.replace('<"cy", "night", 6>', '<"dan", "night", 6>'),
     "Data for 'A' has the element <\"dan\", \"night\", 6.0>, whose field 'nurse' is \"dan\", which is not in "
     "the set 'Nurses' ('with' at line 5).", 5, "data"),
    (NURSES_DATA.replace('<"ann", "day", 3>', '<"ann", "noon", 3>'),
     "Data for 'A' has the element <\"ann\", \"noon\", 3.0>, whose field 'shift' is \"noon\", which is not in "
     "the set 'Shifts' ('with' at line 5).", 4, "data"),
])
def test_a_set_with_a_referential_condition_refuses_what_breaks_it(data, message, line, source):
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(NURSES, data)
    place = f"line {line}" if source == "model" else f"data line {line}"
    assert (str(info.value).splitlines()[0], info.value.lineno, info.value.source) == (
        f"{place}: {message}", line, source)


def test_with_on_a_set_computed_in_the_model():
    model = ("{int} I = {1, 2};\ntuple P { int i; int j; }\n"
             "{P} S with i in I, j in I = { <a, a + 1> | a in I };\ndvar float x;\nminimize x;")
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(model)
    assert str(info.value).splitlines()[0] == (
        "line 3: The value of 'S' has the element <2, 3>, whose field 'j' is 3, which is not in the set 'I' "
        "('with' at line 3).")
    assert info.value.lineno == 3


# Fields that share a set share its 'in', as forall(i, j in S) writes two
# indices: "with o, d in Nodes" is "with o in Nodes, d in Nodes". A shortest
# path from s to t: s-m-t costs 1 + 1 = 2, the direct arc 3.
ARCS = """
{string} Nodes = ...;
{string} Kinds = ...;
tuple arc { string o; string d; string kind; float cost; }
{arc} arcs with o, d in Nodes, kind in Kinds = ...;
dvar float+ flow[arcs];
minimize sum(a in arcs) a.cost * flow[a];
subject to {
  sum(a in arcs : a.o == "s") flow[a] == 1;
  sum(a in arcs : a.d == "t") flow[a] == 1;
  forall(v in Nodes : v != "s" && v != "t")
    sum(a in arcs : a.d == v) flow[a] == sum(a in arcs : a.o == v) flow[a];
}
"""
ARCS_DATA = """Nodes = {"s", "m", "t"};
Kinds = {"road", "rail"};
arcs = {<"s", "m", "road", 1>, <"m", "t", "rail", 1>,
        <"s", "t", "road", 3>};
"""


def test_fields_of_a_with_clause_may_share_their_set(backend):
    assert_optimum(backend, ARCS, ARCS_DATA, 2)


@pytest.mark.parametrize("arc, field, value, set_name", [
    ('<"x", "m", "road", 1>', "o", '"x"', "Nodes"),
    ('<"s", "x", "road", 1>', "d", '"x"', "Nodes"),
    ('<"s", "m", "air", 1>', "kind", '"air"', "Kinds"),
])
def test_every_field_sharing_a_set_is_checked(arc, field, value, set_name):
    data = ARCS_DATA.replace('<"s", "m", "road", 1>', arc)
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse(ARCS, data)
    element = arc.replace("1>", "1.0>")
    assert str(info.value).splitlines()[0] == (
        f"data line 3: Data for 'arcs' has the element {element}, whose field '{field}' is {value}, which is not in "
        f"the set '{set_name}' ('with' at line 5).")


@pytest.mark.parametrize("clause, column, brief", [
    ("with o, in Nodes", 20, "expected a field name after 'with', found the reserved word 'in'"),
    ("with o, d = ", 22, "expected 'in', found '='"),
    ("with o d in Nodes", 19, "expected 'in', found 'd'"),
])
def test_a_broken_with_clause_says_where(clause, column, brief):
    model = ARCS.replace("with o, d in Nodes, kind in Kinds = ", clause + " ")
    with pytest.raises(OPLSyntaxError) as info:
        OPLCompiler().parse(model)
    assert (info.value.lineno, info.value.offset, info.value.msg) == (5, column, brief)
