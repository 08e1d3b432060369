// What a constraint requires of its comparisons: walked through its logic
// (negations, conjunctions that must hold, disjunctions that must fail, an
// implication that must fail, a truth compared with a literal, two literals
// compared), the comparisons that hold at every point of the model, the
// boolean variables it fixes and the disjunctions one branch of which holds.
// Both back ends read the bounds of their columns from exactly these, each
// turning a comparison into a row in its own terms (columns of the matrix,
// or the model's variables by name).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/value.hpp"

namespace tarvo::required {

// How a back end reads the leaves of the walk.
struct Reading {
  // Whether a node is a truth (logic, a comparison, a boolean variable).
  std::function<bool(const Value&)> truth;
  // Whether a node is a boolean decision variable standing alone.
  std::function<bool(const Value&)> boolean_variable;
  // Whether the sides of an equality are equal whatever the variables are
  // (their variables cancel: `a != a`, `1 + 0 != 1`); none where they are
  // not constant or cannot be read.
  std::function<std::optional<bool>(const Value& left, const Value& right)> sides_equal;
  // Whether a truth compared with a literal inside a comparison that must
  // fail is read as that truth's value (`!((x <= 3) == true)` as x > 3).
  // A back end that writes such a truth as a column the bounds may then
  // fix turns this off, so that no truth is fixed by its own constraint.
  bool literal_in_failing = true;
};

// What the walk finds, told as it finds it.
struct Found {
  // `left op right` holds at every point (`op` already the one that must
  // hold: the negation of one that must fail); `node` is the comparison as
  // written.
  std::function<void(const Value& node, const Value& left, const Value& right, const std::string& op)> comparison;
  // A boolean variable must take `value`.
  std::function<void(const Value& name, bool value)> truth;
  // Nothing satisfies it (`false` required, `a != a`).
  std::function<void(const Value& node)> never;
  // One of `branches` holds at every point, each where it is `want`.
  std::function<void(const std::vector<Value>& branches, bool want)> either;
};

// Walks `expr` where it must be `want`.
void requirements(const Value& expr, bool want, const Reading& reading, const Found& found);

}  // namespace tarvo::required
