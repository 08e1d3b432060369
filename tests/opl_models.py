"""Shared by the tests of constraint forms: OPL text built into a generator,
solved through the emitted SciPy/HiGHS script, and the rows of a record."""
import contextlib
import io

from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler


def build(text, data=None, extra=()):
    """The generator and problem record of a model; `extra` constraint nodes are appended."""
    ast, d = OPLCompiler().parse(text, data)
    ast["constraints"].extend(extra)
    gen = SciPyCSCCodeGenerator(ast, d)
    return gen, gen.build_problem()


def solve(text, data=None, extra=()):
    """The results map the emitted script leaves for a model."""
    ast, d = OPLCompiler().parse(text, data)
    ast["constraints"].extend(extra)
    gen = SciPyCSCCodeGenerator(ast, d)
    ns = {}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(gen.generate_code(), "<tarvo-scipy>", "exec"), ns)
    return ns["results_container"]["scipy_output"]


def rows(gen, rec, block):
    """The rows of one block ("ub" or "eq") as ({column: coefficient}, rhs)."""
    a, b = (rec.A_ub, rec.b_ub) if block == "ub" else (rec.A_eq, rec.b_eq)
    return [({gen.var_names[j]: v for j, v in enumerate(r) if v}, rhs) for r, rhs in zip(a, b)]
