// The row pass on its own: the word forms of each variant, the relation
// kinds, bounds and cancellation between chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/filter/node_id_to_result.h"
#include "engine/filter/result_bitmap.h"
#include "host/host_context.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/base/tribool_test_util.h"
#include "tests/engine/filter/canceling_relation.h"
#include "tests/engine/filter/filter_test_util.h"
#include "tests/engine/storage/relation_access_test_util.h"

namespace filter_test {
namespace {

using qor::zo::BaseDynamicBitmap;
using qor::zo::engine::ExprRelationAccess;
using qor::zo::engine::NestedRelation;
using qor::zo::engine::ProjectedRelation;
using qor::zo::engine::Relation;
using qor::zo::engine::filter::MakeResultBitmap;

// The node-id outcome from a text of T, F and ?.
TriboolBitmap ById(const std::string& states) {
  TriboolBitmap b(states.size());
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (states[i] == 'T') b.SetTrue(i);
    if (states[i] == '?') b.SetUnknown(i);
  }
  return b;
}

template <class R>
void Spread(const R& relation, MatcherFlag flag, std::uint64_t unknown, const TriboolBitmap& ids,
            const BaseDynamicBitmap* rows, const TriboolBitmap* selection, TriboolBitmap* result,
            std::uint32_t threads = 1) {
  const auto ctx = MakeContext(threads);
  MakeResultBitmap<R>(*ctx, relation, 0, flag, unknown, &ids, rows, selection, result).Execute();
}

TEST(ResultBitmap, SequentialBlocksStoreWholeWords) {
  // 69 rows: node id 0 on even rows, 1 on odd rows; rows 65 and 67 null.
  std::vector<int> keys;
  for (int r = 0; r < 69; ++r) keys.push_back(r == 65 || r == 67 ? kNull : r % 2);
  for (int width : {1, 2, 4, 8}) {
    const auto table = MakeTable(1, keys, width);  // key 0 is node id 0, key 1 node id 1
    struct Row {
      MatcherFlag flag;
      std::uint64_t unknown;
      const char* ids;
      std::uint64_t t0, f0, t1, f1;  // the two words of each vector
    };
    const std::uint64_t even = 0x5555555555555555ull;
    const std::vector<Row> rows = {
        {kIsNull, 0, "TF", 0, 0, 0x0A, 0x0A},
        {kAllUnknown, 2, "??", 0, ~0ull, 0, 0x1F},
        {kLookup, 0, "TF", even, even, 0x15, 0x1F},  // rows 64, 66, 68 TRUE; 65, 67 null
        {kLookup, 0, "T?", even, even, 0x15, 0x1F},  // count 0: only the TRUE bits are read
        {kLookup, 1, "T?", even, ~0ull, 0x15, 0x1F},
        {kLookup, 0, "FF", 0, 0, 0, 0x0A},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(std::to_string(width) + " " + r.ids + " " + std::to_string(r.flag));
      TriboolBitmap result(69);
      for (std::uint64_t i = 0; i < 69; ++i) result.SetTrue(i);  // every word is stored over
      Spread(*table, r.flag, r.unknown, ById(r.ids), nullptr, nullptr, &result);
      EXPECT_EQ(result.TrueRows().data()[0], r.t0);
      EXPECT_EQ(result.NotFalseRows().data()[0], r.f0);
      EXPECT_EQ(result.TrueRows().data()[1], r.t1);
      EXPECT_EQ(result.NotFalseRows().data()[1], r.f1);
    }
  }
}

TEST(ResultBitmap, ListedRowsAreWrittenOnlyWhenTrueOrUnknown) {
  // Rows 0-9: node id = row % 3; row 4 null.
  std::vector<int> keys;
  for (int r = 0; r < 10; ++r) keys.push_back(r == 4 ? kNull : r % 3);
  const auto table = MakeTable(1, keys, 1);
  TriboolBitmap selection(10);
  for (std::uint64_t r : {0u, 1u, 2u, 4u, 5u}) selection.SetUnknown(r);
  selection.SetTrue(7);
  BaseDynamicBitmap visible(10, false);
  for (std::uint64_t r : {1u, 4u, 8u}) visible.set(r);
  struct Row {
    MatcherFlag flag;
    std::uint64_t unknown;
    const char* ids;
    bool by_selection;
    const char* before;
    const char* after;
  };
  const std::vector<Row> rows = {
      {kLookup, 1, "T?F", true, "FFTTTTFFFF", "T?TT?TF?FF"},  // rows 2, 5 (node id FALSE) keep TRUE; null row 4 UNKNOWN
      {kLookup, 0, "T?F", true, "FFFFFFFFFF", "TFFF?FFFFF"},  // count 0: node id 1 reads FALSE
      {kIsNull, 0, "FFF", true, "FFFFFFFFFF", "FFFFTFFFFF"},   // the listed null row
      {kAllUnknown, 3, "???", false, "FFFFFFFFFF", "F?FF?FFF?F"},  // every visible row
      {kLookup, 1, "FT?", false, "TTTTTTTTTT", "TTTT?TTT?T"},  // visible rows 1, 4, 8: TRUE, null, UNKNOWN
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.after);
    TriboolBitmap result(10);
    for (std::size_t i = 0; i < 10; ++i) {
      if (r.before[i] == 'T') result.SetTrue(i);
    }
    Spread(*table, r.flag, r.unknown, ById(r.ids), r.by_selection ? nullptr : &visible,
           r.by_selection ? &selection : nullptr, &result);
    EXPECT_EQ(Show(result), r.after);
  }
}

