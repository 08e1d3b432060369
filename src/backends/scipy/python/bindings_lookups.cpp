// Python face of the lookups, index texts, iterators and tuple fields of
// SciPyCSCCodeGenerator.
#include "common/python/argcheck.hpp"
#include "common/python/pyconvert.hpp"
#include "backends/scipy/linear_form.hpp"
#include "backends/scipy/python/bindings.hpp"
#include "backends/scipy/tuple_fields.hpp"
#include "backends/scipy/error_kinds.hpp"
#include "backends/scipy/evaluation.hpp"
#include "backends/scipy/iterators.hpp"
#include "backends/scipy/lookups.hpp"
#include "backends/scipy/state/build_mode.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

namespace {

// Fixed order that Python callers unpack: is_variable first, then the value, then is_symbolic.
py::object result_to_python(const LookupResult& r) {
  return py::make_tuple(py::bool_(r.is_variable), to_python(r.value), py::bool_(r.is_symbolic));
}

// The index list argument: a list or None.
struct IndexArg {
  // Owns the converted list that ptr points into, so the IndexArg must stay alive for as long as
  // ptr is used. The callers below keep it as a local across the native call.
  Value list;
  // Null means that no indices were given, which is kept distinct from an empty list, where it
  // points to an empty vector.
  const std::vector<Value>* ptr = nullptr;
  IndexArg(Generator& g, py::handle h) {
    if (h.is_none()) return;
    list = node_arg(g, h);
    ptr = &list.items();
  }
};

// Makes a new list in the same order, converting each value on its own.
py::list values_list(const std::vector<Value>& xs) {
  py::list out;
  for (const Value& v : xs) out.append(to_python(v));
  return out;
}

// Turns lists into tuples at every depth so that an index made of hashable parts can serve as a
// dict key: [1, [2, 3]] becomes (1, (2, 3)). Anything that is neither a list nor a tuple comes
// back as the same object.
py::object normalize_index_py(py::handle idx) {
  if (PyList_Check(idx.ptr()) || PyTuple_Check(idx.ptr())) {
    // Nesting depth is up to the caller, and a list can even contain itself, so the recursion is
    // guarded.
    RecursionGuard guard(" while normalising an index");
    py::list items;
    for (py::handle e : idx) items.append(normalize_index_py(e));
    return py::tuple(items);
  }
  return py::reinterpret_borrow<py::object>(idx);
}

}  // namespace

