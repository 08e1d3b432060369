"""Loop bodies of plain linear terms (forall rows, objective sums) are
compiled once and run per combination. The rows, costs, constants, their
order and the script must be exactly those of walking the tree at every
combination, which a build takes when parameter lookups are replaced on the
instance or the reference walk is switched on: each model is built both ways
and compared, faults included; hand-written cases, and random models of
loops. The debug log says which way each loop was built."""
import copy
import logging
import re

import pytest

from support.loop_models import loop_model, problem_of
from support.scipy_models import build, reference_walk
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler


def generator(ast, data, walked):
    g = SciPyCSCCodeGenerator(copy.deepcopy(ast), copy.deepcopy(data))
    if walked:
        # A replacement of the lookup on the instance: every step goes through the tree.
        original = g._resolve_param_value
        g._resolve_param_value = lambda *args: original(*args)
    return g


def outcome(ast, data, walked):
    try:
        p = generator(ast, data, walked).build_problem()
    except SemanticError as e:
        return ("error", str(e))
    return {"var_names": list(p.var_names), "bounds": [list(b) for b in p.bounds], "c": [x.hex() for x in p.c],
            "A_eq": [[x.hex() for x in r] for r in p.A_eq], "b_eq": [float(x).hex() for x in p.b_eq],
            "A_ub": [[x.hex() for x in r] for r in p.A_ub], "b_ub": [float(x).hex() for x in p.b_ub],
            "offset": float(p.objective_offset).hex(), "sense": p.sense}


HEAD = """
int n = 4;
float w = 0.1;
float big = 1e19;
float cap[1..n] = [1.5, 2.5, 3.5, 4.5];
range R = 1..n;
dvar float x[R][R];
dvar float+ y[R];
dvar float z;
dvar int k[R];
dvar boolean b[R];
dvar int+ m[R][R];
float c[R][R] = ...;
float d[R] = ...;
{int} S = ...;
float e[S] = ...;
float f[0..n] = ...;
float huge[R] = ...;
{float} F = {1.5, 2.5};
"""

DATA = """
c = [[0.1, 0.2, 0.3, 0.4], [1.1, 1.2, 1.3, 1.4], [2.1, 2.2, 2.3, 2.4], [3.1, 3.2, 3.3, 3.7]];
d = [0.5, 1.5, 2.5, 3.5];
S = {2, 3, 5};
e = [0.25, 0.5, 0.75];
f = [1, 2, 3, 4, 5];
huge = [1, 2, 1e16, 4];
"""

OBJECTIVE = ("maximize sum(i in R, j in R) (0.3 * x[i][j] - w * (i + 0.7) * y[i] + -x[j][i] * 1.1)"
             " + sum(i in R) (w * 0.2 * 3 * z - (1.1 - i) * x[i][i])"
             " + sum(i in R, j in R) c[i][j] * m[i][j] - sum(i in R) d[i] * (b[i] + 0.5)"
             " + sum(i in R, j in R : i < j && c[i][j] > 1.25) c[i][j] * x[i][j];")

