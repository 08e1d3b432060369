// Native values: construction, Python equality and hashing, and the
// insertion-ordered map.
#include "common/value.hpp"

#include "common/unlocked.hpp"

#include "common/stack_room.hpp"
#include "common/interrupts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "common/pyrepr.hpp"

namespace tarvo {

namespace {

// Value keeps text, containers and boxed host objects behind one shared pointer; the box gives a
// HostObject a type that opaque_obj() can cast that pointer back to.
struct OpaqueBox {
  HostObject obj;
};

// Up to this many entries a map has no hash index and is scanned instead. compact() uses the same
// bound, so the maps it converts carry no index.
constexpr size_t kSmallMap = 8;

// Spreads the input over all 64 bits, because the index picks cells from the low bits and slots
// keep only the low 32. Without it, integers that are multiples of a large power of two would
// crowd into a few cells.
size_t mix(size_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

size_t hash_int(int64_t i) { return mix(static_cast<size_t>(i)); }
// Slots, key tables and lookups by text must all use this one hash, since stored hashes are
// compared with freshly computed ones.
size_t hash_text(std::string_view s) { return std::hash<std::string_view>{}(s) ^ 0x9e3779b97f4a7c15ULL; }
// Takes the digits as text, so equal numbers must be spelled alike: plain decimal, as
// integral_digits writes them.
size_t hash_bigint(std::string_view digits) { return std::hash<std::string_view>{}(digits) ^ 0x5bd1e995ULL; }

// Exact decimal digits of an integral double outside the int64 range.
std::string integral_digits(double d) {
  // The largest double has 309 digits before the point, so with a sign and the terminator it fits.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", d);
  return buf;
}

// Writes `out` only when it returns true. -0.0 passes and gives 0.
bool float_is_int64(double d, int64_t& out) {
  if (!std::isfinite(d) || d != std::floor(d)) return false;
  // The lower bound is -2^63, which fits; the upper is 2^63, which does not, hence `>=`. Casting a
  // double outside this range would be undefined behaviour.
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(d);
  return true;
}

// Both arguments must be numbers. The comparison is exact across kinds and must agree with
// py_hash: whatever is equal here has to hash alike there.
bool num_equal(const Value& a, const Value& b) {
  Kind ka = a.kind(), kb = b.kind();
  bool ia = ka == Kind::Int || ka == Kind::Bool, ib = kb == Kind::Int || kb == Kind::Bool;
  if (ia && ib) return a.as_int() == b.as_int();
  if (ka == Kind::Float && kb == Kind::Float) return a.as_float() == b.as_float();
  if (ka == Kind::BigInt && kb == Kind::BigInt) return a.bigint_digits() == b.bigint_digits();
  if (ka == Kind::Float || kb == Kind::Float) {
    const Value& f = ka == Kind::Float ? a : b;
    const Value& o = ka == Kind::Float ? b : a;
    double d = f.as_float();
    if (o.kind() == Kind::BigInt) {
      // Infinities and NaN have no digits to compare. A float of 1e20 becomes
      // "100000000000000000000" and equals the big integer of those digits.
      if (!std::isfinite(d) || d != std::floor(d)) return false;
      return integral_digits(d) == o.bigint_digits();
    }
    int64_t i;
    // The float is turned into an integer, not the other way round: 9007199254740993 as a double
    // would round to 9007199254740992.0 and wrongly compare equal to it.
    return float_is_int64(d, i) && i == o.as_int();
  }
  return false;  // BigInt against a 64-bit int: never equal (BigInt is only used outside the range)
}

}  // namespace

// The digits are stored unchecked. They must be plain decimal for a number outside the 64-bit
// range: a smaller one made this way would not equal the same number held as an Int.
Value Value::big_integer(std::string digits) {
  Value v(Kind::BigInt);
  v.ptr_ = std::make_shared<std::string>(std::move(digits));
  return v;
}

Value Value::str(std::string s) {
  Value v(Kind::Str);
  v.ptr_ = std::make_shared<std::string>(std::move(s));
  return v;
}

Value Value::list(std::vector<Value> items) {
  auto l = std::make_shared<ListObj>();
  l->items = std::move(items);
  return from_list(std::move(l), false);
}

Value Value::tuple(std::vector<Value> items) {
  auto l = std::make_shared<ListObj>();
  l->items = std::move(items);
  return from_list(std::move(l), true);
}

Value Value::new_map() { return from_map(std::make_shared<MapObj>()); }

// Shares the map rather than copying it, so a caller may wrap it first and fill it afterwards;
// FromPython does this so that a container holding itself finds its own node.
Value Value::from_map(std::shared_ptr<MapObj> m) {
  Value v(Kind::Map);
  v.ptr_ = std::move(m);
  return v;
}

// Lists and tuples have the same storage; only the kind tells them apart.
Value Value::from_list(std::shared_ptr<ListObj> l, bool is_tuple) {
  Value v(is_tuple ? Kind::Tuple : Kind::List);
  v.ptr_ = std::move(l);
  return v;
}

Value Value::opaque(HostObject o) {
  Value v(Kind::Opaque);
  v.ptr_ = std::make_shared<OpaqueBox>(OpaqueBox{std::move(o)});
  return v;
}

// For opaque values only, as the cast does not check the kind. The reference lasts as long as some
// value holds the box.
const HostObject& Value::opaque_obj() const { return std::static_pointer_cast<OpaqueBox>(ptr_)->obj; }

// Throws on every path. Asking an int for a "list" gives Python's wording, "'int' object is not
// iterable"; asking it for a "str" gives "expected str, got int".
void Value::wrong_kind(const char* wanted) const {
  std::string have = type_name();
  if (std::string_view(wanted) == "list") throw TypeError("'" + have + "' object is not iterable");
  throw TypeError("expected " + std::string(wanted) + ", got " + have);
}

const std::vector<Value>& Value::items() const { return list_obj().items; }
// Changes made through this reference bypass ListObj::append and set, so a Python origin does not
// hear of them, and a tuple's cached hash is not renewed.
std::vector<Value>& Value::items_mut() const { return list_obj().items; }

double Value::to_double() const {
  switch (kind_) {
    case Kind::Bool: return b_ ? 1.0 : 0.0;
    case Kind::Int: return static_cast<double>(i_);
    case Kind::Float: return f_;
    // Rounds to a double; digits beyond the range of a double come out as infinity, not as an
    // error.
    case Kind::BigInt: return std::strtod(bigint_digits().c_str(), nullptr);
    default: throw TypeError("must be real number, not " + type_name());
  }
}

bool Value::truthy() const {
  switch (kind_) {
    case Kind::None: return false;
    case Kind::Bool: return b_;
    case Kind::Int: return i_ != 0;
    // A big integer lies outside the 64-bit range, so it cannot be zero.
    case Kind::BigInt: return true;
    // NaN differs from 0.0 and so counts as true, as in Python.
    case Kind::Float: return f_ != 0.0;
    case Kind::Str: return !as_str().empty();
    case Kind::List:
    case Kind::Tuple: return !items().empty();
    case Kind::Map: return !map().empty();
    case Kind::Opaque: return host_truthy(opaque_obj());
  }
  return false;
}

std::string Value::type_name() const {
  switch (kind_) {
    case Kind::None: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int:
    case Kind::BigInt: return "int";
    case Kind::Float: return "float";
    case Kind::Str: return "str";
    case Kind::List: return "list";
    case Kind::Tuple: return "tuple";
    case Kind::Map: return "dict";
    case Kind::Opaque: return host_type_name(opaque_obj());
  }
  return "object";
}

// A value that is no map and a missing key both give null. The pointer leads into the map's own
// storage, so it must not be kept across a change to the map.
const Value* Value::get(std::string_view key) const {
  if (kind_ != Kind::Map) return nullptr;
  return map().find(key);
}

const Value& Value::at(std::string_view key) const {
  if (kind_ != Kind::Map)
    throw TypeError("expected a dict with the key '" + std::string(key) + "', got " + type_name() + " " +
                    repr_clipped(*this, 60));
  const Value* v = map().find(key);
  if (!v) throw KeyError(Value::str(std::string(key)));
  return *v;
}

// Returns a copy, so `dflt` may be a temporary. A key that is present with None gives None, not
// the default.
Value Value::get_or(std::string_view key, const Value& dflt) const {
  const Value* v = get(key);
  return v ? *v : dflt;
}

// The view points into the text held by the map, so it must not outlive that entry. It is empty
// for anything but a map whose "type" is a text.
std::string_view Value::node_type() const {
  const Value* t = get("type");
  if (t && t->is_str()) return t->as_str();
  return {};
}

bool py_equal(const Value& a, const Value& b) {
  // A shared container equals itself without a walk through it. Opaque values are left out because
  // a Python object may decide that it is not equal to itself.
  if (a.kind_ == b.kind_ && a.kind_ != Kind::Opaque && a.identity() && a.identity() == b.identity()) return true;
  // Comes before the checks of kind, since a host object may equal a value of another kind.
  if (a.is_opaque() || b.is_opaque()) return host_equal(a, b);
  // Numbers are compared across kinds, so this too must precede the test for equal kinds; after it
  // a list and a tuple with the same items are unequal.
  if (a.is_number() && b.is_number()) return num_equal(a, b);
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::None: return true;
    case Kind::Str: return a.as_str() == b.as_str();
    case Kind::List:
    case Kind::Tuple: {
      const auto &x = a.items(), &y = b.items();
      if (x.size() != y.size()) return false;
      NestingGuard guard("comparing values");  // a list may contain itself
      for (size_t i = 0; i < x.size(); ++i)
        if (!py_equal(x[i], y[i])) return false;
      return true;
    }
    case Kind::Map: {
      const MapObj &x = a.map(), &y = b.map();
      if (x.size() != y.size()) return false;
      NestingGuard guard("comparing values");
      // for_each is not stopped at the first difference; the flag makes the remaining calls return
      // at once. With equal sizes, finding each key of x in y is enough, and the order of entries
      // plays no part.
      bool eq = true;
      x.for_each([&](const Value& k, const Value& v) {
        if (!eq) return;
        const Value* w = y.find(k);
        eq = w && py_equal(v, *w);
      });
      return eq;
    }
    default: return false;
  }
}

// Values that py_equal calls equal across the number kinds must hash alike here, or map lookups
// would miss them. Lists and maps are refused, also when they sit inside a tuple.
size_t py_hash(const Value& v) {
  switch (v.kind()) {
    case Kind::None: return 0x345678;
    case Kind::Bool:
    case Kind::Int: return hash_int(v.as_int());
    case Kind::BigInt: return hash_bigint(v.bigint_digits());
    case Kind::Float: {
      double d = v.as_float();
      int64_t i;
      if (float_is_int64(d, i)) return hash_int(i);
      if (std::isfinite(d) && d == std::floor(d)) return hash_bigint(integral_digits(d));
      // Only fractions, infinities and NaN get here, none of which equals an integer, so their bit
      // pattern serves. -0.0 was already hashed as 0 above.
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return mix(bits ^ 0x7ff0000000000001ULL);
    }
    case Kind::Str: return hash_text(v.as_str());
    case Kind::Tuple: {
      const ListObj& t = v.list_obj();
      // The hash is kept after the first call, so a tuple's items must not change once it has been
      // hashed.
      if (t.hashed) return t.hash;
      NestingGuard guard("hashing a tuple");
      size_t h = 0x27d4eb2f165667c5ULL;
      // Each step feeds the previous hash in, so the order of the items counts. An unhashable item
      // throws before anything is cached.
      for (const Value& x : t.items) h = mix(h ^ py_hash(x)) + 0x9e3779b97f4a7c15ULL;
      t.hash = h;
      t.hashed = true;
      return h;
    }
    case Kind::List: throw TypeError("unhashable type: 'list'");
    case Kind::Map: throw TypeError("unhashable type: 'dict'");
    case Kind::Opaque: return mix(host_hash(v.opaque_obj()));
  }
  return 0;
}

void ListObj::append(Value v) {
  // The Python list is changed first: if that throws, the native items are still as they were.
  if (origin) host_list_append(origin, v);
  items.push_back(std::move(v));
}

// `i` must be an existing position; the native list does not check it.
void ListObj::set(size_t i, Value v) {
  if (origin) host_list_set(origin, i, v);
  items[i] = std::move(v);
}

// Position of a live entry in full_.entries, or -1. Only for a map in its ordinary form: callers
// deal with the compact form, which has no full_, beforehand.
template <class Eq>
long MapObj::lookup(size_t h, Eq&& eq) const {
  if (full_.index.empty()) {
    for (size_t i = 0; i < full_.entries.size(); ++i) {
      const Slot& s = full_.entries[i];
      // The 32 stored hash bits are compared first, so `eq`, which may have to ask a host object,
      // runs only for likely matches.
      if (!s.dead && s.hash == static_cast<uint32_t>(h) && eq(s.key)) return static_cast<long>(i);
    }
    return -1;
  }
  size_t mask = full_.index.size() - 1;
  // The index size is a power of two, so the mask wraps the probe around. The loop ends because
  // set() and rebuild_index() keep at least half the cells empty.
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    int32_t pos = full_.index[i];
    if (pos < 0) return -1;
    const Slot& s = full_.entries[pos];
    if (!s.dead && s.hash == static_cast<uint32_t>(h) && eq(s.key)) return pos;
  }
}

