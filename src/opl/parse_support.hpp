// What the model and data parsers share: the token cursor, error reports
// that say what was found and what was expected, and the nesting guard.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/stack_room.hpp"
#include "opl/ast.hpp"
#include "opl/lexer.hpp"

namespace tarvo::opl {

// Error reports, the nesting guard and numbers; each parser adds its own
// token cursor.
class ParseCore {
 protected:
  ParseCore(std::string_view text, Source source) : text_(text), source_(source) {}

  [[noreturn]] void fail_at(const Token& t, const std::string& brief) const { fail(t.line, off(t), brief, false); }
  [[noreturn]] void fail_at(int line, size_t pos, const std::string& brief) const { fail(line, pos, brief, false); }
  // At a word of the language, quoted even as the first token.
  [[noreturn]] void fail_at_word(const Token& t, const std::string& brief) const { fail(t.line, off(t), brief, true); }
  [[noreturn]] void fail(int line, size_t pos, const std::string& brief, bool opl_word) const {
    // (the start of the included file the line is in, if any)
    size_t from = 0;
    int from_line = 1;
    for (const auto& [at, first] : file_starts_)
      if (first <= line) {
        from = at;
        from_line = first;
      }
    throw_syntax_error(text_, source_, line, column_at(text_, pos), brief, opl_word, from, from_line);
  }
  size_t off(const Token& t) const { return offset_of(text_, t); }

  // Counts nesting of recursive constructs; too deep is a syntax error at
  // the token that goes one level too far.
  struct Nest {
    Nest(ParseCore& p, const Token& at) : p_(p) {
      if (++p_.depth_ > kMaxNesting || stack_nearly_used_up())
        p_.fail_at(at, "expected at most " + std::to_string(kMaxNesting) +
                           " levels of nesting, found more (split the expression up)");
    }
    ~Nest() { --p_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    ParseCore& p_;
  };

  // The number of a numeric token, as a data value (Int, Big or Float); a
  // float of 1e20 or more in size is the infinity of its sign.
  DVal number_value(const Token& t, bool negative) const;

  std::string_view text_;
  Source source_;
  int depth_ = 0;
  // Where each included file starts in the text: (byte, line), in order.
  std::vector<std::pair<size_t, int>> file_starts_;
};

// A cursor over the whole token list, with any lookahead.
class ParserBase : protected ParseCore {
 protected:
  ParserBase(std::string_view text, Source source) : ParseCore(text, source), tokens_(tokenize(text, source)) {}
  // Tokens read already (a model spliced with the files it includes).
  ParserBase(std::string_view text, Source source, Tokens tokens)
      : ParseCore(text, source), tokens_(std::move(tokens)) {}

  const Token& peek(size_t k = 0) const {
    size_t i = pos_ + k;
    // (lookahead stops at the fault; reaching it raises it)
    if (k == 0 && i + 1 >= toks_.size() && tokens_.fault) throw *tokens_.fault;
    return i < toks_.size() ? toks_[i] : toks_.back();
  }
  const Token& advance() {
    if (pos_ + 1 >= toks_.size() && tokens_.fault) throw *tokens_.fault;
    const Token& t = toks_[pos_];
    if (pos_ + 1 < toks_.size()) ++pos_;
    return t;
  }
  bool accept(std::string_view punct) {
    if (!peek().is(punct)) return false;
    advance();
    return true;
  }
  bool accept_word(std::string_view word) {
    if (!peek().is_word(word)) return false;
    advance();
    return true;
  }

  // "expected X, found Y" at the next token.
  [[noreturn]] void expected(const std::string& what) const {
    fail_at(peek(), "expected " + what + ", found " + describe(peek()));
  }
  const Token& expect(std::string_view punct) {
    if (!peek().is(punct)) expected("'" + std::string(punct) + "'");
    return advance();
  }
  const Token& expect_word(std::string_view word) {
    if (!peek().is_word(word)) expected("'" + std::string(word) + "'");
    return advance();
  }

  const std::string& string_value(const Token& t) const { return tokens_.strings[t.str]; }

  Tokens tokens_;
  TokenList& toks_ = tokens_.list;
  size_t pos_ = 0;
};

}  // namespace tarvo::opl
