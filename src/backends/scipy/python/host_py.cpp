// The Python side of the core's host (host.hpp): the module by its name, its
// logger, SemanticError and the embedded index reader, the Python object of a
// pass's state, and the Python object that owns a generator (the one it was
// last entered through).
#include <pybind11/pybind11.h>

#include "bind/embedded_python.hpp"
#include "bind/module_constant.hpp"
#include "bind/module_logger.hpp"
#include "bind/native_errors.hpp"
#include "bind/semantic_error.hpp"
#include "common/python/argcheck.hpp"
#include "common/python/pyconvert.hpp"
#include "backends/scipy/build_state.hpp"
#include "backends/scipy/generator.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "backends/scipy/host.hpp"
#include "backends/scipy/python/bindings.hpp"
#include "backends/scipy/python/module_name.hpp"
#include "backends/scipy/lookups.hpp"
#include "embedded/index_reader_py.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

namespace {

// The Python exception object an error in flight stands for.
py::object exception_object(std::exception_ptr p) {
  // A Python error already carries its exception object and returns at once. The other kinds are
  // first set as the interpreter's current error, then fetched below as an object.
  try {
    std::rethrow_exception(p);
  } catch (py::error_already_set& e) {
    return e.value();
  } catch (py::builtin_exception& e) {
    e.set_error();
  } catch (...) {
    // A std::exception that leaves the translator becomes a RuntimeError with the same text.
    try {
      bind::translate_native_exception(p);
    } catch (const std::exception& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    }
  }
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  // The fetch clears the current error and hands over three references: type and traceback are
  // released here, the value goes to the caller. Normalising makes the value an exception instance
  // where it may have been just a message, and the traceback is stored on it because it would
  // otherwise be lost. If no error was set, the result is a null object, which the caller has to
  // test for.
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb && value) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  return py::reinterpret_steal<py::object>(value);
}

// A map as a new Python dict that nothing native mirrors.
py::object detached(const Value& m) {
  // A map that came from Python is handed back as its original object; the copy below is for maps
  // without one.
  if (m.map().origin) return host_object(m.map().origin);
  py::dict d;
  m.map().for_each([&](const Value& k, const Value& v) { d[to_python(k)] = to_python(v); });
  return d;
}

// The replacement of `_resolve_param_value` the instance holds (borrowed), or null.
PyObject* replaced_lookup(PyObject* self) {
  if (!self) return nullptr;
  static PyObject* key = PyUnicode_InternFromString("_resolve_param_value");
  // Looks in the instance's own dict and not on its class, so the method every instance inherits
  // does not count as a replacement.
  PyObject** dict = _PyObject_GetDictPtr(self);
  PyObject* fn = dict && *dict ? PyDict_GetItemWithError(*dict, key) : nullptr;
  // A null result means either a missing key or a failed lookup, and only the error state tells
  // them apart.
  if (!fn && PyErr_Occurred()) throw py::error_already_set();
  return fn;
}

