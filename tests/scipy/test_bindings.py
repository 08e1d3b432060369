"""What the binding layer promises callers beyond single operations: generator
attributes that come into being during a build, and the syntax error class
that travels between processes."""

import pickle

import pytest

from support.nodes import model
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler, OPLSyntaxError

# (attribute, value set, value read back)
LATER_ATTRIBUTES = [
    ("integrality", [1, 0, 1], [1, 0, 1]),
    ("tuple_types", {"Arc": [{"name": "from"}, {"name": "to"}]}, {"Arc": [{"name": "from"}, {"name": "to"}]}),
    ("_allow_symbolic_bool", 1, True),
    ("_allow_symbolic_bool", [], False),
    ("_collected_lbs", {"x": 1.5}, {"x": 1.5}),
    ("_collected_ubs", {("y", 2): 4.0}, {("y", 2): 4.0}),
    ("aux_created", ["_baux0", "or_flag"], ["_baux0", "or_flag"]),
    ("_impl_counter", 7, 7),
]


@pytest.mark.parametrize("name, value, read_back", LATER_ATTRIBUTES)
def test_attribute_made_later_is_absent_until_set_then_reads_back(name, value, read_back):
    gen = SciPyCSCCodeGenerator(model())
    with pytest.raises(AttributeError) as info:
        getattr(gen, name)
    assert str(info.value) == f"'SciPyCSCCodeGenerator' object has no attribute '{name}'"
    setattr(gen, name, value)
    assert hasattr(gen, name)
    out = getattr(gen, name)
    assert out == read_back and type(out) is type(read_back)
    # a second generator still lacks it
    assert not hasattr(SciPyCSCCodeGenerator(model()), name)


def test_syntax_error_pickles_with_its_report_and_position():
    with pytest.raises(OPLSyntaxError) as info:
        OPLCompiler().compile_model("dvar float x\nminimize x;")
    err = info.value
    assert type(err).__module__ == "tarvo.tarvo_core"
    back = pickle.loads(pickle.dumps(err))
    assert type(back) is OPLSyntaxError
    assert str(back) == str(err)
    assert (back.msg, back.filename, back.lineno, back.offset, back.column, back.text) == \
        (err.msg, err.filename, err.lineno, err.offset, err.column, err.text)
