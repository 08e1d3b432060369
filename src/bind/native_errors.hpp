// The Python exceptions callers expect for the native exceptions of
// common/value.hpp (KeyError, SemanticError, NotImplementedError, ...) and for
// running out of memory. A module registers the translation once at load;
// code that must turn an error in flight into a Python one calls it directly.
#pragma once

#include <exception>

namespace tarvo::bind {

// Sets the Python exception for the native exception `p`; rethrows any other.
void translate_native_exception(std::exception_ptr p);

// Registers the translation for the module being loaded (call once per module).
void register_native_exceptions();

}  // namespace tarvo::bind
