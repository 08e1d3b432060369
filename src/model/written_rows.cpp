/*
 * Turns runs of rows held in a block back into ordinary constraint nodes of the model tree. A run
 * is one small node carrying a first row and a count, written by run_node and recognised by
 * run_of. expanded_tree walks a tree's constraints and swaps each run for the nodes row_node
 * builds, which assembles a row's two sides from the block's shared term array. The block must be
 * the one the run's indices refer to, since a run holds no row data itself.
 */
#include "model/written_rows.hpp"

#include <string>

#include "common/interrupts.hpp"
#include "common/solver_numbers.hpp"
#include "model/name_refs.hpp"
#include "model/node_kinds.hpp"

namespace tarvo::written_rows {

namespace {

Value text(std::string_view s) { return Value::str(std::string(s)); }

// A map of `type` and then the given entries, in the writer's order.
Value node(std::string_view type, std::initializer_list<std::pair<const char*, Value>> entries) {
  Value d = Value::new_map();
  MapObj& m = d.map();
  m.set("type", text(type));
  for (const auto& [key, value] : entries) m.set(key, value);
  return d;
}

// A float goes through read_as_solver_number before it is stored, while an integer is stored as it
// is, so the node's value keeps the kind the row had.
Value number(const char* type, const RowNumber& n) {
  return node(type, {{"value", n.is_float ? Value::real(read_as_solver_number(n.f)) : Value::integer(n.i)}});
}

Value cell(const RowBlock& b, const RowBlock::Term& t) {
  std::vector<Value> dims;
  dims.reserve(t.arity);
  for (uint32_t i = t.first_index; i < t.first_index + t.arity; ++i) {
    RowNumber index;
    index.i = b.indices[i];
    dims.push_back(number(node_kind::kNumberLiteralIndex.data(), index));
  }
  // A row of a block names only decision variables.
  return node(node_kind::kIndexedName, {{"name", text(b.names[t.name])},
                                        {"dimensions", Value::list(std::move(dims))},
                                        {name_refs::kKey, text(name_refs::text_of(name_refs::RefersTo::Variable))}});
}

Value term(const RowBlock& b, const RowBlock::Term& t) {
  switch (t.kind) {
    case RowBlock::TermKind::Number: return number(node_kind::kNumber.data(), t.number);
    case RowBlock::TermKind::Cell: return cell(b, t);
    case RowBlock::TermKind::Product: break;
  }
  // Only a product gets here: its number becomes the left factor and its cell the right one.
  return node(node_kind::kBinop,
              {{"op", text("*")}, {"left", number(node_kind::kNumber.data(), t.number)}, {"right", cell(b, t)}});
}

// A side: its terms joined to the left by their operators.
Value side(const RowBlock& b, uint32_t first, uint32_t count) {
  // The first term is read unconditionally and its op is ignored, so count must be at least 1.
  // Terms a, -b, +c give ((a - b) + c).
  Value sum = term(b, b.terms[first]);
  for (uint32_t k = first + 1; k < first + count; ++k) {
    const RowBlock::Term& t = b.terms[k];
    sum = node(node_kind::kBinop, {{"op", text(t.op == '+' ? "+" : "-")}, {"left", sum}, {"right", term(b, t)}});
  }
  return sum;
}

}  // namespace

Value run_node(uint32_t first, uint32_t count, int line) {
  return node(node_kind::kWrittenRows,
              {{"first", Value::integer(first)}, {"count", Value::integer(count)}, {"lineno", Value::integer(line)}});
}

std::optional<std::pair<uint32_t, uint32_t>> run_of(const Value& node) {
  if (!node.is_map() || node.node_type() != node_kind::kWrittenRows) return std::nullopt;
  const Value* first = node.get("first");
  const Value* count = node.get("count");
  if (!first || !count || !first->is_int() || !count->is_int()) return std::nullopt;
  return std::make_pair(static_cast<uint32_t>(first->as_int()), static_cast<uint32_t>(count->as_int()));
}

// The right side's terms follow the left's directly: with first_term 10, left_terms 2 and
// right_terms 1, the left reads terms 10 and 11 and the right reads 12. The caller must keep r
// below b.rows.size(), as it is not checked here.
Value row_node(const RowBlock& b, uint32_t r) {
  const RowBlock::Row& row = b.rows[r];
  Value d = node(node_kind::kConstraint, {{"op", text(row.op == '<'   ? "<="
                                                      : row.op == '>' ? ">="
                                                                      : "==")},
                                          {"left", side(b, row.first_term, row.left_terms)},
                                          {"right", side(b, row.first_term + row.left_terms, row.right_terms)}});
  if (row.label_size) d.map().set("label", text(b.label(row)));
  if (row.line > 0) d.map().set("lineno", Value::integer(row.line));
  return d;
}

Value expanded_tree(const Value& tree, const RowBlock& b) {
  const Value* constraints = tree.is_map() ? tree.get("constraints") : nullptr;
  if (!constraints || !constraints->is_sequence()) return tree;
  bool runs = false;
  for (const Value& c : constraints->items()) runs = runs || run_of(c).has_value();
  if (!runs) return tree;
  std::vector<Value> all;
  for (const Value& c : constraints->items()) {
    // Order is kept: constraints A, a run of first 2 and count 3, B become A, rows 2, 3, 4, B.
    std::optional<std::pair<uint32_t, uint32_t>> run = run_of(c);
    if (!run) {
      all.push_back(c);
      continue;
    }
    // (a run may hold a million rows: other threads run, and Ctrl-C is seen, meanwhile)
    for (uint32_t r = run->first; r < run->first + run->second && r < b.rows.size(); ++r) {
      poll_signals();
      all.push_back(row_node(b, r));
    }
  }
  Value out = Value::new_map();
  tree.map().for_each([&](const Value& k, const Value& v) { out.map().set(k, v); });
  // Set after the copy, so that it replaces the old list; the other way round, the copied entry
  // would bring the runs back.
  out.map().set("constraints", Value::list(std::move(all)));
  return out;
}

}  // namespace tarvo::written_rows
