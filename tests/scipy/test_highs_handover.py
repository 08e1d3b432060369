"""The model HiGHS is handed by the solve policy (tarvo.solve and the SciPy
script alike): whatever order the problem holds its entries in, HiGHS holds
exactly the model a row-wise handover gives it, the entries of at most 1e-12
left out (one of 5e-10 is kept: HiGHS's own default would drop it), and it
solves to the same optimum."""

import highspy
import numpy as np
import pytest

import tarvo._solve_policy as policy

# Three rows over four columns: (row, column, value) in row order, with an
# entry small enough to be left out and one just large enough to stay.
ENTRIES = [(0, 0, 1.0), (0, 2, 2.0), (0, 3, 5e-10), (1, 1, 1.0), (1, 2, 5e-13), (1, 3, -1.0), (2, 0, 1.0), (2, 1, 1.0),
           (2, 3, 1.0)]

ORDERS = {
    "by row": lambda e: (e[0], e[1]),
    "by column": lambda e: (e[1], e[0]),
    "by column, rows descending": lambda e: (e[1], -e[0]),
    "by value": lambda e: (e[2], e[1]),
}


def problem(entries):
    rows, cols, values = (np.array(k) for k in zip(*entries))
    return policy.Problem(
        [-1.0, -2.0, -1.0, 1.0],
        [0.0, 0.0, 0.0, 0.0],
        [4.0, np.inf, 3.0, 10.0],
        [False, True, False, False],
        (rows, cols, values),
        [-np.inf, -2.0, 1.0],
        [6.0, 2.0, 7.0],
    )


def handed(p):
    """The HiGHS model the policy makes of `p`, and the run over it."""
    models = []
    run = policy.highs_run(p, models=models)
    return models[0], run


def row_wise_reference(p):
    """HiGHS handed the problem's rows (which it turns into columns itself)."""
    keep = np.abs(p.values) > policy.SMALL_ENTRY
    order = np.argsort(p.rows[keep], kind="stable")
    rows, cols, values = p.rows[keep][order], p.cols[keep][order], p.values[keep][order]
    start = np.concatenate([[0], np.cumsum(np.bincount(rows, minlength=p.row_lower.size))[:-1]])
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.setOptionValue("small_matrix_value", policy.SMALL_ENTRY)
    h.passModel(p.c.size, p.row_lower.size, values.size, int(highspy.MatrixFormat.kRowwise),
                int(highspy.ObjSense.kMinimize), 0.0, p.c, p.lower, p.upper, p.row_lower, p.row_upper,
                start.astype(np.int32), cols.astype(np.int32), values, p.integer.astype(np.uint8))
    return h


def model_of(h):
    lp = h.getLp()
    a = lp.a_matrix_
    return (a.format_, list(a.start_), list(a.index_), list(a.value_), list(lp.col_cost_), list(lp.col_lower_),
            list(lp.col_upper_), list(lp.row_lower_), list(lp.row_upper_), list(lp.integrality_))


@pytest.mark.parametrize("order", ORDERS)
def test_highs_holds_the_model_a_row_wise_handover_gives(order):
    p = problem(sorted(ENTRIES, key=ORDERS[order]))
    h, run = handed(p)
    reference = row_wise_reference(p)
    assert model_of(h) == model_of(reference)
    answer = policy.settle(run, p, 1e-6)
    reference.run()
    assert answer.status == policy.OPTIMAL
    assert p.worst_fault(answer.x) is None
    assert answer.fun == pytest.approx(reference.getInfo().objective_function_value)


def test_a_problem_without_entries_is_handed_as_columns_alone():
    p = policy.Problem([1.0, -1.0], [0.0, 0.0], [2.0, 3.0], [False, False], None, [], [])
    h, run = handed(p)
    assert list(h.getLp().a_matrix_.start_) == [0, 0, 0]
    answer = policy.settle(run, p, None)
    assert answer.status == policy.OPTIMAL and answer.x.tolist() == [0.0, 3.0]


@pytest.mark.parametrize("column", [-1, 4])
def test_an_entry_outside_the_columns_is_refused(column):
    p = problem(ENTRIES + [(1, column, 3.0)])
    with pytest.raises(ValueError, match="an entry lies outside its columns"):
        handed(p)


def test_entries_the_solve_sorts_by_column_are_handed_with_their_starts():
    # tarvo.solve's check holds the rows' entries by column (a counting
    # sort) and says where each column starts: HiGHS takes them as they are.
    from tarvo.model_files import entries_by_column

    kept = [e for e in ENTRIES if abs(e[2]) > policy.SMALL_ENTRY]
    start = np.array([0, 3, 5, 8])
    index = np.array([e[1] for e in kept])
    value = np.array([e[2] for e in kept])
    rows, cols, values, starts = entries_by_column(start, index, value, 4)
    assert list(zip(rows.tolist(), cols.tolist(), values.tolist())) == sorted(kept, key=lambda e: (e[1], e[0]))
    assert starts.tolist() == [0, 2, 4, 5, 8]
    # (the check may leave the columns out: the starts say them)
    lean = entries_by_column(start, index, value, 4, columns=False)
    assert lean[1] is None and [a.tolist() for a in (lean[0], lean[2], lean[3])] == [
        a.tolist() for a in (rows, values, starts)
    ]
    p = problem(list(zip(rows, cols, values)))
    p.column_starts = starts
    h, run = handed(p)
    assert model_of(h) == model_of(row_wise_reference(p))
    assert policy.settle(run, p, 1e-6).status == policy.OPTIMAL
