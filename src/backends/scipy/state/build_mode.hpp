// How the current call builds: modes that a caller or an enclosing pass sets
// for the passes below it, and restores when it ends.
#pragma once

#include <optional>

#include "common/value.hpp"

namespace tarvo::scipy {

class Generator;

struct BuildMode {
  std::optional<bool> allow_symbolic_bool;
  bool symbolic_mode() const { return allow_symbolic_bool.value_or(false); }
  // While above zero, name lookups answer a name that nothing resolves with
  // the symbolic result instead of failing (the sum accumulation sets it).
  int missing_tolerant_depth = 0;
  // Whether data names are checked against what the script binds and calls
  // (keywords, `time`, `np`, ...). A build of the problem alone writes no
  // runnable script, so it takes any name.
  bool script_names_checked = true;
  // The comparison whose rows are being switched (for messages).
  Value switched_comparison;
  // Evaluator state: field accesses in progress (a map constant is accepted meanwhile).
  int field_access_depth = 0;
};

BuildMode& build_mode(Generator& g);
const BuildMode& build_mode(const Generator& g);

}  // namespace tarvo::scipy
