/*
 * Keeps the ordered set as a linked tree: a search descends from the root to a leaf, a new key
 * enters at a leaf, and a full leaf is relieved through its parent before the key is stored.
 * insert_unique decides whether and where a key belongs, internal_insert finds room there, and
 * rebalance_or_split moves or splits nodes, repeating itself upward while parents are full.
 * Iterators climb by parent and position, so a child that changes place goes through set_child,
 * which keeps both current.
 */
#include "engine/agg/btree_set.h"

#include <algorithm>
#include <new>

namespace qor::btree {

// In an internal node the result is also the child to descend into: with keys 10 and 20, key 15
// gives child 1, and key 10 gives child 0, the one before its equal.
unsigned btree_node::lower_bound(std::uint64_t key) const noexcept {
  const std::uint64_t* v = values();
  unsigned i = 0;
  while (i < count && v[i] < key) ++i;
  return i;
}

void btree_node::set_child(unsigned i, btree_node* c) noexcept {
  children()[i] = c;
  c->parent = this;
  c->position = static_cast<std::uint8_t>(i);
}

void btree_node::insert_value(unsigned i, std::uint64_t key) noexcept {
  std::uint64_t* v = values();
  std::copy_backward(v + i, v + count, v + count + 1);
  v[i] = key;
  if (!leaf) {
    // Goes from the last child down, so that no pointer is overwritten before it has moved; count
    // must still be the old one here.
    for (unsigned j = count; j > i; --j) set_child(j + 1, child(j));
  }
  ++count;
}

// Order is kept by rotating through the separator: it drops to the end of left, the first n - 1
// keys follow it, and the n-th key becomes the new separator. n is at least 1 and left must have
// room for n keys.
void btree_node::move_to_left(unsigned n, btree_node* left) noexcept {
  std::uint64_t* v = values();
  std::uint64_t* lv = left->values();
  std::uint64_t* pv = parent->values();
  const unsigned l = left->count;
  lv[l] = pv[position - 1];
  std::copy(v, v + n - 1, lv + l + 1);
  pv[position - 1] = v[n - 1];
  std::copy(v + n, v + count, v);
  if (!leaf) {
    for (unsigned i = 0; i < n; ++i) left->set_child(l + 1 + i, child(i));
    for (unsigned i = n; i <= count; ++i) set_child(i - n, child(i));
  }
  left->count = static_cast<std::uint8_t>(l + n);
  count = static_cast<std::uint8_t>(count - n);
}

// The mirror of move_to_left: the separator lands at rv[n - 1], below the right node's old keys,
// the last n - 1 keys go before it, and v[count - n] rises to the parent.
void btree_node::move_to_right(unsigned n, btree_node* right) noexcept {
  std::uint64_t* v = values();
  std::uint64_t* rv = right->values();
  std::uint64_t* pv = parent->values();
  const unsigned r = right->count;
  std::copy_backward(rv, rv + r, rv + r + n);
  rv[n - 1] = pv[position];
  std::copy(v + count - n + 1, v + count, rv);
  pv[position] = v[count - n];
  if (!leaf) {
    for (unsigned i = r + 1; i-- > 0;) right->set_child(i + n, right->child(i));
    for (unsigned i = 0; i < n; ++i) right->set_child(i, child(count - n + 1 + i));
  }
  right->count = static_cast<std::uint8_t>(r + n);
  count = static_cast<std::uint8_t>(count - n);
}

void btree_node::split(unsigned pos, btree_node* dest) noexcept {
  // With 30 keys, pos 0 leaves this node empty and dest with 29, pos 30 leaves 29 here and dest
  // empty, and any other pos leaves 14 here and 15 in dest.
  const unsigned moved = pos == 0 ? count - 1u : (pos == max_count ? 0u : count / 2u);
  std::uint64_t* v = values();
  std::copy(v + count - moved, v + count, dest->values());
  dest->count = static_cast<std::uint8_t>(moved);
  count = static_cast<std::uint8_t>(count - moved);
  parent->insert_value(position, v[count - 1]);
  --count;
  parent->set_child(position + 1u, dest);
  if (!leaf) {
    for (unsigned i = 0; i <= moved; ++i) dest->set_child(i, child(count + 1 + i));
  }
}

btree_set::iterator& btree_set::iterator::operator++() noexcept {
  if (!node->leaf) {
    node = node->child(static_cast<unsigned>(position) + 1);
    while (!node->leaf) node = node->child(0);
    position = 0;
    return *this;
  }
  if (++position < node->count) return *this;
  btree_node* n = node;
  std::int32_t p = position;
  // A node's position in its parent is also the index of the key that follows its subtree, so the
  // climb stops at the first ancestor with a key left.
  while (p == n->count && !n->is_root()) {
    p = n->position;
    n = n->parent;
  }
  if (p == n->count) {  // passed the last key: end
    n = n->leaf ? n : n->rightmost();
    p = n->count;
  }
  node = n;
  position = p;
  return *this;
}

btree_set::iterator& btree_set::iterator::operator--() noexcept {
  if (!node->leaf) {
    node = node->child(static_cast<unsigned>(position));
    while (!node->leaf) node = node->child(node->count);
    position = node->count - 1;
    return *this;
  }
  --position;
  while (position < 0 && !node->is_root()) {
    // The key before child i is key i - 1 of the parent; from child 0 this gives -1 and the climb
    // goes on.
    position = node->position - 1;
    node = node->parent;
  }
  return *this;
}

btree_set& btree_set::operator=(const btree_set& other) {
  if (this == &other) return *this;
  // Must come before alloc_ changes, since the old nodes go back through the old allocator.
  internal_clear(root_);
  alloc_ = other.alloc_;
  if (other.root_ == nullptr) return *this;
  const iterator last = other.end();
  iterator it = other.begin();
  if (it == last) return *this;
  root_ = new_node(true, 1, btree_node::LeafBytes(1));
  root_->parent = root_;
  root_->values()[0] = *it;
  root_->count = 1;
  for (++it; it != last; ++it) internal_insert(end(), *it);
  return *this;
}

btree_set& btree_set::operator=(btree_set&& other) noexcept {
  if (this != &other) {
    internal_clear(root_);
    alloc_ = other.alloc_;
    root_ = std::exchange(other.root_, nullptr);
  }
  return *this;
}

btree_set::iterator btree_set::end() const noexcept {
  if (root_ == nullptr) return {};
  btree_node* last = root_->leaf ? root_ : root_->rightmost();
  return {last, last->count};
}

std::uint64_t btree_set::size() const noexcept {
  if (root_ == nullptr) return 0;
  return root_->leaf ? root_->count : root_->size();
}

std::pair<btree_set::iterator, btree_set::iterator> btree_set::locate(std::uint64_t key) const noexcept {
  btree_node* node = root_;
  unsigned pos = node->lower_bound(key);
  // Goes down to a leaf even past an equal separator. With root key 10 over leaves {5} and {20},
  // key 10 ends after 5 in the left leaf, and the climb below then finds the root's 10 as the next
  // key.
  while (!node->leaf) {
    node = node->child(pos);
    pos = node->lower_bound(key);
  }
  const iterator at{node, static_cast<std::int32_t>(pos)};
  while (pos == node->count) {
    pos = node->position;
    node = node->parent;
    // Having climbed above the root, which leads to a leaf, means no key follows.
    if (node->leaf) return {at, iterator{}};
  }
  return {at, iterator{node, static_cast<std::int32_t>(pos)}};
}

btree_set::iterator btree_set::find(std::uint64_t key) const noexcept {
  if (root_ == nullptr) return end();
  const iterator next = locate(key).second;
  return next.node != nullptr && *next == key ? next : end();
}

std::pair<btree_set::iterator, bool> btree_set::insert_unique(std::uint64_t key) {
  if (root_ == nullptr) {
    root_ = new_node(true, 1, btree_node::LeafBytes(1));
    root_->parent = root_;
  }
  const auto [at, next] = locate(key);
  if (next.node != nullptr && *next == key) return {next, false};
  return {internal_insert(at, key), true};
}

btree_set::iterator btree_set::insert_unique(iterator hint, std::uint64_t key) {
  if (empty()) return insert_unique(key).first;
  const iterator last = end();
  // With keys 10, 20, 30 and the hint at 20, 15 goes right before the hint and 25 right before 30,
  // while 35 or 5 is searched from the root.
  if (hint == last || key < *hint) {
    if (hint == begin()) return internal_insert(hint, key);
    iterator before = hint;
    --before;
    if (*before < key) return internal_insert(hint, key);
    return insert_unique(key).first;
  }
  if (*hint < key) {
    iterator after = hint;
    ++after;
    if (after == last || key < *after) return internal_insert(after, key);
    return insert_unique(key).first;
  }
  return hint;
}

btree_set::iterator btree_set::internal_insert(iterator it, std::uint64_t key) {
  // A key that belongs before a separator goes to the end of the last leaf in the subtree left of
  // it, which is the same place in the order.
  if (!it.node->leaf) {
    it.node = it.node->child(static_cast<unsigned>(it.position));
    while (!it.node->leaf) it.node = it.node->child(it.node->count);
    it.position = it.node->count;
  }
  btree_node* node = it.node;
  if (node->count == node->max_count) {
    if (node->max_count < btree_node::kNodeKeys) {
      // Only a root leaf is this small: grow it.
      const unsigned room = std::min(btree_node::kNodeKeys, 2u * node->max_count);
      // Allocated before the old leaf is freed, so a failure leaves the set as it was.
      btree_node* grown = new_node(true, room, btree_node::LeafBytes(room));
      std::copy(node->values(), node->values() + node->count, grown->values());
      grown->count = node->count;
      grown->parent = grown;
      free_node(node, btree_node::LeafBytes(node->max_count));
      root_ = grown;
      it.node = grown;
    } else {
      rebalance_or_split(it);
      // Counted after the call, which may have just replaced a root leaf by an internal root, and
      // which counts nothing if it raises.
      ++root_->size();
    }
  } else if (!root_->leaf) {
    ++root_->size();
  }
  it.node->insert_value(static_cast<unsigned>(it.position), key);
  return it;
}

void btree_set::rebalance_or_split(iterator& it) {
  btree_node* node = it.node;
  int pos = it.position;
  if (!node->is_root()) {
    btree_node* parent = node->parent;
    if (node->position > 0) {
      btree_node* left = parent->child(node->position - 1u);
      if (left->count < left->max_count) {
        const int room = left->max_count - left->count;
        // An insertion at the node's end fills left completely, as ascending keys will not come
        // back to it; otherwise half the room is used. With 20 keys in left, n is 10 or 5.
        const int n = std::max(1, room / (pos < left->max_count ? 2 : 1));
        // If the new key itself would land in left, a slot must remain there after the move.
        if (pos - n >= 0 || left->count + n < left->max_count) {
          node->move_to_left(static_cast<unsigned>(n), left);
          pos -= n;
          if (pos < 0) {
            // left->count is already the new count: with 10 keys in left, n = 10 and pos 4, pos
            // becomes -6 and then 15.
            pos += left->count + 1;
            node = left;
          }
          it = {node, pos};
          return;
        }
      }
    }
    if (node->position < parent->count) {
      btree_node* right = parent->child(node->position + 1u);
      if (right->count < right->max_count) {
        const int room = right->max_count - right->count;
        const int n = std::max(1, room / (pos > 0 ? 2 : 1));
        if (pos <= node->count - n || right->count + n < right->max_count) {
          node->move_to_right(static_cast<unsigned>(n), right);
          if (pos > node->count) {
            pos -= node->count + 1;
            node = right;
          }
          it = {node, pos};
          return;
        }
      }
    }
    if (parent->count == parent->max_count) {
      // The split below lifts a key into the parent, so it needs room first. This call may move
      // node under another parent, so the local parent is stale afterwards; split reads
      // node->parent anew.
      iterator up{parent, node->position};
      rebalance_or_split(up);
    }
  } else if (node->leaf) {
    btree_node* top = new_node(false, btree_node::kNodeKeys, btree_node::kRootBytes);
    // Takes the leftmost leaf from node, which as a root leaf points to itself; set_child below
    // overwrites that link.
    top->parent = node->parent;
    top->rightmost() = node;
    top->size() = node->count;
    top->set_child(0, node);
    root_ = top;
  } else {
    // The root keeps its place (and its size and rightmost leaf); its
    // contents move down one level and split there.
    btree_node* inner = new_node(false, btree_node::kNodeKeys, btree_node::kInternalBytes);
    std::copy(node->values(), node->values() + node->count, inner->values());
    for (unsigned i = 0; i <= node->count; ++i) inner->set_child(i, node->child(i));
    inner->count = node->count;
    node->count = 0;
    node->set_child(0, inner);
    node = inner;
  }
  btree_node* dest = node->leaf ? new_node(true, btree_node::kNodeKeys, btree_node::LeafBytes(btree_node::kNodeKeys))
                                : new_node(false, btree_node::kNodeKeys, btree_node::kInternalBytes);
  node->split(static_cast<unsigned>(pos), dest);
  // A split puts the new node on the right, so the leftmost leaf never changes here but the
  // rightmost may.
  if (node->leaf && root_->rightmost() == node) root_->rightmost() = dest;
  // A pos equal to count stays in node, just before the lifted key; after a middle split of 30
  // keys, pos 14 stays and pos 15 becomes 0 in dest.
  if (pos > node->count) {
    pos -= node->count + 1;
    node = dest;
  }
  it = {node, pos};
}

void btree_set::internal_clear(btree_node* node) noexcept {
  if (node == nullptr) return;
  // Taken before anything is freed: the root's block is larger, and its size must match the
  // allocation.
  const bool is_root = node == root_;
  if (node->leaf) {
    free_node(node, btree_node::LeafBytes(node->max_count));
  } else {
    for (unsigned i = 0; i <= node->count; ++i) internal_clear(node->child(i));
    free_node(node, is_root ? btree_node::kRootBytes : btree_node::kInternalBytes);
  }
  if (is_root) root_ = nullptr;
}

// Sets the header alone; keys, children, the parent link and an internal root's rightmost and size
// are left to the caller.
btree_node* btree_set::new_node(bool leaf, unsigned max_count, std::size_t bytes) {
  auto* node = new (alloc_.allocate(bytes)) btree_node;
  node->leaf = leaf ? 1 : 0;
  node->position = 0;
  node->max_count = static_cast<std::uint8_t>(max_count);
  node->count = 0;
  node->parent = nullptr;
  return node;
}

void btree_set::free_node(btree_node* node, std::size_t bytes) noexcept {
  alloc_.deallocate(reinterpret_cast<char*>(node), bytes);
}

}  // namespace qor::btree
