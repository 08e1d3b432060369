"""Random small models in the modelling language, each with an exact
evaluator, solved by every path of a back end (by default the SciPy one's:
`tarvo.solve`, a native build and HiGHS, and the emitted SciPy script) and
by enumeration here over every point of the small, bounded domains with
exact arithmetic (ints and Fractions).

Continuous variables appear only in comparisons of that one variable with an
integer constant and with a coefficient in the objective. Every comparison
then keeps its truth on each integer k and each open interval (k, k + 1), so
enumerating k, k + DELTA and k + 1 - DELTA finds every feasible cell and comes
within DELTA of each supremum or infimum at an open end (which the solver
approaches within its strictness margin).

Shared by tests/both/test_random_models.py and bench/random_models.py."""
import contextlib
import itertools
import math
import os
import random
import sys
import tempfile
from dataclasses import dataclass, replace
from fractions import Fraction
from pathlib import Path

from support.backends import solve_paths

DELTA = Fraction(1, 1000)
INF = math.inf

# Decision variables: declaration, enumeration keys, kind and domain.
INT_DOMAINS = {"x": (-2, 3), "y": (0, 4), "z1": (0, 2), "z2": (0, 2), "z3": (0, 2), "a": (0, 1), "b": (0, 1)}
FLOAT_DOMAINS = {"u": (-2, 3), "w": (0, 2)}
DECLARATION = {
    "x": "dvar int x in -2..3;",
    "y": "dvar int y in 0..4;",
    "a": "dvar boolean a;",
    "b": "dvar boolean b;",
    "z": "dvar int z[1..3] in 0..2;",
    "u": "dvar float u in -2..3;",
    "w": "dvar float w in 0..2;",
    "v": "dvar float+ v;",
}
KEYS = {"x": ["x"], "y": ["y"], "a": ["a"], "b": ["b"], "z": ["z1", "z2", "z3"], "u": ["u"], "w": ["w"], "v": []}
TEXT = {"x": "x", "y": "y", "a": "a", "b": "b", "z1": "z[1]", "z2": "z[2]", "z3": "z[3]", "u": "u", "w": "w",
        "v": "v"}
COLUMN = {"x": "x", "y": "y", "a": "a", "b": "b", "z1": "z_1", "z2": "z_2", "z3": "z_3", "u": "u", "w": "w",
          "v": "v"}


def candidates(key):
    if key in INT_DOMAINS:
        lo, hi = INT_DOMAINS[key]
        return list(range(lo, hi + 1))
    lo, hi = FLOAT_DOMAINS[key]
    points = {Fraction(k) for k in range(lo, hi + 1)}
    points |= {k + DELTA for k in range(lo, hi)} | {k + 1 - DELTA for k in range(lo, hi)}
    return sorted(points)


CANDIDATES = {k: candidates(k) for k in list(INT_DOMAINS) + list(FLOAT_DOMAINS)}
ENUMERATION_BUDGET = 4000

OPS = {"<=": lambda p, q: p <= q, ">=": lambda p, q: p >= q, "==": lambda p, q: p == q,
       "!=": lambda p, q: p != q, "<": lambda p, q: p < q, ">": lambda p, q: p > q}
STRICT = ("<", ">", "!=")


@dataclass
class Fragment:
    """A fragment of model text with its exact value over an assignment, the
    variables and parameters it reads, and tags naming its constructs."""
    text: str
    fn: object
    vars: frozenset = frozenset()
    params: frozenset = frozenset()
    tags: frozenset = frozenset()
    v_cap: object = None  # `v <= cap`: the bound, read by the enumeration
    kids: tuple = ()      # truth-valued sub-expressions, for shrinking a failing model

    def __repr__(self):
        return self.text


def join(text, fn, *children, tags=(), kids=()):
    return Fragment(text, fn, frozenset().union(*(c.vars for c in children)),
                    frozenset().union(*(c.params for c in children)),
                    frozenset(tags).union(*(c.tags for c in children)), kids=tuple(kids))


