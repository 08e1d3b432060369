// The lines of a text, for code that writes a text into a script line by line.
#pragma once

#include <string_view>

namespace tarvo {

// Calls `line` with each line of `text` (without its line break), in order.
template <class F>
void for_each_line(std::string_view text, F&& line) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    line(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Calls `line` with each line of the Python source `text` that runs: its
// comment lines, docstrings and blank lines left out, one blank line before
// each definition or block at the top level. A script that carries a
// module's code reads as code; the module holds the reasons. (A docstring
// opens a line with three double quotes, as every docstring of ours does.)
template <class F>
void for_each_code_line(std::string_view text, F&& line) {
  constexpr std::string_view quotes = "\"\"\"";
  bool in_docstring = false, first = true;
  for_each_line(text, [&](std::string_view l) {
    const size_t start = l.find_first_not_of(" \t");
    const std::string_view s = start == std::string_view::npos ? std::string_view() : l.substr(start);
    if (in_docstring) {
      in_docstring = s.find(quotes) == std::string_view::npos;
      return;
    }
    if (s.empty() || s.front() == '#') return;
    if (s.substr(0, 3) == quotes) {
      in_docstring = s.find(quotes, 3) == std::string_view::npos;
      return;
    }
    const bool opens = start == 0 && (s.substr(0, 4) == "def " || s.substr(0, 6) == "class " ||
                                      s.substr(0, 3) == "if " || s.substr(0, 4) == "try:" || s.front() == '@');
    if (opens && !first) line(std::string_view());
    first = false;
    line(l);
  });
}

}  // namespace tarvo
