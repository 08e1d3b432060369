// A file written whole or not at all.
#pragma once

#include <string_view>

#include <pybind11/pybind11.h>

namespace tarvo::bind {

// The text goes into a scratch file beside the target (made at the first
// write), moved over the target by finish(); dropped unfinished (a failure,
// Ctrl-C), the scratch file goes and the target keeps what it held. A target
// that is no regular file (a pipe, a device) is written directly, and so is
// an existing file where no scratch file can be made beside it. A target
// that cannot be written fails as opening it would, naming it, when the
// writing is finished: the writer's own faults come first, as they would
// had the text been made whole before the file was opened.
class WholeFile {
 public:
  explicit WholeFile(pybind11::handle path);
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  void write(std::string_view bytes);
  // A str as UTF-8, in pieces: no encoded copy of a long text is made whole.
  void write_text(pybind11::handle text);
  void finish();

 private:
  void open();
  pybind11::object os_;
  pybind11::object path_;     // the target, as os.fspath gives it
  pybind11::object file_;     // once opened
  pybind11::object scratch_;  // None when the target is written directly
  pybind11::object target_;   // what the scratch file is moved over
  pybind11::object open_error_;  // the error opening the file gave, raised by finish()
  bool finished_ = false;
};

}  // namespace tarvo::bind
