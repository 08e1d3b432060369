"""Forms that published models use and every back end must take alike:
each model solved by every path of every back end (gurobipy for real) to
its known optimum, worked out by hand."""
import pytest

from tarvo.semantic_error import SemanticError


def check(backend, model, expected, data=None):
    for path, out in backend.solve_all(model, data).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(expected, abs=1e-6), (path, out)


# Bounds of a variable family that depend on the declaration's own index
# names: each element gets the bound of its own indices.
INDEX_BOUNDS = [
    # two dimensions, the bound over the first: 2 * 3 + 2 * 4
    ('{string} L = {"a", "b"}; {int} Y = {1, 2}; float u[L] = [3, 4];'
     "dvar float+ x[l in L][y in Y] in 0..u[l];"
     "maximize sum(l in L, y in Y) x[l][y]; subject to { forall(l in L, y in Y) x[l][y] <= 50; }", 14),
    # an expression of the index: 2 * (2 + 1)
    ("range R = 1..2; float L[R] = [1, 0.5]; float U[R] = [2, 1];"
     "dvar float m[j in R] in L[j] * 2 .. U[j] * 2; maximize sum(j in R) m[j];", 6),
    # the indices in another order than the array's: 1 + ... + 6
    ("{int} P = {1, 2}; {int} T = {1, 2, 3}; float cap[T][P] = [[1, 2], [3, 4], [5, 6]];"
     "dvar float+ s[j in P][t in T] in 0..cap[t][j]; maximize sum(j in P, t in T) s[j][t];", 21),
    # a field of a tuple element
    ('tuple Arc { string o; int cap; } {Arc} A = {<"a", 3>, <"b", 4>};'
     "dvar float+ f[a in A] in 0..a.cap; maximize sum(a in A) f[a];", 7),
    # the index itself, on both ends; minimizing reaches the lower ends 1 + 2 + 3
    ("dvar float z[i in 1..3] in i..i+1; minimize sum(i in 1..3) z[i];", 6),
    # one unnamed index beside a named one: 2 * (1 + 2)
    ('{int} Y = {1, 2}; {string} L = {"a", "b"}; float u[Y] = [1, 2];'
     "dvar float x[L][y in Y] in 0..u[y]; maximize sum(l in L, y in Y) x[l][y];", 6),
    # an array over a range read at the elements of a set: 5 + 7
    ("{int} S = {2, 3}; float u[1..3] = [1, 5, 7]; dvar float+ y[i in S] in 0..u[i];"
     "maximize sum(i in S) y[i];", 12),
    # a function of the indexed data: |-3| + |4|
    ("int a[1..2] = [-3, 4]; dvar float x[i in 1..2] in 0..abs(a[i]); maximize sum(i in 1..2) x[i];", 7),
    # ... at the lower end, minimized: 2 + 4
    ('{string} L = {"a", "b"}; float a[L] = [2.5, 4.7]; dvar float x[l in L] in floor(a[l])..10;'
     "minimize sum(l in L) x[l];", 6),
    # the size of an indexed set: 3 + 1
    ("{int} S[1..2] = [{1, 2, 3}, {4}]; dvar float x[i in 1..2] in 0..card(S[i]); maximize sum(i in 1..2) x[i];", 4),
    # a sum of data up to the index: 5 + 6 + 13
    ("int a[1..3] = [5, 1, 7]; dvar float x[i in 1..3] in 0..sum(j in 1..i) a[j]; maximize sum(i in 1..3) x[i];", 24),
    # a sum of data the index does not enter: 2 * (2 + 4)
    ('{string} S = {"a", "b"}; int a[S] = [2, 4]; dvar float x[s in S] in 0..sum(t in S) a[t];'
     "maximize sum(s in S) x[s];", 12),
]


@pytest.mark.parametrize("model, expected", INDEX_BOUNDS)
def test_bounds_over_the_declarations_indices(backend, model, expected):
    check(backend, model, expected)


