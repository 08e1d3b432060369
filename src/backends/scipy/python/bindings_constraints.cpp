// Python face of the constraint pass: the dispatcher for one constraint node
// and the recognisers and encoders of its forms, each under its own name.
// Operations that write rows take the build state or build context they
// write into; operations that evaluate run in the pass's symbolic mode.
#include <algorithm>

#include "common/python/argcheck.hpp"
#include "common/python/pyconvert.hpp"
#include "backends/scipy/constraints/recognisers.hpp"
#include "backends/scipy/linear_side.hpp"
#include "backends/scipy/python/bindings.hpp"
#include "backends/scipy/python/sparse_rows_py.hpp"
#include "backends/scipy/constraints/constraint_pass.hpp"
#include "backends/scipy/constraints/dispatch_helpers.hpp"
#include "backends/scipy/state/column_lookup.hpp"
#include "backends/scipy/state/model_reads.hpp"
#include "backends/scipy/form_parts.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace py = pybind11;

namespace tarvo::scipy {

namespace {

using G = Generator;

// Exposes the constraint pass to Python so that single steps of it can be called under their own
// names. A binding enters the generator behind `self`, turns its Python arguments into native
// values with node_arg, calls one native function and converts what comes back, if anything.
// Bindings given a `ctx` or `state` work on the caller's own build object and create none, so
// successive calls on one object build on each other. A context is accepted here only if it is a
// BuildContext whose state is set; otherwise a TypeError is raised before the native code can
// follow the pointer.
BuildContext& context_of(py::handle obj) {
  if (!py::isinstance<BuildContext>(obj))
    throw py::type_error(std::string("Argument 'ctx' has incorrect type (expected _ConstraintBuildContext, got ") +
                         Py_TYPE(obj.ptr())->tp_name + ")");
  BuildContext& ctx = obj.cast<BuildContext&>();
  if (!ctx.state)
    throw py::type_error(std::string("Argument 'state' has incorrect type (expected _ConstraintBuildState, got ") +
                         host_type_name(ctx.state_obj) + ")");
  return ctx;
}

// The environment argument: a dict, or None for the empty environment.
Value env_arg(G& g, py::handle env) {
  // The type is checked before conversion, so a wrong `env` raises under its argument name. None
  // becomes a new empty map, which gives the native functions a map to look names up in whether or
  // not the caller passed one.
  check_arg(env, "env", PyKind::Dict, /*allow_none=*/true);
  return env.is_none() ? Value::new_map() : node_arg(g, env);
}

// The parts as the constraint pass hands them on: truth values over columns
// read as the relations to encode.
FormParts in_pass(G& g) { return FormParts(g).symbolic(); }

// Conversion alone: no test for an absent value is made here, so what Python sees for one is
// decided by to_python.
py::object or_none(const Value& v) { return to_python(v); }

// Gives the pair (coefs, constant). A coefficient is keyed by int when its entry addresses a
// column by number and by str when it goes by name. Entries of 2.0 on column 3 and -1.0 on "x"
// with constant 5 become ({3: 2.0, "x": -1.0}, 5.0). `_add_row` reads a dict of the same form.
py::object side_to_python(const LinearSide& side) {
  py::dict coefs;
  for (const SideCoefs::Entry& e : side.coefs.entries()) {
    // Both branches are wrapped in py::object because the conditional operator needs one common
    // type, and int_ and str have none.
    py::object key = e.by_column ? py::object(py::int_(e.column)) : py::object(py::str(e.name));
    // This assigns and does not add up: if two entries had the same key, the last would win. A
    // column given once by number and once by name keeps two separate keys.
    coefs[key] = py::float_(e.coef);
  }
  return py::make_tuple(coefs, py::float_(side.constant));
}

py::object weighted_to_python(const WeightedSum& w) {
  // No match is None, and a match is always a triple, so callers can test for None and then
  // unpack.
  if (!w) return py::none();
  return py::make_tuple(to_python(std::get<0>(*w)), to_python(std::get<1>(*w)), to_python(std::get<2>(*w)));
}

// A unary node test bound under `name`.
template <class F>
void node_test(py::class_<Generator>& core, const char* name, const char* arg, F&& test) {
  // The test is captured by copy because the binding outlives this call. It receives the generator
  // even when it looks only at the node, which lets one wrapper serve both kinds. `arg` becomes
  // the Python keyword, so changing it breaks callers that pass the node by name.
  core.def(
      name,
      [test](py::object self, py::object node) {
        // Entering comes first because node_arg needs the generator to share its known nodes.
        G& g = enter(self);
        return test(g, node_arg(g, node));
      },
      py::arg(arg));
}


// The test of a boolean literal, bound under two names.
const auto bool_literal_test = [](G&, const Value& n) { return is_bool_literal(n); };

// The dispatcher.
void bind_dispatcher(py::class_<Generator>& core) {
  // Returns None: the outcome of the dispatch is found in the build state held by `ctx`.
  core.def(
      "_handle_constraint",
      [](py::object self, py::object ctx, py::object constr, py::object env) {
        G& g = enter(self);
        BuildContext& c = context_of(ctx);
        // A statement of its own, since C++ leaves the evaluation order of call arguments open.
        // This way `ctx` and then `env` are checked before the constraint node is converted, and a
        // wrong type raises before dispatch has started.
        Value e = env_arg(g, env);
        handle_constraint(in_pass(g), c, node_arg(g, constr), e);
      },
      py::arg("ctx"), py::arg("constr"), py::arg("env") = py::none(),
      "Dispatches one constraint node into the build state of `ctx`, as the constraint pass does.");
}

// Shape predicates of the early forms.
void bind_early_form_predicates(py::class_<Generator>& core) {
  // Two names of one operation (the early forms' and the counts' spelling).
  auto unwrap = [](G&, const Value& n) { return or_none(unwrap_paren(n)); };
  // The two bindings differ only in their keyword, `n` here and `node` in the next one.
  node_test(core, "_unwrap_paren", "n", unwrap);
  node_test(core, "_unwrap", "node", unwrap);
  node_test(core, "_is_simple_comparison", "n", [](G&, const Value& n) { return is_simple_comparison(n); });
  node_test(core, "_is_bool_tree", "node", [](G&, const Value& n) { return is_bool_tree(n); });
  core.def(
      "_is_tautology_bool_aux",
      [](py::object self, py::object op, py::object r) {
        G& g = enter(self);
        // An operator that is not a str is answered with False and `r` is not even converted. This
        // differs from `_emit_consequent`, where check_arg raises for the same input.
        if (!PyUnicode_Check(op.ptr())) return false;
        return is_tautology_bool_aux(op.cast<std::string>(), node_arg(g, r));
      },
      py::arg("op"), py::arg("r"));
  node_test(core, "_is_bool_expr", "e", [](G&, const Value& n) { return is_bool_expr(n); });
  node_test(core, "_is_var", "n", [](G&, const Value& n) { return is_var_node(n); });
  node_test(core, "_is_num", "n", [](G&, const Value& n) { return is_num_node(n); });
}

// Sums of comparisons.
void bind_comparison_sums(py::class_<Generator>& core) {
  core.def(
      "_detect_sum_of_comparisons",
      [](py::object self, py::object left, py::object right, py::object op, py::object env) -> py::object {
        G& g = enter(self);
        // None becomes a null Value here and not the empty map env_arg would give, so the detector
        // receives different values for a missing environment and for an empty one.
        Value e = env.is_none() ? Value() : env_arg(g, env);
        SumOfComparisons s = detect_sum_of_comparisons(g, node_arg(g, left), node_arg(g, right), node_arg(g, op), e);
        // A miss has the same five places as a match, so callers can unpack first and test the
        // leading flag afterwards.
        if (!s.match) return py::make_tuple(false, py::none(), py::none(), py::none(), py::none());
        return py::make_tuple(true, to_python(s.comparison), to_python(s.k), values_to(s.loop_vars),
                              values_to(s.loop_ranges));
      },
      py::arg("left"), py::arg("right"), py::arg("op_sym_top"), py::arg("env") = py::none());
}

// Implication normalisation.
void bind_implication_normalisation(py::class_<Generator>& core) {
  node_test(core, "_is_true", "x", [](G&, const Value& n) { return is_true_literal(n); });
  node_test(core, "_unwrap_bool_eq_true", "node", [](G&, const Value& n) { return to_python(unwrap_bool_eq_true(n)); });
  core.def(
      "_normalize_implication_nodes",
      [](py::object self, py::object ctx, py::object ant, py::object cons, py::object env) {
        G& g = enter(self);
        BuildContext& c = context_of(ctx);
        Value e = env_arg(g, env);
        // Both nodes go through one call, because normalising works on the implication as a pair.
        // It runs with the symbolic parts and the caller's context, as the dispatcher does.
        auto [a, k] = normalize_implication_nodes(in_pass(g), c, node_arg(g, ant), node_arg(g, cons), e);
        return py::make_tuple(to_python(a), to_python(k));
      },
      py::arg("ctx"), py::arg("ant"), py::arg("cons"), py::arg("env") = py::none());
}

// Collected bounds.
void bind_collected_bounds(py::class_<Generator>& core) {
  // Registers the three tightening functions, which share one signature. `core` is captured by
  // reference only because this helper is used up before the function returns; the inner lambda
  // lives on and therefore copies the function pointer.
  auto tighten = [&core](const char* name, void (*fn)(ColumnModel&, const Value&, double)) {
    core.def(
        name,
        [fn](py::object self, py::object symbol, py::object val) {
          G& g = enter(self);
          // The number is converted before the column model is touched, so an unusable `val`
          // raises without changing a bound. The bounds go to the generator's column model, not to
          // a build state, which is why no `state` is taken.
          double v = float_arg(val, "val");
          fn(column_model(g), node_arg(g, symbol), v);
        },
        py::arg("symbol"), py::arg("val"));
  };
  tighten("_tighten_lower_bound", &tighten_lower_bound);
  tighten("_tighten_upper_bound", &tighten_upper_bound);
  tighten("_tighten_bounds", &tighten_collected_bounds);
}

// Implication shape predicates.
void bind_implication_predicates(py::class_<Generator>& core) {
  node_test(core, "_is_zero_number", "n", [](G&, const Value& n) { return is_zero_number(n); });
  core.def(
      "_extract_var_eq_val",
      [](py::object self, py::object node, py::object val) {
        G& g = enter(self);
        return to_python(extract_var_eq_val(node_arg(g, node), node_arg(g, val)));
      },
      py::arg("node"), py::arg("val"));
  // The result goes through to_python, unlike that of `_is_zero_number`, which is returned
  // directly. Callers should not count on a plain bool in spite of the name.
  node_test(core, "_is_single_var_gt_zero", "cnode",
            [](G&, const Value& n) { return to_python(is_single_var_gt_zero(n)); });
  node_test(core, "_is_var_eq_one", "cnode", [](G&, const Value& n) { return to_python(is_var_eq_one(n)); });
  core.def(
      "_var_name",
      [](py::object self, py::object node, py::object env) {
        G& g = enter(self);
        Value e = env_arg(g, env);
        return to_python(var_name(g, node_arg(g, node), e));
      },
      py::arg("node"), py::arg("env") = py::none());
}

// Implication linear encoders.
void bind_implication_encoders(py::class_<Generator>& core) {
  // The expression is encoded in symbolic mode and returned as the (coefs, constant) pair of
  // side_to_python, whose dict can be handed on to `_add_row`.
  core.def(
      "_lin_eq",
      [](py::object self, py::object expr, py::object env) {
        G& g = enter(self);
        Value e = env_arg(g, env);
        return side_to_python(impl_linear(in_pass(g), node_arg(g, expr), e));
      },
      py::arg("expr"), py::arg("env") = py::none());
  // Takes two sides but returns a single (coefs, constant) pair in the form `_lin_eq` uses, so
  // later steps need not know which of the two produced it.
  core.def(
      "_diff_eq",
      [](py::object self, py::object left, py::object right, py::object env) {
        G& g = enter(self);
        Value e = env_arg(g, env);
        return side_to_python(impl_difference(in_pass(g), node_arg(g, left), node_arg(g, right), e));
      },
      py::arg("left"), py::arg("right"), py::arg("env") = py::none());
  core.def(
      "_add_row",
      [](py::object self, py::object state, py::object coef_dict, py::object flag_coef, py::object rhs,
         py::object flag_name) {
        G& g = enter(self);
        auto st = build_state_of(state);
        check_arg(coef_dict, "coef_dict", PyKind::Dict);
        check_arg(flag_name, "flag_name", PyKind::Str);
        double fc = float_arg(flag_coef, "flag_coef");
        double r = float_arg(rhs, "rhs");
        // The coefficients are gathered in a local first. If one in the middle of the dict cannot
        // be read as a float, the call raises before impl_add_row runs and the build state has no
        // partial row.
        SideCoefs coefs;
        for (auto [k, v] : py::reinterpret_borrow<py::dict>(coef_dict)) {
          // The reverse of side_to_python: an int key addresses a column by number, and other keys
          // go by their str() text. {3: 2.0, "x": -1.0} gives column 3 the coefficient 2.0 and the
          // name "x" -1.0. Python bools are ints too, so True would address column 1.
          if (PyLong_Check(k.ptr())) coefs.add_column(k.cast<int64_t>(), float_arg(v, "coef_dict"));
          else coefs.add_name(py::str(k).cast<std::string>(), float_arg(v, "coef_dict"));
        }
        impl_add_row(column_model(g), *st, coefs, fc, r, flag_name.cast<std::string>());
      },
      py::arg("state"), py::arg("coef_dict"), py::arg("flag_coef"), py::arg("rhs"), py::arg("flag_name"));
  // `shift_strict` is a native bool, so pybind11 converts it before the body runs and reports a
  // failure in its own words. The other arguments arrive as plain objects and are checked inside.
  core.def(
      "_emit_consequent",
      [](py::object self, py::object cons_node, py::object op, py::object env, bool shift_strict) {
        G& g = enter(self);
        check_arg(op, "op", PyKind::Str);
        Value e = env_arg(g, env);
        return side_to_python(
            impl_consequent(in_pass(g), node_arg(g, cons_node), op.cast<std::string>(), e, shift_strict));
      },
      py::arg("cons_node"), py::arg("op"), py::arg("env") = py::none(), py::arg("shift_strict") = false);
  // Works on the generator directly and not on the symbolic parts the encoders above use. The
  // interval is returned in the Python form of interval_to_python.
  node_test(core, "_bounds_expr", "expr", [](G& g, const Value& n) { return interval_to_python(impl_bounds(g, n)); });
}

// Weighted boolean sums.
void bind_weighted_boolean_sums(py::class_<Generator>& core) {
  // The early recogniser and the one below are two separate native functions, not two names of one
  // operation, so they must not be merged. Their results have the same form, None or a triple.
  node_test(core, "_weighted_bool_sum_early", "node",
            [](G&, const Value& n) { return weighted_to_python(weighted_bool_sum_early(n)); });
  node_test(core, "_weighted_bool_sum", "node",
            [](G&, const Value& n) { return weighted_to_python(weighted_bool_sum(n)); });
  node_test(core, "_is_composite_boolean", "expr_node", [](G&, const Value& n) { return is_composite_boolean(n); });
  node_test(core, "_is_comparison", "node", [](G&, const Value& n) { return is_comparison(n); });
  node_test(core, "_sum_of_comparisons", "node", [](G&, const Value& n) { return sum_of_comparisons(n); });
  node_test(core, "_is_bool_lit", "node", bool_literal_test);
  node_test(core, "_is_and_or", "node", [](G&, const Value& n) { return is_and_or(n); });
}

// Boolean variable predicates.
void bind_boolean_variable_predicates(py::class_<Generator>& core) {
  // The answer depends on the model input as well as on the node's shape, so the same node may be
  // judged differently under another generator.
  node_test(core, "_is_boolean_var_node", "node",
            [](G& g, const Value& n) { return is_boolean_var_node(model_input(g), n); });
  core.def(
      "_is_number_literal",
      [](py::object self, py::object node, py::object vals) {
        G& g = enter(self);
        std::vector<Value> vs;
        // Each candidate is converted like the node itself, so native values are compared with
        // native values. `vals` may be any iterable, a one-shot iterator included, since it is
        // walked once; something that cannot be iterated raises.
        for (py::handle v : vals) vs.push_back(node_arg(g, v));
        return is_number_literal(node_arg(g, node), vs);
      },
      py::arg("node"), py::arg("vals"));
  node_test(core, "_is_number_01", "node", [](G&, const Value& n) { return is_number_01(n); });
  node_test(core, "_is_bool_literal", "node", bool_literal_test);
  core.def(
      "_is_decl_bool_var",
      [](py::object self, py::object node, py::object env) {
        G& g = enter(self);
        Value e = env_arg(g, env);
        return is_decl_bool_var(g, node_arg(g, node), e);
      },
      py::arg("node"), py::arg("env") = py::none());
  node_test(core, "_is_atomic_bool", "node", [](G&, const Value& n) { return is_atomic_bool(n); });
  core.def(
      "_try_expr",
      [](py::object self, py::object ctx, py::object node, py::object env) -> py::object {
        G& g = enter(self);
        BuildContext& c = context_of(ctx);
        Value e = env_arg(g, env);
        std::optional<std::string> col = try_expr(in_pass(g), c, node_arg(g, node), e);
        // An empty optional becomes None, so a caller must test for None before using the result
        // as a column name.
        return col ? py::object(py::str(*col)) : py::none();
      },
      py::arg("ctx"), py::arg("node"), py::arg("env") = py::none());
  node_test(core, "_collect_sum", "node", [](G& g, const Value& n) -> py::object {
    auto r = collect_sum(g, n);
    // None stands for a node that is not such a sum. Otherwise the pair holds the names as a
    // Python set, in which a repeated name appears once and the order is lost, followed by the
    // second part as converted.
    if (!r) return py::none();
    py::set names;
    for (const std::string& s : r->first) names.add(py::str(s));
    return py::make_tuple(names, to_python(r->second));
  });
}

// The relation row between two columns.
void bind_relation_row(py::class_<Generator>& core) {
  core.def(
      "_emit_bool_relation",
      [](py::object self, py::object state, py::object lhs_var, py::object rhs_var, py::object rel_op) {
        G& g = enter(self);
        auto st = build_state_of(state);
        // The checks come before the casts because a failed pybind11 cast raises a RuntimeError,
        // and its string cast would also let bytes through.
        check_arg(lhs_var, "lhs_var", PyKind::Str);
        check_arg(rhs_var, "rhs_var", PyKind::Str);
        check_arg(rel_op, "rel_op", PyKind::Str);
        return emit_bool_relation(column_model(g), *st, lhs_var.cast<std::string>(), rhs_var.cast<std::string>(),
                                  rel_op.cast<std::string>());
      },
      py::arg("state"), py::arg("lhs_var"), py::arg("rhs_var"), py::arg("rel_op"));
}

// And/or helpers.
void bind_and_or_helpers(py::class_<Generator>& core) {
  core.def(
      "_flatten",
      [](py::object self, py::object op_node, py::object op_type) {
        G& g = enter(self);
        check_arg(op_type, "op_type", PyKind::Str);
        std::vector<Value> out;
        // flatten_chain appends to the vector it is given, so it must start out empty for the list
        // to hold this chain alone.
        flatten_chain(node_arg(g, op_node), op_type.cast<std::string>(), out);
        return values_to(out);
      },
      py::arg("op_node"), py::arg("op_type"));
  core.def(
      "_resolve_var_and_polarity",
      [](py::object self, py::object atom, py::object env) {
        G& g = enter(self);
        Value e = env_arg(g, env);
        auto [name, polarity] = resolve_var_and_polarity(g, node_arg(g, atom), e);
        return py::make_tuple(name, polarity);
      },
      py::arg("atom"), py::arg("env") = py::none());
  // Returns None; what it emits goes into the build state of `ctx`, which must therefore be the
  // context of the constraint being built.
  core.def(
      "_emit_conj",
      [](py::object self, py::object ctx, py::object node, py::object env) {
        G& g = enter(self);
        BuildContext& c = context_of(ctx);
        Value e = env_arg(g, env);
        emit_conj(in_pass(g), c, node_arg(g, node), e);
      },
      py::arg("ctx"), py::arg("node"), py::arg("env") = py::none());
  node_test(core, "_disjuncts", "node_or", [](G&, const Value& n) {
    py::list out;
    // The nesting is kept: the outer list has one entry per conjunction and the inner list holds
    // its members. Conjunctions of a, b and of c alone come out as [[a, b], [c]].
    for (const auto& conj : disjuncts(n)) out.append(values_to(conj));
    return out;
  });
}

}  // namespace

// The groups register distinct names, so their order does not matter. Reusing a name would not
// replace the earlier binding: pybind11 chains both as overloads and tries them in order of
// registration.
void bind_constraint_operations(py::class_<Generator>& core) {
  bind_dispatcher(core);
  bind_early_form_predicates(core);
  bind_comparison_sums(core);
  bind_implication_normalisation(core);
  bind_collected_bounds(core);
  bind_implication_predicates(core);
  bind_implication_encoders(core);
  bind_weighted_boolean_sums(core);
  bind_boolean_variable_predicates(core);
  bind_relation_row(core);
  bind_and_or_helpers(core);
}

}  // namespace tarvo::scipy