// Needs an index with a free cell and a key not yet in it. set() passes the full hash and
// rebuild_index() the stored 32 bits; both lead to the same cell while the mask fits in 32 bits.
void MapObj::insert_index(size_t h, size_t pos) {
  size_t mask = full_.index.size() - 1;
  size_t i = h & mask;
  while (full_.index[i] >= 0) i = (i + 1) & mask;
  full_.index[i] = static_cast<int32_t>(pos);
}

void MapObj::rebuild_index() {
  if (full_.entries.size() != live_) {  // drop dead entries first (in place: a loop's scope sets and erases)
    // remove_if keeps the survivors in order, which preserves insertion order. Their positions
    // shift, so the old index is useless afterwards.
    auto alive = std::remove_if(full_.entries.begin(), full_.entries.end(), [](const Slot& s) { return s.dead; });
    full_.entries.erase(alive, full_.entries.end());
  }
  full_.index.clear();
  // An empty index is what tells lookup() and find() to scan.
  if (full_.entries.size() <= kSmallMap) return;
  // At least two cells for each entry: 9 entries need 18, so the size doubles from 16 to 32.
  size_t cap = 16;
  while (cap < full_.entries.size() * 2) cap <<= 1;
  full_.index.assign(cap, -1);
  for (size_t i = 0; i < full_.entries.size(); ++i) insert_index(full_.entries[i].hash, i);
}

