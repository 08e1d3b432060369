"""Rows written out one by one (`c7: 3 * x[17] + 5 * x[4] >= 9;`, as
programs write models) are read once from their nodes, for the bounds the
rows imply and for their lines of the script. The script must be byte for
byte the one the general readings write (`_use_general_rows`), faults
included, whether the tree comes natively or from Python; the debug log
says how many rows took the direct way. A small model of such rows is
solved for real."""
import logging
import re

import pytest

from support.gurobi_scripts import run
from tarvo.mip_emit import GurobiCodeGenerator, _use_general_rows
from tarvo.tarvo_core import OPLCompiler

HEAD = """
range R = 1..3;
int n = 2;
dvar float x[1..4];
dvar float+ y[R] in 0..10;
dvar int k[R];
dvar boolean b[1..3];
dvar float m[1..2][1..3];
dvar float z;
minimize sum(i in 1..4) x[i] + sum(i in R) (y[i] + k[i] + b[i]) + z;
"""

# (label, constraints, how many of them take the direct way; None for a fault)
CASES = [
    ("a sum of products", "c1: 3 * x[1] + 5 * x[2] - 2 * y[3] >= 9;", 1),
    ("duplicate columns", "2 * x[1] + 3 * x[1] - x[2] + 0.5 * x[2] <= 4; y[1] + y[1] == 2 * y[2];", 2),
    ("cancelling terms", "x[1] - x[1] + y[2] >= 1; 0.1 * x[3] + 0.2 * x[3] - 0.3 * x[3] <= 1;", 2),
    # (an equality whose columns all cancel holds or fails as a whole: the
    # bounds take the general reading, the line is written straight)
    ("an equality whose columns cancel", "x[1] - x[1] == 0; y[2] - y[2] + 1 == 1;", 2),
    ("an equality whose columns cancel and fails", "x[1] - x[1] == 1; x[2] >= 1;", 2),
    ("constants on both sides", "3 + x[1] - 2 <= 5 - x[2] + 1; -4 + y[1] >= 2 * 3 - y[2]; 7 <= x[4];", 3),
    ("a range", "r: 1 <= x[1] + x[2] <= 5; 0 <= y[1] - y[2] <= 0.5;", 4),
    ("strict comparisons",
     "x[1] + x[2] > 1; k[1] + 2 * k[2] < 7; x[3] < 2.5; 0.5 * k[3] > 1; k[1] - 3 > k[2] + 0.5;", 5),
    ("signed zeros", "-0.0 * x[1] + x[2] >= -0.0; x[3] * -0.0 - y[1] <= -(0.0); 0 * k[1] + x[4] == -(-0.0);", 3),
    ("signs, parentheses and nested factors",
     "-(x[1] + 2 * x[2]) + (3) >= -10; 2 * (3 * (x[3] - y[1])) <= (2 * 3) * 4; x[4] * 2.5 - -(y[2]) == 1;", 3),
    ("cells of two indices and labels", "cap: m[1][2] + m[2][3] <= 4; m[1][1] - 2 * m[2][1] >= -1; m[2][2] >= 0;", 3),
    ("boolean and integer cells", "b[1] + b[2] + b[3] <= 1; k[1] - k[2] >= 0; 2 * b[1] + k[3] > 0;", 3),
    ("huge coefficients", "9e14 * x[1] + 1e-9 * x[2] <= 1e10; 4.5e14 * y[1] + 4.5e14 * y[1] <= 1;", 2),
    # the bounds the rows imply set the big-M of the switched rows and the
    # tolerance where they leave no point; truths elsewhere make the rows
    # read in two rounds
    ("bounds the rows imply",
     "-(-x[1]) <= 4; -3 <= (x[1]); 10 >= 2 * (x[2] + 1) - x[2] + 0 * x[1]; -(y[3] - 1) >= -4;"
     "6 - y[2] >= y[1] + y[1] - y[1]; 0.5 * (k[2] - -(y[3])) <= 1.5 * -(-2);"
     "(x[1] >= 2) => (y[3] >= 1); (x[2] <= 3) => (y[3] <= 2); b[1] == 1 => y[1] + y[2] >= 1;"
     "(y[1] >= 5) || (y[2] <= 0); 5 >= k[1] + k[1]; k[1] >= 0; (k[1] >= 2) => (y[3] <= 1); x[2] >= -6;", 9),
    ("rows that leave no point", "x[2] >= 5; x[2] <= 3; (x[2] >= 4) => (y[3] >= 1);", 2),
    ("an equality of cancelling columns and a tiny constant", "x[3] - x[3] + 1e-12 == 0; (y[1] >= 1) => (x[3] >= 2);",
     1),
    ("rows beside loops and logic",
     "forall(i in R) x[i] + y[i] <= 10; x[4] + y[1] >= 1; (y[2] >= 1) || (y[3] >= 1); sum(i in R) y[i] <= 8;", 1),
    ("rows the direct way leaves",
     "z + x[1] <= 3; x[1] / 2 <= 1; n * x[2] >= 1; x[n] <= 2; x[1] >= 1e400;"
     "(x[1] + x[2] <= 3) == true; x[1] != 2; -2 <= z;", 0),
    ("a family nothing declares", "w[1] + x[1] <= 2;", None),
    # values the solvers cannot take: refused as in any other row
    ("a coefficient past 1e15", "1e19 * y[1] + 1e19 * y[1] <= 1;", None),
    ("an infinite coefficient", "1e300 * y[3] <= 1;", None),
    ("a constant of 1e20 and more", "x[3] - 1e19 * 1e19 <= 0;", None),
    ("a product of two cells", "x[1] + x[1] * x[2] <= 1;", None),
]


