// `include "file.mod";` in a model. The texts of the model and of every file
// it includes stand one after the other in one buffer, the model first (so
// that its lines keep their numbers), each included file on lines of its
// own. The parser reads the tokens of the whole, each include statement
// replaced by the tokens of the file it names, so every node's line is a
// line of the buffer; the file table turns it back into a file and a line of
// that file when a fault is reported.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "opl/lexer.hpp"

namespace tarvo::opl {

// How deep includes may nest (a file that includes a file that ...).
constexpr int kMaxIncludeDepth = 16;

struct SourceFile {
  std::string name;       // as reported; empty for a model text given without a file name
  std::string key;        // the same file whatever path led to it (cycles)
  size_t begin = 0, end = 0;  // its text in the buffer
  int first_line = 1;     // the buffer line of its first line
  int lines = 0;
  int parent = -1;        // the file whose include statement read it
  int include_line = 0;   // the buffer line of that statement
  std::vector<int> includes;  // the files it includes, in order
};

struct ModelSource {
  std::string text;  // the buffer
  std::vector<SourceFile> files;
  bool spliced() const { return files.size() > 1; }
};

// What an include statement reads: the file's name as reported, its key and
// its text. A file that cannot be read (or may not be) is IncludeRefused
// with the reason.
struct IncludedText {
  std::string name, key, text;
};
struct IncludeRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// (the name written in the statement, the name of the including file)
using IncludeReader = std::function<IncludedText(const std::string& name, const std::string& from)>;

// The model text `text` (named `name`, or "" when it has none; `key` says
// which file it is) with every file it includes, read through `read` (none:
// an include is refused).
// Faults of the statements (a file that cannot be read, a cycle, too deep)
// are SemanticFaults at the statement's buffer line; `out` holds the files
// read so far, so they can be placed.
void read_includes(std::string text, const std::string& name, const std::string& key, const IncludeReader& read,
                   ModelSource& out);

// The tokens of the whole buffer in reading order.
Tokens spliced_tokens(const ModelSource& source);

}  // namespace tarvo::opl