@dataclass
class Param:
    name: str
    kind: str        # "float" or "int"
    value: object    # Fraction, int or +-inf
    text: str        # as written in the model or the data
    external: bool   # "= ...;" in the model, the value in the data text


@dataclass
class Model:
    seed: object
    decl: tuple                  # declared variables (keys of DECLARATION)
    params: dict                 # name -> Param
    constraints: list            # Fragments
    objective: list              # Fragments, summed
    sense: str = "minimize"
    has_objective: bool = True
    with_block: bool = True      # an empty "subject to {}" or none at all

    def used_params(self):
        return {n for p in self.constraints + self.objective for n in p.params}

    def text(self):
        lines = []
        for name in sorted(self.used_params()):
            p = self.params[name]
            lines.append(f"{p.kind} {name} = {'...' if p.external else p.text};")
        lines += [DECLARATION[d] for d in self.decl]
        if self.has_objective:
            terms = " + ".join(p.text for p in self.objective) or "0"
            lines.append(f"{self.sense} {terms.replace('+ -', '- ')};")
        if self.constraints or self.with_block:
            lines.append("subject to {")
            lines += [f"  {c.text};" for c in self.constraints]
            lines.append("}")
        return "\n".join(lines) + "\n"

    def data(self):
        given = [f"{n} = {self.params[n].text};" for n in sorted(self.used_params()) if self.params[n].external]
        return "\n".join(given) + "\n" if given else None

    def tags(self):
        tags = set().union(*(p.tags for p in self.constraints + self.objective))
        tags.add(self.sense if self.has_objective else "no-objective")
        if not self.constraints:
            tags.add("no-constraints")
        if self.data():
            tags.add("data-file")
        if "v" in self.decl:
            tags.add("unbounded-var")
        return tags


# ---------------------------------------------------------------------------
# The generator


