// Decision-variable declarations: columns with their names, bounds and
// integrality.
//
// A scalar variable is one column named after it. An indexed variable over a
// single named set gets one column per element; every other indexed variable
// gets one column per combination of its index domains, last dimension
// fastest. Either is named by the variable and its index texts joined with
// "_", a tuple giving the texts of its fields as if each were an index.
//
// Index texts may join alike (x["a"]["b_c"] and x["a_b"]["c"] both spell
// "x_a_b_c"): the later column then takes the spelling with "__2", "__3", ...
// appended, the first that no column, declaration or data entry has, chosen
// once every column of the pass is known. A scalar keeps its name, since
// the constraint forms read a scalar's name as its column: a scalar spelled
// like a column declared before it is refused, as are two columns of one
// variable at the same index texts.
#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "common/interrupts.hpp"
#include "common/builtins.hpp"
#include "common/pyrepr.hpp"
#include "common/unlocked.hpp"
#include "model/tuple_sets.hpp"
#include "backends/scipy/linear_form.hpp"
#include "backends/scipy/expression_text.hpp"
#include "common/value.hpp"
#include "common/fault_place.hpp"
#include "model/script_lines.hpp"
#include "backends/scipy/logging.hpp"
#include "backends/scipy/column_bounds.hpp"
#include "backends/scipy/state/columns.hpp"
#include "backends/scipy/column_index.hpp"
#include "backends/scipy/column_names.hpp"
#include "backends/scipy/state/model_input.hpp"
#include "backends/scipy/evaluation.hpp"
#include "backends/scipy/iterators.hpp"
#include "backends/scipy/pipeline.hpp"
#include "backends/scipy/variables.hpp"
#include "model/range_bounds.hpp"
#include "model/node_kinds.hpp"
#include "model/errors.hpp"
#include "backends/scipy/form_parts.hpp"
#include "backends/scipy/eval_parts.hpp"

namespace tarvo::scipy {

namespace {

bool is_tuple_set_decl(const Value* decl) {
  if (!decl) return false;
  std::string_view t = decl->node_type();
  return t == node_kind::kSetOfTuples || t == node_kind::kSetOfTuplesExternal;
}

std::string name_text(const Value& v) { return v.is_str() ? v.as_str() : str(v); }

// The items of a set's elements as Python iterates them: a list or tuple
// item by item, a map by its keys, anything else through Python itself.
std::vector<Value> elements_of(const Value& v) { return iterate_items(v); }

}  // namespace

struct ColumnNaming {
  // One index dimension of a product: a run of integers or a list of values,
  // each with the text that goes into column names.
  struct Domain {
    bool is_range = false;
    int64_t lo = 0, count = 0;
    std::vector<Value> values;
    std::vector<std::string> texts;

    int64_t size() const { return is_range ? count : static_cast<int64_t>(values.size()); }
    Value value(int64_t k) const { return is_range ? Value::integer(lo + k) : values[static_cast<size_t>(k)]; }
    void append_text(std::string& out, int64_t k) const {
      if (is_range) out += std::to_string(lo + k);
      else out += texts[static_cast<size_t>(k)];
    }
  };

  // The columns one declaration made, from `first` on in the list being
  // filled; one run holds a whole stretch of scalars (each named as its
  // variable), with the line of the last.
  struct Run {
    enum Kind { Scalar, SetElements, Product } kind = Scalar;
    size_t first = 0, size = 0;
    std::string var;  // the indexed variable
    std::optional<int64_t> line;
    std::vector<Value> elements;  // SetElements
    std::vector<Domain> domains;  // Product
  };
  // A column whose spelled name an earlier column has; named when the scope closes.
  struct Pending {
    size_t column;
    std::string spelled, owner;
  };
  std::vector<Run> runs;
  std::vector<Pending> pending;
  int depth = 0;  // open scopes: the variable pass, a handler call

