// The data declaration pass: compares the data of every declared parameter,
// set and range with its declaration, reshapes it into the forms the lookups
// read (flat key/value lists and pair lists as maps, two-dimensional data as
// row maps, sets of tuples as tuples, tuple arrays as records), records the
// tuple types and writes the data section of the script.
#include <cmath>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "common/builtins.hpp"
#include "common/identifiers.hpp"
#include "common/interrupts.hpp"
#include "common/pyrepr.hpp"
#include "model/data_shapes.hpp"
#include "model/data_lengths.hpp"
#include "model/data_types.hpp"
#include "model/script_names.hpp"
#include "model/declarations.hpp"
#include "model/range_bounds.hpp"
#include "model/tuple_sets.hpp"
#include "model/build_place.hpp"
#include "common/builtins.hpp"
#include "model/data_shapes.hpp"
#include "backends/scipy/data_pass.hpp"
#include "backends/scipy/pipeline.hpp"
#include "embedded/_solve_policy_highs_py.hpp"
#include "embedded/_solve_policy_py.hpp"
#include "backends/scipy/script_writer.hpp"
#include "backends/scipy/state/build_mode.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/state/script_state.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::scipy {

namespace {

// A field of a declaration or of one of its parts, which must be nodes.
const Value* field(const Value& node, std::string_view key) {
  // Null means the key is absent from a proper node. A value that is no map takes the not_a_node
  // path before any key is looked at, so callers have only the null case to test.
  if (!node.is_map()) not_a_node("A declaration and each of its dimensions", node);
  return node.get(key);
}

// A missing or non-text type gives an empty view, so a comparison with a node kind just fails
// instead of needing its own test. The view points into the text the node holds and must not be
// kept longer than the node.
std::string_view kind_of(const Value& node) {
  const Value* t = field(node, "type");
  return t && t->is_str() ? std::string_view(t->as_str()) : std::string_view();
}

const std::vector<Value>& declarations_of(const Value& ast) {
  // The result is a reference, so the case without declarations needs an empty vector that
  // outlives the call; the same holds for dims_of.
  static const std::vector<Value> none;
  const Value* d = ast.get("declarations");
  if (!d) return none;
  return d->items();
}

// Dimensions of a declaration: absent or empty gives none.
const std::vector<Value>& dims_of(const Value& decl) {
  static const std::vector<Value> none;
  const Value* d = field(decl, "dimensions");
  if (!d || !d->truthy()) return none;
  return d->items();
}

// The first declaration of that name (and kind); none when the model has no declarations.
const Value* first_decl(const ModelInput& in, const Value& name, const Value* kind) {
  if (!in.ast.get("declarations")) return nullptr;
  return in.decls.find(name, kind);
}

bool is_seq_or_map(const Value& v) { return v.is_sequence() || v.is_map(); }

// Names the emitted script binds or calls itself, the lines of the
// problem's own arrays among them (a data line spelt as one would be
// replaced by that array when the script's lines are brought up to date).
bool script_name(const std::string& s) {
  static const std::unordered_set<std::string> used = {
      "sense",     "time", "np",     "linprog",   "csr_matrix", "results",   "results_container",
      "len",       "sum",  "abs",    "print",     "getattr",    "enumerate", "str",
      "Exception", "c",    "bounds", "var_names", "integrality"};
  // The solve policy the script carries reads its own globals and Python's
  // builtins by name: a model name must hide none of them.
  static const std::unordered_set<std::string> policy = [] {
    // Built once, at the first call, from the text of both policy scripts and then kept. The merge
    // adds the names of the second text that the first did not have.
    std::unordered_set<std::string> names = names_bound(embedded::_solve_policy_py.text);
    names.merge(names_bound(embedded::_solve_policy_highs_py.text));
    return names;
  }();
  return used.count(s) != 0 || policy.count(s) != 0 || python_builtin(s);
}

std::optional<int64_t> line_of(const Value* decl) {
  // A null declaration, or one whose lineno is missing or not an integer, gives no line, and the
  // error is then raised without one.
  if (decl && decl->is_map())
    if (const Value* l = decl->get("lineno"); l && l->is_int()) return l->as_int();
  return std::nullopt;
}

// `decl`, when given, is the declaration of the name: its line goes with the
// error. The checks apply to the name as Python reads it.
std::string check_script_name_text(const Value& key, const char* what, const Value* decl) {
  return checked_script_name(key, what, ScriptNameRules{"SciPy", script_name}, line_of(decl));
}

// The pass of one build over one data dictionary.
class DataPass {
 public:
  // The pass keeps references to the input, the script and the mode, so those objects must outlive
  // it.
  DataPass(const DataPassParts& parts, Value data)
      : in_(parts.input), script_(parts.script), mode_(parts.mode), data_(std::move(data)) {}
  void run();

 private:
  // Null means the name has no entry, which is not the same as an entry holding None; steps that
  // treat both alike test for both. The pointer leads into data_, so callers take what they need
  // from it before they set the same name again.
  const Value* data_get(const Value& key) const { return data_.map().find(key); }
  void check_declared_names();
  void one_dimensional_keyed_data(const Value& param_decl_map);
  void flat_lists_and_shapes();
  void check_shape(const Value& param_data, const std::vector<Value>& dims, const Value& param_name);
  void set_by_range();
  void set_by_set();
  void tuples_by_range();
  void lists_by_element();
  void set_arrays_by_element();
  void settled_declarations();
  void data_section(const Value& param_decl_map);
  Value resolve_set_elems(const Value& set_name) const;
  std::pair<int64_t, int64_t> range_bounds(const Value& rng_dim) const;

 public:
  // With `of_sets`, the entries are sets (lists themselves) and ranges are
  // keyed too: list data of an array of sets is read by position otherwise.
  Value keyed_by_element(const Value& value, const std::vector<Value>& dims, bool of_sets = false) const;

