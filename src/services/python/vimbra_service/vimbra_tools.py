# The tools of "Vimbra MCP", run in the module's own dict at load: each forwards
# to its native body in `_tools`, looked up at the call. Those that take paths
# keep them inside the server's roots (`_bounds`), reading and writing each
# file once through a descriptor, and so do the files the models they compile
# include. Generation and the insight flow run in a child process that ends at
# its time limit or when the request is cancelled, so the server keeps
# answering meanwhile; so do feedback and the listing of a provider's models.


def list_providers_tool() -> "list":
    return _tools.list_providers_tool()


async def list_models_tool(provider: "Optional[str]" = DEFAULT_PROVIDER, prefix: "Optional[str]" = None) -> "list":
    # (the provider is asked in a child that ends at the server's time limit:
    # one that never answers holds up neither the server nor other calls)
    return await _bounds.in_child(
        _tools.list_models_tool,
        (provider, prefix),
        None,
        "listing",
        scratch=False,
        advice="the provider did not answer in time: check that it can be reached, then ask again; "
        + _bounds.fixed_limit_note(),
    )


def list_methods_tool() -> "list[tuple[str, str]]":
    return _tools.list_methods_tool()


async def generate_tool(
    prompt: "str",
    model_file: "str",
    data_file: "str",
    llm_model: "Optional[str]" = None,
    provider: "Optional[str]" = None,
    iterations: "int" = 5,
    replace: "bool" = False,
    time_limit: "float" = DEFAULT_TIME_LIMIT,
    ctx: "Context" = None,
) -> "dict":
    _tools.check_generate_args(prompt, model_file, data_file, llm_model, provider, iterations)
    if not isinstance(replace, bool):
        raise TypeError(f"Argument 'replace' has incorrect type (expected bool, got {type(replace).__name__})")
    _bounds.iterations_of(iterations)
    seconds = _bounds.time_limit_of(time_limit)
    roots = await _bounds.allowed_roots(ctx)
    model = _bounds.writable_file(model_file, roots, "model_file", replace)
    data = _bounds.writable_file(data_file, roots, "data_file", replace)
    # Generated into the server's own folder, in a child that ends at the time
    # limit or when the request is cancelled; written here once accepted.
    return await _bounds.generate_into(
        lambda m, d: _tools.generate_tool(prompt, m, d, llm_model, provider, iterations),
        [("model_file", model), ("data_file", data)],
        roots,
        replace,
        seconds,
    )


async def ask_tool(
    prompt: "str",
    model_file: "str",
    data_file: "str",
    llm_model: "Optional[str]" = None,
    provider: "Optional[str]" = None,
    time_limit: "float" = DEFAULT_TIME_LIMIT,
    ctx: "Context" = None,
) -> "dict | str":
    _tools.check_ask_args(prompt, model_file, data_file, llm_model, provider)
    seconds = _bounds.time_limit_of(time_limit)
    roots = await _bounds.allowed_roots(ctx)
    # Their text goes to the provider: a model and a data file only, never a
    # hidden one or one in a hidden folder, read once here.
    texts = [
        (path, _bounds.read_for_provider(path, roots, role, suffix))
        for path, role, suffix in ((model_file, "model_file", ".mod"), (data_file, "data_file", ".dat"))
    ]
    # (in a child that ends at the time limit or when the request is cancelled)
    return await _bounds.on_copies(
        lambda m, d: _tools.ask_tool(prompt, m, d, llm_model, provider), texts, seconds, "feedback"
    )


async def insight_tool(
    prompt: "str",
    provider: "Optional[str]" = None,
    llm_model: "Optional[str]" = None,
    iterations: "int" = 5,
    solver: "str" = DEFAULT_SOLVER,
    time_limit: "float" = DEFAULT_TIME_LIMIT,
    ctx: "Context" = None,
) -> "dict":
    _tools.check_insight_args(prompt, provider, llm_model, iterations, solver)
    _bounds.iterations_of(iterations)
    seconds = _bounds.time_limit_of(time_limit)
    # (its files stay where it made them, for the client; the model a language
    # model wrote includes no file of this machine, as in every round of it)
    return await _bounds.in_child(
        _includes.refusing(_tools.insight_tool),
        (prompt, provider, llm_model, iterations, solver),
        seconds,
        "insight",
        scratch=False,
    )


# Descriptions are assigned, not written as docstrings, so that their
# indentation is kept as written whatever the interpreter's version.
list_providers_tool.__doc__ = (
    "Return supported LLM provider identifiers.\n"
    "\n"
    "    Returns a list of canonical provider names (strings), e.g.\n"
    "    `['openai', 'google', 'ollama']`.\n"
    "\n"
    "    Returns:\n"
    "        A list of provider name strings.\n"
    "    "
)

list_models_tool.__doc__ = (
    "List available LLM models for a provider.\n"
    "\n"
    "    The `provider` argument is normalized (aliases like ``gemini`` ->\n"
    "    ``google`` are accepted). When `prefix` is supplied, the returned\n"
    "    models are filtered to those starting with the prefix.\n"
    "\n"
    "    Args:\n"
    "        provider: Provider identifier (e.g., ``openai``, ``google``, ``ollama``).\n"
    "        prefix: Optional prefix for filtering model names.\n"
    "\n"
    "    Returns:\n"
    "        A list of model names (strings). The exact format depends on the\n"
    "        provider but is typically a list of model identifier strings.\n"
    "\n"
    "    Raises:\n"
    "        ValueError: if an unsupported provider is supplied.\n"
    "    "
)

