// How a call from Python builds: modes its caller sets on the generator. The
// passes it enters carry them on as a value (passes.hpp).
#pragma once

#include <optional>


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
};

BuildMode& build_mode(Generator& g);
const BuildMode& build_mode(const Generator& g);

}  // namespace tarvo::scipy
