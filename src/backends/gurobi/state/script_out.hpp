// The script being written: its lines, and where the objective, each
// declaration and each constraint (those inside foralls too) stand in it,
// so that a failure of the running script can be told in the model's terms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backends/gurobi/name_set.hpp"
#include "backends/gurobi/script_buffer.hpp"
#include "model/build_place.hpp"

namespace tarvo::gurobi {

struct Generator;

// The lines written for one part of the model (indices into the lines, `end`
// excluded), the place as messages name it, and its model line when the tree
// gives one.
struct ScriptPlace {
  size_t begin, end;
  std::string text;
  std::optional<int64_t> line;
};

struct ScriptOut {
  ScriptBuffer lines;  // gurobi_code_lines and indent_level
  std::vector<ScriptPlace> script_places;
  // Whether the script holds some variables under an ASCII spelling of their
  // names (`_tarvo_names`), which the result report then looks up.
  bool renamed = false;
  // The variable families over sets of tuples, which the script names itself
  // (their fields flattened), and whether it has written the naming helpers.
  NameSet tuple_named;
  bool name_helpers = false;
  // A text of the model or data holds ",": every indexed family is named by the script.
  bool comma_texts = false;
  // The tables of fixed cells written so far (`_tarvo_fixed_1`, ...), and
  // the first line of the top-level statement being written, before which
  // a table goes.
  size_t fixed_tables = 0;
  size_t statement_first = 0;
};

// Puts `line` before the top-level statement being written: the places
// noted from there on move down with it.
inline void add_line_before_statement(ScriptOut& out, const std::string& line) {
  const size_t at = out.statement_first;
  out.lines.insert(at, line);
  for (ScriptPlace& p : out.script_places) {
    if (p.begin >= at) ++p.begin;
    if (p.end > at) ++p.end;
  }
}

ScriptOut& script_out(Generator& g);
const ScriptOut& script_out(const Generator& g);

inline void add_code_line(ScriptOut& out, const std::string& line) { out.lines.add(line); }

// Records the lines from `begin` on as written for `place`.
inline void note_place(ScriptOut& out, size_t begin, const BuildPlace& place,
                       std::optional<int64_t> line = std::nullopt) {
  if (out.lines.size() > begin)
    out.script_places.push_back({begin, out.lines.size(), place.text(), line ? line : place.line()});
}

}  // namespace tarvo::gurobi
