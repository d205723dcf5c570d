// Expression columns read what a row-by-row evaluation gives, over stored
// tables, views and other expression columns, evaluating the expression once
// per distinct argument tuple.
#include "engine/expr/expr_column.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/resource_pool.h"
#include "engine/exec/relation_fetch.h"
#include "engine/exec/relation_stream.h"
#include "engine/expr/block_arithmetic.h"
#include "engine/expr/expr_column.h"
#include "engine/expr/expr_relation.h"
#include "engine/storage/ordered_index.h"
#include "engine/storage/projected_relation.h"
#include "engine/storage/relation_access.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/expr/source_table_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using expr_column_test::Cell;
using expr_test::Arg;
using expr_test::CountingExpr;
using expr_test::Op;
using qor::zo::engine::ExprColumn;
using qor::zo::engine::ExprRelation;
using qor::zo::engine::Relation;
using qor::zo::engine::ScanType;
using RelationPtr = std::shared_ptr<const Relation>;

constexpr int kAdd = 1;
constexpr std::uint64_t kNone = ~std::uint64_t{0};

// count + (argument 0 + argument 1), with count a node that returns 0 and
// counts its evaluations: once per evaluation of the whole expression.
qor::zo::engine::Expression Sum(const std::shared_ptr<std::atomic<int>>& count, bool fail = false) {
  return Op(kAdd, {CountingExpr(count, expr_test::Int(0), fail), Op(kAdd, {Arg(0), Arg(1)})});
}

// Row r's expected result over table columns a and b (-1: null).
std::int64_t Expected(int a, int b, std::uint64_t r) {
  return Cell(a, r) < 0 || Cell(b, r) < 0 ? -1 : Cell(a, r) + Cell(b, r);
}

std::uint64_t DistinctPairs(int a, int b, std::uint64_t rows) {
  std::set<std::pair<std::int64_t, std::int64_t>> pairs;
  for (std::uint64_t r = 0; r < rows; ++r) pairs.insert({Cell(a, r), Cell(b, r)});
  return pairs.size();
}

// The distinct non-null results of a + b over the table.
std::uint64_t DistinctSums() {
  std::set<std::int64_t> sums;
  for (std::uint64_t r = 0; r < 20000; ++r) {
    if (Expected(0, 1, r) >= 0) sums.insert(Expected(0, 1, r));
  }
  return sums.size();
}

// Reads rows [first, end) of column 0 through the sequential block read of
// width W in blocks of 64 and checks each against Expected.
template <class W>
void ExpectRows(const ExprRelation& relation, int a, int b, std::uint64_t first, std::uint64_t end) {
  const auto* column = relation.GetColumn(0);
  for (std::uint64_t block = first; block < end; block += 64) {
    const std::uint64_t n = std::min<std::uint64_t>(64, end - block);
    std::uint64_t rows[64];
    rows[0] = block;  // a sequential read names its first row only
    for (std::uint64_t i = 1; i < n; ++i) rows[i] = ~std::uint64_t{0} >> 1;
    W ids[64] = {};
    std::uint64_t nulls = 0;
    column->BlockReadNodeID<W>(n, rows, qor::zo::engine::kSequential, ids, &nulls);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::int64_t want = Expected(a, b, block + i);
      const bool null = (nulls >> i) & 1;
      ASSERT_EQ(null, want < 0) << "row " << block + i;
      if (!null) {
        ASSERT_EQ(column->GetValueByNodeID<std::int64_t>(ids[i]), want) << "row " << block + i;
      }
    }
  }
}

std::unique_ptr<ExprRelation> MakeColumn(const qor::zo::engine::Context& context, const RelationPtr& source,
                                         qor::zo::engine::Expression expression, qor::vector<std::uint16_t> args) {
  qor::vector<std::unique_ptr<ExprColumn>> columns;
  columns.push_back(std::make_unique<ExprColumn>(context, source, std::move(expression), std::move(args)));
  return std::make_unique<ExprRelation>(std::move(columns));
}

// Declared int64, it answers argument 0 + argument 1 as text, and with
// half_at a text "<sum>.5" (no integer) where the sum is 3 modulo 7; null
// where an argument is null. It reads the arguments of the composite node
// it is an operand of (see SumAsText).
class SumAsTextExpr final : public qor::zo::engine::BaseExpr {
 public:
  explicit SumAsTextExpr(bool half_at) : half_at_(half_at) {}
  qor::zo::engine::Object Evaluate(const qor::zo::engine::Context&,
                                   const qor::zo::engine::ArgumentValues& args) const override {
    if (!args[0].HasValue() || !args[1].HasValue()) return qor::zo::engine::Object();
    const std::int64_t sum = args[0].GetInt64() + args[1].GetInt64();
    return expr_test::Text(std::to_string(sum) + (half_at_ && sum % 7 == 3 ? ".5" : ""));
  }
  int GetResultType(const qor::zo::engine::ArgumentTypes&) const override {
    return qor::zo::engine::type_code::kInt64;
  }
  void Filter(const qor::zo::engine::Context&, qor::zo::engine::RelationHandle,
              const qor::zo::engine::ArgumentColumns&, const qor::zo::TriboolBitmap*,
              qor::zo::TriboolBitmap*) const override {}
  qor::zo::engine::ExprType GetExprType() const override { return qor::zo::engine::ExprType::Literal; }
  qor::zo::engine::Expression Clone() const override {
    return qor::zo::engine::Expression(std::make_unique<SumAsTextExpr>(*this));
  }
  bool Equals(const BaseExpr&) const override { return false; }
  picojson::value ToJson() const override { return picojson::value(); }

