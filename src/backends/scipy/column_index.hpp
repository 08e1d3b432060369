// Column name -> column number for the generator's columns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarvo::scipy {

// Column name -> column number, keeping the order in which names arrived.
//
// Two shortcuts spare the hashed table, whose probes miss the cache on big
// models: a small front table remembers recently found names, and a product
// of integer ranges, sets of texts and sets of integers declared in one go
// ("x_1_1", "x_1_2", ..., "ship_seattle_topeka", ...) is a block whose
// positions follow from the index values, an element of a set through one
// hash in its set. The
// front table only points at a position; the name stored there is compared
// before it answers. A block is recorded only where each of its names got
// its own entry, so that its position is the name's.
//
// Names the caller knows to be new (add_new) enter the hashed table at the
// next lookup, all at once, instead of one probe each.
class ColumnIndex {
 public:
  const int64_t* find(std::string_view name) const {
    if (size() == 0) return nullptr;
    place_new();
    size_t h = std::hash<std::string_view>{}(name);
    if (!front_.empty()) {
      const Front& f = front_[h & (kFront - 1)];
      if (f.hash == h && f.pos >= 0 && f.name == name) return &cols_[f.pos];
    }
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      int32_t k = slots_[i];
      if (k < 0) return nullptr;
      if (hashes_[k] == static_cast<uint32_t>(h) && name_of(k) == name) {
        remember(h, k, name);
        return &cols_[k];
      }
    }
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  void set(const std::string& name, int64_t col) {
    if (const int64_t* p = find(name)) {
      cols_[p - cols_.data()] = col;
      return;
    }
    insert_absent(name, col);
  }
  // Adds a name the caller knows to be absent.
  void insert_absent(const std::string& name, int64_t col) {
    const size_t h = std::hash<std::string_view>{}(name);
    place_new();
    append(name, h, col);
    if ((size() + 1) * 2 > slots_.size()) {
      rehash();
    } else {
      place(size() - 1);
      placed_ = size();
    }
  }
  // Adds `name` at `col` unless it is there already, in one walk of the
  // table: the column it has then, else nullptr.
  const int64_t* insert_new(const std::string& name, int64_t col) {
    const size_t h = std::hash<std::string_view>{}(name);
    place_new();
    if ((size() + 2) * 2 > slots_.size()) rehash(size() + 1);
    const size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    for (;; i = (i + 1) & mask) {
      const int32_t k = slots_[i];
      if (k < 0) break;
      if (hashes_[k] == static_cast<uint32_t>(h) && name_of(k) == name) return &cols_[k];
    }
    append(name, h, col);
    slots_[i] = static_cast<int32_t>(size() - 1);
    placed_ = size();
    return nullptr;
  }
  // Adds a name the caller knows no entry has (see may_hold_prefix) without
  // walking the table: it enters the table at the next lookup, with the
  // other names added so, in one pass.
  void add_new(const std::string& name, int64_t col) { append(name, std::hash<std::string_view>{}(name), col); }
  // Whether some name may begin with `prefix` and "_": false only when no
  // name begins as the prefix does up to its first "_".
  bool may_hold_prefix(std::string_view prefix) const { return heads_.find(head_of(prefix)) != heads_.end(); }
  // The names in the order they arrived, as texts of the index's own.
  class Names {
   public:
    explicit Names(const ColumnIndex& index) : index_(&index) {}
    size_t size() const { return index_->size(); }
    std::string_view operator[](size_t k) const { return index_->name_of(k); }
    struct iterator {
      const ColumnIndex* index;
      size_t k;
      std::string_view operator*() const { return index->name_of(k); }
      iterator& operator++() {
        ++k;
        return *this;
      }
      bool operator!=(const iterator& other) const { return k != other.k; }
    };
    iterator begin() const { return {index_, 0}; }
    iterator end() const { return {index_, size()}; }

   private:
    const ColumnIndex* index_;
  };
  Names order() const { return Names(*this); }
  size_t size() const { return ends_.size(); }
  // Lets the hashed table go (a large one is the size of the names' texts):
  // the next lookup makes it again. For the end of a build, when the index
  // is read seldom or not at all.
  void release_table() {
    std::vector<int32_t>().swap(slots_);
    placed_ = 0;
  }
  // Room for `n` names in all, so that a large declaration fills the table
  // without growing it step by step.
  void reserve(size_t n) {
    ends_.reserve(n);
    cols_.reserve(n);
    hashes_.reserve(n);
    if ((n + 1) * 2 > slots_.size()) rehash(n);
  }

