// Python face of the linear forms and linearisation: the objective vector,
// bound tightening, linear sums, intervals and big-M values, auxiliary
// columns and the disjunction and conjunction rows.
#include <cstring>

#include "common/python/argcheck.hpp"
#include "common/python/pyconvert.hpp"
#include "common/pyrepr.hpp"
#include "backends/scipy/constraints/recognisers.hpp"
#include "backends/scipy/linear_side.hpp"
#include "backends/scipy/constraints/big_m.hpp"
#include "backends/scipy/constraints/linear_sums.hpp"
#include "backends/scipy/python/bindings.hpp"
#include "backends/scipy/objective.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/constraints/reification.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "backends/scipy/eval_parts.hpp"
#include "backends/scipy/form_parts.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

namespace {

using G = Generator;

// A caller's cost vector: read as floats, written back where it changed.
class CallerVector {
 public:
  // Accepts anything that supports the sequence protocol, not just a list, and copies every entry
  // into values before any work starts. An entry that cannot be read as a float throws here, while
  // the caller's sequence is still untouched.
  explicit CallerVector(py::handle seq) : seq_(py::reinterpret_borrow<py::object>(seq)) {
    Py_ssize_t n = PySequence_Size(seq.ptr());
    if (n < 0) throw py::error_already_set();
    values.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(seq.ptr(), i));
      if (!item) throw py::error_already_set();
      double d = PyFloat_AsDouble(item.ptr());
      // -1.0 is both a legal cost and the error return of PyFloat_AsDouble, so the pending Python
      // error has to be checked to tell the two apart.
      if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
      values.push_back(d);
    }
    // Snapshot of what the caller holds; write_back compares against it by position, so the code
    // that changes values must keep its length.
    original_ = values;
  }
  // Stores only the entries whose value changed and then moves the snapshot forward, so a second
  // call without further changes writes nothing. An untouched int entry such as 3 stays an int in
  // the caller's sequence instead of turning into 3.0.
  void write_back() {
    for (size_t i = 0; i < values.size(); ++i) {
      // Compares bits rather than numbers: a NaN that did not change counts as equal and is
      // skipped, while a change from 0.0 to -0.0 is written, which == would miss.
      if (std::memcmp(&values[i], &original_[i], sizeof(double)) == 0) continue;
      py::object v = py::float_(values[i]);
      if (PySequence_SetItem(seq_.ptr(), static_cast<Py_ssize_t>(i), v.ptr()) < 0) throw py::error_already_set();
    }
    original_ = values;
  }
  // Working copy that the accumulation changes in place; the caller sees nothing of it until
  // write_back.
  std::vector<double> values;

 private:
  // Owned reference, so the caller's sequence stays alive until the changes are written back.
  py::object seq_;
  std::vector<double> original_;
};

// Runs f on a native copy of c and writes the changes back on both exits. With f turning [1, 2]
// into {1.0, 5.0}, only index 1 is stored and the caller ends with [1, 5.0].
template <class F>
void with_caller_vector(py::handle c, F&& f) {
  CallerVector v(c);
  try {
    f(v.values);
  } catch (...) {
    // Entries changed before the failure still reach the caller, just as they would if f had
    // worked on the Python sequence directly; the error is then passed on.
    v.write_back();
    throw;
  }
  v.write_back();
}

// The coefficient map as Python callers see it: absent keys read as 0.0.
py::object side_coefs_to_python(const SideCoefs& coefs) {
  // defaultdict(float) supplies the 0.0 for absent keys, but reading one with square brackets also
  // inserts it, as with any defaultdict.
  py::object d = py::module_::import("collections").attr("defaultdict")(py::module_::import("builtins").attr("float"));
  for (const SideCoefs::Entry& e : coefs.entries()) {
    // An entry is keyed either by column number or by name, and the Python key follows that: an
    // int for the first, a str for the second.
    py::object key = e.by_column ? py::object(py::int_(e.column)) : py::object(py::str(e.name));
    d[key] = py::float_(e.coef);
  }
  return d;
}

