// Matches of a filter on the last iterator of a loop (see filter_matches.hpp).
// Only what surely fails is skipped: a side that cannot be evaluated, a
// value that is not a plain number (or, where truth values over text are
// decided, a text), a key the index cannot hold: then every value is tested,
// as before.
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "backends/scipy/linear_form.hpp"
#include "backends/scipy/filter_matches.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "common/value.hpp"
#include "backends/scipy/state/domain_tables.hpp"
#include "backends/scipy/evaluation.hpp"
#include "model/build_place.hpp"
#include "model/node_kinds.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

namespace {

// Sides larger than this are tested per value, as any other filter.
constexpr size_t kNodeBudget = 4096;

bool is_name(const Value& node, const Value& var) {
  if (!node.is_map() || node.node_type() != node_kind::kName) return false;
  const Value* v = node.get("value");
  return v && v->is_str() && var.is_str() && v->as_str() == var.as_str();
}

// Whether any text inside the node is the iterator's name; each container
// is read once, so shared subtrees and cycles cost one visit.
bool mentions(const Value& node, const Value& var, std::unordered_set<const void*>& seen) {
  if (node.is_str()) return node.as_str() == var.as_str();
  if (!node.is_sequence() && !node.is_map()) return false;
  if (!seen.insert(node.identity()).second) return false;
  if (seen.size() > kNodeBudget) return true;  // too large to tell: as if it did
  if (node.is_sequence()) {
    for (const Value& x : node.items())
      if (mentions(x, var, seen)) return true;
    return false;
  }
  bool hit = false;
  node.map().for_each(
      [&](const Value& k, const Value& v) { hit = hit || mentions(k, var, seen) || mentions(v, var, seen); });
  return hit;
}

bool mentions(const Value& node, const Value& var) {
  std::unordered_set<const void*> seen;
  return mentions(node, var, seen);
}

// The iterator's coefficient in a sum of it, names and numbers; nothing for
// any other shape.
std::optional<int64_t> affine_coef(const Value& node, const Value& var, size_t& budget, int depth = 0) {
  if (depth > 100 || !node.is_map() || budget-- == 0) return std::nullopt;
  std::string_view t = node.node_type();
  if (t == node_kind::kNumber) return 0;
  if (t == node_kind::kName) return is_name(node, var) ? 1 : 0;
  if (t == node_kind::kParens) {
    const Value* e = node.get("expression");
    return e ? affine_coef(*e, var, budget, depth + 1) : std::nullopt;
  }
  if (t == node_kind::kUminus) {
    const Value* e = node.get("value");
    auto c = e ? affine_coef(*e, var, budget, depth + 1) : std::nullopt;
    if (c) return -*c;
    return std::nullopt;
  }
  if (t == node_kind::kBinop) {
    const Value* op = node.get("op");
    const Value* l = node.get("left");
    const Value* r = node.get("right");
    if (!op || !op->is_str() || !l || !r) return std::nullopt;
    bool plus = op->as_str() == "+", minus = op->as_str() == "-";
    if (!plus && !minus) return std::nullopt;
    auto a = affine_coef(*l, var, budget, depth + 1), b = affine_coef(*r, var, budget, depth + 1);
    if (!a || !b) return std::nullopt;
    return plus ? *a + *b : *a - *b;
  }
  return std::nullopt;
}

bool is_field_of(const Value& node, const Value& var) {
  if (!node.is_map() || node.node_type() != node_kind::kFieldAccess) return false;
  const Value* base = node.get("base");
  const Value* field = node.get("field");
  return base && field && field->is_str() && is_name(*base, var);
}

// Kinds an expression free of the iterator may have to be evaluated ahead:
// they read values and make nothing.
bool plain_expression(const Value& node, size_t& budget, int depth = 0) {
  if (depth > 100 || !node.is_map() || budget-- == 0) return false;
  std::string_view t = node.node_type();
  if (t == node_kind::kNumber || t == node_kind::kName || t == node_kind::kStringLiteral) return true;
  if (t == node_kind::kParens) {
    const Value* e = node.get("expression");
    return e && plain_expression(*e, budget, depth + 1);
  }
  if (t == node_kind::kUminus) {
    const Value* e = node.get("value");
    return e && plain_expression(*e, budget, depth + 1);
  }
  if (t == node_kind::kFieldAccess) {
    const Value* base = node.get("base");
    return base && plain_expression(*base, budget, depth + 1);
  }
  if (t == node_kind::kIndexedName) {
    const Value* dims = node.get("dimensions");
    if (!dims || !dims->is_sequence()) return false;
    for (const Value& d : dims->items())
      if (!d.is_map()) return false;
    return true;
  }
  if (t == node_kind::kBinop) {
    const Value* op = node.get("op");
    const Value* l = node.get("left");
    const Value* r = node.get("right");
    if (!op || !op->is_str() || !l || !r) return false;
    const std::string& o = op->as_str();
    if (o != "+" && o != "-" && o != "*") return false;
    return plain_expression(*l, budget, depth + 1) && plain_expression(*r, budget, depth + 1);
  }
  return false;
}

// The value one side of `==` compares: a name bound by the loops compares
// its own value.
std::optional<Value> side_value(const EvalParts& g, const Value& side, const Value& env) {
  if (side.is_map() && side.node_type() == node_kind::kName)
    if (const Value* ident = side.get("value"); ident && ident->is_str())
      if (const Value* bound = env.map().find(*ident)) return *bound;
  LinearForm f = eval_expr(g, side, env);
  if (!f.ground()) return std::nullopt;
  return f.constant;
}

constexpr double kExact = 1099511627776.0;  // 2^40: sums of such values stay exact to far below 1

}  // namespace

