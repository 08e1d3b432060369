"""OPL as published models write it: each model below is written in the
style of vendor examples and course work, its optimum worked out by hand
(as noted beside it), and it is solved through every back end and path.
The forms tarvo does not take are refused by name, with their line."""
import pytest

from tarvo.semantic_error import SemanticError
from tarvo.tarvo_core import OPLCompiler, OPLSyntaxError


def assert_optimum(backend, model, data, optimum):
    for path, result in backend.solve_all(model, data).items():
        assert result["status"] == "OPTIMAL", (path, result)
        assert result["objective_value"] == pytest.approx(optimum, abs=1e-6), path


def notices(capsys):
    return [line for line in capsys.readouterr().err.splitlines() if line.startswith("tarvo: ")]


# ---- main blocks ------------------------------------------------------------------

# The steel mill: bands (200 t/h, 25 a ton, 6000 t at most) and coils
# (140 t/h, 30 a ton, 4000 t at most) in 40 hours. Bands pay more an hour
# (5000 against 4200): 6000 t of bands take 30 h, the other 10 h make 1400 t
# of coils, 150000 + 42000 = 192000. The main block would solve again with
# other hours; tarvo solves once with the model's data.
STEEL = """
{string} Products = {"bands", "coils"};
float rate[Products] = [200, 140];
float profit[Products] = [25, 30];
float market[Products] = [6000, 4000];
float hours = 40;

dvar float+ make[p in Products] in 0..market[p];

maximize sum(p in Products) profit[p] * make[p];
subject to {
  time: sum(p in Products) (1 / rate[p]) * make[p] <= hours;
}

main {
  thisOplModel.generate();
  if (cplex.solve()) {
    writeln("profit = ", cplex.getObjValue());
  }
  var def = thisOplModel.modelDefinition;
  var data = thisOplModel.dataElements;
  data.hours = 35;   // { a brace in a comment }
  var again = new IloOplModel(def, cplex);
  again.addDataSource(data);
  again.generate();
  cplex.solve();
}
"""


def test_a_main_block_is_skipped_and_the_model_solved_once(backend):
    assert_optimum(backend, STEEL, None, 192000)


def test_a_main_block_gets_one_notice_naming_its_line(capsys):
    OPLCompiler().parse(STEEL)
    assert notices(capsys) == [
        "tarvo: Skipped the main block at line 15: its own solves, data changes and output are not run; the model "
        "is solved once with its data."]


# ---- domains ----------------------------------------------------------------------

# A knapsack of capacity 4 (weights 2, 3, 1; values 3, 2, 4) with 0/1 picks
# written 'in (0..1)': a and c, 7 (without the domain c would be taken four
# times). Levels in the range States = 0..2: 2 each, 6. A free slack
# 'in -infinity..infinity' at least -1.5, subtracted: 1.5. In all 14.5.
DOMAINS = """
{string} Tasks = {"a", "b", "c"};
range States = 0..2;
float value[Tasks] = [3, 2, 4];
float weight[Tasks] = [2, 3, 1];

dvar int pick[Tasks] in (0..1);
dvar int level[Tasks] in States;
dvar float slack in -infinity..infinity;

maximize sum(t in Tasks) (value[t] * pick[t] + level[t]) - slack;
subject to {
  sum(t in Tasks) weight[t] * pick[t] <= 4;
  slack >= -1.5;
}
"""


def test_domains_in_parentheses_by_a_range_name_and_infinite(backend):
    assert_optimum(backend, DOMAINS, None, 14.5)


# ---- if/else inside forall ----------------------------------------------------------

# Three months of demand 30, 50, 40 with 40 a month at 10 each, 5 in stock
# at the start and 2 a unit to hold: month 2 needs 10 from month 1, so
# make 35, 40, 40 and hold 10: 1150 + 20 = 1170.
PLAN_HEAD = """
int nbMonths = 3;
range Months = 1..nbMonths;
float demand[Months] = [30, 50, 40];
float capacity = 40;
float initial = 5;
dvar float+ make[Months] in 0..capacity;
dvar float+ stock[Months];
minimize sum(m in Months) (10 * make[m] + 2 * stock[m]);
"""
PLAN_BODIES = {
    "braces": """subject to {
  forall(m in Months) {
    if (m == 1) {
      initial + make[m] - stock[m] == demand[m];
    } else {
      stock[m - 1] + make[m] - stock[m] == demand[m];
    }
  }
}""",
    "labelled": """constraint balance[Months];
subject to {
  forall(m in Months)
    balance[m]:
      if (m == 1) initial + make[m] - stock[m] == demand[m];
      else stock[m - 1] + make[m] - stock[m] == demand[m];
}""",
}


@pytest.mark.parametrize("body", PLAN_BODIES.values(), ids=PLAN_BODIES.keys())
def test_if_else_on_an_index_inside_forall(backend, body):
    assert_optimum(backend, PLAN_HEAD + body, None, 1170)