// Adds a side's entries into a caller's map and its constant into a caller's
// one-element box.
void fold_into_caller(const SideCoefs& coefs, double added, bool constant_changed, py::handle coef_dict,
                      py::handle const_ref) {
  for (const SideCoefs::Entry& e : coefs.entries()) {
    py::object key = e.by_column ? py::object(py::int_(e.column)) : py::object(py::str(e.name));
    // get with a default works on a plain dict as well as a defaultdict and does not insert the
    // key. If the map holds 2 under a key and the entry adds 1.5, the caller finds 3.5 there.
    py::object old = py::reinterpret_borrow<py::object>(coef_dict).attr("get")(key, 0.0);
    // The addition goes through Python because the caller's old value can be an int or another
    // numeric type; its own error is passed on if it cannot be added to a float.
    py::object sum = py::reinterpret_steal<py::object>(PyNumber_Add(old.ptr(), py::float_(e.coef).ptr()));
    if (!sum) throw py::error_already_set();
    if (PyObject_SetItem(coef_dict.ptr(), key.ptr(), sum.ptr()) < 0) throw py::error_already_set();
  }
  // With no change to the constant the box is not even read, so its element keeps its object and
  // type.
  if (!constant_changed) return;
  py::object zero = py::int_(0);
  py::object old = py::reinterpret_steal<py::object>(PyObject_GetItem(const_ref.ptr(), zero.ptr()));
  if (!old) throw py::error_already_set();
  py::object sum = py::reinterpret_steal<py::object>(PyNumber_Add(old.ptr(), py::float_(added).ptr()));
  if (!sum) throw py::error_already_set();
  if (PyObject_SetItem(const_ref.ptr(), zero.ptr(), sum.ptr()) < 0) throw py::error_already_set();
}

// Runs an accumulation into fresh native targets and folds what it added
// into the caller's map and box, also when it fails part-way.
template <class F>
void accumulate_for_caller(py::handle coef_dict, py::handle const_ref, F&& f) {
  // f always starts from an empty map and 0.0, so what these hold afterwards is purely the amount
  // to add and not a new total.
  SideCoefs coefs;
  double constant = 0.0;
  bool touched = false;
  // Captures by reference, so it folds whatever the three targets hold at the moment it is called,
  // on either exit path.
  auto fold = [&] { fold_into_caller(coefs, constant, touched, coef_dict, const_ref); };
  try {
    f(coefs, constant, touched);
  } catch (...) {
    // Must run before the rethrow, otherwise the terms gathered up to the failure would be lost to
    // the caller.
    fold();
    throw;
  }
  fold();
}

// Converts element by element and keeps the order; an empty list gives an empty vector.
std::vector<Value> list_items(G& g, py::handle list) {
  std::vector<Value> out;
  for (py::handle item : list) out.push_back(node_arg(g, item));
  return out;
}


