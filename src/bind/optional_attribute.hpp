// Attributes that come into being during the work: absent (hasattr() false,
// AttributeError on reading) until first set, then read and written like any
// other. Natively each is an std::optional member of the bound class;
// def_optional_attribute defines the property over it.
#pragma once

#include <optional>
#include <utility>

#include <pybind11/pybind11.h>

#include "bind/enter.hpp"

namespace tarvo::bind {

// Raises AttributeError "'<owner>' object has no attribute '<name>'", the
// text Python gives for an attribute an instance of `owner` lacks.
[[noreturn]] void raise_no_attribute(const char* owner, const char* name);

namespace detail {

// The type of the second parameter of a callable taking (T&, X).
template <class F>
struct second_parameter : second_parameter<decltype(&F::operator())> {};
template <class C, class R, class A, class B>
struct second_parameter<R (C::*)(A, B) const> {
  using type = B;
};
template <class R, class A, class B>
struct second_parameter<R (*)(A, B)> {
  using type = B;
};

}  // namespace detail

// Defines on `cls` the property `name` over the member `member`:
//   reading   gives read(value) (a Python object), or raises AttributeError
//             naming the public class `owner` while the member is empty;
//   writing   stores write(native, arg), where arg is of the type write's
//             second parameter takes (pybind11 converts the assigned object:
//             pybind11::object for any, int64_t for an int, and so on; so
//             write is a function or a lambda without auto parameters).
// Both are refused while another thread builds with the object. `owner` and
// `name` must outlive the module (string literals).
//
//   def_optional_attribute(core, "Generator", "_counter", &Gen::counter,
//                          [](int64_t v) { return py::int_(v); },
//                          [](Gen&, int64_t v) { return v; });
template <class T, class V, class Read, class Write, class... Options>
  requires ThreadGuarded<T>
void def_optional_attribute(pybind11::class_<T, Options...>& cls, const char* owner, const char* name,
                            std::optional<V> T::* member, Read read, Write write) {
  using Arg = typename detail::second_parameter<Write>::type;
  cls.def_property(
      name,
      [owner, name, member, read](T& native) -> pybind11::object {
        native.check_free_for_this_thread();
        const std::optional<V>& value = native.*member;
        if (!value) raise_no_attribute(owner, name);
        return read(*value);
      },
      [member, write](T& native, Arg arg) {
        native.check_free_for_this_thread();
        native.*member = write(native, std::forward<Arg>(arg));
      });
}

}  // namespace tarvo::bind