 private:
  bool half_at_;
};

// COALESCE(the text above, argument 0 + argument 1): an int64 expression
// whose values are texts.
qor::zo::engine::Expression SumAsText(bool half_at) {
  constexpr int kCoalesce = 99;
  return Op(kCoalesce,
            {qor::zo::engine::Expression(std::make_unique<SumAsTextExpr>(half_at)), Op(kAdd, {Arg(0), Arg(1)})});
}

class ExprColumnTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kRows = 20000;
  void SetUp() override { table_ = expr_column_test::MakeSource(kRows); }
  tv_test::StubSystemProperty settings_;
  tv_test::StubSystemProperty::Installed installed_{&settings_};
  qor::zo::engine::Context context_;
  RelationPtr table_;
};

TEST_F(ExprColumnTest, ReadsWhatRowByRowEvaluationGivesOverTablesAndViewsOnceEachTuple) {
  // The view reverses the table's columns: its 2 and 1 are the table's 0
  // and 1.
  const RelationPtr view =
      std::make_shared<qor::zo::engine::ProjectedRelation>(table_, qor::vector<std::uint16_t>{2, 1, 0});
  struct Source {
    const char* name;
    RelationPtr relation;
    qor::vector<std::uint16_t> args;
  };
  const Source sources[] = {{"table", table_, {0, 1}}, {"view", view, {2, 1}}};
  const std::uint64_t distinct = DistinctPairs(0, 1, kRows);
  for (int kind : {0, 1, 2, 6}) {
    settings_.values["In-MemoryIntendAggMap"] = std::to_string(kind);
    for (const Source& source : sources) {
      for (bool bulk_first : {false, true}) {
        auto count = std::make_shared<std::atomic<int>>(0);
        auto relation = MakeColumn(context_, source.relation, Sum(count), source.args);
        const ExprColumn& column = *relation->GetColumn(0);
        ASSERT_EQ(column.CacheSize(), distinct);
        EXPECT_EQ(count->load(), 0) << "construction evaluates nothing";
        if (bulk_first) {
          // Numbered in ascending result order from an empty dictionary.
          const auto dictionary = relation->GetDictionary(0);
          for (std::uint64_t id = 1; id < dictionary->Size(); ++id) {
            EXPECT_LT(*dictionary->ValueAt<std::int64_t>(id - 1), *dictionary->ValueAt<std::int64_t>(id));
          }
        }
        ExpectRows<std::uint16_t>(*relation, 0, 1, 0, kRows);
        ExpectRows<std::uint64_t>(*relation, 0, 1, 100, 3000);
        EXPECT_EQ(relation->GetNumKeys(0), DistinctSums());
        EXPECT_EQ(count->load(), static_cast<int>(distinct))
            << source.name << ", kind " << kind << (bulk_first ? ", bulk first" : ", reads first");
        EXPECT_TRUE(column.IsComplete());
      }
    }
  }
}

// Values are evaluated on first read, which may come after the request that
// made the column (and its resource pool) has ended.
TEST_F(ExprColumnTest, ReadAndDroppedAfterItsRequestEnds) {
  std::unique_ptr<ExprRelation> relation;
  {
    auto pool = std::make_unique<qor::zo::ResourcePool>();
    qor::zo::engine::ContextParam param;
    param.SetResourcePool(pool.get());
    const qor::zo::engine::Context ctx(param);
    relation = MakeColumn(ctx, table_, Sum(std::make_shared<std::atomic<int>>(0)), {0, 1});
  }
  ExpectRows<std::uint16_t>(*relation, 0, 1, 0, kRows);
  EXPECT_EQ(relation->GetNumKeys(0), DistinctSums());
}

TEST_F(ExprColumnTest, ArgumentsThatAreExpressionColumns) {
  // inner = a + b over the table; the outer column reads it through the
  // inner column's block read.
  auto inner_count = std::make_shared<std::atomic<int>>(0);
  auto inner_relation = MakeColumn(context_, table_, Sum(inner_count), {0, 1});
  const RelationPtr inner(std::move(inner_relation));
  auto outer_count = std::make_shared<std::atomic<int>>(0);
  // outer = 0 + (inner + inner): arguments 0 and 1 are the same column, kept once.
  auto outer = MakeColumn(context_, inner, Sum(outer_count), {0, 0});
  EXPECT_EQ(outer->GetColumn(0)->Arguments().size(), 1u);
  for (std::uint64_t r = 0; r < kRows; r += 7) {
    const std::int64_t want = Expected(0, 1, r);
    ASSERT_EQ(outer->IsNull(0, r), want < 0);
    if (want >= 0) {
      ASSERT_EQ(qor::zo::engine::GetValue<std::int64_t>(*outer, 0, r), 2 * want) << r;
    }
  }
  EXPECT_EQ(outer->GetNumKeys(0), DistinctSums());
  EXPECT_EQ(outer_count->load(), static_cast<int>(outer->GetColumn(0)->CacheSize()));
}

