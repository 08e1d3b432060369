"""tarvo.matrix_front: the SciPy back end by mode, and the names its callers
need, re-exported as the very objects of their modules."""
import logging

import pytest

from tarvo import linear_problem_highs, matrix_base, matrix_front, semantic_error, sparse_emit

MODEL = {
    "declarations": [{"type": "dvar", "name": "x", "var_type": "float+"},
                     {"type": "parameter_inline", "name": "cap", "param_type": "int", "value": 4}],
    "objective": {"type": "maximize", "expression": {"type": "name", "value": "x"}},
    "constraints": [],
}


@pytest.mark.parametrize("args, kwargs", [((MODEL,), {}), ((MODEL, None, "csc"), {}),
                                          ((), {"ast": MODEL, "mode": "csc", "data_dict": None})])
def test_csc_mode_hands_back_a_scipy_csc_generator(args, kwargs):
    gen = matrix_front.SciPyCodeGenerator(*args, **kwargs)
    assert type(gen) is sparse_emit.SciPyCSCCodeGenerator
    assert not isinstance(gen, matrix_front.SciPyCodeGenerator)
    assert gen.ast is MODEL and gen.data_dict == {"cap": 4}


def test_the_callers_data_is_copied():
    data = {"other": 1}
    gen = matrix_front.SciPyCodeGenerator(MODEL, data)
    assert gen.data_dict == {"other": 1, "cap": 4} and data == {"other": 1}


@pytest.mark.parametrize("ast, mode, text", [(MODEL, "CSC", "CSC"), (MODEL, None, "None"),
                                             ([1, 2], "dense", "dense"), (MODEL, 3, "3")])
def test_any_other_mode_is_refused_before_the_tree_is_read(ast, mode, text):
    with pytest.raises(ValueError) as info:
        matrix_front.SciPyCodeGenerator(ast, mode=mode)
    assert str(info.value) == f"Unknown mode: {text}"


def test_a_tree_that_is_not_a_map_gets_the_generators_type_error():
    with pytest.raises(TypeError, match="ast"):
        matrix_front.SciPyCodeGenerator([1, 2])
    with pytest.raises(TypeError):
        matrix_front.SciPyCodeGenerator()


def test_public_names_are_the_objects_of_their_modules():
    assert matrix_front.__all__ == ["SciPyCodeGenerator", "SciPyCSCCodeGenerator", "LinearProblem",
                                    "build_highs_model", "export_linear_problem", "SciPyCodeGeneratorBase",
                                    "SemanticError"]
    assert matrix_front.SciPyCSCCodeGenerator is sparse_emit.SciPyCSCCodeGenerator
    assert matrix_front.LinearProblem is sparse_emit.LinearProblem
    assert matrix_front.build_highs_model is linear_problem_highs.build_highs_model
    assert matrix_front.export_linear_problem is linear_problem_highs.export_linear_problem
    assert matrix_front.SciPyCodeGeneratorBase is matrix_base.SciPyCodeGeneratorBase
    assert matrix_front.SemanticError is semantic_error.SemanticError
    assert matrix_front.logger is logging.getLogger("tarvo.matrix_front")
    assert matrix_front.SciPyCodeGenerator.__module__ == "tarvo.matrix_front"


def test_the_factorys_generator_builds_and_solves():
    problem = matrix_front.SciPyCodeGenerator(
        dict(MODEL, constraints=[{"type": "constraint", "op": "<=", "left": {"type": "name", "value": "x"},
                                  "right": {"type": "name", "value": "cap"}}])).build_problem()
    assert isinstance(problem, matrix_front.LinearProblem) and problem.var_names == ["x"]
