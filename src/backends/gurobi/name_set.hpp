// A set of names in the order they were first added (Python reads it as a set).
#pragma once

#include <string>
#include <vector>

namespace tarvo::gurobi {

struct NameSet {
  std::vector<std::string> names;
  bool contains(const std::string& name) const;
  void add(const std::string& name);  // no effect when present
};

}  // namespace tarvo::gurobi
