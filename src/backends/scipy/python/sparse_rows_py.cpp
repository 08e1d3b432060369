// Python views: SparseRows reads as a list of dense rows (len, indexing,
// iteration, equality with lists) while keeping the compressed store, which
// solvers and file writers take through indptr/indices/data or tocsr().
//
// A row read from it is a list (of the subclass SparseRow) that writes an
// entry set on it through to the store, so `rows[i][j] = v` takes effect;
// changes of its length are refused, as the row has one entry per column.
// Copies, deep copies and pickles hold the compressed arrays, never dense rows.
#include "backends/scipy/python/sparse_rows_py.hpp"
#include "backends/scipy/build_state.hpp"

#include <algorithm>
#include <utility>
#include <type_traits>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "bind/module_constant.hpp"
#include "common/interrupts.hpp"
#include "common/python/pyconvert.hpp"
#include "common/pyrepr.hpp"
#include "backends/scipy/python/module_name.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

namespace {

// The SparseRow class (a list subclass made at import); never freed.
PyTypeObject* row_type = nullptr;

// Builds the row as zeros first and then lays the stored entries over them: with ncols 4 and
// stored entries (1, 2.5) and (3, 1.0) the list is [0.0, 2.5, 0.0, 1.0]. The result is a plain
// list with no link to the store; row_object adds that link.
py::list dense_list(const SparseRows& r, size_t i) {
  py::list out(static_cast<size_t>(r.ncols));
  // A new list of a given size has empty slots, so PyList_SET_ITEM may fill them without releasing
  // anything. Each slot must hold an object before the list is used.
  for (int64_t k = 0; k < r.ncols; ++k) PyList_SET_ITEM(out.ptr(), k, PyFloat_FromDouble(0.0));
  for (int64_t k = r.indptr[i]; k < r.indptr[i + 1]; ++k) {
    // An entry whose column lies outside the row has no slot in the list and is passed over.
    if (r.indices[k] < 0 || r.indices[k] >= r.ncols) continue;
    PyObject* v = PyFloat_FromDouble(r.data[k]);
    // PyList_SetItem, unlike the macro above, releases the 0.0 already in the slot; it also takes
    // over the reference to v. Should a column be stored twice, the later entry is the one seen.
    PyList_SetItem(out.ptr(), r.indices[k], v);
  }
  return out;
}

// Returns a new reference, which the callers keep in static variables for the life of the process.
// A failure throws, so such a static stays uninitialised and the next call tries again.
PyObject* interned(const char* s) {
  PyObject* o = PyUnicode_InternFromString(s);
  if (!o) throw py::error_already_set();
  return o;
}

// Row i of the rows behind `view` (a SparseRows object), as a SparseRow.
py::object row_object(py::handle view, const SparseRows& r, size_t i) {
  static PyObject* rows_attr = interned("_rows");
  static PyObject* row_attr = interned("_row");
  // The list holds the values at the time of reading. Later reads of an entry come from this list
  // and not from the store, which is why row_setitem has to change both.
  py::list dense = dense_list(r, i);
  // tp_alloc gives an empty list of the subclass without running a Python constructor; its two
  // slots are still unset here.
  py::object row = py::reinterpret_steal<py::object>(row_type->tp_alloc(row_type, 0));
  if (!row) throw py::error_already_set();
  // Fills the row through the list C API, which does not call the subclass's __setitem__. That
  // method would need _rows and _row, which are set only below.
  if (PyList_SetSlice(row.ptr(), 0, 0, dense.ptr()) < 0) throw py::error_already_set();
  // The row holds a strong reference to the view and not to the store itself, so the view lives as
  // long as its rows do, and a write finds whichever store the view has by then.
  if (PyObject_SetAttr(row.ptr(), rows_attr, view.ptr()) < 0) throw py::error_already_set();
  if (PyObject_SetAttr(row.ptr(), row_attr, py::int_(i).ptr()) < 0) throw py::error_already_set();
  return row;
}

// Python's rule for negative indices: with 3 rows, -1 becomes 2, while -4 becomes -1 and raises
// IndexError. With no rows every index is refused.
size_t norm_index(const SparseRows& r, py::ssize_t i) {
  py::ssize_t n = static_cast<py::ssize_t>(r.nrows());
  if (i < 0) i += n;
  if (i < 0 || i >= n) throw py::index_error("list index out of range");
  return static_cast<size_t>(i);
}

// Holds the view because each row handed out links back to it, and the rows themselves as the view
// had them when the iteration began. While it lives it counts as a holder of the store, which
// writable and take_arrays see in use_count.
struct RowsIter {
  py::object view;
  std::shared_ptr<SparseRows> rows;
  size_t next = 0;
};

// Copies the values into memory that NumPy owns, so the array neither follows later changes of the
// vector nor depends on its lifetime.
template <class T>
py::array_t<T> as_array(const std::vector<T>& v) {
  py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// Equal as lists of dense rows, compared entry by entry (stored zeros count as absent).
bool rows_equal(const SparseRows& a, const SparseRows& b) {
  if (a.nrows() != b.nrows()) return false;
  // Without rows the column counts are not compared, since both sides then read as the empty list.
  if (a.nrows() > 0 && a.ncols != b.ncols) return false;
  for (size_t i = 0; i < a.nrows(); ++i) {
    // Walks both rows in step, p in one and q in the other, which relies on the columns of a row
    // being stored in ascending order. A row stored as (0, 1.0), (2, 0.0) equals one stored as (0,
    // 1.0), because the zero is skipped before the ends are checked.
    int64_t p = a.indptr[i], q = b.indptr[i];
    const int64_t p_end = a.indptr[i + 1], q_end = b.indptr[i + 1];
    while (true) {
      while (p < p_end && a.data[p] == 0.0) ++p;
      while (q < q_end && b.data[q] == 0.0) ++q;
      // Once one row has run out, the rows are equal only if the other has no nonzero entry left
      // either.
      if (p == p_end || q == q_end) {
        if (p != p_end || q != q_end) return false;
        break;
      }
      // A NaN entry makes the rows unequal, even when both sides hold NaN in the same column.
      if (a.indices[p] != b.indices[q] || !(a.data[p] == b.data[q])) return false;
      ++p, ++q;
    }
  }
  return true;
}

double entry_value(py::handle v) {
  double d = PyFloat_AsDouble(v.ptr());
  // PyFloat_AsDouble returns -1.0 both for a real -1.0 and on failure, so only the pending Python
  // error tells them apart.
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return d;
}

// The values of a sequence as floats (all of them checked before anything changes).
std::vector<double> entry_values(py::handle seq_obj, const char* what) {
  // A list or tuple comes back as itself and any other iterable is first read into a list;
  // something that cannot be iterated raises TypeError with `what` as its message. The items read
  // below are borrowed from `seq`, which therefore has to stay alive through the loop.
  py::object seq = py::reinterpret_steal<py::object>(PySequence_Fast(seq_obj.ptr(), what));
  if (!seq) throw py::error_already_set();
  Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  std::vector<double> out(static_cast<size_t>(n));
  for (Py_ssize_t k = 0; k < n; ++k) out[k] = entry_value(PySequence_Fast_GET_ITEM(seq.ptr(), k));
  return out;
}

// The columns come out ascending, the order the store keeps: [0.0, 3.0, 0.0, -1.0] gives (1, 3.0),
// (3, -1.0). NaN differs from 0.0 and is kept.
std::vector<std::pair<int64_t, double>> nonzero_entries(const std::vector<double>& values) {
  std::vector<std::pair<int64_t, double>> out;
  for (size_t j = 0; j < values.size(); ++j)
    if (values[j] != 0.0) out.emplace_back(static_cast<int64_t>(j), values[j]);
  return out;
}

// ---- rows ---------------------------------------------------------------------------

const char* const kFixedRow =
    "a row of SparseRows has one entry per column and cannot change its length; set entries instead (row[j] = value)";

// The store and row number a SparseRow writes to; ValueError once the rows
// it was read from no longer have it.
// The rows of `v`, to be changed: a copy of them where their arrays were lent.
SparseRows& writable(RowsView& v) {
  // Lent arrays read the store's memory directly, so a change in place would show in them. A use
  // count above 1 means something still holds the store; it keeps the old one and the view goes on
  // with the copy. If the arrays are gone already, the count is 1 and no copy is made. The store
  // may be replaced here, so callers work on the reference returned and not on one taken earlier.
  if (v.lent) {
    if (v.rows.use_count() > 1) v.rows = std::make_shared<SparseRows>(*v.rows);
    // Either the copy is new or no array is left, so further writes need no copy until rows_array
    // lends the arrays again.
    v.lent = false;
  }
  return *v.rows;
}

// One of the arrays of `v`: its own, read-only, where the rows are the view's.
template <class T>
py::array_t<T> rows_array(RowsView& v, const std::vector<T>& a) {
  // Rows that belong to something else can be changed by it without passing through writable, so
  // their arrays are copied and `lent` stays false.
  if (!v.own) return as_array(a);
  // Each lent array carries its own share of the store through the capsule, and this share is what
  // raises the use count that writable and take_arrays look at. It is dropped when NumPy lets the
  // capsule go, so an array may outlive its view.
  auto* keep = new std::shared_ptr<SparseRows>(v.rows);
  py::capsule base(keep, [](void* p) { delete static_cast<std::shared_ptr<SparseRows>*>(p); });
  py::array_t<T> out(static_cast<py::ssize_t>(a.size()), a.data(), base);
  // The array shares its memory with the view, so a write through it would change the rows without
  // going through SparseRows.
  out.attr("flags").attr("writeable") = false;
  v.lent = true;
  return out;
}

// `v` moved into an array that frees it when the array goes.
template <class T>
py::array_t<T> owned_array(std::vector<T>&& v) {
  // The vector is moved to the heap first so that its buffer stays put while the array points into
  // it; the elements are not copied.
  auto* keep = new std::vector<T>(std::move(v));
  py::capsule base(keep, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(static_cast<py::ssize_t>(keep->size()), keep->data(), base);
}

// (indptr, indices, data) as arrays of their own, each freed as soon as its
// array goes, the rows left empty: for a caller that takes the rows apart
// and copies one array at a time. Rows that an array lent out still reads
// (it holds them too), or that are a generator's, give copies and stay.
py::tuple take_arrays(RowsView& v) {
  // An iterator over the rows holds them too, so while one is alive the arrays are copied here and
  // the rows are not emptied.
  if (!v.own || v.rows.use_count() > 1)
    return py::make_tuple(as_array(v.rows->indptr), as_array(v.rows->indices), as_array(v.rows->data));
  SparseRows& r = *v.rows;
  py::tuple out = py::make_tuple(owned_array(std::move(r.indptr)), owned_array(std::move(r.indices)),
                                 owned_array(std::move(r.data)));
  // Vectors that were moved from have no promised contents, so they are put into the form of a
  // store without rows: indptr is the single 0 and the other two are empty. ncols keeps its value.
  // A SparseRow read earlier then fails the row check in row_target.
  r.indptr.assign(1, 0);
  r.indices.clear();
  r.data.clear();
  v.lent = false;
  return out;
}

std::pair<SparseRows*, size_t> row_target(py::handle row) {
  // A SparseRow made by calling the class has its slots unset; the default None turns that into
  // the TypeError below instead of an AttributeError.
  py::object view = py::getattr(row, "_rows", py::none());
  if (!py::isinstance<RowsView>(view)) throw py::type_error("this SparseRow was not read from a SparseRows");
  // Asking for the writable store may swap the view's rows for a copy, so the row number is
  // checked against the store returned here.
  SparseRows& rows = writable(view.cast<RowsView&>());
  size_t r = py::reinterpret_borrow<py::object>(row).attr("_row").cast<size_t>();
  // The list must also still have one entry per column, since row_setitem uses positions in the
  // list as columns of the store.
  if (r >= rows.nrows() || PyList_GET_SIZE(row.ptr()) != rows.ncols)
    throw py::value_error("this row is no longer one of the SparseRows it was read from");
  return {&rows, r};
}

// Slice bounds over a length; false for an index (then `index` is set).
bool slice_or_index(py::handle key, Py_ssize_t n, Py_ssize_t& start, Py_ssize_t& step, Py_ssize_t& len,
                    Py_ssize_t& index) {
  if (PySlice_Check(key.ptr())) {
    Py_ssize_t stop;
    if (PySlice_Unpack(key.ptr(), &start, &stop, &step) < 0) throw py::error_already_set();
    // Clips the bounds as Python does and returns how many positions the slice covers: with n = 5,
    // [::-2] gives start 4, step -2 and len 3, that is positions 4, 2 and 0.
    len = PySlice_AdjustIndices(n, &start, &stop, step);
    return true;
  }
  if (!PyIndex_Check(key.ptr()))
    throw py::type_error(std::string("list indices must be integers or slices, not ") + Py_TYPE(key.ptr())->tp_name);
  // Takes anything with __index__; a number too large for Py_ssize_t raises IndexError instead of
  // being clipped.
  index = PyNumber_AsSsize_t(key.ptr(), PyExc_IndexError);
  // A result of -1 is also the valid index of the last entry, so it counts as a failure only when
  // an error is pending.
  if (index == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (index < 0) index += n;
  if (index < 0 || index >= n) throw py::index_error("list assignment index out of range");
  return false;
}

void row_setitem(py::handle self, py::handle key, py::handle value) {
  auto [rows, r] = row_target(self);
  Py_ssize_t start = 0, step = 1, len = 0, index = 0;
  if (!slice_or_index(key, PyList_GET_SIZE(self.ptr()), start, step, len, index)) {
    // The value is converted before anything is written, so one that is not a number leaves the
    // store and the list as they were.
    double v = entry_value(value);
    // The store is written before the list, so if set throws, the list still shows the old value.
    // PyList_SetItem then goes straight to the list's slot and does not come back through the
    // overridden __setitem__.
    rows->set(r, index, v);
    PyList_SetItem(self.ptr(), index, PyFloat_FromDouble(v));
    return;
  }
  // Values are gathered in full first, so assigning a row to a slice of itself, as in row[::-1] =
  // row, reads the old entries throughout.
  std::vector<double> values = entry_values(value, "can only assign an iterable");
  // Ordinary lists let a plain slice grow or shrink; here the counts must match. In a row of 4,
  // row[1:3] = [5.0] has len 2 and one value, and is refused.
  if (static_cast<Py_ssize_t>(values.size()) != len)
    throw py::type_error(std::string(kFixedRow) + ": the slice has " + std::to_string(len) + " entries, not " +
                         std::to_string(values.size()));
  for (Py_ssize_t k = 0; k < len; ++k) {
    Py_ssize_t j = start + k * step;
    rows->set(r, j, values[k]);
    PyList_SetItem(self.ptr(), j, PyFloat_FromDouble(values[k]));
  }
}

// After an in-place reordering of the list: the row takes the list's entries.
void row_write_back(py::handle self) {
  auto [rows, r] = row_target(self);
  // The whole row is replaced, since a reordering can move any entry: sorting [3.0, 0.0, 1.0]
  // leaves [0.0, 1.0, 3.0] in the list, which is stored as (1, 1.0), (2, 3.0).
  rows->replace_row(r, nonzero_entries(entry_values(self, "a row")));
}

// Creates the class by calling type(name, bases, namespace), as a Python class statement would,
// then attaches the methods. It has to run before the first row_object call, which allocates from
// row_type.
void make_row_type(py::module_& m) {
  py::object list_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyList_Type));
  py::dict ns;
  // With __slots__ a row has no __dict__: it carries just the view and the row number besides the
  // list, and other attributes cannot be set on it.
  ns["__slots__"] = py::make_tuple("_rows", "_row");
  ns["__module__"] = m.attr("__name__");
  ns["__doc__"] =
      "One row of a SparseRows, read as a list of floats (one per column); setting an entry "
      "writes it to the sparse rows.";
  py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
      "SparseRow", py::make_tuple(list_type), ns);
  auto method = [&](const char* name, auto&& fn) {
    // is_method makes the function bind like a Python method, so it gets the row as its first
    // argument.
    cls.attr(name) = py::cpp_function(std::forward<decltype(fn)>(fn), py::name(name), py::is_method(cls));
  };
  method("__setitem__", [](py::handle self, py::handle key, py::handle value) { row_setitem(self, key, value); });
  // The list's own methods change it without calling __setitem__, so each one that could change
  // the length needs its own override.
  for (const char* name :
       {"__delitem__", "append", "extend", "insert", "pop", "remove", "clear", "__iadd__", "__imul__"})
    method(name, [](py::handle, py::args) -> py::object { throw py::type_error(kFixedRow); });
  for (const char* name : {"sort", "reverse"}) {
    // The list's own method is captured here, because calling it by name on the row would end up
    // in the override again.
    py::object base = list_type.attr(name);
    method(name, [base](py::handle self, py::args args, py::kwargs kwargs) {
      try {
        base(self, *args, **kwargs);
      } catch (py::error_already_set&) {
        row_write_back(self);  // a failed sort may still have moved entries
        throw;
      }
      row_write_back(self);
    });
  }
  // Copies and pickles of a row are plain lists: the link to the rows stays behind.
  auto as_list = [list_type](py::handle self) { return py::make_tuple(list_type, py::make_tuple(list_type(self))); };
  // A row is reduced to a call of list on a plain copy of its entries. The inner list_type(self)
  // matters: passing the row itself would make pickling reduce the same object again.
  method("__reduce__", as_list);
  method("__reduce_ex__", [as_list](py::handle self, py::handle) { return as_list(self); });
  // Gives up ownership without releasing it, so row_type keeps one reference for the life of the
  // process; the module attribute below takes another.
  row_type = reinterpret_cast<PyTypeObject*>(cls.release().ptr());
  m.attr("SparseRow") = py::handle(reinterpret_cast<PyObject*>(row_type));
}

// ---- pickled state -----------------------------------------------------------------------

template <class T>
std::vector<T> array_from(py::handle h, const char* what) {
  py::array_t<T, py::array::c_style | py::array::forcecast> a;
  try {
    // ensure converts other dtypes and layouts where it can and otherwise returns an empty handle,
    // which the check below turns into a ValueError. The C-contiguous layout asked for is what
    // allows the copy by pointer range.
    a = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(h);
  } catch (const py::error_already_set&) {
  }
  if (!a || a.ndim() != 1) throw py::value_error(std::string("SparseRows state: ") + what + " is not a flat array");
  return std::vector<T>(a.data(), a.data() + a.size());
}

// The order of the tuple has to stay the one rows_from_state reads. The arrays are copies, so the
// state does not follow later changes of the rows.
py::tuple rows_state(const SparseRows& r) {
  return py::make_tuple(r.ncols, as_array(r.indptr), as_array(r.indices), as_array(r.data));
}

SparseRows rows_from_state(py::handle state) {
  if (!PyTuple_Check(state.ptr()) || PyTuple_GET_SIZE(state.ptr()) != 4)
    throw py::value_error("SparseRows state is a tuple (ncols, indptr, indices, data)");
  py::tuple t = py::reinterpret_borrow<py::tuple>(state);
  SparseRows out;
  // These conversions only settle the types; the rules that tie the arrays together are checked
  // afterwards. For example, ncols 3, indptr [0, 2, 3], indices [0, 2, 1] and three values make
  // two rows, the first with columns 0 and 2, the second with column 1.
  out.ncols = t[0].cast<int64_t>();
  out.indptr = array_from<int64_t>(t[1], "indptr");
  out.indices = array_from<int64_t>(t[2], "indices");
  out.data = array_from<double>(t[3], "data");
  auto bad = [](const std::string& why) { return py::value_error("SparseRows state: " + why); };
  if (out.ncols < 0) throw bad("ncols is negative");
  if (out.indptr.empty() || out.indptr.front() != 0) throw bad("indptr must start at 0");
  if (out.indices.size() != out.data.size() || out.indptr.back() != static_cast<int64_t>(out.data.size()))
    throw bad("indptr, indices and data do not agree in length");
  for (size_t i = 0; i + 1 < out.indptr.size(); ++i) {
    if (out.indptr[i + 1] < out.indptr[i]) throw bad("indptr must not decrease");
    for (int64_t k = out.indptr[i]; k < out.indptr[i + 1]; ++k) {
      if (out.indices[k] < 0 || out.indices[k] >= out.ncols) throw bad("a column index lies outside the columns");
      // The first entry of a row has no predecessor in that row, so the comparison starts with the
      // second. rows_equal depends on this order when it walks two rows in step.
      if (k > out.indptr[i] && out.indices[k] <= out.indices[k - 1])
        throw bad("the columns of a row must ascend without repeats");
    }
  }
  return out;
}

// The rows become the view's own, so its arrays can be lent without a copy; none is lent yet.
py::object new_view(SparseRows rows) {
  return py::cast(RowsView{std::make_shared<SparseRows>(std::move(rows)), true, false});
}

}  // namespace

