// The two outputs the tree writer (tree.cpp) writes through: Python maps,
// lists and tuples, or the same tree as native values. Both share the text
// of repeated names; the native one also shares nodes whose meaning is
// their content alone.
#pragma once

#include <pybind11/pybind11.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/solver_numbers.hpp"
#include "common/value.hpp"
#include "opl/ast.hpp"

namespace tarvo::opl::tree_out {

namespace py = pybind11;

inline py::object steal(PyObject* o) {
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

// An interned text for a string literal (keys and kind names), kept for
// the life of the process. Only literals may be passed: they are told apart
// by address.
inline PyObject* interned(const char* s) {
  static std::unordered_map<const char*, PyObject*> cache;
  auto it = cache.find(s);
  if (it != cache.end()) return it->second;
  PyObject* o = PyUnicode_InternFromString(s);
  if (!o) throw py::error_already_set();
  cache.emplace(s, o);
  return o;
}

// Big integers are written as the digits of a value outside the 64-bit
// range; any that fits is a plain integer, as Python would read it back.
inline std::optional<int64_t> fitting_integer(const std::string& digits) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(digits.c_str(), &end, 10);
  if (errno == ERANGE || !end || *end != '\0' || digits.empty()) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Normal decimal digits of a big integer: no leading zeros, no "-0".
inline std::string normal_digits(const std::string& digits) {
  bool negative = !digits.empty() && digits[0] == '-';
  size_t at = negative || (!digits.empty() && digits[0] == '+') ? 1 : 0;
  while (at + 1 < digits.size() && digits[at] == '0') ++at;
  std::string body = digits.substr(at);
  return negative && body != "0" ? "-" + body : body;
}

// What a shared node is kept under: its kind, told apart by address (a
// literal), and up to three words of content (a literal's kind and bits,
// the identities of texts and of shared parts).
struct ShareKey {
  const char* type;
  uint64_t a = 0, b = 0, c = 0;
  bool operator==(const ShareKey& o) const { return type == o.type && a == o.a && b == o.b && c == o.c; }
  struct Hash {
    size_t operator()(const ShareKey& k) const {
      uint64_t h = reinterpret_cast<uintptr_t>(k.type);
      for (uint64_t w : {k.a, k.b, k.c}) h = (h ^ w) * 0x9e3779b97f4a7c15ULL;
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
};

// A number literal's key: integers, floats by their bits (0.0 and -0.0 stay
// apart) and truths; big integers are rare and are not shared.
inline std::optional<ShareKey> literal_key(const char* type, const DVal& n) {
  switch (n.kind) {
    case DVal::Int: return ShareKey{type, n.kind, static_cast<uint64_t>(n.i)};
    case DVal::Bool: return ShareKey{type, n.kind, n.b ? 1u : 0u};
    case DVal::Float: {
      uint64_t bits;
      std::memcpy(&bits, &n.f, sizeof bits);
      return ShareKey{type, n.kind, bits};
    }
    default: return std::nullopt;
  }
}

// Writes Python maps, lists and tuples: the tree OPLCompiler().parse returns.
class PythonOut {
 public:
  using Obj = py::object;
  // Large trees free their native parts as they are written, into blocks
  // the interpreter's own arenas cannot reuse: those are handed back.
  static constexpr bool kReturnFreedPages = true;

  Obj dict() { return steal(PyDict_New()); }
  void put(const Obj& d, const char* key, const Obj& value) {
    if (PyDict_SetItem(d.ptr(), interned(key), value.ptr()) < 0) throw py::error_already_set();
  }
  Obj lit(const char* s) { return py::reinterpret_borrow<py::object>(interned(s)); }
  // Text of names and kinds, one object per distinct text.
  Obj text(const std::string& s) {
    auto it = texts_.find(s);
    if (it != texts_.end()) return it->second;
    py::object o = steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
    texts_.emplace(s, o);
    return o;
  }
  Obj list() { return steal(PyList_New(0)); }
  void append(const Obj& l, const Obj& v) {
    if (PyList_Append(l.ptr(), v.ptr()) < 0) throw py::error_already_set();
  }
  size_t size(const Obj& l) { return static_cast<size_t>(PyList_GET_SIZE(l.ptr())); }
  Obj item(const Obj& l, size_t k) { return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(l.ptr(), k)); }
  // A list or tuple of `n` items, each set once with set_item.
  Obj sequence(bool tuple, size_t n) {
    return steal(tuple ? PyTuple_New(static_cast<Py_ssize_t>(n)) : PyList_New(static_cast<Py_ssize_t>(n)));
  }
  void set_item(const Obj& seq, size_t k, Obj v) {
    if (PyTuple_Check(seq.ptr())) PyTuple_SET_ITEM(seq.ptr(), static_cast<Py_ssize_t>(k), v.release().ptr());
    else PyList_SET_ITEM(seq.ptr(), static_cast<Py_ssize_t>(k), v.release().ptr());
  }
  // An entry of a data map. Lists and maps cannot be keys: a list or set
  // key becomes a tuple, anything else its data text.
  void put_entry(const Obj& d, Obj k, const DVal& key, const Obj& v) {
    if (PyList_Check(k.ptr())) k = steal(PyList_AsTuple(k.ptr()));
    else if (PyDict_Check(k.ptr())) k = text(data_text(key));
    if (PyDict_SetItem(d.ptr(), k.ptr(), v.ptr()) < 0) throw py::error_already_set();
  }
  Obj number(const DVal& n) {
    switch (n.kind) {
      case DVal::Int: return steal(PyLong_FromLongLong(n.i));
      case DVal::Float: return steal(PyFloat_FromDouble(n.f));
      case DVal::Bool: return py::bool_(n.b);
      case DVal::Big: return steal(PyLong_FromString(n.s().c_str(), nullptr, 10));
      default: return py::none();
    }
  }
  Obj integer(long v) { return steal(PyLong_FromLong(v)); }
  Obj boolean(bool b) { return py::bool_(b); }
  Obj none() { return py::none(); }
  // Every node is a map of its own: a caller may change any of them.
  static constexpr bool kShares = false;
  const Obj* shared(const ShareKey&) { return nullptr; }
  bool keep(const ShareKey&, const Obj&) { return false; }
  uint64_t id(const Obj& o) const { return reinterpret_cast<uintptr_t>(o.ptr()); }
  // The end of a statement: nothing to settle.
  void settle() {}

 private:
  std::unordered_map<std::string, py::object> texts_;
};

// Values by key in an open table (linear probing, at most half full): the
// native writer looks up a text, a kind and a shared node several times a
// term, and a node per entry and a division per bucket cost most of that.
template <class K>
class OpenTable {
 public:
  size_t size() const { return size_; }
  template <class Q>
  const Value* find(const Q& key, uint64_t hash) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = first(hash);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.hash == hash && s.key == key) return &s.value;
    }
  }
  // `key` must not be in the table yet.
  const Value& add(K key, uint64_t hash, Value value) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    size_t i = first(hash);
    while (slots_[i].used) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = Slot{hash, true, std::move(key), std::move(value)};
    ++size_;
    return slots_[i].value;
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    bool used = false;
    K key{};
    Value value;
  };
  std::vector<Slot> slots_;
  size_t size_ = 0;
  int shift_ = 64;
  size_t first(uint64_t hash) const { return static_cast<size_t>((hash * 0x9e3779b97f4a7c15ULL) >> shift_); }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    size_t n = old.empty() ? 64 : 2 * old.size();
    slots_ = std::vector<Slot>(n);
    shift_ = 64 - std::countr_zero(n);
    for (Slot& s : old) {
      if (!s.used) continue;
      size_t i = first(s.hash);
      while (slots_[i].used) i = (i + 1) & (n - 1);
      slots_[i] = std::move(s);
    }
  }
};

