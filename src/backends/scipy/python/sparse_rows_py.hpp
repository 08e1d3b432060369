// Python views of sparse rows and of the constraint build records.
#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "common/value.hpp"
#include "backends/scipy/constraints/build_context.hpp"
#include "backends/scipy/sparse_rows.hpp"

namespace tarvo::scipy {

struct BuildState;

// A sequence of dense rows over a compressed store. A row read from it is a
// list that writes its entries through to the store.
struct RowsView {
  std::shared_ptr<SparseRows> rows;
  // Whether the rows are this view's own (not those of a generator): its
  // arrays are then handed out without a copy, and a change made after they
  // were (`lent`) is made to a copy of the rows, which they go on reading.
  bool own = false;
  bool lent = false;
};

// A SparseRows object over a copy of the rows.
pybind11::object sparse_rows_to_python(const SparseRows& rows);
// A SparseRows object that takes the rows over, leaving `rows` empty.
pybind11::object sparse_rows_taken(SparseRows&& rows);
// A SparseRows object over the rows themselves, which `owner` holds: reads
// and writes go to them, and the view keeps `owner` alive.
pybind11::object sparse_rows_view(pybind11::object owner, SparseRows& rows);
// A Python sequence of rows (a view, or lists of numbers) as sparse rows.
SparseRows sparse_rows_from_python(pybind11::handle obj);

void bind_sparse_rows(pybind11::module_& m);
void bind_build_records(pybind11::module_& m);
// The native state behind a _ConstraintBuildState (TypeError for anything else).
std::shared_ptr<BuildState> build_state_of(pybind11::handle obj);

}  // namespace tarvo::scipy
