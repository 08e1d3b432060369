// Writing the model tree. Which syntax becomes which node kind is described
// in tarvo/grammars/Tarvo grammar.md; this file is the one place that
// decides it. Large models make millions of small maps, so the writer uses
// interned keys and kind names and shares the text of repeated names.
#include "opl/python/tree.hpp"

#include "model/written_rows.hpp"
#include "opl/row_block.hpp"

#include "common/free_pages.hpp"
#include "common/interrupts.hpp"
#include "common/solver_numbers.hpp"
#include "common/stack_room.hpp"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace py = pybind11;

namespace tarvo::opl {

namespace {

py::object steal(PyObject* o) {
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

// An interned text for a string literal (keys and kind names), kept for
// the life of the process. Only literals may be passed: they are told apart
// by address.
PyObject* interned(const char* s) {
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
std::optional<int64_t> fitting_integer(const std::string& digits) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(digits.c_str(), &end, 10);
  if (errno == ERANGE || !end || *end != '\0' || digits.empty()) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Normal decimal digits of a big integer: no leading zeros, no "-0".
std::string normal_digits(const std::string& digits) {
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
std::optional<ShareKey> literal_key(const char* type, const DVal& n) {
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

template <class Out>
class Writer {
 public:
  using Obj = typename Out::Obj;
  Out out;

  // A new map whose "type" is `type`.
  Obj node(const char* type) {
    ++nodes_;
    poll_signals();
    Obj d = out.dict();
    out.put(d, "type", out.lit(type));
    return d;
  }
  void put(const Obj& d, const char* key, Obj value) { out.put(d, key, std::move(value)); }
  Obj text(const std::string& s) { return out.text(s); }
  Obj list() { return out.list(); }
  void append(const Obj& l, Obj v) { out.append(l, std::move(v)); }
  // An entry of the data dictionary: a name and its value.
  void put_entry(const Obj& d, Obj name, const Obj& v) {
    if constexpr (std::is_same_v<Obj, Value>) {
      d.map().set(name, v);
    } else {
      if (PyDict_SetItem(d.ptr(), name.ptr(), v.ptr()) < 0) throw py::error_already_set();
    }
  }
  // The model line a construct starts on, which the back ends name in the
  // faults they find while building it.
  void put_line(const Obj& d, int line) {
    if (line > 0) put(d, "lineno", out.integer(line));
  }
  // The node `make` makes, made once for `key` and shared after where the
  // output shares nodes (no key: never shared). Sets `shared_`, which a
  // parent's key may then use. `make` runs at most once and last, so it
  // may move from what it captures.
  template <class F>
  Obj share(const std::optional<ShareKey>& key, F&& make) {
    if constexpr (Out::kShares) {
      if (key)
        if (const Obj* known = out.shared(*key)) {
          shared_ = true;
          return *known;
        }
    }
    Obj d = make();
    shared_ = key && out.keep(*key, d);
    return d;
  }
  std::optional<ShareKey> key(const char* type, uint64_t a, uint64_t b = 0, uint64_t c = 0) {
    return ShareKey{type, a, b, c};
  }
  Obj number_node(const char* type, const DVal& n) {
    return share(literal_key(type, n), [&] {
      Obj d = node(type);
      put(d, "value", out.number(n));
      return d;
    });
  }

  Obj expr(const ExprP& e);
  Obj index_node(const ExprP& e);
  // Of a vector of expressions or a node's operands.
  template <class Xs>
  Obj index_list(const Xs& xs);
  template <class Xs>
  Obj expr_list(const Xs& xs);
  Obj range_node(const RangeSpec& r);
  Obj iterator_list(const std::vector<Iter>& iters);
  Obj relation(const std::string& op, const ExprP& l, const ExprP& r);
  Obj true_literal();
  void put_label(const Obj& d, const std::string& label, const std::vector<std::string>& indices);
  void constraint_nodes(const Cons& c, std::vector<std::string>& indices, const Obj& into);
  // The row `r` of a block, as constraint_nodes writes the statement it reads as.
  void row_node(const RowBlock& b, uint32_t r, const Obj& into);
  Obj dimension(const Dim& dim);
  Obj dimensions(const Decl& d);
  Obj dimension_iterators(const Decl& d);
  Obj bound(const ExprP& b);
  Obj declaration(const Decl& d);
  Obj value(const DVal& v);

  // A statement is written: settles what it made and, every quarter
  // million nodes written, hands the memory of the native parts freed so
  // far back to the system.
  size_t nodes_written() const { return nodes_; }
  void statement_done() {
    out.settle();
    if constexpr (Out::kReturnFreedPages) {
      if (nodes_ - trimmed_at_ < kTrimEvery) return;
      trimmed_at_ = nodes_;
      return_free_pages();
    }
  }

 private:
  static constexpr size_t kTrimEvery = 1 << 18;
  size_t nodes_ = 0, trimmed_at_ = 0;
  // Whether the node written last is a shared one.
  bool shared_ = false;
  // Iterators in scope: a name there may be one of them, so what names
  // read is not shared.
  int scope_ = 0;
  struct InScope {
    explicit InScope(int& s) : s_(++s) {}
    ~InScope() { --s_; }
    int& s_;
  };
};

// An entry of `dimensions` in an indexed name or indexed set.
template <class Out>
typename Writer<Out>::Obj Writer<Out>::index_node(const ExprP& e) {
  shared_ = false;
  if (e->kind == EK::Name) {
    Obj d = node("name_reference_index");
    put(d, "name", text(e->text));
    if (!e->sem_type().empty()) put(d, "sem_type", text(e->sem_type()));
    return d;
  }
  if (e->kind == EK::Number) return number_node("number_literal_index", e->number());
  if (e->kind == EK::Field) {
    Obj d = node("field_access_index");
    put(d, "base", expr(e->kids[0]));
    put(d, "field", text(e->text));
    shared_ = false;
    return d;
  }
  return expr(e);
}

template <class Out>
template <class Xs>
typename Writer<Out>::Obj Writer<Out>::index_list(const Xs& xs) {
  if (xs.size() == 1) {
    // A lone shared index: its list is shared as well.
    Obj only = index_node(xs[0]);
    std::optional<ShareKey> k;
    if (shared_) k = key("dimensions", out.id(only));
    return share(k, [&] {
      Obj made = list();
      append(made, std::move(only));
      return made;
    });
  }
  Obj made = list();
  for (const ExprP& x : xs) append(made, index_node(x));
  shared_ = false;
  return made;
}

template <class Out>
template <class Xs>
typename Writer<Out>::Obj Writer<Out>::expr_list(const Xs& xs) {
  Obj made = list();
  for (const ExprP& x : xs) append(made, expr(x));
  return made;
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::range_node(const RangeSpec& r) {
  switch (r.kind) {
    case RK::Specifier: {
      Obj d = node("range_specifier");
      put(d, "start", expr(r.start));
      put(d, "end", expr(r.end));
      return d;
    }
    case RK::Named: {
      Obj d = node(r.names_range ? "named_range" : "named_set");
      put(d, "name", text(r.name));
      return d;
    }
    case RK::Expr: break;  // named by the checks; never reached
    case RK::IndexedSet: {
      Obj d = node("indexed_set");
      put(d, "name", text(r.name));
      put(d, "dimensions", index_list(r.indices));
      return d;
    }
  }
  return out.none();
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::iterator_list(const std::vector<Iter>& iters) {
  Obj made = list();
  for (const Iter& it : iters) {
    Obj d = out.dict();
    put(d, "iterator", text(it.name));
    put(d, "range", range_node(it.range));
    append(made, d);
  }
  return made;
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::expr(const ExprP& e) {
  if (stack_nearly_used_up()) {
    PyErr_SetString(PyExc_RecursionError, kTooDeepForStack);
    throw py::error_already_set();
  }
  Obj d;
  shared_ = false;
  auto binary = [&](const char* type) {
    d = node(type);
    put(d, "left", expr(e->kids[0]));
    put(d, "right", expr(e->kids[1]));
  };
  auto aggregate = [&](const char* type) {
    InScope scope(scope_);
    d = node(type);
    put(d, "iterators", iterator_list(e->iters()));
    if (e->filter()) put(d, "index_constraint", expr(e->filter()));
    put(d, "expression", expr(e->kids[0]));
  };
  switch (e->kind) {
    case EK::Number:
      if (e->sem_type().empty()) return number_node("number", e->number());
      d = node("number");
      put(d, "value", out.number(e->number()));
      break;
    case EK::Bool:
      d = node("boolean_literal");
      put(d, "value", out.boolean(e->b));
      break;
    case EK::String:
      d = node("string_literal");
      put(d, "value", text(e->text));
      break;
    case EK::Name:
      d = node("name");
      put(d, "value", text(e->text));
      break;
    case EK::Indexed: {
      Obj name = text(e->text);
      Obj dims = index_list(e->kids);
      std::optional<ShareKey> k;
      if (shared_ && scope_ == 0 && e->sem_type().empty()) k = key("indexed_name", out.id(name), out.id(dims));
      return share(k, [&] {
        Obj n = node("indexed_name");
        put(n, "name", std::move(name));
        put(n, "dimensions", std::move(dims));
        if (!e->sem_type().empty()) put(n, "sem_type", text(e->sem_type()));
        return n;
      });
    }
    case EK::Field:
      d = node("field_access");
      put(d, "base", expr(e->kids[0]));
      put(d, "field", text(e->text));
      break;
    case EK::Tuple:
      d = node("tuple_literal");
      put(d, "elements", expr_list(e->kids));
      break;
    case EK::Binop: {
      // Products: a coefficient times a term recurs, a sum seldom does.
      Obj op = text(e->text);
      Obj left = expr(e->kids[0]);
      bool parts_shared = shared_;
      Obj right = expr(e->kids[1]);
      parts_shared = parts_shared && shared_;
      std::optional<ShareKey> k;
      if (parts_shared && scope_ == 0 && e->text == "*" && e->sem_type().empty())
        k = key("binop", out.id(op), out.id(left), out.id(right));
      return share(k, [&] {
        Obj n = node("binop");
        put(n, "op", std::move(op));
        put(n, "left", std::move(left));
        put(n, "right", std::move(right));
        if (!e->sem_type().empty()) put(n, "sem_type", text(e->sem_type()));
        return n;
      });
    }
    case EK::UMinus:
      d = node("uminus");
      put(d, "value", expr(e->kids[0]));
      break;
    case EK::Paren:
      d = node("parenthesized_expression");
      put(d, "expression", expr(e->kids[0]));
      break;
    case EK::Cond:
      d = node("conditional");
      put(d, "condition", expr(e->kids[0]));
      put(d, "then", expr(e->kids[1]));
      put(d, "else", expr(e->kids[2]));
      break;
    case EK::MinL:
    case EK::MaxL:
      d = node(e->kind == EK::MinL ? "minl" : "maxl");
      put(d, "args", expr_list(e->kids));
      break;
    case EK::Call:
      d = node("funcall");
      put(d, "name", text(e->text));
      put(d, "args", expr_list(e->kids));
      break;
    case EK::Sum: aggregate("sum"); break;
    case EK::MinAgg: aggregate("min_agg"); break;
    case EK::MaxAgg: aggregate("max_agg"); break;
    case EK::And: binary("and"); break;
    case EK::Or: binary("or"); break;
    case EK::Implies: binary("implies"); break;
    case EK::Not:
      d = node("not");
      put(d, "value", expr(e->kids[0]));
      break;
    case EK::SetLit:         // folded or refused by the checks; never reached
    case EK::Comprehension:
    case EK::RangeExpr:
    case EK::Chain:  // written out by the constraint writer; never reached
      d = node("binop");
      break;
  }
  if (!e->sem_type().empty()) put(d, "sem_type", text(e->sem_type()));
  shared_ = false;
  return d;
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::relation(const std::string& op, const ExprP& l, const ExprP& r) {
  Obj d = node("constraint");
  put(d, "op", text(op));
  put(d, "left", expr(l));
  put(d, "right", expr(r));
  return d;
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::true_literal() {
  Obj t = node("boolean_literal");
  put(t, "value", out.boolean(true));
  put(t, "sem_type", out.lit("boolean"));
  return t;
}

// Labels: a constraint at the top has `label`; inside forall, a labelled
// constraint has `label_template` naming the enclosing indices.
template <class Out>
void Writer<Out>::put_label(const Obj& d, const std::string& label, const std::vector<std::string>& indices) {
  if (label.empty()) return;
  if (indices.empty()) {
    put(d, "label", text(label));
    return;
  }
  Obj t = out.dict();
  put(t, "name", text(label));
  Obj names = list();
  for (const std::string& n : indices) append(names, text(n));
  put(t, "iterators", names);
  put(d, "label_template", t);
}

template <class Out>
void Writer<Out>::constraint_nodes(const Cons& c, std::vector<std::string>& indices, const Obj& into) {
  if (c.kind == Cons::Forall) {
    InScope scope(scope_);
    Obj d = node("forall_constraint");
    put(d, "iterators", iterator_list(c.iters()));
    if (c.filter()) put(d, "index_constraint", expr(c.filter()));
    size_t depth = indices.size();
    for (const Iter& it : c.iters()) indices.push_back(it.name);
    Obj body = list();
    for (const Cons& inner : c.body()) constraint_nodes(inner, indices, body);
    indices.resize(depth);
    if (!c.braces && out.size(body) == 1) put(d, "constraint", out.item(body, 0));
    else put(d, "constraints", body);
    put_line(d, c.line);
    append(into, d);
    return;
  }
  const ExprP& e = c.expr;
  if (e->kind == EK::Chain) {
    // lo <= x <= hi: two relations over copies of the middle term.
    Obj first = relation(e->text, e->kids[0], e->kids[1]);
    Obj second = relation(e->text2(), e->kids[1], e->kids[2]);
    put_label(first, c.label, indices);
    put_label(second, c.label, indices);
    put_line(first, c.line);
    put_line(second, c.line);
    append(into, first);
    append(into, second);
    return;
  }
  Obj d;
  if (e->kind == EK::Binop) {
    d = relation(e->text, e->kids[0], e->kids[1]);
  } else if (e->kind == EK::Implies) {
    d = node("implication_constraint");
    put(d, "antecedent", expr(e->kids[0]));
    put(d, "consequent", expr(e->kids[1]));
  } else {
    // Any other true/false expression must hold: expression == true.
    d = node("constraint");
    put(d, "op", out.lit("=="));
    put(d, "left", expr(e));
    put(d, "right", true_literal());
  }
  put_label(d, c.label, indices);
  put_line(d, c.line);
  append(into, d);
}

// Node for node and share for share what expr() writes of the tree the
// parser makes of a row: each side a chain of '+' and '-' to the left over
// numbers, cells and products of the two.
template <class Out>
void Writer<Out>::row_node(const RowBlock& b, uint32_t r, const Obj& into) {
  const RowBlock::Row& row = b.rows[r];
  auto number = [&](const char* type, const RowNumber& n) {
    DVal v;
    v.kind = n.is_float ? DVal::Float : DVal::Int;
    if (n.is_float) v.f = n.f;
    else v.i = n.i;
    shared_ = false;
    return number_node(type, v);
  };
  auto cell = [&](const RowBlock::Term& t) {
    shared_ = false;
    Obj name = text(b.names[t.name]);
    Obj dims;
    if (t.arity == 1) {
      Obj only = number("number_literal_index", RowNumber{false, {b.indices[t.first_index]}});
      std::optional<ShareKey> k;
      if (shared_) k = key("dimensions", out.id(only));
      dims = share(k, [&] {
        Obj made = list();
        append(made, std::move(only));
        return made;
      });
    } else {
      dims = list();
      for (uint32_t i = t.first_index; i < t.first_index + t.arity; ++i)
        append(dims, number("number_literal_index", RowNumber{false, {b.indices[i]}}));
      shared_ = false;
    }
    std::optional<ShareKey> k;
    if (shared_ && scope_ == 0) k = key("indexed_name", out.id(name), out.id(dims));
    return share(k, [&] {
      Obj n = node("indexed_name");
      put(n, "name", std::move(name));
      put(n, "dimensions", std::move(dims));
      return n;
    });
  };
  auto term = [&](const RowBlock::Term& t) {
    if (t.kind == RowBlock::TermKind::Number) return number("number", t.number);
    if (t.kind == RowBlock::TermKind::Cell) return cell(t);
    shared_ = false;
    Obj op = text("*");
    Obj left = number("number", t.number);
    bool parts_shared = shared_;
    Obj right = cell(t);
    parts_shared = parts_shared && shared_;
    std::optional<ShareKey> k;
    if (parts_shared && scope_ == 0) k = key("binop", out.id(op), out.id(left), out.id(right));
    return share(k, [&] {
      Obj n = node("binop");
      put(n, "op", std::move(op));
      put(n, "left", std::move(left));
      put(n, "right", std::move(right));
      return n;
    });
  };
  auto side = [&](uint32_t first, uint32_t count) {
    Obj sum = term(b.terms[first]);
    for (uint32_t k = first + 1; k < first + count; ++k) {
      const RowBlock::Term& t = b.terms[k];
      Obj op = text(t.op == '+' ? "+" : "-");
      Obj right = term(t);
      Obj n = node("binop");
      put(n, "op", std::move(op));
      put(n, "left", std::move(sum));
      put(n, "right", std::move(right));
      shared_ = false;
      sum = std::move(n);
    }
    return sum;
  };
  Obj d = node("constraint");
  put(d, "op", text(row.op == '<' ? "<=" : row.op == '>' ? ">=" : "=="));
  put(d, "left", side(row.first_term, row.left_terms));
  put(d, "right", side(row.first_term + row.left_terms, row.right_terms));
  if (row.label_size) put(d, "label", text(std::string(b.label(row))));
  put_line(d, row.line);
  append(into, d);
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::dimension(const Dim& dim) {
  switch (dim.kind) {
    case DK::RangeIndex: {
      Obj d = node("range_index");
      put(d, "start", expr(dim.start));
      put(d, "end", expr(dim.end));
      return d;
    }
    case DK::NamedRange: {
      Obj d = node("named_range_dimension");
      put(d, "name", text(dim.name));
      if (dim.start) {
        put(d, "start", expr(dim.start));
        put(d, "end", expr(dim.end));
      }
      return d;
    }
    case DK::NamedSet:
    case DK::Named: {
      Obj d = node("named_set_dimension");
      put(d, "name", text(dim.name));
      return d;
    }
  }
  return out.none();
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::dimensions(const Decl& d) {
  Obj made = list();
  for (const Dim& dim : d.dims) append(made, dimension(dim));
  return made;
}

// One map per dimension when any dimension names its index, else empty.
template <class Out>
typename Writer<Out>::Obj Writer<Out>::dimension_iterators(const Decl& d) {
  Obj made = list();
  bool any = false;
  for (const Dim& dim : d.dims) any = any || !dim.iterator.empty();
  if (!any) return made;
  for (const Dim& dim : d.dims) {
    Obj it = out.dict();
    put(it, "iterator", dim.iterator.empty() ? out.none() : text(dim.iterator));
    append(made, it);
  }
  return made;
}

// A dvar bound: an infinite literal is no bound.
template <class Out>
typename Writer<Out>::Obj Writer<Out>::bound(const ExprP& b) {
  if (b->kind == EK::Number && b->num_kind == DVal::Float && std::isinf(b->num.f)) return out.none();
  return expr(b);
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::declaration(const Decl& d) {
  // Indices named by the dimensions are in scope in the whole declaration.
  bool names_indices = false;
  for (const Dim& dim : d.dims) names_indices = names_indices || !dim.iterator.empty();
  std::optional<InScope> scope;
  if (names_indices) scope.emplace(scope_);
  Obj made = out.dict();
  put(made, "type", text(d.kind));
  put(made, "name", text(d.name));
  const std::string& k = d.kind;
  if (k == "tuple_type") {
    Obj fields = list();
    for (const TupleField& f : d.fields) {
      Obj fd = out.dict();
      put(fd, "name", text(f.name));
      put(fd, "field_type", text(f.type));
      if (f.key) put(fd, "key", out.boolean(true));
      append(fields, fd);
    }
    put(made, "fields", fields);
  } else if (k == "dvar" || k == "dvar_indexed") {
    put(made, "var_type", text(d.elem_type));
    if (k == "dvar_indexed") {
      put(made, "dimensions", dimensions(d));
      put(made, "iterators", dimension_iterators(d));
      if (d.lower) {
        put(made, "lower_bound", bound(d.lower));
        put(made, "upper_bound", bound(d.upper));
      }
    }
  } else if (k == "dexpr" || k == "dexpr_indexed") {
    put(made, "var_type", text(d.elem_type));
    if (k == "dexpr_indexed") {
      put(made, "dimensions", dimensions(d));
      put(made, "iterators", dimension_iterators(d));
    }
    put(made, "expression", expr(d.body));
  } else if (k.rfind("parameter_", 0) == 0) {
    put(made, "value_type", text(d.elem_type));
    if (!d.dims.empty()) put(made, "dimensions", dimensions(d));
    if (d.init == Init::Value) put(made, "value", value(d.value));
  } else if (k == "range_declaration_inline") {
    put(made, "start", expr(d.start));
    put(made, "end", expr(d.end));
    if (d.init == Init::Ellipsis) put(made, "external", out.boolean(true));
  } else if (k == "typed_set" || k == "typed_set_external" || k == "set_declaration") {
    put(made, "value_type", text(d.elem_type));
    if (k == "typed_set") put(made, "value", value(d.value));
    if (k == "set_declaration") put(made, "value", list());
  } else if (k == "set_of_tuples" || k == "set_of_tuples_external" || k == "set_of_tuples_array_external") {
    put(made, "tuple_type", text(d.elem_type));
    if (k == "set_of_tuples_array_external") put(made, "dimensions", dimensions(d));
    if (k == "set_of_tuples") {
      Obj records = list();
      for (const DVal& t : d.value.items()) {
        Obj r = out.dict();
        Obj items = list();
        for (const DVal& x : t.items()) append(items, value(x));
        put(r, "elements", items);
        append(records, r);
      }
      put(made, "value", records);
    } else if (k == "set_of_tuples_external" && d.init == Init::None) {
      put(made, "value", list());
    }
  } else if (k == "tuple_array" || k == "tuple_array_external") {
    put(made, "tuple_type", text(d.elem_type));
    put(made, "index_set", text(d.dims[0].name));
    put(made, "dimensions", dimensions(d));
  }
  put(made, "lineno", out.integer(d.line));
  return made;
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::value(const DVal& v) {
  switch (v.kind) {
    case DVal::Int:
    case DVal::Big:
    case DVal::Float:
    case DVal::Bool: return out.number(v);
    case DVal::Str: return text(v.s());
    case DVal::List:
    case DVal::Set:
    case DVal::Tuple: {
      if (v.kind != DVal::Tuple) poll_signals();
      const auto& items = v.items();
      Obj seq = out.sequence(v.kind == DVal::Tuple, items.size());
      for (size_t k = 0; k < items.size(); ++k) out.set_item(seq, k, value(items[k]));
      return seq;
    }
    case DVal::Map: {
      Obj map = out.dict();
      for (const auto& [key, val] : v.entries()) {
        Obj k = value(key);
        out.put_entry(map, std::move(k), key, value(val));
      }
      return map;
    }
    case DVal::Range: {
      Obj range = node("range_data");
      put(range, "start", value(v.items()[0]));
      put(range, "end", value(v.items()[1]));
      return range;
    }
    case DVal::Pending: return out.none();
  }
  return out.none();
}

// Pauses Python's cycle collector while a tree is built: the new maps and
// lists hold no cycles, and collecting during millions of allocations would
// only walk them again and again.
struct CollectorPause {
  CollectorPause() : was_enabled_(PyGC_Disable()) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  int was_enabled_;
};

// The model tree, written by `w`; each part of the model is freed once
// written: the parsed model and its tree never both stand whole, so a large
// model peaks at about the larger of the two rather than their sum.
template <class Out>
typename Out::Obj write_model(Writer<Out>& w, Model&& m, bool runs = false) {
  using Obj = typename Out::Obj;
  Obj decls = w.list();
  for (Decl& d : m.decls) {
    w.append(decls, w.declaration(d));
    d = Decl{};
    w.statement_done();
  }
  Obj objective = w.out.dict();
  if (m.has_objective) {
    w.put(objective, "type", w.text(m.sense));
    w.put(objective, "expression", w.expr(m.objective));
    w.put_line(objective, m.objective_line);
    m.objective.reset();
  } else {
    // No objective: a feasibility problem, minimising zero.
    w.put(objective, "type", w.out.lit("minimize"));
    Obj zero = w.node("number");
    w.put(zero, "value", w.out.integer(0));
    w.put(objective, "expression", zero);
  }
  w.statement_done();
  Obj constraints = w.list();
  std::vector<std::string> indices;
  for (Cons& c : m.constraints) {
    if (c.kind == Cons::Rows && runs) {
      if constexpr (std::is_same_v<typename Out::Obj, Value>)
        w.append(constraints, written_rows::run_node(c.first_row, c.row_count, c.line));
      continue;
    }
    if (c.kind == Cons::Rows) {
      for (uint32_t r = c.first_row; r < c.first_row + c.row_count; ++r) {
        w.row_node(*m.rows, r, constraints);
        w.statement_done();
      }
      continue;
    }
    w.constraint_nodes(c, indices, constraints);
    c = Cons{};
    w.statement_done();
  }
  m.rows.reset();
  Obj tree = w.out.dict();
  w.put(tree, "declarations", decls);
  w.put(tree, "objective", objective);
  w.put(tree, "constraints", constraints);
  w.statement_done();
  return tree;
}

template <class Out>
typename Out::Obj write_data(Writer<Out>& w, const DataFile& data) {
  using Obj = typename Out::Obj;
  Obj values = w.out.dict();
  for (const DataEntry& e : data.assignments) {
    Obj v = w.value(e.value);
    w.put_entry(values, w.text(e.name), v);
  }
  w.statement_done();
  return values;
}

}  // namespace

py::object data_value(const DVal& v) {
  CollectorPause pause;
  return Writer<PythonOut>().value(v);
}

py::dict model_tree(Model&& m) {
  CollectorPause pause;
  Writer<PythonOut> w;
  return py::reinterpret_steal<py::dict>(write_model(w, std::move(m)).release());
}

py::dict data_dictionary(const DataFile& data) {
  CollectorPause pause;
  Writer<PythonOut> w;
  return py::reinterpret_steal<py::dict>(write_data(w, data).release());
}

Value native_model_tree(Model&& m, bool runs) {
  Value tree;
  size_t written = 0;
  {
    Writer<NativeOut> w;
    tree = write_model(w, std::move(m), runs);
    written = w.nodes_written();
  }
  // The parsed model is freed by now, and so are the writer's tables,
  // whose blocks lay among its nodes; the build that follows would grow
  // the process beside that room, so a large model's is handed back.
  m = Model{};
  if (written >= (1u << 18)) return_free_pages();
  return tree;
}

Value native_data_dictionary(const DataFile& data) {
  Writer<NativeOut> w;
  return write_data(w, data);
}

}  // namespace tarvo::opl
