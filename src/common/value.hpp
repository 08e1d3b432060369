// Native values: the part of Python's data model that model trees, data
// dictionaries and generator state use (None, bool, int, float, text, list,
// tuple, insertion-ordered map, and an opaque handle for anything else), with
// Python's equality and hashing, so that 1, 1.0 and True are one map key.
// Containers are shared by reference, as in Python; `identity()` is the node
// identity used by memo tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/host_object.hpp"

namespace tarvo {

enum class Kind : uint8_t { None, Bool, Int, BigInt, Float, Str, List, Tuple, Map, Opaque };

struct ListObj;
struct MapObj;

class Value {
 public:
  Value() : kind_(Kind::None), raw_{0, 0} {}
  Value(const Value& o) : kind_(o.kind_), raw_{o.raw_[0], 0} {
    if (holds_ptr(kind_)) new (&ptr_) std::shared_ptr<void>(o.ptr_);
  }
  Value(Value&& o) noexcept : kind_(o.kind_), raw_{o.raw_[0], 0} {
    if (holds_ptr(kind_)) new (&ptr_) std::shared_ptr<void>(std::move(o.ptr_));
  }
  // Made whole before the old value goes: `v = item_of(v)` is safe.
  Value& operator=(const Value& o) {
    if (this != &o) replace(Value(o));
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) replace(std::move(o));
    return *this;
  }
  ~Value() {
    if (holds_ptr(kind_)) ptr_.~shared_ptr();
  }

  static Value none() { return Value(); }
  static Value boolean(bool b) {
    Value v(Kind::Bool);
    v.b_ = b;
    return v;
  }
  static Value integer(int64_t i) {
    Value v(Kind::Int);
    v.i_ = i;
    return v;
  }
  // An integer outside the 64-bit range, kept exact as its decimal digits.
  static Value big_integer(std::string digits);
  static Value real(double d) {
    Value v(Kind::Float);
    v.f_ = d;
    return v;
  }
  static Value str(std::string s);
  static Value list(std::vector<Value> items = {});
  static Value tuple(std::vector<Value> items = {});
  static Value new_map();
  static Value from_map(std::shared_ptr<MapObj> m);
  // A map of the keys of `table` (made by MapObj::shared_keys) to `values`,
  // one each, in that order: it holds only its values.
  static Value map_over(const std::shared_ptr<const void>& table, std::vector<Value> values);
  static Value from_list(std::shared_ptr<ListObj> l, bool is_tuple);
  static Value opaque(HostObject o);

