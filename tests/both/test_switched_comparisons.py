"""Comparisons switched by 0/1 variables (values in arithmetic, counts,
disjunctions, implications, "!="), where bounds are wide, missing or huge:
big-M only from finite bounds, a strict gap that does not grow with M, a
conjunction that must hold as its parts, and a refusal where no sound big-M
exists. Each answer worked out by hand (the models are one or two variables
wide), through every path of every back end."""
import itertools
import re
from fractions import Fraction

import pytest

from tarvo.semantic_error import SemanticError

# name: (model, optimum); None for a model with no objective that is feasible
CASES = {
    # a disjunction that must hold needs each side only where it is 1: no upper bounds
    "disjunction over unbounded columns": (
        "dvar float+ x; dvar float+ y; minimize x + y; subject to { ((x >= 2) || (y >= 3)) + 0 >= 1; }", 2),
    # a count held at 0: x >= 2 fails, so x stays just below 2
    "count held at zero": ("dvar float+ x; maximize x; subject to { sum(i in 1..1) (x >= 2) <= 0; }",
                           pytest.approx(2, abs=1e-3)),
    # the gap of a wide interval is not ten units: 999995 is past 999990
    "just past a threshold of a wide interval": (
        "dvar float u in 0..1000000; maximize u; subject to { (u <= 999990) + 0 == 0; u <= 999995; }", 999995),
    # no default M caps u: its bound comes from u + v <= 5e6 over v >= 0
    "bound implied by a row": (
        "dvar float+ u; dvar float+ v; maximize u + (u <= 0); subject to { u + v <= 5000000; }", 5000000),
    # a conjunction that must hold is its parts
    "conjunction as a constraint": (
        "dvar float+ x; minimize x; subject to { x >= 800000 && x <= 2000000; }", 800000),
    "conjunction past the old default M": (
        "dvar float+ x; minimize x; subject to { x >= 1000000 && x <= 3000000; }", 1000000),
    "conjunction with a constant part": ("dvar float+ u; subject to { 1 == 1 && u < 1; }", None),
    # large coefficients over small integer columns: x = 0, w = -1
    "large coefficient compared with a truth": (
        "dvar int x in -2..0; dvar int w in -1..1; subject to { (1000000 * x + 0.5 * x > w) == (1 != 0); }", None),
    # the consequent cannot hold (x <= 0), so the antecedent fails: b = 0, z = 1
    "antecedent with a large coefficient": (
        "dvar boolean b; dvar boolean z; dvar int x in -1..0; maximize z - b;"
        "subject to { 1.5 * z <= 1000000 * b => x >= 1; }", 1),
    # x <= 0 by its row: the comparison with a cap of 1e6 always holds
    "comparison with large data": (
        "float cap = 1000000; dvar int+ x; maximize (x <= cap); subject to { x <= 0; }", 1),
    # never true over x in -2..1
    "comparison with a huge constant": ("dvar int x in -2..1; maximize (1000000000 < x);", 0),
    "unequal to an infinite constant": ("float cap = infinity; dvar int x in 0..1; subject to { 1 != cap; }", None),
    "huge coefficient in a strict row": (
        "dvar boolean b2; dvar int x3 in -1..1; dvar boolean b5; dvar float u6 in 0..10; minimize x3;"
        "subject to { 1000000000.0 * x3 - b5 > 0; }", 1),
    # x != y over wide bounds: the infimum 2 is not reached with x == y (the gap is 1e-5, of the
    # comparison's own scale, whatever the bounds)
    "unequal over wide bounds": (
        "dvar float x in 0..100000; dvar float y in 0..100000; minimize x + y;"
        "subject to { x >= 1; y >= 1; x != y; }", pytest.approx(2, abs=1e-4)),
}

# Bounds of 1e9 leave the gap of a strict comparison, a `!=` or a false `==` at the
# comparison's own scale (1e-5 here): no point the model allows is cut off.
CASES |= {
    "unequal far below a wide bound": (
        "dvar float y in 0..1000000000; minimize y; subject to { y >= 2; y != 15; }", 2),
    # the supremum 1000 is not reached: the gap keeps y 1e-5 below it
    "strict truth held at 1 under a wide bound": (
        "dvar float y in 0..1000000000; maximize y; subject to { (y < 1000) >= 1; }",
        pytest.approx(1000 - 1e-5, abs=1e-6)),
    "strict truth compared with true under a wide bound": (
        "dvar float y in 0..1000000000; maximize y; subject to { (y < 1000) == true; }",
        pytest.approx(1000 - 1e-5, abs=1e-6)),
    # y = 3 meets all three
    "unequal and strict between close bounds": (
        "dvar float y in 0..1000000000; subject to { y != 15; y <= 16; (y > 2.1) >= 1; }", None),
    # z = 0: z < 6 holds
    "strict truth in the objective under a wide bound": (
        "dvar float z in 0..1000000000; maximize 2 * (z < 6);", 2),
    "equal or past a threshold under a wide bound": (
        "dvar float z in 0..1000000000; minimize z; subject to { (z == 3) || (z >= 74); }", 3),
    # over whole numbers the gaps are the grids' steps (0.001 and 0.5): a = b = 0 meets it
    "truths of decimal grids compared": (
        "dvar int a in -3..3; dvar int b in -3..3; minimize -b; subject to { a + b == 0; b >= -1; b <= 1;"
        "(a + b >= (-0.001) * b) != (a + 2.5 * b != 999999.5 * a); }", 0),
    # y = 2 at z = 7e-9 makes the sides equal and the truth 0; the row divided by its coefficient
    # of 1e9 holds y with 1e-9, which HiGHS's own default drops as too small (1 at y = 1 then)
    "unequal over a coefficient of 1e9, its row holding y with 1e-9": (
        "dvar float y in 0..10; dvar float z in 0..1e6; maximize y; subject to { (1000000000*z - 5 != y) + y <= 2; }",
        2),
    # y >= 4.9999999 leaves y < 5 no point past the strict gap: the truth is 1 and y is 5; the
    # truth's column fixed at 1 had lost the row y >= 5 (the objective wants it 0)
    "a truth fixed by a bound inside its gap keeps its rows": (
        "dvar float y in 0..1000; maximize -(y >= 5); subject to { y >= 4.9999999; }", -1),
    "a truth fixed once another truth's row bounds its column": (
        "dvar float y in 0..1000; maximize -(y >= 5); subject to { (y >= 4.9999999) >= 1; }", -1),
    "two truths fixed by bounds inside their gaps": (
        "dvar float y in 0..1000; maximize -(y >= 5) - (y >= 7); subject to { y >= 4.9999999; y <= 6.9999999; }", -1),
}

# name: model whose rows leave no point
INFEASIBLE = {
    # 1000000000.5 * a is 0 or past 1e9: never below 0 by the gap, which is no rounding of 0
    "small gap over a huge coefficient": "dvar boolean a; subject to { 1000000000*a + 0.5*a < 0; }",
    # 2 * (truth) < 0 for no truth value: p has no upper bound, and none is needed
    "row that no value of its one truth meets": "dvar float+ p; subject to { -1 * (false) + 2 * (2*p >= 2000000) < 0; }",
    # a comparison and an implication, each 0 or 1, never sum to -1: no M for p is needed
    "row of truths of logic that no values meet": (
        "dvar float+ p; subject to { (p <= 1000000) + ((3 > 3*p) => (2*p == 2000000)) + 0 == -1; }"),
    # short of its side by 1.4e-11 at y = 4, unit = 1 in exact arithmetic (the side is
    # 2000000000.0000100136 as a double), which the doubles round onto it
    "row a hair short at its greatest": (
        "dvar int y in 0..4; dvar float unit in 0..1; minimize 3*y + unit; subject to {"
        "5e8*y >= -1e-5*unit + 2000000000.00001; }"),
    "equality a hair short at its greatest": (
        "dvar int x in -2..3; dvar float unit in 0..1; maximize x; subject to {"
        "5e8*x + 1e-3*unit == 1000000000.001; }"),
    # x = 3 by the second row, then unit <= 0.50000325 and unit > 0.501
    "two rows that hold nowhere together": (
        "dvar int x in -2..3; dvar float unit in 0..1; maximize 2*x + 1000*unit; subject to {"
        "0.001*x + 1000*unit <= 500.00325; 100000*x + 1e-6*unit > 300000.000000501; }"),
}

# Coefficients the data gives in a loop, tiny at one element and of either sign over the
# loop: each element's band is 1e-5 in the units of its own coefficient.
CASES |= {
    "unequal over coefficients of the data, one tiny": (
        "float c[1..2] = [0.000001, 1]; dvar float t[1..2] in 0..10; minimize sum(i in 1..2) t[i];"
        "subject to { forall(i in 1..2) c[i]*t[i] != 4.5*c[i]; forall(i in 1..2) t[i] >= 4.5; }",
        pytest.approx(9.00002, abs=1e-6)),
    # t = -2.25 everywhere: each != is 9.5*c[i] from its boundary, at c[i] = -1e-6 -9.5e-6, far
    # past that element's band of 1e-11 (a band of 1e-5 in the row's units had ruled it out)
    "unequal beside rows over coefficients of the data of either sign": (
        "float c[1..3] = [1000, -1e-6, -1e-6]; dvar float t[1..3] in -10..10; subject to {"
        "forall(i in 1..3) c[i]*t[i] == -2.25*c[i]; forall(i in 1..3) 7.25*c[i] != c[i]*t[i]; }", 0),
    # t[1] = 4.50001 keeps both (c[1] is negative); t[2] = t[3] = 0
    "truths over coefficients of the data of either sign": (
        "float c[1..3] = [-0.000001, 2, 0.0005]; dvar float t[1..3] in 0..10; dvar boolean b[1..3];"
        "maximize sum(i in 1..3) (b[i] - 0.01*t[i]); subject to {"
        "forall(i in 1..3) b[i] == (c[i]*t[i] < 4.5*c[i]); forall(i in 1..3) c[i]*t[i] + 0.5*c[i]*t[i] != 3*c[i]; }",
        pytest.approx(2.9549999, abs=1e-6)),
}