# (label, constraints): every row form the compiled body covers, and beside
# them the ones it leaves to the dispatcher.
CASES = [
    ("float coefficients and parentheses",
     "forall(i in R, j in R) x[i][j] - 0.1 * y[i] + (0.2 * x[i][j] - z) * 0.3 <= i * w + 0.7;"),
    ("negation and scalar column", "forall(i in R) -(x[i][i] + y[i]) >= (w - i) * 3 - z;"),
    ("filtered forall", "forall(i in R, j in R : i < j) x[i][j] + x[j][i] == w * i * j;"),
    ("nested forall reads the outer loop", "forall(i in R) forall(j in 1..i) 0.1 * x[i][j] + 0.2 * x[i][j] <= i + j;"),
    ("integer columns beside", "forall(i in R) y[i] + k[i] <= 10;"),
    ("column against an expression", "forall(i in R) x[i][i] <= 2 + w;"),
    ("zero coefficient and cancelling terms", "forall(i in R) x[i][i] * 0 + y[i] - y[i] + z >= -5;"),
    ("parameter alone on a side", "forall(i in R, j in R) x[i][j] + z >= n;"),
    ("indexed parameter", "forall(i in R) x[i][i] - z >= cap[i] - i;"),
    ("several rows per combination", "forall(i in R) { x[i][1] + y[i] <= 3; x[1][i] - y[i] >= -3; z + y[i] == i; }"),
    ("sum of a row", "forall(i in R) sum(j in R) x[i][j] <= 1;"),
    ("weighted sum beside a column", "forall(j in R) sum(i in R) 0.7 * x[i][j] + y[j] >= w;"),
    ("column minus a sum with a constant body part",
     "forall(i in R) y[i] - sum(j in 1..i) (w * x[i][j] - 0.2) == i * w;"),
    ("two sums and a scalar", "forall(i in R) sum(j in R) x[i][j] - sum(j in R) x[j][i] + z <= 0.5;"),
    ("sum in parentheses, range from the loop", "forall(i in R) (sum(j in i..n) x[i][j]) + 2 * y[i] >= 0.1;"),
    ("nested ranges on both sides", "forall(i in R) sum(j in R, l in 1..j) 0.1 * x[j][l] <= i + sum(l in R) y[l];"),
    ("empty range", "forall(i in R) sum(j in n..1) x[i][j] + y[i] <= 1;"),
    ("filtered sum", "forall(i in R) sum(j in R : j != i) x[i][j] <= 1;"),
    ("sum reaching outside the block", "forall(i in R) sum(j in 0..n) x[i][j] <= 1;"),
    ("index outside the block", "forall(i in 0..n) x[i][1] + y[1] <= 1;"),
    ("coefficient too large", "forall(i in R) z * 1e16 + y[i] <= 3;"),
    ("constant too large", "forall(i in R) x[i][i] + y[i] <= big * 20;"),
    ("integer and boolean columns", "forall(i in R) sum(j in R) m[i][j] + 2 * b[i] - k[i] <= 7;"),
    ("continuous column against a boolean one", "forall(i in R, j in R) x[i][j] <= b[j];"),
    ("boolean columns against each other", "forall(i in R, j in R : i != j) b[i] >= (b[j]);"),
    ("boolean column against a sum", "forall(i in R) b[i] <= sum(j in R) m[j][i];"),
    ("integer column equal to a sum", "forall(i in R) k[i] == sum(j in R) m[i][j];"),
    ("indexed coefficients", "forall(i in R) sum(j in R) c[i][j] * x[i][j] + d[i] * y[i] <= d[i] * 10 - c[i][i];"),
    ("indexed coefficients over booleans", "forall(j in R) sum(i in R) c[i][j] * b[i] >= d[j];"),
    ("parameter alone on a side", "forall(i in R) y[i] + z >= d[i];"),
    ("parameter over a set", "forall(i in S) e[i] * y[i - 1] + z >= e[i];"),
    ("parameter over a range from zero", "forall(i in 0..n) f[i] * z + y[1] <= 10 * f[i];"),
    ("missing parameter entry", "forall(i in R) e[i] * y[i] <= 1;"),
    ("index outside the parameter", "forall(i in 1..n + 1) d[i] * z + y[1] <= 1;"),
    ("loop value that is not an integer", "forall(v in F) d[v] * z + y[1] <= 1;"),
    ("huge coefficient from the data", "forall(i in R) huge[i] * y[i] + z <= 1;"),
    # Filtered sums: equalities pick a level's value, other conjuncts are
    # tested as soon as their level has one; anything else per combination.
    ("diagonals of a board", "forall(t in 1 - n..n - 1) sum(i in R, j in R : i - j == t) x[i][j] <= 1;"),
    ("anti-diagonals, rows of one cell", "forall(t in 2..2 * n) sum(i in R, j in R : i + j == t) x[i][j] <= 1;"),
    ("filter on the first iterator", "forall(t in R) sum(i in R, j in R : i == t) x[i][j] + y[t] <= 2;"),
    ("conjunctive filter", "forall(t in 0..n) sum(i in R, j in R : j - i == t && i != 2 && (j <= 3 || i == 1)) x[i][j] <= 1;"),
    ("equality solved with a coefficient", "forall(t in 1..3 * n) sum(i in R, j in R : i + i + j == t) x[i][j] >= -1;"),
    ("equality with no integer solution", "forall(i in R) sum(j in R : j + 0.5 == i) x[i][j] + y[i] <= 1;"),
    ("equality and negation", "forall(i in R) sum(j in R, l in R : !(j == l) && l - 1 == i) x[j][l] <= 3;"),
    ("filter on data", "forall(i in R) sum(j in R : c[i][j] > 1.25 && j >= i) c[i][j] * x[i][j] <= d[i];"),
    ("filter over the data of a set", "forall(i in R) sum(j in R : e[i] >= 0.5) x[i][j] <= 1;"),
    ("conjunctive forall filter",
     "forall(i in R, j in R : i != j && (j > 1 || i == 4) && !(i + j == 5)) x[i][j] + y[i] <= 1;"),
    ("forall filter on data", "forall(i in R, j in R : c[i][j] >= 1.3) x[i][j] - z <= c[i][j];"),
    ("forall filter on a float loop value", "forall(v in F : v * 2 > 4) z + y[1] <= v;"),
    ("forall filter with a missing entry", "forall(i in R : e[i] > 0) y[i] + z <= 1;"),
    ("range end from a float loop value", "forall(v in F) sum(j in 1..v : v == 0) x[j][j] + z <= 1;"),
    ("filter on a float loop value", "forall(v in F) sum(j in R : j == v + 0.5) x[j][j] + z <= v;"),
    ("filter near the exact integers", "forall(i in R) sum(j in R : j - 9007199254740993 == i - 9007199254740994) x[i][j] <= 1;"),
]

