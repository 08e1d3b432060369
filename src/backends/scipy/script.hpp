// The emitted script of a generator: built first when it has not been.
#pragma once

#include <functional>
#include <string>

namespace tarvo::scipy {

class Generator;

// `result_name` gives the name the script binds the solver's result to, when
// the script reaches the solve (the caller's attribute, read as text there).
std::string generate_code(Generator& g, const std::function<std::string()>& result_name);

}  // namespace tarvo::scipy