TEST(ResultBitmap, PiecesShareNoWordAndNothingPastTheRowsIsWritten) {
  std::vector<int> keys(100, 0);
  const auto table = MakeTable(1, keys, 1);
  for (std::uint32_t threads : {1u, 3u, 8u}) {
    TriboolBitmap result(200);  // larger than the relation
    for (std::uint64_t i = 100; i < 200; ++i) result.SetUnknown(i);
    Spread(*table, kLookup, 0, ById("T"), nullptr, nullptr, &result, threads);
    EXPECT_TRUE(Show(result) == std::string(100, 'T') + std::string(100, '?')) << threads;
  }
  const auto empty = MakeTable(1, {}, 1);
  TriboolBitmap none(0);
  Spread(*empty, kLookup, 0, ById("T"), nullptr, nullptr, &none, 8);
  EXPECT_EQ(none.size(), 0u);
}

TEST(ResultBitmap, ViewsAndExpressionRelationsGiveTheStoredTablesBits) {
  const std::vector<int> keys = [] {
    std::vector<int> k;
    for (int r = 0; r < 3000; ++r) k.push_back(r % 13 == 5 ? kNull : (r * 31) % 97);
    return k;
  }();
  for (int width : {1, 4}) {
    const std::shared_ptr<const NormalRelation> table = MakeTable(1, keys, width);
    const auto view = std::make_shared<ProjectedRelation>(table, tv_test::AllColumns(*table));
    const tv_test::ExprStandIn expr(table);
    TriboolBitmap ids(97);
    for (std::uint64_t i = 0; i < 97; i += 3) ids.SetTrue(i);
    for (std::uint64_t i = 1; i < 97; i += 5) ids.SetUnknown(i);
    for (MatcherFlag flag : {kIsNull, kAllUnknown, kLookup}) {
      TriboolBitmap stored(3000), nested(3000), computed(3000);
      Spread(*table, flag, 1, ids, nullptr, nullptr, &stored, 4);
      Spread<NestedRelation>(*view, flag, 1, ids, nullptr, nullptr, &nested, 4);
      Spread<ExprRelationAccess>(expr, flag, 1, ids, nullptr, nullptr, &computed, 4);
      EXPECT_TRUE(Show(nested) == Show(stored));
      EXPECT_TRUE(Show(computed) == Show(stored));
      std::string expected;
      for (std::size_t r = 0; r < keys.size(); ++r) {
        const int k = keys[r];
        const std::uint64_t v = table->GetColumn(0)->GetNodeID(r);
        const char lookup = k == kNull || v % 5 == 1 ? '?' : v % 3 == 0 ? 'T' : 'F';
        expected += flag == kIsNull ? (k == kNull ? 'T' : 'F') : flag == kAllUnknown ? '?' : lookup;
      }
      EXPECT_TRUE(Show(stored) == expected) << flag;
    }
  }
}