FAULTS = {"index outside the block", "sum reaching outside the block", "coefficient too large",
          "constant too large", "missing parameter entry", "index outside the parameter",
          "loop value that is not an integer", "huge coefficient from the data", "filter over the data of a set",
          "forall filter with a missing entry"}


def same_both_ways(model, data, fault):
    """Builds the model compiled and walked: the same problem, or the same
    fault where `fault`. Returns the parsed tree and data."""
    ast, data = OPLCompiler().parse(model, data)
    compiled = outcome(ast, data, walked=False)
    assert compiled == outcome(ast, data, walked=True)
    if fault:
        assert compiled[0] == "error"
    else:
        assert compiled != "error" and compiled["A_ub"] + compiled["A_eq"]
    return ast, data


@pytest.mark.parametrize("label,constraints", CASES, ids=[c[0] for c in CASES])
def test_compiled_rows_equal_the_tree_walk(label, constraints):
    same_both_ways(HEAD + OBJECTIVE + "\nsubject to {\n" + constraints + "\n}\n", DATA, label in FAULTS)


TUPLE_HEAD = """
int V = 4;
range Nodes = 1..V;
tuple arc { int i; int j; float cost; }
{arc} arcs = ...;
{arc} others = ...;
float supply[Nodes] = ...;
float part[1..2] = ...;
{string} Names = {"a", "b"};
tuple link { string from; string to; }
{link} links = {<"a", "b">, <"b", "a">};
dvar float+ flow[arcs];
dvar float+ spare[others];
dvar float+ carry[links];
dvar float z;
minimize sum(a in arcs) a.cost * flow[a] + z;
"""

TUPLE_DATA = """
arcs = {<1, 2, 3.5>, <1, 3, 2>, <2, 3, 1>, <3, 4, 4>, <4, 1, 2.5>, <2, 4, 7>, <4, 2, 2>};
others = {<1, 2, 1>, <3, 1, 2>};
supply = [-3, 1, 1, 1];
part = [0.5, 1];
"""

