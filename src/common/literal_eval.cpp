// Python's ast.literal_eval natively: a lexer and parser of the common
// shapes, and the literal reading of their trees.
#include "common/literal_eval.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "common/identifiers.hpp"

namespace tarvo {

namespace pytext {

namespace {

// Reads a short text as a Python literal in three steps: Lexer turns it into tokens, Parser builds
// a Node tree from them by recursive descent, and literal_of() turns that tree into a Value.
// parse_text() runs the first two and caches their result per thread; its tree can also hold names
// and arithmetic, which only the last step refuses. Each step can stop with Unknown, which leaves
// the text to Python; SyntaxError and Fail are kept for texts that are certainly wrong, so a new
// shape in doubt belongs under Unknown.
bool digit(char c) { return c >= '0' && c <= '9'; }
bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || digit(c); }

struct Token {
  enum Kind { Number, String, Name, Op, End } kind;
  Node node;      // for Number, String, Name
  std::string op; // for Op
};

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}
  // Unknown: a character or form the native reader leaves to Python.
  Parse run(std::vector<Token>& out) {
    // Deep nesting and long texts are Python's to judge (its parser has limits of its own).
    if (s_.size() > 2048) return Parse::Unknown;
    // Counts the opening parentheses of the whole text and is not lowered at a closing one, so it
    // bounds the nesting from above; the 65th gives Unknown, which also limits how deep the parser
    // recurses.
    int depth = 0;
    while (true) {
      while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
      if (p_ >= s_.size()) break;
      char c = s_[p_];
      if (digit(c) || (c == '.' && p_ + 1 < s_.size() && digit(s_[p_ + 1]))) {
        Parse r = number(out);
        if (r != Parse::Ok) return r;
      } else if (c == '\'' || c == '"') {
        // The first matching quote ends the text only because a body with a backslash is refused
        // below; the other kind of quote may stand inside.
        size_t q = s_.find(c, p_ + 1);
        if (q == std::string_view::npos) return Parse::Unknown;
        std::string_view body = s_.substr(p_ + 1, q - p_ - 1);
        for (char ch : body)
          if (ch == '\\' || ch == '\n' || ch == '\r' || static_cast<unsigned char>(ch) >= 0x80) return Parse::Unknown;
        // Empty quotes may open a triple-quoted text; adjacent texts concatenate.
        if (body.empty() && q + 1 < s_.size() && s_[q + 1] == c) return Parse::Unknown;
        if (!out.empty() && out.back().kind == Token::String) return Parse::Unknown;
        Token t{Token::String, Node{Node::Str}, {}};
        t.node.text = std::string(body);
        out.push_back(std::move(t));
        p_ = q + 1;
      } else if (ident_start(c)) {
        size_t b = p_;
        while (p_ < s_.size() && ident_char(s_[p_])) ++p_;
        std::string_view w = s_.substr(b, p_ - b);
        if (p_ < s_.size() && (s_[p_] == '\'' || s_[p_] == '"' || static_cast<unsigned char>(s_[p_]) >= 0x80))
          return Parse::Unknown;  // prefixed text or a name beyond ASCII
        // A keyword such as `not` or `if` starts forms these tokens cannot express; the three
        // constants are the exceptions.
        if (w != "True" && w != "False" && w != "None" && python_keyword(w)) return Parse::Unknown;
        Token t{Token::Name, Node{Node::Name}, {}};
        if (w == "True") t.node.kind = Node::True;
        else if (w == "False") t.node.kind = Node::False;
        else if (w == "None") t.node.kind = Node::None;
        else t.node.text = std::string(w);
        out.push_back(std::move(t));
      } else if (c == '+' || c == '-' || c == '*' || c == '(' || c == ')' || c == ',' || c == '/') {
        std::string op(1, c);
        if (c == '*' && p_ + 1 < s_.size() && s_[p_ + 1] == '*') return Parse::Unknown;
        if (c == '/') {
          if (p_ + 1 < s_.size() && s_[p_ + 1] == '/') op = "//";
          else return Parse::Unknown;
        }
        // An augmented assignment or another operator beginning alike.
        if (p_ + op.size() < s_.size() && s_[p_ + op.size()] == '=') return Parse::Unknown;
        if (c == '(' && ++depth > 64) return Parse::Unknown;
        out.push_back(Token{Token::Op, Node{Node::None}, op});
        p_ += op.size();
      } else {
        return Parse::Unknown;
      }
    }
    // The end marker lets the parser read t_[k_] without a bounds check, since it steps only past
    // tokens it has matched and never past this one.
    out.push_back(Token{Token::End, Node{Node::None}, {}});
    return Parse::Ok;
  }

