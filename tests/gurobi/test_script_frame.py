"""The frame of the gurobipy script, exactly: the prologue, the model set-up,
the optimisation with its one retry and the result report around the
sections, joined without a trailing line break; the rewrite of bare true and
false; the generator's state from construction."""
import ast
from pathlib import Path

import pytest

import tarvo
from support.gurobi_scripts import run, script_of
from tarvo.mip_emit import EPS, EQ_TOL, GurobiCodeGenerator

PROLOGUE = [
    "import gurobipy as gp",
    "from gurobipy import GRB",
    "import itertools  # needed for multi-index forall",
    "import math  # for math.sqrt and friends",
    "try:",
    "    import numpy",
    "except ImportError:",
    "    raise SystemExit('This script needs numpy as well as gurobipy: pip install numpy')",
    "try:",
    "    results_container",
    "except NameError:",
    "    results_container = {}",
    "",
    "def _safe_get(container, key, default=0):",
    "    try:",
    "        return container[key]",
    "    except Exception:",
    "        return default",
    "",
    "# Columns and the objective go to gurobipy a block at a time: one call over hundreds",
    "# of thousands of them holds Python's interpreter lock, and other threads wait, while it runs",
    "_TARVO_BLOCK = 5000",
    "",
    "def _tarvo_add_vars(model, indices, **options):",
    "    # model.addVars(indices, **options): the same columns, names, bounds and order",
    "    keys = list(indices)",
    "    if len(keys) <= _TARVO_BLOCK or len(set(keys)) < len(keys):",
    "        return model.addVars(keys, **options)  # (a key twice: gurobipy's own error)",
    "    added = gp.tupledict()",
    "    for start in range(0, len(keys), _TARVO_BLOCK):",
    "        added.update(model.addVars(keys[start:start + _TARVO_BLOCK], **options))",
    "        model.update()",
    "    return added",
    "",
    "def _tarvo_position(index, start):",
    "    # The list position of `index` in a dimension held from `start`: an index below the",
    "    # start has none (a negative position would read the list from its end)",
    "    return index - start if index >= start else _TARVO_NO_POSITION",
    "",
    "_TARVO_NO_POSITION = 1 << 62  # (past the end of every list)",
    "",
    "def _tarvo_gap_units(expression, sense, side, strict=False):",
    "    # The row `expression sense side` in the units of its gap here: multiplied by one over",
    "    # its least coefficient of a continuous column below 1, where that keeps every",
    "    # coefficient at most 1e7 (Gurobi keeps a row to 1e-6 in its own units, a whole unit of",
    "    # a column whose coefficient the data makes 1e-6 here and 1 elsewhere in the loop).",
    "    # `strict`: side is a strict gap, and here it is 1e-5 in the units of this instance's",
    "    # least coefficient (or what doubles resolve at its constant): the data's coefficients",
    "    # may be tiny or of either sign over the loop, and a gap read for all of them is no one's",
    "    if isinstance(expression, gp.QuadExpr):  # (not a row: gurobipy's own error)",
    "        coefficients, scale = [], 1.0",
    "    else:",
    "        expression = gp.LinExpr(expression)",
    "        coefficients = [expression.getCoeff(k) for k in range(expression.size())]",
    "        unit = 1.0",
    "        for k, a in enumerate(coefficients):",
    "            try:",
    "                continuous = expression.getVar(k).VType == GRB.CONTINUOUS",
    "            except (AttributeError, gp.GurobiError):  # (a column added since the model's last update)",
    "                continuous = False",
    "            if continuous and 1e-9 <= abs(a) < unit:",
    "                unit = abs(a)",
    "        if strict and math.isfinite(expression.getConstant()):  # (an infinite side decides the row)",
    "            gap = max(1e-5 * unit, 16 * 2.220446049250313e-16 * abs(expression.getConstant()))",
    "            side = gap if sense == '>=' else -gap",
    "        scale = 1.0 / unit if all(abs(a) <= 1e7 * unit for a in coefficients) else 1.0",
    "    if sense == '>=':",
    "        return scale * expression >= scale * side",
    "    if sense == '<=':",
    "        return scale * expression <= scale * side",
    "    return scale * expression == scale * side",
    "",
    "def _tarvo_set_objective(model, expression, sense):",
    "    # model.setObjective(expression, sense): a long sum is set as its columns' costs",
    "    if not isinstance(expression, gp.LinExpr) or expression.size() <= _TARVO_BLOCK:",
    "        return model.setObjective(expression, sense)",
    "    model.update()  # (every column has its index)",
    "    size = expression.size()",
    "    columns = numpy.fromiter((expression.getVar(k).index for k in range(size)), numpy.int64, size)",
    "    costs = numpy.fromiter((expression.getCoeff(k) for k in range(size)), numpy.float64, size)",
    "    # (a column named twice costs the sum, as setObjective adds its terms up)",
    "    columns, at = numpy.unique(columns, return_inverse=True)",
    "    costs = numpy.bincount(at, weights=costs)",
    "    model.setObjective(gp.LinExpr(expression.getConstant()), sense)",
    "    variables = model.getVars()",
    "    for start in range(0, columns.size, _TARVO_BLOCK):",
    "        block = columns[start:start + _TARVO_BLOCK].tolist()",
    "        model.setAttr('Obj', [variables[j] for j in block], costs[start:start + _TARVO_BLOCK].tolist())",
    "",
]
SET_UP = [
    "try:",
    "    _tarvo_env",
    "except NameError:",
    "    _tarvo_env = None",
    "if _tarvo_env is None:",
    "    model = gp.Model('OPLModel')",
    "    model.Params.OutputFlag = 1",
    "    model.Params.LogToConsole = 1",
    "else:",
    "    model = gp.Model('OPLModel', env=_tarvo_env)",
    "",
]
# The solve policy the script carries between these lines: the package's own
# code (its reasons, comments and docstrings, stay in the package).
POLICY_START = "# ---- how the solve settles its answer (the solve policy tarvo.solve runs too) ----"
POLICY_END = "# ---- end of the solve policy ----"
POLICY = [POLICY_START, POLICY_END, ""]