# Sums over a set of tuples filtered by a field: the set's index under the
# field picks each row's elements.
TUPLE_CASES = [
    ("balance of a flow",
     "forall(n in Nodes) sum(a in arcs : a.i == n) flow[a] - sum(a in arcs : a.j == n) flow[a] == supply[n];"),
    ("field on the right, a column beside", "forall(n in Nodes) z + sum(a in arcs : n == a.j) flow[a] >= 1;"),
    ("field against an expression", "forall(n in 0..V) sum(a in arcs : a.i == n + 1) flow[a] <= n;"),
    ("field against a number that is no integer", "forall(n in Nodes) sum(a in arcs : a.j == n - 0.5) flow[a] + z <= 2;"),
    ("float field", "forall(n in Nodes) sum(a in arcs : a.cost == n) flow[a] <= 1;"),
    ("field against a float loop value", "forall(p in 1..2) sum(a in arcs : a.i == part[p] * 2) flow[a] <= p;"),
    ("filtered loop around", "forall(n in Nodes : n != 2) sum(a in arcs : a.i == n) flow[a] <= supply[n] + 5;"),
    ("two sets of one tuple type", "forall(n in Nodes) sum(a in others : a.i == n) spare[a] + sum(a in arcs : a.i == n) flow[a] <= 4;"),
    ("text fields", "forall(s in Names) sum(l in links : l.from == s) carry[l] <= 1;"),
    ("body with a coefficient", "forall(n in Nodes) sum(a in arcs : a.i == n) 2 * flow[a] <= 3;"),
    ("missing parameter entry", "forall(n in 0..V) sum(a in arcs : a.i == supply[n]) flow[a] <= 3;"),
    # Loops over tuples: fields as numbers, variables at the loop's element.
    ("rows per element", "forall(a in arcs) flow[a] + z <= a.cost * 2 - a.i;"),
    ("filtered rows per element", "forall(a in arcs : a.i != 2) flow[a] - 0.5 * a.j * z >= a.cost - 10;"),
    ("rows over text tuples", "forall(l in links) carry[l] + z <= 1;"),
    ("element beside a sum", "forall(a in arcs) sum(b in arcs : b.i == a.j) flow[b] - flow[a] >= -a.cost;"),
]


@pytest.mark.parametrize("label,constraints", TUPLE_CASES, ids=[c[0] for c in TUPLE_CASES])
def test_compiled_tuple_sums_equal_the_tree_walk(label, constraints):
    ast, data = OPLCompiler().parse(TUPLE_HEAD + "\nsubject to {\n" + constraints + "\n}\n", TUPLE_DATA)
    compiled = outcome(ast, data, walked=False)
    assert compiled == outcome(ast, data, walked=True)
    if label == "missing parameter entry":
        assert compiled[0] == "error"
    else:
        assert compiled != "error" and compiled["A_ub"] + compiled["A_eq"]


# A truth over every variable: the bounds the forall rows imply are read for
# it, from the compiled rows or by walking their trees.
TRUTHS = ("(z >= 2) == (x[1][2] + y[1] + k[1] + m[1][1] <= 1);"
          "(y[2] <= 1) || (x[2][2] >= -1); (k[2] >= 1) => (z <= 100);")


@pytest.mark.parametrize("label,constraints", CASES, ids=[c[0] for c in CASES])
def test_implied_bounds_read_compiled_rows_as_the_tree_walk(label, constraints):
    ast, data = OPLCompiler().parse(HEAD + OBJECTIVE + "\nsubject to {\n" + constraints + TRUTHS + "\n}\n", DATA)
    assert outcome(ast, data, walked=False) == outcome(ast, data, walked=True)