const Value* MapObj::find(const Value& key) const {
  if (key.is_str()) return find(std::string_view(key.as_str()));
  if (keys_) return nullptr;  // only texts are keys of a compact map, and no other value equals a text
  size_t h = py_hash(key);
  long pos = lookup(h, [&](const Value& k) { return py_equal(k, key); });
  return pos < 0 ? nullptr : &full_.entries[pos].value;
}

const Value* MapObj::find(std::string_view key) const {
  if (keys_) {
    long pos = compact_position(key);
    return pos < 0 ? nullptr : &compact_value(static_cast<size_t>(pos));
  }
  if (full_.index.empty()) {  // small maps (node fields): compare texts, no hashing
    // text_len holds kLongText both for long texts and for keys that are no text, so it cannot
    // narrow the search here and the texts themselves are compared.
    if (key.size() >= kLongText) {
      for (const Slot& e : full_.entries)
        if (!e.dead && e.key.is_str() && e.key.as_str() == key) return &e.value;
      return nullptr;
    }
    const uint32_t first = key.empty() ? 0 : static_cast<unsigned char>(key[0]);
    // A matching text_len below kLongText proves that the key is a text, so as_str() needs no
    // check of kind.
    for (const Slot& e : full_.entries)
      if (e.text_len == key.size() && e.text_first == first && !e.dead && e.key.as_str() == key) return &e.value;
    return nullptr;
  }
  size_t h = hash_text(key);
  long pos = lookup(h, [&](const Value& k) { return k.is_str() && k.as_str() == key; });
  return pos < 0 ? nullptr : &full_.entries[pos].value;
}

