// Writing the model tree. Which syntax becomes which node kind is described
// in tarvo/grammars/Tarvo grammar.md; this file is the one place that
// decides it. Large models make millions of small maps, so the writer uses
// interned keys and kind names and shares the text of repeated names.
#include "opl/python/tree.hpp"

#include "common/free_pages.hpp"
#include "common/interrupts.hpp"
#include "common/stack_room.hpp"

#include <cmath>
#include <string>
#include <unordered_map>

namespace py = pybind11;

namespace tarvo::opl {

namespace {

py::object steal(PyObject* o) {
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

// An interned text for a string literal (keys and kind names), kept for
// the life of the process. Only literals may be passed: they are told apart
// by address.
PyObject* interned(const char* s) {
  static std::unordered_map<const char*, PyObject*> cache;
  auto it = cache.find(s);
  if (it != cache.end()) return it->second;
  PyObject* o = PyUnicode_InternFromString(s);
  if (!o) throw py::error_already_set();
  cache.emplace(s, o);
  return o;
}

py::object lit(const char* s) { return py::reinterpret_borrow<py::object>(interned(s)); }

py::object number(const DVal& n) {
  switch (n.kind) {
    case DVal::Int: return steal(PyLong_FromLongLong(n.i));
    case DVal::Float: return steal(PyFloat_FromDouble(n.f));
    case DVal::Bool: return py::bool_(n.b);
    case DVal::Big: return steal(PyLong_FromString(n.s().c_str(), nullptr, 10));
    default: return py::none();
  }
}

class Writer {
 public:
  // A new map whose "type" is `type`.
  py::object node(const char* type) {
    ++nodes_;
    poll_signals();
    py::object d = steal(PyDict_New());
    put(d, "type", lit(type));
    return d;
  }
  static void put(const py::object& d, const char* key, const py::object& value) {
    if (PyDict_SetItem(d.ptr(), interned(key), value.ptr()) < 0) throw py::error_already_set();
  }
  // Text of names and kinds, one object per distinct text.
  py::object text(const std::string& s) {
    auto it = texts_.find(s);
    if (it != texts_.end()) return it->second;
    py::object o = steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
    texts_.emplace(s, o);
    return o;
  }
  static py::object list() { return steal(PyList_New(0)); }
  // The model line a construct starts on, which the back ends name in the
  // faults they find while building it.
  static void put_line(const py::object& d, int line) {
    if (line > 0) put(d, "lineno", steal(PyLong_FromLong(line)));
  }
  static void append(const py::object& l, const py::object& v) {
    if (PyList_Append(l.ptr(), v.ptr()) < 0) throw py::error_already_set();
  }

  py::object expr(const ExprP& e);
  py::object index_node(const ExprP& e);
  py::object index_list(const std::vector<ExprP>& xs);
  py::object expr_list(const std::vector<ExprP>& xs);
  py::object range_node(const RangeSpec& r);
  py::object iterator_list(const std::vector<Iter>& iters);
  py::object relation(const std::string& op, const ExprP& l, const ExprP& r);
  py::object true_literal();
  void put_label(const py::object& d, const std::string& label, const std::vector<std::string>& indices);
  void constraint_nodes(const Cons& c, std::vector<std::string>& indices, const py::object& out);
  py::object dimension(const Dim& dim);
  py::object dimensions(const Decl& d);
  py::object dimension_iterators(const Decl& d);
  py::object bound(const ExprP& b);
  py::object declaration(const Decl& d);
  py::object value(const DVal& v);

  // Hands the memory of the native parts freed so far back to the system
  // every quarter million nodes written.
  void release_freed() {
    if (nodes_ - trimmed_at_ < kTrimEvery) return;
    trimmed_at_ = nodes_;
    return_free_pages();
  }

 private:
  static constexpr size_t kTrimEvery = 1 << 18;
  std::unordered_map<std::string, py::object> texts_;
  size_t nodes_ = 0, trimmed_at_ = 0;
};

// An entry of `dimensions` in an indexed name or indexed set.
py::object Writer::index_node(const ExprP& e) {
  if (e->kind == EK::Name) {
    py::object d = node("name_reference_index");
    put(d, "name", text(e->text));
    if (!e->sem_type.empty()) put(d, "sem_type", text(e->sem_type));
    return d;
  }
  if (e->kind == EK::Number) {
    py::object d = node("number_literal_index");
    put(d, "value", number(e->num));
    return d;
  }
  if (e->kind == EK::Field) {
    py::object d = node("field_access_index");
    put(d, "base", expr(e->kids[0]));
    put(d, "field", text(e->text));
    return d;
  }
  return expr(e);
}

py::object Writer::index_list(const std::vector<ExprP>& xs) {
  py::object out = list();
  for (const ExprP& x : xs) append(out, index_node(x));
  return out;
}

py::object Writer::expr_list(const std::vector<ExprP>& xs) {
  py::object out = list();
  for (const ExprP& x : xs) append(out, expr(x));
  return out;
}

py::object Writer::range_node(const RangeSpec& r) {
  switch (r.kind) {
    case RK::Specifier: {
      py::object d = node("range_specifier");
      put(d, "start", expr(r.start));
      put(d, "end", expr(r.end));
      return d;
    }
    case RK::Named: {
      py::object d = node(r.names_range ? "named_range" : "named_set");
      put(d, "name", text(r.name));
      return d;
    }
    case RK::Expr: break;  // named by the checks; never reached
    case RK::IndexedSet: {
      py::object d = node("indexed_set");
      put(d, "name", text(r.name));
      put(d, "dimensions", index_list(r.indices));
      return d;
    }
  }
  return py::none();
}

py::object Writer::iterator_list(const std::vector<Iter>& iters) {
  py::object out = list();
  for (const Iter& it : iters) {
    py::object d = steal(PyDict_New());
    put(d, "iterator", text(it.name));
    put(d, "range", range_node(it.range));
    append(out, d);
  }
  return out;
}

py::object Writer::expr(const ExprP& e) {
  if (stack_nearly_used_up()) {
    PyErr_SetString(PyExc_RecursionError, kTooDeepForStack);
    throw py::error_already_set();
  }
  py::object d;
  auto binary = [&](const char* type) {
    d = node(type);
    put(d, "left", expr(e->kids[0]));
    put(d, "right", expr(e->kids[1]));
  };
  auto aggregate = [&](const char* type) {
    d = node(type);
    put(d, "iterators", iterator_list(e->iters));
    if (e->filter) put(d, "index_constraint", expr(e->filter));
    put(d, "expression", expr(e->kids[0]));
  };
  switch (e->kind) {
    case EK::Number:
      d = node("number");
      put(d, "value", number(e->num));
      break;
    case EK::Bool:
      d = node("boolean_literal");
      put(d, "value", py::bool_(e->b));
      break;
    case EK::String:
      d = node("string_literal");
      put(d, "value", text(e->text));
      break;
    case EK::Name:
      d = node("name");
      put(d, "value", text(e->text));
      break;
    case EK::Indexed:
      d = node("indexed_name");
      put(d, "name", text(e->text));
      put(d, "dimensions", index_list(e->kids));
      break;
    case EK::Field:
      d = node("field_access");
      put(d, "base", expr(e->kids[0]));
      put(d, "field", text(e->text));
      break;
    case EK::Tuple:
      d = node("tuple_literal");
      put(d, "elements", expr_list(e->kids));
      break;
    case EK::Binop:
      d = node("binop");
      put(d, "op", text(e->text));
      put(d, "left", expr(e->kids[0]));
      put(d, "right", expr(e->kids[1]));
      break;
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
  if (!e->sem_type.empty()) put(d, "sem_type", text(e->sem_type));
  return d;
}

py::object Writer::relation(const std::string& op, const ExprP& l, const ExprP& r) {
  py::object d = node("constraint");
  put(d, "op", text(op));
  put(d, "left", expr(l));
  put(d, "right", expr(r));
  return d;
}

py::object Writer::true_literal() {
  py::object t = node("boolean_literal");
  put(t, "value", py::bool_(true));
  put(t, "sem_type", lit("boolean"));
  return t;
}

// Labels: a constraint at the top has `label`; inside forall, a labelled
// constraint has `label_template` naming the enclosing indices.
void Writer::put_label(const py::object& d, const std::string& label, const std::vector<std::string>& indices) {
  if (label.empty()) return;
  if (indices.empty()) {
    put(d, "label", text(label));
    return;
  }
  py::object t = steal(PyDict_New());
  put(t, "name", text(label));
  py::object names = list();
  for (const std::string& n : indices) append(names, text(n));
  put(t, "iterators", names);
  put(d, "label_template", t);
}

void Writer::constraint_nodes(const Cons& c, std::vector<std::string>& indices, const py::object& out) {
  if (c.kind == Cons::Forall) {
    py::object d = node("forall_constraint");
    put(d, "iterators", iterator_list(c.iters));
    if (c.filter) put(d, "index_constraint", expr(c.filter));
    size_t depth = indices.size();
    for (const Iter& it : c.iters) indices.push_back(it.name);
    py::object body = list();
    for (const Cons& inner : c.body) constraint_nodes(inner, indices, body);
    indices.resize(depth);
    if (!c.braces && PyList_GET_SIZE(body.ptr()) == 1)
      put(d, "constraint", py::reinterpret_borrow<py::object>(PyList_GET_ITEM(body.ptr(), 0)));
    else
      put(d, "constraints", body);
    put_line(d, c.line);
    append(out, d);
    return;
  }
  const ExprP& e = c.expr;
  if (e->kind == EK::Chain) {
    // lo <= x <= hi: two relations over copies of the middle term.
    py::object first = relation(e->text, e->kids[0], e->kids[1]);
    py::object second = relation(e->text2, e->kids[1], e->kids[2]);
    put_label(first, c.label, indices);
    put_label(second, c.label, indices);
    put_line(first, c.line);
    put_line(second, c.line);
    append(out, first);
    append(out, second);
    return;
  }
  py::object d;
  if (e->kind == EK::Binop) {
    d = relation(e->text, e->kids[0], e->kids[1]);
  } else if (e->kind == EK::Implies) {
    d = node("implication_constraint");
    put(d, "antecedent", expr(e->kids[0]));
    put(d, "consequent", expr(e->kids[1]));
  } else {
    // Any other true/false expression must hold: expression == true.
    d = node("constraint");
    put(d, "op", lit("=="));
    put(d, "left", expr(e));
    put(d, "right", true_literal());
  }
  put_label(d, c.label, indices);
  put_line(d, c.line);
  append(out, d);
}

py::object Writer::dimension(const Dim& dim) {
  switch (dim.kind) {
    case DK::RangeIndex: {
      py::object d = node("range_index");
      put(d, "start", expr(dim.start));
      put(d, "end", expr(dim.end));
      return d;
    }
    case DK::NamedRange: {
      py::object d = node("named_range_dimension");
      put(d, "name", text(dim.name));
      if (dim.start) {
        put(d, "start", expr(dim.start));
        put(d, "end", expr(dim.end));
      }
      return d;
    }
    case DK::NamedSet:
    case DK::Named: {
      py::object d = node("named_set_dimension");
      put(d, "name", text(dim.name));
      return d;
    }
  }
  return py::none();
}

py::object Writer::dimensions(const Decl& d) {
  py::object out = list();
  for (const Dim& dim : d.dims) append(out, dimension(dim));
  return out;
}

// One map per dimension when any dimension names its index, else empty.
py::object Writer::dimension_iterators(const Decl& d) {
  py::object out = list();
  bool any = false;
  for (const Dim& dim : d.dims) any = any || !dim.iterator.empty();
  if (!any) return out;
  for (const Dim& dim : d.dims) {
    py::object it = steal(PyDict_New());
    put(it, "iterator", dim.iterator.empty() ? py::object(py::none()) : text(dim.iterator));
    append(out, it);
  }
  return out;
}

// A dvar bound: an infinite literal is no bound.
py::object Writer::bound(const ExprP& b) {
  if (b->kind == EK::Number && b->num.kind == DVal::Float && std::isinf(b->num.f)) return py::none();
  return expr(b);
}

py::object Writer::declaration(const Decl& d) {
  py::object out = steal(PyDict_New());
  put(out, "type", text(d.kind));
  put(out, "name", text(d.name));
  const std::string& k = d.kind;
  if (k == "tuple_type") {
    py::object fields = list();
    for (const TupleField& f : d.fields) {
      py::object fd = steal(PyDict_New());
      put(fd, "name", text(f.name));
      put(fd, "field_type", text(f.type));
      if (f.key) put(fd, "key", py::bool_(true));
      append(fields, fd);
    }
    put(out, "fields", fields);
  } else if (k == "dvar" || k == "dvar_indexed") {
    put(out, "var_type", text(d.elem_type));
    if (k == "dvar_indexed") {
      put(out, "dimensions", dimensions(d));
      put(out, "iterators", dimension_iterators(d));
      if (d.lower) {
        put(out, "lower_bound", bound(d.lower));
        put(out, "upper_bound", bound(d.upper));
      }
    }
  } else if (k == "dexpr" || k == "dexpr_indexed") {
    put(out, "var_type", text(d.elem_type));
    if (k == "dexpr_indexed") {
      put(out, "dimensions", dimensions(d));
      put(out, "iterators", dimension_iterators(d));
    }
    put(out, "expression", expr(d.body));
  } else if (k.rfind("parameter_", 0) == 0) {
    put(out, "value_type", text(d.elem_type));
    if (!d.dims.empty()) put(out, "dimensions", dimensions(d));
    if (d.init == Init::Value) put(out, "value", value(d.value));
  } else if (k == "range_declaration_inline") {
    put(out, "start", expr(d.start));
    put(out, "end", expr(d.end));
    if (d.init == Init::Ellipsis) put(out, "external", py::bool_(true));
  } else if (k == "typed_set" || k == "typed_set_external" || k == "set_declaration") {
    put(out, "value_type", text(d.elem_type));
    if (k == "typed_set") put(out, "value", value(d.value));
    if (k == "set_declaration") put(out, "value", list());
  } else if (k == "set_of_tuples" || k == "set_of_tuples_external" || k == "set_of_tuples_array_external") {
    put(out, "tuple_type", text(d.elem_type));
    if (k == "set_of_tuples_array_external") put(out, "dimensions", dimensions(d));
    if (k == "set_of_tuples") {
      py::object records = list();
      for (const DVal& t : d.value.items()) {
        py::object r = steal(PyDict_New());
        py::object items = list();
        for (const DVal& x : t.items()) append(items, value(x));
        put(r, "elements", items);
        append(records, r);
      }
      put(out, "value", records);
    } else if (k == "set_of_tuples_external" && d.init == Init::None) {
      put(out, "value", list());
    }
  } else if (k == "tuple_array" || k == "tuple_array_external") {
    put(out, "tuple_type", text(d.elem_type));
    put(out, "index_set", text(d.dims[0].name));
    put(out, "dimensions", dimensions(d));
  }
  put(out, "lineno", steal(PyLong_FromLong(d.line)));
  return out;
}

py::object Writer::value(const DVal& v) {
  switch (v.kind) {
    case DVal::Int:
    case DVal::Big:
    case DVal::Float:
    case DVal::Bool: return number(v);
    case DVal::Str: return text(v.s());
    case DVal::List:
    case DVal::Set: {
      poll_signals();
      const auto& items = v.items();
      py::object out = steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
      for (size_t k = 0; k < items.size(); ++k)
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k), value(items[k]).release().ptr());
      return out;
    }
    case DVal::Tuple: {
      const auto& items = v.items();
      py::object out = steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
      for (size_t k = 0; k < items.size(); ++k)
        PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k), value(items[k]).release().ptr());
      return out;
    }
    case DVal::Map: {
      py::object out = steal(PyDict_New());
      for (const auto& [key, val] : v.entries()) {
        py::object k = value(key);
        // Lists and maps cannot be keys: a list or set key becomes a tuple,
        // anything else its data text.
        if (PyList_Check(k.ptr())) k = steal(PyList_AsTuple(k.ptr()));
        else if (PyDict_Check(k.ptr())) k = text(data_text(key));
        py::object x = value(val);
        if (PyDict_SetItem(out.ptr(), k.ptr(), x.ptr()) < 0) throw py::error_already_set();
      }
      return out;
    }
    case DVal::Range: {
      py::object out = node("range_data");
      put(out, "start", value(v.items()[0]));
      put(out, "end", value(v.items()[1]));
      return out;
    }
    case DVal::Pending: return py::none();
  }
  return py::none();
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

}  // namespace

