// Messages of unsupported and unknown model parts.
#include "model/errors.hpp"

#include <cmath>

#include "common/pyrepr.hpp"

namespace tarvo {

// Builds the wording of model errors from names and values the caller supplies. Nothing here
// throws: some functions return a ready SemanticError, the others plain text for the caller to
// raise. Texts that open with "Semantic Error:" already carry that prefix, so callers should not
// add it again.
SemanticError not_found_error(const std::string& what, const std::string& name) {
  return SemanticError("Not found: " + what + " '" + name + "'");
}

SemanticError unsupported_type_error(const std::string& context, const std::string& typ) {
  return SemanticError("Semantic Error: Unsupported " + context + " type: " + typ);
}

SemanticError unsupported_operator_error(const std::string& context, const std::string& op) {
  return SemanticError("Semantic Error: Unsupported operator in " + context + ": " + op);
}

// `upper` picks both the side named and the sample constraint: true shows 'x <= 1000;', false 'x
// >= -1000;'. The sample declaration has both ends, so it serves either side.
std::string no_finite_bound_text(const std::string& name, bool upper) {
  const std::string side = upper ? "upper" : "lower";
  return name + " has no finite " + side + " bound (none declared, and none follows from the constraints). Give " +
         name + " a finite " + side +
         " bound, in its declaration (e.g. 'dvar float+ x in 0..1000;') or by a constraint (e.g. '" +
         (upper ? "x <= 1000;" : "x >= -1000;") + "').";
}

std::string no_finite_bound_of_function_text(const std::string& shown, bool upper) {
  return shown + " has no finite " + (upper ? "upper" : "lower") +
         " bound: none can be read from the declared bounds of the variables under it. Declare them with numbers "
         "(e.g. 'dvar float x in -1000..1000;').";
}

// An empty `name` means the objective's constant, otherwise the coefficient of `name`. The size is
// not tested here: any value but NaN is worded as too large, so call this only for a value already
// refused.
std::string objective_value_text(double value, const std::string& name) {
  const bool nan = std::isnan(value);
  if (name.empty())
    return "Semantic Error: the objective's constant " + float_repr(value) + " is " +
           (nan ? "undefined (NaN)" : "infinite or too large for the solvers") + ".";
  return "Semantic Error: the objective coefficient " + float_repr(value) + " of " + name + " is " +
         (nan ? "undefined (NaN)" : "too large: solvers read 1e20 and more as infinite") + ".";
}

std::string decision_operand_text(const std::string& operand, const std::string& what) {
  return "Semantic Error: the back end does not take '" + operand + "' as " + what +
         ": it depends on a decision variable (state it as a constraint instead).";
}

std::string missing_entry_text(const std::string& name, const std::string& index) {
  return "No entry for index " + index + " in '" + name + "'";
}

// `index` goes in unquoted and `details` gets its parentheses here, so pass both as finished text
// without them.
std::string out_of_domain_text(const std::string& name, const std::string& index, const std::string& details) {
  return "Index " + index + " for '" + name + "' is out of declared domain (" + details + ")";
}

}  // namespace tarvo
