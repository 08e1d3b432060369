// The state of one run of the data section and the phases that share it:
// the working copies of the data, the parameter declarations by name, the
// names written so far, and the helpers every phase writes lines through.
// Nothing here outlives the run or is stored on the generator.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backends/gurobi/data/data_section.hpp"
#include "common/value.hpp"
#include "model/declarations.hpp"

namespace tarvo::gurobi::data {

struct Run {
  explicit Run(DataSection& section);

  DataSection& s;
  Value working;       // data plus declared values of typed sets and inline parameters
  Value pref;          // working, with <name>__map standing in for <name>
  Value param_decls;   // parameter name -> declaration
  std::unordered_set<std::string> already;  // parameters written by this run

  bool has_declarations() const { return s.ast.is_map() && s.ast.get("declarations"); }
  const std::vector<Value>& declarations() const;
  // The first declaration named `name` whose type is one of `kinds` (any
  // kind when empty); null when none.
  const Value* find_decl(const Value& name, std::initializer_list<std::string_view> kinds = {}) const;

  void line(std::string text) const { s.add_line(text); }
  // "<name> = <literal of m>", then recorded as a map parameter (in
  // dict_params, and in `already` when `record_written`).
  void map_line(const Value& name, const Value& m, bool record_written = true);
  // A record at info level with a name and a count.
  void info(const char* fmt, const Value& name, size_t count) const;

 private:
  DeclarationIndex index_;
  static const std::vector<Value> kNoDeclarations;
};

// The dimension nodes of a declaration (empty when absent, None or empty).
const std::vector<Value>& dims_of(const Value& decl);
std::string_view type_of(const Value& node);
// Python's str() of a name for a script line or a message.
std::string name_text(const Value& name);
// The name as the script binds it (a keyword or a name of its own under its own spelling).
std::string written_name(const Value& name);

// A record's text: each %s or %d of `fmt` in turn replaced by the next of
// `args`, as the logging module fills its records.
std::string log_text(const char* fmt, std::initializer_list<std::string> args);

// ---- phases, in the order the section runs them ----
void normalise_data(Run& run);                // lists of tuple sets, flat lists, first shape checks
void set_pass(Run& run);                      // sets, tuple sets, typed sets, tuple arrays
void build_working_data(Run& run);            // working copies, the comment line, 1-D map check
void flattened_maps(Run& run);                // nested lists keyed by label tuples
void map_pass(Run& run);                      // protected forms, nested data, list checks
void remaining_pass(Run& run);                // 2-D over set and range, 1-D data, typed sets

// ---- shared by the phases ----
// An array of sets of two or more dimensions as one map from index tuples
// (range values, set elements) to element lists; false when its data does
// not fit, and then nothing is written.
bool nested_set_array_form(Run& run, const Value& name, const Value& val, const Value& decl);
// The shape check of list data against the declared dimensions.
void check_shape(Run& run, const Value& param_data, const std::vector<Value>& dims, const Value& data,
                 const Value& param_name);
// Range bounds of the data section: `strict` reads `type` by subscript and
// names an unsupported operator; the tolerant rules refuse anything unknown
// with the node itself.
int64_t eval_bound(const Value& expr, const Value& data, bool strict);
// (first, last) of a range dimension: its own bounds, the inline declaration,
// or range data in the working copy.
std::pair<int64_t, int64_t> get_range_bounds(Run& run, const Value& dim);
// The elements of a set value as labels: element records and "value"
// records unwrapped, a map's keys, lists made tuples at every depth.
Value normalize_set_elems(const Value& obj);
// A list or tuple made a tuple at every depth.
Value to_key(const Value& x);
// Runs `f`; any ordinary failure (what Python's `except Exception` takes) is
// dropped and gives false.
template <class F>
bool protected_call(F&& f);
// "S = [...]" of a typed set's elements and "S_index = {v:i ...}".
std::string typed_set_list_line(const Value& name, const Value& elements);
std::string position_map_line(const Value& name);
// JSON text as json.dumps writes it, except for values that would not run
// as a script (infinities, NaN, None, characters beyond the BMP).
void append_json(std::string& out, const Value& v);

}  // namespace tarvo::gurobi::data

#include "backends/gurobi/data/protected_call.hpp"