// Objective vector.
void bind_objective_vector(py::class_<Generator>& core) {
  core.def(
      "_accumulate_objective",
      [](py::object self, py::object expr, py::object c) {
        G& g = enter(self);
        // The expression is converted before the vector is read, so a node that fails to convert
        // leaves c as it was. The other objective bindings keep the same order.
        Value e = node_arg(g, expr);
        with_caller_vector(c, [&](std::vector<double>& v) { accumulate_objective(g, e, v); });
      },
      py::arg("expr"), py::arg("c"));
  core.def(
      "_accumulate_objective_sum",
      [](py::object self, py::object expr, py::object c, py::object sign) {
        G& g = enter(self);
        // The sign is turned into a double once here, so a bad sign is reported before the
        // expression is looked at.
        double s = float_arg(sign, "sign");
        Value e = node_arg(g, expr);
        with_caller_vector(c, [&](std::vector<double>& v) { accumulate_objective_sum(g, e, v, s); });
      },
      py::arg("expr"), py::arg("c"), py::arg("sign") = 1.0);
  core.def(
      "_accumulate_objective_binop",
      [](py::object self, py::object expr, py::object c) {
        G& g = enter(self);
        Value e = node_arg(g, expr);
        with_caller_vector(c, [&](std::vector<double>& v) { accumulate_objective_binop(g, e, v); });
      },
      py::arg("expr"), py::arg("c"));
  // Filters and checks the whole coefficient map first and touches the vector only afterwards, so
  // a rejected coefficient leaves the vector unchanged.
  core.def(
      "_update_vector_from_coef_dict",
      [](py::object self, py::object coef_dict, py::object vector, py::object op) {
        check_arg(coef_dict, "coef_dict", PyKind::Dict);
        check_arg(vector, "vector", PyKind::List);
        check_arg(op, "op", PyKind::Str, /*allow_none=*/true);
        G& g = enter(self);
        LinearForm f;
        for (auto [k, v] : py::reinterpret_borrow<py::dict>(coef_dict)) {
          // Only string keys can name a column; others are passed over without an error.
          if (!PyUnicode_Check(k.ptr())) continue;
          std::string name = k.cast<std::string>();
          // Names without a column are dropped before their value is looked at, so a non-numeric
          // value under such a name raises nothing.
          if (!column_model(g).var_indices->contains(name)) continue;
          // bool is a subclass of int in Python and therefore passes this check, with True
          // counting as 1.0. The message copies the one Python gives for adding such a value to a
          // float.
          if (!PyFloat_Check(v.ptr()) && !PyLong_Check(v.ptr()))
            throw py::type_error(std::string("unsupported operand type(s) for +: 'float' and '") +
                                 Py_TYPE(v.ptr())->tp_name + "'");
          double coef = PyFloat_AsDouble(v.ptr());
          if (coef == -1.0 && PyErr_Occurred()) throw py::error_already_set();  // an int past the float range
          f.coefs.set(name, coef);
        }
        // Overwrite applies when op is None and also for any string other than "+" or "-".
        VectorOp vop = VectorOp::Overwrite;
        if (!op.is_none()) {
          std::string o = op.cast<std::string>();
          if (o == "+") vop = VectorOp::Add;
          else if (o == "-") vop = VectorOp::Subtract;
        }
        with_caller_vector(vector,
                           [&](std::vector<double>& v) { update_vector_from_coefs(column_model(g), f, v, vop); });
      },
      py::arg("coef_dict"), py::arg("vector"), py::arg("op") = py::none());
}

