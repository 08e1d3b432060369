// Range bounds of the data section: bound expressions (numbers, names of
// scalar data, + - * and floor division) as whole numbers, with the strict
// and tolerant rules of the section's readers, and the first and last value
// of a range dimension.
#include "backends/gurobi/data/section_run.hpp"
#include "common/builtins.hpp"
#include "common/fault_place.hpp"
#include "common/pyrepr.hpp"
#include "model/name_refs.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::gurobi::data {

namespace {

// int() of a bound value: a whole number of 64 bits, else a fault that says
// what the value is (as the other back end says it).
int64_t whole_number(const Value& v, const char* what = "A range bound") { return py_int(v, what); }

int64_t apply(int64_t l, int64_t r, char op) {
  int64_t out = 0;
  switch (int_arith(l, r, op, out)) {
    case IntFault::None: return out;
    case IntFault::ZeroDivision: throw data_fault("Division by zero in a range bound");
    case IntFault::Overflow: break;
  }
  throw data_fault("A range bound is out of the 64-bit range");
}

}  // namespace

int64_t eval_bound(const Value& expr, const Value& data, bool strict) {
  DepthGuard guard(" while evaluating a range bound");
  std::string_view kind;
  if (strict) {
    if (!expr.is_map()) throw TypeError("'" + expr.type_name() + "' object is not subscriptable");
    const Value& t = expr.at("type");
    kind = t.is_str() ? std::string_view(t.as_str()) : std::string_view();
  } else {
    if (!expr.is_map()) throw data_fault("Unsupported range bound expr: " + repr_clipped(expr));
    kind = expr.node_type();
  }
  if (kind == node_kind::kNumber) return whole_number(expr.at("value"));
  if (kind == node_kind::kName) {
    const Value& name = expr.at("value");
    const Value* v = data.map().find(name);
    if (!v) throw data_fault("The range bound '" + str_clipped(name, 60) + "' names no data");
    return whole_number(*v, ("The range bound '" + str_clipped(name, 60) + "'").c_str());
  }
  if (kind == node_kind::kBinop) {
    const Value& op = expr.at("op");
    int64_t l = eval_bound(expr.at("left"), data, strict);
    int64_t r = eval_bound(expr.at("right"), data, strict);
    std::string o = op.is_str() ? op.as_str() : std::string();
    if (o == "+" || o == "-" || o == "*" || o == "/") return apply(l, r, o[0]);
    if (strict) throw data_fault("Unsupported binop in range bound expr: " + str_clipped(op, 60));
  }
  throw data_fault("Unsupported range bound expr: " + repr_clipped(name_refs::as_written(expr)));
}

std::pair<int64_t, int64_t> get_range_bounds(Run& run, const Value& dim) {
  const Value* start = dim.get("start");
  const Value* end = dim.get("end");
  if (start && end && start->is_map() && end->is_map())
    return {eval_bound(*start, run.working, false), eval_bound(*end, run.working, false)};
  const Value* name = dim.get("name");
  Value n = name ? *name : Value();
  if (const Value* decl = run.find_decl(n, {node_kind::kRangeInline}); decl && decl->is_map())
    return {eval_bound(decl->at("start"), run.working, false), eval_bound(decl->at("end"), run.working, false)};
  const Value* entry = run.working.map().find(n);
  if (entry && entry->is_map() && entry->node_type() == node_kind::kRangeData)
    return {whole_number(entry->at("start")), whole_number(entry->at("end"))};
  throw SemanticError("Named range '" + name_text(n) + "' has no bounds.");
}

}  // namespace tarvo::gurobi::data
