// The emitted script of a generator: built first when it has not been.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "backends/scipy/script_writer.hpp"

namespace tarvo::scipy {

class Generator;

// `result_name` gives the name the script binds the solver's result to, when
// the script reaches the solve (the caller's attribute, read as text there).
// Returns the script's lines, to be joined by newlines: a large script is
// then joined once, into the text the caller keeps. With `give_up` the
// generator gives its model up (give_up_model) once the build has ended,
// before the problem's long lines are written. With `out`, the lines of the
// build go on to it as they are written (write_settled_lines), and the lines
// returned are those that follow them.
const std::vector<std::string>& generate_code(Generator& g, const std::function<std::string()>& result_name,
                                              bool give_up = false, ScriptWriter* out = nullptr);

}  // namespace tarvo::scipy
