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