TEST_F(ExprColumnTest, EmptySourceNullRowsAndFailingKeys) {
  const RelationPtr empty(expr_column_test::MakeSource(0));
  auto count = std::make_shared<std::atomic<int>>(0);
  auto none = MakeColumn(context_, empty, Sum(count), {0, 1});
  EXPECT_TRUE(none->GetColumn(0)->IsComplete());
  EXPECT_EQ(none->GetCompressMode(0), 0);
  EXPECT_TRUE(none->IsNull(0, 0));
  EXPECT_EQ(none->GetNumKeys(0), 0u);
  EXPECT_EQ(none->GetNumAllocatedRows(), 0u);

  auto full = MakeColumn(context_, table_, Sum(count), {0, 1});
  // A null row id: (0, true); both outputs leave its slot as the caller set it.
  EXPECT_EQ(full->GetNodeID(0, kNone), 0u);
  EXPECT_TRUE(full->IsNull(0, kNone));
  const std::uint64_t rows[] = {5, 6, kNone, 3};
  std::uint8_t ids[4] = {9, 9, 9, 9};
  std::uint64_t nulls = 0;
  full->GetColumn(0)->BlockReadNodeID<std::uint8_t>(4, rows, qor::zo::engine::kRandom, ids, &nulls);
  EXPECT_EQ(nulls, (std::uint64_t{1} << 2) | (std::uint64_t{1} << 3));  // row 3 has a null argument
  EXPECT_EQ(ids[2], 9);
  EXPECT_EQ(ids[3], 9);
  // Node ids only: a null result reads as the null marker cut to the width.
  std::uint8_t narrow = 0;
  std::uint64_t wide = 0;
  const std::uint64_t null_row = 3;
  full->GetColumn(0)->BlockReadNodeID<std::uint8_t>(1, &null_row, qor::zo::engine::kRandom, &narrow, nullptr);
  full->GetColumn(0)->BlockReadNodeID<std::uint64_t>(1, &null_row, qor::zo::engine::kRandom, &wide, nullptr);
  EXPECT_EQ(narrow, 0xFE);
  EXPECT_EQ(wide, 0xFFFFFFFFFFFFFFFEull);

  // Every key fails: the bulk pass defers the error to the reads, and the
  // column stays incomplete.
  auto failing = MakeColumn(context_, table_, Sum(count, true), {0, 1});
  EXPECT_EQ(failing->GetNumKeys(0), 0u);
  EXPECT_FALSE(failing->GetColumn(0)->IsComplete());
  tv_test::ExpectEngineError([&] { failing->GetNodeID(0, 0); }, 0x12345, "operand failed.");
}

// Keys that failed in the result assignment (an allocation failure) keep
// their error once a consumer has sized from the dictionary: reads of their
// rows raise it again instead of adding a value past the key count the
// consumer read, for a direct read as for a materialisation, which sizes its
// key map by that count.
TEST_F(ExprColumnTest, KeysThatFailedWhenTheDictionaryWasSizedRaiseTheirErrorAndNeverGrowIt) {
  for (const bool materialize : {false, true}) {
    SCOPED_TRACE(materialize ? "materialize" : "reads");
    auto count = std::make_shared<std::atomic<int>>(0);
    auto failures = std::make_shared<std::atomic<int>>(3);
    auto relation = MakeColumn(
        context_, table_, Op(kAdd, {CountingExpr(count, expr_test::Int(0), false, failures), Op(kAdd, {Arg(0), Arg(1)})}),
        {0, 1});
    std::uint64_t failed = 0;
    if (materialize) {
      // The materialisation is the first to ask for the dictionary.
      auto dest = tv_test::MakeTable({{1}});
      const tv_test::CaughtError error =
          tv_test::Catch([&] { qor::zo::engine::Materialize(context_, *relation, dest.get()); });
      EXPECT_TRUE(error.raised);
      EXPECT_EQ(error.code, static_cast<int>(0x9005F000u)) << error.text;
      // Its own message, the names it passed in the evaluation, then the read's.
      EXPECT_EQ(error.text.rfind("bad allocation@", 0), 0u) << error.text;
      EXPECT_LT(error.text.find("@qor::zo::engine::EvaluateExpr@"), error.text.find("@qor::zo::engine::Materialize"))
          << error.text;
      failed = error.raised ? 1 : 0;
    }
    // In a scope of its own, as a request's steps run, so the kept errors
    // keep the names they passed.
    std::uint64_t keys = 0;
    tv_test::Catch([&] { keys = relation->GetDictionary(0)->KeyBound(); });
    ASSERT_LE(failures->load(), 0);
    const int evaluations = count->load();
    if (!materialize) {
      for (std::uint64_t r = 0; r < kRows; ++r) {
        const tv_test::CaughtError error = tv_test::Catch([&] {
          const std::uint64_t id = relation->GetNodeID(0, r);
          ASSERT_LT(id, keys);
          if (!relation->IsNull(0, r)) {
            ASSERT_EQ(relation->GetValueByNodeID<std::int64_t>(0, id), Expected(0, 1, r));
          }
        });
        if (error.raised) {
          ++failed;
          ASSERT_EQ(error.code, static_cast<int>(0x9005F000u)) << error.text;
          ASSERT_EQ(error.text.rfind("bad allocation@", 0), 0u) << error.text;
          ASSERT_LT(error.text.find("@qor::zo::engine::EvaluateExpr@"), error.text.find("@qor::zo::engine::ExprColumn::"))
              << error.text;
        }
      }
    }
    EXPECT_GT(failed, 0u);
    EXPECT_EQ(relation->GetNumKeys(0), keys);
    EXPECT_EQ(relation->GetDictionary(0)->KeyBound(), keys);
    EXPECT_EQ(count->load(), evaluations) << "a failed key was evaluated again";
  }
}