 private:
  // digits with single underscores between them
  bool digitpart(std::string& clean) {
    // An underscore is dropped only before a digit: 1_000 gives "1000", while 1__0 stops at the
    // first underscore, which number() then finds and turns into Unknown.
    if (p_ >= s_.size() || !digit(s_[p_])) return false;
    while (p_ < s_.size()) {
      if (digit(s_[p_])) {
        clean += s_[p_++];
      } else if (s_[p_] == '_' && p_ + 1 < s_.size() && digit(s_[p_ + 1])) {
        ++p_;
      } else {
        break;
      }
    }
    return true;
  }

  Parse number(std::vector<Token>& out) {
    std::string clean;
    bool is_float = false;
    if (s_[p_] != '.') {
      if (s_[p_] == '0' && p_ + 1 < s_.size() && std::string_view("xXoObB").find(s_[p_ + 1]) != std::string_view::npos)
        return Parse::Unknown;
      digitpart(clean);
    }
    if (p_ < s_.size() && s_[p_] == '.') {
      is_float = true;
      clean += s_[p_++];
      digitpart(clean);
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      is_float = true;
      clean += s_[p_++];
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) clean += s_[p_++];
      if (!digitpart(clean)) return Parse::Unknown;
    }
    // What touches the number makes it another form: 1j, 1_ or 1.2.3 go to Python instead of being
    // split into two tokens.
    if (p_ < s_.size() && (ident_char(s_[p_]) || s_[p_] == '.' || static_cast<unsigned char>(s_[p_]) >= 0x80))
      return Parse::Unknown;
    Token t{Token::Number, Node{Node::Int}, {}};
    if (is_float) {
      t.node.kind = Node::Float;
      auto r = std::from_chars(clean.data(), clean.data() + clean.size(), t.node.f);
      // A value out of range, such as 1e999, is an error for from_chars, while Python reads it as
      // infinity, so it is left to Python.
      if (r.ec != std::errc() || r.ptr != clean.data() + clean.size()) return Parse::Unknown;
    } else {
      // 007 is refused for certain, but 0 and 00 are valid zeros; a float such as 007.5 does not
      // come here.
      if (clean.size() > 1 && clean[0] == '0' && clean.find_first_not_of('0') != std::string::npos)
        return Parse::SyntaxError;  // leading zeros in a decimal integer
      auto r = std::from_chars(clean.data(), clean.data() + clean.size(), t.node.i);
      // 9223372036854775807 still fits; one more overflows int64_t and is left to Python, whose
      // integers have no such limit.
      if (r.ec != std::errc() || r.ptr != clean.data() + clean.size()) return Parse::Unknown;
    }
    out.push_back(std::move(t));
    return Parse::Ok;
  }

  std::string_view s_;
  size_t p_ = 0;
};

// Recursive descent with one method per level, loosest first: expression_list, sum, term, factor,
// atom. Each returns true with `out` filled and k_ on the token after it, or false with the reason
// in status_, which the callers pass up untouched.
class Parser {
 public:
  explicit Parser(std::vector<Token> toks) : t_(std::move(toks)) {}
  Parse run(Node& out) {
    if (!expression_list(out, true)) return status_;
    // Left-over tokens, as in `1 2` or `(1))`, are a syntax error.
    if (t_[k_].kind != Token::End) return fail();
    return Parse::Ok;
  }