// Stored tables read a selection's or row bitmap's rows word by word from
// the column; views list the rows. Both must leave every row as the row
// rule says: dense and sparse words, a partial last word, a selection
// shorter than the table, every width, with and without nulls.
TEST(ResultBitmap, MaskedWordsOfStoredTablesMatchListedRowsAndTheRowRule) {
  constexpr std::uint64_t kRows = 3000;
  const auto decided_row = [](std::uint64_t r) {
    const std::uint64_t w = r / 64;
    return w % 4 == 0 || (w % 4 == 1 && r % 7 == 3) || (w % 4 == 2 && r % 64 == 63);  // dense, sparse, one
  };
  TriboolBitmap ids(97);
  for (std::uint64_t i = 0; i < 97; i += 3) ids.SetTrue(i);
  for (std::uint64_t i = 1; i < 97; i += 5) ids.SetUnknown(i);
  for (bool nulls : {false, true}) {
    std::vector<int> keys;
    for (std::uint64_t r = 0; r < kRows; ++r) {
      keys.push_back(nulls && r % 13 == 5 ? kNull : static_cast<int>((r * 31) % 97));
    }
    for (int width : {1, 2, 4, 8}) {
      const std::shared_ptr<const NormalRelation> table = MakeTable(1, keys, width);
      const auto view = std::make_shared<ProjectedRelation>(table, tv_test::AllColumns(*table));
      TriboolBitmap selection(kRows - 100);
      BaseDynamicBitmap visible(kRows, false);
      for (std::uint64_t r = 0; r < kRows; ++r) {
        if (!decided_row(r)) continue;
        visible.set(r);
        if (r < selection.size()) {
          if (r % 2 == 0) selection.SetTrue(r);
          else selection.SetUnknown(r);
        }
      }
      for (bool by_selection : {true, false}) {
        for (MatcherFlag flag : {kIsNull, kAllUnknown, kLookup}) {
          for (std::uint64_t unknown : {0u, 1u}) {
            for (std::uint32_t threads : {1u, 4u}) {
              SCOPED_TRACE(std::to_string(nulls) + " " + std::to_string(width) + " " +
                           std::to_string(by_selection) + " " + std::to_string(flag) + " " +
                           std::to_string(unknown) + " " + std::to_string(threads));
              TriboolBitmap stored(kRows), nested(kRows);
              std::string expected;
              for (std::uint64_t r = 0; r < kRows; ++r) {
                const char before = "TF?"[r % 3];
                if (before == 'T') stored.SetTrue(r), nested.SetTrue(r);
                if (before == '?') stored.SetUnknown(r), nested.SetUnknown(r);
                const bool decided = by_selection ? r < selection.size() && decided_row(r) : decided_row(r);
                const bool null = keys[r] == kNull;
                const std::uint64_t v = table->GetColumn(0)->GetNodeID(r);
                char outcome = 'F';
                if (flag == kIsNull) outcome = null ? 'T' : 'F';
                else if (flag == kAllUnknown || null) outcome = '?';
                else outcome = ids.Get(v) == TriboolBitmap::kTrue ? 'T'
                               : ids.Get(v) == TriboolBitmap::kUnknown && unknown != 0 ? '?' : 'F';
                expected += decided && outcome != 'F' ? outcome : before;
              }
              const TriboolBitmap* sel = by_selection ? &selection : nullptr;
              const BaseDynamicBitmap* rows = by_selection ? nullptr : &visible;
              Spread(*table, flag, unknown, ids, rows, sel, &stored, threads);
              Spread<NestedRelation>(*view, flag, unknown, ids, rows, sel, &nested, threads);
              EXPECT_TRUE(Show(stored) == expected);
              EXPECT_TRUE(Show(nested) == expected);
            }
          }
        }
      }
    }
  }
}

