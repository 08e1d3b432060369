// Names the services accept: solver names (for compiling and for solving) and
// LLM provider names, trimmed and lower-cased as Python's str.strip/lower do.
#pragma once

#include <pybind11/pybind11.h>

namespace tarvo::services {

// None or "" -> "scipy"; otherwise trimmed, lower-cased and mapped through
// highs/scipy -> "scipy", gurobi -> "gurobi"; any other name passes trimmed
// and lower-cased (white space alone becomes "").
pybind11::str normalize_solver(pybind11::handle solver);

// "gurobi" when the name normalises to "gurobi", else "scipy".
pybind11::str solve_backend(pybind11::handle solver);

// None or "" -> `default_provider`; otherwise openai, google, gemini -> google,
// ollama after trimming and lower-casing; anything else is a ValueError that
// quotes the name as given.
pybind11::object normalize_provider(pybind11::handle provider, pybind11::handle default_provider);

}  // namespace tarvo::services