  // A set of texts, each at its offset (its place in the set), found by one hash.
  using TextKeys = std::unordered_map<std::string, int64_t>;
  // A set of integers that is not a range, each at its offset.
  using IntKeys = std::unordered_map<int64_t, int64_t>;
  // A product of integer ranges, sets of texts and sets of integers declared in one go.
  struct Block {
    size_t first;
    std::vector<int64_t> lo, extent;
    // Per dimension, the elements of a set of texts, or of integers (null
    // for an integer range; both empty where every dimension is one).
    std::vector<std::shared_ptr<const TextKeys>> texts;
    std::vector<std::shared_ptr<const IntKeys>> ints;
    // Whether the model's first declaration of the name is the indexed
    // variable (-1: not looked at yet); the caller keeps it for the build.
    mutable int8_t declared_here = -1;
    bool text_dimension(size_t d) const { return d < texts.size() && texts[d] != nullptr; }
    bool int_set_dimension(size_t d) const { return d < ints.size() && ints[d] != nullptr; }
    // Whether some dimension is a set: positions then come from position_of.
    bool keyed() const { return !texts.empty() || !ints.empty(); }
  };
  // Records that the names from position `first` to the end are `var` joined
  // by "_" with each combination of the dimensions, the last turning
  // fastest: the integers [lo[d], lo[d] + extent[d]), or, where texts[d] is
  // set, its texts at offsets 0 to extent[d] - 1. The caller has just added
  // them in that order. Nothing is recorded unless the count matches (some
  // name already had an entry).
  void add_block(const std::string& var, size_t first, std::vector<int64_t> lo, std::vector<int64_t> extent,
                 std::vector<std::shared_ptr<const TextKeys>> texts = {},
                 std::vector<std::shared_ptr<const IntKeys>> ints = {}) {
    size_t count = 1;
    for (int64_t e : extent) count *= static_cast<size_t>(e);
    if (first > size() || size() - first != count) {
      blocks_.erase(var);
      return;
    }
    blocks_[var] = Block{first, std::move(lo), std::move(extent), std::move(texts), std::move(ints)};
  }
  // Name at `pos`, remembered in the front table for the lookups that follow.
  std::string name_at(size_t pos) const {
    const std::string_view name = name_of(pos);
    remember(std::hash<std::string_view>{}(name), static_cast<int64_t>(pos), name);
    return std::string(name);
  }
  // Column of the name at `pos` (in `order()`).
  int64_t column_at(size_t pos) const { return cols_[pos]; }
  const Block* block(const std::string& var) const {
    if (blocks_.empty()) return nullptr;
    auto it = blocks_.find(var);
    return it == blocks_.end() ? nullptr : &it->second;
  }
  // Position (in `order()`) of the name at integer indices `idx` in block `b`
  // (none where a dimension is a set of texts).
  static std::optional<size_t> position_in(const Block& b, const int64_t* idx, size_t n) {
    if (b.lo.size() != n || b.keyed()) return std::nullopt;
    size_t pos = 0;
    for (size_t d = 0; d < n; ++d) {
      if (idx[d] < b.lo[d]) return std::nullopt;
      // (unsigned: from a start below zero the offset may pass the signed range)
      const uint64_t offset = static_cast<uint64_t>(idx[d]) - static_cast<uint64_t>(b.lo[d]);
      if (offset >= static_cast<uint64_t>(b.extent[d])) return std::nullopt;
      pos = pos * static_cast<size_t>(b.extent[d]) + static_cast<size_t>(offset);
    }
    return b.first + pos;
  }
  // One index of a block's name: an integer, or a text of a set of texts.
  struct Key {
    const std::string* text = nullptr;  // null: `integer`
    int64_t integer = 0;
  };
  // Position (in `order()`) of the name at indices `keys` in block `b`: each
  // an integer in its range or of its set, or a text of its set, one hash
  // per element of a set.
  static std::optional<size_t> position_of(const Block& b, const Key* keys, size_t n) {
    if (b.lo.size() != n) return std::nullopt;
    size_t pos = 0;
    for (size_t d = 0; d < n; ++d) {
      uint64_t offset;
      if (b.text_dimension(d)) {
        if (!keys[d].text) return std::nullopt;
        auto it = b.texts[d]->find(*keys[d].text);
        if (it == b.texts[d]->end()) return std::nullopt;
        offset = static_cast<uint64_t>(it->second);
      } else if (b.int_set_dimension(d)) {
        if (keys[d].text) return std::nullopt;
        auto it = b.ints[d]->find(keys[d].integer);
        if (it == b.ints[d]->end()) return std::nullopt;
        offset = static_cast<uint64_t>(it->second);
      } else {
        if (keys[d].text || keys[d].integer < b.lo[d]) return std::nullopt;
        offset = static_cast<uint64_t>(keys[d].integer) - static_cast<uint64_t>(b.lo[d]);
        if (offset >= static_cast<uint64_t>(b.extent[d])) return std::nullopt;
      }
      pos = pos * static_cast<size_t>(b.extent[d]) + static_cast<size_t>(offset);
    }
    return b.first + pos;
  }
  // Position (in `order()`) of the name of `var` at integer indices `idx`, when
  // a block of `var` holds it.
  std::optional<size_t> position_in_block(const std::string& var, const int64_t* idx, size_t n) const {
    const Block* b = block(var);
    return b ? position_in(*b, idx, n) : std::nullopt;
  }
  // The column of `name`, the name of `var` at integer indices `idx`, when a
  // block of `var` holds it.
  const int64_t* find_in_block(const std::string& var, const std::vector<int64_t>& idx, std::string_view name) const {
    std::optional<size_t> pos = position_in_block(var, idx.data(), idx.size());
    if (!pos || *pos >= size() || name_of(*pos) != name) return nullptr;
    remember(std::hash<std::string_view>{}(name), static_cast<int64_t>(*pos), name);
    return &cols_[*pos];
  }

