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
import re
import sys
import tempfile
from dataclasses import dataclass, replace
from decimal import Decimal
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


# Wide models (`random_model(seed, wide=True)`) add variables with wide or no
# bounds, enumerated by cells (see `cell_candidates`): (lower, upper, integral).
CELL_DOMAINS = {"p": (0, INF, False), "q": (0, 10 ** 6, False), "r": (-10 ** 9, 10 ** 9, False),
                "n": (0, 10 ** 9, True)}
# The constants a comparison over each puts its breakpoint at: far enough apart
# that the strict gap of any comparison over the variable stays inside a cell.
CELL_POINTS = {"p": [0, 1, 2, 5, 1000, 10 ** 6, 5 * 10 ** 6], "q": [0, 1, 1000, 999990, 10 ** 6],
               "r": [-10 ** 9, -10 ** 6, 0, 1000, 10 ** 6, 10 ** 9], "n": [0, 1, 2, 10 ** 6, 10 ** 9 - 1, 10 ** 9]}
# A boolean family over a set of tuples.
S_TUPLES = {"s1": (1, 2), "s2": (2, 1), "s3": (1, 1)}
S_KEYS = tuple(S_TUPLES)
INT_DOMAINS.update({k: (0, 1) for k in S_KEYS})
DECLARATION.update(p="dvar float+ p;", q="dvar float q in 0..1000000;", r="dvar float r in -1000000000..1000000000;",
                   n="dvar int n in 0..1000000000;", s="dvar boolean s[S];")
KEYS.update(p=["p"], q=["q"], r=["r"], n=["n"], s=list(S_KEYS))
TEXT.update(p="p", q="q", r="r", n="n", **{k: f"s[<{a},{b}>]" for k, (a, b) in S_TUPLES.items()})
COLUMN.update(p="p", q="q", r="r", n="n", **{k: f"s[({a}, {b})]" for k, (a, b) in S_TUPLES.items()})
ALTERNATIVE_COLUMN = {k: f"s_{a}_{b}" for k, (a, b) in S_TUPLES.items()}

# Huge models (`random_model(seed, huge=True)`) box continuous variables at
# 1e6 and 1e9 and compare them with constants close together (15 and 16, 2.1)
# as well as far apart, so that a strict gap of the variables' range shows.
CELL_DOMAINS.update({"h": (0, 10 ** 6, False), "g": (0, 10 ** 9, False), "m": (-10 ** 9, 0, False)})
DECLARATION.update(h="dvar float h in 0..1000000;", g="dvar float g in 0..1e9;", m="dvar float m in -1e9..0;")
KEYS.update(h=["h"], g=["g"], m=["m"])
TEXT.update(h="h", g="g", m="m")
COLUMN.update(h="h", g="g", m="m")
HUGE_POINTS = {
    "h": [0, Fraction(1, 2), 1, 2, Fraction(21, 10), 3, 15, 16, Fraction(1999, 2), 1000, 10 ** 6 - 1, 10 ** 6],
    "g": [-1, 0, 2, Fraction(21, 10), 3, 15, 16, 74, 1000, 10 ** 6, 5 * 10 ** 8, 10 ** 9 - 1, 10 ** 9],
    "m": [-10 ** 9, -10 ** 9 + 1, -10 ** 6, -1000, -20, -15, Fraction(-5, 2), -1, 0, 1],
    "p": [0, 1, 2, Fraction(21, 10), 15, 16, 1000, 10 ** 6, 10 ** 9],
}

# Coefficient models (`random_model(seed, coef=True)`) put coefficients of 1e3
# to 1e9 on continuous variables in narrow boxes (0..1, 0..10, -100..0) and in
# wide ones, and put each breakpoint at a point of the variable's own units (a
# constant of the coefficient times the point), so that breakpoints stay apart.
CELL_DOMAINS.update({"unit": (0, 1, False), "ten": (0, 10, False), "neg": (-100, 0, False)})
DECLARATION.update(unit="dvar float unit in 0..1;", ten="dvar float ten in 0..10;", neg="dvar float neg in -100..0;")
for _name in ("unit", "ten", "neg"):
    KEYS[_name], TEXT[_name], COLUMN[_name] = [_name], _name, _name
COEF_POINTS = {
    "unit": [-1, 0, Fraction(1, 1000), Fraction(1, 4), Fraction(1, 2), 1, 2],
    "ten": [0, 1, 2, Fraction(5, 2), 9, 10, 11],
    "neg": [-101, -100, -99, -50, -1, 0, 1],
    "g": [0, 2, 15, 16, 1000, 10 ** 6, 10 ** 9 - 1, 10 ** 9],
    "q": [0, 1, 1000, 999990, 10 ** 6],
    "p": [0, 1, 2, 15, 16, 1000, 10 ** 6],
}
NARROW_COEFFICIENTS = [1000, 2500, 10 ** 4, 123456, 10 ** 6, 25 * 10 ** 7, 10 ** 9, -1000, -10 ** 6, -10 ** 9]
WIDE_COEFFICIENTS = [1000, 2500, 10 ** 4, 10 ** 6, -1000, 10 ** 9]
# An integer column beside the continuous one takes the coefficient times one of
# these: its breakpoints then lie 1/1000 of the variable's unit apart at least.
COLUMN_RATIOS = [1, -1, Fraction(1, 2), Fraction(1, 1000), Fraction(3, 1000)]

# The shapes users write (the modes of `random_model` after `data`): a third
# boolean, families d[1..2] and e[1..3] whose declarations bound each element
# apart (the model's own declaration text; the bounds as hidden rows), a
# continuous column boxed at -1e9..0 written out in full, and one without bounds.
INT_DOMAINS.update(c=(0, 1), d1=(-3, 6), d2=(-3, 6), e1=(-3, 6), e2=(-3, 6), e3=(-3, 6))
DECLARATION.update(c="dvar boolean c;", f="dvar float f in -1000000000..0;", t="dvar float t;")
KEYS.update(c=["c"], d=["d1", "d2"], e=["e1", "e2", "e3"], f=["f"], t=["t"])
for _key in ("c", "f", "t"):
    TEXT[_key] = COLUMN[_key] = _key
for _name, _size in (("d", 2), ("e", 3)):
    TEXT.update({f"{_name}{i}": f"{_name}[{i}]" for i in range(1, _size + 1)})
    COLUMN.update({f"{_name}{i}": f"{_name}_{i}" for i in range(1, _size + 1)})
CELL_DOMAINS.update(f=(-10 ** 9, 0, False), t=(-INF, INF, False))
CONTINUOUS_CELLS = ("p", "q", "r", "h", "g", "m", "unit", "ten", "neg", "f", "t")
# `index` models: a family x[R] over a range R of three that starts at -1, 0,
# 1 or 2, one declaration and three keys for each start.
INDEX_STARTS = (-1, 0, 1, 2)


def index_family(start):
    return f"ix{start}".replace("-", "m")


for _start in INDEX_STARTS:
    _family = index_family(_start)
    KEYS[_family] = [f"{_family}_{i}" for i in range(3)]
    DECLARATION[_family] = "dvar int x[R] in 0..2;"
    for _i, _key in enumerate(KEYS[_family]):
        INT_DOMAINS[_key] = (0, 2)
        TEXT[_key], COLUMN[_key] = f"x[{_start + _i}]", f"x_{_start + _i}"
# `datacoef` models: a family t[1..N] of 2 or 3 boxed at a small range, its
# elements enumerated by cells as the wide variables are, and a boolean
# family b[1..N] or an integer one k[1..N] beside it; one declaration and
# its keys for each size (and box).
DATACOEF_BOXES = {"0..10": (0, 10), "-5..5": (-5, 5), "-10..10": (-10, 10)}
DATACOEF_SIZES = (2, 3)
BESIDE_DECLARATIONS = {"b": ("dvar boolean b[1..{n}];", (0, 1)), "k": ("dvar int k[1..{n}] in 0..2;", (0, 2))}


def datacoef_family(name, n, box=None):
    return f"{name}{n}" + (f":{box}" if box else "")


def add_family(family, name, declaration, n):
    DECLARATION[family] = declaration
    KEYS[family] = [f"{family}/{i}" for i in range(1, n + 1)]
    for i, key in enumerate(KEYS[family], 1):
        TEXT[key], COLUMN[key] = f"{name}[{i}]", f"{name}_{i}"
    return KEYS[family]


for _n in DATACOEF_SIZES:
    for _box, (_lo, _hi) in DATACOEF_BOXES.items():
        _keys = add_family(datacoef_family("t", _n, _box), "t", f"dvar float t[1..{_n}] in {_box};", _n)
        CELL_DOMAINS.update({k: (_lo, _hi, False) for k in _keys})
        CONTINUOUS_CELLS += tuple(_keys)
    for _name, (_declaration, _domain) in BESIDE_DECLARATIONS.items():
        _keys = add_family(datacoef_family(_name, _n), _name, _declaration.format(n=_n), _n)
        INT_DOMAINS.update({k: _domain for k in _keys})
# The declared variable a key belongs to (a family's for its elements).
OWNER = {k: d for d, keys in KEYS.items() for k in keys}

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
    key: str = None       # a variable's enumeration key
    kind: str = ""        # how the value is used by a constraint: see `switched_directions`
    cmp: tuple = ()       # linear comparisons (terms, constant, op): f = sum(c * key) + constant op 0
    reified: tuple = ()   # comparisons whose truth a count or a sum reads both ways

    def __repr__(self):
        return self.text


def join(text, fn, *children, tags=(), kids=(), kind="", cmp=(), reified=()):
    return Fragment(text, fn, frozenset().union(*(c.vars for c in children)),
                    frozenset().union(*(c.params for c in children)),
                    frozenset(tags).union(*(c.tags for c in children)), kids=tuple(kids), kind=kind,
                    cmp=tuple(cmp), reified=tuple(reified))


def terms_of(fragment):
    """The linear terms of a `lin` or variable fragment: ((coefficient, key), ...)."""
    return fragment.cmp[0][0] if fragment.cmp else ((1, fragment.key),)


def difference(left, right, constant=0):
    """The terms and constant of left - right + constant, each side a fragment or a number."""
    terms = []
    for side, sign in ((left, 1), (right, -1)):
        if isinstance(side, Fragment):
            terms += [(sign * c, k) for c, k in terms_of(side)]
        else:
            constant += sign * side
    return tuple(terms), constant


def comparison(text, fn, left, op, right, *children, tags=()):
    """A comparison fragment of two sides (fragments or numbers), with its linear form."""
    terms, constant = difference(left, right)
    return join(text, fn, *children, tags=tags, kind="cmp", cmp=[(terms, constant, op)])


def row(fragment, *forms):
    """A constraint that is a linear row (or rows) at the top level: it needs no big-M."""
    return replace(fragment, kind="row", cmp=tuple(forms))


@dataclass
class Param:
    name: str
    kind: str        # "float" or "int"
    value: object    # Fraction, int or +-inf
    text: str        # as written in the model or the data
    external: bool   # "= ...;" in the model, the value in the data text
    decl: str = None       # the declaration's left side, where it is not "kind name"
    data_text: str = None  # the value as the data file writes it, where it differs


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
    wide: bool = False           # from `random_model(seed, wide=True)` (or `huge=True`)
    huge: bool = False           # from `random_model(seed, huge=True)`
    coef: bool = False           # from `random_model(seed, coef=True)`
    handed: dict = None          # data handed as a Python dictionary: parameter -> "list", "tuple" or
                                 # "numpy" ({}: from the data file; None: not a model of `data=True`)
    execute: str = None          # an execute block that fills a set, written after the declarations
    shape: str = None            # the mode of a shape users write ("frac", "bounds", ...), else None
    bounds: tuple = ()           # Fragments: the bounds a declaration of the model's own sets, unwritten
    declarations: dict = None    # declared variable -> its declaration, where not DECLARATION's
    dexprs: tuple = ()           # decision expressions' declarations, after the variables'

    def checks(self):
        """What every point must satisfy: the constraints and the declared bounds."""
        return list(self.constraints) + list(self.bounds)

    def used_params(self):
        used = {n for p in self.checks() + self.objective for n in p.params}
        if "s" in self.decl:
            used.add("S")
        # (a set only where the model has it: c indexes S in wide models, 1..N in datacoef ones)
        return used | {DEPENDS[n] for n in used if DEPENDS.get(n) in self.params}

    def text(self):
        lines = []
        for name in sorted(self.used_params()):  # sets (upper case) before what they index
            p = self.params[name]
            lines.append(f"{p.decl or p.kind + ' ' + name} = {'...' if p.external else p.text};")
        if self.execute and "E" in self.used_params():
            lines.append(self.execute)
        lines += [(self.declarations or {}).get(d) or DECLARATION[d] for d in self.decl]
        lines += list(self.dexprs)
        if self.has_objective:
            terms = " + ".join(p.text for p in self.objective) or "0"
            lines.append(f"{self.sense} {terms.replace('+ -', '- ')};")
        if self.constraints or self.with_block:
            lines.append("subject to {")
            lines += [f"  {c.text};" for c in self.constraints]
            lines.append("}")
        return "\n".join(lines) + "\n"

    def data(self):
        given = [f"{n} = {self.params[n].data_text or self.params[n].text};" for n in sorted(self.used_params())
                 if self.params[n].external]
        return "\n".join(given) + "\n" if given else None

    def tags(self):
        tags = set().union(*(p.tags for p in self.checks() + self.objective))
        tags.add(self.sense if self.has_objective else "no-objective")
        if not self.constraints:
            tags.add("no-constraints")
        if self.data():
            tags.add("data-file")
        if "v" in self.decl:
            tags.add("unbounded-var")
        if self.shape:
            tags.add(self.shape)
        elif self.huge:
            tags.add("huge")
        elif self.coef:
            tags.add("coef")
        elif self.wide:
            tags.add("wide")
            tags |= {f"var-{d}" for d in self.decl if d in CELL_DOMAINS or d == "s"}
            if any(p.external and ("e20" in p.text or "e+20" in p.text) for n, p in self.params.items()
                   if n in self.used_params()):
                tags.add("data-1e20")
        if self.handed is not None:
            tags.discard("wide")
            tags.add("data")
            used = self.used_params()
            tags |= {f"handed-{form}" for name, form in self.handed.items() if name in used}
        return tags


# ---------------------------------------------------------------------------
# The generator


class Generator:
    OBJECTIVE_INDICATOR = 0.15  # the share of objectives with a comparison among their terms

    def __init__(self, rng, decl, params):
        self.rng = rng
        self.decl = decl
        self.params = params
        self.ints = [k for d in decl if d not in ("u", "w", "v") for k in KEYS[d]]
        self.floats = [d for d in decl if d in ("u", "w")]
        self.bools = [d for d in decl if d in ("a", "b")]

    # Numbers

    def var(self, key):
        return Fragment(TEXT[key], lambda s, k=key: s[k], frozenset([OWNER[key]]), key=key)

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
        return join(text, fn, *(v for _, v in pairs), cmp=[(tuple((c, v.key) for c, v in pairs), 0, None)])

    def param(self, name):
        p = self.params[name]
        tags = {"infinity"} if p.value in (INF, -INF) else {"big-value"} if abs(p.value) >= 10 ** 6 else set()
        return Fragment(name, lambda s, v=p.value: v, params=frozenset([name]), tags=tags)

    # Comparisons

    def int_cmp(self):
        e = self.lin()
        op, k = self.rng.choice(list(OPS)), self.rng.randint(-2, 4)
        return comparison(f"({e.text} {op} {k})", lambda s: OPS[op](e.fn(s), k), e, op, k, e)

    def float_cmp(self):
        rng = self.rng
        name = rng.choice(self.floats)
        lo, hi = FLOAT_DOMAINS[name]
        op, k = rng.choice(list(OPS)), rng.randint(lo - 1, hi + 1)
        v = self.var(name)
        tags = {"float", "float-strict"} if op in STRICT else {"float"}
        if rng.random() < 0.25:  # constant on the left
            return comparison(f"({k} {op} {name})", lambda s: OPS[op](k, v.fn(s)), k, op, v, v, tags=tags)
        return comparison(f"({name} {op} {k})", lambda s: OPS[op](v.fn(s), k), v, op, k, v, tags=tags)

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
        return comparison(f"({e.text} {op} {name})", lambda s: OPS[op](e.fn(s), p.fn(s)), e, op,
                          self.params[name].value, e, p)

    def literal_infinity_cmp(self):
        e = self.lin()
        if self.rng.random() < 0.5:
            return comparison(f"({e.text} <= infinity)", lambda s: e.fn(s) <= INF, e, "<=", INF, e, tags={"infinity"})
        return comparison(f"({e.text} >= -infinity)", lambda s: e.fn(s) >= -INF, e, ">=", -INF, e, tags={"infinity"})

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
                return join(name, lambda s: v.fn(s) == 1, v, kind="bool")
            return join(f"!{name}", lambda s: v.fn(s) == 0, v, kind="bool")
        if r < 0.27:
            lit = rng.choice(["true", "false"])
            return Fragment(lit, lambda s, t=lit == "true": t, kind="bool")
        return self.comparison()

    def boolean(self, depth=2):
        rng = self.rng
        if depth == 0 or rng.random() < 0.4:
            return self.atom()
        kind = rng.choice(["&&", "||", "&&", "||", "!", "=>", "==", "!="])
        if kind == "!":
            t = self.boolean(depth - 1)
            return join(f"!({t.text})", lambda s: not t.fn(s), t, kids=[t], kind="not")
        l, r = self.boolean(depth - 1), self.boolean(depth - 1)
        if kind == "&&":
            return join(f"({l.text} && {r.text})", lambda s: l.fn(s) and r.fn(s), l, r, kids=[l, r], kind="and")
        if kind == "||":
            return join(f"({l.text} || {r.text})", lambda s: l.fn(s) or r.fn(s), l, r, kids=[l, r], kind="or")
        if kind == "=>":
            return join(f"({l.text} => {r.text})", lambda s: (not l.fn(s)) or r.fn(s), l, r, tags={"implies-in-expr"},
                        kids=[l, r], kind="implies")
        return join(f"({l.text} {kind} {r.text})", lambda s: OPS[kind](bool(l.fn(s)), bool(r.fn(s))), l, r,
                    tags={"bool-compare"}, kids=[l, r], kind="iff")

    def indicator(self):
        """A truth value used as 0/1 inside arithmetic."""
        t = self.comparison() if self.rng.random() < 0.8 else self.boolean(1)
        text = t.text if t.text.startswith("(") else f"({t.text})"
        return join(text, lambda s: int(bool(t.fn(s))), t, tags={"indicator-arith"}, kids=[t], kind="arith")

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
                        kids=[l, r], kind="implies")
        if kind == "indicator-sum":
            terms = [self.indicator()] + [self.indicator() if rng.random() < 0.5 else self.lin(1)
                                          for _ in range(rng.randint(0, 2))]
            coefs = [rng.choice([1, 1, 2, -1, 3]) for _ in terms]
            text = " + ".join(t.text if c == 1 else f"{c} * {t.text}" for c, t in zip(coefs, terms))
            op, k = rng.choice(list(OPS)), rng.randint(-1, 3)
            fn = lambda s: OPS[op](sum(c * t.fn(s) for c, t in zip(coefs, terms)), k)
            return join(f"{text} {op} {k}", fn, *terms, kids=[t for t in terms if t.kids], kind="arith")
        if kind == "neq":
            l = self.lin()
            if rng.random() < 0.5:
                r = self.lin()
                return comparison(f"{l.text} != {r.text}", lambda s: l.fn(s) != r.fn(s), l, "!=", r, l, r,
                                  tags={"neq-expr"})
            k = rng.randint(-1, 3)
            return comparison(f"{l.text} != {k}", lambda s: l.fn(s) != k, l, "!=", k, l, tags={"neq-expr"})
        if kind == "linear":
            e = self.lin()
            op, k = rng.choice(list(OPS)), rng.randint(-2, 5)
            return row(join(f"{e.text} {op} {k}", lambda s: OPS[op](e.fn(s), k), e), difference(e, k) + (op,))
        if kind == "range":
            e = self.lin()
            lo = rng.randint(-3, 2)
            hi = lo + rng.randint(0, 3)
            return row(join(f"{lo} <= {e.text} <= {hi}", lambda s: lo <= e.fn(s) <= hi, e),
                       difference(e, lo) + (">=",), difference(e, hi) + ("<=",))
        if kind == "bool-eq":
            l = self.boolean(1)
            if rng.random() < 0.3:
                lit, op = rng.choice(["true", "false"]), rng.choice(["==", "!="])
                return join(f"({l.text}) {op} {lit}", lambda s: OPS[op](bool(l.fn(s)), lit == "true"), l,
                            tags={"bool-compare"}, kind="iff", kids=[l])
            r, op = self.boolean(1), rng.choice(["==", "!="])
            return join(f"({l.text}) {op} ({r.text})", lambda s: OPS[op](bool(l.fn(s)), bool(r.fn(s))), l, r,
                        tags={"bool-compare"}, kids=[l, r], kind="iff")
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
            counted = tuple(Fragment(f"(z[{i}] {op} {k})", None, cmp=((((1, f"z{i}"),), -k, op),), kind="cmp")
                            for i in idx)
            return Fragment(text, fn, frozenset(["z"]), frozenset(["k"]) if rhs == "k" else frozenset(),
                            frozenset({"count", "indicator-arith"}), kind="arith", reified=counted)
        if kind == "float":
            t = self.float_cmp()
            return row(replace(t, text=t.text[1:-1]), *t.cmp)
        if kind == "big":
            return self.big_constraint()
        t = self.param_cmp()
        return row(replace(t, text=t.text[1:-1]), *t.cmp)

    def big_constraint(self):
        """Large coefficients on rows that cannot bind."""
        rng = self.rng
        big = self.param("big")
        e = self.lin()
        most = max_over_domains(e)
        if rng.random() < 0.5:
            m = most + rng.randint(0, 2)
            B = self.params["big"].value
            return row(join(f"big * ({e.text}) <= big * {m}", lambda s: big.fn(s) * e.fn(s) <= big.fn(s) * m, e, big,
                            tags={"big-coefficient"}), (tuple((B * c, k) for c, k in terms_of(e)), -B * m, "<="))
        name = rng.choice(self.bools) if self.bools else None
        B = self.params["big"].value
        if name is None:
            return row(join(f"{e.text} <= big", lambda s: e.fn(s) <= big.fn(s), e, big), difference(e, B) + ("<=",))
        a = self.var(name)
        m = most + rng.randint(0, 2)
        return row(join(f"{e.text} + big * {name} <= big + {m}",
                        lambda s: e.fn(s) + big.fn(s) * a.fn(s) <= big.fn(s) + m, e, a, big, tags={"big-coefficient"}),
                   (terms_of(e) + ((B, name),), -B - m, "<="))

    def objective(self):
        rng = self.rng
        terms = []
        for d in self.decl:
            for key in KEYS[d]:
                c = rng.choice([-3, -2, -1, 0, 1, 1, 2, 3])
                if c:
                    v = self.var(key)
                    terms.append(join(v.text if c == 1 else f"{c}*{v.text}", lambda s, c=c, v=v: c * v.fn(s), v))
        if rng.random() < self.OBJECTIVE_INDICATOR:
            t = self.indicator()
            c = rng.choice([1, 2, -1])
            terms.append(join(t.text if c == 1 else f"{c} * {t.text}", lambda s: c * t.fn(s), t,
                              tags={"objective-indicator"}, kids=[t], kind="arith"))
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


