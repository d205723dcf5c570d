// The ordered index and the value pages: node shapes, hints, addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/storage/dictionary.h"
#include "support/allocator/heap.h"

namespace {

using qor::btree::node;
using qor::btree::position;
using Int64Dictionary = qor::zo::engine::Dictionary::Typed<std::int64_t>;

// Values of the subtree in walk order, checking parent links and positions.
void Collect(const node* n, std::vector<std::int64_t>& out) {
  // In-order traversal: child i holds the values below entry i, so it is visited first. The bound
  // is inclusive because a node with count entries has count + 1 children; in a leaf the last
  // round adds nothing.
  for (int i = 0; i <= n->count; ++i) {
    if (!n->is_leaf()) {
      const node* c = n->child(i);
      EXPECT_EQ(c->parent, n);
      EXPECT_EQ(c->position, i);
      Collect(c, out);
    }
    if (i < n->count) out.push_back(*static_cast<const std::int64_t*>(n->entries()[i].value));
  }
}

std::vector<std::int64_t> Walk(const Int64Dictionary& d) {
  std::vector<std::int64_t> out;
  // The index has no root node until something is inserted, so an empty dictionary gives an empty
  // vector.
  if (d.Index()->root() != nullptr) Collect(d.Index()->root(), out);
  return out;
}

// An entry holds the address of its value, not the value itself, hence the cast and dereference.
std::int64_t ValueOf(const node* n, int i) { return *static_cast<const std::int64_t*>(n->entries()[i].value); }

TEST(DictionaryIndex, RootLeafGrowsOneTwoFourEightFifteen) {
  struct Case {
    int inserts;
    int max_count;
  };
  // Capacity doubles when a full leaf takes one more entry, but stops at 15 rather than 16. The
  // third insertion finds a leaf of 2 full and grows it to 4; the ninth finds 8 full and grows it
  // to 15.
  const Case cases[] = {{1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 15}, {15, 15}};
  for (const Case& c : cases) {
    Int64Dictionary d(nullptr);
    for (int i = 0; i < c.inserts; ++i) d.Set(std::int64_t{i * 10});
    const node* root = d.Index()->root();
    ASSERT_TRUE(root->is_leaf()) << c.inserts;
    EXPECT_EQ(root->max_count, c.max_count) << c.inserts;
    EXPECT_EQ(root->count, c.inserts);
    // While the root is a leaf, its parent link points to itself. An internal root uses the same
    // field for the leftmost leaf.
    EXPECT_EQ(root->parent, root);
    EXPECT_EQ(d.Size(), static_cast<std::uint64_t>(c.inserts));
  }
}

// Shapes after n ascending insertions: the root's entries and the leaves'
// counts, left to right.
TEST(DictionaryIndex, AscendingShapesUpToThirtyOne) {
  struct Case {
    int inserts;
    std::vector<std::int64_t> root;
    std::vector<int> leaves;
  };
  // At 16 the full leaf 1..15 splits: 1..14 stay, 15 rises to the root and 16 starts a new leaf.
  // At 30 the right leaf 16..30 is full, and 31 causes no split because the left leaf has one free
  // place: 15 comes down into it, 16 becomes the separator and 17..31 fill the right leaf.
  const std::vector<Case> cases = {
      {16, {15}, {14, 1}},  {17, {15}, {14, 2}},  {29, {15}, {14, 14}},
      {30, {15}, {14, 15}}, {31, {16}, {15, 15}},
  };
  for (const Case& c : cases) {
    Int64Dictionary d(nullptr);
    for (int i = 1; i <= c.inserts; ++i) d.Set(std::int64_t{i});
    const node* root = d.Index()->root();
    ASSERT_FALSE(root->is_leaf()) << c.inserts;
    std::vector<std::int64_t> separators;
    std::vector<int> leaves;
    for (int i = 0; i < root->count; ++i) separators.push_back(ValueOf(root, i));
    for (int i = 0; i <= root->count; ++i) leaves.push_back(root->child(i)->count);
    EXPECT_EQ(separators, c.root) << c.inserts;
    EXPECT_EQ(leaves, c.leaves) << c.inserts;
    // The root's size counts the entries of the whole tree, separators included, while count
    // covers only the root's own entries.
    EXPECT_EQ(root->size(), static_cast<std::uint64_t>(c.inserts));
    EXPECT_EQ(root->rightmost(), root->child(root->count));
    EXPECT_EQ(root->parent, root->child(0));  // the leftmost leaf
    std::vector<std::int64_t> expected(c.inserts);
    for (int i = 0; i < c.inserts; ++i) expected[i] = i + 1;
    EXPECT_EQ(Walk(d), expected);
  }
}

TEST(DictionaryIndex, DescendingInsertionSplitsAtTheFront) {
  Int64Dictionary d(nullptr);
  for (int i = 16; i >= 1; --i) d.Set(std::int64_t{i});
  const node* root = d.Index()->root();
  ASSERT_FALSE(root->is_leaf());
  // The full leaf of 2..16 receives 1 at its front: the old node keeps the
  // new value only and 14 entries move to the new sibling.
  ASSERT_EQ(root->count, 1);
  // The 16 values divide as 1 in the left leaf, 2 in the root and 3..16 in the right leaf.
  EXPECT_EQ(ValueOf(root, 0), 2);
  EXPECT_EQ(root->child(0)->count, 1);
  EXPECT_EQ(root->child(1)->count, 14);
}

TEST(DictionaryIndex, RandomInsertionsKeepOrderAndLinks) {
  for (const int n : {100, 1000, 20000}) {
    std::vector<std::int64_t> values(n);
    // Multiples of 3 leave gaps, so values[i] + 1 is certain to be absent in the lookups below.
    for (int i = 0; i < n; ++i) values[i] = i * 3;
    std::mt19937 rng(static_cast<unsigned>(n));
    std::shuffle(values.begin(), values.end(), rng);
    Int64Dictionary d(nullptr);
    for (int i = 0; i < n; ++i) EXPECT_EQ(d.Set(std::int64_t{values[i]}), static_cast<std::uint64_t>(i));
    // Setting a present value again returns the key it got the first time and adds nothing, which
    // the size check below confirms.
    for (int i = 0; i < n; ++i) EXPECT_EQ(d.Set(std::int64_t{values[i]}), static_cast<std::uint64_t>(i));
    EXPECT_EQ(d.Size(), static_cast<std::uint64_t>(n));
    std::vector<std::int64_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Walk(d), sorted);
    // Keys answer their values through the pages; absent values are absent.
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(*d.Values().At(i), values[i]);
      ASSERT_EQ(d.Find(values[i]), static_cast<std::uint64_t>(i));
      ASSERT_EQ(d.Find(values[i] + 1), qor::zo::engine::Dictionary::kAbsentKey);
    }
  }
}

