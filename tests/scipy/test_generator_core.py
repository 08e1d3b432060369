"""SciPyCSCCodeGenerator: construction, state, logging, the script line
buffer, the evaluator bridge, and what loading tarvo.sparse_emit binds."""

import collections
import contextlib
import dataclasses
import gc
import inspect
import itertools
import logging
import os
import subprocess
import sys
import textwrap
import typing
import uuid
import weakref

import pytest

import tarvo.sparse_emit as se
from support import ROOT
from support.nodes import model
from support.nodes import num as number
from tarvo.compound_sets import CompoundSets
from tarvo.linear_problem import LinearProblem, ObjectiveSense
from tarvo.matrix_base import SciPyCodeGeneratorBase
from tarvo.semantic_error import SemanticError
from tarvo.sparse_emit import ExpressionEvaluator, SciPyCSCCodeGenerator

FORMAT = "[%(levelname)s] %(name)s: %(message)s"


def run_clean(code):
    """Runs code in a new interpreter with no logging configured; returns its stderr."""
    env = dict(os.environ, PYTHONPATH=str(ROOT))
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    return proc.stderr


@pytest.fixture
def fresh_logger():
    """A logger of its own name, removed from the registry afterwards."""
    name = "test-generator-" + uuid.uuid4().hex
    lg = logging.getLogger(name)
    yield lg
    for h in list(lg.handlers):
        lg.removeHandler(h)
    logging.Logger.manager.loggerDict.pop(name, None)


@pytest.fixture
def keep_class_logger_level():
    lg = logging.getLogger("SciPyCSCCodeGenerator")
    level, handlers = lg.level, list(lg.handlers)
    yield lg
    lg.setLevel(level)
    for h in list(lg.handlers):
        if h not in handlers:
            lg.removeHandler(h)


# ---------------------------------------------------------------------------
# Constructor arguments


@pytest.mark.parametrize("make", [
    lambda ast, data, lg: SciPyCSCCodeGenerator(ast, data, lg),
    lambda ast, data, lg: SciPyCSCCodeGenerator(ast=ast, data_dict=data, logger=lg),
    lambda ast, data, lg: SciPyCSCCodeGenerator(ast, logger=lg, data_dict=data),
])
def test_arguments_by_position_or_name(make, fresh_logger):
    ast = model()
    data = {"n": 2}
    gen = make(ast, data, fresh_logger)
    assert gen.ast is ast
    assert gen.data_dict == {"n": 2}
    assert gen.logger is fresh_logger


class MyDict(dict):
    pass


@pytest.mark.parametrize("args, kwargs, message", [
    ((None,), {}, "Argument 'ast' has incorrect type (expected dict, got NoneType)"),
    (([],), {}, "Argument 'ast' has incorrect type (expected dict, got list)"),
    (("ast",), {}, "Argument 'ast' has incorrect type (expected dict, got str)"),
    (({}, []), {}, "Argument 'data_dict' has incorrect type (expected dict, got list)"),
    (({},), {"data_dict": 0}, "Argument 'data_dict' has incorrect type (expected dict, got int)"),
])
def test_constructor_refuses_non_maps(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        SciPyCSCCodeGenerator(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("args, prefix", [
    ((collections.OrderedDict(),),
     "Argument 'ast' has incorrect type (expected dict, got collections.OrderedDict). "),
    (({}, MyDict(n=1)), "Argument 'data_dict' has incorrect type (expected dict, got MyDict). "),
])
def test_constructor_refuses_derived_maps_with_an_explanation(args, prefix):
    with pytest.raises(TypeError) as info:
        SciPyCSCCodeGenerator(*args)
    text = str(info.value)
    assert text.startswith(prefix)
    assert "derived" in text[len(prefix):]


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    (({}, {}, None, 1), {}),
    (({},), {"bogus": 1}),
])
def test_constructor_wrong_arguments_is_a_type_error(args, kwargs):
    with pytest.raises(TypeError):
        SciPyCSCCodeGenerator(*args, **kwargs)


# ---------------------------------------------------------------------------
# State after construction