DEPENDS = {"w": "K", "c": "S", "dd": "R", "cc": "R"}


def random_model(seed, wide=False, huge=False, coef=False, data=False, **shape):
    """The model of a seed; `wide` draws from the generator of wide, missing and
    huge bounds, conjunctions, tuple filters and data by element instead,
    `huge` from that of continuous variables boxed at 1e6 and 1e9, `coef` from
    that of coefficients of 1e3 to 1e9 on narrow and wide boxes, and `data`
    from that of data handed as Python values and sets filled by execute blocks.
    A keyword of SHAPES (`frac=True`, ...) draws from the generator of that
    shape users write (see "Shapes users write" below)."""
    chosen = [name for name, on in shape.items() if on]
    if chosen:
        return SHAPES[chosen[0]](seed)
    if data:
        return data_model(seed)
    if coef:
        return coef_model(seed)
    if huge:
        return huge_model(seed)
    if wide:
        return wide_model(seed)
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
                                    cap.tags, v_cap=params["cap"].value, kind="row",
                                    cmp=((((1, "v"),), -params["cap"].value, "<="),)))
        c = rng.choice([-2, -1, 1, 2])
        objective.append(Fragment(f"{c}*v", lambda s, c=c: c * s["v"], frozenset("v")))
    return Model(seed, tuple(decl), params, constraints, objective, sense=rng.choice(["minimize", "maximize"]),
                 has_objective=rng.random() < 0.95, with_block=rng.random() < 0.5)


def enumeration_size(decl):
    return math.prod(len(CANDIDATES[k]) for d in decl for k in KEYS[d])


# ---------------------------------------------------------------------------
# Wide models: continuous variables without an upper bound or with wide
# bounds, coefficients and bounds up to 1e9, conjunctions as constraints,
# filters over a set of tuples, data read by element (an integer set with list
# data, a parameter over a tuple set x a range) and 1e20 in data.
#
# A comparison over a wide variable V reads V alone: c*V op k. Its truth then
# changes only at the breakpoint k / c, so `cell_candidates` enumerates each
# breakpoint, points just inside each open cell, and two far points in the
# cell without upper end (where the objective may run off: UNBOUNDED).


class WideGenerator(Generator):
    OBJECTIVE_INDICATOR = 0.25

    def __init__(self, rng, decl, params):
        super().__init__(rng, decl, params)
        self.ints = [k for d in decl if d in ("x", "y", "a", "b", "z") for k in KEYS[d]]
        self.floats = []
        self.cells = [d for d in decl if d in CELL_DOMAINS]

    def param(self, name):
        f = super().param(name)
        text = self.params[name].text
        return replace(f, tags=f.tags | {"data-1e20"}) if "e20" in text or "e+20" in text else f

    def param_cmp(self):
        """A comparison with a data bound that is often no bound at all (infinity, 1e20)."""
        rng = self.rng
        name = rng.choice(["cap", "lo"])
        p = self.param(name)
        e = self.var(rng.choice(self.cells)) if self.cells and rng.random() < 0.4 else self.lin()
        op = rng.choice(["<=", "<"] if name == "cap" else [">=", ">"])
        return comparison(f"({e.text} {op} {name})", lambda s: OPS[op](e.fn(s), p.fn(s)), e, op,
                          self.params[name].value, e, p)

    def cell_cmp(self, name=None):
        rng = self.rng
        name = name or rng.choice(self.cells)
        c = rng.choice([1, 1, 1, 2, 3])
        k = c * rng.choice(CELL_POINTS[name])
        op = rng.choice(list(OPS))
        v = self.var(name)
        term = name if c == 1 else f"{c}*{name}"
        lhs = Fragment(term, lambda s: c * s[name], v.vars, cmp=((((c, name),), 0, None),))
        tags = {"cell", "unbounded-cell" if CELL_DOMAINS[name][1] == INF else "wide-bounds"}
        if op in STRICT and not CELL_DOMAINS[name][2]:
            tags.add("float-strict")
        if rng.random() < 0.25:
            return comparison(f"({k} {op} {term})", lambda s: OPS[op](k, lhs.fn(s)), k, op, lhs, lhs, tags=tags)
        return comparison(f"({term} {op} {k})", lambda s: OPS[op](lhs.fn(s), k), lhs, op, k, lhs, tags=tags)

    def big_cmp(self):
        """Coefficients up to 1e9 on small integer columns, sometimes with a fractional one beside."""
        rng = self.rng
        big = rng.choice([10 ** 6, 10 ** 9])
        pairs = [(Fraction(big), rng.choice(self.ints))]
        if rng.random() < 0.6:
            pairs.append((rng.choice([Fraction(1), Fraction(-1), Fraction(1, 2)]), rng.choice(self.ints)))
        text = " + ".join(f"{'0.5' if c == Fraction(1, 2) else int(c)}*{TEXT[k]}" for c, k in pairs)
        text = text.replace("+ -1*", "- ")
        lhs = Fragment(text, lambda s: sum(c * s[k] for c, k in pairs),
                       frozenset("z" if k.startswith("z") else k for _, k in pairs), cmp=((tuple(pairs), 0, None),))
        op = rng.choice(list(OPS))
        if rng.random() < 0.4:
            right = self.var(rng.choice(self.ints))
            return comparison(f"({text} {op} {right.text})", lambda s: OPS[op](lhs.fn(s), right.fn(s)), lhs, op,
                              right, lhs, right, tags={"big-coefficient-cmp"})
        k = rng.choice([0, 1, -1, big])
        return comparison(f"({text} {op} {k})", lambda s: OPS[op](lhs.fn(s), k), lhs, op, k, lhs,
                          tags={"big-coefficient-cmp"})

    def comparison(self):
        choices = [(self.literal_infinity_cmp, 0.2)]
        if self.ints:
            choices += [(self.int_cmp, 4), (self.big_cmp, 2)]
        if self.cells:
            choices.append((self.cell_cmp, 5))
        if "cap" in self.params and self.ints:
            choices.append((self.param_cmp, 1))
        make = self.rng.choices([c for c, _ in choices], [w for _, w in choices])[0]
        return make()

    def constraint(self):
        rng = self.rng
        kinds = [("logic", 3), ("implies", 2), ("indicator-sum", 1), ("conjunction", 3)]
        if self.ints:
            kinds += [("linear", 1), ("big-row", 1)]
        if self.cells:
            kinds += [("cell-row", 2), ("cell-neq", 0.5)]
            if "cap" in self.params:
                kinds.append(("cell-cap", 1.5))
        if "p" in self.decl and "q" in self.decl:
            kinds.append(("coupling", 1.5))
        if "z" in self.decl and self.ints:
            kinds.append(("count", 1))
        if "s" in self.decl:
            kinds.append(("tuple-filter", 2))
            if "c" in self.params:
                kinds.append(("tuple-param", 1.5))
        if "w" in self.params:
            kinds.append(("int-set", 1.5))
        kinds += self.more_kinds()
        kind = rng.choices([k for k, _ in kinds], [w for _, w in kinds])[0]
        if kind in dict(self.more_kinds()):
            return self.more(kind)
        if kind == "logic":
            t = self.boolean()
            return replace(t, text=t.text[1:-1] if balanced_parens(t.text) else t.text)
        if kind == "implies":
            l, r = self.boolean(), self.boolean()
            return join(f"{l.text} => {r.text}", lambda s: (not l.fn(s)) or r.fn(s), l, r, tags={"implies"},
                        kids=[l, r], kind="implies")
        if kind == "indicator-sum":
            terms = [self.indicator() for _ in range(rng.randint(1, 2))]
            coefs = [rng.choice([1, 1, 2, -1]) for _ in terms]
            text = " + ".join(t.text if c == 1 else f"{c} * {t.text}" for c, t in zip(coefs, terms))
            op, k = rng.choice(list(OPS)), rng.randint(-1, 2)
            fn = lambda s: OPS[op](sum(c * t.fn(s) for c, t in zip(coefs, terms)), k)
            return join(f"{text} + 0 {op} {k}", fn, *terms, kids=terms, kind="arith")
        if kind == "conjunction":
            parts = [self.conjunct() for _ in range(rng.choice([2, 2, 3]))]
            text = " && ".join(p.text for p in parts)
            return join(text, lambda s: all(p.fn(s) for p in parts), *parts, kids=parts, kind="and",
                        tags={"conjunction"})
        if kind == "linear":
            e = self.lin()
            op, k = rng.choice(["<=", ">=", "=="]), rng.randint(-2, 4)
            return row(join(f"{e.text} {op} {k}", lambda s: OPS[op](e.fn(s), k), e), difference(e, k) + (op,))
        if kind == "big-row":
            t = self.big_cmp()
            return replace(t, text=t.text[1:-1], tags=t.tags | {"big-row"})
        if kind == "cell-row":
            t = self.cell_cmp()
            while t.cmp[0][2] == "!=":
                t = self.cell_cmp()
            return replace(t, text=t.text[1:-1])
        if kind == "cell-neq":
            return self.cell_neq()
        if kind == "cell-cap":
            name = rng.choice(self.cells)
            cap = self.param("cap")
            value = self.params["cap"].value
            return Fragment(f"{name} <= cap", lambda s: s[name] <= cap.fn(s), frozenset([name]), frozenset(["cap"]),
                            cap.tags | {"cell-cap"}, kind="row", cmp=((((1, name),), -value, "<="),))
        if kind == "coupling":
            K = rng.choice([2, 1000, 5 * 10 ** 6])
            return Fragment(f"p + q <= {K}", lambda s: s["p"] + s["q"] <= K, frozenset("pq"), tags={"coupling-row"},
                            kind="row", cmp=((((1, "p"), (1, "q")), -K, "<="),))
        if kind == "count":
            return self.count()
        if kind == "tuple-filter":
            return self.tuple_filter()
        if kind == "tuple-param":
            m = rng.choice([1, 5])
            c = self.params["c"].value
            fn = lambda s: all(s[t] <= c[t][j] * m for t in S_KEYS for j in (0, 1))
            return Fragment(f"forall(t in S, j in 1..2) s[t] <= c[t][j] * {m}", fn, frozenset("s"),
                            frozenset(["c"]), frozenset({"tuple-set-param"}), kind="row")
        w = self.params["w"].value  # int-set
        fn = lambda s: all(s[f"z{k}"] <= v for k, v in w.items())
        return Fragment("forall(k in K) z[k] <= w[k]", fn, frozenset("z"), frozenset(["w"]),
                        frozenset({"int-set-data"}), kind="row")

    def cell_neq(self):
        t = self.cell_cmp()
        name = next(iter(t.vars))
        k = t.cmp[0][0][0][0] * self.rng.choice(CELL_POINTS[name])
        c, key = t.cmp[0][0][0]
        term = key if c == 1 else f"{c}*{key}"
        return comparison(f"{term} != {k}", lambda s: c * s[key] != k, Fragment(term, None, cmp=((((c, key),), 0,
                          None),)), "!=", k, t, tags={"cell-neq"})

    def more_kinds(self):
        """(kind, weight) of constraints a subclass adds, made by `more`."""
        return []

    def hull(self):
        """A disjunction whose branches each bound p, which has no upper bound:
        `(p <= 5 || p == 1000 || (p >= 2 && p < 1e6))`, a branch now and then
        bounding nothing of it. What it implies of p is the hull of its branches,
        which both back ends take for a bound."""
        rng = self.rng
        name = "p"
        branches = []
        for _ in range(rng.choice([2, 2, 3])):
            if self.ints and rng.random() < 0.15:
                branches.append(self.comparison())
                continue
            t = self.cell_cmp(name)
            while t.cmp[0][2] == "!=":
                t = self.cell_cmp(name)
            if rng.random() < 0.3:
                u = self.cell_cmp(name)
                t = join(f"({t.text} && {u.text})", lambda s, t=t, u=u: t.fn(s) and u.fn(s), t, u, kids=[t, u],
                         kind="and")
            branches.append(t)
        text = " || ".join(b.text for b in branches)
        return join(text, lambda s: any(b.fn(s) for b in branches), *branches, kids=branches, kind="or",
                    tags={"hull"})

    def conjunct(self):
        rng = self.rng
        r = rng.random()
        if r < 0.15:
            text, value = rng.choice([("1 == 1", True), ("0 <= 1", True), ("1 != 1", False), ("2 < 1", False)])
            return Fragment(text, lambda s: value, kind="bool", tags=frozenset({"constant-part"}))
        if r < 0.7:
            t = self.comparison()
            return replace(t, text=t.text[1:-1])
        t = self.boolean(1)
        return t if balanced_parens(t.text) or t.kind in ("bool", "cmp") else replace(t, text=f"({t.text})")

    def count(self):
        rng = self.rng
        op, k = rng.choice(list(OPS)), rng.randint(0, 2)
        count_op, m = rng.choice(list(OPS)), rng.randint(0, 3)
        fn = lambda s: OPS[count_op](sum(OPS[op](s[f"z{i}"], k) for i in (1, 2, 3)), m)
        counted = tuple(Fragment(f"(z[{i}] {op} {k})", None, cmp=((((1, f"z{i}"),), -k, op),), kind="cmp")
                        for i in (1, 2, 3))
        return Fragment(f"sum(i in 1..3) (z[i] {op} {k}) {count_op} {m}", fn, frozenset("z"),
                        tags=frozenset({"count", "indicator-arith"}), kind="arith", reified=counted)

    def tuple_filter(self):
        rng = self.rng
        head, keep, tag = rng.choice([
            ("t1 != t2", lambda t1, t2: t1 != t2, "tuple-neq"),
            ("t1 == t2", lambda t1, t2: t1 == t2, "tuple-eq"),
            ("t1.a != t2.b", lambda t1, t2: S_TUPLES[t1][0] != S_TUPLES[t2][1], "field-filter"),
            ("t1.a == t2.a", lambda t1, t2: S_TUPLES[t1][0] == S_TUPLES[t2][0], "field-filter")])
        bound = rng.choice([1, 1, 2])
        pairs = [(t1, t2) for t1 in S_KEYS for t2 in S_KEYS if keep(t1, t2)]
        fn = lambda s: all(s[t1] + s[t2] <= bound for t1, t2 in pairs)
        return Fragment(f"forall(t1, t2 in S : {head}) s[t1] + s[t2] <= {bound}", fn, frozenset("s"),
                        frozenset(["S"]), frozenset({"tuple-filter", tag}), kind="row")

    def objective(self):
        rng = self.rng
        terms = super().objective()
        if "w" in self.params and "z" in self.decl and rng.random() < 0.6:
            w = self.params["w"].value
            terms.append(Fragment("sum(k in K) w[k] * z[k]", lambda s: sum(v * s[f"z{k}"] for k, v in w.items()),
                                  frozenset("z"), frozenset(["w"]), frozenset({"int-set-data"})))
        if "c" in self.params and "s" in self.decl and rng.random() < 0.6:
            table = self.params["c"].value
            terms.append(Fragment("sum(t in S, j in 1..2) c[t][j] * s[t]",
                                  lambda s: sum((table[t][0] + table[t][1]) * s[t] for t in S_KEYS), frozenset("s"),
                                  frozenset(["c"]), frozenset({"tuple-set-param"})))
        return terms


def wide_params(rng, decl):
    """Data values with 1e20 among the ways to write no bound; an integer set with
    list data; a set of tuples and a parameter over it x 1..2."""
    params = {}
    ext = lambda: rng.random() < 0.5
    if rng.random() < 0.6:
        cap_text, cap = rng.choice([("infinity", INF), ("1e20", INF), ("1e+20", INF), ("2.5e20", INF),
                                    ("1e9", Fraction(10 ** 9)), ("1000000", Fraction(10 ** 6)),
                                    ("5000000", Fraction(5 * 10 ** 6)), ("3", Fraction(3))])
        params["cap"] = Param("cap", "float", cap, cap_text, ext())
        lo_text, lo = rng.choice([("-infinity", -INF), ("-1e20", -INF), ("-1e9", Fraction(-10 ** 9)),
                                  ("0", Fraction(0))])
        params["lo"] = Param("lo", "float", lo, lo_text, ext())
    if "z" in decl and rng.random() < 0.5:
        elements = rng.sample([1, 2, 3], rng.choice([2, 3, 3]))
        values = [rng.choice([0, 1, 2, 30]) for _ in elements]
        params["K"] = Param("K", "{int}", elements, "{" + ", ".join(map(str, elements)) + "}", ext(), decl="{int} K")
        params["w"] = Param("w", "float", dict(zip(elements, values)), "[" + ", ".join(map(str, values)) + "]",
                            ext(), decl="float w[K]", data_text="[" + " ".join(map(str, values)) + "]")
    if "s" in decl:
        order = rng.sample(S_KEYS, 3)
        text = "{" + ", ".join("<%d,%d>" % S_TUPLES[k] for k in order) + "}"
        params["S"] = Param("S", "{T}", order, text, ext(), decl="tuple T { int a; int b; }\n{T} S")
        if rng.random() < 0.6:
            c = {k: (rng.choice([0, 1, 2, 4]), rng.choice([0, 1, 2, 4])) for k in S_KEYS}
            text = "[" + ", ".join(f"[{c[k][0]}, {c[k][1]}]" for k in order) + "]"
            params["c"] = Param("c", "float", c, text, ext(), decl="float c[S][1..2]")
    return params


WIDE_BUDGET = 3000


def integer_declarations(rng, shares):
    """The integer variables of a wide or huge model: at least one, and z with one other at most."""
    decl = [d for d, p in shares if rng.random() < p]
    if not decl:
        decl.append(rng.choice("xa"))
    if "z" in decl and len(decl) > 2:
        decl = ["z", rng.choice([d for d in decl if d != "z"])]
    return decl


