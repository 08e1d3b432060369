"""The solvers that `OPLCompiler().compile_model(solver=...)` and
`tarvo.solve(solver=...)` accept, each with its back end: the module and
generator class that write its script, and where that script leaves its
results. Both read this one table; the command line, the IDE and the
services read the names users choose a solver by from here too."""

import importlib
from collections import namedtuple

# (collections' namedtuple rather than typing's: a command that loads no
# NumPy, which imports typing anyway, starts faster without typing)
Backend = namedtuple(
    "Backend",
    [
        "module",  # the back end's extension module
        "generator",  # its generator class: Generator(model_tree, data_dict).generate_code()
        "label",  # its name in messages
        "results_key",  # the script leaves its results map in results_container[results_key]
    ],
)


SOLVERS = {
    "scipy": Backend("tarvo.sparse_emit", "SciPyCSCCodeGenerator", "SciPy", "scipy_output"),
    "gurobi": Backend("tarvo.mip_emit", "GurobiCodeGenerator", "Gurobi", "gurobi_output"),
}

# The names users choose a solver by on the command line, in the IDE and in
# the services, each with the solver it stands for; the first is the default.
CHOICES = {"highs": "scipy", "gurobi": "gurobi"}
DEFAULT_CHOICE = next(iter(CHOICES))


# Every name a solver is taken by, wherever one is asked for: the users'
# choices and the solvers' own names alike.
NAMES = list(dict.fromkeys([*CHOICES, *SOLVERS]))


def canonical(name):
    """The solver a name stands for: a user's choice names its solver, any
    other name stands for itself."""
    return CHOICES.get(name, name)


def chosen(name):
    """The solver a name stands for; the default choice's for any other value."""
    return canonical(name) if known(name) else CHOICES[DEFAULT_CHOICE]


def known(name):
    """Whether `name` stands for a solver (any object may be asked)."""
    return isinstance(name, str) and canonical(name) in SOLVERS


def names_text(conjunction):
    """The solver names for a message: "'highs', 'gurobi' and 'scipy'"."""
    *rest, last = [f"'{n}'" for n in NAMES]
    return f"{', '.join(rest)} {conjunction} {last}" if rest else last


def installed(name):
    """Whether the back end of a known solver is part of this installation."""
    try:
        generator_class(name)
    except NotImplementedError:
        return False
    return True


def generator_class(name):
    """The generator class of a known solver; NotImplementedError when its
    back end is not part of this installation."""
    backend = SOLVERS[canonical(name)]
    try:
        module = importlib.import_module(backend.module)
    except ModuleNotFoundError as exc:
        if exc.name != backend.module:
            raise  # the back end is there but something it needs is not
        raise NotImplementedError(
            f"The {backend.label} back end ({backend.module}) is not part of this "
            f"installation yet; compile with solver='scipy'."
        ) from None
    return getattr(module, backend.generator)