 private:
  Parse fail() {
    if (status_ == Parse::Ok) status_ = Parse::SyntaxError;
    return status_;
  }
  bool is_op(const char* op) const { return t_[k_].kind == Token::Op && t_[k_].op == op; }
  bool starts_operand() const {
    const Token& t = t_[k_];
    return t.kind == Token::Number || t.kind == Token::String || t.kind == Token::Name ||
           (t.kind == Token::Op && (t.op == "(" || t.op == "+" || t.op == "-"));
  }

  // a, b, ... (a bare tuple when a comma appears); `top` allows the empty-free form only.
  bool expression_list(Node& out, bool) {
    Node first;
    if (!sum(first)) return false;
    if (!is_op(",")) {
      out = std::move(first);
      return true;
    }
    Node tup{Node::Tuple};
    tup.kids.push_back(std::move(first));
    while (is_op(",")) {
      ++k_;
      // A comma may end the list: `1,` is a tuple of one. After `1, )` the loop stops too, and
      // run() rejects the parenthesis.
      if (!starts_operand()) break;
      Node e;
      if (!sum(e)) return false;
      tup.kids.push_back(std::move(e));
    }
    out = std::move(tup);
    return true;
  }

  // The loop makes operators group to the left: 1-2-3 becomes Sub(Sub(1, 2), 3). Each operand is a
  // whole term, so 1+2*3 keeps the product together.
  bool sum(Node& out) {
    Node left;
    if (!term(left)) return false;
    while (is_op("+") || is_op("-")) {
      Node n{is_op("+") ? Node::Add : Node::Sub};
      ++k_;
      Node right;
      if (!term(right)) return false;
      n.kids.push_back(std::move(left));
      n.kids.push_back(std::move(right));
      left = std::move(n);
    }
    out = std::move(left);
    return true;
  }

  bool term(Node& out) {
    Node left;
    if (!factor(left)) return false;
    while (is_op("*") || is_op("//")) {
      Node n{is_op("*") ? Node::Mul : Node::FloorDiv};
      ++k_;
      Node right;
      if (!factor(right)) return false;
      n.kids.push_back(std::move(left));
      n.kids.push_back(std::move(right));
      left = std::move(n);
    }
    out = std::move(left);
    return true;
  }

  bool factor(Node& out) {
    if (is_op("+") || is_op("-")) {
      // Long runs of signs are Python's to judge, as deep parentheses are.
      if (++signs_ > kMaxSigns) {
        status_ = Parse::Unknown;
        return false;
      }
      Node n{is_op("+") ? Node::Pos : Node::Neg};
      ++k_;
      Node inner;
      if (!factor(inner)) return false;
      n.kids.push_back(std::move(inner));
      out = std::move(n);
      return true;
    }
    return atom(out);
  }

  bool atom(Node& out) {
    const Token& t = t_[k_];
    if (t.kind == Token::Number || t.kind == Token::String || t.kind == Token::Name) {
      out = t.node;
      ++k_;
    } else if (is_op("(")) {
      ++k_;
      if (is_op(")")) {
        ++k_;
        out = Node{Node::Tuple};
      } else {
        // A single value in parentheses is the value itself, and the comma makes the tuple: (5)
        // gives an Int, (5,) a Tuple of one.
        Node inner;
        if (!sum(inner)) return false;
        if (is_op(",")) {
          Node tup{Node::Tuple};
          tup.kids.push_back(std::move(inner));
          while (is_op(",")) {
            ++k_;
            if (is_op(")")) break;
            Node e;
            if (!sum(e)) return false;
            tup.kids.push_back(std::move(e));
          }
          inner = std::move(tup);
        }
        if (!is_op(")")) return fail(), false;
        ++k_;
        out = std::move(inner);
      }
    } else {
      return fail(), false;
    }
    // A call or a subscript after an operand: Python decides.
    if (is_op("(")) {
      status_ = Parse::Unknown;
      return false;
    }
    return true;
  }

