// The choice of the compiled path and its debug line (path_choice.hpp).
#include "backends/scipy/compiled/path_choice.hpp"

#include <atomic>
#include <string_view>
#include <unordered_set>

#include "backends/scipy/logging.hpp"
#include "backends/scipy/lookups.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

namespace {
// Decides whether loops may be compiled and reports what a compiled loop did. One process-wide
// atomic switch vetoes compiling, as does a replaced parameter lookup. The log turns a loop's
// counts into a single debug line, and plain_iterator_names accepts only lists of distinct, plain
// names.
std::atomic<bool> reference_walk{false};
}  // namespace

bool use_reference_walk(bool on) { return reference_walk.exchange(on); }
bool reference_walk_on() { return reference_walk.load(std::memory_order_relaxed); }

bool may_compile_loops(const EvalParts& g) { return !reference_walk_on() && !param_lookup_replaced(g); }

void CompiledLoopLog::write(const ModuleLog& log, const std::string& loop) const {
  // A compiled filter is enough for a line, even when none of the parts compiled.
  if (!log.debug_on() || (compiled_parts == 0 && !filter_compiled)) return;
  std::string text = "[compiled loop] " + loop + ": " + std::to_string(compiled_parts) + " of " +
                     std::to_string(parts) + " " + parts_name + " compiled";
  if (filter) text += filter_compiled ? ", its filter compiled" : ", its filter walked";
  text += "; " + std::to_string(combinations) + " combinations";
  if (filter) text += ", " + std::to_string(kept) + " kept";
  text +=
      "; " + std::to_string(by_compiled) + " by the compiled form, " + std::to_string(by_tree) + " by the tree walk";
  log.debug(text);
}

std::optional<std::vector<std::string>> plain_iterator_names(const Value& iterators) {
  if (!iterators.is_sequence()) return std::nullopt;
  std::vector<std::string> names;
  // The views point into the strings held by iterators, not into names, whose strings move when it
  // grows.
  std::unordered_set<std::string_view> seen;
  for (const Value& it : iterators.items()) {
    const Value* v = it.is_map() ? it.get("iterator") : nullptr;
    // insert reports false for a repeat, so i, j, i yields nothing.
    if (!v || !v->is_str() || !seen.insert(v->as_str()).second) return std::nullopt;
    names.push_back(v->as_str());
  }
  return names;
}

}  // namespace tarvo::scipy
