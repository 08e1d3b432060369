// The script a build writes: its lines, and the lines left as placeholders
// until they are first read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/value.hpp"
#include "model/script_lines.hpp"

namespace tarvo::scipy {

class Generator;
class ScriptWriter;

// Row triplets of the constraint pass whose script lines wait.
struct DeferredRows {
  std::vector<int64_t> eq_rows, eq_cols, ub_rows, ub_cols;
  std::vector<double> eq_data, ub_data;
  std::vector<Value> b_eq, b_ub;
  // Set when the triplets were already in compressed order and became the
  // build's rows themselves (the first n_eq rows of A_eq and of b_eq, n_ub
  // of A_ub and of b_ub): the lines are read from there, and the vectors
  // above are empty.
  bool from_rows = false;
  size_t n_eq = 0, n_ub = 0;
};

struct ScriptState {
  ScriptLines code_lines;  // the script written so far
  // The metadata lines (names, bounds, integrality, costs) of a finished
  // build are written when the script lines are first wanted: a build of the
  // problem alone never needs their text.
  bool metadata_lines_pending = false;
  // While the pipeline runs, those lines hold only their prefixes: they are
  // written whole when settled, from the columns the build left.
  bool metadata_text_deferred = false;
  // Lines a build leaves as placeholders, written when the lines are first
  // read: the row triplets of the constraint pass and the column aliases.
  std::vector<DeferredRows> deferred_rows;
  std::optional<size_t> deferred_aliases;  // the columns whose alias lines wait
  // Set for a build whose lines nobody reads (a problem built once, its
  // generator giving its model up): the data section's values are not spelled.
  bool lines_unread = false;
  // Set while the script goes on to a writer as it is made: the lines no
  // later step may change go on at once (see line_handed_on).
  ScriptWriter* out = nullptr;
};

ScriptState& script_state(Generator& g);
const ScriptState& script_state(const Generator& g);

}  // namespace tarvo::scipy