# Arrays of sets of two and more dimensions given in the data, read at
# every index: each x[j] in 0..1 earns the weight of the entry holding j.
ARRAYS_OF_SETS = [
    # 11 + 11 + 12 + 22; the empty entry holds nothing
    ("{int} S[1..2][1..2] = ...; dvar float x[1..4] in 0..1;"
     "maximize sum(i in 1..2, k in 1..2, j in S[i][k]) (10*i + k) * x[j];", "S = [[{1, 2}, {3}], [{}, {4}]];", 56),
    # three dimensions: 111 + 112 + 121 + 122 + 211 + 212 + 221 + 222
    ("{int} S[1..2][1..2][1..2] = ...; dvar float x[1..8] in 0..1;"
     "maximize sum(i in 1..2, k in 1..2, l in 1..2, j in S[i][k][l]) (100*i + 10*k + l) * x[j];",
     "S = [[[{1}, {2}], [{3}, {4}]], [[{5}, {6}], [{7}, {8}]]];", 1332),
    # sets of tuples: 5 + 6 + 7
    ("tuple P { int a; int b; } {P} S[1..2][1..2] = ...; dvar float x[1..4] in 0..1;"
     "maximize sum(i in 1..2, k in 1..2, p in S[i][k]) p.b * x[p.a];", "S = [[{<1, 5>}, {<2, 6>}], [{<3, 7>}, {}]];",
     18),
    # read by a forall: x[j] <= i * k, so 1 + 2 + 2 + 4
    ("{int} S[1..2][1..2] = ...; dvar float x[1..4] in 0..10; maximize sum(j in 1..4) x[j];"
     "subject to { forall(i in 1..2, k in 1..2, j in S[i][k]) x[j] <= i * k; }", "S = [[{1}, {2}], [{3}, {4}]];", 9),
    # read at the values of their indices, where ranges start elsewhere than
    # 1 and sets are in another order than sorted: x[j] in 0..j tells which
    # entry held j (by position, S[2][0] would be read as the second row)
    ("{int} S[2..3][0..1] = ...; dvar float x[j in 1..4] in 0..j;"
     "maximize sum(i in 2..3, k in 0..1, j in S[i][k]) (10*i + k) * x[j];",
     "S = [[{1}, {2}], [{3}, {4}]];", 20 * 1 + 21 * 2 + 30 * 3 + 31 * 4),
    ("{string} K = ...; {int} S[K][1..2] = ...; dvar float x[j in 1..4] in 0..j;"
     'maximize sum(r in 1..2, j in S["b"][r]) r * x[j] - sum(r in 1..2, j in S["a"][r]) x[j];',
     'K = {"b", "a"}; S = [[{1}, {2}], [{3}, {4}]];', 1 + 2 * 2),
    ("{int} K = ...; {int} S[K][1..2] = ...; dvar float x[j in 1..4] in 0..j;"
     "maximize sum(k in K, r in 1..2, j in S[k][r]) (k + r) * x[j];",
     "K = {7, 5}; S = [[{1}, {2}], [{3}, {4}]];", 8 * 1 + 9 * 2 + 6 * 3 + 7 * 4),
    # computed in the model over two indices: S[i][j] = {k <= i + j - 2}, so
    # x1 earns 12 + 13 + 22 + 23, x2 13 + 22 + 23 and x3 23
    ("{int} S[i in 1..2][j in 2..3] = {k | k in 1..4 : k <= i + j - 2}; dvar float+ x[1..4] in 0..1;"
     "maximize sum(i in 1..2, j in 2..3, k in S[i][j]) x[k] * (10*i + j);", None, 151),
    # ... over a set in another order than sorted, read by a forall: S["a"][r]
    # = {r} held at 0, S["b"][r] = {r + 2}: 1 * 3 + 2 * 4
    ('{string} K = {"b", "a"};'
     '{int} S[k in K][r in 1..2] = {j | j in 1..4 : (k == "a" && j == r) || (k == "b" && j == r + 2)};'
     "dvar float x[j in 1..4] in 0..j; maximize sum(k in K, r in 1..2, j in S[k][r]) r * x[j];"
     'subject to { forall(r in 1..2, j in S["a"][r]) x[j] <= 0; }', None, 11),
    # ... written out as a list: 10 * 1 + 11 * 2 + 20 * 3 + 21 * 4
    ("{int} S[1..2][0..1] = [[{1}, {2}], [{3}, {4}]]; dvar float x[j in 1..4] in 0..j;"
     "maximize sum(i in 1..2, k in 0..1, j in S[i][k]) (10*i + k) * x[j];", None, 176),
    # a single range from 2: S[3][1] is the second row's first entry, 3 * 3
    ("{int} S[2..3][1..1] = ...; dvar float x[j in 1..4] in 0..j; maximize sum(j in S[3][1]) 3 * x[j];",
     "S = [[{1}], [{3}]];", 9),
]