  // The naming rule may spell two columns alike (x["a"]["b_c"] and
  // x["a_b"]["c"] are both "x_a_b_c"): the later column then carries a free
  // suffixed name, found through its owner (owner_key of the variable and
  // the texts of its indices) and the spelling it would have had.
  struct Renamed {
    std::string owner, name;
  };
  bool any_renamed() const { return !renamed_.empty(); }
  const std::vector<Renamed>* renamed_from(const std::string& spelled) const {
    auto it = renamed_.find(spelled);
    return it == renamed_.end() ? nullptr : &it->second;
  }
  void add_renamed(const std::string& spelled, std::string owner, std::string name) {
    renamed_[spelled].push_back(Renamed{std::move(owner), std::move(name)});
  }
  void forget_renamed() { renamed_.clear(); }
  // Variable and index texts, each behind its length, so that no two owners share a key.
  static std::string owner_key(std::string_view var, const std::vector<std::string>& parts) {
    std::string key = std::to_string(var.size()) + ':';
    key += var;
    for (const std::string& p : parts) {
      key += std::to_string(p.size()) + ':';
      key += p;
    }
    return key;
  }

 private:
  struct Front {
    size_t hash = 0;
    int64_t pos = -1;
    std::string name;
  };
  static constexpr size_t kFront = 4096;
  void remember(size_t h, int64_t pos, std::string_view name) const {
    if (front_.empty()) front_.resize(kFront);
    Front& f = front_[h & (kFront - 1)];
    f.hash = h;
    f.pos = pos;
    f.name.assign(name);
  }
  // Open addressing over positions in the arrival order: lookups touch one
  // flat array of positions and one of hashes before comparing any text.
  // Both hold 32 bits (positions stay below 2^31, and a hash only screens
  // the names to compare) and the table is at most half full: a model of
  // millions of columns holds it beside everything else.
  void place(size_t k) const {
    size_t mask = slots_.size() - 1;
    size_t i = hashes_[k] & mask;
    while (slots_[i] >= 0) i = (i + 1) & mask;
    slots_[i] = static_cast<int32_t>(k);
  }
  // Slots for `n` names and more, at most half full.
  void rehash(size_t n = 0) const {
    n = std::max(n, size());
    if (n >= (size_t{1} << 30)) throw std::length_error("too many columns for the column index");
    size_t cap = 16;
    while (cap < (n + 1) * 2) cap <<= 1;
    slots_.assign(cap, -1);
    for (size_t k = 0; k < size(); ++k) place(k);
    placed_ = size();
  }
  // Puts the names added by add_new into the table.
  void place_new() const {
    if (placed_ == size()) return;
    if ((size() + 1) * 2 > slots_.size()) return rehash();
    for (size_t k = placed_; k < size(); ++k) place(k);
    placed_ = size();
  }
  static std::string_view head_of(std::string_view name) { return name.substr(0, name.find('_')); }
  void append(const std::string& name, size_t h, int64_t col) {
    if (text_.size() + name.size() > UINT32_MAX) throw std::length_error("too many columns for the column index");
    text_.insert(text_.end(), name.begin(), name.end());
    ends_.push_back(static_cast<uint32_t>(text_.size()));
    cols_.push_back(col);
    hashes_.push_back(static_cast<uint32_t>(h));
    const std::string_view head = head_of(name);
    if (!any_head_ || head != last_head_) {
      if (heads_.find(head) == heads_.end()) heads_.emplace(head);
      last_head_.assign(head);
      any_head_ = true;
    }
  }
  std::string_view name_of(size_t k) const {
    const uint32_t begin = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(text_.data() + begin, ends_[k] - begin);
  }
  // The names one after another, each ending where `ends_` says: a name
  // costs its characters and four bytes, not a string of its own.
  std::vector<char> text_;
  std::vector<uint32_t> ends_;
  std::vector<int64_t> cols_;
  std::vector<uint32_t> hashes_;
  // Positions of the names in the table, the first placed_ names of the order.
  mutable std::vector<int32_t> slots_;
  mutable size_t placed_ = 0;
  // Each name's text up to its first "_" (all of it when it has none).
  struct ViewHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_set<std::string, ViewHash, std::equal_to<>> heads_;
  std::string last_head_;  // the last one added, met again name after name
  bool any_head_ = false;
  mutable std::vector<Front> front_;
  std::unordered_map<std::string, Block> blocks_;
  std::unordered_map<std::string, std::vector<Renamed>> renamed_;
};

}  // namespace tarvo::scipy
