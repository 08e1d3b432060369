"""Constraints written out one by one (`c7: 3 * x[17] + 5 * x[4] >= 9;`, as
programs write models) are read whole, without a tree of nodes each. What
every caller sees must be what the general reading gives: the Python tree,
both back ends' scripts, the SciPy problem arrays byte for byte, and every
fault with its message and line. A comment before a row's ';' makes the
reader leave it to the general parser, token for token the same statement,
so each model is compared with itself so written."""
import re
import subprocess
import sys

import pytest

from support.loop_models import problem_arrays
from support.nodes import as_built
from tarvo.mip_emit import GurobiCodeGenerator
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler, OPLSyntaxError

HEAD = """
int n = 4;
float w = 0.5;
range R = 1..n;
dvar float x[R][R];
dvar float+ y[R];
dvar float z;
dvar int k[R];
dvar boolean b[R];
dvar int+ m[1..2][R];
dvar float v[1..3][1..2][1..2];
dvar int u[1..2] in 0..1;
float d[R] = [0.5, 1.5, 2.5, 3.5];
dexpr float both[i in R] = y[i] + x[i][i];
constraint ca[1..2];
minimize sum(i in R) (y[i] + k[i]) + z;
"""

# (label, rows): the shapes a program writes, and beside them the ones the
# reader leaves to the general way or that are faults of the model.
ROWS = [
    ("labelled rows", "c1: 3 * x[1][2] + 5 * x[4][4] - 2 * y[3] <= 120;\nc2: -2 * y[3] + 0.5 * x[2][1] >= -7.5;"),
    ("rows without labels", "x[1][1] + 2 * y[2] == 4;\n0.25 * x[3][3] - y[4] <= 1;"),
    ("indices written apart and together", "c: x[1, 2] + x[1][2] + 2 * v[1][2, 1] + v[3, 2, 2] >= 1;"),
    ("a column twice and cancelling", "c: x[1][1] + x[1][1] - x[1][1] + 3 * x[1][1] <= 2;\nd: y[1] - y[1] + y[2] >= 0;"),
    ("constants on both sides", "c: 2 + x[3][1] - 1.5 <= 7 - y[2] + 0.5;"),
    ("signs before numbers", "c: -x[1][1] + - 3 * y[2] - -2 * y[3] + +4 * y[4] + +y[1] >= -3;"),
    ("columns on the right", "c: 5 >= x[1][1] + y[2];\nd: 2 * y[3] <= 4 - x[2][2];"),
    ("integer columns", "c: k[1] + 2 * m[2][3] + 0.5 * x[1][1] <= 9;\nd: 2 * k[2] - y[1] >= 1.5;"),
    ("numbers as written", "c: 007 * x[1][1] + 1.50 * y[1] + 2e3 * y[2] + 1.e2 * y[3] + 3E-2 * y[4] <= 1e19;"),
    ("zeros with signs", "c: -0.0 * x[1][1] + 2.5 * 0 + y[1] <= -0.0 + 0 * y[2] - 0.0;"),
    ("a constant read as infinite", "c: x[1][1] + y[1] <= 1e21;\nd: y[2] + y[3] >= -1e25;"),
    ("rows over several lines", "c:\n  3 * x[1][2]\n  + 4 * y[1]\n  >= 2;\nd: y[2] +\n y[3] <= 4;"),
    ("a name and its indices on two lines", "y\n[1] + y[2] <= 3;\nd: y[3] + y[4] <= 1;\ne: y[1] + y[4] <= 1;"),
    ("rows beside other constraints",
     "a: x[1][1] + y[1] <= 4;\nforall(i in R) y[i] + x[i][1] >= i;\nb2: x[2][2] + y[2] <= 5;\nz >= -10;\nc: y[3] + z <= 1;"),
    ("a row as the body of a forall", "forall(i in 1..2) ;\nc: x[1][1] + y[1] <= 2;\nd: y[2] + y[3] <= 3;"),
    ("rows in blocks", "forall(i in 1..2) { c: x[1][1] + y[1] <= 2; d: y[2] + y[3] <= 3; }\ng: { e: y[1] + y[4] <= 6; }"),
    ("rows around an if", "if (n > 2) c: x[1][1] + y[1] <= 2; else d: y[2] + y[3] <= 3;\ne: y[4] + z <= 1;"),
    ("rows after an if without braces", "if (n > 9) ;\ne: y[4] + z <= 1;\nf: y[1] + z <= 1;"),
    ("arrays of constraints", "forall(i in 1..2) ct[i]: y[i] + x[i][1] <= 1;\nct2[1]: y[1] + y[2] <= 3;\ne: y[3] + y[4] <= 1;"),
    ("a declared array of constraints", "ca = forall(i in 1..2) y[i] + x[i][2] <= 2;\nf: y[1] + y[3] <= 1;"),
    ("a label used twice", "c: x[1][1] + y[1] <= 1;\nc: x[2][2] + y[2] <= 2;"),
    ("labels that are words", "else2: x[1][1] + y[1] <= 1;\nif: y[2] + y[3] <= 2;\nmod: y[1] + y[4] <= 3;"),
    ("variables fixed at 0 or 1", "c: u[1] == 1;\nd: u[2] == 0;\ne: u[1] + u[2] + y[1] <= 1;\nf: k[2] == 1;"),
    ("rows beside logic", "c: x[1][1] + y[1] <= 4;\n(y[2] >= 1) => (y[3] <= 2);\nd: 2 * y[2] + y[3] <= 8;"),
    ("a column against a number", "c: x[1][1] <= 4;\nd: 2 >= y[1];\ne: k[3] == 2;\nf: 3 * y[2] >= 1;"),
    ("boolean columns", "c: b[1] + b[2] + x[1][1] <= 1;\nd: 3 * b[3] - 2 * b[4] >= 0;"),
    ("a decision expression", "c: both[1] + 2 * y[2] <= 3;\nd: x[1][1] + y[1] >= 0;"),
    ("a parameter", "c: d[2] * y[1] + y[2] >= 1;\nd2: y[1] + d[3] <= 4;"),
    ("a scalar variable", "c: z + y[1] <= 4;"),
    ("a range", "c: 1 <= x[1][1] + y[2] <= 5;"),
    ("strict and unequal comparisons", "c: x[1][1] + y[2] < 5;\nd: y[1] + y[3] != 2;"),
    ("a product after the cell", "c: x[1][1] * 3 + y[2] * -0.5 <= 4;"),
    ("parentheses", "c: (x[1][1] + y[1]) * 2 + w * y[3] <= n;"),
    ("an implication", "c: x[1][1] + y[1] >= 1 => y[2] + y[3] <= 1;"),
    ("a long row", "c: " + " + ".join(f"{k % 7 - 3} * x[{k % 4 + 1}][{k // 4 % 4 + 1}]" for k in range(400)) + " >= -1;"),
    ("huge integers", "c: 99999999999999999999 * y[1] + y[2] <= 1;\nd: y[3] + 9223372036854775807 * y[4] >= 0;"),
    ("a row of numbers alone", "c: 2 + 3 <= 7;\nd: y[1] + y[2] >= 0;"),
    # faults of the model
    ("an undeclared name", "c: x[1][1] + u[2] <= 1;"),
    ("too few indices", "c: x[1] + y[2] <= 1;"),
    ("too many indices", "c: y[1][2] + y[2] <= 1;"),
    ("index out of range", "c: x[1][1] + x[5][1] <= 1;"),
    ("index below the range", "c: y[0] + x[1][1] <= 1;"),
    ("a range indexed", "c: R[1] + y[2] <= 1;"),
    ("a coefficient too large", "c: 1e16 * x[1][1] + y[1] <= 1;"),
    ("a name declared twice", "c: x[1][1] + y[1] <= 1;\n};\ndvar float y[R];\nsubject to {"),
    ("a reserved word", "c: sum[1] + y[1] <= 1;"),
    ("a refused word", "c: cumulFunction[1] + y[1] <= 1;"),
    ("a label of a reserved word", "forall: x[1][1] + y[1] <= 1;"),
    ("a comparison left open", "c: x[1][1] + y[1] <= ;"),
    ("a syntax error after rows", "c: x[1][1] + y[1] <= 1;\nd: y[2] + y[3] <= 2 3;\ne: y[1] + y[4] <= 2;"),
    ("a missing semicolon", "c: x[1][1] + y[1] <= 1\nd: y[2] + y[3] <= 2;"),
    ("an else without an if", "c: x[1][1] + y[1] <= 1;\nelse: y[2] + y[3] <= 2;"),
    ("a row after the block", "c: x[1][1] + y[1] <= 1;\n}\nd: y[2] + y[3] <= 2;\nsubject to {"),
]