void bind_lookup_operations(py::class_<Generator>& core) {
  using G = Generator;

  // Settles the missing-value flag and then goes through the Python attribute _resolve_param_value
  // rather than calling the native function directly.
  core.def(
      "_lookup_var_or_param",
      [](py::object self, py::object name, py::object indices, py::object env, py::object dflt) {
        check_arg(name, "name", PyKind::Str);
        check_arg(indices, "indices", PyKind::List, /*allow_none=*/true);
        check_arg(env, "env", PyKind::Dict, /*allow_none=*/true);
        G& g = enter(self);
        // A positive missing_tolerant_depth turns the zero default on even if the caller passed
        // False.
        bool flag = truth_arg(dflt.ptr()) || build_mode(g).missing_tolerant_depth > 0;
        // Whatever the object holds under this name answers: the method, or a replacement.
        py::object fn = self.attr("_resolve_param_value");
        py::object r = fn(name, indices, env, py::bool_(flag));
        // A replacement method can return anything, so the result is checked to be a tuple before
        // it is handed on.
        check_result(r, PyKind::Tuple);
        return r;
      },
      py::arg("name"), py::arg("indices") = py::none(), py::arg("env") = py::none(),
      py::arg("default_zero_if_missing") = false);
  core.def(
      "_resolve_param_value",
      [](py::object self, py::object name, py::object indices, py::object env, py::object dflt) {
        check_arg(name, "name", PyKind::Str);
        check_arg(indices, "indices", PyKind::List, /*allow_none=*/true);
        check_arg(env, "env", PyKind::Dict, /*allow_none=*/true);
        G& g = enter(self);
        // Must outlive the native call below, which receives only the pointer into it.
        IndexArg ind(g, indices);
        return result_to_python(
            resolve_param_value(g, node_arg(g, name), ind.ptr, node_arg(g, env), truth_arg(dflt.ptr())));
      },
      py::arg("name"), py::arg("indices") = py::none(), py::arg("env") = py::none(),
      py::arg("default_zero_if_missing") = false);
  // Gives None when the native lookup has no result, so callers must test for that before
  // unpacking the tuple.
  core.def(
      "_resolve_variable",
      [](py::object self, py::object name, py::object indices) -> py::object {
        check_arg(name, "name", PyKind::Str);
        check_arg(indices, "indices", PyKind::List, /*allow_none=*/true);
        G& g = enter(self);
        IndexArg ind(g, indices);
        auto r = resolve_variable(g, node_arg(g, name), ind.ptr);
        return r ? result_to_python(*r) : py::none();
      },
      py::arg("name"), py::arg("indices"));
  core.def(
      "_resolve_parameter",
      [](py::object self, py::object name, py::object indices, py::object env, py::object dflt) {
        check_arg(name, "name", PyKind::Str);
        check_arg(indices, "indices", PyKind::List, /*allow_none=*/true);
        // Unlike in the two general lookups above, env is required here and None is refused.
        check_arg(env, "env", PyKind::Dict);
        G& g = enter(self);
        IndexArg ind(g, indices);
        return result_to_python(
            resolve_parameter(g, node_arg(g, name), ind.ptr, node_arg(g, env), truth_arg(dflt.ptr())));
      },
      py::arg("name"), py::arg("indices"), py::arg("env"), py::arg("default_zero_if_missing") = false);
  core.def(
      "_resolve_ast_parameter",
      [](py::object self, py::object name, py::object indices) {
        check_arg(name, "name", PyKind::Str);
        check_arg(indices, "indices", PyKind::List, /*allow_none=*/true);
        G& g = enter(self);
        IndexArg ind(g, indices);
        // Works from the model input alone, with no environment and no default for missing values.
        return result_to_python(resolve_ast_parameter(model_input(g), node_arg(g, name), ind.ptr));
      },
      py::arg("name"), py::arg("indices"));
  core.def_static("normalize_index", [](py::object idx) { return normalize_index_py(idx); }, py::arg("idx"));

  core.def(
      "_eval_index",
      [](py::object self, py::object idx, py::object env) -> py::object {
        check_arg(env, "env", PyKind::Dict);
        G& g = enter(self);
        // Only strings are evaluated; any other index, such as an int or a tuple, is returned as
        // the very object that was passed in.
        if (!PyUnicode_Check(idx.ptr())) return idx;
        return to_python(eval_index(model_input(g), node_arg(g, idx), node_arg(g, env)));
      },
      py::arg("idx"), py::arg("env"));

  // Returns the loop variables and, as a second list, one list of values per range, leaving it to
  // the caller to combine them.
  core.def(
      "_unroll_iterators",
      [](py::object self, py::object iterators, py::object env) {
        check_arg(iterators, "iterators", PyKind::List);
        check_arg(env, "env", PyKind::Dict, /*allow_none=*/true);
        G& g = enter(self);
        auto [vars, ranges] = unroll_iterators(g, node_arg(g, iterators), node_arg(g, env));
        py::list pyranges;
        for (const Value& r : ranges) pyranges.append(values_list(r.items()));
        return py::make_tuple(values_list(vars), pyranges);
      },
      py::arg("iterators"), py::arg("env") = py::none());
  // Walks all combinations before returning, so the caller gets a complete list of (environment,
  // values) pairs and not a lazy generator.
  core.def(
      "_iterate_iterators_dynamic",
      [](py::object self, py::object iterators, py::object outer_env) {
        check_arg(iterators, "iterators", PyKind::List);
        check_arg(outer_env, "outer_env", PyKind::Dict);
        G& g = enter(self);
        py::list out;
        walk_iterators_dynamic(
            g, node_arg(g, iterators), node_arg(g, outer_env), [&](const Value& env, const std::vector<Value>& values) {
              // Each step gets its own dict, so changing one returned environment does not affect
              // the others.
              py::dict d;
              env.map().for_each([&](const Value& k, const Value& v) { d[to_python(k)] = to_python(v); });
              out.append(py::make_tuple(d, to_python(Value::tuple(values))));
            });
        return out;
      },
      py::arg("iterators"), py::arg("outer_env"));
  // Binds the loop variables to one index tuple and evaluates the index condition under these
  // bindings. The extended environment is returned even when the term is to be left out.
  core.def(
      "_should_include_sum_term",
      [](py::object self, py::object loop_vars, py::object idx_tuple, py::object tuple_set_names, py::object env,
         py::object index_constraint, py::object expr, py::object eval_env) {
        check_arg(loop_vars, "loop_vars", PyKind::List);
        check_arg(idx_tuple, "idx_tuple", PyKind::Tuple);
        // Requires exactly the type set: a frozenset or a subclass of set is refused.
        if (Py_TYPE(tuple_set_names.ptr()) != &PySet_Type)
          throw py::type_error("Argument 'tuple_set_names' has incorrect type (expected set, got " +
                               std::string(Py_TYPE(tuple_set_names.ptr())->tp_name) + ")");
        check_arg(env, "env", PyKind::Dict);
        check_arg(index_constraint, "index_constraint", PyKind::Dict, /*allow_none=*/true);
        check_arg(expr, "expr", PyKind::Dict);
        check_arg(eval_env, "eval_env", PyKind::Dict, /*allow_none=*/true);
        G& g = enter(self);
        // Works on a shallow copy, so the loop variables do not leak into the caller's env.
        py::dict env2 = py::reinterpret_steal<py::dict>(PyDict_Copy(env.ptr()));
        py::list vars = loop_vars;
        py::tuple vals = idx_tuple;
        // Pairs up to the shorter length: variables i and j with values (1, 2, 3) bind i=1 and
        // j=2, and the 3 is ignored.
        size_t n = std::min(py::len(vars), py::len(vals));
        for (size_t i = 0; i < n; ++i) {
          py::object var = vars[i];
          py::object val = vals[i];
          int in = PySet_Contains(tuple_set_names.ptr(), var.ptr());
          // A negative result means the lookup itself raised, for example on an unhashable
          // variable, and is not the same as absent.
          if (in < 0) throw py::error_already_set();
          // Variables over tuple sets must hold tuples, so a list [1, 2] becomes (1, 2). A value
          // that is not iterable, such as an int, raises a TypeError here.
          if (in && !PyTuple_Check(val.ptr())) val = py::tuple(val);
          env2[var] = val;
        }
        bool include = true;
        if (!index_constraint.is_none()) {
          try {
            LinearForm f = eval_expr(g, node_arg(g, index_constraint), node_arg(g, env2));
            // Only the constant part of the evaluated condition decides, by truthiness: 0 drops
            // the term and 1 keeps it.
            include = f.constant.truthy();
          } catch (...) {
            // An ordinary evaluation error keeps the term instead of dropping it; any other
            // exception is passed on.
            if (!is_ordinary_error(std::current_exception())) throw;
            include = true;
          }
        }
        return py::make_tuple(env2, py::bool_(include));
      },
      py::arg("loop_vars"), py::arg("idx_tuple"), py::arg("tuple_set_names"), py::arg("env"),
      py::arg("index_constraint"), py::arg("expr"), py::arg("eval_env") = py::none());

  core.def(
      "_resolve_tuple_field",
      [](py::object self, py::object tuple_type, py::object field, py::object tuple_val) {
        G& g = enter(self);
        return to_python(
            resolve_tuple_field(model_input(g), node_arg(g, tuple_type), node_arg(g, field), node_arg(g, tuple_val)));
      },
      py::arg("tuple_type"), py::arg("field"), py::arg("tuple_val"));
  core.def(
      "_resolve_tuple_index_varname",
      [](py::object self, py::object vname) -> py::object {
        check_arg(vname, "vname", PyKind::Str);
        G& g = enter(self);
        auto r = resolve_tuple_index_varname(column_model(g), vname.cast<std::string>());
        // Tests whether there is a result, not its value, so column 0 is returned as 0 and not as
        // None.
        return r ? py::object(py::int_(*r)) : py::none();
      },
      py::arg("vname"));
  core.def(
      "_get_tuple_set_names",
      [](py::object self, py::object iterators) {
        G& g = enter(self);
        Value its = node_arg(g, iterators);
        // A Python set, so a name that occurs for several iterators appears once and the order is
        // not kept.
        py::set out;
        for (const Value& v : get_tuple_set_names(model_input(g), its)) out.add(to_python(v));
        return out;
      },
      py::arg("iterators"));
}

}  // namespace tarvo::scipy
