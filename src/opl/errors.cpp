// Error reports: position, excerpt and caret.
#include "opl/errors.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tarvo::opl {

const char* source_name(Source s) { return s == Source::Model ? "model" : "data"; }

void (*interrupt_hook)() = nullptr;

void poll_interrupt_due() {
  using Clock = std::chrono::steady_clock;
  static thread_local Clock::time_point last{};
  Clock::time_point now = Clock::now();
  if (now - last < std::chrono::milliseconds(5)) return;
  last = now;
  if (interrupt_hook) interrupt_hook();
}

std::string_view utf8_prefix(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

std::string_view line_of(std::string_view text, int line) {
  size_t pos = 0;
  for (int l = 1; l < line; ++l) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return {};
    pos = nl + 1;
  }
  size_t end = text.find('\n', pos);
  std::string_view out = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
  if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
  return out;
}

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Byte offset of the `col`-th character (1-based) of `s`, or s.size().
size_t byte_of_column(std::string_view s, int col) {
  size_t i = 0;
  for (int c = 1; c < col && i < s.size(); ++c) {
    ++i;
    while (i < s.size() && continuation(static_cast<unsigned char>(s[i]))) ++i;
  }
  return i;
}

// Replaces bytes that are not printable text (control characters other
// than tab, invalid UTF-8 lead bytes) so that the excerpt stays one line.
std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c == '\t' || c >= 0x20) out += static_cast<char>(c == 0x7F ? '?' : c);
    else out += '?';
  }
  return out;
}

// Line and column (1-based) of the first character that is not white space
// or a comment: where the first token starts (line 0 when there is none).
std::pair<int, int> first_token_at(std::string_view text) {
  int line = 1;
  size_t line_start = 0, i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = ++i;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) break;  // the unclosed comment is the first token
      for (; i < end + 2; ++i)
        if (text[i] == '\n') {
          ++line;
          line_start = i + 1;
        }
    } else {
      break;
    }
  }
  if (i >= text.size()) return {0, 0};
  return {line, column_of(text, line_start, i)};
}

}  // namespace

int column_of(std::string_view text, size_t line_start, size_t offset) {
  int col = 1;
  for (size_t i = line_start; i < offset && i < text.size(); ++i)
    if (!continuation(static_cast<unsigned char>(text[i]))) ++col;
  return col;
}

int column_at(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  size_t nl = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  return column_of(text, nl == std::string_view::npos ? 0 : nl + 1, offset);
}

void throw_syntax_error(std::string_view text, Source source, int line, int column, const std::string& brief,
                        bool opl_word, size_t file_from, int from_line) {
  // A text none of which read as OPL (any file an agent or a typo names) is
  // not quoted: neither its line nor the token found there.
  auto [first_line, first_column] = first_token_at(text.substr(std::min(file_from, text.size())));
  if (first_line > 0) first_line += from_line - 1;
  if (!opl_word && first_line > 0 && (line < first_line || (line == first_line && column <= first_column))) {
    // (a brief that says what was found would quote it; one that does not is kept whole)
    size_t found = brief.find(", found ");
    std::string unquoted =
        found == std::string::npos
            ? brief
            : brief.substr(0, found) + ", found text that does not read as OPL " + source_name(source) + " (not shown)";
    std::string num = std::to_string(line);
    throw SyntaxError("Syntax error in the " + std::string(source_name(source)) + " at line " + num + ", column " +
                          std::to_string(column) + ": " + unquoted + ".",
                      unquoted, source, line, column, std::string());
  }
  std::string_view whole = line_of(text, line);
  // Very long lines are cut to a window around the column.
  constexpr int kWindow = 60;
  size_t from = 0;
  std::string prefix_mark, suffix_mark;
  int caret_col = column;
  if (column > kWindow) {
    from = byte_of_column(whole, column - kWindow / 2);
    caret_col = kWindow / 2 + 4;  // after "..."
    prefix_mark = "...";
  }
  std::string_view shown = whole.substr(from);
  size_t cut = byte_of_column(shown, 2 * kWindow);
  if (cut < shown.size()) {
    shown = shown.substr(0, cut);
    suffix_mark = "...";
  }
  std::string excerpt = prefix_mark + printable(shown) + suffix_mark;

  // The caret line copies tabs so that it lines up under the excerpt.
  std::string caret;
  {
    std::string_view before = std::string_view(excerpt).substr(0, byte_of_column(excerpt, caret_col));
    for (size_t i = 0; i < before.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(before[i]);
      if (continuation(c)) continue;
      caret += c == '\t' ? '\t' : ' ';
    }
    caret += '^';
  }
  std::string num = std::to_string(line);
  std::string gutter(num.size(), ' ');
  std::string report = "Syntax error in the " + std::string(source_name(source)) + " at line " + num + ", column " +
                       std::to_string(column) + ": " + brief + ".\n " + num + " | " + excerpt + "\n " + gutter + " | " +
                       caret;
  throw SyntaxError(std::move(report), brief, source, line, column, std::string(whole));
}

}  // namespace tarvo::opl
