// Python <-> native conversion, and MemoryError that says what was being done.
#include "common/python/pyconvert.hpp"

#include "common/converter_teardown.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "common/interrupts.hpp"
#include "common/memory_room.hpp"
#include "common/pyrepr.hpp"
#include "common/restore.hpp"
#include "common/solver_numbers.hpp"
#include "common/unlocked.hpp"

namespace py = pybind11;

namespace tarvo {

namespace {

std::string utf8_of(PyObject* s) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s, &n);
  if (!p) {
    // A lone surrogate (as from bytes decoded with errors="surrogateescape"):
    // no text the back end can write into a script or a file.
    PyErr_Clear();
    py::object shown = py::reinterpret_steal<py::object>(PyObject_Repr(s));
    const char* shown_text = shown ? PyUnicode_AsUTF8(shown.ptr()) : nullptr;
    if (!shown_text) PyErr_Clear();  // a subclass's own repr may hold surrogates too
    std::string text = shown_text ? "The text " + clipped(shown_text, 80) : std::string("A text");
    throw py::value_error(text + " is not valid Unicode (it holds a lone surrogate)");
  }
  return std::string(p, static_cast<size_t>(n));
}

Value int_from_python(PyObject* o) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow == 0) return Value::integer(v);
  // The digits of the value itself (an int subclass's own __str__ says nothing about them).
  py::object s = py::reinterpret_steal<py::object>(PyNumber_ToBase(o, 10));
  if (!s) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
    // Past Python's limit on the digits of an int written out: far past any
    // number a model can use.
    PyErr_Clear();
    py::object bits = py::reinterpret_borrow<py::object>(o).attr("bit_length")();
    throw py::value_error("An integer of about " +
                          std::to_string(static_cast<size_t>(bits.cast<double>() * 0.30103) + 1) +
                          " digits is too large for a model or its data");
  }
  return Value::big_integer(utf8_of(s.ptr()));
}

// The class `name` of the module `module` when that module is loaded (no
// object of it can exist otherwise); None when it is not.
py::object loaded_class(const char* module, const char* name) {
  PyObject* m = PyImport_GetModule(py::str(module).ptr());
  if (!m) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  return py::reinterpret_steal<py::object>(m).attr(name);
}

bool instance_of(PyObject* o, const py::object& cls) {
  if (cls.is_none()) return false;
  int r = PyObject_IsInstance(o, cls.ptr());
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

// A Decimal that is a whole number as an int; nothing for any other (a
// fraction, an infinity, NaN). One past Python's limit on the digits of an
// int is refused as int_from_python refuses it, before int() spends the time.
std::optional<py::object> whole_decimal(py::handle d) {
  if (!d.attr("is_finite")().cast<bool>()) return std::nullopt;
  if (!d.equal(d.attr("to_integral_value")())) return std::nullopt;
  if (!d.attr("is_zero")().cast<bool>()) {
    const long long digits = d.attr("adjusted")().cast<long long>() + 1;
    if (digits > 4300)
      throw py::value_error("An integer of about " + std::to_string(digits) +
                            " digits is too large for a model or its data");
  }
  return py::reinterpret_steal<py::object>(PyNumber_Long(d.ptr()));
}

}  // namespace

std::optional<Value> FromPython::foreign_number(py::handle h) {
  PyObject* o = h.ptr();
  // NumPy's scalars: its integers as int, its floats as float, its bool_ as
  // bool; its arrays as the (nested) lists of their items.
  if (py::object np = loaded_class("numpy", "ndarray"); !np.is_none()) {
    if (instance_of(o, np)) return convert(h.attr("tolist")());
    if (instance_of(o, loaded_class("numpy", "bool_"))) return Value::boolean(PyObject_IsTrue(o) == 1);
    if (instance_of(o, loaded_class("numpy", "integer"))) {
      py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(o));
      if (!i) throw py::error_already_set();
      return int_from_python(i.ptr());
    }
    if (instance_of(o, loaded_class("numpy", "floating"))) {
      const double d = PyFloat_AsDouble(o);
      if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
      return Value::real(solver_numbers_ ? read_as_solver_number(d) : d);
    }
  }
  // Exact numbers: a model's values hold whole numbers exactly and no other
  // fraction, so a whole Fraction or Decimal is that integer and any other
  // stays the caller's object, which the data checks refuse by name.
  if (instance_of(o, loaded_class("fractions", "Fraction"))) {
    if (h.attr("denominator").cast<py::int_>().equal(py::int_(1))) return int_from_python(h.attr("numerator").ptr());
    return std::nullopt;
  }
  if (instance_of(o, loaded_class("decimal", "Decimal")))
    if (std::optional<py::object> i = whole_decimal(h)) {
      if (!*i) throw py::error_already_set();
      return int_from_python(i->ptr());
    }
  return std::nullopt;
}