class Generator:
    def __init__(self, rng, decl, params):
        self.rng = rng
        self.decl = decl
        self.params = params
        self.ints = [k for d in decl if d not in ("u", "w", "v") for k in KEYS[d]]
        self.floats = [d for d in decl if d in ("u", "w")]
        self.bools = [d for d in decl if d in ("a", "b")]

    # Numbers

    def var(self, key):
        d = "z" if key.startswith("z") else key
        return Fragment(TEXT[key], lambda s, k=key: s[k], frozenset([d]))

    def lin(self, terms=None):
        """A sum of one or two integer terms with small coefficients."""
        rng = self.rng
        pairs, text = [], ""
        for i in range(terms or rng.choice([1, 1, 2])):
            c = rng.choice([1, 1, 1, 2, -1, 3])
            v = self.var(rng.choice(self.ints))
            body = v.text if abs(c) == 1 else f"{abs(c)}*{v.text}"
            text += (("-" if c < 0 else "") if i == 0 else (" - " if c < 0 else " + ")) + body
            pairs.append((c, v))
        fn = lambda s, pairs=pairs: sum(c * v.fn(s) for c, v in pairs)
        return join(text, fn, *(v for _, v in pairs))

    def param(self, name):
        p = self.params[name]
        tags = {"infinity"} if p.value in (INF, -INF) else {"big-value"} if abs(p.value) >= 10 ** 6 else set()
        return Fragment(name, lambda s, v=p.value: v, params=frozenset([name]), tags=tags)

    # Comparisons

    def int_cmp(self):
        e = self.lin()
        op, k = self.rng.choice(list(OPS)), self.rng.randint(-2, 4)
        return join(f"({e.text} {op} {k})", lambda s: OPS[op](e.fn(s), k), e)

    def float_cmp(self):
        rng = self.rng
        name = rng.choice(self.floats)
        lo, hi = FLOAT_DOMAINS[name]
        op, k = rng.choice(list(OPS)), rng.randint(lo - 1, hi + 1)
        v = self.var(name)
        tags = {"float", "float-strict"} if op in STRICT else {"float"}
        if rng.random() < 0.25:  # constant on the left
            return join(f"({k} {op} {name})", lambda s: OPS[op](k, v.fn(s)), v, tags=tags)
        return join(f"({name} {op} {k})", lambda s: OPS[op](v.fn(s), k), v, tags=tags)

    def param_cmp(self):
        """A comparison with a data value that never or seldom binds."""
        rng = self.rng
        name = rng.choice(sorted(self.params))
        p = self.param(name)
        if name == "cap":
            e = self.var(rng.choice(self.floats)) if self.floats and rng.random() < 0.3 else self.lin()
            op = rng.choice(["<=", "<"])
        elif name == "lo":
            e, op = self.lin(), rng.choice([">=", ">"])
        elif name == "big":
            e, op = self.lin(), "<="
        else:  # k
            e, op = self.lin(1), rng.choice(list(OPS))
        return join(f"({e.text} {op} {name})", lambda s: OPS[op](e.fn(s), p.fn(s)), e, p)

    def literal_infinity_cmp(self):
        e = self.lin()
        if self.rng.random() < 0.5:
            return join(f"({e.text} <= infinity)", lambda s: e.fn(s) <= INF, e, tags={"infinity"})
        return join(f"({e.text} >= -infinity)", lambda s: e.fn(s) >= -INF, e, tags={"infinity"})

    def comparison(self):
        choices = [(self.int_cmp, 6), (self.literal_infinity_cmp, 0.2)]
        if self.floats:
            choices.append((self.float_cmp, 3))
        if self.params:
            choices.append((self.param_cmp, 1.5))
        make = self.rng.choices([c for c, _ in choices], [w for _, w in choices])[0]
        return make()

    # Logic

    def atom(self):
        rng = self.rng
        r = rng.random()
        if self.bools and r < 0.25:
            name = rng.choice(self.bools)
            v = self.var(name)
            if rng.random() < 0.6:
                return join(name, lambda s: v.fn(s) == 1, v)
            return join(f"!{name}", lambda s: v.fn(s) == 0, v)
        if r < 0.27:
            lit = rng.choice(["true", "false"])
            return Fragment(lit, lambda s, t=lit == "true": t)
        return self.comparison()

    def boolean(self, depth=2):
        rng = self.rng
        if depth == 0 or rng.random() < 0.4:
            return self.atom()
        kind = rng.choice(["&&", "||", "&&", "||", "!", "=>", "==", "!="])
        if kind == "!":
            t = self.boolean(depth - 1)
            return join(f"!({t.text})", lambda s: not t.fn(s), t, kids=[t])
        l, r = self.boolean(depth - 1), self.boolean(depth - 1)
        if kind == "&&":
            return join(f"({l.text} && {r.text})", lambda s: l.fn(s) and r.fn(s), l, r, kids=[l, r])
        if kind == "||":
            return join(f"({l.text} || {r.text})", lambda s: l.fn(s) or r.fn(s), l, r, kids=[l, r])
        if kind == "=>":
            return join(f"({l.text} => {r.text})", lambda s: (not l.fn(s)) or r.fn(s), l, r, tags={"implies-in-expr"},
                        kids=[l, r])
        return join(f"({l.text} {kind} {r.text})", lambda s: OPS[kind](bool(l.fn(s)), bool(r.fn(s))), l, r,
                    tags={"bool-compare"}, kids=[l, r])

    def indicator(self):
        """A truth value used as 0/1 inside arithmetic."""
        t = self.comparison() if self.rng.random() < 0.8 else self.boolean(1)
        text = t.text if t.text.startswith("(") else f"({t.text})"
        return join(text, lambda s: int(bool(t.fn(s))), t, tags={"indicator-arith"}, kids=[t])

    # Constraints

    def constraint(self):
        rng = self.rng
        kinds = ["logic", "implies", "indicator-sum", "neq", "linear", "range", "bool-eq"]
        if "z" in self.decl:
            kinds += ["count", "count"]
        if self.floats:
            kinds += ["float", "float"]
        if self.params:
            kinds += ["param", "param"]
        if "big" in self.params:
            kinds.append("big")
        kind = rng.choice(kinds)
        if kind == "logic":
            t = self.boolean()
            return replace(t, text=t.text[1:-1] if balanced_parens(t.text) else t.text)
        if kind == "implies":
            l, r = self.boolean(), self.boolean()
            return join(f"{l.text} => {r.text}", lambda s: (not l.fn(s)) or r.fn(s), l, r, tags={"implies"},
                        kids=[l, r])
        if kind == "indicator-sum":
            terms = [self.indicator()] + [self.indicator() if rng.random() < 0.5 else self.lin(1)
                                          for _ in range(rng.randint(0, 2))]
            coefs = [rng.choice([1, 1, 2, -1, 3]) for _ in terms]
            text = " + ".join(t.text if c == 1 else f"{c} * {t.text}" for c, t in zip(coefs, terms))
            op, k = rng.choice(list(OPS)), rng.randint(-1, 3)
            fn = lambda s: OPS[op](sum(c * t.fn(s) for c, t in zip(coefs, terms)), k)
            return join(f"{text} {op} {k}", fn, *terms, kids=[t for t in terms if t.kids])
        if kind == "neq":
            l = self.lin()
            if rng.random() < 0.5:
                r = self.lin()
                return join(f"{l.text} != {r.text}", lambda s: l.fn(s) != r.fn(s), l, r, tags={"neq-expr"})
            k = rng.randint(-1, 3)
            return join(f"{l.text} != {k}", lambda s: l.fn(s) != k, l, tags={"neq-expr"})
        if kind == "linear":
            e = self.lin()
            op, k = rng.choice(list(OPS)), rng.randint(-2, 5)
            return join(f"{e.text} {op} {k}", lambda s: OPS[op](e.fn(s), k), e)
        if kind == "range":
            e = self.lin()
            lo = rng.randint(-3, 2)
            hi = lo + rng.randint(0, 3)
            return join(f"{lo} <= {e.text} <= {hi}", lambda s: lo <= e.fn(s) <= hi, e)
        if kind == "bool-eq":
            l = self.boolean(1)
            if rng.random() < 0.3:
                lit, op = rng.choice(["true", "false"]), rng.choice(["==", "!="])
                return join(f"({l.text}) {op} {lit}", lambda s: OPS[op](bool(l.fn(s)), lit == "true"), l,
                            tags={"bool-compare"})
            r, op = self.boolean(1), rng.choice(["==", "!="])
            return join(f"({l.text}) {op} ({r.text})", lambda s: OPS[op](bool(l.fn(s)), bool(r.fn(s))), l, r,
                        tags={"bool-compare"}, kids=[l, r])
        if kind == "count":
            op, k = rng.choice(list(OPS)), rng.randint(0, 2)
            count_op, m = rng.choice(list(OPS)), rng.randint(0, 3)
            weight, wf = rng.choice([("", lambda i: 1), ("i * ", lambda i: i), ("2 * ", lambda i: 2)])
            head, idx = rng.choice([("i in 1..3", (1, 2, 3)), ("i in 1..3: i != 2", (1, 3))])
            rhs, rv = (str(m), lambda s: m)
            if "k" in self.params and rng.random() < 0.3:
                rhs, rv = "k", self.param("k").fn
            text = f"sum({head}) {weight}(z[i] {op} {k}) {count_op} {rhs}"
            fn = lambda s: OPS[count_op](sum(wf(i) * OPS[op](s[f"z{i}"], k) for i in idx), rv(s))
            return Fragment(text, fn, frozenset(["z"]), frozenset(["k"]) if rhs == "k" else frozenset(),
                         frozenset({"count", "indicator-arith"}))
        if kind == "float":
            t = self.float_cmp()
            return replace(t, text=t.text[1:-1])
        if kind == "big":
            return self.big_constraint()
        t = self.param_cmp()
        return replace(t, text=t.text[1:-1])

    def big_constraint(self):
        """Large coefficients on rows that cannot bind."""
        rng = self.rng
        big = self.param("big")
        e = self.lin()
        most = max_over_domains(e)
        if rng.random() < 0.5:
            m = most + rng.randint(0, 2)
            return join(f"big * ({e.text}) <= big * {m}", lambda s: big.fn(s) * e.fn(s) <= big.fn(s) * m, e, big,
                        tags={"big-coefficient"})
        name = rng.choice(self.bools) if self.bools else None
        if name is None:
            return join(f"{e.text} <= big", lambda s: e.fn(s) <= big.fn(s), e, big)
        a = self.var(name)
        m = most + rng.randint(0, 2)
        return join(f"{e.text} + big * {name} <= big + {m}", lambda s: e.fn(s) + big.fn(s) * a.fn(s) <= big.fn(s) + m,
                    e, a, big, tags={"big-coefficient"})

    def objective(self):
        rng = self.rng
        terms = []
        for d in self.decl:
            for key in KEYS[d]:
                c = rng.choice([-3, -2, -1, 0, 1, 1, 2, 3])
                if c:
                    v = self.var(key)
                    terms.append(join(v.text if c == 1 else f"{c}*{v.text}", lambda s, c=c, v=v: c * v.fn(s), v))
        if rng.random() < 0.15:
            t = self.indicator()
            c = rng.choice([1, 2, -1])
            terms.append(join(t.text if c == 1 else f"{c} * {t.text}", lambda s: c * t.fn(s), t,
                              tags={"objective-indicator"}))
        return terms


