"""Small random models over a few integer and boolean variables with small
domains, built from the logical constraint forms and written in the
modelling language, each with the truth of its constraints, so that the
optimum can be found by enumerating every assignment. Shared by
tests/both/test_logic_differential.py and tests/scipy/test_logic_rebuild.py."""
import itertools
import random

DOMAINS = {"x": range(-2, 4), "y": range(0, 5), "a": range(0, 2), "b": range(0, 2),
           "z1": range(0, 3), "z2": range(0, 3), "z3": range(0, 3)}
DECLARATIONS = """
dvar int x in -2..3;
dvar int y in 0..4;
dvar boolean a;
dvar boolean b;
dvar int z[1..3] in 0..2;
"""
COLUMN = {"x": "x", "y": "y", "a": "a", "b": "b", "z1": "z_1", "z2": "z_2", "z3": "z_3"}

# Linear expressions: model text and value.
EXPRESSIONS = [
    ("x", lambda v: v["x"]),
    ("y", lambda v: v["y"]),
    ("x + y", lambda v: v["x"] + v["y"]),
    ("x - y", lambda v: v["x"] - v["y"]),
    ("2*x", lambda v: 2 * v["x"]),
    ("x + 2*y", lambda v: v["x"] + 2 * v["y"]),
    ("z[1]", lambda v: v["z1"]),
    ("z[1] + z[2]", lambda v: v["z1"] + v["z2"]),
    ("a + b", lambda v: v["a"] + v["b"]),
]
OPS = {"<=": lambda p, q: p <= q, ">=": lambda p, q: p >= q, "==": lambda p, q: p == q,
       "!=": lambda p, q: p != q, "<": lambda p, q: p < q, ">": lambda p, q: p > q}


def comparison(rng):
    text, f = rng.choice(EXPRESSIONS)
    op = rng.choice(list(OPS))
    k = rng.randint(-2, 4)
    return f"({text} {op} {k})", lambda v, f=f, op=op, k=k: OPS[op](f(v), k)


def atom(rng):
    pick = rng.random()
    if pick < 0.6:
        return comparison(rng)
    name = rng.choice("ab")
    if pick < 0.8:
        return name, lambda v, n=name: v[n] == 1
    return f"!{name}", lambda v, n=name: v[n] == 0


def boolean(rng, depth=2):
    if depth == 0 or rng.random() < 0.45:
        return atom(rng)
    kind = rng.choice(["&&", "||", "!"])
    if kind == "!":
        t, f = boolean(rng, depth - 1)
        return f"!({t})", lambda v, f=f: not f(v)
    (t1, f1), (t2, f2) = boolean(rng, depth - 1), boolean(rng, depth - 1)
    if kind == "&&":
        return f"({t1} && {t2})", lambda v: f1(v) and f2(v)
    return f"({t1} || {t2})", lambda v: f1(v) or f2(v)


