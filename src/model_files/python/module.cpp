// Model files written natively: `write_free_mps` takes the arrays of a model
// (as the LP/MPS exporter prepares them) and writes a free-format MPS file;
// the checks and escapes of column names run here too, as a model has many.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/free_pages.hpp"
#include "common/interrupts.hpp"
#include "common/python/pyconvert.hpp"
#include "model_files/by_columns.hpp"
#include "model_files/lp_writer.hpp"
#include "model_files/mps_writer.hpp"

namespace py = pybind11;

namespace {

template <class T>
using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;

template <class T>
const T* data_of(const Array<T>& a, size_t expected, const char* what) {
  if (a.ndim() != 1) throw py::value_error(std::string(what) + " must be one-dimensional");
  if (static_cast<size_t>(a.shape(0)) != expected)
    throw py::value_error(std::string(what) + " has " + std::to_string(a.shape(0)) + " entries, expected " +
                          std::to_string(expected));
  return a.data();
}

// A copy of the `n` entries at `p`, kept in `keep`.
template <class T>
const T* kept(const T* p, size_t n, std::vector<T>& keep) {
  keep.assign(p, p + n);
  return keep.data();
}

// Whether every name is legal in LP and MPS files (letters, digits and "_",
// not starting with a digit, not starting with what reads as an exponent,
// at most `max_length` long, not a keyword in any case) and no two are equal.
// `name(j, s)` sets `s` to the j-th of `count` names, false where it is no
// text; the views stay valid until the end.
template <class Name>
bool legal_unique(size_t count, Name name, size_t max_length, const std::unordered_set<std::string>& keywords) {
  size_t longest_keyword = 0;
  for (const std::string& k : keywords) longest_keyword = std::max(longest_keyword, k.size());
  // Uniqueness through a flat open-addressing table of positions.
  if (count >= UINT32_MAX) throw py::value_error("too many names");
  size_t cap = 16;
  while (cap < 2 * count) cap <<= 1;
  std::vector<uint32_t> slots(cap, 0);  // position + 1; 0 is empty
  std::vector<std::string_view> texts;
  texts.reserve(count);
  std::string lowered;
  for (size_t j = 0; j < count; ++j) {
    std::string_view s;
    if (!name(j, s)) return false;
    if (s.empty() || s.size() > max_length) return false;
    for (char ch : s)
      if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'))
        return false;
    if (s[0] >= '0' && s[0] <= '9') return false;
    if ((s[0] == 'e' || s[0] == 'E') && (s.size() == 1 || (s[1] >= '0' && s[1] <= '9') || s[1] == 'e' || s[1] == 'E'))
      return false;
    if (s.size() <= longest_keyword) {
      lowered.assign(s);
      for (char& ch : lowered)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      if (keywords.count(lowered)) return false;
    }
    size_t i = std::hash<std::string_view>{}(s) & (cap - 1);
    for (; slots[i] != 0; i = (i + 1) & (cap - 1))
      if (texts[slots[i] - 1] == s) return false;
    texts.push_back(s);
    slots[i] = static_cast<uint32_t>(texts.size());
  }
  return true;
}

// Names packed as the once-built problem holds them: `_packed` gives (text,
// ends, tail): the UTF-8 texts one after another (bytes), where each ends
// (bytes of native uint32, or of int64 for a text of 4 GiB or more), and
// names that follow them (a list of texts). Both bytes are immutable, so the
// table may read them while other threads run; `keep` holds them meanwhile.
// Only the ends of names first .. stop-1 are checked (all by default).
bool packed_names(py::handle names, tarvo::NameTable& table, std::vector<py::object>& keep, size_t first = 0,
                  size_t stop = SIZE_MAX) {
  if (PyUnicode_Check(names.ptr()) || !PyObject_HasAttrString(names.ptr(), "_packed")) return false;
  py::tuple packed = names.attr("_packed");
  if (packed.size() != 3 || !PyBytes_CheckExact(packed[0].ptr()) || !PyBytes_CheckExact(packed[1].ptr()))
    throw py::type_error("col_names._packed must be (bytes, bytes, list of texts)");
  py::bytes text = packed[0], ends = packed[1];
  const std::string_view t(PyBytes_AS_STRING(text.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(text.ptr())));
  auto view = [&](auto* at) {
    using End = std::remove_const_t<std::remove_pointer_t<decltype(at)>>;
    const size_t size = static_cast<size_t>(PyBytes_GET_SIZE(ends.ptr()));
    if (size % sizeof(End) != 0) throw py::value_error("col_names: the ends are not whole numbers of their width");
    const size_t count = size / sizeof(End);
    const size_t last_j = std::min(stop, count);
    int64_t last = first > 0 && first <= count ? static_cast<int64_t>(at[first - 1]) : 0;
    if (last < 0 || static_cast<uint64_t>(last) > t.size())
      throw py::value_error("col_names: the name ends do not ascend within the text");
    for (size_t j = first; j < last_j; ++j) {
      const auto end = static_cast<int64_t>(at[j]);
      if (end < last || static_cast<uint64_t>(end) > t.size())
        throw py::value_error("col_names: the name ends do not ascend within the text");
      last = end;
    }
    table.view(t, at, count);
  };
  const char* raw = PyBytes_AS_STRING(ends.ptr());
  if (t.size() < (uint64_t{1} << 32)) view(reinterpret_cast<const uint32_t*>(raw));
  else view(reinterpret_cast<const int64_t*>(raw));
  for (py::handle h : py::reinterpret_borrow<py::sequence>(packed[2])) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_Check(h.ptr()) ? PyUnicode_AsUTF8AndSize(h.ptr(), &n) : nullptr;
    if (!s) {
      if (PyErr_Occurred()) throw py::error_already_set();
      throw py::type_error("col_names must be a sequence of texts");
    }
    table.push_back(std::string_view(s, static_cast<size_t>(n)));
  }
  keep.push_back(std::move(text));
  keep.push_back(std::move(ends));
  return true;
}