def balanced_parens(text):
    """Whether the text is one bracketed group from its first to its last character."""
    if not (text.startswith("(") and text.endswith(")")):
        return False
    depth = 0
    for i, ch in enumerate(text):
        depth += ch == "("
        depth -= ch == ")"
        if depth == 0 and i < len(text) - 1:
            return False
    return True


def max_over_domains(fragment):
    keys = [k for d in fragment.vars for k in KEYS[d]]
    return max(fragment.fn(dict(zip(keys, p))) for p in itertools.product(*(CANDIDATES[k] for k in keys)))


def random_params(rng):
    """Data values: no bound (infinity), large but legal values, and a small integer."""
    params = {}
    ext = lambda: rng.random() < 0.5
    cap = rng.choice([INF, INF, Fraction(10 ** 9), Fraction(10 ** 6), Fraction(rng.randint(2, 5))])
    cap_text = {INF: "infinity", Fraction(10 ** 9): rng.choice(["1e9", "1000000000.0", "1e+09"]),
                Fraction(10 ** 6): "1e6"}.get(cap, str(cap))
    params["cap"] = Param("cap", "float", cap, cap_text, ext())
    lo = rng.choice([-INF, -INF, Fraction(-10 ** 9), Fraction(rng.randint(-1, 0))])
    lo_text = {-INF: "-infinity", Fraction(-10 ** 9): "-1e9"}.get(lo, str(lo))
    params["lo"] = Param("lo", "float", lo, lo_text, ext())
    big = rng.choice([10 ** 6, 10 ** 9])
    kind = rng.choice(["float", "int"])
    big_text = str(big) if kind == "int" else ("1e6" if big == 10 ** 6 else "1e9")
    params["big"] = Param("big", kind, Fraction(big), big_text, ext())
    k = rng.randint(0, 2)
    params["k"] = Param("k", "int", k, str(k), ext())
    return params