// Holds no fields: what it needs is reached through the module's name or the arguments, so one
// constant instance can serve every generator.
class PythonHost final : public Host {
 public:
  double module_float(const char* name) const override { return bind::module_float(kSparseEmit, name); }
  HostObject module_attribute(const char* name) const override {
    return HostObject::adopt(bind::module_constant(kSparseEmit, name).release().ptr());
  }
  // 10 is the DEBUG level of Python's logging.
  bool debug_wanted() const override { return bind::module_logger(kSparseEmit).attr("isEnabledFor")(10).cast<bool>(); }
  void debug(const std::string& msg) const override { bind::module_logger(kSparseEmit).attr("debug")(msg); }
  void error(const std::string& msg) const override { bind::module_logger(kSparseEmit).attr("error")(msg); }
  Value read_index(const std::string& text, const Value& env, const ModelInput& in) const override {
    py::object reader = bind::embedded_namespace(embedded::index_reader_py)["read_index"];
    py::object r = reader(py::str(text), detached(env), to_python(in.data_dict));
    return FromPython(in.conv.get()).convert(r);
  }
  HostObject build_state_object(const std::shared_ptr<BuildState>& state) const override {
    return HostObject::adopt(py::cast(state).release().ptr());
  }
  bool is_semantic_error(const std::exception& err) const override {
    // Only an error raised through Python can match; a native exception gives false whatever its
    // text.
    const auto* raised = dynamic_cast<const py::error_already_set*>(&err);
    return raised && raised->matches(bind::semantic_error_class());
  }
  [[noreturn]] void raise_semantic_error_from(std::exception_ptr p, const std::string& msg) const override {
    // Rethrown just to sort it. KeyboardInterrupt and SystemExit do not derive from Exception, so
    // they leave from the first handler unchanged; everything else falls through and is wrapped.
    try {
      std::rethrow_exception(p);
    } catch (py::error_already_set& e) {
      // Interruptions and exit requests are not ours to reword.
      if (!e.matches(PyExc_Exception)) throw;
    } catch (...) {
    }
    py::object cause = exception_object(p);
    py::object err = bind::make_semantic_error(msg);
    // Has the effect of "raise ... from cause". PyException_SetCause takes over the reference,
    // hence the release.
    if (cause) PyException_SetCause(err.ptr(), cause.release().ptr());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
    throw py::error_already_set();
  }

  bool param_lookup_replaced(void* self) const override {
    return replaced_lookup(static_cast<PyObject*>(self)) != nullptr;
  }
  std::optional<ReplacedLookup> replaced_param_lookup(void* self, FromPython& shared, const Value& name,
                                                      const std::vector<Value>* indices, const Value& env,
                                                      bool flag) const override {
    // An empty optional means that the instance holds no replacement; no Python code has been
    // called by then.
    PyObject* fn = replaced_lookup(static_cast<PyObject*>(self));
    if (!fn) return std::nullopt;
    // Null indices become None and an empty vector becomes an empty list, so the replacement can
    // tell the two apart.
    py::object ind = py::none();
    if (indices) {
      py::list l;
      for (const Value& v : *indices) l.append(to_python(v));
      ind = l;
    }
    // The function is borrowed from the instance's dict, so a reference is held while it runs, in
    // case the call removes it there. It was found in the instance's dict, hence it is unbound and
    // gets no self.
    py::object r = py::reinterpret_borrow<py::object>(fn)(to_python(name), ind, to_python(env), py::bool_(flag));
    // The checks keep Python's own wording for a failed unpacking: a list gives "Expected tuple,
    // got list", None gives the "cannot unpack" text, and a pair gives "expected 3, got 2".
    if (!r.is_none() && !PyTuple_Check(r.ptr()))
      throw py::type_error(std::string("Expected tuple, got ") + Py_TYPE(r.ptr())->tp_name);
    if (r.is_none()) throw py::type_error("cannot unpack non-iterable NoneType object");
    Py_ssize_t n = PyTuple_GET_SIZE(r.ptr());
    if (n > 3) throw py::value_error("too many values to unpack (expected 3)");
    if (n < 3) throw py::value_error("not enough values to unpack (expected 3, got " + std::to_string(n) + ")");
    FromPython conv(&shared);
    ReplacedLookup out;
    out.is_variable = truth_arg(PyTuple_GET_ITEM(r.ptr(), 0));
    out.value = conv.convert(PyTuple_GET_ITEM(r.ptr(), 1));
    out.is_symbolic = truth_arg(PyTuple_GET_ITEM(r.ptr(), 2));
    return out;
  }
  // The generator holds the evaluator and the evaluator is built on the generator, which makes a
  // cycle; drop_evaluator_attached breaks it by deleting this attribute after a build.
  void attach_evaluator(void* self) const override {
    py::object cls = bind::module_constant(kSparseEmit, "ExpressionEvaluator");
    py::object ev = cls(py::handle(static_cast<PyObject*>(self)));
    py::setattr(py::handle(static_cast<PyObject*>(self)), "_expr_evaluator", ev);
  }
};

}  // namespace

// The host is handed over by reference, so it is a static that outlives the call; a second call
// installs the same object.
void install_python_host() {
  static const PythonHost python_host;
  install_host(python_host);
}

}  // namespace tarvo::scipy
