// Crossing the module boundary: Python objects become native values once,
// with an identity map (the same Python container reached twice is one native
// node), and native values go back to Python only where a caller sees them.
// Containers converted from Python remember their Python object, so going
// back yields the caller's own object and native changes are written to it.
#pragma once

#include <deque>
#include <optional>
#include <unordered_map>

#include <pybind11/pybind11.h>

#include "common/value.hpp"

namespace tarvo {

class FromPython {
 public:
  // `shared`, when given, is consulted first and left unchanged: objects it
  // already knows keep their native node; its reading of floats is kept.
  explicit FromPython(const FromPython* shared = nullptr)
      : shared_(shared), solver_numbers_(shared && shared->solver_numbers_) {}
  // For model trees and data: a float of 1e20 or more in size is read as the
  // infinity of its sign, as the solvers read it and as the compiler does.
  static FromPython for_model() {
    FromPython c;
    c.solver_numbers_ = true;
    return c;
  }
  Value convert(pybind11::handle h);
  // As convert(), letting other threads run every few milliseconds (see
  // common/interrupts.hpp), for a caller's whole tree: only where no other
  // thread can reach what it is converted into (a generator being made).
  // What is read stays referenced while it is read, so a change another
  // thread makes meanwhile gives a mix of old and new parts, never a read
  // of a freed object.
  Value convert_in_turns(pybind11::handle h);
  // Native node already made for this Python object, if any.
  const Value* known(pybind11::handle h) const;
  size_t size() const { return memo_.size() + single_.size(); }
  // Hands every native node made over to `teardown` and forgets them (the
  // converter is then empty).
  void release_into(TreeTeardown& teardown);

 private:
  Value convert_container(pybind11::handle h);
  // A number of NumPy's or an exact one (Fraction, Decimal) as the value it
  // is (a NumPy array as its list); nothing for any other object.
  std::optional<Value> foreign_number(pybind11::handle h);
  // Without looking at `shared`.
  const Value* known_here(PyObject* o) const;
  // Forgets texts_ at the end of an outermost conversion.
  void drop_texts() noexcept;

  std::unordered_map<PyObject*, Value> memo_;
  // Containers that one reference alone held when they were converted: no
  // other path can reach them again, so the conversion itself never looks
  // them up. They are listed here instead of memo_, 32 bytes each rather
  // than a node of the hash table (a fifth of a large tree's native size),
  // for objects that Python hands back later; sorted at the first lookup.
  mutable std::deque<std::pair<PyObject*, Value>> single_;
  mutable bool single_sorted_ = true;
  const FromPython* shared_;
  bool solver_numbers_ = false;
  bool in_turns_ = false;
  // Texts met during one outermost conversion, by object: the keys and node
  // kinds of a tree are a few objects met millions of times, and one native
  // text each keeps the native tree near the size of the Python one. Cleared
  // when the conversion ends; each object is held so its address stays its own.
  std::unordered_map<PyObject*, std::pair<pybind11::object, Value>> texts_;
  int depth_ = 0;
};

// The Python object a native value holds (an opaque value, a mirrored container).
inline pybind11::object host_object(const HostObject& o) {
  return pybind11::reinterpret_borrow<pybind11::object>(static_cast<PyObject*>(o.get()));
}

// Native value as a Python object. Containers that came from Python give back
// their origin; new containers are built once and adopt the new object as
// their origin, so repeated conversion gives the same object.
pybind11::object to_python(const Value& v);

// Sets MemoryError with what the work was `doing` and what it was at (see
// memory_room.hpp): never a bare "std::bad_alloc".
void set_memory_error(const char* doing, const std::string& detail = {});
// Whether `e` is a MemoryError that says nothing (the interpreter's own).
bool bare_memory_error(pybind11::error_already_set& e);

// Runs `f`. Running out of memory in it, natively (std::bad_alloc) or in
// the interpreter (a MemoryError without a text), comes out as a
// MemoryError that says what was being done.
template <class F>
auto with_memory_context(const char* doing, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    set_memory_error(doing);
    throw pybind11::error_already_set();
  } catch (pybind11::error_already_set& e) {
    if (!bare_memory_error(e)) throw;
    set_memory_error(doing);
    throw pybind11::error_already_set();
  } catch (const std::runtime_error&) {
    // pybind11 reports an object it could not allocate ("Could not allocate
    // float object!") as a runtime error, the interpreter's MemoryError still set.
    if (!PyErr_Occurred() || !PyErr_ExceptionMatches(PyExc_MemoryError)) throw;
    PyErr_Clear();
    set_memory_error(doing);
    throw pybind11::error_already_set();
  }
}

}  // namespace tarvo
