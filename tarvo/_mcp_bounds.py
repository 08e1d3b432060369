"""What the MCP servers' tools may reach, and how much and how long.

An agent's requests may carry text from anywhere, so every path a tool reads
or writes must lie inside the allowed roots: the roots the client declares
through the protocol when it declares any, else the server's working folder
and the folders listed in TARVO_MCP_ROOTS. A file is opened once, from its
root down without following any link below the root, and then read or
written only through that descriptor. Files are read only when regular and
not larger than a limit; a fault in a file not named .mod or .dat is placed
but not quoted. What is sent to a language model's provider is a model
(.mod) and a data (.dat) file only, never a hidden one or one in a hidden
folder. Writes make model, data or JSON files, never hidden ones or
in hidden folders, and replace a file only when the call asks for it, by a
new file renamed over it (never written into). A regular file of more than
one hard link is taken as lying outside the roots, for reads and writes.
Compiles, solves and generations run in a child process that is killed at
its time limit, past its memory limit, or when the request is cancelled, so
the server keeps answering meanwhile; a fixed number of children run at
once and further requests wait their turn; replies are bounded in size.

Limits come from the environment (read at each call):
TARVO_MCP_MAX_FILE_BYTES, TARVO_MCP_MAX_REPLY_BYTES, TARVO_MCP_MAX_TIME_LIMIT,
TARVO_MCP_MAX_MEMORY_BYTES, TARVO_MCP_MAX_CHILDREN."""

import collections
import contextlib
import contextvars
import errno
import json
import math
import os
import pickle
import signal
import stat
import tempfile
import threading
import time
from urllib.parse import unquote, urlparse

from ._mcp_scratch import child_ended, child_started, forget_in_child, scratch_folder, signals_held

ROOTS_VAR = "TARVO_MCP_ROOTS"
MAX_FILE_VAR = "TARVO_MCP_MAX_FILE_BYTES"
MAX_REPLY_VAR = "TARVO_MCP_MAX_REPLY_BYTES"
MAX_TIME_VAR = "TARVO_MCP_MAX_TIME_LIMIT"
MAX_MEMORY_VAR = "TARVO_MCP_MAX_MEMORY_BYTES"
MAX_CHILDREN_VAR = "TARVO_MCP_MAX_CHILDREN"

# The most refinement rounds a generation may ask for: each round resends
# the whole conversation to the provider.
MAX_ITERATIONS = 20

DEFAULT_TIME_LIMIT = 60.0
_DEFAULTS = {
    MAX_FILE_VAR: 32_000_000,
    MAX_REPLY_VAR: 8_000_000,
    MAX_TIME_VAR: 600.0,
    MAX_MEMORY_VAR: 2_000_000_000,
    MAX_CHILDREN_VAR: 4,
}

# The only files a tool may replace.
WRITABLE_SUFFIXES = (".mod", ".dat", ".json")

_POLL_SECONDS = 0.02


class Refused(ValueError):
    """A request beyond what the server allows: the message names the path
    or the limit, and the rule."""


def limit(var):
    """The limit `var` sets, else its default."""
    text = os.environ.get(var, "").strip()
    if not text:
        return _DEFAULTS[var]
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (value > 0 and math.isfinite(value)):
        raise Refused(f"{var} must be a positive number, got {text!r}")
    return value


# ---------------------------------------------------------------------------
# Roots


def _fallback_roots():
    listed = [p for p in os.environ.get(ROOTS_VAR, "").split(os.pathsep) if p.strip()]
    return [os.path.realpath(p) for p in [os.getcwd(), *listed]]


def _client_declares_roots(session):
    params = getattr(session, "client_params", None)
    return params is not None and params.capabilities.roots is not None


async def allowed_roots(ctx):
    """The folders a tool called with the FastMCP context `ctx` may reach
    (absolute, links resolved). Without a request (`ctx` None, a call in
    process) the fallback roots apply."""
    session = None
    if ctx is not None:
        try:
            session = ctx.session
        except ValueError:  # no request in progress
            session = None
    if session is None or not _client_declares_roots(session):
        return _fallback_roots()
    declared = (await session.list_roots()).roots
    roots = []
    for root in declared:
        uri = urlparse(str(root.uri))
        if uri.scheme == "file" and uri.netloc in ("", "localhost"):
            roots.append(os.path.realpath(unquote(uri.path)))
    return roots


