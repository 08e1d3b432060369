"""Build time per nonzero of the transportation example on a large data file,
with the plants and markets keyed by text (city names) and by integers, side
by side: the same sizes, the same distances, measured the same way.

Each case runs in its own process: the data file is compiled as the command
line and `tarvo.solve` do (`OPLCompiler()._parse_native`), then the problem
is built (`build_problem(arrays=True)`); the build alone is timed, best of
--repeat runs.

Run with `PYTHONPATH=. .venv/bin/python bench/text_keys.py [--data-mb 10]`.
"""

import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from memory import write_transport_data  # noqa: E402  (the memory benchmark's big data)

TRANSPORT_MODEL = (HERE.parent / "examples" / "transportation" / "transportation.mod").read_text()
# The same model over integer keys.
NUMERIC_MODEL = TRANSPORT_MODEL.replace("{string} Plants", "{int} Plants").replace("{string} Markets", "{int} Markets")

CITIES = (
    "seattle san-diego new-york chicago topeka boston denver houston phoenix atlanta portland dallas "
    "miami detroit memphis omaha tulsa fresno tucson mesa raleigh wichita tampa austin"
).split()


def city(i):
    # City-like names of varied length, all distinct: "denver-17", "san-diego-3", ...
    return f"{CITIES[i % len(CITIES)]}-{i // len(CITIES)}"


def write_data(path, megabytes, text_keys, seed=1):
    """The data of bench/memory.py's big transportation case, its keys city
    names or integers; about `megabytes` of distances."""

    def keys(n, side):
        prefix = "to-" if side == "markets" else ""
        return ", ".join(f'"{prefix}{city(i)}"' if text_keys else str(i) for i in range(n))

    write_transport_data(path, megabytes, seed, keys)


def child(model_path, data_path, repeat):
    """Prints the best build time and the problem's size as JSON."""
    from tarvo.sparse_emit import SciPyCSCCodeGenerator
    from tarvo.tarvo_core import OPLCompiler

    model, data = Path(model_path).read_text(), Path(data_path).read_text()
    best = None
    for _ in range(repeat):
        handle, _ = OPLCompiler()._parse_native(model, data)
        generator = SciPyCSCCodeGenerator(handle)
        t0 = time.perf_counter()
        problem = generator.build_problem(arrays=True)
        took = time.perf_counter() - t0
        best = took if best is None else min(best, took)
        nnz = problem.A_eq.nnz + problem.A_ub.nnz
        del problem, generator, handle
    print(json.dumps({"build": best, "nnz": nnz}))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data-mb", type=float, default=10.0, help="size of the distance table")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        for label, text_keys, model in (("text keys", True, TRANSPORT_MODEL), ("numeric keys", False, NUMERIC_MODEL)):
            model_path, data_path = folder / "transport.mod", folder / "transport.dat"
            model_path.write_text(model)
            write_data(data_path, args.data_mb, text_keys)
            out = subprocess.run(
                [sys.executable, __file__, "--child", str(model_path), str(data_path), str(args.repeat)],
                check=True,
                capture_output=True,
                text=True,
            ).stdout
            r = json.loads(out.strip().splitlines()[-1])
            size = data_path.stat().st_size / 1e6
            print(
                f"{label:<14} data {size:6.1f} MB  nonzeros {r['nnz']:>9}  build {r['build']:7.3f} s"
                f"  {r['build'] / r['nnz'] * 1e6:6.2f} us per nonzero"
            )


if __name__ == "__main__":
    main()
