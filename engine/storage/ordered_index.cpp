#include "engine/storage/ordered_index.h"

#include <algorithm>
#include <cstring>

#include "engine/base/bad_alloc.h"
#include "engine/base/containers.h"
#include "engine/base/parallel.h"
#include "support/allocator/heap.h"

namespace qor::zo::engine {

bool LessThan::operator()(const String* a, const String* b) const noexcept {
  if (a == nullptr) return false;
  if (b == nullptr) return true;
  const std::size_t n = std::min(a->size(), b->size());
  const int c = n == 0 ? 0 : std::memcmp(a->data(), b->data(), n);
  return c < 0 || (c == 0 && a->size() < b->size());
}

}  // namespace qor::zo::engine

namespace qor::btree {
namespace {

constexpr int kMax = node::kNodeValues;

// Inserts e at index i of x. In an internal node the children right of the
// new entry move one place right; the child slot i + 1 is left to the caller.
void InsertEntry(node* x, int i, const entry& e) noexcept {
  entry* es = x->entries();
  for (int j = x->count; j > i; --j) es[j] = es[j - 1];
  es[i] = e;
  if (!x->is_leaf()) {
    for (int j = x->count + 1; j > i + 1; --j) {
      x->child(j) = x->child(j - 1);
      x->child(j)->position = static_cast<std::uint8_t>(j);
    }
  }
  ++x->count;
}

void SetChild(node* x, int i, node* c) noexcept {
  x->child(i) = c;
  c->parent = x;
  c->position = static_cast<std::uint8_t>(i);
}

// Moves to_move entries from n into its left sibling l through the parent.
void RotateLeft(node* n, node* l, int to_move) noexcept {
  node* p = n->parent;
  entry* le = l->entries();
  entry* ne = n->entries();
  le[l->count] = p->entries()[l->position];
  for (int j = 0; j < to_move - 1; ++j) le[l->count + 1 + j] = ne[j];
  p->entries()[l->position] = ne[to_move - 1];
  for (int j = 0; j < n->count - to_move; ++j) ne[j] = ne[j + to_move];
  if (!n->is_leaf()) {
    for (int j = 0; j < to_move; ++j) SetChild(l, l->count + 1 + j, n->child(j));
    for (int j = 0; j <= n->count - to_move; ++j) SetChild(n, j, n->child(j + to_move));
  }
  l->count = static_cast<std::uint8_t>(l->count + to_move);
  n->count = static_cast<std::uint8_t>(n->count - to_move);
}

// Moves to_move entries from n into its right sibling r through the parent.
void RotateRight(node* n, node* r, int to_move) noexcept {
  node* p = n->parent;
  entry* re = r->entries();
  entry* ne = n->entries();
  for (int j = r->count - 1; j >= 0; --j) re[j + to_move] = re[j];
  re[to_move - 1] = p->entries()[n->position];
  for (int j = 0; j < to_move - 1; ++j) re[j] = ne[n->count - to_move + 1 + j];
  p->entries()[n->position] = ne[n->count - to_move];
  if (!n->is_leaf()) {
    for (int j = r->count; j >= 0; --j) SetChild(r, j + to_move, r->child(j));
    for (int j = 0; j < to_move; ++j) SetChild(r, j, n->child(n->count - to_move + 1 + j));
  }
  r->count = static_cast<std::uint8_t>(r->count + to_move);
  n->count = static_cast<std::uint8_t>(n->count - to_move);
}

// The nodes of one level of an index built in order, holding m items
// (entries of the level's nodes plus those handed up), as appends leave
// them: every node full but the last two. Past the first node's 15 items,
// each 16 more add a node: the 16th splits the last node (it keeps 14 and
// hands one up, the new node takes the item), the next 14 fill the new
// node, and the one after tops the node before it up to 15 through the
// parent. unit: the entries of a full node's subtree plus the one handed
// up after it (16 for a leaf, 16 times as many a level up).
struct LevelShape {
  std::uint64_t nodes = 1;
  int before_last = 0;  // entries of the node before the last
  int last = 0;         // entries of the last node
  std::uint64_t unit = 16;