def written(rows, general):
    """The model with `rows`; where `general`, each statement that ends on
    a line with a comment before its ';', which only the general parser reads."""
    if general:
        rows = re.sub(r";(\s*)$", r"/* general */;\1", rows, flags=re.M)
    return HEAD + "subject to {\n" + rows + "\n}\n"


def outcome(work):
    try:
        return ("ok", work())
    except Exception as e:  # the error is part of what a caller sees
        # (a message quotes the line, comment and all, and a syntax error
        # points at a column the comment may move)
        message = str(e).replace("/* general */", "")
        if isinstance(e, OPLSyntaxError):
            message = re.sub(r"^(\S+:\d+):\d+:|column \d+", r"\1", message).rsplit("\n", 1)[0]
        return ("error", type(e).__name__, message, getattr(e, "lineno", None))


def everything(model):
    compiler = OPLCompiler()
    return {
        "tree": outcome(lambda: compiler.parse(model, model_name="m.mod")),
        "scipy script and tree": outcome(lambda: compiler.compile_model(model, solver="scipy")[:2]),
        "gurobi script": outcome(lambda: compiler.compile_model(model, solver="gurobi")[1]),
        # as tarvo.solve and the LP/MPS export hand the model over
        "arrays": outcome(lambda: problem_arrays(
            SciPyCSCCodeGenerator(compiler._parse_native(model)[0]).build_problem(arrays=True))),
        "gurobi script from the handle": outcome(
            lambda: GurobiCodeGenerator(compiler._parse_native(model)[0]).generate_code()),
    }