# Rows the truths' bounds come from: filtered, nested, after a forall of
# columns no truth reads, strict over whole numbers, each settling a truth.
IMPLIED = [
    ("plain", "forall(i in R) k[i] <= d[i] - 0.5;"),
    ("float coefficients", "forall(i in R) 0.5 * k[i] - w * i <= d[i] * 0.5 - 0.25 - w * i;"),
    ("filtered", "forall(i in R : d[i] < 1) k[i] + 0 <= d[i];"),
    ("nested and filtered", "forall(i in 1..2) forall(j in R : j <= i) k[j] + 0 * i <= d[j] - 0.5;"),
    ("after other columns", "forall(i in R, j in R) x[i][j] <= c[i][j]; forall(i in R) k[i] <= d[i] - 0.5;"),
    ("strict", "forall(i in R) k[i] < d[i] + 0.5;"),
    ("through another column", "forall(i in R) k[i] - m[i][i] <= 0; forall(i in R) m[i][i] <= d[i] - 0.5;"),
]


@pytest.mark.parametrize("label,constraints", IMPLIED, ids=[c[0] for c in IMPLIED])
def test_forall_rows_decide_a_truth_compiled_and_walked(label, constraints):
    # k[1] <= 0 decides k[1] >= 1: z, free, is switched by nothing (else refused)
    model = HEAD + OBJECTIVE + "\nsubject to {\n" + constraints + "(z >= 3) == (k[1] >= 1); z <= 50; }\n"
    ast, data = OPLCompiler().parse(model, DATA)
    compiled = outcome(ast, data, walked=False)
    assert compiled == outcome(ast, data, walked=True)
    assert isinstance(compiled, dict), compiled


def test_sum_whose_range_reads_its_loop_variable_bounds_nothing_either_way():
    # the evaluator works a sum's ranges out before its loops: k[1] <= 0 is not
    # read from this row, compiled or walked, and z >= 3 has no M
    model = (HEAD + OBJECTIVE + "\nsubject to {\nforall(i in R) sum(l in 1..i, q in l..l) k[l] <= d[i] - 0.5;"
             "(z >= 3) == (k[1] >= 1); z <= 50; }\n")
    ast, data = OPLCompiler().parse(model, DATA)
    compiled = outcome(ast, data, walked=False)
    assert compiled == outcome(ast, data, walked=True)
    assert compiled[0] == "error" and "no finite big-M" in compiled[1]


def test_compiled_rows_give_the_same_script():
    rows = [c for label, c in CASES if label not in FAULTS]
    model = HEAD + OBJECTIVE + "\nsubject to {\n" + "\n".join(rows) + "\n}\n"
    ast, data = OPLCompiler().parse(model, DATA)
    assert generator(ast, data, False).generate_code() == generator(ast, data, True).generate_code()


def test_large_loop_rows_solve_to_the_known_optimum(tmp_path):
    # min sum(2 x + y) s.t. x - y >= i, x + y >= 0: the optimum is N^2 (N + 1) / 4.
    model = """
int N = 30;
range I = 1..N;
dvar float x[I][I];
dvar float y[I][I];
minimize sum(i in I, j in I) (2 * x[i][j] + y[i][j]);
subject to {
  forall(i in I, j in I) gap: x[i][j] - y[i][j] >= i;
  forall(i in I, j in I) total: x[i][j] + y[i][j] >= 0;
}
"""
    import tarvo

    path = tmp_path / "lp.mod"
    path.write_text(model)
    result = tarvo.solve(path)
    assert result["objective_value"] == pytest.approx(30 * 30 * 31 / 4)


