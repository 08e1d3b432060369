#include "model/logic_links.hpp"

#include "common/value.hpp"

namespace tarvo {

namespace {

// The end of a row name: the side of a binary operator's operand row, the
// operand's place among more, or "link" for the row over all operands.
std::string suffix_of(const char* op, size_t operand, size_t operands) {
  std::string s = std::string("_") + op + "_";
  if (operand == operands) return s + "link";
  if (operands == 2) return s + (operand == 0 ? "l" : "r");
  return s + std::to_string(operand + 1);
}

}  // namespace

std::vector<LinkRow> link_rows(LinkOp op, size_t operands, int need) {
  const bool fits = op == LinkOp::Not                            ? operands == 1
                    : op == LinkOp::Implies || op == LinkOp::Xor ? operands == 2
                                                                 : true;
  if (!fits) throw ValueError("A logical operator's link rows were asked for a wrong number of operands");
  std::vector<LinkRow> all;
  auto add = [&](std::vector<double> coefs, LinkSense sense, double rhs, int serves, std::string suffix) {
    all.push_back(
        LinkRow{1.0, std::move(coefs), sense, rhs, serves, static_cast<int>(all.size()) + 1, std::move(suffix)});
  };
  // One operand with coefficient c, the others left out.
  auto single = [&](size_t i, double c) {
    std::vector<double> coefs(operands, 0.0);
    coefs[i] = c;
    return coefs;
  };
  const double n = static_cast<double>(operands);
  switch (op) {
    case LinkOp::Not:  // z + x == 1
      add({1.0}, LinkSense::Eq, 1.0, kNeedBoth, "_not");
      break;
    case LinkOp::And:  // z <= x[i] each; z >= sum(x) - (n - 1)
      for (size_t i = 0; i < operands; ++i)
        add(single(i, -1.0), LinkSense::Le, 0.0, kNeedTrue, suffix_of("and", i, operands));
      add(std::vector<double>(operands, -1.0), LinkSense::Ge, 1.0 - n, kNeedFalse,
          suffix_of("and", operands, operands));
      break;
    case LinkOp::Or:  // z >= x[i] each; z <= sum(x)
      for (size_t i = 0; i < operands; ++i)
        add(single(i, -1.0), LinkSense::Ge, 0.0, kNeedFalse, suffix_of("or", i, operands));
      add(std::vector<double>(operands, -1.0), LinkSense::Le, 0.0, kNeedTrue, suffix_of("or", operands, operands));
      break;
    case LinkOp::Implies:  // (not l) or r: z >= 1 - l; z >= r; z <= 1 - l + r
      add({1.0, 0.0}, LinkSense::Ge, 1.0, kNeedFalse, "_implies_l");
      add({0.0, -1.0}, LinkSense::Ge, 0.0, kNeedFalse, "_implies_r");
      add({1.0, -1.0}, LinkSense::Le, 1.0, kNeedTrue, "_implies_link");
      break;
    case LinkOp::Xor:  // z >= x - y; z >= y - x; z <= x + y; z <= 2 - x - y
      add({-1.0, 1.0}, LinkSense::Ge, 0.0, kNeedFalse, "_xor_1");
      add({1.0, -1.0}, LinkSense::Ge, 0.0, kNeedFalse, "_xor_2");
      add({-1.0, -1.0}, LinkSense::Le, 0.0, kNeedTrue, "_xor_3");
      add({1.0, 1.0}, LinkSense::Le, 2.0, kNeedTrue, "_xor_4");
      break;
  }
  std::vector<LinkRow> kept;
  for (LinkRow& row : all)
    if (row.serves & need) kept.push_back(std::move(row));
  return kept;
}

}  // namespace tarvo