  // The run that made column `col` (named `name`), with the column's spelled
  // name and owner key.
  const Run* describe(size_t col, const std::string& name, std::string& spelled, std::string& owner) const {
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
      if (col < it->first || col - it->first >= it->size) continue;
      size_t offset = col - it->first;
      std::vector<std::string> parts;
      if (it->kind == Run::Scalar) {
        spelled = name;
        owner = ColumnIndex::owner_key(name, parts);
        return &*it;
      }
      // The owner reads each index whole (a tuple as printed), so that
      // elements whose texts join alike stay apart.
      if (it->kind == Run::SetElements) {
        const Value& k = it->elements[offset];
        parts.push_back(name_text(k));
        spelled = it->var + "_";
        append_index_text(spelled, k);
      } else {
        std::vector<std::string> texts(it->domains.size());
        parts.resize(it->domains.size());
        for (size_t d = it->domains.size(); d-- > 0;) {
          const Domain& dom = it->domains[d];
          const size_t n = static_cast<size_t>(dom.size());
          const int64_t k = static_cast<int64_t>(offset % n);
          dom.append_text(texts[d], k);
          parts[d] = dom.is_range ? texts[d] : name_text(dom.value(k));
          offset /= n;
        }
        spelled = it->var;
        for (const std::string& t : texts) {
          spelled += '_';
          spelled += t;
        }
      }
      owner = ColumnIndex::owner_key(it->var, parts);
      return &*it;
    }
    return nullptr;
  }
};

namespace {

using Domain = ColumnNaming::Domain;

Domain int_range(int64_t first, int64_t last) {
  Domain d;
  d.is_range = true;
  d.lo = first;
  if (last >= first) {
    __int128 n = static_cast<__int128>(last) - first + 1;
    if (n > std::numeric_limits<int64_t>::max())
      throw data_fault("The index range " + std::to_string(first) + ".." + std::to_string(last) + " is too large");
    d.count = static_cast<int64_t>(n);
  }
  return d;
}

Domain value_list(std::vector<Value> values) {
  Domain d;
  d.texts.reserve(values.size());
  for (const Value& v : values) {
    d.texts.emplace_back();
    append_index_text(d.texts.back(), v);
  }
  d.values = std::move(values);
  return d;
}

// A set's elements by offset, for a block of the column index: texts, or
// integers; false where the set holds anything else.
bool keyed_elements(const std::vector<Value>& values, std::shared_ptr<const ColumnIndex::TextKeys>& texts,
                    std::shared_ptr<const ColumnIndex::IntKeys>& ints) {
  const bool all_texts = std::all_of(values.begin(), values.end(), [](const Value& v) { return v.is_str(); });
  const bool all_ints = std::all_of(values.begin(), values.end(), [](const Value& v) { return v.is_int(); });
  if (values.empty() || (!all_texts && !all_ints)) return false;
  // Two equal elements would share a name: the count check of add_block
  // already refuses the block then.
  if (all_texts) {
    auto keys = std::make_shared<ColumnIndex::TextKeys>();
    keys->reserve(values.size());
    for (size_t k = 0; k < values.size(); ++k) keys->emplace(values[k].as_str(), static_cast<int64_t>(k));
    texts = std::move(keys);
  } else {
    auto keys = std::make_shared<ColumnIndex::IntKeys>();
    keys->reserve(values.size());
    for (size_t k = 0; k < values.size(); ++k) keys->emplace(values[k].as_int(), static_cast<int64_t>(k));
    ints = std::move(keys);
  }
  return true;
}

}  // namespace

Bound default_bounds_for_type(const Value& vtype, int64_t& integral) {
  std::string t = vtype.is_str() ? vtype.as_str() : std::string();
  integral = (t == "boolean" || t == "int+" || t == "int") ? 1 : 0;
  if (t == "boolean") return Bound{Value::integer(0), Value::integer(1)};
  if (t == "int+" || t == "float+") return Bound{Value::integer(0), Value()};
  return Bound{Value(), Value()};
}

