"""OPL as published models write it: each model below is written in the
style of vendor examples and course work, its optimum worked out by hand
(as noted beside it), and it is solved through every back end and path.
The forms tarvo does not take are refused by name, with their line."""
import pytest

import tarvo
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
