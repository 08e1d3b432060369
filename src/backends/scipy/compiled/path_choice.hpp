// Whether a loop takes the compiled path (what it can take decides, never
// the log level), the switch tests use to force the reference walk, and the
// debug line that says what a compiled loop did.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/value.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

// Whether loops may be compiled in this build: not where the parameter
// lookup is replaced on the instance, which compiled terms cannot ask.
bool may_compile_loops(const EvalParts& g);

// Test hook: with the reference walk on, every build takes the tree walk
// and spells every column name out (no compiled loops, no column found from
// its indices), so that both ways can be compared. Returns the previous setting.
bool use_reference_walk(bool on);
bool reference_walk_on();

// What a loop's compiled form did. With debug logging on it is written as
// one line in place of the tree walk's lines for each step it stood in for.
struct CompiledLoopLog {
  const char* parts_name;  // what the body is made of: "constraints", "body"
  size_t parts = 0, compiled_parts = 0;
  bool filter = false, filter_compiled = false;
  size_t combinations = 0, kept = 0;
  // The parts of the combinations kept, run compiled or walked.
  size_t by_compiled = 0, by_tree = 0;
  // Nothing unless debug logging is on and some part was compiled.
  void write(const ModuleLog& log, const std::string& loop) const;
};

// The plain loop variable names of a list of iterators, or nothing when one
// is a tuple pattern or a name repeats.
std::optional<std::vector<std::string>> plain_iterator_names(const Value& iterators);

}  // namespace tarvo::scipy
