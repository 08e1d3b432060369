// A Python source kept as a .py file beside the C++ that uses it and embedded
// at build time (tarvo_embed_python in CMakeLists.txt): its name and text,
// which emitted scripts copy and bind/embedded_python.hpp runs.
#pragma once

namespace tarvo {

struct EmbeddedPython {
  const char* file;  // the .py file's name, as tracebacks show it
  const char* text;  // its text (UTF-8)
};

}  // namespace tarvo
