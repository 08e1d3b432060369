"""The MCP servers' scratch folders: where a request's model texts and its
child's temporary files go, removed when the request ends, when the server
is ended by a signal (SIGTERM, SIGHUP, SIGINT), and, for a server killed
outright, by the next server to start with the same temporary folder.

Offers `scratch_folder(kind)`; `child_started(pid)`, `child_ended(pid)`
and `signals_held()` for the server's forks, `forget_in_child()` for the
child; `remove_left_scratch()` and `end_cleanly_on_signals()` for the
server's start."""

import contextlib
import fcntl
import os
import re
import shutil
import signal
import stat
import tempfile
import time

# Each folder is locked (flock on the folder itself) while it is in use, so
# that a server started later can tell the folders of a server that is gone
# (killed before it could remove them): their lock is free. A PID in the
# name would not tell it: a PID names a process of one PID namespace only,
# and servers in a container may share the host's temporary folder.
_SCRATCH = re.compile(r"tarvo_mcp_(work|gen|read)_\d+_")
# A folder is made under a name of its own and locked before it takes its
# name above, so that no later server sees it unlocked while it is in use;
# one left under that first name (its maker killed in between) is removed
# once it is this old.
_PENDING_PREFIX = "tarvo_mcp_new_"
_PENDING = re.compile(_PENDING_PREFIX)
_PENDING_SECONDS = 3600

# What this server has made and not yet removed: its folders (under their
# current names) and the children that write into them. Only the event
# loop's thread changes them, and a signal's handler runs on that thread
# too, between two of its steps: where a folder or a child exists before it
# is listed, the handler waits for the end of that step (signals_held).
_folders = set()
_children = set()
_held = [0]
_pending = []


def _prefix(kind):
    return f"tarvo_mcp_{kind}_{os.getpid()}_"


@contextlib.contextmanager
def scratch_folder(kind):
    """A folder of the server's own under the temporary folder, locked while
    in use and removed after."""
    with signals_held():
        made = tempfile.mkdtemp(prefix=_PENDING_PREFIX)
        _folders.add(made)
    folder, fd = made, None
    try:
        fd = os.open(made, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(fd, fcntl.LOCK_EX)
        named = os.path.join(os.path.dirname(made), _prefix(kind) + os.path.basename(made)[len(_PENDING_PREFIX) :])
        _folders.add(named)  # (before the rename: whichever name it has is known)
        os.rename(made, named)
        _folders.discard(made)
        folder = named
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        _folders.discard(folder)
        if fd is not None:
            os.close(fd)


@contextlib.contextmanager
def signals_held():
    """An ending signal that comes meanwhile is acted on at the end of the
    block (the block lists what it makes before it ends)."""
    _held[0] += 1
    try:
        yield
    finally:
        _held[0] -= 1
        if not _held[0] and _pending:
            _end(_pending[0], None)


def child_started(pid):
    _children.add(pid)


def child_ended(pid):
    """Called before the child is reaped, so that its PID, once free for
    another process, is never signalled from here."""
    _children.discard(pid)


def forget_in_child():
    """In a forked child: what the server made is not the child's to remove
    (the server does that), and a signal ends the child as it would any
    process."""
    _folders.clear()
    _children.clear()
    for sig in _ENDING:
        if signal.getsignal(sig) is _end:
            signal.signal(sig, signal.SIG_DFL)


# ---------------------------------------------------------------------------
# Ending by a signal

_ENDING = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)
_server = [None]


def end_cleanly_on_signals():
    """From now on a signal that would end the server (SIGTERM, SIGHUP,
    SIGINT, where not ignored or taken by someone else) first stops its
    children and removes its scratch folders, then ends it as the signal
    would have. Folders of other servers are never touched."""
    _server[0] = os.getpid()
    for sig in _ENDING:
        if signal.getsignal(sig) in (signal.SIG_DFL, signal.default_int_handler):
            signal.signal(sig, _end)


def _end(signum, frame):
    if os.getpid() == _server[0]:  # (not a child forked a moment ago)
        if _held[0]:
            _pending.append(signum)
            return
        for pid in list(_children):
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)  # gone before its folder is removed: it writes nothing more there
        for folder in list(_folders):
            shutil.rmtree(folder, ignore_errors=True)
    # Ended by the signal itself, so that whoever sent it sees it did.
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


# ---------------------------------------------------------------------------
# What servers that are gone left


def remove_left_scratch():
    """Removes the folders of servers that ended without removing them (the
    model texts of their requests): folders of ours, named as ours, that no
    live process holds locked. Anything it cannot read is left as it is; it
    never stops the server."""
    try:
        names = os.listdir(tempfile.gettempdir())
    except OSError:
        return
    for name in names:
        pending = bool(_PENDING.match(name))
        if not (pending or _SCRATCH.match(name)):
            continue
        try:
            _remove_if_left(os.path.join(tempfile.gettempdir(), name), pending)
        except Exception:  # (someone else's file, a race with its owner: not ours to judge)
            continue


def _remove_if_left(path, pending):
    st = os.lstat(path)
    if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.getuid():
        return
    if pending and time.time() - st.st_mtime < _PENDING_SECONDS:
        return
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
    try:
        if os.fstat(fd).st_ino != st.st_ino:
            return  # (swapped since it was looked at)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return  # a live server's
        shutil.rmtree(path, ignore_errors=True)
    finally:
        os.close(fd)
