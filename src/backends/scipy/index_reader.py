# Python's own reading of an index text, for the texts the native reader
# (indices.cpp) leaves open: read_index(text, env, data) tries a literal,
# then index arithmetic over loop variables and data, then an integer, and
# else gives the text back. Embedded in the module at build time.

import ast as _ast

_ADMITTED = (
    _ast.Expression,
    _ast.BinOp,
    _ast.UnaryOp,
    _ast.Constant,
    _ast.Name,
    _ast.Tuple,
    _ast.Load,
    _ast.USub,
    _ast.Add,
    _ast.Sub,
    _ast.Mult,
    _ast.FloorDiv,
)


def _arith(text, env, data):
    def ev(node):
        if not isinstance(node, _ADMITTED):
            raise ValueError("Disallowed expression in index")
        if isinstance(node, _ast.Expression):
            return ev(node.body)
        if isinstance(node, _ast.Constant):
            v = node.value
            if type(v) in (int, float):
                return v
            if type(v) is complex:
                return int(v)
            if type(v) is bool:
                return int(v)
            raise ValueError("Non-numeric constant in index")
        if isinstance(node, _ast.Name):
            n = node.id
            v = env[n] if n in env else data.get(n, n)
            if isinstance(v, bool):
                return int(v)
            if isinstance(v, float) and v.is_integer():
                return int(v)
            if isinstance(v, (int, float)):
                return v
            raise ValueError("Name '" + n + "' not numeric for index")
        if isinstance(node, _ast.UnaryOp) and isinstance(node.op, _ast.USub):
            return -ev(node.operand)
        if isinstance(node, _ast.BinOp) and isinstance(node.op, (_ast.Add, _ast.Sub, _ast.Mult, _ast.FloorDiv)):
            left = ev(node.left)
            right = ev(node.right)
            if not (isinstance(left, (int, float)) and isinstance(right, (int, float))):
                raise ValueError("Non-numeric operands in index arithmetic")
            if isinstance(node.op, _ast.Add):
                return left + right
            if isinstance(node.op, _ast.Sub):
                return left - right
            if isinstance(node.op, _ast.Mult):
                return left * right
            return left // right
        if isinstance(node, _ast.Tuple):
            return tuple(ev(e) for e in node.elts)
        raise ValueError("Unsupported node in index")

    return ev(_ast.parse(text, mode="eval"))


def read_index(text, env, data):
    try:
        return _ast.literal_eval(text)
    except Exception:
        pass
    try:
        r = _arith(text, env, data)
        if isinstance(r, float) and r.is_integer():
            return int(r)
        return r
    except Exception:
        pass
    try:
        return int(text)
    except Exception:
        pass
    return text
