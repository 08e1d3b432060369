// The lexer shared by the model and data parsers.
#include "opl/lexer.hpp"

#include <array>
#include <cstdio>
#include <optional>
#include <vector>

namespace tarvo::opl {

namespace {

// ASCII only: a byte of 0x80 or more cannot be part of a name.
bool ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Punctuation, longest first where one is a prefix of another.
constexpr std::string_view kPunct[] = {"...", "..", "=>", "->", "==", "!=", "<=", ">=", "&&", "||", "#[", "]#",
                                       "#<",  ">#", "+",  "-",  "*",  "/",  "%",  "=",  ";",  ":",  ",",  "(",
                                       ")",   "[",  "]",  "{",  "}",  ".",  "?",  "<",  ">",  "!",  "|",  "^"};

// The punctuation by its first byte, in the order above: a token tries only
// those that can match (a model written out row by row is mostly punctuation).
const std::array<std::vector<std::string_view>, 256>& punct_by_first() {
  // Built once, on first use. Each list keeps the order of kPunct, so '.' tries "...", then "..",
  // then ".".
  static const std::array<std::vector<std::string_view>, 256> table = [] {
    std::array<std::vector<std::string_view>, 256> t;
    for (std::string_view p : kPunct) t[static_cast<unsigned char>(p[0])].push_back(p);
    return t;
  }();
  return table;
}

}  // namespace

Lexer::Lexer(std::string_view text, Source source) : text_(text), source_(source) {}

// `text` is the whole buffer and not a slice, so token offsets and fault positions count from its
// start; columns count from `begin`.
Lexer::Lexer(std::string_view text, Source source, size_t begin, int first_line)
    : text_(text),
      source_(source),
      begin_(begin),
      first_line_(first_line),
      pos_(begin),
      line_(first_line),
      line_start_(begin) {}

Token Lexer::next() {
  skip_space_and_comments();
  // The position stays put, so each further call gives End again. Its empty text sits at the end
  // of the input, which gives offset_of a valid place.
  if (pos_ >= text_.size()) return Token{Tok::End, line_, text_.substr(text_.size())};
  int script = script_;
  // The expectation lasts for one token. In `execute setup {` it starts at 2, the name `setup`
  // lowers it to 1, and the '{' then opens a block; any other token in between drops it, and a
  // later '{' is plain punctuation.
  script_ = 0;
  if (script && text_[pos_] == '{') return script_block(pos_);
  Token t = scan();
  if (script == 2 && t.kind == Tok::Ident) script_ = 1;
  return t;
}

// Script code is not OPL: only its strings, comments and braces are read,
// to find the '}' that closes the block.
Token Lexer::script_block(size_t start) {
  int start_line = line_;
  size_t start_line_start = line_start_;
  // The scan starts on the opening '{' itself, so the depth is 1 after the first character; "{ a {
  // b } }" runs 1, 2, 1, 0.
  int depth = 0;
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == '\n') {
      newline_at(pos_);
    } else if (c == '"' || c == '\'') {
      for (++pos_; pos_ < text_.size() && text_[pos_] != c && text_[pos_] != '\n'; ++pos_)
        if (text_[pos_] == '\\') ++pos_;
      // A quote that meets the newline unclosed ends there. The newline is left in place for the
      // branch above to count.
      if (pos_ >= text_.size() || text_[pos_] == '\n') continue;
    } else if (c == '/' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == '/' || text_[pos_ + 1] == '*')) {
      skip_space_and_comments();
      // The comment is already passed, so the step at the loop's end must not run.
      continue;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      ++pos_;
      Token t{Tok::Block, start_line, text_.substr(start, pos_ - start)};
      return t;
    }
    ++pos_;
  }
  // Back to the opening line: fail reports at the current line, and the scan has moved on to the
  // end of the text.
  line_ = start_line;
  line_start_ = start_line_start;
  fail(start, "expected '}' to close the script block that starts here, found the end of the input");
}

// `at` must lie on the line that `line_` and `line_start_` describe, since the column is worked
// out from them.
void Lexer::fail(size_t at, const std::string& brief) {
  throw_syntax_error(text_, source_, line_, column_of(text_, line_start_, at), brief, false, begin_, first_line_);
}

// Only the line count changes; moving past the '\n' is the caller's job.
void Lexer::newline_at(size_t i) {
  ++line_;
  line_start_ = i + 1;
}

void Lexer::skip_space_and_comments() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == '\n') {
      newline_at(pos_);
      ++pos_;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
      while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      size_t start = pos_;
      int start_line = line_;
      size_t start_line_start = line_start_;
      pos_ += 2;
      while (true) {
        if (pos_ + 1 >= text_.size()) {
          line_ = start_line;
          line_start_ = start_line_start;
          fail(start, "comment '/*' is never closed (no '*/' after it)");
        }
        if (text_[pos_] == '*' && text_[pos_ + 1] == '/') {
          pos_ += 2;
          break;
        }
        if (text_[pos_] == '\n') newline_at(pos_);
        ++pos_;
      }
    } else {
      return;
    }
  }
}

