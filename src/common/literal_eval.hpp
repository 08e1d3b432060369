// Python's ast.literal_eval of a text, natively for the shapes met in
// models (numbers, quoted texts, True/False/None, tuples, signs), and the
// small expression reader behind it: a parse tree of those shapes plus names
// and + - * //, which other readers (index arithmetic) evaluate by their own
// rules. Texts the native reader does not decide go to Python's own parser.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/value.hpp"

namespace tarvo {

// Readings of a text. `Unknown` means the native reader does not decide the
// text and Python's own parser must.
enum class Reading { Ok, Fail, Unknown };
// Python's ast.literal_eval of a text.
Reading literal_reading(const std::string& text, Value& out);
// ast.literal_eval through Python itself; errors propagate.
Value python_literal_eval(const std::string& text);

namespace pytext {

// One node of an expression as Python's parser would read it.
struct Node {
  enum Kind { Int, Float, Str, True, False, None, Name, Tuple, Neg, Pos, Add, Sub, Mul, FloorDiv } kind;
  Node(Kind k = None) : kind(k) {}
  int64_t i = 0;
  double f = 0.0;
  std::string text;  // Str contents, Name identifier
  std::vector<Node> kids;
};

// Parse outcome: a tree, a certain syntax error, or a text left to Python.
enum class Parse { Ok, SyntaxError, Unknown };

struct Parsed {
  Parse status = Parse::Unknown;
  Node tree;
};

// The expression a text spells (without leading blanks: Python refuses
// those as indentation); the reading is kept for the next call with the same text.
std::shared_ptr<const Parsed> parse_text(std::string_view text);

}  // namespace pytext

}  // namespace tarvo
