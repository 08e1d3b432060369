// Compile errors of the OPL front end. Both are plain C++ exceptions so that
// the parsers and checks can run without an interpreter (the fuzz harnesses
// link them alone); the module turns them into Python exceptions.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvo::opl {

// Which text an error points into.
enum class Source { Model, Data };

const char* source_name(Source s);

// A syntax error: where it is, what was found and what was expected.
struct SyntaxError : std::runtime_error {
  SyntaxError(std::string report, std::string brief, Source source, int line, int column, std::string line_text)
      : std::runtime_error(report),
        brief(std::move(brief)),
        source(source),
        line(line),
        column(column),
        line_text(std::move(line_text)) {}
  std::string brief;  // one line: "expected ';', found 'x'"
  Source source;
  int line;    // 1-based
  int column;  // 1-based, in characters
  std::string line_text;
};

// A model or data fault found after parsing (undeclared name, data of the
// wrong shape, missing data). `line` is 0 when no line applies.
struct SemanticFault : std::runtime_error {
  SemanticFault(std::string message, int line, Source source)
      : std::runtime_error(std::move(message)), line(line), source(source) {}
  int line;
  Source source;
};

// Long parses and checks call poll_interrupt() at every step, which calls
// the hook every few milliseconds. The Python module installs one that
// raises KeyboardInterrupt (as a C++ exception) when Ctrl-C is pending; the
// fuzz harnesses install none.
extern void (*interrupt_hook)();
void poll_interrupt_due();
inline void poll_interrupt() {
  static thread_local unsigned steps = 0;
  if ((++steps & 255) == 0 && interrupt_hook) poll_interrupt_due();
}

// At most `max_bytes` of `s`, cut at a character boundary (UTF-8).
std::string_view utf8_prefix(std::string_view s, size_t max_bytes);

// The text of line `line` (1-based) of `text`, without its line break.
std::string_view line_of(std::string_view text, int line);

// Column (1-based, in UTF-8 characters) of byte `offset` on a line that
// starts at byte `line_start`.
int column_of(std::string_view text, size_t line_start, size_t offset);
// Column of byte `offset`, finding the start of its line.
int column_at(std::string_view text, size_t offset);

// Builds the syntax error for a position in `text`: the report names the
// line and column, quotes the line with a caret under the column, and says
// what was found and what was expected (`brief`). At the first token of the
// text neither the line nor what was found there is quoted (the text may be
// any file, none of it OPL) unless `opl_word` says the token is one of the
// language's own words. The text's file starts at byte `from`, line
// `from_line` (an included file's part of the model's texts).
[[noreturn]] void throw_syntax_error(std::string_view text, Source source, int line, int column,
                                     const std::string& brief, bool opl_word = false, size_t from = 0,
                                     int from_line = 1);

}  // namespace tarvo::opl
