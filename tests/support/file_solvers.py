"""Solvers outside tarvo that read LP and MPS files (HiGHS, GLPK's glpsol,
COIN-OR's cbc), each giving (status, objective, {column name: value} or
None). A test that needs glpsol or cbc is skipped, with the reason, where
the tool is not installed (`make deps-system` installs both)."""
import re
import shutil
import subprocess

import highspy
import pytest


def solver_binary(name, package):
    """The path of an outside solver; skips the test where it is not installed."""
    exe = shutil.which(name)
    if exe is None:
        pytest.skip(f"{name} is not installed (Debian package {package}; `make deps-system` installs it)")
    return exe


def run(command, cwd):
    """Runs a command; the finished process and a log of it for failure messages."""
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=600)
    return done, f"$ {' '.join(map(str, command))}\n{done.stdout}\n{done.stderr}"


def solve_with_highs(path, workdir):
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    assert h.readModel(str(path)) == highspy.HighsStatus.kOk
    h.run()
    status = h.getModelStatus()
    if status == highspy.HighsModelStatus.kOptimal:
        values = dict(zip(h.getLp().col_names_, h.getSolution().col_value))
        return "optimal", h.getInfo().objective_function_value, values
    if status in (highspy.HighsModelStatus.kInfeasible, highspy.HighsModelStatus.kUnboundedOrInfeasible):
        return "infeasible", None, None
    return h.modelStatusToString(status), None, None


def solve_with_glpsol(path, workdir):
    exe = solver_binary("glpsol", "glpk-utils")
    out = workdir / "glpsol.sol"
    fmt = "--lp" if path.suffix.lower() == ".lp" else "--freemps"
    # Without the presolver glpsol reports infeasibility as a status rather
    # than an undefined solution.
    done, log = run([exe, "--nopresol", fmt, path, "-w", out], workdir)
    assert done.returncode == 0, log
    # Plain solution format: "s bas ROWS COLS PRIMAL DUAL OBJ" for an LP,
    # "s mip ROWS COLS STATUS OBJ" for a MIP.
    line = next((l.split() for l in out.read_text().splitlines() if l.startswith("s ")), None)
    assert line is not None, log
    if line[1] == "mip":
        state, objective = line[4], float(line[5])
        status = {"o": "optimal", "n": "infeasible"}.get(state, f"mip status {state}")
    else:
        primal, dual, objective = line[4], line[5], float(line[6])
        status = ("optimal" if (primal, dual) == ("f", "f")
                  else "infeasible" if primal in ("n", "i") else f"basis status {primal}{dual}")
    return status, objective if status == "optimal" else None, None


def solve_with_cbc(path, workdir):
    exe = solver_binary("cbc", "coinor-cbc")
    out = workdir / "cbc.sol"
    done, log = run([exe, path, "solve", "solution", out], workdir)
    assert out.exists(), log
    lines = out.read_text().splitlines()
    # "Optimal - objective value 43.5", "Infeasible - objective value 0", ...
    head = re.match(r"\s*(.*?)\s+-\s+objective value\s+(\S+)", lines[0])
    assert head is not None, log + "\n" + lines[0]
    word = head.group(1).lower()
    if word == "optimal":
        values = {}
        for row in lines[1:]:
            # "**" marks a value outside its bounds by the tolerance
            fields = row.replace("**", " ").split()
            if len(fields) >= 3 and fields[0].isdigit():
                values[fields[1]] = float(fields[2])   # columns at zero are not listed
        return "optimal", float(head.group(2)), values
    if "infeasible" in word:
        return "infeasible", None, None
    return word, None, None


READERS = {"highs": solve_with_highs, "glpsol": solve_with_glpsol, "cbc": solve_with_cbc}
