// The declaration pass and the decision-variable declarations: one
// addVar/_tarvo_add_vars line per variable, the element list of each named set an
// array is indexed over (written once), bound arguments, tuple types.
#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <unordered_set>

#include "common/builtins.hpp"
#include "common/interrupts.hpp"
#include "common/unlocked.hpp"
#include "common/pyrepr.hpp"
#include "model/data_shapes.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "model/tree_cycles.hpp"
#include "model/tuple_sets.hpp"
#include "model/written_text.hpp"
#include "backends/gurobi/host.hpp"
#include "backends/gurobi/declarations.hpp"
#include "backends/gurobi/expressions.hpp"
#include "backends/gurobi/lookups.hpp"
#include "backends/gurobi/script_text.hpp"
#include "backends/gurobi/state/call_context.hpp"
#include "backends/gurobi/state/columns.hpp"
#include "backends/gurobi/state/inputs.hpp"
#include "backends/gurobi/state/script_out.hpp"

namespace tarvo::gurobi {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A bound the declaration states: present and not None (None is no bound).
const Value* stated_bound(const Value& decl, std::string_view key) {
  const Value* b = decl.get(key);
  return b && !b->is_none() ? b : nullptr;
}

struct VarType {
  const char* vtype;      // ", vtype=GRB.BINARY" and so on; empty for none
  const char* default_lb;  // ", lb=0" and so on; empty for none
};

// Exact var_type texts of the declaration emitters.
VarType exact_var_type(const Value& var_type) {
  const std::string t = var_type.is_str() ? var_type.as_str() : std::string();
  if (!var_type.is_str()) return {"", ""};
  if (t == "boolean") return {"vtype=GRB.BINARY", ""};
  if (t == "int+") return {"vtype=GRB.INTEGER", ", lb=0"};
  if (t == "int") return {"vtype=GRB.INTEGER", ", lb=-GRB.INFINITY"};
  if (t == "float+") return {"vtype=GRB.CONTINUOUS", ", lb=0"};
  if (t == "float") return {"vtype=GRB.CONTINUOUS", ", lb=-GRB.INFINITY"};
  return {"", ""};
}

// What the texts of a tree (keys included) hold that a gurobipy name cannot
// carry as it is: a character outside printable ASCII (gurobipy reads back
// only those), or "," (gurobipy joins a key's parts with "," in a name, so
// ("a,b", "c") and ("a", "b,c") would both be x[a,b,c]).
struct TextMarks {
  bool outside_ascii = false;
  bool comma = false;
  bool all() const { return outside_ascii && comma; }
  void mark(const Value& v) {
    if (!v.is_str()) return;
    for (unsigned char c : v.as_str()) {
      outside_ascii = outside_ascii || c < 0x20 || c > 0x7E;
      comma = comma || c == ',';
    }
  }
};

// Marks the texts of `root` into `marks`, walked with a stack of its own,
// each container once, so depth costs no frames; the walk ends once both
// marks are set. Only the containers held more than once are noted as seen.
// The keys of compact maps (and the kind their table holds) are marked once
// per table: every map of the table has them.
void mark_texts(const Value& root, TextMarks& marks) {
  // (the tree holds every node while it is walked; a vector would move
  // millions of entries at once as it grows)
  std::deque<std::pair<const Value*, bool>> stack{{&root, false}};  // a container, and whether the tree holds it once
  std::unordered_set<const void*> seen, tables;
  auto add = [&](const Value& item) {
    poll_signals();
    if (!item.is_sequence() && !item.is_map()) return marks.mark(item);
    stack.emplace_back(&item, held_once(item));
  };
  marks.mark(root);
  while (!stack.empty() && !marks.all()) {
    poll_signals();
    const auto [v, once] = stack.back();
    stack.pop_back();
    if (!v->is_sequence() && !v->is_map()) continue;
    if (!once) {
      grow_unlocked(seen);  // an entry per node held more than once
      if (!seen.insert(v->identity()).second) continue;
    }
    if (v->is_sequence()) {
      for (const Value& item : v->items()) add(item);
    } else if (const MapObj::KeyTable* t = v->map().key_table()) {
      if (tables.insert(t).second) {
        for (const MapObj::KeyTable::Key& k : t->keys) marks.mark(k.key);
        marks.mark(t->kind);
      }
      for (size_t i = t->fixed; i < t->keys.size(); ++i) add(v->map().value_at(i));
    } else {
      v->map().for_each([&](const Value& k, const Value& item) {
        marks.mark(k);
        add(item);
      });
    }
  }
  free_unlocked(seen);
}

// The names an expression tree reads (names, indexed names, named sets and
// ranges), less those its own iterators bind.
void names_read(const Value& node, std::vector<std::string>& read, std::vector<std::string>& bound) {
  DepthGuard guard(" while reading a declaration");
  if (node.is_sequence()) {
    for (const Value& v : node.items()) names_read(v, read, bound);
    return;
  }
  if (!node.is_map()) return;
  std::string_view k = node.node_type();
  const Value* n = k == node_kind::kName ? node.get("value") : node.get("name");
  if (n && n->is_str()) read.push_back(n->as_str());
  node.map().for_each([&](const Value& key, const Value& v) {
    if (key.is_str() && key.as_str() == "iterator" && v.is_str()) bound.push_back(v.as_str());
    if (v.is_map() || v.is_sequence()) names_read(v, read, bound);
  });
}

// The declarations after the decision variable at `at` that its index sets
// and bounds read, in the order read.
std::vector<size_t> later_declarations_read(const std::vector<Value>& decls, size_t at) {
  std::vector<std::string> read, bound;
  const Value& decl = decls[at];
  if (const Value* its = decl.get("iterators"); its && its->is_sequence())
    for (const Value& it : its->items())
      if (const Value* n = it.is_map() ? it.get("iterator") : nullptr; n && n->is_str()) bound.push_back(n->as_str());
  for (const char* key : {"dimensions", "lower_bound", "upper_bound"})
    if (const Value* v = decl.get(key)) names_read(*v, read, bound);
  std::vector<size_t> out;
  for (const std::string& name : read) {
    if (std::find(bound.begin(), bound.end(), name) != bound.end()) continue;
    for (size_t j = at + 1; j < decls.size(); ++j) {
      const Value* n = decls[j].is_map() ? decls[j].get("name") : nullptr;
      if (n && n->is_str() && n->as_str() == name) {
        if (std::find(out.begin(), out.end(), j) == out.end()) out.push_back(j);
        break;
      }
    }
  }
  return out;
}

// gurobipy names a variable by the texts of its key's parts, so a key that
// holds a tuple (an element of a set of tuples beside another index) would
// carry the tuple's Python text: the script names such families itself, the
// fields of every tuple in order. Within such a family, a name an earlier
// variable has (a text holding ",") takes "__2", "__3", ...
const char* const kNameHelpers[] = {
    "# Variables keyed by tuples are named after the tuples' fields",
    "def _tarvo_key_texts(key):",
    "    if not isinstance(key, tuple):",
    "        return [str(key)]",
    "    return [text for part in key for text in _tarvo_key_texts(part)]",
    "def _tarvo_family_names(family, base, over_tuples=False):",
    "    if not isinstance(family, dict):",
    "        return [(family, base)]",
    "    pairs, taken = [], {}",
    "    for key, var in family.items():",
    "        name = base + '[' + ','.join(_tarvo_key_texts(key)) + ']'",
    "        if over_tuples:",
    "            if name in taken:",
    "                k = 2",
    "                while name + '__' + str(k) in taken:",
    "                    k += 1",
    "                name += '__' + str(k)",
    "            taken[name] = True",
    "        pairs.append((var, name))",
    "    return pairs",
    "def _tarvo_tuple_names(family, base):",
    "    pairs = _tarvo_family_names(family, base, True)",
    "    model.setAttr('VarName', [var for var, _ in pairs], [name for _, name in pairs])",
};

void write_name_helpers(ScriptOut& out) {
  if (out.name_helpers) return;
  out.name_helpers = true;
  for (const char* line : kNameHelpers) add_code_line(out, line);
}

bool set_of_tuples(const Inputs& in, const Value& set_name) {
  const Value* d = find_declaration(in, set_name);
  if (!d) return false;
  const std::string_view kind = d->node_type();
  return kind == node_kind::kSetOfTuples || kind == node_kind::kSetOfTuplesExternal;
}

// Names the family just declared (`written` in the script) after its fields
// when an index of `decl` runs over a set of tuples, or when a text of the
// model or data holds "," (so that two keys could join alike: the later
// takes "__2").
void name_tuple_family(const EmitParts& g, const Value& decl, const std::string& written) {
  bool over = false;
  if (const Value* dims = decl.get("dimensions"))
    for (const Value& dim : iterate_items(*dims))
      if (script_out(g).comma_texts ||
          (nodes::kind_of(dim) == node_kind::kNamedSetDimension && set_of_tuples(inputs(g), dim.at("name"))))
        over = true;
  if (!over) return;
  write_name_helpers(script_out(g));
  add_code_line(script_out(g), "_tarvo_tuple_names(" + written + ", " + str_repr(str(decl.at("name"))) + ")");
  script_out(g).tuple_named.add(str(decl.at("name")));
}

}  // namespace

