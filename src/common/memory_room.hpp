// Memory this process can still take, so that what a model asks for is
// refused before it is made when it cannot fit, and what native work was
// doing when memory ran out, so that the MemoryError says so.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace tarvo {

// Bytes this process can still allocate: the least of the memory the
// system has available, the room left under the address-space and data
// limits (ulimit -v, ulimit -d) and under its container's memory limit.
// SIZE_MAX when none of them can be read.
size_t memory_room();

// A byte count for messages: "512.0 MiB", "2.3 GiB".
std::string bytes_text(double bytes);

// Thrown when too little memory is left to go on; becomes a MemoryError
// with out_of_memory_message(doing, detail).
struct OutOfMemory : std::runtime_error {
  OutOfMemory(std::string doing, std::string detail)
      : std::runtime_error(doing + ": " + detail), doing(std::move(doing)), detail(std::move(detail)) {}
  std::string doing, detail;
};

// What native work is busy with. Scopes nest and cost a push and a pop;
// the description is only worked out when an exception unwinds the scope,
// and the innermost one so unwound names the work in an out-of-memory
// message (an exception that is caught and dropped leaves a stale one,
// which the next scope or top-level call forgets).
class WorkScope {
 public:
  using Describe = std::string (*)(const void* arg);
  WorkScope(Describe describe, const void* arg) noexcept;
  ~WorkScope();
  WorkScope(const WorkScope&) = delete;
  WorkScope& operator=(const WorkScope&) = delete;

  // Forgets what an earlier unwinding left (at the start of a top-level call).
  static void forget() noexcept;
  // The description the last unwinding left, then forgotten; empty if none.
  static std::string take_unwound();

 private:
  Describe describe_;
  const void* arg_;
  int exceptions_;
};

// "Out of memory while <doing> (at <what was unwound>): <detail>." for a
// MemoryError; by default the detail says that the model needs more memory
// than the process can use.
std::string out_of_memory_message(const std::string& doing, const std::string& detail = {});

}  // namespace tarvo