def test_state_after_construction():
    ast = model()
    gen = SciPyCSCCodeGenerator(ast)
    assert gen.ast is ast
    assert gen.data_dict == {}
    assert gen.scipy_code_lines == []
    assert gen.indent_level == 0
    assert gen.var_names == []
    assert gen.var_indices == {}
    assert gen.bounds == []
    assert gen.c == []
    assert gen.A_eq == [] and len(gen.A_eq) == 0
    assert gen.b_eq == []
    assert gen.A_ub == [] and len(gen.A_ub) == 0
    assert gen.b_ub == []
    assert gen.results_varname == "results"
    assert gen._comparison_truth_cache == {}
    assert gen._bool_subtree_cache == {}
    assert gen.obj_const_offset == 0.0 and isinstance(gen.obj_const_offset, float)
    for name in ("lower_bounds", "upper_bounds", "var_bounds", "var_integrality"):
        assert isinstance(getattr(gen, name), list), name
    for name in ("var_index_map", "var_index_tuple_map"):
        assert isinstance(getattr(gen, name), dict), name


@pytest.mark.parametrize("name", [
    "integrality", "tuple_types", "_expr_evaluator", "_allow_symbolic_bool",
    "_collected_lbs", "_collected_ubs", "aux_created", "_impl_counter", "_debug_ast",
])
def test_attributes_made_later_are_absent_after_construction(name):
    gen = SciPyCSCCodeGenerator(model())
    assert not hasattr(gen, name)
    with pytest.raises(AttributeError):
        getattr(gen, name)


def test_generators_do_not_share_state():
    a = SciPyCSCCodeGenerator(model())
    b = SciPyCSCCodeGenerator(model())
    a._add_code_line("only in a")
    a.var_names = ["x"]
    assert b.scipy_code_lines == []
    assert b.var_names == []
    assert a._comparison_truth_cache is not b._comparison_truth_cache


# ---------------------------------------------------------------------------
# Data dictionary and inline parameters


def test_data_dict_is_a_shallow_copy():
    values = [1, 2]
    data = {"v": values, "n": 3}
    gen = SciPyCSCCodeGenerator(model(), data)
    assert gen.data_dict == data
    assert gen.data_dict is not data
    assert gen.data_dict["v"] is values
    gen.data_dict["extra"] = 1
    assert data == {"v": [1, 2], "n": 3}


def test_inline_parameters_fill_the_data_without_overriding_it():
    value = [9, 8]
    ast = model(declarations=[
        {"type": "parameter_inline", "name": "p", "value": value},
        {"type": "parameter_inline", "name": "p", "value": 5},
        {"type": "parameter_inline", "name": "given", "value": 0},
        {"type": "parameter_external", "name": "q"},
        {"type": "dvar", "name": "x"},
    ])
    data = {"given": 7}
    gen = SciPyCSCCodeGenerator(ast, data)
    assert gen.data_dict == {"given": 7, "p": [9, 8]}
    assert list(gen.data_dict) == ["given", "p"]
    assert gen.data_dict["p"] is value
    assert data == {"given": 7}


def test_inline_parameters_without_data_dict():
    ast = model(declarations=[{"type": "parameter_inline", "name": "k", "value": 4}])
    assert SciPyCSCCodeGenerator(ast).data_dict == {"k": 4}
    assert SciPyCSCCodeGenerator({}).data_dict == {}


@pytest.mark.parametrize("decl, data, error, text", [
    # value is read before the name is looked up in the data
    ({"type": "parameter_inline", "name": "k"}, {"k": 1}, KeyError, "'value'"),
    ({"type": "parameter_inline", "value": 1}, None, KeyError, "'name'"),
    (3, None, TypeError, "A declaration must be a node (a dict), not int 3"),
])
def test_malformed_inline_declarations(decl, data, error, text):
    with pytest.raises(error) as info:
        SciPyCSCCodeGenerator({"declarations": [decl]}, data)
    assert str(info.value) == text


# ---------------------------------------------------------------------------
# Instance logger


def test_given_logger_is_left_alone(fresh_logger):
    handler = logging.NullHandler()
    fresh_logger.addHandler(handler)
    fresh_logger.setLevel(logging.WARNING)
    gen = SciPyCSCCodeGenerator(model(), None, fresh_logger)
    assert gen.logger is fresh_logger
    assert fresh_logger.handlers == [handler]
    assert fresh_logger.level == logging.WARNING


def test_logger_may_be_any_value():
    marker = object()
    assert SciPyCSCCodeGenerator({}, logger=marker).logger is marker


def test_default_logger_is_the_shared_named_logger_at_info(keep_class_logger_level):
    keep_class_logger_level.setLevel(logging.ERROR)
    a = SciPyCSCCodeGenerator(model())
    assert a.logger is logging.getLogger("SciPyCSCCodeGenerator")
    assert a.logger.level == logging.INFO
    keep_class_logger_level.setLevel(logging.CRITICAL)
    b = SciPyCSCCodeGenerator(model())
    assert b.logger is a.logger
    assert b.logger.level == logging.INFO


