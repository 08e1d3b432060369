"""Both back ends on expressions nested `d` levels deep, as trees built
through the API make them (the tree fuzzer's deep chains): the time should
grow with `d`, not faster. The chains, in a small facility model:

- and: a data factor, weight[i] && true && ... in a row's sum;
- brackets: a variable inside a disjunction, ((...(x[1])...));
- not: a 0/1 variable as a factor, demand * !!...!open[w], in a forall.

Run with `PYTHONPATH=. .venv/bin/python bench/deep_chains.py` (`--quick`:
small depths). Each cell is the best of 3, in ms, with microseconds per
level beside it, or the error a back end ended with. The work runs on a
thread with a large stack, so that a sanitizer build's larger frames still
reach the depths.
"""

import argparse
import logging
import threading
import time

from tarvo.mip_emit import GurobiCodeGenerator
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler

MODEL = """{string} W = {"a", "b"};
{int} Items = {1, 2, 3};
int weight[Items] = [1, 2, 3];
float demand = 5;
dvar boolean x[Items];
dvar boolean open[W];
dvar float+ ship[W];
maximize sum(i in Items) x[i] + sum(w in W) (ship[w] - open[w]);
subject to {
  sum(i in Items) weight[i] * x[i] <= 4;
  x[1] == 1 || x[2] == 1;
  forall(w in W) ship[w] <= demand * !open[w];
}
"""


def chain(kind, depth):
    """MODEL's tree with one part wrapped `depth` times."""
    ast, data = OPLCompiler().parse(MODEL, "")
    rows = ast["constraints"]
    if kind == "and":
        holder, key = rows[0]["left"]["expression"], "left"
    elif kind == "brackets":
        holder, key = rows[1]["left"]["left"], "left"
    else:
        holder, key = rows[2]["constraint"]["right"]["right"], "value"
    node = holder[key]
    for _ in range(depth if kind != "not" else depth - 1):
        if kind == "and":
            node = {"type": "and", "left": node, "right": {"type": "boolean_literal", "value": True}}
        elif kind == "brackets":
            node = {"type": "parenthesized_expression", "expression": node}
        else:
            node = {"type": "not", "value": node, "sem_type": "boolean"}
    holder[key] = node
    return ast, data


def best_of(repeats, fn):
    best = None
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - t0
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="small depths only")
    args = parser.parse_args()
    logging.disable(logging.WARNING)  # the back ends' notices, once per build
    depths = [250, 500] if args.quick else [500, 1000, 2000, 3000]
    back_ends = [
        ("SciPy build_problem", lambda a, d: SciPyCSCCodeGenerator(a, d).build_problem()),
        ("gurobipy generate_code", lambda a, d: GurobiCodeGenerator(a, d).generate_code()),
    ]
    print(f"{'chain':<9} {'levels':>7}" + "".join(f" {name:>24} {'us/level':>9}" for name, _ in back_ends))
    for kind in ("and", "brackets", "not"):
        for depth in depths:
            ast, data = chain(kind, depth)
            cells = ""
            for _, run in back_ends:
                try:
                    seconds = best_of(3, lambda: run(ast, data))
                    cells += f" {seconds * 1000:>24.1f} {seconds * 1e6 / depth:>9.1f}"
                except Exception as exc:  # noqa: BLE001 - shown in its cell
                    cells += f" {type(exc).__name__:>34}"
            print(f"{kind:<9} {depth:>7}{cells}")


if __name__ == "__main__":
    threading.stack_size(512 * 1024 * 1024)
    worker = threading.Thread(target=main)
    worker.start()
    worker.join()
