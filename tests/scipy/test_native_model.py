"""The model handle: every path from a file hands the back end the
compiler's tree natively (`OPLCompiler()._parse_native`), with no Python tree
in between. What the SciPy back end builds, and what either back end's script
says, must be what the map tree gives, and the handle is refused where it
cannot be read."""

import ctypes
import random

import pytest

from support import EXAMPLES_DIR
from support.random_models import random_model
from tarvo.mip_emit import GurobiCodeGenerator
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler

BIG_NUMBERS = ("""\
int big = 123456789012345678901234567890;
float far = 1e25;
dvar float x in 0..5;
maximize x + (big > 0 ? 1 : 0);
subject to { c: x <= 1e21; d: x <= far; }
""", None)

DATA_SHAPES = ("""\
{string} S = ...;
tuple arc { string a; string b; }
{arc} A = ...;
float cost[A] = ...;
int pick[S] = ...;
dvar float flow[A] in 0..10;
minimize sum(e in A) cost[e] * flow[e];
subject to {
  forall(s in S) out: sum(e in A: e.a == s) flow[e] >= pick[s];
  -3 <= flow[<"p", "q">] - flow[<"q", "p">] <= 3;
}
""", """\
S = {"p", "q"};
A = {<"p", "q">, <"q", "p">};
cost = [2.5, 4.5];
pick = #[p: 1, q: 2]#;
""")


# Written-out terms that repeat: the same literals, indexed names and
# products at the top, inside forall and sum, in a dexpr, with 1 and 1.0,
# 0.0 and -0.0 apart.
REPEATED_TERMS = ("""\
int n = 3;
dvar float+ x[1..4];
dvar int y[1..3] in 0..10;
dexpr float d = 2 * x[1] + 2 * x[1];
maximize 3 * x[1] + 3 * x[2] + 1.0 * x[3] - 0.0 * x[4] + -0.0 * x[4] + d + sum(i in 1..n) 2 * y[i];
subject to {
  a: 3 * x[1] + 3 * x[2] <= 10;
  b: 3 * x[1] + 1 * x[2] + 1.0 * x[3] <= 12;
  forall(i in 1..n) c: 2 * y[i] + 3 * x[1] + 2 * y[1] <= 7 + i;
  e: 2 * x[1] <= 2 * n;
  2 * y[1] >= 1;
  x[4] <= 1e21;
}
""", None)


def written_rows(rows=400, columns=60, seed=3):
    """Rows as another program writes them: labelled, with many distinct
    labels, coefficients and products, so the native tables grow often."""
    rng = random.Random(seed)
    lines = [f"dvar float+ x[1..{columns}];", f"minimize sum(i in 1..{columns}) x[i];", "subject to {"]
    for k in range(rows):
        terms = " + ".join(f"{rng.choice([rng.randint(1, 9), rng.randint(1, 90) / 8])} * x[{rng.randint(1, columns)}]"
                           for _ in range(5))
        lines.append(f"  row{k}: {terms} >= {rng.randint(1, 50)};")
    return "\n".join([*lines, "}", ""]), None


def example_cases():
    for folder in sorted(EXAMPLES_DIR.iterdir()):
        if folder.is_dir():
            mod = next(folder.glob("*.mod"))
            dat = next(folder.glob("*.dat"), None)
            yield pytest.param(mod.read_text(), dat.read_text() if dat else None, id=folder.name)


def random_cases():
    for wide in (False, True):
        for seed in range(0, 200, 25):
            model = random_model(seed, wide=wide)
            yield pytest.param(model.text(), model.data(), id=f"{'wide' if wide else 'plain'}-{seed}")


def problem_fields(problem):
    def plain(value):
        return value.toarray().tolist() if hasattr(value, "toarray") else value

    return {name: repr(plain(getattr(problem, name)))
            for name in ("A_eq", "b_eq", "A_ub", "b_ub", "c", "bounds", "integrality", "var_names",
                         "objective_offset")}


def outcome(work):
    try:
        return work()
    except Exception as exc:
        return f"{type(exc).__name__}: {exc}"


CASES = [*example_cases(), *random_cases(), pytest.param(*BIG_NUMBERS, id="big-numbers"),
         pytest.param(*REPEATED_TERMS, id="repeated-terms"), pytest.param(*written_rows(), id="written-rows"),
         pytest.param(*DATA_SHAPES, id="data-shapes")]


@pytest.mark.parametrize("model, data", CASES)
def test_the_handle_builds_what_the_map_tree_builds(model, data):
    compiler = OPLCompiler()
    tree, values = compiler.parse(model, data)
    from_maps = SciPyCSCCodeGenerator(*compiler.parse(model, data))
    from_handle = SciPyCSCCodeGenerator(compiler._parse_native(model, data)[0])
    # The tree and data the back end reads, item for item.
    assert from_handle.ast == tree
    assert from_handle.data_dict == from_maps.data_dict
    assert (outcome(lambda: problem_fields(from_handle.build_problem(arrays=True)))
            == outcome(lambda: problem_fields(from_maps.build_problem(arrays=True))))
    # The script reads every part of the tree.
    again = SciPyCSCCodeGenerator(compiler._parse_native(model, data)[0])
    assert outcome(again.generate_code) == outcome(SciPyCSCCodeGenerator(tree, values).generate_code)


@pytest.mark.parametrize("model, data", CASES)
def test_the_gurobi_back_end_writes_from_the_handle_what_it_writes_from_the_map_tree(model, data):
    compiler = OPLCompiler()
    tree, values = compiler.parse(model, data)
    from_handle = GurobiCodeGenerator(compiler._parse_native(model, data)[0])
    assert from_handle.ast == tree
    assert outcome(from_handle.generate_code) == outcome(GurobiCodeGenerator(tree, values).generate_code)


def test_the_handle_gives_the_included_files_table(tmp_path):
    (tmp_path / "part.mod").write_text("dvar float+ x;\n")
    model = 'include "part.mod";\nmaximize x;\nsubject to { x <= 2; }\n'
    handle, includes = OPLCompiler()._parse_native(model, model_name=str(tmp_path / "main.mod"))
    tree, _ = OPLCompiler().parse(model, model_name=str(tmp_path / "main.mod"))
    assert includes == tree["includes"]
    assert SciPyCSCCodeGenerator(handle).build_problem().var_names == ["x"]
    assert OPLCompiler()._parse_native("dvar float x;\nminimize x;\n")[1] is None


def other_build_handle():
    new = ctypes.pythonapi.PyCapsule_New
    new.restype = ctypes.py_object
    new.argtypes = (ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p)
    name = ctypes.create_string_buffer(b"tarvo.native_model:another-build")
    handle = new(ctypes.addressof(name), name, None)
    return handle, name  # the name must outlive the capsule


@pytest.mark.parametrize("generator", [SciPyCSCCodeGenerator, GurobiCodeGenerator])
def test_a_handle_is_refused_where_it_cannot_be_read(generator):
    handle, _ = OPLCompiler()._parse_native("dvar float+ x;\nminimize x;\n")
    with pytest.raises(TypeError, match="'data_dict' must be None"):
        generator(handle, {})
    assert "x" in generator(handle).generate_code()
    with pytest.raises(ValueError, match="handed to a back end already; parse the model again"):
        generator(handle)
    foreign, name = other_build_handle()
    with pytest.raises(TypeError, match="comes from a tarvo module of another build"):
        generator(foreign)
    del foreign, name