void generate_declarations(const EmitParts& g, const Value& declarations) {
  add_code_line(script_out(g), "# Decision Variables and Parameters");
  columns(g).tuple_types = Value::new_map();
  script_out(g).tuple_named = NameSet();
  script_out(g).name_helpers = false;
  TextMarks marks;
  mark_texts(inputs(g).ast, marks);
  mark_texts(inputs(g).data_dict, marks);
  script_out(g).comma_texts = marks.comma;
  inputs(g).logger->debug("Entering _generate_declarations");
  // Notes the lines a declaration was written as, whichever way it leaves.
  struct Noted {
    ScriptOut& out;
    const Value& decl;
    size_t first;
    size_t index;
    ~Noted() {
      if (std::uncaught_exceptions() == 0)
        note_place(out, first, BuildPlace(BuildPlace::Kind::Declaration, index, decl));
    }
  };
  const std::vector<Value> decls = iterate_items(declarations);
  std::vector<char> written(decls.size(), 0);
  auto write = [&](const Value& decl, size_t index) {
    Noted noted{script_out(g), decl, script_out(g).lines.size(), index};
    const Value* type = decl.get("type");
    std::string_view kind = type && type->is_str() ? std::string_view(type->as_str()) : std::string_view();
    if (kind == node_kind::kDexpr || kind == node_kind::kDexprIndexed) return;
    if (starts_with(kind, "parameter_") && inputs(g).logger->debug_on()) {
      auto field = [&](const char* k) {
        const Value* v = decl.get(k);
        return v ? str(*v) : std::string("None");
      };
      inputs(g).logger->debug("_generate_declarations: Emitting parameter '" + field("name") + "' type=" +
                              field("type") + " inline=" + field("inline") + " external=" + field("external"));
    }
    if (kind == node_kind::kSetOfTuples || kind == node_kind::kSetOfTuplesExternal ||
        kind == node_kind::kSetOfTuplesArrayExternal) {
      decl_set_of_tuples(decl);
      return;
    }
    if (kind == node_kind::kTupleArray || kind == node_kind::kTupleArrayExternal) return;
    if (kind == node_kind::kTypedSet || kind == node_kind::kTypedSetExternal) {
      decl_typed_set(script_out(g), inputs(g), decl);
      return;
    }
    if (kind == node_kind::kDvarIndexed) {
      const Value* dims = decl.get("dimensions");
      std::vector<Value> ds = dims ? iterate_items(*dims) : std::vector<Value>();
      if (ds.size() == 1 && nodes::kind_of(ds[0]) == node_kind::kNamedSetDimension) {
        std::string name = bare_name(decl.at("name"), "Variable", &decl);
        std::string set = bare_name(ds[0].at("name"), "Set", &decl);
        const Value& var_type = decl.at("var_type");
        if (!var_type.is_str()) throw TypeError("the var_type of '" + name + "' must be text");
        const std::string& vt = var_type.as_str();
        std::string type_text = vt == "boolean"          ? "GRB.BINARY"
                                : starts_with(vt, "int") ? "GRB.INTEGER"
                                                         : "GRB.CONTINUOUS";
        std::string lb;
        if (vt != "boolean" && !stated_bound(decl, "lower_bound"))
          lb = (vt == "int+" || vt == "float+") ? ", lb=0" : ", lb=-GRB.INFINITY";
        std::string bounds = decl_dvar_bound_args(g, decl, {set});
        add_code_line(script_out(g), name + " = _tarvo_add_vars(model, " + set + ", vtype=" + type_text +
                                         ", name=" + str_repr(str(decl.at("name"))) + lb + bounds + ")");
        name_tuple_family(g, decl, name);
        columns(g).gurobi_var_map.map().set(decl.at("name"), Value::str(name));
        return;
      }
    }
    if (starts_with(kind, "parameter_") && columns(g).dict_params &&
        columns(g).dict_params->contains(str(decl.at("name"))))
      return;
    if (!type) decl.at("type");  // a declaration without a kind
    decl_dispatch(g, decl);
  };
  // The tables the compiler works out from the model's expressions are
  // declared after everything else: one a declaration reads is written
  // just before it, so that the script has it by then.
  std::function<void(size_t)> write_at = [&](size_t i) {
    if (written[i]) return;
    written[i] = 1;
    std::string_view kind = decls[i].is_map() ? decls[i].node_type() : std::string_view();
    if (kind == node_kind::kDvar || kind == node_kind::kDvarIndexed)
      for (size_t j : later_declarations_read(decls, i)) write_at(j);
    write(decls[i], i);
  };
  for (size_t i = 0; i < decls.size(); ++i) write_at(i);
  add_code_line(script_out(g), "");
  add_code_line(script_out(g), "model.update()");
  add_code_line(script_out(g), "");
  // gurobipy reads back only names of printable ASCII: where the model's
  // names or elements hold anything else, such variables are held under
  // their ASCII spelling and the results take the model's name.
  script_out(g).renamed = marks.outside_ascii;
  if (script_out(g).renamed) {
    write_name_helpers(script_out(g));
    add_code_line(script_out(g), "_tarvo_names = {}  # model names of variables gurobipy holds under another");
    add_code_line(script_out(g), "def _tarvo_ascii_names(family, base, over_tuples=False):");
    add_code_line(script_out(g), "    for var, name in _tarvo_family_names(family, base, over_tuples):");
    add_code_line(script_out(g), "        if not (name.isascii() and name.isprintable()):");
    add_code_line(script_out(g), "            var.VarName = ascii(name)[1:-1]");
    add_code_line(script_out(g), "            _tarvo_names[var.index] = name");
    columns(g).gurobi_var_map.map().for_each([&](const Value& opl_name, const Value& written) {
      const bool over = script_out(g).tuple_named.contains(str(opl_name));
      add_code_line(script_out(g),
                    "_tarvo_ascii_names(" + str(written) + ", " + str_repr(str(opl_name)) + (over ? ", True)" : ")"));
    });
    add_code_line(script_out(g), "model.update()");
    add_code_line(script_out(g), "");
  }
}

