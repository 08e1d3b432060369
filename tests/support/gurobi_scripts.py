"""Running the gurobipy scripts of the Gurobi back end for real: compile a
model text, execute the script in a namespace holding `results_container`,
and return what it left under "gurobi_output". Gurobi's log and licence
banner go to a buffer, never to the test's output."""
import contextlib
import io

from tarvo.mip_emit import GurobiCodeGenerator
from tarvo.tarvo_core import OPLCompiler


def script_of(model_text, data_text=None):
    ast, data = OPLCompiler().parse(model_text, data_text)
    return GurobiCodeGenerator(ast, data).generate_code()


def run(script, **namespace):
    """The results map the script leaves, and what it printed."""
    env = {"results_container": {}, **namespace}
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(script, "<gurobi-script>", "exec"), env)
    return env["results_container"]["gurobi_output"], out.getvalue()


def solve(model_text, data_text=None, **namespace):
    return run(script_of(model_text, data_text), **namespace)[0]
