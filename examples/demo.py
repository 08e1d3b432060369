"""Builds a small model tree by hand, emits the SciPy/HiGHS script for it,
runs the script and prints the problem and the result."""
import contextlib
import io
import json

from tarvo.sparse_emit import SciPyCSCCodeGenerator

model = {
    "declarations": [
        {"type": "parameter_inline", "name": "capacity", "value": 40},
        {"type": "dvar", "name": "make", "var_type": "int+"},
        {"type": "dvar", "name": "open", "var_type": "boolean"},
    ],
    "objective": {"type": "maximize", "expression": {"type": "number", "value": 12.5}},
    "constraints": [],
}
data = {"products": ["desk", "chair"]}

generator = SciPyCSCCodeGenerator(model, data)
script = generator.generate_code()
problem = generator.build_problem()

print("=== emitted script ===")
print(script)
print("=== problem ===")
print(problem)

namespace = {}
with contextlib.redirect_stdout(io.StringIO()) as solver_log:
    exec(compile(script, "<tarvo-scipy>", "exec"), namespace)
result = namespace["results_container"]["scipy_output"]
print("=== result ===")
print(json.dumps(result, indent=2, sort_keys=True, default=str))
print("solver progress:", [l for l in solver_log.getvalue().splitlines() if l.startswith("Tarvo/SciPy-HiGHS:")])
