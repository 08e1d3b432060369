// The build pipeline: the passes in order, the unit rows of top-level 0/1
// fixings, completion of the column lists, the metadata script lines and the
// column lists the problem is read from.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <utility>

#include "common/free_pages.hpp"
#include "common/unlocked.hpp"
#include "common/interrupts.hpp"
#include "common/pyrepr.hpp"
#include "backends/scipy/data_pass.hpp"
#include "backends/scipy/generator.hpp"
#include "common/value.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/state/build_mode.hpp"
#include "backends/scipy/state/domain_tables.hpp"
#include "backends/scipy/state/memo_tables.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/state/pass_hooks.hpp"
#include "backends/scipy/state/rows.hpp"
#include "model/big_m.hpp"
#include "model/build_place.hpp"
#include "backends/scipy/state/script_state.hpp"
#include "backends/scipy/column_names.hpp"
#include "backends/scipy/iterators.hpp"
#include "backends/scipy/objective.hpp"
#include "backends/scipy/pipeline.hpp"
#include "backends/scipy/variables.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "model/node_kinds.hpp"
#include "backends/scipy/build_parts.hpp"
#include "model/written_rows.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

namespace {

const char* const kMetaPrefixes[4] = {"var_names = ", "bounds = ", "integrality = ", "c = "};

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Which metadata line `line` is (the first prefix it starts with), or -1.
int metadata_kind(const std::string& line) {
  for (int k = 0; k < 4; ++k)
    if (starts_with(line, kMetaPrefixes[k])) return k;
  return -1;
}

// Whether `line` is a placeholder (see write_deferred_lines), and the one of
// the alias lines.
bool is_placeholder(const std::string& line) {
  const size_t at = line.find_first_not_of(' ');
  return at != std::string::npos && line[at] == '\0';
}
bool is_alias_placeholder(const std::string& line) {
  return is_placeholder(line) && line.compare(line.find('\0') + 1, std::string::npos, "aliases") == 0;
}

// The lists of the metadata lines, appended to `out`.
void append_list_of_texts(std::string& out, const std::vector<std::string>& names, const Spill& spill) {
  out += "[";
  for (size_t i = 0; i < names.size(); ++i) {
    poll_signals();
    spill();
    if (i) out += ", ";
    append_str_repr(out, names[i]);
  }
  out += "]";
}

void append_list_of_ints(std::string& out, const std::vector<int64_t>& xs, const Spill& spill) {
  out += "[";
  for (size_t i = 0; i < xs.size(); ++i) {
    poll_signals();
    spill();
    if (i) out += ", ";
    out += std::to_string(xs[i]);
  }
  out += "]";
}

void append_list_of_floats(std::string& out, const std::vector<double>& xs, const Spill& spill) {
  out += "[";
  for (size_t i = 0; i < xs.size(); ++i) {
    poll_signals();
    spill();
    if (i) out += ", ";
    append_float_repr(out, xs[i]);
  }
  out += "]";
}

void append_bounds_list(std::string& out, const ColumnBounds& bounds, const Spill& spill) {
  out += "[";
  for (size_t i = 0; i < bounds.size(); ++i) {
    poll_signals();
    spill();
    if (i) out += ", ";
    out += "[";
    append_repr(out, bounds.lo(i));
    out += ", ";
    append_repr(out, bounds.hi(i));
    out += "]";
  }
  out += "]";
}

// The list of metadata line `which` (after its prefix), appended to `out`.
void append_metadata_list(std::string& out, const ColumnModel& columns, int which, const Spill& spill) {
  switch (which) {
    case 0: append_list_of_texts(out, columns.var_names, spill); break;
    case 1: append_bounds_list(out, columns.bounds, spill); break;
    case 2:
      if (columns.integrality) append_list_of_ints(out, *columns.integrality, spill);
      else out += "[]";
      break;
    default: append_list_of_floats(out, columns.c, spill); break;
  }
}

// The rows go once their lines are written.
void let_rows_go(RowModel& rows) {
  rows.A_eq = SparseRows();
  rows.A_ub = SparseRows();
  rows.b_eq = std::vector<Value>();
  rows.b_ub = std::vector<Value>();
}

// Whether `v` holds numbers only, in lists or maps at any depth: a table of
// numbers, which no loop, set or tuple type is read from.
bool numbers_only(const Value& v) {
  std::vector<const Value*> todo{&v};
  bool numbers = true;
  while (numbers && !todo.empty()) {
    const Value& x = *todo.back();
    todo.pop_back();
    if (x.is_sequence()) {
      for (const Value& item : x.items()) {
        if (item.is_number()) continue;
        if (!item.is_sequence() && !item.is_map()) return false;
        todo.push_back(&item);
      }
    } else if (x.is_map()) {
      x.map().for_each([&](const Value&, const Value& item) {
        if (item.is_sequence() || item.is_map()) todo.push_back(&item);
        else if (!item.is_number()) numbers = false;
      });
    } else if (!x.is_number()) {
      return false;
    }
  }
  return numbers;
}

// Every text in `node` (names, field values, literals) into `out`; of a
// declaration, all but its own name.
void texts_in(const Value& node, bool declaration, std::unordered_set<std::string>& out) {
  std::vector<const Value*> todo;
  auto visit = [&](const Value& x) {
    if (x.is_str()) out.insert(x.as_str());
    else if (x.is_sequence() || x.is_map()) todo.push_back(&x);
  };
  if (declaration && node.is_map())
    node.map().for_each([&](const Value& key, const Value& item) {
      if (!(key.is_str() && key.as_str() == "name")) visit(item);
    });
  else visit(node);
  while (!todo.empty()) {
    const Value& x = *todo.back();
    todo.pop_back();
    if (x.is_sequence()) {
      for (const Value& item : x.items()) visit(item);
    } else {
      x.map().for_each([&](const Value&, const Value& item) { visit(item); });
    }
  }
}

// Once the objective pass has ended, the tables of numbers that only the
// objective reads have had their last reader: a generator that builds once
// lets them go before the constraint pass grows the rows. A name written
// anywhere else in the model (a constraint, a declaration, a script, even as
// a text) keeps its table; so does every table when rows written out stand
// for constraints, or when the model has no columns (its objective is then
// read again for its value).
void let_objective_tables_go(Generator& g) {
  ModelInput& in = model_input(g);
  if (!in.one_build_only || in.rows || column_model(g).var_names.empty() || !in.data_dict.is_map()) return;
  std::vector<Value> tables;
  in.data_dict.map().for_each([&](const Value& key, const Value& value) {
    if (key.is_str() && (value.is_sequence() || value.is_map()) && numbers_only(value)) tables.push_back(key);
  });
  if (tables.empty()) return;
  std::unordered_set<std::string> read_elsewhere;
  in.ast.map().for_each([&](const Value& key, const Value& part) {
    if (key.is_str() && key.as_str() == "objective") return;
    if (key.is_str() && key.as_str() == "declarations" && part.is_sequence()) {
      for (const Value& d : part.items()) texts_in(d, true, read_elsewhere);
      return;
    }
    texts_in(part, false, read_elsewhere);
  });
  TreeTeardown teardown;
  bool dropped = false;
  for (const Value& name : tables) {
    if (read_elsewhere.count(name.as_str())) continue;
    if (const Value* table = in.data_dict.map().find(name)) teardown.drop(Value(*table));
    in.data_dict.map().erase(name);
    dropped = true;
  }
  if (dropped) {
    // The lookups' notes on data containers hold the containers (and so the
    // tables and their rows); they are notes, made again where wanted.
    MemoTables& memo = memo_tables(g);
    for (auto& [key, e] : memo.plain_lists_) teardown.drop(std::move(e.first));
    for (auto& [key, e] : memo.map_keys_) teardown.drop(std::move(e.map));
    for (auto& [key, e] : memo.positions_) teardown.drop(std::move(e.list));
    memo.plain_lists_.clear();
    memo.map_keys_.clear();
    memo.positions_.clear();
  }
  teardown.finish();
  return_free_pages_unlocked();
}

}  // namespace