bool Lexer::row(RowBlock& rows, Token& out) {
  skip_space_and_comments();
  // A pending script block has to go through next(). The row limit is there because the row's
  // index must fit the 28 bits of `Token::str`.
  if (script_ || pos_ >= text_.size() || rows.rows.size() >= Token::kMaxStrings) return false;
  const size_t start = pos_;
  // Kept before the scan, which may move `line_` on, so that the token carries the line the row
  // starts on.
  const int line = line_;
  if (!scan_row(text_, pos_, line_, line_start_, rows)) return false;
  out = Token{Tok::Row, line, text_.substr(start, pos_ - start)};
  out.str = static_cast<uint32_t>(rows.rows.size() - 1);
  return true;
}

// Uses the current line, so it suits only tokens that stay on one line; script_block and row build
// theirs from a saved line.
Token Lexer::make(Tok kind, size_t start) { return Token{kind, line_, text_.substr(start, pos_ - start)}; }

// Expects blanks to be skipped and at least one character to be left, as next() ensures.
Token Lexer::scan() {
  size_t start = pos_;
  unsigned char c = static_cast<unsigned char>(text_[pos_]);
  if (ident_start(c)) {
    while (pos_ < text_.size() && ident_char(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return make(Tok::Ident, start);
  }
  // Tested before punctuation, so ".5" is one number, while ".." and a lone "." remain operators.
  bool dot_number = c == '.' && pos_ + 1 < text_.size() && digit(static_cast<unsigned char>(text_[pos_ + 1]));
  if (digit(c) || dot_number) return number(start);
  if (c == '"') return string(start);
  // The first match wins, which is why longer operators come first. A byte with no match, such as
  // a lone '#', falls through to the error.
  for (std::string_view p : punct_by_first()[c]) {
    if (text_.substr(pos_, p.size()) == p) {
      pos_ += p.size();
      return make(Tok::Punct, start);
    }
  }
  fail(start, "expected a name, number, string or operator, found the character " + character_text(start));
}

// A character for a message: quoted when printable, else its code.
std::string Lexer::character_text(size_t at) {
  unsigned char c = static_cast<unsigned char>(text_[at]);
  if (c >= 0x21 && c < 0x7F) return "'" + std::string(1, static_cast<char>(c)) + "'";
  // The lead byte of a UTF-8 character gives its length, and each byte after it must look like
  // 10xxxxxx. For C3 A9 the length is 2 and the character is quoted whole; a C3 followed by a
  // plain letter is shown as its byte code.
  if (c >= 0xC2 && c <= 0xF4) {
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    bool ok = at + len <= text_.size();
    for (size_t i = 1; ok && i < len; ++i) ok = (static_cast<unsigned char>(text_[at + i]) & 0xC0) == 0x80;
    if (ok) return "'" + std::string(text_.substr(at, len)) + "'";
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
  return buf;
}

Token Lexer::number(size_t start) {
  bool is_float = false;
  while (pos_ < text_.size() && digit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  // A dot starts a fraction unless it begins "..".
  if (pos_ < text_.size() && text_[pos_] == '.' && !(pos_ + 1 < text_.size() && text_[pos_ + 1] == '.')) {
    is_float = true;
    ++pos_;
    while (pos_ < text_.size() && digit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    // Looks ahead without moving: "2e+3" is one Float, but in "2e+x" no digit follows, so the
    // number ends at "2" and `e` begins a name.
    size_t p = pos_ + 1;
    if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) ++p;
    if (p < text_.size() && digit(static_cast<unsigned char>(text_[p]))) {
      is_float = true;
      pos_ = p;
      while (pos_ < text_.size() && digit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
  }
  return make(is_float ? Tok::Float : Tok::Int, start);
}

// The token's text stays as written, quotes included; the unescaped value goes to `string_`, where
// the next string replaces it.
Token Lexer::string(size_t start) {
  ++pos_;
  std::string value;
  while (true) {
    if (pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r')
      fail(start, "expected '\"' to close the string that starts here on the same line, found the end of the line");
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      break;
    }
    if (c == '\\') {
      if (pos_ + 1 >= text_.size()) fail(pos_, "expected an escape after '\\', found the end of the input");
      char e = text_[pos_ + 1];
      switch (e) {
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case 'b': value += '\b'; break;
        case 'f': value += '\f'; break;
        case '0': value += '\0'; break;
        case '\\': value += '\\'; break;
        case '"': value += '"'; break;
        case '\'': value += '\''; break;
        case '/': value += '/'; break;
        default: {
          // The whole character after the backslash, never part of one.
          std::string after = character_text(pos_ + 1);
          // A printable character arrives quoted, so the backslash is slipped inside its quotes:
          // 'q' becomes '\q'. Others arrive as a byte code and are described in words.
          std::string found = after[0] == '\'' ? "'\\" + after.substr(1) : "'\\' followed by " + after;
          fail(pos_,
               "expected one of the escapes \\n \\t \\r \\b \\f \\0 \\\\ \\\" \\' \\/ in a string, found " + found);
        }
      }
      pos_ += 2;
      continue;
    }
    value += c;
    ++pos_;
  }
  string_ = std::move(value);
  return make(Tok::String, start);
}


namespace {

// Where the top-level statements of the constraints block start, told from
// the tokens so far: after the block's '{', and after each ';' or '}' that
// ends a statement at its level, but for the body of a forall or if head
// ("forall(...) ;" still awaits its constraint). The parser takes the rows
// read there, and a row met anywhere else makes it read the model again
// without them.
class StatementStarts {
 public:
  bool at_start() const { return start_; }
  // `start_` is left set, so another row can be tried right after this one.
  void row_read() { header_ = false; }
  void see(const Token& t) {
    const bool punct = t.kind == Tok::Punct;
    // Script braces are inside a Block token and do not count here. "#[" and "]#" are two bytes
    // long, so neither touches the bracket count.
    if (punct && t.text.size() == 1) {
      switch (t.text[0]) {
        case '{': ++braces_; break;
        case '}': --braces_; break;
        case '(': ++parens_; break;
        case ')': --parens_; break;
        case '[': ++brackets_; break;
        case ']': --brackets_; break;
        default: break;
      }
    }
    const bool level = parens_ == 0 && brackets_ == 0;
    if (!in_block_) {
      // subject to { ... } or constraints { ... }, between the items
      in_block_ = level && braces_ == 1 && t.is("{") &&
                  ((before_[0].is_word("to") && before_[1].is_word("subject")) || before_[0].is_word("constraints"));
      start_ = in_block_;
      header_ = false;
      before_[1] = before_[0];
      before_[0] = t;
      return;
    }
    // The block's own '}' was just read. Clearing the state lets a later block be recognised
    // afresh.
    if (braces_ < 1) {
      in_block_ = start_ = header_ = false;
      before_[0] = before_[1] = Token{};
      return;
    }
    const bool top = level && braces_ == 1;
    start_ = top && ((t.is(";") && !header_) || t.is("}"));
    // Any ')' directly before a ';' passes for a head, so after "x <= abs(y);" no start is
    // reported and the next statement is read token by token. In "(x + y) <= 3;" the "<=" clears
    // the mark in time.
    if (top && t.is(")")) header_ = true;
    else if (!t.is(";")) header_ = false;
  }

 private:
  int braces_ = 0, parens_ = 0, brackets_ = 0;
  bool in_block_ = false, start_ = false, header_ = false;
  Token before_[2];
};

// With `first_may_fault` false, a fault on the very first token is thrown; otherwise it is stored
// and the list closed with an End on the fault's line.
Tokens tokens_of(Lexer& lex, std::string_view text, bool first_may_fault, bool rows = false) {
  Tokens out;
  std::optional<StatementStarts> starts;
  if (rows) {
    out.rows = std::make_shared<RowBlock>();
    starts.emplace();
  }
  while (true) {
    poll_interrupt();
    Token t;
    try {
      // When no row is found here, next() reads the same statement as ordinary tokens.
      if (starts && starts->at_start() && lex.row(*out.rows, t)) {
        starts->row_read();
        out.list.push_back(t);
        continue;
      }
      t = lex.next();
    } catch (const SyntaxError& e) {
      if (out.list.size() == 0 && !first_may_fault) throw;
      out.fault = std::make_shared<SyntaxError>(e);
      out.list.push_back(Token{Tok::End, e.line, text.substr(text.size())});
      return out;
    }
    if (t.kind == Tok::String) {
      // Must come before the push, because the list stores a copy of the token.
      t.set_string(out.strings.size());
      out.strings.push_back(std::move(lex.string_value()));
    }
    out.list.push_back(t);
    if (t.kind == Tok::End) return out;
    // Set before the next token is read, since that may be the '{'. Only `execute` may have a name
    // in between.
    if (t.is_word("execute") || t.is_word("main")) lex.expect_script_block(t.is_word("execute"));
    if (starts) starts->see(t);
  }
}

}  // namespace

Tokens tokenize(std::string_view text, Source source) {
  Lexer lex(text, source);
  return tokens_of(lex, text, false);
}

Tokens tokenize_model(std::string_view text, bool rows) {
  Lexer lex(text, Source::Model);
  return tokens_of(lex, text, false, rows);
}

// The first token here may follow those of other files, so its fault is stored for the parser to
// reach in turn.
Tokens tokenize_part(std::string_view text, size_t begin, int first_line) {
  Lexer lex(text, Source::Model, begin, first_line);
  return tokens_of(lex, text, true);
}

std::string describe(const Token& t) {
  switch (t.kind) {
    case Tok::End: return "end of input";
    case Tok::Block: return "a script block";
    case Tok::Row: return "a constraint";
    case Tok::String: {
      // The text already has its quotes, so none are added; past 40 bytes it is cut and loses the
      // closing one.
      std::string s(utf8_prefix(t.text, 40));
      if (t.text.size() > 40) s += "...";
      return "string " + s;
    }
    default: {
      std::string s(utf8_prefix(t.text, 40));
      if (t.text.size() > 40) s += "...";
      return "'" + s + "'";
    }
  }
}

}  // namespace tarvo::opl
