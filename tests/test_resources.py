"""Resources: memory that stays flat when one generator builds again and again.

Runs that could hang or take a lot of memory go to a child process with a
time limit and a cap on its address space."""

import os
import subprocess
import sys
import textwrap

import tarvo

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(tarvo.__file__)))
EXAMPLES = os.path.join(ROOT, "examples")


def run_child(code, timeout=120, memory_mb=2048):
    """Runs `code` in a fresh interpreter under an address-space cap; returns the process."""
    prelude = textwrap.dedent(f"""\
        import resource, sys
        sys.path.insert(0, {ROOT!r})
        cap = {memory_mb} * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
        """)
    return subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=timeout)


# ---- rebuilding one generator ------------------------------------------------------------

REBUILD_CHILD = """\
import gc, json, os
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler

def rss_kb():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))

out = {}
for name in ("transportation", "facility", "diet"):
    folder = os.path.join(EXAMPLES, name)
    texts = [open(os.path.join(folder, name + ext)).read() for ext in (".mod", ".dat")]
    gen = SciPyCSCCodeGenerator(*OPLCompiler().parse(*texts))
    for _ in range(100):
        gen.build_problem()
    gc.collect()
    rss0, objects0 = rss_kb(), len(gc.get_objects())
    for _ in range(2000):
        gen.build_problem()
    gc.collect()
    out[name] = {"rss_kb": rss_kb() - rss0, "objects": len(gc.get_objects()) - objects0}
print(json.dumps(out))
"""


def test_rebuilding_one_generator_keeps_memory_flat():
    # Each build used to keep its reshaped data and set lists alive (3 to 14 KB a build).
    import json

    child = run_child(f"EXAMPLES = {EXAMPLES!r}\n" + REBUILD_CHILD)
    assert child.returncode == 0, child.stderr
    growth = json.loads(child.stdout.strip().splitlines()[-1])
    for name, g in growth.items():
        assert g["objects"] < 50, (name, g)
        assert g["rss_kb"] < 2048, (name, g)
