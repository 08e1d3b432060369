// The model language: declarations, the objective and the constraints, by
// recursive descent. The parser only builds the structure; names are
// resolved and checked afterwards (semantics.cpp).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "common/free_pages.hpp"
#include "opl/includes.hpp"
#include "opl/near_miss.hpp"
#include "opl/parse_support.hpp"

namespace tarvo::opl {

namespace {

// Words that cannot name a declaration, an index or a label.
constexpr std::string_view kReserved[] = {"dvar",   "dexpr",   "tuple",    "range",    "int",     "float",
                                          "string", "boolean", "minimize", "maximize", "subject", "constraints",
                                          "forall", "sum",     "in",       "true",     "false",   "infinity",
                                          "maxint", "minl",    "maxl",     "min",      "max",     "sqrt"};

bool reserved(std::string_view w) {
  return std::find(std::begin(kReserved), std::end(kReserved), w) != std::end(kReserved);
}

// A row read whole where the parser would have read it otherwise: the
// model is read again the general way.
struct RowsMisread {};

bool comparison(const Token& t) {
  return t.is("==") || t.is("!=") || t.is("<=") || t.is(">=") || t.is("<") || t.is(">");
}

int direction(std::string_view op) {
  if (op == "<=" || op == "<") return -1;
  if (op == ">=" || op == ">") return 1;
  return 0;
}

class ModelParser : ParserBase {
 public:
  explicit ModelParser(std::string_view text) : ParserBase(text, Source::Model) {}
  // With `rows`, the rows written out in the constraints block are read whole.
  ModelParser(std::string_view text, bool rows) : ParserBase(text, Source::Model, tokenize_model(text, rows)) {}
  explicit ModelParser(const ModelSource& source) : ParserBase(source.text, Source::Model, spliced_tokens(source)) {
    for (size_t k = 1; k < source.files.size(); ++k)
      file_starts_.emplace_back(source.files[k].begin, source.files[k].first_line);
  }
  size_t token_count() const { return toks_.size(); }

  Model run() {
    refuse_unsupported();
    while (peek().kind != Tok::End) {
      item();
      toks_.release_before(pos_);  // nor of a finished item
    }
    classify_script_blocks();
    if (tokens_.rows) settle_rows();
    for (const ExprP& chain : chains_)
      if (!chain_roots_.count(chain.get())) split_chain(*chain);
    return std::move(model_);
  }
  // Whether rows were read whole (a fault then has the model read again).
  bool read_rows() const { return tokens_.rows && !tokens_.rows->rows.empty(); }

 private:
  // ---- nodes ----------------------------------------------------------------------

  ExprP node(EK kind, const Token& at) {
    auto e = make_expr();
    e->kind = kind;
    e->line = at.line;
    e->pos = off(at);
    return e;
  }
  ExprP node_at(EK kind, const ExprP& pos) {
    auto e = make_expr();
    e->kind = kind;
    e->line = pos->line;
    e->pos = pos->pos;
    return e;
  }
  // One shared text for each distinct text of the model's nodes.
  NodeText intern(std::string_view s) {
    auto it = texts_.find(s);
    if (it != texts_.end()) return it->second;
    NodeText t(s);
    texts_.emplace(t.str(), t);  // the key views the shared text, which the table holds
    return t;
  }
  // Sets the height of a finished node; too tall is a syntax error.
  ExprP done(ExprP e) {
    int h = 0;
    auto see = [&](const ExprP& k) {
      if (k) h = std::max<int>(h, k->height);
    };
    for (const ExprP& k : e->kids) see(k);
    see(e->filter());
    for (const Iter& it : e->iters()) {
      see(it.range.start);
      see(it.range.end);
      for (const ExprP& x : it.range.indices) see(x);
    }
    e->height = h + 1;
    if (e->height > kMaxHeight)
      fail_at(e->line, e->pos,
              "expected an expression at most " + std::to_string(kMaxHeight) +
                  " levels deep, found a deeper one (write long sums with sum(...))");
    return e;
  }
  ExprP binary(EK kind, std::string_view op, ExprP l, ExprP r) {
    ExprP e = node_at(kind, l);
    e->text = intern(op);
    e->kids = {std::move(l), std::move(r)};
    return done(e);
  }

  std::string name_token(const char* what) {
    const Token& t = peek();
    if (t.kind != Tok::Ident) expected(what);
    if (reserved(t.text)) fail_at(t, "expected " + std::string(what) + ", found the reserved word " + describe(t));
    advance();
    return std::string(t.text);
  }

  // ---- items ----------------------------------------------------------------------

  void item() {
    poll_interrupt();
    const Token& t = peek();
    if (t.is(";")) {
      advance();
    } else if (t.is_word("tuple")) {
      tuple_decl();
    } else if (t.is_word("dvar")) {
      dvar_decl();
    } else if (t.is_word("dexpr")) {
      dexpr_decl();
    } else if (t.is_word("range")) {
      range_decl();
    } else if (t.is("{")) {
      set_decl();
    } else if (t.is_word("setof") && peek(1).is("(")) {
      set_decl();  // setof(T) S: the older spelling of {T} S
    } else if (t.is_word("ordered") && (peek(1).is("{") || (peek(1).is_word("setof") && peek(2).is("(")))) {
      advance();  // sets keep the order they are written in
      set_decl();
    } else if (t.is_word("int") || t.is_word("float") || t.is_word("string") || t.is_word("boolean")) {
      param_decl();
    } else if (t.is_word("minimize") || t.is_word("maximize")) {
      objective();
      solve_seen_ = true;
    } else if (t.is_word("subject") || t.is_word("constraints")) {
      constraints_block();
      solve_seen_ = true;
    } else if (t.is_word("execute")) {
      script_block();
    } else if (t.is_word("main") && peek(1).kind == Tok::Block) {
      // A script that drives the solve: tarvo solves the model once with
      // its data, which is what such a script most often does first.
      const Token& at = advance();
      advance();
      model_.notices.emplace_back(at.line, "Skipped the main block at line " + std::to_string(at.line) +
                                               ": its own solves, data changes and output are not run; the model "
                                               "is solved once with its data.");
    } else if (t.is_word("assert")) {
      assert_statement();
    } else if (t.is_word("pwlFunction") && peek(1).kind == Tok::Ident) {
      pwl_function_decl();
    } else if (t.is_word("using") && peek(1).is_word("CPLEX")) {
      advance();  // the mathematical programming engine, the only one there is here
      advance();
      expect(";");
    } else if (t.is_word("constraint") && peek(1).kind == Tok::Ident) {
      constraint_decl();
    } else if (t.kind == Tok::Ident && !reserved(t.text) && peek(1).kind == Tok::Ident && !misspelt_keyword(t)) {
      param_decl();  // a tuple type name, then the declared name
    } else if (t.kind == Tok::Ident && misspelt_keyword(t)) {
      fail_at(t, "expected a declaration, 'minimize', 'maximize' or 'subject to', found " + describe(t) +
                     did_you_mean(t.text, kItemWords));
    } else {
      expected("a declaration, 'minimize', 'maximize' or 'subject to'");
    }
  }

  // ---- what is refused before anything else, and script blocks ---------------------

