// The values of one combination's loop variables, read once, and the lists
// of terms (by column key) that running a compiled expression fills.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/value.hpp"

namespace tarvo::scipy {

// The values of the loop variables of one combination, read once; the
// loop variables of sums inside follow them.
struct SlotValues {
  std::vector<double> number;
  std::vector<int64_t> integer;
  std::vector<char> is_int, is_number;
  // The loop's own values as they are (tuples read by field or as an
  // index), and the elements of a sum over a named set; null for the
  // variables of the sums over ranges.
  std::vector<const Value*> raw;
  // Reads `values` (the iterator values in loop order).
  void read(const std::vector<Value>& values);
  // Reads one value, as `read` reads each; `v` must outlive its use.
  void set_value(size_t k, const Value& v) {
    is_int[k] = v.is_int();
    is_number[k] = v.is_int() || v.is_float();
    integer[k] = v.is_int() ? v.as_int() : 0;
    number[k] = is_number[k] ? v.to_double() : 0.0;
    raw[k] = &v;
  }
  void set_int(size_t k, int64_t v) {
    integer[k] = v;
    number[k] = static_cast<double>(v);
    is_int[k] = is_number[k] = 1;
    raw[k] = nullptr;
  }
  void make_room(size_t n);
};

// The key of a term: its column, and whether the side keeps it under the
// column's number (beside a sum) or under its name. The two kinds add up
// separately within a side, and only in the row.
inline int64_t name_key(int64_t column) { return column * 2; }
inline int64_t number_key(int64_t column) { return column * 2 + 1; }
inline int64_t key_column(int64_t key) { return key >> 1; }

// Coefficients by key in order of arrival, summed per key.
class TermList {
 public:
  std::vector<std::pair<int64_t, double>> entries;
  void clear();
  // Adds `coef` to the column's entry, or appends one (stored as 0.0 + coef
  // when `normalise`, as a side's coefficient map stores a fresh entry).
  void add(int64_t column, double coef, bool normalise);
  // Appends a column known to be absent.
  void append(int64_t column, double coef) { entries.emplace_back(column, coef); }

 private:
  size_t find(int64_t column);
  std::unordered_map<int64_t, size_t> index_;
  bool indexed_ = false;
};

}  // namespace tarvo::scipy
