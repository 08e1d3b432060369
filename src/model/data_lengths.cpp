// Lengths of a caller's data lists against their declared dimensions.
#include "model/data_lengths.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/builtins.hpp"
#include "common/data_words.hpp"
#include "common/pyrepr.hpp"
#include "model/data_shapes.hpp"
#include "model/data_types.hpp"
#include "model/declarations.hpp"
#include "model/node_kinds.hpp"

namespace tarvo {

namespace {

// What a dimension holds when the model and the data say it: its name in
// the message and its number of elements.
struct KnownLength {
  std::string label;  // "range 'R'", "range 1..3", "set 'S'"
  unsigned __int128 elements = 0;
  // Its elements, to name a row: a range's first, or a set's list.
  std::optional<int64_t> first;
  const Value* set = nullptr;

  // The text of the element at `position` (from 0) as an index is written.
  std::string element(size_t position) const {
    if (first) {
      // (exact past the 64-bit integers: the range of all of them has 2^64 elements)
      const __int128 at = static_cast<__int128>(*first) + static_cast<__int128>(position);
      std::string text = count_text(static_cast<unsigned __int128>(at < 0 ? -at : at));
      if (at < 0) text.insert(text.begin(), '-');
      return text;
    }
    if (set && position < set->items().size()) return repr(set->items()[position]);
    return std::to_string(position);
  }
};

class Lengths {
 public:
  Lengths(const Value& ast, const Value& data) : decls_(ast), data_(data) {}

  // A bound of numbers, entries of the data and inline parameters, + - * /
  // and minus; nothing for what it cannot work out without the back end
  // (which then reads the bound by its own rules).
  std::optional<int64_t> bound(const Value& expr, int depth = 0) const {
    if (!expr.is_map() || depth > 64) return std::nullopt;
    const std::string_view kind = expr.node_type();
    if (kind == node_kind::kNumber) return whole(expr.get("value"));
    if (kind == node_kind::kName) {
      const Value* name = expr.get("value");
      if (!name) return std::nullopt;
      if (const Value* d = data_.map().find(*name)) return whole(d);
      static const Value inline_kind = Value::str(std::string(node_kind::kParameterInline));
      if (const Value* decl = decls_.find(*name, &inline_kind)) return whole(decl->get("value"));
      return std::nullopt;
    }
    if (kind == node_kind::kParens) {
      const Value* e = expr.get("expression");
      return e ? bound(*e, depth + 1) : std::nullopt;
    }
    if (kind == node_kind::kUminus) {
      const Value* e = expr.get("value");
      std::optional<int64_t> v = e ? bound(*e, depth + 1) : std::nullopt;
      int64_t out = 0;
      if (!v || int_arith(0, *v, '-', out) != IntFault::None) return std::nullopt;
      return out;
    }
    if (kind == node_kind::kBinop) {
      const Value* op = expr.get("op");
      const Value* l = expr.get("left");
      const Value* r = expr.get("right");
      if (!op || !op->is_str() || !l || !r) return std::nullopt;
      const std::string& o = op->as_str();
      if (o != "+" && o != "-" && o != "*" && o != "/") return std::nullopt;  // '/' divides whole numbers, floored
      std::optional<int64_t> a = bound(*l, depth + 1), b = bound(*r, depth + 1);
      int64_t out = 0;
      if (!a || !b || int_arith(*a, *b, o[0], out) != IntFault::None) return std::nullopt;
      return out;
    }
    return std::nullopt;
  }