// Whether two subtrees are alike node for node: flags, positions,
// capacities, entries and the internal root's fields.
void ExpectSameTree(const node* a, const node* b, bool root) {
  // The fatal checks on kind and count come first because the loops below index both nodes by a's
  // count. A failure ends this call only, not the callers further up the recursion.
  ASSERT_EQ(a->is_leaf(), b->is_leaf());
  ASSERT_EQ(a->count, b->count);
  EXPECT_EQ(a->position, b->position);
  EXPECT_EQ(a->max_count, b->max_count);
  for (int i = 0; i < a->count; ++i) {
    // This compares addresses, not the values behind them, so both trees must be built over the
    // same value array.
    EXPECT_EQ(a->entries()[i].value, b->entries()[i].value);
    EXPECT_EQ(a->entries()[i].key, b->entries()[i].key);
  }
  if (a->is_leaf()) return;
  // Size and rightmost are compared for an internal root only; a root that is a leaf has already
  // returned above.
  if (root) {
    EXPECT_EQ(a->size(), b->size());
    // The two trees have their own nodes, so the rightmost ones are matched by their first key
    // instead of by address.
    EXPECT_EQ(a->rightmost()->entries()[0].key, b->rightmost()->entries()[0].key);
  }
  for (int i = 0; i <= a->count; ++i) {
    EXPECT_EQ(a->child(i)->parent, a);
    EXPECT_EQ(b->child(i)->parent, b);
    ExpectSameTree(a->child(i), b->child(i), false);
  }
}

void ExpectSameIndex(const qor::btree::btree_map<std::int64_t>& a, const qor::btree::btree_map<std::int64_t>& b) {
  // Once this holds, both roots are null or neither is, so testing a's root is enough below.
  ASSERT_EQ(a.root() == nullptr, b.root() == nullptr);
  EXPECT_EQ(a.BytesUsed(), b.BytesUsed());
  EXPECT_EQ(a.size(), b.size());
  if (a.root() != nullptr) ExpectSameTree(a.root(), b.root(), true);
}

