"""The constraint pass as the build pipeline runs it: its script lines, the
symbolic-boolean mode restored however the pass ends, one row numbering per
block whichever way rows arrive, the collected bounds and auxiliary list
across passes, and the metadata lines refreshed after the pass."""

import pytest

from support.nodes import cmp, cons, dvar, model, name, num
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import SciPyCSCCodeGenerator, _ConstraintBuildContext, _ConstraintBuildState


def generator(constraints=(), declarations=(dvar("x", "float+"), dvar("y", "float+")), objective=None):
    return SciPyCSCCodeGenerator(model(declarations, objective=objective, constraints=constraints))


def passed(gen):
    """Runs the passes before the constraint pass; the number of script lines so far."""
    gen._build_variables()
    gen._build_objective()
    return len(gen.scipy_code_lines)


def test_a_model_without_constraints_gets_empty_blocks():
    gen = generator()
    start = passed(gen)
    gen._build_constraints()
    assert gen.scipy_code_lines[start:] == [
        "# Constraints (sparse)",
        "from scipy.sparse import csr_matrix",
        "A_eq_rows = []", "A_eq_cols = []", "A_eq_data = []", "b_eq = []",
        "A_ub_rows = []", "A_ub_cols = []", "A_ub_data = []", "b_ub = []",
        "A_eq = csr_matrix((A_eq_data, (A_eq_rows, A_eq_cols)), shape=(0, 2)) if len(b_eq) > 0 else None",
        "A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(0, 2)) if len(b_ub) > 0 else None",
    ]
    assert list(gen.A_eq) == [] and list(gen.A_ub) == [] and gen.b_eq == [] and gen.b_ub == []


def test_rows_of_both_blocks_reach_the_script_lines():
    gen = generator([cons(name("x"), "<=", num(4)), cons(name("y"), "==", name("x")),
                     cons(name("y"), ">=", num(1))])
    start = passed(gen)
    gen._build_constraints()
    lines = gen.scipy_code_lines[start:]
    assert lines[2:10] == ["A_eq_rows = [0, 0]", "A_eq_cols = [0, 1]", "A_eq_data = [-1.0, 1.0]", "b_eq = [0.0]",
                           "A_ub_rows = [0, 1]", "A_ub_cols = [0, 1]", "A_ub_data = [1.0, -1.0]",
                           "b_ub = [4.0, -1.0]"]
    assert lines[10].endswith("shape=(1, 2)) if len(b_eq) > 0 else None")
    assert lines[11].endswith("shape=(2, 2)) if len(b_ub) > 0 else None")


@pytest.mark.parametrize("before", [None, False, True])
@pytest.mark.parametrize("constraints, error", [
    ([cons(name("x"), "<=", num(1))], None),
    ([cons(name("x"), "<=", num(1)), {"type": "unknown_kind"}], SemanticError),
    (None, KeyError),
])
def test_the_pass_leaves_the_callers_symbolic_mode_however_it_ends(before, constraints, error):
    gen = generator(constraints or ())
    if constraints is None:
        del gen.ast["constraints"]
        gen.ast = gen.ast
    passed(gen)
    if before is not None:
        gen._allow_symbolic_bool = before
    if error:
        with pytest.raises(error):
            gen._build_constraints()
    else:
        gen._build_constraints()
    assert getattr(gen, "_allow_symbolic_bool", None) is before


def test_a_failed_pass_finalises_nothing():
    gen = generator([cons(name("x"), "<=", num(1)), {"type": "unknown_kind"}])
    start = passed(gen)
    gen.A_ub = [[5.0, 0.0]]
    gen.b_ub = [9.0]
    with pytest.raises(SemanticError, match=r"^Semantic Error: the back end does not take a node of kind "
                                            r"'unknown_kind' as a constraint\.$"):
        gen._build_constraints()
    assert list(gen.A_ub) == [[5.0, 0.0]] and gen.b_ub == [9.0]
    assert gen.scipy_code_lines[start:] == ["# Constraints (sparse)"]


