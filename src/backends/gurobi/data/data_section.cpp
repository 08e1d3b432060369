// The data section of the gurobipy script (for now: no data lines; every
// parameter is left to its declaration).
#include "backends/gurobi/data/data_section.hpp"

#include <algorithm>

namespace tarvo::gurobi {

bool NameSet::contains(const std::string& name) const {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void NameSet::add(const std::string& name) {
  if (!contains(name)) names.push_back(name);
}

void generate_data_declarations(DataSection& section) { section.dict_params.emplace(); }

}  // namespace tarvo::gurobi
