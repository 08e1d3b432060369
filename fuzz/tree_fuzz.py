"""Mutation fuzzer for model trees handed to the back ends through Python.

Valid trees come from the example models and the grammar document, parsed by
the compiler core; each case mutates a copy (node kinds swapped, fields
dropped or duplicated, values of the wrong type, huge or non-finite numbers,
deep nesting, cycles, odd names, changed data) and runs it through every
installed back end (`--solver` picks some): `build_problem()` where the back
end has one, and `generate_code()`. A case passes when both end normally or with one of
the allowed exceptions:

- SemanticError: a fault of the model or its data, a node kind the back end
  has no case for among them (its message names the kind, or quotes the node);
- TypeError, ValueError: a field or data value of the wrong type or value;
- KeyError naming a missing field of a node (the back end's long-standing way
  to report one; a KeyError for a data key is a failure: it says nothing
  about where);
- RecursionError: a tree that contains itself or is absurdly deep;
- whatever an object in the tree raises from its own methods (the fuzzer
  plants objects whose every conversion fails).

Never SystemError, never a pybind11 "Unable to cast", never one of Python's
own messages that name neither the value nor the place (an index out of
range, a division by zero, a conversion that failed), never an exception
without a message, never a crash or a hang. (Trees that share one subtree on
both sides of every level are left out: their work doubles with each level,
as that of the expression they stand for does.)

The cases run in a worker process; the supervisor (the default mode) restarts
it after a crash or a hang, so one run reports every failing case with its
seed. Rerun one case with `--seed S --case N` (add `--worker` to run it in
this process, e.g. under a debugger).
"""

import argparse
import copy
import faulthandler
import logging
import math
import random
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
try:
    import tarvo  # noqa: F401 - a build on PYTHONPATH (the sanitizer one) wins
except ImportError:
    sys.path.insert(0, str(ROOT))

# ---------------------------------------------------------------------------
# Seed trees


def grammar_examples():
    """(model, data) texts of the grammar document's complete examples: each
    `opl` block, with the `opl-data` block right after it if there is one."""
    text = (ROOT / "tarvo" / "grammars" / "Tarvo grammar.md").read_text(encoding="utf-8")
    blocks = re.findall(r"```(opl|opl-data)\n(.*?)```", text, flags=re.S)
    out = []
    for k, (kind, body) in enumerate(blocks):
        if kind != "opl":
            continue
        data = blocks[k + 1][1] if k + 1 < len(blocks) and blocks[k + 1][0] == "opl-data" else ""
        out.append((body, data))
    return out


def seed_texts():
    texts = []
    for mod in sorted((ROOT / "examples").glob("*/*.mod")):
        dat = mod.with_suffix(".dat")
        texts.append((mod.read_text(encoding="utf-8"), dat.read_text(encoding="utf-8") if dat.exists() else ""))
    texts.extend(grammar_examples())
    return texts


def seed_trees():
    from tarvo.tarvo_core import OPLCompiler

    trees = []
    for model, data in seed_texts():
        ast, values = OPLCompiler().parse(model, data)
        trees.append((ast, values))
    return trees


# ---------------------------------------------------------------------------
# Mutations


def walk(root):
    """Every (container, key) slot under `root`, each container once."""
    slots, seen, todo = [], set(), [root]
    while todo:
        node = todo.pop()
        if id(node) in seen:
            continue
        seen.add(id(node))
        if isinstance(node, dict):
            items = list(node.items())
        elif isinstance(node, list):
            items = list(enumerate(node))
        else:
            continue
        for key, child in items:
            slots.append((node, key))
            if isinstance(child, (dict, list)):
                todo.append(child)
    return slots


def nodes_of(root):
    return [c[k] for c, k in walk(root) if isinstance(c[k], dict)] + ([root] if isinstance(root, dict) else [])


