"""`make demo`, the command the README starts with: `tarvo solve` on the
transportation example prints the results as JSON alone."""
import json
import os
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

import tarvo
from support import ROOT


def demo_command():
    """The last command `make demo` runs, with this interpreter for the venv's."""
    plan = subprocess.run(["make", "-n", "-s", "demo"], cwd=ROOT, capture_output=True, text=True, timeout=60)
    assert plan.returncode == 0, plan.stderr
    words = shlex.split(plan.stdout.strip().splitlines()[-1])
    assert words[:2] == ["PYTHONPATH=.", ".venv/bin/python"] and words[2:5] == ["-m", "tarvo", "solve"], words
    return [sys.executable, *words[2:]]


def test_demo_prints_the_transportation_results_as_json():
    package_root = str(Path(tarvo.__file__).resolve().parent.parent)
    env = dict(os.environ, PYTHONPATH=package_root)
    run = subprocess.run(demo_command(), capture_output=True, text=True, cwd=ROOT, env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    results = json.loads(run.stdout)   # nothing but the JSON on standard output
    assert run.stdout == json.dumps(results, indent=2, sort_keys=True) + "\n"
    assert results["status"] == "OPTIMAL"
    assert results["objective_value"] == pytest.approx(153.675)
    assert sum(v for k, v in results["solution"].items() if k.endswith("_new-york")) == pytest.approx(325)


def test_demo_installs_nothing_system_wide():
    # `make -n` plans every recipe line of the target and its prerequisites.
    plan = subprocess.run(["make", "-n", "demo"], cwd=ROOT, capture_output=True, text=True, timeout=60)
    assert plan.returncode == 0, plan.stderr
    assert not any(word in plan.stdout for word in ("apt-get", "sudo", "Installing")), plan.stdout
