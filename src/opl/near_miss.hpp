// Hints for near misses: the declared name or keyword a misspelt word most
// likely meant ("did you mean 'profit'?").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::opl {

// The candidate closest to `word` by edit distance (letters inserted,
// removed, changed or swapped, case ignored), if it is close enough to be
// a likely slip: one edit for short words, two from six letters on.
// Empty when there is none.
std::string closest(std::string_view word, const std::vector<std::string>& candidates);

// " (did you mean 'x'?)" for a message, or "".
std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace tarvo::opl
