// Python's builtins where only the interpreter can answer (common/host_builtins.hpp),
// and float() of a text, which is Python's own parser.
#include <pybind11/pybind11.h>

#include "common/host_builtins.hpp"
#include "common/python/argcheck.hpp"
#include "common/python/pyconvert.hpp"

namespace py = pybind11;

namespace tarvo {

namespace {

// Answers by converting native values to Python objects, running the interpreter's own operation
// and converting the result back. Errors take one of two ways: the conversions to a number turn an
// ordinary failure into a status, an empty optional or false, while arithmetic, comparison and
// sorting throw the Python error on. Each call touches Python objects, so the interpreter lock
// must be held.
PyObject* object_of(const HostObject& o) { return static_cast<PyObject*>(o.get()); }

// Takes over the reference; null means the operation that produced it failed and left its Python
// error set.
Value from_py(PyObject* r) {
  if (!r) throw py::error_already_set();
  py::object o = py::reinterpret_steal<py::object>(r);
  return FromPython().convert(o);
}

// After a failed conversion through Python: an interruption or exit request
// stays one, an ordinary error is dropped.
void drop_ordinary_error() {
  // KeyboardInterrupt and SystemExit derive from BaseException but not from Exception, so they
  // fail this match and are thrown.
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
  PyErr_Clear();
}

}  // namespace

// Writes out just for Ok, so a caller must look at the reading first.
IntReading host_int_reading(const HostObject& o, int64_t& out) {
  PyObject* r = PyNumber_Long(object_of(o));
  if (!r) {
    drop_ordinary_error();
    return IntReading::NotWhole;
  }
  py::object n = py::reinterpret_steal<py::object>(r);
  int over = 0;
  long long x = PyLong_AsLongLongAndOverflow(n.ptr(), &over);
  // On overflow x is -1 as well, but over is set and no error is pending: 2**63 passes this line
  // and becomes TooLarge on the next.
  if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (over) return IntReading::TooLarge;
  out = x;
  return IntReading::Ok;
}

std::optional<double> host_float(const HostObject& o) {
  PyObject* f = PyNumber_Float(object_of(o));
  if (f) return py::reinterpret_steal<py::float_>(f).cast<double>();
  drop_ordinary_error();
  return std::nullopt;
}

std::optional<double> host_big_int_float(const Value& big) {
  PyObject* f = PyNumber_Float(to_python(big).ptr());
  if (f) return py::reinterpret_steal<py::float_>(f).cast<double>();
  PyErr_Clear();  // beyond the largest float
  return std::nullopt;
}

bool host_text_to_int(const std::string& text, Value& out) {
  // Base 10 follows int(text): ' 1_000 ' gives 1000, while '0x10' is refused and returns false.
  PyObject* r = PyLong_FromUnicodeObject(py::str(text).ptr(), 10);
  if (!r) {
    PyErr_Clear();
    return false;
  }
  out = FromPython().convert(py::reinterpret_steal<py::object>(r));
  return true;
}

bool text_to_float(const std::string& text, double& out) {
  PyObject* r = PyFloat_FromString(py::str(text).ptr());
  if (!r) {
    PyErr_Clear();
    return false;
  }
  out = PyFloat_AS_DOUBLE(r);
  Py_DECREF(r);
  return true;
}

// Goes through int, so the digits are the float's exact value with no exponent: 1e23 gives
// 99999999999999991611392. NaN and the infinities have no int and throw.
std::string host_whole_float_digits(double d) { return py::str(py::int_(py::float_(d))); }

// An op other than '+' or '-' multiplies.
Value host_arith(const Value& a, const Value& b, char op) {
  py::object pa = to_python(a), pb = to_python(b);
  PyObject* r = op == '+'   ? PyNumber_Add(pa.ptr(), pb.ptr())
                : op == '-' ? PyNumber_Subtract(pa.ptr(), pb.ptr())
                            : PyNumber_Multiply(pa.ptr(), pb.ptr());
  return from_py(r);
}

Value host_negate(const Value& a) { return from_py(PyNumber_Negative(to_python(a).ptr())); }

bool host_compare(const Value& a, const Value& b, bool less) {
  int r = PyObject_RichCompareBool(to_python(a).ptr(), to_python(b).ptr(), less ? Py_LT : Py_GT);
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

size_t host_len(const Value& v) { return py::len(v.is_opaque() ? host_object(v.opaque_obj()) : to_python(v)); }

std::vector<Value> host_items(const Value& v) {
  std::vector<Value> out;
  FromPython conv;
  for (py::handle item : to_python(v)) out.push_back(conv.convert(item));
  return out;
}

Value host_text_item(const std::string& text, int64_t pos) {
  py::str s(text);
  // The length counts code points, not bytes, so a two-byte 'é' has position 0 alone. A negative
  // position is refused, where Python's indexing would count from the end.
  if (pos < 0 || pos >= static_cast<int64_t>(py::len(s))) throw IndexError("string index out of range");
  return Value::str(py::str(s[py::int_(pos)]));
}

std::vector<size_t> host_sorted_order(const std::vector<Value>& keys) {
  py::list objects;
  for (const Value& k : keys) objects.append(to_python(k));
  py::object builtins = py::module_::import("builtins");
  // Sorts the positions, not the keys, with each position's key looked up in the list: keys 3, 1,
  // 2 give 1, 2, 0. Python's sort is stable, so equal keys keep their order.
  py::object order =
      builtins.attr("sorted")(builtins.attr("range")(keys.size()), py::arg("key") = objects.attr("__getitem__"));
  std::vector<size_t> out;
  out.reserve(keys.size());
  for (py::handle i : order) out.push_back(i.cast<size_t>());
  return out;
}

void host_require_exact(const HostObject& origin, const char* name, bool dict) {
  check_arg(host_object(origin), name, dict ? PyKind::Dict : PyKind::List);
}

std::string host_type_text(const HostObject& o) {
  // Py_TYPE gives a borrowed reference, so it is borrowed here; the text reads like <class
  // 'decimal.Decimal'>.
  return py::str(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(object_of(o)))));
}

}  // namespace tarvo