bool legal_unique_names(py::object names, size_t max_length, const std::unordered_set<std::string>& keywords) {
  tarvo::NameTable table;
  std::vector<py::object> keep;
  if (packed_names(names, table, keep))
    return legal_unique(
        table.size(),
        [&](size_t j, std::string_view& s) {
          s = table[j];
          return true;
        },
        max_length, keywords);
  py::list list = names;
  // The list holds the strings, so the views stay valid.
  return legal_unique(
      py::len(list),
      [&](size_t j, std::string_view& s) {
        PyObject* h = PyList_GET_ITEM(list.ptr(), static_cast<Py_ssize_t>(j));
        if (!PyUnicode_Check(h)) return false;
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(h, &size);
        if (!text) {  // a lone surrogate: no legal name either
          PyErr_Clear();
          return false;
        }
        s = std::string_view(text, static_cast<size_t>(size));
        return true;
      },
      max_length, keywords);
}

// The names of `names` (texts) in an LP file (`lp`) or an MPS file, as
// `escape_column_name` writes them: a character the format cannot carry as
// "#" and two upper-case hex digits, the first character also where it would
// read as something else. Done here for ASCII texts, which generated names
// are; any other entry goes to `other`, the rules' own implementation.
// How `escaped_names` writes an ASCII text: as it is (true), or escaped
// into `text` (false).
class AsciiEscape {
 public:
  AsciiEscape(bool lp, const std::unordered_set<std::string>& keywords) : lp_(lp), keywords_(keywords) {
    for (const std::string& k : keywords) longest_keyword_ = std::max(longest_keyword_, k.size());
  }
  bool plain(std::string_view s, std::string& text) {
    auto exponent_char = [](char ch) { return (ch >= '0' && ch <= '9') || ch == 'e' || ch == 'E'; };
    bool first = false;
    if (!s.empty()) {
      if (lp_) {
        first = (s[0] >= '0' && s[0] <= '9') || s[0] == '.' ||
                ((s[0] == 'e' || s[0] == 'E') && (s.size() == 1 || exponent_char(s[1])));
        if (!first && s.size() <= longest_keyword_) {
          lowered_.assign(s);
          for (char& ch : lowered_)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
          first = keywords_.count(lowered_) > 0;
        }
      } else {
        first = s[0] == '$';
      }
    }
    bool plain = !first;
    for (size_t i = 0; plain && i < s.size(); ++i) plain = carried(static_cast<unsigned char>(s[i]));
    if (plain) return true;
    static const char hex[] = "0123456789ABCDEF";
    text.clear();
    for (size_t i = 0; i < s.size(); ++i) {
      const auto ch = static_cast<unsigned char>(s[i]);
      if (carried(ch) && !(i == 0 && first)) {
        text.push_back(static_cast<char>(ch));
      } else {
        text.push_back('#');
        text.push_back(hex[ch >> 4]);
        text.push_back(hex[ch & 15]);
      }
    }
    return false;
  }

