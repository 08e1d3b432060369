"""`include "file.mod";` in a model: where the compiler reads the named file
from, and how a fault in an included file names that file, its own line and
the includes that led to it.

The compiler reads the model and the files it includes into one text, the
model first, and every line it reports is a line of that text. `files` below
is its table, one entry per file in reading order: (name, first line, number
of lines, index of the including file, line of the include statement). The
model's own name is None when its text came without one."""

import contextlib
import contextvars
import os
import re

# The folders includes may reach (None: anywhere the process may read; an
# empty tuple: none, no file is read).
_ROOTS = contextvars.ContextVar("tarvo_include_roots", default=None)

# (identities of the files the caller is about to write, the list of the
# included files refused for being one of them), or None.
_OUTPUTS = contextvars.ContextVar("tarvo_include_outputs", default=None)


@contextlib.contextmanager
def confined_to(roots):
    """Within the block, an included file must lie inside `roots` (after its
    links are followed), as the MCP servers' own paths must."""
    token = _ROOTS.set(list(roots))
    try:
        yield
    finally:
        _ROOTS.reset(token)


@contextlib.contextmanager
def refused():
    """Within the block, no included file is read (a model a language model
    wrote: the compiler's reports go back to its provider)."""
    token = _ROOTS.set(())
    try:
        yield
    finally:
        _ROOTS.reset(token)


@contextlib.contextmanager
def sparing(paths):
    """Within the block, no file at one of `paths` (files the caller is about
    to write) is read as an included file: writing it would destroy an input.
    Yields the list of the included files refused so."""
    refused_names = []
    token = _OUTPUTS.set(([i for i in map(identity, paths) if i is not None], refused_names))
    try:
        yield refused_names
    finally:
        _OUTPUTS.reset(token)


def identity(path):
    """What names one file however it is reached (a symbolic link, a hard
    link, another spelling): its device and inode; for a file not there yet,
    its folder's and its own name. None when not even the folder is there."""
    real = os.path.realpath(path)
    try:
        st = os.stat(real)
        return st.st_dev, st.st_ino, None
    except OSError:
        pass
    try:
        st = os.stat(os.path.dirname(real))
    except OSError:
        return None
    return st.st_dev, st.st_ino, os.path.basename(real)


def refusing(func):
    """`func` run with no included file read (see `refused`)."""

    def run(*args):
        with refused():
            return func(*args)

    return run


def confining(roots, func):
    """`func` run with its includes confined to `roots`."""

    def run(*args):
        with confined_to(roots):
            return func(*args)

    return run


def key_of(path):
    """What tells two paths to the same file apart from two files. Raises
    ValueError where a link on the path changes while it is followed (a file
    swapped for a link, or back, meanwhile: the links are read after a
    check that the name is one)."""
    try:
        return os.path.realpath(path)
    except OSError:
        raise ValueError(f"{path!r} changed while its symbolic links were followed") from None


def read(name, including):
    """(name as reported, key, text) of the file `name` that the file named
    `including` includes: relative to that file's folder, else (a model text
    without a file) to the working folder. Raises ValueError with the reason
    when the file cannot or may not be read."""
    path = os.path.normpath(os.path.join(os.path.dirname(including) if including else "", name))
    roots = _ROOTS.get()
    if roots == ():
        raise ValueError("a generated model may not include files: write its declarations in the model")
    outputs = _OUTPUTS.get()
    if outputs is not None and os.path.exists(path) and identity(path) in outputs[0]:
        outputs[1].append(path)
        raise ValueError(f"{path} is the file the output goes to")
    if roots is not None:
        from ._mcp_bounds import read_text

        text = read_text(path, roots, "included file")
    else:
        from ._solve import _read

        try:
            if not os.path.isfile(path):
                raise ValueError(f"{path} is not a file" if os.path.exists(path) else f"{path} does not exist")
            text = _read(path)
        except OSError as exc:
            raise ValueError(f"{path}: {exc.strerror}") from None
    if text.startswith("\ufeff"):
        text = text[1:]
    return path, key_of(path), text.replace("\r\n", "\n").replace("\r", "\n")


def place(files, lineno):
    """(index of the file, line in that file) of line `lineno` of the text."""
    for k in range(len(files) - 1, -1, -1):
        first, count = files[k][1], files[k][2]
        if first <= lineno < first + count or k == 0:
            return k, lineno - first + 1
    return 0, lineno


def _shown(files, k):
    return files[k][0] or "the model"


def chain(files, k):
    """ "included from b.mod:2, from model.mod:5" for file `k`."""
    steps = []
    while files[k][3] >= 0:
        parent = files[k][3]
        _, line = place(files, files[k][4])
        name = files[parent][0]
        steps.append(f"{name}:{line}" if name else f"the model at line {line}")
        k = parent
    return "included from " + ", from ".join(steps)


_LINE = re.compile(r"\bline (\d+)\b")


def in_files(files, message):
    """`message` with each "line N" that falls in an included file said as
    "line L of name"."""

    def local(m):
        k, line = place(files, int(m.group(1)))
        return m.group(0) if k == 0 else f"line {line} of {_shown(files, k)}"

    return _LINE.sub(local, message)


def syntax_report(files, brief, line, column, report):
    """(report, file name, line) of a syntax error at `line` of the text, or
    None when the line is the model's own."""
    k, local = place(files, line)
    if k == 0:
        return None
    name = _shown(files, k)
    rest = report[report.find("\n") :] if "\n" in report else ""
    if rest:
        # The excerpt's gutter shows the line of the file.
        parts = rest.split("\n")
        old, new = str(line), str(local)
        if len(parts) > 1 and parts[1].startswith(f" {old} | "):
            parts[1] = f" {new} | " + parts[1][len(old) + 4 :]
        if len(parts) > 2:
            parts[2] = " " + " " * len(new) + parts[2][len(old) + 1 :]
        rest = "\n".join(parts)
    text = f"{name}:{local}:{column}: {in_files(files, brief)}.{rest}\n ({chain(files, k)})"
    return text, name, local


def fault_message(files, message, lineno, text):
    """(message, line, file name) of a fault at `lineno` of the text that
    lies in an included file: "name:line: message", the line quoted, then
    the chain; None when the line is the model's own."""
    k, local = place(files, lineno)
    if k == 0:
        return None
    lines = text.split("\n")
    quoted = lines[lineno - 1][:200] if 0 < lineno <= len(lines) else ""
    said = f" at line {lineno})"
    cut = message.rfind(said)
    if cut >= 0:
        message = message[:cut] + ")" + message[cut + len(said) :]
    name = _shown(files, k)
    return f"{name}:{local}: {in_files(files, message)}\n {local} | {quoted}\n ({chain(files, k)})", local, name
