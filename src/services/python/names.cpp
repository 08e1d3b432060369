// Solver and provider names of the services.
#include "services/python/names.hpp"

#include <utility>

#include "common/python/argcheck.hpp"
#include "services/python/typed_args.hpp"

namespace py = pybind11;

namespace tarvo::services {

namespace {

using Alias = std::pair<const char*, const char*>;

// The provider aliases, in their order (the solvers' are tarvo._solvers.CHOICES).
constexpr Alias kProviderAliases[] = {
    {"openai", "openai"}, {"google", "google"}, {"gemini", "google"}, {"ollama", "ollama"}};

bool empty_or_none(py::handle h) { return h.is_none() || PyUnicode_GetLength(h.ptr()) == 0; }

py::str trimmed_lower(py::handle name) { return name.attr("strip")().attr("lower")(); }

// The table's value for `key`, or nullptr. Compared as Python text, so names
// that are not valid UTF-8 (lone surrogates) simply match nothing.
template <size_t N>
const char* lookup(const Alias (&table)[N], py::handle key) {
  for (const auto& [name, value] : table)
    if (PyUnicode_CompareWithASCIIString(key.ptr(), name) == 0) return value;
  return nullptr;
}

}  // namespace

py::str normalize_solver(py::handle solver) {
  check_arg(solver, "solver", PyKind::Str, true);
  py::module_ solvers = py::module_::import("tarvo._solvers");
  // No name: the default choice's solver.
  if (empty_or_none(solver)) return py::str(solvers.attr("chosen")(py::none()));
  return py::str(solvers.attr("canonical")(trimmed_lower(solver)));
}

py::str solve_backend(py::handle solver) {
  py::str name = normalize_solver(solver);
  return py::str(PyUnicode_CompareWithASCIIString(name.ptr(), "gurobi") == 0 ? "gurobi" : "scipy");
}

py::object normalize_provider(py::handle provider, py::handle default_provider) {
  check_arg(provider, "provider", PyKind::Str, true);
  if (empty_or_none(provider)) return py::reinterpret_borrow<py::object>(default_provider);
  py::str name = trimmed_lower(provider);
  if (const char* value = lookup(kProviderAliases, name)) return py::str(value);
  py::list keys;
  for (const auto& [alias, value] : kProviderAliases) keys.append(alias);
  keys.attr("sort")();
  raise_text(
      PyExc_ValueError,
      py::str("Unsupported provider '{}'. Expected one of: {}.").format(provider, py::str(", ").attr("join")(keys)));
}

}  // namespace tarvo::services
