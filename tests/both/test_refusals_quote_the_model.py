"""A model a back end refuses gets a SemanticError that names the model file
and line, quotes the construct as the model writes it and never the code a
back end generates, in the same words on both back ends wherever both
refuse. One model per kind of refusal the back ends give while they build,
solved through `tarvo.solve` with each back end."""
import re

import pytest

import tarvo
from tarvo._solvers import installed
from tarvo.semantic_error import SemanticError

# Text that only generated code holds.
GENERATED = ("gp.", "isinstance", "_index[", "np.", "quicksum", "model.add", "_cmp_expr", "value_", "float('")

GIVE_UPPER = ("has no finite upper bound (none declared, and none follows from the constraints). Give {0} a finite "
              "upper bound, in its declaration (e.g. 'dvar float+ x in 0..1000;') or by a constraint (e.g. "
              "'x <= 1000;').")
GIVE_LOWER = ("has no finite lower bound (none declared, and none follows from the constraints). Give {0} a finite "
              "lower bound, in its declaration (e.g. 'dvar float+ x in 0..1000;') or by a constraint (e.g. "
              "'x >= -1000;').")
DATA_ONLY = ": it depends on a decision variable (state it as a constraint instead)."

# name, model, line of the refusal, the words after "<file>:<line>: ": one text
# both back ends give, or {back end: text} where they differ (None: the back
# end solves the model; "": a refusal whose words this table does not pin).
REFUSALS = [
    ("no finite big-M", "dvar float x;\nminimize x;\nsubject to {\n  x != 2;\n  x >= 0;\n}\n", 4,
     "Semantic Error: the comparison 'x != 2' (in constraint 1: x != 2) has no finite big-M: 'x' "
     + GIVE_UPPER.format("'x'")),
    # (each back end names the variable it met first: a cell, or the cell as the loop writes it)
    ("no finite big-M over a sum",
     "dvar int x[1..2];\nminimize x[1];\nsubject to {\n  x[1] >= 0;\n  sum(i in 1..2) x[i] != 2;\n}\n", 5,
     {name: "Semantic Error: the comparison 'sum(i in 1..2) x[i] != 2' (in constraint 2: sum(...) x[...] != 2) "
            f"has no finite big-M: '{cell}' " + GIVE_LOWER.format(f"'{cell}'")
      for name, cell in (("scipy", "x[2]"), ("gurobi", "x[i]"))}),
    ("no finite big-M over a set of tuples",
     "tuple T { int a; int f; }\n{T} S = {<1,2>, <3,4>};\ndvar float x[S];\nminimize 0;\nsubject to {\n"
     "  forall(t in S) x[t] * t.f != 3;\n}\n", 6,
     {name: "Semantic Error: the comparison '(x[t] * t.f) != 3' (in constraint 1: forall(...) x[...] * ... != 3) "
            f"has no finite big-M: '{cell}' " + GIVE_LOWER.format(f"'{cell}'")
      for name, cell in (("scipy", "x[<1, 2>]"), ("gurobi", "x[t]"))}),
    # An implication over a column with no bound: gurobipy's indicator
    # constraints would need no big-M, but the SciPy back end's rows do, and
    # the back ends take the same models.
    ("an antecedent bounding a binary, over a free column",
     "dvar boolean b;\ndvar float t;\nmaximize t - b;\nsubject to {\n  (t >= 5) => (b == 1);\n}\n", 5,
     "Semantic Error: the comparison 't >= 5' (in constraint 1: (t >= 5) => ...) has no finite big-M: 't' "
     + GIVE_UPPER.format("'t'")),
    ("a binary switching a consequent over a free column",
     "dvar boolean b;\ndvar float t;\nmaximize b - t;\nsubject to {\n  (b == 1) => (t <= 3);\n}\n", 5,
     "Semantic Error: the comparison 't <= 3' (in constraint 1: (b == 1) => ...) has no finite big-M: 't' "
     + GIVE_UPPER.format("'t'")),
    ("an antecedent flag over a free column",
     "dvar boolean a;\ndvar float t;\nminimize -3*a - 2*t;\nsubject to {\n  (2*t < -a) => (a + 3*a == 4);\n}\n", 5,
     "Semantic Error: the comparison '(2 * t) < -(a)' (in constraint 1: (2 * t < -a) => ...) has no finite big-M: "
     "'t' " + GIVE_LOWER.format("'t'")),
    # Where both ends of a comparison lack a bound, both back ends name the
    # one the first of its rows needs: the upper for ==, and for a strict
    # comparison whose truth is read both ways, its negation's.
    ("an equality one of two must hold, over a free column",
     "dvar boolean b;\ndvar float t;\nminimize b;\nsubject to {\n  (2*t == 3) || (b == 1);\n}\n", 5,
     "Semantic Error: the comparison '(2 * t) == 3' (in constraint 1: (2 * t == 3) || (b == 1)) has no finite big-M: "
     "'t' " + GIVE_UPPER.format("'t'")),
    ("a strict comparison's truth read both ways, over a free column",
     "dvar boolean b;\ndvar float t;\nminimize b;\nsubject to {\n  (2*t < b) != (t >= 0);\n}\n", 5,
     "Semantic Error: the comparison '(2 * t) < b' (in constraint 1: (2 * t < b) != (t >= 0)) has no finite big-M: "
     "'t' " + GIVE_LOWER.format("'t'")),
    ("a != in the objective, over a free column",
     "dvar boolean b;\ndvar float t;\nminimize (2*t != 3) + b;\nsubject to {\n  b <= 1;\n}\n", 3,
     "Semantic Error: the comparison '(2 * t) != 3' (in the objective) has no finite big-M: 't' "
     + GIVE_UPPER.format("'t'")),
    # A strict comparison is quoted as written, not as the comparison whose
    # negation a back end switches.
    ("a strict comparison in a disjunction",
     "dvar float t;\ndvar boolean a;\nminimize a;\nsubject to {\n  (2*t < 1) || (a == 1);\n}\n", 5,
     "Semantic Error: the comparison '(2 * t) < 1' (in constraint 1: (2 * t < 1) || (a == 1)) has no finite big-M: "
     "'t' " + GIVE_UPPER.format("'t'")),
    ("a strict comparison in the objective",
     "dvar float t;\ndvar boolean a;\nminimize a + (t > 1);\nsubject to {\n  a >= 0;\n}\n", 3,
     "Semantic Error: the comparison 't > 1' (in the objective) has no finite big-M: 't' " + GIVE_UPPER.format("'t'")),
    # (a long constraint is read short, and what is cut is marked)
    ("a comparison deep in a long constraint",
     "dvar float t;\ndvar boolean a;\ndvar float y in 0..1;\nminimize y;\nsubject to {\n"
     "  ((2*t < y + 1) && (y + t > 0)) || ((t == a) || (y >= 0.5));\n}\n", 6,
     "Semantic Error: the comparison '(2 * t) < (y + 1)' (in constraint 1: ((... * ... < ... + ...) && "
     "(... + ... > 0)) || ((t == a) || ...)) has no finite big-M: 't' " + GIVE_UPPER.format("'t'")),
    # A variable the compiler adds for abs, min or max is shown as the
    # function the model writes.
    ("an abs over a free column in a switched comparison",
     "dvar float t;\ndvar boolean a;\nminimize a;\nsubject to {\n  (a == 1) => (abs(t) <= 3);\n}\n", 5,
     "Semantic Error: the comparison 'abs(t) <= 3' (in constraint 1: (a == 1) => ...) has no finite big-M: 'abs(t)' "
     "has no finite upper bound: none can be read from the declared bounds of the variables under it. Declare them "
     "with numbers (e.g. 'dvar float x in -1000..1000;')."),
    ("a maximum in a decision expression, over a free column",
     "dvar float t;\ndvar float u in 0..1;\ndvar boolean a;\ndexpr float top = maxl(t, u - 1);\nminimize a;\n"
     "subject to {\n  (top <= 3) || (a == 1);\n}\n", 7,
     "Semantic Error: the comparison 'maxl(t, u - 1) <= 3' (in constraint 1: (maxl(...) <= 3) || (a == 1)) has no "
     "finite big-M: 'maxl(t, u - 1)' has no finite upper bound: none can be read from the declared bounds of the "
     "variables under it. Declare them with numbers (e.g. 'dvar float x in -1000..1000;')."),
    ("a piecewise function over a free column in a switched comparison",
     "dvar float t;\ndvar boolean a;\nminimize a;\nsubject to {\n  (a == 0) => (piecewise{-1 -> 1; 2} t <= 1.5);\n}\n", 5,
     "Semantic Error: the comparison 'piecewise{-1 -> 1; 2}(0, 0) t <= 1.5' (in constraint 1: (a == 0) => ...) has no "
     "finite big-M: 'piecewise{-1 -> 1; 2}(0, 0) t' has no finite upper bound: none can be read from the declared "
     "bounds of the variables under it. Declare them with numbers (e.g. 'dvar float x in -1000..1000;')."),
    # (a side that is itself a comparison keeps its parentheses in the short reading)
    ("a comparison of two truths",
     "dvar int x in 0..3;\ndvar float+ p;\nminimize x;\nsubject to {\n  (2 * x == 2) != (p <= 0);\n}\n", 5,
     "Semantic Error: the comparison 'p <= 0' (in constraint 1: (2 * x == 2) != (p <= 0)) has no finite big-M: 'p' "
     + GIVE_UPPER.format("'p'")),
    # (the model's -infinity is quoted as it writes it, not as a script would)
    ("a constraint that writes -infinity",
     "dvar boolean b;\ndvar float+ p;\nminimize 3*b + 3*p;\nsubject to {\n"
     "  ((p <= 1000000) != (1000000 >= p)) && b >= -infinity;\n}\n", 5,
     "Semantic Error: the comparison 'p <= 1000000' (in constraint 1: ((p <= 1000000) != (1000000 >= p)) && "
     "b >= -infinity) has no finite big-M: 'p' " + GIVE_UPPER.format("'p'")),
    ("a big-M past what the solvers take",
     "dvar int x in 0..10000000000000000;\ndvar int y in 0..5;\nmaximize y;\nsubject to {\n  y <= 5 * (x <= 3);\n}\n",
     5, "Semantic Error: the comparison 'x <= 3' (in constraint 1: y <= 5 * (x <= 3)) spans too wide a range for a "
        "sound big-M (M = ?, past the largest coefficient the solvers take, 1e15). Tighten the bounds of its "
        "variables or scale the model."),
    ("a coefficient past 1e15", "dvar float+ x[1..2] in 0..1;\nminimize x[1];\nsubject to {\n  1e16 * x[1] <= 2;\n}\n",
     4, "Semantic Error: the coefficient 1e+16 of 'x[1]' in the constraint '(1e+16 * x[1]) <= 2' is too large for the "
        "solvers (below 1e15; scale the model). (in constraint 1: 1e+16 * x[...] <= 2)"),
    ("infinities that cancel nowhere",
     "float p = infinity;\ndvar float+ x in 0..4;\nmaximize x;\nsubject to {\n  x + p <= p;\n}\n", 5,
     "Semantic Error: the constant part of the constraint '(x + p) <= p' is undefined (NaN): infinities on both sides "
     "cancel nowhere. (in constraint 1: x + p <= p)"),
    ("an objective coefficient of 1e20 and more",
     "dvar float+ x[1..2] in 0..4;\nmaximize\n  1e21 * x[1];\nsubject to {\n  x[1] <= 3;\n}\n", 2,
     "Semantic Error: the objective coefficient inf of 'x[1]' is too large: solvers read 1e20 and more as infinite."),
    ("an objective coefficient infinities leave undefined",
     "float p = infinity;\ndvar float+ x[1..2] in 0..4;\nmaximize\n  p * x[1] - p * x[1];\nsubject to {\n"
     "  x[1] <= 3;\n}\n", 3, "Semantic Error: the objective coefficient nan of 'x[1]' is undefined (NaN)."),
    ("a condition over a decision variable",
     "dvar float+ x in 0..4;\ndvar boolean b;\nmaximize x;\nsubject to {\n  (b == 1 ? x : 2) <= 3;\n}\n", 5,
     "Semantic Error: the back end does not take 'b == 1' as the condition of a conditional expression" + DATA_ONLY
     + " (in constraint 1: ... <= 3)"),
    ("a condition over a decision variable in the objective",
     "dvar float+ x in 0..4;\ndvar boolean b;\nmaximize (b == 1 ? x : 2);\nsubject to {\n  x <= 3;\n}\n", 3,
     "Semantic Error: the back end does not take 'b == 1' as the condition of a conditional expression" + DATA_ONLY
     + " (in the objective)"),
    ("a maximum of the data over a loop",
     "range R = 1..3;\nfloat p[R] = [1, 2, 3];\ndvar float+ x[R] in 0..10;\nminimize sum(i in R) x[i];\n"
     "subject to {\n  forall(i in R) x[i] >= max(j in R: j < i) p[j];\n}\n", 6,
     "Semantic Error: the back end does not take 'max(j in R: j < i) p[j]' as an expression. (in constraint 1: "
     "forall(...) x[...] >= ...)"),
    ("an infinite value of the data in a 0/1 comparison",
     "float p[1..2] = [1, infinity];\ndvar boolean b;\ndvar float x in 0..3;\nminimize x;\nsubject to {\n"
     "  forall(i in 1..2) b == (x <= p[i]);\n}\n", 6,
     {"scipy": None,
      "gurobi": "Semantic Error: the back end does not take the comparison 'x <= p[i]' as a 0/1 value: a value of the "
                "data it reads is infinite at some index, which the gurobipy script knows only when it runs (the SciPy "
                "back end takes it: solver='scipy') (in constraint 1: forall(...) b == (x <= p[...]))"}),
    ("a truth compared with a number",
     "dvar int x in 0..5;\ndvar int y in 0..5;\nmaximize y;\nsubject to {\n  (x >= 3) == 2 => y <= 1;\n}\n", 5,
     {"scipy": None,
      "gurobi": "Semantic Error: the back end does not take the comparison '(x >= 3) == 2': a comparison or logical "
                "expression can only be compared with true, false or another truth. (in constraint 1: "
                "(x >= 3) == 2 => ...)"}),
    ("an index past the data",
     "range R = 1..3;\nfloat p[R] = [1, 2, 3];\ndvar float+ x[R];\nmaximize sum(i in R) x[i];\nsubject to {\n"
     "  forall(i in R) c: x[i] <= p[i + 1];\n}\n", 6, {"scipy": "", "gurobi": ""}),
    # (the script reads the row of the set's element 3 through the element's position)
    ("an index past the data of a table over a set",
     "{int} C = {1, 2};\nfloat p[C][1..2] = [[1, 2], [3, 4]];\ndvar float+ x[1..3] in 0..5;\n"
     "minimize sum(i in 1..3) x[i];\nsubject to {\n  forall(i in 1..3) x[i] >= p[i][1];\n}\n", 6,
     {"scipy": "", "gurobi": ""}),
    ("a product of decision variables",
     "dvar float+ x in 0..4;\ndvar float+ y in 0..4;\nmaximize x + y;\nsubject to {\n  cap: x * y <= 4;\n}\n", 5,
     "A product of two decision variables, 'x' and 'y', is not linear: quadratic terms are not supported."),
]

