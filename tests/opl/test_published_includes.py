"""Models that keep their declarations in other files and read them with
`include "file.mod";`: the named file is read relative to the including
file, through every front end; a fault inside an included file names that
file, its own line and the includes that led to it; cycles and chains too
deep are refused, and the MCP servers read included files only inside their
roots."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import tarvo
from support.mcp_client import run_session
from tarvo.semantic_error import SemanticError
from tarvo.tarvo_core import OPLCompiler, OPLSyntaxError

# Desks (60 each, 4 wood and 2 labour) and tables (40 each, 2 wood and 4
# labour) from 16 wood and 14 labour: both resources bind at 3 desks and 2
# tables, 180 + 80 = 260 (4 desks alone give 240, 3.5 tables 140).
PLAN = {
    "models/plan.mod": '// Production planning: the shared declarations are in lib/.\n'
                       'include "lib/products.mod";\n'
                       "dvar float+ make[Products];\n"
                       "maximize sum(p in Products) profit[p] * make[p];\n"
                       "subject to {\n"
                       "  forall(r in Resources)\n"
                       "    capacity: sum(p in Products) use[p][r] * make[p] <= avail[r];\n"
                       "}\n",
    # (read beside products.mod, in lib/)
    "models/lib/products.mod": 'include "resources.mod";\n'
                               "{string} Products = ...;\n"
                               "float profit[Products] = ...;\n"
                               "float use[Products][Resources] = ...;\n",
    "models/lib/resources.mod": "{string} Resources = ...;\nfloat avail[Resources] = ...;\n",
    "models/plan.dat": 'Products = {"desk", "table"};\nResources = {"wood", "labour"};\n'
                       "profit = [60, 40];\nuse = [[4, 2], [2, 4]];\navail = [16, 14];\n",
}


def write(root, files):
    for name, text in files.items():
        path = Path(root) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


@pytest.fixture
def plan(tmp_path, monkeypatch):
    write(tmp_path, PLAN)
    # Relative names, and a working folder that is not the model's.
    monkeypatch.chdir(tmp_path)
    return tmp_path


def test_included_files_are_read_beside_the_file_that_includes_them(plan, backend):
    for path, result in backend.solve_files("models/plan.mod", "models/plan.dat").items():
        assert result["status"] == "OPTIMAL", (path, result)
        assert result["objective_value"] == pytest.approx(260), path
        solution = result["solution"]
        assert [solution[k] for k in sorted(solution)] == pytest.approx([3, 2]), path


def lines(n, text):
    return "".join(f"// {k}\n" for k in range(1, n)) + text


# (extra files, what the fault names)
FAULTS = [
    # A syntax fault two includes down: that file, its line and column, and the chain.
    ({"models/lib/resources.mod": "{string} Resources = ...;\nfloat avail[Resources] = ...\nint n = 3;\n"},
     OPLSyntaxError, "models/lib/resources.mod", 3,
     "models/lib/resources.mod:3:1: expected ';', found 'int'.\n 3 | int n = 3;\n   | ^\n"
     " (included from models/lib/products.mod:1, from models/plan.mod:2)"),
    # A file that does not read as OPL is not quoted.
    ({"models/lib/products.mod": 'include "notes.txt";\n', "models/lib/notes.txt": "\n  Key: 4711\n"},
     OPLSyntaxError, "models/lib/notes.txt", 2,
     "models/lib/notes.txt:2:3: expected a declaration, 'minimize', 'maximize' or 'subject to', found text that "
     "does not read as OPL model (not shown).\n (included from models/lib/products.mod:1, from models/plan.mod:2)"),
    # A token that does not read, after the ones that do.
    ({"models/lib/resources.mod": '{string} Resources = ...;\nstring unit = "kg;\n'},
     OPLSyntaxError, "models/lib/resources.mod", 2, "models/lib/resources.mod:2:15: expected '\"' to close the "),
    # A name the included file does not know.
    ({"models/lib/products.mod": lines(4, 'include "resources.mod";\n'
                                          '{string} Products = ...;\nfloat profit[Products] = ...;\n'
                                          "float use[Products][Resources] = ...;\nfloat rate = cost;\n")},
     SemanticError, "models/lib/products.mod", 8,
     "models/lib/products.mod:8: 'cost' is not declared.\n 8 | float rate = cost;\n"
     " (included from models/plan.mod:2)"),
    # The line an included file names in the model's own message.
    ({"models/plan.mod": "float bonus = extra;\n" + PLAN["models/plan.mod"],
      "models/lib/resources.mod": PLAN["models/lib/resources.mod"] + "float extra = 1;\n"},
     SemanticError, "models/plan.mod", 1,
     "models/plan.mod:1: 'extra' is used before its declaration at line 3 of models/lib/resources.mod."),
    # The model's own lines keep their numbers after an include.
    ({"models/plan.mod": PLAN["models/plan.mod"].replace("<= avail[r]", "<= avial[r]")},
     SemanticError, "models/plan.mod", 7, "models/plan.mod:7: 'avial' is not declared"),
    ({"models/lib/resources.mod": 'include "../plan.mod";\n'},
     SemanticError, "models/lib/resources.mod", 1,
     "models/lib/resources.mod:1: The include of '../plan.mod' makes a cycle (models/plan.mod includes "
     "models/lib/products.mod, which includes models/lib/resources.mod, which includes models/plan.mod): a file "
     "cannot include itself; remove the include that closes the cycle.\n 1 | include \"../plan.mod\";\n"
     " (included from models/lib/products.mod:1, from models/plan.mod:2)"),
    ({"models/lib/products.mod": 'include "resource.mod";\n'},
     SemanticError, "models/lib/products.mod", 1,
     "models/lib/products.mod:1: The included file 'resource.mod' cannot be read: models/lib/resource.mod does "
     "not exist."),
    ({"models/lib/products.mod": 'include "../lib";\n'},
     SemanticError, "models/lib/products.mod", 1,
     "models/lib/products.mod:1: The included file '../lib' cannot be read: models/lib is not a file."),
    # products.mod, then d0.mod, d1.mod, ..., each including the next.
    ({**{f"models/lib/d{k}.mod": f'include "d{k + 1}.mod";\n' for k in range(16)},
      "models/lib/products.mod": 'include "d0.mod";\n'},
     SemanticError, "models/lib/d14.mod", 1,
     "models/lib/d14.mod:1: The include of 'd15.mod' nests more than 16 files deep (models/lib/d14.mod is itself "
     "included 16 levels down): include the files from fewer levels."),
]


@pytest.mark.parametrize("files, error, filename, lineno, report", FAULTS)
def test_a_fault_in_an_included_file_names_that_file_its_line_and_the_chain(plan, files, error, filename, lineno,
                                                                              report):
    write(plan, files)
    with pytest.raises(error) as info:
        tarvo.solve("models/plan.mod", "models/plan.dat")
    assert str(info.value).startswith(report)
    assert info.value.lineno == lineno
    if error is OPLSyntaxError or filename != "models/plan.mod":
        assert info.value.filename == filename


def test_a_fault_the_back_end_finds_in_an_included_file_names_it(plan, backend):
    # Only the data shows that the bound is not finite.
    write(plan, {"models/lib/resources.mod": PLAN["models/lib/resources.mod"] + "\ndvar int n in 0..avail[\"wood\"] / 0;\n"})
    with pytest.raises(SemanticError) as info:
        backend.solve_files("models/plan.mod", "models/plan.dat")
    text = str(info.value)
    # (the bound's row is the declaration's, not one of the model's constraints)
    assert text.startswith("models/lib/resources.mod:4: ") and "(in the declaration of 'n')" in text
    assert text.endswith('\n 4 | dvar int n in 0..avail["wood"] / 0;\n'
                         " (included from models/lib/products.mod:1, from models/plan.mod:2)")


def test_notices_of_an_included_file_name_its_lines(plan, capsys):
    write(plan, {"models/lib/resources.mod": PLAN["models/lib/resources.mod"] + "execute { writeln(avail); }\n"})
    OPLCompiler().parse(Path("models/plan.mod").read_text(), Path("models/plan.dat").read_text(),
                        model_name="models/plan.mod")
    assert ("tarvo: Skipped the execute block at line 3 of models/lib/resources.mod: it does not change the model."
            in capsys.readouterr().err)


def test_an_included_file_swapped_for_a_link_while_its_links_are_followed_is_refused(plan, monkeypatch):
    # The race of a file swapped back from a link between the check that its
    # name is a link and the reading of the link (EINVAL), made certain here.
    real = os.path.realpath

    def swapped(path, *args, **kwargs):
        if str(path).endswith("resources.mod"):
            raise OSError(22, "Invalid argument", str(path))
        return real(path, *args, **kwargs)

    monkeypatch.setattr(os.path, "realpath", swapped)
    with pytest.raises(SemanticError) as caught:
        OPLCompiler().parse(Path("models/plan.mod").read_text(), Path("models/plan.dat").read_text(),
                            model_name="models/plan.mod")
    assert str(caught.value).startswith("models/lib/products.mod:1: The included file 'resources.mod' cannot be "
                                        "read: 'models/lib/resources.mod' changed while its symbolic links were "
                                        "followed.")


def test_a_model_text_without_a_file_reads_its_includes_from_the_working_folder(plan):
    _, script, _ = OPLCompiler().compile_model(
        'include "models/lib/resources.mod";\ndvar float+ x;\nmaximize x;\nsubject to { x <= avail["wood"]; }',
        'Resources = {"wood"};\navail = [5];')
    namespace = {"results_container": {}}
    exec(compile(script, "<script>", "exec"), namespace)
    assert namespace["results_container"]["scipy_output"]["objective_value"] == pytest.approx(5)


def tarvo_cmd(*args, cwd):
    root = str(Path(tarvo.__file__).resolve().parent.parent)
    env = dict(os.environ, PYTHONPATH=root, COLUMNS="100")
    return subprocess.run([sys.executable, "-m", "tarvo", *map(str, args)], capture_output=True, text=True, cwd=cwd,
                          env=env, timeout=300)


def test_the_command_line_reads_includes_and_names_the_included_file_at_fault(plan):
    run = tarvo_cmd("solve", "models/plan.mod", "models/plan.dat", cwd=plan)
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout)["objective_value"] == pytest.approx(260)
    write(plan, {"models/lib/resources.mod": "{string} Resources = ...;\nfloat avail[Resources] = ...;\nint n = m;\n"})
    for out in ("json", "lp"):
        run = tarvo_cmd("solve", "models/plan.mod", "models/plan.dat", "--out", out, "--out-file", "x." + out,
                        cwd=plan)
        assert run.returncode == 1
        assert run.stderr.endswith("Error during solve/export: models/lib/resources.mod:3: 'm' is not declared.\n"
                                   " 3 | int n = m;\n (included from models/lib/products.mod:1, from "
                                   "models/plan.mod:2)\n")


SECRET = "SECRET_KEY=do-not-show-4711"


def test_the_mcp_server_reads_included_files_only_inside_its_roots(tmp_path):
    root, outside = tmp_path / "root", tmp_path / "outside"
    write(root, PLAN)
    write(outside, {"secret.mod": SECRET + "\n"})
    write(root, {"models/escape.mod": 'include "../../outside/secret.mod";\n' + PLAN["models/plan.mod"]})
    model, data, escape = (str(root / "models" / n) for n in ("plan.mod", "plan.dat", "escape.mod"))

    async def body(session):
        return {
            "solve": await session.call_tool("solve_files_tool", {"model_path": model, "data_path": data}),
            "export": await session.call_tool("export_py_files_tool", {"model_path": model, "data_path": data}),
            "escape": await session.call_tool("solve_files_tool", {"model_path": escape, "data_path": data}),
            "escape_export": await session.call_tool("export_py_files_tool", {"model_path": escape}),
            "strings": await session.call_tool("solve_strings_tool", {
                "model_text": f'include "{outside / "secret.mod"}";\ndvar float x;\nminimize x;'}),
        }

    out = run_session("tarvo.tarvo_mcp", body, env={"TARVO_MCP_ROOTS": str(root)})
    assert json.loads(out["solve"].content[0].text)["objective_value"] == pytest.approx(260)
    assert out["export"].content[0].text.startswith("import ")
    for key in ("escape", "escape_export", "strings"):
        assert out[key].isError, key
        text = out[key].content[0].text
        assert "cannot be read: included file" in text and "is outside the folders this server may reach" in text
        assert SECRET not in text