  // Constructs that stay unsupported are refused by name before any other
  // error of the file, so that fixing the first error never reveals an
  // earlier one.
  void refuse_unsupported() {
    for (size_t k = 0; toks_[k].kind != Tok::End; ++k) {
      const Token& t = toks_[k];
      const Token& n = toks_[k + 1];
      if (t.is_word("using") && n.kind == Tok::Ident && !n.is_word("CPLEX"))
        fail_at_word(t, "expected a linear or mixed-integer model, found 'using " + std::string(n.text) +
                            "' (constraint programming is not supported)");
      if ((t.is_word("staticLex") || t.is_word("staticLexFull")) && n.is("("))
        fail_at_word(t, "expected one objective, found '" + std::string(t.text) +
                            "' (multi-objective optimisation is not supported: optimise one objective, or weigh them "
                            "into one sum)");
      if (t.is_word("piecewise") && n.is("("))
        fail_at_word(t,
                     "expected '{' after 'piecewise', found '(' (piecewise functions whose pieces are given over "
                     "an index are not supported: write the pieces out, 'piecewise{s1->b1; s2->b2; s3}')");
      if (t.is_word("powerset") && n.is("(") && !(k > 0 && toks_[k - 1].is_word("in")))
        fail_at_word(t,
                     "expected a set of data, found 'powerset' (sets of subsets are taken only as what an index "
                     "runs over, 'forall(T in powerset(S))': declare other subsets as a set of tuples or an array "
                     "of sets)");
      if ((t.is_word("sorted") || t.is_word("reversed")) && n.is("{"))
        fail_at_word(t, "expected a declaration, found '" + std::string(t.text) +
                            "' (sets kept sorted are not supported: write the elements in the order wanted; every set "
                            "keeps the order it is written in)");
      if (t.is_word("include") && n.kind == Tok::String)
        fail_at_word(t,
                     "expected a declaration, found 'include' (included files are read only when the model is "
                     "compiled with the files it includes)");
      if (t.is_word("prepare") && n.is("{"))
        fail_at_word(t,
                     "expected a declaration, found a 'prepare' block (script code that prepares data is not run: "
                     "give the values in the data file)");
      if (t.is_word("dvar") && (n.is_word("interval") || n.is_word("sequence")))
        fail_at_word(t, "expected a linear or mixed-integer model, found 'dvar " + std::string(n.text) +
                            "' (constraint programming is not supported)");
      if ((t.is_word("SheetConnection") || t.is_word("SheetRead") || t.is_word("SheetWrite")) &&
          (n.kind == Tok::Ident || n.is("(")))
        fail_at_word(t, "expected a declaration, found '" + std::string(t.text) +
                            "' (spreadsheet connections are not supported: give the values in the data file)");
      if (t.is_word("cumulFunction") || t.is_word("stateFunction"))
        fail_at_word(t, "expected a linear or mixed-integer model, found '" + std::string(t.text) +
                            "' (constraint programming is not supported)");
    }
  }

  struct ScriptBlock {
    Token at;
    std::string name;
    std::string_view code;
    bool before_solve;
    size_t decls_before;
  };

  void script_block() {
    ScriptBlock b{advance(), "", {}, !solve_seen_, model_.decls.size()};
    if (peek().kind == Tok::Ident) b.name = std::string(advance().text);
    if (peek().kind != Tok::Block) expected("'{' to open the execute block");
    b.code = advance().text;
    blocks_.push_back(b);
  }

  // A block before the objective and constraints runs before the solve in
  // OPL: one that assigns to a name of the model or calls a method of one
  // (S.add(3)) computes model data, and the checks run it when the model is
  // compiled (refusing by name what they do not run). Any other block
  // (reporting, solver settings) is skipped with a notice.
  void classify_script_blocks() {
    std::unordered_set<std::string> model_names;
    for (const Decl& d : model_.decls) model_names.insert(d.name);
    for (const ScriptBlock& b : blocks_) {
      std::string label = b.name.empty() ? "the execute block" : "the execute block '" + b.name + "'";
      if (b.before_solve) {
        bool computes = false;
        for (const std::string& n : changed_names(b.code)) computes = computes || model_names.count(n);
        if (computes) {
          model_.scripts.push_back(DataScript{b.at.line, b.name, std::string(b.code), b.decls_before});
          continue;
        }
      }
      std::string why =
          !b.before_solve ? "it reports after the solve"
          : b.code.find("cplex.") != std::string_view::npos || b.code.find("settings") != std::string_view::npos
              ? "it sets solver parameters, which are not passed on"
              : "it does not change the model";
      std::string notice = "Skipped " + label + " at line " + std::to_string(b.at.line) + ": " + why + ".";
      model_.notices.emplace_back(b.at.line, std::move(notice));
    }
  }

  // Names that script code assigns to or calls a method of: the first name
  // of `a = ...`, `a[i] = ...`, `a.f += ...`, `a++`, `a.add(1)`,
  // `a[i].add(1)`, and the name after `thisOplModel.` in those; not
  // `var a = ...`, but `a` for a method of `s` after `var s = a...`.
  static std::vector<std::string> changed_names(std::string_view code) {
    std::vector<std::string> out;
    auto ident_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    auto space = [&](size_t k) {
      while (k < code.size() && std::isspace(static_cast<unsigned char>(code[k]))) ++k;
      return k;
    };
    auto ident_at = [&](size_t& k) {
      size_t from = k;
      while (k < code.size() && ident_char(code[k])) ++k;
      return std::string(code.substr(from, k - from));
    };
    std::unordered_map<std::string, std::string> aliases;  // var s = a...: s -> a
    std::string last_word;
    for (size_t i = 0; i < code.size();) {
      char c = code[i];
      if (c == '"' || c == '\'') {
        for (++i; i < code.size() && code[i] != c; ++i)
          if (code[i] == '\\') ++i;
        ++i;
        continue;
      }
      if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
        while (i < code.size() && code[i] != '\n') ++i;
        continue;
      }
      if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
        size_t end = code.find("*/", i + 2);
        i = end == std::string_view::npos ? code.size() : end + 2;
        continue;
      }
      if (!ident_char(c) || std::isdigit(static_cast<unsigned char>(c))) {
        ++i;
        continue;
      }
      size_t start = i;
      while (i < code.size() && ident_char(code[i])) ++i;
      std::string word(code.substr(start, i - start));
      bool of_model = last_word == "thisOplModel" && start > 0 && code[start - 1] == '.';
      bool local = last_word == "var" || (start > 0 && code[start - 1] == '.' && !of_model);
      last_word = word;
      if (local && code[start - 1] != '.') {
        size_t k = space(i);
        if (k < code.size() && code[k] == '=' && (k + 1 == code.size() || code[k + 1] != '=')) {
          k = space(k + 1);
          std::string first = ident_at(k);
          if (first == "thisOplModel" && k < code.size() && code[k] == '.') first = ident_at(++k);
          if (!first.empty()) aliases[word] = first;
        }
      }
      if (local) continue;
      // Skip the rest of the place: .field and [index] parts.
      size_t j = i;
      int depth = 0;
      while (j < code.size()) {
        char d = code[j];
        if (d == '[') ++depth;
        else if (d == ']') --depth;
        else if (depth == 0 && !(d == '.' || d == ' ' || d == '\t' || ident_char(d))) break;
        ++j;
      }
      std::string_view rest = code.substr(j);
      bool method = !rest.empty() && rest[0] == '(' && code.substr(i, j - i).find('.') != std::string_view::npos;
      bool assigns = method || (rest.size() >= 1 && rest[0] == '=' && !(rest.size() >= 2 && rest[1] == '=')) ||
                     rest.substr(0, 2) == "+=" || rest.substr(0, 2) == "-=" || rest.substr(0, 2) == "*=" ||
                     rest.substr(0, 2) == "/=" || rest.substr(0, 2) == "++" || rest.substr(0, 2) == "--";
      if (assigns) out.push_back(word);
      if (auto alias = aliases.find(word); method && alias != aliases.end()) out.push_back(alias->second);
    }
    return out;
  }

  // assert [label:] [forall(iterators)] condition;
  void assert_statement() {
    Assert a;
    a.line = advance().line;
    a.decls_before = model_.decls.size();
    if (peek().kind == Tok::Ident && peek(1).is(":")) pos_ += 2;
    if (peek().is_word("forall") && peek(1).is("(")) {
      pos_ += 2;
      iterators(a.iters, a.filter);
      expect(")");
      // a label of each instance, as in a constraint's forall (ok: or ok[k]:)
      if (peek().kind == Tok::Ident && !reserved(peek().text)) {
        size_t after = label_indices_end(1);
        if (peek(after).is(":")) pos_ += after + 1;
      }
    }
    a.cond = expression();
    expect(";");
    model_.asserts.push_back(std::move(a));
  }

