// Constraints written out one by one (`c1: 3*x[17] + 5*x[4] <= 120;`, as
// programs write models). The commonest shape, sums and differences of
// numbers, cells of a variable at integer indices and products of a number
// and a cell, is read here in one walk; the loop bodies' compiled rows take
// the other plain ones, with no loop around them. A row neither claims goes
// the general way, which gives every message and every form.
//
// The walk does what a compiled row does, operation for operation (the
// side's terms merged by column from 0.0, constants summed in the same
// order, a product's zero constant kept with its sign), so that every
// coefficient and right-hand side comes out bit for bit the same.
#include "backends/scipy/constraints/explicit_rows.hpp"

#include "backends/scipy/compiled/path_choice.hpp"

#include "backends/scipy/column_index.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "model/node_kinds.hpp"
#include "model/nodes.hpp"
#include "backends/scipy/form_parts.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

using nodes::kind_of;

namespace {

// Trees of rows written out are small; anything larger takes the other ways.
constexpr int kDeepest = 64;

std::optional<double> plain_number(const Value& node) {
  const Value* v = node.get("value");
  if (v && (v->is_int() || v->is_float())) return v->to_double();
  return std::nullopt;
}

}  // namespace

ExplicitRows::ExplicitRows(const FormParts& g)
    : g_(g), enabled_(may_compile_loops(g)), outer_(Value::new_map()), scratch_(kDeepest + 1) {}

// The block of an indexed variable as the compiled rows take it: declared
// once, as an indexed decision variable of a type. Kept for the pass.
const ColumnIndex::Block* ExplicitRows::block_of(const std::string& name) {
  auto it = blocks_.find(name);
  if (it != blocks_.end()) return it->second;
  const ColumnIndex::Block* block = column_model(g_).var_indices->block(name);
  if (block) {
    std::vector<Value> found = model_input(g_).decls.find_all(Value::str(name), nullptr);
    const Value* type = found.size() == 1 ? found[0].get("var_type") : nullptr;
    if (found.size() != 1 || kind_of(found[0]) != node_kind::kDvarIndexed || !type || !type->is_str()) block = nullptr;
  }
  blocks_.emplace(name, block);
  return block;
}

// The column of a cell at integer literal indices; none where another way
// must read it (or it lies outside its block: the general way's message).
std::optional<int64_t> ExplicitRows::cell_column(const Value& node) {
  const Value* name = node.get("name");
  const Value* dims = node.get("dimensions");
  if (!name || !name->is_str() || !dims || !dims->is_sequence()) return std::nullopt;
  const ColumnIndex::Block* block = block_of(name->as_str());
  const std::vector<Value>& items = dims->items();
  if (!block || items.empty() || items.size() > 8 || items.size() != block->lo.size()) return std::nullopt;
  int64_t idx[8];
  for (size_t d = 0; d < items.size(); ++d) {
    const Value& dim = items[d];
    if (!dim.is_map() || dim.node_type() != node_kind::kNumberLiteralIndex) return std::nullopt;
    const Value* v = dim.get("value");
    if (!v || !v->is_int()) return std::nullopt;
    idx[d] = v->as_int();
  }
  const ColumnIndex& columns = *column_model(g_).var_indices;
  std::optional<size_t> pos = ColumnIndex::position_in(*block, idx, items.size());
  if (!pos || *pos >= columns.size()) return std::nullopt;
  return columns.column_at(*pos);
}

// A factor of a product, as the evaluator's form: a number (its value) or a
// cell (one term of coefficient 1.0, constant 0.0).
bool ExplicitRows::factor(const Value& node, std::optional<int64_t>& column, double& constant) {
  const std::string_view k = kind_of(node);
  if (k == node_kind::kNumber) {
    std::optional<double> v = plain_number(node);
    if (!v) return false;
    column.reset();
    constant = *v;
    return true;
  }
  if (k != node_kind::kIndexedName) return false;
  column = cell_column(node);
  constant = 0.0;
  return column.has_value();
}

