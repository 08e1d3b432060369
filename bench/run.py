"""Benchmarks of the SciPy back end on large models: time and peak memory of
building the problem and emitting the script, and of collecting sparse rows.
Run with `make bench`."""

import argparse
import copy
import pickle
import resource
import time

from tarvo import sparse_emit
from tarvo.sparse_emit import SciPyCSCCodeGenerator


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def timed(label, fn):
    t0 = time.perf_counter()
    out = fn()
    print(f"{label:<48} {time.perf_counter() - t0:8.3f} s   peak RSS {peak_mb():8.1f} MB")
    return out


def scalar_columns(n):
    decls = [{"type": "dvar", "name": f"x{i}", "var_type": "float+" if i % 2 else "int+"} for i in range(n)]
    model = {
        "declarations": decls,
        "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
        "constraints": [],
    }
    gen = timed(f"construct generator ({n} scalar columns)", lambda: SciPyCSCCodeGenerator(model))
    timed("build_problem", gen.build_problem)
    script = timed("generate_code (second build)", gen.generate_code)
    print(f"  script: {len(script) / 1e6:.1f} MB")


def sparse_rows(n_cols, n_rows, per_row):
    model = {
        "declarations": [],
        "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
        "constraints": [],
    }
    gen = SciPyCSCCodeGenerator(model)
    names = [f"c{j}" for j in range(n_cols)]
    gen.var_names = names
    gen.var_indices = {name: j for j, name in enumerate(names)}
    state = sparse_emit._ConstraintBuildState()
    rows = [{names[(r * 7919 + k * 104729) % n_cols]: float(k + 1) for k in range(per_row)} for r in range(n_rows)]

    def append_all():
        for r, row in enumerate(rows):
            gen._append_sparse_coef_row(state, row, float(r), sense="ub")

    timed(f"append {n_rows} rows x {per_row} terms over {n_cols} columns", append_all)
    timed("finalise into sparse rows", lambda: gen._finalize_constraint_state(state))
    print(f"  A_ub shape {gen.A_ub.shape}, nnz {gen.A_ub.nnz}")
    # Copies and pickles carry the compressed arrays: linear in the nonzeros.
    blob = timed("pickle A_ub", lambda: pickle.dumps(gen.A_ub))
    print(f"  pickle: {len(blob) / 1e6:.1f} MB")
    timed("unpickle A_ub", lambda: pickle.loads(blob))
    timed("deep copy of A_ub", lambda: copy.deepcopy(gen.A_ub))
    timed(
        f"read {n_rows // 100} dense rows, write an entry in each",
        lambda: [gen.A_ub[r].__setitem__(r % n_cols, 1.0) for r in range(0, n_rows, 100)],
    )


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--columns", type=int, default=100_000)
    ap.add_argument("--rows", type=int, default=100_000)
    args = ap.parse_args()
    scalar_columns(args.columns)
    sparse_rows(args.columns, args.rows, 5)


if __name__ == "__main__":
    main()
