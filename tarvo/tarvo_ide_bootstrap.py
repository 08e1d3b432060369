"""The desktop IDE: a small window with an OPL model editor and a data editor,
open and save for each, and a Solve button that solves the pair with
`tarvo.solve` and shows the results.

    OPLIDE(debug=False).mainloop()

tkinter is imported when a window is made, so this module, and the command
line that imports it, load on a machine without a display; making a window
there raises RuntimeError naming the missing display.
"""

import ctypes
import json
import logging
import os
import queue
import sys
import tempfile
import threading
import time
from pathlib import Path

from tarvo import _solvers

logger = logging.getLogger(__name__)

TITLE = "Tarvo IDE"
# The solver choices as the command line names them, and the key tarvo.solve takes.
SOLVERS = _solvers.CHOICES
# How long closing the window waits for a solve it stops (gurobipy's solve
# hears the stop only when it ends; past this wait it is left to the
# process's end, which it does not abort).
STOP_WAIT_SECONDS = 10


def _no_display_error(exc):
    display = os.environ.get("DISPLAY", "")
    why = f"the display {display!r} cannot be opened ({exc})" if display else "DISPLAY is not set"
    return RuntimeError(
        f"the desktop IDE needs a display, and {why}; on a machine without one, use 'tarvo solve MODEL [DATA]'"
    )


def result_summary(results):
    """One line for the status bar: the status and, when there is one, the objective."""
    if not isinstance(results, dict):
        return f"Solved: {results!r}"
    status = results.get("status", "no status")
    objective = results.get("objective_value")
    if objective is None:
        message = results.get("message")
        return f"{status}" + (f": {message}" if message else "")
    return f"{status}: objective {objective:g}" if isinstance(objective, (int, float)) else f"{status}: {objective}"


