"""Models that solvers take minutes over, for the tests that stop a solve."""
import random


def market_split(m=4, n=36):
    """The market split problem (Cornuejols and Dawande): 0-1 equalities with
    random coefficients that branch and bound takes minutes over."""
    rng = random.Random(7)
    a = [[rng.randint(0, 99) for _ in range(n)] for _ in range(m)]
    d = [sum(row) // 2 for row in a]
    model = ("int m = ...; int n = ...; int a[1..m][1..n] = ...; int d[1..m] = ...;\n"
             "dvar boolean x[1..n]; dvar float+ up[1..m]; dvar float+ down[1..m];\n"
             "minimize sum(i in 1..m) (up[i] + down[i]);\n"
             "subject to { forall(i in 1..m) sum(j in 1..n) a[i][j] * x[j] + up[i] - down[i] == d[i];\n"
             "  forall(i in 1..m) up[i] + down[i] >= 0.5; }\n")
    return model, f"m = {m}; n = {n}; a = {a}; d = {d};\n"