@pytest.mark.parametrize("model, data, expected", ARRAYS_OF_SETS)
def test_arrays_of_sets_over_several_indices(backend, model, data, expected):
    check(backend, model, expected, data)


# Python keywords and the scripts' own names are legal model names, for
# every kind of name; the solution keeps them as the model writes them.
KEYWORD_NAMES = """
{string} class = ...;
range def = 1..2;
float yield[class][def] = ...;
int pass = 3;
int model = 1;
float time = 1;
dvar float+ lambda[c in class][d in def] in 0..yield[c][d];
tuple T { int from; float with; }
{T} global = {<1, 2.0>, <2, 3.0>};
dvar float+ import[global] in 0..5;
dvar float lambda_ in 0..model;
maximize sum(for in class, while in def) lambda[for][while] + sum(try in global) try.with * import[try]
  + time * lambda_;
subject to {
  forall(del in class) ct: sum(while in def) lambda[del][while] <= pass;
  forall(try in global) import[try] <= try.from;
}
"""


def test_keywords_and_the_scripts_names_are_model_names(backend):
    # 3 per class (1 + 2 and 2 + 2 capped at pass), 1 * 2.0 + 2 * 3.0, and lambda_ at model
    data = 'class = {"a", "b"}; yield = [[1, 2], [2, 2]];'
    check(backend, KEYWORD_NAMES, 15, data)
    for path, out in backend.solve_all(KEYWORD_NAMES, data).items():
        assert {"lambda_", "lambda_a_1", "lambda_b_2"} <= set(out["solution"]), path
        assert out["solution"]["lambda_"] == pytest.approx(1), path


# Logical terms over variables counted in a sum: one 0/1 term each.
COUNTED_LOGIC = [
    # both disjunctions must hold: x[i] = 2 or y[i] = 3, the cheaper, each
    ("dvar float x[1..2] in 0..10; dvar float y[1..2] in 0..10; minimize sum(i in 1..2) (x[i] + y[i]);"
     "subject to { sum(i in 1..2) ((x[i] >= 2) || (y[i] >= 3)) >= 2; }", 4),
    # a count held at 0: every x[i] in 0..1
    ("dvar int x[1..3] in -3..5; maximize sum(i in 1..3) x[i];"
     "subject to { sum(i in 1..3) ((x[i] >= 2) || (x[i] <= -1)) <= 0; }", 3),
    # a conjunction counted under a forall: one i with x[i] = y[i] = 2 serves both j
    ("dvar int x[1..3] in 0..5; dvar int y[1..3] in 0..5; minimize sum(i in 1..3) (x[i] + y[i]);"
     "subject to { forall(j in 1..2) sum(i in 1..3) ((x[i] >= j) && (y[i] >= j)) >= 1; }", 4),
    # a negation counted in the objective: 5 + 2 + 0 leaves two below 3
    ("dvar int x[1..3] in 0..5; maximize sum(i in 1..3) (!(x[i] >= 3)); subject to { sum(i in 1..3) x[i] >= 7; }", 2),
    # implications counted
    ("dvar int x[1..2] in 0..1; dvar int y[1..2] in 0..1; minimize sum(i in 1..2) (y[i] - 2 * x[i]);"
     "subject to { sum(i in 1..2) ((x[i] >= 1) => (y[i] >= 1)) >= 2; }", -2),
]


@pytest.mark.parametrize("model, expected", COUNTED_LOGIC)
def test_logical_terms_counted_in_a_sum(backend, model, expected):
    check(backend, model, expected)