  // Words that start an item, for hints on misspelt ones.
  inline static const std::vector<std::string> kItemWords = {
      "dvar",     "dexpr",    "tuple",   "range",       "int",     "float",  "string",     "boolean",
      "minimize", "maximize", "subject", "constraints", "execute", "assert", "constraint", "ordered"};

  // A word close to a keyword that is not the name of a tuple type.
  bool misspelt_keyword(const Token& t) const {
    for (const Decl& d : model_.decls)
      if (d.syntax == Decl::TupleType && d.name == t.text) return false;
    return !closest(t.text, kItemWords).empty();
  }

  Decl start_decl(Decl::Syntax syntax, const Token& at) {
    Decl d;
    d.syntax = syntax;
    d.line = at.line;
    d.pos = off(at);
    return d;
  }

  void tuple_decl() {
    Decl d = start_decl(Decl::TupleType, advance());
    d.name = name_token("a tuple type name");
    expect("{");
    while (!peek().is("}")) {
      TupleField f;
      if (peek().is_word("key") && ((peek(1).kind == Tok::Ident && peek(2).kind == Tok::Ident) || peek(1).is("{"))) {
        advance();
        f.key = true;
      }
      // {string} machines; is a field that holds a set.
      bool setof = peek().is_word("setof") && peek(1).is("(");
      if (setof) advance();
      f.set = accept(setof ? "(" : "{");
      const Token& ty = peek();
      if (ty.kind != Tok::Ident || (reserved(ty.text) && !is_scalar_type(ty.text)))
        expected("a field type (int, float, string, boolean or a tuple type) or '}'");
      f.type = std::string(advance().text);
      if (f.set) expect(setof ? ")" : "}");
      f.name = name_token("a field name");
      if (peek().is("[")) {
        // float use[Resources]; is a field that holds an array.
        Decl holder;
        dims(holder, false);
        f.dims = std::move(holder.dims);
      }
      expect(";");
      for (const TupleField& g : d.fields)
        if (g.name == f.name) fail_at(toks_[pos_ - 2], "expected a new field name, found '" + f.name + "' again");
      d.fields.push_back(std::move(f));
    }
    advance();
    if (d.fields.empty()) fail_at(toks_[pos_ - 1], "expected at least one field in the tuple type, found '}'");
    accept(";");
    model_.decls.push_back(std::move(d));
  }

  static bool is_scalar_type(std::string_view w) {
    return w == "int" || w == "float" || w == "string" || w == "boolean";
  }

  void dvar_decl() {
    Decl d = start_decl(Decl::Dvar, advance());
    const Token& ty = peek();
    if (ty.is_word("float") || ty.is_word("int")) {
      advance();
      d.elem_type = std::string(ty.text);
      if (accept("+")) d.elem_type += "+";
    } else if (ty.is_word("boolean")) {
      advance();
      d.elem_type = "boolean";
    } else {
      expected("a variable type (float, float+, int, int+ or boolean)");
    }
    d.name = name_token("a variable name");
    dims(d, true);
    if (accept_word("in")) {
      // in lo..hi, in (lo..hi), or in R for a range R
      bool parenthesised = peek().is("(") && range_in_parentheses();
      if (parenthesised) advance();
      ExprP first = additive();
      if (accept("..")) {
        d.lower = first;
        d.upper = additive();
      } else if (first->kind == EK::Name && !parenthesised) {
        d.domain = first->text;
        d.domain_line = first->line;
      } else {
        expected("'..'");
      }
      if (parenthesised) expect(")");
    }
    expect(";");
    model_.decls.push_back(std::move(d));
  }

  // Whether the '(' ahead holds a range "lo..hi" at its own level.
  bool range_in_parentheses() const {
    int depth = 0;
    for (size_t k = 0;; ++k) {
      const Token& t = peek(k);
      if (t.kind == Tok::End || t.is(";")) return false;
      if (t.is("(") || t.is("[") || t.is("{")) ++depth;
      else if (t.is(")") || t.is("]") || t.is("}")) {
        if (--depth == 0) return false;
      } else if (t.is("..") && depth == 1) {
        return true;
      }
    }
  }

  void dexpr_decl() {
    Decl d = start_decl(Decl::Dexpr, advance());
    const Token& ty = peek();
    if (!(ty.is_word("float") || ty.is_word("int"))) expected("the type of the expression (float or int)");
    d.elem_type = std::string(advance().text);
    d.name = name_token("a name for the decision expression");
    dims(d, true);
    expect("=");
    d.body = expression();
    expect(";");
    model_.decls.push_back(std::move(d));
  }

  void range_decl() {
    Decl d = start_decl(Decl::Range, advance());
    d.name = name_token("a range name");
    expect("=");
    if (accept("...")) {
      d.init = Init::Ellipsis;
    } else {
      d.init = Init::Value;
      d.start = additive();
      expect("..");
      d.end = additive();
    }
    expect(";");
    model_.decls.push_back(std::move(d));
  }

  void set_decl() {
    bool setof = peek().is_word("setof");
    Decl d = start_decl(Decl::Set, advance());
    if (setof) expect("(");
    const Token& ty = peek();
    if (ty.kind != Tok::Ident ||
        (reserved(ty.text) && !(ty.is_word("int") || ty.is_word("float") || ty.is_word("string"))))
      expected("the element type of the set (int, float, string or a tuple type)");
    d.elem_type = std::string(advance().text);
    expect(setof ? ")" : "}");
    d.name = name_token("a set name");
    dims(d, true);
    if (accept_word("with")) {
      do {
        std::string field = name_token("a field name after 'with'");
        expect_word("in");
        d.with.emplace_back(field, name_token("a set name after 'in'"));
      } while (accept(","));
    }
    initializer(d);
    expect(";");
    model_.decls.push_back(std::move(d));
  }

  void param_decl() {
    const Token& ty = peek();
    Decl d = start_decl(Decl::Param, ty);
    advance();
    d.elem_type = std::string(ty.text);
    if ((ty.is_word("int") || ty.is_word("float")) && accept("+")) d.elem_type += "+";
    d.name = name_token("a parameter name");
    dims(d, true);
    initializer(d);
    // float a[i in I] = ...: read from the data, so the names bind nothing.
    if (d.init == Init::Ellipsis)
      for (Dim& dim : d.dims) dim.iterator.clear();
    // float a[i in I] = expr: the indices are for the expression.
    for (const Dim& dim : d.dims)
      if (!dim.iterator.empty() && (d.init != Init::Value || d.value.kind != DVal::Pending))
        fail_at(dim.line, dim.pos,
                "expected a set or range, found '" + dim.iterator + "' (an index name like '" + dim.iterator +
                    " in' needs a value computed from it, as in 'float " + d.name + "[" + dim.iterator +
                    " in ...] = 2 * " + dim.iterator + ";')");
    expect(";");
    model_.decls.push_back(std::move(d));
  }

  void initializer(Decl& d) {
    if (!accept("=")) return;
    if (accept("...")) {
      d.init = Init::Ellipsis;
      return;
    }
    d.init = Init::Value;
    d.value = init_value();
  }