def test_rows_from_every_source_share_one_numbering_per_block():
    # A general row, a truth-column request that appends rows and then fails,
    # a relation row, and another general row: each block's rows are numbered
    # 0, 1, 2, ... without a gap or a repeat, one right-hand side per row.
    gen = generator(declarations=[dvar("x", "int+"), dvar("y", "int+"), dvar("b", "boolean")])
    passed(gen)
    state = _ConstraintBuildState()
    ctx = _ConstraintBuildContext(state=state, comparison_truth_cache={}, subtree_var_cache={})
    gen._handle_constraint(ctx, cons(name("x"), "<=", num(5)))
    failing = {"type": "and", "left": cmp(">=", name("x"), num(2)), "right": {"type": "no_such_node"}}
    assert gen._try_expr(ctx, failing) is None
    grown = len(state.b_ub)
    assert grown > 1 and state.ub_row_idx == grown
    gen._emit_bool_relation(state, "b", "x", "<=")
    gen._handle_constraint(ctx, cons(name("y"), "==", num(2)))
    gen._handle_constraint(ctx, cons(name("y"), ">=", num(1)))
    assert state.ub_row_idx == len(state.b_ub) == grown + 2
    assert state.eq_row_idx == len(state.b_eq) == 1
    # (rows switched by big-M are written when the pass ends, with the M the
    # whole model allows; the orphaned truth column's row that has none goes)
    gen._finalize_constraint_state(state)
    assert sorted(set(state.A_ub_rows)) == list(range(len(state.b_ub)))
    assert [-1.0 if n == "x" else 1.0 if n == "b" else 0.0 for n in gen.var_names] in list(gen.A_ub)
    assert list(gen.A_ub)[-1][gen.var_names.index("y")] == -1.0 and gen.b_ub[-1] == -1.0


@pytest.mark.parametrize("triplets, error, message", [
    (dict(A_ub_rows=[0], A_ub_cols=[1], A_ub_data=[float("nan")], b_ub=[1.0], ub_row_idx=1), SemanticError,
     "Semantic Error: the coefficient float('nan') of column 'é' in less-or-equal row 0 is undefined (NaN)."),
    (dict(A_eq_rows=[0, 0], A_eq_cols=[0, 1], A_eq_data=[1.0, 1e16], b_eq=[1.0], eq_row_idx=1), SemanticError,
     "Semantic Error: the coefficient 1e+16 of column 'é' in equality row 0 is too large for the solvers"),
    (dict(A_eq_rows=[0], A_eq_cols=[0], A_eq_data=[2.0], b_eq=[1e20], eq_row_idx=1), SemanticError,
     "Semantic Error: the right-hand side 1e+20 of equality row 0 (columns 'x') is too large"),
    (dict(A_ub_rows=[0], A_ub_cols=[7], A_ub_data=[1.0], b_ub=[1.0], ub_row_idx=1), IndexError,
     "list index out of range"),
], ids=["nan-entry", "large-entry", "large-right-hand-side", "column-outside"])
def test_a_block_the_solvers_cannot_take_is_refused_and_the_state_kept(triplets, error, message):
    # The blocks are checked and compressed with the interpreter lock let go;
    # what fails there comes out as it did, and the state keeps its triplets.
    gen = generator(declarations=[dvar("x", "float+"), dvar("é", "float+")])
    passed(gen)
    state = _ConstraintBuildState(**triplets)
    before = repr(state)
    with pytest.raises(error) as caught:
        gen._finalize_constraint_state(state)
    assert str(caught.value).startswith(message)
    assert repr(state) == before


def test_collected_bounds_persist_and_the_auxiliary_list_starts_afresh():
    gen = generator([cons(name("x"), "<=", num(7))])
    passed(gen)
    gen._collected_lbs = {"w": 1.0}
    gen._collected_ubs = {"x": 9.0, "w": 3.0}
    gen.aux_created = ["from_before"]
    gen._build_constraints()
    assert gen._collected_lbs == {"w": 1.0}
    assert gen._collected_ubs == {"x": 7.0, "w": 3.0}
    assert gen.aux_created == []


def test_a_generator_built_twice_gives_the_same_problem():
    gen = generator([cons(name("x"), ">=", num(2)), cons(name("y"), "<=", name("x"))], objective=name("y"))
    first = gen.build_problem()
    second = gen.build_problem()
    for field in ("var_names", "b_eq", "b_ub"):
        assert getattr(first, field) == getattr(second, field)
    assert list(first.A_ub) == list(second.A_ub)


@pytest.mark.parametrize("costs, expected", [
    ([3.0], [3.0, 0.0]),
    ([3.0, 4.0, 5.0], [3.0, 4.0]),
])
def test_the_cost_vector_is_padded_or_cut_to_the_columns(costs, expected):
    gen = generator()
    passed(gen)
    gen.c = costs
    gen.var_names = ["x", "y"]
    gen._build_constraints()
    assert gen.c == expected
    assert f"c = {expected!r}" in gen.scipy_code_lines
    assert "var_names = ['x', 'y']" in gen.scipy_code_lines
    assert "bounds = [[0, None], [0, None]]" in gen.scipy_code_lines
