// Checks after parsing: every name is declared before use and used as what
// it is, indices match dimensions, fields exist on tuple types, data-only
// places (ranges, filters, bounds, indices) hold no decision variables;
// decision expressions are expanded where they are used; inline values are
// folded; and the data file is checked against the declarations (names,
// shapes, types, sizes, missing entries). The OPL forms the back ends do
// not take are folded here into forms they do: comprehensions and set
// functions (evaluate.cpp), tuple patterns, generic arrays, asserts,
// if/else on data, min-max objectives; reporting declarations are left out
// with a notice. Every fault is a SemanticFault with the line it concerns.
// Each job is a file of semantics/ over one State; this runs them in order.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "opl/aggregates.hpp"
#include "opl/ast.hpp"
#include "opl/script.hpp"
#include "opl/semantics/data_checks.hpp"
#include "opl/semantics/expressions.hpp"
#include "opl/semantics/folding.hpp"
#include "opl/semantics/lowerings.hpp"
#include "opl/semantics/names.hpp"
#include "opl/semantics/reshape.hpp"
#include "opl/semantics/resolved_names.hpp"
#include "opl/semantics/scripts.hpp"
#include "opl/semantics/state.hpp"

namespace tarvo::opl {

void check_program(Model& model, DataFile& data, bool have_data_text) {
  using namespace sem;
  State st(model, data, have_data_text);
  refuse_nonlinear(st);
  lower_min_max_objective(st);
  lower_aggregates(model, data);
  for (Decl& d : model.decls) assign_kind(d);
  for (Decl& d : model.decls) st.all_decls.emplace(d.name, &d);
  index_data(st);
  for (const DataScript& sc : model.scripts) {
    st.scripts.push_back(parse_data_script(sc));
    for (const std::string& n : st.scripts.back().assigned) st.script_assigned.insert(n);
    for (const std::string& n : st.scripts.back().filled) st.script_filled.insert(n);
  }
  size_t next_assert = 0, next_script = 0;
  // Asserts and execute blocks read the declarations before them, in
  // the order they are written.
  auto catch_up = [&](size_t k) {
    while (true) {
      bool a = next_assert < model.asserts.size() && model.asserts[next_assert].decls_before <= k;
      bool b = next_script < st.scripts.size() && st.scripts[next_script].source->decls_before <= k;
      if (a && (!b || model.asserts[next_assert].line < st.scripts[next_script].source->line)) {
        check_assert(st, model.asserts[next_assert++]);
      } else if (b) {
        run_script(st, st.scripts[next_script++]);
      } else {
        return;
      }
    }
  };
  for (size_t k = 0; k < model.decls.size(); ++k) {
    catch_up(k);
    declare(st, model.decls[k]);
  }
  catch_up(model.decls.size());
  if (model.has_objective) need_number(check_expr(st, model.objective, nullptr), model.objective, "(in the objective)");
  std::vector<std::pair<const Cons*, bool>> outer;
  fold_data_tests(st, model.constraints, outer);
  model.constraints.insert(model.constraints.end(), st.failed_tests.begin(), st.failed_tests.end());
  check_cons_list(st, model.constraints);
  model.constraints.insert(model.constraints.begin(), st.bound_cons.begin(), st.bound_cons.end());
  strip_collection_fields(st);
  for (Decl& d : st.hidden_decls) model.decls.push_back(std::move(d));
  std::stable_sort(model.notices.begin(), model.notices.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (!st.skipped.empty())
    model.decls.erase(std::remove_if(model.decls.begin(), model.decls.end(),
                                     [&](const Decl& d) {
                                       auto it = st.skipped.find(d.name);
                                       return it != st.skipped.end() && it->second == &d;
                                     }),
                      model.decls.end());
  for (DataEntry& e : st.inline_tuple_arrays) data.assignments.push_back(std::move(e));
  mark_resolved_names(model);
}

}  // namespace tarvo::opl
