// The block fetch into a result set, over every relation kind, with and
// without a visible-row bitmap and with offsets, counts and limits.
#include "engine/storage/block_fetch.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/exec/context.h"
#include "engine/exec/fetch_result.h"
#include "engine/exec/relation_fetch.h"
#include "engine/storage/top_relation.h"
#include "support/allocator/heap.h"
#include "tests/doubles/small_join.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/relation_access_test_util.h"

namespace tv_test {
namespace {

namespace engine = qor::zo::engine;

// A result set of Objects with the shape calls the fetch makes.
class ObjectResult {
 public:
  ObjectResult() = default;
  // Copies the n type codes, so the caller's array need not outlive the call, and starts with n
  // empty columns. Only this constructor adds to made; default construction, copies and moves do
  // not.
  ObjectResult(std::uint16_t n, const std::int32_t* types, const qor::allocator<char>& heap = {})
      : types_(types, types + n), cells_(n), heap_(heap.heap()) {
    ++made;
  }
  void* GetHeap() const { return heap_; }
  // Shared by all instances, so a test that reads it first sets it to 0, after building its own
  // targets.
  static inline int made = 0;
  int clears = 0;
  // The row count last passed to Reserve, kept for the tests to read; no memory is set aside for
  // it.
  std::uint64_t reserved = 0;

  std::uint16_t GetNumColumns() const { return static_cast<std::uint16_t>(types_.size()); }
  // Empties the columns but keeps their number and types, so the same target can be filled again.
  void ClearRows() {
    ++clears;
    for (auto& column : cells_) column.clear();
  }
  void Reserve(std::uint64_t rows) { reserved = rows; }
  void ResizeRows(std::uint64_t rows) {
    // Cells added here are default Objects, which are null, so a cell that is never Set reads as
    // null.
    for (auto& column : cells_) column.resize(rows);
  }
  template <class T>
  void Set(std::uint64_t row, std::uint16_t column, const T& value) {
    // at() throws for a row beyond the last ResizeRows or a column beyond the types, so a stray
    // write raises instead of landing outside the cells. No lock is taken: calls from several
    // threads must go to different cells.
    engine::detail::AssignValue(cells_.at(column).at(row), value);
  }
  std::uint64_t Rows() const { return cells_.empty() ? 0 : cells_[0].size(); }
  const Object& Cell(std::uint64_t row, std::uint16_t column) const { return cells_.at(column).at(row); }
  const std::vector<std::int32_t>& Types() const { return types_; }

