// The compact column bounds: a side set or read by its tag, and the sizing.
#include "backends/scipy/column_bounds.hpp"

#include <stdexcept>
#include <string>

namespace tarvo::scipy {

Bound ColumnBounds::at(size_t j) const {
  if (j >= size()) throw std::out_of_range("column " + std::to_string(j) + " has no bounds");
  return (*this)[j];
}

// Each kind becomes a tag plus eight raw bytes; a side of another kind keeps zero bytes here and
// its whole value in others_.
void ColumnBounds::put(size_t j, int s, const Value& v) {
  Tag t = kOther;
  uint64_t raw = 0;
  if (v.is_none()) {
    t = kNone;
  } else if (v.is_int()) {
    t = kInt;
    raw = static_cast<uint64_t>(v.as_int());
  } else if (v.is_float()) {
    t = kFloat;
    const double d = v.as_float();
    std::memcpy(&raw, &d, sizeof d);
  }
  // This runs before the tag is rewritten: tag(j, s) still tells the old kind, so an entry is
  // erased exactly when one was there.
  if (t == kOther) others_.insert_or_assign(2 * j + s, v);
  else if (tag(j, s) == kOther) others_.erase(2 * j + s);
  payload_[s][j] = raw;
  // With s = 1, kFloat and a lower side of kInt: bits 2 and 3 are cleared, 2 << 2 is added, giving
  // 9.
  tags_[j] = static_cast<uint8_t>((tags_[j] & ~(3 << (2 * s))) | (t << (2 * s)));
}

void ColumnBounds::clear() {
  tags_.clear();
  payload_[0].clear();
  payload_[1].clear();
  others_.clear();
}

void ColumnBounds::resize(size_t n, const Bound& fill) {
  if (n < size()) {
    // For n = 3, keys from 6 on belong to dropped columns.
    for (auto it = others_.begin(); it != others_.end();) it = it->first >= 2 * n ? others_.erase(it) : std::next(it);
    tags_.resize(n);
    payload_[0].resize(n);
    payload_[1].resize(n);
    return;
  }
  reserve(n);
  while (size() < n) push_back(fill);
}

void ColumnBounds::reserve(size_t n) {
  tags_.reserve(n);
  payload_[0].reserve(n);
  payload_[1].reserve(n);
}

}  // namespace tarvo::scipy
