// Execute blocks before the solve that compute model data: run on the data
// known when they stand, writing entries of parameters.
#include "opl/semantics/scripts.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "opl/script.hpp"
#include "opl/semantics/data_checks.hpp"
#include "opl/semantics/expressions.hpp"
#include "opl/semantics/names.hpp"

namespace tarvo::opl::sem {

void run_script(State& st, const ParsedScript& sc) {
  try {
    run_data_script(sc, st.names, st.writes);
  } catch (const ReadsDecision& r) {
    fault("The execute block at line " + std::to_string(sc.source->line) + " reads the decision variable " + q(r.name) +
              " before the solve.",
          r.line);
  } catch (const NotKnownNow& n) {
    fault("The execute block at line " + std::to_string(sc.source->line) + " reads " + q(n.name) +
              ", which has no value when the model is compiled.",
          n.line);
  }
}

void assign(State& st, const std::string& name, const std::vector<DVal>& indices, DVal value, int line) {
  const Sym& s = need(st, name, line);
  if (s.cat != Sym::Param || s.tuple_elem) {
    const char* what = s.cat == Sym::Dvar                            ? "the decision variable"
                       : s.cat == Sym::Dexpr                         ? "the decision expression"
                       : s.cat == Sym::Range                         ? "the range"
                       : s.cat == Sym::Set || s.cat == Sym::SetArray ? "the set"
                       : s.cat == Sym::TupleType                     ? "the tuple type"
                                                                     : "the tuple data";
    fault(std::string("An execute block before the solve computes numbers, strings and booleans of model data; it "
                      "cannot assign to ") +
              what + " " + q(name) + ".",
          line);
  }
  if (!s.value)
    fault("An execute block assigns to " + q(name) + " before it has a value (declared at line " +
              std::to_string(s.decl->line) + ").",
          line);
  const std::vector<Dim>& dims = s.decl->dims;
  if (indices.size() != dims.size())
    fault(q(name) + " has " + std::to_string(dims.size()) + " dimension" + (dims.size() == 1 ? "" : "s") +
              " but is given " + indices_words(indices.size()) + ".",
          line);
  std::vector<DimInfo> infos = dim_infos(st, dims);
  DVal* at = s.value;
  for (size_t level = 0; level < indices.size(); ++level) {
    const DVal& index = indices[level];
    DVal* next = nullptr;
    if (at->kind == DVal::List && infos[level].known) {
      std::optional<size_t> pos = infos[level].position(index);
      if (pos && *pos < at->items().size()) next = &at->items()[*pos];
    } else if (at->kind == DVal::Map) {
      for (auto& [key, val] : at->entries())
        if (data_equal(key, index)) next = &val;
    }
    if (!next) {
      std::string position = indices.size() == 1 ? "" : " at the " + ordinal(level) + " index";
      if (infos[level].known && !infos[level].contains(index))
        fault("The index " + data_text(index) + position + " of " + q(name) + " is not in the " + infos[level].label +
                  ".",
              line);
      fault(q(name) + " has no entry for the index " + data_text(index) + position + " to assign to.", line);
    }
    at = next;
  }
  Where w{"The value an execute block gives " + q(name), line, Source::Model};
  value.line = line;
  // Script numbers are all floats: a whole one fits an integer.
  if ((s.decl->elem_type == "int" || s.decl->elem_type == "int+") && value.kind == DVal::Float &&
      std::floor(value.f) == value.f && std::fabs(value.f) < 9e18) {
    int64_t i = static_cast<int64_t>(value.f);
    value.kind = DVal::Int;
    value.i = i;
  }
  check_elem(st, value, s.decl->elem_type, w);
  value.line = at->line;
  *at = std::move(value);
}

bool start_for_script(State& st, Decl& d) {
  if (d.init != Init::None || st.data_by_name.count(d.name)) return false;
  // Without a value or data, OPL's default: zeros until a block assigns them
  // (before the solve, or after it where the model has read the zeros).
  if (!builtin_type(d.elem_type) && st.script_assigned.count(d.name))
    fault("An execute block computes " + q(d.name) + ", but it holds tuples; give its tuples in the data file.",
          d.line);
  if (!builtin_type(d.elem_type)) return false;  // a tuple takes data
  resolve_dims(st, d);
  std::vector<DimInfo> infos = known_dim_infos(st, d);
  DVal zero;
  if (d.elem_type == "string") {
    zero.kind = DVal::Str;
  } else if (d.elem_type == "boolean") {
    zero.kind = DVal::Bool;
  } else if (d.elem_type.rfind("float", 0) == 0) {
    zero.kind = DVal::Float;
    zero.f = 0;
  }
  zero.line = d.line;
  std::function<DVal(size_t)> fill = [&](size_t level) {
    if (level == infos.size()) return zero;
    DVal list;
    list.kind = DVal::List;
    for (size_t k = 0; k < infos[level].size(); ++k) list.items().push_back(fill(level + 1));
    return list;
  };
  d.value = fill(0);
  d.init = Init::Value;
  assign_kind(d);
  return true;
}

}  // namespace tarvo::opl::sem