CASES |= {
    # z[3] = 2, and then ten >= 4.2915 (the side is 2000000000.0000042915 as a double)
    "tiny coefficient beside a huge integer term in a row": (
        "dvar int z[1..3] in 0..2; dvar boolean a; dvar float ten in 0..10;"
        "minimize z[2] + z[3] + 2*a + 1000*ten; subject to { 1e-3*a + 100000*ten >= 250000.002;"
        "0.000001*ten + 1e9*z[3] >= 2000000000.00000425; }", pytest.approx(4293.5344238, abs=1e-3)),
}

CASES |= {
    # a negation that must hold is the opposite row: p <= 2000 needs no big-M
    "negated comparison in a conjunction": (
        "dvar float+ p; maximize p; subject to { p >= 1 && !(p > 2000); }", 2000),
    # p <= 1 from inside a conjunction: p >= 1000 never holds, so a = 0
    "bound stated inside a conjunction": (
        "dvar float+ p; dvar boolean a; maximize a + p; subject to { 3*p <= 3 && a <= 1; a == (p >= 1000); }", 1),
    # p >= 1000 and no upper bound: 2*p > 2 always holds
    "interval open above decides a comparison": (
        "dvar float+ p; dvar boolean a; minimize p - a; subject to { 3*p >= 3000; a == (2*p > 2); }", 999),
    # z[1] <= 7 through z[2] <= 3: the indicator is 1 at the optimum z[1] = 7
    "bound of a cell implied by rows": (
        "dvar float+ z[1..2]; minimize (z[1] >= 5) - z[1]; subject to { z[1] <= 4 + z[2]; z[2] <= 3; }", -6),
}

CASES |= {
    # 1000000000.5 * a never equals 1e9 (a = 1 is off it by 0.5, which is no rounding), so
    # x = -2 makes the implication hold with a = 1
    "false equality over a coefficient just off a whole number": (
        "dvar boolean a; dvar int x in -2..3; minimize -a;"
        "subject to { ((1000000000*a + 0.5*a == 1000000000) == (x >= 3)) => (a - x >= -2); }", -1),
    # 1e9 <= r holds only at r's upper end, which a rounded big-M row would cut off
    "disjunction met at the end of a wide interval": (
        "dvar float r in -1000000000..1000000000; maximize r;"
        "subject to { (r <= -1000000) || (1000000000 <= r); }", 1000000000),
    # the upper side of n != 1e9 lies past n's bound: only n <= 999999999 is left, no big-M
    "unequal to the end of a wide integer range": (
        "dvar int n in 0..1000000000; maximize n; subject to { n != 1000000000; }", 999999999),
    # n <= 1e9 always holds over n's range: its truth is 1 without a big-M
    "comparison that always holds over a wide integer range": (
        "dvar int n in 0..1000000000; minimize 2 * (n <= 1000000000);", 2),
    # z == 3 never holds over 0..2: the consequent is never needed
    "implication whose antecedent never holds": (
        "dvar int z in 0..2; dvar int n in 0..1000000000; maximize n; subject to { (z == 3) => (3*n > 3000000000); }",
        1000000000),
    # p < 1 by a comparison held false: p == 1e6 never holds, so b = 0
    "bound stated by a comparison held false": (
        "dvar float+ p; dvar boolean b; maximize b; subject to { false == (3*p >= 3); b == (p == 1000000); }", 0),
    # the consequent holds whatever b is: p needs no upper bound
    "implication whose consequent always holds": (
        "dvar boolean b; dvar float+ p; minimize p - b; subject to { (1000 < p) => (-b <= 2); p >= 3; }", 2),
    # rows with a coefficient of 1e6 on integer columns are cut to z >= 2 and y <= 0, so that
    # no HiGHS version reads them by its integrality tolerance (z = 1.000001 is no point)
    "coefficient of a million on integer columns": (
        "dvar int y in 0..4; dvar int z in 0..2; maximize 2 * (y + z < 2);"
        "subject to { 1000000*z - y > 1000000; 1000000*y < 1000000; }", 0),
    # 1000000.5 * a never equals 1e6: a = 1 must fail its own consequent, however close to 1
    # the solver's integrality tolerance lets a come
    "switched row over its own indicator's huge coefficient": (
        "dvar boolean a; maximize a; subject to { (a == 1) => (1000000*a + 0.5*a == 1000000); }", 0),
    # the same over another binary: a = 1 holds b at 0
    "switched row over another binary's huge coefficient": (
        "dvar boolean a; dvar boolean b; maximize a + b;"
        "subject to { (a == 1) => (1000000*b + 0.5*b == 1000000); }", 1),
    # x < -1 must hold (3*x != 1 always holds over whole numbers): its row is written, not
    # settled by the bound that row itself implies
    "comparison required through two relations with truths": (
        "dvar int x in -2..3; maximize x; subject to { !(false) == ((x < -1) == (3*x != 1)); }", -2),
    # a disjunction held false holds both sides off: p = 5 and x >= 1
    "disjunction held false": (
        "dvar int x in -2..3; dvar float+ p; minimize 3*p - x; subject to { false == ((2*p != 10) || (x <= 0)); }", 12),
}

CASES |= {
    # 3*r <= -3e9 holds only at r's lower end, where r > 0 fails too: rows of size 1e9 at the
    # integrality tolerance of these gaps (1e-8, below a unit in the last place there) had
    # HiGHS's presolve round that point off and stop at r = 100
    "comparison met only at the end of a wide interval, tied to another": (
        "dvar float r in -1000000000..1000000000; maximize -2*r;"
        "subject to { ((r > 0) && true) == (3*r > -3000000000); }", 2000000000),
}

# Comparisons the rest of the model settles before they are switched: no
# big-M is needed, none is asked for the unbounded side.
CASES |= {
    # the row holds the truth of p != 0 at 0, so p == 0 and q <= 4
    "truth held at 0 by its row": (
        "dvar float+ p; dvar float+ q; maximize q; subject to { (p != 0) + 0 <= 0; q <= p + 4; }", 4),
    # the row holds the truth at 1: p >= 5 holds, and p's missing upper bound does not matter
    "truth held at 1 by its row": ("dvar float+ p; minimize p; subject to { (p >= 5) + 0 == 1; }", 5),
    # the antecedent is true whatever p is, the second disjunct false: p <= 1000 must hold
    "constant parts of an implication": (
        "dvar float+ p; maximize p; subject to { ((2*p >= 2000) || true) => ((p <= 1000) || (false && (p > 4))); }",
        1000),
    # 2*y > -infinity always holds, as a row and as a truth
    "strict comparison with an infinite constant": (
        "float lo = -infinity; dvar int y in 0..4; maximize y; subject to { 2*y > lo; (2*y > lo) || (2*y == 2); }",
        4),
    # p >= -infinity always holds: 10 == 2*p must
    "antecedent decided by an infinite constant": (
        "float lo = -infinity; dvar float+ p; maximize p; subject to { (p >= lo) => (10 == 2*p); }", 5),
    # false || (n == 1e9) is n == 1e9, which the row holds at 1
    "constant part of a truth in arithmetic": (
        "dvar int n in 0..1000000000; maximize n; subject to { -1 * (false || (n == 1000000000)) + 0 == -1; }",
        1000000000),
    # the row holds a at 1, so !a is false and the antecedent must fail: 3*p == 3, p == 1
    "consequent held false by a row": (
        "dvar boolean a; dvar float+ p; maximize p; subject to { a; (3*p != 3) => !a; }", 1),
}

# A disjunct or an antecedent that the rows or the bounds decide: the other
# side is then a row of its own, or nothing, and asks for no big-M (p has no
# upper bound).
CASES |= {
    # the row holds b at 1, so !b fails and p < 2 is never needed
    "antecedent a row decides": (
        "dvar boolean b; dvar float+ p; maximize b - p; subject to { !b => (p < 2); 1000000*b >= 1000000; }", 1),
    # b is 1: the disjunction holds whatever p is
    "disjunct a row decides": (
        "dvar boolean b; dvar float+ p; minimize p - b; subject to { 2*b == 2; b || (!b && (p <= 2)); }", -1),
    "implication inside a disjunction a row decides": (
        "dvar boolean b; dvar float+ p; minimize p - b;"
        "subject to { (!b => (p < 2)) || (p == 5); 1000000*b >= 1000000; }", -1),
    # -b + b lies in -1..1, never above 3: 4 > 2*p must hold, p = 0 and b = 1
    "disjunct its sides' bounds decide": (
        "dvar boolean b; dvar float+ p; minimize p - b; subject to { (-b + b > 3) || (4 > 2*p); }", -1),
    # q >= -infinity always holds: neither p == 5e6 nor 0 < p is needed
    "disjunct an infinite constant decides": (
        "float lo = -infinity; dvar float+ p; dvar float q in 0..10; maximize q - p;"
        "subject to { ((5000000 == p) || (q >= lo)) || (0 < p); }", 10),
    # 0 <= p always holds, so the antecedent is false and p > 5 is never needed
    "negated implication the bounds decide": (
        "dvar boolean a; dvar float+ p; minimize a - 3*p; subject to { !((a => (0 <= p))) => (p > 5); p <= 7; }",
        -21),
}

INFEASIBLE |= {
    # b must be 1, and then 1000000*z1 = 1 + z2 has no integer point. HiGHS's
    # presolve leaves open whether it is unbounded or infeasible, and its probe
    # without the objective then slips numerically: the probe runs again
    # without presolve.
    "probe that slips in presolve": (
        "float lo = -1e9; dvar int z[1..3] in 0..2; dvar boolean b; dvar float+ p; dvar float q in 0..1000000;"
        "minimize 2*z[1] + 2*z[3] + 2*b - 3*p + 2*q;"
        "subject to { ((z[3] > lo) || (z[3] >= 4)) == ((2*b != 3) => b);"
        " 1000000*z[1] - z[2] == b && z[2] + 2*z[3] <= 5000000; }"),
    # n <= 999999999 by the first row, so the truth is 0 or 1, never -1
    "truth held outside 0..1": (
        "dvar int n in 0..1000000000; subject to { 1999999998 >= 2*n; (n > 999999999) + 0 == -1; }"),
    # 999999999*y < 0 holds y at 0, where it fails: n's wide comparisons do not matter
    "row out of reach of its interval": (
        "dvar int y in 0..4; dvar int n in 0..1000000000; subject to { 999999999*y < 0; (n < 2) == (n != 7); }"),
    # 1 != 1 in a conjunction that must hold (and a is held at 0 where 1000000.5*a >= 1e6 needs 1)
    "constant false part of a conjunction": (
        "dvar boolean a; dvar int n in 0..1000000000;"
        "subject to { 1000000*a + 0.5*a >= 1000000 && 1 != 1 && ((1 >= n) || a); !a; }"),
    # !a holds a at 0 and the next part at 1
    "boolean variable that must be false": (
        "dvar boolean a; dvar float+ p; subject to { !a && 1000000*a == 1000000 && (a => (3 != 3*p)); }"),
    # 1 != 1 fails, so p != 5 over an unbounded p asks for no big-M
    "constant false part beside an unbounded comparison": "dvar float+ p; subject to { p != 5 && 1 != 1; }",
    # 2 < 1 fails; p's other comparison needs no bound either, the model having no point
    "constant false part beside a comparison elsewhere": (
        "dvar int z[1..3] in 0..2; dvar float+ p;"
        "subject to { p != 5000000 && 2 == p && 2 < 1; (z[1] >= 1) => !((10 <= 2*p)); }"),
}

