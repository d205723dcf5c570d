// The B-tree set of 64-bit keys: its exact shapes, a structural check run
// against std::set over random and adversarial key streams, hinted
// insertion and merging, copies, heap accounting and failed allocations.
#include "engine/agg/btree_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/allocator/heap.h"

namespace tv_test {
namespace {

using qor::btree::btree_node;
using qor::btree::btree_set;
using Keys = std::vector<std::uint64_t>;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Copies just the first count slots; the rest of the node's capacity holds no live keys and is
// never read.
Keys NodeKeys(const btree_node* node) { return Keys(node->values(), node->values() + node->count); }

// Both ends are included, so Range(1, 29) has 29 keys. last must stay below kMax: with k <= kMax
// the loop condition could never turn false.
Keys Range(std::uint64_t first, std::uint64_t last) {
  Keys keys;
  for (std::uint64_t k = first; k <= last; ++k) keys.push_back(k);
  return keys;
}

Keys Forward(const btree_set& set) {
  Keys keys;
  for (auto it = set.begin(); it != set.end(); ++it) keys.push_back(*it);
  return keys;
}

// Walks with operator-- from end() and then reverses, so the result compares directly with
// Forward. end() holds no key, hence the step back before each read, and an empty set returns
// early because there is no key to step back to.
Keys Backward(const btree_set& set) {
  Keys keys;
  if (set.empty()) return keys;
  auto it = set.end();
  do {
    --it;
    keys.push_back(*it);
  } while (it != set.begin());
  std::reverse(keys.begin(), keys.end());
  return keys;
}

// Walks the tree and checks every structural rule; on success reports the
// height (1 for a root leaf) and the bytes of all nodes.
struct TreeFacts {
  // Depth of the leaves as Walk counts it, with the root at 1; each further root split adds one.
  int height = 0;
  // Sum of the node sizes by kind, meant to equal what the set's private heap reports as
  // allocated.
  std::size_t bytes = 0;
};

// Check first compares the shortcuts kept at the root (begin, end, leftmost and rightmost leaf)
// with leaves found by plain descent, then lets Walk gather keys, leaf depth and bytes. A set
// without a root returns before the walk, so facts and the gathered keys keep their earlier
// values; a fresh TreeFacts then still reads 0 bytes.
class TreeChecker {
 public:
  ::testing::AssertionResult Check(const btree_set& set, TreeFacts* facts) {
    const btree_node* root = set.root();
    if (root == nullptr) {
      if (set.size() != 0 || !(set.begin() == set.end())) return Fail("an empty set shows keys");
      return ::testing::AssertionSuccess();
    }
    // The root has no real parent, so its parent field leads to the leftmost leaf instead. A root
    // that is itself a leaf must therefore point to itself.
    if (!root->parent->leaf) return Fail("the root's parent is not a leaf");
    const btree_node* leftmost = root;
    while (!leftmost->leaf) leftmost = leftmost->child(0);
    if (root->parent != leftmost) return Fail("the root's parent is not the leftmost leaf");
    if (!(set.begin() == btree_set::iterator{const_cast<btree_node*>(leftmost), 0})) return Fail("begin");
    const btree_node* rightmost = root;
    while (!rightmost->leaf) rightmost = rightmost->child(rightmost->count);
    if (!root->leaf && root->rightmost() != rightmost) return Fail("the root's rightmost leaf is wrong");
    // end() is the position one past the last key of the rightmost leaf, not a null iterator. The
    // const_cast only satisfies the iterator's field type; nothing is written through it.
    if (!(set.end() == btree_set::iterator{const_cast<btree_node*>(rightmost), rightmost->count})) return Fail("end");
    // Only a root leaf may be narrower than 30 keys. Its room doubles from 1 to 16 and then goes
    // to 30, the full node width, rather than 32.
    if (root->leaf && root->max_count != 1 && root->max_count != 2 && root->max_count != 4 &&
        root->max_count != 8 && root->max_count != 16 && root->max_count != 30) {
      return Fail("root leaf capacity " + std::to_string(root->max_count));
    }
    // One checker is used many times over a growing set, so what the previous walk gathered has to
    // go first.
    keys_.clear();
    leaf_depth_ = -1;
    bytes_ = 0;
    if (!Walk(root, root, 1)) return Fail(error_);
    // The walk lists keys in order, separators included, so comparing neighbours covers the whole
    // tree. The >= also rejects a key stored twice, for instance in a leaf and in its parent.
    for (std::size_t i = 1; i < keys_.size(); ++i) {
      if (keys_[i - 1] >= keys_[i]) return Fail("keys out of order at " + std::to_string(i));
    }
    if (set.size() != keys_.size()) return Fail("size " + std::to_string(set.size()));
    if (facts != nullptr) *facts = {leaf_depth_, bytes_};
    return ::testing::AssertionSuccess();
  }

