// Where in the model a build is: the declaration, the objective or the
// top-level constraint being worked on. A fault found deep inside the passes
// says where it is through this, and an error that leaves a build is marked
// with the place it came from (and with the declaration's line, when the
// tree gives one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/fault_place.hpp"
#include "common/value.hpp"

namespace tarvo {

struct BuildPlace : FaultPlace {
  enum class Kind { Declaration, Objective, Constraint } kind;
  static constexpr size_t kUnknown = SIZE_MAX;
  size_t index = 0;  // position in its list, from 0 (kUnknown when not known)
  Value node;

  // The line of the constraint inside a forall that failed, kept when the
  // failure left it.
  std::optional<int64_t> inner_line;

  BuildPlace(Kind k, size_t i, Value n) : kind(k), index(i), node(std::move(n)) {}
  // "constraint 3 'capacity'", "constraint 4: x + y <= 10", "the objective",
  // "the declaration of 'x'"
  std::string text() const override;
  // The `lineno` of the constraint inside a forall being worked on, else
  // the node's, when it has one.
  std::optional<int64_t> line() const override;
};

// How many items at the front of `constraints` stand for the bounds of
// scalar variables of `declarations` (`dvar float x in 0..4;` puts `x >= 0`
// and `x <= 4`, at the declaration's line, ahead of the model's own).
size_t declared_bound_count(const Value& declarations, const Value& constraints);
// The place of the item at `position` of a constraint list whose first
// `bounds` items are such bounds: a bound is its variable's declaration,
// and the model's own constraints are numbered from 1 after them.
BuildPlace constraint_place(size_t position, size_t bounds, const Value& node);

// Marks the part of the model worked on while it lives (on this thread).
// Places do not nest: an inner one stands for the outer until it ends.
class PlaceScope {
 public:
  PlaceScope(BuildPlace::Kind kind, size_t index, const Value& node);
  explicit PlaceScope(BuildPlace place);
  ~PlaceScope();
  PlaceScope(const PlaceScope&) = delete;
  PlaceScope& operator=(const PlaceScope&) = delete;

 private:
  BuildPlace place_;
  const FaultPlace* outer_;
  const Value* outer_inner_;
  int unwinding_at_start_;
};

// Marks the constraint inside a forall worked on while it lives: its model
// line (when the tree gives one) stands for the place's, in messages and in
// the place an error leaves with. Cheap enough for every pass of a loop.
class InnerConstraint {
 public:
  explicit InnerConstraint(const Value& node);
  ~InnerConstraint();
  InnerConstraint(const InnerConstraint&) = delete;
  InnerConstraint& operator=(const InnerConstraint&) = delete;

 private:
  const Value* outer_;
  int unwinding_at_start_;
};

// where_text(), model_fault() and data_fault() of common/fault_place.hpp
// name the place of the innermost PlaceScope.

// The fault of a column name that names no column (a DataFault).
DataFault no_column(const std::string& name);
// TypeError for a part of the tree that must be a node and is not: "A
// declaration must be a node (a dict), not int 5", with the place.
[[noreturn]] void not_a_node(const char* what, const Value& got);

// Forgets the place of an earlier failure (at the start of a build).
void clear_fault_place();
// The innermost place the error in flight has left (the innermost
// PlaceScope it passed through), forgotten as it is taken; none when no
// place saw it. bind/fault_place.hpp marks the error with it.
std::optional<BuildPlace> take_fault_place();

}  // namespace tarvo
