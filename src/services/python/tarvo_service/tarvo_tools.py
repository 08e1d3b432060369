# The tools of "Tarvo MCP", run in the module's own dict at load: each checks
# its arguments through its native body in `_tools`, keeps to the server's
# bounds (`_bounds`: the paths it may read, the size of files and replies) and
# runs the work in a child process that ends at its time limit. Files are read
# here, once, through a descriptor; the files a model includes are read under
# the same bounds (`_includes.confining`), and a fault in a file not named
# .mod or .dat is placed without its text.


def read_tarvo_grammar_tool() -> "str":
    return _tools.read_tarvo_grammar_tool()


async def solve_files_tool(
    model_path: "str",
    data_path: "Optional[str]" = None,
    solver: "str" = DEFAULT_SOLVER,
    time_limit: "float" = DEFAULT_TIME_LIMIT,
    ctx: "Context" = None,
) -> "dict":
    _tools.check_path_args(model_path, data_path, solver)
    seconds = _bounds.time_limit_of(time_limit)
    roots = await _bounds.allowed_roots(ctx)
    model = _bounds.confined(model_path, roots, "model_path")
    texts = {model: _bounds.read_model_text(model_path, roots, "model_path")}
    data = _bounds.confined(data_path, roots, "data_path") if data_path else None
    if data:
        texts[data] = _bounds.read_model_text(data_path, roots, "data_path")
    solve = _bounds.reading_given(texts, _includes.confining(roots, _tools.solve_files_tool))
    return await _bounds.in_child(
        _bounds.quoting_models_only(solve, model, data), (model, data, solver), seconds, "solve"
    )


async def export_py_files_tool(
    model_path: "str", data_path: "Optional[str]" = None, solver: "str" = DEFAULT_SOLVER, ctx: "Context" = None
) -> "str":
    _tools.check_path_args(model_path, data_path, solver)
    roots = await _bounds.allowed_roots(ctx)
    model = _bounds.read_text(model_path, roots, "model_path")
    data = _bounds.read_text(data_path, roots, "data_path") if data_path else None
    # (named, so that its includes are read beside it)
    export = _includes.confining(roots, lambda m, d, s: _compile_to_python(m, d, solver=s, model_name=model_path))
    return await _bounds.in_child(
        _bounds.quoting_models_only(export, model_path, data_path),
        (model, data, solver),
        None,  # (the server's own time limit: the tool takes none)
        "export",
    )


async def solve_strings_tool(
    model_text: "str",
    data_text: "Optional[str]" = None,
    solver: "str" = DEFAULT_SOLVER,
    time_limit: "float" = DEFAULT_TIME_LIMIT,
    ctx: "Context" = None,
) -> "dict":
    _tools.check_text_args(model_text, data_text, solver)
    seconds = _bounds.time_limit_of(time_limit)
    roots = await _bounds.allowed_roots(ctx)
    # (what the text includes is quoted only from .mod and .dat files, as for the file tools)
    solve = _bounds.quoting_models_only(_includes.confining(roots, _tools.solve_strings_tool))
    return await _bounds.in_child(solve, (model_text, data_text, solver), seconds, "solve")


async def export_py_strings_tool(
    model_text: "str", data_text: "Optional[str]" = None, solver: "str" = DEFAULT_SOLVER, ctx: "Context" = None
) -> "str":
    _tools.check_text_args(model_text, data_text, solver)
    roots = await _bounds.allowed_roots(ctx)
    return await _bounds.in_child(
        _bounds.quoting_models_only(_includes.confining(roots, _tools.export_py_strings_tool)),
        (model_text, data_text, solver),
        None,  # (the server's own time limit: the tool takes none)
        "export",
    )


# Descriptions are assigned, not written as docstrings, so that their
# indentation is kept as written whatever the interpreter's version.
read_tarvo_grammar_tool.__doc__ = "MCP tool returning the Tarvo grammar as a string."

solve_files_tool.__doc__ = (
    "Solve an optimization model from `.mod` and optional `.dat` files.\n"
    "\n"
    "    Args:\n"
    "        model_path: Path to the OPL model file (inside the folders the server may read).\n"
    "        data_path: Optional path to the OPL data file.\n"
    "        solver: Solver name or alias. Supported values currently map to SciPy/HiGHS\n"
    "            or Gurobi depending on configuration.\n"
    "        time_limit: Seconds the solve may take before it is stopped.\n"
    "\n"
    "    Returns:\n"
    "        A dictionary containing solver outputs (status, objective value, variable\n"
    "        assignments, and any solver metadata) as produced by :func:`solve`.\n"
    "    "
)

export_py_files_tool.__doc__ = (
    "Compile an OPL model (and optional data) to Python source.\n"
    "\n"
    "    This tool reads the given `.mod` and optional `.dat` file paths,\n"
    "    compiles them to Python using the internal compiler, and returns the\n"
    "    generated Python code as a string. It does not write the generated\n"
    "    code to disk (the caller may do so).\n"
    "\n"
    "    Args:\n"
    "        model_path: Filesystem path to an OPL model file (.mod), inside the folders\n"
    "            the server may read.\n"
    "        data_path: Optional path to an OPL data file (.dat).\n"
    "        solver: Solver name or alias influencing backend codegen.\n"
    "\n"
    "    Returns:\n"
    "        A string containing the compiled Python source.\n"
    "\n"
    "    Raises:\n"
    "        Exceptions from the compiler (syntax/semantic errors) or I/O\n"
    "        errors reading the input files are propagated.\n"
    "    "
)

solve_strings_tool.__doc__ = (
    "Solve an OPL model and optional data provided as strings.\n"
    "\n"
    "    Args:\n"
    "        model_text: OPL model source code as a string.\n"
    "        data_text: Optional OPL data file contents as a string.\n"
    "        solver: Solver name or alias. This maps to the internal solver\n"
    "            backends (for example, ``highs`` -> SciPy/HiGHS or ``gurobi``).\n"
    "        time_limit: Seconds the solve may take before it is stopped.\n"
    "\n"
    "    Returns:\n"
    "        A dictionary containing solver outputs (status, objective value,\n"
    "        variable assignments, and any solver metadata) as produced by\n"
    "        :func:`solve`.\n"
    "    "
)

export_py_strings_tool.__doc__ = (
    "Compile OPL model and optional data provided as strings to Python.\n"
    "\n"
    "    Useful for programmatic use where model/data are held in memory. The\n"
    "    function returns the compiled Python source as a string.\n"
    "\n"
    "    Args:\n"
    "        model_text: OPL model source as a string.\n"
    "        data_text: Optional OPL data contents as a string.\n"
    "        solver: Solver name or alias affecting code generation.\n"
    "\n"
    "    Returns:\n"
    "        A string with the compiled Python source.\n"
    "\n"
    "    Raises:\n"
    "        Compilation errors or other exceptions raised by the internal\n"
    "        compiler are propagated to the caller.\n"
    "    "
)