namespace {

// Appends `from` to the empty `to` a piece at a time, letting other threads
// take the lock between pieces; false as soon as `rows` (which holds `from`)
// has changed since `version` (written to through a view in one of them).
template <class T>
bool copy_in_pieces(const SparseRows& rows, uint64_t version, const std::vector<T>& from, std::vector<T>& to) {
  constexpr size_t kPiece = size_t{1} << 16;
  // Reserves the full size at once, so appending the pieces does not move what has already been
  // copied.
  to.reserve(from.size());
  for (size_t at = 0; at < from.size(); at += kPiece) {
    // Checked before each piece, because a change made while the lock was free may have resized or
    // moved the vector being read.
    if (rows.version != version) return false;
    // The last piece is cut to what is left: 150000 entries go as 65536, 65536 and 18928.
    to.insert(to.end(), from.begin() + at, from.begin() + std::min(from.size(), at + kPiece));
    poll_signals_due(/*keep_lock=*/false);
  }
  // The lock may also have been let go after the last piece, so the version is compared once more
  // before the copy is accepted.
  return rows.version == version;
}

}  // namespace

py::object sparse_rows_to_python(const SparseRows& rows) {
  // Large rows take a while to copy: the lock is let go between pieces, and
  // a copy overtaken by a change is made again in one go.
  const uint64_t version = rows.version;
  SparseRows copy;
  copy.ncols = rows.ncols;
  // The pieces are appended, so whatever a new SparseRows holds in indptr has to go first.
  copy.indptr.clear();
  // All three calls compare with the one version read at the start, so a change between two arrays
  // is noticed as well, and indptr cannot come from another state than the data. On the first
  // mismatch the partial copy is overwritten by a plain assignment, during which the lock is not
  // let go here.
  if (!copy_in_pieces(rows, version, rows.indptr, copy.indptr) ||
      !copy_in_pieces(rows, version, rows.indices, copy.indices) ||
      !copy_in_pieces(rows, version, rows.data, copy.data))
    copy = rows;
  return new_view(std::move(copy));
}

