/*
 * Keeps a pointer to the last Host installed and hands it out by reference.
 */
#include "backends/scipy/host.hpp"

#include <stdexcept>

namespace tarvo::scipy {

namespace {
// Not owned: the installed object must outlive every use made through host().
const Host* installed = nullptr;
}

const Host& host() {
  if (!installed) throw std::runtime_error("the SciPy back end's module is not loaded");
  return *installed;
}

void install_host(const Host& h) { installed = &h; }

}  // namespace tarvo::scipy
