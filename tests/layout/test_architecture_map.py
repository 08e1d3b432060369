"""ARCHITECTURE.md names files that exist: every path it writes from the
root of the tree (`src/...`, `tarvo/...`, `tests/...`, a `*` standing for
any name) is there, so the map does not outlive a move."""
import re

from support import ROOT

PATH = re.compile(r"`((?:src|tarvo|tests|fuzz|bench|examples)/[^`:]+)")


def test_every_path_the_map_names_exists():
    text = (ROOT / "ARCHITECTURE.md").read_text(encoding="utf-8")
    paths = sorted(set(PATH.findall(text)))
    assert "src/model/node_kinds.hpp" in paths  # (the pattern reads the map)
    missing = [p for p in paths if not any(ROOT.glob(p.rstrip("/")))]
    assert not missing