// Bound tightening.
void bind_bound_tightening(py::class_<Generator>& core) {
  // Tightens native copies of the bounds and then stores the results into the caller's own pair
  // objects, so the caller reads the outcome from bounds; the method itself returns None.
  core.def(
      "_tighten_bounds_from_constraints",
      [](py::object self, py::object bounds, py::object var_names, py::object var_indices, py::object constraints) {
        check_arg(bounds, "bounds", PyKind::List);
        check_arg(var_names, "var_names", PyKind::List);
        check_arg(var_indices, "var_indices", PyKind::Dict);
        check_arg(constraints, "constraints", PyKind::List);
        G& g = enter(self);
        // One converter serves all the bounds of this call.
        FromPython conv(&model_conv(g));
        std::vector<py::object> pairs;
        ColumnBounds bnds;
        for (py::handle pair : bounds) {
          py::object lo = py::reinterpret_steal<py::object>(PySequence_GetItem(pair.ptr(), 0));
          if (!lo) throw py::error_already_set();
          py::object hi = py::reinterpret_steal<py::object>(PySequence_GetItem(pair.ptr(), 1));
          if (!hi) throw py::error_already_set();
          // Keeps each pair itself, not a copy, because the new bounds are stored into these same
          // objects further down. pairs[i] and bnds[i] describe the same column.
          pairs.push_back(py::reinterpret_borrow<py::object>(pair));
          bnds.push_back(Bound{conv.convert(lo), conv.convert(hi)});
        }
        ColumnIndex columns;
        for (auto [k, v] : py::reinterpret_borrow<py::dict>(var_indices)) {
          // Non-string keys cannot be looked up by column name and are left out of the index.
          if (!PyUnicode_Check(k.ptr())) continue;
          columns.set(k.cast<std::string>(), py::reinterpret_steal<py::int_>(PyNumber_Index(v.ptr())).cast<int64_t>());
        }
        // Copy from before tightening, needed to tell which ends moved.
        ColumnBounds before = bnds;
        // If this throws, nothing has been stored yet and the caller's pairs keep their old
        // bounds.
        tighten_bounds(g, bnds, columns, node_arg(g, constraints));
        for (size_t i = 0; i < pairs.size(); ++i) {
          // Unchanged bounds are written back as the very objects they were.
          const Bound now = bnds[i], was = before[i];
          // Each end is decided separately. When [0, 10] is tightened to an upper bound of 4, the
          // lower slot gets its original object back and only the upper slot gets a new one.
          py::object lo = now.lo.same(was.lo) ? pairs[i][py::int_(0)] : to_python(now.lo);
          py::object hi = now.hi.same(was.hi) ? pairs[i][py::int_(1)] : to_python(now.hi);
          // Both slots are assigned even when neither bound moved, so each pair has to be mutable:
          // a list works, a tuple raises a TypeError.
          if (PyObject_SetItem(pairs[i].ptr(), py::int_(0).ptr(), lo.ptr()) < 0) throw py::error_already_set();
          if (PyObject_SetItem(pairs[i].ptr(), py::int_(1).ptr(), hi.ptr()) < 0) throw py::error_already_set();
        }
      },
      py::arg("bounds"), py::arg("var_names"), py::arg("var_indices"), py::arg("constraints"));
}

// Linear sums.
void bind_linear_sums(py::class_<Generator>& core) {
  // Returns a new (coefficients, constant) tuple, unlike the two methods after it, which add into
  // a map and a box supplied by the caller.
  core.def(
      "_accumulate_sum_to_dict",
      [](py::object self, py::object expr, py::object env, py::object sign) {
        check_arg(env, "env", PyKind::Dict, /*allow_none=*/true);
        double s = float_arg(sign, "sign");
        G& g = enter(self);
        LinearSide side = accumulate_sum_to_dict(g, node_arg(g, expr), node_arg(g, env), s);
        return py::make_tuple(side_coefs_to_python(side.coefs), py::float_(side.constant));
      },
      py::arg("expr"), py::arg("env"), py::arg("sign") = 1);
  // Adds the sum into coef_dict and const_ref[0]. The native call fills fresh targets, and
  // accumulate_for_caller adds these to what the caller already has.
  core.def(
      "_accumulate_sum_expr",
      [](py::object self, py::object expr, py::object env, py::object coef_dict, py::object sign,
         py::object const_ref) {
        check_arg(env, "env", PyKind::Dict, /*allow_none=*/true);
        double s = float_arg(sign, "sign");
        G& g = enter(self);
        Value e = node_arg(g, expr), en = node_arg(g, env);
        accumulate_for_caller(coef_dict, const_ref, [&](SideCoefs& coefs, double& constant, bool& touched) {
          // The constant arrives as 0.0, and comparing with this value shows whether the sum
          // contributed to it.
          double before = constant;
          try {
            accumulate_sum_expr(g, e, en, coefs, s, constant);
          } catch (...) {
            // After a failure the box is updated only if the constant had already moved; the
            // coefficients gathered so far are folded in either case.
            touched = constant != before;
            throw;
          }
          // Coefficients alone also count as a touch, and then 0.0 is added to the box: a caller's
          // [3] becomes [3.0]. A sum that yields no entries and no constant leaves the box alone.
          touched = constant != before || !coefs.empty();
        });
      },
      py::arg("expr"), py::arg("env"), py::arg("coef_dict"), py::arg("sign"), py::arg("const_ref"));
  core.def(
      "_accumulate_binop_with_sum",
      [](py::object self, py::object expr, py::object env, py::object coef_dict, py::object sign,
         py::object const_ref) {
        check_arg(env, "env", PyKind::Dict, /*allow_none=*/true);
        double s = float_arg(sign, "sign");
        G& g = enter(self);
        Value e = node_arg(g, expr), en = node_arg(g, env);
        accumulate_for_caller(coef_dict, const_ref, [&](SideCoefs& coefs, double& constant, bool& touched) {
          accumulate_binop_with_sum(g, e, en, coefs, s, constant);
          // A normal return always updates the box, even when the added constant is 0.0, so an int
          // held there becomes a float.
          touched = true;
        });
      },
      py::arg("expr"), py::arg("env"), py::arg("coef_dict"), py::arg("sign"), py::arg("const_ref"));
}

