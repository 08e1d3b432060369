"""Models built through the SciPy back end, for its tests: a generator over
node trees, OPL text built into a generator or solved through the emitted
SciPy/HiGHS script, builds forced to the reference walk, the rows of a
record, and the rows of a build state solved with some columns fixed."""
import contextlib
import io
import warnings

import numpy as np
import pytest
from scipy.optimize import linprog

from support.nodes import num
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator, _ConstraintBuildContext, _ConstraintBuildState, _use_reference_walk
from tarvo.tarvo_core import OPLCompiler


def generator(declarations=(), data=None, columns=()):
    """A generator over `declarations` whose column model holds `columns`."""
    gen = SciPyCSCCodeGenerator({"declarations": list(declarations),
                                 "objective": {"type": "minimize", "expression": num(0)}, "constraints": []},
                                data or {})
    if columns:
        gen.var_names = list(columns)
        gen.var_indices = {c: k for k, c in enumerate(columns)}
    return gen


def generator_with_columns(declarations, constraints=(), data=None, build=True):
    """A generator over `declarations` and `constraints` that has run its
    variable pass (the columns and their bounds), unless `build` is false."""
    gen = SciPyCSCCodeGenerator({"declarations": list(declarations), "constraints": list(constraints),
                                 "objective": {"type": "minimize", "expression": num(0)}}, data or {})
    if build:
        gen._build_variables()
    return gen


def error_of(fn, exc=SemanticError):
    """The message of the error `fn` raises."""
    with pytest.raises(exc) as info:
        fn()
    return str(info.value)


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
    with contextlib.redirect_stdout(io.StringIO()):
        return run_script(gen.generate_code())


def run_script(code, namespace=None):
    """Runs an emitted script in a namespace of its own (or the one given); its results map."""
    ns = {} if namespace is None else namespace
    exec(compile(code, "<tarvo-scipy>", "exec"), ns)
    return ns["results_container"]["scipy_output"]


@contextlib.contextmanager
def reference_walk():
    """Builds inside take the tree walk only, every column looked up by name."""
    before = _use_reference_walk(True)
    try:
        yield
    finally:
        _use_reference_walk(before)


def rows(gen, rec, block):
    """The rows of one block ("ub" or "eq") as ({column: coefficient}, rhs)."""
    a, b = (rec.A_ub, rec.b_ub) if block == "ub" else (rec.A_eq, rec.b_eq)
    return [({gen.var_names[j]: v for j, v in enumerate(r) if v}, rhs) for r, rhs in zip(a, b)]


def context(gen):
    """A build context over a fresh build state and the generator's long-lived caches."""
    return _ConstraintBuildContext(state=_ConstraintBuildState(), comparison_truth_cache=gen._comparison_truth_cache,
                                   subtree_var_cache=gen._bool_subtree_cache)


class Problem:
    """The rows built so far, finalised and solved with some columns fixed."""

    def __init__(self, gen, state):
        gen._finalize_constraint_state(state)
        self.gen = gen
        self.a_ub = np.array(list(gen.A_ub)) if len(gen.b_ub) else None
        self.a_eq = np.array(list(gen.A_eq)) if len(gen.b_eq) else None
        self.b_ub = list(gen.b_ub) or None
        self.b_eq = list(gen.b_eq) or None

    def solve(self, fix, costs=None):
        n = len(self.gen.var_names)
        bounds = [list(b) for b in self.gen.bounds]
        for col, v in fix.items():
            bounds[self.gen.var_indices[col]] = [v, v]
        c = np.zeros(n)
        for col, v in (costs or {}).items():
            c[self.gen.var_indices[col]] = v
        # with the integrality tolerance the switched rows ask for, as every solve path sets it
        with warnings.catch_warnings():
            warnings.filterwarnings("ignore", message="Unrecognized options detected")
            res = linprog(c, A_ub=self.a_ub, b_ub=self.b_ub, A_eq=self.a_eq, b_eq=self.b_eq, bounds=bounds,
                          integrality=self.gen.integrality, method="highs",
                          options={"mip_feasibility_tolerance": self.gen.integrality_tolerance})
        assert res.status in (0, 2), res.message
        return res

    def feasible(self, **fix):
        return self.solve(fix).status == 0

    def truth(self, column, **fix):
        """The values the 0/1 column may take with the given columns fixed."""
        return {v for v in (0, 1) if self.feasible(**fix, **{column: v})}
