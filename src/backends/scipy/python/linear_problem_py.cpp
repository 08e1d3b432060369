// The problem a build leaves, as the LinearProblem the solvers and the file
// writers read: lists, or NumPy arrays where every value is a number.
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#include <pybind11/numpy.h>

#include "bind/module_constant.hpp"
#include "common/free_pages.hpp"
#include "common/gc_pause.hpp"
#include "common/interrupts.hpp"
#include "common/python/pyconvert.hpp"
#include "common/pyrepr.hpp"
#include "backends/scipy/generator.hpp"
#include "backends/scipy/state/build_mode.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/state/rows.hpp"
#include "backends/scipy/state/script_state.hpp"
#include "backends/scipy/python/bindings.hpp"
#include "backends/scipy/python/module_name.hpp"
#include "backends/scipy/python/sparse_rows_py.hpp"
#include "backends/scipy/pipeline.hpp"
#include "backends/scipy/build_parts.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

namespace {

// The right-hand sides as a float array; nothing when one is not a number.
std::optional<py::array_t<double>> rhs_array(const std::vector<Value>& b) {
  py::array_t<double> out(static_cast<py::ssize_t>(b.size()));
  double* p = out.mutable_data();
  for (size_t i = 0; i < b.size(); ++i) {
    poll_signals();
    if (!b[i].is_number()) return std::nullopt;
    p[i] = b[i].to_double();
  }
  return out;
}

// The model's logic as written, for the check of a solver's point.
py::object point_checks(const Generator& g) {
  py::list out;
  for (const Value& c : row_model(g).point_checks) out.append(to_python(c));
  return out;
}
py::object objective_check(const Generator& g) {
  return row_model(g).objective_check ? to_python(*row_model(g).objective_check) : py::none();
}

// The names as one text and the end of each in it (native uint32, or int64
// for a text of 4 GiB or more), which a sequence of the problem's module
// reads: a model of millions of columns holds no Python text for each until
// one is asked for.
py::object packed_names(const std::vector<std::string>& names) {
  size_t chars = 0;
  for (const auto& n : names) chars += n.size();
  auto bytes = [](size_t size) {
    PyObject* b = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (!b) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(b);
  };
  const bool narrow = chars < (uint64_t{1} << 32);
  py::object text = bytes(chars), ends = bytes(names.size() * (narrow ? sizeof(uint32_t) : sizeof(int64_t)));
  char* at = PyBytes_AS_STRING(text.ptr());
  auto fill = [&](auto* end) {
    using End = std::remove_pointer_t<decltype(end)>;
    size_t done = 0;
    for (const auto& n : names) {
      std::copy(n.begin(), n.end(), at + done);
      done += n.size();
      *end++ = static_cast<End>(done);
    }
  };
  if (narrow) fill(reinterpret_cast<uint32_t*>(PyBytes_AS_STRING(ends.ptr())));
  else fill(reinterpret_cast<int64_t*>(PyBytes_AS_STRING(ends.ptr())));
  return py::module_::import("tarvo.linear_problem_highs").attr("_ColumnNames")(text, ends);
}

}  // namespace

