// Data values: numbers from tokens, Python's equality and hashing, the
// data-file spelling used in messages, and copies of expressions.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>

#include <sys/mman.h>

#include "common/solver_numbers.hpp"
#include "opl/errors.hpp"
#include "opl/parse_support.hpp"

namespace tarvo::opl {

namespace {

// Decimal exponent of the leading digit of a number text ("123.4" -> 2,
// "0.05" -> -2, "5e9" -> 9); used only to tell overflow from underflow.
long leading_exponent(std::string_view t) {
  long exp10 = 0;
  size_t epos = t.find_first_of("eE");
  if (epos != std::string_view::npos) {
    std::string_view e = t.substr(epos + 1);
    bool neg = !e.empty() && e[0] == '-';
    if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
    long v = 0;
    for (char c : e) v = v > 100000 ? v : v * 10 + (c - '0');
    exp10 = neg ? -v : v;
    t = t.substr(0, epos);
  }
  size_t dot = t.find('.');
  std::string_view ip = t.substr(0, dot);
  size_t nz = ip.find_first_not_of('0');
  if (nz != std::string_view::npos) return exp10 + static_cast<long>(ip.size() - nz) - 1;
  if (dot == std::string_view::npos) return exp10;
  std::string_view fp = t.substr(dot + 1);
  size_t fz = fp.find_first_not_of('0');
  return fz == std::string_view::npos ? exp10 : exp10 - static_cast<long>(fz) - 1;
}

}  // namespace

DVal ParseCore::number_value(const Token& t, bool negative) const {
  DVal v;
  v.line = t.line;

  if (t.kind == Tok::Int) {
    std::string_view d = t.text;
    size_t nz = d.find_first_not_of('0');
    d = nz == std::string_view::npos ? std::string_view("0") : d.substr(nz);
    uint64_t u = 0;
    auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), u);
    (void)p;
    const uint64_t max_pos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (ec == std::errc() && (u <= max_pos || (negative && u == max_pos + 1))) {
      v.kind = DVal::Int;
      v.i = negative ? (u == max_pos + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(u))
                     : static_cast<int64_t>(u);
    } else {
      // Python writes out no int of more digits than this (its default
      // limit): far past any number a model can use.
      constexpr size_t kMaxDigits = 4300;
      if (d.size() > kMaxDigits)
        throw SemanticFault("An integer of " + std::to_string(d.size()) +
                                " digits is too large for a model or its data (at most " + std::to_string(kMaxDigits) +
                                " digits).",
                            t.line, source_);
      v.kind = DVal::Big;
      v.s() = (negative ? "-" : "") + std::string(d);
    }
    return v;
  }
  v.kind = DVal::Float;
  std::string_view s = t.text;
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  (void)p;
  if (ec == std::errc::result_out_of_range) d = leading_exponent(s) > 0 ? HUGE_VAL : 0.0;
  // 1e20 and more is read as the solvers read it: `infinity`.
  v.f = read_as_solver_number(negative ? -d : d);
  return v;
}

double DVal::to_double() const {
  switch (kind) {
    case Int: return static_cast<double>(i);
    case Float: return f;
    case Bool: return b ? 1.0 : 0.0;
    case Big: return std::strtod(s().c_str(), nullptr);
    default: return 0.0;
  }
}

namespace {

// Exact decimal digits of an integral double (for comparing with big integers).
std::string integral_digits(double d) {
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0);
  if (ec != std::errc()) return {};
  return std::string(buf, p);
}

bool numeric_equal(const DVal& a, const DVal& b) {
  auto as_int = [](const DVal& v, int64_t& out) {
    if (v.kind == DVal::Int) out = v.i;
    else if (v.kind == DVal::Bool) out = v.b ? 1 : 0;
    else return false;
    return true;
  };
  int64_t x, y;
  if (as_int(a, x) && as_int(b, y)) return x == y;
  if (a.kind == DVal::Big || b.kind == DVal::Big) {
    const DVal& big = a.kind == DVal::Big ? a : b;
    const DVal& other = a.kind == DVal::Big ? b : a;
    if (other.kind == DVal::Big) return big.s() == other.s();
    if (other.kind != DVal::Float || !std::isfinite(other.f) || std::floor(other.f) != other.f) return false;
    return integral_digits(other.f) == big.s();
  }
  // Int or Bool with Float: exact comparison as Python does it.
  if (a.kind == DVal::Float && b.kind == DVal::Float) return a.f == b.f;
  const DVal& fl = a.kind == DVal::Float ? a : b;
  const DVal& in = a.kind == DVal::Float ? b : a;
  int64_t n = in.kind == DVal::Bool ? (in.b ? 1 : 0) : in.i;
  if (!std::isfinite(fl.f) || std::floor(fl.f) != fl.f) return false;
  if (fl.f < -9.3e18 || fl.f > 9.3e18) return false;
  if (fl.f >= 9.2233720368547758e18 || fl.f < -9.2233720368547758e18) return false;
  return static_cast<int64_t>(fl.f) == n;
}