def within_budget(model, budget=WIDE_BUDGET):
    """The model with its last constraints left out until its enumeration is small enough."""
    while len(model.constraints) > 1 and wide_enumeration_size(model) > budget:
        model = replace(model, constraints=model.constraints[:-1])
    return model


def wide_model(seed):
    rng = random.Random(f"wide-{seed}")
    decl = integer_declarations(rng, (("x", .4), ("y", .3), ("a", .4), ("b", .3), ("z", .3)))
    cells = [d for d, p in (("p", .55), ("q", .35), ("r", .3), ("n", .3)) if rng.random() < p]
    decl += cells[:2]
    if rng.random() < 0.25 and "z" not in decl:
        decl.append("s")
    params = wide_params(rng, decl)
    gen = WideGenerator(rng, decl, params)
    constraints = [gen.constraint() for _ in range(rng.choice([1, 1, 2, 2, 3]))]
    # A disjunction of bounding branches first in some models, drawn apart so the
    # rest of the model is the one its seed always drew.
    hull_rng = random.Random(f"hull-{seed}")
    if "p" in gen.cells and hull_rng.random() < 0.4:
        constraints.insert(0, WideGenerator(hull_rng, decl, params).hull())
    return within_budget(Model(seed, tuple(decl), params, constraints, gen.objective(),
                               sense=rng.choice(["minimize", "maximize"]), has_objective=rng.random() < 0.9,
                               with_block=True, wide=True))


# ---------------------------------------------------------------------------
# Huge models: continuous variables boxed at 0..1e6, 0..1e9 and -1e9..0 (and
# p without an upper bound), compared with constants close together and far
# apart, strictly, by != and by an == that must be false, inside every logical
# form of the wide models. A comparison over such a variable V reads V and at
# most one integer column beside it, so its truth changes only at one
# breakpoint for each value of that column (`cell_breakpoints`), and the
# enumeration of wide models stays exact.


def number_text(value, rng=None):
    """An exact number as a model writes it: a whole number (1e6, 5e8 and 1e9
    either way), else its decimal."""
    value = Fraction(value)
    if value.denominator != 1:
        return str(Decimal(value.numerator) / Decimal(value.denominator))
    n = int(value)
    short = {10 ** 6: "1e6", 5 * 10 ** 8: "5e8", 10 ** 9: "1e9"}.get(abs(n))
    if short and rng is not None and rng.random() < 0.5:
        return ("-" if n < 0 else "") + short
    return str(n)


def literal(text):
    """The value of a number written in a model: the exact value of the double it
    parses to (2.1 is 2.100000000000000088...), in every mode alike."""
    return Fraction(float(text))


def as_written(terms):
    """Terms (coefficient, key) with each coefficient the value of its text."""
    return tuple((literal(number_text(c)), k) for c, k in terms)


def linear_text(terms, rng=None):
    text = ""
    for i, (c, k) in enumerate(terms):
        body = TEXT[k] if abs(c) == 1 else f"{number_text(abs(c), rng)}*{TEXT[k]}"
        text += (("-" if c < 0 else "") if i == 0 else (" - " if c < 0 else " + ")) + body
    return text


class HugeGenerator(WideGenerator):
    OBJECTIVE_INDICATOR = 0.3

    def __init__(self, rng, decl, params):
        super().__init__(rng, decl, params)
        self.continuous = [d for d in self.cells if d in HUGE_POINTS]

    def cell_cmp(self, op=None):
        rng = self.rng
        name = rng.choice(self.continuous) if op else rng.choice(self.cells)
        if name not in HUGE_POINTS:  # the integer one
            return super().cell_cmp(name)
        c = Fraction(rng.choice([1, 1, 1, 2, -1, Fraction(1, 2)]))
        point = Fraction(rng.choice(HUGE_POINTS[name]))
        terms = [(c, name)]
        if self.ints and rng.random() < 0.25:
            terms.append((Fraction(rng.choice([1, -1, 3, 10 ** 6])), rng.choice(self.ints)))
        terms = tuple(terms)
        k = c * point
        op = op or rng.choice(list(OPS))
        text, k_text = linear_text(terms, rng), number_text(k, rng)
        terms, k = as_written(terms), literal(k_text)
        lhs = join(text, lambda s: sum(a * s[key] for a, key in terms), *(self.var(key) for _, key in terms),
                   cmp=[(terms, 0, None)])
        tags = {"cell", "huge-" + name, "float-strict" if op in STRICT else "float"}
        tags |= {"!=": {"huge-neq"}, "==": {"huge-eq"}}.get(op, set())
        if len(terms) > 1:
            tags.add("cell-with-int")
        if rng.random() < 0.25:
            return comparison(f"({k_text} {op} {text})", lambda s: OPS[op](k, lhs.fn(s)), k, op, lhs, lhs, tags=tags)
        return comparison(f"({text} {op} {k_text})", lambda s: OPS[op](lhs.fn(s), k), lhs, op, k, lhs, tags=tags)

    def comparison(self):
        choices = [(self.literal_infinity_cmp, 0.1), (self.cell_cmp, 8)]
        if self.ints:
            choices += [(self.int_cmp, 2), (self.big_cmp, 0.5)]
        if "cap" in self.params and self.ints:
            choices.append((self.param_cmp, 1))
        return self.rng.choices([c for c, _ in choices], [w for _, w in choices])[0]()

    def cell_neq(self):
        return self.more("truth-neq") if self.continuous else super().cell_neq()

    def more_kinds(self):
        kinds = [("truth-neq", 2)] if self.continuous else []
        return kinds + ([("pair", 1)] if len(self.continuous) > 1 else [])

    def more(self, kind):
        rng = self.rng
        if kind == "pair":
            d1, d2 = rng.sample(self.continuous, 2)
            op, K = rng.choice(["<=", ">=", "<", ">"]), rng.choice([16, 1000, 10 ** 6, 10 ** 9])
            return Fragment(f"{d1} + {d2} {op} {number_text(K, rng)}", lambda s: OPS[op](s[d1] + s[d2], K),
                            frozenset([d1, d2]), tags=frozenset({"coupling-row"}), kind="row",
                            cmp=((((1, d1), (1, d2)), -K, op),))
        # truth-neq: a != and an == that must be false, written four ways
        form = rng.choice(["neq", "not-eq", "eq-false", "neq-true"])
        t = self.cell_cmp("!=" if form in ("neq", "neq-true") else "==")
        if form == "neq":
            return replace(t, text=t.text[1:-1])
        if form == "not-eq":
            return join(f"!{t.text}", lambda s: not t.fn(s), t, kids=[t], kind="not")
        truth = form == "neq-true"
        return join(f"{t.text} == {'true' if truth else 'false'}", lambda s: t.fn(s) == truth, t, kids=[t],
                    kind="iff", tags={"bool-compare"})


def boxed_model(seed, stream, cell_odds, fallback, generator, **kind):
    """A model of integer columns and at most two of the continuous cells
    (each drawn with its odds, else one of `fallback`), its constraints and
    objective from `generator`; `kind`: the Model's flag of its kind."""
    rng = random.Random(f"{stream}-{seed}")
    decl = integer_declarations(rng, (("x", .35), ("y", .25), ("a", .45), ("b", .3), ("z", .2)))
    cells = [d for d, p in cell_odds if rng.random() < p]
    decl += cells[:2] or [rng.choice(fallback)]
    params = wide_params(rng, decl)
    gen = generator(rng, decl, params)
    constraints = [gen.constraint() for _ in range(rng.choice([1, 2, 2, 3, 3]))]
    return within_budget(Model(seed, tuple(decl), params, constraints, gen.objective(),
                               sense=rng.choice(["minimize", "maximize"]), has_objective=rng.random() < 0.92,
                               with_block=True, wide=True, **kind))


def huge_model(seed):
    return boxed_model(seed, "huge", (("g", .6), ("h", .4), ("m", .35), ("p", .2), ("n", .1)), "ghm", HugeGenerator,
                       huge=True)


# ---------------------------------------------------------------------------
# Coefficient models: coefficients of 1e3 to 1e9 (and 123456, 2.5e8) on
# continuous variables boxed at 0..1, 0..10 and -100..0 as well as at 0..1e6,
# 0..1e9 and without an upper bound, in every logical form of the huge models.
# A comparison reads one continuous variable (and at most one integer column
# with a coefficient in proportion), so its strict gap is 1e-5 of the
# variable's own unit and its breakpoints stay apart.


class CoefGenerator(HugeGenerator):
    def __init__(self, rng, decl, params):
        super().__init__(rng, decl, params)
        self.continuous = [d for d in self.cells if d in COEF_POINTS]

    def coefficient(self, name):
        return Fraction(self.rng.choice(NARROW_COEFFICIENTS if name in NARROW_BOXES else WIDE_COEFFICIENTS))

    def cell_cmp(self, op=None):
        rng = self.rng
        name = rng.choice(self.continuous) if op else rng.choice(self.cells)
        if name not in COEF_POINTS:
            return WideGenerator.cell_cmp(self, name)
        c = self.coefficient(name)
        point = Fraction(rng.choice(COEF_POINTS[name]))
        terms = [(c, name)]
        if self.ints and rng.random() < 0.3:
            terms.append((c * rng.choice(COLUMN_RATIOS), rng.choice(self.ints)))
        terms = tuple(terms)
        k = c * point
        op = op or rng.choice(list(OPS))
        text, k_text = linear_text(terms, rng), number_text(k, rng)
        terms, k = as_written(terms), literal(k_text)
        lhs = join(text, lambda s: sum(a * s[key] for a, key in terms), *(self.var(key) for _, key in terms),
                   cmp=[(terms, 0, None)])
        tags = {"cell", "coef-" + name, "float-strict" if op in STRICT else "float",
                "narrow-box" if name in NARROW_BOXES else "wide-box"}
        tags |= {"!=": {"coef-neq"}, "==": {"coef-eq"}}.get(op, set())
        if len(terms) > 1:
            tags.add("cell-with-int")
        if rng.random() < 0.25:
            return comparison(f"({k_text} {op} {text})", lambda s: OPS[op](k, lhs.fn(s)), k, op, lhs, lhs, tags=tags)
        return comparison(f"({text} {op} {k_text})", lambda s: OPS[op](lhs.fn(s), k), lhs, op, k, lhs, tags=tags)

    def more(self, kind):
        if kind != "pair":
            return super().more(kind)
        # one coefficient on both: the strict gap stays 1e-5 of each variable's unit
        rng = self.rng
        d1, d2 = rng.sample(self.continuous, 2)
        c = abs(self.coefficient(d1))
        op = rng.choice(["<=", ">=", "<", ">"])
        K = c * (Fraction(rng.choice(COEF_POINTS[d1])) + Fraction(rng.choice(COEF_POINTS[d2])))
        text, K_text = linear_text(((c, d1), (c, d2)), rng), number_text(K, rng)
        c, K = literal(number_text(c)), literal(K_text)
        terms = ((c, d1), (c, d2))
        return Fragment(f"{text} {op} {K_text}", lambda s: OPS[op](c * s[d1] + c * s[d2], K), frozenset([d1, d2]),
                        tags=frozenset({"coupling-row"}), kind="row", cmp=((terms, -K, op),))


NARROW_BOXES = ("unit", "ten", "neg")


def coef_model(seed):
    return boxed_model(seed, "coef", (("unit", .5), ("ten", .35), ("neg", .35), ("g", .3), ("q", .15), ("p", .2)),
                       NARROW_BOXES, CoefGenerator, coef=True)


# ---------------------------------------------------------------------------
# Data models: the parameters of the wide models (an integer set and an array
# over it, a set of tuples and an array over it, scalar bounds) and an integer
# kd, handed as a Python dictionary with arrays as lists, tuples or NumPy arrays
# and numbers as NumPy scalars (or read from the data file), and a set filled by
# an execute block (`{int} E = {}; execute FILL { E.add(2); }`) that sums and
# counts read. Each value means what it would as a list, a number or the set of
# what was added.


class DataGenerator(WideGenerator):
    def more_kinds(self):
        kinds = [("filled-count", 3), ("filled-row", 2)] if "E" in self.params else []
        return kinds + ([("k-row", 2)] if "kd" in self.params else [])

    def more(self, kind):
        rng = self.rng
        if kind == "k-row":
            op = rng.choice(["<=", ">=", "=="])
            k = self.params["kd"].value
            return Fragment(f"sum(i in 1..3) z[i] {op} kd", lambda s: OPS[op](s["z1"] + s["z2"] + s["z3"], k),
                            frozenset("z"), frozenset(["kd"]), frozenset({"k-data"}), kind="row",
                            cmp=((((1, "z1"), (1, "z2"), (1, "z3")), -k, op),))
        filled = self.params["E"].value
        if kind == "filled-row":
            b = rng.choice([0, 1, 1, 2])
            return Fragment(f"forall(i in E) z[i] <= {b}", lambda s: all(s[f"z{i}"] <= b for i in filled),
                            frozenset("z"), frozenset("E"), frozenset({"execute-fill"}), kind="row")
        op, k = rng.choice(list(OPS)), rng.randint(0, 2)
        count_op, m = rng.choice(list(OPS)), rng.randint(0, 2)
        fn = lambda s: OPS[count_op](sum(OPS[op](s[f"z{i}"], k) for i in filled), m)
        counted = tuple(Fragment(f"(z[{i}] {op} {k})", None, cmp=((((1, f"z{i}"),), -k, op),), kind="cmp")
                        for i in filled)
        return Fragment(f"sum(i in E) (z[i] {op} {k}) {count_op} {m}", fn, frozenset("z"), frozenset("E"),
                        frozenset({"execute-fill", "count", "indicator-arith"}), kind="arith", reified=counted)

    def objective(self):
        terms = super().objective()
        if "E" in self.params and self.rng.random() < 0.6:
            filled, c = self.params["E"].value, self.rng.choice([1, 2, -1])
            terms.append(Fragment(f"{'' if c == 1 else f'{c} * '}sum(i in E) z[i]",
                                  lambda s: c * sum(s[f"z{i}"] for i in filled), frozenset("z"), frozenset("E"),
                                  frozenset({"execute-fill"})))
        return terms


HANDED_FORMS = ("list", "tuple", "numpy")


def data_model(seed):
    rng = random.Random(f"data-{seed}")
    decl = ["z"]
    if rng.random() < 0.4:
        decl.append("s")
    elif rng.random() < 0.6:
        decl.append(rng.choice("xyab"))
    decl += [d for d in (rng.choice("pqr"),) if rng.random() < 0.4]
    params = wide_params(rng, decl)
    k = rng.randint(0, 4)
    params["kd"] = Param("kd", "int", k, str(k), True)
    params = {n: replace(p, external=rng.random() < 0.85) for n, p in params.items()}
    execute = None
    if rng.random() < 0.7:
        added = [rng.choice([1, 2, 3]) for _ in range(rng.randint(1, 3))]
        params["E"] = Param("E", "{int}", sorted(set(added)), "{}", False, decl="{int} E")
        execute = "execute FILL {\n" + "".join(f"  E.add({i});\n" for i in added) + "}"
    if rng.random() < 0.25:
        handed = {}
    else:
        form = rng.choice(HANDED_FORMS + ("mixed",))
        handed = {n: rng.choice(HANDED_FORMS) if form == "mixed" else form for n, p in sorted(params.items())
                  if p.external}
    gen = DataGenerator(rng, decl, params)
    constraints = [gen.constraint() for _ in range(rng.choice([1, 2, 2, 3, 3]))]
    return within_budget(Model(seed, tuple(decl), params, constraints, gen.objective(),
                               sense=rng.choice(["minimize", "maximize"]), has_objective=rng.random() < 0.92,
                               with_block=True, wide=True, handed=handed, execute=execute))


def handed_value(value, form, is_set=False):
    """A data value of the compiler's dictionary as a caller may hand it: arrays
    as lists, tuples or NumPy arrays, numbers as NumPy scalars (a set keeps its
    list, its numbers NumPy scalars in the NumPy form)."""
    import numpy as np

    if isinstance(value, dict):
        return {k: handed_value(v, form) for k, v in value.items()}
    if isinstance(value, list):
        if form == "tuple" and not is_set:
            return tuple(handed_value(v, form) for v in value)
        if form == "numpy" and not is_set:
            return np.array(value)
        return [handed_value(v, form) for v in value]
    if form == "numpy" and isinstance(value, (int, float)) and not isinstance(value, bool):
        return np.int64(value) if isinstance(value, int) else np.float64(value)
    return value


def handed_data(model, data):
    """The compiler's data dictionary with each handed parameter in its form."""
    return {name: handed_value(value, model.handed[name], model.params[name].kind.startswith("{"))
            if name in model.handed else value for name, value in data.items()}


# ---------------------------------------------------------------------------
# Shapes users write: fractional constants in one-column rows over integer
# columns (`frac`), bounds declared element by element under logic (`bounds`),
# costs of 1e9 on 0/1 columns beside small ones (`cost`), comparisons of
# integer columns with fractional coefficients of 1e3 to 1e10 (`intcoef`),
# negated disjunctions over columns without bounds (`free`), implication
# sides handed as constraint nodes of the model tree (`tree`), huge and tiny
# coefficients side by side in one comparison (`mixed`), and coefficients read
# from a data array inside a forall (`datacoef`).
#
# A number means the double it parses to (`literal`), and a comparison over
# integer columns is drawn only where that reading and the decimal one agree
# at every point: `1.1*x == 3.3` holds at x = 3 in decimals only, which no
# user relies on.


def side_text(terms, constant=""):
    """A sum as written: terms ((coefficient text, key), ...), "" for 1 and "-" for -1, and a constant."""
    text = ""
    for c, k in terms:
        body = TEXT[k] if c.lstrip("-") == "" else f"{c.lstrip('-')}*{TEXT[k]}"
        sign = "-" if c.startswith("-") else "+"
        text += (("-" if sign == "-" else "") + body) if not text else f" {sign} {body}"
    if constant and text:
        text += f" {'-' if constant.startswith('-') else '+'} {constant.lstrip('-')}"
    return text or constant or "0"


def side_values(terms, constant, read):
    """The terms and constant of a side, each number read by `read`."""
    return tuple((read(c + "1" if c.lstrip("-") == "" else c), k) for c, k in terms), \
        read(constant) if constant else 0


def written(left, op, right, tags=()):
    """The comparison `left op right` of two sides (terms, constant text) as a user
    writes it, read by `literal`; None where the decimal reading would give it
    another truth at a point of its integer columns."""
    forms = []
    for read in (literal, Fraction):
        (lt, lc), (rt, rc) = side_values(*left, read), side_values(*right, read)
        forms.append((lt + tuple((-c, k) for c, k in rt), lc - rc, op))
    terms, constant, _ = forms[0]
    keys = sorted({k for _, k in terms})
    if all(k in INT_DOMAINS for k in keys):
        for values in itertools.product(*(CANDIDATES[k] for k in keys)):
            s = dict(zip(keys, values))
            if len({OPS[op](sum(c * s[k] for c, k in f[0]) + f[1], 0) for f in forms}) > 1:
                return None
    fn = lambda s: OPS[op](sum(c * s[k] for c, k in terms) + constant, 0)
    owners = frozenset(OWNER[k] for k in keys)
    text = f"({side_text(*left)} {op} {side_text(*right)})"
    return Fragment(text, fn, owners, tags=frozenset(tags), kind="cmp", cmp=(forms[0],))


def drawn(make):
    """The first comparison `make` draws that both readings agree on."""
    while True:
        fragment = make()
        if fragment is not None:
            return fragment


def as_row(fragment):
    """A comparison as a constraint of its own: a row, but for != (which a big-M switches)."""
    bare = replace(fragment, text=fragment.text[1:-1])
    return bare if fragment.cmp[0][2] == "!=" else row(bare, *fragment.cmp)


def negated_or(branches, tags=()):
    """`!(A || B ...)`: at the top level, each branch must fail."""
    either = join(" || ".join(b.text for b in branches), lambda s: any(b.fn(s) for b in branches), *branches,
                  kids=branches, kind="or")
    return join(f"!({either.text})", lambda s: not either.fn(s), either, kids=[either], kind="not", tags=tags)


def written_terms(pairs):
    """Objective terms (coefficient text, key), each read by `literal`."""
    terms = []
    for c, key in pairs:
        v = Fragment(TEXT[key], lambda s, k=key: s[k], frozenset([OWNER[key]]), key=key)
        value = literal(c)
        terms.append(join(f"{c}*{v.text}", lambda s, v=v, value=value: value * v.fn(s), v))
    return terms