namespace {

using Run = ColumnNaming::Run;

std::optional<int64_t> line_of(const Value& decl) {
  const Value* l = decl.get("lineno");
  return l && l->is_int() ? std::optional<int64_t>(l->as_int()) : std::nullopt;
}

// The owner key of the new column at `col`, whose name the column `first`
// (one of the lists being filled, or none: an auxiliary column) already
// has; a SemanticError when the new column may not be renamed.
std::string owner_of_renamed(const ColumnNaming& naming, const ColumnIndex& columns, const std::string& name,
                             std::optional<size_t> first, size_t col) {
  std::string spelled, owner, first_spelled, first_owner;
  const Run* run = naming.describe(col, name, spelled, owner);
  const Run* first_run = first ? naming.describe(*first, name, first_spelled, first_owner) : nullptr;
  const std::optional<int64_t> line = run ? run->line : std::nullopt;
  const std::string head = "Duplicate column name " + str_repr(name) + ": ";
  if (!run || spelled != name || !first_run || first_spelled != name)
    throw SemanticError(head +
                            "two decision-variable columns would carry this name (a scalar variable beside an indexed "
                            "one, or index values that join to the same text); rename one of the variables.",
                        line);
  // Columns that lookups could not tell apart stay refused.
  bool same = owner == first_owner;
  for (const auto& p : naming.pending) same = same || (p.spelled == name && p.owner == owner);
  if (const auto* renamed = columns.renamed_from(name))
    for (const auto& r : *renamed) same = same || r.owner == owner;
  if (same && run->kind == Run::Scalar)
    throw SemanticError(head + "the variable " + str_repr(name) + " is declared twice.", line);
  if (same)
    throw SemanticError(head + "two columns of " + str_repr(run->var) +
                            " have the same index values (a set listing an element twice, or the variable declared "
                            "twice); rename one of the variables.",
                        line);
  if (run->kind == Run::Scalar)
    throw SemanticError(head + "the scalar variable " + str_repr(name) + " has the name of a column of " +
                            str_repr(first_run->var) +
                            " declared before it; rename one of the variables (or declare the scalar first).",
                        line);
  return owner;
}

// One declaration handler's hold on the column naming: the outermost scope
// (the variable pass, or a handler called on its own) names the columns left
// to rename as it closes, also when an error leaves it, so that the lists
// never keep a placeholder.
class NamingScope {
 public:
  NamingScope(const FormParts& g, std::vector<std::string>& names)
      : g_(g), names_(names), unwinding_(std::uncaught_exceptions()) {
    ++column_naming(g_).depth;
  }
  NamingScope(const NamingScope&) = delete;
  NamingScope& operator=(const NamingScope&) = delete;
  ~NamingScope() noexcept(false) {
    if (--column_naming(g_).depth > 0) return;
    if (std::uncaught_exceptions() == unwinding_) {
      name_renamed_columns(g_, names_);
      return;
    }
    try {
      name_renamed_columns(g_, names_);
    } catch (...) {
      column_naming(g_).pending.clear();  // the error in flight is the one to report
    }
  }

 private:
  FormParts g_;
  std::vector<std::string>& names_;
  int unwinding_;
};

}  // namespace

ColumnNaming& column_naming(ColumnModel& columns) {
  if (!columns.column_naming_) columns.column_naming_ = std::make_shared<ColumnNaming>();
  return *columns.column_naming_;
}

void name_renamed_columns(const FormParts& g, std::vector<std::string>& names) {
  ColumnNaming& naming = column_naming(g);
  std::vector<ColumnNaming::Pending> pending = std::move(naming.pending);
  naming.pending.clear();
  // Taken: a live column (an entry left by an earlier pass is not), a
  // declaration or a data entry has the name.
  auto live = [&](const int64_t* col, const std::string& name) {
    if (!col || *col < 0) return false;
    const size_t k = static_cast<size_t>(*col);
    return (k < names.size() && names[k] == name) ||
           (k >= column_model(g).variable_pass_columns && k < column_model(g).var_names.size() &&
            column_model(g).var_names[k] == name);
  };
  const Value* listed = model_input(g).ast.get("declarations");
  auto taken = [&](const std::string& name) {
    if (live(column_model(g).var_indices->find(name), name)) return true;
    if (model_input(g).data_dict.is_map() && model_input(g).data_dict.map().contains(std::string_view(name)))
      return true;
    return listed && listed->is_sequence() && !model_input(g).decls.find_all(Value::str(name), nullptr).empty();
  };
  std::string name;
  for (ColumnNaming::Pending& p : pending) {
    if (p.column >= names.size()) continue;
    for (int64_t k = 2;; ++k) {
      name = p.spelled + "__" + std::to_string(k);
      if (!taken(name)) break;
    }
    if (module_log(g).debug_on())
      module_log(g).debug("[SciPyCSCCodeGenerator] Column name " + str_repr(p.spelled) +
                          " is taken; the later column is " + str_repr(name));
    names[p.column] = name;
    column_model(g).var_indices->set(name, static_cast<int64_t>(p.column));
    column_model(g).var_indices->add_renamed(p.spelled, std::move(p.owner), name);
  }
}