  int CountAt(std::uint64_t j) const noexcept {
    if (j + 1 == nodes) return last;
    return j + 2 == nodes ? before_last : kMax;
  }
  // The first entry (in value order) of node j's subtree.
  std::uint64_t StartAt(std::uint64_t j) const noexcept {
    if (j + 1 < nodes) return j * unit;
    return nodes == 1 ? 0 : (nodes - 2) * unit + static_cast<std::uint64_t>(before_last + 1) * (unit / 16);
  }
  // Node j's first child among the nodes of the level below.
  std::uint64_t FirstChildAt(std::uint64_t j) const noexcept {
    if (j + 1 < nodes) return j * node::kNodeChildren;
    return nodes == 1 ? 0 : (nodes - 2) * node::kNodeChildren + static_cast<std::uint64_t>(before_last + 1);
  }
};

LevelShape ShapeOf(std::uint64_t m, std::uint64_t unit) noexcept {
  if (m <= static_cast<std::uint64_t>(kMax)) return LevelShape{1, 0, static_cast<int>(m), unit};
  const std::uint64_t after = m - (kMax + 1);
  const std::uint64_t cycles = after / 16;
  const auto phase = static_cast<int>(after % 16);
  if (phase < kMax) return LevelShape{cycles + 2, kMax - 1, phase + 1, unit};
  return LevelShape{cycles + 2, kMax, kMax, unit};
}

// Entries from which a build in order makes its nodes on several threads.
constexpr std::uint64_t kParallelBuild = std::uint64_t{1} << 14;

void CountNodes(const node* n, std::uint64_t& leaves, std::uint64_t& internals) noexcept {
  if (n->is_leaf()) {
    ++leaves;
    return;
  }
  ++internals;
  for (int i = 0; i <= n->count; ++i) CountNodes(n->child(i), leaves, internals);
}

}  // namespace

btree_base::btree_base(void* heap) noexcept : heap_(heap ? heap : qor::heap::SingletonHeap()), root_(nullptr) {}

btree_base::~btree_base() { clear(); }

std::uint64_t btree_base::size() const noexcept {
  if (root_ == nullptr) return 0;
  return root_->is_leaf() ? root_->count : root_->size();
}

position btree_base::begin() const noexcept {
  if (root_ == nullptr) return {};
  return {root_->parent, 0};
}

position btree_base::end() const noexcept {
  if (root_ == nullptr) return {};
  node* last = root_->is_leaf() ? root_ : root_->rightmost();
  return {last, last->count};
}

void btree_base::Next(position& p) noexcept {
  node* n = p.node_;
  if (n == nullptr) return;
  if (!n->is_leaf()) {
    n = n->child(p.index + 1);
    while (!n->is_leaf()) n = n->child(0);
    p = {n, 0};
    return;
  }
  ++p.index;
  if (p.index < n->count) return;
  const position leaf_end = p;
  while (p.index == p.node_->count && !p.node_->is_root()) {
    p.index = p.node_->position;
    p.node_ = p.node_->parent;
  }
  if (p.index == p.node_->count) p = leaf_end;
}

void btree_base::Previous(position& p) noexcept {
  node* n = p.node_;
  if (n == nullptr) return;
  if (!n->is_leaf()) {
    n = n->child(p.index);
    while (!n->is_leaf()) n = n->child(n->count);
    p = {n, n->count - 1};
    return;
  }
  if (p.index > 0) {
    --p.index;
    return;
  }
  const position first = p;
  while (p.index == 0) {
    if (p.node_->is_root()) {  // before the first entry: stay
      p = first;
      return;
    }
    p.index = p.node_->position;
    p.node_ = p.node_->parent;
  }
  --p.index;
}

position btree_base::InternalLast(position p) noexcept {
  while (p.node_ != nullptr && p.index == p.node_->count) {
    if (p.node_->is_root()) return {nullptr, 0};
    p.index = p.node_->position;
    p.node_ = p.node_->parent;
  }
  return p;
}

node* btree_base::NewLeaf(node* parent, int max_count) {
  void* block = qor::heap::Allocate(heap_, node::LeafBytes(max_count));
  if (block == nullptr) throw qor::bad_allocation();
  node* n = static_cast<node*>(block);
  n->leaf = 1;
  n->position = 0;
  n->max_count = static_cast<std::uint8_t>(max_count);
  n->count = 0;
  n->parent = parent ? parent : n;
  return n;
}

node* btree_base::NewInternal(node* parent) {
  void* block = qor::heap::Allocate(heap_, node::kInternalBytes);
  if (block == nullptr) throw qor::bad_allocation();
  node* n = static_cast<node*>(block);
  n->leaf = 0;
  n->position = 0;
  n->max_count = kMax;
  n->count = 0;
  n->parent = parent;
  std::memset(static_cast<void*>(n->children()), 0, sizeof(node*) * node::kNodeChildren);
  return n;
}

node* btree_base::NewInternalRoot(node* parent) {
  void* block = qor::heap::Allocate(heap_, node::kRootBytes);
  if (block == nullptr) throw qor::bad_allocation();
  node* n = static_cast<node*>(block);
  n->leaf = 0;
  n->position = 0;
  n->max_count = kMax;
  n->count = 0;
  n->parent = parent;
  std::memset(static_cast<void*>(n->children()), 0, sizeof(node*) * node::kNodeChildren);
  n->rightmost() = nullptr;
  n->size() = 0;
  return n;
}

void btree_base::Free(node* n) noexcept {
  std::size_t bytes = node::kInternalBytes;
  if (n->is_leaf()) {
    bytes = node::LeafBytes(n->max_count);
  } else if (n == root_) {
    bytes = node::kRootBytes;
  }
  qor::heap::Deallocate(heap_, n, bytes);
}

void btree_base::FreeTree(node* n) noexcept {
  if (!n->is_leaf()) {
    for (int i = 0; i <= n->count; ++i) {
      if (n->child(i) != nullptr) FreeTree(n->child(i));
    }
  }
  Free(n);
}

void btree_base::clear() noexcept {
  if (root_ != nullptr) FreeTree(root_);
  root_ = nullptr;
}

std::uint64_t btree_base::BytesUsed() const noexcept {
  if (root_ == nullptr) return 32;
  if (root_->is_leaf()) return 32 + 16 * std::uint64_t{root_->max_count};
  std::uint64_t leaves = 0;
  std::uint64_t internals = 0;
  CountNodes(root_, leaves, internals);
  return 32 + 256 * leaves + 384 * internals;
}

void btree_base::EnsureRoot() {
  if (root_ == nullptr) root_ = NewLeaf(nullptr, 1);
}

void btree_base::GrowRootLeaf(position& p) {
  node* old = root_;
  node* grown = NewLeaf(nullptr, std::min(2 * int{old->max_count}, kMax));
  std::memcpy(static_cast<void*>(grown->entries()), old->entries(), sizeof(entry) * old->count);
  grown->count = old->count;
  Free(old);
  root_ = grown;
  p.node_ = grown;
}

position btree_base::InternalInsert(position p, const entry& e) {
  if (!p.node_->is_leaf()) {
    node* n = p.node_->child(p.index);
    while (!n->is_leaf()) n = n->child(n->count);
    p = {n, n->count};
  }
  if (p.node_->count == p.node_->max_count) {
    if (p.node_->max_count < kMax) {
      GrowRootLeaf(p);
    } else {
      RebalanceOrSplit(p);
      ++root_->size();
    }
  } else if (!root_->is_leaf()) {
    ++root_->size();
  }
  InsertEntry(p.node_, p.index, e);
  return p;
}

void btree_base::AppendInOrder(const entry* es, std::uint64_t n) {
  if (n == 0) return;
  EnsureRoot();
  while (n != 0) {
    const position p = end();
    node* leaf = p.node_;
    if (leaf->count == leaf->max_count) {
      InternalInsert(p, *es);
      ++es;
      --n;
      continue;
    }
    const std::uint64_t take = std::min<std::uint64_t>(n, std::uint64_t{leaf->max_count} - leaf->count);
    std::memcpy(static_cast<void*>(leaf->entries() + leaf->count), es, sizeof(entry) * take);
    leaf->count = static_cast<std::uint8_t>(leaf->count + take);
    if (!root_->is_leaf()) root_->size() += take;
    es += take;
    n -= take;
  }
}

void btree_base::BuildInOrder(std::uint64_t n, std::uint32_t threads, EntryAt at, const void* source) {
  if (n == 0) return;
  if (n < kParallelBuild || root_ != nullptr) {
    entry run[256];
    for (std::uint64_t i = 0; i < n;) {
      const std::uint64_t count = std::min<std::uint64_t>(n - i, std::size(run));
      for (std::uint64_t j = 0; j < count; ++j) run[j] = at(source, i + j);
      AppendInOrder(run, count);
      i += count;
    }
    return;
  }
  // The levels from the leaves up to the root, which holds the last ones.
  std::vector<LevelShape> shapes;
  for (std::uint64_t m = n, unit = 16;; unit *= 16) {
    shapes.push_back(ShapeOf(m, unit));
    if (shapes.back().nodes == 1) break;
    m = shapes.back().nodes - 1;
  }
  const std::size_t height = shapes.size();
  using Nodes = qor::vector<node*>;
  qor::vector<Nodes> levels(height, Nodes(qor::allocator<node*>(heap_)), qor::allocator<Nodes>(heap_));
  // Node j of a level, its entries and (above the leaves) its children.
  const auto make = [&](std::size_t level, std::uint64_t j) {
    const LevelShape& shape = shapes[level];
    node* x = level == 0            ? NewLeaf(nullptr, kMax)
              : level + 1 == height ? NewInternalRoot(nullptr)
                                    : NewInternal(nullptr);
    levels[level][static_cast<std::size_t>(j)] = x;
    const int count = shape.CountAt(j);
    x->count = static_cast<std::uint8_t>(count);
    entry* es = x->entries();
    if (level == 0) {
      const std::uint64_t first = shape.StartAt(j);
      for (int i = 0; i < count; ++i) es[i] = at(source, first + static_cast<std::uint64_t>(i));
      return;
    }
    // Entry i follows child i's subtree: it is the one before child i + 1's
    // first.
    const LevelShape& below = shapes[level - 1];
    const std::uint64_t child = shape.FirstChildAt(j);
    node* const* children = levels[level - 1].data() + child;
    for (int i = 0; i < count; ++i) es[i] = at(source, below.StartAt(child + static_cast<std::uint64_t>(i) + 1) - 1);
    for (int i = 0; i <= count; ++i) SetChild(x, i, children[i]);
  };
  const std::uint64_t t = threads == 0 ? 1 : threads;
  try {
    for (std::size_t level = 0; level < height; ++level) {
      const std::uint64_t nodes = shapes[level].nodes;
      levels[level].assign(static_cast<std::size_t>(nodes), nullptr);
      using Range = oneapi::tbb::blocked_range<std::uint64_t>;
      qor::parallel_for(Range(0, nodes, std::max<std::uint64_t>(256, nodes / (4 * t) + 1)), [&](const Range& range) {
        for (std::uint64_t j = range.begin(); j < range.end(); ++j) make(level, j);
      });
    }
  } catch (...) {
    for (std::size_t level = 0; level < height; ++level) {
      const std::size_t bytes = level == 0            ? node::LeafBytes(kMax)
                                : level + 1 == height ? node::kRootBytes
                                                      : node::kInternalBytes;
      for (node* x : levels[level]) {
        if (x != nullptr) qor::heap::Deallocate(heap_, x, bytes);
      }
    }
    throw;
  }
  node* root = levels.back().front();
  root->parent = levels.front().front();
  root->position = 0;
  root->rightmost() = levels.front().back();
  root->size() = n;
  root_ = root;
}

void btree_base::RebalanceOrSplit(position& p) {
  node* n = p.node_;
  node* sibling = nullptr;
  if (n != root_) {
    node* parent = n->parent;
    if (n->position > 0) {
      node* l = parent->child(n->position - 1);
      if (l->count < l->max_count) {
        const int to_move = std::max(1, (l->max_count - l->count) / (p.index < l->max_count ? 2 : 1));
        if (p.index - to_move >= 0 || l->count + to_move < l->max_count) {
          RotateLeft(n, l, to_move);
          p.index -= to_move;
          if (p.index < 0) {
            p.index += l->count + 1;
            p.node_ = l;
          }
          return;
        }
      }
    }
    if (n->position < parent->count) {
      node* r = parent->child(n->position + 1);
      if (r->count < r->max_count) {
        const int to_move = std::max(1, (r->max_count - r->count) / (p.index > 0 ? 2 : 1));
        if (p.index <= n->count - to_move || r->count + to_move < r->max_count) {
          RotateRight(n, r, to_move);
          if (p.index > n->count) {
            p.index -= n->count + 1;
            p.node_ = r;
          }
          return;
        }
      }
    }
    if (parent->count == parent->max_count) {
      position up{parent, n->position};
      RebalanceOrSplit(up);
    }
    sibling = n->is_leaf() ? NewLeaf(n->parent, kMax) : NewInternal(n->parent);
  } else if (n->is_leaf()) {
    // The root leaf gets an internal root above it.
    node* root = NewInternalRoot(n->parent);
    try {
      sibling = NewLeaf(root, kMax);
    } catch (...) {
      qor::heap::Deallocate(heap_, root, node::kRootBytes);
      throw;
    }
    root->rightmost() = n;
    root->size() = n->count;
    SetChild(root, 0, n);
    root_ = root;
  } else {
    // The internal root keeps its identity and pushes its contents down.
    node* down = NewInternal(n);
    try {
      sibling = NewInternal(n);
    } catch (...) {
      qor::heap::Deallocate(heap_, down, node::kInternalBytes);
      throw;
    }
    std::memcpy(static_cast<void*>(down->entries()), n->entries(), sizeof(entry) * n->count);
    for (int i = 0; i <= n->count; ++i) SetChild(down, i, n->child(i));
    down->count = n->count;
    n->count = 0;
    SetChild(n, 0, down);
    n = down;
    p.node_ = down;
  }
  Split(n, sibling, p.index);
  if (p.index > n->count) {
    p.index -= n->count + 1;
    p.node_ = sibling;
  }
}

void btree_base::Split(node* n, node* s, int insert_index) {
  int moved;
  if (insert_index == 0) {
    moved = n->count - 1;
  } else if (insert_index == n->max_count) {
    moved = 0;
  } else {
    moved = n->count / 2;
  }
  n->count = static_cast<std::uint8_t>(n->count - moved);
  std::memcpy(static_cast<void*>(s->entries()), n->entries() + n->count, sizeof(entry) * moved);
  s->count = static_cast<std::uint8_t>(moved);
  // The largest remaining entry goes up; s becomes the next child.
  const entry up = n->entries()[n->count - 1];
  n->count = static_cast<std::uint8_t>(n->count - 1);
  node* parent = n->parent;
  InsertEntry(parent, n->position, up);
  SetChild(parent, n->position + 1, s);
  if (!n->is_leaf()) {
    for (int i = 0; i <= moved; ++i) SetChild(s, i, n->child(n->count + 1 + i));
  } else if (root_->rightmost() == n) {
    root_->rightmost() = s;
  }
}

template <class T>
position btree_map<T>::LeafLowerBound(const T* probe) const noexcept {
  const qor::zo::engine::LessThan less;
  node* n = root();
  for (;;) {
    int lo = 0;
    int hi = n->count;
    const entry* es = n->entries();
    while (lo != hi) {
      const int mid = (lo + hi) / 2;
      if (less(static_cast<const T*>(es[mid].value), probe)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (n->is_leaf()) return {n, lo};
    n = n->child(lo);
  }
}

template <class T>
position btree_map<T>::LowerBound(const T* probe) const noexcept {
  if (root() == nullptr) return {};
  const position p = InternalLast(LeafLowerBound(probe));
  return p.node_ == nullptr ? end() : p;
}

template <class T>
position btree_map<T>::InsertUnique(const entry& e) {
  const qor::zo::engine::LessThan less;
  EnsureRoot();
  const T* v = static_cast<const T*>(e.value);
  const position p = LeafLowerBound(v);
  const position last = InternalLast(p);
  if (last.node_ != nullptr && !less(v, value_at(last))) return last;
  return InternalInsert(p, e);
}

template <class T>
position btree_map<T>::InsertUnique(position hint, const entry& e) {
  const qor::zo::engine::LessThan less;
  if (root() == nullptr || hint.node_ == nullptr) return InsertUnique(e);
  const T* v = static_cast<const T*>(e.value);
  const position last = end();
  if (hint != last && !less(v, value_at(hint))) {
    if (!less(value_at(hint), v)) return hint;
    position next = hint;
    Next(next);
    if (next == last || less(v, value_at(next))) return InternalInsert(next, e);
    return InsertUnique(e);
  }
  if (hint == begin()) return InternalInsert(hint, e);
  position prev = hint;
  Previous(prev);
  if (less(value_at(prev), v)) return InternalInsert(hint, e);
  return InsertUnique(e);
}

#define TV_INSTANCE(T) template class btree_map<T>;
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE

}  // namespace qor::btree