list_methods_tool.__doc__ = (
    "List available generative method choices.\n"
    "\n"
    "    Returns a list of tuples ``(display_name, method_id)`` where\n"
    "    ``display_name`` is a human-friendly label and ``method_id`` is the\n"
    "    identifier used by the MCP client to select the method.\n"
    "    "
)

generate_tool.__doc__ = (
    "Generate an OPL model and data file from a natural-language prompt.\n"
    "\n"
    "    This is a potentially long-running operation that uses a generative\n"
    "    LLM to produce a `.mod` model file and a `.dat` data file at the\n"
    "    specified output paths. The function writes those files as a side\n"
    "    effect and returns statistics and metadata describing the\n"
    "    generation/refinement process.\n"
    "\n"
    "    Important: generative backends require appropriate environment\n"
    "    variables (for example `OPENAI_API_KEY` or `GEMINI_API_KEY`) to be set.\n"
    "\n"
    "    The files are written only when the compiler accepted the model (the\n"
    "    reply is an error saying so otherwise), never into a hidden folder or\n"
    "    a file whose name starts with a dot, and an existing file is replaced\n"
    "    only when `replace` is true.\n"
    "\n"
    "    Args:\n"
    "        prompt: Natural-language problem description.\n"
    "        model_file: Path where the generated `.mod` will be written.\n"
    "        data_file: Path where the generated `.dat` will be written.\n"
    "        llm_model: Optional explicit model identifier to use.\n"
    "        provider: Optional LLM provider override.\n"
    "        iterations: Number of refinement iterations to run (at most 20).\n"
    "        replace: Replace the files when they exist already.\n"
    "        time_limit: Seconds the generation may take before it is stopped.\n"
    "\n"
    "    Returns:\n"
    "        A dictionary containing generation statistics and metadata. Keys\n"
    "        typically include timing, chosen model, and any per-iteration\n"
    "        diagnostics; exact contents are backend-dependent.\n"
    "\n"
    "    Raises:\n"
    "        Exceptions raised by the LLM client or I/O operations are\n"
    "        propagated to the caller.\n"
    "    "
)

ask_tool.__doc__ = (
    "Ask an LLM for feedback on an existing OPL model and data file.\n"
    "\n"
    "    The tool reads the model and data from the supplied filesystem paths\n"
    "    and sends a feedback request to the configured LLM provider. The\n"
    "    returned value may be a plain string (text feedback) or a structured\n"
    "    dictionary containing richer metadata (for example, score, suggested\n"
    "    edits, or structured comments) depending on the backend.\n"
    "\n"
    "    Only a model named `.mod` and data named `.dat` are read and sent,\n"
    "    never a hidden file or one in a hidden folder.\n"
    "\n"
    "    Args:\n"
    "        prompt: Question or feedback request about the supplied model/data pair.\n"
    "        model_file: Path to an existing `.mod` file (read by the tool).\n"
    "        data_file: Path to an existing `.dat` file (read by the tool).\n"
    "        llm_model: Optional model name to use.\n"
    "        provider: Optional LLM provider.\n"
    "        time_limit: Seconds the request may take before it is stopped.\n"
    "\n"
    "    Returns:\n"
    "        A feedback string or a structured dictionary, backend-dependent.\n"
    "\n"
    "    Raises:\n"
    "        Exceptions from file I/O or the LLM client are propagated.\n"
    "    "
)

insight_tool.__doc__ = (
    "Generate, solve, and provide insights on an optimization problem from a prompt.\n"
    "\n"
    "    This tool creates a model/data pair in a persistent temporary directory,\n"
    "    attempts to solve the generated problem, and produces a non-technical summary\n"
    "    of the results.\n"
    "\n"
    "    Args:\n"
    "        prompt: Natural-language problem description.\n"
    "        provider: Optional LLM provider.\n"
    "        llm_model: Optional model name to use.\n"
    "        iterations: Number of refinement iterations to run (at most 20).\n"
    "        solver: The solver for the generated model (\"highs\" or \"gurobi\").\n"
    "        time_limit: Seconds the whole flow (generation, solve and summary) may\n"
    "            take before it is stopped.\n"
    "\n"
    "    Returns:\n"
    "        A dictionary containing:\n"
    "            - model_path: Path to the generated `.mod` file.\n"
    "            - data_path: Path to the generated `.dat` file.\n"
    "            - stats: Generation statistics.\n"
    "            - results: Solver output or an error payload.\n"
    "            - feedback: LLM-generated explanation or an error payload.\n"
    "            - markdown: A human-readable markdown summary.\n"
    "\n"
    "        Retention and cleanup:\n"
    "                - Artifacts are written into a persistent directory under the system\n"
    "                    temporary directory (see `tempfile.gettempdir()`) and are named with\n"
    "                    the prefix ``tarvo_mcp_``. Example on macOS: ``/var/folders/.../T/tarvo_mcp_*``.\n"
    "                - The directories and files are intentionally persistent and are NOT\n"
    "                    removed automatically by this function so the MCP client can access\n"
    "                    the produced `.mod`/`.dat` files after the call returns.\n"
    "                - The returned ``model_path`` and ``data_path`` point to the exact\n"
    "                    files; callers are responsible for removing the artifact directory\n"
    "                    when it is no longer needed (either manually or via an explicit\n"
    "                    cleanup tool).\n"
    "    "
)