std::optional<FilterMatch> plan_filter_match(const Value& filter, const Value& last_var) {
  if (!last_var.is_str() || !filter.is_map() || filter.node_type() != node_kind::kBinop) return std::nullopt;
  const Value* op = filter.get("op");
  if (!op || !op->is_str() || op->as_str() != "==") return std::nullopt;
  const Value* l = filter.get("left");
  const Value* r = filter.get("right");
  if (!l || !r) return std::nullopt;
  for (int flip = 0; flip < 2; ++flip) {
    const Value& with = flip ? *r : *l;
    const Value& other = flip ? *l : *r;
    size_t budget = kNodeBudget;
    if (!mentions(with, last_var) || mentions(other, last_var) || !plain_expression(other, budget)) continue;
    FilterMatch m;
    m.var = last_var;
    m.with_var = with;
    m.other = other;
    if (is_field_of(with, last_var)) {
      m.kind = FilterMatch::Kind::Field;
      return m;
    }
    budget = kNodeBudget;
    if (auto c = affine_coef(with, last_var, budget); c && *c != 0) {
      m.kind = FilterMatch::Kind::Affine;
      m.coef = *c;
      return m;
    }
  }
  return std::nullopt;
}

struct DomainTables::FilterIndexes {
  struct Entry {
    Value node;  // held, as the domain: their identities are the keys
    std::shared_ptr<const std::vector<Value>> domain;
    FieldIndex index;
  };
  std::unordered_map<const void*, std::unordered_map<const void*, Entry>> by_domain;
};

