// Index texts: an index of a parameter reference given as text is read, in
// this order, as a Python literal, as index arithmetic over loop variables and
// scalar data (+, -, *, //, unary minus, tuples), and as an integer; a text no
// reading accepts is its own index. The shapes met in models (numbers, quoted
// texts, names, small arithmetic, tuples) are read natively; any other text
// goes to Python's own parser, so that what is accepted and refused is exactly
// what Python's `ast` accepts and refuses.
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "common/literal_eval.hpp"
#include "common/pyrepr.hpp"
#include "common/builtins.hpp"
#include "model/data_shapes.hpp"
#include "common/value.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/host.hpp"
#include "backends/scipy/lookups.hpp"
#include "backends/scipy/pass_parts.hpp"

namespace tarvo::scipy {

namespace {

using pytext::Node;
using pytext::Parse;
using pytext::parse_text;

// ---- index arithmetic -----------------------------------------------------------------

struct Arith {
  const ModelInput& input;
  const Value& env;

  // Ok with a number or tuple; Fail; Unknown when exact integers leave 64 bits.
  Reading eval(const Node& n, Value& out) const {
    switch (n.kind) {
      case Node::Int: out = Value::integer(n.i); return Reading::Ok;
      case Node::Float: out = Value::real(n.f); return Reading::Ok;
      case Node::True: out = Value::integer(1); return Reading::Ok;
      case Node::False: out = Value::integer(0); return Reading::Ok;
      case Node::Str:
      case Node::None: return Reading::Fail;  // not numeric
      case Node::Name: {
        Value key = Value::str(n.text);
        const Value* bound = env.map().find(key);
        const Value* data = bound ? nullptr : input.data_dict.map().find(key);
        const Value* v = bound ? bound : data;
        if (!v) return Reading::Fail;  // the name itself, a text
        if (v->is_bool()) {
          out = Value::integer(v->as_bool() ? 1 : 0);
          return Reading::Ok;
        }
        if (v->is_int()) {
          out = *v;
          return Reading::Ok;
        }
        if (v->is_float()) {
          out = integral_normalised(*v);
          return out.kind() == Kind::BigInt ? Reading::Unknown : Reading::Ok;
        }
        if (v->kind() == Kind::BigInt) return Reading::Unknown;
        return Reading::Fail;
      }
      case Node::Tuple: {
        std::vector<Value> items;
        for (const Node& k : n.kids) {
          Value v;
          Reading r = eval(k, v);
          if (r != Reading::Ok) return r;
          items.push_back(std::move(v));
        }
        out = Value::tuple(std::move(items));
        return Reading::Ok;
      }
      case Node::Pos: return Reading::Fail;  // only unary minus is admitted
      case Node::Neg: {
        Value v;
        Reading r = eval(n.kids[0], v);
        if (r != Reading::Ok) return r;
        if (v.is_int()) {
          if (v.as_int() == std::numeric_limits<int64_t>::min()) return Reading::Unknown;
          out = Value::integer(-v.as_int());
          return Reading::Ok;
        }
        if (v.is_float()) {
          out = Value::real(-v.as_float());
          return Reading::Ok;
        }
        return Reading::Fail;  // a tuple has no negation
      }
      case Node::Add:
      case Node::Sub:
      case Node::Mul:
      case Node::FloorDiv: {
        Value a, b;
        Reading r = eval(n.kids[0], a);
        if (r != Reading::Ok) return r;
        r = eval(n.kids[1], b);
        if (r != Reading::Ok) return r;
        if (!(a.is_int() || a.is_float()) || !(b.is_int() || b.is_float())) return Reading::Fail;
        if (a.is_int() && b.is_int()) {
          int64_t z = 0;
          const char op = n.kind == Node::Add ? '+' : n.kind == Node::Sub ? '-' : n.kind == Node::Mul ? '*' : '/';
          switch (int_arith(a.as_int(), b.as_int(), op, z)) {
            case IntFault::ZeroDivision: return Reading::Fail;
            case IntFault::Overflow: return Reading::Unknown;
            case IntFault::None: break;
          }
          out = Value::integer(z);
          return Reading::Ok;
        }
        double x = a.to_double(), y = b.to_double();
        switch (n.kind) {
          case Node::Add: out = Value::real(x + y); break;
          case Node::Sub: out = Value::real(x - y); break;
          case Node::Mul: out = Value::real(x * y); break;
          default:
            if (y == 0.0) return Reading::Fail;
            out = Value::real(float_floor_div(x, y));
        }
        return Reading::Ok;
      }
    }
    return Reading::Fail;
  }
};

}  // namespace

Value eval_index(const ModelInput& input, const Value& idx, const Value& env) {
  require_dict(env, "env");
  if (!idx.is_str()) return idx;
  const std::string& text = idx.as_str();
  // Python's own reading, for the texts the native reader leaves open.
  auto fallback = [&]() { return host().read_index(text, env, input); };

  Value lit;
  Reading r = literal_reading(text, lit);
  if (r == Reading::Unknown) return fallback();
  if (r == Reading::Ok) return lit;

  // A leading blank makes Python's expression parser fail on the indentation.
  if (!text.empty() && (text[0] == ' ' || text[0] == '\t')) {
    // no arithmetic reading
  } else {
    auto parsed = parse_text(text);
    if (parsed->status == Parse::Unknown) return fallback();
    if (parsed->status == Parse::Ok) {
      Value v;
      Reading a = Arith{input, env}.eval(parsed->tree, v);
      if (a == Reading::Unknown) return fallback();
      if (a == Reading::Ok) return integral_normalised(v);
    }
  }
  Value as_int;
  if (text_to_int(text, as_int)) return as_int;
  return idx;
}

}  // namespace tarvo::scipy