def statements(text):
    """The top-level statements of Python source as its syntax tree dumps
    them, every docstring left out."""
    tree = ast.parse(text)
    for node in ast.walk(tree):
        body = getattr(node, "body", None)
        if (isinstance(body, list) and body and isinstance(body[0], ast.Expr)
                and isinstance(body[0].value, ast.Constant) and isinstance(body[0].value.value, str)):
            node.body = body[1:]
    return [ast.dump(n) for n in tree.body]


def without_policy(script):
    """The script with the policy's code between its two marker lines left
    out, and that code."""
    lines = script.split("\n")
    start, end = lines.index(POLICY_START), lines.index(POLICY_END)
    return "\n".join(lines[:start + 1] + lines[end:]), "\n".join(lines[start + 1:end])
OPTIMISE = [
    "# Solved to the gap HiGHS is, the objective's constant counted as HiGHS and the check count it",
    "gap_as_highs(model)",
    "print(f'Tarvo/Gurobi: variables={model.NumVars}, constraints={model.NumConstrs}, sense={model.ModelSense}')",
    "try:",
    "    _tarvo_progress_callback",
    "except NameError:",
    "    _tarvo_progress_callback = None",
    "if _tarvo_progress_callback is not None:",
    "    model.optimize(_tarvo_progress_callback)",
    "else:",
    "    model.optimize()",
    "if model.status == GRB.INF_OR_UNBD:",
    "    model.setParam(GRB.Param.DualReductions, 0)",
    "    if _tarvo_progress_callback is not None:",
    "        model.optimize(_tarvo_progress_callback)",
    "    else:",
    "        model.optimize()",
    "# Within the gap of the objective as written too, its constant counted",
    "gap_as_written(model, _tarvo_progress_callback)",
    "_tarvo_status = model.status",
    "if _tarvo_status == GRB.UNBOUNDED:",
    "    # Unbounded says a ray exists, not that a point does: asked for a point alone",
    "    model.setObjective(0)",
    "    model.optimize()",
    "    if model.status == GRB.INFEASIBLE:",
    "        _tarvo_status = GRB.INFEASIBLE",
    "stats = {}",
    "if _tarvo_status == GRB.OPTIMAL:",
    "    try:",
    "        stats['MIPGap'] = model.MIPGap",
    "    except AttributeError:",
    "        stats['MIPGap'] = None",
    "    stats['Runtime'] = model.Runtime",
    "    stats['NodeCount'] = model.NodeCount",
    "    stats['IterCount'] = model.IterCount",
    "    # The point is checked against every row with whole integer columns first",
    "    _tarvo_answer = settle_gurobi(model)",
    "elif _tarvo_status == GRB.INFEASIBLE and model.IsMIP:",
    "    # A MIP's \"no point\" is tested against its LP relaxation, whose points hold the model's",
    "    _tarvo_answer = infeasible_gurobi(model)",
    "elif _tarvo_status == GRB.UNBOUNDED:",
    "    # Unbounded leaves only with a point that holds for the model as written",
    "    _tarvo_answer = unbounded_gurobi(model)",
    "else:",
    "    _tarvo_answer = None",
    "",
]
REPORT = [
    "# Every answer is checked as it is reported before it leaves",
    "_tarvo_answer = door_gurobi(model, _tarvo_answer)",
    "results = {}",
    "if _tarvo_answer is not None and _tarvo_answer.status == 0:",
    "    print('Optimal solution found:')",
    "    solution = {}",
    "    for v in model.getVars():",
    "        value = float(_tarvo_answer.x[v.index])",
    "        print(f'{v.VarName}: {value}')",
    "        solution[v.VarName] = value",
    "    print(f'Objective value: {_tarvo_answer.objective}')",
    "    results['solution'] = solution",
    "    results['objective_value'] = _tarvo_answer.objective",
    "    results['status'] = 'OPTIMAL'",
    "    results['stats'] = stats",
    "elif _tarvo_answer is not None and _tarvo_answer.status == 2:",
    "    print('Model is infeasible')",
    "    results['status'] = 'INFEASIBLE'",
    "    results['message'] = _tarvo_answer.message",
    "elif _tarvo_answer is not None and _tarvo_answer.status == 3:",
    "    print('Model is unbounded')",
    "    results['status'] = 'UNBOUNDED'",
    "    results['message'] = _tarvo_answer.message",
    "elif _tarvo_answer is not None:",
    "    # The solver's answer breaks the model, or could not be shown to hold",
    "    print(_tarvo_answer.message)",
    "    results['status'] = 'UNVERIFIED'",
    "    results['message'] = _tarvo_answer.message",
    "elif _tarvo_status == GRB.INF_OR_UNBD:",
    "    print('Model is infeasible or unbounded')",
    "    results['status'] = 'INF_OR_UNBD'",
    "    results['message'] = 'Model is infeasible or unbounded'",
    "elif _tarvo_status == GRB.INFEASIBLE:",
    "    print('Model is infeasible')",
    "    results['status'] = 'INFEASIBLE'",
    "    results['message'] = 'Model is infeasible'",
    "else:",
    "    print(f'Optimization ended with status {_tarvo_status}')",
    "    results['status'] = f'OPTIMIZATION_STATUS_{_tarvo_status}'",
    "    results['message'] = f'Optimization ended with status {_tarvo_status}'",
    "if results['status'] != 'OPTIMAL':",
    "    results['objective_value'] = None",
    "results_container['gurobi_output'] = results",
]
EMPTY_MODEL = {"declarations": [], "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
               "constraints": []}


