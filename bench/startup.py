"""Process start-up on a small model: `tarvo solve` on the transportation
example against PuLP building and solving the same model (through HiGHS, as
tarvo does, and through the CBC program PuLP ships) and against a bare
interpreter, each a process of its own.

Bytecode is cached as an installed package has it: the children write and
read compiled modules under a cache folder of their own
(`PYTHONPYCACHEPREFIX`), even where the environment sets
`PYTHONDONTWRITEBYTECODE`, and one untimed run fills the cache first.
Wall time is the best of --runs; CPU time (user + system) is that run's.

Run with `PYTHONPATH=. .venv/bin/python bench/startup.py` (PuLP from
bench/requirements.txt; without it that row is left out). `--baseline DIR`
times another build of the package (DIR holds its `tarvo` folder) as well.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
EXAMPLE = ROOT / "examples" / "transportation"

# The transportation example as PuLP's users write it, data inline.
PULP_SCRIPT = """\
import pulp
plants = ["seattle", "san-diego"]
markets = ["new-york", "chicago", "topeka"]
capacity = {"seattle": 350, "san-diego": 600}
demand = {"new-york": 325, "chicago": 300, "topeka": 275}
distance = {("seattle", "new-york"): 2.5, ("seattle", "chicago"): 1.7, ("seattle", "topeka"): 1.8,
            ("san-diego", "new-york"): 2.5, ("san-diego", "chicago"): 1.8, ("san-diego", "topeka"): 1.4}
freight = 90
prob = pulp.LpProblem("transportation", pulp.LpMinimize)
ship = pulp.LpVariable.dicts("ship", [(p, m) for p in plants for m in markets], lowBound=0)
prob += pulp.lpSum(freight * distance[p, m] / 1000 * ship[p, m] for p in plants for m in markets)
for p in plants:
    prob += pulp.lpSum(ship[p, m] for m in markets) <= capacity[p], f"supply_{p}"
for m in markets:
    prob += pulp.lpSum(ship[p, m] for p in plants) >= demand[m], f"need_{m}"
prob.solve(pulp.HiGHS(msg=False))
print(pulp.LpStatus[prob.status], pulp.value(prob.objective))
"""


def timed(argv, env, runs, cwd):
    """Best wall time of `runs` runs, and the CPU time of that run."""
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        # `-m` puts the working folder first on the path: run where no package lies.
        child = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        err = child.stderr.read()
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit(f"{argv} failed:\n{err.decode(errors='replace')}")
        cpu = usage.ru_utime + usage.ru_stime
        if best is None or wall < best[0]:
            best = (wall, cpu)
    return best


def environment(cache, package_root=None):
    env = dict(os.environ)
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    env["PYTHONPYCACHEPREFIX"] = str(cache)
    if package_root is not None:
        path = [str(package_root)] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
        env["PYTHONPATH"] = os.pathsep.join(path)
    return env


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--baseline", type=Path, help="folder holding another build's tarvo package")
    args = ap.parse_args()
    tarvo = [
        sys.executable,
        "-m",
        "tarvo",
        "solve",
        str(EXAMPLE / "transportation.mod"),
        str(EXAMPLE / "transportation.dat"),
    ]
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        script = folder / "pulp_transportation.py"
        script.write_text(PULP_SCRIPT)
        env = environment(folder / "pycache")
        cases = [
            ("python (empty)", [sys.executable, "-c", "pass"], env),
            ("tarvo solve", tarvo, environment(folder / "pycache", ROOT)),
        ]
        if args.baseline:
            cases.append(("tarvo solve (baseline)", tarvo, environment(folder / "pycache-base", args.baseline)))
        try:
            import pulp  # noqa: F401

            cases.append(("PuLP + HiGHS", [sys.executable, str(script)], env))
            default = folder / "pulp_default.py"
            default.write_text(PULP_SCRIPT.replace("pulp.HiGHS(msg=False)", "pulp.PULP_CBC_CMD(msg=False)"))
            cases.append(("PuLP + its CBC", [sys.executable, str(default)], env))
        except ImportError:
            print("PuLP is not installed: its row is left out.")
        rows = []
        for label, argv, case_env in cases:
            timed(argv, case_env, 1, folder)  # fills the bytecode cache
        for label, argv, case_env in cases:
            rows.append((label, *timed(argv, case_env, args.runs, folder)))
    pulp_wall = next((wall for label, wall, _ in rows if label.startswith("PuLP")), None)
    print(f"{'process':<26}{'wall s':>9}{'CPU s':>9}{'÷ PuLP':>9}")
    for label, wall, cpu in rows:
        ratio = f"{wall / pulp_wall:>9.2f}" if pulp_wall else f"{'-':>9}"
        print(f"{label:<26}{wall:>9.3f}{cpu:>9.3f}{ratio}")


if __name__ == "__main__":
    main()