bool numeric_kind(const DVal& v) { return v.is_number() || v.kind == DVal::Bool; }

}  // namespace

bool data_equal(const DVal& a, const DVal& b) {
  if (numeric_kind(a) && numeric_kind(b)) return numeric_equal(a, b);
  if (a.kind != b.kind) {
    // A list and a tuple are never equal; neither are different container kinds.
    return false;
  }
  switch (a.kind) {
    case DVal::Str: return a.s() == b.s();
    case DVal::List:
    case DVal::Set:
    case DVal::Tuple:
    case DVal::Range:
      if (a.items().size() != b.items().size()) return false;
      for (size_t k = 0; k < a.items().size(); ++k)
        if (!data_equal(a.items()[k], b.items()[k])) return false;
      return true;
    case DVal::Map:
      if (a.entries().size() != b.entries().size()) return false;
      for (size_t k = 0; k < a.entries().size(); ++k)
        if (!data_equal(a.entries()[k].first, b.entries()[k].first) ||
            !data_equal(a.entries()[k].second, b.entries()[k].second))
          return false;
      return true;
    default: return false;
  }
}

size_t data_hash(const DVal& v) {
  switch (v.kind) {
    case DVal::Int:
    case DVal::Bool:
    case DVal::Float:
    case DVal::Big: {
      double d = v.to_double();
      if (d == 0) d = 0;  // -0.0 and 0.0 alike
      return std::hash<double>()(d);
    }
    case DVal::Str: return std::hash<std::string>()(v.s()) ^ 0x9e3779b9u;
    case DVal::Tuple:
    case DVal::List:
    case DVal::Set:
    case DVal::Range: {
      size_t h = 0x345678 + static_cast<size_t>(v.kind);
      for (const DVal& x : v.items()) h = h * 1000003u ^ data_hash(x);
      return h;
    }
    default: return 7;
  }
}

namespace {

void append_text(std::string& out, const DVal& v, int depth) {
  if (out.size() > 200) return;
  if (depth > 4) {
    out += "...";
    return;
  }
  auto seq = [&](const char* open, const char* close) {
    out += open;
    for (size_t k = 0; k < v.items().size(); ++k) {
      if (k) out += ", ";
      if (k >= 8) {
        out += "...";
        break;
      }
      append_text(out, v.items()[k], depth + 1);
    }
    out += close;
  };
  switch (v.kind) {
    case DVal::Int: out += std::to_string(v.i); break;
    case DVal::Big: out += v.s(); break;
    case DVal::Float: {
      if (std::isinf(v.f)) {
        out += v.f > 0 ? "infinity" : "-infinity";
        break;
      }
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", v.f);
      // Shortest text that reads back the same.
      for (int prec = 1; prec <= 17; ++prec) {
        char b2[64];
        std::snprintf(b2, sizeof b2, "%.*g", prec, v.f);
        if (std::strtod(b2, nullptr) == v.f) {
          std::snprintf(buf, sizeof buf, "%s", b2);
          break;
        }
      }
      out += buf;
      if (std::isfinite(v.f) && std::string_view(buf).find_first_of(".eE") == std::string_view::npos) out += ".0";
      break;
    }
    case DVal::Str:
      out += '"';
      out += utf8_prefix(v.s(), 60);
      out += v.s().size() > 60 ? "...\"" : "\"";
      break;
    case DVal::Bool: out += v.b ? "true" : "false"; break;
    case DVal::List: seq("[", "]"); break;
    case DVal::Set: seq("{", "}"); break;
    case DVal::Tuple: seq("<", ">"); break;
    case DVal::Range:
      append_text(out, v.items()[0], depth + 1);
      out += "..";
      append_text(out, v.items()[1], depth + 1);
      break;
    case DVal::Map:
      out += "#[";
      for (size_t k = 0; k < v.entries().size(); ++k) {
        if (k) out += ", ";
        if (k >= 8) {
          out += "...";
          break;
        }
        append_text(out, v.entries()[k].first, depth + 1);
        out += ": ";
        append_text(out, v.entries()[k].second, depth + 1);
      }
      out += "]#";
      break;
    case DVal::Pending: out += "an expression"; break;
  }
}

}  // namespace

