"""Differential test of the logical constraint forms: small random models over
a few integer and boolean variables with small domains, written in the
modelling language, solved by every path of every back end, and solved again
here by enumerating every assignment. The optima (or the infeasibility) must
agree. The models are those of tests/support/logic_models.py."""
import pytest

from support.logic_models import disagreement, enumerate_optimum, random_model

pytestmark = pytest.mark.gurobi_waits("its declaration and constraint passes")

SEEDS = list(range(60))


@pytest.mark.parametrize("seed", SEEDS)
def test_random_logical_model_matches_enumeration(seed, backend):
    text, checks, coefs, sense = random_model(seed)
    expected = enumerate_optimum(checks, coefs, sense)
    for path, out in backend.solve_all(text).items():
        wrong = disagreement(out, expected, checks)
        assert wrong is None, f"{path}: {wrong}\n{text}"


def test_the_table_covers_every_kind_of_constraint():
    texts = "\n".join(random_model(seed)[0] for seed in SEEDS)
    for marker in ("=>", "||", "&&", "!=", "sum(", "== true", "== false", ": i != 2", "x > 0 =>", "* (z[i]",
                   ") == b;"):
        assert marker in texts, marker