ODD_TEXTS = [
    "",
    " ",
    "x y",
    "é",
    "∑ᵢ",
    "名前",
    "a\x00b",
    "\ud800",
    "'",
    '"',
    "\\",
    "\n",
    "__class__",
    "lambda",
    "import os",
    "x" * 5000,
    "-1",
    "1e400",
    "nan",
    "True",
    "0x10",
]
HUGE = [2**63, -(2**63) - 1, 2**64 + 1, 10**30, 10**5000, -(10**5000)]
ODD_FLOATS = [math.nan, math.inf, -math.inf, -0.0, 1e308, 5e-324, 1e300 * 10]
SMALL = [0, 1, -1, 2, 3, True, False, 0.5, 2.0]


class Evil:
    """An object whose every conversion fails: its own error must come through as it is."""

    def _fail(self, *args):
        raise RuntimeError("evil object")

    __eq__ = __hash__ = __repr__ = __str__ = __float__ = __int__ = __index__ = __iter__ = __len__ = __bool__ = _fail
    __lt__ = __gt__ = _fail


class StrSub(str):
    pass


class DictSub(dict):
    pass


class ListSub(list):
    pass


class IntSub(int):
    pass


def junk(rng, kinds):
    roll = rng.random()
    if roll < 0.2:
        return rng.choice(SMALL)
    if roll < 0.35:
        return rng.choice(HUGE)
    if roll < 0.5:
        return rng.choice(ODD_FLOATS)
    if roll < 0.65:
        return rng.choice(ODD_TEXTS)
    if roll < 0.75:
        return None
    return rng.choice(
        [
            [],
            {},
            [None],
            [1, 2],
            {"type": None},
            {"type": 7},
            {"type": rng.choice(kinds)},
            (1, 2),
            ("a",),
            (),
            b"bytes",
            object(),
            {1, 2},
            frozenset(),
            1j,
            range(3),
            [[]],
            {(): ()},
            {1: 2},
            {None: None},
            Evil(),
            StrSub("x"),
            DictSub(type="name", value="x"),
            ListSub([1]),
            IntSub(2),
        ]
    )


def wrap_deep(rng, node):
    depth = rng.choice([50, 1500, 3000, 5000, 12000])
    kind = rng.choice(["paren", "uminus", "not", "binop", "list", "sum", "and"])
    return wrap(kind, depth, rng, node), f"{depth} {kind}"


def wrap(kind, depth, rng, node):
    for _ in range(depth):
        if kind == "paren":
            node = {"type": "parenthesized_expression", "expression": node}
        elif kind == "uminus":
            node = {"type": "uminus", "value": node}
        elif kind == "not":
            node = {"type": "not", "value": node, "sem_type": "boolean"}
        elif kind == "binop":
            node = {"type": "binop", "op": rng.choice("+-*"), "left": node, "right": {"type": "number", "value": 1}}
        elif kind == "and":
            # The other side a fresh leaf: a subtree shared on both sides doubles the work with each level.
            node = {"type": "and", "left": node, "right": {"type": "boolean_literal", "value": True}}
        elif kind == "sum":
            node = {"type": "sum", "iterators": [], "expression": node}
        else:
            node = [node]
    return node


def ancestors(root, target):
    """Containers on a path from `root` down to `target` (found breadth first)."""
    parent, todo, seen = {id(root): None}, [root], {id(root)}
    objs = {id(root): root}
    while todo:
        node = todo.pop(0)
        if node is target:
            chain, cur = [], id(node)
            while cur is not None:
                chain.append(objs[cur])
                cur = parent[cur]
            return chain
        children = node.values() if isinstance(node, dict) else node if isinstance(node, list) else ()
        for child in children:
            if isinstance(child, (dict, list)) and id(child) not in seen:
                seen.add(id(child))
                parent[id(child)] = id(node)
                objs[id(child)] = child
                todo.append(child)
    return [target]