def constraint(rng):
    kind = rng.randrange(15)
    if kind == 11:
        weight, wf = rng.choice([("i", lambda i: i), ("2", lambda i: 2), ("(4 - i)", lambda i: 4 - i)])
        op, k = rng.choice(list(OPS)), rng.randint(0, 2)
        count_op, m = rng.choice([">=", "<=", "==", ">", "<"]), rng.randint(0, 6)
        text = f"sum(i in 1..3) {weight} * (z[i] {op} {k}) {count_op} {m};"
        return text, lambda v: OPS[count_op](sum(wf(i) * OPS[op](v[f"z{i}"], k) for i in (1, 2, 3)), m)
    if kind == 12:
        op, k = rng.choice(list(OPS)), rng.randint(0, 2)
        count_op, m = rng.choice([">=", ">"]), rng.randint(0, 3)
        text = f"(sum(i in 1..3) (z[i] {op} {k}) {count_op} {m}) == b;"
        return text, lambda v: (v["b"] == 1) == OPS[count_op](sum(OPS[op](v[f"z{i}"], k) for i in (1, 2, 3)), m)
    if kind == 13:
        (t1, f1), (t2, f2) = boolean(rng, 1), boolean(rng, 1)
        op = rng.choice(["==", "!="])
        return f"({t1}) {op} ({t2});", lambda v: OPS[op](f1(v), f2(v))
    if kind == 14:
        t, f = boolean(rng)
        return f"({t}) == false;", lambda v: not f(v)
    if kind == 0:
        (ta, fa), (tb, fb) = boolean(rng), boolean(rng)
        return f"{ta} => {tb};", lambda v: (not fa(v)) or fb(v)
    if kind == 1:
        (ta, fa), (tb, fb) = boolean(rng, 1), boolean(rng, 1)
        return f"{ta} || {tb};", lambda v: fa(v) or fb(v)
    if kind == 2:
        text, f = rng.choice(EXPRESSIONS)
        k = rng.randint(-2, 4)
        return f"{text} != {k};", lambda v: f(v) != k
    if kind == 3:
        pairs = [("x != y;", lambda v: v["x"] != v["y"]), ("a != b;", lambda v: v["a"] != v["b"])]
        tc, fc = comparison(rng)
        pairs.append((f"a != {tc};", lambda v: (v["a"] == 1) != fc(v)))
        return rng.choice(pairs)
    if kind == 4:
        (t1, f1), (t2, f2) = comparison(rng), comparison(rng)
        if rng.random() < 0.5:
            return f"{t1} == {t2};", lambda v: f1(v) == f2(v)
        return f"b == {t1};", lambda v: (v["b"] == 1) == f1(v)
    if kind == 5:
        op = rng.choice(list(OPS))
        k = rng.randint(0, 2)
        count_op = rng.choice([">=", "<=", "==", ">", "<"])
        m = rng.randint(0, 3)
        if rng.random() < 0.5:
            head, idx = "i in 1..3", [1, 2, 3]
        else:
            head, idx = "i in 1..3: i != 2", [1, 3]
        text = f"sum({head}) (z[i] {op} {k}) {count_op} {m};"
        return text, lambda v: OPS[count_op](sum(OPS[op](v[f"z{i}"], k) for i in idx), m)
    if kind == 6:
        t, f = boolean(rng)
        return f"!({t});", lambda v: not f(v)
    if kind == 7:
        name = rng.choice("ab")
        val = rng.randint(0, 1)
        tc, fc = comparison(rng)
        return f"{name} == {val} => {tc};", lambda v: v[name] != val or fc(v)
    if kind == 8:
        name = rng.choice("ab")
        return f"x > 0 => {name} == 1;", lambda v: v["x"] <= 0 or v[name] == 1
    if kind == 9:
        tc, fc = boolean(rng, 1)
        lit, op = rng.choice(["true", "false"]), rng.choice(["==", "!="])
        return f"({tc}) {op} {lit};", lambda v: OPS[op](fc(v), lit == "true")
    text, f = rng.choice(EXPRESSIONS)
    k = rng.randint(-1, 4)
    return f"{text} <= {k};", lambda v: f(v) <= k


def random_model(seed):
    rng = random.Random(seed)
    cons = [constraint(rng) for _ in range(rng.randint(2, 4))]
    coefs = {n: rng.randint(-3, 3) for n in DOMAINS}
    sense = rng.choice(["minimize", "maximize"])
    terms = " + ".join(f"{c}*{'z[' + n[1] + ']' if n.startswith('z') else n}" for n, c in coefs.items())
    text = DECLARATIONS + f"{sense} {terms};\nsubject to {{\n" + "\n".join(t for t, _ in cons) + "\n}\n"
    return text, [f for _, f in cons], coefs, sense


def enumerate_optimum(checks, coefs, sense):
    best = None
    names = list(DOMAINS)
    for values in itertools.product(*(DOMAINS[n] for n in names)):
        v = dict(zip(names, values))
        if all(check(v) for check in checks):
            obj = sum(coefs[n] * v[n] for n in names)
            if best is None or (obj < best if sense == "minimize" else obj > best):
                best = obj
    return best


def disagreement(out, expected, checks):
    """What a results map gets wrong against the enumerated optimum (None
    for an infeasible model); None when the two agree."""
    if expected is None:
        return None if out["status"] == "INFEASIBLE" else f"status {out['status']}, expected INFEASIBLE"
    if out["status"] != "OPTIMAL":
        return f"status {out['status']}, expected OPTIMAL"
    if not abs(out["objective_value"] - expected) <= 1e-6:
        return f"objective {out['objective_value']}, expected {expected}"
    # The solution found satisfies every constraint of the model.
    solution = {n: round(out["solution"][COLUMN[n]]) for n in DOMAINS}
    if not all(check(solution) for check in checks):
        return f"the solution {solution} violates a constraint"
    return None


# A table of small logical models over integer, boolean and bounded
# continuous variables, each constraint with its truth: comparisons inside
# sums, counts with and without filters, `!=`, and/or/not, implications both
# ways, reified equalities, nested sums of comparisons, comparisons inside
# foralls and inside sums inside foralls. Every back end solves them.
TABLE_DOMAINS = dict(DOMAINS, w=None)
TABLE_DECLARATIONS = DECLARATIONS + "dvar float w in 0..2;\n"
W_POINTS = (0, 0.001, 0.999, 1, 1.001, 1.499, 1.5, 1.501, 1.999, 2)


