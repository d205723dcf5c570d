#pragma once
// The ordered value index of a dictionary: a B-tree of (value address, key)
// entries in ascending value order, 15 entries per node, with a root leaf
// that starts with room for one entry and doubles up to 15.
//
// Node layout (every node): leaf flag, position among the parent's children,
// max count, count (one byte each), the parent, then max-count entries. An
// internal node adds 16 children; the internal root adds the rightmost leaf
// and the entry count of the whole index. The root's parent is the leftmost
// leaf (a root leaf is its own parent), so a node is the root when its
// parent is a leaf.
//
// The node handling does not depend on the value type; only the search and
// the unique insertion compare values, through LessThan.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/base/containers.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine {

// The total order of doubles in dictionaries (and in any sort that feeds
// one): the built-in order, -0.0 and +0.0 being one value, and every NaN
// equal to every other NaN and after every number.
inline bool DoubleLess(double a, double b) noexcept {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Equality under DoubleLess.
inline bool DoubleEqual(double a, double b) noexcept { return !DoubleLess(a, b) && !DoubleLess(b, a); }

// Whether a value type's dictionary order is that of OrderWord: every type
// held in one word (a Date in 32 bits), not texts and Decimals.
template <class T>
inline constexpr bool kHasOrderWord = !std::is_same_v<T, String> && !std::is_same_v<T, Decimal>;

// The dictionary order of a value as an unsigned word: a orders before b
// exactly when OrderWord(a) < OrderWord(b), and values the order holds
// equal (-0.0 and +0.0, any two NaNs) have one word. Integers, Date, Time,
// Timestamp and Interval order as their signed words.
template <class T>
  requires kHasOrderWord<T>
std::uint64_t OrderWord(const T& value) noexcept {
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  if constexpr (std::is_same_v<T, double>) {
    if (std::isnan(value)) return ~std::uint64_t{0};
    if (value == 0.0) return kSign;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return (bits & kSign) != 0 ? ~bits : bits | kSign;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return static_cast<std::uint64_t>(value) ^ kSign;
  } else {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value.GetValue())) ^ kSign;
  }
}

// The value order of the eight value types over value addresses: a null
// address is never less than anything and a non-null one is less than null.
struct LessThan {
  bool operator()(const String* a, const String* b) const noexcept;
  bool operator()(const std::int64_t* a, const std::int64_t* b) const noexcept {
    return a != nullptr && (b == nullptr || *a < *b);
  }
  bool operator()(const double* a, const double* b) const noexcept {
    return a != nullptr && (b == nullptr || DoubleLess(*a, *b));
  }
  bool operator()(const Decimal* a, const Decimal* b) const noexcept {
    return a != nullptr && (b == nullptr || *a < *b);
  }
  bool operator()(const Date* a, const Date* b) const noexcept { return a != nullptr && (b == nullptr || *a < *b); }
  bool operator()(const Time* a, const Time* b) const noexcept { return a != nullptr && (b == nullptr || *a < *b); }
  bool operator()(const Timestamp* a, const Timestamp* b) const noexcept {
    return a != nullptr && (b == nullptr || *a < *b);
  }
  bool operator()(const Interval* a, const Interval* b) const noexcept {
    return a != nullptr && (b == nullptr || *a < *b);
  }
};

}  // namespace qor::zo::engine

namespace qor::btree {

// One index entry: the address of a stored value and its key.
struct entry {
  const void* value;
  std::uint64_t key;
};

struct node {
  static constexpr int kNodeValues = 15;
  static constexpr int kNodeChildren = 16;

  std::uint8_t leaf;
  std::uint8_t position;
  std::uint8_t max_count;
  std::uint8_t count;
  node* parent;

  entry* entries() noexcept { return reinterpret_cast<entry*>(this + 1); }
  const entry* entries() const noexcept { return reinterpret_cast<const entry*>(this + 1); }
  // Internal nodes only.
  node** children() noexcept { return reinterpret_cast<node**>(entries() + kNodeValues); }
  node* const* children() const noexcept { return reinterpret_cast<node* const*>(entries() + kNodeValues); }
  node*& child(int i) noexcept { return children()[i]; }
  node* child(int i) const noexcept { return children()[i]; }
  // The internal root only.
  node*& rightmost() noexcept { return *reinterpret_cast<node**>(children() + kNodeChildren); }
  node* rightmost() const noexcept { return *reinterpret_cast<node* const*>(children() + kNodeChildren); }
  std::uint64_t& size() noexcept { return *reinterpret_cast<std::uint64_t*>(children() + kNodeChildren + 1); }
  std::uint64_t size() const noexcept {
    return *reinterpret_cast<const std::uint64_t*>(children() + kNodeChildren + 1);
  }

  bool is_leaf() const noexcept { return leaf != 0; }
  bool is_root() const noexcept { return parent->leaf != 0; }

