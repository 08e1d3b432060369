"""ARCHITECTURE.md names files that exist: every path it writes from the
root of the tree (`src/...`, `tarvo/...`, `tests/...`, a `*` standing for
any name) is there, so the map does not outlive a move; and the counts it
quotes hold."""
import re

import pytest

from support import ROOT

PATH = re.compile(r"`((?:src|tarvo|tests|fuzz|bench|examples)/[^`:]+)")


def test_every_path_the_map_names_exists():
    text = (ROOT / "ARCHITECTURE.md").read_text(encoding="utf-8")
    paths = sorted(set(PATH.findall(text)))
    assert "src/model/node_kinds.hpp" in paths  # (the pattern reads the map)
    missing = [p for p in paths if not any(ROOT.glob(p.rstrip("/")))]
    assert not missing


# The README's layout names files relative to the folder of the entry above
# them: `state/rows.hpp` under `src/backends/scipy/`.
ENTRY = re.compile(r"^(\s*)- `([^`]+)`")


def test_every_file_the_readme_layout_names_exists():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    layout = text.split("## Layout", 1)[1].split("\n## ", 1)[0]
    folders, seen, missing = {}, set(), []
    for line in layout.splitlines():
        m = ENTRY.match(line)
        if not m:
            continue
        depth, name = len(m[1]), m[2]
        folders = {d: f for d, f in folders.items() if d < depth}
        base = folders[max(folders)] if folders else ""
        path = base + name if depth else name
        if name.endswith("/"):
            folders[depth] = path
            seen.add(path)
        elif not (ROOT / path).exists():
            missing.append(path)
    assert "src/backends/scipy/" in seen  # (the pattern reads the layout)
    assert not missing


# The counts the map quotes, each counted again from the tree, so that a
# count does not outlive the code it counts either: (the words that quote it,
# with the count as a group; how many there are now).
NUMBER_WORDS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6}


def files_naming(word, folder):
    return sum(1 for p in (ROOT / folder).rglob("*")
               if p.is_file() and re.search(rf"\b{word}\b", p.read_text(encoding="utf-8", errors="replace")))


COUNTS = [
    (r"\((\d+) back-end\s+files read `kSum` today\)", lambda: files_naming("kSum", "src/backends")),
    (r"what the (\w+) MCP services share", lambda: len(list((ROOT / "src/services/python").glob("*_service")))),
    (r"the (\w+) back ends never include", lambda: sum(p.is_dir() for p in (ROOT / "src/backends").iterdir())),
]


@pytest.mark.parametrize("pattern, count", COUNTS, ids=[c[0] for c in COUNTS])
def test_every_count_the_map_quotes_holds(pattern, count):
    quoted = re.search(pattern, (ROOT / "ARCHITECTURE.md").read_text(encoding="utf-8"))
    assert quoted, f"the map no longer says {pattern!r}: update this table"
    said = quoted[1]
    assert int(NUMBER_WORDS.get(said, said)) == count()
