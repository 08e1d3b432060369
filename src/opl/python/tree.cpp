// Writing the model tree. Which syntax becomes which node kind is described
// in tarvo/grammars/Tarvo grammar.md; this file is the one place that
// decides it. Large models make millions of small maps, so the writer goes
// through outputs (tree_outputs.hpp) that intern keys and kind names and
// share the text of repeated names.
#include "opl/python/tree.hpp"

#include "model/name_refs.hpp"
#include "model/written_rows.hpp"
#include "model/written_text.hpp"
#include "opl/python/tree_outputs.hpp"
#include "opl/row_block.hpp"

#include "common/free_pages.hpp"
#include "common/interrupts.hpp"
#include "common/stack_room.hpp"

#include <cmath>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace py = pybind11;

namespace tarvo::opl {

namespace {

using tree_out::literal_key;
using tree_out::NativeOut;
using tree_out::PythonOut;
using tree_out::ShareKey;
using tree_out::steal;

// The tree says what a name stands for in the words of model/name_refs.hpp.
static_assert(static_cast<int>(NameRef::Index) == static_cast<int>(name_refs::RefersTo::Index) &&
              static_cast<int>(NameRef::Variable) == static_cast<int>(name_refs::RefersTo::Variable) &&
              static_cast<int>(NameRef::Dexpr) == static_cast<int>(name_refs::RefersTo::Dexpr) &&
              static_cast<int>(NameRef::Parameter) == static_cast<int>(name_refs::RefersTo::Parameter) &&
              static_cast<int>(NameRef::Set) == static_cast<int>(name_refs::RefersTo::Set) &&
              static_cast<int>(NameRef::Range) == static_cast<int>(name_refs::RefersTo::Range));

// An expression in the model's notation (see Decl::stands_for).
std::string written_form(const ExprP& e);

template <class Out>
class Writer {
 public:
  using Obj = typename Out::Obj;
  Out out;

  // A new map whose "type" is `type`.
  Obj node(const char* type) {
    ++nodes_;
    poll_signals();
    Obj d = out.dict();
    out.put(d, "type", out.lit(type));
    return d;
  }
  void put(const Obj& d, const char* key, Obj value) { out.put(d, key, std::move(value)); }
  Obj text(const std::string& s) { return out.text(s); }
  Obj list() { return out.list(); }
  void append(const Obj& l, Obj v) { out.append(l, std::move(v)); }
  // An entry of the data dictionary: a name and its value.
  void put_entry(const Obj& d, Obj name, const Obj& v) {
    if constexpr (std::is_same_v<Obj, Value>) {
      d.map().set(name, v);
    } else {
      if (PyDict_SetItem(d.ptr(), name.ptr(), v.ptr()) < 0) throw py::error_already_set();
    }
  }
  // The model line a construct starts on, which the back ends name in the
  // faults they find while building it.
  void put_line(const Obj& d, int line) {
    if (line > 0) put(d, "lineno", out.integer(line));
  }
  // The node `make` makes, made once for `key` and shared after where the
  // output shares nodes (no key: never shared). Sets `shared_`, which a
  // parent's key may then use. `make` runs at most once and last, so it
  // may move from what it captures.
  template <class F>
  Obj share(const std::optional<ShareKey>& key, F&& make) {
    if constexpr (Out::kShares) {
      if (key)
        if (const Obj* known = out.shared(*key)) {
          shared_ = true;
          return *known;
        }
    }
    Obj d = make();
    shared_ = key && out.keep(*key, d);
    return d;
  }
  std::optional<ShareKey> key(const char* type, uint64_t a, uint64_t b = 0, uint64_t c = 0) {
    return ShareKey{type, a, b, c};
  }
  Obj number_node(const char* type, const DVal& n) {
    return share(literal_key(type, n), [&] {
      Obj d = node(type);
      put(d, "value", out.number(n));
      return d;
    });
  }