// Writes the same tree as native values, as FromPython::for_model() reads
// the Python one (numbers of 1e20 or more in size are infinite): the tree a
// back end takes from a model handle.
class NativeOut {
 public:
  using Obj = Value;
  static constexpr bool kReturnFreedPages = false;

  Obj dict() {
    Value d = Value::new_map();
    made_.push_back(d);
    return d;
  }
  // The key is read where it is kept: the map makes the one copy it holds.
  void put(const Obj& d, const char* key, Obj value) { d.map().set(kept_lit(key), std::move(value)); }
  Obj lit(const char* s) { return kept_lit(s); }
  Obj text(const std::string& s) {
    uint64_t h = std::hash<std::string_view>{}(s);
    if (const Value* known = texts_.find(s, h)) return *known;
    return texts_.add(s, h, Value::str(s));
  }
  Obj list() {
    Value l = Value::list();
    made_.push_back(l);
    return l;
  }
  void append(const Obj& l, Obj v) { l.list_obj().items.push_back(std::move(v)); }
  size_t size(const Obj& l) { return l.items().size(); }
  Obj item(const Obj& l, size_t k) { return l.items()[k]; }
  Obj sequence(bool tuple, size_t n) {
    std::vector<Value> items(n);
    return tuple ? Value::tuple(std::move(items)) : Value::list(std::move(items));
  }
  void set_item(const Obj& seq, size_t k, Obj v) { seq.list_obj().items[k] = std::move(v); }
  void put_entry(const Obj& d, Obj k, const DVal& key, Obj v) {
    if (k.is_list()) k = Value::tuple(k.items());
    else if (k.is_map()) k = text(data_text(key));
    d.map().set(k, std::move(v));
  }
  Obj number(const DVal& n) {
    switch (n.kind) {
      case DVal::Int: return Value::integer(n.i);
      case DVal::Float: return Value::real(read_as_solver_number(n.f));
      case DVal::Bool: return Value::boolean(n.b);
      case DVal::Big: {
        std::string digits = normal_digits(n.s());
        if (auto fits = fitting_integer(digits)) return Value::integer(*fits);
        return Value::big_integer(std::move(digits));
      }
      default: return Value::none();
    }
  }
  Obj integer(long v) { return Value::integer(v); }
  Obj boolean(bool b) { return Value::boolean(b); }
  Obj none() { return Value::none(); }
  // Nodes whose meaning is their content alone (number literals, and
  // outside any iterator's scope the indexed names and products made of
  // them) are made once and shared: the back ends only read a tree and
  // take its subtrees as possibly shared, and an explicit model repeats a
  // few coefficients, indices and terms by the million.
  static constexpr bool kShares = true;
  const Obj* shared(const ShareKey& key) { return shared_.find(key, ShareKey::Hash{}(key)); }
  // Beyond a bound, nodes not met before stay unshared: a model of all
  // distinct terms would only pay for the table.
  bool keep(const ShareKey& key, const Obj& node) {
    uint64_t h = ShareKey::Hash{}(key);
    if (shared_.size() >= kMaxShared || shared_.find(key, h)) return false;
    shared_.add(key, h, node);
    return true;
  }
  uint64_t id(const Obj& o) const { return reinterpret_cast<uintptr_t>(o.identity()); }
  // The end of a statement: its maps turn compact (their keys shared) and
  // its lists give back the room they grew into; a tree of millions of
  // small maps would otherwise keep most of its size in keys and slack.
  void settle() {
    for (const Value& v : made_) {
      if (v.is_map()) v.map().compact();
      else v.list_obj().items.shrink_to_fit();
    }
    made_.clear();
  }

 private:
  static constexpr size_t kMaxShared = 1 << 17;
  // Shared nodes by content; holding them keeps the identities in the keys
  // their own.
  OpenTable<ShareKey> shared_;
  // Valid until the next literal is added.
  const Value& kept_lit(const char* s) {
    uint64_t h = reinterpret_cast<uintptr_t>(s);
    if (const Value* known = lits_.find(s, h)) return *known;
    return lits_.add(s, h, Value::str(s));
  }
  OpenTable<const char*> lits_;  // literals, told apart by address
  OpenTable<std::string> texts_;
  // Maps and lists made since the last statement ended.
  std::vector<Value> made_;
};

}  // namespace tarvo::opl::tree_out