void decl_dispatch(const EmitParts& g, const Value& decl) {
  const Value& type = decl.at("type");
  const std::string kind = str(type);
  if (kind == node_kind::kDvar) return decl_dvar(script_out(g), columns(g), decl);
  if (kind == node_kind::kDvarIndexed) return decl_dvar_indexed(g, decl);
  if (kind == node_kind::kTupleType) return decl_tuple_type(columns(g), decl);
  if (kind == node_kind::kSetOfTuples || kind == node_kind::kSetOfTuplesExternal ||
      kind == node_kind::kSetOfTuplesArrayExternal)
    return decl_set_of_tuples(decl);
  if (kind == node_kind::kTypedSet || kind == node_kind::kTypedSetExternal)
    return decl_typed_set(script_out(g), inputs(g), decl);
  if (kind == node_kind::kRangeInline) return decl_range_declaration_inline(g, decl);
  if (kind == node_kind::kRangeExternal) return decl_range_declaration_external(decl);
  if (kind == node_kind::kSetDeclaration) return decl_set_declaration(script_out(g), inputs(g), decl);
  if (kind == node_kind::kParameterInline) return decl_parameter_inline(script_out(g), decl);
  if (kind == node_kind::kParameterInlineIndexed) return decl_parameter_inline_indexed(script_out(g), inputs(g), decl);
  if (kind == node_kind::kParameterExternal || kind == node_kind::kParameterExternalIndexed)
    return decl_parameter_external(script_out(g), inputs(g), decl);
  if (kind == node_kind::kParameterExternalExplicit || kind == node_kind::kParameterExternalExplicitIndexed)
    return decl_parameter_external_explicit(script_out(g), inputs(g), decl);
  throw SemanticError(written::not_taken(decl, "a declaration"), written::line_of(decl));
}