def test_default_logger_in_an_unconfigured_process():
    run_clean("""
        import logging, sys
        from tarvo.sparse_emit import SciPyCSCCodeGenerator
        lg = logging.getLogger("SciPyCSCCodeGenerator")
        gen = SciPyCSCCodeGenerator({})
        assert gen.logger is lg
        assert len(lg.handlers) == 1, lg.handlers
        handler = lg.handlers[0]
        assert type(handler) is logging.StreamHandler
        assert handler.stream is sys.stderr
        assert handler.level == logging.NOTSET
        assert handler.formatter._fmt == %r
        assert lg.level == logging.INFO
        # a second generator finds the handler and sets the level again
        lg.setLevel(logging.ERROR)
        SciPyCSCCodeGenerator({})
        assert lg.handlers == [handler]
        assert lg.level == logging.INFO
    """ % FORMAT)


def test_default_logger_when_the_root_logger_has_a_handler():
    run_clean("""
        import logging
        logging.basicConfig()
        from tarvo.sparse_emit import SciPyCSCCodeGenerator
        gen = SciPyCSCCodeGenerator({})
        assert gen.logger.handlers == []
        assert gen.logger.level == logging.INFO
    """)


def test_diagnostics_go_to_the_module_logger_not_the_instance_logger(fresh_logger, caplog):
    records = []

    class Recorder(logging.Handler):
        def emit(self, record):
            records.append(record)

    fresh_logger.addHandler(Recorder())
    fresh_logger.setLevel(logging.DEBUG)
    fresh_logger.propagate = False
    caplog.set_level(logging.DEBUG, logger="tarvo.sparse_emit")
    gen = SciPyCSCCodeGenerator(model(declarations=[{"type": "dvar", "name": "x"}]), logger=fresh_logger)
    gen.generate_code()
    assert records == []
    assert any(r.name == "tarvo.sparse_emit" for r in caplog.records)


# ---------------------------------------------------------------------------
# Script line buffer


@pytest.mark.parametrize("level, text", [(0, ""), (1, "    "), (3, " " * 12), (-2, "")])
def test_indent(level, text):
    gen = SciPyCSCCodeGenerator({})
    gen.indent_level = level
    assert gen._indent() == text


def test_add_code_line_uses_the_level_at_the_time_of_the_call():
    gen = SciPyCSCCodeGenerator({})
    gen._add_code_line("a = 0")
    gen.indent_level = 2
    gen._add_code_line("x = 1")
    gen.indent_level = -1
    gen._add_code_line(line="y = 2")
    gen.indent_level = 0
    gen._add_code_line("")
    assert gen.scipy_code_lines == ["a = 0", "        x = 1", "y = 2", ""]


class MyStr(str):
    pass


@pytest.mark.parametrize("line, message", [
    (1, "Argument 'line' has incorrect type (expected str, got int)"),
    (None, "Argument 'line' has incorrect type (expected str, got NoneType)"),
    (b"x", "Argument 'line' has incorrect type (expected str, got bytes)"),
    (MyStr("x"), "Argument 'line' has incorrect type (expected str, got MyStr). "),
])
def test_add_code_line_refuses_non_text(line, message):
    gen = SciPyCSCCodeGenerator({})
    gen._add_code_line("kept")
    with pytest.raises(TypeError) as info:
        gen._add_code_line(line)
    assert str(info.value).startswith(message)
    if message.endswith(". "):
        assert "derived" in str(info.value)
    else:
        assert str(info.value) == message
    assert gen.scipy_code_lines == ["kept"]


def test_add_code_line_needs_its_argument():
    with pytest.raises(TypeError):
        SciPyCSCCodeGenerator({})._add_code_line()


# ---------------------------------------------------------------------------
# Evaluator bridge


@pytest.mark.parametrize("call", [
    lambda g: g._eval_expr(number(5)),
    lambda g: g._eval_expr(number(5), None),
    lambda g: g._eval_expr(number(5), {}),
    lambda g: g._eval_expr(expr=number(5), env={"i": 1}),
])
def test_eval_expr_returns_the_linear_form(call):
    gen = SciPyCSCCodeGenerator({})
    assert call(gen) == ({}, 5.0)