std::string data_text(const DVal& v) {
  std::string out;
  append_text(out, v, 0);
  return out;
}

namespace {

// A block of nodes: this head, then the nodes. Blocks are aligned to their
// size, so a node finds its block from its own address.
constexpr size_t kPackBytes = size_t(1) << 20;
struct PackHead {
  std::atomic<uint32_t> live;  // nodes not yet freed, and one while the block is being filled
  uint32_t used = 0;           // places handed out
};
constexpr size_t kFirstNode = (sizeof(PackHead) + alignof(Expr) - 1) / alignof(Expr) * alignof(Expr);
constexpr uint32_t kNodesPerPack = (kPackBytes - kFirstNode) / sizeof(Expr);

// Plain values, so that no thread-exit hook is registered (that may need
// memory the thread cannot get).
thread_local PackHead* open_pack = nullptr;
thread_local uint32_t packing_scopes = 0;
// Places of nodes freed on this thread while it packs, to be used again:
// each still counts as live in its block until the last scope ends.
struct FreePlace {
  FreePlace* next;
};
thread_local FreePlace* free_places = nullptr;

PackHead* pack_of(void* p) noexcept {
  return reinterpret_cast<PackHead*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kPackBytes - 1));
}

// A block of pages of its own, aligned to its size: maps twice the size and
// hands back what lies before and after. (From the allocator's heap the
// blocks would stand beside the freed tokens of the parse and never go back
// to the system.)
void* map_pack() {
  void* m = mmap(nullptr, 2 * kPackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  uintptr_t at = reinterpret_cast<uintptr_t>(m);
  uintptr_t aligned = (at + kPackBytes - 1) & ~uintptr_t(kPackBytes - 1);
  if (aligned > at) munmap(m, aligned - at);
  if (aligned < at + kPackBytes) munmap(reinterpret_cast<void*>(aligned + kPackBytes), at + kPackBytes - aligned);
  return reinterpret_cast<void*>(aligned);
}

void release_pack(PackHead* h) noexcept {
  if (h->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    h->~PackHead();
    munmap(h, kPackBytes);
  }
}

}  // namespace

PackedNodes::PackedNodes() noexcept { ++packing_scopes; }

PackedNodes::~PackedNodes() {
  if (--packing_scopes != 0) return;
  while (free_places) {
    FreePlace* f = free_places;
    free_places = f->next;
    release_pack(pack_of(f));
  }
  if (open_pack) {
    PackHead* h = open_pack;
    open_pack = nullptr;
    release_pack(h);
  }
}

void* Expr::allocate(bool& packed) {
  if (packing_scopes == 0) {
    packed = false;
    return ::operator new(sizeof(Expr));
  }
  packed = true;
  if (FreePlace* f = free_places) {
    free_places = f->next;
    return f;
  }
  PackHead* h = open_pack;
  if (!h || h->used == kNodesPerPack) {
    void* block = map_pack();
    PackHead* fresh = new (block) PackHead{{1}};
    if (h) release_pack(h);
    open_pack = h = fresh;
  }
  h->live.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<char*>(h) + kFirstNode + size_t(h->used++) * sizeof(Expr);
}

void Expr::deallocate(void* p, bool packed) noexcept {
  if (!packed) {
    ::operator delete(p);
    return;
  }
  if (packing_scopes > 0) {
    free_places = new (p) FreePlace{free_places};
    return;
  }
  release_pack(pack_of(p));
}

Expr::Expr(const Expr& o)
    : kind(o.kind),
      b(o.b),
      num_kind(o.num_kind),
      boolean_(o.boolean_),
      height(o.height),
      line(o.line),
      pos(o.pos),
      text(o.text),
      num(o.num),
      kids(o.kids),
      rare_(o.rare_ ? std::make_unique<Rare>(*o.rare_) : nullptr) {}

Expr::Expr(Expr&& o) noexcept
    : kind(o.kind),
      b(o.b),
      num_kind(o.num_kind),
      boolean_(o.boolean_),
      height(o.height),
      line(o.line),
      pos(o.pos),
      text(std::move(o.text)),
      num(o.num),
      kids(std::move(o.kids)),
      rare_(std::move(o.rare_)) {}