class Mutator:
    def __init__(self, rng, ast, data, donors, kinds):
        self.rng, self.ast, self.data, self.donors, self.kinds = rng, ast, data, donors, kinds
        self.done = []

    def slot(self, root):
        slots = walk(root)
        return self.rng.choice(slots) if slots else None

    def any_slot(self):
        return self.slot(self.ast if self.rng.random() < 0.8 else self.data)

    def node(self):
        found = nodes_of(self.ast)
        return self.rng.choice(found) if found else None

    def swap_kind(self):
        n = self.node()
        if n is not None and "type" in n:
            n["type"] = self.rng.choice(self.kinds)
            self.done.append(f"kind->{n['type']}")

    def drop_field(self):
        n = self.node()
        if n:
            key = self.rng.choice(list(n))
            del n[key]
            self.done.append(f"drop {key}")

    def duplicate_field(self):
        n = self.node()
        if n:
            src, dst = self.rng.choice(list(n)), self.rng.choice(list(n) + ["extra", "value", "left", "expression"])
            n[dst] = n[src] if self.rng.random() < 0.5 else copy.deepcopy(n[src])
            self.done.append(f"dup {src}->{dst}")

    def graft(self):
        s = self.any_slot()
        donor = self.rng.choice(nodes_of(self.rng.choice(self.donors)[0]))
        if s:
            s[0][s[1]] = copy.deepcopy(donor)
            self.done.append(f"graft {donor.get('type')}")

    def wrong_type(self):
        s = self.any_slot()
        if s:
            s[0][s[1]] = junk(self.rng, self.kinds)
            self.done.append(f"junk at {s[1]!r}")

    def deep(self):
        s = self.slot(self.ast)
        if s:
            s[0][s[1]], what = wrap_deep(self.rng, s[0][s[1]])
            self.done.append(f"deep {what} at {s[1]!r}")

    def cycle(self):
        s = self.slot(self.ast)
        if s:
            container, key = s
            chain = ancestors(self.ast, container)
            container[key] = self.rng.choice(chain)
            self.done.append(f"cycle at {key!r}")

    def self_loop(self):
        """A node (or list) that contains itself, put in a slot or beside a node's fields."""
        kind, key = self.rng.choice(
            [
                ("parenthesized_expression", "expression"),
                ("uminus", "value"),
                ("not", "value"),
                ("binop", "left"),
                ("binop", "right"),
                ("sum", "expression"),
                ("and", "left"),
                ("forall_constraint", "constraint"),
                (None, None),
            ]
        )
        if kind is None:
            loop = []
            loop.append(loop)
        else:
            loop = {
                "type": kind,
                "op": "+",
                "iterators": [],
                "left": {"type": "number", "value": 1},
                "right": {"type": "number", "value": 1},
            }
            loop[key] = loop
        if self.rng.random() < 0.3:
            n = self.node()
            if n is not None:
                n["extra"] = loop
                self.done.append(f"self loop {kind} beside a node")
            return
        s = self.slot(self.ast)
        if s:
            s[0][s[1]] = loop
            self.done.append(f"self loop {kind} at {s[1]!r}")

    def rename(self):
        texts = [(c, k) for c, k in walk(self.ast) if isinstance(c[k], str) and k != "type"]
        if texts:
            c, k = self.rng.choice(texts)
            c[k] = self.rng.choice(ODD_TEXTS)
            self.done.append(f"rename {k!r}")

    def number(self):
        nums = [
            (c, k)
            for c, k in walk(self.ast if self.rng.random() < 0.6 else self.data)
            if isinstance(c[k], (int, float))
        ]
        if nums:
            c, k = self.rng.choice(nums)
            c[k] = self.rng.choice(SMALL + HUGE + ODD_FLOATS + ["1", "x"])
            self.done.append(f"number {k!r}")

    def data_change(self):
        if not self.data or self.rng.random() < 0.2:
            self.data[self.rng.choice(["x", "n", "R", "Plants", "zzz"])] = junk(self.rng, self.kinds)
            self.done.append("data add")
            return
        key = self.rng.choice(list(self.data))
        roll = self.rng.random()
        if roll < 0.3:
            del self.data[key]
            self.done.append(f"data drop {key}")
        elif roll < 0.6:
            self.data[key] = junk(self.rng, self.kinds)
            self.done.append(f"data junk {key}")
        else:
            s = self.slot(self.data[key]) if isinstance(self.data[key], (dict, list)) else None
            if s:
                s[0][s[1]] = junk(self.rng, self.kinds)
            self.done.append(f"data inner {key}")

    def list_change(self):
        lists = [c[k] for c, k in walk(self.ast) if isinstance(c[k], list)]
        if lists:
            lst = self.rng.choice(lists)
            if lst and self.rng.random() < 0.5:
                lst.pop(self.rng.randrange(len(lst)))
                self.done.append("list pop")
            elif lst:
                lst.insert(self.rng.randrange(len(lst) + 1), copy.deepcopy(self.rng.choice(lst)))
                self.done.append("list dup")

    def top_level(self):
        key = self.rng.choice(["declarations", "objective", "constraints"])
        self.ast[key] = junk(self.rng, self.kinds)
        self.done.append(f"top {key}")

    MOVES = [
        (swap_kind, 3),
        (drop_field, 3),
        (duplicate_field, 2),
        (graft, 3),
        (wrong_type, 4),
        (deep, 1),
        (cycle, 1),
        (self_loop, 1),
        (rename, 2),
        (number, 3),
        (data_change, 3),
        (list_change, 2),
        (top_level, 0.3),
    ]

    def mutate(self):
        moves, weights = zip(*self.MOVES)
        for _ in range(self.rng.choice([1, 1, 2, 3])):
            try:
                self.rng.choices(moves, weights)[0](self)
            except RecursionError:  # copying a deep tree made by an earlier move
                self.done.append("(skipped)")