def test_an_empty_model_is_the_frame_around_its_sections():
    gen = GurobiCodeGenerator(EMPTY_MODEL)
    script = gen.generate_code()
    sections = ["# Decision Variables and Parameters", "", "model.update()", "",
                "_tarvo_set_objective(model, 0, GRB.MINIMIZE)", "", "# Constraints", "",
                "model.Params.IntFeasTol = 1e-06", "model.Params.IntegralityFocus = 1", ""]
    data = ["# Data from .dat file"]  # the data section's heading, even with no data
    frame, _ = without_policy(script)
    assert frame == "\n".join(PROLOGUE + data + SET_UP + sections + POLICY + OPTIMISE + REPORT)
    assert gen.gurobi_code_lines == script.split("\n")
    assert gen.indent_level == 0


def test_the_script_carries_the_solve_policy_tarvo_solve_runs():
    _, policy = without_policy(GurobiCodeGenerator(EMPTY_MODEL).generate_code())
    package = Path(tarvo.__file__).parent
    assert statements(policy) == [s for name in ("_solve_policy.py", "_solve_policy_gurobi.py")
                                  for s in statements((package / name).read_text())]
    assert not [line for line in policy.split("\n") if line.lstrip().startswith(("#", '"""'))]


def test_an_empty_model_runs_and_reports_optimal():
    results, printed = run(GurobiCodeGenerator(EMPTY_MODEL).generate_code())
    assert results["status"] == "OPTIMAL" and results["objective_value"] == 0 and results["solution"] == {}
    assert list(results["stats"]) == ["MIPGap", "Runtime", "NodeCount", "IterCount"]
    assert results["stats"]["MIPGap"] is None  # an LP has none
    assert "Tarvo/Gurobi: variables=0, constraints=0" in printed


