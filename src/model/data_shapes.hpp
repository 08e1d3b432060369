// The shapes of data values the back ends read alike: flat key/value lists
// and pair lists as maps, element records ({"elements": [...]}) unwrapped,
// list keys as tuples, and lists of labels.
#pragma once

#include "common/value.hpp"

namespace tarvo {

// The map of a flat key, value, key, value list (text keys, number values);
// None for anything else.
Value convert_flat_kv_to_dict(const Value& param_data);
// A list of pairs (text, list or tuple first; a number second) as a map; None otherwise.
Value pair_list_to_dict(const Value& v);
// A list of [label, row] pairs (text or integer labels, list or tuple rows),
// the data of a parameter over two or more dimensions given row by row, as
// the map of rows by label; None otherwise.
Value pair_rows_to_dict(const Value& v);
// A list of an array's data read as the map it stands for (a flat key/value
// list, a pair list, labelled rows); the value itself otherwise.
Value read_as_map(const Value& v);
// The elements of a set value: the list inside an element record, else the value itself.
const Value& set_elements(const Value& v);
// A list or tuple key becomes a tuple of its items; other keys stay.
inline Value normalise_key(const Value& k) { return k.is_sequence() ? Value::tuple(k.items()) : k; }
// A list whose items are all texts or integers (an empty one too).
bool labels_only(const Value& list);

}  // namespace tarvo