py::object data_value(const DVal& v) {
  CollectorPause pause;
  return Writer().value(v);
}

py::dict model_tree(Model&& m) {
  CollectorPause pause;
  Writer w;
  // Each part is freed once written: the native model and its Python tree
  // never both stand whole, so a large model peaks at about the larger of
  // the two rather than their sum.
  py::object decls = Writer::list();
  for (Decl& d : m.decls) {
    Writer::append(decls, w.declaration(d));
    d = Decl{};
    w.release_freed();
  }
  py::object objective = steal(PyDict_New());
  if (m.has_objective) {
    Writer::put(objective, "type", w.text(m.sense));
    Writer::put(objective, "expression", w.expr(m.objective));
    Writer::put_line(objective, m.objective_line);
    m.objective.reset();
  } else {
    // No objective: a feasibility problem, minimising zero.
    Writer::put(objective, "type", lit("minimize"));
    py::object zero = w.node("number");
    Writer::put(zero, "value", py::int_(0));
    Writer::put(objective, "expression", zero);
  }
  py::object constraints = Writer::list();
  std::vector<std::string> indices;
  for (Cons& c : m.constraints) {
    w.constraint_nodes(c, indices, constraints);
    c = Cons{};
    w.release_freed();
  }
  py::dict tree;
  Writer::put(tree, "declarations", decls);
  Writer::put(tree, "objective", objective);
  Writer::put(tree, "constraints", constraints);
  return tree;
}

py::dict data_dictionary(const DataFile& data) {
  CollectorPause pause;
  Writer w;
  py::dict out;
  for (const DataEntry& e : data.assignments) {
    py::object v = w.value(e.value);
    if (PyDict_SetItem(out.ptr(), w.text(e.name).ptr(), v.ptr()) < 0) throw py::error_already_set();
  }
  return out;
}

}  // namespace tarvo::opl
