// Tokens of the model and data languages. Both share one lexer: identifiers,
// numbers, double-quoted strings with escapes, punctuation, and the comments
// `// ...` and `/* ... */`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/free_pages.hpp"
#include "opl/errors.hpp"
#include "opl/row_block.hpp"

namespace tarvo::opl {

// Block: the raw text "{ ... }" of an execute or main block (script code,
// not OPL), kept whole. Row: a constraint written out, read whole into the
// tokens' row block (row_block.hpp).
enum class Tok : uint8_t { Ident, Int, Float, String, Punct, Block, Row, End };

// 24 bytes: a large model is read as tens of millions of tokens, all held
// while it is parsed.
struct Token {
  static constexpr uint32_t kMaxStrings = (1u << 28) - 1;
  Tok kind : 4 = Tok::End;
  uint32_t str : 28 = 0;  // String: index of the unescaped text in Tokens::strings; Row: of the row
  int line = 0;
  std::string_view text;  // as written (for String: with its quotes); points into the source

  Token() = default;
  Token(Tok k, int at_line, std::string_view as_written) : kind(k), line(at_line), text(as_written) {}
  // Points a String token at its unescaped text.
  void set_string(size_t index) {
    if (index >= kMaxStrings) throw std::length_error("a text of more than 268 million strings is too large to read");
    str = static_cast<uint32_t>(index);
  }

  bool is(std::string_view punct) const { return kind == Tok::Punct && same_text(text, punct); }
  bool is_word(std::string_view word) const { return kind == Tok::Ident && same_text(text, word); }
  // Tokens are short and tested many times each: compared inline rather
  // than by a library call per test.
  static bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
};

static_assert(sizeof(Token) == 24);

// Reads tokens one at a time.
class Lexer {
 public:
  Lexer(std::string_view text, Source source);
  // Reads `text` from byte `begin`, which starts line `first_line` (an
  // included file's part of the model's texts).
  Lexer(std::string_view text, Source source, size_t begin, int first_line);
  // The next token (End at the end, again and again). For a String token
  // the unescaped text is in `string_value()` until the next call.
  Token next();
  std::string& string_value() { return string_; }
  // After the word "execute" (with an optional name) or "main", a '{'
  // opens script code: the next '{' is read up to its matching '}' as one
  // Block token.
  void expect_script_block(bool named) { script_ = named ? 2 : 1; }
  // At the start of a statement: reads a row written out into `rows` and
  // gives its token, or gives false having read at most blanks and comments.
  bool row(RowBlock& rows, Token& out);

 private:
  [[noreturn]] void fail(size_t at, const std::string& brief);
  void newline_at(size_t i);
  void skip_space_and_comments();
  Token make(Tok kind, size_t start);
  Token scan();
  std::string character_text(size_t at);
  Token number(size_t start);
  Token string(size_t start);
  Token script_block(size_t start);

  std::string_view text_;
  Source source_;
  size_t begin_ = 0;
  int first_line_ = 1;
  size_t pos_ = 0;
  int line_ = 1;
  size_t line_start_ = 0;
  std::string string_;
  int script_ = 0;  // 2: a name or a block may follow; 1: only a block
};

// Tokens in blocks of fixed size: the list grows without copying what it
// holds, so a large model's tokens never stand twice in memory, and the
// blocks are large enough to go back to the system whole once freed.
class TokenList {
 public:
  void push_back(const Token& t) {
    if (size_ % kBlock == 0) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    blocks_.back().push_back(t);
    ++size_;
  }
  const Token& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  // Frees the whole blocks before token `i`, which must never be read again:
  // a parser past a statement gives its tokens back while the parsed model
  // grows.
  void release_before(size_t i) {
    for (size_t b = released_; b < i / kBlock; ++b) {
      std::vector<Token>().swap(blocks_[b]);
      // The blocks may lie in the allocator's heap, where the parse's nodes
      // (blocks of their own) never reuse them: every few megabytes freed
      // go back to the system.
      if (++unreturned_ == kReturnEvery) {
        unreturned_ = 0;
        return_free_pages();
      }
    }
    released_ = std::max(released_, i / kBlock);
  }
  const Token& back() const { return (*this)[size_ - 1]; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kBlock = 8192;
  static constexpr size_t kReturnEvery = 32;  // blocks (6 MB)
  std::vector<std::vector<Token>> blocks_;
  size_t size_ = 0;
  size_t released_ = 0;  // blocks freed by release_before
  size_t unreturned_ = 0;  // of them, freed since pages last went back
};

struct Tokens {
  TokenList list;                    // ends with one End token
  std::vector<std::string> strings;  // unescaped string literals
  // A malformed token after the first: the list ends before it, and the
  // parser raises this when it gets there (so a text is quoted only once
  // the tokens before the fault have read as OPL).
  std::shared_ptr<SyntaxError> fault;
  // The rows of the constraints block read whole (Row tokens), when asked for.
  std::shared_ptr<RowBlock> rows;
};

// The whole text as tokens. A malformed first token (unknown character,
// unterminated string or comment, bad escape) raises SyntaxError; a later
// one is kept in `fault`.
Tokens tokenize(std::string_view text, Source source);
// The same, the top-level statements of the constraints block that are rows
// written out read whole (Row tokens) where `rows`.
Tokens tokenize_model(std::string_view text, bool rows);
// The tokens of `text` from byte `begin` (the start of line `first_line`) to
// its end, a malformed first token kept in `fault` like a later one.
Tokens tokenize_part(std::string_view text, size_t begin, int first_line);

// How a token reads in a message: 'x', "text", end of input.
std::string describe(const Token& t);

// Byte offset of a token in the source it was read from.
inline size_t offset_of(std::string_view text, const Token& t) {
  return static_cast<size_t>(t.text.data() - text.data());
}

}  // namespace tarvo::opl
