"""How far each header of a back end reaches: for every header under
src/backends/<name>, how many of that module's objects (its .cpp files)
include it, directly or through other headers. A header many objects include
rebuilds them all when it changes and lets each of them reach what it holds.

    PYTHONPATH=. .venv/bin/python bench/header_reach.py [--all]
    PYTHONPATH=. .venv/bin/python bench/header_reach.py --python

Prints, per module, the headers that reach more than a third of its objects
(every header with --all), widest first. With --python: how many objects of
src/ see pybind11 or Python.h, directly or through a header, and which of
them lie outside the binding layer (src/bind and the python/ folders)."""

import argparse
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
PYTHON_HEADER = re.compile(r'^\s*#\s*include\s*<(Python\.h|pybind11/[^>]+)>', re.M)


def resolve(path, written):
    beside = (path.parent / written).resolve()
    if beside.exists():
        return beside
    target = (SRC / written).resolve()
    return target if target.exists() else None


def included(path, memo):
    """Every file `path` includes, directly or not."""
    if path in memo:
        return memo[path]
    memo[path] = set()
    found = set()
    for written in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
        target = resolve(path, written)
        if target is not None:
            found.add(target)
            found |= included(target, memo)
    memo[path] = found
    return found


def reach(module):
    folder = SRC / "backends" / module
    objects = sorted(folder.rglob("*.cpp"))
    memo = {}
    reached = {h: 0 for h in folder.rglob("*.hpp")}
    for obj in objects:
        for header in included(obj, memo):
            if header in reached:
                reached[header] += 1
    return len(objects), reached


def sees_python(path, memo):
    """Whether `path` includes pybind11 or Python.h, itself or through its headers."""
    return any(
        PYTHON_HEADER.search(f.read_text(encoding="utf-8", errors="replace")) for f in included(path, memo) | {path}
    )


def python_reach():
    memo = {}
    objects = sorted(SRC.rglob("*.cpp"))
    seeing = [o for o in objects if sees_python(o, memo)]
    outside = [o for o in seeing if not ({"python", "bind"} & set(o.relative_to(SRC).parts[:-1]))]
    print(
        f"{len(seeing)} of {len(objects)} objects see pybind11 or Python.h; "
        f"{len(outside)} of them outside the binding layer:"
    )
    for o in outside:
        print(f"  {o.relative_to(SRC)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--all", action="store_true")
    parser.add_argument("--python", action="store_true")
    args = parser.parse_args()
    if args.python:
        python_reach()
        return
    wide = False
    for module in sorted(p.name for p in (SRC / "backends").iterdir() if p.is_dir()):
        total, reached = reach(module)
        print(f"{module}: {total} objects")
        for header, count in sorted(reached.items(), key=lambda kv: (-kv[1], str(kv[0]))):
            over = count * 3 > total
            wide |= over
            if over or args.all:
                lines = len(header.read_text(encoding="utf-8", errors="replace").splitlines())
                print(f"  {count:3d}/{total}  {lines:5d} lines  {header.relative_to(SRC)}")
    sys.exit(1 if wide else 0)


if __name__ == "__main__":
    main()