# The gap of a strict comparison never reaches past the nearest value the
# difference takes: over whole numbers it is exactly that distance, however
# large the coefficients; beside continuous columns it is 1e-5 of the difference.
CASES |= {
    # 1000000000.5 * a - 1 is -1 at a = 0, which is unequal to 0: a = 0, b = 0
    "unequal over a huge coefficient on a boolean": (
        "dvar boolean a; dvar boolean b; minimize a + 2*b; subject to { 1000000000*a + 0.5*a != 1 && 3*b < 2; }", 0),
    # 0.5 * x at x = 1 is past 0.25 by 0.25: a = 0
    "strict row over a huge coefficient and a half": (
        "dvar boolean a; dvar int x in 0..1; minimize a; subject to { 1000000000*a + 0.5*x > 0.25; }", 0),
    # a row that must hold has room of 1 at x = 1e9, y = 3e9: its gap is not of its sides' range
    "strict row with room of one over wide columns": (
        "dvar float x in 0..1000000000; dvar int y in 0..3000000000; maximize x + 2*y;"
        "subject to { 0.25*x + 0.25*y > 999999999; }", 7000000000),
    # 0.1 + 0.2 is 0.3 in the model's decimals, 5.6e-17 past it in doubles: x = y = 1 is a point
    "decimal sum at its bound in a conjunction": (
        "dvar float x in 1..2; dvar float y in 1..2; minimize x + y;"
        "subject to { (0.1*x + 0.2*y <= 0.3) && (x <= 1.5); }", 2),
    "decimal sum at its bound in a relation": (
        "dvar float x in 1..2; dvar float y in 1..2; dvar boolean b; minimize x + y;"
        "subject to { b == (0.1*x + 0.2*y <= 0.3); b; }", 2),
    # 0.7*3 + 0.05*3 is 2.25, 4.4e-16 short of it in doubles: x = y = 3 is a point
    "decimal sum at its bound over whole numbers": (
        "dvar int x in 0..3; dvar int y in 0..3; minimize -x - y;"
        "subject to { (0.7*x + 0.05*y >= 2.25) && (0.2*x + 1.1*y >= 0.3); }", -6),
    "decimal sum at its bound in a disjunction": (
        "dvar float x in 1..2; dvar float y in 1..2; minimize x + y;"
        "subject to { (0.1*x + 0.2*y <= 0.3) || (x <= 0.5); }", 2),
    # a = 1 leaves 0.5 * y > 0: y = 1 (its gap of 1e-5 is no rounding of 1e9 to snap away)
    "strict row just past a huge coefficient": (
        "dvar boolean a; dvar int y in 0..4; minimize y; subject to { 1000000000*a + 0.5*y > 1000000000; }", 1),
    # at a = 0, x - 1 is -1 at x = 0: unequal to 0
    "unequal over a huge coefficient beside a continuous column": (
        "dvar boolean a; dvar float x in 0..2; minimize a + x; subject to { 1000000000*a + x != 1; }", 0),
    # a = 0 leaves x > 0.5, just past it
    "disjunct over a huge coefficient beside a continuous column": (
        "dvar boolean a; dvar float x in 0..2; minimize a + x;"
        "subject to { 1000000000*a + x > 0.5 || a + x >= 3; }", pytest.approx(0.5, abs=1e-3)),
    # b = 0 and r at its upper end 1e9 (the antecedent holds, and so does its consequent): the
    # switched row of 2*r >= 2e6 has a big-M of 2e9 and a gap of some hundreds
    "wide continuous comparison under a big-M of 2e9": (
        "dvar boolean b; dvar float+ p; dvar float r in -1000000000..1000000000; minimize 3*b + p - 2*r;"
        "subject to { (b != (3*b < 4)) => (((2*r >= 2000000) == (b < 1)) && ((1000000*b - b < b) || !b));"
        "p > 2 && (-b <= 2) && b <= 3; 2*r > 2000; }", pytest.approx(-1999999998, abs=1e-3)),
}

CASES |= {
    # !(false) in brackets is true: the disjunction holds whatever p is
    "negated literal in brackets": (
        "dvar float+ p; minimize p; subject to { !(false) || ((3*p >= 3000000) != true); }", 0),
}

CASES |= {
    # cells a loop indexes with a huge coefficient: 1000000000.5 * a[i] is 0 or 1000000000.5,
    # never 1, so every a[i] may be 1; 2*x + 1000000000*a[i] never reaches 2000000002 (x <= 3)
    "huge coefficient on a cell inside a forall": (
        "dvar boolean a[1..3]; dvar int x in 0..3; maximize sum(i in 1..3) i * a[i] + x;"
        "subject to { forall(i in 1..3) 1000000000*a[i] + 0.5*a[i] != 1;"
        "forall(i in 1..3) 1000000000*a[i] + 2*x != 2000000002; }", 9),
    # a < 4 always holds over a boolean: the consequent holds, and 2 != p (p has no upper
    # bound) is never switched; p = 0, a = 1
    "comparison its bounds decide in a consequent": (
        "dvar float+ p; dvar boolean a; minimize p - a; subject to { (2 != p) => ((p >= 5) || (a < 4)); }", -1),
    # z == -2 never holds over 0..2: the implication holds, so 2*p <= 10 must (p = 5)
    "comparison its bounds decide in a relation between truths": (
        "dvar int z in 0..2; dvar float+ p; maximize p; subject to { (2*p <= 10) == ((z == -2) => (p >= 7)); }", 5),
    # the same inside a conjunction that must hold: 1000 > p is false, so p >= 1000
    "comparison its bounds decide in a relation inside a conjunction": (
        "dvar int z in 0..2; dvar float+ p; minimize p; subject to { z <= 1 && ((2*z <= -2) == (1000 > p)); }", 1000),
    # !(true != (1000000 < p)) must hold: p > 1e6 is a plain row, with no upper bound for p
    "negated inequality of a decided truth and a comparison": (
        "dvar boolean b; dvar float+ p; minimize p; subject to { !(((2*b <= 3) != (1000000 < p))); }",
        pytest.approx(1000000, abs=1)),
    # a <= 0 holds a at 0: the conjunction in the objective is 0, p > 5 is never switched
    "objective truth that a row fixes": (
        "dvar boolean a; dvar float+ p; minimize 3*p + ((p > 5) && a); subject to { a <= 0; }", 0),
    # 1e9 * b < 1e9 holds b at 0 (b <= 1 - 1e-9 as read): !b holds, so n >= 1e9 is a plain row
    "strict row with a huge coefficient fixes a boolean": (
        "dvar boolean b; dvar int n in 0..1000000000; minimize n;"
        "subject to { 1000000000*b < 1000000000; !b => (n >= 1000000000); }", 1000000000),
    # 2 * (p == 5000000) >= -1 holds whatever the truth is: nothing to switch, p has no upper bound
    "row that any value of its one truth meets": (
        "dvar float+ p; minimize p; subject to { 2 * (p == 5000000) + 0 >= -1; p >= 3; }", 3),
    # a row of one truth holds it at 0: 4 < 2*p fails (p >= 0 holds), so p <= 2 is a plain row
    "row that holds its one truth at 0": (
        "dvar float+ p; maximize p; subject to { ((4 < 2*p) && (p >= 0)) + 0 <= 0; }", 2),
    # p > 1000 rules out the side of p != 1000 below it, so no side binary needs p's upper
    # bound; what is left keeps the gap of the comparison's own scale (1e-5)
    "unequal past a strict row at the comparison's scale": (
        "dvar float+ p; minimize p; subject to { p != 1000; p > 1000; }", pytest.approx(1000 + 1e-5, abs=1e-6)),
    # a truth compared with false is that truth, used as the objective uses it: minimizing
    # needs only 3*n >= 7 where it is 0, no M over n's upper bound of 1e9; n = 1e9
    "truth compared with false in the objective": (
        "dvar int n in 0..1000000000; minimize 2 * ((6 >= 3*n) != false) - n;", -1000000000),
    # a row of two truths that it holds at 1: both comparisons are rows (n <= 1), not constants
    # that would leave n free; n = 1
    "row that holds its two truths at 1": (
        "dvar int n in 0..1000000000; maximize n; subject to { (1 >= n) + (n <= 2) + 0 > 1; }", 1),
    # 2*t1 + t2 == 2 holds t1 at 1 and t2 (1 < p) at 0: p <= 1 bounds p, so 1000 == p never
    # holds and needs no M over p's missing upper bound; p = 1
    "row whose fixed truths bound a variable": (
        "dvar float+ p; maximize p - (1000 == p);"
        "subject to { 2 * (p != 7) + (1 < p) + 0 == 2; }", 1),
    # 2*n != 0 over n >= 0 is n >= 1, which rules out n <= 0: the disjunction is the row
    # n < 1e6, with no M over n's range of 1e9; n = 1
    "unequal whose one side is out of reach bounds the rest": (
        "dvar int n in 0..1000000000; maximize -2*n; subject to { 2*n != 0; (1000000 > n) || (n <= 0); }", -2),
    # a truth unequal to 0 is no bound to read: -x != 2 stays a row of its own; x = -1
    "truth unequal to zero": ("dvar int x in -2..3; minimize x; subject to { (-x != 2) != 0; }", -1),
    # == false turns it: minimizing needs only 6 < 3*n where the inner truth is 1
    "truth compared with false by equality in the objective": (
        "dvar int n in 0..1000000000; minimize 2 * ((6 < 3*n) == false) - n;", -1000000000),
}