// A pass over every row decides node ids by a byte table when the
// dictionary is small and by the bitmaps when it is large; both agree.
TEST(ResultBitmap, WholeTablePassAgreesAcrossDictionarySizes) {
  for (const auto& [distinct, nulls] : std::vector<std::pair<int, bool>>{{97, false}, {97, true}, {300000, false}}) {
    std::vector<int> keys;
    for (int r = 0; r < 300000; ++r) {
      keys.push_back(nulls && r % 11 == 4 ? kNull : static_cast<int>((r * 7L) % distinct));
    }
    const std::shared_ptr<const NormalRelation> table = MakeTable(1, keys, 1);
    const std::uint64_t size = table->GetColumn(0)->GetNumKeys();
    TriboolBitmap ids(size);
    for (std::uint64_t i = 0; i < size; i += 3) ids.SetTrue(i);
    for (std::uint64_t i = 1; i < size; i += 5) ids.SetUnknown(i);
    for (std::uint64_t unknown : {0u, 1u}) {
      SCOPED_TRACE(std::to_string(distinct) + " " + std::to_string(nulls) + " " + std::to_string(unknown));
      TriboolBitmap result(keys.size());
      Spread(*table, kLookup, unknown, ids, nullptr, nullptr, &result, 4);
      std::string expected;
      for (std::size_t r = 0; r < keys.size(); ++r) {
        const std::uint64_t v = table->GetColumn(0)->GetNodeID(r);
        expected += keys[r] == kNull                         ? '?'
                    : ids.Get(v) == TriboolBitmap::kTrue     ? 'T'
                    : ids.Get(v) == TriboolBitmap::kUnknown && unknown != 0 ? '?'
                                                             : 'F';
      }
      EXPECT_TRUE(Show(result) == expected);
    }
  }
}

using qor::zo::String;

TEST(ResultBitmap, CancellationStopsThePieceAtItsNextChunk) {
  const std::vector<int> keys(100000, 0);
  const std::shared_ptr<const NormalRelation> table = MakeTable(1, keys, 1);
  const auto ctx = MakeContext(1);
  const CancelingRelation canceling(table, ctx.get());
  TriboolBitmap ids = ById("T");
  TriboolBitmap result(100000);
  qor::zo::StackContextInit scope;
  try {
    MakeResultBitmap<ExprRelationAccess>(*ctx, canceling, 0, kLookup, 0, &ids, nullptr, nullptr, &result).Execute();
    ADD_FAILURE();
  } catch (const qor::zo::Exception& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), 0xA00A4001u);
    EXPECT_EQ(std::string(e.GetStackTrace()),
              "@qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::ExprRelation>::Impl::Execute"
              "@lambda [](const tbb::blocked_range<unsigned __int64> &)->void::operator()"
              "@qor::parallel_for"
              "@qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::ExprRelation>::Impl::operator()"
              "@qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::ExprRelation>::Execute");
  }
  // The first chunk was decided whole; nothing after it.
  EXPECT_TRUE(Show(result) == std::string(16384, 'T') + std::string(100000 - 16384, 'F'));

  // A selection that is FALSE on every row decides nothing, and its steps
  // still start with the check.
  TriboolBitmap nothing(100000);
  TriboolBitmap untouched(100000);
  const auto e = tv_test::Catch([&] {
    MakeResultBitmap<NormalRelation>(*ctx, *table, 0, kLookup, 0, &ids, nullptr, &nothing, &untouched).Execute();
  });
  EXPECT_EQ(static_cast<std::uint32_t>(e.code), 0xA00A4001u);
  EXPECT_EQ(qor::zo::BaseDynamicBitmap::count(untouched.NotFalseRows().data(), 100000, 1), 0u);
}

// A pass on four threads cancelled before it starts, under selections that
// leave many of its steps nothing to decide, ends with one error and trail
// every time, whichever steps the threads took: the check in the step, then
// the pass's frames.
TEST(ResultBitmap, ACancelledPassEndsWithOneTrail) {
  constexpr std::uint64_t kRows = 1 << 20;
  const std::vector<int> keys(kRows, 0);
  const std::shared_ptr<const NormalRelation> table = MakeTable(1, keys, 1);
  TriboolBitmap ids = ById("T");
  const std::string head =
      "canceled.@qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::NormalRelation>::Impl::Execute"
      "@lambda [](const tbb::blocked_range<unsigned __int64> &)->void::operator()@";
  const std::string tail =
      "@qor::parallel_for"
      "@qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::NormalRelation>::Impl::operator()"
      "@qor::zo::engine::filter::MakeResultBitmap<qor::zo::engine::NormalRelation>::Execute";
  // Selections: none, the last rows only, nothing at all.
  TriboolBitmap last_rows(kRows);
  for (std::uint64_t r = kRows - 100; r < kRows; ++r) last_rows.SetTrue(r);
  TriboolBitmap nothing(kRows);
  const TriboolBitmap* const selections[] = {nullptr, &last_rows, &nothing};
  std::string first;
  for (const TriboolBitmap* selection : selections) {
    for (int run = 0; run < 20; ++run) {
      SCOPED_TRACE(std::string(selection == nullptr ? "no selection" : selection == &nothing ? "nothing" : "last") +
                   ", run " + std::to_string(run));
      const auto ctx = MakeContext(4);
      tv::host::Cancel(*ctx);
      TriboolBitmap result(kRows);
      const auto e = tv_test::Catch([&] {
        MakeResultBitmap<NormalRelation>(*ctx, *table, 0, kLookup, 0, &ids, nullptr, selection, &result).Execute();
      });
      ASSERT_TRUE(e.raised);
      if (first.empty()) first = e.text;
      ASSERT_EQ(e.text, first);
    }
  }
  EXPECT_EQ(first.rfind(head, 0), 0u) << first;
  EXPECT_TRUE(first.size() > tail.size() && first.compare(first.size() - tail.size(), tail.size(), tail) == 0)
      << first;
}

