// Column names of indexed names: the candidate names an element may carry,
// tried against the columns and then the data (a column renamed for a clash
// by its owner); and the index utilities.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "common/pyrepr.hpp"
#include "model/tuple_sets.hpp"
#include "common/value.hpp"
#include "common/fault_place.hpp"
#include "backends/scipy/linear_form.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/column_names.hpp"
#include "backends/scipy/evaluation.hpp"
#include "backends/scipy/iterators.hpp"
#include "backends/scipy/lookups.hpp"
#include "model/index_types.hpp"
#include "model/node_kinds.hpp"
#include "model/written_text.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

namespace {

// A key that is not bound gives None; only an environment that is no map at all throws.
Value env_get(const Value& env, const Value& key) {
  if (!env.is_map()) throw AttributeError("'" + env.type_name() + "' object has no attribute 'get'");
  const Value* v = env.map().find(key);
  return v ? *v : Value();
}

// The value an index written as a literal stands for ("a", 2, <0, "a">);
// none for an index that needs evaluating.
std::optional<Value> literal_index(const Value& dim) {
  const std::string_view t = dim.node_type();
  if (t == node_kind::kNumberLiteralIndex || t == node_kind::kNumber || t == node_kind::kStringLiteral) {
    const Value* v = dim.get("value");
    if (v && (v->is_number() || v->is_str())) return *v;
    return std::nullopt;
  }
  if (t != node_kind::kTupleLiteral) return std::nullopt;
  const Value* elements = dim.get("elements");
  if (!elements || !elements->is_sequence()) return std::nullopt;
  std::vector<Value> fields;
  for (const Value& e : elements->items()) {
    std::optional<Value> f = literal_index(e);
    // One field that needs evaluating, or is itself a tuple, makes the whole tuple no literal: <1,
    // <2, 3>> gives none.
    if (!f || f->is_tuple()) return std::nullopt;
    fields.push_back(std::move(*f));
  }
  return Value::tuple(std::move(fields));
}

}  // namespace

void append_index_text(std::string& out, const Value& v) {
  auto leaf = [&out](const Value& x) {
    if (x.is_str()) out += x.as_str();
    else out += str(x);
  };
  if (!v.is_tuple()) return leaf(v);
  // A stack of its own: a caller's tuple may nest deeper than the native stack goes.
  std::vector<std::pair<const Value*, size_t>> open{{&v, 0}};
  bool first = true;
  while (!open.empty()) {
    const Value* t = open.back().first;
    // The position is advanced before emplace_back below can move the stack's storage, and the
    // outer tuple later resumes after the nested one: (1, (2, "a"), 3) gives 1_2_a_3.
    const size_t i = open.back().second++;
    if (i == t->items().size()) {
      open.pop_back();
      continue;
    }
    const Value& field = t->items()[i];
    if (field.is_tuple()) {
      open.emplace_back(&field, 0);
      continue;
    }
    // `first` is shared by all depths, so an empty nested tuple adds no separator of its own.
    if (!first) out += '_';
    first = false;
    leaf(field);
  }
}

std::string spelled_column_name(std::string_view var, const std::vector<Value>& idx) {
  std::string out(var);
  for (const Value& v : idx) {
    out += '_';
    append_index_text(out, v);
  }
  return out;
}

const int64_t* find_indexed_column(const ColumnIndex& columns, std::string_view var, const Value& index,
                                   std::string& name) {
  name.assign(var);
  name += '_';
  append_index_text(name, index);
  if (columns.any_renamed())
    if (const std::vector<ColumnIndex::Renamed>* renamed = columns.renamed_from(name)) {
      // The index goes into the key as one part, a tuple by its whole text and not by its joined
      // fields. Variable x at "a" has the key 1:x1:a.
      const std::string owner = ColumnIndex::owner_key(var, {index.is_str() ? index.as_str() : str(index)});
      for (const ColumnIndex::Renamed& r : *renamed)
        if (r.owner == owner) {
          name = r.name;
          break;
        }
    }
  // Without an entry for this owner the plain spelling is looked up. `name` keeps the text tried
  // even when no column has it.
  return columns.find(name);
}

