// Python face of ExpressionEvaluator: a plain class whose operations run the
// native evaluator of its parent generator, with the strict argument checks
// of the operations' declared types.
#include "bind/public_class.hpp"
#include "common/python/argcheck.hpp"
#include "common/python/pyconvert.hpp"
#include "backends/scipy/python/bindings.hpp"
#include "backends/scipy/python/linear_form_py.hpp"
#include "backends/scipy/eval/evaluator.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

namespace {

// __init__(self, parent), on the C API (see bind::PublicClass::def_init).
PyObject* evaluator_init(PyObject*, PyObject* args, PyObject* kwargs) {
  // `self` is listed because the instance arrives as the first entry of `args`; the function's own
  // first parameter is ignored. The array must end in nullptr, which is how the parser finds its
  // end.
  static const char* keywords[] = {"self", "parent", nullptr};
  PyObject *self = nullptr, *parent = nullptr;
  // Both arguments are required. On failure the parser has already set the Python error, so
  // returning nullptr passes it on. The parsed pointers are borrowed references and need no
  // release on any path.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:__init__", const_cast<char**>(keywords), &self, &parent))
    return nullptr;
  // The attribute holds its own reference, so the evaluator keeps its generator alive. The type of
  // `parent` is not examined here; a wrong object shows up only when an operation enters it.
  if (PyObject_SetAttrString(self, "parent", parent) < 0) return nullptr;
  Py_RETURN_NONE;
}

// CPython keeps a pointer to this record and does not copy it, so it must have static storage. The
// cast goes through void (*)() because the function takes three parameters while PyCFunction
// declares two; METH_KEYWORDS tells the interpreter to call it with all three.
PyMethodDef evaluator_init_def = {"__init__",
                                  reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(evaluator_init)),
                                  METH_VARARGS | METH_KEYWORDS, nullptr};

// The attribute is read again on each call, so assigning a new `parent` redirects later operations
// to that generator.
Generator& parent_of(py::handle self) { return enter(self.attr("parent")); }

using Handler2 = LinearForm (*)(Evaluator&, const Value&, const Value&);

// An (expr: dict, env: dict) handler.
void bind_handler(bind::PublicClass& cls, const char* name, Handler2 fn) {
  // `fn` is a plain function pointer, so the handlers passed in must be lambdas without captures.
  // Both arguments must be dicts; unlike `eval`, a handler refuses None as its environment.
  cls.def(
      name,
      [fn](py::object self, py::object expr, py::object env) {
        check_arg(expr, "expr", PyKind::Dict);
        check_arg(env, "env", PyKind::Dict);
        Generator& g = parent_of(self);
        // An evaluator is made for this one call, so nothing held in it carries over to the next
        // handler. Whatever must last belongs to the generator.
        Evaluator ev(g);
        return linear_form_to_python(fn(ev, node_arg(g, expr), node_arg(g, env)));
      },
      py::arg("expr"), py::arg("env"));
}

using Binop = LinearForm (*)(Evaluator&, const Value&, const Value&, const Value&);

// A (left: dict, right: dict, env: dict) arithmetic handler.
void bind_arith(bind::PublicClass& cls, const char* name, Binop fn) {
  // The two operands arrive as separate nodes, so Python can apply an operator without building a
  // node around them. All three checks run before the generator is entered.
  cls.def(
      name,
      [fn](py::object self, py::object left, py::object right, py::object env) {
        check_arg(left, "left", PyKind::Dict);
        check_arg(right, "right", PyKind::Dict);
        check_arg(env, "env", PyKind::Dict);
        Generator& g = parent_of(self);
        Evaluator ev(g);
        return linear_form_to_python(fn(ev, node_arg(g, left), node_arg(g, right), node_arg(g, env)));
      },
      py::arg("left"), py::arg("right"), py::arg("env"));
}

}  // namespace