# A boolean element standing as a constraint holds (is 1); negated, or
# against false, it is 0: whatever its index is written as.
BOOLEAN_ELEMENTS_STANDING = [
    ('{string} K = {"a", "b"}; dvar boolean x[K]; minimize sum(k in K) x[k]; subject to { x["a"]; }', 1),
    ('{string} K = {"a", "b"}; dvar boolean x[K]; maximize sum(k in K) x[k]; subject to { !x["a"]; }', 1),
    ('{string} K = {"a", "b"}; dvar boolean x[K]; minimize sum(k in K) x[k]; subject to { x["a"] == true; }', 1),
    ('{string} K = {"a", "b"}; dvar boolean x[K]; maximize sum(k in K) x[k]; subject to { x["a"] == false; }', 1),
    ("tuple P { int i; int j; } {P} K = {<0, 1>, <1, 2>}; dvar boolean x[K];"
     "minimize sum(k in K) x[k]; subject to { x[<0, 1>]; }", 1),
    ('tuple P { int i; string j; } {P} K = {<0, "u">, <1, "v">}; dvar boolean x[K];'
     'maximize sum(k in K) x[k]; subject to { !x[<1, "v">]; }', 1),
    ('{string} K = {"a", "b"}; dvar boolean x[K][1..2]; minimize sum(k in K, j in 1..2) x[k][j];'
     'subject to { x["a"][2]; }', 1),
    # an index worked out from data or the loop's values
    ("int n = 2; dvar boolean x[1..3]; minimize sum(k in 1..3) x[k] + 2 * x[2] - x[3]; subject to { x[n]; }", 3),
    ("dvar boolean x[1..3]; maximize sum(k in 1..3) x[k]; subject to { forall(k in 1..1) !x[k + 1]; }", 2),
]


@pytest.mark.parametrize("model, expected", BOOLEAN_ELEMENTS_STANDING)
def test_boolean_elements_stand_as_constraints(backend, model, expected):
    check(backend, model, expected)


# Elements with characters beyond printable ASCII (a file in UTF-8): the
# solution keeps them as written.
def test_elements_beyond_ascii_keep_their_text(backend):
    model = ('tuple P { string n; int c; }\n{P} A = {<"\u00e9t\u00e9", 2>, <"x\\ty", 3>};\n'
             '{string} S = {"n\u00b01", "b\u0085c", "plain"};\n'
             "dvar float+ f[a in A] in 0..a.c;\ndvar float+ g[S][a in A] in 0..a.c;\ndvar float+ h[S] in 0..1;\n"
             "maximize sum(a in A) f[a] + sum(s in S, a in A) g[s][a] + sum(s in S) h[s];\n"
             "subject to { forall(s in S) ct: sum(a in A) g[s][a] <= 4; }\n")
    # 2 + 3, 4 for each of the three elements, 1 for each h
    check(backend, model, 20)
    for path, out in backend.solve_all(model).items():
        assert {"h_n\u00b01", "h_b\u0085c", "h_plain"} <= set(out["solution"]), path


# Models written out term by term: a sum of 250 terms in the objective and in
# a row, and a conjunction of 140 comparisons stated as one constraint (the
# gurobipy script nested a parenthesis per term, and Python refuses some 200;
# the conjunction's row names grew past Gurobi's 255 characters).
def written_out(n=250, parts=140):
    terms = " + ".join(f"x[{i}]" for i in range(1, n + 1))
    row = " + ".join(f"{1 + i % 3} * x[{i}]" for i in range(1, n + 1))
    both = " && ".join(f"x[{i}] <= 0.5" for i in range(1, parts + 1))
    return (f"dvar float x[1..{n}] in 0..1;\nmaximize {terms};\n"
            f"subject to {{\n  {terms} - x[1] <= 100.5;\n  {row} <= 400;\n  {both};\n}}\n")


def test_long_written_out_sums_and_conjunctions(backend):
    # x[1] is free of the first row and held to 0.5 by the conjunction: 100.5 + 0.5
    check(backend, written_out(), 101)


