"""More OPL as published models write it: each model below is written in
the style of vendor examples and course work, its optimum worked out by
hand beside it, and solved through every back end and path and through the
command line. What tarvo does not take is refused by name."""
import itertools
import json
import os
import random
import subprocess
import sys
from pathlib import Path

import pytest

import tarvo
from tarvo._solvers import installed
from tarvo.semantic_error import SemanticError
from tarvo.tarvo_core import OPLCompiler, OPLSyntaxError

PACKAGE_ROOT = str(Path(tarvo.__file__).resolve().parent.parent)

# name: (model, data or None, optimum)
FORMS = {}

# Ranges whose ends are entries of an array from the data: Slots = 1..3,
# Offers = 1..3. Each slot s holds at most s (1 + 2 + 3 = 6), and two of
# the offers worth 5, 1, 4 are taken (9): 15.
FORMS["range-from-an-array-entry"] = ("""
int sizes[1..2] = ...;
range Slots = 1..sizes[1];
range Offers = 1..sizes[2] - 1;
float value[Offers] = ...;
dvar float+ fill[Slots] in 0..10;
dvar boolean take[Offers];
maximize sum(s in Slots) fill[s] + sum(o in Offers) value[o] * take[o];
subject to {
  forall(s in Slots) fill[s] <= s;
  sum(o in 1..sizes[2] - 1) take[o] <= 2;
}
""", "sizes = [3 4];\nvalue = [5 1 4];\n", 15)
# The same where the range's end is an entry for the index of an outer
# loop: rows 1..2 run to 3 and 2, each entry at most its column: 6 + 3 = 9.
FORMS["range-ending-at-an-entry-for-an-index"] = ("""
int top[1..2] = [3, 2];
dvar float+ x[1..2][1..3] in 0..10;
maximize sum(i in 1..2, j in 1..top[i]) x[i][j];
subject to {
  forall(i in 1..2, j in 1..3) x[i][j] <= j;
}
""", None, 9)

# A concave cost (10, 6, then 4 a unit past 100 and 200: unitCost 2 times
# slopes 5, 3, 2) against a second supplier at 9 a unit, 250 units in all.
# Up to 100 units the first costs 2250 + q, up to 200 2650 - 3q, beyond
# 3050 - 5q: all 250 from the first, 1800. Read as a convex cost (as a
# weight <= 0 would make it) the answer would be wrong.
FORMS["concave-piecewise-weighted-by-data"] = ("""
float unitCost = ...;
float otherCost = ...;
dvar float+ buy in 0..300;
dvar float+ other;
minimize unitCost * piecewise{5 -> 100; 3 -> 200; 2} buy + otherCost * other;
subject to {
  buy + other >= 250;
}
""", "unitCost = 2;\notherCost = 9;\n", 1800)


# A week of shifts: a day shift starting on day d covers d, d+1 and d+2, a
# night shift d and d+1, around the week (day (d - i + 7) % 7 started i
# days before). Covering needs of 20 day-shifts takes 7 starts at least,
# and no whole 7 covers 3, 2, 4, 3, 5, 2, 1: 8; the nights (9 shifts, 2
# each) take 5; 13, as a MILP of each shift apart gives. The span of a
# shift is a set of the array Span or a range to len[s] - 1.
ROTA = """
range Days = 0..6;
{string} Shifts = {"day", "night"};
{int} Span[Shifts] = [{0, 1, 2}, {0, 1}];
int len[Shifts] = [3, 2];
float need[Days][Shifts] = [[3, 1], [2, 1], [4, 2], [3, 1], [5, 2], [2, 1], [1, 1]];
dvar int+ start[Days][Shifts];
dexpr int onDuty[d in Days][s in Shifts] = sum(i in %s) start[(d - i + 7) %% 7][s];
minimize sum(d in Days, s in Shifts) start[d][s];
subject to {
  forall(d in Days, s in Shifts) onDuty[d][s] >= need[d][s];
}
"""
FORMS["modulo-of-dexpr-indices-over-a-set-array"] = (ROTA % "Span[s]", None, 13)
FORMS["modulo-of-dexpr-indices-over-a-range-of-data"] = (ROTA % "0..len[s] - 1", None, 13)

# Two jobs through three machines in order: a job's span is its finish (the
# max over its machines, kept small) less its first start (the minl, kept
# large once subtracted), each taken in an indexed decision expression.
# The spans are the chains of durations, 4 + 2 + 5 and 3 + 6 + 1: 21.
FORMS["min-and-max-in-indexed-dexprs"] = ("""
{string} Jobs = {"a", "b"};
range Machines = 1..3;
float dur[Jobs][Machines] = [[4, 2, 5], [3, 6, 1]];
dvar float+ start[Jobs][Machines] in 0..20;
dexpr float finish[j in Jobs] = max(m in Machines) (start[j][m] + dur[j][m]);
dexpr float first[j in Jobs] = minl(start[j][1], start[j][2], start[j][3]);
minimize sum(j in Jobs) finish[j] - sum(j in Jobs) first[j];
subject to {
  forall(j in Jobs, m in 1..2) start[j][m + 1] >= start[j][m] + dur[j][m];
}
""", None, 21)

