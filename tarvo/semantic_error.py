"""The error raised for every fault of a model or its data."""


class SemanticError(Exception):
    """A fault of a model or its data; ``lineno`` is the source line when known."""

    def __init__(self, message, *, lineno=None):
        super().__init__(message)
        self.message = message
        self.lineno = lineno

    def __str__(self):
        return str(self.message)