// One side's node read into `out` with `sign`, its constant added to `constant`.
bool ExplicitRows::side(const Value& node, double sign, TermList& out, double& constant, int depth) {
  if (depth >= kDeepest || !node.is_map()) return false;
  const std::string_view k = kind_of(node);
  if (k == node_kind::kNumber) {
    std::optional<double> v = plain_number(node);
    if (!v) return false;
    constant += sign * *v;
    return true;
  }
  if (k == node_kind::kIndexedName) {
    std::optional<int64_t> col = cell_column(node);
    if (!col) return false;
    out.add(name_key(*col), sign * 1.0, true);
    return true;
  }
  if (k != node_kind::kBinop) return false;
  const Value* op = node.get("op");
  const Value* l = node.get("left");
  const Value* r = node.get("right");
  if (!op || !op->is_str() || !l || !r) return false;
  const std::string& o = op->as_str();
  if (o == "*") {
    // number * cell, cell * number, number * number
    std::optional<int64_t> lcol, rcol;
    double a = 0.0, b = 0.0;
    if (!factor(*l, lcol, a) || !factor(*r, rcol, b) || (lcol && rcol)) return false;
    double c;
    if (lcol || rcol) {
      const double kf = lcol ? b : a;
      out.add(name_key(lcol ? *lcol : *rcol), sign * (1.0 * kf), true);
      c = lcol ? a * kf : kf * b;
    } else {
      c = a * b;
    }
    constant += sign * c;
    return true;
  }
  if (o != "+" && o != "-") return false;
  // Each operand read into a side of its own (this depth's), then merged by column.
  TermList& left = scratch_[static_cast<size_t>(depth)].first;
  TermList& right = scratch_[static_cast<size_t>(depth)].second;
  left.clear();
  right.clear();
  double lc = 0.0, rc = 0.0;
  if (!side(*l, 1.0, left, lc, depth + 1) || !side(*r, 1.0, right, rc, depth + 1)) return false;
  for (const auto& [key, coef] : left.entries) out.add(key, sign * coef, true);
  const double factor = o == "+" ? 1.0 : -1.0;
  const double f = sign * factor;
  for (const auto& [key, coef] : right.entries) out.add(key, f * coef, true);
  constant += sign * (lc + factor * rc);
  return true;
}

bool ExplicitRows::direct(BuildState& state, const Value& constr) {
  const Value* op = constr.get("op");
  const Value* left = constr.get("left");
  const Value* right = constr.get("right");
  if (!op || !op->is_str() || !left || !right) return false;
  const std::string& o = op->as_str();
  const char code = o == "==" ? '=' : o == "<=" ? '<' : o == ">=" ? '>' : 0;
  if (!code) return false;
  // A variable alone on a side (bounds, 0/1 encodings) is the other ways'.
  auto operation = [](const Value& n) {
    const std::string_view k = kind_of(n);
    return k == node_kind::kBinop || k == node_kind::kNumber;
  };
  if (!operation(*left) || !operation(*right)) return false;
  double lc = 0.0, rc = 0.0;
  lhs_.clear();
  rhs_.clear();
  if (!side(*left, 1.0, lhs_, lc, 0) || !side(*right, 1.0, rhs_, rc, 0)) return false;
  return push_side_row(g_, state, lhs_, lc, rhs_, rc, code, row_);
}

bool ExplicitRows::emit(BuildState& state, const Value& constr) {
  if (!enabled_ || kind_of(constr) != node_kind::kConstraint) return false;
  // The first row takes the compiled way, which readies the evaluator as
  // a build that reads its rows does.
  if (compiled_any_ && direct(state, constr)) return true;
  std::optional<CompiledRow> row = CompiledRow::compile(g_, constr, {}, outer_);
  if (!row) return false;
  compiled_any_ = true;
  // Nothing to read from a row without loop variables.
  return row->emit(g_, state, slots_);
}

}  // namespace tarvo::scipy
