// Standard output and error of the command line, and the redirection of
// standard output to standard error while a stage runs that may print (the
// compiler core, the solvers, the scripts they run).
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "bind/stderr_text.hpp"
#include "console/python/console.hpp"

namespace tarvo::console {

namespace {

py::object sys_stream(const char* name) { return py::module_::import("sys").attr(name); }

void flush(py::handle stream) {
  if (!stream.is_none()) stream.attr("flush")();
}

// While alive, SIGINT is not delivered to this thread (another thread may
// take it, or it waits until the end).
class SigintHeld {
 public:
  SigintHeld() {
    sigset_t sigint;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    held_ = pthread_sigmask(SIG_BLOCK, &sigint, &saved_) == 0;
  }
  // (a SIGINT that came meanwhile is delivered here, before this returns)
  ~SigintHeld() {
    if (held_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  SigintHeld(const SigintHeld&) = delete;
  SigintHeld& operator=(const SigintHeld&) = delete;

 private:
  sigset_t saved_;
  bool held_ = false;
};

void raise_pending_signals() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

}  // namespace

void write_whole(const std::function<void()>& write) {
  try {
    SigintHeld held;
    write();
  } catch (...) {
    // A Ctrl-C that came meanwhile is what the user sees, not the failure
    // it may have been the cause of.
    raise_pending_signals();
    throw;
  }
  raise_pending_signals();
}

void print_out(py::handle text) {
  py::object out = sys_stream("stdout");
  out.attr("write")(py::str(text));
  out.attr("write")("\n");
}

void print_err(const std::string& line) { bind::to_stderr(line + "\n"); }

void stderr_somewhere() {
  if (::fcntl(2, F_GETFD) >= 0 || errno != EBADF) return;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  // (open gives the lowest free descriptor: 2, the one that was closed)
  if (null != 2) {
    ::dup2(null, 2);
    ::close(null);
  } else {
    ::fcntl(2, F_SETFD, 0);
  }
}

StdoutToStderr::StdoutToStderr() {
  py::object sys = py::module_::import("sys");
  saved_stdout_ = sys.attr("stdout");
  flush(saved_stdout_);
  std::fflush(stdout);
  // Solver libraries write below Python, on file descriptor 1. (The copy
  // is kept above 2, which may be closed.)
  saved_fd_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (saved_fd_ >= 0 && ::dup2(2, 1) < 0) {
    // Standard error is closed: what goes there is shown nowhere.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 1) < 0) {
      ::close(saved_fd_);
      saved_fd_ = -1;
    }
    if (null >= 0 && null != 1) ::close(null);
  }
  sys.attr("stdout") = sys.attr("stderr");
}

StdoutToStderr::~StdoutToStderr() {
  py::object sys = py::module_::import("sys");
  try {
    flush(sys.attr("stdout"));
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("flushing standard output");
  }
  std::fflush(stdout);
  if (saved_fd_ >= 0) {
    ::dup2(saved_fd_, 1);
    ::close(saved_fd_);
  }
  PyObject_SetAttrString(sys.ptr(), "stdout", saved_stdout_.ptr());
}

}  // namespace tarvo::console
