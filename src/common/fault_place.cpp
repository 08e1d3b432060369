// The current fault place of each thread, and faults marked with it.
#include "common/fault_place.hpp"

namespace tarvo {

namespace {

// Not owned: whoever sets a place must keep it alive while it is current and reset the pointer
// before the place is destroyed.
thread_local const FaultPlace* current = nullptr;

std::optional<int64_t> current_line() { return current ? current->line() : std::nullopt; }

}  // namespace

const FaultPlace* current_fault_place() { return current; }

// Replaces the pointer and keeps no stack, so nested work must save current_fault_place() first
// and set it again afterwards.
void set_current_fault_place(const FaultPlace* place) { current = place; }

std::string where_text() {
  if (!current) return {};
  std::string where = current->text();
  if (std::optional<int64_t> line = current->line()) where += " at line " + std::to_string(*line);
  return " (in " + where + ")";
}

SemanticError model_fault(const std::string& what) { return SemanticError(what + where_text(), current_line()); }

DataFault data_fault(const std::string& what) { return DataFault(what + where_text(), current_line()); }

}  // namespace tarvo