  // A value written in the model: a list, set, tuple or map of values, or
  // an expression that the checks fold to a constant.
  DVal init_value() {
    const Token& t = peek();
    Nest nest(*this, t);
    DVal v;
    v.line = t.line;
    auto items = [&](std::string_view close) {
      advance();
      while (!peek().is(close)) {
        v.items().push_back(init_value());
        if (!accept(",")) {
          if (!peek().is(close)) expected("',' or '" + std::string(close) + "'");
        }
      }
      advance();
    };
    if ((t.is("[") || t.is("{")) && (comprehension_ahead() || (t.is("{") && set_operator_after_group()))) {
      v.kind = DVal::Pending;
      v.pending() = t.is("[") ? array_comprehension() : expression();
    } else if (t.is("[")) {
      v.kind = DVal::List;
      items("]");
    } else if (t.is("{")) {
      v.kind = DVal::Set;
      items("}");
    } else if (t.is("<")) {
      v.kind = DVal::Tuple;
      advance();
      while (true) {
        if (peek().is("[") || peek().is("{") || peek().is("<") || peek().is("#[") || peek().is("#<")) {
          v.items().push_back(init_value());
        } else {
          DVal x;
          x.kind = DVal::Pending;
          x.line = peek().line;
          x.pending() = additive();
          v.items().push_back(std::move(x));
        }
        if (accept(",")) continue;
        expect(">");
        break;
      }
    } else if (t.is("#<")) {
      v.kind = DVal::Map;
      v.named = true;
      advance();
      while (!peek().is(">#")) {
        DVal key;
        key.kind = DVal::Str;
        key.line = peek().line;
        if (peek().kind != Tok::Ident) expected("a field name or '>#'");
        key.s() = std::string(advance().text);
        expect(":");
        DVal val = init_value();
        v.entries().emplace_back(std::move(key), std::move(val));
        if (!accept(",") && !peek().is(">#")) expected("',' or '>#'");
      }
      advance();
    } else if (t.is("#[")) {
      v.kind = DVal::Map;
      advance();
      while (!peek().is("]#")) {
        DVal key = init_value();
        expect(":");
        DVal val = init_value();
        v.entries().emplace_back(std::move(key), std::move(val));
        if (!accept(",") && !peek().is("]#")) expected("',' or ']#'");
      }
      advance();
    } else {
      v.kind = DVal::Pending;
      v.pending() = expression();
    }
    return v;
  }

  // Dimensions "[...]" of a declaration; `iterators` allows "[i in I]".
  void dims(Decl& d, bool iterators) {
    while (peek().is("[")) {
      Nest nest(*this, peek());
      advance();
      do {
        Dim dim;
        const Token& at = peek();
        dim.line = at.line;
        dim.pos = off(at);
        if (at.kind == Tok::Ident && peek(1).is_word("in")) {
          if (!iterators)
            fail_at(at, "expected a set or range (index names like '" + std::string(at.text) +
                            " in' belong to dvar and dexpr declarations), found " + describe(at));
          dim.iterator = name_token("an index name");
          advance();
        }
        ExprP first = additive();
        if (accept("..")) {
          dim.kind = DK::RangeIndex;
          dim.start = first;
          dim.end = additive();
        } else if (first->kind == EK::Name) {
          dim.kind = DK::Named;
          dim.name = first->text;
        } else {
          fail_at(first->line, first->pos, "expected a set or range name, or 'a..b', as a dimension");
        }
        d.dims.push_back(std::move(dim));
      } while (accept(","));
      expect("]");
    }
  }

  void objective() {
    const Token& t = advance();
    if (model_.has_objective) fail_at(t, "expected one objective, found a second " + describe(t));
    model_.has_objective = true;
    model_.sense = std::string(t.text);
    model_.objective_line = t.line;
    model_.objective = expression();
    expect(";");
  }

  void constraints_block() {
    if (accept_word("subject")) expect_word("to");
    else advance();
    expect("{");
    while (!peek().is("}")) {
      if (peek().kind == Tok::End) expected("a constraint or '}'");
      if (peek().kind == Tok::Row) take_row(advance());
      else constraint(model_.constraints);
      toks_.release_before(pos_);  // nothing holds a token of a finished constraint
    }
    advance();
    accept(";");
  }

  // ---- rows written out (row_block.hpp) -------------------------------------------

  // A row read whole joins the run of rows before it, else starts one.
  void take_row(const Token& t) {
    const RowBlock& b = *tokens_.rows;
    const RowBlock::Row& row = b.rows[t.str];
    // (a name of a piecewise linear function reads as its call)
    if (!pwl_functions_.empty())
      for (uint32_t k = row.first_term; k < row.first_term + row.left_terms + row.right_terms; ++k)
        if (b.terms[k].kind != RowBlock::TermKind::Number && pwl_functions_.count(b.names[b.terms[k].name]))
          throw RowsMisread{};
    ++rows_taken_;
    std::vector<Cons>& out = model_.constraints;
    if (!out.empty() && out.back().kind == Cons::Rows && out.back().first_row + out.back().row_count == t.str) {
      ++out.back().row_count;
      return;
    }
    Cons c;
    c.kind = Cons::Rows;
    c.line = row.line;
    c.pos = row.begin;
    c.first_row = t.str;
    c.row_count = 1;
    out.push_back(std::move(c));
  }

  // Once the declarations are all read: a row that names anything but a
  // decision variable of numbers with as many dimensions as it has indices
  // is parsed again as written, to be checked and written the general way.
  void settle_rows() {
    std::shared_ptr<RowBlock> held = tokens_.rows;  // (a row parsed again replaces the tokens)
    const RowBlock& b = *held;
    if (rows_taken_ != b.rows.size()) throw RowsMisread{};
    if (b.rows.empty()) return;
    std::unordered_map<std::string_view, size_t> declared;
    std::unordered_map<std::string_view, const Decl*> dvars;
    for (const Decl& d : model_.decls) {
      ++declared[d.name];
      if (d.syntax == Decl::Dvar && d.elem_type != "boolean") dvars[d.name] = &d;
    }
    std::vector<int> arity(b.names.size(), -1);
    for (size_t k = 0; k < b.names.size(); ++k) {
      auto d = dvars.find(b.names[k]);
      if (d != dvars.end() && declared[b.names[k]] == 1) arity[k] = static_cast<int>(d->second->dims.size());
    }
    auto plain = [&](const RowBlock::Row& row) {
      for (uint32_t k = row.first_term; k < row.first_term + row.left_terms + row.right_terms; ++k) {
        const RowBlock::Term& term = b.terms[k];
        if (term.kind != RowBlock::TermKind::Number && arity[term.name] != static_cast<int>(term.arity)) return false;
      }
      return true;
    };
    std::vector<Cons> settled;
    settled.reserve(model_.constraints.size());
    for (Cons& c : model_.constraints) {
      if (c.kind != Cons::Rows) {
        settled.push_back(std::move(c));
        continue;
      }
      for (uint32_t r = c.first_row; r < c.first_row + c.row_count; ++r) {
        if (!plain(b.rows[r])) {
          settled.push_back(reparse_row(b.rows[r]));
          continue;
        }
        if (!settled.empty() && settled.back().kind == Cons::Rows &&
            settled.back().first_row + settled.back().row_count == r) {
          ++settled.back().row_count;
          continue;
        }
        Cons one;
        one.kind = Cons::Rows;
        one.line = b.rows[r].line;
        one.pos = b.rows[r].begin;
        one.first_row = r;
        one.row_count = 1;
        settled.push_back(std::move(one));
      }
    }
    model_.constraints = std::move(settled);
    model_.rows = std::move(held);
  }

  // The statement of a row as the general parser reads it.
  Cons reparse_row(const RowBlock::Row& row) {
    tokens_ = tokenize_part(text_.substr(0, row.end), row.begin, row.line);
    pos_ = 0;
    std::vector<Cons> out;
    constraint(out);
    return std::move(out.front());
  }

