"""The error raised for every fault of a model or its data."""

from __future__ import annotations


class SemanticError(Exception):
    """A fault of a model or its data; ``lineno`` is the source line when known."""

    def __init__(self, message: str, *, lineno: int | None = None) -> None:
        super().__init__(message)
        self.message = message
        self.lineno = lineno

    def __str__(self) -> str:
        return str(self.message)


def at_model_file(exc, model_name, model_text=None, includes=None):
    """A fault that a back end found while building the problem, at model
    line ``exc.lineno``, as the compiler reports its own once it knows the
    file: "name:line: message" with the line quoted below. With `includes`
    (the tree's entry for a model that includes files), a line of an
    included file names that file; without `model_name` (a text given
    without its file's name) the report begins "line N:". Returns a new
    SemanticError, or None when ``exc`` has no model line or already names
    its place."""
    if not isinstance(exc, SemanticError):
        return None
    lineno = getattr(exc, "lineno", None)
    if not isinstance(lineno, int) or isinstance(lineno, bool) or lineno < 1:
        return None
    if getattr(exc, "source", None) is not None:
        return None  # the compiler's own report
    message = str(exc)
    if includes:
        from ._includes import fault_message, in_files

        files = includes["files"]
        placed = fault_message(files, message, lineno, includes["text"])
        if placed is not None:
            err = SemanticError(placed[0], lineno=placed[1])
            err.source = "model"
            err.filename = placed[2]
            for note in getattr(exc, "__notes__", ()):
                err.add_note(note)
            return err
        message = in_files(files, message)
    if model_name == "":
        return None
    # Without a file name, "line N:" takes the name's place.
    place = f"line {lineno}" if model_name is None else f"{model_name}:{lineno}"
    if message.startswith(f"{place}:"):
        return None
    # The place's " at line N" is said by the prefix now.
    said = f" at line {lineno})"
    cut = message.rfind(said)
    if cut >= 0:
        message = message[:cut] + ")" + message[cut + len(said) :]
    message = f"{place}: {message}"
    lines = model_text.split("\n") if model_text else []
    if lineno <= len(lines):
        message += f"\n {lineno} | {lines[lineno - 1][:200]}"
    err = SemanticError(message, lineno=lineno)
    err.source = "model"
    for note in getattr(exc, "__notes__", ()):
        err.add_note(note)
    return err
