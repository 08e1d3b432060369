"""Drives the desktop IDE in a process of its own (Tk keeps its display
connection until the process ends, so each display gets its own process):

    python -m support.ide_driver SCENARIO OUT_FOLDER

runs one scenario on the display in DISPLAY and prints what it saw as JSON.
Scenarios: "solve" (load the transportation example, press Solve, take a
screenshot of the screen file in TARVO_SCREEN), "fault" (a model with a
syntax error), "save" (save the model editor)."""
import json
import os
import sys
from pathlib import Path

from support import EXAMPLES_DIR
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


def save(out):
    ide = OPLIDE()
    ide.model_editor.insert("1.0", "dvar float+ x;\n")
    ide.save_model(out / "m.mod")
    ide.destroy()
    return {"saved": (out / "m.mod").read_text()}


if __name__ == "__main__":
    scenario, folder = sys.argv[1], Path(sys.argv[2])
    print(json.dumps({"solve": solve, "fault": fault, "save": save}[scenario](folder), default=str))
