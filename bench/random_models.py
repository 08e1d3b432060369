"""Thousands of random small models solved by every path (`tarvo.solve`, the
emitted SciPy script, the emitted gurobipy script where gurobipy is installed)
and by exact enumeration, with the generator of tests/support/random_models.py.
Prints how often they agree, the disagreements grouped by what went wrong on
each path, and for each group the model shrunk to the fewest constraints and
terms that still go wrong the same way.

    PYTHONPATH=. .venv/bin/python bench/random_models.py --count 3000 --seed 1
    PYTHONPATH=. .venv/bin/python bench/random_models.py --count 3000 --seed 1 --wide
    PYTHONPATH=. .venv/bin/python bench/random_models.py --count 3000 --seed 1 --huge
    PYTHONPATH=. .venv/bin/python bench/random_models.py --count 3000 --seed 1 --coef
    PYTHONPATH=. .venv/bin/python bench/random_models.py --count 3000 --seed 1 --data
    PYTHONPATH=. .venv/bin/python bench/random_models.py --count 300 --seed 1 --frac
    (and --bounds, --cost, --intcoef, --free, --tree, --agg, --index, --mixed, --datacoef, --choice, --extreme:
    the shapes users write)

Model seeds are seed * 1000000 + i; `random_model(model_seed)` (with
`wide=True` for `--wide`, `huge=True` for `--huge`, `coef=True` for
`--coef`, `data=True` for `--data`) rebuilds one (`--seed 0
--count 300` are the models of the test, the first 60 for `--huge` and
for the shapes, 40 for `--free`). `--wide` draws wide, missing and
huge bounds, conjunctions, tuple filters, data by element and 1e20 in data; a
model whose comparisons have no sound big-M may then be refused, by every
path alike. `--huge` draws continuous variables boxed at 0..1e6, 0..1e9 and
-1e9..0 (and one without an upper bound), compared strictly, by != and by an
== that must be false with constants close together (15 and 16, 2.1) and far
apart, inside every logical form of the wide models; the objective is judged
with a strict gap of the comparison's own scale (1e-5), not of the range.
`--coef` draws coefficients of 1e3 to 1e9 (and 123456, 2.5e8) on continuous
variables boxed at 0..1, 0..10 and -100..0 as well as 0..1e6, 0..1e9 and
without an upper bound, in the same logical forms. `--data` hands the
parameters of the wide models (and an integer kd) as a Python dictionary, with
arrays as lists, tuples or NumPy arrays and numbers as NumPy scalars (a
quarter of the models read their data file), and fills a set in an execute
block (`{int} E = {}; execute FILL { E.add(2); }`) that sums and counts read;
each means what it would as a list, a number or the set of what was added.
The shapes users write, one flag each (`random_model(seed, frac=True)`, ...):
`--frac` fractional constants in one-column rows over integer columns
(`x <= 2.75`, `x + 1e-3 <= -1`, `x == 2.5`) with objectives pushing against
them; `--bounds` families bounded element by element (`dvar int e[k in 1..3]
in k..5;`, `in lo[k]..hi[k]` with data arrays) under ||, =>, ! and truths in
the objective; `--cost` costs of 1e9 on 0/1 columns beside small ones and a
continuous column boxed at -1e9..0 tied to them by rows; `--intcoef` integer
columns compared with fractional coefficients and constants at 1e3 to 1e10
(`1e9*x != 999999999.9999`, `1.1*x != 1.2`) as rows, in logic and as truths
in the objective; `--free` negated disjunctions (`!((t <= a) || (y >= 3))`)
over a `dvar float` without bounds and a `dvar float+`; `--tree` the model
tree of the text with each implication's comparison sides as constraint
nodes, built by the generators from the tree; `--agg` abs, minl, maxl,
min/max over a loop and piecewise functions of integer columns with
fractional constants, in the objective, on both sides of comparisons, in
logic and in decision expressions (where their sense is not convex, only
the refusal that says so is right); `--index` a family over a range starting
at -1, 0, 1 or 2 read at `x[i-1]`, `x[i+1]` and `x[U+L-i]` under forall
filters beside data arrays over the range; `--mixed` huge and tiny
coefficients side by side in one comparison (`1e6*x + 0.001*y <= 2500.5`,
`0.0001*ten - 1e5*b >= -3`, `2.5e-4*ten != 1e-3`) over the small integer
columns and continuous ones boxed at 0..1, 0..10, -100..0, 0..1e6 and
0..1e9, as rows, in logic and as truths in the objective, which pushes
against the rows (an objective over a continuous column is judged with the
strict gap in that column's units, 1e-5 over its coefficient); `--datacoef`
coefficients read from a data array `float c[1..N]` inside a forall
(`forall(i in 1..N) c[i]*t[i] != 4.5*c[i]`), the array tiny at one element
and of either sign over the loop (1e-6 beside -2 and 1e5), over t[1..N]
boxed at 0..10, -5..5 or -10..10 beside a boolean or integer family, as
plain and strict rows, !=, truths of b[i], disjunctions, implications and
two terms of one column summed, each loop judged as the conjunction of its
instances (an objective over t within 1e-5 of its column, the band of each
instance counted in the units of a coefficient below 1). Every number means
the exact value of the double it parses to.

Every point a path reports as optimal is checked against every constraint
of the model in exact arithmetic (a value within the solvers' row tolerance
of a breakpoint taken as it, strictness kept: 15 breaks `y != 15`), and a
point that breaks one is wrong whatever its objective. A clear refusal (a
SemanticError naming the line) and an answer reported as "UNVERIFIED" are
not wrong answers: they are counted per path apart, grouped by message, each
refusal marked "needless" where every comparison it switches has a sound
big-M, or "while another path solved it".
The report lists apart the models one back end refuses (or reports
UNVERIFIED) while the other solves them, the "no finite big-M" refusals of
models whose every variable is bounded over the feasible set (the enumeration
finds no feasible point past every breakpoint of a variable without an upper
bound; "needless" marks only refusals whose switched comparisons have a
finite big-M on the declared bounds tightened by the linear rows), and the
UNVERIFIED answers on models whose numbers a double resolves (no switched
comparison needs a big-M past 1e15 or one too large for its strict gap).
`--exclude-tag indicator-arith` leaves out models with a construct, to see
what else is wrong behind a frequent fault; `--all` prints every disagreement."""

