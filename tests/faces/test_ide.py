"""The desktop IDE (tarvo.tarvo_ide_bootstrap.OPLIDE) on a virtual display:
the window opens, a model is loaded, Solve shows the optimum, and the screen
shows it; `tarvo` alone opens it and exits 0 when it is closed. Without a
display, the command line still loads and `tarvo` alone says what is missing."""
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import tarvo
from support import TESTS_DIR
from support.xvfb import virtual_display

PACKAGE_ROOT = str(Path(tarvo.__file__).resolve().parent.parent)


def headless_env():
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    env.pop("DISPLAY", None)
    return env


def test_the_command_line_loads_without_a_display():
    run = subprocess.run([sys.executable, "-m", "tarvo", "genai", "list-methods"], capture_output=True, text=True,
                         env=headless_env(), timeout=60)
    assert run.returncode == 0 and run.stdout.startswith("Kavrel: tarvo_generative\n")


@pytest.mark.parametrize("words", [[], ["ide", "--debug"]])
def test_the_ide_without_a_display_says_so(words):
    run = subprocess.run([sys.executable, "-m", "tarvo", *words], capture_output=True, text=True,
                         env=headless_env(), timeout=60)
    assert run.returncode == 1 and run.stdout == ""
    # One line, no traceback.
    assert run.stderr == ("Error: the desktop IDE needs a display, and DISPLAY is not set; "
                          "on a machine without one, use 'tarvo solve MODEL [DATA]'\n")


@pytest.fixture
def display():
    with virtual_display() as (name, screen):
        yield dict(os.environ, DISPLAY=name, TARVO_SCREEN=str(screen),
                   PYTHONPATH=os.pathsep.join([PACKAGE_ROOT, str(TESTS_DIR)]))


def drive(scenario, env, folder):
    """What the IDE showed in a scenario of support/ide_driver.py."""
    run = subprocess.run([sys.executable, "-m", "support.ide_driver", scenario, str(folder)], env=env,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout.splitlines()[-1])


def test_solve_in_the_window_shows_the_optimum(display, tmp_path):
    seen = drive("solve", display, tmp_path)
    assert seen["last"]["objective_value"] == pytest.approx(153.675)
    assert seen["results"].startswith("OPTIMAL: objective 153.675\n")
    assert seen["status"].startswith("OPTIMAL: objective 153.675")
    # The screenshot shows a drawn window, not a blank screen.
    assert (tmp_path / "ide.png").stat().st_size > 0 and seen["colours"] > 10


def test_a_faulty_model_shows_the_compilers_report(display, tmp_path):
    seen = drive("fault", display, tmp_path)
    # The report names the pane the text is in (it has no file), with line and column.
    assert seen["results"].startswith("Error: model pane:3:1: expected ';', found 'subject'.")
    assert seen["status"] == "Error: model pane:3:1: expected ';', found 'subject'."
    assert "tarvo_ide_" not in seen["results"]


def test_a_fault_in_a_loaded_data_file_names_that_file_and_marks_its_pane(display, tmp_path):
    seen = drive("data_fault", display, tmp_path)
    assert seen["status"] == f"Error: {tmp_path / 'plan.dat'}:2:9: expected a value, found ';'."
    assert "tarvo_ide_" not in seen["results"]
    assert seen["marked"] == {"model": [], "data": ["2.0", "2.9"]}


def test_quitting_with_unsaved_edits_asks_first(display, tmp_path):
    seen = drive("quit", display, tmp_path)
    assert seen["asked"] == [["model"], ["model"], ["model"]]
    assert seen["alive"] == [True, True, False]        # stay, stay, then saved and closed
    assert seen["saved"] == "dvar float+ x;\n"
    assert drive("quit_clean", display, tmp_path) == {"alive": False}