# Comparisons that other parts of the model decide, wherever those parts
# stand: p has no upper bound, and none is needed.
CASES |= {
    # a + a > 4 never holds over a boolean: the row is (p <= 7) >= 1, a plain row
    "row of truths with all but one decided": (
        "dvar boolean a; dvar float+ p; maximize p + a; subject to { (a + a > 4) + (p <= 7) + 0 >= 1; }", 8),
    # n <= infinity always holds: the row leaves p <= 4 to hold
    "row of truths with one against an infinite constant": (
        "float cap = infinity; dvar int n in 0..10; dvar float+ p; maximize p;"
        "subject to { (n <= cap) + (p <= 4) + 0 >= 2; }", 4),
    # p >= 5 holds wherever 2*p > 2000 does: the implication always holds
    "consequent the antecedent's region decides true": (
        "dvar float+ p; minimize p; subject to { (2*p > 2000) => (p >= 5); p >= 3; }", 3),
    # where p > 1, p < 1 fails: the antecedent must fail, so p <= 1
    "consequent the antecedent's region decides false": (
        "dvar float+ p; maximize p; subject to { !(p <= 1) => (p < 1); }", 1),
    # x <= -1 by a later row over two terms of x: 1e9*x >= x never holds, x = -2
    "antecedent decided by a later row": (
        "dvar int x in -2..3; dvar float+ p; minimize x;"
        "subject to { (1000000000*x >= x) => !(p == 1000); x + 3*x <= -1; }", -2),
    # a < 3 holds and 3*a < 0 fails: the antecedent is false == true, which never holds
    "relation between two decided truths": (
        "dvar boolean a; dvar float+ p; minimize p; subject to { ((a < 3) == (3*a < 0)) => (p == 2); }", 0),
    # 1e9*b - b is 999999999*b, never 1e9: the inner implication fails, so does the antecedent
    "antecedent decided over like terms merged": (
        "dvar boolean b; dvar float+ p; minimize p;"
        "subject to { (true == ((1000000000*b >= 0) => (1000000000*b - b >= 1000000000))) => (p == 2); }", 0),
    # !a holds a at 0 by a later row: the objective's conjunction is 0, p < 1 is never switched
    "objective truth a negation fixes": (
        "dvar boolean a; dvar float+ p; minimize 3*p - 2 * ((p < 1) && a); subject to { !a; }", 0),
    # 5*x - 1 over whole numbers is 1 off a multiple of 5, never 0: the consequent always holds
    "unequal over whole numbers whose divisor misses the constant": (
        "dvar int x in -2..3; dvar float+ p; maximize x - p; subject to { (p >= 2) => (2*x + 3*x != 1); }", 3),
    # -z + z is 0, never at most -1: 3 < 3*p must hold, p just past 1
    "comparison over like terms merged in a row of truths": (
        "dvar int z in 0..2; dvar float+ p; minimize p; subject to { (-z + z <= -1) + (3 < 3*p) + 0 >= 1; }",
        pytest.approx(1, abs=1e-3)),
}


# Truths compared with literals and implications that must fail, read as the
# rows they ask for: p has no upper bound, and none is needed.
CASES |= {
    # false != (2*p >= 2) is p >= 1 inside the conjunction: p != 1 keeps only p > 1
    "truth unequal to a literal inside a conjunction": (
        "dvar float+ p; minimize p; subject to { (false != (2*p >= 2)) && (p != 1); }", pytest.approx(1, abs=1e-3)),
    # 999999999*y is never 1e9 over whole y: p <= 7 must hold; y = 4, p = 7
    "truth unequal to one the whole-number rule decides, inside a conjunction": (
        "dvar int y in 0..4; dvar float+ p; maximize p + y;"
        "subject to { y >= 1 && ((p <= 7) != (999999999*y == 1000000000)); }", 11),
    # the left side is true != false: the disjunction fails, so p >= 2 and p != 2
    "disjunction unequal to a decided truth": (
        "dvar boolean b; dvar float+ p; minimize p;"
        "subject to { ((2*b != -1) != (b == 2)) != ((p < 2) || (p == 2)); }", pytest.approx(2, abs=1e-3)),
    # a < 0 never holds, so the implication before it fails: p <= 5 and p < 3000
    "implication that must fail": (
        "dvar boolean a; dvar float+ p; maximize p; subject to { ((p <= 5) => (p >= 3000)) => (a < 0); }", 5),
    # x < -1 held true twice over is the row x <= -2: x = -2, never a 0/1 column left free
    "comparison held true inside a relation held true": (
        "dvar int x in -2..3; maximize x; subject to { true == ((x < -1) == true); }", -2),
    # n <= 999999999 holds n a whole number below 1e9, so 3*n > 2999999997 never holds: b = 0
    "bound of a whole number near 1e9": (
        "dvar int n in 0..1000000000; dvar boolean b; maximize n + b;"
        "subject to { n <= 999999999; b == (3*n > 2999999997); }", 999999999),
    # a <= 0 leaves 1e9*a - 2*b != 0 only its side below 0: b = 1, however the huge
    # coefficient is read
    "unequal over a huge coefficient with one side left": (
        "dvar boolean a; dvar boolean b; maximize -b; subject to { 1000000000*a - 2*b != 0; a <= 0; }", -1),
    # a >= 2 never holds, so the implication must fail: p <= 5 and p < 3000
    "row of truths that fixes an implication": (
        "dvar boolean a; dvar float+ p; maximize p; subject to { (a >= 2) + ((p <= 5) => (p >= 3000)) + 0 < 1; }", 5),
    # a truth against a literal is that truth (or its opposite): where p > 1000 the
    # consequent p <= 1 fails, so the implication is p <= 1000 and no M over p is needed
    "antecedent unequal to false": (
        "dvar float+ p; maximize p; subject to { ((p > 1000) != false) => (p <= 1); }", 1000),
    "antecedent equal to false": (
        "dvar float+ p; maximize p; subject to { (false == (p <= 1000)) => (p <= 1); }", 1000),
    # b <= 0 fixes b, so the antecedent is p > 5, where p <= 1 fails: p <= 5
    "boolean in an antecedent fixed by another row": (
        "dvar boolean b; dvar float+ p; maximize p; subject to { b <= 0; (b || (p > 5)) => (p <= 1); }", 5),
    # 1000000*a <= a fixes a = 0 (a boolean beside a number is its value): p <= 5 as above
    "boolean in an antecedent fixed by a row it stands in as a number": (
        "dvar boolean a; dvar float+ p; maximize p + a; subject to { 1000000*a <= a; (a || (p > 5)) => (p <= 1); }", 5),
    # b stands as a row of its own, which its own bound never removes: b = 1, p <= 1
    "boolean in an antecedent fixed by its own row": (
        "dvar boolean b; dvar float+ p; maximize p - 2*b; subject to { b; (b || (p > 5)) => (p <= 1); }", -1),
}


# Rows that bound a column only as read over whole numbers or through a truth;
# the bound decides comparisons elsewhere, never the row it comes from.
CASES |= {
    # n != 0 at the low end of 0..1e9 is n >= 1: 3*n <= 0 never holds, p needs no upper bound
    "unequal at the end of a whole number's bounds": (
        "dvar int n in 0..1000000000; dvar float+ p; minimize n + p;"
        "subject to { n != 0; (3*n <= 0) => (p <= 5); }", 1),
    # 1000000*a - a is 999999*a: unequal to 0 only at a = 1, which settles the disjunction
    "unequal over like terms at the end of a boolean's bounds": (
        "dvar boolean a; dvar float+ p; minimize 2*a + p; subject to { 1000000*a - a != 0 && (a || (2000000 >= 2*p)); }", 2),
    # 999998*b > 0 over a boolean is b >= 1 (in units of 999998): p >= 1001 must hold, so
    # p != 1000 needs no upper bound
    "strict row in units of its divisor": (
        "dvar boolean b; dvar float+ p; maximize -3*b - p; subject to { 1000000*b - b > b; !b || (p >= 1001); p != 1000; }",
        -1004),
    # 2 * (2*a != 2) < 1 requires 2*a == 2: a = 1, so the antecedent is p < 1, where 3*p == 6
    # never holds: p >= 1
    "row of one truth read as a bound": (
        "dvar boolean a; dvar float+ p; maximize -p - 3*a; subject to { (!a || (p < 1)) => (3*p == 6); 2 * (2*a != 2) < 1; }",
        -4),
    # the consequent never holds over a boolean, so both sides of the antecedent fail:
    # a = 1 and 3*n > 0, n >= 1, where n <= 0 never holds
    "implication whose consequent never holds": (
        "dvar boolean a; dvar int n in 0..1000000000; dvar float+ p; minimize n + p;"
        "subject to { ((a < 1) || (3*n <= 0)) => (1000000000*a + 0.5*a < 0); (n <= 0) => (p <= 5); }", 1),
}

