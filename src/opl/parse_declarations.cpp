// Declarations: tuple types, variables, decision expressions, ranges, sets,
// parameters with their values written in the model, piecewise linear
// functions, constraint names, and the objective.
#include "opl/model_parser.hpp"

namespace tarvo::opl {

Decl ModelParser::start_decl(Decl::Syntax syntax, const Token& at) {
  Decl d;
  d.syntax = syntax;
  d.line = at.line;
  d.pos = off(at);
  return d;
}

// Fields are read up to '}', each ended by ';' and compared with those before it, so a repeated
// name is refused at once. The type joins model_.decls only when it is complete.
void ModelParser::tuple_decl() {
  Decl d = start_decl(Decl::TupleType, advance());
  d.name = name_token("a tuple type name");
  expect("{");
  while (!peek().is("}")) {
    TupleField f;
    // 'key' marks a key field only where a type and a name, or a set type, follow it: it does in
    // 'key int id;', while in 'key k;' it is left to be read as the field's type.
    if (peek().is_word("key") && ((peek(1).kind == Tok::Ident && peek(2).kind == Tok::Ident) || peek(1).is("{"))) {
      advance();
      f.key = true;
    }
    // {string} machines; is a field that holds a set.
    bool setof = peek().is_word("setof") && peek(1).is("(");
    if (setof) advance();
    // After 'setof' the '(' was just seen, so this takes it; otherwise a missing '{' simply means
    // a field that holds one value.
    f.set = accept(setof ? "(" : "{");
    const Token& ty = peek();
    // Of the reserved words only the scalar types pass. Any other identifier is kept as a tuple
    // type name without being looked up here.
    if (ty.kind != Tok::Ident || (reserved(ty.text) && !is_scalar_type(ty.text)))
      expected("a field type (int, float, string, boolean or a tuple type) or '}'");
    f.type = std::string(advance().text);
    if (f.set) expect(setof ? ")" : "}");
    f.name = name_token("a field name");
    if (peek().is("[")) {
      // float use[Resources]; is a field that holds an array.
      Decl holder;
      // dims() fills a declaration, so a scratch one carries the dimensions over to the field.
      // Passing false refuses index names such as '[i in I]'.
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

bool ModelParser::is_scalar_type(std::string_view w) {
  return w == "int" || w == "float" || w == "string" || w == "boolean";
}

void ModelParser::dvar_decl() {
  Decl d = start_decl(Decl::Dvar, advance());
  const Token& ty = peek();
  if (ty.is_word("float") || ty.is_word("int")) {
    advance();
    d.elem_type = std::string(ty.text);
    // The sign becomes part of the type's name: 'float+' and 'float' are different elem_type
    // strings to whatever compares them.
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
    // The '(' is dropped only when it encloses the range itself. In '(a + 1) * 2..n' it belongs to
    // the lower bound, and additive() has to see it.
    if (parenthesised) advance();
    ExprP first = additive();
    if (accept("..")) {
      d.lower = first;
      d.upper = additive();
    } else if (first->kind == EK::Name && !parenthesised) {
      // A name alone is not resolved here: it is stored with its line, and the bounds are left
      // unset.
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
bool ModelParser::range_in_parentheses() const {
  // The '(' at k = 0 brings the depth to 1. In '(1..n)' the '..' is met at depth 1, so the answer
  // is true; in '(a + 1) * 2..n' the ')' brings the depth back to 0 first, so it is false. A '..'
  // inside a deeper group does not count.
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

void ModelParser::dexpr_decl() {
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

void ModelParser::range_decl() {
  Decl d = start_decl(Decl::Range, advance());
  d.name = name_token("a range name");
  expect("=");
  // '...' and '..' are separate tokens: the first stands in place of both bounds, the second
  // divides them.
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

void ModelParser::set_decl() {
  // This has to be noted before the opening token is taken, since it decides whether a '(' must
  // follow and which bracket closes the type.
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
    // with a in A, b in B; fields that share a set may share its 'in':
    // "with o, d in S" is "with o in S, d in S".
    do {
      // A comma before 'in' adds a field to the group, and a comma after the set starts a new
      // group: 'with a, b in S, c in T' stores (a, S), (b, S) and (c, T).
      std::vector<std::string> fields{name_token("a field name after 'with'")};
      while (accept(",")) fields.push_back(name_token("a field name after 'with'"));
      expect_word("in");
      std::string set = name_token("a set name after 'in'");
      for (std::string& field : fields) d.with.emplace_back(std::move(field), set);
    } while (accept(","));
  }
  initializer(d);
  expect(";");
  model_.decls.push_back(std::move(d));
}

void ModelParser::param_decl() {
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

void ModelParser::initializer(Decl& d) {
  // A declaration without '=' is no error here; its init keeps the default from Decl.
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
DVal ModelParser::init_value() {
  const Token& t = peek();
  Nest nest(*this, t);
  DVal v;
  v.line = t.line;
  // Takes the opening token, the values and the closing one. The close is tested again after each
  // comma, so '[]' is empty and '[1, 2,]' has two items.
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
  // This test comes before the literal cases because they begin with the same tokens: a
  // comprehension, or a '{...}' group followed by a set operator, must be read whole as an
  // expression.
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
        // additive() stops before a comparison, so the '>' that closes '<1, 2>' is not taken for
        // an operator. expression() would try to read on past it.
        x.pending() = additive();
        v.items().push_back(std::move(x));
      }
      if (accept(",")) continue;
      expect(">");
      break;
    }
  } else if (t.is("#<")) {
    v.kind = DVal::Map;
    // Marks the keys as field names: they are bare identifiers stored as strings, whereas the keys
    // of '#[' are values of their own.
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
      // A key is read by init_value() like any value, so it may be a tuple such as '<1, 2>' as
      // well as an expression.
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
void ModelParser::dims(Decl& d, bool iterators) {
  // Groups and commas give the same flat list: '[A][B]' and '[A, B]' both add two entries to
  // d.dims, in the order written.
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
      // 'a[1..N]' keeps both bounds and 'a[N]' keeps just the name, be it a set or a range.
      // Anything else without '..', such as 'a[5]', is refused.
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

void ModelParser::objective() {
  const Token& t = advance();
  if (model_.has_objective) fail_at(t, "expected one objective, found a second " + describe(t));
  model_.has_objective = true;
  model_.sense = std::string(t.text);
  model_.objective_line = t.line;
  model_.objective = expression();
  expect(";");
}

// constraint c; constraint c[I]; names labels the constraints take later.
void ModelParser::constraint_decl() {
  advance();
  // constraint() looks names up here to accept the older 'ct = ...' form, so the declaration has
  // to come before that use.
  constraint_names_.insert(name_token("a constraint name"));
  while (peek().is("[")) {
    // The dimensions are passed over, neither checked nor stored: for '[I][J];' the result is 6,
    // which leaves pos_ on the ';'.
    size_t end = label_indices_end(0);
    pos_ += end;
  }
  expect(";");
}

void ModelParser::pwl_function_decl() {
  advance();
  const Token& at = peek();
  std::string name = name_token("a name for the piecewise linear function");
  PwlFunction f;
  // Each index has its own brackets: '[i in I][j in J]' is read, '[i in I, j in J]' is not.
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
  // Without '(x0, y0)' the point is (0, 0), so the kids below have the same layout either way.
  ExprP x0 = zero(t), y0 = zero(t);
  if (accept("(")) {
    x0 = expression();
    expect(",");
    y0 = expression();
    expect(")");
  }
  expect(";");
  // The layout is fixed: kids[0] is the argument, null until a call supplies it, then x0 and y0,
  // with the pieces from kids[3] on.
  f.pieces->kids = {nullptr, x0, y0};
  for (ExprP& p : parts) f.pieces->kids.push_back(std::move(p));
  // emplace() does not replace an entry, so a second declaration shows as a failed insertion and
  // is reported at its name. take_row() consults this map too: a row that uses one of these names
  // is not read whole.
  if (!pwl_functions_.emplace(name, std::move(f)).second)
    fail_at(at, "expected a new name, found the piecewise linear function '" + name + "' declared again");
}

}  // namespace tarvo::opl