void naming_pass(const FormParts& g, std::vector<std::string>& names, const std::function<void()>& declare) {
  ColumnNaming& naming = column_naming(g);
  naming.runs.clear();
  naming.pending.clear();
  column_model(g).var_indices->forget_renamed();
  struct PassEnd {
    ColumnNaming& naming;
    ~PassEnd() { naming.runs.clear(); }  // the runs hold the declarations' elements
  } pass_end{naming};
  NamingScope scope(g, names);
  declare();
}

void add_column(ColumnModel& columns, const std::string& name, Bound b, int64_t integral,
                std::vector<std::string>& names, ColumnBounds& bnds, std::vector<int64_t>& integ) {
  // A second column of the same name would take over the first one's entry
  // in var_indices and leave the first unreachable. The name is taken while
  // its entry points at a live column, either in the lists being filled or
  // among the auxiliary columns the generator already holds: the new column
  // then waits for its suffixed name, or is refused.
  // The name enters the index at the column it will have, unless some entry has it already.
  const int64_t* existing = columns.var_indices->insert_new(name, static_cast<int64_t>(names.size()));
  if (const int64_t* col = existing) {
    const int64_t k = *col;
    const bool in_lists = k >= 0 && static_cast<size_t>(k) < names.size() && names[static_cast<size_t>(k)] == name;
    const bool auxiliary = k >= 0 && static_cast<size_t>(k) >= columns.variable_pass_columns &&
                           static_cast<size_t>(k) < columns.var_names.size() &&
                           columns.var_names[static_cast<size_t>(k)] == name;
    const bool live = in_lists || auxiliary;
    if (live) {
      ColumnNaming& naming = column_naming(columns);
      std::optional<size_t> first = in_lists ? std::optional<size_t>(static_cast<size_t>(k)) : std::nullopt;
      std::string owner = owner_of_renamed(naming, *columns.var_indices, name, first, names.size());
      naming.pending.push_back(ColumnNaming::Pending{names.size(), name, std::move(owner)});
      names.push_back(std::string(1, '\0') + name);  // no column is spelled so; replaced when the scope closes
      bnds.push_back(std::move(b));
      integ.push_back(integral);
      return;
    }
  }
  names.push_back(name);
  if (existing) columns.var_indices->set(name, static_cast<int64_t>(names.size()) - 1);  // a stale entry
  bnds.push_back(std::move(b));
  integ.push_back(integral);
}

namespace {

// A column of a declaration whose names cannot clash with any other
// (`fresh`) goes in without a lookup; any other as add_column takes it.
void add_declared_column(ColumnModel& columns, bool fresh, const std::string& name, Bound b, int64_t integral,
                         std::vector<std::string>& names, ColumnBounds& bnds, std::vector<int64_t>& integ) {
  if (!fresh) return add_column(columns, name, std::move(b), integral, names, bnds, integ);
  names.push_back(name);
  columns.var_indices->add_new(name, static_cast<int64_t>(names.size()) - 1);
  bnds.push_back(std::move(b));
  integ.push_back(integral);
}

}  // namespace

void handle_scalar_variable_declaration(const FormParts& g, const Value& decl, std::vector<std::string>& names,
                                        ColumnBounds& bnds, std::vector<int64_t>& integ) {
  NamingScope scope(g, names);
  const Value& name = decl.at("name");
  int64_t integral;
  Bound b = default_bounds_for_type(decl.get_or("var_type", Value()), integral);
  std::vector<Run>& runs = column_naming(g).runs;
  if (runs.empty() || runs.back().kind != Run::Scalar || runs.back().first + runs.back().size != names.size()) {
    runs.emplace_back();
    runs.back().first = names.size();
  }
  ++runs.back().size;
  runs.back().line = line_of(decl);
  add_column(g, name_text(name), std::move(b), integral, names, bnds, integ);
}