def try_index_expr(gen):
    # Index evaluation is not available for every node kind yet; what matters
    # here is which evaluator serves the call.
    with contextlib.suppress(NotImplementedError):
        gen._eval_index_expr({"type": "number_literal_index", "value": 2}, {})


@pytest.mark.parametrize("first, second", [
    (lambda g: g._eval_expr(number(1)), try_index_expr),
    (try_index_expr, lambda g: g._eval_expr(number(1))),
    (lambda g: g._eval_expr(number(1)), lambda g: g._eval_expr(number(2))),
])
def test_one_evaluator_per_generator(first, second):
    gen = SciPyCSCCodeGenerator({})
    assert not hasattr(gen, "_expr_evaluator")
    first(gen)
    evaluator = gen._expr_evaluator
    assert type(evaluator) is ExpressionEvaluator
    assert evaluator.parent is gen
    second(gen)
    assert gen._expr_evaluator is evaluator
    other = SciPyCSCCodeGenerator({})
    other._eval_expr(number(1))
    assert other._expr_evaluator is not evaluator


def test_a_built_generator_nobody_keeps_is_freed_at_once():
    # Its native state is about the size of the problem: it must not wait
    # for the interpreter's next collection while the solver copies the problem.
    from tarvo.tarvo_core import OPLCompiler

    ast, data = OPLCompiler().parse("dvar float+ x; minimize x; subject to { c: x >= 1; }", None)
    gc.disable()
    try:
        gen = SciPyCSCCodeGenerator(ast, data)
        problem = gen.build_problem(arrays=True)
        gone = weakref.ref(gen)
        del gen
        assert gone() is None
    finally:
        gc.enable()
    assert problem.var_names == ["x"]
    # An evaluator the caller had before the build stays.
    gen = SciPyCSCCodeGenerator(ast, data)
    gen._eval_expr(number(1))
    evaluator = gen._expr_evaluator
    gen.build_problem()
    assert gen._expr_evaluator is evaluator


def test_evaluator_errors_pass_through_and_the_evaluator_stays():
    gen = SciPyCSCCodeGenerator({})
    with pytest.raises(KeyError) as info:
        gen._eval_expr({"type": "number"})
    assert info.value.args == ("value",)
    evaluator = gen._expr_evaluator
    assert gen._eval_expr(number(3)) == ({}, 3.0)
    assert gen._expr_evaluator is evaluator


@pytest.mark.parametrize("args, message", [
    (({"type": "number_literal_index", "value": 1}, None),
     "Argument 'env' has incorrect type (expected dict, got NoneType)"),
    ((None, {}), "Argument 'dim_expr' has incorrect type (expected dict, got NoneType)"),
    (([], {}), "Argument 'dim_expr' has incorrect type (expected dict, got list)"),
])
def test_eval_index_expr_refuses_non_maps(args, message):
    with pytest.raises(TypeError) as info:
        SciPyCSCCodeGenerator({})._eval_index_expr(*args)
    assert str(info.value) == message


def test_eval_index_expr_has_no_default_environment():
    with pytest.raises(TypeError):
        SciPyCSCCodeGenerator({})._eval_index_expr({"type": "number_literal_index", "value": 1})


# ---------------------------------------------------------------------------
# Module load


def test_names_bound_by_the_module():
    from tarvo import compound_sets, linear_problem, matrix_base, semantic_error

    assert se.itertools is itertools
    assert se.logging is logging
    assert se.defaultdict is collections.defaultdict
    assert se.dataclass is dataclasses.dataclass
    assert se.field is dataclasses.field
    for name in ("Any", "Dict", "List", "Optional", "Tuple", "Union", "cast"):
        assert getattr(se, name) is getattr(typing, name), name
    assert se.cast(int, "x") == "x"
    assert se.LinearProblem is LinearProblem is linear_problem.LinearProblem
    assert se.ObjectiveSense is ObjectiveSense
    assert se.SciPyCodeGeneratorBase is SciPyCodeGeneratorBase is matrix_base.SciPyCodeGeneratorBase
    assert se.SemanticError is SemanticError is semantic_error.SemanticError
    assert se.CompoundSets is CompoundSets is compound_sets.CompoundSets
    assert type(se.BIG_M_DEFAULT) is float and se.BIG_M_DEFAULT == 1000000.0
    assert type(se.BOOL_EPS) is float and se.BOOL_EPS == 1e-05
    assert isinstance(se._ConstraintBuildState, type)
    assert isinstance(se._ConstraintBuildContext, type)
    assert se.logger is logging.getLogger("tarvo.sparse_emit")


