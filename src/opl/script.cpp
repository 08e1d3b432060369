// Execute blocks that compute model data (see script.hpp): a tokenizer and
// a recursive-descent reader for the part of the script language they
// use, and a runner over the compile-time evaluator.
#include "opl/script.hpp"

#include <cctype>
#include <cmath>
#include <unordered_set>

#include "common/stack_room.hpp"
#include "opl/builtin_functions.hpp"

namespace tarvo::opl {

namespace {

constexpr size_t kMaxSteps = 50'000'000;  // statements one block may run

// What a block before the solve may do, as its refusals say it; the Math
// and Opl names come from the tables of built-in functions.
const std::string& taken() {
  // The text is built at the first refusal and then kept, so the returned reference stays valid
  // for the whole run and a model without refusals never pays for the joining.
  static const std::string words = [] {
    // Joins names as prose: one name stands alone, two give "a and b", three give "a, b and c".
    // The separator goes in front of each name, chosen by whether that name is the first, the last
    // or one between.
    auto listed = [](const std::vector<std::string_view>& names) {
      std::string out;
      for (size_t k = 0; k < names.size(); ++k)
        out += std::string(k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + std::string(names[k]);
      return out;
    };
    std::vector<std::string_view> math, constants, opl;
    for (const ScriptMathFunction& f : script_math_functions()) math.push_back(f.name);
    for (const ScriptMathConstant& c : script_math_constants()) constants.push_back(c.name);
    // The built-in table also holds functions that cannot be called through Opl, so just those
    // with the namespace flag are listed.
    for (const BuiltinFunction& f : builtin_functions())
      if (f.opl_namespace) opl.push_back(f.name);
    return "a block before the solve is computed when the model is compiled, and it takes only assignments to model "
           "data, 'add' and 'remove' on the model's sets, 'var', 'for', 'if'/'else', arithmetic, Math." +
           listed(math) + ", the constants Math." + listed(constants) + ", and Opl." + listed(opl);
  }();
  return words;
}

// One token. Both tests compare the kind as well as the text, so a string literal ";" is not taken
// for punctuation, nor a string "var" for the keyword. Keywords have no kind of their own: they
// are Ident tokens that the reader tells apart by their text.
struct STok {
  enum Kind { Ident, Num, Str, Punct, End } kind = End;
  std::string text;
  int line = 0;
  bool is(const char* p) const { return kind == Punct && text == p; }
  bool word(const char* w) const { return kind == Ident && text == w; }
};

// Turns one block into statements. The constructor cuts the whole text into tokens, run() then
// descends through statement(), simple() and expression(), and collect() at last lists the model
// names that are written to. Nothing is evaluated here, and the first refusal throws, which
// abandons the reader, so no state has to be restored on that path.
class ScriptReader {
 public:
  explicit ScriptReader(const DataScript& s) : s_(s) { tokenize(); }

  ParsedScript run() {
    ParsedScript out;
    // The result keeps a pointer to the caller's DataScript, not a copy. That object must outlive
    // the ParsedScript, since the runner reads its name and line for messages.
    out.source = &s_;
    expect("{");
    while (!peek().is("}")) {
      if (peek().kind == STok::End) refuse("ends without its '}'", peek().line);
      out.stmts.push_back(statement());
    }
    // Collecting runs in text order, so a name belongs to the block from its declaration on. In "n
    // = 1; var n = 2; n = 3;" the first assignment still lists n as model data, while the third
    // does not add to the list.
    for (const ScriptStmt& st : out.stmts) collect(st, out);
    return out;
  }

 private:
  [[noreturn]] void refuse(const std::string& what, int line) const {
    throw SemanticFault(block_words() + " " + what + " at line " + std::to_string(line) + "; " + taken() + ".", line,
                        Source::Model);
  }
  // OPL scripts may define their own functions; none is run here.
  [[noreturn]] void refuse_function(const STok& t) const {
    // This holds while 'function' is still the current token, so callers must not advance past it
    // first.
    const STok& n = peek(1);  // the name after 'function', where it has one
    std::string named = n.kind == STok::Ident ? " '" + n.text + "'" : "";
    throw SemanticFault(block_words() + " defines the JavaScript function" + named + " at line " +
                            std::to_string(t.line) + ", and script functions are not taken; " + taken() + ".",
                        t.line, Source::Model);
  }
  std::string block_words() const {
    return (s_.name.empty() ? "The execute block" : "The execute block '" + s_.name + "'") + " at line " +
           std::to_string(s_.line);
  }

  // ---- tokens ---------------------------------------------------------------------

  void tokenize() {
    const std::string& c = s_.code;
    // Counting starts at the block's own line, so the line in a message is a line of the model and
    // not of the block.
    int line = s_.line;
    // The first match wins, so a longer operator must stand before its own beginnings: "==="
    // before "==" before "=". With "=" first, "a == b" would be cut into two assignments. A
    // character that starts no entry, such as a single '&', is refused.
    static const char* const puncts[] = {
        "===", "!==", "==", "!=", "<=", ">=", "&&", "||", "++", "--", "+=", "-=", "*=", "/=", "%=", "(", ")", "[",
        "]",   "{",   "}",  ";",  ",",  ".",  "?",  ":",  "<",  ">",  "+",  "-",  "*",  "/",  "%",  "!", "="};
    for (size_t i = 0; i < c.size();) {
      char ch = c[i];
      // Line ends are taken before the general test for blanks, which would also accept them but
      // would not count the line.
      if (ch == '\n') {
        ++line;
        ++i;
        continue;
      }
      if (std::isspace(static_cast<unsigned char>(ch))) {
        ++i;
        continue;
      }
      if (ch == '/' && i + 1 < c.size() && c[i + 1] == '/') {
        while (i < c.size() && c[i] != '\n') ++i;
        continue;
      }
      if (ch == '/' && i + 1 < c.size() && c[i + 1] == '*') {
        size_t end = c.find("*/", i + 2);
        end = end == std::string::npos ? c.size() : end + 2;
        for (size_t k = i; k < end; ++k) line += c[k] == '\n';
        i = end;
        continue;
      }
      STok t;
      t.line = line;
      if (std::isalpha(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$') {
        size_t j = i;
        while (j < c.size() && (std::isalnum(static_cast<unsigned char>(c[j])) || c[j] == '_' || c[j] == '$')) ++j;
        t.kind = STok::Ident;
        t.text = c.substr(i, j - i);
        i = j;
      } else if (std::isdigit(static_cast<unsigned char>(ch)) ||
                 (ch == '.' && i + 1 < c.size() && std::isdigit(static_cast<unsigned char>(c[i + 1])))) {
        size_t j = i;
        // Takes in everything that could belong to a number and leaves the judgement to primary().
        // A sign belongs to it just after an 'e', so "1e+5" is one token while "1+5" is three.
        // "12ab" also becomes one token and is later refused as a number, not read as 12 followed
        // by a name.
        while (j < c.size() && (std::isalnum(static_cast<unsigned char>(c[j])) || c[j] == '.' ||
                                ((c[j] == '+' || c[j] == '-') && (c[j - 1] == 'e' || c[j - 1] == 'E'))))
          ++j;
        t.kind = STok::Num;
        t.text = c.substr(i, j - i);
        i = j;
      } else if (ch == '"' || ch == '\'') {
        size_t j = i + 1;
        std::string text;
        while (j < c.size() && c[j] != ch && c[j] != '\n') {
          if (c[j] == '\\' && j + 1 < c.size()) ++j;
          text += c[j++];
        }
        t.kind = STok::Str;
        t.text = text;
        i = j + 1;
      } else {
        bool found = false;
        for (const char* p : puncts) {
          size_t n = std::char_traits<char>::length(p);
          if (c.compare(i, n, p) == 0) {
            t.kind = STok::Punct;
            t.text = p;
            i += n;
            found = true;
            break;
          }
        }
        if (!found) refuse("uses the character '" + std::string(1, ch) + "'", line);
      }
      toks_.push_back(std::move(t));
    }
    // The End token closes the list, so the list is not empty and peek() has something to stop at.
    // It carries the last line for messages about text that ends too early.
    STok end;
    end.line = line;
    toks_.push_back(end);
  }

  // Looking past the end gives the End token again, so callers may look several tokens ahead
  // without a test. The references stay valid while reading goes on, because no token is added
  // once tokenize() is done.
  const STok& peek(size_t k = 0) const { return toks_[std::min(pos_ + k, toks_.size() - 1)]; }
  const STok& advance() {
    const STok& t = toks_[pos_];
    // The position stays on End once it is reached, so loops that advance must test for End
    // themselves or they would not stop.
    if (pos_ + 1 < toks_.size()) ++pos_;
    return t;
  }
  bool accept(const char* p) {
    if (!peek().is(p)) return false;
    advance();
    return true;
  }
  void expect(const char* p) {
    if (!accept(p))
      refuse(std::string("needs '") + p + "' where it has " +
                 (peek().kind == STok::End ? std::string("nothing more") : "'" + peek().text + "'"),
             peek().line);
  }
  std::string name(const char* what) {
    if (peek().kind != STok::Ident)
      refuse(std::string("needs ") + what + " where it has '" + peek().text + "'", peek().line);
    return advance().text;
  }

  // ---- statements -----------------------------------------------------------------

  ScriptStmt statement() {
    // Nested braces, 'if' and 'for' bodies recurse through here without passing expression(), so
    // its depth count does not see them; the stack itself is tested instead.
    if (stack_nearly_used_up()) refuse("nests too deeply", peek().line);
    const STok& t = peek();
    ScriptStmt st;
    st.line = t.line;
    if (t.is(";")) {
      advance();
      return st;  // an empty block
    }
    if (t.is("{")) {
      advance();
      while (!peek().is("}")) {
        if (peek().kind == STok::End) refuse("ends without its '}'", peek().line);
        st.body.push_back(statement());
      }
      advance();
      return st;
    }
    if (t.word("var")) {
      advance();
      // "var a = 1, b = 2;" becomes a block of two declarations, and a single one is returned
      // without the wrapping. This works because the runner opens no new scope for a block, so the
      // names stay visible after it.
      ScriptStmt block;
      block.line = t.line;
      do {
        ScriptStmt v;
        v.kind = ScriptStmt::Var;
        v.line = peek().line;
        v.name = name("a name after 'var'");
        if (accept("=")) v.value = expression();
        block.body.push_back(std::move(v));
      } while (accept(","));
      end_of_statement();
      return block.body.size() == 1 ? std::move(block.body[0]) : block;
    }
    if (t.word("if")) {
      advance();
      st.kind = ScriptStmt::If;
      expect("(");
      st.value = expression();
      expect(")");
      st.body.push_back(statement());
      // The inner statement() has already taken its own ';' here. As the innermost call looks for
      // 'else' first, an 'else' belongs to the nearest 'if' before it.
      if (peek().word("else")) {
        advance();
        st.else_body.push_back(statement());
      }
      return st;
    }
    if (t.word("for")) {
      advance();
      expect("(");
      bool declared = peek().word("var");
      // 'in' is an ordinary Ident token, so the two forms of 'for' are told apart by looking ahead
      // before anything is consumed: "var x in" needs three tokens, "x in" two.
      if ((declared && peek(1).kind == STok::Ident && peek(2).word("in")) ||
          (!declared && peek().kind == STok::Ident && peek(1).word("in"))) {
        if (declared) advance();
        st.kind = ScriptStmt::ForIn;
        st.name = name("a loop name");
        advance();  // in
        st.value = expression();
        expect(")");
        st.body.push_back(statement());
        return st;
      }
      st.kind = ScriptStmt::For;
      // The head uses simple() and not statement(), since its parts are closed by the ';' and ')'
      // of the head itself. Each part may be left out, and each holds one simple statement: "var i
      // = 0, j = 0" stops at the comma with a refusal.
      if (!peek().is(";")) st.init.push_back(simple(true));
      expect(";");
      if (!peek().is(";")) st.value = expression();
      expect(";");
      if (!peek().is(")")) st.step.push_back(simple(false));
      expect(")");
      st.body.push_back(statement());
      return st;
    }
    static const char* const refused[] = {"while",  "do",  "function", "return", "break", "continue",
                                          "switch", "new", "delete",   "try",    "throw", "with"};
    if (t.word("function")) refuse_function(t);
    for (const char* w : refused)
      if (t.word(w)) refuse("uses '" + t.text + "'", t.line);
    ScriptStmt out = simple(false);
    end_of_statement();
    return out;
  }

  // A ';' may be left out before a '}' or at the end of the text. A line end does not replace it,
  // since the tokens keep no trace of line ends other than their line number.
  void end_of_statement() {
    if (accept(";")) return;
    if (peek().is("}") || peek().kind == STok::End) return;
    expect(";");
  }

  // An assignment, an increment, a call of writeln, add or remove on a set,
  // or (in the head of a for) a var declaration.
  ScriptStmt simple(bool may_declare) {
    const STok& t = peek();
    ScriptStmt st;
    st.line = t.line;
    if (may_declare && t.word("var")) {
      advance();
      st.kind = ScriptStmt::Var;
      st.name = name("a name after 'var'");
      if (accept("=")) st.value = expression();
      return st;
    }
    if (accept("++") || accept("--")) {
      st.kind = ScriptStmt::Assign;
      // accept() has moved past the operator, so it is the token just behind the position. "++x"
      // and "x++" both become "x += 1", which is enough because neither can stand inside an
      // expression, where the old and the new value would differ.
      st.op = toks_[pos_ - 1].text == "++" ? "+=" : "-=";
      st.target = place();
      st.value = number_node(1, st.line);
      return st;
    }
    if (t.kind != STok::Ident) refuse("has '" + t.text + "' where a statement starts", t.line);
    if (t.word("writeln") || t.word("write")) {
      advance();
      skip_group();
      st.kind = ScriptStmt::Output;
      return st;
    }
    if (t.word("cplex") && peek(1).is(".")) {
      advance();
      advance();
      std::string setting = name("a setting name");
      if (!peek().is("=")) refuse("uses 'cplex." + setting + "'", t.line);
      advance();
      // The value is read so that the position moves past it and a malformed one is refused, but
      // the tree is dropped and the runner does not compute it.
      expression();
      st.kind = ScriptStmt::Setting;
      return st;
    }
    st.target = place();
    if (peek().is(".")) {  // place() stops only before a method call
      advance();
      const STok& method = advance();
      std::string called = words(st.target) + "." + method.text;
      if (method.text != "add" && method.text != "remove") refuse("calls '" + called + "'", method.line);
      st.kind = ScriptStmt::SetChange;
      st.op = method.text;
      expect("(");
      if (!peek().is(")")) {
        do st.args.push_back(expression());
        while (accept(","));
      }
      expect(")");
      // The arguments are read before this test, so "s.add()" gets its own message and not one
      // about a missing expression.
      if (st.args.empty()) refuse("calls '" + called + "' without an element", method.line);
      return st;
    }
    const STok& op = peek();
    if (op.is("++") || op.is("--")) {
      advance();
      st.kind = ScriptStmt::Assign;
      st.op = op.text == "++" ? "+=" : "-=";
      st.value = number_node(1, st.line);
      return st;
    }
    if (op.is("=") || op.is("+=") || op.is("-=") || op.is("*=") || op.is("/=") || op.is("%=")) {
      advance();
      st.kind = ScriptStmt::Assign;
      st.op = op.text;
      st.value = expression();
      return st;
    }
    if (op.is("(")) refuse("calls '" + words(st.target) + "'", t.line);
    refuse("has '" + words(st.target) + "' without an assignment", t.line);
  }

  // Skips a parenthesised group (the arguments of output).
  void skip_group() {
    expect("(");
    // Counts parentheses token by token without reading the arguments, so output may use forms
    // that expression() refuses. A parenthesis inside a string does not count, because is() asks
    // for a Punct token.
    int depth = 1;
    while (depth > 0) {
      const STok& t = advance();
      if (t.kind == STok::End) refuse("ends inside a call", t.line);
      if (t.is("(")) ++depth;
      if (t.is(")")) --depth;
    }
  }

  // A name, with indices: a[i][j]. It stops before a method call
  // (a[i].add(...)); a field is refused.
  ExprP place() {
    const STok& t = peek();
    ExprP e = name_node(name("a name to assign to"), t.line);
    while (peek().is("[") || peek().is(".")) {
      if (peek().is(".")) {
        // Three tokens decide: '.', a name and '('. The '.' is left in place for simple(), which
        // reads the method.
        if (peek(1).kind == STok::Ident && peek(2).is("(")) return e;
        advance();
        std::string f = peek().kind == STok::Ident ? peek().text : "";
        if (peek(1).is(".") || peek(1).is("[")) refuse("uses '" + words(e) + "." + f + "'", t.line);
        refuse("assigns to the field '" + words(e) + "." + f + "'", t.line);
      }
      advance();
      // The first index turns the name into an Indexed node and later ones add to its kids, so
      // a[i][j] is one node with two kids. postfix() builds the same shape, which lets
      // Runner::assign() evaluate a target as an operand for "+=".
      if (e->kind == EK::Name) {
        auto n = node(EK::Indexed, t.line);
        n->text = e->text;
        e = n;
      }
      e->kids.push_back(expression());
      expect("]");
    }
    return e;
  }

  static std::string words(const ExprP& e) { return e->text; }

  // ---- expressions ----------------------------------------------------------------

  static ExprP node(EK k, int line) {
    auto e = make_expr();
    e->kind = k;
    e->line = line;
    return e;
  }
  static ExprP name_node(std::string n, int line) {
    ExprP e = node(EK::Name, line);
    e->text = std::move(n);
    return e;
  }
  static ExprP number_node(int64_t v, int line) {
    ExprP e = node(EK::Number, line);
    e->num_kind = DVal::Int;
    e->num.i = v;
    return e;
  }
  static ExprP binary(EK k, std::string op, ExprP l, ExprP r) {
    ExprP e = node(k, l->line);
    e->text = std::move(op);
    // A long chain such as a + b + c is read in a loop, so it does not add to depth_, yet its tree
    // grows by one level for each operator. The height records that. It must be taken before the
    // operands are moved into kids.
    e->height = std::max<int>(l->height, r->height) + 1;
    e->kids = {std::move(l), std::move(r)};
    return e;
  }

  ExprP expression() {
    // depth_ counts the expressions and signs now open and is lowered on the way out, so it limits
    // nesting and not length. The stack test stands beside it because statements may already have
    // used much of the stack.
    if (stack_nearly_used_up() || ++depth_ > kMaxNesting) refuse("nests too deeply", peek().line);
    ExprP c = disjunction();
    if (accept("?")) {
      ExprP a = expression();
      expect(":");
      // The last part is again a whole expression, so "a ? b : c ? d : e" is read as "a ? b : (c ?
      // d : e)".
      ExprP b = expression();
      ExprP n = node(EK::Cond, c->line);
      n->kids = {c, a, b};
      c = n;
    }
    --depth_;
    return c;
  }
  ExprP disjunction() {
    // From here down each level reads the next tighter one and folds in a loop, which groups to
    // the left: "10 - 4 - 3" is (10 - 4) - 3, which is 3. An operator must be placed at the level
    // of its precedence.
    ExprP l = conjunction();
    while (accept("||")) l = binary(EK::Or, "||", l, conjunction());
    return l;
  }
  ExprP conjunction() {
    ExprP l = equality();
    while (accept("&&")) l = binary(EK::And, "&&", l, equality());
    return l;
  }
  ExprP equality() {
    ExprP l = relation();
    while (peek().is("==") || peek().is("!=") || peek().is("===") || peek().is("!==")) {
      std::string op = advance().text;
      // The strict forms become the plain ones: "===" gives "==" and "!==" gives "!=", so the
      // evaluator sees two operators here, not four.
      l = binary(EK::Binop, op[0] == '=' ? "==" : "!=", l, relation());
    }
    return l;
  }
  ExprP relation() {
    ExprP l = additive();
    while (peek().is("<") || peek().is("<=") || peek().is(">") || peek().is(">=")) {
      std::string op = advance().text;
      l = binary(EK::Binop, op, l, additive());
    }
    return l;
  }
  ExprP additive() {
    ExprP l = multiplicative();
    while (peek().is("+") || peek().is("-")) {
      std::string op = advance().text;
      l = binary(EK::Binop, op, l, multiplicative());
    }
    return l;
  }
  ExprP multiplicative() {
    ExprP l = unary();
    while (peek().is("*") || peek().is("/") || peek().is("%")) {
      std::string op = advance().text;
      l = binary(EK::Binop, op, l, unary());
    }
    return l;
  }
  ExprP unary() {
    const STok& t = peek();
    if (t.is("-") || t.is("+") || t.is("!")) {
      advance();
      if (++depth_ > kMaxNesting || stack_nearly_used_up()) refuse("nests too deeply", t.line);
      ExprP v = unary();
      --depth_;
      // A plus sign leaves no node and converts nothing: "+x" is the tree of x itself.
      if (t.is("+")) return v;
      ExprP n = node(t.is("-") ? EK::UMinus : EK::Not, t.line);
      n->kids = {v};
      n->height = v->height + 1;
      return n;
    }
    return postfix();
  }
  ExprP postfix() {
    ExprP e = primary();
    while (true) {
      if (peek().is("[")) {
        // A parenthesised name is a Paren node, so "(a)[1]" is refused here although "a[1]" is
        // taken.
        if (e->kind != EK::Name && e->kind != EK::Indexed) refuse("indexes something other than a name", peek().line);
        advance();
        if (e->kind == EK::Name) {
          ExprP n = node(EK::Indexed, e->line);
          n->text = e->text;
          e = n;
        }
        e->kids.push_back(expression());
        expect("]");
      } else if (peek().is(".")) {
        advance();
        int line = peek().line;
        std::string f = name("a field name");
        const bool math = e->kind == EK::Name && e->text == "Math";
        const bool opl = e->kind == EK::Name && e->text == "Opl";
        if (math && f == "random" && peek().is("("))
          throw SemanticFault(block_words() + " calls 'Math.random' at line " + std::to_string(line) +
                                  "; a random number would give the model other data at every compilation, so a "
                                  "block before the solve takes none.",
                              line, Source::Model);
        if ((math || opl) && peek().is("(")) {
          // Math.f(...) as the script computes it; Opl.f(...) is the model
          // language's f (minl and maxl are nodes of their own there).
          const BuiltinFunction* of_opl = opl ? find_opl_namespace(f) : nullptr;
          // The function is looked up before its arguments are read, so an unknown one is refused
          // by its name. The node of a Math function keeps the prefix, "Math.f", while one of Opl
          // gets the bare "f"; this keeps the two languages' functions of the same name apart.
          if (math ? !find_script_math(f) : !of_opl) refuse("calls '" + e->text.str() + "." + f + "'", line);
          const bool extreme = of_opl && of_opl->evaluation == Evaluation::Extreme;
          ExprP c = node(extreme ? (f == "minl" ? EK::MinL : EK::MaxL) : EK::Call, e->line);
          c->text = math ? "Math." + f : f;
          advance();
          if (!peek().is(")")) {
            do c->kids.push_back(expression());
            while (accept(","));
          }
          expect(")");
          if (extreme && c->kids.empty())
            throw SemanticFault("'Opl." + f + "' needs at least one argument.", line, Source::Model);
          e = c;
          continue;
        }
        if (math && !peek().is("(")) {
          const ScriptMathConstant* k = find_script_math_constant(f);
          if (!k) refuse("reads 'Math." + f + "'", line);
          // The constant is put in as a number while reading, so the evaluator meets no name Math
          // for it.
          ExprP n = node(EK::Number, line);
          n->num_kind = DVal::Float;
          n->num.f = k->value;
          e = n;
          continue;
        }
        if (peek().is("(")) refuse("calls '" + (e->kind == EK::Name ? e->text + "." : "") + f + "'", line);
        ExprP n = node(EK::Field, e->line);
        n->text = f;
        n->kids = {e};
        n->height = e->height + 1;
        e = n;
      } else if (peek().is("(")) {
        refuse("calls '" + (e->kind == EK::Name ? e->text.str() : std::string("a function")) + "'", peek().line);
      } else {
        return e;
      }
    }
  }
  ExprP primary() {
    const STok& t = peek();
    if (t.kind == STok::Num) {
      advance();
      ExprP e = node(EK::Number, t.line);
      bool integral = t.text.find_first_of(".eE") == std::string::npos;
      // strtoll reports an overflow through errno alone, and a success does not clear it, so it is
      // reset first. Text left over after the digits, as in "12ab", is caught by the test of *end.
      errno = 0;
      if (integral) {
        char* end = nullptr;
        long long v = std::strtoll(t.text.c_str(), &end, 10);
        if (*end || errno) refuse("has the number '" + t.text + "'", t.line);
        e->num_kind = DVal::Int;
        e->num.i = v;
      } else {
        char* end = nullptr;
        double v = std::strtod(t.text.c_str(), &end);
        if (*end) refuse("has the number '" + t.text + "'", t.line);
        e->num_kind = DVal::Float;
        e->num.f = v;
      }
      return e;
    }
    if (t.kind == STok::Str) {
      advance();
      ExprP e = node(EK::String, t.line);
      e->text = t.text;
      return e;
    }
    if (t.is("(")) {
      advance();
      ExprP inner = expression();
      expect(")");
      ExprP e = node(EK::Paren, t.line);
      e->kids = {inner};
      e->height = inner->height + 1;
      return e;
    }
    // These words, and Infinity below, are Ident tokens, so they must be tested before the branch
    // for names, which would take them for names in the model.
    if (t.word("true") || t.word("false")) {
      advance();
      ExprP e = node(EK::Bool, t.line);
      e->b = t.text == "true";
      return e;
    }
    if (t.word("Infinity") || t.word("infinity")) {
      advance();
      ExprP e = node(EK::Number, t.line);
      e->num_kind = DVal::Float;
      e->num.f = HUGE_VAL;
      return e;
    }
    if (t.kind == STok::Ident) {
      if (t.text == "function") refuse_function(t);
      if (t.text == "new" || t.text == "this") refuse("uses '" + t.text + "'", t.line);
      advance();
      return name_node(t.text, t.line);
    }
    refuse(t.kind == STok::End ? std::string("ends inside an expression") : "has '" + t.text + "' in an expression",
           t.line);
  }

  // Model names the statements assign to, and the sets they add to or
  // remove from (not the block's own var names).
  void collect(const ScriptStmt& st, ParsedScript& out) {
    // The name of a for-in loop belongs to the block even without 'var', as it does in the runner.
    if (st.kind == ScriptStmt::Var || st.kind == ScriptStmt::ForIn) locals_.insert(st.name);
    // The head comes before the body and the step. In "for (var i = 0; i < 3; i++)" it makes i a
    // local name, so the step's "i += 1" does not list i as model data.
    for (const ScriptStmt& x : st.init) collect(x, out);
    if ((st.kind == ScriptStmt::Assign || st.kind == ScriptStmt::SetChange) && !locals_.count(st.target->text)) {
      std::vector<std::string>& names = st.kind == ScriptStmt::Assign ? out.assigned : out.filled;
      bool seen = false;
      for (const std::string& n : names) seen = seen || n == st.target->text;
      if (!seen) names.push_back(st.target->text);
    }
    for (const ScriptStmt& x : st.body) collect(x, out);
    for (const ScriptStmt& x : st.else_body) collect(x, out);
    for (const ScriptStmt& x : st.step) collect(x, out);
  }

  const DataScript& s_;
  std::vector<STok> toks_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::unordered_set<std::string> locals_;
};

// Runs the statements in order. Expressions go to the evaluator, the block's own names are bound
// there, and whatever is written to the model goes through the ScriptTarget. The parsed script,
// its source and the target are held by reference and must outlive the runner.
class Runner {
 public:
  Runner(const ParsedScript& s, const DataNames& names, ScriptTarget& target) : s_(s), ev_(names), target_(target) {}

  void run() {
    for (const ScriptStmt& st : s_.stmts) exec(st);
    const std::string label =
        s_.source->name.empty() ? "the execute block" : "the execute block '" + s_.source->name + "'";
    // Notices come after the run and from flags, so a writeln in a loop of a thousand passes gives
    // one notice. A block that stops with a fault gives none.
    if (settings_)
      target_.notice(s_.source->line, "Skipped the solver settings of " + label + " at line " +
                                          std::to_string(s_.source->line) + ": they are not passed on.");
    if (output_)
      target_.notice(s_.source->line, "Skipped the output of " + label + " at line " + std::to_string(s_.source->line) +
                                          ": it is not shown.");
  }

 private:
  void step(int line) {
    // Counting comes before the work: the statement numbered kMaxSteps still runs and the next one
    // throws. An interrupt is polled at the same place, so a long loop can be stopped between
    // statements.
    if (++steps_ > kMaxSteps)
      throw SemanticFault("The execute block at line " + std::to_string(s_.source->line) + " runs more than " +
                              std::to_string(kMaxSteps) + " statements when the model is compiled.",
                          line, Source::Model);
    poll_interrupt();
  }

  void exec(const ScriptStmt& st) {
    step(st.line);
    switch (st.kind) {
      case ScriptStmt::Block:
        for (const ScriptStmt& x : st.body) exec(x);
        return;
      case ScriptStmt::Output: output_ = true; return;
      case ScriptStmt::Setting: settings_ = true; return;
      case ScriptStmt::Var: {
        Typed v;
        // The value is computed before the name is bound, so in "var n = n + 1" the right side
        // still sees whatever n meant before.
        if (st.value) v = ev_.eval(st.value);
        set_local(st.name, std::move(v));
        return;
      }
      case ScriptStmt::If:
        if (ev_.truth(st.value, "'if'")) {
          for (const ScriptStmt& x : st.body) exec(x);
        } else {
          for (const ScriptStmt& x : st.else_body) exec(x);
        }
        return;
      case ScriptStmt::For:
        for (const ScriptStmt& x : st.init) exec(x);
        // A missing condition counts as true. As 'break' and 'return' are refused by the reader,
        // "for (;;)" ends through the step limit, an interrupt or a fault.
        while (!st.value || ev_.truth(st.value, "'for'")) {
          for (const ScriptStmt& x : st.body) exec(x);
          for (const ScriptStmt& x : st.step) exec(x);
          // Each pass is charged once more for the loop itself. "for (var i = 0; i < 3; i++) x =
          // i;" costs 1 for the loop, 1 for the head and 3 for each of 3 passes (body, step,
          // pass), 11 in all.
          step(st.line);
        }
        return;
      case ScriptStmt::ForIn: {
        RangeSpec r;
        r.kind = RK::Expr;
        r.start = st.value;
        r.line = st.line;
        // The set is computed once, before the first pass, by the evaluator's own reading of a
        // range. It is held in a local that lives as long as the loop over its items.
        Typed set = ev_.domain(r);
        for (const DVal& x : set.v.items()) {
          Typed t;
          t.v = x;
          t.type = set.type;
          set_local(st.name, std::move(t));
          for (const ScriptStmt& b : st.body) exec(b);
        }
        return;
      }
      case ScriptStmt::Assign: assign(st); return;
      case ScriptStmt::SetChange: change_set(st); return;
    }
  }

  void set_local(const std::string& name, Typed v) {
    // The first use binds the name and later ones rebind it, so a 'var' in a loop body or the next
    // pass of a for-in replaces the value and does not stack up bindings.
    if (!locals_.count(name)) {
      locals_.insert(name);
      ev_.bind(name, std::move(v));
      return;
    }
    ev_.rebind(name, std::move(v));
  }

  void assign(const ScriptStmt& st) {
    ExprP value = st.value;
    // A compound form is rewritten as a plain one: "a[i] *= 2" evaluates a[i] * 2 and then assigns
    // it to a[i]. The first character of the operator is the arithmetic one. The indices are
    // evaluated again below for the target.
    if (st.op != "=") {
      std::string op(1, st.op[0]);
      auto b = make_expr();
      b->kind = EK::Binop;
      b->text = op;
      b->line = st.line;
      b->kids = {st.target, st.value};
      value = b;
    }
    Typed v = ev_.eval(value);
    const std::string& name = st.target->text;
    // The block's own names come first, so a local hides a model name of the same spelling. Locals
    // hold plain values and take no index.
    if (locals_.count(name)) {
      if (st.target->kind != EK::Name)
        throw SemanticFault("The execute block at line " + std::to_string(s_.source->line) + " indexes its own name " +
                                "'" + name + "' at line " + std::to_string(st.line) + "; " + taken() + ".",
                            st.line, Source::Model);
      ev_.rebind(name, std::move(v));
      return;
    }
    std::vector<DVal> indices;
    for (const ExprP& k : st.target->kids) indices.push_back(ev_.eval(k).v);
    target_.assign(name, indices, std::move(v.v), st.line);
  }

  void change_set(const ScriptStmt& st) {
    const std::string& name = st.target->text;
    if (locals_.count(name))
      throw SemanticFault("The execute block at line " + std::to_string(s_.source->line) + " calls '" + name + "." +
                              st.op + "' on its own name at line " + std::to_string(st.line) + "; " + taken() + ".",
                          st.line, Source::Model);
    std::vector<DVal> indices, args;
    // Indices come before arguments, and all are evaluated before the target is called, so a fault
    // in one of them leaves the set as it was.
    for (const ExprP& k : st.target->kids) indices.push_back(ev_.eval(k).v);
    for (const ExprP& a : st.args) args.push_back(ev_.eval(a).v);
    target_.change_set(name, indices, st.op, std::move(args), st.line);
  }

  const ParsedScript& s_;
  Evaluator ev_;
  ScriptTarget& target_;
  std::unordered_set<std::string> locals_;
  size_t steps_ = 0;
  bool settings_ = false, output_ = false;
};

}  // namespace

ParsedScript parse_data_script(const DataScript& s) { return ScriptReader(s).run(); }

// Statements take effect one by one: when a later one throws, what the earlier ones wrote has
// already been handed to the target.
void run_data_script(const ParsedScript& s, const DataNames& names, ScriptTarget& target) {
  Runner(s, names, target).run();
}

}  // namespace tarvo::opl