def test_random_loop_models_build_alike_compiled_and_walked(caplog):
    """Random models of loops (tests/support/loop_models.py) build the same
    problem, array for array and byte for byte, or the same error, with
    compiled loops and by the reference walk; and with debug logging on, which
    must not change the problem (checked on the smaller ones: the tree walk
    logs every step), most of them say they ran compiled."""
    differ, logged, reached = [], 0, 0
    for seed in range(400):
        text, data = loop_model(seed)
        compiled = problem_of(text, data)
        with reference_walk():
            walked = problem_of(text, data)
        if compiled != walked:
            differ.append(f"seed {seed}:\n{text}{data}")
        small = isinstance(compiled, dict) and compiled["c"][1][0] * sum(
            compiled[b][1][0] for b in ("b_ub", "b_eq") if isinstance(compiled[b], tuple)) <= 400
        if seed % 5 == 0 and small:
            caplog.clear()
            with caplog.at_level(logging.DEBUG, logger="tarvo.sparse_emit"):
                if problem_of(text, data) != compiled:
                    differ.append(f"seed {seed}, debug log on:\n{text}{data}")
            log = "\n".join(caplog.messages)
            ran = sum(int(n) for n in re.findall(r"^\[compiled loop\] .*; (\d+) by the compiled form", log, re.M))
            logged += 1
            reached += ran > 0
    assert not differ, "\n".join(differ[:3])
    assert reached * 2 > logged, (reached, logged)


@pytest.mark.parametrize("reference", [False, True], ids=["compiled", "reference walk"])
def test_the_debug_log_tells_which_walk_ran(caplog, reference):
    text = """range R = 1..3;
dvar float x[R][R];
minimize sum(i in R) x[i][i];
subject to { forall(i in R, j in R : i != j) c: x[i][j] - x[j][i] <= i; }"""
    with caplog.at_level(logging.DEBUG, logger="tarvo.sparse_emit"):
        if reference:
            with reference_walk():
                build(text)
        else:
            build(text)
    compiled = [m for m in caplog.messages if m.startswith("[compiled loop] ")]
    instance = "[SciPyCSCCodeGenerator] handle_constraint: {'type': 'constraint'"
    walked = [m for m in caplog.messages if m.startswith(instance)]
    if reference:
        assert compiled == [] and len(walked) == 6
    else:
        assert walked == []
        assert compiled == [
            "[compiled loop] the sum over i in R: 1 of 1 body compiled; 3 combinations; 3 by the compiled form,"
            " 0 by the tree walk",
            "[compiled loop] the forall over i in R, j in R (constraint 'c'): 1 of 1 constraints compiled, its filter"
            " compiled; 9 combinations, 6 kept; 6 by the compiled form, 0 by the tree walk"]


# Constraints written out one by one, as programs write models: each is
# taken straight to its row when it is a sum of constant multiples of cells
# at constant indices, else walked; both give the same problem and faults.
EXPLICIT_ROWS = [
    ("labelled rows", "c1: 3 * x[1][2] + 5 * x[4][4] - z <= 120;\nc2: -2 * y[3] + 0.5 * x[2][1] >= -7.5;"),
    ("rows without labels", "x[1][1] + 2 * y[2] == 4;\n0.25 * z - y[4] <= 1;"),
    ("a column twice", "c: x[1][1] + x[1][1] + 3 * x[1][1] <= 2;"),
    ("terms that cancel", "c: x[2][2] - x[2][2] + y[1] >= 1;\nd: z - z <= 3;"),
    ("constants on both sides", "c: 2 + x[3][1] - 1.5 <= 7 - y[2] + 0.5;"),
    ("equality and negative coefficients", "c: -x[1][3] - 4 * y[1] == -3;"),
    ("columns on the right", "c: 5 >= x[1][1] + y[2];\nd: 2 * y[3] <= -x[2][2] + 3 * z;"),
    ("integer and float columns", "c: k[1] + 2 * m[2][3] + 0.5 * x[1][1] <= 9;\nd: 2 * k[2] - y[1] >= 1.5;"),
    ("boolean columns", "c: b[1] + b[2] + x[1][1] <= 1;\nd: 3 * b[3] - 2 * b[4] >= 0;"),
    ("coefficient written after the cell", "c: x[1][1] * 3 + y[2] * -0.5 <= 4;"),
    ("parentheses and a parameter", "c: (x[1][1] + y[1]) * 2 + w * z <= n;"),
    ("a label used twice", "c: x[1][1] + y[1] <= 1;\nc: x[2][2] + y[2] <= 2;"),
    ("a column against a number", "c: x[1][1] <= 4;\nd: 2 >= y[1];\ne: k[3] == 2;"),
    ("a range", "c: 1 <= x[1][1] + y[2] <= 5;"),
    ("a strict comparison", "c: x[1][1] + y[2] < 5;"),
    ("index out of range", "c: x[1][1] + x[5][1] <= 1;"),
    ("index below the range", "c: y[0] + z <= 1;"),
    ("zeros with signs", "c: -0.0 * x[1][1] + 2.5 * 0 <= -0.0 + y[2] * 0 - 0.0;\nd: 0 * x[2][2] + y[1] >= -0.0;"),
    ("products of numbers", "c: 2 * 3 + x[1][1] * -3 - 2 * -1.5 <= 4 * 0.5 - 0.1 * 3;"),
    ("a coefficient too large", "c: 1e16 * x[1][1] + y[1] <= 1;"),
    ("a constant read as infinite", "c: x[1][1] + y[1] <= 1e21;"),
    ("a long row", "c: " + " + ".join(f"{k % 7 - 3} * x[{k % 4 + 1}][{k // 4 % 4 + 1}]" for k in range(40)) + " >= -1;"),
]
EXPLICIT_FAULTS = {"index out of range", "index below the range", "a coefficient too large"}