const Value* FromPython::known_here(PyObject* o) const {
  auto it = memo_.find(o);
  if (it != memo_.end()) return &it->second;
  if (single_.empty()) return nullptr;
  auto by_object = [](const std::pair<PyObject*, Value>& a, const std::pair<PyObject*, Value>& b) {
    return a.first < b.first;
  };
  if (!single_sorted_) {
    std::sort(single_.begin(), single_.end(), by_object);
    single_sorted_ = true;
  }
  auto at = std::lower_bound(single_.begin(), single_.end(), std::make_pair(o, Value()), by_object);
  return at != single_.end() && at->first == o ? &at->second : nullptr;
}

const Value* FromPython::known(py::handle h) const {
  if (const Value* v = known_here(h.ptr())) return v;
  return shared_ ? shared_->known(h) : nullptr;
}

void FromPython::release_into(TreeTeardown& teardown) {
  // (millions of nodes for a large tree: other threads run meanwhile)
  size_t steps = 0;
  const auto take = [&](Value& v) {
    teardown.drop(std::move(v));
    if (++steps % 2048 == 0) hand_over_lock_due();
  };
  for (auto& entry : memo_) take(entry.second);
  for (auto& entry : single_) take(entry.second);
  // What is left holds no Python object and no node.
  free_unlocked(memo_);
  free_unlocked(single_);
}

Value FromPython::convert(py::handle h) {
  PyObject* o = h.ptr();
  if (o == Py_None) return Value::none();
  if (PyBool_Check(o)) return Value::boolean(o == Py_True);
  if (PyLong_Check(o)) return int_from_python(o);
  if (PyFloat_Check(o)) {
    double d = PyFloat_AS_DOUBLE(o);
    return Value::real(solver_numbers_ ? read_as_solver_number(d) : d);
  }
  if (PyUnicode_Check(o)) {
    if (depth_ == 0) return Value::str(utf8_of(o));
    auto it = texts_.find(o);
    if (it != texts_.end()) return it->second.second;
    Value v = Value::str(utf8_of(o));
    texts_.emplace(o, std::make_pair(py::reinterpret_borrow<py::object>(h), v));
    return v;
  }
  bool is_list = PyList_Check(o), is_tuple = PyTuple_Check(o), is_dict = PyDict_Check(o);
  if (!is_list && !is_tuple && !is_dict) {
    if (std::optional<Value> n = foreign_number(h)) return *std::move(n);
    return Value::opaque(HostObject::borrow(o));
  }
  if (auto it = memo_.find(o); it != memo_.end()) return it->second;
  if (shared_)
    if (const Value* k = shared_->known(h)) return *k;
  struct Depth {
    FromPython& c;
    explicit Depth(FromPython& c) : c(c) { ++c.depth_; }
    ~Depth() {
      if (--c.depth_ == 0) c.drop_texts();
    }
  } depth(*this);
  return convert_container(h);
}

void FromPython::drop_texts() noexcept {
  // (the texts of a large tree, by the hundred thousand, let go in steps:
  // other threads run meanwhile when the conversion lets them)
  if (in_turns_) {
    size_t steps = 0;
    for (auto it = texts_.begin(); it != texts_.end();) {
      it = texts_.erase(it);
      if (++steps % 2048 == 0) hand_over_lock_due();
    }
  }
  decltype(texts_)().swap(texts_);
}

Value FromPython::convert_in_turns(py::handle h) {
  Restore<bool> kept(in_turns_);
  in_turns_ = true;
  return convert(h);
}