void MapObj::set(const Value& key, Value value) {
  if (keys_) {
    long at = key.is_str() ? compact_position(key.as_str()) : -1;
    // A value the map owns is replaced in place. A new key (-1), or the kind at position 0 when
    // `fixed` is 1, fails this test: the key table is shared with other maps and must not change,
    // so the map is expanded first.
    if (at >= static_cast<long>(keys_->fixed)) {
      if (origin) host_map_set(origin, key, value);
      own_values()[at - keys_->fixed] = std::move(value);
      return;
    }
    expand();
  }
  size_t h = py_hash(key);
  long pos = lookup(h, [&](const Value& k) { return py_equal(k, key); });
  if (origin) host_map_set(origin, key, value);
  // The entry keeps its place and its first key, as in a Python dict: setting 1.0 where 1 exists
  // changes only the value.
  if (pos >= 0) {
    full_.entries[pos].value = std::move(value);
    return;
  }
  // kLongText stands for "not a short text" until the lines below find one; the short-text scan in
  // find() relies on that mark.
  Slot slot{key, std::move(value), static_cast<uint32_t>(h), kLongText, 0, 0};
  if (key.is_str() && key.as_str().size() < kLongText) {
    const std::string& text = key.as_str();
    slot.text_len = static_cast<uint32_t>(text.size());
    slot.text_first = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
  }
  full_.entries.push_back(std::move(slot));
  ++live_;
  // The new entry goes into the index only while it stays at most half full. With 32 cells the
  // 16th entry still fits; the 17th would need 34, so the index is rebuilt with 64.
  if (!full_.index.empty() && full_.entries.size() * 2 <= full_.index.size()) {
    insert_index(h, full_.entries.size() - 1);
  } else if (full_.entries.size() > kSmallMap) {
    rebuild_index();
  }
}