// A number or a text written as an index (not one the tree computes).
static bool written_literal(const Value& index) {
  const std::string_view kind = index.node_type();
  return kind == node_kind::kStringLiteral || kind == node_kind::kNumber || kind == node_kind::kNumberLiteralIndex;
}

// Only indices written as literals are judged; a computed one passes through unchecked. A fault is
// thrown as a SemanticError carrying the line of the index.
void literal_index_check(const ModelInput& in, const Value& decl, size_t k, const Value& index) {
  if (!written_literal(index)) return;
  if (std::optional<std::string> fault = index_types::literal_index_fault(
          decl, k, index, [&](const Value& name) { return in.decls.find(name, nullptr); }))
    throw SemanticError(*fault, written::line_of(index));
}

// The indices are turned into values first, then spellings are tried in a fixed order: bracketed,
// joined by "_", the base with its brackets flattened, and last an equal element of the variable's
// set. A spelling counts only if a column or the data has it, except a renamed column's, which
// comes straight from the rename table. When nothing matches, the declared name comes back, so a
// caller sees no failure as such.
Value multi_indexed_var_name_value(const EvalParts& g, const Value& expr, const Value& env,
                                   const IndexEvaluator* eval_index) {
  if (expr.at("type").is_str() == false || expr.at("type").as_str() != node_kind::kIndexedName) return expr.at("name");
  const Value& base_v = expr.at("name");
  std::string base = str(base_v);

  std::vector<Value> idx;
  const Value* dvar_decl = nullptr;  // (looked up at the first literal index)
  bool looked_up = false;
  if (const Value* dims = expr.get("dimensions")) {
    for (const Value& dim : dims->items()) {
      // (a literal of the wrong kind would name the column of another index:
      // "1" and 1 join alike)
      if (!looked_up && written_literal(dim)) {
        const Value dvar_kind = Value::str(std::string(node_kind::kDvarIndexed));
        dvar_decl = model_input(g).decls.find(base_v, &dvar_kind);
        looked_up = true;
      }
      // One value is pushed per dimension, so idx.size() is the number of the dimension at hand.
      if (dvar_decl) literal_index_check(model_input(g), *dvar_decl, idx.size(), dim);
      Value v;
      const Value* t = dim.get("type");
      // A number literal index is read from its node even when an evaluator is given; other
      // literals are read here only without one. What remains without an evaluator is looked up in
      // `env` by its name, and is None when it has no name or is not bound.
      if (t && t->is_str() && t->as_str() == node_kind::kNumberLiteralIndex) {
        v = dim.at("value");
      } else if (std::optional<Value> literal = eval_index ? std::nullopt : literal_index(dim)) {
        v = std::move(*literal);
      } else if (eval_index) {
        v = (*eval_index)(dim, env);
      } else {
        const Value* name = dim.get("name");
        v = name ? env_get(env, *name) : Value();
      }
      // A pair whose first item is a map stands for its second item alone. An ordinary pair such
      // as (1, 'a') stays a tuple.
      if (v.is_tuple() && v.items().size() == 2 && v.items()[0].is_map()) v = v.items()[1];
      idx.push_back(std::move(v));
    }
  }

  // The data counts as well as the columns, so an indexed name that is data and not a variable
  // resolves by the same candidates.
  auto found = [&](const std::string& name) {
    return has_column(g, name) || model_input(g).data_dict.map().contains(std::string_view(name));
  };
  std::string texts;  // index texts joined by "_"
  for (size_t i = 0; i < idx.size(); ++i) {
    if (i) texts += '_';
    append_index_text(texts, idx[i]);
  }
  // A lone tuple index is tried as it prints, x[(1, 'a')]; the general form after this wraps it
  // once more, x[((1, 'a'),)].
  if (idx.size() == 1 && idx[0].is_tuple()) {
    std::string cand = base + "[" + repr(idx[0]) + "]";
    if (found(cand)) return Value::str(cand);
  }
  {
    std::string cand = base + "[" + repr(Value::tuple(idx)) + "]";
    if (found(cand)) return Value::str(cand);
  }
  if (!idx.empty()) {
    std::string cand = base + "_" + texts;
    // This has to precede the plain test: the spelling is also the name of an earlier column,
    // which would otherwise be taken for this one. The parts are one text per index, as in the key
    // find_indexed_column builds.
    if (column_table(g).any_renamed() && column_table(g).renamed_from(cand)) {
      std::vector<std::string> parts;
      for (const Value& v : idx) parts.push_back(str(v));
      if (const std::string* own = renamed_column(g, base, parts, cand)) return Value::str(*own);
    }
    if (found(cand)) return Value::str(cand);
  }
  // A base that already carries indices is flattened: "x[1, 2]" becomes "x_1_2", and with the
  // index 3 the candidate is "x_1_2_3".
  if (base.find('[') != std::string::npos && base.find(']') != std::string::npos) {
    std::string cleaned;
    for (char ch : base) {
      if (ch == '[' || ch == ',') cleaned += '_';
      else if (ch == ']' || ch == '(' || ch == ')' || ch == ' ') continue;
      else cleaned += ch;
    }
    std::string cand = cleaned + "_" + texts;
    if (found(cand)) return Value::str(cand);
  }
  // A tuple index equal to an element of the variable's set but printed
  // otherwise ((1, 'a') against (1.0, 'a')) names the element's column.
  if (idx.size() == 1 && idx[0].is_tuple() && model_input(g).ast.get("declarations")) {
    Value kind = Value::str(std::string(node_kind::kDvarIndexed));
    for (const Value& decl : model_input(g).decls.find_all(base_v, &kind)) {
      const Value* dims = decl.get("dimensions");
      // Only a variable over one named set can match, since the single tuple index has to be an
      // element of that set.
      if (!dims || !dims->is_sequence() || dims->items().size() != 1) continue;
      const Value& dim = dims->items()[0];
      if (dim.node_type() != node_kind::kNamedSetDimension) continue;
      Value elems = tuple_set(model_input(g), domain_tables(g), str(dim.at("name")));
      if (!elems.is_sequence()) continue;
      for (const Value& e : elems.items()) {
        if (!e.is_tuple() || !py_equal(e, idx[0])) continue;
        std::string cand;
        // The element's own text spells the name, so the index (1, 'a') gives x_1.0_a where the
        // set holds (1.0, 'a'), or the suffixed name if that column was renamed.
        if (find_indexed_column(column_table(g), base, e, cand)) return Value::str(cand);
      }
    }
  }
  return base_v;
}