// The caller's object is left as a newly constructed SparseRows, and no array is copied.
py::object sparse_rows_taken(SparseRows&& rows) { return new_view(std::exchange(rows, SparseRows())); }

py::object sparse_rows_view(py::object owner, SparseRows& rows) {
  // The view shares ownership of `owner`; the last holder lets it go under the interpreter lock.
  auto keep = std::shared_ptr<PyObject>(owner.release().ptr(), [](PyObject* o) {
    // The last share may be dropped on a thread that does not hold the lock, and Py_DECREF needs
    // it.
    py::gil_scoped_acquire gil;
    Py_DECREF(o);
  });
  // This shared_ptr points at `rows` but counts on `keep`, so it never frees the rows itself; it
  // only keeps the owner alive. `own` stays false, so rows_array and take_arrays give copies and
  // writes go directly to the owner's rows.
  return py::cast(RowsView{std::shared_ptr<SparseRows>(keep, &rows)});
}

SparseRows sparse_rows_from_python(py::handle obj) {
  // Returned by value, so the caller gets a copy that is independent of the view.
  if (py::isinstance<RowsView>(obj)) return *obj.cast<RowsView&>().rows;
  SparseRows out;
  bool first = true;
  for (py::handle row : obj) {
    py::sequence seq = py::reinterpret_borrow<py::sequence>(row);
    int64_t n = static_cast<int64_t>(py::len(seq));
    // The first row sets the width whatever a new SparseRows starts with, and later rows can only
    // widen it: rows of length 2, 4 and 3 give ncols 4, and the shorter ones read as zero in the
    // columns they lack.
    if (first) out.ncols = n;
    first = false;
    std::vector<std::pair<int64_t, double>> entries;
    for (int64_t j = 0; j < n; ++j) {
      double v = py::float_(seq[static_cast<size_t>(j)]);
      if (v != 0.0) entries.emplace_back(j, v);
    }
    out.ncols = std::max(out.ncols, n);
    out.append_row(entries);
  }
  return out;
}