  // The keys in tree order as of the last Check that walked a tree.
  const Keys& keys() const { return keys_; }

 private:
  static ::testing::AssertionResult Fail(const std::string& what) { return ::testing::AssertionFailure() << what; }

  // In-order recursion: child i, then key i, and so on to the last child. It returns false at the
  // first broken rule, with the reason left in error_ for Check to report.
  bool Walk(const btree_node* node, const btree_node* root, int depth) {
    if (node != root && node->max_count != btree_node::kNodeKeys) return Error("a non-root node is not 30 keys wide");
    if (node->count > node->max_count) return Error("count above capacity");
    if (node->leaf) {
      // The first leaf reached sets the depth that the others must match; -1 means that no leaf
      // has been seen yet.
      if (leaf_depth_ < 0) leaf_depth_ = depth;
      if (leaf_depth_ != depth) return Error("leaves at different depths");
      bytes_ += btree_node::LeafBytes(node->max_count);
      for (unsigned i = 0; i < node->count; ++i) keys_.push_back(node->values()[i]);
      return true;
    }
    // An internal root has its own size, distinct from other internal nodes, so it must be counted
    // apart for the total to match the heap exactly.
    bytes_ += node == root ? btree_node::kRootBytes : btree_node::kInternalBytes;
    // A node with count keys has count + 1 children, hence the <=. The last child has no key after
    // it, which the check before push_back allows for.
    for (unsigned i = 0; i <= node->count; ++i) {
      const btree_node* c = node->child(i);
      // Iterators can climb from a leaf only through these two links, so a split or a shift of
      // keys that leaves one stale would break stepping even though the descent still works.
      if (c->parent != node || c->position != i) return Error("a child's parent or position is wrong");
      if (!Walk(c, root, depth + 1)) return false;
      if (i < node->count) keys_.push_back(node->values()[i]);
    }
    return true;
  }
  bool Error(const char* what) {
    error_ = what;
    return false;
  }

  Keys keys_;
  int leaf_depth_ = -1;
  std::size_t bytes_ = 0;
  std::string error_;
};

// A private heap, destroyed after the sets that use it.
class PrivateHeap {
 public:
  explicit PrivateHeap(std::size_t maximum = 0) : heap_(qor::heap::Create(0, 0, maximum)) {}
  // Locals are destroyed in reverse order, so a test declares its heap before its sets. The other
  // way round, a set's destructor would hand nodes back to a heap that no longer exists.
  ~PrivateHeap() { qor::heap::Destroy(heap_); }
  void* get() const { return heap_; }
  std::size_t bytes() const { return qor::heap::AllocatedBytes(heap_); }