// The pointer leads into the column index's own table of renamed columns, so it must not be kept
// across a change to that table.
const std::string* renamed_column(const ColumnModel& columns, std::string_view var,
                                  const std::vector<std::string>& parts, const std::string& spelled) {
  const std::vector<ColumnIndex::Renamed>* renamed = column_table(columns).renamed_from(spelled);
  if (!renamed) return nullptr;
  const std::string owner = ColumnIndex::owner_key(var, parts);
  for (const ColumnIndex::Renamed& r : *renamed)
    if (r.owner == owner) return &r.name;
  return nullptr;
}

std::string multi_indexed_var_name(const EvalParts& g, const Value& expr, const Value& env,
                                   const IndexEvaluator* eval_index) {
  Value v = multi_indexed_var_name_value(g, expr, env, eval_index);
  return v.is_str() ? v.as_str() : str(v);
}

// True only for exactly one dimension that names a declared set of tuples, external or not. Two
// dimensions over such sets give false, as does a set with no declaration.
bool is_tuple_indexed(const ModelInput& input, const Value& decl) {
  if (decl.is_none()) return false;
  const Value* dims = decl.get("dimensions");
  if (!dims || !dims->is_sequence() || dims->items().size() != 1) return false;
  const Value& dim = dims->items()[0];
  if (dim.node_type() != node_kind::kNamedSetDimension) return false;
  const Value* d = input.decls.find(dim.at("name"), nullptr);
  if (!d) return false;
  std::string_view t = d->node_type();
  return t == node_kind::kSetOfTuples || t == node_kind::kSetOfTuplesExternal;
}