# Truths that other rows fix, read inside relations and rows of truths: p has
# no upper bound, and none is needed.
CASES |= {
    # a <= 0 holds !a true: p >= 5 must hold
    "negated boolean in a relation, fixed by another row": (
        "dvar boolean a; dvar float+ p; minimize p; subject to { !a == (p >= 5); a <= 0; }", 5),
    # a - a <= 3 always holds, so the left side is true and a = 1: p <= 4 must hold
    "truth beside a boolean variable": (
        "dvar boolean a; dvar float+ p; maximize p - a; subject to { ((p == 4) || (a - a <= 3)) == a; (p <= 4) == a; }",
        3),
    # b = 0 by its row: (3*p != 3) != false must be false, so p = 1
    "boolean fixed by another row inside a relation of truths": (
        "dvar boolean b; dvar float+ p; maximize p; subject to { ((3*p != 3) != b) == b; 1000000*b <= 0; }", 1),
    # the row holds a at 1 and the relation at 0: (3*p != 15) is false, p = 5
    "boolean and relation of truths a row fixes": (
        "dvar boolean a; dvar float+ p; maximize p; subject to { (a) + -1 * ((3*p != 15) != !a) + 0 >= 1; }", 5),
    # the row holds p <= 1e6 whatever p == 5e6 is: that truth is never read
    "row of truths that holds at its fixed part": (
        "dvar float+ p; maximize p; subject to { (p == 5000000) + 2 * (p <= 1000000) + 0 > 1; }", 1000000),
    # the row holds its first truth at 0 and the relation at 1: p < 1000, so 2*p >= 2e6
    # fails and y > 0 must hold
    "row of truths fixing a relation whose comparison its other part decides": (
        "dvar int y in 0..4; dvar float+ p; minimize y + p;"
        "subject to { 2 * (1000 <= p) + -1 * ((y > 0) != (2*p >= 2000000)) + 0 < 0; }", 1),
    # a = 0 by its row: 2*a == a holds and a does not, so the antecedent fails whatever n is
    "truth equal to a fixed boolean variable in an antecedent": (
        "dvar boolean a; dvar int n in 0..1000000000; maximize n;"
        "subject to { ((n != 1) && ((2*a == a) == a)) => (2000000000 < 2*n); !a; }", 1000000000),
    # a > 1 never holds, so the disjunction is !a twice over: a = 0, and the second
    # constraint holds whatever n is
    "disjunction of a truth with itself": (
        "dvar boolean a; dvar int n in 0..1000000000; maximize n;"
        "subject to { !(a) || ((a > 1) != !a); !((3*n <= 2999999997)) || !a; }", 1000000000),
    # b == 2 never holds, so b is false; the antecedent holds and p == 5 is a row of its own
    "boolean variable equal to a comparison its bounds decide": (
        "dvar boolean b; dvar float+ p; maximize -3*b - 2*p; subject to { b == (b == 2); (b == 0) => (p == 5); }", -10),
    # b is true by its row, so b == (b == false) never holds: 3*p != 6 is never switched
    "fixed boolean variable against a literal inside a relation": (
        "dvar boolean b; dvar float+ p; maximize 3*b - p; subject to { b == true; (b == (b == false)) => (3*p != 6); }", 3),
    # minus two truths lies in -2..0, never 2: the row says nothing, and 1000 > p needs no M
    "row of open truths that never meets its constant": (
        "dvar int y in 0..4; dvar float+ p; maximize y; subject to { -1 * (1000 > p) + -1 * (y <= 2) + 0 != 2; }", 4),
    # two truths sum to 0..2, always at least -1: p >= 5e6 is never switched
    "row of open truths past its lower side": (
        "dvar int y in 0..4; dvar float+ p; maximize y; subject to { (5000000 >= p) + ((y > 2) || (p <= 3)) + 0 >= -1; }", 4),
    # y + a >= -1 never holds at a = -2 (y <= 0), y >= -20 does at y = 0: -a is 2 on every
    # path (SciPy's own HiGHS gave the emitted script 1, past its presolve)
    # the solvers' own tolerances let g = 1e9 through (a 0/1 column 5e-15 off 0 times M = 2e9,
    # a row kept to 1e-6 of its size): the point is checked, and branched on
    "not equal to the end of its box": (
        "dvar float g in 0..1e9; maximize g; subject to { !(g == 1000000000); }", 999999999.99999),
    # g = 0 makes the objective 1: -g == 0 is false only at g >= 1e-5
    "objective truth of an equality at the end of a wide box": (
        "dvar float g in 0..1e9; minimize (-g == 0);", 0),
    # at x = -2, g = 999999999, m = -1e9 the implication fails (1e9 != 999999998 holds):
    # a check relative to the rows' size (about 2 here) let it through
    "implication over three wide columns": (
        "dvar int x in -2..3; dvar boolean b; dvar float g in 0..1e9; dvar float m in -1e9..0; "
        "minimize x - 2*g + 3*m; subject to { (((m > 1) || (g + x <= 0)) != ((1000000000 != -m + x) || "
        "(0.5*m + 1e6*b > 0.5))) => (((2*g != 6) == (0.5*g >= 37)) => (m == -1e6)); }", -5000000000),
    # a = 0 holds with m <= -1000000.00002, a gap of 4e-11 of its row that Gurobi's default
    # numerics passed over (it reported -1, with a bound of -1)
    "relation of a strict comparison at 5e5 and a boolean, in an antecedent": (
        "dvar boolean a; dvar float m in -1e9..0; maximize -1*a; subject to { (!((0.5*m < -500000)) == !a) => a; }", 0),
    # m <= -20 (as far as -1e9) turns the antecedent false and lets h reach 1e6; Gurobi's
    # presolve cut that off beside the M of 1e9 of m <= -20 (it reported -1999,
    # a point that holds, with a bound of -1999)
    "antecedent a comparison of -1e9..0 turns false": (
        "dvar int z[1..3] in 0..2; dvar float h in 0..1000000; dvar float m in -1e9..0; minimize -2*h;"
        "subject to { (((h != 2) != (m <= -20)) && (h != 16)) => ((2*h <= 1999) && ((-20 >= m) => (0 >= h + z[1]))); }",
        -2000000),
    "antecedent a comparison of -1e9..0 turns false, maximised": (
        "dvar int z in 0..2; dvar float h in 0..1000000; dvar float m in -1e9..0; maximize h;"
        "subject to { (((h != 2) != (m <= -20)) && (h != 16)) => ((2*h <= 1999) && ((-20 >= m) => (0 >= h + z))); }",
        1000000),
    "implications on both sides of m <= -20 over -1e9..0": (
        "dvar float h in 0..1000000; dvar float m in -1e9..0; minimize -h;"
        "subject to { (m > -20) => (h <= 1000); (m <= -20) => (h <= 0 || h >= 5); }", -1000000),
    "conjunctions with != beside m <= -20 over -1e9..0": (
        "dvar float h in 0..1000000; dvar float m in -1e9..0; minimize -h;"
        "subject to { ((h != 2) && (m > -20)) => (h <= 999.5); ((m <= -20) && (h != 3)) => (h >= 5); }", -1000000),
    # g = 2.1 with m = -2.5 costs 5; g anywhere else lets m be 0, which Gurobi's presolve
    # cut off beside the M of 1e9 of g's comparisons (it reported 5)
    "relation of a comparison over 0..1e9 and an equation of m, in an antecedent": (
        "dvar boolean b; dvar float g in 0..1e9; dvar float m in -1e9..0; minimize -2*m;"
        "subject to { (((1000000000 >= g - b) == (1.05 <= 0.5*g)) != ((g != 2.1) || (-1.25 == 0.5*m))) => false; }",
        0),
    # solved without presolve, Gurobi loses this optimum (-6, at m = -999999999): the
    # answer is the better of both solves
    "relation of != over -1e9..0 and an implication, in an antecedent": (
        "dvar int x in -2..3; dvar boolean a; dvar boolean b; dvar float m in -1e9..0; minimize -2*x + 2*a - 1*b;"
        "subject to { ((-999999999 != m + 1e6*b) != ((-20 != m) => a)) => (-x + a == -2); 3*x > 4; }", -7),
    "disjunction beside a column of -1e9..0": (
        "dvar int a in -2..0; dvar float y in -1e9..0; maximize -a; subject to { (y + a >= -1) || (y >= -20); }", 2),
}

INFEASIBLE |= {
    # r > 1e9 over r in -1e9..1e9: no point, so 3*n > 3 needs no M of 3e9
    "comparison that must hold past a declared bound": (
        "dvar int n in 0..1000000000; dvar int x in -2..3; dvar float r in -1000000000..1000000000;"
        "subject to { ((3*n > 3) => (3*x > 4)) && 1000000000 < r; }"),
    # a != a never holds: p <= 1e6 needs no bound
    "variable unequal to itself": (
        "dvar boolean a; dvar float+ p; maximize p; subject to { (p <= 1000000) || (a == 1); a != a; }"),
    # 999999*a == 1000000 leaves a boolean a no value (a would be 1.000001): the switched
    # comparison over an unbounded p needs no M
    "a boolean's row a hair past its bound": (
        "dvar boolean a; dvar float+ p; minimize p;"
        "subject to { 1000000*a - a == 1000000; (-16000 != -1000*p - a) != ((10000*p > 160000) && (2*a != 0)); }"),
}


# A constraint whose comparisons all are decided and that never holds leaves
# the model no point: the objective's truth over an unbounded p needs no M.
INFEASIBLE |= {
    "row of decided truths that never holds": (
        "dvar float+ p; maximize p + 2 * (p <= 5000000); subject to { (p >= -1) + 0 != 1; }"),
    "relation of decided truths that never holds": (
        "dvar int x in -2..3; dvar float+ p; maximize p + 2 * (p <= 5000000);"
        "subject to { true != (true && (3*x + x != 2)); }"),
    # n >= 1e9 + 0.5 over whole n up to 1e9: no point, so p != 1e6 needs no bound
    "whole number pushed just past 1e9": (
        "dvar int n in 0..1000000000; dvar float+ p; maximize p; subject to { 2*n > 2000000000; p != 1000000; }"),
    # three truths never count past 3: the objective's truth over p needs no M
    "count past its number of terms": (
        "dvar int z[1..3] in 0..2; dvar float+ p; maximize p + 2 * (p <= 5); subject to { sum(i in 1..3) (z[i] > 1) > 3; }"),
    # z[i] < 0 fails for every cell of 0..2: the count is 0, never 1
    "count of comparisons that all fail": (
        "dvar int z[1..3] in 0..2; dvar float+ p; maximize p + 2 * (p <= 5); subject to { sum(i in 1..3) (z[i] < 0) >= 1; }"),
    # z[i] <= 2 holds for every cell of 0..2: the count is 3, never 2
    "count of comparisons that all hold": (
        "dvar int z[1..3] in 0..2; dvar float+ p; maximize 2 * (1000000 > p); subject to { sum(i in 1..3) (z[i] <= 2) == 2; }"),
    "count of comparisons that all hold beside an unbounded relation": (
        "dvar int z[1..3] in 0..2; dvar float+ p; subject to { (2*p == 2000) != (p < 1); sum(i in 1..3) (z[i] <= 2) <= 2; }"),
    # 3*q reaches 3e6 at most, never past it: the objective's truth over p needs no M
    "strict row past its variable's declared bound": (
        "dvar float q in 0..1000000; dvar float+ p; minimize 2 * (p >= 1) - p; subject to { 3*q > 3000000; }"),
}


# Big-M of rows over whole numbers is that whole number: a hair above it
# (1.000000001) a presolve took this model for infeasible once its cells
# came in another order than 1..2.
CASES |= {
    # x = 0: both truths are false, so they are equal
    "relation of truths over cells of a set in another order": (
        "{int} K = {2, 1}; dvar boolean x[K]; minimize (x[2] + x[1] == 1) != (x[1] + 3 * x[2] >= 2); subject to { }",
        0),
}


