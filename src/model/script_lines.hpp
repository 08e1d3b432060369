// An emitted script as a list of lines: the indentation in force, lines
// added under it, and the joined text. A comment may carry model text (names,
// strings); it is kept to one line whoever wrote it, so nothing in the model
// can start a line of code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {

struct ScriptLines {
  std::vector<std::string> lines;
  int64_t indent_level = 0;  // four spaces each

  // The indentation in force.
  std::string indent() const;
  // Adds a line under the indentation in force; a comment line is made one line first.
  void add(const std::string& line);
  // The lines joined by newlines.
  std::string join() const;
};

// Text made safe for one comment line: line breaks (as Python's
// str.splitlines() reads them) and other control characters written as escapes.
std::string one_line(std::string text);

}  // namespace tarvo
