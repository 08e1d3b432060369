// Memory room of the process and the out-of-memory context.
#include "common/memory_room.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>

namespace tarvo {

namespace {

constexpr size_t kUnknown = SIZE_MAX;

// The number after `key` in /proc/meminfo, in bytes.
size_t meminfo_bytes(const char* key) {
  std::ifstream in("/proc/meminfo");
  std::string name, unit;
  unsigned long long kb = 0;
  while (in >> name >> kb) {
    std::getline(in, unit);
    if (name == key) return static_cast<size_t>(kb) * 1024;
  }
  return kUnknown;
}

// Field `k` of /proc/self/statm (pages), in bytes.
size_t statm_bytes(int k) {
  std::ifstream in("/proc/self/statm");
  unsigned long long pages = 0;
  for (int i = 0; i <= k; ++i)
    if (!(in >> pages)) return kUnknown;
  return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t rlimit_room(int resource, int statm_field) {
  struct rlimit r;
  if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return kUnknown;
  size_t used = statm_bytes(statm_field);
  if (used == kUnknown) return kUnknown;
  return r.rlim_cur > used ? static_cast<size_t>(r.rlim_cur - used) : 0;
}

size_t file_number(const std::string& path) {
  std::ifstream in(path);
  unsigned long long v = 0;
  if (!(in >> v)) return kUnknown;  // also "max": no limit
  return static_cast<size_t>(v);
}

// Room under the memory limit of the process's control group (v2, else v1).
size_t cgroup_room() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
    std::string dir;
    if (controllers.empty()) dir = "/sys/fs/cgroup" + path;  // v2
    else if (controllers == "memory" || controllers.find("memory,") == 0 ||
             controllers.find(",memory") != std::string::npos)
      dir = "/sys/fs/cgroup/memory" + path;
    else continue;
    bool v2 = controllers.empty();
    size_t limit = file_number(dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
    size_t used = file_number(dir + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
    if (limit == kUnknown || used == kUnknown || limit >= (size_t{1} << 60)) continue;
    return limit > used ? limit - used : 0;
  }
  return kUnknown;
}

struct Unwound {
  int depth = 0;  // scopes open now
  bool have = false;
  int at_depth = 0;
  std::string text;
};
thread_local Unwound unwound;

}  // namespace

size_t memory_room() {
  size_t room = meminfo_bytes("MemAvailable:");
  auto take = [&](size_t r) {
    if (r < room) room = r;
  };
  take(rlimit_room(RLIMIT_AS, 0));    // statm size: the address space
  take(rlimit_room(RLIMIT_DATA, 5));  // statm data: data and stack
  take(cgroup_room());
  return room;
}

std::string bytes_text(double bytes) {
  char buf[48];
  if (bytes >= 1024.0 * 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f GiB", bytes / (1024.0 * 1024 * 1024));
  else std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / (1024.0 * 1024));
  return buf;
}

WorkScope::WorkScope(Describe describe, const void* arg) noexcept
    : describe_(describe), arg_(arg), exceptions_(std::uncaught_exceptions()) {
  if (unwound.have) forget();
  ++unwound.depth;
}

WorkScope::~WorkScope() {
  int depth = unwound.depth--;
  if (std::uncaught_exceptions() <= exceptions_) return;
  // The innermost scope of an unwinding speaks; the outer ones it passes keep quiet.
  if (unwound.have && unwound.at_depth > depth) return;
  try {
    unwound.text = describe_(arg_);
    unwound.have = true;
    unwound.at_depth = depth;
  } catch (...) {
    // No memory even for the text: the message goes without it.
  }
}

void WorkScope::forget() noexcept {
  unwound.have = false;
  unwound.text.clear();
}

std::string WorkScope::take_unwound() {
  std::string out = unwound.have ? std::move(unwound.text) : std::string();
  forget();
  return out;
}

std::string out_of_memory_message(const std::string& doing, const std::string& detail) {
  std::string what = WorkScope::take_unwound();
  std::string msg = "Out of memory while " + doing;
  if (!what.empty()) msg += " (at " + what + ")";
  return msg + ": " + (detail.empty() ? "the model needs more memory than this process can use" : detail) + ".";
}

}  // namespace tarvo
