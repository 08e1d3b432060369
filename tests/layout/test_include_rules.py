"""Which folder of src/ may include which: no file outside the binding layer
(src/bind and the python/ folders) includes pybind11 or Python.h, nor a
header of the binding layer (which reads the core, never the other way), so
that only the binding layer's objects see Python's headers; the compiler core
(src/opl outside its python/ module) is plain C++, reaching neither pybind11
nor Python.h through any header it includes; a back end
(src/backends/<name>) includes no other back end; src/model includes no back
end; src/common includes neither src/model nor a back end. Includes are
resolved as the build resolves them: beside the including file first, then
from src/."""
import re
from pathlib import PurePosixPath

import pytest

from support import ROOT

SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".hh", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def includes(src):
    """(file, line, written, target) for every include under `src`; `target` is
    the included file's path relative to `src` (None for a system header)."""
    for path in sorted(p for p in src.rglob("*") if p.suffix in SOURCE_SUFFIXES):
        rel = PurePosixPath(path.relative_to(src).as_posix())
        text = path.read_text(encoding="utf-8", errors="replace")
        for m in INCLUDE.finditer(text):
            written = m.group(2)
            line = text.count("\n", 0, m.start()) + 1
            target = None
            if m.group(1) == '"':
                beside = (path.parent / written).resolve()
                target = beside if beside.exists() else (src / written).resolve()
                try:
                    target = PurePosixPath(target.relative_to(src.resolve()).as_posix())
                except ValueError:
                    target = PurePosixPath("..", written)  # outside src/
            yield rel, line, written, target


def role(path):
    """The folder a path under src/ belongs to: "opl-core", "opl-python",
    "backend:<name>", or its first folder ("" for a system header)."""
    if path is None:
        return ""
    parts = path.parts
    if parts[0] == "opl":
        return "opl-python" if len(parts) > 2 and parts[1] == "python" else "opl-core"
    if parts[0] == "backends" and len(parts) > 2:
        return f"backend:{parts[1]}"
    return parts[0]


def binding_layer(path):
    """Whether a file under src/ is binding code: in src/bind or in a python/ folder."""
    return path is not None and (path.parts[0] == "bind" or "python" in path.parts[:-1])


def python_header(written):
    return written == "Python.h" or written.startswith("pybind11/")


def reaches_python(graph, target, seen=None):
    """Whether a file under src/ includes pybind11 or Python.h, itself or through its own includes."""
    seen = set() if seen is None else seen
    if target in seen:
        return False
    seen.add(target)
    return any(python_header(written) or (t is not None and reaches_python(graph, t, seen))
               for _, written, t in graph.get(target, ()))


# rule: (which files it binds: path -> bool, what they may not include: (file role, include, target, graph) -> bool)
RULES = {
    "no file outside the binding layer includes pybind11 or Python.h":
        (lambda p: not binding_layer(p), lambda r, written, target, graph: python_header(written)),
    "the compiler core reaches neither pybind11 nor Python.h":
        (lambda p: role(p) == "opl-core",
         lambda r, written, target, graph: python_header(written) or
         (target is not None and reaches_python(graph, target))),
    "a back end includes no other back end":
        (lambda p: role(p).startswith("backend:"),
         lambda r, written, target, graph: role(target).startswith("backend:") and role(target) != r),
    "src/model includes no back end":
        (lambda p: role(p) == "model", lambda r, written, target, graph: role(target).startswith("backend:")),
    "src/common includes neither src/model nor a back end":
        (lambda p: role(p) == "common",
         lambda r, written, target, graph: role(target) == "model" or role(target).startswith("backend:")),
    "a front end includes neither a back end nor the compiler core":
        (lambda p: role(p) in ("console", "front"),
         lambda r, written, target, graph: role(target).startswith(("backend:", "opl"))),
    "no file outside the binding layer includes the binding layer":
        (lambda p: not binding_layer(p), lambda r, written, target, graph: binding_layer(target)),
}

