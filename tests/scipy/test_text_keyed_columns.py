"""Variables over sets of texts (beside integer ranges) reach their columns
from the loop's texts, whatever the way a row is read: each column keeps the
value its own bound gives, under its own name, on `tarvo.solve` and the
SciPy script. Texts that join alike, texts that read as numbers, texts from
other sets and names taken before the declaration all keep the columns the
naming rule gives; a scalar declared after with a column's name is refused."""

import contextlib
import io

import pytest

import tarvo
from tarvo._solve import solve_via_script
from tarvo.semantic_error import SemanticError

# Every cell has a bound of its own (cap), so every column a value of its
# own; the row sums are read by the sum reader, the cells by the evaluator.
MODEL = """{string} A = ...;
{string} B = ...;
range R = 1..2;
float cap[A][R][B] = ...;
dvar float+ x[A][R][B];
maximize sum(a in A, r in R, b in B) x[a][r][b];
subject to {
  forall(a in A, r in R, b in B) cell: x[a][r][b] <= cap[a][r][b];
  forall(a in A, r in R) row: sum(b in B) x[a][r][b] <= 1000;
  %s
}
"""


def data(a, b):
    cap = [[[100 * i + 10 * r + j + 1 for j in range(len(b))] for r in (0, 1)] for i in range(len(a))]

    def texts(items):
        return ", ".join(f'"{t}"' for t in items)

    return f"A = {{{texts(a)}}};\nB = {{{texts(b)}}};\ncap = {cap};\n"


def expected(a, b, **changed):
    out = {}
    for i, ta in enumerate(a):
        for r in (0, 1):
            for j, tb in enumerate(b):
                out[f"x_{ta}_{r + 1}_{tb}"] = 100 * i + 10 * r + j + 1
    out.update(changed)
    return out


CITIES, MARKETS = ["seattle", "san-diego"], ["new-york", "chicago", "topeka"]
# (case, A, B, rows added, declarations before x, {name: value})
CASES = [
    ("city names", CITIES, MARKETS, "", "", expected(CITIES, MARKETS)),
    ("texts that read as numbers", ["1", "007"], ["2", "x y", ""], "", "", expected(["1", "007"], ["2", "x y", ""])),
    # ("a", 1, "1_b") and ("a_1", 1, "b") both spell x_a_1_1_b: the later takes __2
    ("texts that join alike", ["a", "a_1"], ["1_b", "b"], "", "",
     {"x_a_1_1_b": 1, "x_a_1_b": 2, "x_a_2_1_b": 11, "x_a_2_b": 12,
      "x_a_1_1_1_b": 101, "x_a_1_1_b__2": 102, "x_a_1_2_1_b": 111, "x_a_1_2_b": 112}),
    # texts written in a row, and texts a loop over another set gives
    ("texts written and looped", ["1", "2"], ["b"],
     'x["2"][1]["b"] <= 50; forall(c in C) other: x[c][2]["b"] <= 7;', '{string} C = {"1", "2"};',
     expected(["1", "2"], ["b"], x_2_1_b=50, x_1_2_b=7, x_2_2_b=7)),
    # a scalar spelled like a column of x, declared first, keeps its name
    ("name taken before", ["a"], ["b"], "x_a_1_b == 3; y == 5;", "dvar float x_a_1_b in 0..3;\ndvar float+ y;",
     {"x_a_1_b": 3, "y": 5, "x_a_1_b__2": 1, "x_a_2_b": 11}),
]


def solution(results):
    assert results["status"] == "OPTIMAL", results
    return results["solution"]


def by_solve(folder):
    with contextlib.redirect_stdout(io.StringIO()):
        return solution(tarvo.solve(folder / "m.mod", folder / "m.dat", solver="scipy"))


def by_script(folder):
    return solution(solve_via_script(folder / "m.mod", folder / "m.dat"))


@pytest.mark.parametrize("case, a, b, rows, prelude, want", CASES, ids=[c[0] for c in CASES])
def test_columns_over_sets_of_texts_keep_their_values_and_names(tmp_path, case, a, b, rows, prelude, want):
    model = MODEL % rows
    if prelude:
        model = model.replace("dvar float+ x[A][R][B];", prelude + "\ndvar float+ x[A][R][B];")
    (tmp_path / "m.mod").write_text(model)
    (tmp_path / "m.dat").write_text(data(a, b))
    for path, solve in (("tarvo.solve", by_solve), ("script", by_script)):
        assert solve(tmp_path) == pytest.approx(want, abs=1e-6), path


# The columns of a product enter the index at once; a name declared after
# them still meets them.
@pytest.mark.parametrize("dims, data_text", [("[1..2][1..2]", ""), ("[A][A]", 'A = {"1", "2"};')],
                         ids=["ranges", "texts"])
def test_a_scalar_spelled_like_a_column_declared_before_it_is_refused(tmp_path, dims, data_text):
    (tmp_path / "m.mod").write_text(
        ("{string} A = ...;\n" if data_text else "")
        + f"dvar float+ z{dims};\ndvar float+ z_1_2;\nminimize z_1_2;\nsubject to {{ z_1_2 >= 1; }}\n"
    )
    (tmp_path / "m.dat").write_text(data_text)
    with pytest.raises(SemanticError, match=r"Duplicate column name 'z_1_2'.*declared before it"):
        by_solve(tmp_path)
