// Tables a generator keeps between the steps of a build so that the same
// question is answered once: truth columns of comparisons and boolean
// subtrees, keys of maps and positions in lists, module constants.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/value.hpp"

namespace tarvo::scipy {

class Generator;

struct MemoTables {
  Value comparison_truth_cache = Value::new_map();
  Value bool_subtree_cache = Value::new_map();

  // What the column lookup asks of the column names, kept up to date
  // incrementally: the names holding parentheses (in column order), and every
  // text that a column name continues with "_" (so that a name no column
  // begins with is passed over at once).
  struct ColumnNameFacts {
    size_t seen = 0;
    std::string last_seen;
    std::vector<std::string> paren_names;
    std::unordered_map<std::string, char> underscore_prefixes;
  };
  mutable ColumnNameFacts column_facts_;
  // Data lists already found not to be key/value lists (kept alive so their identity stays theirs).
  std::unordered_map<const void*, std::pair<Value, size_t>> plain_lists_;

  // Whether a map has a tuple key, by map identity (the map is held so that
  // its identity stays its own).
  struct MapKeys {
    Value map;
    size_t size = 0;
    bool tuple_keys = false;
  };
  std::unordered_map<const void*, MapKeys> map_keys_;
  // Position of each element of a set's element list, by list identity.
  struct PositionIndex {
    Value list;
    size_t size = 0;
    bool hashable = true;
    std::unordered_map<size_t, std::vector<size_t>> by_hash;
  };
  mutable std::unordered_map<const void*, PositionIndex> positions_;

  // BOOL_EPS and BIG_M_DEFAULT as the module holds them, read once per
  // top-level dispatch (the forms ask for them once per term).
  std::unordered_map<std::string, double> form_constants_;

  // Nodes that a stored reification key names by identity, kept alive.
  std::unordered_map<const void*, Value> reify_nodes_;
  // Structure keys already worked out during one boolean reification, by
  // node (held, so that its address stays its own), valid under the
  // environment object `env` only.
  struct StructKeyMemo {
    const void* env = nullptr;
    std::unordered_map<const void*, std::pair<Value, Value>> keys;
  };
  StructKeyMemo* struct_keys_ = nullptr;

  // Next suffix worth trying per auxiliary family (every smaller one is taken).
  struct AuxFamily {
    int64_t next = 0;
    size_t columns_seen = 0;
  };
  std::unordered_map<std::string, AuxFamily> aux_families_;
};

MemoTables& memo_tables(Generator& g);
const MemoTables& memo_tables(const Generator& g);

}  // namespace tarvo::scipy