  std::optional<KnownLength> length(const Value& dim) const {
    if (!dim.is_map()) return std::nullopt;
    const std::string_view kind = dim.node_type();
    const Value* start = dim.get("start");
    const Value* end = dim.get("end");
    if (kind == node_kind::kRangeIndex) {
      std::optional<Ends> ends = bounds(start, end);
      if (!ends) return std::nullopt;
      return KnownLength{"range " + std::to_string(ends->first) + ".." + std::to_string(ends->second),
                         range_count(ends->first, ends->second), ends->first};
    }
    if (kind != node_kind::kNamedRangeDimension && kind != node_kind::kNamedSetDimension) return std::nullopt;
    const Value* name = dim.get("name");
    if (!name) return std::nullopt;
    // A range: its ends where the dimension gives them, else its declaration's, else the data's.
    static const Value inline_range = Value::str(std::string(node_kind::kRangeInline));
    const Value* range_decl = decls_.find(*name, &inline_range);
    const Value* entry = data_.map().find(*name);
    std::optional<Ends> ends;
    if (start && end && kind == node_kind::kNamedRangeDimension) {
      if (!(ends = bounds(start, end))) return std::nullopt;
    } else if (range_decl) {
      if (!(ends = bounds(range_decl->get("start"), range_decl->get("end")))) return std::nullopt;
    } else if (entry && entry->is_map() && entry->node_type() == node_kind::kRangeData) {
      std::optional<int64_t> lo = whole(entry->get("start")), hi = whole(entry->get("end"));
      if (!lo || !hi) return std::nullopt;
      ends = {*lo, *hi};
    }
    if (ends) return KnownLength{"range " + quoted_name(*name), range_count(ends->first, ends->second), ends->first};
    // A set: its elements in the data, else in its declaration.
    const Value* elements = nullptr;
    if (entry) {
      elements = &set_elements(*entry);
    } else if (const Value* decl = decls_.find(*name, nullptr)) {
      const std::string_view k = decl->node_type();
      if (k == node_kind::kTypedSet || k == node_kind::kSetDeclaration || k == node_kind::kSetOfTuples)
        elements = decl->get("value");
    }
    if (!elements || !(elements->is_list() || elements->is_tuple())) return std::nullopt;
    return KnownLength{"set " + quoted_name(*name), elements->items().size(), std::nullopt, elements};
  }

 private:
  using Ends = std::pair<int64_t, int64_t>;
  std::optional<Ends> bounds(const Value* start, const Value* end) const {
    std::optional<int64_t> lo = start ? bound(*start) : std::nullopt, hi = end ? bound(*end) : std::nullopt;
    if (!lo || !hi) return std::nullopt;
    return Ends{*lo, *hi};
  }

  // A number as int() reads it (floats truncated), as the back ends read bounds.
  static std::optional<int64_t> whole(const Value* v) {
    int64_t out = 0;
    if (!v || !v->is_number() || int_reading(*v, out) != IntReading::Ok) return std::nullopt;
    return out;
  }

  DeclarationIndex decls_;
  const Value& data_;
};

class Walk {
 public:
  Walk(const Lengths& lengths, const Value& decl, const std::vector<Value>& dims)
      : lengths_(lengths), decl_(decl), dims_(dims), known_(dims.size()) {}

  // Walked level by level without recursion; each level's length is worked
  // out once, and only when a list reaches it. Each row keeps the indices
  // that lead to it, for the message (a caller's data has no lines).
  void run(const Value& data) {
    struct Row {
      Value v;
      size_t level;
      std::optional<std::string> at;  // "[2]", "[2]['a']"; none below a list whose elements are unknown
    };
    std::vector<Row> todo{{data, 0, std::string()}};
    while (!todo.empty()) {
      Row row = std::move(todo.back());
      todo.pop_back();
      const size_t level = row.level;
      Value v = read_as_map(row.v);
      // (the entries of the last dimension have no length to check)
      const bool rows_below = level + 1 < dims_.size();
      if (v.is_map()) {
        // A tuple key may stand for several indices at once: below it the
        // levels are not known.
        bool tuple_key = false;
        v.map().for_each([&](const Value& k, const Value&) { tuple_key = tuple_key || k.is_tuple(); });
        const size_t first = todo.size();
        if (!tuple_key && rows_below)
          v.map().for_each([&](const Value& k, const Value& x) {
            todo.push_back({x, level + 1, row.at ? std::optional(*row.at + "[" + repr(k) + "]") : std::nullopt});
          });
        std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(first), todo.end());  // the first written first
        continue;
      }
      if (!v.is_list()) continue;
      const KnownLength* want = length(level);
      if (want && want->elements != v.items().size()) refuse(v, level, row.at, *want);
      if (!rows_below) continue;
      for (size_t k = v.items().size(); k-- > 0;)
        todo.push_back({v.items()[k], level + 1,
                        row.at && want ? std::optional(*row.at + "[" + want->element(k) + "]") : std::nullopt});
    }
  }

 private:
  const KnownLength* length(size_t level) {
    if (!known_[level]) known_[level] = lengths_.length(dims_[level]);
    return *known_[level] ? &**known_[level] : nullptr;
  }

