"""The base class of the SciPy code generators."""

from typing import Any

class SciPyCodeGeneratorBase:
    """The state every SciPy code generator starts from; subclasses generate the script."""

    def __init__(self, ast: Any, data_dict: dict[str, Any] | None = None) -> None: ...
    def generate_code(self) -> str: ...