import argparse
import collections
import re
import sys
import tempfile
import time
from dataclasses import replace
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))

from support.backends import _gurobi_solve, solve_paths  # noqa: E402
from support.random_models import (  # noqa: E402
    LABELS,
    balanced_parens,
    brute_force,
    check,
    describe,
    first_line,
    is_refusal,
    is_wrong,
    problems,
    random_model,
    refusal_reasons,
    solve_both,
)
from tarvo._solvers import installed  # noqa: E402


def gurobi_path(model_path, data_path=None):
    """The gurobipy back end, outside pytest: a form it does not write yet is an error."""
    try:
        return _gurobi_solve(model_path, data_path)
    except BaseException as exc:  # pytest.skip raises a BaseException
        if isinstance(exc, (KeyboardInterrupt, SystemExit)):
            raise
        return {"status": "ERROR", "message": f"{type(exc).__name__}: {exc}", "objective_value": None}


def all_paths(gurobi=True):
    paths = solve_paths("scipy")
    if gurobi and installed("gurobi"):
        paths["gurobi"] = gurobi_path
    return paths


PATHS = all_paths()


def normalised(message):
    """An error message without what varies from model to model."""
    message = re.sub(r"\{.*\}", "{...}", message or "")
    message = re.sub(r"'[^']*'", "'...'", message)
    message = re.sub(r"\(z\[.*|: \(.*", ": ...", message)
    message = re.sub(r"\[\d+\]", "[i]", message)
    return re.sub(r"-?\d+(\.\d+)?(e[-+]?\d+)?", "N", message)[:110]


REASONS = ("spans too wide a range for a sound big-M", "has no finite big-M")


def refusal_text(message):
    """A refusal or an unverified answer by its reason, without the file, the
    comparison and the numbers."""
    message = re.sub(r"^\w+: \S+:\d+: (Semantic Error: )?", "", first_line(message))
    message = message.replace("The solver's optimal point could not be verified: ", "")
    for reason in REASONS:
        if reason in message:
            return f"... {reason}{normalised(message.split(reason, 1)[1])[:50]}"
    return normalised(message)


