"""Builders of model-tree nodes, shared by the tests of every back end; imports
no back end. Where a builder takes an index or a bound, a text stands for an
iterator's name, a number for a number literal, and a node for itself.
`sem_type` (the compiler's type mark, "boolean" on logical nodes) is left
out unless given, and so is `refers_to` (what the compiler found a name to
stand for): `as_built` takes it out of a tree the compiler made."""


def as_built(tree):
    """`tree` without the `refers_to` the compiler writes on names, as the
    builders below make it."""
    if isinstance(tree, dict):
        return {k: as_built(v) for k, v in tree.items() if k != "refers_to"}
    if isinstance(tree, list):
        return [as_built(x) for x in tree]
    return tree


def _typed(node, sem_type):
    if sem_type:
        node["sem_type"] = sem_type
    return node


# ---- leaves ----------------------------------------------------------------------------

def num(v):
    return {"type": "number", "value": v}


def name(v, sem_type=None, **extra):
    return _typed({"type": "name", "value": v}, sem_type) | extra


def string(v):
    return {"type": "string_literal", "value": v}


def boolean(value=None, sem_type=None):
    """`true`/`false`; without a value, a literal that lacks one."""
    node = {"type": "boolean_literal"}
    if value is not None:
        node["value"] = value
    return _typed(node, sem_type)


def literal(value):
    """`true`/`false` as the compiler writes them, with the boolean mark."""
    return boolean(value, "boolean")


def tuple_literal(*elements):
    return {"type": "tuple_literal", "elements": list(elements)}


# ---- expressions -----------------------------------------------------------------------

def binop(op, left, right, sem_type=None, **extra):
    return _typed({"type": "binop", "op": op, "left": left, "right": right}, sem_type) | extra


def cmp(op, left, right):
    """A comparison standing as an expression (a 0/1 value)."""
    return binop(op, left, right, "boolean")


def logic(kind, left, right, sem_type=None):
    """`and`/`or` and the other two-sided logical nodes."""
    return _typed({"type": kind, "left": left, "right": right}, sem_type)


def negation(value, sem_type=None):
    return _typed({"type": "not", "value": value}, sem_type)


def paren(e, sem_type=None):
    return _typed({"type": "parenthesized_expression", "expression": e}, sem_type)


def field(base, f):
    """`base.f` of a tuple."""
    return {"type": "field_access", "base": base, "field": f}


def bound(v):
    """A range bound: a node as it is, a text as a name, a number as a number."""
    if isinstance(v, dict):
        return v
    return name(v) if isinstance(v, str) else num(v)


def range_of(start, end):
    """`start..end` where a loop runs."""
    return {"type": "range_specifier", "start": bound(start), "end": bound(end)}


def iterator(var, rng):
    return {"iterator": var, "range": rng}


def over(var, start, end):
    """The iterator `var in start..end`."""
    return iterator(var, range_of(start, end))


def loop(kind, iterators, body, index_constraint=None):
    """A sum (or another aggregate) over `iterators`, as the parser writes it."""
    node = {"type": kind, "iterators": list(iterators)}
    if index_constraint is not None:
        node["index_constraint"] = index_constraint
    node["expression"] = body
    return node


def sum_over(body, var="i", start=1, end=3, index_constraint=None):
    """sum(var in start..end[: index_constraint]) body."""
    return loop("sum", [over(var, start, end)], body, index_constraint)


# ---- indexed names ---------------------------------------------------------------------

def index(d):
    """One index of an indexed name."""
    if isinstance(d, str):
        return {"type": "name_reference_index", "name": d}
    if isinstance(d, (int, float)):
        return {"type": "number_literal_index", "value": d}
    return d


def ref(var, *dims, sem_type=None):
    """var[d1][d2]...: a text is an iterator's name, a number a literal index."""
    return _typed({"type": "indexed_name", "name": var, "dimensions": [index(d) for d in dims]}, sem_type)


# ---- constraints -----------------------------------------------------------------------

def cons(left, op, right, **extra):
    return {"type": "constraint", "op": op, "left": left, "right": right, **extra}


def forall(iterators, body, index_constraint=None):
    """forall(iterators[: index_constraint]) body; a list as `body` is a block of constraints."""
    node = {"type": "forall_constraint", "iterators": list(iterators)}
    node["constraints" if isinstance(body, list) else "constraint"] = body
    if index_constraint is not None:
        node["index_constraint"] = index_constraint
    return node


# ---- declarations and the model --------------------------------------------------------

def range_index(start, end):
    """A dimension `start..end` of a declaration."""
    return {"type": "range_index", "start": bound(start), "end": bound(end)}


def set_dim(n):
    """A dimension over the set named `n`."""
    return {"type": "named_set_dimension", "name": n}


def named_range_dim(n, start=None, end=None):
    """A dimension over the range named `n`, with the bounds the compiler copies in where given."""
    d = {"type": "named_range_dimension", "name": n}
    if start is not None:
        d["start"], d["end"] = start, end
    return d


def dvar(name, var_type=None, **fields):
    """A scalar decision variable, of the default type unless `var_type` is given."""
    d = {"type": "dvar", "name": name, **fields}
    if var_type is not None:
        d["var_type"] = var_type
    return d


def dvar_indexed(n, start, end, var_type="float+"):
    """A decision variable over start..end."""
    return dvar_over(n, range_index(start, end), var_type=var_type)


def dvar_over(n, *dims, var_type="float+", **fields):
    """A decision variable over the dimension nodes `dims`, of the default
    type when `var_type` is None."""
    d = {"type": "dvar_indexed", "name": n, "dimensions": list(dims), **fields}
    if var_type is not None:
        d["var_type"] = var_type
    return d


def param(n, start=None, end=None):
    """An external parameter, indexed over start..end when they are given."""
    if start is None:
        return {"type": "parameter_external", "name": n}
    return param_indexed(n, range_index(start, end))


def param_indexed(n, *dims, kind="parameter_external_indexed"):
    """A parameter over the dimension nodes `dims`, external unless `kind` says otherwise."""
    return {"type": kind, "name": n, "dimensions": list(dims)}


def model(declarations=(), objective_type="minimize", objective=None, constraints=()):
    """A whole model tree."""
    return {
        "declarations": list(declarations),
        "objective": {"type": objective_type, "expression": objective or num(0)},
        "constraints": list(constraints),
    }