  // One constraint statement (or a forall, or an empty ';'), appended to `out`.
  void constraint(std::vector<Cons>& out) {
    poll_interrupt();
    const Token& t = peek();
    if (t.is(";")) {
      advance();
      return;
    }
    Nest nest(*this, t);
    Cons c;
    c.line = t.line;
    c.pos = off(t);
    if (t.is_word("if") && peek(1).is("(")) {
      // if (condition on data) ... else ...: the checks keep one part or
      // turn both into filtered foralls.
      advance();
      advance();
      c.kind = Cons::If;
      c.expr = expression();
      expect(")");
      branch(c.body_mut());
      if (accept_word("else")) branch(c.else_body_mut());
      out.push_back(std::move(c));
      return;
    }
    if (t.is_word("forall")) {
      advance();
      c.kind = Cons::Forall;
      expect("(");
      iterators(c.iters_mut(), c.filter_mut());
      expect(")");
      if (accept("{")) {
        c.braces = true;
        while (!peek().is("}")) {
          if (peek().kind == Tok::End) expected("a constraint or '}'");
          constraint(c.body_mut());
        }
        advance();
        accept(";");
      } else {
        while (peek().is(";")) advance();
        if (peek().is("}") || peek().kind == Tok::End) expected("a constraint after forall(...)");
        constraint(c.body_mut());
      }
      out.push_back(std::move(c));
      return;
    }
    if (t.kind == Tok::Ident && !reserved(t.text)) {
      // ct: ..., ct[i]: ... (the indices are the enclosing ones), and the
      // older ct = forall(...) ... of a declared constraint array.
      size_t after = label_indices_end(1);
      if (peek(after).is(":") || (constraint_names_.count(std::string(t.text)) && peek(after).is("="))) {
        c.label = name_token("a constraint label");
        pos_ += after - 1;
        advance();
        if (peek().is_word("forall") || (peek().is_word("if") && peek(1).is("(")) || peek().is("{")) {
          // ct: { c1; c2; } labels each constraint of the group, as a
          // labelled forall labels each of its own.
          std::vector<Cons> inner;
          if (peek().is("{")) branch(inner);
          else constraint(inner);
          for (Cons& x : inner) label_all(x, c.label);
          for (Cons& x : inner) out.push_back(std::move(x));
          return;
        }
      }
    }
    c.expr = expression();
    chain_roots_.insert(c.expr.get());
    if (peek().is("=")) fail_at(peek(), "expected ';', found '=' (write '==' to compare)");
    expect(";");
    out.push_back(std::move(c));
  }

  // The part of an if: "{ constraints }" or one constraint.
  void branch(std::vector<Cons>& out) {
    if (accept("{")) {
      while (!peek().is("}")) {
        if (peek().kind == Tok::End) expected("a constraint or '}'");
        constraint(out);
      }
      advance();
      accept(";");
      return;
    }
    constraint(out);
  }

  // The token after "[...]" groups that follow the token at `k` (k itself
  // when there are none).
  size_t label_indices_end(size_t k) const {
    while (peek(k).is("[")) {
      int depth = 0;
      do {
        if (peek(k).is("[")) ++depth;
        else if (peek(k).is("]")) --depth;
        else if (peek(k).kind == Tok::End || peek(k).is(";")) return k;
        ++k;
      } while (depth > 0);
    }
    return k;
  }

  static void label_all(Cons& c, const std::string& label) {
    if (c.kind != Cons::Stmt) {
      for (Cons& x : c.body()) label_all(x, label);
      for (Cons& x : c.else_body()) label_all(x, label);
    } else if (c.label.empty()) {
      c.label = label;
    }
  }

  // constraint c; constraint c[I]; names labels the constraints take later.
  void constraint_decl() {
    advance();
    constraint_names_.insert(name_token("a constraint name"));
    while (peek().is("[")) {
      size_t end = label_indices_end(0);
      pos_ += end;
    }
    expect(";");
  }

  // "i in I, j in 1..n : filter" (also "i, j in I", "<a, b> in Arcs", and a
  // filter after any iterator).
  void iterators(std::vector<Iter>& out, ExprP& filter) {
    while (true) {
      if (peek().is("<")) {
        Iter it;
        const Token& at = advance();
        it.line = at.line;
        it.pos = off(at);
        do {
          // A name binds the field; an expression (or a name bound already,
          // which the checks tell) selects the elements whose field equals it.
          const Token& p = peek();
          if (p.kind == Tok::Ident && !reserved(p.text) && (peek(1).is(",") || peek(1).is(">"))) {
            it.pattern.push_back(name_token("a name in the tuple pattern"));
            it.pattern_exprs.push_back(nullptr);
          } else {
            it.pattern.emplace_back();
            it.pattern_exprs.push_back(additive());
          }
        } while (accept(","));
        expect(">");
        expect_word("in");
        it.range = domain();
        out.push_back(std::move(it));
      } else {
        std::vector<std::pair<std::string, const Token*>> names;
        // forall(ordered i, j in S): i comes before j in S.
        const Token& first_token = peek();
        bool ordered = first_token.is_word("ordered") && peek(1).kind == Tok::Ident && peek(2).is(",");
        if (ordered) advance();
        const Token* at = &peek();
        names.emplace_back(name_token("an index name"), at);
        while (peek().is(",") && peek(1).kind == Tok::Ident && (peek(2).is(",") || peek(2).is_word("in"))) {
          advance();
          at = &peek();
          names.emplace_back(name_token("an index name"), at);
        }
        expect_word("in");
        RangeSpec r = domain();
        for (size_t k = 0; k < names.size(); ++k) {
          Iter it;
          it.name = names[k].first;
          it.line = names[k].second->line;
          it.pos = off(*names[k].second);
          it.range = r;
          if (k) {
            it.range.start = clone(r.start);
            it.range.end = clone(r.end);
            for (ExprP& x : it.range.indices) x = clone(x);
          }
          out.push_back(std::move(it));
        }
        if (ordered) {
          ExprP order = ordered_filter(first_token, r, names);
          filter = filter ? binary(EK::And, "&&", filter, order) : order;
        }
      }
      if (accept(":")) {
        ExprP f = expression();
        if (peek().is("=")) fail_at(peek(), "expected ',' or ')', found '=' (write '==' to compare)");
        if (!filter) {
          filter = f;
        } else {
          filter = binary(EK::And, "&&", filter, f);
        }
      }
      if (!accept(",")) return;
    }
  }

  // ord(S, a) < ord(S, b) for each name and the next (a < b over 'lo..hi').
  ExprP ordered_filter(const Token& at, const RangeSpec& r,
                       const std::vector<std::pair<std::string, const Token*>>& names) {
    auto name_node = [&](const std::string& n) {
      ExprP x = node(EK::Name, at);
      x->text = intern(n);
      return x;
    };
    auto position = [&](const std::string& n) {
      if (r.kind == RK::Specifier) return name_node(n);
      ExprP set;
      if (r.kind == RK::Named) {
        set = name_node(r.name);
      } else if (r.kind == RK::IndexedSet) {
        set = node(EK::Indexed, at);
        set->text = intern(r.name);
        for (const ExprP& x : r.indices) set->kids.push_back(clone(x));
        set = done(set);
      } else {
        set = clone(r.start);
      }
      ExprP call = node(EK::Call, at);
      call->text = "ord";
      call->kids = {set, name_node(n)};
      return done(call);
    };
    ExprP out;
    for (size_t k = 1; k < names.size(); ++k) {
      ExprP before = binary(EK::Binop, "<", position(names[k - 1].first), position(names[k].first));
      out = out ? binary(EK::And, "&&", out, before) : before;
    }
    return out;
  }

  RangeSpec domain() {
    RangeSpec r;
    const Token& at = peek();
    r.line = at.line;
    r.pos = off(at);
    if (at.is_word("powerset") && peek(1).is("(")) {
      // T in powerset(S): the subsets of a set, which the checks number.
      ExprP call = node(EK::Call, advance());
      call->text = intern("powerset");
      expect("(");
      ExprP of = additive();
      if (peek().is("..")) {
        ExprP range = node_at(EK::RangeExpr, of);
        advance();
        range->kids = {of, additive()};
        of = done(range);
      }
      call->kids = {of};
      expect(")");
      r.kind = RK::Expr;
      r.start = done(call);
      return r;
    }
    ExprP first = additive();
    if (accept("..")) {
      r.kind = RK::Specifier;
      r.start = first;
      r.end = additive();
    } else if (first->kind == EK::Name) {
      r.kind = RK::Named;
      r.name = first->text;
    } else if (first->kind == EK::Indexed) {
      r.kind = RK::IndexedSet;
      r.name = first->text;
      r.indices = first->kids.to_vector();
    } else {
      // A set computed from data: {1, 3}, A union B, asSet(...), a comprehension.
      r.kind = RK::Expr;
      r.start = first;
    }
    return r;
  }