def all_kinds(trees):
    kinds = {n["type"] for ast, _ in trees for n in nodes_of(ast) if isinstance(n.get("type"), str)}
    kinds |= {
        "minl",
        "maxl",
        "min_agg",
        "max_agg",
        "conditional",
        "funcall",
        "field_access",
        "tuple_literal",
        "implies",
        "implication_constraint",
        "forall_constraint",
        "boolean_literal",
        "string_literal",
        "range_data",
        "named_range",
        "named_set",
        "indexed_set",
        "range_specifier",
        "no_such_kind",
        "",
    }
    return sorted(kinds)


def field_names(trees):
    names = {"declarations", "objective", "constraints"}
    for ast, _ in trees:
        for n in nodes_of(ast):
            names.update(k for k in n if isinstance(k, str))
    return names


# ---------------------------------------------------------------------------
# Running the cases


def make_case(seed, case, trees, kinds):
    rng = random.Random(f"{seed}:{case}")
    ast, data = copy.deepcopy(rng.choice(trees))
    m = Mutator(rng, ast, data, trees, kinds)
    m.mutate()
    return ast, data, m.done


ALLOWED = (TypeError, ValueError, KeyError, RecursionError)  # and SemanticError
UNCLEAR = re.compile(
    r"Exceeds the limit|codec can't|has no attribute|index out of range|by zero|"
    r"cannot convert float|could not convert|invalid literal|out of the supported range"
)


def verdict(exc, fields):
    """None when `exc` is an allowed way to refuse the case, else what is wrong."""
    from tarvo.semantic_error import SemanticError

    if (
        exc.args == ("evil object",)
        or isinstance(exc.__context__, RuntimeError)
        and exc.__context__.args == ("evil object",)
    ):
        return None  # raised by the object itself
    text = str(exc)
    if "Unable to cast" in text or "C++ type" in text:
        return "pybind11 cast error"
    if not isinstance(exc, ALLOWED + (SemanticError,)):
        return "exception type not allowed"
    if UNCLEAR.search(text) and "(in " not in text:
        return "a host error's message, which says neither what nor where"
    if type(exc) is KeyError:
        if len(exc.args) != 1 or exc.args[0] not in fields:
            return "KeyError that names no field of a node"
        return None
    if not text.strip():
        return "exception without a message"
    return None


def back_ends(names):
    """[(name, generator class)] of the named back ends that are installed."""
    from tarvo._solvers import SOLVERS, generator_class, installed

    chosen = list(SOLVERS) if names == "all" else names.split(",")
    return [(name, generator_class(name)) for name in chosen if installed(name)]