// The base is resolved first: a name through `env`, standing for itself when unbound, anything
// else by evaluation. The field is then picked by its place in the declared tuple type, or by key
// when the value is a map; other values give None.
Value extract_field_access_index(const EvalParts& g, const Value& dim, const Value& env) {
  const Value& base = dim.at("base");
  const Value& field = dim.at("field");
  Value v;
  if (base.node_type() == node_kind::kName) {
    const Value& name = base.at("value");
    const Value* e = env.is_map() ? env.map().find(name) : nullptr;
    v = e ? *e : name;
  } else {
    v = eval_expr(g, base, env).constant;
  }
  if (v.is_sequence()) {
    const auto& items = v.items();
    if (items.empty()) return Value();
    const Value* st = base.get("sem_type");
    if (st && model_input(g).tuple_types) {
      if (const Value* fields = model_input(g).tuple_types->map().find(*st)) {
        if (fields->is_sequence()) {
          // A tuple holds no field names, so the place of the field in its type selects the item:
          // for fields (a, b), the field b of (3, 7) is item 1, which is 7.
          for (size_t i = 0; i < fields->items().size(); ++i) {
            const Value* fname = fields->items()[i].get("name");
            if (fname && py_equal(*fname, field)) {
              // A tuple shorter than its type is reported as a data fault instead of being read
              // past its end.
              if (i >= items.size())
                throw data_fault("The tuple " + repr_clipped(v, 80) + " has no item for the field '" +
                                 str_clipped(field, 60) + "' of the tuple type '" + str_clipped(*st, 60) + "'");
              return items[i];
            }
          }
        }
      }
    }
    // Reached when the tuple type is unknown or has no such field.
    return items[0];
  }
  if (v.is_map()) {
    const Value* e = v.map().find(field);
    return e ? *e : Value();
  }
  return Value();
}

Value extract_tuple_index(const EvalParts& g, const Value& dim, const Value& env) {
  const Value* elements = dim.get("elements");
  if (!elements) return eval_expr(g, dim, env).constant;
  std::vector<Value> out;
  for (const Value& el : elements->items()) {
    // A bare text is kept as it stands, whereas a name node is looked up in `env` and falls back
    // to the name itself. With i bound to 3 and b unbound, the elements "a", i, b give ("a", 3,
    // b).
    if (el.is_str()) {
      out.push_back(el);
    } else if (el.is_map() && el.get("name")) {
      const Value& name = el.at("name");
      const Value* e = env.is_map() ? env.map().find(name) : nullptr;
      out.push_back(e ? *e : name);
    } else {
      out.push_back(eval_expr(g, el, env).constant);
    }
  }
  return Value::tuple(std::move(out));
}

Value extract_normal_index(const EvalParts& g, const Value& dim, const Value& env) {
  Value v = eval_expr(g, dim, env).constant;
  // A text result is treated as a possible name: the iterator environment is asked before the
  // data, so an iterator hides data of the same name. A text neither knows is itself the index.
  if (v.is_str()) {
    if (const Value* e = env.is_map() ? env.map().find(v) : nullptr) return *e;
    if (const Value* d = model_input(g).data_dict.map().find(v)) return *d;
  }
  return v;
}