# ---- iteration forms ----------------------------------------------------------------

# Two links covering four cities, each pair once: dist is given only for i
# before j (the rest 0, which a pair taken the wrong way round would pick
# up for free). The matchings cost AB+CD = 5, AC+BD = 12, AD+BC = 13: 5.
PAIRS_DATA = "[[0, 3, 5, 9], [0, 0, 4, 7], [0, 0, 0, 2], [0, 0, 0, 0]]"
PAIRS = {
    "set": """
{string} Cities = {"A", "B", "C", "D"};
float dist[Cities][Cities] = %s;
dvar boolean link[Cities][Cities];
minimize sum(ordered i, j in Cities) dist[i][j] * link[i][j];
subject to {
  forall(c in Cities) sum(ordered i, j in Cities : i == c || j == c) link[i][j] >= 1;
  sum(ordered i, j in Cities) link[i][j] == 2;
}""" % PAIRS_DATA,
    "range": """
int n = 4;
float dist[1..n][1..n] = %s;
dvar boolean link[1..n][1..n];
minimize sum(ordered i, j in 1..n) dist[i][j] * link[i][j];
subject to {
  forall(c in 1..n) sum(ordered i, j in 1..n : i == c || j == c) link[i][j] >= 1;
  sum(ordered i, j in 1..n) link[i][j] == 2;
}""" % PAIRS_DATA,
}


@pytest.mark.parametrize("model", PAIRS.values(), ids=PAIRS.keys())
def test_ordered_pairs(backend, model):
    assert_optimum(backend, model, None, 5)


# P2 is down: 40 from P3 at 3 and 40 from P1 at 4, 280.
PLANTS = """
{string} Plants = {"P1", "P2", "P3"};
{string} Down = {"P2"};
float cost[Plants] = [4, 2, 3];
float cap[Plants] = [50, 60, 40];
float demand = 80;
dvar float+ make[Plants];
minimize sum(p in Plants) cost[p] * make[p];
subject to {
  sum(p in Plants) make[p] >= demand;
  forall(p in Plants : p not in Down) make[p] <= cap[p];
  forall(p in Plants : p in Down) make[p] == 0;
  forall(p in Plants) { if (p in Down) make[p] <= 0; else make[p] <= cap[p]; }
}
"""

# Ten units from node 1 to node 4: 1-2-4 costs 4 + 2, 1-3-4 1 + 6, 1-2-3-4
# 4 + 1 + 6: 60. The sums slice the arcs by their first or second node.
FLOW = """
{int} Nodes = {1, 2, 3, 4};
tuple arc { int i; int j; }
{arc} Arcs = {<1,2>, <1,3>, <2,4>, <3,4>, <2,3>};
float cost[Arcs] = [4, 1, 2, 6, 1];
float supply[Nodes] = [10, 0, 0, -10];
dvar float+ f[Arcs];
minimize sum(<i,j> in Arcs) cost[<i,j>] * f[<i,j>];
subject to {
  forall(i in Nodes)
    sum(<i,j> in Arcs) f[<i,j>] - sum(<j,i> in Arcs) f[<j,i>] == supply[i];
}
"""

# ER needs two of ann 10, bob 12, cat 11; ICU one of bob 15, cat 9; each
# nurse works once: cat in ICU, ann and bob in ER, 31.
NURSES = """
tuple Shift { string dept; int need; }
tuple Pair { string nurse; string dept; }
{Shift} Shifts = {<"ER", 2>, <"ICU", 1>};
{Pair} Can = {<"ann","ER">, <"bob","ER">, <"bob","ICU">, <"cat","ICU">, <"cat","ER">};
float wage[Can] = [10, 12, 15, 9, 11];
dvar boolean work[Can];
minimize sum(p in Can) wage[p] * work[p];
subject to {
  forall(s in Shifts) sum(<n, s.dept> in Can) work[<n, s.dept>] >= s.need;
  forall(n in {"ann", "bob", "cat"}) sum(<n, d> in Can) work[<n, d>] <= 1;
}
"""

# Hour h is covered by shift h % 3: shift 1 needs max(2, 5), shift 2
# max(4, 1), shift 0 max(3, 2). Shift k pays 10 + 2k: 30 + 60 + 56 = 146.
ROTATION = """
range Hours = 1..6;
{string} Shifts = {"early", "late", "night"};
float need[Hours] = [2, 4, 3, 5, 1, 2];
dvar int+ staff[0..2];
dexpr int onDuty[h in Hours] = staff[h % 3];
dexpr float pay[s in Shifts] = (10 + 2 * ord(Shifts, s)) * staff[ord(Shifts, s)];
minimize sum(s in Shifts) pay[s];
subject to { forall(h in Hours) onDuty[h] >= need[h]; }
"""

