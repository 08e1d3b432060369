"""Peak memory of compiling and building large inputs, per input byte and per
nonzero of the built problem.

Each case runs in its own process, once along each of two paths, and
reports its peak resident set size after each phase:

- file (the path of `tarvo.solve`, the command line and the LP/MPS export):
  `OPLCompiler()._parse_native` (parser, checks, and the tree and data as
  native values in a handle), `SciPyCSCCodeGenerator(handle)` (taking them
  over), `build_problem(arrays=True)`;
- maps (the Python-facing path): `OPLCompiler().parse` (parser, checks,
  Python tree and data dictionary), `SciPyCSCCodeGenerator(tree, data)`
  (its native copy of them), `build_problem()`.

Figures are given net of the process's resident size after its imports, so
they measure the model and not the interpreter. Cases:

- long model: a model file of many explicit constraints of eight terms each
  (about --model-mb megabytes), no data file;
- big data: the transportation example with a generated data file of about
  --data-mb megabytes (a plants x markets distance table);
- p-median: the p-median model of bench/opl_vs_glpsol.py over --pmedian
  points (1200 by default: about 10 MB of distances);
- lp(N): the LP of bench/opl_vs_glpsol.py (2 N^2 columns, 2 N^2 rows,
  4 N^2 nonzeros).

Then every path users take from a file, each in its own process, on the
long model and the big data: file -> result (`tarvo.solve`, stopped where
HiGHS would start its run), file -> SciPy script (into a file, and as the
text that standard output and the MCP tools have), file -> gurobipy script,
file -> LP, file -> MPS (as the command line writes them), and the Python
tree (`OPLCompiler().parse`); peak resident size above the size after
imports, per input byte.

Then the same LP in memory to HiGHS, each tool in its own process: tarvo as
`tarvo.solve` hands it over (compile, build, pass to highspy, stopped where
the run would start) and
PyOptInterface building its HiGHS model as in bench/opl_vs_glpsol.py; peak
resident size in all and above the size after imports.

Run with `PYTHONPATH=. .venv/bin/python bench/memory.py [--quick]`.
"""

import argparse
import json
import random
import resource
import subprocess
import sys
import tempfile
from pathlib import Path

from opl_vs_glpsol import (  # the speed benchmark's LP, p-median and long model
    LP_OPL,
    PMEDIAN_OPL,
    opl_data,
    pmedian_instance,
    poi_model,
    write_long_model,
)

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
TRANSPORT_MODEL = ROOT / "examples" / "transportation" / "transportation.mod"


