// The variable pass: decision-variable declarations become columns, tuple
// types are recorded, and the variable section of the script is written.
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "common/interrupts.hpp"
#include "common/pyrepr.hpp"
#include "common/value.hpp"
#include "common/identifiers.hpp"
#include "model/build_place.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/state/script_state.hpp"
#include "backends/scipy/pipeline.hpp"
#include "backends/scipy/variables.hpp"
#include "model/node_kinds.hpp"
#include "model/written_text.hpp"
#include "backends/scipy/build_parts.hpp"

namespace tarvo::scipy {

namespace {

bool is_one_of(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  for (auto k : kinds)
    if (k == kind) return true;
  return false;
}

// Python's str.isalnum() of a text, asked of Python only for non-ASCII text.
bool text_isalnum(const std::string& s) {
  bool ascii = true;
  for (unsigned char ch : s) {
    bool alnum = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    if (ch >= 0x80) ascii = false;
    else if (!alnum) return false;  // one ASCII character that is neither letter nor digit decides
  }
  if (s.empty()) return false;
  if (ascii) return true;
  return unicode_isalnum(s);
}

// A column gets an alias comment base['rest'] when it has no "[", and its
// first "_" splits it into a non-empty base and a rest made of letters,
// digits and further underscores (at least one letter or digit).
bool alias_worthy(const std::string& name) {
  if (name.find('[') != std::string::npos) return false;
  size_t us = name.find('_');
  if (us == std::string::npos || us == 0 || us + 1 >= name.size()) return false;
  std::string squeezed;
  squeezed.reserve(name.size() - us - 1);
  for (size_t i = us + 1; i < name.size(); ++i)
    if (name[i] != '_') squeezed += name[i];
  return text_isalnum(squeezed);
}

}  // namespace

// "# Alias: x['1_2']" for each of the first `count` columns whose name reads so.
void add_alias_lines(const ColumnModel& columns, ScriptState& script, size_t count, bool in_blocks,
                     const std::function<void(std::string&)>& take_block) {
  std::string alias;
  // In blocks: the lines of up to a megabyte in one entry, joined by
  // newlines, as the script's text joins them; a large model's million
  // comment lines are then not each a string of their own.
  constexpr size_t kBlock = size_t{1} << 20;
  std::string block;
  auto flush = [&] {
    if (block.empty()) return;
    if (take_block) {
      take_block(block);
      block.clear();
      return;
    }
    script.code_lines.lines.push_back(std::move(block));
    block = std::string();
  };
  for (size_t k = 0; k < count && k < columns.var_names.size(); ++k) {
    poll_signals();
    const std::string& name = columns.var_names[k];
    if (!alias_worthy(name)) continue;
    size_t us = name.find('_');
    alias = "# Alias: ";
    alias.append(name, 0, us);
    alias += "['";
    alias.append(name, us + 1, std::string::npos);
    alias += "']";
    if (!in_blocks) {
      add_code_line(script, one_line(alias));
      continue;
    }
    if (!block.empty()) block += '\n';
    if (script.code_lines.indent_level > 0) block += script.code_lines.indent();
    block += one_line(one_line(alias));  // (as a comment line is added)
    if (block.size() >= kBlock) flush();
  }
  flush();
}

void settle_bounds(ColumnBounds& bnds, const std::vector<std::string>& names) {
  for (size_t i = 0; i < bnds.size(); ++i) {
    poll_signals();
    const std::string& name = i < names.size() ? names[i] : std::string("?");
    // True for a side that states no bound.
    auto settle = [&](const Value& side, bool lower) {
      if (!side.is_number()) return false;
      double v = side.to_double();
      const char* which = lower ? "lower" : "upper";
      if (std::isnan(v))
        throw SemanticError("The " + std::string(which) + " bound of decision variable column " + str_repr(name) +
                            " is NaN.");
      if (std::isinf(v)) {
        if ((v < 0) == lower) return true;  // -infinity below, infinity above: no bound
        throw SemanticError("The " + std::string(which) + " bound of decision variable column " + str_repr(name) +
                            " is " + (v < 0 ? "-infinity" : "infinity") + ", which leaves the column no value.");
      }
      if (std::fabs(v) >= kSolverInfinity)
        throw SemanticError("The " + std::string(which) + " bound " + float_repr(v) + " of decision variable column " +
                            str_repr(name) +
                            " is too large: solvers read 1e20 and more as infinite. Write "
                            "infinity for no bound, or scale the model.");
      return false;
    };
    if (settle(bnds.lo(i), true)) bnds.set_lo(i, Value());
    if (settle(bnds.hi(i), false)) bnds.set_hi(i, Value());
  }
}

void build_variables(const BuildParts& g) {
  add_code_line(g, "# Variable definitions");
  std::vector<std::string> names;
  ColumnBounds bnds;
  std::vector<int64_t> integ;
  const Value& decls = model_input(g).ast.at("declarations");
  model_input(g).tuple_types = Value::new_map();
  // One naming pass: a column renamed for a clash takes a suffix that no
  // column of any declaration has.
  naming_pass(g, names, [&] {
    const std::vector<Value>& items = decls.items();
    for (size_t di = 0; di < items.size(); ++di) {
      const Value& decl = items[di];
      PlaceScope place(BuildPlace::Kind::Declaration, di, decl);
      if (!decl.is_map()) not_a_node("A declaration", decl);
      const Value* t0 = decl.get("type");
      if (t0 && t0->is_str() && (t0->as_str() == node_kind::kDexpr || t0->as_str() == node_kind::kDexprIndexed))
        continue;
      const Value& tv = decl.at("type");
      std::string kind = tv.is_str() ? tv.as_str() : str(tv);
      if (kind == node_kind::kTupleType) {
        const Value& fields = decl.at("fields");  // read before the name, as an assignment does
        model_input(g).tuple_types->map().set(decl.at("name"), fields);
      } else if (is_one_of(kind,
                           {node_kind::kSetOfTuples, node_kind::kSetOfTuplesExternal,
                            node_kind::kSetOfTuplesArrayExternal, node_kind::kTypedSet, node_kind::kTypedSetExternal,
                            node_kind::kTupleArray, node_kind::kTupleArrayExternal})) {
      } else if (kind == node_kind::kDvar) {
        handle_scalar_variable_declaration(g, decl, names, bnds, integ);
      } else if (kind == node_kind::kDvarIndexed) {
        handle_indexed_variable_declaration(g, decl, names, bnds, integ);
      } else if (is_one_of(kind,
                           {node_kind::kRangeInline, node_kind::kRangeExternal, node_kind::kSetDeclaration,
                            node_kind::kParameterInline, node_kind::kParameterInlineIndexed,
                            node_kind::kParameterExternal, node_kind::kParameterExternalIndexed,
                            node_kind::kParameterExternalExplicit, node_kind::kParameterExternalExplicitIndexed})) {
      } else {
        throw SemanticError(written::not_taken(decl, "a declaration"), written::line_of(decl));
      }
    }
  });
  // (the tightening rounds an integer column's bounds inward: it reads which are)
  column_model(g).integrality = std::move(integ);
  tighten_bounds_from_constraints(g, bnds, names);
  settle_bounds(bnds, names);
  column_model(g).var_names = std::move(names);
  column_model(g).bounds = std::move(bnds);
  column_model(g).variable_pass_columns = column_model(g).var_names.size();

  add_code_line(g, metadata_line(column_model(g), script_state(g), 0));
  if (script_state(g).metadata_text_deferred) {
    // The columns of this pass keep their names to the end of the build.
    script_state(g).deferred_aliases = column_model(g).var_names.size();
    add_code_line(g, std::string(1, '\0') + "aliases");
  } else {
    add_alias_lines(column_model(g), script_state(g), column_model(g).var_names.size());
  }
  add_code_line(g, metadata_line(column_model(g), script_state(g), 1));
  add_code_line(g, metadata_line(column_model(g), script_state(g), 2));
}

}  // namespace tarvo::scipy