TEST_F(ExprColumnTest, SelectionLimitsTheKeys) {
  // Rows 0 to 99 only, TRUE or unknown; every other row FALSE.
  qor::zo::TriboolBitmap selection(kRows);
  for (std::uint64_t r = 0; r < 100; ++r) {
    selection.Set(r, r % 2 == 0 ? qor::zo::TriboolBitmap::kTrue : qor::zo::TriboolBitmap::kUnknown);
  }
  auto count = std::make_shared<std::atomic<int>>(0);
  qor::vector<std::unique_ptr<ExprColumn>> columns;
  columns.push_back(std::make_unique<ExprColumn>(context_, table_, Sum(count), qor::vector<std::uint16_t>{0, 1},
                                                 &selection));
  const ExprRelation relation(std::move(columns));
  EXPECT_EQ(relation.GetColumn(0)->CacheSize(), DistinctPairs(0, 1, 100));
  std::set<std::pair<std::int64_t, std::int64_t>> selected;
  for (std::uint64_t r = 0; r < 100; ++r) selected.insert({Cell(0, r), Cell(1, r)});
  for (std::uint64_t r = 0; r < kRows; r += 13) {
    const bool known = selected.count({Cell(0, r), Cell(1, r)}) != 0;
    const std::int64_t want = Expected(0, 1, r);
    // A row whose tuple no selected row has reads as null.
    ASSERT_EQ(relation.IsNull(0, r), !known || want < 0) << r;
  }
}

TEST_F(ExprColumnTest, ConcurrentReadersRecordEachKeyOnce) {
  for (int kind : {0, 1, 6}) {
    settings_.values["In-MemoryIntendAggMap"] = std::to_string(kind);
    auto count = std::make_shared<std::atomic<int>>(0);
    auto relation = MakeColumn(context_, table_, Sum(count), {0, 1});
    std::vector<std::thread> readers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
      readers.emplace_back([&, t] {
        // Each reader starts at another place, so keys meet in every order;
        // one of them asks for the dictionary midway.
        const std::uint64_t start = kRows / 8 * static_cast<std::uint64_t>(t);
        for (std::uint64_t k = 0; k < kRows; k += 64) {
          const std::uint64_t first = (start + k) % kRows;
          const std::uint64_t n = std::min<std::uint64_t>(64, kRows - first);
          std::uint64_t rows[64];
          for (std::uint64_t i = 0; i < n; ++i) rows[i] = first + i;
          std::uint32_t ids[64] = {};
          std::uint64_t nulls = 0;
          relation->GetColumn(0)->BlockReadNodeID<std::uint32_t>(n, rows, qor::zo::engine::kSequential, ids, &nulls);
          for (std::uint64_t i = 0; i < n; ++i) {
            const std::int64_t want = Expected(0, 1, first + i);
            const bool null = (nulls >> i) & 1;
            if (null != (want < 0) ||
                (!null && relation->GetValueByNodeID<std::int64_t>(0, ids[i]) != want)) {
              failures.fetch_add(1);
            }
          }
          if (t == 3 && k == kRows / 2) relation->GetDictionary(0);
        }
      });
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(failures.load(), 0);
    // Readers meeting one pending key at once may both evaluate it (outside
    // the lock); one result is recorded, so the dictionary holds each sum
    // once and every key is numbered.
    EXPECT_GE(count->load(), static_cast<int>(relation->GetColumn(0)->CacheSize())) << "kind " << kind;
    EXPECT_TRUE(relation->GetColumn(0)->IsComplete());
    EXPECT_EQ(relation->GetNumKeys(0), DistinctSums());
  }
}