 private:
  void* heap_;
};

// Inserts in the order given, which decides the shape of the tree: the same keys sorted and
// shuffled can end up in different nodes. Repeated keys go in once.
btree_set Build(const Keys& keys, void* heap = nullptr) {
  btree_set set{qor::allocator<std::uint64_t>(heap)};
  for (std::uint64_t k : keys) set.insert_unique(k);
  return set;
}

TEST(BTreeSet, EmptySetHasNoNodes) {
  PrivateHeap heap;
  btree_set set{qor::allocator<std::uint64_t>(heap.get())};
  EXPECT_EQ(set.size(), 0u);
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.root(), nullptr);
  EXPECT_TRUE(set.begin() == set.end());
  EXPECT_TRUE(set.find(0) == set.end());
  EXPECT_EQ(heap.bytes(), 0u);
}

TEST(BTreeSet, RootLeafDoublesItsRoomUntilThirtyKeys) {
  // Entry k - 1 is the capacity after k keys: the 3rd key raises it from 2 to 4, the 9th from 8 to
  // 16 and the 17th from 16 to 30.
  const unsigned expected[30] = {1, 2, 4, 4, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16,
                                 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
  PrivateHeap heap;
  btree_set set{qor::allocator<std::uint64_t>(heap.get())};
  for (std::uint64_t k = 1; k <= 30; ++k) {
    set.insert_unique(k);
    ASSERT_TRUE(set.root()->leaf);
    EXPECT_EQ(set.root()->max_count, expected[k - 1]) << "after key " << k;
    // Only the current root leaf is live: the smaller ones went back.
    EXPECT_EQ(heap.bytes(), btree_node::LeafBytes(expected[k - 1]));
  }
  // 30 keys of 8 bytes take 240 of these bytes, which leaves 16 for the rest of the leaf.
  EXPECT_EQ(btree_node::LeafBytes(30), 256u);
}

// Pins the uneven splits and the shift to a neighbour. With 60 keys the right leaf 31 to 60 is
// full while the left holds 29; key 61 makes 30 move down from the root to the left and 31 move
// up. At key 62 the left leaf is full too, so the right one splits, 61 goes up and 62 stands
// alone.
TEST(BTreeSet, ShapesOfKnownInsertionOrders) {
  struct Case {
    const char* name;
    Keys inserted;
    Keys root;
    std::vector<Keys> leaves;
  };
  // Keys 31 down to 2 fill the leaf; key 1 then sends 2 up and stays alone on the left, with 3 to
  // 31 on the right.
  Keys descending = Range(1, 31);
  std::reverse(descending.begin(), descending.end());
  const Case cases[] = {
      {"1 to 31 ascending: the last key splits off an end leaf", Range(1, 31), {30}, {Range(1, 29), {31}}},
      {"31 down to 1: the split at the front leaves one key", descending, {2}, {{1}, Range(3, 31)}},
      {"1 to 60", Range(1, 60), {30}, {Range(1, 29), Range(31, 60)}},
      {"the 61st key moves one key into the left leaf, no split", Range(1, 61), {31}, {Range(1, 30), Range(32, 61)}},
      {"the 62nd key splits the right leaf at its end",
       Range(1, 62),
       {31, 61},
       {Range(1, 30), Range(32, 60), {62}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    btree_set set = Build(c.inserted);
    TreeChecker checker;
    ASSERT_TRUE(checker.Check(set, nullptr));
    const btree_node* root = set.root();
    ASSERT_FALSE(root->leaf);
    EXPECT_EQ(NodeKeys(root), c.root);
    ASSERT_EQ(root->count + 1u, c.leaves.size());
    for (unsigned i = 0; i <= root->count; ++i) {
      EXPECT_TRUE(root->child(i)->leaf);
      EXPECT_EQ(NodeKeys(root->child(i)), c.leaves[i]) << "leaf " << i;
    }
    EXPECT_EQ(set.size(), c.inserted.size());
    EXPECT_EQ(root->rightmost(), root->child(root->count));
  }
}

TEST(BTreeSet, DuplicatesAndUnsignedOrder) {
  // The values sit on both sides of the sign bit. A signed comparison would put 0x8000000000000000
  // and kMax before 0, and the expected order below would fail.
  const std::uint64_t keys[] = {0x8000000000000000, kMax, 0, 0x7FFFFFFFFFFFFFFF, 1, kMax - 1};
  btree_set set;
  for (std::uint64_t k : keys) {
    auto [it, inserted] = set.insert_unique(k);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(*it, k);
  }
  // The second pass must find each key in place: the iterator still points to the equal key, and
  // the size does not move.
  for (std::uint64_t k : keys) {
    const std::uint64_t before = set.size();
    auto [it, inserted] = set.insert_unique(k);
    EXPECT_FALSE(inserted) << k;
    EXPECT_EQ(*it, k);
    EXPECT_EQ(set.size(), before);
  }
  EXPECT_EQ(Forward(set), (Keys{0, 1, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, kMax - 1, kMax}));
  EXPECT_EQ(*set.find(kMax), kMax);
  EXPECT_TRUE(set.find(2) == set.end());
}

// Key streams that drive different restructuring paths.
struct Stream {
  const char* name;
  std::size_t count;
  // Gives the i-th key of the stream; each stream uses the generator, the index or neither more
  // than it needs.
  std::function<std::uint64_t(std::mt19937_64&, std::size_t)> key;
};

// The stream from both ends alternates: i = 0, 1, 2, 3 gives 0, kMax, 1, kMax - 1, so new keys
// keep landing in the middle of the order.
const Stream kStreams[] = {
    {"uniform 64-bit", 120000, [](std::mt19937_64& rng, std::size_t) { return rng(); }},
    {"ascending", 100000, [](std::mt19937_64&, std::size_t i) { return std::uint64_t{i}; }},
    {"descending from the top", 100000, [](std::mt19937_64&, std::size_t i) { return kMax - i; }},
    {"few distinct, many duplicates", 60000, [](std::mt19937_64& rng, std::size_t) { return rng() % 700; }},
    {"both ends inward", 90000,
     [](std::mt19937_64&, std::size_t i) { return i % 2 ? kMax - i / 2 : std::uint64_t{i / 2}; }},
    {"ascending runs at scattered places", 100000,
     [](std::mt19937_64&, std::size_t i) {
       // All 40 indexes of a run share one base, whose low 16 bits are cleared below; adding i %
       // 40 then gives 40 consecutive keys without a carry into the base.
       std::uint64_t run = (i / 40 + 1) * 0x9E3779B97F4A7C15;
       run ^= run >> 29;
       return (run & ~std::uint64_t{0xFFFF}) + i % 40;
     }},
    {"extremes and neighbours", 4000,
     [](std::mt19937_64& rng, std::size_t) {
       // At most 64 distinct keys: 0 to 31, and kMax (r = 32) down to kMax - 31 (r = 63).
       const std::uint64_t r = rng() % 64;
       return r < 32 ? r : kMax - (r - 32);
     }},
};

TEST(BTreeSet, MatchesStdSetOverKeyStreams) {
  for (const Stream& s : kStreams) {
    SCOPED_TRACE(s.name);
    std::mt19937_64 rng(0xB7EE5EED);
    PrivateHeap heap;
    btree_set set{qor::allocator<std::uint64_t>(heap.get())};
    std::set<std::uint64_t> reference;
    TreeChecker checker;
    TreeFacts facts;
    for (std::size_t i = 0; i < s.count; ++i) {
      const std::uint64_t key = s.key(rng, i);
      const auto [it, inserted] = set.insert_unique(key);
      ASSERT_EQ(inserted, reference.insert(key).second) << "key " << key << " at " << i;
      ASSERT_EQ(*it, key);
      // A check walks the whole tree, so it runs only now and then, starting with the very first
      // key.
      if (i % 4999 == 0) {
        ASSERT_TRUE(checker.Check(set, nullptr)) << "after " << i;
      }
    }
    ASSERT_TRUE(checker.Check(set, &facts));
    // Equality shows that nodes replaced by growth went back to the heap and that no node is
    // allocated outside the tree.
    EXPECT_EQ(heap.bytes(), facts.bytes);
    const Keys expected(reference.begin(), reference.end());
    EXPECT_EQ(checker.keys(), expected);
    EXPECT_EQ(Forward(set), expected);
    EXPECT_EQ(Backward(set), expected);
    if (reference.size() > 30000) {
      EXPECT_GE(facts.height, 4) << "the root split only " << facts.height - 1 << " times";
    }
    for (std::uint64_t k : reference) ASSERT_EQ(*set.find(k), k);
    for (int i = 0; i < 20000; ++i) {
      // Odd rounds probe random values, even ones the successor of a stream key, which lands right
      // beside stored keys. In the ascending stream most successors are present, but 99999 + 1 is
      // not; kMax + 1 wraps to 0.
      const std::uint64_t probe = i % 2 ? rng() : s.key(rng, rng() % s.count) + 1;
      const bool present = reference.count(probe) != 0;
      const auto it = set.find(probe);
      ASSERT_EQ(!(it == set.end()), present) << probe;
      if (present) {
        ASSERT_EQ(*it, probe);
      }
    }
  }
}

// A hint may speed up an insertion but must never change its outcome. The range of 50 yields
// nearly all duplicates, the full range hardly any.
TEST(BTreeSet, HintedInsertionWithAnyHintMatchesStdSet) {
  std::mt19937_64 rng(42);
  for (const std::uint64_t range : {std::uint64_t{50}, std::uint64_t{5000}, kMax}) {
    SCOPED_TRACE(range);
    btree_set set;
    std::set<std::uint64_t> reference;
    TreeChecker checker;
    btree_set::iterator last;
    Keys inserted;
    for (int i = 0; i < 40000; ++i) {
      const std::uint64_t key = range == kMax ? rng() : rng() % range;
      btree_set::iterator hint;
      // An empty set takes case 0, since last is not set yet and inserted.size() would be a zero
      // divisor.
      switch (set.empty() ? 0 : rng() % 5) {
        case 0: hint = set.begin(); break;
        case 1: hint = set.end(); break;
        case 2: hint = last; break;
        case 3: {  // the right place: the first key not below the new one
          auto at = reference.lower_bound(key);
          hint = at == reference.end() ? set.end() : set.find(*at);
          break;
        }
        // Nothing is ever erased, so every key in inserted can still be found.
        default: hint = set.find(inserted[rng() % inserted.size()]);
      }
      if (set.empty()) hint = set.end();
      // Returns the position of the key whether new or already there. last is renewed on every
      // insertion, so it is never used after a later insertion may have moved keys.
      last = set.insert_unique(hint, key);
      if (reference.insert(key).second) inserted.push_back(key);
      ASSERT_EQ(*last, key);
      ASSERT_EQ(set.size(), reference.size());
      if (i % 3001 == 0) {
        ASSERT_TRUE(checker.Check(set, nullptr));
      }
    }
    ASSERT_TRUE(checker.Check(set, nullptr));
    EXPECT_EQ(Forward(set), Keys(reference.begin(), reference.end()));
  }
}

TEST(BTreeSet, MergeByCopyAndHintedInsertion) {
  struct Case {
    const char* name;
    std::size_t a, b;
    std::uint64_t range;
  };
  const Case cases[] = {
      {"both empty", 0, 0, 100},
      {"into an empty copy", 0, 5000, 1000000},
      {"from an empty source", 5000, 0, 1000000},
      {"heavy overlap", 20000, 20000, 30000},
      {"disjoint random", 30000, 30000, kMax},
      {"small into large", 50000, 7, kMax},
  };
  std::mt19937_64 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These loops end only if the range has enough distinct values, as with 20000 keys out of
    // 30000.
    std::set<std::uint64_t> ra, rb;
    while (ra.size() < c.a) ra.insert(c.range == kMax ? rng() : rng() % c.range);
    while (rb.size() < c.b) rb.insert(c.range == kMax ? rng() : rng() % c.range);
    const btree_set a = Build(Keys(ra.begin(), ra.end()));
    const btree_set b = Build(Keys(rb.begin(), rb.end()));
    btree_set merged;
    merged = a;
    auto hint = merged.begin();
    for (auto it = b.begin(); it != b.end(); ++it) {
      hint = merged.insert_unique(hint, *it);
      // b is read in ascending order, so the next key belongs at or after the successor of the one
      // just placed. After the largest key this step gives end(), which is a valid hint as well.
      ++hint;
    }
    std::set<std::uint64_t> both = ra;
    both.insert(rb.begin(), rb.end());
    TreeChecker checker;
    ASSERT_TRUE(checker.Check(merged, nullptr));
    EXPECT_EQ(Forward(merged), Keys(both.begin(), both.end()));
    // The source keeps its keys, so the copy does not share nodes that the merge could change.
    EXPECT_EQ(Forward(a), Keys(ra.begin(), ra.end()));
  }
}

TEST(BTreeSet, CopyHasTheAscendingShapeAndTheSourcesHeap) {
  std::mt19937_64 rng(3);
  // Sizes 1 and 17 stay within a root leaf, 31 is the first to need a split, and the larger ones
  // need several levels.
  for (const std::size_t n : {std::size_t{1}, std::size_t{17}, std::size_t{31}, std::size_t{1000}, std::size_t{40000}}) {
    SCOPED_TRACE(n);
    PrivateHeap source_heap, target_heap;
    Keys keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back(rng());
    const btree_set source = Build(keys, source_heap.get());
    std::sort(keys.begin(), keys.end());
    const btree_set ascending = Build(keys);

    // The target starts with keys on another heap, so the assignment has nodes to give back there
    // before it takes over the source's heap.
    btree_set copy = Build({5, 6, 7}, target_heap.get());
    copy = source;
    EXPECT_EQ(copy.heap(), source_heap.get());
    EXPECT_EQ(target_heap.bytes(), 0u);
    EXPECT_EQ(Forward(copy), keys);
    TreeChecker checker;
    TreeFacts copy_facts, ascending_facts;
    ASSERT_TRUE(checker.Check(copy, &copy_facts));
    ASSERT_TRUE(checker.Check(ascending, &ascending_facts));
    EXPECT_EQ(copy_facts.height, ascending_facts.height);
    EXPECT_EQ(copy_facts.bytes, ascending_facts.bytes);
    // Same keys in the same nodes: compare the roots and the leaf count.
    EXPECT_EQ(NodeKeys(copy.root()), NodeKeys(ascending.root()));
    EXPECT_EQ(copy.root()->max_count, ascending.root()->max_count);

    const btree_set constructed(source);
    EXPECT_EQ(Forward(constructed), keys);
  }
}

TEST(BTreeSet, CopyOfAnEmptySetAndSelfAssignment) {
  PrivateHeap heap;
  btree_set target = Build(Range(1, 500), heap.get());
  const btree_set empty;
  target = empty;
  EXPECT_EQ(target.size(), 0u);
  EXPECT_EQ(target.root(), nullptr);
  EXPECT_TRUE(target.begin() == target.end());
  EXPECT_EQ(heap.bytes(), 0u);

  btree_set self = Build(Range(1, 500));
  const btree_set& alias = self;
  // An assignment that cleared its target before reading the source would lose all 500 keys here.
  self = alias;
  EXPECT_EQ(Forward(self), Range(1, 500));
}

TEST(BTreeSet, ReleaseReturnsEveryNode) {
  PrivateHeap heap;
  {
    btree_set set = Build(Range(1, 100000), heap.get());
    EXPECT_GT(heap.bytes(), 0u);
    btree_set moved(std::move(set));
    // The nodes now belong to moved alone; if set still held the root, both destructors would
    // release the same nodes.
    EXPECT_EQ(set.size(), 0u);
    EXPECT_EQ(moved.size(), 100000u);
    moved.internal_clear(const_cast<btree_node*>(moved.root()));
    EXPECT_EQ(heap.bytes(), 0u);
    EXPECT_TRUE(moved.empty());
    // Clearing must leave a set that can start again from no root. The inner scope then ends, so
    // the last check also covers the destructor.
    moved.insert_unique(9);
    EXPECT_EQ(Forward(moved), Keys{9});
  }
  EXPECT_EQ(heap.bytes(), 0u);
}

// A heap with a hard limit makes some node allocation fail; the set must keep
// exactly the keys that went in before and stay usable.
TEST(BTreeSet, FailedAllocationKeepsTheKeysAndTheSetUsable) {
  std::mt19937_64 rng(11);
  int failures = 0;
  for (int order = 0; order < 3; ++order) {
    // The limits grow by about a quarter (16, 27, 40, 57 and on), so the refused allocation falls
    // at different stages: a root leaf growing, or a split at some level.
    for (std::size_t limit = 16; limit < 60000; limit = limit * 5 / 4 + 7) {
      SCOPED_TRACE(::testing::Message() << "order " << order << " limit " << limit);
      PrivateHeap heap(limit);
      btree_set set{qor::allocator<std::uint64_t>(heap.get())};
      std::set<std::uint64_t> reference;
      std::uint64_t failed_key = 0;
      bool failed = false;
      // Only a refused allocation ends this loop, so the heap's limit has to hold.
      for (std::uint64_t i = 0; !failed; ++i) {
        // Ascending, descending (~0 is kMax) and random keys, to reach splits at the end, at the
        // front and in between.
        const std::uint64_t key = order == 0 ? i : order == 1 ? ~i : rng();
        try {
          // The set goes first: when it throws, the reference never sees the key, and so holds
          // exactly what the set should.
          set.insert_unique(key);
          reference.insert(key);
        } catch (const std::bad_alloc& e) {
          EXPECT_STREQ(e.what(), "bad allocation");
          failed = true;
          failed_key = key;
        }
      }
      ++failures;
      TreeChecker checker;
      ASSERT_TRUE(checker.Check(set, nullptr));
      ASSERT_EQ(checker.keys(), Keys(reference.begin(), reference.end()));
      EXPECT_TRUE(set.find(failed_key) == set.end());
      // Present keys are inserted again while the heap is still near its limit. No exception is
      // caught here, so a refused allocation for a duplicate would fail the test.
      for (std::uint64_t k : reference) {
        const auto [it, inserted] = set.insert_unique(k);
        ASSERT_FALSE(inserted);
        ASSERT_EQ(*it, k);
      }
      TreeFacts facts;
      ASSERT_TRUE(checker.Check(set, &facts));
      // An insertion may get one node and be refused the next; a node neither linked nor returned
      // would make the heap's figure exceed the tree's.
      EXPECT_EQ(heap.bytes(), facts.bytes) << "a node was lost";
      // If even the first node was refused, the root is null and internal_clear has to accept
      // that.
      set.internal_clear(const_cast<btree_node*>(set.root()));
      EXPECT_EQ(heap.bytes(), 0u);
    }
  }
  EXPECT_GT(failures, 30);
}

}  // namespace
}  // namespace tv_test
