// Python views: SparseRows reads as a list of dense rows (len, indexing,
// iteration, equality with lists) while keeping the compressed store, which
// solvers and file writers take through indptr/indices/data or tocsr().
#include "sparse_emit/sparse_rows_py.hpp"

#include <type_traits>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "common/pyconvert.hpp"
#include "common/pyrepr.hpp"

namespace py = pybind11;

namespace tarvo {

namespace {

// Bridges the compressed constraint rows and the build records to Python. A matrix going out is
// copied once into a shared immutable store, and views and iterators hold that store and expand a
// dense row only when one is asked for. Coming in, a view is unwrapped directly, while other
// iterables are read row by row and compressed. The constraint pass's state and context are
// exposed as record classes whose setters check or convert what they receive, so native code keeps
// working on plain vectors and values.
py::list dense_list(const SparseRows& r, size_t i) {
  py::list out(static_cast<size_t>(r.ncols));
  // The new list starts with empty slots, so every one is filled before anything else can see it.
  // PyList_SET_ITEM takes over the reference and releases no previous item, which is right only
  // for this first fill.
  for (int64_t k = 0; k < r.ncols; ++k) PyList_SET_ITEM(out.ptr(), k, PyFloat_FromDouble(0.0));
  for (int64_t k = r.indptr[i]; k < r.indptr[i + 1]; ++k) {
    // Entries outside the column range are dropped instead of being written past the end of the
    // list.
    if (r.indices[k] < 0 || r.indices[k] >= r.ncols) continue;
    PyObject* v = PyFloat_FromDouble(r.data[k]);
    // Unlike the macro above, PyList_SetItem releases the zero it replaces. If a column occurs
    // twice in a row, the later entry wins; values are not summed.
    PyList_SetItem(out.ptr(), r.indices[k], v);
  }
  return out;
}

// Applies Python's negative indexing and range check: with 3 rows, -1 becomes 2, while -4 becomes
// -1 and raises IndexError. The result can therefore index the row pointers directly.
size_t norm_index(const SparseRows& r, py::ssize_t i) {
  py::ssize_t n = static_cast<py::ssize_t>(r.nrows());
  if (i < 0) i += n;
  if (i < 0 || i >= n) throw py::index_error("list index out of range");
  return static_cast<size_t>(i);
}

// Shares ownership of the store, so an iteration may outlive the view that started it.
struct RowsIter {
  std::shared_ptr<const SparseRows> rows;
  size_t next = 0;
};

// Copies the vector into a fresh array, so writing to the array in Python leaves the shared rows
// untouched.
template <class T>
py::array_t<T> as_array(const std::vector<T>& v) {
  py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// Compares expanded rows instead of the raw arrays. Two matrices without rows are equal whatever
// their column counts.
bool rows_equal(const SparseRows& a, const SparseRows& b) {
  if (a.nrows() != b.nrows()) return false;
  for (size_t i = 0; i < a.nrows(); ++i)
    if (a.dense_row(i) != b.dense_row(i)) return false;
  return true;
}

}  // namespace

// The view gets its own copy of the rows, so later changes to the caller's matrix do not show
// through it.
py::object sparse_rows_to_python(const SparseRows& rows) {
  return py::cast(RowsView{std::make_shared<const SparseRows>(rows)});
}

// Accepts a view, whose store is copied as it stands, or an iterable of number sequences. An empty
// iterable gives no rows.
SparseRows sparse_rows_from_python(py::handle obj) {
  if (py::isinstance<RowsView>(obj)) return *obj.cast<RowsView&>().rows;
  SparseRows out;
  bool first = true;
  for (py::handle row : obj) {
    py::sequence seq = py::reinterpret_borrow<py::sequence>(row);
    int64_t n = static_cast<int64_t>(py::len(seq));
    if (first) out.ncols = n;
    first = false;
    std::vector<std::pair<int64_t, double>> entries;
    for (int64_t j = 0; j < n; ++j) {
      double v = py::float_(seq[static_cast<size_t>(j)]);
      // Exact zeros are not stored. NaN differs from 0.0 and so is kept.
      if (v != 0.0) entries.emplace_back(j, v);
    }
    // The width is that of the longest row seen so far: rows of lengths 2 and 3 end with ncols 3,
    // and the first then reads back padded with a zero.
    out.ncols = std::max(out.ncols, n);
    out.append_row(entries);
  }
  return out;
}

void bind_sparse_rows(py::module_& m) {
  py::class_<RowsIter>(m, "_SparseRowsIterator")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", [](RowsIter& it) {
        // Raising StopIteration is how Python learns that the rows are exhausted; the position
        // stays at the end, so further calls raise it again.
        if (it.next >= it.rows->nrows()) throw py::stop_iteration();
        return dense_list(*it.rows, it.next++);
      });