// Intervals, big-M values and strict comparisons.
void bind_intervals_and_big_m(py::class_<Generator>& core) {
  core.def(
      "_var_bounds_safe",
      [](py::object self, py::object node) {
        check_arg(node, "node", PyKind::Dict);
        G& g = enter(self);
        // Needs only the model input, while the linear variant below takes the whole generator.
        return interval_to_python(var_bounds_safe(model_input(g), node_arg(g, node)));
      },
      py::arg("node"));
  core.def(
      "_linear_bounds_safe",
      [](py::object self, py::object node) {
        check_arg(node, "node", PyKind::Dict);
        G& g = enter(self);
        return interval_to_python(linear_bounds_safe(g, node_arg(g, node)));
      },
      py::arg("node"));
  core.def(
      "_big_m_for_comparison",
      [](py::object self, py::object comp, py::object env) {
        check_arg(comp, "comp", PyKind::Dict);
        check_arg(env, "env", PyKind::Dict, /*allow_none=*/true);
        G& g = enter(self);
        return big_m_for_comparison(g, node_arg(g, comp), node_arg(g, env));
      },
      py::arg("comp"), py::arg("env") = py::none());
  // Static, since the result depends on its arguments alone and no generator state is entered.
  core.def_static(
      "_strict_adjusted_rhs",
      [](py::object op, py::object rhs_value, py::object integral) {
        check_arg(op, "op", PyKind::Str);
        double rhs = float_arg(rhs_value, "rhs_value");
        // integral is read by truthiness, so any Python object will do, and it can be passed only
        // by keyword. Operator and right side come back together because they have to be used as a
        // pair.
        auto [o, v] = strict_adjusted_rhs(op.cast<std::string>(), rhs, truth_arg(integral.ptr()));
        return py::make_tuple(py::str(o), py::float_(v));
      },
      py::arg("op"), py::arg("rhs_value"), py::kw_only(), py::arg("integral") = false);
}

