// Registration of the mip_emit module's class: the native core's attributes
// and operations, split by the pass they belong to.
#pragma once

#include <pybind11/pybind11.h>

#include "bind/enter.hpp"
#include "backends/gurobi/generator.hpp"

namespace tarvo::gurobi {

using Core = pybind11::class_<Generator>;

// The generator behind a Python generator object, entered for a call.
inline Generator& enter(pybind11::handle self) { return bind::enter<Generator>(self); }
// A Python argument as a native value, sharing the generator's identity map.
inline Value node_arg(Generator& g, pybind11::handle h) {
  FromPython conv(&g.conv);
  return conv.convert(h);
}
// Runs a native operation with the generator's faults translated.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  return with_memory_context("writing the gurobipy script", std::forward<F>(f));
}

// The public class, as messages name it.
inline constexpr char kPublicName[] = "GurobiCodeGenerator";

void bind_state(Core& core);
void bind_script_operations(Core& core);
void bind_declaration_operations(Core& core);
void bind_constraint_operations(Core& core);
void bind_expression_operations(Core& core);
void bind_logic_operations(Core& core);

}  // namespace tarvo::gurobi