// FindNodeID completes the column first and then looks the value up; a
// complete column serves its dictionary and values to many readers at once
// without taking its lock.
TEST_F(ExprColumnTest, FindNodeIdCompletesTheColumnAndCompleteColumnsServeReadersAtOnce) {
  auto texts = tv_test::MakeTable({{0}});
  for (const char* s : {"b", "a", "b", "c", "a"}) texts->Insert(tv_test::Row({tv_test::Text(s)}));
  const RelationPtr source(std::move(texts));
  const ExprColumn column(context_, source, Arg(0), {0});
  EXPECT_FALSE(column.IsComplete());
  const std::uint64_t b = column.FindNodeID(qor::zo::engine::String("b"));
  EXPECT_TRUE(column.IsComplete());
  EXPECT_EQ(b, column.GetNodeID(0));
  EXPECT_EQ(b, column.GetNodeID(2));
  EXPECT_EQ(column.FindNodeID(qor::zo::engine::String("c")), column.GetNodeID(3));
  EXPECT_EQ(column.FindNodeID(qor::zo::engine::String("zz")), kNone);
  EXPECT_EQ(column.GetNumKeys(), 3u);
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (column.GetNumKeys() != 3) ++wrong;
        if (column.GetValueByNodeID<qor::zo::engine::String>(b) != "b") ++wrong;
        if (column.GetDictionary()->Size() != 3) ++wrong;
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The key cache is built by the first read: readers that start on a fresh
// column at once wait for one build and then read their own rows right.
TEST_F(ExprColumnTest, ReadersStartingAtOnceShareOneBuildOfTheKeys) {
  for (const std::uint32_t threads : {1u, 8u}) {
    qor::zo::engine::ContextParam param;
    param.SetNumThreads(threads);
    const qor::zo::engine::Context context(param);
    auto count = std::make_shared<std::atomic<int>>(0);
    const auto relation = MakeColumn(context, table_, Sum(count), {0, 1});
    std::vector<std::thread> readers;
    for (std::uint64_t t = 0; t < 4; ++t) {
      readers.emplace_back([&, t] { ExpectRows<std::uint32_t>(*relation, 0, 1, t * kRows / 4, (t + 1) * kRows / 4); });
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(relation->GetColumn(0)->CacheSize(), DistinctPairs(0, 1, kRows)) << threads;
    EXPECT_EQ(relation->GetNumKeys(0), DistinctSums()) << threads;
  }
}

// The result assignment numbers the results not read before after those
// that were, in ascending value order, each distinct result once, on one
// thread and on eight: a key read first keeps its node id, every row reads
// its own result.
TEST_F(ExprColumnTest, AssignmentNumbersTheResultsInValueOrderAfterThoseRead) {
  for (const std::uint32_t threads : {1u, 8u}) {
    qor::zo::engine::ContextParam param;
    param.SetNumThreads(threads);
    const qor::zo::engine::Context context(param);
    const auto count = std::make_shared<std::atomic<int>>(0);
    const ExprColumn column(context, table_, Sum(count), {0, 1});
    const std::uint64_t first = column.GetNodeID(7);  // recorded by the read
    const auto dictionary = column.GetDictionary();
    EXPECT_EQ(column.GetNodeID(7), first);
    EXPECT_EQ(dictionary->Size(), DistinctSums());
    EXPECT_EQ(dictionary->KeyBound(), DistinctSums());
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    for (std::uint64_t key = 0; key < dictionary->KeyBound(); ++key) {
      if (key == first) continue;
      const std::int64_t value = column.GetValueByNodeID<std::int64_t>(key);
      ASSERT_LT(last, value) << "key " << key << " threads " << threads;
      last = value;
    }
    for (std::uint64_t r = 0; r < kRows; ++r) {
      const std::int64_t want = Expected(0, 1, r);
      ASSERT_EQ(column.IsNull(r), want < 0) << "row " << r;
      if (want >= 0) {
        ASSERT_EQ(column.GetValueByNodeID<std::int64_t>(column.GetNodeID(r)), want) << "row " << r;
      }
    }
  }
}

// Tens of thousands of keys, enough for the result assignment to spread
// them over the threads, and over a hundred thousand, enough for the keys
// to be gathered by several workers into shards: on one thread and on
// eight each key is evaluated once, the results are numbered in value
// order, null arguments give null rows, and the keys whose evaluation
// failed (the first few, whichever they are) raise their kept error on
// every read of their rows without being evaluated again. Rows read before
// the assignment keep the results they were given.
TEST_F(ExprColumnTest, AssignmentOfManyKeysOnSeveralThreadsKeepsOrderResultsAndFailures) {
  constexpr int kFailures = 5;
  for (const std::uint64_t rows : {std::uint64_t{40000}, std::uint64_t{140000}}) {
    auto source = tv_test::MakeTable({{1}, {1}});
    // Pairs (r, r % 3), their sums 3k, 3k + 2 and 3k + 4 for r = 3k + m: all
    // distinct; every 997th pair (r, null), whose sum is null.
    const auto null_row = [](std::uint64_t r) { return r % 997 == 5; };
    for (std::uint64_t r = 0; r < rows; ++r) {
      source->Insert({tv_test::Int(static_cast<std::int64_t>(r)),
                      null_row(r) ? tv_test::Null() : tv_test::Int(static_cast<std::int64_t>(r % 3))});
    }
    const RelationPtr table = std::move(source);
    for (const std::uint32_t threads : {1u, 8u}) {
      for (const bool read_first : {false, true}) {
        SCOPED_TRACE(testing::Message() << rows << " rows, " << threads << " threads, read first " << read_first);
        qor::zo::engine::ContextParam param;
        param.SetNumThreads(threads);
        const qor::zo::engine::Context context(param);
        auto count = std::make_shared<std::atomic<int>>(0);
        auto failures = std::make_shared<std::atomic<int>>(read_first ? 0 : kFailures);
        const ExprColumn column(
            context, table,
            Op(kAdd, {CountingExpr(count, expr_test::Int(0), false, failures), Op(kAdd, {Arg(0), Arg(1)})}), {0, 1});
        const auto expected = [&](std::uint64_t r) { return static_cast<std::int64_t>(r + r % 3); };
        if (read_first) {
          for (std::uint64_t r = 3; r < rows; r += 1009) {
            ASSERT_EQ(column.IsNull(r), null_row(r)) << "row " << r;
            if (!null_row(r)) {
              ASSERT_EQ(column.GetValueByNodeID<std::int64_t>(column.GetNodeID(r)), expected(r));
            }
          }
        }
        std::shared_ptr<qor::zo::engine::Dictionary> dictionary;
        // In a scope of its own, as a request's steps run, so the kept errors
        // keep the names they passed.
        tv_test::Catch([&] { dictionary = column.GetDictionary(); });
        ASSERT_NE(dictionary, nullptr);
        EXPECT_EQ(count->load(), static_cast<int>(rows));
        if (!read_first) {
          for (std::uint64_t key = 1; key < dictionary->KeyBound(); ++key) {
            ASSERT_LT(column.GetValueByNodeID<std::int64_t>(key - 1), column.GetValueByNodeID<std::int64_t>(key))
                << "key " << key;
          }
        }
        int failed = 0;
        std::uint64_t values = 0;
        for (std::uint64_t r = 0; r < rows; ++r) {
          const tv_test::CaughtError error = tv_test::Catch([&] {
            ASSERT_EQ(column.IsNull(r), null_row(r)) << "row " << r;
            if (null_row(r)) return;
            ASSERT_EQ(column.GetValueByNodeID<std::int64_t>(column.GetNodeID(r)), expected(r)) << "row " << r;
            ++values;
          });
          if (error.raised) {
            ++failed;
            ASSERT_EQ(error.code, static_cast<int>(0x9005F000u)) << error.text;
            ASSERT_EQ(error.text.rfind("bad allocation@", 0), 0u) << error.text;
            ASSERT_NE(error.text.find("@qor::zo::engine::EvaluateExpr@"), std::string::npos) << error.text;
          }
        }
        EXPECT_EQ(failed, read_first ? 0 : kFailures);
        EXPECT_EQ(dictionary->KeyBound(), values);
        EXPECT_EQ(count->load(), static_cast<int>(rows)) << "a failed key was evaluated again";
      }
    }
  }
}

// Texts of an int64 expression are converted before they are numbered: the
// keys follow the numbers' order ("10" after "9"), and a text that is no
// integer raises its conversion error alike on every split, leaving the
// keys pending for a later assignment to raise again.
TEST_F(ExprColumnTest, AssignmentConvertsResultsOfAnotherTypeAndRaisesWhatFailsToConvert) {
  std::string trail;
  for (const std::uint32_t threads : {1u, 8u}) {
    qor::zo::engine::ContextParam param;
    param.SetNumThreads(threads);
    const qor::zo::engine::Context context(param);
    const ExprColumn converted(context, table_, SumAsText(false), {0, 1});
    const auto dictionary = converted.GetDictionary();
    ASSERT_EQ(dictionary->Size(), DistinctSums());
    for (std::uint64_t key = 1; key < dictionary->KeyBound(); ++key) {
      ASSERT_LT(converted.GetValueByNodeID<std::int64_t>(key - 1), converted.GetValueByNodeID<std::int64_t>(key))
          << "key " << key << " threads " << threads;
    }
    for (std::uint64_t r = 0; r < kRows; ++r) {
      const std::int64_t want = Expected(0, 1, r);
      ASSERT_EQ(converted.IsNull(r), want < 0) << "row " << r;
      if (want >= 0) {
        ASSERT_EQ(converted.GetValueByNodeID<std::int64_t>(converted.GetNodeID(r)), want) << "row " << r;
      }
    }

    const ExprColumn failing(context, table_, SumAsText(true), {0, 1});
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto caught = tv_test::Catch([&] { failing.GetDictionary(); });
      ASSERT_TRUE(caught.raised) << "threads " << threads;
      EXPECT_EQ(caught.code, qor::zo::error::kObjectNotAnInteger);
      EXPECT_NE(caught.text.find("@qor::zo::engine::Dictionary::Insert@qor::zo::engine::InsertObject::operator()"),
                std::string::npos)
          << caught.text;
      if (trail.empty()) trail = caught.text;
      EXPECT_EQ(caught.text, trail) << "threads " << threads;
    }
  }
}

TEST_F(ExprColumnTest, RelationShapeAndSharing) {
  auto count = std::make_shared<std::atomic<int>>(0);
  auto relation = MakeColumn(context_, table_, Sum(count), {0, 1});
  EXPECT_EQ(relation->GetKind(), 2);
  EXPECT_FALSE(relation->HasNotNull(0));
  EXPECT_FALSE(relation->HasUnique(0));
  EXPECT_TRUE(relation->HasNullValue(0));
  EXPECT_EQ(relation->GetNumAllocatedRows(), kRows);
  EXPECT_EQ(relation->GetDataType(0), 1);
  const ExprRelation twice(*relation, qor::vector<std::uint16_t>{0, 0});
  EXPECT_EQ(twice.GetColumn(0), twice.GetColumn(1));
  auto bitmap = std::make_shared<const qor::zo::BaseDynamicBitmap>(kRows, true);
  relation->ReferResultBitmap(bitmap);
  const auto reference = relation->MakeReference();
  EXPECT_EQ(reference->GetResultBitmap(), bitmap);
  relation->ReferResultBitmap(nullptr);
  EXPECT_EQ(reference->GetResultBitmap(), bitmap);
  // The relation access layer reads it as any relation: fetched rows hold
  // the row-by-row results (visible rows only).
  auto half = std::make_shared<qor::zo::BaseDynamicBitmap>(kRows, false);
  for (std::uint64_t r = 0; r < kRows; r += 2) half->set(r);
  relation->ReferResultBitmap(half);
  const auto fetched = qor::zo::engine::FetchObject(context_, *relation, 0, 50);
  ASSERT_EQ(fetched.size(), 50u);
  for (std::uint64_t i = 0; i < fetched.size(); ++i) {
    const std::int64_t want = Expected(0, 1, 2 * i);
    ASSERT_EQ(fetched[i][0].IsNull(), want < 0) << i;
    if (want >= 0) {
      EXPECT_EQ(fetched[i][0].GetInt64(), want) << i;
    }
  }
  relation->ReferResultBitmap(nullptr);
  qor::vector<std::unique_ptr<ExprColumn>> no_columns;
  const ExprRelation empty(std::move(no_columns));
  EXPECT_EQ(empty.GetNumAllocatedRows(), 0u);
  EXPECT_EQ(empty.GetNumColumns(), 0u);
}

}  // namespace

