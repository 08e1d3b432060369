"""The OPL compiler core: model and data texts to the model tree, the data dictionary and a script."""

from typing import Any, Literal

_ModelTree = dict[str, Any]
_DataDict = dict[str, Any]

class OPLSyntaxError(SyntaxError):
    """A syntax error in an OPL model or data text; str() is the whole report."""

    def __init__(
        self,
        report: str,
        msg: str | None = None,
        filename: str | None = None,
        lineno: int | None = None,
        column: int | None = None,
        text: str | None = None,
    ) -> None: ...

class OPLCompiler:
    """Compiles OPL model and data texts; holds no state."""

    def __init__(self) -> None: ...
    def parse(
        self,
        model_text: str,
        data_text: str | None = None,
        *,
        model_name: str | None = None,
        data_name: str | None = None,
    ) -> tuple[_ModelTree, _DataDict]: ...
    def compile_model(
        self,
        model_text: str,
        data_text: str | None = None,
        solver: Literal["scipy", "highs", "gurobi"] | str = "scipy",
        *,
        model_name: str | None = None,
        data_name: str | None = None,
    ) -> tuple[_ModelTree, str, _DataDict]: ...

def parse_data(data_text: str) -> _DataDict: ...