namespace {

// The columns of one indexed variable: what its declaration gives every
// column (type, bounds, index names), and the two ways they are made, over
// a single named set or over the product of the index domains.
struct IndexedColumns {
  const FormParts& g;
  const Value& decl;
  std::vector<std::string>& names;
  ColumnBounds& bnds;
  std::vector<int64_t>& integ;
  const Value& name_v;
  const std::string& name;
  const std::optional<int64_t> lineno;
  const bool dbg;
  std::vector<Value> index_names;
  Value var_type;
  int64_t integral = 0;
  Bound type_bounds;
  // Declaration bounds: a node is evaluated in each column's index
  // environment; anything else stands as it is.
  const Value* lower_expr;
  const Value* upper_expr;
  bool needs_env;
  const Value no_env = Value::new_map();

  IndexedColumns(const FormParts& parts, const Value& declaration, std::vector<std::string>& column_names,
                 ColumnBounds& column_bounds, std::vector<int64_t>& integrality, const Value& name_value,
                 const std::string& var_name, std::optional<int64_t> line, bool debug)
      : g(parts),
        decl(declaration),
        names(column_names),
        bnds(column_bounds),
        integ(integrality),
        name_v(name_value),
        name(var_name),
        lineno(line),
        dbg(debug) {
    if (const Value* iters = decl.get("iterators"))
      for (const Value& it : iters->items())
        if (it.is_map()) index_names.push_back(it.get_or("iterator", Value()));
    var_type = decl.get_or("var_type", Value());
    type_bounds = default_bounds_for_type(var_type, integral);
    lower_expr = decl.get("lower_bound");
    upper_expr = decl.get("upper_bound");
    needs_env = (lower_expr && lower_expr->is_map()) || (upper_expr && upper_expr->is_map());
  }

  std::string describe() const { return "The decision variable '" + name + "'"; }

  Value eval_decl_bound(const Value& expr, const Value& env) const {
    if (!expr.is_map()) return expr;
    LinearForm f = eval_expr(g, expr, env);
    if (!f.ground()) throw SemanticError("Decision variables are not supported in dvar declaration bounds.");
    return f.constant;
  }
  Bound bounds_for_index(const Value& env) const {
    Bound b = type_bounds;
    if (lower_expr) b.lo = eval_decl_bound(*lower_expr, env);
    if (upper_expr) b.hi = eval_decl_bound(*upper_expr, env);
    return b;
  }

  void over_named_set(const Value& set_name);
  void over_product(const Value& dims);

