// Loop values and term lists (loop_values.hpp).
#include "backends/scipy/compiled/loop_values.hpp"

#include <cstdint>

namespace tarvo::scipy {

// Loads one combination's loop values into parallel arrays, and keeps term lists that add up
// coefficients per key, moving from a linear scan to a hash index once add takes a list past 16
// entries.
void SlotValues::read(const std::vector<Value>& values) {
  const size_t n = values.size();
  make_room(n);
  for (size_t k = 0; k < n; ++k) set_value(k, values[k]);
}

void SlotValues::make_room(size_t n) {
  // The arrays only grow, and the size of number stands for all five.
  if (number.size() >= n) return;
  number.resize(n);
  integer.resize(n);
  is_int.resize(n);
  is_number.resize(n);
  raw.resize(n);
}

// Short lists are searched; longer ones get an index, as a side's map does.
constexpr size_t kScanEntries = 16;

void TermList::clear() {
  entries.clear();
  if (indexed_) {
    index_.clear();
    indexed_ = false;
  }
}

size_t TermList::find(int64_t column) {
  if (!indexed_) {
    for (size_t k = 0; k < entries.size(); ++k)
      if (entries[k].first == column) return k;
    return SIZE_MAX;
  }
  auto it = index_.find(column);
  return it == index_.end() ? SIZE_MAX : it->second;
}

void TermList::add(int64_t column, double coef, bool normalise) {
  size_t k = find(column);
  if (k != SIZE_MAX) {
    entries[k].second += coef;
    return;
  }
  // Adding 0.0 turns a coefficient of -0.0 into 0.0.
  entries.emplace_back(column, normalise ? 0.0 + coef : coef);
  if (indexed_) {
    index_.emplace(column, entries.size() - 1);
  } else if (entries.size() > kScanEntries) {
    // The 17th entry brings the earlier ones into the index too, since find stops scanning from
    // here on.
    for (size_t i = 0; i < entries.size(); ++i) index_.emplace(entries[i].first, i);
    indexed_ = true;
  }
}

}  // namespace tarvo::scipy