std::string objective_sense(const ModelInput& in) {
  if (in.sense_given_up) return *in.sense_given_up;
  const Value* obj = in.ast.get("objective");
  const Value* t = obj ? obj->get("type") : nullptr;
  if (t && t->is_str() && t->as_str() == "maximize") return "maximize";
  return "minimize";
}

double solve_tolerance(const ColumnModel& columns, const RowModel& rows) {
  const double needed = rows.integrality_tolerance;
  // The largest magnitude of each column over its finite ends.
  const ColumnBounds& bounds = columns.bounds;
  std::vector<double> size(bounds.size(), 0.0);
  for (size_t j = 0; j < bounds.size(); ++j)
    for (const Value& end : {bounds.lo(j), bounds.hi(j)})
      if (end.is_number() && std::isfinite(end.to_double())) size[j] = std::max(size[j], std::fabs(end.to_double()));
  // The most a row's activity or right-hand side reaches.
  double reach = 0.0;
  auto over = [&](const SparseRows& rows, const std::vector<Value>& rhs) {
    for (size_t r = 0; r < rows.nrows(); ++r) {
      double activity = 0.0;
      for (int64_t k = rows.indptr[r]; k < rows.indptr[r + 1]; ++k) {
        const int64_t j = rows.indices[k];
        if (j >= 0 && static_cast<size_t>(j) < size.size()) activity += std::fabs(rows.data[k]) * size[j];
      }
      if (r < rhs.size() && rhs[r].is_number()) activity = std::max(activity, std::fabs(rhs[r].to_double()));
      if (std::isfinite(activity)) reach = std::max(reach, activity);
    }
  };
  over(rows.A_ub, rows.b_ub);
  over(rows.A_eq, rows.b_eq);
  return std::max(needed, switched::resolvable_tolerance(reach));
}