def random_model(seed):
    rng = random.Random(seed)
    decl = [d for d, p in (("x", .55), ("y", .5), ("a", .5), ("b", .4), ("z", .35), ("u", .4), ("w", .3))
            if rng.random() < p]
    if not any(d in decl for d in "xyabz"):
        decl.insert(0, rng.choice("xy"))
    while enumeration_size(decl) > ENUMERATION_BUDGET:
        decl.remove(rng.choice([d for d in decl if d != decl[0]]))
    params = random_params(rng) if rng.random() < 0.35 else {}
    if params and rng.random() < 0.3:
        decl.append("v")
    gen = Generator(rng, decl, params)
    n = rng.choice([1, 2, 2, 3, 3, 4]) if rng.random() < 0.93 else 0
    constraints = [gen.constraint() for _ in range(n)]
    objective = gen.objective()
    if "v" in decl:
        cap = gen.param("cap")
        constraints.append(Fragment("v <= cap", lambda s: s["v"] <= cap.fn(s), frozenset("v"), frozenset(["cap"]),
                                    cap.tags, v_cap=params["cap"].value))
        c = rng.choice([-2, -1, 1, 2])
        objective.append(Fragment(f"{c}*v", lambda s, c=c: c * s["v"], frozenset("v")))
    return Model(seed, tuple(decl), params, constraints, objective, sense=rng.choice(["minimize", "maximize"]),
                 has_objective=rng.random() < 0.95, with_block=rng.random() < 0.5)