// Appending runs in order leaves the index one insertion at the end at a time
// leaves, from empty or after entries inserted one by one, for sizes across
// the leaf, second- and third-level boundaries; later insertions anywhere
// then act alike on both.
TEST(DictionaryIndex, AppendInOrderLeavesWhatInsertionsAtTheEndLeave) {
  using Index = qor::btree::btree_map<std::int64_t>;
  using qor::btree::entry;
  std::vector<int> sizes;
  for (int n = 0; n <= 300; ++n) sizes.push_back(n);
  // A node of 15 entries has 16 children, so a full tree of three levels holds 16^3 - 1 = 4095
  // entries and one of four levels 16^4 - 1 = 65535.
  for (const int around : {4095, 4111, 65535, 65551}) {
    for (int n = around - 20; n <= around + 20; n += 3) sizes.push_back(n);
  }
  // The ranges around 4095 and 4111 interleave, and the reference index below can only grow, so
  // the sizes must ascend.
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  // Entries take the even values only, which leaves each odd value free for the later insertions.
  // Entries point into this vector, so it must not be resized once they exist.
  std::vector<std::int64_t> values(70000 * 2);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int64_t>(i);
  std::vector<entry> es;
  for (int i = 0; i < 70000; ++i) es.push_back(entry{&values[2 * i], static_cast<std::uint64_t>(i)});
  // One reference grows through all the sizes instead of being rebuilt for each; at size n it
  // holds exactly the first n entries.
  Index reference(nullptr);
  int built = 0;
  for (const int n : sizes) {
    for (; built < n; ++built) reference.InsertUnique(reference.end(), es[built]);
    for (const int held : {0, n / 3, n > 0 ? n - 1 : 0}) {
      Index appended(nullptr);
      for (int i = 0; i < held; ++i) appended.InsertUnique(appended.end(), es[i]);
      // Runs of uneven lengths, one entry among them.
      for (int i = held, run = 1; i < n; i += run, run = run * 5 % 97 + 1) {
        appended.AppendInOrder(es.data() + i, static_cast<std::uint64_t>(std::min(run, n - i)));
      }
      SCOPED_TRACE(testing::Message() << "n " << n << " held " << held);
      ExpectSameIndex(reference, appended);
      if (held == n / 3 && n % 29 == 0) {
        // Later insertions between the values, at the front and at the end.
        Index later(nullptr);
        for (int i = 0; i < n; ++i) later.InsertUnique(later.end(), es[i]);
        std::vector<std::int64_t> odd;
        // Visits the odd values in scattered order: for n = 29 they come as 1, 17, 33, 49, 7. The
        // largest, 2n - 1, lies past the last even value and so lands at the end, while the -1
        // added below lands at the front.
        for (int i = 0; i < n; ++i) odd.push_back(2 * ((i * 37) % n) + 1);
        odd.push_back(-1);
        // The loop variable must be a reference, since the entries keep its address; a copy would
        // leave them pointing at a variable that is gone after each round. The vector is filled
        // before the loop so that no reallocation moves its elements.
        for (const std::int64_t& v : odd) {
          // These keys start at 99999, above the keys below 70000 that the even values use.
          const auto key = static_cast<std::uint64_t>(100000 + v);
          later.InsertUnique(entry{&v, key});
          appended.InsertUnique(entry{&v, key});
        }
        ExpectSameIndex(later, appended);
        for (int i = 0; i < n; ++i) {
          const auto p = appended.LowerBound(&values[2 * i]);
          ASSERT_EQ(Index::at(p).key, static_cast<std::uint64_t>(i));
        }
      }
    }
  }
}

// Callback that gives BuildInOrder its i-th entry: the pointer is the base of the value array, and
// the key equals the position.
qor::btree::entry EntryOf(const void* values, std::uint64_t i) {
  return qor::btree::entry{static_cast<const std::int64_t*>(values) + i, i};
}