void decl_tuple_type(Columns& cols, const Value& decl) {
  Value fields = decl.at("fields");
  const Value& name = decl.at("name");
  if (!cols.tuple_types) cols.tuple_types = Value::new_map();
  cols.tuple_types->map().set(name, fields);
}

void decl_dvar(ScriptOut& out, Columns& cols, const Value& decl) {
  std::string name = bare_name(decl.at("name"), "Variable", &decl);
  VarType t = exact_var_type(decl.at("var_type"));
  std::string line = name + " = model.addVar(";
  if (*t.vtype) line += std::string(t.vtype) + ", ";
  line += "name=" + str_repr(str(decl.at("name"))) + t.default_lb + ")";
  add_code_line(out, line);
  cols.gurobi_var_map.map().set(decl.at("name"), Value::str(name));
}

namespace {

// Whether an expression names one of `names` (as a name, an index or the
// base of a field read).
bool mentions_any(const Value& node, const std::vector<Value>& names) {
  DepthGuard guard(" while reading the bounds of a decision variable");
  if (node.is_sequence()) {
    for (const Value& v : node.items())
      if (mentions_any(v, names)) return true;
    return false;
  }
  if (!node.is_map()) return false;
  std::string_view k = node.node_type();
  const Value* n = k == node_kind::kName                 ? node.get("value")
                   : k == node_kind::kNameReferenceIndex ? node.get("name")
                                                         : nullptr;
  if (n)
    for (const Value& name : names)
      if (py_equal(name, *n)) return true;
  bool found = false;
  node.map().for_each([&](const Value& key, const Value& v) {
    if (!found && !(key.is_str() && key.as_str() == "type") && (v.is_map() || v.is_sequence()))
      found = mentions_any(v, names);
  });
  return found;
}

}  // namespace