# Closing the window stops the solve and waits for it: HiGHS's threads, left
# running, aborted the process at its end ("terminate called without an
# active exception", exit code 134). The driver's report, printed by the
# main thread as the solve stops, is on its standard output.
@pytest.mark.parametrize("stage", ["built", "solving"])
def test_quitting_during_a_long_solve_stops_it_and_exits_cleanly(display, tmp_path, stage):
    env = dict(display, TARVO_QUIT_WHEN=stage, TMPDIR=str(tmp_path))
    run = subprocess.run([sys.executable, "-m", "support.ide_driver", "quit_solving", str(tmp_path)], env=env,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0 and "terminate called" not in run.stderr, run.stderr
    assert json.loads(run.stdout.splitlines()[-1]) == {"solved": False, "solving": False, "reached": True,
                                                       "left": []}


def test_opening_a_model_asks_about_unsaved_edits_and_brings_its_own_data(display, tmp_path):
    seen = drive("open", display, tmp_path)
    assert seen["first"] == ["n = 4;\n", str(tmp_path / "a.dat")]
    assert seen["asked"] == [[["model"], "opening another model"]] * 2 and seen["shown"] == ["Open model"] * 2
    assert seen["stayed"]
    assert seen["b"] == ["dvar float+ y;\nmaximize y;\nsubject to { y <= 2; }\n", "", None]    # a.dat went too
    assert seen["c"] == ["n = 7;\n", str(tmp_path / "c.dat")] and seen["objective"] == pytest.approx(7)
    # A new solve shows no results of the one before; a long message wraps and the status bar holds its start.
    assert seen["during"] == "Solving with highs…" and seen["wrap"] == "word"
    assert seen["results"].startswith("Error: ") and "'z'" in seen["results"]
    assert len(seen["status"]) <= 160


def test_a_latin1_model_opens_with_a_notice_and_unmodified(display, tmp_path):
    seen = drive("latin1", display, tmp_path)
    model = "int n = ...;\n// café, crème brûlée\ndvar float+ x;\nmaximize x;\nsubject to { x <= n; }\n"
    opened = seen["latin1"]
    # Both files are shown as written, the status bar says how they were read
    # (as `tarvo solve` does on standard error), and nothing is unsaved.
    assert (opened["model"], opened["data"]) == (model, "// Müller\nn = 3;\n")
    assert opened["status"] == (f"{tmp_path / 'p.mod'} is not UTF-8 text (line 2), so it is read as Latin-1. "
                                f"{tmp_path / 'p.dat'} is not UTF-8 text (line 1), so it is read as Latin-1. "
                                f"Model: {tmp_path / 'p.mod'} (data: {tmp_path / 'p.dat'})")
    assert (opened["unsaved"], opened["asked"], opened["errors"]) == ([], [], [])
    # A key whose command fails leaves the editor as it was (Ctrl+O used to
    # add a line to the model open, an edit nobody made), and Tk reports why.
    failed = seen["dialog_fails"]
    assert (failed["model"], failed["unsaved"], failed["asked"]) == (model, [], [])
    assert failed["errors"] == ["TclError: the dialog failed"]
    assert seen["objective"] == pytest.approx(3)
    # Opening wrote nothing, to the model open before or to the files opened.
    assert seen["files"] == ["dvar float+ x;\nmaximize x;\nsubject to { x <= 1; }\n", model, "// Müller\nn = 3;\n"]


def test_the_status_bar_shows_at_the_default_size(display, tmp_path):
    seen = drive("layout", display, tmp_path)
    assert seen["status_height"] > 5 and seen["status_bottom"] <= seen["window"]
    assert "F5" in seen["text"]


def test_save_writes_the_model_editor(display, tmp_path):
    assert drive("save", display, tmp_path) == {"saved": "dvar float+ x;\n"}


def test_tarvo_alone_opens_the_ide_and_exits_0_when_it_is_closed(display):
    if shutil.which("xdotool") is None:
        pytest.skip("xdotool is not installed (make deps-system installs it)")
    env = display
    ide = subprocess.Popen([sys.executable, "-m", "tarvo"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True)
    try:
        found = subprocess.run(["xdotool", "search", "--sync", "--name", "Tarvo IDE"], env=env, capture_output=True,
                               text=True, timeout=60)
        assert found.returncode == 0, found.stderr
        # The quit key, once the window has taken the keyboard focus.
        for _ in range(50):
            subprocess.run(["xdotool", "key", "ctrl+q"], env=env, timeout=30)
            try:
                out, err = ide.communicate(timeout=0.5)
                break
            except subprocess.TimeoutExpired:
                continue
        assert (ide.returncode, out) == (0, ""), err
    finally:
        if ide.poll() is None:
            ide.kill()
            ide.wait()
