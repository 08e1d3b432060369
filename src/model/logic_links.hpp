// The rows that tie a 0/1 result to the 0/1 operands of a logical operator
// (not, and, or, implication, exclusive or). Every back end writes these
// rows from this one table, each in its own form (matrix rows, script
// text), so that both link a result to its operands the same way.
//
// A row reads `result * z + sum(operands[i] * x[i]) <sense> rhs`. Each row
// serves one way the result is used: z = 1 makes the operator hold
// (kNeedTrue) or z = 0 makes it fail (kNeedFalse); an equality serves both.
// A back end that knows its result is used one way only may leave out the
// rows of the other way (a half-reification).
#pragma once

#include <string>
#include <vector>

namespace tarvo {

// The ways a truth value is used: a = 1 must make it hold (kNeedTrue), a = 0
// must make it fail (kNeedFalse), or both.
enum TruthNeed : int { kNeedTrue = 1, kNeedFalse = 2, kNeedBoth = 3 };
inline int flip_need(int need) { return ((need & kNeedTrue) ? kNeedFalse : 0) | ((need & kNeedFalse) ? kNeedTrue : 0); }

enum class LinkOp { Not, And, Or, Implies, Xor };
enum class LinkSense { Le, Ge, Eq };

struct LinkRow {
  double result = 1.0;           // coefficient on the result
  std::vector<double> operands;  // coefficient on each operand (0: not in the row)
  LinkSense sense = LinkSense::Le;
  double rhs = 0.0;
  int serves = kNeedBoth;  // the way of using the result this row is for
  int part = 1;            // the row's place (from 1) in the operator's full list
  std::string suffix;      // what a row name ends with: "_not", "_and_l", "_or_link", ...
};

// The rows of `op` over `operands` operands (1 for not; 2 for implication
// and exclusive or; any number for and / or, none
// reading as true / false) that serve a way in `need`, in
// a fixed order: the rows of single operands first, then the row over all.
std::vector<LinkRow> link_rows(LinkOp op, size_t operands, int need = kNeedBoth);

}  // namespace tarvo
