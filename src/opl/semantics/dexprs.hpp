// Decision expressions: checked where declared, written out where used.
#pragma once

#include <cstddef>

#include "opl/semantics/state.hpp"

namespace tarvo::opl::sem {

// Checks the body of a decision expression where it is declared; returns
// its size in nodes.
size_t declare_dexpr(State& st, Decl& d);

// The body of a decision expression written out where it is used: a
// parenthesised copy with the declaration's indices replaced by the
// indices given, and inner index names renamed where they would clash
// with indices in scope here.
ExprP expand(State& st, const Sym& s, const ExprP& ref);

}  // namespace tarvo::opl::sem
