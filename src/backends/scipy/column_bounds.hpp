// Bounds of a column; the largest numbers a solver takes faithfully come
// from common/solver_numbers.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "common/solver_numbers.hpp"
#include "common/value.hpp"

namespace tarvo::scipy {

// [lower, upper] of one column; None for an unbounded side, else int or float.
struct Bound {
  Value lo, hi;
};

// The bounds of every column of a build. A large model has millions of
// columns, held through the whole build: each side is kept as a tag and
// eight bytes (None, an int or a float; 17 bytes a column instead of two
// Values' 48), and the rare side of another kind (a big integer, a bool, a
// text...) stands whole in a table by column. Every value comes back as it
// was stored: 0 stays an int, -0.0 and NaN stay the floats they were.
class ColumnBounds {
 public:
  size_t size() const { return tags_.size(); }
  bool empty() const { return tags_.empty(); }
  Bound operator[](size_t j) const { return Bound{side(j, 0), side(j, 1)}; }
  // As operator[], with std::out_of_range past the end.
  Bound at(size_t j) const;
  Value lo(size_t j) const { return side(j, 0); }
  Value hi(size_t j) const { return side(j, 1); }

  void set(size_t j, const Bound& b) {
    put(j, 0, b.lo);
    put(j, 1, b.hi);
  }
  void set_lo(size_t j, const Value& v) { put(j, 0, v); }
  void set_hi(size_t j, const Value& v) { put(j, 1, v); }
  void push_back(const Bound& b) {
    tags_.push_back(0);
    payload_[0].push_back(0);
    payload_[1].push_back(0);
    set(tags_.size() - 1, b);
  }
  void clear();
  void resize(size_t n, const Bound& fill = Bound{});
  void reserve(size_t n);

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Bound;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Bound;
    const_iterator(const ColumnBounds* b, size_t j) : b_(b), j_(j) {}
    Bound operator*() const { return (*b_)[j_]; }
    const_iterator& operator++() {
      ++j_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return j_ == o.j_; }
    bool operator!=(const const_iterator& o) const { return j_ != o.j_; }

   private:
    const ColumnBounds* b_;
    size_t j_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  enum Tag : uint8_t { kNone = 0, kInt = 1, kFloat = 2, kOther = 3 };
  Tag tag(size_t j, int s) const { return static_cast<Tag>((tags_[j] >> (2 * s)) & 3); }
  Value side(size_t j, int s) const {
    const uint64_t raw = payload_[s][j];
    switch (tag(j, s)) {
      case kNone: return Value();
      case kInt: return Value::integer(static_cast<int64_t>(raw));
      case kFloat: {
        double d;
        std::memcpy(&d, &raw, sizeof d);
        return Value::real(d);
      }
      default: return others_.at(2 * j + s);
    }
  }
  void put(size_t j, int s, const Value& v);

  // Two bits of tag a side: low bits the lower side, the next two the upper.
  std::vector<uint8_t> tags_;
  // The int's or the float's bits of each side.
  std::vector<uint64_t> payload_[2];
  // Sides of other kinds, by 2 * column + side.
  std::unordered_map<size_t, Value> others_;
};

}  // namespace tarvo::scipy