std::string decl_dvar_bound_args(const EmitParts& g, const Value& decl, const std::vector<std::string>& pieces) {
  // The declaration's own index names, by position (an unnamed index has none).
  std::vector<Value> index_names;
  std::vector<Value> by_position;
  if (const Value* its = decl.get("iterators"))
    for (const Value& it : iterate_items(*its)) {
      Value n = it.is_map() ? it.get_or("iterator", Value()) : Value();
      if (n.is_str()) index_names.push_back(n);
      by_position.push_back(n);
    }
  // Bounds are data: sums in them are Python's own.
  const EmitParts data = g.over_data();
  // A bound over the index names is worked out per element: a map from each
  // key of the family to its bound, every key present (gurobipy leaves a key
  // a map lacks unbounded).
  auto emit_bound_expr = [&](const Value& expr) -> std::string {
    if (index_names.empty() || !mentions_any(expr, index_names))
      return traverse_expression(data, expr, Value::new_map(), true);
    if (by_position.size() != pieces.size())
      throw SemanticError("The bound of '" + str(decl.at("name")) + "' names its indices, but the declaration has " +
                              std::to_string(pieces.size()) + " dimensions and " + std::to_string(by_position.size()) +
                              " index names.",
                          std::nullopt);
    Value iters = Value::new_map();
    std::vector<std::string> vars;
    for (size_t i = 0; i < by_position.size(); ++i) {
      std::string v = by_position[i].is_str() ? bare_name(by_position[i], "Index", &decl) : "_i" + std::to_string(i);
      for (const std::string& u : vars)
        if (u == v)
          throw SemanticError(
              "The index name '" + v + "' stands twice in the declaration of '" + str(decl.at("name")) + "'.",
              std::nullopt);
      vars.push_back(v);
      iters.map().set(Value::str(v), Value::str(v));
    }
    std::string body = traverse_expression(data, expr, iters, true);
    if (vars.size() == 1) return "{" + vars[0] + ": " + body + " for " + vars[0] + " in " + pieces[0] + "}";
    std::string key, product;
    for (size_t i = 0; i < vars.size(); ++i) {
      key += (i ? ", " : "") + vars[i];
      product += (i ? ", " : "") + pieces[i];
    }
    return "{(" + key + "): " + body + " for " + key + " in itertools.product(" + product + ")}";
  };
  std::vector<std::string> parts;
  if (const Value* lb = stated_bound(decl, "lower_bound")) parts.push_back("lb=" + emit_bound_expr(*lb));
  if (const Value* ub = stated_bound(decl, "upper_bound")) parts.push_back("ub=" + emit_bound_expr(*ub));
  if (parts.empty()) return {};
  std::string out;
  for (const std::string& p : parts) out += ", " + p;
  return out;
}

