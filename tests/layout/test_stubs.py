"""The type stubs (`tarvo/<module>.pyi`) agree with the built modules: every
public name a stub declares is there in the module (a re-export the very
object of the module it names), every public class, function and constant
of the module is in its stub, every public member of a class is declared in
its stub and every member declared is there, and the parameters a stub gives
a function are those the module's own signature names."""
import ast
import importlib
import inspect
import re
import types

import pytest

from support import ROOT

MODULES = ["tarvo_core", "sparse_emit", "mip_emit", "model_files", "matrix_front", "matrix_base", "compound_sets",
           "tarvo_console"]


def public(name):
    return not name.startswith("_")


class Stub:
    """The declarations of one stub file: module-level names, re-exports
    (name -> (module, name)), classes (name -> (bases, members)) and
    functions (qualified name -> parameter names)."""

    def __init__(self, module):
        self.path = ROOT / "tarvo" / f"{module}.pyi"
        tree = ast.parse(self.path.read_text(encoding="utf-8"), str(self.path))
        self.names, self.reexports, self.classes, self.functions = set(), {}, {}, {}
        for node in tree.body:
            if isinstance(node, ast.ImportFrom):
                for alias in node.names:
                    if alias.asname == alias.name:  # `from m import X as X`: a re-export
                        self.names.add(alias.name)
                        self.reexports[alias.name] = (node.module, alias.name)
            elif isinstance(node, ast.ClassDef):
                self.names.add(node.name)
                self.classes[node.name] = ([b.id for b in node.bases if isinstance(b, ast.Name)],
                                           self._members(node))
            elif isinstance(node, ast.FunctionDef):
                self.names.add(node.name)
                self.functions[node.name] = self._parameters(node)
            elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
                self.names.add(node.target.id)
            elif isinstance(node, ast.Assign):
                self.names.update(t.id for t in node.targets if isinstance(t, ast.Name))
        self.names = {n for n in self.names if public(n)}

    def _members(self, cls):
        members = set()
        for node in cls.body:
            if isinstance(node, ast.FunctionDef):
                members.add(node.name)
                self.functions.setdefault(f"{cls.name}.{node.name}", self._parameters(node))
            elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
                members.add(node.target.id)
        return members

    @staticmethod
    def _parameters(fn):
        a = fn.args
        names = [p.arg for p in [*a.posonlyargs, *a.args, *a.kwonlyargs]]
        if a.vararg or a.kwarg:
            return None  # open-ended: nothing to compare
        return [n for n in names if n not in ("self", "cls")]

    def members_with_bases(self, name):
        bases, members = self.classes[name]
        for base in bases:
            if base in self.classes:
                members = members | self.members_with_bases(base)
        return members


def runtime_public_names(module):
    """The module's public classes and functions that come from this package
    (its own or re-exported from another of its modules) and its constants."""
    names = set()
    for name, obj in vars(module).items():
        if not public(name) or isinstance(obj, types.ModuleType):
            continue
        if inspect.isclass(obj) or callable(obj):
            if (getattr(obj, "__module__", None) or "").split(".")[0] == "tarvo":
                names.add(name)
        elif isinstance(obj, (bool, int, float, str)):
            names.add(name)
    return names


def runtime_members(cls):
    """The public members a class of this package defines (in any of its
    classes of this package, its private bases included)."""
    return {name for k in cls.__mro__ if (k.__module__ or "").split(".")[0] == "tarvo"
            for name in vars(k) if public(name)}


# "name(a: T = x, *, b: U) -> R" as pybind11 writes a signature: the names of
# its parameters, split at the commas outside brackets.
SIGNATURE = re.compile(r"^\w+\((.*)\)(?: -> .*)?$")


def signature_parameters(fn):
    try:
        params = inspect.signature(fn).parameters.values()
    except (TypeError, ValueError):
        pass
    else:
        if any(p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD) for p in params):
            return None
        return [p.name for p in params if p.name not in ("self", "cls")]
    first = (getattr(fn, "__doc__", None) or "").strip().split("\n")[0]
    m = SIGNATURE.match(first)
    if not m or "Overloaded" in (fn.__doc__ or ""):
        return None
    parts, depth, current = [], 0, ""
    for ch in m.group(1):
        depth += ch in "[(" and 1 or (ch in "])" and -1 or 0)
        if ch == "," and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += ch
    parts.append(current)
    names = [p.strip().split(":")[0].split("=")[0].strip() for p in parts if p.strip()]
    if any(n.startswith("*") and n != "*" for n in names):
        return None
    return [n for n in names if n not in ("self", "cls", "*", "/")]


@pytest.mark.parametrize("name", MODULES)
def test_stub_and_module_declare_the_same_public_names(name):
    module = importlib.import_module(f"tarvo.{name}")
    stub = Stub(name)
    assert not sorted(n for n in stub.names if not hasattr(module, n)), "declared in the stub, absent in the module"
    assert not sorted(runtime_public_names(module) - stub.names), "in the module, absent from its stub"
    for alias, (source, original) in stub.reexports.items():
        assert getattr(module, alias) is getattr(importlib.import_module(source), original), alias


@pytest.mark.parametrize("name", MODULES)
def test_stub_classes_declare_the_members_of_the_modules_classes(name):
    module = importlib.import_module(f"tarvo.{name}")
    stub = Stub(name)
    for cls_name in stub.classes:
        cls = getattr(module, cls_name)
        declared = {m for m in stub.members_with_bases(cls_name) if public(m)}
        assert not sorted(m for m in declared if not hasattr(cls, m)), f"{cls_name}: declared, absent"
        assert not sorted(runtime_members(cls) - declared), f"{cls_name}: present, not declared"


@pytest.mark.parametrize("name", MODULES)
def test_stub_functions_take_the_parameters_of_the_module(name):
    module = importlib.import_module(f"tarvo.{name}")
    stub = Stub(name)
    compared = 0
    for qualified, declared in stub.functions.items():
        obj = module
        for part in qualified.split("."):
            obj = inspect.getattr_static(obj, part) if inspect.isclass(obj) else getattr(obj, part)
        obj = getattr(obj, "__func__", obj)  # a static method's function
        if isinstance(obj, property) or declared is None:
            continue
        actual = signature_parameters(obj)
        if actual is None:
            continue
        # (pybind11 names a parameter bound without a name argN: positional only)
        assert len(declared) == len(actual), f"{name}.{qualified}"
        assert all(a == d or re.fullmatch(r"arg\d+", a) for d, a in zip(declared, actual)), f"{name}.{qualified}"
        compared += 1
    # (a module whose every function has an open or unknown signature compares none)
    assert compared or not stub.functions