  // ---- expressions ----------------------------------------------------------------

  ExprP expression() {
    ExprP l = conditional();
    if (peek().is("=>")) {
      Nest nest(*this, advance());
      ExprP r = expression();
      return binary(EK::Implies, "=>", l, r);
    }
    return l;
  }

  ExprP conditional() {
    ExprP c = disjunction();
    if (!peek().is("?")) return c;
    Nest nest(*this, peek());
    advance();
    ExprP t = expression();
    expect(":");
    ExprP e = conditional();
    ExprP n = node_at(EK::Cond, c);
    n->kids = {c, t, e};
    return done(n);
  }

  ExprP disjunction() {
    ExprP l = conjunction();
    while (peek().is("||")) {
      advance();
      l = binary(EK::Or, "||", l, conjunction());
    }
    return l;
  }

  ExprP conjunction() {
    ExprP l = relation();
    while (peek().is("&&")) {
      advance();
      l = binary(EK::And, "&&", l, relation());
    }
    return l;
  }

  ExprP relation() {
    ExprP l = additive();
    // e in S, e not in S: membership in a set of data
    bool negated = peek().is_word("not") && peek(1).is_word("in");
    if (negated || peek().is_word("in")) {
      const Token& at = peek();
      if (negated) advance();
      advance();
      ExprP set = additive();
      if (accept("..")) {
        ExprP r = node_at(EK::RangeExpr, set);
        r->kids = {set, additive()};
        set = done(r);
      }
      ExprP in = binary(EK::Binop, "in", l, set);
      if (!negated) return in;
      ExprP n = node(EK::Not, at);
      n->kids = {in};
      return done(n);
    }
    if (!comparison(peek())) return l;
    const Token& op1 = advance();
    ExprP r = additive();
    if (!comparison(peek())) return binary(EK::Binop, std::string(op1.text), l, r);
    const Token& op2 = advance();
    int d1 = direction(op1.text), d2 = direction(op2.text);
    if (d1 == 0 || d1 != d2)
      fail_at(op2, "expected a single comparison, found a second " + describe(op2) +
                       " (only 'lo <= e <= hi' and 'hi >= e >= lo' may be chained)");
    ExprP hi = additive();
    if (comparison(peek())) fail_at(peek(), "expected at most two comparisons in a row, found " + describe(peek()));
    ExprP c = node_at(EK::Chain, l);
    c->text = intern(op1.text);
    c->set_text2(op2.text);
    c->kids = {l, r, hi};
    done(c);
    c->height = c->height + 1;  // as tall as the conjunction it may become (split_chain)
    chains_.push_back(c);
    return c;
  }

  // A chain that is not a whole constraint (a filter, a condition, a
  // logical operand) is the conjunction of its two comparisons:
  // 'a < e < b' is 'a < e && e < b'. The middle is a copy (expressions
  // have no effects, so reading it twice gives the same value).
  void split_chain(Expr& c) {
    ExprP first = binary(EK::Binop, std::string(c.text), c.kids[0], c.kids[1]);
    ExprP second = binary(EK::Binop, c.text2(), clone(c.kids[1]), c.kids[2]);
    c.kind = EK::And;
    c.text = intern("&&");
    c.kids = {std::move(first), std::move(second)};
  }

  // Set operators are words between two operands, so they need not be reserved.
  bool set_operator_ahead() const {
    const Token& t = peek();
    return t.is_word("union") || t.is_word("inter") || t.is_word("diff") || t.is_word("symdiff");
  }

  ExprP additive() {
    ExprP l = multiplicative();
    int terms = 1;
    while (peek().is("+") || peek().is("-") || set_operator_ahead()) {
      const Token& op = advance();
      if (++terms > kMaxTerms)
        fail_at(op, "expected at most " + std::to_string(kMaxTerms) +
                        " terms in an explicit sum, found more (write long sums with sum(...))");
      l = binary(EK::Binop, std::string(op.text), l, multiplicative());
    }
    return l;
  }

  ExprP multiplicative() {
    ExprP l = unary();
    while (peek().is("*") || peek().is("/") || peek().is("%") || peek().is_word("mod") || peek().is_word("div")) {
      std::string op(advance().text);
      l = binary(EK::Binop, op, l, unary());
    }
    return l;
  }

  ExprP unary() {
    const Token& t = peek();
    if (t.is("-") || t.is("+") || t.is("!")) {
      Nest nest(*this, t);
      advance();
      ExprP v = unary();
      if (t.is("+")) return v;
      if (t.is("!")) {
        ExprP n = node(EK::Not, t);
        n->kids = {v};
        return done(n);
      }
      // A minus before a number literal makes a negative literal.
      if (v->kind == EK::Number) {
        DVal x = v->number();
        negate(x);
        v->set_number(std::move(x));
        v->line = t.line;
        v->pos = off(t);
        return v;
      }
      ExprP n = node(EK::UMinus, t);
      n->kids = {v};
      return done(n);
    }
    return power();
  }

  // a ^ b binds tighter than a sign before it (-2^2 is -4) and groups to
  // the right, as in arithmetic.
  ExprP power() {
    ExprP l = postfix();
    if (!peek().is("^")) return l;
    advance();
    return binary(EK::Binop, "^", l, unary());
  }

  static void negate(DVal& n) {
    if (n.kind == DVal::Float) {
      n.f = -n.f;
    } else if (n.kind == DVal::Int) {
      if (n.i == std::numeric_limits<int64_t>::min()) {
        n.kind = DVal::Big;
        n.s() = "9223372036854775808";
      } else {
        n.i = -n.i;
      }
    } else if (n.kind == DVal::Big) {
      if (n.s() == "9223372036854775808") {
        n.kind = DVal::Int;
        n.i = std::numeric_limits<int64_t>::min();
        n.s().clear();
      } else if (!n.s().empty() && n.s()[0] == '-') {
        n.s().erase(0, 1);
      } else {
        n.s().insert(0, "-");
      }
    }
  }

  ExprP postfix() {
    ExprP e = primary();
    while (true) {
      if (peek().is("[")) {
        // A field may hold an array: p.use[r] (the indices follow the base).
        if (e->kind != EK::Name && e->kind != EK::Indexed && e->kind != EK::Field)
          fail_at(peek(), "expected an operator, found '[' (only a name can be indexed)");
        Nest nest(*this, peek());
        advance();
        if (e->kind == EK::Name) {
          ExprP n = node_at(EK::Indexed, e);
          n->text = e->text;
          e = n;
        }
        do {
          e->kids.push_back(expression());
        } while (accept(","));
        expect("]");
        e = done(e);
      } else if (peek().is(".")) {
        advance();
        const Token& f = peek();
        if (f.kind != Tok::Ident) expected("a field name after '.'");
        advance();
        ExprP n = node_at(EK::Field, e);
        n->text = intern(f.text);
        n->kids = {e};
        e = done(n);
      } else {
        return e;
      }
    }
  }

  // Whether the tokens ahead read "i in" or "i, j, ... in" (an iterator list).
  bool iterator_list_ahead() const {
    size_t k = peek().is_word("ordered") && peek(1).kind == Tok::Ident ? 1 : 0;
    while (true) {
      if (peek(k).kind != Tok::Ident) return false;
      if (peek(k + 1).is_word("in")) return true;
      if (!peek(k + 1).is(",")) return false;
      k += 2;
    }
  }

