// Size checks of declarations, sums and foralls, and their messages.
#include "backends/scipy/size_limits.hpp"

#include <cmath>
#include <cstdio>

#include "common/pyrepr.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::scipy {

namespace {

// Turns size refusals into readable messages and raises them. refuse_oversized weighs an estimated
// need against memory_room() before anything is made, while check_room_for_rows does so for rows
// already being built. The text helpers write model nodes back as short source-like text:
// iterators_text pairs expr_text with range_text, and label_text searches a constraint for its
// name. Shapes they do not recognise become "..." or an empty label, so a message can still be
// formed.
std::string count_text(long double n) {
  char buf[64];
  // Below 1e18 the count is printed in full; from there on three significant digits keep it short:
  // 2.5e20 reads "2.5e+20".
  if (n < 1e18L) std::snprintf(buf, sizeof buf, "%.0Lf", n);
  else std::snprintf(buf, sizeof buf, "%.3Lg", n);
  return buf;
}

std::string node_kind(const Value& v) { return std::string(v.node_type()); }

// A bound or index as written, short: numbers, names, arithmetic, else "...".
std::string expr_text(const Value& v, int depth = 0) {
  if (!v.is_map()) return v.is_none() ? "..." : str(v);
  // Maps at depths 0 to 8 are written out, deeper ones are cut, which also ends the walk of a tree
  // that contains itself.
  if (depth > 8) return "...";
  std::string k = node_kind(v);
  auto part = [&](const char* key) {
    const Value* x = v.get(key);
    return x ? expr_text(*x, depth + 1) : std::string("...");
  };
  if (k == node_kind::kNumber || k == node_kind::kNumberLiteralIndex || k == node_kind::kName) return part("value");
  if (k == node_kind::kNameReferenceIndex) return part("name");
  if (k == node_kind::kStringLiteral) return v.get("value") ? repr(*v.get("value")) : "...";
  // No parentheses are added for precedence: grouping shows only where the tree has its own
  // parentheses node.
  if (k == node_kind::kBinop) return part("left") + " " + part("op") + " " + part("right");
  if (k == node_kind::kParens) return "(" + part("expression") + ")";
  if (k == node_kind::kUminus) return "-" + part("value");
  if (k == node_kind::kFieldAccess || k == node_kind::kFieldAccessIndex) return part("base") + "." + part("field");
  if (k == node_kind::kIndexedName) {
    std::string out = part("name") + "[";
    // Each dimension gets its own brackets: x over i and j reads "x[i][j]". Without a dimension
    // list the result is "x[]".
    if (const Value* dims = v.get("dimensions"); dims && dims->is_sequence())
      for (size_t i = 0; i < dims->items().size(); ++i) out += (i ? "][" : "") + expr_text(dims->items()[i], depth + 1);
    return out + "]";
  }
  return "...";
}

std::string range_text(const Value& r) {
  if (!r.is_map()) return "...";
  std::string k = node_kind(r);
  if (k == node_kind::kRangeSpecifier)
    return expr_text(r.get_or("start", Value())) + ".." + expr_text(r.get_or("end", Value()));
  if (k == node_kind::kNamedRange || k == node_kind::kNamedSet || k == node_kind::kNamedSetDimension)
    return r.get("name") ? expr_text(*r.get("name")) : "...";
  if (k == node_kind::kIndexedSet) {
    // An indexed set is rebuilt as a temporary indexed name, so expr_text writes both the same way
    // and the model's own node is left alone.
    Value node = Value::new_map();
    node.map().set("type", Value::str(std::string(node_kind::kIndexedName)));
    node.map().set("name", r.get_or("name", Value()));
    node.map().set("dimensions", r.get_or("dimensions", Value::list()));
    return expr_text(node);
  }
  return "...";
}

}  // namespace

std::string iterators_text(const Value& iterators) {
  if (!iterators.is_sequence()) return "...";
  std::string out;
  for (const Value& it : iterators.items()) {
    if (!out.empty()) out += ", ";
    if (!it.is_map()) {
      out += "...";
      continue;
    }
    out += expr_text(it.get_or("iterator", Value())) + " in " + range_text(it.get_or("range", Value()));
  }
  return out;
}

std::string label_text(const Value& c, int depth) {
  // A few levels of nested foralls are looked into: a tree may even contain itself.
  if (!c.is_map() || depth > 8) return {};
  if (const Value* l = c.get("label"); l && l->is_str()) return " (constraint '" + l->as_str() + "')";
  if (const Value* t = c.get("label_template"); t && t->is_map())
    if (const Value* n = t->get("name"); n && n->is_str()) return " (constraint '" + n->as_str() + "')";
  // A node's own label wins over its template's name; only without either are the nested
  // constraints searched, the first label found being taken.
  if (const Value* one = c.get("constraint")) return label_text(*one, depth + 1);
  if (const Value* many = c.get("constraints"); many && many->is_sequence())
    for (const Value& inner : many->items())
      if (std::string s = label_text(inner, depth + 1); !s.empty()) return s;
  return {};
}

void refuse_oversized(long double count, double bytes_each, const char* things, const std::string& what,
                      std::optional<int64_t> line) {
  // Floating point keeps a huge product from wrapping round: 2000000000 terms at 32 bytes need
  // 6.4e10 bytes.
  const long double need = count * bytes_each;
  // SIZE_MAX means the room is unknown; the limit is then 2^50 bytes.
  const size_t room = memory_room();
  // With nothing known of the memory, only what no machine holds is refused.
  const long double limit = room == SIZE_MAX ? std::ldexp(1.0L, 50) : static_cast<long double>(room);
  if (need <= limit) return;
  std::string msg = what;
  if (line) msg += " (line " + std::to_string(*line) + ")";
  msg += " has " + count_text(count) + " " + things + ": about " + bytes_text(static_cast<double>(need)) + " at some " +
         std::to_string(static_cast<int>(bytes_each)) + " bytes each, more than the " +
         bytes_text(static_cast<double>(limit)) + " of memory this process can still take.";
  throw SemanticError(msg, line);
}

void check_room_for_rows(size_t rows, size_t nonzeros, size_t bytes_held) {
  const size_t room = memory_room();
  constexpr size_t kSpare = size_t{64} << 20;
  // The vectors may need about as much again as they hold, since old and new storage exist
  // together while one grows. With 900 MiB held, at least 964 MiB must be left to pass.
  if (room == SIZE_MAX || room >= bytes_held + kSpare) return;
  throw OutOfMemory("building the constraints",
                    std::to_string(rows) + " rows with " + std::to_string(nonzeros) + " nonzeros so far hold " +
                        bytes_text(static_cast<double>(bytes_held)) + ", and only " +
                        bytes_text(static_cast<double>(room)) + " of memory is left for them to grow");
}

}  // namespace tarvo::scipy