def _z(v, i):
    return v[f"z{i}"]


LOGIC_TABLE = {
    "count": [("sum(i in 1..3) (z[i] >= 1) >= 2;", lambda v: sum(_z(v, i) >= 1 for i in (1, 2, 3)) >= 2)],
    "count with a filter": [("sum(i in 1..3: i != 2) (z[i] == 2) <= 1;",
                             lambda v: sum(_z(v, i) == 2 for i in (1, 3)) <= 1)],
    "no element equal": [("sum(i in 1..3) (z[i] == 1) <= 0;", lambda v: all(_z(v, i) != 1 for i in (1, 2, 3)))],
    "weighted comparisons": [("sum(i in 1..3) i * (z[i] >= 1) <= 3;",
                              lambda v: sum(i * (_z(v, i) >= 1) for i in (1, 2, 3)) <= 3)],
    "count of !=": [("sum(i in 1..3) (z[i] != 1) == 2;", lambda v: sum(_z(v, i) != 1 for i in (1, 2, 3)) == 2)],
    "!= as a term": [("y + (x != 0) <= 3;", lambda v: v["y"] + (v["x"] != 0) <= 3)],
    "two reified terms": [("(w > 1) + (x >= 1) >= 1;", lambda v: (v["w"] > 1) + (v["x"] >= 1) >= 1),
                          ("w + y <= 3;", lambda v: v["w"] + v["y"] <= 3)],
    "and => comparison": [("(x >= 1 && y <= 2) => z[1] >= 1;",
                           lambda v: not (v["x"] >= 1 and v["y"] <= 2) or _z(v, 1) >= 1)],
    "not => comparison": [("!(a == 1) => x <= 0;", lambda v: v["a"] == 1 or v["x"] <= 0)],
    "or => comparison": [("(x <= 0 || a == 1) => y >= 2;", lambda v: not (v["x"] <= 0 or v["a"] == 1) or v["y"] >= 2)],
    "comparison => or": [("y >= 3 => (x == 2 || !b);", lambda v: v["y"] < 3 or v["x"] == 2 or v["b"] == 0)],
    "boolean => comparison": [("a => x >= 1;", lambda v: v["a"] == 0 or v["x"] >= 1)],
    "bound => boolean": [("x >= 1 => a == 1;", lambda v: v["x"] < 1 or v["a"] == 1),
                         ("x > 0 => b == 1;", lambda v: v["x"] <= 0 or v["b"] == 1)],
    "binary switches a comparison": [("b == 0 => y >= 3;", lambda v: v["b"] == 1 or v["y"] >= 3)],
    "binary equal to a binary": [("b == a => y <= 2;", lambda v: v["b"] != v["a"] or v["y"] <= 2)],
    "equality => equality": [("x == 2 => y == 3;", lambda v: v["x"] != 2 or v["y"] == 3)],
    "negated equality": [("(x == 1) == false => y <= 1;", lambda v: v["x"] == 1 or v["y"] <= 1)],
    "negated comparison": [("(x >= 2) == false => y >= 4;", lambda v: v["x"] >= 2 or v["y"] >= 4)],
    "!= => comparison": [("x != 0 => y <= 1;", lambda v: v["x"] == 0 or v["y"] <= 1)],
    "comparison => !=": [("a == 1 => x != 1;", lambda v: v["a"] == 0 or v["x"] != 1),
                         ("y >= 1 => x != 0;", lambda v: v["y"] < 1 or v["x"] != 0)],
    "continuous antecedent": [("w >= 1 => y <= 1;", lambda v: v["w"] < 1 or v["y"] <= 1),
                              ("w < 1.5 => x <= -1;", lambda v: not v["w"] < 1.5 or v["x"] <= -1)],
    "nested counts": [("sum(i in 1..3) (sum(j in 1..3) (z[j] >= i) >= 2) >= 1;",
                       lambda v: sum(sum(_z(v, j) >= i for j in (1, 2, 3)) >= 2 for i in (1, 2, 3)) >= 1)],
    "counts inside a sum": [("sum(i in 1..3) sum(j in 1..3: j != i) (z[j] >= 1) >= 4;",
                             lambda v: sum(sum(_z(v, j) >= 1 for j in (1, 2, 3) if j != i) for i in (1, 2, 3)) >= 4)],
    "comparison inside a forall": [("forall(i in 1..3) z[i] + (x >= i) <= 2;",
                                    lambda v: all(_z(v, i) + (v["x"] >= i) <= 2 for i in (1, 2, 3)))],
    "count inside a forall": [("forall(i in 1..2) sum(j in i..3) (z[j] >= i) >= 1;",
                               lambda v: all(sum(_z(v, j) >= i for j in range(i, 4)) >= 1 for i in (1, 2)))],
    "weighted count inside a forall": [("forall(i in 1..2) sum(j in 1..3) j * (z[j] >= i) <= 4;",
                                        lambda v: all(sum(j * (_z(v, j) >= i) for j in (1, 2, 3)) <= 4
                                                      for i in (1, 2)))],
    "implication inside a forall": [("forall(i in 1..3) z[i] >= 2 => x >= i - 2;",
                                     lambda v: all(_z(v, i) < 2 or v["x"] >= i - 2 for i in (1, 2, 3)))],
    "negation inside a forall": [("forall(i in 1..3) (z[i] == 0) == false => y >= i;",
                                  lambda v: all(_z(v, i) == 0 or v["y"] >= i for i in (1, 2, 3)))],
    # an implication inside an expression is (not left) or right
    "implication as an operand": [("(x >= 1) || ((y >= 2) => (z[1] == 0));",
                                   lambda v: v["x"] >= 1 or v["y"] < 2 or _z(v, 1) == 0),
                                  ("y + ((x >= 1) => (a == 1)) <= 3;",
                                   lambda v: v["y"] + (v["x"] < 1 or v["a"] == 1) <= 3)],
    "truths unequal in an implication": [("(x >= 1) => ((y >= 2) != (a => b));",
                                          lambda v: v["x"] < 1 or (v["y"] >= 2) != (v["a"] == 0 or v["b"] == 1)),
                                         ("a == 1 => (false != (z[2] >= 1 && y <= 2));",
                                          lambda v: v["a"] == 0 or (_z(v, 2) >= 1 and v["y"] <= 2))],
    # against an infinite constant a comparison is decided
    "infinite constants": [("y + (x <= infinity) <= 3;", lambda v: v["y"] + 1 <= 3),
                           ("(x >= -infinity) => z[3] <= 1;", lambda v: _z(v, 3) <= 1),
                           ("(z[1] >= 1 && w >= infinity) => a == 1;", lambda v: True),
                           ("b == (z[2] + w < infinity);", lambda v: v["b"] == 1)],
    # truth values compared with each other lie in [0, 1]
    "truths compared as terms": [("x + 2 * ((y >= 1) == (z[1] <= 0)) <= 3;",
                                  lambda v: v["x"] + 2 * ((v["y"] >= 1) == (_z(v, 1) <= 0)) <= 3),
                                 ("((x >= 1) == (y <= 2)) != (a == 1 || z[2] >= 1);",
                                  lambda v: ((v["x"] >= 1) == (v["y"] <= 2)) != (v["a"] == 1 or _z(v, 2) >= 1))],
}


