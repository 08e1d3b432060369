// The build mode's accessor and the guard that names the comparison whose
// rows are switched, without the mode's definition (state/build_mode.hpp):
// for passes that only hand the mode on or name a comparison.
#pragma once

#include "common/value.hpp"

namespace tarvo::scipy {

class Generator;
struct BuildMode;

BuildMode& build_mode(Generator& g);
const BuildMode& build_mode(const Generator& g);

// Names the comparison whose rows are switched while it lives (for messages).
class SwitchedComparison {
 public:
  SwitchedComparison(Generator& g, const Value& node);
  ~SwitchedComparison();
  SwitchedComparison(const SwitchedComparison&) = delete;
  SwitchedComparison& operator=(const SwitchedComparison&) = delete;

 private:
  BuildMode& mode_;
  Value saved_;
};

}  // namespace tarvo::scipy
