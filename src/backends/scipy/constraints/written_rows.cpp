// The direct way reads a constraint node recursively: a side's '+' and '-'
// to the left, each level merging its two operands' terms afresh into its
// own from 0.0 and summing their constants. A row of the block is that
// chain, read here bottom up with the same operations in the same order, so
// that every coefficient and constant (signs of zeros included) comes out
// as the node would give it; what the direct way declines, this declines.
#include "backends/scipy/constraints/written_rows.hpp"

#include "backends/scipy/column_index.hpp"
#include "backends/scipy/compiled/rows.hpp"
#include "backends/scipy/constraints/explicit_rows.hpp"
#include "backends/scipy/state/columns.hpp"

namespace tarvo::scipy {

namespace {

// As the direct way's limit on the depth of a side's tree.
constexpr uint32_t kDeepest = 64;
constexpr size_t kMostIndices = 8;

}  // namespace

WrittenRows::WrittenRows(const FormParts& g, const RowBlock& block, ExplicitRows& explicit_rows)
    : g_(g), b_(block), explicit_(explicit_rows) {}

std::optional<int64_t> WrittenRows::cell_column(const RowBlock::Term& t) {
  const ColumnIndex::Block* block = explicit_.block_of(b_.names[t.name]);
  if (!block || t.arity == 0 || t.arity > kMostIndices || t.arity != block->lo.size()) return std::nullopt;
  const ColumnIndex& columns = *column_model(g_).var_indices;
  std::optional<size_t> pos = ColumnIndex::position_in(*block, &b_.indices[t.first_index], t.arity);
  if (!pos || *pos >= columns.size()) return std::nullopt;
  return columns.column_at(*pos);
}

// A number, a cell or a product read into `out` and `constant`, with the
// direct way's arithmetic (its factors of 1.0 are exact and left out).
bool WrittenRows::leaf(const RowBlock::Term& t, TermList& out, double& constant) {
  const double v = t.number.is_float ? t.number.f : static_cast<double>(t.number.i);
  if (t.kind == RowBlock::TermKind::Number) {
    constant += v;
    return true;
  }
  std::optional<int64_t> col = cell_column(t);
  if (!col) return false;
  if (t.kind == RowBlock::TermKind::Cell) {
    out.add(name_key(*col), 1.0, true);
    return true;
  }
  // number * cell: the cell's constant 0.0 times the number is added as the
  // direct way adds it, since its sign can turn a -0.0 constant into 0.0.
  out.add(name_key(*col), v, true);
  constant += v * 0.0;
  return true;
}

bool WrittenRows::side(uint32_t first, uint32_t count, TermList& out, double& constant) {
  if (count == 1) return leaf(b_.terms[first], out, constant);
  // The deepest operand of a side of `count` terms is `count - 1` levels down.
  if (count - 1 >= kDeepest) return false;
  TermList* below = &level_[0];
  TermList* here = &level_[1];
  below->clear();
  double below_constant = 0.0;
  if (!leaf(b_.terms[first], *below, below_constant)) return false;
  for (uint32_t k = 1; k < count; ++k) {
    const RowBlock::Term& t = b_.terms[first + k];
    TermList& into = k + 1 == count ? out : *here;
    if (&into != &out) into.clear();
    right_.clear();
    double rc = 0.0;
    if (!leaf(t, right_, rc)) return false;
    for (const auto& [key, coef] : below->entries) into.add(key, coef, true);
    const double factor = t.op == '+' ? 1.0 : -1.0;
    for (const auto& [key, coef] : right_.entries) into.add(key, factor * coef, true);
    double c = k + 1 == count ? constant : 0.0;
    c += below_constant + factor * rc;
    if (k + 1 == count) {
      constant = c;
      break;
    }
    below_constant = c;
    std::swap(below, here);
  }
  return true;
}

bool WrittenRows::emit(BuildState& state, uint32_t r) {
  if (!explicit_.direct_ready()) return false;
  const RowBlock::Row& row = b_.rows[r];
  // A variable alone on a side (bounds, 0/1 encodings) is the other ways'.
  auto operation = [&](uint32_t first, uint32_t count) {
    return count > 1 || b_.terms[first].kind != RowBlock::TermKind::Cell;
  };
  const uint32_t right = row.first_term + row.left_terms;
  if (!operation(row.first_term, row.left_terms) || !operation(right, row.right_terms)) return false;
  double lc = 0.0, rc = 0.0;
  lhs_.clear();
  rhs_.clear();
  if (!side(row.first_term, row.left_terms, lhs_, lc) || !side(right, row.right_terms, rhs_, rc)) return false;
  return push_side_row(g_, state, lhs_, lc, rhs_, rc, row.op, row_);
}

}  // namespace tarvo::scipy