 private:
  bool carried(unsigned char ch) const {
    static const std::string_view lp_signs = "!\"$%&(),.;?@_{}~";
    if (!lp_) return ch > 0x20 && ch < 0x7F && ch != '#';
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
           lp_signs.find(static_cast<char>(ch)) != std::string_view::npos;
  }
  bool lp_;
  const std::unordered_set<std::string>& keywords_;
  size_t longest_keyword_ = 0;
  std::string lowered_;
};

py::list escaped_names(py::list names, bool lp, const std::unordered_set<std::string>& keywords, py::function other) {
  AsciiEscape escape(lp, keywords);
  // The entries as they are now: `other` may change the list, not this.
  const py::tuple entries(names);
  py::list out(entries.size());
  std::string text;
  size_t j = 0;
  for (py::handle h : entries) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_CheckExact(h.ptr()) ? PyUnicode_AsUTF8AndSize(h.ptr(), &size) : nullptr;
    if (!data) PyErr_Clear();  // (not a text, or one with a lone surrogate)
    if (!data || !PyUnicode_IS_ASCII(h.ptr())) {
      out[j++] = other(h);
      continue;
    }
    if (escape.plain(std::string_view(data, static_cast<size_t>(size)), text)) out[j++] = h;  // the text itself
    else out[j++] = py::str(text);
  }
  return out;
}

// Packed names (as `packed_names` reads them, none after the packed ones),
// every one ASCII, escaped as `escaped_names` does and packed again: (text,
// ends) in the same form, when each is one to `max_length` characters long
// and no two are equal; None otherwise (the caller then finds which, from
// the names as texts). A file of millions of columns holds no Python text each.
py::object escaped_packed_names(py::handle names, bool lp, const std::unordered_set<std::string>& keywords,
                                size_t max_length) {
  tarvo::NameTable table;
  std::vector<py::object> keep;
  if (!packed_names(names, table, keep)) throw py::type_error("names must be packed names");
  if (py::len(names.attr("_packed")[py::int_(2)]) != 0) return py::none();
  const size_t count = table.size();
  if (count >= UINT32_MAX) return py::none();
  AsciiEscape escape(lp, keywords);
  std::string out, text;
  std::vector<int64_t> ends;
  ends.reserve(count);
  for (size_t j = 0; j < count; ++j) {
    tarvo::poll_signals();  // (the bytes read are immutable, held in `keep`)
    const std::string_view s = table[j];
    for (char ch : s)
      if (static_cast<unsigned char>(ch) >= 0x80) return py::none();
    if (escape.plain(s, text)) out.append(s);
    else out.append(text);
    const size_t length = out.size() - static_cast<size_t>(j ? ends.back() : 0);
    if (length == 0 || length > max_length) return py::none();
    ends.push_back(static_cast<int64_t>(out.size()));
  }
  // No two equal: a flat table of positions, by hash.
  size_t cap = 16;
  while (cap < 2 * count) cap <<= 1;
  std::vector<uint32_t> slots(cap, 0);  // position + 1; 0 is empty
  const std::string_view all(out);
  auto name = [&](size_t j) {
    const size_t begin = j ? static_cast<size_t>(ends[j - 1]) : 0;
    return all.substr(begin, static_cast<size_t>(ends[j]) - begin);
  };
  for (size_t j = 0; j < count; ++j) {
    tarvo::poll_signals();
    const std::string_view s = name(j);
    for (size_t i = std::hash<std::string_view>{}(s) & (cap - 1);; i = (i + 1) & (cap - 1)) {
      if (slots[i] == 0) {
        slots[i] = static_cast<uint32_t>(j + 1);
        break;
      }
      if (name(slots[i] - 1) == s) return py::none();
    }
  }
  std::vector<uint32_t>().swap(slots);
  py::bytes packed_ends;
  if (out.size() < (uint64_t{1} << 32)) {
    std::vector<uint32_t> narrow(ends.begin(), ends.end());
    packed_ends = py::bytes(reinterpret_cast<const char*>(narrow.data()), narrow.size() * sizeof(uint32_t));
  } else {
    packed_ends = py::bytes(reinterpret_cast<const char*>(ends.data()), ends.size() * sizeof(int64_t));
  }
  return py::make_tuple(py::bytes(out), packed_ends);
}