# Out-degrees 2, 2, 1, 0 are lower bounds; the successors of node 1 (2 and
# 3) need 3: 2 + 3 + 3 + 0 = 8, the pairs of neighbours already covered.
DEGREES = """
{int} Nodes = {1, 2, 3, 4};
tuple arc { int i; int j; }
{arc} Arcs = {<1,2>, <1,3>, <2,4>, <3,4>, <2,3>};
{int} Out1 = { j | <1, j> in Arcs };
{arc} Steps = { <i, j> | ordered i, j in Nodes : j - i == 1 };
dvar float+ x[Nodes];
minimize sum(i in Nodes) x[i];
subject to {
  forall(i in Nodes) x[i] >= card({ j | <i, j> in Arcs });
  forall(j in Out1) x[j] >= 3;
  forall(<i, j> in Steps) x[i] + x[j] >= 1;
}
"""


@pytest.mark.parametrize("model, optimum", [(PLANTS, 280), (FLOW, 60), (NURSES, 31), (ROTATION, 146), (DEGREES, 8)],
                         ids=["in-and-not-in", "bound-pattern-names", "pattern-expressions", "dexpr-functions",
                              "patterns-in-comprehensions"])
def test_iteration_forms(backend, model, optimum):
    assert_optimum(backend, model, None, optimum)


# ---- data forms ---------------------------------------------------------------------

# A diet over foods listed with a repeat: oats cost 2 for 4 units, milk 3
# for 2, bread 1 for 1; oats are the cheapest units, at most 2 of them
# give 8, bread the other 2: 4 + 2 = 6. The data has one value per food
# once the repeat is dropped.
DIET = """
{string} Foods = ...;
float cost[Foods] = ...;
float units[Foods] = ...;
float most[Foods] = ...;
dvar float+ buy[f in Foods] in 0..most[f];
minimize sum(f in Foods) cost[f] * buy[f];
subject to { sum(f in Foods) units[f] * buy[f] >= 10; }
"""
DIET_DATA = """
Foods = { oats milk bread oats };
cost = [2 3 1];
units = [4 2 1];
most = [2 10 10];
"""


def test_a_repeated_set_element_counts_once_with_a_notice(backend, capsys):
    assert_optimum(backend, DIET, DIET_DATA, 6)
    assert "tarvo: Data for 'Foods' lists the element \"oats\" again (line 2 of the data): a set holds each " \
           "element once, so each counts once." in notices(capsys)


# Day and night each need a nurse, each nurse works once, seniority at
# least 5: ann by day (10, 4) and bob by night (7, 1), 17. The data names
# a nurse by the key of her tuple.
ROSTER = """
tuple Nurse { key string name; int seniority; }
tuple Assign { Nurse nurse; string shift; }
{Nurse} Nurses = ...;
{Assign} Can = ...;
float pay[Can] = ...;
dvar boolean work[Can];
minimize sum(a in Can) pay[a] * work[a];
subject to {
  forall(s in {"day", "night"}) sum(a in Can : a.shift == s) work[a] >= 1;
  forall(n in Nurses) sum(a in Can : a.nurse == n) work[a] <= 1;
  sum(a in Can) a.nurse.seniority * work[a] >= 5;
}
"""
ROSTER_DATA = """
Nurses = { <"ann", 4>, <"bob", 1>, <"cat", 2> };
Can = { <"ann", "day">, <"bob", "day">, <"bob", "night">, <"cat", "night">, <<"ann", 4>, "night"> };
pay = [10, 6, 7, 8, 12];
"""


def test_tuple_fields_given_by_key(backend):
    assert_optimum(backend, ROSTER, ROSTER_DATA, 17)


def test_files_that_are_not_utf8_are_read_as_latin1(backend, capsys):
    model = backend.directory / "diet.mod"
    data = backend.directory / "diet.dat"
    model.write_bytes(("// R\u00e9gime \u00e0 co\u00fbt minimal\n" + DIET).encode("latin-1"))
    data.write_bytes(("/* donn\u00e9es */\n" + DIET_DATA.replace("bread", "pain")).encode("latin-1"))
    for result in backend.solve_files(model, data).values():
        assert result["objective_value"] == pytest.approx(6)
    told = notices(capsys)
    assert f"tarvo: {model} is not UTF-8 text (line 1), so it is read as Latin-1." in told
    assert f"tarvo: {data} is not UTF-8 text (line 1), so it is read as Latin-1." in told


# ---- refused by name ----------------------------------------------------------------

HEAD = "dvar float x;\ndvar float y;\n"