# Names gurobipy cannot read back are held under their ASCII spelling: only
# then does the script keep the model's names and look them up in the report.
NAME_LOOKUP = "        name = _tarvo_names[v.index] if v.index in _tarvo_names else v.VarName"


@pytest.mark.parametrize("model, data, renamed", [
    ("{string} S = ...; dvar float+ x[S] in 0..1; maximize sum(s in S) x[s];", 'S = {"a b", "c"};', False),
    ("{string} S = ...; dvar float+ x[S] in 0..1; maximize sum(s in S) x[s];", 'S = {"n\u00b01", "c"};', True),
])
def test_the_name_lookup_is_written_only_where_names_are_beyond_ascii(model, data, renamed):
    script = script_of(model, data)
    lines = script.split("\n")
    assert (lines[-len(REPORT):] == REPORT) != renamed
    assert (NAME_LOOKUP in lines) == renamed and ("_tarvo_names" in script) == renamed
    results, printed = run(script)
    names = {"x[n\u00b01]", "x[c]"} if renamed else {"x[a b]", "x[c]"}
    assert set(results["solution"]) == names
    assert all(f"{name}: 1.0" in printed for name in names)


@pytest.mark.parametrize("text, expected", [
    ("flag = true", "flag = True"),
    ("[true, false]", "[True, False]"),
    ("x.true", "x.True"),
    ("'is true now'", "'is True now'"),
    ("'true'", "'true'"),
    ('"false"', '"false"'),
    ("\\true", "\\true"),
    ("true_count = untrue + falsey", "true_count = untrue + falsey"),
    ("étrue", "étrue"),
    ("true", "True"),
    ("(false)", "(False)"),
])
def test_bare_true_and_false_become_the_truth_values(text, expected):
    gen = GurobiCodeGenerator(EMPTY_MODEL)
    gen._add_code_line(text)
    assert gen.generate_code().split("\n")[0] == expected


def test_construction_copies_the_data_and_adds_inline_parameters():
    data = {"n": 3}
    ast = {"declarations": [{"type": "parameter_inline", "name": "n", "value": 9},
                            {"type": "parameter_inline", "name": "k", "value": 2},
                            {"type": "parameter_inline", "name": "nothing"},
                            {"type": "parameter_inline_indexed", "name": "p", "value": [1]}]}
    gen = GurobiCodeGenerator(ast, data)
    assert gen.data_dict == {"n": 3, "k": 2, "nothing": None}
    assert data == {"n": 3}
    assert GurobiCodeGenerator({}).data_dict == {}


def test_a_new_generator_has_the_seven_attributes_and_the_rest_come_later():
    gen = GurobiCodeGenerator(EMPTY_MODEL)
    for attr in ("ast", "data_dict", "gurobi_code_lines", "indent_level", "gurobi_var_map", "_add_code_line",
                 "_active_label_name_expr"):
        assert hasattr(gen, attr), attr
    later = ("dict_params", "tuple_types", "_collected_lbs", "_collected_ubs", "_emitted_tuple_sets",
             "_bool_aux_counter", "_comparison_expr_counter", "_sum_cmp_counter", "_comparison_sum_meta",
             "_comparison_sum_key_map", "_active_iterator_ranges", "_materialized_loop_depth")
    for attr in later:
        assert not hasattr(gen, attr), attr
    gen.generate_code()
    assert gen.dict_params == set() and gen.tuple_types == {}
    assert gen._collected_lbs == {} and gen._collected_ubs == {}


def test_lines_are_indented_four_spaces_a_level():
    gen = GurobiCodeGenerator(EMPTY_MODEL)
    gen.indent_level = 2
    gen._add_code_line("x = 1")
    gen.indent_level = 0
    gen._add_code_line("y = 2")
    assert gen.gurobi_code_lines == ["        x = 1", "y = 2"]
    with pytest.raises(TypeError):
        gen._add_code_line(3)


def test_the_constants_are_written_as_values():
    assert (EPS, EQ_TOL) == (1e-05, 1e-06)
    gen = GurobiCodeGenerator(EMPTY_MODEL)
    assert gen._gurobi_comparison_expr("x", ">", 3) == "x >= (3) + 1e-05"
    assert gen._gurobi_comparison_expr("x", "<", 3) == "x <= (3) - 1e-05"
    assert gen._gurobi_comparison_expr("x", "==", 3) == "x == 3"


def test_the_data_section_binds_its_parameter_names():
    gen = GurobiCodeGenerator(EMPTY_MODEL, {"a": [1, 2]})
    gen._generate_data_declarations(gen.data_dict)
    assert isinstance(gen.dict_params, set)