# max and min of bounded variables in equalities: the larger of x, y is 4
# and the smaller 2, so x = 4, y = 2 is cheapest (8; the other way 10);
# k == maxl(k - 1, 2) holds only at k = 2; the peak load of 3 is cheapest
# in slot 1 (3): 8 + 2 + 3 = 13.
FORMS["max-and-min-in-equalities"] = ("""
dvar float x in 0..5;
dvar float y in 0..5;
dvar int k in 0..4;
dvar float load[1..3] in 0..5;
minimize x + 2 * y + k + sum(s in 1..3) s * load[s];
subject to {
  minl(x, y) == 2;
  maxl(x, y) == 4;
  k == maxl(k - 1, 2);
  peak: max(s in 1..3) load[s] == 3;
}
""", None, 13)

# A tour of four towns with subtour elimination over the subsets of two or
# three towns. The tours cost a-b-c-d 1 + 3 + 1 + 2 = 7, a-b-d-c 13 and
# a-c-b-d 16; without the cuts two loops a-b and c-d would cost 4.
# The second cut, over the subsets holding "a", says the same.
TOUR = """
{string} Towns = {"a", "b", "c", "d"};
float dist[Towns][Towns] = [[0, 1, 5, 2], [1, 0, 3, 6], [5, 3, 0, 1], [2, 6, 1, 0]];
dvar boolean go[Towns][Towns];
minimize sum(i in Towns, j in Towns : i != j) dist[i][j] * go[i][j];
subject to {
  forall(i in Towns) sum(j in Towns : j != i) go[i][j] == 1;
  forall(j in Towns) sum(i in Towns : i != j) go[i][j] == 1;
  forall(S in powerset(Towns) : card(S) >= 2 && card(S) <= card(Towns) - 1)
    sum(i in S, j in S : i != j) go[i][j] <= card(S) - 1;
%s
}
"""
FORMS["powerset-subtour-cuts"] = (TOUR % "", None, 7)
FORMS["powerset-cut-sets"] = (TOUR % """  forall(S in powerset(Towns) : card(S) <= 3 && "a" in S)
    sum(i in S, j in Towns diff S) go[i][j] >= 1;""", None, 7)
# The pairs of 1..3 sum to 3 + 4 + 5 = 12 (a sum over powerset).
FORMS["powerset-in-a-sum"] = ("""
dvar float+ y;
maximize y;
subject to {
  y <= sum(T in powerset(1..3) : card(T) == 2) sum(i in T) i;
}
""", None, 12)

# Piecewise linear functions declared once and called: 250 units from two
# plants. A unit from p1 costs 2 + 1 up to 100, 3 + 4 up to 200, 5 + 4
# beyond; from p2 1 up to 150, then 4; each 'scaled' passes through
# (0, 10). p2's 150 at 1 and p1's 100 at 3, with the two 10s: 470.
FORMS["pwlFunction"] = ("""
{string} Plants = {"p1", "p2"};
float base[Plants] = [100, 150];
pwlFunction cost = piecewise{2 -> 100; 3 -> 200; 5};
pwlFunction scaled[p in Plants] = piecewise{1 -> base[p]; 4}(0, 10);
dvar float+ make[Plants] in 0..300;
minimize cost(make["p1"]) + sum(p in Plants) scaled[p](make[p]);
subject to {
  sum(p in Plants) make[p] >= 250;
}
""", None, 470)

@pytest.mark.parametrize("name", FORMS)
def test_published_forms_solve_to_the_optimum(backend, name):
    backend.assert_optimum(*FORMS[name])


def extreme_model(seed):
    """A random model whose constraint sets a max or min of integer variables
    equal to a number (an index form whose variables have wide declared
    bounds and narrow rows, or a list form with narrow declared bounds), and
    its optimum by enumeration (None where nothing is feasible)."""
    rng = random.Random(seed)
    n = rng.randint(2, 3)
    lo = [rng.randint(-4, 1) for _ in range(n)]
    hi = [low + rng.randint(0, 5) for low in lo]
    cost = [rng.randint(-3, 3) for _ in range(n)]
    largest = rng.random() < 0.5
    target = rng.randint(min(lo), max(hi))
    if seed % 2:
        text = (f"range I = 0..{n - 1};\ndvar int x[I] in -100000..100000;\n"
                f"minimize {' + '.join(f'{c} * x[{i}]' for i, c in enumerate(cost))};\nsubject to {{\n"
                + "".join(f"  {lo[i]} <= x[{i}] <= {hi[i]};\n" for i in range(n))
                + f"  {'max' if largest else 'min'}(i in I) x[i] == {target};\n}}\n")
    else:
        text = ("".join(f"dvar int x{i} in {lo[i]}..{hi[i]};\n" for i in range(n))
                + f"minimize {' + '.join(f'{c} * x{i}' for i, c in enumerate(cost))};\n"
                + f"subject to {{ {'maxl' if largest else 'minl'}({', '.join(f'x{i}' for i in range(n))}) == {target}; }}\n")
    values = [sum(c * x for c, x in zip(cost, xs))
              for xs in itertools.product(*(range(lo[i], hi[i] + 1) for i in range(n)))
              if (max(xs) if largest else min(xs)) == target]
    return text, min(values) if values else None


