"""Script generation of the gurobipy back end on the large LP benchmark model
(lp(N) of bench/opl_vs_glpsol.py: 2 N^2 variables, 2 N^2 rows), beside the
SciPy back end's problem build for the same model in the same run.

The gurobipy script keeps the model's loops as loops, so its generation time
and size follow the model text and data, not the number of rows; the SciPy
build grows with the rows. A second model, pmedian(n), carries an n x n
distance table, so its script grows with the data. Run with
`python bench/gurobi_generation.py` (the built package on the path);
`--quick` uses small sizes.
"""

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from opl_vs_glpsol import LP_OPL, PMEDIAN_OPL, lp_instance, opl_data, pmedian_instance  # noqa: E402

from tarvo.mip_emit import GurobiCodeGenerator  # noqa: E402
from tarvo.sparse_emit import SciPyCSCCodeGenerator  # noqa: E402
from tarvo.tarvo_core import OPLCompiler  # noqa: E402


def best_of(repeats, fn):
    best, out = None, None
    for _ in range(repeats):
        t0 = time.perf_counter()
        out = fn()
        elapsed = time.perf_counter() - t0
        best = elapsed if best is None else min(best, elapsed)
    return best, out


def measure(label, model, values, repeats):
    ast, data = OPLCompiler().parse(model, opl_data(values))
    gurobi_s, script = best_of(repeats, lambda: GurobiCodeGenerator(ast, data).generate_code())
    scipy_s, problem = best_of(repeats, lambda: SciPyCSCCodeGenerator(ast, data).build_problem())
    rows = len(problem.b_ub) + len(problem.b_eq)
    print(
        f"{label:<14} {len(problem.var_names):>9} {rows:>9} {gurobi_s * 1000:>12.2f} "
        f"{len(script):>12} {script.count(chr(10)) + 1:>8} {scipy_s * 1000:>12.1f}"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="small sizes only")
    args = parser.parse_args()
    lp_sizes = [20, 50] if args.quick else [50, 100, 200, 400]
    pm_sizes = [20, 40] if args.quick else [50, 100, 200]
    repeats = 3
    print(f"{'model':<14} {'columns':>9} {'rows':>9} {'gurobi ms':>12} {'script B':>12} {'lines':>8} {'scipy ms':>12}")
    for n in lp_sizes:
        measure(f"lp({n})", LP_OPL, lp_instance(n), repeats)
    for n in pm_sizes:
        measure(f"pmedian({n})", PMEDIAN_OPL, pmedian_instance(n), repeats)
    print(
        "gurobi ms: GurobiCodeGenerator(...).generate_code(); scipy ms: SciPyCSCCodeGenerator(...).build_problem();"
        " best of",
        repeats,
    )


if __name__ == "__main__":
    main()
