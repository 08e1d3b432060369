// Names written bare into an emitted script: each must be a Python
// identifier; a keyword or a name the script binds or calls itself is
// written under a spelling of its own. The back ends pass their own
// reserved names and their label.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/value.hpp"

namespace tarvo {

struct ScriptNameRules {
  const char* script;                         // "gurobipy": how messages name the script
  bool (*reserved)(const std::string& name);  // names the script itself binds or calls
};

// The name as the script writes it (as Python reads it, with a trailing '_'
// where it is a keyword, a reserved name, or one of those followed by '_'s),
// or a SemanticError saying why `what` ("Set", "Parameter", ...) named
// `name` cannot be written (with `line` when known).
std::string checked_script_name(const Value& name, const char* what, const ScriptNameRules& rules,
                                std::optional<int64_t> line = std::nullopt);

// Whether `name` is one of Python's builtins or a dunder name: a global of
// that name in a script hides it from all the code the script carries.
bool python_builtin(const std::string& name);

// The names a Python source binds beside itself: its top-level
// definitions, classes and assignments, and every name it imports (at any
// depth: a name imported only in a function costs a spelling, never a
// clash).
std::unordered_set<std::string> names_bound(std::string_view source);

}  // namespace tarvo
