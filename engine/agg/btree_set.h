#pragma once
// The ordered set of unsigned 64-bit keys (each at most once) that every
// group keeps per DISTINCT aggregate: a B-tree whose nodes hold up to 30
// keys (a full leaf is 256 bytes), searched by a linear scan.
//
// Shape: the root starts as a leaf with room for 1 key and doubles its room
// when full (1, 2, 4, 8, 16, 30); the 31st key makes the root internal over
// two leaves. The internal root also keeps the set's size and its rightmost
// leaf. The root's parent pointer names the leftmost leaf (the root leaf
// itself while the root is a leaf), so a node is the root exactly when its
// parent is a leaf. A full node first lends keys to a sibling with room and
// splits only when neither has any; an insertion at a node's end splits off
// an otherwise empty node, so keys added in ascending order fill nodes.
//
// Memory: every node comes from the heap of the set's allocator and goes back
// to it; the tree never shrinks until internal_clear (run by the destructor
// and by operator= as well) returns all nodes. A failed node allocation
// raises qor::bad_allocation and the set keeps the same keys, usable (its
// shape may have changed). No lock: one thread uses a set at a time.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/base/allocator.h"

namespace qor::btree {

struct btree_node {
  static constexpr unsigned kNodeKeys = 30;
  static constexpr std::size_t kHeaderBytes = 16;
  static constexpr std::size_t kInternalBytes = kHeaderBytes + 8 * kNodeKeys + 8 * (kNodeKeys + 1);
  // The internal root adds rightmost and size after the children.
  static constexpr std::size_t kRootBytes = kInternalBytes + 16;
  static constexpr std::size_t LeafBytes(unsigned max_count) { return kHeaderBytes + 8 * std::size_t{max_count}; }

  std::uint8_t leaf;       // 1 leaf, 0 internal
  std::uint8_t position;   // index among the parent's children
  std::uint8_t max_count;  // room for keys
  std::uint8_t count;      // keys held
  btree_node* parent;      // the root's parent is the leftmost leaf

  bool is_root() const noexcept { return parent->leaf != 0; }
  std::uint64_t* values() noexcept {
    return reinterpret_cast<std::uint64_t*>(reinterpret_cast<char*>(this) + kHeaderBytes);
  }
  const std::uint64_t* values() const noexcept {
    return reinterpret_cast<const std::uint64_t*>(reinterpret_cast<const char*>(this) + kHeaderBytes);
  }
  // Internal nodes only: 31 children, 0 to count in use.
  btree_node* child(unsigned i) const noexcept { return children()[i]; }
  // The internal root only.
  btree_node*& rightmost() noexcept { return *reinterpret_cast<btree_node**>(children() + kNodeKeys + 1); }
  std::uint64_t& size() noexcept { return *reinterpret_cast<std::uint64_t*>(children() + kNodeKeys + 2); }
  btree_node* rightmost() const noexcept { return const_cast<btree_node*>(this)->rightmost(); }
  std::uint64_t size() const noexcept { return const_cast<btree_node*>(this)->size(); }

  // The first position whose key is not below key (count when none).
  unsigned lower_bound(std::uint64_t key) const noexcept;
  // Moves the keys from pos on into the empty node dest of the same kind
  // (all but one when pos is 0, none when pos is the end, else half) and
  // lifts the last key left into the parent, which must have room.
  void split(unsigned pos, btree_node* dest) noexcept;

  void set_child(unsigned i, btree_node* c) noexcept;
  // Stores key at i in a node with room; for an internal node the children
  // after i shift along and child i + 1 is left for the caller to fill.
  void insert_value(unsigned i, std::uint64_t key) noexcept;
  // Moves n keys through the parent's separator into the left sibling.
  void move_to_left(unsigned n, btree_node* left) noexcept;
  // Moves n keys through the parent's separator into the right sibling.
  void move_to_right(unsigned n, btree_node* right) noexcept;

 private:
  btree_node** children() const noexcept {
    return reinterpret_cast<btree_node**>(const_cast<char*>(reinterpret_cast<const char*>(this)) + kHeaderBytes +
                                          8 * kNodeKeys);
  }
};
static_assert(sizeof(btree_node) == btree_node::kHeaderBytes);

class btree_set {
 public:
  // A key's place: {node, position}; end is (rightmost leaf, its count).
  struct iterator {
    btree_node* node = nullptr;
    std::int32_t position = 0;

    const std::uint64_t& operator*() const noexcept { return node->values()[position]; }
    iterator& operator++() noexcept;
    // Never applied to begin.
    iterator& operator--() noexcept;
    bool operator==(const iterator&) const = default;
  };

  btree_set() noexcept = default;
  explicit btree_set(const allocator<std::uint64_t>& alloc) noexcept : alloc_(alloc) {}
  btree_set(const btree_set& other) : alloc_(other.alloc_) { *this = other; }
  btree_set(btree_set&& other) noexcept : alloc_(other.alloc_), root_(std::exchange(other.root_, nullptr)) {}
  ~btree_set() { internal_clear(root_); }

  // Releases this set's nodes, takes over the other's heap and appends its
  // keys in ascending order at the end (the shape ascending insertion gives).
  btree_set& operator=(const btree_set& other);
  btree_set& operator=(btree_set&& other) noexcept;

  // The key's iterator and whether it was inserted (false: already present,
  // nothing changed).
  std::pair<iterator, bool> insert_unique(std::uint64_t key);
  // The same with a hint: a hint at the key's place (or right after it)
  // saves the search from the root; any hint of this set is safe.
  iterator insert_unique(iterator hint, std::uint64_t key);
  // The key's iterator, or end when absent.
  iterator find(std::uint64_t key) const noexcept;

  // Places key at it, which must keep the order, and returns its iterator.
  iterator internal_insert(iterator it, std::uint64_t key);
  // Makes room in it's full node, moving it along with its key position.
  void rebalance_or_split(iterator& it);
  // Frees node and every node below it; freeing the root empties the set.
  void internal_clear(btree_node* node) noexcept;

  iterator begin() const noexcept { return root_ ? iterator{root_->parent, 0} : iterator{}; }
  iterator end() const noexcept;
  std::uint64_t size() const noexcept;
  bool empty() const noexcept { return root_ == nullptr || size() == 0; }

  void* heap() const noexcept { return alloc_.heap(); }
  const btree_node* root() const noexcept { return root_; }

 private:
  // The leaf position where key belongs, and the iterator of the key that
  // follows it (node null when none).
  std::pair<iterator, iterator> locate(std::uint64_t key) const noexcept;
  btree_node* new_node(bool leaf, unsigned max_count, std::size_t bytes);
  void free_node(btree_node* node, std::size_t bytes) noexcept;

  allocator<char> alloc_;
  btree_node* root_ = nullptr;
};

}  // namespace qor::btree
