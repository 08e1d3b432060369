"""`pip install .` into a fresh virtual environment puts `tarvo` on the PATH,
and `tarvo solve` works from any folder. The wheel is built offline with this
environment's build tools; the fresh environment takes numpy, SciPy and
highspy from this one. Slow (a full native build): `make test-install`."""
import json
import os
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

from support import EXAMPLES_DIR, ROOT

pytestmark = pytest.mark.install


def offline_build_possible():
    try:
        import pybind11  # noqa: F401
        import scikit_build_core  # noqa: F401
    except ImportError:
        return False
    return True


def run(command, **kwargs):
    done = subprocess.run([str(c) for c in command], capture_output=True, text=True, timeout=1800, **kwargs)
    assert done.returncode == 0, f"$ {' '.join(map(str, command))}\n{done.stdout}\n{done.stderr}"
    return done


@pytest.fixture(scope="module")
def fresh_env(tmp_path_factory):
    if not offline_build_possible():
        pytest.skip("the build tools (scikit-build-core, pybind11) are not installed here")
    tmp = tmp_path_factory.mktemp("install")
    # The build folder is kept between runs, so a second run builds only what changed.
    run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index", "-w", tmp / "dist",
         "-C", f"build-dir={ROOT / 'build-wheel'}", ROOT])
    venv = tmp / "venv"
    run([sys.executable, "-m", "venv", venv])
    run([venv / "bin" / "python", "-m", "pip", "install", "--no-index", "--no-deps", *(tmp / "dist").glob("*.whl")])
    # The runtime dependencies, from this environment (no network here).
    fresh_site = run([venv / "bin" / "python", "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"])
    Path(fresh_site.stdout.strip(), "outside_deps.pth").write_text(sysconfig.get_paths()["purelib"] + "\n")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV")}
    env["PATH"] = f"{venv / 'bin'}{os.pathsep}{env.get('PATH', '')}"
    return env, tmp


def test_tarvo_is_on_the_path_and_solves_from_any_folder(fresh_env):
    env, tmp = fresh_env
    help_run = run(["tarvo", "--help"], env=env, cwd=tmp)
    assert help_run.stdout.startswith("usage: tarvo")
    model = EXAMPLES_DIR / "transportation" / "transportation.mod"
    data = EXAMPLES_DIR / "transportation" / "transportation.dat"
    solved = run(["tarvo", "solve", model, data], env=env, cwd=tmp)
    assert json.loads(solved.stdout)["objective_value"] == pytest.approx(153.675)
    # The installed package, not this tree, answered; its grammar came along.
    where = run(["python", "-c", "import tarvo, pathlib; p = pathlib.Path(tarvo.__file__).parent; "
                 "print(p); print((p / 'grammars' / 'Tarvo grammar.md').is_file())"], env=env, cwd=tmp)
    package, grammar = where.stdout.split()
    assert Path(package).is_relative_to(tmp) and grammar == "True"


def test_wheel_carries_every_python_file_and_the_grammar(fresh_env):
    import zipfile

    _, tmp = fresh_env
    (wheel,) = (tmp / "dist").glob("*.whl")
    names = set(zipfile.ZipFile(wheel).namelist())
    package = ROOT / "tarvo"
    expected = {p.relative_to(ROOT).as_posix() for pattern in ("*.py", "*.pyi") for p in package.rglob(pattern)
                if "__pycache__" not in p.parts}
    # the type stubs of the extension modules, and the mark that the package is typed
    assert {"tarvo/tarvo_core.pyi", "tarvo/sparse_emit.pyi"} <= expected
    expected |= {"tarvo/py.typed", "tarvo/grammars/Tarvo grammar.md"}
    assert expected <= names, sorted(expected - names)
    assert any(n.startswith("tarvo/genai/") for n in names)
    # the metadata names the extras and the Python it needs
    metadata = next(n for n in names if n.endswith(".dist-info/METADATA"))
    text = zipfile.ZipFile(wheel).read(metadata).decode()
    assert "Requires-Python: >=3.11" in text
    for extra in ("gurobi", "mcp", "genai"):
        assert f"Provides-Extra: {extra}" in text