// Registers the class and its operations. A Python instance needs only its `parent`: an operation
// checks its arguments, enters that generator, runs a native evaluator on it and converts the
// result. The handlers for node kinds follow the `_eval_` naming that `_get_handler` relies on, so
// a new kind needs its binding under that prefix.
void bind_evaluator(py::module_& m) {
  bind::PublicClass cls(m, "ExpressionEvaluator",
                        "Evaluates expression nodes to linear forms (coefficients by column, constant).");
  cls.def_init(evaluator_init_def);

  cls.def_static(
      "_extract_index_value",
      [](py::object idx) -> py::object {
        // Unwraps the pair `_eval_index_expr` returns: ({}, 5) gives 5, while (1, 2) and ({}, 5,
        // 6) come back unchanged. The tuple and length tests must come first, because
        // PyTuple_GET_ITEM checks neither.
        if (PyTuple_Check(idx.ptr()) && py::len(idx) == 2 && PyDict_Check(PyTuple_GET_ITEM(idx.ptr(), 0)))
          return idx[py::int_(1)];
        return idx;
      },
      py::arg("idx"));
  cls.def(
      "eval",
      [](py::object self, py::object expr, py::object env) {
        check_arg(expr, "expr", PyKind::Dict);
        // None is allowed here and goes through node_arg as it is; it is not replaced by an empty
        // map as in the constraint bindings.
        check_arg(env, "env", PyKind::Dict, /*allow_none=*/true);
        Generator& g = parent_of(self);
        return linear_form_to_python(Evaluator(g).eval(node_arg(g, expr), node_arg(g, env)));
      },
      py::arg("expr"), py::arg("env") = py::none());
  cls.def(
      "_get_handler",
      [](py::object self, py::object t) -> py::object {
        check_arg(t, "t", PyKind::Str);
        // Kind "binop" looks up `_eval_binop`. The search runs on the instance, so an override in
        // a Python subclass is found before the native binding. A kind without a handler gives
        // None and does not raise.
        return py::getattr(self, ("_eval_" + t.cast<std::string>()).c_str(), py::none());
      },
      py::arg("t"));
  cls.def(
      "_rewrite_implies",
      [](py::object self, py::object expr) {
        check_arg(expr, "expr", PyKind::Dict);
        Generator& g = parent_of(self);
        // The rewrite is a static function and needs no evaluator; the generator is entered only
        // to convert the node.
        return to_python(Evaluator::rewrite_implies(node_arg(g, expr)));
      },
      py::arg("expr"));
  cls.def(
      "_handle_literal_fallback",
      [](py::object self, py::object t, py::object expr, py::object env) {
        check_arg(t, "t", PyKind::Str);
        check_arg(expr, "expr", PyKind::Dict);
        check_arg(env, "env", PyKind::Dict);
        Generator& g = parent_of(self);
        Value e = node_arg(g, expr);
        return linear_form_to_python(Evaluator(g).literal_fallback(t.cast<std::string>(), e));
      },
      py::arg("t"), py::arg("expr"), py::arg("env"));

  // ---- handlers by node kind ---------------------------------------------------
  bind_handler(cls, "_eval_number", [](Evaluator& ev, const Value& e, const Value&) { return ev.eval_number(e); });
  // The literal does not depend on the environment, yet `env` stays a required argument so that a
  // handler found through `_get_handler` can be called like the others.
  bind_handler(cls, "_eval_boolean_literal",
               [](Evaluator& ev, const Value& e, const Value&) { return ev.eval_boolean_literal(e); });
  bind_handler(cls, "_eval_tuple_literal",
               [](Evaluator& ev, const Value& e, const Value& env) { return ev.eval_tuple_literal(e, env); });
  // Minimum and maximum share eval_minmax, and the last argument selects the minimum when true. A
  // change to that function affects both handlers.
  bind_handler(cls, "_eval_minl",
               [](Evaluator& ev, const Value& e, const Value& env) { return ev.eval_minmax(e, env, true); });
  bind_handler(cls, "_eval_maxl",
               [](Evaluator& ev, const Value& e, const Value& env) { return ev.eval_minmax(e, env, false); });
  bind_handler(cls, "_eval_conditional",
               [](Evaluator& ev, const Value& e, const Value& env) { return ev.eval_conditional(e, env); });
  bind_handler(cls, "_eval_field_access",
               [](Evaluator& ev, const Value& e, const Value& env) { return ev.eval_field_access(e, env); });
  bind_handler(cls, "_eval_name", [](Evaluator& ev, const Value& e, const Value& env) { return ev.eval_name(e, env); });
  bind_handler(cls, "_eval_indexed_name",
               [](Evaluator& ev, const Value& e, const Value& env) { return ev.eval_indexed_name(e, env); });
  bind_handler(cls, "_eval_name_reference_index",
               [](Evaluator& ev, const Value& e, const Value& env) { return ev.eval_name_reference_index(e, env); });
  bind_handler(cls, "_eval_binop",
               [](Evaluator& ev, const Value& e, const Value& env) { return ev.eval_binop(e, env); });
  bind_handler(cls, "_eval_uminus",
               [](Evaluator& ev, const Value& e, const Value& env) { return ev.eval_uminus(e, env); });
  bind_handler(cls, "_eval_sum", [](Evaluator& ev, const Value& e, const Value& env) { return ev.eval_sum(e, env); });
  bind_handler(cls, "_eval_parenthesized_expression",
               [](Evaluator& ev, const Value& e, const Value& env) { return ev.eval_parenthesized(e, env); });
  bind_handler(cls, "_eval_not", [](Evaluator& ev, const Value& e, const Value& env) { return ev.eval_not(e, env); });
  // True selects the conjunction in the shared eval_and_or; the `_eval_or` binding passes false.
  bind_handler(cls, "_eval_and",
               [](Evaluator& ev, const Value& e, const Value& env) { return ev.eval_and_or(e, env, true); });
  bind_handler(cls, "_eval_or",
               [](Evaluator& ev, const Value& e, const Value& env) { return ev.eval_and_or(e, env, false); });

  cls.def(
      "_eval_index_expr",
      [](py::object self, py::object dim_expr, py::object env) {
        check_arg(dim_expr, "dim_expr", PyKind::Dict);
        check_arg(env, "env", PyKind::Dict);
        Generator& g = parent_of(self);
        Value v = Evaluator(g).eval_index_expr(node_arg(g, dim_expr), node_arg(g, env));
        // The value is paired with an empty dict to look like a linear form without columns. It is
        // built by hand because an index may be something other than a number; an index of 5
        // becomes ({}, 5).
        return py::make_tuple(py::dict(), to_python(v));
      },
      py::arg("dim_expr"), py::arg("env"));
  cls.def(
      "_handle_tuple_indexed",
      [](py::object self, py::object expr, py::object indices) {
        check_arg(expr, "expr", PyKind::Dict);
        // Only a list is accepted; a tuple of indices raises, even though it would hold the same
        // items.
        check_arg(indices, "indices", PyKind::List);
        Generator& g = parent_of(self);
        Value ind = node_arg(g, indices);
        return linear_form_to_python(Evaluator(g).handle_tuple_indexed(node_arg(g, expr), ind.items()));
      },
      py::arg("expr"), py::arg("indices"));

  // ---- operators -----------------------------------------------------------------
  bind_arith(cls, "_handle_binop_add", [](Evaluator& ev, const Value& l, const Value& r, const Value& env) {
    return ev.binop_add(l, r, env, false);
  });
  // Subtraction is binop_add with its last argument true, so both operators go through the same
  // code.
  bind_arith(cls, "_handle_binop_sub", [](Evaluator& ev, const Value& l, const Value& r, const Value& env) {
    return ev.binop_add(l, r, env, true);
  });
  bind_arith(cls, "_handle_binop_mul",
             [](Evaluator& ev, const Value& l, const Value& r, const Value& env) { return ev.binop_mul(l, r, env); });
  bind_arith(cls, "_handle_binop_div",
             [](Evaluator& ev, const Value& l, const Value& r, const Value& env) { return ev.binop_div(l, r, env); });
  // Bound apart from the arithmetic handlers because the operator is an argument here: one
  // function serves the different comparisons, and `op` sits between the operands and `env`.
  cls.def(
      "_handle_binop_cmp",
      [](py::object self, py::object left, py::object right, py::object op, py::object env) {
        check_arg(left, "left", PyKind::Dict);
        check_arg(right, "right", PyKind::Dict);
        check_arg(op, "op", PyKind::Str);
        check_arg(env, "env", PyKind::Dict);
        Generator& g = parent_of(self);
        return linear_form_to_python(
            Evaluator(g).binop_cmp(node_arg(g, left), node_arg(g, right), node_arg(g, op), node_arg(g, env)));
      },
      py::arg("left"), py::arg("right"), py::arg("op"), py::arg("env"));

  // ---- sums ------------------------------------------------------------------------
  cls.def(
      "_sum_index_constraint_satisfied",
      [](py::object self, py::object expr, py::object env2) {
        check_arg(expr, "expr", PyKind::Dict);
        check_arg(env2, "env2", PyKind::Dict);
        Generator& g = parent_of(self);
        return Evaluator(g).sum_index_constraint_satisfied(node_arg(g, expr), node_arg(g, env2));
      },
      py::arg("expr"), py::arg("env2"));

  // ---- field access by position (not used by the generator) ------------------------
  cls.def(
      "_resolve_tuple_field_access_by_index",
      [](py::object self, py::object base, py::object field, py::object tuple_val) {
        check_arg(base, "base", PyKind::Dict);
        check_arg(field, "field", PyKind::Str);
        // The tuple value must be a real Python tuple; a list with the same fields is refused
        // before the generator is entered.
        check_arg(tuple_val, "tuple_val", PyKind::Tuple);
        Generator& g = parent_of(self);
        return linear_form_to_python(Evaluator(g).resolve_tuple_field_access_by_index(
            node_arg(g, base), node_arg(g, field), node_arg(g, tuple_val)));
      },
      py::arg("base"), py::arg("field"), py::arg("tuple_val"));
  cls.def(
      "_find_tuple_type_for_iterator",
      [](py::object self, py::object iterator_name) {
        check_arg(iterator_name, "iterator_name", PyKind::Str);
        Generator& g = parent_of(self);
        return to_python(Evaluator(g).find_tuple_type_for_iterator(node_arg(g, iterator_name)));
      },
      py::arg("iterator_name"));
}

}  // namespace tarvo::scipy
