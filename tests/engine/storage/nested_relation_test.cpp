// Views: block reads of node ids at every width, projections, selections,
// references, and the column cache.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/relation_access_test_util.h"

namespace tv_test {
namespace {

namespace engine = qor::zo::engine;

// One input for ExpectBlockRead. rows is handed to a single BlockReadNodeID call and may hold
// kNoRow for an entry without a row. scan goes along as the hint, and the cases marked kSequential
// list consecutive ascending rows.
struct BlockCase {
  std::string name;
  std::vector<std::uint64_t> rows;
  ScanType scan;
};

// Every case of block reads: an aligned and an unaligned sequential run, a
// run longer than 64 rows, and random rows with -1.
std::vector<BlockCase> BlockCases() {
  std::vector<BlockCase> cases;
  std::vector<std::uint64_t> aligned, unaligned, long_run;
  // 64 rows that start at bit 0 of null word 1, so their null bits are exactly one whole word of
  // the stored bitmap.
  for (std::uint64_t r = 64; r < 128; ++r) aligned.push_back(r);
  // 37 rows from bit 3 of word 0. Row 3 must land in result bit 0, so the null bits can't be
  // handed out as they are stored.
  for (std::uint64_t r = 3; r < 40; ++r) unaligned.push_back(r);
  // 130 rows need three result null words, the last with only two bits in use.
  for (std::uint64_t r = 1; r < 131; ++r) long_run.push_back(r);
  cases.push_back({"aligned run", aligned, engine::kSequential});
  cases.push_back({"unaligned run", unaligned, engine::kSequential});
  cases.push_back({"65+ rows", long_run, engine::kSequential});
  // Mixes a missing row, a jump to row 130 and row 7 twice. A repeated row must fill both of its
  // entries.
  cases.push_back({"random", {5, kNoRow, 0, 130, 7, 7}, engine::kRandom});
  return cases;
}

// Reads c.rows from column 0 in one call and checks each entry against single-row reads of table.
// r must therefore show the same rows and the same column 0 as table. W must match the width at
// which the column stores its node ids, which the caller makes sure of.
template <class W>
void ExpectBlockRead(const Relation& r, const NormalRelation& table, const BlockCase& c) {
  const std::uint64_t n = c.rows.size();
  // The filler is not zero, so the zero expected for a kNoRow entry can't be left over from the
  // set-up.
  std::vector<W> ids(n, W(0xAB));
  // One bit per entry, rounded up to whole words: 37 entries take 1 word and 130 take 3.
  std::vector<std::uint64_t> nulls((n + 63) / 64, 0);
  // The call returns where the results are, which may be the stored column and not the buffers
  // passed in. The checks below therefore go through got, never through ids or nulls.
  std::pair<const W*, const std::uint64_t*> got;
  if (r.GetKind() == Relation::kNested) {
    got = static_cast<const NestedRelation&>(r).GetColumn(0)->BlockReadNodeID<W>(n, c.rows.data(), c.scan, ids.data(),
                                                                                 nulls.data());
  } else {
    got = table.GetColumn(0)->BlockReadNodeID<W>(n, c.rows.data(), c.scan, ids.data(), nulls.data());
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t row = c.rows[i];
    // The test for kNoRow comes first, so table is never asked about a row that doesn't exist.
    const bool null = row == kNoRow || table.IsNull(0, row);
    // Null bits are numbered by entry, not by row. In the long run entry 65 is row 66, and its bit
    // is bit 1 of word 1.
    ASSERT_EQ((got.second[i / 64] >> (i % 64)) & 1, null ? 1u : 0u) << "row " << i;
    // For a real row that is null only the null bit counts. Its node id is left unchecked.
    if (row != kNoRow && !null) {
      ASSERT_EQ(static_cast<std::uint64_t>(got.first[i]), table.GetNodeID(0, row));
    }
    if (row == kNoRow) {
      ASSERT_EQ(got.first[i], W(0));
    }
  }
}

TEST(NestedBlockRead, NodeIdsAndNullBitsAtEveryWidthThroughZeroOneAndTwoViews) {
  // Pairs the bytes per node id with the compress mode that the column must report for them.
  struct Width {
    int bytes;
    int mode;
  };
  for (const Width& w : {Width{1, 0}, Width{2, 1}, Width{4, 2}, Width{8, 3}}) {
    // The null rows are spread so that the runs meet them at different bits: row 70 is entry 6 of
    // the aligned run but entry 69 of the long run, which is bit 5 of result word 1. Row 0 puts a
    // stored null beside the kNoRow entry of the random case.
    auto table = WidthTable(w.bytes, 200, {0, 6, 70, 71});
    // The mode selects the id type in the switch below, so a table of another width has to stop
    // the test before its ids are read with the wrong type.
    ASSERT_EQ(table->GetCompressMode(0), w.mode);
    for (const Level& level : Levels(table)) {
      for (const BlockCase& c : BlockCases()) {
        SCOPED_TRACE(std::to_string(w.bytes) + " bytes, " + level.name + ", " + c.name);
        // The id type is a template argument, so the mode known at run time has to be turned into
        // a type here.
        switch (w.mode) {
          case 0:
            ExpectBlockRead<std::uint8_t>(*level.relation, *table, c);
            break;
          case 1:
            ExpectBlockRead<std::uint16_t>(*level.relation, *table, c);
            break;
          case 2:
            ExpectBlockRead<std::uint32_t>(*level.relation, *table, c);
            break;
          default:
            ExpectBlockRead<std::uint64_t>(*level.relation, *table, c);
            break;
        }
      }
    }
  }
}

TEST(NestedBlockRead, SequentialRunsThroughRowKeepingViewsPointIntoTheStoredColumn) {
  auto table = WidthTable(2, 200, {65});
  for (const Level& level : Levels(table)) {
    // The stored table is one of the levels too, and the cast below is valid only for a nested
    // relation.
    if (level.relation->GetKind() != Relation::kNested) continue;
    SCOPED_TRACE(level.name);
    const auto* column = static_cast<const NestedRelation&>(*level.relation).GetColumn(0);
    std::uint64_t rows[64];
    std::uint16_t ids[64];
    std::uint64_t nulls = 0;
    // Rows 64 to 127 cover null word 1 exactly, which lets the null bits be returned in place.
    for (std::uint64_t i = 0; i < 64; ++i) rows[i] = 64 + i;
    auto got = column->BlockReadNodeID<std::uint16_t>(64, rows, engine::kSequential, ids, &nulls);
    const auto stored = table->GetColumn(0)->BlockReadNodeID<std::uint16_t>(64, rows, 1, ids, &nulls);
    // Equal pointers alone would also come out if both reads had copied into ids. The check after
    // this one rules that out.
    EXPECT_EQ(got.first, stored.first);
    EXPECT_NE(got.first, ids);
    EXPECT_EQ(got.second, table->GetColumn(0)->GetNullBitmap().data() + 1);
    // From row 65 the node ids still come from the column, the null bits
    // into the caller's word.
    nulls = 0;
    got = column->BlockReadNodeID<std::uint16_t>(10, rows + 1, engine::kSequential, ids, &nulls);
    EXPECT_EQ(got.second, &nulls);
    // Row 65 is the null row and is now entry 0, so bit 0 is set and the word reads 1.
    EXPECT_EQ(nulls, 1u);
    // Nothing to read: the buffers come back, null buffers stay null.
    EXPECT_EQ(column->BlockReadNodeID<std::uint16_t>(0, rows, engine::kSequential, ids, &nulls).first, ids);
    // A null row list counts as nothing to read, even with a count of 5.
    EXPECT_EQ(column->BlockReadNodeID<std::uint16_t>(5, nullptr, engine::kSequential, ids, &nulls).second, &nulls);
    std::uint16_t one = 0;
    EXPECT_EQ(column->BlockReadNodeID<std::uint16_t>(1, rows, engine::kRandom, &one, nullptr).second, nullptr);
  }
}

TEST(ProjectedRelation, ColumnMapOrderRepeatsAndTheSubRelationsRows) {
  auto table = TypedTable(5, {});
  table->SetResultBitmap(Bits(5, {1, 3}));
  // View columns 0 and 2 both lead to table column 2, and view column 1 leads to table column 0.
  // The view takes over the table's bitmap when it is built.
  auto view = std::make_shared<ProjectedRelation>(table, Map({2, 0, 2}));
  EXPECT_EQ(view->GetNumColumns(), 3);
  EXPECT_EQ(view->GetNumAllocatedRows(), 5u);
  EXPECT_EQ(view->GetResultBitmap(), table->GetResultBitmap());
  // The bitmap shows rows 1 and 3 only, while the allocated rows stay at 5 and hidden rows can
  // still be read by number.
  EXPECT_EQ(engine::CountRows(*view), 2u);
  for (std::uint64_t row = 0; row < 5; ++row) {
    EXPECT_EQ(engine::GetValue<double>(*view, 0, row), table->GetValue<double>(2, row));
    EXPECT_EQ(engine::GetValue<String>(*view, 1, row), table->GetValue<String>(0, row));
    EXPECT_EQ(engine::GetValue<double>(*view, 2, row), table->GetValue<double>(2, row));
  }
  std::uint16_t column = 0;
  std::uint64_t row = 0;
  // A caller that needs only the column and row may pass null for the relation. kNoRow passes
  // through unchanged while the column is still mapped.
  view->Translate(1, kNoRow, nullptr, &column, &row);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(row, kNoRow);
  // A reference takes the sub-relation's bitmap of the moment.
  table->SetResultBitmap(Bits(5, {4}));
  const auto reference = view->MakeReference();
  EXPECT_EQ(reference->GetResultBitmap(), table->GetResultBitmap());
  // The view itself keeps the bitmap it was built with, so a later change on the table reaches new
  // references but not this view.
  EXPECT_NE(view->GetResultBitmap(), table->GetResultBitmap());
  auto plain = std::make_shared<ProjectedRelation>(TypedTable(2, {}), Map({1}));
  EXPECT_EQ(plain->GetResultBitmap(), nullptr);
}

TEST(SelectedRelation, ShowsTheSelectedRowsAndSharesTheBitmapWithReferences) {
  auto table = TypedTable(6, {});
  RelationPtr inner = std::make_shared<ProjectedRelation>(table, AllColumns(*table));
  const ResultBitmap bits = Bits(6, {0, 2, 5});
  auto selected = std::make_shared<SelectedRelation>(inner, bits);
  EXPECT_EQ(selected->GetNumColumns(), 8);
  EXPECT_EQ(selected->GetNumAllocatedRows(), 6u);
  EXPECT_EQ(selected->GetResultBitmap(), bits);
  std::uint64_t ids[6];
  // Writes the numbers of the visible rows and returns how many there are. Bits 0, 2 and 5 give
  // ids 0, 2, 5 and a count of 3.
  EXPECT_EQ(selected->BlockReadRowID(0, 6, ids), 3u);
  EXPECT_EQ(ids[2], 5u);
  // A selection doesn't renumber rows: row 5 is still row 5 of the table, although it is the third
  // one selected.
  EXPECT_EQ(engine::GetValue<std::int64_t>(*selected, 1, 5), table->GetValue<std::int64_t>(1, 5));
  const auto reference = selected->MakeReference();
  EXPECT_EQ(reference->GetResultBitmap(), bits);
  // View columns are never unique, whatever the stored column says.
  auto unique = std::make_shared<NormalRelation>(MakeDefinition({{1, true, true}}));
  EXPECT_FALSE(SelectedRelation(unique, nullptr).HasUnique(0));
  EXPECT_TRUE(SelectedRelation(unique, nullptr).HasNotNull(0));
}

TEST(NestedRelation, ResultBitmapIsSharedAndReplaced) {
  auto table = TypedTable(4, {});
  SelectedRelation view(table, nullptr);
  EXPECT_EQ(view.GetResultBitmap(), nullptr);
  ResultBitmap first = Bits(4, {1});
  view.SetResultBitmap(first);
  EXPECT_EQ(view.GetResultBitmap(), first);
  ResultBitmap second = Bits(4, {2});
  view.ReferResultBitmap(second);
  EXPECT_EQ(view.GetResultBitmap(), second);
  // Both setters let go of the bitmap held before. Once second is in place, the local variable is
  // the only owner of first.
  EXPECT_EQ(first.use_count(), 1);
}

TEST(NestedRelation, HandlesHaveADirectColumnOnlyOverAStoredTable) {
  auto table = TypedTable(4, {1});
  auto inner = std::make_shared<ProjectedRelation>(table, Map({1, 0}));
  // outer column 0 goes to inner column 0 and from there to table column 1. With a view in between
  // there is no direct column, and reads have to pass through inner.
  auto outer = std::make_shared<ProjectedRelation>(inner, Map({0}));
  EXPECT_EQ(inner->GetColumn(0)->DirectColumn(), table->GetColumn(1));
  EXPECT_EQ(inner->GetColumn(1)->DirectColumn(), table->GetColumn(0));
  EXPECT_EQ(outer->GetColumn(0)->DirectColumn(), nullptr);
  // Asking twice returns the same handle, so callers may compare and keep the pointer while the
  // view lives.
  EXPECT_EQ(inner->GetColumn(0), inner->GetColumn(0));
  for (std::uint64_t row : {0u, 2u, 3u}) {
    EXPECT_EQ(inner->GetColumn(0)->GetValue(row), table->GetValue<std::int64_t>(1, row));
    EXPECT_EQ(outer->GetColumn(0)->GetValue(row), table->GetValue<std::int64_t>(1, row));
  }
  // Node ids belong to the stored column and need no translation: an id taken from the table is
  // valid in every view column that leads to the same table column.
  const std::uint64_t node = table->GetNodeID(0, 2);
  const std::uint64_t int_node = table->GetNodeID(1, 2);
  EXPECT_EQ(outer->GetColumn(0)->GetValueByNodeID<std::int64_t>(int_node), table->GetValue<std::int64_t>(1, 2));
  // Compared by address, because the view must return the table's own string and not a copy.
  EXPECT_EQ(&inner->GetColumn(1)->GetValueByNodeID<String>(node), &table->GetValueByNodeID<String>(0, node));
  EXPECT_EQ(outer->GetValueByNodeID<std::int64_t>(0, int_node), table->GetValue<std::int64_t>(1, 2));
}

TEST(NestedRelation, ConcurrentFirstGetColumnBuildsOneCache) {
  auto table = TypedTable(2, {});
  for (int round = 0; round < 20; ++round) {
    // A view builds its cache once, so each round needs a new view to have a first call to race
    // for.
    auto view = std::make_shared<ProjectedRelation>(table, AllColumns(*table));
    std::atomic<int> ready{0};
    // Each thread writes only its own row, and the rows are read after both joins, so the array
    // needs no lock.
    const engine::NestedColumn* seen[2][8] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Holds each thread until both have started, so that their first GetColumn calls are
        // likely to overlap.
        while (ready.load() < 2) {
        }
        // Slot c holds column 7 - c, so the first call asks for the last column. Both threads use
        // the same order, which keeps their slots comparable.
        for (std::uint16_t c = 0; c < 8; ++c) seen[t][c] = view->GetColumn(static_cast<std::uint16_t>(7 - c));
      });
    }
    for (auto& thread : threads) thread.join();
    for (std::uint16_t c = 0; c < 8; ++c) {
      ASSERT_NE(seen[0][c], nullptr);
      ASSERT_EQ(seen[0][c], seen[1][c]);
    }
  }
}