def script(model, native):
    """The gurobipy script of `model`, or the fault it gives; and how many
    rows took the direct way (by the debug log)."""
    records = []
    handler = logging.Handler()
    handler.emit = records.append
    logger = logging.getLogger("tarvo.mip_emit")
    level = logger.level
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    try:
        if native:
            text = OPLCompiler().compile_model(model, None, solver="gurobi")[1]
        else:
            ast, data = OPLCompiler().parse(model)
            text = GurobiCodeGenerator(ast, data).generate_code()
    except Exception as e:  # the fault is part of what is written
        text = ("error", type(e).__name__, str(e))
    finally:
        logger.removeHandler(handler)
        logger.setLevel(level)
    counts = [re.match(r"\[written rows\] (\d+) of", r.getMessage()) for r in records]
    return text, [int(c.group(1)) for c in counts if c]


def both_ways(model, native):
    before = _use_general_rows(True)
    try:
        general = script(model, native)
    finally:
        _use_general_rows(before)
    return script(model, native), general


@pytest.mark.parametrize("native", [True, False], ids=["native tree", "python tree"])
@pytest.mark.parametrize("label,constraints,direct", CASES, ids=[c[0] for c in CASES])
def test_written_rows_write_the_script_of_the_general_readings(label, constraints, direct, native):
    model = HEAD + "subject to {\n" + constraints + "\n}\n"
    (text, counts), (general, general_counts) = both_ways(model, native)
    assert text == general
    if direct is None:
        assert text[0] == "error"
        return
    assert isinstance(text, str) and "model.addConstr(" in text
    assert counts == [direct] and general_counts == [0]


def test_many_rows_of_one_family_write_the_script_of_the_general_readings():
    # Rows of a long family in a scrambled order, a column read by many rows
    # (its bounds read once), with integer columns and strict rows beside.
    rows = []
    for i in range(300):
        a, b, c = (i * 7) % 50 + 1, (i * 13) % 50 + 1, (i * 29) % 50 + 1
        rows.append(f"r{i}: {i % 5 + 1} * u[{a}] - {(i % 3) * 0.25} * u[{b}] + v[{c}] "
                    f"{['<=', '>=', '==', '<', '>'][i % 5]} {i % 11 - 3};")
    model = ("dvar float u[1..50] in -100..100; dvar int v[1..50] in -20..20;\n"
             "minimize sum(i in 1..50) (u[i] + v[i]);\nsubject to {\n" + "\n".join(rows) +
             "\n(u[1] >= 3) => (v[2] <= 4);\n}\n")
    (text, counts), (general, _) = both_ways(model, native=True)
    assert text == general
    assert counts == [300]


def test_a_model_of_written_rows_solves_to_its_optimum():
    model = """
dvar float+ x[1..3];
dvar int k[1..2] in -5..5;
maximize x[1] + 2 * x[2] + 3 * x[3] + k[1] + k[2];
subject to {
  c1: x[1] + x[2] + x[3] <= 10;
  c2: x[3] - x[3] + 2 * x[2] <= 8;
  c3: -(x[3]) >= -3;
  c4: k[1] + k[2] < 5;
  c5: 3 * k[1] - 2 <= 4;
  c6: 0.5 * x[1] > 1;
}
"""
    text, counts = script(model, native=True)
    assert counts == [6]
    results, _ = run(text)
    assert results["status"] == "OPTIMAL"
    assert results["objective_value"] == pytest.approx(24)
    solution = results["solution"]
    assert [solution[f"x[{i}]"] for i in (1, 2, 3)] == pytest.approx([3, 4, 3])
    assert solution["k[1]"] + solution["k[2]"] == pytest.approx(4)
