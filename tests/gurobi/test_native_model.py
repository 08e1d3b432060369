"""The gurobipy back end takes the compiler's handle (OPLCompiler()._parse_native)
in place of the tree and data, as the SciPy back end does: the script is the
one the map tree gives, and the tree it shows is the one parse() gives."""
import pytest

from support import EXAMPLES_DIR
from support.random_models import random_model
from tarvo.mip_emit import GurobiCodeGenerator
from tarvo.tarvo_core import OPLCompiler


def cases():
    for folder in sorted(EXAMPLES_DIR.iterdir()):
        if folder.is_dir():
            mod = next(folder.glob("*.mod"))
            dat = next(folder.glob("*.dat"), None)
            yield pytest.param(mod.read_text(), dat.read_text() if dat else None, id=folder.name)
    for wide in (False, True):
        for seed in range(0, 200, 40):
            model = random_model(seed, wide=wide)
            yield pytest.param(model.text(), model.data(), id=f"{'wide' if wide else 'plain'}-{seed}")


def outcome(work):
    try:
        return work()
    except Exception as exc:
        return f"{type(exc).__name__}: {exc}"


@pytest.mark.parametrize("model, data", cases())
def test_the_handle_writes_the_script_the_map_tree_writes(model, data):
    compiler = OPLCompiler()
    tree, values = compiler.parse(model, data)
    from_handle = GurobiCodeGenerator(compiler._parse_native(model, data)[0])
    assert from_handle.ast == tree
    assert (outcome(from_handle.generate_code)
            == outcome(GurobiCodeGenerator(*compiler.parse(model, data)).generate_code))


def test_a_handle_is_refused_with_data_or_once_taken():
    handle, _ = OPLCompiler()._parse_native("dvar float+ x;\nminimize x;\n")
    with pytest.raises(TypeError, match="'data_dict' must be None"):
        GurobiCodeGenerator(handle, {})
    assert "x" in GurobiCodeGenerator(handle).generate_code()
    with pytest.raises(ValueError, match="handed to a back end already; parse the model again"):
        GurobiCodeGenerator(handle)