  Obj expr(const ExprP& e);
  Obj index_node(const ExprP& e);
  // What the name of `e` stands for, when the checks found it.
  void put_refers_to(const Obj& d, const Expr& e) {
    if (NameRef r = e.name_ref(); r != NameRef::Unresolved)
      put(d, name_refs::kKey, out.lit(name_refs::text_of(static_cast<name_refs::RefersTo>(r))));
  }
  // Of a vector of expressions or a node's operands.
  template <class Xs>
  Obj index_list(const Xs& xs);
  template <class Xs>
  Obj expr_list(const Xs& xs);
  Obj range_node(const RangeSpec& r);
  Obj iterator_list(const std::vector<Iter>& iters);
  Obj relation(const std::string& op, const ExprP& l, const ExprP& r);
  Obj true_literal();
  void put_label(const Obj& d, const std::string& label, const std::vector<std::string>& indices);
  void constraint_nodes(const Cons& c, std::vector<std::string>& indices, const Obj& into);
  // The row `r` of a block, as constraint_nodes writes the statement it reads as.
  void row_node(const RowBlock& b, uint32_t r, const Obj& into);
  Obj dimension(const Dim& dim);
  Obj dimensions(const Decl& d);
  Obj dimension_iterators(const Decl& d);
  Obj bound(const ExprP& b);
  Obj declaration(const Decl& d);
  // The variables the compiler added, and the functions as written they
  // stand for (Decl::stands_for): every reference to one carries it.
  std::unordered_map<std::string, std::string> stand_ins;
  void put_stand_in(const Obj& d, const std::string& name) {
    if (stand_ins.empty()) return;
    auto found = stand_ins.find(name);
    if (found != stand_ins.end()) put(d, "stands_for", text(found->second));
  }
  Obj value(const DVal& v);

  // A statement is written: settles what it made and, every quarter
  // million nodes written, hands the memory of the native parts freed so
  // far back to the system.
  size_t nodes_written() const { return nodes_; }
  void statement_done() {
    out.settle();
    if constexpr (Out::kReturnFreedPages) {
      if (nodes_ - trimmed_at_ < kTrimEvery) return;
      trimmed_at_ = nodes_;
      return_free_pages();
    }
  }

