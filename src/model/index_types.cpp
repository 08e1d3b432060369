// Literal indices checked against the kind of what their dimension holds.
#include "model/index_types.hpp"

#include <string_view>

#include "common/data_words.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"

namespace tarvo::index_types {

namespace {

namespace k = node_kind;

// Compares the kind of a literal index, number or text, with the kind its declared dimension
// holds, and words a refusal when the two differ. literal_index_fault classifies the index, then
// has dimension_holds classify the dimension, looking up a named set through the caller's `find`.
// Unknown on either side ends the check without a refusal, so only a certain mismatch is reported.
enum class Kind { Unknown, Number, Text };

struct Holds {
  Kind kind = Kind::Unknown;
  std::string label;  // "a range", "the range 'R'", "the set 'S'"
  const char* words = "";
};

std::string quoted(const Value& name) { return name.is_str() ? "'" + name.as_str() + "'" : "'?'"; }

Holds dimension_holds(const Value& dim, const std::function<const Value*(const Value&)>& find) {
  const std::string_view dk = nodes::kind_of(dim);
  if (dk == k::kRangeIndex || dk == k::kRangeSpecifier) return {Kind::Number, "a range", "integers"};
  const Value* name = dim.is_map() ? dim.get("name") : nullptr;
  if (!name) return {};
  if (dk == k::kNamedRangeDimension) return {Kind::Number, "the range " + quoted(*name), "integers"};
  if (dk != k::kNamedSetDimension) return {};
  // A set dimension carries just a name, so its element kind has to come from the declaration; a
  // name that `find` does not resolve stays Unknown.
  const Value* decl = find(*name);
  if (!decl) return {};
  const std::string_view sk = nodes::kind_of(*decl);
  if (sk == k::kRangeInline || sk == k::kRangeExternal) return {Kind::Number, "the range " + quoted(*name), "integers"};
  const Value* type = decl->get("value_type");
  if (!type || !type->is_str()) return {};
  const std::string& t = type->as_str();
  if (t == "int" || t == "int+") return {Kind::Number, "the set " + quoted(*name), "integers"};
  // Integers and floats share Kind::Number, so 1.5 over a set of ints is no fault here; only the
  // wording differs.
  if (t == "float" || t == "float+") return {Kind::Number, "the set " + quoted(*name), "numbers"};
  if (t == "string") return {Kind::Text, "the set " + quoted(*name), "strings"};
  return {};
}

}  // namespace

std::optional<std::string> literal_index_fault(const Value& decl, size_t at, const Value& index,
                                               const std::function<const Value*(const Value& name)>& find) {
  const std::string_view ik = nodes::kind_of(index);
  // A bare integer counts as a number, but a bare string is Unknown: text is recognised only as a
  // string literal node.
  const Kind given = ik == k::kStringLiteral                                              ? Kind::Text
                     : ik == k::kNumber || ik == k::kNumberLiteralIndex || index.is_int() ? Kind::Number
                                                                                          : Kind::Unknown;
  if (given == Kind::Unknown) return std::nullopt;
  const Value* dims = decl.is_map() ? decl.get("dimensions") : nullptr;
  // An index beyond the declared dimensions gets no verdict here, which also keeps the access
  // below in range.
  if (!dims || !dims->is_sequence() || at >= dims->items().size()) return std::nullopt;
  const Holds want = dimension_holds(dims->items()[at], find);
  if (want.kind == Kind::Unknown || want.kind == given) return std::nullopt;
  const Value* name = decl.get("name");
  // The position is named only when there are several dimensions to tell apart.
  const std::string where = dims->items().size() == 1 ? "" : " at its " + ordinal(at) + " index";
  return (name ? quoted(*name) : std::string("'?'")) + " is indexed by " +
         (given == Kind::Text ? "a string" : "a number") + where + ", but it is declared over " + want.label +
         ", which holds " + want.words + ".";
}

}  // namespace tarvo::index_types
