// The parsed model and data, before they become Python maps. The parsers
// build these structures, the checks annotate them in place (resolved names,
// `sem_type`, folded values), and tree.cpp writes the result out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

namespace tarvo {
struct RowBlock;
}

namespace tarvo::opl {

// Limits that keep every recursive walk far from the end of the stack.
constexpr int kMaxNesting = 200;   // brackets, parentheses, unary operators, forall blocks
constexpr int kMaxTerms = 2000;    // terms of one explicit sum a + b - c ... (each adds a level)
// Height of any expression: room for the longest explicit sum with brackets,
// indices and a comparison around it.
constexpr int kMaxHeight = 2500;
// Walks over expressions stop with this fault when the thread's stack is
// nearly used up (a thread started with a small stack).
constexpr const char* kTooDeepForStack = "An expression is nested too deeply for the stack of this thread.";

// ---- data values -------------------------------------------------------------------

struct Expr;

// The text of an expression node: one pointer to an unchanging text that
// the nodes holding it share (the parser gives each distinct text of a
// model one), where a string would take four pointers in every node.
class NodeText {
 public:
  NodeText() noexcept = default;
  NodeText(std::string_view s) : p_(s.empty() ? nullptr : new Block{{1}, std::string(s)}) {}
  NodeText(const std::string& s) : NodeText(std::string_view(s)) {}
  NodeText(const char* s) : NodeText(std::string_view(s)) {}
  NodeText(std::string&& s) : p_(s.empty() ? nullptr : new Block{{1}, std::move(s)}) {}
  NodeText(const NodeText& o) noexcept : p_(o.p_) {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  NodeText(NodeText&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  NodeText& operator=(NodeText o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~NodeText() {
    if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
  }

  const std::string& str() const noexcept { return p_ ? p_->s : empty_text(); }
  operator const std::string&() const noexcept { return str(); }
  operator std::string_view() const noexcept { return str(); }
  size_t size() const noexcept { return str().size(); }
  bool empty() const noexcept { return !p_; }
  const char* c_str() const noexcept { return str().c_str(); }
  const char* data() const noexcept { return str().data(); }
  char operator[](size_t i) const noexcept { return str()[i]; }
  char front() const noexcept { return str().front(); }
  char back() const noexcept { return str().back(); }
  std::string::const_iterator begin() const noexcept { return str().begin(); }
  std::string::const_iterator end() const noexcept { return str().end(); }
  std::string substr(size_t at, size_t n = std::string::npos) const { return str().substr(at, n); }
  size_t find(std::string_view x, size_t at = 0) const noexcept { return str().find(x, at); }
  size_t find(char c, size_t at = 0) const noexcept { return str().find(c, at); }
  size_t rfind(std::string_view x, size_t at = std::string::npos) const noexcept { return str().rfind(x, at); }
  int compare(std::string_view x) const noexcept { return str().compare(x); }
  void clear() noexcept { NodeText().swap(*this); }
  void swap(NodeText& o) noexcept { std::swap(p_, o.p_); }

  friend bool operator==(const NodeText& a, const NodeText& b) noexcept { return a.p_ == b.p_ || a.str() == b.str(); }
  friend bool operator==(const NodeText& a, std::string_view b) noexcept { return a.str() == b; }
  friend bool operator==(const NodeText& a, const std::string& b) noexcept { return a.str() == b; }
  friend bool operator==(const NodeText& a, const char* b) noexcept { return a.str() == b; }
  friend bool operator<(const NodeText& a, const NodeText& b) noexcept { return a.str() < b.str(); }
  friend std::string operator+(const NodeText& a, std::string_view b) { return a.str() + std::string(b); }
  friend std::string operator+(const NodeText& a, const char* b) { return a.str() + b; }
  friend std::string operator+(const NodeText& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(std::string_view a, const NodeText& b) { return std::string(a) + b.str(); }
  friend std::string operator+(const char* a, const NodeText& b) { return a + b.str(); }
  friend std::string operator+(const std::string& a, const NodeText& b) { return a + b.str(); }
  friend std::string operator+(std::string&& a, const NodeText& b) { return std::move(a) + b.str(); }

 private:
  struct Block {
    std::atomic<uint32_t> refs;
    std::string s;
  };
  static const std::string& empty_text() noexcept {
    static const std::string e;
    return e;
  }
  Block* p_ = nullptr;
};

// A counted reference to an expression node. The count lives in the node,
// so a reference is one pointer and a node one block: large models hold
// millions of both.
class ExprP {
 public:
  ExprP() noexcept = default;
  ExprP(std::nullptr_t) noexcept {}
  ExprP(const ExprP& o) noexcept;
  ExprP(ExprP&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ExprP& operator=(const ExprP& o) noexcept {
    ExprP(o).swap(*this);  // `p = p->kids[0]` holds the child before the parent goes
    return *this;
  }
  ExprP& operator=(ExprP&& o) noexcept {
    ExprP(std::move(o)).swap(*this);
    return *this;
  }
  ~ExprP();

  Expr* get() const noexcept { return p_; }
  Expr& operator*() const noexcept { return *p_; }
  Expr* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept { ExprP().swap(*this); }
  void swap(ExprP& o) noexcept { std::swap(p_, o.p_); }
  // References to the node (0 for none).
  long use_count() const noexcept;

  friend bool operator==(const ExprP& a, const ExprP& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const ExprP& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

  // A new node, made from `args`.
  template <class... A>
  static ExprP make(A&&... args);

 private:
  explicit ExprP(Expr* adopt) noexcept;
  Expr* p_ = nullptr;
};

template <class... A>
ExprP make_expr(A&&... args) {
  return ExprP::make(std::forward<A>(args)...);
}

// The operands of a node: up to two stand in the node itself (nearly every
// node has at most two), more in a block apart. Two words and no count: a
// slot past the end holds a mark that no node's address can be, and a block
// apart is told by such a mark in the first word (the second points to it).
class ExprList {
 public:
  ExprList() noexcept { set_empty(); }
  ExprList(std::initializer_list<ExprP> xs) : ExprList() { append(xs.begin(), xs.end()); }
  ExprList(const std::vector<ExprP>& xs) : ExprList() { append(xs.begin(), xs.end()); }
  ExprList(const ExprList& o) : ExprList() { append(o.begin(), o.end()); }
  ExprList(ExprList&& o) noexcept { take(o); }
  // The old operands go only once the new ones are held: they may hold them.
  ExprList& operator=(const ExprList& o) {
    if (this != &o) replace(ExprList(o));
    return *this;
  }
  ExprList& operator=(ExprList&& o) noexcept {
    if (this != &o) replace(ExprList(std::move(o)));
    return *this;
  }
  ExprList& operator=(std::initializer_list<ExprP> xs) {
    replace(ExprList(xs));
    return *this;
  }
  ExprList& operator=(const std::vector<ExprP>& xs) {
    replace(ExprList(xs));
    return *this;
  }
  ~ExprList() { release(); }

  size_t size() const noexcept {
    uintptr_t first = word(0);
    if (first == kApart) return block()->size;
    if (first == kAbsent) return 0;
    return word(1) != kAbsent ? 2 : 1;
  }
  bool empty() const noexcept { return word(0) == kAbsent; }
  ExprP* data() noexcept { return apart() ? block()->items() : slots(); }
  const ExprP* data() const noexcept { return apart() ? block()->items() : slots(); }
  ExprP* begin() noexcept { return data(); }
  ExprP* end() noexcept { return data() + size(); }
  const ExprP* begin() const noexcept { return data(); }
  const ExprP* end() const noexcept { return data() + size(); }
  ExprP& operator[](size_t i) noexcept { return data()[i]; }
  const ExprP& operator[](size_t i) const noexcept { return data()[i]; }
  ExprP& front() noexcept { return data()[0]; }
  const ExprP& front() const noexcept { return data()[0]; }
  ExprP& back() noexcept { return data()[size() - 1]; }
  const ExprP& back() const noexcept { return data()[size() - 1]; }
  void push_back(ExprP x) {
    if (apart()) {
      Block* b = block();
      if (b->size == b->cap) b = grow(b->cap * 2);
      new (b->items() + b->size) ExprP(std::move(x));
      ++b->size;
      return;
    }
    size_t n = size();
    if (n < kInline) {
      new (slots() + n) ExprP(std::move(x));
      return;
    }
    Block* b = grow(2 * kInline);
    new (b->items() + b->size) ExprP(std::move(x));
    ++b->size;
  }
  void clear() noexcept { replace(ExprList()); }
  std::vector<ExprP> to_vector() const { return std::vector<ExprP>(begin(), end()); }

 private:
  static constexpr size_t kInline = 2;
  // Odd, so never the address of a node.
  static constexpr uintptr_t kAbsent = 1, kApart = 3;
  struct Block {
    uint32_t size, cap;
    ExprP* items() noexcept { return reinterpret_cast<ExprP*>(this + 1); }
  };
  static_assert(sizeof(Block) % alignof(ExprP) == 0);
  static_assert(sizeof(ExprP) == sizeof(uintptr_t));

  uintptr_t word(int i) const noexcept {
    uintptr_t w;
    std::memcpy(&w, raw_ + i * sizeof(uintptr_t), sizeof w);
    return w;
  }
  void set_word(int i, uintptr_t w) noexcept { std::memcpy(raw_ + i * sizeof(uintptr_t), &w, sizeof w); }
  void set_empty() noexcept {
    set_word(0, kAbsent);
    set_word(1, kAbsent);
  }
  bool apart() const noexcept { return word(0) == kApart; }
  Block* block() const noexcept { return reinterpret_cast<Block*>(word(1)); }
  ExprP* slots() noexcept { return std::launder(reinterpret_cast<ExprP*>(raw_)); }
  const ExprP* slots() const noexcept { return std::launder(reinterpret_cast<const ExprP*>(raw_)); }

  template <class It>
  void append(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }
  // Takes the operands of `o`, which is left empty; this one holds none.
  void take(ExprList& o) noexcept {
    if (o.apart()) {
      set_word(0, kApart);
      set_word(1, o.word(1));
    } else {
      size_t n = o.size();
      set_empty();
      for (size_t i = 0; i < n; ++i) {
        ExprP* from = o.slots() + i;
        new (slots() + i) ExprP(std::move(*from));
        from->~ExprP();
      }
    }
    o.set_empty();
  }
  void replace(ExprList&& fresh) noexcept {
    ExprList old(std::move(*this));
    take(fresh);
    // `old` goes here, after the new operands are in place.
  }
  void release() noexcept {
    size_t n = size();
    ExprP* d = data();
    for (size_t i = 0; i < n; ++i) d[i].~ExprP();
    if (apart()) ::operator delete(block());
    set_empty();
  }
  // Moves the operands to a new block apart with room for `cap`.
  Block* grow(size_t cap) {
    if (cap > UINT32_MAX) throw std::bad_alloc();
    Block* fresh = static_cast<Block*>(::operator new(sizeof(Block) + cap * sizeof(ExprP)));
    size_t n = size();
    ExprP* d = data();
    for (size_t i = 0; i < n; ++i) {
      new (fresh->items() + i) ExprP(std::move(d[i]));
      d[i].~ExprP();
    }
    if (apart()) ::operator delete(block());
    fresh->size = static_cast<uint32_t>(n);
    fresh->cap = static_cast<uint32_t>(cap);
    set_word(0, kApart);
    set_word(1, reinterpret_cast<uintptr_t>(fresh));
    return fresh;
  }
  alignas(ExprP) unsigned char raw_[kInline * sizeof(ExprP)];
};

struct DVal {
  enum Kind : uint8_t { Int, Big, Float, Str, Bool, List, Set, Tuple, Map, Range, Pending };
  Kind kind = Int;
  bool named = false;  // Map: a tuple written by field names, #< field: value >#
  int line = 0;
  union {
    int64_t i = 0;
    double f;
    bool b;
  };

  DVal() = default;
  DVal(const DVal& o)
      : kind(o.kind), named(o.named), line(o.line), i(o.i), aux_(o.aux_ ? std::make_unique<Aux>(*o.aux_) : nullptr) {}
  DVal(DVal&&) noexcept = default;
  DVal& operator=(const DVal& o) {
    if (this != &o) *this = DVal(o);
    return *this;
  }
  DVal& operator=(DVal&&) noexcept = default;

  // Str: the text; Big: decimal digits with an optional '-'.
  std::string& s() { return aux().s; }
  const std::string& s() const { return aux_ ? aux_->s : empty().s; }
  // List, Set, Tuple; Range: start, end.
  std::vector<DVal>& items() { return aux().items; }
  const std::vector<DVal>& items() const { return aux_ ? aux_->items : empty().items; }
  // Map.
  std::vector<std::pair<DVal, DVal>>& entries() { return aux().entries; }
  const std::vector<std::pair<DVal, DVal>>& entries() const { return aux_ ? aux_->entries : empty().entries; }
  // Pending: an expression of a model initializer, folded by the checks.
  ExprP& pending() { return aux().pending; }
  const ExprP& aux_pending() const { return aux_ ? aux_->pending : empty().pending; }
  // Drops text and items (a value turned into a plain number).
  void clear_parts() { aux_.reset(); }

  bool is_number() const { return kind == Int || kind == Big || kind == Float; }
  bool is_integer() const { return kind == Int || kind == Big; }
  bool is_scalar() const { return kind == Int || kind == Big || kind == Float || kind == Str || kind == Bool; }
  double to_double() const;

 private:
  // Everything but numbers lives apart, so that the many numbers of large
  // data stay small.
  struct Aux {
    std::string s;
    std::vector<DVal> items;
    std::vector<std::pair<DVal, DVal>> entries;
    ExprP pending;
  };
  Aux& aux() {
    if (!aux_) aux_ = std::make_unique<Aux>();
    return *aux_;
  }
  static const Aux& empty() {
    static const Aux e;
    return e;
  }
  std::unique_ptr<Aux> aux_;
};

// Python's `==` on data values (1 == 1.0 == True; tuples item by item).
bool data_equal(const DVal& a, const DVal& b);
size_t data_hash(const DVal& v);
struct DValHash {
  size_t operator()(const DVal& v) const { return data_hash(v); }
};
struct DValEq {
  bool operator()(const DVal& a, const DVal& b) const { return data_equal(a, b); }
};
// The same over values held elsewhere: sets of elements that are only
// looked at, without copying them.
struct DValPtrHash {
  size_t operator()(const DVal* v) const { return data_hash(*v); }
};
struct DValPtrEq {
  bool operator()(const DVal* a, const DVal* b) const { return data_equal(*a, *b); }
};
// The value as written in a data file: 3, 2.5, "a", <1, "b">, {1, 2}.
std::string data_text(const DVal& v);

// ---- expressions -------------------------------------------------------------------

enum class EK : uint8_t {
  Number,
  Bool,
  String,
  Name,
  Indexed,
  Field,
  Tuple,
  Binop,
  UMinus,
  Paren,
  Cond,
  MinL,
  MaxL,
  Call,
  Sum,
  And,
  Or,
  Not,
  Implies,
  MinAgg,
  MaxAgg,
  Chain,  // lo <= e <= hi, only as a whole constraint
  // Data only, evaluated when the model is compiled (evaluate.cpp):
  SetLit,         // { a, b, c }: kids are the elements
  Comprehension,  // { e | iters : filter } (text "set"), [ k : v | ... ] (text "map"), [ v | ... ] (text "list")
  RangeExpr,      // a..b as a value (asSet(1..n), i in S union 1..3): kids lo, hi
};

enum class RK { Specifier, Named, IndexedSet, Expr };

struct RangeSpec {
  RK kind = RK::Specifier;
  ExprP start, end;             // Specifier; Expr: start is a set computed from data (union, literal, comprehension)
  std::string name;             // Named, IndexedSet
  std::vector<ExprP> indices;   // IndexedSet
  bool names_range = false;     // Named: set by the checks (a range rather than a set)
  int line = 0;
  size_t pos = 0;  // byte offset in the source
};

struct Iter {
  std::string name;
  std::vector<std::string> pattern;  // <i, j> in S: the names of the fields by position (name is empty)
  std::vector<ExprP> pattern_exprs;  // <n, s.dept> in S: an expression a field must equal (empty name), else null
  RangeSpec range;
  int line = 0;
  size_t pos = 0;  // byte offset in the source
};

// The second operator of a chained comparison: one of the six comparison
// texts, kept as its place in their table (one byte in every node).
class ComparisonText {
 public:
  ComparisonText& operator=(std::string_view op) {
    for (uint8_t i = 1; i < 7; ++i)
      if (texts()[i] == op) {
        code_ = i;
        return *this;
      }
    throw std::logic_error("not a comparison operator: " + std::string(op));
  }
  bool empty() const { return code_ == 0; }
  operator const std::string&() const { return texts()[code_]; }

 private:
  static const std::string* texts() {
    static const std::string t[7] = {"", "==", "!=", "<=", ">=", "<", ">"};
    return t;
  }
  uint8_t code_ = 0;
};

// The height of an expression, as large as the walks ever need it told:
// a taller one reads as the largest, which every limit refuses.
class Height {
 public:
  Height(int h = 1) noexcept { *this = h; }
  Height& operator=(int h) noexcept {
    v_ = static_cast<uint16_t>(h < 0 ? 0 : h > kMost ? kMost : h);
    return *this;
  }
  operator int() const noexcept { return v_; }

 private:
  static constexpr int kMost = 0xffff;
  uint16_t v_;
};

// What a name stands for, set on Name and Indexed nodes once the checks
// are done (semantics/resolved_names.cpp), so that no reader after them
// has to find out again: an index in scope (a loop variable, a named
// dimension), or the kind of its declaration.
enum class NameRef : uint8_t { Unresolved, Index, Variable, Dexpr, Parameter, Set, Range };

// A number node's value; its kind stands in the node's header (a big
// integer's digits live with the node's rare parts: Expr::number() gives
// the whole value). Name and Indexed nodes, which hold no number, keep
// what the name stands for in its place.
union NodeNumber {
  int64_t i = 0;
  double f;
  bool b;
  NameRef ref;
};

// Large models hold millions of these: the small members come first, packed,
// and the offset is 32 bits (model texts stay far below 4 GB). 56 bytes a
// node, 64 with the allocator's own where a node is not cut from a block.
struct Expr {
  EK kind = EK::Number;
  bool b : 1 = false;       // Bool
  DVal::Kind num_kind : 4 = DVal::Int;  // Number: Int or Float (a big integer: number())

 private:
  // The type the checks set is "boolean" (that of every comparison, kept
  // in the node itself).
  bool boolean_ : 1 = false;
  // Made in a block of nodes (PackedNodes), not a block of its own.
  bool packed_ : 1 = false;

 public:
  Height height;

 private:
  // References to this node (ExprP).
  std::atomic<uint32_t> refs_{0};
  friend class ExprP;

 public:
  int line = 0;
  uint32_t pos = 0;  // byte offset in the source
  NodeText text;  // Name, Indexed: identifier; Field: field; String: text; Binop, Chain: operator; Call: function
  NodeNumber num;  // Number: the value of the kind num_kind
  ExprList kids;  // operands, indices, elements or arguments; Field: base; Sum and aggregates: body

  // Name, Indexed: what the name stands for (Unresolved before the checks
  // are done, and for a node they did not reach).
  NameRef name_ref() const {
    if (kind != EK::Name && kind != EK::Indexed) return NameRef::Unresolved;
    return num.ref <= NameRef::Range ? num.ref : NameRef::Unresolved;
  }
  void set_name_ref(NameRef r) {
    num.i = 0;
    num.ref = r;
  }
  // Number: the value, big integers included.
  DVal number() const;
  void set_number(DVal v);
  // Chain: the second operator.
  const std::string& text2() const { return rare_ ? rare_->text2 : none().text2; }
  void set_text2(std::string_view op) { rare().text2 = op; }

  // Sum, MinAgg, MaxAgg, Comprehension: the iterators and their filter.
  const std::vector<Iter>& iters() const { return rare_ ? rare_->iters : none().iters; }
  // The iterators to fill or change in place (reading never makes room for them).
  std::vector<Iter>& iters_mut() { return rare().iters; }
  const ExprP& filter() const { return rare_ ? rare_->filter : none().filter; }
  // The filter to fill in place.
  ExprP& filter_slot() { return rare().filter; }
  // The type the checks set ("boolean", a tuple type), else empty.
  const std::string& sem_type() const {
    static const std::string boolean = "boolean";
    return boolean_ ? boolean : rare_ ? rare_->sem_type : none().sem_type;
  }
  void set_sem_type(std::string t) {
    boolean_ = t == "boolean";
    if (boolean_) t.clear();
    if (!t.empty() || rare_) rare().sem_type = std::move(t);
  }

  Expr() = default;
  // Copies are new nodes: the count of references is never copied.
  Expr(const Expr& o);
  Expr(Expr&& o) noexcept;
  Expr& operator=(const Expr& o);
  Expr& operator=(Expr&& o) noexcept;
  // Takes apart the nodes only this one holds with a work list, so that
  // freeing a tall tree does not recurse as deep as the tree is high.
  ~Expr();

 private:
  // What few nodes have lives apart, so that a large model's millions of
  // nodes stay small.
  struct Rare {
    std::vector<Iter> iters;
    ExprP filter;
    std::string sem_type;
    ComparisonText text2;
    std::string digits;  // a big integer's, with an optional '-'
  };
  Rare& rare() {
    if (!rare_) rare_ = std::make_unique<Rare>();
    return *rare_;
  }
  static const Rare& none() {
    static const Rare r;
    return r;
  }
  std::unique_ptr<Rare> rare_;

  // Memory for a node: from the thread's block of nodes while a PackedNodes
  // lives on it (`packed` says which), else its own.
  static void* allocate(bool& packed);
  static void deallocate(void* p, bool packed) noexcept;
};

static_assert(sizeof(Expr) <= 56, "a larger node costs every large model another 16 bytes a node");

inline ExprP::ExprP(Expr* adopt) noexcept : p_(adopt) { p_->refs_.fetch_add(1, std::memory_order_relaxed); }
inline ExprP::ExprP(const ExprP& o) noexcept : p_(o.p_) {
  if (p_) p_->refs_.fetch_add(1, std::memory_order_relaxed);
}
inline ExprP::~ExprP() {
  if (p_ && p_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    bool packed = p_->packed_;
    p_->~Expr();
    Expr::deallocate(p_, packed);
  }
}
inline long ExprP::use_count() const noexcept { return p_ ? p_->refs_.load(std::memory_order_acquire) : 0; }
template <class... A>
ExprP ExprP::make(A&&... args) {
  bool packed = false;
  void* at = Expr::allocate(packed);
  Expr* e;
  try {
    e = new (at) Expr(std::forward<A>(args)...);
  } catch (...) {
    Expr::deallocate(at, packed);
    throw;
  }
  e->packed_ = packed;
  return ExprP(e);
}

// While one lives on a thread, the nodes that thread makes are cut from
// large blocks, without an allocator's header each (a parse makes millions
// of small nodes). A block goes back once its last node is freed, on
// whatever thread.
class PackedNodes {
 public:
  PackedNodes() noexcept;
  ~PackedNodes();
  PackedNodes(const PackedNodes&) = delete;
  PackedNodes& operator=(const PackedNodes&) = delete;
};

ExprP clone(const ExprP& e);

// ---- declarations ------------------------------------------------------------------

enum class DK { RangeIndex, Named, NamedRange, NamedSet };

struct Dim {
  DK kind = DK::Named;
  ExprP start, end;  // RangeIndex; NamedRange when the range's bounds stand in the model
  std::string name;  // Named, NamedRange, NamedSet
  std::string iterator;  // "i" of "[i in I]", else empty
  int line = 0;
  size_t pos = 0;  // byte offset in the source
};

struct TupleField {
  std::string name, type;  // type: of the field, of its elements for a set, of its entries for an array
  bool key = false;
  bool set = false;  // {string} machines;
  std::vector<Dim> dims;  // float use[Resources];
};

enum class Init { None, Ellipsis, Value };

struct Decl {
  enum Syntax { TupleType, Dvar, Dexpr, Param, Range, Set } syntax = Param;
  std::string kind;  // the node kind, set by the checks
  std::string name;
  int line = 0;
  size_t pos = 0;  // byte offset in the source
  std::string elem_type;  // dvar/dexpr/parameter type, set element type (a tuple type name for tuples)
  std::vector<Dim> dims;
  ExprP lower, upper;  // dvar bounds ("in lo..hi")
  std::string domain;  // dvar "in R": the range whose bounds are its bounds (set by the checks)
  int domain_line = 0;
  ExprP start, end;  // range bounds
  ExprP body;  // dexpr
  // A variable the compiler adds for an abs, min, max or piecewise function:
  // that function as the model writes it, which messages show in its place.
  ExprP stands_for;
  Init init = Init::None;
  DVal value;  // the initializer; after the checks, the folded value
  std::vector<TupleField> fields;
  // {T} A with f in S, g in R = ...: each element's field f is in S.
  std::vector<std::pair<std::string, std::string>> with;
};

// A named dimension ([i in I], [i in 1..n]) as the iterator of a loop over
// it, sharing its bounds.
Iter dim_iterator(const Dim& dim);

// ---- constraints and the model -----------------------------------------------------

// A large model holds one for each constraint it writes out, nearly all
// single statements: what only forall and if blocks have lives apart.
struct Cons {
  // If: expr is the condition, body the then part. Rows: rows written out,
  // entries of the model's row block.
  enum Kind : uint8_t { Stmt, Forall, If, Rows } kind = Stmt;
  bool braces = false;  // Forall: "{ ... }" rather than one constraint
  int line = 0;
  size_t pos = 0;  // byte offset in the source
  std::string label;
  ExprP expr;  // Stmt
  uint32_t first_row = 0, row_count = 0;  // Rows

  // Forall: the iterators and their filter. Reading never makes room for
  // them; the spans change them in place.
  const std::vector<Iter>& iters() const { return parts_ ? parts_->iters : none().iters; }
  std::span<Iter> iters() { return parts_ ? std::span<Iter>(parts_->iters) : std::span<Iter>(); }
  std::vector<Iter>& iters_mut() { return parts().iters; }
  const ExprP& filter() const { return parts_ ? parts_->filter : none().filter; }
  ExprP& filter_mut() { return parts().filter; }
  // Forall, If: the constraints inside; If: those of the else part.
  const std::vector<Cons>& body() const { return parts_ ? parts_->body : none().body; }
  std::span<Cons> body() { return parts_ ? std::span<Cons>(parts_->body) : std::span<Cons>(); }
  std::vector<Cons>& body_mut() { return parts().body; }
  const std::vector<Cons>& else_body() const { return parts_ ? parts_->else_body : none().else_body; }
  std::span<Cons> else_body() { return parts_ ? std::span<Cons>(parts_->else_body) : std::span<Cons>(); }
  std::vector<Cons>& else_body_mut() { return parts().else_body; }

  Cons() = default;
  Cons(const Cons& o)
      : kind(o.kind),
        braces(o.braces),
        line(o.line),
        pos(o.pos),
        label(o.label),
        expr(o.expr),
        first_row(o.first_row),
        row_count(o.row_count),
        parts_(o.parts_ ? std::make_unique<Parts>(*o.parts_) : nullptr) {}
  Cons(Cons&&) noexcept = default;
  Cons& operator=(const Cons& o) {
    if (this != &o) *this = Cons(o);
    return *this;
  }
  Cons& operator=(Cons&&) noexcept = default;

 private:
  struct Parts {
    std::vector<Iter> iters;
    ExprP filter;
    std::vector<Cons> body;
    std::vector<Cons> else_body;
  };
  Parts& parts() {
    if (!parts_) parts_ = std::make_unique<Parts>();
    return *parts_;
  }
  static const Parts& none() {
    static const Parts p;
    return p;
  }
  std::unique_ptr<Parts> parts_;
};

// assert [forall(iterators)] condition; checked on the data when the model
// is compiled.
struct Assert {
  int line = 0;
  size_t decls_before = 0;  // how many declarations precede it
  std::vector<Iter> iters;
  ExprP filter;
  ExprP cond;
  // A check the compiler adds (the sign of a data weight): when it fails,
  // the fault is `refusal` with the value of `shown`, then `advice`.
  std::string refusal, advice;
  ExprP shown;
};

// An execute block before the objective and constraints that assigns to
// model data: run when the model is compiled (script.hpp).
struct DataScript {
  int line = 0;
  std::string name;
  std::string code;  // "{ ... }" as written
  size_t decls_before = 0;  // how many declarations precede it
};

struct Model {
  std::vector<Decl> decls;
  std::vector<Assert> asserts;
  std::vector<DataScript> scripts;
  bool has_objective = false;
  std::string sense;  // "minimize" or "maximize"
  ExprP objective;
  int objective_line = 0;
  std::vector<Cons> constraints;
  // The rows the constraints of kind Rows stand for (row_block.hpp): each
  // names only decision variables, as many indices as they have dimensions.
  std::shared_ptr<const RowBlock> rows;
  // What was read but left out because it cannot change the model
  // (reporting blocks and declarations), one line each, for standard error.
  std::vector<std::pair<int, std::string>> notices;  // line, text
};

struct DataEntry {
  std::string name;
  DVal value;
  int line = 0;
  size_t pos = 0;  // byte offset in the source
};

struct DataFile {
  std::vector<DataEntry> assignments;  // in file order
};

// Parsers (SyntaxError on malformed text).
Model parse_model(std::string_view text);
struct ModelSource;
// A model with the files it includes (includes.hpp).
Model parse_model(const ModelSource& source);
DataFile parse_data(std::string_view text);

// Resolves names, annotates and checks the model against itself and against
// the data, folds inline values and converts data by the declarations
// (SemanticFault on any fault). `have_data_text` is false when no data text
// was given. Inline tuple arrays add their records to `data`; bounds of
// scalar decision variables become constraints at the front of the model's.
void check_program(Model& model, DataFile& data, bool have_data_text);

}  // namespace tarvo::opl