// A pass that decides every row of a stored table by a run of node ids
// writes each word whole and keeps the number of TRUE rows with the result,
// which must be the bits' own count; a pass under a selection or a row
// bitmap, over another relation kind, into a longer result, or one that
// fails keeps none.
TEST(ResultBitmap, OnlyAWholeRunPassKeepsItsTrueCount) {
  constexpr std::uint64_t kRows = 70001;  // a partial last word
  TriboolBitmap ids(200);
  for (std::uint64_t i = 40; i < 170; ++i) ids.SetTrue(i);
  const auto true_bits = [](const TriboolBitmap& b) {
    return BaseDynamicBitmap::count(b.TrueRows().data(), b.size(), 1);
  };
  for (bool nulls : {false, true}) {
    std::vector<int> keys;
    for (std::uint64_t r = 0; r < kRows; ++r) {
      keys.push_back(nulls && r % 9 == 2 ? kNull : static_cast<int>((r * 37) % 200));
    }
    for (int width : {1, 2, 4, 8}) {
      const std::shared_ptr<const NormalRelation> table = MakeTable(1, keys, width);
      for (std::uint32_t threads : {1u, 8u}) {
        SCOPED_TRACE(std::to_string(nulls) + " " + std::to_string(width) + " " + std::to_string(threads));
        // Whole: kept, whatever the result held before.
        TriboolBitmap result(kRows);
        for (std::uint64_t r = 0; r < kRows; r += 5) result.SetTrue(r);
        Spread(*table, kLookup, 0, ids, nullptr, nullptr, &result, threads);
        ASSERT_NE(result.KnownTrueCount(), TriboolBitmap::kNoCount);
        EXPECT_EQ(result.KnownTrueCount(), true_bits(result));
        const auto view = std::make_shared<ProjectedRelation>(table, tv_test::AllColumns(*table));
        TriboolBitmap nested(kRows);
        Spread<NestedRelation>(*view, kLookup, 0, ids, nullptr, nullptr, &nested, threads);
        EXPECT_EQ(Show(nested), Show(result));
        EXPECT_EQ(nested.KnownTrueCount(), TriboolBitmap::kNoCount);
        BaseDynamicBitmap visible(kRows, true);
        visible.reset(7);
        TriboolBitmap masked(kRows);
        Spread(*table, kLookup, 0, ids, &visible, nullptr, &masked, threads);
        EXPECT_EQ(masked.KnownTrueCount(), TriboolBitmap::kNoCount);
        TriboolBitmap selection(kRows);
        selection.SetAllUnknown();
        TriboolBitmap selected(kRows);
        Spread(*table, kLookup, 0, ids, nullptr, &selection, &selected, threads);
        EXPECT_EQ(selected.KnownTrueCount(), TriboolBitmap::kNoCount);
        TriboolBitmap longer(kRows + 64);
        Spread(*table, kLookup, 0, ids, nullptr, nullptr, &longer, threads);
        EXPECT_EQ(longer.KnownTrueCount(), TriboolBitmap::kNoCount);
        const auto ctx = MakeContext(threads);
        tv::host::Cancel(*ctx);
        TriboolBitmap canceled(kRows);
        qor::zo::StackContextInit scope;
        EXPECT_THROW(
            MakeResultBitmap<NormalRelation>(*ctx, *table, 0, kLookup, 0, &ids, nullptr, nullptr, &canceled).Execute(),
            qor::zo::Exception);
        EXPECT_EQ(canceled.KnownTrueCount(), TriboolBitmap::kNoCount);
      }
    }
  }
}

