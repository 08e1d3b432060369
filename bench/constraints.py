"""Benchmark of the constraint pass: a transportation model whose constraints
are foralls over sums (one supply row per source, one demand row per
destination) and a forall over every arc (one capacity row per arc). With
300 sources and 300 destinations that is 90 600 rows and 270 000 nonzeros.

Reports the time and peak memory of building the problem and emitting the
script, the build time per nonzero, and (with --solve) runs the emitted
script and checks it against the LinearProblem record.
Run with `PYTHONPATH=. .venv/bin/python bench/constraints.py [--n 300] [--solve]`."""

import argparse
import random
import resource
import time
import tracemalloc

from tarvo.sparse_emit import SciPyCSCCodeGenerator


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def num(v):
    return {"type": "number", "value": v}


def name(v):
    return {"type": "name", "value": v}


def ref(var, *dims):
    return {
        "type": "indexed_name",
        "name": var,
        "dimensions": [{"type": "name_reference_index", "name": d} for d in dims],
    }


def over(var, end):
    return {"iterator": var, "range": {"type": "range_specifier", "start": num(1), "end": name(end)}}


def dim(end):
    return {"type": "range_index", "start": num(1), "end": name(end)}


def transportation(n_src, n_dst, seed=7):
    rnd = random.Random(seed)
    supply = [rnd.randint(50, 100) for _ in range(n_src)]
    total = sum(supply)
    demand = [total // n_dst // 2] * n_dst
    cost = [[rnd.randint(1, 20) for _ in range(n_dst)] for _ in range(n_src)]
    cap = [[rnd.randint(5, 30) for _ in range(n_dst)] for _ in range(n_src)]
    decls = [
        {"type": "parameter_external", "name": "m"},
        {"type": "parameter_external", "name": "n"},
        {"type": "parameter_external_indexed", "name": "supply", "dimensions": [dim("m")]},
        {"type": "parameter_external_indexed", "name": "demand", "dimensions": [dim("n")]},
        {"type": "parameter_external_indexed", "name": "cost", "dimensions": [dim("m"), dim("n")]},
        {"type": "parameter_external_indexed", "name": "cap", "dimensions": [dim("m"), dim("n")]},
        {"type": "dvar_indexed", "name": "x", "var_type": "float+", "dimensions": [dim("m"), dim("n")]},
    ]
    objective = {
        "type": "minimize",
        "expression": {
            "type": "sum",
            "iterators": [over("i", "m"), over("j", "n")],
            "expression": {"type": "binop", "op": "*", "left": ref("cost", "i", "j"), "right": ref("x", "i", "j")},
        },
    }
    constraints = [
        {
            "type": "forall_constraint",
            "iterators": [over("i", "m")],
            "constraint": {
                "type": "constraint",
                "op": "<=",
                "left": {"type": "sum", "iterators": [over("j", "n")], "expression": ref("x", "i", "j")},
                "right": ref("supply", "i"),
            },
        },
        {
            "type": "forall_constraint",
            "iterators": [over("j", "n")],
            "constraint": {
                "type": "constraint",
                "op": ">=",
                "left": {"type": "sum", "iterators": [over("i", "m")], "expression": ref("x", "i", "j")},
                "right": ref("demand", "j"),
            },
        },
        {
            "type": "forall_constraint",
            "iterators": [over("i", "m"), over("j", "n")],
            "constraint": {"type": "constraint", "op": "<=", "left": ref("x", "i", "j"), "right": ref("cap", "i", "j")},
        },
    ]
    data = {"m": n_src, "n": n_dst, "supply": supply, "demand": demand, "cost": cost, "cap": cap}
    return {"declarations": decls, "objective": objective, "constraints": constraints}, data


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=300, help="sources and destinations")
    ap.add_argument("--solve", action="store_true", help="run the emitted script and compare")
    ap.add_argument("--trace", action="store_true", help="also measure Python-side allocations (slower)")
    args = ap.parse_args()
    model, data = transportation(args.n, args.n)
    if args.trace:
        tracemalloc.start()

    gen = SciPyCSCCodeGenerator(model, data)
    print(f"model and data in memory               peak RSS {peak_rss_mb():8.1f} MB")
    t0 = time.perf_counter()
    rec = gen.build_problem()
    t_build = time.perf_counter() - t0
    nnz = rec.A_ub.nnz + rec.A_eq.nnz
    rows = len(rec.b_ub) + len(rec.b_eq)
    print(f"n = {args.n}: {len(rec.var_names)} columns, {rows} rows, {nnz} nonzeros")
    print(
        f"build_problem          {t_build:8.3f} s   {t_build / nnz * 1e6:6.2f} us per nonzero   "
        f"peak RSS {peak_rss_mb():8.1f} MB"
    )
    if args.trace:
        _, peak = tracemalloc.get_traced_memory()
        print(f"  Python allocations peak {peak / 1e6:.1f} MB")

    t0 = time.perf_counter()
    code = gen.generate_code()
    t_code = time.perf_counter() - t0
    print(
        f"generate_code          {t_code:8.3f} s   script {len(code) / 1e6:.1f} MB   peak RSS {peak_rss_mb():8.1f} MB"
    )

    if args.solve:
        ns = {}
        t0 = time.perf_counter()
        exec(compile(code, "<generated>", "exec"), ns)
        out = ns["results_container"]["scipy_output"]
        print(
            f"solve (emitted script) {time.perf_counter() - t0:8.3f} s   status {out['status']}, "
            f"objective {out['objective_value']}"
        )
        a_ub = ns["A_ub"]
        assert (a_ub != rec.A_ub.tocsr()).nnz == 0 and list(ns["b_ub"]) == rec.b_ub


if __name__ == "__main__":
    main()
