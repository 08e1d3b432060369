"""The emitted script only solves the model: no text of the model tree (names,
strings, iterators, fields), however it was built, runs as code or rebinds a
name the script relies on."""
import contextlib
import io
import json

import pytest

from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler

PAYLOADS = ["\nINJECTED = True\n#", "\rINJECTED = True\r#", "\u2028INJECTED = True", "\x00INJECTED = True",
            "\x0bINJECTED = True", "\x85INJECTED = True"]


def run(code):
    ns = {}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<tarvo-scipy>", "exec"), ns)
    return ns


def renamed(tree, old, new):
    """The tree after a JSON round trip, with every text `old` replaced by `new`."""
    return json.loads(json.dumps(tree).replace(json.dumps(old), json.dumps(new)))


@pytest.mark.parametrize("payload", PAYLOADS)
@pytest.mark.parametrize("model, text", [
    # an iterator of an objective sum: written into the symbolic-objective comment
    ("dvar float x[1..3] in 0..1; maximize sum(i in 1..3) x[i]; subject to { }", "i"),
    # a field of a tuple in a sum
    ("tuple T { int k; float w; } {T} S = {<1, 2.0>}; dvar float x[1..1] in 0..1;"
     "maximize sum(t in S) t.w * x[t.k]; subject to { }", "w"),
])
def test_model_text_never_runs_as_code(model, text, payload):
    ast, data = OPLCompiler().parse(model)
    evil = renamed(ast, text, text + payload)
    code = SciPyCSCCodeGenerator(evil, data).generate_code()
    ns = run(code)
    assert "INJECTED" not in ns
    assert ns["results_container"]["scipy_output"]["status"] == "OPTIMAL"


@pytest.mark.parametrize("name, written", [
    # Python folds identifiers to NFKC: these are `sense`, `print` and `if` to
    # it, so the script writes them apart as it writes those
    ("\uff53\uff45\uff4e\uff53\uff45", "sense_"),
    ("\U0001d429rint", "print_"),
    ("\uff49\uff46", "if_"),
])
def test_names_are_written_as_python_reads_them(name, written):
    ast, _ = OPLCompiler().parse("dvar float x in 0..1; maximize x; subject to { }")
    ast["declarations"].insert(0, {"type": "parameter_inline", "name": name, "value_type": "float", "value": 1.0,
                                   "lineno": 7})
    code = SciPyCSCCodeGenerator(ast, {}).generate_code()
    assert f"\n{written} = 1.0\n" in code
    assert run(code)["results_container"]["scipy_output"]["status"] == "OPTIMAL"


def test_two_names_python_reads_alike_are_refused():
    ast, _ = OPLCompiler().parse("dvar float x in 0..1; maximize x; subject to { }")
    for i, name in enumerate(["cap", "\uff43\uff41\uff50"]):
        ast["declarations"].insert(0, {"type": "parameter_inline", "name": name, "value_type": "float",
                                       "value": 1.0 + i, "lineno": 1 + i})
    with pytest.raises(SemanticError, match="are the same name to Python \\('cap'\\)"):
        SciPyCSCCodeGenerator(ast, {}).generate_code()
