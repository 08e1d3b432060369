"""Drives the desktop IDE in a process of its own (Tk keeps its display
connection until the process ends, so each display gets its own process):

    python -m support.ide_driver SCENARIO OUT_FOLDER

runs one scenario on the display in DISPLAY and prints what it saw as JSON.
Scenarios: "solve" (load the transportation example, press Solve, take a
screenshot of the screen file in TARVO_SCREEN), "fault" (a model with a
syntax error), "data_fault" (a loaded data file with one), "save" (save the
model editor), "quit" (Ctrl+Q and the close button with unsaved edits),
"layout" (where the status bar is at the default window size), "quit_solving"
(close the window before HiGHS starts, or while it solves a model that takes
it minutes), "open" (Open model with unsaved edits, the data that comes with
a model, a second solve), "latin1" (Ctrl+O on a model and data saved as
Latin-1, then an open whose file dialog fails)."""
import json
import os
import sys
import tempfile
import threading
import time
from pathlib import Path

from support import EXAMPLES_DIR
from support.long_models import market_split
from support.xvfb import screenshot_png
from tarvo.tarvo_ide_bootstrap import OPLIDE

MODEL = EXAMPLES_DIR / "transportation" / "transportation.mod"
DATA = EXAMPLES_DIR / "transportation" / "transportation.dat"


def run_until(ide, done, timeout_ms=60000):
    """Runs the window until done() holds (then closes it) or the time is up."""
    waited = [0]

    def check():
        if done() or waited[0] >= timeout_ms:
            ide.destroy()
            return
        waited[0] += 50
        ide.after(50, check)

    ide.after(50, check)
    ide.mainloop()


def observations(ide):
    return {"results": ide.results_view.get("1.0", "end-1c"), "status": ide.status.get(),
            "last": ide.last_results if isinstance(ide.last_results, dict) else str(ide.last_results)}


def solve(out):
    ide = OPLIDE(debug=True)
    ide.load_model(MODEL)
    ide.load_data(DATA)
    ide.after(100, ide.solve_button.invoke)
    seen = {}

    def solved_and_drawn():
        if ide.last_results is None:
            return False
        ide.root.update()
        seen.update(observations(ide))
        seen["colours"] = screenshot_png(os.environ["TARVO_SCREEN"], out / "ide.png")
        return True

    run_until(ide, solved_and_drawn)
    return seen


def fault(out):
    ide = OPLIDE()
    ide.model_editor.insert("1.0", "dvar float+ x;\nmaximize x\nsubject to { x <= 4; }\n")
    ide.after(100, ide.solve)
    seen = {}
    run_until(ide, lambda: ide.last_results is not None and not seen.update(observations(ide)))
    return seen


def data_fault(out):
    ide = OPLIDE()
    (out / "plan.dat").write_text("cap = 4;\nlimit = ;\n")
    ide.model_editor.insert("1.0", "int cap = ...;\nint limit = ...;\ndvar float+ x;\nmaximize x;\n")
    ide.load_data(out / "plan.dat")
    ide.after(100, ide.solve)
    seen = {}

    def solved():
        if ide.last_results is None:
            return False
        seen.update(observations(ide))
        seen["marked"] = {name: [str(i) for i in editor.tag_ranges("error")]
                          for name, editor in (("model", ide.model_editor), ("data", ide.data_editor))}
        return True

    run_until(ide, solved)
    return seen