  Kind kind() const { return kind_; }
  bool is_none() const { return kind_ == Kind::None; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_int() const { return kind_ == Kind::Int; }
  // int in Python's sense, bool included.
  bool is_integral() const { return kind_ == Kind::Int || kind_ == Kind::Bool || kind_ == Kind::BigInt; }
  bool is_float() const { return kind_ == Kind::Float; }
  bool is_number() const { return is_integral() || kind_ == Kind::Float; }
  bool is_str() const { return kind_ == Kind::Str; }
  bool is_list() const { return kind_ == Kind::List; }
  bool is_tuple() const { return kind_ == Kind::Tuple; }
  bool is_sequence() const { return kind_ == Kind::List || kind_ == Kind::Tuple; }
  bool is_map() const { return kind_ == Kind::Map; }
  bool is_opaque() const { return kind_ == Kind::Opaque; }

  bool as_bool() const { return b_; }
  int64_t as_int() const { return kind_ == Kind::Bool ? (b_ ? 1 : 0) : i_; }
  double as_float() const { return f_; }
  // Any number as a double (Python's float(x)).
  double to_double() const;
  const std::string& as_str() const {
    if (kind_ != Kind::Str) wrong_kind("str");
    return *static_cast<const std::string*>(ptr_.get());
  }
  const std::string& bigint_digits() const { return *static_cast<const std::string*>(ptr_.get()); }
  ListObj& list_obj() const {
    if (kind_ != Kind::List && kind_ != Kind::Tuple) wrong_kind("list");
    return *static_cast<ListObj*>(ptr_.get());
  }
  const std::vector<Value>& items() const;
  std::vector<Value>& items_mut() const;
  MapObj& map() const {
    if (kind_ != Kind::Map) wrong_kind("dict");
    return *static_cast<MapObj*>(ptr_.get());
  }
  std::shared_ptr<MapObj> map_ptr() const { return std::static_pointer_cast<MapObj>(ptr_); }
  std::shared_ptr<ListObj> list_ptr() const { return std::static_pointer_cast<ListObj>(ptr_); }
  const HostObject& opaque_obj() const;

  // Address of the shared container (node identity); null for scalars.
  const void* identity() const { return holds_ptr(kind_) ? ptr_.get() : nullptr; }
  bool same(const Value& o) const {
    return kind_ == o.kind_ && (identity() ? identity() == o.identity() : py_equal(*this, o));
  }

  bool truthy() const;
  // Python's type name: NoneType, bool, int, float, str, list, tuple, dict, or the handle's type.
  std::string type_name() const;

  // Field of a map node; null when absent (or when this is not a map).
  const Value* get(std::string_view key) const;
  // Field of a map node; KeyError when absent, TypeError when this is not a map.
  const Value& at(std::string_view key) const;
  // Field of a map node or `dflt` when absent.
  Value get_or(std::string_view key, const Value& dflt) const;
  // Text of `type` when it is text, else empty.
  std::string_view node_type() const;

  friend bool py_equal(const Value& a, const Value& b);
  friend class TreeTeardown;

 private:
  explicit Value(Kind k) : kind_(k), raw_{0, 0} {
    if (holds_ptr(k)) new (&ptr_) std::shared_ptr<void>();
  }
  // Kinds whose data lives apart, shared: big integers, texts, containers, handles.
  static bool holds_ptr(Kind k) { return k == Kind::BigInt || k >= Kind::Str; }
  void replace(Value&& o) noexcept {
    Value taken(std::move(o));
    this->~Value();
    new (this) Value(std::move(taken));
  }
  // TypeError for a value used as a kind it is not.
  [[noreturn]] void wrong_kind(const char* wanted) const;
  // A number or a pointer to shared data, never both: 24 bytes a value, which
  // the maps and lists of large models hold by the million.
  Kind kind_;
  union {
    uint64_t raw_[2];  // every byte set before a member is: copies read a whole number
    bool b_;
    int64_t i_;
    double f_;
    std::shared_ptr<void> ptr_;
  };
};

// Python's `a == b`.
bool py_equal(const Value& a, const Value& b);
// Python-compatible hash (equal values hash alike); TypeError for lists and maps.
size_t py_hash(const Value& v);

// List and tuple storage. `origin` is the Python object this container mirrors:
// conversion back to Python returns it, and changes made natively are written
// through to it.
struct ListObj {
  std::vector<Value> items;
  HostObject origin;
  // A tuple's hash, kept once worked out (tuples do not change): keys
  // built by nesting tuples would otherwise be hashed afresh, to the
  // bottom, at every level.
  mutable size_t hash = 0;
  mutable bool hashed = false;
  void append(Value v);
  void set(size_t i, Value v);
};

// Insertion-ordered map with Python dict semantics: overwriting keeps the
// key's place, new keys are appended, numerically equal keys are one key.
//
// A map of a few text keys can be made compact (`compact()`): its keys then
// stand once, in a table every map with the same keys in the same order
// shares, and the map holds only its values. The nodes of a large model
// tree are such maps by the million. Adding or removing a key turns a
// compact map back into an ordinary one.
class MapObj {
 public:
  MapObj() { new (&full_) Full(); }
  MapObj(const MapObj&) = delete;
  MapObj& operator=(const MapObj&) = delete;
  ~MapObj();

  size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }

  const Value* find(const Value& key) const;
  const Value* find(std::string_view key) const;
  bool contains(const Value& key) const { return find(key) != nullptr; }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Insert or overwrite.
  void set(const Value& key, Value value);
  void set(std::string_view key, Value value) { set(Value::str(std::string(key)), std::move(value)); }
  bool erase(const Value& key);
  void clear();
  // Room for `n` entries in all.
  void reserve(size_t n) {
    if (!keys_) full_.entries.reserve(n);
  }
  // No room beyond the entries there are.
  void shrink_to_fit() {
    if (!keys_) full_.entries.shrink_to_fit();
  }
  // Makes the map compact when it holds a few text keys; else only gives
  // back the room beyond its entries. A Python object it mirrors is still
  // written through.
  void compact();

