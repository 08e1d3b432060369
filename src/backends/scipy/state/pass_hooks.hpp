// What the pass that runs installs for the evaluator below it: the reifiers
// of truth values it meets, and the rows the objective's truth values made.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/value.hpp"
#include "backends/scipy/form_parts.hpp"

namespace tarvo::scipy {

class Generator;
struct BuildContext;
struct BuildState;

struct PassHooks {
  // Set by the constraint pass while it runs: reifies the exclusive-or of two
  // non-ground boolean operands (with its rows) and returns the 0/1 column's
  // name. Both reifiers run under the modes of their caller.
  std::function<std::string(const Value& left, const Value& right, const Value& env, const PassModes& modes)>
      xor_reifier;
  // Set while the objective or a constraint is built: the 0/1 truth column
  // of a truth value that stands as a number in arithmetic (with its rows).
  std::function<std::string(const Value& node, const Value& env, const PassModes& modes)> value_reifier;
  // Rows the objective's truth values made, taken over by the constraint pass.
  std::shared_ptr<BuildState> objective_rows;
};

PassHooks& pass_hooks(Generator& g);
const PassHooks& pass_hooks(const Generator& g);

// The reifiers of a pass (exclusive-or of truth values, truth values as
// numbers) over the rows of `ctx`, installed unless some are already: the
// outermost scope of a pass owns them and removes them when it ends.
class ReifierScope {
 public:
  ReifierScope(const FormParts& g, BuildContext& ctx);
  ~ReifierScope();
  ReifierScope(const ReifierScope&) = delete;
  ReifierScope& operator=(const ReifierScope&) = delete;

 private:
  FormParts g_;
  bool installed_ = false;
};

}  // namespace tarvo::scipy