std::string format_varname(const std::string& base, const Value& indices, bool tuple_indexed) {
  const auto& idx = indices.items();
  // Only the first index is used here, a tuple that spelled_column_name flattens at every depth.
  // An empty list is refused before idx[0] is read.
  if (tuple_indexed) {
    if (idx.empty()) throw data_fault("The column name of '" + clipped(base, 60) + "' needs an index");
    return spelled_column_name(base, {idx[0]});
  }
  auto part = [](const Value& v) {
    // A whole float is written as an integer, so 2.0 and 2 give the same name; 2.5 goes to str
    // below. The finite test keeps infinities, which equal their own floor, out of this branch.
    if (v.is_float() && std::isfinite(v.as_float()) && v.as_float() == std::floor(v.as_float())) {
      double d = v.as_float();
      // The limit lies below 2^63 (about 9.22e18), so the cast cannot overflow.
      if (std::fabs(d) < 9.0e18) return repr(Value::integer(static_cast<int64_t>(d)));
      // Beyond 64 bits: the exact integer, as int(d) writes it.
      char digits[400];
      // The largest double has 309 digits before the point, so the buffer also has room for a sign
      // and the terminator.
      std::snprintf(digits, sizeof digits, "%.0f", d);
      return std::string(digits);
    }
    if (v.is_number()) return str(v);
    std::string s;
    // Spaces become "_" and quotes are dropped: New York gives New_York.
    for (char ch : str(v)) {
      if (ch == ' ') s += '_';
      else if (ch != '\'' && ch != '"') s += ch;
    }
    return s;
  };
  std::string out = base + "_";
  bool first = true;
  for (const Value& v : idx) {
    if (!first) out += '_';
    first = false;
    // Only one level is opened here: a tuple inside the tuple goes through `part` as its printed
    // text, (1, 'a') becoming (1,_a).
    if (v.is_tuple()) {
      bool f2 = true;
      for (const Value& item : v.items()) {
        if (!f2) out += '_';
        f2 = false;
        out += part(item);
      }
    } else {
      out += part(v);
    }
  }
  return out;
}

const Value* column_declaration(const ModelInput& in, const std::string& column) {
  // The whole name comes first, so a scalar whose name contains "_" is found as itself. After that
  // the prefixes are tried from the shortest: a_b_1 tries a, then a_b, and takes the first that is
  // an indexed variable.
  if (const Value* d = in.decls.find(Value::str(column), nullptr)) return d;
  for (size_t at = column.find('_'); at != std::string::npos; at = column.find('_', at + 1)) {
    const Value* d = in.decls.find(Value::str(column.substr(0, at)), nullptr);
    if (d && d->node_type() == node_kind::kDvarIndexed) return d;
  }
  return nullptr;
}

std::string written_column_name(const ModelInput& in, const std::string& column) {
  for (size_t at = column.find('_'); at != std::string::npos; at = column.find('_', at + 1)) {
    const Value* d = in.decls.find(Value::str(column.substr(0, at)), nullptr);
    if (!d || d->node_type() != node_kind::kDvarIndexed) continue;
    const Value* dims = d->get("dimensions");
    // Missing dimensions count as 0, which no column matches, since there is always at least one
    // part.
    const size_t n = dims && dims->is_sequence() ? dims->items().size() : 0;
    std::vector<std::string> parts;
    for (size_t from = at + 1;;) {
      // Empty parts are kept: x__1 splits into an empty text and 1.
      const size_t to = column.find('_', from);
      parts.push_back(column.substr(from, to == std::string::npos ? std::string::npos : to - from));
      if (to == std::string::npos) break;
      from = to + 1;
    }
    // (one dimension spelled by several parts is a set of tuples: x[<1, 2>])
    bool tuple = false;
    if (n == 1 && parts.size() > 1) {
      const Value& dim = dims->items()[0];
      const Value* set = dim.is_map() ? dim.get("name") : nullptr;
      const Value* sd = set ? in.decls.find(*set, nullptr) : nullptr;
      tuple = sd && (sd->node_type() == node_kind::kSetOfTuples || sd->node_type() == node_kind::kSetOfTuplesExternal);
    }
    // A part count that does not fit sends the search on to a longer prefix. For x_a_1 with x and
    // x_a each over one range, x would need two indices and is passed over, and x_a gives x_a[1].
    if (parts.size() != n && !tuple) continue;
    std::string text = column.substr(0, at) + (tuple ? "[<" : "");
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string& part = parts[i];
      char* end = nullptr;
      const double v = part.empty() ? 0.0 : std::strtod(part.c_str(), &end);
      // The number must use up the whole part, so 1a stays a text. The finite test does the same
      // for inf and nan, which strtod accepts, and an empty part never reads `end`, still null
      // then.
      const bool number = !part.empty() && end == part.c_str() + part.size() && std::isfinite(v);
      const std::string shown = number ? part : "\"" + part + "\"";
      text += tuple ? (i ? ", " : "") + shown : "[" + shown + "]";
    }
    return tuple ? text + ">]" : text;
  }
  return column;
}

}  // namespace tarvo::scipy
