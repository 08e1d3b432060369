/*
 * Passes messages to the host's logger and keeps whether debug lines are wanted until the next
 * refresh.
 */
#include "backends/scipy/logging.hpp"

#include "backends/scipy/host.hpp"

namespace tarvo::scipy {

void ModuleLog::refresh() { debug_ = host().debug_wanted(); }

void ModuleLog::write_debug(const std::string& msg) const { host().debug(msg); }

void ModuleLog::error(const std::string& msg) const { host().error(msg); }

}  // namespace tarvo::scipy