# `frac`: `x <= 2.75`, `1 * x <= 2.7`, `x + 1e-3 <= -1`, `2.5 >= y`, and
# `x == 2.5`, which no integer meets, with objectives pushing against them.
FRACTIONS = ("2.75", "0.25", "-2.75", "2.7", "-1.5", "0.5", "1.001", "3.999", "-0.001", "2.5", "-1.25", "0.999",
             "4.5", "1e-3", "-0.75", "3.3", "-1.999")
OFFSETS = ("1e-3", "0.5", "-0.25", "0.001", "-1e-3", "2.5")
FRAC_COEFFICIENTS = ("", "", "", "1", "2", "0.5", "-", "3", "-0.5")
FRACTION_PARTS = ("0.25", "0.75", "0.5", "0.7", "0.001", "0.999", "0.3")
FRAC_OPS = ("<=", ">=", "==", "!=", "<", ">")
FRAC_OP_WEIGHTS = (3, 3, 0.8, 0.5, 1.5, 1.5)


class ShapedGenerator(Generator):
    """The small generator with most comparisons of the shape's own (`shaped`),
    and a share `ROWS` of its constraints rows of one, tagged `ROW_TAG`."""
    SHAPED, ROWS, ROW_TAG = 0.7, 0.6, "row"

    def comparison(self):
        return self.shaped() if self.rng.random() < self.SHAPED else self.int_cmp()

    def constraint(self):
        if self.rng.random() < self.ROWS:
            t = self.shaped()
            return replace(as_row(t), tags=t.tags | {self.ROW_TAG})
        return super().constraint()


class FracGenerator(ShapedGenerator):
    OBJECTIVE_INDICATOR = 0.2
    ROW_TAG = "frac-row"

    def frac_cmp(self):
        rng = self.rng

        def make():
            key, coef = rng.choice(self.ints), rng.choice(FRAC_COEFFICIENTS)
            op = rng.choices(FRAC_OPS, FRAC_OP_WEIGHTS)[0]
            offset = rng.choice(OFFSETS) if rng.random() < 0.25 else ""
            rhs = rng.choice(FRACTIONS)
            if rng.random() < 0.75:  # a fraction off a value the left side takes
                at = Decimal(coef + "1" if coef.lstrip("-") == "" else coef) * rng.choice(CANDIDATES[key])
                rhs = decimal_text(at + Decimal(rng.choice(["", "-"]) + rng.choice(FRACTION_PARTS)))
            sides = ([(coef, key)], offset), ([], rhs)
            if not offset and rng.random() < 0.2:
                sides = sides[::-1]
            return written(sides[0], op, sides[1], tags={"frac-" + ("eq" if op == "==" else "cmp")})

        return drawn(make)

    shaped = frac_cmp

    def pushing(self, constraints, sense):
        """The objective: each column bounded by a one-column row pushed against its bound."""
        rng = self.rng
        push = {}
        for c in constraints:
            if c.kind == "row" and len(c.cmp) == 1 and len(c.cmp[0][0]) == 1:
                ((a, key),), _, op = c.cmp[0]
                if op in ("<=", "<", ">=", ">"):
                    push.setdefault(key, 1 if (op in ("<=", "<")) == (a > 0) else -1)
        up = 1 if sense == "maximize" else -1
        terms = []
        for key in self.ints:
            c = push[key] * up * rng.choice([1, 2, 3]) if key in push else rng.choice([-1, 0, 0, 1, 2])
            if c:
                v = self.var(key)
                terms.append(join(v.text if c == 1 else f"{c}*{v.text}", lambda s, c=c, v=v: c * v.fn(s), v))
        if rng.random() < self.OBJECTIVE_INDICATOR:
            t = self.indicator()
            terms.append(join(f"2 * {t.text}", lambda s: 2 * t.fn(s), t, tags={"objective-indicator"}, kids=[t],
                              kind="arith"))
        return terms


def frac_model(seed):
    rng = random.Random(f"frac-{seed}")
    decl = integer_declarations(rng, (("x", .6), ("y", .5), ("a", .25), ("b", .2), ("z", .2)))
    gen = FracGenerator(rng, decl, {})
    constraints = [gen.constraint() for _ in range(rng.choice([1, 1, 1, 2, 2, 3]))]
    sense = rng.choice(["minimize", "maximize"])
    return Model(seed, tuple(decl), {}, constraints, gen.pushing(constraints, sense), sense=sense,
                 has_objective=rng.random() < 0.95, shape="frac")


# `bounds`: a family whose declaration bounds each element apart, by its index
# (`dvar int e[k in 1..3] in k..5;`) or by data arrays (`in lo[k]..hi[k]`),
# under ||, =>, ! and truths in the objective. The enumeration runs over a
# box holding every element's bounds, which hidden rows then impose.
INDEX_BOUNDS = {"k..5": lambda k: (k, 5), "-k..k": lambda k: (-k, k), "k-2..k+1": lambda k: (k - 2, k + 1),
                "0..2*k": lambda k: (0, 2 * k), "k..k": lambda k: (k, k)}


class BoundsGenerator(Generator):
    OBJECTIVE_INDICATOR = 0.4

    def __init__(self, rng, decl, params, declared):
        super().__init__(rng, decl, params)
        self.declared = declared

    def either(self):
        """Two comparisons of one element with constants about its bounds, joined by ||, => or !(&&)."""
        rng = self.rng
        key = rng.choice(sorted(self.declared))
        lo, hi = self.declared[key]
        v = self.var(key)
        parts = []
        for _ in range(2):
            op, k = rng.choice(list(OPS)), rng.randint(max(lo, -3) - 3, min(hi, 6) + 1)
            parts.append(comparison(f"({v.text} {op} {k})", lambda s, op=op, k=k: OPS[op](v.fn(s), k), v, op, k, v))
        l, r = parts
        form = rng.choice(["||", "||", "=>", "!&&"])
        if form == "||":
            return join(f"{l.text} || {r.text}", lambda s: l.fn(s) or r.fn(s), l, r, kids=[l, r], kind="or",
                        tags={"element-or"})
        if form == "=>":
            return join(f"{l.text} => {r.text}", lambda s: (not l.fn(s)) or r.fn(s), l, r, kids=[l, r],
                        kind="implies", tags={"element-implies"})
        both = join(f"{l.text} && {r.text}", lambda s: l.fn(s) and r.fn(s), l, r, kids=[l, r], kind="and")
        return join(f"!({both.text})", lambda s: not both.fn(s), both, kids=[both], kind="not",
                    tags={"element-not"})

    def constraint(self):
        return self.either() if self.rng.random() < 0.45 else super().constraint()


def declared_bounds(rng, family):
    """(declaration, {key: (lo, hi)}, params, hidden rows) of a family bounded element by element."""
    keys = KEYS[family]
    n = len(keys)
    params = {}
    if rng.random() < 0.45:
        form = rng.choice(sorted(INDEX_BOUNDS))
        bounds = {key: INDEX_BOUNDS[form](i) for i, key in enumerate(keys, 1)}
        decl = f"dvar int {family}[k in 1..{n}] in {form};"
        tags = {"index-bounds"}
    else:
        los = [rng.randint(-3, 2) for _ in keys]
        his = [min(6, lo + rng.choice([0, 1, 2, 3, 4, -1] if rng.random() < 0.1 else [0, 1, 2, 3, 4]))
               for lo in los]
        bounds = {key: (lo, hi) for key, lo, hi in zip(keys, los, his)}
        ext = rng.random() < 0.5
        if rng.random() < 0.5:
            params["K"] = Param("K", "range", None, f"1..{n}", False, decl="range K")
        else:
            params["K"] = Param("K", "{int}", None, "{" + ", ".join(map(str, range(1, n + 1))) + "}", False,
                                decl="{int} K")
        for name, values in (("lo", los), ("hi", his)):
            params[name] = Param(name, "int", values, "[" + ", ".join(map(str, values)) + "]", ext,
                                 decl=f"int {name}[K]", data_text="[" + " ".join(map(str, values)) + "]")
        decl = f"dvar int {family}[k in K] in lo[k]..hi[k];"
        tags = {"data-bounds", "empty-bounds"} if any(lo > hi for lo, hi in bounds.values()) else {"data-bounds"}
    return decl, bounds, params, declared_rows(bounds, params, tags)


def declared_rows(bounds, params=(), tags=()):
    """The rows a family's declared bounds {key: (lo, hi)} stand for, reading `params`."""
    return tuple(Fragment(f"declared {lo} <= {TEXT[key]} <= {hi}", lambda s, k=key, lo=lo, hi=hi: lo <= s[k] <= hi,
                          frozenset([OWNER[key]]), frozenset(params), frozenset(tags), kind="row",
                          cmp=((((1, key),), -lo, ">="), (((1, key),), -hi, "<=")))
                 for key, (lo, hi) in bounds.items())


def bounds_model(seed):
    rng = random.Random(f"bounds-{seed}")
    family = rng.choice(["d", "e"])
    decl = [family] + [d for d, p in (("a", .35), ("x", .2), ("b", .15)) if rng.random() < p][:1]
    text, bounds, params, hidden = declared_bounds(rng, family)
    gen = BoundsGenerator(rng, decl, {}, bounds)
    constraints = [gen.constraint() for _ in range(rng.choice([1, 1, 2, 2, 3]))]
    return Model(seed, tuple(decl), params, constraints, gen.objective(), sense=rng.choice(["minimize", "maximize"]),
                 has_objective=rng.random() < 0.95, shape="bounds", bounds=hidden,
                 declarations={family: text})


# `cost`: `minimize 1000000000*b + 1.5*f + c` over booleans a, b, c and f in
# -1e9..0, with rows tying f to them (`2*a + 1000*b + 33.3*c + 5*f >= -6`) and
# rows of the booleans alone with coefficients of 1e3 and 1e9 (`1e3*c == 1000`).
# f's rows break at one point for each value of the booleans, which the
# enumeration of wide models visits.
TIE_COEFFICIENTS = ("1", "2", "10", "1000", "33.3", "0.5", "-1", "1e3", "-2.5")
F_COEFFICIENTS = ("1.5", "5", "1", "2.5", "-1.5", "0.25")
TIE_CONSTANTS = ("-3", "-6", "0", "-10.5", "2", "-1e3", "-7.86", "1.5")
BOOLEAN_COSTS = ("1", "2", "-1", "0.5", "1.5", "3", "0")
HUGE_COSTS = ("1000000000", "1e9", "-1e9")
F_COSTS = ("1.5", "-1.5", "1", "0.25", "2")


def cost_row(rng):
    """A row tying f to the booleans, or one of the booleans alone at 1e3 or 1e9."""
    if rng.random() < 0.65:
        picks = rng.sample(["a", "b", "c"], rng.randint(1, 3))
        terms = [(rng.choice(TIE_COEFFICIENTS), k) for k in picks]
        f_coefficient = rng.choice(F_COEFFICIENTS)
        terms.insert(rng.randint(0, len(terms)), (f_coefficient, "f"))
        # (f <= 0: with a negative coefficient, a row that bounds the sum from above seldom holds)
        op = rng.choice([">=", ">=", "<=", "=="] if f_coefficient.startswith("-") else ["<=", ">=", ">=", "=="])
        return written((terms, ""), op, ([], rng.choice(TIE_CONSTANTS)), tags={"tie-row"})
    coef, key = rng.choice(["1e3", "1e9", "1000000000", "1000"]), rng.choice(["a", "b", "c"])
    op = rng.choice(["==", "<=", ">="])
    rhs = rng.choice([coef, "0"] if op == "==" else [coef, "0", "5e8" if "9" in coef else "500"])
    return written(([(coef, key)], ""), op, ([], rhs), tags={"big-boolean-row"})


def cost_pair(rng, dear):
    """Rows bounding f from above and below, the lower bound loosened by the
    boolean `dear` (the one of cost 1e9) at 1000, both open with every boolean
    at 0, and mostly too close for another boolean, which lowers f's upper
    bound, to be 1 unless `dear` is: `10*a + 1.5*f <= -3; 2*a + 1000*b +
    33.3*c + 5*f >= -6`."""
    lead, *rest = [k for k in "abc" if k != dear]
    up, down = Decimal(rng.choice(["1.5", "1", "2.5"])), Decimal(rng.choice(["5", "1.5", "1"]))
    high, low = Decimal(rng.choice(["10", "2", "1", "33.3"])), Decimal(rng.choice(["2", "1", "0.5", "10"]))
    top = Decimal(rng.choice(["-3", "-0.5", "-10.5", "0"]))
    # (f's interval at 0 is [top/up - gap, top/up]; with lead at 1 it ends at (top - high)/up,
    # before the start (top - low)/down - gap unless gap > high/up - low/down)
    gap = high / up - low / down - Decimal(rng.choice(["0.4", "0.05", "1"]))
    if gap < Decimal("0.25") or rng.random() < 0.2:
        gap = Decimal(rng.choice(["0.5", "5.86", "100", "1.25"]))
    floor = (top / up - gap) * down
    upper = [(str(high), lead), (str(up), "f")]
    lower = [(str(low), lead), ("1000", dear)] + [(rng.choice(TIE_COEFFICIENTS), k) for k in rest if rng.random() < 0.6]
    lower.insert(rng.randint(0, len(lower)), (str(down), "f"))
    return [written((upper, ""), "<=", ([], decimal_text(top)), tags={"tie-row", "cost-pair"}),
            written((lower, ""), ">=", ([], decimal_text(floor.quantize(Decimal("0.01")))), tags={"tie-row"})]


def cost_model(seed):
    rng = random.Random(f"cost-{seed}")
    decl = ["a", "b", "c", "f"]
    dear = rng.choice("abc")
    pair = [as_row(r) for r in cost_pair(rng, dear)] if rng.random() < 0.6 else []
    constraints = pair + [as_row(drawn(lambda: cost_row(rng))) for _ in range(rng.choice([0, 0, 1] if pair else
                                                                                         [1, 2, 2, 3]))]
    if rng.random() < 0.25:
        logic = Generator(rng, ["a", "b", "c"], {}).boolean(1)
        constraints.append(replace(logic, text=logic.text[1:-1] if balanced_parens(logic.text) else logic.text))
    # (beside a pair, the objective pushes f down against its lower bound, and
    # the booleans but the dear one cost little)
    costs = [rng.choice(HUGE_COSTS[:2] if pair else HUGE_COSTS) if k == dear else
             rng.choice(("0", "0.5", "1", "0") if pair else BOOLEAN_COSTS) for k in "abc"]
    pairs = [(c, k) for c, k in zip(costs, "abc") if c != "0"]
    pairs += [(rng.choice(F_COSTS if not pair else ("1.5", "1", "2", "0.25")), "f")]
    rng.shuffle(pairs)
    sense = "minimize" if pair and rng.random() < 0.9 else rng.choice(["minimize", "minimize", "maximize"])
    return within_budget(Model(seed, tuple(decl), {}, constraints, written_terms(pairs), sense=sense,
                               with_block=True, wide=True, shape="cost"))


# `intcoef`: integer columns compared with fractional coefficients and
# constants at 1e3 to 1e10 (`1e9*x != 999999999.9999`, `1.1*x != 1.2`,
# `1e3*c == 1000`), as rows, inside logic and as truths in the objective.
INT_COEFFICIENTS = ("1e3", "1e9", "1e10", "1.1", "1000.5", "1234.5678", "1000000000", "2.5e9", "999999999.5")
INT_OFFSETS = ("0", "0", "1e-4", "-1e-4", "0.1", "-0.1", "0.5", "-0.5", "0.0001")


def decimal_text(value):
    text = format(value.normalize(), "f")
    return "0" if value == 0 else text


class IntCoefGenerator(ShapedGenerator):
    OBJECTIVE_INDICATOR = 0.5
    SHAPED, ROWS, ROW_TAG = 0.75, 0.4, "intcoef-row"

    def coef_cmp(self, ops=tuple(OPS), key=None, value=None, offsets=INT_OFFSETS):
        """A comparison of one or two integer columns with coefficients at 1e3 to
        1e10, its constant a small offset from a value they take (`key` at `value`)."""
        rng = self.rng

        def make():
            keys = [key] if key else rng.sample(self.ints, min(len(self.ints), rng.choice([1, 1, 1, 2])))
            terms = [(("-" if rng.random() < 0.2 else "") + rng.choice(INT_COEFFICIENTS), k) for k in keys]
            at = sum(Decimal(c) * (rng.choice(CANDIDATES[k]) if value is None else value) for c, k in terms)
            rhs = decimal_text(at + Decimal(rng.choice(offsets)))
            op = rng.choice(ops)
            return written((terms, ""), op, ([], rhs), tags={"intcoef-" + {"!=": "neq", "==": "eq"}.get(op, "cmp")})

        return drawn(make)

    shaped = coef_cmp

    def near_truth(self, sense):
        """`1.5*x + 2*(1e9*x != 999999999.9999)`: a column pushed to the end of its
        domain and a truth in the objective whose comparison is nearly tied there."""
        rng = self.rng
        key, c = rng.choice(self.ints), rng.choice(["1", "1.5", "2", "-1", "-1.5"])
        lo, hi = INT_DOMAINS[key]
        value = hi if (sense == "maximize") == (not c.startswith("-")) else lo
        t = self.coef_cmp(ops=("!=", "!=", "!=", "==", "<", ">", "<=", ">="), key=key, value=value,
                          offsets=("1e-4", "-1e-4", "0.0001", "-0.0001", "1e-3"))
        weight = rng.choice([2, -2, 1, 3])
        return written_terms([(c, key)]) + [join(f"{weight}*{t.text}", lambda s: weight * t.fn(s), t, kids=[t],
                                                 kind="arith", tags={"objective-indicator", "near-truth"})]


def intcoef_model(seed):
    rng = random.Random(f"intcoef-{seed}")
    decl = integer_declarations(rng, (("x", .5), ("y", .35), ("a", .4), ("b", .3), ("c", .3)))
    gen = IntCoefGenerator(rng, decl, {})
    near = rng.random() < 0.35  # (with few constraints, that leave the column its whole domain)
    constraints = [gen.constraint() for _ in range(rng.choice([0, 0, 1] if near else [1, 1, 2, 2, 3]))]
    sense = rng.choice(["minimize", "maximize"])
    objective = gen.near_truth(sense) if near else gen.objective()
    return Model(seed, tuple(decl), {}, constraints, objective, sense=sense, has_objective=rng.random() < 0.95,
                 shape="intcoef")


# `free`: `!((t <= a) || (y >= 3))` with t a `dvar float` without bounds (and p
# a `dvar float+`): at the top level each branch must fail, which needs no
# big-M; beside them switched comparisons over t, which need rows bounding it.
# A comparison reads t (or p) and at most one integer column, so the
# enumeration of wide models, with far points past both open ends, stays exact.
FREE_CONSTANTS = ("-1000", "-3", "-1.5", "0", "0.5", "2", "7", "1e6")


class FreeGenerator(WideGenerator):
    OBJECTIVE_INDICATOR = 0.2

    def cell_cmp(self, name=None, ops=tuple(OPS)):
        rng = self.rng
        name = name or rng.choice(self.cells)
        left = [(rng.choice(("", "", "2", "-", "0.5")), name)]
        right = []
        if self.ints and rng.random() < 0.4:
            right.append((rng.choice(("", "", "2", "-")), rng.choice(self.ints)))
        constant = rng.choice(FREE_CONSTANTS) if not right or rng.random() < 0.3 else ""
        op = rng.choice(ops)
        tags = {"free-cell" if name == "t" else "float+-cell", "float-strict" if op in STRICT else "float"}
        return written((left, ""), op, (right, constant), tags=tags)

    def cell_neq(self):
        return as_row(self.cell_cmp(ops=("!=",)))

    def more_kinds(self):
        return [("negated-or", 7), ("free-row", 3)]

    def more(self, kind):
        rng = self.rng
        if kind == "free-row":
            return as_row(self.cell_cmp(ops=("<=", ">=")))
        # (a branch of != or == seldom fails: the model would mostly be infeasible)
        ops = ("<=", ">=", "<", ">", "<=", ">=", "==")
        branches = [self.cell_cmp(ops=ops) if rng.random() < 0.7 else self.int_cmp()
                    for _ in range(rng.choice([2, 2, 3]))]
        branches = [b if b.cmp[0][2] != "!=" else self.cell_cmp(ops=ops) for b in branches]
        if rng.random() < 0.2:
            inner = branches.pop()
            branches.append(join(f"!{inner.text}", lambda s: not inner.fn(s), inner, kids=[inner], kind="not"))
        return negated_or(branches, tags={"negated-or"})