def table_model(name, sense, seed=0):
    """The model text of a table entry with an objective over every variable,
    its checks and objective coefficients."""
    rng = random.Random(f"{name}/{sense}/{seed}")
    coefs = {n: rng.randint(-3, 3) for n in TABLE_DOMAINS}
    coefs["w"] = rng.choice([-1, 0, 1])
    terms = " + ".join(f"{c}*{'z[' + n[1] + ']' if n.startswith('z') else n}" for n, c in coefs.items())
    cons = LOGIC_TABLE[name]
    text = TABLE_DECLARATIONS + f"{sense} {terms};\nsubject to {{\n" + "\n".join(t for t, _ in cons) + "\n}\n"
    return text, [f for _, f in cons], coefs


def enumerate_table_optimum(checks, coefs, sense):
    """The optimum over every integer point and the sample points of w
    (None when nothing is feasible)."""
    best = None
    names = list(DOMAINS)
    for values in itertools.product(*(DOMAINS[n] for n in names)):
        v = dict(zip(names, values))
        for w in W_POINTS:
            v["w"] = w
            if all(check(v) for check in checks):
                obj = sum(coefs[n] * v[n] for n in TABLE_DOMAINS)
                if best is None or (obj < best if sense == "minimize" else obj > best):
                    best = obj
    return best


def table_disagreement(out, expected, checks, coefs):
    """What a results map gets wrong against the enumerated optimum; the
    continuous w comes within 1e-3 of an open end."""
    if expected is None:
        return None if out["status"] == "INFEASIBLE" else f"status {out['status']}, expected INFEASIBLE"
    if out["status"] != "OPTIMAL":
        return f"status {out['status']}, expected OPTIMAL"
    if not abs(out["objective_value"] - expected) <= 2e-3:
        return f"objective {out['objective_value']}, expected {expected}"
    solution = {n: round(out["solution"][COLUMN[n]]) for n in DOMAINS}
    solution["w"] = out["solution"]["w"]
    if not all(check(solution) for check in checks):
        return f"the solution {solution} violates a constraint"
    return None
