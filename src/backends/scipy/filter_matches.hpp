// Filters that pick the values of a loop's last iterator: an equality between
// that iterator (an integer; `i - j == k` solved for j) or a field of it (a
// tuple; `a.i == n` looked up in an index of the set, field value → elements)
// and an expression free of it. The walk then visits only the matches
// instead of testing every value; the caller still tests the filter on each
// match, so the combinations kept are exactly those of the full scan.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/value.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

// How a filter picks the last iterator's values; none when it cannot say.
struct FilterMatch {
  enum class Kind { Affine, Field } kind = Kind::Affine;
  Value var;        // the last iterator's name
  Value with_var;   // the side holding it
  Value other;      // the side free of it
  int64_t coef = 1; // Affine: the iterator's coefficient in `with_var`
};
std::optional<FilterMatch> plan_filter_match(const Value& filter, const Value& last_var);

// Field value -> positions of the elements holding it, over one domain, in
// the domain's order.
struct FieldIndex {
  bool usable = false;
  bool texts = false;
  std::unordered_map<int64_t, std::vector<size_t>> by_int;
  std::unordered_map<std::string, std::vector<size_t>> by_text;
};

// The index of a domain kept for the whole build under a Field plan's side,
// built on first use (`env`: the loop's environment, the plan's variable
// unbound); null when no index can be made.
const FieldIndex* field_index(const EvalParts& g, const FilterMatch& plan, Value& env,
                              const std::shared_ptr<const std::vector<Value>>& values);

// Positions in `domain` the filter may keep under `env` (the earlier
// iterators bound); nothing when every position must be tested.
// `int_start`: the domain is the integer range from this value; `cached`:
// the domain lives for the whole build, so an index of it may be kept.
std::optional<std::vector<size_t>> filter_matches(const EvalParts& g, const FilterMatch& plan, Value& env,
                                                  const std::shared_ptr<const std::vector<Value>>& values,
                                                  std::optional<int64_t> int_start, bool cached);

}  // namespace tarvo::scipy
