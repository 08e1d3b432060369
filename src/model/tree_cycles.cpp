// Self-containing model trees.
#include "model/tree_cycles.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

#include "common/interrupts.hpp"
#include "common/unlocked.hpp"

namespace tarvo {

bool held_once(const Value& v) {
  // (the count includes the copy made to read it)
  if (v.is_map()) return v.map_ptr().use_count() == 2;
  if (v.is_sequence()) return v.list_ptr().use_count() == 2;
  return false;
}

namespace {

// A map or list under a node, and whether the tree holds it once. (A text
// or a number contains nothing, so no cycle passes through it.)
struct Child {
  Value node;
  bool once = false;
};

std::vector<Child> children_of(const Value& v) {
  std::vector<Child> out;
  auto add = [&](const Value& x) {
    if (!x.is_map() && !x.is_sequence()) return;
    const bool once = held_once(x);
    out.push_back(Child{x, once});
  };
  if (v.is_map()) v.map().for_each([&](const Value&, const Value& x) { add(x); });
  else if (v.is_sequence())
    for (const Value& x : v.items()) add(x);
  return out;
}

}  // namespace

// Only the nodes held more than once are noted: any cycle passes through one
// (the node it is entered by is held by the cycle and from outside it), and
// a node held once is reached once.
void refuse_self_containing(const Value& root) {
  if (!root.identity()) return;
  enum : char { kOnPath = 1, kDone = 2 };
  std::unordered_map<const void*, char> state;
  struct Frame {
    Child node;
    std::vector<Child> children;
    size_t next = 0;
  };
  std::vector<Frame> path;
  state[root.identity()] = kOnPath;
  path.push_back(Frame{Child{root, false}, children_of(root)});
  while (!path.empty()) {
    poll_signals();
    Frame& top = path.back();
    if (top.next == top.children.size()) {
      if (!top.node.once) state[top.node.node.identity()] = kDone;
      path.pop_back();
      continue;
    }
    Child child = top.children[top.next++];
    if (!child.once) {
      grow_unlocked(state);  // an entry per node held more than once
      char& s = state[child.node.identity()];
      if (s == kDone) continue;
      if (s == kOnPath) {
        host_recursion_error(
            "maximum recursion depth exceeded: the model tree contains itself (a node is a part of itself)");
      }
      s = kOnPath;
    }
    std::vector<Child> grand = children_of(child.node);
    path.push_back(Frame{std::move(child), std::move(grand)});
  }
  free_unlocked(state);
}

}  // namespace tarvo