def free_model(seed):
    rng = random.Random(f"free-{seed}")
    decl = integer_declarations(rng, (("x", .3), ("y", .4), ("a", .45), ("b", .2)))
    decl += ["t", "p"] if rng.random() < 0.3 else ["t"]
    gen = FreeGenerator(rng, decl, {})
    constraints = [gen.constraint() for _ in range(rng.choice([1, 1, 2, 2, 3]))]
    return within_budget(Model(seed, tuple(decl), {}, constraints, gen.objective(),
                               sense=rng.choice(["minimize", "maximize"]), has_objective=rng.random() < 0.92,
                               with_block=True, wide=True, shape="free"))


# `tree`: implications whose sides are comparisons, mostly, in the models of
# the small generator; the text is parsed to a tree whose implications' sides
# become constraint nodes (`constraint_sides`), which both generators then
# build from (see `solve_handed`).


class TreeGenerator(Generator):
    def side(self):
        return self.comparison() if self.rng.random() < 0.75 else self.boolean(1)

    def constraint(self):
        if self.rng.random() < 0.65:
            l, r = self.side(), self.side()
            return join(f"{l.text} => {r.text}", lambda s: (not l.fn(s)) or r.fn(s), l, r, tags={"implies"},
                        kids=[l, r], kind="implies")
        return super().constraint()


def tree_model(seed):
    rng = random.Random(f"tree-{seed}")
    decl = [d for d, p in (("x", .55), ("y", .5), ("a", .45), ("b", .35), ("u", .35), ("w", .25)) if rng.random() < p]
    if not any(d in decl for d in "xyab"):
        decl.insert(0, rng.choice("xy"))
    gen = TreeGenerator(rng, decl, {})
    constraints = [gen.constraint() for _ in range(rng.choice([1, 2, 2, 3]))]
    return Model(seed, tuple(decl), {}, constraints, gen.objective(), sense=rng.choice(["minimize", "maximize"]),
                 has_objective=rng.random() < 0.95, shape="tree")


COMPARISON_OPS = frozenset(OPS)
TRUTH_OPS = COMPARISON_OPS | {"&&", "||", "=>"}


def unwrapped(node):
    while isinstance(node, dict) and node.get("type") == "parenthesized_expression":
        node = node.get("expression")
    return node


def is_truth(node):
    node = unwrapped(node)
    return isinstance(node, dict) and (node.get("op") in TRUTH_OPS or node.get("type") in ("not", "unary_not"))


def constraint_sides(node):
    """The model tree with each implication's sides that are comparisons (in
    parentheses or not) handed as constraint nodes: {"type": "constraint", "op",
    "left", "right"}, as a caller building the tree may write them."""
    if isinstance(node, list):
        return [constraint_sides(n) for n in node]
    if not isinstance(node, dict):
        return node
    out = {k: constraint_sides(v) for k, v in node.items()}
    if out.get("type") == "implication_constraint":
        for side in ("antecedent", "consequent"):
            part = unwrapped(out.get(side))
            # (a comparison of numbers; one of truths, `(a <= 1) != b`, stays an expression)
            if isinstance(part, dict) and part.get("op") in COMPARISON_OPS and not any(
                    is_truth(part.get(k)) for k in ("left", "right")):
                out[side] = {"type": "constraint", "op": part["op"], "left": part["left"], "right": part["right"]}
    return out


# `agg`: abs, minl, maxl and min/max over a loop of integer columns, with
# fractional constants, in every place a user writes them: the objective in
# either sense and sign (convex or not), both sides of comparisons of every
# operator, sums of them, inside logic, and through a decision expression.
# The columns are integer, so the enumeration stays exact.
AGG_CONSTANTS = (0, 1, -2, 3, Fraction(1, 2), Fraction(-3, 2), Fraction(9, 4), Fraction(-3, 4))
AGG_SCALES = (1, 1, 1, 2, -1, Fraction(1, 2), 3)


PWL_SLOPES = (-2, -1, 0, Fraction(1, 2), 1, 2, 3)
PWL_BREAKS = (-2, -1, 0, Fraction(1, 2), 1, 2, Fraction(5, 2), 3, 5)


def piecewise_value(slopes, breaks, anchor, x):
    """piecewise{s1 -> b1; ...; sn}(x0, y0) at x: slope s1 up to b1, ..., sn
    past the last break, through (x0, y0)."""
    def rise(t):  # (from the first break)
        total, at = Fraction(0), breaks[0]
        if t <= at:
            return slopes[0] * (t - at)
        for k in range(1, len(slopes)):
            end = breaks[k] if k < len(breaks) else None
            if end is None or t <= end:
                return total + slopes[k] * (t - at)
            total += slopes[k] * (end - at)
            at = end
        return total
    x0, y0 = anchor
    return rise(x) - rise(x0) + y0


def agg_number(c):
    return str(c.numerator) if Fraction(c).denominator == 1 else repr(float(c))


def plus(c):
    """` + c` or ` - c` (nothing for 0)."""
    return "" if c == 0 else (f" + {agg_number(c)}" if c > 0 else f" - {agg_number(-c)}")


class AggGenerator(Generator):
    OBJECTIVE_INDICATOR = 0.1

    def __init__(self, rng, decl, params):
        super().__init__(rng, decl, params)
        self.dexprs = []  # (name, declaration text, fragment)

    def operand(self):
        e = self.lin()
        c = self.rng.choice(AGG_CONSTANTS) if self.rng.random() < 0.6 else 0
        return join(f"{e.text}{plus(c)}", lambda s: e.fn(s) + c, e)

    def aggregate(self, small=0):
        """abs, minl, maxl, or min/max over 1..3 of z: a number; mostly one
        whose sense is convex where it is kept small (`small` 1) or large
        (-1), the rest refused or exact."""
        rng = self.rng
        over = "z" in self.decl
        if small and rng.random() < 0.8:
            kinds = ["abs", "maxl"] + ["max-over"] * over if small > 0 else ["minl"] + ["min-over"] * over
        else:
            kinds = ["abs", "abs", "maxl", "minl", "piecewise"] + ["max-over", "min-over"] * over
        kind = rng.choice(kinds)
        if kind == "piecewise":
            n = rng.choice([2, 2, 3])
            slopes = [rng.choice(PWL_SLOPES) for _ in range(n)]
            breaks = sorted(rng.sample(PWL_BREAKS, n - 1))
            anchor = rng.choice([None, None, (0, 0), (1, Fraction(5, 2)), (Fraction(1, 2), -1)])
            e = self.operand()
            pieces = "; ".join(f"{agg_number(s)} -> {agg_number(b)}" for s, b in zip(slopes, breaks))
            at = f"({agg_number(anchor[0])}, {agg_number(anchor[1])})" if anchor else ""
            shape = "convex" if slopes == sorted(slopes) else "concave" if slopes == sorted(slopes)[::-1] else "mixed"
            return join(f"piecewise{{{pieces}; {agg_number(slopes[-1])}}}{at} ({e.text})",
                        lambda s: piecewise_value(slopes, breaks, anchor or (0, 0), e.fn(s)), e,
                        tags={"piecewise", f"piecewise-{shape}"})
        if kind == "abs":
            e = self.operand()
            return join(f"abs({e.text})", lambda s: abs(e.fn(s)), e, tags={"abs"})
        if kind in ("maxl", "minl"):
            parts = [self.operand() for _ in range(rng.choice([2, 2, 3]))]
            if rng.random() < 0.3:
                c = rng.choice(AGG_CONSTANTS)
                parts.append(Fragment(agg_number(c), lambda s, c=c: c))
            pick = max if kind == "maxl" else min
            return join(f"{kind}({', '.join(p.text for p in parts)})", lambda s: pick(p.fn(s) for p in parts),
                        *parts, tags={kind})
        pick, name = (max, "max") if kind == "max-over" else (min, "min")
        head, idx = rng.choice([("i in 1..3", (1, 2, 3)), ("i in 1..3: i != 2", (1, 3))])
        body, fn = rng.choice([("z[i]", lambda i, v: v), ("(z[i] + i)", lambda i, v: v + i),
                               ("(i * z[i])", lambda i, v: i * v), ("(z[i] - 0.5 * i)", lambda i, v: v - Fraction(i, 2))])
        return Fragment(f"{name}({head}) {body}", lambda s: pick(fn(i, s[f"z{i}"]) for i in idx), frozenset(["z"]),
                        tags=frozenset({f"{name}-over"}))

    def number(self, small=0):
        """An aggregate, scaled, through a decision expression at times, in a
        place kept small (`small` 1), large (-1) or in no single sense (0)."""
        rng = self.rng
        c = rng.choice(AGG_SCALES)
        kept = small if c > 0 else -small
        t = self.aggregate(kept)
        # (a piecewise function is exact in any sense its shape does not make convex)
        convex = {"abs", "maxl", "max-over", "piecewise"} if kept > 0 else {"minl", "min-over", "piecewise"} \
            if kept < 0 else t.tags
        if not t.tags & convex:  # (a refusal by name is right: the sense is not convex)
            t = replace(t, tags=t.tags | {"not-convex"})
        if rng.random() < 0.2 and len(self.dexprs) < 2:
            name = f"d{len(self.dexprs) + 1}"
            self.dexprs.append((name, f"dexpr float {name} = {t.text};", t))
            t = join(name, t.fn, t, tags={"dexpr"})
        if c == 1:
            return t
        text = f"-{t.text}" if c == -1 else f"{agg_number(c)} * {t.text}"
        return join(text, lambda s: c * t.fn(s), t)

    def agg_cmp(self, held=0):
        """A comparison of aggregates that must hold (`held` 1: a constraint of
        its own, a disjunct, a consequent), must fail (-1: negated) or is read
        both ways (0: a condition); its operator keeps its sides small or large
        where it must hold or fail."""
        rng = self.rng
        op = rng.choice(list(OPS) + ["<=", ">=", "<=", ">="])
        flipped = rng.random() < 0.25  # the aggregate on the right
        small = (1 if op in ("<=", "<") else -1 if op in (">=", ">") else 0) * (-1 if flipped else 1) * held
        left = self.number(small)
        if rng.random() < 0.3:
            first, more = left, self.number(small) if rng.random() < 0.4 else self.lin(1)
            left = join(f"{first.text} + {more.text}", lambda s: first.fn(s) + more.fn(s), first, more)
        if rng.random() < 0.25:
            right = self.lin(1)
        else:
            k = rng.choice(AGG_CONSTANTS + (2, 4, Fraction(5, 2)))
            right = Fragment(agg_number(k), lambda s, k=k: k)
        if flipped:
            return join(f"({right.text} {op} {left.text})", lambda s: OPS[op](right.fn(s), left.fn(s)), left, right,
                        tags={"agg-right"})
        return join(f"({left.text} {op} {right.text})", lambda s: OPS[op](left.fn(s), right.fn(s)), left, right)

    def constraint(self):
        rng = self.rng
        r = rng.random()
        if r < 0.5:
            t = self.agg_cmp(held=1)
            return replace(t, text=t.text[1:-1])
        if r < 0.75:
            form = rng.choice(["=>", "<=", "||", "!&&"])
            # (a condition is read both ways; a consequent or a disjunct must
            # hold where it is chosen, a negated conjunct fail)
            held, other_held = {"=>": (0, 1), "<=": (1, 0), "||": (1, 1), "!&&": (-1, -1)}[form]
            l = self.agg_cmp(held)
            other = self.comparison() if rng.random() < 0.7 else self.agg_cmp(other_held)
            if form == "=>":
                return join(f"{l.text} => {other.text}", lambda s: (not l.fn(s)) or other.fn(s), l, other,
                            tags={"agg-logic"})
            if form == "<=":
                return join(f"{other.text} => {l.text}", lambda s: (not other.fn(s)) or l.fn(s), l, other,
                            tags={"agg-logic"})
            if form == "||":
                return join(f"{l.text} || {other.text}", lambda s: l.fn(s) or other.fn(s), l, other,
                            tags={"agg-logic"})
            return join(f"!({l.text} && {other.text})", lambda s: not (l.fn(s) and other.fn(s)), l, other,
                        tags={"agg-logic"})
        return super().constraint()

    def objective(self, sense="minimize"):
        terms = super().objective()
        for _ in range(self.rng.choice([1, 1, 2])):
            t = self.number(1 if sense == "minimize" else -1)
            terms.append(replace(t, tags=t.tags | {"agg-objective"}))
        return terms


def agg_model(seed):
    rng = random.Random(f"agg-{seed}")
    decl = integer_declarations(rng, (("x", .6), ("y", .5), ("a", .25), ("b", .2), ("z", .35)))
    gen = AggGenerator(rng, decl, {})
    sense = rng.choice(["minimize", "maximize"])
    objective = gen.objective(sense)
    constraints = [gen.constraint() for _ in range(rng.choice([1, 1, 2, 2, 3]))]
    return Model(seed, tuple(decl), {}, constraints, objective, sense=sense, has_objective=rng.random() < 0.95,
                 shape="agg", dexprs=tuple(text for _, text, _ in gen.dexprs))


# `index`: the family x[R] over a range starting at -1, 0, 1 or 2, read at
# index arithmetic under forall filters (x[i-1], x[i+1], x[U+L-i]) beside
# data arrays over R, in the model or the data file; every index read lies
# in R. The front of a list read from its end, or an index shifted by the
# range's start, gives another answer.
INDEX_OPS = ("<=", "<=", ">=", "==", "!=", "<")


class IndexGenerator(Generator):
    def __init__(self, rng, decl, params, start):
        super().__init__(rng, decl, {})  # (the data arrays are read by this shape's own constraints)
        self.arrays = params
        self.start = start
        self.keys = KEYS[index_family(start)]

    def at(self, s, i):
        """x[i] at an assignment."""
        return s[self.keys[i - self.start]]

    def data(self, name, s, i):
        return self.arrays[name].value[i - self.start]

    def forall(self):
        rng = self.rng
        lo, hi = self.start, self.start + 2
        kind = rng.choice(["back", "ahead", "mirror", "implies"])
        op = rng.choice(INDEX_OPS)
        if kind == "back":  # x[i] against x[i-1], from the second element on
            head, idx = f"i in R: i > {lo}", range(lo + 1, hi + 1)
            a = rng.choice([1, 2, -1])
            body = f"{'' if a == 1 else '-' if a == -1 else f'{a} * '}x[i] - x[i-1] {op} dd[i]"
            fn = lambda s: all(OPS[op](a * self.at(s, i) - self.at(s, i - 1), self.data("dd", s, i)) for i in idx)
        elif kind == "ahead":  # x[i+1] against x[i], to the one before the last
            head, idx = rng.choice([(f"i in R: i < {hi}", range(lo, hi)), (f"i in {lo}..{hi - 1}", range(lo, hi))])
            body = f"x[i+1] + x[i] {op} dd[i] + 1"
            fn = lambda s: all(OPS[op](self.at(s, i + 1) + self.at(s, i), self.data("dd", s, i) + 1) for i in idx)
        elif kind == "mirror":  # x[i] beside the element as far from the other end
            head, idx = "i in R", range(lo, hi + 1)
            body = f"x[i] + x[{lo + hi} - i] {op} dd[i] + 1"
            fn = lambda s: all(OPS[op](self.at(s, i) + self.at(s, lo + hi - i), self.data("dd", s, i) + 1)
                               for i in idx)
        else:
            head, idx = f"i in R: i < {hi}", range(lo, hi)
            body = f"(x[i] >= 1) => (x[i+1] {op} dd[i])"
            fn = lambda s: all(self.at(s, i) < 1 or OPS[op](self.at(s, i + 1), self.data("dd", s, i)) for i in idx)
        return Fragment(f"forall({head}) {body}", fn, frozenset([index_family(self.start)]), frozenset(["dd", "R"]),
                        frozenset({f"index-{kind}", "index-start" + str(self.start).replace("-", "m")}))

    def pinned(self):
        """One element against a data element, both read at numbers."""
        rng = self.rng
        i, j = rng.randint(self.start, self.start + 2), rng.randint(self.start, self.start + 2)
        op = rng.choice(INDEX_OPS)
        return Fragment(f"x[{i}] {op} dd[{j}]", lambda s: OPS[op](self.at(s, i), self.data("dd", s, j)),
                        frozenset([index_family(self.start)]), frozenset(["dd", "R"]), frozenset({"index-pinned"}))

    def total(self):
        rng = self.rng
        skip = rng.randint(self.start, self.start + 2)
        op, k = rng.choice(["<=", ">=", "!="]), rng.randint(1, 5)
        idx = [i for i in range(self.start, self.start + 3) if i != skip]
        return Fragment(f"sum(i in R: i != {skip}) cc[i] * x[i] {op} {k}",
                        lambda s: OPS[op](sum(self.data("cc", s, i) * self.at(s, i) for i in idx), k),
                        frozenset([index_family(self.start)]), frozenset(["cc", "R"]), frozenset({"index-sum"}))

    def constraint(self):
        r = self.rng.random()
        if r < 0.55:
            return self.forall()
        if r < 0.7:
            return self.pinned()
        if r < 0.85:
            return self.total()
        return super().constraint()

    def objective(self):
        terms = [Fragment("sum(i in R) cc[i] * x[i]",
                          lambda s: sum(self.data("cc", s, i) * self.at(s, i) for i in range(self.start, self.start + 3)),
                          frozenset([index_family(self.start)]), frozenset(["cc", "R"]))]
        if "a" in self.decl:
            terms.append(join("2*a", lambda s: 2 * s["a"], self.var("a")))
        return terms


def index_params(rng, start):
    """R, dd and cc over it, each array in the model or in the data file."""
    params = {"R": Param("R", "range", None, f"{start}..{start + 2}", False, decl="range R")}
    for name, kind, choices in (("dd", "int", [-1, 0, 1, 1, 2, 2, 3]), ("cc", "float", [-2, -1, 1, 2, Fraction(1, 2)])):
        values = [rng.choice(choices) for _ in range(3)]
        text = "[" + ", ".join(agg_number(v) for v in values) + "]"
        params[name] = Param(name, kind, values, text, rng.random() < 0.4, decl=f"{kind} {name}[R]")
    return params


def index_model(seed):
    rng = random.Random(f"index-{seed}")
    start = rng.choice(INDEX_STARTS)
    decl = [index_family(start)] + (["a"] if rng.random() < 0.3 else [])
    params = index_params(rng, start)
    gen = IndexGenerator(rng, decl, params, start)
    constraints = [gen.constraint() for _ in range(rng.choice([1, 2, 2, 3]))]
    return Model(seed, tuple(decl), params, constraints, gen.objective(), sense=rng.choice(["minimize", "maximize"]),
                 has_objective=rng.random() < 0.95, shape="index")


# `mixed`: huge and tiny coefficients side by side in one comparison, as users
# write them (`1e6*x + 0.001*y <= 2500.5`, `0.0001*ten - 1e5*b >= -3`,
# `1e-6*unit + 1000*z[1] == 1000.0000005`, `2.5e-4*ten != 1e-3`), over the
# small integer columns and the boxed continuous ones, as rows, inside ||, =>
# and !, and as truths in the objective, which pushes against the rows. A
# comparison reads one continuous column at most, beside integer ones, so its
# truth changes at one breakpoint for each value of those, which the
# enumeration of wide models visits; its constant lies a little off a value
# its columns take, so that the tiny term decides it there.
MIXED_HUGE = ("1e6", "1e5", "1000", "1e9", "2.5e7", "1000000", "5e8", "100000", "-1e5", "-1e6")
MIXED_TINY = ("0.001", "1e-6", "0.0001", "2.5e-4", "1e-3", "5e-5", "0.000001", "1e-5", "-0.001", "-1e-4")
# The points of a continuous column its comparisons are drawn about (a few past its box).
MIXED_POINTS = {"unit": ("0", "0.001", "0.25", "0.5", "1", "2"), "ten": ("0", "1", "2.5", "4", "9.5", "10", "11"),
                "neg": ("-101", "-100", "-50", "-1", "-0.5", "0"),
                "g": ("0", "1000", "1000000", "500000000", "1000000000"),
                "h": ("0", "2.5", "1000", "999999", "1000000")}
# (a huge coefficient only on the narrow boxes: on g it would need a big-M past the solvers' largest entry)
MIXED_NARROW = ("unit", "ten", "neg")
MIXED_OFFSETS = ("0", "0.5", "-0.5", "0.001", "-0.001", "1e-6", "-3", "2.5")
MIXED_STEPS = ("0", "0", "0.5", "-0.5", "1", "-1", "0.25")  # of the tiny coefficient
MIXED_OP_WEIGHTS = (3, 3, 1, 1, 1.5, 1.5)  # of FRAC_OPS


