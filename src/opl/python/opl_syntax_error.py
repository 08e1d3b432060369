# The exception class of malformed OPL model and data texts, defined at the
# load of tarvo.tarvo_core (embedded in it at build time) as OPLSyntaxError.


class OPLSyntaxError(SyntaxError):
    """A syntax error in an OPL model or data text.

    str() gives the whole report: the position, the line with a caret under
    the column, what was found and what was expected. ``msg`` holds the last
    part alone; ``lineno`` and ``offset`` (the column) count from 1;
    ``filename`` is "<model>" or "<data>", or the file name the caller gave
    (model_name, data_name), which then also begins the report; ``text`` is
    the line.
    """

    def __init__(self, report, msg=None, filename=None, lineno=None, column=None, text=None):
        super().__init__(report if msg is None else msg, (filename, lineno, column, text))
        self.report = report
        self.column = column

    def __str__(self):
        return self.report

    def __reduce__(self):
        return (type(self), (self.report, self.msg, self.filename, self.lineno, self.column, self.text))
