// The Python name of the SciPy back end's module, written here only: the
// back end reads its logger and constants through the binding kit by this
// name (bind/module_logger.hpp, bind/module_constant.hpp), and the compiler
// core finds the generator class by it.
#pragma once

namespace tarvo::scipy {

inline constexpr char kSparseEmit[] = "tarvo.sparse_emit";

}  // namespace tarvo::scipy
