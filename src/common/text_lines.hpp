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

}  // namespace tarvo