// A view whose translation of one column fails while failing is set.
class FailingView : public ProjectedRelation {
 public:
  using ProjectedRelation::ProjectedRelation;
  // Starts as true so that the first cache build fails. The test clears it before trying again.
  mutable bool failing = true;
  using ProjectedRelation::Translate;
  void Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const Relation>* out_relation,
                 std::uint16_t* out_column, std::uint64_t* out_row) const override {
    // Only column 1 fails, so the build breaks off while other columns could be translated.
    if (column == 1 && failing) throw qor::zo::Exception(static_cast<int>(0x9020FFFFu), "translate failed.");
    ProjectedRelation::Translate(column, row, out_relation, out_column, out_row);
  }
};

TEST(NestedRelation, AFailedCacheBuildLeavesNoMissingHandles) {
  auto table = TypedTable(2, {});
  FailingView view(table, Map({0, 1, 2}));
  // Asking for column 0 meets the failure of column 1, because the first call builds the handles
  // of the whole view.
  const CaughtError e = Catch([&] { view.GetColumn(0); });
  EXPECT_EQ(e.text,
            "translate failed.@qor::zo::engine::NestedColumn::NestedColumn@qor::zo::engine::NestedRelation::GetColumn");
  view.failing = false;
  // The failed build must not count as done. If a partly filled cache were kept, some of these
  // calls would return null.
  for (std::uint16_t c = 0; c < 3; ++c) ASSERT_NE(view.GetColumn(c), nullptr);
  EXPECT_EQ(view.GetColumn(2)->DirectColumn(), table->GetColumn(2));
}

TEST(NestedRelation, MakeReferenceBuildsTheCacheAhead) {
  auto table = TypedTable(3, {});
  auto view = std::make_shared<ProjectedRelation>(table, Map({1}));
  const auto reference = view->MakeReference();
  // The cast below is valid only for a nested relation, so another kind has to end the test here.
  ASSERT_EQ(reference->GetKind(), Relation::kNested);
  EXPECT_NE(static_cast<const NestedRelation&>(*reference).GetColumn(0), nullptr);
  // A view without columns has no handles to build, and making a reference must still work.
  auto empty = std::make_shared<ProjectedRelation>(table, Map({}));
  EXPECT_EQ(empty->MakeReference()->GetNumColumns(), 0);
}

}  // namespace
}  // namespace tv_test
