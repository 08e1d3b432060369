// The constraint pass: build state and context, symbolic-boolean mode around
// the walk over the constraints, then the matrices and their script lines.
// Rows stay sparse throughout: a row is the (column, value) entries it holds,
// numbered by the counters of the one build state.
#include <algorithm>
#include <cmath>
#include <optional>

#include "common/interrupts.hpp"
#include "common/pyrepr.hpp"
#include "common/short_sort.hpp"
#include "common/unlocked.hpp"
#include "common/value.hpp"
#include "backends/scipy/host.hpp"
#include "backends/scipy/logging.hpp"
#include "common/solver_numbers.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/state/memo_tables.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "backends/scipy/state/pass_hooks.hpp"
#include "backends/scipy/build_state.hpp"
#include "backends/scipy/state/rows.hpp"
#include "backends/scipy/state/script_state.hpp"
#include "backends/scipy/constraints/build_context.hpp"
#include "backends/scipy/pipeline.hpp"
#include "backends/scipy/variables.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/constraints/explicit_rows.hpp"
#include "backends/scipy/constraints/written_rows.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "model/written_rows.hpp"
#include "backends/scipy/constraints/form_support.hpp"
#include "backends/scipy/constraints/point_checks.hpp"
#include "model/big_m.hpp"
#include "backends/scipy/build_parts.hpp"

