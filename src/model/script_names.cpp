// Checks of names written bare into emitted scripts.
#include "model/script_names.hpp"

#include "common/identifiers.hpp"
#include "common/pyrepr.hpp"

namespace tarvo {

std::string checked_script_name(const Value& key, const char* what, const ScriptNameRules& rules,
                                std::optional<int64_t> line) {
  std::string written = key.is_str() ? key.as_str() : std::string();
  if (!key.is_str() || !identifier(written))
    throw SemanticError(std::string(what) + " " + repr_clipped(key) +
                            " is not a valid Python identifier and cannot be written into the " + rules.script +
                            " script.",
                        line);
  const std::string read = python_spelling(written);
  const std::string shown = "'" + written + "'" + (read != written ? " (read by Python as '" + read + "')" : "");
  if (python_keyword(read))
    throw SemanticError(std::string(what) + " " + shown + " is a Python keyword and cannot be used as a name in the " +
                            rules.script + " script.",
                        line);
  if (rules.reserved(read))
    throw SemanticError(std::string(what) + " " + shown + " clashes with a name the " + rules.script +
                            " script itself uses; rename it.",
                        line);
  return read;
}

}  // namespace tarvo
