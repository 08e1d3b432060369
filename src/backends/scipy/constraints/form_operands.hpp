// The operands one dispatcher call hands to the constraint forms.
#pragma once

#include "common/value.hpp"

namespace tarvo::scipy {

// The operands one dispatcher call works on: read from the node at the
// start of the chain, then stripped, rewritten or exchanged by the forms.
struct FormOperands {
  Value left, right;
  Value op;  // the operator as first read from the node
};

}  // namespace tarvo::scipy