  static constexpr int kMaxSigns = 64;
  std::vector<Token> t_;
  size_t k_ = 0;
  // Signs counted over the whole text, not per run; binary + and - are taken by sum() and do not
  // count.
  int signs_ = 0;
  Parse status_ = Parse::Ok;
};

}  // namespace

// The text read once; kept for the next lookup of the same text.
std::shared_ptr<const Parsed> parse_text(std::string_view text) {
  static thread_local std::unordered_map<std::string, std::shared_ptr<const Parsed>> cache;
  auto it = cache.find(std::string(text));
  if (it != cache.end()) return it->second;
  auto p = std::make_shared<Parsed>();
  std::vector<Token> toks;
  p->status = Lexer(text).run(toks);
  // Failures and Unknown are cached like trees, for the reading depends on the text alone.
  if (p->status == Parse::Ok) p->status = Parser(std::move(toks)).run(p->tree);
  // The whole cache is dropped when it has outgrown the limit; readings already handed out live on
  // through their shared_ptr.
  if (cache.size() > 65536) cache.clear();
  cache.emplace(std::string(text), p);
  return p;
}

}  // namespace pytext

namespace {

using pytext::Node;
using pytext::Parse;
using pytext::parse_text;

// ---- literal reading (ast.literal_eval) -----------------------------------------------

Reading literal_of(const Node& n, Value& out) {
  switch (n.kind) {
    case Node::Int: out = Value::integer(n.i); return Reading::Ok;
    case Node::Float: out = Value::real(n.f); return Reading::Ok;
    case Node::Str: out = Value::str(n.text); return Reading::Ok;
    case Node::True: out = Value::boolean(true); return Reading::Ok;
    case Node::False: out = Value::boolean(false); return Reading::Ok;
    case Node::None: out = Value::none(); return Reading::Ok;
    case Node::Tuple: {
      std::vector<Value> items;
      for (const Node& k : n.kids) {
        Value v;
        Reading r = literal_of(k, v);
        // The first item that is no literal decides for the whole tuple, and `out` stays as it
        // was.
        if (r != Reading::Ok) return r;
        items.push_back(std::move(v));
      }
      out = Value::tuple(std::move(items));
      return Reading::Ok;
    }
    case Node::Neg:
    case Node::Pos: {
      // A sign counts only directly before a number: -5 is read, --5 and -True fail, as in
      // ast.literal_eval.
      const Node& k = n.kids[0];
      if (k.kind == Node::Int) {
        if (n.kind == Node::Neg && k.i == std::numeric_limits<int64_t>::min()) return Reading::Unknown;
        out = Value::integer(n.kind == Node::Neg ? -k.i : k.i);
        return Reading::Ok;
      }
      if (k.kind == Node::Float) {
        out = Value::real(n.kind == Node::Neg ? -k.f : k.f);
        return Reading::Ok;
      }
      return Reading::Fail;
    }
    default: return Reading::Fail;  // names and arithmetic are not literals
  }
}

}  // namespace

// Skips leading spaces and tabs as ast.literal_eval does, so an indented 5 and a plain 5 share one
// cached reading, then maps the parse outcome: Unknown stays Unknown, a syntax error becomes Fail.
Reading literal_reading(const std::string& text, Value& out) {
  size_t b = 0;
  while (b < text.size() && (text[b] == ' ' || text[b] == '\t')) ++b;
  auto parsed = parse_text(std::string_view(text).substr(b));
  if (parsed->status == Parse::Unknown) return Reading::Unknown;
  if (parsed->status == Parse::SyntaxError) return Reading::Fail;
  return literal_of(parsed->tree, out);
}

}  // namespace tarvo
