// Names written bare into an emitted script: each must be a Python
// identifier, no keyword, and none of the names the script binds or calls
// itself. The back ends pass their own reserved names and their label.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/value.hpp"

namespace tarvo {

struct ScriptNameRules {
  const char* script;                         // "gurobipy": how messages name the script
  bool (*reserved)(const std::string& name);  // names the script itself binds or calls
};

// The name as Python reads it, or a SemanticError saying why `what` ("Set",
// "Parameter", ...) named `name` cannot be written (with `line` when known).
std::string checked_script_name(const Value& name, const char* what, const ScriptNameRules& rules,
                                std::optional<int64_t> line = std::nullopt);

}  // namespace tarvo
