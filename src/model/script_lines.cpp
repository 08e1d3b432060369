// Script lines: indentation, comment lines kept to one line, joining.
#include "model/script_lines.hpp"

namespace tarvo {

std::string ScriptLines::indent() const {
  if (indent_level <= 0) return {};
  return std::string(static_cast<size_t>(indent_level) * 4, ' ');
}

void ScriptLines::add(const std::string& line) {
  size_t first = line.find_first_not_of(" \t");
  if (first != std::string::npos && line[first] == '#') {
    std::string safe = one_line(line);
    if (indent_level <= 0) lines.push_back(std::move(safe));
    else lines.push_back(indent() + safe);
    return;
  }
  if (indent_level <= 0) {
    lines.push_back(line);
  } else {
    std::string s = indent();
    s += line;
    lines.push_back(std::move(s));
  }
}

std::string ScriptLines::join() const {
  size_t total = 0;
  for (const auto& l : lines) total += l.size() + 1;
  std::string out;
  out.reserve(total);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string one_line(std::string text) {
  // Fast path: nothing that could end a line.
  bool plain = true;
  for (unsigned char ch : text)
    if (ch < 0x20 || ch >= 0x7f) {
      plain = false;
      break;
    }
  if (plain) return text;
  std::string out;
  out.reserve(text.size() + 8);
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    switch (ch) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\v': out += "\\x0b"; continue;
      case '\f': out += "\\x0c"; continue;
      case 0x1c: out += "\\x1c"; continue;
      case 0x1d: out += "\\x1d"; continue;
      case 0x1e: out += "\\x1e"; continue;
      default: break;
    }
    // Other control characters end no line, but a NUL ends the script's
    // compilation: all are written as escapes but the tab.
    if ((ch < 0x20 && ch != '\t') || ch == 0x7f) {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[ch >> 4];
      out += hex[ch & 15];
      continue;
    }
    // U+0085 (C2 85), U+2028 (E2 80 A8) and U+2029 (E2 80 A9) also end a line for str.splitlines().
    if (ch == 0xC2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      out += "\\x85";
      ++i;
      continue;
    }
    if (ch == 0xE2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += static_cast<char>(ch);
  }
  return out;
}

}  // namespace tarvo