# Bounds that rows inside a forall state, read cell by cell, and read for a
# cell a loop indexes (the widest over the cells it may be): no declared
# upper bound is needed.
CASES |= {
    # a production model: number[p] has no upper bound but the resources'
    # rows; making gas alone (50 of it, 2000 less its setup of 100) pays best
    "setup cost of a count the resource rows bound": (
        '{string} Products = {"gas", "chloride"}; {string} Resources = {"nitrogen", "hydrogen"};'
        "float profit[Products] = [40, 50]; float setupCost[Products] = [100, 500];"
        "float use[Products][Resources] = [[1, 3], [1, 4]]; float capacity[Resources] = [50, 180];"
        "dvar int+ number[Products];"
        "maximize sum(p in Products) (profit[p] * number[p] - setupCost[p] * (number[p] >= 1));"
        "subject to { forall(r in Resources) sum(p in Products) use[p][r] * number[p] <= capacity[r]; }", 1900),
    # z[1] <= w[1] = 0 inside the forall: the consequent always holds, and p
    # (unbounded above) needs no M
    "consequent a forall's row decides": (
        "{int} K = {1, 3, 2}; float w[K] = [0, 2, 2]; dvar int z[1..3] in 0..2; dvar float+ p;"
        "maximize sum(k in K) z[k] - p; subject to { (3*p != 6) => (1000000000*z[1] == 0); forall(k in K) z[k] <= w[k]; }",
        4),
    # z[1] <= w[1] = 0 decides z[1] >= 1 false, so p >= 5 is false and p (unbounded
    # above) is switched one way only: p < 5, best at 0
    "relation of truths a forall's row decides": (
        "{int} K = {1, 3, 2}; float w[K] = [0, 2, 2]; dvar int z[1..3] in 0..2; dvar float+ p;"
        "maximize sum(k in K) z[k] - p; subject to { (p >= 5) == (z[1] >= 1); forall(k in K) z[k] <= w[k]; }", 4),
    # z[1] <= w[1] = 0 bounds y[1] through y[k] <= z[k]: the rows of two foralls
    "relation of truths a chain of foralls' rows decides": (
        "{int} K = {1, 3, 2}; float w[K] = [0, 2, 2]; dvar int z[1..3] in 0..2; dvar int y[1..3] in 0..2;"
        "dvar float+ p; maximize sum(k in K) (z[k] + y[k]) - p;"
        "subject to { (p >= 5) == (y[1] >= 1); forall(k in K) z[k] <= w[k]; forall(k in K) y[k] <= z[k]; }", 8),
    # the forall over u bounds nothing a truth reads; the one over z still decides
    # z[1] >= 1 after it, and u's rows still hold (u <= 4, or 0 where i is 2)
    "relation of truths a forall's row decides, after a forall of other columns": (
        "{int} K = {1, 3, 2}; float w[K] = [0, 2, 2]; dvar int z[1..3] in 0..2; dvar float+ p;"
        "dvar float u[1..3][1..3] in 0..10; maximize sum(k in K) z[k] - p + sum(i in 1..3, j in 1..3) u[i][j];"
        "subject to { (p >= 5) == (z[1] >= 1); forall(i in 1..3 : i != 2) forall(j in 1..3) u[i][j] <= 4;"
        "forall(j in 1..3) u[2][j] <= 0; forall(k in K) z[k] <= w[k]; }", 28),
    # the forall's row of a sum: 2 z[1] <= 1 leaves z[1] at 0
    "relation of truths a forall's sum decides": (
        "{int} K = {1, 3, 2}; float w[K] = [0, 2, 2]; dvar int z[1..3] in 0..2; dvar float+ p;"
        "maximize sum(k in K) z[k] - p;"
        "subject to { (p >= 5) == (z[1] >= 1); forall(k in K) sum(j in 1..k) 2 * z[j] <= 2 * w[k] + 1; }", 2),
    # u[m]["a"] <= 5 for every m: each truth's M comes from it; u = 5 twice
    "cells a loop and a literal index": (
        '{string} M = {"p", "q"}; {string} C = {"a", "b"}; dvar float+ u[M][C];'
        'minimize sum(m in M) (u[m]["a"] >= 1) - sum(m in M) u[m]["a"]; subject to { forall(m in M) u[m]["a"] <= 5; }',
        -8),
    # u[i][1] <= 2*i: 2 and 4; u[1][1] = 2 would cost 1, so it stays just below
    "cells bounded by a forall over a named range": (
        "range R = 1..2; dvar float+ u[R][R]; minimize sum(i in R) (u[i][1] >= 2) - sum(i in R) u[i][1];"
        "subject to { forall(i in R) u[i][1] <= 2 * i; }", pytest.approx(-5, abs=1e-3)),
    # a sum over a range up to a datum: two terms of at most 2 each
    "sum over a named range in a comparison": (
        "int n = 2; range J = 1..n; dvar int+ x[J]; maximize sum(j in J) x[j] - 3 * (sum(j in J) x[j] >= 1);"
        "subject to { forall(j in J) x[j] <= 2; }", 1),
    # scalar rows on u["p"][1] and u["q"][1] bound every cell the loop reads
    "cells of a loop bounded by rows on each": (
        '{string} M = {"p", "q"}; dvar float+ u[M][1..2]; minimize sum(m in M) (u[m][1] != 3) - u["p"][1];'
        'subject to { u["p"][1] <= 4; u["q"][1] <= 1; }', -2),
}


# The gap of a strict comparison, a `!=` or a false `==` over continuous values
# is set in the comparison's own units: a band of 1e-5 around the boundary of
# the difference of its sides, never scaled by its coefficients, M or the
# bounds. A coefficient of 1e6 once kept `z + 1000000*y` 10 from -0.1.
CASES |= {
    # z = 0, y = 0: z + 1e6*y = 0 is past -0.1 by far
    "strict disjunct with a large coefficient": (
        "dvar float y in 0..10; dvar float z in -100..0; maximize z;"
        "subject to { (z + 1000000 * y > -0.1) || (z <= -50); y <= 0; }", 0),
    "unequal with a large coefficient": (
        "dvar float y in 0..10; dvar float z in -100..0; maximize z;"
        "subject to { z + 1000000 * y != -0.1; y <= 0; }", 0),
    # y = 0: 1e6*y + 5 is 5, 0.5 from 5.5
    "unequal within a small bound of its large coefficient": (
        "dvar float y in 0..1; minimize y; subject to { 1000000 * y + 5 != 5.5; y <= 0.0000001; }", 0),
    # the truth of an implication is at most 1 whatever it is: x = 1, y = 0
    "strict consequent with a coefficient of 1e9 in a truth": (
        "dvar boolean x; dvar float y in 0..100; minimize y - 12 * x;"
        "subject to { y <= 20; ((y <= 20) => (0.002 * x - 1000000000 * y > 0)) <= 1; }", -12),
    # the truth is 0 from y = 7e-6 on, where the objective is 7e-6 (below, it is 0.5 more)
    "strict truth with a large coefficient in the objective": (
        "dvar float y in 0..1000; minimize y + 0.5 * (1000000 * y < 7);", pytest.approx(7e-6, abs=1e-9)),
    # 1e9*y is kept 1e-5 from 4, not 1e4: y just past 4e-9
    "unequal with a coefficient of 1e9 at its boundary": (
        "dvar float y in 0..10; minimize y; subject to { 1000000000 * y != 4; y >= 0.000000004; }",
        pytest.approx(4e-9, abs=1e-12)),
    # an M of 1e11 beside a gap of 1e-5: the row is written no tighter than the comparison
    # (x != 5 over 0..1e11 was refused), and x just past 5
    "unequal under a bound of 1e11": (
        "dvar float x in 0..100000000000; minimize x; subject to { x != 5; x >= 5; }",
        pytest.approx(5 + 1e-5, abs=1e-6)),
    # x = -2, a = 1, h = 0 holds every row: HiGHS's presolve at the tight tolerance of these rows
    # lost a = 1 and vouched for -3 with a bound to match; solved again without presolve
    "unequal over a large coefficient beside rows a presolve misreads": (
        "dvar int x in -2..3; dvar boolean a; dvar float h in 0..1000000; minimize 3*x;"
        "subject to { 2 * (-h != 0) + -1 * (0.5*h - x > 1.5) + 0 != 1; 0 != h + 1000000*a;"
        "(0.5*h == 1.5) => !a; }", -6),
    # M = 1e15 in the comparison's units: the row divided by 1e6 switches y with an M of 1e9
    "unequal whose M is scaled by its coefficient": (
        "dvar float y in -1000000000..1000000000; minimize y; subject to { y >= -3; 1000000 * y != 0; }", -3),
    # the reach of 999999999*z is just below 1e15 and its margin took M onto 1e15, which HiGHS
    # refuses: the row is divided by its coefficient instead
    "unequal whose M reaches 1e15 with its margin": (
        "dvar float z in 0..1000000; minimize z; subject to { 999999999*z != 1; }", 0),
}


# Beside a coefficient below 1 on a continuous variable the band is counted in
# that coefficient's units: 1e-5 in the comparison's own units had covered all
# of t in 0..10 (`0.000001*t != 0.0000045` ruled out t in -5.5..14.5), and
# every path called these models infeasible or missed their optimum.
CASES |= {
    "unequal over a small coefficient": (
        "dvar float t in 0..10; minimize t; subject to { t >= 4.5; 0.000001*t != 0.0000045; }",
        pytest.approx(4.5, abs=1e-4)),
    "strict row over a small coefficient": (
        "dvar float unit in 0..1; maximize unit; subject to { 1e-6*unit < 0.000001; }", pytest.approx(1, abs=1e-4)),
    # the truth is 1 from neg > -2 on: neg = -2 costs 2, where 0 would cost 5
    "strict truth over a small coefficient in the objective": (
        "dvar float neg in -100..0; minimize -neg + 5*(-0.000002 < 1e-6*neg);", pytest.approx(2, abs=1e-4)),
    # ten just short of 10 (a band of 1e-5 in the row's units had held it to 9)
    "strict disjunct over a small coefficient": (
        "dvar float ten in 0..20; dvar boolean b; maximize ten - 11*b; subject to { (1e-5*ten < 0.0001) || b; }",
        pytest.approx(10, abs=1e-4)),
    # the coefficient is data a loop indexes: each t just past 4.5
    "strict rows over small coefficients from the data": (
        "float c[1..2] = [0.000001, 1]; dvar float t[1..2] in 0..20; minimize sum(i in 1..2) t[i];"
        "subject to { forall(i in 1..2) c[i]*t[i] > 4.5*c[i]; }", pytest.approx(9, abs=1e-4)),
    # 0.1*x + 0.2*x - 0.3*x is 5.6e-17*x in doubles: no unit of the band
    "strict beside a sum that cancels": (
        "dvar float x in 0..10; dvar float y in 0..10; minimize y; subject to { 0.1*x + 0.2*x - 0.3*x + y > 1; }",
        pytest.approx(1, abs=1e-4)),
    "strict rows over variables divided by the data": (
        "float c[1..2] = [1000000, 1]; dvar float t[1..2] in 0..20; minimize sum(i in 1..2) t[i];"
        "subject to { forall(i in 1..2) t[i]/c[i] > 4.5/c[i]; }", pytest.approx(9, abs=1e-4)),
}