// (lower, upper) arrays of a list of [lower, upper] pairs, None standing for
// minus or plus infinity; None when some pair is not two plain numbers that
// leave the column a value (the caller then reports which).
py::object bound_arrays(py::handle bounds, size_t n) {
  if (!PyList_Check(bounds.ptr()) || static_cast<size_t>(PyList_GET_SIZE(bounds.ptr())) != n) return py::none();
  py::array_t<double> lower(static_cast<py::ssize_t>(n)), upper(static_cast<py::ssize_t>(n));
  double* lo = lower.mutable_data();
  double* hi = upper.mutable_data();
  constexpr double inf = std::numeric_limits<double>::infinity();
  auto number = [](PyObject* o, double missing, double& out) {
    if (o == Py_None) {
      out = missing;
      return true;
    }
    if (PyFloat_CheckExact(o)) {
      out = PyFloat_AS_DOUBLE(o);
      return !std::isnan(out);
    }
    if (PyLong_CheckExact(o)) {
      out = PyLong_AsDouble(o);
      if (out == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
      }
      return true;
    }
    return false;
  };
  for (size_t j = 0; j < n; ++j) {
    PyObject* pair = PyList_GET_ITEM(bounds.ptr(), static_cast<Py_ssize_t>(j));
    PyObject *a, *b;
    if (PyList_Check(pair) && PyList_GET_SIZE(pair) == 2) {
      a = PyList_GET_ITEM(pair, 0);
      b = PyList_GET_ITEM(pair, 1);
    } else if (PyTuple_Check(pair) && PyTuple_GET_SIZE(pair) == 2) {
      a = PyTuple_GET_ITEM(pair, 0);
      b = PyTuple_GET_ITEM(pair, 1);
    } else {
      return py::none();
    }
    if (!number(a, -inf, lo[j]) || !number(b, inf, hi[j]) || lo[j] == inf || hi[j] == -inf) return py::none();
  }
  return py::make_tuple(lower, upper);
}

size_t expanded_size(const py::list& names) {
  size_t n = 0;
  for (py::handle h : names) {
    if (py::isinstance<py::tuple>(h)) {
      auto run = h.cast<std::pair<std::string, int64_t>>();
      if (run.second < 0) throw py::value_error("a run of row names has a negative count");
      n += static_cast<size_t>(run.second);
    } else {
      ++n;
    }
  }
  return n;
}

// The names of `names` (as for expanded_size), the runs kept as runs.
tarvo::RowNames row_names_of(const py::list& names) {
  tarvo::RowNames out;
  for (py::handle h : names) {
    if (py::isinstance<py::tuple>(h)) {
      auto run = h.cast<std::pair<std::string, int64_t>>();
      out.push_run(std::move(run.first), run.second);
    } else {
      out.push_back(h.cast<std::string>());
    }
  }
  return out;
}

