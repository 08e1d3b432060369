// Expressions read as linear rows over scalar variables and cells, for the
// bounds the model's rows imply (logic/row_bounds.cpp) and for the forms
// of a difference of two sides the switched rows are written from
// (logic/bounds.hpp): its interval, its one column, its grid, its gap
// terms, the row with a huge coefficient cut down. Anything not linear
// reads as none.
#include "backends/gurobi/logic/linear_form.hpp"

#include <cmath>
#include <functional>
#include <sstream>

#include "common/interrupts.hpp"
#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/big_m.hpp"
#include "model/bound_propagation.hpp"
#include "model/dominant_coefficient.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/gurobi/decision_vars.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/logic/bounds.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/script_keys.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/loops.hpp"
#include "backends/gurobi/state/row_facts.hpp"

namespace tarvo::gurobi {

namespace {

// The truth every term of a count has, where its comparison's sides'
// bounds decide it whatever the iterators are; none otherwise.
std::optional<bool> every_term_truth(const BoundParts& g, const Value& body, const std::vector<std::string>& iterators);

// l - r, the node each column was read from kept.
LinearRow difference(LinearRow l, const LinearRow& r) {
  for (const auto& [name, a] : r.coefs) l.coefs[name] -= a;
  l.nodes.insert(r.nodes.begin(), r.nodes.end());
  l.constant -= r.constant;
  return l;
}

}  // namespace

loop_values::Domain domain_of(const BoundParts& g) {
  // (a loop over tuples writes each tuple in as its literal)
  return [&g](const Value& range) {
    std::optional<std::vector<Value>> values = loop_domain(g, range);
    return values ? values : tuple_domain(g, range);
  };
}

std::optional<LinearRow> linear_row(const BoundParts& g, const Value& node, TruthColumns* truths, bool any_cell) {
  DepthGuard guard("reading a linear row for its bounds");
  Value n = nodes::unwrap_parens(node);
  std::string_view k = nodes::kind_of(n);
  LinearRow out;
  if (truths && k == node_kind::kBinop && nodes::is_comparison_op(n.get("op"))) {
    const Value& l = n.at("left");
    const Value& r = n.at("right");
    if (!l.is_map() || !r.is_map()) return std::nullopt;
    std::ostringstream name;
    name << "?truth@" << static_cast<const void*>(&n.map());
    (*truths)[name.str()] = {&l.map(), &r.map(), n.at("op").as_str()};
    out.coefs[name.str()] = 1.0;
    out.nodes.emplace(name.str(), n);
    return out;
  }
  if (truths && (k == node_kind::kAnd || k == node_kind::kOr || k == node_kind::kNot || k == node_kind::kImplies)) {
    // A truth of logic: a column between 0 and 1 as well, that fixes no
    // comparison (it has no sides to be read by).
    std::ostringstream name;
    name << "?logic@" << static_cast<const void*>(&n.map());
    (*truths)[name.str()] = {&n.map(), nullptr, std::string()};
    out.coefs[name.str()] = 1.0;
    out.nodes.emplace(name.str(), n);
    return out;
  }
  // (a sum of numbers is read term by term below)
  if (k == node_kind::kSum && n.get("expression") && nodes::truth_valued(nodes::unwrap_parens(n.at("expression")))) {
    // A count of truths: a column between 0 and the number of terms, named
    // with that number. Over ranges of written numbers (no filter) the
    // terms are counted from the numbers; over sets and filters, while
    // the rows are read for their bounds, from the loop values.
    const Value* its = n.get("iterators");
    const Value* body = n.get("expression");
    if (!its || !its->is_sequence() || its->items().empty() || !body) return std::nullopt;
    if (!nodes::truth_valued(nodes::unwrap_parens(*body))) return std::nullopt;
    double terms = 1.0;
    bool written = n.get("index_constraint") == nullptr;
    std::vector<std::string> iterators;
    for (const Value& it : its->items()) {
      if (!it.is_map() || !it.get("iterator") || !it.at("iterator").is_str()) return std::nullopt;
      iterators.push_back(it.at("iterator").as_str());
      const Value* rng = it.get("range");
      if (!written || it.map().size() != 2 || !rng || nodes::kind_of(*rng) != node_kind::kRangeSpecifier) {
        written = false;
        continue;
      }
      std::optional<double> a = nodes::written_number(rng->get_or("start", Value()));
      std::optional<double> b = nodes::written_number(rng->get_or("end", Value()));
      if (!a || !b || std::floor(*a) != *a || std::floor(*b) != *b) written = false;
      else terms *= std::max(0.0, *b - *a + 1.0);
    }
    if (!written) {
      if (row_facts(g).unroll_budget == 0) return std::nullopt;
      size_t budget = row_facts(g).unroll_budget;
      terms = 0.0;
      const bool whole = loop_values::each_binding(
          *its, n.get("index_constraint"), domain_of(g), {}, [&](const loop_values::Bindings&) { terms += 1.0; },
          budget);
      if (!whole) return std::nullopt;
    }
    if (!std::isfinite(terms)) return std::nullopt;
    // Terms that all fail count none, terms that all hold count every one
    // (as the SciPy back end reads them).
    const std::optional<bool> each = every_term_truth(g, nodes::unwrap_parens(*body), iterators);
    const int64_t most = each == std::optional<bool>(false) ? 0 : static_cast<int64_t>(terms);
    const int64_t least = each == std::optional<bool>(true) ? most : 0;
    if (each) {
      // Every term decided: the count is a number, whatever reads it.
      out.constant = static_cast<double>(most);
      return out;
    }
    if (!truths) return std::nullopt;
    std::ostringstream name;
    name << "?count@" << static_cast<const void*>(&n.map()) << "#" << least << ":" << most;
    out.coefs[name.str()] = 1.0;
    out.nodes.emplace(name.str(), n);
    return out;
  }
  if (k == node_kind::kSum && row_facts(g).unroll_budget > 0) {
    // While the rows are read for their bounds: a sum over known values is
    // its terms, each with its loop values written in. (A term is a copy:
    // a truth in it fixes no truth of the model's own, so it is not read.)
    const Value* its = n.get("iterators");
    const Value* body = n.get("expression");
    if (!its || !body) return std::nullopt;
    bool read = true;
    const bool whole = loop_values::each_binding(
        *its, n.get("index_constraint"), domain_of(g), {},
        [&](const loop_values::Bindings& bound) {
          if (!read) return;
          std::optional<LinearRow> term = linear_row(g, loop_values::bind(*body, bound), nullptr, any_cell);
          if (!term) {
            read = false;
            return;
          }
          for (const auto& [name, a] : term->coefs) out.coefs[name] += a;
          out.nodes.insert(term->nodes.begin(), term->nodes.end());
          out.constant += term->constant;
        },
        row_facts(g).unroll_budget);
    if (!whole || !read) return std::nullopt;
    return out;
  }
  if (k == node_kind::kNumber) {
    const Value* v = n.get("value");
    if (!v || !v->is_number() || !std::isfinite(v->to_double())) return std::nullopt;
    out.constant = v->to_double();
    return out;
  }
  if (k == node_kind::kName) {
    const Value* v = n.get("value");
    if (!v || !v->is_str() || is_loop_variable(loop_scope(g), *v)) return std::nullopt;
    if (const Value* d = find_declaration(inputs(g), *v)) {
      if (d->node_type() == node_kind::kDvar) {
        out.coefs[v->as_str()] = 1.0;
        out.nodes.emplace(v->as_str(), n);
        return out;
      }
      if (d->node_type() == node_kind::kDvarIndexed) return std::nullopt;
    }
    const Value* datum = inputs(g).data_dict.is_map() ? inputs(g).data_dict.map().find(*v) : nullptr;
    if (!datum || !datum->is_number() || !std::isfinite(datum->to_double())) return std::nullopt;
    out.constant = datum->to_double();
    return out;
  }
  if (k == node_kind::kIndexedName) {
    const Value* base = n.get("name");
    const Value* d = base ? find_declaration(inputs(g), *base) : nullptr;
    if (d && d->node_type() != node_kind::kDvarIndexed && d->node_type() != node_kind::kDvar) {
      // A cell of data, once its loop values are written in.
      const std::optional<double> v = data_cell(g, n);
      if (!v) return std::nullopt;
      out.constant = *v;
      return out;
    }
    if (!d || d->node_type() != node_kind::kDvarIndexed) return std::nullopt;
    std::optional<std::string> key = constant_cell_key(n);
    if (!key && any_cell) {
      std::ostringstream name;
      name << base->as_str() << "[?" << static_cast<const void*>(&n.map()) << "]";
      key = name.str();
    }
    if (!key) return std::nullopt;
    out.coefs[*key] = 1.0;
    out.nodes.emplace(*key, n);
    return out;
  }
  if (k == node_kind::kUminus) {
    std::optional<LinearRow> inner = linear_row(g, n.at("value"), truths, any_cell);
    if (!inner) return std::nullopt;
    for (auto& [name, a] : inner->coefs) a = -a;
    inner->constant = -inner->constant;
    return inner;
  }
  if (k != node_kind::kBinop) return std::nullopt;
  const Value* op = n.get("op");
  if (!op || !op->is_str()) return std::nullopt;
  const std::string& o = op->as_str();
  std::optional<LinearRow> l = linear_row(g, n.at("left"), truths, any_cell);
  if (!l) return std::nullopt;
  std::optional<LinearRow> r = linear_row(g, n.at("right"), truths, any_cell);
  if (!r) return std::nullopt;
  if (o == "+" || o == "-") {
    const double s = o == "+" ? 1.0 : -1.0;
    for (const auto& [name, a] : r->coefs) l->coefs[name] += s * a;
    l->nodes.insert(r->nodes.begin(), r->nodes.end());
    l->constant += s * r->constant;
    return l;
  }
  auto scaled = [](LinearRow row, double c) -> std::optional<LinearRow> {
    if (!std::isfinite(c)) return std::nullopt;
    for (auto& [name, a] : row.coefs) a *= c;
    row.constant *= c;
    return row;
  };
  if (o == "*") {
    if (r->coefs.empty()) return scaled(*l, r->constant);
    if (l->coefs.empty()) return scaled(*r, l->constant);
    return std::nullopt;
  }
  if (o == "/" && r->coefs.empty() && r->constant != 0.0) return scaled(*l, 1.0 / r->constant);
  return std::nullopt;
}

bool whole_number_type(const Value* vt) {
  return nodes::text_is(vt, "int") || nodes::text_is(vt, "int+") || nodes::text_is(vt, "boolean");
}

bool whole_number_column(const Inputs& in, const Value& node) {
  const Value* base = nodes::kind_of(node) == node_kind::kName ? node.get("value") : node.get("name");
  const Value* d = base ? find_declaration(in, *base) : nullptr;
  return whole_number_type(d ? d->get("var_type") : nullptr);
}

std::optional<LinearRow> difference_row(const BoundParts& g, const Value& left, const Value& right, bool any_cell) {
  std::optional<LinearRow> l, r;
  try {
    l = linear_row(g, left, nullptr, any_cell);
    if (l) r = linear_row(g, right, nullptr, any_cell);
  } catch (const std::exception& e) {
    const HostError h = host_error(e);
    if (h.recursion || h.memory) throw;
    return std::nullopt;
  }
  if (!l || !r) return std::nullopt;
  return difference(std::move(*l), *r);
}

std::optional<std::string> constant_cell_key(const Value& node) {
  DepthGuard guard("reading the index of a cell");
  std::function<bool(const Value&, std::string&)> component = [&](const Value& d, std::string& text) {
    if (std::optional<Value> v = index_value(d)) {
      text += script_repr(*v);
      return true;
    }
    if (nodes::kind_of(d) == node_kind::kTupleLiteral) {
      const Value* els = d.get("elements");
      if (!els || !els->is_sequence()) return false;
      text += "<";
      bool first = true;
      for (const Value& x : els->items()) {
        if (!first) text += ",";
        first = false;
        if (!component(x, text)) return false;
      }
      text += ">";
      return true;
    }
    return false;
  };
  if (nodes::kind_of(node) != node_kind::kIndexedName) return std::nullopt;
  const Value* base = node.get("name");
  const Value* dims = node.get("dimensions");
  if (!base || !base->is_str() || !dims || !dims->is_sequence() || dims->items().empty()) return std::nullopt;
  std::string key = base->as_str() + "[";
  bool first = true;
  for (const Value& d : dims->items()) {
    if (!first) key += ",";
    first = false;
    if (!component(d, key)) return std::nullopt;
  }
  return key + "]";
}

namespace {

// Whether `node` reads one of `names` other than as an index of a cell.
bool reads_name(const Value& node, const std::vector<std::string>& names) {
  DepthGuard guard("reading a count's terms");
  if (node.is_map()) {
    if (nodes::kind_of(node) == node_kind::kName) {
      const Value* v = node.get("value");
      if (!v || !v->is_str()) return true;
      return std::find(names.begin(), names.end(), v->as_str()) != names.end();
    }
    if (nodes::kind_of(node) == node_kind::kIndexedName) return false;
    for (const auto& [key, child] : node.map().items())
      if (reads_name(child, names)) return true;
    return false;
  }
  if (node.is_sequence())
    for (const Value& child : node.items())
      if (reads_name(child, names)) return true;
  return false;
}

std::optional<bool> every_term_truth(const BoundParts& g, const Value& body,
                                     const std::vector<std::string>& iterators) {
  // One comparison of arithmetic, whose cells (whatever their index) are
  // read at the bounds their declaration gives every element.
  const Value* op = body.get("op");
  const Value* l = body.get("left");
  const Value* r = body.get("right");
  if (nodes::kind_of(body) != node_kind::kBinop || !nodes::is_comparison_op(op) || !l || !r) return std::nullopt;
  if (nodes::truth_valued(*l) || nodes::truth_valued(*r) || reads_name(*l, iterators) || reads_name(*r, iterators))
    return std::nullopt;
  std::optional<LinearRow> diff = difference_row(g, *l, *r, true);
  if (!diff || !std::isfinite(diff->constant)) return std::nullopt;
  Interval iv{diff->constant, diff->constant};
  for (const auto& [name, a] : diff->coefs) {
    if (a == 0.0) continue;
    if (!std::isfinite(a)) return std::nullopt;
    const Value& node = diff->nodes.at(name);
    if (nodes::kind_of(node) != node_kind::kIndexedName) return std::nullopt;
    add_scaled(iv, a, var_bounds_safe(g, node));
  }
  return switched::decided_by_interval(iv, op->as_str());
}

}  // namespace

std::optional<CutRow> cut_dominant_row(const EmitParts& g, const Value& left, const Value& right, bool at_least,
                                       double t, double margin, bool strict, bool must_hold) {
  // A cell a loop indexes (`a[i]` inside a forall) is a column of its own,
  // written with the loop variables as the script names them.
  std::optional<LinearRow> diff = difference_row(g, left, right, true);
  if (!diff) return std::nullopt;
  // left - right <= t as sum(a x) <= rhs (negated for >= t).
  const double s = at_least ? -1.0 : 1.0;
  double rhs = s * (t - diff->constant) + margin;
  std::vector<std::string> names;
  std::vector<std::pair<int64_t, double>> entries;
  std::vector<double> lo, hi;
  std::vector<char> integral;
  for (const auto& [name, a] : diff->coefs) {
    if (a == 0.0) continue;
    if (!std::isfinite(a)) return std::nullopt;
    const Value& node = diff->nodes.at(name);
    // (a strict row is cut over the bounds stated alone: the bounds the
    // rows imply may come from the very row the cut stands in for)
    Interval iv = strict || must_hold ? stated_bounds(g, node) : name_bounds(g, node);
    entries.emplace_back(static_cast<int64_t>(names.size()), s * a);
    names.push_back(name);
    lo.push_back(iv.first ? *iv.first : -propagation::kInfinity);
    hi.push_back(iv.second ? *iv.second : propagation::kInfinity);
    integral.push_back(whole_number_column(inputs(g), node));
  }
  if (entries.empty() || !std::isfinite(rhs)) return std::nullopt;
  if (!switched::dominant_integer_bound(
          entries, rhs, [&](int64_t j) { return lo[j]; }, [&](int64_t j) { return hi[j]; },
          [&](int64_t j) { return integral[j] != 0; }, strict))
    return std::nullopt;
  if ((strict || must_hold) && entries.size() > 1) {
    // Where the other terms keep a part: the row in the units of its gap,
    // the gap read at the size of what is left. (The column's bound alone
    // holds every value of them strictly: it is that bound.)
    std::vector<switched::GapTerm> terms;
    for (const auto& [j, a] : entries) terms.push_back({a, integral[j] != 0});
    if (!switched::any_continuous(terms)) return std::nullopt;
    const double unit = switched::into_gap_units(entries, rhs, [&](int64_t j) { return integral[j] != 0; }).unit;
    if (strict) rhs -= switched::continuous_gap(rhs, unit);
  }
  CutRow out;
  out.rhs = rhs;
  Value iters = Value::new_map();
  for (const Value* loops : {loop_scope(g).active_iterator_ranges ? &*loop_scope(g).active_iterator_ranges : nullptr,
                             &loop_scope(g).written_loop_vars})
    if (loops && loops->is_map())
      for (const auto& [name, range] : loops->map().items()) iters.map().set(name, name);
  double sup = 0.0;
  for (const auto& [j, a] : entries) {
    if (a == 0.0) continue;
    out.text += (out.text.empty() ? "" : " + ") + float_repr(a) + " * " +
                traverse_expression(g, diff->nodes.at(names[j]), iters);
    const double end = a > 0 ? hi[j] : lo[j];
    sup = std::isfinite(sup) && std::isfinite(end) ? sup + a * end : propagation::kInfinity;
  }
  if (out.text.empty()) out.text = "gp.LinExpr()";
  if (std::isfinite(sup)) out.reach = sup - rhs;
  return out;
}

std::optional<double> difference_constant(const BoundParts& g, const Value& left, const Value& right) {
  std::optional<LinearRow> diff = difference_row(g, left, right, true);
  if (!diff || !std::isfinite(diff->constant)) return std::nullopt;
  return diff->constant;
}

std::vector<switched::GapTerm> gap_terms(const BoundParts& g, const Value& left, const Value& right) {
  std::vector<switched::GapTerm> terms;
  std::optional<LinearRow> diff = difference_row(g, left, right, true);
  if (!diff) return terms;
  for (const auto& [name, a] : diff->coefs)
    if (a != 0.0) terms.push_back({a, whole_number_column(inputs(g), diff->nodes.at(name))});
  return terms;
}

namespace {

// The least magnitude of the coefficients of continuous variables in
// `node`, times `scale`, over the intervals the data takes in the loops:
// infinite where it has none; none where a term is not read (a product of
// variables, a coefficient whose interval holds 0, a sum over its own loop).
// The least magnitude other than 0 a data expression takes: of a number,
// of the numbers of data given by name (over all its cells, which holds
// over any loop), and of a product or negation of those; none otherwise.
// Where the data has either sign over a loop, its interval holds 0 and
// says nothing of the least.
std::optional<double> least_magnitude(const BoundParts& g, const Value& node) {
  DepthGuard guard("reading the least magnitude of a data expression");
  Value n = nodes::unwrap_parens(node);
  std::string_view k = nodes::kind_of(n);
  if (k == node_kind::kNumber) {
    const Value* v = n.get("value");
    if (!v || !v->is_number() || !std::isfinite(v->to_double()) || v->to_double() == 0.0) return std::nullopt;
    return std::fabs(v->to_double());
  }
  if (k == node_kind::kName || k == node_kind::kIndexedName) {
    const Value* base = n.get(k == node_kind::kName ? "value" : "name");
    if (!base || !base->is_str() || is_loop_variable(loop_scope(g), *base)) return std::nullopt;
    return least_data_magnitude(g, *base);
  }
  if (k == node_kind::kUminus) return least_magnitude(g, n.at("value"));
  if (k == node_kind::kBinop) {
    const Value* op = n.get("op");
    if (!op || !op->is_str() || op->as_str() != "*") return std::nullopt;
    std::optional<double> a = least_magnitude(g, n.at("left"));
    std::optional<double> b = a ? least_magnitude(g, n.at("right")) : std::nullopt;
    if (!b) return std::nullopt;
    return *a * *b;
  }
  return std::nullopt;
}

std::optional<double> least_continuous_coefficient(const BoundParts& g, const Value& node, double scale) {
  DepthGuard guard("reading the coefficients of a comparison");
  Value n = nodes::unwrap_parens(node);
  if (!n.is_map()) return std::nullopt;
  const Inputs& in = inputs(g);
  if (!expr_depends_on_decision_var(in, n)) return propagation::kInfinity;
  std::string_view k = nodes::kind_of(n);
  if (k == node_kind::kName || k == node_kind::kIndexedName)
    return whole_number_column(in, n) ? propagation::kInfinity : std::fabs(scale);
  if (k == node_kind::kUminus) return least_continuous_coefficient(g, n.at("value"), scale);
  if (k != node_kind::kBinop) return std::nullopt;
  const Value* op = n.get("op");
  const std::string o = op && op->is_str() ? op->as_str() : std::string();
  const Value &l = n.at("left"), &r = n.at("right");
  if (o == "+" || o == "-") {
    std::optional<double> a = least_continuous_coefficient(g, l, scale);
    std::optional<double> b = a ? least_continuous_coefficient(g, r, scale) : std::nullopt;
    if (!b) return std::nullopt;
    return std::min(*a, *b);
  }
  if (o == "*" || o == "/") {
    const bool left_data = !expr_depends_on_decision_var(in, l);
    if (o == "/" && left_data) return std::nullopt;
    if (!left_data && expr_depends_on_decision_var(in, r)) return std::nullopt;
    std::optional<Interval> factor = bounds_rec(g, left_data ? l : r);
    if (!factor || !factor->first || !factor->second) return std::nullopt;
    const double lo = *factor->first, hi = *factor->second;
    if (o == "*" && std::isfinite(lo) && std::isfinite(hi) && lo <= 0.0 && hi >= 0.0) {
      // (a coefficient of either sign over the loop: its least magnitude
      // from the data's numbers; an element at 0 has no such term)
      std::optional<double> least = least_magnitude(g, left_data ? l : r);
      if (!least || !std::isfinite(*least)) return std::nullopt;
      return least_continuous_coefficient(g, left_data ? r : l, scale * *least);
    }
    if (!std::isfinite(lo) || !std::isfinite(hi) || (lo <= 0.0 && hi >= 0.0)) return std::nullopt;
    const double least = std::min(std::fabs(lo), std::fabs(hi)), most = std::max(std::fabs(lo), std::fabs(hi));
    return least_continuous_coefficient(g, left_data ? r : l, o == "*" ? scale * least : scale / most);
  }
  return std::nullopt;
}

}  // namespace

double strict_gap_unit(const BoundParts& g, const Value& left, const Value& right) {
  const std::vector<switched::GapTerm> terms = gap_terms(g, left, right);
  if (!terms.empty()) return switched::gap_unit(terms);
  std::optional<double> l = least_continuous_coefficient(g, left, 1.0);
  std::optional<double> r = l ? least_continuous_coefficient(g, right, 1.0) : std::nullopt;
  return r ? std::min({1.0, *l, *r}) : 1.0;
}

bool tiny_data_coefficients(const BoundParts& g, const Value& left, const Value& right) {
  return gap_terms(g, left, right).empty() && strict_gap_unit(g, left, right) < kTinyCoefficient;
}

bool gap_by_instance(const BoundParts& g, const Value& left, const Value& right, bool continuous) {
  return continuous && gap_terms(g, left, right).empty();
}

std::string gap_units_row(const std::string& difference, std::string_view sense, const std::string& side, bool strict) {
  return "_tarvo_gap_units(" + difference + ", '" + std::string(sense) + "', " + side +
         (strict ? ", strict=True)" : ")");
}

std::optional<Interval> linear_interval(const BoundParts& g, const Value& left, const Value& right) {
  std::optional<LinearRow> diff = difference_row(g, left, right, false);
  if (!diff || !std::isfinite(diff->constant)) return std::nullopt;
  Interval out{diff->constant, diff->constant};
  for (const auto& [name, a] : diff->coefs) {
    if (a == 0.0) continue;
    if (!std::isfinite(a)) return std::nullopt;
    add_scaled(out, a, name_bounds(g, diff->nodes.at(name)));
  }
  return out;
}

std::optional<OneColumn> one_column_form(const BoundParts& g, const Value& left, const Value& right) {
  std::optional<LinearRow> diff = difference_row(g, left, right, false);
  if (!diff) return std::nullopt;
  std::optional<OneColumn> out;
  for (const auto& [name, a] : diff->coefs) {
    if (a == 0.0) continue;
    if (out) return std::nullopt;
    const Value& node = diff->nodes.at(name);
    out = OneColumn{name, a, diff->constant, name_bounds(g, node), whole_number_column(inputs(g), node)};
  }
  return out;
}

std::optional<GridForm> grid_form(const BoundParts& g, const Value& left, const Value& right) {
  std::optional<LinearRow> diff = difference_row(g, left, right, true);
  if (!diff) return std::nullopt;
  std::vector<double> coefficients;
  for (const auto& [name, a] : diff->coefs) {
    if (a == 0.0) continue;
    if (!whole_number_column(inputs(g), diff->nodes.at(name))) return std::nullopt;
    coefficients.push_back(a);
  }
  const double step = switched::grid_step(coefficients);
  const double constant = diff->constant;
  if (!(step > 0.0) || !std::isfinite(constant)) return std::nullopt;
  return GridForm{step, constant, std::move(coefficients)};
}

}  // namespace tarvo::gurobi