std::string metadata_line(const ColumnModel& columns, const ScriptState& script, int which) {
  ScriptLiterals script_text;
  std::string line = kMetaPrefixes[which];
  if (script.metadata_text_deferred) return line;
  append_metadata_list(line, columns, which, Spill{});
  return line;
}

void add_code_line(ScriptState& script, const std::string& line) { script.code_lines.add(line); }
void ScriptNotes::add(const std::string& line) const { lines_->add(line); }

void forget_deferred_lines(ScriptState& script) {
  script.deferred_rows.clear();
  script.deferred_aliases.reset();
}

void settle_metadata_lines(Generator& g, bool let_go) {
  // (the lines of a large problem are long: other threads run meanwhile)
  Generator::Busy busy(g);
  write_deferred_lines(column_model(g), row_model(g), script_state(g), let_go);
  if (let_go) let_rows_go(row_model(g));
  if (!script_state(g).metadata_lines_pending) return;
  // (pending until written whole: an interrupted writing is begun again)
  refresh_problem_metadata_code_lines(column_model(g), script_state(g), let_go);
  script_state(g).metadata_lines_pending = false;
}

void restore_constructor_data(ModelInput& input) {
  MapObj& m = input.data_dict.map();
  m.clear();
  for (const auto& [k, v] : input.ctor_data_) m.set(k, v);
}

void begin_build(const BuildParts& g) {
  if (model_input(g).sense_given_up || (model_input(g).one_build_only && model_input(g).built_before_))
    throw ValueError("This generator gave its model up after its build; make a new one to build again.");
  if (model_input(g).built_before_) reset_build_state(g);
  model_input(g).built_before_ = true;
}

