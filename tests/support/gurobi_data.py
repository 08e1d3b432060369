"""Runs the data section of the gurobipy generator alone and reads what it wrote."""
import re

from support.nodes import model
from tarvo.mip_emit import GurobiCodeGenerator

MARK = "# Data from .dat file"


def run_section(declarations, data):
    """The generator after its data section ran over `declarations` and `data`."""
    gen = GurobiCodeGenerator(model(declarations), data)
    gen._generate_data_declarations(gen.data_dict)
    return gen


def lines_after_mark(gen):
    lines = gen.gurobi_code_lines
    return lines[lines.index(MARK) + 1:]


def run_lines(lines):
    """The names the lines bind when run as a script (after the script's own
    rewrite of the words true and false)."""
    ns = {}
    text = re.sub(r"\btrue\b", "True", re.sub(r"\bfalse\b", "False", "\n".join(lines)))
    exec(text, ns)
    ns.pop("__builtins__")
    return ns