Value FromPython::convert_container(py::handle h) {
  PyObject* o = h.ptr();
  bool is_list = PyList_Check(o), is_tuple = PyTuple_Check(o), is_dict = PyDict_Check(o);
  NestingGuard guard("converting a Python object");
  // Unless in turns, other threads must not run: they could reach the
  // native nodes being made.
  poll_signals(!in_turns_);
  // Its parent's reference and the caller's own: nothing else can lead here.
  const bool single = Py_REFCNT(o) <= 2;
  auto remember = [&](const Value& v) {
    if (!single) {
      if (in_turns_) grow_unlocked(memo_);  // (the map of a large tree grows by millions of entries at once)
      memo_.emplace(o, v);
      return;
    }
    single_.emplace_back(o, v);
    single_sorted_ = false;
  };

  if (is_dict) {
    auto m = std::make_shared<MapObj>();
    Value v = Value::from_map(m);
    remember(v);
    PyObject *key, *val;
    Py_ssize_t pos = 0;
    // Collect first: converting may run Python code (hashing of opaque keys).
    std::vector<std::pair<py::object, py::object>> pairs;
    pairs.reserve(static_cast<size_t>(PyDict_Size(o)));
    while (PyDict_Next(o, &pos, &key, &val))
      pairs.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(val));
    m->reserve(pairs.size());
    for (auto& [pk, pv] : pairs) {
      // (an entry already converted returns at once, without a poll of its own)
      poll_signals(!in_turns_);
      m->set(convert(pk), convert(pv));
    }
    m->origin = HostObject::borrow(o);
    m->compact();  // the nodes of a tree handed over from Python, by the million
    return v;
  }

  auto l = std::make_shared<ListObj>();
  Value v = Value::from_list(l, is_tuple);
  remember(v);
  Py_ssize_t n = is_list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
  l->items.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // (an item already converted returns at once, without a poll of its own)
    poll_signals(!in_turns_);
    // Re-read the size each time: a list may change while items convert.
    if (is_list && i >= PyList_GET_SIZE(o)) break;
    PyObject* item = is_list ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i);
    l->items.push_back(convert(py::reinterpret_borrow<py::object>(item)));
  }
  l->origin = HostObject::borrow(o);
  return v;
}

py::object to_python(const Value& v) {
  switch (v.kind()) {
    case Kind::None: return py::none();
    case Kind::Bool: return py::bool_(v.as_bool());
    case Kind::Int: return py::reinterpret_steal<py::object>(PyLong_FromLongLong(v.as_int()));
    case Kind::BigInt: {
      PyObject* r = PyLong_FromString(v.bigint_digits().c_str(), nullptr, 10);
      if (!r) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(r);
    }
    case Kind::Float: return py::float_(v.as_float());
    case Kind::Str: {
      const std::string& s = v.as_str();
      PyObject* r = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
      if (!r) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(r);
    }
    case Kind::Opaque: return host_object(v.opaque_obj());
    case Kind::List:
    case Kind::Tuple: {
      ListObj& l = v.list_obj();
      if (l.origin) return host_object(l.origin);
      NestingGuard guard("converting to a Python object");
      poll_signals(true);
      size_t n = l.items.size();
      py::object out;
      if (v.is_list()) {
        out = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(n)));
        if (!out) throw py::error_already_set();
        for (size_t i = 0; i < n; ++i) PyList_SET_ITEM(out.ptr(), i, to_python(l.items[i]).release().ptr());
      } else {
        out = py::reinterpret_steal<py::object>(PyTuple_New(static_cast<Py_ssize_t>(n)));
        if (!out) throw py::error_already_set();
        for (size_t i = 0; i < n; ++i) PyTuple_SET_ITEM(out.ptr(), i, to_python(l.items[i]).release().ptr());
      }
      l.origin = HostObject::borrow(out.ptr());
      return out;
    }
    case Kind::Map: {
      MapObj& m = v.map();
      if (m.origin) return host_object(m.origin);
      NestingGuard guard("converting to a Python object");
      poll_signals(true);
      py::dict out;
      m.for_each([&](const Value& k, const Value& x) {
        py::object pk = to_python(k), px = to_python(x);
        if (PyDict_SetItem(out.ptr(), pk.ptr(), px.ptr()) < 0) throw py::error_already_set();
      });
      m.origin = HostObject::borrow(out.ptr());
      return out;
    }
  }
  return py::none();
}

void set_memory_error(const char* doing, const std::string& detail) {
  try {
    std::string msg = out_of_memory_message(doing, detail);
    PyErr_SetString(PyExc_MemoryError, msg.c_str());
  } catch (...) {
    PyErr_Format(PyExc_MemoryError, "Out of memory while %s: the model needs more memory than this process can use.",
                 doing);
  }
}

bool bare_memory_error(py::error_already_set& e) {
  if (!e.matches(PyExc_MemoryError)) return false;
  PyObject* args = PyObject_GetAttrString(e.value().ptr(), "args");
  bool bare = args && PyTuple_Check(args) && PyTuple_GET_SIZE(args) == 0;
  Py_XDECREF(args);
  if (!args) PyErr_Clear();
  return bare;
}

void release_converter_into(FromPython& conv, TreeTeardown& teardown) { conv.release_into(teardown); }

}  // namespace tarvo