def write_transport_data(path, megabytes, seed=1, keys=None):
    """The big transportation data: about `megabytes` of distances (about 7
    bytes an entry), its plants and markets named by `keys(n, side)` (the
    set's elements as written; "p0", "m0", ... by default)."""
    entries = int(megabytes * 1e6 / 7)
    plants = max(2, int((entries / 2) ** 0.5))
    markets = max(2, entries // plants)
    keys = keys or (lambda n, side: ", ".join(f'"{side[0]}{i}"' for i in range(n)))
    rng = random.Random(seed)
    with open(path, "w") as out:
        out.write("Plants = {" + keys(plants, "plants") + "};\n")
        out.write("Markets = {" + keys(markets, "markets") + "};\n")
        out.write("capacity = [" + ", ".join(str(rng.randint(100, 1000)) for _ in range(plants)) + "];\n")
        out.write("demand = [" + ", ".join(str(rng.randint(1, 10)) for _ in range(markets)) + "];\n")
        out.write("distance = [\n")
        for _ in range(plants):
            out.write("  [" + ", ".join(f"{rng.uniform(0.5, 3):.3f}" for _ in range(markets)) + "],\n")
        out.write("];\nfreight = 90;\n")


def rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def child(path, model_path, data_path):
    """Compile and build along `path`; prints the peaks after each phase as JSON."""
    from tarvo.sparse_emit import SciPyCSCCodeGenerator
    from tarvo.tarvo_core import OPLCompiler

    model = Path(model_path).read_text()
    data = Path(data_path).read_text() if data_path != "-" else None
    base = rss_mb()
    if path == "file":
        handle, _ = OPLCompiler()._parse_native(model, data)
        parsed = peak_mb()
        generator = SciPyCSCCodeGenerator(handle)
    else:
        ast, data_dict = OPLCompiler().parse(model, data)
        parsed = peak_mb()
        generator = SciPyCSCCodeGenerator(ast, data_dict)
    taken = peak_mb()
    # As tarvo.solve builds (arrays for HiGHS), or as the benchmark always has.
    problem = generator.build_problem(arrays=True) if path == "file" else generator.build_problem()
    built = peak_mb()
    print(
        json.dumps(
            {
                "base": base,
                "parsed": parsed,
                "taken": taken,
                "built": built,
                "input": len(model.encode()) + (len(data.encode()) if data else 0),
                "nnz": problem.A_eq.nnz + problem.A_ub.nnz,
                "cols": len(problem.var_names),
            }
        )
    )


class _AtTheSolve(Exception):
    """Raised where the solver would start, to stop there."""


def solve_child(model_path, data_path):
    """`tarvo.solve` from the files to the problem in HiGHS, stopping where
    the solver would start its run; prints the figures as JSON."""
    import highspy  # noqa: F401 (imported by the solve before it passes the problem)

    import tarvo._solve as solving

    data_path = None if data_path == "-" else data_path
    base = rss_mb()
    at_run = {}

    def stop(h, *args, **kwargs):
        at_run["peak"] = peak_mb()
        raise _AtTheSolve

    solving.run_interruptibly = stop  # (the solve's own run, which the policy calls)
    results = solving.solve(model_path, data_path)
    if "peak" not in at_run:
        raise SystemExit(f"the solve did not reach the solver: {results.get('message')}")
    print(json.dumps({"base": base, "peak": at_run["peak"]}))


# The paths from a file: the command line's own steps (tarvo.tarvo_console),
# writing into `out` where they write a file.
FILE_PATHS = ("result", "py", "text", "gurobi", "lp", "mps", "tree")


def path_child(path, model_path, data_path, out):
    """One path from the files to what it gives; prints the figures as JSON."""
    import highspy  # noqa: F401 (loaded before the base is taken, as the other paths' modules are)
    import numpy  # noqa: F401

    from tarvo import mip_emit, model_files, sparse_emit, tarvo_console  # noqa: F401
    from tarvo.tarvo_core import OPLCompiler

    data_path = None if data_path == "-" else data_path
    base = rss_mb()
    if path == "result":
        solve_child(model_path, data_path)
        return
    if path in ("py", "gurobi"):
        tarvo_console._export_py_to(model_path, data_path, "gurobi" if path == "gurobi" else "scipy", out)
    elif path == "text":
        assert isinstance(tarvo_console._export_py(model_path, data_path, "scipy"), str)
    elif path in ("lp", "mps"):
        tarvo_console._export_lp_mps(model_path, data_path, f"{out}.{path}")
    else:
        OPLCompiler().parse(
            tarvo_console._read_text(model_path), tarvo_console._read_text(data_path) if data_path else None
        )
    print(json.dumps({"base": base, "peak": peak_mb()}))


def measure_paths(label, model_path, data_path, folder):
    input_bytes = Path(model_path).stat().st_size + (Path(data_path).stat().st_size if data_path else 0)
    figures = []
    for path in FILE_PATHS:
        data = str(data_path) if data_path else "-"
        r = child_figures(f"{label} {path}", ["--child-path", path, str(model_path), data, str(folder / "out")])
        figures.append(max(r["peak"] - r["base"], 0.0) * 1024 * 1024 / input_bytes)
    print(f"{label:<16}{input_bytes / 1e6:>8.1f}" + "".join(f"{x:>8.1f}" for x in figures), flush=True)


def poi_child(n):
    """PyOptInterface building the LP in its HiGHS model; prints the figures as JSON."""
    from pyoptinterface import highs

    highs.autoload_library()
    base = rss_mb()
    poi_model("lp", n)
    print(json.dumps({"base": base, "peak": peak_mb()}))


def child_figures(label, argv):
    """The figures a child run of this file prints last, as JSON."""
    run = subprocess.run([sys.executable, str(Path(__file__).resolve()), *argv], capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit(f"{label} failed:\n{run.stdout}\n{run.stderr}")
    return json.loads(run.stdout.strip().splitlines()[-1])


def in_memory(label, argv):
    r = child_figures(label, argv)
    print(f"  {label:<26}{r['peak']:>8.0f}{max(r['peak'] - r['base'], 0.0):>16.0f}", flush=True)


def measure(label, model_path, data_path):
    for path in ("file", "maps"):
        r = child_figures(label, ["--child", path, str(model_path), str(data_path) if data_path else "-"])
        parse_mb, taken_mb, build_mb = (max(r[k] - r["base"], 0.0) for k in ("parsed", "taken", "built"))
        mb = 1024 * 1024

        def per_byte(x):  # only telling for inputs of some size
            return f"{x * mb / r['input']:>10.1f}" if r["input"] >= 100_000 else f"{'-':>10}"

        print(
            f"{label:<16}{path:<6}{r['input'] / 1e6:>8.1f}{r['nnz']:>10}{build_mb:>10.0f}"
            f"{per_byte(parse_mb)}{per_byte(taken_mb)}{per_byte(build_mb)}{build_mb * mb / max(r['nnz'], 1):>12.0f}",
            flush=True,
        )


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--model-mb", type=float, default=10.0, help="size of the long model file")
    ap.add_argument("--data-mb", type=float, default=10.0, help="size of the transportation data file")
    ap.add_argument("--pmedian", type=int, default=1200, help="points of the p-median")
    ap.add_argument("--lp", type=int, default=500, help="N of the LP")
    ap.add_argument("--quick", action="store_true", help="small sizes only")
    args = ap.parse_args()
    if args.quick:
        args.model_mb, args.data_mb, args.pmedian, args.lp = 1.0, 1.0, 380, 100
    print(
        f"{'case':<16}{'path':<6}{'input MB':>8}{'nnz':>10}{'peak MB':>10}"
        f"{'parse B/B':>10}{'take B/B':>10}{'build B/B':>10}{'build B/nnz':>12}"
    )
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        model = folder / "long.mod"
        write_long_model(model, args.model_mb)
        measure("long model", model, None)
        data = folder / "transport.dat"
        write_transport_data(data, args.data_mb)
        measure("big data", TRANSPORT_MODEL, data)
        median_model, median_data = folder / "pmedian.mod", folder / "pmedian.dat"
        median_model.write_text(PMEDIAN_OPL)
        median_data.write_text(opl_data(pmedian_instance(args.pmedian)))
        median = f"p-median({args.pmedian})"
        measure(median, median_model, median_data)
        lp_model, lp_data = folder / "lp.mod", folder / "lp.dat"
        lp_model.write_text(LP_OPL)
        lp_data.write_text(f"N = {args.lp};\n")
        measure(f"lp({args.lp})", lp_model, lp_data)
        print(
            "\npeak MB: peak resident size above the size after imports, at the end; B/B: the peak after "
            "parsing, after the generator took the model and after the build, per input byte; B/nnz: the "
            "last per nonzero of the problem."
        )
        print(f"\n{'path B/B':<16}{'input MB':>8}" + "".join(f"{p:>8}" for p in FILE_PATHS))
        measure_paths("long model", model, None, folder)
        measure_paths("big data", TRANSPORT_MODEL, data, folder)
        measure_paths(median, median_model, median_data, folder)
        print(
            "\nPeak resident size above the size after imports, per input byte, of each path: result (tarvo.solve "
            "to where HiGHS would start its run), py and gurobi (the scripts into a file), text (the SciPy script as "
            "text, as standard output and the MCP tools have it), lp and mps (the files), tree "
            "(OPLCompiler().parse)."
        )
        print(f"\n{f'lp({args.lp}) in memory to HiGHS':<28}{'peak MB':>8}{'above imports':>16}")
        in_memory("tarvo (as tarvo.solve)", ["--child-solve", str(lp_model), str(lp_data)])
        try:
            from pyoptinterface import highs

            if not highs.autoload_library():
                raise ImportError
        except ImportError:
            print("  PyOptInterface or its HiGHS library is not installed (bench/requirements.txt)")
        else:
            in_memory("PyOptInterface", ["--child-poi", str(args.lp)])


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], sys.argv[4])
    elif len(sys.argv) > 1 and sys.argv[1] == "--child-solve":
        solve_child(sys.argv[2], sys.argv[3])
    elif len(sys.argv) > 1 and sys.argv[1] == "--child-path":
        path_child(*sys.argv[2:6])
    elif len(sys.argv) > 1 and sys.argv[1] == "--child-poi":
        poi_child(int(sys.argv[2]))
    else:
        main()