void bind_sparse_rows(py::module_& m) {
  // Comes first because the iterator and the indexing below hand out SparseRow objects.
  make_row_type(m);
  py::class_<RowsIter>(m, "_SparseRowsIterator")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", [](RowsIter& it) {
        if (it.next >= it.rows->nrows()) throw py::stop_iteration();
        return row_object(it.view, *it.rows, it.next++);
      });

  py::class_<RowsView>(m, "SparseRows",
                       "Constraint rows kept sparse; reads as a list of dense rows (one float per column). Setting "
                       "an entry of a row read from it (rows[i][j] = v) or a whole row (rows[i] = [...]) changes "
                       "the rows; the number of rows and columns stays.")
      .def(py::init([](py::handle rows) {
             // Copies even when given another SparseRows, so the two views do not share a store.
             return RowsView{std::make_shared<SparseRows>(sparse_rows_from_python(rows)), true, false};
           }),
           py::arg("rows") = py::tuple(), "Rows from a sequence of dense rows (or another SparseRows, copied).")
      .def("__len__", [](const RowsView& v) { return v.rows->nrows(); })
      .def("__bool__", [](const RowsView& v) { return v.rows->nrows() > 0; })
      .def("__getitem__",
           [](py::object self, py::ssize_t i) {
             const SparseRows& r = *self.cast<RowsView&>().rows;
             return row_object(self, r, norm_index(r, i));
           })
      .def("__getitem__",
           [](py::object self, py::slice s) {
             const SparseRows& r = *self.cast<RowsView&>().rows;
             size_t start, stop, step, len;
             if (!s.compute(r.nrows(), &start, &stop, &step, &len)) throw py::error_already_set();
             py::list out;
             // A negative step arrives as a wrapped size_t, and the unsigned addition wraps it
             // back: for 3 rows, [::-1] starts at 2 and visits 2, 1 and 0. The loop counts `len`
             // and never compares `start` with `stop`, which would fail for such steps. The result
             // is a plain list, but its rows still write through to this view.
             for (size_t k = 0; k < len; ++k, start += step) out.append(row_object(self, r, start));
             return out;
           })
      .def("__setitem__",
           [](RowsView& v, py::handle key, py::handle value) {
             SparseRows& r = writable(v);
             Py_ssize_t start = 0, step = 1, len = 0, index = 0;
             // Borrowed handles: for a slice `seq` keeps the rows alive, for a single index the
             // caller's `value` does.
             std::vector<py::handle> rows;
             py::object seq;
             if (slice_or_index(key, static_cast<Py_ssize_t>(r.nrows()), start, step, len, index)) {
               seq = py::reinterpret_steal<py::object>(PySequence_Fast(value.ptr(), "can only assign an iterable"));
               if (!seq) throw py::error_already_set();
               // Holds for plain slices too, which could change the length of an ordinary list.
               if (PySequence_Fast_GET_SIZE(seq.ptr()) != len)
                 throw py::type_error("SparseRows keeps its number of rows: the slice has " + std::to_string(len) +
                                      " rows, not " + std::to_string(PySequence_Fast_GET_SIZE(seq.ptr())));
               for (Py_ssize_t k = 0; k < len; ++k) rows.push_back(PySequence_Fast_GET_ITEM(seq.ptr(), k));
             } else {
               start = index;
               rows.push_back(value);
             }
             // Every row is converted and its width checked before the first one is replaced, so a
             // bad value in the last row leaves the others unchanged. It also lets rows[:] =
             // rows[::-1] work, as the new entries are read in full beforehand.
             std::vector<std::vector<std::pair<int64_t, double>>> entries;
             for (py::handle row : rows) {
               std::vector<double> values = entry_values(row, "a row is a sequence of numbers");
               if (static_cast<int64_t>(values.size()) != r.ncols)
                 throw py::value_error("a row of SparseRows has " + std::to_string(r.ncols) +
                                       " entries (one per column), not " + std::to_string(values.size()));
               entries.push_back(nonzero_entries(values));
             }
             for (size_t k = 0; k < entries.size(); ++k)
               r.replace_row(static_cast<size_t>(start + static_cast<Py_ssize_t>(k) * step), entries[k]);
           })
      .def("__delitem__",
           [](const RowsView&, py::handle) {
             throw py::type_error("SparseRows keeps its number of rows; rows cannot be deleted");
           })
      .def("__iter__", [](py::object self) { return RowsIter{self, self.cast<RowsView&>().rows, 0}; })
      .def("__eq__",
           [](const RowsView& v, py::object other) -> py::object {
             // Two views are compared on their compressed arrays, without building dense rows.
             if (py::isinstance<RowsView>(other)) return py::bool_(rows_equal(*v.rows, *other.cast<RowsView&>().rows));
             // Like a list: equal only to lists (a tuple never equals a list).
             if (!PyList_Check(other.ptr())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             py::sequence seq = py::reinterpret_borrow<py::sequence>(other);
             if (py::len(seq) != v.rows->nrows()) return py::bool_(false);
             for (size_t i = 0; i < v.rows->nrows(); ++i) {
               // Each stored row is made dense only for its comparison, and the loop stops at the
               // first difference. Python's list rules apply, so a SparseRow on the other side can
               // be equal but a tuple cannot.
               int r = PyObject_RichCompareBool(dense_list(*v.rows, i).ptr(), py::object(seq[i]).ptr(), Py_EQ);
               if (r < 0) throw py::error_already_set();
               if (!r) return py::bool_(false);
             }
             return py::bool_(true);
           })
      .def("__repr__",
           [](const RowsView& v) {
             // Written as the repr of the nested list it reads as, zeros included, such as [[0.0,
             // 1.5], [2.0, 0.0]]; its length therefore grows with rows times columns and not with
             // the stored entries.
             std::string out = "[";
             for (size_t i = 0; i < v.rows->nrows(); ++i) {
               if (i) out += ", ";
               out += "[";
               std::vector<double> row = v.rows->dense_row(i);
               for (size_t j = 0; j < row.size(); ++j) {
                 if (j) out += ", ";
                 append_float_repr(out, row[j]);
               }
               out += "]";
             }
             return out + "]";
           })
      .def("__copy__", [](const RowsView& v) { return new_view(*v.rows); })
      .def(
          "__deepcopy__", [](const RowsView& v, py::handle) { return new_view(*v.rows); }, py::arg("memo"))
      // Pickled as the compressed arrays, rebuilt by a module function (any protocol).
      .def("__reduce__",
           [](const RowsView& v) {
             return py::make_tuple(bind::module_constant(kSparseEmit, "_sparse_rows_from_state"),
                                   py::make_tuple(rows_state(*v.rows)));
           })
      .def_property_readonly("shape", [](const RowsView& v) { return py::make_tuple(v.rows->nrows(), v.rows->ncols); })
      .def_property_readonly("nnz", [](const RowsView& v) { return v.rows->nnz(); })
      .def_property_readonly("indptr", [](RowsView& v) { return rows_array(v, v.rows->indptr); })
      .def_property_readonly("indices", [](RowsView& v) { return rows_array(v, v.rows->indices); })
      .def_property_readonly("data", [](RowsView& v) { return rows_array(v, v.rows->data); })
      .def("_take_arrays", &take_arrays,
           "(indptr, indices, data), each an array of its own, leaving the rows empty (copies where the "
           "arrays are shared).")
      .def(
          "tocsr",
          [](const RowsView& v) {
            // SciPy is imported only when tocsr is called, so this binding does not require it at
            // import.
            py::object csr = py::module_::import("scipy.sparse").attr("csr_matrix");
            // csr_matrix takes (data, indices, indptr), the reverse of the order in the pickled
            // state. The arrays are copies, so the matrix can be changed without touching the
            // rows. The shape is passed because columns at the right without entries could not be
            // inferred from the indices.
            return csr(py::make_tuple(as_array(v.rows->data), as_array(v.rows->indices), as_array(v.rows->indptr)),
                       py::arg("shape") = py::make_tuple(v.rows->nrows(), v.rows->ncols));
          },
          "The rows as a SciPy CSR matrix.")
      .def("tolist", [](const RowsView& v) {
        py::list out;
        // Plain lists without a link to the store: setting an entry in them does not change the
        // rows.
        for (size_t i = 0; i < v.rows->nrows(); ++i) out.append(dense_list(*v.rows, i));
        return out;
      });
  m.def(
      "_sparse_rows_from_state", [](py::handle state) { return new_view(rows_from_state(state)); }, py::arg("state"),
      "SparseRows from the state its pickle holds: (ncols, indptr, indices, data).");
  // A sequence of rows, as the list it stands for.
  py::module_::import("collections.abc").attr("Sequence").attr("register")(m.attr("SparseRows"));
}