  // Live entries in insertion order.
  template <class F>
  void for_each(F&& f) const {
    if (keys_) {
      for (size_t i = 0; i < live_; ++i) f(keys_->keys[i].key, compact_value(i));
      return;
    }
    for (const auto& e : full_.entries)
      if (!e.dead) f(e.key, e.value);
  }
  std::vector<std::pair<Value, Value>> items() const;

  HostObject origin;
  friend class TreeTeardown;

 private:
  // 56 bytes an entry: the maps of a large model tree hold them by the
  // hundred million. The hash is kept to 32 bits (indexes never reach 2^31
  // places); a text key's length and first byte are kept beside it, so that
  // field lookups in small maps follow only the keys that may match. Texts
  // of kLongText bytes or more are compared in full.
  static constexpr uint32_t kLongText = (1u << 23) - 1;
  struct Slot {
    Value key;
    Value value;
    uint32_t hash;
    uint32_t text_len : 23;  // kLongText when the key is no text or a long one
    uint32_t dead : 1;
    uint32_t text_first : 8;
  };
  static_assert(sizeof(Slot) == 56);

 public:
  // The keys of compact maps, in order: made once for each distinct
  // sequence and kept for the life of the process. A node's kind (its
  // "type", first) is kept here as well, so that its maps hold only the
  // values that differ.
  struct KeyTable {
    struct Key {
      Value key;  // text
      uint32_t hash;
      uint32_t text_len;
      unsigned char text_first;
    };
    std::vector<Key> keys;
    size_t fixed = 0;  // 1 when the value of keys[0] is `kind`
    Value kind;
    // A table made for the many maps of one table of data (shared_keys)
    // finds its keys through `index` and goes with the last map that holds
    // it; the others live for the life of the process.
    std::vector<int32_t> index;
    mutable std::atomic<size_t> holders{0};
    bool counted = false;
  };
  // Keys that many maps hold alike and in the same order (the rows of a
  // table of data over two sets), for Value::map_over: each such map holds
  // only its values. Null unless the keys are texts, none twice.
  static std::shared_ptr<const void> shared_keys(const std::vector<Value>& keys);
  // The table of a compact map, null for an ordinary one: a reader of many
  // nodes finds where their fields stand once per table (a table lasts at
  // least as long as the maps that hold it).
  const KeyTable* key_table() const { return keys_; }
  // The value at a position of a compact map's table.
  const Value& value_at(size_t i) const { return compact_value(i); }

 private:
  template <class Eq>
  long lookup(size_t h, Eq&& eq) const;
  // Value at a position of a compact map.
  const Value& compact_value(size_t i) const { return i < keys_->fixed ? keys_->kind : own_values()[i - keys_->fixed]; }
  // The values a compact map holds itself, in the map while they fit.
  static constexpr size_t kInline = 3;
  size_t own_count() const { return live_ - keys_->fixed; }
  Value* own_values() const { return own_count() <= kInline ? const_cast<Value*>(inline_) : vals_; }
  // Frees a compact map's own values.
  void drop_own_values();
  // Lets go of a counted key table (the last holder frees it).
  static void release_keys(const KeyTable* table);
  // Position of a text key in a compact map, or -1.
  long compact_position(std::string_view key) const;
  // A compact map made ordinary again, before a key is added or removed.
  void expand();
  void rebuild_index();
  void insert_index(size_t h, size_t pos);

