// Sums: the body is evaluated for every combination of the iterators' values
// that passes the filter, and the terms are added up. Loop variables are bound
// in one working environment per sum (a copy of the sum's own environment),
// overwritten from one combination to the next, so no environment is copied
// per term. A term or filter that cannot be evaluated (an entry the data
// does not give) is an error, as it is wherever else it stands.
#include "common/interrupts.hpp"
#include "common/pyrepr.hpp"
#include "common/builtins.hpp"
#include "model/data_shapes.hpp"
#include "backends/scipy/eval/evaluator.hpp"
#include "backends/scipy/filter_matches.hpp"
#include "common/value.hpp"
#include "backends/scipy/logging.hpp"
#include "backends/scipy/index_evaluation.hpp"
#include "backends/scipy/iterators.hpp"

namespace tarvo::scipy {

namespace {

// The sums being evaluated on this thread. Evaluating a node reads only the
// nodes below it, so a sum met again inside its own evaluation contains
// itself (its filter or its body is the sum): a RecursionError at once,
// before each level lists the sum's domain again (minutes and gigabytes
// over a large set).
thread_local std::vector<const void*> active_sums;

class ActiveSum {
 public:
  explicit ActiveSum(const Value& expr) : id_(expr.identity()) {
    if (!id_) return;
    for (const void* a : active_sums)
      if (a == id_) {
        host_recursion_error("maximum recursion depth exceeded while evaluating a sum that contains itself");
      }
    active_sums.push_back(id_);
  }
  ~ActiveSum() {
    if (id_) active_sums.pop_back();
  }
  ActiveSum(const ActiveSum&) = delete;
  ActiveSum& operator=(const ActiveSum&) = delete;

 private:
  const void* id_;
};

}  // namespace


bool Evaluator::sum_index_constraint_satisfied(const Value& expr, const Value& env2) {
  const Value* filter = expr.get("index_constraint");
  if (!filter || filter->is_none()) return true;
  bool keep = filter_holds(g_, *filter, env2);
  if (module_log(g_).debug_on())
    module_log(g_).debug("[SCIPY_SUM] index_constraint=" + str(*filter) + ", env2=" + str(env2) +
                         ", cond_val=" + (keep ? "True" : "False"));
  return keep;
}

LinearForm Evaluator::eval_sum(const Value& expr, const Value& env) {
  ActiveSum active(expr);
  const Value& iterators = expr.at("iterators");
  auto [vars, ranges] = unroll_iterators(g_, iterators, env);
  std::vector<std::vector<Value>> domains;
  domains.reserve(ranges.size());
  for (const Value& r : ranges) domains.push_back(iterate_items(r));

  LinearForm total;
  total.constant = Value::real(0.0);
  for (const auto& d : domains)
    if (d.empty()) return total;

  Value work = copy_map(env);
  MapObj& w = work.map();
  double running = 0.0;
  std::string running_text;
  bool text = false;
  auto add_term = [&] {
    if (!sum_index_constraint_satisfied(expr, work)) return;
    LinearForm term = operand(expr.at("expression"), work);
    if (term.coef_node.is_map()) {
      const Value& n = term.coef_node.at("name");
      total.coefs.add(n.is_str() ? n.as_str() : str(n), 1.0);
    } else {
      for (const auto& [name, coef] : term.coefs.items()) total.coefs.add(name, coef);
    }
    const Value& c = term.constant;
    if (text || c.is_str() || c.is_tuple()) {
      std::string before = text ? running_text : str(Value::real(running));
      running_text = "(" + before + ") + (" + str(c) + ")";
      text = true;
    } else if (c.is_number()) {
      running += c.to_double();
    }
  };

  if (domains.empty()) {  // no iterators: one term
    poll_signals();
    add_term();
    total.constant = text ? Value::str(running_text) : Value::real(running);
    return total;
  }
  // The last iterator moves fastest; a filter that picks its values (over
  // the integers it runs through) leaves the others out.
  const size_t last = domains.size() - 1;
  std::optional<FilterMatch> match;
  std::shared_ptr<const std::vector<Value>> last_values;
  std::optional<int64_t> int_start;
  if (const Value* filter = expr.get("index_constraint"); filter && !filter->is_none()) {
    match = plan_filter_match(*filter, vars[last]);
    const std::vector<Value>& d = domains[last];
    bool consecutive = match.has_value() && d.front().is_int();
    int64_t next = 0;
    for (size_t k = 0; consecutive && k < d.size(); ++k)
      consecutive = d[k].is_int() && !__builtin_add_overflow(d.front().as_int(), static_cast<int64_t>(k), &next) &&
                    d[k].as_int() == next;
    if (consecutive) {
      int_start = d.front().as_int();
      last_values = std::make_shared<const std::vector<Value>>(d);
    } else {
      match.reset();
    }
  }

  std::vector<size_t> pos(last, 0);
  for (size_t k = 0; k < last; ++k) w.set(vars[k], domains[k][0]);
  while (true) {
    std::optional<std::vector<size_t>> picked;
    if (match) picked = filter_matches(g_, *match, work, last_values, int_start, false);
    if (picked) {
      for (size_t k : *picked) {
        poll_signals();
        w.set(vars[last], domains[last][k]);
        add_term();
      }
    } else {
      for (const Value& v : domains[last]) {
        poll_signals();
        w.set(vars[last], v);
        add_term();
      }
    }
    // Next prefix of the other iterators.
    size_t k = last;
    bool advanced = false;
    while (k > 0 && !advanced) {
      --k;
      if (++pos[k] < domains[k].size()) {
        w.set(vars[k], domains[k][pos[k]]);
        for (size_t j = k + 1; j < last; ++j) {
          pos[j] = 0;
          w.set(vars[j], domains[j][0]);
        }
        advanced = true;
      }
    }
    if (!advanced) break;
  }
  total.constant = text ? Value::str(running_text) : Value::real(running);
  return total;
}

}  // namespace tarvo::scipy