py::object snapshot_linear_problem(Generator& g, bool arrays, bool take) {
  // The lists are this call's own until it returns: other threads may take
  // the lock at the poll points while they fill.
  py::list names, bnds, integ, costs, beq, bub;
  auto add_name = [&](const std::string& n) {
    poll_signals();
    names.append(py::str(n));
  };
  if (arrays) {
    ColumnModel& columns = column_model(g);
    RowModel& rows = row_model(g);
    std::optional<py::array_t<double>> eq = rhs_array(rows.b_eq), ub = rhs_array(rows.b_ub);
    std::optional<py::array_t<double>> sides;
    {
      constexpr double inf = std::numeric_limits<double>::infinity();
      py::array_t<double> pairs({static_cast<py::ssize_t>(columns.bounds.size()), py::ssize_t{2}});
      double* p = pairs.mutable_data();
      bool plain = true;
      for (size_t j = 0; j < columns.bounds.size() && plain; ++j) {
        poll_signals();
        const Value lo = columns.bounds.lo(j), hi = columns.bounds.hi(j);
        plain = (lo.is_none() || lo.is_number()) && (hi.is_none() || hi.is_number());
        p[2 * j] = lo.is_none() ? -inf : plain ? lo.to_double() : 0.0;
        p[2 * j + 1] = hi.is_none() ? inf : plain ? hi.to_double() : 0.0;
      }
      if (plain) sides = std::move(pairs);
    }
    if (!eq || !ub || !sides) return snapshot_linear_problem(g, false);
    const double tolerance = solve_tolerance(columns, rows);
    py::object checks = point_checks(g), objective = objective_check(g);
    // Taken from a generator that gave its model up: each part goes once its
    // copy is made, so that the names' Python texts are not made beside
    // every native part of the columns.
    if (take) {
      columns.bounds = ColumnBounds();
      rows.b_eq = std::vector<Value>();
      rows.b_ub = std::vector<Value>();
      // (nor beside the column index and the bounds the rows implied)
      *columns.var_indices = ColumnIndex();
      columns.implied_lo = std::vector<double>();
      columns.implied_hi = std::vector<double>();
    }
    py::object var_names = names;
    if (take) {
      var_names = packed_names(columns.var_names);
      columns.var_names = std::vector<std::string>();
      return_free_pages();  // (long names have pages of their own)
    } else {
      for (const auto& n : columns.var_names) add_name(n);
    }
    py::array_t<int64_t> flags(static_cast<py::ssize_t>(columns.integrality ? columns.integrality->size() : 0));
    if (columns.integrality) std::copy(columns.integrality->begin(), columns.integrality->end(), flags.mutable_data());
    if (take) columns.integrality.reset();
    py::array_t<double> cost(static_cast<py::ssize_t>(columns.c.size()));
    std::copy(columns.c.begin(), columns.c.end(), cost.mutable_data());
    if (take) columns.c = std::vector<double>();
    py::object a_eq = take ? sparse_rows_taken(std::move(rows.A_eq)) : sparse_rows_to_python(rows.A_eq);
    py::object a_ub = take ? sparse_rows_taken(std::move(rows.A_ub)) : sparse_rows_to_python(rows.A_ub);
    py::object cls = bind::module_constant(kSparseEmit, "LinearProblem");
    return cls(py::arg("sense") = objective_sense(model_input(g)), py::arg("var_names") = var_names,
               py::arg("bounds") = *sides, py::arg("integrality") = flags, py::arg("c") = cost, py::arg("A_eq") = a_eq,
               py::arg("b_eq") = *eq, py::arg("A_ub") = a_ub, py::arg("b_ub") = *ub,
               py::arg("objective_offset") = py::float_(columns.obj_const_offset),
               py::arg("integrality_tolerance") = py::float_(rows.integrality_tolerance),
               py::arg("solve_tolerance") = py::float_(tolerance), py::arg("checks") = checks,
               py::arg("objective_check") = objective);
  }
  for (const auto& n : column_model(g).var_names) add_name(n);
  for (const auto& b : column_model(g).bounds) {
    poll_signals();
    py::list pair;
    pair.append(to_python(b.lo));
    pair.append(to_python(b.hi));
    bnds.append(pair);
  }
  if (column_model(g).integrality)
    for (int64_t f : *column_model(g).integrality) {
      poll_signals();
      integ.append(py::int_(f));
    }
  for (double x : column_model(g).c) {
    poll_signals();
    costs.append(py::float_(x));
  }
  for (const auto& v : row_model(g).b_eq) {
    poll_signals();
    beq.append(to_python(v));
  }
  for (const auto& v : row_model(g).b_ub) {
    poll_signals();
    bub.append(to_python(v));
  }
  py::object cls = bind::module_constant(kSparseEmit, "LinearProblem");
  return cls(py::arg("sense") = objective_sense(model_input(g)), py::arg("var_names") = names, py::arg("bounds") = bnds,
             py::arg("integrality") = integ, py::arg("c") = costs,
             py::arg("A_eq") = sparse_rows_to_python(row_model(g).A_eq), py::arg("b_eq") = beq,
             py::arg("A_ub") = sparse_rows_to_python(row_model(g).A_ub), py::arg("b_ub") = bub,
             py::arg("objective_offset") = py::float_(column_model(g).obj_const_offset),
             py::arg("integrality_tolerance") = py::float_(row_model(g).integrality_tolerance),
             py::arg("solve_tolerance") = py::float_(solve_tolerance(column_model(g), row_model(g))),
             py::arg("checks") = point_checks(g), py::arg("objective_check") = objective_check(g));
}

py::object build_problem(Generator& g, bool arrays, bool give_up) {
  Generator::Busy busy(g);
  GcPause gc_paused;
  struct NamesUnchecked {
    bool& flag;
    bool saved;
    ~NamesUnchecked() { flag = saved; }
  } unchecked{build_mode(g).script_names_checked, build_mode(g).script_names_checked};
  build_mode(g).script_names_checked = false;
  bool had_evaluator = g.has_evaluator;
  if (give_up) {
    forget_constructor_data(g);
    script_state(g).lines_unread = true;
  }
  begin_build(g);
  run_pipeline(g);
  if (give_up) give_up_model(g, false);
  py::object problem = snapshot_linear_problem(g, arrays, give_up);
  drop_evaluator_attached(g, had_evaluator);
  return problem;
}

void drop_evaluator_attached(Generator& g, bool had_evaluator) {
  // The expression evaluator a build attached refers back to the generator:
  // dropped (a later evaluation attaches another), so that a generator
  // nobody keeps is freed at once with its native state, about the size of
  // the problem, and not at the interpreter's next collection, after the
  // solver or the file writer has taken its own copy.
  if (!had_evaluator && g.has_evaluator && g.self != nullptr) {
    if (PyObject_DelAttrString(static_cast<PyObject*>(g.self), "_expr_evaluator") < 0) PyErr_Clear();
    g.has_evaluator = false;
  }
}

}  // namespace tarvo::scipy