// The column names of a writer's argument (a sequence of texts, or names
// packed as above, read where they are), in one table.
tarvo::NameTable name_table(py::handle names, std::vector<py::object>& keep) {
  tarvo::NameTable table;
  if (packed_names(names, table, keep)) return table;
  py::sequence seq = py::reinterpret_borrow<py::sequence>(names);
  if (!PySequence_Check(names.ptr()) || PyUnicode_Check(names.ptr()))
    throw py::type_error("col_names must be a sequence of texts");
  const size_t n = py::len(seq);
  size_t chars = 0;
  for (size_t pass = 0; pass < 2; ++pass) {
    if (pass == 1) table.reserve(n, chars);
    for (size_t j = 0; j < n; ++j) {
      py::object item = seq[j];
      Py_ssize_t size = 0;
      const char* text = PyUnicode_Check(item.ptr()) ? PyUnicode_AsUTF8AndSize(item.ptr(), &size) : nullptr;
      if (!text) {
        if (PyErr_Occurred()) throw py::error_already_set();
        throw py::type_error("col_names must be a sequence of texts");
      }
      if (pass == 0) chars += static_cast<size_t>(size);
      else table.push_back(std::string_view(text, static_cast<size_t>(size)));
    }
  }
  return table;
}

// The names first..stop-1 of packed names (see packed_names) as texts.
py::list unpacked_names(py::handle names, size_t first, size_t stop) {
  tarvo::NameTable table;
  std::vector<py::object> keep;
  if (!packed_names(names, table, keep, first, stop)) throw py::type_error("names must be packed names");
  stop = std::min(stop, table.size());
  py::list out(first < stop ? stop - first : 0);
  for (size_t j = first; j < stop; ++j) {
    const std::string_view s = table[j];
    PyObject* text = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
    if (!text) throw py::error_already_set();
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(j - first), text);
  }
  return out;
}

// Copies of a model's arrays, for the writers to read while other threads
// run.
struct KeptArrays {
  std::vector<double> cost, col_lower, col_upper, row_lower, row_upper, value;
  std::vector<int32_t> integrality;
  std::vector<int64_t> start, index;
  std::vector<py::object> names;  // the texts of packed names
};

// What a writer copies of its arguments before it lets other threads run:
// all, all but the matrix's row starts and columns (read only before then),
// or nothing.
enum class Copied { kAll, kAllButPlaces, kNone };

// Fills `m` from the arguments of a writer, copying the arrays `copied` says
// into `keep`.
void take_arrays(tarvo::ModelArrays& m, KeptArrays& keep, Copied copied, py::handle col_names,
                 const Array<double>& cost, const Array<double>& col_lower, const Array<double>& col_upper,
                 const Array<int32_t>& integrality, const Array<int64_t>& start, const Array<int64_t>& index,
                 const Array<double>& value, const Array<double>& row_lower, const Array<double>& row_upper,
                 const py::list& row_names) {
  m.col_names = name_table(col_names, keep.names);
  const size_t n = m.num_cols = m.col_names.size();
  const size_t rows = m.num_rows = expanded_size(row_names);
  const double* cost_at = data_of(cost, n, "cost");
  const double* col_lower_at = data_of(col_lower, n, "col_lower");
  const double* col_upper_at = data_of(col_upper, n, "col_upper");
  const int32_t* integrality_at = data_of(integrality, n, "integrality");
  m.start = data_of(start, rows + 1, "start");
  if (m.start[rows] < 0) throw py::value_error("start ends with a negative number of entries");
  const size_t nnz = static_cast<size_t>(m.start[rows]);
  m.index = data_of(index, nnz, "index");
  m.value = data_of(value, nnz, "value");
  const double* row_lower_at = data_of(row_lower, rows, "row_lower");
  const double* row_upper_at = data_of(row_upper, rows, "row_upper");
  m.row_names = row_names_of(row_names);
  m.poll = [] { tarvo::poll_signals(); };
  m.cost = cost_at;
  m.col_lower = col_lower_at;
  m.col_upper = col_upper_at;
  m.integrality = integrality_at;
  m.row_lower = row_lower_at;
  m.row_upper = row_upper_at;
  if (copied == Copied::kNone) return;
  // The caller's arrays stay alive (and their size fixed) while the
  // arguments hold them, so the copying can let other threads run.
  py::gil_scoped_release unlocked;
  m.cost = kept(cost_at, n, keep.cost);
  m.col_lower = kept(col_lower_at, n, keep.col_lower);
  m.col_upper = kept(col_upper_at, n, keep.col_upper);
  m.integrality = kept(integrality_at, n, keep.integrality);
  if (copied == Copied::kAll) {
    m.start = kept(m.start, rows + 1, keep.start);
    m.index = kept(m.index, nnz, keep.index);
  }
  m.value = kept(m.value, nnz, keep.value);
  m.row_lower = kept(row_lower_at, rows, keep.row_lower);
  m.row_upper = kept(row_upper_at, rows, keep.row_upper);
}