bool MapObj::erase(const Value& key) {
  if (keys_) {
    // Looked up before expanding, so that erasing a missing key leaves the map compact.
    if (!find(key)) return false;
    expand();
  }
  size_t h = py_hash(key);
  long pos = lookup(h, [&](const Value& k) { return py_equal(k, key); });
  if (pos < 0) return false;
  if (origin) host_map_erase(origin, key);
  // The slot is marked dead and emptied, and rebuild_index() then removes it, so no dead slot
  // remains after the call. Each erase therefore costs time in proportion to the map's size, and
  // it moves later entries.
  full_.entries[pos].dead = 1;
  full_.entries[pos].key = Value();
  full_.entries[pos].value = Value();
  full_.entries[pos].text_len = kLongText;
  --live_;
  rebuild_index();
  return true;
}

void MapObj::clear() {
  if (origin) host_map_clear(origin);
  // Expanding brings full_ to life; in the compact form there are no entries or index to clear.
  if (keys_) expand();
  full_.entries.clear();
  full_.index.clear();
  live_ = 0;
}

// Moves the containers directly inside `v` onto pending_, so that destroying `v` does not recurse
// into them. It empties `v`, which must therefore have no other owner; finish() checks that.
void TreeTeardown::take_nested(Value& v) {
  const auto nests = [](const Value& x) { return x.is_sequence() || x.is_map(); };
  const auto take = [&](Value& x) {
    if (nests(x)) pending_.push_back(std::move(x));
  };
  if (v.is_sequence()) {
    for (Value& x : v.list_obj().items) take(x);
  } else if (v.is_map()) {
    MapObj& m = v.map();
    // Only the values a compact map owns can nest: its keys and its kind are texts in the key
    // table.
    if (m.keys_) {
      Value* own = m.own_values();
      for (size_t i = 0; i < m.own_count(); ++i) take(own[i]);
    } else {
      for (MapObj::Slot& e : m.full_.entries) {
        // A tuple used as a key may hold further containers.
        take(e.key);
        take(e.value);
      }
    }
  }
}