// An empty index built whole is what appending its entries leaves, on one
// thread and on several, across the size where the build goes parallel
// and sizes where each level's last two nodes take each of their shapes;
// its walk visits every entry in order. A build whose allocation fails
// leaves the index empty and gives every node back.
TEST(DictionaryIndex, BuildInOrderLeavesWhatAppendsLeave) {
  using Index = qor::btree::btree_map<std::int64_t>;
  std::vector<std::uint64_t> sizes{1, 15, 16, 31, 300, 4095, 4096};
  for (std::uint64_t n = 16384 - 2; n <= 16384 + 34; ++n) sizes.push_back(n);
  for (const std::uint64_t around : {65536, 69631, 1048576}) {
    for (std::uint64_t n = around - 17; n <= around + 17; n += 17) sizes.push_back(n);
  }
  std::mt19937_64 rng(7);
  for (int i = 0; i < 6; ++i) sizes.push_back(16384 + rng() % (1 << 20));
  // Sized by the largest entry count, so this must come after the last size is added.
  std::vector<std::int64_t> values(*std::max_element(sizes.begin(), sizes.end()));
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int64_t>(3 * i);
  for (const std::uint64_t n : sizes) {
    Index appended(nullptr);
    std::vector<qor::btree::entry> run;
    // The step uses the length of the run just filled: 4096 entries go in as four runs of 1000 and
    // one of 96.
    for (std::uint64_t i = 0; i < n; i += run.size()) {
      run.clear();
      for (std::uint64_t j = i; j < std::min(n, i + 1000); ++j) run.push_back(EntryOf(values.data(), j));
      appended.AppendInOrder(run.data(), run.size());
    }
    for (const std::uint32_t threads : {1u, 8u}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " threads " << threads);
      Index built(nullptr);
      built.BuildInOrder(n, threads, EntryOf, values.data());
      ExpectSameIndex(appended, built);
      position p = built.begin();
      for (std::uint64_t i = 0; i < n; ++i, Index::Next(p)) ASSERT_EQ(Index::at(p).key, i);
      EXPECT_EQ(p, built.end());
    }
  }
  // 100000 entries of a pointer and a 64-bit key need about 1.6 million bytes, more than the 1 <<
  // 20 = 1048576 given here, so the build below must run out of memory.
  void* heap = qor::heap::Create(0, 0, 1 << 20);
  {
    // The inner scope ends the index's life before its heap is destroyed.
    Index index(heap);
    EXPECT_ANY_THROW(index.BuildInOrder(100000, 8, EntryOf, values.data()));
    EXPECT_EQ(index.root(), nullptr);
    EXPECT_EQ(index.size(), 0u);
    // Checked while the index is still alive, so the nodes were given back by the failed build and
    // not by the destructor.
    EXPECT_EQ(qor::heap::AllocatedBytes(heap), 0u);
  }
  qor::heap::Destroy(heap);
}

TEST(DictionaryIndex, HintsFarFromThePlaceStillOrder) {
  using qor::zo::engine::DictionaryIterator;
  Int64Dictionary d(nullptr);
  std::vector<std::int64_t> expected;
  // Every insertion hints at the begin or the end, whatever the value.
  for (int i = 0; i < 300; ++i) {
    // 7919 and 1000 share no factor, so the 300 values are distinct and jump about: 0, 919, 838,
    // 757 and so on.
    const std::int64_t v = (i * 7919) % 1000;
    std::unique_ptr<DictionaryIterator::Base> hint = (i % 2 == 0) ? d.Begin() : d.End();
    d.Insert(hint, std::int64_t{v});
    ASSERT_NE(hint->GetKey(), nullptr);
    // Insert moves the hint onto the entry of v, wherever the hint stood before.
    EXPECT_EQ(*static_cast<const std::int64_t*>(hint->node_->entries()[hint->position_].value), v);
    if (std::find(expected.begin(), expected.end(), v) == expected.end()) expected.push_back(v);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Walk(d), expected);
  EXPECT_EQ(d.Size(), expected.size());
}

TEST(DictionaryIndex, PreviousAndNextAreInverse) {
  Int64Dictionary d(nullptr);
  // 37 and 500 share no factor, so this sets each of 0..499 once, out of order.
  for (int i = 0; i < 500; ++i) d.Set(std::int64_t{(i * 37) % 500});
  const qor::btree::btree_base& index = *d.Index();
  std::vector<position> forward;
  for (position p = index.begin(); p != index.end(); qor::btree::btree_base::Next(p)) forward.push_back(p);
  ASSERT_EQ(forward.size(), 500u);
  position p = index.end();
  // The test decrements i after comparing, so the body sees 499 down to 0 and the unsigned index
  // is never used after wrapping.
  for (std::size_t i = forward.size(); i-- > 0;) {
    qor::btree::btree_base::Previous(p);
    ASSERT_EQ(p, forward[i]) << i;
  }
}