namespace {

template <class T>
std::vector<T> vec_from(py::handle h, const char* name) {
  // Only an exact list passes: tuples, arrays and list subclasses are refused, before any element
  // is looked at.
  if (!PyList_CheckExact(h.ptr()))
    throw py::type_error(std::string("Argument '") + name + "' has incorrect type (expected list, got " +
                         Py_TYPE(h.ptr())->tp_name + ")");
  try {
    // The elements are converted into a new vector. For an integer field a float such as 1.0 is
    // refused, and so is an integer that does not fit in 64 bits, while a number field takes
    // integers as well.
    return h.cast<std::vector<T>>();
  } catch (const py::cast_error&) {
    throw py::type_error(std::string("Argument '") + name + "' must be a list of " +
                         (std::is_integral_v<T> ? "integers" : "numbers"));
  }
}

std::vector<Value> values_from(py::handle h, const char* name) {
  if (!PyList_CheckExact(h.ptr()))
    throw py::type_error(std::string("Argument '") + name + "' has incorrect type (expected list, got " +
                         Py_TYPE(h.ptr())->tp_name + ")");
  FromPython conv;
  std::vector<Value> out;
  for (py::handle x : h) out.push_back(conv.convert(x));
  return out;
}

// Builds a new list on each call, so appending to the list read from b_eq or b_ub does not change
// the state; the list has to be assigned back.
py::list values_to(const std::vector<Value>& xs) {
  py::list out;
  for (const Value& v : xs) out.append(to_python(v));
  return out;
}

}  // namespace