def run_case(seed, case, trees, kinds, fields, out, generators):
    """Problems of one case, as lines of text (empty when it passes)."""
    problems = []
    for solver, generator in generators:
        for stage in ("build_problem", "generate_code"):
            if not hasattr(generator, stage):
                continue
            # A fresh copy per stage: the generator may normalise nodes in place.
            ast, data, done = make_case(seed, case, trees, kinds)
            out.write(f"start {case} {solver}.{stage} [{'; '.join(done)}]\n")
            out.flush()
            try:
                getattr(generator(ast, data), stage)()
            except Exception as exc:  # noqa: BLE001 - classifying every escape is the point
                why = verdict(exc, fields)
                if why:
                    problems.append(
                        f"{solver}.{stage}: {why}: {type(exc).__name__}: {str(exc)[:300]} [{'; '.join(done)}]"
                    )
    return problems


def worker(args):
    trees = seed_trees()
    kinds, fields = all_kinds(trees), field_names(trees)
    faulthandler.enable()
    # The back end logs the faults it recovers from; thousands of cases would bury the report.
    for name in ("tarvo.sparse_emit", "SciPyCSCCodeGenerator", "tarvo.mip_emit", "GurobiCodeGenerator"):
        logging.getLogger(name).setLevel(logging.CRITICAL)
    generators = back_ends(args.solver)
    out = sys.stdout
    for case in range(args.start, args.start + args.cases):
        faulthandler.dump_traceback_later(args.case_timeout, exit=True)
        for p in run_case(args.seed, case, trees, kinds, fields, out, generators):
            out.write(f"fail {case} {p}\n")
        faulthandler.cancel_dump_traceback_later()
    out.write("done\n")
    out.flush()
    return 0


def supervise(args):
    """Runs the cases in worker processes, restarting after a crash or hang;
    prints each failure with its seed and case; non-zero exit when any."""
    failures, start, end = [], args.start, args.start + args.cases
    began = time.monotonic()
    while start < end:
        cmd = [
            sys.executable,
            __file__,
            "--worker",
            "--seed",
            str(args.seed),
            "--start",
            str(start),
            "--cases",
            str(end - start),
            "--case-timeout",
            str(args.case_timeout),
            "--solver",
            args.solver,
        ]
        # Standard error to a file: a worker that writes much there cannot stall on a full pipe.
        with tempfile.TemporaryFile("w+", errors="replace") as err_file:
            proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=err_file, text=True, errors="replace")
            current, running, finished = None, "", False
            for line in proc.stdout:
                line = line.rstrip("\n")
                if line.startswith("start "):
                    current, running = int(line.split()[1]), line.split(" ", 2)[2]
                elif line.startswith("fail "):
                    failures.append(f"seed {args.seed} case {line[5:]}")
                elif line == "done":
                    finished = True
            code = proc.wait()
            err_file.seek(0)
            err = err_file.read()
        if finished and code == 0:
            break
        where = current if current is not None else start
        what = "hang (over %ss)" % args.case_timeout if "Timeout" in err else f"crash (exit status {code})"
        tail = "\n    ".join(err.strip().splitlines()[-12:])
        failures.append(f"seed {args.seed} case {where}: {what} in {running}\n    {tail}")
        start = where + 1
    for f in failures:
        print(f)
    print(
        f"tree fuzz: seed {args.seed}, cases {args.start}..{end - 1}: {len(failures)} failure(s) "
        f"in {time.monotonic() - began:.1f}s"
    )
    return 1 if failures else 0


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--cases", type=int, default=500)
    ap.add_argument("--start", type=int, default=0)
    ap.add_argument("--case", type=int, help="run this one case (same as --start N --cases 1)")
    ap.add_argument("--case-timeout", type=float, default=20.0, help="seconds before a case counts as a hang")
    ap.add_argument(
        "--solver",
        default="all",
        help="the back ends each case runs through: 'all' (every installed one) or names, comma-separated",
    )
    ap.add_argument("--worker", action="store_true", help="run the cases in this process")
    args = ap.parse_args(argv)
    if args.case is not None:
        args.start, args.cases = args.case, 1
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 20000))  # deepcopy of the deep trees
    return worker(args) if args.worker else supervise(args)


if __name__ == "__main__":
    sys.exit(main())