def _outside(path, roots, role):
    where = ", ".join(roots) if roots else "none"
    return Refused(
        f"{role} {path!r} is outside the folders this server may reach ({where}): a path must lie, "
        f"after its links are followed, inside a root the client declares, else inside the server's "
        f"working folder or a folder listed in {ROOTS_VAR}"
    )


def confined(path, roots, role):
    """`path` (as the tool was given it) resolved through its links; Refused
    unless it lies inside one of `roots`."""
    real = _real(path, role)
    for root in roots:
        if real == root or real.startswith(root.rstrip(os.sep) + os.sep):
            return real
    raise _outside(path, roots, role)


def _real(path, role):
    """`path` with its links followed; Refused where a link on it changes
    while it is followed (a file swapped for a link, or back, meanwhile)."""
    try:
        return os.path.realpath(path)
    except OSError:
        raise Refused(
            f"{role} {path!r} changed while its symbolic links were followed; the server follows no "
            f"links inside its roots"
        ) from None


def _below_root(path, roots):
    """(root, names of the folders and the file below it) of `path`, taken
    as written: the links above the root count, none below it does. None
    when no root holds it."""
    full = os.path.abspath(path)
    steps = [full]
    while os.path.dirname(steps[-1]) != steps[-1]:
        steps.append(os.path.dirname(steps[-1]))
    for step in reversed(steps):  # the outermost root first
        real = _real(step, "the path")
        if real in roots:
            rest = os.path.relpath(full, step)
            return real, ([] if rest == os.curdir else rest.split(os.sep))
    return None


# ---------------------------------------------------------------------------
# Reading and writing: each file is opened once, from its root's own
# descriptor down, one folder at a time and following no link, and then read
# or written only through that descriptor; a file swapped for a link between
# the checks and the use is refused, never followed.

# The files whose text a fault may quote.
QUOTED_SUFFIXES = (".mod", ".dat")

_DIR_FLAGS = os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | getattr(os, "O_CLOEXEC", 0)
_NOFOLLOW = getattr(os, "O_NOFOLLOW", 0)
_BY_DESCRIPTOR = os.open in os.supports_dir_fd and _NOFOLLOW != 0

# The names of the files read by the call in progress (see quoting_models_only).
_READ_NAMES = contextvars.ContextVar("tarvo_mcp_read_names", default=None)


def _exists(path, role):
    return Refused(f"{role} {path!r} exists; the server replaces a file only when the call asks for it (replace=true)")


def _not_regular(path, role):
    return Refused(f"{role} {path!r} exists and is not a regular file; the server replaces only regular files")


def _why_not(exc, path, role, doing):
    if exc.errno in (errno.ELOOP, errno.ENOTDIR, errno.EMLINK):
        return Refused(
            f"{role} {path!r} is, or lies in a folder that is, a symbolic link (or not a folder); "
            f"the server follows no links inside its roots"
        )
    if exc.errno == errno.EEXIST:
        return _exists(path, role)
    return Refused(f"{role} {path!r} cannot be {doing}: {exc.strerror}")


def _folder_below(path, roots, role, doing):
    """(descriptor of the folder holding `path`, opened from its root down,
    and the file's name in it); the caller closes the descriptor. Refused
    when no root holds it or a link is met. The name is None where `path`
    is the root itself."""
    found = _below_root(path, roots)
    if found is None:
        raise _outside(path, roots, role)
    root, names = found
    folder = None
    try:
        folder = os.open(root, _DIR_FLAGS)
        for name in names[:-1]:
            inner = os.open(name, _DIR_FLAGS | _NOFOLLOW, dir_fd=folder)
            os.close(folder)
            folder = inner
    except OSError as exc:
        if folder is not None:
            os.close(folder)
        raise _why_not(exc, path, role, doing) from None
    return folder, (names[-1] if names else None)


def _open_below(path, roots, role, flags, doing):
    """A descriptor of `path` opened with `flags` from its root down (the
    caller closes it); Refused when no root holds it or a link is met."""
    if not _BY_DESCRIPTOR:  # no openat here: checked by name
        try:
            return os.open(confined(path, roots, role), flags, 0o666)
        except OSError as exc:
            raise _why_not(exc, path, role, doing) from None
    folder, name = _folder_below(path, roots, role, doing)
    try:
        if name is None:
            return os.dup(folder)
        return os.open(name, flags | _NOFOLLOW | getattr(os, "O_CLOEXEC", 0), 0o666, dir_fd=folder)
    except OSError as exc:
        raise _why_not(exc, path, role, doing) from None
    finally:
        os.close(folder)


