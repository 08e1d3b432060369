// Written-out rows read and written straight from their nodes. The numbers
// are those of the general reading (logic/row_bounds.cpp): each column's
// coefficient is worked out by the same operations in the same order, so
// that bounds and rows come out bit for bit the same; the texts are those
// the expression pass writes (expressions.cpp, indexed_names.cpp).
#include "backends/gurobi/plain_rows.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <deque>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/name_refs.hpp"
#include "model/node_kinds.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/script_text.hpp"
#include "backends/gurobi/state/columns.hpp"
#include "backends/gurobi/state/inputs.hpp"

namespace tarvo::gurobi {

namespace {

std::atomic<bool> general_only{false};

// Deeper than this, a row takes the general readings (which guard their depth).
constexpr int kMaxDepth = 1000;

enum class Kind : char { kNone, kNumber, kCell, kNegation, kParens, kSum, kDifference, kProduct, kIndex, kRow };

// A node of a written-out row: its kind and the parts it holds.
struct Part {
  Kind kind = Kind::kNone;
  const Value* a = nullptr;  // the number; the cell's name; the operand; the left side; the row's relation
  const Value* b = nullptr;  // the cell's indices; the right side; the row's left side
  const Value* c = nullptr;  // the row's right side
};

// The fields each kind reads, after its type: a node of one of these kinds
// holds those (a row also a text label and a whole line number, an
// expression also a text sem_type, which the checks note, a cell also what
// its name stands for, a variable) and nothing else, for a field of any
// other name is read by no reading here.
struct KindFields {
  std::string_view type;
  Kind kind;
  std::string_view fields[3];
};
constexpr KindFields kKinds[] = {
    {node_kind::kBinop, Kind::kSum, {"op", "left", "right"}},
    {node_kind::kNumber, Kind::kNumber, {"value"}},
    {node_kind::kIndexedName, Kind::kCell, {"name", "dimensions"}},
    {node_kind::kUminus, Kind::kNegation, {"value"}},
    {node_kind::kParens, Kind::kParens, {"expression"}},
    {node_kind::kNumberLiteralIndex, Kind::kIndex, {"value"}},
    {node_kind::kConstraint, Kind::kRow, {"op", "left", "right"}},
};

// Where a node's fields stand among its keys: the same for every node whose
// map shares one key table.
struct Shape {
  Kind kind = Kind::kNone;  // kNone: not of the form
  int at[3] = {-1, -1, -1};
  int sem = -1, label = -1, line = -1, refers = -1;
};

// The shape of a node whose keys are `keys` (its type given); a kind of
// kNone when they are not those of one of the kinds.
template <class KeyAt>
Shape shape_of(std::string_view type, size_t count, KeyAt&& key_at) {
  Shape s;
  const KindFields* k = nullptr;
  for (const KindFields& c : kKinds)
    if (c.type == type) k = &c;
  if (!k) return s;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view key = key_at(i);
    bool known = key == "type";
    for (int f = 0; f < 3 && !known; ++f)
      if (!k->fields[f].empty() && key == k->fields[f]) {
        s.at[f] = static_cast<int>(i);
        known = true;
      }
    if (known) continue;
    int* extra = k->kind == Kind::kRow                              ? (key == "label"    ? &s.label
                                                                       : key == "lineno" ? &s.line
                                                                                         : nullptr)
                 : k->kind != Kind::kIndex && key == "sem_type"     ? &s.sem
                 : k->kind == Kind::kCell && key == name_refs::kKey ? &s.refers
                                                                    : nullptr;
    if (!extra) return Shape{};
    *extra = static_cast<int>(i);
  }
  for (int f = 0; f < 3; ++f)
    if (!k->fields[f].empty() && s.at[f] < 0) return Shape{};
  s.kind = k->kind;
  return s;
}

// The shapes of the key tables met so far, by address: a table lasts as
// long as the maps that hold it, and the tree holds its nodes while its rows
// are read.
struct Shapes {
  std::vector<std::pair<const MapObj::KeyTable*, Shape>> known;

