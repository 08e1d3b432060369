// The Python class every fault of a model or its data reaches callers as,
// tarvo.semantic_error.SemanticError: imported at first use and kept, so that
// raising, making and recognising one never imports again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

namespace tarvo::bind {

// The class itself (borrowed; held for the life of the process).
pybind11::handle semantic_error_class();

// A new SemanticError(msg), not raised.
pybind11::object make_semantic_error(const std::string& msg);

// Sets SemanticError(text, lineno=line) (without lineno when no line is
// known) as the error in flight. A failure to make it is the error instead.
void set_semantic_error(const char* text, std::optional<int64_t> line);

}  // namespace tarvo::bind