// Runs `write`, its errors as ValueError (arrays no file holds) and OSError.
template <class F>
void writing(const char* what, F&& write) {
  try {
    tarvo::with_memory_context(what, write);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  } catch (const std::runtime_error& e) {
    PyErr_SetString(PyExc_OSError, e.what());
    throw py::error_already_set();
  }
}

// The entries of rows (`start`, `index`, `value`) over `n` columns, by column
// and then by row, as (rows, cols, values, starts): the order HiGHS holds a
// matrix in, and where each column's entries start (n + 1 of them, the last
// the number of entries). A counting sort, linear in the entries, holding no
// order of their size.
py::tuple entries_by_column(const Array<int64_t>& start, const Array<int64_t>& index, const Array<double>& value,
                            int64_t n, bool columns) {
  constexpr int64_t kMost = std::numeric_limits<int32_t>::max();
  if (start.ndim() != 1 || start.size() < 1) throw py::value_error("start holds no row's end");
  const size_t rows = static_cast<size_t>(start.size()) - 1;
  const int64_t* at_row = start.data();
  if (at_row[0] != 0 || at_row[rows] < 0) throw py::value_error("start does not run from 0 to the number of entries");
  const size_t nnz = static_cast<size_t>(at_row[rows]);
  if (static_cast<size_t>(index.size()) != nnz || static_cast<size_t>(value.size()) != nnz)
    throw py::value_error("index and value do not hold the entries start counts");
  if (n < 0 || n > kMost || static_cast<int64_t>(rows) > kMost)
    throw py::value_error("the matrix has more rows or columns than HiGHS numbers");
  if (nnz > static_cast<size_t>(kMost)) throw py::value_error("the matrix has more entries than HiGHS numbers");
  // (without `columns`, no column of each entry: the starts say it)
  py::array_t<int32_t> out_rows(static_cast<py::ssize_t>(nnz)), out_cols(static_cast<py::ssize_t>(columns ? nnz : 0));
  py::array_t<int32_t> out_starts(static_cast<py::ssize_t>(n) + 1);
  int32_t* s_out = out_starts.mutable_data();
  py::array_t<double> out_values(static_cast<py::ssize_t>(nnz));
  int32_t* r_out = out_rows.mutable_data();
  int32_t* c_out = out_cols.mutable_data();
  double* v_out = out_values.mutable_data();
  const int64_t* col_of = index.data();
  const double* v_in = value.data();
  const char* fault = nullptr;
  {
    py::gil_scoped_release unlocked;
    for (size_t r = 0; r < rows && !fault; ++r)
      if (at_row[r + 1] < at_row[r]) fault = "start falls back";
    for (size_t k = 0; k < nnz && !fault; ++k)
      if (col_of[k] < 0 || col_of[k] >= n) fault = "an entry lies outside the columns";
    if (!fault) {
      const std::vector<int32_t> starts = tarvo::by_columns<int32_t>(
          at_row, col_of, rows, static_cast<int64_t>(nnz), static_cast<size_t>(n), [&](int32_t p, size_t r, int64_t k) {
            r_out[p] = static_cast<int32_t>(r);
            if (columns) c_out[p] = static_cast<int32_t>(col_of[k]);
            v_out[p] = v_in[k];
          });
      std::copy(starts.begin(), starts.end(), s_out);
    }
  }
  if (fault) throw py::value_error(fault);
  return py::make_tuple(out_rows, columns ? py::object(out_cols) : py::none(), out_values, out_starts);
}

// Whether each row's columns strictly ascend (no column twice in a row).
bool rows_ascending(const Array<int64_t>& start, const Array<int64_t>& index) {
  if (start.ndim() != 1 || start.size() < 1) throw py::value_error("start holds no row's end");
  const size_t rows = static_cast<size_t>(start.size()) - 1;
  const int64_t* at_row = start.data();
  const int64_t* col = index.data();
  const int64_t nnz = index.size();
  py::gil_scoped_release unlocked;
  for (size_t r = 0; r < rows; ++r) {
    if (at_row[r] < 0 || at_row[r + 1] < at_row[r] || at_row[r + 1] > nnz) return false;
    for (int64_t k = at_row[r] + 1; k < at_row[r + 1]; ++k)
      if (col[k] <= col[k - 1]) return false;
  }
  return true;
}