 private:
  void range_domain(const Value& start, const Value& end, const char* what, std::vector<Domain>& found,
                    std::vector<std::string>& texts) const;
  void collect_domains(const Value& dims, std::vector<Domain>& found, std::vector<std::string>& texts) const;
  void reserve_room(const std::vector<Domain>& domains, size_t block_first) const;
  bool names_are_fresh(const std::vector<Domain>& domains) const;
  // No index text holds "_" nor comes twice.
  static bool texts_are_fresh(const std::vector<std::string>& texts);
  void record_block(const std::vector<Domain>& domains, size_t block_first) const;
  void fill_product(const std::vector<Domain>& domains, size_t block_first, bool all_ranges);
};

// One column per element of the set, in its order.
void IndexedColumns::over_named_set(const Value& set_name) {
  const Value* set_decl = model_input(g).decls.find(set_name, nullptr);
  Value elements;
  if (is_tuple_set_decl(set_decl)) {
    elements = tuple_set(model_input(g), domain_tables(g), name_text(set_name));
  } else if (const Value* data = model_input(g).data_dict.map().find(set_name)) {
    elements = *data;
  } else if (set_decl) {
    const Value* v = set_decl->get("value");
    elements = v && v->truthy() ? *v : Value::list();
  } else {
    elements = Value::list();
  }
  if (dbg)
    module_log(g).debug("[SciPyCSCCodeGenerator] Elements for " + repr(name_v) + " over " + repr(set_name) + ": " +
                        repr(elements));

  std::vector<Value> keys = elements_of(elements);
  refuse_if_too_large(
      static_cast<long double>(keys.size()), kBytesPerColumn, "columns", [this] { return describe(); }, lineno);
  ColumnNaming& naming = column_naming(g);
  const size_t run_at = naming.runs.size();
  {
    Run run;
    run.kind = Run::SetElements;
    run.first = names.size();
    run.var = name;
    run.line = line_of(decl);
    run.elements = std::move(keys);
    run.size = run.elements.size();
    naming.runs.push_back(std::move(run));
  }
  const std::vector<Value>& keys_of = naming.runs[run_at].elements;
  std::vector<std::string> texts;
  texts.reserve(keys_of.size());
  for (const Value& k : keys_of) {
    texts.emplace_back();
    append_index_text(texts.back(), k);
  }
  const size_t block_first = column_model(g).var_indices->size();
  const bool fresh = !column_model(g).var_indices->may_hold_prefix(name) && texts_are_fresh(texts);
  std::string col;
  for (size_t i = 0; i < keys_of.size(); ++i) {
    poll_signals();
    col = name;
    col += '_';
    col += texts[i];
    Bound b = type_bounds;
    if (needs_env) {
      Value env = Value::new_map();
      if (!index_names.empty()) env.map().set(index_names[0], keys_of[i]);
      b = bounds_for_index(env);
    } else if (lower_expr || upper_expr) {
      b = bounds_for_index(no_env);
    }
    add_declared_column(g, fresh, col, std::move(b), integral, names, bnds, integ);
  }
  // A set of texts or integers is a block of one dimension, as a product's.
  std::vector<std::shared_ptr<const ColumnIndex::TextKeys>> text_keys(1);
  std::vector<std::shared_ptr<const ColumnIndex::IntKeys>> int_keys(1);
  if (keyed_elements(keys_of, text_keys[0], int_keys[0]))
    column_model(g).var_indices->add_block(name, block_first, {0}, {static_cast<int64_t>(keys_of.size())},
                                           std::move(text_keys), std::move(int_keys));
}

void IndexedColumns::range_domain(const Value& start, const Value& end, const char* what, std::vector<Domain>& found,
                                  std::vector<std::string>& texts) const {
  Value start_eval = range_bound(start, model_input(g).data_dict);
  Value end_eval = range_bound(end, model_input(g).data_dict);
  if (dbg)
    module_log(g).debug(std::string("[SciPyCSCCodeGenerator] ") + what + " for " + repr(name_v) +
                        ": start=" + repr(start_eval) + ", end=" + repr(end_eval));
  found.push_back(int_range(bound_to_int(start_eval), bound_to_int(end_eval)));
  std::string text = "range(" + emit_symbolic_expr(model_input(g), start) + ", ";
  text += emit_symbolic_expr(model_input(g), end) + " + 1)";
  texts.push_back(std::move(text));
}

// The domain of each dimension, and its text for the script's comment line.
void IndexedColumns::collect_domains(const Value& dims, std::vector<Domain>& found,
                                     std::vector<std::string>& texts) const {
  for (const Value& dim : dims.items()) {
    const Value& tv = dim.at("type");
    std::string_view kind = tv.is_str() ? std::string_view(tv.as_str()) : std::string_view();
    if (kind == node_kind::kRangeIndex) {
      const Value& start = dim.at("start");
      const Value& end = dim.at("end");
      range_domain(start, end, "Range", found, texts);
    } else if (kind == node_kind::kNamedRangeDimension) {
      const Value& range_name = dim.at("name");
      const Value* range_decl = nullptr;
      for (const Value& d : model_input(g).ast.at("declarations").items()) {
        const Value& dt = d.at("type");
        if (dt.is_str() && dt.as_str() == node_kind::kRangeInline && py_equal(d.at("name"), range_name)) {
          range_decl = &d;
          break;
        }
      }
      if (!range_decl) throw not_found_error("range", name_text(range_name));
      const Value& start = range_decl->at("start");
      const Value& end = range_decl->at("end");
      range_domain(start, end, "Named range", found, texts);
    } else if (kind == node_kind::kNamedSetDimension) {
      const Value& set_name = dim.at("name");
      const Value* set_decl = model_input(g).decls.find(set_name, nullptr);
      Value set_vals;
      if (is_tuple_set_decl(set_decl)) {
        set_vals = tuple_set(model_input(g), domain_tables(g), name_text(set_name));
      } else {
        const Value* data = model_input(g).data_dict.map().find(set_name);
        set_vals = data ? *data : Value::list();
      }
      if (dbg) module_log(g).debug("[SciPyCSCCodeGenerator] Named set for " + repr(name_v) + ": " + repr(set_vals));
      found.push_back(value_list(elements_of(set_vals)));
      texts.push_back(name_text(set_name));
    }
  }
}

// One column per combination of the index domains, last dimension fastest.
void IndexedColumns::over_product(const Value& dims) {
  if (dbg) module_log(g).debug("[SciPyCSCCodeGenerator] Fallback for " + repr(name_v) + ", dims=" + repr(dims));
  std::vector<Domain> found;
  std::vector<std::string> texts;
  collect_domains(dims, found, texts);

  std::string line = "# OPL: dvar " + str(var_type) + " " + name + "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) line += ", ";
    line += texts[i];
  }
  line += "]";
  g.notes.add(one_line(std::move(line)));