@pytest.mark.parametrize("label,rows", ROWS, ids=[r[0] for r in ROWS])
def test_rows_read_whole_give_what_the_general_reading_gives(label, rows):
    fast, general = everything(written(rows, False)), everything(written(rows, True))
    for key in fast:
        assert fast[key] == general[key], key


def test_the_shapes_read_whole_build_and_solve(tmp_path):
    # Without a comment, the reading of the first cases is the one the
    # comparison above checks against; the problem they make is a real one.
    import tarvo

    rows = "\n".join(r for label, r in ROWS[:12] if label != "a constant read as infinite")
    model = written(rows, False)
    fast = everything(model)
    assert fast["arrays"][0] == "ok" and fast["tree"][0] == "ok"
    tree = as_built(fast["tree"][1][0])
    labels = [c.get("label") for c in tree["constraints"]]
    assert labels[:3] == ["c1", "c2", None]
    assert tree["constraints"][0] == {
        "type": "constraint", "op": "<=", "lineno": HEAD.count("\n") + 2, "label": "c1",
        "left": {"type": "binop", "op": "-",
                 "left": {"type": "binop", "op": "+",
                          "left": {"type": "binop", "op": "*", "left": {"type": "number", "value": 3},
                                   "right": {"type": "indexed_name", "name": "x",
                                             "dimensions": [{"type": "number_literal_index", "value": 1},
                                                            {"type": "number_literal_index", "value": 2}]}},
                          "right": {"type": "binop", "op": "*", "left": {"type": "number", "value": 5},
                                    "right": {"type": "indexed_name", "name": "x",
                                              "dimensions": [{"type": "number_literal_index", "value": 4},
                                                             {"type": "number_literal_index", "value": 4}]}}},
                 "right": {"type": "binop", "op": "*", "left": {"type": "number", "value": 2},
                           "right": {"type": "indexed_name", "name": "y",
                                     "dimensions": [{"type": "number_literal_index", "value": 3}]}}},
        "right": {"type": "number", "value": 120}}
    path = tmp_path / "rows.mod"
    path.write_text(model)
    result = tarvo.solve(path)
    assert result["status"] in ("OPTIMAL", "INFEASIBLE", "UNBOUNDED")