# Model text, line, column and the message: each names the OPL word it refuses.
REFUSED_MODELS = [
    (HEAD + "minimize staticLex(x, y);", 3, 10,
     "expected one objective, found 'staticLex' (multi-objective optimisation is not supported: optimise one "
     "objective, or weigh them into one sum)"),
    (HEAD + "minimize x;\nmaximize y;", 4, 1, "expected one objective, found a second 'maximize'"),
    ("{int} S = {1, 2};\n" + HEAD + "minimize x;\nsubject to { x >= card(powerset(S)); }", 5, 24,
     "expected a set of data, found 'powerset' (sets of subsets are taken only as what an index runs over, "
     "'forall(T in powerset(S))': declare other subsets as a set of tuples or an array of sets)"),
    ("using CP;\n" + HEAD + "minimize x;", 1, 1,
     "expected a linear or mixed-integer model, found 'using CP' (constraint programming is not supported)"),
    ("dvar int z[1..3];\nminimize z[1];\nsubject to { allDifferent(z); }", 3, 14,
     "expected a known function, found 'allDifferent(' ('allDifferent' is a constraint programming function, and "
     "constraint programming is not supported)"),
    (HEAD + "minimize piecewise(i in 1..2){i -> i; 3} x;", 3, 10,
     "expected '{' after 'piecewise', found '(' (piecewise functions whose pieces are given over an index are not "
     "supported: write the pieces out, 'piecewise{s1->b1; s2->b2; s3}')"),
    ("float a = frac(2.5);\n" + HEAD + "minimize x;", 1, 11,
     "expected a known function, found 'frac(' (the OPL function 'frac' is not supported: compute the values in the "
     "data file)"),
    ("float a = prod(i in 1..3) i;\n" + HEAD + "minimize x;", 1, 11,
     "expected a known function, found 'prod(' (the OPL aggregate 'prod' is not supported: write it with sum, min, "
     "max or a comprehension)"),
    ("sorted {int} S = {3, 1};\n" + HEAD + "minimize x;", 1, 1,
     "expected a declaration, found 'sorted' (sets kept sorted are not supported: write the elements in the order "
     "wanted; every set keeps the order it is written in)"),
    ("prepare { }\n" + HEAD + "minimize x;", 1, 1,
     "expected a declaration, found a 'prepare' block (script code that prepares data is not run: give the values "
     "in the data file)"),
]


@pytest.mark.parametrize("model, line, column, message", REFUSED_MODELS)
def test_forms_outside_the_language_are_refused_by_name(model, line, column, message):
    with pytest.raises(OPLSyntaxError) as info:
        OPLCompiler().parse(model)
    assert (info.value.lineno, info.value.offset, info.value.msg) == (line, column, message)


NEEDS_N = "int n = ...;\ndvar float+ x;\nmaximize x;\nsubject to { x <= n; }"

REFUSED_DATA = [
    ('SheetConnection sheet("plan.xls");\nn from SheetRead(sheet, "A1");', 1, 1,
     "expected data values, found 'SheetConnection' (spreadsheet connections are not supported: give the values in "
     "the data file)"),
    ('n from SheetRead(sheet, "A1");', 1, 8,
     "expected data values, found 'SheetRead' (spreadsheet connections are not supported: give the values in the "
     "data file)"),
    ('DBConnection db("access", "plan.mdb");', 1, 1,
     "expected data values, found 'DBConnection' (database connections are not supported: give the values in the "
     "data file)"),
    ('n = 3;\nx to DBUpdate(db, "INSERT INTO t VALUES (?)");', 2, 6,
     "expected data values, found 'DBUpdate' (database connections are not supported: give the values in the data "
     "file)"),
    ("prepare { }\nn = 3;", 1, 1,
     "expected a data name, found 'prepare' (script code that prepares data is not run: give the values in the data "
     "file)"),
    ("n = 3 invoke check;", 1, 7,
     "expected ';', found 'invoke' (script functions are not run: give the values in the data file)"),
    ('include "more.dat";\nn = 3;', 1, 1,
     "expected a data name, found 'include' (included files are not read: put their values in the data file)"),
]


@pytest.mark.parametrize("data, line, column, message", REFUSED_DATA)
def test_data_connections_are_refused_by_name(data, line, column, message):
    with pytest.raises(OPLSyntaxError) as info:
        OPLCompiler().parse(NEEDS_N, data)
    assert (info.value.lineno, info.value.offset, info.value.msg) == (line, column, message)


def test_a_set_is_not_a_domain():
    with pytest.raises(SemanticError) as info:
        OPLCompiler().parse("{int} S = {1, 3};\ndvar int x in S;\nminimize x;")
    assert str(info.value).splitlines()[0] == ("line 2: 'S' is not a range, so it cannot be the domain of 'x': write 'in lo..hi' or declare "
                               "'range S = lo..hi;'.")
    assert info.value.lineno == 2


def test_using_cplex_names_the_engine_there_is(backend):
    assert_optimum(backend, "using CPLEX;\n" + NEEDS_N.replace("= ...", "= 3"), None, 3)