  for (const Domain& d : found)
    if (d.size() == 0) return;
  long double columns = 1;
  for (const Domain& d : found) columns *= static_cast<long double>(d.size());
  refuse_if_too_large(columns, kBytesPerColumn, "columns", [this] { return describe(); }, lineno);
  ColumnNaming& naming = column_naming(g);
  {
    Run run;
    run.kind = Run::Product;
    run.first = names.size();
    run.size = 1;
    for (const Domain& d : found) {
      const size_t k = static_cast<size_t>(d.size());
      run.size = k > std::numeric_limits<size_t>::max() / run.size ? std::numeric_limits<size_t>::max() : run.size * k;
    }
    run.var = name;
    run.line = line_of(decl);
    run.domains = std::move(found);
    naming.runs.push_back(std::move(run));
  }
  const std::vector<Domain>& domains = naming.runs.back().domains;  // nothing adds a run while this one fills
  // A product of integer ranges, sets of texts and sets of integers is
  // recorded as a block of the column index once all its names are in.
  bool all_ranges = !domains.empty();
  for (const Domain& d : domains) {
    const bool texts =
        !d.is_range && std::all_of(d.values.begin(), d.values.end(), [](const Value& v) { return v.is_str(); });
    const bool ints =
        !d.is_range && std::all_of(d.values.begin(), d.values.end(), [](const Value& v) { return v.is_int(); });
    all_ranges = all_ranges && (d.is_range || texts || ints);
  }
  const size_t block_first = column_model(g).var_indices->size();
  reserve_room(domains, block_first);
  fill_product(domains, block_first, all_ranges);
}

// Room for the whole product at once (within reason; a bigger one grows).
void IndexedColumns::reserve_room(const std::vector<Domain>& domains, size_t block_first) const {
  constexpr size_t kLimit = size_t{1} << 26;
  size_t total = 1;
  for (const Domain& d : domains) {
    const size_t k = static_cast<size_t>(d.size());
    total = k > kLimit / total ? kLimit + 1 : total * k;
  }
  if (total <= kLimit) {
    // Growing the tables moves what they hold (native values only): the
    // lock goes meanwhile.
    LockLetGo let_go;
    column_model(g).var_indices->reserve(block_first + total);
    names.reserve(names.size() + total);
    bnds.reserve(bnds.size() + total);
    integ.reserve(integ.size() + total);
  }
}

// Each name is new, without a look in the index, when none there begins
// as this variable's names do and no index text holds "_" (the names then
// split back into their index texts) nor comes twice in its dimension.
bool IndexedColumns::names_are_fresh(const std::vector<Domain>& domains) const {
  bool fresh = !column_model(g).var_indices->may_hold_prefix(name);
  for (const Domain& d : domains)
    if (fresh && !d.is_range) fresh = texts_are_fresh(d.texts);
  return fresh;
}