def test_generator_class_derives_from_the_base_class():
    assert issubclass(SciPyCSCCodeGenerator, SciPyCodeGeneratorBase)
    assert SciPyCSCCodeGenerator.__name__ == "SciPyCSCCodeGenerator"
    assert SciPyCSCCodeGenerator.__module__ == "tarvo.sparse_emit"
    gen = SciPyCSCCodeGenerator({})
    assert isinstance(gen, SciPyCodeGeneratorBase)
    # its own initialiser sets up the state; the base one (which would create
    # integrality and tuple_types) does not run
    assert not hasattr(gen, "integrality") and not hasattr(gen, "tuple_types")
    # and generate_code is its own
    assert SciPyCSCCodeGenerator.generate_code is not SciPyCodeGeneratorBase.generate_code


@pytest.mark.parametrize("name", ["_strict_adjusted_rhs", "normalize_index", "_is_bool_var_node",
                                  "_is_bool_composite_node"])
def test_static_operations_of_the_generator(name):
    assert isinstance(inspect.getattr_static(SciPyCSCCodeGenerator, name), staticmethod)


EVALUATOR_OPERATIONS = [
    "_extract_index_value", "_eval_tuple_literal", "__init__", "_eval_minl", "_eval_maxl", "eval",
    "_handle_literal_fallback", "_rewrite_implies", "_get_handler", "_eval_boolean_literal",
    "_eval_conditional", "_eval_field_access", "_resolve_tuple_field_access_by_index",
    "_find_tuple_type_for_iterator", "_eval_number", "_eval_name", "_eval_indexed_name", "_eval_index_expr",
    "_handle_tuple_indexed", "_eval_name_reference_index", "_eval_binop", "_handle_binop_add",
    "_handle_binop_sub", "_handle_binop_mul", "_handle_binop_div", "_handle_binop_cmp", "_eval_uminus",
    "_eval_sum", "_sum_index_constraint_satisfied", "_eval_parenthesized_expression", "_eval_not",
    "_eval_and", "_eval_or",
]


def test_expression_evaluator_is_a_plain_class():
    cls = ExpressionEvaluator
    assert type(cls) is type
    assert cls.__bases__ == (object,)
    assert cls.__module__ == "tarvo.sparse_emit"
    own = {name: value for name, value in vars(cls).items()
           if not (name.startswith("__") and name.endswith("__")) or name == "__init__"}
    assert set(own) == set(EVALUATOR_OPERATIONS)
    # no class attributes besides the operations
    for name, value in own.items():
        assert callable(value) or isinstance(value, staticmethod), name
    assert isinstance(vars(cls)["_extract_index_value"], staticmethod)
    gen = SciPyCSCCodeGenerator({})
    evaluator = ExpressionEvaluator(gen)
    assert evaluator.parent is gen
    assert evaluator._get_handler("number") is not None


def test_module_load_in_an_unconfigured_process():
    stderr = run_clean("""
        import logging, sys
        import tarvo.sparse_emit as m
        lg = logging.getLogger("tarvo.sparse_emit")
        assert m.logger is lg
        assert lg.handlers == [m.handler]
        assert type(m.handler) is logging.StreamHandler
        assert m.handler.stream is sys.stderr
        assert m.handler.level == logging.DEBUG
        assert m.handler.formatter is m.formatter
        assert m.formatter._fmt == %r
        assert lg.level == logging.NOTSET
        ast = {"declarations": [{"type": "dvar", "name": "x"}],
               "objective": {"type": "minimize", "expression": {"type": "number", "value": 1}},
               "constraints": []}
        # debug diagnostics of a build stay silent at the default levels
        m.SciPyCSCCodeGenerator(ast).build_problem()
        lg.error("boom")
        lg.setLevel(logging.DEBUG)
        m.SciPyCSCCodeGenerator(ast).build_problem()
    """ % FORMAT)
    lines = stderr.splitlines()
    assert lines[0] == "[ERROR] tarvo.sparse_emit: boom"
    assert len(lines) > 1
    assert all(line.startswith("[DEBUG] tarvo.sparse_emit: ") for line in lines[1:]), lines


def test_module_load_when_logging_is_configured():
    run_clean("""
        import logging
        logging.basicConfig()
        import tarvo.sparse_emit as m
        assert m.logger.handlers == []
        assert not hasattr(m, "handler")
        assert not hasattr(m, "formatter")
    """)
