"""The text of a model or data file from its bytes, as every reader takes it
(tarvo.solve, the command line, the MCP servers, the IDE): UTF-8, or Latin-1
with a notice where it does not decode; a file saved as UTF-16 or UTF-32 is
refused with what to do about it, since read as either it is no model."""

# Byte-order marks of the encodings a text editor may save in, the longer
# first where one starts another.
_MARKS = (
    (b"\xff\xfe\x00\x00", "UTF-32"),
    (b"\x00\x00\xfe\xff", "UTF-32"),
    (b"\xff\xfe", "UTF-16"),
    (b"\xfe\xff", "UTF-16"),
)


def decoded_with_notice(data, path):
    """(text, notice) of the bytes `data` read from the file `path`: the
    notice says that the file is read as Latin-1, and is None for UTF-8.
    Raises ValueError for a file in UTF-16 or UTF-32, or with NUL bytes."""
    for mark, encoding in _MARKS:
        if data.startswith(mark):
            raise ValueError(
                f"{path} looks like {encoding} (it starts with a {encoding} byte-order mark): save it as UTF-8"
            )
    nul = data.find(b"\0")
    if nul >= 0:
        line = data.count(b"\n", 0, nul) + 1
        column = nul - (data.rfind(b"\n", 0, nul) + 1) + 1
        raise ValueError(
            f"{path} looks like UTF-16 or a binary file (it has NUL bytes, the first at line {line}, column "
            f"{column}): save it as UTF-8"
        )
    try:
        return data.decode("utf-8"), None
    except UnicodeDecodeError as exc:
        # Files written on older systems are often Latin-1, if only in a
        # comment: read them so, and say so once.
        line = data.count(b"\n", 0, exc.start) + 1
        return data.decode("latin-1"), f"{path} is not UTF-8 text (line {line}), so it is read as Latin-1."