bool IndexedColumns::texts_are_fresh(const std::vector<std::string>& texts) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(texts.size());
  for (const std::string& t : texts)
    if (t.find('_') != std::string::npos || !seen.insert(t).second) return false;
  return true;
}

void IndexedColumns::record_block(const std::vector<Domain>& domains, size_t block_first) const {
  std::vector<int64_t> lo, extent;
  std::vector<std::shared_ptr<const ColumnIndex::TextKeys>> texts(domains.size());
  std::vector<std::shared_ptr<const ColumnIndex::IntKeys>> ints(domains.size());
  bool any_set = false;
  for (size_t k = 0; k < domains.size(); ++k) {
    const Domain& d = domains[k];
    lo.push_back(d.is_range ? d.lo : 0);
    extent.push_back(d.size());
    if (d.is_range) continue;
    any_set = true;
    if (!keyed_elements(d.values, texts[k], ints[k])) return;
  }
  if (!any_set) texts.clear(), ints.clear();
  column_model(g).var_indices->add_block(name, block_first, std::move(lo), std::move(extent), std::move(texts),
                                         std::move(ints));
}

// Odometer over the domains, the last one turning fastest.
void IndexedColumns::fill_product(const std::vector<Domain>& domains, size_t block_first, bool all_ranges) {
  const bool fresh = names_are_fresh(domains);
  std::vector<int64_t> pos(domains.size(), 0);
  const size_t n_bound = std::min(index_names.size(), domains.size());
  const std::string prefix = name + "_";
  std::string col;
  while (true) {
    poll_signals();
    col = prefix;
    for (size_t i = 0; i < domains.size(); ++i) {
      if (i) col += '_';
      domains[i].append_text(col, pos[i]);
    }
    if (dbg) module_log(g).debug("[SciPyCSCCodeGenerator] Adding range-indexed variable: " + col);
    Bound b = type_bounds;
    if (needs_env) {
      Value env = Value::new_map();
      for (size_t i = 0; i < n_bound; ++i) env.map().set(index_names[i], domains[i].value(pos[i]));
      b = bounds_for_index(env);
    } else if (lower_expr || upper_expr) {
      b = bounds_for_index(no_env);
    }
    add_declared_column(g, fresh, col, std::move(b), integral, names, bnds, integ);

    size_t i = domains.size();
    while (i > 0) {
      --i;
      if (++pos[i] < domains[i].size()) break;
      pos[i] = 0;
      if (i == 0) {
        if (all_ranges) record_block(domains, block_first);
        return;
      }
    }
    if (domains.empty()) return;
  }
}

}  // namespace

void handle_indexed_variable_declaration(const FormParts& g, const Value& decl, std::vector<std::string>& names,
                                         ColumnBounds& bnds, std::vector<int64_t>& integ) {
  NamingScope scope(g, names);
  const Value& name_v = decl.at("name");
  const Value& dims = decl.at("dimensions");
  const std::string name = name_text(name_v);
  std::optional<int64_t> lineno;
  if (const Value* l = decl.get("lineno"); l && l->is_int()) lineno = l->as_int();
  struct Described {
    const std::string& name;
    std::optional<int64_t> line;
  } described{name, lineno};
  WorkScope work_scope(
      [](const void* p) {
        auto* d = static_cast<const Described*>(p);
        return "the decision variable '" + d->name + "'" + (d->line ? " (line " + std::to_string(*d->line) + ")" : "");
      },
      &described);
  const bool dbg = module_log(g).debug_on();
  if (dbg)
    module_log(g).debug("[SciPyCSCCodeGenerator] _handle_indexed_variable_declaration: name=" + repr(name_v) +
                        ", dims=" + repr(dims));

  IndexedColumns columns(g, decl, names, bnds, integ, name_v, name, lineno, dbg);
  const auto& dim_items = dims.items();
  if (dim_items.size() == 1 && dim_items[0].node_type() == node_kind::kNamedSetDimension)
    columns.over_named_set(dim_items[0].at("name"));
  else columns.over_product(dims);
}

}  // namespace tarvo::scipy
