// A less-or-equal row whose largest coefficient (kDominantCoefficient or more)
// is on an integer column, rewritten over the columns' intervals so that it
// keeps exactly the same points: as that column's bound where the column
// alone decides the row, else with the coefficient cut down to the order of
// the other terms' range. Shared by the back ends, so that no solver's
// reading of a huge coefficient (or the big-M it would need when switched)
// decides the row.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace tarvo::switched {

inline constexpr double kDominantCoefficient = 1e6;

// Rewrites `row <= rhs` in place; false (row untouched) where the rule does
// not apply. Column intervals NaN or infinite for no bound. `strict`: the
// row is `row < rhs`, and is cut to the column's bound only where every
// value of the other terms keeps it strictly (1e9*a + 0.001*ten > 1e9 holds
// a at 1, and then ten > 0: the cut keeps both); the row it is rewritten to
// is then strict too.
bool dominant_integer_bound(std::vector<std::pair<int64_t, double>>& row, double& rhs,
                            const std::function<double(int64_t)>& lo_of, const std::function<double(int64_t)>& hi_of,
                            const std::function<bool(int64_t)>& integral, bool strict = false);

}  // namespace tarvo::switched
