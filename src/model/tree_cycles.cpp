// Self-containing model trees.
#include "model/tree_cycles.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

#include "common/interrupts.hpp"
#include "common/unlocked.hpp"

namespace tarvo {

namespace {

std::vector<Value> children_of(const Value& v) {
  std::vector<Value> out;
  if (v.is_map())
    v.map().for_each([&](const Value&, const Value& x) {
      if (x.identity()) out.push_back(x);
    });
  else if (v.is_sequence())
    for (const Value& x : v.items())
      if (x.identity()) out.push_back(x);
  return out;
}

}  // namespace

void refuse_self_containing(const Value& root) {
  if (!root.identity()) return;
  enum : char { kOnPath = 1, kDone = 2 };
  std::unordered_map<const void*, char> state;
  struct Frame {
    Value node;
    std::vector<Value> children;
    size_t next = 0;
  };
  std::vector<Frame> path;
  state[root.identity()] = kOnPath;
  path.push_back(Frame{root, children_of(root)});
  while (!path.empty()) {
    poll_signals();
    Frame& top = path.back();
    if (top.next == top.children.size()) {
      state[top.node.identity()] = kDone;
      path.pop_back();
      continue;
    }
    Value child = top.children[top.next++];
    grow_unlocked(state);  // an entry per node of the tree
    char& s = state[child.identity()];
    if (s == kDone) continue;
    if (s == kOnPath) {
      host_recursion_error(
          "maximum recursion depth exceeded: the model tree contains itself (a node is a part of itself)");
    }
    s = kOnPath;
    std::vector<Value> grand = children_of(child);
    path.push_back(Frame{std::move(child), std::move(grand)});
  }
  free_unlocked(state);
}

}  // namespace tarvo