 private:
  std::vector<std::int32_t> types_;
  std::vector<std::vector<Object>> cells_;
  void* heap_ = nullptr;
};

// The visible rows of a relation, the slow way.
std::vector<std::uint64_t> Visible(const Relation& r) {
  std::vector<std::uint64_t> rows;
  const ResultBitmap bitmap = r.GetResultBitmap();
  for (std::uint64_t row = 0; row < r.GetNumAllocatedRows(); ++row) {
    // Without a bitmap each allocated row is visible; with one, a row past the bitmap's end counts
    // as hidden.
    if (!bitmap || (row < bitmap->size() && bitmap->test(row))) rows.push_back(row);
  }
  return rows;
}

// Fetches one window and compares it cell by cell with GetValue on the rows that Visible lists.
// offset counts visible rows, not row ids. A failed ASSERT leaves only this helper, so the calling
// test goes on to its next window.
void ExpectWindow(const Relation& r, std::uint64_t offset, std::uint64_t count, std::uint64_t limit,
                  std::uint32_t threads = 1) {
  // Starts with no columns, so the fetch also has to give the target the relation's column count
  // and types, which are checked below.
  ObjectResult result;
  engine::impl::FetchRows(r, offset, count, limit, &result, threads);
  const std::vector<std::uint64_t> visible = Visible(r);
  std::vector<std::uint64_t> window;
  // offset and count are never added, so a count of ~0ull cannot wrap, and an offset at or past
  // the last visible row gives an empty window. With 300 rows and no bitmap, offset 3, count 200
  // and limit 64 expect rows 3 to 66.
  for (std::uint64_t i = offset; i < visible.size() && window.size() < std::min(count, limit); ++i) {
    window.push_back(visible[i]);
  }
  ASSERT_EQ(result.GetNumColumns(), r.GetNumColumns());
  ASSERT_EQ(result.Rows(), window.size());
  qor::allocator<void> allocator;
  for (std::uint16_t c = 0; c < r.GetNumColumns(); ++c) {
    ASSERT_EQ(result.Types()[c], r.GetDataType(c));
    for (std::uint64_t i = 0; i < window.size(); ++i) {
      ASSERT_EQ(result.Cell(i, c), engine::GetValue(allocator, r, c, window[i])) << "column " << c << " row " << i;
    }
  }
}

TEST(BlockFetch, WindowsOfEveryRelationKindWithAndWithoutBitmaps) {
  // The list names the rows whose cells are null.
  auto plain = TypedTable(300, {0, 64, 65, 130});
  auto filtered = TypedTable(300, {0, 64, 65, 130});
  auto every_third = std::make_shared<qor::zo::BaseDynamicBitmap>(300, false);
  // Sets 100 bits, 0 to 297. Of the null rows only row 0 stays visible, since 64, 65 and 130 are
  // not multiples of 3.
  for (std::uint64_t r = 0; r < 300; r += 3) every_third->set(r);
  filtered->SetResultBitmap(every_third);
  auto selection = std::make_shared<qor::zo::BaseDynamicBitmap>(300, false);
  for (std::uint64_t r = 0; r < 300; ++r) {
    // Clears rows 1, 6, 11 and so on up to 296, which leaves 240 of the 300 bits set.
    if (r % 5 != 1) selection->set(r);
  }
  struct Kind {
    std::string name;
    RelationPtr relation;
  };
  std::vector<Kind> kinds;
  for (const RelationPtr& table : {RelationPtr(plain), RelationPtr(filtered)}) {
    const std::string suffix = table == plain ? "" : " with bitmap";
    for (const Level& level : Levels(table)) kinds.push_back({level.name + suffix, level.relation});
    kinds.push_back({"projection 3,0" + suffix, std::make_shared<ProjectedRelation>(table, Map({3, 0}))});
    kinds.push_back({"TOP 250" + suffix, std::make_shared<engine::TopRelation>(table, 250)});
  }
  kinds.push_back({"selection", std::make_shared<SelectedRelation>(plain, selection)});
  kinds.push_back(
      {"selection over view",
       std::make_shared<SelectedRelation>(std::make_shared<ProjectedRelation>(plain, AllColumns(*plain)), selection)});
  kinds.push_back({"expression", std::make_shared<ExprStandIn>(plain)});
  struct Window {
    std::uint64_t offset, count, limit;
  };
  // On 300 visible rows, {299, 5} runs out after one row, {400, 5} starts past the end and {61,
  // 130, 129} is cut by the limit, one row short of its count. On the 100 visible rows of
  // filtered, offset 100 already gives an empty window and offset 61 leaves 39 rows.
  const Window windows[] = {{0, 1, ~0ull}, {0, ~0ull, ~0ull}, {100, 70, ~0ull}, {3, 200, 64},
                            {0, 0, ~0ull}, {299, 5, ~0ull},   {400, 5, ~0ull},  {61, 130, 129}};
  for (const Kind& kind : kinds) {
    for (const Window& w : windows) {
      SCOPED_TRACE(kind.name + ", offset " + std::to_string(w.offset) + ", count " + std::to_string(w.count));
      ExpectWindow(*kind.relation, w.offset, w.count, w.limit);
    }
  }
}

// Windows of more rows than one piece, on several threads: pieces of whole
// words that start inside the relation's bitmap words, short last pieces,
// windows that end before or past the visible rows; through the values of
// the stored dictionaries and through an expression's reads.
TEST(BlockFetch, LargeWindowsOnSeveralThreadsMatchTheVisibleRows) {
  // Three full pieces and a rest of 77 rows, so reading the whole plain table cannot end on a
  // piece boundary.
  constexpr std::uint64_t kRows = 3 * engine::impl::kFetchPieceRows + 77;
  auto plain = TypedTable(kRows, {0, 5, engine::impl::kFetchPieceRows, kRows - 1});
  auto filtered = TypedTable(kRows, {0, 5, engine::impl::kFetchPieceRows, kRows - 1});
  auto bits = std::make_shared<qor::zo::BaseDynamicBitmap>(kRows, false);
  for (std::uint64_t r = 0; r < kRows; ++r) {
    // The second condition breaks the regular pattern of the first: rows 1007 and 2007 would pass
    // the test by 3 and are hidden by it. Null rows 0 and 5 stay visible.
    if (r % 3 != 1 && r % 1000 != 7) bits->set(r);
  }
  filtered->SetResultBitmap(bits);
  struct Kind {
    std::string name;
    RelationPtr relation;
  };
  const std::vector<Kind> kinds = {{"table", plain},
                                   {"table with bitmap", filtered},
                                   {"projection 3,0 with bitmap", std::make_shared<ProjectedRelation>(filtered, Map({3, 0}))},
                                   {"expression", std::make_shared<ExprStandIn>(plain)}};
  struct Window {
    std::uint64_t offset, count;
  };
  const std::uint64_t piece = engine::impl::kFetchPieceRows;
  // The last window starts at piece + 67 and asks for 3 * piece rows where the plain table has 2 *
  // piece + 10 left. The second one starts one row in and, on the plain table, ends before the
  // last row.
  const Window windows[] = {{0, ~0ull}, {1, 2 * piece + 5}, {piece - 3, ~0ull}, {kRows - 2 * piece - 10, 3 * piece}};
  for (const Kind& kind : kinds) {
    for (const Window& w : windows) {
      for (const std::uint32_t threads : {3u}) {
        SCOPED_TRACE(kind.name + ", offset " + std::to_string(w.offset) + ", count " + std::to_string(w.count) +
                     ", threads " + std::to_string(threads));
        ExpectWindow(*kind.relation, w.offset, w.count, ~0ull, threads);
      }
    }
  }
}

TEST(BlockFetch, OffsetWithoutBitmapIsARowIdWithABitmapTheNextSetBit) {
  auto table = TypedTable(200, {});
  ObjectResult result;
  engine::impl::FetchRows(*table, 100, 1, ~0ull, &result);
  EXPECT_EQ(result.Cell(0, 1), Of(1, 100 % 4));
  // Offset 2 now skips the set bits 1 and 7 and starts at row 150; of the five rows asked for,
  // only 150 and 199 remain.
  table->SetResultBitmap(Bits(200, {1, 7, 150, 199}));
  engine::impl::FetchRows(*table, 2, 5, ~0ull, &result);
  ASSERT_EQ(result.Rows(), 2u);
  EXPECT_EQ(result.Cell(0, 1), Of(1, 150 % 4));
  EXPECT_EQ(result.Cell(1, 1), Of(1, 199 % 4));
  // With count 5 and four visible rows this is 4, although two rows come back: the offset is not
  // taken off the reservation.
  EXPECT_EQ(result.reserved, 4u);  // min(count, limit, visible rows)
}

TEST(BlockFetch, ReusesATargetOfTheSameColumnCountAndReplacesAnyOther) {
  auto table = TypedTable(4, {});
  const std::int32_t types[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  ObjectResult same(8, types);
  ObjectResult other(2, types);
  // Both targets above were counted when they were built, so the count restarts here and shows
  // only what the fetches construct.
  ObjectResult::made = 0;
  engine::impl::FetchRows(*table, 0, 2, ~0ull, &same);
  EXPECT_EQ(same.clears, 1);
  EXPECT_EQ(ObjectResult::made, 0);
  // Two columns against the table's eight: the fetch builds one new result in place of the target
  // instead of clearing it.
  engine::impl::FetchRows(*table, 0, 2, ~0ull, &other);
  EXPECT_EQ(ObjectResult::made, 1);
  EXPECT_EQ(other.GetNumColumns(), 8);
  EXPECT_EQ(other.Rows(), 2u);
}

TEST(BlockFetch, NullRowsOfTopViewsStayNullAndErrorsNameTheBlock) {
  auto table = TypedTable(5, {3});
  auto top = std::make_shared<engine::TopRelation>(table, 5);
  ObjectResult result;
  engine::impl::FetchRows(*top, 0, 5, ~0ull, &result);
  // Row 3 is the null row of the table, seen here through the TOP view in each of its eight
  // columns.
  for (std::uint16_t c = 0; c < 8; ++c) EXPECT_TRUE(result.Cell(3, c).IsNull());
  // A join without delta lists fails its block reads.
  const auto joined = tv_test::NoDimensionJoin(table);
  // The text grows by one "@" part for each function the error passes, innermost first, so this
  // comparison fixes the whole path as well as the message.
  const CaughtError e = Catch([&] { engine::impl::FetchRows(*joined, 0, 1, ~0ull, &result); });
  EXPECT_EQ(e.text,
            "invalid vector<T> subscript@qor::zo::engine::JoinedColumn::BlockReadNodeID"
            "@qor::zo::engine::impl::<unnamed>::FetchBlock<qor::zo::engine::JoinedRelation>::operator()"
            "@qor::zo::engine::impl::Fetch::operator()");
  auto over_joined = std::make_shared<ProjectedRelation>(joined, Map({0}));
  const CaughtError inner = Catch([&] { engine::impl::FetchRows(*over_joined, 0, 1, ~0ull, &result); });
  // Through a view the inner parts are left open; only the outermost one, at the very end of the
  // text, is checked.
  EXPECT_EQ(inner.text.rfind("@qor::zo::engine::impl::Fetch::operator()"),
            inner.text.size() - std::string("@qor::zo::engine::impl::Fetch::operator()").size());
}

TEST(BlockFetch, FetchAndFetchObjectThroughStoredTablesAndViews) {
  auto plain = TypedTable(150, {1, 70});
  auto filtered = TypedTable(150, {1, 70});
  // Eight visible rows, of which 1 and 70 are null rows.
  filtered->SetResultBitmap(Bits(150, {1, 2, 3, 64, 70, 71, 100, 149}));
  const engine::Context context;
  qor::allocator<void> allocator;
  struct Window {
    std::uint64_t offset, count;
  };
  for (const RelationPtr& table : {RelationPtr(plain), RelationPtr(filtered)}) {
    for (const Level& level : Levels(table)) {
      const std::vector<std::uint64_t> visible = Visible(*level.relation);
      for (const Window& w : {Window{0, 1}, Window{0, 500}, Window{3, 4}, Window{100, 20}, Window{149, 9}}) {
        SCOPED_TRACE(level.name + (table == plain ? "" : " with bitmap") + ", offset " + std::to_string(w.offset));
        const engine::FetchResult result = engine::Fetch(context, *level.relation, w.offset, w.count);
        const auto rows = engine::FetchObject(context, *level.relation, w.offset, w.count);
        // Clamping first keeps the subtraction below from wrapping: with 8 visible rows, offset
        // 100 becomes 8 and n is 0.
        const std::uint64_t first = std::min<std::uint64_t>(w.offset, visible.size());
        const std::uint64_t n = std::min<std::uint64_t>(w.count, visible.size() - first);
        ASSERT_EQ(result.GetNumColumns(), 8);
        ASSERT_EQ(result.GetNumRows(), n);
        ASSERT_EQ(rows.size(), n);
        // The result must be built on the context's heap, not on a default one.
        EXPECT_EQ(result.GetHeap(), context.GetAllocator().heap());
        for (std::uint64_t i = 0; i < n; ++i) {
          ASSERT_EQ(rows[i].size(), 8u);
          for (std::uint16_t c = 0; c < 8; ++c) {
            const Object expected = engine::GetValue(allocator, *level.relation, c, visible[first + i]);
            ASSERT_EQ(result.Get(i, c), expected) << "row " << i << " column " << c;
            ASSERT_EQ(rows[i][c], expected);
          }
        }
      }
    }
  }
  // The first visible row of the bitmap holds nulls: they stay null.
  EXPECT_TRUE(engine::FetchObject(context, *filtered, 0, 1)[0][3].IsNull());
}

// The rows of a join result, with its null cells and delta rows, fetch as
// they read cell by cell.
TEST(BlockFetch, FetchOfAJoinResult) {
  std::shared_ptr<NormalRelation> fact = MakeTable({{1}, {0}});
  // Keys run from 0 to 6 here but only from 0 to 4 in the dimension, so visible row 5, with key 5,
  // finds no partner.
  for (int r = 0; r < 150; ++r) fact->Insert(Row({Int(r % 7), Text(("f" + std::to_string(r)).c_str())}));
  fact->SetResultBitmap(Bits(150, {0, 1, 5, 64, 70, 149}));
  std::shared_ptr<NormalRelation> dimension = MakeTable({{1}, {1}});
  // Nine rows over five keys: 0 to 3 occur twice and 4 once, so a fact row with key 0 to 3 matches
  // two dimension rows.
  for (int r = 0; r < 9; ++r) dimension->Insert(Row({Int(r % 5), Int(1000 + r)}));
  const engine::Context context;
  qor::allocator<void> allocator;
  for (const std::uint8_t type : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{3}}) {
    SCOPED_TRACE(static_cast<int>(type));
    const auto joined = tv_test::SmallJoin(fact, 0, dimension, 0, type);
    const std::vector<std::uint64_t> visible = Visible(*joined);
    // 1000 is more than the join holds, so all its visible rows have to come back.
    const auto rows = engine::FetchObject(context, *joined, 0, 1000);
    ASSERT_EQ(rows.size(), visible.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      for (std::uint16_t c = 0; c < 4; ++c) {
        ASSERT_EQ(rows[i][c], engine::GetValue(allocator, *joined, c, visible[i])) << i << " " << c;
      }
    }
  }
}

TEST(BlockFetch, AReplacedTargetStaysOnItsHeap) {
  auto table = TypedTable(3, {});
  void* heap = qor::heap::Create(0, 0, 0);
  {
    // The inner scope destroys target before the heap its memory comes from is destroyed.
    engine::FetchResult target{qor::allocator<char>(heap)};
    engine::impl::FetchRows(*table, 0, 3, ~0ull, &target);
    EXPECT_EQ(target.GetHeap(), heap);
    EXPECT_EQ(target.GetNumRows(), 3u);
  }
  qor::heap::Destroy(heap);
}

TEST(BlockFetch, NthSetBitCountsWholeWords) {
  auto bitmap = std::make_shared<qor::zo::BaseDynamicBitmap>(1000, false);
  std::vector<std::uint64_t> set;
  // The set bits are 5 + 7k, 143 in all; the last one, 999, is also the last bit of the bitmap.
  for (std::uint64_t r = 5; r < 1000; r += 7) {
    bitmap->set(r);
    set.push_back(r);
  }
  for (std::uint64_t k = 0; k < set.size(); ++k) ASSERT_EQ(engine::impl::NthSetBit(*bitmap, k), set[k]);
  // k counts from 0, so k equal to the number of set bits is the first one without an answer and
  // gives npos, as does an empty bitmap.
  EXPECT_EQ(engine::impl::NthSetBit(*bitmap, set.size()), qor::zo::BaseDynamicBitmap::npos);
  EXPECT_EQ(engine::impl::NthSetBit(qor::zo::BaseDynamicBitmap(), 0), qor::zo::BaseDynamicBitmap::npos);
}

}  // namespace
}  // namespace tv_test