  ExprP primary() {
    const Token& t = peek();
    switch (t.kind) {
      case Tok::Int:
      case Tok::Float: {
        advance();
        ExprP n = node(EK::Number, t);
        n->set_number(number_value(t, false));
        return n;
      }
      case Tok::String: {
        advance();
        ExprP n = node(EK::String, t);
        n->text = intern(string_value(t));
        return n;
      }
      case Tok::Punct:
        if (t.is("(")) {
          Nest nest(*this, t);
          advance();
          ExprP inner = expression();
          expect(")");
          ExprP n = node(EK::Paren, t);
          n->kids = {inner};
          return done(n);
        }
        if (t.is("{")) return set_expression();
        if (t.is("<")) {
          Nest nest(*this, t);
          advance();
          ExprP n = node(EK::Tuple, t);
          do {
            n->kids.push_back(additive());
          } while (accept(","));
          expect(">");
          return done(n);
        }
        break;
      case Tok::Ident: {
        std::string_view w = t.text;
        if (w == "true" || w == "false") {
          advance();
          ExprP n = node(EK::Bool, t);
          n->b = w == "true";
          return n;
        }
        if (w == "infinity" || w == "maxint") {
          advance();
          ExprP n = node(EK::Number, t);
          if (w == "infinity") {
            n->num_kind = DVal::Float;
            n->num.f = HUGE_VAL;
          } else {
            n->num_kind = DVal::Int;
            n->num.i = 2147483647;
          }
          return n;
        }
        if (w == "sum") return aggregate(EK::Sum);
        if (w == "piecewise" && peek(1).is("{")) return piecewise();
        if (w == "min" || w == "max") {
          if (peek(1).is("(")) {
            pos_ += 2;
            bool agg = iterator_list_ahead();
            pos_ -= 2;
            if (agg) return aggregate(w == "min" ? EK::MinAgg : EK::MaxAgg);
          }
          return call(w == "min" ? EK::MinL : EK::MaxL);
        }
        if (w == "minl") return call(EK::MinL);
        if (w == "maxl") return call(EK::MaxL);
        if (w == "sqrt") {
          ExprP n = call(EK::Call);
          if (n->kids.size() != 1)
            fail_at(t, "expected one argument for sqrt, found " + std::to_string(n->kids.size()));
          return n;
        }
        if (data_function(w) && peek(1).is("(")) return call(EK::Call);
        if (auto f = pwl_functions_.find(std::string(w)); f != pwl_functions_.end()) {
          if (!peek(1).is("(") && !peek(1).is("["))
            fail_at(peek(1), "expected '(' and the argument of the piecewise linear function '" + std::string(w) +
                                 "', found " + describe(peek(1)));
          return pwl_function_call(f->second);
        }
        if (reserved(w)) break;
        if (peek(1).is("(")) refuse_function(t);
        advance();
        ExprP n = node(EK::Name, t);
        n->text = intern(w);
        return n;
      }
      default: break;
    }
    expected("an expression");
  }

  // {s1 -> b1; ...; sn}: the slopes and breakpoints of a piecewise function.
  std::vector<ExprP> pieces() {
    std::vector<ExprP> parts;
    expect("{");
    while (true) {
      parts.push_back(additive());
      if (!accept("->")) break;
      parts.push_back(additive());
      expect(";");
    }
    accept(";");
    expect("}");
    return parts;
  }

  // piecewise{s1 -> b1; ...; sn}(x0, y0) x: the slopes s1..sn, the
  // breakpoints between them, the point the function passes through (the
  // origin when not given) and its argument. A Call "piecewise" with the
  // kids x, x0, y0, s1, b1, ..., sn, which the aggregates' lowering turns
  // into rows.
  ExprP piecewise() {
    const Token& t = advance();
    Nest nest(*this, t);
    ExprP n = node(EK::Call, t);
    n->text = "piecewise";
    std::vector<ExprP> parts = pieces();
    ExprP x0, y0, arg;
    if (peek().is("(")) {
      const Token& open = advance();
      ExprP first = expression();
      if (accept(",")) {
        x0 = first;
        y0 = expression();
        expect(")");
      } else {
        expect(")");
        arg = node(EK::Paren, open);
        arg->kids = {first};
        arg = done(arg);
      }
    }
    if (!arg) arg = postfix();
    n->kids = {arg, x0 ? x0 : zero(t), y0 ? y0 : zero(t)};
    for (ExprP& p : parts) n->kids.push_back(std::move(p));
    return done(n);
  }

  // pwlFunction f[i in I] = piecewise{...}(x0, y0);  A call f[k](x) is the
  // piecewise function of x, its pieces read with k for i.
  struct PwlFunction {
    std::vector<std::string> indices;
    ExprP pieces;  // a Call "piecewise" whose argument is left null
  };

  void pwl_function_decl() {
    advance();
    const Token& at = peek();
    std::string name = name_token("a name for the piecewise linear function");
    PwlFunction f;
    while (accept("[")) {
      f.indices.push_back(name_token("an index name"));
      expect_word("in");
      additive();  // the set or range: the calls give the index
      if (accept("..")) additive();
      expect("]");
    }
    expect("=");
    if (!(peek().is_word("piecewise") && peek(1).is("{")))
      expected("'piecewise{...}' after 'pwlFunction " + name + " ='");
    const Token& t = advance();
    Nest nest(*this, t);
    f.pieces = node(EK::Call, t);
    f.pieces->text = intern("piecewise");
    std::vector<ExprP> parts = pieces();
    ExprP x0 = zero(t), y0 = zero(t);
    if (accept("(")) {
      x0 = expression();
      expect(",");
      y0 = expression();
      expect(")");
    }
    expect(";");
    f.pieces->kids = {nullptr, x0, y0};
    for (ExprP& p : parts) f.pieces->kids.push_back(std::move(p));
    if (!pwl_functions_.emplace(name, std::move(f)).second)
      fail_at(at, "expected a new name, found the piecewise linear function '" + name + "' declared again");
  }

  ExprP pwl_function_call(const PwlFunction& f) {
    const Token& t = advance();
    Nest nest(*this, t);
    std::vector<ExprP> at;
    while (accept("[")) {
      do at.push_back(expression());
      while (accept(","));
      expect("]");
    }
    if (at.size() != f.indices.size())
      fail_at(t, "expected " + std::to_string(f.indices.size()) + " ind" + (f.indices.size() == 1 ? "ex" : "ices") +
                     " for the piecewise linear function '" + std::string(t.text) + "', found " +
                     std::to_string(at.size()));
    const Token& open = peek();
    expect("(");
    ExprP arg = node(EK::Paren, open);
    arg->kids = {expression()};
    expect(")");
    ExprP n = node(EK::Call, t);
    n->text = f.pieces->text;
    n->kids = {done(arg)};
    for (size_t k = 1; k < f.pieces->kids.size(); ++k) n->kids.push_back(with_indices(f.pieces->kids[k], f, at, t));
    return done(n);
  }

  // A copy of a piece with the function's index names read as the call's indices.
  ExprP with_indices(const ExprP& e, const PwlFunction& f, const std::vector<ExprP>& at, const Token& t) {
    if (e->kind == EK::Name)
      for (size_t k = 0; k < f.indices.size(); ++k)
        if (e->text == f.indices[k]) {
          ExprP p = node(EK::Paren, t);
          p->kids = {clone(at[k])};
          return done(p);
        }
    ExprP c = make_expr(*e);
    c->line = t.line;
    c->pos = off(t);
    for (ExprP& k : c->kids) k = with_indices(k, f, at, t);
    return c;
  }

  ExprP zero(const Token& t) {
    ExprP z = node(EK::Number, t);
    z->num_kind = DVal::Int;
    z->num.i = 0;
    return z;
  }

  ExprP aggregate(EK kind) {
    const Token& t = advance();
    Nest nest(*this, t);
    ExprP n = node(kind, t);
    expect("(");
    iterators(n->iters_mut(), n->filter_slot());
    expect(")");
    n->kids = {multiplicative()};
    return done(n);
  }

  ExprP call(EK kind) {
    const Token& t = advance();
    Nest nest(*this, t);
    ExprP n = node(kind, t);
    n->text = intern(t.text);
    expect("(");
    do {
      ExprP a = expression();
      if (peek().is("..")) {
        // asSet(1..n): a range as a value.
        ExprP r = node_at(EK::RangeExpr, a);
        advance();
        r->kids = {a, additive()};
        a = done(r);
      }
      n->kids.push_back(a);
    } while (accept(","));
    expect(")");
    return done(n);
  }