namespace {

// An integral number as the index key; nothing for any other value.
std::optional<int64_t> int_key(const Value& v);

FieldIndex build_index_of(const EvalParts& g, const FilterMatch& plan, Value& env, const std::vector<Value>& domain) {
  FieldIndex idx;
  MapObj& w = env.map();
  bool first = true;
  for (size_t k = 0; k < domain.size(); ++k) {
    w.set(plan.var, domain[k]);
    LinearForm f = eval_expr(g, plan.with_var, env);
    if (!f.ground()) return {};
    const Value& v = f.constant;
    bool text = v.is_str();
    if (first) idx.texts = text;
    first = false;
    if (text != idx.texts) return {};
    if (text) {
      idx.by_text[v.as_str()].push_back(k);
    } else {
      std::optional<int64_t> key = v.is_number() ? int_key(v) : std::nullopt;
      if (!key) return {};
      idx.by_int[*key].push_back(k);
    }
  }
  idx.usable = true;
  return idx;
}

std::optional<int64_t> int_key(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int();
  if (v.is_float()) {
    double d = v.to_double();
    if (std::isfinite(d) && std::fabs(d) < kExact && d == std::floor(d)) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

FieldIndex build_index(const EvalParts& g, const FilterMatch& plan, Value& env, const std::vector<Value>& domain) {
  try {
    return build_index_of(g, plan, env, domain);
  } catch (...) {
    if (!is_ordinary_error(std::current_exception())) throw;
    clear_fault_place();
    return {};
  }
}

}  // namespace

const FieldIndex* field_index(const EvalParts& g, const FilterMatch& plan, Value& env,
                              const std::shared_ptr<const std::vector<Value>>& values) {
  if (plan.kind != FilterMatch::Kind::Field) return nullptr;
  if (!domain_tables(g).filter_indexes_)
    domain_tables(g).filter_indexes_ = std::make_shared<DomainTables::FilterIndexes>();
  auto& per_domain = domain_tables(g).filter_indexes_->by_domain[values.get()];
  auto it = per_domain.find(plan.with_var.identity());
  if (it == per_domain.end()) {
    MapObj& w = env.map();
    const Value* saved = w.find(plan.var);
    Value before = saved ? *saved : Value();
    const bool had = saved != nullptr;
    FieldIndex idx = build_index(g, plan, env, *values);
    if (had) w.set(plan.var, before);
    else w.erase(plan.var);
    it = per_domain
             .emplace(plan.with_var.identity(),
                      DomainTables::FilterIndexes::Entry{plan.with_var, values, std::move(idx)})
             .first;
  }
  return it->second.index.usable ? &it->second.index : nullptr;
}

std::optional<std::vector<size_t>> filter_matches(const EvalParts& g, const FilterMatch& plan, Value& env,
                                                  const std::shared_ptr<const std::vector<Value>>& values,
                                                  std::optional<int64_t> int_start, bool cached) {
  const std::vector<Value>& domain = *values;
  if (domain.empty()) return std::nullopt;
  if (plan.kind == FilterMatch::Kind::Affine && !int_start) return std::nullopt;
  if (plan.kind == FilterMatch::Kind::Field && !cached) return std::nullopt;
  MapObj& w = env.map();
  const Value* saved = w.find(plan.var);
  Value before = saved ? *saved : Value();
  bool had = saved != nullptr;
  auto restore = [&] {
    if (had) w.set(plan.var, before);
    else w.erase(plan.var);
  };
  std::optional<std::vector<size_t>> out;
  try {
    std::optional<Value> r = side_value(g, plan.other, env);
    if (!r) {
      restore();
      return std::nullopt;
    }
    if (plan.kind == FilterMatch::Kind::Affine) {
      if (!r->is_number()) {
        restore();
        return std::nullopt;
      }
      const int64_t s = *int_start;
      const int64_t e = s + (static_cast<int64_t>(domain.size()) - 1);  // (the last value: no overflow on the way)
      w.set(plan.var, domain[0]);
      std::optional<Value> l0 = side_value(g, plan.with_var, env);
      restore();
      if (!l0 || !l0->is_number()) return std::nullopt;
      const double lv = l0->to_double(), rv = r->to_double();
      if (std::fabs(static_cast<double>(s)) >= kExact || std::fabs(static_cast<double>(e)) >= kExact ||
          std::fabs(lv) >= kExact || !std::isfinite(lv))
        return std::nullopt;
      out.emplace();
      if (std::isnan(rv) || std::isinf(rv)) return out;  // equal to no finite value
      if (std::fabs(rv) >= kExact) return std::nullopt;
      const double x = static_cast<double>(s) + (rv - lv) / static_cast<double>(plan.coef);
      const double j = std::nearbyint(x);
      // Off the integers by more than rounding: no integer solves it.
      if (std::fabs(x - j) > 1e-3) return out;
      if (j >= static_cast<double>(s) && j <= static_cast<double>(e)) out->push_back(static_cast<size_t>(j - s));
      return out;
    }
    // A field of a tuple: the index of the domain under this field.
    restore();
    const FieldIndex* found = field_index(g, plan, env, values);
    if (!found) return std::nullopt;
    const FieldIndex& idx = *found;
    out.emplace();
    if (idx.texts) {
      // Texts compare as texts only where truth values over text are decided.
      if (!r->is_str() || !g.modes.symbolic_bool) return std::nullopt;
      if (auto hit = idx.by_text.find(r->as_str()); hit != idx.by_text.end()) *out = hit->second;
      return out;
    }
    if (!r->is_number()) return std::nullopt;
    std::optional<int64_t> key = int_key(*r);
    if (!key) {
      double d = r->to_double();
      // Past the exact range an integral float may still equal an int key.
      if (std::isfinite(d) && std::fabs(d) >= kExact) return std::nullopt;
      return out;  // not integral: equal to no key
    }
    if (auto hit = idx.by_int.find(*key); hit != idx.by_int.end()) *out = hit->second;
    return out;
  } catch (...) {
    restore();
    if (!is_ordinary_error(std::current_exception())) throw;
    // The scan meets the same failure where it belongs.
    clear_fault_place();
    return std::nullopt;
  }
}

}  // namespace tarvo::scipy
