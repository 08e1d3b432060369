"""Disjunctions where one branch implies another, over a variable without
finite bounds: `A || B` where every point of A satisfies B is B, which needs
no big-M (`(p == 2) || (p > 0)` is `p > 0`), so every path of every back end
solves it alike; so does a branch that holds nowhere. Branches that imply no
other keep their meaning: the same models without a sound big-M are
refused, on every path. Each optimum worked out by hand."""

import contextlib
import io

import pytest

from tarvo.semantic_error import SemanticError

# name: (model, optimum)
IMPLIED = {
    # p > 0 alone: y reaches 4 at p >= 4 (p == 2 kept alone would hold y at 2)
    "equal, or greater": (
        "dvar float+ p; dvar float y in 0..4; maximize y; subject to { (p == 2) || (p > 0); y <= p; }",
        4,
    ),
    # n > 1 alone: 2 (1000 == n kept alone would give 1000)
    "greater, or equal, over whole numbers": (
        "dvar int+ n; minimize n; subject to { (n > 1) || (1000 == n); }",
        2,
    ),
    "greater, or equal": (
        "dvar float+ p; dvar float y in 0..4; maximize y; subject to { (p > 1) || (1000 == p); y <= p; }",
        4,
    ),
    # the conjunction holds only at p = 2, where 2*p >= 2: p reaches down to 1
    "a conjunction implying the other branch": (
        "dvar float+ p; minimize p; subject to { (2*p >= 2) || ((2 == p) && (p >= 2)); }",
        1,
    ),
    "three branches, two implying the first": (
        "dvar float+ p; minimize p; subject to "
        "{ (3*p >= 15) || (p == 5000000) || ((3*p < 15000000) && (p == 5000000)); }",
        5,
    ),
    # the two branches hold at the same points: one of them stays
    "branches implying each other": (
        "dvar float+ p; minimize p; subject to { (p == 2) || (2 == p); }",
        2,
    ),
    "a cell": (
        "dvar float+ p[1..2]; minimize p[1] + p[2]; subject to { (p[2] == 2) || (p[2] >= 1); p[1] >= 1; }",
        2,
    ),
    # x = 1 asks the disjunction, which is p >= 1: 3 - 1
    "inside an implication": (
        "dvar boolean x; dvar float+ p; maximize 3*x - p; subject to { x == 1 => ((p == 2) || (p >= 1)); }",
        2,
    ),
    # the truth is p >= 1, worth 2 at p = 1
    "in the objective": (
        "dvar float+ p; maximize 2*((p == 2) || (p >= 1)) - p;",
        1,
    ),
    # p == 0 leaves 0 to p, where 0 < 2*p fails: the branch holds nowhere
    "a branch holding nowhere": (
        "dvar float+ p; minimize p; subject to { ((p == 0) && (0 < 2*p)) || (p >= 7); }",
        7,
    ),
    "a branch whose comparisons meet nowhere": (
        "dvar float+ p; minimize p; subject to { (2*p >= 4) || ((2*p > 10) && (p == 2)); }",
        2,
    ),
    # the disjunction must fail: y != 1 and n >= 2, whose bound n >= 2 (read
    # from this very constraint) leaves n <= 1 nowhere, yet that branch is
    # what the constraint rules out
    "a disjunction that must fail": (
        "dvar int y in 0..4; dvar int n in -2..3; minimize n; subject to { !((y == 1) || (n <= 1)); }",
        2,
    ),
    "a disjunction equal to a truth the bounds decide": (
        "dvar boolean a; dvar int y in 0..4; dvar int n in -2..3; minimize n;"
        "subject to { ((y == 1) || (n <= 1)) == (a > 4); }",
        2,
    ),
    # the second branch holds 2 < p itself (written p > 2), strict end and all, and p != 0
    # all over it: p > 2 and p <= 5000000, or 2 < p, is 2 < p; y reaches 4 past 4
    "a strict comparison the implying branch holds itself": (
        "dvar float+ p; dvar float y in 0..4; maximize y; subject to "
        "{ ((2 < p) && (p != 0)) || ((p > 2) && (p <= 5000000)); y <= p; }",
        4,
    ),
    # bounded, neither branch implies the other: p = 2 is the least point
    "near miss with bounds": (
        "dvar float p in 0..10; minimize p; subject to { (p == 2) || (p >= 3); }",
        2,
    ),
}

# Over an unbounded p neither branch implies the other: still no sound big-M.
NOT_IMPLIED = {
    "equal, or greater elsewhere": "dvar float+ p; minimize p; subject to { (p == 2) || (p > 3); }",
    "apart": "dvar float+ p; minimize p; subject to { (p >= 2) || (p <= 1); }",
    # the conjunction holds at p = 2, where p >= 3 fails
    "a conjunction holding at one point": (
        "dvar float+ p; minimize p; subject to { ((p == 2) && (p >= 2)) || (p >= 3); }"
    ),
}


@pytest.mark.parametrize("case", list(IMPLIED))
def test_a_branch_implying_another_adds_nothing(backend, case):
    model, optimum = IMPLIED[case]
    for path, out in backend.solve_all(model).items():
        assert out["status"] == "OPTIMAL", (path, out)
        assert out["objective_value"] == pytest.approx(optimum, abs=1e-6), (path, out)


@pytest.mark.parametrize("case", list(NOT_IMPLIED))
def test_branches_implying_no_other_keep_their_refusal(backend, case):
    files = backend.write(NOT_IMPLIED[case])
    for path, solve in backend.paths.items():
        with contextlib.redirect_stdout(io.StringIO()), pytest.raises(SemanticError) as raised:
            solve(*files)
        assert "has no finite big-M" in str(raised.value), path
        assert "model.mod:1:" in str(raised.value), path