  const Shape& of(const MapObj::KeyTable* t) {
    for (size_t i = 0; i < known.size(); ++i)
      if (known[i].first == t) {
        if (i > 0) std::swap(known[i], known[i - 1]);  // the common ones first
        return known[i > 0 ? i - 1 : 0].second;
      }
    known.emplace_back(t, shape_of(t->kind.as_str(), t->keys.size(),
                                   [&](size_t i) { return std::string_view(t->keys[i].key.as_str()); }));
    return known.back().second;
  }
};

// The node's kind and parts, by its shape; kNone where it is not of the form.
Part part_of(const Value& n, Shapes& shapes) {
  if (!n.is_map()) return {};
  const MapObj& m = n.map();
  Shape s;
  constexpr size_t kMostFields = 8;
  const Value* fields[kMostFields];  // of an ordinary map, by position
  size_t count = 0;
  auto value = [&](int at) -> const Value& {
    return count == 0 ? m.value_at(static_cast<size_t>(at)) : *fields[static_cast<size_t>(at)];
  };
  if (const MapObj::KeyTable* t = m.key_table(); t && t->fixed) {
    s = shapes.of(t);
  } else {
    // A map of another make (a pass's, a caller's, rows written out from a
    // block): its keys read one by one.
    const Value* type = m.find(std::string_view("type"));
    if (!type || !type->is_str() || m.empty() || m.size() > kMostFields) return {};
    std::string_view names[kMostFields];
    m.for_each([&](const Value& k, const Value& v) {
      if (count == kMostFields) return;
      names[count] = k.is_str() ? std::string_view(k.as_str()) : std::string_view();
      fields[count++] = &v;
    });
    s = shape_of(type->as_str(), count, [&](size_t i) { return names[i]; });
  }
  if (s.kind == Kind::kNone) return {};
  if (s.sem >= 0 && !value(s.sem).is_str()) return {};
  if (s.refers >= 0) {
    const Value& r = value(s.refers);
    if (!r.is_str() || r.as_str() != name_refs::text_of(name_refs::RefersTo::Variable)) return {};
  }
  const Value& a = value(s.at[0]);
  switch (s.kind) {
    case Kind::kSum: {
      if (!a.is_str() || a.as_str().size() != 1) return {};
      const char o = a.as_str()[0];
      const Kind kind = o == '+' ? Kind::kSum : o == '-' ? Kind::kDifference : o == '*' ? Kind::kProduct : Kind::kNone;
      return {kind, &value(s.at[1]), &value(s.at[2])};
    }
    case Kind::kNumber:
      if (!a.is_int() && !a.is_float()) return {};
      return {Kind::kNumber, &a};
    case Kind::kCell: {
      const Value& dims = value(s.at[1]);
      if (!a.is_str() || !dims.is_list() || dims.items().empty()) return {};
      for (const Value& d : dims.items())
        if (part_of(d, shapes).kind != Kind::kIndex) return {};
      return {Kind::kCell, &a, &dims};
    }
    case Kind::kIndex:
      if (!a.is_int()) return {};
      return {Kind::kIndex, &a};
    case Kind::kRow: {
      if (s.label >= 0 && !value(s.label).is_str()) return {};
      if (s.line >= 0 && !value(s.line).is_int()) return {};
      if (!a.is_str()) return {};
      const std::string& o = a.as_str();
      if (o != "<=" && o != ">=" && o != "==" && o != "<" && o != ">") return {};
      return {Kind::kRow, &a, &value(s.at[1]), &value(s.at[2])};
    }
    default: return {s.kind, &a};
  }
}

// Asks for a node's map ahead of its reading.
void prefetch(const Value& n) {
  if (const char* at = static_cast<const char*>(n.identity())) {
    __builtin_prefetch(at);
    __builtin_prefetch(at + 64);
  }
}

void append_int(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

bool use_general_rows(bool on) { return general_only.exchange(on); }

// One side as the general reading holds it: the coefficient of each column
// (in the order first read; one entry per column, a zero one kept) and the
// constant.
struct SideTerms {
  std::vector<std::pair<uint32_t, double>> terms;
  double constant = 0.0;
  // Where each column stands, once the side is long enough to need it.
  std::unordered_map<uint32_t, uint32_t> at;
  static constexpr size_t kIndexed = 16;

  void clear() {
    terms.clear();
    at.clear();
    constant = 0.0;
  }
  // this += s * o, column by column (a column new here starts at 0).
  void add(const SideTerms& o, double s) {
    for (const auto& [id, a] : o.terms) {
      double* coef = nullptr;
      if (terms.size() >= kIndexed) {
        if (at.empty())
          for (uint32_t i = 0; i < terms.size(); ++i) at.emplace(terms[i].first, i);
        if (auto it = at.find(id); it != at.end()) coef = &terms[it->second].second;
      } else {
        for (auto& [tid, b] : terms)
          if (tid == id) coef = &b;
      }
      if (coef) {
        *coef += s * a;
        continue;
      }
      if (!at.empty()) at.emplace(id, static_cast<uint32_t>(terms.size()));
      double fresh = 0.0;
      fresh += s * a;
      terms.emplace_back(id, fresh);
    }
    constant += s * o.constant;
  }
  // Every coefficient and the constant times c; false for an infinite c.
  bool scale(double c) {
    if (!std::isfinite(c)) return false;
    for (auto& t : terms) t.second *= c;
    constant *= c;
    return true;
  }
  void swap(SideTerms& o) {
    terms.swap(o.terms);
    at.swap(o.at);
    std::swap(constant, o.constant);
  }
};

// The relations a row may have, as the tree spells them.
constexpr std::string_view kRelations[] = {"<=", ">=", "==", "<", ">"};

struct PlainRows::State {
  const Inputs& in;
  const Columns& cols;
  Shapes shapes;
  // What a family of variables allows: cells written as the script names
  // them, and columns of the bounds pass.
  struct Family {
    bool ok = false;
    std::string text;  // the family's name as the script writes it
    std::vector<uint32_t> by_index;  // of a cell of one index: its column + 1 (0 while unread)
  };
  std::unordered_map<std::string, Family> families;
  const std::string* last_family_name = nullptr;
  Family* last_family = nullptr;
  // Column names, each once: by name, and the name and first node by number.
  std::unordered_map<std::string, uint32_t> ids;
  std::vector<const std::string*> names;
  std::vector<const Value*> nodes;
  // Sides being read, one for each depth (kept for their room; a deque, so
  // that a side stays where it is while deeper ones are added).
  std::deque<SideTerms> sides;
  std::string key;
  // Where each column of the row being merged stands (by column number).
  std::vector<uint32_t> slot, stamp;
  uint32_t generation = 0;

  // The rows kept: their texts one after the other, their columns as left -
  // right (in the order of their names), and each row's share of both, by
  // its place in the model's list.
  struct Row {
    const void* node;
    size_t text_at;
    uint32_t left_len, right_len;
    size_t terms_at;
    uint32_t terms_len;
    uint8_t relation;
    double left, right;
  };
  std::string texts;
  std::vector<std::pair<uint32_t, double>> terms;
  std::vector<Row> rows;
  std::vector<int32_t> row_at;  // by place; -1 for a constraint not kept

  State(const Inputs& i, const Columns& c) : in(i), cols(c) {}

  Family& family(const Value& name) {
    const std::string& n = name.as_str();
    if (last_family && *last_family_name == n) return *last_family;
    auto it = families.find(n);
    if (it == families.end()) it = families.emplace(n, family_of(name)).first;
    last_family_name = &it->first;
    last_family = &it->second;
    return it->second;
  }

  Family family_of(const Value& name) const {
    Family f;
    const Value* decl = find_declaration(in, name);
    f.ok = decl && decl->node_type() == node_kind::kDvarIndexed && cols.gurobi_var_map.is_map() &&
           cols.gurobi_var_map.map().contains(name);
    if (!f.ok) return f;
    // A family over a set of tuples is written by its element.
    if (const Value* dims = decl->get("dimensions"); dims && dims->is_sequence() && dims->items().size() == 1) {
      const Value& d = dims->items()[0];
      if (d.node_type() == node_kind::kNamedSetDimension) {
        const Value* set_name = d.get("name");
        const Value* set = set_name ? find_declaration(in, *set_name) : nullptr;
        f.ok = set_name && (!set || (set->node_type() != node_kind::kSetOfTuples &&
                                     set->node_type() != node_kind::kSetOfTuplesExternal));
      }
    }
    if (!f.ok) return f;
    try {
      f.text = bare_name(name, "Name", nullptr);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      f.ok = false;  // the general writing says why
    }
    return f;
  }

  // The column of a cell, by the name the general reading gives it (a cell
  // of one index met before: by its index).
  uint32_t column(const Value& cell, Family& f, const Value& name, const std::vector<Value>& dims) {
    constexpr int64_t kIndexed = int64_t{1} << 20;
    const int64_t index = dims.size() == 1 ? part_of(dims[0], shapes).a->as_int() : -1;
    if (index >= 0 && index < kIndexed && static_cast<size_t>(index) < f.by_index.size() && f.by_index[index])
      return f.by_index[index] - 1;
    const uint32_t id = column_named(cell, name, dims);
    if (index >= 0 && index < kIndexed) {
      if (f.by_index.size() <= static_cast<size_t>(index)) f.by_index.resize(static_cast<size_t>(index) + 1, 0);
      f.by_index[index] = id + 1;
    }
    return id;
  }

  uint32_t column_named(const Value& cell, const Value& name, const std::vector<Value>& dims) {
    key.assign(name.as_str());
    key += '[';
    for (size_t i = 0; i < dims.size(); ++i) {
      if (i) key += ',';
      append_int(key, part_of(dims[i], shapes).a->as_int());
    }
    key += ']';
    auto [it, fresh] = ids.emplace(key, static_cast<uint32_t>(names.size()));
    if (fresh) {
      names.push_back(&it->first);
      nodes.push_back(&cell);
    }
    return it->second;
  }

  SideTerms& side_at(size_t depth) {
    while (sides.size() <= depth) sides.emplace_back();
    return sides[depth];
  }

  // Reads `n` into sides[depth] and appends its script text to `text`;
  // false where the node is not of the form or the general reading reads
  // no linear form (a product of two sides with columns, an infinite
  // number or factor). `bare`: a sum or difference on the left of another
  // is written without its own parentheses, as the expression pass writes
  // a chain of them (one pair for the chain, not one per term).
  bool read(const Value& n, size_t depth, std::string& text) { return read(part_of(n, shapes), n, depth, text); }

  // As above, for `n` already classified as `p`.
  bool read(const Part& p, const Value& n, size_t depth, std::string& text, bool bare = false) {
    if (depth > kMaxDepth) return false;
    switch (p.kind) {
      case Kind::kNumber: {
        const double v = p.a->to_double();
        if (!std::isfinite(v)) return false;
        SideTerms& out = side_at(depth);
        out.clear();
        out.constant = v;
        if (p.a->is_int()) append_int(text, p.a->as_int());  // (as Python's str writes it)
        else text += number_text(*p.a);
        return true;
      }
      case Kind::kCell: {
        Family& f = family(*p.a);
        if (!f.ok) return false;
        const std::vector<Value>& dims = p.b->items();
        SideTerms& out = side_at(depth);
        out.clear();
        out.terms.emplace_back(column(n, f, *p.a, dims), 1.0);
        text += f.text;
        text += dims.size() == 1 ? "[" : "[(";
        for (size_t i = 0; i < dims.size(); ++i) {
          if (i) text += ", ";
          append_int(text, part_of(dims[i], shapes).a->as_int());
        }
        text += dims.size() == 1 ? "]" : ")]";
        return true;
      }
      case Kind::kParens:
      case Kind::kNegation: {
        text += p.kind == Kind::kNegation ? "-(" : "(";
        if (!read(*p.a, depth + 1, text)) return false;
        text += ')';
        SideTerms& out = side_at(depth);
        out.swap(side_at(depth + 1));
        if (p.kind == Kind::kParens) return true;
        for (auto& t : out.terms) t.second = -t.second;
        out.constant = -out.constant;
        return true;
      }
      case Kind::kSum:
      case Kind::kDifference:
      case Kind::kProduct: {
        // (the right side is fetched while the left one is read: a long row
        // is a chain of such nodes, each far from the last in memory)
        prefetch(*p.b);
        const bool additive = p.kind != Kind::kProduct;
        const bool own_parens = !(bare && additive);
        if (own_parens) text += '(';
        const Part left = part_of(*p.a, shapes);
        const bool left_bare = additive && (left.kind == Kind::kSum || left.kind == Kind::kDifference);
        if (!read(left, *p.a, depth + 1, text, left_bare)) return false;
        side_at(depth).swap(side_at(depth + 1));
        text += p.kind == Kind::kSum ? " + " : p.kind == Kind::kDifference ? " - " : " * ";
        if (!read(*p.b, depth + 1, text)) return false;
        if (own_parens) text += ')';
        SideTerms& l = side_at(depth);
        SideTerms& r = side_at(depth + 1);
        if (p.kind != Kind::kProduct) {
          l.add(r, p.kind == Kind::kSum ? 1.0 : -1.0);
          return true;
        }
        if (r.terms.empty()) return l.scale(r.constant);
        if (!l.terms.empty()) return false;
        const double c = l.constant;
        l.swap(r);
        return l.scale(c);
      }
      default: return false;
    }
  }

  // Reads the row `c` at `at` and keeps it; false where it is not a
  // written-out row.
  bool take(const Value& c, size_t at) {
    const Part row = part_of(c, shapes);
    if (row.kind != Kind::kRow) return false;
    const size_t text_at = texts.size();
    if (!read(*row.b, 1, texts)) return drop(text_at);
    const size_t left_len = texts.size() - text_at;
    side_at(0).swap(side_at(1));
    if (!read(*row.c, 1, texts)) return drop(text_at);
    const SideTerms& l = side_at(0);
    const SideTerms& r = side_at(1);
    if (l.terms.empty() && r.terms.empty()) return drop(text_at);
    // left - right, column by column: a column of the right side alone is
    // 0 - a, as the general reading subtracts it.
    const size_t terms_at = terms.size();
    if (stamp.size() < names.size()) {
      stamp.resize(names.size(), 0);
      slot.resize(names.size(), 0);
    }
    if (++generation == 0) {
      std::fill(stamp.begin(), stamp.end(), 0);
      generation = 1;
    }
    for (const auto& [id, a] : l.terms) {
      stamp[id] = generation;
      slot[id] = static_cast<uint32_t>(terms.size());
      terms.emplace_back(id, a);
    }
    for (const auto& [id, a] : r.terms) {
      if (stamp[id] == generation) {
        terms[slot[id]].second -= a;
        continue;
      }
      double fresh = 0.0;
      fresh -= a;
      terms.emplace_back(id, fresh);
    }
    std::sort(terms.begin() + static_cast<std::ptrdiff_t>(terms_at), terms.end(),
              [&](const auto& x, const auto& y) { return *names[x.first] < *names[y.first]; });
    uint8_t relation = 0;
    while (kRelations[relation] != row.a->as_str()) ++relation;
    if (row_at.size() <= at) row_at.resize(at + 1, -1);
    row_at[at] = static_cast<int32_t>(rows.size());
    rows.push_back(Row{c.identity(), text_at, static_cast<uint32_t>(left_len),
                       static_cast<uint32_t>(texts.size() - text_at - left_len), terms_at,
                       static_cast<uint32_t>(terms.size() - terms_at), relation, l.constant, r.constant});
    return true;
  }

  bool drop(size_t text_at) {
    texts.resize(text_at);
    return false;
  }

  const Row* row(const Value& c, size_t at) const {
    if (at >= row_at.size() || row_at[at] < 0) return nullptr;
    const Row& r = rows[static_cast<size_t>(row_at[at])];
    return r.node == c.identity() ? &r : nullptr;
  }
};

PlainRows::PlainRows(const Inputs& in, const Columns& cols) : s_(std::make_unique<State>(in, cols)) {}
PlainRows::~PlainRows() = default;

bool PlainRows::take(const Value& c, size_t at) { return !general_only.load() && s_->take(c, at); }

bool PlainRows::read(const Value& c, size_t at, ReadRow& out, std::string_view& op) const {
  const State::Row* row = s_->row(c, at);
  if (!row) return false;
  out.terms.clear();
  for (size_t i = row->terms_at; i < row->terms_at + row->terms_len; ++i) {
    const auto& [id, a] = s_->terms[i];
    out.terms.push_back({*s_->names[id], a, s_->nodes[id]});
  }
  out.left = row->left;
  out.right = row->right;
  op = kRelations[row->relation];
  return true;
}

bool PlainRows::texts(const Value& c, size_t at, std::string_view& left, std::string_view& right,
                      std::string_view& op) const {
  const State::Row* row = s_->row(c, at);
  if (!row) return false;
  const std::string_view all(s_->texts);
  left = all.substr(row->text_at, row->left_len);
  right = all.substr(row->text_at + row->left_len, row->right_len);
  op = kRelations[row->relation];
  return true;
}

}  // namespace tarvo::gurobi
