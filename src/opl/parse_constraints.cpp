// The constraints block: constraints, foralls, if/else, labels, the rows
// read whole (row_block.hpp), and the iterators of loops and aggregates.
#include <algorithm>

#include "opl/model_parser.hpp"

namespace tarvo::opl {

void ModelParser::constraints_block() {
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

// A row read whole joins the run of rows before it, else starts one.
void ModelParser::take_row(const Token& t) {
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
void ModelParser::settle_rows() {
  std::shared_ptr<RowBlock> held = tokens_.rows;  // (a row parsed again replaces the tokens)
  const RowBlock& b = *held;
  if (rows_taken_ != b.rows.size()) throw RowsMisread{};
  if (b.rows.empty()) return;
  std::unordered_map<std::string_view, size_t> declared;
  std::unordered_map<std::string_view, const Decl*> dvars, named;
  for (const Decl& d : model_.decls) {
    ++declared[d.name];
    named[d.name] = &d;
    if (d.syntax == Decl::Dvar && d.elem_type != "boolean") dvars[d.name] = &d;
  }
  // A row's indices are integers: a dimension over anything else (strings,
  // tuples, a name declared twice) is read the general way, whose checks
  // refuse an index of the wrong type.
  auto takes_integers = [&](const Dim& dim) {
    if (dim.kind == DK::RangeIndex || dim.kind == DK::NamedRange) return true;
    auto d = named.find(dim.name);
    if (d == named.end() || declared[dim.name] != 1) return false;
    const Decl& of = *d->second;
    if (of.syntax == Decl::Range) return true;
    return of.syntax == Decl::Set && of.dims.empty() &&
           (of.elem_type == "int" || of.elem_type == "int+" || of.elem_type == "float" || of.elem_type == "float+");
  };
  std::vector<int> arity(b.names.size(), -1);
  for (size_t k = 0; k < b.names.size(); ++k) {
    auto d = dvars.find(b.names[k]);
    if (d == dvars.end() || declared[b.names[k]] != 1) continue;
    const std::vector<Dim>& dims = d->second->dims;
    if (std::all_of(dims.begin(), dims.end(), takes_integers)) arity[k] = static_cast<int>(dims.size());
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
Cons ModelParser::reparse_row(const RowBlock::Row& row) {
  tokens_ = tokenize_part(text_.substr(0, row.end), row.begin, row.line);
  pos_ = 0;
  std::vector<Cons> out;
  constraint(out);
  return std::move(out.front());
}

// One constraint statement (or a forall, or an empty ';'), appended to `out`.
void ModelParser::constraint(std::vector<Cons>& out) {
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
void ModelParser::branch(std::vector<Cons>& out) {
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
size_t ModelParser::label_indices_end(size_t k) const {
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

void ModelParser::label_all(Cons& c, const std::string& label) {
  if (c.kind != Cons::Stmt) {
    for (Cons& x : c.body()) label_all(x, label);
    for (Cons& x : c.else_body()) label_all(x, label);
  } else if (c.label.empty()) {
    c.label = label;
  }
}

// "i in I, j in 1..n : filter" (also "i, j in I", "<a, b> in Arcs", and a
// filter after any iterator).
void ModelParser::iterators(std::vector<Iter>& out, ExprP& filter) {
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
ExprP ModelParser::ordered_filter(const Token& at, const RangeSpec& r,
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

RangeSpec ModelParser::domain() {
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

}  // namespace tarvo::opl