@pytest.mark.parametrize("label,constraints", EXPLICIT_ROWS, ids=[c[0] for c in EXPLICIT_ROWS])
def test_explicit_rows_equal_the_tree_walk(label, constraints):
    fault = label in EXPLICIT_FAULTS
    # (a first row of the shape most often written out before the case's own)
    rows = "first: 2 * x[4][4] - y[4] <= 10;\n" + constraints
    ast, data = same_both_ways(HEAD + OBJECTIVE + "\nsubject to {\n" + rows + "\n}\n", DATA, fault)
    if not fault:
        # and so are the checks of a solver's point against the rows as written
        checks = generator(ast, data, False).build_problem().checks
        assert checks == generator(ast, data, True).build_problem().checks


TRANSPORT = """{KIND} Plants = ...;
{KIND} Markets = ...;
float capacity[Plants] = ...;
float demand[Markets] = ...;
float distance[Plants][Markets] = ...;
float freight = ...;
dvar float+ ship[Plants][Markets];
minimize sum(p in Plants, m in Markets) freight * distance[p][m] / 1000 * ship[p][m];
subject to {
  forall(p in Plants) supply: sum(m in Markets) ship[p][m] <= capacity[p];
  forall(m in Markets) need: sum(p in Plants) ship[p][m] >= demand[m];
}
"""


@pytest.mark.parametrize("kind,plants,markets", [
    ("{string}", '"seattle", "san-diego", "new york"', '"boston", "topeka", "chicago", "denver"'),
    ("{int}", "7, 3, 12", "40, 2, 9, 31"),
], ids=["city names", "integers"])
def test_loops_over_sets_of_keys_run_compiled(caplog, kind, plants, markets):
    """The transportation model keyed by names or by integers that are no
    range: its objective (a division, distances at the loop's keys) and its
    rows (sums over a set) run compiled, and build what the tree walk builds."""
    text = TRANSPORT.replace("{KIND}", kind)
    data = (f"Plants = {{{plants}}};\nMarkets = {{{markets}}};\ncapacity = [350, 600, 275];\n"
            "demand = [325, 300, 275, 120];\nfreight = 90;\n"
            "distance = [[2.5, 1.7, 1.8, 0.3], [2.5, 1.8, 1.4, 1.1], [0.7, 2.2, 0.9, 3.3]];\n")
    with caplog.at_level(logging.DEBUG, logger="tarvo.sparse_emit"):
        compiled = problem_of(text, data)
    with reference_walk():
        walked = problem_of(text, data)
    assert isinstance(compiled, dict) and compiled == walked
    ran = {m for m in caplog.messages if m.startswith("[compiled loop] ")}
    assert len(ran) == 3 and all(m.endswith("by the compiled form, 0 by the tree walk") for m in ran), ran
