// The model language: declarations, the objective and the constraints, by
// recursive descent. The parser only builds the structure; names are
// resolved and checked afterwards (semantics.cpp). This file holds the
// parser's entry, its node builders and the items of a model; the rest of
// the class is in the files model_parser.hpp names.
#include "opl/model_parser.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>

#include "common/free_pages.hpp"
#include "opl/near_miss.hpp"

namespace tarvo::opl {

namespace {

// Keywords that cannot name a declaration, an index or a label; the
// built-in functions that cannot are marked in their table.
constexpr std::string_view kReserved[] = {"dvar",   "dexpr",   "tuple",    "range",    "int",      "float",
                                          "string", "boolean", "minimize", "maximize", "subject",  "constraints",
                                          "forall", "in",      "true",     "false",    "infinity", "maxint"};

// Words that start an item, for hints on misspelt ones.
const std::vector<std::string> kItemWords = {"dvar",    "dexpr",   "tuple",      "range",    "int",     "float",
                                             "string",  "boolean", "minimize",   "maximize", "subject", "constraints",
                                             "execute", "assert",  "constraint", "ordered"};

}  // namespace

bool ModelParser::reserved(std::string_view w) {
  return std::find(std::begin(kReserved), std::end(kReserved), w) != std::end(kReserved) || reserved_function(w);
}

Model ModelParser::run() {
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

ExprP ModelParser::node(EK kind, const Token& at) {
  auto e = make_expr();
  e->kind = kind;
  e->line = at.line;
  e->pos = off(at);
  return e;
}

ExprP ModelParser::node_at(EK kind, const ExprP& pos) {
  auto e = make_expr();
  e->kind = kind;
  e->line = pos->line;
  e->pos = pos->pos;
  return e;
}

// One shared text for each distinct text of the model's nodes.
NodeText ModelParser::intern(std::string_view s) {
  auto it = texts_.find(s);
  if (it != texts_.end()) return it->second;
  NodeText t(s);
  texts_.emplace(t.str(), t);  // the key views the shared text, which the table holds
  return t;
}

// Sets the height of a finished node; too tall is a syntax error.
ExprP ModelParser::done(ExprP e) {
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

ExprP ModelParser::binary(EK kind, std::string_view op, ExprP l, ExprP r) {
  ExprP e = node_at(kind, l);
  e->text = intern(op);
  e->kids = {std::move(l), std::move(r)};
  return done(e);
}

std::string ModelParser::name_token(const char* what) {
  const Token& t = peek();
  if (t.kind != Tok::Ident) expected(what);
  if (reserved(t.text)) fail_at(t, "expected " + std::string(what) + ", found the reserved word " + describe(t));
  advance();
  return std::string(t.text);
}

void ModelParser::item() {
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

// A word close to a keyword that is not the name of a tuple type.
bool ModelParser::misspelt_keyword(const Token& t) const {
  for (const Decl& d : model_.decls)
    if (d.syntax == Decl::TupleType && d.name == t.text) return false;
  return !closest(t.text, kItemWords).empty();
}

bool row_name_allowed(std::string_view name) {
  // (else: after an if's part; the functions of constraint programming are refused by name)
  return !ModelParser::reserved(name) && name != "else" && name != "cumulFunction" && name != "stateFunction";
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
    } catch (const ModelParser::RowsMisread&) {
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
