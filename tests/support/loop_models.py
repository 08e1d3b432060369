"""Random models made of loops, for comparing the SciPy build's compiled loop
bodies with the tree walk: foralls (filtered, nested, several rows), sums over
ranges (bounds from loop variables, filters that pick a value or test one),
over sets of integers and texts, and over sets of tuples filtered by a
field, objective sums, loops over sets of integers, floats, texts and tuples,
indexed parameters as lists, over sets and from zero, divisions by numbers,
data and (in a faulty model) zero, variables of every type over ranges,
sets of integers, texts and tuples, fields of tuples, float data whose sums
depend on the
order of the additions, and now and then an index outside a block or a
parameter, or a product of two variables (faults both ways must name alike).

`loop_model(seed)` gives (model text, data text); `problem_of(text, data)`
what a build makes of it (every array, as bytes), or the error it raises;
`problem_arrays` (also bench/output_snapshot.py's) a problem's fields as
comparable values."""
import random

import numpy as np

from tarvo._solvers import generator_class
from tarvo.tarvo_core import OPLCompiler

FLOATS = ["0.1", "0.2", "0.3", "0.7", "1.1", "2.5", "1e-3", "3", "-1", "-0.4", "1e6", "0.333", "2"]
TUPLES = [(1, 2, "3.5"), (1, 3, "0.1"), (2, 3, "1"), (3, 1, "0.7"), (2, 1, "2.5"), (3, 2, "0.2"), (1, 1, "4")]


