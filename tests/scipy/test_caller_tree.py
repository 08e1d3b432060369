"""A build reads the caller's model tree and data without changing them,
but for the one documented rewrite: the constraint dispatcher strips the
parentheses around a constraint node's operands (and turns a comparison
compared with true or false into the comparison, or its negation) in place."""
import copy

import pytest

from support import EXAMPLES_DIR as EXAMPLES
from support.random_models import random_model
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler


def strip_operand_parens(node):
    """The documented in-place rewrite, applied to a copy: every constraint
    node's operands without their enclosing parentheses."""
    if isinstance(node, list):
        return [strip_operand_parens(n) for n in node]
    if not isinstance(node, dict):
        return node
    out = {k: strip_operand_parens(v) for k, v in node.items()}
    if out.get("type") == "constraint":
        for side in ("left", "right"):
            while isinstance(out.get(side), dict) and out[side].get("type") == "parenthesized_expression" \
                    and isinstance(out[side].get("expression"), dict):
                out[side] = out[side]["expression"]
    return out


def models():
    for d in sorted(p for p in EXAMPLES.iterdir() if p.is_dir()):
        mod = next(d.glob("*.mod"))
        dat = next(d.glob("*.dat"), None)
        yield d.name, mod.read_text(encoding="utf-8"), dat and dat.read_text(encoding="utf-8")
    for seed in range(60):
        m = random_model(seed)
        yield f"random {seed}", m.text(), m.data()


@pytest.mark.parametrize("label, model, data", list(models()), ids=lambda v: v if isinstance(v, str) and
                         len(v) < 20 else None)
def test_a_build_leaves_the_callers_tree_and_data_as_they_were(label, model, data):
    ast, data_dict = OPLCompiler().parse(model, data)
    tree_before, data_before = copy.deepcopy(ast), copy.deepcopy(data_dict)
    try:
        SciPyCSCCodeGenerator(ast, data_dict).build_problem()
    except Exception:
        pass  # a refused model must not have changed the tree either
    assert data_dict == data_before
    assert strip_operand_parens(ast) == strip_operand_parens(tree_before)