 private:
  static constexpr size_t kTrimEvery = 1 << 18;
  size_t nodes_ = 0, trimmed_at_ = 0;
  // Whether the node written last is a shared one.
  bool shared_ = false;
  // Iterators in scope: a name there may be one of them, so what names
  // read is not shared.
  int scope_ = 0;
  struct InScope {
    explicit InScope(int& s) : s_(++s) {}
    ~InScope() { --s_; }
    int& s_;
  };
};

// An entry of `dimensions` in an indexed name or indexed set.
template <class Out>
typename Writer<Out>::Obj Writer<Out>::index_node(const ExprP& e) {
  shared_ = false;
  if (e->kind == EK::Name) {
    Obj d = node("name_reference_index");
    put(d, "name", text(e->text));
    if (!e->sem_type().empty()) put(d, "sem_type", text(e->sem_type()));
    put_refers_to(d, *e);
    return d;
  }
  if (e->kind == EK::Number) return number_node("number_literal_index", e->number());
  if (e->kind == EK::Field) {
    Obj d = node("field_access_index");
    put(d, "base", expr(e->kids[0]));
    put(d, "field", text(e->text));
    shared_ = false;
    return d;
  }
  return expr(e);
}

template <class Out>
template <class Xs>
typename Writer<Out>::Obj Writer<Out>::index_list(const Xs& xs) {
  if (xs.size() == 1) {
    // A lone shared index: its list is shared as well.
    Obj only = index_node(xs[0]);
    std::optional<ShareKey> k;
    if (shared_) k = key("dimensions", out.id(only));
    return share(k, [&] {
      Obj made = list();
      append(made, std::move(only));
      return made;
    });
  }
  Obj made = list();
  for (const ExprP& x : xs) append(made, index_node(x));
  shared_ = false;
  return made;
}

template <class Out>
template <class Xs>
typename Writer<Out>::Obj Writer<Out>::expr_list(const Xs& xs) {
  Obj made = list();
  for (const ExprP& x : xs) append(made, expr(x));
  return made;
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::range_node(const RangeSpec& r) {
  switch (r.kind) {
    case RK::Specifier: {
      Obj d = node("range_specifier");
      put(d, "start", expr(r.start));
      put(d, "end", expr(r.end));
      return d;
    }
    case RK::Named: {
      Obj d = node(r.names_range ? "named_range" : "named_set");
      put(d, "name", text(r.name));
      return d;
    }
    case RK::Expr: break;  // named by the checks; never reached
    case RK::IndexedSet: {
      Obj d = node("indexed_set");
      put(d, "name", text(r.name));
      put(d, "dimensions", index_list(r.indices));
      return d;
    }
  }
  return out.none();
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::iterator_list(const std::vector<Iter>& iters) {
  Obj made = list();
  for (const Iter& it : iters) {
    Obj d = out.dict();
    put(d, "iterator", text(it.name));
    put(d, "range", range_node(it.range));
    append(made, d);
  }
  return made;
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::expr(const ExprP& e) {
  if (stack_nearly_used_up()) {
    PyErr_SetString(PyExc_RecursionError, kTooDeepForStack);
    throw py::error_already_set();
  }
  Obj d;
  shared_ = false;
  auto binary = [&](const char* type) {
    d = node(type);
    put(d, "left", expr(e->kids[0]));
    put(d, "right", expr(e->kids[1]));
  };
  auto aggregate = [&](const char* type) {
    InScope scope(scope_);
    d = node(type);
    put(d, "iterators", iterator_list(e->iters()));
    if (e->filter()) put(d, "index_constraint", expr(e->filter()));
    put(d, "expression", expr(e->kids[0]));
  };
  switch (e->kind) {
    case EK::Number:
      if (e->sem_type().empty()) return number_node("number", e->number());
      d = node("number");
      put(d, "value", out.number(e->number()));
      break;
    case EK::Bool:
      d = node("boolean_literal");
      put(d, "value", out.boolean(e->b));
      break;
    case EK::String:
      d = node("string_literal");
      put(d, "value", text(e->text));
      break;
    case EK::Name:
      d = node("name");
      put(d, "value", text(e->text));
      put_refers_to(d, *e);
      put_stand_in(d, e->text);
      break;
    case EK::Indexed: {
      Obj name = text(e->text);
      Obj dims = index_list(e->kids);
      std::optional<ShareKey> k;
      if (shared_ && scope_ == 0 && e->sem_type().empty()) k = key("indexed_name", out.id(name), out.id(dims));
      return share(k, [&] {
        Obj n = node("indexed_name");
        put(n, "name", std::move(name));
        put(n, "dimensions", std::move(dims));
        if (!e->sem_type().empty()) put(n, "sem_type", text(e->sem_type()));
        put_refers_to(n, *e);
        put_stand_in(n, e->text);
        return n;
      });
    }
    case EK::Field:
      d = node("field_access");
      put(d, "base", expr(e->kids[0]));
      put(d, "field", text(e->text));
      break;
    case EK::Tuple:
      d = node("tuple_literal");
      put(d, "elements", expr_list(e->kids));
      break;
    case EK::Binop: {
      // Products: a coefficient times a term recurs, a sum seldom does.
      Obj op = text(e->text);
      Obj left = expr(e->kids[0]);
      bool parts_shared = shared_;
      Obj right = expr(e->kids[1]);
      parts_shared = parts_shared && shared_;
      std::optional<ShareKey> k;
      if (parts_shared && scope_ == 0 && e->text == "*" && e->sem_type().empty())
        k = key("binop", out.id(op), out.id(left), out.id(right));
      return share(k, [&] {
        Obj n = node("binop");
        put(n, "op", std::move(op));
        put(n, "left", std::move(left));
        put(n, "right", std::move(right));
        if (!e->sem_type().empty()) put(n, "sem_type", text(e->sem_type()));
        return n;
      });
    }
    case EK::UMinus:
      d = node("uminus");
      put(d, "value", expr(e->kids[0]));
      break;
    case EK::Paren:
      d = node("parenthesized_expression");
      put(d, "expression", expr(e->kids[0]));
      break;
    case EK::Cond:
      d = node("conditional");
      put(d, "condition", expr(e->kids[0]));
      put(d, "then", expr(e->kids[1]));
      put(d, "else", expr(e->kids[2]));
      break;
    case EK::MinL:
    case EK::MaxL:
      d = node(e->kind == EK::MinL ? "minl" : "maxl");
      put(d, "args", expr_list(e->kids));
      break;
    case EK::Call:
      d = node("funcall");
      put(d, "name", text(e->text));
      put(d, "args", expr_list(e->kids));
      break;
    case EK::Sum: aggregate("sum"); break;
    case EK::MinAgg: aggregate("min_agg"); break;
    case EK::MaxAgg: aggregate("max_agg"); break;
    case EK::And: binary("and"); break;
    case EK::Or: binary("or"); break;
    case EK::Implies: binary("implies"); break;
    case EK::Not:
      d = node("not");
      put(d, "value", expr(e->kids[0]));
      break;
    case EK::SetLit:         // folded or refused by the checks; never reached
    case EK::Comprehension:
    case EK::RangeExpr:
    case EK::Chain:  // written out by the constraint writer; never reached
      d = node("binop");
      break;
  }
  if (!e->sem_type().empty()) put(d, "sem_type", text(e->sem_type()));
  shared_ = false;
  return d;
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::relation(const std::string& op, const ExprP& l, const ExprP& r) {
  Obj d = node("constraint");
  put(d, "op", text(op));
  put(d, "left", expr(l));
  put(d, "right", expr(r));
  return d;
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::true_literal() {
  Obj t = node("boolean_literal");
  put(t, "value", out.boolean(true));
  put(t, "sem_type", out.lit("boolean"));
  return t;
}

// Labels: a constraint at the top has `label`; inside forall, a labelled
// constraint has `label_template` naming the enclosing indices.
template <class Out>
void Writer<Out>::put_label(const Obj& d, const std::string& label, const std::vector<std::string>& indices) {
  if (label.empty()) return;
  if (indices.empty()) {
    put(d, "label", text(label));
    return;
  }
  Obj t = out.dict();
  put(t, "name", text(label));
  Obj names = list();
  for (const std::string& n : indices) append(names, text(n));
  put(t, "iterators", names);
  put(d, "label_template", t);
}

template <class Out>
void Writer<Out>::constraint_nodes(const Cons& c, std::vector<std::string>& indices, const Obj& into) {
  if (c.kind == Cons::Forall) {
    InScope scope(scope_);
    Obj d = node("forall_constraint");
    put(d, "iterators", iterator_list(c.iters()));
    if (c.filter()) put(d, "index_constraint", expr(c.filter()));
    size_t depth = indices.size();
    for (const Iter& it : c.iters()) indices.push_back(it.name);
    Obj body = list();
    for (const Cons& inner : c.body()) constraint_nodes(inner, indices, body);
    indices.resize(depth);
    if (!c.braces && out.size(body) == 1) put(d, "constraint", out.item(body, 0));
    else put(d, "constraints", body);
    put_line(d, c.line);
    append(into, d);
    return;
  }
  const ExprP& e = c.expr;
  if (e->kind == EK::Chain) {
    // lo <= x <= hi: two relations over copies of the middle term.
    Obj first = relation(e->text, e->kids[0], e->kids[1]);
    Obj second = relation(e->text2(), e->kids[1], e->kids[2]);
    put_label(first, c.label, indices);
    put_label(second, c.label, indices);
    put_line(first, c.line);
    put_line(second, c.line);
    append(into, first);
    append(into, second);
    return;
  }
  Obj d;
  if (e->kind == EK::Binop) {
    d = relation(e->text, e->kids[0], e->kids[1]);
  } else if (e->kind == EK::Implies) {
    d = node("implication_constraint");
    put(d, "antecedent", expr(e->kids[0]));
    put(d, "consequent", expr(e->kids[1]));
  } else {
    // Any other true/false expression must hold: expression == true.
    d = node("constraint");
    put(d, "op", out.lit("=="));
    put(d, "left", expr(e));
    put(d, "right", true_literal());
  }
  put_label(d, c.label, indices);
  put_line(d, c.line);
  append(into, d);
}

// Node for node and share for share what expr() writes of the tree the
// parser makes of a row: each side a chain of '+' and '-' to the left over
// numbers, cells and products of the two.
template <class Out>
void Writer<Out>::row_node(const RowBlock& b, uint32_t r, const Obj& into) {
  const RowBlock::Row& row = b.rows[r];
  auto number = [&](const char* type, const RowNumber& n) {
    DVal v;
    v.kind = n.is_float ? DVal::Float : DVal::Int;
    if (n.is_float) v.f = n.f;
    else v.i = n.i;
    shared_ = false;
    return number_node(type, v);
  };
  auto cell = [&](const RowBlock::Term& t) {
    shared_ = false;
    Obj name = text(b.names[t.name]);
    Obj dims;
    if (t.arity == 1) {
      Obj only = number("number_literal_index", RowNumber{false, {b.indices[t.first_index]}});
      std::optional<ShareKey> k;
      if (shared_) k = key("dimensions", out.id(only));
      dims = share(k, [&] {
        Obj made = list();
        append(made, std::move(only));
        return made;
      });
    } else {
      dims = list();
      for (uint32_t i = t.first_index; i < t.first_index + t.arity; ++i)
        append(dims, number("number_literal_index", RowNumber{false, {b.indices[i]}}));
      shared_ = false;
    }
    std::optional<ShareKey> k;
    if (shared_ && scope_ == 0) k = key("indexed_name", out.id(name), out.id(dims));
    return share(k, [&] {
      Obj n = node("indexed_name");
      put(n, "name", std::move(name));
      put(n, "dimensions", std::move(dims));
      put(n, name_refs::kKey, out.lit(name_refs::text_of(name_refs::RefersTo::Variable)));
      return n;
    });
  };
  auto term = [&](const RowBlock::Term& t) {
    if (t.kind == RowBlock::TermKind::Number) return number("number", t.number);
    if (t.kind == RowBlock::TermKind::Cell) return cell(t);
    shared_ = false;
    Obj op = text("*");
    Obj left = number("number", t.number);
    bool parts_shared = shared_;
    Obj right = cell(t);
    parts_shared = parts_shared && shared_;
    std::optional<ShareKey> k;
    if (parts_shared && scope_ == 0) k = key("binop", out.id(op), out.id(left), out.id(right));
    return share(k, [&] {
      Obj n = node("binop");
      put(n, "op", std::move(op));
      put(n, "left", std::move(left));
      put(n, "right", std::move(right));
      return n;
    });
  };
  auto side = [&](uint32_t first, uint32_t count) {
    Obj sum = term(b.terms[first]);
    for (uint32_t k = first + 1; k < first + count; ++k) {
      const RowBlock::Term& t = b.terms[k];
      Obj op = text(t.op == '+' ? "+" : "-");
      Obj right = term(t);
      Obj n = node("binop");
      put(n, "op", std::move(op));
      put(n, "left", std::move(sum));
      put(n, "right", std::move(right));
      shared_ = false;
      sum = std::move(n);
    }
    return sum;
  };
  Obj d = node("constraint");
  put(d, "op", text(row.op == '<' ? "<=" : row.op == '>' ? ">=" : "=="));
  put(d, "left", side(row.first_term, row.left_terms));
  put(d, "right", side(row.first_term + row.left_terms, row.right_terms));
  if (row.label_size) put(d, "label", text(std::string(b.label(row))));
  put_line(d, row.line);
  append(into, d);
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::dimension(const Dim& dim) {
  switch (dim.kind) {
    case DK::RangeIndex: {
      Obj d = node("range_index");
      put(d, "start", expr(dim.start));
      put(d, "end", expr(dim.end));
      return d;
    }
    case DK::NamedRange: {
      Obj d = node("named_range_dimension");
      put(d, "name", text(dim.name));
      if (dim.start) {
        put(d, "start", expr(dim.start));
        put(d, "end", expr(dim.end));
      }
      return d;
    }
    case DK::NamedSet:
    case DK::Named: {
      Obj d = node("named_set_dimension");
      put(d, "name", text(dim.name));
      return d;
    }
  }
  return out.none();
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::dimensions(const Decl& d) {
  Obj made = list();
  for (const Dim& dim : d.dims) append(made, dimension(dim));
  return made;
}

// One map per dimension when any dimension names its index, else empty.
template <class Out>
typename Writer<Out>::Obj Writer<Out>::dimension_iterators(const Decl& d) {
  Obj made = list();
  bool any = false;
  for (const Dim& dim : d.dims) any = any || !dim.iterator.empty();
  if (!any) return made;
  for (const Dim& dim : d.dims) {
    Obj it = out.dict();
    put(it, "iterator", dim.iterator.empty() ? out.none() : text(dim.iterator));
    append(made, it);
  }
  return made;
}

// A dvar bound: an infinite literal is no bound.
template <class Out>
typename Writer<Out>::Obj Writer<Out>::bound(const ExprP& b) {
  if (b->kind == EK::Number && b->num_kind == DVal::Float && std::isinf(b->num.f)) return out.none();
  return expr(b);
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::declaration(const Decl& d) {
  // Indices named by the dimensions are in scope in the whole declaration.
  bool names_indices = false;
  for (const Dim& dim : d.dims) names_indices = names_indices || !dim.iterator.empty();
  std::optional<InScope> scope;
  if (names_indices) scope.emplace(scope_);
  Obj made = out.dict();
  put(made, "type", text(d.kind));
  put(made, "name", text(d.name));
  const std::string& k = d.kind;
  if (k == "tuple_type") {
    Obj fields = list();
    for (const TupleField& f : d.fields) {
      Obj fd = out.dict();
      put(fd, "name", text(f.name));
      put(fd, "field_type", text(f.type));
      if (f.key) put(fd, "key", out.boolean(true));
      append(fields, fd);
    }
    put(made, "fields", fields);
  } else if (k == "dvar" || k == "dvar_indexed") {
    put(made, "var_type", text(d.elem_type));
    put_stand_in(made, d.name);
    if (k == "dvar_indexed") {
      put(made, "dimensions", dimensions(d));
      put(made, "iterators", dimension_iterators(d));
      if (d.lower) {
        put(made, "lower_bound", bound(d.lower));
        put(made, "upper_bound", bound(d.upper));
      }
    }
  } else if (k == "dexpr" || k == "dexpr_indexed") {
    put(made, "var_type", text(d.elem_type));
    if (k == "dexpr_indexed") {
      put(made, "dimensions", dimensions(d));
      put(made, "iterators", dimension_iterators(d));
    }
    put(made, "expression", expr(d.body));
  } else if (k.rfind("parameter_", 0) == 0) {
    put(made, "value_type", text(d.elem_type));
    if (!d.dims.empty()) put(made, "dimensions", dimensions(d));
    if (d.init == Init::Value) put(made, "value", value(d.value));
  } else if (k == "range_declaration_inline") {
    put(made, "start", expr(d.start));
    put(made, "end", expr(d.end));
    if (d.init == Init::Ellipsis) put(made, "external", out.boolean(true));
  } else if (k == "typed_set" || k == "typed_set_external" || k == "set_declaration") {
    put(made, "value_type", text(d.elem_type));
    if (k == "typed_set") put(made, "value", value(d.value));
    if (k == "set_declaration") put(made, "value", list());
  } else if (k == "set_of_tuples" || k == "set_of_tuples_external" || k == "set_of_tuples_array_external") {
    put(made, "tuple_type", text(d.elem_type));
    if (k == "set_of_tuples_array_external") put(made, "dimensions", dimensions(d));
    if (k == "set_of_tuples") {
      Obj records = list();
      for (const DVal& t : d.value.items()) {
        Obj r = out.dict();
        Obj items = list();
        for (const DVal& x : t.items()) append(items, value(x));
        put(r, "elements", items);
        append(records, r);
      }
      put(made, "value", records);
    } else if (k == "set_of_tuples_external" && d.init == Init::None) {
      put(made, "value", list());
    }
  } else if (k == "tuple_array" || k == "tuple_array_external") {
    put(made, "tuple_type", text(d.elem_type));
    put(made, "index_set", text(d.dims[0].name));
    put(made, "dimensions", dimensions(d));
  }
  put(made, "lineno", out.integer(d.line));
  return made;
}

template <class Out>
typename Writer<Out>::Obj Writer<Out>::value(const DVal& v) {
  switch (v.kind) {
    case DVal::Int:
    case DVal::Big:
    case DVal::Float:
    case DVal::Bool: return out.number(v);
    case DVal::Str: return text(v.s());
    case DVal::List:
    case DVal::Set:
    case DVal::Tuple: {
      if (v.kind != DVal::Tuple) poll_signals();
      const auto& items = v.items();
      Obj seq = out.sequence(v.kind == DVal::Tuple, items.size());
      for (size_t k = 0; k < items.size(); ++k) out.set_item(seq, k, value(items[k]));
      return seq;
    }
    case DVal::Map: {
      Obj map = out.dict();
      for (const auto& [key, val] : v.entries()) {
        Obj k = value(key);
        out.put_entry(map, std::move(k), key, value(val));
      }
      return map;
    }
    case DVal::Range: {
      Obj range = node("range_data");
      put(range, "start", value(v.items()[0]));
      put(range, "end", value(v.items()[1]));
      return range;
    }
    case DVal::Pending: return out.none();
  }
  return out.none();
}

// Pauses Python's cycle collector while a tree is built: the new maps and
// lists hold no cycles, and collecting during millions of allocations would
// only walk them again and again.
struct CollectorPause {
  CollectorPause() : was_enabled_(PyGC_Disable()) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  int was_enabled_;
};

// The model tree, written by `w`; each part of the model is freed once
// written: the parsed model and its tree never both stand whole, so a large
// model peaks at about the larger of the two rather than their sum.
template <class Out>
typename Out::Obj write_model(Writer<Out>& w, Model&& m, bool runs = false) {
  using Obj = typename Out::Obj;
  for (const Decl& d : m.decls)
    if (d.stands_for) w.stand_ins.emplace(d.name, written_form(d.stands_for));
  Obj decls = w.list();
  for (Decl& d : m.decls) {
    w.append(decls, w.declaration(d));
    d = Decl{};
    w.statement_done();
  }
  Obj objective = w.out.dict();
  if (m.has_objective) {
    w.put(objective, "type", w.text(m.sense));
    w.put(objective, "expression", w.expr(m.objective));
    w.put_line(objective, m.objective_line);
    m.objective.reset();
  } else {
    // No objective: a feasibility problem, minimising zero.
    w.put(objective, "type", w.out.lit("minimize"));
    Obj zero = w.node("number");
    w.put(zero, "value", w.out.integer(0));
    w.put(objective, "expression", zero);
  }
  w.statement_done();
  Obj constraints = w.list();
  std::vector<std::string> indices;
  for (Cons& c : m.constraints) {
    if (c.kind == Cons::Rows && runs) {
      if constexpr (std::is_same_v<typename Out::Obj, Value>)
        w.append(constraints, written_rows::run_node(c.first_row, c.row_count, c.line));
      continue;
    }
    if (c.kind == Cons::Rows) {
      for (uint32_t r = c.first_row; r < c.first_row + c.row_count; ++r) {
        w.row_node(*m.rows, r, constraints);
        w.statement_done();
      }
      continue;
    }
    w.constraint_nodes(c, indices, constraints);
    c = Cons{};
    w.statement_done();
  }
  m.rows.reset();
  Obj tree = w.out.dict();
  w.put(tree, "declarations", decls);
  w.put(tree, "objective", objective);
  w.put(tree, "constraints", constraints);
  w.statement_done();
  return tree;
}

template <class Out>
typename Out::Obj write_data(Writer<Out>& w, const DataFile& data) {
  using Obj = typename Out::Obj;
  Obj values = w.out.dict();
  for (const DataEntry& e : data.assignments) {
    Obj v = w.value(e.value);
    w.put_entry(values, w.text(e.name), v);
  }
  w.statement_done();
  return values;
}

std::string written_form(const ExprP& e) {
  Writer<NativeOut> w;
  return written::text(w.expr(e));
}

}  // namespace

py::object data_value(const DVal& v) {
  CollectorPause pause;
  return Writer<PythonOut>().value(v);
}

py::dict model_tree(Model&& m) {
  CollectorPause pause;
  Writer<PythonOut> w;
  return py::reinterpret_steal<py::dict>(write_model(w, std::move(m)).release());
}

py::dict data_dictionary(const DataFile& data) {
  CollectorPause pause;
  Writer<PythonOut> w;
  return py::reinterpret_steal<py::dict>(write_data(w, data).release());
}

Value native_model_tree(Model&& m, bool runs) {
  Value tree;
  size_t written = 0;
  {
    Writer<NativeOut> w;
    tree = write_model(w, std::move(m), runs);
    written = w.nodes_written();
  }
  // The parsed model is freed by now, and so are the writer's tables,
  // whose blocks lay among its nodes; the build that follows would grow
  // the process beside that room, so a large model's is handed back.
  m = Model{};
  if (written >= (1u << 18)) return_free_pages();
  return tree;
}

Value native_data_dictionary(const DataFile& data) {
  Writer<NativeOut> w;
  return write_data(w, data);
}

}  // namespace tarvo::opl