// The first of `values` whose size is not below `bound` (NaN included),
// or -1; a scan that makes no array of the values' size.
int64_t first_not_below(const Array<double>& values, double bound) {
  const double* v = values.data();
  const int64_t n = values.size();
  py::gil_scoped_release unlocked;
  for (int64_t k = 0; k < n; ++k)
    if (!(std::fabs(v[k]) < bound)) return k;
  return -1;
}

// Whether some of `values` has a size of at most `bound` (NaN not).
bool any_at_most(const Array<double>& values, double bound) {
  const double* v = values.data();
  const int64_t n = values.size();
  py::gil_scoped_release unlocked;
  for (int64_t k = 0; k < n; ++k)
    if (std::fabs(v[k]) <= bound) return true;
  return false;
}

}  // namespace

PYBIND11_MODULE(model_files, m) {
  tarvo::touch_thread_locals();
  m.doc() = "Model files written natively.";
  m.def(
      "write_free_mps",
      [](const std::string& path, const std::string& name, py::object col_names, Array<double> cost,
         Array<double> col_lower, Array<double> col_upper, Array<int32_t> integrality, Array<int64_t> start,
         Array<int64_t> index, Array<double> value, Array<double> row_lower, Array<double> row_upper,
         py::list row_names, std::vector<std::string> comments, bool borrowed) {
        tarvo::MpsModel mm;
        mm.name = name;
        mm.comments = std::move(comments);
        // The arrays of a column or a row each are copied, and the matrix's
        // values; the writer polls only once it has taken the matrix's row
        // starts and columns apart (the caller's arrays, which another thread
        // could change): from then on other threads may run. Nothing is
        // copied where the caller says no other code holds them.
        KeptArrays keep;
        take_arrays(mm, keep, borrowed ? Copied::kNone : Copied::kAllButPlaces, col_names, cost, col_lower, col_upper,
                    integrality, start, index, value, row_lower, row_upper, row_names);
        writing("writing the MPS file", [&] { tarvo::write_free_mps(mm, path); });
      },
      py::arg("path"), py::arg("name"), py::arg("col_names"), py::arg("cost"), py::arg("col_lower"),
      py::arg("col_upper"), py::arg("integrality"), py::arg("start"), py::arg("index"), py::arg("value"),
      py::arg("row_lower"), py::arg("row_upper"), py::arg("row_names"),
      py::arg("comments") = std::vector<std::string>(), py::arg("borrowed") = false,
      "Write a free-format MPS file: a minimisation of cost.x over the columns (bounds col_lower..col_upper, "
      "integer where integrality is 1) subject to row_lower <= A x <= row_upper, A given row-wise by start, "
      "index and value. Each entry of row_names is a name, or a pair (prefix, count) that stands for the "
      "names prefix0 ... prefix<count-1>. Each of comments becomes a line '* <comment>' after NAME. borrowed: "
      "the arrays are read where they are, the caller holding them unchanged until the call returns (no other "
      "thread writes them).");
  m.def(
      "write_lp",
      [](const std::string& path, bool maximize, py::object col_names, Array<double> cost, Array<double> col_lower,
         Array<double> col_upper, Array<int32_t> integrality, Array<int64_t> start, Array<int64_t> index,
         Array<double> value, Array<double> row_lower, Array<double> row_upper, py::list row_names,
         std::vector<std::string> objective_fillers, bool borrowed) {
        tarvo::LpModel lm;
        lm.maximize = maximize;
        lm.objective_fillers = std::move(objective_fillers);
        // Every array is copied: while the writer lets other threads run,
        // it reads nothing of the caller's. Nothing is, where the caller
        // says no other code holds them.
        KeptArrays keep;
        take_arrays(lm, keep, borrowed ? Copied::kNone : Copied::kAll, col_names, cost, col_lower, col_upper,
                    integrality, start, index, value, row_lower, row_upper, row_names);
        writing("writing the LP file", [&] { tarvo::write_lp(lm, path); });
      },
      py::arg("path"), py::arg("maximize"), py::arg("col_names"), py::arg("cost"), py::arg("col_lower"),
      py::arg("col_upper"), py::arg("integrality"), py::arg("start"), py::arg("index"), py::arg("value"),
      py::arg("row_lower"), py::arg("row_upper"), py::arg("row_names"),
      py::arg("objective_fillers") = std::vector<std::string>(), py::arg("borrowed") = false,
      "Write an LP file: the minimisation (maximisation if maximize) of cost.x over the columns (bounds "
      "col_lower..col_upper, integer where integrality is 1) subject to row_lower <= A x <= row_upper, each "
      "row an equality or a '<=' row (row_lower minus infinity), A given row-wise by start, index and value. "
      "row_names as for write_free_mps; each of objective_fillers gets a zero term in the objective. "
      "borrowed: as for write_free_mps.");
  m.def("legal_unique_names", &legal_unique_names, py::arg("names"), py::arg("max_length"), py::arg("keywords"),
        "Whether every name is legal in LP and MPS files and no two are equal: letters, digits and '_', not "
        "starting with a digit or with what reads as an exponent (e, E before a digit or another e), at most "
        "max_length characters, and not one of the keywords (given in lower case) in any case.");
  m.def("escaped_names", &escaped_names, py::arg("names"), py::arg("lp"), py::arg("keywords"), py::arg("other"),
        "The names of a list of texts in an LP file (lp true) or an MPS file, each character the format cannot "
        "carry written '#' and its byte in hex, the first character too where it would read as a number, an "
        "exponent, a keyword (LP, keywords given in lower case) or a comment (MPS, '$'); each entry that is not "
        "an ASCII text is other(entry).");
  m.def("escaped_packed_names", &escaped_packed_names, py::arg("names"), py::arg("lp"), py::arg("keywords"),
        py::arg("max_length"),
        "Packed names (see unpacked_names), every one ASCII, as escaped_names writes them: (text, ends), packed "
        "the same way, when each is 1 to max_length characters long and no two are equal; None otherwise.");
  m.def("unpacked_names", &unpacked_names, py::arg("names"), py::arg("first"), py::arg("stop"),
        "The names first .. stop-1 of packed names (an object whose _packed is (text, ends, tail): the UTF-8 "
        "texts one after another, where each ends as native uint32 bytes (int64 for a text of 4 GiB or more), "
        "and texts that follow) as a list of "
        "texts.");
  m.def("entries_by_column", &entries_by_column, py::arg("start"), py::arg("index"), py::arg("value"), py::arg("n"),
        py::arg("columns") = true,
        "(rows, cols, values, starts) of the entries of rows (start, index, value) over n columns, by column "
        "and then by row: int32, int32 and float arrays, and where each column's entries start (n + 1 int32, "
        "the last the number of entries); cols is None without `columns`. Raises ValueError where an entry "
        "lies outside the columns.");
  m.def(
      "return_free_pages",
      [] {
        py::gil_scoped_release unlocked;
        tarvo::return_free_pages();
      },
      "Hands the allocator's wholly free pages back to the system (after large arrays are freed), so that "
      "they do not count in the process's size while a solver makes its own copy of the problem.");
  m.def("first_not_below", &first_not_below, py::arg("values"), py::arg("bound"),
        "The index of the first of values whose size is not below bound (NaN included), or -1.");
  m.def("any_at_most", &any_at_most, py::arg("values"), py::arg("bound"),
        "Whether the size of some of values is at most bound (NaN is not).");
  m.def("rows_ascending", &rows_ascending, py::arg("start"), py::arg("index"),
        "Whether the columns of each row of (start, index) strictly ascend, and start runs within index.");
  m.def("bound_arrays", &bound_arrays, py::arg("bounds"), py::arg("n"),
        "(lower, upper) float arrays of a list of n [lower, upper] pairs of ints, floats or None (minus or plus "
        "infinity); None when the list is not of that shape or a pair leaves no value.");
}
