// The model's own printer: a node of the model tree in the notation of the
// model, for messages. Both back ends quote constraints through it, so a
// refusal reads the same whichever back end gives it and never shows the
// text a back end generates (a gurobipy expression, a column name).
#pragma once

#include <optional>
#include <string>

#include "common/value.hpp"

namespace tarvo::written {

// `node` in model notation on one line: "2 * t < -(a)", "sum(i in 1..3) x[i]",
// "t.f", "(b == 1 ? x : 2)". Operations inside it stand in parentheses, as
// the tree nests them; a part past the depth or length a message can hold
// is "...".
std::string text(const Value& node);
// `node` as an operand of a larger text: an operation in parentheses, "(x + y)".
std::string operand(const Value& node);
// The sides of a comparison and its operator, each side an operand in
// parentheses where it is an operation: "(2 * t) < -(a)", "x[i] <= (p[i] + 1)".
std::string comparison(const Value& left, const std::string& op, const Value& right);
// A value of a leaf (a number, a name's text) as the model writes it: an
// infinite number is `infinity` or `-infinity`, never what a generated
// script would write for it.
std::string leaf_text(const Value& v);

// A variable the compiler adds for an abs, min, max or piecewise function
// is shown as that function, as the model writes it: its declaration and
// every reference to it carry the text ("stands_for"), which the texts
// above print in place of its name. What a node or a declaration `decl` of
// a variable stands for, if anything.
std::optional<std::string> stands_for(const Value* decl);

// The refusal of a node a back end does not take where it stands
// (`as_what`: "an expression", "a constraint", "a declaration", "an index",
// "a range"), in the same words on every back end: "Semantic Error: the
// back end does not take 'min(i in R) p[i]' (a min_agg node) as an
// expression." The node's own line, when the tree gives one.
std::string not_taken(const Value& node, const std::string& as_what);
std::optional<int64_t> line_of(const Value& node);

}  // namespace tarvo::written
