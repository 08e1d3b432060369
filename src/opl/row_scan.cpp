// The reader of rows written out (row_block.hpp). It reads what the lexer
// and the parser would read, token for token, and gives up at anything
// they would read otherwise (a comment, a word of the language, a second
// comparison, a sign before a name): the statement then goes the general
// way, which gives every form and every message.
#include <charconv>
#include <cmath>
#include <limits>

#include "common/solver_numbers.hpp"
#include "opl/row_block.hpp"

namespace tarvo::opl {

namespace {

// Rows longer than this are rare; they go the general way, which limits them.
constexpr uint32_t kMostTerms = 1000;
constexpr uint32_t kMostIndices = 16;

bool ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

class RowScanner {
 public:
  RowScanner(std::string_view text, size_t at, int line, size_t line_start, RowBlock& block)
      : t_(text), at_(at), line_(line), line_start_(line_start), b_(block) {}

  bool statement() {
    RowBlock::Row row;
    row.line = line_;
    row.begin = static_cast<uint32_t>(at_);
    row.first_term = static_cast<uint32_t>(b_.terms.size());
    // A label: a name and ':' (else the name starts the first term).
    if (ident_start(peek())) {
      const size_t save = at_, save_line_start = line_start_;
      const int save_line = line_;
      std::string_view word = name();
      space();
      if (peek() == ':') {
        if (!row_name_allowed(word)) return false;
        ++at_;
        row.label_at = static_cast<uint32_t>(b_.labels.size());
        row.label_size = static_cast<uint32_t>(word.size());
        b_.labels += word;
        space();
      } else {
        at_ = save;
        line_ = save_line;
        line_start_ = save_line_start;
      }
    }
    if (!side(row.left_terms)) return false;
    row.op = comparison();
    if (!row.op) return false;
    space();
    if (!side(row.right_terms)) return false;
    if (peek() != ';') return false;
    ++at_;
    row.end = static_cast<uint32_t>(at_);
    // At least one variable: a row of numbers alone is a test of data.
    bool cells = false;
    for (size_t k = row.first_term; k < b_.terms.size(); ++k)
      cells = cells || b_.terms[k].kind != RowBlock::TermKind::Number;
    if (!cells) return false;
    b_.rows.push_back(row);
    return true;
  }

  size_t at() const { return at_; }
  int line() const { return line_; }
  size_t line_start() const { return line_start_; }

 private:
  unsigned char peek(size_t k = 0) const { return at_ + k < t_.size() ? static_cast<unsigned char>(t_[at_ + k]) : 0; }
  // Blanks and line ends; a comment stops the reader (`/` is never part of a row).
  void space() {
    while (at_ < t_.size()) {
      char c = t_[at_];
      if (c == '\n') {
        ++line_;
        line_start_ = at_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
        return;
      }
      ++at_;
    }
  }
  std::string_view name() {
    size_t start = at_;
    while (ident_char(peek())) ++at_;
    return t_.substr(start, at_ - start);
  }
  // A number token as the lexer cuts it, read as the parser reads it.
  bool number(RowNumber& out, bool negative) {
    size_t start = at_;
    bool is_float = false;
    while (digit(peek())) ++at_;
    if (peek() == '.' && peek(1) != '.') {
      is_float = true;
      ++at_;
      while (digit(peek())) ++at_;
    }
    if (peek() == 'e' || peek() == 'E') {
      size_t p = 1;
      if (peek(p) == '+' || peek(p) == '-') ++p;
      if (digit(peek(p))) {
        is_float = true;
        at_ += p;
        while (digit(peek())) ++at_;
      }
    }
    std::string_view s = t_.substr(start, at_ - start);
    if (!is_float) {
      size_t nz = s.find_first_not_of('0');
      s = nz == std::string_view::npos ? std::string_view("0") : s.substr(nz);
      uint64_t u = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u);
      (void)p;
      // (an integer beyond 64 bits keeps its digits: the general way)
      if (ec != std::errc() || u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
      out.is_float = false;
      out.i = negative ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
      return true;
    }
    double d = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    (void)p;
    if (ec != std::errc()) return false;
    out.is_float = true;
    out.f = read_as_solver_number(d);
    if (negative) out.f = -out.f;
    return true;
  }
  // A variable's name and indices: x[1][2] or x[1, 2], integers as written.
  bool cell(RowBlock::Term& term) {
    if (!ident_start(peek())) return false;
    std::string_view word = name();
    if (!row_name_allowed(word)) return false;
    space();
    if (peek() != '[') return false;
    term.first_index = static_cast<uint32_t>(b_.indices.size());
    term.arity = 0;
    while (peek() == '[') {
      ++at_;
      while (true) {
        space();
        if (!digit(peek())) return false;
        RowNumber v;
        if (!number(v, false) || v.is_float || ++term.arity > kMostIndices) return false;
        b_.indices.push_back(v.i);
        space();
        if (peek() == ']') break;
        if (peek() != ',') return false;
        ++at_;
      }
      ++at_;
      space();
    }
    term.name = b_.name_id(word);
    return true;
  }
  bool term(char op) {
    RowBlock::Term term;
    term.op = op;
    // A sign before a number makes a negative number; '+' changes nothing.
    bool negative = false;
    if (peek() == '-' || peek() == '+') {
      if (peek(1) == '>') return false;  // '->'
      negative = peek() == '-';
      ++at_;
      space();
      if (negative && !digit(peek())) return false;
    }
    if (digit(peek())) {
      if (!number(term.number, negative)) return false;
      space();
      if (peek() == '*') {
        ++at_;
        space();
        term.kind = RowBlock::TermKind::Product;
        if (!cell(term)) return false;
      } else {
        term.kind = RowBlock::TermKind::Number;
      }
    } else {
      term.kind = RowBlock::TermKind::Cell;
      if (!cell(term)) return false;
    }
    b_.terms.push_back(term);
    return true;
  }
  bool side(uint32_t& count) {
    count = 0;
    char op = 0;
    while (true) {
      if (++count > kMostTerms || !term(op)) return false;
      space();
      const unsigned char c = peek();
      if ((c != '+' && c != '-') || peek(1) == '>') return true;
      op = static_cast<char>(c);
      ++at_;
      space();
    }
  }
  // <=, >= or ==: the others (strict, !=, =>) go the general way.
  char comparison() {
    const unsigned char a = peek(), b = peek(1);
    if (b != '=' || peek(2) == '>' || peek(2) == '=') return 0;
    char op = a == '<' ? '<' : a == '>' ? '>' : a == '=' ? '=' : 0;
    if (op) at_ += 2;
    return op;
  }

  std::string_view t_;
  size_t at_;
  int line_;
  size_t line_start_;
  RowBlock& b_;
};

}  // namespace

bool scan_row(std::string_view text, size_t& at, int& line, size_t& line_start, RowBlock& block) {
  if (text.size() >= std::numeric_limits<uint32_t>::max()) return false;
  const size_t terms = block.terms.size(), indices = block.indices.size(), labels = block.labels.size();
  RowScanner s(text, at, line, line_start, block);
  if (!s.statement()) {
    block.terms.resize(terms);
    block.indices.resize(indices);
    block.labels.resize(labels);
    return false;
  }
  at = s.at();
  line = s.line();
  line_start = s.line_start();
  return true;
}

}  // namespace tarvo::opl
