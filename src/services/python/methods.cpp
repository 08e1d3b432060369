// The methods table.
#include "services/python/methods.hpp"

namespace py = pybind11;

namespace tarvo::services {

// Each call builds a fresh list, so a caller that appends to or reorders its own copy changes
// neither the static rows nor a list handed out earlier. The rows' order is the order of the
// result.
py::list methods_table() {
  static const char* const rows[][2] = {{"Kavrel", "tarvo_generative"},
                                        {"Standard", "tarvo_standard"},
                                        {"Chain of Thought", "tarvo_chain_of_thought"},
                                        {"Tree of Thoughts", "tarvo_tree_of_thoughts"},
                                        {"CAFA", "tarvo_cafa"},
                                        {"Chain of Experts", "tarvo_chain_of_experts"},
                                        {"Reflexion", "tarvo_reflexion"}};
  py::list methods;
  for (const auto& row : rows) methods.append(py::make_tuple(row[0], row[1]));
  return methods;
}

}  // namespace tarvo::services
