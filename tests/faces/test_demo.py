"""examples/demo.py, the command the README starts with (`make demo`): it
solves the transportation example and prints the results as JSON alone."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import tarvo

from support import EXAMPLES_DIR


def test_demo_prints_the_transportation_results_as_json():
    package_root = str(Path(tarvo.__file__).resolve().parent.parent)
    env = dict(os.environ, PYTHONPATH=package_root)
    run = subprocess.run([sys.executable, str(EXAMPLES_DIR / "demo.py")], capture_output=True, text=True,
                         env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    results = json.loads(run.stdout)   # nothing but the JSON on standard output
    assert run.stdout == json.dumps(results, indent=2, sort_keys=True) + "\n"
    assert results["status"] == "OPTIMAL"
    assert results["objective_value"] == pytest.approx(153.675)
    assert sum(v for k, v in results["solution"].items() if k.endswith("_new-york")) == pytest.approx(325)
