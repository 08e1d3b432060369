"""Differential test of the logical constraint forms: small random models over
a few integer and boolean variables with small domains, written in the
modelling language, solved by every path of every back end, and solved again
here by enumerating every assignment. The optima (or the infeasibility) must
agree. The models are those of tests/support/logic_models.py: random ones,
and a table of hand-written ones that name each logical form."""
import pytest

from support.logic_models import (
    LOGIC_TABLE,
    disagreement,
    enumerate_optimum,
    enumerate_table_optimum,
    random_model,
    table_disagreement,
    table_model,
)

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


@pytest.mark.parametrize("sense", ["minimize", "maximize"])
@pytest.mark.parametrize("name", list(LOGIC_TABLE))
def test_table_of_logical_models_matches_enumeration(name, sense, backend):
    text, checks, coefs = table_model(name, sense)
    expected = enumerate_table_optimum(checks, coefs, sense)
    for path, out in backend.solve_all(text).items():
        wrong = table_disagreement(out, expected, checks, coefs)
        assert wrong is None, f"{path}: {wrong}\n{text}"