# A point is optimal only once it holds for the model as written and a bound
# holds for every point: a side of 1e20 decides its comparison in the check
# too, and a MIP solver's "no point" beside rows kept 1e-5 apart proves
# nothing by itself (more in test_logic_as_written.py).
CASES |= {
    # b <= cap always holds (cap is infinite): q stays below 1e6
    "a side of 1e20 in a relation of truths": (
        "float cap = 2.5e20; dvar boolean b; dvar float q in 0..1000000; maximize 3*q + b;"
        "subject to { (b <= cap) == (1000000000000000 != 1e9*q); }", pytest.approx(3000001, abs=1e-6)),
    # y = 1, ten = 0 holds every row; HiGHS calls the MIP infeasible with and without presolve
    "a MIP a solver calls infeasible beside rows kept 1e-5 apart": (
        "dvar int y in 0..4; dvar boolean a; dvar float ten in 0..10; minimize 3*ten;"
        "subject to { 123456*ten - 123456*y != 0; !((-1000*ten - 500*a <= -9000)); }", pytest.approx(0, abs=1e-6)),
}


# Over whole numbers only, a comparison is decided exactly at any size: a side over integer
# columns takes finitely many values near its constant, and no band of 1e-5 applies (1e9*x
# differs from 999999999.9999 by 1e-4 at x = 1). Each answer is enumerated over the box with
# Fractions of the doubles the model's numbers read as; every constant is as far from the
# sides' values in decimals as in doubles. name: (box, objective, constraints)
WHOLE = {
    "unequal by 1e-4 as a truth in the objective": (
        "x in 0..1", "maximize 1.5*x + 2*(1e9*x != 999999999.9999)", []),
    "unequal by 1e-4 as a constraint": ("x in 0..1", "maximize x", ["1e9*x != 999999999.9999"]),
    "unequal that no whole number meets": ("x in 1..5", "minimize x", ["1.1*x != 1.2"]),
    "unequal over a single value": ("x in 1..1", "minimize x", ["1.1*x != 1.2"]),
    "unequal half a unit off a multiple of 1e9": ("x in 0..3", "maximize x", ["1e9*x != 2999999999.5"]),
    # (a unit in the last place of 4e10 past a whole multiple: no y meets it)
    "at most, a hair past a multiple of 1e10": ("y in 0..4", "maximize y", ["-1e10*y <= -40000000000.000009"]),
    "at least, a hair past a multiple": ("a in 0..1", "maximize a", ["9999999999*a >= 9999999999.000001"]),
    "unequal a thousandth off a multiple of 1e10": (
        "x in 0..4", "minimize x", ["x >= 3", "1e10*x != 30000000000.001"]),
    "strict a thousandth past a multiple of 1e10": ("x in -5..5", "maximize x", ["1e10*x < 30000000000.001"]),
    "non-strict a thousandth short of a multiple of 1e10": (
        "x in -5..5", "maximize x", ["1e10*x <= 29999999999.999"]),
    "strict in a disjunction": (
        "x in -5..5, b in 0..1", "maximize x + b", ["(1e10*x < 30000000000.001) || (b == 0)"]),
    "at least 1e-4 past a multiple of 1e9 as a consequent": (
        "x in -5..5, b in 0..1", "minimize x - 10*b", ["b == 1 => 1e9*x >= 2000000000.0001"]),
    "equal that never holds as a consequent": (
        "x in 0..4, b in 0..1", "maximize b", ["b == 1 => 1e9*x == 3000000000.0001"]),
    "equal by 1e-4 as a truth in the objective": ("x in 0..4", "maximize x + 5*(1e9*x == 3000000000.0001)", []),
    "greater by 1e-4 as a truth in the objective": ("x in 0..4", "maximize 2*(1e9*x > 2000000000.0001) - x", []),
    "at most 1e-4 short as a truth in the objective": (
        "x in 0..4", "maximize 2*(1e9*x <= 1999999999.9999) + x", []),
    "equal over quarters at 1e9": ("x in 0..4, y in 0..4", "maximize 3*(1e9*x + 0.25*y == 2000000000.75) - x", []),
    "at least over quarters at 1e10": (
        "x in 0..4, y in 0..4", "minimize x + y", ["(1e10*x - 0.25*y >= 29999999999.75) || (y >= 4)"]),
    "strict between two fractional coefficients at 1e10": (
        "x in -3..3, y in 0..3", "minimize x", ["(10000000000.5*x > 10000000000.25*y) || (x >= 3)"]),
    # five and six decimals: the next value past the constant is 5e-6 away, inside a band of 1e-5
    "strict over five decimals inside the band": (
        "x in 0..4, y in 0..4", "minimize x + 2*y", ["(1.00001*x + 2.00002*y > 5.000045) || (x + y >= 7)"]),
    "unequal over five decimals inside the band": (
        "x in 0..4, y in 0..4", "maximize x + 2*y",
        ["x + 2*y <= 5", "(1.00001*x + 2.00002*y != 5.000055) || (x + y <= 1)"]),
    # 4e10 is 13 units in the last place short of the constant: never at least it
    "at least 1e-4 past a multiple of 1e10 as a truth in the objective": (
        "y in 0..4", "maximize 1*(1e10*y >= 40000000000.0001)", []),
    # the quotient 30000000000.0001 / 1e10 rounds to 3 exactly in doubles: no x holds
    "at least 1e-4 past a multiple of 1e10 as a row": ("x in -2..3", "minimize x", ["1e10*x >= 30000000000.0001"]),
    # x = -2 leaves 1000.5*x 1e-4 short of the constant, which doubles make 9.99999999999e-5
    "unequal by 1e-4 at a half step of 1000.5": (
        "x in -2..3", "minimize x", ["1.1*x < -2.1", "1000.5*x != -2001.0001"]),
    # a + 0.001 > 0.3 is a >= 1, never a >= 1.0000000000000002 (0.3 + 0.701 in doubles)
    "strict with a fractional constant over a 0/1 column": ("a in 0..1", "minimize a", ["a + 1e-3 > 0.3"]),
    "strict from above with a fractional constant over a 0/1 column": (
        "a in 0..1", "maximize 3*a", ["a + 0.001 < 1.5"]),
    "strict row over six decimals": ("x in 0..4, y in 0..4", "minimize x + 2*y", ["1.000001*x + 2.000002*y > 5.0000045"]),
    # at a = 1, y = 4 the sides are 0.00075 apart on the grid of 1e-3 and a hair less in doubles: the
    # cut of the coefficient of 1e6 had read that as y <= 3 whatever a is
    "a thousandth beside 1e6 a hair off the grid, as a truth in the objective": (
        "y in 0..4, a in 0..1", "minimize -2*y + 1*(1e-3*a < 1e6*y - 3999999.99975)", []),
    "a thousandth beside 1e6 a hair off the grid, as a consequent": (
        "y in 0..4, a in 0..1, c in 0..1", "minimize -2*y - 3*c", ["c == 1 => 1e-3*a >= 1e6*y - 3999999.99975"]),
    # 1234567.89*b at b = -3 is 9e-6 below the constant, on the grid of 0.01 at -3703703.67, which in
    # doubles 1234567.89*-3 misses by 2.3e-10: a step to the grid in doubles had read b <= -4
    "strict a hair short of a grid of hundredths at 1e6": (
        "b in -3..-2", "minimize b", ["1234567.89*b < -3703703.669991"]),
    "strict from below a hair short of a grid of hundredths at 1e6": (
        "b in 2..3", "maximize b", ["1234567.89*b > 3703703.669991"]),
    "strict with a negative coefficient a hair short of a grid at 1e6": (
        "b in 2..3", "maximize b", ["-1234567.89*b < -3703703.669991"]),
    "unequal a hair short of a grid of hundredths at 1e6": (
        "b in -3..-2", "minimize b", ["1234567.89*b != -3703703.669991"]),
    "strict a hair short of a grid at 1e6 as a truth in the objective": (
        "b in -3..-2", "maximize 2*(1234567.89*b < -3703703.669991) - b", []),
    "strict a hair short of a grid at 1e6 beside a whole column": (
        "b in -3..-2, c in 0..1", "minimize b - c", ["1234567.89*b + 0.5*c < -3703703.669991 + 0.5"]),
    # 2e-9 short of the grid: within the rounding of the constant times 100 in doubles, which
    # had snapped it onto the grid and taken the strict step from there
    "strict 2e-9 short of a grid of hundredths at 1e6": (
        "b in -3..-2", "minimize b", ["1234567.89*b < -3703703.669999998"]),
    "strict 2e-9 short of a grid of hundredths at 1e6 as a truth in the objective": (
        "b in -3..-2", "maximize 2*(1234567.89*b < -3703703.669999998) - b", []),
    "strict 2e-15 short of a grid of 1e-8": ("b in -3..-2", "minimize b", ["1.23456789*b < -3.703703669999998"]),
    "strict 2e-15 short of a grid of 1e-8 as a truth in the objective": (
        "b in -3..-2", "maximize 2*(1.23456789*b < -3.703703669999998) - b", []),
    "strict 2e-9 short of a grid at 1e6 beside a whole column": (
        "b in -3..-2, c in 0..1", "minimize b - c", ["1234567.89*b + c < -3703702.669999998"]),
}