void TreeTeardown::finish() noexcept {
  // A few thousand nodes between two looks at the clock.
  constexpr unsigned kStep = 2048;
  unsigned steps = 0;
  // pending_ serves as an explicit stack, so even a very deep tree is freed without deep
  // recursion.
  while (!pending_.empty()) {
    // Moved out before the pop because take_nested() pushes onto the same vector, which may
    // reallocate it.
    Value last = std::move(pending_.back());
    pending_.pop_back();
    // Shared nodes stay whole: their other owners free them.
    if (last.holds_ptr(last.kind_) && last.ptr_.use_count() == 1) take_nested(last);
    // Frees the flattened node now, before the lock may be handed over; for a shared node it only
    // gives up this reference.
    last = Value();
    if (++steps % kStep == 0) hand_over_lock_due();
  }
  // (a large block: handing it back to the system takes a while)
  if (may_let_lock_go()) {
    unlocked([&] { std::vector<Value>().swap(pending_); });
  } else {
    std::vector<Value>().swap(pending_);
  }
}

// full_ and the compact form share storage, and keys_ says which of them is alive, so the right
// one is destroyed by hand. A compact map's values go first, while its key table is still held.
MapObj::~MapObj() {
  if (keys_) {
    drop_own_values();
    release_keys(keys_);
  } else {
    full_.~Full();
  }
}

void MapObj::release_keys(const KeyTable* table) {
  // Tables from shared_keys() are counted and deleted by their last holder (fetch_sub returns the
  // count before the subtraction). Those made by compact() belong to key_tables() and stay.
  if (table->counted && table->holders.fetch_sub(1) == 1) delete table;
}

// Builds a key table for many maps made by map_over(). Null means the keys do not suit one: none
// at all, too many, a key that is no text or is too long, or a text given twice.
std::shared_ptr<const void> MapObj::shared_keys(const std::vector<Value>& keys) {
  // Below 2^30 keys the index needs at most 2^31 cells, and positions fit its int32_t entries.
  if (keys.empty() || keys.size() >= (size_t{1} << 30)) return nullptr;
  auto made = std::make_unique<KeyTable>();
  made->keys.reserve(keys.size());
  size_t cap = 16;
  while (cap < keys.size() * 2) cap <<= 1;
  made->index.assign(cap, -1);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!keys[i].is_str() || keys[i].as_str().size() >= kLongText) return nullptr;
    const std::string& text = keys[i].as_str();
    const uint32_t h = static_cast<uint32_t>(hash_text(text));
    size_t at = h & (cap - 1);
    // Equal texts start at the same cell, so a duplicate is met on the way to the first empty one.
    for (; made->index[at] >= 0; at = (at + 1) & (cap - 1))
      if (made->keys[made->index[at]].key.as_str() == text) return nullptr;
    made->index[at] = static_cast<int32_t>(i);
    made->keys.push_back(KeyTable::Key{keys[i], h, static_cast<uint32_t>(text.size()),
                                       static_cast<unsigned char>(text.empty() ? 0 : text[0])});
  }
  made->counted = true;
  // The one holder is the returned pointer, whose deleter gives it back through release_keys().
  // Each map adds its own, so the table outlives this pointer while a map still uses it.
  made->holders = 1;
  return std::shared_ptr<const void>(made.release(),
                                     [](const void* t) { release_keys(static_cast<const KeyTable*>(t)); });
}

Value Value::map_over(const std::shared_ptr<const void>& table, std::vector<Value> values) {
  const auto* keys = static_cast<const MapObj::KeyTable*>(table.get());
  if (!keys || values.size() != keys->keys.size()) throw ValueError("a map over shared keys needs one value each");
  Value v = new_map();
  MapObj& m = v.map();
  const size_t own = values.size();
  // Storage is obtained before full_ is destroyed, so a failed allocation leaves the new map
  // whole.
  Value* vals = own <= MapObj::kInline ? m.inline_ : static_cast<Value*>(::operator new(sizeof(Value) * own));
  m.full_.~Full();
  for (size_t i = 0; i < own; ++i) new (&vals[i]) Value(std::move(values[i]));
  if (own > MapObj::kInline) m.vals_ = vals;
  keys->holders.fetch_add(1);
  // From here the map counts as compact, so its values and its hold on the table had to be in
  // place first.
  m.keys_ = keys;
  m.live_ = own;
  return v;
}

