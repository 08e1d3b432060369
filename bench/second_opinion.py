"""What the second opinion costs: a MIP no larger than SECOND_OPINION
(columns plus matrix entries) is solved once more without presolve, since a
presolve can cut off the optimum with a bound to match. This times
`tarvo.solve` on the p-median family of bench/opl_vs_glpsol.py at sizes
below and just above the threshold, with the second solve and without it
(the threshold set to 0), and says which sizes it applies to. The other
benchmark families are LPs, or MIPs far above the threshold, where it costs
nothing.

    PYTHONPATH=. .venv/bin/python bench/second_opinion.py
    PYTHONPATH=. .venv/bin/python bench/second_opinion.py --sizes 20 40 60 --repeat 5
"""

import argparse
import contextlib
import io
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from opl_vs_glpsol import write_instance  # noqa: E402

import tarvo  # noqa: E402
import tarvo._solve_policy as policy  # noqa: E402
from tarvo._solvers import generator_class  # noqa: E402
from tarvo.tarvo_core import OPLCompiler  # noqa: E402


def timed(files, repeat):
    """(fastest seconds, objective) of tarvo.solve over `repeat` runs."""
    best, value = None, None
    for _ in range(repeat):
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
            t0 = time.perf_counter()
            out = tarvo.solve(str(files["mod"]), str(files["dat"]))
            elapsed = time.perf_counter() - t0
        best = elapsed if best is None else min(best, elapsed)
        value = out.get("objective_value")
    return best, value


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sizes", type=int, nargs="*", default=[20, 40, 60, 80, 100], help="numbers of points")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each; the fastest counts")
    args = ap.parse_args()
    threshold = policy.SECOND_OPINION
    print(f"SECOND_OPINION = {threshold} (columns + matrix entries)")
    print(f"{'points':>6} {'size':>8} {'applies':>7} {'with (s)':>9} {'without (s)':>11} {'cost':>7}  objective")
    with tempfile.TemporaryDirectory() as folder:
        for n in args.sizes:
            files, _ = write_instance(folder, "pmedian", n)
            tree, data = OPLCompiler().parse(files["mod"].read_text(), files["dat"].read_text())
            built = generator_class("scipy")(tree, data).build_problem()
            size = len(built.c) + sum(a.nnz for a in (built.A_ub, built.A_eq) if a is not None)
            policy.SECOND_OPINION = threshold
            with_second, value = timed(files, args.repeat)
            policy.SECOND_OPINION = 0
            without, other = timed(files, args.repeat)
            policy.SECOND_OPINION = threshold
            assert value == other, (value, other)
            applies = "yes" if size <= threshold else "no"
            cost = with_second / without - 1.0
            print(f"{n:>6} {size:>8} {applies:>7} {with_second:>9.3f} {without:>11.3f} {cost:>+7.0%}  {value}")


if __name__ == "__main__":
    main()