std::shared_ptr<BuildState> build_state_of(py::handle obj) {
  if (!py::isinstance<BuildState>(obj))
    throw py::type_error(std::string("Argument 'state' has incorrect type (expected _ConstraintBuildState, got ") +
                         Py_TYPE(obj.ptr())->tp_name + ")");
  // The caller shares ownership, so the state stays valid after the Python object is gone.
  return obj.cast<std::shared_ptr<BuildState>>();
}

void bind_build_records(py::module_& m) {
  using S = BuildState;
  py::class_<S, std::shared_ptr<S>> st(m, "_ConstraintBuildState",
                                       "Triplets, right-hand sides and row counters of one constraint pass.");
  st.def(py::init([](py::object aer, py::object aec, py::object aed, py::object beq, py::object aur, py::object auc,
                     py::object aud, py::object bub, int64_t eqi, int64_t ubi) {
           auto s = std::make_shared<S>();
           // None leaves a field as BuildState constructs it; a list is copied in, so later
           // changes to the caller's list do not reach the state. The first argument that fails to
           // convert raises TypeError with its name, and no object is made.
           if (!aer.is_none()) s->A_eq_rows = vec_from<int64_t>(aer, "A_eq_rows");
           if (!aec.is_none()) s->A_eq_cols = vec_from<int64_t>(aec, "A_eq_cols");
           if (!aed.is_none()) s->A_eq_data = vec_from<double>(aed, "A_eq_data");
           if (!beq.is_none()) s->b_eq = values_from(beq, "b_eq");
           if (!aur.is_none()) s->A_ub_rows = vec_from<int64_t>(aur, "A_ub_rows");
           if (!auc.is_none()) s->A_ub_cols = vec_from<int64_t>(auc, "A_ub_cols");
           if (!aud.is_none()) s->A_ub_data = vec_from<double>(aud, "A_ub_data");
           if (!bub.is_none()) s->b_ub = values_from(bub, "b_ub");
           s->eq_row_idx = eqi;
           s->ub_row_idx = ubi;
           return s;
         }),
         py::arg("A_eq_rows") = py::none(), py::arg("A_eq_cols") = py::none(), py::arg("A_eq_data") = py::none(),
         py::arg("b_eq") = py::none(), py::arg("A_ub_rows") = py::none(), py::arg("A_ub_cols") = py::none(),
         py::arg("A_ub_data") = py::none(), py::arg("b_ub") = py::none(), py::arg("eq_row_idx") = 0,
         py::arg("ub_row_idx") = 0);
// The getter and the setter both run gather_entries before they touch the field. The list returned
// is a copy, so a change takes effect only when it is assigned back. In the setter the conversion
// finishes before the assignment, so a bad list leaves the field as it was.
#define TARVO_VEC_FIELD(field, T)         \
  st.def_property(                        \
      #field,                             \
      [](S& s) {                          \
        gather_entries(s);                \
        return py::cast(s.field);         \
      },                                  \
      [](S& s, py::handle v) {            \
        gather_entries(s);                \
        s.field = vec_from<T>(v, #field); \
      })
  TARVO_VEC_FIELD(A_eq_rows, int64_t);
  TARVO_VEC_FIELD(A_eq_cols, int64_t);
  TARVO_VEC_FIELD(A_eq_data, double);
  TARVO_VEC_FIELD(A_ub_rows, int64_t);
  TARVO_VEC_FIELD(A_ub_cols, int64_t);
  TARVO_VEC_FIELD(A_ub_data, double);
#undef TARVO_VEC_FIELD
  // The right-hand sides are arbitrary Values and not plain numbers, so they use their own
  // converters, and they are reached without gather_entries.
  st.def_property(
      "b_eq", [](const S& s) { return values_to(s.b_eq); },
      [](S& s, py::handle v) { s.b_eq = values_from(v, "b_eq"); });
  st.def_property(
      "b_ub", [](const S& s) { return values_to(s.b_ub); },
      [](S& s, py::handle v) { s.b_ub = values_from(v, "b_ub"); });
  st.def_readwrite("eq_row_idx", &S::eq_row_idx);
  st.def_readwrite("ub_row_idx", &S::ub_row_idx);
  st.def("__repr__", [](py::object self) {
    std::string out = "_ConstraintBuildState(";
    const char* names[] = {"A_eq_rows", "A_eq_cols", "A_eq_data", "b_eq",       "A_ub_rows",
                           "A_ub_cols", "A_ub_data", "b_ub",      "eq_row_idx", "ub_row_idx"};
    // The bound must match the number of names above. Values are read as Python attributes, so the
    // triplet fields pass through their getters, gather_entries included.
    for (size_t i = 0; i < 10; ++i) {
      if (i) out += ", ";
      out += names[i];
      out += "=";
      out += py::repr(self.attr(names[i])).cast<std::string>();
    }
    return out + ")";
  });

  py::class_<BuildContext>(m, "_ConstraintBuildContext", "The build state and the memo maps of one constraint pass.")
      .def(py::init([](py::object state, py::object cmp, py::object sub, py::object memo, py::object neg) {
             BuildContext c;
             FromPython conv;
             c.state_obj = HostObject::borrow(state.ptr());
             // Any object is accepted as the state and given back by the `state` property, but the
             // native pointer is set only when it is a _ConstraintBuildState.
             if (py::isinstance<BuildState>(state)) c.state = state.cast<std::shared_ptr<BuildState>>();
             c.comparison_truth_cache = conv.convert(cmp);
             c.subtree_var_cache = conv.convert(sub);
             // Without a map from the caller, each context starts with a new empty one of its own;
             // the two caches above have no such default and are converted as given.
             c.expr_memo = memo.is_none() ? Value::new_map() : conv.convert(memo);
             c.neg_cache = neg.is_none() ? Value::new_map() : conv.convert(neg);
             return c;
           }),
           py::arg("state"), py::arg("comparison_truth_cache"), py::arg("subtree_var_cache"),
           py::arg("expr_memo") = py::none(), py::arg("neg_cache") = py::none())
      .def_property(
          "state", [](const BuildContext& c) { return host_object(c.state_obj); },
          [](BuildContext& c, py::object s) {
            c.state_obj = HostObject::borrow(s.ptr());
            // Replaced together with state_obj, so that the two never refer to different states;
            // for an object of another type the pointer is cleared and does not stay on the
            // previous state.
            c.state = py::isinstance<BuildState>(s) ? s.cast<std::shared_ptr<BuildState>>() : nullptr;
          })
#define TARVO_MAP_FIELD(field)                                          \
  .def_property(                                                        \
      #field, [](const BuildContext& c) { return to_python(c.field); }, \
      [](BuildContext& c, py::object v) { c.field = FromPython().convert(v); })
          TARVO_MAP_FIELD(comparison_truth_cache) TARVO_MAP_FIELD(subtree_var_cache) TARVO_MAP_FIELD(expr_memo)
              TARVO_MAP_FIELD(neg_cache)
#undef TARVO_MAP_FIELD
      .def("__repr__", [](py::object self) {
        std::string out = "_ConstraintBuildContext(";
        const char* names[] = {"state", "comparison_truth_cache", "subtree_var_cache", "expr_memo", "neg_cache"};
        // As in the repr above, the bound must match the number of names, each of which has to be
        // a property of the class.
        for (size_t i = 0; i < 5; ++i) {
          if (i) out += ", ";
          out += names[i];
          out += "=";
          out += py::repr(self.attr(names[i])).cast<std::string>();
        }
        return out + ")";
      });
}

}  // namespace tarvo::scipy