class LoopModel:
    def __init__(self, seed):
        self.rng = random.Random(f"loops-{seed}")
        rng = self.rng
        # now and then a model with a fault: an index outside its block, two variables multiplied
        self.faulty = rng.random() < 0.12
        self.in_objective = False
        self.lines, self.data = [], []
        self.ranges = {}   # range name -> (lo, hi)
        self.params = {}   # parameter name -> the ranges it is indexed by
        self.vars = {}     # variable name -> (the ranges it is indexed by, type)
        for name in ("I", "J"):
            lo = rng.choice([1, 1, 0, -1, 2])
            hi = lo + rng.choice([0, 1, 2, 3, 3, 4]) - (rng.random() < 0.04)
            self.ranges[name] = (lo, hi)
            if rng.random() < 0.3:
                self.lines.append(f"int hi{name} = ...;")
                self.data.append(f"hi{name} = {hi};")
                self.lines.append(f"range {name} = {lo}..hi{name};")
            else:
                self.lines.append(f"range {name} = {lo}..{hi};")
        self.lines.append(f"float w = {rng.choice(FLOATS)};")
        self.lines.append("int n = 2;")
        for name, dims in (("c", ("I",)), ("d", ("I", "J")), ("e", ("J",))):
            if rng.random() < 0.75:
                self.param(name, dims)
        # a set of integers and a parameter over it (data by element)
        self.K = sorted(rng.sample(range(1, 5), rng.choice([1, 2, 3])))
        self.lines.append("{int} K = {" + ", ".join(map(str, self.K)) + "};")
        values = [rng.choice(FLOATS) for _ in self.K]
        self.lines.append("float k[K] = ...;")
        self.data.append("k = [" + ", ".join(values) + "];")
        # a set of floats, and a set of texts with a parameter and a variable over it
        self.lines.append("{float} F = {" + ", ".join(rng.sample(["0.5", "1.5", "2", "-1", "0.25"], 2)) + "};")
        self.lines.append('{string} N = {"a", "b", "c"};')
        self.lines.append("float g[N] = [" + ", ".join(rng.choice(FLOATS) for _ in range(3)) + "];")
        self.params["g"] = ("N",)
        if rng.random() < 0.5:
            self.lines.append("int h[I] = [" + ", ".join(str(rng.randint(-3, 9)) for _ in range(self.size("I"))) + "];")
            self.params["h"] = ("I",)
        # a set of tuples, a variable over it and one over its type's fields
        self.arcs = rng.sample(TUPLES, rng.choice([2, 4, 6]))
        self.lines.append("tuple arc { int i; int j; float cost; }")
        self.lines.append("{arc} A = {" + ", ".join(f"<{i}, {j}, {c}>" for i, j, c in self.arcs) + "};")
        for name, dims in (("x", ("I",)), ("y", ("I", "J")), ("z", ("J",))):
            vtype = rng.choice(["float", "float+", "float+", "int", "boolean", "int+"])
            if name == "x" and self.faulty and rng.random() < 0.5:
                dims = (self.wider("I"),)  # a block wider or narrower than the loops
            self.vars[name] = (dims, vtype)
            text = "".join(f"[{d}]" for d in dims)
            self.lines.append(f"dvar {vtype} {name}{text};")
        self.lines.append("dvar float+ flow[A];")
        self.vars["v"] = (("N",), "float")
        self.lines.append("dvar float v[N];")
        # variables over a set of texts by a range, and over the set of integers
        self.vars["vt"] = (("N", "I"), "float")
        self.lines.append("dvar float vt[N][I];")
        self.vars["vk"] = (("K",), rng.choice(["float", "int+"]))
        self.lines.append(f"dvar {self.vars['vk'][1]} vk[K];")
        self.lines.append(f"dvar {rng.choice(['float', 'int', 'float+'])} s;")

    def size(self, r):
        lo, hi = self.ranges[r]
        return max(hi - lo + 1, 0)

    def wider(self, r):
        lo, hi = self.ranges[r]
        lo2, hi2 = lo + self.rng.choice([-1, 1, 0]), hi + self.rng.choice([-1, 1, 0])
        return f"{lo2}..{hi2}"

    def param(self, name, dims):
        rng = self.rng
        self.params[name] = dims
        sizes = [self.ranges[d][1] - self.ranges[d][0] + 1 for d in dims]
        decl = f"float {name}" + "".join(f"[{d}]" for d in dims)

        def values(level):
            if level == len(sizes) - 1:
                return "[" + ", ".join(rng.choice(FLOATS) for _ in range(max(sizes[level], 0))) + "]"
            return "[" + ", ".join(values(level + 1) for _ in range(max(sizes[level], 0))) + "]"
        if rng.random() < 0.5:
            self.lines.append(f"{decl} = ...;")
            self.data.append(f"{name} = {values(0)};")
        else:
            self.lines.append(f"{decl} = {values(0)};")

    # ---- expressions over the loop variables in scope: [(name, range)]

    def number(self):
        return self.rng.choice(["2", "0.5", "w", "n", "0.1", "3", "1e-3", "1.5"])

    def at(self, name, dims, scope, exact=False):
        """`name` indexed by loop variables over its ranges (an integer now and then)."""
        idx = []
        for d in dims:
            strays = self.faulty and not exact and self.rng.random() < 0.1
            over = [v for v, r in scope if r == d or (strays and r in ("I", "J"))]
            if over:
                idx.append(self.rng.choice(over))
            elif d in self.ranges and self.rng.random() < 0.1:
                idx.append(str(self.rng.randint(*self.ranges[d])) if self.ranges[d][0] <= self.ranges[d][1] else "1")
            else:
                return None
        return name + "".join(f"[{i}]" for i in idx)

    def coef(self, scope):
        rng = self.rng
        r = rng.random()
        loops = [v for v, rr in scope if rr in ("I", "J", "K", "F")]
        if r < 0.3:
            return self.number()
        if r < 0.45 and loops:
            v = rng.choice(loops)
            return rng.choice([v, f"({v} + 1)", f"(0.1 * {v})", f"({v} - w)"])
        if r < 0.75:
            for name in rng.sample(list(self.params), len(self.params)):
                got = self.at(name, self.params[name], scope)
                if got:
                    return got
        if r < 0.85:
            ks = [v for v, rr in scope if rr == "K"]
            if ks:
                return f"k[{rng.choice(ks)}]"
        arcs = [v for v, rr in scope if rr == "A"]
        if arcs:
            return f"{rng.choice(arcs)}.{rng.choice(['cost', 'i', 'j'])}"
        return self.number()

    def variable(self, scope):
        rng = self.rng
        arcs = [v for v, rr in scope if rr == "A"]
        if arcs and rng.random() < 0.4:
            return f"flow[{rng.choice(arcs)}]"
        if rng.random() < 0.12:
            return "s"
        for name in rng.sample(list(self.vars), len(self.vars)):
            got = self.at(name, self.vars[name][0], scope)
            if got:
                return got
        return "s"

    def term(self, scope, depth=0):
        rng = self.rng
        r = rng.random()
        if r < 0.3:
            return f"{self.coef(scope)} * {self.variable(scope)}"
        if r < 0.35:
            # a division by a number, by data, or (in a faulty model) by zero
            divisor = rng.choice(["2", "w", "0.3", self.coef(scope)] + (["(n - 2)"] if self.faulty else []))
            return rng.choice([f"{self.variable(scope)} / {divisor}", f"{self.coef(scope)} * {self.variable(scope)} / {divisor}"])
        if r < 0.5:
            return self.variable(scope)
        if r < 0.58:
            return self.coef(scope)
        if r < 0.64:
            return f"-{self.variable(scope)}"
        if r < 0.72 and depth < 2:
            return f"({self.term(scope, depth + 1)} {rng.choice('+-')} {self.term(scope, depth + 1)})"
        if r < 0.76 and depth < 2:
            return f"{self.coef(scope)} * ({self.term(scope, depth + 1)} - {self.coef(scope)})"
        if r < 0.78 and self.faulty:
            return f"{self.variable(scope)} * {self.variable(scope)}"
        if depth == 0 or (depth < 3 and rng.random() < 0.15):
            return self.sum(scope, depth)
        return self.variable(scope)

    def fresh(self, scope):
        used = {v for v, _ in scope}
        return next(v for v in ("i", "j", "l", "m", "p", "q", "t", "u", "f", "g", "h", "o", "r") if v not in used)

    def head(self, scope, counts, kinds, filtered):
        """The iterators of a sum or forall (added to `scope`), and now and then a filter."""
        heads = []
        for _ in range(self.rng.choice(counts)):
            v, r, text = self.iterator(scope, kinds)
            scope.append((v, r))
            heads.append(f"{v} in {text}")
        head = ", ".join(heads)
        if self.rng.random() < filtered:
            f = self.filter(scope)
            if f:
                head += " : " + f
        return head

    def iterator(self, scope, kinds):
        rng = self.rng
        v = self.fresh(scope)
        kind = rng.choice(kinds)
        loops = [(u, rr) for u, rr in scope if rr in ("I", "J")]
        if kind == "R" and loops and not self.in_objective:
            # a range ending or starting at an enclosing loop variable
            u, r = rng.choice(loops)
            lo, hi = self.ranges[r]
            text = rng.choice([f"{lo}..{u}", f"{u}..{hi}", f"{u}..{u} + 1" if self.faulty else f"{u}..{u}"])
            return v, r, text
        if kind == "R":
            kind = "I"
        if kind in ("I", "J") and rng.random() < 0.2:
            lo, hi = self.ranges[kind]
            return v, kind, f"{lo}..{hi + rng.choice([0, 0, 1 if self.faulty else 0, -1])}"
        return v, kind, kind

    def filter(self, scope):
        rng = self.rng
        nums = [v for v, rr in scope if rr in ("I", "J", "K", "F")]
        if not nums:
            arcs = [v for v, rr in scope if rr == "A"]
            if arcs:
                return f"{rng.choice(arcs)}.i != {rng.randint(1, 3)}"
            return None
        a = rng.choice(nums)
        b = rng.choice(nums + ["1", "2", "n"])
        op = rng.choice(["==", "!=", "<", "<=", ">", ">="])
        part = rng.choice([f"{a} {op} {b}", f"{a} + {b} == {rng.randint(1, 5)}", f"{a} - 1 == {b}",
                           f"{a} {op} {b} + 0.5", f"!({a} == {b})"])
        if "c" in self.params and rng.random() < 0.2:
            got = self.at("c", ("I",), scope, exact=True)
            if got:
                part = f"{got} > 0.2"
        if rng.random() < 0.25:
            part += f" {rng.choice(['&&', '||'])} {a} {rng.choice(['!=', '<='])} {rng.choice(nums + ['2'])}"
        return part

    def sum(self, scope, depth):
        rng = self.rng
        arcs_scope = [v for v, rr in scope if rr in ("I", "J")]
        if rng.random() < 0.2 and arcs_scope:
            v = self.fresh(scope)
            f = rng.choice(["i", "j"])
            other = rng.choice(arcs_scope + ["2", f"{rng.choice(arcs_scope)} + 1"])
            body = rng.choice([f"flow[{v}]", f"flow[{v}]", f"2 * flow[{v}]", f"{v}.cost * flow[{v}]"])
            head = rng.choice([f"{v}.{f} == {other}", f"{other} == {v}.{f}"])
            return f"sum({v} in A : {head}) {body}"
        inner = list(scope)
        head = self.head(inner, [1, 1, 2], ("I", "J", "I", "J", "R", "K", "N"), 0.4)
        return f"sum({head}) {self.term(inner, depth + 1)}"

    def side(self, scope, depth=0):
        parts = [self.term(scope, depth) for _ in range(self.rng.choice([1, 1, 2, 3]))]
        text = parts[0]
        for p in parts[1:]:
            text += f" {self.rng.choice('+-')} {p}"
        return text

    def constraint(self, scope):
        rng = self.rng
        op = rng.choice(["<=", ">=", "==", "<="])
        return f"{self.side(scope)} {op} {self.side(scope)}"

    def forall(self, scope=(), depth=0):
        rng = self.rng
        scope = list(scope)
        head = self.head(scope, [1, 1, 2, 2, 3], ("I", "J", "I", "J", "K", "A", "R", "F", "N"), 0.3)
        r = rng.random()
        if r < 0.15 and depth == 0:
            return f"forall({head}) {self.forall(scope, depth + 1)}"
        if r < 0.3:
            body = " ".join(self.constraint(scope) + ";" for _ in range(rng.choice([2, 3])))
            return f"forall({head}) {{ {body} }}"
        return f"forall({head}) {self.constraint(scope)};"

    def objective(self):
        rng = self.rng
        self.in_objective = True  # (its sums take no range from a loop variable)
        parts = []
        for _ in range(rng.choice([1, 1, 2])):
            scope = []
            head = self.head(scope, [1, 2], ("I", "J", "K", "A", "F", "N"), 0.3)
            body = self.side(scope, depth=0 if rng.random() < 0.15 else 1)
            parts.append(f"sum({head}) ({body})")
        if rng.random() < 0.3:
            parts.append(self.term([]))
        sense = rng.choice(["minimize", "maximize"])
        self.in_objective = False
        return f"{sense} " + " + ".join(parts) + ";"

    def text(self):
        constraints = [self.forall() for _ in range(self.rng.choice([1, 2, 3, 4]))]
        body = "\n".join(self.lines) + "\n" + self.objective() + "\nsubject to {\n"
        return body + "".join(f"  {c}\n" for c in constraints) + "}\n", "\n".join(self.data) + "\n"


def loop_model(seed):
    return LoopModel(seed).text()


def problem_of(text, data):
    """Every array of the problem a SciPy build makes (bytes, so floats compare
    exactly), or the error."""
    try:
        ast, values = OPLCompiler().compile_model(text, data, solver="scipy")[::2]
        problem = generator_class("scipy")(ast, values).build_problem(arrays=True)
    except Exception as exc:  # the error is part of what is built
        return ("error", f"{type(exc).__name__}: {exc}")
    return problem_arrays(problem)


def problem_arrays(problem):
    """The problem's fields as plain, comparable values (arrays as their bytes)."""
    fields = {}
    for name in sorted(n for n in dir(problem) if not n.startswith("_")):
        value = getattr(problem, name)
        if callable(value):
            continue
        if hasattr(value, "toarray"):
            value = value.toarray()
        if isinstance(value, np.ndarray):
            value = (str(value.dtype), value.shape, value.tobytes())
        fields[name] = repr(value) if not isinstance(value, tuple) else value
    return fields