void reset_build_state(const BuildParts& g) {
  script_state(g).metadata_lines_pending = false;
  forget_deferred_lines(g);
  script_state(g).code_lines.lines.clear();
  script_state(g).code_lines.indent_level = 0;
  column_model(g).var_names.clear();
  *column_model(g).var_indices = ColumnIndex();
  column_model(g).bounds.clear();
  column_model(g).c.clear();
  row_model(g).A_eq.clear(0);
  row_model(g).A_ub.clear(0);
  row_model(g).b_eq.clear();
  row_model(g).b_ub.clear();
  memo_tables(g).comparison_truth_cache = Value::new_map();
  memo_tables(g).bool_subtree_cache = Value::new_map();
  column_model(g).obj_const_offset = 0.0;
  row_model(g).integrality_tolerance = 1e-6;
  pass_hooks(g).objective_rows.reset();
  column_model(g).integrality.reset();
  model_input(g).tuple_types.reset();
  column_model(g).collected_lbs.reset();
  column_model(g).collected_ubs.reset();
  column_model(g).implied_lo.clear();
  column_model(g).implied_hi.clear();
  column_model(g).implied_from.clear();
  column_model(g).aux_created.reset();
  row_model(g).impl_counter.reset();
  row_model(g).point_checks.clear();
  row_model(g).objective_check.reset();
  model_input(g).decls.forget();
  // Memo tables keyed by node or container identity hold their keys alive;
  // the containers of one build (reshaped data, set lists, rewritten nodes)
  // mean nothing to the next, so a kept table would grow with every build.
  memo_tables(g).plain_lists_.clear();
  memo_tables(g).map_keys_.clear();
  memo_tables(g).positions_.clear();
  memo_tables(g).reify_nodes_.clear();
  memo_tables(g).column_facts_ = MemoTables::ColumnNameFacts{};
  memo_tables(g).aux_families_.clear();
  memo_tables(g).form_constants_.clear();
  restore_constructor_data(g);
}

void run_pipeline(Generator& g) {
  const BuildParts p(g);
  // Whether it ends or fails, the lines are written whole when next read.
  struct Deferred {
    ScriptState& script;
    ~Deferred() {
      script.metadata_text_deferred = false;
      script.metadata_lines_pending = true;
    }
  } deferred{script_state(p)};
  script_state(p).metadata_text_deferred = true;
  forget_domains(p);
  run_data_pass(DataPassParts{model_input(g), script_state(g), build_mode(g)}, model_input(g).data_dict);
  // Data the pass reshaped are held once when the constructor's were let go:
  // the pages of the forms it replaced go back before the build grows.
  if (model_input(g).one_build_only) return_free_pages_unlocked();
  // From here on the data stay as they are until the build ends.
  domain_tables(p).domains_settled = true;
  struct Unsettle {
    DomainTables& domains;
    ~Unsettle() { forget_domains(domains); }
  } unsettle{domain_tables(p)};
  add_code_line(p, "");
  add_code_line(p, "# Build LP vectors/matrices");
  build_variables(p);
  collect_implied_bounds(p);
  build_objective(p);
  let_objective_tables_go(g);
  build_constraints(p);
  apply_top_level_binary_assignments(p);
  reconcile_problem_metadata(p);
  script_state(p).metadata_lines_pending = true;
}

