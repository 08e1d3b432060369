"""Running an emitted script without holding the interpreter lock for long.

Python's compile() holds the lock for the whole text: seconds for the
script of a model of many explicit rows, during which no other thread (an
MCP server's event loop, a timer) runs and Ctrl-C waits. The script is
compiled instead in pieces of some tens of kilobytes, cut where a statement
at the module's level starts, and the pieces are then run one after
another in the one namespace: the same statements, run in the same order,
with the same line numbers in tracebacks and errors (each piece is compiled
behind as many blank lines as come before it in the script)."""

import re

# Characters of script per compile() call: a few milliseconds each.
PIECE = 1 << 15

# How many ends a piece may try before the rest of the script goes whole.
_TRIES = 8

# A line that may start a statement at the module's level: a name at the
# line's start, not the clause of a statement before it, nor a string's
# prefix (a piece must not start with a docstring).
_STATEMENT_START = re.compile(r"^(?!(?:else|elif|except|finally)\b)[A-Za-z_]\w*(?![\w'\"])", re.M)


def run_in_pieces(script, filename, namespace):
    """exec(compile(script, filename, "exec"), namespace), the lock let go
    between pieces. Nothing runs unless the whole script compiles; a
    SyntaxError is the one compile() of the whole text raises."""
    pieces = compiled_pieces(script, filename)
    pieces.reverse()
    while pieces:
        # (each piece is let go once run)
        exec(pieces.pop(), namespace)


def compiled_pieces(script, filename):
    """The code of `script` as pieces to run in order."""
    if "\r" in script:
        # (compile() counts a lone carriage return as a line break: cut
        # nowhere, the lines stay counted as it counts them)
        return [compile(script, filename, "exec")]
    pieces, start, line = [], 0, 1
    while start < len(script):
        end = _piece_end(script, start, PIECE)
        code = None
        # Cut inside a string or brackets (a line of a docstring, say), a
        # piece does not compile: it ends at a later line, else the rest
        # goes whole.
        for _ in range(_TRIES):
            try:
                code = _compiled(script, start, end, line, filename)
                break
            except SyntaxError:
                if end == len(script):
                    # (the error and its place exactly as the whole text gives them)
                    return [compile(script, filename, "exec")]
                end = _piece_end(script, end, 1)
        if code is None:
            end = len(script)
            try:
                code = _compiled(script, start, end, line, filename)
            except SyntaxError:
                return [compile(script, filename, "exec")]
        pieces.append(code)
        line += script.count("\n", start, end)
        start = end
    return pieces


def _piece_end(script, start, size):
    """Where a piece from `start` of about `size` characters ends: at the
    start of a line that may start a statement, or at the script's end."""
    if start + size >= len(script):
        return len(script)
    found = _STATEMENT_START.search(script, start + size)
    return found.start() if found else len(script)


def _compiled(script, start, end, line, filename):
    # (blank lines before the piece keep its line numbers those of the script)
    return compile("\n" * (line - 1) + script[start:end], filename, "exec")
