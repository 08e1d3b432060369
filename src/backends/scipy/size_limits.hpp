// Sizes of what a model asks the back end to make: the columns of a
// decision-variable declaration, the terms of a sum or count, the rows of a
// forall. Each is worked out from its range and set sizes before anything
// is made, and refused with a SemanticError when it cannot fit in the
// memory this process can still take (common/memory_room.hpp). The bytes
// per element are low estimates (about half of what the back end is
// measured to use), so that only what surely cannot fit is refused; what
// passes and still runs out of memory ends in a MemoryError that says
// where.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/memory_room.hpp"
#include "common/value.hpp"

namespace tarvo::scipy {

constexpr double kBytesPerColumn = 256;  // name, index entry, bounds, cost, the record's lists
constexpr double kBytesPerRow = 128;     // right-hand side, row start, the record's entry
constexpr double kBytesPerTerm = 32;     // a loop value and its share of the work
constexpr double kBytesPerNonzero = 24;  // row, column and value while the rows are built

// Below this many bytes nothing is looked up: small constructs cost nothing.
constexpr double kCheckAbove = 64.0 * 1024 * 1024;

// The number of values of start..end (0 when it ends before it starts),
// exact where int64 overflows.
inline long double range_count(int64_t start, int64_t end) {
  return end < start ? 0.0L : static_cast<long double>(end) - static_cast<long double>(start) + 1.0L;
}

// SemanticError when `count` elements of about `bytes_each` bytes cannot
// fit: "<what> has <count> <things>; ...". `what` is made only then.
template <class What>
void refuse_if_too_large(long double count, double bytes_each, const char* things, What&& what,
                         std::optional<int64_t> line = std::nullopt);

// "The sum ..." from "the sum ...".
inline std::string capitalised(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// The text of an iterator list for messages: "i in 1..2000000000, p in Plants".
std::string iterators_text(const Value& iterators);

// The label of a constraint (or of the first labelled one in a forall's
// body), as " (constraint 'c')"; empty when it has none.
std::string label_text(const Value& constraint, int depth = 0);

// What a loop unrolls, for its size check and for the message of running
// out of memory while it runs.
struct Unrolling {
  const char* construct = "sum";   // sum, forall
  const char* things = "terms";    // what each combination makes
  double bytes_each = kBytesPerTerm;
  std::string where;               // label_text of a forall
  // When set, the walk stores here the combinations of the whole loop as
  // far as it can tell (the product of the domain sizes on the current path).
  long double* combinations = nullptr;
  // When set, the filter of the loop: the walk may leave out the values of
  // the last iterator that it surely rejects (filter_matches.hpp); the
  // caller still tests it on every combination it visits.
  const Value* filter = nullptr;
  // "the sum over i in 1..n"
  std::string text(const Value& iterators) const {
    return "the " + std::string(construct) + " over " + iterators_text(iterators) + where;
  }
};

// A forall's combinations make rows.
inline Unrolling forall_unrolling(const Value& forall) { return {"forall", "rows", kBytesPerRow, label_text(forall)}; }

void refuse_oversized(long double count, double bytes_each, const char* things, const std::string& what,
                      std::optional<int64_t> line);

template <class What>
void refuse_if_too_large(long double count, double bytes_each, const char* things, What&& what,
                         std::optional<int64_t> line) {
  if (count * bytes_each < kCheckAbove) return;
  refuse_oversized(count, bytes_each, things, what(), line);
}

// The running check of the rows being built: a MemoryError (OutOfMemory)
// that says how many rows and nonzeros there are so far when the memory
// left would not hold the rows' storage growing once more.
void check_room_for_rows(size_t rows, size_t nonzeros, size_t bytes_held);

}  // namespace tarvo::scipy