namespace tarvo::scipy {

namespace {

// The first `n` of `xs` (all of them by default) as a Python list.
template <class T, class F>
void append_list_text(std::string& out, const std::vector<T>& xs, const Spill& spill, F&& append_one,
                      size_t n = SIZE_MAX) {
  n = std::min(n, xs.size());
  out += "[";
  for (size_t i = 0; i < n; ++i) {
    poll_signals();
    spill();
    if (i) out += ", ";
    append_one(out, xs[i]);
  }
  out += "]";
}

void append_ints_text(std::string& out, const std::vector<int64_t>& xs, const Spill& spill) {
  append_list_text(out, xs, spill, [](std::string& o, int64_t v) { o += std::to_string(v); });
}
void append_floats_text(std::string& out, const std::vector<double>& xs, const Spill& spill) {
  append_list_text(out, xs, spill, [](std::string& o, double v) { append_float_repr(o, v); });
}
void append_values_text(std::string& out, const std::vector<Value>& xs, const Spill& spill, size_t n = SIZE_MAX) {
  append_list_text(out, xs, spill, [](std::string& o, const Value& v) { append_repr(o, v); }, n);
}

SparseRows dense_block(size_t nrows, int64_t ncols, const std::vector<int64_t>& rows, const std::vector<int64_t>& cols,
                       const std::vector<double>& data) {
  size_t n = std::min({rows.size(), cols.size(), data.size()});
  for (size_t k = 0; k < n; ++k)
    if (rows[k] < 0 || static_cast<size_t>(rows[k]) >= nrows || cols[k] < 0 || cols[k] >= ncols)
      throw IndexError("list index out of range");
  return rows_from_triplets(nrows, ncols, rows, cols, data);
}

}  // namespace

std::vector<std::pair<int64_t, double>> row_from_terms(std::vector<std::pair<int64_t, double>> terms) {
  stable_sort_short(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t w = 0;
  for (size_t r = 0; r < terms.size(); ++r) {
    if (w > 0 && terms[w - 1].first == terms[r].first) terms[w - 1].second += terms[r].second;
    else terms[w++] = {terms[r].first, 0.0 + terms[r].second};
  }
  terms.resize(w);
  return terms;
}

BuildContext pass_context(MemoTables& memo, const std::shared_ptr<BuildState>& state) {
  BuildContext ctx;
  ctx.state = state;
  ctx.state_obj = host().build_state_object(state);
  ctx.comparison_truth_cache = memo.comparison_truth_cache;
  ctx.subtree_var_cache = memo.bool_subtree_cache;
  ctx.expr_memo = Value::new_map();
  ctx.neg_cache = Value::new_map();
  return ctx;
}

void build_constraints(const BuildParts& g) {
  add_code_line(g, "# Constraints (sparse)");
  module_log(g).debug("[SciPyCSCCodeGenerator] Entering _build_constraints");
  // The objective's truth columns left their rows first.
  std::shared_ptr<BuildState> state =
      pass_hooks(g).objective_rows ? pass_hooks(g).objective_rows : std::make_shared<BuildState>();
  pass_hooks(g).objective_rows.reset();
  {
    // The pass reads truth values over columns as the relations to encode.
    const FormParts p = g.symbolic();
    if (!column_model(p).collected_lbs) column_model(p).collected_lbs = Value::new_map();
    if (!column_model(p).collected_ubs) column_model(p).collected_ubs = Value::new_map();
    column_model(p).aux_created.emplace();
    BuildContext ctx = pass_context(p, state);
    const Value& constraints = model_ast(p).at("constraints");
    if (!constraints.is_sequence())
      throw TypeError("The model's 'constraints' must be a list of constraint nodes, not " + constraints.type_name());
    // The list may grow while it is walked only through the caller; take the
    // items as they are now.
    std::vector<Value> items = constraints.items();
    ExplicitRows explicit_rows(p);
    // The place of a constraint counts each row written out as one.
    size_t place = 0;
    const Value* declarations = model_ast(p).get("declarations");
    const size_t bounds = declarations ? declared_bound_count(*declarations, constraints) : 0;
    auto one = [&](const Value& node) {
      PlaceScope scope(constraint_place(place++, bounds, node));
      if (explicit_rows.emit(*state, node)) return;
      record_point_check(p, node, Value::new_map());
      handle_constraint(p, ctx, node, Value::new_map());
    };
    const std::shared_ptr<const RowBlock>& block = model_input(p).rows;
    std::optional<WrittenRows> written;
    if (block) written.emplace(p, *block, explicit_rows);
    for (const Value& item : items) {
      std::optional<std::pair<uint32_t, uint32_t>> run = block ? written_rows::run_of(item) : std::nullopt;
      if (!run) {
        one(item);
        continue;
      }
      for (uint32_t r = run->first; r < run->first + run->second; ++r) {
        if ((r & 1023) == 0) poll_signals();
        if (written->emit(*state, r)) {
          ++place;
          continue;
        }
        one(written_rows::row_node(*block, r));
      }
    }
  }
  if (model_input(g).one_build_only) {
    // Nothing reads the bounds the rows implied from here on, and the
    // column index only now and then: both go before the rows are made.
    column_model(g).implied_lo = std::vector<double>();
    column_model(g).implied_hi = std::vector<double>();
    column_model(g).var_indices->release_table();
  }
  finalize_constraint_state(g, *state);

  for (std::string& line : script_state(g).code_lines.lines) {
    if (line.rfind("var_names = ", 0) == 0) line = metadata_line(column_model(g), script_state(g), 0);
    else if (line.rfind("bounds = ", 0) == 0) line = metadata_line(column_model(g), script_state(g), 1);
    else if (line.rfind("integrality = ", 0) == 0) line = metadata_line(column_model(g), script_state(g), 2);
    else if (line.rfind("c = ", 0) == 0) {
      column_model(g).c.resize(column_model(g).var_names.size(), 0.0);
      line = metadata_line(column_model(g), script_state(g), 3);
    }
  }
}

namespace {

// Column names of one row of a block, for messages.
std::string row_columns(const std::vector<std::string>& names, const std::vector<int64_t>& rows,
                        const std::vector<int64_t>& cols, int64_t row) {
  std::string out;
  int shown = 0;
  for (size_t k = 0; k < rows.size() && shown < 4; ++k) {
    if (rows[k] != row || cols[k] < 0 || static_cast<size_t>(cols[k]) >= names.size()) continue;
    if (shown++) out += ", ";
    out += str_repr(names[static_cast<size_t>(cols[k])]);
  }
  return out.empty() ? "no column" : "columns " + out;
}

bool entry_fits(double a) { return std::isfinite(a) && std::fabs(a) < kSolverLargestEntry; }
bool rhs_fits(const Value& v) {
  const double b = v.is_number() ? v.to_double() : 0.0;
  return std::isfinite(b) && std::fabs(b) < kSolverInfinity;
}

// Whether check_block passes the block; reads native values only.
bool block_fits(const std::vector<int64_t>& rows, const std::vector<double>& data, const std::vector<Value>& rhs) {
  for (size_t k = 0; k < data.size() && k < rows.size(); ++k)
    if (!entry_fits(data[k])) return false;
  for (const Value& v : rhs)
    if (!rhs_fits(v)) return false;
  return true;
}

// Every entry and right-hand side as a solver takes it: finite, entries
// below kSolverLargestEntry, right-hand sides below kSolverInfinity.
void check_block(const std::vector<std::string>& names, const std::vector<int64_t>& rows,
                 const std::vector<int64_t>& cols, const std::vector<double>& data, const std::vector<Value>& rhs,
                 const char* block) {
  for (size_t k = 0; k < data.size() && k < rows.size(); ++k) {
    double a = data[k];
    if (entry_fits(a)) continue;
    std::string col = cols[k] >= 0 && static_cast<size_t>(cols[k]) < names.size()
                          ? str_repr(names[static_cast<size_t>(cols[k])])
                          : std::to_string(cols[k]);
    throw SemanticError("Semantic Error: the coefficient " + float_repr(a) + " of column " + col + " in " + block +
                        " row " + std::to_string(rows[k]) + " is " +
                        (std::isnan(a) ? std::string("undefined (NaN)")
                                       : "too large for the solvers (below 1e15); scale the model, or give the "
                                         "variables bounds that keep big-M values small") +
                        ".");
  }
  for (size_t r = 0; r < rhs.size(); ++r) {
    if (rhs_fits(rhs[r])) continue;
    double b = rhs[r].is_number() ? rhs[r].to_double() : 0.0;
    throw SemanticError("Semantic Error: the right-hand side " + float_repr(b) + " of " + block + " row " +
                        std::to_string(r) + " (" + row_columns(names, rows, cols, static_cast<int64_t>(r)) + ") is " +
                        (std::isnan(b) ? std::string("undefined (NaN)")
                                       : "too large: solvers read 1e20 and more as infinite; write infinity for no "
                                         "bound, or scale the model") +
                        ".");
  }
}

// The triplets and right-hand sides of a build state, held apart from it
// for as long as this lives.
struct Triplets {
  explicit Triplets(BuildState& st)
      : state(st),
        eq_rows(std::move(st.A_eq_rows)),
        eq_cols(std::move(st.A_eq_cols)),
        ub_rows(std::move(st.A_ub_rows)),
        ub_cols(std::move(st.A_ub_cols)),
        eq_data(std::move(st.A_eq_data)),
        ub_data(std::move(st.A_ub_data)),
        b_eq(std::move(st.b_eq)),
        b_ub(std::move(st.b_ub)),
        pending_eq(std::move(st.pending_eq)),
        pending_ub(std::move(st.pending_ub)) {}
  ~Triplets() {
    state.A_eq_rows = std::move(eq_rows);
    state.A_eq_cols = std::move(eq_cols);
    state.A_ub_rows = std::move(ub_rows);
    state.A_ub_cols = std::move(ub_cols);
    state.A_eq_data = std::move(eq_data);
    state.A_ub_data = std::move(ub_data);
    state.b_eq = std::move(b_eq);
    state.b_ub = std::move(b_ub);
    state.pending_eq = std::move(pending_eq);
    state.pending_ub = std::move(pending_ub);
  }
  Triplets(const Triplets&) = delete;
  Triplets& operator=(const Triplets&) = delete;

  BuildState& state;
  std::vector<int64_t> eq_rows, eq_cols, ub_rows, ub_cols;
  std::vector<double> eq_data, ub_data;
  std::vector<Value> b_eq, b_ub;
  EntryBlocks pending_eq, pending_ub;
};

}  // namespace

namespace {

// The triplets of the first `n` rows of `m`, in their order.
void triplets_of_rows(const SparseRows& m, size_t n, std::vector<int64_t>& rows, std::vector<int64_t>& cols,
                      std::vector<double>& data) {
  n = std::min(n, m.nrows());
  const size_t end = static_cast<size_t>(m.indptr[n]);
  rows.resize(end);
  for (size_t r = 0; r < n; ++r)
    std::fill(rows.begin() + m.indptr[r], rows.begin() + m.indptr[r + 1], static_cast<int64_t>(r));
  cols.assign(m.indices.begin(), m.indices.begin() + static_cast<std::ptrdiff_t>(end));
  data.assign(m.data.begin(), m.data.begin() + static_cast<std::ptrdiff_t>(end));
}

// The line of `part` (0 rows, 1 columns, 2 values) of the triplets of the
// first `n` rows of `m`, as triplet_line spells them, appended to `out`.
void append_rows_line(std::string& out, const char* prefix, int part, const SparseRows& m, size_t n,
                      const Spill& spill) {
  n = std::min(n, m.nrows());
  const size_t end = static_cast<size_t>(m.indptr[n]);
  out += prefix;
  out += "[";
  size_t r = 0;
  for (size_t k = 0; k < end; ++k) {
    poll_signals();
    spill();
    if (k) out += ", ";
    if (part == 0) {
      while (static_cast<size_t>(m.indptr[r + 1]) <= k) ++r;
      out += std::to_string(r);
    } else if (part == 1) {
      out += std::to_string(m.indices[k]);
    } else {
      append_float_repr(out, m.data[k]);
    }
  }
  out += "]";
}

// One of the eight lines that spell the rows' triplets in the script,
// appended to `out`.
const char* const kTripletPrefixes[8] = {"A_eq_rows = ", "A_eq_cols = ", "A_eq_data = ", "b_eq = ",
                                         "A_ub_rows = ", "A_ub_cols = ", "A_ub_data = ", "b_ub = "};

void append_triplet_line(std::string& out, int part, const std::vector<int64_t>& eq_rows,
                         const std::vector<int64_t>& eq_cols, const std::vector<double>& eq_data,
                         const std::vector<Value>& b_eq, const std::vector<int64_t>& ub_rows,
                         const std::vector<int64_t>& ub_cols, const std::vector<double>& ub_data,
                         const std::vector<Value>& b_ub, const Spill& spill) {
  out += kTripletPrefixes[part >= 0 && part < 7 ? part : 7];
  switch (part) {
    case 0: append_ints_text(out, eq_rows, spill); break;
    case 1: append_ints_text(out, eq_cols, spill); break;
    case 2: append_floats_text(out, eq_data, spill); break;
    case 3: append_values_text(out, b_eq, spill); break;
    case 4: append_ints_text(out, ub_rows, spill); break;
    case 5: append_ints_text(out, ub_cols, spill); break;
    case 6: append_floats_text(out, ub_data, spill); break;
    default: append_values_text(out, b_ub, spill); break;
  }
}

std::string triplet_line(int part, const std::vector<int64_t>& eq_rows, const std::vector<int64_t>& eq_cols,
                         const std::vector<double>& eq_data, const std::vector<Value>& b_eq,
                         const std::vector<int64_t>& ub_rows, const std::vector<int64_t>& ub_cols,
                         const std::vector<double>& ub_data, const std::vector<Value>& b_ub) {
  std::string out;
  append_triplet_line(out, part, eq_rows, eq_cols, eq_data, b_eq, ub_rows, ub_cols, ub_data, b_ub, Spill{});
  return out;
}

// Deferred rows `k` and part `part` of a placeholder's tag "rows K PART"; false for another tag.
bool rows_tag(const std::string& tag, size_t& k, int& part) {
  if (tag.rfind("rows ", 0) != 0) return false;
  k = std::stoul(tag.substr(5));
  part = std::stoi(tag.substr(tag.rfind(' ') + 1));
  return true;
}

// The line of part `part` of the deferred rows `d`, appended to `out`.
void append_deferred_part(std::string& out, const RowModel& rows, const DeferredRows& d, int part, const Spill& spill) {
  if (!d.from_rows) {
    append_triplet_line(out, part, d.eq_rows, d.eq_cols, d.eq_data, d.b_eq, d.ub_rows, d.ub_cols, d.ub_data, d.b_ub,
                        spill);
    return;
  }
  const bool eq = part < 4;
  const size_t n = eq ? d.n_eq : d.n_ub;
  if (part % 4 == 3) {
    out += kTripletPrefixes[part];
    append_values_text(out, eq ? rows.b_eq : rows.b_ub, spill, n);
  } else {
    append_rows_line(out, kTripletPrefixes[part], part % 4, eq ? rows.A_eq : rows.A_ub, n, spill);
  }
}

// The part of the deferred rows `d` that placeholder part `part` reads, let go.
void let_triplet_part_go(DeferredRows& d, int part) {
  switch (part) {
    case 0: d.eq_rows = std::vector<int64_t>(); break;
    case 1: d.eq_cols = std::vector<int64_t>(); break;
    case 2: d.eq_data = std::vector<double>(); break;
    case 4: d.ub_rows = std::vector<int64_t>(); break;
    case 5: d.ub_cols = std::vector<int64_t>(); break;
    case 6: d.ub_data = std::vector<double>(); break;
    default: break;  // (the right-hand sides also say how many rows the others read)
  }
}

}  // namespace

void write_deferred_lines(const ColumnModel& columns, const RowModel& rows, ScriptState& script, bool in_blocks) {
  if (script.deferred_rows.empty() && !script.deferred_aliases) return;
  ScriptLiterals script_text;
  std::vector<std::string> lines = std::move(script.code_lines.lines);
  const int64_t indent_level = script.code_lines.indent_level;
  script.code_lines.lines.clear();
  script.code_lines.lines.reserve(lines.size() + (script.deferred_aliases ? *script.deferred_aliases : 0));
  // Interrupted, the lines are those written so far and the rest as they
  // were, placeholders and all: the next reading writes what is left.
  size_t read = 0, written = 0;
  struct Unfinished {
    ScriptState& script;
    std::vector<std::string>& lines;
    const size_t &read, &written;
    const int64_t indent_level;
    bool done = false;
    ~Unfinished() {
      if (done) return;
      script.code_lines.lines.resize(written);
      for (size_t k = read; k < lines.size(); ++k) script.code_lines.lines.push_back(std::move(lines[k]));
      script.code_lines.indent_level = indent_level;
    }
  } unfinished{script, lines, read, written, indent_level};
  for (; read < lines.size(); ++read) {
    written = script.code_lines.lines.size();
    std::string& line = lines[read];
    poll_signals();
    const size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line[at] != '\0') {
      script.code_lines.lines.push_back(std::move(line));
      continue;
    }
    // A placeholder, under the indentation of its place.
    script.code_lines.indent_level = static_cast<int64_t>(at / 4);
    const std::string tag = line.substr(at + 1);
    size_t k;
    int part;
    if (tag == "aliases") {
      if (script.deferred_aliases) add_alias_lines(columns, script, *script.deferred_aliases, in_blocks);
    } else if (rows_tag(tag, k, part)) {
      if (k < script.deferred_rows.size()) {
        std::string text;
        append_deferred_part(text, rows, script.deferred_rows[k], part, Spill{});
        add_code_line(script, text);
      }
    } else {
      script.code_lines.lines.push_back(std::move(line));
    }
  }
  unfinished.done = true;
  script.code_lines.indent_level = indent_level;
  forget_deferred_lines(script);
}

void write_deferred_line(const ColumnModel& columns, RowModel& rows, ScriptState& script, const std::string& line,
                         bool let_go, ScriptWriter& out) {
  const size_t at = line.find_first_not_of(' ');
  if (at == std::string::npos || line[at] != '\0') {
    out.add(line);
    return;
  }
  // Under the indentation of its place, as write_deferred_lines writes it.
  struct Indent {
    ScriptLines& lines;
    const int64_t level;
    ~Indent() { lines.indent_level = level; }
  } indent{script.code_lines, script.code_lines.indent_level};
  script.code_lines.indent_level = static_cast<int64_t>(at / 4);
  const std::string tag = line.substr(at + 1);
  if (tag == "aliases") {
    if (script.deferred_aliases)
      add_alias_lines(columns, script, *script.deferred_aliases, true, [&](std::string& block) { out.add(block); });
    return;
  }
  size_t k;
  int part;
  if (!rows_tag(tag, k, part)) {
    out.add(line);
    return;
  }
  if (k >= script.deferred_rows.size()) return;
  DeferredRows& d = script.deferred_rows[k];
  std::string& text = out.line();
  text += script.code_lines.indent();
  append_deferred_part(text, rows, d, part, Spill{&out});
  if (d.from_rows) {
    // The rows' last reader is the last entry read from them.
    bool last = let_go && (part == 2 || part == 6);
    for (size_t j = k + 1; last && j < script.deferred_rows.size(); ++j) last = !script.deferred_rows[j].from_rows;
    if (last) (part == 2 ? rows.A_eq : rows.A_ub) = SparseRows();
  } else {
    let_triplet_part_go(d, part);
  }
  out.spill();
}

void detach_deferred_rows(ScriptState& script, const RowModel& rows) {
  for (DeferredRows& d : script.deferred_rows) {
    if (!d.from_rows) continue;
    triplets_of_rows(rows.A_eq, d.n_eq, d.eq_rows, d.eq_cols, d.eq_data);
    triplets_of_rows(rows.A_ub, d.n_ub, d.ub_rows, d.ub_cols, d.ub_data);
    d.b_eq.assign(rows.b_eq.begin(),
                  rows.b_eq.begin() + static_cast<std::ptrdiff_t>(std::min(d.n_eq, rows.b_eq.size())));
    d.b_ub.assign(rows.b_ub.begin(),
                  rows.b_ub.begin() + static_cast<std::ptrdiff_t>(std::min(d.n_ub, rows.b_ub.size())));
    d.from_rows = false;
  }
}

namespace {

// The pass's rows settled (switched rows written, rows left out gone) and
// made the row model's. `deferred`: the script's lines of the rows wait;
// `lines_read`: they may be read (else the right-hand sides move over).
// True where the triplets became the rows themselves (DeferredRows::from_rows).
bool write_constraint_rows(const ModelInput& in, ColumnModel& cols, RowModel& rows, BuildState& state, bool deferred,
                           bool lines_read) {
  // Triplets already in compressed order become the rows themselves when
  // only the waiting script lines would read them again; entries appended
  // row by row are then left in their blocks until they are looked at.
  const bool only_pending = deferred && state.switched.empty() && state.defining.empty() && state.A_eq_rows.empty() &&
                            state.A_eq_cols.empty() && state.A_eq_data.empty() && state.A_ub_rows.empty() &&
                            state.A_ub_cols.empty() && state.A_ub_data.empty();
  if (!only_pending) gather_entries(state);
  rows.integrality_tolerance = switched::kDefaultIntegralityTolerance;
  settle_switched_rows(in, cols, rows, state);
  int64_t n_vars = static_cast<int64_t>(cols.var_names.size());
  SparseRows eq, ub;
  bool fits = false;
  bool taken_over = false;
  {
    // Checking and compressing the triplets is native work on native
    // vectors: the lock goes meanwhile. The triplets are taken out of the
    // state while it runs (a state made in Python may be in other threads'
    // hands) and put back however it ends. The checks' messages may ask
    // Python to spell a column, so a block that fails is checked again
    // below, holding the lock, for its message.
    Triplets taken(state);
    LockLetGo let_go;
    Triplets& t = taken;
    // Entries that only appended rows made, in compressed order, become the
    // rows straight from their blocks: no triplet vector is made for them.
    if (only_pending && t.pending_eq.all_values(entry_fits) && t.pending_ub.all_values(entry_fits) &&
        block_fits(t.eq_rows, t.eq_data, t.b_eq) && block_fits(t.ub_rows, t.ub_data, t.b_ub) &&
        t.pending_eq.in_row_order(t.b_eq.size(), n_vars) && t.pending_ub.in_row_order(t.b_ub.size(), n_vars)) {
      fits = taken_over = true;
      eq = t.pending_eq.take_rows(t.b_eq.size(), n_vars);
      ub = t.pending_ub.take_rows(t.b_ub.size(), n_vars);
    } else {
      t.pending_eq.move_to(t.eq_rows, t.eq_cols, t.eq_data);
      t.pending_ub.move_to(t.ub_rows, t.ub_cols, t.ub_data);
      fits = block_fits(t.eq_rows, t.eq_data, t.b_eq) && block_fits(t.ub_rows, t.ub_data, t.b_ub);
      taken_over = fits && deferred && triplets_in_row_order(t.b_eq.size(), n_vars, t.eq_rows, t.eq_cols, t.eq_data) &&
                   triplets_in_row_order(t.b_ub.size(), n_vars, t.ub_rows, t.ub_cols, t.ub_data);
      if (taken_over) {
        eq = rows_taking_triplets(t.b_eq.size(), n_vars, t.eq_rows, t.eq_cols, t.eq_data);
        ub = rows_taking_triplets(t.b_ub.size(), n_vars, t.ub_rows, t.ub_cols, t.ub_data);
      } else if (fits) {
        if (!t.b_eq.empty()) eq = dense_block(t.b_eq.size(), n_vars, t.eq_rows, t.eq_cols, t.eq_data);
        if (!t.b_ub.empty()) ub = dense_block(t.b_ub.size(), n_vars, t.ub_rows, t.ub_cols, t.ub_data);
      }
    }
  }
  if (!fits) {
    check_block(cols.var_names, state.A_eq_rows, state.A_eq_cols, state.A_eq_data, state.b_eq, "equality");
    check_block(cols.var_names, state.A_ub_rows, state.A_ub_cols, state.A_ub_data, state.b_ub, "less-or-equal");
  }
  rows.A_eq = std::move(eq);
  rows.A_eq.ncols = n_vars;
  rows.A_ub = std::move(ub);
  rows.A_ub.ncols = n_vars;
  // The right-hand sides go over to the rows; a copy stays for the lines
  // only where the lines are read (a problem built once reads none) and
  // read from elsewhere than the rows themselves.
  if (lines_read && !taken_over) {
    rows.b_eq = state.b_eq;
    rows.b_ub = state.b_ub;
  } else {
    rows.b_eq = std::move(state.b_eq);
    rows.b_ub = std::move(state.b_ub);
  }
  return taken_over;
}

}  // namespace

void finalize_constraint_state(const BuildParts& g, BuildState& state) {
  ScriptLiterals script_text;
  // The rows are about to be replaced.
  detach_deferred_rows(script_state(g), row_model(g));
  const bool lines_read = !(script_state(g).lines_unread && script_state(g).metadata_text_deferred);
  const bool taken_over = write_constraint_rows(model_input(g), column_model(g), row_model(g), state,
                                                script_state(g).metadata_text_deferred, lines_read);
  const int64_t n_vars = static_cast<int64_t>(column_model(g).var_names.size());
  add_code_line(g, "from scipy.sparse import csr_matrix");
  const size_t eq_rows = row_model(g).b_eq.size(), ub_rows = row_model(g).b_ub.size();
  if (script_state(g).metadata_text_deferred) {
    // The triplets move to the generator; their text is written if the
    // script lines are ever read.
    const std::string at = std::to_string(script_state(g).deferred_rows.size());
    script_state(g).deferred_rows.push_back(
        DeferredRows{std::move(state.A_eq_rows), std::move(state.A_eq_cols), std::move(state.A_ub_rows),
                     std::move(state.A_ub_cols), std::move(state.A_eq_data), std::move(state.A_ub_data),
                     std::move(state.b_eq), std::move(state.b_ub), taken_over, eq_rows, ub_rows});
    for (int part = 0; part < 8; ++part)
      add_code_line(g, std::string(1, '\0') + "rows " + at + " " + std::to_string(part));
  } else {
    for (int part = 0; part < 8; ++part)
      add_code_line(g, triplet_line(part, state.A_eq_rows, state.A_eq_cols, state.A_eq_data, state.b_eq,
                                    state.A_ub_rows, state.A_ub_cols, state.A_ub_data, state.b_ub));
  }
  std::string n = std::to_string(n_vars);
  add_code_line(g, "A_eq = csr_matrix((A_eq_data, (A_eq_rows, A_eq_cols)), shape=(" + std::to_string(eq_rows) + ", " +
                       n + ")) if len(b_eq) > 0 else None");
  add_code_line(g, "A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(" + std::to_string(ub_rows) + ", " +
                       n + ")) if len(b_ub) > 0 else None");
}

}  // namespace tarvo::scipy