def enumeration_size(decl):
    return math.prod(len(CANDIDATES[k]) for d in decl for k in KEYS[d])


# ---------------------------------------------------------------------------
# The exact answer


@dataclass
class Answer:
    status: str
    objective: object = None  # exact (int or Fraction)
    point: dict = None


def v_coefficient(model):
    if not model.has_objective:
        return 0
    return sum(p.fn({"v": 1}) for p in model.objective if p.vars == frozenset("v"))


def objective_value(model, s):
    if not model.has_objective:
        return 0
    return sum(p.fn(s) for p in model.objective)


def brute_force(model):
    keys = [k for d in model.decl for k in KEYS[d]]
    checks = [p.fn for p in model.constraints]
    maximize = model.sense == "maximize" and model.has_objective
    best = None
    for values in itertools.product(*(CANDIDATES[k] for k in keys)):
        s = dict(zip(keys, values), v=0)
        if all(check(s) for check in checks):
            value = objective_value(model, s)
            if best is None or (value > best[0] if maximize else value < best[0]):
                best = (value, s)
    if best is None:
        return Answer("INFEASIBLE")
    value, point = best
    del point["v"]
    if "v" in model.decl:
        # v reads only `v <= cap` rows and its objective term: at 0 or at its least cap.
        c = v_coefficient(model)
        cap = min([p.v_cap for p in model.constraints if p.v_cap is not None], default=INF)
        if (c > 0 and maximize) or (c < 0 and not maximize):
            if cap == INF:
                return Answer("UNBOUNDED")
            value += c * cap
            point = dict(point, v=cap)
    return Answer("OPTIMAL", value, point)


# ---------------------------------------------------------------------------
# Solving through tarvo


@contextlib.contextmanager
def solver_output_hidden():
    """HiGHS and the script write to the process's standard output and error."""
    sys.stdout.flush()
    sys.stderr.flush()
    saved = [os.dup(1), os.dup(2)]
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.dup2(devnull, 2)
    try:
        with open(os.devnull, "w") as sink, contextlib.redirect_stdout(sink), contextlib.redirect_stderr(sink):
            yield
    finally:
        sys.stdout.flush()
        sys.stderr.flush()
        os.dup2(saved[0], 1)
        os.dup2(saved[1], 2)
        for fd in saved + [devnull]:
            os.close(fd)


def solve_texts(model_text, data_text, directory, paths=None):
    """The results maps of a model (and data) text by each of `paths` (those
    of support/backends.py, the SciPy back end's by default), keyed by path;
    an exception becomes an ERROR result naming it."""
    if paths is None:
        paths = solve_paths("scipy")
    model_path = Path(directory) / "random.mod"
    model_path.write_text(model_text, encoding="utf-8")
    data_path = None
    if data_text:
        data_path = Path(directory) / "random.dat"
        data_path.write_text(data_text, encoding="utf-8")
    results = {}
    for name, solve in paths.items():
        try:
            with solver_output_hidden():
                results[name] = solve(str(model_path), str(data_path) if data_path else None)
        except Exception as e:  # reported as a disagreement, with the exception
            results[name] = {"status": "ERROR", "message": f"{type(e).__name__}: {e}", "objective_value": None}
    return results


def solve_both(model, directory, paths=None):
    return solve_texts(model.text(), model.data(), directory, paths)


# ---------------------------------------------------------------------------
# Comparing

SNAP = 2e-6       # a continuous value this close to an integer is taken as that integer: the
                  # solvers keep rows to 1e-6, while strict sides keep a gap of at least 1e-5
