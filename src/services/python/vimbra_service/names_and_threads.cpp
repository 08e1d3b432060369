// Solver and provider names, the LLM keyword map, and calls run on a worker
// thread of their own: a new one-worker pool per call, and for a coroutine a
// new event loop inside that worker (the calling thread may be running one).
#include <pybind11/pybind11.h>

#include "bind/module_constant.hpp"
#include "services/python/names.hpp"
#include "services/python/vimbra_service/generative_service.hpp"
#include "services/python/typed_args.hpp"

namespace py = pybind11;
using namespace py::literals;

namespace tarvo::services::generative_service {

py::object global(const char* name) { return bind::module_constant(kModule, name); }

namespace {

py::dict build_llm_kwargs(py::handle llm_model, py::handle provider) {
  check_arg(llm_model, "llm_model", PyKind::Str, true);
  check_arg(provider, "provider", PyKind::Str, true);
  py::dict kwargs;
  if (truth_arg(llm_model)) kwargs["model_name"] = llm_model;
  if (truth_arg(provider)) kwargs["llm_provider"] = global("_normalize_provider")(provider);
  return kwargs;
}

// Waiting on the future is Python code, which lets go of the interpreter lock
// while it blocks, so the worker runs meanwhile. The pool is shut down (its
// worker joined) before the result or the worker's exception comes back.
py::object run_in_thread(py::object func, py::args args, py::kwargs kwargs) {
  py::object pool = global("concurrent").attr("futures").attr("ThreadPoolExecutor")("max_workers"_a = 1);
  pool.attr("__enter__")();
  py::object result;
  try {
    py::object task = global("partial")(func, *args, **kwargs);
    result = pool.attr("submit")(task).attr("result")();
  } catch (...) {
    pool.attr("__exit__")(py::none(), py::none(), py::none());
    throw;
  }
  pool.attr("__exit__")(py::none(), py::none(), py::none());
  return result;
}

py::object run_coro_in_thread(py::object coro_factory) {
  py::cpp_function runner([coro_factory]() -> py::object { return global("asyncio").attr("run")(coro_factory()); },
                          py::name("_runner"));
  return global("_run_in_thread")(runner);
}

}  // namespace

void def_names_and_threads(py::module_& m) {
  m.def(
      "_normalize_solver", [](py::handle s) -> py::object { return normalize_solver(s); }, "solver"_a,
      "Normalize solver names for compiler/backend compatibility.");
  m.def(
      "_solve_backend", [](py::handle s) -> py::object { return solve_backend(s); }, "solver"_a,
      "Normalize solver names for solve() backend selection.");
  m.def(
      "_normalize_provider",
      [](py::handle provider) { return normalize_provider(provider, global("DEFAULT_PROVIDER")); }, "provider"_a,
      "Normalize supported LLM provider names.");
  m.def("_build_llm_kwargs", &build_llm_kwargs, "llm_model"_a = py::none(), "provider"_a = py::none(),
        "Build kwargs for generative helper calls.");
  m.def("_run_in_thread", &run_in_thread, "func"_a, "Run a synchronous callable in a dedicated worker thread.");
  m.def("_run_coro_in_thread", &run_coro_in_thread, "coro_factory"_a,
        "Run an async coroutine safely from a sync context in a worker thread.");
}

}  // namespace tarvo::services::generative_service