// A whole run pass over a table too large for the caches streams its words
// past them: the same bits, TRUE count and bits past the rows as anywhere.
TEST(ResultBitmap, AStreamedRunPassWritesTheSameWords) {
  constexpr std::uint64_t kRows = (std::uint64_t{1} << 24) + 77;
  std::vector<int> keys(kRows);
  for (std::uint64_t r = 0; r < kRows; ++r) keys[r] = static_cast<int>((r * 37 + r / 1000) % 200);
  const std::shared_ptr<const NormalRelation> table = MakeTable(1, keys, 1);
  TriboolBitmap ids(200);
  for (std::uint64_t i = 40; i < 170; ++i) ids.SetTrue(i);
  std::vector<std::uint64_t> expected((kRows + 63) / 64, 0);
  std::uint64_t set = 0;
  const auto* column = table->GetColumn(0);
  for (std::uint64_t r = 0; r < kRows; ++r) {
    const std::uint64_t id = column->GetNodeID(r);
    if (id < 40 || id >= 170) continue;
    expected[r / 64] |= std::uint64_t{1} << (r % 64);
    ++set;
  }
  for (std::uint32_t threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    const auto ctx = MakeContext(threads);
    TriboolBitmap result = TriboolBitmap::Unwritten(kRows, qor::allocator<void>(), static_cast<std::int32_t>(threads));
    Spread(*table, kLookup, 0, ids, nullptr, nullptr, &result, threads);
    EXPECT_EQ(result.KnownTrueCount(), set);
    const std::vector<std::uint64_t> got_true(result.TrueRows().data(), result.TrueRows().data() + expected.size());
    const std::vector<std::uint64_t> got_not_false(result.NotFalseRows().data(),
                                                   result.NotFalseRows().data() + expected.size());
    EXPECT_TRUE(got_true == expected);
    EXPECT_TRUE(got_not_false == expected);
  }
}

// A pass into an unwritten result (the selection's) clears or writes every
// word of it: the outcome is the one a new result gets, for every variant
// and mask, relation kind and thread count.
TEST(ResultBitmap, AnUnwrittenResultComesOutAsANewOne) {
  constexpr std::uint64_t kRows = 70001;
  TriboolBitmap run(200), spread(200);
  for (std::uint64_t i = 40; i < 170; ++i) run.SetTrue(i);
  for (std::uint64_t i = 0; i < 200; i += 3) spread.SetTrue(i);
  const auto words = [](const TriboolBitmap& b) {
    return std::make_pair(std::vector<std::uint64_t>(b.TrueRows().data(), b.TrueRows().data() + b.TrueRows().word_count()),
                          std::vector<std::uint64_t>(b.NotFalseRows().data(),
                                                     b.NotFalseRows().data() + b.NotFalseRows().word_count()));
  };
  tribool_test::DirtyHeap heap;
  bool reused = false;
  for (bool nulls : {false, true}) {
    std::vector<int> keys;
    for (std::uint64_t r = 0; r < kRows; ++r) {
      keys.push_back(nulls && r % 9 == 2 ? kNull : static_cast<int>((r * 37) % 200));
    }
    const std::shared_ptr<const NormalRelation> table = MakeTable(1, keys, 2);
    const auto view = std::make_shared<ProjectedRelation>(table, tv_test::AllColumns(*table));
    BaseDynamicBitmap visible(kRows, true);
    for (std::uint64_t r = 0; r < kRows; r += 5) visible.reset(r);
    TriboolBitmap selection(kRows);
    for (std::uint64_t r = 0; r < kRows; r += 3) selection.SetUnknown(r);
    for (const TriboolBitmap* ids : {&run, &spread}) {
      for (MatcherFlag flag : {kLookup, kIsNull, kAllUnknown}) {
        for (int mask = 0; mask < 3; ++mask) {
          for (bool nested : {false, true}) {
            for (std::int32_t threads : {1, 8}) {
              SCOPED_TRACE(std::to_string(nulls) + " " + std::to_string(ids == &run) + " " + std::to_string(flag) +
                           " " + std::to_string(mask) + " " + std::to_string(nested) + " " + std::to_string(threads));
              std::optional<TriboolBitmap> unwritten = heap.Unwritten(threads, kRows);
              if (!unwritten) continue;
              reused = true;
              TriboolBitmap fresh(kRows);
              const BaseDynamicBitmap* rows = mask == 1 ? &visible : nullptr;
              const TriboolBitmap* sel = mask == 2 ? &selection : nullptr;
              for (TriboolBitmap* result : {&fresh, &*unwritten}) {
                if (nested) {
                  Spread<NestedRelation>(*view, flag, 0, *ids, rows, sel, result, static_cast<std::uint32_t>(threads));
                } else {
                  Spread(*table, flag, 0, *ids, rows, sel, result, static_cast<std::uint32_t>(threads));
                }
              }
              EXPECT_FALSE(unwritten->IsUnwritten());
              EXPECT_TRUE(words(*unwritten) == words(fresh));
            }
          }
        }
      }
    }
  }
  if (!reused) GTEST_SKIP() << "the heap hands no freed block back";
}


