"""Helpers shared by the tests: node builders that need no back end (`nodes`),
model texts and tables (`random_models`, `logic_models`, `examples`), the back
ends the shared tables run through (`backends`), builds through the SciPy back
end (`scipy_models`) and the outside solvers that read LP/MPS files
(`file_solvers`), and models that take solvers minutes (`long_models`)."""
from pathlib import Path

TESTS_DIR = Path(__file__).resolve().parent.parent
ROOT = TESTS_DIR.parent
EXAMPLES_DIR = ROOT / "examples"