@pytest.mark.parametrize("row,message", [
    ("c: x[1][1] + u[2] <= 1;", "'u'"),
    ("c: x[1] + y[2] <= 1;", "'x' has 2 dimensions but is given 1 index"),
    ("c: x[1][1] + x[5][1] <= 1;", "x[5][1]"),
])
def test_a_bad_row_in_a_file_is_named_with_its_line(tmp_path, row, message):
    """On the command line, the fault of a row read whole names the file and
    the row's line, as any other fault does."""
    path = tmp_path / "rows.mod"
    path.write_text("dvar float x[1..4][1..4];\ndvar float y[1..4];\nminimize y[1];\nsubject to {\n"
                    f"  a: x[2][2] + y[1] >= 0;\n  b: y[2] + y[3] >= 1;\n  {row}\n  d: y[4] + y[3] >= 1;\n}}\n")
    run = subprocess.run([sys.executable, "-m", "tarvo", "solve", str(path), "--out", "mps", "--out-file",
                          str(tmp_path / "out.mps")], capture_output=True, text=True, timeout=120)
    assert run.returncode != 0
    assert "rows.mod:7" in run.stderr or "line 7" in run.stderr, run.stderr
    assert message in run.stderr, run.stderr


def random_rows(rng):
    """Rows of the written-out shape and of shapes near it, spaced and signed
    at random: numbers of every spelling, cells of every kind of variable, a
    few statements of other kinds between and, in some models, one fault (a
    name of another kind or undeclared, an index too many or out of range)."""
    def number():
        return rng.choice(["0", "1", "3", "12", "007", "2.5", "0.1", "1e3", "2E-2", "1.", "-0.0", "4.25e1"])

    def cell(fault=False):
        names = [("x", 2), ("y", 1), ("k", 1), ("m", 2), ("v", 3), ("u", 1)]
        if fault:
            names = [("b", 1), ("d", 1), ("both", 1), ("w", 0), ("z", 0), ("q", 1), ("y", 2), ("x", 3), ("y", 0)]
        name, arity = rng.choice(names)
        indices = [str(rng.randint(1, 2)) for _ in range(arity)]
        if fault and rng.random() < 0.3 and indices:
            indices[0] = str(rng.choice([0, 9]))
        if not indices:
            return name
        return name + ("[" + ", ".join(indices) + "]" if rng.random() < 0.3 else "".join(f"[{i}]" for i in indices))

    def term(fault=False):
        sign = rng.choice(["", "", "", "-", "+", "- "])
        r = rng.random()
        if r < 0.25 and not fault:
            return sign + number()
        if r < 0.8:
            return sign + number() + rng.choice([" * ", "*", " *  "]) + cell(fault)
        return sign + cell(fault)

    def side(fault=False):
        parts = [term() for _ in range(rng.randint(1, 6))]
        if fault:
            parts[rng.randrange(len(parts))] = term(True)
        out = parts[0]
        for p in parts[1:]:
            out += rng.choice([" + ", " - ", "+", "-"]) + p
        return out

    count = rng.randint(1, 12)
    faulty = rng.randrange(count) if rng.random() < 0.3 else -1
    lines = []
    for k in range(count):
        r = rng.random()
        if r < 0.05:
            lines.append(f"forall(i in 1..2) y[i] + x[i][1] >= {k};")
        elif r < 0.08:
            lines.append(f"r{k}: {side()} {rng.choice(['<', '!='])} {side()};")
        else:
            label = rng.choice(["", f"c{k}: ", f"c{k % 3} : ", "_l: "])
            left_fault = k == faulty and rng.random() < 0.5
            right_fault = k == faulty and not left_fault
            lines.append(f"{label}{side(left_fault)} {rng.choice(['<=', '>=', '=='])} {side(right_fault)};")
    return "\n".join(lines)


def test_random_rows_read_whole_give_what_the_general_reading_gives():
    import random

    rng = random.Random(44)
    for seed in range(150):
        rows = random_rows(rng)
        fast, general = everything(written(rows, False)), everything(written(rows, True))
        for key in fast:
            assert fast[key] == general[key], f"{key}, rows:\n{rows}"