def signature(model, expected, results, found):
    """What went wrong on each path, comparable across models."""
    verdicts = []
    for path in PATHS:
        out = results[path]
        mine = [f.split(": ", 1)[1] for f in found if f.startswith(path + ":")]
        if not mine:
            verdicts.append(
                "refused" if is_refusal(out, model) else "UNVERIFIED" if out.get("status") == "UNVERIFIED" else "ok"
            )
        elif "refused a model with a sound encoding" in mine[0]:
            verdicts.append("needless refusal: " + normalised(out.get("message")))
        elif mine[0].startswith("refused ("):
            verdicts.append("refused while another path solved it")
        elif out.get("status") == "ERROR":
            verdicts.append("ERROR " + normalised(out.get("message")))
        elif out.get("status") != expected.status:
            verdicts.append(f"{out.get('status')} instead of {expected.status}")
        elif any(m.startswith("objective") for m in mine):
            verdicts.append("wrong objective")
        elif "violates" in mine[0]:
            verdicts.append("solution violates the model")
        elif "outside" in mine[0]:
            verdicts.append("solution outside a variable's domain")
        else:
            verdicts.append(normalised(mine[0]))
    return tuple(verdicts)


def outcome(model, directory):
    expected = brute_force(model)
    results = solve_both(model, directory, PATHS)
    found = [f for f in problems(model, expected, results) if is_wrong(f)]
    return signature(model, expected, results, found) if found else None


def shrink(model, sig, directory):
    """The model with constraints, objective terms, declarations and data
    removed or simplified for as long as it still goes wrong the same way."""

    def still(m):
        try:
            return outcome(m, directory) == sig
        except Exception:  # a shrink step that leaves the generator's assumptions
            return False

    changed = True
    while changed:
        changed = False
        steps = []
        for i in range(len(model.constraints)):
            steps.append(replace(model, constraints=model.constraints[:i] + model.constraints[i + 1 :]))
            for kid in model.constraints[i].kids:
                text = kid.text[1:-1] if balanced_parens(kid.text) else kid.text
                steps.append(
                    replace(
                        model,
                        constraints=model.constraints[:i] + [replace(kid, text=text)] + model.constraints[i + 1 :],
                    )
                )
        for i in range(len(model.objective)):
            steps.append(replace(model, objective=model.objective[:i] + model.objective[i + 1 :]))
        if model.has_objective:
            steps.append(replace(model, has_objective=False, objective=[]))
        used = {d for p in model.constraints + model.objective for d in p.vars}
        for d in model.decl:
            if d not in used:
                steps.append(replace(model, decl=tuple(x for x in model.decl if x != d)))
        for name, p in model.params.items():
            if p.external:
                steps.append(replace(model, params=dict(model.params, **{name: replace(p, external=False)})))
        if model.with_block and not model.constraints:
            steps.append(replace(model, with_block=False))
        for step in steps:
            if len(step.text()) + len(step.data() or "") <= len(model.text()) + len(model.data() or "") and still(step):
                model, changed = step, True
                break
    return model


BACKEND = {"solve": "scipy", "script": "scipy", "gurobi": "gurobi"}
SHAPE_FLAGS = {
    "frac": "fractional constants in one-column rows over integer columns",
    "bounds": "families bounded element by element, under logic",
    "cost": "costs of 1e9 on 0/1 columns beside small ones",
    "intcoef": "integer comparisons with fractional coefficients at 1e3 to 1e10",
    "free": "negated disjunctions over columns without bounds",
    "tree": "implication sides as constraint nodes of the model tree",
    "agg": "abs, minl, maxl and min/max over a loop, in every place, with fractional constants",
    "index": "a family over a range starting at -1, 0, 1 or 2 read at i-1, i+1 and U+L-i beside data arrays",
    "mixed": "huge and tiny coefficients side by side in one comparison (1e6*x + 0.001*y <= 2500.5)",
    "datacoef": "coefficients read from a data array inside a forall, tiny at one element and of either sign "
    "over the loop (forall(i) c[i]*t[i] != 4.5*c[i])",
    "choice": "choices on the data, (c[i] > 1.5 ? 2 : 0), as sides, coefficients, counted truths and objective "
    "terms, nested, with a column in a branch, over a tuple set's fields",
    "extreme": "coefficients and constants of 1e-9 to 1e10 beside small ones, strict rows over whole numbers",
}
ANSWERS = ("OPTIMAL", "INFEASIBLE", "UNBOUNDED")