def negated_text(c):
    return c[1:] if c.startswith("-") else "-" + c


def column_breakpoints(fragment, key):
    """(breakpoint, |coefficient|) of the continuous column `key` in each
    comparison within the fragment, one for each value of the integer columns beside it."""
    out = []
    for terms, constant, _ in forms_within(fragment):
        terms = merged(terms)
        mine = [a for a, k in terms if k == key]
        if not mine or math.isinf(constant):
            continue
        others = [(a, k) for a, k in terms if k != key]
        for values in itertools.product(*(CANDIDATES[k] for _, k in others)):
            rest = constant + sum(a * v for (a, _), v in zip(others, values))
            out.append((-Fraction(rest) / mine[0], abs(mine[0])))
    return out


def crowded(points):
    """Whether a breakpoint (of `column_breakpoints`) lies within the check's
    snap of a whole number or of another breakpoint, and nearer to it than the
    least strict gap in its comparison's units: a solver's point there holds
    the comparison in doubles and may fail it exactly, and the check, which
    takes a value that near a point as the point, cannot tell the two apart
    (0.25 and 0.249999999 in `0.001*unit >= 0.00025` beside `1e6*unit <
    249999.999`; 1e-12 and 0 in `1e6*unit >= 0.000001`; 0.99999988 and 1 in
    `0.0001*unit <= 1000000.0001 - 1e6`, read as doubles)."""
    spots = sorted({p for p, _ in points})
    for at, a in points:
        near = {Fraction(round(at))} | {p for p in spots if abs(p - at) <= 2 * SNAP}
        if any(p != at and abs(p - at) <= 2 * SNAP and a * abs(p - at) <= LEAST_GAP for p in near):
            return True
    return False


def crowded_model(model):
    return any(crowded([p for c in model.checks() + model.objective for p in column_breakpoints(c, d)])
               for d in cell_keys(model))


def pushes(constraints):
    """{key: 1 or -1}: the way each column of a top-level comparison would have
    to move to make it bind, by the first comparison reading it."""
    push = {}
    for c in constraints:
        for part, negated in top_parts(c):
            for terms, _, op in (part.cmp if part.kind in ("row", "cmp") else ()):
                op = NEGATED[op] if negated else op
                if op in ("<=", "<", ">=", ">"):
                    for a, key in terms:
                        push.setdefault(key, 1 if (op in ("<=", "<")) == (a > 0) else -1)
    return push


class MixedGenerator(WideGenerator):
    OBJECTIVE_INDICATOR = 0.45

    def mixed_cmp(self, ops=FRAC_OPS, continuous=False):
        """A comparison of a huge and a tiny term (or a tiny one alone), its
        constant a small offset from a value its columns take."""
        rng = self.rng
        forms = [("tiny-cont", 4), ("alone", 1.5)] if self.cells else []
        if self.ints:
            forms += [("huge-cont", 2)] if any(d in MIXED_NARROW for d in self.cells) else []
            forms += [] if continuous or len(self.ints) < 2 else [("int-int", 3)]
        if not self.ints:
            forms = [("alone", 1)]
        form = rng.choices([f for f, _ in forms], [w for _, w in forms])[0]

        def make():
            tiny, huge = rng.choice(MIXED_TINY), rng.choice(MIXED_HUGE)
            if form == "int-int":
                small, big = rng.sample(self.ints, 2)
                terms = [(tiny, small), (huge, big)]
            elif form == "huge-cont":
                narrow = [d for d in self.cells if d in MIXED_NARROW]
                terms = [(huge, rng.choice(narrow)), (tiny, rng.choice(self.ints))]
            else:
                terms = [(tiny, rng.choice(self.cells))]
                if form == "tiny-cont":
                    terms.append((huge, rng.choice(self.ints)))
            rng.shuffle(terms)
            at = sum(Decimal(c) * (Decimal(rng.choice(MIXED_POINTS[k])) if k in MIXED_POINTS else
                                   rng.choice(CANDIDATES[k])) for c, k in terms)
            # (an offset of whole units moves a tiny continuous term's breakpoint far out of most boxes)
            stepped = rng.random() < (0.85 if form in ("tiny-cont", "alone") else 0.6)
            offset = Decimal(tiny) * Decimal(rng.choice(MIXED_STEPS)) if stepped else \
                Decimal(rng.choice(MIXED_OFFSETS))
            rhs = decimal_text(at + offset)
            op = rng.choices(ops, MIXED_OP_WEIGHTS[:len(ops)] if len(ops) == len(FRAC_OPS) else None)[0]
            kind = {"==": "eq", "!=": "neq", "<": "strict", ">": "strict"}.get(op, "cmp")
            tags = {"mixed-" + form, "mixed-" + kind}
            if len(terms) > 1 and rng.random() < 0.25:  # the second term on the right: `0.001*ten <= 1e6*b + 0.004`
                t = written((terms[:1], ""), op, ([(negated_text(terms[1][0]), terms[1][1])], rhs),
                            tags=tags | {"mixed-sides"})
            elif rng.random() < 0.15:
                t = written(([], rhs), op, (terms, ""), tags=tags)
            else:
                t = written((terms, ""), op, ([], rhs), tags=tags)
            return None if t is None or any(crowded(column_breakpoints(t, d)) for d in self.cells) else t

        return drawn(make)

    def comparison(self):
        choices = [(self.mixed_cmp, 8), (self.literal_infinity_cmp, 0.1)]
        if self.ints:
            choices += [(self.int_cmp, 1.5), (self.big_cmp, 0.5)]
        return self.rng.choices([c for c, _ in choices], [w for _, w in choices])[0]()

    def cell_cmp(self, name=None):
        return self.mixed_cmp(continuous=True)

    def cell_neq(self):
        return as_row(self.mixed_cmp(ops=("!=",)))

    def more_kinds(self):
        return [("mixed-row", 5), ("mixed-logic", 3)]

    def more(self, kind):
        rng = self.rng
        if kind == "mixed-row":
            t = self.mixed_cmp()
            return replace(as_row(t), tags=t.tags | {"mixed-row"})
        form = rng.choice(["||", "||", "=>", "!", "!&&", "!||"])
        l = self.mixed_cmp()
        if form == "!":
            return join(f"!{l.text}", lambda s: not l.fn(s), l, kids=[l], kind="not", tags={"mixed-not"})
        r = self.mixed_cmp() if rng.random() < 0.7 else self.atom()
        if form == "||":
            return join(f"{l.text} || {r.text}", lambda s: l.fn(s) or r.fn(s), l, r, kids=[l, r], kind="or",
                        tags={"mixed-or"})
        if form == "=>":
            return join(f"{l.text} => {r.text}", lambda s: (not l.fn(s)) or r.fn(s), l, r, kids=[l, r],
                        kind="implies", tags={"mixed-implies"})
        if form == "!||":
            return negated_or([l, r], tags={"mixed-not"})
        both = join(f"{l.text} && {r.text}", lambda s: l.fn(s) and r.fn(s), l, r, kids=[l, r], kind="and")
        return join(f"!({both.text})", lambda s: not both.fn(s), both, kids=[both], kind="not", tags={"mixed-not"})

    def pushing(self, constraints, sense):
        """The objective: each column of a top-level comparison pushed the way
        that makes it bind, the rest at random, with huge and tiny costs now and
        then, and at times a truth of a mixed comparison."""
        rng = self.rng
        push = pushes(constraints)
        up = 1 if sense == "maximize" else -1
        pairs = []
        for d in self.decl:
            for key in KEYS[d]:
                if key in CELL_DOMAINS:
                    scales = ("1", "2", "0.5", "1000") if key in MIXED_NARROW else ("1", "2", "0.001")
                else:
                    scales = ("1", "2", "3", "1e6") if key in ("a", "b") and rng.random() < 0.15 else ("1", "2", "3")
                if key in push:
                    c = rng.choice(scales)
                    pairs.append((c if push[key] * up > 0 else negated_text(c), key))
                elif rng.random() < 0.5:
                    c = rng.choice(scales)
                    pairs.append((c if rng.random() < 0.5 else negated_text(c), key))
        terms = written_terms(pairs)
        if rng.random() < self.OBJECTIVE_INDICATOR:
            t, weight = self.mixed_cmp(), rng.choice([2, -2, 3, 1])
            terms.append(join(f"{weight}*{t.text}", lambda s: weight * t.fn(s), t, kids=[t], kind="arith",
                              tags={"objective-indicator"}))
        return terms


def mixed_model(seed):
    rng = random.Random(f"mixed-{seed}")
    decl = integer_declarations(rng, (("x", .4), ("y", .4), ("a", .4), ("b", .35), ("z", .2)))
    cells = [d for d, p in (("unit", .45), ("ten", .4), ("neg", .3), ("g", .3), ("h", .2)) if rng.random() < p]
    decl += cells[:2] or [rng.choice(MIXED_NARROW)]
    gen = MixedGenerator(rng, decl, {})
    while True:  # (drawn again where comparisons crowd a column's points)
        constraints = [gen.constraint() for _ in range(rng.choice([1, 2, 2, 3, 3]))]
        sense = rng.choice(["minimize", "maximize"])
        model = within_budget(Model(seed, tuple(decl), {}, constraints, gen.pushing(constraints, sense), sense=sense,
                                    has_objective=rng.random() < 0.93, with_block=True, wide=True, shape="mixed"))
        if not crowded_model(model):
            return model


# `datacoef`: coefficients read from a data array inside a forall, as users
# write them (`forall(i in 1..N) c[i]*t[i] != 4.5*c[i]`), the array tiny at
# one element and of either sign over the loop (1e-6 beside -2 and 1e5), so
# that each instance keeps a band in its own units and its sense flips with
# its element's sign: plain and strict rows, !=, truths of a boolean family,
# disjunctions and implications, and two terms of one column summed. A
# forall is judged as the conjunction of its instances (its kids, each
# written at its index, so a shrunk model keeps one), and each comparison of
# t[j] changes its truth at K whatever c[j] (K*c[j] over c[j]), which the
# enumeration of wide models visits.
DATACOEF_VALUES = ("1e-6", "-1e-6", "0.000001234", "5e-4", "-0.001", "0.25", "1", "-2", "1000", "1e5")
DATACOEF_TINY = ("1e-6", "-1e-6", "0.000001234", "5e-4", "-0.001")
# Each form's constants put its breakpoints apart from every other form's (K;
# K/1.5 for two terms summed: 2, 4, -1, 8; the plain bounds): the double of
# K*c[i] and its exact value could otherwise part two comparisons meant to meet.
DATACOEF_K = ("4.5", "-2.25", "3", "0.5", "7.25")
DATACOEF_SUM_K = ("3", "6", "-1.5", "12")
DATACOEF_PLAIN = ((">=", "9"), ("<=", "-4"), ("<=", "1"))
BESIDE_CMP = {"b": (("==", "1"), ("==", "0")), "k": ((">=", "1"), ("<=", "1"), ("==", "2"))}


class DataCoefGenerator(Generator):
    """Constraints `forall(i in 1..N) body`, each part of a body drawn as
    (its text with `{i}` for the index, its fragment at an element j)."""
    OBJECTIVE_INDICATOR = 0.35

    def __init__(self, rng, decl, params, n):
        super().__init__(rng, decl, params)
        self.n = n
        self.t = KEYS[decl[0]]
        self.beside = decl[1][0] if len(decl) > 1 else None  # "b" or "k"
        self.beside_keys = KEYS[decl[1]] if len(decl) > 1 else []
        self.c = params["c"].value

    def data_cmp(self, op, k, summed=False):
        """`c[i]*t[i] op k*c[i]` (with `+ 0.5*c[i]*t[i]` where `summed`), its sides now and then swapped."""
        flipped = not summed and self.rng.random() < 0.2
        left = "c[{i}]*t[{i}]" + (" + 0.5*c[{i}]*t[{i}]" if summed else "")
        right = k + "*c[{i}]"
        template = f"({right} {op} {left})" if flipped else f"({left} {op} {right})"
        tags = {"datacoef-" + {"!=": "neq", "==": "eq", "<": "strict", ">": "strict"}.get(op, "cmp")}
        tags |= {"datacoef-sum"} if summed else set()

        def at(j):
            c, key = self.c[j - 1], self.t[j - 1]
            terms, constant = ((c, key), (c / 2, key)) if summed else ((c, key),), -literal(k) * c
            if flipped:
                terms, constant = tuple((-a, key) for a, key in terms), -constant
            return Fragment(template.format(i=j), lambda s: OPS[op](sum(a * s[key] for a, key in terms) + constant, 0),
                            frozenset([OWNER[key]]), frozenset(["c"]), frozenset(tags), kind="cmp",
                            cmp=((terms, constant, op),))

        return template, at

    def plain(self, keys, name, op, value):
        """`name[i] op value`, over one family's element."""
        template = f"({name}[{{i}}] {op} {value})"
        v = literal(value)

        def at(j):
            key = keys[j - 1]
            return Fragment(template.format(i=j), lambda s: OPS[op](s[key], v), frozenset([OWNER[key]]), kind="cmp",
                            cmp=((((1, key),), -v, op),))

        return template, at

    def other(self):
        """The second operand of || or =>: a plain bound of t[i], a comparison
        of the family beside, or a comparison of the data at another constant."""
        rng = self.rng
        r = rng.random()
        if r < 0.4:
            return self.plain(self.t, "t", *rng.choice(DATACOEF_PLAIN))
        if self.beside and r < 0.7:
            return self.plain(self.beside_keys, self.beside, *rng.choice(BESIDE_CMP[self.beside]))
        return self.data_cmp(rng.choice(("<=", ">=", "<", ">", "!=")), rng.choice(DATACOEF_K))

    def forall(self, template, at, tags=()):
        """`forall(i in 1..N) template`: the conjunction of its instances."""
        parts = [at(j) for j in range(1, self.n + 1)]
        body = template[1:-1] if balanced_parens(template) else template
        return join(f"forall(i in 1..{self.n}) {body.format(i='i')}", lambda s: all(p.fn(s) for p in parts), *parts,
                    kids=parts, kind="and", tags=tags)

    def constraint(self):
        rng = self.rng
        kinds = [("row", 3), ("strict", 2), ("neq", 2), ("sum", 2), ("or", 2.5), ("implies", 2)]
        if self.beside == "b":
            kinds.append(("reified", 3))
        kind = rng.choices([k for k, _ in kinds], [w for _, w in kinds])[0]
        if kind in ("row", "strict", "neq", "sum"):
            ops = {"row": ("<=", ">=", ">=", "<=", "=="), "strict": ("<", ">"), "neq": ("!=",),
                   "sum": ("!=", "!=", "<", ">", "<=", ">=")}[kind]
            template, at = self.data_cmp(rng.choice(ops), rng.choice(DATACOEF_SUM_K if kind == "sum" else DATACOEF_K),
                                         summed=kind == "sum")
            return self.forall(template, lambda j: as_row(at(j)), tags={"datacoef-row"})
        if kind == "reified":
            (template, at), b = self.data_cmp(rng.choice(list(OPS)), rng.choice(DATACOEF_K)), self.beside_keys

            def reified(j):
                t, v = at(j), self.var(b[j - 1])
                return join(f"b[{j}] == {t.text}", lambda s: (v.fn(s) == 1) == bool(t.fn(s)), v, t, kids=[t],
                            kind="iff", tags={"datacoef-reified"})

            return self.forall("b[{i}] == " + template, reified)
        first = self.data_cmp(rng.choice(("<=", ">=", "<", ">", "==")), rng.choice(DATACOEF_K))
        second = self.other()
        if kind == "or":
            (lt, la), (rt, ra) = first, second

            def either(j):
                l, r = la(j), ra(j)
                return join(f"{l.text} || {r.text}", lambda s: l.fn(s) or r.fn(s), l, r, kids=[l, r], kind="or",
                            tags={"datacoef-or"})

            return self.forall(f"{lt} || {rt}", either)
        (lt, la), (rt, ra) = (first, second) if rng.random() < 0.6 else (second, first)

        def implied(j):
            l, r = la(j), ra(j)
            return join(f"{l.text} => {r.text}", lambda s: (not l.fn(s)) or r.fn(s), l, r, kids=[l, r],
                        kind="implies", tags={"datacoef-implies"})

        return self.forall(f"{lt} => {rt}", implied)

    def pushing(self, constraints, sense):
        """The objective: each element of t pushed the way that makes its
        top-level comparisons bind, with small weights (`sum(i in 1..N) t[i]`
        where all go alike), the family beside at random, and at times truths
        of comparisons of the data, of one element or summed over the loop."""
        rng = self.rng
        push = pushes(constraints)
        up = 1 if sense == "maximize" else -1
        ways = [push[key] * up if key in push else rng.choice([1, -1, 0]) for key in self.t]
        if ways[0] and len(set(ways)) == 1 and rng.random() < 0.5:
            sign, keys = ways[0], self.t
            terms = [Fragment(f"{'' if sign > 0 else '-'}sum(i in 1..{self.n}) t[i]",
                              lambda s: sign * sum(s[k] for k in keys), frozenset([self.decl[0]]))]
        else:
            weights = [(rng.choice(("1", "2", "0.5", "1.5")), way, key) for way, key in zip(ways, self.t) if way]
            terms = written_terms([(c if way > 0 else negated_text(c), key) for c, way, key in weights])
        terms += written_terms([(rng.choice(("1", "-1", "2")), key) for key in self.beside_keys
                                if rng.random() < 0.6])
        if rng.random() < self.OBJECTIVE_INDICATOR:
            weight = rng.choice([2, -2, 3, 1])
            template, at = self.data_cmp(rng.choice(("<", ">", "<=", ">=", "!=")), rng.choice(DATACOEF_K))
            if rng.random() < 0.5:
                t = at(rng.randint(1, self.n))
                terms.append(join(f"{weight}*{t.text}", lambda s: weight * t.fn(s), t, kids=[t], kind="arith",
                                  tags={"objective-indicator"}))
            else:
                parts = tuple(at(j) for j in range(1, self.n + 1))
                terms.append(Fragment(f"{weight}*sum(i in 1..{self.n}) {template.format(i='i')}",
                                      lambda s: weight * sum(bool(p.fn(s)) for p in parts), frozenset([self.decl[0]]),
                                      frozenset(["c"]), frozenset({"objective-indicator", "datacoef-truth-sum"}),
                                      kind="arith", reified=parts))
        return terms


def datacoef_data(rng, n):
    """`float c[1..n]`: one element tiny, the rest of any size, mostly of both signs."""
    while True:
        texts = [rng.choice(DATACOEF_TINY)] + [rng.choice(DATACOEF_VALUES) for _ in range(n - 1)]
        rng.shuffle(texts)
        if len({text.startswith("-") for text in texts}) == 2 or rng.random() < 0.15:
            return Param("c", "float", [literal(text) for text in texts], "[" + ", ".join(texts) + "]",
                         rng.random() < 0.3, decl=f"float c[1..{n}]")


DATACOEF_BUDGET = 20000


def datacoef_model(seed):
    rng = random.Random(f"datacoef-{seed}")
    n, box = rng.choice(DATACOEF_SIZES), rng.choice(sorted(DATACOEF_BOXES))
    decl = [datacoef_family("t", n, box)]
    beside = rng.random()
    if beside < 0.55:
        decl.append(datacoef_family("b" if beside < 0.4 else "k", n))
    params = {"c": datacoef_data(rng, n)}
    gen = DataCoefGenerator(rng, decl, params, n)
    constraints = [gen.constraint() for _ in range(rng.choice([1, 2, 2, 3]))]
    sense = rng.choice(["minimize", "maximize"])
    return within_budget(Model(seed, tuple(decl), params, constraints, gen.pushing(constraints, sense), sense=sense,
                               has_objective=rng.random() < 0.93, with_block=True, wide=True, shape="datacoef"),
                         DATACOEF_BUDGET)


# `choice`: choices on the data as users write them, `(c[i] > 1.5 ? 2 : 0)`:
# as a side, as a coefficient, inside a forall and a dexpr, in counted
# truths and under || and =>, in the objective, nested, with a variable in a
# branch (`(c[1] > 1 ? x : y)`), and read from a tuple set's fields
# (`sum(r in Arcs) (r.cost > 1 ? 2 : 1) * z[r.j]`). The condition is data, so
# each choice is a number (or a column) the enumeration reads as it stands.
CHOICE_C = ("0.5", "1.5", "2", "3", "-1", "2.5", "1")
CHOICE_D = (0, 1, 2, 3)
CHOICE_THRESHOLDS = ("1", "1.5", "2", "0")
CHOICE_VALUES = (0, 1, 2, 3, -1)
ARC_NODES = (1, 2, 3)


