"""A choice on the data, `(c ? a : b)` with a condition that names no
decision variable, is settled where each row is written: a side of a
comparison a count switches, a coefficient, a branch holding a variable, a
term of the objective, nested choices. Every path of every back end gives
the answer worked out by hand, and the check of the answer reads the
choice (never "a part the check cannot read")."""
import pytest

from support.backends import Backend
from tarvo.semantic_error import SemanticError

# (model, optimum worked out by hand)
CHOICES = [
    # a comparison counted beside flow-balance rows, its side a choice: the
    # arc of cost 1 compares f with 0 (true at f = 1), the other with 3
    # (false): at most 2 hold, so both arcs carry 1
    ("""{string} Nodes = {"s", "m", "t"};
tuple Arc { string o; string d; }
{Arc} Arcs = {<"s", "m">, <"m", "t">};
float cost[Arcs] = [1, 3];
dvar float f[Arcs] in 0..10;
maximize sum(a in Arcs) f[a];
subject to {
  sum(a in Arcs) (f[a] >= (cost[a] > 1.5 ? 3 : 0)) <= 2;
  forall(n in Nodes: n == "s") sum(a in Arcs: a.o == n) f[a] == 1;
  forall(n in Nodes: n == "m") sum(a in Arcs: a.o == n) f[a] == sum(a in Arcs: a.d == n) f[a];
}""", 2),
    # the same with whole numbers and one comparison allowed: x[1] >= 0
    # always holds, so x[2] < 3 and x = (3, 2)
    ("float c[1..2] = [1, 2]; dvar int x[1..2] in 0..3; maximize sum(i in 1..2) x[i];"
     "subject to { sum(i in 1..2) (x[i] >= (c[i] > 1.5 ? 3 : 0)) <= 1; }", 5),
    # a coefficient
    ("float d[1..2] = [1, 3]; dvar int x in 0..2; maximize x; subject to { (d[1] > 2 ? 1 : 2) * x <= 3; }", 1),
    ("float d[1..2] = [1, 3]; dvar int x[1..2] in 0..2; maximize sum(i in 1..2) x[i];"
     "subject to { sum(i in 1..2) (d[i] > 2 ? 1 : 2) * x[i] <= 3; }", 2),
    ("float d[1..2] = [1, 3]; dvar int x[1..2] in 0..5; maximize sum(i in 1..2) x[i];"
     "subject to { forall(i in 1..2) (d[i] > 2 ? 1 : 2) * x[i] <= 3; }", 4),
    # a variable in a branch
    ("float d[1..2] = [1, 3]; dvar int x in 0..5; dvar int y in 0..5; maximize x + y;"
     "subject to { x + (d[2] > 2 ? y : 2*y) <= 4; x <= 1; }", 4),
    # in the objective, alone and beside a truth
    ("float d[1..2] = [1, 3]; dvar int x in 0..2; maximize (d[2] > 2 ? 3 : 1) * x; subject to { x <= 1; }", 3),
    ("float d[1..2] = [1, 3]; dvar int x in 0..2; maximize (d[2] > 2 ? 3 : 1) * x + (x >= 2); subject to { }", 7),
    # a truth in a branch: y = 2 counts 1 beside x = 3
    ("float d[1..2] = [1, 3]; dvar int x in 0..3; dvar int y in 0..3; maximize x + y;"
     "subject to { x + (d[2] > 2 ? (y >= 2) : 0) <= 4; y <= 2; }", 5),
    # a max-flow balance whose right side is a nested choice with the flow
    # value in its branches: S-M 4, M-T 3, S-T 2 carry 5
    ("""{string} N = {"S", "M", "T"};
tuple A { string i; string j; }
{A} Arcs = {<"S", "M">, <"M", "T">, <"S", "T">};
float cap[Arcs] = [4, 3, 2];
dvar float flow[Arcs] in 0..100;
dvar float v in 0..100;
maximize v;
subject to {
  forall(a in Arcs) flow[a] <= cap[a];
  forall(i in N) sum(a in Arcs: a.i == i) flow[a] - sum(a in Arcs: a.j == i) flow[a]
      == (i == "S" ? v : (i == "T" ? -v : 0));
}""", 5),
    # freight over origin, destination, product and mode, the demand of d1
    # raised by a spare amount (a variable branch) worth 3 a unit: all 9
    # units go by rail at 1, less 3 for each of the 2 spare units
    ("""{string} O = {"o1", "o2"}; {string} D = {"d1", "d2"}; {string} P = {"p1"}; {string} Mo = {"road", "rail"};
float supply[O][P] = [[5], [5]];
float demand[D][P] = [[4], [3]];
float cost[Mo] = [2, 1];
dvar float ship[O][D][P][Mo] in 0..100;
dvar float spare in 0..2;
minimize sum(o in O, d in D, p in P, m in Mo) cost[m] * ship[o][d][p][m] - 3 * spare;
subject to {
  forall(o in O, p in P) sum(d in D, m in Mo) ship[o][d][p][m] <= supply[o][p];
  forall(d in D, p in P) sum(o in O, m in Mo) ship[o][d][p][m] == (d == "d1" ? demand[d][p] + spare : demand[d][p]);
  forall(o in O, d in D, p in P) ship[o][d][p]["rail"] <= 3;
}""", 3),
]


@pytest.mark.parametrize("model, optimum", CHOICES)
def test_a_choice_on_the_data_is_settled_where_each_row_is_written(backend, model, optimum):
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out.get("message"))
        assert out["objective_value"] == pytest.approx(optimum, abs=1e-6), path


def test_sums_filtered_on_tuple_fields_leave_points(backend):
    """(filtered sums over the fields of tuples once read as sums of no
    term, so that `sum(a in Arcs: a.o == "s") f[a] == 1` was 0 == 1 and the
    rows seemed to leave no point: a comparison with no finite big-M was
    then written as if it had to fail, and gurobipy answered 13)"""
    model = """tuple Arc { string o; string d; }
{Arc} Arcs = {<"s", "m">, <"m", "t">};
dvar float f[Arcs] in 0..10;
dvar float+ y;
dvar int z in 0..1;
maximize y + 10*z;
subject to {
  sum(a in Arcs: a.o == "s") f[a] == 1;
  (y >= 3) + (z >= 1) <= 1;
}"""
    backend.assert_refused(model, None, SemanticError,
                           r"the comparison 'y >= 3' .* has no finite big-M: 'y' has no finite upper bound")


def test_the_check_reads_the_branch_a_choice_takes(tmp_path):
    """(the SciPy build reads the truth in the taken branch as nothing, so
    that its optimum x = (3, 3) breaks the row at i = 2, where x[1] >= 1
    counts 1: the check reads that branch and lets no such point out; the
    answer is 5)"""
    model = ("dvar int x[1..2] in 0..3; maximize sum(i in 1..2) x[i];"
             "subject to { forall(i in 1..2) x[i] + (i > 1 ? (x[i-1] >= 1) : 0) <= 3; }")
    for path, out in Backend("scipy", tmp_path).solve_all(model).items():
        assert "cannot read" not in out.get("message", ""), (path, out["message"])
        assert out["status"] != "OPTIMAL" or out["objective_value"] == pytest.approx(5), (path, out)