def breaches(src, rule):
    """The files a rule binds, and its breaches as "file:line: #include ..."."""
    binds, forbidden = RULES[rule]
    found, checked, graph = [], set(), {}
    every = list(includes(src))
    for rel, line, written, target in every:
        graph.setdefault(rel, []).append((line, written, target))
    for rel, line, written, target in every:
        if not binds(rel):
            continue
        checked.add(rel)
        if forbidden(role(rel), written, target, graph):
            found.append(f"{rel}:{line}: #include {written}")
    return checked, found


@pytest.mark.parametrize("rule", list(RULES))
def test_the_sources_keep_the_rule(rule):
    checked, found = breaches(ROOT / "src", rule)
    assert checked, f"no source file under src/ is bound by: {rule}"
    assert not found, f"{rule}:\n" + "\n".join(found)


# The scanner itself, over a small tree with one breach of each rule.
TREE = {
    "opl/lexer.cpp": '#include "opl/lexer.hpp"\n#include <pybind11/pybind11.h>\n',
    "opl/lexer.hpp": "#include <string>\n",
    "opl/parse.cpp": '#include "common/value.hpp"\n',
    "opl/python/module.cpp": '#include <pybind11/pybind11.h>\n#include "opl/lexer.hpp"\n',
    "backends/scipy/rows.cpp": '#include "rows.hpp"\n#include "../gurobi/model.hpp"\n',
    "backends/scipy/rows.hpp": '#include "common/value.hpp"\n',
    "backends/gurobi/model.hpp": '#include "model/tuple_sets.hpp"\n',
    "model/tuple_sets.hpp": '  #  include "backends/scipy/rows.hpp"\n',
    "common/value.hpp": '#include "model/tuple_sets.hpp"\n#include "common/pyrepr.hpp"\n',
    "common/pyrepr.hpp": '// #include "backends/scipy/rows.hpp" is only a comment\n#include "pyrepr_py.hpp"\n',
    "common/pyrepr_py.hpp": "#include <Python.h>\n",
    "console/solve.cpp": '#include "common/value.hpp"\n#include "opl/python/tree.hpp"\n',
    "front/factory.cpp": '#include <pybind11/pybind11.h>\n#include "backends/scipy/rows.hpp"\n',
    "backends/scipy/pass.cpp": '#include "python/names.hpp"\n#include "bind/kit.hpp"\n',
    "backends/scipy/python/names.hpp": '#include "bind/kit.hpp"\n#include "../rows.hpp"\n',
    "bind/kit.hpp": '#include "model/tuple_sets.hpp"\n',
}
EXPECTED = {
    "no file outside the binding layer includes pybind11 or Python.h": [
        "common/pyrepr_py.hpp:1: #include Python.h", "front/factory.cpp:1: #include pybind11/pybind11.h",
        "opl/lexer.cpp:2: #include pybind11/pybind11.h"],
    "the compiler core reaches neither pybind11 nor Python.h": ["opl/lexer.cpp:2: #include pybind11/pybind11.h",
                                                                "opl/parse.cpp:1: #include common/value.hpp"],
    "a back end includes no other back end": ["backends/scipy/rows.cpp:2: #include ../gurobi/model.hpp"],
    "src/model includes no back end": ["model/tuple_sets.hpp:1: #include backends/scipy/rows.hpp"],
    "src/common includes neither src/model nor a back end": ["common/value.hpp:1: #include model/tuple_sets.hpp"],
    "a front end includes neither a back end nor the compiler core": [
        "console/solve.cpp:2: #include opl/python/tree.hpp", "front/factory.cpp:2: #include backends/scipy/rows.hpp"],
    "no file outside the binding layer includes the binding layer": [
        "backends/scipy/pass.cpp:1: #include python/names.hpp", "backends/scipy/pass.cpp:2: #include bind/kit.hpp",
        "console/solve.cpp:2: #include opl/python/tree.hpp"],
}


@pytest.mark.parametrize("rule", list(RULES))
def test_the_scanner_finds_each_breach(rule, tmp_path):
    for rel, text in TREE.items():
        (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / rel).write_text(text)
    assert breaches(tmp_path, rule)[1] == EXPECTED[rule]