// Auxiliary columns and rows.
void bind_auxiliary_columns_and_rows(py::class_<Generator>& core) {
  // Registers a new column under a name that is still free and returns that name with its
  // position. Callers must use the returned name, since it can differ from base_name.
  core.def(
      "_add_variable",
      [](py::object self, py::object base_name, py::object lower, py::object upper) {
        G& g = enter(self);
        std::string base = py::str(base_name);
        std::string name = base;
        // Tries base, then base_1, base_2 and so on until a name is free. If "y" and "y_1" are
        // taken, the new column is called "y_2".
        for (int64_t k = 1; column_model(g).var_indices->contains(name); ++k) name = base + "_" + std::to_string(k);
        // Read before the push, so the old length is the position the new name will get: with 5
        // columns present, the index is 5.
        int64_t idx = static_cast<int64_t>(column_model(g).var_names.size());
        column_model(g).var_names.push_back(name);
        // The name list and the index have to change together, because later lookups go from name
        // to position through this map.
        column_model(g).var_indices->set(name, idx);
        CallerAttributes& attrs = *g.caller_attributes;
        // The two lists grow together or not at all, which keeps their lengths in step. The bounds
        // are appended as the objects the caller passed, without conversion.
        if (!attrs.lower_bounds.is_none() && !attrs.upper_bounds.is_none()) {
          attrs.lower_bounds.attr("append")(lower);
          attrs.upper_bounds.attr("append")(upper);
        }
        return py::make_tuple(py::str(name), py::int_(idx));
      },
      py::arg("base_name"), py::arg("lower") = 0.0, py::arg("upper") = 1.0);
  // Builds a dense row with one slot per current column, so a row made before a column is added is
  // shorter than one made after it.
  core.def(
      "_make_constraint_row",
      [](py::object self, py::object coef_dict) {
        G& g = enter(self);
        // A list created with a size has empty slots, so each must be filled before other Python
        // code can see the row. PyList_SET_ITEM takes over the reference to the new float.
        py::list row(column_model(g).var_names.size());
        for (size_t i = 0; i < column_model(g).var_names.size(); ++i)
          PyList_SET_ITEM(row.ptr(), i, PyFloat_FromDouble(0.0));
        // Calls items() on the object, so any mapping that offers it is accepted, not just a dict.
        py::object items = coef_dict.attr("items")();
        for (py::handle kv : items) {
          py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
          py::object name = pair[0];
          if (!PyUnicode_Check(name.ptr())) continue;
          const int64_t* col = column_model(g).var_indices->find(name.cast<std::string>());
          // An unknown name or a position outside the row contributes nothing and raises no error.
          if (!col || *col < 0 || static_cast<size_t>(*col) >= column_model(g).var_names.size()) continue;
          py::object old = row[*col];
          // Adds instead of assigning, so two names that map to the same column sum up: 2 and 3
          // give 5.0. Python does the addition, so the value can be any type that adds to a float.
          py::object sum = py::reinterpret_steal<py::object>(PyNumber_InPlaceAdd(old.ptr(), py::object(pair[1]).ptr()));
          if (!sum) throw py::error_already_set();
          row[*col] = sum;
        }
        return row;
      },
      py::arg("coef_dict"));
  core.def(
      "_is_linear_comparison",
      [](py::object self, py::object node) {
        check_arg(node, "node", PyKind::Dict);
        G& g = enter(self);
        // The generator is needed only to convert the node; the test itself looks at the node
        // alone.
        return is_linear_comparison(node_arg(g, node));
      },
      py::arg("node"));
  core.def(
      "_flatten_bool",
      [](py::object self, py::object node, py::object target_type) {
        check_arg(target_type, "target_type", PyKind::Str);
        G& g = enter(self);
        // flatten_bool appends to this vector, and the returned list keeps the order in which it
        // did so.
        std::vector<Value> leaves;
        flatten_bool(node_arg(g, node), target_type.cast<std::string>(), leaves);
        py::list out;
        for (const Value& v : leaves) out.append(to_python(v));
        return out;
      },
      py::arg("node"), py::arg("target_type"));
  // Returns nothing to Python; the native call receives the generator together with the converted
  // comparisons. The conjunction below follows the same pattern.
  core.def(
      "_linearize_or",
      [](py::object self, py::object comparisons, py::object env) {
        check_arg(comparisons, "comparisons", PyKind::List);
        check_arg(env, "env", PyKind::Dict, /*allow_none=*/true);
        G& g = enter(self);
        linearize_or(g, list_items(g, comparisons), node_arg(g, env));
      },
      py::arg("comparisons"), py::arg("env") = py::none());
  core.def(
      "_expand_and",
      [](py::object self, py::object comparisons, py::object env) {
        check_arg(comparisons, "comparisons", PyKind::List);
        check_arg(env, "env", PyKind::Dict, /*allow_none=*/true);
        G& g = enter(self);
        expand_and(g, list_items(g, comparisons), node_arg(g, env));
      },
      py::arg("comparisons"), py::arg("env") = py::none());
}

}  // namespace

// Attaches the methods to an already created class object, group by group.
void bind_linear_operations(py::class_<Generator>& core) {
  bind_objective_vector(core);
  bind_bound_tightening(core);
  bind_linear_sums(core);
  bind_intervals_and_big_m(core);
  bind_auxiliary_columns_and_rows(core);
}

}  // namespace tarvo::scipy