INTEGRAL = 1e-5   # an integer column may be this far from an integer


def tolerance(model, expected):
    """Open ends are approached within DELTA here and within the strictness
    margin by the solver; the rest is the solvers' relative MIP gap (1e-4 by
    default: a branch and bound stops once it proves that close)."""
    scale = sum(abs(p.fn({"u": 1, "w": 1})) for p in model.objective if p.vars and p.vars <= {"u", "w"})
    return 1e-4 * max(1.0, abs(float(expected))) + 1e-2 * scale


def read_solution(model, solution):
    """The model's variables in a solution map, exact; or the reason they cannot be read."""
    s = {}
    for d in model.decl:
        for key in KEYS[d] or ["v"]:
            value = solution.get(COLUMN[key])
            if value is None:
                return None, f"column {COLUMN[key]} missing from the solution"
            r = round(value)
            if key in INT_DOMAINS:
                if abs(value - r) > INTEGRAL:
                    return None, f"{TEXT[key]} = {value} is not integral"
                lo, hi = INT_DOMAINS[key]
                if not lo <= r <= hi:
                    return None, f"{TEXT[key]} = {r} is outside {lo}..{hi}"
                s[key] = r
            else:
                s[key] = Fraction(r) if abs(value - r) <= SNAP else Fraction(value)
                lo, hi = FLOAT_DOMAINS.get(key, (0, INF))
                if not lo - SNAP <= value <= hi + SNAP:
                    return None, f"{TEXT[key]} = {value} is outside {lo}..{hi}"
    return s, None


def problems(model, expected, results):
    """What the tarvo paths get wrong against the exact answer; empty when all agree."""
    found = []
    for path, out in results.items():
        status = out.get("status")
        if status != expected.status:
            found.append(f"{path}: status {status}, expected {expected.status}")
            continue
        if status != "OPTIMAL":
            continue
        got = out.get("objective_value")
        tol = tolerance(model, expected.objective)
        if got is None or not abs(got - float(expected.objective)) <= tol:
            found.append(f"{path}: objective {got}, expected {float(expected.objective)} (tolerance {tol:.3g})")
        s, why = read_solution(model, out.get("solution") or {})
        if why:
            found.append(f"{path}: solution: {why}")
            continue
        broken = [c.text for c in model.constraints if not c.fn(s)]
        if broken:
            found.append(f"{path}: solution {format_point(s)} violates {'; '.join(broken)}")
        elif got is not None and not abs(got - float(objective_value(model, s))) <= tol:
            found.append(f"{path}: objective {got} but the solution's objective is {float(objective_value(model, s))}")
    return found


LABELS = {"solve": "tarvo.solve"}


def format_point(s):
    return "{" + ", ".join(f"{TEXT[k]}={float(v):g}" for k, v in s.items()) + "}"


def brief_result(out):
    kept = {k: out.get(k) for k in ("status", "objective_value", "message") if out.get(k) is not None}
    if out.get("solution"):
        kept["solution"] = {k: v for k, v in out["solution"].items() if k in COLUMN.values()}
    return kept


def describe(model, expected, results, found):
    """Everything needed to reproduce a disagreement."""
    answer = expected.status if expected.status != "OPTIMAL" else \
        f"OPTIMAL {float(expected.objective):g} at {format_point(expected.point)}"
    lines = [f"seed {model.seed!r}", "--- model", model.text().rstrip()]
    if model.data():
        lines += ["--- data", model.data().rstrip()]
    lines += ["---", f"enumeration: {answer}",
              *(f"{LABELS.get(path, path) + ':':<12} {brief_result(out)}" for path, out in results.items()), *found]
    return "\n".join(lines)


def check(model, directory=None, paths=None):
    """Solves a model by enumeration and by each path; (problems, description)."""
    expected = brute_force(model)
    if directory is None:
        with tempfile.TemporaryDirectory() as d:
            results = solve_both(model, d, paths)
    else:
        results = solve_both(model, directory, paths)
    found = problems(model, expected, results)
    return found, describe(model, expected, results, found)