namespace block_road {

using qor::zo::engine::ScopedBlockArithmeticOff;

// Row r's double: ordinary values, both zeros, values at the edges of the
// range (overflowing and underflowing results), infinities and NaN; null
// every 991st row.
qor::zo::engine::Object DoubleCell(std::uint64_t r, std::uint64_t salt) {
  if (r % 991 == salt) return expr_test::Null();
  static constexpr double kEdges[] = {0.0,
                                      -0.0,
                                      1e308,
                                      -1e308,
                                      1e-308,
                                      5e-324,
                                      2.0,
                                      -0.5,
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN()};
  const std::uint64_t pick = (r * 7 + salt) % 97;
  if (pick < std::size(kEdges)) return expr_test::Dbl(kEdges[pick]);
  return expr_test::Dbl(static_cast<double>(r % 4099) * 0.37 + 0.1 * static_cast<double>(salt + 1));
}

// Row r's int64: small values, zero, the ends of the range and a value
// whose products leave it; null every 997th row.
qor::zo::engine::Object IntCell(std::uint64_t r, std::uint64_t salt) {
  if (r % 997 == salt) return expr_test::Null();
  static constexpr std::int64_t kEdges[] = {
      0, 1, -1, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 3000000000};
  const std::uint64_t pick = (r * 5 + salt) % 89;
  if (pick < std::size(kEdges)) return expr_test::Int(kEdges[pick]);
  return expr_test::Int(static_cast<std::int64_t>(r % 4093) - 2000);
}

// What a read of a row gives: its error, null, or its value's bits.
struct Read {
  tv_test::CaughtError error;
  bool null = false;
  std::uint64_t bits = 0;
};

Read ReadRow(const ExprColumn& column, std::uint64_t r, int type) {
  Read read;
  read.error = tv_test::Catch([&] {
    read.null = column.IsNull(r);
    if (read.null) return;
    const std::uint64_t id = column.GetNodeID(r);
    if (type == 1) {
      read.bits = static_cast<std::uint64_t>(column.GetValueByNodeID<std::int64_t>(id));
    } else if (type == 2) {
      read.bits = std::bit_cast<std::uint64_t>(column.GetValueByNodeID<double>(id));
    } else {
      read.bits = id;  // a Decimal quotient, by its key
    }
  });
  return read;
}

// One operator over two argument columns, on a number of threads.
struct BlockCase {
  int op;
  std::uint16_t left;
  std::uint16_t right;
  std::uint32_t threads;
};

std::vector<BlockCase> BlockCases() {
  // (double, int64), (int64, double), (double, double), (int64, int64).
  const std::uint16_t pairs[][2] = {{0, 1}, {1, 0}, {0, 2}, {1, 3}};
  std::vector<BlockCase> cases;
  for (const int op : {1, 2, 3, 4}) {
    for (const auto& pair : pairs) {
      for (const std::uint32_t threads : {1u, 8u}) cases.push_back({op, pair[0], pair[1], threads});
    }
  }
  return cases;
}

class ExprColumnBlockTest : public ExprColumnTest, public ::testing::WithParamInterface<BlockCase> {};

}  // namespace block_road