class ChoiceGenerator(Generator):
    OBJECTIVE_INDICATOR = 0.3

    def __init__(self, rng, decl, params):
        super().__init__(rng, decl, {})  # (the data is read by this shape's own comparisons)
        self.data = params
        self.c = params["c"].value
        self.d = params["d"].value
        self.arcs = params["Arcs"].value

    # Choices on the data: (text with {i} for a loop's index, value at an index (None: no loop), params read)

    def condition(self, at=None):
        """A condition on the data at the loop's index (`at`, "{i}") or at a
        fixed element: (text, parameter read, truth at the loop's index j)."""
        rng = self.rng
        fixed = rng.randint(1, 3)
        i = at if at is not None else str(fixed)
        pick = (lambda j: j) if at is not None else (lambda j: fixed)
        r = rng.random()
        if r < 0.5:
            op, t = rng.choice((">", ">=", "<", "<=")), rng.choice(CHOICE_THRESHOLDS)
            return f"c[{i}] {op} {t}", "c", (lambda j, op=op, t=literal(t): OPS[op](self.c[pick(j) - 1], t))
        if r < 0.8:
            op, t = rng.choice(("==", "!=", ">=")), rng.randint(0, 3)
            return f"d[{i}] {op} {t}", "d", (lambda j, op=op, t=t: OPS[op](self.d[pick(j) - 1], t))
        k = rng.randint(1, 3)
        return f"c[{i}] >= c[{k}]", "c", (lambda j, k=k: self.c[pick(j) - 1] >= self.c[k - 1])

    def number_choice(self, at=None, nested=True):
        """`(cond ? A : B)` of numbers, at times nested in its second branch:
        (text, value at the loop's index j, parameters read)."""
        rng = self.rng
        text, name, holds = self.condition(at)
        a = rng.choice(CHOICE_VALUES)
        if nested and rng.random() < 0.25:
            inner, inner_value, inner_params = self.number_choice(at, nested=False)
            return f"({text} ? {a} : {inner})", lambda j: a if holds(j) else inner_value(j), {name} | inner_params
        b = rng.choice([v for v in CHOICE_VALUES if v != a])
        return f"({text} ? {a} : {b})", lambda j: a if holds(j) else b, {name}

    def fragment(self, text, fn, keys, params, tags, kind="", kids=()):
        return Fragment(text, fn, frozenset(OWNER[k] for k in keys), frozenset(params), frozenset(tags),
                        kind=kind, kids=tuple(kids))

    def side_choice(self):
        """`lin op (cond ? A : B)`."""
        rng = self.rng
        e = self.lin()
        ch, value, params = self.number_choice()
        op = rng.choice(list(OPS))
        keys = [k for _, k in terms_of(e)]
        return self.fragment(f"({e.text} {op} {ch})", lambda s: OPS[op](e.fn(s), value(0)), keys, params,
                             {"choice-side"}, kind="choice")

    def coefficient_choice(self):
        """`(cond ? A : B) * x + ... op k`."""
        rng = self.rng
        key = rng.choice(self.ints)
        ch, value, params = self.number_choice()
        other = self.lin(1) if rng.random() < 0.5 else None
        op, k = rng.choice(list(OPS)), rng.randint(-1, 4)
        text = f"{ch} * {TEXT[key]}" + (f" + {other.text}" if other else "")
        fn = lambda s: OPS[op](value(0) * s[key] + (other.fn(s) if other else 0), k)
        keys = [key] + ([k2 for _, k2 in terms_of(other)] if other else [])
        return self.fragment(f"({text} {op} {k})", fn, keys, params, {"choice-coefficient"}, kind="choice")

    def variable_branch(self):
        """`(cond ? x : y) op k`: a column chosen by the data."""
        rng = self.rng
        text, name, holds = self.condition()
        p, q = rng.sample(self.ints, 2) if len(self.ints) > 1 else (self.ints[0], None)
        q_text = TEXT[q] if q else str(rng.randint(0, 2))
        q_value = (lambda s: s[q]) if q else (lambda s, v=int(q_text): v)
        op, k = rng.choice(list(OPS)), rng.randint(0, 3)
        fn = lambda s: OPS[op](s[p] if holds(0) else q_value(s), k)
        keys = [p] + ([q] if q else [])
        return self.fragment(f"(({text} ? {TEXT[p]} : {q_text}) {op} {k})", fn, keys, {name},
                             {"choice-variable-branch"}, kind="choice")

    def comparison(self):
        r = self.rng.random()
        if r < 0.35:
            return self.side_choice()
        if r < 0.6:
            return self.coefficient_choice()
        if r < 0.75 and len(self.ints) > 1:
            return self.variable_branch()
        return super().comparison()

    # Loops over 1..3 and over the tuple set

    def forall_choice(self):
        rng = self.rng
        ch, value, params = self.number_choice("{i}")
        op = rng.choice(("<=", ">=", "<", "!=", "=="))
        form = rng.random()
        if form < 0.4:
            body, fn = f"z[i] {op} {ch}", lambda s, j: OPS[op](s[f"z{j}"], value(j))
        elif form < 0.7:
            body, fn = f"{ch} * z[i] {op} 2", lambda s, j: OPS[op](value(j) * s[f"z{j}"], 2)
        else:
            other = rng.choice(self.ints)
            body = f"z[i] + {ch} {op} {TEXT[other]} + 1"
            fn = lambda s, j: OPS[op](s[f"z{j}"] + value(j), s[other] + 1)
            return self.fragment(f"forall(i in 1..3) {body.format(i='i')}",
                                 lambda s: all(fn(s, j) for j in (1, 2, 3)), ["z1", "z2", "z3", other], params,
                                 {"choice-forall"})
        return self.fragment(f"forall(i in 1..3) {body.format(i='i')}", lambda s: all(fn(s, j) for j in (1, 2, 3)),
                             ["z1", "z2", "z3"], params, {"choice-forall"})

    def counted_choice(self):
        """`sum(i in 1..3) (z[i] >= (c[i] > 1.5 ? 2 : 0)) <= K`."""
        rng = self.rng
        ch, value, params = self.number_choice("{i}")
        op, count_op, m = rng.choice(list(OPS)), rng.choice(list(OPS)), rng.randint(0, 3)
        text = f"sum(i in 1..3) (z[i] {op} {ch.format(i='i')}) {count_op} {m}"
        fn = lambda s: OPS[count_op](sum(OPS[op](s[f"z{j}"], value(j)) for j in (1, 2, 3)), m)
        return self.fragment(text, fn, ["z1", "z2", "z3"], params, {"choice-count", "indicator-arith"},
                             kind="arith")

    def arc_weight(self):
        """`(r.cost > t ? A : B)` over an arc r: (text, value of an arc)."""
        rng = self.rng
        t, a = rng.choice(CHOICE_THRESHOLDS), rng.choice(CHOICE_VALUES)
        b = rng.choice([v for v in CHOICE_VALUES if v != a])
        op = rng.choice((">", "<=", ">="))
        return f"(r.cost {op} {t} ? {a} : {b})", (lambda arc: a if OPS[op](arc[2], literal(t)) else b)

    def arc_constraint(self):
        rng = self.rng
        w, value = self.arc_weight()
        r = rng.random()
        if r < 0.35:
            op, k = rng.choice(list(OPS)), rng.randint(-1, 5)
            text = f"sum(r in Arcs) {w} * z[r.j] {op} {k}"
            fn = lambda s: OPS[op](sum(value(arc) * s[f"z{arc[1]}"] for arc in self.arcs), k)
            tags = {"choice-tuple-sum"}
        elif r < 0.7:
            op = rng.choice(("<=", ">=", "!=", "<"))
            text = f"forall(r in Arcs) z[r.i] - z[r.j] {op} {w}"
            fn = lambda s: all(OPS[op](s[f"z{arc[0]}"] - s[f"z{arc[1]}"], value(arc)) for arc in self.arcs)
            tags = {"choice-tuple-forall"}
        else:
            op, count_op, m = rng.choice((">=", "<=", "!=")), rng.choice(("<=", ">=", "==")), rng.randint(0, 3)
            text = f"sum(r in Arcs) (z[r.j] {op} {w}) {count_op} {m}"
            fn = lambda s: OPS[count_op](sum(OPS[op](s[f"z{arc[1]}"], value(arc)) for arc in self.arcs), m)
            tags = {"choice-tuple-count", "indicator-arith"}
        return self.fragment(text, fn, ["z1", "z2", "z3"], {"Arcs"}, tags, kind="arith")

    def logic_choice(self):
        rng = self.rng
        left, right = self.comparison(), self.comparison()
        if rng.random() < 0.5:
            return join(f"{left.text} || {right.text}", lambda s: left.fn(s) or right.fn(s), left, right,
                        kids=[left, right], kind="or", tags={"choice-or"})
        return join(f"{left.text} => {right.text}", lambda s: (not left.fn(s)) or right.fn(s), left, right,
                    kids=[left, right], kind="implies", tags={"choice-implies"})

    def constraint(self):
        rng = self.rng
        kinds = [(self.side_choice, 2), (self.coefficient_choice, 2), (self.forall_choice, 2.5),
                 (self.counted_choice, 2), (self.arc_constraint, 2.5), (self.logic_choice, 2),
                 (super().constraint, 1)]
        if len(self.ints) > 1:
            kinds.append((self.variable_branch, 1.5))
        make = rng.choices([k for k, _ in kinds], [w for _, w in kinds])[0]
        t = make()
        if t.kind in ("cmp", "choice") and balanced_parens(t.text):
            return replace(t, text=t.text[1:-1])
        return t

    def objective(self):
        rng = self.rng
        terms = super().objective()
        if rng.random() < 0.5:
            key = rng.choice(self.ints)
            ch, value, params = self.number_choice()
            terms.append(self.fragment(f"{ch} * {TEXT[key]}", lambda s, v=value, k=key: v(0) * s[k], [key], params,
                                       {"choice-objective"}))
        if rng.random() < 0.25:
            w, value = self.arc_weight()
            terms.append(self.fragment(f"sum(r in Arcs) {w} * z[r.i]",
                                       lambda s: sum(value(arc) * s[f"z{arc[0]}"] for arc in self.arcs),
                                       ["z1", "z2", "z3"], {"Arcs"}, {"choice-objective"}))
        return terms


def choice_params(rng):
    c = [rng.choice(CHOICE_C) for _ in range(3)]
    d = [rng.choice(CHOICE_D) for _ in range(3)]
    arcs = []
    for i, j in rng.sample([(i, j) for i in ARC_NODES for j in ARC_NODES if i != j], rng.choice([2, 3, 4])):
        arcs.append((i, j, rng.choice(CHOICE_C)))
    arcs_text = "{" + ", ".join(f"<{i}, {j}, {cost}>" for i, j, cost in arcs) + "}"
    return {
        "c": Param("c", "float", [literal(v) for v in c], "[" + ", ".join(c) + "]", rng.random() < 0.4,
                   decl="float c[1..3]"),
        "d": Param("d", "int", d, "[" + ", ".join(map(str, d)) + "]", rng.random() < 0.4, decl="int d[1..3]"),
        "Arcs": Param("Arcs", "set", [(i, j, literal(cost)) for i, j, cost in arcs], arcs_text, rng.random() < 0.4,
                      decl="tuple Arc {int i; int j; float cost;}\n{Arc} Arcs"),
    }


def choice_model(seed):
    rng = random.Random(f"choice-{seed}")
    decl = ["z"] + [d for d, p in (("x", .5), ("y", .35), ("a", .3), ("b", .2)) if rng.random() < p]
    while enumeration_size(decl) > ENUMERATION_BUDGET:
        decl.pop()
    gen = ChoiceGenerator(rng, decl, choice_params(rng))
    constraints = [gen.constraint() for _ in range(rng.choice([1, 2, 2, 3]))]
    return Model(seed, tuple(decl), gen.data, constraints, gen.objective(),
                 sense=rng.choice(["minimize", "maximize"]), has_objective=rng.random() < 0.95, shape="choice")


# `extreme`: integer columns in comparisons whose coefficients and constants
# run from 1e-9 to 1e10 beside small ones (`1234567.89*b < -3703703.669991`,
# `1e-9*x + y >= 1`, `1e10*a - 3*x > 9999999999.5`), strict and plain, as
# rows, under logic and as truths in the objective; each constant a small
# offset off a value its columns take, so the far digits decide it.
EXTREME_COEFFICIENTS = ("1e-9", "1e-6", "0.000123", "1234567.89", "1e10", "9999999999", "1e-3", "123456789.123",
                        "3", "1", "2.5", "-1e10", "-1234567.89", "7e-9")
EXTREME_OFFSETS = ("0", "1e-9", "-1e-9", "1e-6", "-1e-6", "0.000009", "-0.000009", "0.5", "-0.5", "1e-3")


class ExtremeGenerator(IntCoefGenerator):
    SHAPED, ROWS, ROW_TAG = 0.8, 0.5, "extreme-row"

    def coef_cmp(self, ops=tuple(OPS), key=None, value=None, offsets=EXTREME_OFFSETS):
        rng = self.rng

        def make():
            keys = [key] if key else rng.sample(self.ints, min(len(self.ints), rng.choice([1, 1, 2, 2])))
            terms = [(rng.choice(EXTREME_COEFFICIENTS), k) for k in keys]
            at = sum(Decimal(c) * (rng.choice(CANDIDATES[k]) if value is None else value) for c, k in terms)
            rhs = decimal_text(at + Decimal(rng.choice(offsets)))
            op = rng.choices(FRAC_OPS, (2, 2, 1, 1, 3, 3))[0]
            op = op if op in ops else rng.choice(ops)
            return written((terms, ""), op, ([], rhs), tags={"extreme-" + {"!=": "neq", "==": "eq"}.get(op, "cmp")})

        return drawn(make)

    shaped = coef_cmp


def extreme_model(seed):
    rng = random.Random(f"extreme-{seed}")
    decl = integer_declarations(rng, (("x", .5), ("y", .4), ("a", .4), ("b", .3), ("c", .3)))
    gen = ExtremeGenerator(rng, decl, {})
    near = rng.random() < 0.3
    constraints = [gen.constraint() for _ in range(rng.choice([0, 0, 1] if near else [1, 1, 2, 2, 3]))]
    sense = rng.choice(["minimize", "maximize"])
    objective = gen.near_truth(sense) if near else gen.objective()
    return Model(seed, tuple(decl), {}, constraints, objective, sense=sense, has_objective=rng.random() < 0.95,
                 shape="extreme")


SHAPES = {"frac": frac_model, "bounds": bounds_model, "cost": cost_model, "intcoef": intcoef_model,
          "free": free_model, "tree": tree_model, "agg": agg_model, "index": index_model, "mixed": mixed_model,
          "datacoef": datacoef_model, "choice": choice_model, "extreme": extreme_model}


# ---------------------------------------------------------------------------
# Comparisons that need a big-M, and whether a model may be refused


def forms_within(fragment):
    """Every linear comparison form inside a fragment, in any position."""
    forms = list(fragment.cmp) if fragment.kind in ("cmp", "row") else []
    for part in fragment.kids + fragment.reified:
        forms += forms_within(part)
    return forms


def top_parts(fragment, negated=False):
    """A constraint's conjuncts, each with whether it must fail: a conjunction is
    its parts, and so is a negated disjunction (or implication) by De Morgan."""
    kind = fragment.kind
    if kind == "not":
        return top_parts(fragment.kids[0], not negated)
    if (kind == "and" and not negated) or (kind == "or" and negated):
        return [p for kid in fragment.kids for p in top_parts(kid, negated)]
    if kind == "implies" and negated:
        return top_parts(fragment.kids[0]) + top_parts(fragment.kids[1], True)
    return [(fragment, negated)]


def merged(terms):
    out = {}
    for c, k in terms:
        out[k] = out.get(k, 0) + c
    return [(c, k) for k, c in out.items() if c]


def key_domain(key):
    if key in INT_DOMAINS:
        return INT_DOMAINS[key]
    if key in FLOAT_DOMAINS:
        return FLOAT_DOMAINS[key]
    if key in CELL_DOMAINS:
        return CELL_DOMAINS[key][:2]
    return (0, INF)  # v


def integral_key(key):
    return key in INT_DOMAINS or (key in CELL_DOMAINS and CELL_DOMAINS[key][2])


def span(terms, constant, bounds):
    """The interval of sum(c * key) + constant over the bounds (exact, or +-inf)."""
    lo = hi = constant
    for c, k in merged(terms):
        a, b = bounds[k]
        lo += min(c * a, c * b) if not (math.isinf(a) or math.isinf(b)) else (c * a if c > 0 else c * b)
        hi += max(c * a, c * b) if not (math.isinf(a) or math.isinf(b)) else (c * b if c > 0 else c * a)
    return lo, hi


def propagated_bounds(model, rounds=3):
    """The variables' intervals: declared bounds tightened by the model's linear
    rows (its top-level comparisons and the parts of its conjunctions), as a back
    end's propagation finds them in a few rounds."""
    bounds = {k: tuple(Fraction(v) if not math.isinf(v) else v for v in key_domain(k))
              for d in model.decl for k in (KEYS[d] or ["v"])}
    rows = []
    for c in model.checks():
        for part, negated in top_parts(c):
            if part.kind == "row" or part.kind == "cmp":
                rows += [(terms, constant, NEGATED[op] if negated else op) for terms, constant, op in part.cmp
                         if op and not math.isinf(constant)]
    rows = [form for form in rows if form[2] != "!="]
    for _ in range(rounds):
        for terms, constant, op in rows:
            terms = merged(terms)
            for i, (c, k) in enumerate(terms):
                rest_lo, rest_hi = span(terms[:i] + terms[i + 1:], constant, bounds)
                lo, hi = bounds[k]
                if op in ("<=", "<", "==") and not math.isinf(rest_lo):
                    limit = -rest_lo / c
                    lo, hi = (lo, min(hi, limit)) if c > 0 else (max(lo, limit), hi)
                if op in (">=", ">", "==") and not math.isinf(rest_hi):
                    limit = -rest_hi / c
                    lo, hi = (max(lo, limit), hi) if c > 0 else (lo, min(hi, limit))
                bounds[k] = (lo, hi)
    return bounds


def switched_needs(fragment, polarity):
    """(form, polarity) of each comparison that a big-M row switches, with the
    directions the context needs: "+" (truth 1 => it holds), "-" (truth 0 => it
    fails) or "+-". Half-reification through &&, ||, ! and =>; both ways under
    ==/!= between truths, counts and values in arithmetic."""
    flip = {"+": "-", "-": "+", "+-": "+-"}
    kind = fragment.kind
    if kind == "cmp":
        return [(f, polarity) for f in fragment.cmp]
    if kind in ("and", "or"):
        return [n for kid in fragment.kids for n in switched_needs(kid, polarity)]
    if kind == "not":
        return switched_needs(fragment.kids[0], flip[polarity])
    if kind == "implies":
        return switched_needs(fragment.kids[0], flip[polarity]) + switched_needs(fragment.kids[1], polarity)
    if kind in ("iff", "arith"):
        return [n for kid in fragment.kids + fragment.reified for n in switched_needs(kid, "+-")]
    return []


NEGATED = {"<=": ">", "<": ">=", ">=": "<", ">": "<=", "==": "!=", "!=": "=="}


def top_needs(fragment):
    """What a constraint switches: a conjunct that is a comparison (or a negated
    one) other than != is a plain row and switches nothing."""
    needs = []
    for part, negated in top_parts(fragment):
        if part.kind == "row":
            continue
        if part.kind == "cmp":
            terms, constant, op = part.cmp[0]
            op = NEGATED[op] if negated else op
            if op != "!=":
                continue
            needs.append(((terms, constant, op), "+"))
            continue
        needs += switched_needs(part, "-" if negated else "+")
    return needs


LEAST_GAP, LARGEST_ENTRY = 1e-5, 1e15


def form_gap(form):
    """The strict gap of a comparison by the shared rule: 1 between integer
    values, else 1e-5 in the units of its continuous variables (the largest
    of their coefficients, at least 1), whatever their bounds."""
    terms, constant, _ = form
    if all(integral_key(k) and c == int(c) for c, k in terms) and constant == int(constant):
        return 1
    return LEAST_GAP * max([1.0] + [abs(float(c)) for c, k in merged(terms) if not integral_key(k)])


