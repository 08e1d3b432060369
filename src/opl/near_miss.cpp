// Edit distance with swaps of neighbours (the optimal string alignment
// distance), capped: words are short and a hint needs only small distances.
#include "opl/near_miss.hpp"

#include <algorithm>
#include <cctype>

namespace tarvo::opl {

namespace {

// A result above the cap means only that the words are too far apart; callers compare it and never
// quote it.
size_t distance(std::string_view a, std::string_view b, size_t cap) {
  // An insertion or removal changes the length by one, so lengths further apart than the cap
  // already rule the pair out.
  if (a.size() > b.size() + cap || b.size() > a.size() + cap) return cap + 1;
  auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  };
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      // Swapped neighbours cost one edit, not two changes: 'rnage' is 1 away from 'range'.
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string closest(std::string_view word, const std::vector<std::string>& candidates) {
  if (word.size() > 64) return {};
  size_t cap = word.size() >= 6 ? 2 : 1;
  if (word.size() < 3) return {};
  std::string best;
  // Starting one past the cap lets the strict '<' below drop distant words and keep the first of
  // equally close ones.
  size_t best_d = cap + 1;
  for (const std::string& c : candidates) {
    // Only an exact match is skipped: 'Profit' for 'profit' has distance 0 and can be the hint.
    if (c == word || c.size() > 64) continue;
    size_t d = distance(word, c, cap);
    if (d < best_d) {
      best_d = d;
      best = c;
    }
  }
  return best;
}

std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates) {
  std::string c = closest(word, candidates);
  return c.empty() ? std::string() : " (did you mean '" + c + "'?)";
}

}  // namespace tarvo::opl