  // Open addressing over the entries, made once a map outgrows a few entries:
  // eight bytes in each of the many small maps of a model tree.
  class Index {
   public:
    Index() = default;
    Index(const Index& o) : v_(o.v_ ? std::make_unique<std::vector<int32_t>>(*o.v_) : nullptr) {}
    Index& operator=(const Index& o) {
      if (this != &o) v_ = o.v_ ? std::make_unique<std::vector<int32_t>>(*o.v_) : nullptr;
      return *this;
    }
    Index(Index&&) noexcept = default;
    Index& operator=(Index&&) noexcept = default;
    bool empty() const { return !v_ || v_->empty(); }
    size_t size() const { return v_ ? v_->size() : 0; }
    int32_t& operator[](size_t i) { return (*v_)[i]; }
    int32_t operator[](size_t i) const { return (*v_)[i]; }
    void clear() { v_.reset(); }
    void assign(size_t n, int32_t x) {
      if (!v_) v_ = std::make_unique<std::vector<int32_t>>();
      v_->assign(n, x);
    }

   private:
    std::unique_ptr<std::vector<int32_t>> v_;
  };
  struct Full {
    std::vector<Slot> entries;
    Index index;  // empty while small
  };
  // An ordinary map has its entries; a compact one its values but those
  // the table holds: in the map itself while they fit (one allocation for
  // most nodes, which keeps a walk over a tree on few cache lines), else
  // apart.
  union {
    Full full_;
    Value inline_[kInline];
    Value* vals_;
  };
  const KeyTable* keys_ = nullptr;  // set while compact
  size_t live_ = 0;
  friend class Value;
};

// Control block and map in one 128-byte heap block, values of most nodes included.
static_assert(sizeof(MapObj) <= 96);

// Frees large trees in steps, with the interpreter lock held (the nodes may
// hold Python objects) but let go for a moment every few milliseconds, so
// that other threads run meanwhile. A container whose last reference is
// dropped here gives up its nested containers first, to be freed one by
// one: deep trees cost no stack.
class TreeTeardown {
 public:
  TreeTeardown() = default;
  ~TreeTeardown() { finish(); }
  TreeTeardown(const TreeTeardown&) = delete;
  TreeTeardown& operator=(const TreeTeardown&) = delete;

  // Drops `v`, and what it alone holds, at finish().
  void drop(Value&& v) { pending_.push_back(std::move(v)); }
  void finish() noexcept;

 private:
  void take_nested(Value& v);
  std::vector<Value> pending_;
};

// Bounds the depth of native recursion over nested values (conversion,
// printing, evaluation): deeper input, or recursion that would leave too
// little of the thread's stack, is a RecursionError, never a crash.
class NestingGuard {
 public:
  static constexpr int kLimit = 10000;
  explicit NestingGuard(const char* what);
  ~NestingGuard() { --depth_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  static thread_local int depth_;
};

// Recursion that follows the height of an expression and carries large
// frames (evaluation, walks over expressions): a self-containing or absurdly
// deep tree is a RecursionError ("maximum recursion depth exceeded" and
// where). Expressions as high as the parser admits (2000 levels) pass; the
// thread's remaining stack is checked at each level as well.
class DepthGuard {
 public:
  static constexpr int kLimit = 4000;
  explicit DepthGuard(const char* where);
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  static thread_local int depth_;
};

// Raised natively, turned into the matching Python exception at the boundary.
struct KeyError : std::runtime_error {
  Value key;
  explicit KeyError(Value k);
};
struct SemanticError : std::runtime_error {
  using std::runtime_error::runtime_error;
  SemanticError(const std::string& msg, std::optional<int64_t> line) : std::runtime_error(msg), lineno(line) {}
  // The model line the fault stands on, when known.
  std::optional<int64_t> lineno;
};
// A fault of the model or its data found where Python itself would raise a
// built-in error (a division by zero, an index or key that is not there, a
// value that is no number). The passes treat it as that error: an ordinary
// failure, but not a SemanticError that a forgiving step may take for a form
// that does not apply. Python sees a SemanticError with the text.
struct DataFault : std::runtime_error {
  DataFault(const std::string& msg, std::optional<int64_t> line) : std::runtime_error(msg), lineno(line) {}
  std::optional<int64_t> lineno;
};
// A plain `Exception` with a message.
struct PlainError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct NotImplementedErr : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Python's built-in errors of the same names, for the core to raise without
// reaching Python (bind/ turns each into its Python exception).
struct ValueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct TypeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct IndexError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct AttributeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tarvo