using block_road::ExprColumnBlockTest;

// Add, Subtract, Multiply and Divide of two argument columns of int64 and
// double values are computed a block of keys at once; a block that could
// raise (zero divisors, int64 overflow, overflowing or underflowing
// doubles) is evaluated key by key. Both roads give every row the same
// error, null or value, and the dictionaries the same values under the
// same keys in value order (one zero, one NaN), on one thread and on
// eight: a test per operator, pair of columns and thread count.
TEST_P(ExprColumnBlockTest, BlockArithmeticGivesWhatTheExpressionGivesKeyByKey) {
  using namespace block_road;
  const BlockCase pair = GetParam();
  const int op = pair.op;
  const std::uint32_t threads = pair.threads;
  constexpr std::uint64_t kManyRows = 50000;
  auto source = tv_test::MakeTable({{2}, {1}, {2}, {1}});
  for (std::uint64_t r = 0; r < kManyRows; ++r) {
    source->Insert({DoubleCell(r, 0), IntCell(r, 0), DoubleCell(r / 3, 5), IntCell(r / 5, 7)});
  }
  const RelationPtr table = std::move(source);
  SCOPED_TRACE(testing::Message() << "operator " << op << " over columns " << pair.left << ", " << pair.right
                                  << ", " << threads << " threads");
  qor::zo::engine::ContextParam param;
  param.SetNumThreads(threads);
  const qor::zo::engine::Context context(param);
  const auto make = [&] {
    return std::make_unique<ExprColumn>(context, table, Op(op, {Arg(0), Arg(1)}),
                                        qor::vector<std::uint16_t>{pair.left, pair.right});
  };
  const std::unique_ptr<ExprColumn> blocks = make();
  std::unique_ptr<ExprColumn> keys;
  {
    const ScopedBlockArithmeticOff off;
    keys = make();
    tv_test::Catch([&] { keys->GetDictionary(); });
  }
  tv_test::Catch([&] { blocks->GetDictionary(); });
  const auto dictionary = blocks->GetDictionary();
  const auto expected = keys->GetDictionary();
  ASSERT_EQ(dictionary->KeyBound(), expected->KeyBound());
  const int type = dictionary->GetValueType();
  // The keys follow the values' order: one zero, one NaN.
  for (std::uint64_t key = 1; key < dictionary->KeyBound(); ++key) {
    if (type == 1) {
      ASSERT_LT(blocks->GetValueByNodeID<std::int64_t>(key - 1), blocks->GetValueByNodeID<std::int64_t>(key));
    } else if (type == 3) {
      ASSERT_LT(blocks->GetValueByNodeID<qor::zo::Decimal>(key - 1),
                blocks->GetValueByNodeID<qor::zo::Decimal>(key));
    } else {
      ASSERT_TRUE(qor::zo::engine::DoubleLess(blocks->GetValueByNodeID<double>(key - 1),
                                              blocks->GetValueByNodeID<double>(key)))
          << "key " << key;
    }
  }
  std::uint64_t errors = 0;
  for (std::uint64_t r = 0; r < kManyRows; ++r) {
    const Read got = ReadRow(*blocks, r, type);
    const Read want = ReadRow(*keys, r, type);
    ASSERT_EQ(got.error.raised, want.error.raised) << "row " << r;
    if (want.error.raised) {
      ++errors;
      ASSERT_EQ(got.error.code, want.error.code) << "row " << r;
      ASSERT_EQ(got.error.text, want.error.text) << "row " << r;
      continue;
    }
    ASSERT_EQ(got.null, want.null) << "row " << r;
    ASSERT_EQ(got.bits, want.bits) << "row " << r;
    if (!got.null) {
      ASSERT_EQ(blocks->GetNodeID(r), keys->GetNodeID(r)) << "row " << r;
    }
  }
  // Products, quotients and int64 sums meet errors, so their blocks go
  // both roads.
  if (op >= 3 || pair.right == 3) {
    EXPECT_GT(errors, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(OperatorColumnsThreads, ExprColumnBlockTest, ::testing::ValuesIn(block_road::BlockCases()),
                         [](const ::testing::TestParamInfo<block_road::BlockCase>& info) {
                           const block_road::BlockCase& c = info.param;
                           return "Operator" + std::to_string(c.op) + "Columns" + std::to_string(c.left) +
                                  std::to_string(c.right) + "Threads" + std::to_string(c.threads);
                         });
