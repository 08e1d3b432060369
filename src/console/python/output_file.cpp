// Where `--out-file` may go: onto no file the command reads or writes itself
// (however reached: a symbolic link, a hard link, another spelling), and only
// where a file can be written, under a name and path the file system takes.
// Both are told before any work is done, and nothing here leaves a file
// created or changed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "console/python/console.hpp"

namespace tarvo::console {

namespace {

py::module_ includes() { return py::module_::import("tarvo._includes"); }

py::module_ os_path() { return py::module_::import("os.path"); }

bool holds(py::handle value) { return PyObject_IsTrue(value.ptr()) == 1; }

// The path as the file system is given it.
std::string fs_bytes(py::handle path) { return py::bytes(py::module_::import("os").attr("fsencode")(path)); }

// The file system's limit `which` (_PC_NAME_MAX, _PC_PATH_MAX) for the folder
// `folder`, else for the working folder; -1 when neither tells one.
long fs_limit(const std::string& folder, int which) {
  long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), which);
  if (limit < 0 && !folder.empty()) limit = ::pathconf(".", which);
  return limit;
}

std::string lower_first(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// The folder part of `path` ("" when it has none).
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, std::max<size_t>(slash, 1));
}

// Why the file system would refuse `path` as a whole for its length, or "".
std::string path_too_long(const std::string& path) {
  const long path_max = fs_limit(folder_of(path), _PC_PATH_MAX);
  if (path_max <= 0 || path.size() < static_cast<size_t>(path_max)) return "";
  return "the path is " + std::to_string(path.size()) + " bytes long, longer than the " + std::to_string(path_max - 1) +
         " bytes the file system allows in a path";
}

// Why the file system would refuse the last name of `path` for its length, or "".
std::string name_too_long(const std::string& path) {
  const std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  const long name_max = fs_limit(folder_of(path), _PC_NAME_MAX);
  if (name_max <= 0 || name.size() <= static_cast<size_t>(name_max)) return "";
  return "its name is " + std::to_string(name.size()) + " bytes long, longer than the " + std::to_string(name_max) +
         " bytes the file system allows in a name";
}

// Why the file system refuses to open `given` for writing, or "" when it
// takes it. A regular file is opened without being emptied; a new one is
// created and removed at once; anything else (a pipe, a device) is not
// opened here, as opening may wait for its reader.
std::string refused_open(const std::string& given, bool exists, bool regular) {
  if (exists && !regular) return "";
  int fd = ::open(given.c_str(), exists ? O_WRONLY | O_CLOEXEC : O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // (one made meanwhile, or a link to nothing: the writing will tell)
    if (errno == EEXIST) return "";
    return "the file system refuses to " + std::string(exists ? "open it for writing" : "create it") + ": " +
           lower_first(std::strerror(errno));
  }
  ::close(fd);
  if (!exists) ::unlink(given.c_str());
  return "";
}

// Why `out_file` cannot be written, or "" when it can.
std::string unwritable(py::handle out_file) {
  py::module_ os = py::module_::import("os");
  py::module_ path = os_path();
  // (a path too long reads as no file and no folder: told first)
  std::string long_path = path_too_long(fs_bytes(out_file));
  if (!long_path.empty()) return long_path;
  if (holds(path.attr("isdir")(out_file))) return "it is a folder";
  // (a symbolic link is written through, into the folder of what it names)
  py::object real = path.attr("realpath")(out_file);
  py::object folder = path.attr("dirname")(real);
  py::object given = path.attr("dirname")(out_file);
  std::string shown = py::str(holds(given) && !holds(path.attr("islink")(out_file)) ? given : folder);
  if (!holds(path.attr("exists")(folder))) return "the folder " + shown + " does not exist";
  if (!holds(path.attr("isdir")(folder))) return shown + " is not a folder";
  std::string long_name = name_too_long(fs_bytes(real));
  if (!long_name.empty()) return long_name;
  const bool exists = holds(path.attr("exists")(real));
  py::object writable = os.attr("access")(exists ? real : folder, os.attr("W_OK"));
  if (!holds(writable)) return "permission denied";
  return refused_open(fs_bytes(out_file), exists, holds(path.attr("isfile")(real)));
}

}  // namespace

std::string output_refusal(py::handle out_file, const std::vector<py::object>& inputs) {
  std::string name = py::str(out_file);
  py::object identity = includes().attr("identity");
  py::object out = identity(out_file);
  for (const py::object& input : inputs)
    if (!input.is_none() && !out.is_none() && out.equal(identity(input)))
      return "Error: --out-file " + name + " is the model or data file; write the output to another file";
  std::string why = unwritable(out_file);
  if (!why.empty()) return "Error: --out-file " + name + " cannot be written: " + why;
  return "";
}

WithContext::WithContext(py::object manager) : manager_(std::move(manager)) { entered_ = manager_.attr("__enter__")(); }

WithContext::~WithContext() {
  try {
    manager_.attr("__exit__")(py::none(), py::none(), py::none());
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("leaving a context of the command line");
  }
}

py::object includes_sparing(py::handle out_file) {
  return includes().attr("sparing")(out_file.is_none() ? py::tuple() : py::make_tuple(out_file));
}

py::object includes_refused() { return includes().attr("refused")(); }

}  // namespace tarvo::console