// Each thread passes its share a step at a time and then takes steps of the
// shares not yet done, in any order: over shares of several steps each
// (share and step ends off the 64-row words), every decided row comes out
// once as the row rule gives it and nothing else is written, for every
// mask, relation kind and thread count, into an unwritten result too, and
// a whole run pass counts each TRUE row once.
TEST(ResultBitmap, ThreadsTakingStepsOfOtherSharesDecideEveryRowOnce) {
  constexpr std::uint64_t kRows = 9 * 65536 + 4097;
  std::vector<int> keys;
  for (std::uint64_t r = 0; r < kRows; ++r) {
    keys.push_back(r % 13 == 5 ? kNull : static_cast<int>((r * 37 + r / 1000) % 200));
  }
  const std::shared_ptr<const NormalRelation> table = MakeTable(1, keys, 1);
  const auto view = std::make_shared<ProjectedRelation>(table, tv_test::AllColumns(*table));
  const auto* column = table->GetColumn(0);
  TriboolBitmap run(200), spread(200);
  for (std::uint64_t i = 40; i < 170; ++i) run.SetTrue(i);
  for (std::uint64_t i = 0; i < 200; i += 3) spread.SetTrue(i);
  for (std::uint64_t i = 1; i < 200; i += 5) spread.SetUnknown(i);
  BaseDynamicBitmap visible(kRows, true);
  for (std::uint64_t r = 0; r < kRows; r += 7) visible.reset(r);
  TriboolBitmap selection(kRows);
  for (std::uint64_t r = 0; r < kRows; r += 3) selection.SetUnknown(r);
  for (const TriboolBitmap* ids : {&run, &spread}) {
    const std::uint64_t unknown = ids == &spread ? 40 : 0;
    for (int mask = 0; mask < 3; ++mask) {
      std::string expected(kRows, 'F');
      for (std::uint64_t r = 0; r < kRows; ++r) {
        if ((mask == 1 && !visible.test(r)) || (mask == 2 && selection.Get(r) == TriboolBitmap::kFalse)) continue;
        const TriboolBitmap::Value v = keys[r] == kNull ? TriboolBitmap::kUnknown : ids->Get(column->GetNodeID(r));
        expected[r] = v == TriboolBitmap::kTrue ? 'T' : v == TriboolBitmap::kUnknown ? '?' : 'F';
      }
      for (bool nested : {false, true}) {
        for (std::uint32_t threads : {3u, 8u}) {
          SCOPED_TRACE(std::to_string(ids == &run) + " " + std::to_string(mask) + " " + std::to_string(nested) + " " +
                       std::to_string(threads));
          TriboolBitmap result =
              TriboolBitmap::Unwritten(kRows, qor::allocator<void>(), static_cast<std::int32_t>(threads));
          const BaseDynamicBitmap* rows = mask == 1 ? &visible : nullptr;
          const TriboolBitmap* sel = mask == 2 ? &selection : nullptr;
          if (nested) {
            Spread<NestedRelation>(*view, kLookup, unknown, *ids, rows, sel, &result, threads);
          } else {
            Spread(*table, kLookup, unknown, *ids, rows, sel, &result, threads);
          }
          EXPECT_TRUE(Show(result) == expected);
          if (ids == &run && mask == 0 && !nested) {
            EXPECT_EQ(result.KnownTrueCount(), static_cast<std::uint64_t>(std::count(expected.begin(), expected.end(), 'T')));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace filter_test