def quit(out):
    """Ctrl+Q and the window's close button with unsaved edits, the question
    answered in turn: stay, save (into a file), and with nothing unsaved."""
    ide = OPLIDE()
    asked, answers = [], [None, None, True]
    ide.ask_unsaved = lambda panes: asked.append(list(panes)) or answers.pop(0)
    ide.model_editor.insert("1.0", "dvar float+ x;\n")
    ide.root.update()
    steps = []

    def alive():
        try:
            return bool(ide.root.winfo_exists())
        except Exception:
            return False

    ide.root.event_generate("<Control-q>")       # asked; stays
    ide.root.update()
    steps.append(alive())
    ide.root.tk.call(ide.root.protocol("WM_DELETE_WINDOW"))   # the close button: asked again; stays
    steps.append(alive())
    ide.model_path = out / "kept.mod"            # then saved to this file and closed
    ide.root.event_generate("<Control-q>")
    try:
        ide.root.update()
    except Exception:
        pass
    steps.append(alive())
    return {"asked": asked, "alive": steps, "saved": (out / "kept.mod").read_text()}


def quit_clean(out):
    ide = OPLIDE()
    ide.ask_unsaved = lambda panes: (_ for _ in ()).throw(AssertionError(f"asked about {panes}"))
    ide.load_model(MODEL)
    ide.root.update()
    ide.root.event_generate("<Control-q>")
    try:
        return {"alive": bool(ide.root.winfo_exists())}
    except Exception:
        return {"alive": False}


def quit_solving(out):
    """Ctrl+Q (edits discarded) once the solve is at the stage in
    TARVO_QUIT_WHEN: "built" (the problem is built and held there until the
    window closes, so HiGHS never starts) or "solving" (HiGHS is solving a
    model that takes it minutes). The stage is waited for, not a time."""
    import tarvo._solve as solving

    ide = OPLIDE()
    ide.ask_unsaved = lambda panes: False
    model, data = market_split()
    ide.model_editor.insert("1.0", model)
    ide.data_editor.insert("1.0", data)
    reached = threading.Event()
    stage = os.environ["TARVO_QUIT_WHEN"]
    step = {"built": "solve_problem", "solving": "run_interruptibly"}[stage]
    original = getattr(solving, step)

    def marked(*args, **kwargs):
        reached.set()
        if stage == "built":
            # (the interruption of the closing window lands in this loop)
            while True:
                time.sleep(0.01)
        return original(*args, **kwargs)

    setattr(solving, step, marked)

    def quit_once_reached():
        if reached.is_set():
            ide.root.event_generate("<Control-q>")
        else:
            ide.after(20, quit_once_reached)

    ide.after(50, ide.solve)
    ide.after(50, quit_once_reached)
    ide.mainloop()
    return {"solved": ide.last_results is not None, "solving": ide._worker.is_alive(), "reached": reached.is_set(),
            "left": sorted(p.name for p in Path(tempfile.gettempdir()).glob("tarvo_ide_*"))}


def open_(out):
    """Open model with unsaved edits (stay, then discard), a model with no data
    beside it and one with, a second solve, and a long message."""
    (out / "a.mod").write_text("int n = ...;\ndvar float+ x;\nmaximize x;\nsubject to { x <= n; }\n")
    (out / "a.dat").write_text("n = 4;\n")
    (out / "b.mod").write_text("dvar float+ y;\nmaximize y;\nsubject to { y <= 2; }\n")
    (out / "c.mod").write_text((out / "a.mod").read_text())
    (out / "c.dat").write_text("n = 7;\n")
    ide = OPLIDE()
    asked, answers, shown = [], [None, False], []
    ide.ask_unsaved = lambda panes, *doing: asked.append([list(panes), *doing]) or answers.pop(0)
    ide._filedialog.askopenfilename = lambda **kw: shown.append(kw["title"]) or str(out / files.pop(0))
    files = ["b.mod", "c.mod"]
    ide.open_model_file(out / "a.mod")
    ide.model_editor.insert("end", "// an edit\n")
    seen = {"first": [ide.data_text, str(ide.data_path)]}
    ide.model_editor.focus_force()
    ide.root.update()
    ide.model_editor.event_generate("<Control-o>")  # asked: stay; the key adds nothing to the editor
    ide.root.update()
    seen["stayed"] = ide.model_text.endswith("x <= n; }\n// an edit\n")
    ide.open_model()                               # asked: discard; b.mod has no data beside it
    seen["b"] = [ide.model_text, ide.data_text, ide.data_path]
    ide.open_model()                               # nothing unsaved: not asked; c.mod has c.dat
    seen["c"] = [ide.data_text, str(ide.data_path)]
    seen.update(asked=asked, shown=shown, wrap=str(ide.results_view.cget("wrap")))
    ide.solve()
    run_until(ide, lambda: ide.last_results is not None)
    seen["objective"] = ide.last_results["objective_value"]
    ide = OPLIDE()
    ide.model_editor.insert("1.0", "dvar float+ x;\nmaximize x;\nsubject to { x <= " + "1 + " * 200 + "z; }\n")
    ide.solve()
    seen["during"] = ide.results_view.get("1.0", "end-1c")
    run_until(ide, lambda: ide.last_results is not None and not seen.update(observations(ide)))
    return seen


