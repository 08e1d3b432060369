// Python sources that live as .py files beside the C++ that uses them and are
// embedded at build time: tarvo_embed_python(<target> <file>.py) in
// CMakeLists.txt generates the header "embedded/<file>_py.hpp" on the target's
// include path, defining tarvo::embedded::<file>_py, an EmbeddedPython
// (common/embedded_source.hpp: its text alone reaches no Python).
// embedded_namespace runs one, once, and gives what it defined.
//
//   #include "embedded/index_reader_py.hpp"
//   py::object read = bind::embedded_namespace(embedded::index_reader_py)["read_index"];
#pragma once

#include <pybind11/pybind11.h>

#include "common/embedded_source.hpp"

namespace tarvo::bind {

using EmbeddedPython = tarvo::EmbeddedPython;

// The namespace `source` leaves when run: its functions, classes and
// constants. Run at the first call, with __name__ set to `module` when given
// (the module its classes and functions then say they belong to, as pickling
// needs), and kept for the life of the process.
pybind11::dict embedded_namespace(const EmbeddedPython& source, const char* module = nullptr);

}  // namespace tarvo::bind