  // The list's row named by its indices, and where the list is short the
  // first index it leaves without a value: "... at the second index, in
  // the row p[2], but the range 1..2 has 2 elements (none for p[2][2])".
  [[noreturn]] void refuse(const Value& list, size_t level, const std::optional<std::string>& at,
                           const KnownLength& want) const {
    const std::string name = str(decl_.at("name"));
    std::string position = dims_.size() == 1 ? "" : " at the " + ordinal(level) + " index";
    if (at && !at->empty()) position += ", in the row " + name + *at;
    const size_t given = list.items().size();
    const std::string missing =
        at && given < want.elements ? " (none for " + name + *at + "[" + want.element(given) + "])" : std::string();
    refuse_data(decl_, "Data for " + quoted_name(decl_.at("name")) + " has " +
                           length_words(given, position, want.label, want.elements) + missing);
  }

  const Lengths& lengths_;
  const Value& decl_;
  const std::vector<Value>& dims_;
  std::vector<std::optional<std::optional<KnownLength>>> known_;
};

// `v`, `levels` dimensions of an array's data, with its tuples above the
// last dimension made lists; `v` itself when it holds none. `elements`
// says of each dimension whether it runs over a set of tuples, whose
// elements key a map one index each; elsewhere maps keyed by tuples (keys
// standing for several indices) and lists read as maps are left as they
// are, as the length check leaves them. Recursion is bounded by the number
// of dimensions.
Value tuples_made_lists(const Value& v, size_t levels, const std::vector<bool>& elements, size_t level = 0) {
  if (levels == 0) return v;
  if (v.is_map()) {
    if (levels == 1) return v;
    std::vector<std::pair<Value, Value>> entries;
    bool tuple_key = false, changed = false;
    v.map().for_each([&](const Value& k, const Value& x) {
      tuple_key = tuple_key || k.is_tuple();
      entries.emplace_back(k, x);
    });
    if (tuple_key && !(level < elements.size() && elements[level])) return v;
    for (auto& [k, x] : entries) {
      Value made = tuples_made_lists(x, levels - 1, elements, level + 1);
      changed = changed || made.identity() != x.identity();
      x = std::move(made);
    }
    if (!changed) return v;
    Value out = Value::new_map();
    for (auto& [k, x] : entries) out.map().set(k, std::move(x));
    return out;
  }
  if (!v.is_sequence() || (v.is_list() && (levels == 1 || read_as_map(v).is_map()))) return v;
  std::vector<Value> items = v.items();
  bool changed = v.is_tuple();
  if (levels > 1)
    for (Value& x : items) {
      Value made = tuples_made_lists(x, levels - 1, elements, level + 1);
      changed = changed || made.identity() != x.identity();
      x = std::move(made);
    }
  return changed ? Value::list(std::move(items)) : v;
}

bool is_set_array(const Value& decl) { return decl.node_type() == node_kind::kSetOfTuplesArrayExternal; }

// `visit(declaration, name, entry, dimensions)` for each declared array
// parameter and array of sets that the data gives.
template <class Visit>
void for_each_array_datum(const Value& ast, const Value& data, Visit visit) {
  if (!ast.is_map() || !data.is_map()) return;
  const Value* decls = ast.get("declarations");
  if (!decls || !decls->is_sequence()) return;
  for (const Value& decl : decls->items()) {
    // (an array of sets is given row by row as well, each row a set)
    if (!decl.is_map() || !(is_param_kind(decl.get("type")) || is_set_array(decl))) continue;
    const Value* name = decl.get("name");
    const Value* entry = name ? data.map().find(*name) : nullptr;
    const Value* dims = decl.get("dimensions");
    if (!entry || !dims || !dims->is_sequence() || dims->items().empty()) continue;
    visit(decl, *name, *entry, dims->items());
  }
}

}  // namespace

void read_tuples_as_lists(const Value& ast, Value& data) {
  const DeclarationIndex decls(ast);
  for_each_array_datum(ast, data, [&](const Value&, const Value& name, const Value& entry, const auto& dims) {
    std::vector<bool> elements;
    for (const Value& dim : dims) elements.push_back(over_tuples(decls, dim));
    Value made = tuples_made_lists(entry, dims.size(), elements);
    if (made.identity() != entry.identity()) data.map().set(name, std::move(made));
  });
}

void check_data_lengths(const Value& ast, const Value& data) {
  if (!ast.is_map() || !data.is_map()) return;
  Lengths lengths(ast, data);
  for_each_array_datum(ast, data, [&](const Value& decl, const Value&, const Value& entry, const auto& dims) {
    Walk(lengths, decl, dims).run(entry);
  });
}

}  // namespace tarvo