# Bounds that follow from the constraints that must hold, read alike by every
# back end: the hull of a disjunction's branches (each bounding the variable)
# and a sum(...) row as well as one written term by term. Without them the
# comparisons these models switch have no finite big-M.
PARTITION = ("range R = 1..3; float s[R] = [4, 2.5, 1.5]; dvar int+ A[R]; dvar float left; dvar float right;\n"
             "minimize abs(left - right);\nsubject to {\n  forall(i in R) A[i] == 1 || A[i] == 0;\n"
             "  left == sum(i in R) s[i]*A[i];\n  right == sum(i in R) s[i]*(1-A[i]);\n}\n")
IMPLIED_BOUNDS = [
    # a partition of 4, 2.5 and 1.5 into two equal halves
    (PARTITION, 0),
    # a free integer that is 1 or -1, either way
    ("dvar int x; minimize x; subject to { x == 1 || x == -1; }", -1),
    ("dvar int x; maximize x; subject to { x == 1 || x == -1; }", 1),
    # branches that are conjunctions: the hull is 1..11
    ("dvar float x; maximize x; subject to { (x >= 1 && x <= 2) || (x >= 10 && x <= 11); }", 11),
    ("dvar float x; minimize x; subject to { (x >= 1 && x <= 2) || (x >= 10 && x <= 11); }", 1),
    # the hull's bound decides its own first branch: the bound stays, on the variable
    ("dvar float x; maximize x; subject to { x >= 0; x <= 5 || x <= 3; }", 5),
    # a sum(...) row bounds z from above, as the same row written term by term
    ("dvar boolean x[1..2]; dvar float z; maximize z;\n"
     "subject to { z >= -15; sum(k in 1..2) x[k] + z <= 1; z != 0.5; }", 1),
    ("dvar boolean x[1..2]; dvar float z; maximize z;\n"
     "subject to { z >= -15; x[1] + x[2] + z <= 1; z != 0.5; }", 1),
    ("dvar boolean x[1..2]; dvar float z; minimize -z;\n"
     "subject to { z >= -15; z + sum(k in 1..2) 2 * x[k] <= 1; z != 0.5; }", -1),
]


@pytest.mark.parametrize("model, expected", IMPLIED_BOUNDS)
def test_bounds_that_follow_from_the_constraints(backend, model, expected):
    check(backend, model, expected)


def test_a_branch_that_bounds_nothing_leaves_the_variable_unbounded(backend):
    # y + w >= 3 bounds neither alone: x has no upper bound, so no big-M
    model = ("dvar float x; dvar float+ y in 0..1; dvar float+ w in 0..1; maximize x;\n"
             "subject to {\n  x >= 0;\n  x <= 5 || x - y >= 3;\n}\n")
    backend.assert_refused(model, None, SemanticError, r":4: .*has no finite big-M: 'x' has no finite upper bound")


# Values the solvers cannot take, refused by one rule on every back end, with
# the same words, naming the model's own cell and the constraint's line.
SOLVER_VALUES = [
    ("1e16 * x[1] <= 2;", r"the coefficient 1e\+16 of 'x\[1\]' in the constraint '.*' is too large for the solvers "
                          r"\(below 1e15; scale the model\)"),
    ("2 * x[2] + 1e16 * x[1] <= 2;", r"the coefficient 1e\+16 of 'x\[1\]' in the constraint '.*' is too large"),
    ("forall(i in 1..2) 1e16 * x[i] <= 2;", r"the coefficient 1e\+16 of 'x\[(1|i)\]' in the constraint '.*' is too "
                                           r"large for the solvers"),
    ("1e20 * x[1] <= 3;", r"the coefficient inf of 'x\[1\]' in the constraint '.*' is infinite"),
    # a truth in arithmetic: no column of the model's to name
    ("1e16 * (x[1] + x[2] >= 1) + x[2] <= 3e16;", r"the coefficient 1e\+16 of a truth value in the constraint '.*' is "
                                                 r"too large for the solvers"),
]


@pytest.mark.parametrize("row, words", SOLVER_VALUES)
def test_values_past_what_solvers_take_are_refused_alike(backend, row, words):
    model = f"dvar boolean x[1..2];\nmaximize x[1] + x[2];\nsubject to {{\n  {row}\n}}\n"
    backend.assert_refused(model, None, SemanticError, r":4: Semantic Error: " + words)