def constant_truth(op, lo, hi):
    """Whether the comparison f op 0 holds everywhere (True), nowhere (False) or
    depends on the point (None), over f in [lo, hi]."""
    table = {"<=": (hi <= 0, lo > 0), "<": (hi < 0, lo >= 0), ">=": (lo >= 0, hi < 0), ">": (lo > 0, hi <= 0),
             "==": (lo == hi == 0, lo > 0 or hi < 0), "!=": (lo > 0 or hi < 0, lo == hi == 0)}
    always, never = table[op]
    return True if always else False if never else None


# The reason a model with an abs, min or max in a sense that is not convex
# may be refused, and the words of that refusal (no other is excused by it).
NOT_CONVEX = "an abs, min or max of decision variables kept in a sense that is not convex"
NOT_CONVEX_WORDS = "of decision variables is solved only where it is kept"


def refusal_reasons(model):
    """Why the only sound answer for the model may be a refusal: each switched
    comparison whose needed direction has no finite big-M (a bound missing), a
    big-M past the largest coefficient the solvers take (1e15), or, for a strict
    direction, a big-M so large that doubles cannot keep its gap next to it.
    Empty when every switched comparison has a sound big-M: a refusal is then a
    fault. A comparison whose truth the bounds decide switches nothing."""
    if "not-convex" in model.tags():
        return [NOT_CONVEX]
    bounds = propagated_bounds(model)
    needs = [n for c in model.constraints for n in top_needs(c)]
    if model.has_objective:
        needs += [n for t in model.objective for n in switched_needs(t, "+-") if t.kind == "arith"]
    reasons = []
    for form, polarity in needs:
        terms, constant, op = form
        if math.isinf(constant):
            continue
        lo, hi = span(terms, constant, bounds)
        if constant_truth(op, lo, hi) is not None:
            continue
        gap = form_gap(form)
        # (reach, whether the direction keeps the gap)
        held, apart = [(hi, False), (-lo, False)], [(hi + gap, True), (gap - lo, True)]
        forward = {"<=": held[:1], "<": apart[:1], ">=": held[1:], ">": apart[1:], "==": held, "!=": apart}[op]
        backward = {"<=": apart[1:], "<": held[1:], ">=": apart[:1], ">": held[:1], "==": apart, "!=": held}[op]
        reaches = (forward if "+" in polarity else []) + (backward if "-" in polarity else [])
        text = " + ".join(f"{c}*{TEXT[k]}" for c, k in merged(terms)) + f" + {constant} {op} 0"
        for reach, strict in reaches:
            if math.isinf(reach):
                reasons.append(f"{text}: no finite bound")
            elif reach > LARGEST_ENTRY:
                reasons.append(f"{text}: big-M {float(reach):.3g} past the largest coefficient")
            elif strict and reach > 0 and math.ldexp(float(reach), -50) > gap:
                reasons.append(f"{text}: big-M {float(reach):.3g} too large for gap {gap:g}")
    return reasons


# ---------------------------------------------------------------------------
# Enumerating a wide model


def cell_breakpoints(model, key, gaps=False, pairs=True):
    """Where a comparison over the wide variable `key` changes its truth: its
    breakpoint for each value of the integer columns beside it (none in wide
    models, at most one in huge ones). With `gaps`, the points a strict gap
    away on either side too, where a strict comparison puts its optimum: the
    gap of a switched comparison (`form_gap`) and that of a strict row, 1e-5
    in the row's own units (so 1e-14 of a variable with a coefficient of 1e9);
    and a row over two wide variables puts one at its breakpoint for each
    bound and breakpoint (or point a gap off it) of the other."""
    out = set()
    for c in model.checks() + model.objective:
        for form in forms_within(c):
            terms, constant, _ = form
            terms = merged(terms)
            mine = [a for a, k in terms if k == key]
            others = [(a, k) for a, k in terms if k != key]
            if not mine or math.isinf(constant):
                continue
            if any(k not in CANDIDATES for _, k in others):
                if not (gaps and pairs) or any(k not in CELL_DOMAINS for _, k in others):
                    continue
                choices = [CANDIDATES[k] if k in CANDIDATES else sorted(cell_points(model, k)) for _, k in others]
            else:
                choices = [CANDIDATES[k] for _, k in others]
            # (form_gap's, exact: 1, or 1e-5 of the largest continuous coefficient)
            gap = Fraction(1) if form_gap(form) == 1 else max(
                [Fraction(1)] + [abs(Fraction(a)) for a, k in terms if not integral_key(k)]) / 100000
            steps = {gap / abs(mine[0]), Fraction(1, 100000) / abs(mine[0])} if gaps else set()
            for values in itertools.product(*choices):
                rest = constant + sum(a * v for (a, _), v in zip(others, values))
                bp = -Fraction(rest) / mine[0]
                out |= {bp} | {bp + d for step in steps for d in (-step, step)}
    return out


def cell_points(model, key):
    """A wide variable's finite bounds, the breakpoints of its comparisons of
    one wide variable and the points a strict gap off them."""
    lo, hi, _ = CELL_DOMAINS[key]
    return {Fraction(b) for b in (lo, hi) if not math.isinf(b)} | cell_breakpoints(model, key, gaps=True, pairs=False)


def cell_keys(model):
    """The keys enumerated by cells: the wide variables and the elements of a continuous family."""
    return [k for d in model.decl for k in KEYS[d] if k in CELL_DOMAINS]


def cell_candidates(model):
    """The values of each wide variable to enumerate: its bounds, the breakpoint
    of every comparison over it, points just inside each open cell, the corner
    points of a `p + q <= K` row, and two far points past each open end of a
    cell (the second further out), each end's pair in `far`."""
    out = {}
    for d in cell_keys(model):
        lo, hi, integral = CELL_DOMAINS[d]
        points = {Fraction(b) for b in (lo, hi) if not math.isinf(b)} or {Fraction(0)}
        out[d] = points | {bp for bp in cell_breakpoints(model, d) if lo <= bp <= hi}
    # corners of a coupling row; in huge and coefficient models against the
    # other variable's values inside its cells too, for a strict row at a strict
    # bound leaves the corner open (the wide models' rows are not strict)
    spread = {d: spread_values(d, points) if model.huge or model.coef else set(points)
              for d, points in out.items()}
    for c in model.constraints:
        for terms, constant, _ in (c.cmp if c.kind == "row" else ()):
            keys = [k for _, k in terms]
            if len(keys) == 2 and all(k in out for k in keys):
                for (cp, p), (cq, q) in (terms, terms[::-1]):
                    lo, hi, _ = CELL_DOMAINS[p]
                    out[p] |= {v for v in ((-constant - cq * w) / cp for w in spread[q]) if lo <= v <= hi}
    result = {}
    for d, points in out.items():
        values = spread_values(d, points)
        lo, hi, _ = CELL_DOMAINS[d]
        far = [beyond(edge, sign) for edge, sign, bound in ((max(values), 1, hi), (min(values), -1, lo))
               if math.isinf(bound)]
        values |= {v for pair in far for v in pair}
        result[d] = (sorted(values), far)
    return result


def beyond(edge, sign):
    """Two points past the last breakpoint `edge` of a cell open towards `sign`, the second further out."""
    near = edge + sign
    return near, 2 * near if near * sign > 0 else near + sign * (abs(near) + 1)


def spread_values(d, points):
    """The values to enumerate of a wide variable with these breakpoints: each
    and its integer neighbours, or each and a point just inside every open cell."""
    lo, hi, integral = CELL_DOMAINS[d]
    ordered = sorted(points)
    if integral:
        values = set()
        for v in ordered:
            values |= {math.floor(v) - 1, math.floor(v), math.ceil(v), math.ceil(v) + 1}
        return {Fraction(v) for v in values if lo <= v <= hi}
    values = set(ordered)
    for a, b in zip(ordered, ordered[1:]):
        step = min(DELTA, (b - a) / 4)
        values |= {a + step, b - step}
    if math.isinf(hi):
        values.add(ordered[-1] + DELTA)
    if math.isinf(lo):
        values.add(ordered[0] - DELTA)
    return values


def wide_enumeration_size(model):
    size = math.prod(len(CANDIDATES[k]) for d in model.decl for k in KEYS[d] if k not in CELL_DOMAINS)
    return size * math.prod(len(v) for v, _ in cell_candidates(model).values())


def wide_brute_force(model):
    cells = cell_candidates(model)
    keys = [k for d in model.decl for k in KEYS[d] if k not in CELL_DOMAINS] + list(cells)
    lists = [CANDIDATES[k] if k not in cells else cells[k][0] for k in keys]
    checks = [p.fn for p in model.checks()]
    maximize = model.sense == "maximize" and model.has_objective
    better = (lambda p, q: p > q) if maximize else (lambda p, q: p < q)
    best = None
    bounded = True  # no feasible point past every breakpoint of a variable without an upper bound
    for values in itertools.product(*lists):
        s = dict(zip(keys, values))
        if not all(check(s) for check in checks):
            continue
        value = objective_value(model, s)
        bounded = bounded and not any(s[d] in pair for d, (_, far) in cells.items() for pair in far)
        if model.has_objective:
            for d, (_, far) in cells.items():
                for near, out in far:
                    if s[d] != near:
                        continue
                    further = dict(s, **{d: out})
                    if all(check(further) for check in checks) and better(objective_value(model, further), value):
                        return Answer("UNBOUNDED", bounded=False)
        if best is None or better(value, best[0]):
            best = (value, s)
    if best is None:
        return Answer("INFEASIBLE")
    return Answer("OPTIMAL", best[0], best[1], bounded)


# ---------------------------------------------------------------------------
# The exact answer


@dataclass
class Answer:
    status: str
    objective: object = None  # exact (int or Fraction)
    point: dict = None
    bounded: bool = True      # every variable bounded over the feasible set


def v_coefficient(model):
    if not model.has_objective:
        return 0
    return sum(p.fn({"v": 1}) for p in model.objective if p.vars == frozenset("v"))


def objective_value(model, s):
    if not model.has_objective:
        return 0
    return sum(p.fn(s) for p in model.objective)


def brute_force(model):
    if model.wide:
        return wide_brute_force(model)
    keys = [k for d in model.decl for k in KEYS[d]]
    checks = [p.fn for p in model.checks()]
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
                return Answer("UNBOUNDED", bounded=False)
            value += c * cap
            point = dict(point, v=cap)
    bounded = "v" not in model.decl or min([p.v_cap for p in model.constraints if p.v_cap is not None],
                                            default=INF) != INF
    return Answer("OPTIMAL", value, point, bounded)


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
    if model.handed:
        return solve_handed(model, paths)
    if model.shape == "tree":
        return solve_handed(model, paths, convert=lambda data: data, rewrite=constraint_sides)
    return solve_texts(model.text(), model.data(), directory, paths)


def handed_way(solve):
    """How a path of support/backends.py (or the bench's) solves a model whose
    data a caller hands as a dictionary: the SciPy problem built natively
    ("problem"), the emitted SciPy script ("script") or the gurobipy script."""
    import functools

    import tarvo

    if isinstance(solve, functools.partial) and solve.func is tarvo.solve:
        return "gurobi" if solve.keywords.get("solver") == "gurobi" else "problem"
    name = getattr(solve, "__name__", "")
    if "gurobi" in name:
        return "gurobi"
    if name == "solve_via_script":
        return "script"
    raise ValueError(f"no way to hand data to the path {solve!r}")


def solve_data_handed(model_text, data_text, convert, way, rewrite=None):
    """The results map of a model compiled from its texts whose data dictionary
    `convert` turns into the one a caller hands to the back end (and its tree
    `rewrite`, where given)."""
    from support.backends import scipy_column
    from tarvo._solve import solve_problem
    from tarvo._solvers import SOLVERS, generator_class
    from tarvo.tarvo_core import OPLCompiler

    tree, data = OPLCompiler().parse(model_text, data_text)
    data = convert(data)
    if rewrite is not None:
        tree = rewrite(tree)
    if way == "problem":
        return solve_problem(generator_class("scipy")(tree, data).build_problem())
    solver = "gurobi" if way == "gurobi" else "scipy"
    namespace = {"results_container": {}}
    exec(compile(generator_class(solver)(tree, data).generate_code(), f"<tarvo-{solver}>", "exec"), namespace)
    out = namespace["results_container"][SOLVERS[solver].results_key]
    if solver == "gurobi" and "solution" in out:
        out = dict(out, solution={scipy_column(k): v for k, v in out["solution"].items()})
    return out


def solve_handed(model, paths=None, convert=None, rewrite=None):
    """The results maps of a model whose data is handed as Python values (and
    its tree rewritten by `rewrite`), by the way each of `paths` would take it."""
    if paths is None:
        paths = solve_paths("scipy")
    if convert is None:
        convert = lambda data: handed_data(model, data)
    results = {}
    for name, solve in paths.items():
        try:
            with solver_output_hidden():
                results[name] = solve_data_handed(model.text(), model.data(), convert, handed_way(solve), rewrite)
        except Exception as e:  # reported as a disagreement, with the exception
            results[name] = {"status": "ERROR", "message": f"{type(e).__name__}: {e}", "objective_value": None}
    return results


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
    if model.wide:
        # A strict comparison keeps a gap of its own scale; in huge models, where every
        # strict comparison reads a continuous variable, at most 2e-5 of it (1e-5 of a
        # coefficient of 1/2).
        gaps = [1e-4] if model.huge or model.coef or model.shape else [
            form_gap(f) for c in model.constraints + model.objective for f in forms_within(c) if not math.isinf(f[1])]
        unit = {d: 1 for d in CELL_DOMAINS}
        if model.shape in ("mixed", "datacoef"):
            # (a tiny coefficient widens the gap in its column's units: 1e-5 of `1e-4*ten > 3` is 0.1 of ten;
            # a comparison of a data element keeps its column no more than 1e-5 off its bound, its band
            # counted in the units of a coefficient below 1)
            widest = column_gaps(model) if model.shape == "mixed" else {}
            read = [(p, [k for d in p.vars for k in KEYS[d]]) for p in model.objective if p.kind != "arith"]
            return 1e-4 * max(1.0, abs(float(expected))) + sum(
                abs(p.fn(unit)) * (2 * max([1e-4] + [widest.get(k, 0) for k in keys]) + 2 * float(DELTA))
                for p, keys in read if len(p.vars) == 1 and set(keys) <= set(CONTINUOUS_CELLS))
        coefficients = sum(abs(p.fn(unit)) for p in model.objective if p.vars and p.vars <= set(CONTINUOUS_CELLS))
        return 1e-4 * max(1.0, abs(float(expected))) + coefficients * (2 * max(gaps, default=0) + 2 * float(DELTA))
    return 1e-4 * max(1.0, abs(float(expected))) + 1e-2 * scale


def column_gaps(model):
    """Each continuous column's widest strict gap in its own units: that of a
    comparison reading it (`form_gap`) over its coefficient there."""
    gaps = {}
    for c in model.checks() + model.objective:
        for form in forms_within(c):
            for a, k in merged(form[0]):
                if k in CELL_DOMAINS and not integral_key(k) and not math.isinf(form[1]):
                    gaps[k] = max(gaps.get(k, 0), form_gap(form) / abs(float(a)))
    return gaps


def read_solution(model, solution):
    """The model's variables in a solution map, exact; or the reason they cannot be read."""
    s = {}
    for d in model.decl:
        for key in KEYS[d] or ["v"]:
            value = solution.get(COLUMN[key], solution.get(ALTERNATIVE_COLUMN.get(key)))
            if key in CELL_DOMAINS:
                if value is None:
                    return None, f"column {key} missing from the solution"
                s[key], why = read_cell(model, key, value)
                if why:
                    return None, why
                continue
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


def read_cell(model, key, value, exact=False):
    """A wide variable's value, exact: taken as the nearest breakpoint (or integer)
    within the solvers' row tolerance, which stays below every strict gap."""
    lo, hi, integral = CELL_DOMAINS[key]
    if integral:
        r = round(value)
        if abs(value - r) > INTEGRAL * max(1, abs(value) * 1e-6):
            return None, f"{key} = {value} is not integral"
        if not lo <= r <= hi:
            return None, f"{key} = {r} is outside {lo}..{hi}"
        return Fraction(r), None
    # (relative at either end: at 1e9 a value a few units in the last place
    # past its bound is within every solver's feasibility tolerance)
    if not lo - 1e-6 * max(1, abs(lo)) <= value <= hi + 1e-6 * max(1, abs(hi)):
        return None, f"{key} = {value} is outside {lo}..{hi}"
    # (within the row tolerance of the check, SNAP, below every strict gap, and a
    # few units in the last place at the breakpoint's size; the points a strict
    # gap off a breakpoint too, so that two of them summed keep their sum exact)
    near = [bp for bp in cell_breakpoints(model, key, gaps=True) | {Fraction(round(value))}
            if abs(value - bp) <= SNAP + 2e-15 * abs(bp)]
    at = Fraction(value) if exact else value  # (a float minus a Fraction is a float)
    return min(near, key=lambda bp: abs(at - bp), default=Fraction(value)), None


def first_line(message):
    return (message or "").strip().split("\n", 1)[0]


def is_wrong(finding):
    """Whether a finding of `problems` is a wrong answer, not a refusal (a
    clear refusal, or an answer reported as unverified)."""
    return not finding.split(": ", 1)[1].startswith(("refused", "unverified"))


REFUSAL = re.compile(r"SemanticError.*(line \d+|:\d+:)", re.DOTALL)


def is_refusal(out, model=None):
    """A clear refusal: a SemanticError that names the line (of a big-M, for a
    model of `data=True`, whose data a fault may fail to read with a SemanticError)."""
    message = out.get("message") or ""
    if model is not None and model.handed:  # (no file to name: the gurobipy script's own message)
        return out.get("status") == "ERROR" and "SemanticError" in message and "big-M" in message
    if model is not None and model.handed is not None and "big-M" not in message:
        return False
    return out.get("status") == "ERROR" and bool(REFUSAL.search(message))


def problems(model, expected, results):
    """What the tarvo paths get wrong against the exact answer; empty when all agree.
    A refusal is right only where the model leaves a switched comparison without
    a sound big-M (`refusal_reasons`) and every path refuses it."""
    found = []
    refused = {path for path, out in results.items() if is_refusal(out, model)}
    reasons = refusal_reasons(model) if refused else []
    for path, out in results.items():
        if path in refused:
            if reasons == [NOT_CONVEX] and NOT_CONVEX_WORDS not in (out.get("message") or ""):
                reasons_here = []
            else:
                reasons_here = reasons
            if not reasons_here:
                found.append(f"{path}: refused a model with a sound encoding (every switched comparison has a "
                             f"sound big-M): {first_line(out.get('message'))}")
            elif any(results[p].get("status") not in ("ERROR", "UNVERIFIED") for p in set(results) - refused):
                solved = sorted(p for p in set(results) - refused
                                if results[p].get("status") not in ("ERROR", "UNVERIFIED"))
                found.append(f"{path}: refused ({reasons[0]}), while {', '.join(solved)} solved it")
            continue
        status = out.get("status")
        if status == "UNVERIFIED":  # not an answer: a refusal, counted apart
            found.append(f"{path}: unverified: {first_line(out.get('message'))}")
            continue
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
        readings = [s]
        if model.wide:  # the point as the solver gave it too, beside the nearest breakpoints
            # (to nine decimals: a sum of two printed values may pass a bound by one
            # unit in the last binary place, far inside every solver's row tolerance)
            solution = out.get("solution") or {}
            given = {k: float(solution[COLUMN[k]]) for k in CONTINUOUS_CELLS if k in s and COLUMN[k] in solution}
            readings.append(dict(s, **{k: Fraction(f"{value:.9f}") for k, value in given.items()}))
            # (and at the nearest point in exact arithmetic: in doubles a point 16
            # units in the last place of 1e12 past a breakpoint is as near the
            # breakpoint as the point a strict gap past it)
            readings.append(dict(s, **{k: read_cell(model, k, value, exact=True)[0] for k, value in given.items()}))
        broken = min(([c.text for c in model.checks() if not c.fn(p)] for p in readings), key=len)
        if broken:
            found.append(f"{path}: solution {format_point(s)} violates {'; '.join(broken)}")
            continue
        values = [float(objective_value(model, p)) for p in readings if all(c.fn(p) for c in model.checks())]
        if got is not None and not any(abs(got - v) <= tol for v in values):
            found.append(f"{path}: objective {got} but the solution's objective is {values[0]}")
    return found


LABELS = {"solve": "tarvo.solve", "gurobi": "gurobipy"}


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
    handed = [f"{n} as {form}" for n, form in sorted((model.handed or {}).items()) if n in model.used_params()]
    if handed:
        lines += ["--- handed as a Python dictionary: " + ", ".join(handed)]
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
