// The handle of a parsed model; see python/native_model.hpp.
#include "common/python/native_model.hpp"

#include <cstring>
#include <string>

namespace py = pybind11;

namespace tarvo {

namespace {

// TARVO_LAYOUT_TAG is set by the build from the headers that lay out the
// native values and from the compiler that builds them.
#ifndef TARVO_LAYOUT_TAG
#error "TARVO_LAYOUT_TAG must be defined by the build"
#endif
constexpr char kPrefix[] = "tarvo.native_model:";
constexpr char kName[] = "tarvo.native_model:" TARVO_LAYOUT_TAG;

struct Box {
  std::unique_ptr<NativeModel> model;
};

void free_box(PyObject* capsule) {
  // The name is this build's (only this build's capsules are made here).
  delete static_cast<Box*>(PyCapsule_GetPointer(capsule, kName));
}

}  // namespace

py::object native_model_handle(std::unique_ptr<NativeModel> model) {
  auto box = std::make_unique<Box>(Box{std::move(model)});
  PyObject* capsule = PyCapsule_New(box.get(), kName, free_box);
  if (!capsule) throw py::error_already_set();
  box.release();
  return py::reinterpret_steal<py::object>(capsule);
}

bool is_native_model_handle(py::handle h) {
  if (!PyCapsule_CheckExact(h.ptr())) return false;
  const char* name = PyCapsule_GetName(h.ptr());
  return name && std::strncmp(name, kPrefix, sizeof kPrefix - 1) == 0;
}

std::unique_ptr<NativeModel> take_native_model(py::handle h) {
  if (!is_native_model_handle(h)) throw py::type_error("expected the handle of a parsed model");
  if (std::strcmp(PyCapsule_GetName(h.ptr()), kName) != 0)
    throw py::type_error(
        "This parsed model comes from a tarvo module of another build: the compiler and the back "
        "end must come from one installation of tarvo (reinstall it).");
  auto* box = static_cast<Box*>(PyCapsule_GetPointer(h.ptr(), kName));
  if (!box) throw py::error_already_set();
  if (!box->model)
    throw py::value_error(
        "This parsed model has been handed to a back end already; parse the model again to build "
        "it once more.");
  return std::move(box->model);
}

}  // namespace tarvo