class OPLIDE:
    """The IDE window. `debug` turns on verbose logging on standard error."""

    def __init__(self, debug=False):
        self.debug = bool(debug)
        if self.debug:
            _verbose_logging()
        try:
            import tkinter as tk
            from tkinter import filedialog, scrolledtext, ttk
        except ImportError as exc:
            raise RuntimeError(
                "the desktop IDE needs tkinter, which this Python lacks (on Debian: apt-get install python3-tk)"
            ) from exc
        from tkinter import messagebox

        self._tk, self._filedialog, self._messagebox = tk, filedialog, messagebox
        try:
            self.root = tk.Tk(className="tarvo")
        except tk.TclError as exc:
            raise _no_display_error(exc) from exc
        self.root.title(TITLE)
        self.root.geometry("900x700")
        self.model_path = None
        self.data_path = None
        self.last_results = None  # the results map of the last solve, or the exception it raised
        self._done = queue.Queue()
        self._solving = False
        self._worker = None  # the thread of the solve running, if any
        # The text of each editor as last loaded or saved, to tell unsaved edits.
        self._kept = {"model": "", "data": ""}

        bar = ttk.Frame(self.root, padding=4)
        bar.pack(side=tk.TOP, fill=tk.X)
        for text, command in (
            ("Open model…", self.open_model),
            ("Save model", self.save_model),
            ("Open data…", self.open_data),
            ("Save data", self.save_data),
        ):
            ttk.Button(bar, text=text, command=command).pack(side=tk.LEFT, padx=2)
        self.solver = tk.StringVar(value=_solvers.DEFAULT_CHOICE)
        ttk.Label(bar, text="  Solver:").pack(side=tk.LEFT)
        ttk.Combobox(bar, textvariable=self.solver, values=list(SOLVERS), width=8, state="readonly").pack(
            side=tk.LEFT, padx=2
        )
        self.solve_button = ttk.Button(bar, text="Solve", command=self.solve)
        self.solve_button.pack(side=tk.LEFT, padx=8)

        # Packed before the panes, so that a small window cuts the panes, not the status bar.
        self.status = tk.StringVar(value="Open or type a model, then Solve (F5).")
        ttk.Label(self.root, textvariable=self.status, anchor=tk.W, padding=4).pack(side=tk.BOTTOM, fill=tk.X)

        panes = ttk.PanedWindow(self.root, orient=tk.VERTICAL)
        panes.pack(fill=tk.BOTH, expand=True)
        self.model_editor = self._pane(panes, scrolledtext, "Model (.mod)", height=16)
        self.data_editor = self._pane(panes, scrolledtext, "Data (.dat)", height=8)
        # (results and messages wrap at words: a long message is read whole)
        self.results_view = self._pane(panes, scrolledtext, "Results", height=10, wrap=tk.WORD)
        self.results_view.configure(state=tk.DISABLED)
        for editor in (self.model_editor, self.data_editor):
            editor.tag_configure("error", background="#ffd0d0")

        for key, command in (
            ("<Control-q>", self.quit),
            ("<Control-o>", self.open_model),
            ("<Control-s>", self.save_model),
            ("<F5>", self.solve),
        ):
            self.root.bind_all(key, lambda _event, c=command: c())
            # In an editor the key is ours alone: Tk's text widget would act on
            # it first (Ctrl+O opens a new line there, an unsaved edit).
            for editor in (self.model_editor, self.data_editor):
                editor.bind(key, lambda _event, c=command: self._key_only(c))
        self.root.protocol("WM_DELETE_WINDOW", self.quit)
        # Keys reach the window without a window manager too.
        self.root.after(100, self._take_focus)
        logger.debug("IDE window made (Tk %s)", tk.TkVersion)

    def _pane(self, panes, scrolledtext, title, height, wrap=None):
        frame = self._tk.LabelFrame(panes, text=title)
        wrap = wrap or self._tk.NONE
        text = scrolledtext.ScrolledText(frame, height=height, undo=True, wrap=wrap, font="TkFixedFont")
        text.pack(fill=self._tk.BOTH, expand=True)
        panes.add(frame, weight=height)
        return text

    def _key_only(self, command):
        """Runs the command of a key pressed in an editor and keeps the key
        from the editor, even when the command fails: the failure is reported
        as Tk reports any, and the text is left as it was."""
        try:
            command()
        except Exception:
            self.root.report_callback_exception(*sys.exc_info())
        return "break"

    def _take_focus(self):
        try:
            self.root.focus_force()
            self.model_editor.focus_set()
        except self._tk.TclError:
            pass

    # ---- the window

    def mainloop(self):
        """Runs the window until it is closed."""
        self.root.mainloop()

    def after(self, ms, func, *args):
        return self.root.after(ms, func, *args)

    def destroy(self):
        logger.debug("IDE window closed")
        self.root.destroy()
        self._stop_solve()

    def _stop_solve(self):
        """Stops a solve still running and waits for it: HiGHS's threads,
        left running, abort the process at its end."""
        worker = self._worker
        if worker is None or not worker.is_alive():
            return
        # A KeyboardInterrupt in the thread that waits for the solver cancels
        # the solve and waits for it, as Ctrl-C does.
        ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(worker.ident), ctypes.py_object(KeyboardInterrupt))
        worker.join(STOP_WAIT_SECONDS)
        logger.debug("solve %s as the window closed", "still running" if worker.is_alive() else "stopped")

    def unsaved(self):
        """The editors ("model", "data") whose text differs from what was
        last loaded or saved."""
        texts = {"model": self.model_text, "data": self.data_text}
        return [pane for pane in ("model", "data") if texts[pane] != self._kept[pane]]

    def ask_unsaved(self, panes, doing="closing"):
        """Asks whether to save the edits of `panes` before `doing`: True
        (save), False (discard) or None (stay)."""
        what = " and the ".join(panes)
        return self._messagebox.askyesnocancel(
            TITLE, f"The {what} has unsaved changes. Save them before {doing}?", parent=self.root
        )

    def _may_leave(self, panes, doing):
        """Whether the edits of those of `panes` that are unsaved may be left
        (saved or discarded, as the user answers); False to stay."""
        panes = [pane for pane in self.unsaved() if pane in panes]
        if not panes:
            return True
        answer = self.ask_unsaved(panes) if doing == "closing" else self.ask_unsaved(panes, doing)
        if answer is None:
            return False
        if answer:
            for pane in panes:
                (self.save_model if pane == "model" else self.save_data)()
            if any(pane in self.unsaved() for pane in panes):  # a save was cancelled or failed: stay
                return False
        return True

    def quit(self):
        """Closes the window (Ctrl+Q, the window's close button), asking first
        when an editor has unsaved changes, as editors do."""
        if self._may_leave(("model", "data"), "closing"):
            self.destroy()

    # ---- editors and files

    @property
    def model_text(self):
        return self.model_editor.get("1.0", "end-1c")

    @property
    def data_text(self):
        return self.data_editor.get("1.0", "end-1c")

    @staticmethod
    def _set_text(editor, text):
        editor.delete("1.0", "end")
        editor.insert("1.0", text)
        editor.edit_reset()

    def load_model(self, path):
        notice = self._load("model", path)
        self.status.set(_with_notices(f"Model: {self.model_path}", [notice]))

    def load_data(self, path):
        notice = self._load("data", path)
        self.status.set(_with_notices(f"Data: {self.data_path}", [notice]))

    def _load(self, pane, path):
        """Puts the file at `path` in the editor of `pane` as its saved text;
        returns the notice of a file read as Latin-1, or None."""
        text, notice = _file_text(path)
        editor = self.model_editor if pane == "model" else self.data_editor
        self._set_text(editor, text)
        self._kept[pane] = editor.get("1.0", "end-1c")
        setattr(self, f"{pane}_path", Path(path))
        logger.debug("%s loaded from %s%s", pane, path, f" ({notice})" if notice else "")
        return notice

    def open_model(self):
        """Opens a model (Ctrl+O) in place of both editors, asking first when
        either has unsaved changes: the data of the model before goes too."""
        if not self._may_leave(("model", "data"), "opening another model"):
            return
        path = self._filedialog.askopenfilename(title="Open model", filetypes=[("OPL model", "*.mod"), ("All", "*")])
        if path:
            self._guarded(self.open_model_file, path)

    def open_model_file(self, path):
        """Loads the model at `path`, and the data file of the same name
        beside it when there is one; no data otherwise."""
        notices = [self._load("model", path)]
        beside = Path(path).with_suffix(".dat")
        if beside.is_file():
            notices.append(self._load("data", beside))
        else:
            self._set_text(self.data_editor, "")
            self._kept["data"] = ""
            self.data_path = None
        loaded = f"Model: {self.model_path}" + (f" (data: {self.data_path})" if self.data_path else "")
        self.status.set(_with_notices(loaded, notices))

    def open_data(self):
        if not self._may_leave(("data",), "opening other data"):
            return
        path = self._filedialog.askopenfilename(title="Open data", filetypes=[("OPL data", "*.dat"), ("All", "*")])
        if path:
            self._guarded(self.load_data, path)

    def save_model(self, path=None):
        path = (
            path
            or self.model_path
            or self._filedialog.asksaveasfilename(
                title="Save model", defaultextension=".mod", filetypes=[("OPL model", "*.mod")]
            )
        )
        if path:
            self._guarded(self._write, Path(path), self.model_text, "model")

    def save_data(self, path=None):
        path = (
            path
            or self.data_path
            or self._filedialog.asksaveasfilename(
                title="Save data", defaultextension=".dat", filetypes=[("OPL data", "*.dat")]
            )
        )
        if path:
            self._guarded(self._write, Path(path), self.data_text, "data")

    def _write(self, path, text, pane):
        path.write_text(text, encoding="utf-8")
        setattr(self, f"{pane}_path", path)
        self._kept[pane] = text
        self.status.set(f"Saved {path}")
        logger.debug("saved %s", path)

    def _guarded(self, action, *args):
        try:
            action(*args)
        # (ValueError: a file whose text cannot be read or written as a model's)
        except (OSError, ValueError) as exc:
            self.status.set(f"Error: {exc}")
            logger.debug("file error: %s", exc)

    # ---- solving

    def solve(self):
        """Solves the editors' model and data with tarvo.solve on a worker
        thread; the results appear when it is done."""
        if self._solving:
            return
        self._solving = True
        self.solve_button.state(["disabled"])
        for editor in (self.model_editor, self.data_editor):
            editor.tag_remove("error", "1.0", "end")
        solver = _solvers.chosen(self.solver.get())
        model, data = self.model_text, self.data_text
        self.status.set(f"Solving with {self.solver.get()}…")
        # (the results of the solve before are not this model's)
        self.last_results = None
        self._show_results(f"Solving with {self.solver.get()}…")
        logger.debug("solving with %s: %d model characters, %d data characters", solver, len(model), len(data))
        self._worker = threading.Thread(target=self._solve_worker, args=(model, data, solver), daemon=True)
        self._worker.start()
        self.root.after(50, self._poll)

    def _solve_worker(self, model, data, solver):
        try:
            self._done.put(self._solved(model, data, solver))
        except KeyboardInterrupt:
            pass  # stopped as the window closed

    def _solved(self, model, data, solver):
        """(outcome, seconds, places) of a solve of the editors' texts."""
        import tarvo

        start = time.perf_counter()
        # The temporary copies solved, and what errors call them: the user's
        # file, or the pane when the text has none.
        places = {}
        try:
            with tempfile.TemporaryDirectory(prefix="tarvo_ide_") as folder:
                model_file = Path(folder) / (self.model_path.name if self.model_path else "model.mod")
                model_file.write_text(model, encoding="utf-8")
                places[str(model_file)] = ("model", str(self.model_path) if self.model_path else "model pane")
                data_file = None
                if data.strip():
                    data_file = Path(folder) / (self.data_path.name if self.data_path else "data.dat")
                    data_file.write_text(data, encoding="utf-8")
                    places[str(data_file)] = ("data", str(self.data_path) if self.data_path else "data pane")
                outcome = tarvo.solve(str(model_file), str(data_file) if data_file else None, solver=solver)
        except Exception as exc:  # shown in the window
            outcome = exc
        return outcome, time.perf_counter() - start, places

    def _poll(self):
        try:
            outcome, seconds, places = self._done.get_nowait()
        except queue.Empty:
            self.root.after(50, self._poll)
            return
        self._solving = False
        self.solve_button.state(["!disabled"])
        self.last_results = outcome
        if isinstance(outcome, Exception):
            message = str(outcome)
            for copy, (_, name) in places.items():
                message = message.replace(copy, name)
            text = f"Error: {message}"
            self.status.set(_status_line(f"Error: {message.splitlines()[0] if message else type(outcome).__name__}"))
            self._mark_error(outcome, places)
        else:
            text = result_summary(outcome) + "\n\n" + json.dumps(outcome, indent=2, sort_keys=True, default=str)
            self.status.set(f"{result_summary(outcome)} ({seconds:.2f} s)")
        logger.debug("solve ended after %.3f s: %s", seconds, self.status.get())
        self._show_results(text)

    def _show_results(self, text):
        self.results_view.configure(state=self._tk.NORMAL)
        self._set_text(self.results_view, text)
        self.results_view.configure(state=self._tk.DISABLED)

    def _mark_error(self, exc, places):
        """Highlights the line a compiler fault names, in the editor it is in."""
        line = getattr(exc, "lineno", None)
        filename = getattr(exc, "filename", None)
        where = (
            getattr(exc, "source", None)
            or places.get(filename, (None,))[0]
            or {"<model>": "model", "<data>": "data"}.get(filename)
        )
        editor = self.data_editor if where == "data" else self.model_editor
        if isinstance(line, int) and line > 0:
            editor.tag_add("error", f"{line}.0", f"{line}.end")
            editor.see(f"{line}.0")


# The most characters the status bar shows of a message; the results pane
# shows it whole, wrapped.
STATUS_CHARACTERS = 160


def _file_text(path):
    """(text, notice) of the model or data file at `path`, read as the command
    line reads it: UTF-8, or Latin-1 with a notice saying so (None for UTF-8).
    Every line-break convention becomes one line feed, as text mode reads it."""
    from tarvo._solve import decoded_with_notice

    text, notice = decoded_with_notice(Path(path).read_bytes(), path)
    return text.replace("\r\n", "\n").replace("\r", "\n"), notice


def _with_notices(status, notices):
    """The status line after loading: the notices of files read as Latin-1
    first, where a narrow window does not cut them off."""
    return " ".join([*filter(None, notices), status])


def _status_line(text):
    return text if len(text) <= STATUS_CHARACTERS else text[: STATUS_CHARACTERS - 1] + "…"


def _verbose_logging():
    logger.setLevel(logging.DEBUG)
    if not logger.handlers:
        handler = logging.StreamHandler()
        handler.setFormatter(logging.Formatter("[%(levelname)s] %(name)s: %(message)s"))
        logger.addHandler(handler)
