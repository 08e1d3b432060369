// An interval of real values with open sides: (lower, upper), where an empty
// side is unbounded or not worked out. The range a variable, a linear
// expression or a column may take, as the big-M and bound readers see it.
#pragma once

#include <optional>
#include <utility>

namespace tarvo {

using Interval = std::pair<std::optional<double>, std::optional<double>>;

}  // namespace tarvo