def _linked_elsewhere(st, path, role):
    """Refused for a regular file of more than one name: a hard link may give
    a file outside the roots a name inside them, and nothing tells where its
    other names lie, so it is taken as lying outside."""
    if stat.S_ISREG(st.st_mode) and st.st_nlink > 1:
        raise Refused(
            f"{role} {path!r} has {st.st_nlink} hard links, so it may be a file from outside the folders "
            f"this server may reach; the server reads and replaces only files of one link"
        )


def _regular_size(st, path, role):
    if not stat.S_ISREG(st.st_mode):
        raise Refused(f"{role} {path!r} is not a regular file; the server reads only regular files")
    cap = int(limit(MAX_FILE_VAR))
    if st.st_size > cap:
        raise Refused(
            f"{role} {path!r} is {st.st_size} bytes, more than the {cap} bytes the server reads "
            f"(raise the limit with {MAX_FILE_VAR})"
        )
    return cap


def read_bytes(path, roots, role):
    """The bytes of a regular file inside `roots`, no larger than the file
    limit; Refused for anything else."""
    confined(path, roots, role)
    fd = _open_below(path, roots, role, os.O_RDONLY | os.O_NONBLOCK, "read")
    try:
        st = os.fstat(fd)
        cap = _regular_size(st, path, role)
        _linked_elsewhere(st, path, role)
        chunks, size = [], 0
        while size <= cap:
            chunk = os.read(fd, min(1 << 20, cap + 1 - size))
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
    finally:
        os.close(fd)
    if size > cap:
        raise Refused(
            f"{role} {path!r} is more than the {cap} bytes the server reads (raise the limit with {MAX_FILE_VAR})"
        )
    names = _READ_NAMES.get()
    if names is not None:
        names.append(str(path))
    return b"".join(chunks)


def read_for_provider(path, roots, role, suffix):
    """The bytes of a model (`suffix` ".mod") or data (".dat") file inside
    `roots`, read to be sent to a language model's provider: only a file
    named as the compiler's model or data, neither hidden nor in a hidden
    folder below its root (where keys, tokens and settings are kept);
    Refused for anything else, before it is opened."""
    real = confined(path, roots, role)
    kind = "model" if suffix == ".mod" else "data"
    if not (str(path).lower().endswith(suffix) and real.lower().endswith(suffix)):
        raise Refused(
            f"{role} {path!r} does not end in {suffix}; the server sends a provider only the model (.mod) "
            f"and data (.dat) files it is given, so a {kind} file must be named {suffix}"
        )
    _refuse_hidden(path, roots, real, role, "sends a provider")
    return read_bytes(path, roots, role)


def _refuse_hidden(path, roots, real, role, does):
    """Refused where the file, or a folder below its root, is hidden (where
    keys, tokens and settings are kept)."""
    found = _below_root(path, roots)
    if any(name.startswith(".") for name in (found[1] if found else [os.path.basename(real)])):
        raise Refused(f"{role} {path!r} is hidden or lies in a hidden folder; the server {does} no such file")


def read_text(path, roots, role):
    """The UTF-8 text of a regular file inside `roots`, read up to the file
    limit; Refused for anything else."""
    try:
        return read_bytes(path, roots, role).decode("utf-8")
    except UnicodeDecodeError:
        raise Refused(f"{role} {path!r} is not UTF-8 text") from None


def read_model_text(path, roots, role):
    """As read_text, but a file that is not UTF-8 is read as Latin-1 (said
    once), as a solve reads it."""
    from ._solve import decoded

    return decoded(read_bytes(path, roots, role), path)