void MapObj::drop_own_values() {
  Value* own = own_values();
  for (size_t i = own_count(); i-- > 0;) own[i].~Value();
  // The block came from plain operator new with the values built in it one by one, hence the
  // separate destructor calls above.
  if (own != inline_) ::operator delete(own);
}

namespace {

// The shared key tables, one for each distinct sequence of keys (and
// kind), found by a hash of their texts. Bounded so that maps of data with
// ever new field names cannot grow it without end; past the bound, maps
// stay ordinary.
constexpr size_t kMaxKeyTables = 1 << 14;

// Different key sequences may share a hash, so by_hash allows several tables under one and
// compact() compares the texts. Maps keep plain pointers to these tables, so an entry must not be
// removed.
struct KeyTables {
  std::mutex lock;
  std::unordered_multimap<size_t, std::unique_ptr<MapObj::KeyTable>> by_hash;
};

KeyTables& key_tables() {
  static KeyTables* tables = new KeyTables();  // never freed: compact maps may outlive static destruction
  return *tables;
}

}  // namespace

// Position of `key` in the key table, counting a fixed kind, or -1. Tables from shared_keys() have
// an index to probe; those from compact() hold at most kSmallMap keys and are scanned.
long MapObj::compact_position(std::string_view key) const {
  if (!keys_->index.empty()) {
    const auto& index = keys_->index;
    const uint32_t h = static_cast<uint32_t>(hash_text(key));
    for (size_t i = h & (index.size() - 1);; i = (i + 1) & (index.size() - 1)) {
      if (index[i] < 0) return -1;
      const KeyTable::Key& k = keys_->keys[static_cast<size_t>(index[i])];
      if (k.hash == h && k.key.as_str() == key) return index[i];
    }
  }
  const uint32_t first = key.empty() ? 0 : static_cast<unsigned char>(key[0]);
  const auto& keys = keys_->keys;
  for (size_t i = 0; i < live_; ++i) {
    const KeyTable::Key& k = keys[i];
    if (k.text_len == key.size() && k.text_first == first && k.key.as_str() == key) return static_cast<long>(i);
  }
  return -1;
}

// Moves a small map's keys into a shared table and keeps only its values. For {"type": "add", "a":
// 1, "b": 2} the table holds the three keys and the kind "add", and the map itself just 1 and 2.
// Maps that do not qualify are only shrunk.
void MapObj::compact() {
  if (keys_) return;
  const size_t n = full_.entries.size();
  if (!full_.index.empty() || n == 0 || n != live_ || n > kSmallMap) {
    shrink_to_fit();
    return;
  }
  // A kind as the first entry is kept in the table.
  const bool kind_first = full_.entries[0].key.is_str() && full_.entries[0].key.as_str() == "type" &&
                          full_.entries[0].value.is_str() && full_.entries[0].value.as_str().size() < 64;
  // The kind is part of the hash and of the match below, since the table supplies its value: maps
  // with equal keys but different kinds need separate tables.
  size_t h = kind_first ? hash_text(full_.entries[0].value.as_str()) : 0x2545f4914f6cdd1dULL;
  for (const Slot& e : full_.entries) {
    if (!e.key.is_str() || e.text_len == kLongText) {
      shrink_to_fit();
      return;
    }
    h = mix(h ^ e.hash) + 0x9e3779b97f4a7c15ULL;
  }
  auto same_keys = [&](const KeyTable& t) {
    if (t.keys.size() != full_.entries.size() || t.fixed != (kind_first ? 1u : 0u)) return false;
    if (kind_first && t.kind.as_str() != full_.entries[0].value.as_str()) return false;
    // Keys are compared in order, because a compact map takes its insertion order from the table.
    for (size_t i = 0; i < full_.entries.size(); ++i)
      if (t.keys[i].key.as_str() != full_.entries[i].key.as_str()) return false;
    return true;
  };
  const KeyTable* table = nullptr;
  {
    KeyTables& tables = key_tables();
    // Held for the search as well as the insertion, as another thread may be adding a table.
    std::lock_guard<std::mutex> hold(tables.lock);
    auto [from, to] = tables.by_hash.equal_range(h);
    for (auto it = from; it != to && !table; ++it)
      if (same_keys(*it->second)) table = it->second.get();
    // At the bound no table is added, but a map that matches an existing one still becomes
    // compact.
    if (!table && tables.by_hash.size() < kMaxKeyTables) {
      auto made = std::make_unique<KeyTable>();
      for (const Slot& e : full_.entries)
        made->keys.push_back(
            KeyTable::Key{Value::str(e.key.as_str()), e.hash, e.text_len, static_cast<unsigned char>(e.text_first)});
      if (kind_first) {
        made->fixed = 1;
        made->kind = Value::str(full_.entries[0].value.as_str());
      }
      table = tables.by_hash.emplace(h, std::move(made))->second.get();
    }
  }
  if (!table) {
    shrink_to_fit();
    return;
  }
  const size_t own = full_.entries.size() - table->fixed;
  // The entries are moved aside and full_ destroyed because the values written next may occupy the
  // same storage.
  Full old(std::move(full_));
  full_.~Full();
  Value* vals = own <= kInline ? inline_ : static_cast<Value*>(::operator new(sizeof(Value) * own));
  // Starts after the fixed entry, whose value is the kind already in the table.
  for (size_t i = 0; i < own; ++i) new (&vals[i]) Value(std::move(old.entries[table->fixed + i].value));
  if (own > kInline) vals_ = vals;
  keys_ = table;
}