void apply_top_level_binary_assignments(const FormParts& g) {
  const Value* constraints = model_input(g).ast.get("constraints");
  if (!constraints || !constraints->is_sequence()) return;
  // Rows holding a coefficient of magnitude exactly 1, by column.
  std::unordered_map<int64_t, std::vector<size_t>> unit_rows;
  bool indexed = false;
  auto index_rows = [&]() {
    for (size_t r = 0; r < row_model(g).A_eq.nrows(); ++r)
      for (int64_t k = row_model(g).A_eq.indptr[r]; k < row_model(g).A_eq.indptr[r + 1]; ++k)
        if (std::fabs(row_model(g).A_eq.data[k]) == 1.0) unit_rows[row_model(g).A_eq.indices[k]].push_back(r);
    indexed = true;
  };
  Value empty_env = Value::new_map();
  const Value* declarations = model_input(g).ast.get("declarations");
  const size_t bounds = declarations ? declared_bound_count(*declarations, *constraints) : 0;
  auto consider = [&](const Value& item, size_t i) {
    PlaceScope place(constraint_place(i, bounds, item));
    if (item.node_type() != node_kind::kConstraint) return;
    const Value* op = item.get("op");
    if (!op || !op->is_str() || op->as_str() != "==") return;
    const Value* left = item.get("left");
    const Value* right = item.get("right");
    if (!left || !left->is_map() || !right || !right->is_map()) return;
    std::string_view lt = left->node_type();
    if ((lt != node_kind::kName && lt != node_kind::kIndexedName) || right->node_type() != node_kind::kNumber) return;
    const Value& rv = right->at("value");
    if (!rv.is_number()) return;
    double fixed = rv.to_double();
    if (fixed != 0.0 && fixed != 1.0) return;

    std::string name;
    if (lt == node_kind::kIndexedName) {
      name = multi_indexed_var_name(g, *left, empty_env, nullptr);
    } else {
      const Value& v = left->at("value");
      if (!v.is_str()) return;
      name = v.as_str();
    }
    const int64_t* col = column_model(g).var_indices->find(name);
    if (!col) return;
    const int64_t n_cols = static_cast<int64_t>(column_model(g).var_names.size());
    if (*col < 0 || *col >= n_cols) throw IndexError("list assignment index out of range");
    if (!indexed) index_rows();
    bool present = false;
    if (auto it = unit_rows.find(*col); it != unit_rows.end())
      for (size_t r : it->second)
        // Rows pair with right-hand sides by position; a row without one is not a match.
        if (r < row_model(g).b_eq.size() && std::fabs(row_model(g).b_eq[r].to_double() - fixed) < 1e-8) {
          present = true;
          break;
        }
    if (present) return;
    // The unit row spans every column; narrower rows read as padded with zeros.
    if (row_model(g).A_eq.nrows() == 0 || row_model(g).A_eq.ncols < n_cols) row_model(g).A_eq.ncols = n_cols;
    unit_rows[*col].push_back(row_model(g).A_eq.nrows());
    row_model(g).A_eq.append_row({{*col, 1.0}});
    row_model(g).b_eq.push_back(Value::real(fixed));
  };
  const std::shared_ptr<const RowBlock>& block = model_input(g).rows;
  size_t place = 0;  // each row written out counts as one
  for (const Value& item : constraints->items()) {
    std::optional<std::pair<uint32_t, uint32_t>> run = block ? written_rows::run_of(item) : std::nullopt;
    if (!run) {
      consider(item, place++);
      continue;
    }
    // Only a variable alone equal to a number alone fixes it.
    for (uint32_t r = run->first; r < run->first + run->second; ++r, ++place) {
      const RowBlock::Row& row = block->rows[r];
      const RowBlock::Term* t = &block->terms[row.first_term];
      if (row.op == '=' && row.left_terms == 1 && row.right_terms == 1 && t[0].kind == RowBlock::TermKind::Cell &&
          t[1].kind == RowBlock::TermKind::Number)
        consider(written_rows::row_node(*block, r), place);
    }
  }
}

void reconcile_problem_metadata(ColumnModel& columns) {
  size_t n = columns.var_names.size();
  while (columns.bounds.size() < n) columns.bounds.push_back(Bound{Value::integer(0), Value::integer(1)});
  if (!columns.integrality) columns.integrality.emplace();
  while (columns.integrality->size() < n) columns.integrality->push_back(1);
  columns.c.resize(n, 0.0);
}

namespace {

// Lets the part of the columns that metadata line `which` spells go.
void let_column_part_go(ColumnModel& columns, int which) {
  switch (which) {
    case 0:
      columns.var_names = std::vector<std::string>();
      return_free_pages();  // (long names have pages of their own)
      break;
    case 1: columns.bounds = ColumnBounds(); break;
    case 2: columns.integrality.reset(); break;
    default: columns.c = std::vector<double>(); break;
  }
}

}  // namespace

