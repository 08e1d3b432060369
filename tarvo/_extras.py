"""The optional parts of the package and the extra that installs each:
`import_module` imports like importlib, but a missing library of an optional
part fails with a `MissingExtraError` that names the `pip install` to run."""

import importlib

# Library module -> (what needs it, the extra that installs it).
EXTRAS = {
    "gurobipy": ("the Gurobi back end", "gurobi"),
    "mcp": ("an MCP server", "mcp"),
    "anyio": ("an MCP server", "mcp"),
    "openai": ("the OpenAI provider of the generation operations", "genai"),
    "google.genai": ("the Google (Gemini) provider of the generation operations", "genai"),
    "ollama": ("the Ollama provider of the generation operations", "genai"),
}


class MissingExtraError(ModuleNotFoundError):
    """A library of an optional part is not installed."""


def missing_extra(exc, wanted=None):
    """The MissingExtraError for a ModuleNotFoundError of an optional part's
    library (or of a package above `wanted`, the module asked for); None for
    any other module."""
    name = exc.name or ""
    if wanted and name and wanted.startswith(name + "."):
        name = wanted  # "google" missing where "google.genai" was asked for
    library = next((key for key in EXTRAS if name == key or name.startswith(key + ".")), None)
    if library is None:
        return None
    what, extra = EXTRAS[library]
    error = MissingExtraError(
        f"{what} needs the module {library!r}, which is not installed: pip install 'tarvo[{extra}]'", name=exc.name
    )
    error.extra = extra
    return error


def import_module(name):
    """importlib.import_module, naming the extra to install when an optional
    part's library is missing."""
    try:
        return importlib.import_module(name)
    except ModuleNotFoundError as exc:
        error = missing_extra(exc, name)
        if error is None:
            raise
        raise error from None
