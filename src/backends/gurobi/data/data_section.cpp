// Entry of the data section: the order of its phases, the run state they
// share, and the first phases, which normalise the data dictionary in place
// (lists of tuple sets become element records, flat key/value and pair lists
// of indexed parameters become maps) and check list data for shape.
#include "backends/gurobi/host.hpp"
#include "backends/gurobi/name_set.hpp"
#include "backends/gurobi/data/data_section.hpp"

#include <algorithm>

#include "backends/gurobi/data/section_run.hpp"
#include "backends/gurobi/script_text.hpp"
#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "model/data_shapes.hpp"
#include "model/data_lengths.hpp"
#include "model/data_types.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::gurobi {

bool NameSet::contains(const std::string& name) const {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void NameSet::add(const std::string& name) {
  if (!contains(name)) names.push_back(name);
}

namespace data {

const std::vector<Value> Run::kNoDeclarations;

Run::Run(DataSection& section) : s(section), index_(section.ast) {}

const std::vector<Value>& Run::declarations() const {
  const Value* decls = s.ast.is_map() ? s.ast.get("declarations") : nullptr;
  if (!decls || decls->is_none()) return kNoDeclarations;
  if (!decls->is_sequence()) throw TypeError("'" + decls->type_name() + "' object is not iterable");
  return decls->items();
}

const Value* Run::find_decl(const Value& name, std::initializer_list<std::string_view> kinds) const {
  if (!has_declarations()) return nullptr;
  if (kinds.size() == 0) return index_.find(name, nullptr);
  // The first of the kinds' first matches: the declarations are one vector,
  // so the lowest address is the earliest in the model.
  const Value* first = nullptr;
  for (std::string_view k : kinds) {
    Value kind = Value::str(std::string(k));
    const Value* d = index_.find(name, &kind);
    if (d && (!first || d < first)) first = d;
  }
  return first;
}

void Run::map_line(const Value& name, const Value& m, bool record_written) {
  std::string text = written_name(name);
  text += " = ";
  append_repr(text, m);
  line(std::move(text));
  s.dict_params->add(name_text(name));
  if (record_written) already.insert(name_text(name));
}

void Run::info(const char* fmt, const Value& name, size_t count) const {
  s.log.info(log_text(fmt, {name_text(name), std::to_string(count)}));
}

std::string log_text(const char* fmt, std::initializer_list<std::string> args) {
  std::string out;
  auto arg = args.begin();
  for (const char* c = fmt; *c; ++c) {
    if (c[0] == '%' && (c[1] == 's' || c[1] == 'd') && arg != args.end()) {
      out += *arg++;
      ++c;
    } else {
      out += *c;
    }
  }
  return out;
}

const std::vector<Value>& dims_of(const Value& decl) {
  static const std::vector<Value> none;
  const Value* d = decl.get("dimensions");
  if (!d || !d->is_sequence()) return none;
  return d->items();
}

std::string_view type_of(const Value& node) { return node.is_map() ? node.node_type() : std::string_view(); }

std::string name_text(const Value& name) { return name.is_str() ? name.as_str() : str(name); }

std::string written_name(const Value& name) { return bare_name(name, "Name", nullptr); }

namespace {

bool is_kind(const Value& decl, std::initializer_list<std::string_view> kinds) {
  std::string_view t = type_of(decl);
  for (std::string_view k : kinds)
    if (t == k) return true;
  return false;
}

}  // namespace

void normalise_data(Run& run) {
  Value& data = run.s.data_dict;
  // Lists of tuple sets become element records holding the same list.
  for (const Value& decl : run.declarations()) {
    if (!decl.is_map()) decl.at("type");  // the lookup's own error
    if (!is_kind(decl, {node_kind::kSetOfTuples, node_kind::kSetOfTuplesExternal})) continue;
    const Value* name = decl.get("name");
    Value key = name ? *name : Value();
    const Value* entry = data.map().find(key);
    if (entry && entry->is_list()) {
      Value record = Value::new_map();
      record.map().set("elements", *entry);
      data.map().set(key, std::move(record));
    }
  }
  // Flat key/value lists and pair lists of indexed parameters become maps,
  // as the other back end reads them; other list data is checked for shape.
  for (const Value& decl : run.declarations()) {
    if (!decl.is_map()) decl.at("type");
    if (!is_param_kind(decl.get("type"))) continue;
    const std::vector<Value>& dims = dims_of(decl);
    if (dims.empty()) continue;
    const Value& name = decl.at("name");
    const Value* found = data.map().find(name);
    Value param_data = found ? *found : Value();
    Value converted = convert_flat_kv_to_dict(param_data);
    if (converted.is_none()) converted = pair_list_to_dict(param_data);
    if (!converted.is_none()) {
      data.map().set(name, std::move(converted));
      continue;
    }
    if (param_data.is_sequence()) check_shape(run, param_data, dims, data, name);
  }
}

}  // namespace data

void generate_data_declarations(DataSection& section) {
  using namespace data;
  // Infinite and NaN data print as expressions that run.
  ScriptLiterals literals;
  if (!section.data_dict.is_map()) require_dict(section.data_dict, "data_dict");
  section.log.debug("Entering _generate_data_declarations");
  Run run(section);
  const bool declared = run.has_declarations();
  if (declared) {
    read_tuples_as_lists(section.ast, section.data_dict);
    check_numeric_data(section.ast, section.data_dict);
    check_data_lengths(section.ast, section.data_dict);
    normalise_data(run);
  }
  section.dict_params = NameSet{};
  if (declared) set_pass(run);
  build_working_data(run);
  flattened_maps(run);
  map_pass(run);
  // Again after the parameters: tuple arrays whose tuple type is declared
  // after them are written now.
  if (declared) set_pass(run);
  remaining_pass(run);
}

}  // namespace tarvo::gurobi