BACK_ENDS = [name for name in ("scipy", "gurobi") if installed(name)]


def comparable(words):
    """The words with what each back end computes for itself left out: the
    M of a big-M, from its own reading of the bounds."""
    return re.sub(r"M = [0-9.e+]+,", "M = ?,", words)


def outcome(path, back_end):
    """The first line of the refusal after its "<file>:<line>: ", and its
    model line; None where the model solves."""
    try:
        tarvo.solve(path, solver=back_end)
    except SemanticError as err:
        return str(err), err.lineno
    return None


@pytest.mark.parametrize("model, line, words", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_a_refusal_names_file_and_line_and_quotes_the_model(tmp_path, model, line, words):
    path = tmp_path / "plant.mod"
    path.write_text(model)
    said = {}
    for back_end in BACK_ENDS:
        expected = words.get(back_end) if isinstance(words, dict) else words
        got = outcome(path, back_end)
        if expected is None:
            assert got is None, (back_end, got)
            continue
        assert got is not None, back_end
        message, lineno = got
        first, quoted = message.split("\n", 1)
        assert lineno == line and first.startswith(f"{path}:{line}: "), (back_end, message)
        assert quoted == f" {line} | {model.split(chr(10))[line - 1]}"
        assert not [g for g in GENERATED if g in message], (back_end, message)
        said[back_end] = comparable(first[len(f"{path}:{line}: "):])
        if expected:
            assert said[back_end] == expected, back_end
    if not isinstance(words, dict):
        assert len(set(said.values())) <= 1, said

