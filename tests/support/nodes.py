"""Builders of model-tree nodes, shared by the tests of every back end; imports no back end."""


def num(v):
    return {"type": "number", "value": v}


def name(v, sem_type=None):
    node = {"type": "name", "value": v}
    if sem_type:
        node["sem_type"] = sem_type
    return node


def binop(op, left, right, sem_type=None):
    node = {"type": "binop", "op": op, "left": left, "right": right}
    if sem_type:
        node["sem_type"] = sem_type
    return node


def cmp(op, left, right):
    return binop(op, left, right, "boolean")


def cons(left, op, right):
    return {"type": "constraint", "op": op, "left": left, "right": right}


def ref(var, *dims):
    """var[d1][d2]...: a text is an iterator's name, a number a literal index."""
    return {"type": "indexed_name", "name": var,
            "dimensions": [{"type": "name_reference_index", "name": d} if isinstance(d, str)
                           else {"type": "number_literal_index", "value": d} for d in dims]}


def dvar(name, var_type=None):
    """A scalar decision variable, of the default type unless `var_type` is given."""
    d = {"type": "dvar", "name": name}
    if var_type is not None:
        d["var_type"] = var_type
    return d


def model(declarations=(), objective_type="minimize", objective=None, constraints=()):
    """A whole model tree."""
    return {
        "declarations": list(declarations),
        "objective": {"type": objective_type, "expression": objective or num(0)},
        "constraints": list(constraints),
    }


def dvar_indexed(n, start, end, var_type="float+"):
    return {"type": "dvar_indexed", "name": n, "var_type": var_type,
            "dimensions": [{"type": "range_index", "start": num(start), "end": num(end)}]}

def param(n, start=None, end=None):
    if start is None:
        return {"type": "parameter_external", "name": n}
    return {"type": "parameter_external_indexed", "name": n,
            "dimensions": [{"type": "range_index", "start": num(start), "end": num(end)}]}

def sum_over(body, start=1, end=3, var="i", index_constraint=None):
    node = {"type": "sum",
            "iterators": [{"iterator": var, "range": {"type": "range_specifier",
                                                      "start": num(start), "end": num(end)}}],
            "expression": body}
    if index_constraint is not None:
        node["index_constraint"] = index_constraint
    return node