 private:
  bool keys_of_dims(const std::vector<Value>& dims, std::vector<std::vector<Value>>& keys,
                    bool ranges_too = false) const;
  Value row_of_range(const Value& row, int64_t start, int64_t end) const;
  [[noreturn]] void bad_row(const Value& name, const Value& key, size_t got, size_t want) const;
  // A name written bare into the script, checked once: an identifier, no
  // keyword, no name the script uses, and no other name Python reads alike.
  // Returns the name as the script writes it (the name itself where names
  // are not checked).
  std::string check_script_name(const Value& key, const char* what, const Value* decl = nullptr);
  // The line `name = <value>`, its text going on in pieces where the script
  // goes on as it is made (a large table is never held as one line).
  void add_value_line(const std::string& name, const Value& value);

  // The steps read its ast and decls; settled_declarations writes its tuple_types and its
  // data_dict.
  ModelInput& in_;
  ScriptState& script_;
  const BuildMode& mode_;
  std::unordered_map<std::string, std::string> script_names_;  // as Python reads it -> as written
  // The reshaping steps replace entries here under their own names, so each step sees the form the
  // earlier ones left, and data_section writes out the final one.
  Value data_;
  // Inline parameters over a set of tuples whose line settled_declarations has already written.
  // data_section passes over these names, so that an entry in the data does not bind the name a
  // second time.
  std::unordered_set<std::string> emitted_inline_tuple_params_;
};

void DataPass::add_value_line(const std::string& name, const Value& value) {
  std::string head = name + " = ";
  // With a text handed on, the repr is appended to it and spilled as it grows, and the last spill
  // sends out what remains after the final piece. Without one, the whole line is made at once and
  // added to code_lines.
  if (std::string* text = line_handed_on(script_, head)) {
    ScriptLiterals literals;
    ScriptWriter& out = *script_.out;
    append_repr(*text, value, [&out](std::string&) { out.spill(); });
    out.spill();
    return;
  }
  script_.code_lines.add(head + script_repr(value));
}

std::string DataPass::check_script_name(const Value& key, const char* what, const Value* decl) {
  // With the checks off nothing is recorded either, so two names that Python reads alike are not
  // compared.
  if (!mode_.script_names_checked) return str(key);
  std::string read = check_script_name_text(key, what, decl);
  std::string written = str(key);
  // An existing entry is left alone by emplace, so `it->second` is then the spelling met first.
  // The same spelling again is fine, as when a set is checked in settled_declarations and once
  // more in data_section. Python reads the ligature spelling 'ﬁ' as 'fi', so a model with both
  // would bind one variable twice, and the second spelling is refused here.
  auto [it, fresh] = script_names_.emplace(read, written);
  if (!fresh && it->second != written)
    throw SemanticError(std::string(what) + " '" + written + "' and '" + it->second +
                            "' are the same name to Python ('" + read + "'); rename one.",
                        line_of(decl));
  return read;
}

// The steps share data_, and their order counts. Flat lists become maps first, so the
// two-dimensional steps meet either rows or maps. lists_by_element comes after those and takes
// just what they left, since a converted entry is no longer a list. settled_declarations goes
// before data_section, which leaves out the inline parameters and tuple arrays handled there.
void DataPass::run() {
  check_declared_names();
  read_tuples_as_lists(in_.ast, data_);
  check_numeric_data(in_.ast, data_);
  check_data_lengths(in_.ast, data_);
  Value decl_map = param_decl_map(in_.ast);
  one_dimensional_keyed_data(decl_map);
  flat_lists_and_shapes();
  set_by_range();
  set_by_set();
  tuples_by_range();
  lists_by_element();
  set_arrays_by_element();
  decl_map = param_decl_map(in_.ast);
  settled_declarations();
  data_section(decl_map);
}

// Parameters, sets and ranges are bound by name in the script: refuse names
// that would break it before anything is written.
void DataPass::check_declared_names() {
  const std::vector<Value>& decls = declarations_of(in_.ast);
  for (size_t di = 0; di < decls.size(); ++di) {
    const Value& decl = decls[di];
    PlaceScope place(BuildPlace::Kind::Declaration, di, decl);
    std::string_view k = kind_of(decl);
    // The kinds are matched by their text: "set" may stand anywhere in it, while `rfind(prefix, 0)
    // == 0` holds just when the kind starts with the prefix.
    bool named_data = is_param_kind(field(decl, "type")) || k.find("set") != std::string_view::npos ||
                      k.rfind("range_declaration", 0) == 0 || k.rfind("tuple_array", 0) == 0;
    if (!named_data) continue;
    const Value* name = decl.get("name");
    // Only a keyword or a name the script uses is taken up here. Other names go through
    // check_script_name when their line is written, which is also where two spellings of one name
    // are found.
    if (name && name->is_str() && (python_keyword(name->as_str()) || script_name(name->as_str())))
      if (mode_.script_names_checked) check_script_name(*name, "Name", &decl);
  }
}

void DataPass::one_dimensional_keyed_data(const Value& param_decl_map) {
  param_decl_map.map().for_each([&](const Value& name, const Value& decl) {
    // The walk goes over a map by name, so the declaration's place in the list is not at hand and
    // is given as unknown.
    PlaceScope place(BuildPlace::Kind::Declaration, BuildPlace::kUnknown, decl);
    const auto& dims = dims_of(decl);
    if (dims.size() != 1) return;
    std::string_view dk = kind_of(dims[0]);
    if (dk != node_kind::kNamedSetDimension && dk != node_kind::kNamedRangeDimension) return;
    const Value* val = data_get(name);
    // Data given as a list passes here; check_shape compares its length later.
    if (!val || !val->is_map()) return;
    bool found = false;
    Value bad_key;
    // The callback cannot end the walk, so `found` guards the first offending key against being
    // overwritten by later ones. With {"a": 1, "b": [2.0]} the entry for "a" is a scalar and
    // passes, and the error names 'b'.
    val->map().for_each([&](const Value& k, const Value& v) {
      if (!found && is_seq_or_map(v)) {
        found = true;
        bad_key = k;
      }
    });
    if (!found) return;
    const Value* dim_name = dims[0].get("name");
    throw SemanticError("Parameter '" + str_clipped(name) + "' declared as 1-D over '" +
                        (dim_name ? str_clipped(*dim_name) : std::string()) +
                        "' expects scalar values per key, but data provides an array for key " + repr_clipped(bad_key) +
                        ". Use scalar values (e.g., 2.0), not [2.0].");
  });
}

void DataPass::flat_lists_and_shapes() {
  const std::vector<Value>& decls = declarations_of(in_.ast);
  for (size_t di = 0; di < decls.size(); ++di) {
    const Value& decl = decls[di];
    PlaceScope place(BuildPlace::Kind::Declaration, di, decl);
    if (!is_param_kind(field(decl, "type"))) continue;
    const auto& dims = dims_of(decl);
    if (dims.empty()) continue;
    const Value& name = decl.at("name");
    const Value* pd = data_get(name);
    // A parameter without data goes on as None, so the converters below must accept None and
    // answer None for it.
    Value param_data = pd ? *pd : Value();
    Value converted = convert_flat_kv_to_dict(param_data);
    if (converted.is_none()) converted = pair_list_to_dict(param_data);
    // The forms are tried in turn and the first that gives a result wins. Rows of pairs are tried
    // only with two or more dimensions, since under a single dimension an entry has no second key
    // to hold.
    if (converted.is_none() && dims.size() >= 2) converted = pair_rows_to_dict(param_data);
    if (!converted.is_none()) {
      // Converted data carries its own keys, so there is no position or length left to compare and
      // check_shape is skipped.
      data_.map().set(name, converted);
      continue;
    }
    if (param_data.is_sequence()) check_shape(param_data, dims, name);
  }
}

void DataPass::check_shape(const Value& param_data, const std::vector<Value>& dims, const Value& param_name) {
  if (param_data.is_map()) return;
  if (dims.size() == 1 && param_data.is_list()) {
    const Value& d0 = dims[0];
    std::string_view dk = kind_of(d0);
    size_t n = param_data.items().size();
    if (dk == node_kind::kNamedRangeDimension) {
      const Value& rng_name = d0.at("name");
      Value kind = Value::str(std::string(node_kind::kRangeInline));
      // Only a range declared inline under this name gives a length to compare with; with no such
      // declaration the list passes unchecked here.
      const Value* decl = first_decl(in_, rng_name, &kind);
      if (decl && decl->truthy()) {
        int64_t start = checked_range_bound(decl->at("start"), data_, BoundRules::Local);
        int64_t end = checked_range_bound(decl->at("end"), data_, BoundRules::Local);
        int64_t expected = range_size(start, end);
        if (static_cast<int64_t>(n) != expected)
          throw SemanticError("Parameter '" + str_clipped(param_name) + "' has " + std::to_string(n) +
                              " items but declared range '" + str_clipped(rng_name) + "' expects " +
                              std::to_string(expected) + ".");
      }
    } else if (dk == node_kind::kNamedSetDimension) {
      const Value& set_name = d0.at("name");
      const Value* e = data_get(set_name);
      // Data for the set goes before its declaration, and a None entry counts as no data. A
      // declared value is used for the two plain set kinds alone; for another kind `elems` stays
      // None and no length is compared.
      Value elems = e ? *e : Value();
      if (elems.is_none()) {
        const Value* decl = first_decl(in_, set_name, nullptr);
        if (decl && decl->truthy()) {
          std::string_view k = kind_of(*decl);
          if (k == node_kind::kTypedSet || k == node_kind::kSetDeclaration) {
            const Value* v = decl->get("value");
            elems = v && v->truthy() ? *v : Value::list();
          }
        }
      }
      size_t set_len = 0;
      // An element record is measured by its elements, since its own length as a map would be its
      // number of keys.
      const Value* inner = elems.is_map() ? elems.get("elements") : nullptr;
      if (inner) set_len = py_len(*inner);
      else if (elems.truthy()) set_len = py_len(elems);
      // Zero stands both for an empty set and for a length not known here, so nothing is compared
      // then. data_section compares a list with the set's data once more, and there a length of
      // zero counts as well.
      if (set_len != 0 && set_len != n)
        throw SemanticError("Parameter '" + str_clipped(param_name) + "' has " + std::to_string(n) +
                            " items but declared set '" + str_clipped(set_name) + "' has " + std::to_string(set_len) +
                            " elements.");
    }
    return;
  }
  if (dims.size() == 2 && param_data.is_list()) {
    const auto& rows = param_data.items();
    // One row that is not a sequence ends the check without an error, as the data is then no plain
    // table.
    for (const Value& r : rows)
      if (!r.is_sequence()) return;
    // The first row sets the width and the others are compared with it, not with the dimensions:
    // [[1, 2], [3]] is refused because 1 differs from 2, while [[1, 2], [3, 4]] passes whatever
    // sizes are declared.
    size_t row_len = rows.empty() ? 0 : rows[0].items().size();
    for (const Value& r : rows)
      if (r.items().size() != row_len)
        throw SemanticError("Parameter '" + str_clipped(param_name) +
                            "' 2-D data must be rectangular (all rows same length).");
  }
}

void DataPass::bad_row(const Value& name, const Value& key, size_t got, size_t want) const {
  throw SemanticError("Parameter '" + str_clipped(name) + "' row " + repr_clipped(key) + " has " + std::to_string(got) +
                      " items but " + std::to_string(want) + " were expected.");
}

Value DataPass::row_of_range(const Value& row, int64_t start, int64_t end) const {
  // The keys are the range's own integers and the cells become floats: the row [10, 20] for a
  // range of two starting at 3 gives {3: 10.0, 4: 20.0}. The walk ends at the shorter of range and
  // row, but callers compare the lengths first, so no cell is dropped silently. The row must be a
  // sequence.
  Value out = Value::new_map();
  const auto& items = row.items();
  // Asked once for each row, so that a long table can be interrupted between rows.
  poll_signals();
  // Counted from the start, so that a range ending at the largest integer ends too.
  for (int64_t k = 0; k < range_size(start, end) && k < static_cast<int64_t>(items.size()); ++k)
    out.map().set(Value::integer(start + k), Value::real(py_float(items[k])));
  return out;
}

// Turns a parameter over a set and a range into a map of rows, keyed by element and then by
// integer. Maps of rows and plain lists of rows are both taken; data that fits neither form stays
// as it is for the later steps.
void DataPass::set_by_range() {
  const std::vector<Value>& decls = declarations_of(in_.ast);
  for (size_t di = 0; di < decls.size(); ++di) {
    const Value& decl = decls[di];
    PlaceScope place(BuildPlace::Kind::Declaration, di, decl);
    if (!is_param_kind(field(decl, "type"))) continue;
    const Value& name = decl.at("name");
    const auto& dims = dims_of(decl);
    if (dims.size() != 2 || kind_of(dims[0]) != node_kind::kNamedSetDimension ||
        kind_of(dims[1]) != node_kind::kNamedRangeDimension)
      continue;
    const Value* vp = data_get(name);
    if (!vp || vp->is_none()) continue;
    Value val = *vp;
    const Value& set_name = dims[0].at("name");
    const Value& rng = dims[1];
    int64_t start, end;
    // When the bounds cannot be read from the dimension's own start and end, the data is left for
    // the later steps, which can also find a range by its name. An interrupt or an exit must not
    // pass for a failed bound, so those are thrown on.
    try {
      start = checked_range_bound(rng.at("start"), data_, BoundRules::PassLocal);
      end = checked_range_bound(rng.at("end"), data_, BoundRules::PassLocal);
    } catch (const std::exception& e) {
      const HostError h = host_error(e);
      if (h.interrupt || h.exit) throw;
      continue;
    }
    int64_t expected_len = range_size(start, end);
    Value set_elems = resolve_set_elems(set_name);

    // One scalar among the values is enough to make this false. An empty map keeps it true, but
    // then gives an empty result, which is not written back.
    bool nested_rows = val.is_map();
    if (nested_rows)
      val.map().for_each([&](const Value&, const Value& v) { nested_rows = nested_rows && is_seq_or_map(v); });
    if (nested_rows) {
      Value nested = Value::new_map();
      val.map().for_each([&](const Value& k, const Value& row) {
        Value key = normalise_key(k);
        // A row that is itself a map may leave columns out, so its length is not compared. Its
        // column keys are made integers, because the range's values are looked up as integers.
        if (row.is_map()) {
          Value m = Value::new_map();
          row.map().for_each([&](const Value& ck, const Value& cv) {
            m.map().set(Value::integer(py_int(ck, "A column key of the data")), Value::real(py_float(cv)));
          });
          nested.map().set(key, m);
        } else if (static_cast<int64_t>(row.items().size()) != expected_len) {
          // A negative length turned into size_t would show up in the message as a huge number,
          // hence the floor of 0.
          bad_row(name, k, row.items().size(), static_cast<size_t>(std::max<int64_t>(expected_len, 0)));
        } else {
          nested.map().set(key, row_of_range(row, start, end));
        }
      });
      if (!nested.map().empty()) data_.map().set(name, nested);
      continue;
    }
    // Rows in a plain list have no keys of their own, so their number must equal the number of
    // elements before position can stand for element.
    if (val.is_list() && !set_elems.is_none() && py_len(set_elems) == val.items().size()) {
      bool rows_ok = true;
      for (const Value& r : val.items())
        rows_ok = rows_ok && r.is_sequence() && static_cast<int64_t>(r.items().size()) == expected_len;
      // A wrong row length in a plain list is not refused here, unlike in a map of rows: the entry
      // stays a list and goes on to the later steps.
      if (!rows_ok) continue;
      Value nested = Value::new_map();
      const auto& elems = set_elems.items();
      // The p-th row belongs to the p-th element in the set's order. With the elements "b", "a"
      // and a range of two starting at 1, [[1, 2], [3, 4]] becomes {"b": {1: 1.0, 2: 2.0}, "a":
      // {1: 3.0, 2: 4.0}}.
      for (size_t p = 0; p < elems.size(); ++p)
        nested.map().set(normalise_key(elems[p]), row_of_range(val.items()[p], start, end));
      data_.map().set(name, nested);
    }
  }
}

// The counterpart of set_by_range for two sets: both keys are elements, so column keys are
// normalised instead of being made integers.
void DataPass::set_by_set() {
  const std::vector<Value>& decls = declarations_of(in_.ast);
  for (size_t di = 0; di < decls.size(); ++di) {
    const Value& decl = decls[di];
    PlaceScope place(BuildPlace::Kind::Declaration, di, decl);
    if (!is_param_kind(field(decl, "type"))) continue;
    const Value& name = decl.at("name");
    const auto& dims = dims_of(decl);
    if (dims.size() != 2 || kind_of(dims[0]) != node_kind::kNamedSetDimension ||
        kind_of(dims[1]) != node_kind::kNamedSetDimension)
      continue;
    const Value* vp = data_get(name);
    if (!vp || vp->is_none()) continue;
    Value val = *vp;
    Value keys1 = resolve_set_elems(dims[0].at("name"));
    Value keys2 = resolve_set_elems(dims[1].at("name"));
    // Unknown elements and empty sets alike leave the data untouched, as there are no keys to give
    // the rows.
    if (keys1.is_none() || keys2.is_none() || !keys1.truthy() || !keys2.truthy()) continue;
    const auto& k1 = keys1.items();
    const auto& k2 = keys2.items();
    // A list that fails on the number of rows or on a row's length falls through to the test for
    // maps of rows, which it fails too, and so stays a list.
    if (val.is_list() && val.items().size() == k1.size()) {
      bool rows_ok = true;
      for (const Value& r : val.items()) rows_ok = rows_ok && r.is_sequence() && r.items().size() == k2.size();
      if (rows_ok) {
        // Each map made at its size; rows over texts share their keys and
        // hold only their values: a large table is most of what a build
        // holds beside its problem.
        Value nested = Value::new_map();
        nested.map().reserve(k1.size());
        std::vector<Value> row_keys;
        row_keys.reserve(k2.size());
        for (const Value& k : k2) row_keys.push_back(normalise_key(k));
        // A null result means these keys cannot be shared; each row is then built as a map of its
        // own with the same entries.
        const std::shared_ptr<const void> shared = MapObj::shared_keys(row_keys);
        for (size_t i = 0; i < k1.size(); ++i) {
          poll_signals();
          const std::vector<Value>& cells = val.items()[i].items();
          Value row;
          if (shared) {
            std::vector<Value> values;
            values.reserve(k2.size());
            // The values must follow the order of row_keys, because a row over shared keys holds
            // no keys of its own to tell its cells apart.
            for (size_t j = 0; j < k2.size(); ++j) values.push_back(Value::real(py_float(cells[j])));
            row = Value::map_over(shared, std::move(values));
          } else {
            row = Value::new_map();
            row.map().reserve(k2.size());
            for (size_t j = 0; j < k2.size(); ++j) row.map().set(row_keys[j], Value::real(py_float(cells[j])));
          }
          nested.map().set(normalise_key(k1[i]), row);
        }
        data_.map().set(name, nested);
        continue;
      }
    }
    bool nested_rows = val.is_map();
    if (nested_rows)
      val.map().for_each([&](const Value&, const Value& v) { nested_rows = nested_rows && is_seq_or_map(v); });
    if (!nested_rows) continue;
    Value nested = Value::new_map();
    val.map().for_each([&](const Value& k, const Value& row) {
      poll_signals();
      Value m = Value::new_map();
      // As in set_by_range, a row given as a map may be partial, while a row given as a list has
      // to match the second set in length, since its cells are known by position alone.
      if (row.is_map()) {
        row.map().for_each(
            [&](const Value& ck, const Value& cv) { m.map().set(normalise_key(ck), Value::real(py_float(cv))); });
      } else if (row.items().size() != k2.size()) {
        bad_row(name, k, row.items().size(), k2.size());
      } else {
        m.map().reserve(k2.size());
        for (size_t j = 0; j < k2.size(); ++j) m.map().set(normalise_key(k2[j]), Value::real(py_float(row.items()[j])));
      }
      nested.map().set(normalise_key(k), m);
    });
    if (!nested.map().empty()) data_.map().set(name, nested);
  }
}

// Takes up list data over a set and a range that set_by_range left as a list, for instance where
// it could not read the bounds from the dimension itself. Data already turned into a map is passed
// over by the is_list test.
void DataPass::tuples_by_range() {
  const std::vector<Value>& decls = declarations_of(in_.ast);
  for (size_t di = 0; di < decls.size(); ++di) {
    const Value& decl = decls[di];
    PlaceScope place(BuildPlace::Kind::Declaration, di, decl);
    if (!is_param_kind(field(decl, "type"))) continue;
    const Value& name = decl.at("name");
    const Value* pr = data_get(name);
    if (!pr || !pr->is_list()) continue;
    const auto& dims = dims_of(decl);
    if (dims.size() != 2 || kind_of(dims[0]) != node_kind::kNamedSetDimension ||
        kind_of(dims[1]) != node_kind::kNamedRangeDimension)
      continue;
    Value param_rows = *pr;
    const Value& set_name = dims[0].at("name");
    const Value& rng = dims[1];
    // A set of tuples with its elements in the model is looked for first, then one whose elements
    // come from data. The declaration matters only when the data has no entry for the set.
    Value tuple_type = Value::str(std::string(node_kind::kSetOfTuples));
    const Value* set_decl = in_.decls.find(set_name, &tuple_type);
    if (!set_decl || !set_decl->truthy()) {
      tuple_type = Value::str(std::string(node_kind::kSetOfTuplesExternal));
      set_decl = in_.decls.find(set_name, &tuple_type);
    }
    std::vector<Value> values;
    if (const Value* sd = data_get(set_name)) {
      // An entry of None skips the parameter altogether; it does not fall back to the value in the
      // declaration.
      if (sd->is_none()) continue;
      Value s = *sd;
      if (s.is_map() && s.get("elements")) s = *s.get("elements");
      values = iterate_items(s);
    } else if (set_decl && set_decl->get("value") && set_decl->get("value")->truthy()) {
      for (const Value& item : set_decl->at("value").items()) values.push_back(item.at("elements"));
    } else {
      continue;
    }
    std::vector<Value> tuple_list;
    // Each key is made a tuple, a bare element becoming a tuple of one: (1, 2) stays (1, 2), and 5
    // becomes (5,).
    for (const Value& v : values) tuple_list.push_back(v.is_sequence() ? Value::tuple(v.items()) : Value::tuple({v}));
    // Not guarded as in keys_of_dims: a range without bounds ends the pass with an error here,
    // even before the number of rows is compared.
    auto [start, end] = range_bounds(rng);
    int64_t expected_len = range_size(start, end);
    if (param_rows.items().size() != tuple_list.size()) continue;
    bool rows_ok = true;
    for (const Value& r : param_rows.items())
      rows_ok = rows_ok && r.is_sequence() && static_cast<int64_t>(r.items().size()) == expected_len;
    if (!rows_ok) continue;
    Value nested = Value::new_map();
    for (size_t p = 0; p < tuple_list.size(); ++p)
      nested.map().set(tuple_list[p], row_of_range(param_rows.items()[p], start, end));
    data_.map().set(name, nested);
  }
}

// The keys of each dimension in the order list data gives its entries: a
// range's integers from its start, a set's elements in the set's order.
// False when a dimension's keys cannot be told here.
bool DataPass::keys_of_dims(const std::vector<Value>& dims, std::vector<std::vector<Value>>& keys,
                            bool ranges_too) const {
  // On a false return `keys` may already hold the first dimensions, so the caller must drop it, as
  // keyed_by_element does.
  bool any_set = false;
  for (const Value& dim : dims) {
    if (!dim.is_map()) return false;
    std::string_view dk = kind_of(dim);
    std::vector<Value> ks;
    if (dk == node_kind::kNamedSetDimension) {
      const Value* set_name = dim.get("name");
      if (!set_name) return false;
      Value elems = resolve_set_elems(*set_name);
      // resolve_set_elems answers None for a set it does not know. An empty list is still a
      // sequence and goes on as a dimension with no keys.
      if (!elems.is_sequence()) return false;
      for (const Value& e : elems.items()) ks.push_back(normalise_key(e));
      any_set = true;
    } else if (dk == node_kind::kNamedRangeDimension || dk == node_kind::kRangeIndex) {
      std::pair<int64_t, int64_t> b;
      // A range without usable bounds only means that the keys cannot be told, so the error
      // becomes false; an interrupt or an exit is still thrown on.
      try {
        b = range_bounds(dim);
      } catch (const std::exception& e) {
        const HostError h = host_error(e);
        if (h.interrupt || h.exit) throw;
        return false;
      }
      int64_t n = range_size(b.first, b.second);
      // The keys are held one by one in a vector, so a range of more than 67,108,864 values (2 to
      // the 26th) is declined before any of them is made.
      if (n < 0 || n > (int64_t{1} << 26)) return false;
      for (int64_t k = 0; k < n; ++k) ks.push_back(Value::integer(b.first + k));
    } else {
      return false;
    }
    keys.push_back(std::move(ks));
  }
  // Over ranges alone a parameter's list is read from each range's start already.
  return any_set || ranges_too;
}

// List data over dimensions of which one at least is a set, as nested maps
// keyed by the elements: the n-th entry belongs to the set's n-th element,
// whatever that element is ({3, 2, 1} or {2, 5, 9} alike). None when the
// data is not lists of exactly those lengths or a dimension's keys are not
// known here (the shape checks speak of those).
Value DataPass::keyed_by_element(const Value& value, const std::vector<Value>& dims, bool of_sets) const {
  // The outermost value must be a list, while the levels inside may be any sequence. No dimensions
  // means there is nothing to key by.
  if (!value.is_list() || dims.empty()) return Value();
  std::vector<std::vector<Value>> keys;
  if (!keys_of_dims(dims, keys, of_sets)) return Value();
  // Each call handles one dimension and passes its items to the next. For the set {3, 2, 1} and
  // [10, 20, 30], keys[0] is 3, 2, 1 and the result is {3: 10, 2: 20, 1: 30}. The values are kept
  // as given, not made floats as in the two-dimensional steps.
  std::function<Value(const Value&, size_t)> level = [&](const Value& v, size_t d) -> Value {
    if (!v.is_sequence() || v.items().size() != keys[d].size()) return Value();
    Value out = Value::new_map();
    const auto& items = v.items();
    for (size_t i = 0; i < items.size(); ++i) {
      if (d + 1 == keys.size()) {
        // A container at the last dimension means the data is nested deeper than the declaration.
        // In an array of sets the entry is itself a set, so it is accepted there.
        if (!of_sets && (items[i].is_sequence() || items[i].is_map())) return Value();
        out.map().set(keys[d][i], items[i]);
        continue;
      }
      Value inner = level(items[i], d + 1);
      // One sub-list that does not fit withdraws the whole result, so that no table is keyed in
      // part.
      if (inner.is_none()) return Value();
      out.map().set(keys[d][i], inner);
    }
    poll_signals();
    return out;
  };
  return level(value, 0);
}

void DataPass::lists_by_element() {
  const std::vector<Value>& decls = declarations_of(in_.ast);
  for (size_t di = 0; di < decls.size(); ++di) {
    const Value& decl = decls[di];
    PlaceScope place(BuildPlace::Kind::Declaration, di, decl);
    if (!is_param_kind(field(decl, "type"))) continue;
    const Value& name = decl.at("name");
    const Value* pv = data_get(name);
    if (!pv || !pv->is_list()) continue;
    // When keyed_by_element declines, the entry stays a list. That includes lists over ranges
    // alone, whose lengths data_section still compares.
    Value keyed = keyed_by_element(*pv, dims_of(decl));
    if (!keyed.is_none()) data_.map().set(name, keyed);
  }
}

// An array of sets over two or more dimensions given as nested lists: each
// level is keyed by its dimension's keys (a range's integers from its start,
// a set's elements in the set's order), as the loops read it; by position,
// `S[2][k]` of `S[1..2][2..3]` would be another entry than the one meant.
void DataPass::set_arrays_by_element() {
  const std::vector<Value>& decls = declarations_of(in_.ast);
  for (size_t di = 0; di < decls.size(); ++di) {
    const Value& decl = decls[di];
    if (decl.node_type() != node_kind::kSetOfTuplesArrayExternal) continue;
    const auto& dims = dims_of(decl);
    // Arrays over a single dimension are left as they are.
    if (dims.size() < 2) continue;
    PlaceScope place(BuildPlace::Kind::Declaration, di, decl);
    const Value& name = decl.at("name");
    const Value* pv = data_get(name);
    if (!pv || !pv->is_list()) continue;
    // The flag lets ranges alone through and accepts lists as entries. In the example above, a
    // first row of two sets lands at S[1][2] and S[1][3].
    Value keyed = keyed_by_element(*pv, dims, true);
    if (!keyed.is_none()) data_.map().set(name, keyed);
  }
}

// The bounds are looked for in three places, in this order: the dimension's own start and end, an
// inline range declared under its name, and range data under that name. When none of them has an
// answer this throws, so callers that can do without the bounds must catch it.
std::pair<int64_t, int64_t> DataPass::range_bounds(const Value& rng_dim) const {
  const Value* s = field(rng_dim, "start");
  const Value* e = rng_dim.get("end");
  // Both ends must be nodes; with one missing or given in another form, the name decides.
  if (s && e && s->is_map() && e->is_map())
    return {checked_range_bound(*s, data_, BoundRules::RangeBounds),
            checked_range_bound(*e, data_, BoundRules::RangeBounds)};
  Value rng_name = rng_dim.get_or("name", Value());
  Value kind = Value::str(std::string(node_kind::kRangeInline));
  if (const Value* decl = in_.decls.find(rng_name, &kind); decl && decl->is_map())
    return {checked_range_bound(decl->at("start"), data_, BoundRules::RangeBounds),
            checked_range_bound(decl->at("end"), data_, BoundRules::RangeBounds)};
  if (const Value* rd = data_get(rng_name); rd && rd->is_map() && rd->node_type() == node_kind::kRangeData)
    return {py_int(rd->at("start"), "The start of a range"), py_int(rd->at("end"), "The end of a range")};
  throw SemanticError("Named range '" + str_clipped(rng_name) + "' has no bounds.");
}

// None means that nothing is known of the set, while an empty list means a set known to be empty;
// callers rely on the difference. Data goes before the declarations.
Value DataPass::resolve_set_elems(const Value& set_name) const {
  if (const Value* s = data_get(set_name)) {
    Value e = *s;
    if (e.is_map() && e.get("elements")) e = *e.get("elements");
    std::vector<Value> out;
    // Elements that are sequences become tuples, the form in which the steps use them as map keys.
    for (const Value& item : iterate_items(e)) out.push_back(item.is_sequence() ? Value::tuple(item.items()) : item);
    return Value::list(std::move(out));
  }
  // Several declarations may bear the name. A plain set settles the matter at once, even when it
  // has no value, while a set of tuples without a value lets the search go on to the next
  // declaration.
  for (const Value& d : in_.decls.find_all(set_name, nullptr)) {
    std::string_view k = kind_of(d);
    if (k == node_kind::kTypedSet || k == node_kind::kSetDeclaration) {
      const Value* v = d.get("value");
      return v && v->truthy() ? *v : Value::list();
    }
    if (k == node_kind::kSetOfTuples) {
      const Value* v = d.get("value");
      if (!v || !v->truthy()) continue;
      std::vector<Value> out;
      for (const Value& e : v->items()) {
        // A tuple may be written as an element record or bare; both end up as the same tuple.
        const Value* inner = e.is_map() ? e.get("elements") : nullptr;
        out.push_back(Value::tuple(iterate_items(inner ? *inner : e)));
      }
      return Value::list(std::move(out));
    }
  }
  return Value();
}

// Goes through the declarations in the model's order, writes the lines of sets, tuple arrays and
// inline parameters, and puts their values into the input's data_dict for later readers. The data
// itself is read from data_, after the reshaping steps.
void DataPass::settled_declarations() {
  MapObj& own = in_.data_dict.map();
  const std::vector<Value>& decls = declarations_of(in_.ast);
  for (size_t di = 0; di < decls.size(); ++di) {
    const Value& decl = decls[di];
    PlaceScope place(BuildPlace::Kind::Declaration, di, decl);
    std::string_view kind = kind_of(decl);
    if (kind == node_kind::kTupleType) {
      // The map is made at the first tuple type, so a model without any leaves tuple_types empty.
      // That emptiness is tested below for tuple arrays.
      if (!in_.tuple_types) in_.tuple_types = Value::new_map();
      in_.tuple_types->map().set(decl.at("name"), decl.at("fields"));
    } else if (kind == node_kind::kSetOfTuples) {
      const Value& set_name = decl.at("name");
      Value tuple_list = get_tuple_set(str(set_name), in_.ast, data_);
      // An empty set of tuples writes no line and makes no entry here.
      if (!tuple_list.truthy()) continue;
      add_value_line(check_script_name(set_name, "Set", &decl), tuple_list);
      own.set(set_name, tuple_list);
    } else if (kind == node_kind::kTypedSet || kind == node_kind::kTypedSetExternal) {
      const Value& set_name = decl.at("name");
      Value set_vals;
      if (const Value* d = data_get(set_name)) {
        set_vals = *d;
      } else {
        const Value* v = decl.get("value");
        set_vals = v && v->truthy() ? *v : Value::list();
      }
      // An element record ({"elements": [...]}) holds the set's items, as
      // every other reader of set data (and the gurobipy back end) takes it;
      // its keys would be the one text "elements".
      set_vals = Value(set_elements(set_vals));
      const std::string written = check_script_name(set_name, "Set", &decl);
      add_value_line(written, set_vals);
      // The line is already written at this point. A value that cannot be walked item by item just
      // gets no entry in data_dict, but an interrupt or an exit must still get through.
      try {
        own.set(set_name, Value::list(iterate_items(set_vals)));
      } catch (const std::exception& e) {
        const HostError h = host_error(e);
        if (h.interrupt || h.exit) throw;
      }
      // The extra line gives each label its position counted from 0: for S = ["a", "b"] the
      // script's S_index is {"a": 0, "b": 1}.
      if (set_vals.is_list() && labels_only(set_vals))
        script_.code_lines.add(written + "_index = {v: i for i, v in enumerate(" + written + ")}");
    } else if (kind == node_kind::kTupleArray || kind == node_kind::kTupleArrayExternal) {
      const Value& arr_name = decl.at("name");
      const Value& tuple_type = decl.at("tuple_type");
      const Value& index_set = decl.at("index_set");
      const Value* dl = data_get(arr_name);
      // The fields come from tuple_types, which this same walk fills, so the tuple type has to be
      // declared ahead of the arrays that use it.
      if (!dl || dl->is_none() || !in_.tuple_types) continue;
      const Value* fields = in_.tuple_types->map().find(tuple_type);
      if (!fields) continue;
      std::vector<Value> field_names;
      for (const Value& f : fields->items()) field_names.push_back(f.at("name"));
      const Value* iv = data_get(index_set);
      std::vector<std::pair<Value, Value>> pairs;
      if (dl->is_map()) {
        pairs = dl->map().items();
        sort_pairs_by_key(pairs);
      } else {
        std::vector<Value> raw = iterate_items(*dl);
        // The rows take the elements of the index set as keys only when that set's data is a list
        // of the same length. Otherwise they are numbered from 1, so three rows get the keys 1, 2
        // and 3.
        bool by_index = iv && iv->is_list() && iv->items().size() == raw.size();
        for (size_t p = 0; p < raw.size(); ++p)
          pairs.emplace_back(by_index ? iv->items()[p] : Value::integer(static_cast<int64_t>(p) + 1), raw[p]);
      }
      Value structured = Value::new_map();
      for (const auto& [key, raw] : pairs) {
        Value record = Value::new_map();
        // A record given as a map keeps just the declared fields, in their declared order; a field
        // it lacks is left out without an error.
        if (raw.is_map()) {
          for (const Value& fname : field_names)
            if (const Value* v = raw.map().find(fname)) record.map().set(fname, *v);
        } else {
          const auto& items = raw.items();
          // A record given as a list is matched to the fields by position, up to the shorter of
          // the two: the fields id and cost with [7, 2.5, 9] give {id: 7, cost: 2.5}.
          for (size_t p = 0; p < field_names.size() && p < items.size(); ++p)
            record.map().set(field_names[p], items[p]);
        }
        structured.map().set(key, record);
      }
      add_value_line(check_script_name(arr_name, "Tuple array", &decl), structured);
      own.set(arr_name, structured);
    } else if (kind == node_kind::kParameterInlineIndexed) {
      const auto& dims = dims_of(decl);
      const Value& name = decl.at("name");
      const Value* tuple_decl = nullptr;
      // Over a single set of tuples the inline values are keyed by the tuples themselves; every
      // other inline parameter takes the general way below.
      if (dims.size() == 1 && kind_of(dims[0]) == node_kind::kNamedSetDimension) {
        const Value& set_name = dims[0].at("name");
        Value kind = Value::str(std::string(node_kind::kSetOfTuples));
        tuple_decl = in_.decls.find(set_name, &kind);
        if (tuple_decl) {
          Value keys = get_tuple_set(str(set_name), in_.ast, data_);
          std::vector<Value> values = iterate_items(decl.at("value"));
          Value param = Value::new_map();
          const auto& ks = keys.items();
          // Tuples and values are paired in order up to the shorter list, so a surplus on either
          // side is not used.
          for (size_t p = 0; p < ks.size() && p < values.size(); ++p)
            param.map().set(ks[p].is_tuple() ? ks[p] : Value::tuple(iterate_items(ks[p])), values[p]);
          add_value_line(check_script_name(name, "Parameter", &decl), param);
          emitted_inline_tuple_params_.insert(str(name));
          continue;
        }
      }
      Value value = decl.at("value");
      // A list over at least one set becomes a map by element. When the result is None the value
      // goes out as the model wrote it.
      if (Value keyed = keyed_by_element(value, dims); !keyed.is_none()) value = keyed;
      add_value_line(check_script_name(name, "Parameter", &decl), value);
      own.set(name, value);
    }
  }
}

void DataPass::data_section(const Value& param_decl_map) {
  MapObj& data = data_.map();
  // Without data the section is a single blank line, with no heading.
  if (data.empty()) {
    script_.code_lines.add("");
    return;
  }
  script_.code_lines.add("# Data from .dat file");
  // The first set holds names that get no line in this section. The second holds names that get no
  // _index line, though sets of tuples among them still get their data line.
  std::unordered_set<std::string> tuple_array_names, no_index_line;
  const std::vector<Value>& decls = declarations_of(in_.ast);
  for (size_t di = 0; di < decls.size(); ++di) {
    const Value& decl = decls[di];
    PlaceScope place(BuildPlace::Kind::Declaration, di, decl);
    std::string_view k = kind_of(decl);
    const Value* nm = decl.get("name");
    if (!nm) continue;
    if (k == node_kind::kTupleArray || k == node_kind::kTupleArrayExternal) tuple_array_names.insert(str(*nm));
    if (k == node_kind::kTupleArray || k == node_kind::kTupleArrayExternal || k == node_kind::kSetOfTuples ||
        k == node_kind::kSetOfTuplesExternal)
      no_index_line.insert(str(*nm));
  }
  for (const auto& [key, value] : data.items()) {
    std::string k = str(key);
    // This has to come before the length checks as well as the line, since the name is already
    // bound in the script by its map over tuples.
    if (key.is_str() && emitted_inline_tuple_params_.count(k)) continue;
    // Lengths of one-dimensional parameter lists against their range or set.
    if (const Value* decl = param_decl_map.map().find(key);
        decl && is_param_kind(decl->get("type")) && value.is_list() && !value.items().empty()) {
      const auto& dims = dims_of(*decl);
      if (dims.size() == 1) {
        const Value& dim = dims[0];
        std::string_view dk = kind_of(dim);
        size_t n = value.items().size();
        if (dk == node_kind::kNamedRangeDimension) {
          const Value& range_name = dim.at("name");
          Value kind = Value::str(std::string(node_kind::kRangeInline));
          if (const Value* rd = in_.decls.find(range_name, &kind)) {
            int64_t start = checked_range_bound(rd->at("start"), data_, BoundRules::DataSection);
            int64_t end = checked_range_bound(rd->at("end"), data_, BoundRules::DataSection);
            int64_t expected = range_size(start, end);
            if (static_cast<int64_t>(n) != expected)
              throw SemanticError("Parameter '" + k + "' has " + std::to_string(n) + " items but declared range '" +
                                  str_clipped(range_name) + "' expects " + std::to_string(expected) + ".");
          }
        } else if (dk == node_kind::kNamedSetDimension) {
          const Value& set_name = dim.at("name");
          const Value* sv = data_get(set_name);
          if (sv && !sv->is_none()) {
            const Value* inner = sv->is_map() ? sv->get("elements") : nullptr;
            // The set may be an element record or plain data, and the number of elements is what
            // counts. Unlike in check_shape, a set of length 0 is compared too, so a list of two
            // items over an empty set is refused.
            size_t set_len = py_len(inner ? *inner : *sv);
            if (set_len != n)
              throw SemanticError("Parameter '" + k + "' has " + std::to_string(n) + " items but declared set '" +
                                  str_clipped(set_name) + "' has " + std::to_string(set_len) + " elements.");
          }
        }
      }
    }
    // A tuple array belongs to settled_declarations, which writes it as records; its raw rows
    // would replace them if they were written here.
    if (key.is_str() && tuple_array_names.count(k)) continue;
    // Range data is read by range_bounds during the pass and gets no line of its own.
    if (value.is_map() && value.node_type() == node_kind::kRangeData) continue;
    // Data may hold names the model does not declare; first_decl is then null and an error about
    // the name carries no line number. The name is checked even when its value is not written.
    const std::string written = check_script_name(key, "Data name", first_decl(in_, key, nullptr));
    if (!script_.lines_unread) add_value_line(written, value);
    if (value.is_list() && !value.items().empty() && !no_index_line.count(k) && labels_only(value))
      script_.code_lines.add(written + "_index = {v: i for i, v in enumerate(" + written + ")}");
  }
  script_.code_lines.add("");
}

}  // namespace

void run_data_pass(const DataPassParts& parts, const Value& data) { DataPass(parts, data).run(); }

Value element_keyed_data(ModelInput& input, const Value& value, const std::vector<Value>& dims) {
  // Reading the keys writes no line and checks no name.
  ScriptState no_lines;
  const BuildMode mode;
  // Set and range data are looked up in the input's data_dict as it stands. No step of run is
  // taken, so neither the input nor the dictionary changes, and None tells the caller that the
  // value could not be keyed.
  return DataPass(DataPassParts{input, no_lines, mode}, input.data_dict).keyed_by_element(value, dims);
}

}  // namespace tarvo::scipy