@pytest.mark.parametrize("seed", range(24))
def test_max_and_min_in_equalities_match_enumeration(backend, seed):
    text, optimum = extreme_model(seed)
    for path, result in backend.solve_all(text).items():
        if optimum is None:
            assert result["status"] == "INFEASIBLE", (path, result, text)
        else:
            assert result["status"] == "OPTIMAL", (path, result, text)
            assert result["objective_value"] == pytest.approx(optimum, abs=1e-6), (path, text)


def tarvo_solve(tmp_path, model, data, *words):
    (tmp_path / "m.mod").write_text(model)
    args = ["m.mod"]
    if data is not None:
        (tmp_path / "m.dat").write_text(data)
        args.append("m.dat")
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    return subprocess.run([sys.executable, "-m", "tarvo", "solve", *args, *words], capture_output=True, text=True,
                          cwd=tmp_path, env=env, timeout=300)


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
@pytest.mark.parametrize("name", FORMS)
def test_the_command_line_solves_them(tmp_path, name, solver):
    if solver == "gurobi" and not installed("gurobi"):
        pytest.skip("the gurobipy back end is not installed")
    model, data, optimum = FORMS[name]
    run = tarvo_solve(tmp_path, model, data, "--solver", solver)
    assert run.returncode == 0, run.stderr
    results = json.loads(run.stdout)
    assert results["status"] == "OPTIMAL"
    assert results["objective_value"] == pytest.approx(optimum, abs=1e-6)


# ---- refused by name ----------------------------------------------------------------

HEAD = "dvar float+ x;\nminimize x;\nsubject to { x >= n; }\n"
SCRIPT_RULES = ("a block before the solve is computed when the model is compiled, and it takes only assignments to "
                "model data, 'add' and 'remove' on the model's sets, 'var', 'for', 'if'/'else', arithmetic, "
                "Math.abs, acos, asin, atan, atan2, ceil, cos, exp, floor, log, max, min, pow, round, sin, sqrt and "
                "tan, the constants Math.E, LN10, LN2, LOG10E, LOG2E, PI, SQRT1_2 and SQRT2, and Opl.minl, maxl, "
                "sqrt, abs, floor, ceil, round, trunc, pow, exp and log.")

SCRIPT_FUNCTION = "int n = 2;\nexecute PREPARE {\n  function twice(a) { return 2 * a; }\n  n = twice(n);\n}\n" + HEAD
PWL = "pwlFunction f = piecewise{1 -> 2; 3};\ndvar float x in 0..5;\n"

REFUSED = [
    (PWL + "minimize f[1](x);", OPLSyntaxError, 3,
     "expected 0 indices for the piecewise linear function 'f', found 1"),
    (PWL + "minimize f;", OPLSyntaxError, 3,
     "expected '(' and the argument of the piecewise linear function 'f', found ';'"),
    ("pwlFunction f = 3;\ndvar float x;\nminimize f(x);", OPLSyntaxError, 1,
     "expected 'piecewise{...}' after 'pwlFunction f =', found '3'"),
    ("dvar float+ x;\nminimize x;\nsubject to {\n  forall(T in powerset(1..17)) x >= card(T);\n}\n", SemanticError,
     4, "'powerset' of a set of 17 elements has 2^17 subsets; it is taken over sets of at most 16 elements (65536 "
        "subsets)."),
    ('SheetConnection sheet("plan.xlsx");\nint n = ...;\n' + HEAD, OPLSyntaxError, 1,
     "expected a declaration, found 'SheetConnection' (spreadsheet connections are not supported: give the values "
     "in the data file)"),
    (SCRIPT_FUNCTION, SemanticError, 3,
     "The execute block 'PREPARE' at line 2 defines the JavaScript function 'twice' at line 3, and script functions "
     "are not taken; " + SCRIPT_RULES),
    ("int n = 2;\nexecute {\n  var twice = function(a) { return 2 * a; };\n  n = twice(n);\n}\n" + HEAD,
     SemanticError, 3,
     "The execute block at line 2 defines the JavaScript function at line 3, and script functions are not taken; " +
     SCRIPT_RULES),
]


@pytest.mark.parametrize("model, error, line, message", REFUSED)
def test_forms_not_taken_are_refused_by_name(model, error, line, message):
    with pytest.raises(error) as info:
        OPLCompiler().parse(model)
    assert info.value.lineno == line
    if error is OPLSyntaxError:
        assert info.value.msg == message
    else:  # (the model's text has no file name: its line takes the name's place)
        assert str(info.value).splitlines()[0] == f"line {line}: {message}"


def test_the_command_line_names_the_form_it_refuses(tmp_path):
    run = tarvo_solve(tmp_path, SCRIPT_FUNCTION, None)
    assert run.returncode == 1
    assert "m.mod:3: The execute block 'PREPARE' at line 2 defines the JavaScript function 'twice'" in run.stderr