void refresh_problem_metadata_code_lines(ColumnModel& columns, ScriptState& script, bool let_go) {
  bool seen[4] = {false, false, false, false};
  std::string fresh[4];
  for (std::string& line : script.code_lines.lines) {
    poll_signals();
    const int k = metadata_kind(line);
    if (k < 0) continue;
    if (!seen[k]) {
      fresh[k] = metadata_line(columns, script, k);
      if (let_go) let_column_part_go(columns, k);
    }
    seen[k] = true;
    line = fresh[k];
  }
  for (int k = 0; k < 4; ++k) {
    if (seen[k]) continue;
    add_code_line(script, metadata_line(columns, script, k));
    if (let_go) let_column_part_go(columns, k);
  }
}

std::string* line_handed_on(ScriptState& script, const std::string& head) {
  if (!script.out) return nullptr;
  std::vector<std::string>& lines = script.code_lines.lines;
  size_t ready = 0;
  while (ready < lines.size() && !is_placeholder(lines[ready]) && metadata_kind(lines[ready]) < 0)
    script.out->add(lines[ready++]);
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(ready));
  if (!lines.empty()) {
    script.out = nullptr;
    return nullptr;
  }
  // (a comment line is made one line as added; a metadata line waits)
  const size_t first = head.find_first_not_of(" \t");
  if (metadata_kind(head) >= 0 || (first != std::string::npos && head[first] == '#')) return nullptr;
  std::string& text = script.out->line();
  text += script.code_lines.indent();
  text += head;
  return &text;
}

void write_settled_lines(Generator& g, bool let_go, ScriptWriter& out) {
  Generator::Busy busy(g);
  ScriptLiterals script_text;
  ColumnModel& columns = column_model(g);
  RowModel& rows = row_model(g);
  ScriptState& script = script_state(g);
  std::vector<std::string> lines = std::exchange(script.code_lines.lines, {});
  const int64_t indent_level = script.code_lines.indent_level;
  // However it ends, what the lines were waiting for goes with them.
  struct Done {
    ScriptState& script;
    const int64_t indent_level;
    ~Done() {
      forget_deferred_lines(script);
      script.metadata_lines_pending = false;
      script.code_lines.indent_level = indent_level;
    }
  } done{script, indent_level};
  const bool pending = script.metadata_lines_pending;
  // A part of the columns goes after the last line that reads it: its
  // metadata lines (the one added at the end where there is none) and, for
  // the names, the alias lines.
  constexpr size_t kAtEnd = static_cast<size_t>(-1);
  size_t last[4] = {kAtEnd, kAtEnd, kAtEnd, kAtEnd};
  bool seen[4] = {false, false, false, false};
  size_t aliases_at = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int k = pending ? metadata_kind(lines[i]) : -1;
    if (k >= 0) {
      last[k] = i;
      seen[k] = true;
    } else if (is_alias_placeholder(lines[i])) {
      aliases_at = i;
    }
  }
  if (seen[0]) last[0] = std::max(last[0], aliases_at);
  auto write_metadata = [&](int k, const std::string& indent) {
    std::string& text = out.line();
    text += indent;
    text += kMetaPrefixes[k];
    append_metadata_list(text, columns, k, Spill{&out});
    out.spill();
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    poll_signals();
    std::string& line = lines[i];
    const int k = pending ? metadata_kind(line) : -1;
    if (is_placeholder(line)) write_deferred_line(columns, rows, script, line, let_go, out);
    else if (k >= 0) write_metadata(k, std::string());
    else out.add(line);
    std::string().swap(line);
    for (int part = 0; let_go && part < 4; ++part)
      if (last[part] == i) let_column_part_go(columns, part);
  }
  lines = std::vector<std::string>();
  script.code_lines.indent_level = indent_level;
  for (int k = 0; pending && k < 4; ++k) {
    if (seen[k]) continue;
    // (as add_code_line adds it: under the indentation in force)
    write_metadata(k, script.code_lines.indent());
    if (let_go) let_column_part_go(columns, k);
  }
  if (let_go) let_rows_go(rows);
}

}  // namespace tarvo::scipy
