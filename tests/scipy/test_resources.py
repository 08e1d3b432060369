"""Resources: sizes refused before anything is made, running out of memory
with a message that says where, Ctrl-C during long work, and memory that
stays flat when one generator builds again and again.

Runs that could hang or take a lot of memory go to a child process with a
time limit and a cap on its address space."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import tarvo
from support import EXAMPLES_DIR

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(tarvo.__file__)))
EXAMPLES = str(EXAMPLES_DIR)
# Under AddressSanitizer (make asan) the children inherit its runtime, whose
# shadow memory no address-space cap leaves room for: they run uncapped,
# and what needs the cap is skipped.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
needs_cap = pytest.mark.skipif(SANITIZED, reason="no address-space cap under AddressSanitizer")


def run_child(code, timeout=120, memory_mb=2048):
    """Runs `code` in a fresh interpreter under an address-space cap; returns
    the last line it prints, read as JSON."""
    cap = "" if SANITIZED else "resource.setrlimit(resource.RLIMIT_AS, (CAP, CAP))"
    prelude = textwrap.dedent(f"""\
        import json, resource, sys
        sys.path.insert(0, {ROOT!r})
        CAP = {memory_mb} * 1024 * 1024
        {cap}
        EXAMPLES = {EXAMPLES!r}
        """)
    child = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], capture_output=True,
                           text=True, timeout=timeout)
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout.strip().splitlines()[-1])


# ---- sizes refused before anything is made -------------------------------------------------

BUILD_CHILD = """\
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler
try:
    problem = SciPyCSCCodeGenerator(*OPLCompiler().parse({model!r}, None)).build_problem()
    print(json.dumps({{"built": len(problem.var_names)}}))
except Exception as e:
    print(json.dumps({{"error": type(e).__name__, "message": str(e), "lineno": getattr(e, "lineno", None)}}))
"""

TOO_LARGE = [
    # (model, the start of the message, lineno)
    ("dvar float+ x[1..1000000000];", "The decision variable 'x' (line 1) has 1000000000 columns", 1),
    ("int n = 100000;\ndvar float x[1..n][1..n];", "The decision variable 'x' (line 2) has 10000000000 columns", 2),
    ("minimize sum(i in 1..2000000000) 0;", "The sum over i in 1..2000000000 has 2000000000 terms", 1),
    ("range R = 1..100000; dvar float x[R];\nminimize sum(i in R, j in R) x[i];",
     "The sum over i in R, j in R has 10000000000 terms", 2),
    ("dvar float x;\nsubject to { forall(i in 1..2000000000) c: x >= i; }",
     "The forall over i in 1..2000000000 (constraint 'c') has 2000000000 rows", 2),
    # Each row is small to look at but holds a long sum: the entries of the
    # first rows tell.
    ("dvar float x[1..20000];\nsubject to { forall(i in 1..2000000) c: sum(j in 1..20000) x[j] <= i; }",
     "The forall over i in 1..2000000 (constraint 'c') has 40000000000 nonzeros, going by its first 64", 2),
]


# What an equality filter leaves is counted, not the cross product it picks from.
FITS_AFTER_ITS_FILTER = [
    ("int n = 30000; dvar float+ x[1..n]; minimize sum(i in 1..n) x[i];\n"
     "subject to { forall(i in 1..n, j in 1..n: i == j) x[i] >= j; }", 30000),
    ("int n = 30000; dvar float+ x[1..n]; minimize sum(i in 1..n) x[i];\n"
     "subject to { forall(i in 1..n, j in 1..n: j == n + 1 - i) x[i] >= j; }", 30000),
]


@needs_cap
@pytest.mark.parametrize("model, columns", FITS_AFTER_ITS_FILTER)
def test_a_filtered_forall_is_sized_after_its_filter(model, columns):
    out = run_child(BUILD_CHILD.format(model=model), timeout=120)
    assert out == {"built": columns}


@pytest.mark.parametrize("model, message, lineno", TOO_LARGE)
def test_what_cannot_fit_is_refused_before_it_is_made(model, message, lineno):
    # Before, these ran for minutes and ended in a bare MemoryError (or took the machine).
    out = run_child(BUILD_CHILD.format(model=model), timeout=60)
    assert out["error"] == "SemanticError", out
    assert out["message"].startswith(message), out["message"]
    assert "more than the" in out["message"] and "of memory this process can still take" in out["message"]
    assert out["lineno"] == lineno


def test_a_large_model_within_memory_is_not_refused():
    # Large enough to be looked at: 300000 columns, 3000000 terms.
    out = run_child(BUILD_CHILD.format(model="dvar float+ x[1..300000];\n"
                                             "minimize sum(i in 1..300000, j in 1..10) x[i];"), timeout=60)
    assert out == {"built": 300000}


# ---- running out of memory anyway ----------------------------------------------------------

OUT_OF_MEMORY_CHILD = """\
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler

def vm_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[0]) * resource.getpagesize()

room = CAP - vm_bytes()
stage = {stage!r}
if stage == "parse":
    # A model text that takes several times its room to read.
    n = room // 10
    model = "dvar float x[1..10];\\nsubject to {{\\n" + "  x[1] + x[2] >= 1;\\n" * (n // 20) + "}}\\n"
else:
    # Columns the size check lets pass (a quarter of a kilobyte each, by
    # its low estimate) that take more than that.
    n = room // 300
    model = f"dvar float x[1..{{n}}]; minimize sum(i in 1..{{n}}) x[i];"
try:
    SciPyCSCCodeGenerator(*OPLCompiler().parse(model, None)).build_problem()
    print(json.dumps({{"built": n}}))
except Exception as e:
    print(json.dumps({{"error": type(e).__name__, "message": str(e)}}))
"""


@needs_cap
@pytest.mark.parametrize("stage, doing", [
    ("parse", "Out of memory while reading the model and data texts"),
    ("build", "Out of memory while "),
])
def test_running_out_of_memory_says_what_was_being_done(stage, doing):
    out = run_child(OUT_OF_MEMORY_CHILD.format(stage=stage), timeout=120, memory_mb=768)
    assert out.get("error") == "MemoryError", out
    assert out["message"].startswith(doing), out["message"]
    assert "std::bad_alloc" not in out["message"]


# ---- Ctrl-C during long work ------------------------------------------------------------------

INTERRUPT_CHILD = """\
import os, signal, threading, time
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler

stage = {stage!r}
n = 400000
# An integer column alone on a side of ==: each row goes through the dispatcher
# (compiled rows leave it to the 0/1 encodings), long enough to interrupt.
model = f"dvar int x[1..{{n}}]; minimize sum(i in 1..{{n}}) x[i];\\nsubject to {{{{ forall(i in 1..{{n}}) c: x[i] == i; }}}}"
if stage == "parse":
    # (rows of a shape the general parser reads: written-out rows of the
    # commonest shape are read whole, too fast to interrupt)
    model = "dvar float x[1..10];\\nsubject to {{\\n" + "  c: x[1] * 2 + 3 * x[2] - x[3] >= 1;\\n" * 80000 + "}}\\n"
    work = lambda: OPLCompiler().parse(model, None)
else:
    gen = SciPyCSCCodeGenerator(*OPLCompiler().parse(model, None))
    work = getattr(gen, stage)

# The signal comes from a timer thread, which needs its turn at the interpreter lock;
# Ctrl-C raises here even when started as a background job, which ignores it.
signal.signal(signal.SIGINT, signal.default_int_handler)
timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
start = time.perf_counter()
timer.start()
try:
    work()
    interrupted = None
except KeyboardInterrupt:
    interrupted = time.perf_counter() - start - 0.3
start = time.perf_counter()
result = work()  # the same generator works afterwards
full = time.perf_counter() - start
size = len(result.var_names) if stage == "build_problem" else len(result[0]["constraints"]) if stage == "parse" else None
print(json.dumps({{"latency": interrupted, "full": full, "size": size}}))
"""


@pytest.mark.parametrize("stage, size", [("parse", 80000), ("build_problem", 400000), ("generate_code", None)])
def test_ctrl_c_interrupts_long_work_promptly(stage, size):
    # Before, the interrupt waited for the end of the work.
    out = run_child(INTERRUPT_CHILD.format(stage=stage), timeout=120)
    assert out["latency"] is not None, "no KeyboardInterrupt"
    assert out["latency"] < 0.5 * out["full"], out
    assert out["size"] == size


SCRIPT_LINES_CHILD = """\
import os, signal, threading, time
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler

n = 60000
model = (f"dvar float+ x[1..{n}] in 0..10; minimize sum(i in 1..{n}) x[i];\\n"
         f"subject to {{ forall(i in 1..{n}-1) c: x[i] + 2 * x[i+1] >= 1; }}")

def built():
    gen = SciPyCSCCodeGenerator(*OPLCompiler().parse(model, None))
    gen.build_problem()
    return gen

gen = built()
start = time.perf_counter()
whole = list(gen.scipy_code_lines)  # the lines wait to be written until first read
full = time.perf_counter() - start
signal.signal(signal.SIGINT, signal.default_int_handler)
outcomes = []
for part in (0.2, 0.5, 0.8):
    gen = built()
    timer = threading.Timer(full * part, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        gen.scipy_code_lines
        timer.join()
        while True:  # (the timer has pressed Ctrl-C: it arrives here if not while reading)
            time.sleep(0.01)
    except KeyboardInterrupt:
        outcomes.append(list(gen.scipy_code_lines) == whole)
print(json.dumps({"read again whole": outcomes}))
"""


def test_the_script_lines_read_again_after_ctrl_c_are_whole():
    # Before, the lines read after an interrupted first reading missed those
    # not yet written, or the names and bounds of the columns.
    out = run_child(SCRIPT_LINES_CHILD, timeout=120)
    assert out["read again whole"] and all(out["read again whole"]), out


BUSY_CHILD = """\
import threading, time
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler

gen = SciPyCSCCodeGenerator(*OPLCompiler().parse(
    "dvar int x[1..200000]; subject to { forall(i in 1..200000) x[i] == i; }", None))
worker = threading.Thread(target=gen.build_problem)
worker.start()
time.sleep(0.3)
answers = []
for use in (gen.build_problem, lambda: gen.var_names):
    try:
        use()
        answers.append("answered")
    except RuntimeError as e:
        answers.append(str(e))
worker.join()
print(json.dumps({"answers": answers, "after": len(gen.build_problem().var_names)}))
"""


def test_a_generator_building_in_one_thread_refuses_another():
    # Long builds let other threads run now and then; they must not share the generator meanwhile.
    out = run_child(BUSY_CHILD, timeout=120)
    for answer in out["answers"]:
        assert answer.startswith("This SciPyCSCCodeGenerator is building in another thread"), out
    assert out["after"] == 200000


OTHER_THREAD_CHILD = """\
import threading, time
from tarvo.sparse_emit import SciPyCSCCodeGenerator
from tarvo.tarvo_core import OPLCompiler

n = 300
model = (f"range I = 1..{n}; dvar float x[I][I]; dvar float y[I][I];\\n"
         "minimize sum(i in I, j in I) (2 * x[i][j] + y[i][j]);\\n"
         "subject to { forall(i in I, j in I) x[i][j] - y[i][j] >= i; forall(i in I, j in I) x[i][j] + y[i][j] >= 0; }")
gen = SciPyCSCCodeGenerator(*OPLCompiler().parse(model, None))
ticks, stop = [], threading.Event()

def tick():
    while not stop.is_set():
        ticks.append(time.perf_counter())
        time.sleep(0.001)

ticker = threading.Thread(target=tick)
ticker.start()
time.sleep(0.05)
out = {}
for arrays in (False, True):
    start = time.perf_counter()
    problem = gen.build_problem(arrays=arrays)
    end = time.perf_counter()
    out[str(arrays)] = {"seconds": end - start, "ticks": sum(start <= t <= end for t in ticks),
                        "columns": len(problem.var_names)}
stop.set()
ticker.join()
print(json.dumps(out))
"""


def test_other_threads_keep_running_while_a_generator_builds():
    # The build lets the interpreter lock go: a thread that sleeps 1 ms at a
    # time wakes many times during it (every 5 to 10 ms on an idle machine;
    # asked here: once per 50 ms on average), in both forms of the problem.
    out = run_child(OTHER_THREAD_CHILD, timeout=300)
    for form, build in out.items():
        assert build["columns"] == 180000, (form, build)
        assert build["ticks"] >= build["seconds"] / 0.05, (form, build)


# ---- rebuilding one generator ------------------------------------------------------------

REBUILD_CHILD = """\
import gc, os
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
    growth = run_child(REBUILD_CHILD)
    for name, g in growth.items():
        assert g["objects"] < 50, (name, g)
        if not SANITIZED:  # its allocator holds freed memory back for a while
            assert g["rss_kb"] < 2048, (name, g)