  py::class_<RowsView>(m, "SparseRows",
                       "Constraint rows kept sparse; reads as a list of dense rows (one float per column).")
      .def("__len__", [](const RowsView& v) { return v.rows->nrows(); })
      .def("__bool__", [](const RowsView& v) { return v.rows->nrows() > 0; })
      .def("__getitem__", [](const RowsView& v, py::ssize_t i) { return dense_list(*v.rows, norm_index(*v.rows, i)); })
      .def("__getitem__",
           [](const RowsView& v, py::slice s) {
             size_t start, stop, step, len;
             if (!s.compute(v.rows->nrows(), &start, &stop, &step, &len)) throw py::error_already_set();
             py::list out;
             // A negative step arrives as a huge unsigned number, and the addition wraps to the
             // right row. Reversing 3 rows starts at 2 and visits 2, 1, 0; counting with k avoids
             // comparing against a wrapped stop.
             for (size_t k = 0; k < len; ++k, start += step) out.append(dense_list(*v.rows, start));
             return out;
           })
      .def("__iter__", [](const RowsView& v) { return RowsIter{v.rows, 0}; })
      .def("__eq__",
           [](const RowsView& v, py::object other) -> py::object {
             if (py::isinstance<RowsView>(other)) return py::bool_(rows_equal(*v.rows, *other.cast<RowsView&>().rows));
             // Like a list: equal only to lists (a tuple never equals a list).
             if (!PyList_Check(other.ptr())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             py::sequence seq = py::reinterpret_borrow<py::sequence>(other);
             // Unequal lengths settle the answer before any dense row is built.
             if (py::len(seq) != v.rows->nrows()) return py::bool_(false);
             for (size_t i = 0; i < v.rows->nrows(); ++i) {
               // Python does the row comparison, so a row of ints can equal a row of floats, and a
               // row that is not a list makes the result false. A negative result means that a
               // comparison raised, and that error is passed on.
               int r = PyObject_RichCompareBool(dense_list(*v.rows, i).ptr(), py::object(seq[i]).ptr(), Py_EQ);
               if (r < 0) throw py::error_already_set();
               if (!r) return py::bool_(false);
             }
             return py::bool_(true);
           })
      .def("__repr__",
           [](const RowsView& v) {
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
      .def_property_readonly("shape", [](const RowsView& v) { return py::make_tuple(v.rows->nrows(), v.rows->ncols); })
      .def_property_readonly("nnz", [](const RowsView& v) { return v.rows->nnz(); })
      .def_property_readonly("indptr", [](const RowsView& v) { return as_array(v.rows->indptr); })
      .def_property_readonly("indices", [](const RowsView& v) { return as_array(v.rows->indices); })
      .def_property_readonly("data", [](const RowsView& v) { return as_array(v.rows->data); })
      .def("tocsr",
           [](const RowsView& v) {
             // SciPy is imported only when a matrix is requested, so the other members work
             // without it. The shape is passed explicitly because SciPy would otherwise infer the
             // width from the largest column index and lose trailing columns without entries.
             py::object csr = py::module_::import("scipy.sparse").attr("csr_matrix");
             return csr(py::make_tuple(as_array(v.rows->data), as_array(v.rows->indices), as_array(v.rows->indptr)),
                        py::arg("shape") = py::make_tuple(v.rows->nrows(), v.rows->ncols));
           },
           "The rows as a SciPy CSR matrix.")
      .def("tolist", [](const RowsView& v) {
        py::list out;
        for (size_t i = 0; i < v.rows->nrows(); ++i) out.append(dense_list(*v.rows, i));
        return out;
      });
  // A sequence of rows, as the list it stands for.
  py::module_::import("collections.abc").attr("Sequence").attr("register")(m.attr("SparseRows"));
}

namespace {

// Takes exactly a list, refusing tuples and list subclasses, and copies it. A failed element
// conversion is turned into a TypeError naming the argument, so a float in an integer field is
// reported by field name.
template <class T>
std::vector<T> vec_from(py::handle h, const char* name) {
  if (!PyList_CheckExact(h.ptr()))
    throw py::type_error(std::string("Argument '") + name + "' has incorrect type (expected list, got " +
                         Py_TYPE(h.ptr())->tp_name + ")");
  try {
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
  // One converter serves the whole list, so its identity map covers objects that occur in more
  // than one element.
  FromPython conv;
  std::vector<Value> out;
  for (py::handle x : h) out.push_back(conv.convert(x));
  return out;
}

py::list values_to(const std::vector<Value>& xs) {
  py::list out;
  for (const Value& v : xs) out.append(to_python(v));
  return out;
}

}  // namespace

// Returns shared ownership of the record held by the Python object, so native changes are visible
// from Python and the record stays alive during the call.
std::shared_ptr<BuildState> build_state_of(py::handle obj) {
  if (!py::isinstance<BuildState>(obj))
    throw py::type_error(std::string("Argument 'state' has incorrect type (expected _ConstraintBuildState, got ") +
                         Py_TYPE(obj.ptr())->tp_name + ")");
  return obj.cast<std::shared_ptr<BuildState>>();
}

void bind_build_records(py::module_& m) {
  using S = BuildState;
  py::class_<S, std::shared_ptr<S>> st(m, "_ConstraintBuildState",
                                       "Triplets, right-hand sides and row counters of one constraint pass.");
  st.def(py::init([](py::object aer, py::object aec, py::object aed, py::object beq, py::object aur, py::object auc,
                     py::object aud, py::object bub, int64_t eqi, int64_t ubi) {
           auto s = std::make_shared<S>();
           // None leaves a field as the new record has it. Each list is checked on its own; their
           // lengths are not compared with one another.
           if (!aer.is_none()) s->A_eq_rows = vec_from<int64_t>(aer, "A_eq_rows");
           if (!aec.is_none()) s->A_eq_cols = vec_from<int64_t>(aec, "A_eq_cols");
           if (!aed.is_none()) s->A_eq_data = vec_from<double>(aed, "A_eq_data");
           if (!beq.is_none()) s->b_eq = values_from(beq, "b_eq");
           if (!aur.is_none()) s->A_ub_rows = vec_from<int64_t>(aur, "A_ub_rows");
           if (!auc.is_none()) s->A_ub_cols = vec_from<int64_t>(auc, "A_ub_cols");
           if (!aud.is_none()) s->A_ub_data = vec_from<double>(aud, "A_ub_data");
           if (!bub.is_none()) s->b_ub = values_from(bub, "b_ub");
           // The row counters are taken as given and not derived from the lists, so a caller
           // passing existing rows must pass matching counters too.
           s->eq_row_idx = eqi;
           s->ub_row_idx = ubi;
           return s;
         }),
         py::arg("A_eq_rows") = py::none(), py::arg("A_eq_cols") = py::none(), py::arg("A_eq_data") = py::none(),
         py::arg("b_eq") = py::none(), py::arg("A_ub_rows") = py::none(), py::arg("A_ub_cols") = py::none(),
         py::arg("A_ub_data") = py::none(), py::arg("b_ub") = py::none(), py::arg("eq_row_idx") = 0,
         py::arg("ub_row_idx") = 0);
// Reading a field builds a new Python list, so appending to that list does not change the record.
// To change it, assign a whole list, which goes through the same checks as the constructor.
#define TARVO_VEC_FIELD(field, T)                                                           \
  st.def_property(                                                                          \
      #field, [](const S& s) { return py::cast(s.field); },                                  \
      [](S& s, py::handle v) { s.field = vec_from<T>(v, #field); })
  TARVO_VEC_FIELD(A_eq_rows, int64_t);
  TARVO_VEC_FIELD(A_eq_cols, int64_t);
  TARVO_VEC_FIELD(A_eq_data, double);
  TARVO_VEC_FIELD(A_ub_rows, int64_t);
  TARVO_VEC_FIELD(A_ub_cols, int64_t);
  TARVO_VEC_FIELD(A_ub_data, double);
#undef TARVO_VEC_FIELD
  // The right-hand sides follow the same copy-on-read rule, but hold general values instead of
  // machine numbers.
  st.def_property(
      "b_eq", [](const S& s) { return values_to(s.b_eq); }, [](S& s, py::handle v) { s.b_eq = values_from(v, "b_eq"); });
  st.def_property(
      "b_ub", [](const S& s) { return values_to(s.b_ub); }, [](S& s, py::handle v) { s.b_ub = values_from(v, "b_ub"); });
  st.def_readwrite("eq_row_idx", &S::eq_row_idx);
  st.def_readwrite("ub_row_idx", &S::ub_row_idx);
  st.def("__repr__", [](py::object self) {
    std::string out = "_ConstraintBuildState(";
    const char* names[] = {"A_eq_rows", "A_eq_cols", "A_eq_data", "b_eq", "A_ub_rows",
                           "A_ub_cols", "A_ub_data", "b_ub", "eq_row_idx", "ub_row_idx"};
    // Values are read through the Python attributes, so each name in the array must match a
    // property registered above.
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
             // The object is kept exactly as passed, so reading state returns the same one. The
             // native pointer is set only when it really is a build state; other objects are
             // accepted and leave it unset.
             c.state_obj = state;
             if (py::isinstance<BuildState>(state)) c.state = state.cast<std::shared_ptr<BuildState>>();
             c.comparison_truth_cache = conv.convert(cmp);
             c.subtree_var_cache = conv.convert(sub);
             // Without a memo argument each context starts with its own empty map, so nothing
             // carries over between contexts.
             c.expr_memo = memo.is_none() ? Value::new_map() : conv.convert(memo);
             c.neg_cache = neg.is_none() ? Value::new_map() : conv.convert(neg);
             return c;
           }),
           py::arg("state"), py::arg("comparison_truth_cache"), py::arg("subtree_var_cache"),
           py::arg("expr_memo") = py::none(), py::arg("neg_cache") = py::none())
      .def_property(
          "state", [](const BuildContext& c) { return c.state_obj; },
          [](BuildContext& c, py::object s) {
            // Both forms of the state are replaced together; otherwise native code would go on
            // filling the old record while Python saw the new one.
            c.state_obj = s;
            c.state = py::isinstance<BuildState>(s) ? s.cast<std::shared_ptr<BuildState>>() : nullptr;
          })
#define TARVO_MAP_FIELD(field)                                              \
  .def_property(                                                            \
      #field, [](const BuildContext& c) { return to_python(c.field); },     \
      [](BuildContext& c, py::object v) { c.field = FromPython().convert(v); })
      TARVO_MAP_FIELD(comparison_truth_cache) TARVO_MAP_FIELD(subtree_var_cache) TARVO_MAP_FIELD(expr_memo)
          TARVO_MAP_FIELD(neg_cache)
#undef TARVO_MAP_FIELD
      .def("__repr__", [](py::object self) {
        std::string out = "_ConstraintBuildContext(";
        const char* names[] = {"state", "comparison_truth_cache", "subtree_var_cache", "expr_memo", "neg_cache"};
        for (size_t i = 0; i < 5; ++i) {
          if (i) out += ", ";
          out += names[i];
          out += "=";
          out += py::repr(self.attr(names[i])).cast<std::string>();
        }
        return out + ")";
      });
}

}  // namespace tarvo
