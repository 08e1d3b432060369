// Model and data files as text: UTF-8, or Latin-1 where they do not decode
// (tarvo._file_text decides, for every reader).
#pragma once

#include <pybind11/pybind11.h>

namespace tarvo::bind {

// The bytes of the file at `path` as text: UTF-8, else Latin-1 with one
// notice on standard error naming the file and the first line that does not
// decode (files written on older systems are often Latin-1, if only in a
// comment); a file in UTF-16 or UTF-32 raises ValueError. Every line-break
// convention becomes one line feed, as text mode reads it.
pybind11::object decode_file_text(pybind11::handle raw, pybind11::handle path);

}  // namespace tarvo::bind