def writable_file(path, roots, role, replace=False):
    """The resolved path a tool may write: inside `roots`, named *.mod,
    *.dat or *.json, in no hidden folder and not itself hidden, and either
    new or, when the call asks to replace it, an existing regular file."""
    real = confined(path, roots, role)
    if not real.lower().endswith(WRITABLE_SUFFIXES):
        raise Refused(
            f"{role} {path!r} does not end in {', '.join(WRITABLE_SUFFIXES)}; the server writes only "
            f"model, data and JSON files"
        )
    _refuse_hidden(path, roots, real, role, "writes")
    if os.path.lexists(path):
        if os.path.islink(path) or not os.path.isfile(path):
            raise _not_regular(path, role)
        if not replace:
            raise _exists(path, role)
        _linked_elsewhere(os.lstat(path), path, role)
    return real


def write_file(path, roots, role, data, replace=False):
    """Writes `data` (bytes, no more than the file limit) to `path` inside
    `roots`: a new file, or with `replace` an existing regular one."""
    cap = int(limit(MAX_FILE_VAR))
    if len(data) > cap:
        raise Refused(
            f"{role} {path!r} would be {len(data)} bytes, more than the {cap} bytes the server reads "
            f"or writes (raise the limit with {MAX_FILE_VAR}); nothing was written"
        )
    writable_file(path, roots, role, replace)
    if not _BY_DESCRIPTOR:  # no openat here: checked by name, written whole
        _write_new(confined(path, roots, role), data, path, role, replace)
        return
    folder, name = _folder_below(path, roots, role, "written")
    try:
        _write_new(name, data, path, role, replace, folder)
    finally:
        os.close(folder)


def _write_new(name, data, path, role, replace, folder=None):
    """`data` written into a new file beside `name` (in `folder`, a
    descriptor, when given) and renamed over it: an existing file is
    replaced, never written into, so no other name of its inode (a hard link
    from outside the roots) sees the write. Without `replace` the name must
    still be free when the new file takes it."""
    at = {} if folder is None else {"dir_fd": folder}
    scratch = f".{os.path.basename(name)}.{os.getpid()}.{threading.get_ident()}.tmp"
    if folder is None:
        scratch = os.path.join(os.path.dirname(name), scratch)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | _NOFOLLOW | getattr(os, "O_CLOEXEC", 0)
    try:
        fd = os.open(scratch, flags, 0o666, **at)
    except OSError as exc:
        raise _why_not(exc, path, role, "written") from None
    try:
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view) :]
        finally:
            os.close(fd)
        if replace:
            _replace_regular(scratch, name, path, role, at)
        else:
            # (a link, not a rename: it fails where the name was taken meanwhile)
            try:
                os.link(scratch, name, src_dir_fd=folder, dst_dir_fd=folder, follow_symlinks=False)
            except OSError as exc:
                raise _why_not(exc, path, role, "written") from None
    finally:
        try:
            os.unlink(scratch, **at)
        except FileNotFoundError:
            pass


def _replace_regular(scratch, name, path, role, at):
    """Renames `scratch` over `name` where `name` is absent or a regular file
    of one link (checked without following a link)."""
    try:
        st = os.stat(name, follow_symlinks=False, **at)
    except FileNotFoundError:
        st = None
    if st is not None:
        if not stat.S_ISREG(st.st_mode):
            raise _not_regular(path, role)
        _linked_elsewhere(st, path, role)
    os.rename(scratch, name, src_dir_fd=at.get("dir_fd"), dst_dir_fd=at.get("dir_fd"))


_GIVEN = contextvars.ContextVar("tarvo_mcp_given_texts", default=None)


def reading_given(texts, func):
    """`func` run with the files named in `texts` (name -> text, read through
    their descriptors) taken from there by a solve, not opened again by name."""
    from . import _solve

    if not getattr(_solve._read, "given_first", False):
        by_name = _solve._read

        def read(path):
            given = _GIVEN.get()
            return given[str(path)] if given and str(path) in given else by_name(path)

        read.given_first = True
        _solve._read = read

    def run(*args):
        token = _GIVEN.set(texts)
        try:
            return func(*args)
        finally:
            _GIVEN.reset(token)

    return run


def quoting_models_only(func, model=None, data=None):
    """`func` whose faults, when a file it read (the `model` and `data` files,
    or an included file) is not named .mod or .dat, say only where they are:
    such a file may hold anything, and its text is not shown. A model given
    as text (no `model` file) is held to the same rule for what it includes."""

    def run(*args):
        token = _READ_NAMES.set([])
        try:
            return func(*args)
        except Refused:
            raise
        except Exception as exc:
            read = [model, data, *_READ_NAMES.get()]
            others = [n for n in read if n and not n.lower().endswith(QUOTED_SUFFIXES)]
            if not others:
                raise
            raise _unquoted(exc, model or "the model text", data or "the data text", others) from None
        finally:
            _READ_NAMES.reset(token)

    return run


