"""Products of decision variables: no back end writes one as it stands (a
quadratic term no check of the answer reads). A factor the bounds fix (a
top-level `s == 10`, a declared `in 10..10`, a boolean with `b >= 1`) is its
value, on every path; any other product of two factors over variables, or
a division by one, is refused on every path in the same words, with the
constraint's number and line."""
import re

import pytest

from tarvo.semantic_error import SemanticError

# model, optimum worked out by hand
TAKEN = [
    # b >= 1 fixes the boolean at 1: 10 - x with x >= 1
    ("dvar boolean b; dvar float x in 0..5;\nmaximize 10 - x * b;\nsubject to { x >= 1; b >= 1; }", 9),
    # s == 10 fixes s: c <= 5 + 10 y, c - 3 y is 12 at y = 1
    ("dvar float s; dvar boolean y; dvar float+ c in 0..100;\nmaximize c - 3 * y;\n"
     "subject to { s == 10; c <= 5 + s * y; }", 12),
    # declared in 10..10, the fixed factor on the left, under a forall: x + 4 b <= 5, best at b = 0, x = 5
    ("{int} S = {1, 2}; dvar float s in 10..10; dvar boolean b[S]; dvar float x[S] in 0..5;\n"
     "maximize sum(i in S) (x[i] + b[i]);\nsubject to { forall(i in S) x[i] + (s - 6) * b[i] <= 5; }", 10),
    # cells fixed one by one at different values, over two dimensions: each
    # cell earns the larger of 1 (y = 0) and s - 2 (y = 1): 1 + 1 + 1 + 2
    ('{string} K = {"a", "b"};\ndvar float s[K][1..2]; dvar boolean y[K][1..2]; dvar float+ c[K][1..2] in 0..100;\n'
     "maximize sum(k in K, j in 1..2) (c[k][j] - 3 * y[k][j]);\n"
     'subject to { s["a"][1] == 1; s["a"][2] == 2; s["b"][1] == 3; s["b"][2] == 4;\n'
     "  forall(k in K, j in 1..2) c[k][j] <= 1 + s[k][j] * y[k][j]; }", 5),
    # a fixed factor inside logic: x <= 3 or y, and y costs 10: x = 3, y = 0
    ("dvar float x in 0..5; dvar boolean y; dvar boolean t;\nmaximize x - 10 * y;\n"
     "subject to { t >= 1; (t * x <= 3) || y == 1; }", 3),
]


@pytest.mark.parametrize("model, expected", TAKEN)
def test_a_factor_the_bounds_fix_is_its_value(backend, model, expected):
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(expected, abs=1e-6), (path, out)


# model, line, place in the message
REFUSED = [
    # in the objective: the boolean is free
    ("dvar boolean b; dvar float x in 0..5;\nmaximize 10 - x * b;\nsubject to { x >= 1; }", 2,
     "variable * variable (in the objective)"),
    # in a constraint
    ("dvar boolean b; dvar float x in 0..5;\nmaximize x;\nsubject to {\n  x >= 1;\n  x * b <= 3;\n}", 5,
     "variable * variable (in constraint 2: x * b <= 3)"),
    # a truth value of a variable times a variable
    ("dvar float x in 0..5;\nmaximize x;\nsubject to {\n  (x >= 2) * x <= 3;\n}", 4,
     "variable * variable (in constraint 1: (x >= 2) * x <= 3)"),
    # inside logic
    ("dvar boolean b; dvar float x in 0..5;\nmaximize x;\nsubject to {\n  (x * b <= 3) || b == 0;\n}", 4,
     "variable * variable (in constraint 1: (x * b <= 3) || b == 0)"),
    # under a forall, over cells
    ("{int} S = {1, 2}; dvar boolean b[S]; dvar float x[S] in 0..5;\nmaximize sum(i in S) x[i];\n"
     "subject to {\n  forall(i in S) x[i] * b[i] <= 3;\n}", 4,
     "variable * variable (in constraint 1: forall(...) x[...] * b[...] <= 3)"),
    # a family one of whose cells is not fixed
    ("dvar float s[1..2]; dvar boolean y[1..2]; dvar float+ c[1..2] in 0..100;\nmaximize sum(i in 1..2) c[i];\n"
     "subject to {\n  s[1] == 10;\n  forall(i in 1..2) c[i] <= 5 + s[i] * y[i];\n}", 5,
     "variable * variable (in constraint 2: forall(...) c[...] <= 5 + s[...] * y[...])"),
    # fixed in a forall over a range not written as numbers: not read as fixed, on either back end
    ("int n = 2; dvar float s[1..2]; dvar boolean y[1..2]; dvar float+ c[1..2] in 0..100;\n"
     "maximize sum(i in 1..2) c[i];\nsubject to {\n  forall(i in 1..n) s[i] == 10;\n"
     "  forall(i in 1..2) c[i] <= 5 + s[i] * y[i];\n}", 5,
     "variable * variable (in constraint 2: forall(...) c[...] <= 5 + s[...] * y[...])"),
    # in a sum of the objective
    ("{int} S = {1, 2}; dvar boolean b[S]; dvar float x[S] in 0..5;\nmaximize sum(i in S) x[i] * b[i];", 2,
     "variable * variable (in the objective)"),
    # a division by a boolean variable
    ("dvar boolean b; dvar float x in 0..5;\nmaximize x;\nsubject to {\n  b >= 1;\n  x / b <= 3;\n}", 5,
     "division by variable (in constraint 2: x / b <= 3)"),
]


@pytest.mark.parametrize("model, line, place", REFUSED)
def test_a_product_of_variables_is_refused_alike(backend, model, line, place):
    model_path, _ = backend.write(model)
    words = f"{model_path}:{line}: Semantic Error: Unsupported nonlinear term type: {place}"
    backend.assert_refused(model, None, SemanticError, "^" + re.escape(words))


def test_a_product_of_two_unfixed_numeric_variables_is_refused_alike(backend):
    model = "dvar float x in 0..5; dvar float y in 0..5;\nmaximize x + y;\nsubject to {\n  x * y <= 4;\n}"
    model_path, _ = backend.write(model)
    words = f"{model_path}:4: A product of two decision variables, 'x' and 'y', is not linear"
    backend.assert_refused(model, None, SemanticError, "^" + re.escape(words))
