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
  // A keyword or a name the script uses itself is a legal model name: it is
  // written with a trailing '_', and so is every name that differs from one
  // of them only in trailing '_'s, so that no two names meet.
  std::string stem = read;
  while (!stem.empty() && stem.back() == '_') stem.pop_back();
  if (!stem.empty() && (python_keyword(stem) || rules.reserved(stem))) return read + "_";
  return read;
}

}  // namespace tarvo
