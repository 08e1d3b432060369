// Objects of the host interpreter that native values hold without looking
// into them: an opaque value a caller passed, and the container a converted
// value mirrors. The core keeps them alive and asks the host, through the
// functions below, for what only the host knows (truth, equality, hashing,
// printing, writing native changes back). common/python/ defines them.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <utility>

namespace tarvo {

class Value;

// A counted reference to a host object (empty or one object); the size of a pointer.
class HostObject {
 public:
  HostObject() = default;
  // Takes over a reference the caller owns.
  static HostObject adopt(void* p) {
    HostObject h;
    h.p_ = p;
    return h;
  }
  // Adds a reference of its own.
  static HostObject borrow(void* p) {
    if (p) acquire(p);
    return adopt(p);
  }
  HostObject(const HostObject& o) : p_(o.p_) {
    if (p_) acquire(p_);
  }
  HostObject(HostObject&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  HostObject& operator=(const HostObject& o) {
    HostObject(o).swap(*this);
    return *this;
  }
  HostObject& operator=(HostObject&& o) noexcept {
    HostObject(std::move(o)).swap(*this);
    return *this;
  }
  ~HostObject() {
    if (p_) release(p_);
  }
  void swap(HostObject& o) noexcept {
    void* t = p_;
    p_ = o.p_;
    o.p_ = t;
  }

  explicit operator bool() const { return p_ != nullptr; }
  // The object's address: its identity, and what the host side reads.
  void* get() const { return p_; }

 private:
  static void acquire(void* p);
  static void release(void* p);
  void* p_ = nullptr;
};

// Python's bool(o), type(o).__name__, hash(o), repr(o) and str(o) of an opaque value.
bool host_truthy(const HostObject& o);
std::string host_type_name(const HostObject& o);
size_t host_hash(const HostObject& o);
void host_append_repr(std::string& out, const HostObject& o);
void host_append_str(std::string& out, const HostObject& o);
// Whether an opaque value is neither a number (NumPy's included) nor anything to iterate.
bool host_neither_number_nor_iterable(const HostObject& o);
// Whether an opaque value is a Fraction or a Decimal: the caller's exact
// number that no value of a model holds (a whole one is read as its integer).
bool host_exact_fraction(const HostObject& o);
// Whether an opaque value is an iterator (a generator, iter(list)): reading it uses it up.
bool host_is_iterator(const HostObject& o);
// Whether an opaque value is binary data (bytes, bytearray, memoryview).
bool host_is_binary(const HostObject& o);
// Whether an opaque value is a set (set, frozenset).
bool host_is_set(const HostObject& o);
// Whether an opaque value holds values rather than being one: something to
// iterate that is no number (a set, a range, a view of a dict's values).
bool host_is_collection(const HostObject& o);
// Python's a == b where either is opaque.
bool host_equal(const Value& a, const Value& b);
// Python's repr() of a text holding non-ASCII bytes.
void host_append_text_repr(std::string& out, const std::string& utf8);

// Native changes written through to the container a value mirrors.
void host_list_append(const HostObject& list, const Value& v);
void host_list_set(const HostObject& list, size_t i, const Value& v);
void host_map_set(const HostObject& map, const Value& key, const Value& value);
void host_map_erase(const HostObject& map, const Value& key);
void host_map_clear(const HostObject& map);

// Of an exception caught: whether the interpreter raised it, and which of
// the errors that forgiving steps pass on it is.
struct HostError {
  bool raised = false;     // a Python exception at all
  bool ordinary = false;   // of the Exception family
  bool recursion = false;  // RecursionError
  bool memory = false;     // MemoryError
  bool interrupt = false;  // KeyboardInterrupt
  bool exit = false;       // SystemExit
};
HostError host_error(const std::exception& e);

// Raises Python's RecursionError with `message`.
[[noreturn]] void host_recursion_error(const char* message);

}  // namespace tarvo