def latin1(out):
    """Ctrl+O in the model editor, a model open: the file chosen and its data
    are Latin-1 (not UTF-8), then the file dialog fails; each time, what the
    editors and the status bar hold, what is unsaved and what Tk reported."""
    (out / "a.mod").write_text("dvar float+ x;\nmaximize x;\nsubject to { x <= 1; }\n")
    (out / "p.mod").write_bytes("int n = ...;\n// café, crème brûlée\ndvar float+ x;\n"
                                "maximize x;\nsubject to { x <= n; }\n".encode("latin-1"))
    (out / "p.dat").write_bytes("// Müller\nn = 3;\n".encode("latin-1"))
    ide = OPLIDE()
    asked, errors = [], []
    ide.ask_unsaved = lambda panes, *doing: asked.append(list(panes))
    ide.root.report_callback_exception = lambda kind, value, trace: errors.append(f"{kind.__name__}: {value}")
    chosen = [str(out / "p.mod"), ide._tk.TclError("the dialog failed")]

    def choose(**_):
        answer = chosen.pop(0)
        if isinstance(answer, Exception):
            raise answer
        return answer

    ide._filedialog.askopenfilename = choose
    ide.open_model_file(out / "a.mod")
    ide.model_editor.focus_force()
    ide.root.update()
    seen = {}
    for step in ("latin1", "dialog_fails"):
        ide.model_editor.event_generate("<Control-o>")
        ide.root.update()
        seen[step] = {"model": ide.model_text, "data": ide.data_text, "status": ide.status.get(),
                      "unsaved": ide.unsaved(), "asked": list(asked), "errors": list(errors)}
    ide.solve()
    run_until(ide, lambda: ide.last_results is not None)
    seen["objective"] = ide.last_results["objective_value"]
    seen["files"] = [(out / name).read_bytes().decode("latin-1") for name in ("a.mod", "p.mod", "p.dat")]
    return seen


def layout(out):
    ide = OPLIDE()
    seen = {}

    def drawn():
        ide.root.update()
        label = next(w for w in ide.root.winfo_children() if w.winfo_class() == "TLabel")
        seen.update(window=ide.root.winfo_height(), status_bottom=label.winfo_y() + label.winfo_height(),
                    status_height=label.winfo_height(), text=label.cget("text") or ide.status.get())
        return seen["window"] > 1

    run_until(ide, drawn)
    return seen


def save(out):
    ide = OPLIDE()
    ide.model_editor.insert("1.0", "dvar float+ x;\n")
    ide.save_model(out / "m.mod")
    ide.destroy()
    return {"saved": (out / "m.mod").read_text()}


if __name__ == "__main__":
    scenario, folder = sys.argv[1], Path(sys.argv[2])
    scenarios = {"solve": solve, "fault": fault, "data_fault": data_fault, "save": save, "quit": quit,
                 "quit_clean": quit_clean, "layout": layout, "quit_solving": quit_solving, "open": open_,
                 "latin1": latin1}
    print(json.dumps(scenarios[scenario](folder), default=str))