def _unquoted(exc, model, data, others):
    name = getattr(exc, "filename", None)
    if name == "<data>" or (not name and getattr(exc, "source", None) == "data"):
        name = data
    elif not name or name.startswith("<"):
        name = model
    line, column = getattr(exc, "lineno", None), getattr(exc, "column", None)
    where = (
        name
        + (f":{line}" if isinstance(line, int) else "")
        + (f":{column}" if isinstance(line, int) and isinstance(column, int) else "")
    )
    shown = ", ".join(repr(os.path.basename(n)) for n in dict.fromkeys(others))
    message = (
        f"{where}: {type(exc).__name__} here; its message is not shown, because the server quotes only "
        f"files named .mod or .dat and {shown} is not one"
    )
    try:
        return type(exc)(message)
    except Exception:
        return ValueError(message)


# ---------------------------------------------------------------------------
# Work in a child process


async def in_thread(func, *args):
    """`func(*args)` on a worker thread while the server answers other requests."""
    anyio = __import__("anyio")
    return await anyio.to_thread.run_sync(lambda: func(*args))


def time_limit_of(seconds):
    """The time limit in seconds a tool was given, checked against the
    server's maximum."""
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError(f"Argument 'time_limit' has incorrect type (expected float, got {type(seconds).__name__})")
    most = limit(MAX_TIME_VAR)
    if not (seconds > 0 and math.isfinite(seconds)):
        raise Refused(f"time_limit must be a positive number of seconds, got {seconds!r}")
    if seconds > most:
        raise Refused(
            f"time_limit {seconds:g} s is more than the {most:g} s this server allows "
            f"(raise the maximum with {MAX_TIME_VAR})"
        )
    return float(seconds)


def iterations_of(rounds):
    """The number of refinement rounds a tool was given (a number, its type
    already checked), at most MAX_ITERATIONS."""
    if int(rounds) > MAX_ITERATIONS:
        raise Refused(f"iterations {int(rounds)} is more than the {MAX_ITERATIONS} rounds this server allows")
    return int(rounds)


def default_time_limit():
    """The time limit of a tool that takes none."""
    return min(DEFAULT_TIME_LIMIT, limit(MAX_TIME_VAR))


def fixed_limit_note():
    """Why a tool that takes no time_limit stopped where it did."""
    if limit(MAX_TIME_VAR) < DEFAULT_TIME_LIMIT:
        return f"this tool takes no time_limit; the server's maximum, set by {MAX_TIME_VAR}, applies"
    return f"this tool takes no time_limit; the server allows it {DEFAULT_TIME_LIMIT:g} s"


def reply_size(value):
    """The size in bytes of `value` as the reply carries it (its JSON text)."""
    if isinstance(value, str):
        return len(value.encode("utf-8", "surrogatepass"))
    return len(json.dumps(value, default=str).encode("utf-8", "surrogatepass"))


def _portable(exc):
    """`exc` itself when it survives pickling, else a RuntimeError with its text."""
    try:
        pickle.loads(pickle.dumps(exc))
        return exc
    except Exception:
        return RuntimeError(str(exc))


def _outcome(func, args, max_reply, what="work"):
    try:
        result = func(*args)
        size = reply_size(result)
        if size > max_reply:
            return (
                "error",
                Refused(
                    f"The reply would be {size} bytes, more than the {max_reply} bytes this "
                    f"server sends (raise the limit with {MAX_REPLY_VAR})"
                ),
            )
        return ("ok", result)
    except MemoryError:
        return ("error", _out_of_memory(what))
    except BaseException as exc:  # everything goes back to the server
        return ("error", _portable(exc))


def _out_of_memory(what):
    return Refused(
        f"The {what} needed more than the {int(limit(MAX_MEMORY_VAR))} bytes of memory a request may "
        f"use and was stopped (raise the limit with {MAX_MEMORY_VAR})"
    )