void decl_dvar_indexed(const EmitParts& g, const Value& decl) {
  std::string name = bare_name(decl.at("name"), "Variable", &decl);
  const Value& var_type = decl.at("var_type");
  const Value& dims = decl.at("dimensions");
  const bool explicit_lb = stated_bound(decl, "lower_bound") != nullptr;
  std::vector<std::string> pieces;
  Value empty = Value::new_map();
  for (const Value& dim : iterate_items(dims)) {
    const Value& dtype = dim.at("type");
    std::string_view k = dtype.is_str() ? std::string_view(dtype.as_str()) : std::string_view();
    if (k == node_kind::kRangeIndex) {
      std::string start = traverse_expression(g, dim.at("start"), empty, true);
      std::string end = traverse_expression(g, dim.at("end"), empty, true);
      pieces.push_back("range(" + start + ", " + end + " + 1)");
    } else if (k == node_kind::kNamedRangeDimension) {
      std::string range = bare_name(dim.at("name"), "Range", &decl);
      const Value* start = dim.get("start");
      std::string s = start ? traverse_expression(g, *start, empty, true) : std::string("1");
      pieces.push_back("range(" + s + ", " + range + " + 1)");
    } else if (k == node_kind::kNamedSetDimension) {
      const Value& set_name = dim.at("name");
      std::string set = bare_name(set_name, "Set", &decl);
      pieces.push_back(set);
      // A typed set holds its elements in its own declaration or data: the
      // element line must not rebind the set to an empty list.
      const Value* set_decl = find_declaration(inputs(g), set_name);
      Value elements;
      bool typed = set_decl && (set_decl->node_type() == node_kind::kTypedSet ||
                                set_decl->node_type() == node_kind::kTypedSetExternal);
      elements = typed ? Value::list(iterate_items(typed_set_elements(inputs(g), *set_decl)))
                       : get_tuple_set(set, inputs(g).ast, inputs(g).data_dict);
      if (!columns(g).emitted_tuple_sets) columns(g).emitted_tuple_sets.emplace();
      if (!columns(g).emitted_tuple_sets->contains(set)) {
        add_code_line(script_out(g), set + " = " + script_repr(elements));
        columns(g).emitted_tuple_sets->add(set);
      }
    } else {
      throw ValueError("Unsupported dimension type in declaration for " + name + ": " + str(dtype));
    }
  }
  // A boolean family is 0/1 by its type: it states only the bounds that
  // narrow that (`in 0..0`), or that are data, which the columns then carry.
  Value stated = decl;
  if (var_type.is_str() && var_type.as_str() == "boolean") {
    stated = Value::new_map();
    decl.map().for_each([&](const Value& key, const Value& v) {
      const bool low = key.is_str() && key.as_str() == "lower_bound";
      const bool high = key.is_str() && key.as_str() == "upper_bound";
      if (low || high) {
        if (v.is_none()) return;
        const std::optional<double> n = nodes::written_number(v);
        if (n && (low ? *n <= 0.0 : *n >= 1.0)) return;  // (the type's own)
      }
      stated.map().set(key, v);
    });
  }
  std::string bounds = decl_dvar_bound_args(g, stated, pieces);
  std::string index;
  if (pieces.size() == 1) {
    index = pieces[0];
  } else {
    index = "itertools.product(";
    for (size_t i = 0; i < pieces.size(); ++i) index += (i ? ", " : "") + pieces[i];
    index += ")";
  }
  std::string line = name + " = _tarvo_add_vars(model, " + index;
  VarType t = exact_var_type(var_type);
  if (var_type.is_str() && var_type.as_str() == "boolean") {
    line += ", vtype=GRB.BINARY, name=" + str_repr(str(decl.at("name"))) + bounds + ")";
  } else {
    if (*t.vtype) line += std::string(", ") + t.vtype;
    line += ", name=" + str_repr(str(decl.at("name")));
    if (!explicit_lb) line += t.default_lb;
    line += bounds + ")";
  }
  add_code_line(script_out(g), line);
  name_tuple_family(g, decl, name);
  columns(g).gurobi_var_map.map().set(decl.at("name"), Value::str(name));
}

void decl_range_declaration_inline(const EmitParts& g, const Value& decl) {
  std::string name = bare_name(decl.at("name"), "Range", &decl);
  std::string end = traverse_expression(g, decl.at("end"), Value::new_map(), true);
  add_code_line(script_out(g), name + " = " + end);
}

}  // namespace tarvo::gurobi