# Rows over whole numbers met exactly in the decimals they are written in, and missed by a
# hair in doubles (1234567.89*-3 is 2.3e-10 past -3703703.67): the check reads them in the
# decimals, and so does every path. name: (model, optimum)
WRITTEN_DECIMALS = {
    "at most, met in the decimals": (
        "dvar int b in -3..-2; minimize b; subject to { 1234567.89 * b <= -3703703.67; }", -3),
    "at least, met in the decimals": (
        "dvar int b in 2..3; maximize b; subject to { 1234567.89 * b >= 3703703.67; }", 3),
    "unequal, equal in the decimals": (
        "dvar int b in -3..-2; minimize b; subject to { 1234567.89 * b != -3703703.67; }", -2),
    "equal in the decimals, as a truth in the objective": (
        "dvar int b in -3..-2; minimize b + 5*(1234567.89 * b == -3703703.67);", -2),
    "at most beside a whole column, met in the decimals": (
        "dvar int b in -3..-2; dvar int c in 0..2; minimize b + c; subject to { 1234567.89 * b + 2*c <= -3703703.67; }",
        -3),
    # (the grid row's side, -2469135.78 on the grid of hundredths, is that
    # decimal's double, which x = 2, y = 4 meets; moved there from the side
    # as written in doubles it had been a unit in the last place short)
    "strict over two columns, 1e-9 inside the grid": (
        "dvar int x in -2..3; dvar int y in 0..4; maximize 2*x;"
        "subject to { 1234567.89*x - 1234567.89*y < -2469135.779999999; }", 4),
}


@pytest.mark.parametrize("case", list(WRITTEN_DECIMALS))
def test_whole_number_rows_are_read_in_the_decimals_they_are_written_in(backend, case):
    model, optimum = WRITTEN_DECIMALS[case]
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(optimum, abs=1e-9), (path, out)


def exact_reading(text):
    """A model expression as Python over Fractions of the doubles its numbers read as."""
    text = re.sub(r"(?<![\w.])\d+(\.\d*)?(e[+-]?\d+)?", lambda m: f"Fraction(float('{m[0]}'))", text)
    text = text.replace("||", " or ").replace("&&", " and ")
    if "=>" in text:
        premise, consequent = text.split("=>")
        text = f"not ({premise}) or ({consequent})"
    return text


def enumerated_optimum(box, objective, constraints):
    """The optimum over every whole point of the box; None where none holds."""
    ranges = {name: range(int(lo), int(hi) + 1)
              for name, lo, hi in re.findall(r"(\w+) in (-?\d+)\.\.(-?\d+)", box)}
    sense, expression = objective.split(" ", 1)
    holds = [exact_reading(c) for c in constraints]
    value = exact_reading(expression)
    best = None
    for point in itertools.product(*ranges.values()):
        env = dict(zip(ranges, point), Fraction=Fraction)
        if all(eval(c, env) for c in holds):
            v = eval(value, env)
            best = v if best is None or (v > best if sense == "maximize" else v < best) else best
    return best


@pytest.mark.parametrize("case", list(WHOLE))
def test_comparisons_over_whole_numbers_are_decided_exactly(backend, case):
    box, objective, constraints = WHOLE[case]
    declarations = " ".join(f"dvar int {part.strip()};" for part in box.split(","))
    model = f"{declarations} {objective}; subject to {{ {' '.join(c + ';' for c in constraints)} }}"
    optimum = enumerated_optimum(box, objective, constraints)
    for path, out in backend.solve_all(model).items():
        if optimum is None:
            assert out["status"] == "INFEASIBLE", (path, out)
        else:
            assert out["status"] == "OPTIMAL", (path, out)
            assert out["objective_value"] == pytest.approx(float(optimum), abs=1e-6), (path, out)


@pytest.mark.parametrize("case", list(CASES))
def test_switched_comparisons_reach_their_optimum(backend, case):
    model, optimum = CASES[case]
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        if optimum is not None:
            assert out["objective_value"] == (optimum if hasattr(optimum, "expected") else
                                              pytest.approx(optimum, abs=1e-6)), (path, out)


@pytest.mark.parametrize("case", list(INFEASIBLE))
def test_switched_comparisons_without_a_point_are_infeasible(backend, case):
    for path, out in backend.solve_all(INFEASIBLE[case]).items():
        assert out["status"] == "INFEASIBLE", (path, out)


# name: model whose objective has no bound over its points
UNBOUNDED = {
    # r > 1e6 leaves the truth of r <= 1e6 a hair below 1 by its switched row, which a presolve
    # took for a row no point meets: r = 2e6 with a = 0 is a point, and p grows without end
    "truth a row leaves a hair below 1": (
        "dvar boolean a; dvar float+ p; dvar float r in -1000000000..1000000000; maximize 2*p;"
        "subject to { ((r > -1000000000) => ((r <= 1000000) => (1000000000 < r))) => !a; r > 1000000; }"),
}


@pytest.mark.parametrize("case", list(UNBOUNDED))
def test_switched_comparisons_without_a_bound_are_unbounded(backend, case):
    for path, out in backend.solve_all(UNBOUNDED[case]).items():
        assert out["status"] == "UNBOUNDED", (path, out)


# A strict bound far from 0 stays strict: its gap is never lost to the
# rounding of doubles at the bound's size. name: (model, variable, check)
FAR_STRICT = {
    "continuous column below 1e12": (
        "dvar float x; maximize x; subject to { x < 1000000000000; }", "x", lambda v: 1e12 - 1 < v < 1e12),
    # 0.5 * n takes the values of a grid of 0.5: the next past 1e12 is at n = 2e12 + 1
    "half coefficient past 1e12": (
        "dvar int n in 0..3000000000000; minimize n; subject to { 0.5*n > 1000000000000; }", "n",
        lambda v: v == 2000000000001),
}


@pytest.mark.parametrize("case", list(FAR_STRICT))
def test_strict_bounds_far_from_zero_stay_strict(backend, case):
    model, name, check = FAR_STRICT[case]
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL" and check(out["solution"][name]), (path, out)


def test_unequal_columns_come_back_apart(backend):
    # HiGHS leaves the side binary 1e-10 off 1, which M = 1e5 turns into the whole gap: the
    # reported point is checked and polished, its integer columns fixed at whole values
    model = CASES["unequal over wide bounds"][0]
    for path, out in backend.solve_all(model).items():
        x, y = out["solution"]["x"], out["solution"]["y"]
        assert abs(x - y) >= 1e-6, (path, out)


# Comparisons with no finite big-M where they are needed: refused with the
# comparison and the unbounded variable, never capped at a default M; and a
# big-M past what the solvers take.
REFUSED = [
    # u's truth is used both ways (a value in the objective) and u has no upper bound
    ("dvar float+ u; maximize u + (u <= 0);", "has no finite big-M: 'u' has no finite upper bound"),
    # b == (u >= 2): b = 0 must make u >= 2 fail, which needs u's upper bound
    ("dvar float+ u; dvar boolean b; maximize b; subject to { b == (u >= 2); }",
     "has no finite big-M: 'u' has no finite upper bound"),
    # z reaches -1e18 by the equality: z == 5 made true needs an M of 1e18 (its last digits
    # as each back end's interval, rounded outward, gives them)
    ("dvar float y in 0..1000000000; dvar float z; minimize z;"
     "subject to { (z + 1000000000 * y == 5000000005) && ((2.5 * y >= z) || (z == 5)); }",
     "e+17, past the largest coefficient the solvers take, 1e15)"),
]


# Where a solver cannot resolve the band of 1e-5 at the size of a row (a coefficient
# of 1e9 on a column, a row divided by its coefficient of 1e6 for its M), a point
# inside the band is caught by the check against the model as written: the answer
# is a point that holds, or UNVERIFIED naming what it breaks, never a point inside.
# name: (model, variable, whether its value keeps the comparison, text of the breach)
BAND = {
    "strict row with a coefficient of 1e9": (
        "dvar float y in 0..10; minimize y; subject to { 1000000000 * y > 0; }",
        "y", lambda y: 1e9 * y > 0, "1000000000"),
    "unequal divided by its coefficient of 1e6": (
        "dvar float y in -1000000000..1000000000; minimize y; subject to { y >= -3; 1000000 * y != -3000000; }",
        "y", lambda y: 1e6 * y != -3e6 and y >= -3 - 1e-6, "1000000 * y"),
}


@pytest.mark.parametrize("case", list(BAND))
def test_points_inside_the_band_are_not_reported(backend, case):
    model, name, keeps, breach = BAND[case]
    for path, out in backend.solve_all(model).items():
        if out["status"] == "UNVERIFIED":
            assert breach in out["message"], (path, out)
        else:
            assert out["status"] == "OPTIMAL" and keeps(out["solution"][name]), (path, out)

@pytest.mark.parametrize("model, message", REFUSED)
def test_comparisons_without_a_sound_big_m_are_refused(backend, model, message):
    files = backend.write(model)
    for path, solve in backend.paths.items():
        with pytest.raises(SemanticError) as raised:
            solve(*files)
        assert message in str(raised.value), path
        assert "model.mod:1:" in str(raised.value), path  # the file and line


# The production model with its data in a data file: number[p] has no
# declared upper bound, and the resources' rows inside a forall give one.
PRODUCTION = """{string} Products = ...;
{string} Resources = ...;
float profit[Products] = ...;
float setupCost[Products] = ...;
float use[Products][Resources] = ...;
float capacity[Resources] = ...;
dvar int+ number[Products];
maximize sum(p in Products) (profit[p] * number[p] - setupCost[p] * (number[p] >= 1));
subject to {
  forall(r in Resources)
    sum(p in Products) use[p][r] * number[p] <= capacity[r];
}
"""
PRODUCTION_DATA = """Products = {"gas", "chloride"};
Resources = {"nitrogen", "hydrogen"};
profit = [40, 50];
setupCost = [100, 500];
use = [[1, 3], [1, 4]];
capacity = [50, 180];
"""


def test_setup_cost_on_a_count_bounded_by_rows_of_data(backend):
    # gas alone: 50 of it earn 2000 less its setup of 100; chloride's setup of
    # 500 never pays (with both, 20 and 30 earn 2300 less 600)
    for path, out in backend.solve_all(PRODUCTION, PRODUCTION_DATA).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(1900, abs=1e-6), (path, out)