def unresolved(reason):
    """Whether a reason of `refusal_reasons` is one of numbers a double cannot resolve."""
    return "past the largest coefficient" in reason or "too large for gap" in reason


def refused_here(model, expected, results, one_backend, bounded_refusals):
    """Notes each refusal (or UNVERIFIED) of a path while a path of the other
    back end answers, and each "no finite big-M" refusal of a model whose every
    variable is bounded over its feasible set."""
    for path, out in results.items():
        refused = is_refusal(out, model) or out.get("status") == "UNVERIFIED"
        if not refused:
            continue
        text = ("UNVERIFIED: " if out.get("status") == "UNVERIFIED" else "") + first_line(out.get("message"))
        others = [p for p in results if BACKEND.get(p, p) != BACKEND.get(path, path)]
        if any(results[p].get("status") in ANSWERS for p in others):
            one_backend[path].append((model.seed, text))
        if "no finite big-M" in text and expected.bounded:
            needless = " [needless]" if not refusal_reasons(model) else ""
            bounded_refusals.append((path, model.seed, text + needless))


def print_refusals(one_backend, bounded_refusals, resolved, unverified_resolved):
    print(
        "refused (or UNVERIFIED) by one back end while the other solved it: "
        + ", ".join(f"{LABELS.get(p, p)} {len(one_backend[p])}" for p in PATHS)
    )
    for p in PATHS:
        for seed, text in one_backend[p]:
            print(f"  {LABELS.get(p, p):<12} seed {seed!r}: {text[:200]}")
    print(
        f'"no finite big-M" refusals of models whose every variable is bounded over the feasible set: '
        f"{len(bounded_refusals)}"
    )
    for path, seed, text in bounded_refusals:
        print(f"  {LABELS.get(path, path):<12} seed {seed!r}: {text[:200]}")
    print(
        f"UNVERIFIED on models whose numbers a double resolves ({resolved} models): "
        + ", ".join(f"{LABELS.get(p, p)} {sum(q == p for q, _, _ in unverified_resolved)}" for p in PATHS)
    )
    for path, seed, text in unverified_resolved:
        print(f"  {LABELS.get(path, path):<12} seed {seed!r}: {text[:200]}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--count", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--exclude-tag", action="append", default=[], help="leave out models with this tag")
    ap.add_argument("--all", action="store_true", help="print every disagreement in full")
    ap.add_argument("--shrink", type=int, default=3, help="models shrunk per group (0: none)")
    ap.add_argument("--wide", action="store_true", help="wide, missing and huge bounds, tuple sets, data by element")
    ap.add_argument(
        "--huge", action="store_true", help="continuous variables boxed at 1e6 and 1e9, strict and != on them"
    )
    ap.add_argument("--coef", action="store_true", help="coefficients of 1e3 to 1e9 on narrow and wide boxes")
    ap.add_argument("--data", action="store_true", help="data handed as lists, tuples and NumPy values; execute fills")
    for shape, text in SHAPE_FLAGS.items():
        ap.add_argument(f"--{shape}", action="store_true", help=text)
    ap.add_argument("--no-gurobi", action="store_true", help="only the SciPy back end's paths")
    args = ap.parse_args()
    global PATHS
    PATHS = all_paths(not args.no_gurobi)
    per_path = collections.Counter()
    unverified = collections.defaultdict(collections.Counter)  # path -> message -> models
    refusals = collections.defaultdict(collections.Counter)
    one_backend = collections.defaultdict(list)  # path -> (seed, refusal) the other back end solved
    bounded_refusals = []  # (path, seed, refusal): "no finite big-M" with every variable bounded
    resolved = 0
    unverified_resolved = []  # (path, seed, message) on models whose numbers a double resolves

    groups = collections.defaultdict(list)
    by_tag = collections.defaultdict(lambda: [0, 0])
    by_status = collections.Counter()
    solved = agreed = 0
    t0 = time.perf_counter()
    with tempfile.TemporaryDirectory() as directory:
        for i in range(args.count):
            model = random_model(
                args.seed * 1000000 + i,
                wide=args.wide,
                huge=args.huge,
                coef=args.coef,
                data=args.data,
                **{shape: getattr(args, shape) for shape in SHAPE_FLAGS},
            )
            tags = model.tags()
            if tags & set(args.exclude_tag):
                continue
            solved += 1
            expected = brute_force(model)
            results = solve_both(model, directory, PATHS)
            found = problems(model, expected, results)
            for path, out in results.items():
                kind = [f.split(": ", 1)[1] for f in found if f.startswith(path + ":") and not is_wrong(f)]
                if out.get("status") == "UNVERIFIED":
                    unverified[path][refusal_text(out.get("message"))] += 1
                elif is_refusal(out, model):
                    mark = (
                        ""
                        if not kind
                        else " [needless]"
                        if "sound encoding" in kind[0]
                        else " [while another path solved it]"
                    )
                    refusals[path][refusal_text(out.get("message")) + mark] += 1
            refused_here(model, expected, results, one_backend, bounded_refusals)
            if not any(map(unresolved, refusal_reasons(model))):
                resolved += 1
                unverified_resolved += [
                    (p, model.seed, refusal_text(out.get("message")))
                    for p, out in results.items()
                    if out.get("status") == "UNVERIFIED"
                ]
            found = [f for f in found if is_wrong(f)]
            for path in {f.split(":", 1)[0] for f in found}:
                per_path[path] += 1
            by_status[(expected.status, not found)] += 1
            for tag in tags:
                by_tag[tag][0] += 1
                by_tag[tag][1] += bool(found)
            if not found:
                agreed += 1
                continue
            groups[signature(model, expected, results, found)].append(model)
            if args.all:
                print(describe(model, expected, results, found), end="\n\n")
        elapsed = time.perf_counter() - t0

        print(
            f"{solved} models, {agreed} right on every path ({', '.join(PATHS)}) "
            f"({100 * agreed / max(solved, 1):.1f} %), {solved - agreed} wrong on at least one; {elapsed:.1f} s"
        )
        print("wrong per path: " + ", ".join(f"{LABELS.get(p, p)} {per_path[p]}" for p in PATHS))
        for title, table in (("UNVERIFIED", unverified), ("refused", refusals)):
            print(f"{title} per path: " + ", ".join(f"{LABELS.get(p, p)} {sum(table[p].values())}" for p in PATHS))
            for p in PATHS:
                for message, n in table[p].most_common():
                    print(f"  {LABELS.get(p, p):<12}{n:>5} x  {message}")
        print_refusals(one_backend, bounded_refusals, resolved, unverified_resolved)
        print()
        print(f"{'exact answer':<14}{'models':>8}{'disagree':>10}")
        for status in ("OPTIMAL", "INFEASIBLE", "UNBOUNDED"):
            n = by_status[(status, True)] + by_status[(status, False)]
            print(f"{status:<14}{n:>8}{by_status[(status, False)]:>10}")
        print(f"\n{'construct':<18}{'models':>8}{'disagree':>10}{'share':>8}")
        for tag, (n, bad) in sorted(by_tag.items(), key=lambda kv: -kv[1][1] / kv[1][0]):
            print(f"{tag:<18}{n:>8}{bad:>10}{100 * bad / n:>7.0f}%")
        print(f"\nDisagreements by kind ({' | '.join(LABELS.get(p, p) for p in PATHS)}):")
        ordered = sorted(groups.items(), key=lambda kv: -len(kv[1]))
        for n, (sig, members) in enumerate(ordered, 1):
            print(f"{n:>3}. {len(members):>5} x  {'  |  '.join(sig)}")
            seeds = ", ".join(str(m.seed) for m in members[:10])
            print(f"            seeds {seeds}{', ...' if len(members) > 10 else ''}")
        if args.shrink:
            print("\nShortest reproducer found for each kind:")
            for n, (sig, members) in enumerate(ordered, 1):
                members = sorted(members, key=lambda m: len(m.text()))[: args.shrink]
                small = min((shrink(m, sig, directory) for m in members), key=lambda m: len(m.text()))
                print(f"\n=== {n}. {'  |  '.join(sig)}")
                print(check(small, directory, PATHS)[1])


if __name__ == "__main__":
    main()
