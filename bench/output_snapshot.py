"""What the back ends emit, kept to compare two builds: the SciPy and the
gurobipy script and the SciPy problem arrays of every example and of random
models (plain and wide), or the error each gives. A change that only moves
code about must leave every entry byte for byte as it was.

    PYTHONPATH=. .venv/bin/python bench/output_snapshot.py --out before.pickle
    ... rebuild ...
    PYTHONPATH=. .venv/bin/python bench/output_snapshot.py --compare before.pickle

`--count N` random models of each kind (200 plain and 200 wide by default);
`--debug-log` builds with the back ends' debug logging on (its lines dropped),
which must not change what they emit."""

import argparse
import logging
import pickle
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

from support.loop_models import problem_arrays as arrays_of  # noqa: E402
from support.random_models import random_model  # noqa: E402
from tarvo._solvers import generator_class  # noqa: E402
from tarvo.tarvo_core import OPLCompiler  # noqa: E402


def cases(count):
    for folder in sorted((ROOT / "examples").iterdir()):
        if folder.is_dir():
            mod = next(folder.glob("*.mod"))
            dat = next(folder.glob("*.dat"), None)
            yield f"example {folder.name}", mod.read_text(), dat.read_text() if dat else None
    for wide in (False, True):
        for seed in range(count):
            model = random_model(seed, wide=wide)
            yield f"{'wide' if wide else 'plain'} {seed}", model.text(), model.data()


def outcome(work):
    try:
        return ("ok", work())
    except Exception as exc:  # the error is part of what is emitted
        return ("error", f"{type(exc).__name__}: {exc}")


def snapshot(count):
    compiler = OPLCompiler()
    result = {}
    for name, model, data in cases(count):
        entry = {}
        for solver in ("scipy", "gurobi"):
            entry[f"{solver} script"] = outcome(lambda: compiler.compile_model(model, data, solver=solver)[1])

        def problem():
            ast, values = compiler.compile_model(model, data, solver="scipy")[::2]
            return arrays_of(generator_class("scipy")(ast, values).build_problem(arrays=True))

        entry["scipy arrays"] = outcome(problem)
        result[name] = entry
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--out")
    parser.add_argument("--compare")
    parser.add_argument("--debug-log", action="store_true")
    args = parser.parse_args()
    if args.debug_log:
        for name in ("tarvo.sparse_emit", "tarvo.mip_emit"):
            logger = logging.getLogger(name)
            logger.setLevel(logging.DEBUG)
            logger.handlers[:] = [logging.NullHandler()]
            logger.propagate = False
    else:
        logging.disable(logging.CRITICAL)  # the notes a build logs are not what is compared
    now = snapshot(args.count)
    if args.out:
        Path(args.out).write_bytes(pickle.dumps(now))
        print(f"{len(now)} cases written to {args.out}")
    if args.compare:
        before = pickle.loads(Path(args.compare).read_bytes())
        differ = [
            (name, key)
            for name in sorted(set(before) | set(now))
            for key in ("scipy script", "gurobi script", "scipy arrays")
            if before.get(name, {}).get(key) != now.get(name, {}).get(key)
        ]
        for name, key in differ:
            print(f"differs: {name}: {key}")
        print(f"{len(now)} cases, {len(differ)} outputs differ")
        sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