  // Bytes of each kind of node.
  static constexpr std::size_t LeafBytes(int max_count) noexcept {
    return 16 + sizeof(entry) * static_cast<std::size_t>(max_count);
  }
  static constexpr std::size_t kInternalBytes = 16 + sizeof(entry) * kNodeValues + sizeof(node*) * kNodeChildren;
  static constexpr std::size_t kRootBytes = kInternalBytes + sizeof(node*) + sizeof(std::uint64_t);
};
static_assert(sizeof(node) == 16 && sizeof(entry) == 16);

// An index position: an entry of a node, or the slot after a node's last.
struct position {
  node* node_ = nullptr;
  std::int32_t index = 0;

  bool operator==(const position&) const noexcept = default;
};

// The type-independent part of the index: nodes, positions, insertion at a
// known place, clearing and the byte count. Fields: the heap the nodes come
// from (never null) and the root (null while empty).
class btree_base {
 public:
  explicit btree_base(void* heap) noexcept;
  ~btree_base();
  btree_base(const btree_base&) = delete;
  btree_base& operator=(const btree_base&) = delete;

  void* heap() const noexcept { return heap_; }
  node* root() const noexcept { return root_; }

  // Entries in the index.
  std::uint64_t size() const noexcept;
  // (leftmost leaf, 0), or (null, 0) when empty.
  position begin() const noexcept;
  // (rightmost leaf, its count), or (null, 0) when empty.
  position end() const noexcept;

  // The value address and key at a position that names an entry.
  static const entry& at(const position& p) noexcept { return p.node_->entries()[p.index]; }
  // One entry on in value order; stays at the end position from the last entry.
  static void Next(position& p) noexcept;
  // One entry back; only for positions after the begin position.
  static void Previous(position& p) noexcept;
  // The entry at or after a leaf position; a null node past the last one.
  static position InternalLast(position p) noexcept;

  // Inserts e at a position known to be the right one; returns its position.
  position InternalInsert(position p, const entry& e);
  // Appends the n entries of es after every entry held, in their order (each
  // value above the one before and above every value held): the index ends
  // as n insertions at the end position one by one leave it, node for node,
  // and an allocation failure leaves the entries before it inserted. Whole
  // runs go into the rightmost leaf at once; a full leaf makes room as one
  // insertion there does.
  void AppendInOrder(const entry* es, std::uint64_t n);
  // The entry of index i of a build in order, from what the builder passed.
  using EntryAt = entry (*)(const void* source, std::uint64_t i);
  // Appends the n entries at(source, i), i in [0, n), in their order (each
  // value above the one before and above every value held): the index ends
  // as AppendInOrder of them all leaves it, node for node. An empty index
  // of at least 2^14 entries is built whole: its nodes are made and filled
  // on up to threads threads, level by level from the leaves, each where
  // the appends would leave it, and an allocation failure frees every node
  // made and leaves the index empty. Otherwise the entries go through
  // AppendInOrder, a run at a time.
  void BuildInOrder(std::uint64_t n, std::uint32_t threads, EntryAt at, const void* source);
  // Makes room in the full node of p, moving p with its entry.
  void RebalanceOrSplit(position& p);
  // Moves the upper entries of the full node n into the new sibling s.
  void Split(node* n, node* s, int insert_index);

  // Frees every node; the root becomes null.
  void clear() noexcept;

  // Bytes of the index: 32, plus 16 per entry of a root leaf, or 256 per
  // leaf and 384 per internal node.
  std::uint64_t BytesUsed() const noexcept;

 protected:
  // Creates the root leaf of capacity 1 when the index is empty.
  void EnsureRoot();

 private:
  node* NewLeaf(node* parent, int max_count);
  node* NewInternal(node* parent);
  node* NewInternalRoot(node* parent);
  void Free(node* n) noexcept;
  void FreeTree(node* n) noexcept;
  void GrowRootLeaf(position& p);

  void* heap_;
  node* root_;
};

// The index of one value type.
template <class T>
class btree_map : public btree_base {
 public:
  using value_type = T;
  using btree_base::btree_base;

  static const T* value_at(const position& p) noexcept { return static_cast<const T*>(at(p).value); }

  // The first entry whose value is not less than *probe, or the end position.
  position LowerBound(const T* probe) const noexcept;
  // Inserts e unless an equal value is present; the position of the entry
  // holding the value either way.
  position InsertUnique(const entry& e);
  // The same, without a search when the value belongs next to hint.
  position InsertUnique(position hint, const entry& e);

 private:
  // (leaf, lower-bound index) of the search from the root.
  position LeafLowerBound(const T* probe) const noexcept;
};

#define TV_EXTERN_INSTANCE(T) extern template class btree_map<T>;
TV_VALUE_TYPES(TV_EXTERN_INSTANCE)
#undef TV_EXTERN_INSTANCE

}  // namespace qor::btree