def _die_with(server):
    """The forked child ends when the server that forked it ends, however it
    ends (SIGKILL included): its time limit and memory watch live in the
    server, so a child past it would run unwatched."""
    try:
        import ctypes

        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except (OSError, AttributeError):  # not Linux: the server's own exit kills what it can
        pass
    if os.getppid() != server:  # (the server was gone before the signal was set)
        os._exit(0)


_PR_SET_PDEATHSIG = 1


def _child(fd, func, args, max_reply, what, scratch, server, deadline=None):
    """The forked child: the outcome pickled onto `fd`, then out at once
    (nothing of the server's own state, such as its standard input, is
    touched on the way). `deadline`: the time.monotonic() at which the
    server stops it, which a solve's second opinion keeps clear of."""
    try:
        forget_in_child()
        _die_with(server)
        if deadline is not None:
            try:
                from . import _solve_policy
            except ImportError:  # (no solve here: numpy missing)
                pass
            else:
                _solve_policy.DEADLINE = deadline
        if scratch is not None:
            tempfile.tempdir = scratch  # removed by the server however the child ends
        _limit_memory()
        outcome = _outcome(func, args, max_reply, what)
        try:
            payload = pickle.dumps(outcome)
        except Exception as exc:
            payload = pickle.dumps(("error", RuntimeError(f"The result could not be sent back: {exc}")))
        view = memoryview(payload)
        while view:
            view = view[os.write(fd, view) :]
    finally:
        os._exit(0)


def _limit_memory():
    """Without /proc to watch the child from the server, its address space is
    limited instead (a cruder measure: threads reserve much they never use)."""
    if os.path.isdir(f"/proc/{os.getpid()}"):
        return
    try:
        import resource
    except ImportError:
        return
    cap = int(limit(MAX_MEMORY_VAR))
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    if hard != resource.RLIM_INFINITY:
        cap = min(cap, hard)
    resource.setrlimit(resource.RLIMIT_AS, (cap, hard))


def _resident(pid):
    """The bytes of memory process `pid` holds (0 when it cannot be told)."""
    try:
        with open(f"/proc/{pid}/statm", "rb") as f:
            return int(f.read().split()[1]) * _PAGE
    except (OSError, ValueError, IndexError):
        return 0


_PAGE = os.sysconf("SC_PAGE_SIZE") if hasattr(os, "sysconf") else 4096


# Children running now, and the requests waiting for one, first come first.
_slots = threading.Lock()
_running = [0]
_queue = collections.deque()


async def _child_slot(deadline, timed_out):
    """Waits (until `deadline`) for fewer than the allowed number of
    children to run; the caller then holds a place until _free_slot."""
    anyio = __import__("anyio")
    most = int(limit(MAX_CHILDREN_VAR))
    turn = object()
    with _slots:
        _queue.append(turn)
    try:
        while True:
            with _slots:
                if _queue[0] is turn and _running[0] < most:
                    _queue.popleft()
                    _running[0] += 1
                    return
            if time.monotonic() >= deadline:
                raise timed_out()
            await anyio.sleep(_POLL_SECONDS)
    except BaseException:
        with _slots:
            if turn in _queue:
                _queue.remove(turn)
        raise


def _free_slot():
    with _slots:
        _running[0] -= 1


async def in_child(func, args, seconds, what, scratch=True, advice=None):
    """`func(*args)` in a forked child process with a memory limit; its
    result, or its exception raised here. Past the allowed number of children
    the request waits its turn. The child is killed when `seconds` pass from
    the request (TimeoutError) or when the awaiting request is cancelled;
    `seconds` None, for a tool that takes no time_limit, is the server's own
    limit. The TimeoutError says what the caller can do: `advice`, else pass
    a larger time_limit (or, without one, that the tool takes none). With
    `scratch` the child's temporary files go to a folder of its own, removed
    however it ends."""
    max_reply = int(limit(MAX_REPLY_VAR))
    if not hasattr(os, "fork"):
        return await in_thread(lambda: _unwrap(_outcome(func, args, max_reply, what)))
    given = seconds is not None
    if not given:
        seconds = default_time_limit()
    deadline = time.monotonic() + seconds
    if advice is None:
        advice = (
            f"pass a larger time_limit, up to the server's maximum of {limit(MAX_TIME_VAR):g} s set by {MAX_TIME_VAR}"
            if given
            else fixed_limit_note()
        )

    whose = "its" if given else "the server's"

    def timed_out():
        return TimeoutError(
            f"The {what} did not finish within {whose} time limit of {seconds:g} s and was stopped ({advice})"
        )

    await _child_slot(deadline, timed_out)
    try:
        with scratch_folder("work") if scratch else contextlib.nullcontext() as folder:
            chunks, status = await _run_child(func, args, max_reply, what, folder, deadline, timed_out)
    finally:
        _free_slot()
    if not chunks:
        raise RuntimeError(f"The {what} ended without an answer (its process ended with status {status})")
    return _unwrap(pickle.loads(b"".join(chunks)))