  // OPL functions outside the language taken here, refused by name.
  [[noreturn]] void refuse_function(const Token& t) const {
    static constexpr std::string_view cp[] = {"allDifferent",
                                              "allowedAssignments",
                                              "forbiddenAssignments",
                                              "count",
                                              "inverse",
                                              "lex",
                                              "pack",
                                              "allMinDistance",
                                              "distribute",
                                              "element",
                                              "endOf",
                                              "startOf",
                                              "sizeOf",
                                              "lengthOf",
                                              "presenceOf",
                                              "noOverlap",
                                              "alternative",
                                              "span",
                                              "synchronize",
                                              "endBeforeStart",
                                              "endBeforeEnd",
                                              "startBeforeStart",
                                              "startBeforeEnd",
                                              "endAtStart",
                                              "endAtEnd",
                                              "startAtStart",
                                              "startAtEnd",
                                              "pulse",
                                              "step",
                                              "stepAt",
                                              "stepAtStart",
                                              "stepAtEnd",
                                              "alwaysIn",
                                              "alwaysEqual",
                                              "alwaysConstant",
                                              "alwaysNoState",
                                              "before",
                                              "standardDeviation",
                                              "isomorphism",
                                              "strong"};
    static constexpr std::string_view numeric[] = {"ln", "lg", "frac", "distToInt", "sgn", "minint", "srand", "rand"};
    static constexpr std::string_view other[] = {"prod", "setof", "and", "or", "all", "dvarInt"};
    std::string w(t.text);
    auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), t.text) != std::end(list); };
    std::string why;
    if (in(numeric)) why = "the OPL function '" + w + "' is not supported: compute the values in the data file";
    else if (in(other))
      why = "the OPL aggregate '" + w + "' is not supported: write it with sum, min, max or a comprehension";
    else if (in(cp))
      why = "'" + w + "' is a constraint programming function, and constraint programming is not supported";
    if (!why.empty()) fail_at(t, "expected a known function, found '" + w + "(' (" + why + ")");
    fail_at(t,
            "expected a known function (sum, min, max, minl, maxl, sqrt, abs, floor, ceil, card, first, last, "
            "ord, next, prev, nextc, prevc, item or asSet), found '" +
                w + "('" + did_you_mean(w, {"sum",   "min",   "max",   "minl",  "maxl",  "sqrt",  "abs",
                                            "floor", "ceil",  "card",  "first", "last",  "ord",   "next",
                                            "prev",  "nextc", "prevc", "item",  "asSet", "forall"}));
  }

  // Functions evaluated when the model is compiled.
  static bool data_function(std::string_view w) {
    static constexpr std::string_view names[] = {"abs",  "floor", "ceil",  "ftoi",  "round", "trunc", "pow",
                                                 "exp",  "log",   "card",  "first", "last",  "ord",   "next",
                                                 "prev", "nextc", "prevc", "item",  "asSet"};
    return std::find(std::begin(names), std::end(names), w) != std::end(names);
  }

  // Whether a '|' stands at the top level of the bracket that starts here.
  bool comprehension_ahead() const {
    int depth = 0;
    for (size_t k = 0;; ++k) {
      const Token& t = peek(k);
      if (t.kind == Tok::End) return false;
      if (t.is("{") || t.is("[") || t.is("(") || t.is("#[") || t.is("#<")) ++depth;
      else if (t.is("}") || t.is("]") || t.is(")") || t.is("]#") || t.is(">#")) {
        if (--depth == 0) return false;
      } else if (t.is("|") && depth == 1) {
        return true;
      } else if (t.is(";") && depth <= 1) {
        return false;
      }
    }
  }

  // Whether a set operator follows the bracket group that starts here
  // ({1, 2} union S).
  bool set_operator_after_group() const {
    int depth = 0;
    for (size_t k = 0;; ++k) {
      const Token& t = peek(k);
      if (t.kind == Tok::End) return false;
      if (t.is("{") || t.is("[") || t.is("(") || t.is("#[") || t.is("#<")) ++depth;
      else if ((t.is("}") || t.is("]") || t.is(")") || t.is("]#") || t.is(">#")) && --depth == 0) {
        const Token& n = peek(k + 1);
        return n.is_word("union") || n.is_word("inter") || n.is_word("diff") || n.is_word("symdiff");
      }
    }
  }

  // { a, b } or { e | i in S : cond }.
  ExprP set_expression() {
    const Token& t = advance();
    Nest nest(*this, t);
    if (accept("}")) return done(node(EK::SetLit, t));
    ExprP first = expression();
    if (accept("|")) {
      ExprP n = node(EK::Comprehension, t);
      n->text = "set";
      n->kids = {first};
      iterators(n->iters_mut(), n->filter_slot());
      expect("}");
      return done(n);
    }
    ExprP n = node(EK::SetLit, t);
    n->kids.push_back(first);
    while (accept(",")) n->kids.push_back(expression());
    expect("}");
    return done(n);
  }

  // [ k : v | i in S ] or [ v | i in S ], the '[' ahead.
  ExprP array_comprehension() {
    const Token& t = advance();
    Nest nest(*this, t);
    ExprP n = node(EK::Comprehension, t);
    ExprP first = expression();
    if (accept(":")) {
      n->text = "map";
      // [ t.d : [ t.c : t.v ] | t in S ]: an array by keys of arrays by keys.
      n->kids = {first, peek().is("[") ? inner_array() : expression()};
    } else {
      n->text = "list";
      n->kids = {first};
    }
    expect("|");
    iterators(n->iters_mut(), n->filter_slot());
    expect("]");
    return done(n);
  }

  // The value of an entry of an array by keys that is itself one: a
  // comprehension, or one entry [ k : v ] (a comprehension over nothing).
  ExprP inner_array() {
    if (comprehension_ahead()) return array_comprehension();
    const Token& t = advance();
    Nest nest(*this, t);
    ExprP n = node(EK::Comprehension, t);
    n->text = "map";
    ExprP key = expression();
    expect(":");
    n->kids = {key, peek().is("[") ? inner_array() : expression()};
    expect("]");
    return done(n);
  }

  Model model_;
  bool solve_seen_ = false;  // the objective or the constraints came already
  std::unordered_set<std::string> constraint_names_;  // declared with 'constraint'
  std::vector<ScriptBlock> blocks_;
  std::unordered_map<std::string, PwlFunction> pwl_functions_;
  std::vector<ExprP> chains_;
  std::unordered_set<const Expr*> chain_roots_;
  std::unordered_map<std::string_view, NodeText> texts_;
  size_t rows_taken_ = 0;
};

}  // namespace

bool row_name_allowed(std::string_view name) {
  // (else: after an if's part; the functions of constraint programming are refused by name)
  return !reserved(name) && name != "else" && name != "cumulFunction" && name != "stateFunction";
}

namespace {

template <class Source>
Model parse_model_from(const Source& source, bool rows = false) {
  Model m;
  size_t tokens;
  {
    std::optional<ModelParser> made;
    if constexpr (std::is_same_v<Source, std::string_view>) made.emplace(source, rows);
    else made.emplace(source);
    ModelParser& p = *made;
    try {
      m = p.run();
    } catch (const RowsMisread&) {
      made.reset();
      return parse_model_from(source);
    } catch (const SyntaxError&) {
      // (its message may quote a row read whole)
      if (!p.read_rows()) throw;
      made.reset();
      return parse_model_from(source);
    } catch (const SemanticFault&) {
      if (!p.read_rows()) throw;
      made.reset();
      return parse_model_from(source);
    }
    tokens = p.token_count();
  }
  // The tokens are gone; the pages of a large list lie between the model's nodes.
  if (tokens > (1u << 18)) return_free_pages();
  return m;
}

}  // namespace

Model parse_model(std::string_view text) { return parse_model_from(text, true); }

Model parse_model(const ModelSource& source) {
  if (!source.spliced()) return parse_model_from(std::string_view(source.text), true);
  return parse_model_from(source);
}

}  // namespace tarvo::opl