TEST(DictionaryIndex, AddressesStayAcrossGrowth) {
  Int64Dictionary d(nullptr);
  d.Set(std::int64_t{42});
  const std::int64_t* first = d.Values().At(0);
  // The values 100..10099 do not include 42, so each takes a new key and key 0 stays with 42.
  for (int i = 0; i < 10000; ++i) d.Set(std::int64_t{i + 100});
  EXPECT_EQ(d.Values().At(0), first);
  EXPECT_EQ(*first, 42);
  // The size is that of the page table, which has 8 places even though only 5 pages are needed.
  EXPECT_EQ(d.Values().Pages().size(), 8u);  // 10,001 keys fit in 5 pages of 2048
}

TEST(DictionaryIndex, PageGeometryPerType) {
  using namespace qor::zo;
  struct Case {
    std::uint32_t entries, shift, mask;
  };
  // The null pointer only carries the type into the lambda and is never dereferenced.
  auto geometry = [](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    engine::Dictionary::Typed<T> d(nullptr);
    return Case{d.Values().EntriesPerPage(), d.Values().Shift(), d.Values().Mask()};
  };
  const Case got[] = {geometry(static_cast<engine::String*>(nullptr)), geometry(static_cast<std::int64_t*>(nullptr)),
                      geometry(static_cast<double*>(nullptr)),         geometry(static_cast<Decimal*>(nullptr)),
                      geometry(static_cast<Date*>(nullptr)),           geometry(static_cast<Time*>(nullptr)),
                      geometry(static_cast<Timestamp*>(nullptr)),      geometry(static_cast<Interval*>(nullptr))};
  // In each row entries is 1 << shift and mask is entries - 1, so key >> shift gives the page and
  // key & mask the slot. With 2048 entries, key 5000 is in page 2, slot 904.
  const Case want[] = {{256, 8, 255},   {2048, 11, 2047}, {2048, 11, 2047}, {512, 9, 511},
                       {4096, 12, 4095}, {2048, 11, 2047}, {2048, 11, 2047}, {2048, 11, 2047}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(got[i].entries, want[i].entries) << i;
    EXPECT_EQ(got[i].shift, want[i].shift) << i;
    EXPECT_EQ(got[i].mask, want[i].mask) << i;
  }
}

TEST(DictionaryIndex, StringPagesFillOnFirstTouchAndTableGrows) {
  using qor::zo::engine::String;
  qor::zo::PagedArray<String> pages(16384, qor::allocator<String>());
  ASSERT_EQ(pages.Pages().size(), 8u);
  // Key 256 is slot 0 of page 1. Only that page is filled, to its full 256 strings, while page 0
  // stays empty.
  pages.Set(256 >> 8, 256 & 255, String("x"));
  EXPECT_EQ(pages.Pages()[1].size(), 256u);
  EXPECT_TRUE(pages.Pages()[0].empty());
  EXPECT_EQ(*pages.At(256), "x");
  // Key 2048 is slot 0 of page 8, one past the 8 places of the table, which therefore grows to 9.
  pages.Set(2048 >> 8, 2048 & 255, String("y"));
  EXPECT_EQ(pages.Pages().size(), 9u);
  EXPECT_EQ(*pages.At(2048), "y");
}

TEST(DictionaryIndex, ClearKeepsPagesAndOverwritesInPlace) {
  Int64Dictionary d(nullptr);
  d.Set(std::int64_t{30});
  d.Set(std::int64_t{10});
  // Key 0 belongs to 30, the first value set, although 10 comes before it in walk order.
  const std::int64_t* slot0 = d.Values().At(0);
  d.Clear();
  EXPECT_EQ(d.Size(), 0u);
  EXPECT_EQ(d.Index()->root(), nullptr);
  // Keys start again at 0 after Clear, so 99 is written over 30 at the same address.
  EXPECT_EQ(d.Set(std::int64_t{99}), 0u);
  EXPECT_EQ(d.Values().At(0), slot0);
  EXPECT_EQ(*slot0, 99);
  EXPECT_EQ(d.Find(std::int64_t{30}), qor::zo::engine::Dictionary::kAbsentKey);
}

}  // namespace