async def _run_child(func, args, max_reply, what, scratch, deadline, timed_out):
    anyio = __import__("anyio")
    read_fd, write_fd = os.pipe()
    server = os.getpid()
    with signals_held():  # (the child is listed before a signal can end the server)
        pid = os.fork()
        if pid:
            child_started(pid)
    if pid == 0:
        os.close(read_fd)
        _child(write_fd, func, args, max_reply, what, scratch, server, deadline)
    os.close(write_fd)
    os.set_blocking(read_fd, False)
    chunks, ended, status = [], False, None
    memory = int(limit(MAX_MEMORY_VAR))
    try:
        while not ended:
            try:
                chunk = os.read(read_fd, 1 << 20)
            except BlockingIOError:
                if time.monotonic() >= deadline:
                    raise timed_out() from None
                if _resident(pid) > memory:
                    raise _out_of_memory(what) from None
                await anyio.sleep(_POLL_SECONDS)
                continue
            if chunk:
                chunks.append(chunk)
            else:
                ended = True
    finally:
        os.close(read_fd)
        if not ended:
            os.kill(pid, signal.SIGKILL)
        child_ended(pid)
        _, status = os.waitpid(pid, 0)
    return chunks, status


async def generate_into(generate, targets, roots, replace, seconds):
    """`generate(model_out, data_out)` (a generation that writes a model and
    its data and returns its statistics) run in a child into a folder of the
    server's own; then the model and the data written to `targets` ((role,
    path), twice) through their descriptors, only when the compiler accepted
    the model and each is no larger than the file limit. Returns the
    statistics, naming the files written."""
    with scratch_folder("gen") as folder:
        outs = [os.path.join(folder, name) for name in ("model.mod", "data.dat")]
        stats = await in_child(generate, outs, seconds, "generation")
        if isinstance(stats, dict) and stats.get("success") is False:
            errors = stats.get("errors") or [{}]
            raise Refused(
                f"The compiler accepted none of the {stats.get('rounds')} models generated, so nothing "
                f"was written to {targets[0][1]!r} or {targets[1][1]!r}; its last report: "
                f"{errors[-1].get('error')}"
            )
        texts = [_generated(out, role) for out, (role, _) in zip(outs, targets)]
    for (role, path), data in zip(targets, texts):
        write_file(path, roots, role, data, replace)
    if isinstance(stats, dict):
        for key, (_, path) in zip(("model_file", "data_file"), targets):
            if key in stats:
                stats[key] = path
    return stats


def _generated(path, role):
    """The bytes a generation wrote to `path` in the server's own folder."""
    cap = int(limit(MAX_FILE_VAR))
    try:
        with open(path, "rb") as f:
            data = f.read(cap + 1)
    except OSError:
        raise Refused(f"The generation wrote no file for {role}; nothing was written") from None
    if len(data) > cap:
        raise Refused(
            f"The generated file for {role} is more than the {cap} bytes the server reads or writes "
            f"(raise the limit with {MAX_FILE_VAR}); nothing was written"
        )
    return data


async def on_copies(func, texts, seconds, what):
    """`func(*paths)` in a child (as `in_child`), the paths those of copies
    of `texts` ((name, bytes) pairs) in a folder of the server's own, removed
    after: what `func` opens by name is what was read and checked."""
    with scratch_folder("read") as folder:
        paths = []
        for n, (name, data) in enumerate(texts):
            paths.append(os.path.join(folder, f"{n}_{os.path.basename(name)}"))
            with open(paths[-1], "wb") as f:
                f.write(data)
        return await in_child(func, paths, seconds, what)


def _unwrap(outcome):
    kind, value = outcome
    if kind == "error":
        raise value
    return value
