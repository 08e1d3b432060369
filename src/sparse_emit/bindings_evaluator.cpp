// Python face of ExpressionEvaluator: a plain class whose operations run the
// native evaluator of its parent generator.
#include "common/argcheck.hpp"
#include "common/pyconvert.hpp"
#include "sparse_emit/bindings.hpp"
#include "sparse_emit/evaluator.hpp"

namespace py = pybind11;

namespace tarvo {

namespace {

// __init__(self, parent), on the C API: pybind11 reserves functions named
// __init__ for the constructors of its own classes.
PyObject* evaluator_init(PyObject*, PyObject* args, PyObject* kwargs) {
  // The instance arrives as an ordinary first argument, hence "self" among the keywords; the
  // unnamed first C parameter is not the instance.
  static const char* keywords[] = {"self", "parent", nullptr};
  PyObject *self = nullptr, *parent = nullptr;
  // The "O" format yields borrowed references, so neither pointer is released here. On failure the
  // Python error is already set, and returning null raises it.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:__init__", const_cast<char**>(keywords), &self, &parent))
    return nullptr;
  // The attribute holds its own reference, so the evaluator keeps its parent alive. The parent's
  // type is not checked here; an unsuitable object shows up only when an operation calls
  // parent_of.
  if (PyObject_SetAttrString(self, "parent", parent) < 0) return nullptr;
  Py_RETURN_NONE;
}

// Must have static lifetime, because the function object made from it keeps a pointer to this
// record. METH_KEYWORDS makes the interpreter call with three arguments, which is why a
// three-argument function can sit behind the PyCFunction cast.
PyMethodDef evaluator_init_def = {"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(evaluator_init)),
                                  METH_VARARGS | METH_KEYWORDS, nullptr};

// Reads the attribute at each call, so assigning a new parent takes effect at the next operation.
Generator& parent_of(py::handle self) { return enter(self.attr("parent")); }

}  // namespace

void bind_evaluator(py::module_& m) {
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object object = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  py::dict ns;
  ns["__module__"] = "tarvo.sparse_emit";
  ns["__qualname__"] = "ExpressionEvaluator";
  ns["__doc__"] = "Evaluates expression nodes to linear forms (coefficients by column, constant).";
  // Calling `type` does what a Python class statement does. Instances therefore have a `__dict__`,
  // which is where __init__ stores the parent.
  py::object cls = type("ExpressionEvaluator", py::make_tuple(object), ns);

  py::object init_fn =
      py::reinterpret_steal<py::object>(PyCFunction_NewEx(&evaluator_init_def, nullptr, m.attr("__name__").ptr()));
  if (!init_fn) throw py::error_already_set();
  // A built-in function does not bind to an instance when looked up on a class. The
  // instance-method wrapper adds that binding; without it `self` would not be passed.
  py::setattr(cls, "__init__", py::reinterpret_steal<py::object>(PyInstanceMethod_New(init_fn.ptr())));

  // A pair gives its second item, so ("a", 3) becomes 3. A tuple of another length, a list or a
  // single value comes back unchanged.
  py::setattr(cls, "_extract_index_value", py::staticmethod(py::cpp_function(
                                                 [](py::object idx) -> py::object {
                                                   if (PyTuple_Check(idx.ptr()) && py::len(idx) == 2)
                                                     return idx[py::int_(1)];
                                                   return idx;
                                                 },
                                                 py::name("_extract_index_value"), py::arg("idx"))));
  py::setattr(cls, "eval", py::cpp_function(
                               [](py::object self, py::object expr, py::object env) {
                                 // The argument types are checked before the parent is touched, so
                                 // a wrong expr is reported even if the parent is unusable.
                                 check_arg(expr, "expr", PyKind::Dict);
                                 check_arg(env, "env", PyKind::Dict, /*allow_none=*/true);
                                 Generator& g = parent_of(self);
                                 // Each call builds a new Evaluator, so nothing is carried between
                                 // calls except what the generator holds.
                                 return linear_form_to_python(Evaluator(g).eval(node_arg(g, expr), node_arg(g, env)));
                               },
                               py::name("eval"), py::is_method(cls), py::arg("expr"), py::arg("env") = py::none()));
  // Looks up "_eval_" plus the kind on the instance: "number" finds `_eval_number`, and an unknown
  // kind gives None instead of an AttributeError. The native `eval` does not go through this
  // lookup, so overriding a handler in Python does not change what `eval` does.
  py::setattr(cls, "_get_handler", py::cpp_function(
                                       [](py::object self, py::object t) -> py::object {
                                         check_arg(t, "t", PyKind::Str);
                                         return py::getattr(self, ("_eval_" + t.cast<std::string>()).c_str(), py::none());
                                       },
                                       py::name("_get_handler"), py::is_method(cls), py::arg("t")));
  py::setattr(cls, "_rewrite_implies", py::cpp_function(
                                           [](py::object self, py::object expr) {
                                             check_arg(expr, "expr", PyKind::Dict);
                                             // The rewrite itself is static; the generator is
                                             // needed only to convert the node.
                                             Generator& g = parent_of(self);
                                             return to_python(Evaluator::rewrite_implies(node_arg(g, expr)));
                                           },
                                           py::name("_rewrite_implies"), py::is_method(cls), py::arg("expr")));
  py::setattr(cls, "_handle_literal_fallback",
              py::cpp_function(
                  [](py::object self, py::object t, py::object expr, py::object env) {
                    check_arg(t, "t", PyKind::Str);
                    check_arg(expr, "expr", PyKind::Dict);
                    check_arg(env, "env", PyKind::Dict);
                    Generator& g = parent_of(self);
                    std::string kind = t.cast<std::string>();
                    // The argument `t` decides, not the node's own "type". With t =
                    // "string_literal" and a value of "a" the result is ({}, "a"), holding the
                    // caller's own value object.
                    if (kind == "number_literal_index" || kind == "string_literal")
                      return py::make_tuple(py::dict(), expr["value"]);
                    throw NotImplementedErr("Expression type '" + kind + "' is not supported by the SciPy code generator.");
                    (void)g;
                  },
                  py::name("_handle_literal_fallback"), py::is_method(cls), py::arg("t"), py::arg("expr"), py::arg("env")));
  // Runs the full evaluation, so the node's "type" still chooses the handling, whatever this
  // method's name says. A number node with value 3 comes back with the constant 3.0.
  py::setattr(cls, "_eval_number", py::cpp_function(
                                       [](py::object self, py::object expr, py::object env) {
                                         Generator& g = parent_of(self);
                                         Value e = node_arg(g, expr);
                                         return linear_form_to_python(Evaluator(g).eval(e, node_arg(g, env)));
                                       },
                                       py::name("_eval_number"), py::is_method(cls), py::arg("expr"), py::arg("env")));
  // Receives the class with the operations above already set, before the module exposes it.
  bind_pending_evaluator_operations(cls);
  m.attr("ExpressionEvaluator") = cls;
}

}  // namespace tarvo