// Turns a compact map back into an ordinary one, for changes a shared table cannot take. Pointers
// obtained from find() earlier no longer hold.
void MapObj::expand() {
  std::vector<Slot> slots;
  slots.reserve(live_ + 1);
  for (size_t i = 0; i < live_; ++i) {
    const KeyTable::Key& k = keys_->keys[i];
    // The kind is copied, since other maps read it from the table; the map's own values can be
    // moved.
    Value v = i < keys_->fixed ? keys_->kind : std::move(own_values()[i - keys_->fixed]);
    slots.push_back(Slot{k.key, std::move(v), k.hash, k.text_len, 0, k.text_first});
  }
  drop_own_values();
  // The slots have their own copies of the keys by now, so the table may be deleted here.
  release_keys(keys_);
  keys_ = nullptr;
  new (&full_) Full();
  full_.entries = std::move(slots);
  // A map made by map_over() can have more than kSmallMap entries and then needs an index.
  if (full_.entries.size() > kSmallMap) rebuild_index();
}

// Returns copies of the pairs, so the caller may change the map while going through them.
std::vector<std::pair<Value, Value>> MapObj::items() const {
  std::vector<std::pair<Value, Value>> out;
  out.reserve(live_);
  for_each([&](const Value& k, const Value& v) { out.emplace_back(k, v); });
  return out;
}

namespace {

// One level deeper on `depth`; a RecursionError ("maximum recursion depth
// exceeded while ...", `what` with or without its leading " while") past
// `limit` or when the thread's stack is nearly used up.
void enter_level(int& depth, int limit, const char* kind, const char* what) {
  if (++depth > limit || stack_nearly_used_up()) {
    // Undone here because the guard's constructor does not complete, so its destructor will not
    // run to lower the count.
    --depth;
    // "comparing values" gets " while " put before it; a text that begins with a space is appended
    // as it is.
    const bool bare = what && *what != '\0' && *what != ' ';
    char message[256];
    std::snprintf(message, sizeof message, "maximum %s exceeded%s%s", kind, bare ? " while " : "", what ? what : "");
    host_recursion_error(message);
  }
}

}  // namespace

// One count for each thread, as each has its own stack. NestingGuard counts separately, with its
// own limit.
thread_local int DepthGuard::depth_ = 0;

DepthGuard::DepthGuard(const char* where) { enter_level(depth_, kLimit, "recursion depth", where); }

thread_local int NestingGuard::depth_ = 0;

NestingGuard::NestingGuard(const char* what) { enter_level(depth_, kLimit, "nesting depth", what); }

// The base class is initialised before the member, so repr() reads `k` before it is moved away.
KeyError::KeyError(Value k) : std::runtime_error(repr(k)), key(std::move(k)) {}

}  // namespace tarvo
