"""What the MCP servers' tools may reach, and how much and how long.

An agent's requests may carry text from anywhere, so every path a tool reads
or writes must lie, after links are followed, inside the allowed roots: the
roots the client declares through the protocol when it declares any, else the
server's working folder and the folders listed in TARVO_MCP_ROOTS. Files are
read only when regular and not larger than a limit; writes only replace
model, data or JSON files. Compiles and solves run in a child process that is
killed at its time limit or when the request is cancelled, so the server
keeps answering meanwhile, and their replies are bounded in size.

Limits come from the environment (read at each call):
TARVO_MCP_MAX_FILE_BYTES, TARVO_MCP_MAX_REPLY_BYTES, TARVO_MCP_MAX_TIME_LIMIT."""
import json
import math
import os
import pickle
import signal
import stat
import time
from urllib.parse import unquote, urlparse

ROOTS_VAR = "TARVO_MCP_ROOTS"
MAX_FILE_VAR = "TARVO_MCP_MAX_FILE_BYTES"
MAX_REPLY_VAR = "TARVO_MCP_MAX_REPLY_BYTES"
MAX_TIME_VAR = "TARVO_MCP_MAX_TIME_LIMIT"

DEFAULT_TIME_LIMIT = 60.0
_DEFAULTS = {MAX_FILE_VAR: 32_000_000, MAX_REPLY_VAR: 8_000_000, MAX_TIME_VAR: 600.0}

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


def confined(path, roots, role):
    """`path` (as the tool was given it) resolved through its links; Refused
    unless it lies inside one of `roots`."""
    real = os.path.realpath(path)
    for root in roots:
        if real == root or real.startswith(root.rstrip(os.sep) + os.sep):
            return real
    where = ", ".join(roots) if roots else "none"
    raise Refused(f"{role} {path!r} is outside the folders this server may reach ({where}): a path must lie, "
                  f"after its links are followed, inside a root the client declares, else inside the server's "
                  f"working folder or a folder listed in {ROOTS_VAR}")


# ---------------------------------------------------------------------------
# Reading and writing

def _regular_size(st, path, role):
    if not stat.S_ISREG(st.st_mode):
        raise Refused(f"{role} {path!r} is not a regular file; the server reads only regular files")
    cap = int(limit(MAX_FILE_VAR))
    if st.st_size > cap:
        raise Refused(f"{role} {path!r} is {st.st_size} bytes, more than the {cap} bytes the server reads "
                      f"(raise the limit with {MAX_FILE_VAR})")
    return cap


def readable_file(path, roots, role, suffixes=None):
    """The resolved path of a regular file inside `roots` no larger than the
    file limit (and named with one of `suffixes` when given); Refused
    otherwise (the file is not read)."""
    real = confined(path, roots, role)
    if suffixes and not real.lower().endswith(suffixes):
        raise Refused(f"{role} {path!r} does not end in {', '.join(suffixes)}; the server reads only model, data "
                      f"and JSON files for this tool")
    try:
        st = os.stat(real)
    except OSError as exc:
        raise Refused(f"{role} {path!r} cannot be read: {exc.strerror}") from None
    _regular_size(st, path, role)
    return real


def read_text(path, roots, role):
    """The UTF-8 text of a regular file inside `roots`, read up to the file
    limit; Refused for anything else."""
    real = confined(path, roots, role)
    try:
        fd = os.open(real, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_NOFOLLOW", 0))
    except OSError as exc:
        raise Refused(f"{role} {path!r} cannot be read: {exc.strerror}") from None
    with os.fdopen(fd, "rb") as f:
        cap = _regular_size(os.fstat(fd), path, role)
        data = f.read(cap + 1)
    if len(data) > cap:
        raise Refused(f"{role} {path!r} is more than the {cap} bytes the server reads "
                      f"(raise the limit with {MAX_FILE_VAR})")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        raise Refused(f"{role} {path!r} is not UTF-8 text") from None


def writable_file(path, roots, role):
    """The resolved path a tool may write: inside `roots`, named *.mod,
    *.dat or *.json, and not an existing file of another kind."""
    real = confined(path, roots, role)
    if not real.lower().endswith(WRITABLE_SUFFIXES):
        raise Refused(f"{role} {path!r} does not end in {', '.join(WRITABLE_SUFFIXES)}; the server writes only "
                      f"model, data and JSON files")
    if os.path.lexists(real) and not os.path.isfile(real):
        raise Refused(f"{role} {path!r} exists and is not a regular file; the server replaces only regular files")
    return real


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
        raise Refused(f"time_limit {seconds:g} s is more than the {most:g} s this server allows "
                      f"(raise the maximum with {MAX_TIME_VAR})")
    return float(seconds)


def default_time_limit():
    return min(DEFAULT_TIME_LIMIT, limit(MAX_TIME_VAR))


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


def _outcome(func, args, max_reply):
    try:
        result = func(*args)
        size = reply_size(result)
        if size > max_reply:
            return ("error", Refused(f"The reply would be {size} bytes, more than the {max_reply} bytes this "
                                     f"server sends (raise the limit with {MAX_REPLY_VAR})"))
        return ("ok", result)
    except BaseException as exc:  # everything goes back to the server
        return ("error", _portable(exc))


def _child(fd, func, args, max_reply):
    """The forked child: the outcome pickled onto `fd`, then out at once
    (nothing of the server's own state, such as its standard input, is
    touched on the way)."""
    try:
        outcome = _outcome(func, args, max_reply)
        try:
            payload = pickle.dumps(outcome)
        except Exception as exc:
            payload = pickle.dumps(("error", RuntimeError(f"The result could not be sent back: {exc}")))
        view = memoryview(payload)
        while view:
            view = view[os.write(fd, view):]
    finally:
        os._exit(0)


async def in_child(func, args, seconds, what):
    """`func(*args)` in a forked child process; its result, or its exception
    raised here. The child is killed when `seconds` pass (TimeoutError) or
    when the awaiting request is cancelled."""
    anyio = __import__("anyio")
    max_reply = int(limit(MAX_REPLY_VAR))
    if not hasattr(os, "fork"):
        return await in_thread(lambda: _unwrap(_outcome(func, args, max_reply)))
    read_fd, write_fd = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_fd)
        _child(write_fd, func, args, max_reply)
    os.close(write_fd)
    os.set_blocking(read_fd, False)
    deadline = time.monotonic() + seconds
    chunks, ended, status = [], False, None
    try:
        while not ended:
            try:
                chunk = os.read(read_fd, 1 << 20)
            except BlockingIOError:
                if time.monotonic() >= deadline:
                    raise TimeoutError(f"The {what} did not finish within its time limit of {seconds:g} s and "
                                       f"was stopped (pass a larger time_limit, up to the server's maximum of "
                                       f"{limit(MAX_TIME_VAR):g} s set by {MAX_TIME_VAR})") from None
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
        _, status = os.waitpid(pid, 0)
    if not chunks:
        raise RuntimeError(f"The {what} ended without an answer (its process ended with status {status})")
    return _unwrap(pickle.loads(b"".join(chunks)))


def _unwrap(outcome):
    kind, value = outcome
    if kind == "error":
        raise value
    return value