DVal Expr::number() const {
  DVal v;
  v.kind = num_kind;
  if (num_kind == DVal::Big) v.s() = rare_ ? rare_->digits : std::string();
  else if (num_kind == DVal::Float) v.f = num.f;
  else if (num_kind == DVal::Bool) v.b = num.b;
  else v.i = num.i;
  return v;
}

void Expr::set_number(DVal v) {
  num_kind = v.kind;
  if (v.kind == DVal::Big) {
    num.i = 0;
    rare().digits = std::move(v.s());
  } else if (v.kind == DVal::Float) {
    num.f = v.f;
  } else if (v.kind == DVal::Bool) {
    num.i = 0;
    num.b = v.b;
  } else {
    num.i = v.i;
  }
}

Expr& Expr::operator=(const Expr& o) {
  if (this != &o) *this = Expr(o);
  return *this;
}

// Moves the contents; the node keeps its own count of references.
Expr& Expr::operator=(Expr&& o) noexcept {
  if (this == &o) return *this;
  // What this node held goes only after `o` is read: `o` may be one of its parts.
  ExprList old_kids = std::move(kids);
  std::unique_ptr<Rare> old_rare = std::move(rare_);
  kind = o.kind;
  b = o.b;
  num_kind = o.num_kind;
  boolean_ = o.boolean_;
  line = o.line;
  height = o.height;
  pos = o.pos;
  text = std::move(o.text);
  num = o.num;
  kids = std::move(o.kids);
  rare_ = std::move(o.rare_);
  return *this;
}

Expr::~Expr() {
  if (kids.empty() && !rare_) return;  // a leaf: nothing to take apart
  // The work list lives on the stack while it is short (the usual case,
  // and always for long chains), else on the heap; should even that fail
  // for want of memory, the child is freed by its own destructor: freeing
  // never throws. The stack slots are only made as they are used.
  constexpr size_t kLocal = 32;
  alignas(ExprP) unsigned char raw[kLocal * sizeof(ExprP)];
  ExprP* local = reinterpret_cast<ExprP*>(raw);
  size_t n_local = 0;
  std::vector<ExprP> pending;
  auto take = [&](ExprP& p) {
    if (!p || p.use_count() != 1) return;
    if (n_local < kLocal) {
      new (&local[n_local++]) ExprP(std::move(p));
      return;
    }
    try {
      pending.push_back(std::move(p));
    } catch (const std::bad_alloc&) {
      p.reset();
    }
  };
  auto take_children = [&](Expr& e) {
    for (ExprP& k : e.kids) take(k);
    if (!e.rare_) return;
    take(e.rare_->filter);
    for (Iter& it : e.rare_->iters) {
      take(it.range.start);
      take(it.range.end);
      for (ExprP& x : it.range.indices) take(x);
    }
  };
  take_children(*this);
  while (n_local > 0 || !pending.empty()) {
    ExprP e;
    if (!pending.empty()) {
      e = std::move(pending.back());
      pending.pop_back();
    } else {
      e = std::move(local[--n_local]);
      local[n_local].~ExprP();
    }
    take_children(*e);
    // `e` goes here with no children left to free in turn.
  }
}

Iter dim_iterator(const Dim& dim) {
  Iter it;
  it.name = dim.iterator;
  it.line = dim.line;
  it.pos = dim.pos;
  it.range.line = dim.line;
  it.range.pos = dim.pos;
  if (dim.kind == DK::RangeIndex) {
    it.range.kind = RK::Specifier;
    it.range.start = dim.start;
    it.range.end = dim.end;
  } else {
    it.range.kind = RK::Named;
    it.range.name = dim.name;
    it.range.names_range = dim.kind == DK::NamedRange;
  }
  return it;
}

ExprP clone(const ExprP& e) {
  if (!e) return nullptr;
  if (stack_nearly_used_up()) throw SemanticFault(kTooDeepForStack, e->line, Source::Model);
  auto c = make_expr(*e);
  for (ExprP& k : c->kids) k = clone(k);
  const Expr& made = *c;
  if (made.filter()) {
    ExprP f = clone(made.filter());
    c->filter_slot() = std::move(f);
  }
  if (made.iters().empty()) return c;  // reading through `made` makes no room for them
  for (Iter& it : c->iters_mut()) {
    it.range.start = clone(it.range.start);
    it.range.end = clone(it.range.end);
    for (ExprP& x : it.range.indices) x = clone(x);
  }
  return c;
}

}  // namespace tarvo::opl
